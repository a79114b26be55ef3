#pragma once
// Shared by the crypto benchmarks: the per-operation CPU time of every benchmark
// (the median over the repetitions), a table of our speed beside OpenSSL's, and a
// second run of the same program in a child process with other settings (OpenSSL
// reads its CPU capability mask only when it starts).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cryptobench {

// Set in the child, which writes its figures to stdout and its console table to stderr.
constexpr const char* kChildVariable = "VF_CRYPTO_BENCH_CHILD";

inline bool isChild()
{
    const char* v = std::getenv(kChildVariable);
    return v != nullptr && *v != '\0';
}

// CPU seconds per operation of each benchmark: the median aggregate when the runs
// were repeated, otherwise the median of the runs themselves.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations <= 0) continue;
            const double perOp = r.cpu_accumulated_time / double(r.iterations);
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") medians_[name] = perOp;
            } else {
                runs_[name].push_back(perOp);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> seconds() const
    {
        std::map<std::string, double> out = medians_;
        for (auto [name, values] : runs_) {
            if (out.count(name) != 0 || values.empty()) continue;
            std::sort(values.begin(), values.end());
            out[name] = values[values.size() / 2];
        }
        return out;
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> runs_;
};

// The child's figures, one "name seconds" line each.
inline void writeFigures(const std::map<std::string, double>& figures)
{
    for (const auto& [name, s] : figures) printf("%s %.9g\n", name.c_str(), s);
    fflush(stdout);
}

// Runs this program again with the extra environment variables and arguments and
// reads the figures it writes. Empty when the child could not run.
inline std::map<std::string, double> runChild(const std::vector<std::string>& extraEnv,
                                              const std::vector<std::string>& args)
{
    std::map<std::string, double> figures;
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const std::string& v : extraEnv) envStrings.push_back(v);
    envStrings.push_back(std::string(kChildVariable) + "=1");
    std::vector<char*> envp;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{"/proc/self/exe"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return figures;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return figures;
    std::istringstream lines(text);
    std::string name;
    double s = 0;
    while (lines >> name >> s) figures[name] = s;
    return figures;
}

// Repetitions in random order (so that a change of load hits both sides alike)
// unless the command line asks otherwise.
inline std::vector<char*> withDefaults(int argc, char** argv, std::vector<std::string>& storage)
{
    bool repetitions = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions = true;
    }
    storage.clear();
    if (!repetitions) {
        storage = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                   "--benchmark_display_aggregates_only=true"};
    }
    std::vector<char*> out(argv, argv + argc);
    for (std::string& s : storage) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// One line of a ratio table: our figure, the reference's, and ours / theirs as a speed.
struct Pair {
    const char* label;
    const char* ours;
    const char* theirs;
};

// unitsPerOp converts an operation's speed to the unit shown (bytes per operation
// for MB/s, or 1 for operations per second).
inline void printTable(const char* title, const char* unit, double unitsPerOp, const std::vector<Pair>& pairs,
                       const std::map<std::string, double>& ours, const std::map<std::string, double>& theirs)
{
    printf("\n%s\n%-26s %16s %16s %8s\n", title, "", (std::string("ours ") + unit).c_str(),
           (std::string("OpenSSL ") + unit).c_str(), "ratio");
    for (const Pair& p : pairs) {
        auto a = ours.find(p.ours);
        auto b = theirs.find(p.theirs);
        if (a == ours.end() || b == theirs.end() || a->second <= 0 || b->second <= 0) {
            printf("%-26s %16s %16s %8s\n", p.label, "-", "-", "-");
            continue;
        }
        const double speedA = unitsPerOp / a->second;
        const double speedB = unitsPerOp / b->second;
        printf("%-26s %16.1f %16.1f %8.3f\n", p.label, speedA, speedB, b->second / a->second);
    }
}

} // namespace cryptobench
