// The report driver's rules in process: the argument scan, the OS version,
// language and country, the software list on a system root built by the
// test, the hand-over readers, the report dictionary (with the printer
// queries replaced), the power-save test and the tool's log lines.
#include "report_tool/app/HandOver.h"
#include "report_tool/app/OLVIOController.h"
#include "report_tool/app/UntitledAppDelegate.h"
#include "report_tool/support/QuillonLog.h"
#include "report_tool/support/ToolLog.h"

#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"
#include "platform/system/SystemFacts.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace Quillon;
using vf::plist::Value;

namespace {

using Env = std::map<std::string, std::string>;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Stands in for the process environment. A name that is not in the map gives nothing, while a name
// mapped to "" gives an empty text, so the cases can tell an unset variable from one set to
// nothing.
UntitledAppDelegate::Environment EnvOf(const Env& variables)
{
    // The map is captured by value because callers pass temporaries and the report fixture keeps
    // the function in its driver; a reference would dangle once the call that set it had returned.
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// Flattens the report's array of dictionaries into plain pairs, in list order, so that a whole
// software list is compared with one ==. A row lacking a key shows "?" there and fails the
// comparison instead of dereferencing null.
Rows RowsOf(const Value& list)
{
    Rows rows;
    for (const Value& row : list.items()) {
        const std::string* name = row.findString("SWName");
        const std::string* version = row.findString("SWVersion");
        rows.emplace_back(name ? *name : "?", version ? *version : "?");
    }
    return rows;
}

// Builds a plist dictionary by setting the entries in the order given. This is the input side of
// the readers; HandOver::Strings is the type they return.
Value Strings(std::vector<std::pair<std::string, std::string>> entries)
{
    Value dictionary = Value::Dictionary();
    for (auto& [key, text] : entries) {
        dictionary.set(key, Value::String(text));
    }
    return dictionary;
}

// ----- argument scan -----

TEST(ArgumentScan, OnlyAnExactOptionEndingInYesMakesTheInstallerNonFlat)
{
    // The scan first picks the last argument that holds the option in any case, and then judges
    // only that one by the text after its last exact spelling. With YES followed by
    // "-zeanonflatinstaller:YES", the second argument is picked, holds no exact spelling, and the
    // answer is false although the first alone would give true.
    struct Case {
        std::vector<std::string> arguments;
        bool nonFlat;
    } cases[] = {
        {{"quillon"}, false},
        {{"quillon", "-ZEANonFlatInstaller:YES"}, true},
        {{"quillon", "-ZEANonFlatInstaller:NO"}, false},
        {{"quillon", "-ZEANonFlatInstaller:NO", "-ZEANonFlatInstaller:YES"}, true},
        {{"quillon", "-ZEANonFlatInstaller:YES", "-ZEANonFlatInstaller:NO"}, false},
        {{"quillon", "-ZEANonFlatInstaller:YES", "-zeanonflatinstaller:YES"}, false}, // last match, other case
        {{"quillon", "-zeanonflatinstaller:YES"}, false},
        {{"quillon", "-ZEANonFlatInstaller:yes"}, false},
        {{"quillon", "-ZEANonFlatInstaller:YES "}, false},
        {{"quillon", "x-ZEANonFlatInstaller:NO-ZEANonFlatInstaller:YES"}, true}, // the last piece counts
        {{"quillon", "-ZEANonFlatInstaller:YES", "unrelated"}, true},
        {{"/opt/-ZEANonFlatInstaller:YES"}, true}, // the program's own name is scanned too
    };
    for (const Case& c : cases) {
        std::string shown;
        // The brackets make a trailing blank visible in a failure message, as in
        // "[-ZEANonFlatInstaller:YES ]".
        for (const std::string& a : c.arguments) {
            shown += "[" + a + "]";
        }
        EXPECT_EQ(UntitledAppDelegate::IsNonFlatInstaller(c.arguments), c.nonFlat) << shown;
    }
}

// ----- OS version -----

TEST(OsVersion, SplitsIntoMajorAndMinor)
{
    // The first piece of the version is not reported: "10.6.8" gives major 6 and minor 8, and
    // "10.7" gives 7 and a filled-in 0. A lone "12" has nothing after its first piece, so both are
    // 0. Four pieces or an empty text give no version at all.
    struct Case {
        const char* version;
        bool set;
        const char* major;
        const char* minor;
    } cases[] = {
        {"10.6.8", true, "6", "8"}, {"10.7", true, "7", "0"},    {"10", true, "0", "0"},
        {"12", true, "0", "0"},     {"10.6.8.1", false, "", ""}, {"", false, "", ""},
    };
    for (const Case& c : cases) {
        // "-" is no expected result, so a call that returns true without filling both texts fails
        // below. What the texts hold after false is not checked.
        std::string major = "-", minor = "-";
        EXPECT_EQ(UntitledAppDelegate::SplitProductVersion(c.version, major, minor), c.set) << c.version;
        if (c.set) {
            EXPECT_EQ(major, c.major) << c.version;
            EXPECT_EQ(minor, c.minor) << c.version;
        }
    }
}

// ----- language and country -----

TEST(Locale, LanguageAndCountryFromTheEnvironment)
{
    // Language and country are looked up separately: LANGUAGE "fr_FR:en" with LANG "de_DE.UTF-8"
    // gives FR but Germany, since LANGUAGE has no say in the country. An empty variable is passed
    // over, as LC_ALL "" is in favour of LANG, but "POSIX" in LC_ALL ends the search with no
    // result even though LANG names a locale.
    struct Case {
        Env env;
        std::optional<std::string> language;
        // These are ICU's US English names, so different ICU data can change the expected text.
        // ICU writes a bracketed part inside the parentheses with square brackets, which is why
        // cutting at the first ")" still leaves "Myanmar [Burma]" whole.
        std::optional<std::string> country;
    } cases[] = {
        {{{"LANG", "en_GB.UTF-8"}}, "EN", "United Kingdom"},
        {{{"LANG", "pt_PT.UTF-8"}}, "PT", "Portugal"},
        {{{"LANG", "zh_CN.UTF-8"}}, "CP", "China"},
        {{{"LANG", "zh_SG"}}, "CP", "Singapore"},
        {{{"LANG", "zh_TW.UTF-8"}}, "CT", "Taiwan"},
        {{{"LANG", "zh_HK.UTF-8"}}, "CT", "Hong Kong SAR China"},
        {{{"LANGUAGE", "fr_FR:en"}, {"LANG", "de_DE.UTF-8"}}, "FR", "Germany"},
        {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "DE", "Germany"},
        {{{"LANG", "de_DE@euro"}}, "DE", "Germany"},
        {{{"LANG", "bs_BA.UTF-8"}}, "BS", "Bosnia & Herzegovina"},
        {{{"LANG", "my_MM.UTF-8"}}, "MY", "Myanmar [Burma]"},
        {{{"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ES", "Spain"},
        {{{"LC_ALL", "it_IT.UTF-8"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "en_US"}}, "IT", "Italy"},
        {{{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, "EN", "United States"},
        {{{"LANG", "en"}}, "EN", "English"}, // no region: the whole name
        {{{"LANG", "C"}}, std::nullopt, std::nullopt},
        {{{"LANG", "C.UTF-8"}}, std::nullopt, std::nullopt},
        {{{"LC_ALL", "POSIX"}, {"LANG", "en_GB"}}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
        {{{"LANG", ""}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& [name, value] : c.env) {
            shown += name + "=" + value + " ";
        }
        EXPECT_EQ(UntitledAppDelegate::LanguageCode(EnvOf(c.env)), c.language) << shown;
        EXPECT_EQ(UntitledAppDelegate::CountryName(EnvOf(c.env)), c.country) << shown;
    }
}

// ----- model prefix and data source -----

TEST(Model, PrefixDropsTheCharacterBeforeSeries)
{
    // In "TJ-1660Series" the word starts at index 7, the character at index 6 is dropped with it,
    // and "TJ-166" is left. "xSeries" has just that one character before the word and gives an
    // empty prefix, whereas "series" has none to drop and gives no prefix. The software list
    // treats these two results differently.
    struct Case {
        const char* model;
        std::optional<std::string> prefix;
    } cases[] = {
        {"TJ-1660 Series", "TJ-1660"}, {"TJ-1660Series", "TJ-166"}, {"ABC SERIES", "ABC"},    {"xSeries", ""},
        {"series", std::nullopt},      {"TJ-4520W", std::nullopt},  {"A series series", "A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UntitledAppDelegate::ModelPrefix(c.model), c.prefix) << c.model;
    }
    // The data source name is made from the whole model, "Series" included, and not from the
    // prefix. Blanks go wherever they stand, inside the text as well as at its ends.
    EXPECT_EQ(UntitledAppDelegate::DataSourceName("TJ-1660 Series"), "VelmoraTJ-1660Series.ds");
    EXPECT_EQ(UntitledAppDelegate::DataSourceName(" A  B "), "VelmoraAB.ds");
}

// ----- software list -----

std::string Info(const char* key, const char* version)
{
    Value info = Value::Dictionary();
    // A null key leaves the version out but still yields a well-formed dictionary, so a test can
    // tell "loads without a version" from "does not load". The version argument is not used then.
    if (key != nullptr) {
        info.set(key, Value::String(version));
    }
    info.set("CFBundleName", Value::String("x"));
    return vf::plist::ToXml(info);
}

// Runs the software search against a temporary system root. Each test gets a new fixture object
// and so starts with an empty root, to which it adds the files it needs through put() or
// everything().
class SoftwareList : public ::testing::Test {
protected:
    // The root is a setting of the whole process. A fatal failure here keeps the test body from
    // running, so no test searches the real machine by mistake.
    void SetUp() override { ASSERT_TRUE(vf::paths::SetSystemRoot(m_root.path())); }
    // Runs before the fixture's members are destroyed, so the root no longer points at the
    // temporary folder when that folder goes away.
    void TearDown() override { vf::paths::SetSystemRoot("/"); }

    // Writes a file at the path it would have on a real system, starting with "/", below the
    // temporary root. A failed assertion leaves only this helper: the test is marked failed but
    // its body goes on.
    void put(const std::string& designed, const std::string& bytes)
    {
        const std::string path = m_root.path() + designed;
        ASSERT_TRUE(vf::paths::CreateDirectories(vf::paths::ParentDirectory(path)));
        ASSERT_TRUE(VFTest::WriteFile(path, bytes));
    }
    void folder(const std::string& designed) { ASSERT_TRUE(vf::paths::CreateDirectories(m_root.path() + designed)); }

    // Every application and folder the list can name.
    void everything()
    {
        // Nearly every file has a version of its own, so an expected row also proves which file it
        // was read from. The files that must not be picked up share 9.9. Some carry
        // CFBundleVersion instead of CFBundleShortVersionString, to show that either key is
        // accepted.
        put("/Applications/Velmora/Ledgerine.app/Contents/Info.plist", Info("CFBundleShortVersionString", "1.1"));
        put("/Applications/Velmora/Velmora Chromele.app/Contents/Info.plist", Info("CFBundleVersion", "1.2"));
        put("/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist",
            Info("CFBundleShortVersionString", "1.3"));
        put("/Applications/Velmora/Veyra.app/Contents/Info.plist", Info("CFBundleShortVersionString", "1.4"));
        put("/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist",
            Info("CFBundleShortVersionString", "1.5"));
        put("/Library/Printers/Velmora/Utilities/PL/Pelluce.app/Contents/Info.plist",
            Info("CFBundleShortVersionString", "1.6"));
        put("/Library/Application Support/Velmora/Quorrel/Quorrel.app/Contents/Info.plist",
            Info("CFBundleShortVersionString", "1.7"));
        put("/Library/Image Capture/Devices/Velmora Scanner.app/Contents/Info.plist",
            Info("CFBundleShortVersionString", "1.8"));
        // The folder name is DataSourceName("TJ-1660 Series"), so only a list made for that model
        // finds it.
        put("/Library/Image Capture/TWAIN Data Sources/VelmoraTJ-1660Series.ds/Contents/Info.plist",
            Info("CFBundleShortVersionString", "1.9"));
        put("/Library/Image Capture/TWAIN Data Sources/Other.ds/Contents/Info.plist",
            Info("CFBundleShortVersionString", "9.9"));
        put("/Library/Printers/Velmora/TJ-1660/Version.plist", Info("CFBundleShortVersionString", "2.0"));
        // Differs from the folder above in case only. Both exist just on a case-sensitive file
        // system; elsewhere this write would replace the 2.0 file.
        put("/Library/Printers/Velmora/tj-1660/Version.plist", Info("CFBundleVersion", "2.1"));
        // The full model is not what driver folders are compared with: the prefix is "TJ-1660",
        // and a folder whose name merely begins with it must not match.
        put("/Library/Printers/Velmora/TJ-1660 Series/Version.plist", Info("CFBundleShortVersionString", "9.9"));
    }

    // Builds the OLV hand-over in memory, so no hand-over file is involved, and returns the rows
    // for it. `types` are the software types chosen at installation, and `settings` stays absent
    // unless a test is about it.
    Rows list(bool nonFlat, std::vector<std::string> types, std::optional<std::string> model,
              std::optional<HandOver::Strings> settings = std::nullopt)
    {
        HandOver::OLVHandOver olv;
        // Set even when `types` is empty, so that case means a list that is present with nothing
        // in it, not a missing list.
        olv.hasSoftwareList = true;
        olv.softwareList = std::move(types);
        // The info is present in every case; without a model it just lacks MDL. The assignment
        // below also needs it to hold a value.
        olv.info = HandOver::Strings{};
        if (model) {
            (*olv.info)["MDL"] = *model;
        }
        UntitledAppDelegate delegate;
        delegate.setNonFlatInstaller(nonFlat);
        return RowsOf(delegate.softwareListFor(olv, settings));
    }

    // The spellings count, down to the small "f" in "PC fax Utility". The order does not: rows
    // come out in the list's own fixed order, with "PC Fax" first although "Print Driver" leads
    // here.
    const std::vector<std::string> kAll = {"Print Driver",   "Scan Driver", "Orvanta",
                                           "PC fax Utility", "Pellucid",    "Scrivane"};
    VFTest::TempDir m_root{"quillon-root"};
};

// In a flat installation the versions come from the installed files alone, with no settings given.
// The TWAIN and driver rows carry the name of the data source or folder found, not a general name.
TEST_F(SoftwareList, FlatReadsEveryApplicationInOrder)
{
    everything();
    const Rows expected = {
        {"PC Fax", "1.1"},
        {"Chromele", "1.2"},
        {"Scrivane", "1.3"},
        {"Veyra", "1.4"},
        {"Orvanta", "1.5"},
        {"Pellucid", "1.6"},
        {"Quorrel", "1.7"},
        {"ICDM", "1.8"},
        {"VelmoraTJ-1660Series.ds Twain", "1.9"},
        // Both driver folders match the prefix whatever their case, in byte order.
        {"TJ-1660 PrinterDriver", "2.0"},
        {"tj-1660 PrinterDriver", "2.1"},
    };
    // The one model is used in two forms: without blanks for "VelmoraTJ-1660Series.ds", and as the
    // prefix "TJ-1660" for the driver folders.
    EXPECT_EQ(list(false, kAll, "TJ-1660 Series"), expected);
}

// Only the TWAIN and printer driver rows have defaults. On an empty root every application is
// simply left out, and these two rows remain with the driver's fixed versions.
TEST_F(SoftwareList, FlatFallsBackToDefaults)
{
    EXPECT_EQ(list(false, kAll, "TJ-1660 Series"), (Rows{{"Twain", "2.31.52:00"}, {"Printer Driver", "1.06"}}));

    // The generic data source before the fixed default; a data source without
    // a version is passed over.
    put("/Library/Image Capture/TWAIN Data Sources/VelmoraTJ-1660Series.ds/Contents/Info.plist", Info(nullptr, ""));
    // Found through the generic name, the row is called plain "Twain" and not after the file,
    // unlike a match on the model's own data source.
    put("/Library/Image Capture/TWAIN Data Sources/VelmoraScanvale.ds/Contents/Info.plist",
        Info("CFBundleVersion", "3.0"));
    // The folder matches the prefix, but its version file does not load, so it counts as no match
    // and the default 1.06 is reported.
    put("/Library/Printers/Velmora/TJ-1660/Version.plist", "not a property list");
    EXPECT_EQ(list(false, {"Scan Driver", "Print Driver"}, "TJ-1660 Series"),
              (Rows{{"Twain", "3.0"}, {"Printer Driver", "1.06"}}));
}

// There are three outcomes. A file that is missing or is not a dictionary leads to the fixed
// default. A dictionary without a version gives no row at all, not even the default. One with a
// version gives that version.
TEST_F(SoftwareList, TheGenericDataSourceGivesTheTwainRowOnlyWhenItLoadsWithAVersion)
{
    const std::string generic = "/Library/Image Capture/TWAIN Data Sources/VelmoraScanvale.ds/Contents/Info.plist";
    struct Case {
        const char* what;
        std::optional<std::string> info; // none: no file
        Rows rows;
    } cases[] = {
        {"no file", std::nullopt, {{"Twain", "2.31.52:00"}}},
        {"not a property list", "not a property list", {{"Twain", "2.31.52:00"}}},
        {"an array", vf::plist::ToXml(Value::Array({Value::String("3.0")})), {{"Twain", "2.31.52:00"}}},
        {"neither version key", Info(nullptr, ""), {}},
        {"CFBundleVersion", Info("CFBundleVersion", "3.0"), {{"Twain", "3.0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one root, so the file of the case before must go first; otherwise the
        // result would depend on the order of the table.
        std::filesystem::remove_all(m_root.path() + "/Library");
        if (c.info) {
            put(generic, *c.info);
        }
        EXPECT_EQ(list(false, {"Scan Driver"}, "TJ-1660 Series"), c.rows);
    }
}

// For a non-flat installer the scan driver, printer driver and Pellucid versions come from the
// settings, even though everything() has installed files for all three. The other applications are
// still read from disk.
TEST_F(SoftwareList, NonFlatTakesDriverVersionsFromTheSettings)
{
    everything();
    // The keys are the software type names. Their values come back under the row names: 5.0 as
    // "Twain", 6.0 as "Printer Driver" and 7.0 as "Pellucid", in place of the installed 1.6.
    const HandOver::Strings settings = {{"Scan Driver", "5.0"}, {"Print Driver", "6.0"}, {"Pellucid", "7.0"}};
    const Rows expected = {
        {"PC Fax", "1.1"},   {"Chromele", "1.2"}, {"Scrivane", "1.3"}, {"Veyra", "1.4"}, {"Orvanta", "1.5"},
        {"Pellucid", "7.0"}, {"Quorrel", "1.7"},  {"ICDM", "1.8"},     {"Twain", "5.0"}, {"Printer Driver", "6.0"},
    };
    EXPECT_EQ(list(true, kAll, "TJ-1660 Series", settings), expected);

    // Without settings those three rows are left out.
    const Rows withoutSettings = {
        {"PC Fax", "1.1"},  {"Chromele", "1.2"}, {"Scrivane", "1.3"}, {"Veyra", "1.4"},
        {"Orvanta", "1.5"}, {"Quorrel", "1.7"},  {"ICDM", "1.8"},
    };
    // There is no second source here: neither the installed files nor the fixed defaults step in
    // when the settings are absent.
    EXPECT_EQ(list(true, kAll, "TJ-1660 Series"), withoutSettings);
}

TEST_F(SoftwareList, OnlyTheChosenTypesAreLookedFor)
{
    everything();
    // Matching data source and driver folders, but neither driver type chosen.
    EXPECT_EQ(list(false, {"PC fax Utility"}, "TJ-1660 Series"), (Rows{{"PC Fax", "1.1"}}));
    // Each of these differs from a known type by the case of one letter, and the comparison is
    // exact, so nothing is looked for.
    EXPECT_EQ(list(false, {"PC Fax Utility", "pellucid", "Print driver"}, "TJ-1660 Series"), Rows{});
    EXPECT_EQ(list(false, {}, "TJ-1660 Series"), Rows{});
}

// "Scan Driver" stands for several rows. Veyra, Quorrel and ICDM need no model, while the TWAIN
// row does. "Print Driver" gives driver rows only, and those need a prefix from the model.
TEST_F(SoftwareList, ModelDecidesTheDriverRows)
{
    everything();
    // No model: neither TWAIN nor driver rows.
    EXPECT_EQ(list(false, {"Scan Driver", "Print Driver"}, std::nullopt),
              (Rows{{"Veyra", "1.4"}, {"Quorrel", "1.7"}, {"ICDM", "1.8"}}));
    // "series" first: no prefix, no driver row; "xSeries": an empty prefix
    // that no folder matches.
    EXPECT_EQ(list(false, {"Print Driver"}, "series"), Rows{});
    // An empty prefix is still a prefix: the folders are searched, none matches, and the default
    // row is added. Without any prefix, as for "series" above, even the default is left out.
    EXPECT_EQ(list(false, {"Print Driver"}, "xSeries"), (Rows{{"Printer Driver", "1.06"}}));
    // The character before "series" goes: "TJ-1660Series" looks for "TJ-166".
    put("/Library/Printers/Velmora/TJ-166/Version.plist", Info("CFBundleShortVersionString", "4.0"));
    // The TJ-1660 folders from everything() are still there and do not appear, so a folder's whole
    // name must equal the prefix.
    EXPECT_EQ(list(false, {"Print Driver"}, "TJ-1660Series"), (Rows{{"TJ-166 PrinterDriver", "4.0"}}));
}

TEST_F(SoftwareList, AnInfoPlistWithoutVersionAddsNoRow)
{
    put("/Applications/Velmora/Ledgerine.app/Contents/Info.plist", Info(nullptr, ""));
    put("/Applications/Velmora/Veyra.app/Contents/Info.plist", Info("CFBundleVersion", "8.1"));
    // "PC fax Utility" is chosen and its application is there, but without a version it adds no
    // row, since applications have no default. With no model given, "Scan Driver" adds no TWAIN
    // default either.
    EXPECT_EQ(list(false, {"PC fax Utility", "Scan Driver"}, std::nullopt), (Rows{{"Veyra", "8.1"}}));
}

// ----- hand-over readers -----

TEST(HandOverFiles, ReadXmlAndBinaryAndSkipWhatIsNotAString)
{
    // Writes one hand-over as XML, converts it to binary and expects the same result from both.
    // Values of the wrong type are placed in the info and in the list to show that they are
    // skipped one by one and do not spoil the rest.
    VFTest::TempDir dir("quillon-handover");
    Value info = Strings({{"MDL", "TJ-4520W"}, {"SerialNo", "S1"}, {"ConnectionType", "Net"}});
    info.set("IP", Value::Integer(17)); // another type: missing
    Value root = Value::Dictionary();
    root.set("OLVInfo", info);
    root.set("SoftwareList",
             Value::Array({Value::String("Print Driver"), Value::Integer(3), Value::String("Scan Driver")}));
    int error = 0;
    ASSERT_TRUE(vf::plist::WriteXmlFile(dir.file("olv.plist"), root, 0600, error));
    // The same as a binary list, through Python's plistlib.
    VFTest::RunOptions convert;
    // Puts Python's error output into `out`, so the assertion on the status can show why a
    // conversion failed. The converted file gets its mode from the umask; one that lets the group
    // write would make ReadOLV turn the file down.
    convert.mergeErrors = true;
    const VFTest::RunResult binary =
        VFTest::Run({"/usr/bin/python3", "-c",
                     "import plistlib,sys; v=plistlib.load(open(sys.argv[1],'rb')); "
                     "open(sys.argv[2],'wb').write(plistlib.dumps(v, fmt=plistlib.FMT_BINARY))",
                     dir.file("olv.plist"), dir.file("olv.bin")},
                    convert);
    ASSERT_EQ(binary.status, 0) << binary.out;

    for (const char* name : {"olv.plist", "olv.bin"}) {
        const std::optional<HandOver::OLVHandOver> olv = HandOver::ReadOLV(dir.file(name));
        ASSERT_TRUE(olv) << name;
        ASSERT_TRUE(olv->info) << name;
        EXPECT_EQ(*olv->info, (HandOver::Strings{{"MDL", "TJ-4520W"}, {"SerialNo", "S1"}, {"ConnectionType", "Net"}}));
        // The integer between the two texts is skipped, and the order of the others is kept.
        EXPECT_EQ(olv->softwareList, (std::vector<std::string>{"Print Driver", "Scan Driver"})) << name;
    }

    // A root that is not a dictionary did not load; OLVInfo of another type is missing.
    ASSERT_TRUE(vf::plist::WriteXmlFile(dir.file("array.plist"), Value::Array({Value::String("x")}), 0600, error));
    EXPECT_FALSE(HandOver::ReadOLV(dir.file("array.plist")));
    EXPECT_FALSE(HandOver::ReadSettings(dir.file("array.plist")));
    EXPECT_FALSE(HandOver::ReadSettings(dir.file("missing.plist")));
    // A part of the wrong type makes only that part missing. The root is a dictionary, so the
    // hand-over itself loads, with no info and no software list.
    const std::optional<HandOver::OLVHandOver> text = HandOver::OLVFromValue(Strings({{"OLVInfo", "TJ"}}));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->info);
    EXPECT_FALSE(text->hasSoftwareList);
    EXPECT_EQ(HandOver::SettingsFromValue(Strings({{"AppVersion", "1"}}))->at("AppVersion"), "1");
}

// Must run as root: the expected lines name root as the owner, and one case gives its file to
// another user. The same path is handed to both readers, since both apply the same checks before
// they look at the contents.
TEST(HandOverFiles, WhatCannotBeUsedIsNamedInOneLine)
{
    VFTest::TempDir dir("quillon-handover");
    const std::string good = vf::plist::ToXml(Strings({{"AppVersion", "2.4.1"}}));
    const std::string path = dir.file("ZEAUserSettings.plist");
    struct Case {
        const char* what;
        std::function<void()> make;
        bool found;                      // a file that may be used was there
        std::optional<std::string> line; // after the path
    };
    // The cases split in two. What must not be read at all (missing, not a regular file, another
    // owner, writable by others) leaves `found` false. What was read but is of no use (malformed,
    // empty, not a dictionary) sets it to true. The lambdas only capture here; each makes its file
    // when the loop calls it.
    const Case cases[] = {
        {"missing", [] {}, false, std::nullopt},
        {"a FIFO", [&] { EXPECT_EQ(mkfifo(path.c_str(), 0600), 0); }, false,
         " not used: not a regular file (a FIFO), owner root (uid 0)"},
        {"a folder", [&] { EXPECT_EQ(mkdir(path.c_str(), 0700), 0); }, false,
         " not used: not a regular file (a folder), owner root (uid 0)"},
        {"a link to good settings",
         [&] {
             // The target holds good settings, so the refusal can only be due to the link itself.
             VFTest::WriteFile(dir.file("elsewhere"), good);
             EXPECT_EQ(symlink(dir.file("elsewhere").c_str(), path.c_str()), 0);
         },
         false, " not used: not a regular file (a link), owner root (uid 0)"},
        {"another user's",
         [&] {
             // The contents are good here too, which leaves the owner as the only reason to refuse
             // the file.
             VFTest::WriteFile(path, good);
             EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
         },
         false, " not used: not ours, owner nobody (uid 65534)"},
        {"writable by others",
         [&] {
             VFTest::WriteFile(path, good);
             // Set explicitly because the umask would normally take the write bits away when a
             // file is created.
             EXPECT_EQ(chmod(path.c_str(), 0666), 0);
         },
         false, " not used: writable by group or others (mode 0666), owner root (uid 0)"},
        {"malformed", [&] { VFTest::WriteFile(path, std::string("<plist><dict><key>")); }, true,
         " not used: malformed, owner root (uid 0)"},
        {"empty", [&] { VFTest::WriteFile(path, std::string()); }, true, " not used: malformed, owner root (uid 0)"},
        {"not a dictionary", [&] { VFTest::WriteFile(path, vf::plist::ToXml(Value::Array())); }, true,
         " not used: not a dictionary, owner root (uid 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears whatever kind of entry the case before has left, a folder included. A link is
        // removed without touching its target.
        std::filesystem::remove_all(path);
        c.make();
        // A new capture for each case, so the lines compared below belong to this case alone.
        VFTest::LogCapture log(kLogChannel);
        // Starts as the opposite of what is expected, so a reader that leaves it untouched fails
        // the check.
        bool found = !c.found;
        EXPECT_FALSE(HandOver::ReadSettings(path, &found));
        EXPECT_EQ(found, c.found);
        found = !c.found;
        EXPECT_FALSE(HandOver::ReadOLV(path, &found));
        EXPECT_EQ(found, c.found);
        const std::vector<std::string> lines = log.messagesAt(log4cplus::INFO_LOG_LEVEL);
        if (c.line) {
            // Two identical lines, one from each reader: every refused read is reported once.
            EXPECT_EQ(lines, (std::vector<std::string>{path + *c.line, path + *c.line}));
        } else {
            // A missing file is an ordinary state and is not logged.
            EXPECT_TRUE(lines.empty());
        }
    }
    // Our own file, readable by all but written by us alone, is taken.
    std::filesystem::remove_all(path);
    ASSERT_TRUE(VFTest::WriteFile(path, good));
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    bool found = false;
    const std::optional<HandOver::Strings> settings = HandOver::ReadSettings(path, &found);
    EXPECT_TRUE(found);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->at("AppVersion"), "2.4.1");
}

// The limit itself is still allowed: 65536 bytes stay and 65537 are dropped. A text that is too
// long is removed whole, not cut, so afterwards it looks like one that was never given.
TEST(HandOverFiles, TextsLongerThan64KiBAreDropped)
{
    const std::string longest(HandOver::kMaxFieldBytes, 'c');
    const std::string tooLong(HandOver::kMaxFieldBytes + 1, 'c');
    VFTest::LogCapture log(kLogChannel);
    // The limit applies to keys as well as to texts. A key that is too long takes its short text
    // with it, and the log line says "a key" because naming it would put the whole key in the log.
    const std::optional<HandOver::Strings> settings = HandOver::SettingsFromValue(
        Strings({{"AppVersion", longest}, {"CustomerID", tooLong}, {"SALE_MODEL", "TJ-S"}, {tooLong, "x"}}));
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, (HandOver::Strings{{"AppVersion", longest}, {"SALE_MODEL", "TJ-S"}}));

    Value root = Value::Dictionary();
    root.set("OLVInfo", Strings({{"MDL", tooLong}, {"SerialNo", "S1"}}));
    root.set("SoftwareList", Value::Array({Value::String(tooLong), Value::String("Print Driver")}));
    const std::optional<HandOver::OLVHandOver> olv = HandOver::OLVFromValue(root);
    ASSERT_TRUE(olv);
    EXPECT_EQ(*olv->info, (HandOver::Strings{{"SerialNo", "S1"}}));
    EXPECT_EQ(olv->softwareList, std::vector<std::string>{"Print Driver"});

    // The order is that of reading: settings first, then the info, then the software list. Entries
    // within the limit leave no line.
    EXPECT_EQ(log.messagesAt(log4cplus::INFO_LOG_LEVEL),
              (std::vector<std::string>{
                  "CustomerID longer than 65536 bytes: dropped", "a key longer than 65536 bytes: dropped",
                  "MDL longer than 65536 bytes: dropped", "SoftwareList longer than 65536 bytes: dropped"}));
}

// ----- the report dictionary -----

// The printer queries replaced: what was asked, and a canned answer.
class Driver : public UntitledAppDelegate {
public:
    // Every query in call order, so a test can check that none was made as well as which one.
    std::vector<std::string> asked;
    // Returned by both queries alike; while it holds nothing, a query counts as failed.
    std::optional<std::string> answer;

protected:
    std::optional<std::string> fetchOverUSB() override
    {
        asked.push_back("USB");
        return answer;
    }
    std::optional<std::string> fetchOverNetwork(const std::string& address) override
    {
        // The address is recorded too, which proves that the IP from the OLV file is what gets
        // asked.
        asked.push_back("IP " + address);
        return answer;
    }
};

// The keys in the dictionary's own order, for the test that fixes the order of the report.
std::vector<std::string> KeysOf(const Value& dictionary)
{
    std::vector<std::string> keys;
    for (const Value::Entry& entry : dictionary.entries()) {
        keys.push_back(entry.first);
    }
    return keys;
}

std::string TextOf(const Value& dictionary, const char* key)
{
    const std::string* text = dictionary.findString(key);
    return text != nullptr ? *text : "<none>";
}

// Fixes every outside fact the report depends on: the system root with its OS version, the locale,
// and the printer's answer. The expected values are therefore the same on any machine, and no
// printer is queried.
class Report : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vf::paths::SetSystemRoot(m_root.path()));
        const std::string path = m_root.path() + "/System/Library/CoreServices/SystemVersion.plist";
        ASSERT_TRUE(vf::paths::CreateDirectories(vf::paths::ParentDirectory(path)));
        ASSERT_TRUE(VFTest::WriteFile(path, vf::plist::ToXml(Strings({{"ProductVersion", "10.6.8"}}))));
        // Without this, Country and Language would follow the environment of whoever runs the
        // tests.
        m_driver.setEnvironment(EnvOf({{"LANG", "en_GB.UTF-8"}}));
        m_driver.answer = "<TLX><AMPV><SystemFirmwareVersion>1.2</SystemFirmwareVersion>"
                          "<SystemInstalledDate>2026-01-02</SystemInstalledDate></AMPV></TLX>";
    }
    void TearDown() override { vf::paths::SetSystemRoot("/"); }

    // Fills in the info only. The software list stays empty, as these tests are about the other
    // keys.
    HandOver::OLVHandOver olv(HandOver::Strings info)
    {
        HandOver::OLVHandOver handOver;
        handOver.info = std::move(info);
        return handOver;
    }

    VFTest::TempDir m_root{"quillon-report-root"};
    // Covers the whole test, so lines from several makeReport() calls add up in it.
    VFTest::LogCapture m_log{kLogChannel};
    Driver m_driver;
};

TEST_F(Report, KeysInOrderWithThePrinterAnswer)
{
    const HandOver::Strings settings = {{"AppVersion", "2.4.1"}, {"CustomerID", "C-1"}, {"SALE_MODEL", "TJ-S"}};
    const Value report = m_driver.makeReport(
        settings, true, olv({{"MDL", "TJ-4520W"}, {"SerialNo", "S1"}, {"ConnectionType", "Net"}, {"IP", "10.0.0.9"}}));
    // InstalledSoftware is there although no software was chosen, and the printer's two keys come
    // last because they are filled after the query.
    EXPECT_EQ(KeysOf(report),
              (std::vector<std::string>{"InstallerVersion", "CustomerID", "OS", "Major", "Minor", "ProductType",
                                        "ProcessorArchitecture", "Country", "Language", "InstalledSoftware", "MDL",
                                        "SerialNum", "SALE_MODEL", "ConnectionType", "FWVersion", "InstalledDate"}));
    // One query in all: a network printer is not also looked for over USB.
    EXPECT_EQ(m_driver.asked, (std::vector<std::string>{"IP 10.0.0.9"}));
    EXPECT_EQ(TextOf(report, "Major") + "/" + TextOf(report, "Minor") + "/" + TextOf(report, "ProductType"), "6/8/ ");
    EXPECT_EQ(TextOf(report, "Country"), "United Kingdom");
    EXPECT_EQ(TextOf(report, "Language"), "EN");
    EXPECT_EQ(TextOf(report, "ConnectionType"), "Network");
    EXPECT_EQ(TextOf(report, "FWVersion"), "1.2");
    EXPECT_EQ(TextOf(report, "InstalledDate"), "2026-01-02");
}

// Only the exact text "USB" leads to the USB query; everything else, a missing type included,
// means the network and needs an address. So "usb" with an empty IP asks nobody. What is reported
// is decided separately: "Net" becomes "Network", missing or empty becomes "Not Connected", and
// other texts pass unchanged.
TEST_F(Report, ConnectionTypeChoosesTheQuery)
{
    struct Case {
        HandOver::Strings info;
        std::vector<std::string> asked;
        std::string reported;
    } cases[] = {
        {{{"ConnectionType", "USB"}, {"IP", "10.0.0.9"}}, {"USB"}, "USB"},
        {{{"ConnectionType", "Net"}, {"IP", "10.0.0.9"}}, {"IP 10.0.0.9"}, "Network"},
        {{{"ConnectionType", "IP"}, {"IP", "10.0.0.9"}}, {"IP 10.0.0.9"}, "IP"},
        {{{"IP", "10.0.0.9"}}, {"IP 10.0.0.9"}, "Not Connected"},
        {{{"ConnectionType", ""}, {"IP", "10.0.0.9"}}, {"IP 10.0.0.9"}, "Not Connected"},
        {{{"ConnectionType", "usb"}, {"IP", ""}}, {}, "usb"},
        {{{"ConnectionType", "Net"}}, {}, "Network"},
    };
    for (const Case& c : cases) {
        // The driver is shared by all cases and would otherwise still hold the earlier queries.
        m_driver.asked.clear();
        const Value report = m_driver.makeReport(std::nullopt, true, olv(c.info));
        EXPECT_EQ(m_driver.asked, c.asked) << c.reported;
        EXPECT_EQ(TextOf(report, "ConnectionType"), c.reported);
    }
}

TEST_F(Report, PrinterKeysFollowTheOlvFileAndTheAnswer)
{
    const VFTest::LogCapture& log = m_log;
    // The file exists but did not load: blanks, "Not Connected", no query.
    Value report = m_driver.makeReport(std::nullopt, true, std::nullopt);
    // Without the info there is neither a connection type nor an address, so there is nothing to
    // ask, and the firmware keys are left out instead of being blank.
    EXPECT_TRUE(m_driver.asked.empty());
    EXPECT_EQ(TextOf(report, "MDL") + "|" + TextOf(report, "SerialNum") + "|" + TextOf(report, "SALE_MODEL"), " | | ");
    EXPECT_EQ(TextOf(report, "ConnectionType"), "Not Connected");
    EXPECT_EQ(TextOf(report, "FWVersion"), "<none>");
    // The line feed is part of the message itself; ToolLogLine() sees to it that the written line
    // does not end in two.
    EXPECT_TRUE(log.has("ERROR: Sale model empty\n"));
    EXPECT_EQ(TextOf(report, "InstallerVersion"), "<none>");

    // No file at all: no printer keys.
    report = m_driver.makeReport(HandOver::Strings{{"SALE_MODEL", ""}}, false, std::nullopt);
    EXPECT_EQ(TextOf(report, "MDL"), "<none>");
    EXPECT_EQ(TextOf(report, "ConnectionType"), "<none>");
    EXPECT_TRUE(log.has("ERROR: OLV Info file missing"));

    // An answer without the firmware fields gives blanks; one that does not
    // parse gives none.
    m_driver.answer = "<TLX><AMPV><SystemInstalledDate></SystemInstalledDate><Other>1</Other></AMPV></TLX>";
    report = m_driver.makeReport(std::nullopt, true, olv({{"ConnectionType", "USB"}}));
    // With an empty date and no version in the answer, neither key is set, not even to a blank.
    EXPECT_EQ(TextOf(report, "FWVersion") + "|" + TextOf(report, "InstalledDate"), "<none>|<none>");
    m_driver.answer = "<TLX><AMPV><SystemFirmwareVersion>3</SystemFirmwareVersion></AMPV></TLX>";
    report = m_driver.makeReport(std::nullopt, true, olv({{"ConnectionType", "USB"}}));
    // Once the version is there, the missing date is written as a blank.
    EXPECT_EQ(TextOf(report, "FWVersion") + "|" + TextOf(report, "InstalledDate"), "3| ");
    m_driver.answer = "<TLX><AMPV>";
    report = m_driver.makeReport(std::nullopt, true, olv({{"ConnectionType", "USB"}}));
    // The elements are never closed, so the answer cannot be parsed and counts as giving nothing,
    // although the query itself succeeded.
    EXPECT_EQ(TextOf(report, "FWVersion"), "<none>");
}

// The limit for hand-over texts holds for the printer's page too, and for each field on its own:
// the version at 65537 bytes is dropped and its key left out, while the date at exactly 65536
// bytes is reported in full.
TEST_F(Report, APageFieldLongerThan64KiBIsDropped)
{
    const std::string longest(HandOver::kMaxFieldBytes, '7');
    const std::string tooLong(HandOver::kMaxFieldBytes + 1, '7');
    m_driver.answer = "<TLX><AMPV><SystemFirmwareVersion>" + tooLong + "</SystemFirmwareVersion><SystemInstalledDate>" +
                      longest + "</SystemInstalledDate></AMPV></TLX>";
    const Value report = m_driver.makeReport(std::nullopt, true, olv({{"ConnectionType", "USB"}}));
    EXPECT_EQ(TextOf(report, "FWVersion"), "<none>");
    EXPECT_EQ(TextOf(report, "InstalledDate"), longest);
    EXPECT_TRUE(m_log.has("FWVersion longer than 65536 bytes: dropped"));
    EXPECT_FALSE(m_log.has("InstalledDate longer than 65536 bytes: dropped"));
}

TEST_F(Report, OsReleaseVersionGivesZeroes)
{
    // This root has no SystemVersion.plist, so the version set up by the fixture is out of the way
    // and the os-release file is used.
    ASSERT_TRUE(vf::paths::SetSystemRoot(m_root.file("empty")));
    VFTest::TempDir dir("quillon-osrelease");
    ASSERT_TRUE(VFTest::WriteFile(dir.file("os-release"), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"));
    vf::system::SetOsReleasePathForTesting(dir.file("os-release"));
    const Value report = m_driver.makeReport(std::nullopt, false, std::nullopt);
    vf::system::SetOsReleasePathForTesting("");
    // VERSION_ID "12" is a single piece, so both numbers are 0, as in the version cases above.
    EXPECT_EQ(TextOf(report, "Major") + "/" + TextOf(report, "Minor") + "/" + TextOf(report, "ProductType"), "0/0/ ");
}

// ----- power save -----

TEST(PowerSave, BytesOneToThreeDecide)
{
    // The printer counts as asleep when bytes 1, 2 and 3 are all AA. Byte 0 and bytes 4 to 7 do
    // not matter: the first two cases differ there and agree in the result. In "AA AA AA 00" the
    // first three bytes are AA, but byte 3 is not, so the answer is no.
    struct Case {
        std::string hex;
        bool asleep;
    } cases[] = {
        {"FF AA AA AA FF FF FF FF", true},  {"00 AA AA AA 00 00 00 00", true},  {"AA AA AA 00 00 00 00 00", false},
        {"00 AA AA AB 00 00 00 00", false}, {"00 00 00 00 00 00 00 00", false},
    };
    for (const Case& c : cases) {
        // Kept in a variable because isPowerSaveMode() gets a bare pointer without a length; the
        // bytes must outlive the call and reach at least to index 3.
        const VFTest::Bytes status = VFTest::FromHex(c.hex);
        EXPECT_EQ(OLVIOController::isPowerSaveMode(status.data()), c.asleep) << c.hex;
    }
}

// ----- the tool's log lines -----

TEST(ToolLog, OneLinePerMessageWithoutADoubledLineFeed)
{
    // 1500 ms after the epoch leaves a fraction of .500. That is the only part of the time the
    // pattern below fixes, so the test holds in any time zone.
    const auto when = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(1500);
    const std::string plain = ToolLogLine(when, "quillon", 42, "Complete!");
    const std::string ended = ToolLogLine(when, "quillon", 42, "ERROR: Sale model empty\n");
    EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.500 quillon\[42\] Complete!\n)")))
        << plain;
    // 26 characters are "] " (2), the message (23) and one line feed. The message brought its own
    // line feed, and no second one was added, while the plain message above was given one.
    EXPECT_EQ(ended.substr(ended.size() - 26), "] ERROR: Sale model empty\n");
    EXPECT_EQ(ended.find("\n\n"), std::string::npos);
}

} // namespace
