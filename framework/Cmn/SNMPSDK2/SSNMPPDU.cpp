/*
 * Wraps net-snmp's variable lists and PDUs and translates bindings between the library's form and
 * SSNMPOid/SSNMPValue: Encode on the way in, Decode when an iterator is read. An SSNMPPDU that
 * holds a library PDU lets m_list view that PDU's variables pointer, so additions land in the PDU
 * itself; without one, m_list owns its bindings. Library calls run under Inner::SNetSNMPLock. A
 * view, and the strings decoded through it, must not outlive the library data behind it.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"

#include <arpa/inet.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "framework/Cmn/SNMPSDK2/SSNMP.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

netsnmp_variable_list* Node(void* node)
{
    return static_cast<netsnmp_variable_list*>(node);
}

netsnmp_pdu* Pdu(void* pdu)
{
    return static_cast<netsnmp_pdu*>(pdu);
}

// A value in the form net-snmp takes it: type byte, data pointer and length.
struct EncodedValue {
    u_char type = ASN_NULL;
    // Points into scalar or words below, or at bytes borrowed from the value given to Encode. A
    // copy of this struct would still point at the original's scalar, so use it in place and keep
    // the value alive.
    const void* data = nullptr;
    size_t length = 0;
    union {
        long number;
        uint32_t address;
        struct counter64 c64;
    } scalar;
    std::vector<oid> words;
};

void Encode(const SSNMPValue& value, EncodedValue& out)
{
    out.type = Inner::TranslateValueType(value.getType());
    switch (value.getType()) {
    case SSNMPValue::TypeInt32:
        // net-snmp stores its integer types as long, so 32-bit values are widened and the length
        // is that of long.
        out.scalar.number = value.toInt32();
        out.data = &out.scalar.number;
        out.length = sizeof(long);
        break;
    case SSNMPValue::TypeUInt32:
    case SSNMPValue::TypeCounter32:
    case SSNMPValue::TypeTimeTicks:
        out.scalar.number = static_cast<long>(value.toUInt32());
        out.data = &out.scalar.number;
        out.length = sizeof(long);
        break;
    case SSNMPValue::TypeIPv4Address:
        // The library keeps an IpAddress as its four bytes in network order.
        out.scalar.address = htonl(value.toUInt32());
        out.data = &out.scalar.address;
        out.length = 4;
        break;
    case SSNMPValue::TypeCounter64:
        // 0x100000002 becomes high 1 and low 2; Decode joins them again.
        out.scalar.c64.high = static_cast<u_long>(value.toUInt64() >> 32);
        out.scalar.c64.low = static_cast<u_long>(value.toUInt64() & 0xFFFFFFFFull);
        out.data = &out.scalar.c64;
        out.length = sizeof(struct counter64);
        break;
    case SSNMPValue::TypeOctetString:
    case SSNMPValue::TypeBitString: {
        const unsigned char* bytes = nullptr;
        unsigned length = 0;
        value.toByteRange(bytes, length);
        out.data = bytes;
        out.length = length;
        break;
    }
    case SSNMPValue::TypeOid: {
        // oidValue dies at the end of this case, so its sub-identifiers are copied into words,
        // which also widens them to oid.
        SSNMPOid oidValue = value.toOid();
        out.words.assign(oidValue.raw(), oidValue.raw() + oidValue.length());
        out.data = out.words.empty() ? nullptr : out.words.data();
        out.length = out.words.size() * sizeof(oid);
        break;
    }
    default:
        out.data = nullptr;
        out.length = 0;
        break;
    }
}

// Strings are not copied: out borrows the node's bytes and holds only while the node lives and
// keeps its value.
void Decode(netsnmp_variable_list* v, SSNMPVarBindList::value_type& out)
{
    out.first = SSNMPOid(reinterpret_cast<const unsigned long*>(v->name), static_cast<unsigned>(v->name_length));
    SSNMPValue& value = out.second;
    value.reset();
    const SSNMPValue::Type type = static_cast<SSNMPValue::Type>(Inner::TranslateASNType(v->type));
    switch (type) {
    case SSNMPValue::TypeInt32:
    case SSNMPValue::TypeUInt32:
    case SSNMPValue::TypeCounter32:
    case SSNMPValue::TypeTimeTicks:
        // The cast keeps the low 32 bits, so -1 travels as 0xFFFFFFFF beside its type. A null
        // pointer reads as 0.
        value = SSNMPValue(v->val.integer ? static_cast<unsigned>(*v->val.integer) : 0u, type);
        break;
    case SSNMPValue::TypeBitString: value.setBitStringNoOwn(v->val.string, static_cast<unsigned>(v->val_len)); break;
    case SSNMPValue::TypeOctetString:
        value.setOctetStringNoOwn(v->val.string, static_cast<unsigned>(v->val_len));
        break;
    case SSNMPValue::TypeNull: break;
    case SSNMPValue::TypeOid:
        // val_len counts bytes: with an 8-byte oid, 24 bytes give 3 sub-identifiers.
        value = SSNMPValue::FromOid(SSNMPOid(reinterpret_cast<const unsigned long*>(v->val.objid),
                                             static_cast<unsigned>(v->val_len / sizeof(oid))));
        break;
    case SSNMPValue::TypeIPv4Address: {
        uint32_t address = 0;
        if (v->val.string != nullptr && v->val_len >= 4) {
            std::memcpy(&address, v->val.string, 4);
        }
        value = SSNMPValue::FromIPv4Address(static_cast<unsigned>(ntohl(address)));
        break;
    }
    case SSNMPValue::TypeCounter64:
        if (v->val.counter64 != nullptr) {
            // The fields are u_long, which may have 64 bits; the mask stops upper bits of low from
            // spilling into the high half.
            value = SSNMPValue::FromCounter64((static_cast<unsigned long long>(v->val.counter64->high) << 32) |
                                              (v->val.counter64->low & 0xFFFFFFFFull));
        } else {
            value = SSNMPValue::FromCounter64(0);
        }
        break;
    default: // the exceptions and types the toolkit does not know: no payload
        value = SSNMPValue(type);
        break;
    }
}

std::vector<oid> Widen(const SSNMPOid& o)
{
    return std::vector<oid>(o.raw(), o.raw() + o.length());
}

} // namespace

// ---- iterators --------------------------------------------------------------------------

void SSNMPVarBindList::IteratorBase::advance()
{
    if (m_node != nullptr) {
        m_node = Node(m_node)->next_variable;
    }
    m_cached = false;
}

// Decodes on the first read and then serves the cache. The reference points into this iterator, so
// advancing and reading again overwrites the binding; copy the pair to keep it.
const SSNMPVarBindList::value_type& SSNMPVarBindList::IteratorBase::cached() const
{
    if (!m_cached) {
        if (m_node == nullptr) {
            m_cache.first.reset();
            m_cache.second.reset();
        } else {
            Decode(Node(m_node), m_cache);
        }
        m_cached = true;
    }
    return m_cache;
}

TVFString<char> SSNMPVarBindList::IteratorBase::toDisplayString() const
{
    TVFString<char> result;
    if (m_node == nullptr) {
        return result;
    }
    netsnmp_variable_list* v = Node(m_node);
    u_char* buffer = nullptr;
    size_t bufferLength = 0, outLength = 0;
    int ok;
    {
        Inner::SNetSNMPLock lock;
        // The 1 lets the library grow buffer with realloc, starting from null; the memory is then
        // ours to free, also after a failed call.
        ok = sprint_realloc_value(&buffer, &bufferLength, &outLength, 1, v->name, v->name_length, v);
    }
    if (ok && buffer != nullptr) {
        result.assign(reinterpret_cast<const char*>(buffer));
    }
    free(buffer);
    return result;
}

void SSNMPVarBindList::iterator::setOid(const SSNMPOid& oidValue)
{
    if (m_node == nullptr) {
        return;
    }
    std::vector<oid> words = Widen(oidValue);
    {
        Inner::SNetSNMPLock lock;
        snmp_set_var_objid(Node(m_node), words.data(), words.size());
    }
    m_cached = false;
}

void SSNMPVarBindList::iterator::setValue(const SSNMPValue& value)
{
    if (m_node == nullptr) {
        return;
    }
    EncodedValue encoded;
    Encode(value, encoded);
    {
        Inner::SNetSNMPLock lock;
        // The library copies the data, so encoded and value may go away afterwards.
        snmp_set_var_typed_value(Node(m_node), encoded.type, encoded.data, encoded.length);
    }
    // The cache may borrow the node's old bytes, which the call above can have freed.
    m_cached = false;
}

// ---- SSNMPVarBindList -------------------------------------------------------------------

SSNMPVarBindList::SSNMPVarBindList() : m_slot(nullptr), m_owns(true) {}

// A view is cloned into an owning list, so the copy survives the PDU it came from. If cloning
// fails, the copy is empty.
SSNMPVarBindList::SSNMPVarBindList(const SSNMPVarBindList& other) : m_slot(nullptr), m_owns(true)
{
    if (other.head() != nullptr) {
        Inner::SNetSNMPLock lock;
        m_slot = snmp_clone_varbind(Node(other.head()));
    }
}

// Assigning to a view detaches it instead of writing through: this becomes an owning list and the
// viewed PDU keeps its bindings. The old state ends up in copy, whose destructor frees it only if
// it was owned.
SSNMPVarBindList& SSNMPVarBindList::operator=(const SSNMPVarBindList& other)
{
    if (this != &other) {
        SSNMPVarBindList copy(other);
        swap(copy);
    }
    return *this;
}

SSNMPVarBindList::~SSNMPVarBindList()
{
    if (m_owns) {
        clear();
    }
}

void SSNMPVarBindList::swap(SSNMPVarBindList& other)
{
    std::swap(m_slot, other.m_slot);
    std::swap(m_owns, other.m_owns);
}

// m_slot has two meanings: in an owning list it is the first node itself, in a view the address of
// someone else's head pointer. Either way the result is a place where a new head can be stored,
// which push_back needs when the list is empty.
void** SSNMPVarBindList::headSlot() const
{
    return m_owns ? const_cast<void**>(&m_slot) : static_cast<void**>(m_slot);
}

void* SSNMPVarBindList::head() const
{
    void** slot = headSlot();
    return slot != nullptr ? *slot : nullptr;
}

unsigned SSNMPVarBindList::size() const
{
    unsigned n = 0;
    for (netsnmp_variable_list* v = Node(head()); v != nullptr; v = v->next_variable) {
        ++n;
    }
    return n;
}

void SSNMPVarBindList::clear()
{
    if (!m_owns) {
        // A view never frees what it views: let go of it and become an empty owning list.
        m_slot = nullptr;
        m_owns = true;
        return;
    }
    if (m_slot != nullptr) {
        Inner::SNetSNMPLock lock;
        snmp_free_varbind(Node(m_slot));
        m_slot = nullptr;
    }
}

// Keeps the address of the head, not the node, so a head replaced later is seen here too; that
// address must stay valid while viewed.
void SSNMPVarBindList::setNoOwn(void** headPointer)
{
    clear();
    m_slot = headPointer;
    m_owns = false;
}

void SSNMPVarBindList::push_back(const SSNMPOid& oidValue, const SSNMPValue& value)
{
    void** slot = headSlot();
    if (slot == nullptr) {
        return;
    }
    std::vector<oid> words = Widen(oidValue);
    EncodedValue encoded;
    Encode(value, encoded);
    Inner::SNetSNMPLock lock;
    // Works on a local head and stores it back only on success; through a view this updates the
    // PDU's variables.
    netsnmp_variable_list* list = Node(*slot);
    netsnmp_variable_list* added =
        snmp_varlist_add_variable(&list, words.data(), words.size(), encoded.type, encoded.data, encoded.length);
    if (added != nullptr) {
        *slot = list;
    }
}

std::map<SSNMPOid, SSNMPValue> SSNMPVarBindList::toMap() const
{
    std::map<SSNMPOid, SSNMPValue> result;
    for (const_iterator it = begin(); it != end(); ++it) {
        result.insert(*it); // the first occurrence of an OID wins
    }
    return result;
}

std::vector<SSNMPVarBindList::value_type> SSNMPVarBindList::toVector() const
{
    std::vector<value_type> result;
    for (const_iterator it = begin(); it != end(); ++it) {
        result.push_back(*it);
    }
    return result;
}

// ---- SSNMPPDU -----------------------------------------------------------------------------

SSNMPPDU::SSNMPPDU() : m_pdu(nullptr), m_owns(true) {}

// If creation fails, valid() is false and m_list stays an empty owning list.
SSNMPPDU::SSNMPPDU(Type type) : m_pdu(nullptr), m_owns(true)
{
    netsnmp_pdu* pdu;
    {
        Inner::SNetSNMPLock lock;
        pdu = snmp_pdu_create(Inner::TranslatePDUType(type));
    }
    if (pdu != nullptr) {
        m_pdu = pdu;
        m_list.setNoOwn(reinterpret_cast<void**>(&pdu->variables));
    }
}

SSNMPPDU::SSNMPPDU(void* pdu) : m_pdu(pdu), m_owns(false)
{
    if (pdu != nullptr) {
        m_list.setNoOwn(reinterpret_cast<void**>(&Pdu(pdu)->variables));
    }
}

// The clone is owned even if other is a view, which is how a PDU handed to a callback can be kept.
// Without a library PDU just the bindings are copied.
SSNMPPDU::SSNMPPDU(const SSNMPPDU& other) : m_pdu(nullptr), m_owns(true)
{
    if (other.m_pdu != nullptr) {
        netsnmp_pdu* copy;
        {
            Inner::SNetSNMPLock lock;
            copy = snmp_clone_pdu(Pdu(other.m_pdu));
        }
        if (copy != nullptr) {
            m_pdu = copy;
            m_list.setNoOwn(reinterpret_cast<void**>(&copy->variables));
        }
    } else {
        m_list = other.m_list;
    }
}

// other is cloned before this PDU is released, because it may view the same library data. A failed
// clone leaves this PDU invalid and empty.
SSNMPPDU& SSNMPPDU::operator=(const SSNMPPDU& other)
{
    if (this != &other) {
        SSNMPPDU copy(other);
        reset();
        if (copy.m_pdu != nullptr) {
            // Take the copy's library PDU over.
            m_pdu = copy.m_pdu;
            m_owns = true;
            m_list.setNoOwn(reinterpret_cast<void**>(&Pdu(m_pdu)->variables));
            // Otherwise copy's destructor would free the PDU now held here.
            copy.m_pdu = nullptr;
            copy.m_list.clear();
        } else {
            m_list = copy.m_list;
        }
    }
    return *this;
}

SSNMPPDU::~SSNMPPDU()
{
    reset();
}

// The list goes first: when it views the PDU's variables, clear frees nothing, and snmp_free_pdu
// then releases the bindings once.
void SSNMPPDU::reset()
{
    m_list.clear();
    if (m_pdu != nullptr && m_owns) {
        Inner::SNetSNMPLock lock;
        snmp_free_pdu(Pdu(m_pdu));
    }
    m_pdu = nullptr;
    m_owns = true;
}

// Releases an owned PDU held so far, so pdu must not be that same one. Null leaves an invalid PDU.
void SSNMPPDU::attachPDU(void* pdu)
{
    reset();
    if (pdu != nullptr) {
        m_pdu = pdu;
        m_owns = true;
        m_list.setNoOwn(reinterpret_cast<void**>(&Pdu(pdu)->variables));
    }
}

SSNMPPDU::Type SSNMPPDU::getType() const
{
    return m_pdu ? static_cast<Type>(Inner::TranslatePDUCommand(Pdu(m_pdu)->command)) : TypeUnknown;
}

unsigned SSNMPPDU::getRequestId() const
{
    return m_pdu ? static_cast<unsigned>(Pdu(m_pdu)->reqid & 0xFFFFFFFF) : 0;
}

SSNMPPDU::ErrorStatus SSNMPPDU::getErrorStatus() const
{
    return m_pdu ? static_cast<ErrorStatus>(Inner::TranslatePDUErrorStatus(Pdu(m_pdu)->errstat)) : noError;
}

// Error indexes count bindings from 1, so 0 means none; a negative field also reads as 0.
unsigned SSNMPPDU::getErrorIndex() const
{
    return (m_pdu && Pdu(m_pdu)->errindex > 0) ? static_cast<unsigned>(Pdu(m_pdu)->errindex) : 0;
}

unsigned SSNMPPDU::getNonRepeaters() const
{
    return (m_pdu && Pdu(m_pdu)->non_repeaters > 0) ? static_cast<unsigned>(Pdu(m_pdu)->non_repeaters) : 0;
}

unsigned SSNMPPDU::getMaxRepetitions() const
{
    return (m_pdu && Pdu(m_pdu)->max_repetitions > 0) ? static_cast<unsigned>(Pdu(m_pdu)->max_repetitions) : 0;
}

// net-snmp defines non_repeaters and max_repetitions as other names for errstat and errindex. Use
// these setters on a GetBulk PDU; on another type they overwrite its error fields.
void SSNMPPDU::setNonRepeaters(unsigned value)
{
    if (m_pdu) Pdu(m_pdu)->non_repeaters = static_cast<long>(value);
}

void SSNMPPDU::setMaxRepetitions(unsigned value)
{
    if (m_pdu) Pdu(m_pdu)->max_repetitions = static_cast<long>(value);
}

bool SSNMPPDU::getRemoteEndpoint(NetSDK::SEndpoint& out) const
{
    if (m_pdu == nullptr) {
        return false;
    }
    const netsnmp_pdu* pdu = Pdu(m_pdu);
    const size_t length = pdu->transport_data_length;
    // sockaddr_in sets the minimum length; the larger sockaddr_in6 has its own check below. Both
    // branches copy into a local address because transport_data is untyped bytes with no promised
    // alignment.
    if (pdu->transport_data == nullptr || length < sizeof(sockaddr_in)) {
        return false;
    }
    // On Linux the transport data starts with a socket address whose family fills bytes 0-1:
    // for IPv4 net-snmp's address pair (its first member a sockaddr_in), for IPv6 a sockaddr_in6.
    sa_family_t family;
    std::memcpy(&family, pdu->transport_data, sizeof family);
    if (family == AF_INET) {
        sockaddr_in address;
        std::memcpy(&address, pdu->transport_data, sizeof address);
        return NetSDK::SEndpoint::FromRaw(reinterpret_cast<const sockaddr*>(&address), sizeof address, out);
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 address;
        std::memcpy(&address, pdu->transport_data, sizeof address);
        return NetSDK::SEndpoint::FromRaw(reinterpret_cast<const sockaddr*>(&address), sizeof address, out);
    }
    return false;
}

void SSNMPPDU::addOid(const SSNMPOid& oidValue, const SSNMPValue& value)
{
    m_list.push_back(oidValue, value);
}

std::map<SSNMPOid, SSNMPValue> SSNMPPDU::getVarBindMap() const
{
    return m_list.toMap();
}

// Takes the first match in list order, as toMap does; an absent OID gives a default SSNMPValue.
SSNMPValue SSNMPPDU::getValue(const SSNMPOid& oidValue) const
{
    for (SSNMPVarBindList::const_iterator it = m_list.begin(); it != m_list.end(); ++it) {
        if (it->first == oidValue) {
            return it->second; // an owning copy
        }
    }
    return SSNMPValue();
}

void SSNMPPDU::setVarBindList(const SSNMPVarBindList& list)
{
    if (m_pdu == nullptr) {
        m_list = list;
        return;
    }
    // Also through a view: the library frees whatever list its PDU holds when it frees the PDU.
    netsnmp_pdu* pdu = Pdu(m_pdu);
    Inner::SNetSNMPLock lock;
    // Cloned before the old list is freed, so list may be this PDU's own and a failed clone
    // changes nothing. m_list needs no update, since it views the address of variables, but
    // iterators into the old list become invalid.
    netsnmp_variable_list* copy = list.head() ? snmp_clone_varbind(Node(list.head())) : nullptr;
    if (list.head() != nullptr && copy == nullptr) {
        return;
    }
    snmp_free_varbind(pdu->variables);
    pdu->variables = copy;
}

// net-snmp returns null unless this is a response with an error status whose error index names one
// of its bindings. On false out is untouched; on true it owns the copy.
bool SSNMPPDU::fix(Type type, SSNMPPDU& out) const
{
    if (m_pdu == nullptr || &out == this) {
        return false;
    }
    netsnmp_pdu* copy;
    {
        Inner::SNetSNMPLock lock;
        copy = snmp_fix_pdu(Pdu(m_pdu), Inner::TranslatePDUType(type));
    }
    if (copy == nullptr) {
        return false;
    }
    out.attachPDU(copy);
    return true;
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
