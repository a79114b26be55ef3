/*
 * Runs one program against simulated printers and a simulated web service, and collects what it
 * did into a QuillonRun. RunQuillonScenario first builds a work folder with a home and a system
 * root, then starts the USB printers, web peers and SNMP agent, writes the configuration and
 * hand-over files, and only then spawns the program. The order matters: the configuration carries
 * the address of the running peers, and the work folder changes owner before files are written as
 * another user. A failing setup step returns early with run.error set; afterwards the report,
 * requests, USB traffic and logged waits are gathered.
 */
#include "testbed/support/QuillonScenario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/Json.h"

namespace VFTestbed {

namespace {

using vf::plist::Value;

// Fixed places outside the work folder. The first two can be written before the program starts;
// the last two are only looked at after it has ended.
constexpr const char* kSettingsPath = "/tmp/ZEAUserSettings.plist";
constexpr const char* kOLVPath = "/tmp/ZEAOLVInfo.plist";
constexpr const char* kReportPath = "/tmp/result.xml";
constexpr const char* kUploadResultPath = "/tmp/uploadResult.xml";

// Writes a property list with Python's plistlib, as an installer would: the
// value read from an XML source, dumped in the chosen form to a temporary
// file (0600) that then replaces the destination.
const char* const kPlistWriter = R"PY(
import os, plistlib, sys
source, destination, form = sys.argv[1], sys.argv[2], sys.argv[3]
with open(source, "rb") as f:
    value = plistlib.load(f)
data = plistlib.dumps(value, fmt=plistlib.FMT_BINARY if form == "binary" else plistlib.FMT_XML)
temporary = destination + ".part"
fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
with os.fdopen(fd, "wb") as f:
    f.write(data)
    f.flush()
    os.fsync(f.fileno())
os.replace(temporary, destination)
)PY";

// The command prefix that runs a program as `uid` (and group `uid`), or
// nothing for this process's own user.
std::vector<std::string> AsUser(const std::optional<uid_t>& uid)
{
    if (!uid) {
        return {};
    }
    const std::string id = std::to_string(*uid);
    // For uid 501 this yields "--reuid=501 --regid=501". Supplementary groups are dropped so that
    // the program does not keep access through the groups of this process, and "--" ends setpriv's
    // own options.
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"};
}

// Works in two steps: this process writes the value as XML to source.plist in `scratch`, then a
// Python child converts it and replaces the destination. With `as` set the child runs as that
// user, so the destination belongs to them, and they must be able to reach `scratch`.
bool WritePlistWithPython(const Value& value, const std::string& destination, bool binary, const std::string& scratch,
                          std::string& error, const std::optional<uid_t>& as = std::nullopt)
{
    const std::string xml = vf::plist::ToXml(value);
    if (xml.empty()) {
        error = "cannot express the value for " + destination;
        return false;
    }
    const std::string source = scratch + "/source.plist";
    if (!VFTest::WriteFile(source, xml)) {
        error = "cannot write " + source;
        return false;
    }
    VFTest::RunOptions options;
    options.mergeErrors = true;
    std::vector<std::string> argv = AsUser(as);
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", kPlistWriter, source, destination, binary ? "binary" : "xml"});
    const VFTest::RunResult run = VFTest::Run(argv, options);
    // Removed before the status is checked, so a failed conversion leaves no source behind either.
    unlink(source.c_str());
    if (run.status != 0) {
        error = "plistlib could not write " + destination + ": " + run.out;
        return false;
    }
    return true;
}

// Makes a file, link, FIFO or folder as another user would.
const char* const kPlanter = R"PY(
import os, sys
kind, path, content = sys.argv[1], sys.argv[2], sys.argv[3]
if kind == "file":
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, content.encode("utf-8", "surrogateescape"))
    os.close(fd)
elif kind == "link":
    os.symlink(content, path)
elif kind == "fifo":
    os.mkfifo(path, 0o600)
else:
    os.mkdir(path, 0o700)
)PY";

// `content` is the text of a file or the target of a link; a FIFO or folder ignores it. An
// existing path makes each kind fail, so planting never replaces anything.
bool Plant(const QuillonPlanted& planted, std::string& error)
{
    // Indexed by the numeric value of planted.kind, so the order here must follow that
    // enumeration. The script has no test for "folder": it is what remains after the other three.
    static const char* const kinds[] = {"file", "link", "fifo", "folder"};
    std::vector<std::string> argv = AsUser(planted.owner);
    argv.insert(argv.end(), {"/usr/bin/python3", "-c", kPlanter, kinds[static_cast<int>(planted.kind)], planted.path,
                             planted.content});
    VFTest::RunOptions options;
    options.mergeErrors = true;
    const VFTest::RunResult run = VFTest::Run(argv, options);
    if (run.status != 0) {
        error = "cannot plant " + planted.path + ": " + run.out;
        return false;
    }
    return true;
}

// Gives `folder` and everything in it to `uid`.
bool GiveTree(const std::string& folder, uid_t uid)
{
    // lchown changes a link itself and not its target, so a link pointing out of the tree leaves
    // the outside file's owner alone. The group gets the same number as the user, matching
    // AsUser().
    if (lchown(folder.c_str(), uid, uid) != 0) {
        return false;
    }
    std::error_code error;
    // Links to folders are not descended into by default. An error ends the loop, and the return
    // value below reports it.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (lchown(it->path().c_str(), uid, uid) != 0) {
            return false;
        }
    }
    return !error;
}

bool WriteUnder(const std::string& root, const std::string& designed, const std::string& bytes, std::string& error)
{
    // Plain joining, so `designed` must start with a slash: "/System/x" under "/tmp/w/root"
    // becomes "/tmp/w/root/System/x".
    const std::string path = root + designed;
    if (!vf::paths::CreateDirectories(vf::paths::ParentDirectory(path), 0755) || !VFTest::WriteFile(path, bytes)) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// `key` selects the version field, because callers need CFBundleShortVersionString for some
// bundles and CFBundleVersion for others.
std::string InfoPlist(const char* key, const std::string& version)
{
    Value info = Value::Dictionary();
    info.set("CFBundleIdentifier", Value::String("com.Velmora.test"));
    info.set(key, Value::String(version));
    return vf::plist::ToXml(info);
}

bool Exists(const std::string& path)
{
    // lstat looks at the entry itself, so even a link whose target is missing counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The bytes of the regular file at `path`, read without following a link or
// waiting on a FIFO (the program, or another user, may have left either
// there); nothing when something else or nothing is there.
std::optional<std::string> ReadIfThere(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> bytes;
    // The type is checked on the open descriptor and not on the path, so what was checked is also
    // what gets read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Makes an empty file return an empty string, distinct from the nullopt that stands for no
        // regular file.
        bytes.emplace();
        char buffer[65536];
        ssize_t n = 0;
        // An interrupted read is repeated; it gives n = -1, which the test below keeps away from
        // append.
        while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) bytes->append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return bytes;
}

// Builds the JSON table for the web peers. The answers are inserted as they are and must already
// be valid JSON; only the certificate is quoted here. Without a network printer and without
// answers the result has just the "service" server and an empty "routes" list.
std::string PeerTable(const QuillonScenarioOptions& options)
{
    std::string servers = "{";
    if (options.networkPrinter) {
        servers += "\"printer\": {\"scheme\": \"http\"}, ";
    }
    servers += "\"service\": {\"scheme\": \"https\", \"certificate\": " + JsonQuote(options.serviceCertificate) + "}}";
    std::string routes;
    if (!options.pageAnswers.empty()) {
        routes += "{\"server\": \"printer\", \"path\": \"/tlx/tlx.xml\", \"answers\": " + options.pageAnswers + "}";
    }
    if (!options.serviceAnswers.empty()) {
        // The comma is needed only when the printer's route came first.
        routes += routes.empty() ? "" : ", ";
        routes += "{\"server\": \"service\", \"method\": \"POST\", \"path\": \"/TS/UploadResultZEA.aspx\", "
                  "\"answers\": " +
                  options.serviceAnswers + "}";
    }
    return "{\"servers\": " + servers + ", \"routes\": [" + routes + "]}";
}

// The value of `name` in this process's environment, or empty.
std::string Inherited(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

std::vector<std::string> QuillonRun::logLines() const
{
    // Strips the time stamp and process tag, so a line ending in "quillon[812] wait poll 50 ms"
    // becomes "wait poll 50 ms". Lines without this prefix pass through unchanged.
    static const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} quillon\[\d+\] )");
    std::vector<std::string> lines;
    std::istringstream in(standardError);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(std::regex_replace(line, prefix, "", std::regex_constants::format_first_only));
    }
    return lines;
}

double QuillonRun::fixedWaitSeconds() const
{
    // Adds up all kinds of wait: 1500 ms of "poll" and 250 ms of "wake" give 1.75.
    double total = 0;
    for (const auto& [kind, ms] : waitMs) {
        total += ms;
    }
    return total / 1000.0;
}

// SALE_MODEL comes from the same Identity() that DefaultQuillonOLV() uses, so the two hand-over
// files agree on it; the remaining values are fixed.
Value DefaultQuillonSettings()
{
    const PrinterIdentity& id = Identity();
    Value settings = Value::Dictionary();
    settings.set("AgreementCheck", Value::String("1"));
    settings.set("AppVersion", Value::String("2.4.1"));
    settings.set("Debug", Value::String("debug_off"));
    settings.set("SALE_MODEL", Value::String(id.saleModel));
    settings.set("Print Driver", Value::String("1.0.2"));
    settings.set("Scan Driver", Value::String("1.1.0"));
    settings.set("Pellucid", Value::String("2.0.5"));
    settings.set("CustomerID", Value::String("C-000417"));
    return settings;
}

Value DefaultQuillonOLV(const std::string& connectionType)
{
    const PrinterIdentity& id = Identity();
    Value info = Value::Dictionary();
    info.set("MDL", Value::String(id.modelName));
    info.set("MFG", Value::String(id.vendor));
    info.set("SerialNo", Value::String(id.serialNumber));
    info.set("CODE", Value::String(id.code));
    info.set("SALE_MODEL", Value::String(id.saleModel));
    info.set("ConnectionType", Value::String(connectionType));
    info.set("IP", Value::String(id.ipv4Address));
    // The printer's fields sit one level down under "OLVInfo", with the software list beside them.
    // Of the listed names, "PC fax Utility" has no version entry in DefaultQuillonSettings().
    Value olv = Value::Dictionary();
    olv.set("OLVInfo", info);
    olv.set("SoftwareList", Value::Array({Value::String("Print Driver"), Value::String("Scan Driver"),
                                          Value::String("PC fax Utility"), Value::String("Pellucid")}));
    return olv;
}

std::string QuillonModelPrefix()
{
    const std::string& model = Identity().modelName;
    std::string lower = model;
    for (char& c : lower) {
        // The cast to unsigned char is required because tolower is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t at = lower.find("series");
    // The lower-case copy serves only the search; the result is cut from the original, whose
    // positions are the same. "AB-100 Series" finds 7 and keeps 6 characters, "AB-100", dropping
    // the separator too. The test for at > 0 keeps at - 1 from wrapping around, so a name that
    // starts with the word is returned whole.
    return at != std::string::npos && at > 0 ? model.substr(0, at - 1) : model;
}

// Keys are absolute paths as the program would see them on a real system; RunQuillonScenario()
// places such entries below its own root through WriteUnder().
std::map<std::string, std::string> DefaultQuillonSystemFiles()
{
    const std::string model = Identity().modelName;
    // The data source's folder name has the model without spaces: "AB 100" gives
    // "VelmoraAB100.ds".
    std::string compact;
    for (char c : model) {
        if (c != ' ') {
            compact.push_back(c);
        }
    }
    return {
        {"/Applications/Velmora/Ledgerine.app/Contents/Info.plist", InfoPlist("CFBundleShortVersionString", "3.2.0")},
        {"/Library/Printers/Velmora/Utilities/PL/Pelluce.app/Contents/Info.plist",
         InfoPlist("CFBundleShortVersionString", "2.0.4")},
        {"/Library/Application Support/Velmora/Quorrel/Quorrel.app/Contents/Info.plist",
         InfoPlist("CFBundleVersion", "1.4.2")},
        {"/Library/Image Capture/TWAIN Data Sources/Velmora" + compact + ".ds/Contents/Info.plist",
         InfoPlist("CFBundleShortVersionString", "2.40.10")},
        {"/Library/Printers/Velmora/" + QuillonModelPrefix() + "/Version.plist",
         InfoPlist("CFBundleShortVersionString", "3.10.0")},
    };
}

// The work folder, USB testbed, web peers and agent are locals that live until the return, so they
// outlast the program, and an early return ends them too. An empty run.error means that the
// program was started; how it ended is in the other fields.
QuillonRun RunQuillonScenario(const QuillonScenarioOptions& options)
{
    QuillonRun run;
    // Checked before anything is set up, because the printer's page and agent take the fixed ports
    // 80 and 161, which could clash with real services elsewhere.
    if (!VfTestbed::InOwnNetworkNamespace()) {
        run.error = "the scenario runs only inside the sandbox runner (vf-sandbox)";
        return run;
    }
    if (options.quillon.empty() || access(options.quillon.c_str(), X_OK) != 0) {
        run.error = "cannot run the program \"" + options.quillon + "\"";
        return run;
    }
    // Another user runs the program as an installation gives it to them:
    // its folder, and the Info.plist it reads there, within their reach.
    if (options.runAs) {
        const std::string info = vf::paths::ParentDirectory(options.quillon) + "/Info.plist";
        // The test runs as the other user, so the rights on every folder along the path count as
        // they will for the program; a check in this process would use its own rights.
        std::vector<std::string> probe = AsUser(options.runAs);
        probe.insert(probe.end(), {"/usr/bin/test", "-r", info});
        vf::process::Exit exit;
        int spawnError = 0;
        // A failed start, an abnormal end and a nonzero status are all treated as unreadable.
        if (!vf::process::Run(probe, vf::process::Options(), exit, spawnError, std::chrono::milliseconds(30000)) ||
            !exit.exited || exit.status != 0) {
            run.error = "the user with uid " + std::to_string(*options.runAs) + " cannot read " + info +
                        ": run the program where that user reaches it";
            return run;
        }
    }
    VFTest::TempDir work("quillon-scenario");
    if (work.path().empty()) {
        run.error = "cannot make a work folder under /tmp";
        return run;
    }
    const std::string home = work.file("home");
    const std::string snmpDir = work.file("snmp");
    const std::string root = work.file("root");
    // Mode 0700 shuts out other users, which is why the whole work folder is given away further
    // down when runAs is set.
    for (const std::string& dir : {home, snmpDir, root}) {
        if (!vf::paths::CreateDirectories(dir, 0700)) {
            run.error = "cannot make " + dir;
            return run;
        }
    }
    run.home = home;

    // The host's system root.
    std::string error;
    // With an empty version the root gets no generated SystemVersion.plist, which lets a test
    // cover its absence.
    if (!options.productVersion.empty()) {
        Value version = Value::Dictionary();
        version.set("ProductName", Value::String("Mac OS X"));
        version.set("ProductVersion", Value::String(options.productVersion));
        if (!WriteUnder(root, "/System/Library/CoreServices/SystemVersion.plist", vf::plist::ToXml(version), error)) {
            run.error = error;
            return run;
        }
    }
    for (const auto& [designed, bytes] : options.systemFiles) {
        if (!WriteUnder(root, designed, bytes, error)) {
            run.error = error;
            return run;
        }
    }

    // The USB printers, held by this process for the program it starts.
    std::unique_ptr<vf::testbed::UsbTestbed> testbed;
    // Not owned: nothing here deletes them. They keep the order of options.usbPrinters, so the
    // logs collected at the end line up with it by index.
    std::vector<vf::testbed::SimulatedUsbPrinter*> printers;
    // Created only on demand, so scenarios without USB printers also run outside umockdev-wrapper.
    if (!options.usbPrinters.empty()) {
        testbed = std::make_unique<vf::testbed::UsbTestbed>();
        if (!vf::testbed::UsbTestbed::InMockEnvironment()) {
            run.error = "the USB printers need umockdev-wrapper";
            return run;
        }
        for (const QuillonUsbPrinter& wanted : options.usbPrinters) {
            vf::testbed::SimulatedUsbPrinter* printer = testbed->add(wanted.model);
            if (printer == nullptr) {
                run.error = "umockdev refused a printer";
                return run;
            }
            if (wanted.capabilityTokens) {
                printer->setCapabilityTokens(*wanted.capabilityTokens);
            }
            if (wanted.report) {
                printer->setReport(*wanted.report);
            }
            printer->setPowerSave(wanted.powerSave);
            // Called last, so a test's own function can still change what the options above have
            // set.
            if (wanted.program) {
                wanted.program(*printer);
            }
            printers.push_back(printer);
        }
    }

    // The printer's page and the maker's service.
    WebPeerOptions peerOptions;
    peerOptions.table = PeerTable(options);
    if (options.printerAddress != "127.0.0.1") {
        peerOptions.bind = options.printerAddress;
    }
    // Must agree with PeerTable(), which leaves out the "printer" server in the same case.
    if (options.networkPrinter) {
        peerOptions.printerPort = 80;
    } else {
        peerOptions.only = "service";
    }
    WebPeer peers(peerOptions);
    // Has to succeed before the configuration item is built, since that takes the service's
    // address and CA file from the peers.
    if (!peers.start(&error)) {
        run.error = "web peers: " + error;
        return run;
    }

    // The printer's SNMP agent on 127.0.0.1:161.
    std::unique_ptr<VfTestbed::SnmpdFixture> agent;
    if (options.networkPrinter) {
        VfTestbed::SnmpdOptions agentOptions;
        agentOptions.port = 161;
        agentOptions.ownNamespace = true;
        agentOptions.objects = options.snmpObjects;
        agent = std::make_unique<VfTestbed::SnmpdFixture>(agentOptions);
        if (!agent->start(&error)) {
            run.error = "snmpd: " + error;
            return run;
        }
    }

    // The configuration item and the hand-over files. Another user gets a
    // copy of the test CA in the work folder, which becomes theirs.
    std::string caFile = peers.caFile();
    if (options.runAs) {
        caFile = work.file("ca.pem");
        if (!VFTest::WriteFile(caFile, VFTest::ReadText(peers.caFile()))) {
            run.error = "cannot copy the test CA";
            return run;
        }
    }
    run.configurationFile = work.file("suite.plist");
    Value item = Value::Dictionary();
    item.set("ServiceBaseAddress", Value::String(peers.serviceBase()));
    item.set("ServiceCAFile", Value::String(caFile));
    item.set("SystemRoot", Value::String(root));
    item.set("URLOpener", Value::String("record:" + work.file("opened.txt")));
    // Written by this process itself, as the work folder is still its own at this point.
    if (!WritePlistWithPython(item, run.configurationFile, false, work.path(), error)) {
        run.error = error;
        return run;
    }
    // Comes after the configuration and CA copy, so they change owner as well, and before the
    // hand-over files, whose writer runs as that user and reads its source from this folder.
    if (options.runAs && !GiveTree(work.path(), *options.runAs)) {
        run.error = "cannot give the work folder to uid " + std::to_string(*options.runAs);
        return run;
    }
    if (options.settings && !WritePlistWithPython(*options.settings, kSettingsPath, options.binaryHandOver, work.path(),
                                                  error, options.runAs)) {
        run.error = error;
        return run;
    }
    // Raw bytes win over options.olv and skip plistlib, so a test can hand over content that is no
    // valid property list. They are written by this process, not as runAs, with the same 0600
    // mode.
    if (options.olvBytes) {
        if (!VFTest::WriteFile(kOLVPath, *options.olvBytes) || chmod(kOLVPath, 0600) != 0) {
            run.error = std::string("cannot write ") + kOLVPath;
            return run;
        }
    } else if (options.olv && !WritePlistWithPython(*options.olv, kOLVPath, options.binaryHandOver, work.path(), error,
                                                    options.runAs)) {
        run.error = error;
        return run;
    }
    // A snapshot of the bytes handed over, taken before the program can touch them and before
    // planting, so things planted at these paths do not show up in it.
    run.settingsFile = ReadIfThere(kSettingsPath);
    run.olvFile = ReadIfThere(kOLVPath);
    // Planted in list order, so a folder may come before an entry inside it.
    for (const QuillonPlanted& planted : options.planted) {
        if (!Plant(planted, error)) {
            run.error = error;
            return run;
        }
    }

    // The program.
    std::string asan = Inherited("ASAN_OPTIONS");
    // Appended to inherited options with a colon: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0". Without this, AddressSanitizer refuses to start a
    // program when a preloaded library comes before its runtime.
    asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    vf::process::Options spawn;
    // Empty LC_ALL and LC_MESSAGES count as unset, so LANG and LANGUAGE decide the language. HOME
    // and the SNMP folders point into the work folder, away from the real user's files.
    spawn.environment = {
        "HOME=" + home,
        "SNMP_PERSISTENT_DIR=" + snmpDir,
        "SNMPCONFPATH=" + snmpDir,
        "LANG=" + options.lang,
        "LANGUAGE=" + options.language,
        "LC_ALL=",
        "LC_MESSAGES=",
        "VELMORA_CONFIG=" + run.configurationFile,
        "ASAN_OPTIONS=" + asan,
    };
    spawn.captureErrors = true;
    // setpriv replaces itself with the program, so the status collected below is the program's
    // own.
    std::vector<std::string> argv = AsUser(options.runAs);
    argv.push_back(options.quillon);
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    vf::process::Exit exit;
    int spawnError = 0;
    // The steady clock is immune to changes of the system time. The measured span includes the
    // start of the process, and of setpriv when it is used.
    const auto started = std::chrono::steady_clock::now();
    const bool ran = vf::process::Run(argv, spawn, exit, spawnError,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout));
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Only a failed start is an error of the scenario. A crash or timeout is recorded as a result,
    // and the traces below are still gathered.
    if (!ran) {
        run.error = "cannot start " + options.quillon + ": " + std::strerror(spawnError);
        return run;
    }
    run.exited = exit.exited;
    run.exitStatus = exit.status;
    run.timedOut = exit.timedOut;
    run.standardError = exit.errors;

    // What it left.
    run.report = ReadIfThere(kReportPath);
    struct stat reportStat {};
    // lstat describes the entry itself: for a link left here, reportIsRegularFile is false and
    // run.report is empty, as ReadIfThere() does not follow it.
    if (lstat(kReportPath, &reportStat) == 0) {
        run.reportIsRegularFile = S_ISREG(reportStat.st_mode);
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100600 becomes 0600.
        run.reportMode = reportStat.st_mode & 07777;
    }
    run.uploadResultExists = Exists(kUploadResultPath);
    run.storeExists = Exists(home + "/Library/Preferences/com.Velmora.SNMPConfig.plist");
    // Any record not from "service" goes to the page requests; each list keeps the order of the
    // records.
    for (WebRecord& record : peers.records()) {
        (record.server == "service" ? run.serviceRequests : run.pageRequests).push_back(std::move(record));
    }
    for (vf::testbed::SimulatedUsbPrinter* printer : printers) {
        run.usbSetups.push_back(printer->setupLog());
        run.usbBulkWrites.push_back(printer->bulkWrites());
    }
    // Two lines "wait poll 50 ms" give waitMs["poll"] = 100 and waitCount["poll"] = 2. Other kinds
    // of wait are not counted, so they are missing from fixedWaitSeconds() too.
    static const std::regex wait(R"(wait (wake|pump|poll) (\d+) ms)");
    for (const std::string& line : run.logLines()) {
        std::smatch match;
        if (std::regex_search(line, match, wait)) {
            run.waitMs[match[1]] += std::stod(match[2]);
            ++run.waitCount[match[1]];
        }
    }
    // The servers are shut down only after their records have been taken.
    agent.reset();
    peers.stop();
    return run;
}

} // namespace VFTestbed
