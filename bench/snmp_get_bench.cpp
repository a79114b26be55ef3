// SNMP GET cost of the toolkit beside net-snmp's own single-session calls (v2c "tundra",
// GET sysName.0, time-out 1000 ms, no retries): synchronous; asynchronous on one session,
// each answer sending the next request; asynchronous on 32 sessions with one request
// outstanding on each. The raw side clones one template PDU per request, as sendAsync does.
//
// Several snmpd agents of the testbed listen on 127.0.0.1, each on a port of its own; the
// 32 sessions are spread over them in turn (the one-session rows use the first), so that
// the agents are not what limits the many-session rows: each run also measures the CPU time
// of the busiest agent over the run's wall time, printed as its busy share. Besides GETs
// per second, each run measures this process's CPU time per GET (all of the client's
// work, net-snmp's included). Ours and raw alternate over the repetitions (random
// interleaving); the table compares the medians and prints the ratios ours/raw of the
// throughput and raw/ours of the CPU time per GET (above 1: ours does better).
//
//   snmp_get_bench [--agents=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/select.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "testbed/snmp/SnmpdFixture.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

namespace {

// GETs per benchmark iteration.
const int kBatch = 200;
// Must stay at or below kBatch: the asynchronous runs send one opening request per session and
// subtract that number from the batch. The row names spell out 32 as text, so they have to change
// with it.
const unsigned kSessions = 32;
// Milliseconds. The raw session multiplies it by 1000 for net-snmp's microseconds, and both
// asynchronous loops wait up to twice this long, so a lost request times out first.
const unsigned kTimeoutMs = 1000;

const unsigned kDefaultAgents = 8;

// Filled by main before a benchmark runs and unchanged until the table is printed; RunMeter relies
// on the order staying the same between its two readings.
std::vector<std::unique_ptr<VfTestbed::SnmpdFixture>> g_agents;

// The agent of the session with this index.
unsigned short AgentPort(unsigned session)
{
    // With 8 agents, sessions 0, 8, 16 and 24 share the first agent and session 9 goes to the
    // second, so 32 sessions make four per agent. The list must not be empty, or the modulo
    // divides by zero.
    return g_agents[session % g_agents.size()]->port();
}

// Covers all threads of this process, user and kernel time together, so socket calls count but
// time spent waiting for an answer does not.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU time a process has run, in seconds (the scheduler's nanoseconds; -1 when unreadable).
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    // Only the first number of the line is read, the time spent on the CPU.
    unsigned long long ns = 0;
    return in >> ns ? double(ns) / 1e9 : -1;
}

// The client's CPU time per GET and the busiest agent's share of the wall time over one
// run, set as the run's counters.
class RunMeter {
public:
    // Construct it after the sessions are open and call report before they are closed, so that
    // set-up and tear-down stay out of the figures.
    RunMeter() : m_wall(std::chrono::steady_clock::now()), m_cpu(ProcessCpuSeconds())
    {
        for (const auto& agent : g_agents) m_agents.push_back(ProcessCpuSeconds(agent->pid()));
    }
    void report(benchmark::State& state, double gets)
    {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count();
        double busiest = 0;
        for (size_t i = 0; i < g_agents.size(); ++i) {
            // Each agent is compared with its own starting value. An agent unreadable at both ends
            // gives -1 - (-1) = 0, and the floor of 0 drops negative differences.
            busiest = std::max(busiest, ProcessCpuSeconds(g_agents[i]->pid()) - m_agents[i]);
        }
        // For example, 0.05 s of CPU over 2000 GETs gives 25 us per GET.
        state.counters["client_cpu_us_per_get"] = gets > 0 ? (ProcessCpuSeconds() - m_cpu) * 1e6 / gets : 0;
        state.counters["busiest_agent_share"] = wall > 0 ? busiest / wall : 0;
    }

private:
    std::chrono::steady_clock::time_point m_wall;
    double m_cpu;
    // Starting CPU seconds, with the same indexes as g_agents.
    std::vector<double> m_agents;
};

// Builds the same request as RawTemplate, so both sides ask for one identical object. The 9 is the
// number of elements in the array.
SSNMPPDU SysNameGet()
{
    SSNMPPDU pdu(SSNMPPDU::TypeGet);
    const unsigned int sysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    pdu.addOid(SSNMPOid(sysName, 9), SSNMPValue());
    return pdu;
}

// Ends the whole program on failure, since a missing session would leave a row with nothing to
// compare. The settings must match those in OpenRaw, or the two sides no longer measure the same
// exchange.
void OpenOurs(SSNMPSession& session, unsigned index)
{
    SSNMPv2cSessionSettings settings;
    settings.community = "tundra";
    settings.timeout = kTimeoutMs;
    settings.retries = 0;
    const NetSDK::SEndpoint agent(NetSDK::SIPAddress::Loopback(NetSDK::SNet::IPv4), AgentPort(index));
    if (session.open(settings, agent, NetSDK::SIPAddress(NetSDK::SNet::IPv4), false) != SSNMPRes::SUCCESS) {
        std::fprintf(stderr, "cannot open a session to the agent\n");
        std::exit(1);
    }
}

// The caller owns the returned handle and closes it with snmp_sess_close. The local record and
// peer string may go out of scope because snmp_sess_open makes its own copy of them.
void* OpenRaw(unsigned index)
{
    netsnmp_session record;
    snmp_sess_init(&record);
    std::string peer = "udp:127.0.0.1:" + std::to_string(AgentPort(index));
    record.peername = peer.data();
    record.version = SNMP_VERSION_2c;
    // A writable array, because the community field is a pointer to non-const bytes. The length of
    // 6 leaves out the terminating zero.
    static char community[] = "tundra";
    record.community = reinterpret_cast<u_char*>(community);
    record.community_len = 6;
    // net-snmp counts in microseconds: 1000 ms becomes 1,000,000.
    record.timeout = kTimeoutMs * 1000L;
    record.retries = 0;
    void* handle = snmp_sess_open(&record);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot open a net-snmp session to the agent\n");
        std::exit(1);
    }
    return handle;
}

// The caller frees the result. It is never sent itself, only cloned, because net-snmp takes over a
// PDU that it sends.
netsnmp_pdu* RawTemplate()
{
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    const oid sysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    snmp_add_null_var(pdu, sysName, 9);
    return pdu;
}

// Marks the run as failed but does not leave the benchmark, so callers return straight after it.
// MedianReporter then leaves the run out of the medians.
void Fail(benchmark::State& state, const char* what)
{
    state.SkipWithError(what);
}

// --- synchronous ---

void Ours_Sync(benchmark::State& state)
{
    SSNMPSession session;
    OpenOurs(session, 0);
    // Built once outside the timed loop and reused, as is the response object, so building the
    // request does not count.
    const SSNMPPDU request = SysNameGet();
    SSNMPPDU response;
    RunMeter meter;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            if (session.sendSync(request, response) != SSNMPRes::SUCCESS) return Fail(state, "GET failed");
        }
    }
    // iterations() is the number of finished batches, so 10 iterations stand for 2000 GETs.
    meter.report(state, double(state.iterations() * kBatch));
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Raw_Sync(benchmark::State& state)
{
    void* handle = OpenRaw(0);
    netsnmp_pdu* pattern = RawTemplate();
    RunMeter meter;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            netsnmp_pdu* response = nullptr;
            const int status = snmp_sess_synch_response(handle, snmp_clone_pdu(pattern), &response);
            // Freed before the status is looked at, so a response that comes with an error status
            // does not leak.
            if (response != nullptr) snmp_free_pdu(response);
            if (status != STAT_SUCCESS) {
                snmp_free_pdu(pattern);
                snmp_sess_close(handle);
                return Fail(state, "GET failed");
            }
        }
    }
    meter.report(state, double(state.iterations() * kBatch));
    snmp_free_pdu(pattern);
    snmp_sess_close(handle);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// --- asynchronous, ours: each answer sends the next request on its session ---

class Chain : public SSNMPCallback {
public:
    // Keeps a reference and a pointer, so the request and the counter must outlive the chain. All
    // chains of a run share one counter: a quick session takes more of the batch than a slow one.
    Chain(const SSNMPPDU& request, int* remaining) : m_request(request), m_remaining(remaining) {}
    bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned, const SSNMPPDU&) override
    {
        // A failed chain sends nothing more, while the others go on using up the counter. The flag
        // is never reset, and Ours_Async looks at it after each batch.
        if (result != SSNMPRes::SUCCESS) {
            failed = true;
        } else if (*m_remaining > 0) {
            --*m_remaining;
            if (session.sendAsync(m_request, *this) != SSNMPRes::SUCCESS) failed = true;
        }
        return true;
    }
    bool failed = false;

private:
    const SSNMPPDU& m_request;
    int* m_remaining;
};

void Ours_Async(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    // Held by pointer so that a session keeps its address when the vector grows, as the reactor is
    // given a reference to it.
    std::vector<std::unique_ptr<SSNMPSession>> sessions;
    SSNMPReactor reactor;
    for (unsigned i = 0; i < count; ++i) {
        sessions.push_back(std::make_unique<SSNMPSession>());
        OpenOurs(*sessions.back(), i);
        reactor.addSession(*sessions.back());
    }
    const SSNMPPDU request = SysNameGet();
    int remaining = 0;
    std::vector<std::unique_ptr<Chain>> chains;
    for (unsigned i = 0; i < count; ++i) chains.push_back(std::make_unique<Chain>(request, &remaining));
    RunMeter meter;
    for (auto _ : state) {
        // The opening sends are part of the batch: 200 - 32 leaves 168 follow-ups, and 200 - 1
        // leaves 199, so each batch is 200 GETs either way.
        remaining = kBatch - static_cast<int>(count);
        for (unsigned i = 0; i < count; ++i) {
            if (sessions[i]->sendAsync(request, *chains[i]) != SSNMPRes::SUCCESS) return Fail(state, "send failed");
        }
        // The empty body is intended: the loop calls run until it returns false, and Chain sends
        // the follow-up requests as answers arrive.
        while (reactor.run(kTimeoutMs * 2)) {
        }
        for (const auto& chain : chains) {
            if (chain->failed) return Fail(state, "GET failed");
        }
    }
    meter.report(state, double(state.iterations() * kBatch));
    // Taken out of the reactor while both still exist.
    for (const auto& session : sessions) reactor.removeSession(*session);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// --- asynchronous, raw net-snmp: the same chaining over snmp_sess_* calls ---

struct RawChain {
    void* handle;
    netsnmp_pdu* pattern;
    int* remaining;
    int* outstanding;
    bool failed;
};

int RawCallback(int operation, netsnmp_session*, int, netsnmp_pdu*, void* magic)
{
    RawChain* chain = static_cast<RawChain*>(magic);
    // Any outcome, a time-out included, settles one request, so the count falls before the result
    // is examined. A follow-up raises it again, and the loop in Raw_Async ends once it reaches 0.
    --*chain->outstanding;
    if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) {
        chain->failed = true;
    } else if (*chain->remaining > 0) {
        --*chain->remaining;
        netsnmp_pdu* clone = snmp_clone_pdu(chain->pattern);
        // A return of 0 means net-snmp did not take the clone, so it is freed here; after a
        // successful send the library owns it.
        if (snmp_sess_async_send(chain->handle, clone, RawCallback, chain) == 0) {
            snmp_free_pdu(clone);
            chain->failed = true;
        } else {
            ++*chain->outstanding;
        }
    }
    // Tells net-snmp that the request is finished and can be dropped from its pending list.
    return 1;
}

void Raw_Async(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    netsnmp_pdu* pattern = RawTemplate();
    int remaining = 0, outstanding = 0;
    // Sized up front, because the address of each element is passed to net-snmp and must not move.
    std::vector<RawChain> chains(count);
    for (unsigned i = 0; i < count; ++i) chains[i] = RawChain{OpenRaw(i), pattern, &remaining, &outstanding, false};
    RunMeter meter;
    for (auto _ : state) {
        remaining = kBatch - static_cast<int>(count);
        for (RawChain& chain : chains) {
            netsnmp_pdu* clone = snmp_clone_pdu(pattern);
            if (snmp_sess_async_send(chain.handle, clone, RawCallback, &chain) == 0) {
                snmp_free_pdu(clone);
                return Fail(state, "send failed");
            }
            ++outstanding;
        }
        while (outstanding > 0) {
            int descriptors = 0, block = 0;
            fd_set readSet;
            FD_ZERO(&readSet);
            // An upper limit of 2 s for one wait, shortened below to the earliest time-out of any
            // session.
            timeval timeout = {static_cast<time_t>(kTimeoutMs * 2 / 1000), 0};
            for (RawChain& chain : chains) {
                // Passed in as 1, it says there is no limit from the caller; net-snmp sets it to 0
                // when the session has a request pending and fills in the time left. It is changed
                // by the call, so each session starts afresh.
                int sessionBlock = 1;
                timeval sessionTimeout = timeout;
                snmp_sess_select_info(chain.handle, &descriptors, &readSet, &sessionTimeout, &sessionBlock);
                if (!sessionBlock && timercmp(&sessionTimeout, &timeout, <)) timeout = sessionTimeout;
                block = block || sessionBlock;
            }
            const int ready = select(descriptors, &readSet, nullptr, nullptr, &timeout);
            for (RawChain& chain : chains) {
                if (ready > 0) {
                    // Called for every session, but net-snmp only reads those whose descriptor is
                    // set in readSet.
                    snmp_sess_read(chain.handle, &readSet);
                } else if (ready == 0) {
                    // Nothing arrived in time: net-snmp expires overdue requests and calls
                    // RawCallback for them, which marks the chain failed and lowers the
                    // outstanding count.
                    snmp_sess_timeout(chain.handle);
                }
            }
        }
        for (const RawChain& chain : chains) {
            if (chain.failed) return Fail(state, "GET failed");
        }
    }
    meter.report(state, double(state.iterations() * kBatch));
    for (RawChain& chain : chains) snmp_sess_close(chain.handle);
    snmp_free_pdu(pattern);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Real time makes items_per_second a rate over wall time; by default it would be over CPU time,
// which leaves out the waiting. The names must match the rows in PrintTable, with /ours or /raw
// added.
BENCHMARK(Ours_Sync)->Name("sync/ours")->UseRealTime();
BENCHMARK(Raw_Sync)->Name("sync/raw")->UseRealTime();
BENCHMARK(Ours_Async)->Name("async 1 session/ours")->Arg(1)->UseRealTime();
BENCHMARK(Raw_Async)->Name("async 1 session/raw")->Arg(1)->UseRealTime();
BENCHMARK(Ours_Async)->Name("async 32 sessions/ours")->Arg(kSessions)->UseRealTime();
BENCHMARK(Raw_Async)->Name("async 32 sessions/raw")->Arg(kSessions)->UseRealTime();

// Console output, and each repetition's figures for the medians.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // Skips the mean, median and deviation entries that the library adds for repetitions,
            // which would otherwise be mixed in with the measured values.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            for (const char* counter : {"items_per_second", "client_cpu_us_per_get", "busiest_agent_share"}) {
                auto it = run.counters.find(counter);
                // The key has no argument suffix, for example "async 32
                // sessions/ours|items_per_second", which is how PrintTable looks it up.
                if (it != run.counters.end())
                    m_values[run.run_name.function_name + "|" + counter].push_back(it->second);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Call it after the benchmarks have run and before g_agents is cleared. A row left out by a
    // filter prints zeros, since its medians are 0 and the ratios guard against dividing by that.
    void PrintTable()
    {
        const char* rows[] = {"sync", "async 1 session", "async 32 sessions"};
        std::printf("\n%zu agents on 127.0.0.1; medians over %zu repetitions\n", g_agents.size(),
                    Count("sync/ours|items_per_second"));
        std::printf("%-18s %10s %10s %9s   %12s %12s %9s   %s\n", "row", "GETs/s ours", "raw", "ours/raw",
                    "CPU us/GET ours", "raw", "raw/ours", "busiest agent busy (ours, raw)");
        for (const char* row : rows) {
            const std::string ours = std::string(row) + "/ours|";
            const std::string raw = std::string(row) + "/raw|";
            const double oursRate = Median(ours + "items_per_second");
            const double rawRate = Median(raw + "items_per_second");
            const double oursCpu = Median(ours + "client_cpu_us_per_get");
            const double rawCpu = Median(raw + "client_cpu_us_per_get");
            std::printf("%-18s %10.0f %10.0f %9.3f   %15.2f %12.2f %9.3f   %3.0f%%, %3.0f%%\n", row, oursRate, rawRate,
                        rawRate > 0 ? oursRate / rawRate : 0.0, oursCpu, rawCpu, oursCpu > 0 ? rawCpu / oursCpu : 0.0,
                        100 * Median(ours + "busiest_agent_share"), 100 * Median(raw + "busiest_agent_share"));
        }
    }

private:
    size_t Count(const std::string& name) { return m_values[name].size(); }
    double Median(const std::string& name)
    {
        std::vector<double>& values = m_values[name];
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        // Nine values give the one at index 4; four values give the mean of those at indexes 1 and
        // 2.
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> m_values;
};

} // namespace

int main(int argc, char** argv)
{
    // Repetitions of ours and raw alternate unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    unsigned agents = kDefaultAgents;
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
        if (std::strncmp(*it, "--agents=", 9) == 0) {
            // Text that is not a number gives 0 and is raised to 1, as are negative values, so
            // there is always an agent for AgentPort to choose.
            agents = static_cast<unsigned>(std::max(1, std::atoi(*it + 9)));
            // Erasing invalidates the iterator, so the loop stops here.
            args.erase(it);
            break;
        }
    }
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.3";
    // Placed ahead of the user's own flags, because the library lets a later flag override an
    // earlier one. The strings must live as long as args, which only points into them.
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    VfTestbed::ClientEnvironment environment; // net-snmp keeps away from the user's files
    SSNMPInitializer::Initialize();
    for (unsigned i = 0; i < agents; ++i) {
        VfTestbed::SnmpdOptions options;
        // The sessions on both sides use IPv4 loopback only.
        options.ipv6 = false;
        g_agents.push_back(std::make_unique<VfTestbed::SnmpdFixture>(options));
        std::string error;
        if (!g_agents.back()->start(&error)) {
            std::fprintf(stderr, "snmpd %u: %s\n", i + 1, error.c_str());
            return 1;
        }
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    // Done here rather than at program exit, while the environment object still exists.
    g_agents.clear(); // stops each agent by its process id
    SSNMPInitializer::Deinitialize();
    return 0;
}
