#pragma once
// ARIA block cipher (RFC 5794) and the ECB-style text engine that DoZA runs as
// engine 3.
#include <cstdint>

// Round keys: R + 1 keys of 16 bytes; room for 17 (the 256-bit case).
constexpr int ARIA_ROUND_KEY_BYTES = 17 * 16;

// Fills the encryption round keys; returns R = (keyBits + 256) / 32, or 0 for a
// key size other than 128, 192 or 256 bits.
int EncKeySetup(const uint8_t* masterKey, uint8_t* roundKeys, int keyBits);
// Fills the decryption round keys; returns R (0 for an unsupported key size).
int DecKeySetup(const uint8_t* masterKey, uint8_t* roundKeys, int keyBits);
// One 16-byte block; encrypts with encryption keys, decrypts with decryption keys.
void Crypt(const uint8_t* in, int rounds, const uint8_t* roundKeys, uint8_t* out);

// Engine state kept in the DoZA session's 16-byte engine block.
struct ARIA_CTX {
    uint8_t* roundKeys; // owned; allocated by ARIA_Init, freed by ARIA_Final
    int rounds;
};

constexpr int ARIA_OP_ENCRYPT = 1;
constexpr int ARIA_OP_DECRYPT = 2;

// Results use DoZA's codes: 0 ok, 5 failed, 11 key size invalid.
// keySizeCode is the session's key-size code (192: 128 bits, 224: 192 bits,
// 240: 256 bits). Operation 1 sets up encryption keys, 2 decryption keys; any
// other operation leaves the (zeroed) keys and the round count as they were.
int ARIA_Init(uint32_t keySizeCode, ARIA_CTX* ctx, const uint8_t* key, int operation);
// Encrypt: len bytes of text, its terminating zero and zero padding go out as
// floor(len / 16) + 1 blocks; out needs that room and *outLen gets the byte count.
// Decrypt: floor(len / 16) whole blocks (len >= 16); *outLen gets the length of
// the text up to its first zero byte (the whole output when there is none).
// Any other operation does nothing and answers 0. Missing keys or buffers, and
// decryption input shorter than one block, answer 5. The session argument is not read.
int ARIA_Update(const void* session, ARIA_CTX* ctx, const uint8_t* in, uint32_t len, uint8_t* out, uint32_t* outLen,
                int operation);
// Frees the round keys; a second call does nothing. Returns 0.
int ARIA_Final(const void* session, ARIA_CTX* ctx);

// Debug printers: "%02x" per byte, a blank after every fourth byte but the last.
void printBlockOfLength(const uint8_t* bytes, int count);
void printBlock(const uint8_t* bytes);
