/*
 * Runs the block cipher modes over whole blocks, with AES, DES or triple DES picked by id at run
 * time. The public ECB, CBC, CFB and OFB functions each fix their mode as a template argument of
 * runMode, which hands AES to the zdaes routines and the 8-byte ciphers to run8. CTR has its own
 * path because it takes a counter rather than a chaining value. Nothing is kept here between
 * calls: the caller's chain buffer carries a stream from one call to the next, so calls must
 * follow the order of the data, and a CTR caller passes the next counter itself.
 */
#include "DoZA/ZidiruDido/base/BlockMode.h"

#include <cstring>

#include "DoZA/ZidiruDido/base/AESCore.h"
#include "DoZA/ZidiruDido/base/DES.h"
#include "DoZA/ZidiruDido/base/TDES.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

enum class Kind { Aes, Des, Tdes, None };

// The defaults describe a rejected id; rounds stays 0 for the DES kinds, where nothing reads it.
struct Cipher {
    Kind kind = Kind::None;
    int rounds = 0; // AES rounds
};

// Maps an id to its cipher family. An unknown id yields Kind::None, which runMode and the CTR
// function turn into ZD_ERR_INVALID before they write anything.
Cipher selectCipher(uint32_t id)
{
    switch (id) {
    case ZD_ID_AES128: return {Kind::Aes, 10};
    case ZD_ID_AES192: return {Kind::Aes, 12};
    case ZD_ID_AES256: return {Kind::Aes, 14};
    case ZD_ID_DES: return {Kind::Des, 0};
    case ZD_ID_TDES: return {Kind::Tdes, 0};
    default: return {};
    }
}

// ---------------------------------------------------------------------------
// The 8-byte block ciphers: whole blocks with word-wide XOR. The direction of DES
// and triple DES lies in the schedule, so one transform serves both.
using Block8Fn = void (*)(const uint32_t*, const uint8_t*, uint8_t*);

// The word is in native byte order, which is harmless because it is only XORed and stored back the
// same way. memcpy lets p have any alignment.
inline uint64_t load8(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void store8(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Runs one block through a local buffer, so fn never sees the caller's pointers. fn gets the same
// buffer as input and output and must therefore read the whole block before it writes.
inline uint64_t transform8(Block8Fn fn, const uint32_t* ks, uint64_t x)
{
    uint8_t b[8];
    store8(b, x);
    fn(ks, b, b);
    return load8(b);
}

enum class Mode { EcbEnc, EcbDec, CbcEnc, CbcDec, CfbEnc, CfbDec, Ofb };

// Chains 8-byte blocks through c, which holds the chaining value between iterations. A null chain,
// as ECB passes, starts c at zero and is not written back.
template <Mode M>
void run8(Block8Fn fn, const uint32_t* ks, const uint8_t* in, uint8_t* out, uint32_t blocks, uint8_t* chain)
{
    uint64_t c = chain != nullptr ? load8(chain) : 0;
    for (; blocks > 0; --blocks, in += 8, out += 8) {
        // The input is read before any store, so out may equal in: the decrypting modes still need
        // this ciphertext after its place has been overwritten.
        const uint64_t x = load8(in);
        switch (M) { // resolved at compile time
        case Mode::EcbEnc:
        case Mode::EcbDec: store8(out, transform8(fn, ks, x)); break;
        case Mode::CbcEnc:
            // c becomes the ciphertext just made and is mixed into the next plaintext, so these
            // blocks depend on each other in order.
            c = transform8(fn, ks, c ^ x);
            store8(out, c);
            break;
        case Mode::CbcDec:
            store8(out, transform8(fn, ks, x) ^ c);
            // The next block is unmasked with this block's ciphertext, not with the plaintext just
            // written.
            c = x;
            break;
        case Mode::CfbEnc:
            c = transform8(fn, ks, c) ^ x;
            store8(out, c);
            break;
        case Mode::CfbDec:
            // CFB runs the cipher forward in both directions, so decryption also needs the
            // encryption schedule; only the source of the next c differs from CfbEnc.
            store8(out, transform8(fn, ks, c) ^ x);
            c = x;
            break;
        case Mode::Ofb:
            // The keystream feeds on itself and never on the data, so the same call encrypts and
            // decrypts.
            c = transform8(fn, ks, c);
            store8(out, c ^ x);
            break;
        }
    }
    // Leaves the last ciphertext block for CBC and CFB, or the last keystream block for OFB, ready
    // for the next call. With zero blocks the same bytes are put back.
    if (chain != nullptr) store8(chain, c);
}

// Dispatches one mode to the cipher behind id. M is a constant, so each instantiation needs just
// one case of the inner switch.
template <Mode M>
int32_t runMode(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* ks, uint8_t* chain)
{
    const Cipher c = selectCipher(id);
    switch (c.kind) {
    case Kind::Aes:
        switch (M) {
        case Mode::EcbEnc: zdaes::ecbEncrypt(ks, c.rounds, in, out, blocks); break;
        case Mode::EcbDec: zdaes::ecbDecrypt(ks, c.rounds, in, out, blocks); break;
        case Mode::CbcEnc: zdaes::cbcEncrypt(ks, c.rounds, in, out, blocks, chain); break;
        case Mode::CbcDec: zdaes::cbcDecrypt(ks, c.rounds, in, out, blocks, chain); break;
        case Mode::CfbEnc: zdaes::cfbEncrypt(ks, c.rounds, in, out, blocks, chain); break;
        case Mode::CfbDec: zdaes::cfbDecrypt(ks, c.rounds, in, out, blocks, chain); break;
        case Mode::Ofb: zdaes::ofb(ks, c.rounds, in, out, blocks, chain); break;
        }
        return ZD_SUCCESS;
    // DES and triple DES need no separate decryption function here: the order of the round keys in
    // ks decides the direction.
    case Kind::Des: run8<M>(VDRM_DES_Encryption, ks, in, out, blocks, chain); return ZD_SUCCESS;
    case Kind::Tdes: run8<M>(VDRM_TDES_Encryption, ks, in, out, blocks, chain); return ZD_SUCCESS;
    case Kind::None: break;
    }
    return ZD_ERR_INVALID;
}

} // namespace

int32_t VDRM_ECB_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule)
{
    return runMode<Mode::EcbEnc>(id, out, in, blocks, schedule, nullptr);
}

int32_t VDRM_ECB_DecBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule)
{
    return runMode<Mode::EcbDec>(id, out, in, blocks, schedule, nullptr);
}

int32_t VDRM_CBC_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain)
{
    return runMode<Mode::CbcEnc>(id, out, in, blocks, schedule, chain);
}

int32_t VDRM_CBC_DecBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain)
{
    return runMode<Mode::CbcDec>(id, out, in, blocks, schedule, chain);
}

int32_t VDRM_CFB_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain)
{
    return runMode<Mode::CfbEnc>(id, out, in, blocks, schedule, chain);
}

int32_t VDRM_CFB_DecBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain)
{
    return runMode<Mode::CfbDec>(id, out, in, blocks, schedule, chain);
}

int32_t VDRM_OFB_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain)
{
    return runMode<Mode::Ofb>(id, out, in, blocks, schedule, chain);
}

// Encrypts successive counter values and XORs them with the input, so decryption is the same call
// with the same encryption schedule and starting counter.
int32_t VDRM_CTR_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* counterBlock, uint32_t counter)
{
    const Cipher c = selectCipher(id);
    if (c.kind == Kind::None) return ZD_ERR_INVALID;
    if (c.kind == Kind::Aes) {
        zdaes::ctr(schedule, c.rounds, in, out, blocks, counterBlock, counter);
        return ZD_SUCCESS;
    }
    if (blocks == 0) return ZD_SUCCESS;
    const Block8Fn fn = c.kind == Kind::Tdes ? VDRM_TDES_Encryption : VDRM_DES_Encryption;
    // The counter takes bytes 4..7 of the 8-byte block.
    for (; blocks > 0; --blocks, in += 8, out += 8, ++counter) {
        // Big-endian, so counter 0x01020304 fills bytes 4..7 with 01 02 03 04. After 0xFFFFFFFF
        // the next block gets 00 00 00 00, with no carry into bytes 0..3.
        counterBlock[4] = uint8_t(counter >> 24);
        counterBlock[5] = uint8_t(counter >> 16);
        counterBlock[6] = uint8_t(counter >> 8);
        counterBlock[7] = uint8_t(counter);
        store8(out, transform8(fn, schedule, load8(counterBlock)) ^ load8(in));
    }
    return ZD_SUCCESS;
}

// ---------------------------------------------------------------------------
// One-block steps: the multi-block functions with one block.

int32_t VDRM_ECB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule)
{
    return VDRM_ECB_EncBlocks(id, out, in, 1, schedule);
}

int32_t VDRM_ECB_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule)
{
    return VDRM_ECB_DecBlocks(id, out, in, 1, schedule);
}

int32_t VDRM_CBC_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return VDRM_CBC_EncBlocks(id, out, in, 1, schedule, chain);
}

int32_t VDRM_CBC_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return VDRM_CBC_DecBlocks(id, out, in, 1, schedule, chain);
}

int32_t VDRM_CFB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return VDRM_CFB_EncBlocks(id, out, in, 1, schedule, chain);
}

int32_t VDRM_CFB_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return VDRM_CFB_DecBlocks(id, out, in, 1, schedule, chain);
}

int32_t VDRM_OFB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain)
{
    return VDRM_OFB_EncBlocks(id, out, in, 1, schedule, chain);
}

int32_t VDRM_CTR_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* counterBlock,
                     uint32_t counter)
{
    return VDRM_CTR_EncBlocks(id, out, in, 1, schedule, counterBlock, counter);
}
