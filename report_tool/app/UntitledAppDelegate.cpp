/*
 * Collects facts about this Mac, the installed printer software and the connected printer, turns
 * them into XML, writes that to kReportPath and starts the upload. Control runs from initialize
 * through sendUserInfoToTLX to makeReport, softwareListFor and getUploadXML; the installer flag
 * has to be set before that chain starts, because softwareListFor reads it. The input comes from
 * the hand-over files, the environment, property lists under the system root and the printer's own
 * page. A missing fact mostly costs one key or row, or becomes a blank. An empty XML text or a
 * report file that cannot be replaced ends the run before the upload.
 */
#include "report_tool/app/UntitledAppDelegate.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/files/AtomicFile.h"
#include "platform/files/HandOverFile.h"
#include "platform/paths/Paths.h"
#include "platform/system/SystemFacts.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

using vf::plist::Value;

// A designed path: it goes through vf::paths::SystemPath before any file access, as does the
// driver folder below.
constexpr const char* kTwainFolder = "/Library/Image Capture/TWAIN Data Sources";
constexpr const char* kDriverFolder = "/Library/Printers/Velmora";

std::string Lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char holds for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A locale name without ".codeset" and "@modifier"; empty for "C", "POSIX"
// and an empty name.
std::optional<std::string> LocaleName(const std::string& value)
{
    // With neither mark present the search gives npos and substr keeps the whole text.
    // "de_DE.UTF-8@euro" becomes "de_DE", and ".UTF-8" becomes empty and is refused below.
    const std::string name = value.substr(0, value.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return std::nullopt;
    }
    return name;
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::optional<std::string> LocaleVariable(const UntitledAppDelegate::Environment& environment)
{
    // The order is the POSIX precedence. A variable that is set but empty counts as unset, so
    // LC_ALL="" still lets LANG decide.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::optional<std::string> value = environment(name);
        if (value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// Loads the Info.plist at `path`: false when it does not load (missing, not
// a property list, not a dictionary). Its bundle version,
// CFBundleShortVersionString else CFBundleVersion, goes to `version` (empty
// when it has neither).
bool LoadBundleVersion(const std::string& path, std::optional<std::string>& version)
{
    // Cleared first, so a caller never sees an older version after a failed load.
    version.reset();
    Value info;
    int error = 0;
    if (vf::plist::Read(path, info, error) != vf::plist::ReadStatus::Ok || !info.isDictionary()) {
        return false;
    }
    // Presence alone decides: an empty short version still wins over CFBundleVersion.
    if (const std::string* text = info.findString("CFBundleShortVersionString")) {
        version = *text;
    } else if (const std::string* text = info.findString("CFBundleVersion")) {
        version = *text;
    }
    return true;
}

// The bundle version of the Info.plist at `path`; empty when the file does
// not load or has neither key.
std::optional<std::string> BundleVersionAt(const std::string& path)
{
    std::optional<std::string> version;
    // The result is dropped on purpose of the signature: a file that does not load and one without
    // a version look alike here. The generic TWAIN step in softwareListFor needs that difference
    // and calls LoadBundleVersion itself.
    LoadBundleVersion(path, version);
    return version;
}

// The same for a designed location under the system root.
std::optional<std::string> BundleVersion(const char* designed)
{
    std::string path;
    if (!vf::paths::SystemPath(designed, path)) {
        return std::nullopt;
    }
    return BundleVersionAt(path);
}

// The names in a designed folder under the system root, sorted bytewise.
std::vector<std::string> Listing(const char* designed, std::string& folder)
{
    std::vector<std::string> names;
    if (!vf::paths::SystemPath(designed, folder)) {
        return names;
    }
    vf::files::ListFolder(folder, names);
    // Callers join these names to `folder` to build paths, so a name that IsSafeName refuses must
    // not get through.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !vf::paths::IsSafeName(name); }),
                names.end());
    return names;
}

void AddRow(Value& rows, const std::string& name, const std::string& version)
{
    rows.append(Value::DictionaryOf({{"SWName", Value::String(name)}, {"SWVersion", Value::String(version)}}));
}

// An absent version means no row, which is how a program that is chosen but not found stays out of
// the list. A version that is set but empty still adds one.
void AddRowIf(Value& rows, const char* name, const std::optional<std::string>& version)
{
    if (version) {
        AddRow(rows, name, *version);
    }
}

void SetText(Value& report, const char* key, const std::string& text)
{
    report.set(key, Value::String(text));
}

// A text that is set and not empty, else one blank.
std::string OrBlank(const std::string* text)
{
    return text != nullptr && !text->empty() ? *text : std::string(" ");
}

} // namespace

// The returned function reads the environment at each call and copies the value, since a later
// change to the environment may invalidate getenv's pointer. Unset gives nullopt, while set but
// empty gives an empty string; the callers treat both as unset.
UntitledAppDelegate::Environment UntitledAppDelegate::ProcessEnvironment()
{
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

UntitledAppDelegate::UntitledAppDelegate()
    : olvIoCtrl(std::make_unique<OLVIOController>()), docuCtrl(std::make_unique<OLVDocuController>()),
      m_environment(ProcessEnvironment())
{}

UntitledAppDelegate::~UntitledAppDelegate() = default;

// The option is looked for anywhere in each argument, and every match overwrites the answer, so
// the last one decides: the option with "YES" followed by the option with "NO" gives false. No
// match gives false.
bool UntitledAppDelegate::IsNonFlatInstaller(const std::vector<std::string>& arguments)
{
    static const std::string option = kNonFlatOption;
    static const std::string lowerOption = Lower(option);
    bool nonFlat = false;
    for (const std::string& argument : arguments) {
        if (Lower(argument).find(lowerOption) == std::string::npos) {
            continue;
        }
        // The search above ignores case, this one does not. The value is cut off only behind an
        // exactly spelled option; otherwise the whole argument is compared with "YES". The value
        // itself must be in capitals.
        const size_t last = argument.rfind(option);
        const std::string piece = last == std::string::npos ? argument : argument.substr(last + option.size());
        nonFlat = piece == "YES";
    }
    return nonFlat;
}

void UntitledAppDelegate::initialize(const std::vector<std::string>& arguments)
{
    // Must come before the report is made: softwareListFor uses the flag to choose between
    // versions from the settings and versions read from disk.
    mIsNonFlatInstaller = IsNonFlatInstaller(arguments);
    sendUserInfoToTLX();
}

// Drops the first piece and reports the next two: "10.15.7" gives "15" and "7", "11.2" gives "2"
// and "0", "14" gives "0" and "0". An empty version or one of four or more pieces gives false and
// leaves both outputs untouched.
bool UntitledAppDelegate::SplitProductVersion(const std::string& version, std::string& major, std::string& minor)
{
    if (version.empty()) {
        return false;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    // Empty pieces are kept and counted, so "10.15." has three pieces and an empty minor.
    for (;;) {
        const size_t dot = version.find('.', start);
        pieces.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    switch (pieces.size()) {
    case 3:
        major = pieces[1];
        minor = pieces[2];
        return true;
    case 2:
        major = pieces[1];
        minor = "0";
        return true;
    case 1:
        major = "0";
        minor = "0";
        return true;
    default: return false;
    }
}

// Takes the first non-empty entry of LANGUAGE, else the locale variables, and reduces it to a
// capital code: ":de_AT:en" gives "de_AT", then "de-AT", then "DE". "zh_TW.UTF-8" passes through
// "zh-Hant" and gives "CT".
std::optional<std::string> UntitledAppDelegate::LanguageCode(const Environment& environment)
{
    std::optional<std::string> chosen;
    if (const std::optional<std::string> list = environment("LANGUAGE"); list && !list->empty()) {
        size_t start = 0;
        // The bound includes size() because a list ending in a colon leaves start there; substr
        // accepts that position and gives an empty entry.
        while (start <= list->size() && !chosen) {
            const size_t colon = list->find(':', start);
            const std::string entry =
                list->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!entry.empty()) {
                chosen = entry;
            }
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    if (!chosen) {
        chosen = LocaleVariable(environment);
    }
    if (!chosen) {
        return std::nullopt;
    }
    // Once an entry is chosen there is no second try: LANGUAGE="C" gives no language even when
    // LANG names one.
    std::optional<std::string> name = LocaleName(*chosen);
    if (!name) {
        return std::nullopt;
    }
    std::replace(name->begin(), name->end(), '_', '-');
    std::string language = *name;
    // Regions are folded into the two scripts first, so that one later step covers "zh-CN" and
    // "zh-Hans" alike. A bare "zh" matches neither and ends as "ZH".
    if (language == "zh-CN" || language == "zh-SG") {
        language = "zh-Hans";
    } else if (language == "zh-TW" || language == "zh-HK" || language == "zh-MO") {
        language = "zh-Hant";
    }
    if (language == "zh-Hans") {
        language = "CP";
    } else if (language == "zh-Hant") {
        language = "CT";
    }
    // "CP" and "CT" hold no hyphen and pass unchanged; other tags lose everything from the first
    // hyphen on.
    language = Upper(language.substr(0, language.find('-')));
    if (language.empty()) {
        return std::nullopt;
    }
    return language;
}

// Lets ICU name the locale in English and takes the text in parentheses: "de_DE.UTF-8" becomes
// "German (Germany)" and then "Germany". LANGUAGE is not consulted here, unlike in LanguageCode.
std::optional<std::string> UntitledAppDelegate::CountryName(const Environment& environment)
{
    const std::optional<std::string> variable = LocaleVariable(environment);
    if (!variable) {
        return std::nullopt;
    }
    std::optional<std::string> name = LocaleName(*variable);
    if (!name) {
        return std::nullopt;
    }
    std::replace(name->begin(), name->end(), '-', '_');
    // createInstance hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(icu::Locale("en_US")));
    if (!names) {
        return std::nullopt;
    }
    icu::UnicodeString display;
    names->localeDisplayName(name->c_str(), display);
    std::string text;
    display.toUTF8String(text);
    const size_t open = text.find('(');
    const size_t close = text.find(')');
    // Requiring close behind open keeps the length below from wrapping around. A locale without a
    // region, such as "de", has no parentheses and keeps its full display name, "German".
    if (open != std::string::npos && close != std::string::npos && close > open) {
        text = text.substr(open + 1, close - open - 1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Gives the part before "series" in any case, less the one character in front of it: in "X420
// Series" the word starts at 5, so the first 4 characters, "X420", remain. A match at 0 is refused
// because series - 1 would wrap to a huge length. Lower keeps the length, so the position also
// fits the original text.
std::optional<std::string> UntitledAppDelegate::ModelPrefix(const std::string& model)
{
    const size_t series = Lower(model).find("series");
    if (series == std::string::npos || series == 0) {
        return std::nullopt;
    }
    return model.substr(0, series - 1);
}

// Only blanks are removed and case is kept: "X420 Series" gives "VelmoraX420Series.ds". The caller
// compares without regard to case.
std::string UntitledAppDelegate::DataSourceName(const std::string& model)
{
    std::string compact;
    for (char c : model) {
        if (c != ' ') {
            compact.push_back(c);
        }
    }
    return "Velmora" + compact + ".ds";
}

std::optional<std::string> UntitledAppDelegate::fetchCountryName() const
{
    return CountryName(m_environment);
}

// Reads both hand-over files anew at each call. The report does not come this way:
// sendUserInfoToTLX reads them once and passes them down, so the whole report rests on one
// reading.
Value UntitledAppDelegate::getSoftwareList()
{
    const std::optional<HandOver::OLVHandOver> olv = HandOver::ReadOLV();
    const std::optional<HandOver::Strings> settings = HandOver::ReadSettings();
    return softwareListFor(olv, settings);
}

// Builds the rows in the fixed order of the code, whatever the order of the hand-over's list. A
// program gets a row only when its type was chosen and a version is known, except for the TWAIN
// source and the printer driver, which have fixed fallback versions. Without an OLV hand-over the
// array is empty.
Value UntitledAppDelegate::softwareListFor(const std::optional<HandOver::OLVHandOver>& olv,
                                           const std::optional<HandOver::Strings>& settings) const
{
    Value rows = Value::Array();
    if (!olv) {
        return rows;
    }
    const std::vector<std::string>& list = olv->softwareList;
    // Types must match exactly, case included. One type can govern several rows: "Orvanta" stands
    // behind two, kScanDriver behind "Veyra", "Quorrel", "ICDM" and the TWAIN rows.
    auto chosen = [&](const char* type) { return std::find(list.begin(), list.end(), type) != list.end(); };
    const bool nonFlat = mIsNonFlatInstaller;

    if (chosen("PC fax Utility")) {
        AddRowIf(rows, "PC Fax", BundleVersion("/Applications/Velmora/Ledgerine.app/Contents/Info.plist"));
    }
    if (chosen("Orvanta")) {
        AddRowIf(rows, "Chromele", BundleVersion("/Applications/Velmora/Velmora Chromele.app/Contents/Info.plist"));
    }
    if (chosen("Scrivane")) {
        AddRowIf(rows, "Scrivane", BundleVersion("/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist"));
    }
    if (chosen(HandOver::kScanDriver)) {
        AddRowIf(rows, "Veyra", BundleVersion("/Applications/Velmora/Veyra.app/Contents/Info.plist"));
    }
    if (chosen("Orvanta")) {
        AddRowIf(rows, "Orvanta",
                 BundleVersion("/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist"));
    }
    if (chosen(HandOver::kPellucid)) {
        // A non-flat installer's version comes from the settings under the same key as the type,
        // and the disk is not looked at. The TWAIN and driver steps below split in the same way.
        if (nonFlat) {
            if (const std::string* version = HandOver::Find(settings, HandOver::kPellucid)) {
                AddRow(rows, "Pellucid", *version);
            }
        } else {
            AddRowIf(rows, "Pellucid",
                     BundleVersion("/Library/Printers/Velmora/Utilities/PL/Pelluce.app/Contents/Info.plist"));
        }
    }
    if (chosen(HandOver::kScanDriver)) {
        AddRowIf(rows, "Quorrel",
                 BundleVersion("/Library/Application Support/Velmora/Quorrel/Quorrel.app/Contents/Info.plist"));
        AddRowIf(rows, "ICDM", BundleVersion("/Library/Image Capture/Devices/Velmora Scanner.app/Contents/Info.plist"));
    }

    const std::string* model = HandOver::Find(olv->info, HandOver::kModel);
    if (chosen(HandOver::kScanDriver) && model != nullptr) {
        if (nonFlat) {
            if (const std::string* version = HandOver::Find(settings, HandOver::kScanDriver)) {
                AddRow(rows, "Twain", *version);
            }
        } else {
            const std::string source = DataSourceName(*model);
            std::string folder;
            // Stays false also when a matching entry exists but yields no version, so the generic
            // source is then tried as well.
            bool added = false;
            // The search does not stop at the first match: on a case-sensitive volume several
            // entries can match, and each with a version gets a row under its name as found on
            // disk.
            for (const std::string& entry : Listing(kTwainFolder, folder)) {
                if (strcasecmp(entry.c_str(), source.c_str()) != 0) {
                    continue;
                }
                if (const std::optional<std::string> version =
                        BundleVersionAt(folder + "/" + entry + "/Contents/Info.plist")) {
                    AddRow(rows, entry + " Twain", *version);
                    added = true;
                }
            }
            if (!added) {
                // The generic data source; the fixed version only when it does
                // not load. One that loads without a version adds no row.
                std::string path;
                std::optional<std::string> version;
                // The && keeps LoadBundleVersion from running on an unresolved path; `loaded` is
                // then false and the fixed version is used.
                const bool loaded = vf::paths::SystemPath(kTwainFolder, path) &&
                                    LoadBundleVersion(path + "/VelmoraScanvale.ds/Contents/Info.plist", version);
                if (!loaded) {
                    AddRow(rows, "Twain", kDefaultTwainVersion);
                } else if (version) {
                    AddRow(rows, "Twain", *version);
                }
            }
        }
    }

    // Without a model, or with one that lacks "series", there is no prefix and so no driver row,
    // not even one with the default version.
    const std::optional<std::string> prefix = model != nullptr ? ModelPrefix(*model) : std::nullopt;
    if (chosen(HandOver::kPrintDriver) && prefix) {
        if (nonFlat) {
            if (const std::string* version = HandOver::Find(settings, HandOver::kPrintDriver)) {
                AddRow(rows, "Printer Driver", *version);
            }
        } else {
            std::string folder;
            bool added = false;
            // Driver folders are named by the prefix alone: model "X420 Series" looks for "X420"
            // or "x420" and reads its Version.plist.
            for (const std::string& entry : Listing(kDriverFolder, folder)) {
                if (strcasecmp(entry.c_str(), prefix->c_str()) != 0) {
                    continue;
                }
                if (const std::optional<std::string> version =
                        BundleVersionAt(folder + "/" + entry + "/Version.plist")) {
                    AddRow(rows, entry + " PrinterDriver", *version);
                    added = true;
                }
            }
            // Reached with no matching folder or none with a version; the driver was chosen, so it
            // is still listed.
            if (!added) {
                AddRow(rows, "Printer Driver", kDefaultDriverVersion);
            }
        }
    }
    return rows;
}

std::optional<std::string> UntitledAppDelegate::fetchOverUSB()
{
    // Ids 0 and 0 accept any printer, so the model in the hand-over plays no part in which one
    // answers.
    return olvIoCtrl->getTLXInfoWithVid(0, 0);
}

std::optional<std::string> UntitledAppDelegate::fetchOverNetwork(const std::string& address)
{
    return olvIoCtrl->getTLXInfoWithIP(address);
}

// Fills in the system facts first, then the printer's. `olvFileExists` and `olv` are separate
// because a file can exist and still give no content: the printer keys are then written as blanks,
// while a missing file leaves them out. May block for a while when the printer is queried.
Value UntitledAppDelegate::makeReport(const std::optional<HandOver::Strings>& settings, bool olvFileExists,
                                      const std::optional<HandOver::OLVHandOver>& olv)
{
    Value report = Value::Dictionary();
    if (settings) {
        if (const std::string* version = HandOver::Find(settings, HandOver::kAppVersion)) {
            SetText(report, "InstallerVersion", *version);
        }
        if (const std::string* customer = HandOver::Find(settings, HandOver::kCustomerID)) {
            SetText(report, "CustomerID", *customer);
        }
    }
    SetText(report, "OS", "MAC");
    std::string major;
    std::string minor;
    // The three keys stand or fall together: a version that does not split leaves out ProductType
    // too.
    if (SplitProductVersion(vf::system::OSVersion(), major, minor)) {
        SetText(report, "Major", major);
        SetText(report, "Minor", minor);
        SetText(report, "ProductType", " ");
    }
    SetText(report, "ProcessorArchitecture", "x64");
    if (const std::optional<std::string> country = fetchCountryName()) {
        SetText(report, "Country", *country);
    }
    if (const std::optional<std::string> language = LanguageCode(m_environment)) {
        SetText(report, "Language", *language);
    }
    report.set("InstalledSoftware", softwareListFor(olv, settings));

    // The shortened report is still returned and sent; only the printer's part, including the
    // query, is skipped.
    if (!olvFileExists) {
        QLOG("ERROR: OLV Info file missing");
        return report;
    }
    const std::optional<HandOver::Strings> none;
    // With no parsed content `info` refers to the empty `none`, so the lookups below find nothing
    // instead of reading through an empty optional.
    const std::optional<HandOver::Strings>& info = olv ? olv->info : none;
    SetText(report, "MDL", OrBlank(HandOver::Find(info, HandOver::kModel)));
    SetText(report, "SerialNum", OrBlank(HandOver::Find(info, HandOver::kSerialNo)));
    // Comes from the settings, not from the OLV content like the model and serial number around
    // it.
    const std::string* saleModel = HandOver::Find(settings, HandOver::kSaleModel);
    if (saleModel != nullptr && !saleModel->empty()) {
        SetText(report, "SALE_MODEL", *saleModel);
    } else {
        SetText(report, "SALE_MODEL", " ");
        QLOG("ERROR: Sale model empty\n");
    }
    // "Net" is reported as "Network", a missing or empty type as "Not Connected", and other
    // values, such as "USB", as they are.
    const std::string* connection = HandOver::Find(info, HandOver::kConnectionType);
    if (connection == nullptr || connection->empty()) {
        SetText(report, "ConnectionType", "Not Connected");
    } else if (*connection == "Net") {
        SetText(report, "ConnectionType", "Network");
    } else {
        SetText(report, "ConnectionType", *connection);
    }

    std::optional<std::string> answer;
    const std::string* address = HandOver::Find(info, HandOver::kIP);
    // Tests the stored value, not the text reported above. "USB" wins even when an address is
    // present; for every other type, a missing one included, a non-empty address is enough to try
    // the network. With neither, no printer is asked.
    if (connection != nullptr && *connection == "USB") {
        answer = fetchOverUSB();
    } else if (address != nullptr && !address->empty()) {
        answer = fetchOverNetwork(*address);
    }
    // No answer, or one that does not parse, leaves both fields out of the report; a page that
    // parses but lacks a field gives a blank.
    if (answer) {
        if (const std::optional<XMLDictionary> device = docuCtrl->parseTLXXMLWithData(answer)) {
            // Each field as the page gives it (one blank when it lacks it);
            // one too long is dropped.
            auto field = [&](const char* reportKey, const char* pageKey) {
                const auto found = device->find(pageKey);
                const std::string text = OrBlank(found != device->end() ? &found->second : nullptr);
                if (HandOver::WithinFieldLimit(reportKey, text)) {
                    SetText(report, reportKey, text);
                }
            };
            field("FWVersion", "SystemFirmwareVersion");
            field("InstalledDate", "SystemInstalledDate");
        }
    }
    return report;
}

std::optional<std::string> UntitledAppDelegate::getUploadXML(const Value& report) const
{
    OLVXMLParser parser;
    std::string xml = parser.makeUploadXMLWithDic(report);
    // Turns the parser's empty text into nullopt, which stops sendUserInfoToTLX before it touches
    // the old report file.
    if (xml.empty()) {
        return std::nullopt;
    }
    return xml;
}

// True means that the report was written and the upload attempted, not that the service accepted
// it. False means that nothing was sent.
bool UntitledAppDelegate::sendUserInfoToTLX()
{
    const std::optional<HandOver::Strings> settings = HandOver::ReadSettings();
    // An OLV file that may not be used counts as missing.
    bool olvFileExists = false;
    const std::optional<HandOver::OLVHandOver> olv = HandOver::ReadOLV(HandOver::kOLVInfoPath, &olvFileExists);
    const Value report = makeReport(settings, olvFileExists, olv);

    const std::optional<std::string> xml = getUploadXML(report);
    if (!xml) {
        return false;
    }
    // The old report goes first; a link planted there is removed, its target
    // left alone. What cannot be removed or replaced (another user's file or
    // link in the shared /tmp) is never uploaded: only a report this run
    // wrote goes out.
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it and miss a dangling one. When
    // nothing is there, the && skips unlink.
    if (lstat(kReportPath, &st) == 0 && unlink(kReportPath) != 0) {
        // Saved at once, since the calls that build and write the log line may change errno.
        const int error = errno;
        QLOG("%s; no report sent", vf::files::WriteFailureText(kReportPath, error).c_str());
        return false;
    }
    int error = 0;
    // Mode 0600 keeps the report, which can hold a customer id and serial number, readable by its
    // owner only. The atomic write keeps a half-written file from appearing under this name.
    if (!vf::files::WriteFileAtomically(kReportPath, *xml, 0600, error)) {
        QLOG("%s; no report sent", vf::files::WriteFailureText(kReportPath, error).c_str());
        return false;
    }
    // No path is passed, so kReportPath has to name the file the controller posts. The call polls
    // for the outcome before it returns, and its result is not used here.
    olvIoCtrl->uploadXMLToTLX();
    return true;
}

} // namespace Quillon
