// Test peers for the SNMP toolkit: net-snmp's snmpd on loopback with a port chosen at run
// time, a client environment that keeps net-snmp away from the user's files, and a UDP
// socket that never answers.
#pragma once

#include <sys/types.h>

#include <string>

#include "testbed/support/VFTestTools.h"

namespace VfTestbed {

struct SnmpdOptions {
    // The engine line of the configuration ("engineID ..." or "oldEngineID 0x...").
    std::string engineLine = "engineID fixtureengine01";
    // Further configuration lines appended at the end.
    std::string extraConfig;
    // Listen on ::1 as well as 127.0.0.1.
    bool ipv6 = true;
    // sysName.0 of the agent.
    std::string sysName = "testjet";
    // For agents in a network namespace of the test's own (discovery): the namespace name,
    // the agent's listening addresses with the port (e.g. "udp:0.0.0.0:161,udp6:[::]:161"),
    // the fixed port, and the address the readiness probe asks (inside the namespace).
    // Port 161 is refused outside a namespace.
    std::string netns;
    std::string agentAddress;
    unsigned short port = 0;
    std::string probeAddress = "127.0.0.1";
};

// Creates a private folder with the configuration (snmpd.conf.in), the pass script and a
// persistent folder, starts `snmpd -f` on 127.0.0.1 (and ::1) with a free port, waits until
// sysName.0 answers, and stops the agent by its process id.
class SnmpdFixture {
public:
    explicit SnmpdFixture(SnmpdOptions options = SnmpdOptions());
    ~SnmpdFixture();

    SnmpdFixture(const SnmpdFixture&) = delete;
    SnmpdFixture& operator=(const SnmpdFixture&) = delete;

    bool start(std::string* error = nullptr);
    void stop();

    bool running() const { return m_pid > 0; }
    unsigned short port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::string& workDir() const { return m_workDir.path(); }
    std::string logText() const;

private:
    bool startOnce(unsigned short port, std::string& error);
    bool waitReady(unsigned timeoutMs);
    bool waitReadyInNamespace(unsigned timeoutMs);

    SnmpdOptions m_options;
    VFTest::TempDir m_workDir{"vf-snmpd"};
    unsigned short m_port = 0;
    pid_t m_pid = -1;
};

// A UDP socket bound to `address` (an IPv4 or IPv6 text) and `port` (0: any free one),
// with the bound port in *bound when asked; -1 on failure.
int BindLoopbackUdp(const char* address, unsigned short port, unsigned short* bound);
// Picks a UDP port that is free on 127.0.0.1 (and on ::1 when `ipv6`); 0 on failure.
unsigned short PickFreeUdpPort(bool ipv6);

// Points SNMP_PERSISTENT_DIR, SNMPCONFPATH and HOME at a private folder for the lifetime of
// the object, and puts the previous values back afterwards.
class ClientEnvironment {
public:
    ClientEnvironment();
    ~ClientEnvironment();
    const std::string& dir() const { return m_dir.path(); }

private:
    VFTest::TempDir m_dir{"vf-snmpclient"};  // removed after the variables are put back
    std::string m_saved[3];
    bool m_had[3] = {false, false, false};
};

// A bound UDP socket that reads nothing and answers nothing.
class SilentUdpPeer {
public:
    explicit SilentUdpPeer(bool ipv6 = false);
    ~SilentUdpPeer();
    bool ok() const { return m_fd >= 0; }
    unsigned short port() const { return m_port; }
    // Number of datagrams waiting (drains them).
    unsigned drain();
    // Waits at most `timeoutMs` for a datagram to arrive (leaves it waiting).
    bool waitReadable(unsigned timeoutMs);

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

}  // namespace VfTestbed
