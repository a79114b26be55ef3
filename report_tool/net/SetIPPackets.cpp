/*
 * Builds and reads the set-IP protocol's packets purely in memory, with no sockets and no state
 * kept between calls. Outgoing packets are zero-filled and then have their fields copied to fixed
 * offsets. For incoming ones, the size, marker and vendor checks are separate functions that the
 * dictionary readers do not call, so a caller has to apply them first. The readers pad a reply to
 * its full size and turn its fields into texts, and RemoveDuplication then works on those texts.
 */
#include "report_tool/net/SetIPPackets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Quillon::SetIP {

namespace {

constexpr uint8_t kRequestMarker[kMarkerSize] = {0x00, 0x00, 0xF0, 0xAF, 0xFF, 0xFF};
constexpr uint8_t kAlternateMarker[kMarkerSize] = {0x01, 0x00, 0xF0, 0xAF, 0xFF, 0xFF};

// The first `size` bytes of `bytes`, zeros past its end.
std::vector<uint8_t> Padded(std::span<const uint8_t> bytes, size_t size)
{
    std::vector<uint8_t> out(size, 0);
    std::memcpy(out.data(), bytes.data(), std::min(size, bytes.size()));
    return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    // The result has at least one piece, even for an empty text, and PrinterModel relies on that
    // when it drops the last. "A;B;" gives "A", "B" and an empty piece. The pieces are views into
    // the caller's text and must not outlive it.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void CommonFields(const std::vector<uint8_t>& reply, Entry& entry)
{
    // Needs at least 65 bytes, since the gateway takes bytes 61-64; both callers pad first.
    entry["packetType"] = std::to_string(reply[0]);
    // The request marker begins with a zero byte, so this text is empty for it; the alternate
    // marker gives the single character 01.
    entry["indString"] = FieldText(reply, kMarkerOffset, kMarkerSize);
    entry["printerName"] = FieldText(reply, kNameOffset, kNameSize);
    entry["printerDesc"] = FieldText(reply, kDescOffset, kDescSize);
    entry["macAddr"] = MacText(reply.data() + kMacOffset);
    entry["ipAddr"] = DottedAddress(reply.data() + kIpOffset);
    entry["subnetAddr"] = DottedAddress(reply.data() + kSubnetOffset);
    entry["gateway"] = DottedAddress(reply.data() + kGatewayOffset);
}

const std::string* Value(const Entry& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() ? &found->second : nullptr;
}

bool HasDeviceId(const Entry& entry)
{
    // An empty id counts as none, because PacketExToDictionary sets the key even when the field
    // holds no text.
    const std::string* id = Value(entry, "printerDevID");
    return id != nullptr && !id->empty();
}

} // namespace

std::vector<uint8_t> MakeSearchRequest(uint8_t type, size_t size)
{
    // At least 7 bytes are allocated so that the type and marker always fit; the resize below then
    // cuts a smaller request to the size asked for.
    std::vector<uint8_t> request(std::max(size, kMarkerOffset + kMarkerSize), 0);
    request[0] = type;
    std::memcpy(request.data() + kMarkerOffset, kRequestMarker, kMarkerSize);
    request.resize(size);
    return request;
}

std::optional<std::span<const uint8_t>> FitDatagram(std::span<const uint8_t> datagram, size_t wanted)
{
    if (datagram.size() < wanted) {
        return std::nullopt;
    }
    return datagram.first(wanted);
}

bool HasReplyMarker(std::span<const uint8_t> reply)
{
    if (reply.size() < kMarkerOffset + kMarkerSize) {
        return false;
    }
    const uint8_t* marker = reply.data() + kMarkerOffset;
    return std::memcmp(marker, kRequestMarker, kMarkerSize) == 0 ||
           std::memcmp(marker, kAlternateMarker, kMarkerSize) == 0;
}

std::string FieldText(std::span<const uint8_t> bytes, size_t offset, size_t size)
{
    // This test must come before the subtraction, which would wrap around for an offset past the
    // end. It also makes DeviceId of a plain 65-byte reply empty, as its field would start at byte
    // 65.
    if (offset >= bytes.size()) {
        return std::string();
    }
    const std::span<const uint8_t> field = bytes.subspan(offset, std::min(size, bytes.size() - offset));
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
}

std::string DeviceId(std::span<const uint8_t> reply)
{
    return FieldText(reply, kDevIdOffset, kDevIdSize);
}

bool FromVendor(std::span<const uint8_t> reply, std::string_view vendor)
{
    // An empty word is found in every string, so without the first test it would match every
    // printer.
    return !vendor.empty() && DeviceId(reply).find(vendor) != std::string::npos;
}

Entry PacketToDictionary(std::span<const uint8_t> reply)
{
    const std::vector<uint8_t> bytes = Padded(reply, kReplySize);
    Entry entry;
    CommonFields(bytes, entry);
    return entry;
}

Entry PacketExToDictionary(std::span<const uint8_t> reply)
{
    const std::vector<uint8_t> bytes = Padded(reply, kExtendedReplySize);
    Entry entry;
    CommonFields(bytes, entry);
    const std::string deviceId = DeviceId(bytes);
    entry["printerDevID"] = deviceId;
    if (const std::optional<std::string> model = PrinterModel(deviceId)) {
        entry["printerModel"] = *model;
    }
    return entry;
}

std::optional<std::string> PrinterModel(std::string_view deviceId)
{
    std::vector<std::string_view> pieces = Split(deviceId, ';');
    pieces.pop_back(); // the last piece is not looked at
    std::optional<std::string> model;
    // The makers are read in a pass of their own, so the order of the pieces does not matter:
    // "MDL:X1;MFG:Abc;" gives "Abc X1". A later maker replaces an earlier one, while models add
    // up. A piece that matched has at least four characters, so substr(4) cannot throw.
    for (std::string_view piece : pieces) {
        if (piece.find("MFG:") != std::string_view::npos) {
            model = std::string(piece.substr(4));
        }
    }
    if (!model) {
        return std::nullopt;
    }
    for (std::string_view piece : pieces) {
        if (piece.find("MDL:") != std::string_view::npos) {
            model->append(" ").append(piece.substr(4));
        }
    }
    return model;
}

void RemoveDuplication(std::vector<Entry>& list)
{
    size_t i = 0;
    while (i < list.size()) {
        bool duplicate = false;
        // Only entries without a device id can be dropped. Two such entries sharing a MAC address
        // both stay unless a third one with an id has it too.
        if (!HasDeviceId(list[i])) {
            const std::string* mac = Value(list[i], "macAddr");
            for (size_t j = 0; mac != nullptr && j < list.size() && !duplicate; ++j) {
                const std::string* other = Value(list[j], "macAddr");
                duplicate = j != i && HasDeviceId(list[j]) && other != nullptr && *other == *mac;
            }
        }
        if (duplicate) {
            // The index stays put after an erase, because the next entry has moved into this
            // place.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

SetPacket MakeSetPacket(uint8_t type, const uint8_t ip[4], const uint8_t subnet[4], const uint8_t gateway[4],
                        const uint8_t mac[6])
{
    // The fields fill the packet exactly: type in byte 0, address 1-4, mask 5-8, gateway 9-12 and
    // MAC 13-18.
    SetPacket packet{};
    packet[0] = type;
    std::memcpy(packet.data() + 1, ip, 4);
    std::memcpy(packet.data() + 5, subnet, 4);
    std::memcpy(packet.data() + 9, gateway, 4);
    std::memcpy(packet.data() + kSetMacOffset, mac, kMacSize);
    return packet;
}

bool IsSetReplyFor(std::span<const uint8_t> reply, std::span<const uint8_t> packet)
{
    // Both lengths are tested before any byte is read. Comparing the MAC keeps another printer's
    // reply from being taken for this one.
    return reply.size() >= kSetPacketSize && packet.size() >= kSetPacketSize && reply[0] == kSetReply &&
           std::memcmp(reply.data() + kSetMacOffset, packet.data() + kSetMacOffset, kMacSize) == 0;
}

std::string DottedAddress(const uint8_t* bytes)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string MacText(const uint8_t* bytes)
{
    // Each byte gives two digits with its leading zero, so 0A stays "0A" and equal addresses give
    // equal texts, as RemoveDuplication needs.
    char text[13];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

} // namespace Quillon::SetIP
