// The host in one process (offscreen, private /tmp, temporary HOME): the
// flow over journaling stub plug-ins, the merge of model answers into the
// model and the settings file, the buttons, the quit confirmation, the
// user-options file, and what the window draws.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "installer_host/Host.h"
#include "installer_host/HostViews.h"
#include "installer_host/InstallerListModel.h"
#include "installer_host/TemporaryPluginFolder.h"
#include "installer_host/ZEAController.h"
#include "installer_host/ZEAInstallerListViewHandler.h"
#include "installer_host/ZEAMainWindow.h"
#include "installer_host/ZEAObserver.h"
#include "installer_host/kit/Alerts.h"
#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/TraceLogger.h"
#include "installer_host/tests/TamsinTestSupport.h"
#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace {

using TamsinTest::Answers;
using TamsinTest::Flow;
using TamsinTest::Step;
using Strings = std::vector<std::string>;

// Alerts answered by the test: panels from a queue (default button when it
// is empty), sheets when the test says so.
class ScriptedAlerts final : public tamsin::AlertPresenter {
public:
    // Records the alert before it looks for an answer, so a test can count and read panels it
    // never scripted. An answer that no panel takes stays queued for the next one, which is why
    // looping tests assign the whole queue anew for each case.
    int runModal(const tamsin::Alert& alert) override
    {
        shown.push_back(alert);
        if (answers.empty()) {
            return tamsin::kAlertDefaultReturn;
        }
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Keeps the callback instead of calling it, so the sheet counts as open until the test calls
    // answerSheet. That gap is what lets tests click Next or close the window while the host waits
    // for an answer.
    void beginSheet(const tamsin::Alert& alert, QWidget*, std::function<void(int)> done) override
    {
        shown.push_back(alert);
        sheets.push_back(std::move(done));
    }
    // Answers the oldest open sheet. The callback is moved out and popped before it runs, so a
    // callback that opens another sheet appends to a queue that no longer holds the one being
    // answered. ASSERT_FALSE leaves this function alone, not the calling test.
    void answerSheet(int code)
    {
        ASSERT_FALSE(sheets.empty());
        std::function<void(int)> done = std::move(sheets.front());
        sheets.pop_front();
        done(code);
    }

    std::deque<int> answers;
    std::vector<tamsin::Alert> shown;
    std::deque<std::function<void(int)>> sheets;
};

// Spins the event loop for the whole of `ms`, even when nothing is pending, and makes at least one
// pass for 0.
void Settle(int ms = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents leaves deleteLater requests undelivered when it is called outside a
        // running event loop, so they are sent by hand. Without this, widgets the host has given
        // up would live on into the next step of the test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (std::chrono::steady_clock::now() < end);
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed: for
// what a worker thread brings about in its own time.
bool SettleUntil(const std::function<bool()>& done, int ms = 10000)
{
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events, and one that comes true in the last slice still counts. A timeout
    // returns false; callers that ignore the result check the outcome themselves on the next
    // lines.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Settle(10);
    }
    return true;
}

vf::plist::Value Dict(std::initializer_list<std::pair<const char*, vf::plist::Value>> entries)
{
    vf::plist::Value dict = vf::plist::Value::Dictionary();
    for (const auto& [key, value] : entries) {
        dict.set(key, value);
    }
    return dict;
}

vf::plist::Value Text(const char* text)
{
    return vf::plist::Value::String(text);
}

class HostTest : public ::testing::Test {
protected:
    // Runs before any host exists. The journal path goes into the environment for the stub
    // plug-ins, and the settings file is seeded because the merge tests compare what a host adds
    // to it. A test that needs other contents seeds again or removes the file before the step it
    // checks.
    void SetUp() override
    {
        ::setenv("TAMSIN_JOURNAL", m_journal.c_str(), 1);
        tamsin::setAlertPresenter(&alerts);
        seedSettings(Dict({{"AgreementCheck", Text("0")}, {"AppVersion", Text("1.0.0")}}));
    }

    void TearDown() override
    {
        // The host goes first, while the presenter and the journal variable are still in place for
        // whatever it does on its way out. The short settle then delivers its deferred deletions
        // before the presenter is taken away.
        host.reset();
        Settle(10);
        tamsin::setAlertPresenter(nullptr);
        ::unsetenv("TAMSIN_JOURNAL");
        ::unlink(tamsin::userSettingsPath().c_str());
        // The system root is shared by the whole process, so a root set by one test would
        // otherwise decide the OS version seen by the next one.
        vf::paths::SetSystemRoot("/");
    }

    void seedSettings(const vf::plist::Value& settings)
    {
        TamsinTest::WritePlist(tamsin::userSettingsPath(), settings);
    }
    void removeSettings() { ::unlink(tamsin::userSettingsPath().c_str()); }
    // A file that can't be read comes back as an empty array, not as an empty dictionary, so this
    // can't tell a missing file from one that holds an empty array. Tests about a missing file
    // call ReadPlist themselves.
    vf::plist::Value settings() const
    {
        return TamsinTest::ReadPlist(tamsin::userSettingsPath()).value_or(vf::plist::Value::Array());
    }

    // A flow of journaling stubs, one per name (sub-steps: "P/s1,s2").
    void flatFlow(const Strings& names)
    {
        // Fill `answers` before calling this: each stub is written with the answers found at that
        // moment. Looking up a name that has no entry adds a default one, so plain stubs need no
        // preparation.
        std::vector<vf::plist::Value> steps;
        for (const std::string& name : names) {
            steps.push_back(Step("Welcome", name + ".plugin"));
            app.addJournalPlugin(name, answers[name]);
        }
        app.setFlow(Flow(steps));
    }

    // Builds a host over the bundle as it is on disk now, so plug-ins, flow, Info.plist and string
    // table must be written first. When a host already exists, reset it before calling this again:
    // the string table is replaced before the host is, and the old host still has a raw pointer to
    // the old table.
    void startHost()
    {
        const tamsin::Bundle bundle(app.path());
        tamsin::Bundle::setMain(bundle);
        strings = std::make_unique<tamsin::CILangParser>(bundle);
        tamsin::HostOptions options;
        options.bundle = bundle;
        options.strings = strings.get();
        // Counts quit requests instead of ending the process, so a test can prove that a quit came
        // once, or not at all.
        options.terminate = [this] { ++terminations; };
        host = std::make_unique<tamsin::Host>(std::move(options));
        host->start();
        Settle();
    }

    // Button 1 is Cancel, 2 is Next and 3 is Back. QAbstractButton::click does nothing on a
    // disabled button, so a click that seems to be ignored may mean the button was off.
    void click(int button)
    {
        host->window().button(button)->click();
        Settle();
    }

    tamsin::ZEAController& controller() { return host->controller(); }

    // Names the pane by its widget's object name; a journaling stub called "B" shows "BPane". An
    // empty string means the controller has no content view.
    std::string view() const
    {
        const QWidget* shown = host->controller().contentView();
        return shown != nullptr ? shown->objectName().toStdString() : "";
    }

    // Writes the outline as text, one number per step: 0 for a step passed, 1 for the current one,
    // 2 for one still to come. Sub-steps follow their parent in brackets, so "0 1[1 2] 2" reads as
    // first step done, second step current and on the first of its two sub-steps, third step
    // ahead.
    std::string statuses() const
    {
        std::string out;
        for (const tamsin::StepPtr& step : host->listHandler().installerList()) {
            if (!out.empty()) {
                out += ' ';
            }
            out += std::to_string(step->itemStatus());
            // The brackets depend on the sub-steps the parent holds at this moment. A parent whose
            // sub-steps were dropped prints as a plain number, which is how tests tell the two
            // states apart.
            if (step->numberOfItemsInSublist() > 0) {
                out += '[';
                for (size_t i = 0; i < step->numberOfItemsInSublist(); ++i) {
                    if (i > 0) {
                        out += ' ';
                    }
                    out += std::to_string(step->substepAtIndex(i)->itemStatus());
                }
                out += ']';
            }
        }
        return out;
    }

    Strings journal(const std::string& only = "") const { return TamsinTest::JournalLines(m_journal, only); }
    // Empties the file but keeps it, so the path in the environment stays good. Looping tests use
    // it to keep one case's calls out of the next case's checks.
    void clearJournal() { ::truncate(m_journal.c_str(), 0); }

    // Declaration order matters in this block: the temporary folder, the app bundle and the
    // journal path are all built from `dir`, so it has to come first, and it is destroyed after
    // them.
    VFTest::TempDir dir{"tamsin-host"};
    TamsinTest::OwnTemporaryFolder tmpdir{dir.path()};
    TamsinTest::AppBundle app{dir.path()};
    std::map<std::string, Answers> answers;
    ScriptedAlerts alerts;
    int terminations = 0;
    // Declared before `host` so that it is destroyed after it; the host is given a plain pointer
    // to this table.
    std::unique_ptr<tamsin::CILangParser> strings;
    std::unique_ptr<tamsin::Host> host;

private:
    std::string m_journal = dir.file("journal.txt");
};

// ---- the flow

TEST_F(HostTest, FlatStepsForwardAndBackReuseTheCachedObject)
{
    flatFlow({"A", "B", "C"});
    startHost();
    EXPECT_EQ(view(), "APane");
    click(2);
    click(2);
    EXPECT_EQ(statuses(), "0 0 1");
    EXPECT_EQ(view(), "CPane");
    // Held across the Back click so the later comparison proves that the very same object returns,
    // not an equal new one.
    const std::shared_ptr<tamsin::Plugin> b = controller().cachedPlugin("B.plugin");
    click(3);
    EXPECT_EQ(statuses(), "0 1 2");
    EXPECT_EQ(view(), "BPane");
    EXPECT_EQ(controller().currentPlugin(), b);
    // The number after # tells objects of one plug-in apart. Coming back to B asks for validity
    // and a pane again but shows no second initWithModel, and everything stays on B#1, so the
    // cached object was used. Leaving a pane with Next appears as performButton2Action followed by
    // model.
    EXPECT_EQ(journal("B"),
              (Strings{"B#1 initWithModel", "B#1 isPluginValid", "B#1 contentView", "B#1 performButton2Action",
                       "B#1 model", "B#1 isPluginValid", "B#1 contentView", "B#1 reloadPreviousViewSettings"}));
    EXPECT_EQ(journal("C"), (Strings{"C#1 initWithModel", "C#1 isPluginValid", "C#1 contentView",
                                     "C#1 performButton3Action", "C#1 model"}));
    // Forward again: a new object replaces the cached one.
    click(2);
    // The last two lines show the order of the swap: C#2 has already made its pane when C#1 is
    // destroyed, so the old object outlives the loading of its successor.
    const Strings c = journal("C");
    EXPECT_EQ(Strings(c.end() - 2, c.end()), (Strings{"C#2 contentView", "C#1 destroyed"}));
    EXPECT_EQ(terminations, 0);
}

// The object number in the last journal line is the point: Back brings Start#2, where other
// plug-ins return as #1. Being the first step is not the reason, because A in the cancel sheet
// test is first too and still answers as A#1 after Back.
TEST_F(HostTest, StartIsCreatedAnewOnBack)
{
    flatFlow({"Start", "B"});
    startHost();
    click(2);
    click(3);
    EXPECT_EQ(view(), "StartPane");
    EXPECT_EQ(journal("Start").back(), "Start#2 reloadPreviousViewSettings");
}

TEST_F(HostTest, AStepWithSubStepsRunsWithoutAPaneThenShowsItsFirstSubStep)
{
    for (const char* name : {"A", "P", "s1", "s2", "Q"}) {
        app.addJournalPlugin(name, answers[name]);
    }
    // Replaces the plain P written by the loop with one that hands over a model, so the test can
    // see that a parent's answer is merged although its pane never showed.
    app.addJournalPlugin("P", Answers().set("model", Dict({{"FromP", Text("yes")}})));
    app.setFlow(Flow({Step("Welcome", "A.plugin"),
                      Step("Installation", "P.plugin", {Step("x", "s1.plugin"), Step("y", "s2.plugin")}),
                      Step("Finish", "Q.plugin")}));
    startHost();
    click(2);
    EXPECT_EQ(statuses(), "0 1[1 2] 2");
    EXPECT_EQ(view(), "s1Pane");
    // No contentView appears here: a parent that has sub-steps is created, checked and run through
    // performButton1Action, and then the flow moves on to s1. The pane is made later, when Back
    // returns to P.
    EXPECT_EQ(journal("P"), (Strings{"P#1 initWithModel", "P#1 isPluginValid", "P#1 performButton1Action", "P#1 model",
                                     "P#1 model"}));
    EXPECT_EQ(controller().model()->stringValue("FromP").value_or(""), "yes");
    EXPECT_TRUE(host->window().listView()->isExpanded(host->listModel().index(1, 0)));

    // Back from the first sub-step: the parent, this time with its pane; its
    // sub-steps are gone, so Next goes on to Q.
    click(3);
    EXPECT_EQ(statuses(), "0 1 2");
    EXPECT_EQ(view(), "PPane");
    EXPECT_EQ(journal("P").back(), "P#1 reloadPreviousViewSettings");
    click(2);
    EXPECT_EQ(view(), "QPane");
    EXPECT_EQ(statuses(), "0 0 1");
}

// The parent's plug-in name is empty, so Back has no parent pane to stop at and goes on to A. The
// empty name raises no missing plug-in panel. Unlike a parent that showed its own pane, this one
// keeps its sub-steps: "1 2[2 2] 2" after Back, then "0 1[1 2] 2" again after Next.
TEST_F(HostTest, BackFromTheFirstSubStepOfAStepWithoutAPluginShowsTheStepBefore)
{
    for (const char* name : {"A", "s1", "s2", "Q"}) {
        app.addJournalPlugin(name);
    }
    app.setFlow(
        Flow({Step("Welcome", "A.plugin"), Step("Installation", "", {Step("x", "s1.plugin"), Step("y", "s2.plugin")}),
              Step("Finish", "Q.plugin")}));
    startHost();
    click(2);
    EXPECT_EQ(view(), "s1Pane");
    EXPECT_EQ(statuses(), "0 1[1 2] 2");
    click(3);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(view(), "APane");
    EXPECT_EQ(controller().currentPlugin(), controller().cachedPlugin("A.plugin"));
    EXPECT_EQ(statuses(), "1 2[2 2] 2");
    click(2); // the sub-steps are still there
    EXPECT_EQ(view(), "s1Pane");
    EXPECT_EQ(statuses(), "0 1[1 2] 2");
    EXPECT_EQ(terminations, 0);
}

TEST_F(HostTest, AStepWithSubStepsThatRefusesLeavesThePaneBeforeItWorking)
{
    struct Case {
        const char* name;
        Answers refusal;
    };
    // The two ways to refuse take different paths, since an object that rejects the model is
    // discarded and one that reports itself invalid is kept. Both must end in the same place here,
    // with B shown again and working.
    const std::vector<Case> cases = {
        {"not valid", Answers().flag("isPluginValid", false)},
        {"no object", Answers().flag("initWithModel", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        clearJournal();
        for (const char* name : {"A", "B", "s1", "s2"}) {
            app.addJournalPlugin(name);
        }
        app.addJournalPlugin("P", c.refusal);
        app.setFlow(Flow({Step("Welcome", "A.plugin"), Step("x", "B.plugin"),
                          Step("Installation", "P.plugin", {Step("x", "s1.plugin"), Step("y", "s2.plugin")})}));
        startHost();
        click(2);
        click(2);
        EXPECT_EQ(view(), "BPane");
        EXPECT_EQ(statuses(), "0 1 2[2 2]");
        // A refused load must leave B as the current plug-in, because the buttons act on that
        // object. The clicks below would pass to nothing if the failed load had cleared it.
        ASSERT_NE(controller().currentPlugin(), nullptr);
        EXPECT_EQ(controller().currentPlugin(), controller().cachedPlugin("B.plugin"));
        // Both buttons answer: Back goes to A, Next from there to B again.
        click(3);
        EXPECT_EQ(view(), "APane");
        EXPECT_EQ(statuses(), "1 2 2[2 2]");
        click(2);
        EXPECT_EQ(view(), "BPane");
        EXPECT_TRUE(journal("s1").empty());
        EXPECT_TRUE(alerts.shown.empty());
    }
}

// A refusal later in the flow quietly returns to the pane before it, but a first step has none, so
// the user gets the panel used for a missing bundle. Continue moves on to B with A counted as
// passed, giving "0 1".
TEST_F(HostTest, AFirstStepThatRefusesAsksToContinueOrQuit)
{
    struct Case {
        const char* name;
        Answers refusal;
        int answer;
    };
    const std::vector<Case> cases = {
        {"not valid, Continue", Answers().flag("isPluginValid", false), tamsin::kAlertDefaultReturn},
        {"no object, Continue", Answers().flag("initWithModel", false), tamsin::kAlertDefaultReturn},
        {"not valid, Quit", Answers().flag("isPluginValid", false), tamsin::kAlertAlternateReturn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        // The counter, the recorded alerts and the queue belong to the fixture and outlast a host,
        // so each case clears them before it starts its own.
        terminations = 0;
        alerts.shown.clear();
        alerts.answers = {c.answer};
        app.addJournalPlugin("A", c.refusal);
        app.addJournalPlugin("B");
        app.setFlow(Flow({Step("Welcome", "A.plugin"), Step("x", "B.plugin")}));
        startHost();
        // ASSERT and not EXPECT, because the next lines index the first alert and would read past
        // the end of an empty vector.
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Plugin Not Found");
        EXPECT_EQ(alerts.shown[0].message, "A.plugin is missing\nDo you want to continue?");
        if (c.answer == tamsin::kAlertDefaultReturn) {
            EXPECT_EQ(view(), "BPane");
            EXPECT_EQ(statuses(), "0 1");
            EXPECT_EQ(terminations, 0);
        } else {
            EXPECT_EQ(terminations, 1);
        }
    }
}

TEST_F(HostTest, AJumpBackMakesTheStepsAfterItRunAgain)
{
    for (const char* name : {"A", "P", "s1", "s2", "R", "r1", "r2"}) {
        app.addJournalPlugin(name);
    }
    app.setFlow(Flow({Step("Welcome", "A.plugin"),
                      Step("Installation", "P.plugin", {Step("x", "s1.plugin"), Step("y", "s2.plugin")}),
                      Step("Installation", "R.plugin", {Step("x", "r1.plugin"), Step("y", "r2.plugin")})}));
    startHost();
    // Four Nexts visit s1, s2, r1 and r2. P and R take no click of their own, since a parent with
    // sub-steps runs and passes straight on to its first one.
    for (int i = 0; i < 4; ++i) {
        click(2);
    }
    EXPECT_EQ(view(), "r2Pane");
    host->observer().loadPluginNamed("s1.plugin");
    Settle();
    EXPECT_EQ(view(), "s1Pane");
    // The jump marks everything after s1 as still to come, including R's sub-steps, which had been
    // passed or current. The next two clicks go to s2 and then through R to r1.
    EXPECT_EQ(statuses(), "0 1[1 2] 2[2 2]");
    click(2);
    click(2); // R runs without its pane, then its first sub-step shows
    EXPECT_EQ(view(), "r1Pane");
    EXPECT_EQ(statuses(), "0 0[0 0] 1[1 2]");
    // R#2 shows that a second object was made for the second pass. It must run
    // performButton1Action again, or the work of that step would be skipped after a jump back, and
    // it must still not make a pane.
    const Strings r = journal("R");
    EXPECT_NE(std::find(r.begin(), r.end(), "R#2 performButton1Action"), r.end());
    EXPECT_EQ(std::find(r.begin(), r.end(), "R#2 contentView"), r.end());
}

TEST_F(HostTest, ThePlaceholderIsResolvedByConnectionTypeAndOSVersion)
{
    struct Case {
        const char* connection;
        const char* productVersion; // nullptr: no SystemVersion.plist
        const char* loaded;
    };
    // A connection of Net or USB picks the pane by OS version: 10.6.8 gives OLV_10_6 and 10.7.5
    // gives OLV_10_7. A version without a minor part, "10", falls to OLV_10_6. WithoutConnection
    // picks ZEAPrinterPicker even on 10.7.5, so the connection is decided before the version.
    const std::vector<Case> cases = {
        {"Net", "10.6.8", "OLV_10_6"},
        {"USB", "10.7.5", "OLV_10_7"},
        {"Net", "10", "OLV_10_6"},
        {"WithoutConnection", "10.7.5", "ZEAPrinterPicker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connection) + " " + c.productVersion);
        host.reset();
        clearJournal();
        // Each case gets a root of its own, named after its inputs, so a SystemVersion.plist from
        // an earlier case can't be the one that is read.
        const std::string root = dir.file(std::string("root-") + c.connection + c.productVersion);
        std::filesystem::create_directories(root + "/System/Library/CoreServices");
        TamsinTest::WritePlist(root + "/System/Library/CoreServices/SystemVersion.plist",
                               Dict({{"ProductVersion", Text(c.productVersion)}}));
        vf::paths::SetSystemRoot(root);
        // The connection type is not set on the host directly. It is Conn's model answer, merged
        // when Next leaves that step, and the placeholder is resolved from the merged value; the
        // last two checks find it both at the top of the model and inside OLVInfo.
        app.addJournalPlugin("Conn", Answers().set("model", Dict({{"ConnectionType", Text(c.connection)}})));
        for (const char* name : {"OLV_10_6", "OLV_10_7", "ZEAPrinterPicker", "Fetch"}) {
            app.addJournalPlugin(name);
        }
        app.setFlow(Flow({Step("Connection Type", "Conn.plugin"), Step("Connecting Printers", "#Placeholder_KEY"),
                          Step("Select Software", "Fetch.plugin")}));
        startHost();
        click(2);
        EXPECT_EQ(view(), std::string(c.loaded) + "Pane");
        EXPECT_EQ(controller().pluginName(), std::string(c.loaded) + ".plugin");
        EXPECT_EQ(controller().model()->stringValue("ConnectionType").value_or(""), c.connection);
        EXPECT_EQ(*controller().model()->value("OLVInfo")->findString("ConnectionType"), c.connection);
    }
}

TEST_F(HostTest, TheConnectionStubsShowWhatTheyCarry)
{
    struct Case {
        const char* radio;
        const char* chosen;
        const char* pane;
        std::vector<std::pair<const char*, const char*>> lines; // on the next pane
    };
    const std::vector<Case> cases = {
        {"connectionNetwork",
         "Network",
         "OLV_10_6Pane",
         {{"olvConnection", "Connection: Network"},
          {"olvPrinter", "Printer: Velmora TJ-4520W Series"},
          {"olvSerialNumber", "Serial number: VLM4520W00123"},
          {"olvAddress", "Address: 127.0.0.1"}}},
        {"connectionUSB", "USB", "OLV_10_6Pane", {{"olvConnection", "Connection: USB"}}},
        {"connectionNone",
         "Without a connection",
         "ZEAPrinterPickerPane",
         {{"pickerConnection", "Connection: Without a connection"},
          {"pickerPrinter", "Printer: Velmora TJ-4520W Series"}}},
    };
    const std::string root = dir.file("root");
    std::filesystem::create_directories(root + "/System/Library/CoreServices");
    TamsinTest::WritePlist(root + "/System/Library/CoreServices/SystemVersion.plist",
                           Dict({{"ProductVersion", Text("10.6.8")}}));
    vf::paths::SetSystemRoot(root);
    // These are the built plug-ins with real panes, not journaling stubs, so the test follows a
    // choice from the radio button through the model to the text on the next pane.
    for (const char* name : {"ConnectionType", "OLV_10_6", "ZEAPrinterPicker"}) {
        app.addBuiltPlugin(name);
    }
    app.addJournalPlugin("Fetch");
    app.setFlow(Flow({Step("Connection Type", "ConnectionType.plugin"), Step("Connecting Printers", "#Placeholder_KEY"),
                      Step("Select Software", "Fetch.plugin")}));
    // Looks up the content view on each call, so the same helper serves the first pane and the one
    // after it. A missing label gives a readable marker instead of a null pointer, and the
    // comparison then fails with the label's name in it.
    auto text = [this](const char* name) {
        const auto* line = controller().contentView()->findChild<QLabel*>(name);
        return line != nullptr ? line->text().toStdString() : std::string("(no line ") + name + ")";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radio);
        host.reset();
        startHost();
        ASSERT_EQ(view(), "ConnectionTypePane");
        auto* radio = controller().contentView()->findChild<QAbstractButton*>(c.radio);
        ASSERT_NE(radio, nullptr);
        radio->click();
        Settle();
        EXPECT_EQ(text("connectionChosen"), std::string("Connection chosen: ") + c.chosen);
        click(2);
        ASSERT_EQ(view(), c.pane);
        for (const auto& [name, expected] : c.lines) {
            EXPECT_EQ(text(name), expected);
        }
    }
}

// Back resolves the placeholder afresh instead of returning to the pane shown on the way forward.
// Conn answers Net in both runs, but in the second one Fetch turns on the without-connection
// setting while it shows, and Back then lands on ZEAPrinterPicker.
TEST_F(HostTest, BackOntoThePlaceholderFollowsTheWithoutConnectionSetting)
{
    for (const bool without : {false, true}) {
        SCOPED_TRACE(without);
        host.reset();
        app.addJournalPlugin("Conn", Answers().set("model", Dict({{"ConnectionType", Text("Net")}})));
        app.addJournalPlugin("OLV_10_6");
        app.addJournalPlugin("ZEAPrinterPicker");
        app.addJournalPlugin("Fetch", without ? Answers().actions("onShow", {"setWithoutConnection"}) : Answers());
        app.setFlow(Flow({Step("Connection Type", "Conn.plugin"), Step("Connecting Printers", "#Placeholder_KEY"),
                          Step("Select Software", "Fetch.plugin")}));
        startHost();
        click(2);
        click(2);
        EXPECT_EQ(view(), "FetchPane");
        click(3);
        EXPECT_EQ(view(), without ? "ZEAPrinterPickerPane" : "OLV_10_6Pane");
    }
}

TEST_F(HostTest, ARejectedPluginSendsTheFlowBackAndStaysCached)
{
    answers["B"] = Answers().flag("isPluginValid", false);
    flatFlow({"A", "B"});
    startHost();
    click(2);
    EXPECT_EQ(statuses(), "1 2");
    EXPECT_EQ(view(), "APane");
    // After the validity check fails, the object is asked for nothing more: no pane, no model. It
    // is not destroyed either, which is why the cache still has it below.
    EXPECT_EQ(journal("B"), (Strings{"B#1 initWithModel", "B#1 isPluginValid"}));
    // Going back after a refusal makes a new object, which replaces the first.
    const Strings a = journal("A");
    EXPECT_EQ(Strings(a.end() - 2, a.end()), (Strings{"A#2 contentView", "A#1 destroyed"}));
    EXPECT_NE(controller().cachedPlugin("B.plugin"), nullptr);
    EXPECT_EQ(controller().currentPlugin(), controller().cachedPlugin("A.plugin"));
}

// Compare the invalid plug-in above: an object that refuses the model is not even asked whether it
// is valid. It is destroyed at once and never reaches the cache, so a later attempt would have to
// create a new one.
TEST_F(HostTest, AnObjectThatRefusesTheModelIsDiscarded)
{
    answers["B"] = Answers().flag("initWithModel", false);
    flatFlow({"A", "B"});
    startHost();
    click(2);
    EXPECT_EQ(view(), "APane");
    EXPECT_EQ(journal("B"), (Strings{"B#1 initWithModel", "B#1 destroyed"}));
    EXPECT_EQ(controller().cachedPlugin("B.plugin"), nullptr);
}

// Continue passes over the missing step and loads the one after it; Quit ends the run and hides
// the window. The panel names the bundle as it is written in the flow, with its extension.
TEST_F(HostTest, AMissingBundleAsksToContinueOrQuit)
{
    for (const int answer : {tamsin::kAlertDefaultReturn, tamsin::kAlertAlternateReturn}) {
        SCOPED_TRACE(answer);
        host.reset();
        terminations = 0;
        alerts.shown.clear();
        alerts.answers = {answer};
        app.addJournalPlugin("A");
        app.addJournalPlugin("C");
        app.setFlow(
            Flow({Step("Welcome", "A.plugin"), Step("Installation", "Missing.plugin"), Step("Finish", "C.plugin")}));
        startHost();
        click(2);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Plugin Not Found");
        EXPECT_EQ(alerts.shown[0].message, "Missing.plugin is missing\nDo you want to continue?");
        EXPECT_EQ(alerts.shown[0].defaultButton, "Continue");
        EXPECT_EQ(alerts.shown[0].alternateButton.value_or(""), "Quit");
        if (answer == tamsin::kAlertDefaultReturn) {
            EXPECT_EQ(view(), "CPane");
            EXPECT_EQ(terminations, 0);
        } else {
            EXPECT_EQ(terminations, 1);
            EXPECT_FALSE(host->window().isVisible());
        }
    }
}

// Two bundles exist on disk but can't be used: one has text where its library should be, the other
// names a principal class that its library doesn't provide. Each must give the same panel as an
// absent bundle.
TEST_F(HostTest, LibrariesThatCannotServeCountAsMissing)
{
    flatFlow({"A"});
    const std::string bad = app.plugins() + "/Bad.plugin";
    std::filesystem::create_directories(bad + "/Contents/MacOS");
    TamsinTest::WritePlist(bad + "/Contents/Info.plist",
                           Dict({{"CFBundleExecutable", Text("Bad.so")}, {"NSPrincipalClass", Text("Nobody")}}));
    VFTest::WriteFile(bad + "/Contents/MacOS/Bad.so", std::string("not a library"));
    app.addJournalPlugin("WrongClass");
    // Overwrites the Info.plist that addJournalPlugin has just written, so the library itself is
    // good and the class name is the one thing wrong.
    TamsinTest::WritePlist(app.plugins() + "/WrongClass.plugin/Contents/Info.plist",
                           Dict({{"CFBundleExecutable", Text("Journal.so")}, {"NSPrincipalClass", Text("Other")}}));
    app.setFlow(Flow({Step("Welcome", "A.plugin"), Step("x", "Bad.plugin"), Step("y", "WrongClass.plugin")}));
    startHost();
    click(2);
    // The answer queue is empty, so each panel returns its default button, Continue. Skipping the
    // last step leaves nothing to load, and that ends the installer once.
    ASSERT_EQ(alerts.shown.size(), 2u); // both skipped with Continue; then the end
    EXPECT_EQ(alerts.shown[0].message, "Bad.plugin is missing\nDo you want to continue?");
    EXPECT_EQ(alerts.shown[1].message, "WrongClass.plugin is missing\nDo you want to continue?");
    EXPECT_EQ(terminations, 1);
}

TEST_F(HostTest, WithoutAPrincipalClassTheLoadStopsQuietly)
{
    flatFlow({"A", "C"});
    // The last argument writes the bundle without a principal class. Such a bundle is not reported
    // as missing: the load stops, A stays on screen as the current plug-in, and the outline has
    // already moved on to B, hence "0 1 2".
    app.addJournalPlugin("B", Answers(), false);
    app.setFlow(Flow({Step("Welcome", "A.plugin"), Step("x", "B.plugin"), Step("y", "C.plugin")}));
    startHost();
    click(2);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(view(), "APane");
    EXPECT_EQ(controller().currentPlugin(), controller().cachedPlugin("A.plugin"));
    EXPECT_TRUE(journal("B").empty());
    EXPECT_EQ(statuses(), "0 1 2");
}

// The request comes from another thread at a time the test can't know, so it waits for the pane
// instead of a fixed time. Entry 3 of the journal, after init, validity and pane, shows that the
// request runs A's own Next action, just as a click would.
TEST_F(HostTest, LoadNextPluginFromAWorkerActsAsNext)
{
    answers["A"] = Answers().actions("onShow", {"postLoadNextFromWorker"});
    flatFlow({"A", "B", "C"});
    startHost();
    SettleUntil([&] { return view() == "BPane"; });
    EXPECT_EQ(view(), "BPane");
    EXPECT_EQ(journal("A")[3], "A#1 performButton2Action");
}

TEST_F(HostTest, FlowRequestsDuringALoadRunAfterIt)
{
    // B asks for Next while its pane is being made; the request runs once the
    // load is over, in order.
    answers["B"] = Answers().actions("onShow", {"continueToNextPlugin"}).set("model", Dict({{"k", Text("v")}}));
    flatFlow({"A", "B", "C"});
    startHost();
    click(2);
    EXPECT_EQ(view(), "CPane");
    // There is no performButton2Action in this list. continueToNextPlugin moves on without the
    // button's action, unlike a click, but B's model answer is still collected and merged, as the
    // value of "k" shows.
    EXPECT_EQ(journal("B"),
              (Strings{"B#1 initWithModel", "B#1 isPluginValid", "B#1 contentView", "B#1 model", "B#1 model"}));
    EXPECT_EQ(*controller().model()->value("OLVInfo")->findString("k"), "v");
}

// The last step receives a burst of Next requests: two clicks with no settling between them, plus
// those its own action posts from workers. Just one may get through, so one performButton2Action
// and one termination are expected.
TEST_F(HostTest, NextOnTheLastStepQuitsOnce)
{
    answers["B"] = Answers().actions("onButton2", {"loadNextTwiceFromWorkers"});
    flatFlow({"A", "B"});
    startHost();
    click(2);
    host->window().button(2)->click();
    host->window().button(2)->click();
    SettleUntil([&] { return terminations > 0; });
    Settle(200); // time for a second one, which must not come
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(journal("B"),
              (Strings{"B#1 initWithModel", "B#1 isPluginValid", "B#1 contentView", "B#1 performButton2Action"}));
}

// ---- the merge of the outgoing plug-in's answer

TEST_F(HostTest, TheOutgoingAnswerIsMergedIntoModelAndSettings)
{
    // One row per shape of answer. The optional fields say what must be found afterwards, and an
    // empty one means the value must be absent, not merely different.
    struct Case {
        const char* name;
        std::optional<vf::plist::Value> answer;
        bool settingsFile;
        std::optional<std::string> olvCode;   // OLVInfo's CODE
        std::optional<std::string> saleModel; // settings' SALE_MODEL
        bool softwareList;
    };
    // With both keys present, the settings file gets CODE's value under SALE_MODEL, so "TJ4520W"
    // and not "TJ-4520W". SALE_MODEL without CODE goes to the file as given, along with Driver,
    // and leaves OLVInfo unset. A connection answer goes to OLVInfo and not to the file. An array
    // becomes SoftwareList.
    const std::vector<Case> cases = {
        {"CODE with SALE_MODEL", Dict({{"CODE", Text("TJ4520W")}, {"SALE_MODEL", Text("TJ-4520W")}}), true, "TJ4520W",
         "TJ4520W", false},
        {"SALE_MODEL", Dict({{"SALE_MODEL", Text("TJ-4520W")}, {"Driver", Text("2.1")}}), true, std::nullopt,
         "TJ-4520W", false},
        {"ConnectionType", Dict({{"ConnectionType", Text("USB")}, {"IP", Text("127.0.0.1")}}), true, std::nullopt,
         std::nullopt, false},
        {"none", std::nullopt, true, std::nullopt, std::nullopt, false},
        {"array", vf::plist::Value::Array({Text("Driver"), Text("Scanner")}), true, std::nullopt, std::nullopt, true},
        {"no settings file", Dict({{"CODE", Text("TJ4520W")}}), false, "TJ4520W", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        // The merge writes to this file, so each case starts from a fresh copy; a SALE_MODEL left
        // by the case before would spoil the checks for absence.
        seedSettings(Dict({{"AgreementCheck", Text("0")}, {"AppVersion", Text("1.0.0")}}));
        Answers first;
        if (c.answer) {
            first.set("model", *c.answer);
        }
        app.addJournalPlugin("A", first);
        app.addJournalPlugin("B");
        app.setFlow(Flow({Step("Welcome", "A.plugin"), Step("x", "B.plugin")}));
        startHost();
        // Removed after the start and before the click, so the file is missing exactly when the
        // merge would write to it. The model must still be updated, and the merge must not create
        // the file.
        if (!c.settingsFile) {
            removeSettings();
        }
        click(2);
        ASSERT_EQ(view(), "BPane");
        const std::shared_ptr<tamsin::Model> model = controller().model();
        const std::optional<vf::plist::Value> olv = model->value("OLVInfo");
        if (c.olvCode) {
            ASSERT_TRUE(olv);
            EXPECT_EQ(*olv, *c.answer);
        } else if (std::string(c.name) == "ConnectionType") {
            ASSERT_TRUE(olv);
            EXPECT_EQ(*olv->findString("IP"), "127.0.0.1");
        } else {
            EXPECT_FALSE(olv);
        }
        EXPECT_EQ(model->value("SoftwareList").has_value(), c.softwareList);
        if (!c.settingsFile) {
            EXPECT_FALSE(TamsinTest::ReadPlist(tamsin::userSettingsPath()));
            continue;
        }
        const vf::plist::Value now = settings();
        const std::string* sale = now.findString("SALE_MODEL");
        EXPECT_EQ(sale ? std::optional<std::string>(*sale) : std::nullopt, c.saleModel);
        EXPECT_EQ(now.findString("Driver") != nullptr, std::string(c.name) == "SALE_MODEL");
        // The seed has no Debug key, so the host must have put this one there.
        EXPECT_EQ(*now.findString("Debug"), "debug_off");
        EXPECT_EQ(model->value("Common"), vf::plist::Value::Boolean(true));
        EXPECT_EQ(model->stringValue("VendorName").value_or(""), "Velmora");
        // Equal to the AppVersion seeded in the settings file.
        EXPECT_EQ(model->stringValue("CD Version").value_or(""), "1.0.0");
        EXPECT_NE(model->observer(), nullptr);
    }
}

// ---- buttons, quit confirmation, user options

TEST_F(HostTest, ButtonsAreTitledFromTheStringTableAndFollowTheObserver)
{
    flatFlow({"A"});
    startHost();
    tamsin::ZEAMainWindow& window = host->window();
    EXPECT_EQ(window.button(1)->text(), "Cancel");
    EXPECT_EQ(window.button(2)->text(), "Next >");
    EXPECT_EQ(window.button(3)->text(), "< Back");
    EXPECT_EQ(window.windowTitle(), "Velmora Printer Installer");
    EXPECT_EQ(window.aboutAction()->text(), "About Velmora Printer Installer");
    tamsin::Observer& observer = host->observer();
    // An empty title is ignored and the old text stays, so a plug-in can't leave a button without
    // a label this way.
    observer.setButton2Title("");
    EXPECT_EQ(window.button(2)->text(), "Next >");
    observer.setButton2Title("Install");
    observer.setIsButton2Enabled(false);
    observer.setIsButton3Hidden(true);
    EXPECT_EQ(window.button(2)->text(), "Install");
    EXPECT_FALSE(window.button(2)->isEnabled());
    EXPECT_TRUE(window.button(3)->isHidden());
    // Joining the thread first makes the next check exact: the setter has returned, yet the button
    // is still disabled, because a widget may be touched from the GUI thread alone. The change
    // arrives when the event loop runs in Settle.
    std::thread worker([&] { observer.setIsButton2Enabled(true); });
    worker.join();
    EXPECT_FALSE(window.button(2)->isEnabled()); // queued to the GUI thread
    Settle();
    EXPECT_TRUE(window.button(2)->isEnabled());
    EXPECT_TRUE(observer.isButton2Enabled());
}

// The string table is replaced by one that has no button entries, before the host reads it. The
// titles must then come from the built-in defaults, not turn out empty.
TEST_F(HostTest, WithoutButtonKeysTheDefaultTitlesRead)
{
    flatFlow({"A"});
    VFTest::WriteFile(app.resources() + "/STR_EN.ci3", std::string("<MESSAGES><VERSION>1</VERSION></MESSAGES>"));
    startHost();
    EXPECT_EQ(host->window().button(1)->text(), "Cancel");
    EXPECT_EQ(host->window().button(2)->text(), "Next >");
    EXPECT_EQ(host->window().button(3)->text(), "< Back");
}

TEST_F(HostTest, RealClicksMoveTheFlow)
{
    flatFlow({"A", "B", "C"});
    startHost();
    QTest::mouseClick(host->window().button(2), Qt::LeftButton);
    Settle();
    EXPECT_EQ(view(), "BPane");
    QTest::mouseClick(host->window().button(3), Qt::LeftButton);
    Settle();
    EXPECT_EQ(view(), "APane");
    // The outline ignores clicks.
    QWidget* viewport = host->window().listView()->viewport();
    // The point lies inside the outline, where an ordinary tree would select a row. The statuses
    // must stay as they were after the Back click: "1 2 2".
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(40, 30));
    Settle();
    EXPECT_EQ(statuses(), "1 2 2");
}

TEST_F(HostTest, CancelWithoutAQuitSheetEndsAtOnce)
{
    flatFlow({"A"});
    startHost();
    const std::string options = tamsin::userOptionsPath();
    // The options file is checked while the host runs, to show that it was there before the quit
    // removed it.
    EXPECT_EQ(VFTest::ReadText(options), VFTest::ReadText(app.resources() + "/CIUserOptions.plist"));
    click(1);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(options));
    // The plug-in was asked whether it wants a sheet, said no, and got no performButton1Action. In
    // this path the question is the last call it sees.
    EXPECT_EQ(journal("A").back(), "A#1 needToShowQuitSheet");
    click(2); // dropped once terminating
    EXPECT_EQ(journal("A").back(), "A#1 needToShowQuitSheet");
}

TEST_F(HostTest, TheCancelSheetQuitsOnlyOnItsAlternateButton)
{
    answers["A"] = Answers().flag("needToShowQuitSheet", true);
    flatFlow({"A", "B"});
    startHost();
    click(1);
    ASSERT_EQ(alerts.shown.size(), 1u);
    // A copy, because `shown` may grow later in the test and move its elements.
    const tamsin::Alert sheet = alerts.shown[0];
    EXPECT_EQ(sheet.title, " ");
    EXPECT_EQ(sheet.message, "Are you sure you want to quit the installation?");
    EXPECT_EQ(sheet.defaultButton, "Cancel");
    EXPECT_EQ(sheet.alternateButton.value_or(""), "OK");
    EXPECT_FALSE(sheet.otherButton);
    // The click is neither lost nor carried out at once. It waits until the sheet is answered with
    // Cancel, and then takes the flow to B.
    click(2); // waits for the sheet
    EXPECT_EQ(view(), "APane");
    alerts.answerSheet(tamsin::kAlertDefaultReturn);
    Settle();
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(view(), "BPane"); // the Next made during the sheet ran after it
    click(3);
    click(1);
    alerts.answerSheet(tamsin::kAlertAlternateReturn);
    Settle();
    EXPECT_EQ(terminations, 1);
    const Strings a = journal("A");
    // Choosing OK after the Cancel button gives the plug-in its performButton1Action before the
    // end, a call that the window's close button leaves out.
    EXPECT_EQ(Strings(a.end() - 2, a.end()), (Strings{"A#1 needToShowQuitSheet", "A#1 performButton1Action"}));
}

// Without the string table's entries the message is empty, but the buttons still read Cancel and
// OK, so the sheet can be answered.
TEST_F(HostTest, EmptySheetButtonsReadCancelAndOK)
{
    answers["A"] = Answers().flag("needToShowQuitSheet", true);
    flatFlow({"A"});
    VFTest::WriteFile(app.resources() + "/STR_EN.ci3", std::string("<MESSAGES><VERSION>1</VERSION></MESSAGES>"));
    startHost();
    click(1);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "");
    EXPECT_EQ(alerts.shown[0].defaultButton, "Cancel");
    EXPECT_EQ(alerts.shown[0].alternateButton.value_or(""), "OK");
}

TEST_F(HostTest, TheCloseButtonAsksWithThePluginsTextsAndSkipsItsCleanUp)
{
    Answers texts = Answers().flag("needToShowQuitSheet", true);
    // The plug-in's four texts replace the host's own. The default button still means stay and the
    // alternate one quit, whatever their labels say.
    texts.set("stringsForQuitSheet", Dict({{"Title", Text("Stop?")},
                                           {"Description", Text("Downloads are running.")},
                                           {"Default Button", Text("Keep going")},
                                           {"Alternate Button1", Text("Stop")}}));
    answers["A"] = texts;
    flatFlow({"A"});
    startHost();
    host->window().close();
    Settle();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Stop?");
    EXPECT_EQ(alerts.shown[0].message, "Downloads are running.");
    EXPECT_EQ(alerts.shown[0].defaultButton, "Keep going");
    EXPECT_EQ(alerts.shown[0].alternateButton.value_or(""), "Stop");
    EXPECT_TRUE(host->window().isVisible());
    // Closing is switched off while the sheet is open, so a second close can't stack another sheet
    // on the first. Choosing the default button switches it on again, which the next close depends
    // on.
    EXPECT_FALSE(host->observer().windowCloseEnabled());
    host->window().close(); // refused while the sheet is up
    Settle();
    EXPECT_EQ(alerts.shown.size(), 1u);
    alerts.answerSheet(tamsin::kAlertDefaultReturn);
    EXPECT_TRUE(host->observer().windowCloseEnabled());
    EXPECT_EQ(terminations, 0);

    host->window().close();
    alerts.answerSheet(tamsin::kAlertAlternateReturn);
    Settle();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(host->window().isVisible());
    // Looks through the whole journal and not just its end, since the call must be absent at every
    // point of a quit that starts from the close button.
    for (const std::string& line : journal("A")) {
        EXPECT_NE(line, "A#1 performButton1Action");
    }
}

// The plug-in switches closing off as it shows, and the close is refused without any alert. Once
// closing is allowed again, the window closes at once, because this stub asks for no quit sheet,
// and the user options file goes with it.
TEST_F(HostTest, ADisabledCloseButtonRefusesTheClose)
{
    answers["A"] = Answers().actions("onShow", {"disableCloseButton"});
    flatFlow({"A"});
    startHost();
    host->window().close();
    Settle();
    EXPECT_TRUE(host->window().isVisible());
    EXPECT_EQ(terminations, 0);
    host->observer().setWindoCloseButtonEnabled(true);
    host->window().close();
    Settle();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(std::filesystem::exists(tamsin::userOptionsPath()));
}

TEST_F(HostTest, MenuQuitGoesThroughTheSameConfirmation)
{
    answers["A"] = Answers().flag("needToShowQuitSheet", true);
    flatFlow({"A"});
    startHost();
    host->window().quitAction()->trigger();
    Settle();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, " ");
    alerts.answerSheet(tamsin::kAlertAlternateReturn);
    Settle();
    EXPECT_EQ(terminations, 1);
    host->window().quitAction()->trigger(); // granted already: nothing more
    Settle();
    EXPECT_EQ(terminations, 1);
}

TEST_F(HostTest, OneRealQuitSheet)
{
    // Takes away the scripted presenter that SetUp installed, so this test goes through the real
    // message box.
    tamsin::setAlertPresenter(nullptr); // Qt's QMessageBox
    answers["A"] = Answers().flag("needToShowQuitSheet", true);
    flatFlow({"A"});
    startHost();
    QMessageBox* seen = nullptr;
    QString text;
    QString informative;
    QStringList buttons;
    // The timer fires inside the Settle below, once the box is up. The lambda refers to locals of
    // this test, so that Settle has to last well beyond the 50 ms delay.
    QTimer::singleShot(50, [&] {
        seen = host->window().findChild<QMessageBox*>("tamsinAlert");
        if (seen == nullptr) {
            return;
        }
        // Texts are copied before the click, because the box may be gone once it is answered.
        // Afterwards `seen` is compared with null and not used to reach the box.
        text = seen->text();
        informative = seen->informativeText();
        for (QAbstractButton* button : seen->buttons()) {
            buttons << button->text();
        }
        QTest::mouseClick(seen->findChild<QPushButton*>("alertAlternateButton"), Qt::LeftButton);
    });
    QTest::mouseClick(host->window().button(1), Qt::LeftButton);
    Settle(300);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(text, " ");
    EXPECT_EQ(informative, "Are you sure you want to quit the installation?");
    EXPECT_TRUE(buttons.contains("Cancel"));
    EXPECT_TRUE(buttons.contains("OK"));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(journal("A").back(), "A#1 performButton1Action");
}

TEST_F(HostTest, UserOptionsAreCopiedKeptAndRemoved)
{
    const std::string options = tamsin::userOptionsPath();
    std::filesystem::create_directories(vf::paths::ParentDirectory(options));
    // Contents that could not come from the bundle, so the check after the start shows that an
    // existing file is kept and not overwritten.
    VFTest::WriteFile(options, std::string("left by an earlier run"));
    flatFlow({"A"});
    startHost();
    EXPECT_EQ(VFTest::ReadText(options), "left by an earlier run");
    host->observer().quitApplication();
    Settle();
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(std::filesystem::exists(options));
    host.reset();

    startHost(); // a fresh copy, owner-only
    struct stat st {};
    ASSERT_EQ(::stat(options.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(VFTest::ReadText(options), VFTest::ReadText(app.resources() + "/CIUserOptions.plist"));
}

TEST_F(HostTest, ThePluginFolderIsACopyInTemporaryItemsForTheVendorsInstaller)
{
    flatFlow({"A"});
    startHost();
    const std::string copy = controller().pluginFolderPath();
    const std::string temporary = tmpdir.path();
    // rfind with position 0 can match at the start alone, so this is a prefix test; the rest of
    // the folder name changes from run to run.
    EXPECT_EQ(copy.rfind(temporary + "/TemporaryItems/Installer Plugins ", 0), 0u) << copy;
    EXPECT_EQ(controller().model()->stringValue("Installer Temp Folder").value_or(""), copy);
    // The library link keeps its absolute target; the icon came along.
    std::error_code error;
    // With an error code, read_symlink returns an empty path instead of throwing when the entry is
    // not a link, so a library copied as a plain file shows up as an ordinary mismatch.
    EXPECT_EQ(std::filesystem::read_symlink(copy + "/A.plugin/Contents/MacOS/Journal.so", error).string(),
              TamsinTest::BuiltTestPlugins() + "/Journal.plugin/Contents/MacOS/Journal.so");
    EXPECT_TRUE(std::filesystem::exists(copy + "/Tamsin.png"));
    EXPECT_EQ(controller().applicationIconPath().value_or(""), copy + "/Tamsin.png");
    struct stat st {};
    ASSERT_EQ(::stat((temporary + "/TemporaryItems").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    host.reset(); // the copy goes with the host
    // Checks the folder around the copy, so an empty shell left behind would fail too.
    EXPECT_FALSE(std::filesystem::exists(vf::paths::ParentDirectory(copy)));
    // With another bundle identifier no copy is made: the plug-ins are used straight from the
    // bundle and there is no icon path.
    app.setInfo("CFBundleIdentifier", "com.example.Other");
    startHost();
    EXPECT_EQ(controller().pluginFolderPath(), app.plugins());
    EXPECT_FALSE(controller().applicationIconPath());
}

TEST(TemporaryPluginFolder, OnlyCopiesNoRunningHostHoldsAreRemoved)
{
    VFTest::TempDir dir("tamsin-copies");
    const std::string items = dir.file("TemporaryItems");
    const std::string outside = dir.file("outside");
    std::filesystem::create_directories(items);
    std::filesystem::create_directories(outside + "/keep");
    // Makes a folder with one file below it, so that removal has to work on a tree that isn't
    // empty.
    auto folder = [&](const std::string& name) {
        std::filesystem::create_directories(items + "/" + name + "/Plugins");
        VFTest::WriteFile(items + "/" + name + "/Plugins/file", std::string("x"));
    };
    // Left by a crash: a folder without its lock, one whose lock nobody
    // holds, a lock without its folder. A link of such a name stays and is
    // never followed; other names are not ours.
    folder("Installer Plugins 100");
    folder("Installer Plugins 101");
    VFTest::WriteFile(items + "/.Installer Plugins 101.lock", std::string());
    VFTest::WriteFile(items + "/.Installer Plugins 102.lock", std::string());
    std::filesystem::create_directory_symlink(outside, items + "/Installer Plugins 103");
    folder("Other");

    tamsin::TemporaryPluginFolder running;
    ASSERT_TRUE(running.create(items, 200));
    EXPECT_EQ(running.path(), items + "/Installer Plugins 200");
    tamsin::TemporaryPluginFolder sameSecond;
    // Same folder and same number as the running one. The second object must get a name of its
    // own, "200 2", and not share or replace the first.
    ASSERT_TRUE(sameSecond.create(items, 200));
    EXPECT_EQ(sameSecond.path(), items + "/Installer Plugins 200 2");
    struct stat st {};
    ASSERT_EQ(::stat(running.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The helper adds its own levels, so the file ends up in "Installer Plugins
    // 200/Plugins/A.plugin/Plugins/file", the path checked after the clean-up.
    folder("Installer Plugins 200/Plugins/A.plugin");

    tamsin::TemporaryPluginFolder::removeAbandoned(items);
    std::vector<std::string> names;
    vf::files::ListFolder(items, names);
    // Folders 100 and 101 and both unheld locks are gone, while the two running copies keep folder
    // and lock. The comparison depends on the listing's order: "200 2.lock" stands before
    // "200.lock" because a space sorts before a full stop.
    EXPECT_EQ(names, (std::vector<std::string>{".Installer Plugins 200 2.lock", ".Installer Plugins 200.lock",
                                               "Installer Plugins 103", "Installer Plugins 200",
                                               "Installer Plugins 200 2", "Other"}));
    EXPECT_TRUE(std::filesystem::exists(running.path() + "/Plugins/A.plugin/Plugins/file"));
    EXPECT_TRUE(std::filesystem::exists(outside + "/keep"));

    running.remove();
    sameSecond.remove();
    // The same vector is passed again, so the listing has to replace its old contents for the next
    // check to hold.
    vf::files::ListFolder(items, names);
    EXPECT_EQ(names, (std::vector<std::string>{"Installer Plugins 103", "Other"}));
    EXPECT_EQ(running.path(), "");
}

TEST_F(HostTest, TracesWhenTheBundleSaysDebugOn)
{
    // Set in the bundle's Info.plist before the start. The host copies the value into the settings
    // file, and the trace log then has a line for each plug-in loaded.
    app.setInfo("Debug", "debug_on");
    flatFlow({"A", "B"});
    startHost();
    click(2);
    EXPECT_EQ(*settings().findString("Debug"), "debug_on");
    const std::string log = VFTest::ReadText(tamsin::TraceLogger::logPath());
    EXPECT_EQ(log.rfind("Information : ", 0), 0u);
    for (const char* line : {" : Hello World!!! \n", " : Plugin Name:[A.plugin] \n", " : Plugin Name:[B.plugin] \n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// ---- what the window draws

QImage SolidImage(QSize size, QColor color)
{
    // One flat colour, so any pixel sampled later tells which image was drawn there and whether it
    // was drawn at all.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST_F(HostTest, TheSubStepImageSitsEightPointsLeftAndCentred)
{
    // Red stands for the active image and green for the inactive one. They replace the bundle's
    // files before the host starts, so that it loads these.
    SolidImage(QSize(16, 16), Qt::red).save(QString::fromStdString(app.resources() + "/ZEADot_Active.png"));
    SolidImage(QSize(16, 16), Qt::green).save(QString::fromStdString(app.resources() + "/ZEADot_NonActive.png"));
    for (const char* name : {"A", "P", "s1", "s2"}) {
        app.addJournalPlugin(name);
    }
    app.setFlow(Flow({Step("Welcome", "A.plugin"),
                      Step("Installation", "P.plugin", {Step("x", "s1.plugin"), Step("y", "s2.plugin")})}));
    startHost();
    click(2);
    tamsin::ZEAInstallerListView* list = host->window().listView();
    const QModelIndex parent = host->listModel().index(1, 0);
    const QModelIndex first = host->listModel().index(0, 0, parent);
    const QModelIndex second = host->listModel().index(1, 0, parent);
    ASSERT_TRUE(list->isExpanded(parent));
    // The picture is of the viewport, whose coordinates visualRect also uses, so points can be
    // looked up without conversion as long as one point is one pixel.
    const QImage shot = list->viewport()->grab().toImage();
    auto colorAt = [&](QPoint p) { return QColor(shot.pixel(p)); };
    for (const auto& [index, color] : {std::pair{first, QColor(Qt::red)}, std::pair{second, QColor(Qt::green)}}) {
        const QRect cell = list->visualRect(index);
        const QPoint origin = tamsin::ZEAInstallerListDataCell::imagePoint(cell, QSize(16, 16));
        // The sum halves the spare height and rounds up: a 20 point row gives (20 + 16 + 1) / 2 -
        // 16 = 2, a 21 point row gives 3.
        EXPECT_EQ(origin, QPoint(cell.x() - 8, cell.y() + (cell.height() + 16 + 1) / 2 - 16));
        // The two opposite corners must have the colour, and the pixels just outside the left and
        // right edges must not. Together they fix both the position and the width of the drawn
        // image.
        EXPECT_EQ(colorAt(origin), color);
        EXPECT_EQ(colorAt(origin + QPoint(15, 15)), color);
        EXPECT_NE(colorAt(origin + QPoint(-1, 7)), color);
        EXPECT_NE(colorAt(origin + QPoint(16, 7)), color);
    }
    // Top-level rows: the status image where a tree draws its expand mark.
    const QRect top = list->visualRect(host->listModel().index(1, 0));
    bool red = false;
    // Scans the strip to the left of the row's text area at mid height. P is the current step, so
    // the active image, red here, must turn up somewhere in it.
    for (int x = 0; x < top.x(); ++x) {
        red = red || colorAt(QPoint(x, top.center().y())) == QColor(Qt::red);
    }
    EXPECT_TRUE(red);
}

TEST(HostViews, TheCellImageOfA16PointImageInA20PointRowStandsTwoPointsDown)
{
    // By hand: x is 30 - 8 = 22 and y is 100 + 2 = 102. The second row starts at x 0, so its image
    // begins at -8, and its odd height of 21 shows the rounding up to 3.
    EXPECT_EQ(tamsin::ZEAInstallerListDataCell::imagePoint(QRect(30, 100, 150, 20), QSize(16, 16)), QPoint(22, 102));
    EXPECT_EQ(tamsin::ZEAInstallerListDataCell::imagePoint(QRect(0, 0, 150, 21), QSize(16, 16)), QPoint(-8, 3));
}

TEST(HostViews, TheBackgroundDrawsItsBottomBandAtTwoOpacities)
{
    tamsin::ZEADefaultImageView view;
    view.resize(600, 500);
    view.setImage(SolidImage(QSize(600, 480), QColor(0, 0, 255)));
    QImage canvas(600, 500, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    // Empty render flags leave out the widget's own background, which would otherwise cover the
    // white canvas and upset the blend.
    view.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags()); // the view alone, over white
    // Pure blue over white leaves blue at 255 and lowers red and green to 255 * (1 - opacity): 51
    // at 0.8 and about 242 at 0.05. Red and green therefore measure the opacity directly.
    auto expect = [&](QPoint p, double opacity) {
        const QColor got(canvas.pixel(p));
        // Qt blends with 8-bit opacity: within 2 of 255 levels.
        const double other = 255 * (1 - opacity);
        EXPECT_NEAR(got.red(), other, 2) << p.x() << "," << p.y();
        EXPECT_NEAR(got.green(), other, 2) << p.x() << "," << p.y();
        EXPECT_EQ(got.blue(), 255) << p.x() << "," << p.y();
    };
    expect(QPoint(100, 300), 0.8);
    // Columns 216 and 217 are neighbours on either side of the change in opacity, so a shift of
    // one pixel in either direction fails.
    expect(QPoint(216, 499), 0.8);
    expect(QPoint(217, 300), 0.05);
    expect(QPoint(599, 60), 0.05);
    EXPECT_EQ(QColor(canvas.pixel(100, 40)), QColor(Qt::white)); // above the band
}

TEST_F(HostTest, AnIdleWindowPaintsAtMostTwiceIn500ms)
{
    flatFlow({"A"});
    startHost();
    // Lets the paints caused by showing the window finish, so the count that follows covers an
    // idle window and not its start.
    Settle(300);
    const int before = host->window().backgroundView()->paintCount();
    Settle(500);
    EXPECT_LE(host->window().backgroundView()->paintCount() - before, 2);
}

} // namespace
