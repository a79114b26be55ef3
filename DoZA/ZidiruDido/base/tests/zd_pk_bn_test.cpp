// Big-number arithmetic checked against Python integers (random and crafted
// operands), plus the conversions, Montgomery set-up and Miller-Rabin.
#include "DoZA/ZidiruDido/base/BN.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

using namespace zdtest;

namespace {

struct BNFree {
    void operator()(BN* n) const { std::free(n); }
};
using BNPtr = std::unique_ptr<BN, BNFree>;

BNPtr make(uint32_t cap)
{
    return BNPtr(VDRM_BN_Init(cap));
}

// A number from its words (least significant first); extra zero top words are kept
// inside the length on purpose, since every operation must tolerate them.
BNPtr fromWords(const std::vector<uint32_t>& w, uint32_t sign, uint32_t cap = 0)
{
    BNPtr n = make(cap != 0 ? cap : static_cast<uint32_t>(w.size()) + 2);
    for (size_t i = 0; i < w.size(); ++i) n->words[i] = w[i];
    n->length = static_cast<uint32_t>(w.size());
    n->sign = sign;
    return n;
}

BNPtr fromHexNum(const std::string& hex, uint32_t cap = 80)
{
    BNPtr n = make(cap);
    Bytes b = FromHex(hex);
    EXPECT_EQ(VDRM_OS2BN(b.data(), static_cast<uint32_t>(b.size()), n.get()), 0);
    return n;
}

std::string hexOf(const BN* n)
{
    std::ostringstream s;
    uint32_t len = n->length;
    while (len > 0 && n->words[len - 1] == 0) --len;
    if (n->sign != 0 && len != 0) s << '-';
    if (len == 0) return s.str() + "0";
    char buf[16];
    snprintf(buf, sizeof(buf), "%x", n->words[len - 1]);
    s << buf;
    for (uint32_t i = len - 1; i > 0; --i) {
        snprintf(buf, sizeof(buf), "%08x", n->words[i - 1]);
        s << buf;
    }
    return s.str();
}

const char* kChecker = R"PY(
import sys, math
def h(s):
    return -int(s[1:], 16) if s.startswith('-') else int(s, 16)
def sgn(a):
    return -1 if a < 0 else 1
bad = 0
n = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op = f[0]
    v = [h(x) for x in f[1:]]
    n += 1
    if op == 'add': ok = v[0] + v[1] == v[2]
    elif op == 'sub': ok = v[0] - v[1] == v[2]
    elif op == 'mul': ok = v[0] * v[1] == v[2]
    elif op == 'div':
        a, b, q, r = v
        qq = abs(a) // abs(b)
        rr = abs(a) % abs(b)
        if (a < 0) != (b < 0): qq = -qq
        if a < 0: rr = -rr
        ok = q == qq and r == rr
    elif op == 'shl': ok = v[2] == sgn(v[0]) * (abs(v[0]) << v[1])
    elif op == 'shr': ok = v[2] == sgn(v[0]) * (abs(v[0]) >> v[1])
    elif op == 'modexp': ok = pow(v[0], v[1], v[2]) == v[3]
    elif op == 'modmul': ok = (v[0] * v[1]) % v[2] == v[3]
    elif op == 'modadd': ok = (v[0] + v[1]) % v[2] == v[3]
    elif op == 'modsub': ok = (v[0] - v[1]) % v[2] == v[3]
    elif op == 'modinv':
        a, m, r, code = v
        if math.gcd(a, m) == 1: ok = code == 0 and r == pow(a, -1, m)
        else: ok = code == 1 and r == 0
    elif op == 'mont':
        a, b, m, words, r = v
        R = 1 << (32 * words)
        ok = r == (a * b * pow(R, -1, m)) % m
    elif op == 'coprime':
        ok = (math.gcd(v[0], v[1]) == 1) == (v[2] == 0)
    else:
        ok = False
    if not ok:
        bad += 1
        print('MISMATCH', line.strip()[:300])
print('checked', n, 'bad', bad)
)PY";

class BNDifferential : public ::testing::Test {
protected:
    std::mt19937 rng{20261212u};
    std::ostringstream lines;

    uint32_t word()
    {
        static const uint32_t special[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
        if (rng() % 4 == 0) return special[rng() % 5];
        return rng();
    }
    std::vector<uint32_t> words(uint32_t n, bool nonZeroTop = true)
    {
        std::vector<uint32_t> w(n);
        for (auto& x : w) x = word();
        if (nonZeroTop && n > 0 && w[n - 1] == 0) w[n - 1] = 1 + (rng() % 0xFFFF);
        return w;
    }
    void check()
    {
        TempDir dir;
        WriteFile(dir.file("cases.txt"), lines.str());
        RunResult r = Python(kChecker, {dir.file("cases.txt")});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(" bad 0"), std::string::npos) << r.out.substr(0, 4000);
        EXPECT_EQ(r.out.find("checked 0 "), std::string::npos) << r.out;
    }
};

TEST_F(BNDifferential, SignedAddSubMulShiftsAgreeWithPython)
{
    for (int i = 0; i < 300; ++i) {
        auto wa = words(1 + rng() % 20);
        auto wb = words(1 + rng() % 20);
        wa.push_back(0); // a zero top word inside the length
        BNPtr a = fromWords(wa, rng() % 2);
        BNPtr b = fromWords(wb, rng() % 2);
        BNPtr r = make(64);
        ASSERT_EQ(VDRM_BN_Add(r.get(), a.get(), b.get()), 0);
        lines << "add " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(r.get()) << '\n';
        ASSERT_EQ(VDRM_BN_Sub(r.get(), a.get(), b.get()), 0);
        lines << "sub " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(r.get()) << '\n';
        ASSERT_EQ(VDRM_BN_Mul(r.get(), a.get(), b.get()), 0);
        lines << "mul " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(r.get()) << '\n';
        uint32_t s = rng() % 100;
        ASSERT_EQ(VDRM_BN_SHL(r.get(), a.get(), s), 0);
        lines << "shl " << hexOf(a.get()) << ' ' << std::hex << s << std::dec << ' ' << hexOf(r.get()) << '\n';
        ASSERT_EQ(VDRM_BN_SHR(r.get(), a.get(), s), 0);
        lines << "shr " << hexOf(a.get()) << ' ' << std::hex << s << std::dec << ' ' << hexOf(r.get()) << '\n';
    }
    // In place: r is an operand.
    BNPtr a = fromWords({0xFFFFFFFF, 0xFFFFFFFF}, 0, 8);
    BNPtr b = fromWords({1}, 0);
    std::string ha = hexOf(a.get());
    ASSERT_EQ(VDRM_BN_Add(a.get(), a.get(), b.get()), 0);
    lines << "add " << ha << " 1 " << hexOf(a.get()) << '\n';
    ha = hexOf(a.get());
    ASSERT_EQ(VDRM_BN_Mul(a.get(), a.get(), a.get()), 0);
    lines << "mul " << ha << ' ' << ha << ' ' << hexOf(a.get()) << '\n';
    check();
}

TEST_F(BNDifferential, DivisionAgreesWithPythonOnRandomAndCraftedOperands)
{
    auto addDiv = [&](const BN* a, const BN* b) {
        BNPtr q = make(80), r = make(80);
        ASSERT_EQ(VDRM_BN_Div(q.get(), r.get(), a, b), 0);
        lines << "div " << hexOf(a) << ' ' << hexOf(b) << ' ' << hexOf(q.get()) << ' ' << hexOf(r.get()) << '\n';
    };
    for (int i = 0; i < 400; ++i) {
        BNPtr a = fromWords(words(1 + rng() % 40), rng() % 2);
        BNPtr b = fromWords(words(1 + rng() % 20), rng() % 2);
        addDiv(a.get(), b.get());
    }
    // Divisor already normalised (top word 0x80000000), dividends of 0x7FFFFFFF and
    // 0xFFFFFFFF words: the quotient estimate needs its corrections here.
    for (uint32_t fill : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        for (uint32_t an = 2; an <= 12; ++an) {
            for (uint32_t bn = 2; bn <= an; ++bn) {
                std::vector<uint32_t> wa(an, fill);
                std::vector<uint32_t> wb(bn, 0);
                wb[bn - 1] = 0x80000000u;
                BNPtr a = fromWords(wa, 0);
                BNPtr b = fromWords(wb, 0);
                addDiv(a.get(), b.get());
                wb[0] = 1;
                BNPtr b2 = fromWords(wb, 0);
                addDiv(a.get(), b2.get());
                for (uint32_t j = 0; j + 1 < bn; ++j) wb[j] = 0xFFFFFFFF;
                BNPtr b3 = fromWords(wb, 0);
                addDiv(a.get(), b3.get());
            }
        }
    }
    // Quotient words at the boundary: a = b * 0xFFFFFFFF... + (b - 1).
    for (int i = 0; i < 50; ++i) {
        BNPtr b = fromWords(words(2 + rng() % 6), 0);
        BNPtr q = fromWords(std::vector<uint32_t>(1 + rng() % 4, 0xFFFFFFFFu), 0);
        BNPtr a = make(40);
        ASSERT_EQ(VDRM_BN_Mul(a.get(), b.get(), q.get()), 0);
        BNPtr bm1 = make(40);
        ASSERT_EQ(VDRM_BN_Sub(bm1.get(), b.get(), &BN_One), 0);
        ASSERT_EQ(VDRM_BN_Add(a.get(), a.get(), bm1.get()), 0);
        addDiv(a.get(), b.get());
    }
    check();
}

TEST_F(BNDifferential, ModularOperationsAgreeWithPython)
{
    for (int i = 0; i < 120; ++i) {
        uint32_t mw = 1 + rng() % 16;
        auto wm = words(mw);
        wm[0] |= 1u;
        if (i % 3 == 1) wm[0] = 1;           // Montgomery low word 1
        if (i % 3 == 2) wm[0] = 0xFFFFFFFFu; // Montgomery low word 0xFFFFFFFF
        if (mw == 1 && wm[0] == 1) wm[0] = 3;
        BNPtr m = fromWords(wm, 0);
        BNPtr a = fromWords(words(1 + rng() % (2 * mw)), 0);
        BNPtr b = fromWords(words(1 + rng() % mw), 0);
        BNPtr e = fromWords(words(1 + rng() % 4), 0);
        BNPtr r = make(80);
        ASSERT_EQ(VDRM_BN_ModExp(r.get(), a.get(), e.get(), m.get()), 0);
        lines << "modexp " << hexOf(a.get()) << ' ' << hexOf(e.get()) << ' ' << hexOf(m.get()) << ' ' << hexOf(r.get())
              << '\n';
        ASSERT_EQ(VDRM_BN_ModMul(r.get(), a.get(), b.get(), m.get()), 0);
        lines << "modmul " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(m.get()) << ' ' << hexOf(r.get())
              << '\n';
        ASSERT_EQ(VDRM_BN_ModAdd(r.get(), a.get(), b.get(), m.get()), 0);
        lines << "modadd " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(m.get()) << ' ' << hexOf(r.get())
              << '\n';
        ASSERT_EQ(VDRM_BN_ModSub(r.get(), a.get(), b.get(), m.get()), 0);
        lines << "modsub " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(m.get()) << ' ' << hexOf(r.get())
              << '\n';
        int32_t rc = VDRM_BN_ModInv(r.get(), a.get(), m.get());
        ASSERT_TRUE(rc == 0 || rc == -3012) << rc;
        lines << "modinv " << hexOf(a.get()) << ' ' << hexOf(m.get()) << ' ' << hexOf(r.get()) << ' '
              << (rc == 0 ? 0 : 1) << '\n';
        rc = VDRM_BN_CheckRelativelyPrime(a.get(), m.get());
        lines << "coprime " << hexOf(a.get()) << ' ' << hexOf(m.get()) << ' ' << (rc == 0 ? 0 : 1) << '\n';

        // Montgomery product of reduced operands.
        MONT* mont = VDRM_MONT_Init(40);
        ASSERT_NE(mont, nullptr);
        ASSERT_EQ(VDRM_MONT_Set(mont, m.get()), 0);
        BNPtr ar = make(80), br = make(80);
        ASSERT_EQ(VDRM_BN_ModRed(ar.get(), a.get(), m.get()), 0);
        ASSERT_EQ(VDRM_BN_ModRed(br.get(), b.get(), m.get()), 0);
        ASSERT_EQ(VDRM_MONT_Mul(r.get(), ar.get(), br.get(), mont), 0);
        lines << "mont " << hexOf(ar.get()) << ' ' << hexOf(br.get()) << ' ' << hexOf(m.get()) << ' ' << std::hex << mw
              << std::dec << ' ' << hexOf(r.get()) << '\n';
        VDRM_MONT_Free(mont);
    }
    check();
}

// Exponentiation at the sizes with their own code (moduli of exactly 512 and 1024
// bits, and others), with exponents long enough for every window width, all ones
// (the widest windows), with long runs of zeros, and the small cases; bases 0, 1,
// m - 1 and above m.
TEST_F(BNDifferential, ModExpAgreesWithPythonForEveryKernelAndWindow)
{
    const uint32_t modulusWords[] = {1, 2, 15, 16, 17, 31, 32, 33, 48, 64, 96};
    for (uint32_t mw : modulusWords) {
        // Exponents of up to 24 words (768 bits) reach the widest window.
        const uint32_t ew = mw < 24 ? mw : 24;
        for (int i = 0; i < 6; ++i) {
            auto wm = words(mw);
            wm[0] |= 1u;
            wm[mw - 1] |= 0x80000000u; // the full bit length
            BNPtr m = fromWords(wm, 0);
            std::vector<uint32_t> we;
            switch (i) {
            case 0: we = {0}; break;
            case 1: we = {1}; break;
            case 2: we = words(ew); break;
            case 3: we = std::vector<uint32_t>(ew, 0xFFFFFFFF); break;
            case 4: // long runs of zeros between single ones
                we = std::vector<uint32_t>(ew + 1, 0);
                we[0] = 0x80000001u;
                we[ew / 2] = 0x00100000u;
                we[ew] = 0x3u;
                break;
            default: we = words(1 + rng() % ew); break;
            }
            BNPtr e = fromWords(we, 0);
            std::vector<uint32_t> mMinus1 = wm;
            mMinus1[0] -= 1;
            const std::vector<std::vector<uint32_t>> bases = {{0}, {1}, mMinus1, words(mw), words(mw + 3)};
            for (const auto& wb : bases) {
                BNPtr b = fromWords(wb, 0);
                BNPtr r = make(2 * mw + 8);
                ASSERT_EQ(VDRM_BN_ModExp(r.get(), b.get(), e.get(), m.get()), 0);
                lines << "modexp " << hexOf(b.get()) << ' ' << hexOf(e.get()) << ' ' << hexOf(m.get()) << ' '
                      << hexOf(r.get()) << '\n';
            }
        }
    }
    check();
}

// The constant-time operations on secrets against Python: moduli of one word up to
// 48, the sizes with unrolled kernels among them; secrets shorter than, as long as
// and longer than the modulus (up to three chunks, so the reduction meets every
// step), with zero top words kept inside their length, and the edge values 0, 1,
// m - 1; exponents over every window width, all ones, all zeros.
TEST_F(BNDifferential, SecretOperationsAgreeWithPython)
{
    const uint32_t modulusWords[] = {1, 2, 5, 6, 15, 16, 17, 32, 33, 48};
    for (uint32_t mw : modulusWords) {
        for (int i = 0; i < 6; ++i) {
            auto wm = words(mw);
            wm[0] |= 1u;
            if (mw == 1 && wm[0] == 1) wm[0] = 3;
            if (i == 1) wm[mw - 1] |= 0x80000000u; // the full bit length
            BNPtr m = fromWords(wm, 0);
            std::vector<uint32_t> mMinus1 = wm;
            mMinus1[0] -= 1;
            // Operands: zero top words inside the length, edge values, several chunks.
            std::vector<uint32_t> topZero = words(mw);
            topZero.push_back(0);
            topZero.push_back(0);
            const std::vector<std::vector<uint32_t>> operands = {{0},
                                                                 {1},
                                                                 std::vector<uint32_t>(mw + 1, 0),
                                                                 mMinus1,
                                                                 wm,
                                                                 topZero,
                                                                 words(1 + rng() % mw),
                                                                 words(2 * mw + 1 + rng() % (4 * mw + 2)),
                                                                 std::vector<uint32_t>(5 * mw + 3, 0xFFFFFFFFu)};
            for (size_t j = 0; j < operands.size(); ++j) {
                BNPtr a = fromWords(operands[j], 0, 6 * mw + 8);
                BNPtr b = fromWords(operands[(j * 5 + i) % operands.size()], 0, 6 * mw + 8);
                BNPtr r = make(mw + 1);
                ASSERT_EQ(VDRM_BN_ModMulSecret(r.get(), a.get(), b.get(), m.get()), 0);
                EXPECT_EQ(r->length, mw); // the modulus's length, zero top words kept
                lines << "modmul " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(m.get()) << ' '
                      << hexOf(r.get()) << '\n';
                ASSERT_EQ(VDRM_BN_ModAddSecret(r.get(), a.get(), b.get(), m.get()), 0);
                lines << "modadd " << hexOf(a.get()) << ' ' << hexOf(b.get()) << ' ' << hexOf(m.get()) << ' '
                      << hexOf(r.get()) << '\n';
                ASSERT_EQ(VDRM_BN_ModRedSecret(r.get(), a.get(), m.get()), 0);
                lines << "modmul " << hexOf(a.get()) << " 1 " << hexOf(m.get()) << ' ' << hexOf(r.get()) << '\n';
            }
            // Exponents: every window width (2 to 6 bits for 1 to 48 words), zero top
            // words, all ones, all zeros, longer than the modulus.
            const uint32_t ew = mw < 48 ? mw : 48;
            const std::vector<std::vector<uint32_t>> exponents = {
                {},        {0},     {1},          std::vector<uint32_t>(ew, 0), std::vector<uint32_t>(ew, 0xFFFFFFFFu),
                words(ew), topZero, words(ew + 3)};
            for (const auto& we : exponents) {
                BNPtr e = fromWords(we, 0);
                BNPtr base = fromWords(operands[rng() % operands.size()], 0, 6 * mw + 8);
                BNPtr r = make(mw);
                ASSERT_EQ(VDRM_BN_ModExpSecret(r.get(), base.get(), e.get(), m.get()), 0);
                lines << "modexp " << hexOf(base.get()) << ' ' << (we.empty() ? "0" : hexOf(e.get())) << ' '
                      << hexOf(m.get()) << ' ' << hexOf(r.get()) << '\n';
            }
        }
    }
    check();
}

// Inverses modulo primes as a^(p - 2): published primes of the curves and small
// ones, operands above p and multiples of p (no inverse: 0).
TEST_F(BNDifferential, SecretInverseModuloPrimesAgreesWithPython)
{
    RunResult known =
        Python("print('%x %x %x %x %x' % (2**127-1, 2**160-2**31-1, 2**192-2**64-1, "
               "0x0100000000000000000001F4C8F927AED3CA752257, 0xc773218c737ec8ee993b4f2ded30f48edace915f))");
    ASSERT_EQ(known.status, 0);
    std::vector<std::string> primes = {"3", "5", "7", "fffffffb"};
    std::istringstream ks(known.out);
    for (std::string s; ks >> s;) primes.push_back(s);
    for (const std::string& hex : primes) {
        BNPtr p = fromHexNum(hex);
        VDRM_BN_Trim(p.get());
        const uint32_t pw = p->length;
        for (int i = 0; i < 8; ++i) {
            BNPtr a = fromWords(i == 0 ? std::vector<uint32_t>{1} : words(1 + rng() % (pw + 1)), 0);
            if (i == 1) VDRM_BN_Mul(a.get(), p.get(), fromWords({7}, 0).get()); // 7p
            BNPtr r = make(pw);
            ASSERT_EQ(VDRM_BN_ModInvPrimeSecret(r.get(), a.get(), p.get()), 0);
            BNPtr reduced = make(2 * pw + 4);
            ASSERT_EQ(VDRM_BN_ModRed(reduced.get(), a.get(), p.get()), 0);
            lines << "modinv " << hexOf(a.get()) << ' ' << hexOf(p.get()) << ' ' << hexOf(r.get()) << ' '
                  << (hexOf(reduced.get()) == "0" ? 1 : 0) << '\n';
        }
    }
    check();
}

// What the secret operations refuse, and their secret answers about a number.
TEST(BNSecret, RefusalsAndComparisons)
{
    BNPtr m = fromWords({0xFFFFFFF1u, 7}, 0), a = fromWords({5}, 0), r = make(2);
    BNPtr even = fromWords({10}, 0), zero = make(2), neg = fromWords({5}, 1), small = make(1);
    EXPECT_EQ(VDRM_BN_ModExpSecret(r.get(), a.get(), a.get(), even.get()), -3012);
    EXPECT_EQ(VDRM_BN_ModMulSecret(r.get(), a.get(), a.get(), zero.get()), -3003);
    EXPECT_EQ(VDRM_BN_ModAddSecret(r.get(), neg.get(), a.get(), m.get()), -3013);
    EXPECT_EQ(VDRM_BN_ModRedSecret(small.get(), a.get(), m.get()), -3015); // no room for the modulus's length
    EXPECT_EQ(VDRM_BN_ModExpSecret(nullptr, a.get(), a.get(), m.get()), -3002);
    EXPECT_EQ(VDRM_BN_ModInvPrimeSecret(r.get(), a.get(), fromWords({2}, 0).get()), -3003);

    struct Case {
        std::vector<uint32_t> value;
        uint32_t zero, inRange; // against m = 7 * 2^32 + 0xFFFFFFF1
    };
    const Case cases[] = {
        {{}, 1, 0},
        {{0, 0, 0}, 1, 0},
        {{1}, 0, 1},
        {{0xFFFFFFF0u, 7}, 0, 1},
        {{0xFFFFFFF1u, 7}, 0, 0},
        {{0xFFFFFFF2u, 7}, 0, 0},
        {{0xFFFFFFF0u, 7, 0, 0}, 0, 1},
        {{0, 0, 1}, 0, 0},
        {{0, 8}, 0, 0},
    };
    for (const Case& c : cases) {
        BNPtr v = fromWords(c.value, 0);
        EXPECT_EQ(VDRM_BN_IsZeroSecret(v.get()), c.zero) << hexOf(v.get()) << " length " << v->length;
        EXPECT_EQ(VDRM_BN_InRangeSecret(v.get(), m.get()), c.inRange) << hexOf(v.get()) << " length " << v->length;
    }
}

// Loading and writing octet strings look at the length, never at the value: the
// words follow from the string's length (leading zero bytes kept inside it), and
// writing keeps the number as it is.
TEST(BNSecret, OctetStringsKeepTheirLength)
{
    BNPtr n = make(8);
    const uint8_t bytes[9] = {0, 0, 0, 0, 0, 1, 2, 3, 4};
    ASSERT_EQ(VDRM_OS2BN(bytes, 9, n.get()), 0);
    EXPECT_EQ(n->length, 3u);
    EXPECT_EQ(hexOf(n.get()), "1020304");
    uint8_t out[12];
    ASSERT_EQ(VDRM_BN2OS(n.get(), 12, out), 0);
    EXPECT_EQ(ToHex(out, 12), "000000000000000001020304");
    EXPECT_EQ(n->length, 3u);                  // not trimmed
    EXPECT_EQ(VDRM_BN2OS(n.get(), 4, out), 0); // longer than 4 bytes only in zero words
    EXPECT_EQ(ToHex(out, 4), "01020304");
    EXPECT_EQ(VDRM_BN2OS(n.get(), 3, out), -3015);
    ASSERT_EQ(VDRM_OS2BN(bytes, 0, n.get()), 0);
    EXPECT_EQ(n->length, 0u);
}

TEST(BNEdges, ListedBehaviours)
{
    // Copy into a smaller record.
    BNPtr big = fromWords({1, 2, 3}, 0);
    BNPtr small = make(2);
    EXPECT_EQ(VDRM_BN_Copy(small.get(), big.get()), -3015);

    // |a| < |b|: remainder a, quotient 0.
    BNPtr a = fromWords({5}, 1);
    BNPtr b = fromWords({7}, 0);
    BNPtr q = fromWords({9, 9}, 0), r = make(4);
    EXPECT_EQ(VDRM_BN_Div(q.get(), r.get(), a.get(), b.get()), 0);
    EXPECT_EQ(hexOf(q.get()), "0");
    EXPECT_EQ(hexOf(r.get()), "-5");
    EXPECT_EQ(VDRM_BN_Div(nullptr, nullptr, a.get(), b.get()), -3003);
    BNPtr zero = make(1);
    EXPECT_EQ(VDRM_BN_Div(q.get(), r.get(), a.get(), zero.get()), -3003);

    // Inverses.
    BNPtr six = fromWords({6}, 0), nine = fromWords({9}, 0), three = fromWords({3}, 0), seven = fromWords({7}, 0);
    r = fromWords({1}, 0);
    EXPECT_EQ(VDRM_BN_ModInv(r.get(), six.get(), nine.get()), -3012);
    EXPECT_EQ(hexOf(r.get()), "0");
    EXPECT_EQ(VDRM_BN_ModInv(r.get(), three.get(), seven.get()), 0);
    EXPECT_EQ(hexOf(r.get()), "5");
    BNPtr minus3 = fromWords({3}, 1);
    EXPECT_EQ(VDRM_BN_ModInv(r.get(), minus3.get(), seven.get()), -3013);

    // Exponentiation.
    BNPtr four = fromWords({4}, 0), e13 = fromWords({13}, 0), m497 = fromWords({497}, 0);
    EXPECT_EQ(VDRM_BN_ModExp(r.get(), four.get(), e13.get(), m497.get()), 0);
    EXPECT_EQ(hexOf(r.get()), std::string("1bd")); // 445
    EXPECT_EQ(VDRM_BN_ModExp(r.get(), four.get(), zero.get(), m497.get()), 0);
    EXPECT_EQ(hexOf(r.get()), "1");
    // The base is reduced first: (4 + 497)^13 mod 497 = 445.
    BNPtr b501 = fromWords({501}, 0);
    EXPECT_EQ(VDRM_BN_ModExp(r.get(), b501.get(), e13.get(), m497.get()), 0);
    EXPECT_EQ(hexOf(r.get()), "1bd");
    EXPECT_EQ(VDRM_BN_ModExp(r.get(), four.get(), e13.get(), zero.get()), -3003);

    // Octet strings.
    BNPtr v = fromWords({0x0102}, 0);
    uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(VDRM_I2OSP(v.get(), 4, out), 0);
    EXPECT_EQ(ToHex(out, 4), "00000102");
    EXPECT_EQ(VDRM_I2OSP(v.get(), 1, out), 0);
    EXPECT_EQ(out[0], 0x02);
    BNPtr five = fromHexNum("0102030405");
    EXPECT_EQ(VDRM_BN2OS(five.get(), 4, out), -3015);
    EXPECT_EQ(VDRM_BN2OS(five.get(), 6, out), 0);
    EXPECT_EQ(ToHex(out, 6), "000102030405");
    // More than the record's room is refused; leading zero bytes do not count.
    BNPtr one = make(1);
    uint8_t nine_bytes[9] = {0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(VDRM_OS2BN(nine_bytes, 9, one.get()), 0);
    EXPECT_EQ(hexOf(one.get()), "1020304");
    const uint8_t five_bytes[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(VDRM_OS2BN(five_bytes, 5, one.get()), -3015);

    // Random numbers: length ceil(bits / 32), top word masked.
    BNPtr rnd = make(4);
    EXPECT_EQ(VDRM_BN_Rand(rnd.get(), 40), 0);
    EXPECT_EQ(rnd->length, 2u);
    EXPECT_EQ(rnd->words[1] & ~0xFFu, 0u);
    EXPECT_EQ(VDRM_BN_Rand(rnd.get(), 160), -3015);

    // Montgomery: even modulus has no inverse word; set twice is a no-op.
    MONT* mont = VDRM_MONT_Init(4);
    BNPtr even = fromWords({10}, 0);
    EXPECT_EQ(VDRM_MONT_Set(mont, even.get()), -3012);
    EXPECT_EQ(VDRM_MONT_Set(nullptr, even.get()), -3003);
    BNPtr odd = fromWords({0xFFFFFFFF, 5}, 0);
    EXPECT_EQ(VDRM_MONT_Set(mont, odd.get()), 0);
    EXPECT_EQ(mont->rbits, 64u);
    EXPECT_EQ(static_cast<uint32_t>(mont->mpw * 0xFFFFFFFFu), 0xFFFFFFFFu); // -m^-1 * m == -1
    EXPECT_EQ(VDRM_MONT_Set(mont, odd.get()), 0);
    BNPtr z = make(4);
    EXPECT_EQ(VDRM_MONT_Rzn2zn(z.get(), zero.get(), mont), 0);
    EXPECT_EQ(hexOf(z.get()), "0");
    VDRM_MONT_Free(mont);

    // Sizes and comparisons.
    EXPECT_EQ(VDRM_BN_num_bits(fromWords({0, 0x80}, 0).get()), 40u);
    EXPECT_EQ(VDRM_BN_num_bits(zero.get()), 0u);
    EXPECT_EQ(VDRM_BN_Cmp(&BN_Zero, zero.get()), 0);
    EXPECT_EQ(VDRM_BN_Cmp_sign(minus3.get(), three.get()), -1);
    EXPECT_EQ(VDRM_BN_Cmp_sign(three.get(), minus3.get()), 1);
    EXPECT_EQ(VDRM_DIGIT_Gcd(12, 18), 6u);
    EXPECT_EQ(VDRM_BN_CheckRelativelyPrime(six.get(), nine.get()), -3000);
}

// Each word of a random number is rand() ^ (rand() << 11) in unsigned arithmetic,
// the first call unshifted; the top word keeps only the remaining bits.
TEST(BNRandom, WordsFollowTheRandFormula)
{
    for (uint32_t bits : {32u, 70u, 160u}) {
        const uint32_t words = (bits + 31) / 32;
        std::srand(4242);
        std::vector<uint32_t> want(words);
        for (auto& w : want) {
            uint32_t first = static_cast<uint32_t>(std::rand());
            uint32_t second = static_cast<uint32_t>(std::rand());
            w = first ^ (second << 11);
        }
        if (bits % 32 != 0) want[words - 1] &= (1u << (bits % 32)) - 1u;
        BNPtr n = make(8);
        n->words[7] = 0xDEADBEEF; // cleared first
        std::srand(4242);
        ASSERT_EQ(VDRM_BN_Rand(n.get(), bits), 0);
        EXPECT_EQ(n->length, words) << bits; // not trimmed
        EXPECT_EQ(std::vector<uint32_t>(n->words, n->words + words), want) << bits;
        EXPECT_EQ(n->words[7], 0u);
    }
}

// The trial step divides by a fixed table of 19 words: a small prime is refused
// exactly when it divides one of them, and passes otherwise.
TEST(BNMillerRabin, TrialTableRefusesExactlyTheSmallPrimesDividingIt)
{
    const uint32_t table[19] = {0xC8E15F2A, 0x16FA4227, 0x87B81DA9, 0xDA38C071, 0xFDB17C23, 0xFE5E796B, 0xC7E4CBF5,
                                0x7EB0F0B1, 0xB72EFC93, 0xF46CEE57, 0x80B2C2BB, 0x34A77199, 0x447D1BD5, 0xEA4C7C31,
                                0xF046D45B, 0xFF55A7BF, 0x9B287041, 0x85663BEF, 0x7856625B};
    int refused = 0;
    int passed = 0;
    for (uint32_t p = 3; p < 4000; p += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= p && prime; d += 2) prime = p % d != 0;
        if (!prime) continue;
        bool divides = false;
        for (uint32_t w : table) divides = divides || w % p == 0;
        BNPtr n = fromWords({p}, 0);
        EXPECT_EQ(VDRM_BN_MILLER_RABIN(n.get(), 4), divides ? -3003 : 0) << p;
        (divides ? refused : passed)++;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(passed, 0);
}

// Miller-Rabin against primes and composites made by OpenSSL and Python.
TEST(BNMillerRabin, KnownPrimesPassAndProductsOfPrimesFail)
{
    std::vector<std::string> primes;
    for (int bits : {256, 512, 512}) {
        RunResult r = Openssl({"prime", "-generate", "-bits", std::to_string(bits), "-hex"});
        ASSERT_EQ(r.status, 0) << r.out;
        primes.push_back(r.out.substr(0, r.out.find_first_of("\r\n")));
    }
    // Mersenne primes 2^127 - 1 and 2^521 - 1, the field primes of secp160r1 and P-192.
    RunResult known = Python("print('%x %x %x %x' % (2**127-1, 2**521-1, 2**160-2**31-1, 2**192-2**64-1))");
    ASSERT_EQ(known.status, 0);
    std::istringstream ks(known.out);
    for (std::string s; ks >> s;) primes.push_back(s);
    for (const std::string& p : primes) {
        BNPtr n = fromHexNum(p);
        EXPECT_EQ(VDRM_BN_MILLER_RABIN(n.get(), 10), 0) << p;
    }
    // Products of two large primes, a Carmichael number of large primes, and tiny cases.
    RunResult r = Python("a=int('" + primes[0] + "',16); b=int('" + primes[1] + "',16); c=int('" + primes[2] +
                         "',16)\n"
                         "def isp(n):\n"
                         "    if n < 2: return False\n"
                         "    for q in (2,3,5,7,11,13,17,19,23,29,31,37):\n"
                         "        if n % q == 0: return n == q\n"
                         "    d, s = n - 1, 0\n"
                         "    while d % 2 == 0: d //= 2; s += 1\n"
                         "    for q in (2,3,5,7,11,13,17,19,23,29,31,37):\n"
                         "        x = pow(q, d, n)\n"
                         "        if x in (1, n - 1): continue\n"
                         "        for _ in range(s - 1):\n"
                         "            x = x * x % n\n"
                         "            if x == n - 1: break\n"
                         "        else: return False\n"
                         "    return True\n"
                         "k = 2**40\n"
                         "while not (isp(6*k+1) and isp(12*k+1) and isp(18*k+1)): k += 1\n"
                         "print('%x %x %x' % (a*b, b*c, (6*k+1)*(12*k+1)*(18*k+1)))\n");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream cs(r.out);
    int composites = 0;
    for (std::string s; cs >> s;) {
        BNPtr n = fromHexNum(s);
        EXPECT_EQ(VDRM_BN_MILLER_RABIN(n.get(), 10), -3003) << s;
        ++composites;
    }
    EXPECT_EQ(composites, 3);

    BNPtr c561 = fromWords({561}, 0);
    EXPECT_EQ(VDRM_BN_MILLER_RABIN(c561.get(), 10), -3003);
    BNPtr n3 = fromWords({3}, 0);
    EXPECT_EQ(VDRM_BN_MILLER_RABIN(n3.get(), 10), -3003); // divides a trial word
    // Small primes that the trial table lets through pass every round: the bases
    // stay in [2, n - 2] (a base of 0 or a multiple of n would reject them).
    for (uint32_t prime : {17u, 19u, 23u, 29u, 41u}) {
        BNPtr n = fromWords({prime}, 0);
        EXPECT_EQ(VDRM_BN_MILLER_RABIN(n.get(), 300), 0) << prime;
    }
    BNPtr n1 = fromWords({1}, 0);
    EXPECT_EQ(VDRM_BN_MILLER_RABIN(n1.get(), 10), -3003);
    BNPtr even = fromWords({0, 1}, 0);
    EXPECT_EQ(VDRM_BN_MILLER_RABIN(even.get(), 10), -3003);
    BNPtr zero = make(2);
    EXPECT_EQ(VDRM_BN_MILLER_RABIN(zero.get(), 10), -3003);
}

} // namespace
