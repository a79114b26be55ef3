// Brightwork's settings XML reader: a device status document given as text,
// or a localization document read from a file.
//
// Input: one control byte (bit 0: 0 status text, 1 localization file), then
// the document's bytes.
//
// What must hold: a status dictionary is never empty and holds only element
// names as keys; a document the XML layer refuses gives no result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/xml/Xml.h"
#include "plugins/brightwork/core/XMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    brightwork::XMLParser parser;
    if ((data[0] & 1) == 0) {
        const auto status = parser.parsingCurrentStatusWithData(bytes);
        if (status) {
            VF_FUZZ_CHECK(!status->empty());
            for (const auto& [key, value] : *status) VF_FUZZ_CHECK(!key.empty());
        }
        vf::xml::ParseOptions options;
        options.ignoreEncoding = true;
        if (!vf::xml::Document::Parse(bytes, options)) VF_FUZZ_CHECK(!status);
        return 0;
    }
    const std::string path = VFFuzz::TempFolder() + "/localization.xml";
    VF_FUZZ_CHECK(VFFuzz::WriteFile(path, data + 1, size - 1));
    const auto messages = parser.parsingLocalizationWithPath(path);
    if (!vf::xml::Document::Parse(bytes)) VF_FUZZ_CHECK(!messages);
    if (messages) {
        for (const auto& message : *messages) VF_FUZZ_CHECK(!message.empty());
    }
    return 0;
}
