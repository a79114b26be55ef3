// Discovery's speed on loopback.
//
// Range: getDevicesByIPRange over 127.0.1.1-127.0.1.62 (SNMP v1, community "tundra", info
// mask 59, no cancel callback), net-snmp's default port pointed at the port P of the
// testbed. One snmpd serving the printer identity listens on .1, .9, .17, .25, .33, .41,
// .49 and .57; the other 54 addresses are bound sockets that count datagrams and never
// answer. With at most five probes in flight and every silent probe tried three times a
// third of the request time-out apart, no search can be faster than
//   ceil(54 / 5) x (retries + 1) x (async / 3)
// (10989 ms at async 1000). The table prints that bound, the median wall time and
// bound/measured, whose target at async 1000 is at least 0.9; async 500 is printed without
// a target. A run counts only with 8 records and exactly 3 datagrams at every silent
// address; a run below the bound is a fault.
//
// Single host: findDeviceByIP("127.0.1.1", info, 59) beside net-snmp's snmpgetnext asking
// the same ten objects in one request, run as a process; the medians and their ratio.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "platform/process/Process.h"
#include "testbed/snmp/SnmpdFixture.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;

namespace {

const int kFirst = 1;
const int kLast = 62;
const int kAgentStep = 8; // the agent on .1, .9, ..., .57
const unsigned kMask = 59;
const unsigned kProbesInFlight = 5;
const unsigned kRetries = 2;
// The objects the single-host query asks in its first request.
const char* const kTenOids[] = {"1.3.6.1.2.1.43",
                                "1.3.6.1.4.1.236.11.5.1.1.1.26",
                                "1.3.6.1.4.1.11.2.3.9.1.1.7",
                                "1.3.6.1.4.1.2699.1.2.1.2.1.1.3",
                                "1.3.6.1.4.1.236.11.5.1.1.1.4",
                                "1.3.6.1.2.1.43.5.1.1.17",
                                "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.3",
                                "1.3.6.1.2.1.1.1",
                                "1.3.6.1.2.1.1.5",
                                "1.3.6.1.2.1.1.6"};

std::string At(int n)
{
    return "127.0.1." + std::to_string(n);
}

bool IsAgentAddress(int n)
{
    return (n - kFirst) % kAgentStep == 0 && n <= 57;
}

VfTestbed::SnmpdFixture* g_agent = nullptr;
unsigned short g_port = 0;
std::map<std::string, int> g_silent; // address -> bound socket

// Wall times (ms) of the runs that counted, per benchmark.
std::map<std::string, std::vector<double>> g_times;
bool g_belowBound = false;

unsigned SilentCount()
{
    return static_cast<unsigned>(g_silent.size());
}

// What `async` makes of a search that waits out every silent probe.
unsigned LowerBound(unsigned asyncMs)
{
    const unsigned batches = (SilentCount() + kProbesInFlight - 1) / kProbesInFlight;
    return batches * (kRetries + 1) * std::max(1u, asyncMs / 3);
}

// Datagrams waiting at each silent address (drained).
std::map<std::string, unsigned> Received()
{
    std::map<std::string, unsigned> counts;
    for (auto& entry : g_silent) {
        char buf[2048];
        counts[entry.first] = 0;
        while (recv(entry.second, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++counts[entry.first];
    }
    return counts;
}

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Range(benchmark::State& state)
{
    const unsigned asyncMs = static_cast<unsigned>(state.range(0));
    const NetSDK::SIPAddressRange range(NetSDK::SIPAddress(0x7F000100u + kFirst),
                                        NetSDK::SIPAddress(0x7F000100u + kLast));
    for (auto _ : state) {
        Received();
        SNetDiscovery discovery("tundra");
        discovery.setAsyncRequestTimeout(asyncMs);
        std::vector<Common::Net::SNetDeviceInfo> devices;
        const auto start = std::chrono::steady_clock::now();
        discovery.getDevicesByIPRange(devices, range, true, kMask);
        const double ms = Since(start);
        const std::map<std::string, unsigned> counts = Received();
        if (devices.size() != 8) {
            state.SkipWithError("a run without 8 records does not count");
            return;
        }
        for (const auto& entry : counts) {
            if (entry.second != kRetries + 1) {
                state.SkipWithError(("a silent address got other than 3 datagrams: " + entry.first).c_str());
                return;
            }
        }
        if (ms < LowerBound(asyncMs)) g_belowBound = true;
        g_times["range/async " + std::to_string(asyncMs)].push_back(ms);
    }
}

void SingleHostOurs(benchmark::State& state)
{
    for (auto _ : state) {
        SNetDiscovery discovery("tundra");
        Common::Net::SNetDeviceInfo info;
        const auto start = std::chrono::steady_clock::now();
        const bool found = discovery.findDeviceByIP(At(1).c_str(), info, kMask);
        const double ms = Since(start);
        if (!found || info.deviceId.empty()) {
            state.SkipWithError("the printer was not reported");
            return;
        }
        g_times["single host/findDeviceByIP"].push_back(ms);
    }
}

void SingleHostTool(benchmark::State& state)
{
    std::vector<std::string> argv = {"snmpgetnext", "-v1", "-c", "tundra", "-On", At(1) + ":" + std::to_string(g_port)};
    argv.insert(argv.end(), std::begin(kTenOids), std::end(kTenOids));
    vf::process::Options options;
    options.environment = {"MIBS="};
    options.captureOutput = true;
    options.captureErrors = true;
    for (auto _ : state) {
        vf::process::Exit exit;
        int error = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool ran = vf::process::Run(argv, options, exit, error);
        const double ms = Since(start);
        if (!ran || !exit.exited || exit.status != 0 || exit.output.find("TJ-4520W") == std::string::npos) {
            state.SkipWithError("snmpgetnext failed");
            return;
        }
        g_times["single host/snmpgetnext"].push_back(ms);
    }
}

BENCHMARK(Range)
    ->Name("range/async 1000")
    ->Arg(1000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Range)
    ->Name("range/async 500")
    ->Arg(500)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SingleHostOurs)
    ->Name("single host/findDeviceByIP")
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SingleHostTool)
    ->Name("single host/snmpgetnext process")
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double Median(const std::string& prefix)
{
    std::vector<double> values;
    for (const auto& entry : g_times) {
        if (entry.first.compare(0, prefix.size(), prefix) == 0) {
            values.insert(values.end(), entry.second.begin(), entry.second.end());
        }
    }
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

size_t Runs(const std::string& prefix)
{
    size_t n = 0;
    for (const auto& entry : g_times) {
        if (entry.first.compare(0, prefix.size(), prefix) == 0) n += entry.second.size();
    }
    return n;
}

void PrintTable()
{
    std::printf("\nrange 127.0.1.1-.62, SNMP v1, mask 59, %u silent addresses, %u probes in flight\n", SilentCount(),
                kProbesInFlight);
    std::printf("%-12s %12s %12s %16s %8s  %s\n", "async (ms)", "bound (ms)", "median (ms)", "bound/measured", "runs",
                "target");
    for (unsigned asyncMs : {1000u, 500u}) {
        const std::string name = "range/async " + std::to_string(asyncMs);
        const double median = Median(name);
        const double ratio = median > 0 ? LowerBound(asyncMs) / median : 0;
        std::string target = "none";
        if (asyncMs == 1000) target = ratio >= 0.9 ? ">= 0.9: met" : ">= 0.9: MISSED";
        std::printf("%-12u %12u %12.0f %16.3f %8zu  %s\n", asyncMs, LowerBound(asyncMs), median, ratio, Runs(name),
                    target.c_str());
    }
    if (g_belowBound) std::printf("FAULT: a search ended before its lower bound\n");
    const double ours = Median("single host/findDeviceByIP");
    const double tool = Median("single host/snmpgetnext");
    std::printf("\nsingle host 127.0.1.1, mask 59 (median of %zu and %zu runs)\n", Runs("single host/findDeviceByIP"),
                Runs("single host/snmpgetnext"));
    std::printf("%-34s %10.2f ms\n%-34s %10.2f ms\n%-34s %10.3f\n", "findDeviceByIP", ours,
                "snmpgetnext, ten OIDs, as a process", tool, "findDeviceByIP / snmpgetnext",
                tool > 0 ? ours / tool : 0);
}

// The agent on its eight addresses and silent sockets on the others, all on one port.
bool StartPeers(VfTestbed::SnmpdFixture*& agent, std::string& error)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const unsigned short port = VfTestbed::PickFreeUdpPort(false);
        if (port == 0) continue;
        std::map<std::string, int> silent;
        bool bound = true;
        for (int n = kFirst; n <= kLast && bound; ++n) {
            if (IsAgentAddress(n)) continue;
            const int fd = VfTestbed::BindLoopbackUdp(At(n).c_str(), port, nullptr);
            bound = fd >= 0;
            if (bound) silent[At(n)] = fd;
        }
        VfTestbed::SnmpdOptions options;
        options.ipv6 = false;
        options.port = port;
        options.probeAddress = At(1);
        for (int n = kFirst; n <= kLast; ++n) {
            if (!IsAgentAddress(n)) continue;
            options.agentAddress += (options.agentAddress.empty() ? "" : ",") + std::string("udp:") + At(n) + ":@PORT@";
        }
        auto candidate = std::make_unique<VfTestbed::SnmpdFixture>(options);
        if (bound && candidate->start(&error)) {
            agent = candidate.release();
            g_port = port;
            g_silent = silent;
            return true;
        }
        for (auto& entry : silent) close(entry.second);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VfTestbed::ClientEnvironment environment; // net-snmp keeps away from the user's files
    SNMPSDK2::SSNMPInitializer::Initialize();
    std::string error;
    if (!StartPeers(g_agent, error)) {
        std::fprintf(stderr, "cannot start the agent and the silent addresses: %s\n", error.c_str());
        return 1;
    }
    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, g_port);
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    delete g_agent; // stops snmpd by its process id
    for (auto& entry : g_silent) close(entry.second);
    SNMPSDK2::SSNMPInitializer::Deinitialize();
    return 0;
}
