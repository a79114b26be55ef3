// The UDP set-IP protocol's packets, as functions over bytes.
//
// Every packet begins with its type. Search requests (type 3, 65 bytes; type
// 11, 321 bytes) carry the request marker 00 00 F0 AF FF FF in bytes 1-6 and
// zeros elsewhere. A search reply (65 bytes) carries a reply marker (the
// request marker, or 01 00 F0 AF FF FF) in bytes 1-6, then printerName (20
// bytes), printerDesc (20), macAddr (6), ipAddr, subnetAddr and gateway (4
// each, first octet first); an extended reply (321 bytes) adds the printer's
// IEEE 1284 device id (256 bytes). Text fields end at their first zero byte or
// at the end of their field. The set packet (19 bytes): type, new address,
// mask and gateway, and the MAC address of the printer to set; its reply has
// the same layout with type 2.
//
// A reply is read into a dictionary of texts:
//   "packetType"   the type byte, decimal
//   "indString"    the marker's text up to its first zero byte
//   "printerName", "printerDesc"
//   "macAddr"      12 upper-case hex digits
//   "ipAddr", "subnetAddr", "gateway"   dotted decimal
//   "printerDevID", "printerModel"      extended replies only (the model when
//                                       the device id names a maker)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillon::SetIP {

inline constexpr uint16_t kPort = 6000;

inline constexpr uint8_t kSetReply = 2;
inline constexpr uint8_t kSearchRequest = 3;
inline constexpr uint8_t kSearchReply = 4;
inline constexpr uint8_t kExtendedSearchRequest = 11;
inline constexpr uint8_t kExtendedSearchReply = 12;

inline constexpr size_t kReplySize = 65;
inline constexpr size_t kExtendedReplySize = 321;
inline constexpr size_t kSetPacketSize = 19;

// Field offsets and sizes.
inline constexpr size_t kMarkerOffset = 1;
inline constexpr size_t kMarkerSize = 6;
inline constexpr size_t kNameOffset = 7;
inline constexpr size_t kNameSize = 20;
inline constexpr size_t kDescOffset = 27;
inline constexpr size_t kDescSize = 20;
inline constexpr size_t kMacOffset = 47;
inline constexpr size_t kMacSize = 6;
inline constexpr size_t kIpOffset = 53;
inline constexpr size_t kSubnetOffset = 57;
inline constexpr size_t kGatewayOffset = 61;
inline constexpr size_t kDevIdOffset = 65;
inline constexpr size_t kDevIdSize = 256;
inline constexpr size_t kSetMacOffset = 13;

using Entry = std::map<std::string, std::string>;
using SetPacket = std::array<uint8_t, kSetPacketSize>;

// A search request of `size` bytes.
std::vector<uint8_t> MakeSearchRequest(uint8_t type, size_t size);

// The datagram as a receive of `wanted` bytes takes it: a shorter one is
// refused, a longer one cut.
std::optional<std::span<const uint8_t>> FitDatagram(std::span<const uint8_t> datagram, size_t wanted);

// Whether bytes 1-6 hold one of the two reply markers.
bool HasReplyMarker(std::span<const uint8_t> reply);

// A text field: from `offset` up to the first zero byte, at most `size` bytes
// (and never past the end of `bytes`).
std::string FieldText(std::span<const uint8_t> bytes, size_t offset, size_t size);

// The device id of an extended reply.
std::string DeviceId(std::span<const uint8_t> reply);
// Whether an extended reply's device id holds `vendor` (exact case); never
// for an empty vendor.
bool FromVendor(std::span<const uint8_t> reply, std::string_view vendor);

// The dictionaries of a reply (65 bytes) and an extended reply (321 bytes);
// bytes past the end of a shorter span read as zeros.
Entry PacketToDictionary(std::span<const uint8_t> reply);
Entry PacketExToDictionary(std::span<const uint8_t> reply);

// The model of an extended reply's device id: the pieces between ";" but the
// last; the last piece naming "MFG:" without its first four characters, then
// " " and each piece naming "MDL:" without its first four characters. Empty
// without an MFG piece.
std::optional<std::string> PrinterModel(std::string_view deviceId);

// Drops every entry without a device id whose MAC address an entry with a
// device id has, keeping the order of the rest.
void RemoveDuplication(std::vector<Entry>& list);

// The set packet.
SetPacket MakeSetPacket(uint8_t type, const uint8_t ip[4], const uint8_t subnet[4], const uint8_t gateway[4],
                        const uint8_t mac[6]);

// Whether `reply` is a set reply (type 2) for the MAC address of `packet`.
bool IsSetReplyFor(std::span<const uint8_t> reply, std::span<const uint8_t> packet);

// "%d.%d.%d.%d" of four bytes, and the 12 hex digits of six.
std::string DottedAddress(const uint8_t* bytes);
std::string MacText(const uint8_t* bytes);

} // namespace Quillon::SetIP
