// One conversation with one SNMP agent (or one broadcast address) over UDP, on a
// single-session handle of net-snmp: v1, v2c or v3 USM, synchronous or asynchronous.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SIPAddress.h"
#include "framework/Cmn/SNMPSDK2/SSNMP.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"

struct snmp_session;
struct snmp_pdu;

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPSession;
class SSNMPConfigStorage;

// The outcome of an asynchronous request. Runs inside SSNMPReactor::run without the library
// mutex, so it may send, open and close sessions. True finishes the request; false keeps it
// open for further answers to the same request id (several agents answering one
// broadcast) until it times out. Every request gets exactly one final call: a true return,
// or an error or time-out (with an invalid PDU).
class SSNMPCallback {
public:
    virtual ~SSNMPCallback() {}
    virtual bool operator()(SSNMPRes::E result, SSNMPSession& session, unsigned requestId, const SSNMPPDU& pdu) = 0;
};

// One responder seen by discovery: the answering endpoint (for an IPv6 link-local responder,
// the global address derived for it where one is known), the responder's own link-local
// endpoint as received (else the unspecified endpoint of its family), and the local address
// on which the answer arrived.
struct SSNMPHost {
    SSNMPHost() : remote(0, NetSDK::SNet::IPv4), linkLocal(0, NetSDK::SNet::IPv4), local(NetSDK::SNet::IPv4) {}
    // Orders responders so that one device answering on several sessions counts once: by the
    // link-local address when the answering address is IPv6 and a link-local address is
    // known, else by the answering address. Ports and local addresses take no part.
    bool operator<(const SSNMPHost& other) const;

    NetSDK::SEndpoint remote;
    NetSDK::SEndpoint linkLocal;
    NetSDK::SIPAddress local;
};

class SSNMPSession {
public:
    SSNMPSession();
    ~SSNMPSession();

    bool isOpened() const { return m_handle != nullptr; }
    static bool IsRequestPDU(const SSNMPPDU& pdu);

    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SIPAddress& localAddress, bool broadcast);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SIPAddress& localAddress, bool broadcast);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, const NetSDK::SEndpoint& remote,
                     const NetSDK::SIPAddress& localAddress, bool broadcast);

    // Blocks (holding the library mutex) until the answer, the time-out or an error.
    SSNMPRes::E sendSync(const SSNMPPDU& request, SSNMPPDU& response);
    // The callback is called from SSNMPReactor::run; a failure that the library reports
    // while sending is this call's result instead, and the request is then not outstanding.
    SSNMPRes::E sendAsync(const SSNMPPDU& request, SSNMPCallback& callback);
    // Drops outstanding requests without calling their callbacks.
    void close();

    NetSDK::SEndpoint getLocalEndpoint() const;
    const NetSDK::SEndpoint& getRemoteEndpoint() const { return m_remote; }
    bool isBroadcast() const { return m_broadcast; }
    // The library single-session handle (null while not open).
    void* handle() const { return m_handle; }

    static SSNMPRes::E Create(SSNMPSession& session, const NetSDK::SIPAddress& address,
                              SSharedPtr<SSNMPConfigStorage>& storage, unsigned timeout, unsigned retries,
                              bool saveDefault);

private:
    SSNMPSession(const SSNMPSession&) = delete;
    SSNMPSession& operator=(const SSNMPSession&) = delete;

    struct PendingRequest {
        SSNMPCallback* callback;
        unsigned requestId;
        bool inSend;     // inside snmp_sess_async_send: failures become sendAsync's result
        int failedOp;    // the library operation reported while sending (0: none)
        int failedError; // the library error code of that failure
    };

    static SSNMPRes::E openIsConsistent(const NetSDK::SEndpoint& remote, const NetSDK::SIPAddress& local,
                                        bool broadcast);
    template <class Settings>
    SSNMPRes::E openCommunity(long version, const Settings& settings, const NetSDK::SEndpoint& remote,
                              const NetSDK::SEndpoint& local, bool broadcast);
    SSNMPRes::E libraryOpen(void* record, const NetSDK::SEndpoint& remote, const NetSDK::SEndpoint& local,
                            bool broadcast);
    // net-snmp's callback for asynchronous requests; the library mutex is held on entry.
    static int Trampoline(int operation, ::snmp_session* librarySession, int requestId, ::snmp_pdu* pdu, void* magic);

    void* m_handle;
    NetSDK::SEndpoint m_remote;
    bool m_broadcast;
    std::map<uintptr_t, PendingRequest> m_requests; // guarded by the library mutex
    std::vector<unsigned char> m_authLocalKey;      // localized keys the library points at
    std::vector<unsigned char> m_privLocalKey;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
