// Container creation and destruction for the symmetric and hash ids.
#include <gtest/gtest.h>

#include <cstring>

#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/SHA2.h"
#include "DoZA/ZidiruDido/base/TDES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/middle/StreamingCipher.h"

namespace {

// Slot numbers 1..31 of the operation table.
void* slot(const ZidiruDidoContainer* c, int n)
{
    // Slot n is the n-th pointer-sized cell counted from rngSeed, so slot 1 is rngSeed itself and
    // slot 3 lies two pointers further on. This holds as long as the members from there on are
    // pointer-sized and unpadded; adding or moving one shifts the numbers used in symmetricRows.
    void* p = nullptr;
    memcpy(&p, reinterpret_cast<const char*>(&c->rngSeed) + sizeof(void*) * size_t(n - 1), sizeof(p));
    return p;
}

template <typename F>
void* fn(F f)
{
    // Copying the bytes lets function pointers of different signatures be compared as plain void*
    // values, the same form slot returns. It needs function pointers to be as wide as void*.
    void* p = nullptr;
    memcpy(&p, &f, sizeof(p));
    return p;
}

struct Row {
    uint32_t id;
    std::vector<std::pair<int, void*>> slots; // every other slot must be null
};

std::vector<Row> symmetricRows()
{
    // A hash fills slots 3 to 6 in the order init, update, final, one-shot. The auto parameters
    // accept each function with its own signature.
    auto hashRow = [](uint32_t id, auto i, auto u, auto f, auto h) {
        return Row{id, {{3, fn(i)}, {4, fn(u)}, {5, fn(f)}, {6, fn(h)}}};
    };
    // A block cipher fills slots 13 to 17. The three AES ids share init, process and final and
    // differ just in the one-block functions of slots 16 and 17.
    auto blockRow = [](uint32_t id, auto i, auto p, auto f, auto e, auto d) {
        return Row{id, {{13, fn(i)}, {14, fn(p)}, {15, fn(f)}, {16, fn(e)}, {17, fn(d)}}};
    };
    // The RC4 and SNOW2 rows stop at slot 14, so a final or one-block function appearing in their
    // containers fails the test.
    return {
        hashRow(ZD_ID_MD5, VDRM_MD5_init, VDRM_MD5_update, VDRM_MD5_final, VDRM_MD5_hash),
        hashRow(ZD_ID_SHA1, VDRM_SHA1_init, VDRM_SHA1_update, VDRM_SHA1_final, VDRM_SHA1_hash),
        hashRow(ZD_ID_SHA256, VDRM_SHA256_init, VDRM_SHA256_update, VDRM_SHA256_final, VDRM_SHA256_hash),
        hashRow(ZD_ID_SHA384, VDRM_SHA384_init, VDRM_SHA384_update, VDRM_SHA384_final, VDRM_SHA384_hash),
        hashRow(ZD_ID_SHA512, VDRM_SHA512_init, VDRM_SHA512_update, VDRM_SHA512_final, VDRM_SHA512_hash),
        blockRow(ZD_ID_AES128, VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, VDRM_AES128_Encryption,
                 VDRM_AES128_Decryption),
        blockRow(ZD_ID_AES192, VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, VDRM_AES192_Encryption,
                 VDRM_AES192_Decryption),
        blockRow(ZD_ID_AES256, VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, VDRM_AES256_Encryption,
                 VDRM_AES256_Decryption),
        blockRow(ZD_ID_DES, VDRM_DES_init, VDRM_DES_process, VDRM_DES_final, VDRM_DES64_Encryption,
                 VDRM_DES64_Decryption),
        blockRow(ZD_ID_TDES, VDRM_TDES_init, VDRM_TDES_process, VDRM_TDES_final, VDRM_TDES64_Encryption,
                 VDRM_TDES64_Decryption),
        Row{ZD_ID_RC4, {{13, fn(VDRM_RC4_init)}, {14, fn(VDRM_RC4_process)}}},
        Row{ZD_ID_SNOW2, {{13, fn(VDRM_SNOW2_init)}, {14, fn(VDRM_SNOW2_process)}}},
    };
}

TEST(ZdSymContainer, EachIdGetsItsSlotsAndAZeroedContext)
{
    for (const Row& row : symmetricRows()) {
        ZidiruDidoContainer* c = create_ZidiruDidoContainer(row.id);
        ASSERT_NE(c, nullptr) << row.id;
        EXPECT_EQ(c->id, row.id);
        ASSERT_NE(c->ctx, nullptr);
        // ctx points to a cell that holds the context pointer, so both levels must be present.
        ASSERT_NE(*c->ctx, nullptr);
        for (int n = 1; n <= 31; ++n) {
            // Starting from null makes unlisted slots count too: for MD5, slot 3 must be
            // VDRM_MD5_init while slot 13 must be empty.
            void* expected = nullptr;
            for (const auto& s : row.slots) {
                if (s.first == n) expected = s.second;
            }
            EXPECT_EQ(slot(c, n), expected) << "id " << row.id << " slot " << n;
        }
        destroy_ZidiruDidoContainer(c);
    }
    // The AES context starts zero-filled.
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(ZD_ID_AES256);
    ASSERT_NE(c, nullptr);
    VDRM_AES_CTX zero;
    // memset also clears padding bytes, which the memcmp below compares along with the fields.
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(*c->ctx, &zero, sizeof(zero)), 0);
    destroy_ZidiruDidoContainer(c);
}

TEST(ZdSymContainer, IdsWithoutAlgorithmGiveNothingAndPrintNothing)
{
    // Besides zero and the largest value, these are neighbours of real ids: 1010 and 1012 enclose
    // 1011, and 1037 follows the last HMAC id, 1036.
    for (uint32_t id : {0u, 1010u, 1012u, 1020u, 1026u, 1037u, 1040u, 1044u, 1049u, 1050u, 1052u, 1053u, 1058u, 1060u,
                        1063u, 1071u, 1073u, 2000u, 0xFFFFFFFFu}) {
        // A new capture for each id ties printed text to the id that caused it.
        DoZA_PrintCapture capture;
        ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
        const std::string printed = capture.text();
        EXPECT_EQ(c, nullptr) << id;
        EXPECT_EQ(printed, "") << id;
        destroy_ZidiruDidoContainer(c);
    }
}

TEST(ZdSymContainer, PublicKeyIdsAreCreatedAndFreedWithoutLeaks)
{
    // Filled by the public-key half of the layer; creation must not print, and
    // destruction must release everything (checked by the leak sanitizer), the
    // RSA contexts with their numbers included.
    ZidiruDidoContainer* hmac[5] = {};
    for (uint32_t id :
         {1011u, 1031u, 1032u, 1033u, 1034u, 1035u, 1036u, 1051u, 1054u, 1055u, 1056u, 1057u, 1061u, 1062u, 1072u}) {
        DoZA_PrintCapture capture;
        ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
        EXPECT_EQ(capture.text(), "");
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->id, id);
        ASSERT_NE(c->ctx, nullptr);
        EXPECT_NE(*c->ctx, nullptr) << id;
        // These ids leave the symmetric cipher and hash entry points empty.
        EXPECT_EQ(c->cipherInit, nullptr);
        EXPECT_EQ(c->hashInit, nullptr);
        // HMAC containers stay alive for the comparison after the loop, at index id - 1032, so
        // 1034 goes to hmac[2]. The others are released at once.
        if (id >= 1032 && id <= 1036) {
            hmac[id - 1032] = c;
        } else {
            destroy_ZidiruDidoContainer(c);
        }
    }
    // The five HMAC ids differ only in their id.
    for (int i = 1; i < 5; ++i) {
        if (hmac[0] != nullptr && hmac[i] != nullptr) {
            for (int n = 1; n <= 31; ++n) EXPECT_EQ(slot(hmac[0], n), slot(hmac[i], n)) << "slot " << n;
        }
    }
    // This must come after the comparison, which still reads the containers.
    for (auto* c : hmac) destroy_ZidiruDidoContainer(c);
}

// A container whose context is missing (its allocation failed) answers -3002 from
// every operation and writes nothing.
TEST(ZdSymContainer, OperationsWithoutContextAnswerNullCode)
{
    // 32 key bytes cover the longest key length chosen below.
    const uint8_t key[32] = {1, 2, 3}, iv[16] = {};
    uint8_t in[64] = {}, out[64];
    for (const Row& row : symmetricRows()) {
        ZidiruDidoContainer* c = create_ZidiruDidoContainer(row.id);
        ASSERT_NE(c, nullptr);
        // Just the context is freed, not the cell holding its pointer. Nulling the cell afterwards
        // keeps destroy_ZidiruDidoContainer from being handed a dangling pointer.
        free(*c->ctx);
        *c->ctx = nullptr;
        // The fill value makes a stray write visible: out must still hold 0xA5 in each byte after
        // the calls.
        memset(out, 0xA5, sizeof(out));
        uint32_t n = 77;
        // The filled slots decide which calls apply, so one loop serves both hash and cipher rows.
        if (c->hashInit != nullptr) {
            EXPECT_EQ(c->hashInit(c), ZD_ERR_NULL) << row.id;
            EXPECT_EQ(c->hashUpdate(c, in, 3), ZD_ERR_NULL) << row.id;
            EXPECT_EQ(c->hashFinal(c, out), ZD_ERR_NULL) << row.id;
            EXPECT_EQ(c->hash(c, in, 3, out), ZD_ERR_NULL) << row.id;
        }
        if (c->cipherInit != nullptr) {
            // Each cipher gets a key length that suits it, so the missing context is what the call
            // should report. AES128, TDES, RC4 and SNOW2 take the default of 16.
            const uint32_t keyLen = row.id == ZD_ID_AES192   ? 24
                                    : row.id == ZD_ID_AES256 ? 32
                                    : row.id == ZD_ID_DES    ? 8
                                                             : 16;
            EXPECT_EQ(c->cipherInit(c, ZD_MODE_CBC_ENC, ZD_PAD_PKCS7, key, keyLen, iv), ZD_ERR_NULL) << row.id;
            EXPECT_EQ(c->cipherProcess(c, in, 32, out, &n), ZD_ERR_NULL) << row.id;
        }
        // Tested separately from cipherInit because the stream ciphers have init and process but
        // no final.
        if (c->cipherFinal != nullptr) {
            EXPECT_EQ(c->cipherFinal(c, nullptr, 0, out, &n), ZD_ERR_NULL) << row.id;
        }
        for (uint8_t b : out) ASSERT_EQ(b, 0xA5) << row.id;
        destroy_ZidiruDidoContainer(c);
    }
}

TEST(ZdSymContainer, DestructionHandlesNullAndClearedContainers)
{
    destroy_ZidiruDidoContainer(nullptr);

    // A container whose context was already released still frees its cell.
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(ZD_ID_SHA256);
    ASSERT_NE(c, nullptr);
    // The inner pointer is released and cleared here, leaving the cell and the container for the
    // destroy call.
    free(*c->ctx);
    *c->ctx = nullptr;
    destroy_ZidiruDidoContainer(c);

    // A container with id 0 is freed as a bare record.
    auto* bare = static_cast<ZidiruDidoContainer*>(CCMalloc(sizeof(ZidiruDidoContainer)));
    // CCMalloc's zeroed memory gives this record id 0 and a null ctx, so destruction has no
    // context cell to follow.
    ASSERT_NE(bare, nullptr);
    destroy_ZidiruDidoContainer(bare);

    // CCMalloc gives zeroed memory.
    auto* p = static_cast<unsigned char*>(CCMalloc(257));
    // 257 is one more than a multiple of the word size, so a clearing loop that handled whole
    // words alone would miss the last byte.
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 257; ++i) ASSERT_EQ(p[i], 0);
    free(p);
}

} // namespace
