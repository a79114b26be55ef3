// Self-tests that drive the whole key manager: each makes a context of its
// own with kmm_init, so they sit above the API, the key locker and the
// storage objects they exercise. Each answers 1 when every step held.
#include <cstring>

#include "DoZA/KMM/KMMInternal.h"
#include "DoZA/Print/DoZAPrint.h"

// Three round trips put freshly filled 16-byte AES keys into a context, encrypt and decrypt the
// stored copy, read it back and compare it with the original. The first uses the ss_ calls and
// loads the key schedule in context->aes itself, the second uses the kg_ calls and adds a split
// and recombine, and the third uses the kmm_ calls. A failed kmm_init returns 0 at once. After
// that, failures are gathered in ok instead of returned early, so kmm_finalize is reached on every
// path.
int testSS()
{
    KMM_CONTEXT* context = nullptr;
    if (kmm_init(0, &context) != KMM_OK) return 0;
    static CK_AES aes, back;
    std::memset(&aes, 0, sizeof aes);
    aes.flags = KMM_TYPE_AES | KMM_FLAG_SECRET;
    aes.key_len = 16;
    gen_rand_buf(aes.key, 16);
    uint32_t storageId = 0;
    int ok = ss_lock_obj(KMM_TYPE_AES, &aes, 0, context, &storageId) == KMM_OK;
    // context->aes holds one schedule at a time: the encryption one has to be there for
    // ss_encrypt_obj, and line by line below the decryption one replaces it before the object is
    // read back.
    gen_aes_enc_xkey_contex(context->kek, 128, context->aes);
    ok &= ss_encrypt_obj(KMM_TYPE_AES, storageId, context) == KMM_OK;
    gen_aes_dec_xkey_contex(context->kek, 128, context->aes);
    // The object is still encrypted here; the second unlock below repeats the check after
    // ss_decrypt_obj. && binds tighter than &=, so back is compared only if the unlock succeeded.
    ok &= ss_unlock_obj(KMM_TYPE_AES, storageId, &back, context) == KMM_OK && cmp_CK_AES(&aes, &back);
    ok &= ss_decrypt_obj(KMM_TYPE_AES, storageId, context) == KMM_OK;
    ok &= ss_unlock_obj(KMM_TYPE_AES, storageId, &back, context) == KMM_OK && cmp_CK_AES(&aes, &back);
    ok &= ss_remove_obj(storageId, context) == KMM_OK;
    clr_aes_xkey_contex(context->aes);
    kmm_finalize(0, &context);
    if (!ok) DoZA_Print(DOZA_STDOUT, "Serialization error\n");
    return ok;
}

int testKG()
{
    KMM_CONTEXT* context = nullptr;
    if (kmm_init(0, &context) != KMM_OK) return 0;
    static CK_AES keys[2], back, share1, share2, joined;
    uint32_t ids[2] = {0, 0};
    int ok = 1;
    for (int i = 0; i < 2; ++i) {
        std::memset(&keys[i], 0, sizeof keys[i]);
        keys[i].flags = KMM_TYPE_AES | KMM_FLAG_SECRET | KMM_FLAG_ENCRYPTED;
        keys[i].key_len = 16;
        gen_rand_vec(keys[i].key, 16);
        ok &= kg_lock_key(keys[i].flags, &keys[i], KMM_LOCK_ENCRYPT, context, &ids[i]) == KMM_OK;
        keys[i].key_id = ids[i];
    }
    // Both keys are locked before either is used, so each id must lead back to its own key. A
    // failure ends the loop before the next key.
    for (int i = 0; ok && i < 2; ++i) {
        ok &= kg_encrypt_key(KMM_TYPE_AES, ids[i], context) == KMM_OK;
        ok &= kg_decrypt_key(KMM_TYPE_AES, ids[i], context) == KMM_OK;
        ok &= kg_unlock_key(KMM_TYPE_AES, ids[i], &back, context) == KMM_OK;
        ok &= back.key_len == 16 && cmp_mem(back.key, keys[i].key, 16) == 0;
        ok &= kg_split_key(back.flags, &back, &share1, &share2) == KMM_OK;
        ok &= kg_combine_key(back.flags, &joined, &share1, &share2) == KMM_OK && cmp_CK_AES(&back, &joined);
    }
    kmm_finalize(0, &context);
    if (!ok) DoZA_Print(DOZA_STDOUT, "Serialization error\n");
    return ok;
}

int test_kmm()
{
    KMM_CONTEXT* context = nullptr;
    if (kmm_init(0, &context) != KMM_OK) return 0;
    static CK_AES key, back;
    std::memset(&key, 0, sizeof key);
    key.flags = KMM_TYPE_AES | KMM_FLAG_SECRET;
    key.key_len = 16;
    gen_rand_vec(key.key, 16);
    uint32_t id = 0;
    int ok = kmm_import_key(0, context, key.flags, &key, &id) == KMM_OK;
    if (ok) DoZA_Print(DOZA_STDOUT, "Stage 1 OK\n");
    // && skips the remaining stages after a failure, so the last stage printed shows how far the
    // run got.
    ok = ok && kmm_encrypt_key(0, context, id) == KMM_OK && kmm_decrypt_key(0, context, id) == KMM_OK;
    if (ok) DoZA_Print(DOZA_STDOUT, "Stage 2 OK\n");
    ok = ok && kmm_export_key(0, context, key.flags, id, &back) == KMM_OK && back.key_len == 16 &&
         cmp_mem(back.key, key.key, 16) == 0;
    if (ok) {
        DoZA_Print(DOZA_STDOUT, "Stage 3 OK\n");
        uint32_t pair = 0;
        kmm_gen_key(0, context, KMM_TYPE_RSA_KEYPAIR | KMM_FLAG_SECRET | KMM_FLAG_PUBLIC, 1024, &pair);
    } else {
        DoZA_Print(DOZA_STDOUT, "Serialization error\n");
    }
    kmm_finalize(0, &context);
    return ok;
}
