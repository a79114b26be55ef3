// The printer side of the report: whether a printer offers its device report
// ("TLX"), the report's XML fetched over USB (vendor control requests and a
// two-step bulk command) or over the network (an SNMP GET of the maker's
// object, then an HTTP GET of "/tlx/tlx.xml"), and the upload of the finished
// report to the maker's web service; and the wireless set-up of a USB
// printer (below).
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
// (an IPv6 address in brackets, "http://[2001:db8::5]/tlx/tlx.xml", its zone
// as "%25" and the zone's name) is then fetched with at most four attempts,
// the run loop pumped one second per turn. A page longer than 1 MiB is not
// used (one log line, no further attempt), as a report over USB that long.
//
// Upload. "/tmp/result.xml" goes to the configured service
// (ServiceBaseAddress + "/TS/UploadResultZEA.aspx"); the state is then polled
// ten times at one-second intervals: completed writes the service's answer to
// "/tmp/uploadResult.xml", failed ends with false.
//
// After each fixed wait one line tells how long it took: "wait wake N ms",
// "wait pump N ms" or "wait poll N ms". Every other line of this class goes to
// the tool's log as given below. Main thread only.
//
// Wireless set-up. A printer that can join a wireless network names "OLV" or
// "ORVOLV" among its capability tokens (the latter expects "$" instead of "#"
// as the second byte of every command), and perhaps "WPS" and "WFD" (Wi-Fi
// Direct). Every exchange is one bulk write and one 8-byte (or data) read
// through IOController, 5000 ms per transfer; the commands and answers are
// laid out in WirelessPackets.h. Queries ask for the data's size, then for
// the data (a size above 1 MiB ends the query first); set commands carry an
// XML document of less than 16 MiB and are acknowledged or not. This half
// logs nothing; failures are empty results or false.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report_tool/http/HTTPUpload.h"
#include "report_tool/usb/IOVelUSB.h"
#include "report_tool/wireless/WirelessPackets.h"

namespace Quillon {

class IOController;

class OLVIOController : public HTTPUploadDelegate {
public:
    // Upload states.
    static constexpr int kUploadRunning = 1;
    static constexpr int kUploadCompleted = 2;
    static constexpr int kUploadFailed = 3;

    static constexpr const char* kTLXOid = "1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1";
    static constexpr const char* kVendor = "Velmora";
    static constexpr const char* kTLXPagePath = "/tlx/tlx.xml";
    static constexpr unsigned kSNMPTimeoutMs = 5000;
    static constexpr unsigned kSNMPRetries = 5;
    static constexpr size_t kSNMPBufferSize = 512;
    static constexpr size_t kTokenBufferSize = 255;
    static constexpr size_t kStatusSize = 8;
    static constexpr uint32_t kMaxReportLength = 1u << 20;
    static constexpr int kMaxDownloadFailures = 3; // a fourth failure ends the fetch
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
    // The page's address for a printer address.
    static std::string TLXPageURL(const std::string& address);

    // True when bytes 1, 2 and 3 of the 8-byte status are all 0xAA.
    static bool isPowerSaveMode(const uint8_t* status);

    // --- upload ---
    // Posts the report and polls; false only when the upload reported a
    // failure.
    bool uploadXMLToTLX();
    int uploadState() const { return nHttpState; }

    // HTTPUploadDelegate.
    void uploadCanGo(HTTPUpload& uploader) override;                        // "Now starting upload", then the upload
    void uploadDidComplete(HTTPUpload& uploader) override;                  // "Complete!", state 2
    void uploadDidError(HTTPUpload& uploader, bool authorization) override; // "Connection Fail", state 3
    void uploadProgress(HTTPUpload& uploader, int percent) override;        // "prog %d"

    // --- wireless set-up ---
    // The printer's command variant and extras, as the last device search
    // found them: those of the printer it returned, or, when it returned
    // none, as the last capability answer set them.
    bool isIDSCommand() const { return m_isIDSCommand; }
    bool isSupportWPS() const { return m_isSupportWPS; }
    bool isSupportWifiDirect() const { return m_isSupportWifiDirect; }
    void setIsIDSCommand(bool value) { m_isIDSCommand = value; }

    // The printer with these ids (0 in either: every USB printer) whose id
    // holds "EXT", whose capability tokens name the command family and whose
    // state tokens hold "READY" and "WLN", the candidates taken from the last
    // to the first (a sleeping printer is woken and given 3 s): "Vid", "Pid",
    // "DeviceID" and, when known, "SerialNo". Sets the three switches.
    std::optional<USBDeviceEntry> getOLVSupportDevInfoWithVid(int vendorId, int productId);
    // The first of those candidates, without any check.
    std::optional<USBDeviceEntry> getUSBDevInfoWithVid(int vendorId, int productId);

    // Queries (0xF0 current settings, 0xF1 access points, 0xF3 connection
    // check, 0xF9 WPS connection check): the XML text up to its first zero byte.
    std::optional<std::string> getCurrentOLVSettingInfoWithVid(int vendorId, int productId);
    std::optional<std::string> getSearchListInfoWithVid(int vendorId, int productId, bool quickScan);
    std::optional<std::string> getCheckConnectionWithVid(int vendorId, int productId);
    std::optional<std::string> getWPSCheckConnectionWithVid(int vendorId, int productId);
    // Starts a scan (0xF1 phase 0 alone): true when the exchange worked.
    bool startScanCmdWithVid(int vendorId, int productId);
    // Set commands (0xF2 wireless settings, 0xF6 WPS, 0xF8 Wi-Fi Direct) and
    // the WPS cancel (0xF7): true when acknowledged.
    bool setWSDataWithVid(int vendorId, int productId, const uint8_t* xml, unsigned size);
    bool setWPSCmdDataWithVid(int vendorId, int productId, const uint8_t* xml, unsigned size);
    bool setWIFIDirectDataWithVid(int vendorId, int productId, const uint8_t* xml, unsigned size);
    bool sendWPSCmdCancelWithVid(int vendorId, int productId);

    uint16_t SwapW(uint16_t value) const;
    uint32_t SwapDW(uint32_t value) const;

    // Test seams: the pause after a wake request (3 s) and the one-second
    // pump and poll periods.
    static void SetWakeDelayForTesting(std::chrono::milliseconds delay);
    static void SetSecondForTesting(std::chrono::milliseconds second);

private:
    // The printers a USB query starts from: the one with these ids, or (0 in
    // either) every USB printer that answers its device id; empty when there
    // are none.
    std::vector<USBDeviceEntry> usbCandidates(int vendorId, int productId) const;
    // Wakes the printer when its status shows power save.
    void wakeIfSleeping(const IOController& controller, uint16_t vendorId, uint16_t productId) const;
    std::optional<std::string> wirelessQuery(int vendorId, int productId, uint8_t code, uint8_t sizePhase) const;
    bool wirelessSet(int vendorId, int productId, uint8_t code, const uint8_t* xml, unsigned size) const;

    bool fDebug = false;
    bool m_isIDSCommand = false;
    bool m_isSupportWPS = false;
    bool m_isSupportWifiDirect = false;
    std::unique_ptr<HTTPUpload> httpPost;
    int nHttpState = kUploadRunning;
};

} // namespace Quillon
