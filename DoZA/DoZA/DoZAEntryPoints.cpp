// Per-algorithm entry points over the glue, for engine 2 only.
#include "DoZA/DoZA/DoZAInternal.h"

unsigned DoZA_AES_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_AES_Init(ctx, pkg, key, keyLength, operation);
}

unsigned DoZA_AES_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_AES_Update(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_AES_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_AES_Final(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_DES_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_DES_Init(ctx, pkg, key, keyLength, operation);
}

unsigned DoZA_DES_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_DES_Update(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_DES_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_DES_Final(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_TDES_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_TDES_Init(ctx, pkg, key, keyLength, operation);
}

unsigned DoZA_TDES_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_TDES_Update(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_TDES_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_TDES_Final(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_RC4_Symmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* key, unsigned keyLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RC4_Init(ctx, pkg, key, keyLength, operation);
}

unsigned DoZA_RC4_Symmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RC4_Update(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_RC4_Symmetric_Final(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RC4_Final(ctx, pkg, in, inLength, out, outLength, operation);
}

unsigned DoZA_RSA_ASymmetric_Init(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Init(ctx, pkg, keySizeCode);
}

unsigned DoZA_RSA_ASymmetric_Update(unsigned engine, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength, int operation)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Update(ctx, pkg, key, keyUse, in, inLength, out, outLength, operation);
}

unsigned DoZA_RSA_ASymmetric_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Final(pkg);
}

unsigned DoZA_MD5_Init(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_MD5_Init(pkg);
}

unsigned DoZA_MD5_Update(unsigned engine, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_MD5_Update(pkg, in, inLength);
}

unsigned DoZA_MD5_Final(unsigned engine, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_MD5_Final(pkg, out, outLength);
}

unsigned DoZA_SHA1_Init(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_SHA1_Init(pkg);
}

unsigned DoZA_SHA1_Update(unsigned engine, DoZA_EnginePackage* pkg, const unsigned char* in, unsigned inLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_SHA1_Update(pkg, in, inLength);
}

unsigned DoZA_SHA1_Final(unsigned engine, DoZA_EnginePackage* pkg, unsigned char* out, unsigned* outLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_SHA1_Final(pkg, out, outLength);
}

unsigned DoZA_RSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Sign_Init(pkg, keySizeCode);
}

unsigned DoZA_RSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest, unsigned digestLength, unsigned char* signature, unsigned* signatureLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Sign_Update(pkg, key, digest, digestLength, signature, signatureLength);
}

unsigned DoZA_RSA_Sign_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Sign_Final(pkg);
}

unsigned DoZA_ECDSA_Sign_Init(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_ECDSA_Sign_Init(pkg);
}

unsigned DoZA_ECDSA_Sign_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest, unsigned digestLength, unsigned char* signature, unsigned* signatureLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_ECDSA_Sign_Update(pkg, key, digest, digestLength, signature, signatureLength);
}

unsigned DoZA_ECDSA_Sign_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_ECDSA_Sign_Final(pkg);
}

unsigned DoZA_RSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg, unsigned keySizeCode)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Verify_Init(pkg, keySizeCode);
}

unsigned DoZA_RSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_RSAKey* key, const unsigned char* digest, unsigned digestLength, const unsigned char* signature, unsigned signatureLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Verify_Update(pkg, key, digest, digestLength, signature, signatureLength);
}

unsigned DoZA_RSA_Verify_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Verify_Final(pkg);
}

unsigned DoZA_ECDSA_Verify_Init(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_ECDSA_Verify_Init(pkg);
}

unsigned DoZA_ECDSA_Verify_Update(unsigned engine, DoZA_EnginePackage* pkg, const DoZA_ECRecord* key, const unsigned char* digest, unsigned digestLength, const unsigned char* signature, unsigned signatureLength)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_ECDSA_Verify_Update(pkg, key, digest, digestLength, signature, signatureLength);
}

unsigned DoZA_ECDSA_Verify_Final(unsigned engine, DoZA_EnginePackage* pkg)
{
    if (engine != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_ECDSA_Verify_Final(pkg);
}
