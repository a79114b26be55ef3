#include "testbed/snmp/CannedAgent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "testbed/snmp/SnmpdFixture.h"

namespace VfTestbed {

namespace {

const std::vector<uint32_t> kUnknownEngineIds = {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const std::vector<uint32_t> kDecryptionErrors = {1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};

Bytes Binding(const std::vector<uint32_t>& oid, uint8_t tag, const Bytes& content)
{
    return Ber::Sequence({Ber::Oid(oid), Ber::Tlv(tag, content)});
}

}  // namespace

CannedAgent::CannedAgent() : m_engineId{0x80, 0x00, 0x1F, 0x88, 0x04, 'c', 'a', 'n', 'n', 'e', 'd'} {}

CannedAgent::~CannedAgent()
{
    stop();
}

void CannedAgent::setValue(const std::string& dottedOid, uint8_t tag, const Bytes& content)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_values[Ber::ParseOidText(dottedOid)] = Value{tag, content};
}

bool CannedAgent::start(std::string* error)
{
    for (int attempt = 0; attempt < 20 && m_fd[0] < 0; ++attempt) {
        unsigned short port = 0;
        int a = BindLoopbackUdp("127.0.0.2", 0, &port);
        if (a < 0) break;
        int b = BindLoopbackUdp("127.0.0.3", port, nullptr);
        if (b < 0) {
            close(a);
            continue;
        }
        m_fd[0] = a;
        m_fd[1] = b;
        m_port = port;
    }
    if (m_fd[0] < 0 || pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        if (error) *error = "cannot bind 127.0.0.2 and 127.0.0.3";
        stop();
        return false;
    }
    m_thread = std::thread([this] { loop(); });
    return true;
}

void CannedAgent::stop()
{
    if (m_thread.joinable()) {
        (void)!write(m_stopPipe[1], "x", 1);
        m_thread.join();
    }
    for (int* fd : {&m_fd[0], &m_fd[1], &m_stopPipe[0], &m_stopPipe[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void CannedAgent::loop()
{
    for (;;) {
        pollfd p[2] = {{m_fd[0], POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        if (p[0].revents & POLLIN) {
            uint8_t buf[4096];
            sockaddr_storage from;
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(m_fd[0], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 0) {
                ++m_requests;
                handle(Bytes(buf, buf + n), &from, fromLength);
            }
        }
    }
}

void CannedAgent::handle(const Bytes& packet, const void* from, unsigned fromLength)
{
    size_t pos = 0;
    Ber::Element message;
    std::vector<Ber::Element> top;
    if (!Ber::Read(packet, pos, message) || message.tag != 0x30 || !Ber::Children(message.content, top) ||
        top.size() < 3 || top[0].tag != 0x02) {
        return;
    }
    const int64_t version = Ber::ToInteger(top[0].content);
    Bytes answer;
    if (version == 0 || version == 1) {
        if (!answerCommunity(top, answer)) return;
        const auto* to = static_cast<const sockaddr*>(from);
        sendto(m_fd[0], answer.data(), answer.size(), 0, to, fromLength);
        if (m_secondSource) sendto(m_fd[1], answer.data(), answer.size(), 0, to, fromLength);
    } else if (version == 3) {
        if (!answerV3(top, answer)) return;
        sendto(m_fd[0], answer.data(), answer.size(), 0, static_cast<const sockaddr*>(from), fromLength);
    }
}

bool CannedAgent::answerCommunity(const std::vector<Ber::Element>& top, Bytes& out)
{
    const int64_t version = Ber::ToInteger(top[0].content);
    const Ber::Element& pdu = top[2];
    std::vector<Ber::Element> fields, binds;
    if ((pdu.tag != 0xA0 && pdu.tag != 0xA1) || !Ber::Children(pdu.content, fields) || fields.size() != 4 ||
        !Ber::Children(fields[3].content, binds)) {
        return false;
    }
    const int64_t requestId = Ber::ToInteger(fields[0].content);
    int errorStatus = 0, errorIndex = 0;
    std::vector<Bytes> answers;
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    for (size_t i = 0; i < binds.size(); ++i) {
        std::vector<Ber::Element> pair;
        std::vector<uint32_t> oid;
        if (!Ber::Children(binds[i].content, pair) || pair.empty() || !Ber::ToOid(pair[0].content, oid)) return false;
        auto it = pdu.tag == 0xA0 ? m_values.find(oid) : m_values.upper_bound(oid);
        if (it != m_values.end()) {
            answers.push_back(Binding(it->first, it->second.tag, it->second.content));
        } else {
            if (version == 0 && errorStatus == 0) {
                errorStatus = 2;  // noSuchName
                errorIndex = static_cast<int>(i + 1);
            }
            answers.push_back(Binding(oid, pdu.tag == 0xA0 ? 0x80 : 0x82, {}));
        }
    }
    if (version == 0 && errorStatus != 0) {  // v1 echoes the request's bindings with the error
        answers.clear();
        for (const auto& b : binds) answers.push_back(Ber::Tlv(b.tag, b.content));
    }
    Bytes response = Ber::Sequence({Ber::Integer(requestId), Ber::Integer(errorStatus), Ber::Integer(errorIndex),
                                    Ber::Sequence(answers)},
                                   0xA2);
    out = Ber::Sequence({Ber::Integer(version), Ber::OctetString(top[1].content), response});
    return true;
}

bool CannedAgent::answerV3(const std::vector<Ber::Element>& top, Bytes& out)
{
    // SNMPv3Message: version, msgGlobalData, msgSecurityParameters, msgData.
    if (top.size() != 4) return false;
    std::vector<Ber::Element> global, usm;
    size_t pos = 0;
    Ber::Element usmSeq;
    if (!Ber::Children(top[1].content, global) || global.size() != 4 ||
        !Ber::Read(top[2].content, pos, usmSeq) || !Ber::Children(usmSeq.content, usm) || usm.size() != 6) {
        return false;
    }
    const int64_t msgId = Ber::ToInteger(global[0].content);
    const bool probe = usm[0].content.empty();
    int64_t requestId = 0;
    if (probe) {
        // Plain scoped PDU: contextEngineID, contextName, PDU.
        std::vector<Ber::Element> scoped, fields;
        if (top[3].tag != 0x30 || !Ber::Children(top[3].content, scoped) || scoped.size() != 3 ||
            !Ber::Children(scoped[2].content, fields) || fields.empty()) {
            return false;
        }
        requestId = Ber::ToInteger(fields[0].content);
    }
    const std::vector<uint32_t>& reportOid = probe ? kUnknownEngineIds : kDecryptionErrors;
    Bytes usmParams = Ber::Sequence({Ber::OctetString(m_engineId), Ber::Integer(1), Ber::Integer(100),
                                     Ber::OctetString(probe ? Bytes() : usm[3].content), Ber::OctetString(Bytes()),
                                     Ber::OctetString(Bytes())});
    Bytes report = Ber::Sequence({Ber::Integer(requestId), Ber::Integer(0), Ber::Integer(0),
                                  Ber::Sequence({Binding(reportOid, 0x41, {0x01})})},
                                 0xA8);
    Bytes scoped = Ber::Sequence({Ber::OctetString(m_engineId), Ber::OctetString(Bytes()), report});
    Bytes globalData = Ber::Sequence({Ber::Integer(msgId), Ber::Integer(65507), Ber::OctetString(Bytes{0x00}),
                                      Ber::Integer(3)});
    out = Ber::Sequence({Ber::Integer(3), globalData, Ber::OctetString(usmParams), scoped});
    return true;
}

}  // namespace VfTestbed
