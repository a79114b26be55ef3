// The key locker (key ids, storage through the storage objects, encryption
// under the key-encryption key) and the key factories.
#include <cstring>
#include <ctime>

#include "DoZA/KMM/KMMInternal.h"

namespace {

// Process-wide table shared by every context. All entries start null, and while an entry is null
// the factories that need it answer KMM_UNKNOWN_TYPE.
KMM_KEY_GENERATORS g_generators = {nullptr, nullptr, nullptr, nullptr};

// Room for any key record.
union AnyRecord {
    CK_SYMMETRIC_KEY symmetric;
    CK_RSA_KEYPAIR rsa;
    CK_EC_KEYPAIR ec;
};

// Valid only for nodes of context->keys, whose cells hold a raw KMM_KEY_LOCKER put there by
// kg_lock_key. The pointer leads into the cell itself, so moveKey changes the stored flags by
// writing through it.
KMM_KEY_LOCKER* lockerOf(KMM_TREE_NODE* node)
{
    return reinterpret_cast<KMM_KEY_LOCKER*>(node->cell->data);
}

// Schedules the first 16 bytes of the key-encryption key material through a
// local copy that is overwritten afterwards.
void scheduleKek(KMM_CONTEXT* context, bool forEncryption)
{
    uint8_t kek[16];
    copy_mem(kek, context->kek, sizeof kek);
    // Wrapping needs the encryption schedule and unwrapping the decryption schedule, so the
    // direction must match the storage call that follows. The schedule stays in context->aes until
    // the caller clears it with clr_aes_xkey_contex.
    if (forEncryption)
        gen_aes_enc_xkey_contex(kek, 128, context->aes);
    else
        gen_aes_dec_xkey_contex(kek, 128, context->aes);
    litter_mem(kek, sizeof kek);
}

// Draws a key id that is neither 0 nor present in the key tree. The generator is reseeded from the
// context's own state first, so other users of the generator do not disturb this context's id
// sequence.
uint32_t drawKeyId(KMM_CONTEXT* context)
{
    seed_rand(context->key_id_state);
    uint32_t id;
    do {
        id = gen_rand();
        // Key id 0 names "no key" to the callers, so it is never given out.
    } while (id == 0 || bt_find(id, &context->keys) != nullptr);
    // The id just drawn seeds the next draw; without this step each call would start from the same
    // state and walk through the ids already taken.
    context->key_id_state = id;
    return id;
}

} // namespace

// Copies the table by value, so the caller's structure may go away afterwards. Null takes all
// generators out again.
void kmm_set_key_generators(const KMM_KEY_GENERATORS* generators)
{
    if (generators)
        g_generators = *generators;
    else
        g_generators = KMM_KEY_GENERATORS{nullptr, nullptr, nullptr, nullptr};
}

void gen_kek(KMM_CONTEXT* context)
{
    if (!context) return;
    seed_rand(uint32_t(std::time(nullptr)));
    for (uint32_t i = 0; i < KMM_KEK_MATERIAL_SIZE; ++i) {
        const uint32_t x = get_rand_state();
        context->kek[i] = uint8_t(x * 109u + 57u);
        gen_rand();
    }
}

// Relies on key_id being the first member of every key record, which lets one function serve all
// types.
void set_key_id(void* record, uint32_t id)
{
    if (record) std::memcpy(record, &id, sizeof id);
}

// The key id is kept twice: in the locker and in the info block that kg_get_key_info hands out.
// The structure is zeroed first because kg_lock_key stores it in the tree as raw bytes, padding
// included.
void fill_key_locker(uint32_t flags, uint32_t key_id, uint32_t storage_id, KMM_KEY_LOCKER* locker)
{
    if (!locker) return;
    std::memset(locker, 0, sizeof *locker);
    locker->key_id = key_id;
    locker->storage_id = storage_id;
    locker->info.key_id = key_id;
    locker->info.flags = flags;
}

// Stores a key in two steps: the serialised record goes into the storage tree, then a locker that
// carries its storage id goes into the key tree. The type comes from the flags argument, not from
// the record's own flags, so the record must really have the layout that flags names. *key_id is
// read only with KMM_LOCK_CHOSEN_ID and written only on success.
uint32_t kg_lock_key(uint32_t flags, const void* record, uint32_t mode, KMM_CONTEXT* context, uint32_t* key_id)
{
    if (!context || !record || !key_id) return KMM_BAD_ARGUMENT;
    const uint32_t type = key_type_from_flags(flags);
    if (!kmm_known_type(type)) return KMM_UNKNOWN_TYPE;
    // Checked before anything is copied or drawn, so a record with a length above its room uses up
    // no id.
    if (!kmm_record_lengths_valid(type, record)) return KMM_BAD_ARGUMENT;

    uint32_t id;
    if (mode & KMM_LOCK_CHOSEN_ID) {
        id = *key_id;
        // Key id 0 names "no key": a chosen id never takes it either.
        if (id == 0) return KMM_BAD_ARGUMENT;
        if (bt_find(id, &context->keys)) return KMM_ID_IN_USE;
    } else {
        id = drawKeyId(context);
    }
    // Only mode decides whether the key counts as encrypted; a KMM_FLAG_ENCRYPTED bit from the
    // caller is dropped. The two constants share the value 4, so the mode bit can be taken over as
    // it is: flags 0x94 with mode 0 gives 0x90, and 0x90 with mode 4 gives 0x94.
    const uint32_t lockerFlags = (flags & ~KMM_FLAG_ENCRYPTED) | (mode & KMM_LOCK_ENCRYPT);

    // The caller's record stays untouched; the stored copy carries the id and
    // the flags.
    AnyRecord copy;
    std::memcpy(&copy, record, kmm_record_size(type));
    set_key_id(&copy, id);
    // Offset 4 is the flags member, which follows key_id in every key record.
    std::memcpy(reinterpret_cast<uint8_t*>(&copy) + 4, &lockerFlags, 4);

    if (mode & KMM_LOCK_ENCRYPT) scheduleKek(context, true);
    uint32_t storageId = 0;
    // mode also serves as the flags of the storage cell, where bit 4 selects the wrapped form.
    // That form uses context->aes, hence the schedule just before.
    uint32_t rc = ss_lock_obj(type, &copy, mode, context, &storageId);
    // Both the plain copy and the AES schedule are overwritten before rc is looked at, so the
    // failure path clears them too.
    litter_mem(&copy, sizeof copy);
    if (mode & KMM_LOCK_ENCRYPT) clr_aes_xkey_contex(context->aes);
    if (rc != KMM_OK) return rc;

    KMM_KEY_LOCKER locker;
    fill_key_locker(lockerFlags, id, storageId, &locker);
    bt_insert_node(id, &context->keys, reinterpret_cast<const uint8_t*>(&locker), sizeof locker, 0, &rc);
    if (rc != KMM_OK) {
        // Without a locker nothing refers to the stored object any more, so it is taken out again
        // and a failed call leaves no orphan in the storage tree.
        ss_remove_obj(storageId, context);
        return rc;
    }
    *key_id = id;
    return KMM_OK;
}

// Returns the info block from the locker alone; the key record is neither read nor decrypted, so
// no schedule is needed.
uint32_t kg_get_key_info(uint32_t key_id, KMM_KEY_INFO* info, KMM_CONTEXT* context)
{
    if (!context || !info) return KMM_BAD_ARGUMENT;
    KMM_TREE_NODE* node = bt_find(key_id, &context->keys);
    if (!node) return KMM_NO_KEY;
    *info = lockerOf(node)->info;
    return KMM_OK;
}

// Finds the locker, checks the type and lets the storage object rebuild the record. record must
// have room for the full structure of that type, and type must be a bare key type: a locker with
// flags 0x94 matches 128 (KMM_TYPE_AES), not 0x94.
uint32_t kg_unlock_key(uint32_t type, uint32_t key_id, void* record, KMM_CONTEXT* context)
{
    if (!context || !record) return KMM_BAD_ARGUMENT;
    KMM_TREE_NODE* node = bt_find(key_id, &context->keys);
    if (!node) return KMM_NO_KEY;
    const KMM_KEY_LOCKER* locker = lockerOf(node);
    if (key_type_from_flags(locker->info.flags) != type) return KMM_TYPE_MISMATCH;
    const bool encrypted = (locker->info.flags & KMM_FLAG_ENCRYPTED) != 0;
    if (encrypted) scheduleKek(context, false);
    const uint32_t rc = ss_unlock_obj(type, locker->storage_id, record, context);
    // Cleared whatever rc says, so the schedule does not outlive the call.
    if (encrypted) clr_aes_xkey_contex(context->aes);
    // The record comes back with the key's current flags (the key may have
    // been moved in or out of the encrypted form since it was stored).
    if (rc == KMM_OK) std::memcpy(static_cast<uint8_t*>(record) + 4, &locker->info.flags, 4);
    return rc;
}

namespace {
// Common body of kg_encrypt_key and kg_decrypt_key. The storage object is converted in place, so
// key id and storage id stay the same.
uint32_t moveKey(uint32_t type, uint32_t key_id, KMM_CONTEXT* context, bool encrypt)
{
    if (!context) return KMM_BAD_ARGUMENT;
    KMM_TREE_NODE* node = bt_find(key_id, &context->keys);
    if (!node) return KMM_NO_KEY;
    KMM_KEY_LOCKER* locker = lockerOf(node);
    if (key_type_from_flags(locker->info.flags) != type) return KMM_TYPE_MISMATCH;
    // A key already in the wanted form is a success and needs no schedule.
    if (((locker->info.flags & KMM_FLAG_ENCRYPTED) != 0) == encrypt) return KMM_OK;
    scheduleKek(context, encrypt);
    const uint32_t rc =
        encrypt ? ss_encrypt_obj(type, locker->storage_id, context) : ss_decrypt_obj(type, locker->storage_id, context);
    clr_aes_xkey_contex(context->aes);
    if (rc != KMM_OK) return rc;
    // The locker's flag follows only after the storage object has changed. kg_unlock_key chooses
    // its schedule by this flag while the storage cell goes by its own, so the two must agree.
    if (encrypt)
        locker->info.flags |= KMM_FLAG_ENCRYPTED;
    else
        locker->info.flags &= ~KMM_FLAG_ENCRYPTED;
    return KMM_OK;
}
} // namespace

uint32_t kg_encrypt_key(uint32_t type, uint32_t key_id, KMM_CONTEXT* context)
{
    return moveKey(type, key_id, context, true);
}

uint32_t kg_decrypt_key(uint32_t type, uint32_t key_id, KMM_CONTEXT* context)
{
    return moveKey(type, key_id, context, false);
}

// The storage object goes first because its id is known only from the locker, which the second
// deletion removes. The returned code is that of the locker's deletion; the result of the storage
// removal is not passed on.
uint32_t kg_remove_key(uint32_t key_id, KMM_CONTEXT* context)
{
    if (!context) return KMM_BAD_ARGUMENT;
    KMM_TREE_NODE* node = bt_find(key_id, &context->keys);
    if (!node) return KMM_NO_KEY;
    ss_remove_obj(lockerOf(node)->storage_id, context);
    uint32_t rc = KMM_OK;
    bt_del_node(key_id, &context->keys, &rc);
    return rc;
}

// Only the type bits of flags matter here. record and both shares must be structures of that type,
// since the void pointers are cast without a check; null pointers are refused further down by
// splitRecord.
uint32_t kg_split_key(uint32_t flags, const void* record, void* share1, void* share2)
{
    switch (key_type_from_flags(flags)) {
    case KMM_TYPE_AES:
        return split_key_CK_AES(static_cast<const CK_AES*>(record), static_cast<CK_AES*>(share1),
                                static_cast<CK_AES*>(share2));
    case KMM_TYPE_ARIA:
        return split_key_CK_ARIA(static_cast<const CK_ARIA*>(record), static_cast<CK_ARIA*>(share1),
                                 static_cast<CK_ARIA*>(share2));
    case KMM_TYPE_DES:
        return split_key_CK_DES(static_cast<const CK_DES*>(record), static_cast<CK_DES*>(share1),
                                static_cast<CK_DES*>(share2));
    case KMM_TYPE_TDES:
        return split_key_CK_TDES(static_cast<const CK_TDES*>(record), static_cast<CK_TDES*>(share1),
                                 static_cast<CK_TDES*>(share2));
    case KMM_TYPE_RC4:
        return split_key_CK_RC4(static_cast<const CK_RC4*>(record), static_cast<CK_RC4*>(share1),
                                static_cast<CK_RC4*>(share2));
    case KMM_TYPE_RSA_KEYPAIR:
        return split_key_CK_RSA_KEYPAIR(static_cast<const CK_RSA_KEYPAIR*>(record),
                                        static_cast<CK_RSA_KEYPAIR*>(share1), static_cast<CK_RSA_KEYPAIR*>(share2));
    case KMM_TYPE_ECDSA_KEYPAIR:
        return split_key_CK_ECDSA_KEYPAIR(static_cast<const CK_ECDSA_KEYPAIR*>(record),
                                          static_cast<CK_ECDSA_KEYPAIR*>(share1),
                                          static_cast<CK_ECDSA_KEYPAIR*>(share2));
    case KMM_TYPE_ECDH_KEYPAIR:
        return split_key_CK_ECDH_KEYPAIR(static_cast<const CK_ECDH_KEYPAIR*>(record),
                                         static_cast<CK_ECDH_KEYPAIR*>(share1), static_cast<CK_ECDH_KEYPAIR*>(share2));
    default: return KMM_UNKNOWN_TYPE;
    }
}

// Counterpart of kg_split_key with the same type selection. combineRecord refuses shares whose
// ids, flags or lengths differ.
uint32_t kg_combine_key(uint32_t flags, void* record, const void* share1, const void* share2)
{
    switch (key_type_from_flags(flags)) {
    case KMM_TYPE_AES:
        return combine_key_CK_AES(static_cast<CK_AES*>(record), static_cast<const CK_AES*>(share1),
                                  static_cast<const CK_AES*>(share2));
    case KMM_TYPE_ARIA:
        return combine_key_CK_ARIA(static_cast<CK_ARIA*>(record), static_cast<const CK_ARIA*>(share1),
                                   static_cast<const CK_ARIA*>(share2));
    case KMM_TYPE_DES:
        return combine_key_CK_DES(static_cast<CK_DES*>(record), static_cast<const CK_DES*>(share1),
                                  static_cast<const CK_DES*>(share2));
    case KMM_TYPE_TDES:
        return combine_key_CK_TDES(static_cast<CK_TDES*>(record), static_cast<const CK_TDES*>(share1),
                                   static_cast<const CK_TDES*>(share2));
    case KMM_TYPE_RC4:
        return combine_key_CK_RC4(static_cast<CK_RC4*>(record), static_cast<const CK_RC4*>(share1),
                                  static_cast<const CK_RC4*>(share2));
    case KMM_TYPE_RSA_KEYPAIR:
        return combine_key_CK_RSA_KEYPAIR(static_cast<CK_RSA_KEYPAIR*>(record),
                                          static_cast<const CK_RSA_KEYPAIR*>(share1),
                                          static_cast<const CK_RSA_KEYPAIR*>(share2));
    case KMM_TYPE_ECDSA_KEYPAIR:
        return combine_key_CK_ECDSA_KEYPAIR(static_cast<CK_ECDSA_KEYPAIR*>(record),
                                            static_cast<const CK_ECDSA_KEYPAIR*>(share1),
                                            static_cast<const CK_ECDSA_KEYPAIR*>(share2));
    case KMM_TYPE_ECDH_KEYPAIR:
        return combine_key_CK_ECDH_KEYPAIR(static_cast<CK_ECDH_KEYPAIR*>(record),
                                           static_cast<const CK_ECDH_KEYPAIR*>(share1),
                                           static_cast<const CK_ECDH_KEYPAIR*>(share2));
    default: return KMM_UNKNOWN_TYPE;
    }
}

// Both trees go together: a locker left behind would name a storage object that no longer exists.
void kg_clear_storage(KMM_CONTEXT* context)
{
    if (!context) return;
    bt_del_tree(&context->keys);
    bt_del_tree(&context->storage);
}

// ---------------------------------------------------------------------------
// Key factories.

namespace {
// Builds a symmetric record from size in bits. The record is zeroed before the size check, so a
// refused size gives the caller an empty record rather than old contents.
uint32_t makeSymmetric(uint32_t session, uint32_t type, uint32_t flags, uint32_t size, CK_SYMMETRIC_KEY* key)
{
    if (!key) return KMM_BAD_ARGUMENT;
    std::memset(key, 0, sizeof *key);
    // The generator writes a partial byte as a whole one.
    const uint32_t bytes = size / 8;
    // Sizes below 8 bits would give an empty key. The upper limit is tested on size itself, not on
    // the rounded byte count, because the generator may write one byte more than bytes: 4095 bits
    // give 511 here but 512 written, which still fits, while 4097 is refused.
    if (bytes == 0 || size > KMM_MAX_KEY_BYTES * 8) return KMM_BAD_ARGUMENT;
    if (!g_generators.symmetric || g_generators.symmetric(session, size, key->key) != 0) {
        // A failed generator may have written part of the key already.
        litter_mem(key->key, sizeof key->key);
        return KMM_UNKNOWN_TYPE;
    }
    // Only the low attribute bits come from the caller; the type bits are always those of the
    // maker, so flags 0x214 passed for AES becomes 0x94.
    key->flags = (flags & 0x7F) | type;
    key->key_len = bytes;
    return KMM_OK;
}

uint32_t makeEc(uint32_t session, bool ecdsa, uint32_t type, uint32_t flags, uint32_t size, CK_EC_KEYPAIR* key)
{
    if (!key) return KMM_BAD_ARGUMENT;
    std::memset(key, 0, sizeof *key);
    // Size 160 selects curve number 709; other sizes hand 0 to the generator, which then decides
    // by its result whether that is accepted.
    const uint32_t curve = size == 160 ? 709 : 0;
    auto generator = ecdsa ? g_generators.ecdsa : g_generators.ecdh;
    if (!generator || generator(session, curve, key) != 0) {
        litter_mem(key, sizeof *key);
        // The overwritten record is zeroed as well, so its lengths read as 0 after a failure.
        std::memset(key, 0, sizeof *key);
        return KMM_UNKNOWN_TYPE;
    }
    // For ECDH, curve_id stays as the generator left it, or 0 from the memset.
    if (ecdsa) key->curve_id = curve;
    key->flags = (flags & 0x7F) | type;
    return KMM_OK;
}

// Last step of the kf_ factories: rc is the maker's result, and a failed maker skips the locking.
// The mode can hold only KMM_LOCK_ENCRYPT, so the id is always drawn, never chosen. The caller's
// plain record is overwritten on success and failure alike.
template <typename Record>
uint32_t lockNew(uint32_t rc, KMM_CONTEXT* context, uint32_t flags, Record* record, uint32_t* key_id)
{
    if (rc == KMM_OK) rc = kg_lock_key(flags, record, flags & KMM_LOCK_ENCRYPT, context, key_id);
    litter_mem(record, sizeof *record);
    return rc;
}
} // namespace

uint32_t gen_aes_key(uint32_t session, uint32_t flags, uint32_t size, CK_AES* key)
{
    return makeSymmetric(session, KMM_TYPE_AES, flags, size, key);
}
uint32_t gen_aria_key(uint32_t session, uint32_t flags, uint32_t size, CK_ARIA* key)
{
    return makeSymmetric(session, KMM_TYPE_ARIA, flags, size, key);
}
uint32_t gen_des_key(uint32_t session, uint32_t flags, uint32_t size, CK_DES* key)
{
    return makeSymmetric(session, KMM_TYPE_DES, flags, size, key);
}
uint32_t gen_tdes_key(uint32_t session, uint32_t flags, uint32_t size, CK_TDES* key)
{
    return makeSymmetric(session, KMM_TYPE_TDES, flags, size, key);
}
uint32_t gen_rc4_key(uint32_t session, uint32_t flags, uint32_t size, CK_RC4* key)
{
    return makeSymmetric(session, KMM_TYPE_RC4, flags, size, key);
}
uint32_t gen_ecdsa_key(uint32_t session, uint32_t flags, uint32_t size, CK_ECDSA_KEYPAIR* key)
{
    return makeEc(session, true, KMM_TYPE_ECDSA_KEYPAIR, flags, size, key);
}
uint32_t gen_ecdh_key(uint32_t session, uint32_t flags, uint32_t size, CK_ECDH_KEYPAIR* key)
{
    return makeEc(session, false, KMM_TYPE_ECDH_KEYPAIR, flags, size, key);
}

// The maker runs while the arguments of lockNew are evaluated, so the record is filled before it
// is locked. flags must contain the type bits of the same record type, because kg_lock_key reads
// the type from there: 0x14 without a type ends in KMM_UNKNOWN_TYPE.
#define KMM_SYMMETRIC_FACTORY(name, maker, Record)                                                                     \
    uint32_t name(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id)             \
    {                                                                                                                  \
        if (!context || !key_id) return KMM_BAD_ARGUMENT;                                                              \
        Record record;                                                                                                 \
        return lockNew(maker(session, flags, size, &record), context, flags, &record, key_id);                         \
    }

// The EC factories fit the same macro because their makers take the same parameters. RSA has no
// separate maker and is written out below.
KMM_SYMMETRIC_FACTORY(kf_gen_aes_key, gen_aes_key, CK_AES)
KMM_SYMMETRIC_FACTORY(kf_gen_aria_key, gen_aria_key, CK_ARIA)
KMM_SYMMETRIC_FACTORY(kf_gen_des_key, gen_des_key, CK_DES)
KMM_SYMMETRIC_FACTORY(kf_gen_tdes_key, gen_tdes_key, CK_TDES)
KMM_SYMMETRIC_FACTORY(kf_gen_rc4_key, gen_rc4_key, CK_RC4)
KMM_SYMMETRIC_FACTORY(kf_gen_ecdsa_key, gen_ecdsa_key, CK_ECDSA_KEYPAIR)
KMM_SYMMETRIC_FACTORY(kf_gen_ecdh_key, gen_ecdh_key, CK_ECDH_KEYPAIR)
#undef KMM_SYMMETRIC_FACTORY

uint32_t kf_gen_rsa_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id)
{
    if (!context || !key_id) return KMM_BAD_ARGUMENT;
    CK_RSA_KEYPAIR record;
    // No maker zeroes this record, so it is done here; components the generator does not fill then
    // have length 0.
    std::memset(&record, 0, sizeof record);
    uint32_t rc = KMM_OK;
    if (!g_generators.rsa || g_generators.rsa(session, &record, size) != 0) rc = KMM_UNKNOWN_TYPE;
    record.flags = (flags & 0x7F) | KMM_TYPE_RSA_KEYPAIR;
    // A missing or failed generator still passes through here, so that the record is overwritten
    // while the locking is skipped.
    return lockNew(rc, context, flags, &record, key_id);
}
