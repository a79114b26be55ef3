// The row object's downloads against the simulated maker's service (HTTPS,
// the test CA): the bytes curl gets, the request's exact head, answers with
// and without a length, slow and failing answers, redirects, error pages, a
// closed port, no network, no name service, an unwritable folder, retries and
// cancel. In the sandbox runner (private /tmp, network and mount namespaces),
// on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "installer_host/kit/NotificationCenter.h"
#include "platform/http/Http.h"
#include "plugins/brightwork/core/Download.h"
#include "plugins/brightwork/pane/BDObject.h"
#include "plugins/common/tests/PluginTestSupport.h"
#include "testbed/web/WebPeer.h"

namespace fs = std::filesystem;
using PluginTest::WaitFor;
using Strings = std::vector<std::string>;

namespace {

// The one destination for the downloads in these tests; a test that checks whether it exists has
// to clear it between cases.
const std::string kTarget = "/tmp/Download/component.bin";

// Every notification a row object posts, as "name" or "name path".
class Journal {
public:
    // The empty name subscribes to every notification, and the last argument narrows that to the
    // given object. Create the journal before the download starts, or the first entries are
    // missed.
    explicit Journal(const BDObject* object)
    {
        m_token = tamsin::NotificationCenter::defaultCenter().addObserver(
            "",
            [this](const tamsin::Notification& note) {
                std::string line = note.name;
                // findString gives null for a note without a path, so such a line is the bare
                // name, as in "TestTest" against "downloadinfoo /tmp/Download/component.bin".
                if (const std::string* path = note.userInfo.findString("Path")) line += " " + *path;
                lines.push_back(line);
            },
            object);
    }
    // The observer holds this object's address, so it has to be gone before the lines are
    // destroyed.
    ~Journal() { tamsin::NotificationCenter::defaultCenter().removeObserver(m_token); }
    Strings lines;

private:
    tamsin::NotificationCenter::Token m_token = 0;
};

// Gives each test a fresh body file and no left-over download folder. A test calls start() with
// its routes first, since download() takes the service's address from the running peer.
class Download : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ignored;
        fs::remove_all(brightwork::kDownloadFolder, ignored);
        // The fixed seed makes the same bytes on every run, and their irregular pattern makes a
        // lost, repeated or misplaced block show in a comparison.
        std::mt19937 random(5);
        // 3145745 bytes: large enough to arrive in several pieces, and the odd 17 bytes leave a
        // short last piece behind the whole mebibytes.
        body.resize(3 * 1024 * 1024 + 17);
        for (char& c : body) c = static_cast<char>(random());
        VFTest::WriteFile(dir.file("body.bin"), body);
    }

    // Takes the routes as a JSON array and wraps them in the table object the peer reads. It
    // returns void because ASSERT_TRUE can only be used in such a function.
    void start(const std::string& routes)
    {
        VFTestbed::WebPeerOptions options;
        options.only = "service";
        options.filesDir = dir.path();
        options.table = "{\"routes\": " + routes + "}";
        peer = std::make_unique<VFTestbed::WebPeer>(options);
        std::string error;
        ASSERT_TRUE(peer->start(&error)) << error;
        // Written after the peer has started, because the base address and the CA file are asked
        // from the running peer.
        PluginTest::UseConfiguration(dir.file("suite.plist"),
                                     {{"ServiceBaseAddress", peer->serviceBase()}, {"ServiceCAFile", peer->caFile()}});
    }

    // How one download ended. Both flags stay false if the wait ran out, and the count shows
    // whether a failure was reported more than once.
    struct Outcome {
        bool completed = false;
        bool failed = false;
        int failures = 0;
    };
    // Downloads `address` (a path on the service, or a whole address) and
    // waits for the end.
    Outcome download(BDObject& object, const std::string& address, int waitMs = 20000)
    {
        Outcome outcome;
        // A failure arrives through this callback, while completion arrives as a notification, so
        // both have to be hooked before the download begins.
        object.failed = [&outcome](BDObject*) {
            outcome.failed = true;
            ++outcome.failures;
        };
        tamsin::NotificationCenter::Token done = tamsin::NotificationCenter::defaultCenter().addObserver(
            "downloadcompleted", [&outcome](const tamsin::Notification&) { outcome.completed = true; }, &object);
        const std::string url = address.rfind("http", 0) == 0 ? address : peer->serviceBase() + address;
        object.webDriverDownloading(url, kTarget);
        // A non-fatal check, so that a time-out still reaches the unhooking below.
        EXPECT_TRUE(WaitFor([&] { return outcome.completed || outcome.failed; }, waitMs)) << url;
        // Keeps the event loop going a little longer with the hooks in place, so that a second,
        // surplus report would still be counted.
        PluginTest::Spin(50);
        // Both hooks refer to the local outcome, so neither may outlive this call; the row object
        // itself lives on in the test.
        tamsin::NotificationCenter::defaultCenter().removeObserver(done);
        object.failed = nullptr;
        return outcome;
    }

    VFTest::TempDir dir{"bw-download"};
    std::string body;
    // Declared after the folder it serves from, so it is destroyed first and the files outlast the
    // service.
    std::unique_ptr<VFTestbed::WebPeer> peer;
};

} // namespace

TEST_F(Download, GetsCurlsBytesWithTheDesignedRequest)
{
    start(R"([{"path": "/files/body.bin", "answer": {"file": "body.bin"}}])");
    BDObject object;
    Journal journal(&object);
    const Outcome outcome = download(object, "/files/body.bin");
    ASSERT_TRUE(outcome.completed);
    EXPECT_EQ(VFTest::ReadText(kTarget), body);
    // An independent client fetches the same file with the same CA. -sS hides the progress meter
    // but keeps error text, which the merged output then shows if the status is not 0.
    const VFTest::RunResult curl = VFTest::Run({"curl", "-sS", "--cacert", peer->caFile(), "-o", dir.file("curl.bin"),
                                                peer->serviceBase() + "/files/body.bin"},
                                               {.mergeErrors = true});
    ASSERT_EQ(curl.status, 0) << curl.out;
    EXPECT_EQ(VFTest::ReadText(kTarget), VFTest::ReadText(dir.file("curl.bin")));
    // The whole list is compared, so an extra, missing or reordered notification fails the test.
    EXPECT_EQ(journal.lines, (Strings{"TestTest", "downloadinfoo " + kTarget, "downloadcompleted"}));
    EXPECT_EQ(object.double_percent(), 100.0);
    EXPECT_EQ(object.discreteProgress().value, 100.0);
    EXPECT_EQ(object.getErrcodeStr(), 0);
    EXPECT_EQ(object.expectedContentLength(), static_cast<int64_t>(body.size()));
    const std::vector<VFTestbed::WebRecord> records = peer->records();
    ASSERT_GE(records.size(), 1u);
    // The row object asked before curl did, so its request is the first record. Comparing the full
    // head pins the headers, their order and the absence of others.
    EXPECT_EQ(records[0].head,
              "GET /files/body.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer->servicePort()) +
                  "\r\nUser-Agent: " + vf::http::kUserAgent + "\r\nAccept: " + vf::http::kAccept + "\r\n\r\n");
    EXPECT_FALSE(records[0].hasHeader("Accept-Encoding"));
    struct stat st {};
    ASSERT_EQ(::stat(brightwork::kDownloadFolder, &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Download, PercentagesFollowTheAnnouncedLengthOnly)
{
    start(R"([
      {"path": "/files/unknown.bin", "answer": {"file": "body.bin", "contentLength": false}},
      {"path": "/files/slow.bin", "answer": {"file": "body.bin", "trickle": {"bytes": 1048576, "interval": 0.2}}}])");
    BDObject unknown;
    std::vector<double> seen;
    // Records the percentage at each change report; both halves of the test fill the same vector.
    unknown.changed = [&](BDObject* o) { seen.push_back(o->double_percent()); };
    ASSERT_TRUE(download(unknown, "/files/unknown.bin").completed);
    // Without an announced length the expected length reads -1, and there is nothing to compute a
    // percentage from.
    EXPECT_EQ(unknown.expectedContentLength(), -1);
    EXPECT_EQ(seen, std::vector<double>{100.0}); // nothing until the end
    EXPECT_EQ(VFTest::ReadText(kTarget), body);

    BDObject slow;
    seen.clear();
    slow.changed = [&](BDObject* o) { seen.push_back(o->double_percent()); };
    ASSERT_TRUE(download(slow, "/files/slow.bin").completed);
    // Three values are needed for the next-to-last one to be a true intermediate step. At 1048576
    // bytes per piece, the first piece alone is about 33 percent of the body.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Together with the sorted order, a next-to-last value below 100 proves that 100 is reported
    // exactly once, at the end.
    EXPECT_GT(seen[seen.size() - 2], 0.0);
    EXPECT_LT(seen[seen.size() - 2], 100.0);
    EXPECT_EQ(seen.back(), 100.0);
}

TEST_F(Download, EndsAsDesignedForEachAnswer)
{
    // The trickle answer sends 12 bytes 0.3 seconds apart, over three seconds in all. That exceeds
    // the one-second idle limit set below, but no single gap does, so it must succeed.
    start(R"([
      {"path": "/files/trickle.bin", "answer": {"body": "0123456789ab", "trickle": {"bytes": 1, "interval": 0.3}}},
      {"path": "/files/moved.bin", "answer": {"status": 302, "location": "@SERVICE@/files/body.bin"}},
      {"path": "/files/elsewhere.bin", "answer": {"status": 302, "location": "ftp://127.0.0.1/x"}},
      {"path": "/files/missing.bin", "answer": {"status": 404, "body": "<html>gone</html>"}},
      {"path": "/files/broken.bin", "answer": {"status": 500, "body": "<html>error</html>"}},
      {"path": "/files/cut.bin", "answer": {"file": "body.bin", "cutAfter": 1000}},
      {"path": "/files/silent.bin", "answer": {"silent": true}},
      {"path": "/files/twice.bin", "answers": [{"times": 2, "silent": true}, {"file": "body.bin"}]}])");
    struct Case {
        std::string path;
        bool completed;
        int error;
        size_t requests;   // attempts the service saw
        int notifications; // "downloadinfoo" posted
    };
    // Error pages and the refused redirect end after one request, while cut and silent answers use
    // three attempts. "downloadinfoo" follows attempts whose answer was accepted: three times for
    // the cut file, not at all for silence. The moved file counts two requests because the
    // redirect and its target are both seen.
    const std::vector<Case> cases = {
        {"/files/trickle.bin", true, 0, 1, 1}, // slow but steady: no time-out
        {"/files/moved.bin", true, 0, 2, 1},
        {"/files/elsewhere.bin", false, 1, 1, 0}, // redirects stay on http and https
        {"/files/missing.bin", false, -1011, 1, 0},
        {"/files/broken.bin", false, -1011, 1, 0},
        {"/files/cut.bin", false, -1005, 3, 3},
        {"/files/silent.bin", false, -1001, 3, 0},
        {"/files/twice.bin", true, 0, 3, 1},
    };
    for (const Case& c : cases) {
        // One service runs for all cases and its records add up, so only the growth since this
        // point belongs to the case.
        const size_t before = peer->records().size();
        BDObject object;
        // Long enough for the 0.3-second trickle, short enough that three silent attempts do not
        // use up the 20-second wait.
        object.setIdleTimeout(std::chrono::milliseconds(1000));
        Journal journal(&object);
        const Outcome outcome = download(object, c.path);
        EXPECT_EQ(outcome.completed, c.completed) << c.path;
        EXPECT_EQ(outcome.failures, c.completed ? 0 : 1) << c.path;
        EXPECT_EQ(object.getErrcodeStr(), c.error) << c.path;
        peer->waitForRecords(before + c.requests); // a request that got no answer may be recorded late
        EXPECT_EQ(peer->records().size() - before, c.requests) << c.path;
        // "TestTest" is expected once per download, not per attempt: the cut file gives one of
        // these beside three "downloadinfoo".
        const long testTests = std::count(journal.lines.begin(), journal.lines.end(), "TestTest");
        const long infos = std::count(journal.lines.begin(), journal.lines.end(), "downloadinfoo " + kTarget);
        EXPECT_EQ(testTests, 1) << c.path;
        EXPECT_EQ(infos, c.notifications) << c.path;
        // A failed download must leave no partial file, even for the cut answer, where 1000 bytes
        // were sent.
        EXPECT_EQ(fs::exists(kTarget), c.completed) << c.path;
        // The trickle answer carries its own 12 characters instead of the body file.
        if (c.completed && c.path != "/files/trickle.bin") {
            EXPECT_EQ(VFTest::ReadText(kTarget), body) << c.path;
        }
        const std::string status = brightwork::StatusKey(object.state());
        EXPECT_EQ(status, c.completed ? "Downloaded" : "Fail") << c.path;
        std::error_code ignored;
        // Otherwise the file of a completed case could pass for the result of the next one.
        fs::remove(kTarget, ignored);
    }
}

TEST_F(Download, WithoutNetworkNameServiceOrFolder)
{
    start(R"([{"path": "/files/body.bin", "answer": {"file": "body.bin"}}])");
    // A closed port: no retry.
    {
        BDObject object;
        const Outcome outcome = download(object, "https://127.0.0.1:1/files/body.bin");
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(object.getErrcodeStr(), vf::http::kErrorCannotConnectToHost);
        EXPECT_EQ(object.retries(), 0);
    }
    // The loopback link down and without its address (no route left): not
    // connected, retried twice.
    {
        // Changes only the runner's private network namespace.
        ASSERT_EQ(VFTest::Run({"ip", "link", "set", "lo", "down"}).status, 0);
        ASSERT_EQ(VFTest::Run({"ip", "addr", "flush", "dev", "lo"}).status, 0);
        BDObject object;
        const Outcome outcome = download(object, "/files/body.bin");
        // The loopback is restored before the expectations, because a later block reaches the
        // service through it again.
        ASSERT_EQ(VFTest::Run({"ip", "addr", "add", "127.0.0.1/8", "dev", "lo"}).status, 0);
        ASSERT_EQ(VFTest::Run({"ip", "link", "set", "lo", "up"}).status, 0);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(object.getErrcodeStr(), vf::http::kErrorNotConnectedToInternet);
        // Two retries mean three attempts in all.
        EXPECT_EQ(object.retries(), 2);
    }
    // Names from files only, and this one is nowhere: host not found.
    {
        VFTest::WriteFile(dir.file("nsswitch.conf"), std::string("hosts: files\n"));
        // The bind mount covers the system's file without changing it, and unmounting uncovers it
        // again. With "files" as the only source, no DNS query is made for the name, whose
        // .invalid ending is reserved.
        ASSERT_EQ(::mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr), 0);
        BDObject object;
        const Outcome outcome = download(object, "https://printer-software.invalid/files/body.bin");
        ::umount("/etc/nsswitch.conf");
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(object.getErrcodeStr(), vf::http::kErrorCannotFindHost);
        EXPECT_EQ(object.retries(), 2);
    }
    // A folder that cannot be written: "Canceled", no retry, nothing there.
    {
        std::string error;
        // The folder has to exist before it can serve as a mount point.
        ASSERT_TRUE(brightwork::EnsureDownloadFolder(error)) << error;
        // Binding the folder onto itself makes it a mount of its own, which the next call can turn
        // read-only without touching the rest of /tmp. A read-only mount stops root too, which
        // permission bits would not.
        ASSERT_EQ(::mount(brightwork::kDownloadFolder, brightwork::kDownloadFolder, nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, brightwork::kDownloadFolder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        BDObject object;
        const Outcome outcome = download(object, "/files/body.bin");
        ::umount(brightwork::kDownloadFolder);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(object.getErrcodeStr(), vf::http::kErrorCannotWriteToFile);
        EXPECT_EQ(object.discreteProgress().value, 0.0);
        // A write failure shows as "Canceled", unlike the network and server failures above, which
        // show as "Fail".
        EXPECT_EQ(brightwork::StatusKey(object.state()), "Canceled");
        EXPECT_FALSE(fs::exists(kTarget));
    }
    // A download folder that is a link is not ours: nothing is written through it.
    {
        // The real folder has to go first, as the link takes its name.
        fs::remove_all(brightwork::kDownloadFolder);
        fs::create_directories(dir.file("elsewhere"));
        fs::create_directory_symlink(dir.file("elsewhere"), brightwork::kDownloadFolder);
        BDObject object;
        const Outcome outcome = download(object, "/files/body.bin");
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(object.getErrcodeStr(), vf::http::kErrorCannotWriteToFile);
        // Looks at the link's target, where a file written through the link would have landed.
        EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
        // Removes the link itself, not the folder it points to.
        fs::remove(brightwork::kDownloadFolder);
    }
}

namespace {

// What a reader running as `uid` (a child process) gets from resetting the
// download folder, then from making sure of it, each problem said through
// SayDownloadFolderProblem: "<reset ok> <ensure ok>\n<reset error>\n<ensure
// error>\n", and what went to standard error.
std::pair<std::string, std::string> FolderAs(uid_t uid)
{
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {"no pipe", ""};
    // A child is needed because giving up all three user ids cannot be undone, and the test
    // process still needs root to plant the next folder.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], STDERR_FILENO);
        // The group goes first: once the user id is no longer root, changing the group is not
        // permitted. _exit leaves without running the test program's exit handlers or flushing its
        // copied buffers.
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) _exit(3);
        std::string reset;
        std::string ensure;
        const bool resetOk = brightwork::ResetDownloadFolder(reset);
        if (!resetOk) brightwork::SayDownloadFolderProblem(reset);
        const bool ensureOk = brightwork::EnsureDownloadFolder(ensure);
        if (!ensureOk) brightwork::SayDownloadFolderProblem(ensure);
        // A bool prints as 1 or 0, so success of both gives "1 1" followed by two empty lines.
        const std::string text =
            std::to_string(resetOk) + " " + std::to_string(ensureOk) + "\n" + reset + "\n" + ensure + "\n";
        _exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Stays -1 if waitpid fails, which does not count as a normal exit and so fails the check
    // below.
    int status = -1;
    ::waitpid(child, &status, 0);
    // Reads a pipe to its end, which comes only when no write end is open: the parent closed its
    // own above and the child has exited. Since reading starts after the wait, the child's output
    // has to fit in the pipe's buffer, as these few lines do.
    auto drain = [](int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    };
    std::pair<std::string, std::string> said{drain(out[0]), drain(err[0])};
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as uid " << uid << " did not run";
    return said;
}

} // namespace

// A download folder made by another user first blocks the downloads (the
// name stays), and the reason says whose it is and what to do, once.
TEST_F(Download, AnotherUsersDownloadFolderIsNamedWithWhatToDo)
{
    constexpr uid_t kNobody = 65534;
    constexpr uid_t kUser = 4242;
    const std::string folder = brightwork::kDownloadFolder;
    const std::string remedy = ": ask that user or an administrator to remove it, then start the installation again";
    // Returns a closure instead of acting at once, so that each case plants its folder only when
    // its turn comes. The inner capture is by value because owner and mode are gone by then.
    auto made = [&](uid_t owner, mode_t mode) {
        return [=] {
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
            // Sets the mode explicitly, since the one from creation depends on the umask.
            ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        uid_t reader;
        std::string line; // the reason of both; empty: both work
    };
    // Ownership decides, not access: uid 4242 could write to the folder with mode 0777, yet it is
    // refused like the private one. Root may take over another user's folder, and a user's own
    // open folder is repaired by the reset.
    const Case cases[] = {
        {"another user's private folder", made(kNobody, 0700), kUser,
         folder + " belongs to nobody (uid 65534)" + remedy},
        {"another user's folder open to all", made(kNobody, 0777), kUser,
         folder + " belongs to nobody (uid 65534)" + remedy},
        {"another user's link",
         [&] {
             fs::create_directories(dir.file("elsewhere"));
             fs::create_directory_symlink(dir.file("elsewhere"), folder);
             // lchown changes the owner of the link; chown would follow it and change the target.
             ASSERT_EQ(::lchown(folder.c_str(), kNobody, kNobody), 0);
         },
         kUser, folder + " is a link of nobody (uid 65534)" + remedy},
        {"another user's folder, for root", made(kNobody, 0700), 0, ""},
        {"the user's own folder open to all", made(kUser, 0777), kUser, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Clears what the previous case planted; for a link, only the link goes.
        fs::remove_all(folder, ignored);
        c.plant();
        const auto [result, said] = FolderAs(c.reader);
        if (c.line.empty()) {
            EXPECT_EQ(result, "1 1\n\n\n");
            EXPECT_EQ(said, "");
            struct stat st {};
            // lstat does not follow links, so a link to a good folder would not pass as a folder.
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, c.reader);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_EQ(result, "0 0\n" + c.line + "\n" + c.line + "\n");
            // The child passes the same reason on twice, after the reset and after the check, but
            // standard error may carry it only once.
            EXPECT_EQ(said, "Brightwork: " + c.line + "\n");
        }
    }
    fs::remove_all(folder);
    // A folder of the user's that others may write to is refused without a
    // reset, with its own remedy.
    made(0, 0777)();
    std::string error;
    // Called in the test process itself, which owns the folder. Ensuring alone leaves the wrong
    // mode and refuses, where the reset in the last case above made it 0700.
    EXPECT_FALSE(brightwork::EnsureDownloadFolder(error));
    EXPECT_EQ(error, folder + " is open to others (mode 0777): remove it or make it private (chmod 700 " + folder +
                         "), then start the installation again");
    fs::remove_all(folder);
}

TEST_F(Download, ThreeTimeOutsFailWithTheLastAndCancelReportsNothing)
{
    // At 65536 bytes every 0.2 seconds the slow file takes nearly ten seconds, which leaves ample
    // time to cancel it midway.
    start(R"([
      {"path": "/files/silent.bin", "answer": {"silent": true}},
      {"path": "/files/slow.bin", "answer": {"file": "body.bin", "trickle": {"bytes": 65536, "interval": 0.2}}}])");
    BDObject object;
    object.setIdleTimeout(std::chrono::milliseconds(1000));
    Journal journal(&object);
    const Outcome outcome = download(object, "/files/silent.bin");
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(object.getErrcodeStr(), vf::http::kErrorTimedOut);
    // Three silent attempts leave only this one entry, as no answer came that could be announced.
    EXPECT_EQ(journal.lines, Strings{"TestTest"});

    BDObject cancelled;
    bool failed = false;
    cancelled.failed = [&](BDObject*) { failed = true; };
    // Started directly, because download() would wait for an end that a cancelled download does
    // not report.
    cancelled.webDriverDownloading(peer->serviceBase() + "/files/slow.bin", kTarget);
    // Waits until some bytes are counted, so that the cancel hits a transfer under way and not one
    // still connecting.
    ASSERT_TRUE(WaitFor([&] { return cancelled.double_percent() > 0; }, 10000));
    cancelled.CancelDownload();
    // Gives a late failure report, or a further piece of the trickle, time to show up before the
    // checks.
    PluginTest::Spin(500);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(cancelled.downloading());
    EXPECT_EQ(cancelled.getCancelstatus(), "CancelDownload");
    EXPECT_EQ(cancelled.discreteProgress().value, 0.0);
    EXPECT_EQ(brightwork::StatusKey(cancelled.state()), "Canceled");
    // The part received before the cancel must not stay behind.
    EXPECT_FALSE(fs::exists(kTarget));
}
