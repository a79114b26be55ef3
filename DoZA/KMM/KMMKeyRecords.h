#pragma once
// Key records of the key manager. 32-bit values are in host byte order; every
// variable part has room for its largest value and a length that says how
// much of the room is used.
#include <cstdint>

// Key flags. The key type is the flags with the low 7 bits cleared; the low
// bits are attributes.
constexpr uint32_t KMM_TYPE_AES = 128;
constexpr uint32_t KMM_TYPE_ARIA = 256;
constexpr uint32_t KMM_TYPE_DES = 512;
constexpr uint32_t KMM_TYPE_TDES = 1024;
constexpr uint32_t KMM_TYPE_RC4 = 2048;
constexpr uint32_t KMM_TYPE_RSA_KEYPAIR = 0x4000;
constexpr uint32_t KMM_TYPE_ECDSA_KEYPAIR = 0x8000;
constexpr uint32_t KMM_TYPE_ECDH_KEYPAIR = 0x10000;

constexpr uint32_t KMM_FLAG_ENCRYPTED = 4; // stored encrypted under the key-encryption key
constexpr uint32_t KMM_FLAG_PUBLIC = 8;    // public part of a key pair
constexpr uint32_t KMM_FLAG_SECRET = 0x10; // key bytes, or the private part of a pair

// Lock modes of the key locker.
constexpr uint32_t KMM_LOCK_CHOSEN_ID = 1; // keep the caller's key id
constexpr uint32_t KMM_LOCK_ENCRYPT = 4;   // store encrypted under the key-encryption key

constexpr uint32_t KMM_MAX_KEY_BYTES = 512;
constexpr uint32_t KMM_MAX_EC_BYTES = 72;

// AES, ARIA, DES, triple DES and RC4 keys.
struct CK_SYMMETRIC_KEY {
    uint32_t key_id;
    uint32_t flags;
    uint32_t key_len;
    uint8_t key[KMM_MAX_KEY_BYTES];
};
struct CK_AES : CK_SYMMETRIC_KEY {};
struct CK_ARIA : CK_SYMMETRIC_KEY {};
struct CK_DES : CK_SYMMETRIC_KEY {};
struct CK_TDES : CK_SYMMETRIC_KEY {};
struct CK_RC4 : CK_SYMMETRIC_KEY {};

struct CK_VALUE {
    uint32_t len;
    uint8_t value[KMM_MAX_KEY_BYTES];
};

// RSA key pair. Components: 0 private exponent, 1 public exponent, 2 modulus,
// 3 to 7 further private components. Component 1 belongs to the public part
// only, component 2 to both parts, the others are secret.
constexpr unsigned KMM_RSA_COMPONENTS = 8;
constexpr unsigned KMM_RSA_PRIVATE_EXPONENT = 0;
constexpr unsigned KMM_RSA_PUBLIC_EXPONENT = 1;
constexpr unsigned KMM_RSA_MODULUS = 2;
struct CK_RSA_KEYPAIR {
    uint32_t key_id;
    uint32_t flags;
    CK_VALUE comp[KMM_RSA_COMPONENTS];
};

// ECDSA and ECDH key pairs: the private value is secret, x and y are public.
struct CK_EC_KEYPAIR {
    uint32_t key_id;
    uint32_t flags;
    uint32_t curve_id;
    uint32_t priv_len;
    uint8_t priv[KMM_MAX_EC_BYTES];
    uint32_t x_len;
    uint8_t x[KMM_MAX_EC_BYTES];
    uint32_t y_len;
    uint8_t y[KMM_MAX_EC_BYTES];
};
struct CK_ECDSA_KEYPAIR : CK_EC_KEYPAIR {};
struct CK_ECDH_KEYPAIR : CK_EC_KEYPAIR {};

// Record of the self-tests: value 0 secret, value 1 public only, value 2 in
// both parts.
struct CK_TEST_KEY {
    uint32_t key_id;
    uint32_t flags;
    CK_VALUE val[3];
};

static_assert(sizeof(CK_AES) == 524, "symmetric key record layout");
static_assert(sizeof(CK_RSA_KEYPAIR) == 4136, "RSA key record layout");
static_assert(sizeof(CK_ECDSA_KEYPAIR) == 240, "EC key record layout");
static_assert(sizeof(CK_TEST_KEY) == 1556, "test key record layout");

// The key type of a set of flags.
inline uint32_t key_type_from_flags(uint32_t flags)
{
    return flags & ~uint32_t(0x7F);
}
