// SPListConfigStorage: the configuration storage kept in a property-list
// file under the user's home folder.
//
// open(name, permission) resolves `name` (a relative path such as
// "Library/Preferences/com.vendor.SNMPConfig.plist") under the home folder
// given by the Paths layer and reads the file (XML or binary). A missing,
// unreadable or malformed file, or one whose root is not a dictionary, opens
// as an empty store; nothing is created until a value is set and the store
// is closed. Values live in memory:
//
//   strings           property-list strings (UTF-8)
//   32-bit numbers    property-list integers, the value zero-extended to 64 bits
//   byte blocks       property-list data (every encoded value is one)
//
// close() writes the whole store as an XML property list when anything was
// set since construction (the flag is never cleared) and the store was
// opened with the write permission: missing folders are created 0700, the
// file is written 0600 through a temporary file in the same folder that is
// renamed over the old one. The destructor closes, so pending changes reach
// the disk when the last owner lets the store go.
//
// Plain strings must be non-empty, valid UTF-8 without C0 control
// characters other than TAB, LF and CR and without U+FFFE and U+FFFF (XML
// cannot hold them); keys must be valid UTF-8 without such characters.
// Messages go to the "VF_CMN" channel.
#pragma once

#include <string>

#include "framework/Cmn/Common/SConfigurationStorage.h"

namespace vf::plist {
class Dictionary;
} // namespace vf::plist

namespace VelmoraFramework {

class SPListConfigStorage : public SConfigurationStorage {
public:
    SPListConfigStorage();
    explicit SPListConfigStorage(SSharedPtr<SCryptoProvider>& provider);
    ~SPListConfigStorage() override;

protected:
    bool doOpen(const TVFString<char>& name, Permission permission) override;
    bool doGetString(const TVFString<char>& key, TVFString<char>& value) const override;
    bool doSetString(const TVFString<char>& key, const TVFString<char>& value) override;
    bool doGetUInt32(const TVFString<char>& key, unsigned& value) const override;
    bool doSetUInt32(const TVFString<char>& key, unsigned value) override;
    bool doGetSInt32(const TVFString<char>& key, int& value) const override;
    bool doSetSInt32(const TVFString<char>& key, int value) override;
    bool doGetBinary(const TVFString<char>& key, SDynamicBuffer<unsigned char>& value) const override;
    bool doSetBinary(const TVFString<char>& key, const SDynamicBuffer<unsigned char>& value) override;
    bool doClose() override;
    bool doIsValid() const override;

private:
    struct Record;
    Record* m_record;
};

// Reads and parses the property-list file `path` into `out`. False (and
// `out` unchanged) for a null path, a file that cannot be read, is empty,
// is not a property list (reported on stderr as well) or has no dictionary
// at its root; each is logged.
bool GetPropListFromURL(const char* path, vf::plist::Dictionary& out);

} // namespace VelmoraFramework
