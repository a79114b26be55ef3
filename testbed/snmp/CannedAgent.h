// A small simulated SNMP agent for what snmpd cannot produce: answers from two source
// addresses (127.0.0.2 and 127.0.0.3) to one request, values of types snmpd does not serve
// (BIT STRING, Opaque), and a v3 decryption-error REPORT. It speaks raw BER over UDP on its
// own thread; each answer is canned.
#pragma once

#include <atomic>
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
        uint8_t tag = 0x05;  // the ASN.1 type byte as sent
        Bytes content;       // the encoded content
    };

    CannedAgent();
    ~CannedAgent();

    CannedAgent(const CannedAgent&) = delete;
    CannedAgent& operator=(const CannedAgent&) = delete;

    // The objects served to v1/v2c GET (exact) and GETNEXT (next greater OID). Unknown
    // objects give noSuchObject (v2c) or noSuchName (v1); past the last, endOfMibView.
    void setValue(const std::string& dottedOid, uint8_t tag, const Bytes& content);
    // Also answer every v1/v2c request from 127.0.0.3 (same port), after the 127.0.0.2 answer.
    void setSecondSource(bool enabled) { m_secondSource = enabled; }
    // v3 requests: an engine-id probe gets an unknown-engine REPORT naming this engine; every
    // other v3 message gets a usmStatsDecryptionErrors REPORT (request id 0, no security).
    void setEngineId(const Bytes& engineId) { m_engineId = engineId; }

    // Binds 127.0.0.2 and 127.0.0.3 on one free port and starts answering.
    bool start(std::string* error = nullptr);
    void stop();

    unsigned short port() const { return m_port; }
    unsigned requestsSeen() const { return m_requests.load(); }

private:
    void loop();
    void handle(const Bytes& packet, const void* from, unsigned fromLength);
    bool answerCommunity(const std::vector<Ber::Element>& top, Bytes& out);
    bool answerV3(const std::vector<Ber::Element>& top, Bytes& out);

    std::map<std::vector<uint32_t>, Value> m_values;
    std::mutex m_valuesMutex;
    std::atomic<bool> m_secondSource{false};
    Bytes m_engineId;
    int m_fd[2] = {-1, -1};
    int m_stopPipe[2] = {-1, -1};
    unsigned short m_port = 0;
    std::thread m_thread;
    std::atomic<unsigned> m_requests{0};
};

}  // namespace VfTestbed
