// PKCS#1 encodings (v1.5, OAEP, PSS, MGF1) and the X9.31 generator, the latter
// against AES-128 decryption computed by Python's cryptography package.
#include "DoZA/ZidiruDido/base/BN.h"
#include "DoZA/ZidiruDido/base/PKCS1.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace zdtest;

namespace {

// Encodes blocks, decodes them again and checks both results against layouts built here or values
// computed by Python. Messages and blocks go through num() into big numbers and come back through
// bytesOf() at a fixed length. The random parts become repeatable through two process-wide states:
// rand(), which the tests seed, and the DT source of the X9.31 generator, which fixedDT() serves
// from g_dt. A test that uses fixedDT() fills g_dt before the draw and sets the source back to
// nullptr afterwards, or later tests would draw from a constant block.
struct Free {
    // The numbers from VDRM_BN_Init are given back with free, so a unique_ptr with its default
    // delete would not match them.
    void operator()(void* p) const { std::free(p); }
};
using BNPtr = std::unique_ptr<BN, Free>;

// Reads the bytes as one big-endian number. Leading zero bytes do not change the value, so the
// number alone no longer tells the length of b; tests that need it pass a length next to the
// number.
BNPtr num(const Bytes& b, uint32_t cap = 130)
{
    BNPtr n(VDRM_BN_Init(cap));
    EXPECT_EQ(VDRM_OS2BN(b.data(), static_cast<uint32_t>(b.size()), n.get()), 0);
    return n;
}

// The fixed length brings back the leading zeros that the number has lost, so a block starting
// with 00 can be compared position by position.
Bytes bytesOf(BN* n, uint32_t len)
{
    Bytes out(len);
    EXPECT_EQ(VDRM_BN2OS(n, len, out.data()), 0);
    return out;
}

// The step of 7 is odd, so the values repeat only after 256 bytes. The sum wraps modulo 256 and
// can give zero: with start 1, index 73 holds 1 + 511 = 512, which is 0x00.
Bytes pattern(size_t n, uint8_t start)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i * 7);
    return b;
}

TEST(Pkcs15Encryption, LengthLimitsAndStructure)
{
    for (uint32_t k : {64u, 128u}) {
        BNPtr out(VDRM_BN_Init(130)), back(VDRM_BN_Init(130));
        // k - 11 is the longest message: 00, 02, at least 8 padding bytes and the 00 separator
        // take 11. For k = 64 that leaves 53 bytes. For k = 128 the message holds a zero at index
        // 73, so decoding must stop at the first separator and keep later zeros as data.
        Bytes m = pattern(k - 11, 1);
        BNPtr in = num(m);
        ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_ENCODE, k), 0);
        Bytes em = bytesOf(out.get(), k);
        EXPECT_EQ(em[0], 0x00);
        EXPECT_EQ(em[1], 0x02);
        // With the longest message the padding is exactly positions 2 to 9; a zero among them
        // would be read as the separator.
        for (int i = 2; i < 10; ++i) EXPECT_NE(em[i], 0x00) << i;
        EXPECT_EQ(em[10], 0x00);
        EXPECT_EQ(Bytes(em.begin() + 11, em.end()), m);
        uint32_t len = 0;
        ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(back.get(), out.get(), VDRM_PAD_DECODE, k, &len), 0);
        EXPECT_EQ(len, k - 11);
        EXPECT_EQ(bytesOf(back.get(), len), m);

        // One byte more would leave only 7 padding bytes. The first byte is 1, so the number keeps
        // its full length without a length argument.
        BNPtr tooLong = num(pattern(k - 10, 1));
        EXPECT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), tooLong.get(), VDRM_PAD_ENCODE, k), -3004);
    }
    // A message with leading zero bytes keeps its length when the caller gives it.
    Bytes m = FromHex("0000a1b2c3");
    BNPtr in = num(m), out(VDRM_BN_Init(40)), back(VDRM_BN_Init(40));
    uint32_t len = 5;
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_ENCODE, 64, &len), 0);
    // Cleared so that the 5 checked below can only come from the decoder.
    len = 0;
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(back.get(), out.get(), VDRM_PAD_DECODE, 64, &len), 0);
    EXPECT_EQ(len, 5u);
    // Without the length the number's own bytes are padded.
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_ENCODE, 64), 0);
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(back.get(), out.get(), VDRM_PAD_DECODE, 64, &len), 0);
    EXPECT_EQ(len, 3u);
    // Any other direction does nothing.
    EXPECT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), 11113, 64), 0);
}

Bytes g_dt;
// Reads g_dt at each draw, so changing g_dt is enough to change the next block; the source need
// not be installed again. g_dt must hold at least 16 bytes by then.
void fixedDT(uint8_t dt[16])
{
    std::memcpy(dt, g_dt.data(), 16);
}

TEST(Pkcs15Encryption, PaddingStringNeverHoldsZeroForLongModuli)
{
    // With 384-byte blocks the padding string reaches positions 256 and 257, where the
    // zero-byte substitute i * (i - 1) mod 256 is itself zero. Pick a DT for which the
    // generator puts a zero byte at one of them (the padding seeds rand with 100).
    auto generatorSeed = [] {
        // Repeats the draw that the encoder makes for its generator seed. The discarded rand()
        // call matters, since without it each byte would come from another place in the sequence.
        std::srand(100);
        Bytes seed(16);
        for (auto& b : seed) {
            (void)std::rand();
            b = static_cast<uint8_t>(std::rand());
        }
        return seed;
    };
    const uint32_t psLen = 384 - 1 - 3; // one-byte message
    bool found = false;
    // Each DT has a chance of about 2 in 256 of a zero at one of the two positions, so the search
    // normally ends after a few hundred tries at most, far below the limit.
    for (uint32_t t = 0; t < 100000 && !found; ++t) {
        g_dt = Bytes(16, 0);
        std::memcpy(g_dt.data(), &t, sizeof(t));
        VDRM_X931_SetDTSource(fixedDT);
        // Drawn afresh in each round because the generator overwrites the seed with its new state.
        Bytes seed = generatorSeed();
        Bytes ps(psLen);
        VDRM_RNG_X931(seed.data(), psLen * 8, ps.data());
        // The padding string starts at position 2 of the block, so block positions 256 and 257 are
        // ps[254] and ps[255].
        found = ps[256 - 2] == 0 || ps[257 - 2] == 0;
    }
    ASSERT_TRUE(found);
    BNPtr in = num(FromHex("01")), out(VDRM_BN_Init(100));
    // Must run while fixedDT is still installed and g_dt still holds the DT that was found, or the
    // encoder would draw another padding string.
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_ENCODE, 384), 0);
    VDRM_X931_SetDTSource(nullptr);
    Bytes em = bytesOf(out.get(), 384);
    EXPECT_EQ(em[0], 0x00);
    EXPECT_EQ(em[1], 0x02);
    for (int i = 2; i < 382; ++i) ASSERT_NE(em[i], 0x00) << i;
    EXPECT_EQ(em[382], 0x00);
    EXPECT_EQ(em[383], 0x01);
    BNPtr back(VDRM_BN_Init(100));
    uint32_t len = 0;
    // A zero left at position 256 would end the padding there and give a message of 127 bytes
    // instead of 1.
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(back.get(), out.get(), VDRM_PAD_DECODE, 384, &len), 0);
    EXPECT_EQ(len, 1u);
}

// The padding string comes from the X9.31 generator over a seed drawn right after
// srand(100) (two rand() calls per byte, the second one's low byte kept); the byte
// before the separator is zeroed and every zero byte at position i becomes
// i * (i - 1) mod 256. Both directions leave rand() seeded with 100.
TEST(Pkcs15Encryption, PaddingStringFollowsTheSeededDrawRule)
{
    g_dt = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    VDRM_X931_SetDTSource(fixedDT);
    const uint32_t k = 64;
    const Bytes m = pattern(16, 0x31);
    // c is the index of the first message byte, 64 - 16 = 48. The separator is then at 47 and the
    // last padding byte at c - 2 = 46.
    const uint32_t c = k - 16;
    std::srand(100);
    Bytes seed(16);
    for (auto& b : seed) {
        (void)std::rand();
        b = static_cast<uint8_t>(std::rand());
    }
    Bytes want(k, 0);
    want[1] = 0x02;
    // (48 - 3) * 8 = 360 bits are 45 bytes, which fill positions 2 to 46 and leave the separator
    // at 47 untouched.
    VDRM_RNG_X931(seed.data(), (c - 3) * 8, want.data() + 2);
    want[c - 2] = 0;
    // The bound stops at 46; one step further would replace the separator as well. The byte zeroed
    // above becomes 46 * 45 = 2070, modulo 256 equal to 22.
    for (uint32_t i = 2; i <= c - 2; ++i) {
        if (want[i] == 0) want[i] = static_cast<uint8_t>(i * (i - 1));
    }
    std::copy(m.begin(), m.end(), want.begin() + c);
    EXPECT_EQ(want[c - 2], static_cast<uint8_t>((c - 2) * (c - 3)));

    BNPtr in = num(m), out(VDRM_BN_Init(40)), back(VDRM_BN_Init(40));
    for (int call = 0; call < 2; ++call) {
        // A different seed before each call shows that the encoder reseeds rand() itself: both
        // calls must give the same block.
        std::srand(12345 + call); // whatever rand() was doing before
        ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_ENCODE, k), 0);
        EXPECT_EQ(ToHex(bytesOf(out.get(), k)), ToHex(want)) << call;
    }
    VDRM_X931_SetDTSource(nullptr);
    std::srand(100);
    const int firstAfterSeed = std::rand();
    // Moves rand() away from seed 100, so that the check after decoding passes only if the decoder
    // has reseeded it.
    std::srand(999);
    ASSERT_EQ(VDRM_Padding_Rsaes_pkcs15(back.get(), out.get(), VDRM_PAD_DECODE, k), 0);
    EXPECT_EQ(std::rand(), firstAfterSeed);
    EXPECT_EQ(bytesOf(back.get(), 16), m);
}

TEST(Pkcs15Encryption, DecodingRefusesMalformedBlocks)
{
    const uint32_t k = 64;
    // The filler 0x5A is never zero, so the separator at 2 + psLen is the only zero after the
    // header. With psLen = 8 it stands at index 10, the earliest place the decoder accepts.
    auto block = [&](uint8_t first, uint8_t type, int psLen) {
        Bytes em(k, 0x5A);
        em[0] = first;
        em[1] = type;
        em[2 + psLen] = 0x00;
        return em;
    };
    BNPtr out(VDRM_BN_Init(40));
    struct Case {
        Bytes em;
        int32_t rc;
    } cases[] = {
        {block(0x00, 0x02, 8), 0},     {block(0x00, 0x02, 7), -3003}, // only 7 padding bytes
        {block(0x00, 0x01, 8), -3003},                                // wrong block type
        {block(0x01, 0x02, 8), -3003},                                // does not fit k bytes as 00 02
        {Bytes(k, 0x5A), -3003},                                      // no separator (and wrong start)
    };
    for (auto& c : cases) {
        BNPtr in = num(c.em);
        EXPECT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_DECODE, k), c.rc) << ToHex(c.em);
    }
    // The header is right here, so the refusal can come only from the absent separator, unlike the
    // last case of the table.
    Bytes noSep(k, 0x5A);
    noSep[0] = 0;
    noSep[1] = 2;
    BNPtr in = num(noSep);
    EXPECT_EQ(VDRM_Padding_Rsaes_pkcs15(out.get(), in.get(), VDRM_PAD_DECODE, k), -3003);
}

TEST(Pkcs15Signature, EncodingAndVerification)
{
    const uint32_t k = 128;
    BNPtr em(VDRM_BN_Init(40));
    // Encoding a signature block needs only the hash, so the message argument is null; when
    // verifying, the output argument is null instead.
    ASSERT_EQ(VDRM_Padding_Rsassa_pkcs15(em.get(), nullptr, kHash.data(), VDRM_PAD_ENCODE, k), 0);
    Bytes b = bytesOf(em.get(), k);
    // The fixed parts take 2 + 1 + 15 + 20 = 38 bytes: header, separator, DER prefix naming SHA-1,
    // and hash. The FF run fills the other 90 of 128.
    Bytes expected =
        concat({FromHex("0001"), Bytes(k - 38, 0xFF), FromHex("00"), FromHex("3021300906052b0e03021a05000414"), kHash});
    EXPECT_EQ(b, expected);
    EXPECT_EQ(VDRM_Padding_Rsassa_pkcs15(nullptr, em.get(), kHash.data(), VDRM_PAD_DECODE, k), 0);
    Bytes other = kHash;
    other[19] ^= 1;
    EXPECT_EQ(VDRM_Padding_Rsassa_pkcs15(nullptr, em.get(), other.data(), VDRM_PAD_DECODE, k), -3011);
    // The hash followed by extra bytes (a shorter FF run) is refused.
    Bytes shifted = concat({FromHex("0001"), Bytes(k - 40, 0xFF), FromHex("00"),
                            FromHex("3021300906052b0e03021a05000414"), kHash, FromHex("0000")});
    // The block still has 128 bytes, as two FF bytes fewer pay for the two extra at the end.
    // Accepting it would mean that the hash is not required to end the block.
    BNPtr bad = num(shifted);
    EXPECT_NE(VDRM_Padding_Rsassa_pkcs15(nullptr, bad.get(), kHash.data(), VDRM_PAD_DECODE, k), 0);
    Bytes wrongType = expected;
    wrongType[1] = 0x02;
    BNPtr wt = num(wrongType);
    // A wrong block type is a format error, with a code other than the one for a hash that
    // differs.
    EXPECT_EQ(VDRM_Padding_Rsassa_pkcs15(nullptr, wt.get(), kHash.data(), VDRM_PAD_DECODE, k), -3003);
}

TEST(Oaep, LimitsRoundTripAndTampering)
{
    for (uint32_t k : {64u, 128u, 256u}) {
        BNPtr out(VDRM_BN_Init(130)), back(VDRM_BN_Init(130));
        // The limit is k - 2 * 20 - 2: one leading zero, a 20-byte seed, a 20-byte label hash and
        // the 01 marker. For k = 64 this leaves 22 bytes.
        Bytes m = pattern(k - 42, 3);
        m[0] = 0x00; // leading zero kept through the length
        BNPtr in = num(m);
        uint32_t len = k - 42;
        ASSERT_EQ(VDRM_Padding_Rsaes_oaep(out.get(), in.get(), VDRM_PAD_ENCODE, k, &len), 0);
        EXPECT_EQ(bytesOf(out.get(), k)[0], 0x00);
        len = 0;
        ASSERT_EQ(VDRM_Padding_Rsaes_oaep(back.get(), out.get(), VDRM_PAD_DECODE, k, &len), 0);
        EXPECT_EQ(len, k - 42);
        EXPECT_EQ(bytesOf(back.get(), len), m);

        BNPtr tooLong = num(pattern(k - 41, 3));
        EXPECT_EQ(VDRM_Padding_Rsaes_oaep(out.get(), tooLong.get(), VDRM_PAD_ENCODE, k), -3004);

        // Encoded again because the refused call above was given the same output. Without the
        // length the leading zero of m is not kept, which does not matter for the tampering
        // checks.
        ASSERT_EQ(VDRM_Padding_Rsaes_oaep(out.get(), in.get(), VDRM_PAD_ENCODE, k), 0);
        Bytes em = bytesOf(out.get(), k);
        em[k - 1] ^= 0x01; // breaks the label hash or the 01 marker after unmasking
        // The seed is unmasked with a hash over the masked data block, so one flipped bit there
        // changes the whole recovered seed and with it the data block.
        BNPtr t = num(em);
        EXPECT_EQ(VDRM_Padding_Rsaes_oaep(back.get(), t.get(), VDRM_PAD_DECODE, k), -3003);
        em = bytesOf(out.get(), k);
        em[0] = 0x01;
        BNPtr t2 = num(em);
        EXPECT_EQ(VDRM_Padding_Rsaes_oaep(back.get(), t2.get(), VDRM_PAD_DECODE, k), -3003);
    }
}

TEST(Pss, RoundTripForFullAndShortModuli)
{
    // The encoded block has modBits - 1 bits. For 1017 that is 1016 bits, exactly 127 bytes, one
    // less than the modulus takes; the other sizes need a partly used first byte.
    for (uint32_t modBits : {1024u, 1023u, 1017u, 2048u, 512u}) {
        BNPtr em(VDRM_BN_Init(130));
        ASSERT_EQ(VDRM_Padding_Rsassa_pss(em.get(), nullptr, kHash.data(), modBits, VDRM_PAD_ENCODE), 0);
        EXPECT_LE(VDRM_BN_num_bits(em.get()), modBits - 1) << modBits;
        // words[0] is the least significant word, so its low byte is the last byte of the block,
        // the fixed trailer BC.
        EXPECT_EQ(em->words[0] & 0xFF, 0xBCu);
        EXPECT_EQ(VDRM_Padding_Rsassa_pss(nullptr, em.get(), kHash.data(), modBits, VDRM_PAD_DECODE), 0) << modBits;
        Bytes other = kHash;
        other[0] ^= 0x80;
        EXPECT_EQ(VDRM_Padding_Rsassa_pss(nullptr, em.get(), other.data(), modBits, VDRM_PAD_DECODE), -3011);
        BNPtr notBC(VDRM_BN_Init(130));
        ASSERT_EQ(VDRM_BN_Copy(notBC.get(), em.get()), 0);
        // Turns the trailer BC into BD in a copy. A wrong trailer gives the same code as a wrong
        // hash.
        notBC->words[0] ^= 0x01;
        EXPECT_EQ(VDRM_Padding_Rsassa_pss(nullptr, notBC.get(), kHash.data(), modBits, VDRM_PAD_DECODE), -3011);
    }
}

// The OAEP seed and the PSS salt are the 20 bytes of a 160-bit VDRM_BN_Rand draw.
TEST(Oaep, SeedAndPssSaltComeFromTheNumberRandomSource)
{
    // Seeding with the same value as before the encoding makes VDRM_BN_Rand give the same number.
    // VDRM_I2OSP writes it as 20 bytes, so a short number keeps its leading zeros.
    auto expected = [](unsigned s) {
        std::srand(s);
        BNPtr r(VDRM_BN_Init(8));
        EXPECT_EQ(VDRM_BN_Rand(r.get(), 160), 0);
        Bytes b(20);
        VDRM_I2OSP(r.get(), 20, b.data());
        return b;
    };
    // Takes a by value and returns the changed copy; b must be at least as long as a.
    auto x = [](Bytes a, const Bytes& b) {
        for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
        return a;
    };
    auto mgf = [](const Bytes& seed, uint32_t len) {
        Bytes mask(len);
        EXPECT_EQ(VDRM_MGF1(mask.data(), seed.data(), static_cast<uint32_t>(seed.size()), len), 0);
        return mask;
    };
    const uint32_t k = 64;
    BNPtr in = num(pattern(10, 5)), out(VDRM_BN_Init(40));
    std::srand(555);
    ASSERT_EQ(VDRM_Padding_Rsaes_oaep(out.get(), in.get(), VDRM_PAD_ENCODE, k), 0);
    Bytes em = bytesOf(out.get(), k);
    // The block is 00, then 20 bytes of masked seed, then 43 bytes of masked data. The data part
    // was masked first, so its mask hash gives the seed back without decoding.
    Bytes maskedSeed(em.begin() + 1, em.begin() + 21), maskedDB(em.begin() + 21, em.end());
    EXPECT_EQ(ToHex(x(maskedSeed, mgf(maskedDB, 20))), ToHex(expected(555)));

    const uint32_t modBits = 1024, emLen = 128, dbLen = emLen - 21;
    BNPtr sig(VDRM_BN_Init(40));
    std::srand(556);
    ASSERT_EQ(VDRM_Padding_Rsassa_pss(sig.get(), nullptr, kHash.data(), modBits, VDRM_PAD_ENCODE), 0);
    em = bytesOf(sig.get(), emLen);
    Bytes h(em.begin() + dbLen, em.begin() + dbLen + 20);
    // The block is 107 bytes of masked data, the 20-byte hash and BC. The top bit of the first
    // byte is cleared when encoding and may unmask wrongly, but the salt is the last 20 bytes of
    // the data part.
    Bytes db = x(Bytes(em.begin(), em.begin() + dbLen), mgf(h, dbLen));
    EXPECT_EQ(ToHex(Bytes(db.end() - 20, db.end())), ToHex(expected(556)));
}

TEST(Mgf1, MatchesPythonHashlib)
{
    Bytes seed = pattern(23, 9);
    // 45 bytes take two whole SHA-1 outputs and 5 bytes of a third, so both the counter and the
    // cut at the end are tested.
    Bytes mask(45);
    ASSERT_EQ(VDRM_MGF1(mask.data(), seed.data(), static_cast<uint32_t>(seed.size()), 45), 0);
    RunResult r = Python("import hashlib\ns=bytes.fromhex('" + ToHex(seed) +
                         "')\nprint(b''.join(hashlib.sha1(s+i.to_bytes(4,'big')).digest() for i in "
                         "range(3))[:45].hex())");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ToHex(mask) + "\n", r.out);
}

TEST(X931, BlocksFollowAesDecryptionChainWithInjectedDT)
{
    g_dt = FromHex("00112233445566778899aabbccddeeff");
    VDRM_X931_SetDTSource(fixedDT);
    const char* oracle = R"PY(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = bytes.fromhex('3e91c4a7d25b08f6e17a3c9d4b06f285')
def D(b):
    d = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    return d.update(b) + d.finalize()
def x(a, b):
    return bytes(i ^ j for i, j in zip(a, b))
V = bytes.fromhex(sys.argv[1]); DT = bytes.fromhex(sys.argv[2]); bits = int(sys.argv[3])
nbytes = (bits + 7) // 8
out = b''
T = None
I = D(DT)
while len(out) < nbytes:
    T = x(I, V)
    R = D(T)
    T = x(T, R)
    V = D(T)
    out += R
if T is not None:
    V = x(V, T)
print(out[:nbytes].hex(), V.hex())
)PY";
    // 20 bits round up to 3 whole bytes, and the spare bits of the last one are compared unmasked.
    // 200 bits end inside a 16-byte block, and 0 bits must leave the state alone.
    for (uint32_t bits : {0u, 20u, 128u, 200u, 256u, 1024u}) {
        Bytes V = FromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
        // The generator writes its new state into V, so the oracle needs the copy made before the
        // call.
        Bytes before = V;
        Bytes out((bits + 7) / 8 + 4, 0xEE);
        ASSERT_EQ(VDRM_RNG_X931(V.data(), bits, out.data()), 0);
        RunResult r = Python(oracle, {ToHex(before), ToHex(g_dt), std::to_string(bits)});
        ASSERT_EQ(r.status, 0) << r.out;
        std::istringstream s(r.out);
        std::string wantOut, wantV;
        s >> wantOut >> wantV;
        // With no output the script prints just the state after a space, and the extraction above
        // puts that state into wantOut.
        if (bits == 0) {
            wantOut.clear();
        }
        EXPECT_EQ(ToHex(out.data(), (bits + 7) / 8), wantOut) << bits;
        EXPECT_EQ(ToHex(V), bits == 0 ? ToHex(before) : wantV) << bits;
        // Nothing is written past ceil(bits / 8).
        for (size_t i = (bits + 7) / 8; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
    }
    VDRM_X931_SetDTSource(nullptr);
}

// The DT block must not be recomputable from the moment of the draw: with the
// same rand() sequence, the same second and (almost) the same clock, two blocks
// still differ in every word, since the kernel's random bytes are folded in.
TEST(X931, DefaultDTCannotBeRecomputedFromTimeClockAndRand)
{
    auto le = [](const uint8_t* dt, int at) {
        return static_cast<uint32_t>(dt[at]) | (static_cast<uint32_t>(dt[at + 1]) << 8) |
               (static_cast<uint32_t>(dt[at + 2]) << 16) | (static_cast<uint32_t>(dt[at + 3]) << 24);
    };
    std::srand(77);
    // These are the two values that the draws below also get from rand(). Used unmixed they would
    // stand at offsets 8 and 12 of the block.
    const uint32_t r1 = static_cast<uint32_t>(std::rand());
    const uint32_t r2 = static_cast<uint32_t>(std::rand());
    uint8_t first[16];
    uint8_t second[16];
    std::srand(77);
    VDRM_X931_DefaultDT(first);
    std::srand(77);
    VDRM_X931_DefaultDT(second);
    // The rand() words are no longer there as they are (a chance of 2^-64).
    EXPECT_FALSE(le(first, 8) == r1 && le(first, 12) == r2);
    // The same rand() state gives other blocks: no word repeats (2^-32 each).
    for (int at = 0; at < 16; at += 4) {
        EXPECT_NE(le(first, at), le(second, at)) << "word at " << at;
    }
}

} // namespace
