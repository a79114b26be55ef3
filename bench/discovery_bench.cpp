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
// Single host: findDeviceByIP("127.0.1.1", info, 59) beside net-snmp's synchronous
// single-session API in this process asking the same: a session opened per query with the
// same version, community, per-try time-out and retries, one GETNEXT of the same ten
// objects in the same order (the toolkit's own OID constants), the answer checked for the
// printer's device id, the session closed. Before timing, the agent's own counters
// (snmpInPkts, snmpInGetNexts, snmpInTotalReqVars) show that both sides send the same
// requests per query. The medians and the speed ratio ours/net-snmp are printed.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SIPAddressRange.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"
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
// What findDeviceByIP asks with mask 59, in the order its multiplexor packs them into one
// GETNEXT: the Printer MIB check, the three device ids, the three serial numbers, sysDescr,
// sysName and sysLocation.
std::vector<SNMPSDK2::SSNMPOid> SingleHostOids()
{
    std::vector<SNMPSDK2::SSNMPOid> oids = {SNMPSDK2::g_printer_oid};
    oids.insert(oids.end(), std::begin(SNMPSDK2::g_device_id_oids), std::end(SNMPSDK2::g_device_id_oids));
    oids.insert(oids.end(), std::begin(SNMPSDK2::g_serial_number_oids), std::end(SNMPSDK2::g_serial_number_oids));
    oids.insert(oids.end(), {SNMPSDK2::g_sys_descr_oid, SNMPSDK2::g_sys_name_oid, SNMPSDK2::g_sys_location_oid});
    return oids;
}

// The per-try time-out of a query with the default request time-out (500 ms): a third of it.
const long kTryTimeoutUs = (500 / 3) * 1000;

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

// One query of findDeviceByIP; its wall time in ms, or -1 when the printer was not reported.
double OursQuery()
{
    SNetDiscovery discovery("tundra");
    Common::Net::SNetDeviceInfo info;
    const auto start = std::chrono::steady_clock::now();
    const bool found = discovery.findDeviceByIP(At(1).c_str(), info, kMask);
    const double ms = Since(start);
    return found && !info.deviceId.empty() ? ms : -1;
}

// The same objects as net-snmp's synchronous API asks them, as raw OIDs.
std::vector<std::vector<oid>> RawOids()
{
    std::vector<std::vector<oid>> raw;
    for (const SNMPSDK2::SSNMPOid& o : SingleHostOids()) raw.emplace_back(o.raw(), o.raw() + o.length());
    return raw;
}

// Opens a v1 session to the agent on .1 with the query's community, time-out and retries.
void* OpenRawSession()
{
    netsnmp_session record;
    snmp_sess_init(&record);
    std::string peer = "udp:" + At(1) + ":" + std::to_string(g_port);
    record.peername = peer.data();
    record.version = SNMP_VERSION_1;
    static char community[] = "tundra";
    record.community = reinterpret_cast<u_char*>(community);
    record.community_len = std::strlen(community);
    record.timeout = kTryTimeoutUs;
    record.retries = kRetries;
    return snmp_sess_open(&record);
}

// Sends `request` on a fresh session and hands the answer to `read`; false when none came.
template <class Read>
bool RawExchange(netsnmp_pdu* request, Read read)
{
    void* handle = OpenRawSession();
    if (handle == nullptr) {
        snmp_free_pdu(request);
        return false;
    }
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(handle, request, &response);
    const bool answered = status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR;
    if (answered) read(*response);
    if (response != nullptr) snmp_free_pdu(response);
    snmp_sess_close(handle);
    return answered;
}

// One query as net-snmp's synchronous API makes it; its wall time in ms, or -1 when the
// printer's device id did not come back.
double NetSnmpQuery(const std::vector<std::vector<oid>>& oids)
{
    const auto start = std::chrono::steady_clock::now();
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GETNEXT);
    for (const std::vector<oid>& o : oids) snmp_add_null_var(request, o.data(), o.size());
    bool found = false;
    RawExchange(request, [&](const netsnmp_pdu& response) {
        for (const netsnmp_variable_list* v = response.variables; v != nullptr; v = v->next_variable) {
            if (v->type == ASN_OCTET_STR &&
                std::string(reinterpret_cast<const char*>(v->val.string), v->val_len).find("TJ-4520W") !=
                    std::string::npos) {
                found = true;
            }
        }
    });
    const double ms = Since(start);
    return found ? ms : -1;
}

// The agent's snmpInPkts, snmpInGetNexts and snmpInTotalReqVars, read in one GET (empty on
// failure).
std::vector<long> AgentCounters()
{
    const oid counters[][9] = {
        {1, 3, 6, 1, 2, 1, 11, 1, 0}, {1, 3, 6, 1, 2, 1, 11, 16, 0}, {1, 3, 6, 1, 2, 1, 11, 13, 0}};
    netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
    for (const auto& o : counters) snmp_add_null_var(request, o, 9);
    std::vector<long> values;
    RawExchange(request, [&](const netsnmp_pdu& response) {
        for (const netsnmp_variable_list* v = response.variables; v != nullptr; v = v->next_variable) {
            if (v->type == ASN_COUNTER) values.push_back(static_cast<long>(*v->val.integer));
        }
    });
    return values.size() == 3 ? values : std::vector<long>();
}

// What `queries` runs of `query` cost the agent per query, beyond the counter reads
// themselves: packets, GETNEXT PDUs and objects retrieved. Empty on failure.
template <class Query>
std::vector<double> AgentWorkPerQuery(unsigned queries, Query query)
{
    const std::vector<long> first = AgentCounters();
    const std::vector<long> idle = AgentCounters();
    for (unsigned i = 0; i < queries; ++i) {
        if (query() < 0) return {};
    }
    const std::vector<long> last = AgentCounters();
    if (first.empty() || idle.empty() || last.empty()) return {};
    std::vector<double> perQuery;
    for (size_t i = 0; i < 3; ++i) {
        const long readCost = idle[i] - first[i]; // what one counter read adds
        perQuery.push_back(double(last[i] - idle[i] - readCost) / queries);
    }
    return perQuery;
}

std::vector<std::vector<oid>> g_rawOids;
std::string g_agentWork; // the per-query request check, printed with the table

// Ours and net-snmp take turns, query by query, the order swapping each iteration.
void SingleHost(benchmark::State& state)
{
    bool oursFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool ours = (side == 0) == oursFirst;
            const double ms = ours ? OursQuery() : NetSnmpQuery(g_rawOids);
            if (ms < 0) {
                state.SkipWithError(ours ? "findDeviceByIP did not report the printer"
                                         : "net-snmp did not get the device id");
                return;
            }
            g_times[ours ? "single host/findDeviceByIP" : "single host/net-snmp"].push_back(ms);
        }
        oursFirst = !oursFirst;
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
BENCHMARK(SingleHost)
    ->Name("single host/ours and net-snmp in turn")
    ->Iterations(500)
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
    const double raw = Median("single host/net-snmp");
    std::printf("\nsingle host 127.0.1.1, SNMP v1, mask 59 (median of %zu and %zu queries, taking turns)\n",
                Runs("single host/findDeviceByIP"), Runs("single host/net-snmp"));
    std::printf("%s", g_agentWork.c_str());
    std::printf("%-44s %10.3f ms\n%-44s %10.3f ms\n%-44s %10.3f\n", "findDeviceByIP", ours,
                "net-snmp sync API, same settings and PDU", raw, "speed ratio ours/net-snmp (its time / ours)",
                ours > 0 ? raw / ours : 0);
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
    const std::unique_ptr<VfTestbed::SnmpdFixture> agent(g_agent); // stops snmpd by its process id on every way out
    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, g_port);
    }
    // Both single-host sides must ask the agent the same per query.
    g_rawOids = RawOids();
    const unsigned checkQueries = 20;
    const std::vector<double> oursWork = AgentWorkPerQuery(checkQueries, OursQuery);
    const std::vector<double> rawWork = AgentWorkPerQuery(checkQueries, [] { return NetSnmpQuery(g_rawOids); });
    if (oursWork.empty() || rawWork.empty()) {
        std::fprintf(stderr, "the single-host queries or the agent's counters failed\n");
        return 1;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "agent's counters per query: packets %.2f / %.2f, GETNEXT PDUs %.2f / %.2f, objects %.2f / %.2f "
                  "(ours / net-snmp)\n",
                  oursWork[0], rawWork[0], oursWork[1], rawWork[1], oursWork[2], rawWork[2]);
    g_agentWork = line;
    if (oursWork != rawWork) {
        std::fprintf(stderr, "the two sides ask different things: %s", line);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    for (auto& entry : g_silent) close(entry.second);
    SNMPSDK2::SSNMPInitializer::Deinitialize();
    return 0;
}
