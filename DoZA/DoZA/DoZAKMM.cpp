// Bridge from DoZA to the key manager: one context per library start, and
// DoZA's mutex held around every key-manager call; key generation by DoZA
// algorithm code.
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/DoZA/DoZAKeyGen.h"
#include "DoZA/KMM/KMM.h"

// Records cross to the key manager as void*, so the compiler cannot compare the two declarations
// by itself. These asserts compare total size only; the order of the fields has to be kept in step
// by hand.
static_assert(sizeof(DoZA_SymRecord) == sizeof(CK_AES), "symmetric record layout");
static_assert(sizeof(DoZA_RSARecord) == sizeof(CK_RSA_KEYPAIR), "RSA record layout");
static_assert(sizeof(DoZA_ECRecord) == sizeof(CK_ECDH_KEYPAIR), "EC record layout");

namespace {

KMM_CONTEXT* X_context = nullptr;

// Filled by position: symmetric, RSA, ECDSA, ECDH. The two EC functions have the same signature,
// so swapping them would still compile.
const KMM_KEY_GENERATORS kGenerators = {
    Generate_Symmetric_Key,
    generate_RSA_keypair,
    generate_ECDSA_keypair,
    generate_ECDH_keypair,
};

// Holds DoZA's mutex for one scope, so every return path unlocks, and only after the return value
// is computed. Copying is deleted because a copy would unlock a second time.
class Locked {
public:
    Locked() { DoZAMutexLock(); }
    ~Locked() { DoZAMutexUnlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

} // namespace

// Needs DoZAMutexInit to have run, as C_Initialize does. A non-zero result makes C_Initialize tear
// the mutex down again.
unsigned KMM_Start()
{
    Locked lock;
    kmm_set_key_generators(&kGenerators);
    return kmm_init(0, &X_context);
}

// Takes the mutex, so C_Finalize calls it before DoZAMutexTerm.
void KMM_Stop()
{
    Locked lock;
    kmm_finalize(0, &X_context);
    X_context = nullptr;
}

unsigned KMM_Generate(unsigned session, unsigned flags, unsigned bits, unsigned* key)
{
    Locked lock;
    uint32_t id = 0;
    const uint32_t rc = kmm_gen_key(session, X_context, flags, bits, &id);
    // The caller's handle is written only on success; after a failure it keeps its old value.
    if (rc == KMM_OK) *key = id;
    return rc;
}

unsigned KMM_Import(unsigned session, unsigned flags, void* record, unsigned* key)
{
    Locked lock;
    uint32_t id = 0;
    const uint32_t rc = kmm_import_key(session, X_context, flags, record, &id);
    if (rc == KMM_OK) *key = id;
    return rc;
}

unsigned KMM_Export(unsigned session, unsigned flags, unsigned key, void* record)
{
    Locked lock;
    return kmm_export_key(session, X_context, flags, key, record);
}

unsigned KMM_Remove(unsigned session, unsigned key)
{
    Locked lock;
    return kmm_remove_key(session, X_context, key);
}

unsigned KMM_SaveFile(unsigned session, const char* path)
{
    Locked lock;
    return kmm_save_storage_file(session, X_context, path);
}

unsigned KMM_LoadFile(unsigned session, const char* path)
{
    Locked lock;
    return kmm_load_storage_file(session, X_context, path);
}

unsigned Generate_Key_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key)
{
    const unsigned type = DoZA_KeyTypeOf(algorithm);
    if (type == 0 || type >= KT_RSA) return DOZA_OK;
    return KMM_Generate(session, type | KF_SECRET, bits, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}

unsigned Generate_KeyPair_KMM(unsigned session, unsigned algorithm, unsigned bits, unsigned* key)
{
    const unsigned type = DoZA_KeyTypeOf(algorithm);
    if (type < KT_RSA) return DOZA_OK;
    // A pair is asked for with both the secret and the public flag, and any manager error becomes
    // one DoZA code.
    return KMM_Generate(session, type | KF_SECRET | KF_PUBLIC, bits, key) == 0 ? DOZA_OK : DOZA_FUNCTION_FAILED;
}
