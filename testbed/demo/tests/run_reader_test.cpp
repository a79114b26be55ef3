// The installation demo's reading of a run: lines followed as files grow,
// progress lines and facts from what the installer, dpkg and the peers
// wrote, and the verdict built from those facts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/install/Install.h"
#include "testbed/demo/RunReader.h"
#include "testbed/support/VFTestTools.h"

namespace {

using VfDemo::Facts;
using VfDemo::RunReader;
using Strings = std::vector<std::string>;

// The calls build on one another: each newLines call goes on from where the previous one stopped,
// so the writes and the checks must stay in this order.
TEST(LineFollower, HandsOutCompleteLinesAsTheFileGrowsOrIsReplaced)
{
    VFTest::TempDir dir;
    const std::string path = dir.file("console.log");
    VfDemo::LineFollower follower(path);
    // The follower may be made before its file exists; a missing file gives an empty list, not an
    // error.
    EXPECT_TRUE(follower.newLines().empty()); // no file yet

    // "tw" has no newline yet, so it is held back; handing it out now would split one line in two.
    VFTest::WriteFile(path, std::string("one\ntw"));
    EXPECT_EQ(follower.newLines(), Strings{"one"});
    // The file is written whole again, 15 bytes after 6. "one" is not repeated, the held back "tw"
    // comes out completed as "two", and the carriage return before its newline is dropped.
    VFTest::WriteFile(path, std::string("one\ntwo\r\nthree\n")); // a longer copy, as the atomic writer leaves it
    EXPECT_EQ(follower.newLines(), (Strings{"two", "three"}));
    // With nothing added since the last call, no line comes out twice.
    EXPECT_TRUE(follower.newLines().empty());
    // Four bytes where 15 had been read: going on from the old position would miss "new"
    // altogether.
    VFTest::WriteFile(path, std::string("new\n")); // shorter: a new file, read from its start
    EXPECT_EQ(follower.newLines(), Strings{"new"});
}

// The lines of a run (as the installer's console, its trace and dpkg's log
// hold them) and the progress lines they make.
TEST(RunReader, EachStepMakesOneProgressLine)
{
    // One reader takes the whole table, since some lines mean something only after earlier ones;
    // the rows cannot be reordered or run alone.
    RunReader reader;
    // The reader asks this callback for the number in its downloading line. The 4 comes from here,
    // not from counting the archives requested, of which the table has two.
    reader.selectedComponents = [] { return 4; };
    // The source picks the reader's method in the loop below; an empty progress means that the
    // line must be swallowed without a progress line.
    struct Case {
        const char* source;
        std::string line;
        std::string progress;
    };
    // The rows follow a run from start to finish. The second archive request gives nothing because
    // the download is announced once. The first package gets its command line with no failure and
    // counts as ended with 0; the second is reported as ended with 2 before its command line,
    // which must not reset that status.
    const std::vector<Case> cases = {
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Hello World!!! ", ""},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Plugin Name:[Start.plugin] ", "Start: welcome and licence"},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Plugin Name:[ConnectionType.plugin] ", "Connection type"},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Plugin Name:[#Placeholder_KEY] ", ""},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Loading OLV 10.6 plugin ",
         "Printer: connection set-up (OLV_10_6)"},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Plugin Name:[Fetchwell.plugin] ",
         "Fetchwell: the software list"},
        {"record", "service GET /TS/GetDownloadList.aspx?CODE=TJ4520W 200",
         "Fetchwell: the service's software list (HTTP 200)"},
        {"trace", "    SALE_MODEL = \"TJ-4520W Series\";", ""},
        // Brightwork's errors are said once, from its console.
        {"trace", "Error : Mon Dec 14 2026 03:11 AM : ***ERROR*** Brightwork: no right to install: why ", ""},
        {"trace", "Error : Mon Dec 14 2026 03:11 AM : ***ERROR*** Plugin valid is NO ",
         "installer trace: ***ERROR*** Plugin valid is NO"},
        {"record", "service GET /files/PrinterDriver.zip 200", "Brightwork: downloading 4 components"},
        {"record", "service GET /files/Scrivane.zip 200", ""},
        {"record", "service GET /TS/GetCustomerID.aspx?CustomerID= 200",
         "Brightwork: the customer id from the service (HTTP 200)"},
        {"console", "installCompoentAtPath ----------->1:[/tmp/Download/PrinterDriver/Printer Driver.pkg]",
         "Brightwork: installing Printer Driver.pkg"},
        {"console", "Selecting previously unselected package velmora-printer-driver.", ""},
        {"dpkg", "2026-12-14 03:11:02 status installed velmora-printer-driver:all 3.10",
         "dpkg: velmora-printer-driver 3.10 installed"},
        {"dpkg", "2026-12-14 03:11:02 status unpacked velmora-printer-driver:all 3.10", ""},
        {"console",
         "installCompoentAtPath ----------->3 command=====[(\"/usr/bin/dpkg\", \"--install\", \"/tmp/Download/x\")]",
         ""},
        {"console", "installCompoentAtPath ----------->1:[/tmp/Download/Scrivane/Scrivane/Scrivane.pkg]",
         "Brightwork: installing Scrivane.pkg"},
        {"console", "Brightwork: the installation of /tmp/Download/Scrivane/Scrivane/Scrivane.pkg ended with 2",
         "Brightwork: Scrivane.pkg failed: the installer ended with status 2"},
        {"console", "installCompoentAtPath ----------->3 command=====[(...)]", ""},
        {"console", "Brightwork: cannot write /tmp/ZEAOLVInfo.plist", "Brightwork: cannot write /tmp/ZEAOLVInfo.plist"},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : [Installation Plugin] : Non Flat installer is YES ",
         "Brightwork: hands over to Quillon (-ZEANonFlatInstaller:YES)"},
        {"console", "2026-12-14 03:11:04.863 quillon[13383] SNMPStorage: cannot find key 'SNMP'",
         "Quillon: started, queries the printer"},
        {"console", "2026-12-14 03:11:05.871 quillon[13383] wait pump 1004 ms", ""},
        {"record", "printer GET /tlx/tlx.xml 200", "Quillon: read the printer's page /tlx/tlx.xml (HTTP 200)"},
        {"record", "service POST /TS/UploadResultZEA.aspx 200", "Quillon: report uploaded, HTTP 200"},
        {"trace", "Information : Mon Dec 14 2026 03:11 AM : Plugin Name:[Finish.plugin] ", "Finish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string progress;
        // The source is a C string, so it is turned into a std::string first; comparing the
        // pointers would compare addresses, not text.
        if (std::string(c.source) == "trace") {
            progress = reader.trace(c.line);
        } else if (std::string(c.source) == "console") {
            progress = reader.console(c.line);
        } else if (std::string(c.source) == "dpkg") {
            progress = reader.dpkgLog(c.line);
        } else {
            // What is left is a request record, whose method takes separate fields. Splitting at
            // blanks turns "service GET /files/Scrivane.zip 200" into server, method, target and
            // the number 200, so a target in the table must not contain a blank.
            std::istringstream words(c.line);
            std::string server, method, target;
            int status = 0;
            words >> server >> method >> target >> status;
            progress = reader.record(server, method, target, status);
        }
        EXPECT_EQ(progress, c.progress);
    }
    // The facts gathered over all the rows are checked once, after the loop.
    const Facts& f = reader.facts;
    // The assertion stops the test here if the count is wrong, since the indexing below would
    // otherwise run past the end.
    ASSERT_EQ(f.packages.size(), 2u);
    EXPECT_EQ(f.packages[0].file, "Printer Driver.pkg");
    EXPECT_TRUE(f.packages[0].ended);
    // No line reported a failure for this package, so the command line alone ends it with status
    // 0.
    EXPECT_EQ(f.packages[0].status, 0);
    EXPECT_EQ(f.packages[1].file, "Scrivane.pkg");
    EXPECT_TRUE(f.packages[1].ended);
    // The command line that came after the failure left the 2 in place.
    EXPECT_EQ(f.packages[1].status, 2);
    EXPECT_EQ(f.nonFlat, true);
    EXPECT_EQ(f.upload, 200);
    // Both lines are kept without their time and process prefix, even the second one, which made
    // no progress line.
    EXPECT_EQ(f.quillonLog, (Strings{"SNMPStorage: cannot find key 'SNMP'", "wait pump 1004 ms"}));
    EXPECT_FALSE(f.refused);
}

// A file the root helper refuses fails that package alone; dpkg's own
// failure keeps its status whatever the installer adds after it.
TEST(RunReader, PackagesRefusedOrFailedAreNotedWithTheirStatus)
{
    RunReader reader;
    // Both paths have blanks in folder or file names, so a package line cannot be read by
    // splitting it at blanks.
    const std::string scanner = "/tmp/Download/Scanner Driver/Scanner/ICDM.pkg";
    const std::string driver = "/tmp/Download/Print Driver/PrinterDriver/Printer Driver.pkg";
    reader.console("installCompoentAtPath ----------->1:[" + scanner + "]");
    // This line says that the package failed but not why; the reason comes with the next line.
    reader.console("installCompoentAtPath ----------->2 FAILED=====");
    // The path at the front is cut to the file name, while the same path inside the helper's
    // reason stays whole.
    EXPECT_EQ(reader.console("Brightwork: " + scanner + " was not installed: the installation helper refused " +
                             scanner + ": not the user's file"),
              "Brightwork: ICDM.pkg not installed: the installation helper refused " + scanner +
                  ": not the user's file");
    reader.console("installCompoentAtPath ----------->1:[" + driver + "]");
    // Here the command line comes before the failure, the reverse of the order in the table above;
    // the later failure must still replace the provisional success.
    reader.console("installCompoentAtPath ----------->3 command=====[dpkg -i]");
    // The text has "ended with" twice. The status is the number right after the package's path,
    // and the bracketed remark is left out of the progress line.
    EXPECT_EQ(reader.console("Brightwork: the installation of " + driver +
                             " ended with 1 (dpkg ended with status 1: the package was not installed)"),
              "Brightwork: Printer Driver.pkg failed: the installer ended with status 1");
    // One refused file is not a refused installation: with this fact set, the verdict would speak
    // of the whole run and not of the two packages.
    EXPECT_FALSE(reader.facts.refused);
    ASSERT_EQ(reader.facts.packages.size(), 2U);
    EXPECT_TRUE(reader.facts.packages[0].ended);
    // -2 is the status noted for a file the helper refused, which the verdict puts into words
    // instead of printing the number.
    EXPECT_EQ(reader.facts.packages[0].status, -2);
    EXPECT_TRUE(reader.facts.packages[1].ended);
    EXPECT_EQ(reader.facts.packages[1].status, 1);
    // The rest of the run is set to have gone well, so that the verdict has just the two packages
    // to name.
    reader.facts.autopilotStatus = 0;
    reader.facts.quillonRan = true;
    reader.facts.report = true;
    reader.facts.upload = 200;
    // Something is installed, though neither of these packages. Their own failures are still the
    // reasons given, ahead of any check against dpkg.
    reader.facts.installed = {{"velmora-quorrel", "1.02"}};
    // The failures are joined by semicolons in the order in which the packages began.
    EXPECT_EQ(Verdict(reader.facts), "FAILED: ICDM.pkg: not installed (the root helper refused the file); Printer "
                                     "Driver.pkg: not installed (the installer ended with status 1)");
}

// Folder names that come through the unpacker: Brightwork shows each path
// escaped to one line, and the reader takes what a line says of a package
// by the whole path its installation began with, never by the first match
// of a phrase. None of them gives OK, and neither does a console that says
// nothing of a failure while dpkg does not hold the package.
TEST(RunReader, HostileFolderNamesNeverGiveOk)
{
    // The remark itself contains both "ended with" and "was not installed", so a search for the
    // last match of a phrase would go wrong just as one for the first would.
    const std::string why = " (dpkg ended with status 1: the package was not installed)";
    struct Case {
        std::string folder; // the folder's name
        std::string shown;  // as the console shows it
        std::string ended;  // the line after the command's, after the path ("" for none)
        std::string progress;
        int status;
    };
    // In the first row the line reads "…/x ended with 0 (y/Fax.pkg ended with 1 (dpkg…": the first
    // match would give 0, the text after the whole path gives 1. The last two rows have no failure
    // line at all, so their status stays 0 and the verdict must catch them by other means.
    const std::vector<Case> cases = {
        {"x ended with 0 (y", "x ended with 0 (y", " ended with 1" + why,
         "Brightwork: Fax.pkg failed: the installer ended with status 1", 1},
        {"x\nended with 0 (y", "x\\nended with 0 (y", " ended with 1" + why,
         "Brightwork: Fax.pkg failed: the installer ended with status 1", 1},
        {"a was not installed: b", "a was not installed: b",
         " was not installed: the installation helper refused it: not the user's file",
         "Brightwork: Fax.pkg not installed: the installation helper refused it: not the user's file", -2},
        {"x ended with 0 (y", "x ended with 0 (y", "", "", 0},
        {"x\nended with 0 (y", "x\\nended with 0 (y", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown + c.ended);
        // This is the real path, which may hold a newline; the next one is what the console shows,
        // with a backslash and an "n" in its place.
        const std::string path = "/tmp/Download/Fax/" + c.folder + "/Fax.pkg";
        const std::string shown = "/tmp/Download/Fax/" + c.shown + "/Fax.pkg";
        RunReader reader;
        EXPECT_EQ(reader.console("installCompoentAtPath ----------->1:[" + shown + "]"),
                  "Brightwork: installing Fax.pkg");
        // A refused file is announced by the FAILED line and never reaches the command line; the
        // other rows go through the command line first.
        if (c.status == -2) {
            EXPECT_EQ(reader.console("installCompoentAtPath ----------->2 FAILED====="), "");
            EXPECT_EQ(reader.console("Brightwork: " + shown + c.ended), c.progress);
        } else {
            EXPECT_EQ(reader.console(
                          "installCompoentAtPath ----------->3 command=====[(\"/usr/bin/dpkg\", \"--install\", \"" +
                          shown + "\")]"),
                      "");
            // Without a further line the package keeps the status 0 that the command line gave it.
            if (!c.ended.empty()) {
                EXPECT_EQ(reader.console("Brightwork: the installation of " + shown + c.ended), c.progress);
            }
        }
        Facts& f = reader.facts;
        ASSERT_EQ(f.packages.size(), 1u);
        EXPECT_EQ(f.packages[0].status, c.status);
        // The path in the facts must lead back to the real folder once unescaped, newline
        // included.
        EXPECT_EQ(vf::install::UnescapedFromLine(f.packages[0].path), path);
        EXPECT_FALSE(f.refused);
        // The package name is filled in by hand, as none of the console lines fed here carries it.
        f.packages[0].package = "velmora-fax";
        f.autopilotStatus = 0;
        f.quillonRan = true;
        f.report = true;
        f.upload = 200;
        // Another package is held, so the verdict cannot fail merely because nothing is installed.
        // In the rows with status 0 it is the absence of velmora-fax that makes it fail.
        f.installed = {{"velmora-scrivane", "1.10"}};
        const std::string verdict = VfDemo::Verdict(f);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // tests the beginning. The bracketed reason is left open because it differs between the
        // rows.
        EXPECT_EQ(verdict.rfind("FAILED: Fax.pkg: not installed (", 0), 0u) << verdict;
    }
}

TEST(RunReader, RefusalsCancelsAndFailuresAreNotedWhicheverBackEndGaveThem)
{
    struct Case {
        std::string line;
        std::string progress;
        std::string refused;  // the fact noted ("" for none)
        std::string download; // "<archive> <code>"
        std::string autopilot;
    };
    // A failed download is reported by its archive name, not the full address. In the odd rows
    // "many" is no status and "abc" no process number, and the last line has no path in brackets,
    // so none of them may leave a fact behind.
    const std::vector<Case> cases = {
        {"Brightwork: no right to install: the right to install was refused (test script)",
         "Brightwork: no right to install: the right to install was refused (test script)",
         "the right to install was refused (test script)", "", ""},
        {"Brightwork: no right to install: the right to install was refused (pkexec exit status 126)",
         "Brightwork: no right to install: the right to install was refused (pkexec exit status 126)",
         "the right to install was refused (pkexec exit status 126)", "", ""},
        {"Brightwork: the download of https://127.0.0.1:4443/files/Scrivane.zip failed (-1011)",
         "Brightwork: the download of Scrivane.zip failed (error -1011)", "", "Scrivane.zip -1011", ""},
        {"autopilot: step 16 (installed): timed out after 180 s",
         "autopilot: step 16 (installed): timed out after 180 s", "", "", "step 16 (installed): timed out after 180 s"},
        // Odd lines are passed on, never misread.
        {"Brightwork: the download of nothing", "Brightwork: the download of nothing", "", "", ""},
        {"Brightwork: the installation of /x ended with many", "Brightwork: the installation of /x ended with many", "",
         "", ""},
        {"x quillon[abc] text", "", "", "", ""},
        {"installCompoentAtPath ----------->1:", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new reader for each row keeps the facts of one line from passing as those of the next.
        RunReader reader;
        EXPECT_EQ(reader.console(c.line), c.progress);
        // An unset refusal reads as the empty text, which lets rows with and without one share the
        // same check.
        EXPECT_EQ(reader.facts.refused.value_or(""), c.refused);
        std::string download;
        // With no failed download the loop does not run and the text stays empty, as the rows
        // without one expect.
        for (const auto& [archive, code] : reader.facts.failedDownloads)
            download = archive + " " + std::to_string(code);
        EXPECT_EQ(download, c.download);
        EXPECT_EQ(reader.facts.autopilotFailure, c.autopilot);
        // Even the line about /x adds no package, since no installation of that path had begun.
        EXPECT_TRUE(reader.facts.packages.empty());
    }

    // The right lost in the middle of an installation: the line after the
    // failure says why.
    RunReader reader;
    reader.console("installCompoentAtPath ----------->1:[/tmp/Download/Scanner/ICDM.pkg]");
    // A newline left at the end of the line does not keep it from being recognised.
    EXPECT_EQ(reader.console("installCompoentAtPath ----------->2 FAILED=====\n"), "");
    // Unlike a refused file, a lost helper ends the right to install, so this is noted as a
    // refusal of the run as well as told of the package.
    EXPECT_EQ(reader.console("Brightwork: /tmp/Download/Scanner/ICDM.pkg was not installed: the installation helper "
                             "was lost while installing it"),
              "Brightwork: the right to install was lost at ICDM.pkg (the installation helper was lost while "
              "installing it)");
    EXPECT_EQ(reader.facts.refused.value_or(""),
              "the right to install was lost at ICDM.pkg (the installation helper was lost while installing it)");
    // A status of -1 stands for a request that got no answer, which differs from an upload that
    // never took place and leaves the fact unset.
    EXPECT_EQ(reader.record("service", "POST", "/TS/UploadResultZEA.aspx", -1),
              "Quillon: the report upload got no answer");
    EXPECT_EQ(reader.facts.upload, -1);
}

// A package whose installation ended with `status`, from its folder and the
// Debian package it holds.
VfDemo::PackageRun Package(const std::string& folder, const std::string& file, const std::string& package,
                           int status = 0)
{
    // The values are given in the order file, ended, status, path, package. The package counts as
    // ended; a test that needs an unfinished one clears that itself. Package("Scanner",
    // "ICDM.pkg", "velmora-icdm") gets the path /tmp/Download/Scanner/ICDM.pkg and status 0.
    return {file, true, status, "/tmp/Download/" + folder + "/" + file, package};
}

// A whole run that went through: five packages, the report uploaded.
Facts Through()
{
    Facts f;
    // Each package named here has its entry in the installed list below; removing one from either
    // side alone changes the verdict.
    f.packages = {Package("Print Driver/PrinterDriver", "Printer Driver.pkg", "velmora-printer-driver"),
                  Package("Print Driver/PrinterDriver", "Uninstaller.pkg", "velmora-uninstaller"),
                  Package("Scan Driver/Scanner/Packages", "Quorrel.pkg", "velmora-quorrel"),
                  Package("Scan Driver/Scanner/Packages", "ICDM.pkg", "velmora-icdm"),
                  Package("Scrivane/Scrivane", "Scrivane.pkg", "velmora-scrivane")};
    f.autopilotStatus = 0;
    f.quillonRan = true;
    f.report = true;
    f.upload = 200;
    f.installed = {{"velmora-icdm", "1.02"},
                   {"velmora-printer-driver", "3.10"},
                   {"velmora-quorrel", "1.02"},
                   {"velmora-scrivane", "1.10"},
                   {"velmora-uninstaller", "1.0"}};
    f.pictures = 7;
    f.picturesFolder = "/work/build/release/artifacts/installation";
    // The verdict shows one decimal, so 16.46 comes out as "16.5 s".
    f.seconds = 16.46;
    return f;
}

TEST(Verdict, OneLineNamesWhatFailedAndWhy)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(Facts&);
        std::string verdict;
    };
    // Each row changes the run that went through, so its verdict shows what that change alone
    // brings about, and how several failures are put together.
    const std::vector<Case> cases = {
        {"through", [](Facts&) {},
         "OK: 5 packages installed, report uploaded (HTTP 200), 7 pictures in "
         "/work/build/release/artifacts/installation, 16.5 s"},
        {"one of each",
         [](Facts& f) {
             // One package and one picture check the singular forms; the 201 checks that success
             // is not limited to HTTP 200.
             f.packages = {Package("Scanner", "ICDM.pkg", "velmora-icdm")};
             f.installed = {{"velmora-icdm", "1.02"}};
             f.pictures = 1;
             f.upload = 201;
         },
         "OK: 1 package installed, report uploaded (HTTP 201), 1 picture in "
         "/work/build/release/artifacts/installation, 16.5 s"},
        {"a failed package", [](Facts& f) { f.packages[0].status = 2; },
         "FAILED: Printer Driver.pkg: not installed (the installer ended with status 2)"},
        {"two failed packages",
         [](Facts& f) {
             f.packages[0].status = 1;
             f.packages[1].status = -2;
         },
         "FAILED: Printer Driver.pkg: not installed (the installer ended with status 1); Uninstaller.pkg: not "
         "installed (the root helper refused the file)"},
        {"an installation that did not end", [](Facts& f) { f.packages[1].ended = false; },
         "FAILED: Uninstaller.pkg: not installed (its installation did not end)"},
        {"a refusal",
         [](Facts& f) {
             // Starting from empty facts, nothing is installed, reported or uploaded, yet the
             // refusal alone is named: what follows from it is not listed as further failures.
             f = Facts();
             f.autopilotStatus = 0;
             f.refused = "the right to install was refused (pkexec exit status 126)";
         },
         "FAILED: installation refused: the right to install was refused (pkexec exit status 126)"},
        {"a cancel",
         [](Facts& f) {
             // A cancel hides its consequences in the same way.
             f = Facts();
             f.autopilotStatus = 0;
             f.cancelled = true;
         },
         "FAILED: installation cancelled: the user cancelled the downloads"},
        {"no Quillon", [](Facts& f) { f.quillonRan = false; }, "FAILED: report: Quillon did not run"},
        {"no report",
         [](Facts& f) {
             // The exit status 3 goes into the message about the missing report and is not added
             // as a second failure.
             f.report = false;
             f.quillonStatus = 3;
         },
         "FAILED: report: Quillon wrote no /tmp/result.xml (exit status 3)"},
        {"no upload", [](Facts& f) { f.upload.reset(); }, "FAILED: report upload: the service received no report"},
        {"no answer to the upload", [](Facts& f) { f.upload = -1; },
         "FAILED: report upload: the service sent no answer"},
        {"an upload refused", [](Facts& f) { f.upload = 500; }, "FAILED: report upload: the service answered HTTP 500"},
        {"Quillon's own failure", [](Facts& f) { f.quillonStatus = 1; }, "FAILED: Quillon: ended with status 1"},
        {"a failed download and the autopilot stopped",
         [](Facts& f) {
             // Three failures at once fix their order: downloads, then the installer, then the
             // report.
             f.failedDownloads = {{"Scrivane.zip", -1011}};
             f.autopilotStatus = 2;
             f.autopilotFailure = "step 16 (installed): timed out after 180 s";
             f.quillonRan = false;
         },
         "FAILED: Scrivane.zip: the download failed (error -1011); installer: the autopilot stopped at step 16 "
         "(installed): timed out after 180 s; report: Quillon did not run"},
        {"the installer killed", [](Facts& f) { f.autopilotStatus = -1; },
         "FAILED: installer: tamsin-autopilot did not end and was killed"},
        {"a leftover", [](Facts& f) { f.killed = {"QuillonNSURL -ZEANonFlatInstaller:YES"}; },
         "FAILED: QuillonNSURL -ZEANonFlatInstaller:YES: still running at the deadline, killed"},
        // What this run did: a run that began no installation installed
        // nothing, whatever the system root held before it.
        {"nothing new to install", [](Facts& f) { f.packages.clear(); },
         "OK: nothing new to install (5 packages already in the system root), report uploaded (HTTP 200), 7 pictures "
         "in /work/build/release/artifacts/installation, 16.5 s"},
        {"one new beside those there",
         [](Facts& f) {
             // The installed list now holds six packages while one installation is left in the
             // run; the verdict counts the run's own, hence 1.
             f.packages.resize(1);
             f.installed["velmora-fax"] = "1.0";
         },
         "OK: 1 package installed, report uploaded (HTTP 200), 7 pictures in "
         "/work/build/release/artifacts/installation, 16.5 s"},
        {"nothing installed",
         [](Facts& f) {
             // An empty run passes when packages are already there, as in the row above that has
             // nothing new to install; with that list empty too, it fails.
             f.packages.clear();
             f.installed.clear();
         },
         "FAILED: packages: none is installed"},
        // The console's word is not enough: dpkg must hold each package.
        {"a package dpkg does not hold", [](Facts& f) { f.installed.erase("velmora-quorrel"); },
         "FAILED: Quorrel.pkg: not installed (dpkg does not hold velmora-quorrel as installed under the system root)"},
        {"a file holding no package", [](Facts& f) { f.packages[4].package.clear(); },
         "FAILED: Scrivane.pkg: not installed (no Debian package could be read from it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The facts are built anew for each row, so no change carries over.
        Facts f = Through();
        c.change(f);
        EXPECT_EQ(VfDemo::Verdict(f), c.verdict);
    }
}

TEST(Verdict, TheLogTextsThatReadLikeErrorsAreExplainedWhenPrinted)
{
    Facts f;
    EXPECT_TRUE(VfDemo::Explanations(f).empty());
    // Four lines go in and three explanations come out: the "wait pump" line is routine and gets
    // none.
    f.quillonLog = {"GetPropListFromURL CFURLCreateDataAndPropertiesFromResource found a problem [2]",
                    "Cannot get the value", "SNMPStorage: cannot find key 'SNMP'", "wait pump 1004 ms"};
    const std::vector<std::string> explained = VfDemo::Explanations(f);
    // A wrong count stops the test before the entries are indexed.
    ASSERT_EQ(explained.size(), 3u);
    // Only the beginning is compared: the quoted log line and the first words of its explanation.
    // The rest may be reworded without breaking the test.
    EXPECT_EQ(explained[0].rfind("\"GetPropListFromURL CFURLCreateDataAndPropertiesFromResource found a problem "
                                 "[2]\": Quillon's SNMP settings file",
                                 0),
              0u);
    EXPECT_EQ(explained[2].rfind("\"SNMPStorage: cannot find key 'SNMP'\": no SNMP version is stored yet", 0), 0u);
    // Replacing the log leaves one known line, so explanations come from the lines present and not
    // from a fixed list.
    f.quillonLog = {"SNMPStorage: cannot find key 'SNMP'"};
    EXPECT_EQ(VfDemo::Explanations(f).size(), 1u);
}

} // namespace
