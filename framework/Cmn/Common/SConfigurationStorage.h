// SConfigurationStorage: typed key-value configuration storage.
//
// Values are strings, unsigned and signed 32-bit numbers and byte blocks,
// addressed by a non-empty text key. Each get and set may ask for the value
// to be kept enciphered ("encoded"): the value is then turned into a
// plaintext byte block, enciphered by the storage's SCryptoProvider and kept
// as a byte block under the same key.
//
//   type              plaintext handed to the provider
//   string            the characters followed by one zero byte
//   32-bit number     4 bytes, most significant byte first
//   byte block        the bytes unchanged
//
// The class is the common front: the checks every access passes (validity
// and a non-empty key, then the read or write permission granted by the last
// open), the encoding of typed values and the calls to the provider. A back
// end derives from it and implements the do* operations; every base body
// returns false and does nothing. Nothing throws: failures return false and
// are logged on the "VF_CMN" channel.
//
// SConfigStorageFactory creates the platform's back end (a property-list file
// under the user's home folder); it is implemented with that back end, in
// the MacCommon library.
#pragma once

#include "framework/Cmn/Common/SCryptoProvider.h"
#include "framework/Cmn/Common/SDynamicBuffer.h"
#include "framework/Cmn/Common/SNoncopyable.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {

class SConfigurationStorage : private SNoncopyable {
public:
    // Access granted by open(): a bit set.
    enum Permission : unsigned {
        Read = 1,
        Write = 2,
        ReadWrite = 3,
    };

    // No provider (every encoded get and set is refused); permission Read.
    SConfigurationStorage();
    // Shares `provider` (which may be empty); permission Read.
    explicit SConfigurationStorage(SSharedPtr<SCryptoProvider>& provider);
    virtual ~SConfigurationStorage();

    // Stores `permission` (it governs every later get and set), then opens
    // the back end's store `name`.
    bool open(const TVFString<char>& name, Permission permission);
    // Lets the back end write pending changes.
    bool close();
    bool isValid() const;

    bool getString(const TVFString<char>& key, TVFString<char>& value, bool encoded) const;
    bool setString(const TVFString<char>& key, const TVFString<char>& value, bool encoded);

    bool getUInt32(const TVFString<char>& key, unsigned& value, bool encoded) const;
    bool setUInt32(const TVFString<char>& key, unsigned value, bool encoded);

    // The same 32 bits as getUInt32 / setUInt32.
    bool getSInt32(const TVFString<char>& key, int& value, bool encoded) const;
    bool setSInt32(const TVFString<char>& key, int value, bool encoded);

    // On failure a byte-block output may already have been resized.
    bool getBinary(const TVFString<char>& key, SDynamicBuffer<unsigned char>& value, bool encoded) const;
    bool setBinary(const TVFString<char>& key, const SDynamicBuffer<unsigned char>& value, bool encoded);
    bool setBinary(const TVFString<char>& key, const unsigned char* data, unsigned length, bool encoded);

protected:
    // Back-end operations; every base body returns false and does nothing.
    virtual bool doOpen(const TVFString<char>& name, Permission permission);
    virtual bool doGetString(const TVFString<char>& key, TVFString<char>& value) const;
    virtual bool doSetString(const TVFString<char>& key, const TVFString<char>& value);
    virtual bool doGetUInt32(const TVFString<char>& key, unsigned& value) const;
    virtual bool doSetUInt32(const TVFString<char>& key, unsigned value);
    virtual bool doGetSInt32(const TVFString<char>& key, int& value) const;
    virtual bool doSetSInt32(const TVFString<char>& key, int value);
    virtual bool doGetBinary(const TVFString<char>& key, SDynamicBuffer<unsigned char>& value) const;
    virtual bool doSetBinary(const TVFString<char>& key, const SDynamicBuffer<unsigned char>& value);
    virtual bool doClose();
    virtual bool doIsValid() const;

    // Enciphers `plaintext` with the provider and stores the result as a
    // byte block under `key`.
    bool doEncodeAndSetData(const TVFString<char>& key, SDynamicBuffer<unsigned char> plaintext);
    // Reads the byte block under `key` and deciphers it into `plaintext`.
    // `plaintext` changes only on success.
    bool doReadAndDecodeData(const TVFString<char>& key, SDynamicBuffer<unsigned char>& plaintext) const;

private:
    enum class Access { Get, Set };
    bool checkAccess(const TVFString<char>& key, Access access) const;

    SSharedPtr<SCryptoProvider> m_provider;
    Permission m_permission;
};

// Creates configuration storages.
class SConfigStorageFactory {
public:
    // Where a store lives.
    enum Location : unsigned {
        // A property-list file under the user's home folder; the name given
        // to open() is a path relative to the home folder.
        UserHome = 0,
    };

    // A new, not yet opened storage for `location` that shares `provider`;
    // an empty pointer (logged "Unsupported location type") for any other
    // location.
    static SSharedPtr<SConfigurationStorage> Create(Location location, SSharedPtr<SCryptoProvider>& provider);
};

} // namespace VelmoraFramework
