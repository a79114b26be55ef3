// The XML document tree and the event (SAX2) parser over arbitrary bytes.
//
// Input: one control byte (bit 0: noBlanks, bit 1: ignoreEncoding, bit 2: force
// "ISO-8859-1"; the other bits take no part), then the document.
//
// Both parsers run with the same options and must agree: the tree is built
// exactly when the events end without an error, and then the elements arrive
// as events in the tree's order, each end matching its start. Every node of
// the tree can be read. Nothing is fetched: an entity or a DTD that names a
// file or a URL is never opened.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/xml/Xml.h"

using namespace vf::xml;

namespace {

class Recorder : public EventHandler {
public:
    void startDocument() override { ++documents; }
    void startElement(std::string_view name, const Attributes& attributes) override
    {
        names.emplace_back(name);
        open.emplace_back(name);
        for (const auto& [k, v] : attributes) VF_FUZZ_CHECK(!k.empty());
    }
    void endElement(std::string_view name) override
    {
        VF_FUZZ_CHECK(!open.empty() && open.back() == name);
        open.pop_back();
    }
    void characters(std::string_view text) override { VF_FUZZ_CHECK(!text.empty()); }
    void error(std::string_view message) override
    {
        ++errors;
        VF_FUZZ_CHECK(message.find('\n') == std::string_view::npos);
    }

    std::vector<std::string> names;
    std::vector<std::string> open;
    int documents = 0;
    int errors = 0;
};

void Walk(const Node& node, std::vector<std::string>& names, int depth)
{
    VF_FUZZ_CHECK(depth < 300);
    if (node.isElement()) {
        names.push_back(node.name());
        for (const auto& [k, v] : node.attributes()) VF_FUZZ_CHECK(node.attribute(k).has_value());
    } else {
        (void)node.content();
    }
    (void)node.textContent();
    for (Node c = node.firstChild(); c; c = c.next()) {
        VF_FUZZ_CHECK(c.parent() == node);
        Walk(c, names, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    ParseOptions options;
    options.noBlanks = (data[0] & 1) != 0;
    options.ignoreEncoding = (data[0] & 2) != 0;
    if ((data[0] & 4) != 0) options.encoding = "ISO-8859-1";
    const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string error;
    std::unique_ptr<Document> tree = Document::Parse(doc, options, &error);
    Recorder events;
    const bool eventsOk = ParseEvents(doc, events, options);

    VF_FUZZ_CHECK(eventsOk == (tree != nullptr));
    VF_FUZZ_CHECK(events.errors == (eventsOk ? 0 : 1));
    if (!tree) {
        VF_FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    VF_FUZZ_CHECK(events.open.empty());
    std::vector<std::string> names;
    Walk(tree->root(), names, 0);
    VF_FUZZ_CHECK(!tree->root().parent());
    VF_FUZZ_CHECK(names == events.names);
    return 0;
}
