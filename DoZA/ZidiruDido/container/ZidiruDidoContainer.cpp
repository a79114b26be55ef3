/*
 * Builds and tears down the container through which callers reach one algorithm, chosen by a
 * numeric id. Creation allocates the struct and a one-pointer cell for the context, then stores a
 * context and function pointers that match the id. Destruction classifies the id again to decide
 * how that context is released, so the id must stay unchanged while the container lives. Symmetric
 * and hash ids are filled in here; generator, MAC and public-key ids are passed on to
 * ZD_FillPublicKeyContainer.
 */
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdio>
#include <cstdlib>

#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/MD5.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/SHA2.h"
#include "DoZA/ZidiruDido/base/TDES.h"
#include "DoZA/ZidiruDido/container/ContainerPublicKey.h"
#include "DoZA/ZidiruDido/middle/StreamingCipher.h"

namespace {

// Create and destroy both rely on this list: an id missing here is refused at creation, and
// destroy would release nothing for it. Keep it in step with the ids that
// ZD_FillPublicKeyContainer accepts.
bool isPublicKeyId(uint32_t id)
{
    switch (id) {
    case ZD_ID_X931:
    case ZD_ID_CMAC:
    case ZD_ID_HMAC_MD5:
    case ZD_ID_HMAC_SHA1:
    case ZD_ID_HMAC_SHA256:
    case ZD_ID_HMAC_SHA384:
    case ZD_ID_HMAC_SHA512:
    case ZD_ID_RSA1024:
    case ZD_ID_RSA1024_B:
    case ZD_ID_RSA2048:
    case ZD_ID_RSA3072:
    case ZD_ID_RSA512:
    case ZD_ID_DSA:
    case ZD_ID_ECDSA:
    case ZD_ID_ECDH: return true;
    default: return false;
    }
}

void setHashSlots(ZidiruDidoContainer* c, ZD_HashInitFn init, ZD_HashUpdateFn update, ZD_HashFinalFn final,
                  ZD_HashOneShotFn hash)
{
    c->hashInit = init;
    c->hashUpdate = update;
    c->hashFinal = final;
    c->hash = hash;
}

// The defaulted arguments let a stream cipher pass just two functions. The other three slots then
// hold null, so code that calls through them has to test first.
void setCipherSlots(ZidiruDidoContainer* c, ZD_CipherInitFn init, ZD_CipherProcessFn process,
                    ZD_CipherFinalFn final = nullptr, ZD_BlockFn encrypt = nullptr, ZD_BlockFn decrypt = nullptr)
{
    c->cipherInit = init;
    c->cipherProcess = process;
    c->cipherFinal = final;
    c->blockEncrypt = encrypt;
    c->blockDecrypt = decrypt;
}

// Fills context and slots for the symmetric and hash ids; false for any other id.
bool fillSymmetricContainer(ZidiruDidoContainer* c, uint32_t id)
{
    // ctx points to a separate cell, and the context pointer goes into that cell, not into the
    // struct. The slots are set whether or not the allocation worked; true means that the id is
    // known.
    void** cell = c->ctx;
    switch (id) {
    case ZD_ID_MD5:
        *cell = CCMalloc(sizeof(VDRM_MD5_CTX));
        setHashSlots(c, VDRM_MD5_init, VDRM_MD5_update, VDRM_MD5_final, VDRM_MD5_hash);
        return true;
    case ZD_ID_SHA1:
        *cell = CCMalloc(sizeof(VDRM_SHA1_CTX));
        setHashSlots(c, VDRM_SHA1_init, VDRM_SHA1_update, VDRM_SHA1_final, VDRM_SHA1_hash);
        return true;
    case ZD_ID_SHA256:
        *cell = CCMalloc(sizeof(VDRM_SHA256_CTX));
        setHashSlots(c, VDRM_SHA256_init, VDRM_SHA256_update, VDRM_SHA256_final, VDRM_SHA256_hash);
        return true;
    // SHA-384 is SHA-512 with other starting values and a shortened digest, so it uses the same
    // context type.
    case ZD_ID_SHA384:
        *cell = CCMalloc(sizeof(VDRM_SHA512_CTX));
        setHashSlots(c, VDRM_SHA384_init, VDRM_SHA384_update, VDRM_SHA384_final, VDRM_SHA384_hash);
        return true;
    case ZD_ID_SHA512:
        *cell = CCMalloc(sizeof(VDRM_SHA512_CTX));
        setHashSlots(c, VDRM_SHA512_init, VDRM_SHA512_update, VDRM_SHA512_final, VDRM_SHA512_hash);
        return true;
    // The three AES ids share context, init, process and final; the single-block functions are
    // what differs by key size.
    case ZD_ID_AES128:
        *cell = CCMalloc(sizeof(VDRM_AES_CTX));
        setCipherSlots(c, VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, VDRM_AES128_Encryption,
                       VDRM_AES128_Decryption);
        return true;
    case ZD_ID_AES192:
        *cell = CCMalloc(sizeof(VDRM_AES_CTX));
        setCipherSlots(c, VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, VDRM_AES192_Encryption,
                       VDRM_AES192_Decryption);
        return true;
    case ZD_ID_AES256:
        *cell = CCMalloc(sizeof(VDRM_AES_CTX));
        setCipherSlots(c, VDRM_AES_init, VDRM_AES_process, VDRM_AES_final, VDRM_AES256_Encryption,
                       VDRM_AES256_Decryption);
        return true;
    case ZD_ID_DES:
        *cell = CCMalloc(sizeof(VDRM_DES_CTX));
        setCipherSlots(c, VDRM_DES_init, VDRM_DES_process, VDRM_DES_final, VDRM_DES64_Encryption,
                       VDRM_DES64_Decryption);
        return true;
    case ZD_ID_TDES:
        *cell = CCMalloc(sizeof(VDRM_TDES_CTX));
        setCipherSlots(c, VDRM_TDES_init, VDRM_TDES_process, VDRM_TDES_final, VDRM_TDES64_Encryption,
                       VDRM_TDES64_Decryption);
        return true;
    case ZD_ID_RC4:
        *cell = CCMalloc(sizeof(VDRM_RC4_CTX));
        setCipherSlots(c, VDRM_RC4_init, VDRM_RC4_process);
        return true;
    case ZD_ID_SNOW2:
        *cell = CCMalloc(sizeof(VDRM_SNOW2_CTX));
        setCipherSlots(c, VDRM_SNOW2_init, VDRM_SNOW2_process);
        return true;
    default: return false;
    }
}

// These must be the same ids as the cases of fillSymmetricContainer. An id added there but not
// here could be created, but destroy would return early and leak it.
bool isSymmetricId(uint32_t id)
{
    switch (id) {
    case ZD_ID_MD5:
    case ZD_ID_SHA1:
    case ZD_ID_SHA256:
    case ZD_ID_SHA384:
    case ZD_ID_SHA512:
    case ZD_ID_AES128:
    case ZD_ID_AES192:
    case ZD_ID_AES256:
    case ZD_ID_DES:
    case ZD_ID_TDES:
    case ZD_ID_RC4:
    case ZD_ID_SNOW2: return true;
    default: return false;
    }
}

} // namespace

// The caller owns the result and releases it with destroy_ZidiruDidoContainer. Null means an
// unknown id, or that the struct or the cell could not be allocated.
ZidiruDidoContainer* create_ZidiruDidoContainer(uint32_t id)
{
    auto* c = static_cast<ZidiruDidoContainer*>(CCMalloc(sizeof(ZidiruDidoContainer)));
    if (c == nullptr) {
        DoZA_Print(DOZA_STDOUT, "[DoZA] create_ZidiruDidoContainer : CCMalloc(crt) fail.");
        return nullptr;
    }
    c->ctx = static_cast<void**>(CCMalloc(sizeof(void*)));
    if (c->ctx == nullptr) {
        DoZA_Print(DOZA_STDOUT, "[DoZA] create_ZidiruDidoContainer : CCMalloc(crt->ctx) fail.");
        free(c);
        return nullptr;
    }
    // CCMalloc zero-fills, so every slot starts out null.
    c->id = id;

    // The context is stored as its allocation gives it: a container whose context
    // could not be made is still returned, and its operations answer -3002.
    bool known = fillSymmetricContainer(c, id);
    if (!known && isPublicKeyId(id)) {
        ZD_FillPublicKeyContainer(c, id); // false only when the context is missing
        known = true;
    }
    // No context has been stored for an unknown id, so the cell and the struct are the two blocks
    // to give back.
    if (!known) {
        free(c->ctx);
        free(c);
        return nullptr;
    }
    return c;
}

void destroy_ZidiruDidoContainer(ZidiruDidoContainer* container)
{
    if (container == nullptr) {
        return;
    }
    if (container->id == 0) {
        free(container);
        return;
    }
    const bool symmetric = isSymmetricId(container->id);
    if (!symmetric && !isPublicKeyId(container->id)) {
        return; // not a container of this layer
    }
    if (container->ctx != nullptr) {
        // The cell holds null when the context could not be allocated at creation; then just the
        // cell and the struct are freed.
        if (*container->ctx != nullptr) {
            if (!symmetric) {
                ZD_ReleasePublicKeyContext(container);
            } else {
                // A symmetric or hash context came from a single CCMalloc call above, so one free
                // matches it.
                free(*container->ctx);
            }
            *container->ctx = nullptr;
        }
        free(container->ctx);
        container->ctx = nullptr;
    }
    container->id = 0;
    free(container);
}
