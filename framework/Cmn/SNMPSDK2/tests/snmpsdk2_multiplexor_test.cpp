// The table walk and the request multiplexor over responses crafted as real PDUs (request
// id, error status and index set as they arrive from the wire), and over a simulated agent
// that answers GETNEXT from a table.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "framework/Cmn/SNMPSDK2/SSNMPRequestMultiplexor.h"
#include "framework/Cmn/SNMPSDK2/SSNMPTableWalk.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFLogCapture.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Ordered by OID, which is what lets upper_bound play the part of GETNEXT.
typedef std::map<SSNMPOid, SSNMPValue> Table;
typedef std::pair<std::string, SSNMPValue> Binding;

// A RESPONSE as the library hands it over: `wireStatus` is the error status as sent.
SSNMPPDU Response(unsigned requestId, long wireStatus, long errorIndex, const std::vector<Binding>& bindings)
{
    SSNMPPDU pdu(SSNMPPDU::TypeResponse);
    netsnmp_pdu* raw = static_cast<netsnmp_pdu*>(pdu.raw());
    // The multiplexor matches a response to its outstanding PDU by this id, so tests copy it from
    // the request, or pass a stale one on purpose.
    raw->reqid = static_cast<long>(requestId);
    // Written into the net-snmp structure directly, because SSNMPPDU numbers its statuses one
    // higher: 2 on the wire reads as 3 (noSuchName), 5 reads as 6.
    raw->errstat = wireStatus;
    // Counts from 1, so index 3 means the third OID of the request; 0 names none.
    raw->errindex = errorIndex;
    for (const Binding& b : bindings) pdu.addOid(Oid(b.first.c_str()), b.second);
    return pdu;
}

std::vector<std::string> Oids(const SSNMPPDU& pdu)
{
    std::vector<std::string> out;
    for (auto it = pdu.begin(); it != pdu.end(); ++it) out.push_back(Str(it->first.toString()));
    return out;
}

// What an agent answers to a GETNEXT of `asked` over `table`: the next object, or
// endOfMibView past the last.
SSNMPPDU AnswerGetNext(const SSNMPPDU& request, const Table& table)
{
    SSNMPPDU pdu(SSNMPPDU::TypeResponse);
    static_cast<netsnmp_pdu*>(pdu.raw())->reqid = static_cast<long>(request.getRequestId());
    for (auto it = request.begin(); it != request.end(); ++it) {
        // Strictly greater than the OID asked, whatever column that lands in. In the sparse table
        // below, asking for column 1 after row 3 yields column 2, row 1, so it is up to the walk
        // to notice that a column has left its own subtree.
        auto next = table.upper_bound(it->first);
        if (next == table.end()) {
            // The name asked for is returned with the exception as its value, so the response
            // keeps one binding per OID and the positions of the others stay right.
            pdu.addOid(it->first, SSNMPValue::CreateEndOfMIBView());
        } else {
            pdu.addOid(next->first, next->second);
        }
    }
    return pdu;
}

Table MakeTable(const std::vector<Binding>& bindings)
{
    Table table;
    for (const Binding& b : bindings) table[Oid(b.first.c_str())] = b.second;
    return table;
}

// A table consumer that records rows as "index:column=value,column=value".
class RowRecorder : public SSNMPRequestMultiplexor::STableCallback, public SSNMPTableWalk::SCallback {
public:
    explicit RowRecorder(unsigned stopAfter = 0) : m_stopAfter(stopAfter) {}
    bool onRow(SSNMPRequestMultiplexor&, const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override
    {
        return onRow(rowIndex, row);
    }
    bool onRow(const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override
    {
        std::string text = Str(rowIndex.toString()) + ":";
        // The map is keyed by column OID, so columns come out in ascending order and the last
        // sub-identifier is the column number: row 1 with 11 and 21 becomes "1:1=11,2=21". The
        // comma is left out while the text still ends in the colon.
        for (const auto& entry : row) {
            text += (text.back() == ':' ? "" : ",") + std::to_string(entry.first[entry.first.length() - 1]) + "=" +
                    Str(entry.second.toDisplayString());
        }
        rows.push_back(text);
        // Returning true asks the walk to stop; with 0 it never does. The row that reaches the
        // limit is already recorded.
        return m_stopAfter != 0 && rows.size() >= m_stopAfter;
    }
    void onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override
    {
        ++finished;
        lastStatus = status;
        lastOid = Str(oid.toString());
    }
    // The bare walk reports no status, so lastStatus and lastOid keep their initial values here.
    void onFinish() override { ++finished; }

    std::vector<std::string> rows;
    // A count and not a flag, so that a second onFinish for the same walk would show.
    int finished = 0;
    SSNMPPDU::ErrorStatus lastStatus = SSNMPPDU::noError;
    std::string lastOid;

private:
    unsigned m_stopAfter;
};

// A GET/GETNEXT consumer that records what it is told; `onDataHook` runs inside onData.
class Recorder : public SSNMPRequestMultiplexor::SCallback {
public:
    void onData(SSNMPRequestMultiplexor& mux, const SSNMPVarBindList::const_iterator& begin,
                const SSNMPVarBindList::const_iterator& end) override
    {
        // Copied as text, since the iterators point into a response that may be gone when the test
        // compares.
        std::vector<std::string> slice;
        for (auto it = begin; it != end; ++it) slice.push_back(Str(it->first.toString()));
        data.push_back(slice);
        // Runs after the slice is stored, still inside processResponse, so a hook can add requests
        // while a response is being worked through.
        if (onDataHook) onDataHook(mux);
    }
    void onError(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override
    {
        // Status in the SSNMPPDU numbering, then the OID: "3 1.2.1" for noSuchName on 1.2.1.
        errors.push_back(std::to_string(status) + " " + Str(oid.toString()));
    }
    std::vector<std::vector<std::string>> data;
    std::vector<std::string> errors;
    std::function<void(SSNMPRequestMultiplexor&)> onDataHook;
};

std::vector<SSNMPOid> OidList(std::initializer_list<const char*> texts)
{
    std::vector<SSNMPOid> out;
    for (const char* t : texts) out.push_back(Oid(t));
    return out;
}

// Drives a multiplexor against the simulated agent until it is finished; the number of PDUs
// it sent.
int Drive(SSNMPRequestMultiplexor& mux, const Table& table, int limit = 100)
{
    std::vector<SSNMPPDU> pdus;
    mux.startRequests(pdus);
    // processResponse replaces the contents of pdus at each call, so PDUs not yet answered are
    // kept in a queue of their own. Otherwise a second PDU from startRequests would be lost after
    // the first answer.
    std::vector<SSNMPPDU> queue(pdus.begin(), pdus.end());
    int sent = 0;
    // The limit keeps a walk that never ends from hanging the test; the count returned then
    // differs from the expected one.
    while (!queue.empty() && sent < limit) {
        const SSNMPPDU request = queue.front();
        queue.erase(queue.begin());
        ++sent;
        // Everything is answered as a GETNEXT, so this loop suits table and GETNEXT requests but
        // not a GET, which would receive the following object.
        mux.processResponse(AnswerGetNext(request, table), pdus);
        queue.insert(queue.end(), pdus.begin(), pdus.end());
    }
    return sent;
}

const SSNMPValue I(int v)
{
    return SSNMPValue::FromInt32(v);
}

// Two columns of one table entry. The final 1 and 2 are the column numbers RowRecorder prints;
// what follows them in an object's OID is the row index.
const char kC1[] = "1.3.6.1.4.1.236.99.10.1.1";
const char kC2[] = "1.3.6.1.4.1.236.99.10.1.2";

// Walks over simulated tables, one table request each.
TEST(TableWalk, RowsOfSimulatedTables)
{
    // The last object lies outside the table, so column 2 ends by leaving its subtree and not by
    // endOfMibView.
    const Table sparse = MakeTable({{"1.3.6.1.4.1.236.99.10.1.1.1", I(11)},
                                    {"1.3.6.1.4.1.236.99.10.1.1.2", I(12)},
                                    {"1.3.6.1.4.1.236.99.10.1.1.3", I(13)},
                                    {"1.3.6.1.4.1.236.99.10.1.2.1", I(21)},
                                    {"1.3.6.1.4.1.236.99.10.1.2.3", I(23)},
                                    {"1.3.6.1.4.1.236.99.11.0", I(99)}});
    // Index 3 is missing on purpose, to tell an end index that falls between rows from one that
    // hits a row.
    const Table five = MakeTable({{"1.3.6.1.4.1.236.99.10.1.1.1", I(1)},
                                  {"1.3.6.1.4.1.236.99.10.1.1.2", I(2)},
                                  {"1.3.6.1.4.1.236.99.10.1.1.4", I(4)},
                                  {"1.3.6.1.4.1.236.99.10.1.1.5", I(5)},
                                  {"1.3.6.1.4.1.236.99.10.1.1.6", I(6)}});
    // c2 is longer than c1: c1 leaves the table first and the walk goes on with c2 alone.
    const Table uneven = MakeTable({{"1.3.6.1.4.1.236.99.10.1.1.1", I(11)},
                                    {"1.3.6.1.4.1.236.99.10.1.2.1", I(21)},
                                    {"1.3.6.1.4.1.236.99.10.1.2.2", I(22)}});
    struct Case {
        const char* name;
        const Table* table;
        std::vector<SSNMPOid> columns;
        // 0 means no row limit.
        unsigned maxRows;
        // Exclusive: the first GETNEXT asks for the column with this index appended, so start 2
        // delivers row 4 first and start 6 delivers nothing.
        const char* start;
        // The walk stops with the first row at or past this index, and that row is still
        // delivered: end 3 gives rows 1, 2 and 4, end 2 gives rows 1 and 2.
        const char* end;
        unsigned stopAfter;
        std::vector<std::string> rows;
        // A walk that runs off its table needs one PDU more than its rows, to learn that nothing
        // follows: start 2 gives three rows in four PDUs. A row limit, an end index or a stopping
        // consumer ends it on the row itself, so limit 2 takes exactly two PDUs.
        int pdus;
    } cases[] = {
        // Row 2 lacks c2: c2 runs ahead to row 3, is asked again from row 1, and row 3
        // comes with both columns.
        {"sparse", &sparse, OidList({kC1, kC2}), 0, "", "", 0, {"1:1=11,2=21", "2:1=12", "3:1=13,2=23"}, 4},
        {"row limit", &five, OidList({kC1}), 2, "", "", 0, {"1:1=1", "2:1=2"}, 2},
        {"end index between rows", &five, OidList({kC1}), 0, "", "3", 0, {"1:1=1", "2:1=2", "4:1=4"}, 3},
        {"end index on a row", &five, OidList({kC1}), 0, "", "2", 0, {"1:1=1", "2:1=2"}, 2},
        {"consumer stops", &five, OidList({kC1}), 0, "", "", 1, {"1:1=1"}, 1},
        {"start index", &five, OidList({kC1}), 0, "2", "", 0, {"4:1=4", "5:1=5", "6:1=6"}, 4},
        {"start beyond the last row", &five, OidList({kC1}), 0, "6", "", 0, {}, 1},
        {"empty table", &five, OidList({"1.3.6.1.4.1.236.99.9"}), 0, "", "", 0, {}, 1},
        {"one column ends first", &uneven, OidList({kC1, kC2}), 0, "", "", 0, {"1:1=11,2=21", "2:2=22"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SSNMPRequestMultiplexor mux;
        RowRecorder recorder(c.stopAfter);
        mux.addTableRequest(c.columns, recorder, c.maxRows, *c.start ? Oid(c.start) : SSNMPOid(),
                            *c.end ? Oid(c.end) : SSNMPOid());
        EXPECT_EQ(c.pdus, Drive(mux, *c.table));
        EXPECT_EQ(c.rows, recorder.rows);
        // Each way of ending, including the row limit and a consumer that stops, reports onFinish
        // once and with noError.
        EXPECT_EQ(1, recorder.finished);
        EXPECT_EQ(SSNMPPDU::noError, recorder.lastStatus);
        EXPECT_TRUE(mux.isFinished());
    }
}

// Responses an agent should not give, straight into the walk.
TEST(TableWalk, OddResponses)
{
    struct Case {
        const char* name;
        std::vector<Binding> bindings; // answering the first request of columns c1, c2
        std::vector<std::string> rows;
        std::vector<std::string> next; // the OIDs of the next request
        // Whether the number of bindings differs from the number of columns asked. Such a response
        // is logged as an error but still used: one binding short yields a row from column 1 and
        // drops column 2 from the next request; a surplus binding is ignored.
        bool mismatch;
    } cases[] = {
        {"one binding short",
         {{"1.3.6.1.4.1.236.99.10.1.1.1", I(11)}},
         {"1:1=11"},
         {"1.3.6.1.4.1.236.99.10.1.1.1"},
         true},
        {"one binding too many",
         {{"1.3.6.1.4.1.236.99.10.1.1.1", I(11)}, {"1.3.6.1.4.1.236.99.10.1.2.1", I(21)}, {"1.3.6.1.2.1.1.5.0", I(0)}},
         {"1:1=11,2=21"},
         {"1.3.6.1.4.1.236.99.10.1.1.1", "1.3.6.1.4.1.236.99.10.1.2.1"},
         true},
        {"a column outside its table",
         {{"1.3.6.1.4.1.236.99.10.1.1.1", I(11)}, {"1.3.6.1.4.1.236.99.10.1.3.1", I(31)}},
         {"1:1=11"},
         {"1.3.6.1.4.1.236.99.10.1.1.1"},
         false},
        {"exceptions end a column",
         {{"1.3.6.1.4.1.236.99.10.1.1.1", I(11)}, {"1.3.6.1.4.1.236.99.10.1.2.1", SSNMPValue::CreateNoSuchInstance()}},
         {"1:1=11"},
         {"1.3.6.1.4.1.236.99.10.1.1.1"},
         false},
        // An agent that does not move forward: the binding equals what was asked.
        {"a column answering its own request OID",
         {{"1.3.6.1.4.1.236.99.10.1.1", I(10)}, {"1.3.6.1.4.1.236.99.10.1.2.1", I(21)}},
         {"1:2=21"},
         {"1.3.6.1.4.1.236.99.10.1.2.1"},
         false},
        {"every column left the table",
         {{"1.3.6.1.4.1.236.99.11.0", I(1)}, {"1.3.6.1.4.1.236.99.11.0", I(1)}},
         {},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VFTest::LogCapture log("VF_SNMP_SDK2");
        SSNMPSimpleTableWalk walk;
        std::vector<SSNMPOid> requestOids;
        walk.startRequest(OidList({kC1, kC2}), requestOids, 0, SSNMPOid(), SSNMPOid());
        ASSERT_EQ(2u, requestOids.size());
        RowRecorder recorder;
        // Kept in a variable because begin() and end() must come from the same PDU and stay valid
        // during the call.
        const SSNMPPDU response = Response(1, 0, 0, c.bindings);
        // requestOids is input and output: it holds the OIDs just asked and comes back with those
        // to ask next, empty once the walk is over. Columns that ended are missing from it, so the
        // next response has fewer bindings.
        walk.processResponse(response.begin(), response.end(), recorder, requestOids);
        EXPECT_EQ(c.rows, recorder.rows);
        std::vector<std::string> next;
        for (const SSNMPOid& oid : requestOids) next.push_back(Str(oid.toString()));
        EXPECT_EQ(c.next, next);
        // onFinish comes with the response that leaves nothing to ask, and not before.
        EXPECT_EQ(c.next.empty() ? 1 : 0, recorder.finished);
        // Compares two booleans, so the cases without a mismatch also check that the error was not
        // logged.
        EXPECT_EQ(c.mismatch, log.levelOf("SSNMPSimpleTableWalk::processResponse: m_column_oids/response varbind list "
                                          "size mismatch") == log4cplus::ERROR_LOG_LEVEL);
        if (c.rows.empty()) {
            EXPECT_EQ(log4cplus::DEBUG_LOG_LEVEL,
                      log.levelOf("SSNMPSimpleTableWalk::processResponse: no row id, done"));
        }
    }
}

// A walk without a row limit against an agent that keeps answering the same object ends at
// the second answer instead of asking forever.
TEST(TableWalk, AgentThatDoesNotMoveForwardEndsTheWalk)
{
    SSNMPRequestMultiplexor mux;
    RowRecorder recorder;
    mux.addTableRequest(OidList({kC1}), recorder, 0, SSNMPOid(), SSNMPOid());
    std::vector<SSNMPPDU> pdus;
    mux.startRequests(pdus);
    int sent = 0;
    while (!pdus.empty() && sent < 10) {
        ++sent;
        const SSNMPPDU request = pdus[0];
        // The first request asks for the column itself and gets row 7. The second asks for row 7
        // and gets row 7 again, which is no step forward, so the column ends and no third PDU is
        // made.
        mux.processResponse(Response(request.getRequestId(), 0, 0, {{"1.3.6.1.4.1.236.99.10.1.1.7", I(7)}}), pdus);
    }
    EXPECT_EQ(2, sent);
    EXPECT_EQ(std::vector<std::string>({"7:1=7"}), recorder.rows);
    EXPECT_EQ(1, recorder.finished);
    EXPECT_TRUE(mux.isFinished());
}

TEST(Multiplexor, PacksPendingRequestsIntoAtMostTwoPDUs)
{
    SSNMPRequestMultiplexor mux;
    std::vector<SSNMPPDU> pdus;
    mux.startRequests(pdus);
    EXPECT_TRUE(pdus.empty());
    EXPECT_TRUE(mux.isFinished());

    Recorder a, b, c, g;
    RowRecorder table;
    // Requests without OIDs must not produce an empty PDU.
    mux.addGetNextRequest({}, a); // nothing
    mux.addGetRequest({}, g);
    mux.addTableRequest({}, table, 0, SSNMPOid(), SSNMPOid());
    mux.startRequests(pdus);
    EXPECT_TRUE(pdus.empty());

    mux.addGetNextRequest(OidList({"1.1.1", "1.1.2"}), a);
    mux.addGetNextRequest(OidList({"1.2.1"}), b);
    mux.addGetRequest(OidList({"1.9.1.0"}), g);
    mux.addGetNextRequest(OidList({"1.3.1", "1.3.2", "1.3.3"}), c);
    mux.startRequests(pdus);
    // One PDU per type, the GET first although it was added between the GETNEXT requests. Within a
    // PDU the OIDs keep the order of adding, which the slicing of the response depends on.
    ASSERT_EQ(2u, pdus.size());
    EXPECT_EQ(SSNMPPDU::TypeGet, pdus[0].getType());
    EXPECT_EQ(std::vector<std::string>({"1.9.1.0"}), Oids(pdus[0]));
    EXPECT_EQ(SSNMPPDU::TypeGetNext, pdus[1].getType());
    EXPECT_EQ(std::vector<std::string>({"1.1.1", "1.1.2", "1.2.1", "1.3.1", "1.3.2", "1.3.3"}), Oids(pdus[1]));
    for (const SSNMPPDU& pdu : pdus) {
        // Requests carry names only; each value is null.
        for (auto it = pdu.begin(); it != pdu.end(); ++it) EXPECT_EQ(SSNMPValue::TypeNull, it->second.getType());
    }
    EXPECT_FALSE(mux.isFinished());
    // Starting again forgets what was outstanding: nothing pending, nothing sent, finished.
    mux.startRequests(pdus);
    EXPECT_TRUE(pdus.empty());
    EXPECT_TRUE(mux.isFinished());
}

// Three GETNEXT requests of 2, 1 and 3 OIDs share one PDU; each response is cut back into
// their slices, whatever the error status and index say.
TEST(Multiplexor, ResponsesAreCutIntoSlices)
{
    const std::vector<Binding> six = {{"1.1.1.0", I(1)}, {"1.1.2.0", I(2)}, {"1.2.1.0", I(3)},
                                      {"1.3.1.0", I(4)}, {"1.3.2.0", I(5)}, {"1.3.3.0", I(6)}};
    // One binding fewer than asked: the slices of 2 and 1 are still complete, the slice of 3 is
    // not. That last request gets neither data nor an error and is not sent again.
    std::vector<Binding> five(six.begin(), six.begin() + 5);
    std::vector<Binding> eight = six;
    eight.push_back({"1.4.0", I(7)});
    eight.push_back({"1.5.0", I(8)});
    struct Case {
        const char* name;
        long wireStatus;
        long index;
        std::vector<Binding> bindings;
        // Nested as request, then onData call, then OIDs in that call's slice. An empty entry
        // means the request got no data at all.
        std::vector<std::vector<std::vector<std::string>>> data; // per request
        // The OID reported is the one asked, not the one in the response. Index 3 falls behind the
        // two OIDs of the first request and so belongs to the second, giving 1.2.1; index 6 is the
        // third OID of the last request, giving 1.3.3.
        std::vector<std::vector<std::string>> errors;            // per request
        // After an error with a valid index, the request that owns it is dropped and the others go
        // out again whole. Index 7 of 6 has no owner, so all six OIDs are repeated; index 0 is a
        // general error and repeats none.
        std::vector<std::string> resent;                         // the follow-up GETNEXT
        std::vector<std::pair<int, std::string>> messages;       // level, text
    } cases[] = {
        {"all slices",
         0,
         0,
         six,
         {{{"1.1.1.0", "1.1.2.0"}}, {{"1.2.1.0"}}, {{"1.3.1.0", "1.3.2.0", "1.3.3.0"}}},
         {{}, {}, {}},
         {},
         {}},
        {"bindings left over are ignored",
         0,
         0,
         eight,
         {{{"1.1.1.0", "1.1.2.0"}}, {{"1.2.1.0"}}, {{"1.3.1.0", "1.3.2.0", "1.3.3.0"}}},
         {{}, {}, {}},
         {},
         {}},
        {"short",
         0,
         0,
         five,
         {{{"1.1.1.0", "1.1.2.0"}}, {{"1.2.1.0"}}, {}},
         {{}, {}, {}},
         {},
         {{log4cplus::ERROR_LOG_LEVEL, "SSNMPRequestMultiplexor::processResponse: short pdu received, skipping"}}},
        // noSuchName is 2 on the wire and 3 here.
        {"error on the second request",
         2,
         3,
         six,
         {{}, {}, {}},
         {{}, {"3 1.2.1"}, {}},
         {"1.1.1", "1.1.2", "1.3.1", "1.3.2", "1.3.3"},
         {{log4cplus::ERROR_LOG_LEVEL,
           "SSNMPRequestMultiplexor::processResponse: response error status is 3, error index is 3, fixing"}}},
        {"error on the last binding", 5, 6, six, {{}, {}, {}}, {{}, {}, {"6 1.3.3"}}, {"1.1.1", "1.1.2", "1.2.1"}, {}},
        {"error index beyond the bindings",
         2,
         7,
         six,
         {{}, {}, {}},
         {{}, {}, {}},
         {"1.1.1", "1.1.2", "1.2.1", "1.3.1", "1.3.2", "1.3.3"},
         {{log4cplus::ERROR_LOG_LEVEL,
           "SSNMPRequestMultiplexor::processResponse: response error status is 3, error index is 7, fixing"},
          {log4cplus::ERROR_LOG_LEVEL,
           "SSNMPRequestMultiplexor::processResponse: response error status is 3, bad error index 7"}}},
        {"general error",
         5,
         0,
         six,
         {{}, {}, {}},
         {{}, {}, {}},
         {},
         {{log4cplus::DEBUG_LOG_LEVEL, "SSNMPRequestMultiplexor::processResponse: response error status is 6, error "
                                       "index is 0, general error, skipping"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VFTest::LogCapture log("VF_SNMP_SDK2");
        SSNMPRequestMultiplexor mux;
        Recorder r[3];
        mux.addGetNextRequest(OidList({"1.1.1", "1.1.2"}), r[0]);
        mux.addGetNextRequest(OidList({"1.2.1"}), r[1]);
        mux.addGetNextRequest(OidList({"1.3.1", "1.3.2", "1.3.3"}), r[2]);
        std::vector<SSNMPPDU> pdus;
        mux.startRequests(pdus);
        ASSERT_EQ(1u, pdus.size());
        // Saved now, because processResponse overwrites pdus and the id is needed again for the
        // repeated response.
        const unsigned id = pdus[0].getRequestId();
        mux.processResponse(Response(id, c.wireStatus, c.index, c.bindings), pdus);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.data[i], r[i].data) << i;
            EXPECT_EQ(c.errors[i], r[i].errors) << i;
        }
        if (c.resent.empty()) {
            EXPECT_TRUE(pdus.empty());
            EXPECT_TRUE(mux.isFinished());
        } else {
            ASSERT_EQ(1u, pdus.size());
            EXPECT_EQ(SSNMPPDU::TypeGetNext, pdus[0].getType());
            // The follow-up gets an id of its own, so a late duplicate of the first response
            // cannot be taken for its answer.
            EXPECT_NE(id, pdus[0].getRequestId());
            EXPECT_EQ(c.resent, Oids(pdus[0]));
        }
        for (const auto& m : c.messages) EXPECT_EQ(m.first, log.levelOf(m.second)) << m.second;
        // The same response once more: its id is gone.
        mux.processResponse(Response(id, c.wireStatus, c.index, c.bindings), pdus);
        // The output is emptied even when a response is skipped; a follow-up from the call before
        // is still outstanding inside the multiplexor.
        EXPECT_TRUE(pdus.empty());
        EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL,
                  log.levelOf("SSNMPRequestMultiplexor::processResponse: request id not found, skipping"));
    }
}

// A request sent again because the error index named no request is dropped, without a
// callback, when that happens to it a second time before any data: no endless resending.
TEST(Multiplexor, UnownedErrorIndexTwiceDropsTheRequests)
{
    VFTest::LogCapture log("VF_SNMP_SDK2");
    SSNMPRequestMultiplexor mux;
    Recorder a, b;
    RowRecorder table;
    mux.addGetNextRequest(OidList({"1.1.1"}), a);
    mux.addTableRequest(OidList({kC1}), table, 0, SSNMPOid(), SSNMPOid());
    std::vector<SSNMPPDU> pdus;
    mux.startRequests(pdus);
    int rounds = 0;
    while (!pdus.empty() && rounds < 10) {
        ++rounds;
        // The PDU holds two OIDs, so index 9 belongs to neither. Round one sends both again, round
        // two drops both, and the loop ends at 2 with the cap of 10 unused.
        mux.processResponse(Response(pdus[0].getRequestId(), 2, 9, {{"1.1.1.0", I(1)}, {"1.9", I(2)}}), pdus);
    }
    EXPECT_EQ(2, rounds);
    EXPECT_TRUE(mux.isFinished());
    EXPECT_TRUE(a.data.empty());
    EXPECT_TRUE(a.errors.empty());
    // Dropping is silent for tables too: onFinish is not called, so a consumer cannot rely on it
    // in this case.
    EXPECT_EQ(0, table.finished);
    size_t fixing = 0, bad = 0;
    for (const VFTest::LogEvent& e : log.events()) {
        // Adds 1 for each event that contains the text; both messages are due once per round.
        fixing += e.message.find(", fixing") != std::string::npos;
        bad += e.message.find("bad error index 9") != std::string::npos;
    }
    EXPECT_EQ(2u, fixing);
    EXPECT_EQ(2u, bad);

    // Data in between starts the count afresh: a second unowned index after data resends.
    SSNMPRequestMultiplexor again;
    RowRecorder walk;
    again.addTableRequest(OidList({kC1}), walk, 0, SSNMPOid(), SSNMPOid());
    again.startRequests(pdus);
    // First unowned index (5 of 1): the request is sent again. The row delivered by the next
    // response clears that mark, so the third response counts as a first time and is followed by
    // another resend.
    again.processResponse(Response(pdus[0].getRequestId(), 2, 5, {{"1.3.6.1.4.1.236.99.10.1.1.1", I(1)}}), pdus);
    ASSERT_EQ(1u, pdus.size());
    again.processResponse(Response(pdus[0].getRequestId(), 0, 0, {{"1.3.6.1.4.1.236.99.10.1.1.1", I(1)}}), pdus);
    ASSERT_EQ(1u, pdus.size());
    again.processResponse(Response(pdus[0].getRequestId(), 2, 5, {{"1.3.6.1.4.1.236.99.10.1.1.2", I(2)}}), pdus);
    ASSERT_EQ(1u, pdus.size());
    // The resend asks from the last row delivered, row 1. The binding for row 2 came with an error
    // status and is not used.
    EXPECT_EQ(std::vector<std::string>({"1.3.6.1.4.1.236.99.10.1.1.1"}), Oids(pdus[0]));
    EXPECT_EQ(std::vector<std::string>({"1:1=1"}), walk.rows);
}

TEST(Multiplexor, ErrorsEndTablesAndCancelledPDUsAreForgotten)
{
    SSNMPRequestMultiplexor mux;
    Recorder get, next;
    RowRecorder table;
    mux.addGetRequest(OidList({"1.9.1.0", "1.9.2.0"}), get);
    mux.addTableRequest(OidList({kC1, kC2}), table, 0, SSNMPOid(), SSNMPOid());
    mux.addGetNextRequest(OidList({"1.2.1"}), next);
    std::vector<SSNMPPDU> pdus;
    mux.startRequests(pdus);
    ASSERT_EQ(2u, pdus.size());
    // Both ids are taken before the next call replaces pdus: the GET is first, the GETNEXT second.
    const unsigned getId = pdus[0].getRequestId();
    const unsigned nextId = pdus[1].getRequestId();

    // An error on the table's second column ends the walk with that error; the other
    // GETNEXT request goes out again alone.
    mux.processResponse(Response(nextId, 2, 2, {{"1.1", I(0)}, {"1.2", I(0)}, {"1.3", I(0)}}), pdus);
    EXPECT_EQ(1, table.finished);
    EXPECT_EQ(SSNMPPDU::noSuchName, table.lastStatus);
    EXPECT_EQ(kC2, table.lastOid);
    ASSERT_EQ(1u, pdus.size());
    EXPECT_EQ(std::vector<std::string>({"1.2.1"}), Oids(pdus[0]));
    const unsigned resentId = pdus[0].getRequestId();

    // The GET PDU timed out: cancelled, its answer arriving late is ignored.
    mux.cancelRequest(getId);
    mux.cancelRequest(424242); // unknown: nothing happens
    mux.processResponse(Response(getId, 0, 0, {{"1.9.1.0", I(1)}, {"1.9.2.0", I(2)}}), pdus);
    EXPECT_TRUE(pdus.empty());
    EXPECT_TRUE(get.data.empty());
    // The resent GETNEXT is still outstanding; cancelling the GET did not touch it.
    EXPECT_FALSE(mux.isFinished());
    mux.cancelRequest(resentId);
    EXPECT_TRUE(mux.isFinished());
    // Cancelling tells the consumer nothing, neither data nor error.
    EXPECT_TRUE(next.data.empty());
    EXPECT_TRUE(next.errors.empty());
}

// Consumers may add requests from their callbacks: those leave with the follow-up PDUs of
// the same response, unless the response turns out short.
TEST(Multiplexor, RequestsAddedFromCallbacksGoOutWithTheFollowUps)
{
    for (bool shortResponse : {false, true}) {
        SCOPED_TRACE(shortResponse);
        SSNMPRequestMultiplexor mux;
        Recorder first, second, added;
        // The hook runs while the response is being cut up, after the first slice and before the
        // second, so the multiplexor's list of requests grows in the middle of its own loop.
        first.onDataHook = [&added](SSNMPRequestMultiplexor& m) {
            m.addGetRequest(OidList({"1.8.0"}), added);
            m.addGetNextRequest(OidList({"1.7"}), added);
        };
        mux.addGetNextRequest(OidList({"1.1"}), first);
        mux.addGetNextRequest(OidList({"1.2"}), second);
        std::vector<SSNMPPDU> pdus;
        mux.startRequests(pdus);
        std::vector<Binding> bindings = {{"1.1.0", I(1)}};
        // Two OIDs were asked. With one binding the first request is served and its hook adds
        // requests, and only then does the second turn out short.
        if (!shortResponse) bindings.push_back({"1.2.0", I(2)});
        mux.processResponse(Response(pdus[0].getRequestId(), 0, 0, bindings), pdus);
        EXPECT_EQ(1u, first.data.size());
        if (shortResponse) {
            // A short response discards the requests just added along with the one that got no
            // data.
            EXPECT_TRUE(pdus.empty());
            EXPECT_TRUE(mux.isFinished());
            // Nothing of the dropped requests is left to go out later.
            mux.startRequests(pdus);
            EXPECT_TRUE(pdus.empty());
        } else {
            // Added requests are packed like initial ones: one PDU per type, GET before GETNEXT.
            ASSERT_EQ(2u, pdus.size());
            EXPECT_EQ(std::vector<std::string>({"1.8.0"}), Oids(pdus[0]));
            EXPECT_EQ(std::vector<std::string>({"1.7"}), Oids(pdus[1]));
        }
    }
}

} // namespace
