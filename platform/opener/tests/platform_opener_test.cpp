// Opening URLs and folders: recorded to the file the configuration item names,
// or handed to the system's opener as one argument, unchanged.
#include "platform/opener/Opener.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/support/VFTestTools.h"
#include "testbed/web/BackgroundProcess.h"
#include "testbed/web/Json.h"

namespace {

using std::chrono::milliseconds;

// The configuration item of this test program, written as an installer would
// (Python's plistlib), names the record file; it is set before anything reads it.
class ConfigurationItem : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A child finds the variable its parent set below and records to the same file. It returns
        // before making a folder, so dir stays null there and TearDown deletes nothing that the
        // parent still uses.
        if (const char* inherited = getenv("VF_OPENER_RECORD")) {
            recordFile = inherited; // a recording child of the concurrency test
            return;
        }
        dir = new VFTest::TempDir("vf-opener");
        recordFile = dir->file("opened.txt");
        // Put into the environment so that child processes started later inherit it.
        setenv("VF_OPENER_RECORD", recordFile.c_str(), 1);
        const std::string config = dir->file("suite.plist");
        const VFTest::RunResult r = VFTest::Run({"/usr/bin/python3", "-c",
                                                 "import plistlib, sys\n"
                                                 "with open(sys.argv[1], 'wb') as f:\n"
                                                 "    plistlib.dump({'URLOpener': 'record:' + sys.argv[2]}, f)\n",
                                                 config, recordFile});
        ASSERT_EQ(r.status, 0);
        // Reached only when the plist was written: the assertion above leaves SetUp otherwise.
        setenv("VELMORA_CONFIG", config.c_str(), 1);
    }
    void TearDown() override { delete dir; }

    static VFTest::TempDir* dir;
    static std::string recordFile;
};

VFTest::TempDir* ConfigurationItem::dir = nullptr;
std::string ConfigurationItem::recordFile;
::testing::Environment* const g_item = ::testing::AddGlobalTestEnvironment(new ConfigurationItem);

// Clears both seams before and after each test, so that the configuration item's URLOpener and
// "xdg-open" apply unless a test chooses otherwise, and starts each test without a record file.
class OpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vf::opener::SetOpenerForTesting("");
        vf::opener::SetSystemProgramForTesting("");
        // A recording child shares the file with its running parent; removing it here would lose
        // the lines already recorded.
        if (getenv("VF_OPENER_CHILD") == nullptr) {
            unlink(ConfigurationItem::recordFile.c_str());
        }
    }
    void TearDown() override
    {
        vf::opener::SetOpenerForTesting("");
        vf::opener::SetSystemProgramForTesting("");
    }
};

TEST_F(OpenerTest, RecordModeFromTheConfigurationItemAddsOneLinePerRequest)
{
    const std::string& record = ConfigurationItem::recordFile;
    EXPECT_TRUE(vf::opener::OpenURL("https://127.0.0.1:8443/ts/agreements/en"));
    EXPECT_TRUE(vf::opener::OpenFolder("/home/user/Desktop/VelmoraPrinter"));
    EXPECT_TRUE(vf::opener::OpenURL("https://127.0.0.1:8443/go/printers?model=A B&x=caf\xC3\xA9"));
    EXPECT_EQ(VFTest::ReadText(record), "url https://127.0.0.1:8443/ts/agreements/en\n"
                                        "folder /home/user/Desktop/VelmoraPrinter\n"
                                        "url https://127.0.0.1:8443/go/printers?model=A B&x=caf\xC3\xA9\n");
    struct stat st;
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    // The mode is the one Record passes to the atomic writer.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Requests that would forge or lose a record are refused and leave the file as it was.
    const std::string before = VFTest::ReadText(record);
    std::string error;
    // The empty address and the NUL are refused in every mode, the two line breaks only when
    // recording. The length 3 keeps the bytes from the NUL on; without it the string would be just
    // "a".
    for (const std::string& bad :
         {std::string(), std::string("https://a/\nfolder /etc"), std::string("x\ry"), std::string("a\0b", 3)}) {
        // Cleared so that a text found afterwards was set by this very call.
        error.clear();
        EXPECT_FALSE(vf::opener::OpenURL(bad, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(VFTest::ReadText(record), before);
}

TEST_F(OpenerTest, RecordsReplaceAPlantedLinkAndLoseNothingUnderConcurrency)
{
    const std::string& record = ConfigurationItem::recordFile;
    const std::string target = ConfigurationItem::dir->file("elsewhere");
    VFTest::WriteFile(target, std::string("untouched"));
    // Works only because SetUp removed the record: symlink fails when the name exists.
    ASSERT_EQ(symlink(target.c_str(), record.c_str()), 0);
    EXPECT_TRUE(vf::opener::OpenURL("https://127.0.0.1/first"));
    EXPECT_EQ(VFTest::ReadText(target), "untouched"); // neither written nor read through the link
    // The target's text is missing here, which shows that the link was not read as the earlier
    // content of the record.
    EXPECT_EQ(VFTest::ReadText(record), "url https://127.0.0.1/first\n");
    struct stat st;
    ASSERT_EQ(lstat(record.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // Threads here and two other processes (this program again, running the
    // recorder below) at the same time.
    std::vector<std::thread> threads;
    // Threads 0 and 1 record in this process, where the mutex in Record orders them. Threads 2 and
    // 3 each wait for a child process, which only the lock on the folder keeps apart from the
    // others.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            if (t >= 2) {
                // The filter alone would not run a DISABLED_ test, hence the extra flag.
                // VF_OPENER_CHILD gives the child its tag, "t2" or "t3", and keeps its SetUp from
                // removing the record.
                const VFTest::RunResult child =
                    VFTest::Run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=OpenerTest.DISABLED_RecordFromAnotherProcess"},
                                {.environment = {"VF_OPENER_CHILD=t" + std::to_string(t)}});
                EXPECT_EQ(child.status, 0) << child.out;
                return;
            }
            for (int i = 0; i < 25; ++i) {
                EXPECT_TRUE(vf::opener::OpenURL("https://127.0.0.1/t" + std::to_string(t) + "/" + std::to_string(i)));
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    const std::string text = VFTest::ReadText(record);
    // One line from before the threads and 4 times 25 from them: 1 + 100 = 101. Together with the
    // searches below this rules out lost, doubled and torn lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);
    EXPECT_EQ(text.rfind("url https://127.0.0.1/first\n", 0), 0u);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            // The line break is part of the search, so that ".../t1/2" is not found inside
            // ".../t1/20".
            EXPECT_NE(text.find("url https://127.0.0.1/t" + std::to_string(t) + "/" + std::to_string(i) + "\n"),
                      std::string::npos);
        }
    }
}

// Run only as a child of the test above.
TEST_F(OpenerTest, DISABLED_RecordFromAnotherProcess)
{
    const char* tag = getenv("VF_OPENER_CHILD");
    // Without the tag this was not started by the test above, and there is nothing sensible to
    // record.
    ASSERT_NE(tag, nullptr);
    for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(vf::opener::OpenURL("https://127.0.0.1/" + std::string(tag) + "/" + std::to_string(i)));
    }
}

TEST_F(OpenerTest, SystemModeHandsTheAddressToTheOpenerAsOneUnchangedArgument)
{
    // A stand-in for xdg-open that writes its arguments as JSON.
    VFTest::TempDir dir;
    const std::string out = dir.file("argv.json");
    const std::string fake = dir.file("fake-xdg-open");
    // The arguments go to a ".part" file that is renamed when complete, so the waiting test never
    // reads half a JSON text. JsonQuote turns the paths into literals that Python reads too.
    VFTest::WriteFile(fake, "#!/usr/bin/python3\n"
                            "import json, sys\n"
                            "with open(" +
                                VFTestbed::JsonQuote(out + ".part") +
                                ", 'w') as f:\n"
                                "    json.dump(sys.argv[1:], f)\n"
                                "import os\n"
                                "os.rename(" +
                                VFTestbed::JsonQuote(out + ".part") + ", " + VFTestbed::JsonQuote(out) + ")\n");
    ASSERT_EQ(chmod(fake.c_str(), 0700), 0);
    // Overrides the configuration item, which asks for recording.
    vf::opener::SetOpenerForTesting("system");
    vf::opener::SetSystemProgramForTesting(fake);

    // Each address holds something a shell would act on: a command substitution, quotes, a pipe, a
    // pattern, a variable. Arriving unchanged, they show that no shell took part.
    const std::string addresses[] = {
        "https://127.0.0.1:8443/go/privacy?a=1&b=$(touch /tmp/vf-opener-pwned)",
        "/tmp/a folder/with 'single' and \"double\" quotes; `ls` | cat > x",
        "caf\xC3\xA9 *.txt ~ $HOME",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        // Removes the answer to the previous address; otherwise the wait below would end at once
        // and the old arguments would be compared.
        unlink(out.c_str());
        std::string error;
        ASSERT_TRUE(vf::opener::OpenFolder(address, &error)) << error;
        // OpenFolder returns without waiting for the program, so its output has to be polled for.
        ASSERT_TRUE(VFTestbed::WaitUntil([&] { return access(out.c_str(), F_OK) == 0; }, milliseconds(10000)));
        VFTestbed::Json argv;
        ASSERT_TRUE(VFTestbed::ParseJson(VFTest::ReadText(out), argv));
        // A single element shows that the blanks did not split the address.
        ASSERT_EQ(argv.array.size(), 1u);
        EXPECT_EQ(argv.array[0].string, address);
    }
    // This file would exist if the substitution in the first address had been run.
    EXPECT_NE(access("/tmp/vf-opener-pwned", F_OK), 0);

    // What the opener would take for an option, and a program that is missing.
    std::string error;
    // Refused before any program is started, although a working one is still set.
    EXPECT_FALSE(vf::opener::OpenURL("--help", &error));
    vf::opener::SetSystemProgramForTesting(dir.file("no-such-opener"));
    EXPECT_FALSE(vf::opener::OpenURL("https://127.0.0.1/", &error));
    EXPECT_NE(error.find("no-such-opener"), std::string::npos);
    vf::opener::SetOpenerForTesting("record");
    EXPECT_FALSE(vf::opener::OpenURL("https://127.0.0.1/", &error));
}

} // namespace
