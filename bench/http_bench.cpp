// The HTTP layer beside curl doing the same work, one run, against the
// testbed's web peers on loopback:
//   * into memory: vf::http::Perform fetching a 64 MiB body over HTTP into
//     Result::body, against libcurl's easy interface in this program set up
//     alike: the layer's receive buffer size (256 KiB) and the layer's sink (a
//     buffer of the announced length, huge pages asked for, the body appended
//     to it); each side takes its memory afresh per transfer, as a program
//     does, so the cost of touching new pages counts on both sides. A second
//     reference line shows libcurl with its defaults (a 16 KiB buffer, a
//     std::string appended to without room reserved);
//   * to a file: the same body with Request::outputFile, against
//     `curl -sS -o FILE` writing into the same folder (curl's own time_total,
//     so its process start does not count against it); a second reference
//     line adds to curl's time what fsync of the file and its folder then
//     takes, as the layer syncs both before it reports success;
//   * upload: a 16 MiB POST over HTTPS from memory, against libcurl's easy
//     interface posting the same buffer with the same headers and CA file,
//     the answer kept in memory.
// Both sides ask with the layer's User-Agent and Accept over HTTP/1.1 and open
// a fresh connection per transfer. The sides take turns (the order alternates
// each round) after one round that does not count; the medians count. Printed
// per row: both sides' MB/s and wall time, the process CPU time of the
// in-process sides, and the speed ratio ours/reference (= reference time /
// our time, above 1: ours is faster).
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/http/Http.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/WebPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDownloadSize = size_t(64) << 20;
constexpr size_t kUploadSize = size_t(16) << 20;
constexpr int kRounds = 9;
constexpr const char* kUploadPath = "/bench/upload";

// Wall and process CPU time of one transfer, in seconds; wall < 0: it failed.
struct Timing {
    double wall = -1;
    double cpu = -1;
};

double CpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Stopwatch {
public:
    Stopwatch() : m_wall(Clock::now()), m_cpu(CpuNow()) {}
    Timing stop() const
    {
        return Timing{std::chrono::duration<double>(Clock::now() - m_wall).count(), CpuNow() - m_cpu};
    }

private:
    Clock::time_point m_wall;
    double m_cpu;
};

Timing Failed(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s failed: %s\n", what, detail.c_str());
    return Timing{};
}

// --- ours ---

Timing OursIntoMemory(const std::string& url)
{
    vf::http::Request request;
    request.url = url;
    const Stopwatch watch;
    const vf::http::Result result = vf::http::Perform(std::move(request));
    const Timing took = watch.stop();
    if (result.error != 0 || result.status != 200 || result.body.size() != kDownloadSize) {
        return Failed("download into memory", result.errorText + " body " + std::to_string(result.body.size()));
    }
    return took;
}

Timing OursToFile(const std::string& url, const std::string& file)
{
    std::filesystem::remove(file);
    vf::http::Request request;
    request.url = url;
    request.outputFile = file;
    const Stopwatch watch;
    const vf::http::Result result = vf::http::Perform(std::move(request));
    const Timing took = watch.stop();
    std::error_code ignored;
    if (result.error != 0 || result.status != 200 || std::filesystem::file_size(file, ignored) != kDownloadSize) {
        return Failed("download to a file", result.errorText);
    }
    return took;
}

Timing OursUpload(const std::string& url, const std::string& ca, const std::string& body)
{
    vf::http::Request request;
    request.method = "POST";
    request.url = url;
    request.caFile = ca;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body = body; // copied before the clock starts
    const Stopwatch watch;
    const vf::http::Result result = vf::http::Perform(std::move(request));
    const Timing took = watch.stop();
    if (result.error != 0 || result.status != 200) {
        return Failed("upload", result.errorText);
    }
    return took;
}

// --- the references ---

size_t AppendToString(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// The layer's receive buffer size (platform/http/Http.cpp).
constexpr long kLayerReceiveBuffer = 256 * 1024;

// The layer's sink: before the first bytes, room for the announced length, with
// huge pages asked for; then the bytes appended.
struct LayerSink {
    CURL* easy = nullptr;
    std::string* body = nullptr;
};

size_t AppendAsTheLayer(char* data, size_t size, size_t count, void* target)
{
    auto* sink = static_cast<LayerSink*>(target);
    std::string& body = *sink->body;
    if (body.capacity() == 0) {
        curl_off_t announced = -1;
        curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0) {
            body.reserve(size_t(announced));
            constexpr uintptr_t kHugePage = uintptr_t(2) << 20;
            const uintptr_t begin = (reinterpret_cast<uintptr_t>(body.data()) + kHugePage - 1) & ~(kHugePage - 1);
            const uintptr_t end = (reinterpret_cast<uintptr_t>(body.data()) + body.capacity()) & ~(kHugePage - 1);
            if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
    }
    body.append(data, size * count);
    return size * count;
}

// A libcurl easy handle set up as the layer asks: HTTP/1.1, the same
// User-Agent and Accept, no Expect, the answer appended to `body`.
struct CurlEasy {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;

    CurlEasy(const std::string& url, std::vector<std::string> extraHeaders)
    {
        extraHeaders.insert(extraHeaders.begin(), {std::string("Accept: ") + vf::http::kAccept, "Expect:"});
        for (const std::string& header : extraHeaders) headers = curl_slist_append(headers, header.c_str());
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, vf::http::kUserAgent);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendToString);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    }
    ~CurlEasy()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // Runs the transfer; empty when it ended with status 200.
    std::string perform()
    {
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) return curl_easy_strerror(code);
        return status == 200 ? std::string() : "status " + std::to_string(status);
    }
};

// libcurl into memory: set up as the layer (its buffer size and sink), or with
// libcurl's defaults.
Timing CurlIntoMemory(const std::string& url, bool asTheLayer)
{
    const Stopwatch watch;
    CurlEasy curl(url, {});
    LayerSink sink{curl.easy, &curl.body};
    if (asTheLayer) {
        curl_easy_setopt(curl.easy, CURLOPT_BUFFERSIZE, kLayerReceiveBuffer);
        curl_easy_setopt(curl.easy, CURLOPT_WRITEFUNCTION, &AppendAsTheLayer);
        curl_easy_setopt(curl.easy, CURLOPT_WRITEDATA, &sink);
    }
    const std::string error = curl.perform();
    const Timing took = watch.stop();
    if (!error.empty() || curl.body.size() != kDownloadSize) {
        return Failed("libcurl into memory", error + " body " + std::to_string(curl.body.size()));
    }
    return took;
}

Timing CurlUpload(const std::string& url, const std::string& ca, const std::string& body)
{
    const Stopwatch watch;
    CurlEasy curl(url, {"Content-Type: application/octet-stream"});
    curl_easy_setopt(curl.easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl.easy, CURLOPT_POST, 1L);
    curl_easy_setopt(curl.easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl.easy, CURLOPT_POSTFIELDS, body.data());
    const std::string error = curl.perform();
    const Timing took = watch.stop();
    if (!error.empty()) {
        return Failed("libcurl upload", error);
    }
    return took;
}

// fsync of `path` (a file or a folder); false when it failed.
bool Sync(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return synced;
}

// `curl -o file`: its own time_total as the wall time (no CPU figure), and in *synced that
// time plus what making the file durable then takes (fsync of the file and its folder, as
// the layer does before it reports success).
Timing CurlToFile(const std::string& url, const std::string& file, Timing* synced)
{
    std::filesystem::remove(file);
    const VFTest::RunResult run =
        VFTest::Run({"curl", "-sS", "--http1.1", "-A", vf::http::kUserAgent, "-H",
                     std::string("Accept: ") + vf::http::kAccept, "-o", file, "-w", "%{time_total}", url});
    std::error_code ignored;
    if (run.status != 0 || std::filesystem::file_size(file, ignored) != kDownloadSize) {
        *synced = Timing{};
        return Failed("curl -o", run.out);
    }
    const double total = std::atof(run.out.c_str());
    const auto started = Clock::now();
    if (!Sync(file, O_RDONLY) || !Sync(std::filesystem::path(file).parent_path(), O_RDONLY | O_DIRECTORY)) {
        *synced = Timing{};
        return Failed("fsync after curl -o", file);
    }
    *synced = Timing{total + std::chrono::duration<double>(Clock::now() - started).count(), -1};
    return Timing{total, -1};
}

// --- the table ---

struct Row {
    const char* name;
    size_t bytes;
    const char* reference;
    std::vector<Timing> ours, theirs;
    const char* secondReference = nullptr; // a variant of the reference, when there is one
    std::vector<Timing> theirsSecond;
};

double Median(const std::vector<Timing>& timings, double Timing::*field)
{
    std::vector<double> values;
    for (const Timing& t : timings) values.push_back(t.*field);
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintReference(const char* name, const std::vector<Timing>& timings, double mb, double ourWall)
{
    const double wall = Median(timings, &Timing::wall);
    const double cpu = Median(timings, &Timing::cpu);
    std::printf("  %-36s %8.1f MB/s  %8.3f s wall", name, mb / wall, wall);
    if (cpu >= 0) std::printf("  %8.3f s CPU", cpu);
    std::printf("   speed ratio ours/this %.3f\n", wall / ourWall);
}

void Print(const Row& row)
{
    const double mb = double(row.bytes) / 1e6;
    const double ourWall = Median(row.ours, &Timing::wall);
    std::printf("%s\n", row.name);
    std::printf("  %-36s %8.1f MB/s  %8.3f s wall  %8.3f s CPU\n", "ours (vf::http)", mb / ourWall, ourWall,
                Median(row.ours, &Timing::cpu));
    PrintReference(row.reference, row.theirs, mb, ourWall);
    if (row.secondReference != nullptr) PrintReference(row.secondReference, row.theirsSecond, mb, ourWall);
}

} // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    VFTest::TempDir dir("http-bench");
    VFTestbed::WebPeerOptions options;
    options.table = R"({"servers": {"printer": {"scheme": "http"}, "service": {"scheme": "https"}},
                        "routes": [{"server": "printer", "path": "/bench/big",
                                    "answer": {"generate": {"size": 67108864, "byte": "x"}}},
                                   {"server": "service", "path": "/bench/upload", "method": "POST",
                                    "answer": {"body": "OK", "headers": [["Content-Type", "text/plain"]]}}]})";
    options.sizesOnly = true;
    VFTestbed::WebPeer peer(options);
    std::string error;
    if (!peer.start(&error)) {
        std::fprintf(stderr, "peers: %s\n", error.c_str());
        return 1;
    }
    const std::string downloadUrl = peer.printerBase() + "/bench/big";
    const std::string uploadUrl = peer.serviceBase() + kUploadPath;
    const std::string ourFile = dir.file("ours.bin");
    const std::string curlFile = dir.file("curl.bin");
    const std::string upload(kUploadSize, 'r');

    Row memory{"download 64 MiB over HTTP into memory",
               kDownloadSize,
               "libcurl, same buffer size and sink",
               {},
               {},
               "libcurl defaults, string append",
               {}};
    Row file{"download 64 MiB over HTTP to a file",
             kDownloadSize,
             "curl -o, same folder",
             {},
             {},
             "curl -o, then fsync file and folder",
             {}};
    Row post{"upload 16 MiB over HTTPS from memory", kUploadSize, "libcurl, same buffer", {}, {}, nullptr, {}};
    auto ours = [&] {
        memory.ours.push_back(OursIntoMemory(downloadUrl));
        file.ours.push_back(OursToFile(downloadUrl, ourFile));
        post.ours.push_back(OursUpload(uploadUrl, peer.caFile(), upload));
    };
    auto theirs = [&] {
        memory.theirs.push_back(CurlIntoMemory(downloadUrl, true));
        memory.theirsSecond.push_back(CurlIntoMemory(downloadUrl, false));
        Timing synced;
        file.theirs.push_back(CurlToFile(downloadUrl, curlFile, &synced));
        file.theirsSecond.push_back(synced);
        post.theirs.push_back(CurlUpload(uploadUrl, peer.caFile(), upload));
    };
    // One round first that does not count: the peer's first large body is
    // slower than the ones after it.
    ours();
    theirs();
    for (Row* row : {&memory, &file, &post}) {
        row->ours.clear();
        row->theirs.clear();
        row->theirsSecond.clear();
    }
    for (int round = 0; round < kRounds; ++round) {
        // The order alternates, so neither side always follows the other.
        if (round % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
        std::fprintf(stderr, "round %d: memory %.3f/%.3f s, file %.3f/%.3f s, upload %.3f/%.3f s (ours/reference)\n",
                     round + 1, memory.ours.back().wall, memory.theirs.back().wall, file.ours.back().wall,
                     file.theirs.back().wall, post.ours.back().wall, post.theirs.back().wall);
    }
    for (const Row* row : {&memory, &file, &post}) {
        for (const auto* side : {&row->ours, &row->theirs, &row->theirsSecond}) {
            if (std::any_of(side->begin(), side->end(), [](const Timing& t) { return t.wall <= 0; })) {
                std::fprintf(stderr, "a transfer failed: %s\n", row->name);
                return 1;
            }
        }
    }
    // Every upload reached the service whole.
    const std::vector<VFTestbed::WebRecord> records = peer.records();
    const auto uploads = std::count_if(records.begin(), records.end(), [](const VFTestbed::WebRecord& r) {
        return r.method == "POST" && r.bodySize == int64_t(kUploadSize);
    });
    if (uploads != 2 * (kRounds + 1)) {
        std::fprintf(stderr, "%ld of %d uploads arrived whole\n", long(uploads), 2 * (kRounds + 1));
        return 1;
    }
    std::printf("HTTP layer beside curl, loopback peers, median of %d rounds; files in %s\n", kRounds,
                dir.path().c_str());
    Print(memory);
    Print(file);
    Print(post);
    curl_global_cleanup();
    return 0;
}
