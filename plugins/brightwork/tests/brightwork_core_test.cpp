// Brightwork's logic without Qt: sizes, percentages, status texts,
// destination names, the customer-id query and answer, the printer line and
// the hand-over; unpacking against unzip and bsdtar and against hostile
// archives; the scan's listing and decisions; the settings XML reader
// against xml.etree, and against xmllint on what it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "plugins/brightwork/core/Download.h"
#include "plugins/brightwork/core/Rows.h"
#include "plugins/brightwork/core/Scan.h"
#include "plugins/brightwork/core/UnpackInput.h"
#include "plugins/brightwork/core/Unpacker.h"
#include "plugins/brightwork/core/XMLParser.h"
#include "plugins/brightwork/tests/UnpackTestTools.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/Json.h"

namespace fs = std::filesystem;
using vf::plist::Value;
using Strings = std::vector<std::string>;

namespace {

// Both paths are macros set by the build. The components script is run with "service" for ordinary
// archives and with "hostile" for the ones that must be refused or stopped; kHere holds the Python
// helpers that sit beside the tests.
const std::string kComponents = BRIGHTWORK_COMPONENTS_SCRIPT;
const std::string kHere = BRIGHTWORK_TESTS_DIR;

// Builds a component row in the nested form the rows code reads: {"SIZE", "1000"} becomes a "SIZE"
// dictionary whose "text" is "1000". A name given twice goes through set() twice on the same key.
Value Row(const std::vector<std::pair<std::string, std::string>>& children)
{
    Value row = Value::Dictionary();
    for (const auto& [name, text] : children) {
        Value child = Value::Dictionary();
        child.set("text", Value::String(text));
        row.set(name, child);
    }
    return row;
}

// Runs a script and records a failure with its output. The ASSERT leaves only this helper, not the
// calling test, which goes on and then fails on the files it misses.
void Python(const Strings& args)
{
    Strings argv = {"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    const VFTest::RunResult run = VFTest::Run(argv, {.mergeErrors = true});
    ASSERT_EQ(run.status, 0) << run.out;
}

} // namespace

// ---------------------------------------------------------------- rows

TEST(BrightworkRows, SizeReadsLikeIntValueInMebibytesWithADot)
{
    // Leading blanks and a sign are read, reading stops at the first other character, and no
    // digits at all give 0. The rounding edge is 0.005: 5242 / 1048576 is 0.004999 and shows 0.00,
    // while 10485 / 1048576 is 0.009999 and shows 0.01. The saturated 2147483647 is a byte short
    // of 2048 MiB, hence 2048.00.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1048576", "1.00 MB"},  {"2621440", "2.50 MB"},   {"  524288xyz", "0.50 MB"},    {"", "0.00 MB"},
        {"abc", "0.00 MB"},      {"-1048576", "-1.00 MB"}, {"99999999999", "2048.00 MB"}, // saturates at 2^31-1
        {"+3145728", "3.00 MB"}, {"1000", "0.00 MB"},      {"5242", "0.00 MB"},           {"10485", "0.01 MB"},
    };
    // setlocale() changes nothing when the locale is not installed, and then the loop checks the
    // locale already set. The "C" afterwards keeps a comma locale from reaching later tests.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a comma locale, where it exists
    for (const auto& [size, text] : cases) EXPECT_EQ(brightwork::SizeText(size), text) << size;
    std::setlocale(LC_NUMERIC, "C");
}

TEST(BrightworkRows, PercentageOnlyWhileBelowAKnownLength)
{
    // The expected values repeat the calculation in float on purpose: EXPECT_EQ compares exactly,
    // and the same steps done in double would differ in the low bits. A count that has reached the
    // length gives no percentage, just as an unknown length (-1 or 0) does.
    EXPECT_EQ(brightwork::Percentage(0, 100), 0.0);
    EXPECT_EQ(brightwork::Percentage(1, 3), static_cast<double>(1.0f / 3.0f * 100.0f * 100.0f / 100.0f));
    EXPECT_EQ(brightwork::Percentage(99, 100), static_cast<double>(0.99f * 100.0f * 100.0f / 100.0f));
    EXPECT_EQ(brightwork::Percentage(100, 100), std::nullopt);
    EXPECT_EQ(brightwork::Percentage(150, 100), std::nullopt);
    EXPECT_EQ(brightwork::Percentage(10, -1), std::nullopt);
    EXPECT_EQ(brightwork::Percentage(10, 0), std::nullopt);
}

TEST(BrightworkRows, StatusTextsFromTheRowState)
{
    struct Case {
        brightwork::RowState state;
        std::string key;
    };
    // The cases bracket each threshold: below 1 is "Connecting", from 1 up to but not including 98
    // "Downloading", from 98 on "Downloaded", and a negative percentage has no text. An install
    // status outranks the percentage, and an error code outranks the cancel mark: "CancelDownload"
    // alone reads "Canceled", but together with -1009 it reads "Fail". The code -3003 is the one
    // that reads "Canceled" by itself.
    const std::vector<Case> cases = {
        {{0.0, "", "", 0}, "Connecting"},
        {{0.99, "", "", 0}, "Connecting"},
        {{1.0, "", "", 0}, "Downloading"},
        {{97.9, "", "", 0}, "Downloading"},
        {{98.0, "", "", 0}, "Downloaded"},
        {{100.0, "", "", 0}, "Downloaded"},
        {{-1.0, "", "", 0}, ""},
        {{100.0, "Installing", "", 0}, "Installing"},
        {{100.0, "Installed", "", 0}, "Installed"},
        {{100.0, "Failed", "", 0}, "Fail"},
        {{42.0, "", "CancelDownload", 0}, "Canceled"},
        {{0.0, "", "", -3003}, "Canceled"},
        {{5.0, "", "", -1001}, "Fail"},
        {{5.0, "", "", -1004}, "Fail"},
        {{5.0, "", "", -1011}, "Fail"},
        {{5.0, "", "CancelDownload", -1009}, "Fail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brightwork::StatusKey(c.state), c.key)
            << c.state.percent << " " << c.state.installStatus << " " << c.state.errorCode;
    }
}

TEST(BrightworkRows, DestinationNamesAreTheAddressesLastPieceUnlessUnsafeOrRepeated)
{
    // A rejected name becomes "component-" plus its index, keeping the extension where there is
    // one. Names also collide through the folder they unpack into: PrinterDriver.tar at index 5
    // strips to PrinterDriver, as index 0 does, and becomes component-5.tar. A server name that
    // already has the fallback form, component-0.zip at index 7, is replaced too, so it cannot
    // meet a generated name. The 300 letters exceed the 255 bytes that common file systems allow
    // for a name.
    const Strings addresses = {
        "https://127.0.0.1:1/files/PrinterDriver.zip",
        "https://127.0.0.1:1/files/get?name=Scanner.cpio.gz", // the query stays
        "https://127.0.0.1:1/files/",                         // empty
        "https://127.0.0.1:1/files/..",
        "https://127.0.0.1:1/other/PrinterDriver.zip", // repeated
        "https://127.0.0.1:1/files/PrinterDriver.tar", // unpacks where an earlier one does
        "https://127.0.0.1:1/files/.hidden.zip",
        "https://127.0.0.1:1/files/component-0.zip",
        "https://127.0.0.1:1/files/" + std::string(300, 'x') + ".zip",
        "https://127.0.0.1:1/files/Pellucid",       // no extension
        "https://127.0.0.1:1/files/Pellucid.d.zip", // unpacks where the one above does
    };
    const Strings names = brightwork::DestinationNames(addresses);
    EXPECT_EQ(names, (Strings{"PrinterDriver.zip", "get?name=Scanner.cpio.gz", "component-2", "component-3",
                              "component-4.zip", "component-5.tar", "component-6.zip", "component-7.zip",
                              "component-8.zip", "Pellucid", "component-10.zip"}));
    // Only the last extension is stripped, so a .cpio.gz archive keeps its .cpio, and a dot in
    // first place starts no extension.
    EXPECT_EQ(brightwork::WithoutExtension("Scanner.cpio.gz"), "Scanner.cpio");
    EXPECT_EQ(brightwork::WithoutExtension(".hidden"), ".hidden");
    EXPECT_EQ(brightwork::Extension("Pelluce.app"), "app");
    EXPECT_EQ(brightwork::Extension("Velmora KDL2 Installer"), "");
}

TEST(BrightworkRows, CustomerIdQueryAndAnswer)
{
    // A missing identifier and one of blanks alone both send an empty value, but a value with
    // other characters is not trimmed: its leading space goes out as %20. Letters, digits and - _
    // . ~ stay as they are; the rest is escaped byte by byte, so one accented letter of two UTF-8
    // bytes becomes %C3%A9.
    const std::string base = "https://127.0.0.1:8443";
    EXPECT_EQ(brightwork::CustomerIDAddress(base, std::nullopt), base + "/TS/GetCustomerID.aspx?CustomerID=");
    EXPECT_EQ(brightwork::CustomerIDAddress(base, std::string(" \t\n ")), base + "/TS/GetCustomerID.aspx?CustomerID=");
    EXPECT_EQ(brightwork::CustomerIDAddress(base, std::string("VC-42_a.b~")),
              base + "/TS/GetCustomerID.aspx?CustomerID=VC-42_a.b~");
    EXPECT_EQ(brightwork::CustomerIDAddress(base, std::string(" A&B=C/\xC3\xA9")),
              base + "/TS/GetCustomerID.aspx?CustomerID=%20A%26B%3DC%2F%C3%A9");

    // The answer is searched as text, not parsed as XML: the identifier runs from the opening mark
    // to the first quote directly followed by ">", and text before the mark does no harm. An empty
    // identifier is a result, different from none. The encoding check covers the whole answer, so
    // a stray byte after a complete identifier still discards it, and a control character inside
    // the identifier does the same.
    const std::vector<std::pair<std::string, std::optional<std::string>>> answers = {
        {"<CustomerInfo><CustomerID id=\"VC-000042\"></CustomerID></CustomerInfo>", "VC-000042"},
        {"x<CustomerID id=\"\">", ""},
        {"<CustomerID id=\"a\">b\">", "a"},
        {"<CustomerID id=\"a\"  >", std::nullopt}, // "\">" only later: none here
        {"<CustomerID id=\"open", std::nullopt},
        {"<CustomerInfo></CustomerInfo>", std::nullopt},
        {"", std::nullopt},
        {"<CustomerID id=\"\xC3\xA9t\xC3\xA9\">", "\xC3\xA9t\xC3\xA9"},
        {"<CustomerID id=\"ok\"> \xFF", std::nullopt}, // not UTF-8
        {"<CustomerID id=\"a\x01b\">", std::nullopt},  // no property-list text
        {"<customerid id=\"x\">", std::nullopt},
    };
    for (const auto& [answer, id] : answers) EXPECT_EQ(brightwork::ParseCustomerID(answer), id) << answer;
}

TEST(BrightworkRows, PrinterLineSoftwareListAndHandOver)
{
    auto identity = [](std::vector<std::pair<std::string, std::string>> entries) {
        Value v = Value::Dictionary();
        for (const auto& [k, text] : entries) v.set(k, Value::String(text));
        return v;
    };
    // Maker and model are preferred; the code stands in only when it is alone. A missing maker
    // beside a model prints as "(null)", and with no identity the whole text is a single "(null)".
    const Value full = identity({{"MFG", "Velmora"}, {"MDL", "TJ-4520W"}, {"CODE", "TJ4520W"}});
    const Value codeOnly = identity({{"CODE", "TJ4520W"}});
    const Value modelOnly = identity({{"MDL", "TJ-4520W"}});
    EXPECT_EQ(brightwork::PrinterLine(&full), "[ Velmora TJ-4520W ]");
    EXPECT_EQ(brightwork::PrinterLine(&codeOnly), "[ TJ4520W ]");
    EXPECT_EQ(brightwork::PrinterLine(&modelOnly), "[ (null) TJ-4520W ]");
    EXPECT_EQ(brightwork::PrinterLine(nullptr), "[ (null) ]");

    // "Windows Driver" and the row without a TYPE drop out, and the remaining four keep the order
    // of the rows. The hand-over below is built from this list.
    const brightwork::Rows rows = {Row({{"TYPE", "Scan Driver"}}),  Row({{"TYPE", "Windows Driver"}}),
                                   Row({{"TYPE", "Print Driver"}}), Row({{"VERSION", "1"}}),
                                   Row({{"TYPE", "Pellucid"}}),     Row({{"TYPE", "PC fax Utility"}})};
    const Strings list = brightwork::SoftwareList(rows);
    EXPECT_EQ(list, (Strings{"Scan Driver", "Print Driver", "Pellucid", "PC fax Utility"}));

    // Entries are checked by position, so the order counts: the identity first, then the software
    // list. An identity that is not a dictionary, such as the string in the last check, is left
    // out as if there were none, while the list is written even when empty.
    const Value withIdentity = brightwork::HandOver(full, list);
    ASSERT_EQ(withIdentity.entries().size(), 2u);
    EXPECT_EQ(withIdentity.entries()[0].first, "OLVInfo");
    EXPECT_EQ(withIdentity.entries()[0].second, full);
    EXPECT_EQ(withIdentity.find("SoftwareList")->items().size(), 4u);
    const Value alone = brightwork::HandOver(std::nullopt, list);
    ASSERT_EQ(alone.entries().size(), 1u);
    EXPECT_EQ(alone.entries()[0].first, "SoftwareList");
    EXPECT_EQ(brightwork::HandOver(Value::String("not an identity"), {}).entries().size(), 1u);
}

TEST(BrightworkDownload, PlainHttpComponentsOnlyFromAPlainHttpService)
{
    // A plain HTTP component is allowed only when the service itself is reached over plain HTTP,
    // so an HTTPS service cannot hand out unencrypted downloads. The scheme is compared without
    // regard to case and as a whole: "httpx" does not count as "http", neither for the service nor
    // for the component. An empty service address does not permit plain HTTP either.
    const struct {
        const char* address;
        const char* service;
        bool allowed;
    } cases[] = {
        {"https://127.0.0.1:8443/files/A.zip", "https://127.0.0.1:8443", true},
        {"https://mirror.example/files/A.zip", "http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/files/A.zip", "https://127.0.0.1:8443", false},
        {"HTTP://127.0.0.1:8080/files/A.zip", "https://127.0.0.1:8443", false},
        {"http://127.0.0.1:8080/files/A.zip", "", false},
        {"http://127.0.0.1:8080/files/A.zip", "http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/files/A.zip", "HTTP://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/files/A.zip", "httpx://127.0.0.1:8080", false},
        {"httpx://127.0.0.1/files/A.zip", "https://127.0.0.1:8443", true}, // the HTTP layer refuses it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brightwork::ComponentAddressAllowed(c.address, c.service), c.allowed)
            << c.address << " from " << c.service;
    }
}

// ---------------------------------------------------------------- unpacking

namespace {

// One entry of an unpacked tree as the comparisons see it; its path is the key in the map that
// Tree() returns. Owner and times are left out, so two extractions by different tools can compare
// equal.
struct Item {
    char type;           // 'f' file, 'd' folder, 'l' link
    unsigned mode;       // permission bits
    std::string content; // a file's bytes or a link's target
    bool operator==(const Item& o) const { return type == o.type && mode == o.mode && content == o.content; }
};

// Reads a tree into a map for comparison. lstat() describes a link instead of its target, and a
// link's mode is set to 0 because its permission bits carry no meaning. The default mask keeps the
// set-user-ID, set-group-ID and sticky bits, so one left on an unpacked entry shows up as a
// difference.
std::map<std::string, Item> Tree(const std::string& root, unsigned mask = 07777)
{
    std::map<std::string, Item> tree;
    for (const std::string& path : brightwork::ListTree(root)) {
        const std::string full = root + "/" + path;
        struct stat st {};
        ::lstat(full.c_str(), &st);
        Item item;
        item.mode = st.st_mode & mask;
        if (S_ISLNK(st.st_mode)) {
            item.type = 'l';
            item.mode = 0;
            item.content = fs::read_symlink(full).string();
        } else if (S_ISDIR(st.st_mode)) {
            item.type = 'd';
        } else {
            item.type = 'f';
            item.content = VFTest::ReadText(full);
        }
        tree[path] = item;
    }
    return tree;
}

// Gives one line per entry with type and mode but no content, so that a failed comparison prints a
// readable difference. Contents are compared separately with Item's operator==. Four octal digits
// and the terminator fit the buffer, since modes are masked to at most 7777.
std::string Describe(const std::map<std::string, Item>& tree)
{
    std::string out;
    for (const auto& [path, item] : tree) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", item.mode);
        out += path + " " + item.type + " " + mode + "\n";
    }
    return out;
}

} // namespace

TEST(BrightworkUnpack, GivesWhatUnzipAndBsdtarGive)
{
    VFTest::TempDir dir("bw-unpack");
    Python({kComponents, "service", dir.file("service")});
    // An archive with the modes, links and folders real ones carry.
    const std::string src = dir.file("src");
    // The modes below are chosen to make the umask 022 visible: 0664 must come out as 0644 and
    // 0775 as 0755, while 0755 and 0600 pass unchanged.
    fs::create_directories(src + "/Tool.app/Contents/MacOS");
    VFTest::WriteFile(src + "/Tool.app/Contents/MacOS/tool", std::string("#!/bin/sh\n"));
    ::chmod((src + "/Tool.app/Contents/MacOS/tool").c_str(), 0755);
    VFTest::WriteFile(src + "/private.txt", std::string("secret\n"));
    ::chmod((src + "/private.txt").c_str(), 0600);
    // Text that does not shrink 200 times, so the archive stays within its limit.
    std::string shared(70000, ' ');
    // A fixed seed gives the same letters in each run, because the standard defines the sequence
    // of mt19937.
    std::mt19937 letters(7);
    for (char& c : shared) c = static_cast<char>('a' + letters() % 26);
    VFTest::WriteFile(src + "/shared.txt", shared);
    ::chmod((src + "/shared.txt").c_str(), 0664);
    fs::create_symlink("Tool.app/Contents/MacOS/tool", src + "/tool-link");
    // A second name for one file makes the archive carry a hard link entry, which has to unpack to
    // the same content.
    fs::create_hard_link(src + "/private.txt", src + "/private-hard.txt");
    ::chmod((src + "/Tool.app").c_str(), 0775);
    for (const auto& [name, args] : std::vector<std::pair<std::string, Strings>>{
             {"mixed.tar.xz", {"bsdtar", "-cJf", dir.file("mixed.tar.xz"), "-C", src, "."}},
             {"mixed.zip", {"bsdtar", "--format", "zip", "-cf", dir.file("mixed.zip"), "-C", src, "."}}}) {
        const VFTest::RunResult made = VFTest::Run(args, {.mergeErrors = true});
        ASSERT_EQ(made.status, 0) << name << made.out;
    }
    struct Case {
        std::string archive;
        Strings reference; // extracts into the folder appended last
    };
    const std::string files = dir.file("service/files");
    // Each reference command ends with the option that takes a folder (-d or -C), so the
    // destination can simply be appended to it.
    const std::vector<Case> cases = {
        {files + "/PrinterDriver.zip", {"unzip", "-q", files + "/PrinterDriver.zip", "-d"}},
        {files + "/Pellucid.zip", {"unzip", "-q", files + "/Pellucid.zip", "-d"}},
        {files + "/ScannerDriver.cpio.gz", {"bsdtar", "-xf", files + "/ScannerDriver.cpio.gz", "-C"}},
        {dir.file("mixed.tar.xz"), {"bsdtar", "-xf", dir.file("mixed.tar.xz"), "-C"}},
        {dir.file("mixed.zip"), {"bsdtar", "-xf", dir.file("mixed.zip"), "-C"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string ours = dir.file("ours-" + std::to_string(n));
        const std::string theirs = dir.file("theirs-" + std::to_string(n++));
        // The reference tools get an existing folder, which bsdtar's -C requires; our own
        // destination is left for UnpackArchive() to create.
        fs::create_directories(theirs);
        Strings reference = c.reference;
        reference.push_back(theirs);
        const VFTest::RunResult ran = VFTest::Run(reference, {.mergeErrors = true});
        ASSERT_EQ(ran.status, 0) << ran.out;
        const brightwork::UnpackResult result = brightwork::UnpackArchive(c.archive, ours);
        EXPECT_TRUE(result.ok) << c.archive << ": " << result.error;
        EXPECT_TRUE(result.refused.empty()) << c.archive;
        // Our entries get the umask 022 (the references restore modes as root).
        std::map<std::string, Item> expected = Tree(theirs, 0777);
        // The references may have restored group and other write bits, which are cleared here to
        // get what our umask leaves. The mask 0777 above also drops special bits from the expected
        // side only, so one surviving on ours would fail the comparison.
        for (auto& [path, item] : expected) item.mode &= ~022u;
        EXPECT_EQ(Describe(Tree(ours)), Describe(expected)) << c.archive;
        EXPECT_TRUE(Tree(ours) == expected) << c.archive;
    }
}

namespace {

// The hostile archives (make-components.py hostile), made once for the program.
std::string HostileArchive(const std::string& name)
{
    static VFTest::TempDir dir("bw-hostile-archives");
    static const bool made = [] {
        const VFTest::RunResult run =
            VFTest::Run({"/usr/bin/python3", kComponents, "hostile", dir.file("archives")}, {.mergeErrors = true});
        EXPECT_EQ(run.status, 0) << run.out;
        return run.status == 0;
    }();
    EXPECT_TRUE(made);
    return dir.file("archives/" + name);
}

} // namespace

TEST(BrightworkUnpack, HostileEntriesNeverLeaveTheFolder)
{
    VFTest::TempDir dir("bw-hostile");
    struct Case {
        std::string archive;
        bool ok;
        size_t refused;
        Strings inside; // what the folder holds afterwards
    };
    // A refused entry leaves the archive successful: the rest unpacks and the refusal is only
    // listed. The result turns false for damaged archives alone, and even there the entries before
    // the damage stay in place.
    const std::vector<Case> cases = {
        {"dotdot.tar", true, 1, {"ok.txt"}},
        {"absolute.tar", true, 1, {"ok.txt"}},
        {"inner-dotdot.tar", true, 1, {"a", "ok.txt"}},
        {"link-out.tar", true, 1, {"ok.txt", "out", "out/x"}}, // the link refused, its path a folder
        {"link-abs.tar", true, 1, {"etc", "etc/velmora-x"}},
        {"links.tar", true, 3, {"a", "a/b", "a/b/here", "a/b/up", "ok.txt"}},
        {"hardlink-out.tar", true, 1, {"ok.txt"}},
        {"hardlink-abs.tar", true, 1, {}},
        {"setuid.tar", true, 0, {"group", "shared", "tool"}},
        {"macosx.zip", true, 0, {"Folder", "Folder/kept.txt", "Printer Driver.pkg"}},
        {"empty-name.tar", true, 0, {"ok.txt"}},
        {"truncated.zip", false, 0, {"a.txt"}}, // what came before the damage stays
        {"truncated.tar.gz", false, 0, {"dir", "dir/a.txt"}},
    };
    for (const Case& c : cases) {
        // Each archive gets its own folder with a file placed next to the destination. An entry
        // that climbed out by one level would change that file or add a third name beside "dest"
        // and "outside", and both are checked after unpacking.
        const std::string work = dir.file("case-" + c.archive);
        fs::create_directories(work + "/outside");
        VFTest::WriteFile(work + "/outside/target", std::string("untouched\n"));
        const brightwork::UnpackResult result = brightwork::UnpackArchive(HostileArchive(c.archive), work + "/dest");
        EXPECT_EQ(result.ok, c.ok) << c.archive << ": " << result.error;
        EXPECT_EQ(result.refused.size(), c.refused) << c.archive;
        Strings inside;
        for (const auto& [path, item] : Tree(work + "/dest")) {
            // A damaged entry may stay, cut short.
            if (c.ok || (path != "dir/b.bin" && path != "Printer Driver.pkg")) inside.push_back(path);
        }
        EXPECT_EQ(inside, c.inside) << c.archive;
        Strings around;
        for (const auto& entry : fs::directory_iterator(work)) around.push_back(entry.path().filename().string());
        std::sort(around.begin(), around.end());
        EXPECT_EQ(around, (Strings{"dest", "outside"})) << c.archive;
        EXPECT_EQ(Tree(work + "/outside").size(), 1u) << c.archive;
        EXPECT_EQ(VFTest::ReadText(work + "/outside/target"), "untouched\n") << c.archive;
    }
    // Absolute names must not have been followed from the real root either, so the machine's own
    // paths are checked as well.
    EXPECT_FALSE(fs::exists("/abs"));
    EXPECT_FALSE(fs::exists("/etc/velmora-x"));
    // Special bits drop; the umask applies.
    const std::map<std::string, Item> setuid = Tree(dir.file("case-setuid.tar/dest"));
    EXPECT_EQ(setuid.at("tool").mode, 0755u);
    EXPECT_EQ(setuid.at("group").mode, 0755u);
    EXPECT_EQ(setuid.at("shared").mode, 0755u);
    // A destination that is a link is refused.
    fs::create_directory_symlink(fs::path(HostileArchive("dotdot.tar")).parent_path(), dir.file("linked"));
    // The link leads to an existing folder of archives, so following it would have scattered files
    // there. The next check covers an archive that does not exist: it ends in a failed result.
    EXPECT_FALSE(brightwork::UnpackArchive(HostileArchive("dotdot.tar"), dir.file("linked")).ok);
    EXPECT_FALSE(brightwork::UnpackArchive(HostileArchive("missing.zip"), dir.file("missing")).ok);
}

namespace {

// The console lines of the unpacking while the object lives.
class UnpackConsole {
public:
    UnpackConsole()
    {
        brightwork::SetUnpackConsoleForTesting([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back(line);
        });
    }
    ~UnpackConsole() { brightwork::SetUnpackConsoleForTesting({}); }
    // Hands over the lines and leaves the list empty, so a second call returns only what came
    // after the first.
    Strings take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_lines, {});
    }
    // Counts the lines that contain the text, not its occurrences; a line that holds it twice
    // counts once.
    size_t count(const std::string& part)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

private:
    std::mutex m_lock;
    Strings m_lines;
};

// The order is the map's, byte by byte over the whole path, and expected lists must be written
// that way. It can differ from ListTree(), which goes folder by folder: here "a-c" sorts before
// "a/b", because "-" is lower than "/".
Strings Paths(const std::map<std::string, Item>& tree)
{
    Strings paths;
    for (const auto& [path, item] : tree) paths.push_back(path);
    return paths;
}

} // namespace

TEST(BrightworkUnpack, DeviceNodesFifosAndSocketsAreNeverMade)
{
    // Tests run as root: mknod would succeed.
    VFTest::TempDir work("bw-unpack");
    struct Case {
        std::string archive;
        size_t skipped;
        size_t refused;
        Strings inside;
    };
    // The refused count can exceed the skipped count: in devices.tar three device entries are
    // skipped with a console line of that wording, and the hard link to one of them is refused for
    // a different reason, giving 3 and 4. An ordinary file in each archive shows that unpacking
    // goes on around them.
    const std::vector<Case> cases = {
        {"devices.tar", 3, 4, {"dev", "ok.txt"}}, // and a hard link to the device, whose target never came
        {"devices.cpio", 3, 3, {"ok.txt"}},
        {"fifo-socket.cpio", 2, 2, {"ok.txt"}},
        {"devices.zip", 3, 3, {"ok.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        UnpackConsole console;
        const std::string dest = work.file("dest-" + c.archive);
        const brightwork::UnpackResult result = brightwork::UnpackArchive(HostileArchive(c.archive), dest);
        // A skipped entry fails nothing.
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.refused.size(), c.refused);
        EXPECT_EQ(console.count("skipped: it is a "), c.skipped);
        EXPECT_EQ(Paths(Tree(dest)), c.inside);
        // The type is read with lstat(), so a link would be seen as a link and fail here, instead
        // of passing for the file it leads to.
        for (const std::string& path : brightwork::ListTree(dest)) {
            struct stat st {};
            ASSERT_EQ(::lstat((dest + "/" + path).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << path;
        }
        EXPECT_EQ(VFTest::ReadText(dest + "/ok.txt").substr(0, 2), c.archive == "devices.cpio" ? "da" : "ok");
    }
}

TEST(BrightworkUnpack, NamesAreReadAsUtf8WhateverTheLocale)
{
    VFTest::TempDir work("bw-unpack");
    const std::string resume = "r\xC3\xA9sum\xC3\xA9 notes.txt";
    struct Case {
        std::string archive;
        Strings inside;
        Strings refused; // the names shown in the console lines
    };
    // Names that are not valid UTF-8 appear in the console with each bad byte written as a
    // backslash, x and two capital hex digits, so the doubled backslashes here stand for literal
    // text. The entry "link" has a valid name; it is refused for its target, and the check below
    // expects a different wording for it.
    const std::vector<Case> cases = {
        {"names.zip", {"ok.txt", resume}, {"caf\\x82.txt"}},
        {"names-bad-utf8-flag.zip", {resume}, {"\\xFF\\xFE.txt"}},
        {"names.tar", {resume}, {"caf\\xE9.txt", "a\\xC0\\xAFb.txt", "ed\\xED\\xA0\\x80.txt", "link"}},
        {"names-latin1.tar", {"ok.txt"}, {"caf\\xE9.txt"}},
        {"names.cpio", {resume}, {"./caf\\xE9.txt"}},
    };
    // Copied into a string at once, because the text behind the returned pointer may be
    // overwritten by the next setlocale() call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    int n = 0;
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.archive + " in the locale " + locale);
            UnpackConsole console;
            // The number goes on counting through both locales, so the second round never unpacks
            // over files left by the first.
            const std::string dest = work.file("dest-" + std::to_string(n++));
            const brightwork::UnpackResult result = brightwork::UnpackArchive(HostileArchive(c.archive), dest);
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(Paths(Tree(dest)), c.inside);
            EXPECT_EQ(result.refused.size(), c.refused.size());
            const Strings lines = console.take();
            for (const std::string& name : c.refused) {
                // The whole line is compared and must occur exactly once, so a reworded or
                // repeated refusal fails here as well.
                EXPECT_EQ(std::count(lines.begin(), lines.end(),
                                     "Brightwork: archive entry \"" + name + "\" refused: " +
                                         (name == "link" ? "its link target" : "its name") + " is not valid UTF-8"),
                          1)
                    << name;
            }
            if (std::find(c.inside.begin(), c.inside.end(), resume) != c.inside.end()) {
                EXPECT_EQ(VFTest::ReadText(dest + "/" + resume), c.archive == "names.cpio" ? "data\n" : "utf-8\n");
            }
        }
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(BrightworkUnpack, OnlyWellFormedUtf8IsValid)
{
    // Entry names and the customer id's answer are both checked this way.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA9", true},          // U+00E9
        {"\xE2\x82\xAC", true},      // U+20AC
        {"\xF0\x9F\x98\x80", true},  // U+1F600
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\xAF", false},         // overlong "/"
        {"\xE0\x80\xAF", false},     // overlong "/"
        {"\xF0\x80\x80\xAF", false}, // overlong "/"
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false}, // no such lead byte
        {"\xC3", false},             // cut short
        {"\xE2\x82", false},         // cut short
        {"\x80", false},             // a lone continuation byte
        {"a\xC3(b", false},          // a lead byte without its continuation
        {"\xFF\xFE", false},
        {std::string("a\0b", 3), true},
    };
    // Each text is also appended to a complete identifier, so that only its encoding decides
    // whether the answer counts. The case with a zero byte is built with an explicit length, since
    // a plain literal would end at that byte; it is valid in both checks.
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(brightwork::IsValidUtf8(text), valid) << ::testing::PrintToString(text);
        EXPECT_EQ(brightwork::ParseCustomerID("<CustomerID id=\"x\">" + text).has_value(), valid)
            << ::testing::PrintToString(text);
    }
}

TEST(BrightworkUnpack, FoldersKeepTheirOwnersRightsSoTheTreeCanGo)
{
    VFTest::TempDir work("bw-locked");
    // The folders above the trees may be searched by the other user.
    ASSERT_EQ(::chmod(work.path().c_str(), 0711), 0);
    struct Case {
        std::string archive;
        Strings inside;
    };
    // The folders named here must end with read, write and search rights for their owner: without
    // write and search rights on a folder nobody but root can remove what is in it, and the tree
    // would block the next run.
    const std::vector<Case> cases = {
        {"locked.tar", {"late", "late/b.txt", "none", "none/a.txt", "readonly", "readonly/sub", "readonly/sub/c.txt"}},
        {"locked.zip", {"none", "none/a.txt", "readonly", "readonly/c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string folder = work.file("user-" + c.archive);
        const std::string dest = folder + "/dest";
        fs::create_directories(folder);
        const brightwork::UnpackResult result = brightwork::UnpackArchive(HostileArchive(c.archive), dest);
        EXPECT_TRUE(result.ok) << result.error;
        const std::map<std::string, Item> tree = Tree(dest);
        EXPECT_EQ(Paths(tree), c.inside);
        for (const auto& [path, item] : tree) {
            if (item.type == 'd') {
                // Mask 0700 asks for the owner's three bits, and 022 asks that group and others
                // cannot write. A folder stored as 0555 would thus have to end as 0755.
                EXPECT_EQ(item.mode & 0700, 0700u) << path;
                EXPECT_EQ(item.mode & 022, 0u) << path;
            }
        }
        // The user who unpacked it (here another one than root, who may
        // remove anything) removes the tree as the next run's reset does.
        ASSERT_EQ(VFTest::Run({"chown", "-R", "65534:65534", folder}).status, 0);
        // The removal runs with the group changed and the extra groups cleared too, so it can
        // succeed only through the rights the folders themselves give their new owner.
        const VFTest::RunResult removed = VFTest::Run(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "rm", "-rf", dest}, {.mergeErrors = true});
        EXPECT_EQ(removed.status, 0) << removed.out;
        EXPECT_FALSE(fs::exists(dest));
    }
}

namespace {

const std::string kFixtures = kHere + "/unpack_fixtures.py";

// An archive made by unpack_fixtures.py (KIND and its arguments), in `dir`.
std::string Fixture(const VFTest::TempDir& dir, const std::string& name, const Strings& kindAndArguments)
{
    Strings argv = {"/usr/bin/python3", kFixtures, kindAndArguments.at(0), dir.file(name)};
    argv.insert(argv.end(), kindAndArguments.begin() + 1, kindAndArguments.end());
    const VFTest::RunResult run = VFTest::Run(argv, {.mergeErrors = true});
    EXPECT_EQ(run.status, 0) << name << ": " << run.out;
    return dir.file(name);
}

// The same, made once for the program (for archives several tests read).
std::string SharedFixture(const std::string& name, const Strings& kindAndArguments)
{
    static VFTest::TempDir dir("bw-unpack-fixtures");
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> hold(lock);
    const auto found = made.find(name);
    if (found != made.end()) return found->second;
    return made[name] = Fixture(dir, name, kindAndArguments);
}

// What the destination took when a bound stopped an archive, measured just
// before its clean-up, while the object lives.
class CleanUpInspector {
public:
    CleanUpInspector()
    {
        brightwork::SetUnpackCleanUpInspectorForTesting([this](const std::string& destination) {
            const unpacktest::TreeUse use = unpacktest::Measure(destination);
            std::lock_guard<std::mutex> hold(m_lock);
            m_use = use;
        });
    }
    ~CleanUpInspector() { brightwork::SetUnpackCleanUpInspectorForTesting({}); }
    std::optional<unpacktest::TreeUse> take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return std::exchange(m_use, std::nullopt);
    }

private:
    std::mutex m_lock;
    std::optional<unpacktest::TreeUse> m_use;
};

// A lower entry ceiling while the object lives.
class EntryCeiling {
public:
    explicit EntryCeiling(size_t ceiling) { brightwork::SetUnpackEntryCeilingForTesting(ceiling); }
    ~EntryCeiling() { brightwork::SetUnpackEntryCeilingForTesting(0); }
    EntryCeiling(const EntryCeiling&) = delete;
    EntryCeiling& operator=(const EntryCeiling&) = delete;
};

// The limit depends on the archive's size on disk, so the archive must exist: file_size() throws
// for a missing file.
int64_t Limit(const std::string& archive)
{
    return brightwork::UnpackLimit(static_cast<int64_t>(fs::file_size(archive)));
}

} // namespace

TEST(BrightworkUnpack, StopsAnArchiveThatUnpacksToMoreThanItsLimit)
{
    const struct {
        int64_t archive;
        int64_t limit;
    } limits[] = {
        {0, 0},
        {1, 200},
        {int64_t(1) << 20, int64_t(200) << 20},
        {21474836, 21474836 * int64_t(200)}, // just under 4 GiB
        {21474837, int64_t(4) << 30},
        {int64_t(1) << 40, int64_t(4) << 30},
        {INT64_MAX, int64_t(4) << 30},
    };
    for (const auto& l : limits) EXPECT_EQ(brightwork::UnpackLimit(l.archive), l.limit) << l.archive;

    // Bytes, and entries that cost blocks however little they hold: folders,
    // links with long targets, empty files, files deep in folders no entry
    // names; each far past its limit.
    VFTest::TempDir work("bw-unpack");
    struct Case {
        std::string archive;
        int64_t made; // the entries at least made before the limit stopped it
    };
    // The second number is a floor for what had reached the disk when the limit struck. It shows
    // that unpacking had begun and that the clean-up had something to remove; the sparse archive
    // may stop before its first entry.
    const std::vector<Case> cases = {
        {HostileArchive("bomb.zip"), 1},
        {HostileArchive("bomb-many.tar.gz"), 4},
        {HostileArchive("bomb-sparse.tar"), 0},
        {SharedFixture("folders.tar.xz", {"folders", "5000"}), 100},
        {SharedFixture("links.tar.xz", {"links", "1000", "4000"}), 20},
        {SharedFixture("files.tar.xz", {"files", "5000"}), 100},
        {Fixture(work, "deep.tar.xz", {"deep", "200", "8"}), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        UnpackConsole console;
        CleanUpInspector inspector;
        const std::string dest = work.file("dest-" + fs::path(c.archive).filename().string());
        const int64_t limit = Limit(c.archive);
        const brightwork::UnpackResult result = brightwork::UnpackArchive(c.archive, dest);
        EXPECT_FALSE(result.ok);
        // The message has to name the limit worked out for this very archive, not just some limit.
        EXPECT_NE(result.error.find("more than " + std::to_string(limit) + " bytes"), std::string::npos)
            << result.error;
        EXPECT_EQ(console.count("Brightwork: cannot unpack " + c.archive + ": it unpacks to more than"), 1u);
        // The unpacker's own account is held to the limit here, and the space measured on disk is
        // held to it separately below. An account that missed folder or link blocks would pass the
        // first check and fail the second.
        EXPECT_LE(result.accountedBytes, limit);
        // Never more on disk than the limit; and all of it gone afterwards.
        const std::optional<unpacktest::TreeUse> before = inspector.take();
        ASSERT_TRUE(before.has_value());
        EXPECT_LE(before->bytes, limit);
        EXPECT_GE(before->entries, c.made);
        // The destination folder itself remains after the clean-up; only what is below it goes.
        EXPECT_TRUE(fs::is_directory(dest));
        EXPECT_EQ(unpacktest::Measure(dest).entries, 0);
    }
}

TEST(BrightworkUnpack, RemovesOnlyWhatTheStoppedArchiveUnpacked)
{
    VFTest::TempDir work("bw-unpack");
    // What the destination held before stays; names past PATH_MAX go too.
    for (const std::string& archive :
         {SharedFixture("folders.tar.xz", {"folders", "5000"}), Fixture(work, "long.tar.xz", {"long", "1000"})}) {
        SCOPED_TRACE(archive);
        const std::string dest = work.file("dest-" + fs::path(archive).filename().string());
        // One folder and two files are in place before the archive arrives, one of the files
        // inside a subfolder. The clean-up must tell them from what it unpacked, so emptying the
        // whole destination would fail this test.
        fs::create_directories(dest + "/d000001");
        VFTest::WriteFile(dest + "/d000001/kept.txt", std::string("kept\n"));
        VFTest::WriteFile(dest + "/kept.txt", std::string("kept\n"));
        CleanUpInspector inspector;
        const brightwork::UnpackResult result = brightwork::UnpackArchive(archive, dest);
        EXPECT_FALSE(result.ok);
        const std::optional<unpacktest::TreeUse> before = inspector.take();
        ASSERT_TRUE(before.has_value());
        // The figure includes the three names put there beforehand, so more than 50 shows that
        // plenty from the archive was present before the clean-up.
        EXPECT_GT(before->entries, 50);
        EXPECT_EQ(Paths(Tree(dest)), (Strings{"d000001", "d000001/kept.txt", "kept.txt"}));
        EXPECT_EQ(VFTest::ReadText(dest + "/d000001/kept.txt"), "kept\n");
    }
}

TEST(BrightworkUnpack, CountsEveryEntryAndEveryFolderMadeForOne)
{
    VFTest::TempDir work("bw-unpack");
    struct Case {
        std::string archive;
        size_t ceiling; // 0: the real one
        bool ok;
        int64_t made; // entries on disk when it stopped (or at the end)
    };
    // With a ceiling of 50, sixty folders stop at 50 and forty-nine pass. In the deep archive a
    // file costs five entries, itself and four folders, so ten files reach 50. The metadata
    // archives leave nothing on disk and still run into the ceiling, which shows that entries are
    // counted as they are read and not as they are made.
    const std::vector<Case> cases = {
        {Fixture(work, "folders.cpio", {"folders-cpio", "60"}), 50, false, 50},
        {Fixture(work, "folders-49.cpio", {"folders-cpio", "49"}), 50, true, 49},
        // Each file needs four folders: ten files and their folders fill 50.
        {Fixture(work, "deep.tar", {"deep", "20", "3"}), 50, false, 50},
        // Entries skipped without a word count too.
        {Fixture(work, "metadata.cpio", {"metadata", "60"}), 50, false, 0},
        {SharedFixture("metadata-all.cpio", {"metadata", "100001"}), 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        EntryCeiling ceiling(c.ceiling);
        // Read after the ceiling object has taken effect, so the expected message carries 50 or
        // the real ceiling, whichever this case uses.
        const size_t most = brightwork::UnpackEntryCeiling();
        UnpackConsole console;
        CleanUpInspector inspector;
        const std::string dest = work.file("dest-" + fs::path(c.archive).filename().string());
        const brightwork::UnpackResult result = brightwork::UnpackArchive(c.archive, dest);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        EXPECT_LE(result.entries, most);
        const std::optional<unpacktest::TreeUse> before = inspector.take();
        if (c.ok) {
            // A successful archive must not reach the clean-up hook, and its entries must still be
            // there.
            EXPECT_FALSE(before.has_value());
            EXPECT_EQ(unpacktest::Measure(dest).entries, c.made);
            continue;
        }
        const std::string why =
            "it unpacks to more than " + std::to_string(most) + " entries, the most for any archive";
        EXPECT_EQ(result.error, why);
        EXPECT_EQ(console.count("Brightwork: cannot unpack " + c.archive + ": " + why), 1u);
        // The count stops exactly at the ceiling; the entry that would go past it is not included
        // in the result.
        EXPECT_EQ(result.entries, most);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(before->entries, c.made);
        EXPECT_EQ(unpacktest::Measure(dest).entries, 0);
    }
    // By now each case's ceiling object is gone, and the real ceiling must be back for the tests
    // that follow.
    EXPECT_EQ(brightwork::UnpackEntryCeiling(), brightwork::kUnpackEntryCeiling);
}

TEST(BrightworkUnpack, NamesAndLinkTargetsAddUpToACeiling)
{
    // 17,000 names of 4,000 bytes: 68 MB of names from a 1.5 MB archive
    // (a MiB of it random bytes), far within its limit in blocks.
    VFTest::TempDir work("bw-unpack");
    const std::string archive = Fixture(work, "names.cpio.gz", {"names", "17000", "4000"});
    const std::string dest = work.file("dest");
    const brightwork::UnpackResult result = brightwork::UnpackArchive(archive, dest);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "its names and link targets add up to more than " +
                                std::to_string(brightwork::kUnpackNameCeiling) + " bytes, the most for any archive");
    // Less than half of the block limit was used, so the limit on bytes cannot have been the one
    // that stopped this archive; only the total length of its names was.
    EXPECT_LT(result.accountedBytes, Limit(archive) / 2);
    EXPECT_EQ(unpacktest::Measure(dest).entries, 0);
}

TEST(BrightworkUnpack, CompressedArchivesUnpackWholeOrFailSayingWhy)
{
    VFTest::TempDir work("bw-unpack");
    for (const char* codec : {"gz", "bz2", "xz"}) {
        // Each codec is tried in three shapes. "whole" and "members" must both give the same two
        // files in full, while "cut" must fail with a message that names the codec.
        for (const char* shape : {"whole", "members", "cut"}) {
            const std::string name = std::string("pair-") + shape + "." + codec;
            SCOPED_TRACE(name);
            const std::string archive = Fixture(work, name, {"pair", codec, shape});
            const std::string dest = work.file("dest-" + name);
            const brightwork::UnpackResult result = brightwork::UnpackArchive(archive, dest);
            const std::map<std::string, Item> tree = Tree(dest);
            if (std::string(shape) == "cut") {
                EXPECT_FALSE(result.ok);
                const std::string what = std::string(codec) == "gz"    ? "gzip"
                                         : codec == std::string("bz2") ? "bzip2"
                                                                       : "xz";
                EXPECT_EQ(result.error, "its " + what + " data ends too soon");
                // A damaged archive keeps what came before the damage.
                if (std::string(codec) != "bz2") {
                    EXPECT_EQ(tree.count("a.txt"), 1u);
                }
                continue;
            }
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(Paths(tree), (Strings{"a.txt", "b.bin"}));
            // The full 65536 bytes must be there: the right name alone would not show that the
            // data was read to its end.
            EXPECT_EQ(tree.at("b.bin").content.size(), 64u << 10);
        }
    }
}

TEST(BrightworkUnpack, RefusesHeadersThatAskForMoreMemoryThanAnyArchiveNeeds)
{
    VFTest::TempDir work("bw-unpack");
    struct Case {
        std::string archive;
        std::string why;
    };
    const std::string name = "the entry header at byte 124 announces a name of ";
    // The ceiling for an entry name is 1048576 bytes and is itself allowed: 1048577 is refused by
    // the header check, while 1048576 gets past it and fails only because the archive ends. The
    // offset 124 is the same for the plain, gz, bz2 and xz files, so it counts bytes of the
    // unpacked stream and not of the file.
    const std::vector<Case> cases = {
        {SharedFixture("huge.cpio", {"huge-name", "3149642684"}), name + "3149642684 bytes"},
        {Fixture(work, "huge.cpio.gz", {"huge-name", "4112007170"}), name + "4112007170 bytes"},
        {Fixture(work, "huge.cpio.bz2", {"huge-name", "1048577"}), name + "1048577 bytes"},
        {Fixture(work, "huge.cpio.xz", {"huge-name", "2000000000"}), name + "2000000000 bytes"},
        // A name of 1 MiB is read (and this archive then ends without its trailer).
        {Fixture(work, "mib.cpio", {"huge-name", "1048576"}), "it is damaged or ends too soon"},
        {SharedFixture("dictionary.tar.xz", {"xz-dictionary"}), "its xz data needs "},
        {SharedFixture("lzma.zip", {"zip-lzma"}), "the zip entry at byte 0 is compressed with LZMA"},
        {Fixture(work, "records.zip", {"zip-records", "200001"}),
         "its zip central directory holds more than 200000 records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        UnpackConsole console;
        const brightwork::UnpackResult result = brightwork::UnpackArchive(c.archive, work.file("dest"));
        EXPECT_FALSE(result.ok);
        // rfind() from position 0 tests whether the error starts with the expected text, which
        // leaves the figures after it open, such as the memory the xz data asks for.
        EXPECT_EQ(result.error.rfind(c.why, 0), 0u) << result.error;
        EXPECT_EQ(console.count("Brightwork: cannot unpack " + c.archive + ": " + c.why), 1u);
        EXPECT_EQ(unpacktest::Measure(work.file("dest")).entries, 0);
        // Every case unpacks into the same folder, so it is removed to keep one result out of the
        // next.
        fs::remove_all(work.file("dest"));
    }
    // Below the ceiling, a zip's central directory is read as before.
    const std::string records = Fixture(work, "records-ok.zip", {"zip-records", "1000"});
    EXPECT_TRUE(brightwork::UnpackArchive(records, work.file("dest-ok")).ok);
}

TEST(BrightworkUnpack, ConsoleLinesShowAtMost300CharactersOfAName)
{
    // (Each refused entry keeps its line in the result too.)
    VFTest::TempDir work("bw-unpack");
    std::string shown;
    // Each byte 0xFF is shown as four characters, so 75 of them make exactly 300, the most shown.
    // A name of 76 bytes would need 304; it is cut after 300 and gets three dots, as does the one
    // of 4000.
    for (int i = 0; i < 75; ++i) shown += "\\xFF";
    for (const int size : {75, 76, 4000}) {
        SCOPED_TRACE(size);
        UnpackConsole console;
        const std::string archive =
            Fixture(work, "long-" + std::to_string(size) + ".cpio", {"long-name", std::to_string(size)});
        const brightwork::UnpackResult result =
            brightwork::UnpackArchive(archive, work.file("dest-" + std::to_string(size)));
        EXPECT_TRUE(result.ok) << result.error;
        const std::string name = size == 75 ? shown : shown + "...";
        EXPECT_EQ(result.refused, (Strings{name + ": its name is not valid UTF-8"}));
        // take() returns the full list of lines, so this also requires that nothing else was
        // printed.
        EXPECT_EQ(console.take(),
                  (Strings{"Brightwork: archive entry \"" + name + "\" refused: its name is not valid UTF-8"}));
    }
}

TEST(BrightworkUnpack, AHardLinkToItselfIsRefusedAndTheRestUnpacks)
{
    // cpio's last link of a file carries its data: libarchive skips a link
    // to itself but would then be handed that data. One without data (a
    // folder listed twice) passes without a word.
    VFTest::TempDir work("bw-unpack");
    const std::string archive = Fixture(work, "self-link.cpio", {"self-link"});
    UnpackConsole console;
    const brightwork::UnpackResult result = brightwork::UnpackArchive(archive, work.file("dest"));
    EXPECT_TRUE(result.ok) << result.error;
    // d/x appears both as refused and in the tree: the refusal concerns only the entry that links
    // to itself, and the file stands through another one. ok.txt shows that reading went on at the
    // right place after the refusal.
    EXPECT_EQ(result.refused, (Strings{"d/x: its link target is the entry itself"}));
    EXPECT_EQ(console.count("Brightwork: archive entry \"d/x\" refused: its link target is the entry itself"), 1u);
    EXPECT_EQ(Paths(Tree(work.file("dest"))), (Strings{"d", "d/x", "ok.txt"}));
    EXPECT_EQ(VFTest::ReadText(work.file("dest/ok.txt")), "ok\n");
}

namespace {

// A newc header whose entry announces a `name`-byte name.
std::string NewcHeader(uint64_t name)
{
    // Six characters of magic and thirteen fields of eight hex digits make 110, plus one for the
    // terminator, which the returned string leaves out. The name's length is the twelfth field; as
    // a 32-bit number it cannot need more than eight digits.
    char header[111];
    std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u, 0100644u, 0u,
                  0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, static_cast<unsigned>(name), 0u);
    return std::string(header, 110);
}

// Feeds `stream` to a fresh guard cut at `cuts`; what it says.
std::string Guard(const std::string& stream, const std::vector<size_t>& cuts)
{
    // The cuts must be ascending offsets within the stream. Each piece runs from the previous cut
    // to the next, and the rest follows after the loop; without cuts the stream goes in whole.
    // feed() returning false ends the run at once, so the reason is the one given at that moment.
    brightwork::HeaderGuard guard;
    size_t from = 0;
    for (size_t cut : cuts) {
        if (!guard.feed(reinterpret_cast<const unsigned char*>(stream.data()) + from, cut - from)) return guard.why();
        from = cut;
    }
    guard.feed(reinterpret_cast<const unsigned char*>(stream.data()) + from, stream.size() - from);
    return guard.why();
}

} // namespace

TEST(BrightworkUnpack, HeaderGuardSeesHeadersWhereverTheBlocksEnd)
{
    // 110 bytes of header, 6 of name with its zero byte and 4 zero bytes make 120. The "junk" in
    // the cases brings the next header to byte 124, which is the offset the guard must report.
    const std::string start = NewcHeader(6) + std::string("a.txt\0", 6) + std::string(4, '\0');
    // A zip local header of 30 bytes: signature, version, flags, then the compression method at
    // offset 8, here 14 for LZMA. The two copies change only that byte, to 95 for XZ and to 8 for
    // deflate, which must pass.
    std::string local = std::string("PK\x03\x04\x14\x00\x00\x00\x0E\x00", 10) + std::string(20, '\0');
    std::string xzLocal = local;
    xzLocal[8] = 95;
    std::string deflated = local;
    deflated[8] = 8;
    struct Case {
        std::string stream;
        std::string why; // the start of what the guard says ("" when it lets it pass)
    };
    // An announced name of 1 << 21 is refused and one of 1 << 20 is not. The stream that starts
    // with "070707" carries the same oversized header further on and passes, so the kind of stream
    // is settled by its beginning. Zip headers, by contrast, are found wherever they start, here
    // at bytes 300 and 7.
    const std::vector<Case> cases = {
        {start + "junk" + NewcHeader(uint64_t(1) << 21) + "rest",
         "the entry header at byte 124 announces a name of 2097152"},
        {start + "junk" + NewcHeader(uint64_t(1) << 20) + "rest", ""},
        {"070707" + start + "junk" + NewcHeader(uint64_t(1) << 21), ""}, // not a newc stream
        {std::string(300, '\0') + local, "the zip entry at byte 300 is compressed with LZMA"},
        {std::string(7, 'x') + xzLocal, "the zip entry at byte 7 is compressed with XZ"},
        {std::string(300, '\0') + deflated, ""},
    };
    for (const Case& c : cases) {
        // Whole, cut once anywhere, and a byte at a time.
        std::vector<std::vector<size_t>> ways = {{}};
        for (size_t cut = 1; cut < c.stream.size(); ++cut) ways.push_back({cut});
        std::vector<size_t> bytes;
        for (size_t cut = 1; cut < c.stream.size(); ++cut) bytes.push_back(cut);
        ways.push_back(bytes);
        for (const std::vector<size_t>& cuts : ways) {
            const std::string why = Guard(c.stream, cuts);
            EXPECT_EQ(why.substr(0, c.why.size()), c.why)
                << ::testing::PrintToString(c.stream.substr(0, 16)) << " cut at " << (cuts.empty() ? 0 : cuts.front());
            // An empty expected text matches any prefix, so the check above proves nothing for
            // streams that should pass; the full answer must be empty as well.
            if (c.why.empty()) {
                EXPECT_EQ(why, "");
            }
        }
    }
    // Central directory records are counted once each, however they come.
    for (const uint64_t records : {brightwork::kCentralRecordCeiling, brightwork::kCentralRecordCeiling + 1}) {
        std::string stream;
        for (uint64_t i = 0; i < records; ++i) stream += "PK\x01\x02";
        std::vector<size_t> cuts;
        std::mt19937 random(5);
        for (size_t at = 1; at < stream.size(); at += 1 + random() % 300) cuts.push_back(at);
        EXPECT_EQ(Guard(stream, cuts).empty(), records == brightwork::kCentralRecordCeiling) << records;
    }
}

namespace {

// What brightwork_unpack_probe said of one archive.
std::map<std::string, std::string> Probe(const std::string& archive, const std::string& dest)
{
    const VFTest::RunResult run =
        VFTest::Run({BRIGHTWORK_UNPACK_PROBE, archive, dest, "--address-space-mb", "320"}, {.mergeErrors = true});
    EXPECT_EQ(run.status, 0) << run.out;
    std::map<std::string, std::string> report;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) report[line.substr(0, space)] = line.substr(space + 1);
    }
    return report;
}

} // namespace

TEST(BrightworkUnpack, NoArchiveMakesTheUnpackerAskForMuchMemory)
{
    // In a process of its own, whose address space may grow by 320 MiB only
    // (where sanitizers allow): the largest allocation asked for and the
    // peak resident memory stay under 256 MiB, and each archive fails for
    // its own reason (not for memory it could not get).
    constexpr long long kMiB = 1 << 20;
    VFTest::TempDir work("bw-unpack");
    struct Case {
        std::string archive;
        std::string why; // "" when it unpacks
    };
    const std::vector<Case> cases = {
        {SharedFixture("folders.tar.xz", {"folders", "5000"}), "it unpacks to more than"},
        {SharedFixture("links.tar.xz", {"links", "1000", "4000"}), "it unpacks to more than"},
        {SharedFixture("files.tar.xz", {"files", "5000"}), "it unpacks to more than"},
        {SharedFixture("metadata-all.cpio", {"metadata", "100001"}), "it unpacks to more than 100000 entries"},
        {SharedFixture("huge.cpio", {"huge-name", "3149642684"}), "the entry header at byte 124 announces"},
        {Fixture(work, "huge.cpio.xz", {"huge-name", "4112007170"}), "the entry header at byte 124 announces"},
        {SharedFixture("dictionary.tar.xz", {"xz-dictionary"}), "its xz data needs"},
        {SharedFixture("lzma.zip", {"zip-lzma"}), "the zip entry at byte 0 is compressed with LZMA"},
        {Fixture(work, "pair.tar.xz", {"pair", "xz", "whole"}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string dest = work.file("dest-" + fs::path(c.archive).filename().string());
        // Not const, because operator[] is used for reading. A key the probe did not print reads
        // as an empty text, on which stoll() throws, so an incomplete report fails the test and
        // does not pass as zero.
        std::map<std::string, std::string> report = Probe(c.archive, dest);
        EXPECT_EQ(report["ok"], c.why.empty() ? "1" : "0");
        EXPECT_EQ(report["error"].rfind(c.why, 0), 0u) << report["error"];
        EXPECT_LT(std::stoll(report["largest"]), 256 * kMiB);
        // The resident size is multiplied by 1024 before the comparison, since it is reported in
        // KiB, while the largest allocation above is compared as it comes.
        EXPECT_LT(std::stoll(report["rss"]) * 1024, 256 * kMiB);
        EXPECT_LE(std::stoll(report["disk"]), Limit(c.archive));
        // The archive that succeeds leaves its two files; after a failure nothing may be left,
        // whether the clean-up removed it or nothing had been made.
        EXPECT_EQ(report["left"], c.why.empty() ? "2" : "0");
    }
}

TEST(BrightworkUnpack, OneWorkerKeepsThePostingOrderAndItsOwnWorkingFolder)
{
    VFTest::TempDir dir("bw-worker");
    Python({kComponents, "service", dir.file("service")});
    const std::string before = fs::current_path().string();
    std::vector<std::string> done;
    std::mutex lock;
    {
        // The worker is declared after the list and the lock that its callbacks refer to, and its
        // scope ends before the results are read, so the checks below can read the list without
        // the lock.
        brightwork::UnpackWorker worker;
        for (const char* name : {"Scrivane.zip", "PrinterDriver.zip", "ScannerDriver.cpio.gz", "Pellucid.zip"}) {
            worker.post(dir.file(std::string("service/files/") + name), dir.file(std::string("out-") + name),
                        [&](const std::string& archive, const std::string&, const brightwork::UnpackResult& r) {
                            std::lock_guard<std::mutex> hold(lock);
                            done.push_back(fs::path(archive).filename().string() + (r.ok ? "" : " failed"));
                        });
        }
        // Waits at most 500 times 10 ms, about five seconds, for the four results. A worker that
        // hangs or drops one lets the loop run out, and the comparison below then shows which are
        // missing.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (done.size() == 4) break;
            }
            ::usleep(10000);
        }
    }
    EXPECT_EQ(done, (Strings{"Scrivane.zip", "PrinterDriver.zip", "ScannerDriver.cpio.gz", "Pellucid.zip"}));
    // Unpacking must not have moved the working folder of the process, which other threads share.
    EXPECT_EQ(fs::current_path().string(), before);
    EXPECT_TRUE(fs::is_regular_file(dir.file("out-ScannerDriver.cpio.gz/Scanner/Packages/Quorrel.pkg")));
}

// ---------------------------------------------------------------- the scan

TEST(BrightworkScan, ListsDepthFirstInByteOrderWithoutFollowingLinks)
{
    VFTest::TempDir dir("bw-scan");
    for (const char* folder : {"a/b", "a-c", "Z.app/Contents", "b"}) fs::create_directories(dir.file(folder));
    for (const char* file : {"a/b/x.pkg", "a-c/y", "Z.app/Contents/Info.plist", "\xC3\xA9.txt", "B.txt"}) {
        VFTest::WriteFile(dir.file(file), std::string("x"));
    }
    fs::create_directory_symlink("/etc", dir.file("b/etc"));
    // Names are sorted within each folder and a folder's contents follow it at once. Sorting whole
    // paths would put "a-c" before "a/b", since "-" is lower than "/". Capitals come before small
    // letters and the accented name last, by byte value. The link b/etc is listed, but nothing
    // below it.
    EXPECT_EQ(brightwork::ListTree(dir.path()),
              (Strings{"B.txt", "Z.app", "Z.app/Contents", "Z.app/Contents/Info.plist", "a", "a/b", "a/b/x.pkg", "a-c",
                       "a-c/y", "b", "b/etc", "\xC3\xA9.txt"}));
}

TEST(BrightworkScan, DecidesByNameExtensionAndFileType)
{
    using brightwork::ItemAction;
    struct Case {
        std::string name;
        bool regular;
        ItemAction action;
        bool scanner;
        int marker;
    };
    // Only a regular file with a known package name is installed; the same name on a folder or
    // link is copied for the user instead. The scanner flag goes with installing, so it is false
    // for the copied Quorrel.pkg. The marker depends on the extension alone, even where nothing is
    // done, and case matters: ".PKG" is not a package and gets 0. Uninstaller.pkg is passed over
    // here, because it is looked up beside the package it belongs to.
    const std::vector<Case> cases = {
        {"Printer Driver.pkg", true, ItemAction::Install, false, 4},
        {"Quorrel.pkg", true, ItemAction::Install, true, 4},
        {"Veyrow.pkg", true, ItemAction::Install, true, 4},
        {"Scrivane.pkg", false, ItemAction::Copy, false, 4}, // a folder or a link is never installed
        {"Quorrel.pkg", false, ItemAction::Copy, false, 4},
        {"Uninstaller.pkg", true, ItemAction::Nothing, false, 4},
        {"Extras.pkg", true, ItemAction::Copy, false, 4},
        {"Printer Driver.PKG", true, ItemAction::Nothing, false, 0},
        {"Suite.mpkg", false, ItemAction::Copy, false, 8},
        {"Pelluce.app", false, ItemAction::Copy, false, 9},
        {"Velmora Scanner.app", false, ItemAction::Nothing, false, 9},
        {"SetIP.app", false, ItemAction::Nothing, false, 9},
        {"Set IP.app", false, ItemAction::Nothing, false, 9},
        {"Velmora KDL2 Installer", true, ItemAction::CopyAlways, false, 11},
        {"README", true, ItemAction::Nothing, false, 11},
        {"notes.txt", true, ItemAction::Nothing, false, 0},
    };
    for (const Case& c : cases) {
        const brightwork::ItemDecision d = brightwork::Decide(c.name, c.regular);
        EXPECT_EQ(d.action, c.action) << c.name;
        EXPECT_EQ(d.scanner, c.scanner) << c.name;
        EXPECT_EQ(d.marker, c.marker) << c.name;
    }
    // For the printer driver the uninstaller is expected in the same folder. For Quorrel.pkg it is
    // one level higher: the path loses both the file name and its "Packages" folder, so
    // .../S/Packages/Quorrel.pkg leads to .../S/Uninstaller.pkg.
    EXPECT_EQ(brightwork::UninstallerCandidate("/tmp/Download/Driver/Printer Driver.pkg", "Printer Driver.pkg"),
              "/tmp/Download/Driver/Uninstaller.pkg");
    EXPECT_EQ(brightwork::UninstallerCandidate("/tmp/Download/Scan/S/Packages/Quorrel.pkg", "Quorrel.pkg"),
              "/tmp/Download/Scan/S/Uninstaller.pkg");
}

// ---------------------------------------------------------------- the settings XML reader

namespace {

// The kind chooses the parser method on our side and is passed on to the Python reference with the
// text, so both treat the case alike.
struct XmlCase {
    std::string kind; // "status" or "localization"
    std::string text;
};

// Writes the dictionary as compact JSON in its own order. The result is compared as text with
// Canonical(), which sorts its keys, so the match depends on the dictionary giving its keys in
// sorted order. A length above 1 means that an entry already follows the brace, and a comma is
// due.
std::string JsonOfDictionary(const brightwork::XMLDictionary& d)
{
    std::string out = "{";
    for (const auto& [k, v] : d)
        out += (out.size() > 1 ? "," : "") + VFTestbed::JsonQuote(k) + ":" + VFTestbed::JsonQuote(v);
    return out + "}";
}

// Rewrites the reference's JSON with sorted keys and no blanks, so that its spacing and key order
// do not matter. Numbers and booleans become "?", which matches nothing our side writes.
std::string Canonical(const VFTestbed::Json& j)
{
    switch (j.type) {
    case VFTestbed::Json::Type::Null: return "null";
    case VFTestbed::Json::Type::String: return VFTestbed::JsonQuote(j.string);
    case VFTestbed::Json::Type::Array: {
        std::string out = "[";
        for (size_t i = 0; i < j.array.size(); ++i) out += (i ? "," : "") + Canonical(j.array[i]);
        return out + "]";
    }
    case VFTestbed::Json::Type::Object: {
        std::map<std::string, std::string> sorted;
        for (const auto& [k, v] : j.object) sorted[k] = Canonical(v);
        std::string out = "{";
        for (const auto& [k, v] : sorted) out += (out.size() > 1 ? "," : "") + VFTestbed::JsonQuote(k) + ":" + v;
        return out + "}";
    }
    default: return "?";
    }
}

} // namespace

TEST(BrightworkXMLParser, AgreesWithElementTree)
{
    VFTest::TempDir dir("bw-xml");
    const std::vector<XmlCase> cases = {
        {"status", "<?xml version=\"1.0\"?><root><OLVVersion current=\"1.2.3\"/><INFORMATION>"
                   "<IP current=\"192.168.0.5\"/><SSID current=\"a&amp;amp;b &amp;lt;c&amp;gt;\"/>"
                   "<GROUP><MASK current=\"255.0.0.0\"/><DEEP><X current=\"no\"/></DEEP></GROUP></INFORMATION></root>"},
        {"status",
         "<root><OLVVersion type=\"x\" current=\"9\"/><INFORMATION><A name=\"n\" current=\"v\"/></INFORMATION></root>"},
        {"status", "<root><OLVVersion current=\"2.0\"/></root>"},
        {"status", "<root/>"},
        {"status", "<root>\n  <!-- a comment -->\n  <a>OLVVersion</a>\n  <INFORMATION>\n    <A current=\" x \"/>\n"
                   "  </INFORMATION>\n</root>"},
        {"status", "<INFORMATION><A current=\"1\"/><A current=\"2\"/><B><C current=\"3\"/></B></INFORMATION>"},
        {"localization", "<DATA><MESSAGE><ENTRY><KEY>k1</KEY><TEXT>Hello &amp; bye</TEXT><EMPTY/></ENTRY>"
                         "<ENTRY><KEY>k2</KEY></ENTRY></MESSAGE><OTHER><E2>text</E2></OTHER></DATA>"},
        {"localization", "<?xml version=\"1.0\"?>\n<DATA>\n  <GROUP>\n    <ENTRY>\n      <KEY>k</KEY>\n    </ENTRY>\n"
                         "    loose text\n  </GROUP>\n  stray\n</DATA>\n"},
        {"localization", "<LOCALIZATION><DATA><A><B/></A></DATA></LOCALIZATION>"},
        {"localization", "<DATA/>"},
        {"localization", "<DATA><G>plain<E><F>first<x/></F><H><I/>after</H></E></G></DATA>"},
    };
    // All cases go to Python in one JSON array on its input, so a single process answers them in
    // order. The size check further down makes sure that answer i belongs to case i.
    std::string input = "[";
    for (size_t i = 0; i < cases.size(); ++i) {
        input += std::string(i ? "," : "") + "{\"kind\":" + VFTestbed::JsonQuote(cases[i].kind) +
                 ",\"text\":" + VFTestbed::JsonQuote(cases[i].text) + "}";
    }
    input += "]";
    const VFTest::RunResult run = VFTest::Run({"/usr/bin/python3", kHere + "/etree_xmlparser.py"}, {.input = input});
    ASSERT_EQ(run.status, 0);
    VFTestbed::Json expected;
    ASSERT_TRUE(VFTestbed::ParseJson(run.out, expected)) << run.out;
    ASSERT_EQ(expected.array.size(), cases.size());

    // One parser reads all the cases in turn, so anything left over from an earlier document would
    // show up in a later result.
    brightwork::XMLParser parser;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string ours;
        if (cases[i].kind == "status") {
            const auto result = parser.parsingCurrentStatusWithData(cases[i].text);
            ours = result ? JsonOfDictionary(*result) : "null";
        } else {
            // The localization reader takes a path and the status reader takes the text, so only
            // this branch writes a file. A refused document becomes "null", the same as the
            // reference's null.
            const std::string path = dir.file("l" + std::to_string(i) + ".xml");
            VFTest::WriteFile(path, cases[i].text);
            const auto result = parser.parsingLocalizationWithPath(path);
            if (result) {
                ours = "[";
                for (size_t k = 0; k < result->size(); ++k) ours += (k ? "," : "") + JsonOfDictionary((*result)[k]);
                ours += "]";
            } else {
                ours = "null";
            }
        }
        EXPECT_EQ(ours, Canonical(expected.array[i])) << cases[i].text;
    }
    // The status text is UTF-8 whatever its declaration says.
    const auto latin = parser.parsingCurrentStatusWithData(std::string(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><INFORMATION><N current=\"\xC3\xA9\"/></INFORMATION></r>"));
    ASSERT_TRUE(latin);
    // Had the declared ISO-8859-1 been obeyed, the two bytes would have been read as two letters
    // and come out as four bytes of UTF-8.
    EXPECT_EQ(latin->at("N"), "\xC3\xA9");
    // No text and a missing file give no result at all, which callers can tell from an empty one.
    EXPECT_FALSE(parser.parsingCurrentStatusWithData(std::nullopt));
    EXPECT_FALSE(parser.parsingLocalizationWithPath(dir.file("missing.xml")));
}

TEST(BrightworkXMLParser, DiagnosticsOnlyWithTheDebugFlagInTheirOrder)
{
    VFTest::TempDir dir("bw-xml-log");
    const std::string path = dir.file("l.xml");
    VFTest::WriteFile(path, "<DATA><G><E><K>v</K></E></G></DATA>");
    brightwork::XMLParser parser;
    for (const bool debug : {false, true}) {
        parser.setfDebug(debug);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(parser.parsingLocalizationWithPath(path));
        const std::string log = testing::internal::GetCapturedStderr();
        if (!debug) {
            EXPECT_EQ(log, "");
            continue;
        }
        // The document written above is 35 bytes long, the size in the first line. Only the lines
        // before "arrRet = " are compared, which leaves the printed form of the result open.
        EXPECT_EQ(log.substr(0, log.find("arrRet = ")), "XML Data Size 35\nwChildCount = 1\nvvvv_szNodeName = DATA\n"
                                                        "parseLocalMessage:wChildCount: 1\n");
    }
}

TEST(BrightworkXMLParser, RefusesWhatXmllintRefuses)
{
    VFTest::TempDir dir("bw-xml-refused");
    // Each document breaks a different rule, among them an open element, an unknown entity, a
    // repeated attribute, a control character, a second root and bytes that are not UTF-8. The
    // empty text and the bare declaration have no root element at all.
    const Strings documents = {
        "<root><INFORMATION>",
        "<root>&nbsp;</root>",
        "<a></b>",
        "",
        "<?xml version=\"1.0\"?>",
        "<root a=\"1\" a=\"2\"/>",
        std::string("<root>\x01</root>"),
        "<root><INFORMATION><A current=\"<\"/></INFORMATION></root>",
        "<root/><second/>",
        "<DATA><A>\xFF\xFE</A></DATA>",
    };
    brightwork::XMLParser parser;
    for (size_t i = 0; i < documents.size(); ++i) {
        const std::string path = dir.file("d" + std::to_string(i) + ".xml");
        VFTest::WriteFile(path, documents[i]);
        const VFTest::RunResult lint = VFTest::Run({"xmllint", "--noout", "--nonet", path});
        // xmllint is asked first, so a document that is well formed after all is reported as a
        // mistake in the list and not blamed on the parser.
        EXPECT_NE(lint.status, 0) << "xmllint accepts: " << documents[i];
        EXPECT_FALSE(parser.parsingCurrentStatusWithData(documents[i])) << documents[i];
        EXPECT_FALSE(parser.parsingLocalizationWithPath(path)) << documents[i];
    }
}
