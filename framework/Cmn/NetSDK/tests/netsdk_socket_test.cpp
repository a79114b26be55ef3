// Sockets against real UDP and TCP peers on 127.0.0.1 and ::1.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "framework/Cmn/NetSDK/SSocket.h"
#include "testbed/support/VFLogCapture.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// The network layer's channel; its "[ERROR]" lines go out at trace level.
class LogCapture : public VFTest::LogCapture {
public:
    LogCapture() : VFTest::LogCapture("VF_NET_SDK") {}
    // Fixes the level, so the tests give just text and source file. It hides the three-argument
    // form of the base class, which is called by its qualified name here.
    bool has(const std::string& text, const std::string& unit)
    {
        return VFTest::LogCapture::has(text, unit, log4cplus::TRACE_LOG_LEVEL);
    }
};

// A TCP client socket for the tests; the layer itself ships only the UDP form.
class StreamSocket : public SSocket {
protected:
    // Supplies the socket type for the base class, so open and connectSocket on a StreamSocket
    // work with TCP. Everything else under test is inherited from SSocket.
    int doOpen(SNet::Family family) override { return createSocket(family, SOCK_STREAM, IPPROTO_TCP); }
};

// A plain listening TCP socket on the loopback address of a family.
class TcpPeer {
public:
    // Port 0 lets the kernel choose a free port, so parallel runs do not collide. The port is
    // known only after bind, which is why the endpoint is read back with getsockname.
    explicit TcpPeer(SNet::Family family)
    {
        const SEndpoint local(SIPAddress::Loopback(family), 0);
        m_listen = ::socket(local.af(), SOCK_STREAM, 0);
        EXPECT_EQ(0, ::bind(m_listen, local.raw(), local.rawLength()));
        EXPECT_EQ(0, ::listen(m_listen, 4));
        // Large enough for either family; len tells FromRaw how much of it was filled.
        sockaddr_in6 storage = {};
        socklen_t len = sizeof(storage);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&storage), &len);
        EXPECT_TRUE(SEndpoint::FromRaw(reinterpret_cast<sockaddr*>(&storage), len, m_endpoint));
    }
    ~TcpPeer()
    {
        if (m_conn != -1) {
            ::close(m_conn);
        }
        ::close(m_listen);
    }
    // Blocks until a client has connected, so call it after connectSocket. The peer remembers one
    // connection and closes it; the returned descriptor stays the peer's property.
    int accept()
    {
        m_conn = ::accept(m_listen, nullptr, nullptr);
        return m_conn;
    }
    void closeConnection()
    {
        ::close(m_conn);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another socket.
        m_conn = -1;
    }
    SEndpoint const& endpoint() const { return m_endpoint; }

private:
    int m_listen = -1;
    // -1 means that no connection is held.
    int m_conn = -1;
    SEndpoint m_endpoint;
};

// A port on which nothing listens (bound once, then released).
unsigned short FreePort(SNet::Family family, int type)
{
    // Binding to port 0 makes the kernel pick a port of the requested type; TCP and UDP ports are
    // separate, so the type has to match the later use.
    const SEndpoint local(SIPAddress::Loopback(family), 0);
    const int fd = ::socket(local.af(), type, 0);
    ::bind(fd, local.raw(), local.rawLength());
    sockaddr_in6 storage = {};
    socklen_t len = sizeof(storage);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
    ::close(fd);
    return ntohs(storage.sin6_port); // same offset for both families
}

// F_GETFD has no side effect and fails for a number that is not open, so it can test a descriptor
// after its owner has given it up.
bool FdOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

std::string Num(int value)
{
    return std::to_string(value);
}

} // namespace

// Fixes the mapping from errno to result. Values without a group of their own, including EAGAIN,
// EINTR and the impossible -1, become FAILURE. EAGAIN is thus not a timeout; TIMED_OUT stands for
// ETIMEDOUT here. EOPNOTSUPP and ENOTSUP are the same number on Linux, and both names are listed.
TEST(NetSDKSocket, ErrnoTranslationTable)
{
    const struct {
        int error;
        int result;
    } cases[] = {
        {0, SNetRes::SUCCESS},
        {EFAULT, SNetRes::INVALID_ARGUMENT},
        {EINVAL, SNetRes::INVALID_ARGUMENT},
        {EMSGSIZE, SNetRes::INVALID_ARGUMENT},
        {EISCONN, SNetRes::INVALID_ARGUMENT},
        {ENOPROTOOPT, SNetRes::NOT_SUPPORTED},
        {EPROTONOSUPPORT, SNetRes::NOT_SUPPORTED},
        {ESOCKTNOSUPPORT, SNetRes::NOT_SUPPORTED},
        {EAFNOSUPPORT, SNetRes::NOT_SUPPORTED},
        {EOPNOTSUPP, SNetRes::NOT_SUPPORTED},
        {ENOTSUP, SNetRes::NOT_SUPPORTED},
        {EADDRINUSE, SNetRes::ADDRESS_NOT_FOUND},
        {EADDRNOTAVAIL, SNetRes::ADDRESS_NOT_FOUND},
        {EPIPE, SNetRes::CONNECTION_FAILURE},
        {ENETUNREACH, SNetRes::CONNECTION_FAILURE},
        {ENETRESET, SNetRes::CONNECTION_FAILURE},
        {ECONNABORTED, SNetRes::CONNECTION_FAILURE},
        {ECONNRESET, SNetRes::CONNECTION_FAILURE},
        {ENOTCONN, SNetRes::CONNECTION_FAILURE},
        {ESHUTDOWN, SNetRes::CONNECTION_FAILURE},
        {ECONNREFUSED, SNetRes::CONNECTION_FAILURE},
        {EHOSTDOWN, SNetRes::CONNECTION_FAILURE},
        {EHOSTUNREACH, SNetRes::CONNECTION_FAILURE},
        {ETIMEDOUT, SNetRes::TIMED_OUT},
        {EBADF, SNetRes::FAILURE},
        {EACCES, SNetRes::FAILURE},
        {EAGAIN, SNetRes::FAILURE},
        {EINTR, SNetRes::FAILURE},
        {ENOBUFS, SNetRes::FAILURE},
        {-1, SNetRes::FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, SSocket::TranslateError(c.error)) << "errno " << c.error;
    }
}

// The index is the numeric result, so this also fixes the numbers: 0 is SUCCESS and 4 is
// ADDRESS_NOT_FOUND. Reordering the constants would break it. The values on either side of the
// range, -1 and 7, give UNDEFINED.
TEST(NetSDKSocket, ResultTexts)
{
    const char* names[] = {"SUCCESS",       "FAILURE",           "INVALID_ARGUMENT",
                           "NOT_SUPPORTED", "ADDRESS_NOT_FOUND", "CONNECTION_FAILURE",
                           "TIMED_OUT"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(names[i], SNetRes::ToString(i));
    }
    EXPECT_STREQ("UNDEFINED", SNetRes::ToString(7));
    EXPECT_STREQ("UNDEFINED", SNetRes::ToString(-1));
}

// Calls each kind of operation on a socket that holds no descriptor. The refusal has to come
// before the system call, since a call on -1 would give EBADF, which translates to FAILURE and
// would be logged.
TEST(NetSDKSocket, WithoutDescriptorEverythingIsAnInvalidArgumentAndNothingIsLogged)
{
    LogCapture log;
    SDatagramSocket s;
    EXPECT_FALSE(s.isOpened());
    char buf[8] = {};
    // Starts at 99 because transfer counts are set to 0 even when the call is refused, unlike iv
    // and bv, which have to keep their values.
    unsigned n = 99;
    int iv = 5;
    bool bv = true;
    unsigned len = sizeof(iv);
    SEndpoint ep;
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getSockOptRaw(SOL_SOCKET, SO_TYPE, &iv, len));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.setSockOptRaw(SOL_SOCKET, SO_BROADCAST, &iv, sizeof(iv)));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getSockOpt(SOL_SOCKET, SO_TYPE, iv));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.setSockOpt(SOL_SOCKET, SO_BROADCAST, 1));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getReuseAddress(bv));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.setReusePort(true));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getBroadcast(bv));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getSockError(iv));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.ioControl(FIONBIO, iv));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.setNonBlockAlternate(true));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.setBlocking(false));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.canReceive(0));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.canSend(0));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getLocalEndpoint(ep));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.getRemoteEndpoint(ep));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.receive(buf, sizeof(buf), 0, n));
    EXPECT_EQ(0u, n);
    // Set again so that the zero after send cannot be left over from receive.
    n = 99;
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.send(buf, sizeof(buf), 0, n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.sendTo(buf, sizeof(buf), 0, ep, n));
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.receiveFrom(buf, sizeof(buf), 0, n, &ep));
    EXPECT_EQ(5, iv);
    EXPECT_TRUE(bv);
    // With nothing held, detach returns -1, the same value that means no descriptor.
    EXPECT_EQ(-1, s.detach());
    EXPECT_TRUE(log.events().empty());
}

// Follows three descriptors through open, attach, detach, createSocket and destruction. The rule
// is that a socket object closes what it holds when it takes another descriptor or is destroyed;
// detach alone hands the descriptor back open, and the caller then has to close it or attach it
// again.
TEST(NetSDKSocket, OpenAttachDetachOwnership)
{
    SDatagramSocket s;
    ASSERT_EQ(SNetRes::SUCCESS, s.open(SNet::IPv4));
    EXPECT_TRUE(s.isOpened());
    EXPECT_EQ(SNetRes::INVALID_ARGUMENT, s.open(SNet::IPv6)); // already holds one, unchanged
    int type = 0;
    ASSERT_EQ(SNetRes::SUCCESS, s.getSockOpt(SOL_SOCKET, SO_TYPE, type));
    EXPECT_EQ(SOCK_DGRAM, type);
    SEndpoint local;
    ASSERT_EQ(SNetRes::SUCCESS, s.getLocalEndpoint(local));
    EXPECT_EQ(SNet::IPv4, local.family());

    const int first = s.detach();
    EXPECT_FALSE(s.isOpened());
    EXPECT_TRUE(FdOpen(first)) << "detach must not close";

    const int second = ::socket(AF_INET6, SOCK_DGRAM, 0);
    s.attach(first);
    // A plain close-then-store would close the descriptor it is about to keep, so attaching the
    // same number has to be recognised.
    s.attach(first);
    EXPECT_TRUE(FdOpen(first)) << "attaching the held descriptor again keeps it open";
    EXPECT_EQ(SNetRes::SUCCESS, s.getLocalEndpoint(local));
    s.attach(second);
    EXPECT_FALSE(FdOpen(first)) << "attach closes the descriptor held before";
    // Unlike open, which refuses when a descriptor is held, createSocket replaces it.
    ASSERT_EQ(SNetRes::SUCCESS, s.createSocket(SNet::IPv6, SOCK_DGRAM, IPPROTO_UDP));
    EXPECT_FALSE(FdOpen(second)) << "createSocket closes the descriptor held before";
    ASSERT_EQ(SNetRes::SUCCESS, s.getLocalEndpoint(local));
    EXPECT_EQ(SNet::IPv6, local.family());
    const int third = s.detach();
    {
        SDatagramSocket owner;
        owner.attach(third);
    }
    EXPECT_FALSE(FdOpen(third)) << "destruction closes the descriptor";

    LogCapture log;
    // A datagram socket cannot use the TCP protocol, so the kernel answers EPROTONOSUPPORT. The
    // object held nothing before this call and still holds nothing after it.
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, s.createSocket(SNet::IPv4, SOCK_DGRAM, IPPROTO_TCP));
    EXPECT_FALSE(s.isOpened());
    EXPECT_TRUE(
        log.has("[ERROR] NET SSocket::createSocket: socket creation error: " + Num(EPROTONOSUPPORT), "SSocket.cpp"));
}

TEST(NetSDKSocket, OptionsRoundTrip)
{
    SDatagramSocket s;
    ASSERT_EQ(SNetRes::SUCCESS, s.open(SNet::IPv4));
    // Starts as true while a new socket has broadcast off, so a getter that wrote nothing would be
    // noticed.
    bool on = true;
    ASSERT_EQ(SNetRes::SUCCESS, s.getBroadcast(on));
    EXPECT_FALSE(on);
    ASSERT_EQ(SNetRes::SUCCESS, s.setBroadcast(true));
    ASSERT_EQ(SNetRes::SUCCESS, s.getBroadcast(on));
    EXPECT_TRUE(on);
    ASSERT_EQ(SNetRes::SUCCESS, s.setReuseAddress(true));
    ASSERT_EQ(SNetRes::SUCCESS, s.getReuseAddress(on));
    EXPECT_TRUE(on);
    // Address reuse and port reuse are separate options: turning on the first leaves the second
    // off. Only bind with its reuse argument sets both.
    ASSERT_EQ(SNetRes::SUCCESS, s.getReusePort(on));
    EXPECT_FALSE(on);
    // -1 is no value that a socket without a pending error reports, so the 0 below must have been
    // written by the call.
    int error = -1;
    ASSERT_EQ(SNetRes::SUCCESS, s.getSockError(error));
    EXPECT_EQ(0, error);

    LogCapture log;
    int value = 7;
    // The option number is unknown to the kernel, which answers ENOPROTOOPT; that translates to
    // NOT_SUPPORTED in both directions.
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, s.getSockOpt(SOL_SOCKET, 12345, value));
    EXPECT_EQ(7, value) << "getters write only on success";
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, s.setSockOpt(SOL_SOCKET, 12345, 1));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::getSockOptRaw: getsockopt error: " + Num(ENOPROTOOPT), "SSocket.cpp"));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::setSockOptRaw: setsockopt error: " + Num(ENOPROTOOPT), "SSocket.cpp"));
}

// Switches the mode in two ways and reads the result from the descriptor itself. Mind the opposite
// meaning of the arguments: setBlocking(false) and setNonBlockAlternate(true) both give a
// non-blocking socket.
TEST(NetSDKSocket, BlockingModes)
{
    SDatagramSocket s;
    ASSERT_EQ(SNetRes::SUCCESS, s.open(SNet::IPv4));
    // Borrows the descriptor by detaching it, reads the flags with fcntl and attaches it again.
    // Detach does not close, so the socket under test is unchanged afterwards.
    auto nonBlocking = [&s]() {
        const int fd = s.detach();
        const bool nb = (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
        s.attach(fd);
        return nb;
    };
    EXPECT_FALSE(nonBlocking());
    EXPECT_EQ(SNetRes::SUCCESS, s.setBlocking(false));
    EXPECT_TRUE(nonBlocking());
    EXPECT_EQ(SNetRes::SUCCESS, s.setBlocking(true));
    EXPECT_FALSE(nonBlocking());
    EXPECT_EQ(SNetRes::SUCCESS, s.setNonBlockAlternate(true));
    EXPECT_TRUE(nonBlocking());
    EXPECT_EQ(SNetRes::SUCCESS, s.setNonBlockAlternate(false));
    EXPECT_FALSE(nonBlocking());

    // An unknown request fails and is logged.
    LogCapture log;
    int v = 0;
    EXPECT_EQ(SNetRes::FAILURE, s.ioControl(0x7FFF1234, v));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::ioControl: ioctl error: " + Num(ENOTTY), "SSocket.cpp"));
}

// The tests on this fixture run once for IPv4 and once for IPv6; the parameter selects the
// loopback address.
class NetSDKSocketFamily : public ::testing::TestWithParam<SNet::Family> {};

TEST_P(NetSDKSocketFamily, UdpExchangeWithAddressedAndConnectedTransfers)
{
    const SNet::Family family = GetParam();
    const SIPAddress loopback = SIPAddress::Loopback(family);

    SDatagramSocket receiver;
    // bind opens the socket itself in the family of the endpoint; no open call is needed before
    // it.
    ASSERT_EQ(SNetRes::SUCCESS, receiver.bind(SEndpoint(loopback, 0), false));
    SEndpoint receiverEnd;
    // The socket was bound to port 0, so its real port has to be read back before a sender can
    // address it.
    ASSERT_EQ(SNetRes::SUCCESS, receiver.getLocalEndpoint(receiverEnd));
    ASSERT_EQ(loopback, receiverEnd.address());
    ASSERT_NE(0, receiverEnd.port());

    SDatagramSocket sender;
    ASSERT_EQ(SNetRes::SUCCESS, sender.bind(SEndpoint(loopback, 0), false));
    SEndpoint senderEnd;
    ASSERT_EQ(SNetRes::SUCCESS, sender.getLocalEndpoint(senderEnd));

    {
        LogCapture log;
        char buf[64];
        unsigned n = 99;
        // A wait of 0 returns at once. The timeout comes from canReceive, which receiveFrom runs
        // first, as the log line shows, and the count is still set to 0.
        EXPECT_EQ(SNetRes::TIMED_OUT, receiver.receiveFrom(buf, sizeof(buf), 0, n, nullptr));
        EXPECT_EQ(0u, n);
        EXPECT_TRUE(log.has("[ERROR] NET SSocket::canReceive: timeout", "SSocket.cpp"));
        EXPECT_EQ(SNetRes::TIMED_OUT, receiver.canReceive(30));
    }

    unsigned sent = 0;
    ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("hello", 5, 1000, receiverEnd, sent));
    EXPECT_EQ(5u, sent);
    char buf[64] = {};
    unsigned received = 0;
    SEndpoint from;
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receiveFrom(buf, sizeof(buf), 2000, received, &from));
    EXPECT_EQ(5u, received);
    EXPECT_EQ(std::string("hello"), std::string(buf, received));
    // Both sockets are bound to the loopback address, so the reported source has to equal the
    // sender's local endpoint, port included.
    EXPECT_EQ(senderEnd, from);

    // Without a source; a short buffer takes the start of the datagram.
    ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("abcdef", 6, 1000, receiverEnd, sent));
    // UDP drops the part that does not fit: of "abcdef" the buffer takes "abc", and "def" is gone.
    // The next receive therefore gets "xyz" and no remainder.
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receiveFrom(buf, 3, 2000, received, nullptr));
    EXPECT_EQ(3u, received);
    EXPECT_EQ(std::string("abc"), std::string(buf, 3));

    // Connected: send and receive.
    ASSERT_EQ(SNetRes::SUCCESS, sender.connect(receiverEnd));
    SEndpoint remote;
    ASSERT_EQ(SNetRes::SUCCESS, sender.getRemoteEndpoint(remote));
    EXPECT_EQ(receiverEnd, remote);
    ASSERT_EQ(SNetRes::SUCCESS, sender.canSend(0));
    ASSERT_EQ(SNetRes::SUCCESS, sender.send("xyz", 3, 1000, sent));
    EXPECT_EQ(3u, sent);
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receive(buf, sizeof(buf), 2000, received));
    EXPECT_EQ(std::string("xyz"), std::string(buf, received));

    LogCapture log;
    // Connecting the sender does not connect the receiver, so the receiver has no peer and
    // getpeername gives ENOTCONN.
    EXPECT_EQ(SNetRes::CONNECTION_FAILURE, receiver.getRemoteEndpoint(remote));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::getRemoteEndpoint: getpeername error: " + Num(ENOTCONN), "SSocket.cpp"));
}

// Shows that a successful canReceive means the next receive will not block, not that data has
// arrived: a pending socket error makes the descriptor ready too.
TEST_P(NetSDKSocketFamily, UdpErrorReportedAfterTheWait)
{
    // A datagram to a closed port brings back an ICMP error: the wait reports
    // readiness and the receive reports the refusal.
    const SNet::Family family = GetParam();
    SDatagramSocket s;
    // connect is needed for this: the kernel reports an ICMP refusal on a connected UDP socket.
    ASSERT_EQ(SNetRes::SUCCESS, s.connect(SEndpoint(SIPAddress::Loopback(family), FreePort(family, SOCK_DGRAM))));
    unsigned sent = 0;
    ASSERT_EQ(SNetRes::SUCCESS, s.send("ping", 4, 1000, sent));
    LogCapture log;
    ASSERT_EQ(SNetRes::SUCCESS, s.canReceive(2000));
    char buf[8];
    unsigned received = 7;
    EXPECT_EQ(SNetRes::CONNECTION_FAILURE, s.receive(buf, sizeof(buf), 2000, received));
    EXPECT_EQ(0u, received);
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::receiveData: recv error: " + Num(ECONNREFUSED), "SSocket.cpp"));

    // The same through the addressed receive: the source stays untouched.
    ASSERT_EQ(SNetRes::SUCCESS, s.send("ping", 4, 1000, sent));
    // A recognisable IPv4 value, so a write to the source shows up in the comparison for both
    // parameters.
    SEndpoint from(SIPAddress::Loopback(SNet::IPv4), 7);
    received = 7;
    EXPECT_EQ(SNetRes::CONNECTION_FAILURE, s.receiveFrom(buf, sizeof(buf), 2000, received, &from));
    EXPECT_EQ(0u, received);
    EXPECT_EQ(SEndpoint(SIPAddress::Loopback(SNet::IPv4), 7), from);
    EXPECT_TRUE(log.has("[ERROR] NET SDatagramSocket::receiveFrom: recvfrom error: " + Num(ECONNREFUSED),
                        "SDatagramSocket.cpp"));
}

TEST(NetSDKSocket, SendWaitTimesOutOnAFullStream)
{
    // The peer never reads: once the stream is full, the wait before the next
    // send runs out and nothing is sent.
    TcpPeer peer(SNet::IPv4);
    StreamSocket client;
    ASSERT_EQ(SNetRes::SUCCESS, client.connectSocket(peer.endpoint()));
    ASSERT_NE(-1, peer.accept());
    // Needed so that a large send takes what fits and returns. In blocking mode a send could start
    // with little room left and then hang, since the peer does not read.
    ASSERT_EQ(SNetRes::SUCCESS, client.setBlocking(false));
    // Static keeps 64 KiB off the stack; the content does not matter.
    static char chunk[65536];
    LogCapture log;
    int res = SNetRes::SUCCESS;
    unsigned sent = 0;
    // Ends at the first result that is not SUCCESS. The bound of 10000 rounds, about 655 MB, is
    // there so that a missing timeout fails the test instead of looping forever.
    for (int i = 0; i < 10000 && res == SNetRes::SUCCESS; ++i) {
        res = client.sendData(chunk, sizeof(chunk), 0, sent);
    }
    EXPECT_EQ(SNetRes::TIMED_OUT, res);
    // The count belongs to the last call alone, not to the bytes sent in earlier rounds.
    EXPECT_EQ(0u, sent);
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::canSend: timeout", "SSocket.cpp"));
}

TEST_P(NetSDKSocketFamily, TcpExchangeAndPeerClose)
{
    const SNet::Family family = GetParam();
    TcpPeer peer(family);
    StreamSocket client;
    ASSERT_EQ(SNetRes::SUCCESS, client.connectSocket(peer.endpoint()));
    const int conn = peer.accept();
    ASSERT_NE(-1, conn);
    SEndpoint remote;
    ASSERT_EQ(SNetRes::SUCCESS, client.getRemoteEndpoint(remote));
    EXPECT_EQ(peer.endpoint(), remote);

    unsigned sent = 0;
    ASSERT_EQ(SNetRes::SUCCESS, client.sendData("request", 7, 1000, sent));
    EXPECT_EQ(7u, sent);
    char buf[32] = {};
    // MSG_WAITALL waits for all 7 bytes, since a stream may deliver them in pieces.
    ASSERT_EQ(7, ::recv(conn, buf, 7, MSG_WAITALL));
    EXPECT_EQ(std::string("request"), std::string(buf, 7));
    ASSERT_EQ(8, ::send(conn, "response", 8, 0));
    unsigned received = 0;
    ASSERT_EQ(SNetRes::SUCCESS, client.receiveData(buf, sizeof(buf), 2000, received));
    EXPECT_EQ(std::string("response"), std::string(buf, received));

    peer.closeConnection();
    received = 99;
    // The end of the stream is a success with 0 bytes, so a caller has to look at the count to
    // notice that the peer has closed.
    EXPECT_EQ(SNetRes::SUCCESS, client.receiveData(buf, sizeof(buf), 2000, received));
    EXPECT_EQ(0u, received) << "a closed stream reads as 0 bytes";

    // Writing on to the closed connection fails as a connection failure and
    // does not raise SIGPIPE.
    LogCapture log;
    int res = SNetRes::SUCCESS;
    // The first send after the close can still succeed, because the kernel accepts the bytes
    // before the peer's reset arrives. The pause of 10 ms leaves time for it, and 50 rounds limit
    // the waiting to about half a second.
    for (int i = 0; i < 50 && res == SNetRes::SUCCESS; ++i) {
        res = client.sendData("more", 4, 1000, sent);
        if (res == SNetRes::SUCCESS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(SNetRes::CONNECTION_FAILURE, res);
    // Which of the two errors appears depends on when the reset is noticed; both translate to
    // CONNECTION_FAILURE.
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::sendData: send error: " + Num(EPIPE), "SSocket.cpp") ||
                log.has("[ERROR] NET SSocket::sendData: send error: " + Num(ECONNRESET), "SSocket.cpp"));
}

// After a failed connect the object holds no descriptor, whether connectSocket opened it or the
// caller did. To try again, the caller cannot rely on options set earlier, since they went with
// the old descriptor.
TEST_P(NetSDKSocketFamily, FailedConnectClosesTheSocket)
{
    const SNet::Family family = GetParam();
    const SEndpoint nobody(SIPAddress::Loopback(family), FreePort(family, SOCK_STREAM));
    LogCapture log;
    StreamSocket implicit;
    EXPECT_EQ(SNetRes::CONNECTION_FAILURE, implicit.connectSocket(nobody));
    EXPECT_FALSE(implicit.isOpened());
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::connectSocket: connect error: " + Num(ECONNREFUSED), "SSocket.cpp"));

    StreamSocket opened;
    ASSERT_EQ(SNetRes::SUCCESS, opened.open(family));
    EXPECT_EQ(SNetRes::CONNECTION_FAILURE, opened.connectSocket(nobody));
    EXPECT_FALSE(opened.isOpened()) << "closed even though opened before the call";
}

// Covers sharing a port and who closes the socket when bind fails. Unlike connectSocket, a failed
// bind closes just a socket that it opened itself.
TEST_P(NetSDKSocketFamily, BindWithAndWithoutReuse)
{
    const SNet::Family family = GetParam();
    SDatagramSocket first;
    ASSERT_EQ(SNetRes::SUCCESS, first.bind(SEndpoint(SIPAddress::Loopback(family), 0), true));
    bool on = false;
    ASSERT_EQ(SNetRes::SUCCESS, first.getReuseAddress(on));
    EXPECT_TRUE(on);
    ASSERT_EQ(SNetRes::SUCCESS, first.getReusePort(on));
    EXPECT_TRUE(on);
    SEndpoint taken;
    ASSERT_EQ(SNetRes::SUCCESS, first.getLocalEndpoint(taken));

    SDatagramSocket shared;
    // Works because both sockets carry the reuse options; the next attempt, without them, is
    // refused on the same endpoint.
    EXPECT_EQ(SNetRes::SUCCESS, shared.bind(taken, true));

    LogCapture log;
    SDatagramSocket refused;
    // EADDRINUSE translates to ADDRESS_NOT_FOUND, so the result does not tell a taken port from an
    // address that is not local; the log has the errno.
    EXPECT_EQ(SNetRes::ADDRESS_NOT_FOUND, refused.bind(taken, false));
    EXPECT_FALSE(refused.isOpened()) << "a socket opened by bind is closed again";
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::bindSocket: bind error: " + Num(EADDRINUSE), "SSocket.cpp"));

    // A socket held before the call stays open after a failed bind.
    SDatagramSocket held;
    ASSERT_EQ(SNetRes::SUCCESS, held.open(family));
    EXPECT_EQ(SNetRes::ADDRESS_NOT_FOUND, held.bind(taken, false));
    EXPECT_TRUE(held.isOpened());
}

INSTANTIATE_TEST_SUITE_P(Loopback, NetSDKSocketFamily, ::testing::Values(SNet::IPv4, SNet::IPv6),
                         [](const ::testing::TestParamInfo<SNet::Family>& info) {
                             // Gives the two runs readable names ending in IPv4 and IPv6 instead
                             // of an index.
                             return info.param == SNet::IPv4 ? std::string("IPv4") : std::string("IPv6");
                         });

// The address is not assigned to this machine, so bind fails with EADDRNOTAVAIL, and the reuse
// argument does not change that. The socket that bindSocket opened for the call is closed again.
TEST(NetSDKSocket, BindToForeignAddressReusingClosesTheNewSocket)
{
    LogCapture log;
    SDatagramSocket s;
    SIPAddress foreign;
    ASSERT_TRUE(SIPAddress::FromString(TVFString<char>("192.0.2.1"), foreign)); // documentation range
    EXPECT_EQ(SNetRes::ADDRESS_NOT_FOUND, s.bindSocket(SEndpoint(foreign, 0), true));
    EXPECT_FALSE(s.isOpened());
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::bindSocket: bind error: " + Num(EADDRNOTAVAIL), "SSocket.cpp"));
}

// A Unix socket pair delivers a datagram whose source cannot be expressed as an SEndpoint. The
// data has already been taken from the socket by then, so receiveFrom reports the 4 bytes together
// with the error and leaves the source as it was.
TEST(NetSDKSocket, ReceiveFromANonInternetSourceIsCountedAndConsumed)
{
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair));
    SDatagramSocket s;
    // From here on s owns this end and closes it; the test itself closes just the other end.
    s.attach(pair[0]);
    ASSERT_EQ(4, ::send(pair[1], "data", 4, 0));
    char buf[16];
    unsigned received = 0;
    SEndpoint from(SIPAddress::Loopback(SNet::IPv4), 7);
    EXPECT_EQ(SNetRes::ADDRESS_NOT_FOUND, s.receiveFrom(buf, sizeof(buf), 1000, received, &from));
    EXPECT_EQ(4u, received);
    EXPECT_EQ(SEndpoint(SIPAddress::Loopback(SNet::IPv4), 7), from);
    EXPECT_EQ(SNetRes::TIMED_OUT, s.canReceive(0)) << "the datagram was consumed";
    SEndpoint local;
    // The local address of a Unix socket is no internet endpoint either and gives the same result.
    EXPECT_EQ(SNetRes::ADDRESS_NOT_FOUND, s.getLocalEndpoint(local));
    ::close(pair[1]);
}

TEST(NetSDKSocket, SendToFailuresAreLoggedAndTranslated)
{
    SDatagramSocket s;
    ASSERT_EQ(SNetRes::SUCCESS, s.open(SNet::IPv4));
    LogCapture log;
    // Starts at 9 to show that a failed send sets the count to 0.
    unsigned sent = 9;
    // IPv4 socket, IPv6 destination.
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, s.sendTo("x", 1, 1000, SEndpoint(SIPAddress::Loopback(SNet::IPv6), 9), sent));
    EXPECT_EQ(0u, sent);
    EXPECT_TRUE(
        log.has("[ERROR] NET SDatagramSocket::sendTo: sendto error: " + Num(EAFNOSUPPORT), "SDatagramSocket.cpp"));
    // (A broadcast without the broadcast option is checked inside the test's
    // own network namespace only.)
}

// On Linux an fd_set has room for descriptors below 1024, and using a larger number with it writes
// out of bounds. The waits therefore have to work for a descriptor of 2048 or more, which this
// test creates by duplicating a bound socket.
TEST(NetSDKSocket, WaitsWorkOnDescriptorsBeyondTheSelectLimit)
{
    rlimit limit;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
    // The hard limit cannot be raised without privileges, so the test is skipped if it leaves no
    // room for descriptor 2048.
    if (limit.rlim_max < 2100) {
        GTEST_SKIP() << "descriptor limit too low";
    }
    // Raises the soft limit for the whole process; it is not lowered again afterwards.
    if (limit.rlim_cur < 2100) {
        limit.rlim_cur = 2100;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &limit));
    }
    SDatagramSocket opened;
    ASSERT_EQ(SNetRes::SUCCESS, opened.bind(SEndpoint(SIPAddress::Loopback(SNet::IPv4), 0), false));
    const int low = opened.detach();
    int high = 2048;
    // dup2 silently closes a target that is open, so a free number is searched first.
    while (FdOpen(high)) {
        ++high;
    }
    ASSERT_EQ(high, ::dup2(low, high));
    ::close(low);
    SDatagramSocket s;
    s.attach(high);
    // Nothing has been sent yet, so the right answer is a timeout; a wait that misread the large
    // number could report readiness or an error.
    EXPECT_EQ(SNetRes::TIMED_OUT, s.canReceive(0));
    EXPECT_EQ(SNetRes::SUCCESS, s.canSend(0));
    SEndpoint self;
    ASSERT_EQ(SNetRes::SUCCESS, s.getLocalEndpoint(self));
    unsigned sent = 0;
    // The socket sends to its own address, so one descriptor is enough to test the wait before
    // sending and the wait before receiving.
    ASSERT_EQ(SNetRes::SUCCESS, s.sendTo("hi", 2, 1000, self, sent));
    char buf[4];
    unsigned received = 0;
    ASSERT_EQ(SNetRes::SUCCESS, s.receive(buf, sizeof(buf), 2000, received));
    EXPECT_EQ(2u, received);
}

TEST(NetSDKSocket, WaitOnAStaleDescriptorFailsAsBadDescriptor)
{
    // Searches for a number that is not open, so that attaching it gives the socket a descriptor
    // on which system calls fail with EBADF.
    int stale = 1900;
    while (FdOpen(stale)) {
        ++stale;
    }
    SDatagramSocket s;
    s.attach(stale);
    LogCapture log;
    // The object counts as opened because it holds a number, so the call goes on to the kernel.
    // The result is FAILURE and a log line, in contrast to INVALID_ARGUMENT and no log for an
    // empty socket.
    EXPECT_EQ(SNetRes::FAILURE, s.canReceive(0));
    EXPECT_EQ(SNetRes::FAILURE, s.canSend(100));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::canReceive: select error: " + Num(EBADF), "SSocket.cpp"));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::canSend: select error: " + Num(EBADF), "SSocket.cpp"));

    // Blocking mode: the failed FIONBIO is logged, then the file status flags
    // are tried and their failure is the result.
    EXPECT_EQ(SNetRes::FAILURE, s.setBlocking(false));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::ioControl: ioctl error: " + Num(EBADF), "SSocket.cpp"));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::setNonBlockAlternate error: " + Num(EBADF), "SSocket.cpp"));
    // Preset so that the comparison below shows both endpoint getters leaving their output alone
    // on failure.
    SEndpoint ep(SIPAddress::Loopback(SNet::IPv6), 7);
    EXPECT_EQ(SNetRes::FAILURE, s.getLocalEndpoint(ep));
    EXPECT_EQ(SNetRes::FAILURE, s.getRemoteEndpoint(ep));
    EXPECT_EQ(SEndpoint(SIPAddress::Loopback(SNet::IPv6), 7), ep);
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::getLocalEndpoint: getsockname error: " + Num(EBADF), "SSocket.cpp"));
    EXPECT_TRUE(log.has("[ERROR] NET SSocket::getRemoteEndpoint: getpeername error: " + Num(EBADF), "SSocket.cpp"));
    // Gives the number back unclosed, so the destructor does not close a descriptor that was never
    // opened here.
    s.detach();
}
