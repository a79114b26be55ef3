// The request multiplexor and its handlers over any sequence of answers an agent may send.
//
// A multiplexor carries the printer check, a GETNEXT handler of three OIDs, the MAC address
// walk and a table walk without a row limit. The input is a script of steps, each led by one
// byte:
//   op % 4 == 0: cancel a PDU (the next byte picks an outstanding one, or an unknown id);
//   otherwise:   answer a PDU (outstanding, or an unknown id) with a crafted RESPONSE: error
//                status and index as sent on the wire, then up to 15 bindings, each under the
//                OID asked at its place or anywhere, of any value type, with fuzzed bytes.
// Every PDU the multiplexor hands out joins the outstanding ones. At the end the rest are
// cancelled: the multiplexor is then finished, and no walk was told of its end twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "framework/Cmn/SNMPSDK2/SSNMPRequestHandlers.h"
#include "framework/Cmn/SNMPSDK2/SSNMPRequestMultiplexor.h"
#include "fuzz/FuzzNetSnmp.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

namespace {

// Hands out the input's bytes; zeros once it is used up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> out;
        while (n-- > 0 && !done()) out.push_back(byte());
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

class CountingWalk : public SSNMPRequestMultiplexor::STableCallback {
public:
    bool onRow(SSNMPRequestMultiplexor&, const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override
    {
        VF_FUZZ_CHECK(finished == 0);
        VF_FUZZ_CHECK(rowIndex.length() > 0);
        VF_FUZZ_CHECK(!row.empty());
        return false;
    }
    void onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) override { ++finished; }
    int finished = 0;
};

class CountingMACHandler : public SSNMPMACAddressHandler {
public:
    void onFinish(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override
    {
        ++finished;
        SSNMPMACAddressHandler::onFinish(mux, status, oid);
    }
    int finished = 0;
};

SSNMPOid MakeOid(Reader& in, const SSNMPOid* under)
{
    SSNMPOid oid = under != nullptr ? *under : SSNMPOid();
    const unsigned extra = in.byte() % 6;
    std::vector<unsigned int> subIds;
    if (under == nullptr) {
        subIds.push_back(in.byte() % 3);
    }
    for (unsigned i = 0; i < extra; ++i) {
        const uint8_t b = in.byte();
        subIds.push_back(b < 0xF0 ? b : in.word());
    }
    if (!subIds.empty()) {
        oid += SSNMPOid(subIds.data(), static_cast<unsigned>(subIds.size()));
    }
    if (oid.length() < 2) { // the library encodes OIDs of at least two sub-identifiers
        const unsigned int pad[2] = {1, 3};
        oid += SSNMPOid(pad, 2 - oid.length());
    }
    return oid;
}

SSNMPValue MakeValue(Reader& in)
{
    const uint8_t kind = in.byte();
    switch (kind % 14) {
    case 0: return SSNMPValue::CreateUnknown();
    case 1: return SSNMPValue::CreateNull();
    case 2: return SSNMPValue::CreateNoSuchObject();
    case 3: return SSNMPValue::CreateNoSuchInstance();
    case 4: return SSNMPValue::CreateEndOfMIBView();
    case 5: return SSNMPValue::FromInt32(static_cast<int>(in.word()));
    case 6: return SSNMPValue::FromUInt32(in.word());
    case 7: return SSNMPValue::FromCounter32(in.word());
    case 8: return SSNMPValue::FromCounter64((static_cast<unsigned long long>(in.word()) << 32) | in.word());
    case 9:
    case 10: {
        const std::vector<uint8_t> bytes = in.bytes(in.byte() % 24);
        return kind % 14 == 9 ? SSNMPValue::FromOctetString(bytes.data(), static_cast<unsigned>(bytes.size()))
                              : SSNMPValue::FromBitString(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    case 11: return SSNMPValue::FromOid(MakeOid(in, nullptr));
    case 12: return SSNMPValue::FromIPv4Address(in.word());
    default: return SSNMPValue::FromTimeTicks(in.word());
    }
}

// An id that no request of one input has: 0, or one in a window of 2^28 ids that starts 2^29
// after the input's first request (ids are 31-bit and one input hands out a few hundred).
unsigned UnknownId(unsigned firstId, uint32_t word)
{
    if (word == 0) return 0;
    const unsigned id = (firstId + 0x20000000u + (word & 0x0FFFFFFFu)) & 0x7FFFFFFFu;
    return id == 0 ? 1 : id;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // net-snmp's folders point at a private temporary folder.
    VFFuzz::StartNetSnmp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    SSNMPRequestMultiplexor mux;
    SSNMPPrinterCheckHandler check;
    const SSNMPOid asked[] = {SSNMPOid(std::vector<unsigned int>{1, 3, 6, 1, 2, 1, 1, 5}.data(), 8),
                              SSNMPOid(std::vector<unsigned int>{1, 3, 6, 1, 4, 1, 236, 11}.data(), 8),
                              SSNMPOid(std::vector<unsigned int>{1, 3, 6, 1, 2, 1, 1, 6}.data(), 8)};
    SSNMPSimpleGetNextHandler values(asked, 3);
    CountingMACHandler mac;
    CountingWalk walk;
    check.addRequest(mux);
    values.addRequest(mux);
    mac.addRequest(mux);
    const unsigned int column1[] = {1, 3, 6, 1, 4, 1, 236, 99, 10, 1, 1};
    const unsigned int column2[] = {1, 3, 6, 1, 4, 1, 236, 99, 10, 1, 2};
    mux.addTableRequest({SSNMPOid(column1, 11), SSNMPOid(column2, 11)}, walk, 0, SSNMPOid(), SSNMPOid());

    std::vector<SSNMPPDU> outstanding, followUps;
    mux.startRequests(outstanding);
    const unsigned firstId = outstanding.empty() ? 1 : outstanding.front().getRequestId();
    for (int step = 0; step < 64 && !in.done(); ++step) {
        const uint8_t op = in.byte();
        const uint8_t pick = in.byte();
        const bool known = !outstanding.empty() && pick < 0xE0;
        const size_t index = known ? pick % outstanding.size() : 0;
        // net-snmp numbers requests from a random start: an unknown id is taken far past the
        // first one handed out, so it never meets a request of this input by chance.
        const unsigned requestId = known ? outstanding[index].getRequestId() : UnknownId(firstId, in.word());
        if (op % 4 == 0) {
            mux.cancelRequest(requestId);
        } else {
            SSNMPPDU response(SSNMPPDU::TypeResponse);
            netsnmp_pdu* raw = static_cast<netsnmp_pdu*>(response.raw());
            if (raw == nullptr) {
                return 0;
            }
            raw->reqid = static_cast<long>(requestId);
            raw->errstat = static_cast<int8_t>(in.byte());
            raw->errindex = static_cast<int8_t>(in.byte());
            std::vector<SSNMPOid> askedHere;
            if (known) {
                for (auto it = outstanding[index].begin(); it != outstanding[index].end(); ++it) {
                    askedHere.push_back(it->first);
                }
            }
            const unsigned count = op >> 4;
            for (unsigned i = 0; i < count; ++i) {
                const bool underAsked = (in.byte() & 1) && i < askedHere.size();
                const SSNMPOid oid = MakeOid(in, underAsked ? &askedHere[i] : nullptr);
                response.addOid(oid, MakeValue(in));
            }
            mux.processResponse(response, followUps);
            outstanding.insert(outstanding.end(), followUps.begin(), followUps.end());
        }
        if (known) {
            outstanding.erase(outstanding.begin() + static_cast<std::ptrdiff_t>(index));
        }
        VF_FUZZ_CHECK(walk.finished <= 1 && mac.finished <= 1);
    }
    for (const SSNMPPDU& pdu : outstanding) {
        mux.cancelRequest(pdu.getRequestId());
    }
    VF_FUZZ_CHECK(mux.isFinished());
    VF_FUZZ_CHECK(walk.finished <= 1 && mac.finished <= 1);
    for (const SSNMPOid& oid : values.getOids()) {
        (void)oid.toString();
    }
    (void)check.isPrinter();
    (void)mac.getMACAddress().length();
    return 0;
}
