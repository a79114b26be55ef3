// A compact one-line text of a property-list tree for test expectations:
// {key:value,...}, [a,b], "text".
#pragma once

#include <string>

#include "platform/plist/PList.h"

namespace FetchwellTest {

// Renders a tree recursively as one line, so that a test can compare whole trees as strings;
// dictionary entries come in the order entries() yields them, and a quote inside a text is not
// escaped.
inline std::string TreeText(const vf::plist::Value& value)
{
    std::string out;
    switch (value.type()) {
    case vf::plist::Value::Type::Dictionary: {
        out += "{";
        bool first = true;
        for (const auto& [key, item] : value.entries()) {
            out += (first ? "" : ",") + key + ":" + TreeText(item);
            first = false;
        }
        return out + "}";
    }
    case vf::plist::Value::Type::Array: {
        out += "[";
        bool first = true;
        for (const auto& item : value.items()) {
            out += (first ? "" : ",") + TreeText(item);
            first = false;
        }
        return out + "]";
    }
    case vf::plist::Value::Type::String: return "\"" + *value.asString() + "\"";
    // An integer, for one, shows as "?" whatever its value.
    default: return "?";
    }
}

} // namespace FetchwellTest
