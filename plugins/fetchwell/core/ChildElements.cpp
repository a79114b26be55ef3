/*
 * Reads a row's child elements without trusting their shape: both text readers go through
 * ChildDictionary(), so a wrong shape at either level ends as a null pointer or nullopt.
 * ChildDictionary() returns a pointer into the caller's value, which must outlive it; the readers
 * return copies.
 */
#include "plugins/fetchwell/core/ChildElements.h"

namespace fetchwell {

using vf::plist::Value;

const Value* ChildDictionary(const Value& element, std::string_view name)
{
    const Value* child = element.isDictionary() ? element.find(name) : nullptr;
    return child != nullptr && child->isDictionary() ? child : nullptr;
}

std::optional<std::string> ChildText(const Value& element, std::string_view name)
{
    const Value* child = ChildDictionary(element, name);
    const std::string* text = child != nullptr ? child->findString("text") : nullptr;
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> ChildAttribute(const Value& element, std::string_view child, std::string_view name)
{
    const Value* dict = ChildDictionary(element, child);
    const std::string* text = dict != nullptr ? dict->findString(name) : nullptr;
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace fetchwell
