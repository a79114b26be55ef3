// Finds SNMP agents on the local links: one session per local interface address (and one on
// the wildcard address) sends one request to the IPv4 limited broadcast address and to the
// IPv6 all-nodes multicast address, and each distinct answering host reaches the caller's
// functor with its response, until the functor says stop.
#pragma once

#include <list>
#include <set>
#include <vector>

#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNetInterface.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPReactor;

class SSNMPDiscovery {
public:
    // Which address families are searched. Other numbers make open() fail with UNKNOWN.
    enum Protocol : int { ProtocolIPv4 = 0, ProtocolIPv6 = 1, ProtocolAll = 2 };
    // Where the sessions are bound locally: one wildcard session per family; one session on
    // the address of setLocalAddress (its family only); per family a wildcard session plus
    // one per interface address (IPv4: every non-loopback one, IPv6: the link-local ones).
    enum From : int { FromAnyAddress = 0, FromLocalAddress = 1, FromAllInterfaces = 2 };

    // Implemented by the caller: receives each answering host once per request. True stops
    // the discovery of that request.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        virtual bool operator()(const SSNMPHost& host, const SSNMPPDU& response) = 0;
    };

    // One per session of a request; all of them share the request's stop flag and host set.
    class SDiscoveryCallback : public SSNMPCallback {
    public:
        SDiscoveryCallback(SFunctor* functor, bool* stopped, const std::vector<NetSDK::SNetInterface>* interfaces,
                           std::set<SSNMPHost>* hosts)
            : m_functor(functor), m_stopped(stopped), m_interfaces(interfaces), m_hosts(hosts)
        {}
        bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned requestId,
                        const SSNMPPDU& response) override;

    private:
        SFunctor* m_functor;
        bool* m_stopped;
        const std::vector<NetSDK::SNetInterface>* m_interfaces;
        std::set<SSNMPHost>* m_hosts;
    };

    // One per request that went out. Kept in a list, so its address stays fixed while the
    // sessions hold callbacks into it; the callbacks are complete before the first send.
    struct SDiscoveryRequest {
        SDiscoveryRequest() : stopped(false) {}
        bool stopped;
        std::set<SSNMPHost> hosts;
        std::vector<SDiscoveryCallback> callbacks;
    };

    SSNMPDiscovery();
    ~SSNMPDiscovery();

    // MISUSE (and no change) while open.
    SSNMPRes::E setLocalAddress(const NetSDK::SIPAddress& address);
    SSNMPRes::E setLocalPort(unsigned short port);
    SSNMPRes::E setProtocol(Protocol protocol);

    // Opens the sessions; fails only when no session of a searched family opened.
    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, From from);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, From from);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, From from);
    bool isOpened() const { return m_opened; }

    // Adds every session to the reactor, in the order they were opened (nothing when closed).
    void addToReactor(SSNMPReactor& reactor);
    // Sends the PDU on every session; SUCCESS when at least one send went out (or when there
    // is no session at all). The functor must outlive the reactor's delivery of answers.
    SSNMPRes::E sendAsync(const SSNMPPDU& pdu, SFunctor& functor);
    // Drops the sessions, the requests and the interface list. Take the sessions out of the
    // reactor first.
    void close();

private:
    SSNMPDiscovery(const SSNMPDiscovery&) = delete;
    SSNMPDiscovery& operator=(const SSNMPDiscovery&) = delete;

    template <class Settings>
    SSNMPRes::E openInternal(const Settings& settings, From from);
    template <class Settings>
    SSNMPRes::E addSessions(const Settings& settings, From from, NetSDK::SNet::Family family,
                            const NetSDK::SIPAddress& destination);
    template <class Settings>
    SSNMPRes::E addSession(const Settings& settings, const NetSDK::SIPAddress& destination,
                           const NetSDK::SIPAddress& local, bool interfaceSession);

    Protocol m_protocol;
    unsigned short m_localPort;
    NetSDK::SIPAddress m_localAddress;
    std::vector<NetSDK::SNetInterface> m_interfaces;
    std::list<SDiscoveryRequest> m_requests;
    std::vector<SSharedPtr<SSNMPSession>> m_sessions;
    bool m_opened;
};

namespace Inner {
// The host as discovery reports it, built from the answer's source endpoint, the local
// interface list and the receiving session (shared by broadcast and range discovery).
SSNMPHost MakeDiscoveredHost(const NetSDK::SEndpoint& source, const std::vector<NetSDK::SNetInterface>& interfaces,
                             const SSNMPSession& session);
} // namespace Inner

} // namespace SNMPSDK2
} // namespace VelmoraFramework
