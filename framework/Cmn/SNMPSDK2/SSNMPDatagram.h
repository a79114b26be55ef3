// The first step of every datagram a session receives: its BER structure is checked before
// net-snmp parses it. net-snmp trusts some inner lengths (an SNMPv3 message's security
// parameters announcing more than they hold make it copy past the datagram), so a datagram
// whose structure does not hold together is dropped here, as net-snmp drops one it cannot
// parse.
#pragma once

#include <cstddef>

struct snmp_session;
struct snmp_pdu;

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

// True when `data` starts with one well-formed SNMP message: a SEQUENCE in definite-length
// BER that fits the datagram, every element inside it (at any depth, down to 16 levels) fits
// its container and the elements of a constructed one fill it exactly; for an SNMPv3
// message, the security parameters' OCTET STRING holds well-formed BER too, and so does an
// Opaque value that wraps a tagged value. Bytes after the message are not looked at.
bool IsWellFormedMessage(const unsigned char* data, size_t length);

// The parse step that every library session of the toolkit is opened with: checks the
// datagram (dropping a malformed one with a debug log line and a parse error, so the library
// frees the PDU and waits on) and hands a well-formed one to net-snmp's own parser, with the
// library session that is being read when there is one. Caller holds g_netsnmp_mutex (the
// library calls it while reading a session).
int ParseReceived(::snmp_session* session, ::snmp_pdu* pdu, unsigned char* data, size_t length);

} // namespace Inner
} // namespace SNMPSDK2
} // namespace VelmoraFramework
