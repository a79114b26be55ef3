#pragma once
// Internals of the key manager shared by its source files and its tests: the
// AES and key wrap, the storage cells and trees, the key records' serialisers,
// the storage objects, the key locker, the key factories and the helpers.
#include <cstddef>
#include <cstdint>

#include "DoZA/KMM/KMM.h"

// ---------------------------------------------------------------------------
// AES and key wrap.
struct KMM_AES_CONTEXT {
    uint32_t rk[60]; // round keys, enough for AES-256
    uint32_t rounds; // 10, 12 or 14
};

// Key expansion for 128, 192 or 256 bits: 0, -1 for a missing key or
// context, -2 for another bit count. The decryption schedule is the one of
// the equivalent inverse cipher. Schedules and blocks are the algorithm
// layer's AES (VDRM_rijndael...).
int gen_aes_enc_xkey_contex(const uint8_t* key, int bits, KMM_AES_CONTEXT* context);
int gen_aes_dec_xkey_contex(const uint8_t* key, int bits, KMM_AES_CONTEXT* context);
// Overwrites every round-key word.
void clr_aes_xkey_contex(KMM_AES_CONTEXT* context);
// One 16-byte block; in and out may be the same buffer. Missing arguments
// stop the process.
void aes_encrypt(const uint8_t* in, uint8_t* out, const KMM_AES_CONTEXT* key);
void aes_decrypt(const uint8_t* in, uint8_t* out, const KMM_AES_CONTEXT* key);

// AES key wrap with an 8-byte IV (null: A6A6A6A6A6A6A6A6): RFC 3394's, except
// that the step counter t enters only the last byte of the register (t modulo
// 256), which differs from the RFC beyond 42 blocks (336 bytes). Wrap: length + 8,
// or -1 when length is not a multiple of 8 or less than 8. Unwrap: length - 8,
// -1 for a bad length, 0 when the integrity check fails (out then holds 0xCC).
int aes_wrap_key(const KMM_AES_CONTEXT* context, const uint8_t* iv, uint8_t* out, const uint8_t* in, unsigned length);
int aes_unwrap_key(const KMM_AES_CONTEXT* context, const uint8_t* iv, uint8_t* out, const uint8_t* in, unsigned length);
// Key wrap with padding for any length from 1 byte (alternative IV A65959A6
// followed by the length): the wrapped size is aes_wraped_key_size(length).
// Unwrap takes the expected plain length and checks it with the padding:
// plainLength, -1 for inconsistent lengths, 0 when the check fails.
int aes_wrap_key_pad(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length);
int aes_unwrap_key_pad(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length,
                       unsigned plainLength);
// Room for a wrapped value of length bytes (16 for an empty value).
unsigned aes_wraped_key_size(unsigned length);

// Wraps or unwraps one secret value of a record: whole blocks with the plain
// key wrap, other lengths with the padded one, an empty value as zeros.
// wrap: the wrapped size, 0 on failure; unwrap: true when the value checks.
unsigned kmm_wrap_value(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned length);
bool kmm_unwrap_value(const KMM_AES_CONTEXT* context, uint8_t* out, const uint8_t* in, unsigned wrappedLength,
                      unsigned length);

// Self-tests (not used by the key manager itself).
int AES_wrap_unwrap_test(const uint8_t* kek, int keyBits, const uint8_t* data, unsigned length,
                         const uint8_t* expected);
void test_key_wrap();

// ---------------------------------------------------------------------------
// Storage cells and trees.
struct KMM_STORAGE_CELL {
    uint32_t flags; // for storage objects: the lock mode
    uint32_t capacity;
    uint32_t used;
    uint8_t* data;
};

struct KMM_TREE_NODE {
    uint32_t id;
    KMM_TREE_NODE* parent;
    KMM_TREE_NODE* left;
    KMM_TREE_NODE* right;
    KMM_STORAGE_CELL* cell;
    uint32_t mark;
};

struct KMM_TREE {
    KMM_TREE_NODE* root;
    uint32_t count;
};

KMM_STORAGE_CELL* new_storage_cell(uint32_t capacity);
uint32_t init_storage_cell(KMM_STORAGE_CELL* cell, const uint8_t* data, uint32_t length, uint32_t flags);
uint32_t copy_storage_cell(KMM_STORAGE_CELL* to, const KMM_STORAGE_CELL* from);
void del_storage_cell(KMM_STORAGE_CELL* cell);

KMM_TREE_NODE* bt_create_node(uint32_t id);
void bt_free_node(KMM_TREE_NODE* node);
KMM_TREE_NODE* bt_insert_node(uint32_t id, KMM_TREE* tree, const uint8_t* data, uint32_t size, uint32_t flags,
                              uint32_t* result);
void bt_del_node(uint32_t id, KMM_TREE* tree, uint32_t* result);
KMM_TREE_NODE* bt_find(uint32_t id, const KMM_TREE* tree);
KMM_TREE_NODE* bt_find_min(KMM_TREE_NODE* node);
KMM_TREE_NODE* bt_find_max(KMM_TREE_NODE* node);
// Both listings allocate *ids (malloc, free it) with *count entries; 2 when
// memory runs out. Breadth-first, and post-order.
uint32_t bt_get_ids_topdown_list(const KMM_TREE* tree, uint32_t** ids, uint32_t* count);
uint32_t bt_get_ids_list(KMM_TREE* tree, uint32_t** ids, uint32_t* count);
void bt_del_tree(KMM_TREE* tree);
uint32_t bt_ret(const KMM_TREE_NODE* node);

// ---------------------------------------------------------------------------
// Helpers: the key manager's generator (process-wide state), memory helpers
// and the XOR sharing of key material.
void seed_rand(uint32_t state);
uint32_t gen_rand();
uint32_t get_rand_state();
void gen_rand_vec(uint8_t* out, uint32_t length);
void gen_rand_buf(uint8_t* out, uint32_t count);
void copy_mem(void* to, const void* from, size_t length);
int cmp_mem(const void* a, const void* b, size_t length);
void litter_mem(void* to, size_t length);
void split_vector(const uint8_t* secret, uint8_t* shareA, uint8_t* shareB, uint32_t length);
void combine_vector(uint8_t* out, const uint8_t* shareA, const uint8_t* shareB, uint32_t length);

// ---------------------------------------------------------------------------
// The context.
constexpr uint32_t KMM_WORK_BUFFER_SIZE = 16544;
constexpr uint32_t KMM_FIRST_STORAGE_ID_STATE = 265948;
constexpr uint32_t KMM_FIRST_KEY_ID_STATE = 481526;
constexpr uint32_t KMM_KEK_MATERIAL_SIZE = 1024;

struct KMM_CONTEXT {
    KMM_TREE storage; // storage cells by storage id
    KMM_TREE keys;    // key lockers by key id
    uint64_t reserved1;
    uint64_t reserved2;
    uint32_t storage_id_state;
    uint32_t key_id_state;
    uint8_t* work1;
    uint32_t work1_size;
    uint8_t* work2;
    uint32_t work2_size;
    KMM_AES_CONTEXT* aes;
    // The key-encryption key material of this context; its first 16 bytes
    // are the AES-128 key of records stored encrypted.
    uint8_t kek[KMM_KEK_MATERIAL_SIZE];
};

// The fixed key of the storage file.
void kmm_file_key(uint8_t key[16]);

// Fills the context's key-encryption key material from the generator seeded
// with the current time.
void gen_kek(KMM_CONTEXT* context);

// ---------------------------------------------------------------------------
// Key records: serialisers and per-type operations. Serialisers return the
// number of bytes written (0 when a value's length exceeds its room);
// deserialisers read exactly `length` bytes and return a KMM code
// (KMM_BAD_ARGUMENT for a damaged buffer or a failed unwrap).
#define KMM_RECORD_FAMILY(T)                                                                                           \
    uint32_t serialize_##T(uint8_t* out, const T* record);                                                             \
    uint32_t deserialize_##T(const uint8_t* buffer, uint32_t length, T* record);                                       \
    uint32_t encrypt_serialize_##T(const KMM_AES_CONTEXT* aes, uint8_t* out, const T* record);                         \
    uint32_t decrypt_deserialize_##T(const KMM_AES_CONTEXT* aes, const uint8_t* buffer, uint32_t length, T* record);   \
    uint32_t buffer_size_##T(const T* record, uint32_t flags);                                                         \
    void copy_##T(T* out, const T* record);                                                                            \
    int cmp_##T(const T* a, const T* b);                                                                               \
    uint32_t split_key_##T(const T* record, T* share1, T* share2);                                                     \
    uint32_t combine_key_##T(T* out, const T* share1, const T* share2);
#define KMM_PAIR_FAMILY(T)                                                                                             \
    void copy_pub_##T(T* out, const T* record);                                                                        \
    void copy_pvt_##T(T* out, const T* record);

KMM_RECORD_FAMILY(CK_AES)
KMM_RECORD_FAMILY(CK_ARIA)
KMM_RECORD_FAMILY(CK_DES)
KMM_RECORD_FAMILY(CK_TDES)
KMM_RECORD_FAMILY(CK_RC4)
KMM_RECORD_FAMILY(CK_RSA_KEYPAIR)
KMM_RECORD_FAMILY(CK_ECDSA_KEYPAIR)
KMM_RECORD_FAMILY(CK_ECDH_KEYPAIR)
KMM_RECORD_FAMILY(CK_TEST_KEY)
KMM_PAIR_FAMILY(CK_RSA_KEYPAIR)
KMM_PAIR_FAMILY(CK_ECDSA_KEYPAIR)
KMM_PAIR_FAMILY(CK_ECDH_KEYPAIR)
KMM_PAIR_FAMILY(CK_TEST_KEY)
#undef KMM_RECORD_FAMILY
#undef KMM_PAIR_FAMILY

// True for the eight key types; the size of the in-memory record of a type.
bool kmm_known_type(uint32_t type);
uint32_t kmm_record_size(uint32_t type);
// True when every length of the record fits its room.
bool kmm_record_lengths_valid(uint32_t type, const void* record);
// Export filter: overwrites the public (or secret) values of a record with
// 0xCC and sets their lengths to 0.
void kmm_clear_public_values(uint32_t type, void* record);
void kmm_clear_secret_values(uint32_t type, void* record);

// Storage objects.
uint32_t ss_lock_obj(uint32_t type, const void* record, uint32_t mode, KMM_CONTEXT* context, uint32_t* storage_id);
uint32_t ss_unlock_obj(uint32_t type, uint32_t storage_id, void* record, KMM_CONTEXT* context);
uint32_t ss_remove_obj(uint32_t storage_id, KMM_CONTEXT* context);
uint32_t ss_encrypt_obj(uint32_t type, uint32_t storage_id, KMM_CONTEXT* context);
uint32_t ss_decrypt_obj(uint32_t type, uint32_t storage_id, KMM_CONTEXT* context);
// Plain form, or the encrypted one when flags has KMM_FLAG_ENCRYPTED, with
// the context's AES context as the caller scheduled it. Both answer the size
// of that form (ss_buffer_size), 0 on failure; deserialising reads exactly
// `length` bytes.
uint32_t ss_serialize_buffer(KMM_CONTEXT* context, uint32_t type, const void* record, uint32_t flags, uint8_t* buffer);
uint32_t ss_deserialize_buffer(KMM_CONTEXT* context, uint32_t type, void* record, uint32_t flags, const uint8_t* buffer,
                               uint32_t length);
uint32_t ss_buffer_size(uint32_t type, const void* record, uint32_t flags);
void ss_clear_storage(KMM_CONTEXT* context);

// Self-test.
int serialization_UT();

// ---------------------------------------------------------------------------
// Key locker.
struct KMM_KEY_INFO {
    uint32_t key_id;
    uint32_t flags;
    uint32_t reserved[6];
};

struct KMM_KEY_LOCKER {
    uint32_t key_id;
    uint32_t storage_id;
    KMM_KEY_INFO info;
};

// Stores a copy of the record under a new id from the generator, or under the
// caller's *key_id with KMM_LOCK_CHOSEN_ID (0 is refused, an id in use gives
// KMM_ID_IN_USE); KMM_LOCK_ENCRYPT keeps it encrypted under the KEK.
uint32_t kg_lock_key(uint32_t flags, const void* record, uint32_t mode, KMM_CONTEXT* context, uint32_t* key_id);
uint32_t kg_unlock_key(uint32_t type, uint32_t key_id, void* record, KMM_CONTEXT* context);
uint32_t kg_get_key_info(uint32_t key_id, KMM_KEY_INFO* info, KMM_CONTEXT* context);
uint32_t kg_encrypt_key(uint32_t type, uint32_t key_id, KMM_CONTEXT* context);
uint32_t kg_decrypt_key(uint32_t type, uint32_t key_id, KMM_CONTEXT* context);
uint32_t kg_remove_key(uint32_t key_id, KMM_CONTEXT* context);
uint32_t kg_split_key(uint32_t flags, const void* record, void* share1, void* share2);
uint32_t kg_combine_key(uint32_t flags, void* record, const void* share1, const void* share2);
void kg_clear_storage(KMM_CONTEXT* context);
void set_key_id(void* record, uint32_t id);
void fill_key_locker(uint32_t flags, uint32_t key_id, uint32_t storage_id, KMM_KEY_LOCKER* locker);

// Key factories and their record makers.
uint32_t kf_gen_aes_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_aria_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_des_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_tdes_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_rc4_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_rsa_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_ecdsa_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t kf_gen_ecdh_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
uint32_t gen_aes_key(uint32_t session, uint32_t flags, uint32_t size, CK_AES* key);
uint32_t gen_aria_key(uint32_t session, uint32_t flags, uint32_t size, CK_ARIA* key);
uint32_t gen_des_key(uint32_t session, uint32_t flags, uint32_t size, CK_DES* key);
uint32_t gen_tdes_key(uint32_t session, uint32_t flags, uint32_t size, CK_TDES* key);
uint32_t gen_rc4_key(uint32_t session, uint32_t flags, uint32_t size, CK_RC4* key);
uint32_t gen_ecdsa_key(uint32_t session, uint32_t flags, uint32_t size, CK_ECDSA_KEYPAIR* key);
uint32_t gen_ecdh_key(uint32_t session, uint32_t flags, uint32_t size, CK_ECDH_KEYPAIR* key);

// ---------------------------------------------------------------------------
// Self-tests of the whole key manager (each with a context of its own): the
// storage objects, the key locker and the API.
int testSS();
int testKG();
int test_kmm();
