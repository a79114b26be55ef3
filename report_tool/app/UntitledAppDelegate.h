// The report driver: one run of the report tool.
//
// initialize() scans the arguments for "-ZEANonFlatInstaller:YES" and sends
// the report: it reads the installer's hand-over files (HandOver.h), collects
// the host's facts (OS version, language, country, the maker's software
// installed under the system root), asks the printer named in the OLV file
// for its firmware version and installation date over USB or the network
// (OLVIOController), writes the report XML to "/tmp/result.xml" (0600,
// through the atomic writer; an old file or link there is unlinked first) and
// uploads it. When that old file or link cannot be removed or the report
// cannot be written (another user's in the shared /tmp), one line names the
// file and its owner and nothing is uploaded.
//
// Texts taken from outside (hand-over values, the page's fields) longer than
// 64 KiB are dropped with a log line, so the report stays small.
//
// The report dictionary, in the order its keys are filled:
//   InstallerVersion, CustomerID   settings AppVersion, CustomerID (when the settings load)
//   OS "MAC", Major, Minor, ProductType " "
//   ProcessorArchitecture "x64", Country, Language
//   InstalledSoftware              array of {SWName, SWVersion}
//   and, only when the OLV file exists:
//   MDL, SerialNum                 OLVInfo MDL, SerialNo (" " when missing or empty)
//   SALE_MODEL                     settings SALE_MODEL (" " and "ERROR: Sale model empty" when missing)
//   ConnectionType                 OLVInfo ConnectionType ("Not Connected" when missing, "Net" reported "Network")
//   FWVersion, InstalledDate       from the printer's report (" " when it lacks one)
//
// Host facts on Linux:
//   * OS version: the system's version text split at "." (three pieces: the
//     second and third; two: the second and "0"; one: "0" and "0"; more: no
//     OS keys).
//   * Language: the first entry of LANGUAGE, else the first set of LC_ALL,
//     LC_MESSAGES, LANG, without ".codeset" and "@modifier", "_" read as
//     "-"; zh-CN and zh-SG are "zh-Hans" (reported "CP"), zh-TW, zh-HK and
//     zh-MO "zh-Hant" ("CT"); otherwise the part before the first "-", upper
//     case. "C", "POSIX" or nothing: no key.
//   * Country: LC_ALL, LC_MESSAGES, LANG alike, named in US English by ICU;
//     the text between the first "(" and the first ")" when that ")" follows
//     the "(", else the whole name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PList.h"
#include "report_tool/app/HandOver.h"
#include "report_tool/app/OLVIOController.h"
#include "report_tool/xml/OLVDocuController.h"

namespace Quillon {

class UntitledAppDelegate {
public:
    static constexpr const char* kNonFlatOption = "-ZEANonFlatInstaller:";
    static constexpr const char* kReportPath = "/tmp/result.xml";
    static constexpr const char* kDefaultTwainVersion = "2.31.52:00";
    static constexpr const char* kDefaultDriverVersion = "1.06";

    // The value of an environment variable; empty when it is not set.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    // This process's environment.
    static Environment ProcessEnvironment();

    UntitledAppDelegate();
    virtual ~UntitledAppDelegate();
    UntitledAppDelegate(const UntitledAppDelegate&) = delete;
    UntitledAppDelegate& operator=(const UntitledAppDelegate&) = delete;

    // Scans `arguments` (the program's name included), then sends the
    // report.
    void initialize(const std::vector<std::string>& arguments);

    // Builds, writes and uploads the report; false when no report text could
    // be made or written (nothing is uploaded then).
    bool sendUserInfoToTLX();

    // The maker's software found for the OLV file's software list: an array
    // of {SWName, SWVersion} dictionaries (empty without the file).
    vf::plist::Value getSoftwareList();
    std::optional<std::string> fetchCountryName() const;
    // The report XML for a report dictionary; empty when none could be made.
    std::optional<std::string> getUploadXML(const vf::plist::Value& report) const;

    // The report dictionary for hand-over contents already read: `settings`
    // and `olv` empty when their files did not load, `olvFileExists` whether
    // the OLV file is there at all. Queries the printer as the OLV file says.
    vf::plist::Value makeReport(const std::optional<HandOver::Strings>& settings, bool olvFileExists,
                                const std::optional<HandOver::OLVHandOver>& olv);
    // The software rows for hand-over contents already read.
    vf::plist::Value softwareListFor(const std::optional<HandOver::OLVHandOver>& olv,
                                     const std::optional<HandOver::Strings>& settings) const;

    bool isNonFlatInstaller() const { return mIsNonFlatInstaller; }
    void setNonFlatInstaller(bool value) { mIsNonFlatInstaller = value; }
    void setEnvironment(Environment environment) { m_environment = std::move(environment); }

    // --- the rules, on their own ---
    // True when the last argument holding "-zeanonflatinstaller:" (any case)
    // ends, after its last exact "-ZEANonFlatInstaller:", in exactly "YES".
    static bool IsNonFlatInstaller(const std::vector<std::string>& arguments);
    // Major and minor for a version text; false when it gives none.
    static bool SplitProductVersion(const std::string& version, std::string& major, std::string& minor);
    static std::optional<std::string> LanguageCode(const Environment& environment);
    static std::optional<std::string> CountryName(const Environment& environment);
    // The model's prefix: the text before the character that precedes the
    // first "series" (any case); none without "series" or with it first.
    static std::optional<std::string> ModelPrefix(const std::string& model);
    // "Velmora" + the model without blanks + ".ds".
    static std::string DataSourceName(const std::string& model);

protected:
    // The printer's report text over USB (any printer) or from the address.
    virtual std::optional<std::string> fetchOverUSB();
    virtual std::optional<std::string> fetchOverNetwork(const std::string& address);

private:
    std::unique_ptr<OLVIOController> olvIoCtrl;
    std::unique_ptr<OLVDocuController> docuCtrl;
    bool mIsNonFlatInstaller = false;
    Environment m_environment;
};

} // namespace Quillon
