/*
 * Walks a range of IP addresses and sends the same request to each one over a session of its own,
 * a few at a time. Opening only stores the settings, request, functor and range; sessions are
 * created by polling, which first retires finished hosts and then starts new ones. The caller
 * alternates polling with running the reactor, whose deliveries mark hosts as done, for as long as
 * unprocessed hosts remain. Each session is kept together with its callback in one host entry, so
 * both live until that entry is removed.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPDiscoveryByIPRange.h"

#include <new>

#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/NetSDK/SNetRes.h"
#include "framework/Cmn/SNMPSDK2/SSNMPDiscovery.h"
#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;
using NetSDK::SNetInterface;

namespace {

// More hosts than this in flight, and a poll starts none.
const unsigned kMaxHostsInFlight = 4;

} // namespace

// Opens a session to one target from the IPv4 wildcard address, without the broadcast flag. The
// caller's pointer is replaced in either case: on failure it comes back null, so a session that
// did not open can't be used by mistake.
template <class Settings>
SSNMPRes::E ImplT<Settings>::getSession(const SEndpoint& target, SSharedPtr<SSNMPSession>& session)
{
    session = SSharedPtr<SSNMPSession>(new (std::nothrow) SSNMPSession);
    SSNMPRes::E result = SSNMPRes::UNKNOWN;
    if (session) {
        result = session->open(m_settings, target, SIPAddress(SNet::IPv4), false);
    }
    if (result != SSNMPRes::SUCCESS) {
        session = SSharedPtr<SSNMPSession>();
        SNMP2_ERROR("[ERROR] SSNMPDiscoveryByIPRange::addSessions error: can't open session to %ts: %ts",
                    target.address().toString().c_str(), SSNMPRes::ToString(result));
    }
    return result;
}

// The member is defined in this source file, so other translation units can link only against the
// settings types instantiated here, the same three that open() accepts.
template class ImplT<SSNMPv1SessionSettings>;
template class ImplT<SSNMPv2cSessionSettings>;
template class ImplT<SSNMPv3USMSessionSettings>;

bool SSNMPDiscoveryByIPRange::SDiscoveryCallback::operator()(SSNMPRes::E result, SSNMPSession& session, unsigned,
                                                             const SSNMPPDU& response)
{
    if (m_done) {
        return true;
    }
    // Set before the result is looked at, so a timeout, an error or an unreadable source finishes
    // the host just as an answer does. Otherwise its place among the hosts in flight would never
    // be given back. Further calls return at once, so the functor sees a host's session at most
    // once.
    m_done = true;
    if (result == SSNMPRes::TIMEOUT) {
        return false;
    }
    SEndpoint source;
    if (!response.getRemoteEndpoint(source)) {
        SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback can't get pdu remote endpoint");
        if (result != SSNMPRes::SUCCESS) {
            SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback operation result: %ts",
                      SSNMPRes::ToString(result));
        }
        return false;
    }
    SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback pdu from %ts to %ts", source.toString().c_str(),
              session.getLocalEndpoint().toString().c_str());
    if (result != SSNMPRes::SUCCESS) {
        SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback operation result: %ts", SSNMPRes::ToString(result));
        return false;
    }
    const SSNMPHost host = Inner::MakeDiscoveredHost(source, *m_interfaces, session);
    const bool stop = (*m_functor)(host, response);
    if (stop) {
        SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback: stop discovery");
    }
    // The stop is passed on only as the return value. The cursor and the other hosts are
    // untouched, so ending the walk is up to whoever polls.
    return stop;
}

SSNMPDiscoveryByIPRange::SSNMPDiscoveryByIPRange() : m_functor(nullptr), m_opened(false) {}

SSNMPDiscoveryByIPRange::~SSNMPDiscoveryByIPRange()
{
    close();
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSNMPv1SessionSettings& settings, const NetSDK::SIPAddressRange& range,
                                          const SSNMPPDU& pdu, SFunctor& functor)
{
    return openInternal(settings, range, pdu, functor);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSNMPv2cSessionSettings& settings, const NetSDK::SIPAddressRange& range,
                                          const SSNMPPDU& pdu, SFunctor& functor)
{
    return openInternal(settings, range, pdu, functor);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSNMPv3USMSessionSettings& settings,
                                          const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu, SFunctor& functor)
{
    return openInternal(settings, range, pdu, functor);
}

template <class Settings>
SSNMPRes::E SSNMPDiscoveryByIPRange::openInternal(const Settings& settings, const NetSDK::SIPAddressRange& range,
                                                  const SSNMPPDU& pdu, SFunctor& functor)
{
    if (m_opened) {
        return SSNMPRes::MISUSE;
    }
    m_settings = SSharedPtr<Impl>(new (std::nothrow) ImplT<Settings>(settings));
    // Kept as a pointer and used for each later answer, so the functor has to outlive the polling
    // and the delivery of answers.
    m_functor = &functor;
    m_pdu = pdu;
    m_range = range;
    m_cursor = m_range.begin();
    // On this and the later error return m_opened stays false, so polling answers MISUSE and
    // hasUnprocessedHosts() is false.
    if (!m_range.isValid()) {
        SNMP2_ERROR("[ERROR] SSNMPDiscoveryByIPRange::openInternal error: IP range is not valid");
        return SSNMPRes::ADDRESS_ERROR;
    }
    m_interfaces.clear();
    // Not fatal: the list only serves to rewrite IPv6 link-local sources.
    if (SNetInterface::GetLocalInterfaces(m_interfaces) != NetSDK::SNetRes::SUCCESS) {
        SNMP2_ERROR("[ERROR] SSNMPDiscoveryByIPRange::openInternal error: can't GetLocalInterfaces");
    }
    if (!m_settings) {
        SNMP2_ERROR("[ERROR] SSNMPDiscoveryByIPRange::openInternal error: settings not initialized");
        return SSNMPRes::IO_ERROR;
    }
    m_opened = true;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscoveryByIPRange::pollNextIPAddresses(SSNMPReactor& reactor, Common::ISCallback* cancel)
{
    if (!m_opened || m_functor == nullptr) {
        return SSNMPRes::MISUSE;
    }
    // Finished hosts go first to make room for new ones. A session leaves the reactor before its
    // entry is erased, because erasing may release the last reference to it.
    for (auto it = m_hosts.begin(); it != m_hosts.end();) {
        if (it->second->isDone()) {
            reactor.removeSession(*it->first);
            it = m_hosts.erase(it);
        } else {
            ++it;
        }
    }
    unsigned inFlight = static_cast<unsigned>(m_hosts.size());
    // The limit is compared with "greater than", so up to five hosts can be in flight: with four,
    // one more is started; with five, none.
    if (inFlight > kMaxHostsInFlight) {
        return SSNMPRes::SUCCESS;
    }
    const SElapser stopwatch;
    while (m_cursor != m_range.end()) {
        // Leaves one place in the reactor unused. The cursor has not moved yet, so this address is
        // tried again on the next poll; the same holds when the caller cancels below.
        if (reactor.getNumSessions() >= SSNMPReactor::GetMaxNumSessions() - 1) {
            break;
        }
        // Asked before each address with the time since this poll began. A refusal ends the poll
        // early, still with SUCCESS.
        if (cancel != nullptr) {
            Common::SCallbackProgress progress = {0, stopwatch.elapsed(), 0};
            if (!cancel->proceed(progress)) {
                break;
            }
        }
        const SIPAddress address = *m_cursor;
        const SSNMPRes::E result = addSessionsAndSendAsync(address);
        if (result != SSNMPRes::SUCCESS) {
            SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::sendAsync: problem with add sessions for %ts: %ts",
                      address.toString().c_str(), SSNMPRes::ToString(result));
        } else {
            // The entry just appended by addSessionsAndSendAsync() is the last one. After a
            // failure it has been removed again, so back() is only valid for this purpose on
            // success.
            reactor.addSession(*m_hosts.back().first);
        }
        // Failed addresses count too and are not retried. With two hosts in flight, a poll tries
        // at most three addresses even if all fail, which bounds the time it takes.
        ++inFlight;
        ++m_cursor;
        if (inFlight > kMaxHostsInFlight) {
            break;
        }
    }
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscoveryByIPRange::addSessionsAndSendAsync(const SIPAddress& address)
{
    if (m_functor == nullptr) {
        SNMP2_ERROR("[ERROR] SSNMPDiscoveryByIPRange::addSessionsAndSendAsync error: functor is not set");
        return SSNMPRes::MISUSE;
    }
    SSharedPtr<SSNMPSession> session;
    SSNMPRes::E result = m_settings->getSession(SEndpoint(address, 0), session);
    if (result != SSNMPRes::SUCCESS) {
        return result;
    }
    SSharedPtr<SDiscoveryCallback> callback(new (std::nothrow) SDiscoveryCallback(m_functor, &m_interfaces));
    if (!callback) {
        return SSNMPRes::UNKNOWN;
    }
    // The entry is stored before sending because the session refers to the callback from then on,
    // and the entry keeps it alive after this method returns.
    m_hosts.push_back(Host(session, callback));
    result = session->sendAsync(m_pdu, *callback);
    const TVFString<char> peer = session->getRemoteEndpoint().address().toString();
    const TVFString<char> local = session->getLocalEndpoint().toString();
    if (result == SSNMPRes::SUCCESS) {
        SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::sendAsync: sending PDU to %ts on %ts", peer.c_str(), local.c_str());
        return SSNMPRes::SUCCESS;
    }
    SNMP2_LOG(0, "SSNMPDiscoveryByIPRange::sendAsync: error sending PDU to %ts on %ts: %ts", peer.c_str(),
              local.c_str(), SSNMPRes::ToString(result));
    // Nothing was sent, so no answer would ever mark this host as done; without the removal it
    // would stay in flight for good.
    m_hosts.pop_back();
    return result;
}

bool SSNMPDiscoveryByIPRange::hasUnprocessedHosts() const
{
    // A finished host counts until the next poll erases it, so one more poll is needed after the
    // last answer before this turns false.
    return m_opened && (m_cursor != m_range.end() || !m_hosts.empty());
}

void SSNMPDiscoveryByIPRange::close()
{
    // Drops sessions and callbacks together, including those still waiting. The cursor stays where
    // it was, and the cleared flag makes hasUnprocessedHosts() false; a new open() starts at the
    // beginning of its range.
    m_hosts.clear();
    m_opened = false;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
