// The property-list reader over arbitrary bytes, XML and binary ("bplist00").
//
// Input: the bytes of a file, as Read() would get them.
//
// The reader must stay bounded (depth, expansion of shared binary objects) and
// whatever it accepts must survive the writer: written as XML (when it holds
// nothing unwritable) it reads back to the same tree, dates to the second.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/plist/PList.h"

using vf::plist::Value;

namespace {

// Equal as the XML form keeps it: dates to the whole second, NaN as NaN.
bool SameAfterXml(const Value& a, const Value& b)
{
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Value::Type::Real: {
        const double x = *a.asReal(), y = *b.asReal();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case Value::Type::Date: return std::floor(*a.asDate()) == *b.asDate();
    case Value::Type::Array: {
        if (a.items().size() != b.items().size()) return false;
        for (size_t i = 0; i < a.items().size(); ++i) {
            if (!SameAfterXml(a.items()[i], b.items()[i])) return false;
        }
        return true;
    }
    case Value::Type::Dictionary: {
        if (a.entries().size() != b.entries().size()) return false;
        for (size_t i = 0; i < a.entries().size(); ++i) {
            if (a.entries()[i].first != b.entries()[i].first ||
                !SameAfterXml(a.entries()[i].second, b.entries()[i].second)) {
                return false;
            }
        }
        return true;
    }
    default: return a == b;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<Value> v = vf::plist::Parse(bytes);
    if (!v) return 0;
    const std::string xml = vf::plist::ToXml(*v);
    if (!xml.empty()) {
        std::optional<Value> back = vf::plist::Parse(xml);
        VF_FUZZ_CHECK(back.has_value());
        VF_FUZZ_CHECK(SameAfterXml(*v, *back));
    }
    if (v->isDictionary()) {
        vf::plist::Dictionary view(*v);
        VF_FUZZ_CHECK(view.size() == v->entries().size());
        VF_FUZZ_CHECK(view.toXml() == xml);
    }
    return 0;
}
