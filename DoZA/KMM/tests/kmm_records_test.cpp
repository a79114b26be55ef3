// Key records: both serialised forms, copies, comparison, sharing, and the
// storage objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"

namespace {

// Steps by 7 modulo 256, so neighbouring bytes differ and a value shifted by one byte does not
// compare equal.
void fill(uint8_t* p, uint32_t n, uint8_t seed)
{
    for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(seed + 7 * i);
}

// The bytes behind the length stay zero. The length may go up to 512, the room of the key field.
CK_AES aesKey(uint32_t length = 16)
{
    CK_AES k{};
    k.key_id = 77;
    k.flags = KMM_TYPE_AES | KMM_FLAG_SECRET;
    k.key_len = length;
    fill(k.key, length, 1);
    return k;
}

std::unique_ptr<CK_RSA_KEYPAIR> rsaKey(uint32_t length)
{
    auto k = std::make_unique<CK_RSA_KEYPAIR>();
    std::memset(k.get(), 0, sizeof *k);
    k->key_id = 5;
    k->flags = KMM_TYPE_RSA_KEYPAIR | KMM_FLAG_SECRET | KMM_FLAG_PUBLIC;
    for (unsigned i = 0; i < KMM_RSA_COMPONENTS; ++i) {
        k->comp[i].len = length;
        // The seed grows by 16 per component, so components of equal length still differ and a
        // mix-up shows in the comparison.
        fill(k->comp[i].value, length, uint8_t(16 * i));
    }
    return k;
}

CK_ECDH_KEYPAIR ecKey()
{
    CK_ECDH_KEYPAIR k{};
    k.key_id = 9;
    // 0x18 is the public bit 8 plus the secret bit 16.
    k.flags = KMM_TYPE_ECDH_KEYPAIR | 0x18;
    k.curve_id = 709;
    k.priv_len = k.x_len = k.y_len = 20; // not whole 8-byte blocks
    fill(k.priv, 20, 3);
    fill(k.x, 20, 100);
    fill(k.y, 20, 200);
    return k;
}

// Both schedules come from one key, so what enc wraps dec can unwrap. They are kept apart because
// each direction needs its own.
struct Keys {
    KMM_AES_CONTEXT enc, dec;
    Keys()
    {
        uint8_t kek[16];
        fill(kek, 16, 42);
        gen_aes_enc_xkey_contex(kek, 128, &enc);
        gen_aes_dec_xkey_contex(kek, 128, &dec);
    }
};

TEST(KmmRecords, SizesOfBothForms)
{
    std::vector<uint8_t> buf(KMM_WORK_BUFFER_SIZE);
    Keys keys;
    const CK_AES aes = aesKey();
    // Three words (id, flags, length) and 16 key bytes: 12 + 16. The encrypted form adds a word
    // for the wrapped size and 8 bytes of wrap, which gives 16 + 24 = 40.
    EXPECT_EQ(buffer_size_CK_AES(&aes, 0), 28u);
    EXPECT_EQ(buffer_size_CK_AES(&aes, KMM_FLAG_ENCRYPTED), 40u);
    EXPECT_EQ(serialize_CK_AES(buf.data(), &aes), 28u);
    EXPECT_EQ(encrypt_serialize_CK_AES(&keys.enc, buf.data(), &aes), 40u);

    auto rsa = rsaKey(64);
    // Id and flags, then eight components of a length word and 64 bytes: 8 + 8 * 68 = 552.
    EXPECT_EQ(serialize_CK_RSA_KEYPAIR(buf.data(), rsa.get()), 552u);
    // The public exponent and the modulus stay plain at 68 bytes each. The six secret components
    // take two words and 72 wrapped bytes: 8 + 2 * 68 + 6 * 80 = 624.
    EXPECT_EQ(encrypt_serialize_CK_RSA_KEYPAIR(&keys.enc, buf.data(), rsa.get()), 624u);

    const CK_ECDH_KEYPAIR ec = ecKey();
    EXPECT_EQ(serialize_CK_ECDH_KEYPAIR(buf.data(), &ec), 24u + 60u);
    // The private value of 20 bytes is padded to 24 and wrapped into 32. The 28 are seven words:
    // id, flags, curve, three lengths and the wrapped size. The 40 are the two public values.
    EXPECT_EQ(encrypt_serialize_CK_ECDH_KEYPAIR(&keys.enc, buf.data(), &ec), 32u + 28u + 40u);
}

TEST(KmmRecords, PlainFormLayout)
{
    std::vector<uint8_t> buf(64);
    const CK_AES aes = aesKey();
    ASSERT_EQ(serialize_CK_AES(buf.data(), &aes), 28u);
    uint32_t words[3];
    std::memcpy(words, buf.data(), 12);
    EXPECT_EQ(words[0], 77u);
    EXPECT_EQ(words[1], aes.flags);
    EXPECT_EQ(words[2], 16u);
    EXPECT_EQ(std::memcmp(buf.data() + 12, aes.key, 16), 0);
}

// Every record type and odd value lengths, both forms, back to the same record.
TEST(KmmRecords, BothFormsReadBack)
{
    std::vector<uint8_t> buf(KMM_WORK_BUFFER_SIZE);
    Keys keys;
    // 0 is an empty value, 5 is less than one 8-byte block, 8 is exactly one block and 512 fills
    // the key field.
    for (uint32_t length : {0u, 5u, 8u, 16u, 24u, 32u, 512u}) {
        const CK_AES aes = aesKey(length);
        CK_AES back;
        uint32_t n = serialize_CK_AES(buf.data(), &aes);
        ASSERT_EQ(deserialize_CK_AES(buf.data(), n, &back), KMM_OK);
        EXPECT_EQ(cmp_CK_AES(&aes, &back), 1) << length;
        n = encrypt_serialize_CK_AES(&keys.enc, buf.data(), &aes);
        // A size of 0 means that the record was refused. Even an empty key gives a header.
        ASSERT_NE(n, 0u);
        ASSERT_EQ(decrypt_deserialize_CK_AES(&keys.dec, buf.data(), n, &back), KMM_OK) << length;
        EXPECT_EQ(cmp_CK_AES(&aes, &back), 1) << length;
    }
    auto rsa = rsaKey(128);
    // One secret component is empty and one is a byte longer than eight blocks, next to full ones.
    // A reader that assumed equal lengths would lose its place at the components after them.
    rsa->comp[5].len = 0;
    rsa->comp[6].len = 65;
    auto rsaBack = std::make_unique<CK_RSA_KEYPAIR>();
    uint32_t n = encrypt_serialize_CK_RSA_KEYPAIR(&keys.enc, buf.data(), rsa.get());
    ASSERT_EQ(decrypt_deserialize_CK_RSA_KEYPAIR(&keys.dec, buf.data(), n, rsaBack.get()), KMM_OK);
    EXPECT_EQ(cmp_CK_RSA_KEYPAIR(rsa.get(), rsaBack.get()), 1);

    const CK_ECDH_KEYPAIR ec = ecKey();
    CK_ECDH_KEYPAIR ecBack;
    n = encrypt_serialize_CK_ECDH_KEYPAIR(&keys.enc, buf.data(), &ec);
    ASSERT_EQ(decrypt_deserialize_CK_ECDH_KEYPAIR(&keys.dec, buf.data(), n, &ecBack), KMM_OK);
    EXPECT_EQ(cmp_CK_ECDH_KEYPAIR(&ec, &ecBack), 1);
    // The public values stay readable in the encrypted form.
    EXPECT_NE(std::search(buf.begin(), buf.begin() + n, ec.x, ec.x + 20), buf.begin() + n);
    // std::search answers the end of the range when nothing is found, so this says that the
    // private value is nowhere in the buffer.
    EXPECT_EQ(std::search(buf.begin(), buf.begin() + n, ec.priv, ec.priv + 20), buf.begin() + n);

    EXPECT_EQ(serialization_UT(), 1);
}

// Damaged buffers: every length is checked against its room and the end.
TEST(KmmRecords, DamagedBuffersAreRefused)
{
    std::vector<uint8_t> buf(KMM_WORK_BUFFER_SIZE);
    Keys keys;
    const CK_AES aes = aesKey();
    CK_AES back;
    const uint32_t plain = serialize_CK_AES(buf.data(), &aes);
    // The size has to match exactly: 27 bytes are too few for this record, and 29 leave one over.
    EXPECT_EQ(deserialize_CK_AES(buf.data(), plain - 1, &back), KMM_BAD_ARGUMENT);
    EXPECT_EQ(deserialize_CK_AES(buf.data(), plain + 1, &back), KMM_BAD_ARGUMENT);
    const uint32_t huge = 600;
    // Offset 8 is the length word, and 600 is more than the 512 bytes of room.
    std::memcpy(buf.data() + 8, &huge, 4);
    EXPECT_EQ(deserialize_CK_AES(buf.data(), plain, &back), KMM_BAD_ARGUMENT);

    // Writes the buffer anew, so the length damaged above is gone.
    const uint32_t enc = encrypt_serialize_CK_AES(&keys.enc, buf.data(), &aes);
    struct Damage {
        size_t offset;
        uint32_t value;
    };
    // Offset 8 is the key length, 12 the wrapped size and 20 lies inside the wrapped bytes. A
    // length of 17 would need 32 wrapped bytes where 24 are stated. 0xFFFFFFF0 added to the 16
    // bytes before the value wraps to 0 in 32 bits, so a plain sum would pass the end check. The
    // last entry keeps all lengths right and fails on the integrity value.
    const Damage damages[] = {{8, 17}, {8, 600}, {12, 16}, {12, 32}, {12, 0xFFFFFFF0}, {20, 0x12345678}};
    for (const auto& d : damages) {
        // A new copy for each entry, so that one damage is tested at a time.
        std::vector<uint8_t> copy(buf.begin(), buf.begin() + enc);
        std::memcpy(copy.data() + d.offset, &d.value, 4);
        EXPECT_EQ(decrypt_deserialize_CK_AES(&keys.dec, copy.data(), enc, &back), KMM_BAD_ARGUMENT) << d.offset;
    }
    // A value longer than its room is not serialised at all.
    CK_AES tooLong = aes;
    tooLong.key_len = 513;
    EXPECT_EQ(serialize_CK_AES(buf.data(), &tooLong), 0u);
    EXPECT_EQ(encrypt_serialize_CK_AES(&keys.enc, buf.data(), &tooLong), 0u);
}

TEST(KmmRecords, CopiesAndComparison)
{
    const CK_AES aes = aesKey();
    CK_AES copy;
    copy_CK_AES(&copy, &aes);
    EXPECT_EQ(cmp_CK_AES(&aes, &copy), 1);
    // A single changed bit must be enough to make the records differ.
    copy.key[3] ^= 1;
    EXPECT_EQ(cmp_CK_AES(&aes, &copy), 0);

    auto rsa = rsaKey(32);
    auto pub = std::make_unique<CK_RSA_KEYPAIR>();
    auto pvt = std::make_unique<CK_RSA_KEYPAIR>();
    copy_pub_CK_RSA_KEYPAIR(pub.get(), rsa.get());
    copy_pvt_CK_RSA_KEYPAIR(pvt.get(), rsa.get());
    for (unsigned i = 0; i < KMM_RSA_COMPONENTS; ++i) {
        // Components 1 and 2, the public exponent and the modulus, make up the public part. The
        // private part is everything but the public exponent, so the modulus is in both.
        EXPECT_EQ(pub->comp[i].len, (i == 1 || i == 2) ? 32u : 0u) << i;
        EXPECT_EQ(pvt->comp[i].len, i == 1 ? 0u : 32u) << i;
    }
    const CK_ECDH_KEYPAIR ec = ecKey();
    CK_ECDH_KEYPAIR ecPub, ecPvt;
    copy_pub_CK_ECDH_KEYPAIR(&ecPub, &ec);
    copy_pvt_CK_ECDH_KEYPAIR(&ecPvt, &ec);
    // The curve id goes with either part, as neither value means anything without its curve.
    EXPECT_EQ(ecPub.curve_id, 709u);
    EXPECT_EQ(ecPub.priv_len, 0u);
    EXPECT_EQ(ecPub.x_len, 20u);
    EXPECT_EQ(ecPvt.curve_id, 709u);
    EXPECT_EQ(ecPvt.priv_len, 20u);
    EXPECT_EQ(ecPvt.y_len, 0u);
}

TEST(KmmRecords, SplitAndCombine)
{
    const CK_ECDH_KEYPAIR ec = ecKey();
    CK_ECDH_KEYPAIR s1, s2, back;
    ASSERT_EQ(kg_split_key(ec.flags, &ec, &s1, &s2), KMM_OK);
    EXPECT_NE(std::memcmp(s1.priv, ec.priv, 20), 0);
    ASSERT_EQ(kg_combine_key(ec.flags, &back, &s1, &s2), KMM_OK);
    // The comparison covers the whole record, so id, flags, curve and lengths must survive the
    // split as well as the bytes.
    EXPECT_EQ(cmp_CK_ECDH_KEYPAIR(&ec, &back), 1);

    const CK_AES aes = aesKey();
    CK_AES a1, a2, aback;
    ASSERT_EQ(kg_split_key(aes.flags, &aes, &a1, &a2), KMM_OK);
    ASSERT_EQ(kg_combine_key(aes.flags, &aback, &a1, &a2), KMM_OK);
    EXPECT_EQ(cmp_CK_AES(&aes, &aback), 1);
    a2.key_len = 15;
    EXPECT_EQ(kg_combine_key(aes.flags, &aback, &a1, &a2), KMM_SHARES_MISMATCH);
    // The length is put right again first, so the next refusal can come from nothing but the
    // differing key id, 1 against 77.
    a2.key_len = 16;
    a2.key_id = 1;
    EXPECT_EQ(kg_combine_key(aes.flags, &aback, &a1, &a2), KMM_SHARES_MISMATCH);
    EXPECT_EQ(kg_split_key(0x100000, &aes, &a1, &a2), KMM_UNKNOWN_TYPE);
}

class StorageObjects : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kmm_init(0, &context), KMM_OK); }
    void TearDown() override { kmm_finalize(0, &context); }
    KMM_CONTEXT* context = nullptr;
};

TEST_F(StorageObjects, EncryptAndDecryptACell)
{
    const CK_AES aes = aesKey();
    uint32_t id = 0;
    // Stores a value without a locker: the id belongs to the storage tree and is not a key id.
    ASSERT_EQ(ss_lock_obj(KMM_TYPE_AES, &aes, 0, context, &id), KMM_OK);
    const KMM_TREE_NODE* node = bt_find(id, &context->storage);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->cell->used, 28u);

    // The ss_ calls use whatever schedule is in the context, so the caller sets it up for the
    // right direction first. The kg_ calls in the locker tests need no such step.
    gen_aes_enc_xkey_contex(context->kek, 128, context->aes);
    ASSERT_EQ(ss_encrypt_obj(KMM_TYPE_AES, id, context), KMM_OK);
    EXPECT_EQ(node->cell->used, 40u);
    // The cell was filled with 28 bytes, so it has to have room for the longer form before that is
    // written.
    EXPECT_GE(node->cell->capacity, 40u);
    EXPECT_TRUE(node->cell->flags & KMM_FLAG_ENCRYPTED);
    EXPECT_EQ(ss_encrypt_obj(KMM_TYPE_AES, id, context), KMM_OK); // already encrypted
    EXPECT_EQ(node->cell->used, 40u);

    // Unlocking an encrypted cell and decrypting it both unwrap, so the encryption schedule has to
    // be replaced before either.
    gen_aes_dec_xkey_contex(context->kek, 128, context->aes);
    CK_AES back;
    ASSERT_EQ(ss_unlock_obj(KMM_TYPE_AES, id, &back, context), KMM_OK);
    EXPECT_EQ(cmp_CK_AES(&aes, &back), 1);
    ASSERT_EQ(ss_decrypt_obj(KMM_TYPE_AES, id, context), KMM_OK);
    EXPECT_EQ(node->cell->used, 28u);
    EXPECT_FALSE(node->cell->flags & KMM_FLAG_ENCRYPTED);

    // The buffer helpers answer the size of the form they handled; a
    // damaged buffer gives 0.
    for (uint32_t flags : {0u, KMM_FLAG_ENCRYPTED}) {
        std::vector<uint8_t> buf(KMM_WORK_BUFFER_SIZE);
        if (flags) gen_aes_enc_xkey_contex(context->kek, 128, context->aes);
        const uint32_t n = ss_serialize_buffer(context, KMM_TYPE_AES, &aes, flags, buf.data());
        EXPECT_EQ(n, flags ? 40u : 28u);
        if (flags) gen_aes_dec_xkey_contex(context->kek, 128, context->aes);
        EXPECT_EQ(ss_deserialize_buffer(context, KMM_TYPE_AES, &back, flags, buf.data(), n), n);
        EXPECT_EQ(cmp_CK_AES(&aes, &back), 1);
        // In the encrypted form this changes a wrapped byte, which the integrity value catches. In
        // the plain form it turns the length 16 into 17, which no longer matches the size of the
        // buffer.
        buf[flags ? 20 : 8] ^= 1;
        EXPECT_EQ(ss_deserialize_buffer(context, KMM_TYPE_AES, &back, flags, buf.data(), n), 0u);
    }

    EXPECT_EQ(ss_unlock_obj(KMM_TYPE_AES, id + 1, &back, context), KMM_NO_KEY);
    EXPECT_EQ(ss_remove_obj(id, context), KMM_OK);
    EXPECT_EQ(ss_remove_obj(id, context), KMM_NO_KEY);
    // A size of 0 stands for an unknown type, as no valid record is that short.
    EXPECT_EQ(ss_buffer_size(0x100000, &aes, 0), 0u);
    EXPECT_EQ(testSS(), 1);
}

} // namespace
