// A LAN of simulated printers for discovery tests, built inside the test's own network
// namespace (the test program runs as root under `unshare -n`): each printer is a network
// namespace of its own, joined to the test's namespace by a veth pair (on a bridge, or as a
// direct link of its own), with its own snmpd on port 161. Duplicate address detection is
// off everywhere, so addresses are usable at once. Everything a TestLan adds (agents, links,
// namespaces) is removed when it goes, also after a failed assertion; tests of one program
// share its namespace, so each keeps to the names it added.
//
//   VfTestbed::TestLan lan;
//   ASSERT_TRUE(lan.ready()) << lan.error();
//   ASSERT_TRUE(lan.addBridge("br0", {"10.77.0.1/24"}));
//   VfTestbed::LanPrinterOptions p;
//   p.ipv4 = "10.77.0.11/24";
//   ASSERT_GE(lan.addPrinter(p, "br0"), 0) << lan.error();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testbed/snmp/SnmpdFixture.h"

namespace VfTestbed {

struct LanPrinterOptions {
    // The printer link's IPv4 address with its prefix ("10.77.0.11/24"); empty: none.
    std::string ipv4;
    // A fixed IPv6 link-local address for the printer ("fe80::1234:5678:9abc:def0"): the
    // kernel then makes none of its own. Empty: the kernel's address from the link address.
    std::string linkLocal;
    // The printer link's hardware address ("00:1a:2b:3c:4d:5e"); empty: a random one.
    std::string mac;
    // The agent. The LAN fills in the namespace, "udp:0.0.0.0:161,udp6:[::]:161", port 161,
    // the readiness probe and "rocommunity/rocommunity6 tundra default"; set sysName,
    // printerMib, objects, realInterfaces, ... here.
    SnmpdOptions snmpd;
    // False: no agent in this namespace.
    bool runAgent = true;
};

struct LanPrinter {
    std::string netns;      // the printer's namespace
    std::string clientLink; // the test's end of its veth pair (on the bridge, or the direct link)
    std::string ipv4;       // its IPv4 address without the prefix (empty: none)
    std::unique_ptr<SnmpdFixture> agent;
};

class TestLan {
public:
    TestLan();
    ~TestLan();

    TestLan(const TestLan&) = delete;
    TestLan& operator=(const TestLan&) = delete;

    // False when this process does not run in a network namespace of its own (nothing is
    // then ever changed) or the namespace could not be prepared.
    bool ready() const { return m_ready; }
    // The last failure, with the tool's own message.
    const std::string& error() const { return m_error; }

    // A bridge in the test's namespace, up, with these addresses ("10.77.0.1/24",
    // "2001:db8:1:2::10/64").
    bool addBridge(const std::string& name, const std::vector<std::string>& addresses);
    // A veth pair with both ends in the test's namespace, both up, the addresses on `name`:
    // a link that carries no printer.
    bool addLink(const std::string& name, const std::string& peer, const std::vector<std::string>& addresses);
    // A printer on `bridge`, or, when `bridge` is empty, on a direct link of its own whose
    // test end gets `clientAddresses`. Its agent answers before this returns. The printer's
    // index, or -1.
    int addPrinter(const LanPrinterOptions& options, const std::string& bridge,
                   const std::vector<std::string>& clientAddresses = {});

    const LanPrinter& printer(size_t index) const { return *m_printers[index]; }
    size_t printerCount() const { return m_printers.size(); }
    // The printer link's IPv6 link-local address (without scope), as its namespace shows it.
    std::string printerLinkLocal(size_t index) const;
    // The IPv6 link-local address of a link in the test's namespace (without scope); waits up
    // to `timeoutMs` for the kernel to make it.
    std::string linkLocal(const std::string& link, unsigned timeoutMs = 2000) const;

    // Runs ip(8) with the arguments (no shell). False, with its output in error(), on failure.
    bool ip(const std::vector<std::string>& args, std::string* output = nullptr);

private:
    bool ipNetns(const std::string& netns, std::vector<std::string> args);
    bool addAddresses(const std::string& netns, const std::string& link, const std::vector<std::string>& addresses);
    void removeStaleNamespaces();

    bool m_ready = false;
    std::string m_error;
    std::vector<std::unique_ptr<LanPrinter>> m_printers;
    std::vector<std::string> m_links;      // links of the test's namespace to delete
    std::vector<std::string> m_namespaces; // namespaces to delete
};

} // namespace VfTestbed
