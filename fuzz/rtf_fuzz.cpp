// Licence texts in RTF: any bytes through Start's RTF reader.
//
// What must hold: every run is valid UTF-8 and not empty (the pane hands the
// runs to Qt as UTF-8 text), and the plain text is the runs joined.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "plugins/start/core/RtfReader.h"

namespace {

bool IsUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view rtf(reinterpret_cast<const char*>(data), size);
    const start::rtf::Document document = start::rtf::Read(rtf);
    std::string joined;
    for (size_t p = 0; p < document.paragraphs.size(); ++p) {
        if (p > 0) joined += "\n";
        for (const start::rtf::Run& run : document.paragraphs[p].runs) {
            VF_FUZZ_CHECK(!run.text.empty());
            VF_FUZZ_CHECK(IsUtf8(run.text));
            joined += run.text;
        }
    }
    VF_FUZZ_CHECK(joined == start::rtf::PlainText(document));
    return 0;
}
