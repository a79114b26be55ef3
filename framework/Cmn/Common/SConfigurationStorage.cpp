/*
 * Runs the checks and value encoding that typed gets and sets share, and leaves storage itself to
 * the virtual do* operations of a derived back end. A public call first passes checkAccess, which
 * needs a valid back end, a non-empty key and the permission kept by the last open. A plain value
 * then goes straight to the matching do* call. An encoded one becomes bytes, passes through the
 * shared provider and is kept with doSetBinary; reading runs the same path backwards from
 * doGetBinary. Encoded numbers, texts and blocks therefore need just the two binary operations
 * from a back end.
 */
#include "framework/Cmn/Common/SConfigurationStorage.h"

#include <new>
#include <stdexcept>
#include <string>

#include "framework/Cmn/Common/SLogger.h"

namespace VelmoraFramework {

namespace {

// Every message of the configuration storage goes to the "VF_CMN" channel.
#define VF_CFG_LOG(level, ...) VF_LOG("VF_CMN", level, __VA_ARGS__)

// Size of one enciphered block: a stored encoded value is a positive whole
// number of blocks.
const size_t kCipherBlock = 16;

} // namespace

SConfigurationStorage::SConfigurationStorage() : m_provider(), m_permission(Read) {}

SConfigurationStorage::SConfigurationStorage(SSharedPtr<SCryptoProvider>& provider)
    : m_provider(provider), m_permission(Read)
{}

// Does not close the store: in a base destructor the derived part is already gone, so a virtual
// doClose would resolve to the base body. Pending changes need an explicit close() or the back
// end's own destructor.
SConfigurationStorage::~SConfigurationStorage() {}

bool SConfigurationStorage::open(const TVFString<char>& name, Permission permission)
{
    // Kept even when doOpen fails, so a failed open still replaces the earlier permission.
    m_permission = permission;
    return doOpen(name, permission);
}

bool SConfigurationStorage::close()
{
    // m_permission stays as it was; whether gets and sets are refused after closing depends on
    // what doIsValid then returns.
    return doClose();
}

bool SConfigurationStorage::isValid() const
{
    return doIsValid();
}

bool SConfigurationStorage::checkAccess(const TVFString<char>& key, Access access) const
{
    if (!isValid() || key.c_str()[0] == '\0') {
        VF_CFG_LOG(Logger::LL_ERROR, "Key name is empty or object is invalid");
        return false;
    }
    // Permissions are bits: with Write (2), 2 & 1 is 0 and a get is refused, while ReadWrite (3)
    // passes both this test and the next.
    if (access == Access::Get && (m_permission & Read) == 0) {
        VF_CFG_LOG(Logger::LL_ERROR, "Read operation is prohibited");
        return false;
    }
    if (access == Access::Set && (m_permission & Write) == 0) {
        VF_CFG_LOG(Logger::LL_ERROR, "Write operation is prohibited");
        return false;
    }
    return true;
}

bool SConfigurationStorage::getString(const TVFString<char>& key, TVFString<char>& value, bool encoded) const
{
    if (!checkAccess(key, Access::Get)) return false;
    if (!encoded) {
        // Reading into a temporary keeps the caller's value unchanged when the back end fails
        // halfway.
        TVFString<char> temp;
        if (!doGetString(key, temp) || !value.assign(temp.c_str())) {
            VF_CFG_LOG(Logger::LL_ERROR, "Cannot get value for the %ts key", key.c_str());
            return false;
        }
        return true;
    }
    SDynamicBuffer<unsigned char> plaintext;
    if (!doReadAndDecodeData(key, plaintext)) return false;
    // An empty plaintext leaves value as it was, and the call still succeeds.
    if (!plaintext.empty()) {
        // The stored zero byte ends the text; a block without one still
        // gets a terminator.
        plaintext.push_back(0);
        if (!value.assign(reinterpret_cast<const char*>(plaintext.data()))) return false;
    }
    VF_CFG_LOG(Logger::LL_TRACE, "getString had success");
    return true;
}

bool SConfigurationStorage::setString(const TVFString<char>& key, const TVFString<char>& value, bool encoded)
{
    if (!checkAccess(key, Access::Set)) return false;
    if (!encoded) {
        if (!doSetString(key, value)) return false;
        VF_CFG_LOG(Logger::LL_TRACE, "Set string had success");
        return true;
    }
    const char* text = value.c_str();
    // The + 1 takes in the terminating zero, so "abc" gives 4 bytes and an empty string gives 1.
    // That is why an empty text can be encoded although doEncodeAndSetData refuses an empty block.
    SDynamicBuffer<unsigned char> plaintext(reinterpret_cast<const unsigned char*>(text),
                                            reinterpret_cast<const unsigned char*>(text) +
                                                std::char_traits<char>::length(text) + 1);
    if (!doEncodeAndSetData(key, std::move(plaintext))) return false;
    VF_CFG_LOG(Logger::LL_TRACE, "setString had success");
    return true;
}

bool SConfigurationStorage::getUInt32(const TVFString<char>& key, unsigned& value, bool encoded) const
{
    if (!checkAccess(key, Access::Get)) return false;
    if (!encoded) return doGetUInt32(key, value);
    SDynamicBuffer<unsigned char> plaintext;
    if (!doReadAndDecodeData(key, plaintext)) return false;
    // Shorter blocks are refused as well as longer ones, and value is left unchanged.
    if (plaintext.size() != 4) {
        VF_CFG_LOG(Logger::LL_ERROR, "Decoded type is greater than 32 bits");
        return false;
    }
    // Most significant byte first, matching setUInt32: bytes 0, 0, 1, 2 give 256 + 2 = 258. Each
    // byte is widened to unsigned before shifting, because a promoted int would overflow for a
    // first byte of 0x80 or more.
    value = (unsigned(plaintext[0]) << 24) | (unsigned(plaintext[1]) << 16) | (unsigned(plaintext[2]) << 8) |
            unsigned(plaintext[3]);
    VF_CFG_LOG(Logger::LL_TRACE, "Get 32 bits number had success");
    return true;
}

bool SConfigurationStorage::setUInt32(const TVFString<char>& key, unsigned value, bool encoded)
{
    if (!checkAccess(key, Access::Set)) return false;
    if (!encoded) return doSetUInt32(key, value);
    SDynamicBuffer<unsigned char> plaintext = {
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    if (!doEncodeAndSetData(key, std::move(plaintext))) return false;
    VF_CFG_LOG(Logger::LL_TRACE, "Set Long had success");
    return true;
}

bool SConfigurationStorage::getSInt32(const TVFString<char>& key, int& value, bool encoded) const
{
    // Goes through the unsigned getter, so a plain read reaches doGetUInt32 and not doGetSInt32.
    // Both signed calls must stay on the same path: -1 is stored as 0xFFFFFFFF and converts back
    // to -1.
    unsigned bits = 0;
    if (!getUInt32(key, bits, encoded)) return false;
    value = static_cast<int>(bits);
    return true;
}

bool SConfigurationStorage::setSInt32(const TVFString<char>& key, int value, bool encoded)
{
    return setUInt32(key, static_cast<unsigned>(value), encoded);
}

bool SConfigurationStorage::getBinary(const TVFString<char>& key, SDynamicBuffer<unsigned char>& value,
                                      bool encoded) const
{
    if (!checkAccess(key, Access::Get)) return false;
    if (!encoded) return doGetBinary(key, value);
    // An encoded read that fails leaves value untouched, whereas the plain read above hands value
    // directly to the back end.
    if (!doReadAndDecodeData(key, value)) return false;
    VF_CFG_LOG(Logger::LL_TRACE, "getBinary had success");
    return true;
}

bool SConfigurationStorage::setBinary(const TVFString<char>& key, const SDynamicBuffer<unsigned char>& value,
                                      bool encoded)
{
    if (!checkAccess(key, Access::Set)) return false;
    if (!encoded) return doSetBinary(key, value);
    SDynamicBuffer<unsigned char> plaintext;
    try {
        // The copy is made inside the try so that a failed allocation becomes a false result; the
        // buffer is then moved on without a second copy.
        plaintext = value;
    } catch (const std::exception&) {
        VF_CFG_LOG(Logger::LL_ERROR, "Cannot init inner buffer");
        return false;
    }
    if (!doEncodeAndSetData(key, std::move(plaintext))) return false;
    VF_CFG_LOG(Logger::LL_TRACE, "setBinary had success");
    return true;
}

bool SConfigurationStorage::setBinary(const TVFString<char>& key, const unsigned char* data, unsigned length,
                                      bool encoded)
{
    SDynamicBuffer<unsigned char> buffer;
    // A null pointer is accepted with length 0 and gives an empty buffer, which a plain set passes
    // to the back end and an encoded set refuses. Access is checked later, in the overload this
    // one calls.
    if (data == nullptr && length != 0) {
        VF_CFG_LOG(Logger::LL_ERROR, "Cannot init inner buffer");
        return false;
    }
    try {
        buffer.assign(data, data + length);
    } catch (const std::exception&) {
        VF_CFG_LOG(Logger::LL_ERROR, "Cannot init inner buffer");
        return false;
    }
    return setBinary(key, buffer, encoded);
}

// Expects the caller to have passed checkAccess for Set, since it checks neither key nor
// permission itself.
bool SConfigurationStorage::doEncodeAndSetData(const TVFString<char>& key, SDynamicBuffer<unsigned char> plaintext)
{
    if (m_provider && plaintext.empty()) {
        // A provider cannot encipher nothing; refuse before it is asked.
        VF_CFG_LOG(Logger::LL_ERROR, "An empty value of the %ts key cannot be encoded", key.c_str());
        return false;
    }
    SDynamicBuffer<unsigned char> ciphertext;
    // The store is touched after enciphering has succeeded, so a missing or failing provider
    // leaves the old value in place.
    if (m_provider && m_provider->encodeData(plaintext, ciphertext)) {
        VF_CFG_LOG(Logger::LL_TRACE, "Encoded successfully");
        return doSetBinary(key, ciphertext);
    }
    VF_CFG_LOG(Logger::LL_ERROR, "Problems with encode data");
    return false;
}

bool SConfigurationStorage::doReadAndDecodeData(const TVFString<char>& key,
                                                SDynamicBuffer<unsigned char>& plaintext) const
{
    SDynamicBuffer<unsigned char> ciphertext;
    if (!doGetBinary(key, ciphertext)) {
        VF_CFG_LOG(Logger::LL_ERROR, "Problem with getting the %ts value", key.c_str());
        return false;
    }
    if (!m_provider) return false;
    // The empty test is needed on its own because 0 % 16 is also 0. A block of 20 bytes leaves 4
    // and is refused, while 32 bytes pass.
    if (ciphertext.empty() || ciphertext.size() % kCipherBlock != 0) {
        // Not something the provider produced; refuse before it is asked.
        VF_CFG_LOG(Logger::LL_ERROR, "The %ts value is not an encoded block: %d bytes", key.c_str(),
                   static_cast<int>(ciphertext.size()));
        return false;
    }
    // Deciphering into a local and swapping at the end keeps partial output of a failed decodeData
    // away from the caller.
    SDynamicBuffer<unsigned char> decoded;
    if (!m_provider->decodeData(ciphertext, decoded)) return false;
    plaintext.swap(decoded);
    return true;
}

bool SConfigurationStorage::doOpen(const TVFString<char>&, Permission)
{
    return false;
}
bool SConfigurationStorage::doGetString(const TVFString<char>&, TVFString<char>&) const
{
    return false;
}
bool SConfigurationStorage::doSetString(const TVFString<char>&, const TVFString<char>&)
{
    return false;
}
bool SConfigurationStorage::doGetUInt32(const TVFString<char>&, unsigned&) const
{
    return false;
}
bool SConfigurationStorage::doSetUInt32(const TVFString<char>&, unsigned)
{
    return false;
}
bool SConfigurationStorage::doGetSInt32(const TVFString<char>&, int&) const
{
    return false;
}
bool SConfigurationStorage::doSetSInt32(const TVFString<char>&, int)
{
    return false;
}
bool SConfigurationStorage::doGetBinary(const TVFString<char>&, SDynamicBuffer<unsigned char>&) const
{
    return false;
}
bool SConfigurationStorage::doSetBinary(const TVFString<char>&, const SDynamicBuffer<unsigned char>&)
{
    return false;
}
bool SConfigurationStorage::doClose()
{
    return false;
}
// A back end must override this one in any case: with the base body, checkAccess refuses all gets
// and sets, whatever else is implemented.
bool SConfigurationStorage::doIsValid() const
{
    return false;
}

} // namespace VelmoraFramework
