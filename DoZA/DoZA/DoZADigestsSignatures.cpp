// DoZA's digests, signatures and verification: the digest, sign and verify
// dispatch, and the C_Digest, C_Sign and C_Verify calls with their operation
// states. A signature hashes its data with the digest mapping, then signs or
// verifies the digest with the sign or verify mapping.
#include <cstring>
#include <memory>
#include <new>

#include "DoZA/DoZA/DoZAOperationSteps.h"

using namespace DoZAStep;

namespace {

// One row ties an algorithm code to the three engine functions that hash with it. The dispatch
// functions below call through the row and never name a digest themselves.
struct DigestGlue {
    unsigned algorithm;
    DoZA_DigestInitFunction* init;
    DoZA_DigestUpdateFunction* update;
    DoZA_DigestFinalFunction* final;
};

// digestRoute knows only the digests listed here, so a new one needs a row and no change to the
// dispatch functions.
const DigestGlue kDigests[] = {
    {MT_ALG_MD5, CRYPTO_CORE_MD5_Init, CRYPTO_CORE_MD5_Update, CRYPTO_CORE_MD5_Final},
    {MT_ALG_SHA1, CRYPTO_CORE_SHA1_Init, CRYPTO_CORE_SHA1_Update, CRYPTO_CORE_SHA1_Final},
};

// The glue of the digest mapping's algorithm: null with 8 for an algorithm
// that is no digest, 9 for an engine other than 2.
const DigestGlue* digestRoute(const DoZA_MappingTable& map, unsigned* rv)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_DIGEST, map);
    // The array has static storage, so the pointer returned from this loop stays valid after the
    // call.
    for (const DigestGlue& glue : kDigests) {
        if (glue.algorithm != algorithm) continue;
        // The engine is looked at only once the algorithm has matched. A wrong engine is thus told
        // apart from an unknown digest.
        if (Get_Map_Data(MF_ENGINE, MW_DIGEST, map) == MT_ENGINE_ZIDIRUDIDO) return &glue;
        *rv = DOZA_ENGINE_INVALID;
        return nullptr;
    }
    *rv = DOZA_ALGORITHM_INVALID;
    // Reached when no row matched, whatever the engine in the mapping is.
    return nullptr;
}

unsigned signRoute(unsigned algorithm, unsigned engine)
{
    // Sign and verify share this check. The algorithm is tested first, so when both values are
    // wrong the algorithm is the one reported.
    if (algorithm != MT_ALG_RSA && algorithm != MT_ALG_ECDSA) return DOZA_ALGORITHM_INVALID;
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return DOZA_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Dispatch functions

unsigned MD_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    unsigned rv = DOZA_OK;
    const DigestGlue* glue = digestRoute(map, &rv);
    // glue is null exactly when digestRoute has set rv, so one of the two always supplies the
    // result.
    return glue != nullptr ? glue->init(pkg) : rv;
}

// The hash in progress is carried by pkg, not by this function. The mapping must name the digest
// that MD_Init_Function started, since the row is looked up again here.
unsigned MD_Update_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength)
{
    unsigned rv = DOZA_OK;
    const DigestGlue* glue = digestRoute(map, &rv);
    return glue != nullptr ? glue->update(pkg, in, inLength) : rv;
}

unsigned MD_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)
{
    unsigned rv = DOZA_OK;
    const DigestGlue* glue = digestRoute(map, &rv);
    return glue != nullptr ? glue->final(pkg, out, outLength) : rv;
}

unsigned Sign_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_SIGN, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_SIGN, map));
    if (rv != DOZA_OK) return rv;
    // Only RSA takes the key size code from the mapping; the ECDSA init gets nothing but the
    // package.
    return algorithm == MT_ALG_RSA ? CRYPTO_CORE_RSA_Sign_Init(pkg, Get_Map_Data(MF_KEYSIZE, MW_SIGN, map))
                                   : CRYPTO_CORE_ECDSA_Sign_Init(pkg);
}

// key has no type of its own: it must point to a DoZA_RSAKey when the mapping says RSA and to a
// DoZA_ECRecord for ECDSA. signatureFinish picks the record from the same algorithm field, which
// keeps the casts below correct. The engine context is accepted but not used.
unsigned Sign_Update_Function(DoZA_MappingTable map, DoZA_EngineContext*, DoZA_EnginePackage* pkg, const void* key,
                              const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                              unsigned* signatureLength)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_SIGN, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_SIGN, map));
    if (rv != DOZA_OK) return rv;
    if (algorithm == MT_ALG_RSA) {
        return CRYPTO_CORE_RSA_Sign_Update(pkg, static_cast<const DoZA_RSAKey*>(key), digest, digestLength, signature,
                                           signatureLength);
    }
    return CRYPTO_CORE_ECDSA_Sign_Update(pkg, static_cast<const DoZA_ECRecord*>(key), digest, digestLength, signature,
                                         signatureLength);
}

unsigned Sign_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    // Does not call signRoute: everything that is not RSA takes the ECDSA branch. It relies on the
    // init and update steps having refused other algorithms beforehand.
    return Get_Map_Data(MF_ALGORITHM, MW_SIGN, map) == MT_ALG_RSA ? CRYPTO_CORE_RSA_Sign_Final(pkg)
                                                                  : CRYPTO_CORE_ECDSA_Sign_Final(pkg);
}

unsigned Verify_Init_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    // Reads the verify word of the mapping, not the sign word, so a session can sign with one
    // algorithm and verify with another.
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_VERIFY, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_VERIFY, map));
    if (rv != DOZA_OK) return rv;
    return algorithm == MT_ALG_RSA ? CRYPTO_CORE_RSA_Verify_Init(pkg, Get_Map_Data(MF_KEYSIZE, MW_VERIFY, map))
                                   : CRYPTO_CORE_ECDSA_Verify_Init(pkg);
}

// Mirrors Sign_Update_Function, except that the signature is an input here: its bytes are const
// and its length comes by value.
unsigned Verify_Update_Function(DoZA_MappingTable map, DoZA_EngineContext*, DoZA_EnginePackage* pkg, const void* key,
                                const unsigned char* digest, unsigned digestLength, const unsigned char* signature,
                                unsigned signatureLength)
{
    const unsigned algorithm = Get_Map_Data(MF_ALGORITHM, MW_VERIFY, map);
    const unsigned rv = signRoute(algorithm, Get_Map_Data(MF_ENGINE, MW_VERIFY, map));
    if (rv != DOZA_OK) return rv;
    if (algorithm == MT_ALG_RSA) {
        return CRYPTO_CORE_RSA_Verify_Update(pkg, static_cast<const DoZA_RSAKey*>(key), digest, digestLength, signature,
                                             signatureLength);
    }
    return CRYPTO_CORE_ECDSA_Verify_Update(pkg, static_cast<const DoZA_ECRecord*>(key), digest, digestLength, signature,
                                           signatureLength);
}

unsigned Verify_Final_Function(DoZA_MappingTable map, DoZA_EnginePackage* pkg)
{
    return Get_Map_Data(MF_ALGORITHM, MW_VERIFY, map) == MT_ALG_RSA ? CRYPTO_CORE_RSA_Verify_Final(pkg)
                                                                    : CRYPTO_CORE_ECDSA_Verify_Final(pkg);
}

namespace {

// Starts only the digest. The sign or verify engine is initialised later, in signatureFinish, once
// the data has been hashed.
unsigned signatureInit(unsigned session, unsigned key, bool verify)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (initBlocked(s)) return DOZA_OPERATION_ACTIVE;
    const unsigned algorithm = mapped(s, MF_ALGORITHM, verify ? MW_VERIFY : MW_SIGN);
    // Both elliptic-curve algorithms need the other package allocator below and are not combined
    // with MD5.
    const bool ec = algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH;
    // Refused before anything is allocated, so there is nothing to release.
    if (ec && mapped(s, MF_ALGORITHM, MW_DIGEST) == MT_ALG_MD5) return DOZA_ALGORITHM_INVALID;
    const unsigned alloc =
        ec ? DoZA_EC_Engine_Package_Malloc(s->enginePackage) : DoZA_Engine_Package_Malloc(s->enginePackage);
    if (alloc != DOZA_OK) return DOZA_FUNCTION_FAILED;
    // The handle is stored but not exported yet. A handle that yields no suitable key is therefore
    // noticed only when the signature is finished, not here.
    s->keyHandle = key;
    const unsigned rv = s->operations.mdInit(s->mapping, s->enginePackage);
    // The package was allocated for this operation alone, so a digest that cannot start gives it
    // back.
    if (rv != DOZA_OK) {
        DoZA_Release_Operation(s->enginePackage);
        return rv;
    }
    operationStarted(s, verify ? ST_VERIFY_INIT : ST_SIGN_INIT);
    return DOZA_OK;
}

// Feeds the digest of a digest, sign or verify operation that is in its
// Init or Update state.
unsigned digestUpdate(unsigned session, const unsigned char* in, unsigned inLength, int init, int update)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // init and update are the two states of the calling family, which keeps the families apart:
    // data sent through C_SignUpdate is refused while a plain digest is running.
    if ((s->operationState != init && s->operationState != update) || s->operationReleased) {
        return DOZA_OPERATION_NOT_INITIALIZED;
    }
    // Empty input is refused, but the operation goes on and the caller may try again. A failing
    // engine call below ends it through operationFailed.
    if (in == nullptr || inLength == 0) return DOZA_INVALID_PARAMETER;
    const unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    // Set after the data went in. The multi-part Final calls look for this state, so they need at
    // least one successful update.
    s->operationState = update;
    return DOZA_OK;
}

// Finishes the digest and signs it (or verifies the signature over it).
unsigned signatureFinish(DoZA_Session* s, unsigned char* signature, unsigned* signatureLength,
                         const unsigned char* given, unsigned givenLength, bool verify)
{
    const unsigned word = verify ? MW_VERIFY : MW_SIGN;
    // 128 zeroed bytes leave ample room for the listed digests: MD5 gives 16 bytes and SHA-1 gives
    // 20.
    std::unique_ptr<unsigned char[]> digest(new (std::nothrow) unsigned char[128]());
    if (!digest) return DOZA_FUNCTION_FAILED;
    unsigned digestLength = 0;
    unsigned rv = s->operations.mdFinal(s->operationMapping, s->enginePackage, digest.get(), &digestLength);
    // This and the later early returns do no cleanup of the operation, because signatureEnd calls
    // operationFailed for every result other than DOZA_OK.
    if (rv != DOZA_OK) return rv;

    const unsigned algorithm = running(s, MF_ALGORITHM, word);
    // Both key holders are declared outside the branches because key points into one of them until
    // the last engine call.
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa;
    Wiped<DoZA_ECRecord> ec;
    const void* key = nullptr;
    if (algorithm == MT_ALG_RSA) {
        rsa.reset(new (std::nothrow) Wiped<DoZA_RSAKey>());
        if (!rsa) return DOZA_FUNCTION_FAILED;
        rv = exportRSA(s, s->keyHandle, &rsa->value);
        key = &rsa->value;
    } else if (algorithm == MT_ALG_ECDSA || algorithm == MT_ALG_ECDH) {
        // The key type handed to exportEC follows the algorithm, so a handle is exported as the
        // kind of key the mapping asks for.
        rv = exportEC(s, algorithm == MT_ALG_ECDSA ? KT_ECDSA : KT_ECDH, s->keyHandle, &ec.value);
        key = &ec.value;
    } else {
        rv = DOZA_ALGORITHM_INVALID;
    }
    // One check covers both exports and the unknown algorithm. key may already be set after a
    // failed export, but it is not used past this point.
    if (rv != DOZA_OK) return rv;

    if (verify) {
        // Init, update and final run in one go on the package that hashed the data, each only if
        // the one before succeeded. The first failure is what the caller sees.
        rv = s->operations.verifyInit(s->operationMapping, s->enginePackage);
        if (rv == DOZA_OK) {
            rv = s->operations.verifyUpdate(s->operationMapping, s->engineContext, s->enginePackage, key, digest.get(),
                                            digestLength, given, givenLength);
        }
        if (rv == DOZA_OK) rv = s->operations.verifyFinal(s->operationMapping, s->enginePackage);
    } else {
        rv = s->operations.signInit(s->operationMapping, s->enginePackage);
        if (rv == DOZA_OK) {
            // The signature and its length are written directly to the caller's buffers, so they
            // may already have been touched if signFinal then fails.
            rv = s->operations.signUpdate(s->operationMapping, s->engineContext, s->enginePackage, key, digest.get(),
                                          digestLength, signature, signatureLength);
        }
        if (rv == DOZA_OK) rv = s->operations.signFinal(s->operationMapping, s->enginePackage);
    }
    return rv;
}

// Common end of C_Sign, C_SignFinal, C_Verify and C_VerifyFinal. Signing uses signature and
// signatureLength, verifying uses given and givenLength, and the wrappers fill the other pair with
// null and 0.
unsigned signatureEnd(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* signature,
                      unsigned* signatureLength, const unsigned char* given, unsigned givenLength, bool verify,
                      bool oneShot)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    int wanted;
    // A one-shot call must follow Init directly, while a multi-part Final must follow an Update.
    // Calling C_Sign after C_SignUpdate is therefore refused.
    if (oneShot) {
        wanted = verify ? ST_VERIFY_INIT : ST_SIGN_INIT;
    } else {
        wanted = verify ? ST_VERIFY_UPDATE : ST_SIGN_UPDATE;
    }
    if (s->operationState != wanted || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    // Which arguments count depends on the direction. A signature of length 0 is treated as
    // missing when verifying.
    const bool outputsMissing =
        verify ? (given == nullptr || givenLength == 0) : (signature == nullptr || signatureLength == nullptr);
    if (outputsMissing || (oneShot && (in == nullptr || inLength == 0))) {
        // A one-shot call with bad arguments ends the operation. A multi-part Final keeps it, so
        // the data hashed so far is not lost and the call can be repeated.
        if (oneShot) operationFailed(s);
        return DOZA_INVALID_PARAMETER;
    }
    unsigned rv = DOZA_OK;
    // A one-shot call has hashed nothing yet, so its whole input goes in here. From then on both
    // forms take the same path.
    if (oneShot) rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    if (rv == DOZA_OK) rv = signatureFinish(s, signature, signatureLength, given, givenLength, verify);
    // A signature that the engine rejects comes through here too, so a new Init is needed before
    // the next attempt.
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    s->operationState = verify ? ST_VERIFY_DONE : ST_SIGN_DONE;
    return DOZA_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Digests

unsigned C_DigestInit(unsigned session)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (initBlocked(s)) return DOZA_OPERATION_ACTIVE;
    if (DoZA_Engine_Package_Malloc(s->enginePackage) != DOZA_OK) return DOZA_FUNCTION_FAILED;
    // Uses the session's current mapping; the later digest steps use s->operationMapping.
    const unsigned rv = s->operations.mdInit(s->mapping, s->enginePackage);
    if (rv != DOZA_OK) {
        DoZA_Release_Operation(s->enginePackage);
        return rv;
    }
    operationStarted(s, ST_DIGEST_INIT);
    return DOZA_OK;
}

unsigned C_Digest(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // Only the Init state is accepted, so a digest already begun with C_DigestUpdate has to end
    // with C_DigestFinal.
    if (s->operationState != ST_DIGEST_INIT || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr) {
        operationFailed(s);
        return DOZA_INVALID_PARAMETER;
    }
    unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, in, inLength);
    // The digest length goes straight to the caller's outLength, with no local copy in between as
    // the ciphers have.
    if (rv == DOZA_OK) rv = s->operations.mdFinal(s->operationMapping, s->enginePackage, out, outLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    s->operationState = ST_DIGEST_DONE;
    return DOZA_OK;
}

unsigned C_DigestUpdate(unsigned session, const unsigned char* in, unsigned inLength)
{
    // The two states passed here are what ties the shared update to the digest family.
    return digestUpdate(session, in, inLength, ST_DIGEST_INIT, ST_DIGEST_UPDATE);
}

unsigned C_DigestKey(unsigned session, unsigned)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (s->operationState != ST_DIGEST_INIT || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    static const unsigned char nothing[1] = {0};
    const unsigned rv = s->operations.mdUpdate(s->operationMapping, s->enginePackage, nothing, 0);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    s->operationState = ST_DIGEST_UPDATE;
    return DOZA_OK;
}

unsigned C_DigestFinal(unsigned session, unsigned char* out, unsigned* outLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    // Tested before the session is looked up, so a null output is reported even for a bad handle,
    // and a running digest is not disturbed.
    if (out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (s->operationState != ST_DIGEST_UPDATE || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    const unsigned rv = s->operations.mdFinal(s->operationMapping, s->enginePackage, out, outLength);
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    // The digest has already been written to out, so the package is no longer needed.
    DoZA_Release_Operation(s->enginePackage);
    s->operationState = ST_DIGEST_DONE;
    return DOZA_OK;
}

// ---------------------------------------------------------------------------
// Signatures and verification

unsigned C_SignInit(unsigned session, unsigned key)
{
    return signatureInit(session, key, false);
}

unsigned C_SignUpdate(unsigned session, const unsigned char* in, unsigned inLength)
{
    return digestUpdate(session, in, inLength, ST_SIGN_INIT, ST_SIGN_UPDATE);
}

unsigned C_Sign(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* signature,
                unsigned* signatureLength)
{
    // The null and 0 stand for the signature to be checked, which signing does not have. The two
    // flags are verify and oneShot.
    return signatureEnd(session, in, inLength, signature, signatureLength, nullptr, 0, false, true);
}

unsigned C_SignFinal(unsigned session, unsigned char* signature, unsigned* signatureLength)
{
    // Has no input of its own: the data came in through C_SignUpdate, and signatureEnd tests in
    // only for one-shot calls.
    return signatureEnd(session, nullptr, 0, signature, signatureLength, nullptr, 0, false, false);
}

unsigned C_VerifyInit(unsigned session, unsigned key)
{
    return signatureInit(session, key, true);
}

unsigned C_VerifyUpdate(unsigned session, const unsigned char* in, unsigned inLength)
{
    return digestUpdate(session, in, inLength, ST_VERIFY_INIT, ST_VERIFY_UPDATE);
}

unsigned C_Verify(unsigned session, const unsigned char* in, unsigned inLength, const unsigned char* signature,
                  unsigned signatureLength)
{
    // The caller's signature goes into the given pair, and the output pair stays null because
    // verification writes no signature. The answer is the return code alone.
    return signatureEnd(session, in, inLength, nullptr, nullptr, signature, signatureLength, true, true);
}

unsigned C_VerifyFinal(unsigned session, const unsigned char* signature, unsigned signatureLength)
{
    return signatureEnd(session, nullptr, 0, nullptr, nullptr, signature, signatureLength, true, false);
}
