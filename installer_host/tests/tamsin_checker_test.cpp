// checkPluginandTLX: which plug-ins of the flow it finds missing, Quillon's
// link in Brightwork, and its error file, which it never writes through a
// planted link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "installer_host/tests/TamsinTestSupport.h"

namespace {

namespace fs = std::filesystem;

// A fixed path which the checker chooses itself, so it is cleared before and after each test.
const char* const kErrorFile = "/tmp/pluginError.txt";

// Lays out a complete set of plug-ins and a flow, from which each test takes something away. The
// members are public because the changes in the case table are plain lambdas that reach them
// through a reference to this class.
class CheckerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ::unlink(kErrorFile);
        fs::create_directories(resources);
        // The placeholder step has no bundle of its own. Several plug-ins can take its place, so
        // ZEAPrinterPicker and the two OLV ones are laid out below although no step names them.
        TamsinTest::WritePlist(
            resources + "/InstallerSteps.itemsteps",
            TamsinTest::Flow(
                {TamsinTest::Step("Welcome", "Start.plugin"),
                 TamsinTest::Step("Connection Type", "ConnectionType.plugin"),
                 TamsinTest::Step("Connecting Printers", "#Placeholder_KEY"),
                 TamsinTest::Step("Select Software", "Fetchwell.plugin", {TamsinTest::Step("x", "UserOptions.plugin")}),
                 TamsinTest::Step("Installation", "Brightwork.plugin"), TamsinTest::Step("Finish", "Finish.plugin")}));
        for (const char* name : {"Start", "ConnectionType", "ZEAPrinterPicker", "OLV_10_6", "OLV_10_7", "Fetchwell",
                                 "UserOptions", "Brightwork", "Finish"}) {
            addBundle(name);
        }
        fs::create_directories(plugins + "/Brightwork.plugin/Contents/Resources");
        fs::create_symlink("/bin/true", quillon());
    }
    void TearDown() override { ::unlink(kErrorFile); }

    void addBundle(const std::string& name)
    {
        const std::string bundle = plugins + "/" + name + ".plugin";
        fs::create_directories(bundle + "/Contents/MacOS");
        vf::plist::Value info = vf::plist::Value::Dictionary();
        info.set("CFBundleExecutable", vf::plist::Value::String(name + ".so"));
        TamsinTest::WritePlist(bundle + "/Contents/Info.plist", info);
        // Any text will do, since the checker accepts the file without loading it.
        VFTest::WriteFile(bundle + "/Contents/MacOS/" + name + ".so", std::string("library"));
    }

    std::string quillon() const { return plugins + "/Brightwork.plugin/Contents/Resources/QuillonNSURL"; }

    // Runs the built checker on this layout, with its error output joined to the normal output so
    // that a failing test can show both.
    VFTest::RunResult check()
    {
        return VFTest::Run({TamsinTest::BuiltApp() + "/Contents/Resources/checkPluginandTLX",
                            "-ZEACheckPath:" + plugins, "-ZEAResourcePath:" + resources},
                           {.mergeErrors = true});
    }

    VFTest::TempDir dir{"tamsin-checker"};
    std::string plugins = dir.path() + "/Plugins";
    std::string resources = dir.path() + "/Resources";
};

TEST_F(CheckerTest, NamesEveryMissingPiece)
{
    struct Case {
        const char* name;
        // What to take away or spoil once the layout is complete.
        std::function<void(CheckerTest&)> change;
        std::string missing; // "" when all is there
    };
    const std::string link = "Brightwork.plugin/Contents/Resources/QuillonNSURL\n";
    const std::vector<Case> cases = {
        {"all there", [](CheckerTest&) {}, ""},
        {"a bundle", [](CheckerTest& t) { fs::remove_all(t.plugins + "/Start.plugin"); }, "Start.plugin\n"},
        {"an Info.plist", [](CheckerTest& t) { fs::remove(t.plugins + "/Fetchwell.plugin/Contents/Info.plist"); },
         "Fetchwell.plugin\n"},
        {"an executable", [](CheckerTest& t) { fs::remove(t.plugins + "/Finish.plugin/Contents/MacOS/Finish.so"); },
         "Finish.plugin\n"},
        {"a sub-step's bundle", [](CheckerTest& t) { fs::remove_all(t.plugins + "/UserOptions.plugin"); },
         "UserOptions.plugin\n"},
        {"one of the placeholder's plug-ins", [](CheckerTest& t) { fs::remove_all(t.plugins + "/OLV_10_7.plugin"); },
         "OLV_10_7.plugin\n"},
        {"two bundles, in flow order",
         [](CheckerTest& t) {
             // Finish is removed before ConnectionType, yet the report must name ConnectionType
             // first: its order is that of the steps, not of the removals.
             fs::remove_all(t.plugins + "/Finish.plugin");
             fs::remove_all(t.plugins + "/ConnectionType.plugin");
         },
         "ConnectionType.plugin\nFinish.plugin\n"},
        {"Quillon's link", [](CheckerTest& t) { fs::remove(t.quillon()); }, link},
        {"a link to a file that cannot run",
         [](CheckerTest& t) {
             // The link itself is fine and so is its target, but the target is plain data. The
             // checker has to look at whether the target can be run.
             fs::remove(t.quillon());
             VFTest::WriteFile(t.dir.file("quillon"), std::string("data"));
             fs::create_symlink(t.dir.file("quillon"), t.quillon());
         },
         link},
        {"a dangling link",
         [](CheckerTest& t) {
             // The target was never made, so it is not enough for the checker to see that the link
             // exists.
             fs::remove(t.quillon());
             fs::create_symlink(t.dir.file("gone"), t.quillon());
         },
         link},
        {"the flow file", [](CheckerTest& t) { fs::remove(t.resources + "/InstallerSteps.itemsteps"); },
         "InstallerSteps.itemsteps\n"},
        {"a stale error file goes", [](CheckerTest&) { VFTest::WriteFile(kErrorFile, std::string("old\n")); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already run SetUp once before the loop. The folders have to be removed
        // before it runs again, as making Quillon's link throws when one is there.
        CheckerTest::TearDown();
        // Each case starts from the complete layout.
        fs::remove_all(plugins);
        fs::remove_all(resources);
        SetUp();
        c.change(*this);
        const VFTest::RunResult result = check();
        if (c.missing.empty()) {
            EXPECT_EQ(result.status, 0) << result.out;
            // For the stale file case this shows that a good result removes an old report, so that
            // nobody reads it as a new one.
            EXPECT_FALSE(fs::exists(kErrorFile));
            continue;
        }
        EXPECT_EQ(result.status, 1);
        // One name per line, each with a line end, and nothing else.
        EXPECT_EQ(VFTest::ReadText(kErrorFile), c.missing);
        struct stat st {};
        // lstat looks at the name itself and not at what a link there would lead to, so the check
        // below would notice a link.
        ASSERT_EQ(::lstat(kErrorFile, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the owner may read or write the report.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(CheckerTest, APlantedLinkIsReplacedNotFollowed)
{
    const std::string victim = dir.file("victim");
    VFTest::WriteFile(victim, std::string("keep me\n"));
    // SetUp has just cleared the name, so the link can be planted. A checker that simply opened
    // the file for writing would empty the victim through it.
    fs::create_symlink(victim, kErrorFile);
    fs::remove_all(plugins + "/Start.plugin");
    const VFTest::RunResult result = check();
    EXPECT_EQ(result.status, 1);
    // The victim keeps its text, and the report is a new regular file in the link's place.
    EXPECT_EQ(VFTest::ReadText(victim), "keep me\n");
    struct stat st {};
    ASSERT_EQ(::lstat(kErrorFile, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(VFTest::ReadText(kErrorFile), "Start.plugin\n");
}

TEST_F(CheckerTest, WrongArgumentsAreRefused)
{
    // The resource path is left out. Status 2 keeps wrong use apart from 1, which means that
    // something is missing.
    const VFTest::RunResult result =
        VFTest::Run({TamsinTest::BuiltApp() + "/Contents/Resources/checkPluginandTLX", "-ZEACheckPath:" + plugins},
                    {.mergeErrors = true});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find("usage"), std::string::npos);
}

} // namespace
