// Per-algorithm entry points over the glue: each forwards to the glue function
// of its algorithm and step behind the one engine guard below.
#include "DoZA/DoZA/DoZAInternal.h"

namespace {

// The entry points serve the ZidiruDido engine (2) only; any other engine is
// refused with 9 before the glue is reached.
template <auto Glue, typename... Args>
unsigned onZidiruDido(unsigned engine, Args... args)
{
    // The engine number is used up here and not passed on: the glue functions have no parameter
    // for it. A refused call leaves the caller's output buffers and lengths as they were.
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    // Glue is a template argument, so each instantiation calls one fixed function. The arguments
    // are copied, but buffers and lengths travel as pointers, so what the glue writes still
    // reaches the caller.
    return Glue(args...);
}

} // namespace

// ---------------------------------------------------------------------------
// Symmetric ciphers and digests: one set of three per algorithm.

// DoZA_<ALG>_Symmetric_Init, _Update and _Final over CRYPTO_CORE_<ALG>_Init,
// _Update and _Final.
#define DOZA_SYMMETRIC_ENTRY_POINTS(ALG)                                                                               \
    unsigned DoZA_##ALG##_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,            \
                                         const unsigned char* key, unsigned keyLength, int operation)                  \
    {                                                                                                                  \
        return onZidiruDido<CRYPTO_CORE_##ALG##_Init>(engine, ctx, pkg, key, keyLength, operation);                    \
    }                                                                                                                  \
    unsigned DoZA_##ALG##_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,          \
                                           const unsigned char* in, unsigned inLength, unsigned char* out,             \
                                           unsigned* outLength, int operation)                                         \
    {                                                                                                                  \
        return onZidiruDido<CRYPTO_CORE_##ALG##_Update>(engine, ctx, pkg, in, inLength, out, outLength, operation);    \
    }                                                                                                                  \
    unsigned DoZA_##ALG##_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,           \
                                          const unsigned char* in, unsigned inLength, unsigned char* out,              \
                                          unsigned* outLength, int operation)                                          \
    {                                                                                                                  \
        return onZidiruDido<CRYPTO_CORE_##ALG##_Final>(engine, ctx, pkg, in, inLength, out, outLength, operation);     \
    }

// DoZA_<ALG>_Init, _Update and _Final over CRYPTO_CORE_<ALG>_Init, _Update and _Final.
#define DOZA_DIGEST_ENTRY_POINTS(ALG)                                                                                  \
    unsigned DoZA_##ALG##_Init(unsigned engine, DoZA_EnginePackage* pkg)                                               \
    {                                                                                                                  \
        return onZidiruDido<CRYPTO_CORE_##ALG##_Init>(engine, pkg);                                                    \
    }                                                                                                                  \
    unsigned DoZA_##ALG##_Update(unsigned engine, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength) \
    {                                                                                                                  \
        return onZidiruDido<CRYPTO_CORE_##ALG##_Update>(engine, pkg, in, inLength);                                    \
    }                                                                                                                  \
    unsigned DoZA_##ALG##_Final(unsigned engine, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)     \
    {                                                                                                                  \
        return onZidiruDido<CRYPTO_CORE_##ALG##_Final>(engine, pkg, out, outLength);                                   \
    }

// Each line defines three functions, so the six lines give 18. AES, for example, yields
// DoZA_AES_Symmetric_Init, DoZA_AES_Symmetric_Update and DoZA_AES_Symmetric_Final. The glue names
// are pasted together from the same word, so a new algorithm needs matching CRYPTO_CORE functions
// or the line does not compile.
DOZA_SYMMETRIC_ENTRY_POINTS(AES)
DOZA_SYMMETRIC_ENTRY_POINTS(DES)
DOZA_SYMMETRIC_ENTRY_POINTS(TDES)
DOZA_SYMMETRIC_ENTRY_POINTS(RC4)
DOZA_DIGEST_ENTRY_POINTS(MD5)
DOZA_DIGEST_ENTRY_POINTS(SHA1)

#undef DOZA_SYMMETRIC_ENTRY_POINTS
#undef DOZA_DIGEST_ENTRY_POINTS

// ---------------------------------------------------------------------------
// RSA encryption

unsigned DoZA_RSA_ASymmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                  unsigned keySizeCode)
{
    // Takes the key size as a code, in the form the mapping stores it, and passes it on
    // untranslated. The RSA key itself is first needed by the update step.
    return onZidiruDido<CRYPTO_CORE_RSA_Init>(engine, ctx, pkg, keySizeCode);
}

// Key use and direction are separate arguments here and both go through unchanged. The C_Encrypt
// and C_Decrypt path always passes the same value for the two; a direct caller chooses each one
// itself.
unsigned DoZA_RSA_ASymmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                    const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength,
                                    unsigned char* out, unsigned* outLength, int operation)
{
    return onZidiruDido<CRYPTO_CORE_RSA_Update>(engine, ctx, pkg, key, keyUse, in, inLength, out, outLength, operation);
}

// Takes the package alone: the output and its length were already delivered by the update step.
unsigned DoZA_RSA_ASymmetric_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    return onZidiruDido<CRYPTO_CORE_RSA_Final>(engine, pkg);
}

// ---------------------------------------------------------------------------
// Signatures and verification

unsigned DoZA_RSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    // RSA signing needs the key size code at init, unlike the ECDSA counterpart below, which takes
    // only the package.
    return onZidiruDido<CRYPTO_CORE_RSA_Sign_Init>(engine, pkg, keySizeCode);
}

unsigned DoZA_RSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    // Kept apart from the signing init because the glue has separate functions for the two
    // directions. An operation should stay with one of them from init to final.
    return onZidiruDido<CRYPTO_CORE_RSA_Verify_Init>(engine, pkg, keySizeCode);
}

unsigned DoZA_ECDSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg)
{
    // No size is passed for ECDSA. What the engine learns about the key comes with the
    // DoZA_ECRecord in the update step.
    return onZidiruDido<CRYPTO_CORE_ECDSA_Sign_Init>(engine, pkg);
}

unsigned DoZA_ECDSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg)
{
    return onZidiruDido<CRYPTO_CORE_ECDSA_Verify_Init>(engine, pkg);
}

// Expects a finished digest, not the message: hashing is a separate run of the digest entry
// points. The key is typed here, so the compiler catches a wrong record that the void pointer of
// Sign_Update_Function would let through.
unsigned DoZA_RSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key,
                              const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                              unsigned* signatureLength)
{
    return onZidiruDido<CRYPTO_CORE_RSA_Sign_Update>(engine, pkg, key, digest, digestLength, signature,
                                                     signatureLength);
}

// Differs from the RSA version in the key record only. The signature is written to the caller's
// buffer and its length through signatureLength.
unsigned DoZA_ECDSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                const unsigned char* digest, unsigned digestLength, unsigned char* signature,
                                unsigned* signatureLength)
{
    return onZidiruDido<CRYPTO_CORE_ECDSA_Sign_Update>(engine, pkg, key, digest, digestLength, signature,
                                                       signatureLength);
}

// The signature is read, not written, so its length comes by value. The return code is the only
// thing handed back to the caller.
unsigned DoZA_RSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key,
                                const unsigned char* digest, unsigned digestLength, const unsigned char* signature,
                                unsigned signatureLength)
{
    return onZidiruDido<CRYPTO_CORE_RSA_Verify_Update>(engine, pkg, key, digest, digestLength, signature,
                                                       signatureLength);
}

// The digest must be made with the same algorithm as when the data was signed, since only the
// digest bytes and their length arrive here and nothing names the hash.
unsigned DoZA_ECDSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key,
                                  const unsigned char* digest, unsigned digestLength, const unsigned char* signature,
                                  unsigned signatureLength)
{
    return onZidiruDido<CRYPTO_CORE_ECDSA_Verify_Update>(engine, pkg, key, digest, digestLength, signature,
                                                         signatureLength);
}

// Closes the sequence of init, update and final on one package. The signature was already passed
// out by the update step, so no buffer is needed.
unsigned DoZA_RSA_Sign_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    return onZidiruDido<CRYPTO_CORE_RSA_Sign_Final>(engine, pkg);
}

unsigned DoZA_RSA_Verify_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    // The result still matters at this point: signatureFinish counts a verification as successful
    // only when init, update and final all return DOZA_OK, and direct callers need the same test.
    return onZidiruDido<CRYPTO_CORE_RSA_Verify_Final>(engine, pkg);
}

unsigned DoZA_ECDSA_Sign_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    // Names ECDSA outright, whereas Sign_Final_Function picks between RSA and ECDSA from the
    // mapping. The caller must therefore match it to the init it used.
    return onZidiruDido<CRYPTO_CORE_ECDSA_Sign_Final>(engine, pkg);
}

unsigned DoZA_ECDSA_Verify_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    // Like the other entry points, it checks the engine number only; the package pointer goes to
    // the glue as it came.
    return onZidiruDido<CRYPTO_CORE_ECDSA_Verify_Final>(engine, pkg);
}
