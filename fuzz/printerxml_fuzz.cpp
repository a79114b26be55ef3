// Download lists: the bytes of an answer of the maker's service read as
// Fetchwell reads them (as they are, then as Mac OS Roman), the rows taken
// out, filtered for a running system, their sizes and install states, and the
// `model` answer. No file is read or written.
//
// Input: one control byte (bits 0-1 choose the running system: none, "10.6",
// "10.7", "10.10"; bits 2-7 take no part), then the answer's bytes.
//
// What must hold: a tree that parses can be written as a property list and
// reads back the same (Brightwork gets the rows that way), and bytes that parse
// as they are give the same tree on the download-list path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/plist/PList.h"
#include "plugins/fetchwell/core/Components.h"
#include "plugins/fetchwell/core/DownloadList.h"
#include "plugins/fetchwell/core/PrinterXML.h"

using namespace fetchwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const std::optional<std::string> kSystems[] = {std::nullopt, "10.6", "10.7", "10.10"};
    const std::optional<std::string>& running = kSystems[data[0] & 3];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::optional<vf::plist::Value> direct = DictionaryForXMLData(bytes);
    std::string error;
    const std::optional<vf::plist::Value> tree = DictionaryForDownloadList(bytes, &error);
    if (direct) VF_FUZZ_CHECK(tree && *tree == *direct);
    if (!tree) {
        VF_FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string xml = vf::plist::ToXml(*tree);
    VF_FUZZ_CHECK(!xml.empty());
    const std::optional<vf::plist::Value> back = vf::plist::Parse(xml);
    VF_FUZZ_CHECK(back && *back == *tree);

    const DownloadList list = ReadDownloadList(*tree);
    FilterHooks hooks;
    size_t reports = 0;
    hooks.macRowKept = [&](const Rows& kept) { reports += kept.size(); };
    const Rows offered = FilterRows(list.rows, running, hooks);
    VF_FUZZ_CHECK(offered.size() <= list.rows.size());
    for (const vf::plist::Value& row : offered) {
        (void)SizeText(ChildText(row, "SIZE").value_or(""));
    }
    for (const ComponentInfo& info : ComponentTable()) {
        (void)StatusOf(info.type, offered, Version{1, 0});
    }
    const vf::plist::Value answer = ModelAnswer(true, list.saleModel, offered, std::nullopt, nullptr);
    VF_FUZZ_CHECK(!vf::plist::ToXml(answer).empty());
    (void)Describe(answer);
    return 0;
}
