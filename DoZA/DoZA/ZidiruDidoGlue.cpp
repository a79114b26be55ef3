// Glue between DoZA's dispatch functions and the ZidiruDido algorithm layer:
// picks the container, translates DoZA's mode, padding and key-size codes into
// ZidiruDido's ids, feeds the data through the container and turns every
// algorithm-layer error into DoZA's "Function failed" after a printed line.
#include <cstdio>
#include <cstring>

#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

constexpr unsigned kEncrypt = 1;
constexpr unsigned kDecrypt = 2;

constexpr uint32_t kRsaPss = 1138;
constexpr uint32_t kRsaOaep = 1132;
constexpr uint32_t kNoPadding = 1204;

void dropContainer(DoZA_EnginePackage* pkg)
{
    if (pkg->container != nullptr) {
        destroy_ZidiruDidoContainer(pkg->container);
        pkg->container = nullptr;
    }
}

// Creates the container of an operation, replacing one left behind.
bool newContainer(DoZA_EnginePackage* pkg, uint32_t id)
{
    dropContainer(pkg);
    pkg->container = create_ZidiruDidoContainer(id);
    return pkg->container != nullptr;
}

// Mode id for DoZA's mode code and the operation; 0 when unknown.
uint32_t modeId(unsigned mode, int operation)
{
    unsigned index;
    switch (mode) {
    case MT_MODE_ECB: index = 1; break;
    case MT_MODE_CBC: index = 2; break;
    case MT_MODE_CFB: index = 3; break;
    case MT_MODE_OFB: index = 4; break;
    case MT_MODE_CTR: index = 5; break;
    default: return 0;
    }
    return (operation == static_cast<int>(kEncrypt) ? 1110 : 1120) + index;
}

uint32_t paddingId(unsigned padding)
{
    if (padding == MT_PAD_NONE) return 1204;
    if (padding == MT_PAD_PKCS7) return 1201;
    return 0;
}

// The printed lines of one block-cipher family.
struct BlockFamily {
    unsigned block;
    const char* encInitFail;
    const char* decInitFail;
    const char* updateFail;
    const char* encFinalFail;
    const char* decFinalFail;
    const char* lengthFail;
};

const BlockFamily kAes = {16,
                          "CRYPTO CORE AES Encrypt Init fail!! check error code[%d]\n",
                          "CRYPTO CORE AES Decrypt Init fail!! check error code[%d]\n",
                          "CRYPTO CORE AES Update fail!! check error code[%d]\n",
                          "CRYPTO CORE AES Encrypt Final fail!! check error code[%d]\n",
                          "CRYPTO CORE AES Decrypt Final fail!! check error code[%d]\n",
                          "Invalid input length. Check Padding. \n "};
const BlockFamily kDes = {8,
                          "CRYPTO CORE DES Encrypt Init fail!! check error code[%x]\n",
                          "CRYPTO CORE DES Decrypt Init fail!! check error code[%d]\n",
                          "CRYPTO CORE DES Update fail!! check error code[%x]\n",
                          "CRYPTO CORE DES Encrypt Final fail!! check error code[%x]\n",
                          "CRYPTO CORE DES Decrypt Final fail!! check error code[%x]\n",
                          "Invalid input length. Check Padding. \n"};
const BlockFamily kTdes = {8,
                           "CRYPTO CORE TDES Encrypt Init fail!! check error code[%d]\n",
                           "CRYPTO CORE TDES Decrypt Init fail!! check error code[%d]\n",
                           "CRYPTO CORE TDES Update fail!! check error code[%d]\n",
                           "CRYPTO CORE TDES Encrypt Final fail!! check error code[%d]\n",
                           "CRYPTO CORE TDES Decrypt Final fail!! check error code[%d]\n",
                           "Invalid input length. Check Padding.\n "};

unsigned blockInit(const BlockFamily& family, uint32_t containerId, DoZA_EngineContext* ctx,
                   DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation)
{
    if (operation != static_cast<int>(kEncrypt) && operation != static_cast<int>(kDecrypt)) return DOZA_OK;
    const uint32_t mode = modeId(ctx->mode, operation);
    if (mode == 0) return DOZA_MODE_INVALID;
    if (!newContainer(pkg, containerId)) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->cipherInit(pkg->container, mode, paddingId(ctx->padding), key, keyLength,
                                                  ctx->iv);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, operation == static_cast<int>(kEncrypt) ? family.encInitFail : family.decInitFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned blockUpdate(const BlockFamily& family, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                     const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                     int operation)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    if (ctx->padding == MT_PAD_NONE && inLength % family.block != 0) {
        DoZA_Print(DOZA_STDOUT, "%s", family.lengthFail);
        return DOZA_PADDING_INVALID;
    }
    unsigned length = inLength;
    if (operation == static_cast<int>(kDecrypt)) {
        if (inLength < family.block) return DOZA_FUNCTION_FAILED;
        length = inLength - family.block;
    }
    uint32_t produced = 0;
    const int32_t rc = pkg->container->cipherProcess(pkg->container, in, length, out, &produced);
    *outLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, family.updateFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned blockFinal(const BlockFamily& family, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                    const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                    int operation)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    uint32_t produced = 0;
    int32_t rc;
    if (operation == static_cast<int>(kDecrypt)) {
        if (in == nullptr || inLength < family.block) return DOZA_FUNCTION_FAILED;
        rc = pkg->container->cipherFinal(pkg->container, in + inLength - family.block, family.block,
                                         out + *outLength, &produced);
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, family.decFinalFail, rc);
            return DOZA_FUNCTION_FAILED;
        }
        *outLength += produced;
        if (ctx->padding == MT_PAD_NONE) *outLength += family.block;
    } else {
        rc = pkg->container->cipherFinal(pkg->container, nullptr, 0, out + *outLength, &produced);
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, family.encFinalFail, rc);
            return DOZA_FUNCTION_FAILED;
        }
        *outLength += produced;
    }
    dropContainer(pkg);
    return DOZA_OK;
}

unsigned keyBytesOf(unsigned keySizeCode)
{
    return Trans_Key_Type(keySizeCode) / 8;
}

} // namespace

// ---------------------------------------------------------------------------
// AES, DES, triple DES

unsigned CRYPTO_CORE_AES_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                              unsigned keyLength, int operation)
{
    uint32_t id;
    switch (keyBytesOf(ctx->keySize)) {
    case 16: id = 1041; break;
    case 24: id = 1047; break;
    case 32: id = 1048; break;
    default: return DOZA_KEY_SIZE_INVALID;
    }
    return blockInit(kAes, id, ctx, pkg, key, keyLength, operation);
}

unsigned CRYPTO_CORE_AES_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    return blockUpdate(kAes, ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned CRYPTO_CORE_AES_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                               unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    return blockFinal(kAes, ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned CRYPTO_CORE_DES_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                              unsigned, int operation)
{
    return blockInit(kDes, 1042, ctx, pkg, key, keyBytesOf(ctx->keySize), operation);
}

unsigned CRYPTO_CORE_DES_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    return blockUpdate(kDes, ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned CRYPTO_CORE_DES_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                               unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    return blockFinal(kDes, ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned CRYPTO_CORE_TDES_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                               unsigned, int operation)
{
    return blockInit(kTdes, 1043, ctx, pkg, key, keyBytesOf(ctx->keySize), operation);
}

unsigned CRYPTO_CORE_TDES_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                 unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    return blockUpdate(kTdes, ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned CRYPTO_CORE_TDES_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    return blockFinal(kTdes, ctx, pkg, in, inLength, out, outLength, operation);
}

// ---------------------------------------------------------------------------
// RC4

unsigned CRYPTO_CORE_RC4_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                              unsigned, int)
{
    if (!newContainer(pkg, 1045)) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->cipherInit(pkg->container, 0, 0, key, keyBytesOf(ctx->keySize), nullptr);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RC4 Init fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RC4_Update(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    uint32_t produced = 0;
    const int32_t rc = pkg->container->cipherProcess(pkg->container, in, inLength, out, &produced);
    *outLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RC4 Update fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RC4_Final(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char*, unsigned,
                               unsigned char*, unsigned*, int)
{
    dropContainer(pkg);
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// RSA encryption

namespace {

uint32_t rsaContainerId(unsigned keySizeCode)
{
    switch (keySizeCode) {
    case MT_KEY_1024: return 1054;
    case MT_KEY_2048: return 1055;
    case MT_KEY_512: return 1057;
    default: return 0;
    }
}

const DoZA_RSAComponent& modulusOf(const DoZA_RSAKey* key) { return key->pub.comp[2]; }
const DoZA_RSAComponent& publicExponentOf(const DoZA_RSAKey* key) { return key->pub.comp[1]; }
const DoZA_RSAComponent& privateExponentOf(const DoZA_RSAKey* key) { return key->pvt.comp[0]; }

} // namespace

unsigned CRYPTO_CORE_RSA_Init(DoZA_EngineContext*, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    const uint32_t id = rsaContainerId(keySizeCode);
    if (id == 0 || !newContainer(pkg, id)) return DOZA_FUNCTION_FAILED;
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RSA_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key,
                                int keyUse, const unsigned char* in, unsigned inLength, unsigned char* out,
                                unsigned* outLength, int operation)
{
    uint32_t padding;
    if (ctx->asymPadding == MT_PAD_OAEP) {
        padding = kRsaOaep;
    } else if (ctx->asymPadding == MT_PAD_NONE) {
        padding = kNoPadding;
    } else {
        return DOZA_PADDING_INVALID;
    }
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    const DoZA_RSAComponent& n = modulusOf(key);
    int32_t rc;
    if (keyUse == 1) {
        const DoZA_RSAComponent& e = publicExponentOf(key);
        rc = c->rsaSetNED(c, padding, n.value, n.length, e.value, e.length, nullptr, 0);
    } else {
        const DoZA_RSAComponent& d = privateExponentOf(key);
        rc = c->rsaSetNED(c, padding, n.value, n.length, nullptr, 0, d.value, d.length);
    }
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, operation == static_cast<int>(kEncrypt)
                        ? "CRYPTO CORE Encrypt RSA Key Set fail!! check error code[%d]\n"
                        : "CRYPTO CORE Decrypt RSA Key Set fail!! check error code[%d]\n",
                    rc);
        return DOZA_FUNCTION_FAILED;
    }
    uint32_t produced = 0;
    if (operation == static_cast<int>(kEncrypt)) {
        rc = c->asymEncrypt(c, in, inLength, out, &produced);
        *outLength = produced;
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RSA Encrypt fail!! check error code");
            return DOZA_FUNCTION_FAILED;
        }
    } else if (operation == static_cast<int>(kDecrypt)) {
        rc = c->asymDecrypt(c, in, inLength, out, &produced);
        *outLength = produced;
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RSA Decrypt fail!! check error code[%d]\n", rc);
            return DOZA_FUNCTION_FAILED;
        }
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RSA_Final(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// Digests

namespace {

unsigned hashInit(DoZA_EnginePackage* pkg, uint32_t id, const char* failLine)
{
    if (!newContainer(pkg, id)) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->hashInit(pkg->container);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, failLine, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned hashUpdate(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, const char* failLine)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->hashUpdate(pkg->container, in, inLength);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, failLine, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned hashFinal(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength, unsigned length,
                   const char* failLine)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    const int32_t rc = pkg->container->hashFinal(pkg->container, out);
    *outLength = length;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, failLine, rc);
        return DOZA_FUNCTION_FAILED;
    }
    dropContainer(pkg);
    return DOZA_OK;
}

} // namespace

unsigned CRYPTO_CORE_MD5_Init(DoZA_EnginePackage* pkg)
{
    return hashInit(pkg, 1021, "CRYPTO CORE MD5 Init fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_MD5_Update(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength)
{
    return hashUpdate(pkg, in, inLength, "CRYPTO CORE MD5 Update fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_MD5_Final(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)
{
    return hashFinal(pkg, out, outLength, 16, "CRYPTO CORE MD5 Final fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_SHA1_Init(DoZA_EnginePackage* pkg)
{
    return hashInit(pkg, 1022, "CRYPTO CORE SHA1 Init fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_SHA1_Update(DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength)
{
    return hashUpdate(pkg, in, inLength, "CRYPTO CORE SHA1 Update fail!! check error code[%d]\n");
}

unsigned CRYPTO_CORE_SHA1_Final(DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)
{
    return hashFinal(pkg, out, outLength, 20, "CRYPTO CORE SHA1 Final fail!! check error code[%d]\n");
}

// ---------------------------------------------------------------------------
// RSA signatures

unsigned CRYPTO_CORE_RSA_Sign_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    const uint32_t id = rsaContainerId(keySizeCode);
    if (id == 0 || !newContainer(pkg, id)) return DOZA_FUNCTION_FAILED;
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                     unsigned digestLength, unsigned char* signature, unsigned* signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    const DoZA_RSAComponent& n = modulusOf(key);
    const DoZA_RSAComponent& e = publicExponentOf(key);
    const DoZA_RSAComponent& d = privateExponentOf(key);
    int32_t rc = c->rsaSetNED(c, kRsaPss, n.value, n.length, e.value, e.length, d.value, d.length);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE Sign RSA Key Set fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    uint32_t produced = 0;
    rc = c->sign(c, digest, digestLength, signature, &produced);
    *signatureLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RSA Sign fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RSA_Sign_Final(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RSA_Verify_Init(DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    return CRYPTO_CORE_RSA_Sign_Init(pkg, keySizeCode);
}

unsigned CRYPTO_CORE_RSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest,
                                       unsigned digestLength, const unsigned char* signature,
                                       unsigned signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    const DoZA_RSAComponent& n = modulusOf(key);
    const DoZA_RSAComponent& e = publicExponentOf(key);
    int32_t rc = c->rsaSetNED(c, kRsaPss, n.value, n.length, e.value, e.length, nullptr, 0);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE Verify RSA Key Set fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    int32_t verdict = -1;
    rc = c->verify(c, digest, digestLength, signature, signatureLength, &verdict);
    if (rc == 0 && verdict != 0) rc = verdict;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RSA Verify fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RSA_Verify_Final(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// ECDSA

unsigned DoZA_Set_Curve(ZidiruDidoContainer* container, unsigned curveId)
{
    const DoZA_Curve* curve = DoZA_Find_Curve(curveId);
    // The curve arithmetic works on 160-bit values: only secp160r1 is set up.
    if (curve == nullptr || curveId != DOZA_CURVE_SECP160R1) return DOZA_INVALID_PARAMETER;
    const int32_t rc = container->curveSet(container, curveId, curve->p, 20, curve->a, 20, curve->b, 20, curve->x,
                                           20, curve->y, 20, curve->order, 21);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "ZidiruDido EC_setCurve is failed.\n");
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_ECDSA_Sign_Init(DoZA_EnginePackage* pkg)
{
    return newContainer(pkg, 1062) ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned CRYPTO_CORE_ECDSA_Sign_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                       const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                                       unsigned* signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    unsigned rv = DoZA_Set_Curve(c, key->curveId);
    if (rv != DOZA_OK) return rv;
    int32_t rc = c->ecSetKeyPair(c, key->priv, key->privLength, nullptr, 0, nullptr, 0);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE Sign ECDSA Key Set fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    uint32_t produced = 0;
    rc = c->sign(c, digest, digestLength, signature, &produced);
    *signatureLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE ECDSA Sign fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_ECDSA_Sign_Final(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}

unsigned CRYPTO_CORE_ECDSA_Verify_Init(DoZA_EnginePackage* pkg)
{
    return CRYPTO_CORE_ECDSA_Sign_Init(pkg);
}

unsigned CRYPTO_CORE_ECDSA_Verify_Update(DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                         const unsigned char* digest, unsigned digestLength,
                                         const unsigned char* signature, unsigned signatureLength)
{
    if (pkg->container == nullptr || key == nullptr) return DOZA_FUNCTION_FAILED;
    ZidiruDidoContainer* c = pkg->container;
    unsigned rv = DoZA_Set_Curve(c, key->curveId);
    if (rv != DOZA_OK) return rv;
    int32_t rc = c->ecSetKeyPair(c, nullptr, 0, key->x, key->xLength, key->y, key->yLength);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE Verify ECDSA Key Set fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    int32_t verdict = -1;
    rc = c->verify(c, digest, digestLength, signature, signatureLength, &verdict);
    if (rc == 0 && verdict != 0) rc = verdict;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE ECDSA Verify fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_ECDSA_Verify_Final(DoZA_EnginePackage* pkg)
{
    dropContainer(pkg);
    return DOZA_OK;
}
