// SNMPRequest against net-snmp's snmpd on loopback: one GET with the stored
// settings (the library's default port moved to the agent's), the settings
// round trips, and the change notification on a private session bus.
#include "report_tool/net/SNMPRequest.h"

#include "framework/Cmn/NetSDK/SResolver.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "platform/files/AtomicFile.h"
#include "report_tool/app/OLVIOController.h"
#include "testbed/snmp/SnmpdFixture.h"
#include "testbed/support/VFTestTools.h"

#include <net-snmp/library/default_store.h>
#include <net-snmp/net-snmp-config.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

using namespace Quillon;
using vf::plist::Value;

namespace {

const char* const kVendor = "Velmora";
const char* const kMakerOid = "1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1";
// The agent serves this object through an override line in its configuration, set up in
// SetUpTestSuite; the next one is not configured by these tests.
const char* const kLongOid = "1.3.6.1.4.1.236.99.7.0";
const char* const kMissingOid = "1.3.6.1.4.1.236.99.77.0";

// 600 bytes with "TLX" inside.
std::string LongValue()
{
    // At offset 590 the token lies beyond the 511 bytes that a short buffer takes, so it shows up
    // in a whole read but not in a cut one.
    std::string value(600, 'v');
    value.replace(590, 3, "TLX");
    return value;
}

// A private session bus for the whole program, so no test reaches the user's.
class SessionBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        const std::string socket = m_dir.file("bus");
        const std::string address = "unix:path=" + socket;
        // With --nofork the daemon stays the direct child, so m_pid is the process that TearDown
        // has to stop.
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--address=" + address};
        // The pointers refer to the strings in args, which must not change or go away before the
        // spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The daemon's standard output is dropped; its error output still reaches the test log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The spawn returns before the daemon listens. The socket file shows that it has got that
        // far; the wait ends after 200 rounds of 20 ms, about 4 seconds.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(socket)) << "dbus-daemon did not start";
        // The variable is set after the socket exists, so whoever opens the user bus from here on
        // finds a daemon behind the address.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override
    {
        // m_pid starts at -1, and kill with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            // Waiting collects the child, so no zombie is left and the daemon has ended before
            // m_dir is destroyed.
            waitpid(m_pid, nullptr, 0);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    VFTest::TempDir m_dir{"quillon-bus"};
    pid_t m_pid = -1;
};

// net-snmp and the settings store keep to a private folder (HOME included).
class Client : public ::testing::Environment {
public:
    // The member does its work when it is constructed. AddGlobalTestEnvironment receives the
    // object during static initialization, so this happens before main and before any SetUp.
    VfTestbed::ClientEnvironment env;
};

::testing::Environment* const g_client = ::testing::AddGlobalTestEnvironment(new Client);
::testing::Environment* const g_bus = ::testing::AddGlobalTestEnvironment(new SessionBus);

std::string StoreFile()
{
    // HOME is read at each call, so the path follows the private folder. The variable must be set,
    // because a string cannot be made from a null pointer.
    return std::string(getenv("HOME")) + "/Library/Preferences/com." + kVendor + ".SNMPConfig.plist";
}

// The requests name a host without a port, so the library's default port decides which agent they
// reach.
void SetDefaultPort(unsigned short port)
{
    // The default store is shared by the whole process, so it is changed under the library lock.
    VelmoraFramework::SNMPSDK2::Inner::SNetSNMPLock lock;
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DEFAULT_PORT, port);
}

// One agent serves the whole suite, since starting it is slow compared with a request. Each test
// begins without a settings file and with the default port at this agent.
class SnmpRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VfTestbed::SnmpdOptions options;
        options.ipv6 = false;
        options.sysName = "testjet";
        options.extraConfig = "override ." + std::string(kLongOid) + " octet_str \"" + LongValue() + "\"\n";
        s_agent = new VfTestbed::SnmpdFixture(options);
        std::string error;
        // When the start fails the pointer stays set, which is why SetUp asks running() as well as
        // looking for null.
        if (!s_agent->start(&error)) {
            FAIL() << "snmpd: " << error;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_agent; // stops the agent by its process id
        s_agent = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_agent != nullptr && s_agent->running());
        // Removing a file that is not there is no error. Without this a test would read the
        // settings that the one before it stored.
        std::filesystem::remove(StoreFile());
        // Some tests move the port to another peer and do not move it back.
        SetDefaultPort(s_agent->port());
    }

    static VfTestbed::SnmpdFixture* s_agent;
};

VfTestbed::SnmpdFixture* SnmpRequestTest::s_agent = nullptr;

// All seven keys are written each time. A version 1 or 2 test gives just the version and the
// community; the user, passwords and algorithms matter for version 3.
Value Settings(int version, const char* community, const char* user = "", const char* authPassword = "",
               int authAlgorithm = 0, const char* privPassword = "", int privAlgorithm = 0)
{
    Value config = Value::Dictionary();
    config.set("SNMPConf_VERSION", Value::Integer(version));
    config.set("SNMPConf_CommunityName", Value::String(community));
    config.set("SNMPConf_AUTH_UserName", Value::String(user));
    config.set("SNMPConf_AUTH_PW", Value::String(authPassword));
    config.set("SNMPConf_AUTH_Algorithm", Value::Integer(authAlgorithm));
    config.set("SNMPConf_Privacy_PW", Value::String(privPassword));
    config.set("SNMPConf_Privacy_Algorithm", Value::Integer(privAlgorithm));
    return config;
}

TEST_F(SnmpRequestTest, FirstRequestReadsTheTokensAndStoresTheDefaults)
{
    ASSERT_FALSE(std::filesystem::exists(StoreFile()));
    char tokens[512];
    std::memset(tokens, 0, sizeof(tokens));
    // The capacity is one less than the zeroed buffer, so a zero remains after the answer however
    // long it is. The call itself adds no terminator within its count.
    const int n =
        SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", kMakerOid, tokens, sizeof(tokens) - 1, 1000, 1, kVendor);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(tokens, n).find("TLX"), std::string::npos) << tokens;
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(tokens));
    ASSERT_TRUE(std::filesystem::exists(StoreFile())) << "the default settings are written";

    // The first request had no settings to read, so these values are the defaults it stored:
    // version 1 and the default community.
    const auto config = SNMPRequest::getSNMPConfigWithVendor(kVendor);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->find("SNMPConf_VERSION")->asInteger(), 1);
    EXPECT_EQ(*config->findString("SNMPConf_CommunityName"), "tundra");

    char again[512];
    std::memset(again, 0, sizeof(again));
    // The synchronous call must return the same count and text as the asynchronous one, now with
    // the settings file already in place.
    EXPECT_EQ(SNMPRequest::requestSNMPwithHost("127.0.0.1", kMakerOid, again, sizeof(again) - 1, 1000, 1, kVendor), n);
    EXPECT_EQ(std::string(again), std::string(tokens));
}

TEST_F(SnmpRequestTest, LongValueIsCutToTheCapacity)
{
    const std::string expected = LongValue();
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        char buffer[512];
        std::memset(buffer, 0, sizeof(buffer));
        // This byte is just past the capacity of 511 and would be overwritten by a terminator or
        // by one byte too many.
        buffer[511] = 'Z';
        const int n = async
                          ? SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", kLongOid, buffer, 511, 1000, 1, kVendor)
                          : SNMPRequest::requestSNMPwithHost("127.0.0.1", kLongOid, buffer, 511, 1000, 1, kVendor);
        // The result is the number of bytes copied, not the 600 of the full answer. A result equal
        // to the capacity can therefore mean that the answer was cut.
        EXPECT_EQ(n, 511);
        EXPECT_EQ(std::string(buffer, 511), expected.substr(0, 511));
        EXPECT_EQ(buffer[511], 'Z') << "nothing written past the capacity";

        // With room for 700 bytes the same object gives its full 600.
        char whole[700] = {0};
        EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", kLongOid, whole, sizeof(whole), 1000, 1, kVendor),
                  600);
        EXPECT_EQ(std::string(whole, 600), expected);
    }
}

TEST_F(SnmpRequestTest, MissingObjectGivesMinusOneUnderEveryVersion)
{
    // The versions report a missing object differently: version 1 sets an error status in the
    // reply, while version 2c sends a successful reply whose value is an exception. Both have to
    // end as -1.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(version, "tundra"), kVendor), 0);
        char buffer[64];
        // The fill shows whether a failed request has touched the caller's buffer.
        std::memset(buffer, 'Z', sizeof(buffer));
        EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", kMissingOid, buffer, 63, 1000, 1, kVendor), -1);
        EXPECT_EQ(SNMPRequest::requestSNMPwithHost("127.0.0.1", kMissingOid, buffer, 63, 1000, 1, kVendor), -1);
        EXPECT_EQ(buffer[0], 'Z');
        // A malformed object name is refused as well.
        EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", "1.3.x", buffer, 63, 1000, 1, kVendor), -1);
    }
}

TEST_F(SnmpRequestTest, SilentPeerGivesMinusOneAfterTheRetries)
{
    VfTestbed::SilentUdpPeer silent;
    ASSERT_TRUE(silent.ok());
    SetDefaultPort(silent.port());
    char buffer[64];
    std::memset(buffer, 'Z', sizeof(buffer));
    const auto started = std::chrono::steady_clock::now();
    // The timeout is 200 ms with one retry, so the request is sent twice and the call gives up
    // after about 400 ms. The lower bound of 350 ms leaves room for timer error, and the upper one
    // just shows that the wait ends.
    EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", kMakerOid, buffer, 63, 200, 1, kVendor), -1);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_GE(silent.drain(), 2u) << "the request and its retry";
}

// The network support check reads its 512-byte buffer as a zero-terminated
// text: a long token answer is cut one byte short of it.
TEST_F(SnmpRequestTest, NetworkSupportCheckKeepsItsTokensZeroTerminated)
{
    // Of the 512 bytes, 511 take the answer, indices 0 to 510. A token at 508 ends at 510 and is
    // seen whole; at 509 its last letter would be index 511 and is lost.
    const struct {
        size_t at; // where "TLX" starts in a 600-byte answer
        bool offers;
    } cases[] = {{0, true}, {508, true}, {509, false}, {590, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        std::string tokens(600, 'v');
        tokens.replace(c.at, 3, "TLX");
        // The answer differs from case to case, so each case starts an agent of its own and moves
        // the default port to it. The next test's SetUp moves it back.
        VfTestbed::SnmpdOptions options;
        options.ipv6 = false;
        options.objects[kMakerOid] = VfTestbed::SnmpdObject::Text(tokens);
        VfTestbed::SnmpdFixture agent(options);
        std::string error;
        ASSERT_TRUE(agent.start(&error)) << error;
        SetDefaultPort(agent.port());
        OLVIOController controller;
        EXPECT_EQ(controller.isTLXSupportWithIP("127.0.0.1"), c.offers);
    }
}

// This takes the place of getaddrinfo and reports an unknown name without asking a name server.
int NoSuchName(const char*, const char*, const addrinfo*, addrinfo** list)
{
    *list = nullptr;
    return EAI_NONAME;
}

// The failing lookup above hands out no list, so there is nothing to release.
void FreeNothing(addrinfo*) {}

TEST_F(SnmpRequestTest, UnresolvableHostMakesNoStore)
{
    using namespace VelmoraFramework::NetSDK::Inner;
    // The functions are replaced for the whole process. The checks up to the restoring call use
    // EXPECT, which goes on after a failure, so the saved ones are put back in any case.
    const SAddrInfoFunctions saved = SetAddrInfoFunctions({&NoSuchName, &FreeNothing});
    char buffer[64] = {0};
    EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("printer.invalid", kMakerOid, buffer, 63, 200, 0, kVendor), -1);
    EXPECT_EQ(SNMPRequest::requestSNMPwithHost("printer.invalid", kMakerOid, buffer, 63, 200, 0, kVendor), -1);
    SetAddrInfoFunctions(saved);
    // A request normally stores the defaults, so the absence of the file shows that the host is
    // resolved before the settings are touched.
    EXPECT_FALSE(std::filesystem::exists(StoreFile()));
    EXPECT_EQ(buffer[0], 0);
    // A vendor name that cannot name the store's file makes no store either.
    EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", kMakerOid, buffer, 63, 200, 0, "../x"), -1);
    // The vendor becomes part of the file name, where a slash would point to another folder.
    // Reading then gives no value, and storing gives -1.
    EXPECT_FALSE(SNMPRequest::getSNMPConfigWithVendor("a/b").has_value());
    EXPECT_EQ(SNMPRequest::setSNMPwithConfig(Settings(1, "x"), "a/b"), -1);
}

TEST_F(SnmpRequestTest, SettingsRoundTrips)
{
    // Reading without a settings file still gives a full set of defaults. The user and both
    // passwords are present as empty texts, so a caller can use findString on them without a null
    // check.
    const auto empty = SNMPRequest::getSNMPConfigWithVendor(kVendor);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty->findString("SNMPConf_CommunityName"), "tundra");
    for (const char* key : {"SNMPConf_AUTH_UserName", "SNMPConf_AUTH_PW", "SNMPConf_Privacy_PW"}) {
        ASSERT_NE(empty->findString(key), nullptr) << key;
        EXPECT_EQ(*empty->findString(key), "") << key;
    }
    EXPECT_TRUE(empty->find("SNMPConf_AUTH_Algorithm")->asInteger().has_value());
    EXPECT_EQ(SNMPRequest::setSNMPwithConfig(std::nullopt, kVendor), -1);

    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(1, "public1"), kVendor), 0);
    auto config = SNMPRequest::getSNMPConfigWithVendor(kVendor);
    EXPECT_EQ(config->find("SNMPConf_VERSION")->asInteger(), 1);
    EXPECT_EQ(*config->findString("SNMPConf_CommunityName"), "public1");

    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(2, "tundra"), kVendor), 0);
    config = SNMPRequest::getSNMPConfigWithVendor(kVendor);
    EXPECT_EQ(config->find("SNMPConf_VERSION")->asInteger(), 2);
    char sysName[64] = {0};
    // This object is the agent's system name, set to "testjet" in SetUpTestSuite, hence 7 bytes.
    // The answer shows that the stored version and community are really used.
    EXPECT_EQ(SNMPRequest::requestAsyncSNMPwithHost("127.0.0.1", "1.3.6.1.2.1.1.5.0", sysName, 63, 1000, 1, kVendor),
              7);
    EXPECT_STREQ(sysName, "testjet");

    // v3 with snmpd's SHA/AES user, then a GET as that user.
    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(3, "", "shaaes", "authpass456", 1, "privpass456", 1), kVendor),
              0);
    config = SNMPRequest::getSNMPConfigWithVendor(kVendor);
    EXPECT_EQ(config->find("SNMPConf_VERSION")->asInteger(), 3);
    EXPECT_EQ(*config->findString("SNMPConf_AUTH_UserName"), "shaaes");
    EXPECT_EQ(*config->findString("SNMPConf_AUTH_PW"), "authpass456");
    EXPECT_EQ(*config->findString("SNMPConf_Privacy_PW"), "privpass456");
    EXPECT_EQ(config->find("SNMPConf_AUTH_Algorithm")->asInteger(), 1);
    EXPECT_EQ(config->find("SNMPConf_Privacy_Algorithm")->asInteger(), 1);
    // The text is kept for the comparison at the end, where the file must still be exactly the
    // same.
    const std::string file = VFTest::ReadText(StoreFile());
    EXPECT_EQ(file.find("authpass456"), std::string::npos) << "passwords are stored enciphered";
    // Without clearing, the answer of the earlier request would still be in the buffer and satisfy
    // the comparison below.
    std::memset(sysName, 0, sizeof(sysName));
    EXPECT_EQ(SNMPRequest::requestSNMPwithHost("127.0.0.1", "1.3.6.1.2.1.1.5.0", sysName, 63, 1000, 1, kVendor), 7);
    EXPECT_STREQ(sysName, "testjet");

    // Another version stores nothing; a wrongly typed version counts as missing.
    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(4, "other"), kVendor), 0);
    // Both calls return 0 although nothing is written, so 0 does not prove that the settings
    // changed. The version read back is still 3.
    Value stringVersion = Settings(1, "other");
    stringVersion.set("SNMPConf_VERSION", Value::String("1"));
    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(stringVersion, kVendor), 0);
    EXPECT_EQ(SNMPRequest::getSNMPConfigWithVendor(kVendor)->find("SNMPConf_VERSION")->asInteger(), 3);
    EXPECT_EQ(VFTest::ReadText(StoreFile()), file);
}

TEST_F(SnmpRequestTest, RefusedSetIsNotPosted)
{
    // A community the store cannot hold (a control character) is refused.
    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(1, "first"), kVendor), 0);
    // Comparing the whole file shows that a refused set leaves the earlier settings in place,
    // without a partial write.
    const std::string before = VFTest::ReadText(StoreFile());
    EXPECT_EQ(SNMPRequest::setSNMPwithConfig(Settings(1, "bad\x01"), kVendor), -1);
    EXPECT_EQ(VFTest::ReadText(StoreFile()), before);
}

// Listens for the change notification on the private bus; when it arrives it
// takes a copy of the settings file.
class NotificationListener {
public:
    // The constructor waits up to 2 seconds for the thread to subscribe. If that fails it returns
    // all the same, so the user has to check ready() before posting.
    NotificationListener() : m_thread([this] { run(); })
    {
        for (int i = 0; i < 200 && !m_ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~NotificationListener()
    {
        // The loop in run looks at m_stop at least about every 50 ms when the bus is quiet, so the
        // join is short. The thread uses this object and must end before its members do.
        m_stop = true;
        m_thread.join();
    }
    bool ready() const { return m_ready; }
    bool waitFor(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (m_received) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The flag is read once more for a signal that came in during the last sleep.
        return m_received;
    }
    std::string name()
    {
        // The listener thread writes the string, so it is read under the mutex and returned as a
        // copy.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_name;
    }
    int count() const { return m_count; }
    std::string fileAtArrival()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_file;
    }

private:
    // Runs on the listener thread, called from sd_bus_process.
    static int OnSignal(sd_bus_message* message, void* data, sd_bus_error*)
    {
        auto* self = static_cast<NotificationListener*>(data);
        const char* name = nullptr;
        const char* object = nullptr;
        // The count goes up for each signal that carries two strings, but the first alone is
        // recorded. Both pointers belong to the message and end with it, so the name has to be
        // copied.
        if (sd_bus_message_read(message, "ss", &name, &object) >= 0 && self->m_count++ == 0) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_name = name;
            // Reading the file here, not later in the test, records what a receiver would find at
            // the moment of arrival.
            self->m_file = VFTest::ReadText(StoreFile());
            // Set last, so that whoever sees the flag finds the name and the file text already
            // filled in.
            self->m_received = true;
        }
        return 0;
    }
    void run()
    {
        sd_bus* bus = nullptr;
        // The bus is opened, used and closed on this one thread, because an sd-bus connection must
        // not be shared between threads. It is found through the variable that SessionBus sets.
        if (sd_bus_open_user(&bus) < 0) {
            return;
        }
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal(bus, &slot, nullptr, "/com/velmora/Notifications",
                                "com.velmora.DistributedNotification", "Posted", &OnSignal, this) >= 0) {
            sd_bus_process(bus, nullptr);
            // Set after the match is in place: a signal posted before that would not be delivered
            // here and the test would miss it.
            m_ready = true;
            while (!m_stop) {
                // One call handles at most one message, so it is repeated until nothing is left;
                // otherwise the wait below would delay what is already queued.
                while (sd_bus_process(bus, nullptr) > 0) {
                }
                // The limit is in microseconds: 50 ms, after which m_stop is looked at again.
                sd_bus_wait(bus, 50000);
            }
        }
        // This is also reached when the match failed; the slot is then null, which the call
        // accepts.
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_received{false};
    std::atomic<int> m_count{0};
    // Guards m_name and m_file; the flags and the counter are atomic and need no lock.
    std::mutex m_mutex;
    std::string m_name;
    std::string m_file;
    // Declared last so that the flags, the mutex and the strings are constructed before the thread
    // starts to use them.
    std::thread m_thread;
};

TEST_F(SnmpRequestTest, NotificationArrivesAfterTheFileHoldsTheNewValues)
{
    EXPECT_EQ(SNMPRequest::getSNMPConfigChangeNotificationNameWithVendor(kVendor), "SNMPConfig_Change_Velmora");
    ASSERT_EQ(SNMPRequest::setSNMPwithConfig(Settings(2, "before"), kVendor), 0);
    const std::string before = VFTest::ReadText(StoreFile());

    // Created after the first store, so that the count below is about the second one.
    NotificationListener listener;
    ASSERT_TRUE(listener.ready());
    // The new file takes a while to land: a notification sent before it would
    // be read while the old file is still in place.
    auto slowWrite = [](const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    // The hook is set on both writers, so the delay applies whichever of them puts the file in
    // place.
    vf::plist::SetBeforeRenameHookForTesting(slowWrite);
    vf::files::SetBeforeRenameHookForTesting(slowWrite);
    const int stored = SNMPRequest::setSNMPwithConfig(Settings(1, "after-the-change"), kVendor);
    // The hooks are removed before the first assertion, since a failed ASSERT would leave them set
    // for the tests that follow.
    vf::plist::SetBeforeRenameHookForTesting(nullptr);
    vf::files::SetBeforeRenameHookForTesting(nullptr);
    ASSERT_EQ(stored, 0);
    ASSERT_TRUE(listener.waitFor(std::chrono::seconds(5)));
    EXPECT_EQ(listener.name(), "SNMPConfig_Change_Velmora");
    // A short extra wait gives a second, unwanted notification time to arrive before the count is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.count(), 1);
    const std::string after = VFTest::ReadText(StoreFile());
    EXPECT_NE(after, before);
    // Equality with the final file shows that the signal was sent after the rename. The check that
    // the file differs from the old one comes first, because otherwise an early signal would pass
    // here too.
    EXPECT_EQ(listener.fileAtArrival(), after);
    EXPECT_NE(after.find("after-the-change"), std::string::npos);
}

TEST_F(SnmpRequestTest, RefusedSetPostsNothing)
{
    NotificationListener listener;
    ASSERT_TRUE(listener.ready());
    EXPECT_EQ(SNMPRequest::setSNMPwithConfig(Settings(1, "bad\x02"), kVendor), -1);
    EXPECT_EQ(SNMPRequest::setSNMPwithConfig(std::nullopt, kVendor), -1);
    // The listener is known to be subscribed, so silence for the full 300 ms means that neither
    // refused call has posted anything.
    EXPECT_FALSE(listener.waitFor(std::chrono::milliseconds(300)));
}

} // namespace
