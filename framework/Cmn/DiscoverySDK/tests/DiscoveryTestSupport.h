// Helpers shared by discovery's tests.
#pragma once

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>
#include <vector>

#include "framework/Cmn/DiscoverySDK/ISNetSearchFunctor.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfo.h"
#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "testbed/support/SnmpTestSupport.h"

namespace DiscoveryTest {

using namespace SnmpTest;
using VelmoraFramework::Common::Net::SNetDeviceInfo;

inline SIPAddress Address(const std::string& text)
{
    SIPAddress address;
    EXPECT_TRUE(SIPAddress::FromString(TVFString<char>(text.c_str()), address)) << text;
    return address;
}

inline NetSDK::SIPAddressRange Range(const std::string& first, const std::string& last)
{
    return NetSDK::SIPAddressRange(Address(first), Address(last));
}

// Port-less peers (probes, single hosts) go to `port`: net-snmp's default port.
inline void SetDefaultPort(unsigned short port)
{
    SNMPSDK2::Inner::SNetSNMPLock lock;
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, port);
}

// Keeps every device reported, in order; stops at the first whose address is `stopAt`.
class Recorder : public VelmoraFramework::DiscoverySDK::ISNetSearchFunctor {
public:
    explicit Recorder(const std::string& stopAt = std::string()) : m_stopAt(stopAt) {}
    bool execute(const SNetDeviceInfo& info) override
    {
        devices.push_back(info);
        return !m_stopAt.empty() && Str(info.address) == m_stopAt;
    }
    const SNetDeviceInfo* find(const std::string& address) const
    {
        for (const SNetDeviceInfo& d : devices) {
            if (Str(d.address) == address) return &d;
        }
        return nullptr;
    }
    std::vector<SNetDeviceInfo> devices;

private:
    std::string m_stopAt;
};

// The addresses of the devices, in order.
inline std::vector<std::string> Addresses(const std::vector<SNetDeviceInfo>& devices)
{
    std::vector<std::string> out;
    for (const SNetDeviceInfo& d : devices) out.push_back(Str(d.address));
    return out;
}

} // namespace DiscoveryTest
