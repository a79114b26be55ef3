/*
 * Searches the network for SNMP printers in two stages. The first stage sends one question by
 * broadcast or across an address range, and DiscoveryFunctor gives each host whose answer lies in
 * the Printer MIB a session of its own. A SessionCallback then feeds that host's answers to its
 * filler and passes the finished record to the search functor. When that functor accepts a record
 * it raises a stop flag shared by the host sessions of the search, and this flag is also the
 * search's result. RunRounds drives the reactor and does all clean-up and new starts between
 * rounds. A lookup of one address skips the first stage and has the filler make the printer check
 * instead.
 */
#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"

#include <algorithm>
#include <list>
#include <new>
#include <optional>
#include <utility>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/Common/SNoncopyable.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/DiscoverySDK/SDiscoveryLog.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfoFiller.h"
#include "framework/Cmn/DiscoverySDK/SNetSearchFunctors.h"
#include "framework/Cmn/NetSDK/SNetRes.h"
#include "framework/Cmn/NetSDK/SResolver.h"
#include "framework/Cmn/SNMPSDK2/SSNMPDiscoveryByIPRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

using Common::Net::SNetDeviceInfo;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SIPAddressRange;
using NetSDK::SNet;
using SNMPSDK2::SSNMPDiscovery;
using SNMPSDK2::SSNMPDiscoveryByIPRange;
using SNMPSDK2::SSNMPHost;
using SNMPSDK2::SSNMPPDU;
using SNMPSDK2::SSNMPReactor;
using SNMPSDK2::SSNMPRes;
using SNMPSDK2::SSNMPSession;
using SNMPSDK2::SSNMPv1SessionSettings;
using SNMPSDK2::SSNMPv2cSessionSettings;
using SNMPSDK2::SSNMPv3USMCredentials;
using SNMPSDK2::SSNMPv3USMSessionSettings;
namespace SSNMPv3USM = SNMPSDK2::SSNMPv3USM;

namespace {

// The location every event of the searches names.
const char kLogLocation[] = "SNetDiscovery";
// Variadic, so that it puts the fixed location in front of the level and passes the format and its
// arguments on unchanged.
#define NET_DISCOVERY_LOG(level, ...) DISCOVERY_LOG_FROM(kLogLocation, level, __VA_ARGS__)

// A round of the search loops without a cancel callback, and with one whose interval is 0.
const unsigned kRoundMs = 250;
// Per-host sessions that run at once beyond the discovery's own.
const unsigned kMaxHostSessions = 10;
// Further tries of every request after the first.
const unsigned kRetries = 2;

// Splits a request's time budget over its three tries, the first and the kRetries that follow. A
// budget of 500 gives 166 per try, so all three together take 498. Budgets below 3 would divide
// down to 0 and are raised to 1. If kRetries changes, the divisor has to change with it.
unsigned TryTimeout(unsigned timeout)
{
    return std::max(1u, timeout / 3);
}

// The text of an address; the unspecified address gives none.
TVFString<char> AddressText(const SIPAddress& address)
{
    return address.isUnspecified() ? TVFString<char>() : address.toString(true);
}

// The first stage's question: one GETNEXT of the Printer MIB.
SSNMPPDU DiscoveryRequest()
{
    // GETNEXT returns the first object after the given OID, so the question needs no knowledge of
    // which Printer MIB objects a device has. The null value only fills the place that a request's
    // variable binding must have.
    SSNMPPDU request(SSNMPPDU::TypeGetNext);
    request.addOid(SNMPSDK2::g_printer_oid, SNMPSDK2::SSNMPValue::CreateNull());
    return request;
}

// The answer to the first stage's question comes from a device with the Printer MIB.
bool IsPrinterAnswer(const SSNMPPDU& response)
{
    // The empty list has to be ruled out before begin() is dereferenced below.
    if (response.getErrorStatus() != SSNMPPDU::noError || response.getVarBindList().empty()) {
        return false;
    }
    const SNMPSDK2::SSNMPVarBindList::const_iterator first = response.begin();
    // A device without the Printer MIB answers GETNEXT with the next object it does have, so the
    // returned name must still lie under the Printer MIB. The name alone is not enough: past the
    // last object an SNMPv2c or v3 agent returns the requested name with an endOfMibView exception
    // as its value.
    return first->first.startsWith(SNMPSDK2::g_printer_oid) && !first->second.isException();
}

// Receives the answers of one host's session: feeds them to the host's filler, sends what it
// asks next, and when the filler is done hands the record to the search functor. Once the
// search has stopped, every call only marks the host done.
class SessionCallback : public SNMPSDK2::SSNMPCallback, private SNoncopyable {
public:
    // The search functor and the stop flag are borrowed and must outlive the callback. The flag is
    // a pointer because the callbacks of one search share it: a record accepted for one host
    // silences the others.
    SessionCallback(ISNetSearchFunctor* searchFunctor, bool* stopped, const SWhatDiscover& what, unsigned infoMask,
                    const SNetDeviceInfo& info, bool checkPrinter)
        : m_searchFunctor(searchFunctor), m_stopped(stopped), m_filler(what, infoMask, info, checkPrinter),
          m_done(false)
    {}

    bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned requestId, const SSNMPPDU& response) override
    {
        // Checked before the result, so late answers after a stop neither reach the search functor
        // nor cause new requests. The host still becomes done, which lets the clean-up between
        // rounds remove its session.
        if (*m_stopped) {
            m_done = true;
            return true;
        }
        if (result == SSNMPRes::SUCCESS) {
            std::vector<SSNMPPDU> pdus;
            m_filler.processResponse(response, pdus);
            for (const SSNMPPDU& pdu : pdus) {
                const SSNMPRes::E sent = session.sendAsync(pdu, *this);
                if (sent != SSNMPRes::SUCCESS) {
                    NET_DISCOVERY_LOG(Logger::LL_TRACE, "DiscoverySDK SessionCallback: unable to send PDU to %ts: %ts",
                                      session.getRemoteEndpoint().toString().c_str(), SSNMPRes::ToString(sent));
                    // Without this the filler would go on waiting for an answer to a request that
                    // never left, and the host would never be done.
                    m_filler.cancelRequest(pdu.getRequestId());
                }
            }
        } else {
            // A failed request does not end the host at once. Its other requests run out first,
            // and the record is then withheld by getDeviceInfo.
            m_filler.cancelRequest(requestId);
        }
        // Tested after the follow-up requests are sent, because a successful answer may have added
        // new ones and a failed send may have removed the last one outstanding.
        if (m_filler.isFinished()) {
            SNetDeviceInfo info;
            // The order matters: the search functor sees a record only if the filler vouches for
            // it. A record that is incomplete or does not conform ends this host but leaves the
            // search running.
            if (m_filler.getDeviceInfo(info) && m_searchFunctor->execute(info)) {
                *m_stopped = true;
            }
            // Only a mark. The session is in the middle of calling this object, so neither can be
            // destroyed here; removeFinishedSessions does that between rounds.
            m_done = true;
        }
        return true;
    }

    Inner::SNetDeviceInfoFiller& filler() { return m_filler; }
    bool isDone() const { return m_done; }

private:
    ISNetSearchFunctor* m_searchFunctor;
    bool* m_stopped;
    Inner::SNetDeviceInfoFiller m_filler;
    bool m_done;
};

// Takes the hosts that the first stage (broadcast or address range) finds: a host whose
// answer shows the Printer MIB gets a session of its own, whose requests a filler generates,
// at most ten at a time; further printers wait in line with a copy of their answer.
template <class Discovery, class Settings>
class DiscoveryFunctor : public Discovery::SFunctor, private SNoncopyable {
public:
    DiscoveryFunctor(const SWhatDiscover& what, unsigned infoMask, const Settings& settings, SSNMPReactor& reactor,
                     ISNetSearchFunctor& searchFunctor)
        : m_baseSessionCount(0), m_what(what), m_infoMask(infoMask), m_settings(settings), m_reactor(&reactor),
          m_searchFunctor(&searchFunctor), m_stopped(false)
    {}

    ~DiscoveryFunctor() override
    {
        // Each release takes its session out of the reactor, so the reactor must still exist here.
        // Both engines declare it before this functor and thereby destroy it after.
        while (!m_hostSessions.empty()) {
            release(m_hostSessions.begin());
        }
        m_pendingHosts.clear();
    }

    bool operator()(const SSNMPHost& host, const SSNMPPDU& response) override
    {
        // True tells the first stage to stop. If its own sessions already fill the reactor, no
        // host session could be added and further answers would be of no use.
        if (SSNMPReactor::GetMaxNumSessions() <= m_baseSessionCount) {
            NET_DISCOVERY_LOG(Logger::LL_WARNING,
                              "DiscoverySDK DiscoveryFunctor: Too many sessions on the reactor !!!");
            return true;
        }
        if (m_stopped) {
            return true;
        }
        // False lets the first stage go on, so a device that is not a printer costs nothing but
        // its answer.
        if (!IsPrinterAnswer(response)) {
            NET_DISCOVERY_LOG(Logger::LL_WARNING, "DiscoverySDK DiscoveryFunctor: not a printer");
            return false;
        }
        // With a base count of 2 and 11 sessions on the reactor, nine are counted as host sessions
        // and this host starts at once. With 12 it would be the eleventh, so it waits for
        // startPendingHosts.
        if (hostSessionCount() < kMaxHostSessions) {
            return processHost(host, response);
        }
        m_pendingHosts.push_back(std::make_pair(host, response));
        return false;
    }

    // Starts the host's session. True only when the search had stopped already: a stop that
    // this host's record causes reaches the first stage with its next host.
    bool processHost(const SSNMPHost& host, const SSNMPPDU&)
    {
        if (m_stopped) {
            return true;
        }
        // The addresses come from the first stage and not from the device's later answers, so they
        // are set here and handed to the filler as the record it starts from.
        SNetDeviceInfo info;
        info.address = AddressText(host.remote.address());
        info.linkLocalAddress = AddressText(host.linkLocal.address());
        info.localAddress = AddressText(host.local);

        SSharedPtr<SSNMPSession> session(new (std::nothrow) SSNMPSession);
        // The printer check is switched off, because only hosts whose first answer passed
        // IsPrinterAnswer get here. Both allocations return null on failure and are tested
        // together below.
        SSharedPtr<SessionCallback> callback(
            new (std::nothrow) SessionCallback(m_searchFunctor, &m_stopped, m_what, m_infoMask, info, false));
        // A device that answered from its link-local address is asked there, on its link.
        const SEndpoint& target = host.linkLocal.address().isUnspecified() ? host.remote : host.linkLocal;
        if (!session || !callback) {
            NET_DISCOVERY_LOG(Logger::LL_TRACE, "DiscoverySDK DiscoveryFunctor: unable to open session to %ts: %ts",
                              target.toString().c_str(), SSNMPRes::ToString(SSNMPRes::UNKNOWN));
            return false;
        }
        // Entered before opening, so that every later way out can use release. The iterator stays
        // valid while other hosts come and go, because erasing from a list leaves iterators to its
        // other elements alone.
        m_hostSessions.push_back(HostSession(session, callback));
        const typename HostSessions::iterator entry = std::prev(m_hostSessions.end());

        const SSNMPRes::E opened = session->open(m_settings, target, SIPAddress(SNet::IPv4), false);
        if (opened != SSNMPRes::SUCCESS) {
            NET_DISCOVERY_LOG(Logger::LL_TRACE, "DiscoverySDK DiscoveryFunctor: unable to open session to %ts: %ts",
                              target.toString().c_str(), SSNMPRes::ToString(opened));
            // The session is not in the reactor yet, so removeSession must cope with one that was
            // never added. The same holds for the release after sending.
            release(entry);
            return false;
        }
        std::vector<SSNMPPDU> pdus;
        callback->filler().startRequests(pdus);
        bool sendFailed = false;
        for (const SSNMPPDU& pdu : pdus) {
            const SSNMPRes::E sent = session->sendAsync(pdu, *callback);
            if (sent != SSNMPRes::SUCCESS) {
                NET_DISCOVERY_LOG(Logger::LL_TRACE, "DiscoverySDK DiscoveryFunctor: unable to send PDU to %ts: %ts",
                                  target.toString().c_str(), SSNMPRes::ToString(sent));
                // One lost request is enough to withhold the record, even when the others are
                // answered. If some requests did go out, the session still joins the reactor until
                // they have ended.
                callback->filler().cancelRequest(pdu.getRequestId());
                sendFailed = true;
            }
        }
        // With an info mask that asks for nothing there are no PDUs, and the record holds only the
        // addresses and goes straight to the search functor. If requests existed but none could be
        // sent, sendFailed keeps that bare record from being reported.
        if (callback->filler().isFinished()) {
            // Nothing to ask, or nothing went out: the session never reaches the reactor.
            release(entry);
            if (!sendFailed && m_searchFunctor->execute(info)) {
                m_stopped = true;
            }
        } else {
            // Added only after the requests are out and some are still outstanding, so a session
            // in the reactor has something to wait for.
            m_reactor->addSession(*session);
        }
        return false;
    }

    void setBaseSessionCount(unsigned count) { m_baseSessionCount = count; }
    bool isStopped() const { return m_stopped; }
    bool hasPendingHosts() const { return !m_pendingHosts.empty(); }

    // Between rounds: the sessions of the hosts that are done leave the reactor and go.
    void removeFinishedSessions()
    {
        for (typename HostSessions::iterator it = m_hostSessions.begin(); it != m_hostSessions.end();) {
            // Taken before release, which erases the element and would leave the iterator with no
            // way forward.
            const typename HostSessions::iterator next = std::next(it);
            if (it->second->isDone()) {
                release(it);
            }
            it = next;
        }
    }

    // Between rounds: waiting hosts start while fewer than ten host sessions run. Each leaves
    // the line once started, whether its session opened or not.
    void startPendingHosts()
    {
        // A host that fails to open or has nothing to ask adds no session, so the loop goes
        // straight on to the next one. After a stop processHost returns at once, and the line
        // empties without new requests.
        while (!m_pendingHosts.empty() && hostSessionCount() < kMaxHostSessions) {
            // A copy and not a reference, since pop_front destroys the element before processHost
            // uses it.
            const PendingHost pending = m_pendingHosts.front();
            m_pendingHosts.pop_front();
            processHost(pending.first, pending.second);
        }
    }

private:
    typedef std::pair<SSNMPHost, SSNMPPDU> PendingHost;
    typedef std::pair<SSharedPtr<SSNMPSession>, SSharedPtr<SessionCallback>> HostSession;
    typedef std::list<HostSession> HostSessions;

    unsigned hostSessionCount() const
    {
        const unsigned sessions = m_reactor->getNumSessions();
        // The counts are unsigned, so a plain subtraction would wrap when the first stage's
        // sessions have left the reactor. A base of 3 with 2 sessions left gives 0 here and not a
        // huge number that would block every waiting host.
        return sessions > m_baseSessionCount ? sessions - m_baseSessionCount : 0;
    }

    // Out of the reactor first, then the session (closing it drops its outstanding requests
    // without calling back), then the callback they pointed at.
    void release(typename HostSessions::iterator entry)
    {
        // The order keeps pointers valid: the reactor must let go of the session before it is
        // destroyed, and the session may hold requests that point at the callback until it closes.
        m_reactor->removeSession(*entry->first);
        entry->first.reset();
        entry->second.reset();
        m_hostSessions.erase(entry);
    }

    unsigned m_baseSessionCount;
    SWhatDiscover m_what;
    unsigned m_infoMask;
    // Kept as a copy, because host sessions are opened with the same settings long after the first
    // stage has started.
    Settings m_settings;
    SSNMPReactor* m_reactor;
    ISNetSearchFunctor* m_searchFunctor;
    // The host callbacks hold its address, so this object must stay where it is, and it cannot be
    // copied.
    bool m_stopped;
    std::list<PendingHost> m_pendingHosts;
    HostSessions m_hostSessions;
};

// Runs the reactor in rounds until the search is over: idle, stopped by the search functor
// (once what is in flight has ended), cancelled, or (range) the probing failed. Between
// rounds finished host sessions go, waiting hosts start, and a range probes further
// addresses until the search has stopped. The functor's stopped flag is the result.
template <class Functor>
bool RunRounds(SSNMPReactor& reactor, Functor& functor, Common::ISCallback* cancel, unsigned interval,
               SSNMPDiscoveryByIPRange* range)
{
    // The interval also sets how quickly finished sessions make room and waiting hosts start,
    // since that happens only between rounds.
    const unsigned roundMs = cancel != nullptr && interval != 0 ? interval : kRoundMs;
    const SElapser stopwatch;
    for (;;) {
        const bool busy = reactor.run(roundMs);
        const bool moreAddresses = range != nullptr && !functor.isStopped() && range->hasUnprocessedHosts();
        // An idle reactor alone does not end the search. Waiting hosts or unprobed addresses keep
        // it going until the steps below put them to work. After a stop neither counts any more,
        // and only the sessions still running are waited for.
        if (!busy && (functor.isStopped() || (!functor.hasPendingHosts() && !moreAddresses))) {
            return functor.isStopped();
        }
        if (cancel != nullptr) {
            Common::SCallbackProgress progress = {0, stopwatch.elapsed(), 0};
            // Asked once per round and only after the end test, so a search that ends in its first
            // round never asks. Cancelling gives up what is in flight, but a record accepted
            // earlier still makes the result true.
            if (!cancel->proceed(progress)) {
                return functor.isStopped();
            }
        }
        // Removal comes first because it makes the room that startPendingHosts fills. If twelve
        // printers answer a broadcast, ten run and two wait; once three are done, seven remain and
        // both waiting hosts start, which makes nine.
        functor.removeFinishedSessions();
        functor.startPendingHosts();
        if (range != nullptr && !functor.isStopped()) {
            // Comes after the waiting hosts because probe sessions count against the same limit in
            // a range search. Probing first could take the places that printers already found are
            // waiting for.
            const SSNMPRes::E polled = range->pollNextIPAddresses(reactor, cancel);
            if (polled != SSNMPRes::SUCCESS) {
                return functor.isStopped();
            }
        }
    }
}

} // namespace

// --- settings ---

SNetDiscovery::SNetDiscovery()
{
    init(WhatAll, SNMPSDK2::g_default_community, ProtocolAll);
}

SNetDiscovery::SNetDiscovery(const SWhatDiscover& what)
{
    init(what, SNMPSDK2::g_default_community, ProtocolAll);
}

SNetDiscovery::SNetDiscovery(unsigned what, Protocol protocol)
{
    init(what, SNMPSDK2::g_default_community, protocol);
}

SNetDiscovery::SNetDiscovery(const SWhatDiscover& what, Protocol protocol)
{
    init(what, SNMPSDK2::g_default_community, protocol);
}

SNetDiscovery::SNetDiscovery(const char* community)
{
    init(WhatAll, community, ProtocolAll);
}

SNetDiscovery::SNetDiscovery(const char* community, Protocol protocol)
{
    init(WhatAll, community, protocol);
}

SNetDiscovery::SNetDiscovery(unsigned what, const char* community)
{
    init(what, community, ProtocolAll);
}

SNetDiscovery::SNetDiscovery(const SWhatDiscover& what, const char* community)
{
    init(what, community, ProtocolAll);
}

SNetDiscovery::SNetDiscovery(unsigned what, const char* community, Protocol protocol)
{
    init(what, community, protocol);
}

SNetDiscovery::SNetDiscovery(const SWhatDiscover& what, const char* community, Protocol protocol)
{
    init(what, community, protocol);
}

SNetDiscovery::SNetDiscovery(const SSNMPv3Credentials& credentials)
{
    // init selects SNMPv1, so the version has to be set after it. The community it stores plays no
    // part in the SNMPv3 settings.
    init(WhatAll, SNMPSDK2::g_default_community, ProtocolAll);
    m_snmpVersion = SNMPv3;
    m_v3Credentials = credentials;
}

SNetDiscovery::SNetDiscovery(unsigned what, const SSNMPv3Credentials& credentials)
{
    init(what, SNMPSDK2::g_default_community, ProtocolAll);
    m_snmpVersion = SNMPv3;
    m_v3Credentials = credentials;
}

SNetDiscovery::~SNetDiscovery() {}

// The constructors come through here, so a default set here holds for each of them. It overwrites
// the version and the cancel callback too, and a constructor that wants another value must assign
// it afterwards.
void SNetDiscovery::init(uint32_t what, const char* community, Protocol protocol)
{
    m_what = SWhatDiscover(what);
    setCommunity(community);
    m_protocol = protocol;
    m_localPort = 0;
    m_syncRequestTimeout = 3000;
    m_asyncRequestTimeout = 500;
    m_snmpVersion = SNMPv1;
    m_cancelCallback = nullptr;
    m_cancelInterval = 0;
}

void SNetDiscovery::setCommunity(const char* community)
{
    // Null and empty text both mean an empty community. The null test must come first, since the
    // next one reads the first character.
    if (community == nullptr || community[0] == '\0') {
        m_community.clear();
    } else {
        m_community = community;
    }
}

void SNetDiscovery::setCommunity(const TVFString<char>& community)
{
    // Goes through the C string, so both overloads treat empty text alike and anything after an
    // embedded zero character is dropped.
    setCommunity(community.c_str());
}

Common::ISCallback* SNetDiscovery::setCancelCallback(Common::ISCallback* callback, unsigned interval)
{
    // The earlier callback is returned so that a caller can put it back, but its interval is not
    // and has to be remembered separately. The callback is not owned and must stay alive while a
    // search runs.
    Common::ISCallback* previous = m_cancelCallback;
    m_cancelCallback = callback;
    m_cancelInterval = interval;
    return previous;
}

SSNMPDiscovery::Protocol SNetDiscovery::TranslateProtocol(Protocol protocol)
{
    switch (protocol) {
    case ProtocolIPv4: return SSNMPDiscovery::ProtocolIPv4;
    case ProtocolIPv6: return SSNMPDiscovery::ProtocolIPv6;
    default: return SSNMPDiscovery::ProtocolAll;
    }
}

// One specialisation per settings type lets the engines be written once as templates. This one
// cannot fail; the result is there for the SNMPv3 form, which can.
template <>
bool SNetDiscovery::fillSettings<SSNMPv1SessionSettings>(SSNMPv1SessionSettings& settings, unsigned timeout) const
{
    settings.timeout = TryTimeout(timeout);
    settings.retries = kRetries;
    settings.community = m_community;
    return true;
}

template <>
bool SNetDiscovery::fillSettings<SSNMPv2cSessionSettings>(SSNMPv2cSessionSettings& settings, unsigned timeout) const
{
    settings.timeout = TryTimeout(timeout);
    settings.retries = kRetries;
    settings.community = m_community;
    return true;
}

template <>
bool SNetDiscovery::fillSettings<SSNMPv3USMSessionSettings>(SSNMPv3USMSessionSettings& settings, unsigned timeout) const
{
    const SSNMPv3Credentials& given = m_v3Credentials;
    // Protocols outside the known ones go on as they are: opening a session refuses them.
    if (given.authProtocol > 1) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "[ERROR] SNetDiscovery::fillSettings: Wrong Authentication protocol");
    }
    if (given.privProtocol > 1) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "[ERROR] SNetDiscovery::fillSettings: Wrong Private protocol");
    }
    // The casts keep the caller's number, so the values of SecurityAuthProtocol and
    // SecurityPrivProtocol must stay in step with those used in SSNMPv3Credentials.
    const SSNMPv3USM::SecurityAuthProtocol auth = static_cast<SSNMPv3USM::SecurityAuthProtocol>(given.authProtocol);
    const SSNMPv3USM::SecurityPrivProtocol priv = static_cast<SSNMPv3USM::SecurityPrivProtocol>(given.privProtocol);
    SSNMPv3USMCredentials credentials;
    credentials.userName = given.userName;
    // The keys are given as passphrases, so the same credentials can serve many devices: USM
    // derives a separate key from the passphrase for each engine.
    credentials.authKeyForm = SSNMPv3USM::KeyFormPassphrase;
    credentials.privKeyForm = SSNMPv3USM::KeyFormPassphrase;
    switch (given.state) {
    // The security level decides which credentials are used. Here both protocols get fixed values
    // and no passphrase is passed on, even if the caller supplied them.
    case SSNMPv3Credentials::NoAuthNoPriv:
        credentials.securityLevel = SSNMPv3USM::NoAuthNoPriv;
        credentials.authProtocol = SSNMPv3USM::AuthMD5;
        credentials.privProtocol = SSNMPv3USM::PrivDES;
        break;
    case SSNMPv3Credentials::AuthNoPriv:
        credentials.securityLevel = SSNMPv3USM::AuthNoPriv;
        credentials.authProtocol = auth;
        // Without privacy the given protocol is ignored and a fixed one fills the field. The
        // privacy passphrase is not copied either.
        credentials.privProtocol = SSNMPv3USM::PrivDES;
        credentials.authPassphrase = given.authPassphrase;
        break;
    case SSNMPv3Credentials::AuthPriv:
        credentials.securityLevel = SSNMPv3USM::AuthPriv;
        credentials.authProtocol = auth;
        credentials.privProtocol = priv;
        credentials.authPassphrase = given.authPassphrase;
        credentials.privPassphrase = given.privPassphrase;
        break;
    default:
        NET_DISCOVERY_LOG(
            Logger::LL_TRACE,
            "[ERROR] SNetDiscovery::fillSettings: Wrong state of DiscoverySDK::SSNMPv3Credentials object");
        // Returns before anything in settings has been written, and the engines give up the search
        // on false.
        return false;
    }
    settings.timeout = TryTimeout(timeout);
    settings.retries = kRetries;
    // No engine is known before a device is contacted. In USM the engine id, boots and time belong
    // to the agent and are learned from it.
    settings.engineBoots = 0;
    settings.engineTime = 0;
    settings.securityEngineId.clear();
    settings.contextEngineId.clear();
    settings.contextName.clear();
    settings.credentials = credentials;
    return true;
}

// --- searches ---

void SNetDiscovery::forEachDevice(ISNetForEachFunctor& functor, bool, unsigned infoMask)
{
    // The adapter can live on the stack because the search runs to its end inside the next call.
    // Whether the search was stopped is not reported to the caller.
    Inner::DelegatingNetSearchFunctor delegating(functor);
    searchBroadcast("forEachDevice", delegating, infoMask);
}

bool SNetDiscovery::findDevice(ISNetSearchFunctor& functor, unsigned infoMask)
{
    return searchBroadcast("findDevice", functor, infoMask);
}

bool SNetDiscovery::findDevice(SNetDeviceInfo& example, unsigned infoMask)
{
    Inner::MatchingNetSearchFunctor matching(example);
    return searchBroadcast("findDevice", matching, infoMask);
}

bool SNetDiscovery::getDevices(std::vector<SNetDeviceInfo>& devices, bool, unsigned infoMask)
{
    // The result is the search's stop flag and says nothing about how many devices were collected.
    Inner::CollectingNetSearchFunctor collecting(devices);
    return searchBroadcast("getDevices", collecting, infoMask);
}

bool SNetDiscovery::forEachDeviceByIPRange(ISNetForEachFunctor& functor, const SIPAddressRange& range, bool,
                                           unsigned infoMask)
{
    Inner::DelegatingNetSearchFunctor delegating(functor);
    return searchRange(range, delegating, infoMask);
}

bool SNetDiscovery::findDeviceByIPRange(ISNetSearchFunctor& functor, const SIPAddressRange& range, unsigned infoMask)
{
    return searchRange(range, functor, infoMask);
}

bool SNetDiscovery::findDeviceByIPRange(SNetDeviceInfo& example, const SIPAddressRange& range, unsigned infoMask)
{
    Inner::MatchingNetSearchFunctor matching(example);
    return searchRange(range, matching, infoMask);
}

bool SNetDiscovery::getDevicesByIPRange(std::vector<SNetDeviceInfo>& devices, const SIPAddressRange& range, bool,
                                        unsigned infoMask)
{
    Inner::CollectingNetSearchFunctor collecting(devices);
    return searchRange(range, collecting, infoMask);
}

bool SNetDiscovery::findDeviceByIP(const char* host, SNetDeviceInfo& info, unsigned infoMask)
{
    // Turns the version chosen at run time into the settings type that the engine is compiled for.
    // A new version needs a case here and in both search functions below, as well as its own
    // fillSettings.
    switch (m_snmpVersion) {
    case SNMPv1: return findDeviceByIPInternal<SSNMPv1SessionSettings>(host, info, infoMask);
    case SNMPv2c: return findDeviceByIPInternal<SSNMPv2cSessionSettings>(host, info, infoMask);
    case SNMPv3: return findDeviceByIPInternal<SSNMPv3USMSessionSettings>(host, info, infoMask);
    default: return false;
    }
}

bool SNetDiscovery::searchBroadcast(const char* operation, ISNetSearchFunctor& functor, unsigned infoMask)
{
    switch (m_snmpVersion) {
    case SNMPv1: return findDevicesInternal<SSNMPv1SessionSettings>(functor, infoMask, m_asyncRequestTimeout);
    case SNMPv2c: return findDevicesInternal<SSNMPv2cSessionSettings>(functor, infoMask, m_asyncRequestTimeout);
    case SNMPv3:
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "[ERROR] SNetDiscovery::%ts: SNMPv3 does not support broadcast discovery",
                          operation);
        // SNMPv3 takes the same path after the message, so the result comes from the engine's own
        // open and send.
        return findDevicesInternal<SSNMPv3USMSessionSettings>(functor, infoMask, m_asyncRequestTimeout);
    default: return false;
    }
}

bool SNetDiscovery::searchRange(const SIPAddressRange& range, ISNetSearchFunctor& functor, unsigned infoMask)
{
    switch (m_snmpVersion) {
    case SNMPv1:
        return findDevicesByRangeInternal<SSNMPv1SessionSettings>(range, functor, infoMask, m_asyncRequestTimeout);
    case SNMPv2c:
        return findDevicesByRangeInternal<SSNMPv2cSessionSettings>(range, functor, infoMask, m_asyncRequestTimeout);
    case SNMPv3:
        return findDevicesByRangeInternal<SSNMPv3USMSessionSettings>(range, functor, infoMask, m_asyncRequestTimeout);
    default: return false;
    }
}

// --- engines ---

template <class Settings>
bool SNetDiscovery::findDevicesInternal(ISNetSearchFunctor& searchFunctor, unsigned infoMask, unsigned timeout)
{
    // Declaration order is also lifetime: discovery goes first, then the functor it reports to,
    // which still needs the reactor to take out its host sessions.
    SSNMPReactor reactor;
    Settings settings;
    if (!fillSettings(settings, timeout)) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDevicesInternal: cannot fill settings");
        return false;
    }
    DiscoveryFunctor<SSNMPDiscovery, Settings> functor(m_what, infoMask, settings, reactor, searchFunctor);
    SSNMPDiscovery discovery;
    SSNMPRes::E result = discovery.setProtocol(TranslateProtocol(m_protocol));
    if (result == SSNMPRes::SUCCESS) {
        // The port is tried only once the protocol is accepted. Both failures share one message,
        // and the result text tells which of the two calls gave it.
        const SSNMPRes::E port = discovery.setLocalPort(m_localPort);
        if (port != SSNMPRes::SUCCESS) {
            result = port;
        }
    }
    if (result != SSNMPRes::SUCCESS) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE,
                          "SNetDiscovery::findDevicesInternal: cannot set discovery protocol: %ts; or port : %d",
                          SSNMPRes::ToString(result), static_cast<int>(m_localPort));
        return false;
    }
    result = discovery.open(settings, SSNMPDiscovery::FromAllInterfaces);
    if (result != SSNMPRes::SUCCESS) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDevicesInternal: cannot start discovery: %ts",
                          SSNMPRes::ToString(result));
        return false;
    }
    const SSNMPPDU request = DiscoveryRequest();
    result = discovery.sendAsync(request, functor);
    if (result != SSNMPRes::SUCCESS) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDevicesInternal: cannot send PDU: %ts",
                          SSNMPRes::ToString(result));
        return false;
    }
    discovery.addToReactor(reactor);
    // Must come after the discovery's sessions are added and before the first round. Counted
    // later, it would include host sessions and let more than ten run; left at 0, the discovery's
    // own sessions would use up places meant for hosts.
    functor.setBaseSessionCount(reactor.getNumSessions());
    return RunRounds(reactor, functor, m_cancelCallback, m_cancelInterval, nullptr);
}

template <class Settings>
bool SNetDiscovery::findDevicesByRangeInternal(const SIPAddressRange& range, ISNetSearchFunctor& searchFunctor,
                                               unsigned infoMask, unsigned timeout)
{
    SSNMPReactor reactor;
    Settings settings;
    if (!fillSettings(settings, timeout)) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDevicesInternal: cannot fill settings");
        return false;
    }
    // The base count stays 0: the range's probe sessions count against the host limit.
    DiscoveryFunctor<SSNMPDiscoveryByIPRange, Settings> functor(m_what, infoMask, settings, reactor, searchFunctor);
    SSNMPDiscoveryByIPRange discovery;
    const SSNMPPDU request = DiscoveryRequest();
    // The range search keeps the request and the functor for addresses it probes later, so both
    // are declared where they last until RunRounds returns.
    const SSNMPRes::E result = discovery.open(settings, range, request, functor);
    if (result != SSNMPRes::SUCCESS) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDevicesInternal: cannot start discovery: %ts",
                          SSNMPRes::ToString(result));
        return false;
    }
    // Passing the discovery is what makes RunRounds probe further addresses and not finish while
    // some remain.
    return RunRounds(reactor, functor, m_cancelCallback, m_cancelInterval, &discovery);
}

template <class Settings>
bool SNetDiscovery::findDeviceByIPInternal(const char* host, SNetDeviceInfo& info, unsigned infoMask)
{
    NetSDK::SResolver resolver(SNet::AnyProtocol);
    NetSDK::SHostEntry entry;
    // The null test comes first so that no string is built from a null pointer.
    if (host == nullptr || resolver.resolveHostSingle(TVFString<char>(host), entry) != NetSDK::SNetRes::SUCCESS) {
        VF_LOG_FROM("VF_SNMP_SDK", Logger::LL_TRACE, kLogLocation,
                    "SNetDiscovery::findDeviceByIP: can't convert '%ts' to IP address", host);
        return false;
    }
    const SIPAddress address = entry.endpoint.address();
    const TVFString<char> addressText = address.toString(true);
    Settings settings;
    if (!fillSettings(settings, m_asyncRequestTimeout)) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDevicesInternal: cannot fill settings");
        return false;
    }
    // Declared before the session, so the session closes (dropping what is outstanding)
    // before the callback goes.
    bool found = false;
    // Optional, because two needs conflict: these objects must be destroyed after the session, yet
    // they can only be built once the address has been written into the record.
    std::optional<Inner::AssigningNetSearchFunctor> assigning;
    std::optional<SessionCallback> callback;
    SSNMPSession session;
    SSNMPReactor reactor;
    const SSNMPRes::E opened = session.open(settings, SEndpoint(address, 0), SIPAddress(SNet::IPv4), false);
    if (opened != SSNMPRes::SUCCESS) {
        NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDeviceByIP: cannot open session to %ts: %ts",
                          addressText.c_str(), SSNMPRes::ToString(opened));
        return false;
    }
    // Written only after the session has opened, so earlier failures leave the caller's record
    // untouched. Later failures leave the address in it.
    info.address = addressText;
    if (address.family() == SNet::IPv6 && address.isLinkLocal()) {
        info.linkLocalAddress = addressText;
    }
    assigning.emplace(info);
    // No first stage has checked this device, so the filler makes the printer check itself. The
    // stop flag is the local found, which becomes true only when a complete record is accepted.
    callback.emplace(&*assigning, &found, m_what, infoMask, info, true);

    std::vector<SSNMPPDU> pdus;
    callback->filler().startRequests(pdus);
    for (const SSNMPPDU& pdu : pdus) {
        const SSNMPRes::E sent = session.sendAsync(pdu, *callback);
        if (sent != SSNMPRes::SUCCESS) {
            NET_DISCOVERY_LOG(Logger::LL_TRACE, "SNetDiscovery::findDeviceByIP: cannot send PDU to %ts: %ts",
                              addressText.c_str(), SSNMPRes::ToString(sent));
            // Unlike in a search over many hosts, one failed send ends the whole lookup. A record
            // with a failed request would be withheld anyway, so waiting for the other answers
            // would gain nothing.
            return false;
        }
    }
    if (callback->filler().isFinished()) {
        return false;
    }
    reactor.addSession(session);
    if (m_cancelCallback == nullptr) {
        // Without a callback the turn length only sets how often the loop comes round. It is kept
        // at 1 or more, so a timeout of 0 does not make the loop spin.
        const unsigned turn = std::max(1u, m_asyncRequestTimeout);
        while (reactor.run(turn)) {
        }
    } else {
        const unsigned turn = m_cancelInterval != 0 ? m_cancelInterval : kRoundMs;
        const SElapser stopwatch;
        while (reactor.run(turn)) {
            Common::SCallbackProgress progress = {0, stopwatch.elapsed(), 0};
            // Asked only after a round that leaves work outstanding. Stopping here leaves found as
            // it is, so the lookup fails unless a record was accepted before.
            if (!m_cancelCallback->proceed(progress)) {
                break;
            }
        }
    }
    // After a cancel requests may still be outstanding. Leaving the reactor and then closing drops
    // them while the callback and found still exist.
    reactor.removeSession(session);
    session.close();
    return found;
}

} // namespace DiscoverySDK
} // namespace VelmoraFramework
