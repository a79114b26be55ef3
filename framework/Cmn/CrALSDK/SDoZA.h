// CrALSDK: the framework's class interface over DoZA.
//
// SDoZA starts and stops the library for SCountedInitializer<SDoZA>;
// SDoZASession is an open DoZA session and SDoZAKey a key in a session's key
// store. Handles share their inner objects, so copies refer to the same
// session or key; a key is deleted from the key store when its last handle
// goes. Every DoZA result is logged on the channel "VF_DOZA_SDK" by its text
// and reduced to one of the five result codes below.
#pragma once

#include <cstdint>

#include "framework/Cmn/Common/SSharedPtr.h"

namespace VelmoraFramework {
namespace CrALSDK {

// Result codes of the wrapper.
enum SDoZAResult : unsigned {
    SUCCESS = 0,
    UNKNOWN = 1,
    MISUSE = 2, // handle not open, or already open
    NOT_SUPPORTED = 3,
    INVALID_PARAMETER = 4, // wrong kind of key for the operation
};

// "SUCCESS", "UNKNOWN", "MISUSE", "NOT_SUPPORTED", "INVALID_PARAMETER";
// "UNDEFINED" for any other value.
const char* ResultToString(unsigned result);
// DoZA code -> wrapper code: 0 -> 0, 6 -> 3, 11 -> 4, anything else 1.
unsigned TranslateError(unsigned dozaCode);

struct SDoZAMappingTable {
    enum KeySize { KeySize128 = 0, KeySize256 = 1 };
};

// DoZA's key-size code (192 = 128 bits, 240 = 256 bits, ...).
typedef unsigned MTkeySize;

// 0 -> 192 (128 bits), 1 -> 240 (256 bits), anything else 16.
MTkeySize TranslateKeySize(SDoZAMappingTable::KeySize size);

// DoZA's encrypt type: 0 symmetric; 1 and 2 asymmetric.
typedef unsigned MT_ENCRYPT_TYPE;

namespace Inner {

struct CryptoMapping {
    uint32_t type; // 0 asymmetric, 1 symmetric, 2 digest, 3 sign, 4 verify
    uint32_t algorithm;
    uint32_t mode;
    uint32_t padding;
    uint32_t keySize;
    uint32_t engine;
};

bool operator==(const CryptoMapping& a, const CryptoMapping& b);

// The text of a DoZA return code ("unknown" for codes outside the table).
const char* ErrorToString(unsigned dozaCode);

class SDoZASessionInstance;

// A key in a session's key store: its DoZA handle and its mapping. The key
// is deleted from the key store when the instance is destroyed.
class SDoZAKeyInstance {
public:
    SDoZAKeyInstance(const SSharedPtr<SDoZASessionInstance>& session, unsigned handle, const CryptoMapping& mapping);
    ~SDoZAKeyInstance();

    unsigned handle() const { return m_handle; }
    const CryptoMapping& mapping() const { return m_mapping; }

    SDoZAKeyInstance(const SDoZAKeyInstance&) = delete;
    SDoZAKeyInstance& operator=(const SDoZAKeyInstance&) = delete;

private:
    SSharedPtr<SDoZASessionInstance> m_session;
    unsigned m_handle;
    CryptoMapping m_mapping;
};

// One DoZA session. Every operation answers MISUSE while the session is not
// open (close then does nothing).
class SDoZASessionInstance {
public:
    SDoZASessionInstance() : m_handle(0) {}
    ~SDoZASessionInstance();

    unsigned open();
    void close();
    unsigned handle() const { return m_handle; }

    unsigned changeCryptoMapping(const CryptoMapping& mapping);
    unsigned changeEncryptType(MT_ENCRYPT_TYPE type);
    unsigned changeEncryptType(const CryptoMapping& mapping, bool forKeyTransport);
    unsigned deleteKey(unsigned keyHandle);

    unsigned symmetricEncrypt(const SDoZAKeyInstance& key, const void* in, unsigned inLength, void* out,
                              unsigned& outLength);
    unsigned symmetricDecrypt(const SDoZAKeyInstance& key, const void* in, unsigned inLength, void* out,
                              unsigned& outLength);
    // `self` is the shared pointer that owns this instance; new keys keep it.
    unsigned unwrapKey(const SSharedPtr<SDoZASessionInstance>& self, const CryptoMapping& mapping, const void* data,
                       unsigned length, SSharedPtr<SDoZAKeyInstance>& key);
    unsigned wrapKey(const SDoZAKeyInstance& key, void* out, unsigned& outLength);
    unsigned deriveKey(const SSharedPtr<SDoZASessionInstance>& self, const SDoZAKeyInstance& own,
                       const SDoZAKeyInstance& peer, MTkeySize size, SSharedPtr<SDoZAKeyInstance>& derived);
    unsigned generateKeyPair(const SSharedPtr<SDoZASessionInstance>& self, const CryptoMapping& mapping,
                             SSharedPtr<SDoZAKeyInstance>& key);

    SDoZASessionInstance(const SDoZASessionInstance&) = delete;
    SDoZASessionInstance& operator=(const SDoZASessionInstance&) = delete;

private:
    // Gives the DoZA key `handle` its owner; the key is deleted when none can be made.
    unsigned adoptKey(const SSharedPtr<SDoZASessionInstance>& self, unsigned handle, const CryptoMapping& mapping,
                      SSharedPtr<SDoZAKeyInstance>& key);
    // One-shot symmetric encryption or decryption under `key`'s mapping.
    unsigned symmetricCipher(const SDoZAKeyInstance& key, const void* in, unsigned inLength, void* out,
                             unsigned& outLength, bool decrypt);

    unsigned m_handle;
};

} // namespace Inner

extern const Inner::CryptoMapping g_ecdh_crypto_mapping;
extern const Inner::CryptoMapping g_ecdh_derived_crypto_mapping;
extern const Inner::CryptoMapping g_aes_crypto_mapping;

// Library policy of SCountedInitializer<SDoZA>.
class SDoZA {
public:
    static bool IsEnabled() { return true; }
    static int* DoGetCounter() { return &g_use_count; }
    static bool DoInitialize();
    static void DoDeinitialize();

private:
    static int g_use_count;
};

class SDoZAKey;

class SDoZASession {
public:
    SDoZASession() {}
    // Drops this handle only: the DoZA session closes with the last handle or
    // key that shares it, so a copy going away leaves the others working.
    ~SDoZASession() {}

    unsigned open();
    // Closes the DoZA session for every handle and key that shares it.
    void close();
    bool isOpened() const { return static_cast<bool>(m_instance); }

    unsigned unwrapAESKey(const void* data, unsigned length, SDoZAMappingTable::KeySize size, SDoZAKey& key);
    unsigned unwrapECDHKey(const void* data, unsigned length, SDoZAKey& key);
    unsigned generateECDHKeyPair(SDoZAKey& key);
    unsigned deriveKey(const SDoZAKey& own, const SDoZAKey& peer, SDoZAMappingTable::KeySize size, SDoZAKey& derived);

private:
    SSharedPtr<Inner::SDoZASessionInstance> m_instance;
};

class SDoZAKey {
public:
    SDoZAKey() {}
    ~SDoZAKey() { close(); }

    bool isOpened() const { return static_cast<bool>(m_key); }
    unsigned getEncryptedDataSize(unsigned n) const;
    unsigned getDecryptedDataSize(unsigned n) const;
    unsigned getWrappedKeySize() const;

    unsigned symmetricEncrypt(const void* in, unsigned inLength, void* out, unsigned& outLength);
    unsigned symmetricDecrypt(const void* in, unsigned inLength, void* out, unsigned& outLength);
    unsigned wrap(void* out, unsigned& outLength);

    // Drops this handle; the key leaves the key store with its last handle.
    void close();
    void reset(const SSharedPtr<Inner::SDoZASessionInstance>& session,
               const SSharedPtr<Inner::SDoZAKeyInstance>& keyInstance);

private:
    friend class SDoZASession;

    SSharedPtr<Inner::SDoZASessionInstance> m_session;
    SSharedPtr<Inner::SDoZAKeyInstance> m_key;
};

} // namespace CrALSDK
} // namespace VelmoraFramework
