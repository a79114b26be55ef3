// DoZA's key calls: generation and deletion, export, wrap and unwrap (with the
// portable public-key blobs), ECDH derivation, the key-store file and the
// random generator.
#include <cstring>
#include <memory>
#include <new>

#include "DoZA/DoZA/DoZAOperationSteps.h"
#include "DoZA/Print/DoZAPrint.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

using namespace DoZAStep;

namespace {

// Reverses the four bytes, so 0x00000080 becomes 0x80000000. Applying it twice gives the first
// value back, which lets wrap and unwrap share the same conversion.
uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

// Converts the 32-bit words of a portable blob between host and big-endian order.
void swapRSABlob(DoZA_RSARecord* r)
{
    r->keyId = swap32(r->keyId);
    r->flags = swap32(r->flags);
    // Only the length words are swapped. The value arrays are byte strings and have no host order.
    for (auto& c : r->comp) c.length = swap32(c.length);
}

// Covers all six 32-bit words of the EC record; the private, x and y bytes stay as they are.
void swapECBlob(DoZA_ECRecord* r)
{
    r->keyId = swap32(r->keyId);
    r->flags = swap32(r->flags);
    r->curveId = swap32(r->curveId);
    r->privLength = swap32(r->privLength);
    r->xLength = swap32(r->xLength);
    r->yLength = swap32(r->yLength);
}

// Serves both directions: C_WrapKey calls it to leave host order and C_UnwrapKey to return to it.
// On a big-endian host the record already has the blob's order, so nothing changes.
void toBigEndianRSA(DoZA_RSARecord* r)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    swapRSABlob(r);
#else
    (void)r;
#endif
}

void toBigEndianEC(DoZA_ECRecord* r)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    swapECBlob(r);
#else
    (void)r;
#endif
}

} // namespace

// Algorithm and key size come from the session's symmetric mapping word, so C_ChangeCryptoMapping
// has to be called first if the defaults are not wanted. The new handle is returned and also
// becomes the session's current key.
unsigned C_GenerateKey(unsigned session, unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (key == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned bits = Trans_Key_Type(mapped(s, MF_KEYSIZE, MW_SYMMETRIC));
    // Zero means the size code is not in the key-size table.
    if (bits == 0) return DOZA_KEY_SIZE_INVALID;
    const unsigned rv = Generate_Key_KMM(session, mapped(s, MF_ALGORITHM, MW_SYMMETRIC), bits, key);
    if (rv == DOZA_OK) s->keyHandle = *key;
    return rv;
}

// Same path as C_GenerateKey, but driven by the asymmetric word. The generators called back check
// the mapping again: RSA checks engine and padding in the asymmetric word, EC the engine in the
// sign word.
unsigned C_GenerateKeyPair(unsigned session, unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (key == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned bits = Trans_Key_Type(mapped(s, MF_KEYSIZE, MW_ASYMMETRIC));
    if (bits == 0) return DOZA_KEY_SIZE_INVALID;
    const unsigned rv = Generate_KeyPair_KMM(session, mapped(s, MF_ALGORITHM, MW_ASYMMETRIC), bits, key);
    if (rv == DOZA_OK) s->keyHandle = *key;
    return rv;
}

// The session must be open, and any refusal by the key manager is reported as DOZA_KMM_INVALID.
unsigned C_DeleteKey(unsigned session, unsigned key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (KMM_Remove(session, key) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    return DOZA_OK;
}

// length works both ways: on entry the room in buffer, on success the key's real size. Only
// symmetric keys can leave through this call.
unsigned C_Export_Key(unsigned session, unsigned key, unsigned char* buffer, unsigned* length)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (buffer == nullptr || length == nullptr) return DOZA_INVALID_PARAMETER;
    Wiped<DoZA_SymRecord> record;
    const unsigned rv = exportSymmetric(s, key, &record.value);
    if (rv != DOZA_OK) return rv;
    // Nothing is copied and length stays unchanged when the buffer is too small. A 32-byte key
    // with a length of 16 ends here.
    if (record.value.length > *length) return DOZA_INVALID_PARAMETER;
    std::memcpy(buffer, record.value.key, record.value.length);
    *length = record.value.length;
    return DOZA_OK;
}

// Two different jobs, chosen by wrappingKey. Zero writes a public key as a portable blob; any
// other handle encrypts a symmetric key under that RSA key. outLength is output only, so the
// caller must provide room in out for the whole blob or the RSA result.
unsigned C_WrapKey(unsigned session, unsigned wrappingKey, unsigned key, unsigned char* out, unsigned* outLength)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned algorithm = mapped(s, MF_ALGORITHM, MW_ASYMMETRIC);
    if (wrappingKey == 0) {
        // The portable blob carries the public part only.
        if (algorithm == MT_ALG_ECDH || algorithm == MT_ALG_ECDSA) {
            DoZA_ECRecord record{};
            const unsigned type = algorithm == MT_ALG_ECDH ? KT_ECDH : KT_ECDSA;
            // Asking with KF_PUBLIC alone is what keeps the private value out of the blob.
            if (KMM_Export(session, type | KF_PUBLIC, key, &record) != 0) {
                DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
                return DOZA_KMM_INVALID;
            }
            // Must come before the copy, since the blob is the converted record itself, byte for
            // byte.
            toBigEndianEC(&record);
            std::memcpy(out, &record, sizeof(record));
            *outLength = sizeof(record);
            return DOZA_OK;
        }
        if (algorithm == MT_ALG_RSA) {
            // The record has eight components with 512 bytes of room each, over 4 KB in all, so it
            // lives on the heap. The nothrow form turns lack of memory into a return code.
            std::unique_ptr<DoZA_RSARecord> record(new (std::nothrow) DoZA_RSARecord());
            if (!record) return DOZA_FUNCTION_FAILED;
            if (KMM_Export(session, KT_RSA | KF_PUBLIC, key, record.get()) != 0) {
                DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
                return DOZA_KMM_INVALID;
            }
            toBigEndianRSA(record.get());
            std::memcpy(out, record.get(), sizeof(DoZA_RSARecord));
            *outLength = sizeof(DoZA_RSARecord);
            return DOZA_OK;
        }
        return DOZA_ALGORITHM_INVALID;
    }
    // From here on a wrapping key is given, and only RSA can encrypt with it; the EC algorithms
    // work with blobs alone.
    if (algorithm != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    Wiped<DoZA_SymRecord> secret;
    // The key to be wrapped is fetched first, so a bad key handle is reported before the wrapping
    // key is looked at.
    unsigned rv = exportSymmetric(s, key, &secret.value);
    if (rv != DOZA_OK) return rv;
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
    if (!rsa) return DOZA_FUNCTION_FAILED;
    rv = exportRSA(s, wrappingKey, &rsa->value);
    if (rv != DOZA_OK) return rv;
    // Its own engine context and package: an operation running on the
    // session keeps its own.
    DoZA_EngineContext context{};
    fillEngineContext(&context, s->mapping);
    DoZA_EnginePackage package{};
    if (DoZA_Engine_Package_Malloc(&package) != DOZA_OK) return DOZA_FUNCTION_FAILED;
    // Init, update and final run in order, each only if the one before succeeded.
    rv = s->operations.asymInit(s->mapping, &context, &package);
    unsigned produced = 0;
    if (rv == DOZA_OK) {
        rv = s->operations.asymUpdate(s->mapping, &context, &package, &rsa->value, kEncrypt, secret.value.key,
                                      secret.value.length, out, &produced, kEncrypt);
    }
    if (rv == DOZA_OK) rv = s->operations.asymFinal(s->mapping, &package);
    // Runs whatever the result of the three steps, because the package was allocated above.
    DoZA_Release_Operation(&package);
    // After a failure outLength keeps its old value, even if some output was already produced.
    if (rv == DOZA_OK) *outLength = produced;
    return rv;
}

// Counterpart of C_WrapKey. The encrypt type first decides between symmetric and asymmetric
// handling, then unwrappingKey decides between a plain import (zero) and the use of an existing
// key. The new key's handle comes back through key.
unsigned C_UnwrapKey(unsigned session, unsigned unwrappingKey, const unsigned char* in, unsigned inLength,
                     unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (in == nullptr || inLength == 0 || key == nullptr) return DOZA_INVALID_PARAMETER;
    const bool symmetric = s->mapping.encryptType == MT_ENCRYPT_SYMMETRIC;
    if (symmetric) {
        // The bound keeps inLength * 8 from wrapping. 16 bytes give 128 bits and code 192; 17
        // bytes give 136 bits, which has no code and is refused.
        const unsigned code = inLength <= 0x0FFFFFFF ? Trans_Key_Size(inLength * 8) : 0;
        if (code == 0 || checkSupportTable(mapped(s, MF_PADDING, MW_SYMMETRIC), MT_TYPE_SYMMETRIC,
                                           mapped(s, MF_ALGORITHM, MW_SYMMETRIC), mapped(s, MF_MODE, MW_SYMMETRIC),
                                           code, mapped(s, MF_ENGINE, MW_SYMMETRIC)) != DOZA_OK) {
            return DOZA_KEY_SIZE_INVALID;
        }
    }
    const unsigned algorithm = mapped(s, MF_ALGORITHM, MW_ASYMMETRIC);
    if (unwrappingKey == 0) {
        if (symmetric) return importSymmetric(s, in, inLength, key);
        // A portable public-key blob: converted from big-endian in a copy.
        if (algorithm == MT_ALG_RSA) {
            // The size must match exactly, since the whole record is copied from in.
            if (inLength != DOZA_RSA_BLOB_SIZE) return DOZA_KEY_SIZE_INVALID;
            std::unique_ptr<DoZA_RSARecord> record(new (std::nothrow) DoZA_RSARecord());
            if (!record) return DOZA_FUNCTION_FAILED;
            std::memcpy(record.get(), in, sizeof(DoZA_RSARecord));
            toBigEndianRSA(record.get());
            for (int i = 0; i < 8; ++i) {
                // All eight lengths are checked after conversion to host order, including those
                // about to be cleared, so a length beyond its array never reaches the key manager.
                if (record->comp[i].length > sizeof(record->comp[i].value)) return DOZA_INVALID_PARAMETER;
                // Components 1 and 2, the public exponent and the modulus, are kept. The other six
                // are zeroed, so private parts in a blob are dropped.
                if (i != 1 && i != 2) {
                    std::memset(&record->comp[i], 0, sizeof(record->comp[i]));
                }
            }
            // Overwrites the flags word that came with the blob, so the record agrees with the
            // type passed to KMM_Import.
            record->flags = KT_RSA | KF_PUBLIC;
            return KMM_Import(session, KT_RSA | KF_PUBLIC, record.get(), key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
        }
        if (algorithm == MT_ALG_ECDH || algorithm == MT_ALG_ECDSA) {
            if (inLength != DOZA_EC_BLOB_SIZE) return DOZA_KEY_SIZE_INVALID;
            DoZA_ECRecord record;
            std::memcpy(&record, in, sizeof(record));
            toBigEndianEC(&record);
            // Checked after the swap, because before it a length of 20 would read as 0x14000000 on
            // a little-endian host.
            if (record.xLength > sizeof(record.x) || record.yLength > sizeof(record.y) ||
                record.privLength > sizeof(record.priv)) {
                return DOZA_INVALID_PARAMETER;
            }
            // Only a public key is imported, so any private value in the blob is erased together
            // with its length.
            record.privLength = 0;
            std::memset(record.priv, 0, sizeof(record.priv));
            const unsigned type = (algorithm == MT_ALG_ECDH ? KT_ECDH : KT_ECDSA) | KF_PUBLIC;
            record.flags = type;
            return KMM_Import(session, type, &record, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
        }
        return DOZA_ALGORITHM_INVALID;
    }
    // Set before the remaining checks, so the session keeps this handle even when a later step
    // fails.
    s->keyHandle = unwrappingKey;
    if (symmetric) return importSymmetric(s, nullptr, 0, key);
    if (algorithm != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
    if (!rsa) return DOZA_FUNCTION_FAILED;
    unsigned rv = exportRSA(s, unwrappingKey, &rsa->value);
    if (rv != DOZA_OK) return rv;
    // As in C_WrapKey, a local context and package keep this decryption apart from any operation
    // open on the session.
    DoZA_EngineContext context{};
    fillEngineContext(&context, s->mapping);
    DoZA_EnginePackage package{};
    if (DoZA_Engine_Package_Malloc(&package) != DOZA_OK) return DOZA_FUNCTION_FAILED;
    Wiped<unsigned char[256]> plain;
    unsigned produced = 0;
    rv = s->operations.asymInit(s->mapping, &context, &package);
    if (rv == DOZA_OK) {
        rv = s->operations.asymUpdate(s->mapping, &context, &package, &rsa->value, kDecrypt, in, inLength, plain.value,
                                      &produced, kDecrypt);
    }
    if (rv == DOZA_OK) rv = s->operations.asymFinal(s->mapping, &package);
    DoZA_Release_Operation(&package);
    if (rv != DOZA_OK) return rv;
    if (produced > sizeof(plain.value)) return DOZA_FUNCTION_FAILED;
    // The decrypted bytes become the new symmetric key, and their count sets its length.
    return importSymmetric(s, plain.value, produced, key);
}

// Multiplies the peer's public point by the private value and writes a 20-byte secret. The
// container must already have its curve set, which C_DeriveKeyEx does through DoZA_Set_Curve. Each
// failed argument check prints its own line, so the order of the checks decides what is reported.
unsigned Compute_ECDH_key(unsigned engine, ZidiruDidoContainer* container, const DoZA_ECRecord* privateKey,
                          const DoZA_ECRecord* peerPublic, unsigned char* out, unsigned outLength)
{
    if (privateKey == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Input key is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (out == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Out buffer to store authentication key is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (engine != MT_ENGINE_ZIDIRUDIDO) {
        DoZA_Print(DOZA_STDOUT, "This engine is not supported.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (outLength < 20) {
        DoZA_Print(DOZA_STDOUT, "Out buffer size must be bigger than 20(bytes) or same in ZidiruDido.\n");
        return DOZA_INVALID_PARAMETER;
    }
    if (peerPublic == nullptr) {
        DoZA_Print(DOZA_STDOUT, "Generated random number is NULL.\n");
        return DOZA_INVALID_PARAMETER;
    }
    // Lengths must be exactly 20, the width the generators record. A shorter imported value is
    // refused, not padded.
    if (container == nullptr || privateKey->privLength != 20 || peerPublic->xLength != 20 ||
        peerPublic->yLength != 20) {
        return DOZA_KEY_INVALID;
    }
    // The peer's point is passed as one 40-byte block: x in bytes 0 to 19, y in bytes 20 to 39.
    unsigned char point[40];
    std::memcpy(point, peerPublic->x, 20);
    std::memcpy(point + 20, peerPublic->y, 20);
    const int32_t rc = container->dhSharedKey(container, privateKey->priv, point, out);
    if (rc != 0) {
        DoZA_Print(DOZA_STDOUT, "VDRM_generateDHKey is failed.\n");
        return DOZA_FUNCTION_FAILED;
    }
    return DOZA_OK;
}

// Runs ECDH between an own pair and a peer's public key, both held by the key manager, and stores
// the result there as a new AES key. The secret itself is not returned; the caller gets only a
// handle.
unsigned C_DeriveKeyEx(unsigned session, unsigned ownKey, unsigned peerKey, MTkeySize keySizeCode, unsigned* key)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (key == nullptr || ownKey == 0 || peerKey == 0) return DOZA_INVALID_PARAMETER;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (keySizeCode != MT_KEY_128 && keySizeCode != MT_KEY_192 && keySizeCode != MT_KEY_256) {
        return DOZA_KEY_SIZE_INVALID;
    }
    Wiped<DoZA_ECRecord> own;
    Wiped<DoZA_ECRecord> peer;
    // The own key is exported with its secret part, the peer's with the public part only. If the
    // first export fails, the second is not tried.
    if (KMM_Export(session, KT_ECDH | KF_SECRET, ownKey, &own.value) != 0 ||
        KMM_Export(session, KT_ECDH | KF_PUBLIC, peerKey, &peer.value) != 0) {
        DoZA_Print(DOZA_STDOUT, "Key ID Invaild \n");
        return DOZA_KMM_INVALID;
    }
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(ZD_ID_ECDH);
    if (c == nullptr) return DOZA_FUNCTION_FAILED;
    unsigned rv = DoZA_Set_Curve(c, DOZA_CURVE_SECP160R1);
    Wiped<unsigned char[20]> secret;
    // Skipped when the curve could not be set; rv then still carries that error past the
    // container's release.
    if (rv == DOZA_OK) rv = Compute_ECDH_key(MT_ENGINE_ZIDIRUDIDO, c, &own.value, &peer.value, secret.value, 20);
    destroy_ZidiruDidoContainer(c);
    if (rv != DOZA_OK) return rv;
    // Bits to bytes: a 192-bit size gives n = 24.
    const unsigned n = Trans_Key_Type(keySizeCode) / 8;
    if (n > 35) return DOZA_KEY_SIZE_INVALID;
    Wiped<DoZA_SymRecord> record;
    record.value.flags = KT_AES | KF_SECRET;
    record.value.length = n;
    // A key no longer than the secret is simply its first n bytes, so a 128-bit key takes 16 of
    // the 20.
    if (n <= 20) {
        std::memcpy(record.value.key, secret.value, n);
    } else {
        std::memcpy(record.value.key, secret.value, 20);
        // Fills the bytes beyond the secret from its start XORed with IV. For n = 24, j runs 0 to
        // 3 and fills bytes 20 to 23; for n = 32 it runs 0 to 11 and fills bytes 20 to 31.
        for (unsigned j = 0; j + 21 <= n; ++j) record.value.key[20 + j] = secret.value[j] ^ IV[j];
    }
    // Always stored as an AES key, whatever algorithm the session's symmetric word names.
    return KMM_Import(session, KT_AES | KF_SECRET, &record.value, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned C_DeriveKey(unsigned session, unsigned ownKey, unsigned peerKey, unsigned* key)
{
    // Fixes the size at 128 bits; the checks are all made by C_DeriveKeyEx.
    return C_DeriveKeyEx(session, ownKey, peerKey, MT_KEY_128, key);
}

// The session number is handed to the key manager without a lookup here, so no session-handle
// error comes from this function itself.
unsigned C_Save_Key(unsigned session, const char* path)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (path == nullptr) return DOZA_INVALID_PARAMETER;
    const unsigned rc = KMM_SaveFile(session, path);
    // With nothing to save the old file stays and the call succeeds.
    return (rc == 0 || rc == 1) ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

// Unlike C_Save_Key, only a result of 0 counts as success.
unsigned C_Load_Key(unsigned session, const char* path)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (path == nullptr) return DOZA_INVALID_PARAMETER;
    return KMM_LoadFile(session, path) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

// Replaces the generator state instead of mixing into it. A seed shorter than 16 bytes is filled
// up with zeros: 4 bytes set positions 0 to 3 and clear 4 to 15. More than 16 bytes are refused,
// not cut.
unsigned C_SeedRandom(const unsigned char* seed, unsigned length)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (seed == nullptr || length == 0) return DOZA_INVALID_PARAMETER;
    if (length > 16) return DOZA_FUNCTION_FAILED;
    // C_GenerateRandom uses the same state, so the mutex keeps it from reading a half-written
    // seed.
    DoZAMutexLock();
    std::memset(Si_ANSI_X9_31, 0, sizeof(Si_ANSI_X9_31));
    std::memcpy(Si_ANSI_X9_31, seed, length);
    DoZAMutexUnlock();
    return DOZA_OK;
}

unsigned C_GenerateRandom(unsigned char* out, unsigned length)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    if (out == nullptr || length == 0) return DOZA_INVALID_PARAMETER;
    // The largest accepted length gives 0xFFFFFFF8 bits; one byte more would wrap length * 8 to 0.
    if (length > 0x1FFFFFFF) return DOZA_INVALID_PARAMETER;
    DoZAMutexLock();
    const int32_t rc = VDRM_RNG_X931(Si_ANSI_X9_31, length * 8, out);
    DoZAMutexUnlock();
    return rc == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}
