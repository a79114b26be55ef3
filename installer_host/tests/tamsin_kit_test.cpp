// tamsinkit: string tables, localisation, images, the trace loggers, the
// notification centre, the model, the GUI-thread hand-over and the settings
// file as another user may have left it in /tmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QImageReader>
#include <QObject>
#include <QThread>

#include "installer_host/kit/Bundle.h"
#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/GuiThread.h"
#include "installer_host/kit/Model.h"
#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/Observer.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/StringTable.h"
#include "installer_host/kit/TraceLogger.h"
#include "installer_host/tests/TamsinTestSupport.h"
#include "platform/paths/Paths.h"

namespace {

using TamsinTest::BuiltApp;

// ---- string tables

TEST(TamsinStringTable, ReadsEntriesByTheDesignedRules)
{
    // One document and the whole table it must yield. The name labels a failure, but the loop also
    // compares it to pick a looser check for the entity row, so renaming that row changes how it
    // is judged.
    struct Case {
        const char* name;
        std::string xml;
        std::map<std::string, std::string> entries;
    };
    // Text starts afresh at an opening tag but not at a closing one. In the nested row the 1 is
    // dropped when B opens, 2 is stored for B and stays collected, and the 3 after it makes A
    // "23".
    const std::vector<Case> cases = {
        {"plain entries",
         "<MESSAGES><VERSION>3</VERSION><A.B>Text</A.B><C>x y</C></MESSAGES>",
         {{"A.B", "Text"}, {"C", "x y"}}},
        {"line breaks trimmed at the ends, blanks kept",
         "<MESSAGES><A>\n\t  two words \r\n</A></MESSAGES>",
         {{"A", "\t  two words "}}},
        {"line breaks inside stay", "<MESSAGES><A>one\ntwo</A></MESSAGES>", {{"A", "one\ntwo"}}},
        {"unicode line breaks trimmed", "<MESSAGES><A>\xE2\x80\xA8x\xC2\x85\xE2\x80\xA9</A></MESSAGES>", {{"A", "x"}}},
        {"curly quotes straightened", "<MESSAGES><A>\xE2\x80\x9CHi\xE2\x80\x9D</A></MESSAGES>", {{"A", "\"Hi\""}}},
        {"a reference stays inside its chunk", "<MESSAGES><A>a\n&amp;\nb</A></MESSAGES>", {{"A", "a\n&\nb"}}},
        {"a comment splits the text into chunks, each trimmed",
         "<MESSAGES><A>a\n<!-- c -->\nb\n</A></MESSAGES>",
         {{"A", "ab"}}},
        {"a blank entry counts", "<MESSAGES><A> </A></MESSAGES>", {{"A", " "}}},
        {"an entry of line breaks only is not stored", "<MESSAGES><A>\n\n</A><B></B></MESSAGES>", {}},
        {"CDATA is ignored", "<MESSAGES><A><![CDATA[secret]]></A></MESSAGES>", {}},
        {"a later entry replaces an earlier one", "<MESSAGES><A>1</A><A>2</A></MESSAGES>", {{"A", "2"}}},
        {"MESSAGES and VERSION never become keys", "<MESSAGES>x<VERSION>1</VERSION>y</MESSAGES>", {}},
        {"text between entries is dropped at the next entry", "<MESSAGES>junk<A>x</A></MESSAGES>", {{"A", "x"}}},
        {"nested entries", "<MESSAGES><A>1<B>2</B>3</A></MESSAGES>", {{"B", "2"}, {"A", "23"}}},
        {"a broken document keeps what came before", "<MESSAGES><A>x</A><B>y</MESSAGES>", {{"A", "x"}}},
        {"entities are never expanded",
         "<!DOCTYPE MESSAGES [<!ENTITY e 'boom'>]><MESSAGES><B>ok</B><A>a&e;b</A></MESSAGES>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each row, since entries left from the row before would break the
        // whole-table comparison.
        tamsin::StringTable table;
        tamsin::ParseStringTable(c.xml, table);
        // Copied into an ordered map so that one comparison catches an extra key as well as a
        // missing or wrong one.
        std::map<std::string, std::string> got(table.begin(), table.end());
        // This row leaves open whether A is stored. It asks only that B, which came before the
        // entity, is kept and that the replacement text turns up in no value; the row's empty
        // entries map is not compared.
        if (std::string(c.name) == "entities are never expanded") {
            EXPECT_EQ(got.count("B"), 1u);
            for (const auto& [key, text] : got) {
                EXPECT_EQ(text.find("boom"), std::string::npos);
            }
            continue;
        }
        EXPECT_EQ(got, c.entries);
    }
}

// Every key the host and the Start pane look up.
const std::vector<std::string> kUsedKeys = {"HISTORY_PANEL_WELCOME",
                                            "REMOTE_CONFIRM.CONNECTION_TYPE",
                                            "HISTORY_PANEL_FIND_PRINTER",
                                            "HISTORY_PANEL_SELECT_FEATURES",
                                            "REMOTE_INSTALL.TITLE",
                                            "COMMON.BUTTON.FINISH",
                                            "WEB.WELCOME.TITLE",
                                            "MESSAGE.CANCEL",
                                            "COMMON.BUTTON.CANCEL",
                                            "BROWSE_DLG.OK",
                                            "COMMON.BUTTON.NEXT",
                                            "COMMON.BUTTON.BACK",
                                            "LIST_HEADER_COMPONENT.VERSION",
                                            "COMMON.CD_VERSION",
                                            "MAIN_WELCOME.EULA.REQUIRED",
                                            "WEB_AGREEMENT.TITLE.NEW",
                                            "MAIN_WELCOME.EULA.AGREE2",
                                            "WEB_AGREEMENT.OPTION",
                                            "MAIN_WELCOME.PRIVACY",
                                            "INTERNET_USAGE.BRISK_REFRESH",
                                            "LICENSE_AGREEMENT.TITLE",
                                            "LICENSE_AGREEMENT.DESC",
                                            "INTERNET_USAGE.TITLE",
                                            "WEB_AGREEMENT.LINK.NEW",
                                            "MAIN_WELCOME.DESC_NEW",
                                            "WEB_AGREEMENT.NOTE"};

// Checks the parser against a second, independent reading of the same file by Python's
// ElementTree, so a mistake in the parser's own rules cannot hide in the expected values.
TEST(TamsinStringTable, TheShippedTableHasTextForEveryKeyUsed)
{
    const std::string file = BuiltApp() + "/Contents/Resources/STR_EN.ci3";
    // The script prints one line per element: tag, tab, text. Line feeds at the ends are stripped
    // and inner ones are written as a backslash and an n, because the loop below takes a real line
    // feed as the end of an entry.
    const VFTest::RunResult python =
        VFTest::Run({"/usr/bin/python3", "-c",
                     "import sys, xml.etree.ElementTree as ET\n"
                     "for e in ET.parse(sys.argv[1]).getroot().iter():\n"
                     "    if e.tag not in ('MESSAGES', 'VERSION'):\n"
                     "        print(e.tag + '\\t' + (e.text or '').strip('\\n').replace('\\n', '\\\\n'))\n",
                     file},
                    {.mergeErrors = true});
    // Stop here if Python failed; its error text is merged into the output and would otherwise be
    // split up as if it were entries.
    ASSERT_EQ(python.status, 0) << python.out;
    std::map<std::string, std::string> expected;
    size_t start = 0;
    // For the output "A\tx\nB\ty\n" the first turn finds the line end at 3 and the tab at 1,
    // stores A = "x" and goes on at 4. A last line without a line feed gives npos, which takes the
    // rest and ends the loop.
    while (start < python.out.size()) {
        const size_t end = python.out.find('\n', start);
        const std::string line = python.out.substr(start, end - start);
        const size_t tab = line.find('\t');
        // The first tab ends the key, as an XML name cannot hold one; later tabs belong to the
        // text.
        expected[line.substr(0, tab)] = line.substr(tab + 1);
        start = end == std::string::npos ? python.out.size() : end + 1;
    }
    // The extra parentheses are needed: without them this line would declare a function named
    // parser instead of making an object.
    tamsin::CILangParser parser((tamsin::Bundle(BuiltApp())));
    EXPECT_EQ(parser.getCurrentOSLanguage(), "EN");
    for (const std::string& key : kUsedKeys) {
        SCOPED_TRACE(key);
        // Asserted before expected[key] is read, since operator[] would quietly add an empty entry
        // for a key the file lacks.
        ASSERT_EQ(expected.count(key), 1u);
        EXPECT_FALSE(expected[key].empty());
        EXPECT_EQ(parser.getStringByKey(key).value_or(""), expected[key]);
    }
    // The look-up hands out marks such as __NEXT__, __MFG__ and @...@ as they stand in the file,
    // so whoever shows the text has to deal with them.
    EXPECT_EQ(parser.getStringByKey("COMMON.BUTTON.NEXT").value_or(""), "Next __NEXT__");
    EXPECT_EQ(parser.getStringByKey("COMMON.BUTTON.BACK").value_or(""), "__BACK__ Back");
    EXPECT_EQ(parser.getStringByKey("COMMON.CD_VERSION").value_or(""), "CD version: ");
    EXPECT_NE(parser.getStringByKey("MAIN_WELCOME.PRIVACY").value_or("").find("__MFG__"), std::string::npos);
    EXPECT_NE(parser.getStringByKey("WEB_AGREEMENT.NOTE").value_or("").find("\"@WEB_AGREEMENT.TITLE.NEW@\""),
              std::string::npos);
}

TEST(TamsinStringTable, ShippedImagesLoad)
{
    const tamsin::Bundle app(BuiltApp());
    // The first two names carry no extension and the other two do; imageForResource must find both
    // kinds.
    for (const char* name : {"ZEADot_Active", "ZEADot_NonActive", "defaultBackground.tif", "Tamsin.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(app.imageForResource(name).isNull());
    }
    EXPECT_EQ(app.imageForResource("ZEADot_Active").size(), QSize(16, 16));
    // Only a lower bound, so the background may grow without breaking the test, while the dot
    // above must be exactly 16 by 16.
    EXPECT_GE(app.imageForResource("defaultBackground.tif").height(), 450);
}

// ---- localisation

class TamsinLocalisation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Takes the caller's language settings out of play. Only variables that were set are
        // remembered, and their text is copied before unsetenv, after which the pointer from
        // getenv may no longer be used.
        for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* value = std::getenv(variable)) {
                m_saved.emplace_back(variable, value);
            }
            ::unsetenv(variable);
        }
        const std::string resources = m_dir.path() + "/X.app/Contents/Resources";
        std::filesystem::create_directories(resources + "/en.lproj");
        std::filesystem::create_directories(resources + "/de.lproj");
        vf::plist::Value info = vf::plist::Value::Dictionary();
        // The region to fall back on when the environment names no language that has a folder
        // here.
        info.set("CFBundleDevelopmentRegion", vf::plist::Value::String("en"));
        TamsinTest::WritePlist(m_dir.path() + "/X.app/Contents/Info.plist", info);
        // Writes the Localizable.strings of one language. A null setting leaves "Language Setting"
        // out altogether, which is how the English folder tests the default of EN.
        auto table = [&](const char* lang, const char* setting, const char* local) {
            vf::plist::Value strings = vf::plist::Value::Dictionary();
            if (setting != nullptr) {
                strings.set("Language Setting", vf::plist::Value::String(setting));
            }
            strings.set("HELLO.CILOCAL", vf::plist::Value::String(local));
            TamsinTest::WritePlist(resources + "/" + lang + ".lproj/Localizable.strings", strings);
        };
        table("en", nullptr, "hello");
        table("de", "DE", "hallo");
        // HELLO.CILOCAL stands here with the text "file" and in the bundle's table with "hello",
        // so the answer shows which of the two sources a look-up used.
        VFTest::WriteFile(resources + "/STR_EN.ci3",
                          std::string("<M><HELLO.CILOCAL>file</HELLO.CILOCAL><K>en</K></M>"));
        VFTest::WriteFile(resources + "/STR_DE.ci3", std::string("<M><K>de</K></M>"));
    }
    // Clears first, then restores: a variable that a test set but the caller had not is missing
    // from m_saved and would otherwise leak into later tests.
    void TearDown() override
    {
        for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            ::unsetenv(variable);
        }
        for (const auto& [name, value] : m_saved) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Makes a new Bundle at each call, so a test can change the environment and then ask again.
    tamsin::Bundle bundle() const { return tamsin::Bundle(m_dir.path() + "/X.app"); }

    VFTest::TempDir m_dir{"tamsin-l10n"};
    // Name and value of the language variables that were set before the test, for TearDown to put
    // back.
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(TamsinLocalisation, TheLanguageFolderFollowsTheEnvironment)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> environment;
        const char* folder;
    };
    // In the fourth row LANGUAGE is read as a list: fr has no folder here, de_AT is cut to de, and
    // LANG is not reached. LC_ALL=C names no language and is passed over for LANG; de_CH@euro
    // loses both country and modifier.
    const std::vector<Case> cases = {
        {{}, "en"},
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "fr_FR.UTF-8"}}, "en"},
        {{{"LANGUAGE", "fr:de_AT"}, {"LANG", "en_US.UTF-8"}}, "de"},
        {{{"LC_ALL", "C"}, {"LANG", "de_DE"}}, "de"},
        {{{"LC_MESSAGES", "de_CH@euro"}}, "de"},
    };
    for (const Case& c : cases) {
        // Without this clearing, LANGUAGE from the fourth row would by itself give de in the two
        // rows after it, and they would prove nothing.
        for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            ::unsetenv(variable);
        }
        for (const auto& [name, value] : c.environment) {
            ::setenv(name, value, 1);
        }
        // The row without variables has no first value to print, hence the test for empty before
        // [0] is read.
        EXPECT_EQ(bundle().localization(), c.folder) << (c.environment.empty() ? "" : c.environment[0].second);
    }
}

TEST_F(TamsinLocalisation, LanguageSettingChoosesTheTableAndLocalKeysComeFromTheBundle)
{
    {
        tamsin::CILangParser english(bundle()); // no "Language Setting": EN
        EXPECT_EQ(english.getCurrentOSLanguage(), "EN");
        // Without a default, an empty or unknown key gives no value at all rather than an empty
        // string.
        EXPECT_FALSE(english.getStringByKey(""));
        EXPECT_FALSE(english.getStringByKey("NOPE"));
        // Kept in a variable because the rows below hold its address and use it until the loop
        // ends.
        const tamsin::Bundle other = bundle();
        struct Case {
            const char* key;
            const tamsin::Bundle* bundle; // the three-argument look-up when set
            const char* text;
        };
        // A "CILOCAL" key comes from the bundle's table, not the file; one
        // the table lacks answers itself, never the default.
        const std::vector<Case> cases = {
            {"K", nullptr, "en"},
            {"K", &other, "en"},
            {"NOPE", nullptr, "default"},
            {"NOPE", &other, "default"},
            {"HELLO.CILOCAL", nullptr, "hello"},
            {"HELLO.CILOCAL", &other, "hello"},
            {"MISSING.CILOCAL", nullptr, "MISSING.CILOCAL"},
            {"MISSING.CILOCAL", &other, "MISSING.CILOCAL"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.key) + (c.bundle != nullptr ? " in a bundle" : ""));
            EXPECT_EQ(c.bundle != nullptr ? english.getStringByKey(c.key, "default", c.bundle)
                                          : english.getStringByKey(c.key, "default"),
                      c.text);
        }
        // With no default given, a missing local key still answers with its own name, so the
        // result holds a value, unlike NOPE above.
        EXPECT_EQ(english.getStringByKey("MISSING.CILOCAL").value_or(""), "MISSING.CILOCAL");
    }
    ::setenv("LANG", "de_DE.UTF-8", 1);
    // Made only after LANG is changed. German leads to de.lproj, whose "Language Setting" of DE in
    // turn selects STR_DE.ci3 for ordinary keys such as K.
    tamsin::CILangParser german(bundle());
    EXPECT_EQ(german.getCurrentOSLanguage(), "DE");
    EXPECT_EQ(german.getStringByKey("K", "?"), "de");
    EXPECT_EQ(german.getStringByKey("HELLO.CILOCAL").value_or(""), "hallo");
}

TEST_F(TamsinLocalisation, BundleResourcesAndInfo)
{
    const tamsin::Bundle b = bundle();
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.infoString("CFBundleDevelopmentRegion").value_or(""), "en");
    EXPECT_EQ(b.pathForResource("STR_EN", "ci3").value_or(""), b.resourcePath() + "/STR_EN.ci3");
    // Contents/Info.plist does exist, one level above the resources, so the empty result shows
    // that a name climbing out of the folder is refused, not merely that nothing was found.
    EXPECT_FALSE(b.pathForResource("../Info", "plist"));
    // The paths are expected in name order, although SetUp wrote the EN file first.
    EXPECT_EQ(b.pathsForResourcesOfType("ci3"),
              (std::vector<std::string>{b.resourcePath() + "/STR_DE.ci3", b.resourcePath() + "/STR_EN.ci3"}));
    // This bundle has no program and its Info.plist names none; the answer is then an empty path,
    // not an error.
    EXPECT_EQ(b.executablePath(), "");
    EXPECT_FALSE(tamsin::Bundle(m_dir.path() + "/none").isValid());
}

// ---- trace

class TamsinTrace : public ::testing::Test {
protected:
    // Deletes the log under the HOME the test runs with, so each test starts without one, and pins
    // the clock so that the dates in the file can be written out in full below.
    void SetUp() override
    {
        ::unlink(tamsin::TraceLogger::logPath().c_str());
        tamsin::TraceLogger::setClockForTesting([] { return std::time_t(1796807040); });
    }
    // Takes the fixed clock away again. After TZ is removed, tzset makes the C library drop the
    // zone a test had chosen.
    void TearDown() override
    {
        tamsin::TraceLogger::setClockForTesting(nullptr);
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST_F(TamsinTrace, LogLivesUnderTheHomeLibrary)
{
    EXPECT_EQ(tamsin::TraceLogger::logPath(), std::string(std::getenv("HOME")) + "/Library/Logs/Velmora ZEAMain.log");
}

TEST_F(TamsinTrace, DatesMatchTheCLocaleDateCommand)
{
    // The zones move the same kind of time stamp across hours and dates: 0 in Asia/Kolkata, for
    // one, is 05:30 AM on 1 January 1970.
    const std::vector<std::pair<std::time_t, const char*>> cases = {
        {1796807040, "UTC"},              // a Wednesday morning in December 2026
        {1796807040, "America/New_York"}, // the evening before
        {1781300400, "Europe/Berlin"},    // summer time, after noon
        {0, "Asia/Kolkata"},              // half-hour offset
        {1700000000, "Pacific/Auckland"},
    };
    ::setenv("LC_TIME", "de_DE.UTF-8", 1); // the trace never follows the locale
    for (const auto& [when, zone] : cases) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        // The system's date command provides the expected text. It gets the zone of this turn and
        // LC_ALL=C, which outranks the LC_TIME set above.
        const VFTest::RunResult date =
            VFTest::Run({"date", "-d", std::string("@").append(std::to_string(when)), "+%a %b %d %Y %I:%M %p"},
                        {.environment = {"LC_ALL=C", std::string("TZ=") + zone}});
        ASSERT_EQ(date.status, 0);
        // Cuts off the line feed that date prints. The status check before it matters, as size() -
        // 1 would wrap around on empty output.
        const std::string expected = date.out.substr(0, date.out.size() - 1);
        EXPECT_EQ(tamsin::ZEALogger::progressLogger().formatLine("m", when), "Information : " + expected + " : m \n");
        // The start logger differs only by its tag between date and message; the blank before the
        // line feed belongs to the format of both.
        EXPECT_EQ(tamsin::ZEAStartLogger::progressLogger().formatLine("m", when),
                  "Information : " + expected + " : [Start Plugin] : m \n");
    }
    ::unsetenv("LC_TIME");
}

TEST_F(TamsinTrace, FilesAreByteExact)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const std::string path = tamsin::TraceLogger::logPath();
    tamsin::ZEALogger::progressLogger().logZEATrace("Hello World!!!", true);
    EXPECT_EQ(VFTest::ReadText(path), "Information : Wed Dec 09 2026 09:04 AM : Hello World!!! \n");
    tamsin::ZEAFetchwellLogger::progressLogger().logZEATrace("found 3", false);
    tamsin::BrightworkLogger::progressLogger().logZEATrace(std::nullopt, true);
    // The first entry is still there, so the log is added to, not rewritten. The entry logged with
    // false has an empty line before it, and the nullopt message brings no "Information" line of
    // its own.
    EXPECT_EQ(VFTest::ReadText(path), "Information : Wed Dec 09 2026 09:04 AM : Hello World!!! \n"
                                      "\n"
                                      "Information : Wed Dec 09 2026 09:04 AM : [Fetchwell Plugin] : found 3 \n"
                                      "\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must let the owner alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TamsinTrace, ALogThatIsNotUtf8IsLeftAlone)
{
    const std::string path = tamsin::TraceLogger::logPath();
    // The folder may not exist yet when this test runs first, and the file is planted here without
    // the logger's help.
    std::filesystem::create_directories(vf::paths::ParentDirectory(path));
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it, so the
    // text is not valid UTF-8.
    const std::string broken = "old \xC3\x28 line\n";
    VFTest::WriteFile(path, broken);
    tamsin::ZEALogger::progressLogger().logZEATrace("new", true);
    // The new entry is given up and the old bytes stay exactly as they were.
    EXPECT_EQ(VFTest::ReadText(path), broken);
}

TEST_F(TamsinTrace, EightThreadsOverHostAndPluginLoggersLoseNoLine)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // With eight threads and four loggers each logger serves two threads, such as 0 and 4.
            // That tests the locking inside one logger as well as between loggers that write to
            // the same file.
            tamsin::TraceLogger& logger = t % 4 == 0   ? tamsin::ZEALogger::progressLogger()
                                          : t % 4 == 1 ? tamsin::ZEAFetchwellLogger::progressLogger()
                                          : t % 4 == 2 ? tamsin::BrightworkLogger::progressLogger()
                                                       : tamsin::ZEAStartLogger::progressLogger();
            for (int i = 0; i < kLines; ++i) {
                // Each message is unique, such as "t3-17", which lets the set below tell a lost
                // line from a doubled one.
                logger.logZEATrace(std::string("t").append(std::to_string(t)).append("-").append(std::to_string(i)),
                                   true);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string text = VFTest::ReadText(tamsin::TraceLogger::logPath());
    std::set<std::string> seen;
    size_t entries = 0;
    // Stepping on by one character is enough to keep the search from finding the same entry again.
    for (size_t at = 0; (at = text.find("Information : ", at)) != std::string::npos; ++at) {
        ++entries;
        const size_t end = text.find(" \n", at);
        // Searching backwards from the end finds the separator just before the message, whether or
        // not a plugin tag comes earlier. The colon inside the time has no blanks around it and
        // does not match.
        const size_t tag = text.rfind(" : ", end);
        seen.insert(text.substr(tag + 3, end - tag - 3));
    }
    EXPECT_EQ(entries, size_t(kThreads * kLines));
    // The count alone could be right at 200 with one line lost and another written twice; the
    // distinct messages rule that out.
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

// ---- notifications

void ProcessEventsUntil(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Running out of time is not reported, so callers have to check their condition again
    // afterwards.
    while (!done() && std::chrono::steady_clock::now() < end) {
        // Returns early when no event is pending, so the 20 milliseconds only limit how long one
        // turn may go on before the condition is looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

TEST(TamsinNotifications, NestedPostsAreDeliveredInsideTheHandler)
{
    tamsin::NotificationCenter center;
    std::vector<std::string> order;
    center.addObserver("outer", [&](const tamsin::Notification&) {
        order.push_back("outer begins");
        center.postNotificationName("inner");
        order.push_back("outer ends");
    });
    // An observer registered with an empty name, like the next one, hears every post. Within one
    // post the handlers run in the order they were added, so this one comes before it.
    center.addObserver("inner", [&](const tamsin::Notification& n) { order.push_back("inner " + n.name); });
    center.addObserver("", [&](const tamsin::Notification& n) { order.push_back("any " + n.name); });
    center.postNotificationName("outer");
    EXPECT_EQ(order, (std::vector<std::string>{"outer begins", "inner inner", "any inner", "outer ends", "any outer"}));
}

TEST(TamsinNotifications, AHandlerRemovedDuringDeliveryIsNotCalled)
{
    tamsin::NotificationCenter center;
    std::vector<std::string> order;
    // Filled in only after the first handler is registered; that handler holds it by reference and
    // so sees the real token when it runs.
    tamsin::NotificationCenter::Token second = 0;
    center.addObserver("n", [&](const tamsin::Notification&) {
        order.push_back("first");
        center.removeObserver(second);
        // A handler added during delivery waits for the next post. The second post therefore calls
        // the first one added, while the one added during that post is not called yet.
        center.addObserver("n", [&](const tamsin::Notification&) { order.push_back("added"); });
    });
    second = center.addObserver("n", [&](const tamsin::Notification&) { order.push_back("second"); });
    center.postNotificationName("n");
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    order.clear();
    // The first handler removes the same token once more here, so removing one that is already
    // gone must do no harm.
    center.postNotificationName("n");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "added"}));
}

TEST(TamsinNotifications, SenderFilterAndContextObject)
{
    tamsin::NotificationCenter center;
    int mine = 0;
    int any = 0;
    // Only its address matters, as the identity of the sender.
    const int me = 0;
    auto* context = new QObject();
    center.addObserver(
        "n", [&](const tamsin::Notification&) { ++mine; }, &me);
    center.addObserver(
        "n", [&](const tamsin::Notification&) { ++any; }, nullptr, context);
    // The first post reaches both handlers and the second, without a sender, only the unfiltered
    // one. Deleting the context ends that handler's subscription, so the third post reaches only
    // the filtered one: two calls each.
    center.postNotificationName("n", &me);
    center.postNotificationName("n", nullptr);
    delete context;
    center.postNotificationName("n", &me);
    EXPECT_EQ(mine, 2);
    EXPECT_EQ(any, 2);
}

TEST(TamsinNotifications, WorkerPostsArriveOnTheGuiThreadInOrder)
{
    tamsin::NotificationCenter center;
    std::vector<int> received;
    std::atomic<bool> offThread{false};
    center.addObserver("n", [&](const tamsin::Notification& n) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            offThread = true;
        }
        // A number that cannot be read is stored as -1 and fails the order check below.
        received.push_back(static_cast<int>(n.userInfo.find("i")->asInteger().value_or(-1)));
    });
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            vf::plist::Value info = vf::plist::Value::Dictionary();
            info.set("i", vf::plist::Value::Integer(i));
            center.postNotificationName("n", nullptr, info);
        }
    });
    // Joining first makes the next check firm: all 50 posts are made, but this thread has not run
    // its event loop since.
    worker.join();
    EXPECT_TRUE(received.empty()); // queued, not delivered on the worker
    ProcessEventsUntil([&] { return received.size() == 50; });
    // Asserted, not merely expected, because the loop below indexes 50 elements.
    ASSERT_EQ(received.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(received[static_cast<size_t>(i)], i);
    }
    EXPECT_FALSE(offThread);
}

TEST(TamsinGuiThread, WorkCrossesToTheGuiThreadInOrder)
{
    std::vector<int> order;
    EXPECT_TRUE(tamsin::isGuiThread());
    tamsin::runOnGuiThread([&] { order.push_back(0); }); // at once here
    EXPECT_EQ(order.size(), 1u);
    std::thread worker([&] {
        EXPECT_FALSE(tamsin::isGuiThread());
        for (int i = 1; i <= 20; ++i) {
            // The counter is copied, as it changes before the work runs. The list is held by
            // reference, so the queued work must have run before this test returns.
            tamsin::runOnGuiThread([&order, i] { order.push_back(i); });
        }
    });
    worker.join();
    // Unlike runOnGuiThread, this queues even when called on the GUI thread, so the list still has
    // one element and 21 lands behind the worker's twenty.
    tamsin::postToGuiThread([&] { order.push_back(21); });
    EXPECT_EQ(order.size(), 1u);
    ProcessEventsUntil([&] { return order.size() == 22; });
    ASSERT_EQ(order.size(), 22u);
    for (int i = 0; i <= 21; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

// ---- model

struct Row {
    // The tests compare the shared pointer to a Row and its type, not this number.
    int number = 0;
};

TEST(TamsinModel, ValuesAreCopiesAndObjectsStayOutOfTheSnapshot)
{
    const std::shared_ptr<tamsin::Model> model = tamsin::Model::create();
    vf::plist::Value info = vf::plist::Value::Dictionary();
    info.set("CODE", vf::plist::Value::String("TJ4520W"));
    ASSERT_TRUE(model->setValue(tamsin::kOLVInfoKey, info));
    // Changing the dictionary after it was stored must not reach the model.
    info.set("CODE", vf::plist::Value::String("changed"));
    EXPECT_EQ(*model->value(tamsin::kOLVInfoKey)->findString("CODE"), "TJ4520W");
    // A string with a NUL inside is refused. The length 3 is needed, since a string made from the
    // bare literal would end before the NUL.
    EXPECT_FALSE(model->setValue("bad", vf::plist::Value::String(std::string("a\0b", 3))));

    auto row = std::make_shared<Row>();
    row->number = 7;
    model->setObject("rows", row);
    EXPECT_EQ(model->object<Row>("rows"), row);
    EXPECT_EQ(model->object<std::string>("rows"), nullptr); // another type
    EXPECT_EQ(model->observer(), nullptr);
    EXPECT_EQ(model->snapshot().find("rows"), nullptr);
    EXPECT_NE(model->snapshot().find(tamsin::kOLVInfoKey), nullptr);

    model->setValue("rows", vf::plist::Value::Boolean(true)); // a value replaces the object
    EXPECT_EQ(model->object<Row>("rows"), nullptr);
    EXPECT_EQ(model->boolValue("rows"), std::optional<bool>(true));
    // Back to one owner: the model let go of its reference when the value took the object's place.
    EXPECT_EQ(row.use_count(), 1);

    vf::plist::Value entries = vf::plist::Value::Dictionary();
    entries.set("a", vf::plist::Value::String("1"));
    EXPECT_TRUE(model->addEntries(entries));
    EXPECT_FALSE(model->addEntries(vf::plist::Value::Array()));
    EXPECT_EQ(model->stringValue("a").value_or(""), "1");
    model->remove("a");
    EXPECT_FALSE(model->contains("a"));
}

TEST(TamsinModel, ManyThreadsShareOneModel)
{
    const std::shared_ptr<tamsin::Model> model = tamsin::Model::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The shared pointer is captured by value, so each thread holds the model alive for
        // itself.
        threads.emplace_back([model, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread writes only its own two keys, but the snapshot walks everyone's, so
                // reads and writes meet on the same data.
                model->setValue(std::string("k").append(std::to_string(t)), vf::plist::Value::Integer(i));
                model->setObject(std::string("o").append(std::to_string(t)), std::make_shared<Row>());
                (void)model->snapshot();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Eight k keys. The eight o keys hold objects, which a snapshot leaves out; with them it would
    // be 16.
    EXPECT_EQ(model->snapshot().entries().size(), 8u);
}

// ---- the settings file in the shared /tmp

// What the code run by `fn` writes to standard error.
std::string StandardErrorOf(const std::function<void()>& fn)
{
    // Empties the buffer first, or text written earlier would land in the capture file.
    std::fflush(stderr);
    VFTest::TempDir dir("tamsin-stderr");
    const int file = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Descriptor 2 itself is swapped, so output that bypasses stderr's buffer is caught too, as is
    // that of other threads. The code run must return normally, since nothing else puts the old
    // descriptor back.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    fn();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    return VFTest::ReadText(dir.file("err"));
}

// These tests share one fixed path in /tmp, so they must not run at the same time as each other or
// as anything else using it. They also need root, to plant files under another user's id.
class TamsinSettings : public ::testing::Test {
protected:
    void SetUp() override { ::unlink("/tmp/ZEAUserSettings.plist"); }
    void TearDown() override { ::unlink("/tmp/ZEAUserSettings.plist"); }

    // The settings file as nobody writes it (with Python's plistlib).
    static void PlantTheirs()
    {
        // O_EXCL makes the script fail if a file is already there, so the planted one is sure to
        // belong to uid 65534. Mode 0600 shuts out other ordinary users.
        const VFTest::RunResult run = VFTest::Run(
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
             "import os, plistlib\n"
             "fd = os.open('/tmp/ZEAUserSettings.plist', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
             "os.write(fd, plistlib.dumps({'CustomerID': 'theirs'}))\n"},
            {.mergeErrors = true});
        // A failed assertion returns only from this helper; the calling test goes on.
        ASSERT_EQ(run.status, 0) << run.out;
    }
};

TEST_F(TamsinSettings, AnotherUsersFileCountsAsMissingAndIsNamed)
{
    PlantTheirs();
    const std::string line = "tamsin: /tmp/ZEAUserSettings.plist not used: not ours, owner nobody (uid 65534)\n";
    EXPECT_EQ(StandardErrorOf([] {
                  EXPECT_FALSE(tamsin::loadUserSettingsFile());
                  // Updating does not fall back to creating a file, and it reports the foreign one
                  // again, hence the line twice in the expected output.
                  EXPECT_FALSE(tamsin::updateUserSettings("CustomerID", "mine")); // nothing to update
              }),
              line + line);
    EXPECT_NE(VFTest::ReadText("/tmp/ZEAUserSettings.plist").find("theirs"), std::string::npos);

    // What is no regular file is named too, with its kind.
    ::unlink("/tmp/ZEAUserSettings.plist");
    // This one belongs to the test's own user, so it is refused for its kind alone. The check must
    // also come without a blocking open, which on a FIFO would wait for a writer.
    ASSERT_EQ(::mkfifo("/tmp/ZEAUserSettings.plist", 0600), 0);
    EXPECT_EQ(StandardErrorOf([] { EXPECT_FALSE(tamsin::loadUserSettingsFile()); }),
              "tamsin: /tmp/ZEAUserSettings.plist not used: not a regular file (a FIFO), owner root (uid 0)\n");
}

TEST_F(TamsinSettings, AWriterThatCannotReplaceAnotherUsersFileSaysSo)
{
    PlantTheirs();
    // The installer's user (not root, who may replace anything) writes.
    VFTest::TempDir dir("tamsin-writer");
    // Lets the user 4242 reach into the folder, which the child needs once it has given up root.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string errors = dir.file("errors");
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The group goes first, because after the change of user the process may no longer change
        // it. Exit code 2 marks a failed setup, apart from 0 and 1 for the write itself, and _exit
        // skips the test framework's clean-up in the child.
        if (file < 0 || ::fchown(file, 4242, 4242) != 0 || ::dup2(file, STDERR_FILENO) < 0 ||
            ::setresgid(4242, 4242, 4242) != 0 || ::setresuid(4242, 4242, 4242) != 0) {
            ::_exit(2);
        }
        vf::plist::Value settings = vf::plist::Value::Dictionary();
        settings.set("AgreementCheck", vf::plist::Value::String("0"));
        ::_exit(tamsin::writeUserSettingsFile(settings) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // In a sticky /tmp only the owner of a file, the owner of the folder or root may replace it;
    // others get this error even though they can create files there.
    EXPECT_EQ(VFTest::ReadText(errors), "tamsin: cannot replace /tmp/ZEAUserSettings.plist: Operation not permitted, "
                                        "owner nobody (uid 65534)\n");
    EXPECT_NE(VFTest::ReadText("/tmp/ZEAUserSettings.plist").find("theirs"), std::string::npos);
}

} // namespace
