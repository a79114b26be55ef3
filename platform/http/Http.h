// HTTP: one transfer class over the libcurl multi interface, driven by any
// event loop through socket and timer callbacks (CURLMOPT_SOCKETFUNCTION,
// CURLMOPT_TIMERFUNCTION). Quillon drives it with vf::runloop::RunLoop
// (RunLoopEventLoop below); Tamsin and the plug-ins with Qt's loop (tamsinkit's
// adapter implements EventLoop).
//
// Every request: HTTP/1.1; the designed User-Agent and Accept as single
// headers replacing curl's; no Expect and no Accept-Encoding header; an idle
// time-out (connect time-out plus a minimum speed of 1 byte/s over the same
// period; never a total time-out); redirects as the caller asks (none, or at
// most N, a relative Location resolved against the current address; one
// that starts over https follows https addresses only, so TLS is never
// dropped on the way); an optional limit of the body's size; TLS verified
// against the given CA file (or the system's trust store when none is
// given) unless the caller accepts any certificate, never falling back to no
// verification silently (a CA file that cannot be read is an error). The body
// is kept whatever the status.
//
// Callbacks run on the loop's thread, from the loop's own dispatch, never
// inside start() or inside a libcurl call; after cancel() (or destruction) no
// callback runs. A callback may start, cancel or destroy transfers, itself
// included.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vf::runloop {
class RunLoop;
} // namespace vf::runloop

namespace vf::http {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_6_8) AppleWebKit/534.57.2 (KHTML, like Gecko) Version/5.1.7 "
    "Safari/534.57.2";
inline constexpr const char* kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// The suite's error codes (shared by every caller):
inline constexpr int kErrorTimedOut = -1001;
inline constexpr int kErrorUnsupportedURL = -1002; // a caller's own refusal of an address
inline constexpr int kErrorCannotFindHost = -1003;
inline constexpr int kErrorCannotConnectToHost = -1004;
inline constexpr int kErrorNetworkConnectionLost = -1005;
inline constexpr int kErrorNotConnectedToInternet = -1009;
inline constexpr int kErrorBadServerResponse = -1011;
inline constexpr int kErrorCannotWriteToFile = -3003;

// libcurl's result (with the OS error of the failed connect, if any) as the
// suite's code: could not resolve -1003; could not connect -1009 when the OS
// error is ENETUNREACH, else -1004; timed out -1001; receive or send error,
// partial file, nothing received -1005; a destination that cannot be written
// -3003; 0 for success; any other code is returned unchanged (positive).
int MapCurlError(int curlCode, long osErrno);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;            // http:// or https:// only
    // Added after User-Agent and Accept, in order. A "User-Agent" or "Accept"
    // entry replaces that value (each header is sent once); an empty value is
    // sent as an empty header. A POST without "Content-Type" sends none.
    // Names or values with CR, LF or NUL are refused by start().
    Headers headers;
    std::string body; // sent for POST (Content-Length set)
    // Empty: the body is kept in memory (Result::body). Otherwise it is
    // written to a temporary file (mode 0600) in this file's folder, which
    // replaces the file when the transfer ends without error, whatever the
    // status (a link there is replaced, never followed), and is removed when
    // it fails or is cancelled: the file is then untouched.
    std::string outputFile;
    // 0: no redirect is followed (Result::redirectUrl tells where it led).
    // N: at most N are followed, to http or https addresses only (https only
    // when `url` is https: a redirect to http then ends the transfer with
    // libcurl's code 1, unsupported protocol); one more ends the transfer with
    // libcurl's code 47 (too many redirects).
    int maxRedirects = 0;
    // The most body bytes the caller takes (0: no limit of the caller's). An
    // answer that announces more, or whose body passes it on the way, ends
    // the transfer as a failure (libcurl's code 63, file too large, with a
    // text naming the limit): a memory transfer then holds no body, a file
    // transfer leaves its file untouched. Redirects that are followed do not
    // count.
    int64_t maxBodyBytes = 0;
    bool acceptAnyCertificate = false;
    std::string caFile; // empty: the system's trust store
    // 0 disables the idle time-out (Quillon's printer page relies on its own
    // stall check; libcurl's own limit of 300 s for connecting still holds).
    // The speed check counts in whole seconds (rounded up).
    std::chrono::milliseconds idleTimeout{60000};
    std::string userAgent = kUserAgent;
    std::string accept = kAccept;
};

struct Progress {
    int64_t received = 0;         // body bytes received so far
    int64_t expected = -1;        // Content-Length, -1 when unknown
    int64_t requestBytesSent = 0; // CURLINFO_REQUEST_SIZE: 0 until the request went out
};

struct Response {
    long status = 0;
    Headers headers; // of the final response, in order, names as sent
    int64_t expected = -1;
    std::string url; // the address that answered
};

struct Result {
    int error = 0;         // 0 or a code of MapCurlError
    std::string errorText; // libcurl's text for a failure
    long status = 0;       // 0 when no answer arrived
    Headers headers;
    // Memory transfers only. Its room grows as the body arrives (doubling),
    // never past an announced Content-Length that covers it, so an announced
    // body ends in a buffer of its size while an announcement alone reserves
    // nothing beyond what has arrived.
    std::string body;
    std::string url; // the address that answered last
    // An unfollowed redirect's Location resolved against `url`; empty when the
    // answer had none.
    std::string redirectUrl;
    Progress progress;
};

// What an event loop offers the transfers.
// Transfers must end before their loop goes.
class EventLoop {
public:
    enum : int { Readable = 1, Writable = 2 };
    virtual ~EventLoop();
    // Watch `fd` for `events` (0: stop watching it) and call `ready(events)`.
    virtual void watchSocket(int fd, int events, std::function<void(int events)> ready) = 0;
    // One timer: call `fire` once after `ms` milliseconds; -1 cancels it.
    virtual void setTimer(long ms, std::function<void()> fire) = 0;
    // Call `fn` soon, from the loop's dispatch (never inside this call).
    virtual void post(std::function<void()> fn) = 0;
};

class Engine; // one libcurl multi handle bound to one EventLoop

class Transfer {
public:
    struct Callbacks {
        std::function<void(const Response&)> response; // headers of the final answer arrived
        std::function<void(const Progress&)> progress; // bytes moved
        // Always last, once. The result is handed over: the callee may move
        // from it (a callback taking `const Result&` still fits).
        std::function<void(Result&&)> done;
    };

    // A transfer on `loop` (the loop's engine is made on first use).
    Transfer(EventLoop& loop, Request request, Callbacks callbacks);
    ~Transfer(); // cancels
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // False with a reason when the transfer cannot be set up (bad address or
    // scheme: 3; unreadable CA file: 77; output file that cannot be created:
    // -3003; a transfer already running: -1). No callback runs inside. A
    // transfer that has ended (or was cancelled) may be started again.
    bool start(int& error, std::string& reason);
    void cancel();
    bool running() const;
    Progress progress() const;

private:
    friend class Engine;
    struct State;
    std::shared_ptr<State> m_state;
};

// The EventLoop over a vf::runloop::RunLoop (which must outlive it and the
// transfers on it).
class RunLoopEventLoop : public EventLoop {
public:
    explicit RunLoopEventLoop(vf::runloop::RunLoop& loop);
    ~RunLoopEventLoop() override;
    void watchSocket(int fd, int events, std::function<void(int events)> ready) override;
    void setTimer(long ms, std::function<void()> fire) override;
    void post(std::function<void()> fn) override;
    vf::runloop::RunLoop& runLoop() { return m_loop; }

private:
    struct State;
    vf::runloop::RunLoop& m_loop;
    std::unique_ptr<State> m_state;
};

// The EventLoop over the calling thread's vf::runloop::RunLoop.
EventLoop& CurrentRunLoopEventLoop();

// Runs one transfer to its end on the calling thread (a private run loop), for
// callers that block by design. The second form takes the request over (a
// large body is not copied).
Result Perform(const Request& request);
Result Perform(Request&& request);

} // namespace vf::http
