/*
 * Opens, uses and closes SNMP v1, v2c and v3 sessions on net-snmp, sending requests either
 * blocking or with a callback. An open call turns settings into a library record, checks the
 * endpoints, and hands the record to a common routine that creates the transport, adjusts the
 * socket and stores the handle only when all of it succeeded. Asynchronous requests are kept in a
 * table under a numeric token, and the library's callback finds its way back through the session
 * pointer in the record and that token. Library calls run under one lock, which is released while
 * a user callback runs. Closing empties the table first, so no callback runs for requests still
 * outstanding.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPSession.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "framework/Cmn/NetSDK/SNetRes.h"
#include "framework/Cmn/NetSDK/SSocket.h"
#include "framework/Cmn/SNMPSDK2/SSNMPConfigStorage.h"
#include "framework/Cmn/SNMPSDK2/SSNMPDatagram.h"
#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;

// Used by Create for the version 1 session it opens when the storage holds no SNMP version.
const char* const g_default_community = "tundra";

namespace {

// Counted in characters and inclusive: a passphrase of 8 is accepted, one of 7 is refused before
// any key is derived.
const unsigned kMinPassphrase = 8;
// Upper limit in bytes for a key given directly, master or localized. Derived keys don't pass
// through this check.
const size_t kMaxKey = 32;
// Both engine id limits are inclusive. The error message in SetEngineId spells out 5 and 32 as
// text, so it has to change together with these constants.
const size_t kMinEngineId = 5;
const size_t kMaxEngineId = 32;

// Source of the tokens that stand for asynchronous requests. It is atomic because sendAsync
// increments it before taking the library lock. The counter is shared by all sessions, and the
// first token handed out is 1.
std::atomic<uintptr_t> g_next_token{0};

// The library's text of an error code, copied (the library may format it into a shared
// buffer). The caller holds the library mutex.
std::string ErrorText(int libraryError)
{
    // A null text becomes an empty string, so callers can log the result without a check.
    const char* text = Inner::SNMPErrorToString(libraryError);
    return text != nullptr ? std::string(text) : std::string();
}

SEndpoint NotOpenRemote()
{
    // The remote endpoint of a closed session, used by the constructor and by close(). Its IPv4
    // family is also what getLocalEndpoint reports while nothing is open.
    return SEndpoint(SIPAddress(SNet::IPv4), 0);
}

// The result of a library operation reported instead of an answer.
SSNMPRes::E OperationResult(int operation, int libraryError)
{
    // The operation decides first and the library's code only refines it: a failed send is
    // IO_ERROR whatever the code. The default branch serves a REPORT that arrived during a send,
    // where the code is the report type; code 0 there gives UNKNOWN.
    switch (operation) {
    case NETSNMP_CALLBACK_OP_SEND_FAILED: return SSNMPRes::IO_ERROR;
    case NETSNMP_CALLBACK_OP_SEC_ERROR: {
        SSNMPRes::E translated = Inner::TranslateSNMPError(libraryError);
        return translated == SSNMPRes::SECURITY_ERROR ? translated : SSNMPRes::SECURITY_ERROR;
    }
    case NETSNMP_CALLBACK_OP_TIMED_OUT: return SSNMPRes::TIMEOUT;
    default: return libraryError != 0 ? Inner::TranslateSNMPError(libraryError) : SSNMPRes::UNKNOWN;
    }
}

// The address a responder is known by (see SSNMPHost::operator<).
SIPAddress HostKey(const SSNMPHost& host)
{
    // An IPv6 responder with a known link-local address is identified by that address, so answers
    // from two of its global addresses count as one host. IPv4 hosts, and IPv6 hosts without a
    // link-local address, fall back to the remote address.
    if (host.remote.family() == SNet::IPv6 && !host.linkLocal.address().isUnspecified()) {
        return host.linkLocal.address();
    }
    return host.remote.address();
}

} // namespace

// Orders hosts by their key address alone. Two entries with the same key are equivalent even if
// their other fields differ, so an ordered set or map keeps just one of them.
bool SSNMPHost::operator<(const SSNMPHost& other) const
{
    return HostKey(*this) < HostKey(other);
}

SSNMPSession::SSNMPSession() : m_handle(nullptr), m_remote(NotOpenRemote()), m_broadcast(false) {}

SSNMPSession::~SSNMPSession()
{
    // Closing here detaches the library session from this object before its memory goes, so a late
    // library callback can't reach a destroyed session.
    close();
}

// Gate for sendSync and sendAsync: only PDU types that expect an answer may be sent. Any type not
// listed is refused, so a new request type has to be added here before it can be used.
bool SSNMPSession::IsRequestPDU(const SSNMPPDU& pdu)
{
    switch (pdu.getType()) {
    case SSNMPPDU::TypeGet:
    case SSNMPPDU::TypeGetNext:
    case SSNMPPDU::TypeSet:
    case SSNMPPDU::TypeGetBulk: return true;
    default: return false;
    }
}

// Checks the address pair before a library record is built. The two families are treated
// differently: an IPv4 remote needs an IPv4 local address even when that is unspecified, while an
// IPv6 remote accepts an unspecified local address of either family. So an IPv4 remote with an
// unspecified IPv6 local address gives MISUSE, and the reverse gives SUCCESS.
SSNMPRes::E SSNMPSession::openIsConsistent(const SEndpoint& remote, const SIPAddress& local, bool broadcast)
{
    if (remote.address().isUnspecified()) {
        // On Linux a datagram to 0.0.0.0 or :: reaches this machine: never a printer.
        SNMP2_ERROR("[ERROR] SSNMPSession::openIsConsistent: remote address must not be unspecified");
        return SSNMPRes::ADDRESS_ERROR;
    }
    if (remote.af() == AF_INET) {
        if (local.family() != SNet::IPv4) {
            SNMP2_ERROR("[ERROR] SSNMPSession::openIsConsistent: local address must be of IPv4 type for IPv4 "
                        "type remote endpoint");
            return SSNMPRes::MISUSE;
        }
        return SSNMPRes::SUCCESS;
    }
    if (remote.af() == AF_INET6) {
        if (broadcast) {
            SNMP2_ERROR("[ERROR] SSNMPSession::openIsConsistent: IPv6 doesn't support broadcast");
            return SSNMPRes::MISUSE;
        }
        if (!local.isUnspecified() && local.family() != SNet::IPv6) {
            SNMP2_ERROR("[ERROR] SSNMPSession::openIsConsistent: local address must be of IPv6 type for IPv6 "
                        "type remote endpoint");
            return SSNMPRes::MISUSE;
        }
        return SSNMPRes::SUCCESS;
    }
    // A remote of any other family ends here, without a log message.
    return SSNMPRes::MISUSE;
}

namespace {

// "udp:" or "udp6:" and the remote endpoint's text; false for any other family.
bool PeerName(const SEndpoint& remote, TVFString<char>& out)
{
    // The prefix selects the library's transport domain, so the IPv6 transport is used for an IPv6
    // remote. On an unsupported family the output is left untouched.
    if (remote.af() == AF_INET) {
        out = "udp:";
    } else if (remote.af() == AF_INET6) {
        out = "udp6:";
    } else {
        return false;
    }
    out += remote.toString();
    return true;
}

// Opens the record's library session as the library's own open does (a UDP transport for the
// peer name, bound to the record's local name only: the library's client-address setting is
// put aside meanwhile; broadcasts allowed when the record asks), with the toolkit's parse step
// (Inner::ParseReceived) for every datagram it receives. Null on failure, with the library's
// error code and text.
void* OpenWithCheckedParse(netsnmp_session& record, int& error, std::string& errorText)
{
    // The lock covers the whole sequence because the client-address setting is global to the
    // library. Another open running between the change and the restore would bind to this record's
    // local name.
    Inner::SNetSNMPLock lock;
    // Cleared so that the error read at the end belongs to this attempt.
    record.s_snmp_errno = 0;
    record.s_errno = 0;
    const char* current = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR);
    const bool hadClientAddress = current != nullptr;
    // The text has to be copied: setting a new value frees the string that the library returned,
    // so the pointer can't be used for the restore.
    const std::string saved = hadClientAddress ? current : "";
    // A null local name clears the setting for the duration of the open, so the library chooses
    // the local address itself.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR, record.localname);
    netsnmp_transport* transport =
        netsnmp_tdomain_transport_full("snmp", record.peername, record.local_port, "udp,udp6", nullptr);
    // Taken before the setting is restored, since that call may change errno.
    const int transportErrno = errno;
    // Restored before the transport is examined, so the failure paths leave the global setting as
    // it was too. If there was none before, null removes it again.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_CLIENT_ADDR,
                          hadClientAddress ? saved.c_str() : nullptr);
    void* handle = nullptr;
    if (transport == nullptr) {
        record.s_snmp_errno = SNMPERR_BAD_ADDRESS;
        record.s_errno = transportErrno;
    } else if (netsnmp_sess_config_and_open_transport(&record, transport) == SNMPERR_SUCCESS) {
        // The transport doesn't belong to a library session yet at this point, so a failed option
        // means closing and freeing it here. errno is saved first because closing could overwrite
        // it.
        int on = 1;
        if ((record.flags & SNMP_FLAGS_UDP_BROADCAST) != 0 &&
            setsockopt(transport->sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
            record.s_snmp_errno = SNMPERR_BAD_ADDRESS;
            record.s_errno = errno;
            transport->f_close(transport);
            netsnmp_transport_free(transport);
        } else {
            // The library takes the transport over, also when it fails.
            handle = snmp_sess_add_ex(&record, transport, nullptr, Inner::ParseReceived, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
        }
    }
    // One place collects the error for all failure paths from the record. The library allocates
    // the text, so it is copied and then freed. On success the caller's error code and text stay
    // untouched.
    if (handle == nullptr) {
        int libError = 0;
        char* text = nullptr;
        snmp_error(&record, &libError, &error, &text);
        errorText = text != nullptr ? text : "";
        free(text);
    }
    return handle;
}

// Binds the session's socket to the unspecified IPv6 local endpoint, unless the library has
// bound it already (a second bind would fail).
SSNMPRes::E BindIPv6Socket(void* handle, const SEndpoint& local)
{
    Inner::SNetSNMPLock lock;
    netsnmp_transport* transport = snmp_sess_transport(handle);
    // Without a transport there is no socket to bind, which counts as success here; ReplaceSocket
    // treats the same situation as a failure.
    if (transport == nullptr) {
        return SSNMPRes::SUCCESS;
    }
    NetSDK::SDatagramSocket socket;
    // The wrapper only borrows the library's descriptor. The detach further down gives it back,
    // and every path after this attach has to go through it, because the library goes on using the
    // socket.
    socket.attach(transport->sock);
    SEndpoint bound(0, SNet::IPv6);
    // A nonzero port shows that the socket is bound. For example, a reported port of 40000 skips
    // the bind, while port 0 leads to one.
    const bool alreadyBound = socket.getLocalEndpoint(bound) == 0 && bound.port() != 0;
    const int rc = alreadyBound ? 0 : socket.bind(local, false);
    socket.detach();
    if (rc != 0) {
        SNMP2_ERROR("[ERROR] SessionBind error '%ts", NetSDK::SNetRes::ToString(rc));
        return SSNMPRes::ADDRESS_ERROR;
    }
    return SSNMPRes::SUCCESS;
}

// Replaces the session's socket by one bound to the local endpoint, with the old socket's
// broadcast and address-reuse options.
SSNMPRes::E ReplaceSocket(void* handle, const SEndpoint& remote, const SEndpoint& local)
{
    // Replaces the descriptor inside the transport, so the library session goes on without
    // noticing. A failure after the old socket is closed leaves the transport without a socket;
    // the caller must then close the library session, as libraryOpen does.
    Inner::SNetSNMPLock lock;
    netsnmp_transport* transport = snmp_sess_transport(handle);
    // A replacement was asked for and can't be carried out, so this is an error.
    if (transport == nullptr) {
        return SSNMPRes::UNKNOWN;
    }
    NetSDK::SDatagramSocket old;
    old.attach(transport->sock);
    // Both options are read before the old socket closes, since they can't be queried afterwards.
    // Reuse is applied with the bind and broadcast after it.
    bool broadcastOption = false, reuseOption = false;
    old.getBroadcast(broadcastOption);
    old.getReuseAddress(reuseOption);
    old.close();
    // Marks the transport as having no socket. If a later step fails, closing the library session
    // must not close the old descriptor number again, as it may already belong to another file.
    transport->sock = -1;
    // An unspecified local address means any address of the remote's family: a socket of
    // the other family could not send to the remote at all.
    const SEndpoint bindTo = local.address().isUnspecified() && local.family() != remote.family()
                                 ? SEndpoint(local.port(), remote.family())
                                 : local;
    // The socket takes the family of the adjusted endpoint. An unspecified IPv4 local address with
    // port 5000 and an IPv6 remote thus gives an IPv6 socket on port 5000.
    NetSDK::SDatagramSocket replacement;
    int rc = replacement.open(bindTo.family());
    if (rc != 0) {
        SNMP2_ERROR("[ERROR] SDatagramSocket.open error: %d, '%s'", rc, NetSDK::SNetRes::ToString(rc));
        return SSNMPRes::IO_ERROR;
    }
    if ((rc = replacement.bind(bindTo, reuseOption)) != 0) {
        SNMP2_ERROR("[ERROR] SDatagramSocket.bind error: %d, '%s'", rc, NetSDK::SNetRes::ToString(rc));
        return SSNMPRes::IO_ERROR;
    }
    if ((rc = replacement.setBroadcast(broadcastOption)) != 0) {
        SNMP2_ERROR("[ERROR] SDatagramSocket.setBroadcast error: %d, '%s'", rc, NetSDK::SNetRes::ToString(rc));
        return SSNMPRes::IO_ERROR;
    }
    // Ownership moves to the transport. Without the detach, the wrapper and the library would both
    // hold the same descriptor.
    transport->sock = replacement.detach();
    return SSNMPRes::SUCCESS;
}

} // namespace

// Last stage shared by all open methods. The pointer must refer to an initialised netsnmp_session
// whose version, credentials and myvoid are filled in, and the texts it points at must live until
// this returns. The members change only on full success, so a failed open leaves the session
// closed and ready for another try.
SSNMPRes::E SSNMPSession::libraryOpen(void* recordPointer, const SEndpoint& remote, const SEndpoint& local,
                                      bool broadcast)
{
    netsnmp_session& record = *static_cast<netsnmp_session*>(recordPointer);
    TVFString<char> peer, localName;
    if (!PeerName(remote, peer)) {
        return SSNMPRes::UNKNOWN;
    }
    record.peername = peer.data();
    // Only IPv4 hands the local address to the library. A given IPv6 address is applied later by
    // replacing the socket.
    if (!local.address().isUnspecified() && remote.af() == AF_INET) {
        localName = local.address().toString(true);
        record.localname = localName.data();
    }
    if (broadcast) {
        record.flags |= SNMP_FLAGS_UDP_BROADCAST;
    }
    int error = 0;
    std::string errorText;
    void* handle = OpenWithCheckedParse(record, error, errorText);
    // Both pointers refer to strings local to this function, so they are cleared before the
    // caller's record could outlive them.
    record.peername = nullptr;
    record.localname = nullptr;
    if (handle == nullptr) {
        SNMP2_ERROR("[ERROR] SessionOpen error: %d, '%s'", error, errorText.c_str());
        return Inner::TranslateSNMPError(error);
    }

    SSNMPRes::E result = SSNMPRes::SUCCESS;
    // Applies when the caller passed an unspecified address of the IPv6 family. An unspecified
    // IPv4 one, such as Create passes, leaves the library's socket as it is at this step.
    if (local.address().isUnspecified() && local.af() == AF_INET6) {
        result = BindIPv6Socket(handle, local);
    }
    // A fixed local port, or an IPv6 session from a given address (a link-local one sends its
    // multicasts on that address's link only when its socket is bound there, scope included):
    // the library's socket is replaced by one bound to the local endpoint.
    const bool fromGivenIPv6Address = remote.af() == AF_INET6 && !local.address().isUnspecified();
    // With an IPv4 remote and local port 0 the library's own socket stays. Local port 5000 forces
    // a replacement for either family, even if the IPv6 bind above has just been done.
    if (result == SSNMPRes::SUCCESS && (local.port() != 0 || fromGivenIPv6Address)) {
        result = ReplaceSocket(handle, remote, local);
    }
    if (result != SSNMPRes::SUCCESS) {
        // The library session is not kept: close it at once.
        Inner::SNetSNMPLock lock;
        snmp_sess_close(handle);
        return result;
    }
    // The handle is stored after every step that can fail, so an open session has its final
    // socket.
    m_handle = handle;
    m_remote = remote;
    m_broadcast = broadcast;
    return SSNMPRes::SUCCESS;
}

// The v1 and v2c settings have the same field names, so one body serves both and only the version
// number differs. An empty community is refused as MISUSE before the endpoints are checked.
template <class Settings>
SSNMPRes::E SSNMPSession::openCommunity(long version, const Settings& settings, const SEndpoint& remote,
                                        const SEndpoint& local, bool broadcast)
{
    if (isOpened() || settings.community.empty()) {
        return SSNMPRes::MISUSE;
    }
    SSNMPRes::E consistent = openIsConsistent(remote, local.address(), broadcast);
    if (consistent != SSNMPRes::SUCCESS) {
        return consistent;
    }
    netsnmp_session record;
    // A modifiable copy, because the record takes a non-const pointer. It has to stay alive until
    // libraryOpen returns.
    TVFString<char> community(settings.community);
    {
        // Held just for the initialisation; the steps in libraryOpen that call the library take
        // the lock themselves.
        Inner::SNetSNMPLock lock;
        snmp_sess_init(&record);
    }
    record.version = version;
    // The library counts in microseconds and the settings in milliseconds: 2000 becomes 2,000,000.
    // The cast comes first so that the multiplication is done in long.
    record.timeout = static_cast<long>(settings.timeout) * 1000;
    record.retries = static_cast<int>(settings.retries);
    // The library session keeps this pointer and Trampoline reads it back, so the object must stay
    // at the same address while it is open. close() sets it to null.
    record.myvoid = this;
    record.community = reinterpret_cast<u_char*>(community.data());
    record.community_len = community.length();
    return libraryOpen(&record, remote, local, broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv1SessionSettings& settings, const SEndpoint& remote, const SEndpoint& local,
                               bool broadcast)
{
    return openCommunity(SNMP_VERSION_1, settings, remote, local, broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv2cSessionSettings& settings, const SEndpoint& remote, const SEndpoint& local,
                               bool broadcast)
{
    return openCommunity(SNMP_VERSION_2c, settings, remote, local, broadcast);
}

// The overloads taking an address pass local port 0, which leaves the choice of port to the
// system.
SSNMPRes::E SSNMPSession::open(const SSNMPv1SessionSettings& settings, const SEndpoint& remote,
                               const SIPAddress& localAddress, bool broadcast)
{
    return open(settings, remote, SEndpoint(localAddress, 0), broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv2cSessionSettings& settings, const SEndpoint& remote,
                               const SIPAddress& localAddress, bool broadcast)
{
    return open(settings, remote, SEndpoint(localAddress, 0), broadcast);
}

SSNMPRes::E SSNMPSession::open(const SSNMPv3USMSessionSettings& settings, const SEndpoint& remote,
                               const SIPAddress& localAddress, bool broadcast)
{
    return open(settings, remote, SEndpoint(localAddress, 0), broadcast);
}

namespace {

// The secret of one direction (authentication or privacy) into the session record.
SSNMPRes::E SetSecret(const char* what, SSNMPv3USM::SecurityKeyForm form, const TVFString<char>& passphrase,
                      const std::vector<unsigned char>& key, const oid* hash, size_t hashLength, u_char* keyBuffer,
                      size_t& keyLength, u_char*& localKey, size_t& localKeyLength)
{
    // Fills one of two places. A passphrase or master key goes into keyBuffer with its length in
    // keyLength, and the library localizes it for the engine later. A localized key uses the same
    // buffer but is announced through localKey, leaving keyLength alone. A missing secret is
    // MISUSE, one of the wrong length SECURITY_ERROR.
    switch (form) {
    case SSNMPv3USM::KeyFormPassphrase: {
        if (passphrase.empty()) {
            SNMP2_ERROR("[ERROR] SessionOpen: security %s passphrase must be specified", what);
            return SSNMPRes::MISUSE;
        }
        // Checked here so that a short passphrase gets its own message instead of a general key
        // derivation error.
        if (passphrase.length() < kMinPassphrase) {
            SNMP2_ERROR("[ERROR] SessionOpen: security %s passphrase must be at least %d characters long", what,
                        static_cast<int>(kMinPassphrase));
            return SSNMPRes::SECURITY_ERROR;
        }
        // net-snmp 5.9 wants room for its largest hash block (64 bytes); the length it
        // produces is the key's length.
        size_t produced = USM_AUTH_KU_LEN;
        int rc;
        std::string errorText;
        {
            Inner::SNetSNMPLock lock;
            // Hashes the passphrase into the master key. The error text is fetched while the lock
            // is still held, and logging waits until it is released.
            rc = generate_Ku(hash, static_cast<u_int>(hashLength), reinterpret_cast<const u_char*>(passphrase.c_str()),
                             passphrase.length(), keyBuffer, &produced);
            if (rc != SNMPERR_SUCCESS) errorText = ErrorText(rc);
        }
        if (rc != SNMPERR_SUCCESS) {
            SNMP2_ERROR("[ERROR] SessionOpen %s generate_Ku error: %d, '%s'", what, rc, errorText.c_str());
            return SSNMPRes::SECURITY_ERROR;
        }
        // The length goes in as the room available and comes back as the digest size: 64 becomes
        // 16 for MD5 and 20 for SHA-1.
        keyLength = produced;
        return SSNMPRes::SUCCESS;
    }
    case SSNMPv3USM::KeyFormMasterKey:
    case SSNMPv3USM::KeyFormLocalizedKey: {
        const char* kind = form == SSNMPv3USM::KeyFormMasterKey ? "master" : "localized";
        if (key.empty()) {
            SNMP2_ERROR("[ERROR] SessionOpen: security %s %s key must be specified", what, kind);
            return SSNMPRes::MISUSE;
        }
        // Tested before the copy into the record's fixed-size buffer: 32 bytes pass, 33 are
        // refused.
        if (key.size() > kMaxKey) {
            SNMP2_ERROR("[ERROR] SessionOpen: security %s %s key cannot exceed %d bytes", what, kind,
                        static_cast<int>(kMaxKey));
            return SSNMPRes::SECURITY_ERROR;
        }
        std::memcpy(keyBuffer, key.data(), key.size());
        if (form == SSNMPv3USM::KeyFormMasterKey) {
            keyLength = key.size();
        } else {
            // Points into the record's own buffer for now. KeepLocalizedKeys must move the key to
            // longer-lived memory before the record is opened.
            localKey = keyBuffer;
            localKeyLength = key.size();
        }
        return SSNMPRes::SUCCESS;
    }
    default: return SSNMPRes::UNKNOWN;
    }
}

} // namespace

namespace {

// The texts of v3 settings that the record points at until the library has copied them.
struct V3Names {
    // Copies are needed because the settings are const while the record wants modifiable pointers.
    // The object must outlive the libraryOpen call that uses the record.
    explicit V3Names(const SSNMPv3USMSessionSettings& settings)
        : securityEngineId(settings.securityEngineId), contextEngineId(settings.contextEngineId),
          contextName(settings.contextName), userName(settings.credentials.userName)
    {}
    TVFString<char> securityEngineId, contextEngineId, contextName, userName;
};

// An engine id, when one is given, has 5 to 32 characters, passed as raw bytes.
bool SetEngineId(const char* what, TVFString<char>& id, u_char*& field, size_t& fieldLength)
{
    // An absent id is valid and leaves the record's field as initialised; for the security engine
    // id, the library then discovers the agent's own.
    if (id.empty()) {
        return true;
    }
    if (id.length() < kMinEngineId || id.length() > kMaxEngineId) {
        SNMP2_ERROR("[ERROR] SSNMPSession::open: %s engine id must be between 5 and 32 characters long", what);
        return false;
    }
    // The characters are used as they are, with no hexadecimal decoding: a text of ten hex digits
    // is a ten-byte id, not a five-byte one.
    field = reinterpret_cast<u_char*>(id.data());
    fieldLength = id.length();
    return true;
}

// Engine ids, context name and user name; MISUSE for an engine id of the wrong length.
SSNMPRes::E SetNames(V3Names& names, netsnmp_session& record)
{
    // The security id is checked first, so if both are wrong only that one is logged.
    if (!SetEngineId("security", names.securityEngineId, record.securityEngineID, record.securityEngineIDLen) ||
        !SetEngineId("context", names.contextEngineId, record.contextEngineID, record.contextEngineIDLen)) {
        return SSNMPRes::MISUSE;
    }
    // Empty names are skipped, so the record keeps the values from its initialisation.
    if (!names.contextName.empty()) {
        record.contextName = names.contextName.data();
        record.contextNameLen = names.contextName.length();
    }
    if (!names.userName.empty()) {
        record.securityName = names.userName.data();
        record.securityNameLen = names.userName.length();
    }
    return SSNMPRes::SUCCESS;
}

// Must run before any secret is set, because both the authentication and the privacy key are
// derived with the hash chosen here. SHA-1 depends on advanced cryptography support; MD5 doesn't.
SSNMPRes::E SetAuthProtocol(const SSNMPv3USMCredentials& c, netsnmp_session& record)
{
    if (c.authProtocol == SSNMPv3USM::AuthMD5) {
        record.securityAuthProto = usmHMACMD5AuthProtocol;
    } else if (c.authProtocol == SSNMPv3USM::AuthSHA1) {
        if (!SSNMP::IsAdvancedCryptographySupported()) {
            SNMP2_ERROR("[ERROR] SessionOpen: you need to have advanced cryptography support in order to use "
                        "HMACSHA1");
            return SSNMPRes::SECURITY_ERROR;
        }
        record.securityAuthProto = usmHMACSHA1AuthProtocol;
    } else {
        return SSNMPRes::UNKNOWN;
    }
    // The MD5 constant serves SHA-1 as well, since both protocol identifiers have the same number
    // of elements.
    record.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
    return SSNMPRes::SUCCESS;
}

// The privacy protocol and secret; the key is derived with the authentication hash.
SSNMPRes::E SetPrivacy(const SSNMPv3USMCredentials& c, netsnmp_session& record)
{
    // Applies to DES as well as AES, so without this support no AuthPriv session can be opened.
    if (!SSNMP::IsAdvancedCryptographySupported()) {
        SNMP2_ERROR("[ERROR] SessionOpen: you need to have advanced cryptography support in order to use "
                    "privacy");
        return SSNMPRes::SECURITY_ERROR;
    }
    if (c.privProtocol == SSNMPv3USM::PrivDES) {
        record.securityPrivProto = usmDESPrivProtocol;
    } else if (c.privProtocol == SSNMPv3USM::PrivAES) {
        record.securityPrivProto = usmAESPrivProtocol;
    } else {
        return SSNMPRes::UNKNOWN;
    }
    // The DES and AES identifiers are equally long, so one constant covers both.
    record.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
    return SetSecret("priv", c.privKeyForm, c.privPassphrase, c.privKey, record.securityAuthProto,
                     record.securityAuthProtoLen, record.securityPrivKey, record.securityPrivKeyLen,
                     record.securityPrivLocalKey, record.securityPrivLocalKeyLen);
}

// Security level, protocols and secrets. Privacy comes before authentication, so a session
// with two bad secrets reports the privacy one.
SSNMPRes::E SetSecurity(const SSNMPv3USMCredentials& c, netsnmp_session& record)
{
    // Zero means the level has no library equivalent, and nothing is written to the record.
    const int level = Inner::TranslateSecurityLevel(c.securityLevel);
    if (level == 0) {
        return SSNMPRes::UNKNOWN;
    }
    record.securityLevel = level;
    // Other levels need no keys, so protocols and secrets in the credentials are ignored, even
    // invalid ones.
    if (c.securityLevel != SSNMPv3USM::AuthNoPriv && c.securityLevel != SSNMPv3USM::AuthPriv) {
        return SSNMPRes::SUCCESS;
    }
    // The protocol comes first because SetPrivacy reads the hash from the record. With AuthPriv
    // and two passphrases of 5 characters, the privacy one is logged and returned, and the
    // authentication one isn't examined.
    SSNMPRes::E result = SetAuthProtocol(c, record);
    if (result == SSNMPRes::SUCCESS && c.securityLevel == SSNMPv3USM::AuthPriv) {
        result = SetPrivacy(c, record);
    }
    if (result != SSNMPRes::SUCCESS) {
        return result;
    }
    return SetSecret("auth", c.authKeyForm, c.authPassphrase, c.authKey, record.securityAuthProto,
                     record.securityAuthProtoLen, record.securityAuthKey, record.securityAuthKeyLen,
                     record.securityAuthLocalKey, record.securityAuthLocalKeyLen);
}

// net-snmp keeps the caller's pointer to a localized key (it copies everything else): the
// keys move into blocks that the session keeps for as long as the library session lives.
void KeepLocalizedKeys(netsnmp_session& record, std::vector<unsigned char>& authKey,
                       std::vector<unsigned char>& privKey)
{
    // A null pointer means the key was not given in localized form, and the vector stays empty.
    // Once the record points at a vector's data, that vector must not grow or be reassigned while
    // the library uses the key.
    if (record.securityAuthLocalKey != nullptr) {
        authKey.assign(record.securityAuthLocalKey, record.securityAuthLocalKey + record.securityAuthLocalKeyLen);
        record.securityAuthLocalKey = authKey.data();
    }
    if (record.securityPrivLocalKey != nullptr) {
        privKey.assign(record.securityPrivLocalKey, record.securityPrivLocalKey + record.securityPrivLocalKeyLen);
        record.securityPrivLocalKey = privKey.data();
    }
}

} // namespace

// Builds the v3 record in steps that depend on each other: names, security, moving the localized
// keys, then the shared open. The first failing step decides the result, and a failure before
// libraryOpen leaves no library session behind.
SSNMPRes::E SSNMPSession::open(const SSNMPv3USMSessionSettings& settings, const SEndpoint& remote,
                               const SEndpoint& local, bool broadcast)
{
    if (isOpened()) {
        return SSNMPRes::MISUSE;
    }
    SSNMPRes::E result = openIsConsistent(remote, local.address(), broadcast);
    if (result != SSNMPRes::SUCCESS) {
        return result;
    }
    netsnmp_session record;
    {
        Inner::SNetSNMPLock lock;
        snmp_sess_init(&record);
    }
    record.version = SNMP_VERSION_3;
    record.timeout = static_cast<long>(settings.timeout) * 1000;
    record.retries = static_cast<int>(settings.retries);
    record.myvoid = this;
    record.engineBoots = settings.engineBoots;
    record.engineTime = settings.engineTime;
    V3Names names(settings);
    result = SetNames(names, record);
    if (result == SSNMPRes::SUCCESS) {
        result = SetSecurity(settings.credentials, record);
    }
    if (result != SSNMPRes::SUCCESS) {
        return result;
    }
    // Filled as locals first, so a failed open doesn't touch the members. In that case the blocks
    // are released on return, after libraryOpen has closed its library session.
    std::vector<unsigned char> authLocalKey, privLocalKey;
    KeepLocalizedKeys(record, authLocalKey, privLocalKey);
    result = libraryOpen(&record, remote, local, broadcast);
    if (result == SSNMPRes::SUCCESS) {
        m_authLocalKey.swap(authLocalKey); // the heap blocks move, their addresses stay
        m_privLocalKey.swap(privLocalKey);
    }
    return result;
}

// Sends the request and blocks until an answer, a time-out or an error arrives. The response
// object is changed only on SUCCESS.
SSNMPRes::E SSNMPSession::sendSync(const SSNMPPDU& request, SSNMPPDU& response)
{
    if (!isOpened() || !request.valid()) {
        return SSNMPRes::MISUSE;
    }
    if (!IsRequestPDU(request)) {
        SNMP2_ERROR("[ERROR] SSNMPSession::sendSync: PDU passed is not a request-PDU");
        return SSNMPRes::MISUSE;
    }
    netsnmp_pdu* received = nullptr;
    int status = STAT_ERROR;
    int error = 0;
    std::string errorText;
    {
        Inner::SNetSNMPLock lock;
        // The library frees a PDU once it has sent it, so it gets a copy and the caller can use
        // the request again.
        netsnmp_pdu* clone = snmp_clone_pdu(static_cast<netsnmp_pdu*>(request.raw()));
        if (clone == nullptr) {
            return SSNMPRes::UNKNOWN;
        }
        // Answers and time-outs of this session's asynchronous requests are handled in here
        // too, and their callbacks may close (even destroy) this session: the library
        // session then stays until the exchange is over, and this object is not used again.
        void* const handle = m_handle;
        Inner::SDispatchScope dispatch(handle);
        status = snmp_sess_synch_response(handle, clone, &received);
        if (status != STAT_SUCCESS) {
            // Read before the lock is released, since another thread's library call could replace
            // the error text. The local handle is used because a callback may have closed this
            // session in the meantime.
            error = Inner::GetLastSNMPError(handle);
            errorText = ErrorText(error);
            if (received != nullptr) {
                snmp_free_pdu(received);
                received = nullptr;
            }
        }
    }
    if (status == STAT_SUCCESS) {
        // A reported success without a PDU is turned into an error, so SUCCESS comes with a PDU
        // attached.
        if (received == nullptr) {
            SNMP2_ERROR("[ERROR] SSNMPSession::sendSync response is NULL");
            return SSNMPRes::UNKNOWN;
        }
        response.attachPDU(received);
        return SSNMPRes::SUCCESS;
    }
    if (status == STAT_TIMEOUT) {
        SNMP2_ERROR("[ERROR] SSNMPSession::sendSync timeout");
        return SSNMPRes::TIMEOUT;
    }
    SNMP2_ERROR("[ERROR] SSNMPSession::sendSync error: %d, '%s'", error, errorText.c_str());
    return Inner::TranslateSNMPError(error);
}

// Returns once the request is sent. After SUCCESS the outcome goes to the callback, which is
// stored by address and must live until the request is finished or the session closed. After an
// error the callback is not called for this request.
SSNMPRes::E SSNMPSession::sendAsync(const SSNMPPDU& request, SSNMPCallback& callback)
{
    if (!isOpened() || !request.valid()) {
        return SSNMPRes::MISUSE;
    }
    if (!IsRequestPDU(request)) {
        SNMP2_ERROR("[ERROR] SSNMPSession::sendAsync: PDU passed is not a request-PDU");
        return SSNMPRes::MISUSE;
    }
    // The library carries this number instead of a pointer. A late callback with an old token
    // finds no table entry, where a pointer could refer to freed memory.
    const uintptr_t token = ++g_next_token;
    int failedOp = 0, error = 0;
    std::string errorText;
    bool sent;
    {
        Inner::SNetSNMPLock lock;
        netsnmp_pdu* clone = snmp_clone_pdu(static_cast<netsnmp_pdu*>(request.raw()));
        if (clone == nullptr) {
            return SSNMPRes::UNKNOWN;
        }
        // Entered before the send because the library may call Trampoline from inside it. The true
        // value marks the request as being sent, so Trampoline records a failure instead of
        // calling the user.
        m_requests[token] = PendingRequest{&callback, request.getRequestId(), true, 0, 0};
        sent = snmp_sess_async_send(m_handle, clone, &SSNMPSession::Trampoline, reinterpret_cast<void*>(token)) != 0;
        auto it = m_requests.find(token);
        if (!sent) {
            error = Inner::GetLastSNMPError(m_handle);
            // A failed send leaves the copy with the caller, so it is freed here; after a
            // successful one it belongs to the library.
            snmp_free_pdu(clone);
        } else if (it != m_requests.end() && it->second.failedOp != 0) {
            // The send call reported success, yet the library announced a failure through
            // Trampoline while it ran. That failure becomes the return value.
            failedOp = it->second.failedOp;
            error = it->second.failedError;
        }
        if (!sent || failedOp != 0) {
            errorText = ErrorText(error);
            // With the entry gone, anything the library still reports for this token is dropped.
            if (it != m_requests.end()) m_requests.erase(it);
        } else if (it != m_requests.end()) {
            // From here on, outcomes go to the callback. This happens under the lock, so no
            // outcome can arrive between the send and the change of mode.
            it->second.inSend = false;
        }
    }
    if (!sent) {
        SNMP2_ERROR("[ERROR] SSNMPSession::sendAsync error: %d, '%s'", error, errorText.c_str());
        return Inner::TranslateSNMPError(error);
    }
    if (failedOp != 0) {
        SNMP2_ERROR("[ERROR] SSNMPSession::sendAsync error: %d, '%s'", error, errorText.c_str());
        return OperationResult(failedOp, error);
    }
    return SSNMPRes::SUCCESS;
}

namespace {

// What the trampoline tells a callback, read from the library while its lock is held, with
// the message that goes with it (logged once the lock is released).
struct Delivery {
    enum Message { Report, Response, UnexpectedPdu, TimedOut, Failed };
    Message message = Response;
    SSNMPRes::E result = SSNMPRes::UNKNOWN;
    bool final = false;  // the library forgets the request whatever the callback answers
    void* pdu = nullptr; // viewed during the call; null gives an invalid PDU
    int code = 0;        // the library's error code (Report, Failed)
    std::string text;    // its text (Report, Failed), or the PDU type's name (UnexpectedPdu)
};

// False: nothing to tell (a message without a PDU, a security error whose REPORT follows,
// any other operation). Caller holds the library mutex.
bool ReadDelivery(int operation, ::snmp_session* librarySession, ::snmp_pdu* pdu, Delivery& out)
{
    switch (operation) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
        if (pdu == nullptr) {
            return false;
        }
        out.pdu = pdu;
        // A REPORT is passed on as an error but isn't final, so the callback's answer decides
        // whether the request goes on waiting.
        if (pdu->command == SNMP_MSG_REPORT) {
            out.message = Delivery::Report;
            out.code = snmpv3_get_report_type(pdu);
            out.text = ErrorText(out.code);
            out.result = Inner::TranslateSNMPError(out.code);
        } else if (pdu->command == SNMP_MSG_RESPONSE) {
            out.message = Delivery::Response;
            out.result = SSNMPRes::SUCCESS;
        } else {
            out.message = Delivery::UnexpectedPdu;
            out.text = snmp_pdu_type(pdu->command);
            out.result = SSNMPRes::PROTOCOL_ERROR;
        }
        return true;
    case NETSNMP_CALLBACK_OP_TIMED_OUT:
        out.message = Delivery::TimedOut;
        out.result = SSNMPRes::TIMEOUT;
        out.final = true;
        return true;
    case NETSNMP_CALLBACK_OP_SEC_ERROR:
        if (pdu != nullptr && pdu->command == SNMP_MSG_REPORT) {
            return false; // the library delivers the REPORT itself next: that is the outcome
        }
        [[fallthrough]];
    case NETSNMP_CALLBACK_OP_SEND_FAILED:
        // The library drops the request after this: it is the request's final outcome.
        out.message = Delivery::Failed;
        // The code comes from the library session, since a failed operation may have no PDU to
        // read it from.
        out.code = librarySession->s_snmp_errno;
        out.text = ErrorText(out.code);
        out.result = OperationResult(operation, out.code);
        out.final = true;
        return true;
    default: return false;
    }
}

// Works only on the copied data in Delivery, which is why Trampoline can call it with the library
// lock released.
void LogDelivery(const Delivery& delivery, unsigned requestId)
{
    switch (delivery.message) {
    case Delivery::Report:
    case Delivery::Failed:
        SNMP2_ERROR("[ERROR] SSNMPSession::SessionCallback error: %d, '%s'", delivery.code, delivery.text.c_str());
        break;
    case Delivery::Response:
        SNMP2_LOG(0, "[SUCCESS] SSNMPSession::SessionCallback: response %d received", static_cast<int>(requestId));
        break;
    case Delivery::UnexpectedPdu:
        SNMP2_ERROR("[ERROR] SSNMPSession::SessionCallback error: expected RESPONSE-PDU but got %s-PDU",
                    delivery.text.c_str());
        break;
    case Delivery::TimedOut:
        SNMP2_ERROR("[ERROR] SSNMPSession::SessionCallback error: request %d timed out", static_cast<int>(requestId));
        break;
    }
}

} // namespace

// Receives every library event for asynchronous requests, with the library lock held. It finds the
// session and the table entry, reads the outcome, and calls the user with the lock released.
// Returning 1 tells the library that the request is finished; 0 keeps it waiting for another
// message.
int SSNMPSession::Trampoline(int operation, ::snmp_session* librarySession, int libraryRequestId, ::snmp_pdu* pdu,
                             void* magic)
{
    SSNMPSession* self = static_cast<SSNMPSession*>(librarySession->myvoid);
    if (self == nullptr) {
        return 1; // the session is closed
    }
    const uintptr_t token = reinterpret_cast<uintptr_t>(magic);
    auto it = self->m_requests.find(token);
    if (it == self->m_requests.end()) {
        return 1; // finished already, or the session is closing: nobody to tell
    }
    PendingRequest& request = it->second;
    if (request.inSend) {
        // Reported from inside snmp_sess_async_send: sendAsync returns it.
        if (operation == NETSNMP_CALLBACK_OP_SEND_FAILED || operation == NETSNMP_CALLBACK_OP_SEC_ERROR ||
            operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
            // Only stored, because sendAsync is still on the stack below and turns it into its
            // return value. Calling the user here would report the same failure twice.
            request.failedOp = operation;
            request.failedError = librarySession->s_snmp_errno;
            // A time-out may come without an error code; the library's own time-out code gives
            // sendAsync a meaningful text to log.
            if (request.failedError == 0 && operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
                request.failedError = SNMPERR_TIMEOUT;
            }
        } else if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr &&
                   pdu->command == SNMP_MSG_REPORT) {
            request.failedOp = operation;
            request.failedError = snmpv3_get_report_type(pdu);
        }
        return 1;
    }
    // Callback and request id are copied out now because the entry may be erased before they are
    // used.
    SSNMPCallback* callback = request.callback;
    // The library gives an undecipherable REPORT request id 0: report the id that was sent.
    const unsigned requestId = libraryRequestId != 0 ? static_cast<unsigned>(libraryRequestId) : request.requestId;
    Delivery delivery;
    if (!ReadDelivery(operation, librarySession, pdu, delivery)) {
        return 1;
    }
    // A final outcome removes the entry before the callback runs, so the callback already sees the
    // request as finished and may close the session.
    if (delivery.final) {
        self->m_requests.erase(it);
    }
    bool done;
    {
        Inner::SNetSNMPUnlock unlocked; // the callback may use the library itself
        LogDelivery(delivery, requestId);
        // Wraps the library's PDU for the length of the call; a callback that needs the data later
        // must copy it. After a time-out the pointer is null and the view is invalid.
        SSNMPPDU view(delivery.pdu);
        done = (*callback)(delivery.result, *self, requestId, view);
    }
    // The library session is asked because self may no longer exist. close() sets this pointer to
    // null, so nothing of self may be touched before this test.
    if (librarySession->myvoid == nullptr) {
        return 1; // the callback closed (perhaps destroyed) its own session
    }
    // Erased by token, not with the earlier iterator, since the callback may have changed the
    // table by sending or finishing other requests.
    if (!delivery.final && done) {
        self->m_requests.erase(token);
    }
    // For example, a REPORT answered with false returns 0 and keeps both the table entry and the
    // library's request; answered with true it ends both.
    return (delivery.final || done) ? 1 : 0;
}

// Does nothing on a closed session, so it can be called repeatedly. Requests still outstanding are
// dropped without a call to their callbacks.
void SSNMPSession::close()
{
    if (!isOpened()) {
        return;
    }
    {
        Inner::SNetSNMPLock lock;
        // Closing calls back every outstanding request: without its session nobody is told.
        m_requests.clear();
        // Must come before the library session is closed: closing triggers callbacks, and
        // Trampoline returns at once on a null pointer. The same null tells a Trampoline call
        // already running that its session has gone.
        snmp_sess_session(m_handle)->myvoid = nullptr;
        Inner::SDispatchScope::Close(m_handle);
    }
    // The members return to their values from construction, so the object can be opened again.
    m_handle = nullptr;
    m_remote = NotOpenRemote();
    m_broadcast = false;
    m_authLocalKey.clear();
    m_privLocalKey.clear();
}

SEndpoint SSNMPSession::getLocalEndpoint() const
{
    // Answer for a closed session, a missing transport or a failed query: port 0 in the family of
    // the remote endpoint, so callers need no separate error path.
    SEndpoint unspecified(0, m_remote.family());
    if (!isOpened()) {
        return unspecified;
    }
    SEndpoint local = unspecified;
    int rc;
    {
        Inner::SNetSNMPLock lock;
        netsnmp_transport* transport = snmp_sess_transport(m_handle);
        if (transport == nullptr) {
            return unspecified;
        }
        NetSDK::SDatagramSocket socket;
        // Borrowed from the library for the query alone, and given back by detach before the lock
        // is released.
        socket.attach(transport->sock);
        rc = socket.getLocalEndpoint(local);
        socket.detach();
    }
    return rc == 0 ? local : unspecified;
}

// Opens the session with whatever SNMP version the storage holds. The caller's timeout and retries
// apply in each case. A null storage is MISUSE, and failure to read the settings is returned
// without trying to open.
SSNMPRes::E SSNMPSession::Create(SSNMPSession& session, const SIPAddress& address,
                                 SSharedPtr<SSNMPConfigStorage>& storage, unsigned timeout, unsigned retries,
                                 bool saveDefault)
{
    if (!storage) {
        SNMP2_LOG(Logger::LL_ERROR, "SSNMPSession::Create: configurator is Null!");
        return SSNMPRes::MISUSE;
    }
    const SEndpoint remote(address, 0);
    // The IPv4 family is needed for IPv4 remotes, which refuse a local address of another family.
    // For IPv6 remotes, openIsConsistent lets the family differ as long as the address is
    // unspecified.
    const SIPAddress local(SNet::IPv4);
    const bool broadcast = address.isBroadcast();
    SSNMPRes::E result;
    const Inner::SNMPVersion version = storage->getVersion();
    switch (version) {
    // Nothing is configured, so version 1 with the default community is tried.
    case Inner::SNMPVersionNone: {
        SSNMPv1SessionSettings settings;
        settings.community = g_default_community;
        settings.timeout = timeout;
        settings.retries = retries;
        result = session.open(settings, remote, local, broadcast);
        // Saving doesn't depend on whether the open succeeded. A failed save is only logged, and
        // the method still returns the result of the open.
        if (saveDefault) {
            SSNMPRes::E saved = storage->setSNMPSettings(settings);
            if (saved != SSNMPRes::SUCCESS) {
                SNMP2_LOG(Logger::LL_ERROR, "SSNMPSession::Create: cannot save parameters, %ts!",
                          SSNMPRes::ToString(saved));
            }
        }
        break;
    }
    case Inner::SNMPVersion1:
    case Inner::SNMPVersion2c:
    case Inner::SNMPVersion3: {
        // Each version has its own settings type and overload, so all three objects exist but only
        // the one matching the stored version is read and used. saveDefault has no effect here, as
        // the settings come from the storage.
        SSNMPv1SessionSettings v1;
        SSNMPv2cSessionSettings v2c;
        SSNMPv3USMSessionSettings v3;
        SSNMPRes::E read = version == Inner::SNMPVersion1    ? storage->getSNMPSettings(v1)
                           : version == Inner::SNMPVersion2c ? storage->getSNMPSettings(v2c)
                                                             : storage->getSNMPSettings(v3);
        if (read != SSNMPRes::SUCCESS) {
            SNMP2_LOG(Logger::LL_ERROR, "SSNMPSession::Create: cannot read session settings!");
            return read;
        }
        if (version == Inner::SNMPVersion1) {
            // Replaces the stored timeout and retries for this session only; nothing is written
            // back.
            v1.timeout = timeout;
            v1.retries = retries;
            result = session.open(v1, remote, local, broadcast);
        } else if (version == Inner::SNMPVersion2c) {
            v2c.timeout = timeout;
            v2c.retries = retries;
            result = session.open(v2c, remote, local, broadcast);
        } else {
            v3.timeout = timeout;
            v3.retries = retries;
            result = session.open(v3, remote, local, broadcast);
        }
        break;
    }
    // Returns directly, as no open was attempted and there is no result to log.
    default:
        SNMP2_LOG(Logger::LL_ERROR, "SSNMPSession::Create: unsupported SNMP version %d!", static_cast<int>(version));
        return SSNMPRes::UNKNOWN;
    }
    if (result == SSNMPRes::SUCCESS) {
        SNMP2_LOG(Logger::LL_INFO, "SSNMPSession::Create: SUCCESS!");
    } else {
        SNMP2_LOG(Logger::LL_ERROR, "SSNMPSession::Create: cannot open session, err = '%ts'!",
                  SSNMPRes::ToString(result));
    }
    return result;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
