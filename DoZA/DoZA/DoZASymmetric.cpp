// The table of DoZA's symmetric algorithms, one row each, and the engines
// behind the operations of its rows: ARIA's, and the glue of AES, DES, triple
// DES and RC4 to the ZidiruDido algorithm layer. The block ciphers share one
// glue over their rows of the table.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "DoZA/Aria/Aria.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace {

constexpr uint32_t keySizeBit(unsigned code)
{
    // Codes are spaced 16 apart, so dividing by 16 gives each its own bit: 32 becomes bit 2 and 48
    // becomes bit 3. From 512 upwards the shift would reach 32, which is undefined for a 32-bit
    // value, so such codes get no bit and match no row.
    return code / 16 < 32 ? 1u << (code / 16) : 0;
}

constexpr uint32_t keySizeCodes(std::initializer_list<unsigned> codes)
{
    // The set is a bit mask built by OR, so a repeated code does no harm, and membership later
    // costs a single AND.
    uint32_t bits = 0;
    for (unsigned code : codes) bits |= keySizeBit(code);
    return bits;
}

// Every code from first to last.
constexpr uint32_t keySizeCodesFrom(unsigned first, unsigned last)
{
    uint32_t bits = 0;
    // Both ends are included. The step of 16 matches keySizeBit, so consecutive codes set
    // consecutive bits.
    for (unsigned code = first; code <= last; code += 16) bits |= keySizeBit(code);
    return bits;
}

void wipe(void* p, size_t n)
{
    // Volatile writes keep the clearing from being optimised away just before the memory is freed.
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) *b++ = 0;
}

// ARIA's engine keeps its context in the engine block and takes the mapping's
// key-size code itself.
unsigned ariaInit(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned, int operation)
{
    // The context lives in pkg->engineBlock, and ariaUpdate and ariaFinal find it there. The
    // caller's key length is ignored, so key must hold as many bytes as the mapping's key-size
    // code implies.
    const int rc = ARIA_Init(ctx->keySize, static_cast<ARIA_CTX*>(pkg->engineBlock), key, operation);
    // A nonzero engine result is passed on as it is, unlike the block ciphers, which turn theirs
    // into DOZA_FUNCTION_FAILED.
    return rc == 0 ? DOZA_OK : static_cast<unsigned>(rc);
}

unsigned ariaUpdate(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength,
                    unsigned char* out, unsigned* outLength, int operation)
{
    // The ARIA engine reads whole blocks of zero-terminated text: give it a
    // padded copy so that it never reads past the caller's data.
    const size_t room = (static_cast<size_t>(inLength) / 16 + 1) * 16;
    // The trailing parentheses zero the buffer, and room always exceeds inLength, so at least one
    // zero byte follows the data: 20 bytes get 32, and 16 bytes also get 32, not 16. The nothrow
    // form turns a failed allocation into an error code instead of an exception.
    std::unique_ptr<unsigned char[]> text(new (std::nothrow) unsigned char[room]());
    if (!text) return DOZA_FUNCTION_FAILED;
    std::memcpy(text.get(), in, inLength);
    uint32_t produced = 0;
    // The engine is told the real inLength, not the padded room, so the added zeros serve only as
    // a readable margin.
    const int rc =
        ARIA_Update(nullptr, static_cast<ARIA_CTX*>(pkg->engineBlock), text.get(), inLength, out, &produced, operation);
    // The copy may be plaintext, so it is wiped before the result is examined, which covers the
    // failing path as well.
    wipe(text.get(), room);
    *outLength = produced;
    return rc == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned ariaFinal(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char*, unsigned, unsigned char*,
                   unsigned*, int)
{
    // No output is produced here and outLength is left alone, so the length set by ariaUpdate
    // stands as the total.
    ARIA_Final(nullptr, static_cast<ARIA_CTX*>(pkg->engineBlock));
    return DOZA_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Glue of the symmetric ciphers to the algorithm layer.

using DoZAGlue::dropContainer;
using DoZAGlue::kDecrypt;
using DoZAGlue::kEncrypt;
using DoZAGlue::newContainer;

namespace {

// Pairs one mapping mode code with the algorithm layer's two ids, because that layer folds the
// direction into the mode.
struct ModeIds {
    unsigned mode;
    uint32_t encrypt;
    uint32_t decrypt;
};

const ModeIds kModes[] = {
    {MT_MODE_ECB, ZD_MODE_ECB_ENC, ZD_MODE_ECB_DEC}, {MT_MODE_CBC, ZD_MODE_CBC_ENC, ZD_MODE_CBC_DEC},
    {MT_MODE_CFB, ZD_MODE_CFB_ENC, ZD_MODE_CFB_DEC}, {MT_MODE_OFB, ZD_MODE_OFB_ENC, ZD_MODE_OFB_DEC},
    {MT_MODE_CTR, ZD_MODE_CTR_ENC, ZD_MODE_CTR_DEC},
};

// Mode id for DoZA's mode code and the operation; 0 when unknown.
uint32_t modeId(unsigned mode, int operation)
{
    // Any operation other than kEncrypt selects the decrypt id. blockInit filters out other values
    // before it calls this.
    for (const ModeIds& ids : kModes) {
        if (ids.mode == mode) return operation == kEncrypt ? ids.encrypt : ids.decrypt;
    }
    return 0;
}

// Anything but the two known codes is left to the algorithm layer's default
// (which pads like PKCS#7).
uint32_t paddingId(unsigned padding)
{
    if (padding == MT_PAD_NONE) return ZD_PAD_NONE;
    if (padding == MT_PAD_PKCS7) return ZD_PAD_PKCS7;
    // A padding code that is neither of the two is therefore not an error at this level.
    return ZD_PAD_DEFAULT;
}

unsigned keyBytesOf(unsigned keySizeCode)
{
    // Converts a mapping key-size code to bytes by way of bits: when Trans_Key_Type answers 192,
    // the result is 24, which is the unit the table's containers are matched in.
    return Trans_Key_Type(keySizeCode) / 8;
}

// The printed lines of one block cipher.
struct BlockLines {
    // The key by which blockCipher finds the row. The first five texts are format strings that
    // take the algorithm layer's result code; the length text takes no argument and is printed
    // through "%s".
    unsigned algorithm;
    const char* encInitFail;
    const char* decInitFail;
    const char* updateFail;
    const char* encFinalFail;
    const char* decFinalFail;
    const char* lengthFail;
};

// The texts are kept separately for each cipher because they differ in small ways, such as %x
// against %d and the trailing spaces, so merging them would change the printed output.
const BlockLines kBlockLines[] = {
    {MT_ALG_AES, "CRYPTO CORE AES Encrypt Init fail!! check error code[%d]\n",
     "CRYPTO CORE AES Decrypt Init fail!! check error code[%d]\n",
     "CRYPTO CORE AES Update fail!! check error code[%d]\n",
     "CRYPTO CORE AES Encrypt Final fail!! check error code[%d]\n",
     "CRYPTO CORE AES Decrypt Final fail!! check error code[%d]\n", "Invalid input length. Check Padding. \n "},
    {MT_ALG_DES, "CRYPTO CORE DES Encrypt Init fail!! check error code[%x]\n",
     "CRYPTO CORE DES Decrypt Init fail!! check error code[%d]\n",
     "CRYPTO CORE DES Update fail!! check error code[%x]\n",
     "CRYPTO CORE DES Encrypt Final fail!! check error code[%x]\n",
     "CRYPTO CORE DES Decrypt Final fail!! check error code[%x]\n", "Invalid input length. Check Padding. \n"},
    {MT_ALG_TDES, "CRYPTO CORE TDES Encrypt Init fail!! check error code[%d]\n",
     "CRYPTO CORE TDES Decrypt Init fail!! check error code[%d]\n",
     "CRYPTO CORE TDES Update fail!! check error code[%d]\n",
     "CRYPTO CORE TDES Encrypt Final fail!! check error code[%d]\n",
     "CRYPTO CORE TDES Decrypt Final fail!! check error code[%d]\n", "Invalid input length. Check Padding.\n "},
};

// One block cipher as the glue sees it: its table row and its printed lines.
struct BlockCipher {
    // Both members refer to constant tables with static lifetime, so a BlockCipher can be returned
    // by value without dangling.
    const DoZA_SymmetricAlgorithm& row;
    const BlockLines& lines;
};

BlockCipher blockCipher(unsigned algorithm)
{
    // AES's lines are the fallback when nothing matches, so the reference is always bound to
    // something.
    const BlockLines* lines = &kBlockLines[0];
    for (const BlockLines& candidate : kBlockLines) {
        if (candidate.algorithm == algorithm) lines = &candidate;
    }
    // The row is dereferenced without a null test, so algorithm must be in the table. The glue
    // macro passes only AES, DES and triple DES.
    return {*DoZA_Find_Symmetric(algorithm), *lines};
}

// The container is chosen by the mapping's key size; the key length given to
// the algorithm layer is the caller's.
unsigned blockInit(unsigned algorithm, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,
                   unsigned keyLength, int operation)
{
    const BlockCipher cipher = blockCipher(algorithm);
    // For AES a 24-byte key size picks ZD_ID_AES192. DES and triple DES have one container each,
    // whatever the size.
    const uint32_t containerId = DoZA_Symmetric_Container(cipher.row, keyBytesOf(ctx->keySize));
    // For AES this catches sizes that the mapping check allows for other engines but that have no
    // container here.
    if (containerId == 0) return DOZA_KEY_SIZE_INVALID;
    if (operation != kEncrypt && operation != kDecrypt) return DOZA_OK;
    const uint32_t mode = modeId(ctx->mode, operation);
    // The mode is settled before newContainer, so an unsupported one is refused without touching
    // the package's container.
    if (mode == 0) return DOZA_MODE_INVALID;
    if (!newContainer(pkg, containerId)) return DOZA_FUNCTION_FAILED;
    // The IV comes from the engine context, where fillEngineContext put it.
    const int32_t rc =
        pkg->container->cipherInit(pkg->container, mode, paddingId(ctx->padding), key, keyLength, ctx->iv);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, operation == kEncrypt ? cipher.lines.encInitFail : cipher.lines.decInitFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned blockUpdate(unsigned algorithm, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                     unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    const BlockCipher cipher = blockCipher(algorithm);
    // The block is 16 bytes for AES and 8 for DES and triple DES, never 0 for the ciphers that
    // come here, so the remainder below is well defined.
    const unsigned block = cipher.row.block;
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    // Without padding nothing can fill up a partial block: 20 bytes of AES leave a remainder of 4
    // and are refused, while 32 pass.
    if (ctx->padding == MT_PAD_NONE && inLength % block != 0) {
        DoZA_Print(DOZA_STDOUT, "%s", cipher.lines.lengthFail);
        return DOZA_PADDING_INVALID;
    }
    unsigned length = inLength;
    // Decryption keeps back the last block, because padding can be removed only once the end is
    // known. Of 48 bytes of AES ciphertext, 32 go through here and blockFinal takes the remaining
    // 16, so blockFinal must receive the same in and inLength.
    if (operation == kDecrypt) {
        // Guards the subtraction below, which would wrap to a huge length because both values are
        // unsigned.
        if (inLength < block) return DOZA_FUNCTION_FAILED;
        length = inLength - block;
    }
    uint32_t produced = 0;
    const int32_t rc = pkg->container->cipherProcess(pkg->container, in, length, out, &produced);
    *outLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, cipher.lines.updateFail, rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned blockFinal(unsigned algorithm, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,
                    unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    const BlockCipher cipher = blockCipher(algorithm);
    // On entry outLength must already hold what blockUpdate wrote, and out must be the start of
    // the whole output: both directions append at out + *outLength and then add to the count.
    const unsigned block = cipher.row.block;
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    uint32_t produced = 0;
    int32_t rc;
    if (operation == kDecrypt) {
        // Only decryption reads in again; encryption may pass null, because its data is already in
        // the container.
        if (in == nullptr || inLength < block) return DOZA_FUNCTION_FAILED;
        // Feeds exactly the block that blockUpdate withheld. With 48 bytes of AES input this is in
        // + 32, and the plaintext lands behind the 32 bytes already written.
        rc = pkg->container->cipherFinal(pkg->container, in + inLength - block, block, out + *outLength, &produced);
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, cipher.lines.decFinalFail, rc);
            return DOZA_FUNCTION_FAILED;
        }
        *outLength += produced;
        // The algorithm layer reports no length for an unpadded last block.
        if (ctx->padding == MT_PAD_NONE) *outLength += block;
    } else {
        // No new input is given; the container closes the message from what it buffered. With
        // PKCS#7, 20 bytes of AES text end up as 32 in total, and 32 bytes as 48.
        rc = pkg->container->cipherFinal(pkg->container, nullptr, 0, out + *outLength, &produced);
        if (rc != 0) {
            DoZA_Print(DOZA_STDOUT, cipher.lines.encFinalFail, rc);
            return DOZA_FUNCTION_FAILED;
        }
        *outLength += produced;
    }
    // Reached only after a successful final. It ends the operation: another update would find no
    // container and fail until the next Init.
    dropContainer(pkg);
    return DOZA_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// AES, DES, triple DES: the shared block glue over the cipher's row.

// CRYPTO_CORE_<ALG>_Init, _Update and _Final of one block cipher. KEY_LENGTH is
// the key length its Init hands to the algorithm layer: the caller's for AES,
// the mapping key size's for DES and triple DES.
#define DOZA_BLOCK_CIPHER_GLUE(ALG, ALGORITHM, KEY_LENGTH)                                                             \
    unsigned CRYPTO_CORE_##ALG##_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key,      \
                                      [[maybe_unused]] unsigned keyLength, int operation)                              \
    {                                                                                                                  \
        return blockInit(ALGORITHM, ctx, pkg, key, KEY_LENGTH, operation);                                             \
    }                                                                                                                  \
    unsigned CRYPTO_CORE_##ALG##_Update(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,     \
                                        unsigned inLength, unsigned char* out, unsigned* outLength, int operation)     \
    {                                                                                                                  \
        return blockUpdate(ALGORITHM, ctx, pkg, in, inLength, out, outLength, operation);                              \
    }                                                                                                                  \
    unsigned CRYPTO_CORE_##ALG##_Final(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in,      \
                                       unsigned inLength, unsigned char* out, unsigned* outLength, int operation)      \
    {                                                                                                                  \
        return blockFinal(ALGORITHM, ctx, pkg, in, inLength, out, outLength, operation);                               \
    }

// The third argument is pasted into the generated Init, so keyLength and ctx here name that
// function's own parameters. Renaming them in the macro would break these lines.
DOZA_BLOCK_CIPHER_GLUE(AES, MT_ALG_AES, keyLength)
DOZA_BLOCK_CIPHER_GLUE(DES, MT_ALG_DES, keyBytesOf(ctx->keySize))
DOZA_BLOCK_CIPHER_GLUE(TDES, MT_ALG_TDES, keyBytesOf(ctx->keySize))

#undef DOZA_BLOCK_CIPHER_GLUE

// ---------------------------------------------------------------------------
// RC4

unsigned CRYPTO_CORE_RC4_Init(DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned, int)
{
    // The size comes from the mapping and the caller's length is ignored, so key must hold at
    // least this many bytes; a 40-bit mapping reads 5.
    const unsigned keyBytes = keyBytesOf(ctx->keySize);
    if (!newContainer(pkg, DoZA_Symmetric_Container(*DoZA_Find_Symmetric(MT_ALG_RC4), keyBytes))) {
        return DOZA_FUNCTION_FAILED;
    }
    // RC4 is a stream cipher, so there is no mode, padding or IV to pass.
    const int32_t rc = pkg->container->cipherInit(pkg->container, 0, 0, key, keyBytes, nullptr);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RC4 Init fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RC4_Update(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char* in,
                                unsigned inLength, unsigned char* out, unsigned* outLength, int)
{
    if (pkg->container == nullptr) return DOZA_FUNCTION_FAILED;
    uint32_t produced = 0;
    // The whole input goes through at once, with no block held back. Encryption and decryption are
    // the same XOR with the keystream, which is why the operation argument is ignored.
    const int32_t rc = pkg->container->cipherProcess(pkg->container, in, inLength, out, &produced);
    *outLength = produced;
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "CRYPTO CORE RC4 Update fail!! check error code[%d]\n", rc);
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

unsigned CRYPTO_CORE_RC4_Final(DoZA_EngineContext*, DoZA_EnginePackage* pkg, const unsigned char*, unsigned,
                               unsigned char*, unsigned*, int)
{
    // A stream cipher has nothing left to flush, so this only drops the container and leaves
    // outLength as the update set it.
    dropContainer(pkg);
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// The table.

namespace {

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

// These algorithms have no symmetric row, so DoZA_KeyTypeOf needs this second table to find their
// key types.
const KeyPairType kKeyPairTypes[] = {{MT_ALG_RSA, KT_RSA}, {MT_ALG_ECDSA, KT_ECDSA}, {MT_ALG_ECDH, KT_ECDH}};

} // namespace

const DoZA_SymmetricAlgorithm* DoZA_Find_Symmetric(unsigned algorithm)
{
    // The pointer refers to a constant static row, so callers may keep it and must not free it.
    // Null is the ordinary answer for digest and public-key codes, so callers with an arbitrary
    // code have to test for it.
    for (const DoZA_SymmetricAlgorithm& row : kSymmetric) {
        if (row.algorithm == algorithm) return &row;
    }
    return nullptr;
}

uint32_t DoZA_Symmetric_Container(const DoZA_SymmetricAlgorithm& row, unsigned keyBytes)
{
    for (const DoZA_KeyContainer& container : row.containers) {
        // Id 0 marks a slot the initializer left empty, and keyBytes 0 accepts any size. The first
        // match wins, so in a row that mixes both, an any-size entry would have to come after the
        // exact ones. ARIA has no containers and so gets 0.
        if (container.id != 0 && (container.keyBytes == 0 || container.keyBytes == keyBytes)) return container.id;
    }
    return 0;
}

bool DoZA_Symmetric_Key_Size(const DoZA_SymmetricAlgorithm& row, unsigned keySizeCode, unsigned engine)
{
    // The sets differ for AES: its own engine takes exactly three sizes, while another engine is
    // allowed each code from MT_KEY_128 to MT_KEY_256.
    const uint32_t accepted = engine == row.engine ? row.keySizes : row.keySizesOtherEngines;
    // The remainder test is needed because keySizeBit drops the low four bits: a code of 33 would
    // otherwise share bit 2 with 32 and be accepted.
    return keySizeCode % 16 == 0 && (accepted & keySizeBit(keySizeCode)) != 0;
}

unsigned DoZA_KeyTypeOf(unsigned algorithm)
{
    // Symmetric rows are tried first, then the key-pair table. An algorithm in neither, such as a
    // digest, yields 0, so callers must treat 0 as having no key type.
    if (const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(algorithm)) return row->keyType;
    for (const KeyPairType& pair : kKeyPairTypes) {
        if (pair.algorithm == algorithm) return pair.keyType;
    }
    return 0;
}
