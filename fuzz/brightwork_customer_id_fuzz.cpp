// The maker's answer to the customer-id query, read whole as Brightwork reads
// it.
//
// What must hold: an identifier found stands in the answer between
// `<CustomerID id="` and the first `">` after it, and a property list can
// hold it (it goes into the settings file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/plist/PList.h"
#include "plugins/brightwork/core/Rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> id = brightwork::ParseCustomerID(answer);
    if (!id) return 0;
    VF_FUZZ_CHECK(vf::plist::IsWritableText(*id));
    const size_t start = answer.find("<CustomerID id=\"");
    VF_FUZZ_CHECK(start != std::string_view::npos);
    const size_t from = start + 16;
    VF_FUZZ_CHECK(answer.substr(from, id->size()) == *id);
    VF_FUZZ_CHECK(answer.substr(from + id->size(), 2) == "\">");
    VF_FUZZ_CHECK(id->find("\">") == std::string::npos);
    return 0;
}
