// Probes every address of an address range with one unicast request each, at most five at a
// time, and hands every answering host with its response to the caller's functor. The
// caller's loop calls pollNextIPAddresses between runs of its reactor until
// hasUnprocessedHosts() is false.
#pragma once

#include <list>
#include <utility>
#include <vector>

#include "framework/Cmn/Common/ISCallback.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "framework/Cmn/NetSDK/SNetInterface.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPReactor;

// Keeps the settings type out of the discovery object: opens sessions with stored settings.
class Impl {
public:
    virtual ~Impl() {}
    virtual SSNMPRes::E getSession(const NetSDK::SEndpoint& target, SSharedPtr<SSNMPSession>& session) = 0;
};

// One per settings type (v1, v2c, v3 USM): a copy of the settings; sessions open from the
// unspecified IPv4 address without the broadcast flag.
template <class Settings>
class ImplT : public Impl {
public:
    explicit ImplT(const Settings& settings) : m_settings(settings) {}
    SSNMPRes::E getSession(const NetSDK::SEndpoint& target, SSharedPtr<SSNMPSession>& session) override;

private:
    Settings m_settings;
};

class SSNMPDiscoveryByIPRange {
public:
    // Implemented by the caller: receives each answering host with its response. True is
    // logged as a request to stop; the scan itself goes on until the caller stops polling.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        virtual bool operator()(const SSNMPHost& host, const SSNMPPDU& response) = 0;
    };

    // One per probed address; the host counts as finished after its first call.
    class SDiscoveryCallback : public SSNMPCallback {
    public:
        SDiscoveryCallback(SFunctor* functor, const std::vector<NetSDK::SNetInterface>* interfaces)
            : m_functor(functor), m_done(false), m_interfaces(interfaces)
        {}
        bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned requestId,
                        const SSNMPPDU& response) override;
        bool isDone() const { return m_done; }

    private:
        SFunctor* m_functor;
        bool m_done;
        const std::vector<NetSDK::SNetInterface>* m_interfaces;
    };

    SSNMPDiscoveryByIPRange();
    ~SSNMPDiscoveryByIPRange();

    // Stores the settings, the PDU sent to every address and the functor; MISUSE (and no
    // change) while open, ADDRESS_ERROR for an invalid range.
    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu,
                     SFunctor& functor);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu,
                     SFunctor& functor);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, const NetSDK::SIPAddressRange& range,
                     const SSNMPPDU& pdu, SFunctor& functor);
    bool isOpened() const { return m_opened; }

    // Retires the finished hosts (their sessions leave the reactor) and starts new ones,
    // keeping at most five in flight. `cancel` (may be null) is asked before each start.
    SSNMPRes::E pollNextIPAddresses(SSNMPReactor& reactor, Common::ISCallback* cancel);
    // True while addresses remain to be probed or hosts are in flight (false when closed).
    bool hasUnprocessedHosts() const;
    // Drops every host in flight. Empty the reactor of this object's sessions first.
    void close();

private:
    SSNMPDiscoveryByIPRange(const SSNMPDiscoveryByIPRange&) = delete;
    SSNMPDiscoveryByIPRange& operator=(const SSNMPDiscoveryByIPRange&) = delete;

    typedef std::pair<SSharedPtr<SSNMPSession>, SSharedPtr<SDiscoveryCallback>> Host;

    template <class Settings>
    SSNMPRes::E openInternal(const Settings& settings, const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu,
                             SFunctor& functor);
    SSNMPRes::E addSessionsAndSendAsync(const NetSDK::SIPAddress& address);

    SSharedPtr<Impl> m_settings;
    NetSDK::SIPAddressRange m_range;
    NetSDK::SIPAddressRange::const_iterator m_cursor;
    std::list<Host> m_hosts;
    std::vector<NetSDK::SNetInterface> m_interfaces;
    SFunctor* m_functor;
    SSNMPPDU m_pdu;
    bool m_opened;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
