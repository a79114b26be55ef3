// Stream ciphers: RC4 and SNOW 2.0, keystream level and through their containers.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "DoZA/ZidiruDido/base/RC4.h"
#include "DoZA/ZidiruDido/base/SNOW2.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;

namespace {

// Each entry is the start of a 16-byte block that gets compared, so the 18 entries need 288
// expected bytes per vector. The largest one, 4096, makes the keystream 4096 + 16 = 4112 bytes
// long, the size of the buffers in the test below; a larger offset would need larger buffers.
const uint32_t kRc4Offsets[] = {0,    16,   240,  256,  496,  512,  752,  768,  1008,
                                1024, 1520, 1536, 2032, 2048, 3056, 3072, 4080, 4096};

// The offsets of RFC 6229's tables; its keys and keystream bytes stand in the
// vector file.

TEST(ZdSymRc4, Rfc6229KeystreamThroughContainer)
{
    const VFTest::VectorFile rfc6229 = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/rfc6229-rc4.vec");
    // Pinning the count keeps the loop from passing without checking anything when the vector file
    // yields no vectors.
    ASSERT_EQ(rfc6229.vectors.size(), 14u);
    for (const VFTest::Vector& c : rfc6229.vectors) {
        const Bytes key = c.Hex("Key");
        const Bytes expect = c.Hex("Stream");
        // The expected blocks lie back to back in the order of the offsets, block i at byte 16 *
        // i. The size check comes first because the comparison indexes this buffer without further
        // bounds.
        ASSERT_EQ(expect.size(), 16 * std::size(kRc4Offsets)) << c.Where();
        ZidiruDidoContainer* zd = create_ZidiruDidoContainer(ZD_ID_RC4);
        ASSERT_NE(zd, nullptr);
        // RC4 takes no IV, so a null one must be accepted here.
        ASSERT_EQ(zd->cipherInit(zd, 0, 0, key.data(), uint32_t(key.size()), nullptr), 0);
        // Uneven pieces: the keystream continues across calls.
        Bytes zeros(4112, 0), out(4112, 0xFF);
        // The input is all zeros, so the XOR leaves the bare keystream in the output and the
        // blocks can be compared directly.
        uint32_t done = 0, step = 1;
        while (done < zeros.size()) {
            // Clamping to what remains makes the last piece end exactly at byte 4112.
            const uint32_t n = std::min<uint32_t>(step, uint32_t(zeros.size()) - done);
            uint32_t outLen = 0;
            ASSERT_EQ(zd->cipherProcess(zd, zeros.data() + done, n, out.data() + done, &outLen), 0);
            ASSERT_EQ(outLen, n);
            done += n;
            // Piece sizes run 1, 4, 13, 40, 25, 76, 35 and so on. The + 1 keeps the step between 1
            // and 97; a step of 0 would leave the loop without progress.
            step = step * 3 % 97 + 1;
        }
        for (size_t i = 0; i < std::size(kRc4Offsets); ++i) {
            EXPECT_EQ(ToHex(out.data() + kRc4Offsets[i], 16), ToHex(expect.data() + 16 * i, 16))
                << c.Where() << " offset " << kRc4Offsets[i];
        }
        destroy_ZidiruDidoContainer(zd);
    }
}

// Checks that RC4 state carries over between calls, also when input and output are the same
// buffer, and that key lengths 0 and 33 are refused while 32 is accepted, both by the container
// and by the key set-up beneath it.
TEST(ZdSymRc4, SplitCallsAndKeyLimits)
{
    const Bytes key = FromHex("0102030405");
    VDRM_RC4_CTX a, b;
    VDRM_RC4_Setup(&a, key.data(), 5);
    VDRM_RC4_Setup(&b, key.data(), 5);
    const Bytes data = pattern(16, 1);
    Bytes one(16), two(16);
    VDRM_RC4_PRNG(&a, data.data(), 16, one.data());
    // Context b takes the same 16 bytes as 7 + 9. The second call has to resume at keystream byte
    // 7; restarting at byte 0 would make the tail differ from the single call on a.
    VDRM_RC4_PRNG(&b, data.data(), 7, two.data());
    Bytes rest(data.begin() + 7, data.end());
    VDRM_RC4_PRNG(&b, rest.data(), 9, rest.data()); // in place
    std::copy(rest.begin(), rest.end(), two.begin() + 7);
    EXPECT_EQ(ToHex(one), ToHex(two));

    ZidiruDidoContainer* zd = create_ZidiruDidoContainer(ZD_ID_RC4);
    ASSERT_NE(zd, nullptr);
    // The buffer really holds 33 bytes, so the refusals below concern the length value and not
    // unreadable memory.
    const Bytes longKey(33, 1);
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, longKey.data(), 33, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, longKey.data(), 0, nullptr), ZD_ERR_INVALID);
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, nullptr, 5, nullptr), ZD_ERR_NULL);
    // Besides proving the upper limit, this call leaves the container keyed, so the null-pointer
    // answers further down cannot come from a missing key.
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, longKey.data(), 32, nullptr), 0);
    // The key set-up itself refuses what would divide by zero or overrun its key copy.
    VDRM_RC4_CTX raw;
    EXPECT_EQ(VDRM_RC4_Setup(&raw, longKey.data(), 0), ZD_ERR_INVALID);
    EXPECT_EQ(VDRM_RC4_Setup(&raw, longKey.data(), 33), ZD_ERR_INVALID);
    uint8_t buf[4] = {};
    uint32_t outLen = 99;
    EXPECT_EQ(zd->cipherProcess(zd, nullptr, 4, buf, &outLen), ZD_ERR_NULL);
    EXPECT_EQ(zd->cipherProcess(zd, buf, 4, nullptr, &outLen), ZD_ERR_NULL);
    destroy_ZidiruDidoContainer(zd);
}

// ---------------------------------------------------------------------------
// SNOW 2.0

struct SnowCase {
    // Hex digits: 32 of them give a 16-byte key, 64 a 32-byte key. The test takes the length
    // passed to the set-up from this string.
    const char* key;
    const char* iv;    // bytes 0..3 form IV3, 12..15 IV0
    const char* words; // first keystream words
};

// Test vectors of the SNOW 2.0 paper (Ekdahl and Johansson), IV = (IV3, IV2, IV1, IV0).
const SnowCase kSnowVectors[] = {
    {"80000000000000000000000000000000", "00000000000000000000000000000000",
     "8D590AE9 A74A7D05 6DC9CA74 B72D1A45 99B0A083"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "00000000000000000000000000000000",
     "E00982F5 25F02054 214992D8 706F2B20 DA585E5B"},
    {"80000000000000000000000000000000", "00000004000000030000000200000001",
     "D6403358 E0354A69 57F43FCE 44B4B13F F78E24C2"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "00000004000000030000000200000001",
     "C355385D B31D6CBD F774AF53 66C2E877 4DEADAC7"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "00000000000000000000000000000000",
     "D9CC22FD 861492D0 AE6F43FB 0F072012 078C5AEE"},
    {"8000000000000000000000000000000000000000000000000000000000000000", "00000004000000030000000200000001",
     "7861080D 5755E90B 736F1091 6ED519B1 2C1A3A42"},
    {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "00000004000000030000000200000001",
     "29261FCE 5ED03820 1D6AFAF8 B87E74FE D49ECB10"},
};

// Writes each word most significant byte first by shifting 24, 16, 8 and 0 bits, so 0x8D590AE9
// becomes the bytes 8D 59 0A E9 whatever the host's byte order. The shift counter must stay
// signed, since the loop ends when it reaches -8.
std::string wordsHex(const uint32_t* w, size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(w[i] >> s));
    }
    return ToHex(b);
}

// Draws the same keystream as 64-byte chunks, as single words and through the container, and
// requires all three to agree with the published words and with each other.
TEST(ZdSymSnow2, PaperVectorsAndEveryWayOfDrawingTheKeystream)
{
    for (const auto& v : kSnowVectors) {
        const Bytes key = FromHex(v.key), iv = FromHex(v.iv), expect = FromHex(v.words);
        // Five published words are 20 bytes, so n is 5 and only the first 5 of the 16 words in a
        // chunk are compared with the paper.
        const size_t n = expect.size() / 4;

        VDRM_SNOW2_CTX st;
        ASSERT_EQ(VDRM_SNOW2_Setup(&st, key.data(), uint32_t(key.size()), iv.data()), 0);
        EXPECT_EQ(st.pos, 0u);
        uint32_t words64[16];
        ASSERT_EQ(VDRM_SNOW2_getKeyStream64(&st, words64), 0);
        // A full chunk uses up 16 words and leaves the position at 0 again, so the next chunk
        // request starts on a chunk boundary.
        EXPECT_EQ(st.pos, 0u);
        EXPECT_EQ(wordsHex(words64, n), ToHex(expect)) << v.key << " iv " << v.iv;

        // Sixteen single words equal one 64-byte chunk, and the next chunk follows on.
        VDRM_SNOW2_CTX st2;
        // A second context with the same key and IV is needed because st has already moved on by
        // one chunk.
        VDRM_SNOW2_Setup(&st2, key.data(), uint32_t(key.size()), iv.data());
        uint32_t single[32];
        for (int i = 0; i < 32; ++i) ASSERT_EQ(VDRM_SNOW2_getKeyStream(&st2, &single[i]), 0);
        uint32_t next64[16];
        // This is the second chunk drawn from st, so it lines up with single words 16 to 31.
        VDRM_SNOW2_getKeyStream64(&st, next64);
        EXPECT_EQ(wordsHex(single, 16), wordsHex(words64, 16));
        EXPECT_EQ(wordsHex(single + 16, 16), wordsHex(next64, 16));

        // Through the container: each word applies most significant byte first, and
        // splitting the input at any multiple of 4 gives the same output.
        const Bytes data = pattern(200, 5);
        Bytes whole(200);
        ZidiruDidoContainer* zd = create_ZidiruDidoContainer(ZD_ID_SNOW2);
        ASSERT_NE(zd, nullptr);
        ASSERT_EQ(zd->cipherInit(zd, 0, 0, key.data(), uint32_t(key.size()), iv.data()), 0);
        uint32_t outLen = 0;
        ASSERT_EQ(zd->cipherProcess(zd, data.data(), 200, whole.data(), &outLen), 0);
        EXPECT_EQ(outLen, 200u);
        // XORing the output with the input recovers the keystream, which is compared byte by byte
        // for the 20 published bytes.
        for (size_t i = 0; i < n * 4; ++i) {
            ASSERT_EQ(uint8_t(whole[i] ^ data[i]), expect[i]) << "byte " << i;
        }
        // Both ends are included: at 0 and at 200 one of the two calls gets length 0 and must
        // still succeed. A split such as 4 makes the second call resume inside a 16-word chunk,
        // while 64 makes it resume on a boundary.
        for (uint32_t split = 0; split <= 200; split += 4) {
            Bytes parts(200);
            // Initialising again rewinds the keystream to its first word; without it each round
            // would continue where the previous one stopped and differ from the whole output.
            ASSERT_EQ(zd->cipherInit(zd, 0, 0, key.data(), uint32_t(key.size()), iv.data()), 0);
            ASSERT_EQ(zd->cipherProcess(zd, data.data(), split, parts.data(), &outLen), 0);
            ASSERT_EQ(zd->cipherProcess(zd, data.data() + split, 200 - split, parts.data() + split, &outLen), 0);
            ASSERT_EQ(ToHex(parts), ToHex(whole)) << "split at " << split;
        }
        destroy_ZidiruDidoContainer(zd);
    }
}

// A second, independent model of SNOW 2.0 written from the cipher's definition:
// GF(2^32) as GF(2^8)[x] modulo x^4 + b^23 x^3 + b^245 x^2 + b^48 x + b^239, alpha = x,
// alpha^-1 found by exponentiation, the S-box as AES SubBytes and MixColumn. It
// checks long keystreams, well past the five words that the published vectors give.
const char* kSnowModel = R"PY(
def gmul(a, b, poly):
    r = 0
    while b:
        if b & 1: r ^= a
        a <<= 1
        if a & 0x100: a ^= poly
        b >>= 1
    return r
def bpow(k):
    r = 1
    for _ in range(k): r = gmul(r, 2, 0x1A9)
    return r
MOD = [bpow(239), bpow(48), bpow(245), bpow(23)]
def mul32(a, b):
    A = [(a >> (8 * i)) & 255 for i in range(4)]
    B = [(b >> (8 * i)) & 255 for i in range(4)]
    p = [0] * 7
    for i in range(4):
        for j in range(4): p[i + j] ^= gmul(A[i], B[j], 0x1A9)
    for d in range(6, 3, -1):
        c, p[d] = p[d], 0
        for i in range(4): p[d - 4 + i] ^= gmul(c, MOD[i], 0x1A9)
    return sum(p[i] << (8 * i) for i in range(4))
def pow32(a, e):
    r = 1
    while e:
        if e & 1: r = mul32(r, a)
        a = mul32(a, a); e >>= 1
    return r
AINV = pow32(0x100, 2**32 - 2)
assert mul32(0x100, AINV) == 1
def sub(v):
    inv = next((c for c in range(1, 256) if gmul(v, c, 0x11B) == 1), 0)
    r = inv
    for k in range(1, 5): r ^= ((inv << k) | (inv >> (8 - k))) & 255
    return r ^ 0x63
SB = [sub(v) for v in range(256)]
M = [[2, 3, 1, 1], [1, 2, 3, 1], [1, 1, 2, 3], [3, 1, 1, 2]]
def S(w):
    a = [SB[(w >> (8 * i)) & 255] for i in range(4)]
    r = [0] * 4
    for i in range(4):
        for j in range(4): r[i] ^= gmul(a[j], M[i][j], 0x11B)
    return sum(r[i] << (8 * i) for i in range(4))
F32 = 0xffffffff
def keystream(key, iv, n):
    k = [int.from_bytes(key[4 * i:4 * i + 4], 'big') for i in range(len(key) // 4)]
    v = [int.from_bytes(iv[4 * i:4 * i + 4], 'big') for i in range(4)]
    s = [0] * 16
    if len(k) == 4:
        for i in range(4): s[15 - i], s[11 - i], s[7 - i], s[3 - i] = k[i], k[i] ^ F32, k[i], k[i] ^ F32
    else:
        for i in range(8): s[15 - i], s[7 - i] = k[i], k[i] ^ F32
    s[15] ^= v[3]; s[12] ^= v[2]; s[10] ^= v[1]; s[9] ^= v[0]
    r1 = r2 = 0
    out = []
    for t in range(32 + n):
        f = ((s[15] + r1) & F32) ^ r2
        new = mul32(0x100, s[0]) ^ s[2] ^ mul32(AINV, s[11]) ^ (f if t < 32 else 0)
        r1, r2 = (r2 + s[5]) & F32, S(r1)
        s = s[1:] + [new]
        if t >= 32: out.append(((s[15] + r1) & F32) ^ r2 ^ s[0])
    return out
)PY";

// Compares 256 keystream words per case with the Python model, for two 16-byte and two 32-byte
// keys. Keys and IVs are paired by index, so both arrays must keep the same length and order.
TEST(ZdSymSnow2, LongKeystreamsMatchAnIndependentModel)
{
    const Bytes keys[] = {FromHex("80000000000000000000000000000000"), pattern(16, 41), pattern(32, 42),
                          FromHex("8000000000000000000000000000000000000000000000000000000000000000")};
    const Bytes ivs[] = {Bytes(16, 0), pattern(16, 43), pattern(16, 44), Bytes(16, 0)};
    std::string program = kSnowModel;
    for (size_t i = 0; i < std::size(keys); ++i) {
        // The %08x format keeps leading zeros, so 256 words always print as 2048 hex digits,
        // matching 1024 output bytes. Each case prints one line without blanks, which lets the
        // reader below take one token per case.
        program += "print(''.join('%08x' % w for w in keystream(bytes.fromhex('" + ToHex(keys[i]) +
                   "'), bytes.fromhex('" + ToHex(ivs[i]) + "'), 256)))\n";
    }
    const VFTest::RunResult model = VFTest::Python(program);
    ASSERT_EQ(model.status, 0);
    std::istringstream lines(model.out);
    for (size_t i = 0; i < std::size(keys); ++i) {
        std::string expect;
        lines >> expect;
        ZidiruDidoContainer* zd = create_ZidiruDidoContainer(ZD_ID_SNOW2);
        ASSERT_NE(zd, nullptr);
        ASSERT_EQ(zd->cipherInit(zd, 0, 0, keys[i].data(), uint32_t(keys[i].size()), ivs[i].data()), 0);
        Bytes zeros(1024, 0), out(1024);
        uint32_t outLen = 0;
        // 1020 bytes are 255 words, 15 * 16 + 15, so this call stops one word short of a chunk's
        // end. The 4-byte call after it must deliver that last word of the sixteenth chunk.
        ASSERT_EQ(zd->cipherProcess(zd, zeros.data(), 1020, out.data(), &outLen), 0); // 15 chunks, 15 words
        ASSERT_EQ(zd->cipherProcess(zd, zeros.data(), 4, out.data() + 1020, &outLen), 0);
        EXPECT_EQ(ToHex(out), expect) << "case " << i;
        destroy_ZidiruDidoContainer(zd);
    }
}

// Pins the error codes for bad arguments, including which one wins when two arguments are wrong at
// once.
TEST(ZdSymSnow2, ArgumentChecks)
{
    ZidiruDidoContainer* zd = create_ZidiruDidoContainer(ZD_ID_SNOW2);
    ASSERT_NE(zd, nullptr);
    // The key buffer holds 32 bytes, enough for each length passed below, so 24 is refused as a
    // length and not for lack of data.
    const Bytes key(32, 0x42), iv(16, 0);
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, key.data(), 24, iv.data()), ZD_ERR_INVALID);
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, key.data(), 16, nullptr), ZD_ERR_NULL);
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, key.data(), 24, nullptr), ZD_ERR_INVALID); // key length checked first
    EXPECT_EQ(zd->cipherInit(zd, 0, 0, nullptr, 16, iv.data()), ZD_ERR_NULL);
    VDRM_SNOW2_CTX raw;
    EXPECT_EQ(VDRM_SNOW2_Setup(&raw, key.data(), 24, iv.data()), ZD_ERR_INVALID);
    // A valid set-up comes first so that the refusals below concern the length and the output
    // pointer, not an uninitialised cipher.
    ASSERT_EQ(zd->cipherInit(zd, 0, 0, key.data(), 16, iv.data()), 0);
    uint8_t in[8] = {}, out[8];
    uint32_t outLen = 0;
    // The buffers hold 8 bytes, so 6 would fit; it is refused because it is not a multiple of the
    // 4-byte keystream word.
    EXPECT_EQ(zd->cipherProcess(zd, in, 6, out, &outLen), ZD_ERR_INVALID);
    EXPECT_EQ(zd->cipherProcess(zd, in, 8, nullptr, &outLen), ZD_ERR_NULL);
    destroy_ZidiruDidoContainer(zd);
}

} // namespace
