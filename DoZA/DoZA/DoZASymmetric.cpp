// The table of DoZA's symmetric algorithms, one row each, and ARIA's engine
// behind the operations of its row.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "DoZA/Aria/Aria.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

constexpr uint32_t keySizeBit(unsigned code)
{
    return code / 16 < 32 ? 1u << (code / 16) : 0;
}

constexpr uint32_t keySizeCodes(std::initializer_list<unsigned> codes)
{
    uint32_t bits = 0;
    for (unsigned code : codes) bits |= keySizeBit(code);
    return bits;
}

// Every code from first to last.
constexpr uint32_t keySizeCodesFrom(unsigned first, unsigned last)
{
    uint32_t bits = 0;
    for (unsigned code = first; code <= last; code += 16) bits |= keySizeBit(code);
    return bits;
}

void wipe(void* p, size_t n)
{
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

// ARIA's engine keeps its context in the engine block and takes the mapping's
// key-size code itself.
unsigned ariaInit(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned, int operation)
{
    const int rc = ARIA_Init(ctx->keySize, static_cast<ARIA_CTX*>(pkg->engineBlock), key, operation);
    return rc == 0 ? DOZA_OK : static_cast<unsigned>(rc);
}

unsigned ariaUpdate(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength,
                    unsigned char* out, unsigned* outLength, int operation)
{
    // The ARIA engine reads whole blocks of zero-terminated text: give it a
    // padded copy so that it never reads past the caller's data.
    const size_t room = (static_cast<size_t>(inLength) / 16 + 1) * 16;
    std::unique_ptr<unsigned char[]> text(new (std::nothrow) unsigned char[room]());
    if (!text) return DOZA_FUNCTION_FAILED;
    std::memcpy(text.get(), in, inLength);
    uint32_t produced = 0;
    const int rc =
        ARIA_Update(nullptr, static_cast<ARIA_CTX*>(pkg->engineBlock), text.get(), inLength, out, &produced, operation);
    wipe(text.get(), room);
    *outLength = produced;
    return rc == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned ariaFinal(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char*, unsigned, unsigned char*,
                   unsigned*, int)
{
    ARIA_Final(nullptr, static_cast<ARIA_CTX*>(pkg->engineBlock));
    return DOZA_OK;
}

// AES through the algorithm layer takes 128, 192 and 256-bit keys; the mapping
// check lets any code from 128 to 256 bits through for other engines, as for
// ARIA. RC4 takes 40 to 128 bits in steps of 8.
const DoZA_SymmetricAlgorithm kSymmetric[] = {
    {MT_ALG_AES,
     MT_ENGINE_ZIDIRUDIDO,
     {{16, ZD_ID_AES128}, {24, ZD_ID_AES192}, {32, ZD_ID_AES256}},
     16,
     16,
     KT_AES,
     keySizeCodes({MT_KEY_128, MT_KEY_192, MT_KEY_256}),
     keySizeCodesFrom(MT_KEY_128, MT_KEY_256),
     CRYPTO_CORE_AES_Init,
     CRYPTO_CORE_AES_Update,
     CRYPTO_CORE_AES_Final},
    {MT_ALG_ARIA,
     MT_ENGINE_ARIA,
     {},
     0,
     16,
     KT_ARIA,
     keySizeCodesFrom(MT_KEY_128, MT_KEY_256),
     keySizeCodesFrom(MT_KEY_128, MT_KEY_256),
     ariaInit,
     ariaUpdate,
     ariaFinal},
    {MT_ALG_DES,
     MT_ENGINE_ZIDIRUDIDO,
     {{0, ZD_ID_DES}},
     8,
     8,
     KT_DES,
     keySizeCodes({MT_KEY_64}),
     keySizeCodes({MT_KEY_64}),
     CRYPTO_CORE_DES_Init,
     CRYPTO_CORE_DES_Update,
     CRYPTO_CORE_DES_Final},
    {MT_ALG_TDES,
     MT_ENGINE_ZIDIRUDIDO,
     {{0, ZD_ID_TDES}},
     8,
     8,
     KT_TDES,
     keySizeCodes({MT_KEY_128, MT_KEY_192}),
     keySizeCodes({MT_KEY_128, MT_KEY_192}),
     CRYPTO_CORE_TDES_Init,
     CRYPTO_CORE_TDES_Update,
     CRYPTO_CORE_TDES_Final},
    {MT_ALG_RC4,
     MT_ENGINE_ZIDIRUDIDO,
     {{0, ZD_ID_RC4}},
     0,
     1,
     KT_RC4,
     keySizeCodesFrom(MT_KEY_40, MT_KEY_128),
     keySizeCodesFrom(MT_KEY_40, MT_KEY_128),
     CRYPTO_CORE_RC4_Init,
     CRYPTO_CORE_RC4_Update,
     CRYPTO_CORE_RC4_Final},
};

struct KeyPairType {
    unsigned algorithm;
    unsigned keyType;
};

const KeyPairType kKeyPairTypes[] = {{MT_ALG_RSA, KT_RSA}, {MT_ALG_ECDSA, KT_ECDSA}, {MT_ALG_ECDH, KT_ECDH}};

} // namespace

const DoZA_SymmetricAlgorithm* DoZA_Find_Symmetric(unsigned algorithm)
{
    for (const DoZA_SymmetricAlgorithm& row : kSymmetric) {
        if (row.algorithm == algorithm) return &row;
    }
    return nullptr;
}

uint32_t DoZA_Symmetric_Container(const DoZA_SymmetricAlgorithm& row, unsigned keyBytes)
{
    for (const DoZA_KeyContainer& container : row.containers) {
        if (container.id != 0 && (container.keyBytes == 0 || container.keyBytes == keyBytes)) return container.id;
    }
    return 0;
}

bool DoZA_Symmetric_Key_Size(const DoZA_SymmetricAlgorithm& row, unsigned keySizeCode, unsigned engine)
{
    const uint32_t accepted = engine == row.engine ? row.keySizes : row.keySizesOtherEngines;
    return keySizeCode % 16 == 0 && (accepted & keySizeBit(keySizeCode)) != 0;
}

unsigned DoZA_KeyTypeOf(unsigned algorithm)
{
    if (const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(algorithm)) return row->keyType;
    for (const KeyPairType& pair : kKeyPairTypes) {
        if (pair.algorithm == algorithm) return pair.keyType;
    }
    return 0;
}
