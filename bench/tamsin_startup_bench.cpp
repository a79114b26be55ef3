// Installer start-up: from starting the process to the first plug-in pane
// shown (Qt's offscreen platform, the stub flow, through tamsin-autopilot,
// which then cancels), against a bare offscreen Qt window that shows itself
// and ends. Both run as fresh processes (in the sandbox runner when the build
// has one, so /tmp stays untouched); medians and their ratio are printed.
//
//   tamsin_startup_bench [--benchmark_repetitions=N ...]
//   tamsin_startup_bench --bare-window     (the reference program itself)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QWidget>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int BareWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(800, 545);
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}

std::string g_self;
std::string g_app; // the prepared Tamsin.app
std::string g_script;
std::vector<double> g_tamsin;
std::vector<double> g_bare;

// Runs argv (under the sandbox runner when there is one) and returns its
// wall time in milliseconds, or -1 when it failed.
double RunTimed(std::vector<std::string> argv)
{
#ifdef TAMSIN_SANDBOX
    argv.insert(argv.begin(), {TAMSIN_SANDBOX, "--"});
#endif
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                    std::string("HOME=") + (std::getenv("HOME") ? std::getenv("HOME") : "/tmp")};
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

bool PrepareApp(const std::string& root)
{
    std::error_code e;
    const std::string built = TAMSIN_APP_BUILD_DIR;
    g_app = root + "/Tamsin.app";
    const std::string contents = g_app + "/Contents";
    fs::create_directories(contents + "/MacOS", e);
    fs::create_directories(contents + "/Plugins/Brightwork.plugin/Contents/Resources", e);
    fs::copy(built + "/Contents/Resources", contents + "/Resources", fs::copy_options::recursive, e);
    fs::copy_file(built + "/Contents/Info.plist", contents + "/Info.plist", e);
    fs::copy_file(built + "/Contents/MacOS/tamsin-autopilot", contents + "/MacOS/tamsin-autopilot", e);
    fs::create_directory_symlink(built + "/Contents/Frameworks", contents + "/Frameworks", e);
    for (const char* name : {"ConnectionType", "Finish"}) {
        fs::create_directory_symlink(built + "/Contents/Plugins/" + name + ".plugin",
                                     contents + "/Plugins/" + name + ".plugin", e);
    }
    fs::create_symlink("/bin/true", contents + "/Plugins/Brightwork.plugin/Contents/Resources/QuillonNSURL", e);
    std::ofstream(contents + "/Resources/InstallerSteps.itemsteps")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>InstallerSteps</key><array>"
           "<dict><key>Title</key><string>Connection Type</string><key>PluginName</key>"
           "<string>ConnectionType.plugin</string></dict>"
           "<dict><key>Title</key><string>Finish</string><key>PluginName</key><string>Finish.plugin</string></dict>"
           "</array></dict></plist>\n";
    g_script = root + "/script.json";
    std::ofstream(g_script) << R"([{"waitPlugin": "ConnectionType.plugin", "timeout": 30},)"
                            << R"( {"click": "button1"}, {"waitExit": true}])";
    return fs::exists(contents + "/MacOS/tamsin-autopilot") && fs::exists(contents + "/Resources/checkPluginandTLX");
}

void BM_TamsinFirstPane(benchmark::State& state)
{
    for (auto _ : state) {
        const double ms = RunTimed({g_app + "/Contents/MacOS/tamsin-autopilot", "--script", g_script});
        if (ms < 0) {
            state.SkipWithError("the autopilot failed");
            return;
        }
        g_tamsin.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_BareQtWindow(benchmark::State& state)
{
    for (auto _ : state) {
        const double ms = RunTimed({g_self, "--bare-window"});
        if (ms < 0) {
            state.SkipWithError("the bare window failed");
            return;
        }
        g_bare.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

BENCHMARK(BM_TamsinFirstPane)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQtWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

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
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) {
        return BareWindow(argc, argv);
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    g_self.assign(self, static_cast<size_t>(n));
    // Beside the program, not in /tmp: the sandbox runner gives its command a
    // /tmp of its own.
    std::string pattern = fs::path(g_self).parent_path().string() + "/tamsin-bench-XXXXXX";
    const char* root = mkdtemp(pattern.data());
    if (root == nullptr || !PrepareApp(root)) {
        std::fprintf(stderr, "tamsin_startup_bench: build tamsin-autopilot and the stub plug-ins first\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double tamsin = Median(g_tamsin);
    const double bare = Median(g_bare);
    std::printf("median start to first pane: tamsin %.1f ms, bare Qt window %.1f ms, ratio %.2f\n", tamsin, bare,
                bare > 0 ? tamsin / bare : 0.0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
