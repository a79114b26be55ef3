/*
 * Serves canned SNMP answers from one background thread that polls a UDP socket per address plus a
 * control pipe. A datagram goes from receiveAll() to handle(), which records it first, then builds
 * a v1/v2c response from the address's table or a v3 REPORT, and sends it at once or queues it in
 * m_delayed. Sockets, tables and behaviours share one index, the address's position in
 * m_addresses. Callers reach the thread through mutex-guarded tables and records, atomics, and
 * single bytes on the pipe. The sockets and pipe must exist before the thread starts and stay open
 * until it is joined, which fixes the order inside start() and stop().
 */
#include "testbed/snmp/CannedAgent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "framework/Cmn/Common/SElapser.h"
#include "testbed/snmp/SnmpdFixture.h"

namespace VfTestbed {

namespace {

using VelmoraFramework::SElapser;

const std::vector<uint32_t> kUnknownEngineIds = {1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const std::vector<uint32_t> kDecryptionErrors = {1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0};
const std::vector<uint32_t> kPrinterMib = {1, 3, 6, 1, 2, 1, 43};
// Sorts after everything under kPrinterMib, so a GETNEXT client that receives it can tell it has
// left the Printer-MIB subtree.
const std::vector<uint32_t> kAfterPrinterMib = {1, 3, 6, 1, 2, 1, 44, 1, 0};

// The content must already be BER-encoded, since only the tag and length are added here. Exception
// values such as endOfMibView pass empty content.
Bytes Binding(const std::vector<uint32_t>& oid, uint8_t tag, const Bytes& content)
{
    return Ber::Sequence({Ber::Oid(oid), Ber::Tlv(tag, content)});
}

// {1, 3, 6} becomes "1.3.6"; an empty OID gives an empty text.
std::string OidText(const std::vector<uint32_t>& oid)
{
    std::string text;
    for (uint32_t sub : oid) {
        if (!text.empty()) text += '.';
        text += std::to_string(sub);
    }
    return text;
}

// Takes the family from the sockaddr itself and reads everything but AF_INET as IPv6, with
// brackets to keep the port apart from the address's own colons. Ports arrive in network byte
// order, hence ntohs.
std::string EndpointText(const void* address)
{
    const auto* sa = static_cast<const sockaddr*>(address);
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        const auto* sin = static_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(sin->sin_port));
    }
    const auto* sin6 = static_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text);
    std::string endpoint = "[";
    endpoint += text;
    endpoint += "]:";
    endpoint += std::to_string(ntohs(sin6->sin6_port));
    return endpoint;
}

// The PDU of a v1/v2c message, or of a v3 message without privacy.
bool ReadPdu(const Bytes& packet, Ber::Element& pdu)
{
    size_t pos = 0;
    Ber::Element message;
    std::vector<Ber::Element> top;
    if (!Ber::Read(packet, pos, message) || message.tag != 0x30 || !Ber::Children(message.content, top) ||
        top.size() < 3 || top[0].tag != 0x02) {
        return false;
    }
    const int64_t version = Ber::ToInteger(top[0].content);
    // On the wire 0 means v1 and 1 means v2c. Both carry version, community and PDU, so the PDU is
    // the third element.
    if (version == 0 || version == 1) {
        pdu = top[2];
        return true;
    }
    std::vector<Ber::Element> scoped;
    // With privacy, msgData is an encrypted OCTET STRING rather than a sequence, so such a message
    // fails the tag test and the caller keeps its defaults.
    if (version != 3 || top.size() != 4 || top[3].tag != 0x30 || !Ber::Children(top[3].content, scoped) ||
        scoped.size() != 3) {
        return false;
    }
    pdu = scoped[2];
    return true;
}

} // namespace

CannedAgent::CannedAgent(std::vector<std::string> addresses)
    : m_addresses(std::move(addresses)), m_values(m_addresses.size()), m_behaviours(m_addresses.size())
{}

CannedAgent::~CannedAgent()
{
    // Destroying a std::thread that is still joinable terminates the program, so the thread is
    // joined before the members go.
    stop();
}

void CannedAgent::setValue(const std::string& dottedOid, uint8_t tag, const Bytes& content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& table : m_values) table[Ber::ParseOidText(dottedOid)] = Value{tag, content};
}

void CannedAgent::setValue(const std::string& address, const std::string& dottedOid, uint8_t tag, const Bytes& content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_addresses.size(); ++i) {
        // An address that is not in the list changes nothing.
        if (m_addresses[i] == address) m_values[i][Ber::ParseOidText(dottedOid)] = Value{tag, content};
    }
}

void CannedAgent::setBehaviour(const std::string& address, const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_addresses.size(); ++i) {
        if (m_addresses[i] == address) m_behaviours[i] = behaviour;
    }
}

std::vector<CannedAgent::Datagram> CannedAgent::datagrams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams;
}

void CannedAgent::releaseAnswers()
{
    if (m_thread.joinable()) {
        (void)!write(m_controlPipe[1], "r", 1);
    }
}

size_t CannedAgent::recordedBeforeRelease() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // SIZE_MAX marks that no release has taken effect yet, so the count still grows with each
    // datagram.
    return m_recordedBeforeRelease == SIZE_MAX ? m_datagrams.size() : m_recordedBeforeRelease;
}

bool CannedAgent::start(std::string* error)
{
    if (m_addresses.empty()) {
        if (error) *error = "no address to listen on";
        return false;
    }
    // The first address takes whatever port is free and the others must then get the same number,
    // which another socket may already hold. Such a clash starts over with a new port, up to 20
    // times; failure to bind the first address ends the attempts at once.
    for (int attempt = 0; attempt < 20 && m_fds.empty(); ++attempt) {
        unsigned short port = 0;
        std::vector<int> fds;
        int first = BindLoopbackUdp(m_addresses[0].c_str(), 0, &port);
        if (first < 0) break;
        fds.push_back(first);
        for (size_t i = 1; i < m_addresses.size(); ++i) {
            int fd = BindLoopbackUdp(m_addresses[i].c_str(), port, nullptr);
            if (fd < 0) break;
            fds.push_back(fd);
        }
        if (fds.size() == m_addresses.size()) {
            m_fds = fds;
            m_port = port;
        } else {
            // A partial set is closed before the next attempt, so failed rounds leak no
            // descriptors.
            for (int fd : fds) close(fd);
        }
    }
    if (m_fds.empty() || pipe2(m_controlPipe, O_CLOEXEC) != 0) {
        if (error) *error = "cannot bind " + m_addresses[0] + " and the other addresses on one port";
        // When the sockets were bound but the pipe failed, this closes them again.
        stop();
        return false;
    }
    m_thread = std::thread([this] { loop(); });
    return true;
}

void CannedAgent::stop()
{
    // The join comes before anything is closed or cleared: until then the thread polls these
    // descriptors and uses m_delayed and m_released without a lock. A second call finds no thread,
    // no sockets and both pipe ends at -1, so it does nothing harmful. Recorded datagrams and
    // tables are kept.
    if (m_thread.joinable()) {
        (void)!write(m_controlPipe[1], "x", 1);
        m_thread.join();
    }
    for (int fd : m_fds) close(fd);
    m_fds.clear();
    for (int* fd : {&m_controlPipe[0], &m_controlPipe[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    m_delayed.clear();
    m_released = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordedBeforeRelease = SIZE_MAX;
}

void CannedAgent::loop()
{
    std::vector<pollfd> polled;
    for (int fd : m_fds) polled.push_back(pollfd{fd, POLLIN, 0});
    // The pipe goes last, because the loop finds it again with polled.back().
    polled.push_back(pollfd{m_controlPipe[0], POLLIN, 0});
    for (;;) {
        // Delayed answers that are due leave first; the wait ends at the next one.
        int timeout = -1;
        const uint64_t now = SElapser::MonotonicMilliseconds();
        for (auto it = m_delayed.begin(); it != m_delayed.end();) {
            // Held answers are skipped and do not shorten the wait; the byte on the pipe is what
            // wakes the thread for them.
            if (it->dueMs == kHeld) {
                ++it;
            } else if (it->dueMs <= now) {
                sendto(it->fd, it->answer.data(), it->answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(it->to.data()), static_cast<socklen_t>(it->to.size()));
                it = m_delayed.erase(it);
            } else {
                // With now at 1000 and answers due at 1250 and 1100, the timeout becomes 250 and
                // then 100.
                const int wait = static_cast<int>(it->dueMs - now);
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
                ++it;
            }
        }
        for (pollfd& p : polled) p.revents = 0;
        // A failed poll, for instance one interrupted by a signal, goes round again so that the
        // timeout is worked out afresh.
        if (poll(polled.data(), polled.size(), timeout) < 0) continue;
        // Everything queued on the sockets is taken before a word on the pipe: what reached
        // the agent before the release is recorded as such.
        receiveAll();
        // Going round after datagrams alone also matters: handle() may have queued an answer that
        // is due sooner than the last timeout.
        if (!(polled.back().revents & POLLIN)) continue;
        char word = 0;
        // One byte is taken per turn. Further bytes stay in the pipe and make the next poll return
        // at once, so a stop written right after a release is not lost.
        if (read(m_controlPipe[0], &word, 1) != 1 || word == 'x') return;
        // Later releases are ignored, so the recorded count stays that of the first one.
        if (word == 'r' && !m_released) {
            m_released = true;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_recordedBeforeRelease = m_datagrams.size();
            }
            // Held answers become due now and leave at the top of the next pass, in the order they
            // were queued. Their delayMs no longer plays a part.
            const uint64_t due = SElapser::MonotonicMilliseconds();
            for (Delayed& d : m_delayed) {
                if (d.dueMs == kHeld) d.dueMs = due;
            }
        }
    }
}

void CannedAgent::receiveAll()
{
    // Each round takes at most one datagram per socket, and rounds repeat until one finds every
    // socket empty. MSG_DONTWAIT keeps an empty socket from blocking the thread.
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < m_fds.size(); ++i) {
            uint8_t buf[4096];
            sockaddr_storage from;
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                recvfrom(m_fds[i], buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) continue;
            more = true;
            // An empty datagram keeps the rounds going but is neither counted nor recorded.
            if (n > 0) {
                ++m_requests;
                handle(i, Bytes(buf, buf + n), &from, fromLength);
            }
        }
    }
}

void CannedAgent::record(size_t socket, const Bytes& packet, const void* from)
{
    Datagram d;
    d.timeMs = SElapser::MonotonicMilliseconds();
    d.agent = m_addresses[socket];
    d.client = EndpointText(from);
    Ber::Element pdu;
    std::vector<Ber::Element> fields, binds, first;
    // A datagram that cannot be parsed, or only in part, is still recorded, with defaults in the
    // fields that were not reached.
    if (ReadPdu(packet, pdu)) {
        d.pduType = pdu.tag;
        if (Ber::Children(pdu.content, fields) && fields.size() == 4) {
            d.requestId = Ber::ToInteger(fields[0].content);
            std::vector<uint32_t> oid;
            if (Ber::Children(fields[3].content, binds) && !binds.empty() && Ber::Children(binds[0].content, first) &&
                !first.empty() && Ber::ToOid(first[0].content, oid)) {
                d.firstOid = OidText(oid);
            }
        }
    }
    // Parsing is done before the lock is taken, so callers of datagrams() wait only for the
    // append.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_datagrams.push_back(d);
}

void CannedAgent::handle(size_t socket, const Bytes& packet, const void* from, unsigned fromLength)
{
    // Recording precedes any answer, so a client that has its answer will find the request in
    // datagrams().
    record(socket, packet, from);
    size_t pos = 0;
    Ber::Element message;
    std::vector<Ber::Element> top;
    if (!Ber::Read(packet, pos, message) || message.tag != 0x30 || !Ber::Children(message.content, top) ||
        top.size() < 3 || top[0].tag != 0x02) {
        return;
    }
    const int64_t version = Ber::ToInteger(top[0].content);
    const auto* to = static_cast<const sockaddr*>(from);
    Bytes answer;
    if (version == 0 || version == 1) {
        bool perHost = false;
        if (!answerCommunity(socket, top, answer, perHost)) return;
        unsigned delay;
        bool held;
        {
            // answerCommunity() takes the same non-recursive mutex, so it must have returned
            // before this lock. Probe answers get neither delay nor hold.
            std::lock_guard<std::mutex> lock(m_mutex);
            delay = perHost ? m_behaviours[socket].delayMs : 0;
            held = perHost && m_behaviours[socket].hold && !m_released;
        }
        std::vector<int> senders = {m_fds[socket]};
        // The same bytes leave through the second socket as well, so the client sees a matching
        // answer from an address it did not ask.
        if (m_secondSource && socket == 0 && m_fds.size() > 1) senders.push_back(m_fds[1]);
        for (int fd : senders) {
            if (delay == 0 && !held) {
                sendto(fd, answer.data(), answer.size(), 0, to, fromLength);
            } else {
                const auto* bytes = static_cast<const uint8_t*>(from);
                const uint64_t due = held ? kHeld : SElapser::MonotonicMilliseconds() + delay;
                // The sender's address is copied because `from` points into receiveAll()'s stack,
                // which is gone by the time the answer leaves.
                m_delayed.push_back(Delayed{due, fd, answer, Bytes(bytes, bytes + fromLength)});
            }
        }
    } else if (version == 3) {
        if (!answerV3(top, answer)) return;
        // v3 reports leave at once; delay, hold and the second source do not apply to them.
        sendto(m_fds[socket], answer.data(), answer.size(), 0, to, fromLength);
    }
}

bool CannedAgent::answerCommunity(size_t socket, const std::vector<Ber::Element>& top, Bytes& out, bool& perHost)
{
    const int64_t version = Ber::ToInteger(top[0].content);
    const Ber::Element& pdu = top[2];
    std::vector<Ber::Element> fields, binds;
    // Only GET (0xA0) and GETNEXT (0xA1) are answered; other PDU types, such as GETBULK, get
    // silence.
    if ((pdu.tag != 0xA0 && pdu.tag != 0xA1) || !Ber::Children(pdu.content, fields) || fields.size() != 4 ||
        !Ber::Children(fields[3].content, binds)) {
        return false;
    }
    const int64_t requestId = Ber::ToInteger(fields[0].content);
    std::vector<std::vector<uint32_t>> oids;
    for (const Ber::Element& bind : binds) {
        std::vector<Ber::Element> pair;
        std::vector<uint32_t> oid;
        // One unreadable binding leaves the whole request unanswered.
        if (!Ber::Children(bind.content, pair) || pair.empty() || !Ber::ToOid(pair[0].content, oid)) return false;
        oids.push_back(oid);
    }
    // Held until the return, because `behaviour` and `values` below are references into the
    // guarded tables.
    std::lock_guard<std::mutex> lock(m_mutex);
    const Behaviour& behaviour = m_behaviours[socket];
    const auto& values = m_values[socket];
    // The first OID must equal the Printer-MIB root exactly; a GETNEXT for 1.3.6.1.2.1.43.5 counts
    // as per-host.
    const bool probe = pdu.tag == 0xA1 && !oids.empty() && oids[0] == kPrinterMib;
    perHost = !probe;
    if (perHost && behaviour.probeOnly) return false;

    int errorStatus = 0, errorIndex = 0;
    std::vector<Bytes> answers;
    if (probe && behaviour.probe == Behaviour::ProbeErrorStatus2) {
        errorStatus = 2;
        errorIndex = 1;
    }
    for (size_t i = 0; i < oids.size() && errorStatus == 0; ++i) {
        const std::vector<uint32_t>& oid = oids[i];
        // Only the first binding of a probe gets the odd answer; any further ones are looked up in
        // the table.
        if (probe && i == 0 && behaviour.probe == Behaviour::ProbeEndOfMibView) {
            answers.push_back(Binding(oid, 0x82, {}));
            continue;
        }
        if (probe && i == 0 && behaviour.probe == Behaviour::ProbeNextMib) {
            answers.push_back(Binding(kAfterPrinterMib, 0x02, {0x01}));
            continue;
        }
        // GET needs the exact key, while upper_bound gives the first key strictly greater. With
        // 1.3.6.1.2.1.1.1.0 and 1.3.6.1.2.1.1.5.0 in the table, a GETNEXT for the former returns
        // the latter.
        auto it = pdu.tag == 0xA0 ? values.find(oid) : values.upper_bound(oid);
        if (it != values.end()) {
            answers.push_back(Binding(it->first, it->second.tag, it->second.content));
        } else {
            // v1 has no exception values, so the first missing object fails the whole request and
            // ends the loop. The index counts from 1: if the second OID is missing, it is 2.
            if (version == 0) {
                errorStatus = 2; // noSuchName
                errorIndex = static_cast<int>(i + 1);
            }
            // 0x80 is noSuchObject and 0x82 endOfMibView. For v1 this binding is thrown away again
            // below.
            answers.push_back(Binding(oid, pdu.tag == 0xA0 ? 0x80 : 0x82, {}));
        }
    }
    if (errorStatus != 0) { // an error echoes the request's bindings
        answers.clear();
        for (const auto& b : binds) answers.push_back(Ber::Tlv(b.tag, b.content));
    }
    Bytes response = Ber::Sequence(
        {Ber::Integer(requestId), Ber::Integer(errorStatus), Ber::Integer(errorIndex), Ber::Sequence(answers)}, 0xA2);
    // The request's version and community are echoed, so any community string is accepted.
    out = Ber::Sequence({Ber::Integer(version), Ber::OctetString(top[1].content), response});
    return true;
}

// Picks the report by whether the request names an engine, and never decrypts or authenticates
// anything.
bool CannedAgent::answerV3(const std::vector<Ber::Element>& top, Bytes& out)
{
    // SNMPv3Message: version, msgGlobalData, msgSecurityParameters, msgData.
    if (top.size() != 4) return false;
    std::vector<Ber::Element> global, usm;
    size_t pos = 0;
    Ber::Element usmSeq;
    // msgSecurityParameters is an OCTET STRING whose content is itself a BER sequence, so it needs
    // a second Read before its six fields can be split.
    if (!Ber::Children(top[1].content, global) || global.size() != 4 || !Ber::Read(top[2].content, pos, usmSeq) ||
        !Ber::Children(usmSeq.content, usm) || usm.size() != 6) {
        return false;
    }
    const int64_t msgId = Ber::ToInteger(global[0].content);
    // A client that does not know the engine yet sends an empty authoritative engine id, the first
    // of the six fields.
    const bool probe = usm[0].content.empty();
    int64_t requestId = 0;
    if (probe) {
        // Plain scoped PDU: contextEngineID, contextName, PDU.
        std::vector<Ber::Element> scoped, fields;
        if (top[3].tag != 0x30 || !Ber::Children(top[3].content, scoped) || scoped.size() != 3 ||
            !Ber::Children(scoped[2].content, fields) || fields.empty()) {
            return false;
        }
        // Only the probe's PDU is read for its request id. Other messages may be encrypted, so
        // their report keeps 0 and the client has to match it by msgId.
        requestId = Ber::ToInteger(fields[0].content);
    }
    const std::vector<uint32_t>& reportOid = probe ? kUnknownEngineIds : kDecryptionErrors;
    // The user name is echoed except for a probe, and the authentication and privacy parameters
    // stay empty because the report is sent unsecured.
    Bytes usmParams = Ber::Sequence({Ber::OctetString(m_engineId), Ber::Integer(1), Ber::Integer(100),
                                     Ber::OctetString(probe ? Bytes() : usm[3].content), Ber::OctetString(Bytes()),
                                     Ber::OctetString(Bytes())});
    // 0x41 is Counter32 and 0xA8 the Report PDU. The counter is a constant 1, however many reports
    // have been sent.
    Bytes report = Ber::Sequence(
        {Ber::Integer(requestId), Ber::Integer(0), Ber::Integer(0), Ber::Sequence({Binding(reportOid, 0x41, {0x01})})},
        0xA8);
    Bytes scoped = Ber::Sequence({Ber::OctetString(m_engineId), Ber::OctetString(Bytes()), report});
    // The flags byte 0x00 means no authentication, no privacy and no report wanted in return;
    // security model 3 is USM.
    Bytes globalData =
        Ber::Sequence({Ber::Integer(msgId), Ber::Integer(65507), Ber::OctetString(Bytes{0x00}), Ber::Integer(3)});
    out = Ber::Sequence({Ber::Integer(3), globalData, Ber::OctetString(usmParams), scoped});
    return true;
}

} // namespace VfTestbed
