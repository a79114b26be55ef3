// The report tool's hand-over readers: the installer's settings and OLV
// files, through the property-list value tree, into the report dictionary
// (no device query: the printer's answer is fixed; a fixed system root with
// some of the maker's software) and out as the report XML.
//
// Input: one property list (XML or binary), written to a file of our own and
// read through the hand-over readers both as the settings file and as the
// OLV file, once flat and once non-flat.
//
// The readers take the file (it is ours) and agree with the value readers,
// no text taken over is longer than the field limit, the printer's page
// address is well formed, the report keeps its keys in their order, every
// software row has a name and a version, and the report XML parses with
// libxml2 whenever the input's texts are all valid XML characters.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"
#include "platform/xml/Xml.h"
#include "report_tool/app/HandOver.h"
#include "report_tool/app/OLVIOController.h"
#include "report_tool/app/UntitledAppDelegate.h"

using namespace Quillon;
using vf::plist::Value;

namespace {

// The printer's queries answered with a fixed report.
class Driver : public UntitledAppDelegate {
protected:
    std::optional<std::string> fetchOverUSB() override { return kAnswer; }
    std::optional<std::string> fetchOverNetwork(const std::string&) override { return kAnswer; }

private:
    static constexpr const char* kAnswer = "<TLX><AMPV><SystemFirmwareVersion>1.20.04</SystemFirmwareVersion>"
                                           "<SystemInstalledDate>2026-03-14</SystemInstalledDate></AMPV></TLX>";
};

// True when every key and text of the tree could stand in XML.
bool AllTextsValid(const Value& value)
{
    switch (value.type()) {
    case Value::Type::String: return vf::plist::IsWritableText(*value.asString());
    case Value::Type::Array:
        for (const Value& item : value.items()) {
            if (!AllTextsValid(item)) {
                return false;
            }
        }
        return true;
    case Value::Type::Dictionary:
        for (const Value::Entry& entry : value.entries()) {
            if (!vf::plist::IsWritableText(entry.first) || !AllTextsValid(entry.second)) {
                return false;
            }
        }
        return true;
    default: return true;
    }
}

// A property list with one text entry, under the root.
void Put(const std::string& root, const std::string& designed, const char* key, const std::string& text)
{
    const std::string path = root + designed;
    vf::paths::CreateDirectories(vf::paths::ParentDirectory(path));
    Value info = Value::Dictionary();
    info.set(key, Value::String(text));
    const std::string xml = vf::plist::ToXml(info);
    VFFuzz::WriteFile(path, reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
}

void Put(const std::string& root, const std::string& designed, const std::string& version)
{
    Put(root, designed, "CFBundleShortVersionString", version);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    const std::string root = VFFuzz::TempFolder() + "/root";
    Put(root, "/System/Library/CoreServices/SystemVersion.plist", "ProductVersion", "10.6.8");
    Put(root, "/Applications/Velmora/Ledgerine.app/Contents/Info.plist", "3.2.0");
    Put(root, "/Library/Image Capture/TWAIN Data Sources/VelmoraTJ-4520W.ds/Contents/Info.plist", "2.40.10");
    Put(root, "/Library/Image Capture/TWAIN Data Sources/VelmoraScanvale.ds/Contents/Info.plist", "2.0");
    Put(root, "/Library/Printers/Velmora/TJ-1660/Version.plist", "1.2");
    Put(root, "/Library/Printers/Velmora/tj-166/Version.plist", "1.3");
    vf::paths::SetSystemRoot(root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<Value> parsed = vf::plist::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) {
        return 0;
    }
    const std::string file = VFFuzz::TempFolder() + "/handover.plist";
    VF_FUZZ_CHECK(VFFuzz::WriteFile(file, data, size));
    bool settingsFound = false;
    bool olvFound = false;
    const std::optional<HandOver::Strings> settings = HandOver::ReadSettings(file, &settingsFound);
    const std::optional<HandOver::OLVHandOver> olv = HandOver::ReadOLV(file, &olvFound);
    VF_FUZZ_CHECK(settingsFound && olvFound);
    VF_FUZZ_CHECK(settings == HandOver::SettingsFromValue(*parsed));
    VF_FUZZ_CHECK(settings.has_value() == parsed->isDictionary());
    VF_FUZZ_CHECK(olv.has_value() == parsed->isDictionary());
    const bool valid = AllTextsValid(*parsed);

    if (settings) {
        for (const auto& [key, text] : *settings) {
            VF_FUZZ_CHECK(key.size() <= HandOver::kMaxFieldBytes && text.size() <= HandOver::kMaxFieldBytes);
        }
    }
    if (olv && olv->info) {
        for (const auto& [key, text] : *olv->info) {
            VF_FUZZ_CHECK(key.size() <= HandOver::kMaxFieldBytes && text.size() <= HandOver::kMaxFieldBytes);
        }
        if (const std::string* address = HandOver::Find(olv->info, HandOver::kIP)) {
            // Anything but an IPv6 literal stands as given; a literal (with or
            // without brackets) is bracketed, its zone escaped.
            const std::string url = OLVIOController::TLXPageURL(*address);
            const std::string bare = address->size() >= 2 && address->front() == '[' && address->back() == ']'
                                         ? address->substr(1, address->size() - 2)
                                         : *address;
            in6_addr six{};
            const std::string literal = bare.substr(0, bare.find('%'));
            if (literal.find(':') == std::string::npos || inet_pton(AF_INET6, literal.c_str(), &six) != 1) {
                VF_FUZZ_CHECK(url == "http://" + *address + "/tlx/tlx.xml");
            } else {
                VF_FUZZ_CHECK(url.rfind("http://[" + literal, 0) == 0);
                VF_FUZZ_CHECK(url.size() >= 21 && url.compare(url.size() - 13, 13, "]/tlx/tlx.xml") == 0);
                for (size_t i = 8; i + 13 < url.size(); ++i) {
                    const unsigned char c = static_cast<unsigned char>(url[i]);
                    VF_FUZZ_CHECK(std::isalnum(c) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_' ||
                                  c == '~');
                }
            }
        }
    }

    for (bool nonFlat : {false, true}) {
        Driver driver;
        driver.setNonFlatInstaller(nonFlat);
        driver.setEnvironment([](const char* name) -> std::optional<std::string> {
            return std::string_view(name) == "LANG" ? std::optional<std::string>("en_GB.UTF-8") : std::nullopt;
        });
        const Value report = driver.makeReport(settings, true, olv);
        VF_FUZZ_CHECK(report.isDictionary());
        VF_FUZZ_CHECK(!report.entries().empty() && report.entries().front().first != "MDL");
        const Value* software = report.find("InstalledSoftware");
        VF_FUZZ_CHECK(software != nullptr && software->isArray());
        for (const Value& row : software->items()) {
            VF_FUZZ_CHECK(row.findString("SWName") != nullptr && row.findString("SWVersion") != nullptr);
        }
        const std::optional<std::string> xml = driver.getUploadXML(report);
        VF_FUZZ_CHECK(xml.has_value());
        if (valid) {
            VF_FUZZ_CHECK(vf::xml::Document::Parse(*xml) != nullptr);
        }
    }
    return 0;
}
