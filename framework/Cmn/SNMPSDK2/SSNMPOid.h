// An SNMP object identifier of 32-bit sub-identifiers. Up to 128 sub-identifiers live
// inline; longer OIDs own a heap array of exactly their length.
#pragma once

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPOid {
public:
    enum { InlineLength = 128 };

    SSNMPOid();
    explicit SSNMPOid(unsigned n);
    SSNMPOid(const unsigned int* subIds, unsigned count);
    // 64-bit sources keep the low 32 bits of each sub-identifier.
    SSNMPOid(const unsigned long long* subIds, unsigned count);
    SSNMPOid(const unsigned long* subIds, unsigned count);
    SSNMPOid(const SSNMPOid& other);
    // The suffix from index `from`; empty when `from` is not below the length.
    SSNMPOid(const SSNMPOid& other, unsigned from);
    // At most `count` sub-identifiers from index `from`.
    SSNMPOid(const SSNMPOid& other, unsigned from, unsigned count);
    ~SSNMPOid();

    // Replace `out` by the array; 64-bit sources with a sub-identifier above 0xFFFFFFFF are
    // refused (false, `out` unchanged).
    static bool FromRaw(const unsigned int* subIds, unsigned count, SSNMPOid& out);
    static bool FromRaw(const unsigned long long* subIds, unsigned count, SSNMPOid& out);
    static bool FromRaw(const unsigned long* subIds, unsigned count, SSNMPOid& out);
    // Parses dotted text with net-snmp's read_objid; false leaves `out` unchanged.
    static bool FromString(const TVFString<char>& text, SSNMPOid& out);
    TVFString<char> toString() const;

    unsigned length() const { return m_length; }
    const unsigned int* raw() const { return m_data; }
    unsigned int* raw() { return m_data; }
    unsigned int& operator[](unsigned i) { return m_data[i]; }
    const unsigned int& operator[](unsigned i) const { return m_data[i]; }
    void reset();

    SSNMPOid& operator=(const SSNMPOid& other);
    SSNMPOid& operator+=(const SSNMPOid& other);
    SSNMPOid operator+(const SSNMPOid& other) const;

    bool operator==(const SSNMPOid& other) const;
    bool operator!=(const SSNMPOid& other) const { return !(*this == other); }
    bool operator<(const SSNMPOid& other) const;
    bool operator>(const SSNMPOid& other) const { return other < *this; }
    bool operator<=(const SSNMPOid& other) const { return !(other < *this); }
    bool operator>=(const SSNMPOid& other) const { return !(*this < other); }
    bool startsWith(const SSNMPOid& prefix) const;
    bool endsWith(const SSNMPOid& suffix) const;

private:
    template <class T>
    void assignFrom(const T* subIds, unsigned count);

    unsigned int m_inline[InlineLength];
    unsigned int* m_data;
    unsigned m_length;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
