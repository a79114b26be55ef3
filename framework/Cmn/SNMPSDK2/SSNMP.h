// The toolkit's results, the process-wide net-snmp instance (its mutex and its counted
// start and stop) and the small shared functions of the inner layer.
#pragma once

#include <vector>

#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/Common/SMutex.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/NetSDK/SNetInterface.h"

struct snmp_session;

namespace VelmoraFramework {
namespace SNMPSDK2 {

struct SSNMPRes {
    enum E {
        SUCCESS = 0,
        UNKNOWN = 1,
        MISUSE = 2,
        TIMEOUT = 3,
        ADDRESS_ERROR = 4,
        BAD_PDU = 5,
        IO_ERROR = 6,
        PROTOCOL_ERROR = 7,
        SECURITY_ERROR = 8
    };
    // The result's name; "UNDEFINED" for any other number.
    static const char* ToString(int result);
};

// Policy of SCountedInitializer<SSNMP>: the first Initialize brings net-snmp up, the last
// Deinitialize shuts it down. The toolkit also brings the library up on first use.
class SSNMP {
public:
    static int* DoGetCounter();
    static bool DoInitialize();
    static void DoDeinitialize();
    static bool IsAdvancedCryptographySupported() { return true; }
};

typedef SCountedInitializer<SSNMP> SSNMPInitializer;

namespace Inner {

// Serialises every call into net-snmp, process-wide. Not recursive.
extern SMutex g_netsnmp_mutex;
extern bool g_netsnmp_initialized;

// While one lives, net-snmp is inside the library session `handle`: reading or timing it
// out for a reactor, or running a synchronous exchange on it. The callbacks it calls may
// close that very session (SSNMPSession::close, through Close below): the library session
// is then closed when the last scope of it ends, once the library is done with it. Scopes
// nest (a callback may run another reactor). Construct and destroy under g_netsnmp_mutex.
class SDispatchScope {
public:
    // `closed`, when given, receives the library sessions that the end of this scope closes.
    explicit SDispatchScope(void* handle, std::vector<void*>* closed = nullptr);
    ~SDispatchScope();
    SDispatchScope(const SDispatchScope&) = delete;
    SDispatchScope& operator=(const SDispatchScope&) = delete;

    // Closes the library session now, or, while a scope of it lives, when the last one ends.
    // Caller holds g_netsnmp_mutex.
    static void Close(void* handle);
    // The library session whose innermost scope is reading `session` (the library's view of
    // it); null when none is, as while a session is being opened. Caller holds
    // g_netsnmp_mutex.
    static void* InnermostFor(const ::snmp_session* session);

private:
    void* m_handle;
    std::vector<void*>* m_closed;
};

// Caller holds g_netsnmp_mutex.
bool InitializeNetSNMP();
void DeinitializeNetSNMP();

SSNMPRes::E TranslateSNMPError(int libraryError);
const char* SNMPErrorToString(int libraryError);
int GetLastSNMPError(void* sessionHandle);

// 0, 1, 2 (no auth, auth, auth and privacy) to the library's 1, 2, 3; anything else 0.
int TranslateSecurityLevel(int level);
// The library's error status to SSNMPPDU::ErrorStatus: 0 and -1 give 0, 1..18 give v + 1,
// anything else 1.
int TranslatePDUErrorStatus(long libraryStatus);
// SSNMPPDU::Type to the library's command and back.
int TranslatePDUType(int type);
int TranslatePDUCommand(int command);
// SSNMPValue::Type to the ASN.1 type byte and back.
unsigned char TranslateValueType(int type);
int TranslateASNType(unsigned char asnType);

// The first IPv6 address of the interface with that index that is not link-local. False
// (and `out` unchanged) when there is none. Needs no mutex.
bool GetGlobalIPv6Address(const std::vector<NetSDK::SNetInterface>& interfaces, unsigned interfaceIndex,
                          NetSDK::SIPAddress& out);

// Holds g_netsnmp_mutex for its scope and makes sure the library is up.
class SNetSNMPLock {
public:
    SNetSNMPLock()
    {
        g_netsnmp_mutex.lock();
        InitializeNetSNMP();
    }
    ~SNetSNMPLock() { g_netsnmp_mutex.unlock(); }
    SNetSNMPLock(const SNetSNMPLock&) = delete;
    SNetSNMPLock& operator=(const SNetSNMPLock&) = delete;
};

// Releases g_netsnmp_mutex, which the caller holds, for its scope and takes it again at the
// end: around user code that net-snmp calls back, which may use the library itself.
class SNetSNMPUnlock {
public:
    SNetSNMPUnlock() { g_netsnmp_mutex.unlock(); }
    ~SNetSNMPUnlock() { g_netsnmp_mutex.lock(); }
    SNetSNMPUnlock(const SNetSNMPUnlock&) = delete;
    SNetSNMPUnlock& operator=(const SNetSNMPUnlock&) = delete;
};

} // namespace Inner
} // namespace SNMPSDK2
} // namespace VelmoraFramework
