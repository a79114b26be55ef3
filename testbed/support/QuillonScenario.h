// One run of the real `quillon` program against the simulated printer and
// maker's service, for the end-to-end tests and the demo.
//
// It runs only inside the sandbox runner (private /tmp and network
// namespace; for USB printers also under umockdev-wrapper, which the program
// inherits). RunQuillonScenario():
//   * starts the printer's faces: for the network, snmpd on 127.0.0.1:161
//     and the page "/tlx/tlx.xml" on 127.0.0.1:80; for USB, the simulated
//     printers (held by this process);
//   * starts the maker's service (HTTPS) on a free port;
//   * builds a system root (SystemVersion.plist and the maker's software),
//     writes the configuration item and the hand-over files under /tmp with
//     Python's plistlib, as an installer would (0600, replaced by rename);
//   * spawns `quillon` with its own HOME, SNMP_PERSISTENT_DIR, SNMPCONFPATH,
//     LANG and LANGUAGE (LC_ALL and LC_MESSAGES emptied), times it from spawn
//     to exit (killed after `timeout`);
//   * and hands back what happened: exit status, standard error, the report
//     "/tmp/result.xml", the requests the peers received, the USB printers'
//     logs, the waits the tool logged ("wait wake|pump|poll N ms").
// With `runAs` the program runs as that user (setpriv), as an installer's
// user would: the work folder is theirs and they write the hand-over files.
// `planted` puts files, links, FIFOs or folders in place before the run, as
// their owner would.
// Every process it starts is stopped by its process id before it returns.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PList.h"
#include "testbed/snmp/SnmpdFixture.h"
#include "testbed/usb/SimulatedUsbPrinter.h"
#include "testbed/web/WebPeer.h"

namespace VFTestbed {

// One simulated USB printer: the identity's printer unless changed.
struct QuillonUsbPrinter {
    vf::testbed::UsbPrinterModel model = vf::testbed::UsbPrinterModel::Printer();
    bool powerSave = false;
    std::optional<std::string> capabilityTokens; // default: the identity's (with "TLX")
    std::optional<std::string> report;           // default: the identity's report XML
    // Further programming once the printer exists.
    std::function<void(vf::testbed::SimulatedUsbPrinter&)> program;
};

// Something left in /tmp before the run, by another user unless `owner` is 0.
struct QuillonPlanted {
    enum class Kind { File, Link, Fifo, Folder };
    std::string path;
    Kind kind = Kind::File;
    std::string content; // a file's bytes, a link's target
    uid_t owner = 65534; // made by this user (and group)
};

struct QuillonScenarioOptions {
    std::string quillon; // the program
    std::vector<std::string> arguments = {"-ZEANonFlatInstaller:NO"};

    // Hand-over files: their value trees (empty: no file), written in XML or
    // binary form; `olvBytes` replaces the OLV file by these bytes.
    std::optional<vf::plist::Value> settings;
    std::optional<vf::plist::Value> olv;
    std::optional<std::string> olvBytes;
    bool binaryHandOver = false;

    // The network faces (snmpd and the page): started when true. The page
    // (and the service) listen on `printerAddress`, snmpd on 127.0.0.1 and
    // ::1; the OLV file names the address it is given.
    bool networkPrinter = true;
    std::string printerAddress = "127.0.0.1";
    std::map<std::string, VfTestbed::SnmpdObject> snmpObjects; // replacing the identity's
    // JSON arrays of the web peers' answers (see peers.py) for the page
    // "/tlx/tlx.xml" and the service's POST "/TS/UploadResultZEA.aspx";
    // empty: the built-in ones (the identity's report; 200 "OK").
    std::string pageAnswers;
    std::string serviceAnswers;
    std::string serviceCertificate = "good"; // "good", "other-ca", "self-signed", "expired"

    std::vector<QuillonUsbPrinter> usbPrinters;

    // The host: locale variables, the system's version (written as
    // SystemVersion.plist under the system root; empty: none, so the
    // system's own os-release counts) and files under the system root
    // (designed path to bytes).
    std::string lang = "en_US.UTF-8";
    std::string language;
    std::string productVersion = "10.6.8";
    std::map<std::string, std::string> systemFiles;

    // What lies in /tmp before the run (a stale "/tmp/result.xml", say).
    std::vector<QuillonPlanted> planted;

    // The user the program runs as; empty: this process's (root).
    std::optional<uid_t> runAs;

    std::chrono::seconds timeout{120};
};

struct QuillonRun {
    std::string error; // why the scenario could not run; empty when it ran
    bool exited = false;
    int exitStatus = -1;
    bool timedOut = false;
    double wallSeconds = 0; // spawn to exit
    std::string standardError;

    std::optional<std::string> report; // "/tmp/result.xml" afterwards, when a regular file (read
                                       // without following a link or waiting on a FIFO)
    bool reportIsRegularFile = false;
    unsigned reportMode = 0;         // its permission bits
    bool uploadResultExists = false; // "/tmp/uploadResult.xml"
    bool storeExists = false;        // the SNMP settings store under the tool's HOME
    std::string home;                // removed when the run is over

    // The files as written, and the configuration item.
    std::optional<std::string> settingsFile;
    std::optional<std::string> olvFile;
    std::string configurationFile;

    std::vector<WebRecord> serviceRequests;
    std::vector<WebRecord> pageRequests;
    std::vector<std::vector<vf::testbed::UsbSetupPacket>> usbSetups; // per printer, in order
    std::vector<std::vector<std::vector<uint8_t>>> usbBulkWrites;

    // Milliseconds of the fixed waits the tool logged, by kind ("wake",
    // "pump", "poll"), and how many of each.
    std::map<std::string, double> waitMs;
    std::map<std::string, int> waitCount;

    // The lines of standard error without their time stamp and program prefix.
    std::vector<std::string> logLines() const;
    double fixedWaitSeconds() const;
};

// The identity's hand-over files as an installer writes them for this
// connection type ("Net" or "USB").
vf::plist::Value DefaultQuillonSettings();
vf::plist::Value DefaultQuillonOLV(const std::string& connectionType);
// Info.plist files of some of the maker's software, under designed paths (the
// driver folder named by the model prefix among them).
std::map<std::string, std::string> DefaultQuillonSystemFiles();
// The identity's model name before the character that precedes "series" (any
// case): the name of its driver folder.
std::string QuillonModelPrefix();

QuillonRun RunQuillonScenario(const QuillonScenarioOptions& options);

} // namespace VFTestbed
