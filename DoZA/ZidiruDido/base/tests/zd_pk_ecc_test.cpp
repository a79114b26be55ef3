// Elliptic-curve arithmetic on P-192, secp160r1 and secp160k1 with their published parameters:
// scalar and joint multiplication against OpenSSL's multiples of the base point,
// and the Jacobian building blocks.
#include "DoZA/ZidiruDido/base/ECC.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

using namespace zdtest;

namespace {

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using CurvePtr = std::unique_ptr<CURVE_CTX, Free>;
using PointPtr = std::unique_ptr<ECC_POINT, Free>;
using BNPtr = std::unique_ptr<BN, Free>;

void setNum(BN* n, const Bytes& b)
{
    ASSERT_EQ(VDRM_OS2BN(b.data(), static_cast<uint32_t>(b.size()), n), 0);
}

std::string hexNum(const BN* n)
{
    uint8_t buf[84];
    BN copy = *n;
    uint32_t bytes = 4 * VDRM_ECC_WORDS;
    VDRM_I2OSP(&copy, bytes, buf);
    std::string h = ToHex(stripZeros(Bytes(buf, buf + bytes)));
    return h.size() > 1 && h[0] == '0' ? h.substr(1) : h;
}

struct CurveCase {
    const char* name; // SEC 2 name
    size_t fieldBytes;
    size_t orderBytes;
    const char* oid; // DER of the curve's object identifier
};

void PrintTo(const CurveCase& c, std::ostream* out)
{
    *out << c.name;
}

// The multiples s·G that OpenSSL derives as the public keys of private keys s,
// for 1 <= s < n, as "x y" in the field's width. One program run for all.
std::vector<std::string> opensslMultiples(const CurveCase& curve, const std::vector<Bytes>& scalars)
{
    TempDir dir("zd_ecc");
    std::string pem;
    for (const Bytes& s : scalars) {
        const Bytes inner = concat({FromHex("020101"), derTag(0x04, leftPad(stripZeros(s), curve.orderBytes)),
                                    derTag(0xa0, FromHex(curve.oid))});
        pem += pemOf("EC PRIVATE KEY", derTag(0x30, inner));
    }
    WriteFile(dir.file("keys.pem"), pem);
    const RunResult r = Openssl({"storeutl", "-noout", "-text", dir.file("keys.pem")});
    EXPECT_EQ(r.status, 0);
    // Each key's text has a "pub:" line followed by the indented octets 04 || x || y.
    std::vector<std::string> points;
    std::istringstream lines(r.out);
    std::string line, octets;
    bool inPub = false;
    auto finish = [&] {
        if (!inPub) return;
        const Bytes point = FromHex(octets);
        if (point.size() == 1 + 2 * curve.fieldBytes && point[0] == 0x04) {
            points.push_back(ToHex(Bytes(point.begin() + 1, point.begin() + 1 + long(curve.fieldBytes))) + " " +
                             ToHex(Bytes(point.begin() + 1 + long(curve.fieldBytes), point.end())));
        }
        inPub = false;
        octets.clear();
    };
    while (std::getline(lines, line)) {
        if (inPub && !line.empty() && line[0] == ' ') {
            octets += line;
            continue;
        }
        finish();
        inPub = line == "pub:";
    }
    finish();
    EXPECT_EQ(points.size(), scalars.size());
    return points;
}

class EccOnCurve : public ::testing::TestWithParam<CurveCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loadCurve(GetParam().name, GetParam().fieldBytes, GetParam().fieldBytes + 1, params));
        curve.reset(VDRM_CURVE_Init());
        ASSERT_NE(curve, nullptr);
        setNum(&curve->p, params.p);
        setNum(&curve->a, params.a);
        setNum(&curve->b, params.b);
        setNum(&curve->n, params.n);
        setNum(&curve->G.x, params.gx);
        setNum(&curve->G.y, params.gy);
    }

    // A point of our arithmetic as "x y" in the field's width; "inf" for the
    // point at infinity (result code -3014).
    std::string pointText(int32_t rc, const ECC_POINT* p) const
    {
        if (rc == -3014) return "inf";
        EXPECT_EQ(rc, 0);
        return ToHex(leftPad(FromHex(hexNum(&p->x)), GetParam().fieldBytes)) + " " +
               ToHex(leftPad(FromHex(hexNum(&p->y)), GetParam().fieldBytes));
    }

    BNPtr scalar(const std::string& hex)
    {
        BNPtr k(VDRM_BN_Init(VDRM_ECC_WORDS));
        Bytes b = FromHex(hex);
        EXPECT_EQ(VDRM_OS2BN(b.data(), static_cast<uint32_t>(b.size()), k.get()), 0);
        return k;
    }

    CurveParams params;
    CurvePtr curve;
};

// k·G, k·P2 and k·G + k2·P2 (P2 = 12345·G) for small scalars, scalars around
// the order and random ones of 1 to 21 bytes, against OpenSSL: Python reduces
// each product's scalar modulo n (k, 12345·k, k + 12345·k2), OpenSSL multiplies
// the base point by it.
TEST_P(EccOnCurve, ScalarAndJointMultiplicationMatchOpenssl)
{
    std::mt19937 rng(7);
    RunResult sr = Python("n = 0x" + ToHex(params.n) + "\nprint('%x %x %x %x' % (n - 1, n, n + 1, n - 2))");
    ASSERT_EQ(sr.status, 0);
    std::vector<std::string> scalars = {"1", "2", "3", "f", "10", "1f", "ffff"};
    std::istringstream ss(sr.out);
    for (std::string s; ss >> s;) scalars.push_back(s);
    for (int i = 0; i < 24; ++i) {
        Bytes b(1 + rng() % 21);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        if (b[0] == 0) b[0] = 1;
        scalars.push_back(ToHex(b));
    }
    // Our products, and the scalar of each as a multiple of G.
    PointPtr P2(VDRM_ECC_Init());
    BNPtr k12345 = scalar("3039");
    ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), P2.get(), &curve->G, k12345.get()), 0);
    std::vector<std::string> ours, what;
    std::string reductions = "n = 0x" + ToHex(params.n) + "\n";
    PointPtr r(VDRM_ECC_Init());
    for (size_t i = 0; i < scalars.size(); ++i) {
        const std::string& other = scalars[(i * 7 + 3) % scalars.size()];
        BNPtr k = scalar(scalars[i]), k2 = scalar(other);
        ours.push_back(pointText(VDRM_CTX_EC_kP(curve.get(), r.get(), &curve->G, k.get()), r.get()));
        ours.push_back(pointText(VDRM_CTX_EC_kP(curve.get(), r.get(), P2.get(), k.get()), r.get()));
        ours.push_back(
            pointText(VDRM_CTX_EC_2kP(curve.get(), r.get(), k.get(), &curve->G, k2.get(), P2.get()), r.get()));
        what.insert(what.end(), {"kG " + scalars[i], "kP2 " + scalars[i], "2kP " + scalars[i] + " " + other});
        reductions += "print('%x' % (0x" + scalars[i] + " % n))\n";
        reductions += "print('%x' % (12345 * 0x" + scalars[i] + " % n))\n";
        reductions += "print('%x' % ((0x" + scalars[i] + " + 12345 * 0x" + other + ") % n))\n";
    }
    RunResult reduced = Python(reductions);
    ASSERT_EQ(reduced.status, 0);
    std::istringstream rs(reduced.out);
    std::vector<Bytes> multiples;
    std::vector<size_t> at; // where each product's multiple stands in `multiples`, or npos for infinity
    for (std::string s; rs >> s;) {
        if (s == "0") {
            at.push_back(std::string::npos);
        } else {
            at.push_back(multiples.size());
            multiples.push_back(FromHex(s));
        }
    }
    ASSERT_EQ(at.size(), ours.size());
    const std::vector<std::string> theirs = opensslMultiples(GetParam(), multiples);
    ASSERT_EQ(theirs.size(), multiples.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i], at[i] == std::string::npos ? "inf" : theirs[at[i]]) << what[i];
    }
}

TEST_P(EccOnCurve, JointMultiplicationEqualsSumOfSeparateProducts)
{
    std::mt19937 rng(11);
    PointPtr a(VDRM_ECC_Init()), b(VDRM_ECC_Init()), sum(VDRM_ECC_Init()), joint(VDRM_ECC_Init());
    PointPtr P2(VDRM_ECC_Init());
    BNPtr seven = scalar("7");
    ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), P2.get(), &curve->G, seven.get()), 0);
    for (int i = 0; i < 6; ++i) {
        Bytes b1(20), b2(20);
        for (auto& x : b1) x = static_cast<uint8_t>(rng());
        for (auto& x : b2) x = static_cast<uint8_t>(rng());
        BNPtr k1 = scalar(ToHex(b1)), k2 = scalar(ToHex(b2));
        ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), a.get(), &curve->G, k1.get()), 0);
        ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), b.get(), P2.get(), k2.get()), 0);
        ASSERT_EQ(VDRM_CTX_EC_Add(curve.get(), sum.get(), a.get(), b.get()), 0);
        ASSERT_EQ(VDRM_CTX_EC_2kP(curve.get(), joint.get(), k1.get(), &curve->G, k2.get(), P2.get()), 0);
        EXPECT_EQ(hexNum(&sum->x), hexNum(&joint->x));
        EXPECT_EQ(hexNum(&sum->y), hexNum(&joint->y));
    }
    // k = 1 gives P back; k = n gives the point at infinity.
    BNPtr one = scalar("1");
    ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), a.get(), P2.get(), one.get()), 0);
    EXPECT_EQ(hexNum(&a->x), hexNum(&P2->x));
    EXPECT_EQ(hexNum(&a->y), hexNum(&P2->y));
    BNPtr n = scalar(ToHex(params.n));
    EXPECT_EQ(VDRM_CTX_EC_kP(curve.get(), a.get(), &curve->G, n.get()), -3014);
    EXPECT_EQ(a->infinity, 1u);
    BNPtr zero = scalar("00");
    EXPECT_EQ(VDRM_CTX_EC_kP(curve.get(), a.get(), &curve->G, zero.get()), -3014);
    BNPtr neg = scalar("05");
    neg->sign = 1;
    EXPECT_EQ(VDRM_CTX_EC_kP(curve.get(), a.get(), &curve->G, neg.get()), -3003);
    EXPECT_EQ(VDRM_CTX_EC_2kP(curve.get(), a.get(), neg.get(), &curve->G, one.get(), P2.get()), -3000);
    // n - 1 times G plus G joint: infinity.
    ASSERT_EQ(VDRM_CTX_EC_2kP(curve.get(), a.get(), n.get(), &curve->G, zero.get(), P2.get()), -3014);
}

TEST_P(EccOnCurve, AffineAdditionHandlesInverseAndEqualPoints)
{
    PointPtr neg(VDRM_ECC_Init()), r(VDRM_ECC_Init()), twice(VDRM_ECC_Init());
    ASSERT_EQ(VDRM_ECC_Copy(neg.get(), &curve->G), 0);
    ASSERT_EQ(VDRM_BN_Sub(&neg->y, &curve->p, &curve->G.y), 0);
    ASSERT_EQ(VDRM_CTX_EC_Add(curve.get(), r.get(), &curve->G, neg.get()), 0);
    EXPECT_EQ(VDRM_CHECK_EC_POINT_ZERO(r.get()), 1);
    ASSERT_EQ(VDRM_CTX_EC_Add(curve.get(), r.get(), &curve->G, &curve->G), 0);
    BNPtr two = scalar("2");
    ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), twice.get(), &curve->G, two.get()), 0);
    EXPECT_EQ(hexNum(&r->x), hexNum(&twice->x));
    EXPECT_EQ(hexNum(&r->y), hexNum(&twice->y));
    // Infinity (zero coordinates) is the neutral element.
    PointPtr inf(VDRM_ECC_Init());
    ASSERT_EQ(VDRM_CTX_EC_Add(curve.get(), r.get(), inf.get(), &curve->G), 0);
    EXPECT_EQ(hexNum(&r->x), hexNum(&curve->G.x));
}

TEST_P(EccOnCurve, JacobianStepsAgree)
{
    MONT* mont = VDRM_MONT_Init(VDRM_ECC_WORDS);
    ASSERT_EQ(VDRM_MONT_Set(mont, &curve->p), 0);
    BNPtr aM(VDRM_BN_Init(VDRM_ECC_WORDS)), bM(VDRM_BN_Init(VDRM_ECC_WORDS));
    ASSERT_EQ(VDRM_MONT_Mul(aM.get(), &curve->a, mont->R2, mont), 0);
    ASSERT_EQ(VDRM_MONT_Mul(bM.get(), &curve->b, mont->R2, mont), 0);
    // G in Montgomery form with Z = Z^2 = Z^3 = 1.
    PointPtr P(VDRM_ECC_Init()), Q(VDRM_ECC_Init()), r1(VDRM_ECC_Init()), r2(VDRM_ECC_Init());
    ASSERT_EQ(VDRM_MONT_Mul(&P->x, &curve->G.x, mont->R2, mont), 0);
    ASSERT_EQ(VDRM_MONT_Mul(&P->y, &curve->G.y, mont->R2, mont), 0);
    ASSERT_EQ(VDRM_MONT_Mul(&P->z, &BN_One, mont->R2, mont), 0);
    ASSERT_EQ(VDRM_BN_Copy(&P->z2, &P->z), 0);
    ASSERT_EQ(VDRM_BN_Copy(&P->z3, &P->z), 0);

    // P + (-P) is the point at infinity.
    ASSERT_EQ(VDRM_ECC_Copy(Q.get(), P.get()), 0);
    ASSERT_EQ(VDRM_BN_Sub(&Q->y, &curve->p, &P->y), 0);
    EXPECT_EQ(VDRM_CTX_EC_Add_Jc(r1.get(), P.get(), Q.get(), aM.get(), bM.get(), mont), -3014);
    EXPECT_EQ(r1->infinity, 1u);

    // P + P hands over to doubling; the modified-Jacobian doubling agrees.
    ASSERT_EQ(VDRM_CTX_EC_Double_Jc(r1.get(), P.get(), aM.get(), bM.get(), mont), 0);
    ASSERT_EQ(VDRM_CTX_EC_Add_Jc(r2.get(), P.get(), P.get(), aM.get(), bM.get(), mont), 0);
    for (auto [x, y] : {std::pair{&r1->x, &r2->x}, {&r1->y, &r2->y}, {&r1->z, &r2->z}}) {
        EXPECT_EQ(hexNum(x), hexNum(y));
    }
    ASSERT_EQ(VDRM_ECC_Copy(Q.get(), P.get()), 0);
    ASSERT_EQ(VDRM_Mont_Jc2Jm(Q.get(), aM.get(), bM.get(), mont), 0);
    ASSERT_EQ(VDRM_CTX_EC_Double_Jm(Q.get(), Q.get(), aM.get(), bM.get(), mont), 0);
    ASSERT_EQ(VDRM_Mont_Jm2Jc(Q.get(), aM.get(), bM.get(), mont), 0);
    for (auto [x, y] :
         {std::pair{&r1->x, &Q->x}, {&r1->y, &Q->y}, {&r1->z, &Q->z}, {&r1->z2, &Q->z2}, {&r1->z3, &Q->z3}}) {
        EXPECT_EQ(hexNum(x), hexNum(y));
    }
    // Doubling the point at infinity stays there.
    PointPtr inf(VDRM_ECC_Init());
    ASSERT_EQ(VDRM_CTX_EC_Double_Jc(r1.get(), inf.get(), aM.get(), bM.get(), mont), 0);
    EXPECT_EQ(r1->infinity, 1u);
    VDRM_MONT_Free(mont);
}

// k P with a secret k takes the same steps for every scalar, so the additions settle
// their special cases by mask; each must give the right point. With d = -n mod 16,
// k = n + 2d ends by adding dP to 16 ((n + d) / 16) P = dP (equal points: the
// doubling); k = n adds dP to -dP (opposite points: infinity); a scalar with zero
// top words inside its length, and one of length zero, change nothing.
TEST_P(EccOnCurve, SecretScalarMultiplicationSettlesItsSpecialCases)
{
    BNPtr n = scalar(ToHex(params.n));
    const uint32_t d = (16 - (n->words[0] & 15u)) % 16;
    ASSERT_NE(d, 0u);
    BNPtr twoD = scalar(ToHex(Bytes{uint8_t(2 * d)}));
    BNPtr equal(VDRM_BN_Init(VDRM_ECC_WORDS));
    ASSERT_EQ(VDRM_BN_Add(equal.get(), n.get(), twoD.get()), 0);
    PointPtr P2(VDRM_ECC_Init()), want(VDRM_ECC_Init()), got(VDRM_ECC_Init());
    BNPtr k12345 = scalar("3039");
    ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), P2.get(), &curve->G, k12345.get()), 0);
    for (const ECC_POINT* P : {static_cast<const ECC_POINT*>(&curve->G), static_cast<const ECC_POINT*>(P2.get())}) {
        ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), want.get(), P, twoD.get()), 0);
        EXPECT_EQ(pointText(VDRM_CTX_EC_kP(curve.get(), got.get(), P, equal.get()), got.get()),
                  pointText(0, want.get()));
        EXPECT_EQ(VDRM_CTX_EC_kP(curve.get(), got.get(), P, n.get()), -3014);
    }
    // Zero top words inside the scalar's length.
    BNPtr k = scalar("0123456789abcdef0123456789abcdef01234567");
    ASSERT_EQ(VDRM_CTX_EC_kP(curve.get(), want.get(), &curve->G, k.get()), 0);
    for (uint32_t w = k->length; w < k->length + 3; ++w) k->words[w] = 0;
    k->length += 3;
    EXPECT_EQ(pointText(VDRM_CTX_EC_kP(curve.get(), got.get(), &curve->G, k.get()), got.get()),
              pointText(0, want.get()));
    k->length = 0;
    EXPECT_EQ(VDRM_CTX_EC_kP(curve.get(), got.get(), &curve->G, k.get()), -3014);
    EXPECT_EQ(got->infinity, 1u);
}

// secp160k1 has a = 0: the doubling for any a, where the other two take the one
// for a = -3.
INSTANTIATE_TEST_SUITE_P(Curves, EccOnCurve,
                         ::testing::Values(CurveCase{"secp192r1", 24, 24, "06082a8648ce3d030101"},
                                           CurveCase{"secp160r1", 20, 21, "06052b81040008"},
                                           CurveCase{"secp160k1", 20, 21, "06052b81040009"}),
                         [](const auto& info) {
                             const std::string name = info.param.name;
                             return name == "secp192r1" ? std::string("P192") : name;
                         });

TEST(EccChain, RecodingIsASignedWindowWithTheScalarsValue)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        BNPtr k(VDRM_BN_Init(8));
        uint32_t words = 1 + rng() % 6;
        for (uint32_t w = 0; w < words; ++w) k->words[w] = rng() % 3 == 0 ? 0xFFFFFFFFu : rng();
        k->length = words;
        uint32_t bits = VDRM_BN_num_bits(k.get());
        std::vector<int32_t> ops(2 * bits + 4);
        uint32_t count = 0, additions = 0;
        ASSERT_EQ(VDRM_CTX_EC_Chain(ops.data(), &count, &additions, k.get(), 4), 0);
        // Evaluate the string on 8 words with two's-complement arithmetic.
        std::vector<uint64_t> acc(8, 0);
        uint32_t zeros = 0;
        for (uint32_t j = 1; j <= count; ++j) {
            int32_t d = ops[j];
            if (d == 0) {
                ++zeros;
                uint64_t carry = 0;
                for (auto& a : acc) {
                    uint64_t v = (a << 1) | carry;
                    carry = a >> 31;
                    a = v & 0xFFFFFFFFu;
                }
            } else {
                ASSERT_TRUE(d % 2 != 0 && d >= -15 && d <= 15) << d;
                int64_t carry = d;
                for (auto& a : acc) {
                    int64_t v = static_cast<int64_t>(a) + carry;
                    a = static_cast<uint64_t>(v) & 0xFFFFFFFFu;
                    carry = v >> 32;
                }
            }
        }
        EXPECT_EQ(zeros, additions);
        for (uint32_t w = 0; w < 8; ++w) {
            EXPECT_EQ(acc[w], w < words ? k->words[w] : 0u) << i;
        }
    }
    BNPtr neg(VDRM_BN_Init(2));
    neg->words[0] = 5;
    neg->length = 1;
    neg->sign = 1;
    int32_t ops[16];
    uint32_t c, a;
    EXPECT_EQ(VDRM_CTX_EC_Chain(ops, &c, &a, neg.get(), 4), -3003);
}

} // namespace
