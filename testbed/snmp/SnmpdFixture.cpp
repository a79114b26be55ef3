/*
 * Turns a set of options into a running snmpd and offers the UDP helpers that tests need around
 * it. start() settles the port, and startOnce() writes the files generated for it, spawns the
 * agent and waits until a probe is answered. m_pid ties these steps together: above zero it names
 * a child not yet reaped, and whichever method reaps the child sets it back to -1.
 * ClientEnvironment works on the environment of the whole process, so its effect is not limited to
 * the code that creates it.
 */
#include "testbed/snmp/SnmpdFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "framework/Cmn/Common/SElapser.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/snmp/SnmpBer.h"

#ifndef VF_SNMP_TESTBED_DIR
#error "VF_SNMP_TESTBED_DIR must name the folder of snmpd.conf.in"
#endif

namespace VfTestbed {

namespace {

using VelmoraFramework::SElapser;
using VFTest::ReadText;
using VFTest::WriteFile;

// The search resumes behind the inserted text, so a replacement that contains the placeholder
// itself is not expanded again.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// The longest configuration line snmpd reads whole (its STRINGMAX less the line end).
const size_t kMaxConfigLine = 1022;

// The printer identity's text under a key of identity.plist, for objects.in.
bool IdentityText(const std::string& key, std::string& out)
{
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    const std::map<std::string, const std::string*> texts = {{"Vendor", &id.vendor},
                                                             {"ModelName", &id.modelName},
                                                             {"SaleModel", &id.saleModel},
                                                             {"Code", &id.code},
                                                             {"SerialNumber", &id.serialNumber},
                                                             {"MACAddress", &id.macAddress},
                                                             {"IPv4Address", &id.ipv4Address},
                                                             {"Location", &id.location},
                                                             {"SysDescr", &id.sysDescr},
                                                             {"DeviceID", &id.deviceId},
                                                             {"CapabilityTokens", &id.capabilityTokens},
                                                             {"StateTokens", &id.stateTokens},
                                                             {"FirmwareVersion", &id.firmwareVersion},
                                                             {"InstalledDate", &id.installedDate}};
    auto it = texts.find(key);
    // An unknown key is an error rather than an empty text, so a misspelt placeholder stops the
    // configuration from being built.
    if (it == texts.end()) return false;
    out = *it->second;
    return true;
}

// Gives OIDs one spelling before they serve as map keys or are compared; otherwise "1.3.6" and
// ".1.3.6" would count as two objects.
std::string DottedOid(const std::string& oid)
{
    return oid.empty() || oid[0] == '.' ? oid : "." + oid;
}

// The dot is part of the comparison, so .1.3.6.1.2.1.43 covers .1.3.6.1.2.1.43.5 but not
// .1.3.6.1.2.1.430.
bool Under(const std::string& oid, const std::string& prefix)
{
    return oid == prefix || oid.compare(0, prefix.size() + 1, prefix + ".") == 0;
}

} // namespace

SnmpdObject SnmpdObject::Text(const std::string& text)
{
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 0x20 || c > 0x7E) return Hex(Bytes(text.begin(), text.end()));
    }
    return SnmpdObject{"octet_str", "\"" + text + "\""};
}

SnmpdObject SnmpdObject::Hex(const Bytes& bytes)
{
    // snmpd reads a bare "0x" as no value at all: an empty string is written as "".
    return SnmpdObject{"octet_str", bytes.empty() ? std::string("\"\"") : "0x" + VFTest::ToHex(bytes)};
}

SnmpdObject SnmpdObject::Integer(long long value)
{
    return SnmpdObject{"integer", std::to_string(value)};
}

std::string SnmpdConfiguration(const SnmpdOptions& options, const std::string& workDir, const std::string& agentAddress,
                               std::string* error)
{
    // The empty string is the failure signal that startOnce() tests for; the reason travels
    // separately and may be declined with a null pointer.
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::string();
    };
    const std::string dir = VF_SNMP_TESTBED_DIR;
    std::string conf = ReadText(dir + "/snmpd.conf.in");
    const std::string objectsTemplate = ReadText(dir + "/objects.in");
    if (conf.empty() || objectsTemplate.empty()) return fail("cannot read the fixture files in " + dir);

    // The template's objects with the identity's values, in the template's order, then the
    // options' own objects: each OID once.
    std::vector<std::string> order;
    std::map<std::string, SnmpdObject> objects;
    std::istringstream lines(objectsTemplate);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string oid, type, value;
        words >> oid >> type;
        // The value is the whole rest of the line, so a quoted text may contain blanks. It stays
        // empty when the line has only an OID and a type.
        std::getline(words >> std::ws, value);
        if (oid.empty() || type.empty()) return fail("objects.in: bad line '" + line + "'");
        SnmpdObject object{type, value};
        // A value enclosed in @ signs is a key for IdentityText. With the suffix, as in
        // @MACAddress:hex@, the key is MACAddress and its text goes through FromHex; without it
        // the text is served as a string.
        if (value.size() > 2 && value.front() == '@' && value.back() == '@') {
            std::string key = value.substr(1, value.size() - 2), text;
            const bool hex = key.size() > 4 && key.compare(key.size() - 4, 4, ":hex") == 0;
            if (hex) key.resize(key.size() - 4);
            if (!IdentityText(key, text)) return fail("objects.in: no identity text under " + key);
            object = hex ? SnmpdObject::Hex(VFTest::FromHex(text)) : SnmpdObject::Text(text);
        }
        oid = DottedOid(oid);
        if (objects.count(oid)) return fail("objects.in serves " + oid + " twice");
        order.push_back(oid);
        objects[oid] = object;
    }
    for (const auto& entry : options.objects) {
        const std::string oid = DottedOid(entry.first);
        // A replacement keeps the template's position, since only new OIDs are appended to the
        // order.
        if (!objects.count(oid)) order.push_back(oid);
        objects[oid] = entry.second;
    }
    std::string served;
    std::set<std::string> servedOids;
    for (const std::string& oid : order) {
        const SnmpdObject& object = objects[oid];
        // An absent object has an empty type. It is dropped here and not earlier because it first
        // has to displace the template's entry in the map.
        if (object.type.empty()) continue;
        // This filter and the next also apply to objects given in the options, not just to those
        // of the template.
        if (!options.printerMib && Under(oid, ".1.3.6.1.2.1.43")) continue;
        if (options.realInterfaces && Under(oid, ".1.3.6.1.2.1.2.2")) continue;
        std::string text = "override " + oid + " " + object.type;
        if (!object.value.empty()) text += " " + object.value;
        // The limit is for the complete line, so the keyword, the OID and the type count along
        // with the value.
        if (text.size() > kMaxConfigLine) return fail("the object " + oid + " is longer than snmpd reads");
        served += text + "\n";
        // Only lines really written are recorded. An OID left out above may therefore still be
        // overridden in extraConfig.
        servedOids.insert(oid);
    }
    std::istringstream extra(options.extraConfig);
    while (std::getline(extra, line)) {
        std::istringstream words(line);
        std::string directive, oid;
        words >> directive >> oid;
        if (directive == "override" && servedOids.count(DottedOid(oid))) {
            return fail("extraConfig overrides " + DottedOid(oid) +
                        ", which the fixture serves already: use SnmpdOptions::objects");
        }
    }
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    // The order of the replacements matters: text inserted by an earlier one is still searched by
    // the later ones. That is how "@TUNDRAVIEW@" and "@WORKDIR@" get expanded inside extraConfig,
    // so both must come after "@EXTRA@".
    ReplaceAll(conf, "@AGENTADDRESS@", agentAddress);
    ReplaceAll(conf, "@SYSNAME@", options.sysName.value_or(id.modelName));
    ReplaceAll(conf, "@SYSDESCR@", options.sysDescr.value_or(id.sysDescr));
    ReplaceAll(conf, "@SYSLOCATION@", options.sysLocation.value_or(id.location));
    ReplaceAll(conf, "@ENGINE@", options.engineLine);
    // The placeholder is replaced with its line end because every served line brings its own; an
    // empty set then leaves no blank line.
    ReplaceAll(conf, "@OBJECTS@\n", served);
    ReplaceAll(conf, "@EXTRA@", options.extraConfig);
    std::string views;
    if (!options.hidden.empty()) {
        // The view first includes the whole tree and then excludes the hidden subtrees. Without
        // hidden subtrees no view is defined, and the placeholder that would name it becomes
        // empty.
        views = "view tundra included .1\n";
        for (const std::string& oid : options.hidden) views += "view tundra excluded " + DottedOid(oid) + "\n";
    }
    ReplaceAll(conf, "@TUNDRAVIEWS@", views);
    ReplaceAll(conf, "@TUNDRAVIEW@", options.hidden.empty() ? "" : " -V tundra");
    ReplaceAll(conf, "@WORKDIR@", workDir);
    return conf;
}

bool InOwnNetworkNamespace()
{
    char self[64] = {}, init[64] = {};
    // The link text identifies the namespace, so equal texts mean a shared one. One byte of each
    // buffer is held back because readlink adds no terminating zero.
    const ssize_t a = readlink("/proc/self/ns/net", self, sizeof self - 1);
    const ssize_t b = readlink("/proc/1/ns/net", init, sizeof init - 1);
    if (a > 0 && b > 0) return std::strcmp(self, init) != 0;
    // Reached when either link cannot be read, as is usual for process 1 without privileges.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool onlyLoopback = true;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Only IPv4 and IPv6 entries count: on Linux the list also has link-level entries for
        // interfaces that carry no IP address.
        if (i->ifa_addr != nullptr && (i->ifa_flags & IFF_LOOPBACK) == 0 &&
            (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6)) {
            onlyLoopback = false;
        }
    }
    freeifaddrs(list);
    return onlyLoopback;
}

int BindLoopbackUdp(const char* address, unsigned short port, unsigned short* bound)
{
    sockaddr_storage ss;
    // Both pointers view the same storage, which is large enough for either family. Whichever text
    // form parses decides the family and the length passed to bind.
    memset(&ss, 0, sizeof ss);
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    socklen_t len;
    if (inet_pton(AF_INET, address, &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address, &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        close(fd);
        return -1;
    }
    if (bound) {
        // getsockname reads the length as the capacity of the buffer, so it is reset from the size
        // of the address used for bind.
        len = sizeof ss;
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        *bound = ntohs(ss.ss_family == AF_INET ? sin->sin_port : sin6->sin6_port);
    }
    return fd;
}

unsigned short PickFreeUdpPort(bool ipv6)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        unsigned short port = 0;
        // The system picks the IPv4 port, and the same number is then tried on ::1. If it is taken
        // there, the next round starts with another port; where ::1 cannot be bound at all, the
        // attempts run out and the result is 0.
        int fd4 = BindLoopbackUdp("127.0.0.1", 0, &port);
        if (fd4 < 0) return 0;
        if (port < 1024) { // never a privileged port
            close(fd4);
            continue;
        }
        int fd6 = ipv6 ? BindLoopbackUdp("::1", port, nullptr) : -1;
        // Both sockets are closed before the port is returned so that the agent can bind it.
        // Nothing reserves the port in between.
        close(fd4);
        if (!ipv6) return port;
        if (fd6 >= 0) {
            close(fd6);
            return port;
        }
    }
    return 0;
}

SnmpdFixture::SnmpdFixture(SnmpdOptions options) : m_options(std::move(options)) {}

SnmpdFixture::~SnmpdFixture()
{
    stop(); // before the folder goes
}

std::string SnmpdFixture::logText() const
{
    return ReadText(workDir() + "/snmpd.log");
}

bool SnmpdFixture::start(std::string* error)
{
    std::string err;
    // A second call while the agent runs succeeds without restarting it or applying anything new.
    if (m_pid > 0) return true;
    if (workDir().empty()) {
        if (error) *error = "cannot create a temporary folder";
        return false;
    }
    // The result is ignored because an earlier start() of this object may have left the folder in
    // place.
    mkdir((workDir() + "/persist").c_str(), 0700);
    // Checked before the rule for port 161, so ownNamespace lifts that rule only once the
    // namespace has been confirmed.
    if (m_options.ownNamespace && !InOwnNetworkNamespace()) {
        if (error) *error = "this process does not run in a network namespace of its own";
        return false;
    }
    if (m_options.port == 161 && m_options.netns.empty() && !m_options.ownNamespace) {
        if (error) *error = "port 161 is only used inside a network namespace";
        return false;
    }
    // A fixed port gets a single attempt: the caller relies on that number, so moving to another
    // would not help.
    if (m_options.port != 0) {
        if (startOnce(m_options.port, err)) return true;
        if (error) *error = err + "\n" + logText();
        return false;
    }
    // A port can be taken between the choice and snmpd's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        unsigned short port = PickFreeUdpPort(m_options.ipv6);
        if (port == 0) {
            err = "no free UDP port";
            continue;
        }
        if (startOnce(port, err)) return true;
    }
    // The error is that of the last attempt, and so is the log, since startOnce() removes the old
    // log before it spawns the agent.
    if (error) *error = err + "\n" + logText();
    return false;
}

bool SnmpdFixture::startOnce(unsigned short port, std::string& error)
{
    const std::string pass = ReadText(std::string(VF_SNMP_TESTBED_DIR) + "/pass.sh");
    std::string address = m_options.agentAddress;
    ReplaceAll(address, "@PORT@", std::to_string(port));
    if (address.empty()) {
        address = "udp:127.0.0.1:" + std::to_string(port);
        if (m_options.ipv6) address += ",udp6:[::1]:" + std::to_string(port);
    }
    const std::string conf = SnmpdConfiguration(m_options, workDir(), address, &error);
    if (conf.empty()) return false;
    if (pass.empty()) {
        error = "cannot read the pass script in " VF_SNMP_TESTBED_DIR;
        return false;
    }
    const std::string confPath = workDir() + "/snmpd.conf";
    if (!WriteFile(confPath, conf) || !WriteFile(workDir() + "/pass.sh", pass)) {
        error = "cannot write the agent's configuration";
        return false;
    }
    const std::string logPath = workDir() + "/snmpd.log";
    const std::string pidPath = workDir() + "/snmpd.pid";
    // Clears the previous attempt's log, so that logText() describes this one.
    unlink(logPath.c_str());

    std::vector<std::string> args;
    if (!m_options.netns.empty()) {
        args = {"/usr/sbin/ip", "netns", "exec", m_options.netns}; // execs snmpd: the pid is the agent's
    }
    // Without the real interface table the canned ifPhysAddress rows stand in for it.
    const std::string skipped = m_options.realInterfaces ? "-smux" : "-smux,interfaces,ifTable,ifXTable";
    std::vector<std::string> agentArgs = {"/usr/sbin/snmpd", "-f", "-C",    "-c", confPath, "-Lf",
                                          logPath,           "-p", pidPath, "-I", skipped};
    args.insert(args.end(), agentArgs.begin(), agentArgs.end());
    // This list replaces the inherited environment instead of adding to it. The folders named here
    // keep the agent's persistent data and configuration search inside the work folder, and the
    // empty MIBS keeps it from loading MIB files.
    std::vector<std::string> env = {"MIBS=", "SNMP_PERSISTENT_DIR=" + workDir() + "/persist",
                                    "SNMPCONFPATH=" + workDir(), "HOME=" + workDir(),
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> argv, envp;
    // The pointers refer to the strings held in args and env, so neither vector may change before
    // posix_spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The agent runs on in the background until stop(), so it is started here rather than
    // through VFTest::Run, which waits for the program to end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The three standard streams go to /dev/null; the agent's messages reach the log file through
    // -Lf.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        error = std::string("cannot start snmpd: ") + strerror(rc);
        return false;
    }
    // Both members must be set before waitReady(), which probes m_port and watches m_pid for an
    // early exit.
    m_pid = pid;
    m_port = port;
    if (waitReady(10000)) return true;
    error = "snmpd did not answer on port " + std::to_string(port);
    // Ends an agent that runs but stays silent. If waitReady() has already reaped it, m_pid is -1
    // and this does nothing.
    stop();
    return false;
}

bool SnmpdFixture::waitReady(unsigned timeoutMs)
{
    if (!m_options.netns.empty()) {
        return waitReadyInNamespace(timeoutMs);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    if (inet_pton(AF_INET, m_options.probeAddress.c_str(), &to.sin_addr) != 1) {
        close(fd);
        return false;
    }
    // Asks for sysName.0 as community "tundra" over v2c, so an answer shows that the agent listens
    // and has its configuration loaded.
    const Bytes probe = BuildCommunityGet(1, "tundra", 4242, {{1, 3, 6, 1, 2, 1, 1, 5, 0}});
    const SElapser watch;
    bool ready = false;
    while (!ready && watch.elapsed() < timeoutMs) {
        int status = 0;
        // A reaped process id can be reused by the system. Setting m_pid to -1 keeps stop() from
        // signalling a stranger.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) { // the agent gave up (port taken, bad config)
            m_pid = -1;
            break;
        }
        // Sent anew in each round, because a datagram that arrives before the agent has bound its
        // port is lost. The poll below paces the rounds at 100 ms or less.
        sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            uint8_t buf[1500];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // The reply is not decoded: a datagram with at least one byte counts as ready, and a
            // failed recv leads to another round.
            ready = n > 0;
        }
    }
    close(fd);
    return ready;
}

// The probe has to run inside the namespace: ask net-snmp's snmpget there.
bool SnmpdFixture::waitReadyInNamespace(unsigned timeoutMs)
{
    const std::string target = "udp:" + m_options.probeAddress + ":" + std::to_string(m_port);
    // The probing client gets a folder of its own, so its persistent files do not mix with the
    // agent's.
    const std::string probeDir = workDir() + "/probe";
    mkdir(probeDir.c_str(), 0700);
    // No retries and a time-out of 0.2 seconds keep each run of snmpget short, so the loop returns
    // quickly to checking whether the agent has exited.
    const std::vector<std::string> args = {
        "/usr/sbin/ip", "netns", "exec", m_options.netns,    "/usr/bin/snmpget", "-v2c", "-c", "tundra", "-r", "0",
        "-t",           "0.2",   target, "1.3.6.1.2.1.1.5.0"};
    const VFTest::RunOptions options = {
        .input = {},
        .mergeErrors = false,
        .inheritEnvironment = false,
        .environment = {"MIBS=", "SNMP_PERSISTENT_DIR=" + probeDir, "SNMPCONFPATH=" + probeDir, "HOME=" + probeDir}};
    const SElapser watch;
    while (watch.elapsed() < timeoutMs) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (VFTest::Run(args, options).status == 0) return true;
        // A refused or failed probe can end at once; the pause keeps the loop from spawning
        // processes without a break.
        usleep(100000);
    }
    return false;
}

void SnmpdFixture::stop()
{
    // Makes repeated calls harmless, such as an explicit stop() followed by the destructor.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    const SElapser watch;
    int status = 0;
    // waitpid returns 0 while the child still runs. The agent gets about three seconds to end on
    // SIGTERM; after SIGKILL the wait blocks, so that the child is reaped before m_pid is cleared.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (watch.elapsed() > 3000) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    m_pid = -1;
}

ClientEnvironment::ClientEnvironment()
{
    static const char* names[3] = {"SNMP_PERSISTENT_DIR", "SNMPCONFPATH", "HOME"};
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        // Remembers whether the variable existed, because an empty saved string could mean either
        // unset or set to nothing.
        m_had[i] = v != nullptr;
        if (v) m_saved[i] = v;
        // Changes the environment of the whole process. Objects whose lifetimes overlap must go in
        // reverse order of creation, or an outdated folder is put back.
        setenv(names[i], dir().c_str(), 1);
    }
}

ClientEnvironment::~ClientEnvironment()
{
    // Must list the same names in the same order as the constructor, since the index alone links a
    // name to its saved value.
    static const char* names[3] = {"SNMP_PERSISTENT_DIR", "SNMPCONFPATH", "HOME"};
    for (int i = 0; i < 3; ++i) {
        if (m_had[i]) {
            setenv(names[i], m_saved[i].c_str(), 1);
        } else {
            unsetenv(names[i]);
        }
    }
}

SilentUdpPeer::SilentUdpPeer(bool ipv6)
{
    // On failure m_fd stays negative and m_port stays 0; ok() reports it, and the other methods
    // then do nothing.
    m_fd = BindLoopbackUdp(ipv6 ? "::1" : "127.0.0.1", 0, &m_port);
}

SilentUdpPeer::~SilentUdpPeer()
{
    if (m_fd >= 0) close(m_fd);
}

unsigned SilentUdpPeer::drain()
{
    // The receive does not block, so the count ends when the queue is empty. Empty datagrams count
    // too, and one longer than the buffer is cut but still counts once.
    unsigned n = 0;
    uint8_t buf[2048];
    while (m_fd >= 0 && recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++n;
    return n;
}

bool SilentUdpPeer::waitReadable(unsigned timeoutMs)
{
    if (m_fd < 0) return false;
    pollfd p{m_fd, POLLIN, 0};
    // False covers both a time-out and a failed poll, for example one interrupted by a signal.
    return poll(&p, 1, static_cast<int>(timeoutMs)) == 1;
}

} // namespace VfTestbed
