// One look at the real window: the autopilot under Xvfb (xvfb-run -a) on Qt's
// X11 platform, its shot kept under the build tree's artifacts/ folder and
// attached to this test.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "installer_host/tests/TamsinTestSupport.h"
#include "platform/process/Process.h"

namespace {

namespace fs = std::filesystem;

TEST(TamsinScreenshot, TheInstallerWindowUnderXvfb)
{
    VFTest::TempDir dir("tamsin-shot");
    const TamsinTest::OwnTemporaryFolder tmpdir(dir.path());
    TamsinTest::AppBundle app(dir.path());
    app.addPrograms();
    fs::copy_file(TamsinTest::BuiltApp() + "/Contents/Resources/checkPluginandTLX",
                  app.resources() + "/checkPluginandTLX");
    app.addJournalPlugin("Start");
    app.addBuiltPlugin("ConnectionType");
    // Six steps are set up so that the step column has its full content, though the script opens
    // only the first two.
    app.setFlow(TamsinTest::Flow(
        {TamsinTest::Step("Welcome", "Start.plugin"), TamsinTest::Step("Connection Type", "ConnectionType.plugin"),
         TamsinTest::Step("Connecting Printers", "OLV_10_7.plugin"),
         TamsinTest::Step("Select Software", "OLV_10_7.plugin"), TamsinTest::Step("Installation", "OLV_10_7.plugin"),
         TamsinTest::Step("Finish", "OLV_10_7.plugin")}));
    app.addBuiltPlugin("OLV_10_7");
    app.addJournalPlugin("Brightwork");
    std::error_code ignored;
    // The link makes the plugin's QuillonNSURL a program that does nothing and exits with 0.
    fs::create_symlink("/bin/true", app.plugins() + "/Brightwork.plugin/Contents/Resources/QuillonNSURL", ignored);

    const std::string shots = TAMSIN_ARTIFACTS_DIR;
    fs::create_directories(shots, ignored);
    // A shot left by an earlier run would otherwise satisfy the checks below even if this run took
    // none. That there may be nothing to remove is why the error is ignored.
    fs::remove(shots + "/installer-window.png", ignored);
    // Goes from the first step to the second, takes the shot there, then clicks button1 and waits
    // for the program to end by itself.
    VFTest::WriteFile(dir.file("script.json"), std::string(R"([
      {"waitPlugin": "Start.plugin", "timeout": 30},
      {"click": "button2"},
      {"waitPlugin": "ConnectionType.plugin"},
      {"grab": "installer-window"},
      {"click": "button1"},
      {"waitExit": true}
    ])"));
    vf::process::Options options;
    options.environment = {"QT_QPA_PLATFORM=xcb",
                           "LSAN_OPTIONS=suppressions=" TAMSIN_TESTS_DIR "/lsan-system.supp:print_suppressions=0"};
    options.captureOutput = true;
    options.captureErrors = true;
    vf::process::Exit exit;
    int error = 0;
    // The -a option picks a free display number, so a server already running does not get in the
    // way. The 90 seconds cover the whole run, including the script's own wait of 30.
    ASSERT_TRUE(
        vf::process::Run({"xvfb-run", "-a", "-s", "-screen 0 1280x800x24", app.contents() + "/MacOS/tamsin-autopilot",
                          "--script", dir.file("script.json"), "--shots", shots},
                         options, exit, error, std::chrono::milliseconds(90000)))
        << error;
    EXPECT_EQ(exit.status, 0) << exit.output << exit.errors;
    const QImage shot(QString::fromStdString(shots + "/installer-window.png"));
    // Asserted because the pixel reads below need a loaded image.
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.width(), 800);
    // The background's step column is drawn (not a blank window).
    EXPECT_NE(shot.pixel(5, shot.height() - 120), shot.pixel(shot.width() - 5, shot.height() - 120));
}

} // namespace
