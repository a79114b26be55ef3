// Fetchwell's pane against the simulated maker's service (HTTPS, its CA from
// the configuration item), in a sandbox with a private /tmp and HOME, on Qt's
// offscreen platform, with a recording observer and short delays. Files the
// pane writes are read back with Python's plistlib.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <strings.h>
#include <QAbstractItemModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <QTableView>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer_host/kit/Model.h"
#include "installer_host/kit/Settings.h"
#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"
#include "plugins/common/tests/PluginTestSupport.h"
#include "plugins/fetchwell/pane/CIFetchwell.h"
#include "plugins/fetchwell/pane/FetchwellTableModel.h"
#include "testbed/web/WebPeer.h"

using PluginTest::RecordingObserver;
using PluginTest::WaitFor;
using vf::plist::Value;
using VFTestbed::Json;

namespace {

// Runs the whole pane against a local service and checks the pages it shows, the requests it
// sends, the button calls it makes and the files it leaves in /tmp. SetUp() clears those files and
// shortens the delays; startService() starts the service, writes the lists and the configuration
// naming it; startPane() then sets the pane going. What the pane is to find at its start therefore
// has to be in place before startPane(). Tests wait for a page with waitForPage() and then compare
// the recorded calls and requests. Several tests call SetUp() and TearDown() themselves for each
// case of a table, so both have to bear being run repeatedly.
const std::string kHere = FETCHWELL_TESTS_DIR;
const std::string kPluginBundle = std::string(TAMSIN_APP_BUILD_DIR) + "/Contents/Plugins/Fetchwell.plugin";
// The query of the retry by model name, as it follows the ? of the address; the & at its start is
// part of what is sent.
const std::string kRetryQuery = "&MDL=VLM-5400%20Series";

// Writes parsed JSON back as text, recursively. startService() needs it to cut the routes of one
// mode out of service-modes.json and hand them to the service.
std::string JsonText(const Json& j)
{
    switch (j.type) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return j.boolean ? "true" : "false";
    case Json::Type::Number: {
        std::ostringstream out;
        // With a stream's default of six digits 2621440 would come out as 2.62144e+06; 17 digits
        // carry any double over without loss.
        out << std::setprecision(17) << j.number; // sizes of the answers exactly
        return out.str();
    }
    case Json::Type::String: return VFTestbed::JsonQuote(j.string);
    case Json::Type::Array: {
        std::string out = "[";
        for (size_t i = 0; i < j.array.size(); ++i) out += (i ? "," : "") + JsonText(j.array[i]);
        return out + "]";
    }
    case Json::Type::Object: {
        std::string out = "{";
        for (size_t i = 0; i < j.object.size(); ++i) {
            out += (i ? "," : "") + VFTestbed::JsonQuote(j.object[i].first) + ":" + JsonText(j.object[i].second);
        }
        return out + "}";
    }
    }
    // Reached only if `type` holds none of the values above.
    return "null";
}

// Builds a dictionary of texts from pairs. It serves as the printer identity and, through
// writeSettings(), as the user settings.
Value Olv(std::vector<std::pair<std::string, std::string>> entries)
{
    Value olv = Value::Dictionary();
    for (const auto& [key, value] : entries) olv.set(key, Value::String(value));
    return olv;
}

// Has a CODE, so the first request goes by it, and an MDL for the retry. Tests that want a request
// by serial number leave CODE out.
const std::vector<std::pair<std::string, std::string>> kPrinter = {
    {"MFG", "Velmora"}, {"MDL", "VLM-5400 Series"}, {"CODE", "VLM-5400"}, {"SerialNo", "E78123"}};

// The ends of the observer's calls: a look-up, and each final state.
const std::vector<std::string> kAllOff = {"Next off", "Cancel off", "Back off"};
// The end when no list could be read. A list that was read but leaves no rows makes three further
// calls after these: "Next off", "Cancel on", "Back on".
const std::vector<std::string> kAbnormal = {"Next off", "Back on", "Cancel on"};

// The size is compared first, since calls.end() - tail.size() would otherwise point before the
// beginning of a shorter list.
bool EndsWith(const std::vector<std::string>& calls, const std::vector<std::string>& tail)
{
    return calls.size() >= tail.size() && std::equal(tail.begin(), tail.end(), calls.end() - tail.size());
}

// Here the size check keeps std::equal from reading past the end of `calls`.
bool StartsWith(const std::vector<std::string>& calls, const std::vector<std::string>& head)
{
    return calls.size() >= head.size() && std::equal(head.begin(), head.end(), calls.begin());
}

// For failure messages: the brackets show where one call ends and the next begins.
std::string Describe(const std::vector<std::string>& calls)
{
    std::string out;
    for (const std::string& c : calls) out += "[" + c + "] ";
    return out;
}

// Owns the service, the model, the observer and the pane of one test. A test that runs several
// cases replaces them case by case.
class FetchwellPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths are the same for every test and the pane reads and writes them, so leftovers
        // would pass for its own results. A file that isn't there is no error. unlink() doesn't
        // remove a folder, so a test that puts one in such a place has to clear it away itself.
        for (const char* name : {"Input.xml", "SelectedInput.plist", "XMLLog_0.plist", "XMLLog_1_MacSorting.plist",
                                 "XMLLog_2_versioncheck.plist", "ZEAUserSettings.plist"}) {
            ::unlink(("/tmp/" + std::string(name)).c_str());
        }
        tamsin::Bundle::setMain(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        std::filesystem::create_directories(m_files);
        std::filesystem::create_directories(m_root);
        // Makes the running system 10.6, the version most rows of the lists are offered for;
        // without it the pane would not know which system to filter for.
        installed({"/System/Library/CoreServices/SystemVersion.plist=ProductVersion:10.6.8"});
        // Set again for each test, so a useDefaultTiming() call in one test doesn't reach the
        // next. It has to come after SetUp() and before startPane().
        CIFetchwell::Timing timing;
        timing.failureDelay = std::chrono::milliseconds(300);
        timing.lookupInterval = std::chrono::milliseconds(400);
        timing.tableRefresh = std::chrono::milliseconds(100);
        // A service that stays silent is given up after a second. An answer that takes 1.5 s would
        // not survive this, so the tests of a slow retry raise it to 5 s.
        timing.idleTimeout = std::chrono::milliseconds(1000);
        CIFetchwell::setTimingForTesting(timing);
    }

    void TearDown() override
    {
        // The hook is process-wide and may refer to local variables of a test that has already
        // ended.
        vf::files::SetBeforeRenameHookForTesting(nullptr);
        // The pane goes before the service, so that stopping the service can't reach a living pane
        // as a failed transfer.
        m_pane.reset();
        // Tests that start no service leave m_peer empty.
        if (m_peer) m_peer->stop();
    }

    // Info.plists (write_plists.py specs) under the test's system root.
    void installed(const std::vector<std::string>& specs)
    {
        // The specs go below m_root as they are, without a number in front. A later call adds to
        // the root or replaces a version, which is how a test installs an update while the pane is
        // running.
        std::vector<std::string> args = {"/usr/bin/python3", kHere + "/write_plists.py", m_root};
        args.insert(args.end(), specs.begin(), specs.end());
        const VFTest::RunResult run = VFTest::Run(args, {.mergeErrors = true});
        ASSERT_EQ(run.status, 0) << run.out;
    }

    // Starts the service with `mode` of service-modes.json, writes the lists
    // it serves and the configuration item naming it.
    void startService(const std::string& mode)
    {
        Json modes;
        ASSERT_TRUE(VFTestbed::ParseJson(VFTest::ReadText(kHere + "/data/service-modes.json"), modes));
        // Null when the file has no such mode, so that a misspelt name fails here with its text
        // rather than later as an odd answer.
        const Json* routes = modes.get("modes") ? modes.get("modes")->get(mode) : nullptr;
        ASSERT_NE(routes, nullptr) << mode;
        VFTestbed::WebPeerOptions options;
        options.only = "service";
        options.filesDir = m_files;
        options.table = "{\"routes\":" + JsonText(*routes) + "}";
        m_peer = std::make_unique<VFTestbed::WebPeer>(options);
        std::string error;
        ASSERT_TRUE(m_peer->start(&error)) << error;
        // The lists name the archives by full address, so they can be written only once the
        // service has started and its base is known. No request comes before startPane(), so the
        // files are there in time.
        writeLists(m_peer->serviceBase() + "/files");
        configure(m_peer->serviceBase());
    }

    // For the panes set up afterwards: the default timing, but for the
    // interval between look-ups for the list and the transfers' idle time-out.
    static void useDefaultTiming(std::chrono::milliseconds lookupInterval,
                                 std::chrono::milliseconds idleTimeout = CIFetchwell::defaultTiming().idleTimeout)
    {
        // Starts from the defaults, not from the short delays of SetUp(), so the failure delay is
        // back at 3 s and the table refresh at 1 s.
        CIFetchwell::Timing timing = CIFetchwell::defaultTiming();
        timing.lookupInterval = lookupInterval;
        timing.idleTimeout = idleTimeout;
        CIFetchwell::setTimingForTesting(timing);
    }

    // Names the service, its CA, the system root and the way addresses are opened. It can be
    // called again with another base, as the test of a refused connection does.
    void configure(const std::string& base)
    {
        // The "record:" opener writes each address the pane opens to opened.txt, where a test can
        // read it, instead of starting a browser.
        PluginTest::UseConfiguration(m_work.file("suite.plist"),
                                     {{"ServiceBaseAddress", base},
                                      {"ServiceCAFile", m_peer ? m_peer->caFile() : ""},
                                      {"SystemRoot", m_root},
                                      {"URLOpener", "record:" + m_work.file("opened.txt")}});
    }

    void writeLists(const std::string& base)
    {
        // The archives the rows offer, so that SIZE is their real size.
        for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"Printer Driver.zip", 2621440},
                                                                                    {"Scanner Driver.zip", 1048576},
                                                                                    {"Orvanta.zip", 524288},
                                                                                    {"Scrivane.zip", 100000},
                                                                                    {"Scrivane new.zip", 120000},
                                                                                    {"Win Driver.zip", 1000}}) {
            // Only the length matters: 2621440 bytes show as "2.50 MB" in the table and 120000 as
            // "0.11 MB".
            VFTest::WriteFile(m_files + "/" + name, std::string(size, 'a'));
        }
        const std::string gen = kHere + "/data/make-download-list.py";
        // An ASSERT in a lambda leaves the lambda only, so after one failed list the others are
        // still written.
        auto run = [&](std::vector<std::string> args) {
            // The arguments common to all lists go in front of those of the single list.
            args.insert(args.begin(), {"/usr/bin/python3", gen, "--files", m_files, "--base", base});
            const VFTest::RunResult r = VFTest::Run(args, {.mergeErrors = true});
            ASSERT_EQ(r.status, 0) << r.out;
        };
        // Six rows of which four reach the table: the Windows row is left out, and of the two
        // Scrivane rows V1.10 beats V1.9. The table rows are then print driver, scan driver,
        // Orvanta and Scrivane, numbered 0 to 3 in the tests below.
        run({"--out", m_files + "/list.xml", "--sale-model", "VLM-5400 S\xC3\xA9rie",
             "driver|Print Driver|V3.10|Printer Driver.zip|10.5,10.6,10.7",
             "driver|Scan Driver|V1.02:30|Scanner Driver.zip|10.6",
             "driver|Print Driver|V2.00|Win Driver.zip|XP|Windows", "application|Orvanta|V1.05|Orvanta.zip|10.6",
             "application|Scrivane|V1.9|Scrivane.zip|10.6", "application|Scrivane|V1.10|Scrivane new.zip|10.6"});
        // Without a declaration nothing in the file tells its encoding, and the é of the sale
        // model is the single byte E9, which isn't valid UTF-8 there.
        run({"--out", m_files + "/latin1.xml", "--sale-model", "VLM-5400 S\xC3\xA9rie", "--encoding", "latin-1",
             "--no-declaration", "driver|Print Driver|V3.10|Printer Driver.zip|10.6"});
        run({"--out", m_files + "/single.xml", "--sale-model", "VLM-5400",
             "driver|Print Driver|V3.10|Printer Driver.zip|10.6"});
        // Well-formed, but with nothing for a Mac, so the list is read and the filter leaves no
        // rows.
        run({"--out", m_files + "/no-mac.xml", "--sale-model", "VLM-5400",
             "driver|Print Driver|V2.00|Win Driver.zip|XP|Windows"});
    }

    void writeSettings(std::vector<std::pair<std::string, std::string>> entries)
    {
        ASSERT_TRUE(tamsin::writeUserSettingsFile(Olv(std::move(entries))));
    }

    // A pane on a fresh model with `olv` as the printer identity.
    CIFetchwell& startPane(const Value& olv)
    {
        // A new observer for each pane, so its calls begin with the pane's set-up.
        m_observer = std::make_shared<RecordingObserver>(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        m_model = tamsin::Model::create();
        m_model->setObject<tamsin::Observer>(tamsin::kModelObserverKey, m_observer);
        m_model->setValue(tamsin::kOLVInfoKey, olv);
        m_pane = std::make_unique<CIFetchwell>(tamsin::Bundle(kPluginBundle));
        // The observer and the identity are in the model by now, as the pane uses both from the
        // start. EXPECT is used because ASSERT needs a function that returns nothing.
        EXPECT_TRUE(m_pane->initWithModel(m_model));
        return *m_pane;
    }

    // Returns false once `ms` have passed without the page; callers then print the page that is
    // showing.
    bool waitForPage(const std::string& page, int ms = 8000)
    {
        return WaitFor([&] { return m_pane->currentPage() == page; }, ms);
    }

    // The requests in order of arrival, with path and query still escaped as they were sent.
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const VFTestbed::WebRecord& r : m_peer->records()) out.push_back(r.target);
        return out;
    }

    // Finds a widget of the pane by its object name. The result is null if the name or the type
    // doesn't fit, and most callers use it without a check.
    template <class T>
    T* widget(const char* name) const
    {
        return m_pane->contentView()->findChild<T*>(name);
    }

    // Declared first because m_files and m_root are made from it, and so that it is destroyed
    // last, after everything that uses its files.
    VFTest::TempDir m_work{"fetchwell-pane"};
    std::string m_files = m_work.file("files");
    std::string m_root = m_work.file("root");
    std::unique_ptr<VFTestbed::WebPeer> m_peer;
    std::shared_ptr<RecordingObserver> m_observer;
    std::shared_ptr<tamsin::Model> m_model;
    // Declared last, so it is destroyed before the model, the observer and the service.
    std::unique_ptr<CIFetchwell> m_pane;
};

} // namespace

// SetUp() has already put short delays in force, so this also shows that setTimingForTesting()
// leaves the defaults themselves alone.
TEST_F(FetchwellPaneTest, DelaysDefaultToTheDesignedOnes)
{
    const CIFetchwell::Timing timing = CIFetchwell::defaultTiming();
    EXPECT_EQ(timing.failureDelay.count(), 3000);
    EXPECT_EQ(timing.lookupInterval.count(), 4000);
    EXPECT_EQ(timing.tableRefresh.count(), 1000);
    EXPECT_EQ(timing.idleTimeout.count(), 60000);
}

// Follows one good run from the request to Next: the list, the table, the console and log lines,
// the dumps, the selection written for the next step and the answer of model().
TEST_F(FetchwellPaneTest, ListFromTheServiceFillsTheTable)
{
    startService("list");
    // Debug goes with the traces read below. AgreementCheck is an entry the pane doesn't answer
    // for; the end of the test checks that it outlives the merge.
    writeSettings({{"AgreementCheck", "1"}, {"Debug", "debug_on"}});
    // What an earlier installation left on the desktop goes.
    std::string desktop;
    ASSERT_TRUE(vf::paths::UserPath("Desktop/VelmoraPrinter/Utilities", desktop));
    std::filesystem::create_directories(desktop);
    VFTest::WriteFile(desktop + "/readme.txt", std::string("old"));
    // Starts before the pane does, since the first lines are printed while it is setting up.
    PluginTest::CapturedStdout out(m_work.file("stdout.txt"));
    CIFetchwell& pane = startPane(Olv(kPrinter));
    ASSERT_TRUE(waitForPage("normal")) << pane.currentPage();
    const std::string console = out.take();
    // About three table refreshes fit into this wait; they must add neither a request nor a button
    // call to what is compared below.
    PluginTest::Spin(300);

    // One request with the designed headers, each once.
    ASSERT_EQ(targets(), std::vector<std::string>{"/TS/GetDownloadList.aspx?CODE=VLM-5400"});
    const VFTestbed::WebRecord request = m_peer->records().front();
    EXPECT_EQ(request.method, "GET");
    std::vector<std::string> agents, accepts;
    // The values are collected rather than looked up, so a header sent twice shows as two entries.
    // Header names count the same in any case in HTTP.
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "User-Agent") == 0) agents.push_back(value);
        if (strcasecmp(name.c_str(), "Accept") == 0) accepts.push_back(value);
    }
    EXPECT_EQ(agents, std::vector<std::string>{"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_6_8) AppleWebKit/534.57.2 "
                                               "(KHTML, like Gecko) Version/5.1.7 Safari/534.57.2"});
    EXPECT_EQ(accepts, std::vector<std::string>{"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"});

    // Set-up, one look-up, the table with ticked rows, then Cancel and Back.
    std::vector<std::string> expected = kAllOff;
    expected.insert(expected.end(), kAllOff.begin(), kAllOff.end());
    expected.insert(expected.end(), {"Next on", "Cancel on", "Back on"});
    EXPECT_EQ(m_observer->calls, expected) << Describe(m_observer->calls);

    // Mac rows for 10.6, the older Scrivane gone, Windows left out.
    FetchwellTableModel* table = pane.tableModel();
    // The cells below are read by row number, so a wrong count has to end the test here.
    ASSERT_EQ(table->rowCount(), 4);
    auto cell = [&](int row, int column) { return table->data(table->index(row, column)).toString().toStdString(); };
    // The table shows a name of its own for the type; the list's "Print Driver" comes back
    // unchanged in the selection file further down.
    EXPECT_EQ(cell(0, FetchwellTableModel::TypeColumn), "Printer Driver");
    EXPECT_EQ(cell(0, FetchwellTableModel::VersionColumn), "V3.10");
    EXPECT_EQ(cell(0, FetchwellTableModel::SizeColumn), "2.50 MB");
    EXPECT_EQ(cell(3, FetchwellTableModel::VersionColumn), "V1.10");
    // 120000 / 1048576 is about 0.114, the size of the newer Scrivane archive.
    EXPECT_EQ(cell(3, FetchwellTableModel::SizeColumn), "0.11 MB");
    EXPECT_EQ(cell(1, FetchwellTableModel::StatusColumn), "Not Installed");
    EXPECT_EQ(table->headerData(FetchwellTableModel::TypeColumn, Qt::Horizontal).toString(), "Software Name");
    EXPECT_FALSE(widget<QTableView>("Tablelist")->isColumnHidden(FetchwellTableModel::StatusColumn));
    EXPECT_EQ(widget<QLabel>("selectSWDescriptionTextField_3")->text(), "[ Velmora VLM-5400 Series ]");
    // With several rows the details of the first show at once; with a single row they stay empty
    // until it is selected.
    EXPECT_EQ(widget<QLabel>("selectSWName")->text(), "Printer Driver");

    // Console lines and traces as written.
    EXPECT_NE(console.find("Downloading from Qv ################\nDownloading from Qv ################:[" +
                           m_peer->serviceBase() + "/TS/GetDownloadList.aspx?CODE=VLM-5400]\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("If 2 components are same\n"), std::string::npos);
    EXPECT_NE(console.find("Before Edit====>["), std::string::npos);
    EXPECT_NE(console.find("After Edit====>["), std::string::npos);
    std::string log;
    ASSERT_TRUE(vf::paths::UserPath("Library/Logs/Velmora ZEAMain.log", log));
    const std::string trace = VFTest::ReadText(log);
    EXPECT_NE(trace.find(" : [Fetchwell Plugin] : Fetching list url:[" + m_peer->serviceBase() +
                         "/TS/GetDownloadList.aspx?CODE=VLM-5400] \n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("[Fetchwell Plugin] : showNormalView::model string:[Velmora VLM-5400 Series]"),
              std::string::npos);

    // The dumps as plistlib reads them.
    const auto macDump = PluginTest::ReadWithPlistlib("/tmp/XMLLog_1_MacSorting.plist");
    ASSERT_TRUE(macDump.has_value());
    // Of the six rows of the list five are for the Mac; the dump after the version check has four,
    // without the older Scrivane.
    EXPECT_EQ(macDump->array.size(), 5u);
    const auto versionDump = PluginTest::ReadWithPlistlib("/tmp/XMLLog_2_versioncheck.plist");
    ASSERT_TRUE(versionDump.has_value());
    EXPECT_EQ(versionDump->array.size(), 4u);
    ASSERT_TRUE(PluginTest::ReadWithPlistlib("/tmp/XMLLog_0.plist").has_value());

    // Untick the scanner driver, then Next: the ticked rows reach Brightwork.
    table->setData(table->index(1, FetchwellTableModel::CheckboxColumn), Qt::Unchecked, Qt::CheckStateRole);
    // Cleared so that the comparison below sees only the calls made by Next.
    m_observer->calls.clear();
    // False lets the host go on to the next step; true would keep it on this pane, as when the
    // selection can't be written.
    EXPECT_FALSE(pane.performButton2Action());
    EXPECT_EQ(m_observer->calls, (std::vector<std::string>{"Next off", "Back off", "Cancel on"}));
    // The folder above Utilities has to be gone as well, not just the old file in it.
    EXPECT_FALSE(std::filesystem::exists(vf::paths::ParentDirectory(desktop)));
    const auto selected = PluginTest::ReadWithPlistlib("/tmp/SelectedInput.plist");
    ASSERT_TRUE(selected.has_value());
    // Four rows less the unticked scan driver, which is why Orvanta follows the print driver at
    // index 1.
    ASSERT_EQ(selected->array.size(), 3u);
    struct stat st;
    ASSERT_EQ(stat("/tmp/SelectedInput.plist", &st), 0);
    // Readable and writable for its owner alone, although it lies in /tmp.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(selected->array[0].get("TYPE")->text("text"), "Print Driver");
    // The space in the archive's name has to stay escaped in the address.
    EXPECT_EQ(selected->array[0].get("LOCATION")->text("text"), m_peer->serviceBase() + "/files/Printer%20Driver.zip");
    EXPECT_EQ(selected->array[0].get("SIZE")->text("text"), "2621440");
    EXPECT_EQ(selected->array[0].get("OSINFO")->text("type"), "Mac");
    EXPECT_EQ(selected->array[0].get("OSINFO")->text("text"), "10.5,10.6,10.7");
    EXPECT_EQ(selected->array[1].get("TYPE")->text("text"), "Orvanta");
    // The first dump is removed by Next while the version dump stays.
    EXPECT_EQ(access("/tmp/XMLLog_0.plist", F_OK), -1);
    EXPECT_EQ(access("/tmp/XMLLog_2_versioncheck.plist", F_OK), 0);

    // The model answer covers every row and keeps "é"; merged as the host
    // merges it, plistlib reads it back.
    const std::optional<Value> answer = pane.model();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer->findString("SALE_MODEL"), "VLM-5400 S\xC3\xA9rie");
    // The scan driver was unticked above and is still in the answer, which goes by the offered
    // rows and not by the ticks.
    EXPECT_EQ(*answer->findString("Scan Driver"), "V1.02:30");
    EXPECT_EQ(*answer->findString("Scrivane"), "V1.10");
    Value settings = *tamsin::loadUserSettingsFile();
    // Entries of the answer replace settings of the same name and leave the others as they are.
    for (const auto& [key, value] : answer->entries()) settings.set(key, value);
    ASSERT_TRUE(tamsin::writeUserSettingsFile(settings));
    const auto merged = PluginTest::ReadWithPlistlib("/tmp/ZEAUserSettings.plist");
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->text("SALE_MODEL"), "VLM-5400 S\xC3\xA9rie");
    EXPECT_EQ(merged->text("Print Driver"), "V3.10");
    EXPECT_EQ(merged->text("AgreementCheck"), "1");
}

// Shows which answers lead to a second request. A 500 page, an empty answer and a malformed one
// are followed by a retry with the model name; a well-formed page counts as a list without rows
// even with status 404. A redirect is followed and makes a second request of its own.
TEST_F(FetchwellPaneTest, AnswersOfTheService)
{
    // `targets` is the full list of requests in order, so an extra or missing retry fails the
    // case. `tail` gives just the last button calls.
    struct Case {
        const char* mode;
        std::vector<std::pair<std::string, std::string>> olv;
        const char* page;
        std::vector<std::string> targets;
        int rows; // table rows on the normal page
        std::vector<std::string> tail;
    } cases[] = {
        {"html-500",
         kPrinter,
         "normal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400", "/TS/GetDownloadList.aspx?" + kRetryQuery},
         4,
         {"Next on", "Cancel on", "Back on"}},
        // Well-formed: read as a list without rows, never retried.
        {"xhtml-404",
         kPrinter,
         "abnormal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400"},
         0,
         {"Next off", "Back on", "Cancel on", "Next off", "Cancel on", "Back on"}},
        {"empty-200",
         kPrinter,
         "normal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400", "/TS/GetDownloadList.aspx?" + kRetryQuery},
         4,
         {"Next on", "Cancel on", "Back on"}},
        {"malformed-200",
         kPrinter,
         "abnormal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400", "/TS/GetDownloadList.aspx?" + kRetryQuery},
         0,
         {"Next off", "Cancel off", "Back off", "Next off", "Cancel off", "Back off", "Next off", "Back on",
          "Cancel on"}},
        {"redirect-302",
         kPrinter,
         "normal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400", "/TS/GetDownloadList.aspx?CODE=VLM-5400-moved"},
         4,
         {"Next on", "Cancel on", "Back on"}},
        {"single-driver",
         kPrinter,
         "normal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400"},
         1,
         {"Next on", "Cancel on", "Back on"}},
        {"no-mac",
         kPrinter,
         "abnormal",
         {"/TS/GetDownloadList.aspx?CODE=VLM-5400"},
         0,
         {"Next off", "Back on", "Cancel on", "Next off", "Cancel on", "Back on"}},
        {"serial",
         {{"SerialNo", "E7&+=%# \xC3\xA9"}, {"MDL", "VLM-5400 Series"}},
         "normal",
         {"/TS/GetDownloadList.aspx?serial=E7%26%2B%3D%25%23%20%C3%A9"},
         4,
         {"Next on", "Cancel on", "Back on"}},
        {"serial",
         {{"MDL", "VLM-5400 Series"}},
         "normal",
         {"/TS/GetDownloadList.aspx?serial="},
         4,
         {"Next on", "Cancel on", "Back on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The framework has run SetUp() once for the whole test; each case needs it again for
        // clean files in /tmp.
        SetUp();
        startService(c.mode);
        CIFetchwell& pane = startPane(Olv(c.olv));
        ASSERT_TRUE(waitForPage(c.page)) << pane.currentPage();
        // Longer than the failure delay of 300 ms and the look-up interval of 400 ms, so a late
        // retry or change of page would still be noticed.
        PluginTest::Spin(700); // nothing more happens
        EXPECT_EQ(targets(), c.targets);
        EXPECT_EQ(pane.currentPage(), c.page);
        EXPECT_EQ(pane.tableModel()->rowCount(), c.rows);
        EXPECT_TRUE(StartsWith(m_observer->calls, kAllOff)) << Describe(m_observer->calls);
        // Only the start and the end are fixed, as look-ups made on a timer can add further calls
        // in between.
        EXPECT_TRUE(EndsWith(m_observer->calls, c.tail)) << Describe(m_observer->calls);
        TearDown();
    }
}

// Python decodes the query the service received, so escaping by the pane and transfer are checked
// together, with characters that would otherwise end or split the value.
TEST_F(FetchwellPaneTest, SerialValuesArriveExactlyAsGiven)
{
    const std::string serial = "E7&+=%# \xC3\xA9/?";
    startService("serial");
    startPane(Olv({{"SerialNo", serial}, {"MDL", "VLM-5400 Series"}}));
    ASSERT_TRUE(waitForPage("normal"));
    ASSERT_EQ(targets().size(), 1u);
    // The first ? starts the query; the one in the serial number itself is sent escaped and can't
    // be taken for it.
    const std::string query = targets()[0].substr(targets()[0].find('?') + 1);
    const VFTest::RunResult run = VFTest::Run({"/usr/bin/python3", kHere + "/parse_qsl.py", query});
    EXPECT_EQ(run.out, "serial=" + serial + "\n--\n");
}

// Ways for a transfer to fail without a usable answer. In each the pane goes to the warning page
// once and then leaves the buttons as they are.
TEST_F(FetchwellPaneTest, FailedTransfersShowTheWarningAndLeaveTheButtonsAlone)
{
    for (const char* mode : {"reset", "reset-midway", "silent", "refused", "oversized"}) {
        SCOPED_TRACE(mode);
        SetUp();
        if (std::string(mode) == "refused") {
            // A port nobody listens on.
            startService("list");
            // Kept before the service stops, because the pane is to be given the address of a port
            // that was in use a moment ago.
            const std::string base = m_peer->serviceBase();
            m_peer->stop();
            configure(base);
        } else {
            startService(mode);
        }
        CIFetchwell& pane = startPane(Olv(kPrinter));
        ASSERT_TRUE(waitForPage("abnormal", 10000)) << pane.currentPage();
        // The calls of the set-up and then those of the failure: no look-up comes between them,
        // since there is no answer to look at.
        std::vector<std::string> expected = kAllOff;
        expected.insert(expected.end(), kAbnormal.begin(), kAbnormal.end());
        EXPECT_EQ(m_observer->calls, expected) << Describe(m_observer->calls);
        const size_t calls = m_observer->calls.size();
        // More than two look-up intervals, so a timer left running after the failure would add
        // calls.
        PluginTest::Spin(1000);
        EXPECT_EQ(m_observer->calls.size(), calls) << Describe(m_observer->calls);
        EXPECT_EQ(access("/tmp/Input.xml", F_OK), -1);
        if (std::string(mode) == "oversized") {
            EXPECT_EQ(targets().size(), 1u); // a failed answer: no retry with the model name
        }
        EXPECT_EQ(widget<QLabel>("WarningTextFieldTitle")->text(), "No software could be found for your printer");
        EXPECT_FALSE(widget<QLabel>("WarningImage")->pixmap().isNull());
        TearDown();
    }
}

// The retry takes longer than several look-ups. Those must find no file and keep waiting, rather
// than read the first, bad answer again or give up with the warning page.
TEST_F(FetchwellPaneTest, SlowRetryIsWaitedForAndTheStaleAnswerNeverRead)
{
    useDefaultTiming(std::chrono::milliseconds(400), std::chrono::milliseconds(5000)); // the retry's answer takes 1.5 s
    startService("slow-retry");
    writeSettings({{"Debug", "debug_on"}});
    std::string log;
    ASSERT_TRUE(vf::paths::UserPath("Library/Logs/Velmora ZEAMain.log", log));
    // The log lies in HOME, which SetUp() doesn't clear, and is added to; only what follows this
    // point belongs to this test.
    const size_t earlier = VFTest::ReadText(log).size(); // traces of earlier tests
    CIFetchwell& pane = startPane(Olv(kPrinter));
    bool sawAbnormal = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Noted at every check, since the warning page could come and go before the list is
            // shown.
            sawAbnormal = sawAbnormal || pane.currentPage() == "abnormal";
            return pane.currentPage() == "normal";
        },
        8000));
    EXPECT_FALSE(sawAbnormal);
    EXPECT_EQ(targets().size(), 2u);
    const std::string trace = VFTest::ReadText(log).substr(earlier);
    size_t parseErrors = 0;
    for (size_t at = trace.find("***ERROR*** Parse Error"); at != std::string::npos;
         at = trace.find("***ERROR*** Parse Error", at + 1)) {
        ++parseErrors;
    }
    // One error for the first answer. A second would mean that the same bad file had been read
    // again.
    EXPECT_EQ(parseErrors, 1u) << trace;
    EXPECT_NE(trace.find("***ERROR*** Input File not found"), std::string::npos);
    EXPECT_NE(trace.find("***ERROR*** Wrong Serial case"), std::string::npos);
    EXPECT_NE(trace.find("Wrong Serial case xmlUrl:[" + m_peer->serviceBase() + "/TS/GetDownloadList.aspx?" +
                         kRetryQuery + "]"),
              std::string::npos);
    EXPECT_EQ(pane.tableModel()->rowCount(), 4);
}

// /tmp/Input.xml can be written by others, so a file there need not be the pane's own. With a
// look-up every 100 ms and an answer after 1.5 s, the planted file is there for many of them.
TEST_F(FetchwellPaneTest, AListLeftByAnotherUserWhileTheRetryIsOnItsWayIsNotRead)
{
    useDefaultTiming(std::chrono::milliseconds(100), std::chrono::milliseconds(5000)); // the retry's answer takes 1.5 s
    startService("slow-retry");
    CIFetchwell& pane = startPane(Olv(kPrinter));
    // Once the retry is asked for, its old answer is gone; another user puts
    // a list of one row in its place.
    ASSERT_TRUE(WaitFor([&] { return m_peer->records().size() >= 2; }, 8000));
    ASSERT_TRUE(VFTest::WriteFile("/tmp/Input.xml", VFTest::ReadText(m_files + "/single.xml")));
    // Giving a file to another user needs root rights, so the test has to run with them in its
    // sandbox.
    ASSERT_EQ(::chown("/tmp/Input.xml", 65534, 65534), 0);
    ASSERT_TRUE(waitForPage("normal")) << pane.currentPage();
    // The planted list would show one row, the service's list shows four.
    EXPECT_EQ(pane.tableModel()->rowCount(), 4) << "the service's list, not the one left there";
    EXPECT_EQ(targets().size(), 2u);
}

TEST_F(FetchwellPaneTest, RetryAnswerIsLookedUpOnceWhenItArrives)
{
    // No timed look-up can come between: each answer is looked up exactly
    // once, when it has arrived.
    useDefaultTiming(std::chrono::milliseconds(30000));
    startService("empty-200");
    CIFetchwell& pane = startPane(Olv(kPrinter));
    // The wait of 8 s ends long before the first timed look-up at 30 s, so the page can appear
    // only through the look-ups made on arrival.
    ASSERT_TRUE(waitForPage("normal")) << pane.currentPage();
    EXPECT_EQ(targets().size(), 2u);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), kAllOff.begin(), kAllOff.end()); // set-up, 2 look-ups
    expected.insert(expected.end(), {"Next on", "Cancel on", "Back on"});
    EXPECT_EQ(m_observer->calls, expected) << Describe(m_observer->calls);
}

// The same sale model in two encodings. In the list without a declaration é is the byte E9, which
// stands for È in Mac OS Roman; in UTF-8 that is C3 88, as expected here.
TEST_F(FetchwellPaneTest, Latin1AndUtf8Lists)
{
    struct Case {
        const char* mode;
        std::string saleModel;
    } cases[] = {
        {"latin1", "VLM-5400 S\xC3\x88rie"}, // read as Mac OS Roman
        {"list", "VLM-5400 S\xC3\xA9rie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetUp();
        startService(c.mode);
        CIFetchwell& pane = startPane(Olv(kPrinter));
        ASSERT_TRUE(waitForPage("normal"));
        const std::optional<Value> answer = pane.model();
        ASSERT_TRUE(answer && answer->findString("SALE_MODEL"));
        EXPECT_EQ(*answer->findString("SALE_MODEL"), c.saleModel);
        TearDown();
    }
}

// Covers the ticks a table starts with, how Next follows them, and a status that changes while the
// table is showing.
TEST_F(FetchwellPaneTest, InstalledComponentsStartUntickedAndTheStatusFollowsTheSystem)
{
    const std::string scrivane = "/Applications/Velmora/Velmora Scrivane.app/Contents/Info.plist";
    installed({"/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist=1.05",
               scrivane + "=1.0", "/Library/Printers/Velmora/VLM-5400 Series/Version.plist=3.10.00"});
    startService("list");
    CIFetchwell& pane = startPane(Olv(kPrinter));
    ASSERT_TRUE(waitForPage("normal"));
    FetchwellTableModel* table = pane.tableModel();
    ASSERT_EQ(table->rowCount(), 4);
    auto status = [&](int row) {
        return table->data(table->index(row, FetchwellTableModel::StatusColumn)).toString().toStdString();
    };
    // The offered V3.10 gets a third part, 0, and so equals the installed 3.10.00. Scrivane has
    // 1.0 installed against V1.10 and needs an update.
    EXPECT_EQ(status(0), "Already Installed");
    EXPECT_EQ(status(1), "Not Installed");
    EXPECT_EQ(status(2), "Already Installed");
    EXPECT_EQ(status(3), "Update needed");
    // Rows that are already installed start without a tick; missing and outdated ones start
    // ticked.
    EXPECT_FALSE(table->isTicked(0));
    EXPECT_TRUE(table->isTicked(1));
    EXPECT_FALSE(table->isTicked(2));
    EXPECT_TRUE(table->isTicked(3));
    EXPECT_TRUE(m_observer->isButton2Enabled());

    // Next follows the ticks exactly.
    table->toggle(1);
    EXPECT_TRUE(m_observer->isButton2Enabled());
    // Takes away the last tick, since row 1 went before, and Next turns off. Ticking row 0 then
    // turns it on again although that component is already installed.
    table->toggle(3);
    EXPECT_FALSE(m_observer->isButton2Enabled());
    table->toggle(0);
    EXPECT_TRUE(m_observer->isButton2Enabled());

    // An update installed meanwhile shows at the next tick; the table is
    // never reset, so the selection stays.
    QTableView* view = widget<QTableView>("Tablelist");
    view->selectRow(3);
    // Both spies start before the update is written, so they see every signal it brings about.
    QSignalSpy resets(table, &QAbstractItemModel::modelReset);
    QSignalSpy changes(table, &QAbstractItemModel::dataChanged);
    installed({scrivane + "=1.10"});
    ASSERT_TRUE(WaitFor([&] { return status(3) == "Already Installed"; }, 3000));
    EXPECT_EQ(resets.count(), 0);
    // How many refreshes fit into the wait depends on timing, so only their presence is checked.
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(view->selectionModel()->selectedRows().front().row(), 3);
    // Ticked by hand above; the refresh must not put it back to the state that goes with "Already
    // Installed".
    EXPECT_TRUE(table->isTicked(0));
    EXPECT_EQ(widget<QLabel>("selectSWName")->text(), "Scrivane");
}

// The identity has a CODE but no MDL, so there is no model to look up installed software for. The
// status column is hidden, and nothing keeps a row from starting ticked.
TEST_F(FetchwellPaneTest, WithoutAModelEveryRowIsTickedAndNoStatusShows)
{
    installed({"/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist=1.05"});
    startService("single-driver");
    CIFetchwell& pane = startPane(Olv({{"CODE", "VLM-5400"}}));
    ASSERT_TRUE(waitForPage("normal"));
    EXPECT_TRUE(widget<QTableView>("Tablelist")->isColumnHidden(FetchwellTableModel::StatusColumn));
    ASSERT_EQ(pane.tableModel()->rowCount(), 1);
    EXPECT_TRUE(pane.tableModel()->isTicked(0));
    // Asks the model directly: the cell itself is empty, not just hidden in the view.
    EXPECT_EQ(pane.tableModel()->data(pane.tableModel()->index(0, FetchwellTableModel::StatusColumn)).toString(), "");
    // Without MFG and MDL the code names the printer; one row leaves the details empty.
    EXPECT_EQ(widget<QLabel>("selectSWDescriptionTextField_3")->text(), "[ VLM-5400 ]");
    EXPECT_EQ(widget<QLabel>("selectSWName")->text(), "");
    widget<QTableView>("Tablelist")->selectRow(0);
    EXPECT_EQ(widget<QLabel>("selectSWName")->text(), "Printer Driver");
    EXPECT_FALSE(widget<QLabel>("selectSWImage")->pixmap().isNull());
}

TEST_F(FetchwellPaneTest, WarningPageLinkOpensThePrintersPage)
{
    startService("no-mac");
    CIFetchwell& pane = startPane(Olv(kPrinter));
    ASSERT_TRUE(waitForPage("abnormal"));
    auto* link = widget<QPushButton>("webPageField");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), "Go to Velmora Printer web page");
    EXPECT_TRUE(link->font().underline());
    link->click();
    // The whole file is compared, so a second opening of the page would fail as well.
    EXPECT_EQ(VFTest::ReadText(m_work.file("opened.txt")), "url " + m_peer->serviceBase() + "/go/printers\n");
    EXPECT_FALSE(m_observer->isButton2Enabled());
    (void)pane;
}

// Button 1 is Cancel and button 3 is Back. Cancel too writes the ticked rows.
TEST_F(FetchwellPaneTest, CancelConfirmedWritesTheTickedRowsAndTheTitleDisablesNext)
{
    startService("single-driver");
    CIFetchwell& pane = startPane(Olv(kPrinter));
    ASSERT_TRUE(waitForPage("normal"));
    EXPECT_EQ(pane.windowTitle(), "Select Software");
    // Asking for the title is what made this call; the calls up to the normal page end with "Back
    // on".
    EXPECT_EQ(m_observer->calls.back(), "Next off");
    pane.performButton1Action();
    const auto selected = PluginTest::ReadWithPlistlib("/tmp/SelectedInput.plist");
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->array.size(), 1u);
    EXPECT_TRUE(pane.needToShowQuitSheet());
    EXPECT_FALSE(pane.performButton3Action());
}

// The buttons have to be worked out anew from the page and the ticks, not put back from what they
// were before Next.
TEST_F(FetchwellPaneTest, ShownAgainItsButtonsFollowThePageAndTheTicks)
{
    // Next turns Next and Back off; the host then comes back to this pane
    // (the step after it refused, or Back from a later step).
    struct Case {
        const char* name;
        const char* mode;
        std::vector<int> untick; // rows unticked before Next
        std::string page;
        bool next;
    };
    const std::vector<Case> cases = {
        {"rows ticked", "list", {1}, "normal", true},
        {"no row ticked", "list", {0, 1, 2, 3}, "normal", false},
        {"no row for this system", "no-mac", {}, "abnormal", false},
    };
    // Cases in a row with the same mode share one service; the pane is made anew for each.
    std::string serving;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old pane goes first, before its service may be stopped below.
        m_pane.reset();
        if (serving != c.mode) {
            if (m_peer) m_peer->stop();
            startService(c.mode);
            serving = c.mode;
        }
        CIFetchwell& pane = startPane(Olv(kPrinter));
        ASSERT_TRUE(waitForPage(c.page)) << pane.currentPage();
        // Nothing is installed here, so each row starts ticked and one toggle() unticks it.
        for (int row : c.untick) pane.tableModel()->toggle(row);
        EXPECT_FALSE(pane.performButton2Action());
        EXPECT_FALSE(m_observer->isButton2Enabled());
        EXPECT_FALSE(m_observer->isButton3Enabled());
        pane.reloadPreviousViewSettings();
        // Next comes back only on a table with a tick; Back and Cancel come back in every case.
        EXPECT_EQ(m_observer->isButton2Enabled(), c.next);
        EXPECT_TRUE(m_observer->isButton3Enabled());
        EXPECT_TRUE(m_observer->isButton1Enabled());
        // The ticks are those the user left.
        for (int row : c.untick) EXPECT_FALSE(pane.tableModel()->isTicked(row));
    }
}

// Makes the final rename fail and checks that Next then keeps the host on this pane and that the
// earlier selection is already gone by that time.
TEST_F(FetchwellPaneTest, ASelectionThatCannotBeWrittenShowsTheFailurePageAndStays)
{
    startService("list");
    CIFetchwell& pane = startPane(Olv(kPrinter));
    ASSERT_TRUE(waitForPage("normal"));
    // An earlier run's selection; this one's rename then meets a folder.
    int error = 0;
    ASSERT_TRUE(
        vf::plist::WriteXmlFile("/tmp/SelectedInput.plist", Value::Array({Value::String("earlier")}), 0600, error));
    int writes = 0;
    bool earlierThere = true;
    // Called with the temporary file's name just before it is renamed. Other files written in the
    // same step pass through untouched.
    vf::files::SetBeforeRenameHookForTesting([&](const std::string& temporary) {
        if (temporary.rfind("/tmp/.SelectedInput.plist.", 0) != 0) return;
        ++writes;
        // Looked at before the removal below, which would otherwise make the answer false in any
        // case.
        earlierThere = std::filesystem::exists("/tmp/SelectedInput.plist");
        std::error_code ignored;
        std::filesystem::remove("/tmp/SelectedInput.plist", ignored);
        // A folder with something in it can't be replaced by renaming a file onto it, so the write
        // is sure to fail at its last step.
        std::filesystem::create_directories("/tmp/SelectedInput.plist/in-the-way", ignored);
    });
    const bool stays = pane.performButton2Action();
    // Taken out at once, because the hook refers to local variables of this test.
    vf::files::SetBeforeRenameHookForTesting(nullptr);
    EXPECT_TRUE(stays);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(earlierThere);
    EXPECT_EQ(pane.currentPage(), "abnormal");
    EXPECT_FALSE(m_observer->isButton2Enabled());
    EXPECT_TRUE(m_observer->isButton3Enabled());
    EXPECT_TRUE(m_observer->isButton1Enabled());
    // The unlink() in SetUp() can't remove this folder, so it would get in the way of every later
    // selection.
    std::filesystem::remove_all("/tmp/SelectedInput.plist");
}

TEST_F(FetchwellPaneTest, PaneDestroyedDuringTheTransferStopsEverything)
{
    startService("trickle");
    startPane(Olv(kPrinter));
    // Waits until the service has the request, so that the pane is destroyed in the middle of a
    // transfer and not before it.
    ASSERT_TRUE(WaitFor([&] { return !m_peer->records().empty(); }, 5000));
    PluginTest::Spin(300);
    // Counted before the pane goes, so a call made by its destructor would be noticed too.
    const size_t calls = m_observer->calls.size();
    m_pane.reset();
    // Longer than each delay set in SetUp(), the longest being the idle time-out of 1 s, so a
    // timer that outlived the pane would go off within it.
    PluginTest::Spin(1500);
    EXPECT_EQ(m_observer->calls.size(), calls);
    EXPECT_EQ(access("/tmp/Input.xml", F_OK), -1);
    EXPECT_EQ(access("/tmp/SelectedInput.plist", F_OK), -1);
}

TEST_F(FetchwellPaneTest, PluginBundleCreatesItsPrincipalClass)
{
    // The built bundle as the host loads it.
    void* library = dlopen((kPluginBundle + "/Contents/MacOS/Fetchwell.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<tamsin::PluginCreateFunction>(dlsym(library, tamsin::kPluginEntryName));
    ASSERT_NE(create, nullptr);
    const tamsin::Bundle bundle(kPluginBundle);
    EXPECT_EQ(bundle.principalClass(), "CIFetchwell");
    // The entry point answers null for a class name it doesn't know, instead of handing out its
    // one plugin under any name.
    EXPECT_EQ(create(tamsin::kPluginApiVersion, "Other", bundle), nullptr);
    // The caller owns the plugin that is created. The library stays loaded, so the code of its
    // destructor is still there when the pointer lets go of it.
    std::unique_ptr<tamsin::Plugin> plugin(create(tamsin::kPluginApiVersion, "CIFetchwell", bundle));
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->isPluginValid());
    // Loads each icon from the built bundle, so one left out when bundling shows here and not as
    // an empty picture in the pane.
    for (const char* icon : {"Driver_32", "Scanner_Driver_32", "ORV_32", "PCFax_32", "PLC_32", "SCV_32", "Caution"}) {
        EXPECT_FALSE(bundle.imageForResource(std::string(icon) + ".png").isNull()) << icon;
    }
}
