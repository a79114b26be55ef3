// quillon_demo: runs quillon once against the simulated printer and maker's
// service and shows what happened. Runs inside the sandbox runner (for USB
// also under umockdev-wrapper); testbed/e2e/quillon-demo starts it so.
//
//   quillon_demo [--usb] [--power-save] [--summary] [--quillon PATH]
//
// Network (default): the OLV file says ConnectionType "Net" and the printer
// answers on 127.0.0.1 (SNMP and its page). --usb: ConnectionType "USB" and
// one simulated USB printer, asleep with --power-save. Prints the hand-over
// files, the tool's standard error, the report (as written and through
// xmllint --format), every request the service received and the timing;
// --summary prints only the timing line. Exit status 0 when the tool ran and
// left a report.
#include <cstdio>
#include <cstring>
#include <string>

#include "testbed/support/QuillonScenario.h"
#include "testbed/support/VFTestTools.h"

#ifndef QUILLON_PROGRAM
#error "QUILLON_PROGRAM must name the quillon program"
#endif

namespace {

void Heading(const std::string& title)
{
    std::printf("\n== %s ==\n", title.c_str());
}

// Writes by length with fwrite, so a zero byte inside a file or request body does not cut the
// output short. A line end is added just when the text lacks one: "abc" gets it, "abc\n" stays as
// it is, and an empty text prints nothing at all.
void Text(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!text.empty() && text.back() != '\n') {
        std::printf("\n");
    }
}

void Usage()
{
    std::fprintf(stderr, "usage: quillon_demo [--usb] [--power-save] [--summary] [--quillon PATH]\n");
}

} // namespace

// Parses the options, builds one scenario, runs it once and then prints from the finished run.
// Exit status 2 means a bad command line, 1 a scenario that failed or left no report. The tool's
// own exit status and a time-out are printed but do not change the result.
int main(int argc, char** argv)
{
    bool usb = false;
    bool powerSave = false;
    bool summary = false;
    std::string quillon = QUILLON_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--usb") {
            usb = true;
        } else if (argument == "--power-save") {
            powerSave = true;
        } else if (argument == "--summary") {
            summary = true;
        } else if (argument == "--quillon" && i + 1 < argc) {
            // The extra step over i keeps the path from being read as an option on the next turn.
            // With "--quillon" as the last word, i + 1 < argc is false and the argument ends in
            // the usage branch.
            quillon = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    // Tested after the loop so that the order of the options does not matter: "--power-save --usb"
    // passes too.
    if (powerSave && !usb) {
        std::fprintf(stderr, "quillon_demo: --power-save needs --usb\n");
        return 2;
    }

    VFTestbed::QuillonScenarioOptions options;
    options.quillon = quillon;
    options.settings = VFTestbed::DefaultQuillonSettings();
    // The connection type written here has to match the printer simulated below: "Net" goes with
    // the network printer, "USB" with one entry in usbPrinters and networkPrinter off.
    options.olv = VFTestbed::DefaultQuillonOLV(usb ? "USB" : "Net");
    options.systemFiles = VFTestbed::DefaultQuillonSystemFiles();
    options.productVersion.clear(); // the machine's own version (os-release)
    if (usb) {
        options.networkPrinter = false;
        VFTestbed::QuillonUsbPrinter printer;
        // Has to be set before push_back, which stores a copy of the printer.
        printer.powerSave = powerSave;
        options.usbPrinters.push_back(printer);
    }

    const VFTestbed::QuillonRun run = VFTestbed::RunQuillonScenario(options);
    // A scenario error ends the demo before anything is read from the run's other fields.
    if (!run.error.empty()) {
        std::fprintf(stderr, "quillon_demo: %s\n", run.error.c_str());
        return 1;
    }

    // Looks the kind up with find because a kind that never occurred may have no entry; it then
    // counts as 0.0 seconds. Stored values are milliseconds, so 3000 gives 3.0.
    auto waitSeconds = [&](const char* kind) {
        const auto found = run.waitMs.find(kind);
        return found != run.waitMs.end() ? found->second / 1000.0 : 0.0;
    };
    auto waitCount = [&](const char* kind) {
        const auto found = run.waitCount.find(kind);
        return found != run.waitCount.end() ? found->second : 0;
    };
    // What is left of the wall time once the fixed waits are taken off: 12.5 s of wall time with
    // 12.0 s of waits gives 0.5 s.
    const double own = run.wallSeconds - run.fixedWaitSeconds();

    // Leaves before the first heading, so the output stays a single line, with the same exit rule
    // as the full output.
    if (summary) {
        std::printf("%s wall %.3f s  wake %.3f s  pump %.3f s  poll %.3f s  own %.3f s  own/1s %.3f\n",
                    usb ? (powerSave ? "usb-power-save" : "usb") : "network", run.wallSeconds, waitSeconds("wake"),
                    waitSeconds("pump"), waitSeconds("poll"), own, own / 1.0);
        return run.report ? 0 : 1;
    }

    std::printf("Quillon against the simulated %s printer (%s)\n", usb ? "USB" : "network",
                usb ? (powerSave ? "ConnectionType \"USB\", printer in power save" : "ConnectionType \"USB\"")
                    : "ConnectionType \"Net\", SNMP and page on 127.0.0.1");
    Heading("Hand-over file /tmp/ZEAUserSettings.plist");
    // "(none)" stands for a file that could not be had; a file that exists but is empty prints
    // nothing under its heading.
    Text(run.settingsFile.value_or("(none)"));
    Heading("Hand-over file /tmp/ZEAOLVInfo.plist");
    Text(run.olvFile.value_or("(none)"));

    Heading("quillon's standard error");
    Text(run.standardError);
    std::printf("(exit status %d%s)\n", run.exitStatus, run.timedOut ? ", killed after the time-out" : "");

    Heading("Report /tmp/result.xml");
    Text(run.report.value_or("(none)"));
    // xmllint reads the report from its standard input, hence the "-". Its status is not looked
    // at, so a malformed report shows in the output but leaves the demo's exit status alone.
    if (run.report) {
        Heading("Report through xmllint --format");
        VFTest::RunOptions format;
        format.input = *run.report;
        format.mergeErrors = true;
        Text(VFTest::Run({"xmllint", "--format", "-"}, format).out);
    }

    Heading("Requests the maker's service received");
    if (run.serviceRequests.empty()) {
        std::printf("(none)\n");
    }
    for (const VFTestbed::WebRecord& request : run.serviceRequests) {
        std::printf("%s %s %s\n", request.method.c_str(), request.target.c_str(), request.version.c_str());
        for (const auto& [name, value] : request.headers) {
            std::printf("%s: %s\n", name.c_str(), value.c_str());
        }
        std::printf("\n");
        Text(request.body);
        // The cast makes the argument fit %lld whatever integer type bodySize has.
        std::printf("(body: %lld bytes)\n", static_cast<long long>(request.bodySize));
    }
    if (!usb) {
        Heading("Requests the printer's page received");
        for (const VFTestbed::WebRecord& request : run.pageRequests) {
            std::printf("%s %s\n", request.method.c_str(), request.target.c_str());
        }
    } else {
        Heading("Bulk commands the USB printer received");
        // The outer list has one entry for each USB printer, the inner one that printer's commands
        // in order. They are binary, so each is printed as a line of hex.
        for (const auto& writes : run.usbBulkWrites) {
            for (const auto& command : writes) {
                std::printf("%s\n", VFTest::ToHex(command).c_str());
            }
        }
    }

    Heading("Timing");
    std::printf("wall time (spawn to exit)  %8.3f s\n", run.wallSeconds);
    std::printf("fixed waits: wake          %8.3f s (%d)\n", waitSeconds("wake"), waitCount("wake"));
    std::printf("             pump          %8.3f s (%d)\n", waitSeconds("pump"), waitCount("pump"));
    std::printf("             poll          %8.3f s (%d)\n", waitSeconds("poll"), waitCount("poll"));
    // The share is measured against one second, so both numbers on this line are the same value.
    std::printf("own work (wall - waits)    %8.3f s (%.3f of one second)\n", own, own / 1.0);
    return run.report ? 0 : 1;
}
