/*
 * Asks a device through the request multiplexor whether it is a printer, for values by GETNEXT, or
 * for a MAC address, and turns octet and bit strings into text. addRequest queues the question
 * with the handler itself as callback; the multiplexor later calls onData, onRow or onError, which
 * update what the getters return. The multiplexor holds a reference, so a handler must outlive its
 * request. ToMACAddressString also steers the MAC walk, which goes on while it yields an empty
 * text.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPRequestHandlers.h"

#include <algorithm>
#include <string>

#include "framework/Cmn/Common/ConvertUTF.h"
#include "framework/Cmn/Common/VFStringRoutines.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

const unsigned kMACAddressRows = 5;
const unsigned kMACAddressBytes = 6;

bool IsTextType(const SSNMPValue& value)
{
    return value.getType() == SSNMPValue::TypeOctetString || value.getType() == SSNMPValue::TypeBitString;
}

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '"';
}

// The bytes up to the first zero byte.
std::string TextOf(const unsigned char* bytes, unsigned length)
{
    // Without a zero byte, find returns the end and the whole range is kept.
    const unsigned char* zero = std::find(bytes, bytes + length, 0);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(zero - bytes));
}

} // namespace

void SSNMPPrinterCheckHandler::addRequest(SSNMPRequestMultiplexor& mux)
{
    mux.addGetNextRequest(std::vector<SSNMPOid>(1, g_printer_oid), *this);
}

void SSNMPPrinterCheckHandler::onData(SSNMPRequestMultiplexor&, const SSNMPVarBindList::const_iterator& first,
                                      const SSNMPVarBindList::const_iterator& end)
{
    // GETNEXT answers with the next object the device has, which may lie outside the subtree asked
    // for, so the prefix decides. Nothing sets the flag back to true.
    if (first == end || !first->first.startsWith(g_printer_oid) || first->second.isException()) {
        m_isPrinter = false;
    }
}

void SSNMPPrinterCheckHandler::onError(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&)
{
    // An error counts as no printer. A cancelled request reaches neither callback and leaves the
    // flag true.
    m_isPrinter = false;
}

void SSNMPSimpleGetNextHandler::addRequest(SSNMPRequestMultiplexor& mux)
{
    if (!m_oids.empty()) {
        mux.addGetNextRequest(m_oids, *this);
    }
}

void SSNMPSimpleGetNextHandler::onData(SSNMPRequestMultiplexor&, const SSNMPVarBindList::const_iterator& first,
                                       const SSNMPVarBindList::const_iterator& end)
{
    SSNMPVarBindList::const_iterator it = first;
    for (size_t i = 0; it != end && i < m_oids.size(); ++i, ++it) {
        // Binding i answers OID i, but a skipped one leaves no gap: if the second of three falls
        // outside its subtree, the values hold the answers to the first and third.
        if (it->first.startsWith(m_oids[i])) {
            m_values.push_back(it->second);
        }
    }
}

void SSNMPSimpleGetNextHandler::onError(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus, const SSNMPOid& oid)
{
    auto found = std::find(m_oids.begin(), m_oids.end(), oid);
    if (found == m_oids.end()) {
        return;
    }
    // The list shrinks before it is asked again, so repeated errors end at an empty list, which
    // addRequest does not queue. An OID that is not in the list ends the request without a retry.
    m_oids.erase(found);
    addRequest(mux);
}

void SSNMPMACAddressHandler::addRequest(SSNMPRequestMultiplexor& mux)
{
    mux.addTableRequest(std::vector<SSNMPOid>(1, g_mac_address_oid), *this, kMACAddressRows, SSNMPOid(), SSNMPOid());
}

bool SSNMPMACAddressHandler::onRow(SSNMPRequestMultiplexor&, const SSNMPOid&,
                                   const std::map<SSNMPOid, SSNMPValue>& columns)
{
    auto found = columns.find(g_mac_address_oid);
    if (found == columns.end()) {
        return false;
    }
    // A row whose address is not six bytes long, such as an interface with none, gives an empty
    // text and the walk goes on. Six zero bytes do count as an address and stop it.
    m_macAddress = ToMACAddressString(found->second);
    return !m_macAddress.empty();
}

// Nothing to do: the address is stored by onRow, or still empty if no row had one.
void SSNMPMACAddressHandler::onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) {}

TVFString<char> ToRefinedString(const SSNMPValue& value)
{
    if (!IsTextType(value)) {
        return TVFString<char>();
    }
    const unsigned char* bytes = nullptr;
    unsigned length = 0;
    value.toByteRange(bytes, length);
    if (bytes == nullptr || length == 0 ||
        std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0xFF; })) {
        return TVFString<char>();
    }
    std::string text;
    // Bytes 00 07 at the head of a 7-byte value give 7, which equals the length; 00 05 gives 5,
    // the length without the prefix. Either way the text starts at the third byte.
    const unsigned prefix = length >= 2 ? (static_cast<unsigned>(bytes[0]) << 8) | bytes[1] : 0;
    if (length >= 2 && (prefix == length || prefix == length - 2)) {
        // A device id led by its big-endian length (counting the prefix or not).
        text = TextOf(bytes + 2, length - 2);
    } else if (length < 2 || isLegalUTF8Sequence(bytes, bytes + length)) {
        // A single byte comes here even when it is not legal UTF-8, so the branch below has at
        // least two bytes to skip and its subtraction cannot wrap.
        text = TextOf(bytes, length);
    } else {
        // Binary: a device id with a two-byte length prefix.
        text = TextOf(bytes + 2, length - 2);
    }
    size_t from = 0, to = text.size();
    while (from < to && IsTrimmed(text[from])) {
        ++from;
    }
    while (to > from && IsTrimmed(text[to - 1])) {
        --to;
    }
    // Text of nothing but trimmed characters gives from equal to to, hence an empty result. TextOf
    // has already cut at the first zero byte, so c_str loses nothing.
    return TVFString<char>(text.substr(from, to - from).c_str());
}

TVFString<char> ToMACAddressString(const SSNMPValue& value)
{
    if (!IsTextType(value)) {
        return TVFString<char>();
    }
    const unsigned char* bytes = nullptr;
    unsigned length = 0;
    value.toByteRange(bytes, length);
    if (bytes == nullptr || length != kMACAddressBytes) {
        return TVFString<char>();
    }
    TVFString<char> text;
    for (unsigned i = 0; i < length; ++i) {
        char pair[8];
        // Printing the two halves of a byte separately keeps leading zeros: 0x0A becomes "0A", and
        // with the separator " 0A".
        VFStringRoutines::Snprintf(pair, sizeof pair, i == 0 ? "%X%X" : " %X%X", bytes[i] >> 4, bytes[i] & 0x0F);
        text += pair;
    }
    return text;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
