// Installer start-up: from starting the process to its first pane shown, against a bare
// Qt window that loads the same background image. Both run on Qt's offscreen platform as
// fresh processes in the sandbox runner (a private /tmp and HOME), with no click and no
// exit:
//   * tamsin, the staged Tamsin.app of this build as it is (its checker, its step list,
//     the Start plug-in as the first pane);
//   * bare_qt_window (built here), given the bundle's "defaultBackground.tif".
// Each writes the moment its first pane is painted (CLOCK_MONOTONIC) to the file named by
// VELMORA_FIRST_PANE_STAMP. The start is the moment this program, running as the command
// inside the sandbox, replaces itself with the measured program (execv), so the runner's
// own set-up counts on neither side. Once the stamp is there the process is stopped. The
// two take turns, the order swapping each iteration, after one start of each that does not
// count; the medians and their ratios are printed.
//
//   tamsin_startup_bench [--benchmark_...]
//   tamsin_startup_bench --exec STARTFILE PROGRAM [ARG...]   (the stamped start itself)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto kStampWait = std::chrono::seconds(60);

long long MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Writes the start moment, then becomes the program.
int ExecStamped(int argc, char** argv)
{
    if (argc < 4) {
        return 2;
    }
    {
        std::ofstream(argv[2]) << MonotonicNs() << "\n";
    }
    execv(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
}

// A stamp file's value; 0 while it is absent or incomplete.
long long ReadStamp(const std::string& path)
{
    std::ifstream in(path);
    long long ns = 0;
    std::string rest;
    return in >> ns && std::getline(in, rest) ? ns : 0;
}

std::string g_self;
std::string g_dir; // beside this program: the sandbox gives its command a /tmp of its own
std::string g_tamsin;
std::string g_image;
std::vector<double> g_tamsinMs, g_bareMs;

// Starts `program` in the sandbox runner, waits for its first-pane stamp, stops it and
// returns the milliseconds from its start to the stamp; -1 when it failed.
double StartToFirstPane(const std::vector<std::string>& program)
{
    const std::string startFile = g_dir + "/start";
    const std::string paneFile = g_dir + "/pane";
    fs::remove(startFile);
    fs::remove(paneFile);
    std::vector<std::string> argv = {TAMSIN_SANDBOX, "--", g_self, "--exec", startFile};
    argv.insert(argv.end(), program.begin(), program.end());
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                    "VELMORA_FIRST_PANE_STAMP=" + paneFile};
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    long long pane = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + kStampWait;
    while (pane == 0 && !ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        pane = ReadStamp(paneFile);
        int status = 0;
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        // The runner passes SIGTERM on to the program; it ends with it.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    const long long start = ReadStamp(startFile);
    if (pane == 0 || start == 0 || pane < start) {
        return -1;
    }
    return double(pane - start) / 1e6;
}

// Tamsin and the bare window take turns, the order swapping each iteration.
void FirstPane(benchmark::State& state)
{
    bool tamsinFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool tamsin = (side == 0) == tamsinFirst;
            const double ms = tamsin ? StartToFirstPane({g_tamsin}) : StartToFirstPane({BARE_QT_WINDOW, g_image});
            if (ms < 0) {
                state.SkipWithError(tamsin ? "tamsin showed no pane" : "the bare window showed nothing");
                return;
            }
            (tamsin ? g_tamsinMs : g_bareMs).push_back(ms);
        }
        tamsinFirst = !tamsinFirst;
    }
}

BENCHMARK(FirstPane)
    ->Name("first pane/tamsin and bare window in turn")
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--exec") == 0) {
        return ExecStamped(argc, argv);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    g_self.assign(self, static_cast<size_t>(n));
    std::string pattern = fs::path(g_self).parent_path().string() + "/tamsin-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    g_tamsin = std::string(TAMSIN_APP_BUILD_DIR) + "/Contents/MacOS/tamsin";
    g_image = std::string(TAMSIN_APP_BUILD_DIR) + "/Contents/Resources/defaultBackground.tif";
    if (!fs::exists(g_tamsin) || !fs::exists(g_image)) {
        std::fprintf(stderr, "tamsin_startup_bench: build the Tamsin.app bundle first\n");
        return 1;
    }
    // One start of each that does not count (files into the page cache).
    if (StartToFirstPane({g_tamsin}) < 0 || StartToFirstPane({BARE_QT_WINDOW, g_image}) < 0) {
        std::fprintf(stderr, "tamsin_startup_bench: no first pane came\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double tamsin = Median(g_tamsinMs);
    const double bare = Median(g_bareMs);
    std::printf("\nstart to first pane painted, median of %zu and %zu starts\n", g_tamsinMs.size(), g_bareMs.size());
    std::printf("%-36s %8.1f ms\n%-36s %8.1f ms\n", "tamsin (Start plug-in)", tamsin, "bare Qt window, same image",
                bare);
    std::printf("%-36s %8.2f\n%-36s %8.3f\n", "time ratio tamsin/bare", bare > 0 ? tamsin / bare : 0.0,
                "speed ratio ours/bare (bare/tamsin)", tamsin > 0 ? bare / tamsin : 0.0);
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
    return 0;
}
