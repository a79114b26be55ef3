// The configuration storage over an arbitrary settings file: every typed read,
// plain and enciphered, and the per-vendor SNMP settings read over it.
//
// Input: the whole settings file (XML or binary property list). It is written
// where the storage looks for it, under a private home folder, and opened for
// reading through the storage factory with the settings cipher that the SNMP
// toolkit uses (AES-128 through the crypto library), so enciphered reads run
// the real decryption over whatever the file holds. Keys read: those of the
// settings store and every key named in the input.
#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/Cmn/Common/SConfigurationStorage.h"
#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/CrALSDK/SDoZA.h"
#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"
#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;

namespace {

const char* const kName = "Library/Preferences/com.fuzz.SNMPConfig.plist";
std::string g_path;
SSharedPtr<SCryptoProvider>* g_provider = nullptr;

std::vector<std::string> Keys(const uint8_t* data, size_t size)
{
    std::vector<std::string> keys = {"SNMP",           "CommunityName", "Auth_Username",     "Auth_PW",
                                     "Auth_Algorithm", "Privacy_PW",    "Privacy_Algorithm", ""};
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = text.find("<key>"); at != std::string::npos; at = text.find("<key>", at)) {
        at += 5;
        const size_t end = text.find("</key>", at);
        if (end == std::string::npos) break;
        keys.push_back(text.substr(at, end - at));
    }
    return keys;
}

void ReadEveryType(SConfigurationStorage& storage, const TVFString<char>& key)
{
    for (bool encoded : {false, true}) {
        TVFString<char> text;
        unsigned u = 0;
        int s = 0;
        SDynamicBuffer<unsigned char> bytes;
        storage.getString(key, text, encoded);
        storage.getUInt32(key, u, encoded);
        storage.getSInt32(key, s, encoded);
        storage.getBinary(key, bytes, encoded);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string home = VFFuzz::TempFolder() + "/home";
    if (mkdir(home.c_str(), 0700) != 0 || mkdir((home + "/Library").c_str(), 0700) != 0 ||
        mkdir((home + "/Library/Preferences").c_str(), 0700) != 0 || setenv("HOME", home.c_str(), 1) != 0) {
        std::perror("home folder");
        std::abort();
    }
    g_path = home + "/" + kName;
    VFFuzz::QuietFrameworkLog();
    // A file that is no property list is also reported on standard error, and a
    // failed decryption on standard output.
    VFFuzz::QuietStandardStreams();
    if (!SCountedInitializer<CrALSDK::SDoZA>::Initialize()) std::abort();
    g_provider = new SSharedPtr<SCryptoProvider>(SNMPSDK2::Inner::CreateSettingsCryptoProvider());
    if (!*g_provider || !(*g_provider)->isInitialized()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!VFFuzz::WriteFile(g_path, data, size)) std::abort();
    SSharedPtr<SConfigurationStorage> storage =
        SConfigStorageFactory::Create(SConfigStorageFactory::UserHome, *g_provider);
    VF_FUZZ_CHECK(storage && storage->open(TVFString<char>(kName), SConfigurationStorage::Read));
    for (const std::string& key : Keys(data, size)) ReadEveryType(*storage, TVFString<char>(key.c_str()));

    SNMPSDK2::SVelmoraSNMPConfigStorage settings(storage, *g_provider);
    settings.getVersion();
    SNMPSDK2::SSNMPv1SessionSettings v1;
    SNMPSDK2::SSNMPv2cSessionSettings v2c;
    SNMPSDK2::SSNMPv3USMSessionSettings v3;
    settings.getSNMPSettings(v1);
    settings.getSNMPSettings(v2c);
    settings.getSNMPSettings(v3);
    return 0;
}
