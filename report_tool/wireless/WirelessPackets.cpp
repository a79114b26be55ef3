/*
 * Builds the commands and interprets the answers of the wireless setup protocol, purely on bytes
 * and with no state of its own, so the transfers are the caller's work. The idsCommand flag found
 * by ParseCapability decides the second byte in both MakeHeader and MakeSetCommand. DataLength
 * bounds the length that a size answer gives, and DataText, which also underlies the token checks,
 * turns bytes into text.
 */
#include "report_tool/wireless/WirelessPackets.h"

#include <algorithm>
#include <cstring>

namespace Quillon::Wireless {

namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kHash = 0x23;
constexpr uint8_t kDollar = 0x24;

// A token answer as text: at most kTokenAnswerSize bytes, up to a zero byte.
std::string TokenText(std::span<const uint8_t> answer)
{
    // Asking `first` for more than the span holds is undefined, hence the smaller of the two
    // sizes.
    return DataText(answer.first(std::min(answer.size(), kTokenAnswerSize)));
}

bool Has(const std::string& text, const char* token)
{
    return text.find(token) != std::string::npos;
}

} // namespace

Header MakeHeader(uint8_t code, uint8_t phase, bool idsCommand)
{
    return Header{kEscape, idsCommand ? kDollar : kHash, code, phase, 0, 0, 0, 0};
}

std::optional<std::vector<uint8_t>> MakeSetCommand(uint8_t code, bool idsCommand, std::span<const uint8_t> xml)
{
    if (xml.size() >= kMaxXmlLength) {
        return std::nullopt;
    }
    std::vector<uint8_t> command(xml.size() + kSetPrefixSize, 0);
    command[0] = kEscape;
    command[1] = idsCommand ? kDollar : kHash;
    command[2] = code;
    // For 300 bytes of XML the three length bytes are 00 01 2C and the command is 306 bytes long.
    command[3] = static_cast<uint8_t>(xml.size() >> 16);
    command[4] = static_cast<uint8_t>(xml.size() >> 8);
    command[5] = static_cast<uint8_t>(xml.size());
    if (!xml.empty()) {
        std::memcpy(command.data() + kSetPrefixSize, xml.data(), xml.size());
    }
    return command;
}

std::optional<uint32_t> DataLength(std::span<const uint8_t> answer)
{
    if (answer.size() < kAnswerSize) {
        return std::nullopt;
    }
    const uint32_t length = (static_cast<uint32_t>(answer[4]) << 24) | (static_cast<uint32_t>(answer[5]) << 16) |
                            (static_cast<uint32_t>(answer[6]) << 8) | answer[7];
    if (length > kMaxDataLength) {
        return std::nullopt;
    }
    return length;
}

bool Acknowledged(std::span<const uint8_t> answer)
{
    return answer.size() >= kAnswerSize && answer[5] == 2 && answer[7] == 0;
}

std::string DataText(std::span<const uint8_t> data)
{
    const auto end = std::find(data.begin(), data.end(), uint8_t{0});
    return std::string(data.begin(), end);
}

std::optional<Capability> ParseCapability(std::span<const uint8_t> answer)
{
    const std::string text = TokenText(answer);
    Capability capability;
    // ORVOLV contains OLV, so it has to be tested first; the other way round such a printer would
    // lose its idsCommand flag.
    if (Has(text, "ORVOLV")) {
        capability.idsCommand = true;
    } else if (!Has(text, "OLV")) {
        return std::nullopt;
    }
    capability.supportWPS = Has(text, "WPS");
    capability.supportWifiDirect = Has(text, "WFD");
    return capability;
}

bool StateReady(std::span<const uint8_t> answer)
{
    const std::string text = TokenText(answer);
    return Has(text, "READY") && Has(text, "WLN");
}

} // namespace Quillon::Wireless
