// Property-list files (XML and binary, any root) through the dictionary reader
// of the plist layer, its typed getters for every key, and its XML writer.
//
// Input: the whole file. It is written to a private temporary file and read
// with ReadDictionary, as a settings or hand-over file would be; then every key
// of the seeds and every key named in the input is read as every type. A
// dictionary read from writable text must come back whole through toXml():
// same entries, same types, same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <plist/plist.h>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/plist/PList.h"

namespace {

std::string g_path;
std::string g_again;

// Keys to read: those of the seeds, and the raw text of every "<key>" element of
// the input (libplist's key getters abort on a key holding a zero byte, so the
// keys are not taken from the parsed tree).
std::vector<std::string> Keys(const uint8_t* data, size_t size)
{
    std::vector<std::string> keys = {"",           "Vendor",   "ModelName",  "SerialNumber", "USBVendorId",
                                     "SNMP",       "CommunityName", "Auth_Username", "Auth_PW", "Auth_Algorithm",
                                     "Privacy_PW", "Privacy_Algorithm", "ProductVersion", "CFBundleExecutable"};
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("<key>"); at != std::string::npos; at = text.find("<key>", at)) {
        at += 5;
        const size_t end = text.find("</key>", at);
        if (end == std::string::npos) break;
        keys.push_back(text.substr(at, end - at));
    }
    return keys;
}

// True when every string value in the tree can be written as XML. Values are
// read by pointer, which never aborts.
bool StringsWritable(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return text != nullptr && vf::plist::IsWritableText(std::string_view(text, length));
    }
    case PLIST_ARRAY:
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            if (!StringsWritable(plist_array_get_item(node, i))) return false;
        }
        return true;
    case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            plist_t value = nullptr;
            plist_dict_next_item(node, it, nullptr, &value);
            if (value == nullptr) break;
            if (!StringsWritable(value)) ok = false;
        }
        std::free(it);
        return ok;
    }
    default:
        return true;
    }
}

// True when the file is text that could be written as XML, and so is every
// string in it: then nothing in the dictionary stops it from coming back
// whole through the XML writer.
bool AllWritable(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!vf::plist::IsWritableText(text)) return false;
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    if (root == nullptr) return false;
    const bool ok = StringsWritable(root);
    plist_free(root);
    return ok;
}

struct Entry {
    vf::plist::ValueType type;
    bool hasString, hasInteger, hasData, exact;
    std::string string;
    int64_t integer;
    std::vector<unsigned char> data;

    bool operator==(const Entry& o) const
    {
        return type == o.type && hasString == o.hasString && hasInteger == o.hasInteger && hasData == o.hasData &&
               string == o.string && data == o.data && (!hasInteger || (integer == o.integer && exact == o.exact));
    }
};

Entry Read(const vf::plist::Dictionary& dict, const std::string& key)
{
    Entry e{};
    e.type = dict.type(key);
    e.hasString = dict.getString(key, e.string);
    e.hasInteger = dict.getInteger(key, e.integer, e.exact);
    e.hasData = dict.getData(key, e.data);
    // A getter answers only for its own type.
    VF_FUZZ_CHECK(e.hasString == (e.type == vf::plist::ValueType::String));
    VF_FUZZ_CHECK(e.hasData == (e.type == vf::plist::ValueType::Data));
    VF_FUZZ_CHECK(e.hasInteger ==
                  (e.type == vf::plist::ValueType::Integer || e.type == vf::plist::ValueType::Real));
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = VFFuzz::TempFolder() + "/settings.plist";
    g_again = VFFuzz::TempFolder() + "/again.plist";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!VFFuzz::WriteFile(g_path, data, size)) std::abort();
    vf::plist::Dictionary dict;
    int error = 0;
    const vf::plist::ReadStatus status = vf::plist::ReadDictionary(g_path, dict, error);
    const std::vector<std::string> keys = Keys(data, size);
    if (status != vf::plist::ReadStatus::Ok) {
        VF_FUZZ_CHECK(dict.size() == 0);
        return 0;
    }

    std::vector<Entry> entries;
    for (const std::string& key : keys) entries.push_back(Read(dict, key));

    const std::string xml = dict.toXml();
    if (!AllWritable(data, size)) return 0;
    // Text that can be written comes back as it was.
    VF_FUZZ_CHECK(!xml.empty());
    if (!VFFuzz::WriteFile(g_again, reinterpret_cast<const uint8_t*>(xml.data()), xml.size())) std::abort();
    vf::plist::Dictionary again;
    VF_FUZZ_CHECK(vf::plist::ReadDictionary(g_again, again, error) == vf::plist::ReadStatus::Ok);
    VF_FUZZ_CHECK(again.size() == dict.size());
    for (size_t i = 0; i < keys.size(); ++i) VF_FUZZ_CHECK(Read(again, keys[i]) == entries[i]);
    return 0;
}
