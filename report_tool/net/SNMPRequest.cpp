/*
 * Runs single-object SNMP GETs and reads or writes one vendor's SNMP settings. Both GET forms go
 * through the same steps: start the crypto library, let Prepare build an open session and a parsed
 * object id, send, copy the bound value into the caller's buffer, and close the session. They
 * differ only in the sending, since one drives a reactor and a callback while the other waits in
 * sendSync. The settings functions open the vendor's store directly and translate between it and a
 * property-list dictionary. The state shared between calls is the started flag and its mutex.
 */
#include "report_tool/net/SNMPRequest.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/CrALSDK/SDoZA.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"
#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"
#include "framework/Cmn/SNMPSDK2/SSNMPReactor.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"
#include "platform/notify/Notify.h"
#include "platform/paths/Paths.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;
using NetSDK::SIPAddress;

constexpr unsigned kReactorSliceMs = 150;

// Guards bVF_Init and is held while the library starts or stops, so a second thread waits for a
// start in progress instead of going on with a library that is half ready.
std::mutex g_initMutex;
bool bVF_Init = false;

// The vendor's store; empty when the vendor's name cannot name a file or the
// store cannot be made.
SSharedPtr<SSNMPConfigStorage> StoreFor(const std::string& vendor)
{
    // The name is checked before a store is asked for, as the vendor word becomes part of a file
    // name. A word holding a percent sign is turned down even when the file name itself passes.
    // Callers must test the returned pointer, because an empty one is the only sign of failure.
    if (!vf::paths::IsSafeName("com." + vendor + ".SNMPConfig.plist") || vendor.find('%') != std::string::npos) {
        return SSharedPtr<SSNMPConfigStorage>();
    }
    return SSNMPConfigStorageFactory::CreateDefault(TVFString<char>(vendor.c_str()));
}

// The value of `oid` in `pdu` copied into the caller's buffer.
int CopyValue(const SSNMPPDU& pdu, const SSNMPOid& oid, void* buffer, size_t capacity)
{
    // The map is kept in a local so that the bytes found in it are copied while it still exists.
    // The lookup is by the requested id, so an answer that binds only some other object counts as
    // no answer.
    const std::map<SSNMPOid, SSNMPValue> bindings = pdu.getVarBindMap();
    const auto found = bindings.find(oid);
    if (found == bindings.end()) {
        return -1;
    }
    const unsigned char* data = nullptr;
    unsigned length = 0;
    found->second.toByteRange(data, length);
    if (data == nullptr || length == 0) {
        return -1;
    }
    // A longer value is cut without notice and no zero byte is added: 600 bytes into a capacity of
    // 511 copy 511 and return 511. A caller that wants text must leave room for the terminator and
    // set it.
    const size_t copied = std::min<size_t>(length, capacity);
    std::memcpy(buffer, data, copied);
    return static_cast<int>(copied);
}

// The common part of both GETs: address, store, session and request.
struct Prepared {
    // Filled by Prepare and usable only when it returned true; from then on the caller has to
    // close the session on every way out.
    SSNMPSession session;
    SSNMPOid oid;
};

bool Prepare(const std::string& host, const std::string& oidText, unsigned timeoutMs, unsigned retries,
             const std::string& vendor, Prepared& prepared)
{
    SIPAddress address(NetSDK::SNet::IPv4);
    if (!SIPAddress::FromStringWithResolve(TVFString<char>(host.c_str()), address)) {
        return false;
    }
    // Both texts are parsed before the store is opened, so a bad host or object id ends the call
    // without touching the vendor's settings.
    if (!SSNMPOid::FromString(TVFString<char>(oidText.c_str()), prepared.oid)) {
        return false;
    }
    SSharedPtr<SSNMPConfigStorage> store = StoreFor(vendor);
    if (!store) {
        return false;
    }
    // The store goes when this returns: a default it saved reaches the file.
    return SSNMPSession::Create(prepared.session, address, store, timeoutMs, retries, true) == SSNMPRes::SUCCESS;
}

// Constructing a std::string from a null pointer is undefined, so a null text is turned into an
// empty one here.
std::string Text(const TVFString<char>& text)
{
    return text.c_str() != nullptr ? std::string(text.c_str()) : std::string();
}

// When the dictionary refuses the text, an empty one is put in its place, which keeps the key
// present for readers that expect the full set.
void SetText(vf::plist::Value& dictionary, const char* key, const std::string& text)
{
    if (!dictionary.set(key, vf::plist::Value::String(text))) {
        dictionary.set(key, vf::plist::Value::String(std::string()));
    }
}

std::string StringOf(const vf::plist::Value& dictionary, const char* key)
{
    const std::string* text = dictionary.findString(key);
    return text != nullptr ? *text : std::string();
}

// A missing key and a value that is not an integer both come back as 0, so a caller cannot tell
// them from a stored 0.
int64_t IntegerOf(const vf::plist::Value& dictionary, const char* key)
{
    const vf::plist::Value* value = dictionary.find(key);
    return value != nullptr ? value->asInteger().value_or(0) : 0;
}

} // namespace

// Runs from inside the reactor loop of requestAsyncSNMPwithHost. On failure response keeps what it
// held before, so received has to be tested before response is read.
bool SNMPAsyncCallback::operator()(SSNMPRes::E result, SSNMPSession&, unsigned, const SSNMPPDU& pdu)
{
    if (result != SSNMPRes::SUCCESS || pdu.getVarBindList().empty()) {
        received = false;
        return true;
    }
    // The PDU arrives by reference, so it is assigned to a member that CopyValue can read after
    // the loop has ended.
    response = pdu;
    received = true;
    return true;
}

void SNMPRequest::Initialization()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (bVF_Init) {
        return;
    }
    // Marked started only once it is: a failed start is tried again at the
    // next request.
    if (SCountedInitializer<CrALSDK::SDoZA>::Initialize()) {
        bVF_Init = true;
    } else {
        QLOG("cannot start the crypto library; it is tried again at the next request");
    }
}

void SNMPRequest::DeInitialization()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    // However many times Initialization was called, the flag lets through one start and one
    // matching stop. Three calls to it followed by one call here stop the library, and the next
    // request starts it again.
    if (bVF_Init) {
        SCountedInitializer<CrALSDK::SDoZA>::Deinitialize();
        bVF_Init = false;
    }
}

int SNMPRequest::requestAsyncSNMPwithHost(const std::string& host, const std::string& oid, void* buffer,
                                          size_t capacity, unsigned timeoutMs, unsigned retries,
                                          const std::string& vendor)
{
    Initialization();
    if (buffer == nullptr || capacity == 0) {
        return -1;
    }
    Prepared prepared;
    if (!Prepare(host, oid, timeoutMs, retries, vendor, prepared)) {
        return -1;
    }
    SSNMPPDU request(SSNMPPDU::TypeGet);
    request.addOid(prepared.oid, SSNMPValue());
    // Declared outside the reactor's block so that it outlives the reactor that may call it.
    SNMPAsyncCallback callback;
    if (prepared.session.sendAsync(request, callback) != SSNMPRes::SUCCESS) {
        prepared.session.close();
        return -1;
    }
    int copied = -1;
    {
        SSNMPReactor reactor;
        reactor.addSession(prepared.session);
        // The loop body is empty because run does the work, in slices of 150 ms. The caller's
        // thread stays here until run returns false, and only then is the received flag looked at.
        while (reactor.run(kReactorSliceMs)) {
        }
        if (callback.received) {
            copied = CopyValue(callback.response, prepared.oid, buffer, capacity);
        }
        reactor.removeSession(prepared.session); // before the session closes
    }
    prepared.session.close();
    return copied;
}

int SNMPRequest::requestSNMPwithHost(const std::string& host, const std::string& oid, void* buffer, size_t capacity,
                                     unsigned timeoutMs, unsigned retries, const std::string& vendor)
{
    Initialization();
    if (buffer == nullptr || capacity == 0) {
        return -1;
    }
    Prepared prepared;
    if (!Prepare(host, oid, timeoutMs, retries, vendor, prepared)) {
        return -1;
    }
    SSNMPPDU request(SSNMPPDU::TypeGet);
    request.addOid(prepared.oid, SSNMPValue());
    SSNMPPDU response;
    int copied = -1;
    // A failed send leaves copied at -1 and falls through to the close, so the session is closed
    // on success and failure alike.
    if (prepared.session.sendSync(request, response) == SSNMPRes::SUCCESS) {
        copied = CopyValue(response, prepared.oid, buffer, capacity);
    }
    prepared.session.close();
    return copied;
}

std::optional<vf::plist::Value> SNMPRequest::getSNMPConfigWithVendor(const std::string& vendor)
{
    Initialization();
    SSharedPtr<SSNMPConfigStorage> store = StoreFor(vendor);
    if (!store) {
        return std::nullopt;
    }
    vf::plist::Value config = vf::plist::Value::Dictionary();
    config.set("SNMPConf_VERSION", vf::plist::Value::Integer(static_cast<int64_t>(store->getVersion())));

    SSNMPv1SessionSettings v1;
    store->getSNMPSettings(v1);
    // The community is taken from the v1 settings whatever version the store reports, and an empty
    // one is replaced by the default. The dictionary therefore shows a community for a v3 vendor
    // as well.
    const std::string community = Text(v1.community);
    SetText(config, "SNMPConf_CommunityName", community.empty() ? g_default_community : community);

    SSNMPv3USMSessionSettings v3;
    store->getSNMPSettings(v3);
    const SSNMPv3USMCredentials& credentials = v3.credentials;
    SetText(config, "SNMPConf_AUTH_UserName", Text(credentials.userName));
    SetText(config, "SNMPConf_AUTH_PW", Text(credentials.authPassphrase));
    config.set("SNMPConf_AUTH_Algorithm", vf::plist::Value::Integer(static_cast<int64_t>(credentials.authProtocol)));
    SetText(config, "SNMPConf_Privacy_PW", Text(credentials.privPassphrase));
    config.set("SNMPConf_Privacy_Algorithm", vf::plist::Value::Integer(static_cast<int64_t>(credentials.privProtocol)));
    return config;
}

int SNMPRequest::setSNMPwithConfig(const std::optional<vf::plist::Value>& config, const std::string& vendor)
{
    Initialization();
    if (!config) {
        return -1;
    }
    {
        SSharedPtr<SSNMPConfigStorage> store = StoreFor(vendor);
        if (!store) {
            QLOG("SNMP settings of %s cannot be stored: no settings store", vendor.c_str());
            return -1;
        }
        const TVFString<char> community(StringOf(*config, "SNMPConf_CommunityName").c_str());
        // Starts as SUCCESS because a version other than 1, 2 or 3 makes no set call. A dictionary
        // without a version reads as 0, stores nothing, and still reaches the notification and the
        // return of 0.
        SSNMPRes::E stored = SSNMPRes::SUCCESS;
        switch (IntegerOf(*config, "SNMPConf_VERSION")) {
        case 1: {
            SSNMPv1SessionSettings settings;
            settings.community = community;
            stored = store->setSNMPSettings(settings);
            break;
        }
        case 2: {
            SSNMPv2cSessionSettings settings;
            settings.community = community;
            stored = store->setSNMPSettings(settings);
            break;
        }
        case 3: {
            SSNMPv3USMSessionSettings settings;
            // The two algorithms come before the two passwords, and both passwords have the same
            // type, so swapping them would still compile. A missing algorithm reads as 0, which
            // the dictionary defines as MD5 for authentication and DES for privacy.
            settings.credentials = SSNMPv3USMCredentials(
                TVFString<char>(StringOf(*config, "SNMPConf_AUTH_UserName").c_str()),
                static_cast<SSNMPv3USM::SecurityAuthProtocol>(IntegerOf(*config, "SNMPConf_AUTH_Algorithm")),
                static_cast<SSNMPv3USM::SecurityPrivProtocol>(IntegerOf(*config, "SNMPConf_Privacy_Algorithm")),
                TVFString<char>(StringOf(*config, "SNMPConf_AUTH_PW").c_str()),
                TVFString<char>(StringOf(*config, "SNMPConf_Privacy_PW").c_str()));
            stored = store->setSNMPSettings(settings);
            break;
        }
        default: break;
        }
        if (stored != SSNMPRes::SUCCESS) {
            QLOG("SNMP settings of %s not stored: %s", vendor.c_str(), SSNMPRes::ToString(stored));
            return -1;
        }
    } // the store is released here: its file is written before anyone is told
    vf::notify::PostDistributed(getSNMPConfigChangeNotificationNameWithVendor(vendor), "");
    return 0;
}

std::string SNMPRequest::getSNMPConfigChangeNotificationNameWithVendor(const std::string& vendor)
{
    return "SNMPConfig_Change_" + vendor;
}

} // namespace Quillon
