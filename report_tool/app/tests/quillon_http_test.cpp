// HTTPDownload against the simulated printer page and HTTPUpload against the
// simulated maker's service (both on loopback, free ports), with the run loop
// pumped by the test.
#include "report_tool/app/OLVIOController.h"
#include "report_tool/http/HTTPDownload.h"
#include "report_tool/http/HTTPUpload.h"
#include "report_tool/support/QuillonLog.h"

#include "platform/config/Config.h"
#include "platform/plist/PList.h"
#include "platform/runloop/RunLoop.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/WebPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Quillon;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using VFTestbed::WebPeer;
using VFTestbed::WebPeerOptions;
using VFTestbed::WebRecord;

namespace {

// Each route gives one failure or success its own path, so a test picks a behaviour by picking a
// URL. "/tlx/tlx.xml" has no route here, yet the tests expect the identity's report from it.
// "/flaky/tlx.xml" changes its answer with the number of requests already made, so another test
// asking for it on the same peer would disturb the counting.
constexpr const char* kTable = R"({
  "servers": {"printer": {"scheme": "http"}, "service": {"scheme": "https"}},
  "routes": [
    {"server": "printer", "path": "/abs/tlx.xml", "answer": {"status": 302, "location": "@PRINTER@/final/tlx.xml"}},
    {"server": "printer", "path": "/rel/tlx.xml", "answer": {"status": 302, "location": "../final/tlx.xml"}},
    {"server": "printer", "path": "/final/tlx.xml", "answer": {"body": "<TLX>final</TLX>"}},
    {"server": "printer", "path": "/none/tlx.xml", "answer": {"status": 302, "body": "no location"}},
    {"server": "printer", "path": "/loop/tlx.xml", "answer": {"status": 302, "location": "/loop/tlx.xml"}},
    {"server": "printer", "path": "/moved/tlx.xml", "answer": {"status": 301, "location": "/final/tlx.xml"}},
    {"server": "printer", "path": "/missing/tlx.xml", "answer": {"status": 404, "body": "<html>missing</html>"}},
    {"server": "printer", "path": "/flaky/tlx.xml", "answers": [{"times": 2, "status": 500}, {"body": "third time"}]},
    {"server": "printer", "path": "/close/tlx.xml", "answer": {"close": true}},
    {"server": "printer", "path": "/reset/tlx.xml", "answer": {"reset": true}},
    {"server": "printer", "path": "/trickle/tlx.xml", "answer": {"body": "abcdefghij", "trickle": {"bytes": 2, "interval": 0.2}}},
    {"server": "printer", "path": "/silent/tlx.xml", "answer": {"silent": true}},
    {"server": "printer", "path": "/mebibyte", "answer": {"generate": {"size": 1048576, "byte": "q"}}},
    {"server": "printer", "path": "/longer", "answer": {"generate": {"size": 1048577, "byte": "q"}}},
    {"server": "printer", "path": "/longer/chunked", "answer": {"generate": {"size": 1048577, "byte": "q"}, "chunked": true}},
    {"server": "printer", "path": "/longer/unannounced", "answer": {"generate": {"size": 8388608, "byte": "q"}, "contentLength": false}},
    {"server": "printer", "path": "/announced", "answer": {"body": "q", "contentLength": 1073741824, "bodyDelay": 60}},
    {"server": "printer", "path": "/error/longer", "answer": {"status": 500, "generate": {"size": 2000000, "byte": "e"}}},

    {"server": "service", "method": "POST", "path": "/ok/TS/UploadResultZEA.aspx", "answer": {"body": "thanks"}},
    {"server": "service", "method": "POST", "path": "/error/TS/UploadResultZEA.aspx", "answer": {"status": 500, "body": "broken"}},
    {"server": "service", "method": "POST", "path": "/denied/TS/UploadResultZEA.aspx", "answer": {"status": 401}},
    {"server": "service", "method": "POST", "path": "/moved/TS/UploadResultZEA.aspx", "answer": {"status": 302, "location": "/ok/TS/UploadResultZEA.aspx"}},
    {"server": "service", "method": "POST", "path": "/reset/TS/UploadResultZEA.aspx", "answer": {"reset": true}},
    {"server": "service", "method": "POST", "path": "/silent/TS/UploadResultZEA.aspx", "answer": {"silent": true}},

    {"server": "service", "method": "GET", "path": "/valid/401", "answer": {"status": 401}},
    {"server": "service", "method": "GET", "path": "/valid/302", "answer": {"status": 302, "location": "/valid/200"}},
    {"server": "service", "method": "GET", "path": "/valid/200", "answer": {"body": "go ahead"}},
    {"server": "service", "method": "GET", "path": "/valid/500", "answer": {"status": 500}},
    {"server": "service", "method": "GET", "path": "/valid/404", "answer": {"status": 404, "body": "missing"}},
    {"server": "service", "method": "GET", "path": "/valid/204", "answer": {"status": 204}},
    {"server": "service", "method": "GET", "path": "/valid/reset", "answer": {"reset": true}},
    {"server": "service", "method": "GET", "path": "/valid/close", "answer": {"close": true}}
  ]
})";

// Keeps one peer for a whole test suite, because its start is too costly to repeat for each test.
// Derived fixtures inherit the static set-up, so googletest starts a fresh peer for each of their
// suites too. Within a suite the records pile up, and tests therefore count from a size taken
// beforehand.
class HttpPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        WebPeerOptions options;
        options.table = kTable;
        s_peer = new WebPeer(options);
        std::string error;
        // A failed start leaves s_peer set but not running, which is why SetUp asks for both.
        ASSERT_TRUE(s_peer->start(&error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_peer; // stops the peers by their process id
        s_peer = nullptr;
    }
    // A fatal failure in SetUp makes googletest skip the test body, so no test dereferences a null
    // peer or waits for one that is down.
    void SetUp() override { ASSERT_TRUE(s_peer != nullptr && s_peer->running()); }

    static std::string printer(const std::string& path) { return s_peer->printerBase() + path; }
    // Returns the records added after the first `before` ones: with before = 5 and 7 records it
    // gives the last two.
    static std::vector<WebRecord> RecordsSince(size_t before)
    {
        std::vector<WebRecord> all = s_peer->records();
        // The clamp keeps the start of the range inside the vector; a `before` larger than the
        // record count yields an empty result instead of an iterator past the end.
        return std::vector<WebRecord>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }

    // Owned by the running suite: created in SetUpTestSuite, deleted in TearDownTestSuite. The
    // derived fixtures share this one variable, which works because suites run one after another.
    static WebPeer* s_peer;
};

WebPeer* HttpPeers::s_peer = nullptr;

// Starts the download as its caller does and pumps `loop` until it ends.
int Download(HTTPDownload& download, vf::runloop::RunLoop& loop, milliseconds limit = milliseconds(20000))
{
    // The state has to be kStarted before the call, since the loop below waits only while it has
    // that value. A transfer that fails inside getDataFromURL has already replaced it, and the
    // loop is then skipped.
    download.setGetHTTPresponse(HTTPDownload::kStarted);
    download.getDataFromURL();
    const auto until = Clock::now() + limit;
    // Pumping in slices of 50 ms lets the deadline be checked between them. When the limit passes
    // first, the function returns kStarted, which matches neither kDone nor kFailed, so a hung
    // transfer fails the caller's comparison.
    while (download.isGetHTTPresponse() == HTTPDownload::kStarted && Clock::now() < until) {
        loop.runOnce(milliseconds(50));
    }
    return download.isGetHTTPresponse();
}

int Download(HTTPDownload& download)
{
    // Uses the calling thread's loop and the default limit of 20 seconds, which is longer than the
    // ten-second stall limit tested below, so a stalled transfer ends as kFailed and not as a
    // time-out of the test.
    return Download(download, vf::runloop::RunLoop::Current());
}

// ----- HTTPDownload -----

TEST_F(HttpPeers, PrinterPageInEveryMode)
{
    // State 1 is the value of kDone and -1 that of kFailed. The request count shows how redirects
    // are treated: a 302 is followed (2 requests), a 301 is not (1), a 302 without a location
    // fails at once, and the endless loop stops after 11, the first request plus ten redirects.
    struct Case {
        const char* path;
        int state;
        const char* body; // for state 1; null: the identity's report
        size_t requests;
    } cases[] = {
        {"/tlx/tlx.xml", 1, nullptr, 1},
        {"/abs/tlx.xml", 1, "<TLX>final</TLX>", 2},
        {"/rel/tlx.xml", 1, "<TLX>final</TLX>", 2},
        {"/none/tlx.xml", -1, "", 1},
        {"/loop/tlx.xml", -1, "", 11},
        {"/moved/tlx.xml", -1, "", 1},
        {"/missing/tlx.xml", -1, "", 1},
        {"/close/tlx.xml", -1, "", 1},
        {"/reset/tlx.xml", -1, "", 1},
        {"/trickle/tlx.xml", 1, "abcdefghij", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t before = s_peer->records().size();
        HTTPDownload download(printer(c.path));
        // Before it is started, a download is idle and holds no value at all, which differs from
        // holding an empty body.
        EXPECT_EQ(download.isGetHTTPresponse(), HTTPDownload::kIdle);
        EXPECT_FALSE(download.getResponseData().has_value());
        EXPECT_EQ(Download(download), c.state);
        if (c.state == 1) {
            EXPECT_EQ(download.getResponseData(), c.body ? std::string(c.body) : VFTestbed::Identity().reportXml);
        }
        EXPECT_FALSE(download.isHTTPS());
        // This wait establishes that at least the expected requests arrived; the exact comparison
        // after it catches extra ones, such as a 301 that was followed after all.
        ASSERT_TRUE(s_peer->waitForRecords(before + c.requests));
        const std::vector<WebRecord> records = RecordsSince(before);
        EXPECT_EQ(records.size(), c.requests);
        for (const WebRecord& r : records) {
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.version, "HTTP/1.1");
            // The peer must see neither header: the client does not wait for a "100 Continue" and
            // does not offer to take compressed content.
            EXPECT_FALSE(r.hasHeader("Expect"));
            EXPECT_FALSE(r.hasHeader("Accept-Encoding"));
        }
    }
}

TEST_F(HttpPeers, FailuresAreRetriedByTheCaller)
{
    HTTPDownload download(printer("/flaky/tlx.xml"));
    int attempts = 0;
    int state = HTTPDownload::kFailed;
    // The route answers 500 twice and then sends a body, so the states run kFailed, kFailed, kDone
    // and attempts ends at 3. The same object is reused throughout, which shows that a failure
    // leaves it able to start again. The bound of 5 ends the loop if success never comes.
    while (state != HTTPDownload::kDone && attempts < 5) {
        download.setGetHTTPresponse(HTTPDownload::kIdle);
        state = Download(download);
        ++attempts;
    }
    EXPECT_EQ(state, HTTPDownload::kDone);
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(download.getResponseData(), "third time");
}

TEST_F(HttpPeers, ABodyOverOneMebibyteIsNeverKept)
{
    // The limit is inclusive: 1048576 bytes pass and 1048577 fail. The chunked and unannounced
    // bodies carry no length, so they can be refused only by counting bytes as they arrive. The
    // error page shows that the limit also covers answers with a failing status, and the small 404
    // that bodyTooLarge stays false for an ordinary failure.
    struct Case {
        const char* path;
        int state;
        bool tooLarge;
    } cases[] = {
        {"/mebibyte", HTTPDownload::kDone, false},
        {"/longer", HTTPDownload::kFailed, true},
        {"/longer/chunked", HTTPDownload::kFailed, true},
        {"/longer/unannounced", HTTPDownload::kFailed, true},
        // Refused on the announced length alone: its body would come a
        // minute later, long after the transfer's stall limit.
        {"/announced", HTTPDownload::kFailed, true},
        {"/error/longer", HTTPDownload::kFailed, true},
        {"/missing/tlx.xml", HTTPDownload::kFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPDownload download(printer(c.path));
        EXPECT_EQ(Download(download), c.state);
        EXPECT_EQ(download.bodyTooLarge(), c.tooLarge);
        if (c.state == HTTPDownload::kDone) {
            EXPECT_EQ(download.getResponseData(), std::string(size_t(1) << 20, 'q'));
        } else if (c.tooLarge) {
            // The comparison needs a value that is present and empty: an optional without a value
            // would not equal an empty string.
            EXPECT_EQ(download.getResponseData(), std::string());
        }
    }
}

TEST(PrinterPage, AddressOfThePage)
{
    // An IPv6 literal needs brackets in a URL, or its colons would read as a port separator; one
    // already in brackets is not wrapped again. The "%" before a zone becomes "%25" and the zone
    // itself is percent-encoded, so "en 0/x" turns into "en%200%2Fx". "fe80::1%3" becomes "%253",
    // which is "%25" followed by the zone "3".
    struct Case {
        const char* address;
        const char* url;
    } cases[] = {
        {"192.0.2.7", "http://192.0.2.7/tlx/tlx.xml"},
        {"printer.example", "http://printer.example/tlx/tlx.xml"},
        {"2001:db8::5", "http://[2001:db8::5]/tlx/tlx.xml"},
        {"::1", "http://[::1]/tlx/tlx.xml"},
        {"[2001:db8::5]", "http://[2001:db8::5]/tlx/tlx.xml"},
        {"::ffff:192.0.2.7", "http://[::ffff:192.0.2.7]/tlx/tlx.xml"},
        {"fe80::1%eth0", "http://[fe80::1%25eth0]/tlx/tlx.xml"},
        {"fe80::1%en 0/x", "http://[fe80::1%25en%200%2Fx]/tlx/tlx.xml"},
        {"fe80::1%3", "http://[fe80::1%253]/tlx/tlx.xml"},
        {"not:an:address", "http://not:an:address/tlx/tlx.xml"}, // as given: no IPv6 literal
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OLVIOController::TLXPageURL(c.address), c.url) << c.address;
    }
}

TEST_F(HttpPeers, TransferThatCannotStartFailsAtOnce)
{
    // An unsupported scheme, a text that is no URL and an empty one.
    for (const char* url : {"ftp://127.0.0.1/tlx/tlx.xml", "not an address", ""}) {
        SCOPED_TRACE(url);
        HTTPDownload download(url);
        // The Download helper is avoided here because it may pump the loop; calling the two steps
        // directly shows that the failure is set before getDataFromURL returns.
        download.setGetHTTPresponse(HTTPDownload::kStarted);
        download.getDataFromURL();
        EXPECT_EQ(download.isGetHTTPresponse(), HTTPDownload::kFailed) << "without pumping the run loop";
    }
}

TEST_F(HttpPeers, RunsOnTheRunLoopItWasGiven)
{
    // Declared before the download so that it is destroyed after it; the download holds a pointer
    // to this loop.
    vf::runloop::RunLoop own;
    HTTPDownload download(printer("/tlx/tlx.xml"));
    // The loop is chosen before the transfer starts, since starting is what ties the transfer to a
    // loop.
    download.setRunLoop(&own);
    download.setGetHTTPresponse(HTTPDownload::kStarted);
    download.getDataFromURL();
    // The calling thread's loop does not move it.
    vf::runloop::RunLoop::Current().runFor(milliseconds(300));
    EXPECT_EQ(download.isGetHTTPresponse(), HTTPDownload::kStarted);
    // The helper starts the download again while the first start is still pending, then pumps the
    // loop it was given until the report has arrived.
    EXPECT_EQ(Download(download, own), HTTPDownload::kDone);
    EXPECT_EQ(download.getResponseData(), VFTestbed::Identity().reportXml);
}

TEST_F(HttpPeers, DestroyedWhileRunning)
{
    const size_t before = s_peer->records().size();
    {
        // The inner scope ends the download's life while its request is still unanswered.
        HTTPDownload download(printer("/silent/tlx.xml"));
        download.setGetHTTPresponse(HTTPDownload::kStarted);
        download.getDataFromURL();
        const auto until = Clock::now() + milliseconds(5000);
        // Waits until the peer has recorded the request, so that the destructor meets a transfer
        // that is really under way and not one still connecting.
        while (s_peer->records().size() == before && Clock::now() < until) {
            vf::runloop::RunLoop::Current().runOnce(milliseconds(50));
        }
        ASSERT_EQ(s_peer->records().size(), before + 1);
        EXPECT_EQ(download.isGetHTTPresponse(), HTTPDownload::kStarted);
    }
    // Nothing of it runs any more (its timer included).
    vf::runloop::RunLoop::Current().runFor(milliseconds(600));
    // A timer or socket left registered by the destroyed download would keep the loop busy and
    // could call into freed memory.
    EXPECT_FALSE(vf::runloop::RunLoop::Current().hasWork());
}

TEST_F(HttpPeers, DebugLinesOnlyWhenAsked)
{
    VFTest::LogCapture log(kLogChannel);
    HTTPDownload quiet(printer("/tlx/tlx.xml"));
    ASSERT_EQ(Download(quiet), HTTPDownload::kDone);
    // Without setDebugValue(true) a successful download writes nothing to the channel, not even at
    // a low level.
    EXPECT_TRUE(log.events().empty());

    // The redirecting page is used so that the redirect line is covered as well.
    HTTPDownload loud(printer("/abs/tlx.xml"));
    loud.setDebugValue(true);
    ASSERT_EQ(Download(loud), HTTPDownload::kDone);
    // The spellings are those the code logs and must match it exactly, "roop run" and "succees"
    // included.
    for (const char* line : {"get URL", "roop run", "xfer complete", "get file succees", "append data"}) {
        EXPECT_TRUE(log.has(line)) << line;
    }
    EXPECT_TRUE(log.has("redirect to " + printer("/final/tlx.xml")));
    // Following a redirect replaces the download's own address, so url() gives the final page and
    // not the one it was created with.
    EXPECT_EQ(loud.url(), printer("/final/tlx.xml"));
}

TEST(HttpsPrinterPage, AnyCertificateIsAccepted)
{
    // Each certificate needs its own peer, because the certificate is set for the whole server in
    // the table. That table has no routes; the report page is still expected to be served.
    for (const char* certificate : {"self-signed", "expired", "other-ca"}) {
        SCOPED_TRACE(certificate);
        WebPeerOptions options;
        options.table =
            std::string(R"({"servers": {"printer": {"scheme": "https", "certificate": ")") + certificate + R"("}}})";
        options.only = "printer";
        WebPeer peer(options);
        std::string error;
        ASSERT_TRUE(peer.start(&error)) << error;
        HTTPDownload download(peer.printerBase() + "/tlx/tlx.xml");
        EXPECT_EQ(Download(download), HTTPDownload::kDone);
        EXPECT_TRUE(download.isHTTPS());
        EXPECT_EQ(download.getResponseData(), VFTestbed::Identity().reportXml);
    }
}

TEST_F(HttpPeers, StalledTransferFailsAfterTenSeconds)
{
    HTTPDownload download(printer("/silent/tlx.xml"));
    const auto started = Clock::now();
    // The limit of 15 seconds leaves room for the stall limit to act first. Had the helper given
    // up instead, it would return kStarted and the check would fail.
    EXPECT_EQ(Download(download, vf::runloop::RunLoop::Current(), milliseconds(15000)), HTTPDownload::kFailed);
    const auto took = Clock::now() - started;
    // A margin of one second on both sides of ten allows for timer granularity while still
    // catching a limit that is missing or much shorter.
    EXPECT_GE(took, milliseconds(9000));
    EXPECT_LE(took, milliseconds(11000));
}

// ----- HTTPUpload -----

// Records every delegate call.
class RecordingDelegate : public HTTPUploadDelegate {
public:
    void uploadCanGo(HTTPUpload&) override { calls.push_back("canGo"); }
    void uploadDidComplete(HTTPUpload&) override { calls.push_back("complete"); }
    void uploadDidError(HTTPUpload&, bool authorization) override
    {
        // The flag is written into the text, so a single string comparison tells a refused
        // authorization from other errors.
        calls.push_back(authorization ? "error(authorization)" : "error");
    }
    void uploadProgress(HTTPUpload&, int percent) override { calls.push_back("progress " + std::to_string(percent)); }

    // Calls are kept in the order they came in. Tests compare the whole list, so an extra or
    // repeated call fails them too.
    std::vector<std::string> calls;
};

// Adds to the peer a report file in a temporary directory and a configuration naming the service.
// The report path and idle time-out belong to the HTTPUpload class and the configuration to the
// process, so they outlive an uploader and must be put back after each test.
class UploadTest : public HttpPeers {
protected:
    void SetUp() override
    {
        HttpPeers::SetUp();
        // The content is chosen to break a careless encoder: an escaped ampersand, a two-byte
        // UTF-8 character, and a line that starts like the multipart boundary but lacks its final
        // "x". It must arrive unchanged.
        report = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT><Country String=\"Bosnia &amp; ") +
                 "Herzegovina\" Code=\" \"/>\xc3\xa9\r\n--$$$$$$$$$$AaB03 not the boundary</RESULT>";
        ASSERT_TRUE(VFTest::WriteFile(dir.file("result.xml"), report));
        HTTPUpload::SetReportPathForTesting(dir.file("result.xml"));
        HTTPUpload::SetIdleTimeoutForTesting(milliseconds(60000));
    }
    void TearDown() override
    {
        // The path set by SetUp points into a directory that goes away with the fixture, so it
        // must not stay in force for later tests.
        HTTPUpload::SetReportPathForTesting("");
        HTTPUpload::SetIdleTimeoutForTesting(milliseconds(60000));
        unsetenv("VELMORA_CONFIG");
    }

    // Points the configuration item at `base` with `caFile`.
    void configure(const std::string& base, const std::string& caFile)
    {
        vf::plist::Value item = vf::plist::Value::Dictionary();
        item.set("ServiceBaseAddress", vf::plist::Value::String(base));
        item.set("ServiceCAFile", vf::plist::Value::String(caFile));
        int error = 0;
        ASSERT_TRUE(vf::plist::WriteXmlFile(dir.file("suite.plist"), item, 0600, error));
        // The variable has to be set before LoadForProcess, which finds the file through it.
        setenv("VELMORA_CONFIG", dir.file("suite.plist").c_str(), 1);
        ASSERT_TRUE(vf::config::LoadForProcess("quillon_http_test"));
        // Confirms that the file just written is the one in force. Tests that upload several times
        // rewrite it with a new base each time, and an old base would send the report to the wrong
        // route.
        ASSERT_EQ(vf::config::Current().serviceBaseAddress, base);
    }

    // Uploads to the service under `mode`; the lines logged.
    std::vector<std::string> upload(const std::string& mode, RecordingDelegate& delegate)
    {
        // The mode becomes the first part of the path: "denied" leads to a POST to
        // "/denied/TS/UploadResultZEA.aspx".
        configure(s_peer->serviceBase() + "/" + mode, s_peer->caFile());
        // Capturing starts after the configuration is loaded, so the returned lines come from the
        // uploader.
        VFTest::LogCapture log(kLogChannel);
        // The constructor's address has no route and must not matter: startUpload posts to the
        // configured base.
        HTTPUpload uploader(s_peer->serviceBase() + "/unused");
        uploader.setDelegate(&delegate);
        // Blocks until the transfer has ended, so the log can be read right after it without
        // pumping a run loop.
        uploader.startUpload();
        EXPECT_FALSE(uploader.getResponseData().has_value()) << "the answer is not kept";
        return log.messagesAt(log4cplus::INFO_LOG_LEVEL);
    }

    VFTest::TempDir dir{"quillon-upload"};
    std::string report;
};

TEST_F(UploadTest, RequestIsByteExact)
{
    const size_t before = s_peer->records().size();
    RecordingDelegate delegate;
    // The trailing space belongs to the logged text, as does the tab in "Failure\t" elsewhere.
    EXPECT_EQ(upload("ok", delegate), std::vector<std::string>{"Success "});
    EXPECT_TRUE(delegate.calls.empty());
    ASSERT_TRUE(s_peer->waitForRecords(before + 1));
    const std::vector<WebRecord> records = RecordsSince(before);
    ASSERT_EQ(records.size(), 1u);
    const WebRecord& r = records[0];
    // The expected body is spelled out by hand instead of taken from MultipartBody, so that both
    // the bytes sent and that function are checked against an independent text. The line break
    // before the closing boundary belongs to the boundary and not to the report.
    const std::string body = "--$$$$$$$$$$AaB03x\r\nContent-Disposition: attachment; filename=\"result.xml\"\r\n"
                             "Content-Type: text/xml; charset=utf-8\r\n\r\n" +
                             report + "\r\n--$$$$$$$$$$AaB03x--\r\n";
    // Comparing the whole head fixes the order of the headers too, and any header libcurl might
    // add by itself would fail the test.
    EXPECT_EQ(r.head, "POST /ok/TS/UploadResultZEA.aspx HTTP/1.1\r\n"
                      "Host: 127.0.0.1:" +
                          std::to_string(s_peer->servicePort()) +
                          "\r\n"
                          "User-Agent: " +
                          std::string(vf::http::kUserAgent) +
                          "\r\n"
                          "Accept: " +
                          std::string(vf::http::kAccept) +
                          "\r\n"
                          "Content-Type: multipart/form-data; boundary=$$$$$$$$$$AaB03x\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n");
    ASSERT_TRUE(r.bodyRecorded);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(HTTPUpload::MultipartBody(report), body);

    // Python's email package reads one text/xml attachment "result.xml" without
    // a form field name, holding the file's bytes.
    const char* script = "import sys, email, email.policy\n"
                         "raw = sys.stdin.buffer.read()\n"
                         "head = b'Content-Type: multipart/form-data; boundary=$$$$$$$$$$AaB03x\\r\\n\\r\\n'\n"
                         "msg = email.message_from_bytes(head + raw, policy=email.policy.HTTP)\n"
                         "parts = list(msg.iter_parts())\n"
                         "assert msg.is_multipart() and len(parts) == 1, parts\n"
                         "p = parts[0]\n"
                         "assert p.get_content_type() == 'text/xml', p.get_content_type()\n"
                         "assert p.get_content_disposition() == 'attachment'\n"
                         "assert p.get_filename() == 'result.xml'\n"
                         "assert p.get_param('name', header='content-disposition') is None\n"
                         "assert p.get_content_charset() == 'utf-8'\n"
                         "sys.stdout.buffer.write(p.get_payload(decode=True))\n";
    VFTest::RunOptions options;
    options.input = r.body;
    // Error output is kept apart, because a warning from Python mixed into the output would spoil
    // the comparison with the report.
    options.mergeErrors = false;
    const VFTest::RunResult parsed = VFTest::Run({"/usr/bin/python3", "-c", script}, options);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.out, report);
}

TEST_F(UploadTest, AnswersAndFailuresAreOnlyLogged)
{
    // Any HTTP answer counts as success, even a 500 or 401; only a broken transfer logs
    // "Failure\t". For "moved", following the redirect would add a second record, so the count of
    // 1 proves that it was not followed.
    struct Case {
        const char* mode;
        const char* line;
        size_t requests;
    } cases[] = {
        {"error", "Success ", 1},
        {"denied", "Success ", 1},
        {"moved", "Success ", 1}, // the answer is not followed
        {"reset", "Failure\t", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const size_t before = s_peer->records().size();
        RecordingDelegate delegate;
        EXPECT_EQ(upload(c.mode, delegate), std::vector<std::string>{c.line});
        EXPECT_TRUE(delegate.calls.empty());
        s_peer->waitForRecords(before + c.requests);
        EXPECT_EQ(RecordsSince(before).size(), c.requests);
    }
}

TEST_F(UploadTest, SilentServiceEndsAtTheIdleTimeOut)
{
    // Replaces the 60 seconds from SetUp, which would not fit the bound of ten seconds below.
    HTTPUpload::SetIdleTimeoutForTesting(milliseconds(1000));
    RecordingDelegate delegate;
    const auto started = Clock::now();
    EXPECT_EQ(upload("silent", delegate), std::vector<std::string>{"Failure\t"});
    // libcurl's speed check looks back over the last few seconds, so the
    // idle time-out ends a transfer a few seconds after its last byte moved.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(UploadTest, ServiceCertificateIsVerified)
{
    WebPeerOptions options;
    options.table = R"({"servers": {"service": {"scheme": "https", "certificate": "other-ca"}}})";
    options.only = "service";
    WebPeer other(options);
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    // The service's certificate comes from another CA than the one configured.
    configure(other.serviceBase(), other.caFile());
    VFTest::LogCapture log(kLogChannel);
    HTTPUpload uploader(other.serviceBase());
    uploader.startUpload();
    EXPECT_EQ(log.messagesAt(log4cplus::INFO_LOG_LEVEL), std::vector<std::string>{"Failure\t"});
    // Verification fails during the TLS handshake, before any HTTP request, so the report never
    // leaves the process.
    EXPECT_TRUE(other.records().empty()) << "nothing was sent";
}

TEST_F(UploadTest, AReportThatCannotBeReadWholeIsNotSent)
{
    const std::string tooLarge = dir.file("large.xml");
    ASSERT_TRUE(VFTest::WriteFile(tooLarge, std::string()));
    // Extends the file to one byte over the limit, 67108865 bytes, without writing that much data.
    ASSERT_EQ(truncate(tooLarge.c_str(), static_cast<off_t>(HTTPUpload::kMaxReportSize) + 1), 0);
    const std::string theirs = dir.file("theirs.xml");
    ASSERT_TRUE(VFTest::WriteFile(theirs, report));
    // Giving a file to another user needs root, and the expected messages name root as the owner
    // of the other files, so this test has to run as root.
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    const std::string link = dir.file("link.xml");
    // The target is the valid report itself, so being a link is the only ground for refusing it.
    ASSERT_EQ(symlink(dir.file("result.xml").c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {dir.file("missing.xml"), dir.file("missing.xml") + " missing; no report sent"},
        {tooLarge, tooLarge + " not used: larger than 67108864 bytes, owner root (uid 0); no report sent"},
        {theirs, theirs + " not used: not ours, owner nobody (uid 65534); no report sent"},
        {link, link + " not used: not a regular file (a link), owner root (uid 0); no report sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPUpload::SetReportPathForTesting(c.path);
        const size_t before = s_peer->records().size();
        RecordingDelegate delegate;
        // The "ok" route would accept the report, so nothing on the service's side can hide an
        // upload made by mistake.
        EXPECT_EQ(upload("ok", delegate), std::vector<std::string>{c.line});
        // The upload returns only after an answer, which the service gives
        // after recording the request: none was made.
        EXPECT_EQ(s_peer->records().size(), before);
    }
}

// ----- the validation path -----

class ValidationTest : public UploadTest {
protected:
    // Runs the validation GET of `path` and pumps the run loop until the
    // delegate has heard of it.
    std::vector<std::string> validate(HTTPUpload& uploader, RecordingDelegate& delegate, size_t calls = 1)
    {
        // `calls` is the total the delegate should have heard, earlier runs included: a second run
        // with the same delegate passes 2. After ten seconds the list is returned as it stands,
        // and the caller's comparison reports what is lacking.
        uploader.validUpload();
        const auto until = Clock::now() + milliseconds(10000);
        while (delegate.calls.size() < calls && Clock::now() < until) {
            vf::runloop::RunLoop::Current().runOnce(milliseconds(50));
        }
        return delegate.calls;
    }
};

TEST_F(ValidationTest, DelegateHearsOfEveryOutcome)
{
    configure(s_peer->serviceBase() + "/ok", s_peer->caFile());
    // Only 401 is reported as a matter of authorization. A 204 is an error although it is in the
    // 2xx range, because nothing but a 200 lets the upload go.
    struct Case {
        const char* path;
        std::vector<std::string> calls;
    } cases[] = {
        {"/valid/401", {"error(authorization)"}},
        {"/valid/500", {"error"}},
        {"/valid/404", {"error"}},
        {"/valid/204", {"error"}},
        {"/valid/reset", {"error"}},
        {"/valid/close", {"error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingDelegate delegate;
        HTTPUpload uploader(s_peer->serviceBase() + c.path);
        uploader.setDelegate(&delegate);
        EXPECT_EQ(validate(uploader, delegate), c.calls);
    }

    // A first 200 lets the upload go, a second one completes.
    RecordingDelegate delegate;
    // The same uploader serves both runs below, since it remembers that the first 200 has been
    // seen; a new one would answer "canGo" again.
    HTTPUpload uploader(s_peer->serviceBase() + "/valid/200");
    uploader.setDelegate(&delegate);
    VFTest::LogCapture log(kLogChannel);
    EXPECT_EQ(validate(uploader, delegate, 1), std::vector<std::string>{"canGo"});
    // The validation keeps its answer, unlike startUpload, which leaves the response data without
    // a value.
    EXPECT_EQ(uploader.getResponseData(), "go ahead");
    EXPECT_EQ(validate(uploader, delegate, 2), (std::vector<std::string>{"canGo", "complete"}));
    for (const char* line : {"Valid Upload!", "err code 200", "Can upload file", "Http complete"}) {
        EXPECT_TRUE(log.has(line)) << line;
    }
}

TEST_F(ValidationTest, RedirectStartsTheUpload)
{
    configure(s_peer->serviceBase() + "/ok", s_peer->caFile());
    const size_t before = s_peer->records().size();
    RecordingDelegate delegate;
    HTTPUpload uploader(s_peer->serviceBase() + "/valid/302");
    uploader.setDelegate(&delegate);
    VFTest::LogCapture log(kLogChannel);
    uploader.validUpload();
    const auto until = Clock::now() + milliseconds(10000);
    // The wait watches the log because the delegate hears nothing on this path; "Success " is the
    // line that ends the upload.
    while (!log.has("Success ") && Clock::now() < until) {
        vf::runloop::RunLoop::Current().runOnce(milliseconds(50));
    }
    EXPECT_TRUE(log.has("redirect to " + s_peer->serviceBase() + "/valid/200"));
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(uploader.url(), s_peer->serviceBase() + "/valid/200");
    ASSERT_TRUE(s_peer->waitForRecords(before + 2));
    const std::vector<WebRecord> records = RecordsSince(before);
    // Two records, a GET and a POST, show that the redirect's target is stored as the address but
    // never fetched. The POST goes to the configured base and not to that target.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].method, "GET");
    EXPECT_EQ(records[1].method, "POST");
    EXPECT_EQ(records[1].target, "/ok/TS/UploadResultZEA.aspx");
}

TEST_F(ValidationTest, NoDelegateIsLoggedAndNoProgressWithoutASize)
{
    VFTest::LogCapture log(kLogChannel);
    // No delegate is set, so the failing answer has nobody to go to and must end in the log line
    // without a crash.
    HTTPUpload uploader(s_peer->serviceBase() + "/valid/500");
    uploader.validUpload();
    const auto until = Clock::now() + milliseconds(10000);
    while (!log.has("delegate nil") && Clock::now() < until) {
        vf::runloop::RunLoop::Current().runOnce(milliseconds(50));
    }
    EXPECT_TRUE(log.has("delegate nil"));

    // A transfer that cannot start is reported from the run loop.
    RecordingDelegate delegate;
    // The scheme is not supported, so the transfer fails before it connects. The delegate must
    // still not be called from within validUpload, whose caller may not be ready for it; the error
    // comes with the next turns of the loop.
    HTTPUpload broken("gopher://127.0.0.1/");
    broken.setDelegate(&delegate);
    broken.validUpload();
    EXPECT_TRUE(delegate.calls.empty()) << "not inside the call";
    vf::runloop::RunLoop::Current().runFor(milliseconds(100));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"error"});

    // The progress timer tells nothing while the upload's size is unknown.
    RecordingDelegate watcher;
    // The silent page keeps the transfer open without ever giving a size.
    HTTPUpload running(s_peer->printerBase() + "/silent/tlx.xml");
    running.setDelegate(&watcher);
    running.validUpload();
    vf::runloop::RunLoop::Current().runFor(milliseconds(200));
    // Called by hand so that the check does not depend on the timer having fired within the 200 ms
    // above.
    running.trackUploadProgress();
    EXPECT_TRUE(watcher.calls.empty());
}

} // namespace
