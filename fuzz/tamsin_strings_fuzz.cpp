// The installer's string-table reader (STR_<lang>.ci3) over arbitrary bytes.
//
// Input: the file's bytes. Whatever the document, the table never holds the
// container names MESSAGES or VERSION, never an empty text, and never a curly
// double quote (they read as straight ones).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "installer_host/kit/StringTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tamsin::StringTable table;
    tamsin::ParseStringTable(std::string_view(reinterpret_cast<const char*>(data), size), table);
    for (const auto& [key, text] : table) {
        VF_FUZZ_CHECK(key != "MESSAGES" && key != "VERSION");
        VF_FUZZ_CHECK(!key.empty());
        VF_FUZZ_CHECK(!text.empty());
        VF_FUZZ_CHECK(text.find("\xE2\x80\x9C") == std::string::npos);
        VF_FUZZ_CHECK(text.find("\xE2\x80\x9D") == std::string::npos);
    }
    return 0;
}
