// Posting the report to the maker's web service.
//
// startUpload sends the file "/tmp/result.xml" as one multipart/form-data
// POST to the configured service (ServiceBaseAddress +
// "/TS/UploadResultZEA.aspx", TLS verified against ServiceCAFile, idle
// time-out 60 s) and returns when the service has answered or the request
// failed. It logs "Success " for any answer and "Failure" with a tab for a
// transport failure; the answer is not kept and no delegate is told. The file
// is read whole through the hand-over reader (a regular file of ours or
// root's that nobody else may write, at most kMaxReportSize bytes); when it
// cannot be, one line says why and nothing is sent.
//
// The validation path (validUpload) GETs the object's URL on the run loop
// (any certificate accepted, no redirect followed by the transfer itself) and
// tells the delegate: a first 200 uploadCanGo, a later one uploadDidComplete,
// 401 uploadDidError(true), a 302 starts the upload, any other answer, an
// answer without a header, a transport failure or a stall of 80 ticks of
// 0.25 s uploadDidError(false). Its lines are always logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/Http.h"
#include "platform/runloop/RunLoop.h"
#include "report_tool/http/HttpStream.h"

namespace Quillon {

class HTTPUpload;

class HTTPUploadDelegate {
public:
    virtual ~HTTPUploadDelegate() = default;
    virtual void uploadCanGo(HTTPUpload& uploader) = 0;
    virtual void uploadDidComplete(HTTPUpload& uploader) = 0;
    virtual void uploadDidError(HTTPUpload& uploader, bool authorization) = 0;
    virtual void uploadProgress(HTTPUpload& uploader, int percent) = 0;
};

class HTTPUpload {
public:
    static constexpr const char* kBoundary = "$$$$$$$$$$AaB03x";
    static constexpr const char* kServicePath = "/TS/UploadResultZEA.aspx";
    static constexpr const char* kReportPath = "/tmp/result.xml";
    static constexpr int kStallTicks = 80;
    // A longer report is not sent.
    static constexpr uint64_t kMaxReportSize = uint64_t(64) << 20;

    explicit HTTPUpload(std::string url);
    ~HTTPUpload(); // ends a running validation first
    HTTPUpload(const HTTPUpload&) = delete;
    HTTPUpload& operator=(const HTTPUpload&) = delete;

    void setDebugValue(bool value) { dbgVal = value; }
    void setAuthorization(bool value) { bAuthorization = value; }
    void setID(const std::string& id, const std::string& password);
    HTTPUploadDelegate* delegate() const { return mDelegate; }
    void setDelegate(HTTPUploadDelegate* delegate) { mDelegate = delegate; }
    void setRunLoop(vf::runloop::RunLoop* loop) { httpRunloop = loop; }
    void setFileWithPath(const std::string& path, const std::string& fileName, const std::string& fieldName);
    const std::string& url() const { return serverURL; }

    // Posts the report; blocks until the answer or the failure.
    void startUpload();
    // Starts the validation GET and returns at once.
    void validUpload();
    // The bytes the validation GET received; empty before one ran (the
    // upload's answer is never kept).
    std::optional<std::string> getResponseData() const { return responsePost; }

    // Timer callbacks of the validation path.
    void trackValidProgress();
    void trackUploadProgress();

    // The request body for the report bytes `report`.
    static std::string MultipartBody(const std::string& report);

    // Test seams: the report file posted and the upload's idle time-out.
    static void SetReportPathForTesting(const std::string& path);
    static void SetIdleTimeoutForTesting(std::chrono::milliseconds timeout);

private:
    void transferComplete(const vf::http::Result& result);
    void transferError();
    void appendToResponse(const vf::http::Progress& progress);
    bool countStall();

    std::string serverURL;
    HTTPUploadDelegate* mDelegate = nullptr;
    std::string sFileWithPath;
    std::string sFileName;
    std::string sFieldName;
    int64_t nUploadSize = 0;
    int64_t prevWritten = 0;
    int timecount = 0;
    int upCount = 0;
    Inner::StreamGet streamFromPost;
    vf::runloop::RunLoop* httpRunloop = nullptr;
    bool bAuthorization = false;
    std::string sID;
    std::string sPassword;
    std::optional<std::string> responsePost;
    int64_t received = 0;
    bool dbgVal = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // tells posted calls the object still lives
};

} // namespace Quillon
