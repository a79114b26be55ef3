/*
 * Computes a 16-byte AES-128 CMAC over data that may arrive in pieces. Init derives the key
 * schedule and two subkeys, update runs the CBC chain but holds back the last 1 to 16 bytes, and
 * final masks that held block with a subkey and does the closing step. Chain and held block live
 * in the container's context, so the order is init, updates, final, and a new message needs init
 * again.
 */
#include "DoZA/ZidiruDido/middle/CMAC.h"

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/AESCore.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContexts.h"

#include <cstring>

namespace {

constexpr int kRounds = 10;

// The chaining value through `blocks` CBC steps.
void cbcSteps(VDRM_CMAC_CTX* c, const uint8_t* blocks, uint32_t count)
{
    zdaes::cbcMac(c->roundKeys, kRounds, blocks, count, c->chain);
}

// out = in << 1, XOR 0x87 into the last byte when the top bit was set. The
// subkeys derive from the key, so the top bit selects through a mask, never a
// branch.
void dbl(uint8_t* out, const uint8_t* in)
{
    // With in[0] = 0x80 the shift gives 1, and 0 - 1 wraps to the mask 0xFF; with in[0] = 0x7F the
    // mask is 0x00.
    const uint8_t carryMask = static_cast<uint8_t>(0u - static_cast<unsigned>(in[0] >> 7));
    for (int i = 0; i < 15; ++i) {
        out[i] = static_cast<uint8_t>((in[i] << 1) | (in[i + 1] >> 7));
    }
    out[15] = static_cast<uint8_t>((in[15] << 1) ^ (0x87 & carryMask));
}

} // namespace

int32_t VDRM_CMAC_init(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen)
{
    auto* c = static_cast<VDRM_CMAC_CTX*>(ZD_Context(container));
    if (c == nullptr || key == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCmacContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (keyLen != 16) {
        return ZD_ERR_INVALID;
    }
    std::memset(c, 0, sizeof(*c));
    VDRM_rijndaelKeySetupEnc(c->roundKeys, key, 128);
    uint8_t zero[16] = {};
    uint8_t l[16];
    // The encrypted zero block is doubled once for k1 and a second time for k2.
    VDRM_rijndaelEncrypt(c->roundKeys, kRounds, zero, l);
    dbl(c->k1, l);
    dbl(c->k2, c->k1);
    std::memset(l, 0, sizeof(l));
    return ZD_SUCCESS;
}

int32_t VDRM_CMAC_update(ZidiruDidoContainer* container, const uint8_t* data, uint32_t len)
{
    auto* c = static_cast<VDRM_CMAC_CTX*>(ZD_Context(container));
    if (c == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCmacContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    // Tested before the null check, so an empty piece with null data succeeds and changes nothing.
    if (len == 0) {
        return ZD_SUCCESS;
    }
    if (data == nullptr) {
        return ZD_ERR_NULL;
    }
    if (c->count + len <= 16) {
        std::memcpy(c->buffer + c->count, data, len);
        c->count += len;
        return ZD_SUCCESS;
    }
    // Complete the buffered block; it is not the last one, since more data follows.
    uint32_t fill = 16 - c->count;
    std::memcpy(c->buffer + c->count, data, fill);
    data += fill;
    len -= fill;
    cbcSteps(c, c->buffer, 1);
    // Every further whole block but the data's last 1..16 bytes.
    const uint32_t blocks = (len - 1) / 16;
    // With 10 bytes buffered and 40 arriving, 6 fill the buffer, 34 remain, (34 - 1) / 16 = 2
    // blocks are chained and 2 bytes are kept. With 32 remaining, 1 block is chained and 16 bytes
    // are kept, because final must still mask the last block.
    cbcSteps(c, data, blocks);
    data += 16 * blocks;
    len -= 16 * blocks;
    std::memcpy(c->buffer, data, len);
    c->count = len;
    return ZD_SUCCESS;
}

int32_t VDRM_CMAC_final(ZidiruDidoContainer* container, uint8_t* mac, uint32_t* macLen)
{
    auto* c = static_cast<VDRM_CMAC_CTX*>(ZD_Context(container));
    if (c == nullptr || mac == nullptr || macLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasCmacContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    uint8_t last[16];
    // A full last block takes k1. A shorter one, including the empty message with count 0, is
    // padded with 0x80 and zeros and takes k2, which keeps a padded message apart from a full one
    // with the same bytes.
    if (c->count == 16) {
        for (int i = 0; i < 16; ++i) {
            last[i] = c->buffer[i] ^ c->k1[i];
        }
    } else {
        std::memset(last, 0, sizeof(last));
        std::memcpy(last, c->buffer, c->count);
        last[c->count] = 0x80;
        for (int i = 0; i < 16; ++i) {
            last[i] ^= c->k2[i];
        }
    }
    cbcSteps(c, last, 1);
    std::memcpy(mac, c->chain, 16);
    *macLen = 16;
    return ZD_SUCCESS;
}

int32_t VDRM_CMAC_getMAC(ZidiruDidoContainer* container, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                         uint32_t len, uint8_t* mac, uint32_t* macLen)
{
    int32_t rc = VDRM_CMAC_init(container, key, keyLen);
    if (rc == ZD_SUCCESS) {
        rc = VDRM_CMAC_update(container, data, len);
    }
    if (rc == ZD_SUCCESS) {
        rc = VDRM_CMAC_final(container, mac, macLen);
    }
    return rc;
}
