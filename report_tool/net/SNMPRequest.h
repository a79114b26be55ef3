// One SNMP GET of one object, and the per-vendor SNMP settings, over the
// framework's SNMP toolkit. The settings store keeps its secrets enciphered,
// so the crypto library is started (once per process) before any work.
// It serves two roads: the report's network check (the report controller in
// app/) and the network printer search (OLVSearchDevice).
//
// The settings dictionary (a property-list dictionary; a value of the wrong
// type counts as missing):
//   SNMPConf_VERSION           integer: 1 v1, 2 v2c, 3 v3
//   SNMPConf_CommunityName     v1 / v2c community ("tundra" when none is stored)
//   SNMPConf_AUTH_UserName     v3 user name
//   SNMPConf_AUTH_PW           v3 authentication password
//   SNMPConf_AUTH_Algorithm    integer: 0 MD5, 1 SHA-1
//   SNMPConf_Privacy_PW        v3 privacy password
//   SNMPConf_Privacy_Algorithm integer: 0 DES, 1 AES
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"
#include "platform/plist/PList.h"

namespace Quillon {

// Keeps the answer of one asynchronous request.
class SNMPAsyncCallback : public VelmoraFramework::SNMPSDK2::SSNMPCallback {
public:
    SNMPAsyncCallback() = default;
    ~SNMPAsyncCallback() override = default;

    // An answer with at least one binding is kept (received true); an error,
    // a time-out or an empty answer leaves received false. Always true.
    bool operator()(VelmoraFramework::SNMPSDK2::SSNMPRes::E result, VelmoraFramework::SNMPSDK2::SSNMPSession& session,
                    unsigned requestId, const VelmoraFramework::SNMPSDK2::SSNMPPDU& pdu) override;

    VelmoraFramework::SNMPSDK2::SSNMPPDU response;
    bool received = false;
};

class SNMPRequest {
public:
    // Starts the crypto library once per process; a start that fails is
    // logged and tried again at the next call.
    static void Initialization();
    // Stops it again when Initialization started it.
    static void DeInitialization();

    // GET of `oid` (dotted) from `host` (an address or a name) with the
    // vendor's stored settings (v1 "tundra" stored when there are none), the
    // time-out per attempt and the number of retries. Copies at most
    // `capacity` bytes of the value into `buffer` and returns how many;
    // -1 for an unusable host, no answer, a missing object or an empty value.
    // The asynchronous form runs the request on a reactor inside the call.
    static int requestAsyncSNMPwithHost(const std::string& host, const std::string& oid, void* buffer, size_t capacity,
                                        unsigned timeoutMs, unsigned retries, const std::string& vendor);
    static int requestSNMPwithHost(const std::string& host, const std::string& oid, void* buffer, size_t capacity,
                                   unsigned timeoutMs, unsigned retries, const std::string& vendor);

    // The vendor's settings (every key present); empty without a store.
    static std::optional<vf::plist::Value> getSNMPConfigWithVendor(const std::string& vendor);
    // Stores the settings of the dictionary's version (another version stores
    // nothing), writes the file, then posts the change notification; 0, or
    // -1 for no dictionary, no store or a refused set (nothing posted).
    static int setSNMPwithConfig(const std::optional<vf::plist::Value>& config, const std::string& vendor);
    // "SNMPConfig_Change_<vendor>".
    static std::string getSNMPConfigChangeNotificationNameWithVendor(const std::string& vendor);
};

} // namespace Quillon
