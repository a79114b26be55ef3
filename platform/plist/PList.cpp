/*
 * Reads property lists in XML or binary form into a tree of Value nodes and writes such a tree
 * back as XML. Parse picks the reader by the first bytes, and Read puts file access and a status
 * around it. ToXml checks the whole tree before it appends any text, so WriteXmlFile has either a
 * complete document or none. A Value is a handle to a Rep that copies share; mutating calls go
 * through mutableRep, which first separates a shared one. Dictionary owns one Value on the heap
 * and offers typed access by key.
 */
#include "platform/plist/PList.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/files/AtomicFile.h"
#include "platform/text/Utf8.h"
#include "platform/xml/Xml.h"

namespace vf::plist {

namespace {

// The deepest nesting an XML property list can have (libxml2 stops at 257
// elements, the <plist> element included); the binary reader and the writer
// keep to it too, so whatever we read we can also write and read back.
constexpr int kMaxDepth = 256;
// 64 MiB, the limit that Read hands to ReadFile.
constexpr size_t kReadLimit = size_t(64) << 20;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of binary dates.
constexpr double kAppleEpoch = 978307200.0;
// The dates the XML form can hold: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr double kFirstDate = -62135596800.0;
// The first second of the year 10000, so this end is exclusive: 9999-12-31T23:59:59.5 is still
// below it and is written as second 59.
constexpr double kEndOfDates = 253402300800.0;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so that the leap day is the last day of a year; January and
    // February belong to the year before. For 2001-01-01 this gives y = 2000, era = 5, yoe = 0,
    // doy = 306 and the result 5 * 146097 + 306 - 719468 = 11323 days, which times 86400 is
    // kAppleEpoch.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to round down:
    // January of year 0 has y = -1 and must fall in era -1, with yoe = 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * n + 2) / 5 is the number of days before the n-th month counted from March: 0, 31, 61,
    // 92 and so on.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 days make one 400-year cycle, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same years that begin in March. For 11323 it finds era =
// 5, doe = 306, yoe = 0, doy = 306 and mp = 10, which is January, so the year goes up by one to
// 2001-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters for the final day of a
    // cycle: doe = 146096 gives 145999 / 365 = 399, where without it the result would be 400, a
    // year outside the cycle.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// The four characters that XML counts as white space. isspace would also take vertical tab and
// form feed, and it depends on the locale.
bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool IsBlank(std::string_view s)
{
    return Trim(s).empty();
}

// ---------------------------------------------------------------- numbers

// Decimal or "0x" hexadecimal, optionally signed, within -2^63 .. 2^64-1.
std::optional<Value> IntegerFromText(std::string_view text)
{
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        // The sign is taken off here and from_chars reads an unsigned number, which accepts no
        // sign of its own, so "--5" and "+-5" are refused.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // "0x" without digits does not get here: it stays decimal, the parse stops at the "x" and the
    // text is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // A number above 2^64-1 sets ec, and text left after the digits leaves end short; both are
    // refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // One more than INT64_MAX is allowed, since -2^63 exists: for "-9223372036854775808" the
        // unsigned subtraction wraps to exactly that bit pattern.
        if (magnitude > (uint64_t(1) << 63)) return std::nullopt;
        return Value::Integer(static_cast<int64_t>(0 - magnitude));
    }
    // The unsigned form is used only for what a signed 64-bit number cannot hold, so 5 becomes a
    // plain Integer.
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return Value::Unsigned(magnitude);
    return Value::Integer(static_cast<int64_t>(magnitude));
}

std::optional<double> RealFromText(std::string_view text)
{
    text = Trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars refuses a leading "+", hence the removal above, but accepts "-"; without this
        // test "+-1" would read as -1.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must still have been a number: "1e999" ends as an infinity and "1e-999" as a
    // zero, while "1e999x" fails below.
    if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
        // Beyond the range of a double: an infinity or a zero, as other
        // readers make of it. strtod_l in the C locale knows which.
        static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (c == static_cast<locale_t>(0)) return std::nullopt;
        // strtod_l needs a terminating zero, which a string_view does not promise.
        const std::string copy(text);
        return strtod_l(copy.c_str(), nullptr, c);
    }
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Writes the shortest digits that read back as the same double, with a point whatever the locale:
// 0.1 gives "0.1". The words for infinities and NaN are ones that RealFromText accepts again.
void AppendReal(std::string& out, double v)
{
    if (std::isnan(v)) {
        out.append("nan");
    } else if (std::isinf(v)) {
        out.append(v < 0 ? "-inf" : "inf");
    } else {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
        out.append(buffer, ec == std::errc() ? end : buffer);
    }
}

// "YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z" as unix seconds.
std::optional<double> DateFromText(std::string_view text)
{
    text = Trim(text);
    if (text.empty() || text.back() != 'Z') return std::nullopt;
    text.remove_suffix(1);
    // What the text leaves out keeps these defaults, so "2001Z" means 2001-01-01T00:00:00.
    int parts[6] = {0, 1, 1, 0, 0, 0};
    static const char separators[6] = {0, '-', '-', 'T', ':', ':'};
    size_t pos = 0;
    // The text may end after any complete part. In "2001-02Z" the loop reads 2001, then "-" and
    // 02, and stops there with the day still 1.
    for (int i = 0; i < 6 && pos < text.size(); ++i) {
        if (i > 0) {
            if (text[pos] != separators[i]) return std::nullopt;
            ++pos;
        }
        const size_t width = i == 0 ? 4 : 2;
        if (text.size() - pos < width) return std::nullopt;
        int v = 0;
        for (size_t k = 0; k < width; ++k) {
            char c = text[pos + k];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        parts[i] = v;
        pos += width;
    }
    // Refuses what is left after the seconds, such as a fraction, and the text "Z" alone.
    if (pos != text.size() || text.empty()) return std::nullopt;
    static const int monthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = parts[0], month = parts[1], day = parts[2];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked first because it is the index into monthDays; the short circuit keeps a
    // bad month from being used. February allows 29 in the table and is held to 28 outside leap
    // years, and a second of 60 is refused.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
        parts[3] > 23 || parts[4] > 59 || parts[5] > 59) {
        return std::nullopt;
    }
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * 86400 + parts[3] * 3600 + parts[4] * 60 + parts[5]);
}

// Needed because a binary file or a caller can supply any double as a date: infinities, NaN and
// years without a four-digit form are refused when writing.
bool IsWritableDate(double unixSeconds)
{
    return std::isfinite(unixSeconds) && unixSeconds >= kFirstDate && unixSeconds < kEndOfDates;
}

// Expects a date that passed IsWritableDate, which keeps the cast in range and the year at four
// digits. Fractions of a second are dropped by rounding down.
void AppendDate(std::string& out, double unixSeconds)
{
    const auto whole = static_cast<int64_t>(std::floor(unixSeconds));
    int64_t days = whole / 86400;
    int64_t rest = whole % 86400;
    // The remainder has the sign of the number. For -1 second, days is 0 and rest is -1; the
    // correction gives day -1 and second 86399, that is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
    out.append(buffer);
}

// ---------------------------------------------------------------- base64

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Exactly the final size: four characters for each group of three bytes, a started group
    // counting as a whole one.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kBase64[v >> 18]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(kBase64[(v >> 6) & 63]);
        out.push_back(kBase64[v & 63]);
    }
    // One byte left gives two characters and "==", two bytes give three and "=". The single byte
    // 0x4D becomes the indexes 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
        out.push_back(kBase64[v >> 18]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Strict base64: the alphabet, blanks anywhere, "=" padding only at the end
// and a length that is a multiple of four.
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int filled = 0;
    int padding = 0;
    for (char c : text) {
        if (IsXmlSpace(c)) continue;
        int v;
        if (c == '=') {
            // Padding can stand only in the third or fourth place of a group. This also refuses a
            // group that begins with "=" after a padded one.
            if (filled < 2) return std::nullopt;
            ++padding;
            v = 0;
        } else {
            const char* p = std::strchr(kBase64, c);
            // The test for a zero byte is needed because strchr also finds the terminating zero of
            // the alphabet. A letter after padding is refused here too.
            if (c == '\0' || p == nullptr || padding > 0) return std::nullopt;
            v = static_cast<int>(p - kBase64);
        }
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++filled == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            // Each "=" stands for one byte fewer: "TQ==" has padding 2 and yields just the first
            // byte.
            if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
            if (padding < 1) out.push_back(static_cast<uint8_t>(group));
            group = 0;
            filled = 0;
            if (padding > 0) padding = 3; // nothing but blanks may follow
        }
    }
    // A group that is still open means a length that is no multiple of four, such as "TQ=".
    if (filled != 0) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------- XML reader

using vf::xml::Node;

// The text of a leaf element: its text and CDATA, comments skipped; false when
// it holds an element or anything else.
bool LeafText(const Node& element, std::string& out)
{
    // Pieces are joined in order, so a comment in the middle of a text splits nothing: both sides
    // end up in one string.
    out.clear();
    for (Node c = element.firstChild(); c; c = c.next()) {
        switch (c.kind()) {
        case Node::Kind::Text:
        case Node::Kind::CData: out.append(c.content()); break;
        case Node::Kind::Comment:
        case Node::Kind::ProcessingInstruction: break;
        default: return false;
        }
    }
    return true;
}

// The element children of a container; false when it holds text other than
// blanks, or an entity reference.
bool ElementChildren(const Node& element, std::vector<Node>& out)
{
    out.clear();
    for (Node c = element.firstChild(); c; c = c.next()) {
        switch (c.kind()) {
        case Node::Kind::Element: out.push_back(c); break;
        case Node::Kind::Text:
        case Node::Kind::CData:
            // Blank text between the elements is just indentation; other text has no place in a
            // container.
            if (!IsBlank(c.content())) return false;
            break;
        case Node::Kind::Comment:
        case Node::Kind::ProcessingInstruction: break;
        default: return false;
        }
    }
    return true;
}

// Turns an element into a Value by its tag, calling itself for the members of containers. A
// failure anywhere below travels up as nullopt, so a caller gets the whole tree or nothing.
std::optional<Value> FromXmlNode(const Node& node, int depth)
{
    if (depth > kMaxDepth) return std::nullopt;
    const std::string tag = node.name();
    std::string text;
    if (tag == "dict") {
        std::vector<Node> children;
        // Keys and values alternate as siblings, so an odd number of children leaves a key without
        // its value.
        if (!ElementChildren(node, children) || children.size() % 2 != 0) return std::nullopt;
        std::vector<Value::Entry> entries;
        entries.reserve(children.size() / 2);
        for (size_t i = 0; i < children.size(); i += 2) {
            if (children[i].name() != "key" || !LeafText(children[i], text)) return std::nullopt;
            std::optional<Value> v = FromXmlNode(children[i + 1], depth + 1);
            if (!v) return std::nullopt;
            entries.emplace_back(text, std::move(*v));
        }
        // A key that occurs twice is settled in DictionaryOf, as for the binary reader.
        return Value::DictionaryOf(std::move(entries));
    }
    if (tag == "array") {
        std::vector<Node> children;
        if (!ElementChildren(node, children)) return std::nullopt;
        std::vector<Value> items;
        items.reserve(children.size());
        for (const Node& c : children) {
            std::optional<Value> v = FromXmlNode(c, depth + 1);
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
        }
        return Value::Array(std::move(items));
    }
    if (tag == "true" || tag == "false") {
        // These two carry their value in the tag, so blanks and comments are all they may contain.
        if (!LeafText(node, text) || !IsBlank(text)) return std::nullopt;
        return Value::Boolean(tag == "true");
    }
    // The remaining tags are leaves. An element inside one of them, or an unknown tag, refuses the
    // document.
    if (!LeafText(node, text)) return std::nullopt;
    if (tag == "string") return Value::String(std::move(text));
    if (tag == "integer") return IntegerFromText(text);
    if (tag == "real") {
        std::optional<double> v = RealFromText(text);
        if (!v) return std::nullopt;
        return Value::Real(*v);
    }
    if (tag == "date") {
        std::optional<double> v = DateFromText(text);
        if (!v) return std::nullopt;
        return Value::Date(*v);
    }
    if (tag == "data") {
        std::optional<std::vector<uint8_t>> v = FromBase64(text);
        if (!v) return std::nullopt;
        return Value::Data(std::move(*v));
    }
    return std::nullopt;
}

std::optional<Value> FromXml(std::string_view bytes)
{
    std::unique_ptr<vf::xml::Document> doc = vf::xml::Document::Parse(bytes);
    if (!doc) return std::nullopt;
    Node root = doc->root();
    // A value without the <plist> element around it is accepted as well; with it, there must be
    // exactly one child.
    if (root.name() != "plist") return FromXmlNode(root, 1);
    std::vector<Node> children;
    if (!ElementChildren(root, children) || children.size() != 1) return std::nullopt;
    return FromXmlNode(children.front(), 1);
}

// ---------------------------------------------------------------- binary reader

// "bplist00": a table of objects found through an offset table, each
// container referring to its members by index. Shared members are read once
// and shared in the tree; their expanded size counts against a budget, so a
// small file cannot stand for a huge tree. A member that refers back to a
// container it is inside is refused.
class BinaryReader {
public:
    // Keeps a pointer into the caller's bytes, which must outlive the reader. The budget grows
    // with the input: a file of 1 MiB may expand to a weight of 64 + 32 = 96 MiB.
    explicit BinaryReader(std::string_view bytes)
        : m_bytes(reinterpret_cast<const uint8_t*>(bytes.data())), m_size(bytes.size()),
          m_budget((uint64_t(64) << 20) + uint64_t(32) * bytes.size())
    {}

    // Checks the trailer, then decodes from the top object downwards, so objects that nothing
    // refers to are not looked at.
    std::optional<Value> read()
    {
        // The smallest possible file: 8 bytes of header, one object byte, one offset byte and the
        // 32-byte trailer.
        if (m_size < 8 + 1 + 1 + 32 || std::memcmp(m_bytes, "bplist00", 8) != 0) return std::nullopt;
        const uint8_t* trailer = m_bytes + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_count = BigEndian(trailer + 8, 8);
        const uint64_t top = BigEndian(trailer + 16, 8);
        m_tableOffset = BigEndian(trailer + 24, 8);
        m_end = m_size - 32;
        // The order of these tests matters: the offset size is known not to be zero before it
        // divides, and the table is known to start before m_end before the subtraction. Dividing
        // the space, instead of multiplying the count, avoids an overflow with a huge count.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_count == 0 || top >= m_count ||
            m_tableOffset < 9 || m_tableOffset >= m_end || m_count > (m_end - m_tableOffset) / m_offsetSize) {
            return std::nullopt;
        }
        // Sized once, with a count that the table in the file has already limited. object() holds
        // a reference to a slot while it recurses, so the vector must not grow later.
        m_objects.resize(m_count);
        uint64_t weight = 0;
        return object(top, 1, weight);
    }

private:
    // What is known about one object of the table, filled when it is first reached.
    struct Slot {
        std::optional<Value> value;
        // The weight of the object with its members expanded, charged again at each further use.
        uint64_t weight = 0;
        // Set while the object is being decoded; meeting it again during that time means that it
        // contains itself.
        bool busy = false;
    };

    // The caller makes sure that `width` bytes are there and that width is at most 8, since more
    // would push the first bytes out of the result.
    static uint64_t BigEndian(const uint8_t* p, size_t width)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
        return v;
    }

    bool spend(uint64_t w)
    {
        // m_spent never exceeds m_budget, so the subtraction cannot wrap, whereas adding w to
        // m_spent could.
        if (w > m_budget - m_spent) return false;
        m_spent += w;
        return true;
    }

    // The length of an object whose low marker nibble is `low`; a nibble of
    // 15 means an integer object follows. `pos` moves past it.
    bool length(uint8_t low, uint64_t& pos, uint64_t& n) const
    {
        // Example: the bytes 5F 10 14 start a string whose nibble is 15; the marker 10 announces
        // one byte, 14, so n is 20. The caller still has to compare n with the bytes that are
        // left.
        if (low != 15) {
            n = low;
            return true;
        }
        if (pos >= m_end) return false;
        const uint8_t marker = m_bytes[pos++];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return false;
        const size_t width = size_t(1) << (marker & 0x0F);
        if (m_end - pos < width) return false;
        n = BigEndian(m_bytes + pos, width);
        pos += width;
        return true;
    }

    // The caller has checked that the bytes of the reference lie before m_end; what is checked
    // here is that the index names an object.
    bool ref(uint64_t pos, uint64_t& index) const
    {
        index = BigEndian(m_bytes + pos, m_refSize);
        return index < m_count;
    }

    // Gives the object at `index`, decoding it on first use and then taking it from its slot. On
    // success `weight` is the expanded size, which a containing object adds to its own.
    std::optional<Value> object(uint64_t index, int depth, uint64_t& weight)
    {
        if (depth > kMaxDepth) return std::nullopt;
        Slot& slot = m_objects[index];
        if (slot.value) {
            // Reuse costs as much as a separate copy. If each array names the next one twice,
            // thirty levels stand for more than a thousand million leaves, and the budget stops
            // that although the reader itself would need few objects.
            if (!spend(slot.weight)) return std::nullopt;
            weight = slot.weight;
            return slot.value;
        }
        if (slot.busy) return std::nullopt; // a container inside itself
        slot.busy = true;
        uint64_t w = 0;
        std::optional<Value> v = decode(index, depth, w); // m_objects never grows meanwhile
        slot.busy = false;
        if (!v) return std::nullopt;
        // The slot and the result are two handles to the same Rep, so keeping the value here does
        // not copy its contents.
        slot.value = v;
        slot.weight = w;
        weight = w;
        return v;
    }

    // Reads the marker byte at the object's offset: the high nibble gives the kind, the low one a
    // size or length. `weight` collects the whole subtree, while spend is called only for the
    // object's own part, because members charge themselves in object().
    std::optional<Value> decode(uint64_t index, int depth, uint64_t& weight)
    {
        const uint64_t start = BigEndian(m_bytes + m_tableOffset + index * m_offsetSize, m_offsetSize);
        // The object has to start after the 8-byte header and before the trailer.
        if (start < 8 || start >= m_end) return std::nullopt;
        uint64_t pos = start + 1;
        const uint8_t marker = m_bytes[start];
        const uint8_t high = marker >> 4, low = marker & 0x0F;
        weight = 32;
        // A flat charge for each object, so that a mass of tiny or empty ones uses up the budget
        // too.
        if (!spend(32)) return std::nullopt;
        switch (high) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) return Value::Boolean(marker == 0x09);
            return std::nullopt; // null and fill have no value here
        case 0x1: {
            if (low > 4) return std::nullopt;
            const size_t width = size_t(1) << low;
            if (m_end - pos < width) return std::nullopt;
            const uint8_t* p = m_bytes + pos;
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed.
            if (width <= 8) return Value::Integer(static_cast<int64_t>(BigEndian(p, width)));
            // 128-bit, signed: the suite keeps what fits 64 bits.
            const uint64_t hi = BigEndian(p, 8), lo = BigEndian(p + 8, 8);
            // With nothing in the upper half the number is not negative and may need the full
            // unsigned range.
            if (hi == 0) {
                return lo > static_cast<uint64_t>(INT64_MAX) ? Value::Unsigned(lo)
                                                             : Value::Integer(static_cast<int64_t>(lo));
            }
            // All ones above a set top bit is how a negative 64-bit number looks when widened to
            // 128 bits. Other upper halves need more than 64 bits and are refused.
            if (hi == UINT64_MAX && lo > static_cast<uint64_t>(INT64_MAX))
                return Value::Integer(static_cast<int64_t>(lo));
            return std::nullopt;
        }
        case 0x2:
        case 0x3: {
            // Reals have 4 or 8 bytes and dates have 8, so the 4-byte branch below is reached by
            // reals alone.
            if ((high == 0x2 && low != 2 && low != 3) || (high == 0x3 && low != 3)) return std::nullopt;
            const size_t width = size_t(1) << low;
            if (m_end - pos < width) return std::nullopt;
            double v;
            if (width == 4) {
                const uint32_t bits = static_cast<uint32_t>(BigEndian(m_bytes + pos, 4));
                float f;
                std::memcpy(&f, &bits, 4);
                v = f;
            } else {
                const uint64_t bits = BigEndian(m_bytes + pos, 8);
                std::memcpy(&v, &bits, 8);
            }
            // Binary dates count from 2001, Value holds seconds from 1970: a stored 0 becomes
            // 978307200.
            return high == 0x2 ? Value::Real(v) : Value::Date(v + kAppleEpoch);
        }
        case 0x4:
        case 0x5: {
            uint64_t n = 0;
            // The length is compared with the bytes left before it is charged or used, so nothing
            // is allocated for a length that the file does not back up.
            if (!length(low, pos, n) || n > m_end - pos || !spend(n)) return std::nullopt;
            weight += n;
            const uint8_t* p = m_bytes + pos;
            if (high == 0x4) return Value::Data(std::vector<uint8_t>(p, p + n));
            for (uint64_t i = 0; i < n; ++i) {
                if (p[i] >= 0x80) return std::nullopt; // not ASCII
            }
            return Value::String(std::string(reinterpret_cast<const char*>(p), n));
        }
        case 0x6: {
            uint64_t n = 0;
            // The length counts 16-bit units. Comparing with half of the remaining bytes also
            // keeps n * 2 from overflowing.
            if (!length(low, pos, n) || n > (m_end - pos) / 2 || !spend(n * 2)) return std::nullopt;
            weight += n * 2;
            std::string text;
            if (!Utf16ToUtf8(m_bytes + pos, n, text)) return std::nullopt;
            return Value::String(std::move(text));
        }
        case 0x8: {
            // Here the nibble is the number of bytes less one, so 1 to 16 bytes.
            const size_t width = size_t(low) + 1;
            if (m_end - pos < width) return std::nullopt;
            // Only the last 8 bytes can be kept, so those before them must be zero. With 16 bytes
            // the loop tests the first 8; with 8 or fewer it does not run.
            for (size_t i = 0; i + 8 < width; ++i) {
                if (m_bytes[pos + i] != 0) return std::nullopt;
            }
            const uint64_t uid = width > 8 ? BigEndian(m_bytes + pos + width - 8, 8) : BigEndian(m_bytes + pos, width);
            std::vector<Value::Entry> entries;
            // Value has no kind of its own for these, so the number becomes a dictionary with this
            // single key.
            entries.emplace_back("CF$UID", uid > static_cast<uint64_t>(INT64_MAX)
                                               ? Value::Unsigned(uid)
                                               : Value::Integer(static_cast<int64_t>(uid)));
            return Value::DictionaryOf(std::move(entries));
        }
        case 0xA:
        case 0xD: {
            uint64_t n = 0;
            if (!length(low, pos, n)) return std::nullopt;
            const uint64_t refs = high == 0xD ? 2 : 1;
            // Divides step by step instead of multiplying, so a huge n cannot overflow. It also
            // bounds the reserve calls below by the size of the file.
            if (n > (m_end - pos) / m_refSize / refs) return std::nullopt;
            if (high == 0xA) {
                std::vector<Value> items;
                items.reserve(n);
                for (uint64_t i = 0; i < n; ++i) {
                    uint64_t member = 0, w = 0;
                    if (!ref(pos + i * m_refSize, member)) return std::nullopt;
                    std::optional<Value> v = object(member, depth + 1, w);
                    if (!v) return std::nullopt;
                    weight += w;
                    items.push_back(std::move(*v));
                }
                return Value::Array(std::move(items));
            }
            std::vector<Value::Entry> entries;
            entries.reserve(n);
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t keyIndex = 0, valueIndex = 0, kw = 0, vw = 0;
                // All key references come first, then all value references. With n = 3 and
                // one-byte references, key 0 is at pos and its value at pos + 3.
                if (!ref(pos + i * m_refSize, keyIndex) || !ref(pos + (n + i) * m_refSize, valueIndex))
                    return std::nullopt;
                std::optional<Value> key = object(keyIndex, depth + 1, kw);
                // A non-string key has no form in Value, whose entries are named by text.
                if (!key || !key->isString()) return std::nullopt;
                std::optional<Value> v = object(valueIndex, depth + 1, vw);
                if (!v) return std::nullopt;
                weight += kw + vw;
                entries.emplace_back(*key->asString(), std::move(*v));
            }
            return Value::DictionaryOf(std::move(entries));
        }
        default: return std::nullopt; // sets and unknown markers
        }
    }

    // Big-endian UTF-16 to UTF-8; false for an unpaired surrogate.
    static bool Utf16ToUtf8(const uint8_t* p, uint64_t units, std::string& out)
    {
        out.reserve(units);
        for (uint64_t i = 0; i < units; ++i) {
            uint32_t c = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 >= units) return false;
                const uint32_t low = (uint32_t(p[2 * i + 2]) << 8) | p[2 * i + 3];
                if (low < 0xDC00 || low > 0xDFFF) return false;
                // Example: the pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
                // ++i skips the second unit, which has been used up here.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return false;
            }
            vf::text::AppendUtf8(c, out);
        }
        return true;
    }

    // Not owned: it points into the view given to the constructor.
    const uint8_t* m_bytes;
    uint64_t m_size;
    uint64_t m_end = 0; // where the trailer starts
    uint8_t m_offsetSize = 0;
    uint8_t m_refSize = 0;
    uint64_t m_count = 0;
    uint64_t m_tableOffset = 0;
    // One slot for each table entry, at the same index that references use.
    std::vector<Slot> m_objects;
    const uint64_t m_budget;
    // Grows during one read and is never given back, so the budget covers the whole tree.
    uint64_t m_spent = 0;
};

// ---------------------------------------------------------------- XML writer

void AppendText(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        // XML does not allow "]]>" in plain text, so this character is escaped wherever it stands.
        case '>': out.append("&gt;"); break;
        // A raw carriage return reads back as a line feed: write it as a
        // character reference so that it comes back as it was.
        case '\r': out.append("&#13;"); break;
        default: out.push_back(c);
        }
    }
}

// Walks the tree before anything is written, with the same depth limit as the readers. It refuses
// text that XML cannot carry, in keys as well as in values, and dates out of range.
bool IsWritable(const Value& v, int depth)
{
    if (depth > kMaxDepth) return false;
    switch (v.type()) {
    case Value::Type::String: return IsWritableText(*v.asString());
    case Value::Type::Date: return IsWritableDate(*v.asDate());
    case Value::Type::Array:
        for (const Value& item : v.items()) {
            if (!IsWritable(item, depth + 1)) return false;
        }
        return true;
    case Value::Type::Dictionary:
        for (const Value::Entry& e : v.entries()) {
            if (!IsWritableText(e.first) || !IsWritable(e.second, depth + 1)) return false;
        }
        return true;
    // Numbers, booleans and data have an XML form whatever they hold.
    default: return true;
    }
}

// Appends one value and its members, each on lines of their own; depth is the number of tabs. It
// checks nothing itself, so the tree must have passed IsWritable, as ToXml makes sure.
void AppendXml(std::string& out, const Value& v, int depth)
{
    const std::string indent(static_cast<size_t>(depth), '\t');
    out.append(indent);
    switch (v.type()) {
    case Value::Type::Boolean: out.append(*v.asBoolean() ? "<true/>" : "<false/>"); break;
    case Value::Type::Integer:
        out.append("<integer>");
        // The flag decides which accessor is sure to hold a number: a negative one has no unsigned
        // form, and a large unsigned one has no signed form.
        out.append(v.isUnsignedInteger() ? std::to_string(*v.asUnsigned()) : std::to_string(*v.asInteger()));
        out.append("</integer>");
        break;
    case Value::Type::Real:
        out.append("<real>");
        AppendReal(out, *v.asReal());
        out.append("</real>");
        break;
    case Value::Type::String:
        out.append("<string>");
        AppendText(out, *v.asString());
        out.append("</string>");
        break;
    case Value::Type::Date:
        out.append("<date>");
        AppendDate(out, *v.asDate());
        out.append("</date>");
        break;
    case Value::Type::Data: {
        out.append("<data>\n");
        const std::string encoded = Base64(*v.asData());
        // 68 is a multiple of four, so no base64 group is split between lines. The last append
        // stops at the end of the text, and empty data gives no line at all.
        for (size_t i = 0; i < encoded.size(); i += 68) {
            out.append(indent).append(encoded, i, 68).push_back('\n');
        }
        out.append(indent).append("</data>");
        break;
    }
    case Value::Type::Array:
        if (v.items().empty()) {
            out.append("<array/>");
            break;
        }
        out.append("<array>\n");
        for (const Value& item : v.items()) AppendXml(out, item, depth + 1);
        out.append(indent).append("</array>");
        break;
    case Value::Type::Dictionary:
        if (v.entries().empty()) {
            out.append("<dict/>");
            break;
        }
        out.append("<dict>\n");
        for (const Value::Entry& e : v.entries()) {
            // The key is one tab deeper than its dictionary, which is the depth passed on for the
            // value, so both line up.
            out.append(indent).append("\t<key>");
            AppendText(out, e.first);
            out.append("</key>\n");
            AppendXml(out, e.second, depth + 1);
        }
        out.append(indent).append("</dict>");
        break;
    }
    out.push_back('\n');
}

} // namespace

// True for well-formed UTF-8 made of characters that an XML document may hold. The writer and the
// calls that change a Value rely on it, since one bad byte would make the whole file unreadable.
bool IsWritableText(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            // XML 1.0 knows tab, line feed and carriage return among the control characters below
            // 0x20; the others cannot be written even as references.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        size_t extra;
        uint32_t cp;
        // Starts at C2 because C0 and C1 could only begin an overlong form of an ASCII character.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false; // continuation byte, overlong lead byte or beyond U+10FFFF
        }
        // A sequence cut off by the end of the text is refused here, before the loop reads its
        // missing bytes.
        if (static_cast<size_t>(end - p) <= extra) return false;
        for (size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses what the lead byte alone does not reveal: E0 80 80 is an overlong zero, ED A0 80
        // is the surrogate D800 and F4 90 80 80 is 0x110000, beyond the last character.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        // U+FFFE and U+FFFF are no XML characters: XML readers refuse them.
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
        p += extra + 1;
    }
    return true;
}

// ---------------------------------------------------------------- Value

struct Value::Rep {
    // The default makes a fresh Rep an empty dictionary, which Value() and rep() both build on.
    Type type = Type::Dictionary;
    bool boolean = false;
    bool isUnsigned = false;
    uint64_t integer = 0; // the bits; signed unless isUnsigned
    double real = 0;      // a real, or a date in unix seconds
    std::string text;
    std::vector<uint8_t> data;
    std::vector<Value> items;
    std::vector<Entry> entries;
};

namespace {

// A lasting empty list, so that items() can return a reference even for a Value that is no array.
const std::vector<Value>& NoItems()
{
    static const std::vector<Value> none;
    return none;
}

const std::vector<Value::Entry>& NoEntries()
{
    static const std::vector<Value::Entry> none;
    return none;
}

} // namespace

Value::Value() : m_rep(std::make_shared<Rep>()) {}

Value::Value(std::shared_ptr<Rep> rep) : m_rep(std::move(rep)) {}

Value Value::Boolean(bool v)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Boolean;
    r->boolean = v;
    return Value(std::move(r));
}

Value Value::Integer(int64_t v)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Integer;
    // Keeps the two's complement bits, so -1 is stored as 2^64-1; isUnsigned tells the two apart.
    r->integer = static_cast<uint64_t>(v);
    return Value(std::move(r));
}

Value Value::Unsigned(uint64_t v)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Integer;
    r->integer = v;
    // Set for small numbers as well; asInteger and operator== therefore look at the magnitude and
    // not at the flag alone.
    r->isUnsigned = true;
    return Value(std::move(r));
}

Value Value::Real(double v)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Real;
    r->real = v;
    return Value(std::move(r));
}

// Takes the text unchecked. Whether it can be written is tested when the Value is put into a
// container with set or append, and again in ToXml.
Value Value::String(std::string utf8)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::String;
    r->text = std::move(utf8);
    return Value(std::move(r));
}

Value Value::Data(std::vector<uint8_t> bytes)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Data;
    r->data = std::move(bytes);
    return Value(std::move(r));
}

Value Value::Date(double unixSeconds)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Date;
    r->real = unixSeconds;
    return Value(std::move(r));
}

Value Value::Array(std::vector<Value> items)
{
    auto r = std::make_shared<Rep>();
    r->type = Type::Array;
    r->items = std::move(items);
    return Value(std::move(r));
}

Value Value::Dictionary()
{
    return Value();
}

Value Value::DictionaryOf(std::vector<Entry> entries)
{
    // Keeps the order of first appearance, while a later duplicate replaces the value in place:
    // a=1, b=2, a=3 becomes a=3, b=2. The index avoids a search through the entries for each key.
    auto r = std::make_shared<Rep>();
    std::unordered_map<std::string_view, size_t> index;
    // Has to come before the loop: the index holds views of the stored keys, and short strings
    // keep their characters inside the object, so a reallocation would leave those views dangling.
    r->entries.reserve(entries.size());
    for (Entry& e : entries) {
        auto found = index.find(e.first);
        if (found != index.end()) {
            r->entries[found->second].second = std::move(e.second);
            continue;
        }
        r->entries.push_back(std::move(e));
        // The key lives in r->entries, which no longer reallocates.
        index.emplace(r->entries.back().first, r->entries.size() - 1);
    }
    return Value(std::move(r));
}

// A Value without a Rep, as after a move, reads as an empty dictionary, so accessors need no test
// for null.
const Value::Rep& Value::rep() const
{
    static const Rep empty;
    return m_rep ? *m_rep : empty;
}

// Must be called before each change. It may replace m_rep, so references taken from the Value
// earlier can still point into the Rep that other copies use.
Value::Rep& Value::mutableRep()
{
    if (!m_rep) {
        m_rep = std::make_shared<Rep>();
    } else if (m_rep.use_count() > 1) {
        m_rep = std::make_shared<Rep>(*m_rep); // copy on write: the members stay shared
    }
    return *m_rep;
}

Value::Type Value::type() const
{
    return rep().type;
}

std::optional<bool> Value::asBoolean() const
{
    if (type() != Type::Boolean) return std::nullopt;
    return rep().boolean;
}

std::optional<int64_t> Value::asInteger() const
{
    const Rep& r = rep();
    // An unsigned number above INT64_MAX has no signed form and gives nullopt, not a wrapped
    // result.
    if (r.type != Type::Integer || (r.isUnsigned && r.integer > static_cast<uint64_t>(INT64_MAX))) return std::nullopt;
    return static_cast<int64_t>(r.integer);
}

std::optional<uint64_t> Value::asUnsigned() const
{
    const Rep& r = rep();
    // The mirror case: a negative number gives nullopt. Numbers from 0 to INT64_MAX are available
    // through both accessors.
    if (r.type != Type::Integer || (!r.isUnsigned && static_cast<int64_t>(r.integer) < 0)) return std::nullopt;
    return r.integer;
}

bool Value::isUnsignedInteger() const
{
    return type() == Type::Integer && rep().isUnsigned;
}

std::optional<double> Value::asReal() const
{
    // No conversion takes place: an Integer gives nullopt here, even if a double could hold it.
    if (type() != Type::Real) return std::nullopt;
    return rep().real;
}

std::optional<double> Value::asDate() const
{
    if (type() != Type::Date) return std::nullopt;
    return rep().real;
}

const std::string* Value::asString() const
{
    // The pointer leads into the shared Rep, so it must not be kept across a change to this Value
    // or beyond its life.
    return type() == Type::String ? &rep().text : nullptr;
}

const std::vector<uint8_t>* Value::asData() const
{
    return type() == Type::Data ? &rep().data : nullptr;
}

const std::vector<Value>& Value::items() const
{
    return type() == Type::Array ? rep().items : NoItems();
}

bool Value::append(Value v)
{
    // Measures the depth of v as if it stood alone. How deep it ends up in the finished tree is
    // checked when ToXml walks everything.
    if (type() != Type::Array || !IsWritable(v, 1)) return false;
    mutableRep().items.push_back(std::move(v));
    return true;
}

const std::vector<Value::Entry>& Value::entries() const
{
    return type() == Type::Dictionary ? rep().entries : NoEntries();
}

const Value* Value::find(std::string_view key) const
{
    for (const Entry& e : entries()) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

Value* Value::find(std::string_view key)
{
    // Looks first without changing anything, so that a missing key does not cost a copy of a
    // shared Rep.
    if (type() != Type::Dictionary || static_cast<const Value*>(this)->find(key) == nullptr) return nullptr;
    // Searches again because mutableRep may have made a new Rep; the entry found above could
    // belong to the other copies.
    for (Entry& e : mutableRep().entries) {
        if (e.first == key) return &e.second;
    }
    return nullptr;
}

const std::string* Value::findString(std::string_view key) const
{
    const Value* v = find(key);
    return v != nullptr ? v->asString() : nullptr;
}

bool Value::set(std::string_view key, Value v)
{
    // Refuses before the first change, so a failed call leaves the dictionary as it was.
    if (type() != Type::Dictionary || !IsWritableText(key) || !IsWritable(v, 1)) return false;
    for (Entry& e : mutableRep().entries) {
        if (e.first == key) {
            e.second = std::move(v);
            return true;
        }
    }
    // mutableRep has run above, so m_rep is not null and not shared. New keys go to the end,
    // existing ones keep their place.
    m_rep->entries.emplace_back(std::string(key), std::move(v));
    return true;
}

bool Value::erase(std::string_view key)
{
    // A missing key is reported before mutableRep is called, so that a shared Rep is not copied
    // for nothing.
    if (static_cast<const Value&>(*this).find(key) == nullptr) return false;
    std::vector<Entry>& entries = mutableRep().entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == key) {
            entries.erase(it);
            return true;
        }
    }
    return false;
}

bool Value::operator==(const Value& other) const
{
    const Rep& a = rep();
    const Rep& b = other.rep();
    // Saves walking through shared trees. It also makes a NaN equal to copies that share its Rep,
    // while two NaNs made separately differ.
    if (&a == &b) return true;
    if (a.type != b.type) return false;
    switch (a.type) {
    case Type::Boolean: return a.boolean == b.boolean;
    case Type::Integer:
        // The same number, however it was made; a negative number never
        // equals an unsigned one.
        if (a.integer != b.integer) return false;
        // The bits are equal here. Integer(-1) and Unsigned(2^64-1) share them but are different
        // numbers; up to INT64_MAX both readings agree.
        return a.isUnsigned == b.isUnsigned || a.integer <= static_cast<uint64_t>(INT64_MAX);
    case Type::Real:
    case Type::Date: return a.real == b.real;
    case Type::String: return a.text == b.text;
    case Type::Data: return a.data == b.data;
    case Type::Array: return a.items == b.items;
    // Compares entries in order, so the same keys and values in another order are not equal.
    case Type::Dictionary: return a.entries == b.entries;
    }
    return false;
}

// ---------------------------------------------------------------- reading and writing

std::optional<Value> Parse(std::string_view bytes)
{
    // Looks at "bplist" without the version digits, so another version is refused by the binary
    // reader and not tried as XML.
    if (bytes.size() >= 6 && bytes.compare(0, 6, "bplist") == 0) return BinaryReader(bytes).read();
    return FromXml(bytes);
}

// `out` is assigned on success alone. `error` is cleared first and then belongs to ReadFile, so a
// file that was read but could not be parsed is told by the status.
ReadStatus Read(const std::string& path, Value& out, int& error)
{
    error = 0;
    std::string data;
    if (!vf::files::ReadFile(path, data, error, kReadLimit)) {
        return error == ENOENT ? ReadStatus::NotFound : ReadStatus::IoError;
    }
    // Reported apart from a parse error, so callers can tell a file without content from a damaged
    // one.
    if (data.empty()) return ReadStatus::Empty;
    std::optional<Value> v = Parse(data);
    if (!v) return ReadStatus::ParseError;
    out = std::move(*v);
    return ReadStatus::Ok;
}

std::string ToXml(const Value& v)
{
    // An empty string is the sign of failure; it cannot be mistaken for a result, since even an
    // empty dictionary gives the header lines.
    if (!IsWritable(v, 1)) return {};
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    AppendXml(out, v, 0);
    out.append("</plist>\n");
    return out;
}

// EILSEQ stands for a tree that has no XML form: bad text, a date out of range or too deep a
// nesting. In that case the file is not touched.
bool WriteXmlFile(const std::string& path, const Value& v, mode_t mode, int& error)
{
    error = 0;
    const std::string xml = ToXml(v);
    if (xml.empty()) {
        error = EILSEQ;
        return false;
    }
    return vf::files::WriteFileAtomically(path, xml, mode, error);
}

// ---------------------------------------------------------------- Dictionary

Dictionary::Dictionary() : m_node(new (std::nothrow) Value()) {}

// A root of another type is replaced by an empty dictionary. The nothrow form can leave m_node
// null, which is why the members test it before use.
Dictionary::Dictionary(Value root) : m_node(new (std::nothrow) Value(root.isDictionary() ? std::move(root) : Value()))
{}

Dictionary::~Dictionary()
{
    delete m_node;
}

Dictionary::Dictionary(Dictionary&& other) noexcept : m_node(other.m_node)
{
    // Gives up ownership, so that the two destructors do not delete the same node. The moved-from
    // object stays usable for reading and counts as empty.
    other.m_node = nullptr;
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept
{
    // Without this test a self-assignment would delete the node and then keep the pointer to it.
    if (this != &other) {
        delete m_node;
        m_node = other.m_node;
        other.m_node = nullptr;
    }
    return *this;
}

// Stands in an empty dictionary for a null node, so the reading members work on a moved-from
// object and simply find nothing.
const Value& Dictionary::value() const
{
    static const Value empty;
    return m_node != nullptr ? *m_node : empty;
}

size_t Dictionary::size() const
{
    return value().entries().size();
}

ValueType Dictionary::type(const std::string& key) const
{
    const Value* item = value().find(key);
    if (item == nullptr) return ValueType::Missing;
    switch (item->type()) {
    case Value::Type::String: return ValueType::String;
    case Value::Type::Integer: return ValueType::Integer;
    case Value::Type::Real: return ValueType::Real;
    case Value::Type::Boolean: return ValueType::Boolean;
    case Value::Type::Data: return ValueType::Data;
    case Value::Type::Date: return ValueType::Date;
    case Value::Type::Array: return ValueType::Array;
    case Value::Type::Dictionary: return ValueType::Dictionary;
    }
    return ValueType::Other;
}

// False for a null node as well as for a key or text that Value::set refuses.
bool Dictionary::setString(const std::string& key, std::string_view utf8)
{
    return m_node != nullptr && m_node->set(key, Value::String(std::string(utf8)));
}

bool Dictionary::setInteger(const std::string& key, int64_t value)
{
    return m_node != nullptr && m_node->set(key, Value::Integer(value));
}

bool Dictionary::setData(const std::string& key, const void* bytes, size_t length)
{
    // A null pointer is fine for an empty block. The branch below then avoids arithmetic on it.
    if (m_node == nullptr || (bytes == nullptr && length != 0)) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    return m_node->set(key, Value::Data(length == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + length)));
}

bool Dictionary::getString(const std::string& key, std::string& out) const
{
    const Value* item = value().find(key);
    const std::string* text = item != nullptr ? item->asString() : nullptr;
    if (text == nullptr) return false;
    out = *text;
    return true;
}

// Reads integers and also reals, with `exact` saying whether the number came through whole. For
// other types, booleans included, it returns false and leaves both outputs alone.
bool Dictionary::getInteger(const std::string& key, int64_t& out, bool& exact) const
{
    const Value* item = value().find(key);
    if (item == nullptr) return false;
    if (item->type() == Value::Type::Integer) {
        std::optional<int64_t> v = item->asInteger();
        out = v ? *v : static_cast<int64_t>(*item->asUnsigned());
        exact = true;
        return true;
    }
    if (item->type() == Value::Type::Real) {
        const double d = *item->asReal();
        // [-2^63, 2^63) is exactly the range of a 64-bit signed integer.
        const bool inRange = std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        // The range is tested first because casting a double that does not fit is undefined. 2.5
        // gives 2 with exact false, 1e300 gives 0 with exact false, and 3.0 gives 3 with exact
        // true.
        out = inRange ? static_cast<int64_t>(d) : 0;
        exact = inRange && std::trunc(d) == d;
        return true;
    }
    return false;
}

bool Dictionary::getData(const std::string& key, std::vector<unsigned char>& out) const
{
    const Value* item = value().find(key);
    const std::vector<uint8_t>* bytes = item != nullptr ? item->asData() : nullptr;
    if (bytes == nullptr) return false;
    out.assign(bytes->begin(), bytes->end());
    return true;
}

// Empty for a null node, which looks the same as a tree that cannot be written; WriteXmlFile tells
// the two apart by its error.
std::string Dictionary::toXml() const
{
    return m_node != nullptr ? ToXml(*m_node) : std::string();
}

ReadStatus ReadDictionary(const std::string& path, Dictionary& out, int& error)
{
    Value root;
    ReadStatus status = Read(path, root, error);
    if (status != ReadStatus::Ok) return status;
    if (!root.isDictionary()) return ReadStatus::NotDictionary;
    // Reached only with a dictionary at the root, so `out` keeps its old content after any
    // failure.
    out = Dictionary(std::move(root));
    return ReadStatus::Ok;
}

bool WriteXmlFile(const std::string& path, const Dictionary& dict, mode_t mode, int& error)
{
    error = 0;
    if (!dict.valid()) {
        // EINVAL marks a Dictionary without a node, while a tree that has no XML form comes back
        // as EILSEQ from the overload called below.
        error = EINVAL;
        return false;
    }
    return WriteXmlFile(path, dict.value(), mode, error);
}

// Passes the hook on to the file layer that WriteXmlFile writes through, so tests of property
// lists need not reach for it themselves.
void SetBeforeRenameHookForTesting(std::function<void(const std::string& tempPath)> hook)
{
    vf::files::SetBeforeRenameHookForTesting(std::move(hook));
}

} // namespace vf::plist
