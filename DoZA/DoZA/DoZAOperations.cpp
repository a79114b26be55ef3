// DoZA's operations on a session: encryption, decryption, digests,
// signatures, verification, and the key calls. Each operation reads the
// session's mapping words, fetches key material from the key manager and
// runs one of the session's dispatch functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "DoZA/Aria/Aria.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

constexpr int kEncrypt = 1;
constexpr int kDecrypt = 2;

// --- helpers -------------------------------------------------------------------

void wipe(void* p, size_t n)
{
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

template <class T>
struct Wiped {
    T value{};
    ~Wiped() { wipe(&value, sizeof(value)); }
};

bool initBlocked(const DoZA_Session* s)
{
    return s->operationState >= ST_DIGEST_INIT && s->operationState <= ST_VERIFY_UPDATE;
}

void operationStarted(DoZA_Session* s, int state)
{
    s->operationMapping = s->mapping;
    s->operationState = state;
    s->operationReleased = false;
    s->heldLength = 0;
}

// After a failed one-shot, update or final: the running operation is gone.
void operationFailed(DoZA_Session* s)
{
    DoZA_Release_Operation(s->enginePackage);
    s->operationReleased = true;
    wipe(s->heldBlock, sizeof(s->heldBlock));
    s->heldLength = 0;
}

unsigned mapped(const DoZA_Session* s, unsigned field, unsigned word)
{
    return Get_Map_Data(field, word, s->mapping);
}

void fillEngineContext(DoZA_EngineContext* ctx, const DoZA_MappingTable& map)
{
    ctx->mode = Get_Map_Data(MF_MODE, MW_SYMMETRIC, map);
    ctx->padding = Get_Map_Data(MF_PADDING, MW_SYMMETRIC, map);
    ctx->iv = IV;
    ctx->keySize = Get_Map_Data(MF_KEYSIZE, MW_SYMMETRIC, map);
    ctx->asymPadding = Get_Map_Data(MF_PADDING, MW_ASYMMETRIC, map);
}

// The mapping word field of the running operation.
unsigned running(const DoZA_Session* s, unsigned field, unsigned word)
{
    return Get_Map_Data(field, word, s->operationMapping);
}

// Block size whose last block multi-part decryption holds back (0: none).
unsigned heldBlockSize(const DoZA_Session* s)
{
    if (s->operationMapping.encryptType != MT_ENCRYPT_SYMMETRIC) return 0;
    switch (running(s, MF_ALGORITHM, MW_SYMMETRIC)) {
    case MT_ALG_AES: return 16;
    case MT_ALG_DES:
    case MT_ALG_TDES: return 8;
    default: return 0;
    }
}

// The shortest input a one-shot decryption takes: the shortest ciphertext
// that the matching encryption produces.
unsigned minimumCiphertext(const DoZA_Session* s)
{
    if (s->operationMapping.encryptType != MT_ENCRYPT_SYMMETRIC) return 16;
    switch (running(s, MF_ALGORITHM, MW_SYMMETRIC)) {
    case MT_ALG_DES:
    case MT_ALG_TDES: return 8;
    case MT_ALG_RC4: return 1;
    default: return 16;
    }
}

// Symmetric key bytes of the session's symmetric algorithm.
unsigned exportSymmetric(const DoZA_Session* s, unsigned key, DoZA_SymRecord* record)
{
    const unsigned type = DoZA_KeyTypeOf(mapped(s, MF_ALGORITHM, MW_SYMMETRIC));
    if (type == 0 || type >= KT_RSA || KMM_Export(s->handle, type | KF_SECRET, key, record) != 0 ||
        record->length > sizeof(record->key)) {
        DoZA_Print(DOZA_STDOUT, "Key ID or Algorithm Invaild \n");
        return DOZA_KMM_INVALID;
    }
    return DOZA_OK;
}

unsigned exportRSA(const DoZA_Session* s, unsigned key, DoZA_RSAKey* out)
{
    if (KMM_Export(s->handle, KT_RSA | KF_PUBLIC, key, &out->pub) != 0 ||
        KMM_Export(s->handle, KT_RSA | KF_SECRET, key, &out->pvt) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    for (int i = 0; i < 8; ++i) {
        if (out->pub.comp[i].length > 512 || out->pvt.comp[i].length > 512) return DOZA_KEY_INVALID;
    }
    return DOZA_OK;
}

// Public and private part of an EC pair, merged into one record.
unsigned exportEC(const DoZA_Session* s, unsigned type, unsigned key, DoZA_ECRecord* out)
{
    Wiped<DoZA_ECRecord> pvt;
    if (KMM_Export(s->handle, type | KF_PUBLIC, key, out) != 0 ||
        KMM_Export(s->handle, type | KF_SECRET, key, &pvt.value) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    out->privLength = pvt.value.privLength;
    std::memcpy(out->priv, pvt.value.priv, sizeof(out->priv));
    if (out->privLength > 72 || out->xLength > 72 || out->yLength > 72) return DOZA_KEY_INVALID;
    return DOZA_OK;
}

unsigned importSymmetric(const DoZA_Session* s, const unsigned char* data, unsigned length, unsigned* key)
{
    if (data == nullptr || length == 0) return DOZA_KEY_INVALID;
    const unsigned type = DoZA_KeyTypeOf(mapped(s, MF_ALGORITHM, MW_SYMMETRIC));
    if (type == 0 || type >= KT_RSA) return DOZA_ALGORITHM_INVALID;
    if (length > sizeof(DoZA_SymRecord::key)) return DOZA_KEY_SIZE_INVALID;
    Wiped<DoZA_SymRecord> record;
    record.value.flags = type | KF_SECRET;
    record.value.length = length;
    std::memcpy(record.value.key, data, length);
    return KMM_Import(s->handle, type | KF_SECRET, &record.value, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Converts the 32-bit words of a portable blob between host and big-endian order.
void swapRSABlob(DoZA_RSARecord* r)
{
    r->keyId = swap32(r->keyId);
    r->flags = swap32(r->flags);
    for (auto& c : r->comp) c.length = swap32(c.length);
}

void swapECBlob(DoZA_ECRecord* r)
{
    r->keyId = swap32(r->keyId);
    r->flags = swap32(r->flags);
    r->curveId = swap32(r->curveId);
    r->privLength = swap32(r->privLength);
    r->xLength = swap32(r->xLength);
    r->yLength = swap32(r->yLength);
}

void toBigEndianRSA(DoZA_RSARecord* r)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    swapRSABlob(r);
#else
    (void)r;
#endif
}

void toBigEndianEC(DoZA_ECRecord* r)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    swapECBlob(r);
#else
    (void)r;
#endif
}

// --- dispatch functions ----------------------------------------------------------

unsigned MD_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_DIGEST, map);
    if (algorithm != MT_ALG_MD5 && algorithm != MT_ALG_SHA1) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_DIGEST, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return algorithm == MT_ALG_MD5 ? CRYPTO_CORE_MD5_Init(pkg) : CRYPTO_CORE_SHA1_Init(pkg);
}

unsigned MD_Update_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg, const unsigned char* in,
                            unsigned inLength)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_DIGEST, map);
    if (algorithm != MT_ALG_MD5 && algorithm != MT_ALG_SHA1) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_DIGEST, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return algorithm == MT_ALG_MD5 ? CRYPTO_CORE_MD5_Update(pkg, in, inLength)
                                   : CRYPTO_CORE_SHA1_Update(pkg, in, inLength);
}

unsigned MD_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_DIGEST, map);
    if (algorithm != MT_ALG_MD5 && algorithm != MT_ALG_SHA1) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_DIGEST, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return algorithm == MT_ALG_MD5 ? CRYPTO_CORE_MD5_Final(pkg, out, outLength)
                                   : CRYPTO_CORE_SHA1_Final(pkg, out, outLength);
}

// Which engine serves a symmetric algorithm: 2, 3, or 0 for none.
unsigned engineFor(unsigned algorithm)
{
    switch (algorithm) {
    case MT_ALG_AES:
    case MT_ALG_DES:
    case MT_ALG_TDES:
    case MT_ALG_RC4: return MT_ENGINE_ZIDIRUDIDO;
    case MT_ALG_ARIA: return MT_ENGINE_ARIA;
    default: return 0;
    }
}

unsigned symmetricRoute(DoZA_MappingTable map, unsigned* algorithm)
{
    *algorithm = Get_Map_Data(MF_ALGORITHM, MW_SYMMETRIC, map);
    const unsigned wanted = engineFor(*algorithm);
    if (wanted == 0) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_SYMMETRIC, map) != wanted) return DOZA_ENGINE_INVALID;
    return DOZA_OK;
}

unsigned Symmetric_Init_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                 const unsigned char* key, unsigned keyLength, int operation)
{
    if (keyLength * 8 != Trans_Key_Type(Get_Map_Data(MF_KEYSIZE, MW_SYMMETRIC, map))) {
        DoZA_Print(DOZA_STDOUT, "Key Invalid. can't init operation.\n");
        return DOZA_KEY_INVALID;
    }
    unsigned algorithm;
    const unsigned rv = symmetricRoute(map, &algorithm);
    if (rv != DOZA_OK) return rv;
    switch (algorithm) {
    case MT_ALG_AES: return CRYPTO_CORE_AES_Init(ctx, pkg, key, keyLength, operation);
    case MT_ALG_DES: return CRYPTO_CORE_DES_Init(ctx, pkg, key, keyLength, operation);
    case MT_ALG_TDES: return CRYPTO_CORE_TDES_Init(ctx, pkg, key, keyLength, operation);
    case MT_ALG_RC4: return CRYPTO_CORE_RC4_Init(ctx, pkg, key, keyLength, operation);
    default: {
        const int rc = ARIA_Init(ctx->keySize, static_cast<ARIA_CTX*>(pkg->engineBlock), key, operation);
        return rc == 0 ? DOZA_OK : static_cast<unsigned>(rc);
    }
    }
}

unsigned Symmetric_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                   const unsigned char* in, unsigned inLength, unsigned char* out,
                                   unsigned* outLength, int operation)
{
    unsigned algorithm;
    const unsigned rv = symmetricRoute(map, &algorithm);
    if (rv != DOZA_OK) return rv;
    switch (algorithm) {
    case MT_ALG_AES: return CRYPTO_CORE_AES_Update(ctx, pkg, in, inLength, out, outLength, operation);
    case MT_ALG_DES: return CRYPTO_CORE_DES_Update(ctx, pkg, in, inLength, out, outLength, operation);
    case MT_ALG_TDES: return CRYPTO_CORE_TDES_Update(ctx, pkg, in, inLength, out, outLength, operation);
    case MT_ALG_RC4: return CRYPTO_CORE_RC4_Update(ctx, pkg, in, inLength, out, outLength, operation);
    default: {
        // The ARIA engine reads whole blocks of zero-terminated text: give it
        // a padded copy so that it never reads past the caller's data.
        const size_t room = (static_cast<size_t>(inLength) / 16 + 1) * 16;
        std::unique_ptr<unsigned char[]> text(new (std::nothrow) unsigned char[room]());
        if (!text) return DOZA_FUNCTION_FAILED;
        std::memcpy(text.get(), in, inLength);
        uint32_t produced = 0;
        const int rc = ARIA_Update(nullptr, static_cast<ARIA_CTX*>(pkg->engineBlock), text.get(), inLength, out,
                                   &produced, operation);
        wipe(text.get(), room);
        *outLength = produced;
        return rc == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
    }
    }
}

unsigned Symmetric_Final_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                  const unsigned char* in, unsigned inLength, unsigned char* out,
                                  unsigned* outLength, int operation)
{
    unsigned algorithm;
    const unsigned rv = symmetricRoute(map, &algorithm);
    if (rv != DOZA_OK) return rv;
    switch (algorithm) {
    case MT_ALG_AES: return CRYPTO_CORE_AES_Final(ctx, pkg, in, inLength, out, outLength, operation);
    case MT_ALG_DES: return CRYPTO_CORE_DES_Final(ctx, pkg, in, inLength, out, outLength, operation);
    case MT_ALG_TDES: return CRYPTO_CORE_TDES_Final(ctx, pkg, in, inLength, out, outLength, operation);
    case MT_ALG_RC4: return CRYPTO_CORE_RC4_Final(ctx, pkg, in, inLength, out, outLength, operation);
    default: ARIA_Final(nullptr, static_cast<ARIA_CTX*>(pkg->engineBlock)); return DOZA_OK;
    }
}

unsigned ASymmetric_Init_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg)
{
    if (Get_Map_Data(MF_ALGORITHM, MW_ASYMMETRIC, map) != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_ASYMMETRIC, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Init(ctx, pkg, Get_Map_Data(MF_KEYSIZE, MW_ASYMMETRIC, map));
}

unsigned ASymmetric_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                    const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength,
                                    unsigned char* out, unsigned* outLength, int operation)
{
    if (Get_Map_Data(MF_ALGORITHM, MW_ASYMMETRIC, map) != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_ASYMMETRIC, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Update(ctx, pkg, key, keyUse, in, inLength, out, outLength, operation);
}

unsigned ASymmetric_Final_Function(DoZA_MappingTable, DoZA_EnginePackage* pkg)
{
    return CRYPTO_CORE_RSA_Final(pkg);
}

unsigned signRoute(unsigned algorithm, unsigned engine)
{
    if (algorithm != MT_ALG_RSA && algorithm != MT_ALG_ECDSA) return DOZA_ALGORITHM_INVALID;
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return DOZA_OK;
}

unsigned Sign_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_SIGN, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_SIGN, map));
    if (rv != DOZA_OK) return rv;
    return algorithm == MT_ALG_RSA ? CRYPTO_CORE_RSA_Sign_Init(pkg, Get_Map_Data(MF_KEYSIZE, MW_SIGN, map))
                                   : CRYPTO_CORE_ECDSA_Sign_Init(pkg);
}

unsigned Sign_Update_Function(DoZA_MappingTable map, DoZA_EngineContext*, DoZA_EnginePackage* pkg, const void* key,
                              const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                              unsigned* signatureLength)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_SIGN, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_SIGN, map));
    if (rv != DOZA_OK) return rv;
    if (algorithm == MT_ALG_RSA) {
        return CRYPTO_CORE_RSA_Sign_Update(pkg, static_cast<const DoZA_RSAKey*>(key), digest, digestLength, signature,
                                           signatureLength);
    }
    return CRYPTO_CORE_ECDSA_Sign_Update(pkg, static_cast<const DoZA_ECRecord*>(key), digest, digestLength,
                                         signature, signatureLength);
}

unsigned Sign_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    return Get_Map_Data(MF_ALGORITHM, MW_SIGN, map) == MT_ALG_RSA ? CRYPTO_CORE_RSA_Sign_Final(pkg)
                                                                   : CRYPTO_CORE_ECDSA_Sign_Final(pkg);
}

unsigned Verify_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_VERIFY, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_VERIFY, map));
    if (rv != DOZA_OK) return rv;
    return algorithm == MT_ALG_RSA ? CRYPTO_CORE_RSA_Verify_Init(pkg, Get_Map_Data(MF_KEYSIZE, MW_VERIFY, map))
                                   : CRYPTO_CORE_ECDSA_Verify_Init(pkg);
}

unsigned Verify_Update_Function(DoZA_MappingTable map, DoZA_EngineContext*, DoZA_EnginePackage* pkg,
                                const void* key, const unsigned char* digest, unsigned digestLength,
                                const unsigned char* signature, unsigned signatureLength)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_VERIFY, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_VERIFY, map));
    if (rv != DOZA_OK) return rv;
    if (algorithm == MT_ALG_RSA) {
        return CRYPTO_CORE_RSA_Verify_Update(pkg, static_cast<const DoZA_RSAKey*>(key), digest, digestLength,
                                             signature, signatureLength);
    }
    return CRYPTO_CORE_ECDSA_Verify_Update(pkg, static_cast<const DoZA_ECRecord*>(key), digest, digestLength,
                                           signature, signatureLength);
}

unsigned Verify_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    return Get_Map_Data(MF_ALGORITHM, MW_VERIFY, map) == MT_ALG_RSA ? CRYPTO_CORE_RSA_Verify_Final(pkg)
                                                                     : CRYPTO_CORE_ECDSA_Verify_Final(pkg);
}

// --- encryption and decryption --------------------------------------------------

unsigned cipherInit(unsigned session, unsigned key, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (initBlocked(s)) return DOZA_OPERATION_ACTIVE;
    const DoZA_MappingTable map = s->mapping;
    unsigned rv;
    if (map.encryptType == MT_ENCRYPT_SYMMETRIC) {
        fillEngineContext(s->engineContext, map);
        if (DoZA_Engine_Package_Malloc(s->enginePackage) != DOZA_OK) return DOZA_FUNCTION_FAILED;
        if (Trans_Key_Type(s->engineContext->keySize) == 0) {
            DoZA_Release_Operation(s->enginePackage);
            return DOZA_KEY_SIZE_INVALID;
        }
        s->keyHandle = key;
        Wiped<DoZA_SymRecord> record;
        rv = exportSymmetric(s, key, &record.value);
        if (rv == DOZA_OK) {
            rv = s->operations.symInit(map, s->engineContext, s->enginePackage, record.value.key,
                                       record.value.length, operation);
        }
    } else {
        if (Get_Map_Data(MF_ALGORITHM, MW_ASYMMETRIC, map) != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
        fillEngineContext(s->engineContext, map);
        if (DoZA_Engine_Package_Malloc(s->enginePackage) != DOZA_OK) return DOZA_FUNCTION_FAILED;
        s->keyHandle = key;
        std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
        rv = rsa ? exportRSA(s, key, &rsa->value) : DOZA_FUNCTION_FAILED;
        if (rv == DOZA_OK) rv = s->operations.asymInit(map, s->engineContext, s->enginePackage);
    }
    if (rv != DOZA_OK) {
        DoZA_Release_Operation(s->enginePackage);
        return rv;
    }
    operationStarted(s, operation == kEncrypt ? ST_ENCRYPT_INIT : ST_DECRYPT_INIT);
    return DOZA_OK;
}

// One RSA operation of the running asymmetric encryption or decryption.
unsigned asymmetricStep(DoZA_Session* s, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength, int operation)
{
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
    if (!rsa) return DOZA_FUNCTION_FAILED;
    unsigned rv = exportRSA(s, s->keyHandle, &rsa->value);
    if (rv != DOZA_OK) return rv;
    return s->operations.asymUpdate(s->operationMapping, s->engineContext, s->enginePackage, &rsa->value, operation, in,
                                    inLength, out, outLength, operation);
}

unsigned cipherOneShot(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                       unsigned* outLength, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    const int wanted = operation == kEncrypt ? ST_ENCRYPT_INIT : ST_DECRYPT_INIT;
    if (s->operationState != wanted || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr ||
        (operation == kDecrypt && inLength < minimumCiphertext(s))) {
        operationFailed(s);
        return DOZA_INVALID_PARAMETER;
    }
    unsigned rv;
    unsigned produced = 0;
    if (s->operationMapping.encryptType == MT_ENCRYPT_SYMMETRIC) {
        rv = s->operations.symUpdate(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                     &produced, operation);
        if (rv == DOZA_OK) {
            rv = s->operations.symFinal(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                        &produced, operation);
        }
    } else {
        rv = asymmetricStep(s, in, inLength, out, &produced, operation);
        if (rv == DOZA_OK) rv = s->operations.asymFinal(s->operationMapping, s->enginePackage);
    }
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    *outLength = produced;
    s->operationState = operation == kEncrypt ? ST_ENCRYPT_DONE : ST_DECRYPT_DONE;
    return DOZA_OK;
}

} // namespace

void DoZA_Fill_Operation_Table(DoZA_OperationTable* table)
{
    table->mdInit = MD_Init_Function;
    table->mdUpdate = MD_Update_Function;
    table->mdFinal = MD_Final_Function;
    table->symInit = Symmetric_Init_Function;
    table->symUpdate = Symmetric_Update_Function;
    table->symFinal = Symmetric_Final_Function;
    table->asymInit = ASymmetric_Init_Function;
    table->asymUpdate = ASymmetric_Update_Function;
    table->asymFinal = ASymmetric_Final_Function;
    table->signInit = Sign_Init_Function;
    table->signUpdate = Sign_Update_Function;
    table->signFinal = Sign_Final_Function;
    table->verifyInit = Verify_Init_Function;
    table->verifyUpdate = Verify_Update_Function;
    table->verifyFinal = Verify_Final_Function;
}

unsigned C_EncryptInit(unsigned session, unsigned key)
{
    return cipherInit(session, key, kEncrypt);
}

unsigned C_DecryptInit(unsigned session, unsigned key)
{
    return cipherInit(session, key, kDecrypt);
}

unsigned C_Encrypt(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned* outLength)
{
    return cipherOneShot(session, in, inLength, out, outLength, kEncrypt);
}

unsigned C_Decrypt(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned* outLength)
{
    return cipherOneShot(session, in, inLength, out, outLength, kDecrypt);
}

namespace {

unsigned cipherUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                      unsigned* outLength, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    const int initState = operation == kEncrypt ? ST_ENCRYPT_INIT : ST_DECRYPT_INIT;
    const int updateState = operation == kEncrypt ? ST_ENCRYPT_UPDATE : ST_DECRYPT_UPDATE;
    if ((s->operationState != initState && s->operationState != updateState) || s->operationReleased) {
        return DOZA_OPERATION_NOT_INITIALIZED;
    }
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    unsigned produced = 0;
    unsigned rv;
    const unsigned block = operation == kDecrypt ? heldBlockSize(s) : 0;
    if (block != 0) {
        // The last block seen so far is held back: it may carry the padding.
        const size_t total = static_cast<size_t>(s->heldLength) + inLength;
        if (total <= block) {
            std::memcpy(s->heldBlock + s->heldLength, in, inLength);
            s->heldLength = static_cast<unsigned>(total);
            *outLength = 0;
            s->operationState = ST_DECRYPT_UPDATE;
            return DOZA_OK;
        }
        if (total > 0xFFFFFFFFu) return DOZA_INVALID_PARAMETER;
        std::unique_ptr<unsigned char[]> joined(new (std::nothrow) unsigned char[total]);
        if (!joined) return DOZA_FUNCTION_FAILED;
        std::memcpy(joined.get(), s->heldBlock, s->heldLength);
        std::memcpy(joined.get() + s->heldLength, in, inLength);
        rv = s->operations.symUpdate(s->operationMapping, s->engineContext, s->enginePackage, joined.get(),
                                     static_cast<unsigned>(total), out, &produced, kDecrypt);
        if (rv == DOZA_OK) {
            std::memcpy(s->heldBlock, joined.get() + total - block, block);
            s->heldLength = block;
        }
        wipe(joined.get(), total);
    } else if (s->operationMapping.encryptType == MT_ENCRYPT_SYMMETRIC) {
        rv = s->operations.symUpdate(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                     &produced, operation);
    } else {
        rv = asymmetricStep(s, in, inLength, out, &produced, operation);
    }
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    *outLength = produced;
    s->operationState = updateState;
    return DOZA_OK;
}

unsigned cipherFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                     unsigned* outLength, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    const int wanted = operation == kEncrypt ? ST_ENCRYPT_UPDATE : ST_DECRYPT_UPDATE;
    if (s->operationState != wanted || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    unsigned rv;
    unsigned produced = *outLength;
    if (s->operationMapping.encryptType == MT_ENCRYPT_SYMMETRIC) {
        const unsigned block = operation == kDecrypt ? heldBlockSize(s) : 0;
        if (block != 0) {
            rv = s->operations.symFinal(s->operationMapping, s->engineContext, s->enginePackage, s->heldBlock,
                                        s->heldLength, out, &produced, operation);
        } else {
            rv = s->operations.symFinal(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                        &produced, operation);
        }
    } else {
        rv = s->operations.asymFinal(s->operationMapping, s->enginePackage);
    }
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    wipe(s->heldBlock, sizeof(s->heldBlock));
    s->heldLength = 0;
    *outLength = produced;
    s->operationState = operation == kEncrypt ? ST_ENCRYPT_DONE : ST_DECRYPT_DONE;
    return DOZA_OK;
}

} // namespace

unsigned C_EncryptUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                         unsigned* outLength)
{
    return cipherUpdate(session, in, inLength, out, outLength, kEncrypt);
}

unsigned C_DecryptUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                         unsigned* outLength)
{
    return cipherUpdate(session, in, inLength, out, outLength, kDecrypt);
}

unsigned C_EncryptFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength)
{
    return cipherFinal(session, in, inLength, out, outLength, kEncrypt);
}

unsigned C_DecryptFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength)
{
    return cipherFinal(session, in, inLength, out, outLength, kDecrypt);
}

// ---------------------------------------------------------------------------
// Digests

unsigned C_DigestInit(unsigned session)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (initBlocked(s)) return DOZA_OPERATION_ACTIVE;
    if (DoZA_Engine_Package_Malloc(s->enginePackage) != DOZA_OK) return DOZA_FUNCTION_FAILED;
    const unsigned rv = s->operations.mdInit(s->mapping, s->enginePackage);
    if (rv != DOZA_OK) {
        DoZA_Release_Operation(s->enginePackage);
        return rv;
    }
    operationStarted(s, ST_DIGEST_INIT);
    return DOZA_OK;
}

unsigned C_Digest(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                  unsigned* outLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (s->operationState != ST_DIGEST_INIT || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr) {
        operationFailed(s);
        return DOZA_INVALID_PARAMETER;
    }
    unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    if (rv == DOZA_OK) rv = s->operations.mdFinal(s->operationMapping, s->enginePackage, out, outLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    s->operationState = ST_DIGEST_DONE;
    return DOZA_OK;
}

unsigned C_DigestUpdate(unsigned session, const unsigned char* in, unsigned inLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if ((s->operationState != ST_DIGEST_INIT && s->operationState != ST_DIGEST_UPDATE) || s->operationReleased) {
        return DOZA_OPERATION_NOT_INITIALIZED;
    }
    if (in == nullptr || inLength == 0) return DOZA_INVALID_PARAMETER;
    const unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    s->operationState = ST_DIGEST_UPDATE;
    return DOZA_OK;
}

unsigned C_DigestKey(unsigned session, unsigned)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (s->operationState != ST_DIGEST_INIT || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    static const unsigned char nothing[1] = {0};
    const unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, nothing, 0);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    s->operationState = ST_DIGEST_UPDATE;
    return DOZA_OK;
}

unsigned C_DigestFinal(unsigned session, unsigned char* out, unsigned* outLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (s->operationState != ST_DIGEST_UPDATE || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    const unsigned rv = s->operations.mdFinal(s->operationMapping, s->enginePackage, out, outLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    s->operationState = ST_DIGEST_DONE;
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// Signatures and verification

namespace {

unsigned signatureInit(unsigned session, unsigned key, bool verify)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (initBlocked(s)) return DOZA_OPERATION_ACTIVE;
    const unsigned algorithm = mapped(s, MF_ALGORITHM, verify ? MW_VERIFY : MW_SIGN);
    const bool ec = algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH;
    if (ec && mapped(s, MF_ALGORITHM, MW_DIGEST) == MT_ALG_MD5) return DOZA_ALGORITHM_INVALID;
    const unsigned alloc = ec ? DoZA_EC_Engine_Package_Malloc(s->enginePackage)
                              : DoZA_Engine_Package_Malloc(s->enginePackage);
    if (alloc != DOZA_OK) return DOZA_FUNCTION_FAILED;
    s->keyHandle = key;
    const unsigned rv = s->operations.mdInit(s->mapping, s->enginePackage);
    if (rv != DOZA_OK) {
        DoZA_Release_Operation(s->enginePackage);
        return rv;
    }
    operationStarted(s, verify ? ST_VERIFY_INIT : ST_SIGN_INIT);
    return DOZA_OK;
}

unsigned signatureUpdate(unsigned session, const unsigned char* in, unsigned inLength, bool verify)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    const int init = verify ? ST_VERIFY_INIT : ST_SIGN_INIT;
    const int update = verify ? ST_VERIFY_UPDATE : ST_SIGN_UPDATE;
    if ((s->operationState != init && s->operationState != update) || s->operationReleased) {
        return DOZA_OPERATION_NOT_INITIALIZED;
    }
    if (in == nullptr || inLength == 0) return DOZA_INVALID_PARAMETER;
    const unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    s->operationState = update;
    return DOZA_OK;
}

// Finishes the digest and signs it (or verifies the signature over it).
unsigned signatureFinish(DoZA_Session* s, unsigned char* signature, unsigned* signatureLength,
                         const unsigned char* given, unsigned givenLength, bool verify)
{
    const unsigned word = verify ? MW_VERIFY : MW_SIGN;
    std::unique_ptr<unsigned char[]> digest(new (std::nothrow) unsigned char[128]());
    if (!digest) return DOZA_FUNCTION_FAILED;
    unsigned digestLength = 0;
    unsigned rv = s->operations.mdFinal(s->operationMapping, s->enginePackage, digest.get(), &digestLength);
    if (rv != DOZA_OK) return rv;

    const unsigned algorithm = running(s, MF_ALGORITHM, word);
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa;
    Wiped<DoZA_ECRecord> ec;
    const void* key = nullptr;
    if (algorithm == MT_ALG_RSA) {
        rsa.reset(new (std::nothrow) Wiped<DoZA_RSAKey>());
        if (!rsa) return DOZA_FUNCTION_FAILED;
        rv = exportRSA(s, s->keyHandle, &rsa->value);
        key = &rsa->value;
    } else if (algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH) {
        rv = exportEC(s, algorithm == MT_ALG_ECDSA ? KT_ECDSA : KT_ECDH, s->keyHandle, &ec.value);
        key = &ec.value;
    } else {
        rv = DOZA_ALGORITHM_INVALID;
    }
    if (rv != DOZA_OK) return rv;

    if (verify) {
        rv = s->operations.verifyInit(s->operationMapping, s->enginePackage);
        if (rv == DOZA_OK) {
            rv = s->operations.verifyUpdate(s->operationMapping, s->engineContext, s->enginePackage, key, digest.get(),
                                            digestLength, given, givenLength);
        }
        if (rv == DOZA_OK) rv = s->operations.verifyFinal(s->operationMapping, s->enginePackage);
    } else {
        rv = s->operations.signInit(s->operationMapping, s->enginePackage);
        if (rv == DOZA_OK) {
            rv = s->operations.signUpdate(s->operationMapping, s->engineContext, s->enginePackage, key, digest.get(),
                                          digestLength, signature, signatureLength);
        }
        if (rv == DOZA_OK) rv = s->operations.signFinal(s->operationMapping, s->enginePackage);
    }
    return rv;
}

unsigned signatureEnd(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* signature,
                      unsigned* signatureLength, const unsigned char* given, unsigned givenLength, bool verify,
                      bool oneShot)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    int wanted;
    if (oneShot) {
        wanted = verify ? ST_VERIFY_INIT : ST_SIGN_INIT;
    } else {
        wanted = verify ? ST_VERIFY_UPDATE : ST_SIGN_UPDATE;
    }
    if (s->operationState != wanted || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    const bool outputsMissing = verify ? (given == nullptr || givenLength == 0)
                                       : (signature == nullptr || signatureLength == nullptr);
    if (outputsMissing || (oneShot && (in == nullptr || inLength == 0))) {
        if (oneShot) operationFailed(s);
        return DOZA_INVALID_PARAMETER;
    }
    unsigned rv = DOZA_OK;
    if (oneShot) rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    if (rv == DOZA_OK) rv = signatureFinish(s, signature, signatureLength, given, givenLength, verify);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    s->operationState = verify ? ST_VERIFY_DONE : ST_SIGN_DONE;
    return DOZA_OK;
}

} // namespace

unsigned C_SignInit(unsigned session, unsigned key)
{
    return signatureInit(session, key, false);
}

unsigned C_SignUpdate(unsigned session, const unsigned char* in, unsigned inLength)
{
    return signatureUpdate(session, in, inLength, false);
}

unsigned C_Sign(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* signature,
                unsigned* signatureLength)
{
    return signatureEnd(session, in, inLength, signature, signatureLength, nullptr, 0, false, true);
}

unsigned C_SignFinal(unsigned session, unsigned char* signature, unsigned* signatureLength)
{
    return signatureEnd(session, nullptr, 0, signature, signatureLength, nullptr, 0, false, false);
}

unsigned C_VerifyInit(unsigned session, unsigned key)
{
    return signatureInit(session, key, true);
}

unsigned C_VerifyUpdate(unsigned session, const unsigned char* in, unsigned inLength)
{
    return signatureUpdate(session, in, inLength, true);
}

unsigned C_Verify(unsigned session, const unsigned char* in, unsigned inLength, const unsigned char* signature,
                  unsigned signatureLength)
{
    return signatureEnd(session, in, inLength, nullptr, nullptr, signature, signatureLength, true, true);
}

unsigned C_VerifyFinal(unsigned session, const unsigned char* signature, unsigned signatureLength)
{
    return signatureEnd(session, nullptr, 0, nullptr, nullptr, signature, signatureLength, true, false);
}

// ---------------------------------------------------------------------------
// Keys

unsigned C_GenerateKey(unsigned session, unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (key == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned bits = Trans_Key_Type(mapped(s, MF_KEYSIZE, MW_SYMMETRIC));
    if (bits == 0) return DOZA_KEY_SIZE_INVALID;
    const unsigned rv = Generate_Key_KMM(session, mapped(s, MF_ALGORITHM, MW_SYMMETRIC), bits, key);
    if (rv == DOZA_OK) s->keyHandle = *key;
    return rv;
}

unsigned C_GenerateKeyPair(unsigned session, unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (key == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned bits = Trans_Key_Type(mapped(s, MF_KEYSIZE, MW_ASYMMETRIC));
    if (bits == 0) return DOZA_KEY_SIZE_INVALID;
    const unsigned rv = Generate_KeyPair_KMM(session, mapped(s, MF_ALGORITHM, MW_ASYMMETRIC), bits, key);
    if (rv == DOZA_OK) s->keyHandle = *key;
    return rv;
}

unsigned C_DeleteKey(unsigned session, unsigned key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (KMM_Remove(session, key) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    return DOZA_OK;
}

unsigned C_Export_Key(unsigned session, unsigned key, unsigned char* buffer, unsigned* length)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (buffer == nullptr || length == nullptr) return DOZA_INVALID_PARAMETER;
    Wiped<DoZA_SymRecord> record;
    const unsigned rv = exportSymmetric(s, key, &record.value);
    if (rv != DOZA_OK) return rv;
    if (record.value.length > *length) return DOZA_INVALID_PARAMETER;
    std::memcpy(buffer, record.value.key, record.value.length);
    *length = record.value.length;
    return DOZA_OK;
}

unsigned C_WrapKey(unsigned session, unsigned wrappingKey, unsigned key, unsigned char* out, unsigned* outLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned algorithm = mapped(s, MF_ALGORITHM, MW_ASYMMETRIC);
    if (wrappingKey == 0) {
        // The portable blob carries the public part only.
        if (algorithm == MT_ALG_ECDH || algorithm == MT_ALG_ECDSA) {
            DoZA_ECRecord record{};
            const unsigned type = algorithm == MT_ALG_ECDH ? KT_ECDH : KT_ECDSA;
            if (KMM_Export(session, type | KF_PUBLIC, key, &record) != 0) {
                DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
                return DOZA_KMM_INVALID;
            }
            toBigEndianEC(&record);
            std::memcpy(out, &record, sizeof(record));
            *outLength = sizeof(record);
            return DOZA_OK;
        }
        if (algorithm == MT_ALG_RSA) {
            std::unique_ptr<DoZA_RSARecord> record(new (std::nothrow) DoZA_RSARecord());
            if (!record) return DOZA_FUNCTION_FAILED;
            if (KMM_Export(session, KT_RSA | KF_PUBLIC, key, record.get()) != 0) {
                DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
                return DOZA_KMM_INVALID;
            }
            toBigEndianRSA(record.get());
            std::memcpy(out, record.get(), sizeof(DoZA_RSARecord));
            *outLength = sizeof(DoZA_RSARecord);
            return DOZA_OK;
        }
        return DOZA_ALGORITHM_INVALID;
    }
    if (algorithm != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    Wiped<DoZA_SymRecord> secret;
    unsigned rv = exportSymmetric(s, key, &secret.value);
    if (rv != DOZA_OK) return rv;
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
    if (!rsa) return DOZA_FUNCTION_FAILED;
    rv = exportRSA(s, wrappingKey, &rsa->value);
    if (rv != DOZA_OK) return rv;
    // Its own engine context and package: an operation running on the
    // session keeps its own.
    DoZA_EngineContext context{};
    fillEngineContext(&context, s->mapping);
    DoZA_EnginePackage package{};
    if (DoZA_Engine_Package_Malloc(&package) != DOZA_OK) return DOZA_FUNCTION_FAILED;
    rv = s->operations.asymInit(s->mapping, &context, &package);
    unsigned produced = 0;
    if (rv == DOZA_OK) {
        rv = s->operations.asymUpdate(s->mapping, &context, &package, &rsa->value, kEncrypt,
                                      secret.value.key, secret.value.length, out, &produced, kEncrypt);
    }
    if (rv == DOZA_OK) rv = s->operations.asymFinal(s->mapping, &package);
    DoZA_Release_Operation(&package);
    if (rv == DOZA_OK) *outLength = produced;
    return rv;
}

unsigned C_UnwrapKey(unsigned session, unsigned unwrappingKey, const unsigned char* in, unsigned inLength,
                     unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (in == nullptr || inLength == 0 || key == nullptr) return DOZA_INVALID_PARAMETER;
    const bool symmetric = s->mapping.encryptType == MT_ENCRYPT_SYMMETRIC;
    if (symmetric) {
        const unsigned code = inLength <= 0x0FFFFFFF ? Trans_Key_Size(inLength * 8) : 0;
        if (code == 0 || checkSupportTable(mapped(s, MF_PADDING, MW_SYMMETRIC), MT_TYPE_SYMMETRIC,
                                           mapped(s, MF_ALGORITHM, MW_SYMMETRIC), mapped(s, MF_MODE, MW_SYMMETRIC),
                                           code, mapped(s, MF_ENGINE, MW_SYMMETRIC)) != DOZA_OK) {
            return DOZA_KEY_SIZE_INVALID;
        }
    }
    const unsigned algorithm = mapped(s, MF_ALGORITHM, MW_ASYMMETRIC);
    if (unwrappingKey == 0) {
        if (symmetric) return importSymmetric(s, in, inLength, key);
        // A portable public-key blob: converted from big-endian in a copy.
        if (algorithm == MT_ALG_RSA) {
            if (inLength != DOZA_RSA_BLOB_SIZE) return DOZA_KEY_SIZE_INVALID;
            std::unique_ptr<DoZA_RSARecord> record(new (std::nothrow) DoZA_RSARecord());
            if (!record) return DOZA_FUNCTION_FAILED;
            std::memcpy(record.get(), in, sizeof(DoZA_RSARecord));
            toBigEndianRSA(record.get());
            for (int i = 0; i < 8; ++i) {
                if (record->comp[i].length > sizeof(record->comp[i].value)) return DOZA_INVALID_PARAMETER;
                if (i != 1 && i != 2) {
                    std::memset(&record->comp[i], 0, sizeof(record->comp[i]));
                }
            }
            record->flags = KT_RSA | KF_PUBLIC;
            return KMM_Import(session, KT_RSA | KF_PUBLIC, record.get(), key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
        }
        if (algorithm == MT_ALG_ECDH || algorithm == MT_ALG_ECDSA) {
            if (inLength != DOZA_EC_BLOB_SIZE) return DOZA_KEY_SIZE_INVALID;
            DoZA_ECRecord record;
            std::memcpy(&record, in, sizeof(record));
            toBigEndianEC(&record);
            if (record.xLength > sizeof(record.x) || record.yLength > sizeof(record.y) ||
                record.privLength > sizeof(record.priv)) {
                return DOZA_INVALID_PARAMETER;
            }
            record.privLength = 0;
            std::memset(record.priv, 0, sizeof(record.priv));
            const unsigned type = (algorithm == MT_ALG_ECDH ? KT_ECDH : KT_ECDSA) | KF_PUBLIC;
            record.flags = type;
            return KMM_Import(session, type, &record, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
        }
        return DOZA_ALGORITHM_INVALID;
    }
    s->keyHandle = unwrappingKey;
    if (symmetric) return importSymmetric(s, nullptr, 0, key);
    if (algorithm != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
    if (!rsa) return DOZA_FUNCTION_FAILED;
    unsigned rv = exportRSA(s, unwrappingKey, &rsa->value);
    if (rv != DOZA_OK) return rv;
    DoZA_EngineContext context{};
    fillEngineContext(&context, s->mapping);
    DoZA_EnginePackage package{};
    if (DoZA_Engine_Package_Malloc(&package) != DOZA_OK) return DOZA_FUNCTION_FAILED;
    Wiped<unsigned char[256]> plain;
    unsigned produced = 0;
    rv = s->operations.asymInit(s->mapping, &context, &package);
    if (rv == DOZA_OK) {
        rv = s->operations.asymUpdate(s->mapping, &context, &package, &rsa->value, kDecrypt, in, inLength,
                                      plain.value, &produced, kDecrypt);
    }
    if (rv == DOZA_OK) rv = s->operations.asymFinal(s->mapping, &package);
    DoZA_Release_Operation(&package);
    if (rv != DOZA_OK) return rv;
    if (produced > sizeof(plain.value)) return DOZA_FUNCTION_FAILED;
    return importSymmetric(s, plain.value, produced, key);
}

unsigned Compute_ECDH_key(unsigned engine, ZidiruDidoContainer* container, const DoZA_ECRecord* privateKey,
                          const DoZA_ECRecord* peerPublic, unsigned char* out, unsigned outLength)
{
    if (privateKey == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Input key is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (out == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Out buffer to store authentication key is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (engine != MT_ENGINE_ZIDIRUDIDO) {
        DoZA_Print(DOZA_STDOUT, "This engine is not supported.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (outLength < 20) {
        DoZA_Print(DOZA_STDOUT, "Out buffer size must be bigger than 20(bytes) or same in ZidiruDido.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (peerPublic == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Generated random number is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (container == nullptr || privateKey->privLength != 20 || peerPublic->xLength != 20 ||
        peerPublic->yLength != 20) {
        return DOZA_KEY_INVALID;
    }
    unsigned char point[40];
    std::memcpy(point, peerPublic->x, 20);
    std::memcpy(point + 20, peerPublic->y, 20);
    const int32_t rc = container->dhSharedKey(container, privateKey->priv, point, out);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "VDRM_generateDHKey is failed.\n");
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned C_DeriveKeyEx(unsigned session, unsigned ownKey, unsigned peerKey, MTkeySize keySizeCode, unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (key == nullptr || ownKey == 0 || peerKey == 0) return DOZA_INVALID_PARAMETER;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (keySizeCode != MT_KEY_128 && keySizeCode != MT_KEY_192 && keySizeCode != MT_KEY_256) {
        return DOZA_KEY_SIZE_INVALID;
    }
    Wiped<DoZA_ECRecord> own;
    Wiped<DoZA_ECRecord> peer;
    if (KMM_Export(session, KT_ECDH | KF_SECRET, ownKey, &own.value) != 0 ||
        KMM_Export(session, KT_ECDH | KF_PUBLIC, peerKey, &peer.value) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(1072);
    if (c == nullptr) return DOZA_FUNCTION_FAILED;
    unsigned rv = DoZA_Set_Curve(c, DOZA_CURVE_SECP160R1);
    Wiped<unsigned char[20]> secret;
    if (rv == DOZA_OK) rv = Compute_ECDH_key(MT_ENGINE_ZIDIRUDIDO, c, &own.value, &peer.value, secret.value, 20);
    destroy_ZidiruDidoContainer(c);
    if (rv != DOZA_OK) return rv;
    const unsigned n = Trans_Key_Type(keySizeCode) / 8;
    if (n > 35) return DOZA_KEY_SIZE_INVALID;
    Wiped<DoZA_SymRecord> record;
    record.value.flags = KT_AES | KF_SECRET;
    record.value.length = n;
    if (n <= 20) {
        std::memcpy(record.value.key, secret.value, n);
    } else {
        std::memcpy(record.value.key, secret.value, 20);
        for (unsigned j = 0; j + 21 <= n; ++j) record.value.key[20 + j] = secret.value[j] ^ IV[j];
    }
    return KMM_Import(session, KT_AES | KF_SECRET, &record.value, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned C_DeriveKey(unsigned session, unsigned ownKey, unsigned peerKey, unsigned* key)
{
    return C_DeriveKeyEx(session, ownKey, peerKey, MT_KEY_128, key);
}

unsigned C_Save_Key(unsigned session, const char* path)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (path == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned rc = KMM_SaveFile(session, path);
    // With nothing to save the old file stays and the call succeeds.
    return (rc == 0 || rc == 1) ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned C_Load_Key(unsigned session, const char* path)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (path == nullptr) return DOZA_INVALID_PARAMETER;
    return KMM_LoadFile(session, path) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned C_SeedRandom(const unsigned char* seed, unsigned length)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (seed == nullptr || length == 0) return DOZA_INVALID_PARAMETER;
    if (length > 16) return DOZA_FUNCTION_FAILED;
    DoZAMutexLock();
    std::memset(Si_ANSI_X9_31, 0, sizeof(Si_ANSI_X9_31));
    std::memcpy(Si_ANSI_X9_31, seed, length);
    DoZAMutexUnlock();
    return DOZA_OK;
}

unsigned C_GenerateRandom(unsigned char* out, unsigned length)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (out == nullptr || length == 0) return DOZA_INVALID_PARAMETER;
    if (length > 0x1FFFFFFF) return DOZA_INVALID_PARAMETER;
    DoZAMutexLock();
    const int32_t rc = VDRM_RNG_X931(Si_ANSI_X9_31, length * 8, out);
    DoZAMutexUnlock();
    return rc == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}
