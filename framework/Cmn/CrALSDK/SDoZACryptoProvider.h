// SDoZACryptoProvider: the configuration-value cipher.
//
// AES in CBC mode with PKCS#7 padding under one key and DoZA's fixed IV; the
// stored bytes are the bare ciphertext ((n & ~15) + 16 bytes for n bytes of
// plaintext). The key is imported once into the provider's own DoZA session;
// every call runs one complete encryption or decryption. The crypto library
// must be started (SCountedInitializer<SDoZA>) before a provider is made.
// A provider is used by one thread at a time.
#pragma once

#include <vector>

#include "framework/Cmn/Common/SCryptoProvider.h"
#include "framework/Cmn/Common/SDynamicBuffer.h"
#include "framework/Cmn/CrALSDK/SDoZA.h"

namespace VelmoraFramework {
namespace CrALSDK {

class SDoZACryptoProvider : public SCryptoProvider {
public:
    SDoZACryptoProvider(const void* key, unsigned keyLength, SDoZAMappingTable::KeySize keySize);
    ~SDoZACryptoProvider() override;

    bool encodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out) override;
    bool encodeData(const unsigned char* data, unsigned length, SDynamicBuffer<unsigned char>& out) override;
    bool decodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out) override;
    bool decodeData(const unsigned char* data, unsigned length, SDynamicBuffer<unsigned char>& out) override;

private:
    // Opens the session and imports the key; true when both worked.
    bool setUp();
    // After a failed call: a fresh session with the key imported again.
    void recover();

    SDoZASession m_session;
    SDoZAKey m_key;
    std::vector<unsigned char> m_keyBytes;
    SDoZAMappingTable::KeySize m_keySize;
};

} // namespace CrALSDK
} // namespace VelmoraFramework
