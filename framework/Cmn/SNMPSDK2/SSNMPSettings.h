// How a session talks to an agent: version, time-out, retries and the version's security
// parameters. Plain records; a session copies what it needs when it opens.
#pragma once

#include <vector>

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

// 32-bit numbers: a value outside the names is representable, and open refuses it.
namespace SSNMPv3USM {
enum SecurityLevel : int { NoAuthNoPriv = 0, AuthNoPriv = 1, AuthPriv = 2 };
enum SecurityAuthProtocol : int { AuthMD5 = 0, AuthSHA1 = 1 };
enum SecurityPrivProtocol : int { PrivDES = 0, PrivAES = 1 };
enum SecurityKeyForm : int { KeyFormPassphrase = 0, KeyFormMasterKey = 1, KeyFormLocalizedKey = 2 };
} // namespace SSNMPv3USM

// The community used when a device has no stored settings.
extern const char* const g_default_community;

class SSNMPSessionSettings {
public:
    SSNMPSessionSettings() : timeout(1000), retries(5) {}
    virtual ~SSNMPSessionSettings() {}

    unsigned timeout; // milliseconds per attempt
    unsigned retries; // further attempts after the first
};

class SSNMPv1SessionSettings : public SSNMPSessionSettings {
public:
    TVFString<char> community;
};

class SSNMPv2cSessionSettings : public SSNMPSessionSettings {
public:
    TVFString<char> community;
};

class SSNMPv3USMCredentials {
public:
    SSNMPv3USMCredentials()
        : securityLevel(SSNMPv3USM::NoAuthNoPriv), authProtocol(SSNMPv3USM::AuthMD5), privProtocol(SSNMPv3USM::PrivDES),
          authKeyForm(SSNMPv3USM::KeyFormPassphrase), privKeyForm(SSNMPv3USM::KeyFormPassphrase)
    {}
    SSNMPv3USMCredentials(const TVFString<char>& user, SSNMPv3USM::SecurityAuthProtocol auth,
                          SSNMPv3USM::SecurityPrivProtocol priv, const TVFString<char>& authPass,
                          const TVFString<char>& privPass)
        : userName(user), securityLevel(SSNMPv3USM::AuthPriv), authProtocol(auth), privProtocol(priv),
          authKeyForm(SSNMPv3USM::KeyFormPassphrase), privKeyForm(SSNMPv3USM::KeyFormPassphrase),
          authPassphrase(authPass), privPassphrase(privPass)
    {}

    TVFString<char> userName;
    SSNMPv3USM::SecurityLevel securityLevel;
    SSNMPv3USM::SecurityAuthProtocol authProtocol;
    SSNMPv3USM::SecurityPrivProtocol privProtocol;
    SSNMPv3USM::SecurityKeyForm authKeyForm;
    SSNMPv3USM::SecurityKeyForm privKeyForm;
    TVFString<char> authPassphrase;
    TVFString<char> privPassphrase;
    std::vector<unsigned char> authKey;
    std::vector<unsigned char> privKey;
};

class SSNMPv3USMSessionSettings : public SSNMPSessionSettings {
public:
    SSNMPv3USMSessionSettings() : engineBoots(0), engineTime(0) {}

    unsigned engineBoots;
    unsigned engineTime;
    TVFString<char> securityEngineId; // empty: discovered; else 5 to 32 characters
    TVFString<char> contextEngineId;  // same form and rule
    TVFString<char> contextName;
    SSNMPv3USMCredentials credentials;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
