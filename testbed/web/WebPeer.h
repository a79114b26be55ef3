// The simulated web peers (peers.py beside this header) for C++ tests: the
// printer's web page and the maker's web service, started with a table of
// answers on free loopback ports (or fixed ones inside a namespace), with the
// test CA's file, the requests they received, and a stop by process id at the
// latest when the object goes. The table's format is described in peers.py.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testbed/web/BackgroundProcess.h"
#include "testbed/web/Json.h"

namespace VFTestbed {

// One request as the peer received it.
struct WebRecord {
    std::string server; // "printer" or "service"
    std::string method;
    std::string target;                                       // the raw request target
    std::string version;                                      // "HTTP/1.1"
    std::string alpn;                                         // over TLS: the protocol negotiated ("" for none)
    std::string head;                                         // request line and header lines as received (CR LF kept)
    std::vector<std::pair<std::string, std::string>> headers; // in order, names as sent
    int64_t bodySize = 0;
    bool bodyRecorded = false;
    std::string body; // the body's bytes when recorded
    int status = -1;  // the status of the answer chosen; -1 when none was sent (silent, close, reset)

    // The first header called `name` (any case); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct WebPeerOptions {
    std::string table = "{}"; // the JSON table (listeners, routes, answers)
    std::string only;         // "printer" or "service": run that listener alone
    int printerPort = -1;     // a fixed port (inside a namespace); -1: a free one
    int servicePort = -1;
    std::string filesDir;   // served under /files/
    bool sizesOnly = false; // record body sizes, not bodies
    std::string bind;       // the listeners' address (e.g. "::1"); empty: 127.0.0.1
};

class WebPeer {
public:
    explicit WebPeer(WebPeerOptions options = WebPeerOptions());
    ~WebPeer();
    WebPeer(const WebPeer&) = delete;
    WebPeer& operator=(const WebPeer&) = delete;

    // Starts the peers and waits (at most 20 s) for their ready line. Also
    // removes the proxy variables from this process's environment (and so
    // from the clients it starts): the tests' traffic stays on loopback.
    bool start(std::string* error = nullptr);
    // SIGTERM to the peers' process id, then SIGKILL after 3 s; the exit
    // status as waitpid() gave it (-1 when nothing ran).
    int stop();
    bool running() const { return m_process.running(); }
    pid_t pid() const { return m_process.pid(); }

    unsigned short printerPort() const { return m_printerPort; }
    unsigned short servicePort() const { return m_servicePort; }
    // "http://127.0.0.1:<port>" and "https://127.0.0.1:<port>" (as the table's schemes say; an IPv6
    // address to bind to in brackets).
    const std::string& printerBase() const { return m_printerBase; }
    const std::string& serviceBase() const { return m_serviceBase; }
    // The test CA that signed the "good" and "expired" certificates.
    const std::string& caFile() const { return m_caFile; }
    // The certificate file a listener presents for a certificate mode (empty when none made).
    std::string certificate(const std::string& mode) const;
    const std::string& workDir() const { return m_workDir; }

    std::vector<WebRecord> records() const;
    // Waits until at least `count` requests are recorded (at most `timeoutMs`).
    bool waitForRecords(size_t count, int timeoutMs = 5000) const;
    std::string errorOutput() const;

    // The peers' program, for tests that start it themselves.
    static std::string Script();

private:
    WebPeerOptions m_options;
    std::string m_workDir;
    BackgroundProcess m_process;
    Json m_ready;
    unsigned short m_printerPort = 0;
    unsigned short m_servicePort = 0;
    std::string m_printerBase, m_serviceBase, m_caFile, m_records;
};

} // namespace VFTestbed
