// DoZA's encryption and decryption: the symmetric dispatch over the table of
// symmetric algorithms, the RSA dispatch, and the C_Encrypt and C_Decrypt
// calls with their operation states.
#include <cstring>
#include <memory>
#include <new>

#include "DoZA/DoZA/DoZAOperationSteps.h"
#include "DoZA/Print/DoZAPrint.h"

using namespace DoZAStep;

namespace {

// The block that multi-part decryption holds back for the final call (0: none).
unsigned heldBlockSize(const DoZA_Session* s)
{
    // Asymmetric operations hold nothing back. With 0 returned, cipherUpdate skips the joining
    // path and hands the input straight to asymmetricStep.
    if (s->operationMapping.encryptType != MT_ENCRYPT_SYMMETRIC) return 0;
    // Runs on each decrypting Update and Final call, so the row found has to stay the same for the
    // whole operation. heldBlock is filled using one block size and emptied using the next result.
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(running(s, MF_ALGORITHM, MW_SYMMETRIC));
    return row != nullptr ? row->block : 0;
}

// The shortest input a one-shot decryption takes: the shortest ciphertext
// that the matching encryption produces.
unsigned minimumCiphertext(const DoZA_Session* s)
{
    // An asymmetric decryption is refused below 16 bytes: 15 bytes fail in cipherOneShot, while 16
    // go on to the RSA step.
    if (s->operationMapping.encryptType != MT_ENCRYPT_SYMMETRIC) return 16;
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(running(s, MF_ALGORITHM, MW_SYMMETRIC));
    // An algorithm without a row gets the same floor of 16, so the length test still works and the
    // later dispatch can report the algorithm.
    return row != nullptr ? row->minimumCiphertext : 16;
}

// The symmetric algorithm of a mapping table, when the mapping's engine is the
// one that serves it: null with 8 for an algorithm DoZA has no row for, 9 for
// another engine.
const DoZA_SymmetricAlgorithm* symmetricRoute(const DoZA_MappingTable& map, unsigned* rv)
{
    // The algorithm is looked up before the engine is compared, because the expected engine is a
    // field of the row. An unknown algorithm is therefore reported as such, whatever the engine.
    // *rv is written only on failure, so callers preset it to DOZA_OK.
    const DoZA_SymmetricAlgorithm* row = DoZA_Find_Symmetric(Get_Map_Data(MF_ALGORITHM, MW_SYMMETRIC, map));
    if (row == nullptr) {
        *rv = DOZA_ALGORITHM_INVALID;
        return nullptr;
    }
    if (Get_Map_Data(MF_ENGINE, MW_SYMMETRIC, map) != row->engine) {
        *rv = DOZA_ENGINE_INVALID;
        return nullptr;
    }
    return row;
}

} // namespace

// ---------------------------------------------------------------------------
// Dispatch functions

unsigned Symmetric_Init_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                 const unsigned char* key, unsigned keyLength, int operation)
{
    // keyLength counts bytes and the translated size code counts bits: a 16-byte key gives 16 * 8
    // = 128 and passes only if the mapping's code translates to 128. This test comes first, so a
    // wrong length is reported as DOZA_KEY_INVALID even when the algorithm or engine is wrong too.
    if (keyLength * 8 != Trans_Key_Type(Get_Map_Data(MF_KEYSIZE, MW_SYMMETRIC, map))) {
        DoZA_Print(DOZA_STDOUT, "Key Invalid. can't init operation.\n");
        return DOZA_KEY_INVALID;
    }
    unsigned rv = DOZA_OK;
    const DoZA_SymmetricAlgorithm* row = symmetricRoute(map, &rv);
    // rv is read only when the route failed. Otherwise the result is whatever the row's own init
    // returns.
    return row != nullptr ? row->init(ctx, pkg, key, keyLength, operation) : rv;
}

// The route is looked up again from the mapping on every call, and what continues between calls is
// in ctx and pkg. The caller must therefore pass the mapping that Init was given, or another
// algorithm's update would run on this package.
unsigned Symmetric_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                   const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                                   int operation)
{
    unsigned rv = DOZA_OK;
    const DoZA_SymmetricAlgorithm* row = symmetricRoute(map, &rv);
    return row != nullptr ? row->update(ctx, pkg, in, inLength, out, outLength, operation) : rv;
}

// Has the same shape as the update step, input included, because cipherFinal passes either the
// caller's last input or the held block through it.
unsigned Symmetric_Final_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                  const unsigned char* in, unsigned inLength, unsigned char* out, unsigned* outLength,
                                  int operation)
{
    unsigned rv = DOZA_OK;
    const DoZA_SymmetricAlgorithm* row = symmetricRoute(map, &rv);
    return row != nullptr ? row->final(ctx, pkg, in, inLength, out, outLength, operation) : rv;
}

// No key is taken here, only the size code from the mapping. The key itself arrives with each
// ASymmetric_Update_Function call.
unsigned ASymmetric_Init_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg)
{
    if (Get_Map_Data(MF_ALGORITHM, MW_ASYMMETRIC, map) != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_ASYMMETRIC, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Init(ctx, pkg, Get_Map_Data(MF_KEYSIZE, MW_ASYMMETRIC, map));
}

unsigned ASymmetric_Update_Function(DoZA_MappingTable map, DoZA_EngineContext* ctx, DoZA_EnginePackage* pkg,
                                    const DoZA_RSAKey* key, int keyUse, const unsigned char* in, unsigned inLength,
                                    unsigned char* out, unsigned* outLength, int operation)
{
    // The mapping is tested again as in the init step, since this function receives it afresh by
    // value and keeps no record of an earlier check.
    if (Get_Map_Data(MF_ALGORITHM, MW_ASYMMETRIC, map) != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
    if (Get_Map_Data(MF_ENGINE, MW_ASYMMETRIC, map) != MT_ENGINE_ZIDIRUDIDO) return DOZA_ENGINE_INVALID;
    return CRYPTO_CORE_RSA_Update(ctx, pkg, key, keyUse, in, inLength, out, outLength, operation);
}

unsigned ASymmetric_Final_Function(DoZA_MappingTable, DoZA_EnginePackage* pkg)
{
    // The mapping parameter is unnamed and not consulted: the init and update steps let only RSA
    // through, so there is nothing left to choose.
    return CRYPTO_CORE_RSA_Final(pkg);
}

namespace {

// Shared start of encryption and decryption. The package is allocated first, then the key is
// exported and the engine initialised, and the session counts as started only when all of that
// worked.
unsigned cipherInit(unsigned session, unsigned key, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    if (initBlocked(s)) return DOZA_OPERATION_ACTIVE;
    // Init works from the session's current mapping, whereas the Update and Final steps dispatch
    // on s->operationMapping.
    const DoZA_MappingTable map = s->mapping;
    unsigned rv;
    if (map.encryptType == MT_ENCRYPT_SYMMETRIC) {
        // The context must be filled before the size test below, which reads keySize from it.
        fillEngineContext(s->engineContext, map);
        if (DoZA_Engine_Package_Malloc(s->enginePackage) != DOZA_OK) return DOZA_FUNCTION_FAILED;
        // A size code that translates to 0 bits has no usable key length. The package already
        // exists at this point, so it is released before returning.
        if (Trans_Key_Type(s->engineContext->keySize) == 0) {
            DoZA_Release_Operation(s->enginePackage);
            return DOZA_KEY_SIZE_INVALID;
        }
        // The handle is kept in the session because asymmetricStep exports the key again from it
        // on each call.
        s->keyHandle = key;
        // The exported key is needed for this one init call only: the symmetric update and final
        // steps take no key argument. The record goes out of scope at the end of the branch.
        Wiped<DoZA_SymRecord> record;
        rv = exportSymmetric(s, key, &record.value);
        if (rv == DOZA_OK) {
            rv = s->operations.symInit(map, s->engineContext, s->enginePackage, record.value.key, record.value.length,
                                       operation);
        }
    } else {
        // Tested before the package is allocated, so this return has nothing to release.
        if (Get_Map_Data(MF_ALGORITHM, MW_ASYMMETRIC, map) != MT_ALG_RSA) return DOZA_ALGORITHM_INVALID;
        fillEngineContext(s->engineContext, map);
        if (DoZA_Engine_Package_Malloc(s->enginePackage) != DOZA_OK) return DOZA_FUNCTION_FAILED;
        s->keyHandle = key;
        // asymInit does not receive this key. The export shows that the handle yields an RSA key
        // before the operation starts, and the copy is dropped at the end of the branch. A failed
        // allocation becomes DOZA_FUNCTION_FAILED and takes the shared release path below.
        std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
        rv = rsa ? exportRSA(s, key, &rsa->value) : DOZA_FUNCTION_FAILED;
        if (rv == DOZA_OK) rv = s->operations.asymInit(map, s->engineContext, s->enginePackage);
    }
    // Both branches meet here, so a failed export and a failed engine init release the package in
    // the same way.
    if (rv != DOZA_OK) {
        DoZA_Release_Operation(s->enginePackage);
        return rv;
    }
    // Comes last, so that a failed init does not put the session into an Init state that Update or
    // a one-shot call would accept.
    operationStarted(s, operation == kEncrypt ? ST_ENCRYPT_INIT : ST_DECRYPT_INIT);
    return DOZA_OK;
}

// One RSA operation of the running asymmetric encryption or decryption.
unsigned asymmetricStep(DoZA_Session* s, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength, int operation)
{
    // The RSA key is exported anew for every step and freed on return, rather than kept in the
    // session. A handle that stops exporting after Init therefore makes the next step fail.
    std::unique_ptr<Wiped<DoZA_RSAKey>> rsa(new (std::nothrow) Wiped<DoZA_RSAKey>());
    if (!rsa) return DOZA_FUNCTION_FAILED;
    unsigned rv = exportRSA(s, s->keyHandle, &rsa->value);
    if (rv != DOZA_OK) return rv;
    // operation is passed twice: once as the key use and once as the direction, so the two always
    // agree.
    return s->operations.asymUpdate(s->operationMapping, s->engineContext, s->enginePackage, &rsa->value, operation, in,
                                    inLength, out, outLength, operation);
}

unsigned cipherOneShot(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                       unsigned* outLength, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    // Only the Init state is accepted. After a C_EncryptUpdate, a C_Encrypt call is refused here
    // and the multi-part operation is left as it was.
    const int wanted = operation == kEncrypt ? ST_ENCRYPT_INIT : ST_DECRYPT_INIT;
    if (s->operationState != wanted || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    // The length floor applies to decryption only and is evaluated after the pointer tests. Bad
    // arguments go to operationFailed here, while cipherUpdate and cipherFinal return the same
    // code and leave the operation running.
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr ||
        (operation == kDecrypt && inLength < minimumCiphertext(s))) {
        operationFailed(s);
        return DOZA_INVALID_PARAMETER;
    }
    unsigned rv;
    unsigned produced = 0;
    if (s->operationMapping.encryptType == MT_ENCRYPT_SYMMETRIC) {
        // Update and final both get the complete input and the same output buffer. produced is
        // shared by the two calls, so final starts from the count that update left in it.
        rv = s->operations.symUpdate(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                     &produced, operation);
        if (rv == DOZA_OK) {
            rv = s->operations.symFinal(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                        &produced, operation);
        }
    } else {
        rv = asymmetricStep(s, in, inLength, out, &produced, operation);
        if (rv == DOZA_OK) rv = s->operations.asymFinal(s->operationMapping, s->enginePackage);
    }
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    // Reached only on success. The caller's *outLength is written from produced after this, so a
    // failed call leaves it untouched.
    DoZA_Release_Operation(s->enginePackage);
    *outLength = produced;
    s->operationState = operation == kEncrypt ? ST_ENCRYPT_DONE : ST_DECRYPT_DONE;
    return DOZA_OK;
}

unsigned cipherUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                      unsigned* outLength, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    const int initState = operation == kEncrypt ? ST_ENCRYPT_INIT : ST_DECRYPT_INIT;
    const int updateState = operation == kEncrypt ? ST_ENCRYPT_UPDATE : ST_DECRYPT_UPDATE;
    // Either state will do: the first Update finds the Init state and later ones find the Update
    // state.
    if ((s->operationState != initState && s->operationState != updateState) || s->operationReleased) {
        return DOZA_OPERATION_NOT_INITIALIZED;
    }
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    unsigned produced = 0;
    unsigned rv;
    // Stays 0 for every encryption, for RSA and for rows whose block is 0. Those inputs go to the
    // engine without being joined to anything.
    const unsigned block = operation == kDecrypt ? heldBlockSize(s) : 0;
    if (block != 0) {
        // The last block seen so far is held back: it may carry the padding.
        const size_t total = static_cast<size_t>(s->heldLength) + inLength;
        // Input that still fits in the held block is only stored. With a block of 16 and 10 bytes
        // held, 6 more give a total of 16, so nothing is output and heldLength becomes 16. One
        // more byte would make 17 and take the path below.
        if (total <= block) {
            std::memcpy(s->heldBlock + s->heldLength, in, inLength);
            s->heldLength = static_cast<unsigned>(total);
            *outLength = 0;
            // The state advances even though the engine was not called, because cipherFinal
            // accepts only the Update state.
            s->operationState = ST_DECRYPT_UPDATE;
            return DOZA_OK;
        }
        // The engine takes its length as unsigned, so a larger total could not be passed on. This
        // return and the failed allocation below both happen before heldBlock changes.
        if (total > 0xFFFFFFFFu) return DOZA_INVALID_PARAMETER;
        std::unique_ptr<unsigned char[]> joined(new (std::nothrow) unsigned char[total]);
        if (!joined) return DOZA_FUNCTION_FAILED;
        // The held bytes go first because they precede the new input in the ciphertext.
        std::memcpy(joined.get(), s->heldBlock, s->heldLength);
        std::memcpy(joined.get() + s->heldLength, in, inLength);
        rv = s->operations.symUpdate(s->operationMapping, s->engineContext, s->enginePackage, joined.get(),
                                     static_cast<unsigned>(total), out, &produced, kDecrypt);
        if (rv == DOZA_OK) {
            // The new held block is the tail of the joined data. With a block of 16, 16 bytes held
            // and 32 new ones, total is 48, so bytes 32 to 47 are kept. This happens only after
            // the engine succeeded.
            std::memcpy(s->heldBlock, joined.get() + total - block, block);
            s->heldLength = block;
        }
        // Runs whether the engine succeeded or not, and before the buffer is freed.
        wipe(joined.get(), total);
    } else if (s->operationMapping.encryptType == MT_ENCRYPT_SYMMETRIC) {
        rv = s->operations.symUpdate(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                     &produced, operation);
    } else {
        rv = asymmetricStep(s, in, inLength, out, &produced, operation);
    }
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    *outLength = produced;
    s->operationState = updateState;
    return DOZA_OK;
}

unsigned cipherFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                     unsigned* outLength, int operation)
{
    if (!DoZAInitialized) return DOZA_NOT_INITIALIZED;
    DoZA_Session* s = Find_Session(session);
    if (s == nullptr) return DOZA_SESSION_HANDLE_INVALID;
    const int wanted = operation == kEncrypt ? ST_ENCRYPT_UPDATE : ST_DECRYPT_UPDATE;
    // Final needs at least one successful Update; straight after Init it is refused.
    if (s->operationState != wanted || s->operationReleased) return DOZA_OPERATION_NOT_INITIALIZED;
    if (in == nullptr || inLength == 0 || out == nullptr || outLength == nullptr) return DOZA_INVALID_PARAMETER;
    unsigned rv;
    // Starts from the caller's value, so *outLength is an input here as well. asymFinal does not
    // touch it, so for RSA the caller gets back the number it passed in.
    unsigned produced = *outLength;
    if (s->operationMapping.encryptType == MT_ENCRYPT_SYMMETRIC) {
        const unsigned block = operation == kDecrypt ? heldBlockSize(s) : 0;
        if (block != 0) {
            // Block decryption finishes from the bytes that cipherUpdate kept back, with
            // heldLength as their count.
            rv = s->operations.symFinal(s->operationMapping, s->engineContext, s->enginePackage, s->heldBlock,
                                        s->heldLength, out, &produced, operation);
        } else {
            rv = s->operations.symFinal(s->operationMapping, s->engineContext, s->enginePackage, in, inLength, out,
                                        &produced, operation);
        }
    } else {
        rv = s->operations.asymFinal(s->operationMapping, s->enginePackage);
    }
    if (rv != DOZA_OK) {
        operationFailed(s);
        return rv;
    }
    DoZA_Release_Operation(s->enginePackage);
    // The held bytes are cleared together with their count, so that nothing of this message is
    // joined to the next one.
    wipe(s->heldBlock, sizeof(s->heldBlock));
    s->heldLength = 0;
    *outLength = produced;
    s->operationState = operation == kEncrypt ? ST_ENCRYPT_DONE : ST_DECRYPT_DONE;
    return DOZA_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Encryption and decryption

unsigned C_EncryptInit(unsigned session, unsigned key)
{
    return cipherInit(session, key, kEncrypt);
}

unsigned C_DecryptInit(unsigned session, unsigned key)
{
    // From here a caller goes on with either one C_Decrypt, or one or more C_DecryptUpdate calls
    // and then C_DecryptFinal.
    return cipherInit(session, key, kDecrypt);
}

unsigned C_Encrypt(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned* outLength)
{
    return cipherOneShot(session, in, inLength, out, outLength, kEncrypt);
}

unsigned C_Decrypt(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                   unsigned* outLength)
{
    return cipherOneShot(session, in, inLength, out, outLength, kDecrypt);
}

unsigned C_EncryptUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                         unsigned* outLength)
{
    return cipherUpdate(session, in, inLength, out, outLength, kEncrypt);
}

unsigned C_DecryptUpdate(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                         unsigned* outLength)
{
    return cipherUpdate(session, in, inLength, out, outLength, kDecrypt);
}

unsigned C_EncryptFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength)
{
    return cipherFinal(session, in, inLength, out, outLength, kEncrypt);
}

unsigned C_DecryptFinal(unsigned session, const unsigned char* in, unsigned inLength, unsigned char* out,
                        unsigned* outLength)
{
    return cipherFinal(session, in, inLength, out, outLength, kDecrypt);
}
