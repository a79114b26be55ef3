// The request handlers and table walks through the multiplexor against snmpd on loopback,
// checked against net-snmp's own tools, and the value-to-text conversions.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/Cmn/SNMPSDK2/SSNMPRequestHandlers.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFLogCapture.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// Sends what the multiplexor hands out, one PDU at a time, and feeds every answer back until
// it is finished; a PDU without an answer is cancelled. The number of PDUs sent.
int Drive(SSNMPRequestMultiplexor& mux, SSNMPSession& session)
{
    // A first-in, first-out queue: startRequests fills it, and the follow-ups of each answer join
    // at the back. followUps is not cleared here, so the loop relies on processResponse to replace
    // its contents.
    std::vector<SSNMPPDU> pdus, followUps;
    mux.startRequests(pdus);
    int sent = 0;
    // The limit of 100 stops a walk that does not advance; the isFinished check after the loop
    // then reports it.
    while (!pdus.empty() && sent < 100) {
        // A copy, since the erase on the next line would leave a reference to the front element
        // pointing at something else.
        const SSNMPPDU request = pdus.front();
        pdus.erase(pdus.begin());
        ++sent;
        SSNMPPDU response;
        if (session.sendSync(request, response) != SSNMPRes::SUCCESS) {
            // The multiplexor has to be told that no answer will come, or it would go on waiting
            // for this id and not count as finished. The PDU is still included in the returned
            // number.
            mux.cancelRequest(request.getRequestId());
            continue;
        }
        mux.processResponse(response, followUps);
        pdus.insert(pdus.end(), followUps.begin(), followUps.end());
    }
    EXPECT_TRUE(mux.isFinished());
    return sent;
}

// Stores a table walk in the layout of snmpwalk's output, one list of lines for each column OID. A
// cell of column 1.3.6.1.4.1.236.99.10.1.1 at index 3 with the value x becomes
// ".1.3.6.1.4.1.236.99.10.1.1.3 x", which can be compared directly with the tool's line.
class RowCollector : public SSNMPRequestMultiplexor::STableCallback {
public:
    bool onRow(SSNMPRequestMultiplexor&, const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override
    {
        // Only cells present in the row add a line, so in a sparse table the lists of two columns
        // may differ in length.
        for (const auto& entry : row) {
            columns[Str(entry.first.toString())].push_back("." + Str(entry.first.toString()) + "." +
                                                           Str(rowIndex.toString()) + " " +
                                                           Str(entry.second.toDisplayString()));
        }
        // False lets the walk go on to the next row; the collector wants the whole table.
        return false;
    }
    // Counted rather than flagged, so that a test can tell one call from several.
    void onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) override { ++finished; }
    std::map<std::string, std::vector<std::string>> columns;
    int finished = 0;
};

// One snmpd serves the whole suite: it is started before the first test and deleted after the
// last, and each test opens its own session to it.
class HandlersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_agent = new VfTestbed::SnmpdFixture();
        std::string error;
        ASSERT_TRUE(s_agent->start(&error)) << error;
    }
    static void TearDownTestSuite()
    {
        delete s_agent;
        s_agent = nullptr;
    }
    // When the start fails, s_agent is set but not running, so both are checked. A failed ASSERT
    // in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(s_agent != nullptr && s_agent->running()); }

    // A GETNEXT past the restricted view runs snmpd's pass script: give it time.
    static void Open(SSNMPSession& session, bool v1, const char* community)
    {
        SSNMPRes::E opened;
        if (v1) {
            SSNMPv1SessionSettings settings;
            settings.community = community;
            settings.timeout = 5000;
            settings.retries = 0;
            opened = session.open(settings, Loopback(SNet::IPv4, s_agent->port()), SIPAddress(SNet::IPv4), false);
        } else {
            opened = session.open(V2c(5000, 0, community), Loopback(SNet::IPv4, s_agent->port()),
                                  SIPAddress(SNet::IPv4), false);
        }
        // An ASSERT in a helper returns only from the helper; the calling test carries on with the
        // failure recorded.
        ASSERT_EQ(SSNMPRes::SUCCESS, opened);
    }
    static std::string Target() { return "127.0.0.1:" + std::to_string(s_agent->port()); }

    static VfTestbed::SnmpdFixture* s_agent;
};

VfTestbed::SnmpdFixture* HandlersTest::s_agent = nullptr;

// The sparse table, column by column, as `snmpwalk -On` shows it.
TEST_F(HandlersTest, SparseTableMatchesSnmpwalk)
{
    // snmpwalk below asks with v2c in both rounds, so the v1 walk is also held to the v2c result.
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1 ? "v1" : "v2c");
        SSNMPSession session;
        Open(session, v1, "tundra");
        SSNMPRequestMultiplexor mux;
        RowCollector rows;
        const std::vector<SSNMPOid> columns = {Oid("1.3.6.1.4.1.236.99.10.1.1"), Oid("1.3.6.1.4.1.236.99.10.1.2")};
        mux.addTableRequest(columns, rows, 0, SSNMPOid(), SSNMPOid());
        // The number of PDUs is the same for both versions. It shows a change in how the walk asks
        // even when the collected rows still match.
        EXPECT_EQ(4, Drive(mux, session));
        EXPECT_EQ(1, rows.finished);
        for (const SSNMPOid& column : columns) {
            const std::string text = Str(column.toString());
            // With -On the OIDs are numeric with a leading dot, and -Oq leaves out the equals sign
            // and the type, so each line is the OID, one blank and the value.
            const std::string numbered =
                RunTool({"/usr/bin/snmpwalk", "-v2c", "-c", "tundra", "-On", "-Oq", Target(), text});
            std::vector<std::string> expected;
            std::istringstream lines(numbered);
            std::string line;
            while (std::getline(lines, line)) {
                // Only the first blank separates, since the value may hold blanks too. For
                // example, .1.3.6.1.4.1.236.99.10.1.1.3 "a b" is split after the OID, and the
                // quotes are then taken off to give a b.
                const size_t blank = line.find(' ');
                std::string value = line.substr(blank + 1);
                if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
                expected.push_back(line.substr(0, blank) + " " + value);
            }
            // Without this check a failing snmpwalk could go unnoticed: operator[] below creates
            // an empty list for an unknown column, and two empty lists are equal.
            EXPECT_FALSE(expected.empty()) << numbered;
            EXPECT_EQ(expected, rows.columns[text]);
        }
    }
}

// The community selects what the agent shows, so one snmpd plays both a printer and a device that
// is not one.
TEST_F(HandlersTest, PrinterCheck)
{
    struct Case {
        bool v1;
        const char* community;
        bool printer;
    } cases[] = {
        {false, "tundra", true}, {true, "tundra", true}, {false, "noprinter", false}, {true, "noprinter", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.v1 ? "v1 " : "v2c ") + c.community);
        SSNMPSession session;
        Open(session, c.v1, c.community);
        SSNMPRequestMultiplexor mux;
        SSNMPPrinterCheckHandler check;
        EXPECT_TRUE(check.isPrinter()); // until answered
        check.addRequest(mux);
        // One PDU settles the question under either version, also when the answer is no. As the
        // handler starts out with true, only the noprinter cases show that the answer changed its
        // verdict.
        EXPECT_EQ(1, Drive(mux, session));
        EXPECT_EQ(c.printer, check.isPrinter());
    }
}

// ifPhysAddress rows of 0, 6 and 8 bytes: the walk ends at the six-byte row.
TEST_F(HandlersTest, MACAddressWalk)
{
    // The identity writes the address with colons and the handler with blanks: 00:1A:2B becomes 00
    // 1A 2B. The digits are compared as they stand.
    std::string mac = VFTestbed::Identity().macAddress;
    for (char& ch : mac) {
        if (ch == ':') ch = ' ';
    }
    for (bool v1 : {true, false}) {
        SSNMPSession session;
        Open(session, v1, "tundra");
        SSNMPRequestMultiplexor mux;
        SSNMPMACAddressHandler handler;
        handler.addRequest(mux);
        // The first GETNEXT brings the empty row and the second the six-byte row, which ends the
        // walk. A third PDU would mean that the eight-byte row had been asked for as well.
        EXPECT_EQ(2, Drive(mux, session));
        EXPECT_EQ(mac, Str(handler.getMACAddress()));
    }
}

// Values under the first and third of three OIDs; an OID past the view is an error under v1
// (noSuchName with its index: asked anew without it) and endOfMibView under v2c (kept).
TEST_F(HandlersTest, GetNextHandlerKeepsValuesUnderTheAskedOids)
{
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    {
        SSNMPSession session;
        Open(session, false, "tundra");
        SSNMPRequestMultiplexor mux;
        const SSNMPOid oids[] = {Oid("1.3.6.1.2.1.1.5"), Oid("1.3.6.1.4.1.236.99.7"),
                                 Oid("1.3.6.1.4.1.236.11.5.1.1.1.26")};
        SSNMPSimpleGetNextHandler handler(oids, 3);
        handler.addRequest(mux);
        EXPECT_EQ(1, Drive(mux, session));
        // The middle OID has nothing beneath it, so its GETNEXT answer lies elsewhere and is
        // dropped. Values are therefore not aligned with getOids(): values[1] belongs to the third
        // OID, while all three OIDs stay listed.
        ASSERT_EQ(2u, handler.getValues().size());
        EXPECT_EQ(id.modelName, Str(handler.getValues()[0].toString()));
        EXPECT_EQ(id.deviceId, Str(handler.getValues()[1].toString()));
        EXPECT_EQ(3u, handler.getOids().size());
    }
    // Placed second of three below, so that the v1 error index, which counts from 1, must be 2 and
    // a value is expected on either side of it.
    const char* pastTheView = "1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1";
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1 ? "v1" : "v2c");
        VFTest::LogCapture log("VF_SNMP_SDK2");
        SSNMPSession session;
        Open(session, v1, "noprinter");
        SSNMPRequestMultiplexor mux;
        SSNMPSimpleGetNextHandler handler(
            std::vector<SSNMPOid>{Oid("1.3.6.1.2.1.1.5"), Oid(pastTheView), Oid("1.3.6.1.2.1.1.6")});
        handler.addRequest(mux);
        // Under v1 the first PDU comes back as an error without usable values, and a second one
        // asks for the remaining two OIDs. Under v2c the exception is an ordinary binding, so one
        // PDU is enough.
        EXPECT_EQ(v1 ? 2 : 1, Drive(mux, session));
        std::vector<std::string> values;
        for (const SSNMPValue& v : handler.getValues()) {
            // An exception has no value to show, so its type name stands in for it and the whole
            // list can be compared at once.
            values.push_back(v.isException() ? SSNMPValue::TypeToString(v.getType()) : Str(v.toString()));
        }
        if (v1) {
            EXPECT_TRUE(log.has("SSNMPRequestMultiplexor::processResponse: response error status is 3, error index is "
                                "2, fixing"));
            EXPECT_EQ(std::vector<std::string>({id.modelName, id.location}), values);
            // The refused OID leaves the handler's own list as well, so here values and OIDs pair
            // up by position. Under v2c they also do, because the exception keeps its place.
            EXPECT_EQ(2u, handler.getOids().size());
        } else {
            EXPECT_EQ(std::vector<std::string>({id.modelName, "TypeEndOfMIBView", id.location}), values);
            EXPECT_EQ(3u, handler.getOids().size());
        }
    }
}

// The handlers share one multiplexor: one GETNEXT PDU for the check, the values and the walk.
TEST_F(HandlersTest, HandlersShareOnePDU)
{
    SSNMPSession session;
    Open(session, false, "tundra");
    SSNMPRequestMultiplexor mux;
    SSNMPPrinterCheckHandler check;
    SSNMPSimpleGetNextHandler serial(Oid("1.3.6.1.4.1.236.11.5.1.1.1.4"));
    SSNMPMACAddressHandler mac;
    // All handlers register before Drive, because startRequests builds the first PDUs from what
    // has been added by then.
    check.addRequest(mux);
    serial.addRequest(mux);
    mac.addRequest(mux);
    // The first PDU carries the bindings of all three handlers; the second is the MAC walk alone,
    // going past the empty first row. Separate PDUs would add up to 1 + 1 + 2 = 4.
    EXPECT_EQ(2, Drive(mux, session));
    EXPECT_TRUE(check.isPrinter());
    ASSERT_EQ(1u, serial.getValues().size());
    EXPECT_EQ(VFTestbed::Identity().serialNumber, Str(serial.getValues()[0].toString()));
    EXPECT_FALSE(mac.getMACAddress().empty());
}

// Runs each value through both conversions without an agent. An empty expected text means that the
// conversion finds nothing to show for that value.
TEST(Conversions, RefinedAndMACAddressTexts)
{
    const std::string id42 = "MFG:Velmora;MDL:TJ-4520W;CLS:PRINTER;X:12;";
    // The length bytes below are written out by hand, so the id must stay 42 characters long: 0x2A
    // is 42, the id alone, and 0x2C is 44, the id plus the two length bytes. Both forms must give
    // the same text.
    ASSERT_EQ(42u, id42.size());
    auto bytes = [](const std::string& hex) { return VFTest::FromHex(hex); };
    // Passes pointer and length, so zero bytes inside the value are kept.
    auto octets = [](const VFTest::Bytes& b) {
        return SSNMPValue::FromOctetString(b.data(), static_cast<unsigned>(b.size()));
    };
    VFTest::Bytes prefixed = {0x00, 0x2A};
    prefixed.insert(prefixed.end(), id42.begin(), id42.end());
    VFTest::Bytes countingItself = {0x00, 0x2C};
    countingItself.insert(countingItself.end(), id42.begin(), id42.end());
    // A MAC text is expected from exactly six bytes, in an octet string or a bit string, whether
    // printable or not: "123456" gives both itself and 31 32 33 34 35 36. Eight bytes give none.
    // The refined text stops at a zero byte, so 41 42 00 43 becomes AB and 00 1A 2B 3C 4D 5E
    // becomes empty.
    struct Case {
        const char* name;
        SSNMPValue value;
        std::string refined;
        std::string mac;
    } cases[] = {
        {"length-prefixed binary id", octets(bytes("800A4D46473A583B")), "MFG:X;", ""},
        {"id led by its length 00 2A", octets(prefixed), id42, ""},
        {"id led by its length with the prefix", octets(countingItself), id42, ""},
        {"all FF", octets(bytes("FFFFFF")), "", ""},
        {"quoted text with a trailing blank", SSNMPValue::FromOctetString(TVFString<char>("\" Velmora TJ\" ")),
         "Velmora TJ", ""},
        {"tabs and quotes only", SSNMPValue::FromOctetString(TVFString<char>("\t\"  \"")), "", ""},
        {"text up to a zero byte", octets(bytes("41 42 00 43")), "AB", ""},
        {"one byte", octets(bytes("5A")), "Z", ""},
        {"bit string", SSNMPValue::FromBitString(TVFString<char>("ok")), "ok", ""},
        {"no bytes", octets({}), "", ""},
        {"six bytes", octets(bytes("001A2B3C4D5E")), "", "00 1A 2B 3C 4D 5E"},
        {"six printable bytes", SSNMPValue::FromOctetString(TVFString<char>("123456")), "123456", "31 32 33 34 35 36"},
        // Not UTF-8: read as an id led by two length bytes.
        {"six bytes as a bit string", SSNMPValue::FromBitString(bytes("A0B1C2D3E4F5").data(), 6), "\xC2\xD3\xE4\xF5",
         "A0 B1 C2 D3 E4 F5"},
        {"eight bytes", octets(bytes("0011223344556677")), "", ""},
        {"an integer", SSNMPValue::FromInt32(0x1A2B3C), "", ""},
        {"an IPv4 address", SSNMPValue::FromIPv4Address(0xC0A80114u), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.refined, Str(ToRefinedString(c.value)));
        EXPECT_EQ(c.mac, Str(ToMACAddressString(c.value)));
    }
}

} // namespace
