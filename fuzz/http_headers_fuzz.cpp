// The header lines of an HTTP answer, as a server may send them.
//
// Input: the bytes of a header block; each line (up to and with its "\n") is
// read as libcurl hands it to the transfer, and the fields are gathered as the
// transfer gathers them (a status line starts over, folded lines continue the
// last field, the blank line ends the block).
//
// A status is 0 or three digits; a field name holds no colon; a value neither
// starts with a blank or tab nor ends with a blank, tab or line end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/http/HeaderLines.h"

namespace {

bool Clean(const std::string& v)
{
    if (v.empty()) {
        return true;
    }
    const char first = v.front(), last = v.back();
    return first != ' ' && first != '\t' && last != ' ' && last != '\t' && last != '\r' && last != '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view block(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> fields;
    for (size_t from = 0; from < block.size();) {
        const size_t end = block.find('\n', from);
        const size_t next = end == std::string_view::npos ? block.size() : end + 1;
        const std::string_view line = block.substr(from, next - from);
        from = next;
        if (const std::optional<long> status = vf::http::StatusOfLine(line)) {
            VF_FUZZ_CHECK(*status == 0 || (*status >= 100 && *status <= 999));
            fields.clear();
            continue;
        }
        if (vf::http::IsEndOfHeaders(line)) {
            break;
        }
        if (vf::http::IsContinuationLine(line) && !fields.empty()) {
            const std::string more = vf::http::TrimHeaderValue(line);
            VF_FUZZ_CHECK(Clean(more));
            fields.back().second += " " + more;
            continue;
        }
        std::string name, value;
        if (vf::http::SplitHeaderField(line, name, value)) {
            VF_FUZZ_CHECK(name.find(':') == std::string::npos);
            VF_FUZZ_CHECK(Clean(value));
            fields.emplace_back(std::move(name), std::move(value));
        }
    }
    return 0;
}
