// The text transform of the five XML entities that the report tool's XML and
// the installer's settings XML share: escaping for values a maker inserts,
// and the reverse that readers apply once more after the XML parser has
// decoded a value (so "&amp;lt;" in a document reads as "<").
//
// A small library of its own (no dependencies), linked by Quillon and by the
// Brightwork plug-in.
#pragma once

#include <string>

namespace xmlentities {

// The five XML entities escaped (reverse false) or unescaped (reverse true),
// in the order & " < > ', each over the whole text.
std::string UpdateHTMLStringForSSID(const std::string& text, bool reverse);

// Every non-overlapping occurrence of `target`, left to right, replaced; an
// empty target changes nothing.
std::string ReplaceString(const std::string& text, const std::string& target, const std::string& replacement);

} // namespace xmlentities
