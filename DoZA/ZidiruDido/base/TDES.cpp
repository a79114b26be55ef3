/*
 * Triple DES on single 8-byte blocks, where the direction lives wholly in the key schedule. Setup
 * lays out three DES schedules in the order the passes run, so one block routine both encrypts and
 * decrypts. The two-key helpers rebuild that schedule on each call.
 */
#include "DoZA/ZidiruDido/base/TDES.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

int32_t VDRM_TDES_KeySched(uint32_t* roundKeys, const uint8_t* key, uint32_t keyLen, int direction)
{
    if (roundKeys == nullptr || key == nullptr) {
        return ZD_ERR_NULL;
    }
    if ((keyLen != 16 && keyLen != 24) || (direction != 1 && direction != -1)) {
        return ZD_ERR_INVALID;
    }
    const uint8_t* k1 = key;
    const uint8_t* k2 = key + 8;
    // A 16-byte key reuses K1 here, so nothing past byte 15 is read.
    const uint8_t* k3 = (keyLen == 24) ? key + 16 : key;
    uint32_t* s0 = roundKeys;
    uint32_t* s1 = roundKeys + VDRM_DES_SCHEDULE_WORDS;
    uint32_t* s2 = roundKeys + 2 * VDRM_DES_SCHEDULE_WORDS;
    if (direction == 1) {
        VDRM_DES_KeySched(s0, k1, 0, 1);
        // Round keys stored from slot 15 down make the encryption routine run DES backwards; with
        // K1 equal to K2 the first two passes cancel, leaving single DES.
        VDRM_DES_KeySched(s1, k2, 15, -1);
        if (keyLen == 24) {
            VDRM_DES_KeySched(s2, k3, 0, 1);
        } else {
            memcpy(s2, s0, VDRM_DES_SCHEDULE_WORDS * sizeof(uint32_t));
        }
    } else {
        // Decryption undoes the last pass first, so K1 goes in the third schedule.
        VDRM_DES_KeySched(s2, k1, 15, -1);
        VDRM_DES_KeySched(s1, k2, 0, 1);
        if (keyLen == 24) {
            VDRM_DES_KeySched(s0, k3, 15, -1);
        } else {
            memcpy(s0, s2, VDRM_DES_SCHEDULE_WORDS * sizeof(uint32_t));
        }
    }
    return ZD_SUCCESS;
}

void VDRM_TDES_Encryption(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out)
{
    // Output is written only in the last pass, so in and out may be the same block.
    uint8_t tmp[8];
    VDRM_DES_Encryption(roundKeys, in, tmp);
    VDRM_DES_Encryption(roundKeys + VDRM_DES_SCHEDULE_WORDS, tmp, tmp);
    VDRM_DES_Encryption(roundKeys + 2 * VDRM_DES_SCHEDULE_WORDS, tmp, out);
}

int32_t VDRM_TDES64_Encryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    uint32_t ks[VDRM_TDES_SCHEDULE_WORDS];
    const int32_t rc = VDRM_TDES_KeySched(ks, key, 16, 1);
    if (rc != ZD_SUCCESS) return rc;
    VDRM_TDES_Encryption(ks, in, out);
    return ZD_SUCCESS;
}

int32_t VDRM_TDES64_Decryption(uint8_t* out, const uint8_t* in, const uint8_t* key)
{
    uint32_t ks[VDRM_TDES_SCHEDULE_WORDS];
    const int32_t rc = VDRM_TDES_KeySched(ks, key, 16, -1);
    if (rc != ZD_SUCCESS) return rc;
    VDRM_TDES_Encryption(ks, in, out);
    return ZD_SUCCESS;
}
