/*
 * Turns a container id into a working container for public-key, MAC and X9.31 generator
 * operations: one switch creates the context and sets the function pointers belonging to that id,
 * and the context is then stored through c->ctx. The release function frees that context but
 * leaves the pointers and the c->ctx slot itself in place. The caller supplies the slot, and must
 * have c->id set before releasing, because filling works from its own id argument and does not
 * write the field. Filling overwrites the slot without freeing, so an earlier context has to be
 * released first.
 */
#include "DoZA/ZidiruDido/container/ContainerPublicKey.h"

#include "DoZA/ZidiruDido/base/ECC.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/middle/CMAC.h"
#include "DoZA/ZidiruDido/middle/DSA.h"
#include "DoZA/ZidiruDido/middle/ECDH.h"
#include "DoZA/ZidiruDido/middle/ECDSA.h"
#include "DoZA/ZidiruDido/middle/GeneratorX931.h"
#include "DoZA/ZidiruDido/middle/HMAC.h"
#include "DoZA/ZidiruDido/middle/RSA.h"

#include <cstdlib>

namespace {

// Shared by all the RSA ids; the key size is not recorded here but goes into the context through
// the argument of VDRM_RSA_InitCrt.
void fillRsa(ZidiruDidoContainer* c)
{
    c->rsaGenerateKey = VDRM_RSA_GenerateKey;
    c->rsaGenerateND = VDRM_RSA_GenerateND;
    c->rsaSetNED = VDRM_RSA_setNED;
    c->asymEncrypt = VDRM_RSA_encrypt;
    c->asymDecrypt = VDRM_RSA_decrypt;
    c->sign = VDRM_RSA_sign;
    c->verify = VDRM_RSA_verify;
}

void fillCurve(ZidiruDidoContainer* c)
{
    c->curveSet = VDRM_ECC_Set_CTX;
    c->ecGenKeyPair = VDRM_ECC_genKeypair;
    c->ecSetKeyPair = VDRM_ECC_setKeypair;
}

} // namespace

// Returns false for a null container, a missing slot or an id not handled here, in each case
// before changing anything. True means that the id was recognised, not that the context was
// allocated.
bool ZD_FillPublicKeyContainer(ZidiruDidoContainer* c, uint32_t id)
{
    if (c == nullptr || c->ctx == nullptr) {
        return false;
    }
    void* ctx = nullptr;
    switch (id) {
    case ZD_ID_X931:
        ctx = CCMalloc(sizeof(VDRM_X931_CTX));
        c->rngSeed = VDRM_X931_seed;
        c->rngGet = VDRM_X931_get;
        break;
    case ZD_ID_CMAC:
        ctx = CCMalloc(sizeof(VDRM_CMAC_CTX));
        c->macInit = VDRM_CMAC_init;
        c->macUpdate = VDRM_CMAC_update;
        c->macFinal = VDRM_CMAC_final;
        c->mac = VDRM_CMAC_getMAC;
        break;
    // The five ids get the same context size and pointers; nothing set here tells the hashes
    // apart.
    case ZD_ID_HMAC_MD5:
    case ZD_ID_HMAC_SHA1:
    case ZD_ID_HMAC_SHA256:
    case ZD_ID_HMAC_SHA384:
    case ZD_ID_HMAC_SHA512:
        ctx = CCMalloc(sizeof(VDRM_HMAC_CTX));
        c->macInit = VDRM_HMAC_init;
        c->macUpdate = VDRM_HMAC_update;
        c->macFinal = VDRM_HMAC_final;
        c->mac = VDRM_HMAC_getMAC;
        break;
    case ZD_ID_RSA1024:
    case ZD_ID_RSA1024_B:
        // The argument is the modulus size in bytes: 1024 / 8 = 128, and likewise 256, 384 and 64
        // below.
        ctx = VDRM_RSA_InitCrt(128);
        fillRsa(c);
        break;
    case ZD_ID_RSA2048:
        ctx = VDRM_RSA_InitCrt(256);
        fillRsa(c);
        break;
    case ZD_ID_RSA3072:
        ctx = VDRM_RSA_InitCrt(384);
        fillRsa(c);
        break;
    case ZD_ID_RSA512:
        ctx = VDRM_RSA_InitCrt(64);
        fillRsa(c);
        break;
    case ZD_ID_DSA:
        ctx = VDRM_DSA_InitCrt();
        c->dsaGenParam = VDRM_DSA_GenParam;
        c->dsaSetParam = VDRM_DSA_SetParam;
        c->dsaGenKeyPair = VDRM_DSA_GenKeypair;
        c->dsaSetKeyPair = VDRM_DSA_SetKeyPair;
        c->sign = VDRM_DSA_sign;
        c->verify = VDRM_DSA_verify;
        break;
    case ZD_ID_ECDSA:
        ctx = VDRM_CURVE_Init();
        fillCurve(c);
        c->sign = VDRM_ECDSA_sign;
        c->verify = VDRM_ECDSA_verify;
        break;
    case ZD_ID_ECDH:
        ctx = VDRM_CURVE_Init();
        fillCurve(c);
        c->dhFirstPhase = VDRM_generateDH1stPhaseKey;
        c->dhSharedKey = VDRM_generateDHKey;
        break;
    default: return false;
    }
    // A context that could not be allocated is stored as it comes: every operation
    // on the container then answers -3002.
    *c->ctx = ctx;
    return true;
}

void ZD_ReleasePublicKeyContext(ZidiruDidoContainer* c)
{
    // An empty slot returns early, so releasing twice or after a failed allocation does nothing.
    if (c == nullptr || c->ctx == nullptr || *c->ctx == nullptr) {
        return;
    }
    // The range test relies on the HMAC ids being consecutive, with MD5 lowest and SHA512 highest.
    // The HMAC release needs the context, so it must run before the free.
    if (c->id >= ZD_ID_HMAC_MD5 && c->id <= ZD_ID_HMAC_SHA512) {
        ZD_HMAC_Release(static_cast<VDRM_HMAC_CTX*>(*c->ctx));
    }
    std::free(*c->ctx);
    *c->ctx = nullptr;
}
