/*
 * Runs one GET through the shared stream and turns its outcome into a state the caller polls.
 * getDataFromURL resets the redirect count and startTransfer hooks three handlers to the stream:
 * progress watches the size, done judges the answer, tick watches for a stall. A followed 302 goes
 * back into startTransfer with the new address, while other endings set kDone or kFailed.
 */
#include "report_tool/http/HTTPDownload.h"

#include <algorithm>
#include <cctype>

#include "report_tool/support/QuillonLog.h"

namespace Quillon {

#define DBG_LOG(...) QLOG_IF(bDbg, __VA_ARGS__)

HTTPDownload::HTTPDownload(std::string url) : serverURL(std::move(url)) {}

// The handlers capture this, so they are stopped before the members they write to are destroyed.
HTTPDownload::~HTTPDownload()
{
    streamFromPost.end();
}

void HTTPDownload::getDataFromURL()
{
    // Reset here and not in startTransfer, which also runs for each redirect; there the count
    // would never reach kMaxRedirects.
    redirects = 0;
    startTransfer();
}

void HTTPDownload::startTransfer()
{
    DBG_LOG("get URL");
    timecount = 0;
    received = 0;
    m_bodyTooLarge = false;
    responsePost = std::string();
    std::string lower = serverURL;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    bUseHTTPS = lower.find("https:") != std::string::npos;

    Inner::StreamGet::Handlers handlers;
    handlers.progress = [this](const vf::http::Progress& progress) { appendToResponse(progress); };
    handlers.done = [this](vf::http::Result&& result) {
        // The transfer ends here; what it handed over is kept first.
        vf::http::Result ended = std::move(result);
        // end() destroys the transfer that is delivering this result, hence the move into a local
        // first. It also frees the stream for the new start a redirect makes.
        streamFromPost.end();
        if (ended.error != 0) {
            transferError();
        } else {
            transferComplete(std::move(ended));
        }
    };
    handlers.tick = [this] { trackGetProgress(); };
    std::string reason;
    if (!streamFromPost.start(httpRunloop, serverURL, std::move(handlers), reason)) {
        DBG_LOG("Stream Create fail");
        nGetHTTP = kFailed;
        return;
    }
    DBG_LOG("roop run");
}

// Only counts and checks sizes; the body itself arrives with the done handler. Progress figures
// are totals: after 1000, a report of 1500 logs 500 new bytes, and a repeated 1500 is ignored.
void HTTPDownload::appendToResponse(const vf::http::Progress& progress)
{
    if (progress.expected > kMaxBodyBytes || progress.received > kMaxBodyBytes) {
        refuseLargeBody();
        return;
    }
    if (progress.received <= received) {
        return;
    }
    const int64_t read = progress.received - received;
    received = progress.received;
    DBG_LOG("append data");
    DBG_LOG("bytes read %d", static_cast<int>(read));
    DBG_LOG("append %d", static_cast<int>(read));
}

void HTTPDownload::refuseLargeBody()
{
    DBG_LOG("body over %lld bytes", static_cast<long long>(kMaxBodyBytes));
    streamFromPost.end();
    responsePost = std::string();
    m_bodyTooLarge = true;
    nGetHTTP = kFailed;
}

void HTTPDownload::transferComplete(vf::http::Result result)
{
    DBG_LOG("xfer complete");
    // Checks the size once more on the finished body, whatever the progress reports showed.
    if (static_cast<int64_t>(result.body.size()) > kMaxBodyBytes) {
        refuseLargeBody();
        return;
    }
    // Stored before the status is judged, so the body of a 404 can be read although the state is
    // kFailed.
    responsePost = std::move(result.body);
    if (result.status == 0) {
        DBG_LOG("get file fail");
        nGetHTTP = kFailed;
        DBG_LOG("res header nil");
        return;
    }
    if (result.status == 200) {
        DBG_LOG("get file succees");
        nGetHTTP = kDone;
        return;
    }
    if (result.status == 302) {
        // With redirects at 10 the next 302 fails, so at most eleven requests go out for one
        // getDataFromURL.
        if (result.redirectUrl.empty() || redirects >= kMaxRedirects) {
            DBG_LOG("get file fail");
            nGetHTTP = kFailed;
            return;
        }
        ++redirects;
        DBG_LOG("redirect to %s", result.redirectUrl.c_str());
        serverURL = result.redirectUrl;
        startTransfer();
        return;
    }
    DBG_LOG("err code %d", static_cast<int>(result.status));
    DBG_LOG("get file fail");
    nGetHTTP = kFailed;
}

void HTTPDownload::transferError()
{
    DBG_LOG("Http Error");
    streamFromPost.end();
    nGetHTTP = kFailed;
}

void HTTPDownload::trackGetProgress()
{
    DBG_LOG("Running Timer");
    if (!streamFromPost.running()) {
        return;
    }
    const int64_t written = streamFromPost.requestBytesSent();
    if (written == prevWritten) {
        ++timecount;
    } else {
        prevWritten = written;
        timecount = 0;
    }
    if (timecount >= kStallTicks) {
        DBG_LOG("Time out!!");
        transferError();
    }
}

} // namespace Quillon
