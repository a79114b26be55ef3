/*
 * Replaces substrings in a copy of the text, with the entity transform built as five such passes
 * in a row.
 */
#include "report_tool/xml/entities/XmlEntities.h"

#include <utility>

namespace xmlentities {

std::string UpdateHTMLStringForSSID(const std::string& text, bool reverse)
{
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&", "&amp;"}, {"\"", "&quot;"}, {"<", "&lt;"}, {">", "&gt;"}, {"'", "&apos;"},
    };
    std::string out = text;
    // With & first, escaping leaves the ampersands of later entities alone, and unescaping takes
    // "&amp;lt;" through "&lt;" to "<".
    for (const auto& [plain, entity] : kEntities) {
        out = reverse ? ReplaceString(out, entity, plain) : ReplaceString(out, plain, entity);
    }
    return out;
}

std::string ReplaceString(const std::string& text, const std::string& target, const std::string& replacement)
{
    // An empty target would match without moving `from`, and the loop would not end.
    if (target.empty()) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(target); at != std::string::npos; at = text.find(target, from)) {
        out.append(text, from, at - from);
        out += replacement;
        from = at + target.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace xmlentities
