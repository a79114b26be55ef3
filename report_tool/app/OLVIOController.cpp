/*
 * Finds printers that offer a report, fetches the report over USB or the network, uploads the
 * finished one, and queries or sets a printer's wireless settings. The USB paths start from
 * usbCandidates and narrow the list by asking each printer; the report and wireless reads then ask
 * for a length first and the data second. getOLVSupportDevInfoWithVid stores the switches of the
 * printer it picks, and the later wireless commands build their headers from m_isIDSCommand, so it
 * has to run before them. The upload's delegate calls change nHttpState, which uploadXMLToTLX
 * polls.
 */
#include "report_tool/app/OLVIOController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/config/Config.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/HandOverFile.h"
#include "platform/runloop/RunLoop.h"
#include "report_tool/http/HTTPDownload.h"
#include "report_tool/net/SNMPRequest.h"
#include "report_tool/support/QuillonLog.h"
#include "report_tool/usb/IOController.h"

namespace Quillon {

namespace {

using std::chrono::milliseconds;

constexpr uint8_t kVendorIn = 0xC1;
constexpr uint8_t kStatusRequest = 0x02;
constexpr uint8_t kWakeRequest = 0x99;
constexpr uint8_t kTokensRequest = 0xE0;
constexpr uint16_t kTokensValue = 0x100;
constexpr size_t kCommandSize = 16;
constexpr size_t kLengthAnswerSize = 16;

// Milliseconds, shared by every controller in the process, so a test that changes one of them
// affects all of them.
std::atomic<int64_t> g_wakeDelayMs{3000};
std::atomic<int64_t> g_secondMs{1000};

// Sleeps the thread for `duration` on the monotonic clock (the whole of it,
// also when a signal interrupts), then logs how long it took.
void Wait(const char* kind, milliseconds duration)
{
    const auto started = std::chrono::steady_clock::now();
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // The fraction may pass one second and is carried over: 1500 ms added to a tv_nsec of
    // 700000000 gives ns 1200000000, so tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    // Without the carry the sleep would reject tv_nsec as out of range.
    const int64_t ns = static_cast<int64_t>(until.tv_nsec) + duration.count() % 1000 * 1000000;
    until.tv_sec += static_cast<time_t>(duration.count() / 1000 + ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    // The deadline is absolute, so calling again after a signal sleeps only the remaining time.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    QLOG("wait %s %lld ms", kind, static_cast<long long>(took.count()));
}

// Runs the thread's run loop for `duration` (the whole of it, also with
// nothing scheduled), then logs how long it took.
void Pump(milliseconds duration)
{
    const auto started = std::chrono::steady_clock::now();
    const auto until = started + duration;
    vf::runloop::RunLoop& loop = vf::runloop::RunLoop::Current();
    for (auto now = started; now < until; now = std::chrono::steady_clock::now()) {
        // Rounds up to whole milliseconds: with 0.3 ms left a plain cast would give 0 and the loop
        // would spin until the deadline. runFor may come back early, hence the surrounding loop.
        loop.runFor(std::chrono::duration_cast<milliseconds>(until - now + std::chrono::nanoseconds(999999)));
    }
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    QLOG("wait pump %lld ms", static_cast<long long>(took.count()));
}

// A text read up to its first zero byte, never beyond `size` bytes.
std::string_view TextOf(const void* data, size_t size)
{
    const char* text = static_cast<const char*>(data);
    // The view borrows `data`, so a result that must outlive the buffer has to be copied into a
    // string, as getTLXInfoWithVid does.
    return std::string_view(text, strnlen(text, size));
}

// The integer value of an entry's id text; 0 for a missing, empty or
// unreadable one.
long IdOf(const USBDeviceEntry& entry, const char* key)
{
    const auto found = entry.find(key);
    if (found == entry.end() || found->second.empty()) {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    // Reads decimal digits and ignores what follows them, so "1256abc" gives 1256. Values such as
    // "-1" or "70000" do not fit an id and end as 0, which callers treat as no id.
    const long value = std::strtol(found->second.c_str(), &end, 10);
    if (errno != 0 || end == found->second.c_str() || value < 0 || value > 0xFFFF) {
        return 0;
    }
    return value;
}

// One printer of the list: by its serial number when it has one, else by its ids.
struct Target {
    // When empty, requests go by the two ids; the ids are filled in either way.
    std::string serial;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Keeps the printers that speak the maker's extended commands: their device id
// holds "EXT".
void KeepExtendedPrinters(std::vector<USBDeviceEntry>& list)
{
    // Walks from the back, so an erase shifts only entries that were already checked and no entry
    // is skipped.
    for (size_t i = list.size(); i-- > 0;) {
        const auto id = list[i].find("DeviceID");
        if (id == list[i].end() || id->second.find("EXT") == std::string::npos) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

Target TargetOf(const USBDeviceEntry& entry)
{
    Target target;
    const auto serial = entry.find("SerialNo");
    // Two printers of one model share their ids, so the serial number is what tells them apart.
    if (serial != entry.end() && !serial->second.empty()) {
        target.serial = serial->second;
    }
    // IdOf gives 0 to 0xFFFF, so the casts lose nothing.
    target.vendorId = static_cast<uint16_t>(IdOf(entry, "Vid"));
    target.productId = static_cast<uint16_t>(IdOf(entry, "Pid"));
    return target;
}

bool VendorRequest(const IOController& controller, const Target& target, uint8_t request, uint16_t value, void* buffer,
                   uint16_t size)
{
    // The buffer must have room for `size` bytes, whichever way the printer is addressed.
    if (!target.serial.empty()) {
        return controller.getVendorRequestWithSerialNumber(target.serial, kVendorIn, request, value, 0, buffer, size);
    }
    return controller.getVendorRequestWithVid(target.vendorId, target.productId, kVendorIn, request, value, 0, buffer,
                                              size);
}

bool BulkExchange(const IOController& controller, const Target& target, const uint8_t* command, void* answer,
                  uint32_t size)
{
    if (!target.serial.empty()) {
        return controller.bulkDataWithSerialNumber(target.serial, command, kCommandSize, answer, size);
    }
    return controller.bulkDataWithVid(target.vendorId, target.productId, command, kCommandSize, answer, size);
}

} // namespace

OLVIOController::OLVIOController() = default;

OLVIOController::~OLVIOController() = default;

void OLVIOController::SetWakeDelayForTesting(milliseconds delay)
{
    g_wakeDelayMs = delay.count();
}

void OLVIOController::SetSecondForTesting(milliseconds second)
{
    g_secondMs = second.count();
}

bool OLVIOController::isPowerSaveMode(const uint8_t* status)
{
    // Needs at least four readable bytes unless the pointer is null. Byte 0 plays no part in the
    // decision.
    return status != nullptr && status[1] == 0xAA && status[2] == 0xAA && status[3] == 0xAA;
}

// Narrows one list in place: first by device id, then by ids and token answer. Erasing keeps the
// order of what remains, so the front of outList is still the first match as listed.
bool OLVIOController::isTLXSupportWithVid(int vendorId, int productId, std::vector<USBDeviceEntry>* outList)
{
    std::vector<USBDeviceEntry> list = usbCandidates(vendorId, productId);
    KeepExtendedPrinters(list);
    // Leaves outList untouched; getTLXInfoWithVid hands in an empty one, so it sees no stale
    // entries.
    if (list.empty()) {
        return false;
    }

    IOController controller;
    controller.setDebugValue(fDebug);

    // Each remaining printer is woken when it sleeps and asked for its tokens.
    for (size_t i = list.size(); i-- > 0;) {
        // Both ids are required even for a printer that has a serial number.
        if (IdOf(list[i], "Vid") == 0 || IdOf(list[i], "Pid") == 0) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const Target target = TargetOf(list[i]);
        uint8_t status[kStatusSize];
        // A failed status request does not rule the printer out: it is taken as awake and still
        // asked for its tokens. The answer to the wake request is not checked either, since the
        // token request decides.
        if (VendorRequest(controller, target, kStatusRequest, 0, status, sizeof(status)) && isPowerSaveMode(status)) {
            uint8_t woken[kStatusSize];
            VendorRequest(controller, target, kWakeRequest, 0, woken, sizeof(woken));
            // Spent once for each sleeping printer, so two of them cost 6 s at the default delay.
            Wait("wake", milliseconds(g_wakeDelayMs.load()));
        }
        char tokens[kTokenBufferSize];
        // The buffer is not initialised, so the order matters: it is searched only after the
        // request succeeded. TextOf stops at 255 bytes when the answer holds no zero byte.
        const bool offers = VendorRequest(controller, target, kTokensRequest, kTokensValue, tokens, sizeof(tokens)) &&
                            TextOf(tokens, sizeof(tokens)).find("TLX") != std::string_view::npos;
        if (!offers) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Taken before the list is moved out, because the moved-from list can no longer tell.
    const bool supported = !list.empty();
    if (outList != nullptr) {
        *outList = std::move(list);
    }
    return supported;
}

std::optional<std::string> OLVIOController::getTLXInfoWithVid(int vendorId, int productId)
{
    std::vector<USBDeviceEntry> printers;
    // Repeats the whole support check, including a possible wake, so a caller need not run it
    // first.
    if (!isTLXSupportWithVid(vendorId, productId, &printers) || printers.empty()) {
        return std::nullopt;
    }
    // The report comes from the first of them, as the USB layer lists them.
    const Target target = TargetOf(printers.front());
    IOController controller;
    controller.setDebugValue(fDebug);

    uint8_t command[kCommandSize] = {};
    command[0] = 0x1B;
    command[1] = 0x91;
    command[7] = 0x06;
    // Byte 11 is the step. The rest of the command is the same in both steps, so the buffer is
    // reused with only this byte changed.
    command[11] = 0x01;
    uint8_t answer[kLengthAnswerSize];
    if (!BulkExchange(controller, target, command, answer, sizeof(answer))) {
        return std::nullopt;
    }
    // Big-endian: answer bytes 00 00 12 34 give 0x1234, a report of 4660 bytes. The casts keep a
    // first byte of 0x80 or more from being shifted into the sign bit of an int.
    const uint32_t length = (static_cast<uint32_t>(answer[12]) << 24) | (static_cast<uint32_t>(answer[13]) << 16) |
                            (static_cast<uint32_t>(answer[14]) << 8) | answer[15];
    // Checked before the allocation, since the length comes from the device. Exactly 1048576 bytes
    // still pass.
    if (length > kMaxReportLength) {
        return std::nullopt;
    }
    // The extra byte stays zero because only `length` bytes are requested, and it keeps the buffer
    // non-empty when the length is 0.
    std::vector<char> report(static_cast<size_t>(length) + 1, '\0');
    command[11] = 0x02;
    if (!BulkExchange(controller, target, command, report.data(), length)) {
        return std::nullopt;
    }
    return std::string(TextOf(report.data(), length));
}

bool OLVIOController::isTLXSupportWithIP(const std::string& address)
{
    char buffer[kSNMPBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    // One byte less than the buffer: the tokens are read as a zero-terminated text.
    const int copied = SNMPRequest::requestAsyncSNMPwithHost(address, kTLXOid, buffer, sizeof(buffer) - 1,
                                                             kSNMPTimeoutMs, kSNMPRetries, kVendor);
    // Only the sign of the result is used. Since the buffer was zeroed and its last byte is never
    // offered for writing, the text ends correctly however much was copied.
    if (copied < 0) {
        return false;
    }
    return TextOf(buffer, sizeof(buffer)).find("TLX") != std::string_view::npos;
}

std::optional<std::string> OLVIOController::getTLXInfoWithIP(const std::string& address)
{
    if (!isTLXSupportWithIP(address)) {
        return std::nullopt;
    }
    HTTPDownload download(TLXPageURL(address));
    download.setDebugValue(fDebug);
    int failures = 0;
    // Each turn acts on the download's state: idle starts a request, done leaves the loop, failed
    // goes back to idle for another try, and anything else just pumps.
    for (;;) {
        if (download.isGetHTTPresponse() == HTTPDownload::kIdle) {
            // Set before the request begins, so that a state reported during getDataFromURL is not
            // overwritten.
            download.setGetHTTPresponse(HTTPDownload::kStarted);
            download.getDataFromURL();
        }
        const int state = download.isGetHTTPresponse();
        if (state == HTTPDownload::kDone) {
            break;
        }
        if (state == HTTPDownload::kFailed) {
            if (download.bodyTooLarge()) {
                // Like a report over USB that is too long: no page, no retry.
                QLOG("printer page longer than %lld bytes: not used",
                     static_cast<long long>(HTTPDownload::kMaxBodyBytes));
                return std::nullopt;
            }
            // Failures 1 to 3 lead to a retry and the fourth returns, which makes four attempts in
            // all.
            if (++failures > kMaxDownloadFailures) {
                QLOG("retry fail...");
                return std::nullopt;
            }
            // The new request starts on the next turn, so the pump below also spaces the attempts.
            download.setGetHTTPresponse(HTTPDownload::kIdle);
            QLOG("HTTP Download fail... retry....");
        }
        Pump(milliseconds(g_secondMs.load()));
    }
    const std::optional<std::string>& data = download.getResponseData();
    // Finished without data gives an empty string, which keeps an empty page distinct from the
    // empty optional of a failed fetch.
    if (!data) {
        return std::string();
    }
    return std::string(TextOf(data->data(), data->size()));
}

// Builds the page's URL from an address that may be a name, an IPv4 address or an IPv6 literal
// with or without brackets and zone. Names and IPv4 addresses pass through unchanged; only a text
// that parses as IPv6 is rewritten.
std::string OLVIOController::TLXPageURL(const std::string& address)
{
    std::string host = address;
    // Brackets are taken off here and put back below, so bracketed and bare literals give the same
    // URL.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Without a zone this is npos, and the substr below then takes the whole host.
    const size_t percent = host.find('%');
    const std::string literal = host.substr(0, percent);
    in6_addr parsed{};
    // A colon alone does not prove IPv6: a name followed by a port has one too, fails inet_pton
    // and is used as given.
    if (literal.find(':') == std::string::npos || inet_pton(AF_INET6, literal.c_str(), &parsed) != 1) {
        return "http://" + address + kTLXPagePath; // an IPv4 address or a host name, as given
    }
    // An IPv6 literal goes in brackets; its zone follows as "%25" and the
    // zone's name, each byte that may not stand in an address escaped.
    std::string url = "http://[" + literal;
    if (percent != std::string::npos) {
        url += "%25";
        static const char hex[] = "0123456789ABCDEF";
        // Unsigned, because a negative char would be invalid for isalnum and would index outside
        // `hex`. A zone "en/0" becomes "%25en%2F0": '/' is 0x2F, which gives the digits 2 and F.
        for (const unsigned char c : host.substr(percent + 1)) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                url.push_back(static_cast<char>(c));
            } else {
                url += {'%', hex[c >> 4], hex[c & 0x0F]};
            }
        }
    }
    return url + "]" + kTLXPagePath;
}

bool OLVIOController::uploadXMLToTLX()
{
    const std::string url = vf::config::Current().serviceBaseAddress + HTTPUpload::kServicePath;
    httpPost = std::make_unique<HTTPUpload>(url);
    // Reset before startUpload, so that a result reported by the delegate calls is not lost.
    nHttpState = kUploadRunning;
    httpPost->setDebugValue(fDebug);
    httpPost->setRunLoop(&vf::runloop::RunLoop::Current());
    httpPost->setDelegate(this);
    httpPost->setFileWithPath(kReportPath, "result.xml", "file_download");
    httpPost->startUpload();

    // Only a reported failure turns this false; an upload still undecided after the last poll also
    // returns true.
    bool result = true;
    for (int poll = 0; poll < kUploadPolls; ++poll) {
        // The state is looked at before each wait, so a result that is already there costs no
        // delay.
        if (nHttpState == kUploadCompleted) {
            const std::optional<std::string> answer = httpPost->getResponseData();
            int error = 0;
            // The file is written even when there was no answer, then with empty content. A failed
            // write is logged and does not change the result.
            if (!vf::files::WriteFileAtomically(kUploadResultPath, answer.value_or(std::string()), 0600, error)) {
                QLOG("%s", vf::files::WriteFailureText(kUploadResultPath, error).c_str());
            }
            break;
        }
        if (nHttpState == kUploadFailed) {
            result = false;
            break;
        }
        Wait("poll", milliseconds(g_secondMs.load()));
    }
    // From here uploadState reads as running again, so the outcome is known only from the return
    // value.
    nHttpState = kUploadRunning;
    httpPost.reset();
    return result;
}

void OLVIOController::uploadCanGo(HTTPUpload&)
{
    QLOG("Now starting upload");
    // httpPost exists only while uploadXMLToTLX runs, so a call outside that time just logs.
    if (httpPost) {
        httpPost->startUpload();
    }
}

void OLVIOController::uploadDidComplete(HTTPUpload&)
{
    QLOG("Complete!");
    nHttpState = kUploadCompleted;
}

void OLVIOController::uploadDidError(HTTPUpload&, bool)
{
    QLOG("Connection Fail");
    nHttpState = kUploadFailed;
}

void OLVIOController::uploadProgress(HTTPUpload&, int percent)
{
    QLOG("prog %d", percent);
}

// ----- wireless set-up -----

namespace {

constexpr uint16_t kStateValue = 0x1010;

uint16_t Id16(const USBDeviceEntry& entry, const char* key)
{
    return static_cast<uint16_t>(IdOf(entry, key));
}

// The entry's "Vid", "Pid", "DeviceID" and, when it has one, "SerialNo".
USBDeviceEntry Described(const USBDeviceEntry& entry)
{
    // Other keys of the entry are not passed on, and a key the entry lacks is not created, so
    // callers must look keys up before using them.
    USBDeviceEntry out;
    for (const char* key : {"Vid", "Pid", "DeviceID", "SerialNo"}) {
        const auto found = entry.find(key);
        if (found != entry.end()) {
            out[key] = found->second;
        }
    }
    return out;
}

// A token answer: 255 bytes read into a zeroed buffer one byte longer.
struct TokenAnswer {
    uint8_t bytes[Wireless::kTokenAnswerSize + 1] = {};
    // Leaves out the extra last byte, which stays zero because requests ask for kTokenAnswerSize
    // bytes only.
    std::span<const uint8_t> span() const { return std::span<const uint8_t>(bytes, Wireless::kTokenAnswerSize); }
};

} // namespace

uint16_t OLVIOController::SwapW(uint16_t value) const
{
    return IOController().SwapW(value);
}

uint32_t OLVIOController::SwapDW(uint32_t value) const
{
    return IOController().SwapDW(value);
}

std::vector<USBDeviceEntry> OLVIOController::usbCandidates(int vendorId, int productId) const
{
    IOController controller;
    controller.setDebugValue(fDebug);
    // With both ids given, no list is read: one entry is made up from the ids. It has no
    // "SerialNo", so TargetOf addresses it by ids, and its "DeviceID" is empty when the printer
    // gives none, which makes KeepExtendedPrinters drop it. If either id is 0, the other is
    // ignored and the whole list is returned.
    if (vendorId != 0 && productId != 0) {
        USBDeviceEntry entry;
        entry["Vid"] = std::to_string(vendorId);
        entry["Pid"] = std::to_string(productId);
        entry["DeviceID"] =
            controller.getDeviceIDWithVid(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId))
                .value_or(std::string());
        return {entry};
    }
    return controller.getUSBPrinterList().value_or(std::vector<USBDeviceEntry>());
}

// Addresses the printer by its ids alone and writes no log line for the wait, unlike the wake step
// in isTLXSupportWithVid.
void OLVIOController::wakeIfSleeping(const IOController& controller, uint16_t vendorId, uint16_t productId) const
{
    uint8_t status[kStatusSize];
    if (controller.getVendorRequestWithVid(vendorId, productId, kVendorIn, kStatusRequest, 0, 0, status,
                                           sizeof(status)) &&
        isPowerSaveMode(status)) {
        uint8_t woken[kStatusSize];
        controller.getVendorRequestWithVid(vendorId, productId, kVendorIn, kWakeRequest, 0, 0, woken, sizeof(woken));
        std::this_thread::sleep_for(milliseconds(g_wakeDelayMs.load()));
    }
}

std::optional<USBDeviceEntry> OLVIOController::getUSBDevInfoWithVid(int vendorId, int productId)
{
    const std::vector<USBDeviceEntry> candidates = usbCandidates(vendorId, productId);
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Nothing is checked beyond the listing, so when both ids are given an entry comes back even
    // if no such printer answered.
    return Described(candidates.front());
}

// Works in two passes over the extended printers: the first keeps those whose capability answer
// parses, the second returns one whose state answer says it is ready.
std::optional<USBDeviceEntry> OLVIOController::getOLVSupportDevInfoWithVid(int vendorId, int productId)
{
    std::vector<USBDeviceEntry> list = usbCandidates(vendorId, productId);
    KeepExtendedPrinters(list);

    IOController controller;
    controller.setDebugValue(fDebug);
    // What each remaining candidate's capability answer offers.
    std::vector<Wireless::Capability> offers(list.size());
    // `offers` runs parallel to `list`, so an entry must leave both at the same index.
    for (size_t i = list.size(); i-- > 0;) {
        const uint16_t vid = Id16(list[i], "Vid");
        const uint16_t pid = Id16(list[i], "Pid");
        std::optional<Wireless::Capability> capability;
        if (vid != 0 && pid != 0) {
            wakeIfSleeping(controller, vid, pid);
            TokenAnswer answer;
            if (controller.getVendorRequestWithVid(vid, pid, kVendorIn, kTokensRequest, kTokensValue, 0, answer.bytes,
                                                   static_cast<uint16_t>(Wireless::kTokenAnswerSize))) {
                capability = Wireless::ParseCapability(answer.span());
                // An answer that does not parse clears this switch but leaves the other two as
                // they were. All three change with each printer asked, which is why the second
                // pass sets them again.
                m_isIDSCommand = capability && capability->idsCommand;
                if (capability) {
                    m_isSupportWPS = capability->supportWPS;
                    m_isSupportWifiDirect = capability->supportWifiDirect;
                }
            }
        }
        if (capability) {
            offers[i] = *capability;
        } else {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            offers.erase(offers.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // Starts at the back, so among several ready printers the last listed is chosen, whereas
    // getTLXInfoWithVid takes the first.
    for (size_t i = list.size(); i-- > 0;) {
        const uint16_t vid = Id16(list[i], "Vid");
        const uint16_t pid = Id16(list[i], "Pid");
        // Checked again because waking and asking the other printers may have taken long enough
        // for this one to fall asleep.
        wakeIfSleeping(controller, vid, pid);
        TokenAnswer answer;
        if (controller.getVendorRequestWithVid(vid, pid, kVendorIn, kTokensRequest, kStateValue, 0, answer.bytes,
                                               static_cast<uint16_t>(Wireless::kTokenAnswerSize)) &&
            Wireless::StateReady(answer.span())) {
            // The switches describe the printer handed out.
            m_isIDSCommand = offers[i].idsCommand;
            m_isSupportWPS = offers[i].supportWPS;
            m_isSupportWifiDirect = offers[i].supportWifiDirect;
            return Described(list[i]);
        }
    }
    // No printer was ready; the switches keep the values the first pass left in them.
    return std::nullopt;
}

// Asks for the answer's length with `sizePhase`, then for the data with kPhaseData. A failure at
// either step gives an empty optional.
std::optional<std::string> OLVIOController::wirelessQuery(int vendorId, int productId, uint8_t code,
                                                          uint8_t sizePhase) const
{
    IOController controller;
    controller.setDebugValue(fDebug);
    const uint16_t vid = static_cast<uint16_t>(vendorId);
    const uint16_t pid = static_cast<uint16_t>(productId);
    // The header depends on m_isIDSCommand, so the ids should be those of the printer that
    // getOLVSupportDevInfoWithVid returned last.
    const Wireless::Header sizeQuestion = Wireless::MakeHeader(code, sizePhase, m_isIDSCommand);
    uint8_t answer[Wireless::kAnswerSize];
    if (!controller.bulkDataWithVid(vid, pid, sizeQuestion.data(), sizeQuestion.size(), answer, sizeof(answer))) {
        return std::nullopt;
    }
    const std::optional<uint32_t> length = Wireless::DataLength(answer);
    if (!length) {
        return std::nullopt;
    }
    // One byte more than requested: it stays zero, and a length of 0 still leaves a valid buffer.
    std::vector<uint8_t> data(static_cast<size_t>(*length) + 1, 0);
    const Wireless::Header dataQuestion = Wireless::MakeHeader(code, Wireless::kPhaseData, m_isIDSCommand);
    if (!controller.bulkDataWithVid(vid, pid, dataQuestion.data(), dataQuestion.size(), data.data(), *length)) {
        return std::nullopt;
    }
    return Wireless::DataText(data);
}

bool OLVIOController::wirelessSet(int vendorId, int productId, uint8_t code, const uint8_t* xml, unsigned size) const
{
    // Null is accepted together with size 0, which makes a command without data.
    if (xml == nullptr && size != 0) {
        return false;
    }
    const std::optional<std::vector<uint8_t>> command =
        Wireless::MakeSetCommand(code, m_isIDSCommand, std::span<const uint8_t>(xml, size));
    // A command that cannot be built ends here, before anything is sent.
    if (!command) {
        return false;
    }
    IOController controller;
    controller.setDebugValue(fDebug);
    uint8_t answer[Wireless::kAnswerSize];
    // The exchange must succeed before `answer` is read, since it is not initialised; success also
    // needs the printer's acknowledgement.
    return controller.bulkDataWithVid(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId),
                                      command->data(), static_cast<uint32_t>(command->size()), answer,
                                      sizeof(answer)) &&
           Wireless::Acknowledged(answer);
}

std::optional<std::string> OLVIOController::getCurrentOLVSettingInfoWithVid(int vendorId, int productId)
{
    return wirelessQuery(vendorId, productId, Wireless::kCurrentSetting, Wireless::kPhaseSize);
}

std::optional<std::string> OLVIOController::getSearchListInfoWithVid(int vendorId, int productId, bool quickScan)
{
    // Quick scan changes only the first question; the data is fetched in the same way for both
    // kinds.
    return wirelessQuery(vendorId, productId, Wireless::kSearchList,
                         quickScan ? Wireless::kPhaseQuickScan : Wireless::kPhaseSize);
}

std::optional<std::string> OLVIOController::getCheckConnectionWithVid(int vendorId, int productId)
{
    return wirelessQuery(vendorId, productId, Wireless::kCheckConnection, Wireless::kPhaseSize);
}

std::optional<std::string> OLVIOController::getWPSCheckConnectionWithVid(int vendorId, int productId)
{
    return wirelessQuery(vendorId, productId, Wireless::kWPSCheckConnection, Wireless::kPhaseSize);
}

bool OLVIOController::startScanCmdWithVid(int vendorId, int productId)
{
    IOController controller;
    controller.setDebugValue(fDebug);
    // The same header as the length question of a plain getSearchListInfoWithVid. The answer is
    // not examined, so true means only that the exchange went through.
    const Wireless::Header start = Wireless::MakeHeader(Wireless::kSearchList, Wireless::kPhaseSize, m_isIDSCommand);
    uint8_t answer[Wireless::kAnswerSize];
    return controller.bulkDataWithVid(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId), start.data(),
                                      start.size(), answer, sizeof(answer));
}

bool OLVIOController::setWSDataWithVid(int vendorId, int productId, const uint8_t* xml, unsigned size)
{
    // The three setters differ only in the code they pass; wirelessSet builds, sends and checks
    // the command.
    return wirelessSet(vendorId, productId, Wireless::kSetWireless, xml, size);
}

bool OLVIOController::setWPSCmdDataWithVid(int vendorId, int productId, const uint8_t* xml, unsigned size)
{
    return wirelessSet(vendorId, productId, Wireless::kSetWPS, xml, size);
}

bool OLVIOController::setWIFIDirectDataWithVid(int vendorId, int productId, const uint8_t* xml, unsigned size)
{
    return wirelessSet(vendorId, productId, Wireless::kSetWifiDirect, xml, size);
}

bool OLVIOController::sendWPSCmdCancelWithVid(int vendorId, int productId)
{
    IOController controller;
    controller.setDebugValue(fDebug);
    // Cancelling carries no data, so the bare header is sent instead of going through wirelessSet,
    // but the acknowledgement is still required.
    const Wireless::Header cancel = Wireless::MakeHeader(Wireless::kCancelWPS, Wireless::kPhaseSize, m_isIDSCommand);
    uint8_t answer[Wireless::kAnswerSize];
    return controller.bulkDataWithVid(static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId), cancel.data(),
                                      cancel.size(), answer, sizeof(answer)) &&
           Wireless::Acknowledged(answer);
}

} // namespace Quillon
