// Key generation that the key manager calls back: symmetric keys from the
// generator of key generation, RSA and EC key pairs through the algorithm
// layer's containers.
#include "DoZA/DoZA/DoZAKeyGen.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/middle/RSA.h"

namespace {

// Seed state of symmetric key generation; separate from C_SeedRandom's.
unsigned char g_keyGenSeed[16];

} // namespace

// Called back through kGenerators while KMM_Generate holds the mutex. It checks the session, the
// buffer and the engine in that order, then draws the key from the generator state kept for key
// generation.
unsigned Generate_Symmetric_Key(unsigned session, unsigned bits, unsigned char* out)
{
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Session ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (out == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned engine = Get_Map_Data(MF_ENGINE, MW_SYMMETRIC, s->mapping);
    // The engine only decides whether generation is allowed: both accepted engines draw from the
    // same generator and the same seed state.
    if (engine != MT_ENGINE_ZIDIRUDIDO && engine != MT_ENGINE_ARIA) return DOZA_ENGINE_INVALID;
    if (bits == 0) return DOZA_OK;
    // The generator counts in bits, so a request for 128 writes 16 bytes to out.
    return VDRM_RNG_X931(g_keyGenSeed, bits, out) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

// The session's asymmetric word must name the engine and a padding accepted here; the size then
// picks the container. Lengths go into the record only after success.
unsigned generate_RSA_keypair(unsigned session, void* rsaRecord, unsigned bits)
{
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Session ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (rsaRecord == nullptr) return DOZA_INVALID_PARAMETER;
    if (Get_Map_Data(MF_ENGINE, MW_ASYMMETRIC, s->mapping) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    const unsigned padding = Get_Map_Data(MF_PADDING, MW_ASYMMETRIC, s->mapping);
    if (padding != MT_PAD_OAEP && padding != MT_PAD_NONE) return DOZA_PADDING_INVALID;
    uint32_t id;
    if (bits == 1024) {
        id = ZD_ID_RSA1024_B;
    } else if (bits == 2048) {
        id = ZD_ID_RSA2048;
    } else {
        // Sizes other than 1024 and 2048 end with the engine code, not a key-size code.
        return DOZA_ENGINE_INVALID;
    }
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
    if (c == nullptr) return DOZA_FUNCTION_FAILED;
    DoZA_RSARecord* record = static_cast<DoZA_RSARecord*>(rsaRecord);
    uint32_t nLen = 0, eLen = 0, dLen = 0;
    // The call takes modulus, public exponent, private exponent, while the record keeps them in
    // the opposite order: private in comp[0], public in comp[1], modulus in comp[2].
    const int32_t rc = c->rsaGenerateKey(c, VDRM_RSAES_OAEP, record->comp[2].value, &nLen, record->comp[1].value, &eLen,
                                         record->comp[0].value, &dLen);
    // Destroyed before the result is tested, so success and failure both release the container.
    destroy_ZidiruDidoContainer(c);
    if (rc != 0) return DOZA_FUNCTION_FAILED;
    record->comp[2].length = nLen;
    record->comp[1].length = eLen;
    record->comp[0].length = dLen;
    return DOZA_OK;
}

namespace {

// Shared by ECDSA and ECDH, which differ only in the container id. The curve must be set on the
// container before the key pair is generated, and a failed set skips generation.
unsigned genECKeypair(unsigned curveId, void* ecRecord, uint32_t containerId)
{
    const DoZA_Curve* curve = DoZA_Find_Curve(curveId);
    // The curve arithmetic works on 160-bit values: only secp160r1 is set up.
    if (curve == nullptr || curveId != DOZA_CURVE_SECP160R1) return DOZA_INVALID_PARAMETER;
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(containerId);
    if (c == nullptr) return DOZA_FUNCTION_FAILED;
    DoZA_ECRecord* record = static_cast<DoZA_ECRecord*>(ecRecord);
    uint32_t dLen = 0, xLen = 0, yLen = 0;
    // Field values are 20 bytes, but the group order takes 21 because it has a leading 0x01 byte.
    int32_t rc =
        c->curveSet(c, curveId, curve->p, 20, curve->a, 20, curve->b, 20, curve->x, 20, curve->y, 20, curve->order, 21);
    if (rc == 0) rc = c->ecGenKeyPair(c, record->priv, &dLen, record->x, &xLen, record->y, &yLen);
    destroy_ZidiruDidoContainer(c);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "ZidiruDido_gen_EC_keypair is failed.\n");
        return DOZA_FUNCTION_FAILED;
    }
    // Recorded as the curve's fixed width. Compute_ECDH_key later refuses any private, x or y
    // length other than 20.
    record->privLength = 20;
    record->xLength = 20;
    record->yLength = 20;
    return DOZA_OK;
}

} // namespace

unsigned ZidiruDido_gen_ECDSA_keypair(unsigned curveId, void* ecRecord)
{
    return genECKeypair(curveId, ecRecord, ZD_ID_ECDSA);
}

unsigned ZidiruDido_gen_ECDH_keypair(unsigned curveId, void* ecRecord)
{
    return genECKeypair(curveId, ecRecord, ZD_ID_ECDH);
}

namespace {

// The checks both EC key-pair generators make first, each with its printed line.
unsigned checkECKeypairRequest(unsigned session, unsigned curveId, const void* ecRecord, const char* function)
{
    if (curveId == 0) {
        DoZA_Print(DOZA_STDOUT, "EC_ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (ecRecord == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Key buffer to store is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Session ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    // The engine comes from the sign word for ECDH as well, so a change to the asymmetric word
    // alone does not affect this check.
    if (Get_Map_Data(MF_ENGINE, MW_SIGN, s->mapping) != MT_ENGINE_ZIDIRUDIDO) {
        DoZA_Print(DOZA_STDOUT, "This engine is not supported in %s function.\n", function);
        return DOZA_INVALID_PARAMETER;
    }
    return DOZA_OK;
}

} // namespace

unsigned generate_ECDH_keypair(unsigned session, unsigned curveId, void* ecRecord)
{
    const unsigned rv = checkECKeypairRequest(session, curveId, ecRecord, "generate_ECDH_keypair");
    if (rv != DOZA_OK) return rv;
    // Tested here to print a specific line; genECKeypair would refuse another curve too, but
    // silently.
    if (curveId != DOZA_CURVE_SECP160R1) {
        DoZA_Print(DOZA_STDOUT, "ZidiruDido can't support this EC ID\n");
        return DOZA_INVALID_PARAMETER;
    }
    return ZidiruDido_gen_ECDH_keypair(curveId, ecRecord);
}

unsigned generate_ECDSA_keypair(unsigned session, unsigned curveId, void* ecRecord)
{
    const unsigned rv = checkECKeypairRequest(session, curveId, ecRecord, "generate_EC_keypair");
    if (rv != DOZA_OK) return rv;
    // No curve test of its own: a curve other than secp160r1 is turned down inside genECKeypair
    // with the same code.
    return ZidiruDido_gen_ECDSA_keypair(curveId, ecRecord);
}
