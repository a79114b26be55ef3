#pragma once
// DoZA: the crypto library's session-based interface in the style of PKCS#11.
//
// A process starts the library with C_Initialize, opens numbered sessions,
// sets each session's algorithm mappings (C_ChangeCryptoMapping,
// C_ChangeEncryptType) and runs operations on it. Every call returns one of
// the DOZA_* codes below. Keys live in the key manager and are named by
// 32-bit key handles.
#include <cstdint>

// ---------------------------------------------------------------------------
// Return codes.
constexpr unsigned DOZA_OK = 0;
constexpr unsigned DOZA_FUNCTION_FAILED = 5;
constexpr unsigned DOZA_FUNCTION_NOT_SUPPORTED = 6;
constexpr unsigned DOZA_PADDING_INVALID = 7;
constexpr unsigned DOZA_ALGORITHM_INVALID = 8;
constexpr unsigned DOZA_ENGINE_INVALID = 9;
constexpr unsigned DOZA_MODE_INVALID = 10;
constexpr unsigned DOZA_KEY_SIZE_INVALID = 11;
constexpr unsigned DOZA_MAPPING_TABLE_INVALID = 12;
constexpr unsigned DOZA_KMM_INVALID = 13;
constexpr unsigned DOZA_KEY_INVALID = 14;
constexpr unsigned DOZA_OPERATION_ACTIVE = 144;
constexpr unsigned DOZA_OPERATION_NOT_INITIALIZED = 145;
constexpr unsigned DOZA_TOO_MANY_SESSIONS = 177;
constexpr unsigned DOZA_SESSION_HANDLE_INVALID = 179;
constexpr unsigned DOZA_NOT_INITIALIZED = 400;
constexpr unsigned DOZA_ALREADY_INITIALIZED = 401;
constexpr unsigned DOZA_INVALID_PARAMETER = 416;

// ---------------------------------------------------------------------------
// Mapping words: engine (bits 0-3), key-size code (4-11), mode (12-15),
// algorithm (16-23), padding (24-27). A word is the sum of its fields.
constexpr unsigned MT_ENGINE_ZIDIRUDIDO = 2;
constexpr unsigned MT_ENGINE_ARIA = 3;

constexpr unsigned MT_MODE_ECB = 0x1000;
constexpr unsigned MT_MODE_CBC = 0x2000;
constexpr unsigned MT_MODE_CFB = 0x3000;
constexpr unsigned MT_MODE_OFB = 0x4000;
constexpr unsigned MT_MODE_CTR = 0x5000;

constexpr unsigned MT_ALG_AES = 0x10000;
constexpr unsigned MT_ALG_ARIA = 0x20000;
constexpr unsigned MT_ALG_DES = 0x30000;
constexpr unsigned MT_ALG_TDES = 0x40000;
constexpr unsigned MT_ALG_RC4 = 0x50000;
constexpr unsigned MT_ALG_RSA = 0x60000;
constexpr unsigned MT_ALG_ECDSA = 0x80000;
constexpr unsigned MT_ALG_ECDH = 0x90000;
constexpr unsigned MT_ALG_MD5 = 0xA0000;
constexpr unsigned MT_ALG_SHA1 = 0xB0000;

constexpr unsigned MT_PAD_NONE = 0x1000000;
constexpr unsigned MT_PAD_PKCS7 = 0x2000000;
constexpr unsigned MT_PAD_OAEP = 0x3000000;

// Mapping types (the `type` argument of C_ChangeCryptoMapping).
constexpr unsigned MT_TYPE_ASYMMETRIC = 0;
constexpr unsigned MT_TYPE_SYMMETRIC = 1;
constexpr unsigned MT_TYPE_DIGEST = 2;
constexpr unsigned MT_TYPE_SIGN = 3;
constexpr unsigned MT_TYPE_VERIFY = 4;

// Encrypt types: 0 symmetric, 1 and 2 asymmetric.
constexpr unsigned MT_ENCRYPT_SYMMETRIC = 0;
constexpr unsigned MT_ENCRYPT_ASYMMETRIC = 1;
constexpr unsigned MT_ENCRYPT_ASYMMETRIC2 = 2;

// Key-size codes (MTkeySize) and their bit counts (Trans_Key_Type).
typedef unsigned MTkeySize;
constexpr unsigned MT_KEY_40 = 16;
constexpr unsigned MT_KEY_64 = 64;
constexpr unsigned MT_KEY_128 = 192;
constexpr unsigned MT_KEY_160 = 208;
constexpr unsigned MT_KEY_192 = 224;
constexpr unsigned MT_KEY_256 = 240;
constexpr unsigned MT_KEY_512 = 256;
constexpr unsigned MT_KEY_1024 = 272;
constexpr unsigned MT_KEY_2048 = 288;

// Curve ids.
constexpr unsigned DOZA_CURVE_P192 = 409;
constexpr unsigned DOZA_CURVE_SECP160R1 = 709;

// Portable key blob sizes.
constexpr unsigned DOZA_RSA_BLOB_SIZE = 4136;
constexpr unsigned DOZA_EC_BLOB_SIZE = 240;

// The fixed 16-byte initialisation vector of every symmetric operation, key
// wrap and ECDH key derivation: c7291e5fa0d83b46e5f20c9b7d134a8e.
extern const unsigned char IV[16];

// ---------------------------------------------------------------------------
// Library and sessions.
unsigned C_Initialize();
unsigned C_Finalize();
unsigned C_OpenSession(unsigned* handle);
unsigned C_CloseSession(unsigned handle);
unsigned C_CloseAllSessions();

// Mappings.
unsigned C_ChangeCryptoMapping(unsigned session, unsigned type, unsigned algorithm, unsigned mode, unsigned padding,
                               unsigned keySize, unsigned engine);
unsigned C_ChangeEncryptType(unsigned session, unsigned encryptType);

// Encryption and decryption. The Final calls write at out + *outLength and add
// the number of bytes they wrote.
unsigned C_EncryptInit(unsigned session, unsigned key);
unsigned C_Encrypt(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned* outLength);
unsigned C_EncryptUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                         unsigned* outLength);
unsigned C_EncryptFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength);
unsigned C_DecryptInit(unsigned session, unsigned key);
unsigned C_Decrypt(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned* outLength);
unsigned C_DecryptUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                         unsigned* outLength);
unsigned C_DecryptFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength);

// Digests.
unsigned C_DigestInit(unsigned session);
unsigned C_Digest(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                  unsigned* outLength);
unsigned C_DigestUpdate(unsigned session, const unsigned char* in, unsigned inLength);
unsigned C_DigestKey(unsigned session, unsigned key);
unsigned C_DigestFinal(unsigned session, unsigned char* out, unsigned* outLength);

// Signatures and verification.
unsigned C_SignInit(unsigned session, unsigned key);
unsigned C_SignUpdate(unsigned session, const unsigned char* in, unsigned inLength);
unsigned C_Sign(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* signature,
                unsigned* signatureLength);
unsigned C_SignFinal(unsigned session, unsigned char* signature, unsigned* signatureLength);
unsigned C_VerifyInit(unsigned session, unsigned key);
unsigned C_VerifyUpdate(unsigned session, const unsigned char* in, unsigned inLength);
unsigned C_Verify(unsigned session, const unsigned char* in, unsigned inLength, const unsigned char* signature,
                  unsigned signatureLength);
unsigned C_VerifyFinal(unsigned session, const unsigned char* signature, unsigned signatureLength);

// Keys.
unsigned C_GenerateKey(unsigned session, unsigned* key);
unsigned C_GenerateKeyPair(unsigned session, unsigned* key);
unsigned C_DeleteKey(unsigned session, unsigned key);
// *length: the room in buffer on entry, the key's length on return.
unsigned C_Export_Key(unsigned session, unsigned key, unsigned char* buffer, unsigned* length);
unsigned C_WrapKey(unsigned session, unsigned wrappingKey, unsigned key, unsigned char* out, unsigned* outLength);
unsigned C_UnwrapKey(unsigned session, unsigned unwrappingKey, const unsigned char* in, unsigned inLength,
                     unsigned* key);
unsigned C_DeriveKeyEx(unsigned session, unsigned ownKey, unsigned peerKey, MTkeySize keySizeCode, unsigned* key);
unsigned C_DeriveKey(unsigned session, unsigned ownKey, unsigned peerKey, unsigned* key);
unsigned C_Save_Key(unsigned session, const char* path);
unsigned C_Load_Key(unsigned session, const char* path);
unsigned C_SeedRandom(const unsigned char* seed, unsigned length);
unsigned C_GenerateRandom(unsigned char* out, unsigned length);

// ---------------------------------------------------------------------------
// Mapping helpers.
unsigned checkSupportTable(unsigned padding, unsigned type, unsigned algorithm, unsigned mode, unsigned keySize,
                           unsigned engine);
unsigned Trans_Key_Type(MTkeySize keySizeCode);   // code -> bits (0 when unknown)
MTkeySize Trans_Key_Size(unsigned bits);          // bits -> code (0 when unknown)
unsigned Trans_EC_ID_Type(MTkeySize keySizeCode); // 208 -> 709, else 0
