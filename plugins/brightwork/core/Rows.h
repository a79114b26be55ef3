// What the Brightwork pane derives from the selected download-list rows and
// from its row objects, without Qt: component types and their labels, the
// size text, download percentages and status texts, destination file names,
// the customer-id query and answer, the software list and the hand-over file.
//
// A row is one ticked download-list row as Fetchwell wrote it to
// "/tmp/SelectedInput.plist": a dictionary of child element -> {"text", ...}.
//
// Nothing throws; no file is read or written here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/PList.h"

namespace brightwork {

using Rows = std::vector<vf::plist::Value>;

struct ComponentType {
    const char* typeText;     // the row's TYPE text
    const char* labelKey;     // the table's label (localisation key)
    const char* softwareName; // the name in the software list
};

// The six component types.
const std::array<ComponentType, 6>& ComponentTypes();
// The type whose TYPE text is exactly `typeText`.
const ComponentType* TypeForText(std::string_view typeText);
// The row's type (its TYPE text), if it is one of the six.
const ComponentType* TypeOfRow(const vf::plist::Value& row);

// The software list: the names of the rows whose type is one of the six, in
// row order.
std::vector<std::string> SoftwareList(const Rows& rows);

// SIZE text read like intValue (leading blanks, a sign, digits up to another
// character, saturating at 32 bits), times 2^-20 in single precision, as
// "%1.2f MB" with "." whatever the locale.
std::string SizeText(std::string_view sizeText);

// The download percentage: received / expected x 100 x 100 / 100 in single
// precision; none unless 0 < expected and received < expected.
std::optional<double> Percentage(int64_t received, int64_t expected);

// A row object's state as the status column reads it.
struct RowState {
    double percent = 0.0;      // 0 at start, 100 when the download finished
    std::string installStatus; // "", "Installing", "Installed" or "Failed"
    std::string cancelStatus;  // "" or "CancelDownload"
    int errorCode = 0;         // the error that ended the download, 0 while none
};
inline constexpr const char* kInstalling = "Installing";
inline constexpr const char* kInstalled = "Installed";
inline constexpr const char* kInstallFailed = "Failed";
inline constexpr const char* kCancelDownload = "CancelDownload";

// The status text's localisation key ("" for none): "Connecting" for a
// percentage in [0, 1), "Downloading" in [1, 98), "Downloaded" from 98 (none
// when negative); then "Installing" / "Installed" / "Fail" by the install
// state, "Canceled" when cancelled, and for a download error "Canceled"
// (-3003, the file cannot be written) or "Fail" (any other).
std::string StatusKey(const RowState& state);

// The destination file names in "/tmp/Download" of the rows' addresses: the
// last piece of each address split at "/" (a query stays part of it). An
// empty piece, ".", "..", one starting with ".", one that is no safe file name
// or too long, and one whose name or name without extension repeats an
// earlier row's becomes "component-<row>" plus the piece's extension (letters
// and digits only, when it has one).
std::vector<std::string> DestinationNames(const std::vector<std::string>& addresses);
// A file name without its last extension ("Scanner.cpio.gz" -> "Scanner.cpio").
std::string WithoutExtension(const std::string& name);
// A file name's last extension ("" for none; "Pelluce.app" -> "app").
std::string Extension(const std::string& name);

// The customer-id query: `base` + "/TS/GetCustomerID.aspx?CustomerID=" and,
// when `stored` is not blank, `stored` escaped as a query value (UTF-8;
// A-Z a-z 0-9 - . _ ~ kept).
std::string CustomerIDAddress(std::string_view base, const std::optional<std::string>& stored);
// The most of the customer-id answer that is taken: a longer answer counts as
// a failed query.
inline constexpr int64_t kCustomerIDAnswerLimit = int64_t(64) << 10;
// The identifier in a whole answer: the text between `<CustomerID id="` and
// the next `">`; none for an answer without it, one that is not UTF-8, or a
// value a property list cannot hold.
std::optional<std::string> ParseCustomerID(std::string_view answer);

// Line 3 of the pane: "[ MFG MDL ]" from the printer identity, "(null)" for a
// missing one, or "[ CODE ]" when both are missing.
std::string PrinterLine(const vf::plist::Value* olvInfo);

// The hand-over dictionary for the device-report tool: {"OLVInfo": the
// model's identity (only when it is a dictionary), "SoftwareList": names}.
vf::plist::Value HandOver(const std::optional<vf::plist::Value>& olvInfo, const std::vector<std::string>& softwareList);

} // namespace brightwork
