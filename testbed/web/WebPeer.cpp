/*
 * Runs the peers.py script as a child process and gives tests access to what its servers report.
 * start() prepares a temporary folder and the command line, launches the script and waits for its
 * READY line, whose JSON supplies the ports, base addresses, certificates and the path of the
 * record file. records() parses that file anew on each call, and waitForRecords() repeats this
 * until enough have arrived. The folder outlives stop(), so records and error output stay readable
 * until the object is destroyed.
 */
#include "testbed/web/WebPeer.h"

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "testbed/support/VFTestTools.h"

#ifndef VF_WEB_TESTBED_DIR
#error "VF_WEB_TESTBED_DIR must name the folder of peers.py"
#endif

namespace VFTestbed {

namespace {

// Collects six bits per character and emits a byte once eight are there. For "TWE=", T and W give
// 12 bits, so 'M' goes out and 4 remain; E makes 10, 'a' goes out and the last 2 are dropped. High
// bits shifted out of the 32-bit store belong to bytes already emitted.
std::string Base64Decode(const std::string& text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) {
            continue; // padding
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace

// Names compare without regard to case, and the first match wins when a header is repeated.
std::string WebRecord::header(const std::string& name) const
{
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name.c_str()) == 0) {
            return v;
        }
    }
    return {};
}

// Tells a header with an empty value from a missing one, for both of which header() returns an
// empty string.
bool WebRecord::hasHeader(const std::string& name) const
{
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

WebPeer::WebPeer(WebPeerOptions options) : m_options(std::move(options)) {}

WebPeer::~WebPeer()
{
    // The process has to end before its working folder is removed, since it writes its error
    // output there.
    stop();
    if (!m_workDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_workDir, ignored);
    }
}

std::string WebPeer::Script()
{
    return std::string(VF_WEB_TESTBED_DIR) + "/peers.py";
}

bool WebPeer::start(std::string* error)
{
    if (running()) {
        return true;
    }
    // The child inherits this process's environment, so the proxy settings must be gone before the
    // launch. They stay unset for the rest of the test process too.
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        unsetenv(proxy);
    }
    if (m_workDir.empty()) {
        std::string pattern = "/tmp/vf-webpeer-XXXXXX";
        // mkdtemp replaces the X characters in place, so afterwards pattern holds the real path. A
        // later start() uses the same folder again.
        if (mkdtemp(pattern.data()) == nullptr) {
            if (error) *error = "cannot create a temporary folder";
            return false;
        }
        m_workDir = pattern;
    }
    const std::string tablePath = m_workDir + "/table.json";
    if (!VFTest::WriteFile(tablePath, m_options.table)) {
        if (error) *error = "cannot write the table";
        return false;
    }
    std::vector<std::string> argv = {"/usr/bin/python3", Script(), "--workdir", m_workDir, "--table", tablePath};
    if (!m_options.only.empty()) {
        argv.insert(argv.end(), {"--only", m_options.only});
    }
    // A negative port leaves the option out; 0 is passed on like any other number.
    if (m_options.printerPort >= 0) {
        argv.insert(argv.end(), {"--printer-port", std::to_string(m_options.printerPort)});
    }
    if (m_options.servicePort >= 0) {
        argv.insert(argv.end(), {"--service-port", std::to_string(m_options.servicePort)});
    }
    if (!m_options.filesDir.empty()) {
        argv.insert(argv.end(), {"--files", m_options.filesDir});
    }
    if (m_options.sizesOnly) {
        argv.push_back("--sizes-only");
    }
    if (!m_options.bind.empty()) {
        argv.insert(argv.end(), {"--bind", m_options.bind});
    }
    BackgroundProcess::Options options;
    // outputFile stays empty, which sends standard output to the pipe that readLine() reads below.
    options.errorFile = m_workDir + "/stderr.txt";
    if (!m_process.start(argv, options, error)) {
        return false;
    }
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        // The short wait lets the loop notice a script that died early instead of sitting out the
        // full 20 seconds.
        if (!m_process.readLine(line, std::chrono::milliseconds(200))) {
            if (m_process.exited()) {
                break;
            }
            continue;
        }
        if (line.rfind("READY ", 0) == 0) {
            break;
        }
        // Other output is skipped. Clearing matters because readLine() leaves line alone on
        // failure, and the check after the loop must not see an old text.
        line.clear();
    }
    std::string why;
    // The prefix is six characters long, and testing it first keeps substr(6) within the line.
    // After a time-out or early exit line is empty, so why stays empty and the error output has to
    // explain the failure.
    if (line.rfind("READY ", 0) != 0 || !ParseJson(line.substr(6), m_ready, &why)) {
        if (error) *error = "the web peers did not get ready: " + why + "\n" + errorOutput();
        m_process.stop();
        return false;
    }
    // A key missing from the ready line gives port 0 or an empty string, not an error.
    m_printerPort = static_cast<unsigned short>(m_ready.integer("printer"));
    m_servicePort = static_cast<unsigned short>(m_ready.integer("service"));
    m_printerBase = m_ready.text("printerBase");
    m_serviceBase = m_ready.text("serviceBase");
    m_caFile = m_ready.text("ca");
    m_records = m_ready.text("records");
    return true;
}

int WebPeer::stop()
{
    return m_process.stop();
}

std::string WebPeer::certificate(const std::string& mode) const
{
    // Before a successful start m_ready is a Null value, so get() returns nullptr and the result
    // is empty.
    const Json* certs = m_ready.get("certificates");
    return certs != nullptr ? certs->text(mode) : std::string();
}

std::vector<WebRecord> WebPeer::records() const
{
    std::vector<WebRecord> out;
    std::istringstream lines(VFTest::ReadText(m_records));
    std::string line;
    while (std::getline(lines, line)) {
        Json j;
        if (!ParseJson(line, j)) {
            continue; // a line being written
        }
        WebRecord r;
        r.server = j.text("server");
        // Request line and headers may hold arbitrary bytes, which arrive as characters below
        // U+0100; Latin1Bytes() turns them back into the bytes sent.
        r.method = Latin1Bytes(j.text("method"));
        r.target = Latin1Bytes(j.text("target"));
        r.version = j.text("version");
        r.alpn = j.text("alpn");
        r.head = Latin1Bytes(j.text("head"));
        if (const Json* hs = j.get("headers")) {
            for (const Json& h : hs->array) {
                // Each header is a [name, value] pair; entries of another length are left out.
                if (h.array.size() == 2) {
                    r.headers.emplace_back(Latin1Bytes(h.array[0].string), Latin1Bytes(h.array[1].string));
                }
            }
        }
        r.bodySize = j.integer("bodySize");
        r.status = static_cast<int>(j.integer("status", -1));
        // The body comes either as plain text, kept as UTF-8, or as base64. With neither key
        // bodyRecorded is not set, which sets an unrecorded body apart from an empty one.
        if (const Json* b = j.get("body")) {
            r.body = b->string;
            r.bodyRecorded = true;
        } else if (const Json* b64 = j.get("bodyBase64")) {
            r.body = Base64Decode(b64->string);
            r.bodyRecorded = true;
        }
        out.push_back(std::move(r));
    }
    return out;
}

bool WebPeer::waitForRecords(size_t count, int timeoutMs) const
{
    // Each check reads and parses the whole file again. The test is "at least", since more records
    // than asked for may arrive between two checks.
    return WaitUntil([&] { return records().size() >= count; }, std::chrono::milliseconds(timeoutMs));
}

std::string WebPeer::errorOutput() const
{
    return m_workDir.empty() ? std::string() : VFTest::ReadText(m_workDir + "/stderr.txt");
}

} // namespace VFTestbed
