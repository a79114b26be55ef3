// The report tool's hand-over readers: the installer's settings and OLV
// files, through the property-list value tree, into the report dictionary
// (no device query: the printer's answer is fixed; a fixed system root with
// some of the maker's software) and out as the report XML.
//
// Input: one property list (XML or binary); it is read both as the settings
// file and as the OLV file, once flat and once non-flat.
//
// The report keeps its keys in their order, every software row has a name
// and a version, and the report XML parses with libxml2 whenever the input's
// texts are all valid XML characters.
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
#include "report_tool/HandOver.h"
#include "report_tool/UntitledAppDelegate.h"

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
    const std::optional<HandOver::Strings> settings = HandOver::SettingsFromValue(*parsed);
    const std::optional<HandOver::OLVHandOver> olv = HandOver::OLVFromValue(*parsed);
    VF_FUZZ_CHECK(settings.has_value() == parsed->isDictionary());
    VF_FUZZ_CHECK(olv.has_value() == parsed->isDictionary());
    const bool valid = AllTextsValid(*parsed);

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
