// The simulated web peers themselves: answers chosen from the table, bytes
// recorded as they came, and a clean stop. Checked with curl and a plain socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/WebPeer.h"

namespace {

using std::chrono::milliseconds;
using VFTestbed::WebPeer;
using VFTestbed::WebPeerOptions;
using VFTestbed::WebRecord;

// What one curl run gave. The defaults stay in place when curl's output has no trailer to read, so
// a run that never got going shows as code 0 with an empty body.
struct CurlAnswer {
    int status = -1;  // curl's exit status
    std::string body; // with the -w trailer removed
    long code = 0;
    double seconds = 0;
};

// Runs curl to its end and splits its output into the answer's body and the numbers curl appends
// through -w. For example, "late\n200 0.61" becomes body "late", code 200 and seconds 0.61. It
// blocks until the transfer is over, so a request that needs a later one to finish must run in a
// BackgroundProcess instead.
CurlAnswer Get(const WebPeer& peer, const std::string& url, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"curl", "-sS", "--cacert", peer.caFile(), "-w", "\n%{http_code} %{time_total}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const VFTest::RunResult r = VFTest::Run(args);
    CurlAnswer a;
    a.status = r.status;
    // The trailer holds no newline after its leading one, so the last newline is the separator
    // even when the body has line breaks of its own: "a\n\n200 0.1" gives back "a\n".
    const size_t nl = r.out.rfind('\n');
    if (nl != std::string::npos) {
        a.body = r.out.substr(0, nl);
        std::sscanf(r.out.c_str() + nl + 1, "%ld %lf", &a.code, &a.seconds);
    }
    return a;
}

// A plain connection to 127.0.0.1:`port` that has sent `bytes` whole; -1 when it could not.
int ConnectAndSend(unsigned short port, const std::string& bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program. A short send counts as failure too, so a caller that gets
    // a descriptor knows the request went out whole. That descriptor is the caller's to close.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads from `fd` until `want` bytes are there or nothing came for `quietMs`.
std::string ReadUpTo(int fd, size_t want, int quietMs)
{
    std::string got;
    // SO_RCVTIMEO takes seconds and microseconds apart: 300 ms becomes {0, 300000} and 5000 ms
    // becomes {5, 0}. The limit applies to each recv() anew, so a peer that keeps sending can hold
    // the loop for longer than quietMs in total.
    timeval tv = {quietMs / 1000, (quietMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (got.size() < want) {
        // Never asks for more than is still wanted, so bytes beyond `want` stay in the socket for
        // a later call on the same descriptor.
        const ssize_t n = recv(fd, buf, std::min(sizeof buf, want - got.size()), 0);
        // End of connection, an error and the timeout all end the loop alike; the caller gets what
        // had arrived until then.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// Sends `bytes` over a plain connection to 127.0.0.1:`port` and reads until the peer closes.
std::string Exchange(unsigned short port, const std::string& bytes)
{
    const int fd = ConnectAndSend(port, bytes);
    if (fd < 0) return std::string();
    // With npos as the wanted size the loop ends only on close, error or 5 s of quiet. Requests
    // passed here should therefore make the peer close, by "Connection: close" or HTTP/1.0, or
    // each call costs the full wait.
    const std::string answer = ReadUpTo(fd, std::string::npos, 5000);
    close(fd);
    return answer;
}

TEST(WebPeers, AnswersComeFromTheTableByRouteRawQueryAndTurn)
{
    VFTest::TempDir files;
    VFTest::WriteFile(files.file("Printer Driver.zip"), std::string("PK\x03\x04 archive", 12));
    WebPeerOptions options;
    options.filesDir = files.path();
    options.table = R"({"routes": [
      {"path": "/TS/GetDownloadList.aspx", "query": "CODE=AB12", "answer": {"body": "<DATA>code</DATA>"}},
      {"path": "/TS/GetDownloadList.aspx", "query": "serial=VLM%2045", "answer": {"body": "<DATA>serial</DATA>"}},
      {"path": "/TS/GetDownloadList.aspx", "query": "&MDL=TJ-4520W", "answer": {"body": "caf\u00e9", "encoding": "latin-1"}},
      {"path": "/TS/GetDownloadList.aspx", "answer": {"status": 500, "body": "<html><p>unclosed"}},
      {"path": "/TS/GetCustomerID.aspx", "queryPrefix": "CustomerID=", "answers": [
          {"times": 2, "status": 503, "body": "busy"},
          {"body": "<Result><CustomerID id=\"C-0042\"></CustomerID></Result>"}]},
      {"server": "printer", "path": "/moved", "answer": {"status": 302, "location": "@PRINTER@/tlx/tlx.xml", "body": "see @SERVICE_PORT@"}},
      {"path": "/late", "answer": {"body": "late", "delay": 0.6}},
      {"path": "/late-body", "answer": {"body": "late body", "bodyDelay": 0.6}},
      {"path": "/chunks", "answer": {"body": "chunked body", "chunked": true}},
      {"path": "/files/Slow.zip", "answer": {"file": "Printer Driver.zip", "delay": 0.3}}
    ]})";
    // Declared after `files`, so it is destroyed first and the served directory outlives the
    // peers.
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    const std::string list = peer.serviceBase() + "/TS/GetDownloadList.aspx?";

    // The order counts for GetCustomerID, whose route keeps a turn across requests: the first two
    // get 503, the third gets the result, and the fourth, with a longer query under the same
    // prefix, stays on that last answer. A request added in between would shift the turns. The
    // "..%2F" case keeps its slash encoded because curl would itself resolve a plain "../" before
    // sending.
    const struct {
        std::string url;
        long code;
        std::string body;
    } cases[] = {
        {list + "CODE=AB12", 200, "<DATA>code</DATA>"},
        {list + "serial=VLM%2045", 200, "<DATA>serial</DATA>"},
        {list + "&MDL=TJ-4520W", 200, "caf\xE9"},       // Latin-1 bytes, no declaration
        {list + "CODE=ab12", 500, "<html><p>unclosed"}, // raw queries match exactly
        {list, 500, "<html><p>unclosed"},
        {peer.serviceBase() + "/TS/GetCustomerID.aspx?CustomerID=", 503, "busy"},
        {peer.serviceBase() + "/TS/GetCustomerID.aspx?CustomerID=", 503, "busy"},
        {peer.serviceBase() + "/TS/GetCustomerID.aspx?CustomerID=", 200,
         "<Result><CustomerID id=\"C-0042\"></CustomerID></Result>"},
        {peer.serviceBase() + "/TS/GetCustomerID.aspx?CustomerID=C-0042", 200,
         "<Result><CustomerID id=\"C-0042\"></CustomerID></Result>"},
        {peer.printerBase() + "/moved", 302, "see " + std::to_string(peer.servicePort())},
        {peer.serviceBase() + "/moved", 404, "<html><body><h1>Not Found</h1></body></html>"}, // printer only
        {peer.printerBase() + "/tlx/tlx.xml", 200, VFTestbed::Identity().reportXml},
        {peer.serviceBase() + "/chunks", 200, "chunked body"},
        {peer.serviceBase() + "/files/Printer%20Driver.zip", 200, std::string("PK\x03\x04 archive", 12)},
        {peer.serviceBase() + "/files/..%2Ftable.json", 404, "<html><body><h1>Not Found</h1></body></html>"},
        {peer.serviceBase() + "/files/Slow.zip", 200, std::string("PK\x03\x04 archive", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const CurlAnswer a = Get(peer, c.url);
        // Without -f, curl exits with 0 for a 404 or 503 as well, so this checks the transfer and
        // the next line checks the answer.
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.body, c.body);
    }
    // The body is thrown away and the header lines go to standard output, so `moved.body` holds
    // the head here. curl doesn't follow the redirect without -L.
    const CurlAnswer moved = Get(peer, peer.printerBase() + "/moved", {"-o", "/dev/null", "-D", "-"});
    EXPECT_NE(moved.body.find("Location: " + peer.printerBase() + "/tlx/tlx.xml\r\n"), std::string::npos);

    // Delays before the answer and between head and body.
    EXPECT_GE(Get(peer, peer.serviceBase() + "/late").seconds, 0.55);
    // The head comes at once here, but time_total runs to the last body byte and so includes the
    // pause. The bound lies a little under the table's 0.6 s to leave room for timer differences.
    EXPECT_GE(Get(peer, peer.serviceBase() + "/late-body").seconds, 0.55);
}

TEST(WebPeers, RecordsRequestsAsTheyCame)
{
    WebPeerOptions options;
    options.only = "printer";
    options.table = R"({"routes": [{"path": "/quiet", "answer": {"body": "ok", "recordBody": false}}]})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    // The service isn't started under `only`, so its port keeps the initial 0.
    EXPECT_EQ(peer.servicePort(), 0);

    // Two requests on one connection: odd casing, a repeated name, a folded
    // line, a Latin-1 byte and a binary body.
    const std::string body("\x00\x01\xFF\r\n--x", 8);
    const std::string first = "GET /tlx/tlx.xml?a=%41&b=\xE9 HTTP/1.1\r\nHost: printer\r\nX-Dup: 1\r\nx-dup:  2\r\n"
                              "X-Fold: a\r\n  b\r\n\r\n";
    // The first request leaves the connection open for this one, and this one asks to close it,
    // which ends the reading in Exchange().
    const std::string second = "POST /TS/UploadResultZEA.aspx HTTP/1.1\r\nHost: printer\r\nContent-Length: 8\r\n"
                               "Connection: close\r\n\r\n" +
                               body;
    const std::string third = "POST /quiet HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc";
    const std::string answers = Exchange(peer.printerPort(), first + second);
    // rfind with position 0 can match only at the very start, so this tests a prefix: the GET is
    // answered before the POST.
    EXPECT_EQ(answers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(answers.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos); // no upload route on the printer
    Exchange(peer.printerPort(), third);

    ASSERT_TRUE(peer.waitForRecords(3));
    const std::vector<WebRecord> r = peer.records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].server, "printer");
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].target, "/tlx/tlx.xml?a=%41&b=\xE9");
    EXPECT_EQ(r[0].head, first);
    // Names keep their casing and repeats stay separate entries, while values are tidied: the two
    // blanks before "2" are gone and the folded line is joined with one space, "a" and "b" giving
    // "a b". The untouched bytes are in `head`, checked above.
    EXPECT_EQ(r[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Host", "printer"}, {"X-Dup", "1"}, {"x-dup", "2"}, {"X-Fold", "a b"}}));
    // All of the request but its 8 body bytes, so the recorded head includes the blank line that
    // ends it.
    EXPECT_EQ(r[1].head, second.substr(0, second.size() - body.size()));
    EXPECT_TRUE(r[1].bodyRecorded);
    EXPECT_EQ(r[1].body, body);
    EXPECT_EQ(r[1].bodySize, 8);
    EXPECT_EQ(r[2].version, "HTTP/1.0");
    EXPECT_FALSE(r[2].bodyRecorded); // the route asked for sizes only
    EXPECT_EQ(r[2].bodySize, 3);
    EXPECT_EQ(r[0].status, 200);
    EXPECT_EQ(r[1].status, 404);
}

TEST(WebPeers, RecordsTheStatusOfTheAnswerSent)
{
    VFTest::TempDir files;
    VFTest::WriteFile(files.file("There.zip"), "PK");
    WebPeerOptions options;
    options.only = "printer";
    options.filesDir = files.path();
    options.table = R"({"routes": [
      {"path": "/busy", "answer": {"status": 503, "body": "busy"}},
      {"path": "/gone", "answer": {"file": "Missing.zip"}},
      {"path": "/close", "answer": {"close": true}},
      {"path": "/reset", "answer": {"reset": true}},
      {"path": "/cut", "answer": {"body": "abcdef", "cutAfter": 2, "reset": true}}
    ]})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    // "/cut" breaks off after 2 of its 6 body bytes yet counts as 200, since its status line had
    // been sent by then. "/gone" names a file that isn't in filesDir and becomes a 404.
    const struct {
        const char* path;
        int recorded; // -1: no answer was sent
    } cases[] = {
        {"/files/There.zip", 200}, {"/busy", 503}, {"/gone", 404}, {"/close", -1}, {"/reset", -1}, {"/cut", 200}};
    for (const auto& c : cases) {
        // curl's result is ignored, as it is bound to fail on the closed, reset and cut answers.
        // The requests run one after another, which lets record i be compared with case i below.
        Get(peer, peer.printerBase() + c.path, {"--max-time", "10"});
    }
    ASSERT_TRUE(peer.waitForRecords(std::size(cases)));
    const std::vector<WebRecord> r = peer.records();
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].target, cases[i].path);
        EXPECT_EQ(r[i].status, cases[i].recorded) << cases[i].path;
    }
}

// The test and the peers take turns through two files: the peers create `held` once they pause,
// and the test creates `release` to let them go on.
TEST(WebPeers, AHeldBodyWaitsAtItsPausePointForTheReleaseFile)
{
    VFTest::TempDir dir;
    const std::string held = dir.file("held"), release = dir.file("release");
    WebPeerOptions options;
    options.only = "printer";
    // The paths are spliced into the JSON through JsonQuote, which keeps the table valid whatever
    // characters they contain. In "/trickled" the pieces are 3 bytes long, so a pause after 4
    // falls within the second piece, "345".
    options.table = R"({"routes": [
      {"path": "/held", "answer": {"body": "0123456789", "pause": {"after": 4, "heldFile": )" +
                    VFTestbed::JsonQuote(held) + R"(, "releaseFile": )" + VFTestbed::JsonQuote(release) + R"(}}},
      {"path": "/trickled", "answer": {"body": "0123456789", "trickle": {"bytes": 3, "interval": 0.01},
                                       "pause": {"after": 4, "max": 0.3}}},
      {"path": "/unreleased", "answer": {"body": "abc", "pause": {"after": 0, "max": 0.5}}}
    ]})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;

    const int fd =
        ConnectAndSend(peer.printerPort(), "GET /held HTTP/1.1\r\nHost: printer\r\nConnection: close\r\n\r\n");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(VFTestbed::WaitUntil([&] { return ::access(held.c_str(), F_OK) == 0; }, milliseconds(5000)));
    // The head (announcing the whole length) and the first four bytes, nothing more while held.
    std::string got = ReadUpTo(fd, 1 << 16, 300);
    // This offset stays valid after the later append, which only adds to the end of `got`.
    const size_t body = got.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << got;
    EXPECT_NE(got.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(got.substr(body + 4), "0123");
    VFTest::WriteFile(release, "");
    // Exactly the 6 bytes still due (10 less the 4 already read), so the call returns as soon as
    // they are in and doesn't wait for quiet.
    got += ReadUpTo(fd, 6, 5000);
    EXPECT_EQ(got.substr(body + 4), "0123456789");
    close(fd);

    // Split inside a trickled piece, and released by "max" without a release file.
    EXPECT_EQ(Get(peer, peer.printerBase() + "/trickled").body, "0123456789");
    // With "after" at 0 the pause comes before the first body byte, and its 0.5 s maximum alone
    // ends it.
    const CurlAnswer late = Get(peer, peer.printerBase() + "/unreleased");
    EXPECT_EQ(late.body, "abc");
    EXPECT_GE(late.seconds, 0.45);
}

TEST(WebPeers, StopsPromptlyOnSigtermWithConnectionsHanging)
{
    WebPeerOptions options;
    // One answer never comes and the other needs 5 s between single bytes, so both transfers are
    // still open when the peers are told to stop.
    options.table = R"({"routes": [{"path": "/silent", "answer": {"silent": true}},
                                   {"path": "/slow", "answer": {"body": "abcdef", "trickle": {"bytes": 1, "interval": 5}}}]})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    // Two transfers hang on the peers (curl runs in the background until the peers go).
    VFTestbed::BackgroundProcess silent, slow;
    VFTestbed::BackgroundProcess::Options quiet;
    ASSERT_TRUE(silent.start({"curl", "-sS", "--cacert", peer.caFile(), peer.serviceBase() + "/silent"}, quiet));
    ASSERT_TRUE(slow.start({"curl", "-sS", peer.printerBase() + "/slow"}, quiet));
    // Both requests must have reached the peers before the stop; otherwise it might meet idle
    // listeners and prove nothing.
    ASSERT_TRUE(peer.waitForRecords(2));

    const auto start = std::chrono::steady_clock::now();
    const int status = peer.stop(); // SIGTERM to its process id
    // The limit is well under the 3 s after which stop() turns to SIGKILL, so meeting it means
    // that SIGTERM was enough.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
    // An exit by signal fails here; the exit code on the next line has a meaning only for a normal
    // exit.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Both clients saw their connection end.
    EXPECT_TRUE(VFTestbed::WaitUntil([&] { return silent.exited() && slow.exited(); }, milliseconds(3000)));
}

TEST(WebPeers, AnAnswerCanWaitUntilAnotherHasBeenSent)
{
    WebPeerOptions options;
    options.only = "printer";
    options.table = R"({"routes": [{"path": "/first", "answer": {"body": "first"}},
                                   {"path": "/second", "answer": {"body": "second", "after": "/first"}}]})";
    WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    VFTest::TempDir dir;
    VFTestbed::BackgroundProcess second;
    VFTestbed::BackgroundProcess::Options output;
    output.outputFile = dir.file("second.txt");
    // Run in the background because Get() would block here: "/second" is answered only after
    // "/first", which hasn't been asked for yet.
    ASSERT_TRUE(second.start({"curl", "-sS", peer.printerBase() + "/second"}, output));
    // A request is recorded before its answer goes out, so this makes sure that "/second" has
    // arrived first.
    ASSERT_TRUE(peer.waitForRecords(1));
    // Asked first, it waits for the other one's answer, however long that takes.
    EXPECT_FALSE(VFTestbed::WaitUntil([&] { return second.exited(); }, milliseconds(500)));
    EXPECT_EQ(Get(peer, peer.printerBase() + "/first").body, "first");
    EXPECT_TRUE(VFTestbed::WaitUntil([&] { return second.exited(); }, milliseconds(5000)));
    // Read only after curl has exited, when its output is complete.
    EXPECT_EQ(VFTest::ReadText(dir.file("second.txt")), "second");
}

TEST(WebPeers, AnUnusableTableIsAClearFailureToStart)
{
    WebPeerOptions options;
    // The JSON breaks off inside the array, so start() must return false with a message and leave
    // no process running.
    options.table = "{\"routes\": [";
    WebPeer peer(options);
    std::string error;
    EXPECT_FALSE(peer.start(&error));
    EXPECT_NE(error.find("peers:"), std::string::npos) << error;
    EXPECT_FALSE(peer.running());
}

} // namespace
