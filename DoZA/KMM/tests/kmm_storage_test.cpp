// The key storage file: its format, a round trip through a second process,
// OpenSSL's key unwrap on the stored values, and damaged or hostile files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DoZA/KMM/KMMInternal.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"

namespace {

using VFTest::Bytes;
using VFTest::ReadFile;
using VFTest::ToHex;
using VFTest::WriteFile;

uint32_t word(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void putWord(Bytes& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

struct Record {
    uint32_t length, id, flags;
    size_t body; // offset of the body in the file
};

std::vector<Record> records(const Bytes& file)
{
    std::vector<Record> out;
    for (size_t at = 0; at + 12 <= file.size();) {
        Record r{word(file, at), ~word(file, at + 4), ~word(file, at + 8), at + 12};
        out.push_back(r);
        at += 12 + r.length;
    }
    return out;
}

class KmmStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(kmm_init(0, &context), KMM_OK);
    }
    void TearDown() override
    {
        if (context) kmm_finalize(0, &context);
    }

    // An AES key, an RC4 key of 5 bytes (stored encrypted in memory), an
    // ECDH pair with 20-byte values and an RSA pair with empty components.
    void addKeys()
    {
        CK_AES aes{};
        aes.key_len = 16;
        for (int i = 0; i < 16; ++i) aes.key[i] = uint8_t(0x10 + i);
        ASSERT_EQ(kmm_import_key(0, context, 144, &aes, &aesId), KMM_OK);
        CK_RC4 rc4{};
        rc4.key_len = 5;
        std::memcpy(rc4.key, "\x01\x02\x03\x04\x05", 5);
        ASSERT_EQ(kmm_import_key(0, context, 2064 | KMM_FLAG_ENCRYPTED, &rc4, &rc4Id), KMM_OK);
        CK_ECDH_KEYPAIR ec{};
        ec.priv_len = ec.x_len = ec.y_len = 20;
        for (int i = 0; i < 20; ++i) {
            ec.priv[i] = uint8_t(0x80 + i);
            ec.x[i] = uint8_t(i);
            ec.y[i] = uint8_t(0x40 + i);
        }
        ASSERT_EQ(kmm_import_key(0, context, 65560, &ec, &ecId), KMM_OK);
        auto rsa = std::make_unique<CK_RSA_KEYPAIR>();
        std::memset(rsa.get(), 0, sizeof *rsa);
        rsa->comp[0].len = 64;
        std::memset(rsa->comp[0].value, 0x33, 64);
        rsa->comp[1].len = 3;
        std::memset(rsa->comp[1].value, 0x01, 3);
        rsa->comp[2].len = 64;
        std::memset(rsa->comp[2].value, 0x99, 64);
        ASSERT_EQ(kmm_import_key(0, context, 16408, rsa.get(), &rsaId), KMM_OK);
    }

    // What a test can see of the keys in memory.
    std::string snapshot()
    {
        std::string s = std::to_string(context->keys.count) + "/" + std::to_string(context->storage.count);
        uint32_t* ids = nullptr;
        uint32_t count = 0;
        bt_get_ids_topdown_list(&context->keys, &ids, &count);
        auto rsa = std::make_unique<CK_RSA_KEYPAIR>();
        for (uint32_t i = 0; i < count; ++i) {
            KMM_KEY_INFO info;
            kg_get_key_info(ids[i], &info, context);
            const uint32_t type = key_type_from_flags(info.flags);
            std::memset(rsa.get(), 0, sizeof *rsa);
            EXPECT_EQ(kmm_export_key(0, context, info.flags | 0x18, ids[i], rsa.get()), KMM_OK);
            s += " " + std::to_string(ids[i]) + ":" + std::to_string(info.flags) + ":" +
                 ToHex(reinterpret_cast<uint8_t*>(rsa.get()), kmm_record_size(type));
        }
        std::free(ids);
        return s;
    }

    std::string path(const char* name) const { return dir.file(name); }

    std::string unwrapWithOpenssl(const char* cipher, const char* iv, const uint8_t* wrapped, size_t n)
    {
        uint8_t key[16];
        kmm_file_key(key);
        const std::vector<std::string> args = {"enc", "-d", std::string("-") + cipher, "-K", ToHex(key, 16), "-iv", iv};
        const VFTest::RunResult r = VFTest::Openssl(args, std::string(wrapped, wrapped + n));
        EXPECT_EQ(r.status, 0) << cipher;
        return ToHex(reinterpret_cast<const uint8_t*>(r.out.data()), r.out.size());
    }

    KMM_CONTEXT* context = nullptr;
    VFTest::TempDir dir{"kmm_storage"};
    uint32_t aesId = 0, rc4Id = 0, ecId = 0, rsaId = 0;
};

TEST_F(KmmStorage, NothingToSaveKeepsTheOldFile)
{
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kmm_save_storage(0, context, f), KMM_UNKNOWN_TYPE);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);

    WriteFile(path("keys"), Bytes{1, 2, 3});
    EXPECT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_UNKNOWN_TYPE);
    EXPECT_EQ(ReadFile(path("keys")), (Bytes{1, 2, 3}));
    EXPECT_EQ(kmm_save_storage(0, nullptr, stdout), KMM_BAD_ARGUMENT);
    EXPECT_EQ(kmm_save_storage(0, context, nullptr), KMM_BAD_ARGUMENT);
}

TEST_F(KmmStorage, FileFormat)
{
    addKeys();
    ASSERT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_OK);
    const Bytes file = ReadFile(path("keys"));
    const auto recs = records(file);
    ASSERT_EQ(recs.size(), 4u);
    ASSERT_EQ(recs.back().body + recs.back().length, file.size());

    // Breadth-first order of the key tree.
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(bt_get_ids_topdown_list(&context->keys, &ids, &count), KMM_OK);
    for (uint32_t i = 0; i < count; ++i) {
        KMM_KEY_INFO info;
        kg_get_key_info(ids[i], &info, context);
        EXPECT_EQ(recs[i].id, ids[i]);
        EXPECT_EQ(recs[i].flags, info.flags);
    }
    std::free(ids);

    for (const auto& r : recs) {
        if (r.id == aesId) {
            EXPECT_EQ(r.length, 40u);
            EXPECT_EQ(word(file, r.body + 8), 16u);  // key length
            EXPECT_EQ(word(file, r.body + 12), 24u); // wrapped size
            EXPECT_EQ(unwrapWithOpenssl("id-aes128-wrap", "A6A6A6A6A6A6A6A6", file.data() + r.body + 16, 24),
                      "101112131415161718191a1b1c1d1e1f");
        } else if (r.id == rc4Id) {
            EXPECT_EQ(r.flags, 2064u | KMM_FLAG_ENCRYPTED);
            EXPECT_EQ(word(file, r.body + 12), 16u);
            EXPECT_EQ(unwrapWithOpenssl("id-aes128-wrap-pad", "A65959A6", file.data() + r.body + 16, 16), "0102030405");
        } else if (r.id == ecId) {
            EXPECT_EQ(word(file, r.body + 12), 20u); // private length
            EXPECT_EQ(word(file, r.body + 16), 32u); // wrapped size
            EXPECT_EQ(unwrapWithOpenssl("id-aes128-wrap-pad", "A65959A6", file.data() + r.body + 20, 32),
                      "808182838485868788898a8b8c8d8e8f90919293");
        } else {
            EXPECT_EQ(r.id, rsaId);
            // Five empty secret components: length 0, room 16, zeros.
            EXPECT_EQ(r.length, 8u + (8 + 72) + (4 + 3) + (4 + 64) + 5 * (8 + 16));
        }
    }
}

// A value over 336 bytes (here the private exponent of a 4096-bit key) is stored
// with the wrap's step counter in the register's last byte only: the first 16
// bytes below were computed apart from this code (the wrap done by hand over
// AES-ECB under the file key, Python's cryptography package). RFC 3394's unwrap
// (OpenSSL's) refuses such a value, and a file that carries it loads.
TEST_F(KmmStorage, LongValueIsStoredWithTheDesignedWrapAndLoads)
{
    auto rsa = std::make_unique<CK_RSA_KEYPAIR>();
    std::memset(rsa.get(), 0, sizeof *rsa);
    rsa->comp[KMM_RSA_PRIVATE_EXPONENT].len = 512;
    for (int i = 0; i < 512; ++i) rsa->comp[KMM_RSA_PRIVATE_EXPONENT].value[i] = uint8_t(i * 13 + 1);
    rsa->comp[KMM_RSA_PUBLIC_EXPONENT].len = 3;
    std::memcpy(rsa->comp[KMM_RSA_PUBLIC_EXPONENT].value, "\x01\x00\x01", 3);
    rsa->comp[KMM_RSA_MODULUS].len = 512;
    std::memset(rsa->comp[KMM_RSA_MODULUS].value, 0xC5, 512);
    ASSERT_EQ(kmm_import_key(0, context, 16408, rsa.get(), &rsaId), KMM_OK);
    ASSERT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_OK);

    const Bytes file = ReadFile(path("keys"));
    const auto recs = records(file);
    ASSERT_EQ(recs.size(), 1u);
    const size_t value = recs[0].body + 8;
    ASSERT_EQ(word(file, value), 512u);     // the exponent's length
    ASSERT_EQ(word(file, value + 4), 520u); // its wrapped size
    const uint8_t* wrapped = file.data() + value + 8;
    EXPECT_EQ(ToHex(wrapped, 16), "d4876edcda57ad1022143fadcd3d67e8");
    uint8_t key[16];
    kmm_file_key(key);
    const VFTest::RunResult rfc =
        VFTest::Openssl({"enc", "-d", "-id-aes128-wrap", "-K", ToHex(key, 16), "-iv", "A6A6A6A6A6A6A6A6"},
                        std::string(wrapped, wrapped + 520));
    EXPECT_NE(rfc.status, 0);

    const std::string before = snapshot();
    KMM_CONTEXT* fresh = nullptr;
    ASSERT_EQ(kmm_init(0, &fresh), KMM_OK);
    std::swap(fresh, context);
    ASSERT_EQ(kmm_load_storage_file(0, context, path("keys").c_str()), KMM_OK);
    EXPECT_EQ(snapshot(), before);
    kmm_finalize(0, &fresh);
}

TEST_F(KmmStorage, SecondProcessLoadsAndSavesTheSameBytes)
{
    addKeys();
    // Keys moved in and out of the encrypted form after they were stored.
    ASSERT_EQ(kmm_encrypt_key(0, context, aesId), KMM_OK);
    ASSERT_EQ(kmm_encrypt_key(0, context, ecId), KMM_OK);
    ASSERT_EQ(kmm_decrypt_key(0, context, ecId), KMM_OK);
    const std::string before = snapshot();
    ASSERT_EQ(kmm_save_storage_file(0, context, path("first").c_str()), KMM_OK);
    ASSERT_EQ(VFTest::Run({KMM_FILE_TOOL, path("first"), path("second")}).status, 0);
    EXPECT_EQ(ReadFile(path("second")), ReadFile(path("first")));
    EXPECT_FALSE(ReadFile(path("first")).empty());

    // A fresh context loads the keys back with the same ids, flags and bytes.
    KMM_CONTEXT* fresh = nullptr;
    ASSERT_EQ(kmm_init(0, &fresh), KMM_OK);
    std::swap(fresh, context);
    ASSERT_EQ(kmm_load_storage_file(0, context, path("second").c_str()), KMM_OK);
    EXPECT_EQ(snapshot(), before);
    KMM_KEY_INFO info;
    for (uint32_t id : {rc4Id, aesId}) {
        ASSERT_EQ(kg_get_key_info(id, &info, context), KMM_OK);
        EXPECT_TRUE(info.flags & KMM_FLAG_ENCRYPTED) << id;
    }
    ASSERT_EQ(kg_get_key_info(ecId, &info, context), KMM_OK);
    EXPECT_FALSE(info.flags & KMM_FLAG_ENCRYPTED);
    kmm_finalize(0, &fresh);

    // No temporary files are left beside the saved ones.
    DIR* d = opendir(dir.path().c_str());
    int entries = 0;
    while (dirent* e = readdir(d)) entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    EXPECT_EQ(entries, 2);
}

TEST_F(KmmStorage, LoadReplacesTheKeysInMemory)
{
    addKeys();
    ASSERT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_OK);
    ASSERT_EQ(kmm_remove_key(0, context, aesId), KMM_OK);
    CK_AES extra{};
    extra.key_len = 8;
    uint32_t extraId = 0;
    ASSERT_EQ(kmm_import_key(0, context, 528, &extra, &extraId), KMM_OK);
    ASSERT_EQ(kmm_load_storage_file(0, context, path("keys").c_str()), KMM_OK);
    KMM_KEY_INFO info;
    EXPECT_EQ(kg_get_key_info(extraId, &info, context), KMM_NO_KEY);
    EXPECT_EQ(kg_get_key_info(aesId, &info, context), KMM_OK);
    EXPECT_EQ(context->keys.count, 4u);
    EXPECT_EQ(context->storage.count, 4u);

    // An empty file is a store without keys.
    WriteFile(path("empty"), Bytes{});
    ASSERT_EQ(kmm_load_storage_file(0, context, path("empty").c_str()), KMM_OK);
    EXPECT_EQ(context->keys.count, 0u);
}

// The file is owner-only, and a link planted where it goes is replaced, not
// followed: the file it pointed to keeps its content.
TEST_F(KmmStorage, SavedFileIsOwnerOnlyAndReplacesAPlantedLink)
{
    addKeys();
    WriteFile(path("victim"), Bytes{9, 9, 9});
    ASSERT_EQ(symlink(path("victim").c_str(), path("keys").c_str()), 0);
    ASSERT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_OK);
    EXPECT_EQ(ReadFile(path("victim")), (Bytes{9, 9, 9}));
    struct stat st {};
    ASSERT_EQ(lstat(path("keys").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(records(ReadFile(path("keys"))).size(), 4u);
}

// A symmetric key stored without its secret attribute cannot be exported,
// so it cannot be saved either: the save fails and the old file stays.
TEST_F(KmmStorage, KeyWithoutSecretAttributeIsNotSaved)
{
    CK_DES des{};
    des.key_len = 8;
    std::memset(des.key, 0x4D, 8);
    uint32_t id = 0;
    ASSERT_EQ(kmm_import_key(0, context, KMM_TYPE_DES, &des, &id), KMM_OK);
    WriteFile(path("keys"), Bytes{7, 7, 7});
    EXPECT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_TYPE_MISMATCH);
    EXPECT_EQ(ReadFile(path("keys")), (Bytes{7, 7, 7}));
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kmm_save_storage(0, context, f), KMM_TYPE_MISMATCH);
    EXPECT_EQ(std::ftell(f), 0); // no key bytes reached the file
    std::fclose(f);
    KMM_KEY_INFO info;
    EXPECT_EQ(kg_get_key_info(id, &info, context), KMM_OK);

    // An RC4 key is exported, and saved, either way.
    ASSERT_EQ(kmm_remove_key(0, context, id), KMM_OK);
    ASSERT_EQ(kmm_import_key(0, context, KMM_TYPE_RC4, &des, &id), KMM_OK);
    EXPECT_EQ(kmm_save_storage_file(0, context, path("keys").c_str()), KMM_OK);
}

TEST_F(KmmStorage, DamagedAndHostileFilesLeaveTheKeysAlone)
{
    addKeys();
    ASSERT_EQ(kmm_save_storage_file(0, context, path("good").c_str()), KMM_OK);
    const Bytes good = ReadFile(path("good"));
    const auto recs = records(good);
    const Record& first = recs[0];
    const Record& last = recs.back();

    struct Damage {
        const char* what;
        Bytes file;
    };
    std::vector<Damage> damages;
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + long(n)); };
    auto patched = [&](size_t at, uint32_t v) {
        Bytes b = good;
        putWord(b, at, v);
        return b;
    };
    // Three of these are decisions the store keeps: a length word cut short at the
    // end of the file ("partial length word", "trailing bytes"), a record with key id
    // 0 (a zero handle means no key) and a wrong integrity value ("changed wrapped
    // byte", "changed padded wrap") each refuse the whole load, the keys in memory
    // kept as they were.
    damages.push_back({"partial length word", cut(2)});
    damages.push_back({"header without flags", cut(8)});
    damages.push_back({"body cut short", cut(first.body + first.length - 1)});
    damages.push_back({"last byte missing", cut(good.size() - 1)});
    damages.push_back({"trailing bytes", [&] {
                           Bytes b = good;
                           b.push_back(0);
                           b.push_back(0);
                           return b;
                       }()});
    damages.push_back({"zero length", patched(0, 0)});
    damages.push_back({"huge length", patched(0, 0xFFFFFFFF)});
    damages.push_back({"length past the end", patched(last.body - 12, last.length + 4)});
    damages.push_back({"length shorter than the record", patched(0, first.length - 4)});
    damages.push_back({"unknown key type", patched(8, ~uint32_t(0x20010))});
    damages.push_back({"two key types", patched(8, ~uint32_t(0x4000 | 0x80 | 0x10))});
    damages.push_back({"duplicate id", patched(last.body - 8, ~first.id)});
    damages.push_back({"key id zero", patched(4, ~uint32_t(0))});
    damages.push_back({"value longer than its room", [&] {
                           for (const auto& r : recs)
                               if (r.id == rsaId) return patched(r.body + 8, 0x10000);
                           return Bytes{};
                       }()});
    damages.push_back({"wrong wrapped size", [&] {
                           for (const auto& r : recs)
                               if (r.id == aesId) return patched(r.body + 12, 32);
                           return Bytes{};
                       }()});
    damages.push_back({"changed wrapped byte", [&] {
                           Bytes b = good;
                           for (const auto& r : recs)
                               if (r.id == aesId) b[r.body + 20] ^= 0x01;
                           return b;
                       }()});
    // More than a save writes of a key with the record's flags.
    auto flagged = [&](uint32_t id, uint32_t flags) {
        for (const auto& r : recs)
            if (r.id == id) return patched(r.body - 4, ~flags);
        return Bytes{};
    };
    damages.push_back({"secret key without the secret attribute", flagged(aesId, KMM_TYPE_AES)});
    damages.push_back(
        {"private value without the secret attribute", flagged(ecId, KMM_TYPE_ECDH_KEYPAIR | KMM_FLAG_PUBLIC)});
    damages.push_back(
        {"public values with the secret attribute alone", flagged(ecId, KMM_TYPE_ECDH_KEYPAIR | KMM_FLAG_SECRET)});
    damages.push_back({"changed padded wrap", [&] {
                           Bytes b = good;
                           for (const auto& r : recs)
                               if (r.id == ecId) b[r.body + 30] ^= 0x40;
                           return b;
                       }()});

    const std::string before = snapshot();
    const uint32_t storageState = context->storage_id_state;
    const uint32_t keyState = context->key_id_state;
    for (const auto& d : damages) {
        WriteFile(path("bad"), d.file);
        const uint32_t rc = kmm_load_storage_file(0, context, path("bad").c_str());
        const uint32_t expected = std::string(d.what) == "duplicate id"                   ? KMM_ID_IN_USE
                                  : std::string(d.what).find("type") != std::string::npos ? KMM_UNKNOWN_TYPE
                                                                                          : KMM_BAD_ARGUMENT;
        EXPECT_EQ(rc, expected) << d.what;
        EXPECT_EQ(snapshot(), before) << d.what;
        EXPECT_EQ(context->storage_id_state, storageState) << d.what;
        EXPECT_EQ(context->key_id_state, keyState) << d.what;
    }
    EXPECT_EQ(kmm_load_storage_file(0, context, path("missing").c_str()), KMM_BAD_ARGUMENT);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KmmStorage, WriteErrorsAreReported)
{
    addKeys();
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(kmm_save_storage(0, context, full), KMM_BAD_ARGUMENT);
    std::fclose(full);
    EXPECT_EQ(kmm_save_storage_file(0, context, path("no/such/dir/keys").c_str()), KMM_BAD_ARGUMENT);

    WriteFile(path("keys"), Bytes{9, 9});
    FILE* readOnly = std::fopen(path("keys").c_str(), "rb");
    EXPECT_EQ(kmm_save_storage(0, context, readOnly), KMM_BAD_ARGUMENT);
    std::fclose(readOnly);
    EXPECT_EQ(ReadFile(path("keys")), (Bytes{9, 9}));
}

} // namespace
