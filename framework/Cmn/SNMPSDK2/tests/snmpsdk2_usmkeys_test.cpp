// The three key forms of SNMPv3 USM against the key-localisation vectors of RFC 3414 A.3:
// pass phrase "maplesyrup", engine id 00 00 00 00 00 00 00 00 00 00 00 02.
#include <gtest/gtest.h>

#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// The agent derives its keys from the pass phrase for every user, while the client supplies
// phrase, master key or localized key. An authenticated and encrypted answer therefore shows that
// both sides arrived at the same keys.
TEST(UsmKeyForms, PassphraseMasterAndLocalizedKeysReachTheAgent)
{
    VfTestbed::SnmpdOptions options;
    // A localized key is valid for one engine id only, so the agent is pinned to these 12 octets.
    // With another id the fixed localized keys below would be refused.
    options.engineLine = "oldEngineID 0x000000000000000000000002";
    // One user per key form and algorithm: net-snmp keeps a user's first keys per process.
    for (const char* form : {"pass", "master", "local"}) {
        options.extraConfig += std::string("createUser md5") + form + " MD5 maplesyrup DES maplesyrup\n";
        options.extraConfig += std::string("createUser sha") + form + " SHA maplesyrup AES maplesyrup\n";
        // The word priv makes the agent demand authentication and encryption, so a session with a
        // lower level would get no value.
        options.extraConfig += std::string("rouser md5") + form + " priv\nrouser sha" + form + " priv\n";
    }
    VfTestbed::SnmpdFixture agent(options);
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;

    // MD5 gives keys of 16 octets and SHA-1 keys of 20, hence 32 and 40 hex digits. Privacy keys
    // are derived with the user's authentication hash, so with a shared pass phrase one constant
    // serves for both.
    struct Algorithm {
        const char* prefix;
        SSNMPv3USM::SecurityAuthProtocol auth;
        SSNMPv3USM::SecurityPrivProtocol priv;
        const char* masterKey;    // Ku
        const char* localizedKey; // Kul for the engine id above
    } algorithms[] = {
        {"md5", SSNMPv3USM::AuthMD5, SSNMPv3USM::PrivDES, "9faf3283884e92834ebc9847d8edd963",
         "526f5eed9fcce26f8964c2930787d82b"},
        {"sha", SSNMPv3USM::AuthSHA1, SSNMPv3USM::PrivAES, "9fb5cc0381497b3793528939ff788d5d79145211",
         "6695febc9288e36282235fc7151f128497b38f3f"},
    };
    // The suffixes must match the names in the createUser lines: "md5" and "master" give the user
    // md5master.
    struct Form {
        const char* suffix;
        SSNMPv3USM::SecurityKeyForm form;
    } forms[] = {{"pass", SSNMPv3USM::KeyFormPassphrase},
                 {"master", SSNMPv3USM::KeyFormMasterKey},
                 {"local", SSNMPv3USM::KeyFormLocalizedKey}};

    for (const Algorithm& a : algorithms) {
        for (const Form& f : forms) {
            const std::string user = std::string(a.prefix) + f.suffix;
            SCOPED_TRACE(user);
            SSNMPv3USMSessionSettings settings;
            settings.timeout = 500;
            settings.retries = 1;
            SSNMPv3USMCredentials& c = settings.credentials;
            c.userName = user.c_str();
            c.securityLevel = SSNMPv3USM::AuthPriv;
            c.authProtocol = a.auth;
            c.privProtocol = a.priv;
            c.authKeyForm = c.privKeyForm = f.form;
            // Authentication and privacy use the same phrase, as in the createUser lines.
            c.authPassphrase = c.privPassphrase = "maplesyrup";
            if (f.form != SSNMPv3USM::KeyFormPassphrase) {
                // Master and localized keys are passed as raw octets, so the hex text is decoded
                // first.
                c.authKey = c.privKey =
                    VFTest::FromHex(f.form == SSNMPv3USM::KeyFormMasterKey ? a.masterKey : a.localizedKey);
            }
            SSNMPSession session;
            ASSERT_EQ(SSNMPRes::SUCCESS,
                      session.open(settings, Loopback(SNet::IPv4, agent.port()), SIPAddress(SNet::IPv4), false));
            SSNMPPDU response;
            ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(Request(SSNMPPDU::TypeGet, {"1.3.6.1.2.1.1.5.0"}), response))
                << LogText();
            // The fixture serves the model name as sysName, so the right text shows that the
            // answer was decrypted and not merely received.
            EXPECT_EQ(VFTestbed::Identity().modelName, Str(response.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));
        }
    }
}

} // namespace
