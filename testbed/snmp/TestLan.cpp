/*
 * Builds a test network by running the ip tool, and keeps the names of what it created so that the
 * destructor can delete it. The constructor checks the namespace, clears leftovers of dead
 * programs and sets m_ready, without which addBridge, addLink and addPrinter refuse to work.
 * Nearly all changes go through ip(), which puts the tool's output into m_error on failure. A name
 * enters m_links or m_namespaces right after its creation, so cleanup covers a half-built printer
 * too, while m_printers receives a printer only once all its steps have succeeded.
 */
#include "testbed/snmp/TestLan.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "framework/Cmn/Common/SElapser.h"

namespace VfTestbed {

namespace {

using VelmoraFramework::SElapser;

// Printer namespaces are named "vflan<pid>-<n>": unique across test programs, and those of a
// program that died can be told and removed.
const char kNamespacePrefix[] = "vflan";

// Shared by all TestLan objects of the process, so no two printers get the same names. In process
// 4242 the first printer gets namespace "vflan4242-1" and client link "vfh1".
std::atomic<unsigned> g_next{0};

VFTest::RunResult RunQuiet(const std::vector<std::string>& args)
{
    return VFTest::Run(args, {.input = {}, .mergeErrors = true, .inheritEnvironment = true, .environment = {}});
}

std::string Join(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

bool IsIPv6(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

// Turns duplicate address detection off for `link` (or "all" and "default") in the
// namespace that /proc/sys shows this process: the test's own.
void NoDad(const std::string& link)
{
    const std::string path = "/proc/sys/net/ipv6/conf/" + link + "/accept_dad";
    VFTest::WriteFile(path, std::string("0\n"));
}

// The first link-local address in `ip -6 -o addr show ... scope link` output.
std::string FirstLinkLocal(const std::string& output)
{
    // From "2: eth0 inet6 fe80::1/64 scope link" the loop skips to "inet6", takes the next word
    // and cuts it at the slash, giving "fe80::1".
    std::istringstream lines(output);
    std::string word;
    while (lines >> word) {
        if (word == "inet6" && lines >> word) {
            return word.substr(0, word.find('/'));
        }
    }
    return std::string();
}

} // namespace

TestLan::TestLan()
{
    if (!InOwnNetworkNamespace()) {
        m_error = "not in a network namespace of its own: run the test program under `unshare -n` as root";
        return;
    }
    removeStaleNamespaces();
    // "default" seeds the settings of links created later, "all" applies across the namespace.
    NoDad("all");
    NoDad("default");
    // Loopback is down in a fresh network namespace. This comes last, so m_ready is true only when
    // the tool really worked.
    m_ready = ip({"link", "set", "lo", "up"});
}

TestLan::~TestLan()
{
    // The agents run inside the printer namespaces, so they are stopped before links and
    // namespaces go.
    for (auto& printer : m_printers) {
        if (printer->agent) printer->agent->stop();
    }
    m_printers.clear();
    // Newest first, ignoring failures: a name that is already gone must not keep the rest from
    // being removed.
    for (auto it = m_links.rbegin(); it != m_links.rend(); ++it) {
        RunQuiet({"/usr/sbin/ip", "link", "del", *it});
    }
    for (auto it = m_namespaces.rbegin(); it != m_namespaces.rend(); ++it) {
        RunQuiet({"/usr/sbin/ip", "netns", "del", *it});
    }
}

void TestLan::removeStaleNamespaces()
{
    // The ip tool keeps one entry per named namespace here; no folder means there is nothing to
    // clean.
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) return;
    // Names are collected first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, sizeof kNamespacePrefix - 1, kNamespacePrefix) != 0) continue;
        // strtol stops at the dash: "vflan4242-3" gives 4242. A name without digits gives 0 and is
        // left alone.
        const long pid = std::strtol(name.c_str() + sizeof kNamespacePrefix - 1, nullptr, 10);
        // Signal 0 only probes. ESRCH means that the process is gone; EPERM would mean that it
        // lives under another user, so its namespace stays.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : stale) RunQuiet({"/usr/sbin/ip", "netns", "del", name});
}

bool TestLan::ip(const std::vector<std::string>& args, std::string* output)
{
    std::vector<std::string> full = {"/usr/sbin/ip"};
    full.insert(full.end(), args.begin(), args.end());
    const VFTest::RunResult result = RunQuiet(full);
    // Handed over on failure too, before the status is looked at.
    if (output) *output = result.out;
    if (result.status != 0) {
        m_error = "ip " + Join(args) + ": " + result.out;
        return false;
    }
    return true;
}

bool TestLan::ipNetns(const std::string& netns, std::vector<std::string> args)
{
    // The tool wants -n before the object, so it goes in front: "link set lo up" becomes "-n
    // vflan4242-1 link set lo up".
    args.insert(args.begin(), {"-n", netns});
    return ip(args);
}

// An empty `netns` means the test's own namespace. Stops at the first failure, leaving the
// addresses added so far in place.
bool TestLan::addAddresses(const std::string& netns, const std::string& link, const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses) {
        std::vector<std::string> args = {"addr", "add", address, "dev", link};
        if (IsIPv6(address)) args.push_back("nodad");
        if (!(netns.empty() ? ip(args) : ipNetns(netns, args))) return false;
    }
    return true;
}

bool TestLan::addBridge(const std::string& name, const std::vector<std::string>& addresses)
{
    if (!m_ready) return false;
    if (!ip({"link", "add", name, "type", "bridge"})) return false;
    m_links.push_back(name);
    NoDad(name);
    // No waiting for the spanning tree: ports forward at once.
    return ip({"link", "set", name, "type", "bridge", "forward_delay", "0"}) && addAddresses("", name, addresses) &&
           ip({"link", "set", name, "up"});
}

bool TestLan::addLink(const std::string& name, const std::string& peer, const std::vector<std::string>& addresses)
{
    if (!m_ready) return false;
    if (!ip({"link", "add", name, "type", "veth", "peer", "name", peer})) return false;
    // Only one end is recorded: deleting it removes its peer as well.
    m_links.push_back(name);
    NoDad(name);
    NoDad(peer);
    return addAddresses("", name, addresses) && ip({"link", "set", name, "up"}) && ip({"link", "set", peer, "up"});
}

int TestLan::addPrinter(const LanPrinterOptions& options, const std::string& bridge,
                        const std::vector<std::string>& clientAddresses)
{
    if (!m_ready) return -1;
    // The number is used up even when a later step fails, so it can differ from the returned
    // index.
    const unsigned n = ++g_next;
    auto printer = std::make_unique<LanPrinter>();
    printer->netns = kNamespacePrefix + std::to_string(getpid()) + "-" + std::to_string(n);
    printer->clientLink = "vfh" + std::to_string(n);
    if (!options.ipv4.empty()) printer->ipv4 = options.ipv4.substr(0, options.ipv4.find('/'));

    if (!ip({"netns", "add", printer->netns})) return -1;
    m_namespaces.push_back(printer->netns);
    // NoDad() reaches only this process's namespace, so the printer's is set by a sysctl run
    // inside it, before eth0 exists.
    const std::vector<std::string> sysctl = {"/usr/sbin/ip",
                                             "netns",
                                             "exec",
                                             printer->netns,
                                             "/usr/sbin/sysctl",
                                             "-qw",
                                             "net.ipv6.conf.all.accept_dad=0",
                                             "net.ipv6.conf.default.accept_dad=0"};
    const VFTest::RunResult noDad = RunQuiet(sysctl);
    if (noDad.status != 0) {
        m_error = "sysctl in " + printer->netns + ": " + noDad.out;
        return -1;
    }
    // The peer is created directly inside the printer's namespace, which lets every printer call
    // its end eth0 without a clash.
    if (!ipNetns(printer->netns, {"link", "set", "lo", "up"}) ||
        !ip({"link", "add", printer->clientLink, "type", "veth", "peer", "name", "eth0", "netns", printer->netns})) {
        return -1;
    }
    m_links.push_back(printer->clientLink);
    NoDad(printer->clientLink);
    // Set while the link is still down, because the kernel derives its own link-local address from
    // the hardware address when the link comes up.
    if (!options.mac.empty() && !ipNetns(printer->netns, {"link", "set", "eth0", "address", options.mac})) return -1;
    if (!options.linkLocal.empty()) {
        // No address of the kernel's own: this must be set before the link comes up.
        if (!ipNetns(printer->netns, {"link", "set", "eth0", "addrgenmode", "none"}) ||
            !addAddresses(printer->netns, "eth0", {options.linkLocal + "/64"})) {
            return -1;
        }
    }
    if (!options.ipv4.empty() && !addAddresses(printer->netns, "eth0", {options.ipv4})) return -1;
    if (!ipNetns(printer->netns, {"link", "set", "eth0", "up"})) return -1;
    if (bridge.empty()) {
        if (!addAddresses("", printer->clientLink, clientAddresses)) return -1;
    } else {
        // A bridge port carries no addresses of its own: the bridge does.
        VFTest::WriteFile("/proc/sys/net/ipv6/conf/" + printer->clientLink + "/disable_ipv6", std::string("1\n"));
        if (!ip({"link", "set", printer->clientLink, "master", bridge})) return -1;
    }
    if (!ip({"link", "set", printer->clientLink, "up"})) return -1;

    if (options.runAgent) {
        // A copy, so the caller's options stay as they are; the fields assigned below override
        // what the caller put there, except extraConfig, which is kept after the added lines.
        SnmpdOptions agent = options.snmpd;
        agent.netns = printer->netns;
        agent.agentAddress = "udp:0.0.0.0:161,udp6:[::]:161";
        agent.port = 161;
        agent.probeAddress = "127.0.0.1";
        agent.extraConfig =
            "rocommunity  tundra default@TUNDRAVIEW@\nrocommunity6 tundra default@TUNDRAVIEW@\n" + agent.extraConfig;
        printer->agent = std::make_unique<SnmpdFixture>(agent);
        std::string why;
        if (!printer->agent->start(&why)) {
            m_error = "snmpd in " + printer->netns + ": " + why;
            return -1;
        }
    }
    m_printers.push_back(std::move(printer));
    return static_cast<int>(m_printers.size() - 1);
}

// `index` must be below printerCount(), as it is not checked. Asks once without waiting, so the
// result is empty when no such address is shown.
std::string TestLan::printerLinkLocal(size_t index) const
{
    const VFTest::RunResult result = RunQuiet(
        {"/usr/sbin/ip", "-n", m_printers[index]->netns, "-6", "-o", "addr", "show", "dev", "eth0", "scope", "link"});
    return FirstLinkLocal(result.out);
}

std::string TestLan::linkLocal(const std::string& link, unsigned timeoutMs) const
{
    const SElapser watch;
    for (;;) {
        const VFTest::RunResult result =
            RunQuiet({"/usr/sbin/ip", "-6", "-o", "addr", "show", "dev", link, "scope", "link"});
        const std::string address = FirstLinkLocal(result.out);
        // The address is tested after at least one query, even with a timeout of 0; once time is
        // up the result is the empty string.
        if (!address.empty() || watch.elapsed() >= timeoutMs) return address;
        usleep(20000);
    }
}

} // namespace VfTestbed
