/*
 * Loads and saves one vendor's SNMP settings as key and value pairs in a configuration storage.
 * The factory checks the cipher, creates the storage over it, opens the vendor's property list and
 * wraps both in a store. Reads go through storageRequest and writes through storageRequestSet,
 * which pick the storage call from the value's type and log a failing key. The v3 user name and
 * pass phrases are enciphered, by the store itself when it has a provider and otherwise by the
 * storage. The getters fall back to defaults where a value is missing, while the setters report
 * IO_ERROR.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"

#include <new>

#include "framework/Cmn/Common/SLogger.h"
#include "framework/Cmn/Common/VFStringRoutines.h"
#include "framework/Cmn/CrALSDK/SDoZACryptoProvider.h"
#include "platform/plist/PList.h"

// The settings store logs on a channel of its own.
#define STORE_LOG(level, ...) VF_LOG("VF_SNMPSDK2", level, __VA_ARGS__)

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace Inner {

// These strings are the keys inside the saved file. Changing one makes the value unreadable in
// files that already exist.
const TVFString<char> SNMP_VERSION("SNMP");
const TVFString<char> SNMP_COMMUNITY_NAME("CommunityName");
const TVFString<char> AUTH_USERNAME("Auth_Username");
const TVFString<char> AUTH_PW("Auth_PW");
const TVFString<char> AUTH_ALGORITHM("Auth_Algorithm");
const TVFString<char> PRIVACY_PW("Privacy_PW");
const TVFString<char> PRIVACY_ALGORITHM("Privacy_Algorithm");

const char* const DEFAULT_PATH_CONFIG_STORAGE_TEMPLATE = "Library/Preferences/com.%ts.SNMPConfig.plist";
const unsigned char SNMP_CONFIG_STORAGE_KEY[16] = {0x5a, 0x1e, 0x93, 0xc0, 0x7b, 0xd2, 0x4f, 0x68,
                                                   0xe0, 0xb3, 0x7c, 0x5d, 0x91, 0xa2, 0x8f, 0x46};

SSharedPtr<SCryptoProvider> CreateSettingsCryptoProvider()
{
    // The crypto library's AES-128 provider over the fixed settings key. The caller has
    // initialised the crypto library (SCountedInitializer<CrALSDK::SDoZA>) before this.
    return SSharedPtr<SCryptoProvider>(new (std::nothrow) CrALSDK::SDoZACryptoProvider(
        SNMP_CONFIG_STORAGE_KEY, sizeof(SNMP_CONFIG_STORAGE_KEY), CrALSDK::SDoZAMappingTable::KeySize128));
}

} // namespace Inner

namespace {

using Logger::LL_ERROR;
using Logger::LL_INFO;
using Logger::LL_WARNING;

// What the property-list storage accepts as a plain string: a non-empty text it can write.
bool IsStorablePlainString(const TVFString<char>& text)
{
    // An empty text is refused, so v1 or v2c settings with an empty community cannot be saved.
    return !text.empty() && vf::plist::IsWritableText(text.c_str());
}

// The text and its terminator, as the storage enciphers strings.
SDynamicBuffer<unsigned char> Plaintext(const TVFString<char>& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    // The range ends one past the terminator, so "abc" gives 4 bytes and an empty text gives 1. An
    // empty pass phrase therefore still has something to encipher.
    return SDynamicBuffer<unsigned char>(p, p + text.length() + 1);
}

// The StorageGet and StorageSet overloads map a value's C++ type to the matching storage call, so
// the two request templates can be written once. A new value type needs an overload here.
bool StorageGet(SConfigurationStorage& s, const TVFString<char>& key, unsigned& v, bool e)
{
    return s.getUInt32(key, v, e);
}
bool StorageGet(SConfigurationStorage& s, const TVFString<char>& key, TVFString<char>& v, bool e)
{
    return s.getString(key, v, e);
}
bool StorageSet(SConfigurationStorage& s, const TVFString<char>& key, unsigned& v, bool e)
{
    return s.setUInt32(key, v, e);
}
bool StorageSet(SConfigurationStorage& s, const TVFString<char>& key, TVFString<char>& v, bool e)
{
    return s.setString(key, v, e);
}
// Takes values that are already enciphered. There is no matching StorageGet, because the secrets
// are read back as strings that the storage deciphers.
bool StorageSet(SConfigurationStorage& s, const TVFString<char>& key, SDynamicBuffer<unsigned char>& v, bool e)
{
    return s.setBinary(key, v, e);
}

} // namespace

SVelmoraSNMPConfigStorage::SVelmoraSNMPConfigStorage(SSharedPtr<SConfigurationStorage>& storage,
                                                     SSharedPtr<SCryptoProvider>& provider)
    : m_storage(storage), m_provider(provider)
{}

// m_provider stays empty, which makes the v3 setter leave the enciphering to the storage.
SVelmoraSNMPConfigStorage::SVelmoraSNMPConfigStorage(SSharedPtr<SConfigurationStorage>& storage) : m_storage(storage) {}

SVelmoraSNMPConfigStorage::~SVelmoraSNMPConfigStorage() {}

// An empty m_storage counts as a missing key. The log names the key but never the value, which
// matters because secrets pass through here too.
template <class T>
bool SVelmoraSNMPConfigStorage::storageRequest(const TVFString<char>& key, T& value, bool encoded)
{
    bool ok = m_storage && StorageGet(*m_storage, key, value, encoded);
    if (!ok) {
        STORE_LOG(LL_WARNING, "SNMPStorage: cannot find key '%ts'", key.c_str());
    }
    return ok;
}

// The value is taken by non-const reference, so callers holding const settings pass a local copy.
template <class T>
bool SVelmoraSNMPConfigStorage::storageRequestSet(const TVFString<char>& key, T& value, bool encoded)
{
    bool ok = m_storage && StorageSet(*m_storage, key, value, encoded);
    if (!ok) {
        STORE_LOG(LL_WARNING, "SNMPStorage: cannot save data for key '%ts'", key.c_str());
    }
    return ok;
}

Inner::SNMPVersion SVelmoraSNMPConfigStorage::getVersion()
{
    unsigned version = 0;
    if (!storageRequest(Inner::SNMP_VERSION, version, false)) {
        return Inner::SNMPVersionNone;
    }
    // The range is checked before the cast, so a stored 0 or 7 gives SNMPVersionNone and not an
    // enum value that does not exist.
    if (version >= 1 && version <= 3) {
        return static_cast<Inner::SNMPVersion>(version);
    }
    return Inner::SNMPVersionNone;
}

// Shared by v1 and v2c; versionOfSNMP supplies the number to compare with. A missing or different
// version is only logged and the community is read all the same. The result is SUCCESS in every
// case, so it does not tell the caller that the values were found; getVersion shows which version
// is stored.
template <class Settings>
SSNMPRes::E SVelmoraSNMPConfigStorage::getCommunitySettings(Settings& settings)
{
    unsigned version = 0;
    if (!storageRequest(Inner::SNMP_VERSION, version, false) ||
        version != static_cast<unsigned>(Inner::versionOfSNMP<Settings>())) {
        STORE_LOG(LL_WARNING, "SNMPv3Storage: version is incorrect");
    }
    TVFString<char> community;
    storageRequest(Inner::SNMP_COMMUNITY_NAME, community, false);
    settings.community = community;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SVelmoraSNMPConfigStorage::getSNMPSettings(SSNMPv1SessionSettings& settings)
{
    return getCommunitySettings(settings);
}

SSNMPRes::E SVelmoraSNMPConfigStorage::getSNMPSettings(SSNMPv2cSessionSettings& settings)
{
    return getCommunitySettings(settings);
}

// As with the communities, a wrong version or a missing key is logged and reading goes on. The
// result is always SUCCESS.
SSNMPRes::E SVelmoraSNMPConfigStorage::getSNMPSettings(SSNMPv3USMSessionSettings& settings)
{
    unsigned version = 0;
    if (!storageRequest(Inner::SNMP_VERSION, version, false) || version != Inner::SNMPVersion3) {
        STORE_LOG(LL_WARNING, "SNMPv3Storage: version is incorrect");
    }
    TVFString<char> user, authPass, privPass;
    // The true flag asks the storage to decipher the value. It applies to these three keys only;
    // the version and the algorithm numbers are stored plain.
    storageRequest(Inner::AUTH_USERNAME, user, true);
    storageRequest(Inner::AUTH_PW, authPass, true);
    storageRequest(Inner::PRIVACY_PW, privPass, true);

    // MD5 is kept when the number is missing or 0. Any other number selects SHA1, with a warning
    // unless it is 1: a stored 5 gives SHA1 and a log line.
    SSNMPv3USM::SecurityAuthProtocol auth = SSNMPv3USM::AuthMD5;
    unsigned authNumber = 0;
    if (storageRequest(Inner::AUTH_ALGORITHM, authNumber, false) && authNumber != 0) {
        auth = SSNMPv3USM::AuthSHA1;
        if (authNumber != 1) {
            STORE_LOG(LL_WARNING, "SNMPv3Storage: Unsupported AuthProtocol: %d", static_cast<int>(authNumber));
        }
    }
    // Here an unknown number keeps the default: 1 gives AES, while 0, a missing value or 5 give
    // DES, the last one with a warning.
    SSNMPv3USM::SecurityPrivProtocol priv = SSNMPv3USM::PrivDES;
    unsigned privNumber = 0;
    if (storageRequest(Inner::PRIVACY_ALGORITHM, privNumber, false)) {
        if (privNumber == 1) {
            priv = SSNMPv3USM::PrivAES;
        } else if (privNumber != 0) {
            STORE_LOG(LL_WARNING, "SNMPv3Storage: Unsupported PrivProtocol: %d", static_cast<int>(privNumber));
        }
    }
    settings.credentials = SSNMPv3USMCredentials(user, auth, priv, authPass, privPass);
    return SSNMPRes::SUCCESS;
}

template <class Settings>
SSNMPRes::E SVelmoraSNMPConfigStorage::setCommunitySettings(const Settings& settings)
{
    // Check the community before anything is written: a refused set changes nothing.
    if (!IsStorablePlainString(settings.community)) {
        STORE_LOG(LL_WARNING, "SNMPStorage: cannot save data for key '%ts'", Inner::SNMP_COMMUNITY_NAME.c_str());
        return SSNMPRes::IO_ERROR;
    }
    // Local copies, because storageRequestSet needs values it can bind to a non-const reference.
    unsigned version = Inner::versionOfSNMP<Settings>();
    TVFString<char> community(settings.community);
    if (!storageRequestSet(Inner::SNMP_VERSION, version, false) ||
        !storageRequestSet(Inner::SNMP_COMMUNITY_NAME, community, false)) {
        return SSNMPRes::IO_ERROR;
    }
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SVelmoraSNMPConfigStorage::setSNMPSettings(const SSNMPv1SessionSettings& settings)
{
    return setCommunitySettings(settings);
}

SSNMPRes::E SVelmoraSNMPConfigStorage::setSNMPSettings(const SSNMPv2cSessionSettings& settings)
{
    return setCommunitySettings(settings);
}

// Has two paths. With a provider, all secrets are enciphered in memory before the first write.
// Without one, enciphering and writing are a single storage call, so a refusal can come after
// earlier secrets have been written.
SSNMPRes::E SVelmoraSNMPConfigStorage::setSNMPSettings(const SSNMPv3USMSessionSettings& settings)
{
    const SSNMPv3USMCredentials& c = settings.credentials;
    unsigned version = Inner::SNMPVersion3;
    // These numbers must match what the v3 getter reads: 1 for SHA1 and 1 for AES, 0 for MD5 and
    // DES.
    unsigned auth = c.authProtocol == SSNMPv3USM::AuthSHA1 ? 1 : 0;
    unsigned priv = c.privProtocol == SSNMPv3USM::PrivAES ? 1 : 0;

    if (!m_provider) {
        // Only the storage can encipher here, one value at a time: the secrets go first, and
        // when one is refused the ones already written get their earlier stored form back,
        // so the version and the rest stay as they were.
        const TVFString<char>* keys[3] = {&Inner::AUTH_USERNAME, &Inner::AUTH_PW, &Inner::PRIVACY_PW};
        // Copies in the same order as keys, since the index pairs each text with its key and its
        // earlier value.
        TVFString<char> texts[3] = {c.userName, c.authPassphrase, c.privPassphrase};
        SDynamicBuffer<unsigned char> earlier[3];
        bool hadEarlier[3] = {false, false, false};
        for (int i = 0; i < 3; ++i) {
            // Read with the flag false to get the stored bytes as they are, still enciphered. They
            // can then be put back unchanged, without deciphering and enciphering again.
            hadEarlier[i] = m_storage && m_storage->getBinary(*keys[i], earlier[i], false);
        }
        for (int i = 0; i < 3; ++i) {
            if (!storageRequestSet(*keys[i], texts[i], true)) {
                // Goes over the keys written before the refused one. If the privacy pass phrase (i
                // = 2) fails, the earlier values of the user name and the authentication pass
                // phrase are put back.
                for (int j = 0; j < i; ++j) {
                    if (hadEarlier[j]) m_storage->setBinary(*keys[j], earlier[j], false);
                }
                return SSNMPRes::IO_ERROR;
            }
        }
        if (!storageRequestSet(Inner::SNMP_VERSION, version, false) ||
            !storageRequestSet(Inner::AUTH_ALGORITHM, auth, false) ||
            !storageRequestSet(Inner::PRIVACY_ALGORITHM, priv, false)) {
            return SSNMPRes::IO_ERROR;
        }
        return SSNMPRes::SUCCESS;
    }

    // Encipher all three secrets first; only then write, so a refused set changes nothing.
    const TVFString<char>* keys[3] = {&Inner::AUTH_USERNAME, &Inner::AUTH_PW, &Inner::PRIVACY_PW};
    // Pointers are enough here, because Plaintext makes its own copy of each text.
    const TVFString<char>* texts[3] = {&c.userName, &c.authPassphrase, &c.privPassphrase};
    SDynamicBuffer<unsigned char> cipher[3];
    for (int i = 0; i < 3; ++i) {
        // An empty result counts as a failure even if the provider reports success. At this point
        // nothing has been written, so returning leaves the stored settings untouched.
        if (!m_provider->encodeData(Plaintext(*texts[i]), cipher[i]) || cipher[i].empty()) {
            STORE_LOG(LL_WARNING, "SNMPStorage: cannot save data for key '%ts'", keys[i]->c_str());
            return SSNMPRes::IO_ERROR;
        }
    }
    // The secrets are passed with the flag false because they are enciphered already; true would
    // ask the storage to encipher them a second time. The chain stops at the first write that
    // fails.
    if (!storageRequestSet(Inner::SNMP_VERSION, version, false) ||
        !storageRequestSet(Inner::AUTH_USERNAME, cipher[0], false) ||
        !storageRequestSet(Inner::AUTH_PW, cipher[1], false) ||
        !storageRequestSet(Inner::AUTH_ALGORITHM, auth, false) ||
        !storageRequestSet(Inner::PRIVACY_PW, cipher[2], false) ||
        !storageRequestSet(Inner::PRIVACY_ALGORITHM, priv, false)) {
        return SSNMPRes::IO_ERROR;
    }
    return SSNMPRes::SUCCESS;
}

namespace {

// The chain over a provider that has just been made (CreateDefault, Create).
SSharedPtr<SSNMPConfigStorage> BuildStore(const TVFString<char>& vendor, SSharedPtr<SCryptoProvider>& provider)
{
    // An uninitialised provider is refused before any storage is created, so no file is opened
    // without a working cipher.
    if (!provider || !provider->isInitialized()) {
        STORE_LOG(LL_ERROR, "One cannot create CriptoProvider");
        return SSharedPtr<SSNMPConfigStorage>();
    }
    // The storage gets the same provider that is later handed to the store. They have to match,
    // because the store enciphers the secrets and the storage deciphers them.
    SSharedPtr<SConfigurationStorage> storage =
        SConfigStorageFactory::Create(SConfigStorageFactory::UserHome, provider);
    if (!storage) {
        STORE_LOG(LL_ERROR, "One cannot create storage");
        return SSharedPtr<SSNMPConfigStorage>();
    }
    char name[512];
    std::memset(name, 0, sizeof name);
    // For the vendor "acme" this gives "Library/Preferences/com.acme.SNMPConfig.plist". The
    // storage was created for the user's home, so the path is relative.
    VFStringRoutines::Snprintf(name, sizeof name, Inner::DEFAULT_PATH_CONFIG_STORAGE_TEMPLATE, vendor.c_str());
    if (!storage->open(TVFString<char>(name), SConfigurationStorage::ReadWrite)) {
        STORE_LOG(LL_ERROR, "One cannot open '%ts'", name);
        return SSharedPtr<SSNMPConfigStorage>();
    }
    // If this allocation fails, the caller gets an empty pointer, as with the failures above, but
    // without a log line.
    return SSharedPtr<SSNMPConfigStorage>(new (std::nothrow) SVelmoraSNMPConfigStorage(storage, provider));
}

} // namespace

// The crypto library must be initialised before this call, since the provider is made from it. If
// it is not available, BuildStore logs an error and the result is empty.
SSharedPtr<SSNMPConfigStorage> SSNMPConfigStorageFactory::CreateDefault(const TVFString<char>& vendor)
{
    // Logged before the cipher is made, so that its own complaints follow this line.
    STORE_LOG(LL_INFO, "SNMP Storage for '%ts' vendor", vendor.c_str());
    SSharedPtr<SCryptoProvider> provider = Inner::CreateSettingsCryptoProvider();
    return BuildStore(vendor, provider);
}

// The caller chooses the cipher. A file written under one cipher needs the same cipher later for
// its v3 secrets to be read back.
SSharedPtr<SSNMPConfigStorage> SSNMPConfigStorageFactory::Create(const TVFString<char>& vendor,
                                                                 SSharedPtr<SCryptoProvider>& provider)
{
    STORE_LOG(LL_INFO, "SNMP Storage for '%ts' vendor", vendor.c_str());
    return BuildStore(vendor, provider);
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
