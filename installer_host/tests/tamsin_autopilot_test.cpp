// tamsin-autopilot over the stub flow (offscreen): a whole walk, its
// failures, alerts, and the bundle that `cmake --install` assembles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <csignal>
#include <thread>

#include "installer_host/kit/Settings.h"
#include "installer_host/tests/TamsinTestSupport.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using TamsinTest::Answers;

// Start, Fetchwell and Brightwork as journaling stubs, the built stubs for
// the outside steps, the real checker, and a Quillon that does nothing.
void AddStubFlow(const std::string& plugins, bool linkBuiltStubs)
{
    // Takes the errors of all the filesystem calls below, so that none of them throws. The
    // function reports nothing itself: a piece that could not be put in place can only show in the
    // run that follows.
    std::error_code ignored;
    for (const char* name : {"Start", "Fetchwell", "Brightwork"}) {
        const std::string bundle = plugins + "/" + name + ".plugin";
        // The installed bundle may already hold a plug-in of this name. A recursive copy without
        // an overwrite option stops at files that exist, so the old bundle has to go first.
        fs::remove_all(bundle, ignored);
        // One Journal bundle serves under three names. The journal's lines begin with the name it
        // runs under, as in "Fetchwell#1 model", and that is how JournalLines tells the three
        // apart.
        fs::copy(TamsinTest::BuiltTestPlugins() + "/Journal.plugin", bundle, fs::copy_options::recursive, ignored);
        fs::create_directories(bundle + "/Contents/Resources", ignored);
        // An empty dictionary scripts nothing for the stub. PluginCopyTest writes its own answers
        // over the file of Start.
        TamsinTest::WritePlist(bundle + "/Contents/Resources/Answers.plist", vf::plist::Value::Dictionary());
    }
    // The checker reports Brightwork's link as missing unless it leads to something that can run,
    // and /bin/true runs and does nothing. It comes after the loop because the loop makes the
    // Brightwork bundle anew.
    fs::create_symlink("/bin/true", plugins + "/Brightwork.plugin/Contents/Resources/QuillonNSURL", ignored);
    // The fixture's bundle starts without these plug-ins and needs them linked in. The installed
    // bundle brings its own, so that test passes false.
    if (linkBuiltStubs) {
        for (const char* name : {"ConnectionType", "OLV_10_6", "OLV_10_7", "ZEAPrinterPicker", "Finish", "UserOptions",
                                 "UninstallCleanup"}) {
            // These are links, not copies, so a write inside one would land in the build tree. The
            // tests write only into the three copied stubs and into bundles they make themselves.
            fs::create_directory_symlink(TamsinTest::BuiltApp() + "/Contents/Plugins/" + name + ".plugin",
                                         plugins + "/" + name + ".plugin", ignored);
        }
    }
}

// The walk that both the built and the installed bundle must finish. A click on button2 or button3
// only asks for another page, so each is followed by a wait for the plug-in it leads to, or for
// the exit at the end. It goes back once from OLV_10_6 to ConnectionType and forward again, so
// those two are shown twice and the later ones once. Fetchwell also needs waitEnabled, because its
// page can be up before button2 can be pressed.
const char* const kWalk = R"([
  {"label": "welcome", "waitPlugin": "Start.plugin", "timeout": 30},
  {"label": "welcome shot", "grab": "welcome"},
  {"label": "to the connection", "click": "button2"},
  {"label": "connection", "waitPlugin": "ConnectionType.plugin"},
  {"label": "USB", "click": "connectionUSB"},
  {"click": "button2"},
  {"label": "connection set-up", "waitPlugin": "OLV_10_6.plugin"},
  {"label": "back once", "click": "button3"},
  {"waitPlugin": "ConnectionType.plugin"},
  {"click": "button2"},
  {"waitPlugin": "OLV_10_6.plugin"},
  {"click": "button2"},
  {"waitPlugin": "Fetchwell.plugin"},
  {"waitEnabled": "button2"},
  {"click": "button2"},
  {"waitPlugin": "Brightwork.plugin"},
  {"click": "button2"},
  {"label": "finish", "waitPlugin": "Finish.plugin"},
  {"label": "finish shot", "grab": "finish"},
  {"click": "button2"},
  {"label": "the end", "waitExit": true}
])";

// Gives each test a whole application bundle in a temporary folder of its own, and runs a program
// of it with a script. The settings and the checker's error file have fixed names in /tmp, outside
// that folder, so they are removed after each test and two of these tests must not run at the same
// time.
class AutopilotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The programs go in first, then the checker, then the plug-ins it will look for. The copy
        // below has no error code, so it throws, and the test fails here, when the checker is not
        // built.
        app.addPrograms();
        fs::copy_file(TamsinTest::BuiltApp() + "/Contents/Resources/checkPluginandTLX",
                      app.resources() + "/checkPluginandTLX");
        AddStubFlow(app.plugins(), true);
    }
    void TearDown() override
    {
        ::unlink("/tmp/ZEAUserSettings.plist");
        ::unlink("/tmp/pluginError.txt");
    }

    // Runs the program to its end and returns how it ended. The script always goes into the same
    // file, so a second run in one test replaces the script of the first, while the journal goes
    // on growing from run to run.
    vf::process::Exit run(const std::string& program, const std::string& script, const std::string& shots = "")
    {
        VFTest::WriteFile(dir.file("script.json"), script);
        std::vector<std::string> argv = {program, "--script", dir.file("script.json")};
        // Without a folder for the shots the option is left out altogether.
        if (!shots.empty()) {
            argv.insert(argv.end(), {"--shots", shots});
        }
        vf::process::Options options;
        // The offscreen platform lets Qt run without a display. The journal's path reaches the
        // stubs through the environment, since they are loaded inside the program under test.
        options.environment = {"QT_QPA_PLATFORM=offscreen", "TAMSIN_JOURNAL=" + journal};
        options.captureOutput = true;
        options.captureErrors = true;
        vf::process::Exit exit;
        int error = 0;
        // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The 90
        // seconds bound the whole run and have to stay well above the 30 seconds the scripts allow
        // for the first page.
        EXPECT_TRUE(vf::process::Run(argv, options, exit, error, std::chrono::milliseconds(90000))) << error;
        EXPECT_FALSE(exit.timedOut);
        return exit;
    }
    std::string autopilot() const { return app.contents() + "/MacOS/tamsin-autopilot"; }

    // The order of these members matters: the three below are built from the path of this folder,
    // so it must be made first, and it is destroyed last.
    VFTest::TempDir dir{"tamsin-autopilot"};
    TamsinTest::OwnTemporaryFolder tmpdir{dir.path()};
    TamsinTest::AppBundle app{dir.path()};
    std::string journal = dir.file("journal.txt");
};

TEST_F(AutopilotTest, WalksTheStubFlowToTheEnd)
{
    // The shots folder is not made here. The checks below look for "welcome.png" and "finish.png"
    // in it, named after the grab steps.
    const vf::process::Exit exit = run(autopilot(), kWalk, dir.file("shots"));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << exit.errors;
    for (const char* shot : {"welcome", "finish"}) {
        // QImage gives a null image of width 0 for a file that is missing or cannot be read, so
        // the width check also proves that the shot was written.
        const QImage image(QString::fromStdString(dir.file(std::string("shots/") + shot + ".png")));
        EXPECT_EQ(image.width(), 800) << shot;
    }
    // The whole life of the stub in order. The single "#1" shows that one instance was made, and
    // "destroyed" at the end shows that it was released before the program ended.
    EXPECT_EQ(TamsinTest::JournalLines(journal, "Fetchwell"),
              (Strings{"Fetchwell#1 initWithModel", "Fetchwell#1 isPluginValid", "Fetchwell#1 contentView",
                       "Fetchwell#1 performButton2Action", "Fetchwell#1 model", "Fetchwell#1 destroyed"}));
    // The connection plug-in's identity went into the settings as the sale model.
    const std::optional<vf::plist::Value> settings = TamsinTest::ReadPlist("/tmp/ZEAUserSettings.plist");
    // ASSERT, because the next line dereferences the settings.
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings->findString("SALE_MODEL"), "TJ4520W");
    // The user options file must not outlive the run.
    EXPECT_FALSE(fs::exists(tamsin::userOptionsPath()));
}

TEST_F(AutopilotTest, AFailingStepIsNamedAndEndsWithStatusTwo)
{
    // The button does not exist, so the click is tried until its own 0.3 seconds are over. The
    // short timeout keeps the test quick; the first step keeps its 30 seconds because the program
    // is still starting.
    const vf::process::Exit exit = run(autopilot(), R"([
      {"label": "welcome", "waitPlugin": "Start.plugin", "timeout": 30},
      {"label": "nowhere", "click": "noSuchButton", "timeout": 0.3}
    ])");
    EXPECT_EQ(exit.status, 2);
    // Steps count from 1, so the second entry is "step 2", with its label in brackets and the
    // timeout as the script wrote it.
    EXPECT_NE(exit.errors.find("autopilot: step 2 (nowhere): timed out after 0.3 s\n"), std::string::npos)
        << exit.errors;
}

TEST_F(AutopilotTest, AlertsFailUnlessTheStepAnswersThem)
{
    // A bundle that passes the checker but whose library cannot load.
    const std::string broken = app.plugins() + "/Broken.plugin";
    // The checker wants the Info.plist and the executable it names, and both are here. The text in
    // Broken.so then fails when it is loaded, which brings the alert up in the middle of the flow
    // and not at the start.
    fs::create_directories(broken + "/Contents/MacOS");
    vf::plist::Value info = vf::plist::Value::Dictionary();
    info.set("CFBundleExecutable", vf::plist::Value::String("Broken.so"));
    info.set("NSPrincipalClass", vf::plist::Value::String("Broken"));
    TamsinTest::WritePlist(broken + "/Contents/Info.plist", info);
    VFTest::WriteFile(broken + "/Contents/MacOS/Broken.so", std::string("not a library"));
    // Broken stands in the middle, so that there is a step to leave and a step to go on to.
    app.setFlow(TamsinTest::Flow({TamsinTest::Step("Welcome", "Start.plugin"), TamsinTest::Step("x", "Broken.plugin"),
                                  TamsinTest::Step("Finish", "Finish.plugin")}));

    // Next on Start leads to Broken, whose alert comes up while step 3 is waiting for Finish. No
    // step answers it, so the run must fail with the alert's title and not with a timeout.
    const vf::process::Exit unexpected = run(autopilot(), R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"click": "button2"},
      {"label": "finish", "waitPlugin": "Finish.plugin", "timeout": 10}
    ])");
    EXPECT_EQ(unexpected.status, 2);
    EXPECT_NE(unexpected.errors.find("autopilot: step 3 (finish): unexpected alert \"Plugin Not Found\""),
              std::string::npos)
        << unexpected.errors;

    // The same flow, with a step that presses "Continue". The installer then passes over Broken to
    // Finish, and button1 ends it there with status 0.
    const vf::process::Exit answered = run(autopilot(), R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"click": "button2"},
      {"label": "skip it", "answerAlert": "Continue"},
      {"waitPlugin": "Finish.plugin"},
      {"click": "button1"},
      {"waitExit": true}
    ])");
    EXPECT_EQ(answered.status, 0) << answered.errors;
}

TEST_F(AutopilotTest, AWaitForAFileGoesOnOnceItExists)
{
    const std::string ready = dir.file("ready");
    // The path is set into the JSON text as it is, which works as long as it holds no quote or
    // backslash.
    const std::string script = R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"label": "ready", "waitFile": ")" +
                               ready +
                               R"(", "timeout": 0.5},
      {"click": "button1"},
      {"waitExit": true}
    ])";
    // Nothing has made the file yet, so the same script that passes below must time out here.
    const vf::process::Exit waiting = run(autopilot(), script);
    EXPECT_EQ(waiting.status, 2);
    EXPECT_NE(waiting.errors.find("autopilot: step 2 (ready): timed out after 0.5 s\n"), std::string::npos)
        << waiting.errors;
    // An empty file is enough: the step waits for the file to exist, not for any content.
    VFTest::WriteFile(ready, "");
    const vf::process::Exit there = run(autopilot(), script);
    EXPECT_EQ(there.status, 0) << there.errors;
}

TEST_F(AutopilotTest, ScriptsAreChecked)
{
    // Two actions in one step are refused, and so is a script whose top level is not a list. Both
    // end with status 2, like a step that fails.
    EXPECT_EQ(run(autopilot(), "[{\"click\": \"button2\", \"grab\": \"x\"}]").status, 2);
    EXPECT_EQ(run(autopilot(), "{\"nothing\": 1}").status, 2);
    // Here button1 on Start ends the installer without a question, since this stub does not ask
    // for the quit sheet. The third step can then never be met, and it must say that the installer
    // ended.
    const vf::process::Exit ended = run(autopilot(), R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"click": "button1"},
      {"label": "too late", "waitPlugin": "Finish.plugin"}
    ])");
    EXPECT_EQ(ended.status, 2);
    EXPECT_NE(ended.errors.find("autopilot: step 3 (too late): the installer ended"), std::string::npos)
        << ended.errors;
}

// ---- the run's copy of the plug-ins

class PluginCopyTest : public AutopilotTest {
protected:
    // The base class goes first, because it makes the Start bundle anew with empty answers, and
    // the ones below would be lost if they were written before it.
    void SetUp() override
    {
        AutopilotTest::SetUp();
        items = tmpdir.path() + "/TemporaryItems";
        // When Start is shown it writes the temporary folder it was given into the journal. This
        // is how the tests learn where a run put its copy, and also the sign that the run is up.
        Answers start = Answers().actions("onShow", {"journalTemporaryFolder"});
        // With this flag Cancel on Start asks first, so scripts that click button1 there need an
        // "answerAlert" step.
        start.flag("needToShowQuitSheet", true);
        TamsinTest::WritePlist(app.plugins() + "/Start.plugin/Contents/Resources/Answers.plist", start.dict);
        app.setFlow(TamsinTest::Flow(
            {TamsinTest::Step("Welcome", "Start.plugin"), TamsinTest::Step("Finish", "Finish.plugin")}));
    }

    // The copies the runs reported so far ("<copy>/Plugins" is what a run
    // hands its plug-ins; the copy is the folder above), in order.
    Strings copies() const
    {
        // A line ending in " temporary folder /t/TemporaryItems/X/Plugins" gives
        // "/t/TemporaryItems/X". A line with nothing after the mark gives "", since an empty path
        // has an empty parent, and the test with another user's folder counts on that.
        Strings found;
        const std::string mark = " temporary folder ";
        for (const std::string& line : TamsinTest::JournalLines(journal, "Start")) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) {
                found.push_back(fs::path(line.substr(at + mark.size())).parent_path().string());
            }
        }
        return found;
    }

    // Waits (bounded) until `count` runs have reported their copy.
    bool waitForCopies(size_t count) const
    {
        // The steady clock is used so that a change of the system time cannot stretch or cut the
        // wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The count covers the whole journal, earlier runs included, so a test that starts three
        // programs waits for 1, then 2, then 3.
        while (copies().size() < count) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // What is left in TemporaryItems.
    Strings leftovers() const
    {
        Strings names;
        std::error_code ignored;
        // With the error code a folder that does not exist gives an empty list and no exception,
        // so an empty result means that nothing is left or that the folder is gone too.
        for (const auto& entry : fs::directory_iterator(items, ignored)) names.push_back(entry.path().filename());
        // The order in which a folder lists its entries is not fixed.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Starts the plain program, not the autopilot, and returns while it runs. The caller has to
    // use waitForCopies before it sends a signal, and then wait for the child itself.
    bool start(vf::process::Child& child)
    {
        vf::process::Options options;
        options.environment = {"QT_QPA_PLATFORM=offscreen", "TAMSIN_JOURNAL=" + journal};
        options.captureErrors = true;
        int error = 0;
        return vf::process::Start({app.contents() + "/MacOS/tamsin"}, options, child, error);
    }

    std::string items;
};

TEST_F(PluginCopyTest, ItGoesWhenTheInstallerEnds)
{
    struct Case {
        const char* name;
        const char* script; // empty: the plain program, ended by `signal`
        int signal;
        int status;
    };
    // The ways a run can end: through its own buttons with status 0, or by a signal the program
    // turns into an ordinary exit. That exit has status 128 plus the signal's number, so 143 for
    // SIGTERM and 130 for SIGINT.
    const std::vector<Case> cases = {
        {"Next on the last step",
         R"([{"waitPlugin": "Start.plugin", "timeout": 30}, {"click": "button2"},
             {"waitPlugin": "Finish.plugin"}, {"click": "button2"}, {"waitExit": true}])",
         0, 0},
        {"Cancel without a quit sheet",
         R"([{"waitPlugin": "Start.plugin", "timeout": 30}, {"click": "button2"},
             {"waitPlugin": "Finish.plugin"}, {"click": "button1"}, {"waitExit": true}])",
         0, 0},
        {"the quit sheet", R"([{"waitPlugin": "Start.plugin", "timeout": 30}, {"click": "button1"},
                               {"answerAlert": "OK"}, {"waitExit": true}])",
         0, 0},
        {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
        {"SIGINT", "", SIGINT, 128 + SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::truncate(journal.c_str(), 0);
        vf::process::Exit exit;
        if (*c.script != '\0') {
            exit = run(autopilot(), c.script);
        } else {
            vf::process::Child child;
            ASSERT_TRUE(start(child));
            // The signal must not come before the copy is made, or there would be nothing whose
            // removal could be checked.
            ASSERT_TRUE(waitForCopies(1));
            // Shows that the copy was there during the run, so that its absence below means it was
            // removed.
            EXPECT_TRUE(fs::is_directory(copies()[0] + "/Plugins/Start.plugin"));
            child.kill(c.signal);
            exit = child.wait(std::chrono::milliseconds(60000));
            EXPECT_FALSE(exit.timedOut);
        }
        // A program killed by the signal itself would have no exit status, so this tells an
        // orderly end from a sudden one.
        EXPECT_TRUE(exit.exited) << exit.signal;
        EXPECT_EQ(exit.status, c.status) << exit.errors;
        // Exactly one, because the journal is emptied at the start of each case.
        ASSERT_EQ(copies().size(), 1u);
        // rfind from position 0 finds the text only at the very start, so this checks the
        // beginning of the path.
        EXPECT_EQ(copies()[0].rfind(items + "/Installer Plugins ", 0), 0u) << copies()[0];
        EXPECT_FALSE(fs::exists(copies()[0]));
        // The lock that goes with a copy lies in the same folder and must be gone as well.
        EXPECT_EQ(leftovers(), Strings{});
        EXPECT_FALSE(fs::exists(tamsin::userOptionsPath()));
    }
}

TEST_F(PluginCopyTest, ACopyLeftByAnAbnormalEndGoesAtTheNextStartButNeverOneInUse)
{
    // Copies are told apart by a marker planted in each, not by their names:
    // a copy made within the same second may take the name of one removed.
    auto plant = [](const std::string& copy, const std::string& marker) {
        // Returns the path of the marker, or an empty string when it could not be written, so that
        // the caller can stop there.
        const std::string path = copy + "/" + marker;
        return VFTest::WriteFile(path, marker) ? path : std::string();
    };
    vf::process::Child crashed;
    ASSERT_TRUE(start(crashed));
    ASSERT_TRUE(waitForCopies(1));
    // SIGKILL cannot be caught, so the program has no chance to clean up. The wait makes sure that
    // the process is gone before the next one starts and judges its copy.
    crashed.kill(SIGKILL);
    crashed.wait();
    ASSERT_TRUE(fs::is_directory(copies()[0])); // nothing removed it
    const std::string abandoned = plant(copies()[0], "abandoned-marker");
    ASSERT_FALSE(abandoned.empty());

    vf::process::Child first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(waitForCopies(2));
    // The first run has already reported its own copy, so the old ones are cleared before a
    // plug-in is shown and no further wait is needed.
    EXPECT_FALSE(fs::exists(abandoned)) << "the abandoned copy is still there";
    // Index 1 is the first run's copy, as index 0 belongs to the run that was killed.
    const std::string inUse = plant(copies()[1], "first-marker");
    ASSERT_FALSE(inUse.empty());
    vf::process::Child second;
    ASSERT_TRUE(start(second));
    ASSERT_TRUE(waitForCopies(3));
    const Strings all = copies();
    // Only the two copies in use at the same time must differ in name; the one at index 0 is gone
    // and its name may come back.
    EXPECT_NE(all[1], all[2]);
    EXPECT_EQ(VFTest::ReadText(inUse), "first-marker") << "the first run's copy was touched by the second start";
    EXPECT_TRUE(fs::is_directory(all[1] + "/Plugins/Start.plugin")); // in use by the first
    EXPECT_TRUE(fs::is_directory(all[2] + "/Plugins/Start.plugin"));
    // The second copy has to be made from the bundle, not from the copy next to it.
    EXPECT_FALSE(fs::exists(all[2] + "/first-marker"));
    EXPECT_EQ(leftovers().size(), 4u); // two copies, two locks

    // Each run clears its own copy and lock when it ends, so the folder is empty after the second.
    for (vf::process::Child* child : {&first, &second}) {
        child->kill(SIGTERM);
        const vf::process::Exit exit = child->wait(std::chrono::milliseconds(60000));
        EXPECT_EQ(exit.status, 128 + SIGTERM) << exit.errors;
    }
    EXPECT_EQ(leftovers(), Strings{});
}

// A temporary folder of someone else's: the bundle's own plug-ins run, and
// the console says so in one line, naming whose it is and what to do.
TEST_F(PluginCopyTest, AnotherUsersTemporaryFolderLeavesThePluginsInTheBundleAndSaysSo)
{
    // The folder used when TMPDIR is not set carries the effective user id, so for user 0 it is
    // "/tmp/velmora-0".
    const std::string fallback = "/tmp/velmora-" + std::to_string(::geteuid());
    // symlink_status does not follow a link, so even a dangling link of this name stops the test
    // before it touches something it did not make.
    ASSERT_FALSE(fs::exists(fs::symlink_status(fallback)));
    ASSERT_TRUE(fs::create_directory(fallback));
    // Removes the folder on each way out, also when one of the ASSERTs below returns early.
    struct Remove {
        std::string path;
        ~Remove() { fs::remove_all(path); }
    } remove{fallback};
    // Giving a folder to another user takes root's rights, so the test stops here without them.
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    ::unsetenv("TMPDIR"); // the fixture puts it back
    const vf::process::Exit exit = run(autopilot(), R"([{"waitPlugin": "Start.plugin", "timeout": 30},
        {"click": "button1"}, {"answerAlert": "OK"}, {"waitExit": true}])");
    EXPECT_EQ(exit.status, 0) << exit.errors;
    // One entry that is empty: Start was shown once and had no temporary folder to report.
    EXPECT_EQ(copies(), Strings{""}) << "a copy was handed to the plug-ins";
    const std::string line = "tamsin: the plug-ins run from the bundle, not from a copy in the user's temporary "
                             "folder: " +
                             fallback +
                             " belongs to nobody (uid 65534): ask that user or an administrator to remove it\n";
    size_t said = 0;
    // Counts how often the line occurs, moving on by one character after each find, because the
    // message must come once and not be repeated.
    for (size_t at = exit.errors.find(line); at != std::string::npos; at = exit.errors.find(line, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << exit.errors;
    // Nothing may be put into a folder that belongs to someone else, nor into the fixture's own
    // one, which TMPDIR no longer names.
    EXPECT_TRUE(fs::is_empty(fallback));
    EXPECT_FALSE(fs::exists(items));
}

TEST_F(AutopilotTest, ATableStepPrintsTheRowsOfThatTable)
{
    const vf::process::Exit listed = run(autopilot(), R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"label": "the steps", "table": "installerListView"},
      {"click": "button1"},
      {"waitExit": true}
    ])");
    EXPECT_EQ(listed.status, 0) << listed.errors;
    // The lines are searched for as one text, so the rows must come in this order with nothing
    // between them.
    EXPECT_NE(listed.errors.find("autopilot: table installerListView: Welcome\n"
                                 "autopilot: table installerListView: Connection Type\n"
                                 "autopilot: table installerListView: Connecting Printers\n"
                                 "autopilot: table installerListView: Select Software\n"
                                 "autopilot: table installerListView: Installation\n"
                                 "autopilot: table installerListView: Finish\n"),
              std::string::npos)
        << listed.errors;

    // A button is found but has no rows, so the step fails with that reason instead of waiting for
    // its timeout.
    const vf::process::Exit button = run(autopilot(), R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"label": "no table", "table": "button2"}
    ])");
    EXPECT_EQ(button.status, 2);
    EXPECT_NE(button.errors.find("autopilot: step 2 (no table): \"button2\" shows no table"), std::string::npos)
        << button.errors;
}

TEST_F(AutopilotTest, TheInstalledBundleWalksTheStubFlow)
{
    const std::string prefix = dir.file("installed");
    vf::process::Exit install;
    int error = 0;
    vf::process::Options quiet;
    quiet.captureOutput = true;
    quiet.captureErrors = true;
    // Installs from the build folder into the test's own folder. The component keeps the other
    // parts of the build out of it.
    ASSERT_TRUE(vf::process::Run(
        {TAMSIN_CMAKE_COMMAND, "--install", TAMSIN_BINARY_DIR, "--prefix", prefix, "--component", "tamsin"}, quiet,
        install, error, std::chrono::milliseconds(120000)));
    ASSERT_EQ(install.status, 0) << install.output << install.errors;
    const std::string contents = prefix + "/Tamsin.app/Contents";
    // One or more files from each part of the bundle, so that a missing install rule is named here
    // and not by a walk that fails later.
    for (const char* path :
         {"/Info.plist", "/MacOS/tamsin", "/MacOS/tamsin-autopilot", "/Frameworks/libtamsinkit.so",
          "/Resources/checkPluginandTLX", "/Resources/STR_EN.ci3", "/Resources/en.lproj/Localizable.strings",
          "/Resources/InstallerSteps.itemsteps", "/Plugins/ConnectionType.plugin/Contents/Info.plist",
          "/Plugins/OLV_10_7.plugin/Contents/Resources/Printer.plist",
          "/Plugins/UninstallCleanup.plugin/Contents/MacOS/UninstallCleanup.so"}) {
        EXPECT_TRUE(fs::exists(contents + path)) << path;
    }
    EXPECT_FALSE(fs::exists(contents + "/Plugins/Journal.plugin"));
    // Only the three stubs are put in, over whatever was installed under their names; the other
    // pages of the walk are the installed plug-ins.
    AddStubFlow(contents + "/Plugins", false);
    const vf::process::Exit exit = run(contents + "/MacOS/tamsin-autopilot", kWalk, dir.file("installed-shots"));
    EXPECT_EQ(exit.status, 0) << exit.errors;
    EXPECT_TRUE(fs::exists(dir.file("installed-shots/finish.png")));
    // The same six entries that Fetchwell writes in the walk of the built bundle.
    EXPECT_EQ(TamsinTest::JournalLines(journal, "Brightwork").size(), 6u);
}

} // namespace
