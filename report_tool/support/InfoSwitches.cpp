/*
 * Turns Info.plist entries, fetched through Bundle::InfoValue, into the vendor word and the debug
 * switches. A missing entry gives an empty word or false. The two debug switches read separate
 * keys by different rules: one compares text, the other goes through BoolValue.
 */
#include "report_tool/support/InfoSwitches.h"

#include "report_tool/support/Bundle.h"

namespace Quillon::InfoSwitches {

std::string VendorWord()
{
    const std::optional<vf::plist::Value> identifier = Bundle::InfoValue("CFBundleIdentifier");
    const std::string* text = identifier ? identifier->asString() : nullptr;
    if (text == nullptr) {
        return std::string();
    }
    const size_t first = text->find('.');
    if (first == std::string::npos) {
        return std::string();
    }
    // For "com.Velmora.Quillon" the dots are at 3 and 11, so 7 characters are taken from 4.
    // Without a second dot the rest of the text is the word.
    const size_t second = text->find('.', first + 1);
    return text->substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

bool DebugOn()
{
    const std::optional<vf::plist::Value> value = Bundle::InfoValue("Debug");
    const std::string* text = value ? value->asString() : nullptr;
    return text != nullptr && *text == "debug_on";
}

bool DEBUGOn()
{
    const std::optional<vf::plist::Value> value = Bundle::InfoValue("DEBUG");
    return value && BoolValue(*value);
}

bool BoolValue(const vf::plist::Value& value)
{
    using Type = vf::plist::Value::Type;
    switch (value.type()) {
    case Type::Boolean: return value.asBoolean().value_or(false);
    case Type::Integer:
        if (value.isUnsignedInteger()) {
            return value.asUnsigned().value_or(0) != 0;
        }
        return value.asInteger().value_or(0) != 0;
    case Type::Real: return value.asReal().value_or(0.0) != 0.0;
    case Type::String: {
        const std::string& text = *value.asString();
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        // At most one sign is skipped: "-05" reaches the 5 and is true, "+-1" stops at "-" and is
        // false.
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        while (i < text.size() && text[i] == '0') {
            ++i;
        }
        // Nothing left means empty text, blanks, a lone sign or only zeros, such as "000".
        if (i >= text.size()) {
            return false;
        }
        const char c = text[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default: return false;
    }
}

} // namespace Quillon::InfoSwitches
