// The wireless-setup command family spoken over a USB printer's bulk pipes,
// as functions over bytes: the command headers, the set commands that carry
// an XML document, and the reading of the printer's answers.
//
// Header (8 bytes): 1B, 23 ("#") or 24 ("$", the printer that names the
// ORVOLV token), the command code, the phase (0 size or start, 1 data, 2 size
// of a quick scan), 00 00 00 00. A set command: 1B, 23 or 24, the code, the
// XML's length as a 24-bit big-endian number, the XML. Every answer is 8
// bytes: a size answer holds the data's length big-endian in bytes 4-7; a set
// or cancel command is acknowledged when byte 5 is 2 and byte 7 is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Quillon::Wireless {

// Command codes.
inline constexpr uint8_t kCurrentSetting = 0xF0;
inline constexpr uint8_t kSearchList = 0xF1;
inline constexpr uint8_t kSetWireless = 0xF2;
inline constexpr uint8_t kCheckConnection = 0xF3;
inline constexpr uint8_t kSetWPS = 0xF6;
inline constexpr uint8_t kCancelWPS = 0xF7;
inline constexpr uint8_t kSetWifiDirect = 0xF8;
inline constexpr uint8_t kWPSCheckConnection = 0xF9;

// Phases.
inline constexpr uint8_t kPhaseSize = 0;
inline constexpr uint8_t kPhaseData = 1;
inline constexpr uint8_t kPhaseQuickScan = 2;

inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kAnswerSize = 8;
inline constexpr size_t kSetPrefixSize = 6;
// A size answer above this is refused before any data is asked for.
inline constexpr uint32_t kMaxDataLength = 1u << 20;
// The 24-bit length field holds less than this.
inline constexpr size_t kMaxXmlLength = 1u << 24;
// Capability and state answers are read in full up to this many bytes.
inline constexpr size_t kTokenAnswerSize = 255;

using Header = std::array<uint8_t, kHeaderSize>;

Header MakeHeader(uint8_t code, uint8_t phase, bool idsCommand);

// The set command for `xml`; empty for XML of kMaxXmlLength bytes or more.
std::optional<std::vector<uint8_t>> MakeSetCommand(uint8_t code, bool idsCommand, std::span<const uint8_t> xml);

// The length a size answer announces; empty for an answer shorter than 8
// bytes or a length above kMaxDataLength.
std::optional<uint32_t> DataLength(std::span<const uint8_t> answer);

// Whether a set or cancel answer acknowledges the command.
bool Acknowledged(std::span<const uint8_t> answer);

// The data of a query as text: up to its first zero byte.
std::string DataText(std::span<const uint8_t> data);

// What a capability answer (0xC1/0xE0 value 0x100) offers.
struct Capability {
    bool idsCommand = false;        // "ORVOLV": the "$" header
    bool supportWPS = false;        // "WPS"
    bool supportWifiDirect = false; // "WFD"
};

// The answer's text is its first 255 bytes up to a zero byte. Empty when it
// names neither "ORVOLV" nor "OLV" (the printer does not speak the family).
std::optional<Capability> ParseCapability(std::span<const uint8_t> answer);

// Whether a state answer (0xC1/0xE0 value 0x1010) names both "READY" and
// "WLN", read like a capability answer.
bool StateReady(std::span<const uint8_t> answer);

} // namespace Quillon::Wireless
