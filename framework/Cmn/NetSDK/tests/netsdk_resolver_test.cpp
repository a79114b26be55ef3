// Name resolution. Runs inside a private mount namespace (netsdk_resolver_ns.sh)
// whose name service reads only the test's hosts and services files; the
// merge and error rules are driven through a replaced getaddrinfo.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Cmn/NetSDK/SResolver.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;
namespace {

typedef TVFString<char> Str;

std::string Text(SEndpoint const& e)
{
    return e.toString().c_str();
}

// A value other than TCP or UDP prints as ANY, so a corrupt protocol value would look like
// AnyProtocol in the expected lists.
const char* ProtoName(SNet::Protocol p)
{
    return p == SNet::TCP ? "TCP" : p == SNet::UDP ? "UDP" : "ANY";
}

std::vector<std::string> Describe(std::vector<SHostEntry> const& list)
{
    std::vector<std::string> out;
    for (const SHostEntry& e : list) {
        out.push_back(Text(e.endpoint) + " " + ProtoName(e.protocol));
    }
    return out;
}

// The service form prints port, family and protocol, for example "161 v4 ANY". A family other than
// IPv4 prints as v6.
std::vector<std::string> Describe(std::vector<SServiceEntry> const& list)
{
    std::vector<std::string> out;
    for (const SServiceEntry& e : list) {
        out.push_back(std::to_string(e.port) + (e.family == SNet::IPv4 ? " v4 " : " v6 ") + ProtoName(e.protocol));
    }
    return out;
}

// ---- A replaceable getaddrinfo: answers from a table, records the call. ----

struct FakeAnswer {
    // The value goes into ai_family unchecked, and anything but AF_INET is laid out as
    // sockaddr_in6, which lets a case offer a family the resolver has to skip.
    int family;          // AF_INET, AF_INET6 or anything else
    const char* address; // numeric text
    // Host byte order; FakeGetAddrInfo converts it with htons.
    unsigned short port;
    int protocol;
    // Replaces ai_addrlen alone while the allocated address keeps its full size, so a case can
    // announce a wrong length. 0 is a real override, which is why the unset value is -1.
    int addrlenOverride; // -1: natural length
    bool nullAddress;
};

// Script and record of the replaced lookup. A test fills code and answers before it calls the
// resolver, then reads the remaining fields to see what was asked. The record holds just the
// latest call, while calls and liveLists add up over the whole test.
struct FakeResolver {
    // A nonzero value is returned before a list is built, so answers are ignored in that case.
    int code = 0;
    std::vector<FakeAnswer> answers;
    int calls = 0;
    // Goes up for each non-empty list handed out and down for each one released; it must be back
    // at 0 when the test ends.
    int liveLists = 0;
    std::string host;
    std::string service;
    // Kept apart from the text because a null argument and an empty string both leave host empty.
    bool hostNull = false;
    bool serviceNull = false;
    addrinfo hints = {};
};

// getaddrinfo has no user pointer, so the plain functions reach the state of the running test
// through this global. It is valid between SetUp and TearDown, and one test at a time can use it.
FakeResolver* g_fake = nullptr;

// Has the signature of getaddrinfo. It records the arguments, then either fails with the scripted
// code or builds a linked list in the order of the answers. With no answers it returns 0 and a
// null list. The hints are dereferenced, so the caller has to pass them.
int FakeGetAddrInfo(const char* host, const char* service, const addrinfo* hints, addrinfo** list)
{
    FakeResolver& f = *g_fake;
    ++f.calls;
    f.hostNull = host == nullptr;
    f.serviceNull = service == nullptr;
    f.host = host ? host : "";
    f.service = service ? service : "";
    f.hints = *hints;
    *list = nullptr;
    if (f.code != 0) {
        return f.code;
    }
    // tail points at the link to fill next: first the caller's list pointer, then ai_next of the
    // last node. This appends without a special case for the first node and keeps the table order,
    // which the merge and ordering cases depend on.
    addrinfo** tail = list;
    for (const FakeAnswer& a : f.answers) {
        addrinfo* ai = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo)));
        // The larger sockaddr_in6 is allocated for both families, so reading an IPv4 answer that
        // claims 28 bytes stays inside the block.
        sockaddr_in6* sa = static_cast<sockaddr_in6*>(std::calloc(1, sizeof(sockaddr_in6)));
        ai->ai_family = a.family;
        ai->ai_protocol = a.protocol;
        if (a.family == AF_INET) {
            sockaddr_in* s4 = reinterpret_cast<sockaddr_in*>(sa);
            s4->sin_family = AF_INET;
            s4->sin_port = htons(a.port);
            inet_pton(AF_INET, a.address, &s4->sin_addr);
            ai->ai_addrlen = sizeof(sockaddr_in);
        } else {
            sa->sin6_family = static_cast<sa_family_t>(a.family);
            sa->sin6_port = htons(a.port);
            inet_pton(AF_INET6, a.address, &sa->sin6_addr);
            ai->ai_addrlen = sizeof(sockaddr_in6);
        }
        // Comes after the family branches because they set the natural length that this replaces.
        if (a.addrlenOverride >= 0) {
            ai->ai_addrlen = static_cast<socklen_t>(a.addrlenOverride);
        }
        ai->ai_addr = reinterpret_cast<sockaddr*>(sa);
        // The address is released here because its only pointer is about to be cleared;
        // FakeFreeAddrInfo then passes null to free, which does nothing.
        if (a.nullAddress) {
            std::free(sa);
            ai->ai_addr = nullptr;
        }
        *tail = ai;
        tail = &ai->ai_next;
    }
    // An empty answer table leaves the list null and is not counted, matching the null check in
    // FakeFreeAddrInfo.
    if (*list != nullptr) {
        ++f.liveLists;
    }
    return 0;
}

// Undoes FakeGetAddrInfo, where node and address are separate calloc blocks. The system
// freeaddrinfo cannot be relied on for this layout, so the two fakes have to be installed as a
// pair.
void FakeFreeAddrInfo(addrinfo* list)
{
    if (list != nullptr) {
        --g_fake->liveLists;
    }
    while (list != nullptr) {
        // The link is read before the node that holds it is freed.
        addrinfo* next = list->ai_next;
        std::free(list->ai_addr);
        std::free(list);
        list = next;
    }
}

// Fixture that puts the fake pair in place of the system lookup for one test. The fake state is a
// member, so each test starts with no answers, code 0 and zero counters.
class NetSDKResolverSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the functions are swapped in, since the fakes dereference it without a check.
        g_fake = &m_fake;
        m_saved = NetSDK::Inner::SetAddrInfoFunctions({&FakeGetAddrInfo, &FakeFreeAddrInfo});
    }
    void TearDown() override
    {
        // The replacement is process-wide state. Without this restore, the tests that use the
        // hosts and services files would call a fake whose state is gone.
        NetSDK::Inner::SetAddrInfoFunctions(m_saved);
        // Runs after the test body, so lists from failed, filtered and successful lookups alike
        // have to be released by then.
        EXPECT_EQ(0, m_fake.liveLists) << "every answer list is released";
        g_fake = nullptr;
    }
    FakeResolver m_fake;
    NetSDK::Inner::SAddrInfoFunctions m_saved = {};
};

// Well-formed IPv4 answer with its natural length. A proto of 0 stands for an answer that names no
// protocol.
const FakeAnswer V4(const char* a, int proto, unsigned short port = 0)
{
    return FakeAnswer{AF_INET, a, port, proto, -1, false};
}
const FakeAnswer V6(const char* a, int proto, unsigned short port = 0)
{
    return FakeAnswer{AF_INET6, a, port, proto, -1, false};
}

} // namespace

// Drives resolveHost through rules for combining answers. Equal endpoints become one entry, and
// differing protocols widen it to ANY. A resolver bound to TCP or UDP drops answers of the other
// protocol and gives its own to answers without one. If nothing usable remains, the result is 4
// with an empty list, although the lookup itself returned 0.
TEST_F(NetSDKResolverSeam, MergeAndFilterTable)
{
    const int TCP = IPPROTO_TCP;
    const int UDP = IPPROTO_UDP;
    const struct {
        const char* name;
        SNet::Protocol resolverProtocol;
        std::vector<FakeAnswer> answers;
        int result;
        std::vector<std::string> expected;
    } cases[] = {
        {"tcp and udp merge to any",
         SNet::AnyProtocol,
         {V4("10.0.0.1", TCP), V4("10.0.0.1", UDP)},
         0,
         {"10.0.0.1 ANY"}},
        {"same protocol twice stays",
         SNet::AnyProtocol,
         {V4("10.0.0.1", TCP), V4("10.0.0.1", TCP)},
         0,
         {"10.0.0.1 TCP"}},
        {"an answer without protocol makes any",
         SNet::AnyProtocol,
         {V4("10.0.0.1", UDP), V4("10.0.0.1", 0)},
         0,
         {"10.0.0.1 ANY"}},
        {"without protocol first, then tcp",
         SNet::AnyProtocol,
         {V4("10.0.0.1", 0), V4("10.0.0.1", TCP)},
         0,
         {"10.0.0.1 ANY"}},
        {"udp resolver fills a missing protocol", SNet::UDP, {V4("10.0.0.1", 0)}, 0, {"10.0.0.1 UDP"}},
        {"udp resolver skips tcp answers", SNet::UDP, {V4("10.0.0.1", TCP)}, 4, {}},
        {"udp resolver keeps its value", SNet::UDP, {V4("10.0.0.1", UDP), V4("10.0.0.1", 0)}, 0, {"10.0.0.1 UDP"}},
        {"tcp resolver",
         SNet::TCP,
         {V4("10.0.0.2", UDP), V4("10.0.0.2", TCP), V6("::1", 0)},
         0,
         {"10.0.0.2 TCP", "[::1] TCP"}},
        {"ordered: IPv4 first, lowest first",
         SNet::AnyProtocol,
         {V6("2001:db8::1", UDP), V4("10.0.0.9", UDP), V6("::1", UDP), V4("10.0.0.2", UDP)},
         0,
         {"10.0.0.2 UDP", "10.0.0.9 UDP", "[::1] UDP", "[2001:db8::1] UDP"}},
        {"unusable answers are skipped",
         SNet::AnyProtocol,
         {V4("10.0.0.1", 132),                              // SCTP
          FakeAnswer{AF_INET, "10.0.0.2", 0, 0, 0, false},  // length 0
          FakeAnswer{AF_INET, "10.0.0.3", 0, 0, -1, true},  // no address
          FakeAnswer{AF_INET, "10.0.0.4", 0, 0, 28, false}, // IPv4 with the IPv6 length
          FakeAnswer{AF_INET6, "::4", 0, 0, 16, false},     // IPv6 with the IPv4 length
          FakeAnswer{AF_UNIX, "::5", 0, 0, -1, false}},     // another family
         4,
         {}},
        {"one good answer among bad ones",
         SNet::AnyProtocol,
         {V4("10.0.0.1", 132), V4("10.0.0.7", 0), FakeAnswer{AF_INET, "10.0.0.2", 0, 0, 0, false}},
         0,
         {"10.0.0.7 ANY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.answers = c.answers;
        // Starts with three default entries; if the resolver appended instead of replacing, they
        // would appear in the comparison.
        std::vector<SHostEntry> out(3);
        EXPECT_EQ(c.result, SResolver(c.resolverProtocol).resolveHost(Str("printer"), out));
        EXPECT_EQ(c.expected, Describe(out));
    }
}

TEST_F(NetSDKResolverSeam, ServiceModeKeepsOnlyFamilyAndPort)
{
    // The first and third answers differ in address and protocol but share IPv4 and port 161. With
    // the address ignored they merge to "161 v4 ANY". The IPv6 answer stays separate, and so does
    // port 1161.
    m_fake.answers = {V4("127.0.0.1", IPPROTO_TCP, 161), V6("::1", IPPROTO_UDP, 161), V4("127.0.0.2", IPPROTO_UDP, 161),
                      V4("127.0.0.1", IPPROTO_TCP, 1161)};
    std::vector<SServiceEntry> out;
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveService(Str("snmp"), out));
    // Family sorts before port: 1161 on IPv4 comes ahead of 161 on IPv6.
    EXPECT_EQ((std::vector<std::string>{"161 v4 ANY", "1161 v4 TCP", "161 v6 UDP"}), Describe(out));
    EXPECT_TRUE(m_fake.hostNull);
    EXPECT_EQ("snmp", m_fake.service);

    // The single form yields the first entry of the sorted list, here port 161 on IPv4.
    SServiceEntry single;
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveServiceSingle(Str("snmp"), single));
    EXPECT_EQ(161, single.port);
    EXPECT_EQ(SNet::IPv4, single.family);
}

// Checks each getaddrinfo code twice, through TranslateError directly and as the result of real
// calls. Codes outside the known set, such as -12345 and 77, become the general failure 1.
TEST_F(NetSDKResolverSeam, ErrorTable)
{
    const struct {
        int code;
        int result;
    } cases[] = {
        {EAI_ADDRFAMILY, 4}, {EAI_NODATA, 4},   {EAI_NONAME, 4}, {EAI_SERVICE, 4}, {EAI_FAMILY, 3},
        {EAI_SOCKTYPE, 3},   {EAI_BADFLAGS, 2}, {EAI_AGAIN, 1},  {EAI_FAIL, 1},    {EAI_MEMORY, 1},
        {EAI_SYSTEM, 1},     {EAI_OVERFLOW, 1}, {-12345, 1},     {77, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.result, SResolver::TranslateError(c.code));
        m_fake.code = c.code;
        // Created anew for each code, so a message from an earlier round cannot satisfy the check
        // at the end.
        VFTest::LogCapture log("VF_NET_SDK");
        // Lists and single results differ on failure: a list is emptied, hence the two entries to
        // begin with, while a single entry keeps what the caller had in it.
        std::vector<SHostEntry> list(2);
        EXPECT_EQ(c.result, SResolver(SNet::IPv4).resolve(Str("printer"), Str("snmp"), list));
        EXPECT_TRUE(list.empty());
        SHostEntry single;
        single.endpoint = SEndpoint(SIPAddress::Loopback(SNet::IPv6), 7);
        single.protocol = SNet::TCP;
        EXPECT_EQ(c.result, SResolver(SNet::UDP).resolveHostSingle(Str("printer"), single));
        EXPECT_EQ("[::1]:7", Text(single.endpoint)) << "untouched on failure";
        EXPECT_EQ(SNet::TCP, single.protocol);
        std::vector<SServiceEntry> services(1);
        EXPECT_EQ(c.result, SResolver(SNet::IPv6).resolveService(Str("snmp"), services));
        EXPECT_TRUE(services.empty());
        // The log carries the raw getaddrinfo code rather than the translated result, which keeps
        // apart the several codes that translate to the same number.
        EXPECT_TRUE(log.has("[ERROR] NET ResolveInternal: getaddrinfo error: " + std::to_string(c.code),
                            "SResolver.cpp", log4cplus::TRACE_LOG_LEVEL));
    }
}

// Checks the request rather than the answer: the resolver's family and protocol have to reach
// getaddrinfo as hints. A protocol sets socket type and protocol number together, and AnyProtocol
// leaves both at 0. The out-of-range family 3 is treated as IPv6.
TEST_F(NetSDKResolverSeam, LookupHints)
{
    m_fake.answers = {V4("10.0.0.1", 0)};
    const struct {
        SResolver resolver;
        int family;
        int socktype;
        int protocol;
    } cases[] = {
        {SResolver(SNet::IPv4), AF_INET, 0, 0},
        {SResolver(SNet::IPv6), AF_INET6, 0, 0},
        {SResolver(static_cast<SNet::Family>(3)), AF_INET6, 0, 0},
        {SResolver(SNet::AnyProtocol), AF_UNSPEC, 0, 0},
        {SResolver(SNet::TCP), AF_UNSPEC, SOCK_STREAM, IPPROTO_TCP},
        {SResolver(SNet::IPv6, SNet::UDP), AF_INET6, SOCK_DGRAM, IPPROTO_UDP},
    };
    for (const auto& c : cases) {
        std::vector<SHostEntry> out;
        // The result is not checked, because the one IPv4 answer in the table does not suit each
        // resolver; what counts is the recorded call.
        c.resolver.resolveHost(Str("printer"), out);
        EXPECT_EQ(c.family, m_fake.hints.ai_family);
        EXPECT_EQ(c.socktype, m_fake.hints.ai_socktype);
        EXPECT_EQ(c.protocol, m_fake.hints.ai_protocol);
        EXPECT_EQ(0, m_fake.hints.ai_flags);
        EXPECT_EQ("printer", m_fake.host);
        // A host-only lookup passes a null service, not an empty string.
        EXPECT_TRUE(m_fake.serviceNull);
    }

    // A numeric host with service "0" is looked up (port 0 is not numeric),
    // with the numeric-host flag.
    std::vector<SHostEntry> out;
    m_fake.answers = {V4("10.0.0.1", IPPROTO_UDP, 0)};
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolve(Str("10.0.0.1"), Str("0"), out));
    // The six cases above made one lookup each, so a difference of 1 shows that this call reached
    // getaddrinfo exactly once.
    EXPECT_EQ(1, m_fake.calls - 6);
    EXPECT_EQ(AI_NUMERICHOST, m_fake.hints.ai_flags);
    EXPECT_EQ("10.0.0.1", m_fake.host);
    EXPECT_EQ("0", m_fake.service);
    // A text that is numeric only for the other family is looked up as a name.
    SResolver(SNet::IPv4).resolve(Str("::1"), Str("161"), out);
    EXPECT_EQ(0, m_fake.hints.ai_flags);
    // A scope suffix still counts as a numeric address; the lookup is needed here just for the
    // service name.
    SResolver(SNet::AnyProtocol).resolve(Str("fe80::1%7"), Str("snmp"), out);
    EXPECT_EQ(AI_NUMERICHOST, m_fake.hints.ai_flags);
}

// When the texts given are numeric and fit the resolver, the entry is built from them directly.
// The fake has no answers, and its call count has to stay 0 throughout.
TEST_F(NetSDKResolverSeam, NumericTextsNeedNoLookup)
{
    std::vector<SHostEntry> hosts(2);
    ASSERT_EQ(0, SResolver(SNet::UDP).resolveHost(Str("192.168.1.10"), hosts));
    EXPECT_EQ((std::vector<std::string>{"192.168.1.10 UDP"}), Describe(hosts));
    // Brackets and a scope are accepted in a host text.
    ASSERT_EQ(0, SResolver(SNet::IPv6).resolveHost(Str("[fe80::1%9]"), hosts));
    EXPECT_EQ((std::vector<std::string>{"[fe80::1%9] ANY"}), Describe(hosts));
    ASSERT_EQ(0, SResolver(SNet::TCP).resolve(Str("10.0.0.1"), Str("161"), hosts));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:161 TCP"}), Describe(hosts));
    // 65535 is the highest port, so the upper end of the range still counts as numeric.
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolve(Str("::1"), Str("65535"), hosts));
    EXPECT_EQ((std::vector<std::string>{"[::1]:65535 ANY"}), Describe(hosts));

    std::vector<SServiceEntry> services;
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveService(Str("161"), services));
    // A numeric service names no family, so a resolver without one returns an entry for IPv4 and
    // one for IPv6. A resolver with a family returns just its own.
    EXPECT_EQ((std::vector<std::string>{"161 v4 ANY", "161 v6 ANY"}), Describe(services));
    ASSERT_EQ(0, SResolver(SNet::IPv4, SNet::UDP).resolveService(Str("161"), services));
    EXPECT_EQ((std::vector<std::string>{"161 v4 UDP"}), Describe(services));
    ASSERT_EQ(0, SResolver(SNet::IPv6).resolveService(Str("161"), services));
    EXPECT_EQ((std::vector<std::string>{"161 v6 ANY"}), Describe(services));
    EXPECT_EQ(0, m_fake.calls);

    // Starts as an IPv6 address to show that a successful call replaces the family as well as the
    // value.
    SIPAddress address = SIPAddress::Loopback(SNet::IPv6);
    ASSERT_TRUE(SIPAddress::FromStringWithResolve(Str("10.0.0.5"), address));
    EXPECT_EQ("10.0.0.5", std::string(address.toString().c_str()));
    EXPECT_EQ(0, m_fake.calls);
}

// An empty text is refused with 2 before getaddrinfo is called, and nothing is logged. Lists are
// still emptied, so a caller cannot go on with entries from an earlier call.
TEST_F(NetSDKResolverSeam, EmptyTextsAreInvalidArguments)
{
    VFTest::LogCapture log("VF_NET_SDK");
    std::vector<SHostEntry> hosts(1);
    std::vector<SServiceEntry> services(1);
    SHostEntry host;
    SServiceEntry service;
    const SResolver r(SNet::AnyProtocol);
    EXPECT_EQ(2, r.resolve(Str(""), Str("161"), hosts));
    EXPECT_TRUE(hosts.empty());
    // The call before emptied the list, so it needs an entry again for the next check to mean
    // something.
    hosts.resize(1);
    EXPECT_EQ(2, r.resolve(Str("printer"), Str(""), hosts));
    EXPECT_TRUE(hosts.empty());
    EXPECT_EQ(2, r.resolveHost(Str(""), hosts));
    EXPECT_EQ(2, r.resolveService(Str(""), services));
    EXPECT_TRUE(services.empty());
    EXPECT_EQ(2, r.resolveSingle(Str(""), Str(""), host));
    EXPECT_EQ(2, r.resolveHostSingle(Str(""), host));
    EXPECT_EQ(2, r.resolveServiceSingle(Str(""), service));
    // A reverse lookup with neither a host nor a service output has nothing to deliver and counts
    // as an invalid argument too.
    EXPECT_EQ(2, SResolver::Resolve(SEndpoint(), true, nullptr, nullptr));
    EXPECT_EQ(0, m_fake.calls);
    EXPECT_TRUE(log.events().empty());
}

// ---- Real lookups through the test's hosts and services files. ----

class NetSDKResolverFiles : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so these checks act as a gate and
    // not just as a report.
    void SetUp() override
    {
        // Never query the real name service: only run inside the wrapper's
        // namespace, recognised by its files.
        ASSERT_NE(std::string::npos, VFTest::ReadText("/etc/hosts").find("netsdk-test-hosts"))
            << "run through netsdk_resolver_ns.sh: /etc/hosts is not the test's file";
        std::istringstream nss(VFTest::ReadText("/etc/nsswitch.conf"));
        std::string line;
        bool filesOnly = false;
        while (std::getline(nss, line)) {
            // rfind with position 0 matches at the start of the line alone, so a commented-out
            // hosts line is ignored. With no hosts line filesOnly stays false and the test stops.
            if (line.rfind("hosts:", 0) == 0) {
                // Plain substring tests: "hosts: files" passes, "hosts: files dns" does not, and
                // neither does a source such as mdns4, because it contains dns.
                filesOnly = line.find("dns") == std::string::npos && line.find("files") != std::string::npos;
            }
        }
        ASSERT_TRUE(filesOnly) << "the host lookup must use local files only";
    }
};

// The same name is looked up with different resolvers. A protocol changes just the label of the
// four addresses, while a family cuts the list to two. The vector is reused between calls, so each
// result must replace the one before.
TEST_F(NetSDKResolverFiles, HostLists)
{
    std::vector<SHostEntry> out;
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveHost(Str("printer.test"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.1 ANY", "10.1.2.3 ANY", "[2001:db8::1] ANY", "[2001:db8::5] ANY"}),
              Describe(out));
    ASSERT_EQ(0, SResolver(SNet::UDP).resolveHost(Str("printer.test"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.1 UDP", "10.1.2.3 UDP", "[2001:db8::1] UDP", "[2001:db8::5] UDP"}),
              Describe(out));
    ASSERT_EQ(0, SResolver(SNet::IPv6).resolveHost(Str("printer.test"), out));
    EXPECT_EQ((std::vector<std::string>{"[2001:db8::1] ANY", "[2001:db8::5] ANY"}), Describe(out));
    ASSERT_EQ(0, SResolver(SNet::IPv4, SNet::TCP).resolveHost(Str("printer.test"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.1 TCP", "10.1.2.3 TCP"}), Describe(out));

    SHostEntry single;
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveHostSingle(Str("printer.test"), single));
    EXPECT_EQ("10.1.2.1", Text(single.endpoint)) << "the lowest IPv4 address";
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveHostSingle(Str("localhost"), single));
    EXPECT_EQ("127.0.0.1", Text(single.endpoint)) << "IPv4 loopback before ::1";
    // A short name works in the forward direction too; the address is the one that the reverse
    // lookup further down names office-printer.example.test.
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveHostSingle(Str("office-printer"), single));
    EXPECT_EQ("192.0.2.10", Text(single.endpoint));
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveHost(Str("localhost"), out));
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1 ANY", "[::1] ANY"}), Describe(out));
}

TEST_F(NetSDKResolverFiles, HostAndServiceTogether)
{
    std::vector<SHostEntry> out;
    ASSERT_EQ(0, SResolver(SNet::UDP).resolve(Str("printer.test"), Str("snmp"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.1:161 UDP", "10.1.2.3:161 UDP", "[2001:db8::1]:161 UDP",
                                        "[2001:db8::5]:161 UDP"}),
              Describe(out));
    // The resolver asks for no protocol, yet the entries say TCP: the protocol comes from the
    // service entry. For snmp, which exists for both protocols, the same kind of resolver gives
    // ANY.
    ASSERT_EQ(0, SResolver(SNet::IPv4).resolve(Str("printer.test"), Str("printer"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.1:515 TCP", "10.1.2.3:515 TCP"}), Describe(out));
    // Service "0" goes through a lookup and yields port 0, which the text form leaves out.
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolve(Str("10.1.2.3"), Str("0"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.3 ANY"}), Describe(out));
    ASSERT_EQ(0, SResolver(SNet::UDP).resolve(Str("10.1.2.3"), Str("snmp-trap"), out));
    EXPECT_EQ((std::vector<std::string>{"10.1.2.3:162 UDP"}), Describe(out));

    SHostEntry single;
    ASSERT_EQ(0, SResolver(SNet::IPv6, SNet::UDP).resolveSingle(Str("printer.test"), Str("snmp"), single));
    EXPECT_EQ("[2001:db8::1]:161", Text(single.endpoint));
    EXPECT_EQ(SNet::UDP, single.protocol);
}

// Shows how the protocols of a service entry reach the result: both give ANY, a single one gives
// that protocol, and a resolver bound to the other one finds nothing.
TEST_F(NetSDKResolverFiles, Services)
{
    std::vector<SServiceEntry> out;
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveService(Str("snmp"), out));
    EXPECT_EQ((std::vector<std::string>{"161 v4 ANY", "161 v6 ANY"}), Describe(out));
    ASSERT_EQ(0, SResolver(SNet::TCP).resolveService(Str("snmp"), out));
    EXPECT_EQ((std::vector<std::string>{"161 v4 TCP", "161 v6 TCP"}), Describe(out));
    ASSERT_EQ(0, SResolver(SNet::AnyProtocol).resolveService(Str("snmp-trap"), out));
    EXPECT_EQ((std::vector<std::string>{"162 v4 UDP", "162 v6 UDP"}), Describe(out));
    ASSERT_EQ(0, SResolver(SNet::IPv6).resolveService(Str("printer"), out));
    EXPECT_EQ((std::vector<std::string>{"515 v6 TCP"}), Describe(out));
    // The service exists, but for TCP alone, so a UDP resolver gets 4. The list still held the 515
    // entry from the call before and has to be emptied.
    EXPECT_EQ(4, SResolver(SNet::UDP).resolveService(Str("printer"), out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(4, SResolver(SNet::AnyProtocol).resolveService(Str("no-such-service"), out));
}

TEST_F(NetSDKResolverFiles, UnknownHost)
{
    VFTest::LogCapture log("VF_NET_SDK");
    std::vector<SHostEntry> out(2);
    EXPECT_EQ(4, SResolver(SNet::AnyProtocol).resolveHost(Str("nosuch.test"), out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(log.has("[ERROR] NET ResolveInternal: getaddrinfo error: " + std::to_string(EAI_NONAME),
                        "SResolver.cpp", log4cplus::TRACE_LOG_LEVEL));
    // The name exists with an IPv6 address only; for an IPv4 resolver that is the same result as
    // an unknown name.
    EXPECT_EQ(4, SResolver(SNet::IPv4).resolveHost(Str("v6only.test"), out));

    SIPAddress address(SNet::IPv4);
    EXPECT_FALSE(SIPAddress::FromStringWithResolve(Str("nosuch.test"), address));
    EXPECT_EQ("0.0.0.0", std::string(address.toString().c_str())) << "untouched";
    ASSERT_TRUE(SIPAddress::FromStringWithResolve(Str("printer.test"), address));
    EXPECT_EQ("10.1.2.1", std::string(address.toString().c_str()));
    // The address held an IPv4 value from the call before; with no IPv4 entry for the name, the
    // IPv6 one is taken and the family changes.
    ASSERT_TRUE(SIPAddress::FromStringWithResolve(Str("v6only.test"), address));
    EXPECT_EQ("2001:db8::7", std::string(address.toString().c_str()));
}

// Covers the way from address to name. Either output may be null as long as the other is given,
// and a missing name is no error: the numeric text is returned with result 0.
TEST_F(NetSDKResolverFiles, ReverseLookups)
{
    SIPAddress printer;
    ASSERT_TRUE(SIPAddress::FromString(Str("10.1.2.3"), printer));
    Str host("stale");
    ASSERT_EQ(0, SResolver::Resolve(printer, true, host));
    EXPECT_EQ(std::string("printer.test"), host.c_str());

    Str service;
    ASSERT_EQ(0, SResolver::Resolve(SEndpoint(printer, 161), true, &host, &service));
    EXPECT_EQ(std::string("printer.test"), host.c_str());
    EXPECT_EQ(std::string("snmp"), service.c_str());
    ASSERT_EQ(0, SResolver::Resolve(SEndpoint(printer, 161), false, nullptr, &service));
    EXPECT_EQ(std::string("snmp"), service.c_str());
    // No service is listed for port 4242, so the number itself comes back as text.
    ASSERT_EQ(0, SResolver::Resolve(SEndpoint(printer, 4242), true, nullptr, &service));
    EXPECT_EQ(std::string("4242"), service.c_str());

    SIPAddress unknown;
    ASSERT_TRUE(SIPAddress::FromString(Str("192.0.2.99"), unknown));
    ASSERT_EQ(0, SResolver::Resolve(unknown, true, host));
    EXPECT_EQ(std::string("192.0.2.99"), host.c_str()) << "numeric when no name is known";

    SIPAddress v6;
    ASSERT_TRUE(SIPAddress::FromString(Str("2001:db8::7"), v6));
    ASSERT_EQ(0, SResolver::Resolve(v6, true, host));
    EXPECT_EQ(std::string("v6only.test"), host.c_str());
}

// The wrapper names this host "netsdk-host.example.test": without the full
// name, a name in the local domain loses its domain part; others stay whole.
TEST_F(NetSDKResolverFiles, ShortNamesDropTheLocalDomain)
{
    // The local domain is what follows the first dot of this name, example.test. It is checked
    // first because the expectations below depend on it.
    Str local;
    ASSERT_EQ(0, SResolver::GetHostName(local));
    ASSERT_EQ(std::string("netsdk-host.example.test"), local.c_str());

    SIPAddress office;
    ASSERT_TRUE(SIPAddress::FromString(Str("192.0.2.10"), office));
    Str host;
    ASSERT_EQ(0, SResolver::Resolve(office, true, host));
    EXPECT_EQ(std::string("office-printer.example.test"), host.c_str());
    ASSERT_EQ(0, SResolver::Resolve(office, false, host));
    EXPECT_EQ(std::string("office-printer"), host.c_str());
    Str service;
    // The short form applies to the host alone; the service name is unaffected.
    ASSERT_EQ(0, SResolver::Resolve(SEndpoint(office, 161), false, &host, &service));
    EXPECT_EQ(std::string("office-printer"), host.c_str());
    EXPECT_EQ(std::string("snmp"), service.c_str());

    SIPAddress printer;
    ASSERT_TRUE(SIPAddress::FromString(Str("10.1.2.3"), printer));
    // printer.test does not end in .example.test, so there is nothing to cut even though short
    // names were asked for.
    ASSERT_EQ(0, SResolver::Resolve(printer, false, host));
    EXPECT_EQ(std::string("printer.test"), host.c_str()) << "another domain stays whole";
}

// Compares with gethostname directly and needs no special host name, so it runs without the
// fixture and outside the namespace as well.
TEST(NetSDKResolver, LocalHostName)
{
    // Zero-filled and one byte larger than the size passed on, so the text is terminated even if
    // the name is cut.
    char expected[1024] = {};
    ASSERT_EQ(0, gethostname(expected, sizeof(expected) - 1));
    Str name("stale");
    ASSERT_EQ(0, SResolver::GetHostName(name));
    EXPECT_EQ(std::string(expected), name.c_str());
}

TEST_F(NetSDKResolverFiles, ReverseLookupFailureIsLoggedAndTranslated)
{
    sockaddr_in odd = {};
    odd.sin_family = AF_APPLETALK; // no internet address: refused before any lookup
    VFTest::LogCapture log("VF_NET_SDK");
    Str host("keep");
    // EAI_FAMILY translates to 3, as in the table for forward lookups, and the host output keeps
    // its old text on failure.
    EXPECT_EQ(3, SResolver::Resolve(SEndpoint(odd), true, &host, nullptr));
    EXPECT_EQ(std::string("keep"), host.c_str());
    EXPECT_TRUE(log.has("[ERROR] NET SResolver::Resolve: getnameinfo error: " + std::to_string(EAI_FAMILY),
                        "SResolver.cpp", log4cplus::TRACE_LOG_LEVEL));
}
