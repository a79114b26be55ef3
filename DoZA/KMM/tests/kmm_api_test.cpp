// The key manager's API: generation through the installed generators,
// import, the export filter, encryption state and removal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"

namespace {

// Fake generators that record the session they were given.
struct GeneratorLog {
    // Each fake appends here before it does anything else, so a call that ends in a refusal is
    // recorded too. The tests read the last entry.
    std::vector<unsigned> sessions;
    // What the fakes return once they have filled their output. 0 is success and the failure test
    // sets 9.
    unsigned result = 0;
} g_log;

// Writes 0xA0 + i, so a byte's position can be told from its value: 40 bits give the 5 bytes A0 to
// A4, 128 bits give 16 bytes ending in AF.
unsigned fakeSymmetric(unsigned session, unsigned bits, unsigned char* out)
{
    g_log.sessions.push_back(session);
    // Like the real generator: a partial byte counts as a whole one.
    for (unsigned i = 0; i < (bits + 7) / 8; ++i) out[i] = uint8_t(0xA0 + i);
    // The output is already filled when a nonzero result goes back, so the caller must go by the
    // result and not by the buffer.
    return g_log.result;
}

// Sets three components and touches nothing else in the record, not even its flags. The three fill
// bytes differ, so a swapped component would show.
unsigned fakeRsa(unsigned session, void* record, unsigned bits)
{
    g_log.sessions.push_back(session);
    auto* k = static_cast<CK_RSA_KEYPAIR*>(record);
    const unsigned n = bits / 8;
    k->comp[KMM_RSA_PRIVATE_EXPONENT].len = n;
    std::memset(k->comp[KMM_RSA_PRIVATE_EXPONENT].value, 0xD1, n);
    // Three bytes whatever the key size: for 1024 bits the other two components are 128 bytes
    // long, so the export tests can tell the public exponent by its length.
    k->comp[KMM_RSA_PUBLIC_EXPONENT].len = 3;
    std::memset(k->comp[KMM_RSA_PUBLIC_EXPONENT].value, 0x01, 3);
    k->comp[KMM_RSA_MODULUS].len = n;
    std::memset(k->comp[KMM_RSA_MODULUS].value, 0xEE, n);
    return g_log.result;
}

// Stands in for both curve generators, which share one signature. It does not write the curve id
// into the record.
unsigned fakeEc(unsigned session, unsigned curveId, void* record)
{
    g_log.sessions.push_back(session);
    // A nonzero return is a refusal. The 160-bit requests of these tests arrive here as curve 709.
    if (curveId != 709) return 416;
    auto* k = static_cast<CK_EC_KEYPAIR*>(record);
    k->priv_len = k->x_len = k->y_len = 20;
    std::memset(k->priv, 0x5A, 20);
    std::memset(k->x, 0x6B, 20);
    std::memset(k->y, 0x7C, 20);
    return g_log.result;
}

class KmmApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        const KMM_KEY_GENERATORS generators = {fakeSymmetric, fakeRsa, fakeEc, fakeEc};
        kmm_set_key_generators(&generators);
        // The log is global and outlives a test, so sessions or a failing result from an earlier
        // test would otherwise carry over.
        g_log = GeneratorLog{};
        ASSERT_EQ(kmm_init(0, &context), KMM_OK);
    }
    void TearDown() override
    {
        kmm_finalize(0, &context);
        EXPECT_EQ(context, nullptr);
        // Takes the fakes out again so that they do not stay installed for other tests in the same
        // process.
        kmm_set_key_generators(nullptr);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the test therefore goes on with whatever id holds, which starts at 0.
    uint32_t gen(uint32_t flags, uint32_t bits, uint32_t session = 7)
    {
        uint32_t id = 0;
        EXPECT_EQ(kmm_gen_key(session, context, flags, bits, &id), KMM_OK) << flags;
        return id;
    }
    KMM_CONTEXT* context = nullptr;
};

TEST_F(KmmApi, GeneratesEveryTypeWithTheCallersSession)
{
    struct Case {
        uint32_t flags;
        uint32_t bits;
    };
    // The flags are a type bit plus attribute bits: 144 is 128 + 16 (secret), and 16408 is 16384 +
    // 8 (public) + 16.
    const Case cases[] = {{144, 128}, {272, 256},    {528, 64},    {1040, 192},
                          {2064, 40}, {16408, 1024}, {32792, 160}, {65560, 160}};
    for (const auto& c : cases) {
        // The flags double as the session number. They differ in every row, so the last log entry
        // proves that this row's call reached a generator.
        const uint32_t id = gen(c.flags, c.bits, c.flags);
        KMM_KEY_INFO info;
        ASSERT_EQ(kg_get_key_info(id, &info, context), KMM_OK);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(g_log.sessions.back(), c.flags);
    }
    EXPECT_EQ(context->keys.count, 8u);

    CK_AES aes;
    ASSERT_EQ(kmm_export_key(0, context, 144, gen(144, 128), &aes), KMM_OK);
    EXPECT_EQ(aes.key_len, 16u);
    // Index 15 holds 0xA0 + 15 = 0xAF, so the last generated byte came through storage and export
    // in its place.
    EXPECT_EQ(aes.key[15], 0xAF);

    CK_ECDSA_KEYPAIR ec;
    ASSERT_EQ(kmm_export_key(0, context, 32792, gen(32792, 160), &ec), KMM_OK);
    // The fake leaves the curve id alone, so 709 must have been put in by the key manager.
    EXPECT_EQ(ec.curve_id, 709u);
    EXPECT_EQ(ec.priv_len, 20u);

    uint32_t id = 0;
    EXPECT_EQ(kmm_gen_key(0, context, 0x20000, 128, &id), KMM_UNKNOWN_TYPE);
    EXPECT_EQ(kmm_gen_key(0, nullptr, 144, 128, &id), KMM_BAD_ARGUMENT);
}

TEST_F(KmmApi, GeneratorFailureStoresNothing)
{
    uint32_t id = 0;
    g_log.result = 9;
    // One type for each fake: symmetric, RSA and curve.
    for (uint32_t flags : {144u, 16408u, 65560u}) {
        EXPECT_EQ(kmm_gen_key(1, context, flags,
                              flags == 144     ? 128
                              : flags == 16408 ? 1024
                                               : 160,
                              &id),
                  KMM_UNKNOWN_TYPE);
    }
    // Back to success, so the refusals below come from the arguments and not from the fake.
    g_log.result = 0;
    EXPECT_EQ(kmm_gen_key(1, context, 32792, 192, &id), KMM_UNKNOWN_TYPE); // no curve for that size
    EXPECT_EQ(kmm_gen_key(1, context, 144, 0, &id), KMM_BAD_ARGUMENT);
    // 8 * 513 bits are 513 bytes, one more than the 512 a symmetric key may have.
    EXPECT_EQ(kmm_gen_key(1, context, 144, 8 * 513, &id), KMM_BAD_ARGUMENT);
    EXPECT_EQ(kmm_gen_key(1, context, 144, 8 * 512 + 1, &id), KMM_BAD_ARGUMENT); // 513 bytes drawn
    EXPECT_EQ(context->keys.count, 0u);
    // Both trees are checked, since a failure halfway could leave a stored value that no key
    // refers to.
    EXPECT_EQ(context->storage.count, 0u);

    kmm_set_key_generators(nullptr);
    EXPECT_EQ(kmm_gen_key(1, context, 144, 128, &id), KMM_UNKNOWN_TYPE);
    EXPECT_EQ(context->keys.count, 0u);
}

TEST_F(KmmApi, ExportFilterOfSymmetricKeys)
{
    const uint32_t aes = gen(144, 128);
    CK_AES out;
    // Zeroed first, so the 0xCC bytes found below were written by the refused export itself.
    std::memset(&out, 0, sizeof out);
    // 128 is the type bit without the secret bit 16, and this type is not handed out without it.
    EXPECT_EQ(kmm_export_key(0, context, 128, aes, &out), KMM_TYPE_MISMATCH);
    EXPECT_EQ(out.key_len, 0u);
    for (uint8_t b : out.key) ASSERT_EQ(b, 0xCC);

    const uint32_t rc4 = gen(2064, 40);
    // This type is exported with or without the secret bit: 2048 and 2048 + 16 give the same 5
    // bytes.
    for (uint32_t request : {2048u, 2064u}) {
        ASSERT_EQ(kmm_export_key(0, context, request, rc4, &out), KMM_OK);
        EXPECT_EQ(out.key_len, 5u);
        EXPECT_EQ(out.key[0], 0xA0);
    }
    EXPECT_EQ(kmm_export_key(0, context, 528, aes, &out), KMM_TYPE_MISMATCH);
    EXPECT_EQ(kmm_export_key(0, context, 144, aes + 1, &out), KMM_NO_KEY);
    EXPECT_EQ(kmm_export_key(0, context, 144, aes, nullptr), KMM_BAD_ARGUMENT);
}

TEST_F(KmmApi, ExportFilterOfKeyPairs)
{
    const uint32_t id = gen(16408, 1024);
    auto out = std::make_unique<CK_RSA_KEYPAIR>();

    ASSERT_EQ(kmm_export_key(0, context, 16408, id, out.get()), KMM_OK);
    EXPECT_EQ(out->comp[0].len, 128u);
    EXPECT_EQ(out->comp[1].len, 3u);
    EXPECT_EQ(out->flags, 16408u);

    // The same record is used again on purpose. It still holds the private exponent of the full
    // export, so the 0xCC below shows that the old bytes were overwritten.
    ASSERT_EQ(kmm_export_key(0, context, 16392, id, out.get()), KMM_OK); // public part
    EXPECT_EQ(out->comp[0].len, 0u);
    EXPECT_EQ(out->comp[0].value[0], 0xCC);
    EXPECT_EQ(out->comp[1].len, 3u);
    EXPECT_EQ(out->comp[2].len, 128u);
    // The flags tell which part was asked for, not the 16408 the key is stored under.
    EXPECT_EQ(out->flags, 16392u);

    ASSERT_EQ(kmm_export_key(0, context, 16400, id, out.get()), KMM_OK); // private part
    EXPECT_EQ(out->comp[0].len, 128u);
    EXPECT_EQ(out->comp[1].len, 0u);
    // The modulus goes out with either part, the public exponent with the public part alone.
    EXPECT_EQ(out->comp[2].len, 128u);
    EXPECT_EQ(out->flags, 16400u);

    const uint32_t ec = gen(65560, 160);
    CK_ECDH_KEYPAIR pub, pvt;
    ASSERT_EQ(kmm_export_key(0, context, 65544, ec, &pub), KMM_OK);
    EXPECT_EQ(pub.priv_len, 0u);
    EXPECT_EQ(pub.x_len, 20u);
    ASSERT_EQ(kmm_export_key(0, context, 65552, ec, &pvt), KMM_OK);
    EXPECT_EQ(pvt.priv_len, 20u);
    EXPECT_EQ(pvt.x_len, 0u);
    EXPECT_EQ(pvt.y_len, 0u);
    // 32784 is 32768 + 16, the other curve type. Having a private value is not enough: the type
    // bit must match too.
    EXPECT_EQ(kmm_export_key(0, context, 32784, ec, &pvt), KMM_TYPE_MISMATCH);
}

TEST_F(KmmApi, ImportEncryptDecryptRemove)
{
    CK_AES key{};
    key.key_len = 24;
    for (int i = 0; i < 24; ++i) key.key[i] = uint8_t(i * 3);
    // Taken before the import, which writes the new key id into the caller's record.
    const CK_AES given = key;
    uint32_t plain = 0, encrypted = 0;
    ASSERT_EQ(kmm_import_key(0, context, 144, &key, &plain), KMM_OK);
    ASSERT_EQ(kmm_import_key(0, context, 144 | KMM_FLAG_ENCRYPTED, &key, &encrypted), KMM_OK);
    // Only the record's key id changes: it names the new key.
    EXPECT_EQ(key.key_id, encrypted);
    key.key_id = given.key_id;
    EXPECT_EQ(std::memcmp(&key, &given, sizeof key), 0);
    EXPECT_NE(plain, encrypted);

    CK_AES out;
    for (uint32_t id : {plain, encrypted}) {
        ASSERT_EQ(kmm_export_key(0, context, 144, id, &out), KMM_OK);
        EXPECT_EQ(out.key_id, id);
        EXPECT_EQ(std::memcmp(out.key, given.key, 24), 0);
    }

    KMM_KEY_INFO info;
    ASSERT_EQ(kmm_encrypt_key(0, context, plain), KMM_OK);
    ASSERT_EQ(kg_get_key_info(plain, &info, context), KMM_OK);
    EXPECT_TRUE(info.flags & KMM_FLAG_ENCRYPTED);
    // A key id leads to the locker in one tree, and the locker's storage id leads to the cell with
    // the key bytes in the other.
    const auto* locker = reinterpret_cast<const KMM_KEY_LOCKER*>(bt_find(plain, &context->keys)->cell->data);
    const KMM_STORAGE_CELL* cell = bt_find(locker->storage_id, &context->storage)->cell;
    // A second encryption on top of the first would change these bytes, so equality proves that
    // the repeated call does nothing.
    const std::vector<uint8_t> before(cell->data, cell->data + cell->used);
    EXPECT_EQ(kmm_encrypt_key(0, context, plain), KMM_OK); // already encrypted: unchanged
    EXPECT_EQ(std::vector<uint8_t>(cell->data, cell->data + cell->used), before);

    ASSERT_EQ(kmm_decrypt_key(0, context, encrypted), KMM_OK);
    ASSERT_EQ(kg_get_key_info(encrypted, &info, context), KMM_OK);
    EXPECT_FALSE(info.flags & KMM_FLAG_ENCRYPTED);
    for (uint32_t id : {plain, encrypted}) {
        ASSERT_EQ(kmm_export_key(0, context, 144, id, &out), KMM_OK);
        EXPECT_EQ(std::memcmp(out.key, given.key, 24), 0);
    }
    EXPECT_EQ(kmm_encrypt_key(0, context, 1), KMM_NO_KEY);
    EXPECT_EQ(kmm_decrypt_key(0, context, 1), KMM_NO_KEY);

    EXPECT_EQ(kmm_remove_key(0, context, plain), KMM_OK);
    EXPECT_EQ(kmm_remove_key(0, context, plain), KMM_NO_KEY);
    EXPECT_EQ(kmm_export_key(0, context, 144, plain, &out), KMM_NO_KEY);
    EXPECT_EQ(kmm_import_key(0, context, 144, nullptr, &plain), KMM_BAD_ARGUMENT);
    EXPECT_EQ(kmm_import_key(0, context, 144, &key, nullptr), KMM_BAD_ARGUMENT);
    EXPECT_EQ(test_kmm(), 1);
}

} // namespace
