#include "DoZA/ZidiruDido/base/BlockMode.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/AES.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/TDES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

struct Cipher {
    int rounds;     // AES rounds, 0 for DES and triple DES
    uint32_t block; // block size in bytes
    bool tdes;
};

bool selectCipher(uint32_t id, Cipher& c)
{
    switch (id) {
    case ZD_ID_AES128: c = {10, 16, false}; return true;
    case ZD_ID_AES192: c = {12, 16, false}; return true;
    case ZD_ID_AES256: c = {14, 16, false}; return true;
    case ZD_ID_DES: c = {0, 8, false}; return true;
    case ZD_ID_TDES: c = {0, 8, true}; return true;
    default: return false;
    }
}

// Forward transform with an encryption schedule (or the inverse with a decryption
// schedule for DES and triple DES, whose direction lies in the schedule).
inline void forward(const Cipher& c, const uint32_t* ks, const uint8_t* in, uint8_t* out)
{
    if (c.rounds != 0) {
        VDRM_rijndaelEncrypt(ks, c.rounds, in, out);
    } else if (c.tdes) {
        VDRM_TDES_Encryption(ks, in, out);
    } else {
        VDRM_DES_Encryption(ks, in, out);
    }
}

inline void inverse(const Cipher& c, const uint32_t* ks, const uint8_t* in, uint8_t* out)
{
    if (c.rounds != 0) {
        VDRM_rijndaelDecrypt(ks, c.rounds, in, out);
    } else {
        forward(c, ks, in, out);
    }
}

inline void xorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

} // namespace

int32_t VDRM_ECB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    forward(c, schedule, in, out);
    return ZD_SUCCESS;
}

int32_t VDRM_ECB_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    inverse(c, schedule, in, out);
    return ZD_SUCCESS;
}

int32_t VDRM_CBC_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    xorBlock(chain, chain, in, c.block);
    forward(c, schedule, chain, out);
    memcpy(chain, out, c.block);
    return ZD_SUCCESS;
}

int32_t VDRM_CBC_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    uint8_t copy[16];
    memcpy(copy, in, c.block);
    inverse(c, schedule, copy, out);
    xorBlock(out, out, chain, c.block);
    memcpy(chain, copy, c.block);
    return ZD_SUCCESS;
}

namespace {
// out = E(chain) ^ in; the chain then takes the ciphertext block, which is the
// output when encrypting and the input when decrypting.
int32_t cfbStep(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain, bool decrypt)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    uint8_t copy[16];
    memcpy(copy, in, c.block);
    forward(c, schedule, chain, out);
    xorBlock(out, out, copy, c.block);
    memcpy(chain, decrypt ? copy : out, c.block);
    return ZD_SUCCESS;
}
} // namespace

int32_t VDRM_CFB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return cfbStep(id, out, in, schedule, chain, false);
}

int32_t VDRM_CFB_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return cfbStep(id, out, in, schedule, chain, true);
}

int32_t VDRM_OFB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    uint8_t copy[16];
    memcpy(copy, in, c.block);
    forward(c, schedule, chain, chain);
    xorBlock(out, chain, copy, c.block);
    return ZD_SUCCESS;
}

int32_t VDRM_CTR_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* counterBlock,
                     uint32_t counter)
{
    Cipher c;
    if (!selectCipher(id, c)) return ZD_ERR_INVALID;
    uint8_t* ctr = counterBlock + c.block - 4;
    ctr[0] = uint8_t(counter >> 24);
    ctr[1] = uint8_t(counter >> 16);
    ctr[2] = uint8_t(counter >> 8);
    ctr[3] = uint8_t(counter);
    uint8_t copy[16];
    memcpy(copy, in, c.block);
    forward(c, schedule, counterBlock, out);
    xorBlock(out, out, copy, c.block);
    return ZD_SUCCESS;
}
