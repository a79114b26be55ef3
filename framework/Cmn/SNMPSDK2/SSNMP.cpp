/*
 * Runs the process-wide net-snmp library for the toolkit: it starts and stops it, lets a callback
 * close the session it is being called from, and converts numbers between the toolkit and the
 * library. The start flag, the list of sessions being dispatched and the list of postponed closes
 * are shared state under one mutex. DoInitialize and DoDeinitialize take that mutex themselves,
 * while the inner start, stop and dispatch functions expect it to be held already. The Translate
 * functions are plain mappings that touch no shared state.
 */
#include "framework/Cmn/SNMPSDK2/SSNMP.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {
// Only handed out through DoGetCounter. DoInitialize and DoDeinitialize do not read or change it,
// so the counting is left to whoever holds the pointer.
int g_use_count = 0;
} // namespace

const char* SSNMPRes::ToString(int result)
{
    // Indexed by the numeric value of SSNMPRes::E, so the order must follow the enum. A new result
    // needs an entry here and a higher bound in the check below.
    static const char* const texts[] = {"SUCCESS", "UNKNOWN",  "MISUSE",         "TIMEOUT",       "ADDRESS_ERROR",
                                        "BAD_PDU", "IO_ERROR", "PROTOCOL_ERROR", "SECURITY_ERROR"};
    if (result < 0 || result > 8) {
        return "UNDEFINED";
    }
    return texts[result];
}

int* SSNMP::DoGetCounter()
{
    return &g_use_count;
}

// The mutex is not recursive, so this must not be called by a thread that already holds it, for
// example inside an SNetSNMPLock.
bool SSNMP::DoInitialize()
{
    SMutexLocker lock(Inner::g_netsnmp_mutex);
    return Inner::InitializeNetSNMP();
}

// The stop applies even if an SNetSNMPLock, not the counter, started the library. A later
// SNetSNMPLock starts it again.
void SSNMP::DoDeinitialize()
{
    SMutexLocker lock(Inner::g_netsnmp_mutex);
    Inner::DeinitializeNetSNMP();
}

namespace Inner {

SMutex g_netsnmp_mutex;
// Set as the last step of the start and cleared as the last step of the stop, which makes a
// repeated call of either one harmless.
bool g_netsnmp_initialized = false;
namespace {

// The library sessions that net-snmp is inside right now (innermost last), and those closed
// meanwhile. Guarded by g_netsnmp_mutex.
std::vector<void*> g_dispatching;
// A handle waits here until g_dispatching no longer contains it. Until then the library session
// stays open and its handle stays valid.
std::vector<void*> g_deferred_closes;

// The same handle can be listed more than once when scopes nest, so one scope ending does not by
// itself make this false.
bool IsDispatching(void* handle)
{
    return std::find(g_dispatching.begin(), g_dispatching.end(), handle) != g_dispatching.end();
}

} // namespace

SDispatchScope::SDispatchScope(void* handle, std::vector<void*>* closed) : m_handle(handle), m_closed(closed)
{
    g_dispatching.push_back(handle);
}

SDispatchScope::~SDispatchScope()
{
    // Scopes nest: this one is the innermost of its session.
    const auto innermost = std::find(g_dispatching.rbegin(), g_dispatching.rend(), m_handle);
    if (innermost != g_dispatching.rend()) {
        // base() of a reverse iterator points one past its element, hence the step forward first.
        // With [A, B, A] and m_handle A, the match is the last A and index 2 is erased, leaving
        // [A, B]; A still counts as dispatching.
        g_dispatching.erase(std::next(innermost).base());
    }
    // Sessions closed from a callback are closed now that the library is done with them;
    // those that an outer scope is still inside wait for it.
    for (size_t i = 0; i < g_deferred_closes.size();) {
        void* handle = g_deferred_closes[i];
        if (IsDispatching(handle)) {
            ++i;
            continue;
        }
        // The entry leaves the list before the close, so the list never keeps a closed handle. The
        // index is not advanced, because the next entry has moved into this position.
        g_deferred_closes.erase(g_deferred_closes.begin() + static_cast<std::ptrdiff_t>(i));
        snmp_sess_close(handle);
        // The handles reported here are already closed. The receiver can compare them with its own
        // but must not pass them to the library again.
        if (m_closed != nullptr) {
            m_closed->push_back(handle);
        }
    }
}

void SDispatchScope::Close(void* handle)
{
    if (IsDispatching(handle)) {
        g_deferred_closes.push_back(handle);
    } else {
        snmp_sess_close(handle);
    }
}

// net-snmp passes callbacks its session structure, not the opaque handle, so each handle is mapped
// to its structure and the pointers are compared. The handles can be dereferenced here because
// Close postpones the closing of listed ones.
void* SDispatchScope::InnermostFor(const ::snmp_session* session)
{
    for (auto it = g_dispatching.rbegin(); it != g_dispatching.rend(); ++it) {
        if (snmp_sess_session(*it) == session) {
            return *it;
        }
    }
    return nullptr;
}

bool InitializeNetSNMP()
{
    if (g_netsnmp_initialized) {
        return true;
    }
    // These switches have to be set before init_snmp, which would otherwise already have read
    // configuration files and loaded persistent state.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    // Keeps the library from using SIGALRM for its timers, which would interfere with the signal
    // handling of the host process.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // A handler that drops every message, registered before the library starts; without it
    // the library falls back to standard error. snmp_disable_log() would remove it again.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    init_snmp("");
    snmp_disable_syslog();
    snmp_disable_filelog();
    snmp_disable_stderrlog();
    snmp_disable_calllog();
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // Adds a blank user to the library's USM list, which owns it from then on. If the allocation
    // fails the step is skipped and the start still counts as successful.
    struct usmUser* user = usm_create_user();
    if (user != nullptr) {
        usm_add_user(user);
    }
    g_netsnmp_initialized = true;
    return true;
}

void DeinitializeNetSNMP()
{
    if (!g_netsnmp_initialized) {
        return;
    }
    // This closes the sessions on the library's own list. Handles from the single-session calls
    // (snmp_sess_open) are not on it, so their owners must close them with snmp_sess_close.
    snmp_close_sessions();
    snmp_shutdown("");
    g_netsnmp_initialized = false;
}

// Folds the library's detailed codes into the toolkit's few results, for example SNMPERR_TOO_LONG
// into BAD_PDU and SNMPERR_BAD_SENDTO into IO_ERROR. A code that is not listed becomes UNKNOWN,
// and MISUSE is never produced here.
SSNMPRes::E TranslateSNMPError(int libraryError)
{
    switch (libraryError) {
    case SNMPERR_SUCCESS: return SSNMPRes::SUCCESS;
    case SNMPERR_BAD_ADDRESS: return SSNMPRes::ADDRESS_ERROR;
    case SNMPERR_TOO_LONG:
    case SNMPERR_V2_IN_V1:
    case SNMPERR_V1_IN_V2:
    case SNMPERR_BAD_REPEATERS:
    case SNMPERR_BAD_REPETITIONS:
    case SNMPERR_BAD_ASN1_BUILD:
    case SNMPERR_NO_VARS: return SSNMPRes::BAD_PDU;
    case SNMPERR_BAD_SENDTO: return SSNMPRes::IO_ERROR;
    case SNMPERR_BAD_PARSE:
    case SNMPERR_ASN_PARSE_ERR:
    case SNMPERR_USM_PARSEERROR:
    case SNMPERR_PROTOCOL: return SSNMPRes::PROTOCOL_ERROR;
    case SNMPERR_TIMEOUT: return SSNMPRes::TIMEOUT;
    case SNMPERR_UNKNOWN_SEC_MODEL:
    case SNMPERR_INVALID_MSG:
    case SNMPERR_UNKNOWN_ENG_ID:
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_NOT_IN_TIME_WINDOW:
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_SC_NOT_CONFIGURED:
    case SNMPERR_UNKNOWN_REPORT:
    case SNMPERR_USM_GENERICERROR:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
    case SNMPERR_USM_ENCRYPTIONERROR:
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
    case SNMPERR_USM_UNKNOWNENGINEID:
    case SNMPERR_USM_NOTINTIMEWINDOW:
    case SNMPERR_USM_DECRYPTIONERROR:
    case SNMPERR_KRB5: return SSNMPRes::SECURITY_ERROR;
    default: return SSNMPRes::UNKNOWN;
    }
}

// The text belongs to the library and must not be freed. It may sit in a static buffer, so copy it
// before another call can overwrite it.
const char* SNMPErrorToString(int libraryError)
{
    return snmp_api_errstring(libraryError);
}

int GetLastSNMPError(void* sessionHandle)
{
    int libError = 0, snmpError = 0;
    char* text = nullptr;
    // The library allocates the text for the caller, so it is freed even though only the number is
    // wanted. The number returned is the library's own error, the kind TranslateSNMPError takes,
    // and not the system errno.
    snmp_sess_error(sessionHandle, &libError, &snmpError, &text);
    free(text);
    return snmpError;
}

bool GetGlobalIPv6Address(const std::vector<NetSDK::SNetInterface>& interfaces, unsigned interfaceIndex,
                          NetSDK::SIPAddress& out)
{
    for (const NetSDK::SNetInterface& entry : interfaces) {
        // Only link-local addresses are passed over, so a unique local address is accepted too. If
        // the interface lists a link-local entry and then a global one, the second is returned.
        if (entry.address.family() == NetSDK::SNet::IPv6 && entry.index == interfaceIndex &&
            !entry.address.isLinkLocal()) {
            out = entry.address;
            return true;
        }
    }
    return false;
}

int TranslateSecurityLevel(int level)
{
    switch (level) {
    case 0: return SNMP_SEC_LEVEL_NOAUTH;
    case 1: return SNMP_SEC_LEVEL_AUTHNOPRIV;
    case 2: return SNMP_SEC_LEVEL_AUTHPRIV;
    // 0 lies outside the library's levels, which start at 1, so a caller can recognise an invalid
    // level.
    default: return 0;
    }
}

// The shift by one keeps 1 free for statuses that are not recognised: 2 becomes 3, 18 becomes 19,
// but 19 becomes 1.
int TranslatePDUErrorStatus(long libraryStatus)
{
    // -1 is the library's default for a status that was not set, so it counts as no error.
    if (libraryStatus == 0 || libraryStatus == -1) {
        return 0;
    }
    if (libraryStatus >= 1 && libraryStatus <= 18) {
        return static_cast<int>(libraryStatus) + 1;
    }
    return 1;
}

int TranslatePDUType(int type)
{
    switch (type) {
    case SSNMPPDU::TypeGet: return SNMP_MSG_GET;
    case SSNMPPDU::TypeGetNext: return SNMP_MSG_GETNEXT;
    case SSNMPPDU::TypeResponse: return SNMP_MSG_RESPONSE;
    case SSNMPPDU::TypeSet: return SNMP_MSG_SET;
    case SSNMPPDU::TypeGetBulk: return SNMP_MSG_GETBULK;
    // 0 is not a command of the library, so it marks a type that cannot be sent.
    default: return 0;
    }
}

int TranslatePDUCommand(int command)
{
    switch (command) {
    case SNMP_MSG_GET: return SSNMPPDU::TypeGet;
    case SNMP_MSG_GETNEXT: return SSNMPPDU::TypeGetNext;
    case SNMP_MSG_RESPONSE: return SSNMPPDU::TypeResponse;
    case SNMP_MSG_SET: return SSNMPPDU::TypeSet;
    case SNMP_MSG_GETBULK: return SSNMPPDU::TypeGetBulk;
    // Commands without a toolkit type, such as traps and informs, end up here.
    default: return SSNMPPDU::TypeUnknown;
    }
}

// Types without a case, TypeNull among them, become ASN_NULL. TypeNull therefore survives the way
// there and back through TranslateASNType, while TypeUnknown comes back as TypeNull.
unsigned char TranslateValueType(int type)
{
    switch (type) {
    case SSNMPValue::TypeNoSuchObject: return SNMP_NOSUCHOBJECT;
    case SSNMPValue::TypeNoSuchInstance: return SNMP_NOSUCHINSTANCE;
    case SSNMPValue::TypeEndOfMIBView: return SNMP_ENDOFMIBVIEW;
    case SSNMPValue::TypeInt32: return ASN_INTEGER;
    // Gauge32 and Unsigned32 share one ASN.1 tag, so one case covers both.
    case SSNMPValue::TypeUInt32: return ASN_GAUGE;
    case SSNMPValue::TypeCounter32: return ASN_COUNTER;
    case SSNMPValue::TypeCounter64: return ASN_COUNTER64;
    case SSNMPValue::TypeOctetString: return ASN_OCTET_STR;
    case SSNMPValue::TypeBitString: return ASN_BIT_STR;
    case SSNMPValue::TypeOid: return ASN_OBJECT_ID;
    case SSNMPValue::TypeIPv4Address: return ASN_IPADDRESS;
    case SSNMPValue::TypeTimeTicks: return ASN_TIMETICKS;
    default: return ASN_NULL;
    }
}

int TranslateASNType(unsigned char asnType)
{
    switch (asnType) {
    case ASN_INTEGER: return SSNMPValue::TypeInt32;
    case ASN_BIT_STR: return SSNMPValue::TypeBitString;
    case ASN_OCTET_STR: return SSNMPValue::TypeOctetString;
    case ASN_NULL: return SSNMPValue::TypeNull;
    case ASN_OBJECT_ID: return SSNMPValue::TypeOid;
    case ASN_IPADDRESS: return SSNMPValue::TypeIPv4Address;
    case ASN_COUNTER: return SSNMPValue::TypeCounter32;
    case ASN_GAUGE: return SSNMPValue::TypeUInt32;
    case ASN_TIMETICKS: return SSNMPValue::TypeTimeTicks;
    case ASN_COUNTER64: return SSNMPValue::TypeCounter64;
    case SNMP_NOSUCHOBJECT: return SSNMPValue::TypeNoSuchObject;
    case SNMP_NOSUCHINSTANCE: return SSNMPValue::TypeNoSuchInstance;
    case SNMP_ENDOFMIBVIEW: return SSNMPValue::TypeEndOfMIBView;
    default: return SSNMPValue::TypeUnknown;
    }
}

} // namespace Inner
} // namespace SNMPSDK2
} // namespace VelmoraFramework
