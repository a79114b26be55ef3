/*
 * Opens DoZA sessions, brings keys into them by unwrapping, generating or deriving, and encrypts,
 * decrypts and wraps with those keys. A call on SDoZASession or SDoZAKey goes to the shared
 * SDoZASessionInstance, which makes the C_ calls; a new key handle passes through adoptKey into an
 * SDoZAKeyInstance that owns it. Each key instance holds its session, so the session object
 * outlives its keys. Crypto mapping and encrypt type are settings of the session, so an operation
 * sets what it needs before its main call.
 */
#include "framework/Cmn/CrALSDK/SDoZA.h"

#include <new>

#include "DoZA/DoZA/DoZA.h"
#include "framework/Cmn/Common/SLogger.h"

// The source name is the same for every message, so each one spells out its method.
#define DOZA_SDK_LOG(level, ...) VF_LOG_FROM("VF_DOZA_SDK", level, "SDoZASessionInstance", __VA_ARGS__)

namespace VelmoraFramework {
namespace CrALSDK {

namespace {

// Failures to open or close a session are logged as errors, those of single operations as debug
// messages.
const Logger::LogLevel kDebug = Logger::LL_DEBUG;
const Logger::LogLevel kError = Logger::LL_ERROR;

} // namespace

// Keys that are unwrapped or generated as ECDH carry this mapping, and wrapKey and deriveKey
// compare all its fields to recognise them. The fields stand in the order type, algorithm, mode,
// padding, key size, engine.
const Inner::CryptoMapping g_ecdh_crypto_mapping = {0, MT_ALG_ECDH, 0, 0, MT_KEY_160, MT_ENGINE_ZIDIRUDIDO};
// A starting point for derived keys: deriveKey copies it and puts in the requested key size. Type
// 1 is what lets symmetricCipher accept such a key.
const Inner::CryptoMapping g_ecdh_derived_crypto_mapping = {1,          MT_ALG_AES,          MT_MODE_CBC, MT_PAD_PKCS7,
                                                            MT_KEY_128, MT_ENGINE_ZIDIRUDIDO};
// unwrapAESKey copies this and replaces the key size, so the 128 bits here are just the initial
// value.
const Inner::CryptoMapping g_aes_crypto_mapping = {1,          MT_ALG_AES,          MT_MODE_CBC, MT_PAD_PKCS7,
                                                   MT_KEY_128, MT_ENGINE_ZIDIRUDIDO};

// SCountedInitializer reaches this through DoGetCounter; no code in SDoZA itself changes it.
int SDoZA::g_use_count = 0;

const char* ResultToString(unsigned result)
{
    switch (result) {
    case SUCCESS: return "SUCCESS";
    case UNKNOWN: return "UNKNOWN";
    case MISUSE: return "MISUSE";
    case NOT_SUPPORTED: return "NOT_SUPPORTED";
    case INVALID_PARAMETER: return "INVALID_PARAMETER";
    default: return "UNDEFINED";
    }
}

// Many codes fall together into UNKNOWN, so log the DoZA code with ErrorToString before
// translating it. MISUSE does not come from here but from the checks for an open handle.
unsigned TranslateError(unsigned dozaCode)
{
    switch (dozaCode) {
    case DOZA_OK: return SUCCESS;
    case DOZA_FUNCTION_NOT_SUPPORTED: return NOT_SUPPORTED;
    case DOZA_KEY_SIZE_INVALID: return INVALID_PARAMETER;
    default: return UNKNOWN;
    }
}

// The result is DoZA's own code and not a number of bits.
MTkeySize TranslateKeySize(SDoZAMappingTable::KeySize size)
{
    switch (size) {
    case SDoZAMappingTable::KeySize128: return MT_KEY_128;
    case SDoZAMappingTable::KeySize256: return MT_KEY_256;
    default: return MT_KEY_40;
    }
}

bool SDoZA::DoInitialize()
{
    // Any code but DOZA_OK counts as failure, also the one for a library that is already
    // initialized.
    return C_Initialize() == DOZA_OK;
}

void SDoZA::DoDeinitialize()
{
    C_Finalize();
}

namespace Inner {

// A field added to CryptoMapping must be compared here too, or wrapKey and deriveKey would take
// differing keys for equal ones.
bool operator==(const CryptoMapping& a, const CryptoMapping& b)
{
    return a.type == b.type && a.algorithm == b.algorithm && a.mode == b.mode && a.padding == b.padding &&
           a.keySize == b.keySize && a.engine == b.engine;
}

// Takes a raw DoZA code, not an SDoZAResult. Both are unsigned, so the compiler does not catch a
// mix-up: MISUSE (2) would give "unknown".
const char* ErrorToString(unsigned dozaCode)
{
    switch (dozaCode) {
    case 0: return "Ok";
    case 5: return "Function failed";
    case 6: return "Function not supported";
    case 7: return "Padding is invalid";
    case 8: return "Algorithm is invalid";
    case 9: return "Engine is invalid";
    case 10: return "Symmetric mode is invalid";
    case 11: return "Key size is invalid";
    case 12: return "Mapping table is invalid";
    case 13: return "KMM is invalid";
    case 14: return "Key is invalid";
    case 144: return "Operation is active";
    case 145: return "Operation not initialized";
    case 177: return "Too many open sessions";
    case 179: return "Session handle is invalid";
    case 400: return "DoZA not initialized";
    case 401: return "DoZA already initialized";
    case 416: return "Invalid parameter";
    default: return "unknown";
    }
}

// ---------------------------------------------------------------------------
// SDoZAKeyInstance

SDoZAKeyInstance::SDoZAKeyInstance(const SSharedPtr<SDoZASessionInstance>& session, unsigned handle,
                                   const CryptoMapping& mapping)
    : m_session(session), m_handle(handle), m_mapping(mapping)
{}

SDoZAKeyInstance::~SDoZAKeyInstance()
{
    // The members are released after this body, so the session still exists here even if this key
    // is its last owner. If the session was closed before, deleteKey answers MISUSE and makes no
    // DoZA call.
    if (m_session) m_session->deleteKey(m_handle);
}

// ---------------------------------------------------------------------------
// SDoZASessionInstance

SDoZASessionInstance::~SDoZASessionInstance()
{
    // Does nothing after an explicit close. Otherwise this runs when the last handle or key
    // sharing the session is gone.
    close();
}

// Must be called once on a fresh instance, as SDoZASession::open does; a second call would
// overwrite the handle of the first session. On failure m_handle keeps its value, 0 meaning not
// open.
unsigned SDoZASessionInstance::open()
{
    unsigned handle = 0;
    const unsigned rv = C_OpenSession(&handle);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kError, "SDoZASessionInstance::open: C_OpenSession failed: %ts", ErrorToString(rv));
        return TranslateError(rv);
    }
    m_handle = handle;
    return SUCCESS;
}

void SDoZASessionInstance::close()
{
    if (m_handle == 0) return;
    const unsigned rv = C_CloseSession(m_handle);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kError, "SDoZASessionInstance::close: C_CloseSession failed: %ts", ErrorToString(rv));
    }
    // Cleared even when C_CloseSession failed, so later operations answer MISUSE and the
    // destructor does not try again.
    m_handle = 0;
}

unsigned SDoZASessionInstance::changeCryptoMapping(const CryptoMapping& mapping)
{
    if (m_handle == 0) return MISUSE;
    const unsigned rv = C_ChangeCryptoMapping(m_handle, mapping.type, mapping.algorithm, mapping.mode, mapping.padding,
                                              mapping.keySize, mapping.engine);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::changeCryptoMapping: C_ChangeCryptoMapping failed: %ts",
                     ErrorToString(rv));
    }
    // DOZA_OK translates to SUCCESS, so one return serves both outcomes.
    return TranslateError(rv);
}

unsigned SDoZASessionInstance::changeEncryptType(MT_ENCRYPT_TYPE type)
{
    if (m_handle == 0) return MISUSE;
    const unsigned rv = C_ChangeEncryptType(m_handle, type);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::changeEncryptType: C_ChangeEncryptType failed: %ts",
                     ErrorToString(rv));
    }
    return TranslateError(rv);
}

// Picks the encrypt type from the kind of mapping. An ECDH mapping with forKeyTransport gives 1,
// without it 2, and a symmetric one gives 0. For other kinds the session keeps its setting and the
// answer is SUCCESS.
unsigned SDoZASessionInstance::changeEncryptType(const CryptoMapping& mapping, bool forKeyTransport)
{
    if (m_handle == 0) return MISUSE;
    if (mapping.type == MT_TYPE_ASYMMETRIC) return changeEncryptType(forKeyTransport ? 1u : 2u);
    if (mapping.type == MT_TYPE_SYMMETRIC) return changeEncryptType(0u);
    return SUCCESS;
}

unsigned SDoZASessionInstance::deleteKey(unsigned keyHandle)
{
    if (m_handle == 0) return MISUSE;
    const unsigned rv = C_DeleteKey(m_handle, keyHandle);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::deleteKey: C_DeleteKey failed: %ts", ErrorToString(rv));
    }
    return TranslateError(rv);
}

// Takes over the new handle: from here on the key instance deletes it from the key store. The
// caller must not delete it as well, whatever the result.
unsigned SDoZASessionInstance::adoptKey(const SSharedPtr<SDoZASessionInstance>& self, unsigned handle,
                                        const CryptoMapping& mapping, SSharedPtr<SDoZAKeyInstance>& key)
{
    SDoZAKeyInstance* instance = new (std::nothrow) SDoZAKeyInstance(self, handle, mapping);
    if (instance == nullptr) {
        // Without an instance no destructor would delete the key, and it would stay in the key
        // store without an owner.
        C_DeleteKey(m_handle, handle);
        return UNKNOWN;
    }
    key.reset(instance);
    // Tests the pointer after the reset, so SUCCESS means that key really holds an instance.
    return key ? SUCCESS : UNKNOWN;
}

// Runs encrypt type, mapping, init and cipher in this order, each step depending on the ones
// before. The call passes no size for out, so the caller must provide the room given by
// getEncryptedDataSize or getDecryptedDataSize.
unsigned SDoZASessionInstance::symmetricCipher(const SDoZAKeyInstance& key, const void* in, unsigned inLength,
                                               void* out, unsigned& outLength, bool decrypt)
{
    const char* const name = decrypt ? "symmetricDecrypt" : "symmetricEncrypt";
    if (m_handle == 0) return MISUSE;
    // Refuses an ECDH key before any setting of the session is touched.
    if (key.mapping().type != MT_TYPE_SYMMETRIC) return INVALID_PARAMETER;
    // An earlier wrapKey or ECDH unwrapKey on this session may have left the encrypt type at 1.
    unsigned rv = changeEncryptType(0u);
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::%ts: unable to change encrypt type", name);
        return rv;
    }
    rv = changeCryptoMapping(key.mapping());
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::%ts: unable to change crypto mapping", name);
        return rv;
    }
    // Up to here rv held a wrapper code that could be returned as it was; from here on it is a
    // DoZA code and must be translated.
    rv = decrypt ? C_DecryptInit(m_handle, key.handle()) : C_EncryptInit(m_handle, key.handle());
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::%ts: %ts failed: %ts", name,
                     decrypt ? "C_DecryptInit" : "C_EncryptInit", ErrorToString(rv));
        return TranslateError(rv);
    }
    unsigned produced = 0;
    const auto* const input = static_cast<const unsigned char*>(in);
    auto* const output = static_cast<unsigned char*>(out);
    rv = decrypt ? C_Decrypt(m_handle, input, inLength, output, &produced)
                 : C_Encrypt(m_handle, input, inLength, output, &produced);
    // Set even when the cipher call fails, but left alone when an earlier step has already
    // returned.
    outLength = produced;
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::%ts: %ts failed: %ts", name, decrypt ? "C_Decrypt" : "C_Encrypt",
                     ErrorToString(rv));
        return TranslateError(rv);
    }
    // Padding adds at most one block; removing it never adds bytes.
    const unsigned most = decrypt ? inLength : (inLength & ~15u) + 16;
    // For encryption, 20 bytes in allow 32 out, 16 also allow 32 because full blocks get a whole
    // block of padding, and 0 allow 16. A larger count is answered with UNKNOWN.
    return produced > most ? UNKNOWN : SUCCESS;
}

unsigned SDoZASessionInstance::symmetricEncrypt(const SDoZAKeyInstance& key, const void* in, unsigned inLength,
                                                void* out, unsigned& outLength)
{
    return symmetricCipher(key, in, inLength, out, outLength, false);
}

unsigned SDoZASessionInstance::symmetricDecrypt(const SDoZAKeyInstance& key, const void* in, unsigned inLength,
                                                void* out, unsigned& outLength)
{
    return symmetricCipher(key, in, inLength, out, outLength, true);
}

unsigned SDoZASessionInstance::unwrapKey(const SSharedPtr<SDoZASessionInstance>& self, const CryptoMapping& mapping,
                                         const void* data, unsigned length, SSharedPtr<SDoZAKeyInstance>& key)
{
    if (m_handle == 0) return MISUSE;
    // An AES mapping selects encrypt type 0 here and the ECDH mapping type 1.
    unsigned rv = changeEncryptType(mapping, true);
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::unwrapKey: unable to change encrypt type");
        return rv;
    }
    rv = changeCryptoMapping(mapping);
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::unwrapKey: unable to change crypto mapping");
        return rv;
    }
    unsigned handle = 0;
    rv = C_UnwrapKey(m_handle, 0, static_cast<const unsigned char*>(data), length, &handle);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::unwrapKey: C_UnwrapKey failed: %ts", ErrorToString(rv));
        return TranslateError(rv);
    }
    // The key keeps the mapping it was unwrapped under, which later decides the operations that
    // accept it. On the failure paths above, key is left unchanged.
    return adoptKey(self, handle, mapping, key);
}

unsigned SDoZASessionInstance::wrapKey(const SDoZAKeyInstance& key, void* out, unsigned& outLength)
{
    if (m_handle == 0) return MISUSE;
    // Exports ECDH keys alone; an AES key gets INVALID_PARAMETER.
    if (!(key.mapping() == g_ecdh_crypto_mapping)) return INVALID_PARAMETER;
    unsigned rv = changeEncryptType(key.mapping(), true);
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::wrapKey: unable to change encrypt type");
        return rv;
    }
    rv = changeCryptoMapping(key.mapping());
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::wrapKey: unable to change crypto mapping");
        return rv;
    }
    unsigned produced = 0;
    rv = C_WrapKey(m_handle, 0, key.handle(), static_cast<unsigned char*>(out), &produced);
    outLength = produced;
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::wrapKey: C_WrapKey failed: %ts", ErrorToString(rv));
        return TranslateError(rv);
    }
    // DOZA_EC_BLOB_SIZE is also what getWrappedKeySize tells the caller to reserve for an ECDH
    // key.
    return produced > DOZA_EC_BLOB_SIZE ? UNKNOWN : SUCCESS;
}

unsigned SDoZASessionInstance::deriveKey(const SSharedPtr<SDoZASessionInstance>& self, const SDoZAKeyInstance& own,
                                         const SDoZAKeyInstance& peer, MTkeySize size,
                                         SSharedPtr<SDoZAKeyInstance>& derived)
{
    if (m_handle == 0) return MISUSE;
    // The two comparisons together require both keys to carry the ECDH mapping. Their order in the
    // DoZA call below is own first, then peer.
    if (!(own.mapping() == peer.mapping()) || !(own.mapping() == g_ecdh_crypto_mapping)) return INVALID_PARAMETER;
    unsigned rv = changeCryptoMapping(own.mapping());
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::deriveKey: unable to change crypto mapping");
        return rv;
    }
    unsigned handle = 0;
    rv = C_DeriveKeyEx(m_handle, own.handle(), peer.handle(), size, &handle);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::deriveKey: C_DeriveKeyEx failed: %ts", ErrorToString(rv));
        return TranslateError(rv);
    }
    CryptoMapping mapping = g_ecdh_derived_crypto_mapping;
    // Must equal the size given to C_DeriveKeyEx, because symmetricCipher later sets up the
    // session from this mapping.
    mapping.keySize = size;
    return adoptKey(self, handle, mapping, derived);
}

unsigned SDoZASessionInstance::generateKeyPair(const SSharedPtr<SDoZASessionInstance>& self,
                                               const CryptoMapping& mapping, SSharedPtr<SDoZAKeyInstance>& key)
{
    if (m_handle == 0) return MISUSE;
    unsigned rv = changeCryptoMapping(mapping);
    if (rv != SUCCESS) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::generateKeyPair: unable to change crypto mapping");
        return rv;
    }
    // DoZA returns one handle for the pair, so one key instance owns it.
    unsigned handle = 0;
    rv = C_GenerateKeyPair(m_handle, &handle);
    if (rv != DOZA_OK) {
        DOZA_SDK_LOG(kDebug, "SDoZASessionInstance::generateKeyPair: C_GenerateKeyPair failed: %ts", ErrorToString(rv));
        return TranslateError(rv);
    }
    return adoptKey(self, handle, mapping, key);
}

} // namespace Inner

// ---------------------------------------------------------------------------
// SDoZASession

unsigned SDoZASession::open()
{
    // An open handle keeps its session; it has to be closed before it can open another.
    if (m_instance) return MISUSE;
    SSharedPtr<Inner::SDoZASessionInstance> instance(new (std::nothrow) Inner::SDoZASessionInstance());
    if (!instance) return UNKNOWN;
    const unsigned rv = instance->open();
    // Stored after a successful open, so a failed one leaves this handle closed and the local
    // pointer frees the unused instance.
    if (rv == SUCCESS) m_instance = instance;
    return rv;
}

void SDoZASession::close()
{
    if (!m_instance) return;
    // Copies of this handle still report isOpened, but their operations now answer MISUSE because
    // the shared session handle is 0.
    m_instance->close();
    m_instance.reset();
}

unsigned SDoZASession::unwrapAESKey(const void* data, unsigned length, SDoZAMappingTable::KeySize size, SDoZAKey& key)
{
    if (!m_instance) return MISUSE;
    Inner::CryptoMapping mapping = g_aes_crypto_mapping;
    mapping.keySize = TranslateKeySize(size);
    SSharedPtr<Inner::SDoZAKeyInstance> instance;
    const unsigned rv = m_instance->unwrapKey(m_instance, mapping, data, length, instance);
    // Whatever key held before is dropped now and not earlier, so a failed unwrap leaves it
    // usable.
    if (rv == SUCCESS) key.reset(m_instance, instance);
    return rv;
}

unsigned SDoZASession::unwrapECDHKey(const void* data, unsigned length, SDoZAKey& key)
{
    if (!m_instance) return MISUSE;
    SSharedPtr<Inner::SDoZAKeyInstance> instance;
    const unsigned rv = m_instance->unwrapKey(m_instance, g_ecdh_crypto_mapping, data, length, instance);
    if (rv == SUCCESS) key.reset(m_instance, instance);
    return rv;
}

unsigned SDoZASession::generateECDHKeyPair(SDoZAKey& key)
{
    if (!m_instance) return MISUSE;
    SSharedPtr<Inner::SDoZAKeyInstance> instance;
    const unsigned rv = m_instance->generateKeyPair(m_instance, g_ecdh_crypto_mapping, instance);
    if (rv == SUCCESS) key.reset(m_instance, instance);
    return rv;
}

unsigned SDoZASession::deriveKey(const SDoZAKey& own, const SDoZAKey& peer, SDoZAMappingTable::KeySize size,
                                 SDoZAKey& derived)
{
    // The checks on both keys must come first, since their instances are dereferenced below.
    if (!m_instance || !own.isOpened() || !peer.isOpened()) return MISUSE;
    SSharedPtr<Inner::SDoZAKeyInstance> instance;
    const unsigned rv = m_instance->deriveKey(m_instance, *own.m_key, *peer.m_key, TranslateKeySize(size), instance);
    // Assigned after the derivation is done, so derived may be the same object as own or peer.
    if (rv == SUCCESS) derived.reset(m_instance, instance);
    return rv;
}

// ---------------------------------------------------------------------------
// SDoZAKey

unsigned SDoZAKey::getEncryptedDataSize(unsigned n) const
{
    // Room for padded output: 0 gives 16, 15 gives 16 and 16 gives 32. A closed key gives 1, so
    // the size is not zero even then.
    return isOpened() ? (n & ~15u) + 16 : 1;
}

unsigned SDoZAKey::getDecryptedDataSize(unsigned n) const
{
    // An upper limit, as removing the padding shortens the text; the true length comes back in
    // outLength.
    return isOpened() ? n : 1;
}

unsigned SDoZAKey::getWrappedKeySize() const
{
    if (!isOpened()) return 1;
    switch (m_key->mapping().algorithm) {
    case MT_ALG_AES: return 44;
    case MT_ALG_ECDH: return DOZA_EC_BLOB_SIZE;
    default: return 1;
    }
}

unsigned SDoZAKey::symmetricEncrypt(const void* in, unsigned inLength, void* out, unsigned& outLength)
{
    // Covers a closed key handle; a session closed through another handle is caught by the
    // session's own check, also with MISUSE.
    if (!isOpened() || !m_session) return MISUSE;
    return m_session->symmetricEncrypt(*m_key, in, inLength, out, outLength);
}

unsigned SDoZAKey::symmetricDecrypt(const void* in, unsigned inLength, void* out, unsigned& outLength)
{
    if (!isOpened() || !m_session) return MISUSE;
    return m_session->symmetricDecrypt(*m_key, in, inLength, out, outLength);
}

unsigned SDoZAKey::wrap(void* out, unsigned& outLength)
{
    if (!isOpened() || !m_session) return MISUSE;
    return m_session->wrapKey(*m_key, out, outLength);
}

void SDoZAKey::close()
{
    // If this is the last handle, the key is deleted from the key store here. The key instance has
    // its own pointer to the session, so the deletion does not depend on m_session.
    m_key.reset();
    m_session.reset();
}

void SDoZAKey::reset(const SSharedPtr<Inner::SDoZASessionInstance>& session,
                     const SSharedPtr<Inner::SDoZAKeyInstance>& keyInstance)
{
    // The arguments are references and must not be this object's own members, which close empties
    // before they are copied. With an empty keyInstance the handle just stays closed.
    close();
    if (keyInstance) {
        m_session = session;
        m_key = keyInstance;
    }
}

} // namespace CrALSDK
} // namespace VelmoraFramework
