// The string-table file format ("STR_<lang>.ci3"): an XML document in which
// every element other than "MESSAGES" and "VERSION" is one entry, its element
// name the key and its text the value. Qt-free, so it can be fuzzed alone.
//
// Reading rules, kept from the installer's design:
//  * An element start (other than MESSAGES/VERSION) drops the text collected
//    so far.
//  * Each chunk of character data (the text between two pieces of markup:
//    tags, comments, processing instructions, CDATA; references decoded) is
//    trimmed at both ends of U+000A to U+000D, U+0085, U+2028 and U+2029
//    (blanks and tabs stay, line breaks inside the chunk stay), then
//    appended; a chunk that trims to nothing still counts as collected text. Curly double quotes (U+201C, U+201D) in
//    the collected text read as '"'. CDATA sections are ignored.
//  * An element end (other than MESSAGES/VERSION) stores the collected text
//    under the element's name when it is not empty; a later element of the
//    same name replaces the earlier one.
//  * The document is parsed without network access, without entity
//    substitution and without a DTD. A document that is not well-formed keeps
//    the entries read before the fault.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tamsin {

using StringTable = std::unordered_map<std::string, std::string>;

// Adds the entries of `bytes` to `table`. False when the document is not
// well-formed.
bool ParseStringTable(std::string_view bytes, StringTable& table);

// Replaces every occurrence of the placeholder `what` in a table's `text` by
// `with` (nothing happens when `what` is empty).
void ReplaceAll(std::string& text, std::string_view what, std::string_view with);

} // namespace tamsin
