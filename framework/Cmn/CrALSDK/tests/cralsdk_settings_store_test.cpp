// The SNMP settings store over the configuration-value cipher: what lands in
// the property list, reading it back in another process, and a v3 session
// opened from stored settings against snmpd.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <iostream>
#include <string>

#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/CrALSDK/SDoZACryptoProvider.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"

using namespace SnmpTest;
using VelmoraFramework::SCountedInitializer;
using VelmoraFramework::CrALSDK::SDoZA;

namespace {

// Sets HOME (and net-snmp's folders) to a private folder for the whole program.
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// The name goes both to the factory and into the file path, so the two must stay the same for the
// scripts to find the property list.
const char* kVendor = "Velmora";

// The store as the tool gets it: the factory's own cipher over the fixed settings key.
SSharedPtr<SSNMPConfigStorage> OpenStore()
{
    return SSNMPConfigStorageFactory::CreateDefault(TVFString<char>(kVendor));
}

std::string StorePath()
{
    // HOME is read at every call and not kept, because ReaderChild changes it while running. It
    // has to be set, as a std::string cannot be built from a null pointer.
    return std::string(getenv("HOME")) + "/Library/Preferences/com." + kVendor + ".SNMPConfig.plist";
}

// Runs python3 over a script with the store's path as its argument; gives its
// output without its line ends.
std::string Python(const std::string& script)
{
    // Only the output is looked at. A script that stops early prints less than expected, and the
    // caller's comparison then fails.
    std::string out = VFTest::Python(script, {StorePath()}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The protocols are fixed to SHA1 and AES, so tests vary only the three texts; an empty passphrase
// may be passed.
SSNMPv3USMSessionSettings V3(const char* user, const char* authPass, const char* privPass)
{
    SSNMPv3USMSessionSettings settings;
    settings.credentials = SSNMPv3USMCredentials(TVFString<char>(user), SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES,
                                                 TVFString<char>(authPass), TVFString<char>(privPass));
    return settings;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SCountedInitializer<SDoZA>::Initialize());
        // Removes what an earlier test stored, so that each test starts without a file. The result
        // is ignored because there may be nothing to remove.
        unlink(StorePath().c_str());
    }
    void TearDown() override { SCountedInitializer<SDoZA>::Deinitialize(); }
};

TEST_F(SettingsStoreTest, V3SecretsAreStoredAsAesCbcData)
{
    {
        // The inner block ends this test's hold on the store before the script opens the file.
        SSharedPtr<SSNMPConfigStorage> store = OpenStore();
        ASSERT_TRUE(store);
        ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(V3("shaaes", "authpass456", "")));
    }
    // Every enciphered value is AES-128-CBC of the text and one zero byte under
    // the store's key and the fixed IV; the algorithm numbers are plain.
    const std::string out = Python(
        "import plistlib, subprocess, sys\n"
        "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
        "for k in ('Auth_Username', 'Auth_PW', 'Privacy_PW'):\n"
        "    v = d[k]\n"
        "    p = subprocess.run(['openssl', 'enc', '-d', '-aes-128-cbc', '-K', '5a1e93c07bd24f68e0b37c5d91a28f46',\n"
        "                        '-iv', 'c7291e5fa0d83b46e5f20c9b7d134a8e'], input=v, capture_output=True).stdout\n"
        "    print(k, len(v), p.hex())\n"
        "print(d['SNMP'], d['Auth_Algorithm'], d['Privacy_Algorithm'])\n");
    // Each text has its zero byte at the end: "shaaes" is 7 bytes and "authpass456" is 12, and
    // both pad to 16. The empty privacy passphrase is stored as that single zero byte, which
    // matters because the provider refuses to encode an input of no bytes.
    EXPECT_EQ(out, "Auth_Username 16 73686161657300\n"
                   "Auth_PW 16 617574687061737334353600\n"
                   "Privacy_PW 16 00\n"
                   "3 1 1");
}

TEST_F(SettingsStoreTest, SettingsRoundTripInOneStore)
{
    SSharedPtr<SSNMPConfigStorage> store = OpenStore();
    ASSERT_TRUE(store);
    // SetUp removed the file, so a new store reports no version until the first set succeeds.
    EXPECT_EQ(VelmoraFramework::SNMPSDK2::Inner::SNMPVersionNone, store->getVersion());

    SSNMPv1SessionSettings v1;
    v1.community = "tundra";
    ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(v1));
    EXPECT_EQ(VelmoraFramework::SNMPSDK2::Inner::SNMPVersion1, store->getVersion());

    SSNMPv2cSessionSettings v2c;
    v2c.community = "";
    // An empty community is refused, unlike the empty privacy passphrase in the test above.
    EXPECT_EQ(SSNMPRes::IO_ERROR, store->setSNMPSettings(v2c));
    EXPECT_EQ(VelmoraFramework::SNMPSDK2::Inner::SNMPVersion1, store->getVersion()); // the refused set changed nothing

    v2c.community = "tundra v2";
    ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(v2c));
    EXPECT_EQ(VelmoraFramework::SNMPSDK2::Inner::SNMPVersion2c, store->getVersion());
    SSNMPv2cSessionSettings v2cBack;
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(v2cBack));
    EXPECT_EQ("tundra v2", Str(v2cBack.community));
    // Stores the v1 community again after the v2c one, so that "tundra" and not "tundra v2" is the
    // last community set before v3. The read at the end of the test expects that text.
    v1.community = "tundra";
    ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(v1));

    ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(V3("user one", "pass one", "pass two")));
    SSNMPv3USMSessionSettings back;
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(back));
    EXPECT_EQ("user one", Str(back.credentials.userName));
    EXPECT_EQ("pass one", Str(back.credentials.authPassphrase));
    EXPECT_EQ("pass two", Str(back.credentials.privPassphrase));
    EXPECT_EQ(SSNMPv3USM::AuthSHA1, back.credentials.authProtocol);
    EXPECT_EQ(SSNMPv3USM::PrivAES, back.credentials.privProtocol);

    SSNMPv1SessionSettings community;
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(community));
    EXPECT_EQ("tundra", Str(community.community)); // kept beside the v3 values
}

TEST_F(SettingsStoreTest, ACorruptValueDisturbsNoOther)
{
    {
        SSharedPtr<SSNMPConfigStorage> store = OpenStore();
        ASSERT_TRUE(store);
        ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(V3("someone", "first pass", "second pass")));
    }
    // Break the padding of the stored user name.
    ASSERT_EQ(Python("import plistlib, sys\n"
                     "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                     "v = bytearray(d['Auth_Username']); v[-1] ^= 0x5a; d['Auth_Username'] = bytes(v)\n"
                     "plistlib.dump(d, open(sys.argv[1], 'wb'))\n"
                     "print('ok')\n"),
              "ok");
    // The script changed the file itself, so a store opened after the edit has to be the one that
    // reads it.
    SSharedPtr<SSNMPConfigStorage> store = OpenStore();
    ASSERT_TRUE(store);
    SSNMPv3USMSessionSettings back;
    // The read as a whole still succeeds. The damaged user name comes back as an empty text, so a
    // caller learns of it only by looking at the value, while both passphrases are intact. Values
    // decoded after the bad one depend on the provider's recover.
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(back));
    EXPECT_EQ("", Str(back.credentials.userName));
    EXPECT_EQ("first pass", Str(back.credentials.authPassphrase));
    EXPECT_EQ("second pass", Str(back.credentials.privPassphrase));

    // Later sets and reads work as before.
    ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(V3("another", "third pass", "fourth pass")));
    // back still holds the values of the first read, so the checks below also show that they are
    // replaced.
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(back));
    EXPECT_EQ("another", Str(back.credentials.userName));
    EXPECT_EQ("fourth pass", Str(back.credentials.privPassphrase));
}

// Run as a second process by AnotherProcessReadsTheFile: reads what the first one wrote.
TEST_F(SettingsStoreTest, ReaderChild)
{
    // The variable both marks the child process and carries the folder to read from. In an
    // ordinary run it is unset and the test is skipped.
    const char* home = getenv("CRALSDK_STORE_HOME");
    if (home == nullptr) GTEST_SKIP() << "run by another test";
    // HOME is switched only now, after SetUp has run. SetUp deletes the file under the current
    // HOME, so an earlier switch would remove the very file that the parent wrote. The change
    // lasts for the rest of the process, which is harmless as the parent's filter selects this
    // test alone.
    setenv("HOME", home, 1);
    SSharedPtr<SSNMPConfigStorage> store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(VelmoraFramework::SNMPSDK2::Inner::SNMPVersion3, store->getVersion());
    SSNMPv3USMSessionSettings back;
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(back));
    // The prefix and the bars give the parent one exact text to search for among the test
    // framework's own output.
    std::cout << "READ " << Str(back.credentials.userName) << "|" << Str(back.credentials.authPassphrase) << "|"
              << Str(back.credentials.privPassphrase) << std::endl;
}

TEST_F(SettingsStoreTest, AnotherProcessReadsTheFile)
{
    {
        SSharedPtr<SSNMPConfigStorage> store = OpenStore();
        ASSERT_TRUE(store);
        ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(V3("someone", "authpass123", "privpass123")));
    }
    char self[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it. The link
    // names the running program, which lets the test start itself again as the second process.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The folder travels under a name of its own because the child's environment setup gives HOME
    // a new private folder at start.
    const std::string out =
        VFTest::Run({self, "--gtest_filter=SettingsStoreTest.ReaderChild"},
                    {.input = {}, .environment = {"CRALSDK_STORE_HOME=" + std::string(getenv("HOME"))}})
            .out;
    // The child's exit status is not checked. A failed assertion there returns before the READ
    // line is printed, so the search fails and the whole output is shown.
    EXPECT_NE(std::string::npos, out.find("READ someone|authpass123|privpass123")) << out;
}

// Starts one snmpd for the whole suite and keeps it in a static pointer, while the base class
// still starts the library and removes the stored file for each test.
class StoredSessionTest : public SettingsStoreTest {
protected:
    static void SetUpTestSuite()
    {
        s_agent = new VfTestbed::SnmpdFixture(VfTestbed::SnmpdOptions());
        std::string error;
        ASSERT_TRUE(s_agent->start(&error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_agent; // stops the agent by its pid
        s_agent = nullptr;
    }
    static VfTestbed::SnmpdFixture* s_agent;
};

VfTestbed::SnmpdFixture* StoredSessionTest::s_agent = nullptr;

TEST_F(StoredSessionTest, V3SessionFromStoredSettingsAnswers)
{
    // The agent was started outside this test, so its state is checked before anything relies on
    // it.
    ASSERT_TRUE(s_agent != nullptr && s_agent->running());
    {
        SSharedPtr<SSNMPConfigStorage> store = OpenStore();
        ASSERT_TRUE(store);
        // A v3 request is answered only if the agent knows this user with the same passphrases, so
        // a value damaged on its way through the store would make the request fail.
        ASSERT_EQ(SSNMPRes::SUCCESS, store->setSNMPSettings(V3("shaaes", "authpass456", "privpass456")));
    }
    SSharedPtr<SSNMPConfigStorage> store = OpenStore();
    ASSERT_TRUE(store);
    SSNMPv3USMSessionSettings settings;
    ASSERT_EQ(SSNMPRes::SUCCESS, store->getSNMPSettings(settings));
    // Timeout and retries are the test's own choice, set after the read so that it cannot replace
    // them.
    settings.timeout = 1000;
    settings.retries = 1;

    SSNMPInitializer::Initialize();
    {
        // The inner block destroys the session before the SNMP library is deinitialized.
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.open(settings, Loopback(SNet::IPv4, s_agent->port()), SIPAddress(SNet::IPv4), false));
        SSNMPPDU response;
        // Asks for sysName.0, a standard value of the system group. EXPECT lets the test go on
        // after a failure, so the session is still closed and the library deinitialized.
        EXPECT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response));
        session.close();
    }
    SSNMPInitializer::Deinitialize();
}

} // namespace
