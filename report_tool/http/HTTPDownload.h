// One HTTP or HTTPS GET that the caller drives: it sets the state to 2,
// calls getDataFromURL (which returns at once), pumps the run loop and polls
// isGetHTTPresponse until the state is 1 (done, getResponseData holds the
// body) or -1 (failed).
//
// The transfer accepts any certificate and follows a 302 only (10 at most,
// a relative Location resolved against the current address); any answer but
// 200 fails. A body longer than kMaxBodyBytes (announced or received) ends
// the transfer at once as failed, with bodyTooLarge() set and nothing kept:
// it is never held whole. A transfer whose request bytes stop changing for 40 ticks of
// 0.25 s fails, so one still running about 10 s after its request went out
// fails. The transfer and its timer run on the run loop given to setRunLoop
// (else the calling thread's); the object and its callbacks stay on that
// thread. Lines are logged only with debugging on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/Http.h"
#include "platform/runloop/RunLoop.h"
#include "report_tool/http/HttpStream.h"

namespace Quillon {

class HTTPDownload {
public:
    static constexpr int kIdle = 0;
    static constexpr int kDone = 1;
    static constexpr int kStarted = 2;
    static constexpr int kFailed = -1;
    static constexpr int kStallTicks = 40;
    static constexpr int kMaxRedirects = 10;
    static constexpr int64_t kMaxBodyBytes = int64_t(1) << 20;

    explicit HTTPDownload(std::string url);
    ~HTTPDownload(); // ends a running transfer and its timer first
    HTTPDownload(const HTTPDownload&) = delete;
    HTTPDownload& operator=(const HTTPDownload&) = delete;

    void setDebugValue(bool value) { bDbg = value; }
    bool isHTTPS() const { return bUseHTTPS; }
    int isGetHTTPresponse() const { return nGetHTTP; }
    void setGetHTTPresponse(int state) { nGetHTTP = state; }
    void setRunLoop(vf::runloop::RunLoop* loop) { httpRunloop = loop; }
    // The address fetched (the last redirect's after one was followed).
    const std::string& url() const { return serverURL; }

    // Starts the transfer and returns at once; a transfer that cannot be
    // started sets -1.
    void getDataFromURL();
    // The bytes received; empty before the first transfer.
    const std::optional<std::string>& getResponseData() const { return responsePost; }
    // The last transfer failed because its body was longer than kMaxBodyBytes.
    bool bodyTooLarge() const { return m_bodyTooLarge; }

    // The stall check, run by the transfer's timer.
    void trackGetProgress();

private:
    void startTransfer();
    void transferComplete(vf::http::Result result);
    void transferError();
    void appendToResponse(const vf::http::Progress& progress);
    void refuseLargeBody();

    std::string serverURL;
    bool bDbg = false;
    Inner::StreamGet streamFromPost;
    int64_t prevWritten = 0;
    int timecount = 0;
    int64_t received = 0;
    int redirects = 0;
    std::optional<std::string> responsePost;
    int nGetHTTP = kIdle;
    vf::runloop::RunLoop* httpRunloop = nullptr;
    bool bUseHTTPS = false;
    bool m_bodyTooLarge = false;
};

} // namespace Quillon
