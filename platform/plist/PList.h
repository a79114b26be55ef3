// PList: a small C++ layer over libplist 2.2 for settings files.
//
//  * Dictionary owns one libplist dictionary and offers the typed values the
//    suite keeps: strings (UTF-8), integers (64-bit), byte blocks (data).
//  * ReadDictionary() reads a file in XML or binary form. A UTF-8 byte-order
//    mark in front of an XML file is skipped (libplist cannot parse it).
//  * WriteXmlFile() writes XML to a temporary file in the same folder
//    (created with the requested mode, 0600 for settings), flushes it to
//    disk and renames it over the target, so a reader sees the old or the
//    new file, never a partial one.
//
// libplist writes control characters and invalid UTF-8 raw, which makes the
// file unreadable for other readers; IsWritableText() tells whether a text
// can be stored, and the setters refuse keys and strings that cannot.
// Nothing throws; no dependency on the framework.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vf::plist {

// True when `text` is valid UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF) and holds no C0 control character other than TAB, LF and CR
// (the zero byte included) and neither U+FFFE nor U+FFFF (no XML
// characters either).
bool IsWritableText(std::string_view text);

enum class ValueType {
    Missing,  // no entry under the key
    String,
    Integer,
    Real,
    Boolean,
    Data,
    Date,
    Array,
    Dictionary,
    Other,
};

enum class ReadStatus {
    Ok,
    NotFound,       // the file does not exist (error = ENOENT)
    IoError,        // it cannot be read (error = errno)
    Empty,          // it was read but holds no bytes
    ParseError,     // it is not a property list (libplist gives no reason)
    NotDictionary,  // it is a property list whose root is not a dictionary
};

class Dictionary {
public:
    // A new, empty dictionary.
    Dictionary();
    ~Dictionary();
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(Dictionary&& other) noexcept;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // False only when the library could not make the dictionary.
    bool valid() const { return m_node != nullptr; }
    size_t size() const;

    ValueType type(const std::string& key) const;

    // Each setter replaces any entry under `key`. False (nothing changed)
    // when the dictionary is not valid or the key or text is not writable.
    bool setString(const std::string& key, std::string_view utf8);
    bool setInteger(const std::string& key, int64_t value);
    bool setData(const std::string& key, const void* bytes, size_t length);

    // Each getter is false (output unchanged) when the entry is missing or
    // of another type.
    bool getString(const std::string& key, std::string& out) const;
    // Integers and reals. `exact` is false for a real without an exact
    // 64-bit integer value (out is then its value truncated toward zero, or
    // 0 when out of range). Integers are the 64-bit pattern libplist keeps.
    bool getInteger(const std::string& key, int64_t& out, bool& exact) const;
    bool getData(const std::string& key, std::vector<unsigned char>& out) const;

    // The dictionary as an XML property list (a carriage return written as
    // "&#13;" so that XML readers keep it); empty when it cannot be made.
    std::string toXml() const;

private:
    friend ReadStatus ReadDictionary(const std::string&, Dictionary&, int&);
    explicit Dictionary(void* adopted);
    void* m_node;  // plist_t
};

// Reads `path`; only on Ok is `out` replaced. `error` gets the errno of a
// NotFound or IoError, 0 otherwise.
ReadStatus ReadDictionary(const std::string& path, Dictionary& out, int& error);

// Writes `dict` as XML to `path` through a temporary file in the same folder
// and rename(2). The folder must exist. The new file gets `mode`. On failure
// the old file is untouched, the temporary is removed, and `error` holds the
// errno.
bool WriteXmlFile(const std::string& path, const Dictionary& dict, mode_t mode, int& error);

// Test seam: called with the temporary's path after it has been written and
// flushed, just before the rename. Empty by default.
void SetBeforeRenameHookForTesting(std::function<void(const std::string& tempPath)> hook);

}  // namespace vf::plist
