/*
 * Sends one SNMP request over a group of sessions and passes the hosts that answer to the caller's
 * functor. Opening chooses a destination per address family, reads the local interface list and
 * binds the sessions; they are then registered with a reactor, and each send gives every session a
 * callback of its own. The callbacks of one request share its stop flag and host set and read the
 * discovery object's interface list, so requests and interfaces have to stay in place while
 * answers can still arrive. Local address, port and protocol are fixed before opening; after
 * closing, the object can be opened again.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPDiscovery.h"

#include <new>

#include "framework/Cmn/NetSDK/SNetRes.h"
#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;
using NetSDK::SNetInterface;

namespace {

// 255.255.255.255 and ff02::1.
SIPAddress Destination(SNet::Family family)
{
    if (family == SNet::IPv4) {
        return SIPAddress::Broadcast();
    }
    in6_addr allNodes = {};
    allNodes.s6_addr[0] = 0xFF;
    allNodes.s6_addr[1] = 0x02;
    allNodes.s6_addr[15] = 0x01;
    return SIPAddress(allNodes, 0);
}

} // namespace

namespace Inner {

// An ordinary source goes into remote unchanged and linkLocal carries only its family, with port
// 0. For an IPv6 source fe80::5 on scope 3, linkLocal keeps that endpoint, and remote is rewritten
// with the global address found for interface 3. When that interface has no global address, both
// fields hold the link-local source.
SSNMPHost MakeDiscoveredHost(const SEndpoint& source, const std::vector<SNetInterface>& interfaces,
                             const SSNMPSession& session)
{
    SSNMPHost host;
    host.remote = source;
    host.linkLocal = SEndpoint(0, source.family());
    // isLinkLocal() also holds for IPv4 169.254/16: only IPv6 sources are rewritten.
    const SIPAddress address = source.address();
    if (source.family() == SNet::IPv6 && address.isLinkLocal()) {
        host.linkLocal = source;
        SIPAddress global;
        if (GetGlobalIPv6Address(interfaces, address.scopeId(), global)) {
            SIPAddress rewritten = address;
            rewritten.stickIPv6Address(global);
            // A scope number names a local interface and has meaning for link-local addresses, so
            // it is dropped from the global one.
            rewritten.setScopeId(0);
            host.remote = SEndpoint(rewritten, source.port());
        }
    }
    host.local = session.getLocalEndpoint().address();
    return host;
}

} // namespace Inner

bool SSNMPDiscovery::SDiscoveryCallback::operator()(SSNMPRes::E result, SSNMPSession& session, unsigned,
                                                    const SSNMPPDU& response)
{
    // The flag belongs to the request, not to the session: once the functor has stopped it, late
    // answers on its other sessions end here and the functor is not called again. A timeout
    // carries no answer, so the response is not read.
    if (*m_stopped || result == SSNMPRes::TIMEOUT) {
        return true;
    }
    SEndpoint source;
    if (!response.getRemoteEndpoint(source)) {
        SNMP2_LOG(0, "SSNMPDiscovery::SDiscoveryCallback can't get pdu remote endpoint");
        if (result != SSNMPRes::SUCCESS) {
            SNMP2_LOG(0, "SSNMPDiscovery::SDiscoveryCallback operation result: %ts", SSNMPRes::ToString(result));
        }
        return false;
    }
    SNMP2_LOG(0, "SSNMPDiscovery::SDiscoveryCallback pdu from %ts to %ts", source.toString().c_str(),
              session.getLocalEndpoint().toString().c_str());
    if (result != SSNMPRes::SUCCESS) {
        SNMP2_LOG(0, "SSNMPDiscovery::SDiscoveryCallback operation result: %ts", SSNMPRes::ToString(result));
        return false;
    }
    const SSNMPHost host = Inner::MakeDiscoveredHost(source, *m_interfaces, session);
    // The set is shared by all sessions of the request, and the ordering of SSNMPHost decides
    // which answers count as the same host. The host is entered before the functor runs, so a
    // repeated answer is dropped whatever the functor returned the first time.
    if (!m_hosts->insert(host).second) {
        return false; // this host has answered already
    }
    if (!(*m_functor)(host, response)) {
        return false;
    }
    *m_stopped = true;
    SNMP2_LOG(0, "SSNMPDiscovery::SDiscoveryCallback: stopping discovery");
    return true;
}

// With these defaults, FromLocalAddress without a call to setLocalAddress() gives a single session
// on the IPv4 wildcard address.
SSNMPDiscovery::SSNMPDiscovery() : m_protocol(ProtocolAll), m_localPort(0), m_localAddress(SNet::IPv4), m_opened(false)
{}

SSNMPDiscovery::~SSNMPDiscovery()
{
    close();
}

SSNMPRes::E SSNMPDiscovery::setLocalAddress(const SIPAddress& address)
{
    // The sessions take these settings while they are being opened, so a later change could not
    // reach those already bound. The other two setters refuse for the same reason.
    if (m_opened) {
        return SSNMPRes::MISUSE;
    }
    m_localAddress = address;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::setLocalPort(unsigned short port)
{
    if (m_opened) {
        return SSNMPRes::MISUSE;
    }
    m_localPort = port;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::setProtocol(Protocol protocol)
{
    if (m_opened) {
        return SSNMPRes::MISUSE;
    }
    m_protocol = protocol;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::open(const SSNMPv1SessionSettings& settings, From from)
{
    return openInternal(settings, from);
}

SSNMPRes::E SSNMPDiscovery::open(const SSNMPv2cSessionSettings& settings, From from)
{
    return openInternal(settings, from);
}

SSNMPRes::E SSNMPDiscovery::open(const SSNMPv3USMSessionSettings& settings, From from)
{
    return openInternal(settings, from);
}

template <class Settings>
SSNMPRes::E SSNMPDiscovery::openInternal(const Settings& settings, From from)
{
    if (m_opened) {
        return SSNMPRes::MISUSE;
    }
    // A failed read is logged and opening goes on: the wildcard sessions don't need the list. What
    // suffers is the per-interface sessions and the rewriting of link-local sources, which both
    // depend on it.
    auto readInterfaces = [this](bool allFamilies, SNet::Family family) {
        m_interfaces.clear();
        const int rc = allFamilies ? SNetInterface::GetLocalInterfaces(m_interfaces)
                                   : SNetInterface::GetLocalInterfaces(family, m_interfaces);
        if (rc != NetSDK::SNetRes::SUCCESS) {
            SNMP2_ERROR("[ERROR] SSNMPDiscovery::openInternal error: can't GetLocalInterfaces");
        }
    };
    SSNMPRes::E result;
    if (from == FromLocalAddress) {
        const SNet::Family family = m_localAddress.family();
        // Destination() treats whatever is not IPv4 as IPv6, so other families are turned away
        // before it is called.
        if (family != SNet::IPv4 && family != SNet::IPv6) {
            return SSNMPRes::UNKNOWN;
        }
        readInterfaces(false, family);
        result = addSession(settings, Destination(family), m_localAddress, false);
    } else {
        switch (m_protocol) {
        case ProtocolIPv4:
            readInterfaces(false, SNet::IPv4);
            result = addSessions(settings, from, SNet::IPv4, Destination(SNet::IPv4));
            break;
        case ProtocolIPv6:
            readInterfaces(false, SNet::IPv6);
            result = addSessions(settings, from, SNet::IPv6, Destination(SNet::IPv6));
            break;
        // One list of both families serves both calls, and the family argument is ignored here.
        // One working family is enough: if IPv4 fails and IPv6 opens, the result is SUCCESS; if
        // both fail, the IPv4 error is returned.
        case ProtocolAll: {
            readInterfaces(true, SNet::IPv4);
            result = addSessions(settings, from, SNet::IPv4, Destination(SNet::IPv4));
            const SSNMPRes::E v6 = addSessions(settings, from, SNet::IPv6, Destination(SNet::IPv6));
            if (v6 == SSNMPRes::SUCCESS) {
                result = SSNMPRes::SUCCESS;
            }
            break;
        }
        default: return SSNMPRes::UNKNOWN;
        }
    }
    // Nothing was opened at this point, but the interface list may be filled; close() brings the
    // object back to its closed state.
    if (result != SSNMPRes::SUCCESS) {
        close();
        return result;
    }
    m_opened = true;
    return SSNMPRes::SUCCESS;
}

template <class Settings>
SSNMPRes::E SSNMPDiscovery::addSessions(const Settings& settings, From from, SNet::Family family,
                                        const SIPAddress& destination)
{
    bool anyOpened = false;
    bool first = true;
    SSNMPRes::E firstResult = SSNMPRes::SUCCESS;
    // Keeps the first result and whether any session opened. The wildcard session is noted first,
    // so its error is the one reported when all fail. If it fails but one of three interface
    // sessions opens, the family counts as opened.
    auto note = [&](SSNMPRes::E result) {
        if (first) {
            firstResult = result;
            first = false;
        }
        anyOpened = anyOpened || result == SSNMPRes::SUCCESS;
    };
    note(addSession(settings, destination, SIPAddress(family), false));
    if (from != FromAnyAddress) {
        for (const SNetInterface& entry : m_interfaces) {
            const SIPAddress& address = entry.address;
            // The list can hold both families when ProtocolAll filled it, so entries of the other
            // one are skipped here.
            if (address.family() != family || address.isLoopback()) {
                continue;
            }
            // The all-nodes group ff02::1 reaches a single link, and a link-local source address
            // ties the session to that link. Global addresses of the same interface would add
            // further sessions on it.
            if (family == SNet::IPv6 && !address.isLinkLocal()) {
                continue;
            }
            note(addSession(settings, destination, address, true));
        }
    }
    return anyOpened ? SSNMPRes::SUCCESS : firstResult;
}

template <class Settings>
SSNMPRes::E SSNMPDiscovery::addSession(const Settings& settings, const SIPAddress& destination, const SIPAddress& local,
                                       bool interfaceSession)
{
    // A failed allocation gives a null pointer rather than an exception and ends as UNKNOWN
    // through the same error path as a failed open.
    SSharedPtr<SSNMPSession> session(new (std::nothrow) SSNMPSession);
    SSNMPRes::E result = SSNMPRes::UNKNOWN;
    if (session) {
        // Every session is bound to the same m_localPort. The last argument is true for IPv4
        // alone, whose destination is the broadcast address; IPv6 uses multicast.
        result = session->open(settings, SEndpoint(destination, 0), SEndpoint(local, m_localPort),
                               destination.family() == SNet::IPv4);
    }
    if (result != SSNMPRes::SUCCESS) {
        if (interfaceSession) {
            SNMP2_ERROR("[ERROR] SSNMPDiscovery::addSessions error: can't open session to %ts on interface %ts: %ts",
                        destination.toString().c_str(), local.toString().c_str(), SSNMPRes::ToString(result));
        } else {
            SNMP2_ERROR("[ERROR] SSNMPDiscovery::addSessions error: can't open session to %ts on interface %ts",
                        destination.toString().c_str(), local.toString().c_str());
        }
        return result;
    }
    // Only opened sessions get into the list, so addToReactor() and sendAsync() need not check
    // them one by one.
    m_sessions.push_back(session);
    return SSNMPRes::SUCCESS;
}

void SSNMPDiscovery::addToReactor(SSNMPReactor& reactor)
{
    if (!m_opened) {
        return;
    }
    // The reactor is handed references, while m_sessions keeps the ownership. That is why the
    // sessions have to leave the reactor before close() clears the list.
    for (const SSharedPtr<SSNMPSession>& session : m_sessions) {
        reactor.addSession(*session);
    }
}

SSNMPRes::E SSNMPDiscovery::sendAsync(const SSNMPPDU& pdu, SFunctor& functor)
{
    if (!m_opened) {
        return SSNMPRes::MISUSE;
    }
    // The request is created in its final place first, because the callbacks take the addresses of
    // its flag and host set.
    m_requests.emplace_back();
    SDiscoveryRequest& request = m_requests.back();
    // Complete before the first send: the sessions keep pointers into this vector.
    request.callbacks.reserve(m_sessions.size());
    // Callback i belongs to session i, and the send loop below relies on this pairing.
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        request.callbacks.emplace_back(&functor, &request.stopped, &m_interfaces, &request.hosts);
    }
    bool anySent = false;
    // Stays SUCCESS when there is no session to send on, which makes that case succeed although no
    // request is kept.
    SSNMPRes::E last = SSNMPRes::SUCCESS;
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        SSNMPSession& session = *m_sessions[i];
        last = session.sendAsync(pdu, request.callbacks[i]);
        const TVFString<char> peer = session.getRemoteEndpoint().address().toString();
        const TVFString<char> local = session.getLocalEndpoint().toString();
        if (last == SSNMPRes::SUCCESS) {
            anySent = true;
            SNMP2_LOG(0, "SSNMPDiscovery::sendAsync: sending PDU to %ts on %ts", peer.c_str(), local.c_str());
        } else {
            SNMP2_LOG(0, "SSNMPDiscovery::sendAsync: error sending PDU to %ts on %ts: %ts", peer.c_str(), local.c_str(),
                      SSNMPRes::ToString(last));
        }
    }
    // One send that went out is enough: with the results error, success, error the call succeeds.
    // The request then stays in m_requests until close(), since the session that sent it still
    // refers to its callback.
    if (anySent) {
        return SSNMPRes::SUCCESS;
    }
    // Every send failed, or there was none, so the request just added is taken back. The error
    // returned is that of the last session.
    m_requests.pop_back();
    return last;
}

// Local address, port and protocol are kept, so a later open() uses them again. Calling this on a
// closed object changes nothing, which lets the destructor call it in any state.
void SSNMPDiscovery::close()
{
    // Sessions first: closing them drops their requests, whose callbacks live in m_requests.
    m_sessions.clear();
    m_requests.clear();
    m_interfaces.clear();
    m_opened = false;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
