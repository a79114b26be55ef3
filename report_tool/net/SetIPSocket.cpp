/*
 * Keeps a set of UDP sockets in m_sockets and moves datagrams through them. createSocket rebuilds
 * the set from the interface list by way of openSocket, sendData removes members whose send fails,
 * and both recvData forms pass positions in the set to receive, which polls them. The set owns its
 * descriptors, so whatever leaves it must be closed at the same point. Call createSocket before
 * sending or receiving.
 */
#include "report_tool/net/SetIPSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "report_tool/net/SetIPPackets.h"
#include "report_tool/support/InfoSwitches.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

#define DBG_LOG(...) QLOG_IF(bDebug, __VA_ARGS__)

struct Candidate {
    std::string name;
    unsigned flags = 0;
    std::array<uint8_t, 4> address{};
};

// The interfaces with an IPv4 address, in the system's order, each with its
// first address; false when the list cannot be read.
bool ListInterfaces(std::vector<Candidate>& out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // The system may list an interface with a null address, so that test has to come before
        // the family is read.
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET || item->ifa_name == nullptr) {
            continue;
        }
        const std::string name(item->ifa_name);
        if (std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.name == name; })) {
            continue;
        }
        Candidate candidate;
        candidate.name = name;
        candidate.flags = item->ifa_flags;
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        std::memcpy(candidate.address.data(), &in->sin_addr, 4);
        out.push_back(candidate);
    }
    freeifaddrs(list);
    return true;
}

int Millis(SetIPSocket::Clock::duration d)
{
    // Rounds up: with 0.4 ms left, a cut to 0 would make poll return at once and count as a
    // time-out before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    // The lower bound matters because poll takes a negative time as an endless wait; the upper
    // one, a day or 86,400,000 ms, fits an int.
    return static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
}

} // namespace

SetIPSocket::SetIPSocket() : bDebug(InfoSwitches::DEBUGOn()) {}

SetIPSocket::~SetIPSocket()
{
    closeAll();
}

void SetIPSocket::closeAll()
{
    for (const Socket& s : m_sockets) {
        ::close(s.fd);
    }
    // Emptying the set keeps a later call, such as the destructor's, from closing the same
    // descriptors again.
    m_sockets.clear();
}

bool SetIPSocket::openSocket(const std::string& device, const std::array<uint8_t, 4>* address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DBG_LOG("Invalid Socket Error\n");
        return false;
    }
    const int on = 1;
    // Without SO_BROADCAST the system refuses a send to 255.255.255.255. Without the device option
    // the routing table would choose the interface, and the sockets would not cover one segment
    // each.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        (!device.empty() &&
         setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0)) {
        DBG_LOG("Set socket option Error 2\n");
        ::close(fd);
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        // Logged before close, which may change errno.
        DBG_LOG("binding fail %d\n", errno);
        ::close(fd);
        return false;
    }
    Socket socket;
    socket.fd = fd;
    socket.device = device;
    if (address != nullptr) {
        socket.hasAddress = true;
        socket.address = *address;
    }
    m_sockets.push_back(socket);
    return true;
}

bool SetIPSocket::createSocket(int, int*)
{
    DBG_LOG("Create IPv4 Socket\n");
    // A repeated call replaces the old set instead of adding to it.
    closeAll();
    std::vector<Candidate> interfaces;
    if (!ListInterfaces(interfaces)) {
        return openSocket(std::string(), nullptr);
    }
    for (const Candidate& candidate : interfaces) {
        if ((candidate.flags & IFF_LOOPBACK) != 0) {
            DBG_LOG("Invaild address\n");
            continue;
        }
        if ((candidate.flags & IFF_UP) == 0 || (candidate.flags & IFF_BROADCAST) == 0) {
            continue;
        }
        // A failure here just leaves this interface out; the others are still tried, and the
        // return value looks at what was opened.
        openSocket(candidate.name, &candidate.address);
    }
    return !m_sockets.empty();
}

bool SetIPSocket::sendData(const void* data, int length)
{
    if (m_sockets.empty() || length < 0) {
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(SetIP::kPort);
    // Taken before the loop because erase shrinks the set. With two sockets, one failure gives 1 <
    // 2 and true, two give 2 < 2 and false.
    const size_t count = m_sockets.size();
    size_t failures = 0;
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        if (::sendto(it->fd, data, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) <
            0) {
            DBG_LOG("Socket Send Error %d\n", errno);
            ::close(it->fd);
            // erase returns the next element, so the iterator is not advanced here. Later sockets
            // move down by one, which changes their number for the indexed recvData.
            it = m_sockets.erase(it);
            ++failures;
        } else {
            ++it;
        }
    }
    return failures < count;
}

bool SetIPSocket::recvData(void* buffer, int length, Clock::time_point deadline)
{
    std::vector<size_t> all(m_sockets.size());
    for (size_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    return receive(buffer, length, all, deadline, true);
}

bool SetIPSocket::recvData(void* buffer, int length, int index)
{
    // Numbers start at 1: with two sockets, 1 and 2 pass while 0 and 3 are refused.
    if (index < 1 || static_cast<size_t>(index) > m_sockets.size()) {
        QLOG("Socket null Error");
        return false;
    }
    return receive(buffer, length, {static_cast<size_t>(index - 1)}, Clock::time_point::max(), false);
}

bool SetIPSocket::receive(void* buffer, int length, const std::vector<size_t>& which, Clock::time_point deadline,
                          bool skipUnfit)
{
    if (which.empty()) {
        QLOG("Socket null Error");
        return false;
    }
    if (buffer == nullptr || length <= 0) {
        return false;
    }
    const size_t wanted = static_cast<size_t>(length);
    std::vector<pollfd> fds(which.size());
    while (true) {
        // Cleared on each turn so that bytes of a skipped short datagram do not linger.
        std::memset(buffer, 0, wanted);
        const Clock::time_point now = Clock::now();
        // Checked again after each skipped datagram, so a stream of short ones cannot outlast the
        // deadline.
        if (now >= deadline) {
            DBG_LOG("Select time out %d\n", static_cast<int>(which.size()));
            return false;
        }
        const Clock::duration left = deadline - now;
        // Takes the shorter of the two: a 5 s wait with 2 s left polls for 2000 ms.
        const int waitMs = Millis(std::min<Clock::duration>(m_timeout, left));
        for (size_t i = 0; i < which.size(); ++i) {
            fds[i].fd = m_sockets[which[i]].fd;
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }
        const int ready = ::poll(fds.data(), fds.size(), waitMs);
        if (ready < 0) {
            // A signal interrupted the poll; the next turn works out the remaining time afresh.
            if (errno == EINTR) {
                continue;
            }
            DBG_LOG("Select Error %d\n", errno);
            return false;
        }
        if (ready == 0) {
            DBG_LOG("Select time out %d\n", static_cast<int>(which.size()));
            return false;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            // An error flag also counts as ready, so that the read below collects the error.
            if (fds[i].revents == 0) {
                continue;
            }
            // MSG_TRUNC: the datagram's whole length, whatever was copied.
            const ssize_t received = ::recvfrom(fds[i].fd, buffer, wanted, MSG_TRUNC | MSG_DONTWAIT, nullptr, nullptr);
            // A 321-byte datagram satisfies a request for 65 bytes, while one of 160 does not
            // satisfy a request for 321.
            if (received >= 0 && static_cast<size_t>(received) >= wanted) {
                return true;
            }
            // A socket reported ready can still have nothing to read; MSG_DONTWAIT keeps that from
            // blocking, and the next ready socket is tried.
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                continue;
            }
            DBG_LOG("cannot receive %d, nRet = %d, nRcvLen = %d\n", static_cast<int>(which[i] + 1),
                    static_cast<int>(received), length);
            if (!skipUnfit) {
                return false;
            }
            break; // skipped: wait again
        }
    }
}

} // namespace Quillon
