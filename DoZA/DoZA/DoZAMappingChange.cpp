// Changing a session's mapping words: the five support checks of a mapping
// (over the table of symmetric algorithms), C_ChangeCryptoMapping and
// C_ChangeEncryptType.
#include "DoZA/DoZA/DoZAInternal.h"

namespace {

// --- the five checks ----------------------------------------------------------

unsigned DoZA_Check_Engine(unsigned algorithm, unsigned engine)
{
    // Bits outside the engine field are refused first, because C_ChangeCryptoMapping adds the
    // value into a packed word, where a stray bit would change a neighbouring field.
    if ((engine & ~kEngineMask) != 0) return DOZA_ALGORITHM_INVALID;
    if (engine == 1) return DOZA_ALGORITHM_INVALID;
    // ARIA's engine serves ARIA alone, and ARIA has no other engine.
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(algorithm);
    // A null row is normal here: digest, signature and key-agreement codes have no entry in the
    // symmetric table and simply count as not ARIA.
    const bool ariaAlgorithm = row != nullptr && row->engine == MT_ENGINE_ARIA;
    // The two sides must agree. AES with MT_ENGINE_ARIA gives true against false and is refused;
    // ARIA with another engine gives false against true and is refused too. An algorithm without a
    // row passes with an engine other than ARIA's.
    if ((engine == MT_ENGINE_ARIA) != ariaAlgorithm) return DOZA_ALGORITHM_INVALID;
    return DOZA_OK;
}

// Tells whether the algorithm belongs to the family named by type. The symmetric and digest tests
// compare code order rather than list members, so renumbering the MT_ALG_ constants would change
// what they accept.
unsigned DoZA_Check_Algorithm(unsigned type, unsigned algorithm)
{
    if (type > MT_TYPE_VERIFY) return DOZA_MAPPING_TABLE_INVALID;
    if ((algorithm & ~kAlgorithmMask) != 0) return DOZA_ALGORITHM_INVALID;
    switch (type) {
    // A gap in the numbering up to MT_ALG_RC4 would pass this test; DoZA_Check_KeySize then
    // refuses it because the table has no such row.
    case MT_TYPE_SYMMETRIC: return algorithm <= MT_ALG_RC4 ? DOZA_OK : DOZA_ALGORITHM_INVALID;
    case MT_TYPE_DIGEST: return algorithm >= MT_ALG_MD5 ? DOZA_OK : DOZA_ALGORITHM_INVALID;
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
    // Only symmetric mappings need a real block mode. For the other types a value that fits the
    // mode field is accepted, including 0.
    if (type == MT_TYPE_SYMMETRIC && (mode < MT_MODE_ECB || mode > MT_MODE_CTR)) return DOZA_MODE_INVALID;
    return DOZA_OK;
}

unsigned DoZA_Check_KeySize(unsigned type, unsigned algorithm, unsigned keySize, unsigned engine)
{
    if (type > MT_TYPE_VERIFY) return DOZA_MAPPING_TABLE_INVALID;
    if ((keySize & ~kKeySizeMask) != 0) return DOZA_KEY_SIZE_INVALID;
    // Starts as refused, so an algorithm that no branch below recognises ends in
    // DOZA_KEY_SIZE_INVALID.
    bool ok = false;
    switch (type) {
    case MT_TYPE_SYMMETRIC: {
        const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(algorithm);
        // The engine matters because a row keeps one set of sizes for its own engine and another
        // for the rest. The null test must come first, since the row is dereferenced.
        ok = row != nullptr && DoZA_Symmetric_Key_Size(*row, keySize, engine);
        break;
    }
    case MT_TYPE_DIGEST: ok = true; break;
    default:
        if (algorithm == MT_ALG_RSA) {
            ok = keySize == 256 || keySize == 272 || keySize == 288;
        } else if (algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH) {
            ok = keySize == 208;
        }
        break;
    }
    return ok ? DOZA_OK : DOZA_KEY_SIZE_INVALID;
}

unsigned DoZA_Check_Padding(unsigned type, unsigned algorithm, unsigned padding)
{
    if ((padding & ~kPaddingMask) != 0) return DOZA_PADDING_INVALID;
    switch (type) {
    case MT_TYPE_SYMMETRIC:
        if (DoZA_Find_Symmetric(algorithm) == nullptr) return DOZA_ALGORITHM_INVALID;
        return padding <= 0x2FFFFFF ? DOZA_OK : DOZA_PADDING_INVALID;
    case MT_TYPE_DIGEST: return DOZA_OK;
    case MT_TYPE_ASYMMETRIC:
    case MT_TYPE_SIGN:
    case MT_TYPE_VERIFY:
        if (algorithm == MT_ALG_RSA) {
            // RSA needs an explicit padding of its own: a missing one (0) and the block-cipher
            // padding PKCS7 are both refused.
            return (padding == 0 || padding == MT_PAD_PKCS7) ? DOZA_PADDING_INVALID : DOZA_OK;
        }
        if (algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH) return DOZA_OK;
        return DOZA_ALGORITHM_INVALID;
    default: return DOZA_PADDING_INVALID;
    }
}

} // namespace

// Runs the checks in a fixed order and returns the first failure, so that order decides which
// error a caller sees when several values are bad. Padding leads this parameter list, unlike
// C_ChangeCryptoMapping's, and all six arguments are unsigned, so a swapped pair compiles
// silently.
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

unsigned C_ChangeCryptoMapping(unsigned session, unsigned type, unsigned algorithm, unsigned mode, unsigned padding,
                               unsigned keySize, unsigned engine)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    // The mapping is validated before the session is looked up and before anything is stored, so a
    // refused call leaves the session's words unchanged.
    const unsigned rv = checkSupportTable(padding, type, algorithm, mode, keySize, engine);
    if (rv != DOZA_OK) return rv;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // Each value was confined to its field mask by the checks, so with masks that do not overlap
    // the sum places the fields side by side without carries.
    const unsigned word = algorithm + mode + padding + keySize + engine;
    // Only the word of the given type is replaced. A running operation is unaffected, since it
    // reads the copy taken in operationStarted.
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

unsigned C_ChangeEncryptType(unsigned session, unsigned encryptType)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // The value is stored whole in its own field rather than packed into a mapping word, so an
    // upper bound is the only test.
    if (encryptType > MT_ENCRYPT_ASYMMETRIC2) return DOZA_INVALID_PARAMETER;
    s->mapping.encryptType = encryptType;
    return DOZA_OK;
}
