/*
 * Packs the questions of several consumers into shared PDUs and splits the responses among them
 * again. Requests wait in a GET and a GETNEXT queue; generatePDUs moves them to m_outstanding
 * under the PDU's request id. processResponse takes that entry out, gives the requests their
 * slices in packing order, queues again those with more to ask and builds the follow-up PDUs.
 * Requests that consumers add from their callbacks wait in the same queues and can travel in those
 * follow-ups.
 */
#include "framework/Cmn/SNMPSDK2/SSNMPRequestMultiplexor.h"

#include <new>
#include <utility>

#include "framework/Cmn/SNMPSDK2/SSNMPLog.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

// Hands the walk's rows and its end to the table consumer, with the multiplexor.
class STableWalkCallback : public SSNMPTableWalk::SCallback {
public:
    STableWalkCallback(SSNMPRequestMultiplexor& mux, SSNMPRequestMultiplexor::STableCallback& callback)
        : m_mux(mux), m_callback(callback)
    {}
    bool onRow(const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override
    {
        return m_callback.onRow(m_mux, rowIndex, row);
    }
    // This path reports a normal end; an error response reaches the consumer through
    // STableRequest::onError instead.
    void onFinish() override { m_callback.onFinish(m_mux, SSNMPPDU::noError, SSNMPOid()); }

private:
    SSNMPRequestMultiplexor& m_mux;
    SSNMPRequestMultiplexor::STableCallback& m_callback;
};

} // namespace

SSNMPRequestMultiplexor::SSimpleRequest::SSimpleRequest(SSNMPRequestMultiplexor& mux, const std::vector<SSNMPOid>& oids,
                                                        SCallback& callback)
    : SRequest(mux), m_callback(callback)
{
    m_oids = oids;
}

bool SSNMPRequestMultiplexor::SSimpleRequest::onData(const SSNMPVarBindList::const_iterator& begin,
                                                     const SSNMPVarBindList::const_iterator& end)
{
    m_callback.onData(m_mux, begin, end);
    // The request is done after one answer; a consumer that wants more adds a new request from its
    // callback.
    return false;
}

void SSNMPRequestMultiplexor::SSimpleRequest::onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid)
{
    m_callback.onError(m_mux, status, oid);
}

SSNMPRequestMultiplexor::STableRequest::STableRequest(SSNMPRequestMultiplexor& mux,
                                                      const std::vector<SSNMPOid>& columns, STableCallback& callback,
                                                      unsigned maxRows, const SSNMPOid& startIndex,
                                                      const SSNMPOid& endIndex)
    : SRequest(mux), m_callback(callback)
{
    // The walk puts the first OIDs to ask into m_oids, which generatePDU later copies into a PDU.
    m_walk.startRequest(columns, m_oids, maxRows, startIndex, endIndex);
}

bool SSNMPRequestMultiplexor::STableRequest::onData(const SSNMPVarBindList::const_iterator& begin,
                                                    const SSNMPVarBindList::const_iterator& end)
{
    STableWalkCallback adapter(m_mux, m_callback);
    // Passes complete rows to the consumer through the adapter and replaces m_oids with the next
    // OIDs to ask. An empty list means the walk is over, so the request is not queued again.
    m_walk.processResponse(begin, end, adapter, m_oids);
    return !m_oids.empty();
}

void SSNMPRequestMultiplexor::STableRequest::onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid)
{
    // An error ends the walk, as the failing request is not put back. Rows delivered earlier stay
    // with the consumer.
    m_callback.onFinish(m_mux, status, oid);
}

void SSNMPRequestMultiplexor::addGetRequest(const std::vector<SSNMPOid>& oids, SCallback& callback)
{
    if (oids.empty()) {
        return;
    }
    // If this allocation fails, the request is dropped and its callback is not called.
    SSharedPtr<SRequest> request(new (std::nothrow) SSimpleRequest(*this, oids, callback));
    if (request) {
        m_pendingGet.push_back(request);
    }
}

void SSNMPRequestMultiplexor::addGetNextRequest(const std::vector<SSNMPOid>& oids, SCallback& callback)
{
    if (oids.empty()) {
        return;
    }
    SSharedPtr<SRequest> request(new (std::nothrow) SSimpleRequest(*this, oids, callback));
    if (request) {
        m_pendingGetNext.push_back(request);
    }
}

void SSNMPRequestMultiplexor::addTableRequest(const std::vector<SSNMPOid>& columns, STableCallback& callback,
                                              unsigned maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex)
{
    if (columns.empty()) {
        return;
    }
    SSharedPtr<SRequest> request(new (std::nothrow)
                                     STableRequest(*this, columns, callback, maxRows, startIndex, endIndex));
    if (request) {
        // A table walk advances by GETNEXT, so it shares the queue and the PDU with plain GETNEXT
        // requests.
        m_pendingGetNext.push_back(request);
    }
}

void SSNMPRequestMultiplexor::startRequests(std::vector<SSNMPPDU>& pdus)
{
    // Pending requests stay queued. A late response to a forgotten PDU finds no entry in
    // processResponse and is skipped.
    m_outstanding.clear();
    generatePDUs(pdus);
}

void SSNMPRequestMultiplexor::generatePDUs(std::vector<SSNMPPDU>& pdus)
{
    pdus.clear();
    // Room for both PDUs, so adding the second does not move the first.
    pdus.reserve(2);
    generatePDU(SSNMPPDU::TypeGet, false, m_pendingGet, pdus);
    generatePDU(SSNMPPDU::TypeGetNext, true, m_pendingGetNext, pdus);
}

void SSNMPRequestMultiplexor::generatePDU(SSNMPPDU::Type type, bool getNext, Pending& pending,
                                          std::vector<SSNMPPDU>& pdus)
{
    // An empty queue yields no PDU and no outstanding entry, which is how isFinished comes to be
    // true at the end.
    if (pending.empty()) {
        return;
    }
    pdus.emplace_back(type);
    SSNMPPDU& pdu = pdus.back();
    for (const SSharedPtr<SRequest>& request : pending) {
        // The packing order is the only record of which binding belongs to whom. Requests with 2,
        // 1 and 3 OIDs occupy bindings 1 to 2, 3, and 4 to 6, and processResponse cuts the
        // response by the same counts.
        for (const SSNMPOid& oid : request->oids()) {
            pdu.addOid(oid, SSNMPValue());
        }
    }
    SPDUData data;
    data.getNext = getNext;
    data.requests.assign(pending.begin(), pending.end());
    // emplace keeps an existing entry with the same key, so request ids must differ among
    // outstanding PDUs.
    m_outstanding.emplace(pdu.getRequestId(), std::move(data));
    pending.clear();
}

void SSNMPRequestMultiplexor::processResponse(const SSNMPPDU& response, std::vector<SSNMPPDU>& pdus)
{
    pdus.clear();
    auto found = m_outstanding.find(response.getRequestId());
    if (found == m_outstanding.end()) {
        SNMP2_LOG(Logger::LL_ERROR, "SSNMPRequestMultiplexor::processResponse: request id not found, skipping");
        return;
    }
    // Taken out before any consumer runs: callbacks see the multiplexor without this PDU.
    const SPDUData entry = std::move(found->second);
    m_outstanding.erase(found);
    // Requests that go on return to the queue of the PDU type they came from, so a walk stays with
    // GETNEXT.
    Pending& putBack = entry.getNext ? m_pendingGetNext : m_pendingGet;

    const SSNMPPDU::ErrorStatus status = response.getErrorStatus();
    const unsigned index = response.getErrorIndex();
    // Index 0 names no binding, so no request can be blamed: those of this PDU end without a
    // callback and no follow-up is built.
    if (status != SSNMPPDU::noError && index == 0) {
        SNMP2_LOG(Logger::LL_DEBUG,
                  "SSNMPRequestMultiplexor::processResponse: response error status is %d, error index is 0, "
                  "general error, skipping",
                  static_cast<int>(status));
        return;
    }
    if (status != SSNMPPDU::noError) {
        SNMP2_LOG(Logger::LL_ERROR,
                  "SSNMPRequestMultiplexor::processResponse: response error status is %d, error index is %d, fixing",
                  static_cast<int>(status), static_cast<int>(index));
        // The first pass only finds out whether the index falls on a binding of this PDU, before
        // any callback runs or any request is queued.
        bool owned = false;
        // SNMP error indexes count bindings from 1.
        unsigned base = 1;
        for (const SSharedPtr<SRequest>& request : entry.requests) {
            const unsigned count = static_cast<unsigned>(request->oids().size());
            // Testing index >= base first keeps the unsigned subtraction from wrapping. With
            // counts 2, 1 and 3 and index 5, base goes 1, 3, 4; there 5 - 4 = 1 is below 3, so the
            // second OID of the third request failed.
            if (index >= base && index - base < count) {
                owned = true;
                break;
            }
            base += count;
        }
        if (owned) {
            base = 1;
            for (const SSharedPtr<SRequest>& request : entry.requests) {
                const unsigned count = static_cast<unsigned>(request->oids().size());
                if (index >= base && index - base < count) {
                    const SSNMPOid failing = request->oids()[index - base];
                    // The failing request is not queued again; its consumer decides whether to ask
                    // anew, as SSNMPSimpleGetNextHandler does without the bad OID. The others got
                    // no values from the failed PDU and are sent again unchanged.
                    request->onError(status, failing);
                } else {
                    putBack.push_back(request);
                }
                base += count;
            }
        } else {
            SNMP2_LOG(Logger::LL_ERROR,
                      "SSNMPRequestMultiplexor::processResponse: response error status is %d, bad error index %d",
                      static_cast<int>(status), static_cast<int>(index));
            // Each request is sent again once; one that meets an error index that names no
            // request a second time before any data arrives is dropped, so an agent that
            // keeps answering so cannot keep the exchange going.
            for (const SSharedPtr<SRequest>& request : entry.requests) {
                if (!request->m_badIndexSeen) {
                    request->m_badIndexSeen = true;
                    putBack.push_back(request);
                }
            }
        }
        // Built after all callbacks, so requests they added go out together with those put back.
        generatePDUs(pdus);
        return;
    }

    SSNMPVarBindList::const_iterator first = response.begin();
    const SSNMPVarBindList::const_iterator end = response.end();
    for (const SSharedPtr<SRequest>& request : entry.requests) {
        // second moves past as many bindings as the request has OIDs, and [first, second) becomes
        // its slice. The count is used up before onData, which may replace the OIDs of a table
        // walk. Bindings left over after the last request are ignored.
        SSNMPVarBindList::const_iterator second = first;
        for (size_t i = 0; i < request->oids().size(); ++i) {
            if (second == end) {
                SNMP2_LOG(Logger::LL_ERROR, "SSNMPRequestMultiplexor::processResponse: short pdu received, skipping");
                // A response with too few bindings ends the exchange for everything queued,
                // including requests that callbacks added during this loop. Requests earlier in
                // the PDU have had their data; the remaining ones get no callback. Another
                // outstanding PDU keeps its entry.
                m_pendingGet.clear();
                m_pendingGetNext.clear();
                pdus.clear();
                return;
            }
            ++second;
        }
        // Data has arrived, so a later bad error index again allows one resend.
        request->m_badIndexSeen = false;
        // True comes from a table walk with further OIDs, which are already in place for the next
        // PDU.
        if (request->onData(first, second)) {
            putBack.push_back(request);
        }
        first = second;
    }
    generatePDUs(pdus);
}

void SSNMPRequestMultiplexor::cancelRequest(unsigned requestId)
{
    // An unknown id is harmless. A response that still arrives after this is logged and skipped by
    // processResponse.
    m_outstanding.erase(requestId);
}

} // namespace SNMPSDK2
} // namespace VelmoraFramework
