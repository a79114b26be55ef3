/*
 * Encrypts and decrypts byte buffers with one AES key that lives in a DoZA session owned by the
 * object. The constructor copies the key bytes, then setUp opens the session and unwraps the key
 * into it; the outcome becomes the initialized flag that the buffer forms of encodeData and
 * decodeData check first. The pointer forms check their arguments, copy the bytes into a buffer
 * and call the buffer forms. A failed cipher call ends in recover, which builds session and key
 * again from the kept key bytes and sets the flag anew.
 */
#include "framework/Cmn/CrALSDK/SDoZACryptoProvider.h"

#include <cstring>

#include "framework/Cmn/Common/SLogger.h"

#define PROVIDER_LOG(...) VF_LOG_FROM("VF_DOZA_SDK", Logger::LL_ERROR, "SDoZACryptoProvider", __VA_ARGS__)

namespace VelmoraFramework {
namespace CrALSDK {

namespace {

void wipe(std::vector<unsigned char>& bytes)
{
    // The writes go through a volatile pointer because a compiler may drop plain stores to memory
    // that is about to be freed.
    volatile unsigned char* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

} // namespace

SDoZACryptoProvider::SDoZACryptoProvider(const void* key, unsigned keyLength, SDoZAMappingTable::KeySize keySize)
    : m_keySize(keySize)
{
    // A null key is refused only when a length claims bytes behind it; null with length 0 goes on
    // to setUp with an empty buffer.
    if (key == nullptr && keyLength != 0) {
        PROVIDER_LOG("Cannot set inner buffer");
        return;
    }
    m_keyBytes.resize(keyLength);
    if (m_keyBytes.size() != keyLength) {
        PROVIDER_LOG("Cannot set inner buffer");
        return;
    }
    // memcpy must not be given a null pointer, even for zero bytes.
    if (keyLength != 0) std::memcpy(m_keyBytes.data(), key, keyLength);
    setInitialized(setUp());
}

SDoZACryptoProvider::~SDoZACryptoProvider()
{
    wipe(m_keyBytes);
}

bool SDoZACryptoProvider::setUp()
{
    if (m_session.open() != SUCCESS) {
        PROVIDER_LOG("Cannot open DoZA session");
        return false;
    }
    if (m_session.unwrapAESKey(m_keyBytes.data(), static_cast<unsigned>(m_keyBytes.size()), m_keySize, m_key) !=
        SUCCESS) {
        PROVIDER_LOG("Cannot initialize DoZAKey");
        return false;
    }
    return true;
}

void SDoZACryptoProvider::recover()
{
    // A failed call leaves the session's operation running for good: start
    // over with a new session so that later calls work again.
    m_key.close();
    // The key was unwrapped into this session, so it is closed first. If setUp then fails, the
    // flag turns false and later calls stop at their first check.
    m_session.close();
    setInitialized(setUp());
}

bool SDoZACryptoProvider::encodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out)
{
    if (!isInitialized()) {
        PROVIDER_LOG("Problem was in initialization time");
        return false;
    }
    // `in` and `out` may be the same buffer: work from a copy of the input.
    SDynamicBuffer<unsigned char> input(in);
    const unsigned n = static_cast<unsigned>(input.size());
    out.resize(m_key.getEncryptedDataSize(n));
    unsigned produced = static_cast<unsigned>(out.size());
    const unsigned rv =
        m_key.symmetricEncrypt(input.empty() ? nullptr : input.data(), n, out.empty() ? nullptr : out.data(), produced);
    wipe(input); // the copy of the plaintext goes with this call
    // produced went in as the room in out and now holds the count written. A larger count would
    // make resize lengthen out instead of trimming it.
    if (rv == SUCCESS && produced <= out.size()) {
        out.resize(produced);
        return true;
    }
    PROVIDER_LOG("Cannot encrypt error: %ts", ResultToString(rv));
    recover();
    return false;
}

bool SDoZACryptoProvider::encodeData(const unsigned char* data, unsigned length, SDynamicBuffer<unsigned char>& out)
{
    SDynamicBuffer<unsigned char> buffer;
    if (length != 0) {
        if (data == nullptr) {
            PROVIDER_LOG("Problem with initialization of inner structures");
            return false;
        }
        buffer.assign(data, data + length);
        if (buffer.size() != length) {
            PROVIDER_LOG("Problem with initialization of inner structures");
            return false;
        }
    }
    const bool result = encodeData(buffer, out);
    // The result is kept first so that this second copy of the plaintext is cleared after failure
    // as well as success.
    wipe(buffer);
    return result;
}

bool SDoZACryptoProvider::decodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out)
{
    if (!isInitialized()) {
        PROVIDER_LOG("Problem was in initialization time");
        return false;
    }
    const SDynamicBuffer<unsigned char> input(in);
    const unsigned n = static_cast<unsigned>(input.size());
    // Room for the padded text; on success out is cut to the real length, so 16 stored bytes may
    // end as 6.
    out.resize(m_key.getDecryptedDataSize(n));
    unsigned produced = static_cast<unsigned>(out.size());
    const unsigned rv =
        m_key.symmetricDecrypt(input.empty() ? nullptr : input.data(), n, out.empty() ? nullptr : out.data(), produced);
    if (rv == SUCCESS && produced <= out.size()) {
        out.resize(produced);
        return true;
    }
    PROVIDER_LOG("Cannot decrypt error: %ts", ResultToString(rv));
    recover();
    return false;
}

bool SDoZACryptoProvider::decodeData(const unsigned char* data, unsigned length, SDynamicBuffer<unsigned char>& out)
{
    // Refused before the session is touched, so no recover is needed.
    if (length == 0) {
        PROVIDER_LOG("Input length is zero");
        return false;
    }
    if (data == nullptr) {
        PROVIDER_LOG("Problem with initialization of inner structures");
        return false;
    }
    SDynamicBuffer<unsigned char> buffer(data, data + length);
    if (buffer.size() != length) {
        PROVIDER_LOG("Problem with initialization of inner structures");
        return false;
    }
    return decodeData(buffer, out);
}

} // namespace CrALSDK
} // namespace VelmoraFramework
