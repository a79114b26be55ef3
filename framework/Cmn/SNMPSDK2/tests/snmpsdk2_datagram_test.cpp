// The check every received datagram passes before net-snmp parses it: well-formed messages
// of each version go through, messages whose inner lengths leave their container are
// dropped, also when a real session receives them from a loopback peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/Cmn/SNMPSDK2/SSNMPDatagram.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/snmp/SnmpBer.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFLogCapture.h"

using namespace SnmpTest;
using VFTest::FromHex;
using VfTestbed::Bytes;
namespace Ber = VfTestbed::Ber;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

const char kDropped[] = "dropped a malformed datagram";

Bytes Concat(std::vector<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A v2c RESPONSE to `requestId` with the one `binding` (sysName.0 bound to "prn" unless
// another is given).
Bytes Response(int32_t requestId,
               const Bytes& binding = Ber::Sequence({Ber::Oid({1, 3, 6, 1, 2, 1, 1, 5, 0}), Ber::OctetString("prn")}))
{
    const Bytes pdu =
        Ber::Sequence({Ber::Integer(requestId), Ber::Integer(0), Ber::Integer(0), Ber::Sequence({binding})}, 0xA2);
    return Ber::Sequence({Ber::Integer(1), Ber::OctetString("public"), pdu});
}

// An SNMPv3 message (no authentication, no privacy) whose security parameters' OCTET STRING
// holds `usm`, followed by a plaintext scoped PDU.
Bytes V3(const Bytes& usm)
{
    const Bytes header =
        Ber::Sequence({Ber::Integer(0x4d8fec11), Ber::Integer(65507), Ber::OctetString(Bytes{0x00}), Ber::Integer(3)});
    const Bytes pdu = Ber::Sequence({Ber::Integer(7), Ber::Integer(0), Ber::Integer(0), Ber::Sequence({})}, 0xA8);
    const Bytes scoped = Ber::Sequence({Ber::OctetString(Bytes{0x80, 0x00, 0x06, 0x04}), Ber::OctetString(""), pdu});
    return Ber::Sequence({Ber::Integer(3), header, Ber::OctetString(usm), scoped});
}

// A v2c RESPONSE binding 1.3.6.1 to an Opaque that holds `wrapped` (hex).
Bytes OpaqueResponse(const std::string& wrapped)
{
    return Response(5, Ber::Sequence({Ber::Oid({1, 3, 6, 1}), Ber::Tlv(0x44, FromHex(wrapped))}));
}

Bytes Usm(const Bytes& engineId)
{
    return Ber::Sequence({Ber::OctetString(engineId), Ber::Integer(1), Ber::Integer(2), Ber::OctetString(""),
                          Ber::OctetString(""), Ber::OctetString("")});
}

struct Case {
    const char* name;
    Bytes datagram;
    bool wellFormed;
};

std::vector<Case> Cases()
{
    const Bytes engine = {0x80, 0x00, 0x06, 0x04, 0xfa, 0x06};
    // The USM SEQUENCE announcing a 20-byte engine id where only 6 bytes follow; the OCTET
    // STRING around it and the message are consistent.
    const Bytes overrunningUsm =
        Concat({FromHex("3016 0414"), engine, Ber::Integer(1), Ber::Integer(2), FromHex("0400")});
    Bytes deep = Ber::OctetString("x");
    for (int i = 0; i < 20; ++i) deep = Ber::Sequence({deep});
    Bytes response = Response(77);
    Bytes cut = response;
    cut.pop_back();
    return {
        {"v2c response", Response(77), true},
        {"v1 response",
         Ber::Sequence({Ber::Integer(0), Ber::OctetString("public"),
                        Ber::Sequence({Ber::Integer(5), Ber::Integer(0), Ber::Integer(0), Ber::Sequence({})}, 0xA2)}),
         true},
        {"v3 report", V3(Usm(engine)), true},
        {"v3 discovery with empty parameters", V3(Usm({})), true},
        {"trailing bytes after the message", Concat({Response(77), FromHex("0000")}), true},
        {"Opaque wrapping a float", OpaqueResponse("9f78043f800000"), true},
        // The datagram that made net-snmp copy 20 bytes past its end.
        {"security parameters longer than the message",
         FromHex("3025020103301102044d8fec11020300ffe304010002010304243022041480000604fa0611090500"), false},
        {"engine id longer than the security parameters", V3(overrunningUsm), false},
        {"security parameters that are not BER", V3(FromHex("3005")), false},
        {"message cut short", cut, false},
        {"empty datagram", {}, false},
        {"not a SEQUENCE", Ber::OctetString("public"), false},
        {"indefinite length", FromHex("3080020100 0000"), false},
        {"five length octets", FromHex("30850000000003020100"), false},
        {"child past its SEQUENCE", FromHex("3003 020201 00"), false},
        {"Opaque whose wrapped value overruns it", OpaqueResponse("9f78083f800000"), false},
        {"nesting deeper than any SNMP message", Ber::Sequence({Ber::Integer(1), deep}), false},
    };
}

TEST(DatagramCheck, TellsWellFormedMessagesFromMalformedOnes)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A heap block of the datagram's own size, so a read past it would be reported.
        std::vector<unsigned char> block(c.datagram.begin(), c.datagram.end());
        EXPECT_EQ(c.wellFormed,
                  SNMPSDK2::Inner::IsWellFormedMessage(block.empty() ? nullptr : block.data(), block.size()));
    }
}

// A peer on a loopback UDP port that answers the first request it gets with each of the
// given datagrams and then with a good RESPONSE to that request.
class Peer {
public:
    explicit Peer(std::vector<Bytes> before) : m_before(std::move(before))
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot bind the peer's socket";
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Peer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    unsigned short port() const { return m_port; }

private:
    void serve()
    {
        // Bounded: the client's request arrives within its time-out or the test has failed.
        for (int waited = 0; !m_stop && waited < 200; ++waited) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            unsigned char buffer[2048];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            // The request id: the first INTEGER of the PDU (message, version, community, PDU).
            const Bytes request(buffer, buffer + n);
            std::vector<Ber::Element> top, message, pdu;
            size_t pos = 0;
            Ber::Element outer;
            if (!Ber::Read(request, pos, outer) || !Ber::Children(outer.content, message) || message.size() < 3 ||
                !Ber::Children(message[2].content, pdu) || pdu.empty()) {
                continue;
            }
            const int32_t requestId = static_cast<int32_t>(Ber::ToInteger(pdu[0].content));
            std::vector<Bytes> answers = m_before;
            answers.push_back(Response(requestId));
            for (const Bytes& answer : answers) {
                sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
            return;
        }
    }

    std::vector<Bytes> m_before;
    int m_fd = -1;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

size_t Count(const std::vector<VFTest::LogEvent>& events, const std::string& text)
{
    size_t n = 0;
    for (const VFTest::LogEvent& event : events) {
        if (event.message.find(text) != std::string::npos) ++n;
    }
    return n;
}

std::vector<Bytes> MalformedAnswers()
{
    std::vector<Bytes> out;
    for (const Case& c : Cases()) {
        if (!c.wellFormed && !c.datagram.empty()) out.push_back(c.datagram);
    }
    return out;
}

TEST(DatagramCheck, SessionDropsMalformedAnswersAndTakesTheGoodOne)
{
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        const std::vector<Bytes> malformed = MalformedAnswers();
        Peer peer(malformed);
        VFTest::LogCapture log("VF_SNMP_SDK2");
        SSNMPSession session;
        SIPAddress loopback;
        ASSERT_TRUE(SIPAddress::FromString(TVFString<char>("127.0.0.1"), loopback));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V2c(5000, 0, "public"), SEndpoint(loopback, peer.port()),
                                                  SIPAddress(SNet::IPv4), false));
        const SSNMPPDU request = Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"});
        SSNMPPDU answer;
        if (async) {
            SSNMPReactor reactor;
            reactor.addSession(session);
            RecordingCallback callback;
            ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(request, callback));
            for (int i = 0; i < 100 && callback.calls.empty() && reactor.run(100); ++i) {
            }
            reactor.removeSession(session);
            ASSERT_EQ(1u, callback.calls.size());
            EXPECT_EQ(SSNMPRes::SUCCESS, callback.calls[0].result);
            answer = callback.calls[0].pdu;
        } else {
            ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(request, answer));
        }
        EXPECT_EQ("prn", Str(answer.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));
        EXPECT_EQ(malformed.size(), Count(log.events(), kDropped));
        session.close();
    }
}

} // namespace
