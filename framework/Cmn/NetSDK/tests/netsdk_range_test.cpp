// Address ranges: successor and predecessor against 128-bit arithmetic, and
// forward and reverse walks including carry and wrap-around.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "testbed/support/NetSDKTestTools.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// The reference for IPv6 stepping: the tests move an address through the library, repeat the step
// on this integer and compare. Being unsigned, it wraps modulo 2^128, so the step over either end
// of the address space needs no special case.
typedef unsigned __int128 u128;

using NetSDKTest::Addr;

// Reads the raw bytes as one number, most significant byte first. An address of 4 bytes ends up in
// the low 32 bits.
u128 ToU128(SIPAddress const& a)
{
    u128 v = 0;
    for (unsigned i = 0; i < a.rawLength(); ++i) {
        v = (v << 8) | a.raw()[i];
    }
    return v;
}

// The constructor takes the low 64 bits first and the high 64 bits second. Swapping them would
// break the round trip that the IPv6 test checks before it looks at any step.
SIPAddress FromU128(u128 v, unsigned scope)
{
    return SIPAddress(static_cast<unsigned long long>(v), static_cast<unsigned long long>(v >> 64), scope);
}

// Lists the addresses an iterator visits, as text without scope. The limit ends walks that would
// otherwise run through nearly the whole address space.
std::vector<std::string> Walk(SIPAddressRange const& range, bool reverse, size_t limit = 1000)
{
    std::vector<std::string> visited;
    if (!reverse) {
        for (SIPAddressRange::const_iterator it = range.begin(); it != range.end() && visited.size() < limit; ++it) {
            visited.push_back(it->toString(false).c_str());
        }
    } else {
        // Reverse iterators are advanced with ++ as well; the direction is stored in the iterator,
        // which then steps downwards.
        for (SIPAddressRange::const_iterator it = range.rbegin(); it != range.rend() && visited.size() < limit; ++it) {
            visited.push_back((*it).toString(false).c_str());
        }
    }
    return visited;
}

} // namespace

TEST(NetSDKRange, IPv6StepsMatch128BitArithmetic)
{
    // A fixed seed repeats the same samples from run to run, so a failure can be reproduced.
    std::mt19937_64 rng(4242);
    std::vector<u128> samples = {
        0,
        1,
        ~static_cast<u128>(0),
        ~static_cast<u128>(0) - 1,
        static_cast<u128>(0xFFFFFFFFFFFFFFFFull), // low half full: carry
        static_cast<u128>(1) << 64,               // low half empty: borrow
        (static_cast<u128>(0x20010db800000000ull) << 64) | 0xFFFFFFFFFFFFFFFFull,
    };
    for (int i = 0; i < 5000; ++i) {
        u128 v = (static_cast<u128>(rng()) << 64) | rng();
        if (i % 3 == 0) {
            // All ones in the low half make the next step carry into the high half, which random
            // values would practically never do.
            v |= 0xFFFFFFFFFFFFFFFFull; // exercise the carry often
        }
        // Runs after the carry case, so when i is a multiple of 15 the low half ends up empty and
        // the sample tests the borrow.
        if (i % 5 == 0) {
            v &= ~static_cast<u128>(0xFFFFFFFFFFFFFFFFull); // and the borrow
        }
        samples.push_back(v);
    }
    for (u128 v : samples) {
        // Takes the scope from the three lowest bits, so it varies from 0 to 7: a full low half
        // gives 7, an empty one 0. Both steps must keep it.
        const unsigned scope = static_cast<unsigned>(v) & 7;
        const SIPAddress a = FromU128(v, scope);
        // Proves the two conversion helpers first, so that a mismatch further down points to the
        // stepping.
        ASSERT_EQ(v, ToU128(a));
        const SIPAddress next = GetNextIPAddress(a);
        const SIPAddress prev = GetPrevIPAddress(a);
        // At the top of the space v + 1 wraps to 0, so the successor of the all-ones address is
        // "::". In the same way the predecessor of "::" is all ones.
        ASSERT_EQ(static_cast<u128>(v + 1), ToU128(next)) << a.toString(false).c_str();
        ASSERT_EQ(static_cast<u128>(v - 1), ToU128(prev)) << a.toString(false).c_str();
        ASSERT_EQ(scope, next.scopeId());
        ASSERT_EQ(scope, prev.scopeId());
        ASSERT_EQ(SNet::IPv6, next.family());
    }
}

TEST(NetSDKRange, IPv4StepsWrapAt32Bits)
{
    std::mt19937 rng(17);
    // Both ends of the 32-bit space and their neighbours, plus 0x0A0000FF, whose successor
    // 0x0A000100 carries out of the lowest byte.
    std::vector<unsigned> samples = {0u, 1u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x0A0000FFu};
    for (int i = 0; i < 2000; ++i) {
        samples.push_back(rng());
    }
    for (unsigned v : samples) {
        const SIPAddress a(v);
        unsigned next = 0;
        unsigned prev = 0;
        ASSERT_TRUE(GetNextIPAddress(a).toIPv4(next));
        ASSERT_TRUE(GetPrevIPAddress(a).toIPv4(prev));
        // Unsigned arithmetic wraps as the addresses should: 0xFFFFFFFF + 1 is 0, and 0 - 1 is
        // 0xFFFFFFFF.
        ASSERT_EQ(v + 1u, next);
        ASSERT_EQ(v - 1u, prev);
        // Wrapping must not spill over into a longer address: the result stays IPv4.
        ASSERT_EQ(SNet::IPv4, GetNextIPAddress(a).family());
        ASSERT_EQ(0u, GetNextIPAddress(a).scopeId());
    }
}

TEST(NetSDKRange, WalksTable)
{
    const struct {
        const char* first;
        const char* last;
        // Texts as toString writes them, which can differ from the input: "::1:0:0:0:0" comes back
        // as "0:0:0:1::", because the longer run of zeros is the one shortened.
        std::vector<std::string> forward;
        const char* end;  // text of end()
        const char* rend; // text of rend()
    } cases[] = {
        {"10.0.0.1", "10.0.0.3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, "10.0.0.4", "10.0.0.0"},
        {"10.0.0.7", "10.0.0.7", {"10.0.0.7"}, "10.0.0.8", "10.0.0.6"},
        {"10.0.0.255", "10.0.1.0", {"10.0.0.255", "10.0.1.0"}, "10.0.1.1", "10.0.0.254"},
        {"::ffff:ffff:ffff:ffff",
         "::1:0:0:0:0",
         {"::ffff:ffff:ffff:ffff", "0:0:0:1::"},
         "::1:0:0:0:1",
         "::ffff:ffff:ffff:fffe"},
        {"255.255.255.254", "255.255.255.255", {"255.255.255.254", "255.255.255.255"}, "0.0.0.0", "255.255.255.253"},
        {"0.0.0.0", "0.0.0.1", {"0.0.0.0", "0.0.0.1"}, "0.0.0.2", "255.255.255.255"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
         "::",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffd"},
        {"::", "::1", {"::", "::1"}, "::2", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        // The full range ends where it begins, so it visits nothing.
        {"0.0.0.0", "255.255.255.255", {}, "0.0.0.0", "255.255.255.255"},
        {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {}, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " - " + c.last);
        const SIPAddressRange range(Addr(c.first), Addr(c.last));
        EXPECT_TRUE(range.isValid());
        EXPECT_EQ(c.forward, Walk(range, false));
        std::vector<std::string> backward(c.forward.rbegin(), c.forward.rend());
        // The reverse walk must visit the same addresses backwards. For a full range it is empty
        // too, since rbegin() and rend() are both the highest address.
        EXPECT_EQ(backward, Walk(range, true));
        EXPECT_EQ(c.end, std::string(range.end()->toString(false).c_str()));
        EXPECT_EQ(c.rend, std::string(range.rend()->toString(false).c_str()));
    }
}

TEST(NetSDKRange, ScopeIsCarriedThroughTheWalk)
{
    // Three addresses, fe80::ffff, fe80::1:0 and fe80::1:1, so the scope has to survive a carry
    // into the next group.
    const SIPAddressRange range(Addr("fe80::ffff", 4), Addr("fe80::1:1", 4));
    ASSERT_TRUE(range.isValid());
    std::vector<unsigned> scopes;
    for (SIPAddressRange::const_iterator it = range.begin(); it != range.end(); ++it) {
        scopes.push_back(it->scopeId());
    }
    EXPECT_EQ((std::vector<unsigned>{4, 4, 4}), scopes);
}

TEST(NetSDKRange, Validity)
{
    // A range is valid when both ends have the same family and the same scope and first is not
    // above last. A single address is a valid range.
    const struct {
        SIPAddress first;
        SIPAddress last;
        bool valid;
    } cases[] = {
        {Addr("10.0.0.1"), Addr("10.0.0.1"), true},
        {Addr("10.0.0.1"), Addr("10.0.0.9"), true},
        {Addr("10.0.0.9"), Addr("10.0.0.1"), false},        // first above last
        {Addr("10.0.0.1"), Addr("::ffff:10.0.0.9"), false}, // families differ
        {Addr("::1"), Addr("10.0.0.1"), false},
        {Addr("fe80::1", 2), Addr("fe80::9", 2), true},
        {Addr("fe80::1", 2), Addr("fe80::9", 3), false}, // scopes differ
        {Addr("fe80::1", 3), Addr("fe80::9"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, SIPAddressRange(c.first, c.last).isValid())
            << c.first.toString().c_str() << " - " << c.last.toString().c_str();
    }
    // A default range is invalid although its two ends are equal, unlike the single-address range
    // in the table.
    const SIPAddressRange empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(SIPAddress(SNet::IPv4), empty.first());
    EXPECT_EQ(SIPAddress(SNet::IPv4), empty.last());
}

TEST(NetSDKRange, IteratorsCompareAddressesOnly)
{
    // The second argument sets the direction, true meaning reverse.
    const SIPAddressRange::const_iterator fwd(Addr("10.0.0.5"), false);
    const SIPAddressRange::const_iterator rev(Addr("10.0.0.5"), true);
    EXPECT_TRUE(fwd == rev);
    EXPECT_FALSE(fwd != rev);
    EXPECT_TRUE(fwd <= rev && fwd >= rev);
    const SIPAddressRange::const_iterator later(Addr("10.0.0.6"), true);
    EXPECT_TRUE(fwd < later && later > fwd);
    EXPECT_TRUE(SIPAddressRange::const_iterator() == SIPAddressRange::const_iterator(Addr("0.0.0.0"), true));

    SIPAddressRange::const_iterator it = fwd;
    // Post-increment returns the position before the step, while it has moved on to 10.0.0.6.
    const SIPAddressRange::const_iterator old = it++;
    EXPECT_EQ("10.0.0.5", std::string((*old).toString().c_str()));
    EXPECT_EQ("10.0.0.6", std::string((*it).toString().c_str()));
    SIPAddressRange::const_iterator back = rev;
    back++;
    EXPECT_EQ("10.0.0.4", std::string(back->toString().c_str()));
}

TEST(NetSDKRange, InvalidRangeStillIteratesByTheSameRules)
{
    // first above last: begin() runs until it reaches last's successor.
    const SIPAddressRange range(Addr("10.0.0.3"), Addr("10.0.0.1"));
    EXPECT_FALSE(range.isValid());
    EXPECT_EQ("10.0.0.3", std::string(range.begin()->toString().c_str()));
    EXPECT_EQ("10.0.0.2", std::string(range.end()->toString().c_str()));
    EXPECT_EQ(5u, Walk(range, false, 5).size()); // would wrap around the whole space
}
