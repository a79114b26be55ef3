// AES key schedules, one-block functions and one-block mode steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/BlockMode.h"
#include "DoZA/ZidiruDido/base/CpuFeatures.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/TDES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_sym_data.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFVectors.h"

using namespace zdtest;
using VFTest::Openssl;
using VFTest::OracleBytes;

namespace {

// Checks AES from the key schedule up to whole runs of blocks, against published vectors, openssl
// and the library's own one-block steps. The first tests call the functions directly; the later
// ones go through forEachPath(), which runs the same body on the AES instructions and on the
// portable code. There runMode() picks the schedule a mode needs and calls its function through
// the ModeRun tables, while the caller keeps the chaining block and compares it afterwards. The
// path switch is process-wide, so a test that sets it puts the earlier value back.
const VFTest::VectorFile& fips197()
{
    // Built at the first call and kept until the program ends, so the file is read once and the
    // returned reference stays valid.
    static const VFTest::VectorFile file = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/fips197-aes.vec");
    return file;
}

// The big-endian word at p (round-key words, counters).
uint32_t be32(const uint8_t* p)
{
    // The casts come before the shifts because a byte is promoted to signed int, where 0x80 or
    // more shifted by 24 would not fit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

TEST(ZdSymAes, KeyExpansionMatchesFips197AppendixA)
{
    const auto vectors = fips197().Group("KeyExpansion");
    ASSERT_EQ(vectors.size(), 3u);
    for (const VFTest::Vector& v : vectors) {
        const Bytes key = v.Hex("Key");
        const int rounds = int(v.Number("Rounds"));
        uint32_t rk[VDRM_AES_MAX_RK_WORDS] = {};
        // The setup returns the number of rounds: 10, 12 or 14 for keys of 16, 24 or 32 bytes.
        ASSERT_EQ(VDRM_rijndaelKeySetupEnc(rk, key.data(), int(key.size() * 8)), rounds) << v.Where();
        const Bytes words = v.Hex("Words");
        // Each round takes four words and one more group goes before the first, so AES-128 has 44
        // words or 176 bytes. The check also keeps the loop below inside the vector's data.
        ASSERT_EQ(words.size(), size_t(16 * (rounds + 1))) << v.Where();
        for (int i = 0; i < 4 * (rounds + 1); ++i) {
            EXPECT_EQ(rk[i], be32(words.data() + 4 * i)) << v.Where() << " word " << i;
        }
    }
}

TEST(ZdSymAes, UnsupportedKeySizeGivesNoRounds)
{
    const Bytes key(32, 0x11);
    uint32_t rk[VDRM_AES_MAX_RK_WORDS];
    // 160 and 224 bits are Rijndael key sizes that AES leaves out. For 512 the buffer holds only
    // half of the key, so the size has to be refused before the key is read.
    for (int bits : {0, 64, 160, 224, 512}) {
        EXPECT_EQ(VDRM_rijndaelKeySetupEnc(rk, key.data(), bits), 0) << bits;
        EXPECT_EQ(VDRM_rijndaelKeySetupDec(rk, key.data(), bits), 0) << bits;
    }
}

// The functions of one key size. They take the raw key and need no schedule from the caller,
// unlike the mode steps further down.
struct OneBlock {
    size_t keyBytes;
    ZD_BlockFn enc;
    ZD_BlockFn dec;
};

// Must stay ordered by key size: a later test computes the index as keyBytes / 8 - 2, which gives
// 0, 1 and 2 for 16, 24 and 32 bytes.
const OneBlock kOneBlock[] = {
    {16, VDRM_AES128_Encryption, VDRM_AES128_Decryption},
    {24, VDRM_AES192_Encryption, VDRM_AES192_Decryption},
    {32, VDRM_AES256_Encryption, VDRM_AES256_Decryption},
};

TEST(ZdSymAes, OneBlockFunctionsMatchFips197AppendixC)
{
    const auto vectors = fips197().Group("Cipher");
    ASSERT_EQ(vectors.size(), 3u);
    for (const VFTest::Vector& v : vectors) {
        const Bytes key = v.Hex("Key"), plain = v.Hex("Plain");
        const std::string cipher = ToHex(v.Hex("Cipher"));
        const OneBlock* functions = nullptr;
        for (const OneBlock& candidate : kOneBlock) {
            if (candidate.keyBytes == key.size()) functions = &candidate;
        }
        // Stops here for a vector with another key size, before the null pointer is used.
        ASSERT_NE(functions, nullptr) << v.Where();
        uint8_t out[16];
        uint8_t back[16];
        EXPECT_EQ(functions->enc(out, plain.data(), key.data()), 0);
        EXPECT_EQ(ToHex(out, 16), cipher) << v.Where();
        EXPECT_EQ(functions->dec(back, out, key.data()), 0);
        EXPECT_EQ(ToHex(back, 16), ToHex(plain)) << v.Where();

        // The schedule-level functions give the same, in place too.
        uint32_t ek[VDRM_AES_MAX_RK_WORDS], dk[VDRM_AES_MAX_RK_WORDS];
        const int rounds = VDRM_rijndaelKeySetupEnc(ek, key.data(), int(key.size() * 8));
        // Both setups must report the same number of rounds, since the single variable is passed
        // to encryption and decryption below.
        ASSERT_EQ(VDRM_rijndaelKeySetupDec(dk, key.data(), int(key.size() * 8)), rounds);
        uint8_t buf[16];
        memcpy(buf, plain.data(), 16);
        VDRM_rijndaelEncrypt(ek, rounds, buf, buf);
        EXPECT_EQ(ToHex(buf, 16), cipher) << v.Where();
        VDRM_rijndaelDecrypt(dk, rounds, buf, buf);
        EXPECT_EQ(ToHex(buf, 16), ToHex(plain)) << v.Where();
    }
}

// ---------------------------------------------------------------------------
// Mode steps.

class ZdSymModeStep : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each one starts with fresh schedules for both
    // directions and four blocks of data.
    void SetUp() override
    {
        key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
        VDRM_rijndaelKeySetupEnc(ek, key.data(), 128);
        VDRM_rijndaelKeySetupDec(dk, key.data(), 128);
        data = pattern(64, 7);
    }
    Bytes key;
    Bytes data;
    uint32_t ek[VDRM_AES_MAX_RK_WORDS];
    uint32_t dk[VDRM_AES_MAX_RK_WORDS];
};

TEST_F(ZdSymModeStep, InPlaceStepsEqualSeparateBuffersAndChainOnCiphertext)
{
    const Bytes iv = pattern(16, 3);
    // CBC encryption: separate buffers vs in place.
    uint8_t chainA[16], chainB[16];
    memcpy(chainA, iv.data(), 16);
    memcpy(chainB, iv.data(), 16);
    Bytes separate(64), inPlace = data;
    for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(VDRM_CBC_Enc(ZD_ID_AES128, separate.data() + 16 * b, data.data() + 16 * b, ek, chainA), 0);
        ASSERT_EQ(VDRM_CBC_Enc(ZD_ID_AES128, inPlace.data() + 16 * b, inPlace.data() + 16 * b, ek, chainB), 0);
    }
    EXPECT_EQ(ToHex(separate), ToHex(inPlace));
    // After CBC encryption the chain is the last ciphertext block, which starts at byte 48 of the
    // 64.
    EXPECT_EQ(ToHex(chainB, 16), ToHex(separate.data() + 48, 16));
    EXPECT_EQ(ToHex(separate),
              ToHex(OracleBytes(Openssl({"enc", "-aes-128-cbc", "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)}, data))));

    // CBC and CFB decryption in place keep the previous ciphertext block as chain.
    struct {
        decltype(&VDRM_CBC_Dec) step;
        const uint32_t* schedule;
        const char* cipherArg;
        decltype(&VDRM_CBC_Enc) encStep;
    } decs[] = {{VDRM_CBC_Dec, dk, "-aes-128-cbc", VDRM_CBC_Enc}, {VDRM_CFB_Dec, ek, "-aes-128-cfb", VDRM_CFB_Enc}};
    for (const auto& d : decs) {
        // The ciphertext comes from openssl and not from the library, so an error made alike in
        // both directions cannot cancel out. Without -nopad openssl would add a block to the CBC
        // output.
        const Bytes cipher =
            OracleBytes(Openssl({"enc", d.cipherArg, "-nopad", "-K", ToHex(key), "-iv", ToHex(iv)}, data));
        ASSERT_EQ(cipher.size(), 64u);
        Bytes buf = cipher;
        uint8_t chain[16];
        memcpy(chain, iv.data(), 16);
        for (int b = 0; b < 4; ++b) {
            // Input and output are the same block, so the step has to save the ciphertext before
            // it writes the plaintext over it. The next block would otherwise be chained on
            // plaintext.
            ASSERT_EQ(d.step(ZD_ID_AES128, buf.data() + 16 * b, buf.data() + 16 * b, d.schedule, chain), 0);
            EXPECT_EQ(ToHex(chain, 16), ToHex(cipher.data() + 16 * b, 16)) << d.cipherArg << " block " << b;
        }
        EXPECT_EQ(ToHex(buf), ToHex(data)) << d.cipherArg;
    }
}

TEST_F(ZdSymModeStep, CtrWritesCounterMostSignificantByteFirst)
{
    uint8_t counterBlock[16];
    // The filler makes it visible that the step writes just the last four bytes and leaves the 12
    // before them as they were.
    memset(counterBlock, 0xEE, 16);
    uint8_t out[16];
    ASSERT_EQ(VDRM_CTR_Enc(ZD_ID_AES128, out, data.data(), ek, counterBlock, 0x01020304u), 0);
    EXPECT_EQ(ToHex(counterBlock, 16), "eeeeeeeeeeeeeeeeeeeeeeee01020304");
    uint8_t ks[16];
    // This function takes the input before the output, while the mode steps take the output first.
    // Encrypting the finished counter block gives the key stream that the step must have used.
    VDRM_rijndaelEncrypt(ek, 10, counterBlock, ks);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], uint8_t(ks[i] ^ data[i]));

    // DES and triple DES use bytes 4..7 of their 8-byte block.
    uint32_t desKs[VDRM_DES_SCHEDULE_WORDS];
    const Bytes desKey = FromHex("133457799bbcdff1");
    VDRM_DES_KeySched(desKs, desKey.data(), 0, 1);
    uint8_t desBlock[8];
    // The block is 8 bytes here, so the filler must survive in bytes 0 to 3 and the counter fills
    // the rest.
    memset(desBlock, 0xAB, 8);
    ASSERT_EQ(VDRM_CTR_Enc(ZD_ID_DES, out, data.data(), desKs, desBlock, 0x0A0B0C0Du), 0);
    EXPECT_EQ(ToHex(desBlock, 8), "abababab0a0b0c0d");
}

TEST_F(ZdSymModeStep, NonBlockCipherIdWritesNothing)
{
    uint8_t out[16], chain[16], keep[16];
    memset(out, 0x5A, 16);
    memset(chain, 0xC3, 16);
    memcpy(keep, chain, 16);
    // ZD_ID_TDES_3KEY is refused like the stream ciphers and the hash, although ZD_ID_TDES is
    // accepted as a block cipher further down.
    for (uint32_t id : {ZD_ID_RC4, ZD_ID_SNOW2, ZD_ID_TDES_3KEY, ZD_ID_SHA1, 0u}) {
        EXPECT_EQ(VDRM_ECB_Enc(id, out, data.data(), ek), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_ECB_Dec(id, out, data.data(), dk), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CBC_Enc(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CBC_Dec(id, out, data.data(), dk, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CFB_Enc(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CFB_Dec(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_OFB_Enc(id, out, data.data(), ek, chain), ZD_ERR_INVALID);
        EXPECT_EQ(VDRM_CTR_Enc(id, out, data.data(), ek, chain, 7), ZD_ERR_INVALID);
        // Output and chain are checked after the eight calls for each id, so a single write by one
        // of them is enough to fail.
        for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], 0x5A) << id;
        ASSERT_EQ(memcmp(chain, keep, 16), 0) << id;
    }
}

// ---------------------------------------------------------------------------
// Both paths (the CPU's AES instructions and the portable code) and the
// multi-block mode functions that the streaming layer runs.

uint32_t aesId(size_t keyBytes)
{
    // A size other than 16 or 24 is taken as AES-256, so callers must pass a valid AES key size.
    return keyBytes == 16 ? ZD_ID_AES128 : keyBytes == 24 ? ZD_ID_AES192 : ZD_ID_AES256;
}

// One mode over whole blocks, as the streaming layer runs it: the mode's function
// with the schedule the mode needs, the chaining or counter block updated.
struct ModeRun {
    const char* name;
    // True for ECB and CBC decryption alone; the other modes use the cipher forwards to make a key
    // stream in both directions.
    bool decryptSchedule;
    // One signature for the modes, so that they can share a table. ECB has no chain and CTR wants
    // its counter as a number, which the three wrappers below level out.
    int32_t (*run)(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* ks, uint8_t* chain);
};

// Takes the start counter from the last four bytes of the block. On return the block holds the
// counter of the last block processed, not the next one, so a following run would have to add one
// first.
int32_t ctrRun(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* ks, uint8_t* cb)
{
    return VDRM_CTR_EncBlocks(id, out, in, blocks, ks, cb, be32(cb + 12));
}

// The chain is ignored and stays as the caller passed it.
int32_t ecbEncRun(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* ks, uint8_t*)
{
    return VDRM_ECB_EncBlocks(id, out, in, blocks, ks);
}

int32_t ecbDecRun(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* ks, uint8_t*)
{
    return VDRM_ECB_DecBlocks(id, out, in, blocks, ks);
}

// Matched by index with kDecryptRuns and with the list of openssl mode names, so an entry added or
// moved here has to change there too. The names are also the group names in the vector file.
const ModeRun kEncryptRuns[] = {
    {"ECB", false, ecbEncRun},
    {"CBC", false, VDRM_CBC_EncBlocks},
    {"CFB128", false, VDRM_CFB_EncBlocks},
    {"OFB", false, VDRM_OFB_EncBlocks},
    {"CTR", false, ctrRun},
};
// OFB and CTR have the same function as in the encryption table, since applying their key stream
// twice restores the data.
const ModeRun kDecryptRuns[] = {
    {"ECB", true, ecbDecRun},
    {"CBC", true, VDRM_CBC_DecBlocks},
    {"CFB128", false, VDRM_CFB_DecBlocks},
    {"OFB", false, VDRM_OFB_EncBlocks},
    {"CTR", false, ctrRun},
};

// Runs a mode over data, in place or not; chain is the IV or counter block, updated.
Bytes runMode(const ModeRun& m, const Bytes& key, const Bytes& data, uint8_t* chain, bool inPlace)
{
    uint32_t ks[VDRM_AES_MAX_RK_WORDS];
    const int bits = int(key.size() * 8);
    if (m.decryptSchedule) {
        VDRM_rijndaelKeySetupDec(ks, key.data(), bits);
    } else {
        VDRM_rijndaelKeySetupEnc(ks, key.data(), bits);
    }
    Bytes out(data.size(), 0xEE);
    // Bytes beyond the last whole block would not be processed and would keep the filler, so data
    // has to be a multiple of 16 bytes long.
    const uint32_t blocks = uint32_t(data.size() / 16);
    int32_t rc;
    if (inPlace) {
        // The copy makes the input and output the same buffer while the caller's data stays
        // unchanged for later comparisons.
        out = data;
        rc = m.run(aesId(key.size()), out.data(), out.data(), blocks, ks, chain);
    } else {
        rc = m.run(aesId(key.size()), out.data(), data.data(), blocks, ks, chain);
    }
    EXPECT_EQ(rc, 0) << m.name;
    return out;
}

TEST(ZdSymAesPaths, PublishedVectorsOnEveryPath)
{
    const VFTest::VectorFile sp80038a = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sp800-38a-aes.vec");
    // A failing ASSERT inside the body returns from the lambda alone, so it does not by itself
    // keep the other path from running.
    forEachPath([&](const std::string& path) {
        // FIPS-197: the key expansion, the cipher, the equivalent inverse cipher.
        for (const VFTest::Vector& v : fips197().Group("KeyExpansion")) {
            const Bytes key = v.Hex("Key"), words = v.Hex("Words");
            uint32_t rk[VDRM_AES_MAX_RK_WORDS] = {};
            const int rounds = VDRM_rijndaelKeySetupEnc(rk, key.data(), int(key.size() * 8));
            ASSERT_EQ(rounds, int(v.Number("Rounds"))) << path << ' ' << v.Where();
            for (int i = 0; i < 4 * (rounds + 1); ++i) {
                ASSERT_EQ(rk[i], be32(words.data() + 4 * i)) << path << ' ' << v.Where() << " word " << i;
            }
        }
        for (const VFTest::Vector& v : fips197().Group("Cipher")) {
            const Bytes key = v.Hex("Key"), plain = v.Hex("Plain"), cipher = v.Hex("Cipher");
            uint8_t out[16], back[16];
            // Relies on the order of kOneBlock: 24 / 8 - 2 = 1 is the AES-192 entry.
            const OneBlock& f = kOneBlock[key.size() / 8 - 2];
            EXPECT_EQ(f.enc(out, plain.data(), key.data()), 0);
            EXPECT_EQ(ToHex(out, 16), ToHex(cipher)) << path << ' ' << v.Where();
            EXPECT_EQ(f.dec(back, out, key.data()), 0);
            EXPECT_EQ(ToHex(back, 16), ToHex(plain)) << path << ' ' << v.Where();
        }
        // SP 800-38A: every mode and key size, both directions, in place and not; the
        // chaining block ends on the last ciphertext block (CBC, CFB), the last
        // output of the cipher (OFB) or the last counter (CTR).
        size_t count = 0;
        for (size_t r = 0; r < std::size(kEncryptRuns); ++r) {
            for (const VFTest::Vector& v : sp80038a.Group(kEncryptRuns[r].name)) {
                ++count;
                const Bytes key = v.Hex("Key"), plain = v.Hex("Plain"), cipher = v.Hex("Cipher");
                // The fallback is for vectors without an IV, as in ECB, where the wrappers ignore
                // the block.
                const Bytes iv = v.Has("IV") ? v.Hex("IV") : Bytes(16, 0);
                for (bool inPlace : {false, true}) {
                    const std::string what = path + ' ' + v.Where() + (inPlace ? " in place" : "");
                    // A fresh copy for each direction and buffer form, because the run updates the
                    // block and a second run must start from the IV again.
                    Bytes chain = iv;
                    EXPECT_EQ(ToHex(runMode(kEncryptRuns[r], key, plain, chain.data(), inPlace)), ToHex(cipher))
                        << what;
                    Bytes chainBack = iv;
                    EXPECT_EQ(ToHex(runMode(kDecryptRuns[r], key, cipher, chainBack.data(), inPlace)), ToHex(plain))
                        << what;
                    // Both directions must leave the same block behind. For OFB this is the only
                    // check on the final chain.
                    EXPECT_EQ(ToHex(chain), ToHex(chainBack)) << what;
                    const std::string mode = kEncryptRuns[r].name;
                    if (mode == "CBC" || mode == "CFB128") {
                        EXPECT_EQ(ToHex(chain), ToHex(cipher.data() + cipher.size() - 16, 16)) << what;
                    } else if (mode == "CTR") {
                        // The first block uses the start value itself, so n blocks end at start +
                        // n - 1: 64 bytes are four blocks and end three above it.
                        const uint32_t counter = be32(iv.data() + 12) + uint32_t(plain.size() / 16 - 1);
                        Bytes last = iv;
                        // Writes the counter most significant byte first, with shifts of 24, 16, 8
                        // and 0.
                        for (int i = 0; i < 4; ++i) last[12 + i] = uint8_t(counter >> (24 - 8 * i));
                        EXPECT_EQ(ToHex(chain), ToHex(last)) << what;
                    }
                }
            }
        }
        // Five modes with three key sizes each. A misspelt or empty group would run no checks at
        // all and would otherwise pass unnoticed.
        EXPECT_EQ(count, 15u) << path;
    });
}

// Long runs of blocks go through the parallel code (eight blocks at a time on the
// CPU's instructions, four in the portable code) and the tails through the rest:
// the two paths must give the same bytes for every mode and length, and openssl
// the same as both.
TEST(ZdSymAesPaths, PathsAgreeWithEachOtherAndOpensslOnRandomKeysAndLengths)
{
    // The fixed seed gives the same keys, data and lengths in each run, so a failure can be
    // repeated.
    std::mt19937 rng(0xAE5u);
    auto bytes = [&rng](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = uint8_t(rng());
        return b;
    };
    const char* opensslModes[] = {"ecb", "cbc", "cfb", "ofb", "ctr"};
    for (size_t keyBytes : {16, 24, 32}) {
        const Bytes key = bytes(keyBytes);
        Bytes iv = bytes(16);
        iv[12] = 0; // openssl's CTR carries into byte 11; keep the 32-bit counter from wrapping
        // Zeroed because the comparison below covers the whole arrays, and shorter keys leave the
        // words at the end unwritten.
        uint32_t ek[2][VDRM_AES_MAX_RK_WORDS] = {}, dk[2][VDRM_AES_MAX_RK_WORDS] = {};
        int index = 0;
        forEachPath([&](const std::string&) {
            VDRM_rijndaelKeySetupEnc(ek[index], key.data(), int(keyBytes * 8));
            VDRM_rijndaelKeySetupDec(dk[index], key.data(), int(keyBytes * 8));
            ++index;
        });
        // Skipped when just one path ran, as there is then no second schedule to compare.
        if (index == 2) {
            EXPECT_EQ(memcmp(ek[0], ek[1], sizeof(ek[0])), 0) << keyBytes;
            EXPECT_EQ(memcmp(dk[0], dk[1], sizeof(dk[0])), 0) << keyBytes;
        }
        for (size_t r = 0; r < std::size(kEncryptRuns); ++r) {
            // The lengths lie on and next to the group sizes 4 and 8. 37 is four groups of eight
            // and 5 left over, or nine groups of four and 1 left over, and 0 must work as well.
            for (size_t blocks : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 37}) {
                // Drawn outside forEachPath(), so both paths get the same bytes; a draw inside
                // would move the generator on between them.
                const Bytes plain = bytes(16 * blocks);
                std::vector<Bytes> results;
                forEachPath([&](const std::string& path) {
                    Bytes chain = iv;
                    // Odd lengths are encrypted in place and even ones decrypted in place, so each
                    // length covers both buffer forms without doubling the runs.
                    const Bytes cipher = runMode(kEncryptRuns[r], key, plain, chain.data(), blocks % 2 == 1);
                    Bytes chainBack = iv;
                    const Bytes back = runMode(kDecryptRuns[r], key, cipher, chainBack.data(), blocks % 2 == 0);
                    EXPECT_EQ(ToHex(back), ToHex(plain)) << path << ' ' << kEncryptRuns[r].name << ' ' << blocks;
                    EXPECT_EQ(ToHex(chain), ToHex(chainBack)) << path << ' ' << kEncryptRuns[r].name;
                    // Each path adds its ciphertext and then its final chain. With two paths the
                    // ciphertexts are at 0 and 2 and the chains at 1 and 3.
                    results.push_back(cipher);
                    results.push_back(chain);
                });
                if (results.size() == 4) {
                    EXPECT_EQ(ToHex(results[0]), ToHex(results[2])) << kEncryptRuns[r].name << " blocks " << blocks;
                    EXPECT_EQ(ToHex(results[1]), ToHex(results[3])) << kEncryptRuns[r].name << " blocks " << blocks;
                }
                // Starting openssl is a separate process, so it is asked for the longest length
                // alone. The paths were compared just above, so checking results[0] covers both.
                if (blocks == 37) {
                    std::vector<std::string> args = {"enc",
                                                     "-aes-" + std::to_string(keyBytes * 8) + "-" + opensslModes[r],
                                                     "-nopad", "-K", ToHex(key)};
                    // Index 0 is ECB, which takes no IV.
                    if (r != 0) args.insert(args.end(), {"-iv", ToHex(iv)});
                    EXPECT_EQ(ToHex(results[0]), ToHex(OracleBytes(Openssl(args, plain))))
                        << kEncryptRuns[r].name << ' ' << keyBytes;
                }
            }
        }
    }
}

// The multi-block functions against the one-block steps run once per block, for
// every block cipher, in place: output, chaining block and counter block. The
// counter starts just below 2^32, so that it wraps inside a group of parallel
// blocks, without a carry into the bytes before it.
TEST(ZdSymAesPaths, MultiBlockFunctionsEqualOneBlockStepsForEveryCipher)
{
    struct Cipher {
        uint32_t id;
        uint32_t block;
        size_t keyBytes;
    };
    const Cipher ciphers[] = {
        {ZD_ID_AES128, 16, 16}, {ZD_ID_AES192, 16, 24}, {ZD_ID_AES256, 16, 32}, {ZD_ID_DES, 8, 8}, {ZD_ID_TDES, 8, 24}};
    forEachPath([&](const std::string& path) {
        for (const Cipher& c : ciphers) {
            const Bytes key = pattern(c.keyBytes, c.id);
            uint32_t ek[VDRM_TDES_SCHEDULE_WORDS], dk[VDRM_TDES_SCHEDULE_WORDS]; // the largest schedule
            if (c.block == 16) {
                VDRM_rijndaelKeySetupEnc(ek, key.data(), int(c.keyBytes * 8));
                VDRM_rijndaelKeySetupDec(dk, key.data(), int(c.keyBytes * 8));
            } else if (c.id == ZD_ID_DES) {
                VDRM_DES_KeySched(ek, key.data(), 0, 1);
                // DES decryption uses the same round keys in reverse order, hence 15 and -1 in
                // place of 0 and 1.
                VDRM_DES_KeySched(dk, key.data(), 15, -1);
            } else {
                VDRM_TDES_KeySched(ek, key.data(), 24, 1);
                VDRM_TDES_KeySched(dk, key.data(), 24, -1);
            }
            // 19 leaves 3 blocks over after groups of eight as well as groups of four, so the
            // parallel code and the tail both run on each path.
            const uint32_t blocks = 19;
            const Bytes data = pattern(blocks * c.block, c.id + 1);
            Bytes start = pattern(c.block, c.id + 2);
            // These four bytes hold the same value as counter below. The block also serves as the
            // IV of the chained modes, where its content has no special meaning.
            for (uint32_t i = 0; i < 4; ++i) start[c.block - 4 + i] = i == 3 ? 0xF5 : 0xFF; // counter 0xFFFFFFF5
            // 11 below 2^32, so the block at index 11 is the first with counter 0. That lies
            // inside the second group of eight and the third group of four.
            const uint32_t counter = 0xFFFFFFF5u;
            using Step = int32_t (*)(uint32_t, uint8_t*, const uint8_t*, const uint32_t*, uint8_t*);
            using Blocks = int32_t (*)(uint32_t, uint8_t*, const uint8_t*, uint32_t, const uint32_t*, uint8_t*);
            const struct {
                const char* name;
                Step step;
                Blocks blocks;
                const uint32_t* ks;
            } modes[] = {{"CBC enc", VDRM_CBC_Enc, VDRM_CBC_EncBlocks, ek},
                         {"CBC dec", VDRM_CBC_Dec, VDRM_CBC_DecBlocks, dk},
                         {"CFB enc", VDRM_CFB_Enc, VDRM_CFB_EncBlocks, ek},
                         {"CFB dec", VDRM_CFB_Dec, VDRM_CFB_DecBlocks, ek},
                         {"OFB", VDRM_OFB_Enc, VDRM_OFB_EncBlocks, ek}};
            for (const auto& m : modes) {
                const std::string what = path + ' ' + std::to_string(c.id) + ' ' + m.name;
                Bytes one = data, many = data, chainOne = start, chainMany = start;
                // The reference run: one step per block, with chainOne carried from each step to
                // the next.
                for (uint32_t b = 0; b < blocks; ++b) {
                    ASSERT_EQ(m.step(c.id, one.data() + b * c.block, one.data() + b * c.block, m.ks, chainOne.data()),
                              0);
                }
                ASSERT_EQ(m.blocks(c.id, many.data(), many.data(), blocks, m.ks, chainMany.data()), 0);
                EXPECT_EQ(ToHex(many), ToHex(one)) << what;
                EXPECT_EQ(ToHex(chainMany), ToHex(chainOne)) << what;
            }
            // ECB both ways and CTR across the counter's wrap.
            Bytes one = data, many = data;
            for (uint32_t b = 0; b < blocks; ++b) {
                ASSERT_EQ(VDRM_ECB_Enc(c.id, one.data() + b * c.block, one.data() + b * c.block, ek), 0);
            }
            ASSERT_EQ(VDRM_ECB_EncBlocks(c.id, many.data(), many.data(), blocks, ek), 0);
            EXPECT_EQ(ToHex(many), ToHex(one)) << path << ' ' << c.id << " ECB enc";
            // Works on the ciphertext just made, so the result must be the original data again.
            ASSERT_EQ(VDRM_ECB_DecBlocks(c.id, many.data(), many.data(), blocks, dk), 0);
            EXPECT_EQ(ToHex(many), ToHex(data)) << path << ' ' << c.id << " ECB dec";
            Bytes cbOne = start, cbMany = start;
            one = data;
            many = data;
            for (uint32_t b = 0; b < blocks; ++b) {
                // The unsigned sum wraps to 0 at b = 11, which is the behaviour that the
                // multi-block function has to match.
                ASSERT_EQ(VDRM_CTR_Enc(c.id, one.data() + b * c.block, one.data() + b * c.block, ek, cbOne.data(),
                                       counter + b),
                          0);
            }
            ASSERT_EQ(VDRM_CTR_EncBlocks(c.id, many.data(), many.data(), blocks, ek, cbMany.data(), counter), 0);
            EXPECT_EQ(ToHex(many), ToHex(one)) << path << ' ' << c.id << " CTR";
            EXPECT_EQ(ToHex(cbMany), ToHex(cbOne)) << path << ' ' << c.id << " CTR counter block";
            // A carry out of the counter would show here, in the first 12 bytes for AES or the
            // first 4 for DES.
            EXPECT_EQ(ToHex(cbMany.data(), c.block - 4), ToHex(start.data(), c.block - 4)) << c.id;
            EXPECT_EQ(ToHex(cbMany.data() + c.block - 4, 4), "00000007") << c.id; // 0xFFFFFFF5 + 18, modulo 2^32
        }
        // No block, nothing written; an id that is no block cipher, nothing written either.
        uint8_t chain[16], out[16];
        memset(chain, 0x3C, sizeof(chain));
        memset(out, 0x5A, sizeof(out));
        // The content does not matter, since neither call below may process a block.
        uint32_t ks[60] = {};
        // With no blocks the call succeeds, but the counter 7 must not be written into the block.
        EXPECT_EQ(VDRM_CTR_EncBlocks(ZD_ID_AES128, out, out, 0, ks, chain, 7), 0);
        EXPECT_EQ(VDRM_CBC_DecBlocks(ZD_ID_RC4, out, out, 1, ks, chain), ZD_ERR_INVALID);
        EXPECT_EQ(ToHex(chain, 16), "3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c");
        EXPECT_EQ(ToHex(out, 16), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    });
}

TEST(ZdSymAesPaths, PortableCodeIsForcedByTheSwitchAndTheEnvironment)
{
    // Kept so that the last line can restore it; the switch would otherwise stay changed for the
    // tests that follow.
    const bool before = zdcpu::portable();
    const char* env = std::getenv("VF_CRYPTO_PORTABLE");
    // With the variable set to 1 the portable code must already be active before this test touches
    // the switch.
    if (env != nullptr && std::string(env) == "1") {
        EXPECT_TRUE(before);
        EXPECT_FALSE(zdcpu::useAesNi());
        EXPECT_FALSE(zdcpu::useSha());
    }
    zdcpu::setPortable(true);
    EXPECT_FALSE(zdcpu::useAesNi());
    EXPECT_FALSE(zdcpu::useSha());
    // Switching off also overrides the environment. The expected values come from the detected CPU
    // features, so the test holds on machines without these instructions too.
    zdcpu::setPortable(false);
    EXPECT_EQ(zdcpu::useAesNi(), zdcpu::cpu().aesni);
    EXPECT_EQ(zdcpu::useSha(), zdcpu::cpu().sha);
    zdcpu::setPortable(before);
}

} // namespace
