#pragma once
// Shared by the crypto benchmarks: the per-operation CPU time of every benchmark
// (the median over the repetitions), a table of our speed beside OpenSSL's, and a
// second run of the same program in a child process with other settings (OpenSSL
// reads its CPU capability mask only when it starts).
#include <benchmark/benchmark.h>

#include "platform/process/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    vf::process::Options options;
    options.environment = extraEnv;
    options.environment.push_back(std::string(kChildVariable) + "=1");
    options.captureOutput = true; // the figures; the child's console table goes to our stderr
    std::vector<std::string> argv{"/proc/self/exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    vf::process::Exit exit;
    int error = 0;
    if (!vf::process::Run(argv, options, exit, error) || !exit.exited || exit.status != 0) return figures;
    std::istringstream lines(exit.output);
    std::string name;
    double s = 0;
    while (lines >> name >> s) figures[name] = s;
    return figures;
}

// Initialises the benchmark library from the command line, with repetitions in
// random order (so that a change of load hits both sides alike) unless the
// command line asks otherwise.
inline void initialize(int argc, char** argv)
{
    bool repetitions = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions = true;
    }
    // Kept for the whole run, as main's own arguments are.
    static std::vector<std::string> defaults;
    static std::vector<char*> args;
    if (!repetitions) {
        defaults = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                    "--benchmark_display_aggregates_only=true"};
    }
    args.assign(argv, argv + argc);
    for (std::string& s : defaults) args.push_back(s.data());
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
}

// One line of a ratio table: our figure, the reference's, and ours / theirs as a speed.
// Without a reference (theirs null) the line shows our figure alone.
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
        auto b = p.theirs != nullptr ? theirs.find(p.theirs) : theirs.end();
        if (a != ours.end() && a->second > 0 && b == theirs.end()) {
            printf("%-26s %16.1f %16s %8s\n", p.label, unitsPerOp / a->second, "-", "-");
            continue;
        }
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
