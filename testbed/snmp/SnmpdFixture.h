// Test peers for the SNMP toolkit: net-snmp's snmpd on loopback with a port chosen at run
// time, a client environment that keeps net-snmp away from the user's files, and a UDP
// socket that never answers.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testbed/support/VFTestTools.h"

namespace VfTestbed {

using VFTest::Bytes;

// One object the agent serves through snmpd's `override`: the type word as `override` reads it
// ("octet_str", "integer", "unsigned", "counter", "timeticks", "object_id", "null") and the
// value in its configuration form (a text in double quotes, 0x hex, a number, an OID). An
// empty type leaves the object out.
struct SnmpdObject {
    std::string type;
    std::string value;

    // A text, written in double quotes (as hex when it holds a quote, a backslash or a byte
    // below 0x20 or above 0x7E).
    static SnmpdObject Text(const std::string& text);
    static SnmpdObject Hex(const Bytes& bytes);
    static SnmpdObject Integer(long long value);
    // Type and value as the configuration spells them (e.g. "timeticks", "12345").
    static SnmpdObject Raw(const std::string& type, const std::string& value) { return SnmpdObject{type, value}; }
    static SnmpdObject Absent() { return SnmpdObject(); }
};

struct SnmpdOptions {
    // The engine line of the configuration ("engineID ..." or "oldEngineID 0x...").
    std::string engineLine = "engineID fixtureengine01";
    // Further configuration lines appended at the end. Objects go through `objects`: an
    // `override` here of an OID the generated set serves fails start().
    std::string extraConfig;
    // Listen on ::1 as well as 127.0.0.1.
    bool ipv6 = true;
    // sysName.0, sysDescr.0 and sysLocation.0; unset: the printer identity's model name,
    // description and location.
    std::optional<std::string> sysName;
    std::optional<std::string> sysDescr;
    std::optional<std::string> sysLocation;
    // The objects served besides snmpd's own come from objects.in, filled from the printer
    // identity (device id, serial number, model, capability tokens, MAC address). Entries
    // here replace the generated object of that OID, add one, or (SnmpdObject::Absent())
    // leave it out; keys are dotted OIDs with or without the leading dot.
    std::map<std::string, SnmpdObject> objects;
    // Serve the Printer MIB objects (1.3.6.1.2.1.43); false makes a device without it.
    bool printerMib = true;
    // Subtrees (dotted OIDs) that community "tundra" does not see, snmpd's own objects too
    // (sysLocation, say): a device without them. A view, not a `pass` script, which snmpd
    // would start for every request, too slowly for the callers' time-outs on a loaded machine.
    // Further "tundra" lines in extraConfig get the view by ending in "@TUNDRAVIEW@".
    std::vector<std::string> hidden;
    // Keep snmpd's real interface table (ifTable, ifXTable) instead of the canned
    // ifPhysAddress rows.
    bool realInterfaces = false;
    // The agent's listening addresses with the port (e.g. "udp:0.0.0.0:161,udp6:[::]:161"):
    // "@PORT@" stands for the port chosen (`port`, or a free one). Empty: 127.0.0.1 and ::1.
    // For agents in a network namespace of the test's own (discovery): the namespace name and
    // the fixed port. The readiness probe asks `probeAddress` (an IPv4 address the agent
    // listens on, community "tundra"), inside the namespace when there is one.
    std::string netns;
    std::string agentAddress;
    unsigned short port = 0;
    std::string probeAddress = "127.0.0.1";
    // The process itself runs in a network namespace of its own (the sandbox runner): the
    // agent may then take a fixed port, 161 included, without `netns`. start() refuses when
    // the process shares the network namespace of process 1.
    bool ownNamespace = false;
};

// The agent's configuration for `options`: snmpd.conf.in and objects.in filled in from the
// printer identity and the options, for an agent that keeps its files in `workDir` and
// listens on `agentAddress`. Empty, with the reason in *error, when the options conflict (an
// OID served twice, a line longer than snmpd reads).
std::string SnmpdConfiguration(const SnmpdOptions& options, const std::string& workDir, const std::string& agentAddress,
                               std::string* error = nullptr);

// True when this process's network namespace is not that of process 1 (or, where that
// cannot be read, when no interface but loopback carries an address).
bool InOwnNetworkNamespace();

// Creates a private folder with the configuration (SnmpdConfiguration), the pass script and a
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
    VFTest::TempDir m_dir{"vf-snmpclient"}; // removed after the variables are put back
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

} // namespace VfTestbed
