// The printer side of the report: whether a printer offers its device report
// ("TLX"), the report's XML fetched over USB (vendor control requests and a
// two-step bulk command) or over the network (an SNMP GET of the maker's
// object, then an HTTP GET of "/tlx/tlx.xml"), and the upload of the finished
// report to the maker's web service. The wireless-setup commands over USB are
// the other half of this class.
//
// USB. Candidates are printers whose IEEE 1284 id holds "EXT" and whose ids
// are not 0. Each candidate is asked on its own (by its serial number when it
// has one, else by its ids): its status (0xC1/0x02, 8 bytes; bytes 1-3 all
// 0xAA mean power save, answered by the wake request 0xC1/0x99 and a 3 s
// pause), then its capability tokens (0xC1/0xE0 value 0x100, 255 bytes), which
// must hold "TLX". The report is read from the first remaining printer in the
// order the USB layer lists them: a 16-byte command 1B 91 .. 06 .. with step 1
// answers 16 bytes with the report's length big-endian in bytes 12-15, step 2
// the report; a length above kMaxReportLength is refused. 5000 ms per
// transfer.
//
// Network. The SNMP GET (5000 ms, 5 retries, the vendor "Velmora"'s stored
// settings) must answer a text holding "TLX"; the page "http://<IP>/tlx/tlx.xml"
// is then fetched with at most four attempts, the run loop pumped one second
// per turn.
//
// Upload. "/tmp/result.xml" goes to the configured service
// (ServiceBaseAddress + "/TS/UploadResultZEA.aspx"); the state is then polled
// ten times at one-second intervals: completed writes the service's answer to
// "/tmp/uploadResult.xml", failed ends with false.
//
// After each fixed wait one line tells how long it took: "wait wake N ms",
// "wait pump N ms" or "wait poll N ms". Every other line of this class goes to
// the tool's log as given below. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report_tool/HTTPUpload.h"
#include "report_tool/IOVelUSB.h"

namespace Quillon {

class OLVIOController : public HTTPUploadDelegate {
public:
    // Upload states.
    static constexpr int kUploadRunning = 1;
    static constexpr int kUploadCompleted = 2;
    static constexpr int kUploadFailed = 3;

    static constexpr const char* kTLXOid = "1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1";
    static constexpr const char* kVendor = "Velmora";
    static constexpr unsigned kSNMPTimeoutMs = 5000;
    static constexpr unsigned kSNMPRetries = 5;
    static constexpr size_t kSNMPBufferSize = 512;
    static constexpr size_t kTokenBufferSize = 255;
    static constexpr size_t kStatusSize = 8;
    static constexpr uint32_t kMaxReportLength = 1u << 20;
    static constexpr int kMaxDownloadFailures = 3;  // a fourth failure ends the fetch
    static constexpr int kUploadPolls = 10;
    static constexpr const char* kReportPath = "/tmp/result.xml";
    static constexpr const char* kUploadResultPath = "/tmp/uploadResult.xml";

    OLVIOController();
    ~OLVIOController() override;
    OLVIOController(const OLVIOController&) = delete;
    OLVIOController& operator=(const OLVIOController&) = delete;

    // Handed to every object made for a query.
    void setDebugValue(bool value) { fDebug = value; }
    bool debugValue() const { return fDebug; }

    // --- USB ---
    // True when a printer with these ids (0 and 0: any printer) offers its
    // report; the printers that do, in the USB layer's order, go to `outList`
    // when one is given.
    bool isTLXSupportWithVid(int vendorId, int productId, std::vector<USBDeviceEntry>* outList);
    // The report's text (up to its first zero byte), or empty.
    std::optional<std::string> getTLXInfoWithVid(int vendorId, int productId);

    // --- network ---
    bool isTLXSupportWithIP(const std::string& address);
    std::optional<std::string> getTLXInfoWithIP(const std::string& address);

    // True when bytes 1, 2 and 3 of the 8-byte status are all 0xAA.
    static bool isPowerSaveMode(const uint8_t* status);

    // --- upload ---
    // Posts the report and polls; false only when the upload reported a
    // failure.
    bool uploadXMLToTLX();
    int uploadState() const { return nHttpState; }

    // HTTPUploadDelegate.
    void uploadCanGo(HTTPUpload& uploader) override;        // "Now starting upload", then the upload
    void uploadDidComplete(HTTPUpload& uploader) override;  // "Complete!", state 2
    void uploadDidError(HTTPUpload& uploader, bool authorization) override;  // "Connection Fail", state 3
    void uploadProgress(HTTPUpload& uploader, int percent) override;          // "prog %d"

    // Test seams: the pause after a wake request (3 s) and the one-second
    // pump and poll periods.
    static void SetWakeDelayForTesting(std::chrono::milliseconds delay);
    static void SetSecondForTesting(std::chrono::milliseconds second);

private:
    bool fDebug = false;
    std::unique_ptr<HTTPUpload> httpPost;
    int nHttpState = kUploadRunning;
};

}  // namespace Quillon
