// SNMP messages as a session receives them: arbitrary bytes through the
// toolkit's parse step, which every session is opened with (the datagram's BER
// is checked, then net-snmp's own message parser runs: v1, v2c and v3, the
// version taken from the message), then every accessor of the toolkit's PDU view, bindings and values over the
// result, a copy of it and the copy without its failed binding.
//
// Input: one datagram. The sender's address, as the UDP transport records it
// with the datagram, is 127.0.0.1:161.
#include <arpa/inet.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netinet/in.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "framework/Cmn/SNMPSDK2/SSNMPDatagram.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "fuzz/FuzzNetSnmp.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

namespace {

void UseValue(const SSNMPValue& value)
{
    (void)SSNMPValue::TypeToString(value.getType());
    (void)value.isException();
    (void)value.isValid();
    (void)value.toInt32();
    (void)value.toUInt32();
    (void)value.toInt64();
    (void)value.toUInt64();
    (void)value.toIPv4Address().toString(true);
    (void)value.toOid().toString();
    const unsigned char* bytes = nullptr;
    unsigned length = 0;
    value.toByteRange(bytes, length);
    if (length != 0) {
        VF_FUZZ_CHECK(bytes != nullptr);
        volatile unsigned char sum = 0;
        for (unsigned i = 0; i < length; ++i) sum = sum + bytes[i];
    }
    (void)value.toString();
    (void)value.toDisplayString();
    // An owning copy equals the original, and neither orders before the other.
    const SSNMPValue copy(value);
    if (value.getType() <= SSNMPValue::TypeTimeTicks) VF_FUZZ_CHECK(copy == value);
    VF_FUZZ_CHECK(!(copy < value) && !(value < copy));
}

void UsePdu(const SSNMPPDU& pdu)
{
    (void)pdu.getType();
    (void)pdu.getRequestId();
    (void)pdu.getErrorStatus();
    (void)pdu.getErrorIndex();
    (void)pdu.getNonRepeaters();
    (void)pdu.getMaxRepetitions();
    NetSDK::SEndpoint sender;
    if (pdu.getRemoteEndpoint(sender)) (void)sender.toString();

    unsigned count = 0;
    for (SSNMPVarBindList::const_iterator it = pdu.begin(); it != pdu.end(); ++it, ++count) {
        (void)it->first.toString();
        UseValue(it->second);
        (void)it.toDisplayString();
    }
    VF_FUZZ_CHECK(count == pdu.getVarBindList().size());
    // The map and the look-up both take the first binding of an OID.
    const std::map<SSNMPOid, SSNMPValue> map = pdu.getVarBindMap();
    VF_FUZZ_CHECK(map.size() <= count);
    const std::vector<SSNMPVarBindList::value_type> bindings = pdu.getVarBindList().toVector();
    VF_FUZZ_CHECK(bindings.size() == count);
    for (const SSNMPVarBindList::value_type& binding : bindings) {
        const SSNMPValue found = pdu.getValue(binding.first);
        const SSNMPValue& first = map.at(binding.first);
        VF_FUZZ_CHECK(found.getType() == first.getType());
        if (first.getType() <= SSNMPValue::TypeTimeTicks) VF_FUZZ_CHECK(found == first);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::StartNetSnmp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<u_char> packet(data, data + size);
    netsnmp_pdu* pdu = nullptr;
    int rc = -1;
    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        netsnmp_session session;
        snmp_sess_init(&session);
        pdu = snmp_pdu_create(0);
        if (pdu == nullptr) std::abort();
        // What the UDP transport hands over with a datagram: the sender's address.
        sockaddr_in* from = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
        from->sin_family = AF_INET;
        from->sin_port = htons(161);
        from->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        pdu->transport_data = from;
        pdu->transport_data_length = sizeof(sockaddr_in);
        rc = SNMPSDK2::Inner::ParseReceived(&session, pdu, packet.empty() ? nullptr : packet.data(), packet.size());
    }
    if (rc != 0) {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        snmp_free_pdu(pdu);
        return 0;
    }

    // As the reactor hands it to a callback: a view of the library's PDU.
    SSNMPPDU view(static_cast<void*>(pdu));
    UsePdu(view);
    // An owned copy, and the copy without the binding named by the error index.
    SSNMPPDU copy(view);
    UsePdu(copy);
    SSNMPPDU fixed;
    if (view.fix(SSNMPPDU::TypeGet, fixed)) UsePdu(fixed);
    view.reset();
    {
        SNMPSDK2::Inner::SNetSNMPLock lock;
        snmp_free_pdu(pdu);
    }
    return 0;
}
