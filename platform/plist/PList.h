// PList: property-list files for the suite.
//
//  * Value is a property-list value tree: boolean, integer (signed or
//    unsigned 64-bit), real, string (UTF-8), data, date, array, dictionary
//    (keys kept in insertion order). Parse() and Read() take XML (through the
//    XML layer, so nothing is fetched or expanded) and binary ("bplist00")
//    with any root; WriteXmlFile() writes XML through the atomic writer.
//  * Dictionary is the flat view the configuration storage uses: strings,
//    integers (64-bit), byte blocks (data) under text keys, kept in a Value.
//  * ReadDictionary() reads a file in XML or binary form. A UTF-8 byte-order
//    mark in front of an XML file is skipped.
//  * WriteXmlFile() writes XML to a temporary file in the same folder
//    (created with the requested mode, 0600 for settings), flushes it to
//    disk and renames it over the target, so a reader sees the old or the
//    new file, never a partial one.
//
// Readers are strict: bad base64, an integer or real that is not a number, a
// date that is not "YYYY-MM-DDTHH:MM:SSZ" (or a prefix of it ending in "Z"),
// a key without a value, an unknown element or an entity reference make the
// whole file a parse error. Hostile input is bounded: nesting deeper than 256
// levels is refused (the deepest an XML property list can be), and a binary
// file whose shared objects would expand far beyond its own size is refused. A duplicated dictionary key keeps its
// first place and its last value. A binary UID becomes the dictionary {"CF$UID": <integer>}.
//
// XML cannot hold control characters, invalid UTF-8 and U+FFFE/U+FFFF;
// IsWritableText() tells whether a text can be stored, and the setters refuse
// keys and strings that cannot. Dates are written in the XML form (whole
// seconds, years 1 to 9999). Nothing throws; no dependency on the framework.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vf::plist {

// True when `text` is valid UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF) and holds no C0 control character other than TAB, LF and CR
// (the zero byte included) and neither U+FFFE nor U+FFFF (no XML
// characters either).
bool IsWritableText(std::string_view text);

enum class ValueType {
    Missing, // no entry under the key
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
    NotFound,      // the file does not exist (error = ENOENT)
    IoError,       // it cannot be read (error = errno)
    Empty,         // it was read but holds no bytes
    ParseError,    // it is not a property list
    NotDictionary, // it is a property list whose root is not a dictionary
};

// A property-list value. Default-constructed it is an empty dictionary.
// Copyable and movable; a tree owns its children.
class Value {
public:
    enum class Type { Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
    using Entry = std::pair<std::string, Value>;

    Value(); // empty dictionary
    static Value Boolean(bool v);
    static Value Integer(int64_t v);
    static Value Unsigned(uint64_t v); // kept unsigned above 2^63-1
    static Value Real(double v);
    static Value String(std::string utf8);
    static Value Data(std::vector<uint8_t> bytes);
    // Seconds since 1970-01-01T00:00:00Z (fractions allowed).
    static Value Date(double unixSeconds);
    static Value Array(std::vector<Value> items = {});
    static Value Dictionary();
    // A dictionary of `entries` in their order; a key given twice keeps its
    // first place and its last value. Like String(), it checks no text.
    static Value DictionaryOf(std::vector<Entry> entries);

    Type type() const;
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isArray() const { return type() == Type::Array; }
    bool isString() const { return type() == Type::String; }

    // Typed reads: empty (or null) when the value has another type.
    std::optional<bool> asBoolean() const;
    // An integer that fits int64_t (an unsigned one above 2^63-1 does not).
    std::optional<int64_t> asInteger() const;
    // A non-negative integer as uint64_t.
    std::optional<uint64_t> asUnsigned() const;
    bool isUnsignedInteger() const; // an integer read or made as unsigned
    std::optional<double> asReal() const;
    std::optional<double> asDate() const; // unix seconds
    const std::string* asString() const;
    const std::vector<uint8_t>* asData() const;

    // Arrays (empty for other types; append refuses them).
    const std::vector<Value>& items() const;
    // False (nothing changed) when this is not an array or `v` holds text
    // that cannot be written (IsWritableText).
    bool append(Value v);

    // Dictionaries, in insertion order (empty for other types).
    const std::vector<Entry>& entries() const;
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // The string under `key`, if there is one and it is a string.
    const std::string* findString(std::string_view key) const;
    // Replaces the value under `key` in place, or appends a new entry. False
    // (nothing changed) when this is not a dictionary, or the key or any text
    // inside `v` cannot be written (nor a date; see ToXml).
    bool set(std::string_view key, Value v);
    bool erase(std::string_view key);

    bool operator==(const Value& other) const;

private:
    struct Rep;
    explicit Value(std::shared_ptr<Rep> rep);
    const Rep& rep() const;
    Rep& mutableRep();          // unshared first
    std::shared_ptr<Rep> m_rep; // copy-on-write; null only after a move
};

// Parses XML or binary property-list bytes (a UTF-8 byte-order mark before XML
// is skipped) with any root. Bounded by the input: nesting deeper than 256
// levels is refused.
std::optional<Value> Parse(std::string_view bytes);

// Reads `path` (any root); only on Ok is `out` replaced. NotDictionary is never
// returned here. `error` gets the errno of a NotFound or IoError, 0 otherwise.
ReadStatus Read(const std::string& path, Value& out, int& error);

// The value as an XML property list (dates in the XML form, a carriage return
// written as "&#13;"); empty when it holds text that cannot be written, a date
// outside the years 1 to 9999, or nesting deeper than 256 levels.
std::string ToXml(const Value& v);

// Writes `v` as XML to `path` through the atomic writer with `mode`. False with
// `error` (EILSEQ for text that cannot be written) and the old file untouched.
bool WriteXmlFile(const std::string& path, const Value& v, mode_t mode, int& error);

class Dictionary {
public:
    // A new, empty dictionary.
    Dictionary();
    // A view over `root`; an empty dictionary when `root` is not one.
    explicit Dictionary(Value root);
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
    // 0 when out of range). An unsigned integer above 2^63-1 gives its 64-bit
    // pattern.
    bool getInteger(const std::string& key, int64_t& out, bool& exact) const;
    bool getData(const std::string& key, std::vector<unsigned char>& out) const;

    // The dictionary as an XML property list (a carriage return written as
    // "&#13;" so that XML readers keep it); empty when it cannot be made.
    std::string toXml() const;

    // The tree behind the view (an empty dictionary when not valid).
    const Value& value() const;

private:
    Value* m_node; // the tree; null only after a move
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
// flushed, just before the rename. Empty by default. The same hook as
// vf::files::SetBeforeRenameHookForTesting.
void SetBeforeRenameHookForTesting(std::function<void(const std::string& tempPath)> hook);

} // namespace vf::plist
