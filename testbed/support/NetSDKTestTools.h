// Helpers shared by the network layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNetInterface.h"

namespace NetSDKTest {

// The address a text names (the test fails when it does not parse), with the
// scope id set when `scope` is not 0.
inline VelmoraFramework::NetSDK::SIPAddress Addr(const char* text, unsigned scope = 0)
{
    VelmoraFramework::NetSDK::SIPAddress a;
    EXPECT_TRUE(VelmoraFramework::NetSDK::SIPAddress::FromString(VelmoraFramework::TVFString<char>(text), a)) << text;
    if (scope != 0) {
        EXPECT_TRUE(a.setScopeId(scope)) << text;
    }
    return a;
}

// "address%scope mask netmask index n", one line per interface record.
inline std::vector<std::string> Describe(std::vector<VelmoraFramework::NetSDK::SNetInterface> const& list)
{
    std::vector<std::string> out;
    for (const VelmoraFramework::NetSDK::SNetInterface& r : list) {
        std::ostringstream s;
        s << r.address.toString(false).c_str() << "%" << r.address.scopeId() << " mask "
          << r.netmask.toString(false).c_str() << " index " << r.index;
        out.push_back(s.str());
    }
    return out;
}

} // namespace NetSDKTest
