// The configuration item: search order, values checked, and a malformed file
// reported as one clear line naming it, never replaced by defaults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/config/Config.h"
#include "platform/paths/Paths.h"
#include "testbed/support/VFTestTools.h"

namespace fs = std::filesystem;
using namespace vf::config;

namespace {

// The entries are inserted as raw XML, so a case can pass elements other than strings, or nothing
// at all for an empty dictionary.
std::string Item(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

// The value is not escaped, which lets a test write a character reference such as "&#10;" and have
// the parser turn it into a newline.
std::string Entry(const std::string& key, const std::string& value)
{
    return "<key>" + key + "</key><string>" + value + "</string>";
}

// Gives each test a home folder and a system folder of its own, so that no configuration of the
// machine is read. The environment, the system folder and the system root belong to the process
// and are put back afterwards.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* var : {"HOME", "VELMORA_CONFIG"}) {
            const char* v = std::getenv(var);
            // The optional keeps "not set" apart from "set to nothing", so TearDown() can restore
            // either.
            saved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        unsetenv("VELMORA_CONFIG");
        fs::create_directories(home + "/.config/velmora");
        fs::create_directories(etc);
        SetSystemConfigDirectoryForTesting(etc);
    }
    void TearDown() override
    {
        for (auto& [var, value] : saved) {
            if (value)
                setenv(var.c_str(), value->c_str(), 1);
            else
                unsetenv(var.c_str());
        }
        // The empty string brings back /etc/velmora. The root is reset as well, because
        // LoadForProcess() changes it for the whole process.
        SetSystemConfigDirectoryForTesting("");
        vf::paths::SetSystemRoot("/");
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // Must stay ahead of the paths below, which are initialised from it in this order.
    VFTest::TempDir temp{"vf-config"};
    const std::string home = temp.file("home");
    const std::string etc = temp.file("etc");
    const std::string userFile = home + "/.config/velmora/suite.plist";
    const std::string systemFile = etc + "/suite.plist";
    const std::string namedFile = temp.file("named.plist");
};

TEST_F(ConfigTest, TheNamedFileThenTheUsersThenTheSystemsThenDefaults)
{
    ASSERT_TRUE(VFTest::WriteFile(namedFile, Item(Entry("ServiceBaseAddress", "https://named.example"))));
    ASSERT_TRUE(VFTest::WriteFile(userFile, Item(Entry("ServiceBaseAddress", "https://user.example"))));
    ASSERT_TRUE(VFTest::WriteFile(systemFile, Item(Entry("ServiceBaseAddress", "https://system.example"))));
    // All three files exist now and the variable names the first, so the search starts with every
    // source available.
    setenv("VELMORA_CONFIG", namedFile.c_str(), 1);

    struct Step {
        std::function<void()> change;
        std::string address, source;
    };
    // The steps add up: each takes away the source that won before, or keeps it out in another
    // way, and the next in the search order must answer. An empty variable counts the same as one
    // that is not set. With no file left, the defaults come with an empty source.
    const Step steps[] = {
        {[] {}, "https://named.example", namedFile},
        {[] { setenv("VELMORA_CONFIG", "", 1); }, "https://user.example", userFile},
        {[] { unsetenv("VELMORA_CONFIG"); }, "https://user.example", userFile},
        {[&] { fs::remove(userFile); }, "https://system.example", systemFile},
        {[&] { fs::remove(systemFile); }, Config().serviceBaseAddress, ""},
    };
    for (const Step& s : steps) {
        s.change();
        Config c;
        // Load() has to clear a text left from an earlier call, even when it succeeds.
        std::string error = "stale";
        ASSERT_TRUE(Load(c, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(c.serviceBaseAddress, s.address);
        EXPECT_EQ(c.source, s.source);
    }
    // The built-in defaults.
    const Config d;
    EXPECT_EQ(d.serviceCAFile, "");
    EXPECT_EQ(d.systemRoot, "/");
    EXPECT_EQ(d.packageInstaller, "auto");
    EXPECT_EQ(d.urlOpener, "system");
}

TEST_F(ConfigTest, ValuesAreReadAndChecked)
{
    // The address and the root end in "/" here and must come back without it. The integer under an
    // unknown key shows that the type check covers known keys only.
    ASSERT_TRUE(VFTest::WriteFile(
        userFile, Item(Entry("ServiceBaseAddress", "https://127.0.0.1:8443/") +
                       Entry("ServiceCAFile", "/etc/velmora/ca.pem") + Entry("SystemRoot", "/srv/root/") +
                       Entry("PackageInstaller", "sandbox") + Entry("URLOpener", "record:/tmp/opened.txt") +
                       Entry("Unknown", "ignored") + "<key>AlsoUnknown</key><integer>1</integer>")));
    Config c;
    std::string error;
    ASSERT_TRUE(Load(c, error)) << error;
    EXPECT_EQ(c.serviceBaseAddress, "https://127.0.0.1:8443");
    EXPECT_EQ(c.serviceCAFile, "/etc/velmora/ca.pem");
    EXPECT_EQ(c.systemRoot, "/srv/root");
    EXPECT_EQ(c.packageInstaller, "sandbox");
    EXPECT_EQ(c.urlOpener, "record:/tmp/opened.txt");

    struct Case {
        std::string entries;
        std::string error; // after "<file>: "
    };
    const Case cases[] = {
        {Entry("ServiceBaseAddress", "ftp://x"),
         "ServiceBaseAddress must be an http:// or https:// address, not \"ftp://x\""},
        {Entry("ServiceBaseAddress", "https://"),
         "ServiceBaseAddress must be an http:// or https:// address, not \"https://\""},
        {Entry("ServiceBaseAddress", "https://a b"),
         "ServiceBaseAddress must be an http:// or https:// address, not \"https://a b\""},
        {Entry("ServiceBaseAddress", "https://x&#10;y"),
         "ServiceBaseAddress must be an http:// or https:// address, not \"https://x?y\""},
        {Entry("ServiceCAFile", "ca.pem"), "ServiceCAFile must be empty or an absolute path, not \"ca.pem\""},
        {Entry("SystemRoot", ""), "SystemRoot must be an absolute path, not \"\""},
        {Entry("SystemRoot", "relative"), "SystemRoot must be an absolute path, not \"relative\""},
        {Entry("PackageInstaller", "sudo"),
         "PackageInstaller must be auto, direct, sandbox, pkexec or test, not \"sudo\""},
        {Entry("URLOpener", "record:relative.txt"),
         "URLOpener must be system or record:<absolute file>, not \"record:relative.txt\""},
        {Entry("URLOpener", "xdg-open"), "URLOpener must be system or record:<absolute file>, not \"xdg-open\""},
        {"<key>SystemRoot</key><integer>1</integer>", "SystemRoot is not a string"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entries);
        ASSERT_TRUE(VFTest::WriteFile(userFile, Item(k.entries)));
        ASSERT_TRUE(VFTest::WriteFile(systemFile, Item(""))); // never used in place of a bad file
        Config out;
        // A marker that is neither a default nor a value from a file, so a failed Load() that
        // wrote to its output would be noticed.
        out.serviceBaseAddress = "untouched";
        EXPECT_FALSE(Load(out, error));
        EXPECT_EQ(error, userFile + ": " + k.error);
        EXPECT_EQ(out.serviceBaseAddress, "untouched");
    }
}

TEST_F(ConfigTest, AMalformedFileIsAnErrorNamingIt)
{
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error;
    };
    // Each case starts with neither file present and the variable unset, and makes just one thing
    // wrong. The truncated text ends after 80 characters, inside the key name at "SystemRoo", so
    // no element is closed. The missing named file must be an error by itself, while a missing
    // user's file lets the search reach the bad system file.
    const Case cases[] = {
        {"not a property list", [&] { VFTest::WriteFile(userFile, "ServiceBaseAddress = https://x\n"); },
         userFile + ": not a property list"},
        {"truncated", [&] { VFTest::WriteFile(userFile, Item(Entry("SystemRoot", "/")).substr(0, 80)); },
         userFile + ": not a property list"},
        {"empty", [&] { VFTest::WriteFile(userFile, ""); }, userFile + ": the file is empty"},
        {"an array", [&] { VFTest::WriteFile(userFile, "<plist><array/></plist>"); },
         userFile + ": the property list is not a dictionary"},
        {"a folder", [&] { fs::create_directory(userFile); }, userFile + ": cannot be read: Is a directory"},
        {"the named file is missing", [&] { setenv("VELMORA_CONFIG", namedFile.c_str(), 1); },
         namedFile + ": No such file or directory"},
        {"the system's file is bad", [&] { VFTest::WriteFile(systemFile, "junk"); },
         systemFile + ": not a property list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // remove_all() also clears the folder that one case makes in place of the file. Without
        // the resets a leftover would be found first: the user's file, for instance, hides the
        // system's.
        fs::remove_all(userFile, ignored);
        fs::remove_all(systemFile, ignored);
        unsetenv("VELMORA_CONFIG");
        c.make();
        Config out;
        std::string error;
        EXPECT_FALSE(Load(out, error));
        EXPECT_EQ(error, c.error);
        // The reason is printed as a single line after the program's name, so it must not contain
        // a newline.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST_F(ConfigTest, LoadForProcessReportsOnStandardErrorAndSetsTheSystemRoot)
{
    // The bad file comes first, to show that a failed load leaves the system root alone.
    ASSERT_TRUE(VFTest::WriteFile(userFile, "junk"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadForProcess("quillon"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillon: configuration: " + userFile + ": not a property list\n");
    EXPECT_EQ(vf::paths::SystemRoot(), "/");

    ASSERT_TRUE(
        VFTest::WriteFile(userFile, Item(Entry("SystemRoot", temp.path()) + Entry("PackageInstaller", "test"))));
    // A second capture is needed, since reading the first one ended it. A good load must print
    // nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadForProcess("quillon"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(vf::paths::SystemRoot(), temp.path());
    // The second load has replaced the defaults stored by the failed one, and Current() returns
    // them without reading the file again. The stored item stays for the rest of the process, as
    // TearDown() does not reset it.
    EXPECT_EQ(Current().packageInstaller, "test");
    EXPECT_EQ(Current().source, userFile);
    std::string path;
    // Shows that the root reached the Paths layer: "/Library/Printers" now resolves below the
    // temporary folder.
    ASSERT_TRUE(vf::paths::SystemPath("/Library/Printers", path));
    EXPECT_EQ(path, temp.path() + "/Library/Printers");
}

} // namespace
