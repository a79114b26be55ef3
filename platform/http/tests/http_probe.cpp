// Fetches one address with vf::http::Perform and prints the outcome as
// "error=<code> status=<status> received=<bytes>". The tests run it where the
// test process itself cannot go:
//   --no-network      in a network namespace of its own (its loopback is down)
//   --hosts-only DIR  in a mount namespace whose name service reads only
//                     DIR/nsswitch.conf and DIR/hosts (no lookup leaves the machine)
//   --file-limit N    with files limited to N bytes (writes beyond fail)
// Other options: --output FILE, --idle MS, --ca FILE.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/http/Http.h"

namespace {

bool Fail(const char* what)
{
    std::fprintf(stderr, "http_probe: %s: %s\n", what, std::strerror(errno));
    return false;
}

bool FilesOnlyResolver(const std::string& dir)
{
    if (unshare(CLONE_NEWNS) != 0) return Fail("unshare(CLONE_NEWNS)");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Fail("private mounts");
    if (mount((dir + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
        return Fail("bind nsswitch.conf");
    }
    if (mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return Fail("bind hosts");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    vf::http::Request request;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--no-network") {
            if (unshare(CLONE_NEWNET) != 0) {
                Fail("unshare(CLONE_NEWNET)");
                return 77;
            }
        } else if (arg == "--hosts-only" && hasValue) {
            if (!FilesOnlyResolver(argv[++i])) return 77;
        } else if (arg == "--file-limit" && hasValue) {
            const rlim_t n = std::strtoull(argv[++i], nullptr, 10);
            struct rlimit limit = {n, n};
            signal(SIGXFSZ, SIG_IGN); // a write beyond the limit fails with EFBIG instead
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                Fail("setrlimit");
                return 77;
            }
        } else if (arg == "--output" && hasValue) {
            request.outputFile = argv[++i];
        } else if (arg == "--idle" && hasValue) {
            request.idleTimeout = std::chrono::milliseconds(std::atol(argv[++i]));
        } else if (arg == "--ca" && hasValue) {
            request.caFile = argv[++i];
        } else if (arg.rfind("--", 0) != 0 && request.url.empty()) {
            request.url = arg;
        } else {
            std::fprintf(stderr, "http_probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const vf::http::Result result = vf::http::Perform(request);
    std::printf("error=%d status=%ld received=%lld\n", result.error, result.status,
                static_cast<long long>(result.progress.received));
    if (!result.errorText.empty()) {
        std::fprintf(stderr, "%s\n", result.errorText.c_str());
    }
    return 0;
}
