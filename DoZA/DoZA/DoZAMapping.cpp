// DoZA's mapping words: field access, the support checks, key-size codes,
// the curve list, and the key generation that the key manager calls back.
#include <cstdio>
#include <cstring>

#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/DoZA/DoZAKeyGen.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/middle/RSA.h"

namespace {

// The masks split one mapping word into five fields that do not overlap. The default symmetric
// word 0x010120C2 reads as engine 2, key size 0xC0, mode 0x2000, algorithm 0x00010000 and padding
// 0x01000000.
constexpr unsigned kEngineMask = 0x0000000F;
constexpr unsigned kKeySizeMask = 0x00000FF0;
constexpr unsigned kModeMask = 0x0000F000;
constexpr unsigned kAlgorithmMask = 0x00FF0000;
constexpr unsigned kPaddingMask = 0x0F000000;

// Seed state of symmetric key generation; separate from C_SeedRandom's.
unsigned char g_keyGenSeed[16];

// Pairs a key-size code, as stored in a mapping word, with the size in bits.
struct KeySizeEntry {
    unsigned code;
    unsigned bits;
};
// Codes are multiples of 16, so they sit in the key-size field without a shift and leave the
// engine's four bits free. Each code and each size appears once, which makes the lookup work in
// both directions.
const KeySizeEntry kKeySizes[] = {
    {16, 40},   {32, 48},   {48, 56},   {64, 64},   {80, 72},   {96, 80},   {112, 88},  {128, 96},   {144, 104},
    {160, 112}, {176, 120}, {192, 128}, {208, 160}, {224, 192}, {240, 256}, {256, 512}, {272, 1024}, {288, 2048},
};

// --- curves -----------------------------------------------------------------
const unsigned char kP192_p[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const unsigned char kP192_a[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfc};
const unsigned char kP192_b[] = {0x64, 0x21, 0x05, 0x19, 0xe5, 0x9c, 0x80, 0xe7, 0x0f, 0xa7, 0xe9, 0xab,
                                 0x72, 0x24, 0x30, 0x49, 0xfe, 0xb8, 0xde, 0xec, 0xc1, 0x46, 0xb9, 0xb1};
const unsigned char kP192_x[] = {0x18, 0x8d, 0xa8, 0x0e, 0xb0, 0x30, 0x90, 0xf6, 0x7c, 0xbf, 0x20, 0xeb,
                                 0x43, 0xa1, 0x88, 0x00, 0xf4, 0xff, 0x0a, 0xfd, 0x82, 0xff, 0x10, 0x12};
const unsigned char kP192_y[] = {0x07, 0x19, 0x2b, 0x95, 0xff, 0xc8, 0xda, 0x78, 0x63, 0x10, 0x11, 0xed,
                                 0x6b, 0x24, 0xcd, 0xd5, 0x73, 0xf9, 0x77, 0xa1, 0x1e, 0x79, 0x48, 0x11};
const unsigned char kP192_n[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0x99, 0xde, 0xf8, 0x36, 0x14, 0x6b, 0xc9, 0xb1, 0xb4, 0xd2, 0x28, 0x31};
const unsigned char kP192_seed[] = {0x30, 0x45, 0xae, 0x6f, 0xc8, 0x42, 0x2f, 0x64, 0xed, 0x57,
                                    0x95, 0x28, 0xd3, 0x81, 0x20, 0xea, 0xe1, 0x21, 0x96, 0xd5};

const unsigned char kS160_p[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff};
const unsigned char kS160_a[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xfc};
const unsigned char kS160_b[] = {0x1c, 0x97, 0xbe, 0xfc, 0x54, 0xbd, 0x7a, 0x8b, 0x65, 0xac,
                                 0xf8, 0x9f, 0x81, 0xd4, 0xd4, 0xad, 0xc5, 0x65, 0xfa, 0x45};
const unsigned char kS160_x[] = {0x4a, 0x96, 0xb5, 0x68, 0x8e, 0xf5, 0x73, 0x28, 0x46, 0x64,
                                 0x69, 0x89, 0x68, 0xc3, 0x8b, 0xb9, 0x13, 0xcb, 0xfc, 0x82};
const unsigned char kS160_y[] = {0x23, 0xa6, 0x28, 0x55, 0x31, 0x68, 0x94, 0x7d, 0x59, 0xdc,
                                 0xc9, 0x12, 0x04, 0x23, 0x51, 0x37, 0x7a, 0xc5, 0xfb, 0x32};
const unsigned char kS160_n[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                 0xf4, 0xc8, 0xf9, 0x27, 0xae, 0xd3, 0xca, 0x75, 0x22, 0x57};
const unsigned char kS160_seed[] = {0x10, 0x53, 0xcd, 0xe4, 0x2c, 0x14, 0xd6, 0x96, 0xe6, 0x76,
                                    0x87, 0x56, 0x15, 0x17, 0x53, 0x3b, 0xf3, 0xf8, 0x33, 0x45};

// genECKeypair passes bare pointers with the literal lengths 20 and 21, so an array of another
// size would be read wrongly without any compile error. These checks stop that at build time.
static_assert(sizeof(kS160_p) == 20 && sizeof(kS160_a) == 20 && sizeof(kS160_b) == 20 && sizeof(kS160_x) == 20 &&
                  sizeof(kS160_y) == 20 && sizeof(kS160_n) == 21 && sizeof(kS160_seed) == 20,
              "secp160r1 constants");
static_assert(sizeof(kP192_p) == 24 && sizeof(kP192_a) == 24 && sizeof(kP192_b) == 24 && sizeof(kP192_x) == 24 &&
                  sizeof(kP192_y) == 24 && sizeof(kP192_n) == 24 && sizeof(kP192_seed) == 20,
              "P-192 constants");

// Filled by position, in the order prime, a, b, base point x and y, order. This curve can be
// looked up, but key generation accepts secp160r1 only.
const DoZA_Curve kP192 = {406,     kP192_p, kP192_a,    kP192_b, kP192_x,
                          kP192_y, kP192_n, kP192_seed, 20,      "NIST/X9.62/SECG curve over a 192 bit prime field"};
const DoZA_Curve kSecp160r1 = {406,     kS160_p, kS160_a,    kS160_b, kS160_x,
                               kS160_y, kS160_n, kS160_seed, 20,      "SECG curve over a 160 bit prime field"};

// --- the five checks ----------------------------------------------------------

unsigned DoZA_Check_Engine(unsigned algorithm, unsigned engine)
{
    // Bits outside the engine field are refused, because C_ChangeCryptoMapping adds the fields
    // together and a stray bit would change a neighbour.
    if ((engine & ~kEngineMask) != 0) return DOZA_ALGORITHM_INVALID;
    if (engine == 1) return DOZA_ALGORITHM_INVALID;
    // ARIA's engine serves ARIA alone, and ARIA has no other engine.
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(algorithm);
    // An algorithm with no symmetric row, such as RSA or a digest, counts as not ARIA, so it
    // passes with any engine but 1 and ARIA's.
    const bool ariaAlgorithm = row != nullptr && row->engine == MT_ENGINE_ARIA;
    if ((engine == MT_ENGINE_ARIA) != ariaAlgorithm) return DOZA_ALGORITHM_INVALID;
    return DOZA_OK;
}

// Checks that the algorithm belongs to the operation type. Symmetric and digest algorithms are
// told apart by numeric range, so a new algorithm's value must fall on the right side of these
// limits.
unsigned DoZA_Check_Algorithm(unsigned type, unsigned algorithm)
{
    if (type > MT_TYPE_VERIFY) return DOZA_MAPPING_TABLE_INVALID;
    if ((algorithm & ~kAlgorithmMask) != 0) return DOZA_ALGORITHM_INVALID;
    switch (type) {
    case MT_TYPE_SYMMETRIC: return algorithm <= MT_ALG_RC4 ? DOZA_OK : DOZA_ALGORITHM_INVALID;
    case MT_TYPE_DIGEST: return algorithm >= MT_ALG_MD5 ? DOZA_OK : DOZA_ALGORITHM_INVALID;
    // Asymmetric, sign and verify share one list: RSA, ECDSA and ECDH.
    default:
        return (algorithm == MT_ALG_RSA || algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH)
                   ? DOZA_OK
                   : DOZA_ALGORITHM_INVALID;
    }
}

unsigned DoZA_Check_Mode(unsigned type, unsigned mode)
{
    if (type > MT_TYPE_VERIFY) return DOZA_MAPPING_TABLE_INVALID;
    if ((mode & ~kModeMask) != 0) return DOZA_MODE_INVALID;
    // Only symmetric types have their mode limited to a range; for the others any value inside the
    // mode field passes.
    if (type == MT_TYPE_SYMMETRIC && (mode < MT_MODE_ECB || mode > MT_MODE_CTR)) return DOZA_MODE_INVALID;
    return DOZA_OK;
}

// Each type has its own rule: symmetric sizes come from the algorithm's row and the engine,
// digests have no key to check, and the public-key algorithms have fixed codes.
unsigned DoZA_Check_KeySize(unsigned type, unsigned algorithm, unsigned keySize, unsigned engine)
{
    if (type > MT_TYPE_VERIFY) return DOZA_MAPPING_TABLE_INVALID;
    if ((keySize & ~kKeySizeMask) != 0) return DOZA_KEY_SIZE_INVALID;
    bool ok = false;
    switch (type) {
    case MT_TYPE_SYMMETRIC: {
        const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(algorithm);
        ok = row != nullptr && DoZA_Symmetric_Key_Size(*row, keySize, engine);
        break;
    }
    case MT_TYPE_DIGEST: ok = true; break;
    default:
        if (algorithm == MT_ALG_RSA) {
            // By the key-size table these codes stand for 512, 1024 and 2048 bits. Key-pair
            // generation itself takes 1024 and 2048 only.
            ok = keySize == 256 || keySize == 272 || keySize == 288;
        } else if (algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH) {
            // Code 208 is 160 bits, which matches the one curve that generation supports.
            ok = keySize == 208;
        }
        break;
    }
    return ok ? DOZA_OK : DOZA_KEY_SIZE_INVALID;
}

// Takes no mode or key size, so it cannot refuse a padding for not suiting them; it looks at type
// and algorithm alone.
unsigned DoZA_Check_Padding(unsigned type, unsigned algorithm, unsigned padding)
{
    if ((padding & ~kPaddingMask) != 0) return DOZA_PADDING_INVALID;
    switch (type) {
    case MT_TYPE_SYMMETRIC:
        if (DoZA_Find_Symmetric(algorithm) == nullptr) return DOZA_ALGORITHM_INVALID;
        // After the mask test padding is a multiple of 0x01000000, so this bound accepts 0,
        // 0x01000000 and 0x02000000 and refuses 0x03000000.
        return padding <= 0x2FFFFFF ? DOZA_OK : DOZA_PADDING_INVALID;
    case MT_TYPE_DIGEST: return DOZA_OK;
    case MT_TYPE_ASYMMETRIC:
    case MT_TYPE_SIGN:
    case MT_TYPE_VERIFY:
        if (algorithm == MT_ALG_RSA) {
            // RSA must name a padding of its own: an empty field or the block-cipher padding PKCS7
            // is refused.
            return (padding == 0 || padding == MT_PAD_PKCS7) ? DOZA_PADDING_INVALID : DOZA_OK;
        }
        // The EC algorithms use no padding, so any value inside the field is accepted.
        if (algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH) return DOZA_OK;
        return DOZA_ALGORITHM_INVALID;
    default: return DOZA_PADDING_INVALID;
    }
}

} // namespace

const DoZA_CurveEntry doza_curve_list[2] = {{DOZA_CURVE_P192, &kP192}, {DOZA_CURVE_SECP160R1, &kSecp160r1}};

// Returns a pointer to static data that the caller must not free, or null for an id not in the
// list.
const DoZA_Curve* DoZA_Find_Curve(unsigned curveId)
{
    for (const DoZA_CurveEntry& entry : doza_curve_list) {
        if (entry.id == curveId) return entry.curve;
    }
    return nullptr;
}

// Picks one of the table's words, then masks out one field. The field is not shifted down, so it
// compares directly with the MT_ constants: the algorithm in 0x03060112 comes back as 0x00060000,
// not 6.
unsigned Get_Map_Data(unsigned field, unsigned word, const DoZA_MappingTable& table)
{
    unsigned value;
    switch (word) {
    case MW_DIGEST: value = table.digest; break;
    case MW_SYMMETRIC: value = table.symmetric; break;
    case MW_ASYMMETRIC: value = table.asymmetric; break;
    case MW_SIGN: value = table.sign; break;
    case MW_VERIFY: value = table.verify; break;
    // An unknown word or field gives 0, which is also what an empty field gives, so callers cannot
    // tell the two apart.
    default: return 0;
    }
    switch (field) {
    case MF_ENGINE: return value & kEngineMask;
    case MF_KEYSIZE: return value & kKeySizeMask;
    case MF_MODE: return value & kModeMask;
    case MF_ALGORITHM: return value & kAlgorithmMask;
    case MF_PADDING: return value & kPaddingMask;
    default: return 0;
    }
}

// Turns a code into bits, for example 192 into 128 and 272 into 1024. No table entry has 0 bits,
// so 0 means an unknown code.
unsigned Trans_Key_Type(MTkeySize keySizeCode)
{
    for (const KeySizeEntry& entry : kKeySizes) {
        if (entry.code == keySizeCode) return entry.bits;
    }
    return 0;
}

// The reverse lookup, taking bits and not bytes: 256 gives 240. A size not listed gives 0, which
// C_UnwrapKey treats as a bad key length.
MTkeySize Trans_Key_Size(unsigned bits)
{
    for (const KeySizeEntry& entry : kKeySizes) {
        if (entry.bits == bits) return entry.code;
    }
    return 0;
}

unsigned Trans_EC_ID_Type(MTkeySize keySizeCode)
{
    // The 160-bit size is the only one with a curve, so an EC key's size code is enough to choose
    // it; 0 means there is none.
    return keySizeCode == MT_KEY_160 ? DOZA_CURVE_SECP160R1 : 0;
}

// Runs the five checks and stops at the first failure, so with several bad values the caller sees
// the code of the earliest: engine, algorithm, mode, key size, padding. C_UnwrapKey uses it too,
// to test an incoming key's length against the session's mapping.
unsigned checkSupportTable(unsigned padding, unsigned type, unsigned algorithm, unsigned mode, unsigned keySize,
                           unsigned engine)
{
    unsigned rv = DoZA_Check_Engine(algorithm, engine);
    if (rv != DOZA_OK) return rv;
    rv = DoZA_Check_Algorithm(type, algorithm);
    if (rv != DOZA_OK) return rv;
    rv = DoZA_Check_Mode(type, mode);
    if (rv != DOZA_OK) return rv;
    rv = DoZA_Check_KeySize(type, algorithm, keySize, engine);
    if (rv != DOZA_OK) return rv;
    return DoZA_Check_Padding(type, algorithm, padding);
}

// Replaces one whole mapping word of the session. The combination is checked before the session is
// looked up, so a bad mapping is reported even when the handle is also wrong, and a refused call
// leaves the old word in place.
unsigned C_ChangeCryptoMapping(unsigned session, unsigned type, unsigned algorithm, unsigned mode, unsigned padding,
                               unsigned keySize, unsigned engine)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    const unsigned rv = checkSupportTable(padding, type, algorithm, mode, keySize, engine);
    if (rv != DOZA_OK) return rv;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // Adding works like OR because every value was checked to stay inside its own field. For
    // example 0x00010000 + 0x2000 + 0x01000000 + 0xC0 + 2 gives 0x010120C2.
    const unsigned word = algorithm + mode + padding + keySize + engine;
    switch (type) {
    case MT_TYPE_ASYMMETRIC: s->mapping.asymmetric = word; break;
    case MT_TYPE_SYMMETRIC: s->mapping.symmetric = word; break;
    case MT_TYPE_DIGEST: s->mapping.digest = word; break;
    case MT_TYPE_SIGN: s->mapping.sign = word; break;
    case MT_TYPE_VERIFY: s->mapping.verify = word; break;
    default: return DOZA_MAPPING_TABLE_INVALID;
    }
    return DOZA_OK;
}

// Chooses whether the session works with symmetric or asymmetric keys. The mapping words stay as
// they are, so switching back restores the earlier setup.
unsigned C_ChangeEncryptType(unsigned session, unsigned encryptType)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // The type is unsigned, so one upper bound is enough to refuse every unknown value.
    if (encryptType > MT_ENCRYPT_ASYMMETRIC2) return DOZA_INVALID_PARAMETER;
    s->mapping.encryptType = encryptType;
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// Key generation called back by the key manager.

unsigned Generate_Symmetric_Key(unsigned session, unsigned bits, unsigned char* out)
{
    // The key manager passes back the session number it was given, and the engine is read from
    // that session's mapping.
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Session ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (out == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned engine = Get_Map_Data(MF_ENGINE, MW_SYMMETRIC, s->mapping);
    if (engine != MT_ENGINE_ZIDIRUDIDO && engine != MT_ENGINE_ARIA) return DOZA_ENGINE_INVALID;
    // A request for no bits succeeds and leaves out untouched.
    if (bits == 0) return DOZA_OK;
    return VDRM_RNG_X931(g_keyGenSeed, bits, out) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

// Fills the modulus and both exponents of a record owned by the key manager. The remaining
// components are not written here.
unsigned generate_RSA_keypair(unsigned session, void* rsaRecord, unsigned bits)
{
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Session ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (rsaRecord == nullptr) return DOZA_INVALID_PARAMETER;
    if (Get_Map_Data(MF_ENGINE, MW_ASYMMETRIC, s->mapping) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    const unsigned padding = Get_Map_Data(MF_PADDING, MW_ASYMMETRIC, s->mapping);
    // The padding must be OAEP or none, although DoZA_Check_Padding accepts further values for RSA
    // in a mapping.
    if (padding != MT_PAD_OAEP && padding != MT_PAD_NONE) return DOZA_PADDING_INVALID;
    uint32_t id;
    if (bits == 1024) {
        id = ZD_ID_RSA1024_B;
    } else if (bits == 2048) {
        id = ZD_ID_RSA2048;
    } else {
        return DOZA_ENGINE_INVALID;
    }
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
    if (c == nullptr) return DOZA_FUNCTION_FAILED;
    DoZA_RSARecord* record = static_cast<DoZA_RSARecord*>(rsaRecord);
    uint32_t nLen = 0, eLen = 0, dLen = 0;
    // The lengths go to locals first; on failure the record's length fields keep their old values,
    // though its value bytes may have been written.
    const int32_t rc = c->rsaGenerateKey(c, VDRM_RSAES_OAEP, record->comp[2].value, &nLen, record->comp[1].value, &eLen,
                                         record->comp[0].value, &dLen);
    destroy_ZidiruDidoContainer(c);
    if (rc != 0) return DOZA_FUNCTION_FAILED;
    record->comp[2].length = nLen;
    record->comp[1].length = eLen;
    record->comp[0].length = dLen;
    return DOZA_OK;
}

namespace {

// The curve id is checked before a container is created, so a refusal has nothing to release.
unsigned genECKeypair(unsigned curveId, void* ecRecord, uint32_t containerId)
{
    const DoZA_Curve* curve = DoZA_Find_Curve(curveId);
    // The curve arithmetic works on 160-bit values: only secp160r1 is set up.
    if (curve == nullptr || curveId != DOZA_CURVE_SECP160R1) return DOZA_INVALID_PARAMETER;
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(containerId);
    if (c == nullptr) return DOZA_FUNCTION_FAILED;
    DoZA_ECRecord* record = static_cast<DoZA_ECRecord*>(ecRecord);
    uint32_t dLen = 0, xLen = 0, yLen = 0;
    int32_t rc =
        c->curveSet(c, curveId, curve->p, 20, curve->a, 20, curve->b, 20, curve->x, 20, curve->y, 20, curve->order, 21);
    if (rc == 0) rc = c->ecGenKeyPair(c, record->priv, &dLen, record->x, &xLen, record->y, &yLen);
    // rc holds the first failing step, or 0, so one release and one test serve both calls.
    destroy_ZidiruDidoContainer(c);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "ZidiruDido_gen_EC_keypair is failed.\n");
        return DOZA_FUNCTION_FAILED;
    }
    record->privLength = 20;
    record->xLength = 20;
    record->yLength = 20;
    return DOZA_OK;
}

} // namespace

// Takes no session: the session and null checks are made by generate_ECDSA_keypair, and a direct
// caller must pass a valid record.
unsigned ZidiruDido_gen_ECDSA_keypair(unsigned curveId, void* ecRecord)
{
    return genECKeypair(curveId, ecRecord, ZD_ID_ECDSA);
}

unsigned ZidiruDido_gen_ECDH_keypair(unsigned curveId, void* ecRecord)
{
    return genECKeypair(curveId, ecRecord, ZD_ID_ECDH);
}

namespace {

// The checks both EC key-pair generators make first, each with its printed line.
unsigned checkECKeypairRequest(unsigned session, unsigned curveId, const void* ecRecord, const char* function)
{
    if (curveId == 0) {
        DoZA_Print(DOZA_STDOUT, "EC_ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    // The record is tested before the session, so with both wrong only the buffer's line is
    // printed.
    if (ecRecord == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Key buffer to store is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Session ID is invalid.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (Get_Map_Data(MF_ENGINE, MW_SIGN, s->mapping) != MT_ENGINE_ZIDIRUDIDO) {
        DoZA_Print(DOZA_STDOUT, "This engine is not supported in %s function.\n", function);
        return DOZA_INVALID_PARAMETER;
    }
    return DOZA_OK;
}

} // namespace

// The common checks come first, so curve id 0 is reported as an invalid id and not as an
// unsupported one.
unsigned generate_ECDH_keypair(unsigned session, unsigned curveId, void* ecRecord)
{
    const unsigned rv = checkECKeypairRequest(session, curveId, ecRecord, "generate_ECDH_keypair");
    if (rv != DOZA_OK) return rv;
    if (curveId != DOZA_CURVE_SECP160R1) {
        DoZA_Print(DOZA_STDOUT, "ZidiruDido can't support this EC ID\n");
        return DOZA_INVALID_PARAMETER;
    }
    return ZidiruDido_gen_ECDH_keypair(curveId, ecRecord);
}

unsigned generate_ECDSA_keypair(unsigned session, unsigned curveId, void* ecRecord)
{
    const unsigned rv = checkECKeypairRequest(session, curveId, ecRecord, "generate_EC_keypair");
    if (rv != DOZA_OK) return rv;
    return ZidiruDido_gen_ECDSA_keypair(curveId, ecRecord);
}

// Key types below KT_RSA are symmetric and ask for the secret part only. The manager then calls
// back Generate_Symmetric_Key for the bytes.
unsigned Generate_Key_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key)
{
    const unsigned type = DoZA_KeyTypeOf(algorithm);
    if (type == 0 || type >= KT_RSA) return DOZA_OK;
    return KMM_Generate(session, type | KF_SECRET, bits, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

// Handles types from KT_RSA upward. The manager's own error number is lost here: every failure
// becomes DOZA_FUNCTION_FAILED.
unsigned Generate_KeyPair_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key)
{
    const unsigned type = DoZA_KeyTypeOf(algorithm);
    if (type < KT_RSA) return DOZA_OK;
    return KMM_Generate(session, type | KF_SECRET | KF_PUBLIC, bits, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}
