// The rules between the parsed list and the table: which rows are offered,
// how versions compare, which version is installed (Info.plists written by
// Python's plistlib under a temporary system root) and the status of a type;
// the `model` answer, the size text and the query addresses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/paths/Paths.h"
#include "platform/system/SystemFacts.h"
#include "plugins/fetchwell/core/Components.h"
#include "plugins/fetchwell/core/DownloadList.h"
#include "plugins/fetchwell/core/PrinterXML.h"
#include "plugins/fetchwell/tests/TreeText.h"
#include "testbed/support/VFTestTools.h"

using namespace fetchwell;
using FetchwellTest::TreeText;
using vf::plist::Value;

namespace {

// Feeds small hand-written lists through the real parser and checks what the filter, version,
// status and address functions make of them. Row() builds one element, ParseRows() wraps and
// parses them, and Ids() reduces the result to LOCATION texts, so that a case compares short lists
// of names. Cases that depend on installed software use SystemRoots, which writes the property
// lists of all cases first and then points the process-wide system root at one case after another.
// Two tests hand their arguments or files to Python scripts, so that an independent reader or
// writer stands on the other side.
const std::string kHere = FETCHWELL_TESTS_DIR;

// One row; `id` goes into LOCATION so that tests can tell rows apart.
std::string Row(const std::string& id, const std::string& type, const std::string& version, const std::string& os,
                const std::string& family = "Mac", const std::string& cd = "1")
{
    // An empty type, or "-" as version or family, leaves the whole element out, so that a missing
    // VERSION can be told from a bare "V". The texts go in unescaped: an & or < in an argument
    // would make the XML malformed.
    std::string xml = "<DRIVER>";
    if (!type.empty()) xml += "<TYPE>" + type + "</TYPE>";
    if (version != "-") xml += "<VERSION>" + version + "</VERSION>";
    xml += "<LOCATION>" + id + "</LOCATION>";
    if (family != "-") xml += "<OSINFO type=\"" + family + "\" CDOperSystem=\"" + cd + "\">" + os + "</OSINFO>";
    return xml + "</DRIVER>";
}

// Parses the rows as the DRIVERS of one list. A parse error is recorded as a failure with its text
// and no rows are returned, so the calling case goes on instead of reading an empty optional. No
// rows at all still give a well-formed, empty DRIVERS element.
Rows ParseRows(const std::vector<std::string>& rows)
{
    std::string xml = "<DATA><DRIVERS>";
    for (const std::string& row : rows) xml += row;
    xml += "</DRIVERS></DATA>";
    std::string error;
    const auto tree = DictionaryForXMLData(xml, &error);
    EXPECT_TRUE(tree.has_value()) << error;
    return tree ? ReadDownloadList(*tree).rows : Rows();
}

// Keeps the order of the rows, so a comparison with an expected list checks the order as well as
// the choice. A row without LOCATION shows as "?" instead of being skipped, which keeps the count
// right.
std::vector<std::string> Ids(const Rows& rows)
{
    std::vector<std::string> ids;
    for (const Value& row : rows) ids.push_back(ChildText(row, "LOCATION").value_or("?"));
    return ids;
}

// Temporary system roots, one per case, with property lists written by
// plistlib in one run for all of them.
class SystemRoots {
public:
    // `specs[i]` are write_plists.py specs for root i.
    explicit SystemRoots(const std::vector<std::vector<std::string>>& specs)
    {
        // The script gets the common directory first and then every spec of every root, so Python
        // starts once however many cases there are.
        std::vector<std::string> args = {"/usr/bin/python3", kHere + "/write_plists.py", m_dir.path()};
        for (size_t i = 0; i < specs.size(); ++i) {
            // Made even for a root without specs, so that a case with nothing installed still runs
            // against an existing, empty root.
            std::filesystem::create_directories(root(i));
            // The root's number goes in front of the spec, which therefore has to begin with a
            // slash: "/Library/x=1.04" for root 0 becomes "0/Library/x=1.04" and lands below
            // root(0).
            for (const std::string& spec : specs[i]) args.push_back(std::to_string(i) + spec);
        }
        const VFTest::RunResult run = VFTest::Run(args, {.mergeErrors = true});
        EXPECT_EQ(run.status, 0) << run.out;
    }
    // The system root is shared by the whole process. It is put back here, before the member m_dir
    // is destroyed, so that later tests don't look into a directory of this one.
    ~SystemRoots() { vf::paths::SetSystemRoot("/"); }
    std::string root(size_t i) const { return m_dir.file(std::to_string(i)); }
    // Changes the process-wide root although the method is const; whatever reads installed
    // software afterwards sees root i until the next use() or the destructor.
    void use(size_t i) const { vf::paths::SetSystemRoot(root(i)); }

private:
    VFTest::TempDir m_dir{"fetchwell-root"};
};

} // namespace

// Each case lists its rows in document order and the ids that must be left, in order. The family
// is matched without regard to case but not trimmed: "MAC" stays and "mac " goes. Among rows of
// one type the newer version stays unless it isn't offered for the running system, and with equal
// versions the later row stays.
TEST(ComponentsTest, FilterRulesKeepTheRowsOfferedForThisSystem)
{
    // An empty `os` stands for a running system whose version is unknown; the newer row then stays
    // although its OS list can't be checked.
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::optional<std::string> os;
        std::vector<std::string> kept;
    } cases[] = {
        {"Mac rule: family in any case, known types only",
         {Row("mac", "Print Driver", "V1", "10.6", "MAC"), Row("win", "Print Driver", "V1", "10.6", "Windows"),
          Row("manual", "Manual", "V1", "10.6"), Row("notype", "", "V1", "10.6"), Row("noos", "Orvanta", "V1", "", "-"),
          Row("spaced", "Orvanta", "V1", "10.6", "mac ")},
         "10.6",
         {"mac"}},
        {"same number of parts: 1.10 is newer than 1.9",
         {Row("a", "Scrivane", "V1.9", "10.6"), Row("b", "Scrivane", "V1.10", "10.6")},
         "10.6",
         {"b"}},
        {"more parts is newer when the common ones agree",
         {Row("a", "Scrivane", "V1.2.1", "10.6"), Row("b", "Scrivane", "V1.2", "10.6")},
         "10.6",
         {"a"}},
        {"2.0 over 1.10", {Row("a", "Orvanta", "V2.0", "10.6"), Row("b", "Orvanta", "V1.10", "10.6")}, "10.6", {"a"}},
        {"1.3 over 1.2.1", {Row("a", "Orvanta", "V1.2.1", "10.6"), Row("b", "Orvanta", "V1.3", "10.6")}, "10.6", {"b"}},
        {"equal versions leave the later row",
         {Row("a", "Orvanta", "V1.0", "10.6"), Row("b", "Orvanta", "V1.0", "10.6")},
         "10.6",
         {"b"}},
        {"identical rows leave one",
         {Row("a", "Orvanta", "V1.0", "10.6"), Row("a", "Orvanta", "V1.0", "10.6")},
         "10.6",
         {"a"}},
        {"the newer row without the running system gives way",
         {Row("new", "Pellucid", "V2.0", "10.7"), Row("old", "Pellucid", "V1.0", "10.5,10.6")},
         "10.6",
         {"old"}},
        {"... also when it comes second",
         {Row("old", "Pellucid", "V1.0", "10.6"), Row("new", "Pellucid", "V2.0", "10.7")},
         "10.6",
         {"old"}},
        {"without a running system version the newer row stays",
         {Row("new", "Pellucid", "V2.0", "10.7"), Row("old", "Pellucid", "V1.0", "10.6")},
         std::nullopt,
         {"new"}},
        {"OS lists compare items exactly",
         {Row("new", "Pellucid", "V2.0", "10.60"), Row("old", "Pellucid", "V1.0", "10.6")},
         "10.6",
         {"old"}},
        {"every pair counts, marked rows included",
         {Row("a", "Scrivane", "V1", "10.6"), Row("b", "Scrivane", "V3", "10.6"), Row("c", "Scrivane", "V2", "10.6")},
         "10.6",
         {"b"}},
        {"a Pellucid row removes every Orvanta row after it, not before",
         {Row("o1", "Orvanta", "V1", "10.6"), Row("p", "Pellucid", "V1", "10.6"), Row("o2", "Orvanta", "V2", "10.6"),
          Row("s", "Scrivane", "V1", "10.6")},
         "10.6",
         {"p", "s"}},
        {"missing or bare versions are older than any number",
         {Row("none", "Orvanta", "-", "10.6"), Row("v", "Orvanta", "V", "10.6"), Row("num", "Orvanta", "V0.1", "10.6")},
         "10.6",
         {"num"}},
        {"numbers saturate: both read as the largest, the later stays",
         {Row("a", "Orvanta", "V99999999999", "10.6"), Row("b", "Orvanta", "V2147483647", "10.6")},
         "10.6",
         {"b"}},
        {"old systems go, also side by side; 10.10 is not 10.1",
         {Row("a", "Print Driver", "V1", "10.2,10.3,10.4"), Row("b", "Scan Driver", "V1", "10.3,10.2"),
          Row("c", "Orvanta", "V1", "8.6"), Row("d", "Pellucid", "V1", "10.10,10.11"),
          Row("e", "Scrivane", "V1", "10.1")},
         "10.6",
         {"d"}},
        {"excluded systems: NA text, codes 300 and 913",
         {Row("na", "Print Driver", "V1", "NA"), Row("c300", "Scan Driver", "V1", "10.6", "Mac", "300"),
          Row("c913", "Orvanta", "V1", "10.6", "Mac", "913"), Row("ok", "Pellucid", "V1", "10.6", "Mac", "9130")},
         "10.6",
         {"ok"}},
        {"no rows", {}, "10.6", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Versions compare number by number: V1.10 reads as 1, 10 and beats V1.9, which a text
        // comparison would get the other way round. OS lists compare whole items, so "10.60"
        // doesn't serve a 10.6 system although it contains that text. V99999999999 saturates to
        // 2147483647 and so equals the second row's version, which leaves the later row, b.
        EXPECT_EQ(Ids(FilterRows(ParseRows(c.rows), c.os)), c.kept);
    }
}

// The hooks see the filter at work. Rows a, b and c pass the Mac rule and w, a Windows row,
// doesn't, so macRowKept reports the growing list at sizes 1, 2 and 3. Only a and b share a type,
// which makes one sameType call, and the newer b remains beside c.
TEST(ComponentsTest, FilterReportsItsSteps)
{
    const Rows rows = ParseRows({Row("a", "Orvanta", "V1", "10.6"), Row("w", "Orvanta", "V1", "10.6", "Windows"),
                                 Row("b", "Orvanta", "V2", "10.6"), Row("c", "Scrivane", "V1", "10.6")});
    std::vector<size_t> macSizes;
    int same = 0;
    std::vector<std::string> before, after;
    FilterHooks hooks;
    // Notes the size at the time of the call, since the list handed over is still growing.
    hooks.macRowKept = [&](const Rows& kept) { macSizes.push_back(kept.size()); };
    hooks.sameType = [&] { ++same; };
    hooks.beforeDuplicates = [&](const Rows& r) { before = Ids(r); };
    hooks.afterDuplicates = [&](const Rows& r) { after = Ids(r); };
    // The returned rows are dropped on purpose: afterDuplicates has already noted what is left.
    FilterRows(rows, "10.6", hooks);
    EXPECT_EQ(macSizes, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(same, 1);
    EXPECT_EQ(before, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(after, (std::vector<std::string>{"b", "c"}));
}

// The first case puts APPLICATIONS before DRIVERS and still expects d1, d2, a1, a2: driver rows
// come first, and document order holds within each container. Input of another shape gives an
// empty list and no sale model rather than an error.
TEST(ComponentsTest, RowsOfTheListInDocumentOrderWhateverTheirShape)
{
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> ids;
        std::optional<std::string> saleModel;
    } cases[] = {
        {"drivers then applications",
         "<DATA><APPLICATIONS><APPLICATION><LOCATION>a1</LOCATION></APPLICATION><APPLICATION><LOCATION>a2</LOCATION>"
         "</APPLICATION></APPLICATIONS><SALE_MODEL>M</SALE_MODEL><DRIVERS><DRIVER><LOCATION>d1</LOCATION></DRIVER>"
         "<DRIVER><LOCATION>d2</LOCATION></DRIVER></DRIVERS></DATA>",
         {"d1", "d2", "a1", "a2"},
         "M"},
        {"a single row of each",
         "<DATA><DRIVERS><DRIVER><LOCATION>d</LOCATION></DRIVER></DRIVERS><APPLICATIONS>"
         "<APPLICATION><LOCATION>a</LOCATION></APPLICATION></APPLICATIONS></DATA>",
         {"d", "a"},
         std::nullopt},
        {"two DRIVERS containers are the wrong shape",
         "<DATA><DRIVERS><DRIVER><LOCATION>d</LOCATION></DRIVER></DRIVERS><DRIVERS/></DATA>",
         {},
         std::nullopt},
        {"an attribute where rows are expected", "<DATA><DRIVERS DRIVER=\"x\"/></DATA>", {}, std::nullopt},
        {"an attribute and a row of one name: the row counts",
         "<DATA><DRIVERS DRIVER=\"x\"><DRIVER><LOCATION>d</LOCATION></DRIVER></DRIVERS></DATA>",
         {"d"},
         std::nullopt},
        {"another document", "<html><body/></html>", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = DictionaryForXMLData(c.xml);
        // Even the html document has to parse here; it is the reading step after it that must find
        // no rows. A failure ends the whole test, so the cases after it don't run.
        ASSERT_TRUE(tree.has_value());
        const DownloadList list = ReadDownloadList(*tree);
        EXPECT_EQ(Ids(list.rows), c.ids);
        EXPECT_EQ(list.saleModel, c.saleModel);
    }
}

// Each case sets up what is installed, names a printer model and offers rows, then checks the
// status of one type. In the case of two driver folders, "VLM-5400 A" holds 9.0 and "VLM-5400 B"
// holds 2.0. The first word of the model matches both, B comes last by name although it is written
// first, and an offer of 3.0 is therefore an update.
TEST(ComponentsTest, InstalledVersionsAndStatuses)
{
    const std::string orvanta = "/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist";
    const std::string scrivane = "/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist";
    const std::string twain = "/Library/Image Capture/TWAIN Data Sources/";
    const std::string drivers = "/Library/Printers/Velmora/";
    // An empty `status` is expected when no offered row has the type, which differs from
    // NotInstalled: there the type is offered but no usable version is found.
    struct Case {
        const char* name;
        std::vector<std::string> installed; // write_plists.py specs
        std::vector<std::string> folders;   // empty folders to make
        std::string model;
        ComponentType type;
        std::vector<std::string> rows;
        std::optional<InstallStatus> status;
    } cases[] = {
        {"offered 1.05 against 1.04",
         {orvanta + "=1.04"},
         {},
         "VLM",
         ComponentType::Orvanta,
         {Row("o", "Orvanta", "V1.05", "10.6")},
         InstallStatus::UpdateNeeded},
        {"2.0 against 1.10",
         {orvanta + "=1.10"},
         {},
         "VLM",
         ComponentType::Orvanta,
         {Row("o", "Orvanta", "V2.0", "10.6")},
         InstallStatus::UpdateNeeded},
        {"the same version",
         {scrivane + "=1.9"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s", "Scrivane", "V1.9", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"an older offer",
         {scrivane + "=2.0"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s", "Scrivane", "V1.10", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"nothing installed",
         {},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s", "Scrivane", "V1.9", "10.6")},
         InstallStatus::NotInstalled},
        {"no version key",
         {scrivane + "=-"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s", "Scrivane", "V1.9", "10.6")},
         InstallStatus::NotInstalled},
        {"a version of zeros",
         {scrivane + "=0.0"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s", "Scrivane", "V1.9", "10.6")},
         InstallStatus::NotInstalled},
        {"a bare V offer is not newer",
         {scrivane + "=1.0"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s", "Scrivane", "V", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"the first row of the type decides",
         {scrivane + "=1.5"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("s1", "Scrivane", "V1.0", "10.6"), Row("s2", "Scrivane", "V2.0", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"no row of the type",
         {scrivane + "=1.5"},
         {},
         "VLM",
         ComponentType::Scrivane,
         {Row("o", "Orvanta", "V1.0", "10.6")},
         std::nullopt},
        {"a two-part print driver offer gets .00",
         {drivers + "VLM-5400/Version.plist=3.10.00"},
         {},
         "VLM-5400 Series",
         ComponentType::PrintDriver,
         {Row("d", "Print Driver", "V3.10", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"... and is older than 3.10.1",
         {drivers + "VLM-5400/Version.plist=3.10.1"},
         {},
         "VLM-5400",
         ComponentType::PrintDriver,
         {Row("d", "Print Driver", "V3.10", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"driver folders by name, the last match decides",
         {drivers + "VLM-5400 B/Version.plist=2.0", drivers + "VLM-5400 A/Version.plist=9.0",
          drivers + "Other/Version.plist=9.9"},
         {},
         "VLM-5400 Series",
         ComponentType::PrintDriver,
         {Row("d", "Print Driver", "V3.0", "10.6")},
         InstallStatus::UpdateNeeded},
        {"a last match without Version.plist means not installed",
         {drivers + "VLM-5400 A/Version.plist=9.0"},
         {drivers + "VLM-5400 B"},
         "VLM-5400",
         ComponentType::PrintDriver,
         {Row("d", "Print Driver", "V3.0", "10.6")},
         InstallStatus::NotInstalled},
        {"an empty first word of the model matches nothing",
         {drivers + "VLM-5400/Version.plist=9.0"},
         {},
         " VLM-5400",
         ComponentType::PrintDriver,
         {Row("d", "Print Driver", "V3.0", "10.6")},
         InstallStatus::NotInstalled},
        {"scan driver: the model without white space",
         {twain + "VelmoraVLM5400X.ds/Contents/Info.plist=1.02:30"},
         {},
         "VLM 5400\tX",
         ComponentType::ScanDriver,
         {Row("s", "Scan Driver", "V1.02:30", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"scan driver: the Scanvale fallback",
         {twain + "VelmoraScanvale.ds/Contents/Info.plist=1.01"},
         {},
         "VLM-5400",
         ComponentType::ScanDriver,
         {Row("s", "Scan Driver", "V1.02", "10.6")},
         InstallStatus::UpdateNeeded},
        {"scan driver: an own file without a version does not fall back",
         {twain + "VelmoraVLM-5400.ds/Contents/Info.plist=-", twain + "VelmoraScanvale.ds/Contents/Info.plist=1.01"},
         {},
         "VLM-5400",
         ComponentType::ScanDriver,
         {Row("s", "Scan Driver", "V1.02", "10.6")},
         InstallStatus::NotInstalled},
        {"a model with / counts as a missing file",
         {twain + "VelmoraScanvale.ds/Contents/Info.plist=1.02", drivers + "VLM/Version.plist=1.0"},
         {},
         "VLM/5400",
         ComponentType::ScanDriver,
         {Row("s", "Scan Driver", "V1.02", "10.6")},
         InstallStatus::AlreadyInstalled},
        {"... and matches no driver folder",
         {drivers + "VLM/Version.plist=1.0"},
         {},
         "VLM/5400",
         ComponentType::PrintDriver,
         {Row("d", "Print Driver", "V1.0", "10.6")},
         InstallStatus::NotInstalled},
    };
    // Entry i of `specs` belongs to entry i of `cases`; cases without anything installed add an
    // empty entry, so the numbers stay in step.
    std::vector<std::vector<std::string>> specs;
    for (const Case& c : cases) specs.push_back(c.installed);
    const SystemRoots roots(specs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        roots.use(i);
        // write_plists.py gets only files to write, so a driver folder without Version.plist is
        // made here. It has to exist before InstalledVersion() looks through the folders.
        for (const std::string& folder : c.folders) std::filesystem::create_directories(roots.root(i) + folder);
        // Reads below the root that use(i) chose, so it has to come after that call and before the
        // next one.
        const Version installed = InstalledVersion(c.type, c.model);
        // For the first case 1.05 reads as 1, 5 and the installed 1.04 as 1, 4, so an update is
        // needed. An offer equal to or older than the installed version counts as already
        // installed, as 1.10 against 2.0 does.
        EXPECT_EQ(StatusOf(c.type, ParseRows(c.rows), installed), c.status);
    }
}

// A version is split at the dots and each part reads as far as it is a number. In " V 1. -2.x3.4y"
// the parts give 1, -2, 0 and 4: "x3" doesn't start with a number and counts as 0, while "4y"
// stops at the letter. "02:30" likewise stops at the colon and gives 2.
TEST(ComponentsTest, VersionsReadLikeIntValue)
{
    EXPECT_EQ(ParseVersion("V1.02:30"), (Version{1, 2}));
    EXPECT_EQ(ParseVersion(" V 1. -2.x3.4y"), (Version{1, -2, 0, 4}));
    EXPECT_EQ(ParseVersion("VV"), Version{});
    EXPECT_EQ(ParseVersion(""), Version{});
    // Too large or too small a number sticks to the limit of its type instead of wrapping round,
    // so a huge version can't turn negative and look old.
    EXPECT_EQ(ParseVersion("1.99999999999.-99999999999"), (Version{1, INT32_MAX, INT32_MIN}));
    EXPECT_EQ(IntValue("  +42abc"), 42);
    EXPECT_EQ(IntValue("-2147483648"), INT32_MIN);
    EXPECT_EQ(IntValue("2147483648"), INT32_MAX);
    // One more than the largest 64-bit value, so this too must stick to the limit.
    EXPECT_EQ(LongLongValue("9223372036854775808"), INT64_MAX);
    // A print driver offer of two parts gets a third, 0; other types keep the parts they have, as
    // the next line shows.
    EXPECT_EQ(OfferedVersion(ComponentType::PrintDriver, "V3.1"), (Version{3, 1, 0}));
    EXPECT_EQ(OfferedVersion(ComponentType::Orvanta, "V3.1"), (Version{3, 1}));
}

// The first two parts of ProductVersion make the answer: 10.6.8 gives 10.6, and 10.10 stays as it
// is. A version of one part, or no plist at all, gives none.
TEST(ComponentsTest, RunningSystemVersionFromSystemVersionPlist)
{
    VFTest::TempDir dir("fetchwell-os");
    VFTest::WriteFile(dir.file("os-release"), std::string("VERSION_ID=\"12\"\n"));
    // Points the look-up of the host system at a known file, so that the result doesn't depend on
    // the machine running the test. With no SystemVersion.plist the answer must still be none, not
    // this file's 12.
    vf::system::SetOsReleasePathForTesting(dir.file("os-release"));
    struct Case {
        const char* product; // nullptr: no SystemVersion.plist
        std::optional<std::string> os;
    } cases[] = {{"10.6.8", "10.6"}, {"10.10", "10.10"}, {"10", std::nullopt}, {nullptr, std::nullopt}};
    std::vector<std::vector<std::string>> specs;
    for (const Case& c : cases) {
        // Added before the check, so that the case without a plist also has its entry and the
        // roots keep the numbers of the cases.
        specs.push_back({});
        if (c.product) {
            specs.back().push_back("/System/Library/CoreServices/SystemVersion.plist=ProductVersion:" +
                                   std::string(c.product));
        }
    }
    const SystemRoots roots(specs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].product ? cases[i].product : "none");
        roots.use(i);
        EXPECT_EQ(RunningOSVersion(), cases[i].os);
    }
    vf::system::SetOsReleasePathForTesting("");
}

// The answer holds the sale model and one version for each type. Of the two Print Driver rows the
// later, V1.1, counts, while the entry stays in front of Orvanta. Row d has no type and row e no
// version, so neither leaves an entry.
TEST(ComponentsTest, ModelAnswerCarriesTheSaleModelAndTheOfferedVersions)
{
    const Rows rows = ParseRows({Row("a", "Print Driver", "V1.0", "10.6"), Row("b", "Orvanta", "V2.0", "10.6"),
                                 Row("c", "Print Driver", "V1.1", "10.6"), Row("d", "", "V9", "10.6"),
                                 Row("e", "Scrivane", "-", "10.6")});
    Value olv = Value::Dictionary();
    olv.set("CODE", Value::String("CODE-1"));
    // A copy taken before SALE_MODEL is added, so that `olv` still stands for an identity with a
    // CODE alone.
    Value olvWithSale = olv;
    olvWithSale.set("SALE_MODEL", Value::String("OLV-SALE"));
    struct Case {
        const char* name;
        bool parsed;
        std::optional<std::string> list, settings;
        // Points to one of the two values above, or is null where no identity is known.
        const Value* olv;
        std::string answer;
    } cases[] = {
        {"no list", false, "M", "S", &olv, "{}"},
        {"the list's sale model", true, "M", "S", &olvWithSale,
         R"({SALE_MODEL:"M",Print Driver:"V1.1",Orvanta:"V2.0"})"},
        {"else the settings'", true, std::nullopt, "S", &olvWithSale,
         R"({SALE_MODEL:"S",Print Driver:"V1.1",Orvanta:"V2.0"})"},
        {"else the identity's", true, std::nullopt, std::nullopt, &olvWithSale,
         R"({SALE_MODEL:"OLV-SALE",Print Driver:"V1.1",Orvanta:"V2.0"})"},
        {"else its code", true, "", std::nullopt, &olv, R"({SALE_MODEL:"CODE-1",Print Driver:"V1.1",Orvanta:"V2.0"})"},
        {"else none", true, std::nullopt, std::nullopt, nullptr, R"({Print Driver:"V1.1",Orvanta:"V2.0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sale model comes from the first source that has one: the list, the settings, the
        // identity's SALE_MODEL, then its CODE. An empty text in the list counts as missing.
        // TreeText() makes the order of the entries count too.
        EXPECT_EQ(TreeText(ModelAnswer(c.parsed, c.list, rows, c.settings, c.olv)), c.answer);
    }
}

// A megabyte is 1048576 bytes here: 2621440 / 1048576 = 2.50. The number is read from the front of
// the text, so " 5368709120 bytes" gives 5120.00 and "abc" gives 0.00. That size is beyond 32
// bits, so a narrower integer would spoil it.
TEST(ComponentsTest, SizesInMegabytesWithADot)
{
    EXPECT_EQ(SizeText("2621440"), "2.50 MB");
    EXPECT_EQ(SizeText("0"), "0.00 MB");
    EXPECT_EQ(SizeText("abc"), "0.00 MB");
    EXPECT_EQ(SizeText(" 5368709120 bytes"), "5120.00 MB");
    EXPECT_EQ(SizeText("1"), "0.00 MB");
    EXPECT_EQ(SizeText("-1048576"), "-1.00 MB");
}

// Python's own query parser has to give each value back unchanged. An unescaped + would come back
// as a space, and an unescaped & would end the value early.
TEST(ComponentsTest, QueryValuesComeBackExactlyThroughParseQsl)
{
    const std::vector<std::string> values = {"A&B",       "a+b",         "x=y",        "100%", "#frag",
                                             "two words", "caf\xC3\xA9", "-._~AZaz09", "/?:@", ""};
    std::vector<std::string> args = {"/usr/bin/python3", kHere + "/parse_qsl.py"};
    std::string expected;
    for (const std::string& value : values) {
        args.push_back("serial=" + EscapeQueryValue(value));
        expected += "serial=" + value + "\n--\n";
    }
    const VFTest::RunResult run = VFTest::Run(args, {.mergeErrors = true});
    // Each argument is answered by its pairs and a line "--", so a value that was split or lost
    // shifts the output and shows at once.
    EXPECT_EQ(run.out, expected);
    // Fixes the written form as well, which decoding alone would not show: a space becomes %20
    // rather than +, é is escaped as its two UTF-8 bytes in capital digits, and ~ stays bare.
    EXPECT_EQ(EscapeQueryValue("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
}

// The list is asked for by CODE if the identity has one as text, else by SerialNo; with neither,
// `serial=` is sent with an empty value. The retry asks by MDL.
TEST(ComponentsTest, QueryAddresses)
{
    Value withCode = Value::Dictionary();
    withCode.set("CODE", Value::String("VLM 5400&x"));
    withCode.set("SerialNo", Value::String("S1"));
    withCode.set("MDL", Value::String("VLM-5400 Série"));
    Value withSerial = Value::Dictionary();
    withSerial.set("SerialNo", Value::String("E7 #1"));
    withSerial.set("CODE", Value::Integer(5)); // not a text: reads as missing
    const Value empty = Value::Dictionary();
    EXPECT_EQ(DownloadListAddress("https://h:1/", &withCode),
              "https://h:1/TS/GetDownloadList.aspx?CODE=VLM%205400%26x");
    EXPECT_EQ(DownloadListAddress("https://h:1", &withSerial), "https://h:1/TS/GetDownloadList.aspx?serial=E7%20%231");
    // One slash at the end of the base is dropped, not all of them: of the two given here one
    // remains in front of /TS.
    EXPECT_EQ(DownloadListAddress("https://h:1//", &empty), "https://h:1//TS/GetDownloadList.aspx?serial=");
    EXPECT_EQ(DownloadListAddress("https://h:1", nullptr), "https://h:1/TS/GetDownloadList.aspx?serial=");
    // The & right after the ? belongs to the expected address.
    EXPECT_EQ(RetryAddress("https://h:1", &withCode), "https://h:1/TS/GetDownloadList.aspx?&MDL=VLM-5400%20S%C3%A9rie");
    EXPECT_EQ(RetryAddress("https://h:1", &empty), "https://h:1/TS/GetDownloadList.aspx?&MDL=");
}
