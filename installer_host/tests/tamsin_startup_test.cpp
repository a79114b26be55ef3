// The real tamsin program in a bundle of its own, with a recording checker:
// the checker's arguments, the stop paths (which need no display), and the
// settings and trace files a start leaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "installer_host/kit/Settings.h"
#include "installer_host/tests/TamsinTestSupport.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

namespace {

// The rule is 47 stars followed by an empty line. The stop-path test compares standard error
// whole, so the stars, the newlines and the text between them must match byte for byte.
const std::string kSeparator = std::string(47, '*') + "\n\n";
const std::string kNoChecker = kSeparator + "ERROR: No Plugin and TLX Exe check app present\n" + kSeparator;
const std::string kPluginError = kSeparator + "PLUGIN ERROR: Refer /tmp/pluginError.txt\n" + kSeparator;

// Stands in for the real checker and is steered by the environment alone. It appends its arguments
// one per line to the file in CHECKER_RECORD, which must be set or the script ends with a
// KeyError. CHECKER_PLANTS_ERROR with a non-empty value makes it write the error file, and
// CHECKER_STATUS sets its exit status, 0 when absent.
const char* const kRecordingChecker = R"(#!/usr/bin/python3
import os, sys
with open(os.environ["CHECKER_RECORD"], "a") as record:
    record.write("\n".join(sys.argv[1:]) + "\n")
if os.environ.get("CHECKER_PLANTS_ERROR"):
    with open("/tmp/pluginError.txt", "w") as error:
        error.write("Start.plugin\n")
sys.exit(int(os.environ.get("CHECKER_STATUS", "0")))
)";

// Every test gets a fresh bundle with a working recording checker. The error and settings files,
// however, have fixed names in /tmp, so two of these tests must not run at the same time.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.addPrograms();
        m_checker = app.resources() + "/checkPluginandTLX";
        // The script is started as a program, through its first line, so it needs the execute bits
        // set next. The error file is removed because one left by an earlier run would stop the
        // start.
        VFTest::WriteFile(m_checker, std::string(kRecordingChecker));
        ::chmod(m_checker.c_str(), 0755);
        ::unlink("/tmp/pluginError.txt");
    }
    void TearDown() override
    {
        ::unlink("/tmp/pluginError.txt");
        ::unlink("/tmp/ZEAUserSettings.plist");
    }

    // Runs tamsin without any display; `offscreen` lets it open its window
    // on Qt's offscreen platform.
    vf::process::Exit run(bool offscreen, std::vector<std::string> extra = {})
    {
        vf::process::Options options;
        // The environment is built from nothing, so a DISPLAY or VELMORA_CONFIG of the person
        // running the tests cannot change the result. HOME is handed on from the test process and
        // must be set there.
        options.inheritEnvironment = false;
        options.environment = {"PATH=/usr/bin:/bin",
                               std::string("HOME=") + std::getenv("HOME"),
                               tmpdir.environment(),
                               "CHECKER_RECORD=" + record,
                               "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0",
                               "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
        if (offscreen) {
            options.environment.push_back("QT_QPA_PLATFORM=offscreen");
        }
        // The extra entries come last. No test passes a name that is already in the list.
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        options.captureOutput = true;
        options.captureErrors = true;
        vf::process::Exit exit;
        int error = 0;
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        // If the run fails, the caller still gets an Exit and its own checks go on. The program
        // has 60 seconds to end.
        EXPECT_TRUE(vf::process::Run({app.contents() + "/MacOS/tamsin"}, options, exit, error,
                                     std::chrono::milliseconds(60000)))
            << error;
        EXPECT_FALSE(exit.timedOut);
        return exit;
    }

    // The members are initialised in this order, and the three after this one take their paths
    // from `dir`, so it must stay first.
    VFTest::TempDir dir{"tamsin-startup"};
    TamsinTest::OwnTemporaryFolder tmpdir{dir.path()};
    TamsinTest::AppBundle app{dir.path()};
    std::string record = dir.file("checker-arguments.txt");

private:
    std::string m_checker;
};

TEST_F(StartupTest, TheCheckerGetsThePluginAndResourceFolders)
{
    // The planted error file makes the program stop right after the checker, so no display is
    // needed.
    const vf::process::Exit exit = run(false, {"CHECKER_PLANTS_ERROR=1"});
    // The script appends, so an exact match also shows that the checker ran just once.
    EXPECT_EQ(VFTest::ReadText(record),
              "-ZEACheckPath:" + app.contents() + "/Plugins\n-ZEAResourcePath:" + app.contents() + "/Resources\n");
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
}

TEST_F(StartupTest, StopPathsPrintTheirErrorWithoutADisplay)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> environment;
        std::string errors;
    };
    const std::string checker = app.resources() + "/checkPluginandTLX";
    // The cases run in order and build on each other. The first deletes the checker, the second
    // writes it back without execute permission, and the third makes it executable again. The
    // fourth relies on that checker and replaces the error file with an old one, which stops the
    // start although this run's checker plants nothing.
    const std::vector<Case> cases = {
        {"no checker", [&] { ::unlink(checker.c_str()); }, {}, kNoChecker},
        {"a checker that cannot start",
         [&] {
             VFTest::WriteFile(checker, std::string(kRecordingChecker));
             ::chmod(checker.c_str(), 0644);
         },
         {},
         kNoChecker},
        {"the checker reports a plug-in error",
         [&] {
             VFTest::WriteFile(checker, std::string(kRecordingChecker));
             ::chmod(checker.c_str(), 0755);
         },
         {"CHECKER_PLANTS_ERROR=1"},
         kPluginError},
        {"a stale error file",
         [&] { VFTest::WriteFile("/tmp/pluginError.txt", std::string("old\n")); },
         {"CHECKER_STATUS=3"},
         kPluginError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const vf::process::Exit exit = run(false, c.environment);
        EXPECT_TRUE(exit.exited);
        // A stop still ends with status 0, so the text on standard error is what tells the stop
        // paths apart.
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.errors, c.errors);
        EXPECT_EQ(exit.output, "");
        // The stop has to come before the settings are written.
        EXPECT_FALSE(std::filesystem::exists("/tmp/ZEAUserSettings.plist"));
    }
}

TEST_F(StartupTest, AnotherUsersErrorFileIsNamedAndNoStop)
{
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"nobody's file",
         [] {
             VFTest::WriteFile("/tmp/pluginError.txt", std::string("Start.plugin\n"));
             // Giving a file to another user needs root's privilege, so this case expects the
             // tests to run with it.
             EXPECT_EQ(::chown("/tmp/pluginError.txt", 65534, 65534), 0);
         },
         "tamsin: /tmp/pluginError.txt not used: not ours, owner nobody (uid 65534)\n"},
        {"a link", [] { EXPECT_EQ(::symlink("/etc/hostname", "/tmp/pluginError.txt"), 0); },
         "tamsin: /tmp/pluginError.txt not used: not a regular file (a link), owner root (uid 0)\n"},
    };
    app.removeFlow(); // the host then ends during its wake-up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink("/tmp/pluginError.txt");
        // The old file must be gone by now: symlink() fails with EEXIST when anything already has
        // the name.
        c.plant();
        // An unusable error file does not stop the start, so the program goes on to open its
        // window and needs the offscreen platform.
        const vf::process::Exit exit = run(true);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 0);
        // The line is searched for rather than compared whole, so further output on standard error
        // does no harm.
        EXPECT_NE(exit.errors.find(c.line), std::string::npos) << exit.errors;
        EXPECT_EQ(exit.errors.find("PLUGIN ERROR"), std::string::npos) << exit.errors;
        // The file is removed after each case, or the next one could pass on a leftover.
        EXPECT_TRUE(std::filesystem::exists("/tmp/ZEAUserSettings.plist")) << "the start went on";
        ::unlink("/tmp/ZEAUserSettings.plist");
    }
}

TEST_F(StartupTest, WithoutADisplayItSaysSoInOneLine)
{
    // Past the checker, without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM:
    // one line and status 1, nothing written; Qt would abort.
    const struct {
        const char* name;
        std::vector<std::string> environment;
    } cases[] = {
        {"nothing set", {}},
        {"empty values", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}},
    };
    // The second case sets the variables to empty strings and expects the same line, so an empty
    // value counts as not set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The checker ends with 0 and plants no error file here, so the start gets as far as the
        // display check.
        const vf::process::Exit exit = run(false, c.environment);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.errors, "tamsin: no display to open the installer on: start it in a desktop session (DISPLAY "
                               "or WAYLAND_DISPLAY), or name a Qt platform in QT_QPA_PLATFORM (for example "
                               "offscreen)\n");
        EXPECT_EQ(exit.output, "");
        EXPECT_FALSE(std::filesystem::exists("/tmp/ZEAUserSettings.plist"));
    }
}

TEST_F(StartupTest, AStartReplacesTheSettingsAndRemovesTheLog)
{
    // The old file holds one key the start must reset and two it must drop.
    TamsinTest::WritePlist("/tmp/ZEAUserSettings.plist", [] {
        vf::plist::Value old = vf::plist::Value::Dictionary();
        old.set("AgreementCheck", vf::plist::Value::String("1"));
        old.set("CustomerID", vf::plist::Value::String("C-42"));
        old.set("SALE_MODEL", vf::plist::Value::String("TJ-4520W"));
        return old;
    }());
    // The program gets the same HOME from run(), so both sides mean the same log file.
    const std::string log = std::string(std::getenv("HOME")) + "/Library/Logs/Velmora ZEAMain.log";
    std::filesystem::create_directories(vf::paths::ParentDirectory(log));
    VFTest::WriteFile(log, std::string("Information : an earlier run \n"));
    app.removeFlow(); // the host then ends during its wake-up

    const vf::process::Exit exit = run(true, {"CHECKER_STATUS=1"}); // a failing checker without a file is no stop
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0) << exit.errors;
    const std::optional<vf::plist::Value> settings = TamsinTest::ReadPlist("/tmp/ZEAUserSettings.plist");
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(settings);
    vf::plist::Value expected = vf::plist::Value::Dictionary();
    expected.set("AgreementCheck", vf::plist::Value::String("0"));
    expected.set("AppVersion", vf::plist::Value::String("1.0.0"));
    expected.set("Debug", vf::plist::Value::String("debug_off")); // added by the controller
    // The count proves that the old keys are gone: with CustomerID and SALE_MODEL kept there would
    // be five entries.
    EXPECT_EQ(settings->entries().size(), 3u);
    for (const auto& [key, value] : expected.entries()) {
        // A missing key compares as "-", which gives a readable failure instead of dereferencing
        // nothing.
        EXPECT_EQ(settings->findString(key) ? *settings->findString(key) : "-", *value.asString()) << key;
    }
    struct stat st {};
    ASSERT_EQ(::stat("/tmp/ZEAUserSettings.plist", &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(tamsin::userOptionsPath())); // removed at the orderly exit
}

// The start-up timing aid: asked through VELMORA_FIRST_PANE_STAMP, a start writes the
// moment its first pane is painted (CLOCK_MONOTONIC nanoseconds), once the window shows it.
TEST_F(StartupTest, AStartAskedForTheFirstPaneStampWritesIt)
{
    app.addBuiltPlugin("ConnectionType");
    // With a single step in the flow, its pane is the first one shown.
    app.setFlow(TamsinTest::Flow({TamsinTest::Step("Connection Type", "ConnectionType.plugin")}));
    const std::string stamp = dir.file("first-pane");
    // run() waits for the program to end, but this start keeps showing its pane until it is
    // killed. So the options are set up here and the program is launched with Start().
    vf::process::Options options;
    options.inheritEnvironment = false;
    options.environment = {"PATH=/usr/bin:/bin",
                           std::string("HOME=") + std::getenv("HOME"),
                           tmpdir.environment(),
                           "CHECKER_RECORD=" + record,
                           "QT_QPA_PLATFORM=offscreen",
                           "VELMORA_FIRST_PANE_STAMP=" + stamp,
                           "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0",
                           "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"};
    // CLOCK_MONOTONIC is common to all processes of the system, so these values can be compared
    // with the program's stamp. For example, 5 s and 20 ns give 5000000020.
    auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    };
    const long long started = now();
    vf::process::Child child;
    int error = 0;
    ASSERT_TRUE(vf::process::Start({app.contents() + "/MacOS/tamsin"}, options, child, error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks every 20 ms and gives up after 60 s. A missing file is not reported here but by the
    // empty text below, once the program has been stopped.
    while (!std::filesystem::exists(stamp) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long long seen = now();
    const std::string text = VFTest::ReadText(stamp);
    // Still showing its pane: no click, no exit.
    EXPECT_TRUE(child.kill(SIGTERM));
    // The signal and this wait come before the fatal checks, because a failing ASSERT returns at
    // once and would skip them.
    child.wait(std::chrono::milliseconds(10000));
    ASSERT_FALSE(text.empty()) << "no stamp within 60 s";
    // The final newline shows that the stamp was read complete, not half written.
    ASSERT_EQ(text.back(), '\n');
    const long long painted = std::stoll(text);
    EXPECT_GT(painted, started);
    // `started` was taken before the launch and `seen` after the file appeared, so the painting
    // must lie between them. The polling delay only makes the upper bound looser.
    EXPECT_LE(painted, seen);
}

} // namespace
