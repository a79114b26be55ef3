// The per-vendor settings store over the property-list storage, with a simple test cipher
// in place of the crypto library's: round trips of v1, v2c and v3 settings, the file as
// Python's plistlib reads it, and refused sets that change nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// A reversible test cipher: a 16-byte block count (PKCS#7 style padding), each byte xored
// with 0x5A. It refuses plaintexts that begin with "FAIL".
class TestProvider : public SCryptoProvider {
public:
    explicit TestProvider(bool ready = true) { setInitialized(ready); }

    bool encodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out) override
    {
        if (!isInitialized() || (in.size() >= 4 && memcmp(in.data(), "FAIL", 4) == 0)) return false;
        SDynamicBuffer<unsigned char> result(in);
        const size_t pad = 16 - in.size() % 16;
        result.insert(result.end(), pad, static_cast<unsigned char>(pad));
        for (auto& b : result) b ^= 0x5A;
        out.swap(result);
        return true;
    }
    bool decodeData(const SDynamicBuffer<unsigned char>& in, SDynamicBuffer<unsigned char>& out) override
    {
        if (!isInitialized() || in.empty() || in.size() % 16 != 0) return false;
        SDynamicBuffer<unsigned char> result(in);
        for (auto& b : result) b ^= 0x5A;
        const unsigned pad = result.back();
        if (pad == 0 || pad > 16) return false;
        result.resize(result.size() - pad);
        out.swap(result);
        return true;
    }
};

// The stored form of a secret, in hexadecimal.
std::string Enciphered(const char* text)
{
    TestProvider provider;
    SDynamicBuffer<unsigned char> plain(text, text + strlen(text) + 1), cipher;
    EXPECT_TRUE(provider.encodeData(plain, cipher));
    return VFTest::ToHex(cipher.data(), cipher.size());
}

// v3 settings with the given names and pass phrases (MD5 and DES unless told otherwise).
SSNMPv3USMSessionSettings V3(const char* user, const char* auth, const char* priv,
                             SSNMPv3USM::SecurityAuthProtocol authProtocol = SSNMPv3USM::AuthMD5,
                             SSNMPv3USM::SecurityPrivProtocol privProtocol = SSNMPv3USM::PrivDES)
{
    SSNMPv3USMSessionSettings settings;
    settings.credentials = SSNMPv3USMCredentials(TVFString<char>(user), authProtocol, privProtocol,
                                                 TVFString<char>(auth), TVFString<char>(priv));
    return settings;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_vendor = "vendor" + std::to_string(++counter);
        m_provider = SSharedPtr<SCryptoProvider>(new TestProvider);
    }

    SSharedPtr<SSNMPConfigStorage> store()
    {
        SSharedPtr<SSNMPConfigStorage> s =
            SSNMPConfigStorageFactory::Create(TVFString<char>(m_vendor.c_str()), m_provider);
        EXPECT_TRUE(static_cast<bool>(s));
        return s;
    }
    std::string path() const
    {
        return std::string(getenv("HOME")) + "/Library/Preferences/com." + m_vendor + ".SNMPConfig.plist";
    }
    bool fileExists() const
    {
        struct stat st;
        return stat(path().c_str(), &st) == 0;
    }
    // The file as /usr/bin/python3's plistlib sees it: "key=value" lines, data as hex.
    std::string pythonView() const
    {
        const char* script = "import plistlib,sys\n"
                             "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                             "for k in sorted(d):\n"
                             "  v=d[k]\n"
                             "  print('%s=%s:%s'%(k,type(v).__name__,v.hex() if isinstance(v,bytes) else v))\n";
        return RunTool({"/usr/bin/python3", "-c", script, path()});
    }
    // Writes raw values the way another program might have left them.
    void writeRaw(const char* key, unsigned value)
    {
        SSharedPtr<SConfigurationStorage> raw =
            SConfigStorageFactory::Create(SConfigStorageFactory::UserHome, m_provider);
        ASSERT_TRUE(raw->open(TVFString<char>(("Library/Preferences/com." + m_vendor + ".SNMPConfig.plist").c_str()),
                              SConfigurationStorage::ReadWrite));
        ASSERT_TRUE(raw->setUInt32(TVFString<char>(key), value, false));
    }

    std::string m_vendor;
    SSharedPtr<SCryptoProvider> m_provider;
};

TEST_F(StoreTest, EmptyStoreHasNoVersionAndWritesNothing)
{
    {
        SSharedPtr<SSNMPConfigStorage> s = store();
        EXPECT_EQ(SNMPSDK2::Inner::SNMPVersionNone, s->getVersion());
    }
    EXPECT_NE(std::string::npos, LogText().find("VF_SNMPSDK2 WARN SNMPStorage: cannot find key 'SNMP'"));
    EXPECT_FALSE(fileExists());
}

TEST_F(StoreTest, CommunitySettingsRoundTrip)
{
    {
        SSharedPtr<SSNMPConfigStorage> s = store();
        SSNMPv2cSessionSettings v2c;
        v2c.community = "public2";
        EXPECT_EQ(SSNMPRes::SUCCESS, s->setSNMPSettings(v2c));
        EXPECT_FALSE(fileExists()); // written when the last owner lets go
    }
    EXPECT_EQ("CommunityName=str:public2\nSNMP=int:2", pythonView());
    {
        SSharedPtr<SSNMPConfigStorage> s = store();
        EXPECT_EQ(SNMPSDK2::Inner::SNMPVersion2c, s->getVersion());
        SSNMPv2cSessionSettings v2c;
        v2c.timeout = 77;
        EXPECT_EQ(SSNMPRes::SUCCESS, s->getSNMPSettings(v2c));
        EXPECT_EQ("public2", Str(v2c.community));
        EXPECT_EQ(77u, v2c.timeout); // only the community is stored

        SSNMPv1SessionSettings v1;
        v1.community = "tundra";
        EXPECT_EQ(SSNMPRes::SUCCESS, s->setSNMPSettings(v1));
    }
    EXPECT_EQ("CommunityName=str:tundra\nSNMP=int:1", pythonView());
}

TEST_F(StoreTest, V3SettingsRoundTripWithSecretsEnciphered)
{
    {
        SSharedPtr<SSNMPConfigStorage> s = store();
        SSNMPv2cSessionSettings v2c;
        v2c.community = "public";
        ASSERT_EQ(SSNMPRes::SUCCESS, s->setSNMPSettings(v2c));
        SSNMPv3USMSessionSettings v3 = V3("alice", "authpass456", "", SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES);
        v3.credentials.securityLevel = SSNMPv3USM::AuthNoPriv; // not stored
        ASSERT_EQ(SSNMPRes::SUCCESS, s->setSNMPSettings(v3));
    }
    // Each secret is its text and one zero byte (an empty pass phrase is the zero byte
    // alone) as the cipher gives it; the other values are plain.
    EXPECT_EQ("Auth_Algorithm=int:1\n"
              "Auth_PW=bytes:" +
                  Enciphered("authpass456") +
                  "\n"
                  "Auth_Username=bytes:" +
                  Enciphered("alice") +
                  "\n"
                  "CommunityName=str:public\n"
                  "Privacy_Algorithm=int:1\n"
                  "Privacy_PW=bytes:" +
                  Enciphered("") +
                  "\n"
                  "SNMP=int:3",
              pythonView());
    EXPECT_EQ(32u, Enciphered("alice").size());
    SSharedPtr<SSNMPConfigStorage> s = store();
    EXPECT_EQ(SNMPSDK2::Inner::SNMPVersion3, s->getVersion());
    SSNMPv3USMSessionSettings v3;
    v3.contextName = "kept";
    ASSERT_EQ(SSNMPRes::SUCCESS, s->getSNMPSettings(v3));
    EXPECT_EQ("alice", Str(v3.credentials.userName));
    EXPECT_EQ("authpass456", Str(v3.credentials.authPassphrase));
    EXPECT_EQ("", Str(v3.credentials.privPassphrase));
    EXPECT_EQ(SSNMPv3USM::AuthSHA1, v3.credentials.authProtocol);
    EXPECT_EQ(SSNMPv3USM::PrivAES, v3.credentials.privProtocol);
    EXPECT_EQ(SSNMPv3USM::AuthPriv, v3.credentials.securityLevel);
    EXPECT_EQ("kept", Str(v3.contextName));
    // The community stays beside the v3 values, and reading it warns about the version.
    SSNMPv1SessionSettings v1;
    ASSERT_EQ(SSNMPRes::SUCCESS, s->getSNMPSettings(v1));
    EXPECT_EQ("public", Str(v1.community));
    EXPECT_NE(std::string::npos, LogText().find("SNMPv3Storage: version is incorrect"));
}

TEST_F(StoreTest, UnsupportedAlgorithmNumbersAndMissingCommunity)
{
    writeRaw("SNMP", 3);
    writeRaw("Auth_Algorithm", 7);
    writeRaw("Privacy_Algorithm", 7);
    SSharedPtr<SSNMPConfigStorage> s = store();
    SSNMPv3USMSessionSettings v3;
    ASSERT_EQ(SSNMPRes::SUCCESS, s->getSNMPSettings(v3));
    EXPECT_EQ(SSNMPv3USM::AuthSHA1, v3.credentials.authProtocol);
    EXPECT_EQ(SSNMPv3USM::PrivDES, v3.credentials.privProtocol);
    EXPECT_TRUE(v3.credentials.userName.empty());
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("SNMPv3Storage: Unsupported AuthProtocol: 7"));
    EXPECT_NE(std::string::npos, log.find("SNMPv3Storage: Unsupported PrivProtocol: 7"));

    SSNMPv1SessionSettings v1;
    v1.community = "old";
    ASSERT_EQ(SSNMPRes::SUCCESS, s->getSNMPSettings(v1));
    EXPECT_TRUE(v1.community.empty());
}

TEST_F(StoreTest, RefusedSetChangesNothing)
{
    {
        SSharedPtr<SSNMPConfigStorage> s = store();
        SSNMPv2cSessionSettings v2c;
        v2c.community = "public2";
        ASSERT_EQ(SSNMPRes::SUCCESS, s->setSNMPSettings(v2c));

        SSNMPv1SessionSettings empty;
        EXPECT_EQ(SSNMPRes::IO_ERROR, s->setSNMPSettings(empty));
        // Texts the property list cannot hold: a control character, a noncharacter, a
        // broken UTF-8 sequence.
        for (const char* community : {"bad\x01text", "bad\xEF\xBF\xBEtext", "bad\xEF\xBFtext"}) {
            SSNMPv1SessionSettings refused;
            refused.community = community;
            EXPECT_EQ(SSNMPRes::IO_ERROR, s->setSNMPSettings(refused)) << community;
            EXPECT_EQ(SNMPSDK2::Inner::SNMPVersion2c, s->getVersion()) << community;
        }

        // The cipher refuses the privacy pass phrase, the last secret.
        EXPECT_EQ(SSNMPRes::IO_ERROR, s->setSNMPSettings(V3("bob", "authpass123", "FAILpass")));

        EXPECT_EQ(SNMPSDK2::Inner::SNMPVersion2c, s->getVersion());
        SSNMPv2cSessionSettings read;
        s->getSNMPSettings(read);
        EXPECT_EQ("public2", Str(read.community));
    }
    EXPECT_EQ("CommunityName=str:public2\nSNMP=int:2", pythonView());
}

// A store made over a configuration storage alone (the storage enciphers the secrets).
TEST_F(StoreTest, RefusedSetChangesNothingWhenTheStorageEnciphers)
{
    SSharedPtr<SConfigurationStorage> raw = SConfigStorageFactory::Create(SConfigStorageFactory::UserHome, m_provider);
    ASSERT_TRUE(raw->open(TVFString<char>(("Library/Preferences/com." + m_vendor + ".SNMPConfig.plist").c_str()),
                          SConfigurationStorage::ReadWrite));
    SVelmoraSNMPConfigStorage s(raw);
    SSNMPv2cSessionSettings v2c;
    v2c.community = "public2";
    ASSERT_EQ(SSNMPRes::SUCCESS, s.setSNMPSettings(v2c));
    // Refused on a fresh file: the version stays 2.
    EXPECT_EQ(SSNMPRes::IO_ERROR, s.setSNMPSettings(V3("bob", "FAILpass", "privpass123")));
    EXPECT_EQ(SNMPSDK2::Inner::SNMPVersion2c, s.getVersion());

    ASSERT_EQ(SSNMPRes::SUCCESS, s.setSNMPSettings(V3("alice", "authpass123", "privpass123")));
    EXPECT_EQ(SSNMPRes::IO_ERROR, s.setSNMPSettings(V3("bob", "authpass456", "FAILpass")));
    SSNMPv3USMSessionSettings back;
    ASSERT_EQ(SSNMPRes::SUCCESS, s.getSNMPSettings(back));
    EXPECT_EQ("alice", Str(back.credentials.userName));
    EXPECT_EQ("authpass123", Str(back.credentials.authPassphrase));
    EXPECT_EQ("privpass123", Str(back.credentials.privPassphrase));
    EXPECT_EQ(SNMPSDK2::Inner::SNMPVersion3, s.getVersion());
}

TEST_F(StoreTest, FactoryRefusesWithoutAUsableCipher)
{
    SSharedPtr<SCryptoProvider> notReady(new TestProvider(false));
    EXPECT_FALSE(SSNMPConfigStorageFactory::Create(TVFString<char>(m_vendor.c_str()), notReady));
    SSharedPtr<SCryptoProvider> none;
    EXPECT_FALSE(SSNMPConfigStorageFactory::Create(TVFString<char>(m_vendor.c_str()), none));
    // The crypto library is not initialised here, so its cipher is not ready: no store.
    EXPECT_FALSE(SSNMPConfigStorageFactory::CreateDefault(TVFString<char>(m_vendor.c_str())));
    const std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find(("SNMP Storage for '" + m_vendor + "' vendor").c_str()));
    EXPECT_NE(std::string::npos, log.find("One cannot create CriptoProvider"));
    EXPECT_FALSE(fileExists());
}

} // namespace
