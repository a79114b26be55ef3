/*
 * Keeps an OID's sub-identifiers behind m_data, which points at the inline array or at a heap
 * block this object owns, so the test m_data != m_inline decides whether there is something to
 * delete. The copying constructors start from the empty inline state and fill it through
 * assignFrom, as assignment does. Allocations do not throw: a failed one leaves the previous
 * content, and the static parsers notice it by comparing lengths before they touch their output.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>
#include <new>

#include "framework/Cmn/Common/VFStringRoutines.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

SSNMPOid::SSNMPOid() : m_data(m_inline), m_length(0) {}

// A failed allocation shows only as length() 0, so check the length before writing through
// operator[] when n is above 128.
SSNMPOid::SSNMPOid(unsigned n) : m_data(m_inline), m_length(0)
{
    if (n <= InlineLength) {
        std::memset(m_inline, 0, sizeof(unsigned int) * n);
        m_length = n;
        return;
    }
    unsigned int* block = new (std::nothrow) unsigned int[n]();
    if (block != nullptr) {
        m_data = block;
        m_length = n;
    }
}

template <class T>
void SSNMPOid::assignFrom(const T* subIds, unsigned count)
{
    if (count > InlineLength) {
        unsigned int* block = new (std::nothrow) unsigned int[count];
        if (block == nullptr) {
            return; // out of memory: the OID stays as it was
        }
        // The new block is filled before the old one goes, so a source inside the current heap
        // array is still readable.
        for (unsigned i = 0; i < count; ++i) block[i] = static_cast<unsigned int>(subIds[i]);
        if (m_data != m_inline) delete[] m_data;
        m_data = block;
        m_length = count;
        return;
    }
    // The source may be our own heap array: copy before releasing it.
    for (unsigned i = 0; i < count; ++i) m_inline[i] = static_cast<unsigned int>(subIds[i]);
    if (m_data != m_inline) delete[] m_data;
    m_data = m_inline;
    m_length = count;
}

SSNMPOid::SSNMPOid(const unsigned int* subIds, unsigned count) : m_data(m_inline), m_length(0)
{
    if (subIds != nullptr) assignFrom(subIds, count);
}

SSNMPOid::SSNMPOid(const unsigned long long* subIds, unsigned count) : m_data(m_inline), m_length(0)
{
    if (subIds != nullptr) assignFrom(subIds, count);
}

SSNMPOid::SSNMPOid(const unsigned long* subIds, unsigned count) : m_data(m_inline), m_length(0)
{
    if (subIds != nullptr) assignFrom(subIds, count);
}

// m_data must point at this object's own m_inline before assignFrom runs; a memberwise copy would
// share the other object's array.
SSNMPOid::SSNMPOid(const SSNMPOid& other) : m_data(m_inline), m_length(0)
{
    assignFrom(other.m_data, other.m_length);
}

SSNMPOid::SSNMPOid(const SSNMPOid& other, unsigned from) : m_data(m_inline), m_length(0)
{
    if (from < other.m_length) assignFrom(other.m_data + from, other.m_length - from);
}

SSNMPOid::SSNMPOid(const SSNMPOid& other, unsigned from, unsigned count) : m_data(m_inline), m_length(0)
{
    if (from < other.m_length && count != 0) {
        // Comparing count with what is left avoids the overflow that from + count could have:
        // length 5, from 3, count 10 leaves 2 available and copies 2.
        unsigned available = other.m_length - from;
        assignFrom(other.m_data + from, count < available ? count : available);
    }
}

SSNMPOid::~SSNMPOid()
{
    reset();
}

void SSNMPOid::reset()
{
    if (m_data != m_inline) delete[] m_data;
    m_data = m_inline;
    m_length = 0;
}

bool SSNMPOid::FromRaw(const unsigned int* subIds, unsigned count, SSNMPOid& out)
{
    if (subIds == nullptr && count != 0) return false;
    // The constructor cannot report failed memory, but it then leaves length 0, which differs from
    // count. Building in tmp keeps out unchanged on a refusal.
    SSNMPOid tmp(subIds, count);
    if (tmp.m_length != count) return false;
    out = tmp;
    return true;
}

namespace {
template <class T>
bool FromWide(const T* subIds, unsigned count, SSNMPOid& out)
{
    if (subIds == nullptr && count != 0) return false;
    for (unsigned i = 0; i < count; ++i) {
        // Checked up front because the constructor would silently cut 0x100000001 down to 1.
        if (subIds[i] > 0xFFFFFFFFull) return false;
    }
    SSNMPOid tmp(subIds, count);
    if (tmp.length() != count) return false;
    out = tmp;
    return true;
}
} // namespace

bool SSNMPOid::FromRaw(const unsigned long long* subIds, unsigned count, SSNMPOid& out)
{
    return FromWide(subIds, count, out);
}

bool SSNMPOid::FromRaw(const unsigned long* subIds, unsigned count, SSNMPOid& out)
{
    return FromWide(subIds, count, out);
}

namespace {
// net-snmp 5.9's read_objid reads past the end of a text whose quoted part ("..." or
// '...') is never closed; such a text is no OID.
bool QuotesClosed(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\'') {
            // p jumps to the matching quote and the loop steps past it, so the other kind of quote
            // in between is plain text: "a'b" passes, "ab fails.
            p = std::strchr(p + 1, *p);
            if (p == nullptr) return false;
        }
    }
    return true;
}
} // namespace

bool SSNMPOid::FromString(const TVFString<char>& text, SSNMPOid& out)
{
    if (!QuotesClosed(text.c_str())) return false;
    oid parsed[MAX_OID_LEN];
    size_t count = MAX_OID_LEN;
    int ok;
    {
        // read_objid may consult the library's global MIB tree, so the call runs under the lock.
        Inner::SNetSNMPLock lock;
        ok = read_objid(text.c_str(), parsed, &count);
    }
    if (!ok) return false;
    // The cast relies on oid being as wide as unsigned long. FromWide then refuses sub-identifiers
    // above 32 bits.
    return FromWide(reinterpret_cast<const unsigned long*>(parsed), static_cast<unsigned>(count), out);
}

TVFString<char> SSNMPOid::toString() const
{
    TVFString<char> result;
    if (m_length == 0) return result;
    // Up to 10 digits and a dot per sub-identifier.
    const size_t size = static_cast<size_t>(m_length) * 11 + 1;
    char* text = new (std::nothrow) char[size];
    if (text == nullptr) return result;
    size_t pos = 0;
    for (unsigned i = 0; i < m_length; ++i) {
        int n = VFStringRoutines::Snprintf(text + pos, size - pos, i == 0 ? "%u" : ".%u", m_data[i]);
        if (n < 0) break;
        pos += static_cast<size_t>(n);
    }
    text[pos < size ? pos : size - 1] = '\0';
    result.assign(text);
    delete[] text;
    return result;
}

SSNMPOid& SSNMPOid::operator=(const SSNMPOid& other)
{
    if (this != &other) assignFrom(other.m_data, other.m_length);
    return *this;
}

// Appending an OID to itself works: both paths finish reading other before m_data or m_length
// changes. If memory runs out, the left side stays as it was.
SSNMPOid& SSNMPOid::operator+=(const SSNMPOid& other)
{
    const unsigned total = m_length + other.m_length;
    if (total <= InlineLength) {
        // Both parts fit inline (this one is inline too): append in place.
        std::memmove(m_inline + m_length, other.m_data, sizeof(unsigned int) * other.m_length);
        m_length = total;
        return *this;
    }
    unsigned int* block = new (std::nothrow) unsigned int[total];
    if (block == nullptr) return *this;
    std::memcpy(block, m_data, sizeof(unsigned int) * m_length);
    std::memcpy(block + m_length, other.m_data, sizeof(unsigned int) * other.m_length);
    if (m_data != m_inline) delete[] m_data;
    m_data = block;
    m_length = total;
    return *this;
}

SSNMPOid SSNMPOid::operator+(const SSNMPOid& other) const
{
    SSNMPOid result(*this);
    result += other;
    return result;
}

bool SSNMPOid::operator==(const SSNMPOid& other) const
{
    return m_length == other.m_length && std::memcmp(m_data, other.m_data, sizeof(unsigned int) * m_length) == 0;
}

bool SSNMPOid::operator<(const SSNMPOid& other) const
{
    const unsigned n = m_length < other.m_length ? m_length : other.m_length;
    for (unsigned i = 0; i < n; ++i) {
        if (m_data[i] != other.m_data[i]) return m_data[i] < other.m_data[i];
    }
    return m_length < other.m_length;
}

// The length test comes first so that memcmp stays within m_data; an empty prefix matches.
bool SSNMPOid::startsWith(const SSNMPOid& prefix) const
{
    return m_length >= prefix.m_length &&
           std::memcmp(m_data, prefix.m_data, sizeof(unsigned int) * prefix.m_length) == 0;
}

bool SSNMPOid::endsWith(const SSNMPOid& suffix) const
{
    return m_length >= suffix.m_length && std::memcmp(m_data + (m_length - suffix.m_length), suffix.m_data,
                                                      sizeof(unsigned int) * suffix.m_length) == 0;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
