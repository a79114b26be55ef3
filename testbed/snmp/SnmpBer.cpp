/*
 * Encoding works from the inside out: each encoder builds its content bytes first and hands them
 * to Tlv, so a length is known before it is written. Decoding goes the other way: Read takes one
 * element at a cursor, Children repeats that over the content of a constructed element, and
 * ToInteger and ToOid interpret primitive content. BuildCommunityGet nests the encoders into one
 * complete request. No state is kept between calls.
 */
#include "testbed/snmp/SnmpBer.h"

#include <cstdlib>

namespace VfTestbed {
namespace Ber {

Bytes Tlv(uint8_t tag, const Bytes& content)
{
    Bytes out;
    out.push_back(tag);
    size_t n = content.size();
    // Lengths below 128 fit in one byte. Longer ones get a count byte with the top bit set, then
    // the length with its high byte first: 300 content bytes give 82 01 2C.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        while (n) {
            len.insert(len.begin(), static_cast<uint8_t>(n & 0xFF));
            n >>= 8;
        }
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Integer(int64_t value, uint8_t tag)
{
    Bytes c;
    // Starts from all eight bytes, high byte first. The trimming below stops where the sign bit
    // would change, so 128 stays 00 80 while -128 shrinks to 80.
    for (int i = 7; i >= 0; --i) {
        c.push_back(static_cast<uint8_t>((static_cast<uint64_t>(value) >> (i * 8)) & 0xFF));
    }
    // Drop redundant leading bytes (two's complement, minimal form).
    while (c.size() > 1 && ((c[0] == 0x00 && !(c[1] & 0x80)) || (c[0] == 0xFF && (c[1] & 0x80)))) {
        c.erase(c.begin());
    }
    return Tlv(tag, c);
}

Bytes Unsigned(uint64_t value, uint8_t tag)
{
    Bytes c;
    for (int i = 7; i >= 0; --i) {
        c.push_back(static_cast<uint8_t>((value >> (i * 8)) & 0xFF));
    }
    while (c.size() > 1 && c[0] == 0x00 && !(c[1] & 0x80)) {
        c.erase(c.begin());
    }
    // The loop keeps a zero in front of a set top bit, so this applies only when bit 63 is set.
    // The ninth byte then keeps the value from reading as negative.
    if (c[0] & 0x80) {
        c.insert(c.begin(), 0x00);
    }
    return Tlv(tag, c);
}

Bytes OctetString(const std::string& text, uint8_t tag)
{
    return Tlv(tag, Bytes(text.begin(), text.end()));
}

Bytes OctetString(const Bytes& bytes, uint8_t tag)
{
    return Tlv(tag, bytes);
}

Bytes Oid(const std::vector<uint32_t>& oid)
{
    Bytes c;
    // Fewer than two arcs cannot form the packed first number; the result is then an empty OID, 06
    // 00.
    if (oid.size() >= 2) {
        // The first two arcs share one number: 1.3 becomes 43. The sum is 64 bits wide because a
        // large second arc would overflow 32.
        uint64_t first = static_cast<uint64_t>(oid[0]) * 40 + oid[1];
        std::vector<uint64_t> subs{first};
        for (size_t i = 2; i < oid.size(); ++i) subs.push_back(oid[i]);
        for (uint64_t v : subs) {
            Bytes enc;
            // The last group of seven bits has its top bit clear and each group put before it has
            // it set: 311 becomes 82 37.
            enc.insert(enc.begin(), static_cast<uint8_t>(v & 0x7F));
            v >>= 7;
            while (v) {
                enc.insert(enc.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
                v >>= 7;
            }
            c.insert(c.end(), enc.begin(), enc.end());
        }
    }
    return Tlv(0x06, c);
}

Bytes Sequence(const std::vector<Bytes>& items, uint8_t tag)
{
    Bytes c;
    for (const Bytes& b : items) c.insert(c.end(), b.begin(), b.end());
    return Tlv(tag, c);
}

bool Read(const Bytes& data, size_t& pos, Element& out)
{
    if (pos + 2 > data.size()) return false;
    uint8_t tag = data[pos];
    size_t p = pos + 1;
    size_t len = data[p++];
    if (len & 0x80) {
        size_t nb = len & 0x7F;
        // Refuses the indefinite form (0x80) and lengths of more than four bytes. On failure
        // neither pos nor out has been changed.
        if (nb == 0 || nb > 4 || p + nb > data.size()) return false;
        len = 0;
        for (size_t i = 0; i < nb; ++i) len = (len << 8) | data[p++];
    }
    if (p + len > data.size()) return false;
    out.tag = tag;
    out.content.assign(data.begin() + static_cast<long>(p), data.begin() + static_cast<long>(p + len));
    pos = p + len;
    return true;
}

bool Children(const Bytes& content, std::vector<Element>& out)
{
    out.clear();
    size_t pos = 0;
    while (pos < content.size()) {
        Element e;
        // A successful Read advances by at least two bytes, so the loop ends. On failure out keeps
        // the children decoded so far.
        if (!Read(content, pos, e)) return false;
        out.push_back(std::move(e));
    }
    return true;
}

int64_t ToInteger(const Bytes& content)
{
    if (content.empty()) return 0;
    // Starting from the sign extends short content correctly: FF gives -1, and 00 FF gives 255.
    int64_t v = (content[0] & 0x80) ? -1 : 0;
    for (uint8_t b : content) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | b);
    return v;
}

bool ToOid(const Bytes& content, std::vector<uint32_t>& out)
{
    out.clear();
    uint64_t v = 0;
    bool first = true;
    for (size_t i = 0; i < content.size(); ++i) {
        v = (v << 7) | (content[i] & 0x7F);
        if (!(content[i] & 0x80)) {
            if (first) {
                // Undoes the packing of the first two arcs: 43 gives 1.3, and 180 gives 2.100
                // because only a first arc of 2 allows a second above 39.
                uint32_t a = v < 40 ? 0 : (v < 80 ? 1 : 2);
                out.push_back(a);
                out.push_back(static_cast<uint32_t>(v - a * 40));
                first = false;
            } else {
                out.push_back(static_cast<uint32_t>(v));
            }
            v = 0;
        }
    }
    // False when not one number was completed, which includes empty content.
    return !first;
}

std::vector<uint32_t> ParseOidText(const std::string& dotted)
{
    std::vector<uint32_t> out;
    size_t pos = 0;
    while (pos < dotted.size()) {
        if (dotted[pos] == '.') {
            ++pos;
            continue;
        }
        char* end = nullptr;
        out.push_back(static_cast<uint32_t>(strtoul(dotted.c_str() + pos, &end, 10)));
        pos = static_cast<size_t>(end - dotted.c_str());
    }
    return out;
}

} // namespace Ber

Bytes BuildCommunityGet(int version, const std::string& community, int32_t requestId,
                        const std::vector<std::vector<uint32_t>>& oids)
{
    std::vector<Bytes> binds;
    for (const auto& oid : oids) {
        binds.push_back(Ber::Sequence({Ber::Oid(oid), Ber::Tlv(0x05, {})}));
    }
    // 0xA0 tags a GetRequest. The two zeros after the request id are its error status and error
    // index.
    Bytes pdu = Ber::Sequence({Ber::Integer(requestId), Ber::Integer(0), Ber::Integer(0), Ber::Sequence(binds)}, 0xA0);
    // The version is the number used on the wire, so v2c is passed as 1.
    return Ber::Sequence({Ber::Integer(version), Ber::OctetString(community), pdu});
}

} // namespace VfTestbed
