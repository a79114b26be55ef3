// Lets several consumers ask one SNMP agent through one stream of PDUs: every pending GET
// request goes into one GET PDU, every pending GETNEXT and table request into one GETNEXT
// PDU; each response is cut back into the slices that belong to each request. The
// multiplexor sends nothing itself: its driver sends the PDUs it hands out, feeds every
// response back in and cancels the PDUs that time out or cannot be sent.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPTableWalk.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPRequestMultiplexor {
public:
    // A GET or GETNEXT consumer.
    class SCallback {
    public:
        virtual ~SCallback() {}
        // The bindings that answer this request's OIDs, in request order.
        virtual void onData(SSNMPRequestMultiplexor& mux, const SSNMPVarBindList::const_iterator& begin,
                            const SSNMPVarBindList::const_iterator& end) = 0;
        // The response's error status and the OID of the failing binding.
        virtual void onError(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) = 0;
    };

    // A table consumer.
    class STableCallback {
    public:
        virtual ~STableCallback() {}
        // True stops the walk.
        virtual bool onRow(SSNMPRequestMultiplexor& mux, const SSNMPOid& rowIndex,
                           const std::map<SSNMPOid, SSNMPValue>& row) = 0;
        // Called once when the walk ends: status noError and an empty OID when it ended
        // normally, else the error and the OID of the failing binding.
        virtual void onFinish(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) = 0;
    };

    // One consumer's question: the OIDs it puts into its next PDU.
    class SRequest {
    public:
        explicit SRequest(SSNMPRequestMultiplexor& mux) : m_mux(mux), m_badIndexSeen(false) {}
        virtual ~SRequest() {}
        // True: the request has more to ask and goes back into a pending sequence.
        virtual bool onData(const SSNMPVarBindList::const_iterator& begin,
                            const SSNMPVarBindList::const_iterator& end) = 0;
        virtual void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) = 0;

        const std::vector<SSNMPOid>& oids() const { return m_oids; }

    protected:
        SSNMPRequestMultiplexor& m_mux;
        std::vector<SSNMPOid> m_oids;

    private:
        friend class SSNMPRequestMultiplexor;
        // Sent again because an error index named no request of its PDU, and no data since.
        bool m_badIndexSeen;
    };

    // A GET or GETNEXT request: answered once.
    class SSimpleRequest : public SRequest {
    public:
        SSimpleRequest(SSNMPRequestMultiplexor& mux, const std::vector<SSNMPOid>& oids, SCallback& callback);
        bool onData(const SSNMPVarBindList::const_iterator& begin,
                    const SSNMPVarBindList::const_iterator& end) override;
        void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    private:
        SCallback& m_callback;
    };

    // A table walk: goes on while the walk names further OIDs.
    class STableRequest : public SRequest {
    public:
        STableRequest(SSNMPRequestMultiplexor& mux, const std::vector<SSNMPOid>& columns, STableCallback& callback,
                      unsigned maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex);
        bool onData(const SSNMPVarBindList::const_iterator& begin,
                    const SSNMPVarBindList::const_iterator& end) override;
        void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    private:
        STableCallback& m_callback;
        SSNMPSimpleTableWalk m_walk;
    };

    // One outstanding PDU: which pending sequence its requests go back to, and the requests
    // whose OIDs it carries, in packing order.
    struct SPDUData {
        SPDUData() : getNext(false) {}
        bool getNext;
        std::vector<SSharedPtr<SRequest>> requests;
    };

    SSNMPRequestMultiplexor() {}
    ~SSNMPRequestMultiplexor() {}

    // An empty list adds nothing. The callbacks are held by reference, never owned.
    void addGetRequest(const std::vector<SSNMPOid>& oids, SCallback& callback);
    void addGetNextRequest(const std::vector<SSNMPOid>& oids, SCallback& callback);
    void addTableRequest(const std::vector<SSNMPOid>& columns, STableCallback& callback, unsigned maxRows,
                         const SSNMPOid& startIndex, const SSNMPOid& endIndex);

    // Forgets every outstanding PDU (its requests end without a callback), then builds the
    // PDUs of the pending requests.
    void startRequests(std::vector<SSNMPPDU>& pdus);
    // At most two PDUs, the GET PDU first.
    void generatePDUs(std::vector<SSNMPPDU>& pdus);
    // Dispatches one response; leaves the follow-up PDUs (possibly none) in `pdus`.
    void processResponse(const SSNMPPDU& response, std::vector<SSNMPPDU>& pdus);
    // Forgets the PDU with that request id; its requests end without a callback.
    void cancelRequest(unsigned requestId);
    // No PDU is outstanding.
    bool isFinished() const { return m_outstanding.empty(); }

private:
    SSNMPRequestMultiplexor(const SSNMPRequestMultiplexor&) = delete;
    SSNMPRequestMultiplexor& operator=(const SSNMPRequestMultiplexor&) = delete;

    typedef std::deque<SSharedPtr<SRequest>> Pending;

    void generatePDU(SSNMPPDU::Type type, bool getNext, Pending& pending, std::vector<SSNMPPDU>& pdus);

    std::map<unsigned, SPDUData> m_outstanding;
    Pending m_pendingGet;
    Pending m_pendingGetNext;
};

} // namespace SNMPSDK2
} // namespace VelmoraFramework
