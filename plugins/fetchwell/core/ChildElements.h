// A row's child elements as the download list stores them: each a dictionary
// with its text under "text" and its attributes beside it. A value of the wrong
// shape (an array where one element is expected, a string where a dictionary
// is) reads as missing.
//
// Nothing throws; no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PList.h"

namespace fetchwell {

// The child element `name` of `element` when both are dictionaries.
const vf::plist::Value* ChildDictionary(const vf::plist::Value& element, std::string_view name);
// The "text" of the child element `name` of `element` (a dictionary).
std::optional<std::string> ChildText(const vf::plist::Value& element, std::string_view name);
// The string attribute `name` of the child element `child`.
std::optional<std::string> ChildAttribute(const vf::plist::Value& element, std::string_view child,
                                          std::string_view name);

} // namespace fetchwell
