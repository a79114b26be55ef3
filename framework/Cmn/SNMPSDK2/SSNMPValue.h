// One typed SNMP value. Octet strings, bit strings and OIDs keep their bytes in a buffer
// that the value owns, or that it only views (bytes inside a received PDU).
#pragma once

#include <cstdint>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPValue {
public:
    // A 32-bit number: values outside the names are representable (TypeToString gives
    // "Undefined" for them, and such values are never equal).
    enum Type : int {
        TypeUnknown = 0,
        TypeNull = 1,
        TypeNoSuchObject = 2,
        TypeNoSuchInstance = 3,
        TypeEndOfMIBView = 4,
        TypeInt32 = 5,
        TypeUInt32 = 6,
        TypeCounter32 = 7,
        TypeCounter64 = 8,
        TypeOctetString = 9,
        TypeBitString = 10,
        TypeOid = 11,
        TypeIPv4Address = 12,
        TypeTimeTicks = 13
    };

    SSNMPValue();
    explicit SSNMPValue(Type type);
    SSNMPValue(int value, Type type);
    SSNMPValue(unsigned value, Type type);
    SSNMPValue(unsigned long long value, Type type);
    // Copies the bytes (owning). For the number types the bytes (at most 8) become the
    // payload, as toByteRange shows it.
    SSNMPValue(const void* data, unsigned length, Type type);
    SSNMPValue(const SSNMPValue& other);
    SSNMPValue& operator=(const SSNMPValue& other);
    ~SSNMPValue();

    static SSNMPValue CreateUnknown();
    static SSNMPValue CreateNull();
    static SSNMPValue CreateNoSuchObject();
    static SSNMPValue CreateNoSuchInstance();
    static SSNMPValue CreateEndOfMIBView();
    static SSNMPValue FromInt32(int value);
    static SSNMPValue FromUInt32(unsigned value);
    static SSNMPValue FromCounter32(unsigned value);
    static SSNMPValue FromCounter64(unsigned long long value);
    // Host-order IPv4 address.
    static SSNMPValue FromIPv4Address(unsigned value);
    // 0 when the address is not IPv4.
    static SSNMPValue FromIPv4Address(const NetSDK::SIPAddress& address);
    static SSNMPValue FromTimeTicks(unsigned value);
    static SSNMPValue FromOid(const SSNMPOid& oid);
    static SSNMPValue FromOctetString(const void* data, unsigned length);
    static SSNMPValue FromBitString(const void* data, unsigned length);
    static SSNMPValue FromOctetString(const TVFString<char>& text);
    static SSNMPValue FromBitString(const TVFString<char>& text);

    // Refer to the caller's bytes without owning them.
    void setOctetStringNoOwn(unsigned char* data, unsigned length);
    void setBitStringNoOwn(unsigned char* data, unsigned length);

    Type getType() const { return m_type; }
    bool isException() const
    {
        return m_type == TypeNoSuchObject || m_type == TypeNoSuchInstance || m_type == TypeEndOfMIBView;
    }
    bool isValid() const { return m_type > TypeEndOfMIBView; }
    static bool IsRawValueType(Type type)
    {
        return type == TypeOctetString || type == TypeBitString || type == TypeOid;
    }
    static const char* TypeToString(Type type);

    int toInt32() const;
    unsigned toUInt32() const;
    long long toInt64() const;
    unsigned long long toUInt64() const;
    NetSDK::SIPAddress toIPv4Address() const;
    SSNMPOid toOid() const;
    // Pointer to the payload and its length in bytes; (null, 0) for types without payload.
    void toByteRange(const unsigned char*& data, unsigned& length) const;
    TVFString<char> toString() const;
    TVFString<char> toDisplayString() const;

    void reset();

    bool operator==(const SSNMPValue& other) const;
    bool operator!=(const SSNMPValue& other) const { return !(*this == other); }
    bool operator<(const SSNMPValue& other) const;
    bool operator>(const SSNMPValue& other) const { return other < *this; }
    bool operator<=(const SSNMPValue& other) const { return !(other < *this); }
    bool operator>=(const SSNMPValue& other) const { return !(*this < other); }

private:
    void setBytes(const void* data, unsigned length, Type type);
    void setBytesNoOwn(unsigned char* data, unsigned length, Type type);
    void swap(SSNMPValue& other);

    Type m_type;
    union {
        int32_t i32;
        uint32_t u32;
        uint64_t u64;
        unsigned char* bytes;
    } m_payload;
    unsigned m_length;
    bool m_owns;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
