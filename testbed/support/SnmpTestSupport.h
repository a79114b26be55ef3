// Helpers shared by the toolkit's tests: a private client environment for net-snmp, OID
// parsing, a recording callback and a way to run net-snmp's command-line tools.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Cmn/Common/SLogger.h"
#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "testbed/snmp/SnmpdFixture.h"
#include "testbed/support/VFTestTools.h"

namespace SnmpTest {

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;

// net-snmp must never touch the user's files: point it at a private folder before the
// library starts (registered at static initialisation, before any test runs).
// Every message (trace level included) goes to a log file in that folder.
class ClientEnvironmentSetup : public ::testing::Environment {
public:
    ClientEnvironmentSetup()
    {
        LogPath() = m_env.dir() + "/toolkit.log";
        Logger::SLoggerData data;
        data.properties[TVFString<char>("log4cplus.rootLogger")] = TVFString<char>("TRACE, file");
        data.properties[TVFString<char>("log4cplus.appender.file")] = TVFString<char>("log4cplus::FileAppender");
        data.properties[TVFString<char>("log4cplus.appender.file.File")] = TVFString<char>(LogPath().c_str());
        data.properties[TVFString<char>("log4cplus.appender.file.layout")] =
            TVFString<char>("log4cplus::PatternLayout");
        data.properties[TVFString<char>("log4cplus.appender.file.layout.ConversionPattern")] =
            TVFString<char>("%c %p %m%n");
        Logger::SLogger::Configure(data);
    }
    static std::string& LogPath()
    {
        static std::string path;
        return path;
    }

private:
    VfTestbed::ClientEnvironment m_env;
};

// The text logged so far.
inline std::string LogText()
{
    return VFTest::ReadText(ClientEnvironmentSetup::LogPath());
}

inline SSNMPOid Oid(const char* text)
{
    SSNMPOid oid;
    EXPECT_TRUE(SSNMPOid::FromString(TVFString<char>(text), oid)) << text;
    return oid;
}

inline SEndpoint Loopback(SNet::Family family, unsigned short port)
{
    return SEndpoint(SIPAddress::Loopback(family), port);
}

inline SSNMPPDU Request(SSNMPPDU::Type type, std::initializer_list<const char*> oids)
{
    SSNMPPDU pdu(type);
    for (const char* text : oids) pdu.addOid(Oid(text), SSNMPValue());
    return pdu;
}

// Community settings; sessions that need no agent use the agent's community too.
inline SSNMPv2cSessionSettings V2c(unsigned timeout, unsigned retries, const char* community = "tundra")
{
    SSNMPv2cSessionSettings settings;
    settings.community = community;
    settings.timeout = timeout;
    settings.retries = retries;
    return settings;
}

inline std::string Str(const TVFString<char>& text)
{
    return std::string(text.c_str());
}

// Records every call; answers `keepOpen ? false : true`.
class RecordingCallback : public SSNMPCallback {
public:
    struct Call {
        SSNMPRes::E result;
        unsigned requestId;
        SSNMPPDU pdu; // an owning copy
        NetSDK::SEndpoint from;
        bool hasFrom;
    };
    bool keepOpen = false;
    std::vector<Call> calls;

    bool operator()(SSNMPRes::E result, SSNMPSession&, unsigned requestId, const SSNMPPDU& pdu) override
    {
        Call call{result, requestId, pdu, NetSDK::SEndpoint(0, SNet::IPv4), false};
        call.hasFrom = pdu.getRemoteEndpoint(call.from);
        calls.push_back(call);
        return !keepOpen;
    }
};

// Runs a program (no shell) with a private net-snmp environment; gives its standard output
// without its line ends.
inline std::string RunTool(const std::vector<std::string>& args)
{
    std::vector<std::string> env = {"MIBS="};
    for (const char* name : {"HOME", "SNMP_PERSISTENT_DIR", "SNMPCONFPATH", "PATH"}) {
        const char* v = getenv(name);
        if (v) env.push_back(std::string(name) + "=" + v);
    }
    std::string out =
        VFTest::Run(args, {.input = {}, .mergeErrors = false, .inheritEnvironment = false, .environment = env}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

} // namespace SnmpTest
