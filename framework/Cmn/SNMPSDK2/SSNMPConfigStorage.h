// Per-vendor SNMP settings kept in the framework's configuration storage: the version, the
// community for v1 and v2c, and the v3 user with its pass phrases (enciphered) and
// algorithm numbers.
#pragma once

#include "framework/Cmn/Common/SConfigurationStorage.h"
#include "framework/Cmn/Common/SCryptoProvider.h"
#include "framework/Cmn/Common/SNoncopyable.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace Inner {

enum SNMPVersion { SNMPVersionNone = 0, SNMPVersion1 = 1, SNMPVersion2c = 2, SNMPVersion3 = 3 };

template <class Settings>
SNMPVersion versionOfSNMP();
template <>
inline SNMPVersion versionOfSNMP<SSNMPv1SessionSettings>()
{
    return SNMPVersion1;
}
template <>
inline SNMPVersion versionOfSNMP<SSNMPv2cSessionSettings>()
{
    return SNMPVersion2c;
}
template <>
inline SNMPVersion versionOfSNMP<SSNMPv3USMSessionSettings>()
{
    return SNMPVersion3;
}

extern const TVFString<char> SNMP_VERSION;        // "SNMP"
extern const TVFString<char> SNMP_COMMUNITY_NAME; // "CommunityName"
extern const TVFString<char> AUTH_USERNAME;       // "Auth_Username"
extern const TVFString<char> AUTH_PW;             // "Auth_PW"
extern const TVFString<char> AUTH_ALGORITHM;      // "Auth_Algorithm"
extern const TVFString<char> PRIVACY_PW;          // "Privacy_PW"
extern const TVFString<char> PRIVACY_ALGORITHM;   // "Privacy_Algorithm"

extern const char* const DEFAULT_PATH_CONFIG_STORAGE_TEMPLATE;
extern const unsigned char SNMP_CONFIG_STORAGE_KEY[16];

// The cipher of the settings store (AES-128 under SNMP_CONFIG_STORAGE_KEY, from the crypto
// library). Empty while the crypto library does not provide it.
SSharedPtr<SCryptoProvider> CreateSettingsCryptoProvider();

} // namespace Inner

class SSNMPConfigStorage : private SNoncopyable {
public:
    SSNMPConfigStorage() {}
    virtual ~SSNMPConfigStorage() {}

    virtual Inner::SNMPVersion getVersion() = 0;
    virtual SSNMPRes::E getSNMPSettings(SSNMPv1SessionSettings& settings) = 0;
    virtual SSNMPRes::E getSNMPSettings(SSNMPv2cSessionSettings& settings) = 0;
    virtual SSNMPRes::E getSNMPSettings(SSNMPv3USMSessionSettings& settings) = 0;
    virtual SSNMPRes::E setSNMPSettings(const SSNMPv1SessionSettings& settings) = 0;
    virtual SSNMPRes::E setSNMPSettings(const SSNMPv2cSessionSettings& settings) = 0;
    virtual SSNMPRes::E setSNMPSettings(const SSNMPv3USMSessionSettings& settings) = 0;
};

// The store over a configuration storage. Values reach the disk when the last owner of the
// configuration storage lets it go. Every value of a set is checked (and the secret ones
// enciphered) before the first one is written, so a refused set changes nothing.
class SVelmoraSNMPConfigStorage : public SSNMPConfigStorage {
public:
    // `provider` must be the configuration storage's own provider: secrets are enciphered
    // with it before they are written as data blocks, and read back through the storage.
    SVelmoraSNMPConfigStorage(SSharedPtr<SConfigurationStorage>& storage, SSharedPtr<SCryptoProvider>& provider);
    // Without a provider the secrets are enciphered by the storage one at a time.
    explicit SVelmoraSNMPConfigStorage(SSharedPtr<SConfigurationStorage>& storage);
    ~SVelmoraSNMPConfigStorage() override;

    Inner::SNMPVersion getVersion() override;
    SSNMPRes::E getSNMPSettings(SSNMPv1SessionSettings& settings) override;
    SSNMPRes::E getSNMPSettings(SSNMPv2cSessionSettings& settings) override;
    SSNMPRes::E getSNMPSettings(SSNMPv3USMSessionSettings& settings) override;
    SSNMPRes::E setSNMPSettings(const SSNMPv1SessionSettings& settings) override;
    SSNMPRes::E setSNMPSettings(const SSNMPv2cSessionSettings& settings) override;
    SSNMPRes::E setSNMPSettings(const SSNMPv3USMSessionSettings& settings) override;

private:
    template <class T>
    bool storageRequest(const TVFString<char>& key, T& value, bool encoded);
    template <class T>
    bool storageRequestSet(const TVFString<char>& key, T& value, bool encoded);
    template <class Settings>
    SSNMPRes::E getCommunitySettings(Settings& settings);
    template <class Settings>
    SSNMPRes::E setCommunitySettings(const Settings& settings);

    SSharedPtr<SConfigurationStorage> m_storage;
    SSharedPtr<SCryptoProvider> m_provider;
};

class SSNMPConfigStorageFactory {
public:
    // The vendor's store in "Library/Preferences/com.<vendor>.SNMPConfig.plist" with the
    // settings cipher; empty on failure.
    static SSharedPtr<SSNMPConfigStorage> CreateDefault(const TVFString<char>& vendor);
    // The same chain with the given cipher.
    static SSharedPtr<SSNMPConfigStorage> Create(const TVFString<char>& vendor, SSharedPtr<SCryptoProvider>& provider);
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
