#pragma once
// PKCS#1 v2.1 encoding methods with SHA-1: RSAES-PKCS1-v1_5, RSASSA-PKCS1-v1_5,
// RSAES-OAEP (empty label), RSASSA-PSS (20-byte salt) and MGF1.
#include "DoZA/ZidiruDido/base/BN.h"

#include <cstdint>

constexpr uint32_t VDRM_PAD_ENCODE = 11111;
constexpr uint32_t VDRM_PAD_DECODE = 11112;

// k is the modulus length in bytes. msgLen (optional): on encoding the message
// length in bytes when the message keeps leading zero bytes (0 or null: the byte
// length of the number); on decoding receives the length of the recovered message.
int32_t VDRM_Padding_Rsaes_pkcs15(BN* out, BN* in, uint32_t direction, uint32_t k, uint32_t* msgLen = nullptr);
// hash: the 20-byte SHA-1 digest of the message.
int32_t VDRM_Padding_Rsassa_pkcs15(BN* out, BN* in, const uint8_t* hash, uint32_t direction, uint32_t k);
int32_t VDRM_MGF1(uint8_t* mask, const uint8_t* seed, uint32_t seedLen, uint32_t maskLen);
int32_t VDRM_Padding_Rsaes_oaep(BN* out, BN* in, uint32_t direction, uint32_t k, uint32_t* msgLen = nullptr);
// modBits: the bit length of the modulus (the encoded message has modBits - 1 bits).
int32_t VDRM_Padding_Rsassa_pss(BN* out, BN* in, const uint8_t* hash, uint32_t modBits, uint32_t direction);
