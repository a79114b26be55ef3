#pragma once
// KMM: the key manager of the crypto library.
//
// Every key is a typed key record (KMMKeyRecords.h) named by a 32-bit key id.
// A context holds all keys; the caller serialises every call (KMM has no
// locks). The first argument of the calls is the caller's session, which KMM
// hands on to the key generators and otherwise does not read. Every call
// returns one of the KMM_* result codes below.
#include <cstdint>
#include <cstdio>

#include "DoZA/KMM/KMMKeyRecords.h"

// Result codes.
constexpr uint32_t KMM_OK = 0;
constexpr uint32_t KMM_UNKNOWN_TYPE = 1;    // unknown key type, nothing to save, key generator failed
constexpr uint32_t KMM_NO_MEMORY = 2;       // memory exhausted
constexpr uint32_t KMM_BAD_ARGUMENT = 3;    // missing context or argument, unreadable/unwritable or damaged file
constexpr uint32_t KMM_ID_IN_USE = 4;       // the requested key id is already in use
constexpr uint32_t KMM_NO_KEY = 5;          // no key with that id
constexpr uint32_t KMM_SHARES_MISMATCH = 6; // the two shares of a split key do not match
constexpr uint32_t KMM_TYPE_MISMATCH = 7;   // wrong key type, or no secret part requested for a symmetric key

struct KMM_CONTEXT;

// Key generators that the key factories call to fill new records (the key
// material comes from the caller's random and key-pair generators). Each
// gets the session passed to kmm_gen_key and returns 0 on success; any other
// result makes kmm_gen_key fail with KMM_UNKNOWN_TYPE and store nothing.
//   symmetric(session, bits, out): bits / 8 random bytes into out.
//   rsa(session, CK_RSA_KEYPAIR*, bits): fills the key pair.
//   ecdsa/ecdh(session, curveId, CK_ECDSA_KEYPAIR* / CK_ECDH_KEYPAIR*): fills
//   the private value and the public x and y.
struct KMM_KEY_GENERATORS {
    unsigned (*symmetric)(unsigned session, unsigned bits, unsigned char* out);
    unsigned (*rsa)(unsigned session, void* rsaRecord, unsigned bits);
    unsigned (*ecdsa)(unsigned session, unsigned curveId, void* ecRecord);
    unsigned (*ecdh)(unsigned session, unsigned curveId, void* ecRecord);
};
// Installs the generators for the whole process (null: none; a factory
// without its generator fails with KMM_UNKNOWN_TYPE).
void kmm_set_key_generators(const KMM_KEY_GENERATORS* generators);

// Creates a context with an empty store and a fresh key-encryption key.
uint32_t kmm_init(uint32_t seed, KMM_CONTEXT** context);
// Deletes every key, frees the context and sets *context to null.
uint32_t kmm_finalize(uint32_t session, KMM_CONTEXT** context);

// Generates a key of the type in flags (size in bits) and stores it, encrypted
// under the key-encryption key when flags has KMM_FLAG_ENCRYPTED.
uint32_t kmm_gen_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t size, uint32_t* key_id);
// Stores a copy of the caller's record (a CK_* record of the type in flags)
// under a new id, with flags as its flags; the new id is also written into
// the record's key id field.
uint32_t kmm_import_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, void* record, uint32_t* key_id);
// Copies a key into the caller's record (room for a record of the key's type),
// filtered by the requested flags: symmetric keys (except RC4) need
// KMM_FLAG_SECRET; key pairs lose the public values without KMM_FLAG_PUBLIC
// and the secret ones without KMM_FLAG_SECRET.
uint32_t kmm_export_key(uint32_t session, KMM_CONTEXT* context, uint32_t flags, uint32_t key_id, void* record);
// Re-store a key encrypted under the key-encryption key, or in plain.
uint32_t kmm_encrypt_key(uint32_t session, KMM_CONTEXT* context, uint32_t key_id);
uint32_t kmm_decrypt_key(uint32_t session, KMM_CONTEXT* context, uint32_t key_id);
uint32_t kmm_remove_key(uint32_t session, KMM_CONTEXT* context, uint32_t key_id);

// The storage file: one record per key (length, inverted key id, inverted
// flags, body with the secret values wrapped under the fixed file key).
// kmm_save_storage writes to an open file (KMM_UNKNOWN_TYPE with no keys,
// KMM_BAD_ARGUMENT when a write fails). kmm_load_storage reads a whole file
// and replaces the store with its keys only when every record is sound;
// otherwise the keys in memory stay as they were.
uint32_t kmm_save_storage(uint32_t session, KMM_CONTEXT* context, FILE* file);
uint32_t kmm_load_storage(uint32_t session, KMM_CONTEXT* context, FILE* file);

// The same by path. Saving goes through the suite's atomic writer (a
// temporary file beside path, renamed over it only when everything was
// written; owner-only, a planted link replaced rather than followed); with no
// keys, or on any failure, an existing file at path stays as it was.
uint32_t kmm_save_storage_file(uint32_t session, KMM_CONTEXT* context, const char* path);
uint32_t kmm_load_storage_file(uint32_t session, KMM_CONTEXT* context, const char* path);
