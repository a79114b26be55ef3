// HTTP transfers of the report tool beside curl, one run:
//   * HTTPDownload on the run loop fetching a 64 MiB body over HTTP from the
//     simulated printer page, against `curl -sS -o /dev/null -w '%{time_total}'`;
//   * HTTPUpload::startUpload posting a 16 MiB report over HTTPS to the
//     simulated maker's service, against curl posting the same body with the
//     same headers (--cacert, -H 'Expect:', --data-binary).
// The two sides take turns, five times each; the median of each side counts
// (curl's own time_total for curl). Prints MB/s and the ratio curl time / our
// time. The peers record body sizes only; both sides share them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/config/Config.h"
#include "platform/http/Http.h"
#include "platform/plist/PList.h"
#include "platform/runloop/RunLoop.h"
#include "report_tool/HTTPDownload.h"
#include "report_tool/HTTPUpload.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/WebPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDownloadSize = size_t(64) << 20;
constexpr size_t kUploadSize = size_t(16) << 20;
constexpr int kRounds = 5;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// curl's time_total, or a negative value when it failed.
double Curl(std::vector<std::string> args)
{
    args.insert(args.begin(), {"curl", "-sS", "--http1.1", "-o", "/dev/null", "-w", "%{time_total}"});
    const VFTest::RunResult run = VFTest::Run(args);
    if (run.status != 0) {
        std::fprintf(stderr, "curl failed (%d): %s\n", run.status, run.out.c_str());
        return -1;
    }
    return std::atof(run.out.c_str());
}

double OurDownload(const std::string& url, size_t expected)
{
    Quillon::HTTPDownload download(url);
    download.setRunLoop(&vf::runloop::RunLoop::Current());
    const auto started = Clock::now();
    download.setGetHTTPresponse(Quillon::HTTPDownload::kStarted);
    download.getDataFromURL();
    while (download.isGetHTTPresponse() == Quillon::HTTPDownload::kStarted) {
        vf::runloop::RunLoop::Current().runOnce(std::chrono::milliseconds(100));
    }
    const double took = Seconds(Clock::now() - started);
    const auto& body = download.getResponseData();
    if (download.isGetHTTPresponse() != Quillon::HTTPDownload::kDone || !body || body->size() != expected) {
        std::fprintf(stderr, "download failed\n");
        return -1;
    }
    return took;
}

double OurUpload()
{
    Quillon::HTTPUpload upload(vf::config::Current().serviceBaseAddress);
    const auto started = Clock::now();
    upload.startUpload();
    return Seconds(Clock::now() - started);
}

void Report(const char* what, size_t bytes, const std::vector<double>& ours, const std::vector<double>& curls)
{
    const double ourTime = Median(ours);
    const double curlTime = Median(curls);
    const double mb = double(bytes) / 1e6;
    std::printf("%-34s ours %8.1f MB/s (%.3f s)   curl %8.1f MB/s (%.3f s)   ratio curl/ours %.2f\n", what,
                mb / ourTime, ourTime, mb / curlTime, curlTime, curlTime / ourTime);
}

} // namespace

int main()
{
    VFTest::TempDir dir("http-bench");
    VFTestbed::WebPeerOptions options;
    options.table = R"({"servers": {"printer": {"scheme": "http"}, "service": {"scheme": "https"}},
                        "routes": [{"server": "printer", "path": "/tlx/big.xml",
                                    "answer": {"generate": {"size": 67108864, "byte": "x"}}}]})";
    options.sizesOnly = true;
    VFTestbed::WebPeer peer(options);
    std::string error;
    if (!peer.start(&error)) {
        std::fprintf(stderr, "peers: %s\n", error.c_str());
        return 1;
    }

    // The report and the configuration item naming the service.
    const std::string report(kUploadSize, 'r');
    const std::string reportPath = dir.file("result.xml");
    const std::string bodyPath = dir.file("body.bin");
    VFTest::WriteFile(reportPath, report);
    VFTest::WriteFile(bodyPath, Quillon::HTTPUpload::MultipartBody(report));
    Quillon::HTTPUpload::SetReportPathForTesting(reportPath);
    vf::plist::Value item = vf::plist::Value::Dictionary();
    item.set("ServiceBaseAddress", vf::plist::Value::String(peer.serviceBase()));
    item.set("ServiceCAFile", vf::plist::Value::String(peer.caFile()));
    int code = 0;
    vf::plist::WriteXmlFile(dir.file("suite.plist"), item, 0600, code);
    setenv("VELMORA_CONFIG", dir.file("suite.plist").c_str(), 1);
    if (!vf::config::LoadForProcess("http_bench")) {
        return 1;
    }

    const std::string downloadUrl = peer.printerBase() + "/tlx/big.xml";
    const std::string uploadUrl = peer.serviceBase() + Quillon::HTTPUpload::kServicePath;
    auto curlUpload = [&] {
        return Curl({"--cacert", peer.caFile(), "-A", vf::http::kUserAgent, "-H",
                     std::string("Accept: ") + vf::http::kAccept, "-H",
                     "Content-Type: multipart/form-data; boundary=$$$$$$$$$$AaB03x", "-H", "Expect:", "--data-binary",
                     "@" + bodyPath, uploadUrl});
    };
    // One round first that does not count: the Python peer's first large body
    // is much slower than the ones after it.
    OurDownload(downloadUrl, kDownloadSize);
    Curl({downloadUrl});
    OurUpload();
    curlUpload();

    std::vector<double> ourDownloads, curlDownloads, ourUploads, curlUploads;
    for (int round = 0; round < kRounds; ++round) {
        // The order alternates, so neither side always follows the other.
        if (round % 2 == 0) {
            ourDownloads.push_back(OurDownload(downloadUrl, kDownloadSize));
            curlDownloads.push_back(Curl({downloadUrl}));
            ourUploads.push_back(OurUpload());
            curlUploads.push_back(curlUpload());
        } else {
            curlDownloads.push_back(Curl({downloadUrl}));
            ourDownloads.push_back(OurDownload(downloadUrl, kDownloadSize));
            curlUploads.push_back(curlUpload());
            ourUploads.push_back(OurUpload());
        }
        std::fprintf(stderr, "round %d: download %.3f s, curl %.3f s; upload %.3f s, curl %.3f s\n", round + 1,
                     ourDownloads.back(), curlDownloads.back(), ourUploads.back(), curlUploads.back());
    }
    for (const auto* times : {&ourDownloads, &curlDownloads, &ourUploads, &curlUploads}) {
        if (std::any_of(times->begin(), times->end(), [](double t) { return t <= 0; })) {
            std::fprintf(stderr, "a transfer failed\n");
            return 1;
        }
    }
    // Every upload reached the service whole.
    const std::vector<VFTestbed::WebRecord> records = peer.records();
    const size_t uploads = std::count_if(records.begin(), records.end(), [&](const VFTestbed::WebRecord& r) {
        return r.method == "POST" && r.bodySize == int64_t(Quillon::HTTPUpload::MultipartBody(report).size());
    });
    if (uploads != size_t(2 * kRounds + 2)) {
        std::fprintf(stderr, "%zu of %d uploads arrived whole\n", uploads, 2 * kRounds + 2);
        return 1;
    }
    Report("download 64 MiB over HTTP", kDownloadSize, ourDownloads, curlDownloads);
    Report("upload 16 MiB report over HTTPS", Quillon::HTTPUpload::MultipartBody(report).size(), ourUploads,
           curlUploads);
    return 0;
}
