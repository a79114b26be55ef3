#pragma once
// ZidiruDido algorithm container: one record per algorithm use. It names the
// algorithm by id, owns the algorithm's context (through a one-pointer cell) and
// carries a table of 31 operation pointers that callers invoke.
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Result codes shared by the whole algorithm layer.
constexpr int32_t ZD_SUCCESS = 0;
constexpr int32_t ZD_ERR_GENERAL = -3000;      // arithmetic step failed
constexpr int32_t ZD_ERR_MEMORY = -3001;       // allocation failed
constexpr int32_t ZD_ERR_NULL = -3002;         // required pointer is null
constexpr int32_t ZD_ERR_INVALID = -3003;      // invalid argument / length / padding
constexpr int32_t ZD_ERR_TOO_LONG = -3004;     // message too long for the padding
constexpr int32_t ZD_ERR_VERIFY = -3011;       // signature padding or hash mismatch
constexpr int32_t ZD_ERR_NO_INVERSE = -3012;   // no modular inverse
constexpr int32_t ZD_ERR_NEGATIVE = -3013;     // negative number where non-negative needed
constexpr int32_t ZD_ERR_INFINITY = -3014;     // point at infinity
constexpr int32_t ZD_ERR_DOES_NOT_FIT = -3015; // value does not fit the destination

// ---------------------------------------------------------------------------
// Algorithm ids.
constexpr uint32_t ZD_ID_X931 = 1011;
constexpr uint32_t ZD_ID_MD5 = 1021;
constexpr uint32_t ZD_ID_SHA1 = 1022;
constexpr uint32_t ZD_ID_SHA256 = 1023;
constexpr uint32_t ZD_ID_SHA384 = 1024;
constexpr uint32_t ZD_ID_SHA512 = 1025;
constexpr uint32_t ZD_ID_CMAC = 1031;
constexpr uint32_t ZD_ID_HMAC_MD5 = 1032;
constexpr uint32_t ZD_ID_HMAC_SHA1 = 1033;
constexpr uint32_t ZD_ID_HMAC_SHA256 = 1034;
constexpr uint32_t ZD_ID_HMAC_SHA384 = 1035;
constexpr uint32_t ZD_ID_HMAC_SHA512 = 1036;
constexpr uint32_t ZD_ID_AES128 = 1041;
constexpr uint32_t ZD_ID_DES = 1042;
constexpr uint32_t ZD_ID_TDES = 1043;
constexpr uint32_t ZD_ID_TDES_3KEY = 1044; // key-schedule id only, no container
constexpr uint32_t ZD_ID_RC4 = 1045;
constexpr uint32_t ZD_ID_SNOW2 = 1046;
constexpr uint32_t ZD_ID_AES192 = 1047;
constexpr uint32_t ZD_ID_AES256 = 1048;
constexpr uint32_t ZD_ID_RSA1024 = 1051;
constexpr uint32_t ZD_ID_RSA1024_B = 1054;
constexpr uint32_t ZD_ID_RSA2048 = 1055;
constexpr uint32_t ZD_ID_RSA3072 = 1056;
constexpr uint32_t ZD_ID_RSA512 = 1057;
constexpr uint32_t ZD_ID_DSA = 1061;
constexpr uint32_t ZD_ID_ECDSA = 1062;
constexpr uint32_t ZD_ID_ECDH = 1072;

// Symmetric mode ids: 111x encrypt, 112x decrypt.
constexpr uint32_t ZD_MODE_ECB_ENC = 1111;
constexpr uint32_t ZD_MODE_CBC_ENC = 1112;
constexpr uint32_t ZD_MODE_CFB_ENC = 1113;
constexpr uint32_t ZD_MODE_OFB_ENC = 1114;
constexpr uint32_t ZD_MODE_CTR_ENC = 1115;
constexpr uint32_t ZD_MODE_ECB_DEC = 1121;
constexpr uint32_t ZD_MODE_CBC_DEC = 1122;
constexpr uint32_t ZD_MODE_CFB_DEC = 1123;
constexpr uint32_t ZD_MODE_OFB_DEC = 1124;
constexpr uint32_t ZD_MODE_CTR_DEC = 1125;

// Symmetric padding ids (0 behaves as 1201).
constexpr uint32_t ZD_PAD_DEFAULT = 0;
constexpr uint32_t ZD_PAD_PKCS7 = 1201;        // n bytes of value n
constexpr uint32_t ZD_PAD_PKCS7_MINUS1 = 1202; // n bytes of value n - 1
constexpr uint32_t ZD_PAD_ZERO = 1203;         // zero bytes
constexpr uint32_t ZD_PAD_NONE = 1204;         // no padding

// ---------------------------------------------------------------------------
// Operation slot signatures. Every operation except the one-block functions takes
// the container first and returns a result code.
struct ZidiruDidoContainer;
using ZD_Container = ZidiruDidoContainer;

using ZD_RngSeedFn = int32_t (*)(ZD_Container*, const uint8_t* seed16);
using ZD_RngGetFn = int32_t (*)(ZD_Container*, uint32_t bits, uint8_t* out);

using ZD_HashInitFn = int32_t (*)(ZD_Container*);
using ZD_HashUpdateFn = int32_t (*)(ZD_Container*, const uint8_t* data, uint32_t len);
using ZD_HashFinalFn = int32_t (*)(ZD_Container*, uint8_t* digest);
using ZD_HashOneShotFn = int32_t (*)(ZD_Container*, const uint8_t* data, uint32_t len, uint8_t* digest);

using ZD_MacInitFn = int32_t (*)(ZD_Container*, const uint8_t* key, uint32_t keyLen);
using ZD_MacUpdateFn = int32_t (*)(ZD_Container*, const uint8_t* data, uint32_t len);
using ZD_MacFinalFn = int32_t (*)(ZD_Container*, uint8_t* mac, uint32_t* macLen);
using ZD_MacOneShotFn = int32_t (*)(ZD_Container*, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                                    uint32_t len, uint8_t* mac, uint32_t* macLen);

using ZD_DhFirstPhaseFn = int32_t (*)(ZD_Container*, uint8_t* privateKey, uint8_t* publicPoint);
using ZD_DhSharedKeyFn = int32_t (*)(ZD_Container*, const uint8_t* privateKey, const uint8_t* peerPoint,
                                     uint8_t* sharedSecret);

// Cipher init: mode, padding, key, key length, IV (may be null).
using ZD_CipherInitFn = int32_t (*)(ZD_Container*, uint32_t mode, uint32_t padding, const uint8_t* key, uint32_t keyLen,
                                    const uint8_t* iv);
// Cipher process / final: input, input length, output, output count.
using ZD_CipherProcessFn = int32_t (*)(ZD_Container*, const uint8_t* in, uint32_t inLen, uint8_t* out,
                                       uint32_t* outLen);
using ZD_CipherFinalFn = ZD_CipherProcessFn;
// One-block functions: output, input, key.
using ZD_BlockFn = int32_t (*)(uint8_t* out, const uint8_t* in, const uint8_t* key);

// Asymmetric encrypt / decrypt / sign: input, input length, output, output length.
using ZD_AsymFn = int32_t (*)(ZD_Container*, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen);
using ZD_SignFn = ZD_AsymFn;
// Verify: hash, hash length, signature, signature length, verdict.
using ZD_VerifyFn = int32_t (*)(ZD_Container*, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                                uint32_t sigLen, int32_t* verdict);

using ZD_DsaGenParamFn = int32_t (*)(ZD_Container*, uint32_t sizeIndex, uint8_t* p, uint32_t* pLen, uint8_t* q,
                                     uint32_t* qLen, uint8_t* g, uint32_t* gLen);
using ZD_DsaSetParamFn = int32_t (*)(ZD_Container*, const uint8_t* p, uint32_t pLen, const uint8_t* q, uint32_t qLen,
                                     const uint8_t* g, uint32_t gLen);
using ZD_DsaGenKeyPairFn = int32_t (*)(ZD_Container*, uint8_t* y, uint32_t* yLen, uint8_t* x, uint32_t* xLen);
using ZD_DsaSetKeyPairFn = int32_t (*)(ZD_Container*, const uint8_t* y, uint32_t yLen, const uint8_t* x, uint32_t xLen);

using ZD_RsaGenKeyFn = int32_t (*)(ZD_Container*, uint32_t padding, uint8_t* n, uint32_t* nLen, uint8_t* e,
                                   uint32_t* eLen, uint8_t* d, uint32_t* dLen);
using ZD_RsaGenNDFn = int32_t (*)(ZD_Container*, uint32_t padding, const uint8_t* e, uint32_t eLen, uint8_t* n,
                                  uint32_t* nLen, uint8_t* d, uint32_t* dLen);
using ZD_RsaSetNEDFn = int32_t (*)(ZD_Container*, uint32_t padding, const uint8_t* n, uint32_t nLen, const uint8_t* e,
                                   uint32_t eLen, const uint8_t* d, uint32_t dLen);

using ZD_CurveSetFn = int32_t (*)(ZD_Container*, uint32_t curveId, const uint8_t* p, uint32_t pLen, const uint8_t* a,
                                  uint32_t aLen, const uint8_t* b, uint32_t bLen, const uint8_t* gx, uint32_t gxLen,
                                  const uint8_t* gy, uint32_t gyLen, const uint8_t* n, uint32_t nLen);
using ZD_EcGenKeyPairFn = int32_t (*)(ZD_Container*, uint8_t* d, uint32_t* dLen, uint8_t* qx, uint32_t* qxLen,
                                      uint8_t* qy, uint32_t* qyLen);
using ZD_EcSetKeyPairFn = int32_t (*)(ZD_Container*, const uint8_t* d, uint32_t dLen, const uint8_t* qx, uint32_t qxLen,
                                      const uint8_t* qy, uint32_t qyLen);

// ---------------------------------------------------------------------------
struct ZidiruDidoContainer {
    uint32_t id; // algorithm id; 0 after destruction
    void** ctx;  // one-pointer cell holding the algorithm's context

    ZD_RngSeedFn rngSeed;             // 1
    ZD_RngGetFn rngGet;               // 2
    ZD_HashInitFn hashInit;           // 3
    ZD_HashUpdateFn hashUpdate;       // 4
    ZD_HashFinalFn hashFinal;         // 5
    ZD_HashOneShotFn hash;            // 6
    ZD_MacInitFn macInit;             // 7
    ZD_MacUpdateFn macUpdate;         // 8
    ZD_MacFinalFn macFinal;           // 9
    ZD_MacOneShotFn mac;              // 10
    ZD_DhFirstPhaseFn dhFirstPhase;   // 11
    ZD_DhSharedKeyFn dhSharedKey;     // 12
    ZD_CipherInitFn cipherInit;       // 13
    ZD_CipherProcessFn cipherProcess; // 14
    ZD_CipherFinalFn cipherFinal;     // 15
    ZD_BlockFn blockEncrypt;          // 16
    ZD_BlockFn blockDecrypt;          // 17
    ZD_AsymFn asymEncrypt;            // 18
    ZD_AsymFn asymDecrypt;            // 19
    ZD_SignFn sign;                   // 20
    ZD_VerifyFn verify;               // 21
    ZD_DsaGenParamFn dsaGenParam;     // 22
    ZD_DsaSetParamFn dsaSetParam;     // 23
    ZD_DsaGenKeyPairFn dsaGenKeyPair; // 24
    ZD_DsaSetKeyPairFn dsaSetKeyPair; // 25
    ZD_RsaGenKeyFn rsaGenerateKey;    // 26
    ZD_RsaGenNDFn rsaGenerateND;      // 27
    ZD_RsaSetNEDFn rsaSetNED;         // 28
    ZD_CurveSetFn curveSet;           // 29
    ZD_EcGenKeyPairFn ecGenKeyPair;   // 30
    ZD_EcSetKeyPairFn ecSetKeyPair;   // 31
};

// The context of a container, or null when the container or its cell is missing.
inline void* ZD_Context(const ZidiruDidoContainer* c)
{
    return (c != nullptr && c->ctx != nullptr) ? *c->ctx : nullptr;
}

// The container operations of a hash over its plain init / update / final: each
// answers -3002 without a context, -3003 for a container of another algorithm
// (whose context has another shape and size) and -3002 for a missing data or
// digest pointer; the context is left as it was on every refusal.
template <uint32_t Id, typename Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, const uint8_t*, uint32_t),
          void (*Final)(Ctx*, uint8_t*)>
struct ZD_HashOps {
    static int32_t init(ZidiruDidoContainer* c)
    {
        Ctx* ctx = context(c);
        if (ctx == nullptr) return ZD_ERR_NULL;
        if (c->id != Id) return ZD_ERR_INVALID;
        Init(ctx);
        return ZD_SUCCESS;
    }
    static int32_t update(ZidiruDidoContainer* c, const uint8_t* data, uint32_t len)
    {
        Ctx* ctx = context(c);
        if (ctx == nullptr) return ZD_ERR_NULL;
        if (c->id != Id) return ZD_ERR_INVALID;
        if (len > 0 && data == nullptr) return ZD_ERR_NULL;
        if (len > 0) Update(ctx, data, len);
        return ZD_SUCCESS;
    }
    static int32_t final(ZidiruDidoContainer* c, uint8_t* digest)
    {
        Ctx* ctx = context(c);
        if (ctx == nullptr) return ZD_ERR_NULL;
        if (c->id != Id) return ZD_ERR_INVALID;
        if (digest == nullptr) return ZD_ERR_NULL;
        Final(ctx, digest);
        return ZD_SUCCESS;
    }
    static int32_t hash(ZidiruDidoContainer* c, const uint8_t* data, uint32_t len, uint8_t* digest)
    {
        Ctx* ctx = context(c);
        if (ctx == nullptr) return ZD_ERR_NULL;
        if (c->id != Id) return ZD_ERR_INVALID;
        if (digest == nullptr || (len > 0 && data == nullptr)) return ZD_ERR_NULL;
        Init(ctx);
        if (len > 0) Update(ctx, data, len);
        Final(ctx, digest);
        return ZD_SUCCESS;
    }

private:
    static Ctx* context(ZidiruDidoContainer* c) { return static_cast<Ctx*>(ZD_Context(c)); }
};

// Allocates size bytes filled with zero; null on failure.
void* CCMalloc(size_t size);

// Creates a container for the algorithm id; null for an id without an algorithm
// or when memory runs out. The caller owns the result.
ZidiruDidoContainer* create_ZidiruDidoContainer(uint32_t id);

// Frees the container and its context. Null does nothing.
void destroy_ZidiruDidoContainer(ZidiruDidoContainer* container);

// Releases the context of a generator, MAC or public-key container (ids of the
// public-key half of the layer), including any further heap blocks it owns, and
// frees the context block itself; destruction clears the cell afterwards.
// Defined beside ZD_FillPublicKeyContainer.
void ZD_ReleasePublicKeyContext(ZidiruDidoContainer* container);
