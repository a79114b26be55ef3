/*
 * Holds one SNMP value as a type tag plus a payload that is either a number stored in place or a
 * pointer to bytes. Octet strings, bit strings and OIDs take the pointer form, with a length and a
 * flag telling whether this object must free the buffer. Constructors and factories funnel byte
 * data through setBytes, which copies it, while the NoOwn setters only borrow the caller's buffer.
 * Both paths go through reset first, which releases what was held before. The conversions read the
 * payload according to the tag and give zero or empty results for types they do not cover.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"

#include <cstring>
#include <new>
#include <utility>

#include "framework/Cmn/Common/VFStringRoutines.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

SSNMPValue::SSNMPValue() : m_type(TypeNull), m_length(0), m_owns(true)
{
    m_payload.u64 = 0;
}

SSNMPValue::SSNMPValue(Type type) : SSNMPValue()
{
    m_type = type;
}

// A number given for an octet string, bit string or OID is not a byte buffer: those
// types come out empty.
SSNMPValue::SSNMPValue(int value, Type type) : SSNMPValue()
{
    m_type = type;
    // The delegated constructor has zeroed all eight payload bytes, so writing four here leaves no
    // stray data in the rest.
    if (!IsRawValueType(type)) m_payload.i32 = value;
}

SSNMPValue::SSNMPValue(unsigned value, Type type) : SSNMPValue()
{
    m_type = type;
    if (!IsRawValueType(type)) m_payload.u32 = value;
}

SSNMPValue::SSNMPValue(unsigned long long value, Type type) : SSNMPValue()
{
    m_type = type;
    if (!IsRawValueType(type)) m_payload.u64 = value;
}

SSNMPValue::SSNMPValue(const void* data, unsigned length, Type type) : SSNMPValue()
{
    setBytes(data, length, type);
}

// A copy always owns its bytes, even when the source only borrowed them, so it may outlive the
// source's buffer. If the allocation inside setBytes fails, the copy has the right type but is
// empty.
SSNMPValue::SSNMPValue(const SSNMPValue& other) : SSNMPValue()
{
    if (IsRawValueType(other.m_type)) {
        setBytes(other.m_payload.bytes, other.m_length, other.m_type);
    } else {
        m_type = other.m_type;
        m_payload = other.m_payload;
        m_length = other.m_length;
    }
}

// The copy is built before anything of this value is given up. After the swap the temporary holds
// the old payload and its destructor releases it.
SSNMPValue& SSNMPValue::operator=(const SSNMPValue& other)
{
    if (this != &other) {
        SSNMPValue copy(other);
        swap(copy);
    }
    return *this;
}

SSNMPValue::~SSNMPValue()
{
    reset();
}

// The ownership flag travels with the pointer, so each buffer is still freed once at most and a
// borrowed one stays borrowed.
void SSNMPValue::swap(SSNMPValue& other)
{
    std::swap(m_type, other.m_type);
    std::swap(m_payload, other.m_payload);
    std::swap(m_length, other.m_length);
    std::swap(m_owns, other.m_owns);
}

// The old buffer is released before the new bytes are read, so data must not point into the buffer
// this value owns. Null data or zero length gives a zero number or an empty string of the
// requested type.
void SSNMPValue::setBytes(const void* data, unsigned length, Type type)
{
    reset();
    m_type = type;
    if (data == nullptr || length == 0) {
        return;
    }
    if (!IsRawValueType(type)) {
        // Numbers keep their bytes in the payload itself (as toByteRange shows them); only
        // octet strings, bit strings and OIDs own a buffer.
        std::memcpy(&m_payload, data, length < sizeof m_payload ? length : sizeof m_payload);
        return;
    }
    unsigned char* copy = new (std::nothrow) unsigned char[length];
    if (copy == nullptr) {
        return; // out of memory: an empty value of the type
    }
    std::memcpy(copy, data, length);
    // Pointer and length are set only once the buffer exists. A null pointer therefore goes with
    // length 0, which the comparisons rely on.
    m_payload.bytes = copy;
    m_length = length;
    m_owns = true;
}

// The type decides whether the payload is a pointer at all, so the buffer must be freed before the
// tag is overwritten. Deleting a null pointer is harmless, which lets empty values keep the owning
// flag.
void SSNMPValue::reset()
{
    if (IsRawValueType(m_type) && m_owns) {
        delete[] m_payload.bytes;
    }
    m_type = TypeNull;
    m_payload.u64 = 0;
    m_length = 0;
    m_owns = true;
}

SSNMPValue SSNMPValue::CreateUnknown()
{
    return SSNMPValue(TypeUnknown);
}
SSNMPValue SSNMPValue::CreateNull()
{
    return SSNMPValue(TypeNull);
}
SSNMPValue SSNMPValue::CreateNoSuchObject()
{
    return SSNMPValue(TypeNoSuchObject);
}
SSNMPValue SSNMPValue::CreateNoSuchInstance()
{
    return SSNMPValue(TypeNoSuchInstance);
}
SSNMPValue SSNMPValue::CreateEndOfMIBView()
{
    return SSNMPValue(TypeEndOfMIBView);
}
SSNMPValue SSNMPValue::FromInt32(int value)
{
    return SSNMPValue(value, TypeInt32);
}
SSNMPValue SSNMPValue::FromUInt32(unsigned value)
{
    return SSNMPValue(value, TypeUInt32);
}
SSNMPValue SSNMPValue::FromCounter32(unsigned value)
{
    return SSNMPValue(value, TypeCounter32);
}
SSNMPValue SSNMPValue::FromCounter64(unsigned long long value)
{
    return SSNMPValue(value, TypeCounter64);
}
SSNMPValue SSNMPValue::FromIPv4Address(unsigned value)
{
    return SSNMPValue(value, TypeIPv4Address);
}
SSNMPValue SSNMPValue::FromTimeTicks(unsigned value)
{
    return SSNMPValue(value, TypeTimeTicks);
}

SSNMPValue SSNMPValue::FromIPv4Address(const NetSDK::SIPAddress& address)
{
    unsigned value = 0;
    if (address.family() == NetSDK::SNet::IPv4) {
        address.toIPv4(value);
    }
    return SSNMPValue(value, TypeIPv4Address);
}

SSNMPValue SSNMPValue::FromOid(const SSNMPOid& oid)
{
    return SSNMPValue(oid.raw(), oid.length() * 4, TypeOid);
}

SSNMPValue SSNMPValue::FromOctetString(const void* data, unsigned length)
{
    return SSNMPValue(data, length, TypeOctetString);
}

SSNMPValue SSNMPValue::FromBitString(const void* data, unsigned length)
{
    return SSNMPValue(data, length, TypeBitString);
}

SSNMPValue SSNMPValue::FromOctetString(const TVFString<char>& text)
{
    return FromOctetString(text.c_str(), static_cast<unsigned>(text.length()));
}

SSNMPValue SSNMPValue::FromBitString(const TVFString<char>& text)
{
    return FromBitString(text.c_str(), static_cast<unsigned>(text.length()));
}

// The buffer stays the caller's: it must outlive this value and every value it is swapped into,
// and it is not freed here. Copies made of this value get their own bytes.
void SSNMPValue::setBytesNoOwn(unsigned char* data, unsigned length, Type type)
{
    reset();
    m_type = type;
    m_payload.bytes = data;
    m_length = data != nullptr ? length : 0;
    m_owns = false;
}

void SSNMPValue::setOctetStringNoOwn(unsigned char* data, unsigned length)
{
    setBytesNoOwn(data, length, TypeOctetString);
}

void SSNMPValue::setBitStringNoOwn(unsigned char* data, unsigned length)
{
    setBytesNoOwn(data, length, TypeBitString);
}

const char* SSNMPValue::TypeToString(Type type)
{
    // Indexed by the numeric type, so the order must match the enumeration, and the bound 13 below
    // must change with the table.
    static const char* const names[] = {"TypeUnknown",      "TypeNull",        "TypeNoSuchObject", "TypeNoSuchInstance",
                                        "TypeEndOfMIBView", "TypeInt32",       "TypeUInt32",       "TypeCounter32",
                                        "TypeCounter64",    "TypeOctetString", "TypeBitString",    "TypeOid",
                                        "TypeIPv4Address",  "TypeTimeTicks"};
    const int n = static_cast<int>(type);
    if (n < 0 || n > 13) {
        return "Undefined";
    }
    return names[n];
}

int SSNMPValue::toInt32() const
{
    return static_cast<int>(toUInt32());
}

unsigned SSNMPValue::toUInt32() const
{
    switch (m_type) {
    case TypeInt32:
    case TypeUInt32:
    case TypeCounter32:
    case TypeIPv4Address:
    case TypeTimeTicks: return m_payload.u32;
    // Only the low half survives: 4294967301 (2^32 + 5) gives 5.
    case TypeCounter64: return static_cast<unsigned>(m_payload.u64 & 0xFFFFFFFFull);
    default: return 0;
    }
}

long long SSNMPValue::toInt64() const
{
    return static_cast<long long>(toUInt64());
}

unsigned long long SSNMPValue::toUInt64() const
{
    switch (m_type) {
    // Widening through the signed type keeps the sign, so -1 becomes 0xFFFFFFFFFFFFFFFF and
    // toInt64 returns -1 rather than 4294967295.
    case TypeInt32: return static_cast<unsigned long long>(static_cast<long long>(m_payload.i32));
    case TypeUInt32:
    case TypeCounter32:
    case TypeIPv4Address:
    case TypeTimeTicks: return m_payload.u32;
    case TypeCounter64: return m_payload.u64;
    default: return 0;
    }
}

NetSDK::SIPAddress SSNMPValue::toIPv4Address() const
{
    return NetSDK::SIPAddress(toUInt32());
}

// The bytes are copied into a real word array because the stored buffer, possibly borrowed, need
// not be aligned for 32-bit access. Bytes beyond a multiple of four are dropped: 18 bytes give
// four words.
SSNMPOid SSNMPValue::toOid() const
{
    if (m_type != TypeOid || m_payload.bytes == nullptr) {
        return SSNMPOid();
    }
    const unsigned count = m_length / 4;
    unsigned int* words = new (std::nothrow) unsigned int[count ? count : 1];
    if (words == nullptr) {
        return SSNMPOid();
    }
    std::memcpy(words, m_payload.bytes, static_cast<size_t>(count) * 4);
    SSNMPOid result(words, count);
    delete[] words;
    return result;
}

// Nothing is copied: the range points into this object or its buffer and holds only until the
// value is changed or destroyed. Numbers appear in host byte order.
void SSNMPValue::toByteRange(const unsigned char*& data, unsigned& length) const
{
    switch (m_type) {
    case TypeInt32:
    case TypeUInt32:
    case TypeCounter32:
    case TypeIPv4Address:
    case TypeTimeTicks:
        data = reinterpret_cast<const unsigned char*>(&m_payload.u32);
        length = 4;
        return;
    case TypeCounter64:
        data = reinterpret_cast<const unsigned char*>(&m_payload.u64);
        length = 8;
        return;
    case TypeOctetString:
    case TypeBitString:
    case TypeOid:
        data = m_payload.bytes;
        length = m_payload.bytes != nullptr ? m_length : 0;
        return;
    default:
        data = nullptr;
        length = 0;
        return;
    }
}

TVFString<char> SSNMPValue::toString() const
{
    TVFString<char> result;
    if ((m_type != TypeOctetString && m_type != TypeBitString) || m_payload.bytes == nullptr || m_length == 0) {
        return result;
    }
    // The stored bytes carry no terminator, so a terminated copy is made. Since assign receives
    // only a pointer, the text ends at the first zero byte; toByteRange gives the full data.
    char* text = new (std::nothrow) char[m_length + 1];
    if (text == nullptr) {
        return result;
    }
    std::memcpy(text, m_payload.bytes, m_length);
    text[m_length] = '\0';
    result.assign(text);
    delete[] text;
    return result;
}

TVFString<char> SSNMPValue::toDisplayString() const
{
    char buffer[64] = {0};
    switch (m_type) {
    case TypeInt32:
        VFStringRoutines::Snprintf(buffer, sizeof buffer, "%d", m_payload.i32);
        return TVFString<char>(buffer);
    case TypeUInt32:
    case TypeCounter32:
    case TypeTimeTicks:
        VFStringRoutines::Snprintf(buffer, sizeof buffer, "%u", m_payload.u32);
        return TVFString<char>(buffer);
    case TypeCounter64:
        // Printed as high half, colon, low half: 4294967301 shows as 1:5.
        VFStringRoutines::Snprintf(buffer, sizeof buffer, "%u:%u", static_cast<unsigned>(m_payload.u64 >> 32),
                                   static_cast<unsigned>(m_payload.u64 & 0xFFFFFFFFull));
        return TVFString<char>(buffer);
    case TypeOctetString:
    case TypeBitString: return toString();
    case TypeOid: return toOid().toString();
    case TypeIPv4Address: return toIPv4Address().toString(true);
    default: return TVFString<char>();
    }
}

bool SSNMPValue::operator==(const SSNMPValue& other) const
{
    // A type number above 13 compares unequal to everything, itself included. Types without a
    // payload, such as null and the exceptions, are equal whenever their types match.
    if (m_type != other.m_type || static_cast<int>(m_type) > 13) {
        return false;
    }
    switch (m_type) {
    case TypeCounter64: return m_payload.u64 == other.m_payload.u64;
    case TypeOctetString:
    case TypeBitString:
    case TypeOid: {
        const unsigned char *a, *b;
        unsigned la, lb;
        toByteRange(a, la);
        other.toByteRange(b, lb);
        // The zero-length test comes first because empty values may hold null pointers, which
        // memcmp must not receive.
        return la == lb && (la == 0 || std::memcmp(a, b, la) == 0);
    }
    case TypeInt32:
    case TypeUInt32:
    case TypeCounter32:
    case TypeIPv4Address:
    case TypeTimeTicks: return m_payload.u32 == other.m_payload.u32;
    default: return true;
    }
}

// Types are ordered first by their enumeration number, so an Int32 and a UInt32 are never compared
// by magnitude.
bool SSNMPValue::operator<(const SSNMPValue& other) const
{
    if (m_type != other.m_type) {
        return static_cast<int>(m_type) < static_cast<int>(other.m_type);
    }
    switch (m_type) {
    case TypeInt32: return m_payload.i32 < other.m_payload.i32;
    case TypeUInt32:
    case TypeCounter32:
    case TypeIPv4Address:
    case TypeTimeTicks: return m_payload.u32 < other.m_payload.u32;
    case TypeCounter64: return m_payload.u64 < other.m_payload.u64;
    case TypeOctetString:
    case TypeBitString: {
        const unsigned char *a, *b;
        unsigned la, lb;
        toByteRange(a, la);
        other.toByteRange(b, lb);
        const unsigned n = la < lb ? la : lb;
        const int c = n ? std::memcmp(a, b, n) : 0;
        // When the common prefix is equal the shorter string comes first: "ab" precedes "abc",
        // while "b" follows both.
        return c != 0 ? c < 0 : la < lb;
    }
    // Compared as an OID rather than as bytes, since on a little-endian host memcmp would put 256
    // (00 01 00 00) before 1 (01 00 00 00).
    case TypeOid: return toOid() < other.toOid();
    default: return false;
    }
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
