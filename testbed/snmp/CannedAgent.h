// A small simulated SNMP agent for what snmpd cannot produce: answers from two source
// addresses to one request, values of types snmpd does not serve (BIT STRING, Opaque), a v3
// decryption-error REPORT, delayed or missing answers and odd answers to the Printer-MIB
// probe, on several loopback addresses at once. It speaks raw BER over UDP on its own thread;
// each answer is canned, and every datagram it receives is recorded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testbed/snmp/SnmpBer.h"

namespace VfTestbed {

class CannedAgent {
public:
    struct Value {
        uint8_t tag = 0x05; // the ASN.1 type byte as sent
        Bytes content;      // the encoded content
    };

    // How one address answers v1/v2c requests. The Printer-MIB probe is a GETNEXT whose first
    // OID is 1.3.6.1.2.1.43; every other request is a per-host request.
    struct Behaviour {
        enum Probe {
            ProbeFromTable,    // the next object of the address's table
            ProbeEndOfMibView, // the asked OID with endOfMibView
            ProbeErrorStatus2, // error status 2, error index 1, the request's bindings
            ProbeNextMib       // 1.3.6.1.2.1.44.1.0, INTEGER 1 (a device without the Printer MIB)
        };
        unsigned delayMs = 0;   // per-host answers leave this much later
        bool probeOnly = false; // per-host requests go unanswered
        bool hold = false;      // per-host answers wait for releaseAnswers()
        Probe probe = ProbeFromTable;
    };

    // One datagram received.
    struct Datagram {
        uint64_t timeMs = 0;    // the monotonic clock (SElapser::MonotonicMilliseconds)
        std::string agent;      // the address it was sent to
        std::string client;     // the sender as "address:port"
        int64_t requestId = -1; // -1 when the request id cannot be read (v3 with privacy)
        uint8_t pduType = 0;    // the PDU's tag (0xA0 GET, 0xA1 GETNEXT, ...); 0 when unreadable
        std::string firstOid;   // dotted, without a leading dot; empty when unreadable
    };

    // Listens on each of `addresses` (IPv4 loopback texts), all on one free port.
    explicit CannedAgent(std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.3"});
    ~CannedAgent();

    CannedAgent(const CannedAgent&) = delete;
    CannedAgent& operator=(const CannedAgent&) = delete;

    // The objects served to v1/v2c GET (exact) and GETNEXT (next greater OID), on every
    // address, or on one. Unknown objects give noSuchObject (v2c) or noSuchName (v1); past the
    // last, endOfMibView.
    void setValue(const std::string& dottedOid, uint8_t tag, const Bytes& content);
    void setValue(const std::string& address, const std::string& dottedOid, uint8_t tag, const Bytes& content);
    void setBehaviour(const std::string& address, const Behaviour& behaviour);
    // Also answer every v1/v2c request that reaches the first address from the second address
    // (same port), after the first address's answer.
    void setSecondSource(bool enabled) { m_secondSource = enabled; }
    // v3 requests: an engine-id probe gets an unknown-engine REPORT naming the agent's engine;
    // every other v3 message gets a usmStatsDecryptionErrors REPORT (request id 0, no security).

    // Binds the addresses on one free port and starts answering.
    bool start(std::string* error = nullptr);
    void stop();

    unsigned short port() const { return m_port; }
    const std::vector<std::string>& addresses() const { return m_addresses; }
    unsigned requestsSeen() const { return m_requests.load(); }
    std::vector<Datagram> datagrams() const;
    // Held answers leave, and nothing is held from then on. The agent takes this in its own
    // time, after recording every datagram that has reached its sockets by then.
    void releaseAnswers();
    // How many of datagrams() were recorded before the release took effect (until then, all):
    // every request among them was asked while the held answers were still held.
    size_t recordedBeforeRelease() const;

private:
    struct Delayed {
        uint64_t dueMs; // kHeld: until the release
        int fd;
        Bytes answer;
        Bytes to; // the sockaddr as received
    };

    static constexpr uint64_t kHeld = UINT64_MAX;

    void loop();
    void receiveAll();
    void handle(size_t socket, const Bytes& packet, const void* from, unsigned fromLength);
    // False: no answer.
    bool answerCommunity(size_t socket, const std::vector<Ber::Element>& top, Bytes& out, bool& perHost);
    bool answerV3(const std::vector<Ber::Element>& top, Bytes& out);
    void record(size_t socket, const Bytes& packet, const void* from);

    std::vector<std::string> m_addresses;
    std::vector<std::map<std::vector<uint32_t>, Value>> m_values; // one table per address
    std::vector<Behaviour> m_behaviours;
    mutable std::mutex m_mutex; // tables, behaviours and records
    std::vector<Datagram> m_datagrams;
    std::atomic<bool> m_secondSource{false};
    // The agent's engine id in its v3 reports.
    const Bytes m_engineId{0x80, 0x00, 0x1F, 0x88, 0x04, 'c', 'a', 'n', 'n', 'e', 'd'};
    std::vector<int> m_fds;
    int m_controlPipe[2] = {-1, -1}; // 'x': stop, 'r': release the held answers
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<unsigned> m_requests{0};
    std::vector<Delayed> m_delayed;            // the agent's thread only
    bool m_released = false;                   // the agent's thread only
    size_t m_recordedBeforeRelease = SIZE_MAX; // under m_mutex
};

} // namespace VfTestbed
