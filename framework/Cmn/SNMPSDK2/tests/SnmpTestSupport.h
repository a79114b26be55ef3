// Helpers shared by the toolkit's tests: a private client environment for net-snmp, OID
// parsing, a recording callback and a way to run net-snmp's command-line tools.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Cmn/Common/SLogger.h"
#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "testbed/snmp/SnmpdFixture.h"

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
    ClientEnvironmentSetup() : m_env(new VfTestbed::ClientEnvironment)
    {
        LogPath() = m_env->dir() + "/toolkit.log";
        Logger::SLoggerData data;
        data.properties[TVFString<char>("log4cplus.rootLogger")] = TVFString<char>("TRACE, file");
        data.properties[TVFString<char>("log4cplus.appender.file")] = TVFString<char>("log4cplus::FileAppender");
        data.properties[TVFString<char>("log4cplus.appender.file.File")] = TVFString<char>(LogPath().c_str());
        data.properties[TVFString<char>("log4cplus.appender.file.layout")] = TVFString<char>("log4cplus::PatternLayout");
        data.properties[TVFString<char>("log4cplus.appender.file.layout.ConversionPattern")] =
            TVFString<char>("%c %p %m%n");
        Logger::SLogger::Configure(data);
    }
    ~ClientEnvironmentSetup() override { delete m_env; }

    static std::string& LogPath()
    {
        static std::string path;
        return path;
    }

private:
    VfTestbed::ClientEnvironment* m_env;
};

// The text logged so far.
inline std::string LogText()
{
    std::string text;
    FILE* f = fopen(ClientEnvironmentSetup::LogPath().c_str(), "rb");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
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
        SSNMPPDU pdu;  // an owning copy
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

// Runs a program (no shell) with a private net-snmp environment; gives its standard output.
inline std::string RunTool(const std::vector<std::string>& args)
{
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"MIBS="};
    for (const char* name : {"HOME", "SNMP_PERSISTENT_DIR", "SNMPCONFPATH", "PATH"}) {
        const char* v = getenv(name);
        if (v) env.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> argv, envp;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace SnmpTest
