#pragma once
// Internals of DoZA shared by its source files: the session record, the
// mapping table, the key records exchanged with the key manager, the glue to
// the algorithm layer and the key-manager bridge.
#include <cstdint>
#include <cstdio>

#include "DoZA/DoZA/DoZA.h"

struct ZidiruDidoContainer;

// ---------------------------------------------------------------------------
// Key records, laid out as the key manager keeps them (32-bit values in host
// byte order).
struct DoZA_SymRecord {
    uint32_t keyId;
    uint32_t flags;
    uint32_t length;
    uint8_t key[512];
};

struct DoZA_RSAComponent {
    uint32_t length;
    uint8_t value[512];
};

// Components: 0 private exponent, 1 public exponent, 2 modulus, 3-7 further
// private components.
struct DoZA_RSARecord {
    uint32_t keyId;
    uint32_t flags;
    DoZA_RSAComponent comp[8];
};

struct DoZA_ECRecord {
    uint32_t keyId;
    uint32_t flags;
    uint32_t curveId;
    uint32_t privLength;
    uint8_t priv[72];
    uint32_t xLength;
    uint8_t x[72];
    uint32_t yLength;
    uint8_t y[72];
};

static_assert(sizeof(DoZA_RSARecord) == DOZA_RSA_BLOB_SIZE, "RSA record layout");
static_assert(sizeof(DoZA_ECRecord) == DOZA_EC_BLOB_SIZE, "EC record layout");

// An RSA key as the operations use it: the public and the private export of
// one key pair.
struct DoZA_RSAKey {
    DoZA_RSARecord pub;
    DoZA_RSARecord pvt;
};

// Key-manager key types.
constexpr unsigned KT_AES = 128;
constexpr unsigned KT_ARIA = 256;
constexpr unsigned KT_DES = 512;
constexpr unsigned KT_TDES = 1024;
constexpr unsigned KT_RC4 = 2048;
constexpr unsigned KT_RSA = 0x4000;
constexpr unsigned KT_ECDSA = 0x8000;
constexpr unsigned KT_ECDH = 0x10000;
constexpr unsigned KF_PUBLIC = 8;
constexpr unsigned KF_SECRET = 0x10;

// Key type for a DoZA algorithm code (0 when it has none).
unsigned DoZA_KeyTypeOf(unsigned algorithm);

// ---------------------------------------------------------------------------
// Sessions.
struct DoZA_MappingTable {
    unsigned symmetric;
    unsigned asymmetric;
    unsigned digest;
    unsigned sign;
    unsigned verify;
    unsigned encryptType;
};

struct DoZA_EngineContext {
    unsigned mode;
    unsigned padding;
    const unsigned char* iv;
    unsigned keySize;
    unsigned asymPadding;
};

struct DoZA_EnginePackage {
    ZidiruDidoContainer* container;
    void* engineBlock;   // 16 bytes of engine state (ARIA keeps its context here)
};

struct DoZA_Session;

// The fifteen dispatch entries of a session.
struct DoZA_OperationTable {
    unsigned (*mdInit)(DoZA_MappingTable, DoZA_EnginePackage*);
    unsigned (*mdUpdate)(DoZA_MappingTable, DoZA_EnginePackage*, const unsigned char*, unsigned);
    unsigned (*mdFinal)(DoZA_MappingTable, DoZA_EnginePackage*, unsigned char*, unsigned*);
    unsigned (*symInit)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*,
                        unsigned, int);
    unsigned (*symUpdate)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*,
                          unsigned, unsigned char*, unsigned*, int);
    unsigned (*symFinal)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*,
                         unsigned, unsigned char*, unsigned*, int);
    unsigned (*asymInit)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*);
    unsigned (*asymUpdate)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const DoZA_RSAKey*, int,
                           const unsigned char*, unsigned, unsigned char*, unsigned*, int);
    unsigned (*asymFinal)(DoZA_MappingTable, DoZA_EnginePackage*);
    unsigned (*signInit)(DoZA_MappingTable, DoZA_EnginePackage*);
    unsigned (*signUpdate)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const void*,
                           const unsigned char*, unsigned, unsigned char*, unsigned*);
    unsigned (*signFinal)(DoZA_MappingTable, DoZA_EnginePackage*);
    unsigned (*verifyInit)(DoZA_MappingTable, DoZA_EnginePackage*);
    unsigned (*verifyUpdate)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const void*,
                             const unsigned char*, unsigned, const unsigned char*, unsigned);
    unsigned (*verifyFinal)(DoZA_MappingTable, DoZA_EnginePackage*);
};

struct DoZA_Session {
    unsigned handle;
    unsigned keyHandle;
    DoZA_EngineContext* engineContext;
    DoZA_OperationTable operations;
    DoZA_EnginePackage* enginePackage;
    int operationState;
    DoZA_MappingTable mapping;
    // The mapping table as the running operation's Init found it: its
    // updates and finals keep to it even when the session's mapping words or
    // encrypt type change meanwhile, so they never reach a container of
    // another algorithm.
    DoZA_MappingTable operationMapping;
    // Set when a one-shot, update or final call failed and released the
    // running operation: further one-shot, update and final calls answer 145
    // until the next successful Init.
    bool operationReleased;
    // Multi-part block decryption: the last block of the data seen so far,
    // held back for the next update or for the final call.
    unsigned char heldBlock[16];
    unsigned heldLength;
};

// Operation states.
enum {
    ST_IDLE = 0,
    ST_DIGEST_INIT = 1, ST_ENCRYPT_INIT = 2, ST_DECRYPT_INIT = 3, ST_SIGN_INIT = 4, ST_VERIFY_INIT = 5,
    ST_DIGEST_UPDATE = 6, ST_ENCRYPT_UPDATE = 7, ST_DECRYPT_UPDATE = 8, ST_SIGN_UPDATE = 9, ST_VERIFY_UPDATE = 10,
    ST_DIGEST_DONE = 11, ST_ENCRYPT_DONE = 12, ST_DECRYPT_DONE = 13, ST_SIGN_DONE = 14, ST_VERIFY_DONE = 15
};

// Library state (DoZAFrame.cpp).
extern bool DoZAInitialized;
extern unsigned DoZASessionHandleCount;
extern int32_t DoZAUsingSessionCount;
extern unsigned char Si_ANSI_X9_31[16];

DoZA_Session* Find_Session(unsigned handle);
void DoZAMutexInit();
void DoZAMutexLock();
void DoZAMutexUnlock();
void DoZAMutexTerm();

unsigned DoZA_Engine_Package_Malloc(DoZA_EnginePackage* package);
unsigned DoZA_EC_Engine_Package_Malloc(DoZA_EnginePackage* package);
void DoZA_Engine_Package_Free(DoZA_EnginePackage* package);
void DoZA_EC_Engine_Package_Free(DoZA_EnginePackage* package);
// Destroys the running container (if any) and releases the engine state.
void DoZA_Release_Operation(DoZA_EnginePackage* package);

void DoZA_Fill_Operation_Table(DoZA_OperationTable* table);

// ---------------------------------------------------------------------------
// Mappings (DoZAMapping.cpp).
// field 0 engine, 1 key size, 2 mode, 3 algorithm, 4 padding;
// word 1 digest, 2 symmetric, 3 asymmetric, 4 sign, 5 verify.
unsigned Get_Map_Data(unsigned field, unsigned word, const DoZA_MappingTable& table);
enum { MF_ENGINE = 0, MF_KEYSIZE = 1, MF_MODE = 2, MF_ALGORITHM = 3, MF_PADDING = 4 };
enum { MW_DIGEST = 1, MW_SYMMETRIC = 2, MW_ASYMMETRIC = 3, MW_SIGN = 4, MW_VERIFY = 5 };

struct DoZA_Curve {
    unsigned fieldType;
    const unsigned char* p;
    const unsigned char* a;
    const unsigned char* b;
    const unsigned char* x;
    const unsigned char* y;
    const unsigned char* order;
    const unsigned char* seed;
    unsigned seedLength;
    const char* description;
};
struct DoZA_CurveEntry {
    unsigned id;
    const DoZA_Curve* curve;
};
extern const DoZA_CurveEntry doza_curve_list[2];
const DoZA_Curve* DoZA_Find_Curve(unsigned curveId);

unsigned Generate_Key_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key);
unsigned Generate_KeyPair_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key);

// ---------------------------------------------------------------------------
// Key-manager bridge (DoZAKMM.cpp). Each call takes DoZA's mutex around the
// key manager and returns the key manager's own result (0 success).
unsigned KMM_Start();
void KMM_Stop();
unsigned KMM_Generate(unsigned session, unsigned flags, unsigned bits, unsigned* key);
unsigned KMM_Import(unsigned session, unsigned flags, void* record, unsigned* key);
unsigned KMM_Export(unsigned session, unsigned flags, unsigned key, void* record);
unsigned KMM_Remove(unsigned session, unsigned key);
// Save and load by path (save goes through a temporary file and a rename);
// save answers 1 when there is nothing to save.
unsigned KMM_SaveFile(unsigned session, const char* path);
unsigned KMM_LoadFile(unsigned session, const char* path);

// ---------------------------------------------------------------------------
// Glue to the algorithm layer (ZidiruDidoGlue.cpp). Operation 1 encrypt (or
// sign), 2 decrypt.
unsigned CRYPTO_CORE_AES_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                              unsigned keyLength, int operation);
unsigned CRYPTO_CORE_AES_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_AES_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                               unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_DES_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                              unsigned keyLength, int operation);
unsigned CRYPTO_CORE_DES_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_DES_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                               unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_TDES_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                               unsigned keyLength, int operation);
unsigned CRYPTO_CORE_TDES_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                 unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_TDES_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_RC4_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                              unsigned keyLength, int operation);
unsigned CRYPTO_CORE_RC4_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_RC4_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                               unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned CRYPTO_CORE_RSA_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, unsigned keySizeCode);
// keyUse 1: modulus and public exponent; 2: modulus and private exponent.
unsigned CRYPTO_CORE_RSA_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key,
                                int keyUse, const unsigned char* in, unsigned inLength, unsigned char* out,
                                unsigned* outLength, int operation);
unsigned CRYPTO_CORE_RSA_Final(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_MD5_Init(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_MD5_Update(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength);
unsigned CRYPTO_CORE_MD5_Final(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength);
unsigned CRYPTO_CORE_SHA1_Init(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_SHA1_Update(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength);
unsigned CRYPTO_CORE_SHA1_Final(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength);
unsigned CRYPTO_CORE_RSA_Sign_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned CRYPTO_CORE_RSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                     unsigned digestLength, unsigned char* signature, unsigned* signatureLength);
unsigned CRYPTO_CORE_RSA_Sign_Final(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_ECDSA_Sign_Init(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_ECDSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                       const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                                       unsigned* signatureLength);
unsigned CRYPTO_CORE_ECDSA_Sign_Final(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_RSA_Verify_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned CRYPTO_CORE_RSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                       unsigned digestLength, const unsigned char* signature,
                                       unsigned signatureLength);
unsigned CRYPTO_CORE_RSA_Verify_Final(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_ECDSA_Verify_Init(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_ECDSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                         const unsigned char* digest, unsigned digestLength,
                                         const unsigned char* signature, unsigned signatureLength);
unsigned CRYPTO_CORE_ECDSA_Verify_Final(DoZA_EnginePackage* pkg);

// Per-algorithm entry points: the glue function of the same algorithm and
// step, for engine 2 only (9 for any other engine).
unsigned DoZA_AES_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation);
unsigned DoZA_AES_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_AES_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_DES_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation);
unsigned DoZA_DES_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_DES_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_TDES_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation);
unsigned DoZA_TDES_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_TDES_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_RC4_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation);
unsigned DoZA_RC4_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_RC4_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_RSA_ASymmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned DoZA_RSA_ASymmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_RSA_ASymmetric_Final(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_MD5_Init(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_MD5_Update(unsigned engine, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength);
unsigned DoZA_MD5_Final(unsigned engine, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength);
unsigned DoZA_SHA1_Init(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_SHA1_Update(unsigned engine, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength);
unsigned DoZA_SHA1_Final(unsigned engine, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength);
unsigned DoZA_RSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned DoZA_RSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest, unsigned digestLength, unsigned char* signature, unsigned* signatureLength);
unsigned DoZA_RSA_Sign_Final(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_ECDSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_ECDSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest, unsigned digestLength, unsigned char* signature, unsigned* signatureLength);
unsigned DoZA_ECDSA_Sign_Final(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_RSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned DoZA_RSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest, unsigned digestLength, const unsigned char* signature, unsigned signatureLength);
unsigned DoZA_RSA_Verify_Final(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_ECDSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_ECDSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest, unsigned digestLength, const unsigned char* signature, unsigned signatureLength);
unsigned DoZA_ECDSA_Verify_Final(unsigned engine, DoZA_EnginePackage* pkg);

// Sets the curve `curveId` up in an ECDSA or ECDH container (416 when the
// curve is unknown, 5 when the algorithm layer refuses it).
unsigned DoZA_Set_Curve(ZidiruDidoContainer* container, unsigned curveId);

// ECDH shared secret (20 bytes) of an own private value and a peer point.
unsigned Compute_ECDH_key(unsigned engine, ZidiruDidoContainer* container, const DoZA_ECRecord* privateKey,
                          const DoZA_ECRecord* peerPublic, unsigned char* out, unsigned outLength);
