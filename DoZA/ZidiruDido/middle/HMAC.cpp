/*
 * Computes HMAC in steps over one of five hashes picked by the container id. Init allocates the
 * hash state and a block-sized key, then absorbs the key XORed with 0x36; update adds message
 * bytes; final closes that inner hash and runs the outer one in the same state. The key block has
 * to live from init to final because the outer hash needs it again. Final releases everything, so
 * each new MAC starts with init.
 */
#include "DoZA/ZidiruDido/middle/HMAC.h"

#include "DoZA/ZidiruDido/base/ZidiruDidoContexts.h"

#include <cstdlib>
#include <cstring>

namespace {

// Release sets these pointers to null, so this tells a running MAC from one that was finished or
// never begun.
bool hasState(const VDRM_HMAC_CTX* c)
{
    return c->k0 != nullptr && (c->sha1 != nullptr || c->sha256 != nullptr || c->sha384 != nullptr ||
                                c->sha512 != nullptr || c->md5 != nullptr);
}

// Starts the hash of the id in the context's (allocated) state.
void start(VDRM_HMAC_CTX* c)
{
    switch (c->hashId) {
    case ZD_ID_HMAC_MD5: VDRM_MD5_Init(c->md5); break;
    case ZD_ID_HMAC_SHA1: VDRM_SHA1_Init(c->sha1); break;
    case ZD_ID_HMAC_SHA256: VDRM_SHA256_Init(c->sha256); break;
    case ZD_ID_HMAC_SHA384: VDRM_SHA384_Init(c->sha384); break;
    // Init admits just the five HMAC ids, so the default case here and in the two functions below
    // can only be SHA-512.
    default: VDRM_SHA512_Init(c->sha512); break;
    }
}

void feed(VDRM_HMAC_CTX* c, const uint8_t* data, uint32_t len)
{
    switch (c->hashId) {
    case ZD_ID_HMAC_MD5: VDRM_MD5_Update(c->md5, data, len); break;
    case ZD_ID_HMAC_SHA1: VDRM_SHA1_Update(c->sha1, data, len); break;
    case ZD_ID_HMAC_SHA256: VDRM_SHA256_Update(c->sha256, data, len); break;
    case ZD_ID_HMAC_SHA384: VDRM_SHA384_Update(c->sha384, data, len); break;
    default: VDRM_SHA512_Update(c->sha512, data, len); break;
    }
}

// Returns the digest length, which final reports as the MAC length.
uint32_t finish(VDRM_HMAC_CTX* c, uint8_t* digest)
{
    switch (c->hashId) {
    case ZD_ID_HMAC_MD5: VDRM_MD5_Final(c->md5, digest); return VDRM_MD5_DIGEST_LEN;
    case ZD_ID_HMAC_SHA1: VDRM_SHA1_Final(c->sha1, digest); return VDRM_SHA1_DIGEST_LEN;
    case ZD_ID_HMAC_SHA256: VDRM_SHA256_Final(c->sha256, digest); return VDRM_SHA256_DIGEST_LEN;
    case ZD_ID_HMAC_SHA384: VDRM_SHA384_Final(c->sha384, digest); return VDRM_SHA384_DIGEST_LEN;
    default: VDRM_SHA512_Final(c->sha512, digest); return VDRM_SHA512_DIGEST_LEN;
    }
}

} // namespace

// Pointers are set to null after being freed, so a repeated call does nothing more. The key block
// is wiped over blockSize bytes, so that field must still describe the block held in k0.
void ZD_HMAC_Release(VDRM_HMAC_CTX* c)
{
    if (c == nullptr) {
        return;
    }
    std::free(c->sha1);
    std::free(c->sha256);
    std::free(c->sha384);
    std::free(c->sha512);
    std::free(c->md5);
    if (c->k0 != nullptr) {
        std::memset(c->k0, 0, c->blockSize);
        std::free(c->k0);
    }
    c->sha1 = nullptr;
    c->sha256 = nullptr;
    c->sha384 = nullptr;
    c->sha512 = nullptr;
    c->md5 = nullptr;
    c->k0 = nullptr;
}

int32_t VDRM_HMAC_init(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen)
{
    auto* c = static_cast<VDRM_HMAC_CTX*>(ZD_Context(container));
    if (c == nullptr || (key == nullptr && keyLen != 0)) {
        return ZD_ERR_NULL;
    }
    const uint32_t id = container->id;
    // A range test is enough because the five ids are consecutive, 1032 to 1036.
    if (id < ZD_ID_HMAC_MD5 || id > ZD_ID_HMAC_SHA512) {
        return ZD_ERR_INVALID;
    }
    ZD_HMAC_Release(c); // a second init starts afresh
    // These fields change only after the release above, which wipes the old key by the old block
    // size.
    c->hashId = id;
    c->blockSize = (id == ZD_ID_HMAC_SHA384 || id == ZD_ID_HMAC_SHA512) ? VDRM_SHA512_BLOCK_LEN : 64;
    void* state = nullptr;
    switch (id) {
    case ZD_ID_HMAC_MD5: state = c->md5 = static_cast<VDRM_MD5_CTX*>(CCMalloc(sizeof(VDRM_MD5_CTX))); break;
    case ZD_ID_HMAC_SHA1: state = c->sha1 = static_cast<VDRM_SHA1_CTX*>(CCMalloc(sizeof(VDRM_SHA1_CTX))); break;
    case ZD_ID_HMAC_SHA256: state = c->sha256 = static_cast<VDRM_SHA256_CTX*>(CCMalloc(sizeof(VDRM_SHA256_CTX))); break;
    case ZD_ID_HMAC_SHA384: state = c->sha384 = static_cast<VDRM_SHA512_CTX*>(CCMalloc(sizeof(VDRM_SHA512_CTX))); break;
    default: state = c->sha512 = static_cast<VDRM_SHA512_CTX*>(CCMalloc(sizeof(VDRM_SHA512_CTX))); break;
    }
    c->k0 = static_cast<uint8_t*>(CCMalloc(c->blockSize));
    // Either allocation may have failed alone; the release frees whichever one succeeded.
    if (state == nullptr || c->k0 == nullptr) {
        ZD_HMAC_Release(c);
        return ZD_ERR_MEMORY;
    }
    // Only a key longer than the block is hashed down: with SHA-256, a 100-byte key becomes its
    // 32-byte digest, while a 64-byte key is copied whole. Bytes past the key are not written
    // here, so the zero padding HMAC needs comes from the allocation.
    if (keyLen > c->blockSize) {
        start(c);
        feed(c, key, keyLen);
        finish(c, c->k0);
    } else if (keyLen != 0) {
        std::memcpy(c->k0, key, keyLen);
    }
    // Sized for the largest block, the 128 bytes of SHA-384 and SHA-512.
    uint8_t pad[128];
    for (uint32_t i = 0; i < c->blockSize; ++i) {
        pad[i] = c->k0[i] ^ 0x36;
    }
    // Hashing a long key has used up this state, so it must be started again before the inner pad
    // goes in.
    start(c);
    feed(c, pad, c->blockSize);
    std::memset(pad, 0, sizeof(pad));
    return ZD_SUCCESS;
}

int32_t VDRM_HMAC_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len)
{
    auto* c = static_cast<VDRM_HMAC_CTX*>(ZD_Context(container));
    if (c == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasHmacContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    // An empty piece succeeds before the data pointer and state are looked at, so a null pointer
    // with length 0 is accepted.
    if (len == 0) {
        return ZD_SUCCESS;
    }
    if (data == nullptr || !hasState(c)) {
        return ZD_ERR_NULL;
    }
    feed(c, data, len);
    return ZD_SUCCESS;
}

int32_t VDRM_HMAC_final(ZidiruDidoContainer* container, uint8_t* mac, uint32_t* macLen)
{
    auto* c = static_cast<VDRM_HMAC_CTX*>(ZD_Context(container));
    if (c == nullptr || mac == nullptr || macLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasHmacContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (!hasState(c)) {
        return ZD_ERR_NULL; // final already ran, or init never did
    }
    // Holds the longest digest, 64 bytes of SHA-512; n is the part in use, 20 bytes for SHA-1.
    uint8_t inner[64];
    uint32_t n = finish(c, inner);
    uint8_t pad[128];
    for (uint32_t i = 0; i < c->blockSize; ++i) {
        pad[i] = c->k0[i] ^ 0x5C;
    }
    // The inner digest is already saved, so the same state can be restarted for the outer hash.
    start(c);
    feed(c, pad, c->blockSize);
    feed(c, inner, n);
    // Writes the full digest, so mac needs room for 16 bytes with MD5 and up to 64 with SHA-512;
    // macLen is only written, not read as a capacity.
    finish(c, mac);
    *macLen = n;
    std::memset(pad, 0, sizeof(pad));
    ZD_HMAC_Release(c);
    return ZD_SUCCESS;
}

int32_t VDRM_HMAC_getMAC(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                         uint32_t len, uint8_t* mac, uint32_t* macLen)
{
    // Runs the three steps in order and returns the first error, skipping the steps after it.
    int32_t rc = VDRM_HMAC_init(container, key, keyLen);
    if (rc == ZD_SUCCESS) {
        rc = VDRM_HMAC_update(container, data, len);
    }
    if (rc == ZD_SUCCESS) {
        rc = VDRM_HMAC_final(container, mac, macLen);
    }
    return rc;
}
