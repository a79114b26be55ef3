// The HTTP layer against the simulated web peers, with curl as the reference
// for what the peers do and for the bytes on the wire.
#include "platform/http/Http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runloop/RunLoop.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/WebPeer.h"

namespace {

using namespace vf::http;
using std::chrono::milliseconds;
using vf::runloop::Clock;
using vf::runloop::RunLoop;
using VFTestbed::WebPeer;
using VFTestbed::WebPeerOptions;
using VFTestbed::WebRecord;

// The peer puts the base addresses of its two listeners in place of @SERVICE@ and @PRINTER@, which
// is why the redirect tests can expect absolute targets. A numeric "contentLength" overrides the
// announced length, so it can promise more than the body holds, and false leaves the header out.
// Many tests rely on the exact body lengths and trickle intervals here, so change a route together
// with the tests that name it.
const std::string kTable = R"({
  "routes": [
    {"path": "/echo", "answer": {"body": "echo", "headers": [["Content-Type", "text/plain"]]}},
    {"path": "/upload-large", "answer": {"body": "stored", "recordBody": false}},
    {"path": "/redir/abs", "answer": {"status": 302, "location": "@SERVICE@/final", "body": "moved"}},
    {"path": "/redir/rel", "answer": {"status": 302, "location": "final?x=1", "body": "moved"}},
    {"path": "/redir/up", "answer": {"status": 301, "location": "../final"}},
    {"path": "/redir/none", "answer": {"status": 302, "body": "no location"}},
    {"path": "/redir/loop", "answer": {"status": 302, "location": "/redir/loop"}},
    {"path": "/redir/file", "answer": {"status": 302, "location": "file:///etc/passwd"}},
    {"path": "/redir/final", "answer": {"body": "final, relative"}},
    {"path": "/redir/plain", "answer": {"status": 302, "location": "@PRINTER@/final", "body": "moved"}},
    {"path": "/redir/secure", "answer": {"status": 302, "location": "@SERVICE@/final", "body": "moved"}},
    {"path": "/ten", "answer": {"body": "0123456789"}},
    {"path": "/ten-unknown-length", "answer": {"body": "0123456789", "contentLength": false}},
    {"path": "/ten-chunked", "answer": {"body": "0123456789", "chunked": true}},
    {"path": "/ten-announcing-more", "answer": {"body": "0123456789", "contentLength": 100000, "connectionClose": true}},
    {"path": "/some-announcing-a-gibibyte", "answer": {"generate": {"size": 300001}, "contentLength": 1073741824, "connectionClose": true}},
    {"path": "/large-chunked", "answer": {"generate": {"size": 3000000}, "chunked": true}},
    {"path": "/final", "answer": {"body": "final"}},
    {"path": "/missing", "answer": {"status": 404, "body": "<html>missing</html>", "headers": [["Content-Type", "text/html"]]}},
    {"path": "/failing", "answer": {"status": 500, "body": "<html>broken"}},
    {"path": "/slow", "answer": {"body": "abcd", "trickle": {"bytes": 1, "interval": 2.5}}},
    {"path": "/fast", "answer": {"body": "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP", "trickle": {"bytes": 3, "interval": 0.1}}},
    {"path": "/dribble", "answer": {"body": "0123456789", "trickle": {"bytes": 1, "interval": 0.15}}},
    {"path": "/silent", "answer": {"silent": true}},
    {"path": "/cut", "answer": {"body": "0123456789", "cutAfter": 4}},
    {"path": "/reset", "answer": {"reset": true}},
    {"path": "/reset-mid", "answer": {"generate": {"size": 200000}, "cutAfter": 5000, "reset": true}},
    {"path": "/close", "answer": {"close": true}},
    {"path": "/unknown-length", "answer": {"body": "until the end", "contentLength": false}},
    {"path": "/chunked", "answer": {"body": "in chunks", "chunked": true}}
  ]
})";

// What a transfer delivered, in order.
struct Outcome {
    bool started = false;
    int startError = 0;
    std::string startReason;
    // Keeps the order across the kinds of callback, which the separate vectors below can't show.
    std::vector<std::string> events; // "response", "progress", "done"
    std::vector<Response> responses;
    std::vector<Progress> progress;
    int dones = 0;
    Result result;
    // Stored apart from the result because copying a string need not keep its capacity: the copy
    // in `result` says nothing about how the transfer grew its buffer.
    size_t bodyCapacity = 0; // the room of the body as the transfer handed it over
    long elapsedMs = 0;
};

// Runs one transfer on a private run loop until it is done (or `limit` passes).
Outcome Fetch(const Request& request, milliseconds limit = milliseconds(30000))
{
    // The order of these locals matters: the transfer is declared last and so is destroyed first,
    // while the loop it runs on and the outcome its callbacks write to still exist.
    RunLoop loop;
    RunLoopEventLoop events(loop);
    Outcome o;
    Transfer::Callbacks callbacks;
    callbacks.response = [&](const Response& r) {
        o.events.push_back("response");
        o.responses.push_back(r);
    };
    callbacks.progress = [&](const Progress& p) {
        o.events.push_back("progress");
        o.progress.push_back(p);
    };
    callbacks.done = [&](const Result& r) {
        o.events.push_back("done");
        ++o.dones;
        // Read from the transfer's own string, before the next line makes a copy with a capacity
        // of its own.
        o.bodyCapacity = r.body.capacity();
        o.result = r;
        loop.stop();
    };
    Transfer transfer(events, request, callbacks);
    const auto start = Clock::now();
    o.started = transfer.start(o.startError, o.startReason);
    // Checked before the loop gets its first pass, and also when start() refuses the request,
    // since a refusal must not be reported through a callback either.
    EXPECT_TRUE(o.events.empty()) << "a callback ran inside start()";
    if (o.started) {
        // If the limit passes first, `dones` stays 0 and `result` keeps its defaults, an error of
        // 0 included. A test that expects success should therefore also check the status, the body
        // or `dones`.
        while (o.dones == 0 && Clock::now() - start < limit) {
            loop.runOnce(milliseconds(200));
        }
        // Nothing may follow the end.
        loop.runFor(milliseconds(20));
    }
    o.elapsedMs = static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
    return o;
}

struct CurlRun {
    int status = -1;
    std::string out;
};

CurlRun Curl(std::vector<std::string> args)
{
    // HTTP/1.1 is forced so that curl's request heads can be compared with ours, and -sS hides the
    // progress meter but keeps error messages. The ALPN test calls VFTest::Run directly because it
    // needs curl without this restriction.
    args.insert(args.begin(), {"curl", "-sS", "--http1.1"});
    const VFTest::RunResult r = VFTest::Run(args);
    return {r.status, r.out};
}

class HttpTest : public ::testing::Test {
protected:
    // One peer and one folder serve all tests of the fixture, so the peer's records pile up from
    // test to test. A test has to note the number of records before its request and look at the
    // later ones through RecordsSince.
    static void SetUpTestSuite()
    {
        s_files = new VFTest::TempDir("vf-http-files");
        // A binary file with every byte value, served under /files/.
        std::string blob;
        // The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
        std::mt19937 random(11);
        // The size is 3145745 bytes. It is odd, so a buffer that merely doubles from an even size
        // won't land on it, which the capacity check relies on. Other tests repeat the number, so
        // change them together.
        for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) {
            blob.push_back(static_cast<char>(random() & 0xFF));
        }
        VFTest::WriteFile(s_files->file("blob.bin"), blob);
        WebPeerOptions options;
        options.table = kTable;
        options.filesDir = s_files->path();
        s_peer = new WebPeer(options);
        std::string error;
        ASSERT_TRUE(s_peer->start(&error)) << error;
    }
    static void TearDownTestSuite()
    {
        // The peer goes before the folder, because it was given that folder to serve files from.
        delete s_peer;
        s_peer = nullptr;
        delete s_files;
        s_files = nullptr;
    }

    static WebPeer& peer() { return *s_peer; }
    // The service listener speaks https with a certificate of the test CA, the printer listener
    // plain http. Requests to the service therefore need the CA file, which ServiceRequest sets.
    static std::string service(const std::string& path) { return s_peer->serviceBase() + path; }
    static std::string printer(const std::string& path) { return s_peer->printerBase() + path; }

    // A request to the service that trusts the test CA.
    static Request ServiceRequest(const std::string& path)
    {
        Request r;
        r.url = service(path);
        r.caFile = s_peer->caFile();
        return r;
    }

    // The records of requests made after `before` records.
    static std::vector<WebRecord> RecordsSince(size_t before)
    {
        std::vector<WebRecord> all = s_peer->records();
        // The min() keeps the start iterator inside the vector when there are fewer records than
        // `before`; the result is then empty.
        return std::vector<WebRecord>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
    }

    static WebPeer* s_peer;
    static VFTest::TempDir* s_files;
};

WebPeer* HttpTest::s_peer = nullptr;
VFTest::TempDir* HttpTest::s_files = nullptr;

TEST(HttpErrorMapping, MapsLibcurlResultsToTheSuitesCodes)
{
    // The OS error matters for a failed connect: the same curl code gives -1009 with ENETUNREACH
    // and -1004 with ECONNREFUSED or 0. The last two rows show codes without a counterpart in the
    // suite, which come through as positive numbers and so can't be mixed up with the negative
    // ones.
    const struct {
        int curl;
        long osErrno;
        int expected;
    } cases[] = {
        {CURLE_OK, 0, 0},
        {CURLE_COULDNT_RESOLVE_HOST, 0, -1003},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, -1009},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, -1004},
        {CURLE_COULDNT_CONNECT, 0, -1004},
        {CURLE_OPERATION_TIMEDOUT, 0, -1001},
        {CURLE_RECV_ERROR, ECONNRESET, -1005},
        {CURLE_SEND_ERROR, EPIPE, -1005},
        {CURLE_PARTIAL_FILE, 0, -1005},
        {CURLE_GOT_NOTHING, 0, -1005},
        {CURLE_WRITE_ERROR, 0, -3003},
        {CURLE_PEER_FAILED_VERIFICATION, 0, CURLE_PEER_FAILED_VERIFICATION},
        {CURLE_TOO_MANY_REDIRECTS, 0, CURLE_TOO_MANY_REDIRECTS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MapCurlError(c.curl, c.osErrno), c.expected) << "curl code " << c.curl;
    }
}

TEST_F(HttpTest, RequestHeadsAreByteExactAndMatchCurlsWithTheSameHeaders)
{
    // The port belongs in the Host line because the peer doesn't listen on the scheme's default
    // port.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(peer().servicePort()) + "\r\n";
    const std::string designed = std::string("User-Agent: ") + kUserAgent + "\r\nAccept: " + kAccept + "\r\n";
    const std::string multipart = "multipart/form-data; boundary=$$$$$$$$$$AaB03x";
    struct Case {
        const char* name;
        Request request;
        std::string head;
        std::vector<std::string> curlArgs; // the same request through curl
    };
    std::vector<Case> cases;
    {
        // The escapes must reach the wire as written: decoding %2B to a plus sign or escaping the
        // percent signs again would change the value the server reads.
        Request r = ServiceRequest("/echo?CODE=AB12&serial=a%20b%2B");
        cases.push_back(
            {"designed GET",
             r,
             "GET /echo?CODE=AB12&serial=a%20b%2B HTTP/1.1\r\n" + host + designed + "\r\n",
             {"-H", std::string("User-Agent: ") + kUserAgent, "-H", std::string("Accept: ") + kAccept, r.url}});
    }
    {
        Request r = ServiceRequest("/echo");
        r.method = "POST";
        r.headers = {{"Content-Type", multipart}};
        r.body = "--$$$$$$$$$$AaB03x\r\nbody\r\n";
        // In curl's syntax a header with a colon and no value is taken out, so "Expect:" keeps
        // curl from adding that header. --data-binary makes the request a POST and sends the line
        // breaks of the body unchanged.
        cases.push_back({"POST with a content type",
                         r,
                         "POST /echo HTTP/1.1\r\n" + host + designed + "Content-Type: " + multipart +
                             "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n",
                         {"-H", std::string("User-Agent: ") + kUserAgent, "-H", std::string("Accept: ") + kAccept, "-H",
                          "Content-Type: " + multipart, "-H", "Expect:", "--data-binary", r.body, r.url}});
    }
    {
        Request r = ServiceRequest("/echo");
        r.method = "POST";
        r.body = "x=1";
        // curl would label such a body as application/x-www-form-urlencoded by itself;
        // "Content-Type:" with no value removes that, to match our request, which sends no type.
        cases.push_back({"POST without a content type",
                         r,
                         "POST /echo HTTP/1.1\r\n" + host + designed + "Content-Length: 3\r\n\r\n",
                         {"-H", std::string("User-Agent: ") + kUserAgent, "-H", std::string("Accept: ") + kAccept, "-H",
                          "Content-Type:", "--data-binary", r.body, r.url}});
    }
    {
        // Caller headers in order; "Accept" replaces the designed value in its place.
        Request r = ServiceRequest("/echo");
        r.headers = {{"X-First", "1"}, {"Accept", "text/xml"}, {"X-Empty", ""}, {"X-Last", "a  b"}};
        // The semicolon in "X-Empty;" is curl's way to send a header without a value; with a colon
        // curl would drop the header. The two blanks inside "a  b" show that a value isn't tidied
        // up on its way out.
        cases.push_back({"caller headers",
                         r,
                         "GET /echo HTTP/1.1\r\n" + host + "User-Agent: " + kUserAgent +
                             "\r\nAccept: text/xml\r\nX-First: 1\r\nX-Empty:\r\nX-Last: a  b\r\n\r\n",
                         {"-H", std::string("User-Agent: ") + kUserAgent, "-H", "Accept: text/xml", "-H", "X-First: 1",
                          "-H", "X-Empty;", "-H", "X-Last: a  b", r.url}});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case and again before curl's run, so that each lookup finds
        // exactly the one request just made.
        size_t before = peer().records().size();
        const Outcome o = Fetch(c.request);
        ASSERT_TRUE(o.started) << o.startReason;
        EXPECT_EQ(o.result.error, 0) << o.result.errorText;
        EXPECT_EQ(o.result.status, 200);
        std::vector<WebRecord> ours = RecordsSince(before);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].head, c.head);
        EXPECT_EQ(ours[0].body, c.request.body);

        before = peer().records().size();
        std::vector<std::string> args = {"--cacert", peer().caFile(), "-o", "/dev/null"};
        args.insert(args.end(), c.curlArgs.begin(), c.curlArgs.end());
        ASSERT_EQ(Curl(args).status, 0);
        std::vector<WebRecord> curls = RecordsSince(before);
        ASSERT_EQ(curls.size(), 1u);
        // The expected head was already compared with ours above. This line checks the reference
        // itself: if it fails alone, curl lays out its request differently from what the table
        // assumes, and our bytes haven't changed.
        EXPECT_EQ(curls[0].head, ours[0].head);
    }
}

TEST_F(HttpTest, LargePostSendsNoExpectAndReportsTheRequestSent)
{
    Request r = ServiceRequest("/upload-large");
    r.method = "POST";
    r.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    // 1536 * 1024 is 1572864 bytes, half as much again as a mebibyte.
    r.body.assign(1536 * 1024, 'r'); // over the size at which libcurl would ask for 100-continue
    const size_t before = peer().records().size();
    const Outcome o = Fetch(r);
    ASSERT_EQ(o.result.error, 0) << o.result.errorText;
    const std::vector<WebRecord> recs = RecordsSince(before);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_FALSE(recs[0].hasHeader("Expect"));
    EXPECT_FALSE(recs[0].hasHeader("Accept-Encoding"));
    // The route sets "recordBody" to false, so the peer keeps the size and not the bytes; the size
    // is what can be compared here.
    EXPECT_EQ(recs[0].bodySize, static_cast<int64_t>(r.body.size()));
    EXPECT_FALSE(recs[0].bodyRecorded);
    EXPECT_GT(o.result.progress.requestBytesSent, 0);
    EXPECT_EQ(o.result.body, "stored");

    // curl left to itself does ask: the peer records that it would show.
    const size_t beforeCurl = peer().records().size();
    const std::string bodyFile = s_files->file("large-post");
    // curl reads the body from a file because Linux limits a single program argument to far less
    // than 1.5 MB.
    VFTest::WriteFile(bodyFile, r.body);
    ASSERT_EQ(Curl({"--cacert", peer().caFile(), "-o", "/dev/null", "--data-binary", "@" + bodyFile,
                    service("/upload-large")})
                  .status,
              0);
    const std::vector<WebRecord> curls = RecordsSince(beforeCurl);
    ASSERT_EQ(curls.size(), 1u);
    EXPECT_EQ(curls[0].header("Expect"), "100-continue");
}

TEST_F(HttpTest, RedirectsFollowTheCallersRule)
{
    const std::string base = peer().serviceBase();
    // `requests` counts the first request too: the loop with at most 2 redirects makes 1 + 2 = 3
    // requests and fails on the third answer's redirect. "final?x=1" replaces the last part of
    // /redir/rel and gives /redir/final?x=1, while "../final" from /redir/up climbs to /final. A
    // 302 without a Location is a final answer, even when redirects are allowed. The address and
    // body columns aren't compared in rows with an error.
    const struct {
        const char* path;
        int maxRedirects;
        int error;
        long status;
        const char* body;
        std::string redirectUrl;
        std::string url;
        size_t requests;
    } cases[] = {
        {"/redir/abs", 0, 0, 302, "moved", base + "/final", base + "/redir/abs", 1},
        {"/redir/rel", 0, 0, 302, "moved", base + "/redir/final?x=1", base + "/redir/rel", 1},
        {"/redir/none", 0, 0, 302, "no location", "", base + "/redir/none", 1},
        {"/redir/abs", 3, 0, 200, "final", "", base + "/final", 2},
        {"/redir/rel", 3, 0, 200, "final, relative", "", base + "/redir/final?x=1", 2},
        {"/redir/up", 3, 0, 200, "final", "", base + "/final", 2},
        {"/redir/none", 3, 0, 302, "no location", "", base + "/redir/none", 1},
        {"/redir/loop", 2, CURLE_TOO_MANY_REDIRECTS, 302, "", base + "/redir/loop", base + "/redir/loop", 3},
        {"/redir/file", 3, CURLE_UNSUPPORTED_PROTOCOL, 302, "", "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with at most " + std::to_string(c.maxRedirects));
        Request r = ServiceRequest(c.path);
        r.maxRedirects = c.maxRedirects;
        const size_t before = peer().records().size();
        const Outcome o = Fetch(r);
        EXPECT_EQ(o.result.error, c.error) << o.result.errorText;
        EXPECT_EQ(o.result.status, c.status);
        if (c.error == 0) {
            EXPECT_EQ(o.result.body, c.body);
            EXPECT_EQ(o.result.redirectUrl, c.redirectUrl);
            EXPECT_EQ(o.result.url, c.url);
            // One response event, for the final answer only.
            ASSERT_EQ(o.responses.size(), 1u);
            EXPECT_EQ(o.responses[0].status, c.status);
            EXPECT_EQ(o.responses[0].url, c.url);
        } else {
            // A redirect that can't be followed is not a final answer, so the caller gets the end
            // of the transfer without a response event, although the result still holds the status
            // 302.
            EXPECT_TRUE(o.responses.empty());
        }
        // The client can have its answer before the peer has noted the request, so the test waits
        // for the expected number first. The wait's own result isn't checked: the next line fails
        // on too few records as well as on too many.
        peer().waitForRecords(before + c.requests, 1000);
        EXPECT_EQ(RecordsSince(before).size(), c.requests);
    }
}

TEST_F(HttpTest, HttpsNeverFollowsARedirectToHttp)
{
    // The first row is the heart of the test: from https to http the transfer must end before the
    // plain listener sees anything, hence 0 printer requests. Starting on plain http, both
    // directions are allowed: /redir/plain reaches the printer twice, and /redir/secure once
    // before it moves on to the service.
    const struct {
        std::string url;
        int maxRedirects;
        int error;
        long status;
        const char* body;
        size_t printerRequests; // requests that reached the plain-http listener
    } cases[] = {
        {service("/redir/plain"), 3, CURLE_UNSUPPORTED_PROTOCOL, 302, "", 0},
        {service("/redir/plain"), 0, 0, 302, "moved", 0}, // not followed: the caller sees where it led
        {printer("/redir/plain"), 3, 0, 200, "final", 2},
        {printer("/redir/secure"), 3, 0, 200, "final", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " with at most " + std::to_string(c.maxRedirects));
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(toFile ? "into a file" : "in memory");
            VFTest::TempDir dir;
            Request r;
            r.url = c.url;
            r.caFile = peer().caFile();
            r.maxRedirects = c.maxRedirects;
            if (toFile) {
                r.outputFile = dir.file("out");
                // Existing content makes the two outcomes distinguishable: "old" afterwards means
                // the file was left alone, anything else that it was replaced.
                VFTest::WriteFile(r.outputFile, std::string("old"));
            }
            const size_t before = peer().records().size();
            const Outcome o = Fetch(r);
            EXPECT_EQ(o.result.error, c.error) << o.result.errorText;
            EXPECT_EQ(o.result.status, c.status);
            if (c.error != 0) {
                // The error text has to name the refused target, since the result's code alone
                // doesn't tell where the redirect led.
                EXPECT_NE(o.result.errorText.find(printer("/final")), std::string::npos) << o.result.errorText;
                EXPECT_TRUE(o.responses.empty());
            }
            // With an error, the file must still read "old" and the memory body must be empty;
            // without one, both ways of receiving give the same body.
            EXPECT_EQ(toFile ? VFTest::ReadText(r.outputFile) : o.result.body,
                      c.error != 0 ? (toFile ? "old" : "") : c.body);
            peer().waitForRecords(before + 1, 1000);
            size_t printerRequests = 0;
            for (const WebRecord& record : RecordsSince(before)) {
                printerRequests += record.server == "printer" ? 1 : 0;
            }
            EXPECT_EQ(printerRequests, c.printerRequests);
        }
    }
}

TEST_F(HttpTest, ABodyOverTheCallersLimitEndsTheTransferAndIsNeverHeldWhole)
{
    // Must equal the size written in SetUpTestSuite, because it serves as a limit that just fits.
    const int64_t blob = 3 * 1024 * 1024 + 17;
    // The limit is inclusive: the ten bytes of /ten pass with 10 and fail with 9. `response` tells
    // the two ways of failing apart. An announced length over the limit is refused before the
    // response callback; without an announcement the head is delivered and the transfer fails once
    // the body passes the limit. In the last row "moved" and "final" have 5 bytes each, so
    // counting both would make 10 and break the limit of 5.
    const struct {
        const char* path;
        int64_t limit;
        int error;
        const char* body;
        bool response; // the answer's head reached the caller
    } cases[] = {
        {"/ten", 0, 0, "0123456789", true},
        {"/ten", 10, 0, "0123456789", true},
        {"/ten", 9, CURLE_FILESIZE_EXCEEDED, "", false}, // announced over it: refused at the head
        {"/ten-unknown-length", 10, 0, "0123456789", true},
        {"/ten-unknown-length", 9, CURLE_FILESIZE_EXCEEDED, "", true},
        {"/ten-chunked", 9, CURLE_FILESIZE_EXCEEDED, "", true},
        {"/ten-announcing-more", 1000, CURLE_FILESIZE_EXCEEDED, "", false},
        {"/files/blob.bin", 1 << 20, CURLE_FILESIZE_EXCEEDED, "", false},
        {"/large-chunked", 1 << 20, CURLE_FILESIZE_EXCEEDED, "", true},
        {"/redir/abs", 5, 0, "final", true}, // the redirect's own body does not count
    };
    for (const auto& c : cases) {
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + " limited to " + std::to_string(c.limit) +
                         (toFile ? " into a file" : " in memory"));
            VFTest::TempDir dir;
            Request r = ServiceRequest(c.path);
            r.maxBodyBytes = c.limit;
            // Needed by the /redir/abs row; the other routes don't redirect, so it changes nothing
            // for them.
            r.maxRedirects = 1;
            if (toFile) {
                r.outputFile = dir.file("out");
                VFTest::WriteFile(r.outputFile, std::string("old"));
            }
            const Outcome o = Fetch(r);
            EXPECT_EQ(o.result.error, c.error) << o.result.errorText;
            EXPECT_EQ(o.responses.size(), c.response ? 1u : 0u);
            if (toFile) {
                EXPECT_EQ(VFTest::ReadText(r.outputFile), c.error != 0 ? "old" : c.body);
                // Exactly one entry may be in the folder, the destination itself. A second one
                // would be a temporary file left behind, whether the transfer failed or succeeded.
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                        std::filesystem::directory_iterator()),
                          1);
            } else {
                EXPECT_EQ(o.result.body, c.body);
            }
            if (c.error != 0) {
                EXPECT_NE(o.result.errorText.find(std::to_string(c.limit) + " bytes"), std::string::npos)
                    << o.result.errorText;
                // The bytes that break the limit aren't counted as received, neither here nor in
                // the progress events below, so a caller never sees a number above its own limit.
                EXPECT_LE(o.result.progress.received, c.limit);
                // Checks that the memory was given back and not just the length set to 0. The
                // bound isn't 0 because an empty std::string may have a small buffer inside the
                // object, which counts as capacity.
                EXPECT_LE(o.bodyCapacity, 64u);
                for (const Progress& p : o.progress) {
                    EXPECT_LE(p.received, c.limit);
                }
            }
        }
    }
    // A limit over the body takes it whole.
    Request r = ServiceRequest("/files/blob.bin");
    // The limit equals the body's size, which repeats the inclusive case for a body that is far
    // larger than the ten bytes above.
    r.maxBodyBytes = blob;
    const Outcome o = Fetch(r);
    EXPECT_EQ(o.result.error, 0) << o.result.errorText;
    EXPECT_EQ(static_cast<int64_t>(o.result.body.size()), blob);
}

TEST_F(HttpTest, AnAnnouncedLengthReservesNoMoreThanHasArrived)
{
    // A gibibyte announced, some 300 KB sent (far past the string's own small
    // buffer, in several reads), then the connection closes: the room grew
    // with what arrived, at most doubling, never to the announced length.
    Outcome o = Fetch(ServiceRequest("/some-announcing-a-gibibyte"));
    // The close comes before the announced end, which counts as a lost connection. Unlike a body
    // over the caller's limit, the part that arrived is kept.
    EXPECT_EQ(o.result.error, -1005) << o.result.errorText;
    EXPECT_EQ(o.result.body, std::string(300001, 'x'));
    // For 300001 bytes the bound is 600002, while a buffer reserved from the announcement would
    // have 1073741824.
    EXPECT_LE(o.bodyCapacity, 2 * o.result.body.size());
    // A body of the announced length ends in a buffer of its size; one of
    // unknown length grows with it, at most doubling.
    o = Fetch(ServiceRequest("/files/blob.bin"));
    ASSERT_EQ(o.result.error, 0) << o.result.errorText;
    EXPECT_EQ(o.result.body.size(), size_t(3) * 1024 * 1024 + 17);
    // Doubling alone would overshoot, for example from 2 MiB to 4 MiB, so equality shows that the
    // last step of growth was held to the announced 3145745 bytes.
    EXPECT_EQ(o.bodyCapacity, o.result.body.size());
    o = Fetch(ServiceRequest("/large-chunked"));
    ASSERT_EQ(o.result.error, 0) << o.result.errorText;
    EXPECT_EQ(o.result.body, std::string(3000000, 'x'));
    // Chunked answers announce no length that growth could stop at, so up to twice the 3000000
    // bytes is accepted here.
    EXPECT_LE(o.bodyCapacity, 2 * o.result.body.size());
}

TEST_F(HttpTest, BodyAndHeadersAreKeptWhateverTheStatus)
{
    // `expected` is the announced length: 20 and 12 are the sizes of the two error pages, and -1
    // stands for an answer without a Content-Length. The empty body in the printer row marks a
    // report whose text isn't fixed here; that row looks for one tag instead, and its `expected`
    // isn't compared.
    const struct {
        std::string url;
        long status;
        std::string body;
        int64_t expected;
    } cases[] = {
        {service("/missing"), 404, "<html>missing</html>", 20},
        {service("/failing"), 500, "<html>broken", 12},
        {service("/unknown-length"), 200, "until the end", -1},
        {service("/chunked"), 200, "in chunks", -1},
        {printer("/tlx/tlx.xml"), 200, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Request r;
        r.url = c.url;
        r.caFile = peer().caFile();
        const Outcome o = Fetch(r);
        ASSERT_EQ(o.result.error, 0) << o.result.errorText;
        EXPECT_EQ(o.result.status, c.status);
        ASSERT_EQ(o.responses.size(), 1u);
        EXPECT_EQ(o.responses[0].status, c.status);
        if (!c.body.empty()) {
            EXPECT_EQ(o.result.body, c.body);
            EXPECT_EQ(o.responses[0].expected, c.expected);
        } else {
            EXPECT_NE(o.result.body.find("<AMPV>"), std::string::npos); // the printer's report
        }
        // The events come in order: the request sent, the answer's head, the
        // body's progress, the end.
        ASSERT_GE(o.events.size(), 2u);
        const auto response = std::find(o.events.begin(), o.events.end(), "response");
        ASSERT_NE(response, o.events.end());
        // The position of "response" is also the number of events before it. Those can only be
        // progress events, so they match the first entries of `o.progress` one by one, and none of
        // them may report body bytes yet.
        size_t progressBefore = static_cast<size_t>(response - o.events.begin());
        for (size_t i = 0; i < progressBefore; ++i) {
            EXPECT_EQ(o.progress.at(i).received, 0);
        }
        EXPECT_EQ(o.events.back(), "done");
        EXPECT_EQ(o.dones, 1);
        ASSERT_FALSE(o.progress.empty());
        EXPECT_GT(o.progress.back().requestBytesSent, 0);
        // The last progress event must already show the complete body, so a caller that draws a
        // progress bar reaches the end without waiting for the result.
        EXPECT_EQ(o.progress.back().received, static_cast<int64_t>(o.result.body.size()));
        EXPECT_EQ(o.result.progress.received, static_cast<int64_t>(o.result.body.size()));
    }
    // The headers of the answer, in order, names as sent.
    const Outcome o = Fetch(ServiceRequest("/missing"));
    ASSERT_GE(o.result.headers.size(), 2u);
    EXPECT_EQ(o.result.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
    EXPECT_EQ(o.result.headers[1], (std::pair<std::string, std::string>{"Content-Length", "20"}));
}

TEST_F(HttpTest, IdleTimeOutEndsStalledTransfersButNeverASteadyOne)
{
    // The route /fast shows that the limit is on idleness, not on the whole time: 62 bytes in
    // pieces of 3 make 21 pieces, about 2 s in all, twice the idle limit of 1 s. Its minimum of
    // 1500 ms proves that the transfer really outlived the limit. The wide upper bounds leave room
    // for a busy machine.
    const struct {
        const char* path;
        int error;
        int curlStatus;
        long minMs, maxMs;
    } cases[] = {
        {"/slow", -1001, 28, 900, 4500},   // a byte every 2.5 s against an idle limit of 1 s
        {"/silent", -1001, 28, 900, 4500}, // the request went out; no answer comes
        {"/fast", 0, 0, 1500, 6000},       // 3 bytes every 0.1 s: longer than 1 s in all
    };
    // The cases wait out real time: they run side by side, each on a loop of its own,
    // with curl under the same limits beside them.
    std::vector<std::thread> threads;
    for (const auto& c : cases) {
        // Capturing the row by reference is sound because the table lives until the threads are
        // joined below. SCOPED_TRACE works per thread, so it has to be set inside the lambda.
        threads.emplace_back([&c] {
            SCOPED_TRACE(c.path);
            Request r = ServiceRequest(c.path);
            r.idleTimeout = milliseconds(1000);
            const Outcome o = Fetch(r);
            EXPECT_EQ(o.result.error, c.error) << c.path << ": " << o.result.errorText;
            EXPECT_GE(o.elapsedMs, c.minMs) << c.path;
            EXPECT_LE(o.elapsedMs, c.maxMs) << c.path;
            if (c.error == 0) {
                EXPECT_EQ(o.result.body.size(), 62u);
            }
        });
        threads.emplace_back([&c] {
            // -y 1 with -Y 1 ends a transfer that stays under 1 byte/s for 1 s, and
            // --connect-timeout covers the phase before; together they match an idle time-out of
            // 1000 ms.
            EXPECT_EQ(Curl({"--cacert", peer().caFile(), "-o", "/dev/null", "--connect-timeout", "1", "-y", "1", "-Y",
                            "1", service(c.path)})
                          .status,
                      c.curlStatus)
                << c.path;
        });
    }
    // All threads must end before the function returns, since they use the table, and a
    // std::thread destroyed while joinable terminates the program.
    for (std::thread& t : threads) {
        t.join();
    }
}

TEST(HttpIdleTimeOut, CoversATlsHandshakeThatNeverStarts)
{
    WebPeerOptions options;
    // The connection is accepted but the TLS handshake gets no answer, so no request is ever sent.
    // In libcurl the connect time-out includes the handshake, and that is the part tested here.
    options.table = R"({"servers": {"service": {"scheme": "https", "silentBeforeHandshake": true}}})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    Request r;
    r.url = peer.serviceBase() + "/";
    r.caFile = peer.caFile();
    // Less than a second on purpose: the connect time-out works in milliseconds, while the speed
    // check rounds up to whole seconds. The bounds below, 700 to 3000 ms, accept an end by either.
    r.idleTimeout = milliseconds(800);
    const Outcome o = Fetch(r);
    EXPECT_EQ(o.result.error, -1001) << o.result.errorText;
    EXPECT_GE(o.elapsedMs, 700);
    EXPECT_LT(o.elapsedMs, 3000);
}

TEST_F(HttpTest, BrokenConnectionsMapToTheSuitesCodes)
{
    // A port that nobody listens on: bound, then closed.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname then tells
    // which one. Since listen() is never called, a connect to it is refused.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len), 0);
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/";
    close(fd);

    // curl tells these failures apart: 18 for a partial body, 56 for a receive error, 52 for an
    // empty reply and 7 for a failed connect. The suite folds the first three into -1005. The
    // bytes that came before the break still count, as in /cut, where 4 of 10 arrive.
    const struct {
        std::string url;
        int error;
        int curlStatus;
        int64_t received;
    } cases[] = {
        {service("/cut"), -1005, 18, 4},          {printer("/cut"), -1005, 18, 4},
        {service("/reset"), -1005, 56, 0},        {printer("/reset"), -1005, 56, 0},
        {service("/reset-mid"), -1005, 56, 5000}, {service("/close"), -1005, 52, 0},
        {printer("/close"), -1005, 52, 0},        {closedPort, -1004, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Request r;
        r.url = c.url;
        r.caFile = peer().caFile();
        const Outcome o = Fetch(r);
        ASSERT_TRUE(o.started);
        EXPECT_EQ(o.result.error, c.error) << o.result.errorText;
        EXPECT_FALSE(o.result.errorText.empty());
        EXPECT_EQ(o.dones, 1);
        // A reset can throw away data that was already on its way to the reader, so for /reset-mid
        // the 5000 bytes sent are an upper bound. The other rows have exact counts.
        if (c.received >= 0 && c.url.find("reset-mid") == std::string::npos) {
            EXPECT_EQ(o.result.progress.received, c.received);
        } else {
            EXPECT_LE(o.result.progress.received, c.received);
        }
        EXPECT_EQ(Curl({"--cacert", peer().caFile(), "-o", "/dev/null", c.url}).status, c.curlStatus);
    }
}

// The probe program runs a fetch where this process cannot go.
struct ProbeResult {
    int status = -1;
    // Starts as a value that no caller expects, so a probe that prints nothing readable fails the
    // comparison instead of passing as success.
    int error = 1;
    long httpStatus = -1;
};

ProbeResult Probe(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {VF_HTTP_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    const VFTest::RunResult r = VFTest::Run(argv);
    ProbeResult p;
    p.status = r.status;
    // sscanf fills in what it can match and leaves the rest, so the defaults above survive empty
    // or cut-off output. The received count at the end of the line isn't read.
    std::sscanf(r.out.c_str(), "error=%d status=%ld", &p.error, &p.httpStatus);
    return p;
}

TEST_F(HttpTest, UnreachableNetworkAndUnknownHostInNamespacesOfTheirOwn)
{
    // A network namespace of its own has its loopback down: nothing is reachable.
    ProbeResult p = Probe({"--no-network", printer("/tlx/tlx.xml")});
    // The probe exits with 77 when it can't set up its surroundings, which depends on the rights
    // of the user who runs the tests. That says nothing about the HTTP code, so the test is
    // skipped and not failed.
    if (p.status == 77) {
        GTEST_SKIP() << "cannot create namespaces here";
    }
    EXPECT_EQ(p.error, -1009);

    // A resolver that reads only a hosts file naming localhost.
    const std::string data = std::string(VF_HTTP_TESTS_DIR) + "/data";
    // The .invalid domain is reserved and never exists, so the name can't start to resolve one
    // day. This run has its own mounts but shares the network, which lets the next one reach the
    // printer through localhost.
    p = Probe({"--hosts-only", data, "http://printer.velmora.invalid/tlx/tlx.xml"});
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.error, -1003);
    // ... which does resolve the names it holds.
    p = Probe({"--hosts-only", data, "http://localhost:" + std::to_string(peer().printerPort()) + "/tlx/tlx.xml"});
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(p.httpStatus, 200);
}

TEST(HttpTls, VerifiesAgainstTheGivenCaUnlessAnyCertificateIsAccepted)
{
    // The printer presents a certificate of another CA, the service a self-signed one;
    // a third listener an expired one signed by the test CA.
    WebPeerOptions options;
    options.table = R"({"servers": {"printer": {"scheme": "https", "certificate": "other-ca"},
                                    "service": {"scheme": "https", "certificate": "self-signed"}}})";
    WebPeer odd(options);
    WebPeerOptions expiredOptions;
    expiredOptions.table = R"({"servers": {"service": {"scheme": "https", "certificate": "expired"}}})";
    WebPeer expired(expiredOptions);
    WebPeerOptions goodOptions;
    goodOptions.table = R"({"servers": {"service": {"scheme": "https"}}})";
    WebPeer good(goodOptions);
    std::string error;
    ASSERT_TRUE(odd.start(&error)) << error;
    ASSERT_TRUE(expired.start(&error)) << error;
    ASSERT_TRUE(good.start(&error)) << error;
    const std::string page = "/files/none"; // any answer will do: a 404

    // A wrong issuer, a self-signed certificate and an expired one each have to fail with the
    // default setting and pass when any certificate is accepted. The "system trust store" row
    // gives no CA file: the peer's certificate is fine, but the system doesn't know the test CA,
    // so it has to fail too.
    const struct {
        const char* name;
        std::string url;
        std::string ca;
        bool acceptAny;
        int error;
        int curlStatus;
    } cases[] = {
        {"test CA", good.serviceBase() + page, good.caFile(), false, 0, 0},
        {"system trust store", good.serviceBase() + page, "", false, CURLE_PEER_FAILED_VERIFICATION, 60},
        {"another CA", odd.printerBase() + page, odd.caFile(), false, CURLE_PEER_FAILED_VERIFICATION, 60},
        {"self-signed", odd.serviceBase() + page, odd.caFile(), false, CURLE_PEER_FAILED_VERIFICATION, 60},
        {"expired", expired.serviceBase() + page, expired.caFile(), false, CURLE_PEER_FAILED_VERIFICATION, 60},
        {"another CA, any accepted", odd.printerBase() + page, "", true, 0, 0},
        {"self-signed, any accepted", odd.serviceBase() + page, "", true, 0, 0},
        {"expired, any accepted", expired.serviceBase() + page, expired.caFile(), true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        r.url = c.url;
        r.caFile = c.ca;
        r.acceptAnyCertificate = c.acceptAny;
        // Summed over all three peers, so that the check below doesn't depend on which one the row
        // addresses.
        const size_t before = odd.records().size() + expired.records().size() + good.records().size();
        const Outcome o = Fetch(r);
        ASSERT_TRUE(o.started) << o.startReason;
        EXPECT_EQ(o.result.error, c.error) << o.result.errorText;
        // The status stays 0 after a refused certificate, because the handshake fails before an
        // HTTP answer can exist.
        EXPECT_EQ(o.result.status, c.error == 0 ? 404 : 0);
        // A refused certificate ends the connection before any request.
        const size_t after = odd.records().size() + expired.records().size() + good.records().size();
        // Read before curl runs below, since curl's own request would add a record in the rows
        // that succeed.
        EXPECT_EQ(after - before, c.error == 0 ? 1u : 0u);
        std::vector<std::string> args = {"-o", "/dev/null"};
        // Comes before the CA file check because the last row has both: -k then stands alone, as
        // acceptAnyCertificate overrides the CA file in our request.
        if (c.acceptAny) {
            args.push_back("-k");
        } else if (!c.ca.empty()) {
            args.insert(args.end(), {"--cacert", c.ca});
        }
        args.push_back(c.url);
        EXPECT_EQ(Curl(args).status, c.curlStatus);
    }
}

TEST(HttpTls, OffersOnlyHttp11EvenWhereTheServerWouldSpeakHttp2)
{
    WebPeerOptions options;
    options.table = R"({"servers": {"service": {"scheme": "https", "alpn": ["h2", "http/1.1"]}}})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    Request r;
    r.url = peer.serviceBase() + "/files/none";
    r.caFile = peer.caFile();
    const Outcome o = Fetch(r);
    EXPECT_EQ(o.result.error, 0) << o.result.errorText;
    EXPECT_EQ(o.result.status, 404);
    // curl left to itself takes the offer: the peer would tell.
    VFTest::Run({"curl", "-sS", "-o", "/dev/null", "--cacert", peer.caFile(), r.url});
    // Both records have to be there before they are indexed. Ours is the first, because Fetch had
    // returned before curl was started. The "h2" of the second proves that the server really made
    // the offer which our transfer did not take up.
    ASSERT_TRUE(peer.waitForRecords(2));
    const std::vector<WebRecord> recs = peer.records();
    EXPECT_EQ(recs[0].alpn, "http/1.1");
    EXPECT_EQ(recs[0].version, "HTTP/1.1");
    EXPECT_EQ(recs[1].alpn, "h2");
}

TEST(HttpTls, ACaFileThatCannotBeReadIsAnErrorAtStart)
{
    VFTest::TempDir dir;
    VFTest::WriteFile(dir.file("empty.pem"), std::string());
    // Three ways to be useless: a path that doesn't exist, a folder, and a file without a single
    // certificate. All must fail at start, since going on with another trust store or without
    // verification would hide the mistake.
    const std::string cases[] = {dir.file("missing.pem"), dir.path(), dir.file("empty.pem")};
    for (const std::string& ca : cases) {
        SCOPED_TRACE(ca);
        Request r;
        r.url = "https://127.0.0.1:9/";
        r.caFile = ca;
        const Outcome o = Fetch(r);
        EXPECT_FALSE(o.started);
        EXPECT_EQ(o.startError, CURLE_SSL_CACERT_BADFILE);
        // The reason must name the path, so that a user can tell which setting is wrong.
        EXPECT_NE(o.startReason.find(ca), std::string::npos);
        // Accepting any certificate needs no CA file.
        r.acceptAnyCertificate = true;
        int error = 0;
        std::string reason;
        RunLoop loop;
        RunLoopEventLoop events(loop);
        // Started without callbacks and destroyed before the loop gets a pass, so the test doesn't
        // depend on anything listening at the address. It is declared after the loop and its
        // adapter and so goes first.
        Transfer t(events, r, {});
        EXPECT_TRUE(t.start(error, reason)) << reason;
    }
}

TEST_F(HttpTest, FileDownloadsMatchCurlAndReplaceTheDestinationOnlyOnSuccess)
{
    VFTest::TempDir dir;
    const std::string url = service("/files/blob.bin");

    // The bytes equal curl's, in a 0600 file, with nothing left beside it.
    ASSERT_EQ(Curl({"--cacert", peer().caFile(), "-o", dir.file("curl.bin"), url}).status, 0);
    Request r = ServiceRequest("/files/blob.bin");
    r.outputFile = dir.file("ours.bin");
    Outcome o = Fetch(r);
    ASSERT_EQ(o.result.error, 0) << o.result.errorText;
    // With an output file the result's body stays empty, so a large download isn't held in memory
    // a second time.
    EXPECT_TRUE(o.result.body.empty());
    const VFTest::Bytes ours = VFTest::ReadFile(dir.file("ours.bin"));
    EXPECT_EQ(ours.size(), 3u * 1024 * 1024 + 17);
    // Compared through EXPECT_TRUE so that a failure doesn't print two files of 3 MB.
    EXPECT_TRUE(ours == VFTest::ReadFile(dir.file("curl.bin")));
    struct stat st;
    ASSERT_EQ(stat(dir.file("ours.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(o.responses.at(0).expected, static_cast<int64_t>(ours.size()));

    // A link planted at the destination is replaced, its target untouched.
    VFTest::WriteFile(dir.file("target"), std::string("keep me"));
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("linked.bin").c_str()), 0);
    r.outputFile = dir.file("linked.bin");
    o = Fetch(r);
    ASSERT_EQ(o.result.error, 0) << o.result.errorText;
    EXPECT_EQ(VFTest::ReadText(dir.file("target")), "keep me");
    // lstat looks at the entry itself. stat would follow a link that was still there and report
    // its target as a regular file, so the check would pass wrongly.
    ASSERT_EQ(lstat(dir.file("linked.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A failed download leaves the old file as it was; an error answer's body is kept.
    VFTest::WriteFile(dir.file("old.bin"), std::string("old contents"));
    // One failure comes after 4 bytes of the body, the other before any answer, so the old file is
    // tested with a partly written and with an unused temporary file.
    for (const char* path : {"/cut", "/reset"}) {
        Request failing = ServiceRequest(path);
        failing.outputFile = dir.file("old.bin");
        EXPECT_EQ(Fetch(failing).result.error, -1005);
        EXPECT_EQ(VFTest::ReadText(dir.file("old.bin")), "old contents");
    }
    Request missing = ServiceRequest("/missing");
    missing.outputFile = dir.file("old.bin");
    o = Fetch(missing);
    // An error status is no failed transfer: the 404 page replaces the old contents. Callers that
    // want to keep their file have to know this before they choose it as the output.
    EXPECT_EQ(o.result.error, 0);
    EXPECT_EQ(o.result.status, 404);
    EXPECT_EQ(VFTest::ReadText(dir.file("old.bin")), "<html>missing</html>");

    // A write that fails on the way (files limited to 100000 bytes) is -3003.
    ProbeResult p = Probe({"--ca", peer().caFile(), "--file-limit", "100000", "--output", dir.file("old.bin"), url});
    // The probe is a process of its own, so the file size limit doesn't touch the test program.
    // The blob is over 3 MB and passes the 100000 bytes early; the file must then still hold the
    // 404 page from the step before.
    EXPECT_EQ(p.error, -3003);
    EXPECT_EQ(VFTest::ReadText(dir.file("old.bin")), "<html>missing</html>");

    // Nothing but the files named above is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory listing isn't defined, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"curl.bin", "linked.bin", "old.bin", "ours.bin", "target"}));
}

TEST_F(HttpTest, DestinationsThatCannotBeWrittenAreRefusedAtStart)
{
    VFTest::TempDir dir;
    VFTest::WriteFile(dir.file("plain"), std::string("x"));
    // A missing folder, a folder as the file itself, a plain file used as a folder, and a path
    // that ends without a file name. Each is found before anything is sent, so no download is
    // wasted on a destination that can't take it.
    const std::string cases[] = {dir.file("no-such-folder/out.bin"), dir.path(), dir.file("plain/out.bin"),
                                 dir.path() + "/"};
    for (const std::string& destination : cases) {
        SCOPED_TRACE(destination);
        Request r = ServiceRequest("/echo");
        r.outputFile = destination;
        const Outcome o = Fetch(r);
        EXPECT_FALSE(o.started);
        EXPECT_EQ(o.startError, -3003);
    }
}

TEST_F(HttpTest, RequestsThatCannotBeSentAreRefusedAtStart)
{
    // The error tells the kind of refusal: the wrong scheme or method, a malformed address, or a
    // bad header. The rows with line breaks matter most: if they were sent, the rest of the text
    // would become a header of its own. A colon in a name would likewise move the border between
    // name and value.
    const struct {
        const char* name;
        std::string url;
        std::string method;
        Headers headers;
        int error;
    } cases[] = {
        {"ftp", "ftp://127.0.0.1/x", "GET", {}, CURLE_UNSUPPORTED_PROTOCOL},
        {"file", "file:///etc/passwd", "GET", {}, CURLE_UNSUPPORTED_PROTOCOL},
        {"no host", "http://", "GET", {}, CURLE_URL_MALFORMAT},
        {"not an address", "just words", "GET", {}, CURLE_URL_MALFORMAT},
        {"line break in the address", service("/echo\r\nX-Injected: 1"), "GET", {}, CURLE_URL_MALFORMAT},
        {"PUT", service("/echo"), "PUT", {}, CURLE_UNSUPPORTED_PROTOCOL},
        {"line break in a header",
         service("/echo"),
         "GET",
         {{"X-A", "1\r\nX-Injected: 1"}},
         CURLE_BAD_FUNCTION_ARGUMENT},
        {"colon in a header name", service("/echo"), "GET", {{"X-A: b", "1"}}, CURLE_BAD_FUNCTION_ARGUMENT},
    };
    const size_t before = peer().records().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a valid request with a readable CA file, so that a refusal can come only
        // from the fields set below.
        Request r = ServiceRequest("/");
        r.url = c.url;
        r.method = c.method;
        r.headers = c.headers;
        const Outcome o = Fetch(r);
        EXPECT_FALSE(o.started);
        EXPECT_EQ(o.startError, c.error) << o.startReason;
        EXPECT_FALSE(o.startReason.empty());
    }
    // Nothing may have reached the peer: a refused request is stopped before it is sent.
    EXPECT_EQ(peer().records().size(), before);
}

TEST_F(HttpTest, CancelAndDestructionDeliverNothingAfterwards)
{
    RunLoop loop;
    RunLoopEventLoop events(loop);

    // Cancelled from its own response callback: no progress, no end.
    std::vector<std::string> log;
    // Declared before the callbacks because they capture it by reference and reach the running
    // transfer through it.
    std::unique_ptr<Transfer> t;
    Transfer::Callbacks callbacks;
    callbacks.response = [&](const Response&) {
        log.push_back("response");
        t->cancel();
        EXPECT_FALSE(t->running());
    };
    callbacks.progress = [&](const Progress&) { log.push_back("progress"); };
    callbacks.done = [&](const Result&) { log.push_back("done"); };
    // The route sends 10 bytes, one every 0.15 s, so the body takes well over a second and is
    // still on its way when the callback cancels. An answer that came in one piece would leave
    // nothing to suppress.
    t = std::make_unique<Transfer>(events, ServiceRequest("/dribble"), callbacks);
    int error = 0;
    std::string reason;
    ASSERT_TRUE(t->start(error, reason)) << reason;
    EXPECT_TRUE(t->running());
    auto runUntil = [&](const char* event) {
        const auto start = Clock::now();
        while (std::find(log.begin(), log.end(), event) == log.end() &&
               Clock::now() - start < std::chrono::seconds(5)) {
            loop.runOnce(milliseconds(100));
        }
        loop.runFor(milliseconds(400)); // longer than the peer's pause between bytes
    };
    runUntil("response");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "response"); // (the request's progress may come first)
    EXPECT_EQ(std::count(log.begin(), log.end(), "done"), 0);

    // Destroyed inside its own progress callback.
    log.clear();
    callbacks.response = [&](const Response&) { log.push_back("response"); };
    callbacks.progress = [&](const Progress& p) {
        log.push_back("progress");
        // A progress event can also come when the request goes out, with 0 bytes received. Waiting
        // for the first body byte makes sure that the transfer is destroyed in the middle of the
        // body.
        if (p.received > 0) {
            t.reset();
        }
    };
    t = std::make_unique<Transfer>(events, ServiceRequest("/dribble"), callbacks);
    ASSERT_TRUE(t->start(error, reason)) << reason;
    const auto start = Clock::now();
    // The callback resets `t`, so the null pointer is the sign that it ran; the time limit ends
    // the wait if it never does.
    while (t != nullptr && Clock::now() - start < std::chrono::seconds(5)) {
        loop.runOnce(milliseconds(100));
    }
    loop.runFor(milliseconds(400));
    EXPECT_EQ(t, nullptr);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "progress");
    EXPECT_EQ(std::count(log.begin(), log.end(), "done"), 0);

    // Cancelled before the loop ever ran: nothing at all, also for a port that refuses.
    log.clear();
    Request refused = ServiceRequest("/echo");
    refused.url = "http://127.0.0.1:9/";
    t = std::make_unique<Transfer>(events, refused, callbacks);
    ASSERT_TRUE(t->start(error, reason));
    // The connect may already have failed at this point, but the failure could be delivered only
    // from the loop, which hasn't run yet. The cancel has to drop it.
    t->cancel();
    loop.runFor(milliseconds(300));
    EXPECT_TRUE(log.empty());

    // ... and a cancelled transfer may start again.
    ASSERT_TRUE(t->start(error, reason));
    loop.runFor(milliseconds(300));
    // Exactly one entry: a refused connection sends no request and gets no answer, so neither
    // progress nor response may come before the end.
    EXPECT_EQ(log, std::vector<std::string>{"done"});
    EXPECT_FALSE(t->running());
}

TEST_F(HttpTest, CallbacksStartDestroyAndNestTransfersAndManyShareOneLoop)
{
    RunLoop loop;
    RunLoopEventLoop events(loop);

    // A failed first try starts the second from its end callback and destroys itself.
    std::unique_ptr<Transfer> first, second;
    Result secondResult;
    bool secondDone = false;
    Transfer::Callbacks retry;
    retry.done = [&](const Result& r) {
        EXPECT_EQ(r.error, -1005);
        Transfer::Callbacks c;
        c.done = [&](const Result& r2) {
            secondResult = r2;
            secondDone = true;
        };
        // The callbacks are copied into the new transfer, so the local `c` may go out of scope.
        // What its lambda writes to, `secondResult` and `secondDone`, lives in the test function
        // and outlasts both transfers.
        second = std::make_unique<Transfer>(events, ServiceRequest("/echo"), c);
        int error = 0;
        std::string reason;
        EXPECT_TRUE(second->start(error, reason)) << reason;
        EXPECT_FALSE(secondDone); // not inside start()
        // Destroys the transfer whose callback is running, and with it possibly this lambda's
        // captures. It stays the last statement so that nothing captured is used after it.
        first.reset();
    };
    first = std::make_unique<Transfer>(events, ServiceRequest("/close"), retry);
    int error = 0;
    std::string reason;
    ASSERT_TRUE(first->start(error, reason));
    // At most 50 passes of 200 ms, so a transfer that never ends costs about 10 s and then fails
    // the assertion below.
    for (int i = 0; i < 50 && !secondDone; ++i) {
        loop.runOnce(milliseconds(200));
    }
    ASSERT_TRUE(secondDone);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(secondResult.body, "echo");

    // A callback that runs the loop itself (a nested pass) sees another
    // transfer end meanwhile.
    bool innerDone = false;
    bool outerDone = false;
    bool sawInnerEnd = false;
    Transfer::Callbacks innerCallbacks;
    innerCallbacks.done = [&](const Result& r) {
        EXPECT_EQ(r.body, "echo");
        innerDone = true;
    };
    Transfer inner(events, ServiceRequest("/echo"), innerCallbacks);
    Transfer::Callbacks outerCallbacks;
    // Runs the loop again while the outer transfer's callback is still on the stack. The inner
    // transfer shares that loop, so it can finish only if the engine copes with being entered a
    // second time.
    outerCallbacks.response = [&](const Response&) {
        int e = 0;
        std::string why;
        ASSERT_TRUE(inner.start(e, why)) << why;
        const auto start = Clock::now();
        while (!innerDone && Clock::now() - start < std::chrono::seconds(5)) {
            loop.runOnce(milliseconds(100));
        }
        // Recorded inside the callback: `innerDone` alone could also be set later by the outer
        // loop and would not prove that the nested passes did the work.
        sawInnerEnd = innerDone;
    };
    outerCallbacks.done = [&](const Result& r) {
        EXPECT_EQ(r.body, "0123456789");
        outerDone = true;
    };
    // The slow body keeps this transfer unfinished during the nested passes, so the test also
    // shows that it goes on properly after them.
    Transfer outer(events, ServiceRequest("/dribble"), outerCallbacks);
    ASSERT_TRUE(outer.start(error, reason));
    for (int i = 0; i < 50 && !outerDone; ++i) {
        loop.runOnce(milliseconds(200));
    }
    EXPECT_TRUE(sawInnerEnd);
    EXPECT_TRUE(outerDone);

    // Eight at once over both listeners, on the thread's own loop.
    EventLoop& current = CurrentRunLoopEventLoop();
    std::vector<std::unique_ptr<Transfer>> many;
    int finished = 0;
    for (int i = 0; i < 8; ++i) {
        // Odd numbers take the slow /fast route, 2 and 6 get /echo, and 0 and 4 are sent to the
        // printer below. That makes four long and four short transfers over both listeners, which
        // overlap and end at different times.
        Request r = i % 2 ? ServiceRequest("/fast") : ServiceRequest("/echo");
        if (i % 4 == 0) {
            r.url = printer("/tlx/tlx.xml");
        }
        Transfer::Callbacks c;
        // `i` is captured by value because the callback runs after the for loop has ended, when a
        // reference to it would be dangling.
        c.done = [&, i](const Result& res) {
            EXPECT_EQ(res.error, 0) << "transfer " << i << ": " << res.errorText;
            EXPECT_EQ(res.status, 200);
            ++finished;
        };
        many.push_back(std::make_unique<Transfer>(current, r, c));
        ASSERT_TRUE(many.back()->start(error, reason)) << reason;
    }
    const auto start = Clock::now();
    while (finished < 8 && Clock::now() - start < std::chrono::seconds(20)) {
        // This must be the calling thread's own loop, the one behind `current`; the local `loop`
        // above knows nothing of these eight transfers.
        RunLoop::Current().runOnce(milliseconds(200));
    }
    EXPECT_EQ(finished, 8);
}

TEST_F(HttpTest, PerformRunsOneTransferToItsEnd)
{
    Request r = ServiceRequest("/redir/abs");
    r.maxRedirects = 1;
    // Passing an lvalue picks the overload that leaves the request intact, and `r` is used again
    // below.
    const Result res = Perform(r);
    EXPECT_EQ(res.error, 0) << res.errorText;
    EXPECT_EQ(res.body, "final");
    EXPECT_GT(res.progress.requestBytesSent, 0);

    Request bad = r;
    bad.url = "gopher://127.0.0.1/";
    // Perform has no separate way to report a refusal by start(), so the error arrives in the
    // result like that of a failed transfer.
    EXPECT_EQ(Perform(bad).error, CURLE_UNSUPPORTED_PROTOCOL);
}

} // namespace
