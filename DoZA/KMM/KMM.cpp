// The key manager's API: contexts, key generation, import, export, removal,
// and the storage file.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "DoZA/KMM/KMMInternal.h"
#include "platform/files/AtomicFile.h"

namespace {

bool isSymmetric(uint32_t type)
{
    return type == KMM_TYPE_AES || type == KMM_TYPE_ARIA || type == KMM_TYPE_DES || type == KMM_TYPE_TDES ||
           type == KMM_TYPE_RC4;
}

bool isKeyPair(uint32_t type)
{
    return type == KMM_TYPE_RSA_KEYPAIR || type == KMM_TYPE_ECDSA_KEYPAIR || type == KMM_TYPE_ECDH_KEYPAIR;
}

void freeContext(KMM_CONTEXT* context)
{
    if (!context) return;
    kg_clear_storage(context);
    if (context->work1) {
        litter_mem(context->work1, context->work1_size);
        std::free(context->work1);
    }
    if (context->work2) {
        litter_mem(context->work2, context->work2_size);
        std::free(context->work2);
    }
    if (context->aes) {
        clr_aes_xkey_contex(context->aes);
        std::free(context->aes);
    }
    litter_mem(context->kek, sizeof context->kek);
    std::free(context);
}

void setFlags(void* record, uint32_t flags)
{
    std::memcpy(static_cast<uint8_t*>(record) + 4, &flags, 4);
}

uint32_t flagsOf(const void* record)
{
    uint32_t flags;
    std::memcpy(&flags, static_cast<const uint8_t*>(record) + 4, 4);
    return flags;
}

} // namespace

void kmm_file_key(uint8_t key[16])
{
    // Built byte by byte so that the key does not sit in the program as one
    // block; the same in every process.
    uint8_t x = 0x5D;
    for (int i = 0; i < 16; ++i) {
        x = uint8_t(x * 29u + 0x6B + i);
        key[i] = uint8_t(x ^ (0xA7 - 11 * i));
    }
}

uint32_t kmm_init(uint32_t /*seed*/, KMM_CONTEXT** context)
{
    if (!context) return KMM_BAD_ARGUMENT;
    *context = nullptr;
    auto* c = static_cast<KMM_CONTEXT*>(std::calloc(1, sizeof(KMM_CONTEXT)));
    if (!c) return KMM_NO_MEMORY;
    c->storage_id_state = KMM_FIRST_STORAGE_ID_STATE;
    c->key_id_state = KMM_FIRST_KEY_ID_STATE;
    c->work1 = static_cast<uint8_t*>(std::calloc(1, KMM_WORK_BUFFER_SIZE));
    c->work2 = static_cast<uint8_t*>(std::calloc(1, KMM_WORK_BUFFER_SIZE));
    c->aes = static_cast<KMM_AES_CONTEXT*>(std::calloc(1, sizeof(KMM_AES_CONTEXT)));
    if (!c->work1 || !c->work2 || !c->aes) {
        freeContext(c);
        return KMM_NO_MEMORY;
    }
    c->work1_size = KMM_WORK_BUFFER_SIZE;
    c->work2_size = KMM_WORK_BUFFER_SIZE;
    gen_kek(c);
    *context = c;
    return KMM_OK;
}

uint32_t kmm_finalize(uint32_t /*session*/, KMM_CONTEXT** context)
{
    if (!context || !*context) return KMM_BAD_ARGUMENT;
    freeContext(*context);
    *context = nullptr;
    return KMM_OK;
}

uint32_t kmm_gen_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id)
{
    if (!context || !key_id) return KMM_BAD_ARGUMENT;
    switch (key_type_from_flags(flags)) {
    case KMM_TYPE_AES: return kf_gen_aes_key(session, context, flags, size, key_id);
    case KMM_TYPE_ARIA: return kf_gen_aria_key(session, context, flags, size, key_id);
    case KMM_TYPE_DES: return kf_gen_des_key(session, context, flags, size, key_id);
    case KMM_TYPE_TDES: return kf_gen_tdes_key(session, context, flags, size, key_id);
    case KMM_TYPE_RC4: return kf_gen_rc4_key(session, context, flags, size, key_id);
    case KMM_TYPE_RSA_KEYPAIR: return kf_gen_rsa_key(session, context, flags, size, key_id);
    case KMM_TYPE_ECDSA_KEYPAIR: return kf_gen_ecdsa_key(session, context, flags, size, key_id);
    case KMM_TYPE_ECDH_KEYPAIR: return kf_gen_ecdh_key(session, context, flags, size, key_id);
    default: return KMM_UNKNOWN_TYPE;
    }
}

uint32_t kmm_import_key(uint32_t /*session*/, KMM_CONTEXT* context, uint32_t flags, void* record, uint32_t* key_id)
{
    if (!context || !record || !key_id) return KMM_BAD_ARGUMENT;
    const uint32_t rc = kg_lock_key(flags, record, flags & KMM_LOCK_ENCRYPT, context, key_id);
    if (rc == KMM_OK) set_key_id(record, *key_id);
    return rc;
}

uint32_t kmm_export_key(uint32_t /*session*/, KMM_CONTEXT* context, uint32_t flags, uint32_t key_id, void* record)
{
    if (!context || !record) return KMM_BAD_ARGUMENT;
    KMM_KEY_INFO info;
    uint32_t rc = kg_get_key_info(key_id, &info, context);
    if (rc != KMM_OK) return rc;
    const uint32_t type = key_type_from_flags(info.flags);
    if (key_type_from_flags(flags) != type) return KMM_TYPE_MISMATCH;
    rc = kg_unlock_key(type, key_id, record, context);
    if (rc != KMM_OK) return rc;

    if (isSymmetric(type)) {
        if (type != KMM_TYPE_RC4 && !(flags & KMM_FLAG_SECRET)) {
            auto* key = static_cast<CK_SYMMETRIC_KEY*>(record);
            litter_mem(key->key, sizeof key->key);
            key->key_len = 0;
            return KMM_TYPE_MISMATCH;
        }
    } else if (isKeyPair(type)) {
        if (!(flags & KMM_FLAG_SECRET)) {
            kmm_clear_secret_values(type, record);
            setFlags(record, flagsOf(record) & ~KMM_FLAG_SECRET);
        } else if (!(flags & KMM_FLAG_PUBLIC)) {
            kmm_clear_public_values(type, record);
            setFlags(record, flagsOf(record) & ~KMM_FLAG_PUBLIC);
        }
    }
    return KMM_OK;
}

uint32_t kmm_encrypt_key(uint32_t /*session*/, KMM_CONTEXT* context, uint32_t key_id)
{
    if (!context) return KMM_BAD_ARGUMENT;
    KMM_KEY_INFO info;
    const uint32_t rc = kg_get_key_info(key_id, &info, context);
    if (rc != KMM_OK) return rc;
    return kg_encrypt_key(key_type_from_flags(info.flags), key_id, context);
}

uint32_t kmm_decrypt_key(uint32_t /*session*/, KMM_CONTEXT* context, uint32_t key_id)
{
    if (!context) return KMM_BAD_ARGUMENT;
    KMM_KEY_INFO info;
    const uint32_t rc = kg_get_key_info(key_id, &info, context);
    if (rc != KMM_OK) return rc;
    return kg_decrypt_key(key_type_from_flags(info.flags), key_id, context);
}

uint32_t kmm_remove_key(uint32_t /*session*/, KMM_CONTEXT* context, uint32_t key_id)
{
    if (!context) return KMM_BAD_ARGUMENT;
    return kg_remove_key(key_id, context);
}

// ---------------------------------------------------------------------------
// Storage file.

namespace {

void scheduleFileKey(KMM_CONTEXT* context, bool forEncryption)
{
    uint8_t key[16];
    kmm_file_key(key);
    if (forEncryption)
        gen_aes_enc_xkey_contex(key, 128, context->aes);
    else
        gen_aes_dec_xkey_contex(key, 128, context->aes);
    litter_mem(key, sizeof key);
}

uint32_t saveOne(uint32_t session, KMM_CONTEXT* context, uint32_t key_id, FILE* file)
{
    KMM_KEY_INFO info;
    uint32_t rc = kg_get_key_info(key_id, &info, context);
    if (rc != KMM_OK) return rc;
    const uint32_t type = key_type_from_flags(info.flags);
    // Exported under its own flags: a key that cannot be exported is not
    // written either.
    rc = kmm_export_key(session, context, info.flags, key_id, context->work1);
    if (rc != KMM_OK) return rc;
    scheduleFileKey(context, true);
    const uint32_t length = ss_serialize_buffer(context, type, context->work1, KMM_FLAG_ENCRYPTED, context->work2);
    clr_aes_xkey_contex(context->aes);
    litter_mem(context->work1, kmm_record_size(type));
    if (length == 0) return KMM_BAD_ARGUMENT;
    const uint32_t header[3] = {length, ~key_id, ~info.flags};
    const bool written =
        std::fwrite(header, sizeof header, 1, file) == 1 && std::fwrite(context->work2, length, 1, file) == 1;
    litter_mem(context->work2, length);
    return written ? KMM_OK : KMM_BAD_ARGUMENT;
}

// True when the record is what a save writes of a key with these flags: the
// record exported under its own flags. A symmetric key other than RC4 needs
// the secret flag (without it the key cannot be saved at all), and a key pair
// holds no value that the export drops: no secret values without the secret
// flag, no public ones with the secret flag alone. A file record holding more
// is not sound: the next save would fail, or lose those values. `scratch`
// takes a copy of the record and is wiped afterwards.
bool inSavedForm(uint32_t type, uint32_t flags, const void* record, void* scratch)
{
    if (isSymmetric(type)) return type == KMM_TYPE_RC4 || (flags & KMM_FLAG_SECRET) != 0;
    if (!isKeyPair(type)) return true;
    const uint32_t size = kmm_record_size(type);
    std::memcpy(scratch, record, size);
    if (!(flags & KMM_FLAG_SECRET))
        kmm_clear_secret_values(type, scratch);
    else if (!(flags & KMM_FLAG_PUBLIC))
        kmm_clear_public_values(type, scratch);
    // Clearing sets the lengths of the cleared values to zero, so the serialised
    // size stays the same only when there was nothing to clear.
    const bool same = ss_buffer_size(type, scratch, 0) == ss_buffer_size(type, record, 0);
    litter_mem(scratch, size);
    return same;
}

// Reads n bytes: 1 when read, 0 at the end of the file before the first
// byte, -1 for a short read or a read error.
int readExactly(FILE* file, void* out, size_t n)
{
    const size_t got = std::fread(out, 1, n, file);
    if (got == n) return 1;
    if (got == 0 && std::feof(file) && !std::ferror(file)) return 0;
    return -1;
}

uint32_t loadRecords(KMM_CONTEXT* context, FILE* file)
{
    for (;;) {
        uint32_t length = 0;
        const int first = readExactly(file, &length, sizeof length);
        if (first == 0) return KMM_OK;
        if (first < 0) return KMM_BAD_ARGUMENT;
        uint32_t idAndFlags[2];
        if (readExactly(file, idAndFlags, sizeof idAndFlags) != 1) return KMM_BAD_ARGUMENT;
        uint32_t key_id = ~idAndFlags[0];
        const uint32_t flags = ~idAndFlags[1];
        const uint32_t type = key_type_from_flags(flags);
        if (!kmm_known_type(type)) return KMM_UNKNOWN_TYPE;
        if (length == 0 || length > context->work2_size) return KMM_BAD_ARGUMENT;
        if (readExactly(file, context->work2, length) != 1) return KMM_BAD_ARGUMENT;
        scheduleFileKey(context, false);
        uint32_t rc = ss_deserialize_buffer(context, type, context->work1, KMM_FLAG_ENCRYPTED, context->work2, length)
                          ? KMM_OK
                          : KMM_BAD_ARGUMENT;
        clr_aes_xkey_contex(context->aes);
        litter_mem(context->work2, length);
        if (rc == KMM_OK && !inSavedForm(type, flags, context->work1, context->work2)) rc = KMM_BAD_ARGUMENT;
        if (rc == KMM_OK) {
            const uint32_t mode = KMM_LOCK_CHOSEN_ID | (flags & KMM_FLAG_ENCRYPTED ? KMM_LOCK_ENCRYPT : 0);
            rc = kg_lock_key(flags, context->work1, mode, context, &key_id);
        }
        litter_mem(context->work1, kmm_record_size(type));
        if (rc != KMM_OK) return rc;
    }
}

} // namespace

uint32_t kmm_save_storage(uint32_t session, KMM_CONTEXT* context, FILE* file)
{
    if (!context || !file) return KMM_BAD_ARGUMENT;
    if (context->keys.count == 0) return KMM_UNKNOWN_TYPE;
    uint32_t* ids = nullptr;
    uint32_t count = 0;
    uint32_t rc = bt_get_ids_topdown_list(&context->keys, &ids, &count);
    if (rc != KMM_OK) return rc;
    for (uint32_t i = 0; rc == KMM_OK && i < count; ++i) rc = saveOne(session, context, ids[i], file);
    std::free(ids);
    if (rc == KMM_OK && (std::fflush(file) != 0 || std::ferror(file))) rc = KMM_BAD_ARGUMENT;
    return rc;
}

uint32_t kmm_load_storage(uint32_t /*session*/, KMM_CONTEXT* context, FILE* file)
{
    if (!context || !file) return KMM_BAD_ARGUMENT;
    // The file's keys go into new trees; the old ones come back unless every
    // record was sound.
    const KMM_TREE oldKeys = context->keys;
    const KMM_TREE oldStorage = context->storage;
    const uint32_t oldStorageState = context->storage_id_state;
    const uint32_t oldKeyState = context->key_id_state;
    context->keys = KMM_TREE{nullptr, 0};
    context->storage = KMM_TREE{nullptr, 0};
    const uint32_t rc = loadRecords(context, file);
    KMM_TREE oldKeysCopy = oldKeys;
    KMM_TREE oldStorageCopy = oldStorage;
    if (rc == KMM_OK) {
        bt_del_tree(&oldKeysCopy);
        bt_del_tree(&oldStorageCopy);
    } else {
        kg_clear_storage(context);
        context->keys = oldKeys;
        context->storage = oldStorage;
        context->storage_id_state = oldStorageState;
        context->key_id_state = oldKeyState;
    }
    return rc;
}

uint32_t kmm_save_storage_file(uint32_t session, KMM_CONTEXT* context, const char* path)
{
    if (!context || !path || !*path) return KMM_BAD_ARGUMENT;
    if (context->keys.count == 0) return KMM_UNKNOWN_TYPE;
    // The records are gathered in memory and handed to the suite's atomic
    // writer, owner-only as before: a reader finds the old file or the whole new one.
    char* buffer = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (!memory) return KMM_NO_MEMORY;
    uint32_t rc = kmm_save_storage(session, context, memory);
    if (std::fclose(memory) != 0 && rc == KMM_OK) rc = KMM_NO_MEMORY;
    if (rc == KMM_OK) {
        int error = 0;
        if (!vf::files::WriteFileAtomically(path, std::string_view(buffer, size), 0600, error)) rc = KMM_BAD_ARGUMENT;
    }
    if (buffer) {
        litter_mem(buffer, size);
        std::free(buffer);
    }
    return rc;
}

uint32_t kmm_load_storage_file(uint32_t session, KMM_CONTEXT* context, const char* path)
{
    if (!context || !path) return KMM_BAD_ARGUMENT;
    FILE* file = std::fopen(path, "rb");
    if (!file) return KMM_BAD_ARGUMENT;
    const uint32_t rc = kmm_load_storage(session, context, file);
    std::fclose(file);
    return rc;
}
