// quillon end to end: the real program against the simulated printer (snmpd
// and its page on 127.0.0.1, or umockdev printers) and the maker's service,
// each case in a sandbox of its own (vf-sandbox umockdev-wrapper ...). Every
// case checks the exit status, the report byte for byte against the text
// composed here from the inputs and the printer's identity (and that
// xmllint accepts it), the POST the service received (parsed by Python's
// email package), the absent "/tmp/uploadResult.xml" and the log.
#include "testbed/support/QuillonScenario.h"

#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef QUILLON_PROGRAM
#error "QUILLON_PROGRAM must name the quillon program"
#endif

namespace {

using vf::testbed::UsbPrinterModel;
using VFTestbed::QuillonPlanted;
using VFTestbed::QuillonRun;
using VFTestbed::QuillonScenarioOptions;
using VFTestbed::QuillonUsbPrinter;
using Rows = std::vector<std::pair<std::string, std::string>>;

// kFlatRows and the defaults in Fields are built through this call. The table is filled during
// static initialisation, so Identity() has to work before main starts.
const VFTestbed::PrinterIdentity& Id()
{
    return VFTestbed::Identity();
}

// The software rows the scenario's system root gives, flat and non-flat.
std::string WithoutBlanks(std::string text)
{
    // Removes the space character and no other white space: "AB 12 C" becomes "AB12C". The text
    // comes in by value, so the caller's string keeps its blanks.
    std::erase(text, ' ');
    return text;
}

// The order counts, because Compose writes the rows as they stand and the report is compared byte
// for byte. The Twain row joins the model name without its blanks, while the driver row keeps the
// blank between prefix and "PrinterDriver".
const Rows kFlatRows = {{"PC Fax", "3.2.0"},
                        {"Pellucid", "2.0.4"},
                        {"Quorrel", "1.4.2"},
                        {"Velmora" + WithoutBlanks(Id().modelName) + ".ds Twain", "2.40.10"},
                        {VFTestbed::QuillonModelPrefix() + " PrinterDriver", "3.10.0"}};
// Expected when the tool is started with "-ZEANonFlatInstaller:YES". Pellucid has another version
// here (2.0.5, not 2.0.4), and the last two rows carry no model name, so a mix-up of the two sets
// shows in the comparison.
const Rows kNonFlatRows = {
    {"PC Fax", "3.2.0"}, {"Pellucid", "2.0.5"}, {"Quorrel", "1.4.2"}, {"Twain", "1.1.0"}, {"Printer Driver", "1.0.2"}};

// What the report should say.
struct Fields {
    // The defaults describe a plain network run with both hand-over files present, and a case
    // changes just what its scenario alters. An empty optional drops the whole element from the
    // report; an empty string would keep the element with an empty Value.
    std::optional<std::string> installerVersion = "2.4.1";
    std::optional<std::string> customerId = "C-000417";
    std::string language = "EN";
    std::optional<std::string> country = "United States";
    // When false, Compose leaves out serial number, model, connection type, sale model, firmware
    // and date together, whatever the fields below hold.
    bool printer = true;
    std::string connectType = "Network";
    // Not optional like its neighbours: without a settings file the element stays in the report
    // with a single blank as its value.
    std::string saleModel = Id().saleModel;
    std::optional<std::string> firmware = Id().firmwareVersion;
    std::optional<std::string> installed = Id().installedDate;
    Rows software = kFlatRows;
};

// Goes through the input once and appends to a new string, so the ampersand of an entity it has
// just written is not escaped again. Bytes of multi-byte UTF-8 characters match none of the cases
// and pass through unchanged.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds the expected text independently of the tool. Spacing is part of the expectation: OSInfo,
// Country and SALE_MODEL end in "/>" directly after the quote, the other elements with a blank
// before it. Evening this out would make the byte comparison in Check fail.
std::string Compose(const Fields& f)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT>";
    if (f.installerVersion) {
        xml += "<InstallerVersion Value=\"" + Escaped(*f.installerVersion) + "\" />";
    }
    if (f.customerId) {
        xml += "<CustomerID Value=\"" + Escaped(*f.customerId) + "\" />";
    }
    xml += "<HostEnvironment><OSInfo OS=\"MAC\" Major=\"6\" Minor=\"8\" ProductType=\" \"/>";
    // The language goes in unescaped, so a case must give a code that needs no escaping, such as
    // "EN" or "BS".
    xml += "<ProcessorArchitecture Value=\"x64\" /><Language Value=\"" + f.language + "\" />";
    if (f.country) {
        xml += "<Country String=\"" + Escaped(*f.country) + "\" Code=\" \"/>";
    }
    xml += "</HostEnvironment><PrinterInfo>";
    // PrinterInfo is opened and closed outside this test, so a report without a printer still has
    // the element, with nothing in it. InstalledSoftware behaves the same when there are no rows.
    if (f.printer) {
        xml += "<SerialNum Value=\"" + Escaped(Id().serialNumber) + "\" />";
        xml += "<MDL Value=\"" + Escaped(Id().modelName) + "\" />";
        xml += "<ConnectType Value=\"" + f.connectType + "\" />";
        xml += "<SALE_MODEL Value=\"" + Escaped(f.saleModel) + "\"/>";
        if (f.firmware) {
            xml += "<FWVersion Value=\"" + Escaped(*f.firmware) + "\" />";
        }
        if (f.installed) {
            xml += "<InstalledDate Value=\"" + Escaped(*f.installed) + "\" />";
        }
    }
    xml += "</PrinterInfo><InstalledSoftware>";
    for (const auto& [name, version] : f.software) {
        xml += "<Software name=\"" + Escaped(name) + "\" version=\"" + Escaped(version) + "\" />";
    }
    return xml + "</InstalledSoftware></RESULT>";
}

// Reads the body as a multipart form with Python's email package: the one
// part's disposition, file name and type, then its bytes.
const char* const kMultipartReader = R"PY(
import email, email.policy, sys
body = sys.stdin.buffer.read()
message = email.message_from_bytes(b"Content-Type: " + sys.argv[1].encode() + b"\r\n\r\n" + body,
                                   policy=email.policy.HTTP)
parts = list(message.iter_parts())
if len(parts) != 1:
    sys.exit("%d parts" % len(parts))
part = parts[0]
sys.stdout.buffer.write(("%s|%s|%s\n" % (part.get_content_disposition(), part.get_filename(),
                                          part.get_content_type())).encode())
sys.stdout.buffer.write(part.get_payload(decode=True))
)PY";

// What Check holds a run to. The defaults fit a run that uploads its report and wakes no printer;
// report has no default and has to be filled in, which Reporting does.
struct Expect {
    std::string report;
    bool posted = true;
    int wakes = 0;
    // An exact number of "wait poll " lines, not an upper limit. It holds for a failed upload too:
    // the cases with a resetting service or an untrusted certificate keep the ten.
    size_t polls = 10;
    // Checked in one direction: true demands the store, false leaves its presence unchecked.
    bool store = false;             // the SNMP settings store under HOME
    std::vector<std::string> lines; // present, in this order
    // Compared as whole lines, so an entry does not rule out a longer line that merely begins with
    // it.
    std::vector<std::string> absent;
};

// A run whose report is composed from `fields`.
Expect Reporting(const Fields& fields)
{
    Expect expect;
    expect.report = Compose(fields);
    return expect;
}

// The same for a run that asked the printer over the network, which leaves
// the SNMP settings store.
Expect NetworkReporting(const Fields& fields = Fields())
{
    Expect expect = Reporting(fields);
    expect.store = true;
    return expect;
}

// The fields without what the printer's page gives.
Fields WithoutPage()
{
    // Firmware version and installation date are the two values the page supplies. Without them
    // both elements vanish from PrinterInfo, while serial number, model and sale model stay.
    Fields fields;
    fields.firmware.reset();
    fields.installed.reset();
    return fields;
}

// The fields without what the settings file gives.
Fields WithoutSettingsFile(Fields fields = Fields())
{
    fields.installerVersion.reset();
    fields.customerId.reset();
    // One blank, not an empty string: the report then carries SALE_MODEL with the Value " ".
    fields.saleModel = " ";
    return fields;
}

// The fields without what the OLV file gives: no printer, no software rows.
Fields WithoutOlvFile(Fields fields = Fields())
{
    // Can be laid over WithoutSettingsFile. The blank sale model set there then has no effect,
    // because printer = false drops that element with the rest.
    fields.printer = false;
    fields.software.clear();
    return fields;
}

// Counts the lines that begin with the prefix. rfind with start position 0 can match nowhere but
// at the start, so it does not search the rest of a line.
size_t Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The base for the other scenarios: both hand-over files present and the program under test named
// by the build. Each case changes its own copy, so cases do not affect one another.
QuillonScenarioOptions NetworkOptions()
{
    QuillonScenarioOptions options;
    options.quillon = QUILLON_PROGRAM;
    options.settings = VFTestbed::DefaultQuillonSettings();
    options.olv = VFTestbed::DefaultQuillonOLV("Net");
    options.systemFiles = VFTestbed::DefaultQuillonSystemFiles();
    return options;
}

// Starts from the network options and replaces the OLV file, so that the connection type and the
// simulated hardware agree. The order of the printers is also the order of usbBulkWrites in the
// run.
QuillonScenarioOptions UsbOptions(std::vector<QuillonUsbPrinter> printers)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.olv = VFTestbed::DefaultQuillonOLV("USB");
    options.networkPrinter = false;
    options.usbPrinters = std::move(printers);
    return options;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this function but not the
// calling test, which goes on; a test that later dereferences run.report has to check it again
// itself.
void Check(const QuillonRun& run, const Expect& expect)
{
    ASSERT_TRUE(run.error.empty()) << run.error;
    // Adds the tool's log to each failure reported from here to the end of the function.
    SCOPED_TRACE("quillon's standard error:\n" + run.standardError);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);

    // Has to stop here on failure, since the lines below dereference the report.
    ASSERT_TRUE(run.report);
    EXPECT_EQ(*run.report, expect.report);
    EXPECT_TRUE(run.reportIsRegularFile);
    EXPECT_EQ(run.reportMode, 0600u);
    // An independent look at the same text: if Compose and the tool made the same mistake in the
    // markup, the byte comparison would pass and this would still fail.
    VFTest::RunOptions lint;
    lint.input = *run.report;
    lint.mergeErrors = true;
    const VFTest::RunResult linted = VFTest::Run({"xmllint", "--noout", "-"}, lint);
    EXPECT_EQ(linted.status, 0) << linted.out;

    if (expect.posted) {
        // Exactly one request, so a repeated upload fails as well. ASSERT also guards the index
        // below.
        ASSERT_EQ(run.serviceRequests.size(), 1u);
        const VFTestbed::WebRecord& post = run.serviceRequests[0];
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, "/TS/UploadResultZEA.aspx");
        // The whole body with its CRLF line ends. The boundary is "$$$$$$$$$$AaB03x"; two dashes
        // go before it at each use, and two more after it at the end.
        const std::string template_ =
            std::string("--$$$$$$$$$$AaB03x\r\n") + "Content-Disposition: attachment; filename=\"result.xml\"\r\n" +
            "Content-Type: text/xml; charset=utf-8\r\n\r\n" + *run.report + "\r\n--$$$$$$$$$$AaB03x--\r\n";
        EXPECT_EQ(post.body, template_);
        // Parses the body with the Content-Type header that was really sent. The byte comparison
        // above sees the body alone, so a boundary in the header that differs from the one in the
        // body would be noticed just here.
        VFTest::RunOptions reader;
        reader.input = post.body;
        reader.mergeErrors = true;
        const VFTest::RunResult parsed =
            VFTest::Run({"/usr/bin/python3", "-c", kMultipartReader, post.header("Content-Type")}, reader);
        EXPECT_EQ(parsed.status, 0) << parsed.out;
        // The reader prints disposition, file name and type on one line and then the part's bytes.
        // The CRLF before the closing boundary belongs to the boundary, so the report must come
        // out with nothing added.
        EXPECT_EQ(parsed.out, "attachment|result.xml|text/xml\n" + *run.report);
    } else {
        EXPECT_TRUE(run.serviceRequests.empty());
    }
    EXPECT_FALSE(run.uploadResultExists);

    const std::vector<std::string> lines = run.logLines();
    EXPECT_EQ(Count(lines, "wait poll "), expect.polls);
    EXPECT_EQ(Count(lines, "wait wake "), static_cast<size_t>(expect.wakes));
    // Looks for the wanted lines in order, with other lines allowed between them. Stepping past
    // each match makes repeated entries need separate lines: three equal "retry" entries are not
    // met by one line in the log.
    auto at = lines.begin();
    for (const std::string& wanted : expect.lines) {
        at = std::find(at, lines.end(), wanted);
        EXPECT_NE(at, lines.end()) << "missing or out of order: \"" << wanted << "\"";
        if (at == lines.end()) {
            // After a miss the search starts again from the top. Left at the end, it would report
            // each later entry as missing too and hide which one really was.
            at = lines.begin();
        } else {
            ++at;
        }
    }
    for (const std::string& unwanted : expect.absent) {
        EXPECT_EQ(std::find(lines.begin(), lines.end(), unwanted), lines.end()) << unwanted;
    }
    if (expect.store) {
        EXPECT_TRUE(run.storeExists);
    }
}

// ----- the printer on the network -----

TEST(QuillonE2E, Network)
{
    const QuillonRun run = VFTestbed::RunQuillonScenario(NetworkOptions());
    Expect expect = NetworkReporting();
    expect.lines = {"Success "};
    expect.absent = {"HTTP Download fail... retry....", "ERROR: Sale model empty", "ERROR: OLV Info file missing"};
    Check(run, expect);
    ASSERT_EQ(run.pageRequests.size(), 1u);
    EXPECT_EQ(run.pageRequests[0].target, "/tlx/tlx.xml");
    // The count test keeps at() from throwing when no such wait was logged; the comparison then
    // fails with 0 against 1.
    EXPECT_EQ(run.waitCount.count("pump") ? run.waitCount.at("pump") : 0, 1);
}

TEST(QuillonE2E, Ipv6Printer)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.printerAddress = "::1";
    // This is a copy of the inner dictionary, so the new address takes effect only once it is set
    // back into the OLV file below. It has to agree with printerAddress, where the simulated
    // printer listens.
    vf::plist::Value info = *options.olv->find("OLVInfo");
    info.set("IP", vf::plist::Value::String("::1"));
    options.olv->set("OLVInfo", info);
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting();
    expect.lines = {"Success "};
    Check(run, expect);
    ASSERT_EQ(run.pageRequests.size(), 1u);
    EXPECT_EQ(run.pageRequests[0].target, "/tlx/tlx.xml");
    // An IPv6 address stands in brackets in a Host header, since its colons would otherwise read
    // as the start of a port.
    EXPECT_EQ(run.pageRequests[0].header("Host"), "[::1]");
}

TEST(QuillonE2E, PageLongerThanOneMebibyte)
{
    QuillonScenarioOptions options = NetworkOptions();
    // 1048577 is 1048576 + 1, the smallest size past the limit named in the log. The page counts
    // as unusable rather than as a failed download, so no retry follows and the report goes
    // without its values.
    options.pageAnswers = R"([{"generate": {"size": 1048577, "byte": "x"}}])";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting(WithoutPage());
    expect.lines = {"printer page longer than 1048576 bytes: not used", "Success "};
    expect.absent = {"HTTP Download fail... retry....", "retry fail..."};
    Check(run, expect);
    EXPECT_EQ(run.pageRequests.size(), 1u) << "a page that long is not asked for again";
}

TEST(QuillonE2E, NoTlxOverSnmp)
{
    QuillonScenarioOptions options = NetworkOptions();
    // Replaces one SNMP answer with a text that does not contain TLX. The tool then does not ask
    // for the page at all, but it has spoken SNMP, so the settings store is still expected.
    options.snmpObjects[".1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1"] = VfTestbed::SnmpdObject::Text("OLV WPS");
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Check(run, NetworkReporting(WithoutPage()));
    EXPECT_TRUE(run.pageRequests.empty());
}

TEST(QuillonE2E, PageFailingFourTimes)
{
    QuillonScenarioOptions options = NetworkOptions();
    // The single answer has no "times" and serves all four requests: the first try and three
    // retries. Each failure that is followed by a retry logs a line, and the fourth logs "retry
    // fail..." instead.
    options.pageAnswers = R"([{"status": 500}])";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting(WithoutPage());
    expect.lines = {"HTTP Download fail... retry....", "HTTP Download fail... retry....",
                    "HTTP Download fail... retry....", "retry fail..."};
    Check(run, expect);
    EXPECT_EQ(run.pageRequests.size(), 4u);
    // The ordered search in Check would accept extra retry lines; this count does not.
    EXPECT_EQ(Count(run.logLines(), "HTTP Download fail"), 3u);
}

TEST(QuillonE2E, PageFailingThreeTimesThenAnswering)
{
    QuillonScenarioOptions options = NetworkOptions();
    // The other side of the limit: three failures use up the retries but one, and the fourth
    // request gets the page. The report must then be complete, as if nothing had failed.
    options.pageAnswers = R"([{"times": 3, "status": 500}, {"identityReport": true}])";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting();
    expect.lines = {"HTTP Download fail... retry....", "HTTP Download fail... retry....",
                    "HTTP Download fail... retry...."};
    expect.absent = {"retry fail..."};
    Check(run, expect);
    EXPECT_EQ(run.pageRequests.size(), 4u);
}

// ----- the printer on USB -----

TEST(QuillonE2E, UsbInPowerSaveNonFlat)
{
    QuillonUsbPrinter printer;
    printer.powerSave = true;
    QuillonScenarioOptions options = UsbOptions({printer});
    // Selects the non-flat software rows; kNonFlatRows below depends on this argument and not on
    // the USB connection.
    options.arguments = {"-ZEANonFlatInstaller:YES"};
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Fields fields;
    fields.connectType = "USB";
    fields.software = kNonFlatRows;
    // Reporting rather than NetworkReporting: the printer is reached over USB, so no SNMP settings
    // store is demanded.
    Expect expect = Reporting(fields);
    expect.wakes = 1;
    Check(run, expect);
    ASSERT_EQ(run.usbBulkWrites.size(), 1u);
    EXPECT_EQ(run.usbBulkWrites[0].size(), 2u);
    // A lower bound, because a wait may run longer than asked for but must not be cut short. A
    // missing entry counts as 0.0 and fails.
    EXPECT_GE(run.waitMs.count("wake") ? run.waitMs.at("wake") : 0.0, 3000.0);
}

TEST(QuillonE2E, TwoUsbPrintersOnlyTheSecondOffersItsReport)
{
    QuillonUsbPrinter first;
    first.model = UsbPrinterModel::Printer().withSerial("VLM-FIRST");
    // Without TLX among its tokens this printer must be passed over, which the empty list of bulk
    // writes at the end confirms.
    first.capabilityTokens = "OLV WPS";
    QuillonUsbPrinter second;
    second.model = UsbPrinterModel::Printer().at(1, 3, "2").withSerial("VLM-SECOND");
    // The firmware and date expected below come from this text, not from Id(), so they show that
    // the second printer's report was used. The serial number in the report stays
    // Id().serialNumber, not the "VLM-SECOND" of the device.
    second.report = "<?xml version=\"1.0\"?><TLX><AMPV><SystemFirmwareVersion>1.31.00</SystemFirmwareVersion>"
                    "<SystemInstalledDate>2026-04-01</SystemInstalledDate></AMPV></TLX>";
    const QuillonRun run = VFTestbed::RunQuillonScenario(UsbOptions({first, second}));
    Fields fields;
    fields.connectType = "USB";
    fields.firmware = "1.31.00";
    fields.installed = "2026-04-01";
    Check(run, Reporting(fields));
    ASSERT_EQ(run.usbBulkWrites.size(), 2u);
    EXPECT_TRUE(run.usbBulkWrites[0].empty());
    EXPECT_EQ(run.usbBulkWrites[1].size(), 2u);
}

// ----- the maker's service -----

TEST(QuillonE2E, ServiceAnswering500)
{
    QuillonScenarioOptions options = NetworkOptions();
    // A status of 500 still logs "Success ": what counts for that line is that the exchange
    // finished, not what the service answered.
    options.serviceAnswers = R"([{"status": 500}])";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting();
    expect.lines = {"Success "};
    Check(run, expect);
}

TEST(QuillonE2E, ServiceResetting)
{
    QuillonScenarioOptions options = NetworkOptions();
    // The service records the request before it drops the connection, so posted stays true and the
    // body is checked in full although the tool logs a failure.
    options.serviceAnswers = R"([{"reset": true}])";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting();
    expect.lines = {"Failure\t"};
    Check(run, expect);
}

TEST(QuillonE2E, ServiceWithAnUntrustedCertificate)
{
    QuillonScenarioOptions options = NetworkOptions();
    // The connection fails before a request gets through, so the service must have received
    // nothing. The report is still written and compared.
    options.serviceCertificate = "other-ca";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting();
    expect.posted = false;
    expect.lines = {"Failure\t"};
    Check(run, expect);
}

// ----- the hand-over files and the host -----

TEST(QuillonE2E, NoOlvFile)
{
    QuillonScenarioOptions options = NetworkOptions();
    // Without this file the tool knows no printer: no page request, no printer data and no
    // software rows. The missing sale model is then not complained about separately, hence the
    // absent line.
    options.olv.reset();
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = Reporting(WithoutOlvFile());
    expect.lines = {"ERROR: OLV Info file missing"};
    expect.absent = {"ERROR: Sale model empty"};
    Check(run, expect);
    EXPECT_TRUE(run.pageRequests.empty());
}

TEST(QuillonE2E, NoSettingsFile)
{
    QuillonScenarioOptions options = NetworkOptions();
    // The printer is still asked, because its address comes from the OLV file; just the installer
    // version, the customer and the sale model are lost.
    options.settings.reset();
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting(WithoutSettingsFile());
    expect.lines = {"ERROR: Sale model empty"};
    Check(run, expect);
}

TEST(QuillonE2E, BinaryHandOverFiles)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.binaryHandOver = true;
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    // Makes sure the files really were in the binary format; otherwise the case would merely
    // repeat the network run. The expected report is the same as with XML files.
    ASSERT_TRUE(run.olvFile && run.settingsFile);
    EXPECT_EQ(run.olvFile->rfind("bplist00", 0), 0u);
    EXPECT_EQ(run.settingsFile->rfind("bplist00", 0), 0u);
    Check(run, NetworkReporting());
}

TEST(QuillonE2E, BosnianLocale)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.lang = "bs_BA.UTF-8";
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Fields fields;
    fields.language = "BS";
    // Given as plain text; Compose escapes the ampersand.
    fields.country = "Bosnia & Herzegovina";
    Check(run, NetworkReporting(fields));
    ASSERT_TRUE(run.report);
    // Spelled out as a literal, so this check does not depend on Escaped being right.
    EXPECT_NE(run.report->find("Bosnia &amp; Herzegovina"), std::string::npos);
}

TEST(QuillonE2E, StaleReportIsReplaced)
{
    QuillonScenarioOptions options = NetworkOptions();
    // Much longer than the new report: if the old file were overwritten without being cut, a tail
    // of x would remain and the byte comparison would fail. The last value is the owner, here
    // root.
    options.planted = {{"/tmp/result.xml", QuillonPlanted::Kind::File, std::string(20000, 'x'), 0}};
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Check(run, NetworkReporting());
}

// Another user's hand-over files are not the installer's: they count as
// missing, each named in one line with its owner.
TEST(QuillonE2E, HandOverFilesOfAnotherUser)
{
    QuillonScenarioOptions options = NetworkOptions();
    // Both must be reset, so that the planted files are the ones at these paths.
    options.settings.reset();
    options.olv.reset();
    // No owner is given, so the planted files get the default one, which the expected log lines
    // show as nobody (uid 65534). Their contents are valid, so ownership is the one reason to
    // refuse them.
    options.planted = {
        {"/tmp/ZEAUserSettings.plist", QuillonPlanted::Kind::File,
         vf::plist::ToXml(VFTestbed::DefaultQuillonSettings())},
        {"/tmp/ZEAOLVInfo.plist", QuillonPlanted::Kind::File, vf::plist::ToXml(VFTestbed::DefaultQuillonOLV("Net"))},
    };
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = Reporting(WithoutOlvFile(WithoutSettingsFile()));
    expect.lines = {"/tmp/ZEAUserSettings.plist not used: not ours, owner nobody (uid 65534)",
                    "/tmp/ZEAOLVInfo.plist not used: not ours, owner nobody (uid 65534)",
                    "ERROR: OLV Info file missing"};
    Check(run, expect);
    EXPECT_TRUE(run.pageRequests.empty());
}

TEST(QuillonE2E, OlvFifoIsNamedAndCountsAsMissing)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.olv.reset();
    // Owner 0 instead of the default, so that the refusal rests on the file type and not on the
    // owner, as the expected line says.
    options.planted = {{"/tmp/ZEAOLVInfo.plist", QuillonPlanted::Kind::Fifo, "", 0}};
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = Reporting(WithoutOlvFile());
    expect.lines = {"/tmp/ZEAOLVInfo.plist not used: not a regular file (a FIFO), owner root (uid 0)",
                    "ERROR: OLV Info file missing"};
    Check(run, expect);
}

// ----- run by an ordinary user, as Brightwork starts it -----

constexpr uid_t kUser = 4242;

TEST(QuillonE2E, NetworkAsAnOrdinaryUser)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.runAs = kUser;
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Expect expect = NetworkReporting();
    expect.lines = {"Success "};
    Check(run, expect);
    struct stat st {};
    // lstat describes the entry itself, so a link at this path could not pass off its target's
    // owner as the report's.
    ASSERT_EQ(lstat("/tmp/result.xml", &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
}

// What another user left at "/tmp/result.xml" cannot be replaced by this
// user: it is named, and nothing is uploaded (neither it nor what a link
// there points to).
QuillonRun RunWithTheReportPathHeld(std::vector<QuillonPlanted> planted)
{
    QuillonScenarioOptions options = NetworkOptions();
    options.runAs = kUser;
    options.planted = std::move(planted);
    return VFTestbed::RunQuillonScenario(options);
}

// The counterpart of Check for runs whose report path is held. The tool still ends with status 0,
// so the refusal shows in the log and in the missing upload. What lies at the path differs between
// the cases, so the callers check that themselves.
void CheckNothingSent(const QuillonRun& run)
{
    ASSERT_TRUE(run.error.empty()) << run.error;
    SCOPED_TRACE("quillon's standard error:\n" + run.standardError);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitStatus, 0);
    // Fails once for each request instead of testing for an empty list, so the message shows what
    // was sent.
    for (const VFTestbed::WebRecord& posted : run.serviceRequests) {
        ADD_FAILURE() << "sent: " << posted.body;
    }
    const std::vector<std::string> lines = run.logLines();
    EXPECT_EQ(Count(lines, "cannot replace /tmp/result.xml: Operation not permitted, owner nobody (uid 65534); "
                           "no report sent"),
              1u);
    // With nothing sent there is no answer to wait for, so the ten polls of an ordinary run drop
    // to none.
    EXPECT_EQ(Count(lines, "wait poll "), 0u);
    EXPECT_EQ(Count(lines, "Success"), 0u);
    EXPECT_FALSE(run.uploadResultExists);
}

TEST(QuillonE2E, ReportPathHeldByAnotherUsersFile)
{
    const QuillonRun run =
        RunWithTheReportPathHeld({{"/tmp/result.xml", QuillonPlanted::Kind::File, "<RESULT>theirs</RESULT>"}});
    CheckNothingSent(run);
    // Compares an optional with text: a file that has vanished fails here just like one with other
    // content.
    EXPECT_EQ(run.report, "<RESULT>theirs</RESULT>");
}

TEST(QuillonE2E, ReportPathHeldByAnotherUsersLink)
{
    const QuillonRun run =
        RunWithTheReportPathHeld({{"/tmp/notes.txt", QuillonPlanted::Kind::File, "private notes", kUser},
                                  {"/tmp/result.xml", QuillonPlanted::Kind::Link, "/tmp/notes.txt"}});
    CheckNothingSent(run);
    EXPECT_FALSE(run.reportIsRegularFile);
    // The message is evaluated just on failure, when report holds a value, so the dereference is
    // valid.
    EXPECT_FALSE(run.report) << "read through the link: " << *run.report;
    EXPECT_EQ(VFTest::ReadText("/tmp/notes.txt"), "private notes");
}

// A FIFO there is neither written nor waited on, by the program or by the
// reading of what it left.
TEST(QuillonE2E, ReportPathHeldByAnotherUsersFifo)
{
    const QuillonRun run = RunWithTheReportPathHeld({{"/tmp/result.xml", QuillonPlanted::Kind::Fifo, ""}});
    CheckNothingSent(run);
    EXPECT_FALSE(run.reportIsRegularFile);
    EXPECT_FALSE(run.report);
    struct stat st {};
    // Looks at the entry without opening it; opening a FIFO for reading would block until a writer
    // came. It must still be a FIFO, neither replaced nor removed.
    ASSERT_EQ(lstat("/tmp/result.xml", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(QuillonE2E, PlantedLinkIsReplacedAndItsTargetKept)
{
    const std::string victim = "/tmp/quillon-e2e-victim.txt";
    // The target must exist beforehand, since the case has to show that its text outlives the run.
    ASSERT_TRUE(VFTest::WriteFile(victim, std::string("keep me")));
    QuillonScenarioOptions options = NetworkOptions();
    // Owned by root, unlike the link in the case above, and here the tool is expected to replace
    // it. Check demands a regular file at the path, so the link must be gone, and the kept text
    // shows that nothing was written through it.
    options.planted = {{"/tmp/result.xml", QuillonPlanted::Kind::Link, victim, 0}};
    const QuillonRun run = VFTestbed::RunQuillonScenario(options);
    Check(run, NetworkReporting());
    EXPECT_EQ(VFTest::ReadText(victim), "keep me");
    unlink(victim.c_str());
}

} // namespace
