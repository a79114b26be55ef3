// The report tool's localisation table: a file in UTF-8 or UTF-16 (with a
// byte-order mark) whose root element MESSAGES holds one element per text.
//
// Input: the file's bytes, written to a private temporary file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "report_tool/xml/OLVXMLParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = VFFuzz::TempFolder() + "/STR_EN.xml";
    VF_FUZZ_CHECK(VFFuzz::WriteFile(path, data, size));
    const auto table = Quillon::OLVXMLParser().parsingLocalizationWithPath(path);
    if (table) {
        for (const auto& [key, text] : *table) {
            VF_FUZZ_CHECK(!key.empty());
            VF_FUZZ_CHECK(text.size() <= size * 3 + 3); // UTF-16 widens to at most 3 bytes a unit
        }
    }
    return 0;
}
