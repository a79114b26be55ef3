#pragma once
// Internals of DoZA shared by its source files: the session record, the
// mapping table, the key records exchanged with the key manager, the glue to
// the algorithm layer and the key-manager bridge.
//
// The source files call one way, each only files named before it:
//   DoZAFrame (library state, sessions, mutex, engine packages), DoZAMapping
//   (mapping words and codes); ZidiruDidoGlue; DoZASymmetric (the table and
//   its ciphers' glue); DoZAKeyGen; DoZAKMM; DoZAMappingChange; DoZAOperations
//   (the shared steps); DoZACiphers, DoZADigestsSignatures, DoZAEntryPoints,
//   DoZAKeys; DoZALibrary (start, stop, opening and closing sessions).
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

// Key type for a DoZA algorithm code (0 when it has none): the symmetric
// table's, or the key pair's for RSA, ECDSA and ECDH.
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
    void* engineBlock; // 16 bytes of engine state (ARIA keeps its context here)
};

struct DoZA_Session;

// The fifteen dispatch entries of a session.
struct DoZA_OperationTable {
    unsigned (*mdInit)(DoZA_MappingTable, DoZA_EnginePackage*);
    unsigned (*mdUpdate)(DoZA_MappingTable, DoZA_EnginePackage*, const unsigned char*, unsigned);
    unsigned (*mdFinal)(DoZA_MappingTable, DoZA_EnginePackage*, unsigned char*, unsigned*);
    unsigned (*symInit)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*, unsigned,
                        int);
    unsigned (*symUpdate)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*, unsigned,
                          unsigned char*, unsigned*, int);
    unsigned (*symFinal)(DoZA_MappingTable, DoZA_EngineContext*, DoZA_EnginePackage*, const unsigned char*, unsigned,
                         unsigned char*, unsigned*, int);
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
    ST_DIGEST_INIT = 1,
    ST_ENCRYPT_INIT = 2,
    ST_DECRYPT_INIT = 3,
    ST_SIGN_INIT = 4,
    ST_VERIFY_INIT = 5,
    ST_DIGEST_UPDATE = 6,
    ST_ENCRYPT_UPDATE = 7,
    ST_DECRYPT_UPDATE = 8,
    ST_SIGN_UPDATE = 9,
    ST_VERIFY_UPDATE = 10,
    ST_DIGEST_DONE = 11,
    ST_ENCRYPT_DONE = 12,
    ST_DECRYPT_DONE = 13,
    ST_SIGN_DONE = 14,
    ST_VERIFY_DONE = 15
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

// The session's dispatch functions (DoZALibrary.cpp).
void DoZA_Fill_Operation_Table(DoZA_OperationTable* table);

// ---------------------------------------------------------------------------
// Symmetric algorithms (DoZASymmetric.cpp): everything DoZA knows of one
// symmetric algorithm stands in its row, found with DoZA_Find_Symmetric. The
// dispatch functions, the mapping check, the key calls and the glue all read
// the row instead of asking the algorithm again.

// Operation 1 encrypt, 2 decrypt. The final step writes at out + *outLength.
using DoZA_SymmetricInitFunction = unsigned(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                                            unsigned keyLength, int operation);
using DoZA_SymmetricStepFunction = unsigned(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                            unsigned inLength, unsigned char* out, unsigned* outLength, int operation);
using DoZA_SymmetricInit = DoZA_SymmetricInitFunction*;
using DoZA_SymmetricStep = DoZA_SymmetricStepFunction*;

// The algorithm layer's container for keys of one length (0: any length).
struct DoZA_KeyContainer {
    unsigned keyBytes;
    uint32_t id;
};

struct DoZA_SymmetricAlgorithm {
    unsigned algorithm;              // MT_ALG_*
    unsigned engine;                 // the one engine that serves it
    DoZA_KeyContainer containers[3]; // by key length; none for ARIA's engine
    unsigned block;                  // block that DoZA handles: whole blocks without padding, the last
                                     // block held back by multi-part decryption (0: the engine takes
                                     // any length)
    unsigned minimumCiphertext;      // the shortest input of a one-shot decryption
    unsigned keyType;                // the key manager's key type
    uint32_t keySizes;               // key-size codes the mapping check accepts with its own engine
    uint32_t keySizesOtherEngines;   // ... and with any other engine (bit code / 16)
    DoZA_SymmetricInit init;
    DoZA_SymmetricStep update;
    DoZA_SymmetricStep final;
};

// The row of a symmetric algorithm, or null for any other algorithm code.
const DoZA_SymmetricAlgorithm* DoZA_Find_Symmetric(unsigned algorithm);
// The container for keys of keyBytes bytes (0 when the row has none).
uint32_t DoZA_Symmetric_Container(const DoZA_SymmetricAlgorithm& row, unsigned keyBytes);
// Whether the mapping check accepts the key-size code for the algorithm with the engine.
bool DoZA_Symmetric_Key_Size(const DoZA_SymmetricAlgorithm& row, unsigned keySizeCode, unsigned engine);

// ---------------------------------------------------------------------------
// Mappings (DoZAMapping.cpp; the checks in DoZAMappingChange.cpp).
// field 0 engine, 1 key size, 2 mode, 3 algorithm, 4 padding;
// word 1 digest, 2 symmetric, 3 asymmetric, 4 sign, 5 verify.
unsigned Get_Map_Data(unsigned field, unsigned word, const DoZA_MappingTable& table);
// The fields of a mapping word and of the codes added up in it.
constexpr unsigned kEngineMask = 0x0000000F;
constexpr unsigned kKeySizeMask = 0x00000FF0;
constexpr unsigned kModeMask = 0x0000F000;
constexpr unsigned kAlgorithmMask = 0x00FF0000;
constexpr unsigned kPaddingMask = 0x0F000000;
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
// A new key (or key pair) of the DoZA algorithm's key type through the key
// manager; 0 also for an algorithm of the other kind, which makes none.
unsigned Generate_Key_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key);
unsigned Generate_KeyPair_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key);

// ---------------------------------------------------------------------------
// Glue to the algorithm layer (ZidiruDidoGlue.cpp; the symmetric ciphers' in
// DoZASymmetric.cpp). Operation 1 encrypt (or sign), 2 decrypt.

// The operations, and the container of a running operation: dropped, or
// created anew in place of one left behind (false when the algorithm layer
// gives none).
namespace DoZAGlue {
constexpr int kEncrypt = 1;
constexpr int kDecrypt = 2;
void dropContainer(DoZA_EnginePackage* pkg);
bool newContainer(DoZA_EnginePackage* pkg, uint32_t id);
} // namespace DoZAGlue

// Symmetric ciphers: the operations of their rows in the symmetric table.
DoZA_SymmetricInitFunction CRYPTO_CORE_AES_Init, CRYPTO_CORE_DES_Init, CRYPTO_CORE_TDES_Init, CRYPTO_CORE_RC4_Init;
DoZA_SymmetricStepFunction CRYPTO_CORE_AES_Update, CRYPTO_CORE_DES_Update, CRYPTO_CORE_TDES_Update,
    CRYPTO_CORE_RC4_Update;
DoZA_SymmetricStepFunction CRYPTO_CORE_AES_Final, CRYPTO_CORE_DES_Final, CRYPTO_CORE_TDES_Final, CRYPTO_CORE_RC4_Final;

unsigned CRYPTO_CORE_RSA_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, unsigned keySizeCode);
// keyUse 1: modulus and public exponent; 2: modulus and private exponent.
unsigned CRYPTO_CORE_RSA_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, int keyUse,
                                const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                                int operation);
unsigned CRYPTO_CORE_RSA_Final(DoZA_EnginePackage* pkg);

using DoZA_DigestInitFunction = unsigned(DoZA_EnginePackage* pkg);
using DoZA_DigestUpdateFunction = unsigned(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength);
using DoZA_DigestFinalFunction = unsigned(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength);
DoZA_DigestInitFunction CRYPTO_CORE_MD5_Init, CRYPTO_CORE_SHA1_Init;
DoZA_DigestUpdateFunction CRYPTO_CORE_MD5_Update, CRYPTO_CORE_SHA1_Update;
DoZA_DigestFinalFunction CRYPTO_CORE_MD5_Final, CRYPTO_CORE_SHA1_Final;

// Signatures: the container is made by Init, used by Update with the digest,
// released by Final.
using DoZA_SignatureEndFunction = unsigned(DoZA_EnginePackage* pkg);
unsigned CRYPTO_CORE_RSA_Sign_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned CRYPTO_CORE_RSA_Verify_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode);
DoZA_SignatureEndFunction CRYPTO_CORE_ECDSA_Sign_Init, CRYPTO_CORE_ECDSA_Verify_Init;
unsigned CRYPTO_CORE_RSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                     unsigned digestLength, unsigned char* signature, unsigned* signatureLength);
unsigned CRYPTO_CORE_ECDSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest,
                                       unsigned digestLength, unsigned char* signature, unsigned* signatureLength);
unsigned CRYPTO_CORE_RSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                       unsigned digestLength, const unsigned char* signature, unsigned signatureLength);
unsigned CRYPTO_CORE_ECDSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest,
                                         unsigned digestLength, const unsigned char* signature,
                                         unsigned signatureLength);
DoZA_SignatureEndFunction CRYPTO_CORE_RSA_Sign_Final, CRYPTO_CORE_RSA_Verify_Final, CRYPTO_CORE_ECDSA_Sign_Final,
    CRYPTO_CORE_ECDSA_Verify_Final;

// ---------------------------------------------------------------------------
// Per-algorithm entry points (DoZAEntryPoints.cpp): the glue function of the
// same algorithm and step behind one engine guard, which lets engine 2 through
// and answers 9 for any other engine. Each takes the engine first, then the
// glue function's own arguments.
using DoZA_SymmetricEntryInit = unsigned(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                         const unsigned char* key, unsigned keyLength, int operation);
using DoZA_SymmetricEntryStep = unsigned(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                         const unsigned char* in, unsigned inLength, unsigned char* out,
                                         unsigned* outLength, int operation);
DoZA_SymmetricEntryInit DoZA_AES_Symmetric_Init, DoZA_DES_Symmetric_Init, DoZA_TDES_Symmetric_Init,
    DoZA_RC4_Symmetric_Init;
DoZA_SymmetricEntryStep DoZA_AES_Symmetric_Update, DoZA_DES_Symmetric_Update, DoZA_TDES_Symmetric_Update,
    DoZA_RC4_Symmetric_Update;
DoZA_SymmetricEntryStep DoZA_AES_Symmetric_Final, DoZA_DES_Symmetric_Final, DoZA_TDES_Symmetric_Final,
    DoZA_RC4_Symmetric_Final;

unsigned DoZA_RSA_ASymmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                  unsigned keySizeCode);
unsigned DoZA_RSA_ASymmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                    const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength,
                                    unsigned char* out, unsigned* outLength, int operation);
unsigned DoZA_RSA_ASymmetric_Final(unsigned engine, DoZA_EnginePackage* pkg);

using DoZA_DigestEntryInit = unsigned(unsigned engine, DoZA_EnginePackage* pkg);
using DoZA_DigestEntryUpdate = unsigned(unsigned engine, DoZA_EnginePackage* pkg, const unsigned char* in,
                                        unsigned inLength);
using DoZA_DigestEntryFinal = unsigned(unsigned engine, DoZA_EnginePackage* pkg, unsigned char* out,
                                       unsigned* outLength);
DoZA_DigestEntryInit DoZA_MD5_Init, DoZA_SHA1_Init;
DoZA_DigestEntryUpdate DoZA_MD5_Update, DoZA_SHA1_Update;
DoZA_DigestEntryFinal DoZA_MD5_Final, DoZA_SHA1_Final;

using DoZA_SignatureEntryEnd = unsigned(unsigned engine, DoZA_EnginePackage* pkg);
unsigned DoZA_RSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode);
unsigned DoZA_RSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode);
DoZA_SignatureEntryEnd DoZA_ECDSA_Sign_Init, DoZA_ECDSA_Verify_Init;
unsigned DoZA_RSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key,
                              const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                              unsigned* signatureLength);
unsigned DoZA_ECDSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                                unsigned* signatureLength);
unsigned DoZA_RSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key,
                                const unsigned char* digest, unsigned digestLength, const unsigned char* signature,
                                unsigned signatureLength);
unsigned DoZA_ECDSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                  const unsigned char* digest, unsigned digestLength, const unsigned char* signature,
                                  unsigned signatureLength);
DoZA_SignatureEntryEnd DoZA_RSA_Sign_Final, DoZA_RSA_Verify_Final, DoZA_ECDSA_Sign_Final, DoZA_ECDSA_Verify_Final;

// Sets the curve `curveId` up in an ECDSA or ECDH container (416 when the
// curve is unknown, 5 when the algorithm layer refuses it).
unsigned DoZA_Set_Curve(ZidiruDidoContainer* container, unsigned curveId);

// ECDH shared secret (20 bytes) of an own private value and a peer point.
unsigned Compute_ECDH_key(unsigned engine, ZidiruDidoContainer* container, const DoZA_ECRecord* privateKey,
                          const DoZA_ECRecord* peerPublic, unsigned char* out, unsigned outLength);
