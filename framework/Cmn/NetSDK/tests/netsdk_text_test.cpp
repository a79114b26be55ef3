// Address text forms: the network layer's own IPv4/IPv6 parsers and printers,
// checked against glibc where they agree and pinned where they differ.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <random>
#include <string>

#include "framework/Cmn/NetSDK/SNet.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// Each byte becomes one wide character. The cast to unsigned char comes first so that a byte of
// 0x80 or above could not sign-extend into a large or negative wide value.
std::wstring Widen(const char* text)
{
    std::wstring w;
    for (const char* p = text; *p; ++p) {
        w.push_back(static_cast<unsigned char>(*p));
    }
    return w;
}

// Reference printer for the IPv4 tests. INET_ADDRSTRLEN has room for the longest dotted form and
// its terminator, so inet_ntop returns buf and never the null pointer that std::string must not be
// built from.
std::string V4Text(in_addr const& a)
{
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof(buf));
}

std::string V6Text(in6_addr const& a)
{
    char buf[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &a, buf, sizeof(buf));
}

} // namespace

TEST(NetSDKText, IPv6PrintingMatchesGlibcOnRandomZeroRichAddresses)
{
    // The seed is fixed so that a failure, reported with its address number, shows up again on the
    // next run.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> coin(0, 3);
    std::uniform_int_distribution<unsigned> word(0, 0xFFFF);
    // 46 characters hold the longest IPv6 text form, 45 characters, plus the terminator.
    char ours[46];
    for (int n = 0; n < 50000; ++n) {
        unsigned char bytes[16];
        for (int g = 0; g < 8; ++g) {
            unsigned w = 0;
            // Half of the draws give a zero group, a quarter a single hex digit and a quarter a
            // full 16-bit value. The single digits exercise the dropping of leading zeros within a
            // group.
            switch (coin(rng)) {
            case 0:
            case 1:
                w = 0; // zero groups are frequent so runs of every length occur
                break;
            case 2: w = word(rng) & 0xF; break;
            default: w = word(rng); break;
            }
            // Groups are stored high byte first, as in6_addr expects: w = 0x0db8 becomes 0x0d,
            // 0xb8. The casts keep just the low eight bits.
            bytes[2 * g] = static_cast<unsigned char>(w >> 8);
            bytes[2 * g + 1] = static_cast<unsigned char>(w);
        }
        // Even multiples of 7 (0, 14, 28) get the ffff marker of a mapped address, odd ones (7,
        // 21) keep zeros there. The last four bytes stay random, so the dotted tail is printed
        // with varying values.
        if (n % 7 == 0) { // IPv4-mapped and -compatible shapes
            std::memset(bytes, 0, 10);
            bytes[10] = bytes[11] = (n % 14 == 0) ? 0xFF : 0x00;
        }
        in6_addr a;
        std::memcpy(&a, bytes, 16);
        // Refilling the buffer keeps the previous address's text and terminator from passing as
        // this call's output.
        std::memset(ours, 'X', sizeof(ours));
        // The expected return is 45 for each address, even for a text as short as "::", so callers
        // must not take it as the length written.
        ASSERT_EQ(45, SNet::inet_ntop6(a, ours));
        ASSERT_EQ(V6Text(a), std::string(ours)) << "address #" << n;
    }
}

TEST(NetSDKText, IPv6PrintingExamples)
{
    // The rows pin the compression rules: the longest run of zero groups becomes "::", the first
    // run wins a tie (1:0:0:2:0:0:3:4 gives 1::2:0:0:3:4), and a lone zero group stays "0".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::1", "::1"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"::10.1.2.3", "::10.1.2.3"},
        {"fe80:0:0:0:0:0:0:0", "fe80::"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        in6_addr a;
        // The input goes through glibc's parser so that a failing row points at the printer and
        // not at the framework's own parser.
        ASSERT_EQ(1, inet_pton(AF_INET6, c.in, &a)) << c.in;
        char out[46];
        SNet::inet_ntop6(a, out);
        EXPECT_STREQ(c.out, out) << c.in;
    }
}

TEST(NetSDKText, IPv4PrintingMatchesGlibc)
{
    std::mt19937 rng(7);
    for (int n = 0; n < 2000; ++n) {
        in_addr a;
        // A raw 32-bit draw needs no byte-order conversion, because both printers receive the same
        // in_addr and any bit pattern is an address.
        a.s_addr = rng();
        if (n == 0) {
            a.s_addr = 0;
        }
        if (n == 1) {
            a.s_addr = 0xFFFFFFFFu;
        }
        char ours[16];
        // As with IPv6, the return value is a constant 15, whatever the length of the text.
        ASSERT_EQ(15, SNet::inet_ntop4(a, ours));
        ASSERT_EQ(V4Text(a), std::string(ours));
    }
}

// One row per text: the strict and the lenient answer, and whether each agrees
// with glibc (inet_pton for strict, inet_aton for lenient).
struct IPv4Case {
    const char* text;
    const char* strict;  // expected dotted text, or nullptr when refused
    const char* lenient; // expected dotted text, or nullptr when refused
    // True means the same verdict and, if accepted, the same address. A text refused by both
    // therefore counts as agreement.
    bool strictLikeGlibc;
    bool lenientLikeGlibc;
};

// In lenient mode the last part fills all remaining bytes: in 10.1.65535 the 65535 is 0xFFFF and
// gives 255.255, while 65536 no longer fits and is refused. A leading 0 means octal there (010 is
// 8) and 0x hexadecimal; strict mode refuses both. Note that 08 is refused although 09 is
// accepted.
const IPv4Case kIPv4Cases[] = {
    {"192.168.1.1", "192.168.1.1", "192.168.1.1", true, true},
    {"0.0.0.0", "0.0.0.0", "0.0.0.0", true, true},
    {"255.255.255.255", "255.255.255.255", "255.255.255.255", true, true},
    {"192.168.1", nullptr, "192.168.0.1", true, true},
    {"1.2.3.4.5", nullptr, nullptr, true, true},
    {"010.1.1.1", nullptr, "8.1.1.1", true, true},
    {"0x7f.0.0.1", nullptr, "127.0.0.1", true, true},
    {"1.2.3.04", nullptr, "1.2.3.4", true, true},
    {"1.2.3.256", nullptr, nullptr, true, true},
    {"1.256.1.1", nullptr, nullptr, true, true},
    {"127.1", nullptr, "127.0.0.1", true, true},
    {"10.1.65535", nullptr, "10.1.255.255", true, true},
    {"10.1.65536", nullptr, nullptr, true, true},
    {"10.16777215", nullptr, "10.255.255.255", true, true},
    {"3232235777", nullptr, "192.168.1.1", true, true},
    {"0xFFFFFFFF", nullptr, "255.255.255.255", true, true},
    {"0x7f.1", nullptr, "127.0.0.1", true, true},
    {"010.0.0.1", nullptr, "8.0.0.1", true, true},
    {"08.1.1.1", nullptr, nullptr, true, true},
    {"", nullptr, nullptr, true, true},
    {".1.2.3", nullptr, nullptr, true, true},
    {" 1.2.3.4", nullptr, nullptr, true, true},
    {"1..2.3", nullptr, nullptr, true, true},
    {"1.2.3.4.", nullptr, nullptr, true, true},
    {"1.2.3.4x", nullptr, nullptr, true, true},
    // A part beyond 32 bits is refused rather than wrapped.
    {"4294967306.0.0.1", nullptr, nullptr, true, true},
    {"4294967306", nullptr, nullptr, true, true},
    {"0x100000000", nullptr, nullptr, true, true},
    {"1.2.3.99999999999", nullptr, nullptr, true, true},
    // Where the framework's rules differ from glibc:
    {"09.1.1.1", "9.1.1.1", "9.1.1.1", false, false},        // "09" is decimal
    {"1.2.3.4 trailing", "1.2.3.4", "1.2.3.4", false, true}, // white space ends the text
    {"1.2.3.4\tx", "1.2.3.4", "1.2.3.4", false, true},
    {"0x", nullptr, "0.0.0.0", true, false}, // hexadecimal part without digits
    {"0x.1", nullptr, "0.0.0.1", true, false},
};

TEST(NetSDKText, IPv4ParsingTable)
{
    for (const IPv4Case& c : kIPv4Cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const std::wstring wide = Widen(c.text);
        for (int strict = 1; strict >= 0; --strict) {
            const char* expected = strict ? c.strict : c.lenient;
            in_addr ours;
            ours.s_addr = 0xA5A5A5A5u;
            const bool ok = SNet::inet_pton4(strict != 0, c.text, ours);
            in_addr oursWide;
            oursWide.s_addr = 0xA5A5A5A5u;
            const bool okWide = SNet::inet_pton4(strict != 0, wide.c_str(), oursWide);
            // This has to be an ASSERT: the comparison below uses expected as a string, which is
            // valid only if it is non-null whenever ok is true.
            ASSERT_EQ(expected != nullptr, ok) << (strict ? "strict" : "lenient");
            ASSERT_EQ(ok, okWide);
            if (ok) {
                EXPECT_EQ(expected, V4Text(ours));
                EXPECT_EQ(ours.s_addr, oursWide.s_addr);
            } else {
                EXPECT_EQ(0xA5A5A5A5u, ours.s_addr) << "output written on refusal";
                EXPECT_EQ(0xA5A5A5A5u, oursWide.s_addr);
            }

            in_addr theirs;
            const bool glibcOk = strict ? inet_pton(AF_INET, c.text, &theirs) == 1 : inet_aton(c.text, &theirs) != 0;
            // The address comparison is reached only when both parsers accepted, so theirs is
            // never read unset after a glibc refusal.
            const bool same = glibcOk == ok && (!ok || theirs.s_addr == ours.s_addr);
            // The flag is compared for equality, so a row marked false also fails once the
            // difference disappears. For "0x" in lenient mode the framework accepts and glibc
            // refuses, hence false.
            EXPECT_EQ(strict ? c.strictLikeGlibc : c.lenientLikeGlibc, same) << (strict ? "strict" : "lenient");
        }
    }
}

TEST(NetSDKText, WideIPv4CharactersAboveByteRangeAreNoDigits)
{
    in_addr a;
    EXPECT_FALSE(SNet::inet_pton4(true, L"1.2.3.\u0664", a)); // ARABIC-INDIC DIGIT FOUR
    EXPECT_FALSE(SNet::inet_pton4(false, L"\u0661.2.3.4", a));
    // Cut down to a byte, U+0100 would be zero and end the text after the valid "0x1". The refusal
    // shows that the full wide value is examined; U+3000 below probes the same after a complete
    // address.
    EXPECT_FALSE(SNet::inet_pton4(false, L"0x1\u0100", a));     // LATIN A WITH MACRON
    EXPECT_FALSE(SNet::inet_pton4(true, L"1.2.3.4\u3000x", a)); // not white space here
    // The casts choose the character type, which a bare nullptr would leave open. A null text is a
    // plain refusal for both.
    EXPECT_FALSE(SNet::inet_pton4(true, static_cast<const wchar_t*>(nullptr), a));
    EXPECT_FALSE(SNet::inet_pton4(true, static_cast<const char*>(nullptr), a));
}

struct IPv6Case {
    const char* text;
    const char* expected; // glibc-printed form of the result, nullptr when refused
    bool likeGlibc;
};

const IPv6Case kIPv6Cases[] = {
    {"::", "::", true},
    {"::1", "::1", true},
    {"1::", "1::", true},
    {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", true},
    {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", true},
    {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8", true},
    {"FFFF::ABCD", "ffff::abcd", true},
    {"0000:0000::0001", "::1", true},
    {"::ffff:1.2.3.4", "::ffff:1.2.3.4", true},
    {"::1.2.3.4", "::1.2.3.4", true},
    {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", true},
    {":1", nullptr, true},
    {":", nullptr, true},
    {":::", nullptr, true},
    {"1:::2", nullptr, true},
    {"1:2:3:4:5:6:7:8:9", nullptr, true},
    {"1::2::3", nullptr, true},
    {"1:2:3:4:5:6:7:8::", nullptr, true},
    {"::1:2:3:4:5:6:7:8", nullptr, true},
    {"12345::", nullptr, true},
    {"::ffff:1.2.3", nullptr, true},
    {"::ffff:1.2.3.256", nullptr, true},
    {"::ffff:1.2.3.4:5", nullptr, true},
    {"1:2:3:4:5:6:7:1.2.3.4", nullptr, true},
    {"1:2:", nullptr, true},
    {"1:2:3:4:5:6:7:8:", nullptr, true},
    {"g::", nullptr, true},
    {"[::1]", nullptr, true},
    {"fe80::1%1", nullptr, true},
    {"", nullptr, true},
    {"1.2.3.4", nullptr, true},
    {"::ffff:010.1.2.3", nullptr, true},
    // Where the framework's rules differ from glibc:
    {"00001::", "1::", false},                     // leading zeros beyond four digits
    {"::ffff:09.1.2.3", "::ffff:9.1.2.3", false},  // "09" is decimal in the IPv4 tail
    {"::ffff:1.2.3.4 x", "::ffff:1.2.3.4", false}, // white space ends the IPv4 tail
};

TEST(NetSDKText, IPv6ParsingTable)
{
    for (const IPv6Case& c : kIPv6Cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        in6_addr ours;
        std::memset(&ours, 0xA5, sizeof(ours));
        const bool ok = SNet::inet_pton6(c.text, ours);
        in6_addr oursWide;
        std::memset(&oursWide, 0xA5, sizeof(oursWide));
        // The temporary wide string lives until the end of the full expression, so the pointer
        // stays valid during the call.
        const bool okWide = SNet::inet_pton6(Widen(c.text).c_str(), oursWide);
        ASSERT_EQ(c.expected != nullptr, ok);
        ASSERT_EQ(ok, okWide);
        if (ok) {
            EXPECT_EQ(c.expected, V6Text(ours));
            EXPECT_EQ(0, std::memcmp(&ours, &oursWide, 16));
        } else {
            in6_addr untouched;
            std::memset(&untouched, 0xA5, sizeof(untouched));
            EXPECT_EQ(0, std::memcmp(&ours, &untouched, 16)) << "output written on refusal";
        }
        in6_addr theirs;
        const bool glibcOk = inet_pton(AF_INET6, c.text, &theirs) == 1;
        // As in the IPv4 table, bytes are compared only after both sides accepted.
        const bool same = glibcOk == ok && (!ok || std::memcmp(&theirs, &ours, 16) == 0);
        EXPECT_EQ(c.likeGlibc, same);
    }
}

TEST(NetSDKText, IPv6ParsingRoundTripsGlibcTexts)
{
    std::mt19937 rng(99);
    for (int n = 0; n < 5000; ++n) {
        unsigned char bytes[16];
        for (int i = 0; i < 16; i += 2) {
            // Zeroing about half of the groups makes glibc emit "::" at varying positions, so the
            // parser must restore runs of different lengths.
            const bool zero = (rng() % 2) == 0;
            bytes[i] = zero ? 0 : static_cast<unsigned char>(rng());
            bytes[i + 1] = zero ? 0 : static_cast<unsigned char>(rng());
        }
        in6_addr a;
        std::memcpy(&a, bytes, 16);
        const std::string text = V6Text(a);
        in6_addr back;
        ASSERT_TRUE(SNet::inet_pton6(text.c_str(), back)) << text;
        ASSERT_EQ(0, std::memcmp(&a, &back, 16)) << text;
    }
}

namespace {
// EXPECT is used because ASSERT returns without a value and cannot appear in a function that
// returns one.
in6_addr V6(const char* text)
{
    in6_addr a;
    EXPECT_EQ(1, inet_pton(AF_INET6, text, &a)) << text;
    return a;
}
} // namespace

TEST(NetSDKText, ScopeSuffix)
{
    // The loopback interface is index 1 in every network namespace.
    ASSERT_EQ(1u, if_nametoindex("lo"));
    // Link-local is fe80::/10, so febf is the last first group inside it and fec0 the first
    // beyond. An interface name needs both such an address and an existing index; otherwise the
    // index is printed as an unsigned decimal, so 0x80000000 gives 2147483648 without a sign.
    const struct {
        const char* address;
        unsigned scope;
        const char* suffix;
    } cases[] = {
        {"fe80::1", 1, "%lo"},
        {"febf::1", 1, "%lo"},
        {"2001:db8::1", 1, "%1"}, // not link-local: always the number
        {"fec0::1", 1, "%1"},
        {"fe80::1", 999999, "%999999"}, // no such interface
        {"fe80::1", 0x80000000u, "%2147483648"},
        {"fe80::1", 0xFFFFFFFFu, "%4294967295"},
    };
    for (const auto& c : cases) {
        // Starting with text already present shows that the suffix is appended and does not
        // replace it.
        TVFString<char> text("prefix");
        AppendScopeId(V6(c.address), text, c.scope);
        EXPECT_EQ(std::string("prefix") + c.suffix, text.c_str()) << c.address << " " << c.scope;
    }
}

TEST(NetSDKText, ScopeText)
{
    // Leading zeros do not count towards overflow, so this long text still yields 7.
    const char* longNumber = "0000000000000000000000007"; // longer than any interface name
    const struct {
        const char* address;
        const char* text;
        // The length travels separately from the text, so the parser has to stop there and not at
        // a terminator.
        unsigned long length;
        // Zero is the result for an unknown name, an empty text, a name on an address that is not
        // link-local, and a number above 4294967295, so callers cannot tell these apart.
        unsigned expected;
    } cases[] = {
        {"fe80::1", "lo", 2, 1},
        {"fe80::1", "loX", 2, 1},    // only the given length counts
        {"fe80::1", "7", 1, 7},      // no interface named 7
        {"2001:db8::1", "lo", 2, 0}, // names only for link-local addresses
        {"2001:db8::1", "42", 2, 42},
        {"fe80::1", "eth9999", 7, 0}, // unknown name, not a number
        {"fe80::1", longNumber, std::strlen(longNumber), 7},
        {"fe80::1", "abcdefghijklmnopqrstuvwxyz", 26, 0},
        {"fe80::1", "", 0, 0},
        {"fe80::1", "4294967295", 10, 4294967295u},
        {"fe80::1", "4294967296", 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ExtractScopeId(V6(c.address), c.text, c.length)) << c.address << " " << c.text;
    }
}
