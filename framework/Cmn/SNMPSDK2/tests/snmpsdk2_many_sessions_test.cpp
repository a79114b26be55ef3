// More sessions than a select() set holds: with the descriptor limit raised, sessions whose
// sockets are numbered 1024 and above work through the reactor and synchronously, and a
// reactor takes at most 1024 sessions.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>

#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

TEST(ManySessions, DescriptorsAbove1024)
{
    // The soft limit has to exceed the 1100 sockets opened below plus whatever the agent and the
    // libraries hold. Lifting the hard limit as well needs privilege, so a process without it
    // fails at the assertion when its hard limit is below 4096.
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 4096) {
        limit.rlim_cur = 4096;
        if (limit.rlim_max < 4096) limit.rlim_max = 4096;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit)) << "cannot raise the descriptor limit";
    }
    VfTestbed::SnmpdFixture agent;
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;

    const SSNMPv2cSessionSettings settings = V2c(1000, 1);
    const unsigned total = 1100;
    std::vector<std::unique_ptr<SSNMPSession>> sessions;
    for (unsigned i = 0; i < total; ++i) {
        sessions.emplace_back(new SSNMPSession);
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  sessions.back()->open(settings, Loopback(SNet::IPv4, agent.port()), SIPAddress(SNet::IPv4), false))
            << i;
    }
    // The newest sockets carry the highest numbers.
    int highest = -1;
    // A new descriptor gets the lowest free number, so with 0 to 2 taken, 1100 sockets reach 1102
    // or more. The scan runs downwards and stops at the first open one.
    for (int fd = 4095; fd >= 0 && highest < 0; --fd) {
        if (fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    ASSERT_GT(highest, 1100);

    SSNMPReactor full;
    // All 1100 are offered; 1024 fit and the remaining 76 are left out.
    for (auto& s : sessions) full.addSession(*s);
    EXPECT_EQ(SSNMPReactor::GetMaxNumSessions(), full.getNumSessions());
    EXPECT_EQ(1024u, full.getNumSessions());

    // The last 60 sessions (descriptors above 1024) through one reactor.
    SSNMPReactor reactor;
    // Sized once and never grown: pending requests report into these elements, which must not
    // move.
    std::vector<RecordingCallback> callbacks(60);
    // Indexes 1099 down to 1040, past the first 1024 offered to the full reactor.
    for (unsigned i = 0; i < 60; ++i) {
        SSNMPSession& s = *sessions[total - 1 - i];
        reactor.addSession(s);
        ASSERT_EQ(SSNMPRes::SUCCESS, s.sendAsync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), callbacks[i]));
    }
    // The cap of 40 passes turns a request that never completes into a failed check below, not a
    // hang.
    for (int i = 0; i < 40 && reactor.run(150); ++i) {
    }
    for (unsigned i = 0; i < 60; ++i) {
        ASSERT_EQ(1u, callbacks[i].calls.size()) << i;
        EXPECT_EQ(SSNMPRes::SUCCESS, callbacks[i].calls[0].result) << i;
        EXPECT_EQ(VFTestbed::Identity().modelName,
                  Str(callbacks[i].calls[0].pdu.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));
    }
    SSNMPPDU response;
    EXPECT_EQ(SSNMPRes::SUCCESS,
              sessions.back()->sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.6.0"}), response));
    EXPECT_EQ(VFTestbed::Identity().location, Str(response.getValue(Oid("1.3.6.1.2.1.1.6.0")).toString()));

    // Both reactors outlive clear(), so the sessions are taken out before they are destroyed.
    for (unsigned i = 0; i < 60; ++i) reactor.removeSession(*sessions[total - 1 - i]);
    for (auto& s : sessions) full.removeSession(*s);
    sessions.clear();
}

} // namespace
