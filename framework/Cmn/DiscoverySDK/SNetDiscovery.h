// Finding network printers over SNMP: by broadcast and multicast on the local links, by
// probing every address of a range, or by asking one host. Every search runs on the
// caller's thread and returns when it is over; each device found is handed to a functor as
// a Common::Net::SNetDeviceInfo.
//
//   DiscoverySDK::SNetDiscovery discovery(DiscoverySDK::SWhatDiscover(0x1F), "tundra",
//                                         DiscoverySDK::SNetDiscovery::Protocol(2));
//   discovery.forEachDevice(functor, true, 0x3B);
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Cmn/Common/ISCallback.h"
#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/DiscoverySDK/ISNetSearchFunctor.h"
#include "framework/Cmn/DiscoverySDK/SDeviceIdParser.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfo.h"
#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMPDiscovery.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

// SNMP v3 USM credentials of a search.
class SSNMPv3Credentials {
public:
    enum State : uint32_t {
        NoAuthNoPriv = 0, // neither authentication nor privacy
        AuthNoPriv = 1,   // authentication without privacy
        AuthPriv = 2      // authentication and privacy
    };

    SSNMPv3Credentials() : state(NoAuthNoPriv), authProtocol(0), privProtocol(0) {}

    uint32_t state;
    uint32_t authProtocol; // 0 MD5, 1 SHA1
    uint32_t privProtocol; // 0 DES, 1 AES
    TVFString<char> userName;
    TVFString<char> privPassphrase;
    TVFString<char> authPassphrase;
};

class SNetDiscovery {
public:
    enum SNMPVersion : uint32_t { SNMPv1 = 0, SNMPv2c = 1, SNMPv3 = 2 };
    // The address families a broadcast search uses.
    enum Protocol : uint32_t { ProtocolIPv4 = 0, ProtocolIPv6 = 1, ProtocolAll = 2 };

    // Unless given: every device class (31), the community "tundra", both families, SNMP v1,
    // local port 0, request time-outs of 3000 ms (synchronous) and 500 ms (asynchronous), no
    // cancel callback. A null or empty community leaves it empty. The credentials forms
    // search with SNMP v3.
    SNetDiscovery();
    explicit SNetDiscovery(const SWhatDiscover& what);
    SNetDiscovery(unsigned what, Protocol protocol);
    SNetDiscovery(const SWhatDiscover& what, Protocol protocol);
    explicit SNetDiscovery(const char* community);
    SNetDiscovery(const char* community, Protocol protocol);
    SNetDiscovery(unsigned what, const char* community);
    SNetDiscovery(const SWhatDiscover& what, const char* community);
    SNetDiscovery(unsigned what, const char* community, Protocol protocol);
    SNetDiscovery(const SWhatDiscover& what, const char* community, Protocol protocol);
    explicit SNetDiscovery(const SSNMPv3Credentials& credentials);
    SNetDiscovery(unsigned what, const SSNMPv3Credentials& credentials);
    ~SNetDiscovery();

    const TVFString<char>& getCommunity() const { return m_community; }
    void setCommunity(const char* community);
    void setCommunity(const TVFString<char>& community);
    const SSNMPv3Credentials& getSNMPv3Credentials() const { return m_v3Credentials; }
    void setSNMPv3Credentials(const SSNMPv3Credentials& credentials) { m_v3Credentials = credentials; }
    Protocol getProtocol() const { return m_protocol; }
    void setProtocol(Protocol protocol) { m_protocol = protocol; }
    unsigned short getLocalPort() const { return m_localPort; }
    void setLocalPort(unsigned short port) { m_localPort = port; }
    void setSyncRequestTimeout(unsigned ms) { m_syncRequestTimeout = ms; }
    // The time one SNMP request may take with its two retries (each try a third of it).
    void setAsyncRequestTimeout(unsigned ms) { m_asyncRequestTimeout = ms; }
    SNMPVersion getSNMPVersion() const { return m_snmpVersion; }
    void setSNMPVersion(SNMPVersion version) { m_snmpVersion = version; }
    // Asked every `interval` ms (0: 250) whether the search goes on; returns the callback it
    // replaces. Held, never owned.
    Common::ISCallback* setCancelCallback(Common::ISCallback* callback, unsigned interval);

    // Broadcast and multicast on the local links (SNMP v3 is logged as unsupported and tried
    // all the same). The bool arguments are not used. True when the functor stopped the
    // search (a device it wanted was found).
    void forEachDevice(ISNetForEachFunctor& functor, bool, unsigned infoMask);
    bool findDevice(ISNetSearchFunctor& functor, unsigned infoMask);
    // The first device like `example` (see Inner::MatchingNetSearchFunctor); `example` then
    // holds it.
    bool findDevice(Common::Net::SNetDeviceInfo& example, unsigned infoMask);
    // Appends every device found (earlier entries stay).
    bool getDevices(std::vector<Common::Net::SNetDeviceInfo>& devices, bool, unsigned infoMask);

    // Every address of `range`, a few at a time.
    bool forEachDeviceByIPRange(ISNetForEachFunctor& functor, const NetSDK::SIPAddressRange& range, bool,
                                unsigned infoMask);
    bool findDeviceByIPRange(ISNetSearchFunctor& functor, const NetSDK::SIPAddressRange& range, unsigned infoMask);
    bool findDeviceByIPRange(Common::Net::SNetDeviceInfo& example, const NetSDK::SIPAddressRange& range,
                             unsigned infoMask);
    bool getDevicesByIPRange(std::vector<Common::Net::SNetDeviceInfo>& devices, const NetSDK::SIPAddressRange& range,
                             bool, unsigned infoMask);

    // One host, named or numbered, on the SNMP library's default port. True when it answered,
    // is a printer and conforms to the requested classes: `info` then holds its record.
    // False leaves `info` untouched when the host cannot be resolved or reached at all.
    bool findDeviceByIP(const char* host, Common::Net::SNetDeviceInfo& info, unsigned infoMask);

protected:
    // The session settings of a search: each try a third of `timeout` (at least 1 ms), two
    // retries, and the community or the v3 credentials. False for v3 credentials in a state
    // other than 0-2.
    template <class Settings>
    bool fillSettings(Settings& settings, unsigned timeout) const;
    // 0 and 1 stand for themselves, anything else for both families.
    static SNMPSDK2::SSNMPDiscovery::Protocol TranslateProtocol(Protocol protocol);

private:
    void init(uint32_t what, const char* community, Protocol protocol);
    bool searchBroadcast(const char* operation, ISNetSearchFunctor& functor, unsigned infoMask);
    bool searchRange(const NetSDK::SIPAddressRange& range, ISNetSearchFunctor& functor, unsigned infoMask);

    template <class Settings>
    bool findDevicesInternal(ISNetSearchFunctor& functor, unsigned infoMask, unsigned timeout);
    template <class Settings>
    bool findDevicesByRangeInternal(const NetSDK::SIPAddressRange& range, ISNetSearchFunctor& functor,
                                    unsigned infoMask, unsigned timeout);
    template <class Settings>
    bool findDeviceByIPInternal(const char* host, Common::Net::SNetDeviceInfo& info, unsigned infoMask);

    SWhatDiscover m_what;
    TVFString<char> m_community;
    Protocol m_protocol;
    unsigned short m_localPort;
    unsigned m_syncRequestTimeout;
    unsigned m_asyncRequestTimeout;
    SNMPVersion m_snmpVersion;
    Common::ISCallback* m_cancelCallback;
    unsigned m_cancelInterval;
    SSNMPv3Credentials m_v3Credentials;
};

template <>
bool SNetDiscovery::fillSettings<SNMPSDK2::SSNMPv1SessionSettings>(SNMPSDK2::SSNMPv1SessionSettings& settings,
                                                                   unsigned timeout) const;
template <>
bool SNetDiscovery::fillSettings<SNMPSDK2::SSNMPv2cSessionSettings>(SNMPSDK2::SSNMPv2cSessionSettings& settings,
                                                                    unsigned timeout) const;
template <>
bool SNetDiscovery::fillSettings<SNMPSDK2::SSNMPv3USMSessionSettings>(SNMPSDK2::SSNMPv3USMSessionSettings& settings,
                                                                      unsigned timeout) const;

} // namespace DiscoverySDK
} // namespace VelmoraFramework
