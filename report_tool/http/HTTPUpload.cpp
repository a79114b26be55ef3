/*
 * Checks an address with a GET on the run loop and posts the report file with a separate blocking
 * request. validUpload starts the GET, whose handlers end in transferComplete or transferError,
 * and these tell the delegate or, on a 302, call startUpload. The POST takes its address and CA
 * file from the configuration and shares no transfer state with the GET. The report path and idle
 * time-out sit in a process-wide, mutex-guarded record that tests can change.
 */
#include "report_tool/http/HTTPUpload.h"

#include <cstdint>
#include <mutex>

#include "platform/config/Config.h"
#include "platform/files/HandOverFile.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

// Settings shared by all uploaders in the process; the mutex guards both values.
struct Seams {
    std::mutex mutex;
    std::string reportPath = HTTPUpload::kReportPath;
    std::chrono::milliseconds idleTimeout{60000};
};

Seams& TheSeams()
{
    // Never deleted, so an upload still running while static objects are destroyed finds a valid
    // mutex.
    static Seams* seams = new Seams; // kept until the process ends
    return *seams;
}

} // namespace

HTTPUpload::HTTPUpload(std::string url) : serverURL(std::move(url)) {}

// The stream's handlers capture this, so they are stopped before the members are destroyed. A
// failure call already posted to the run loop is covered by m_alive instead.
HTTPUpload::~HTTPUpload()
{
    streamFromPost.end();
}

void HTTPUpload::setID(const std::string& id, const std::string& password)
{
    sID = id;
    sPassword = password;
}

void HTTPUpload::setFileWithPath(const std::string& path, const std::string& fileName, const std::string& fieldName)
{
    sFileWithPath = path;
    sFileName = fileName;
    sFieldName = fieldName;
}

void HTTPUpload::SetReportPathForTesting(const std::string& path)
{
    Seams& seams = TheSeams();
    std::lock_guard<std::mutex> lock(seams.mutex);
    // An empty path puts the default back, which lets a test undo its change.
    seams.reportPath = path.empty() ? std::string(kReportPath) : path;
}

void HTTPUpload::SetIdleTimeoutForTesting(std::chrono::milliseconds timeout)
{
    Seams& seams = TheSeams();
    std::lock_guard<std::mutex> lock(seams.mutex);
    seams.idleTimeout = timeout;
}

namespace {

// Opens the only part of the body. Each boundary line is "--" plus kBoundary, while the
// Content-Type header in startUpload names kBoundary without the dashes; the blank line at the end
// separates the part's headers from the report.
std::string PartHead()
{
    return std::string("--") + HTTPUpload::kBoundary +
           "\r\nContent-Disposition: attachment; filename=\"result.xml\"\r\n"
           "Content-Type: text/xml; charset=utf-8\r\n\r\n";
}

// The leading line break belongs to the boundary and not to the report, and the trailing "--"
// marks the end of the whole body.
std::string PartTail()
{
    return std::string("\r\n--") + HTTPUpload::kBoundary + "--\r\n";
}

// Tells `delegate` through `tell`, or logs that there is none.
template <typename F>
void Tell(HTTPUploadDelegate* delegate, F tell)
{
    if (delegate != nullptr) {
        tell(*delegate);
    } else {
        QLOG("delegate nil");
    }
}

} // namespace

std::string HTTPUpload::MultipartBody(const std::string& report)
{
    std::string body = PartHead();
    // The tail is the boundary plus eight characters, so 64 spare bytes hold it and appending a
    // large report does not reallocate midway.
    body.reserve(body.size() + report.size() + 64);
    body += report;
    body += PartTail();
    return body;
}

// Runs on the calling thread until the request ends. After a 302 that is the run loop's thread,
// whose other handlers and timers wait meanwhile.
void HTTPUpload::startUpload()
{
    std::string reportPath;
    std::chrono::milliseconds idleTimeout;
    {
        // The settings are copied inside this block so that the lock is released before the file
        // is read and the request blocks.
        Seams& seams = TheSeams();
        std::lock_guard<std::mutex> lock(seams.mutex);
        reportPath = seams.reportPath;
        idleTimeout = seams.idleTimeout;
    }
    // Only the whole report goes out: one that is missing, too large, or not
    // a file of ours (the hand-over rules) is not sent at all.
    std::string report;
    const vf::files::HandOverResult read = vf::files::ReadHandOverFile(reportPath, report, kMaxReportSize);
    if (!read.ok()) {
        const std::string why = read.missing() ? reportPath + " missing" : read.why;
        QLOG("%s; no report sent", why.c_str());
        return;
    }
    std::string body = MultipartBody(report);
    const vf::config::Config& config = vf::config::Current();

    vf::http::Request request;
    request.method = "POST";
    request.url = config.serviceBaseAddress + kServicePath;
    request.headers.emplace_back("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    request.body = std::move(body);
    request.caFile = config.serviceCAFile;
    request.idleTimeout = idleTimeout;
    // A redirect is not followed: the report goes to the configured address only.
    request.maxRedirects = 0;
    // Unlike the validation GET, which accepts any certificate, the POST checks the server against
    // caFile.
    request.acceptAnyCertificate = false;

    const vf::http::Result result = vf::http::Perform(std::move(request));
    if (result.error == 0) {
        QLOG("Success ");
    } else {
        QLOG("Failure\t");
    }
}

void HTTPUpload::validUpload()
{
    QLOG("Valid Upload!");
    timecount = 0;
    received = 0;
    responsePost = std::string();

    Inner::StreamGet::Handlers handlers;
    handlers.progress = [this](const vf::http::Progress& progress) { appendToResponse(progress); };
    handlers.done = [this](vf::http::Result&& result) {
        // end() destroys the transfer delivering the result, so the result has to be moved out
        // before it.
        vf::http::Result ended = std::move(result); // kept before the transfer ends
        streamFromPost.end();
        if (ended.error != 0) {
            transferError();
        } else {
            transferComplete(ended);
        }
    };
    handlers.tick = [this] { trackValidProgress(); };
    std::string reason;
    if (!streamFromPost.start(httpRunloop, serverURL, std::move(handlers), reason)) {
        QLOG("Stream Create fail");
        // The delegate hears of it from the run loop, like of every other end.
        vf::runloop::RunLoop& loop = httpRunloop != nullptr ? *httpRunloop : vf::runloop::RunLoop::Current();
        // The weak_ptr does not prolong the object's life. m_alive goes away with the uploader, so
        // a call that runs after its destruction finds the pointer expired and leaves this
        // untouched.
        loop.post([this, alive = std::weak_ptr<int>(m_alive)] {
            if (!alive.expired()) {
                transferError();
            }
        });
    }
}

// Keeps a running total for the log only; responsePost is filled from the finished result. Totals
// of 300 and then 800 log 300 and 500 bytes.
void HTTPUpload::appendToResponse(const vf::http::Progress& progress)
{
    if (progress.received <= received) {
        return;
    }
    const int64_t read = progress.received - received;
    received = progress.received;
    QLOG("append data");
    QLOG("bytes read %d", static_cast<int>(read));
    QLOG("append %d", static_cast<int>(read));
}

// Judges the answer of the validation GET. In each branch the delegate call comes last, so no
// member is touched after the delegate has run.
void HTTPUpload::transferComplete(const vf::http::Result& result)
{
    responsePost = result.body;
    // Status 0 stands for an answer without a header and is reported as a plain failure, not an
    // authorization one.
    if (result.status == 0) {
        QLOG("res header nil");
        Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadDidError(*this, false); });
        return;
    }
    QLOG("err code %d", static_cast<int>(result.status));
    if (result.status == 401) {
        QLOG("Author Error");
        Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadDidError(*this, true); });
        return;
    }
    if (result.status == 302) {
        QLOG("redirect to %s", result.redirectUrl.c_str());
        if (!result.redirectUrl.empty()) {
            // Changes what url() returns and what a later validUpload fetches; startUpload below
            // does not read serverURL.
            serverURL = result.redirectUrl;
        }
        startUpload();
        return;
    }
    // upCount belongs to the object and is not reset by validUpload. The first 200 makes it 1, so
    // a second validUpload answered with 200 reaches the next branch and reports completion.
    if (result.status == 200 && upCount == 0) {
        QLOG("Can upload file");
        ++upCount;
        Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadCanGo(*this); });
        return;
    }
    if (result.status == 200) {
        QLOG("Http complete");
        Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadDidComplete(*this); });
        return;
    }
    // Any other answer is a failure, never a completion.
    Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadDidError(*this, false); });
}

// Ends the stream before telling the delegate, so no tick or progress call follows the error.
// Calling it after the stream has ended is harmless, because end() then has nothing to do.
void HTTPUpload::transferError()
{
    QLOG("Http Error");
    streamFromPost.end();
    Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadDidError(*this, false); });
}

// Counts ticks on which the number of sent request bytes stayed the same; a change starts the
// count again. At 80 ticks of 0.25 s, about 20 seconds, it reports the error and returns true,
// which tells the caller to do nothing more with this transfer.
bool HTTPUpload::countStall()
{
    const int64_t written = streamFromPost.requestBytesSent();
    if (written == prevWritten) {
        ++timecount;
    } else {
        prevWritten = written;
        timecount = 0;
    }
    if (timecount >= kStallTicks) {
        QLOG("Time out!!");
        transferError();
        return true;
    }
    return false;
}

void HTTPUpload::trackValidProgress()
{
    QLOG("Timer Valid run");
    if (!streamFromPost.running()) {
        return;
    }
    countStall();
}

void HTTPUpload::trackUploadProgress()
{
    QLOG("Timer Upload run");
    if (!streamFromPost.running() || countStall()) {
        return;
    }
    if (nUploadSize <= 0) {
        return; // no size to count against
    }
    const int percent = static_cast<int>(streamFromPost.requestBytesSent() * 100 / nUploadSize);
    Tell(mDelegate, [&](HTTPUploadDelegate& d) { d.uploadProgress(*this, percent); });
}

} // namespace Quillon
