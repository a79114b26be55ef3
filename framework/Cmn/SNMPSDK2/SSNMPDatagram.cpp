#include "framework/Cmn/SNMPSDK2/SSNMPDatagram.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>

#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

namespace {

constexpr int kMaxDepth = 16;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kOpaque = 0x44;
constexpr unsigned char kOpaqueWrappedTag = 0x9f; // the first octet of a value wrapped in an Opaque

struct Element {
    unsigned char tag = 0;   // the identifier's first octet
    size_t content = 0;      // where the content starts
    size_t end = 0;          // one past its last octet
};

// Reads the element starting at `pos`, which must lie wholly before `limit`.
bool ReadElement(const unsigned char* data, size_t pos, size_t limit, Element& element)
{
    if (pos >= limit) {
        return false;
    }
    element.tag = data[pos++];
    if ((element.tag & 0x1f) == 0x1f) { // a tag number in the following octets
        int octets = 0;
        do {
            if (pos >= limit || ++octets > 4) {
                return false;
            }
        } while ((data[pos++] & 0x80) != 0);
    }
    if (pos >= limit) {
        return false;
    }
    const unsigned char first = data[pos++];
    size_t length = first;
    if ((first & 0x80) != 0) {
        const size_t octets = first & 0x7f;
        // No indefinite form in SNMP, and no datagram needs more than four length octets.
        if (octets == 0 || octets > 4 || limit - pos < octets) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < octets; ++i) {
            length = (length << 8) | data[pos++];
        }
    }
    if (length > limit - pos) {
        return false;
    }
    element.content = pos;
    element.end = pos + length;
    return true;
}

bool WellFormedElements(const unsigned char* data, size_t pos, size_t end, int depth);

// The element's content, where it holds BER of its own.
bool WellFormedContent(const unsigned char* data, const Element& element, int depth)
{
    if ((element.tag & 0x20) != 0) { // constructed
        return WellFormedElements(data, element.content, element.end, depth + 1);
    }
    if (element.tag == kOpaque && element.end > element.content && data[element.content] == kOpaqueWrappedTag) {
        return WellFormedElements(data, element.content, element.end, depth + 1);
    }
    return true;
}

// The elements from `pos` fill [pos, end) exactly.
bool WellFormedElements(const unsigned char* data, size_t pos, size_t end, int depth)
{
    if (depth > kMaxDepth) {
        return false;
    }
    while (pos < end) {
        Element element;
        if (!ReadElement(data, pos, end, element) || !WellFormedContent(data, element, depth)) {
            return false;
        }
        pos = element.end;
    }
    return true;
}

// The value of a short INTEGER element; false when it does not fit 32 bits.
bool SmallInteger(const unsigned char* data, const Element& element, long& value)
{
    const size_t length = element.end - element.content;
    if (element.tag != kInteger || length == 0 || length > 4) {
        return false;
    }
    int32_t v = static_cast<signed char>(data[element.content]);
    for (size_t i = element.content + 1; i < element.end; ++i) {
        v = static_cast<int32_t>(static_cast<uint32_t>(v) << 8 | data[i]);
    }
    value = v;
    return true;
}

} // namespace

bool IsWellFormedMessage(const unsigned char* data, size_t length)
{
    Element message;
    if (data == nullptr || !ReadElement(data, 0, length, message) || message.tag != kSequence ||
        !WellFormedContent(data, message, 1)) {
        return false;
    }
    // An SNMPv3 message: version, header data, then the security parameters, an OCTET STRING
    // holding BER (the USM's SEQUENCE) that the library parses as such.
    Element version;
    long number = 0;
    if (!ReadElement(data, message.content, message.end, version) || !SmallInteger(data, version, number) ||
        number != SNMP_VERSION_3) {
        return true;
    }
    Element header, parameters;
    if (!ReadElement(data, version.end, message.end, header) ||
        !ReadElement(data, header.end, message.end, parameters)) {
        return false;
    }
    return parameters.tag != kOctetString || WellFormedElements(data, parameters.content, parameters.end, 2);
}

int ParseReceived(::snmp_session* session, ::snmp_pdu* pdu, unsigned char* data, size_t length)
{
    if (!IsWellFormedMessage(data, length)) {
        SNMP2_LOG(::VelmoraFramework::Logger::LL_DEBUG,
                  "SSNMPSession: dropped a malformed datagram of %d bytes (its BER does not hold together)",
                  static_cast<int>(length));
        session->s_snmp_errno = SNMPERR_BAD_PARSE;
        return SNMPERR_BAD_PARSE;
    }
    return snmp_parse(static_cast<struct session_list*>(SDispatchScope::InnermostFor(session)), session, pdu, data,
                      length);
}

} // namespace Inner
} // namespace SNMPSDK2
} // namespace VelmoraFramework
