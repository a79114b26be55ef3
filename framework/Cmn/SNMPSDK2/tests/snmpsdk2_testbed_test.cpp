// The SNMP testbed itself: snmpd's configuration from the printer identity (the same from
// C++ and from the scripts' generator), the fixture's object options, and the canned agent's
// addresses, behaviours and records.
#include <gtest/gtest.h>

#include "framework/Cmn/Common/SElapser.h"
#include "testbed/printer/PrinterIdentity.h"
#include "testbed/snmp/CannedAgent.h"
#include "testbed/support/SnmpTestSupport.h"

using namespace SnmpTest;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// These OIDs carry no leading dot, while the generated configuration and the refusal messages
// write them with one. The tests below use both spellings on purpose, so the testbed has to treat
// them as the same object.
const char kDeviceId[] = "1.3.6.1.4.1.236.11.5.1.1.1.26.0";
const char kTokens[] = "1.3.6.1.4.1.236.11.5.11.53.33.4.1.2.1.1";
const char kSerial[] = "1.3.6.1.4.1.236.11.5.1.1.1.4.0";
// In the canned agent's table this is the object set under 1.3.6.1.2.1.43, so a GetNext on that
// root has to land on it.
const char kPrinterStatus[] = "1.3.6.1.2.1.43.5.1.1.1.1";

// The value as snmpget prints it: texts as text, or every octet string in hex.
std::string Get(const VfTestbed::SnmpdFixture& agent, const char* oid, bool hex = false)
{
    // With -Oqv only the value is printed, with neither OID nor type, so a result compares
    // directly with the expected text. No retry and a timeout of one second keep a dead agent from
    // holding up the run.
    return RunTool({"/usr/bin/snmpget", "-v2c", "-c", "tundra", "-On", "-Oqv", hex ? "-Ox" : "-Oa", "-r", "0", "-t",
                    "1", "127.0.0.1:" + std::to_string(agent.port()), oid});
}

// Adds the quotes that snmpget prints round an octet string. Quotes inside the text are not
// escaped, so a value that holds some has its expectation spelled out by hand in ObjectOptions.
std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Each case states one configuration twice, as C++ options and as script flags, and the two
// outputs must be equal to the byte. A change to one generator therefore needs the same change in
// the other.
TEST(SnmpdConfiguration, ScriptsGenerateTheSameConfiguration)
{
    struct Case {
        const char* name;
        VfTestbed::SnmpdOptions options;
        std::vector<std::string> flags;
    } cases[] = {
        {"defaults", {}, {}},
        {"without the Printer MIB", {}, {"--no-printer-mib"}},
        {"with the real interface table", {}, {"--real-interfaces"}},
        {"own system group", {}, {"--sysname", "prn7", "--sysdescr", "Velmora TJ-7 printer", "--syslocation", "Hall"}},
        {"hidden subtrees", {}, {"--hide", "1.3.6.1.2.1.1.6", "--hide", ".1.3.6.1.2.1.43.5"}},
    };
    // The rows start with default options and are filled in here by index, so inserting or moving
    // a row means adjusting these numbers as well.
    cases[1].options.printerMib = false;
    cases[2].options.realInterfaces = true;
    cases[3].options.sysName = "prn7";
    cases[3].options.sysDescr = "Velmora TJ-7 printer";
    cases[3].options.sysLocation = "Hall";
    // One subtree is given without a leading dot and one with it, so both generators have to bring
    // the two spellings to the same form.
    cases[4].options.hidden = {"1.3.6.1.2.1.1.6", ".1.3.6.1.2.1.43.5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // An empty result means failure, with the reason in error. Directory and listening address
        // are the same literals as in the script's arguments, otherwise the texts could not be
        // equal.
        const std::string ours =
            VfTestbed::SnmpdConfiguration(c.options, "/tmp/agent-dir", "udp:127.0.0.1:16161", &error);
        ASSERT_FALSE(ours.empty()) << error;
        std::vector<std::string> args = {"/usr/bin/python3", VF_SNMP_TESTBED_SOURCE "/snmpd_conf.py", "/tmp/agent-dir",
                                         "udp:127.0.0.1:16161"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const VFTest::RunResult script = VFTest::Run(args);
        // The exit status comes first, since comparing with the output of a failed script would
        // only show a confusing difference.
        ASSERT_EQ(0, script.status);
        EXPECT_EQ(ours, script.out);
        // Equality alone would also hold if both generators ignored an option in the same way.
        // These two checks look for the option's effect in the text itself.
        EXPECT_EQ(c.options.printerMib, ours.find("override .1.3.6.1.2.1.43.") != std::string::npos);
        // The sense is reversed here: with the real interface table there must be no override of
        // the hardware address column. The closing dot keeps the search from matching a column
        // such as 60.
        EXPECT_EQ(c.options.realInterfaces, ours.find("override .1.3.6.1.2.1.2.2.1.6.") == std::string::npos);
    }
}

// Every object that snmpd serves besides its own comes once, with the identity's values.
TEST(SnmpdFixture, ServesThePrinterIdentity)
{
    const VFTestbed::PrinterIdentity& id = VFTestbed::Identity();
    VfTestbed::SnmpdFixture agent;
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;
    std::string mac = id.macAddress;
    // The identity separates the pairs with colons and snmpget with blanks: 00:1A:2B becomes 00 1A
    // 2B, and the row below adds the last blank. The case of the letters is kept, so it must
    // already be the one snmpget prints.
    for (char& c : mac) {
        if (c == ':') c = ' ';
    }
    const std::pair<const char*, std::string> expected[] = {
        {"1.3.6.1.2.1.1.1.0", Quoted(id.sysDescr)},
        {"1.3.6.1.2.1.1.5.0", Quoted(id.modelName)},
        {"1.3.6.1.2.1.1.6.0", Quoted(id.location)},
        {kDeviceId, Quoted(id.deviceId)},
        {kSerial, Quoted(id.serialNumber)},
        {"1.3.6.1.4.1.236.11.5.1.1.1.1.0", Quoted(id.modelName)},
        {kTokens, Quoted(id.capabilityTokens)},
        {"1.3.6.1.2.1.2.2.1.6.2", Quoted(mac + " ")}, // snmpget writes hex pairs each with a blank
    };
    for (const auto& e : expected) {
        // Only the hardware address is asked for in hex. Its OID is compared through a std::string
        // because comparing two char pointers would compare addresses, not text.
        EXPECT_EQ(e.second, Get(agent, e.first, e.first == std::string("1.3.6.1.2.1.2.2.1.6.2"))) << e.first;
    }
    // ObjectOptions replaces these tokens with a list lacking "TLX", which only makes a difference
    // as long as the identity's own list has it.
    EXPECT_NE(std::string::npos, id.capabilityTokens.find("TLX"));
    // A query returns one value even if an object was registered twice, so a double registration
    // can only be noticed in snmpd's log.
    const std::string log = agent.logText();
    EXPECT_EQ(std::string::npos, log.find("duplicate")) << log;
}

TEST(SnmpdFixture, ObjectOptions)
{
    // The maker's tokens without "TLX", and a long value that holds it.
    std::string longValue(600, 'x');
    // Three characters are replaced by three, so the length stays 600 and the marker sits at
    // offsets 300 to 302, far from both ends.
    longValue.replace(300, 3, "TLX");
    VfTestbed::SnmpdOptions options;
    options.objects[kTokens] = VfTestbed::SnmpdObject::Text("OLV WPS");
    // The key has a leading dot although the identity's object is named without one. It must still
    // remove that object and not create a second entry.
    options.objects[std::string(".") + kSerial] = VfTestbed::SnmpdObject::Absent();
    options.objects["1.3.6.1.4.1.236.99.20.0"] = VfTestbed::SnmpdObject::Text(longValue);
    // The quotes have to survive two steps: the quoting in snmpd's configuration and the
    // backslashes that snmpget puts before them when printing.
    options.objects["1.3.6.1.4.1.236.99.21.0"] = VfTestbed::SnmpdObject::Text("say \"hi\"");
    options.objects["1.3.6.1.4.1.236.99.22.0"] = VfTestbed::SnmpdObject::Hex({0xFF, 0xFF, 0xFF, 0xFF});
    options.objects["1.3.6.1.4.1.236.99.23.0"] = VfTestbed::SnmpdObject::Integer(-7);
    options.printerMib = false;
    // The entry names the subtree, while the query below asks for its instance 1.3.6.1.2.1.1.6.0,
    // so hiding has to cover what lies beneath the OID.
    options.hidden = {"1.3.6.1.2.1.1.6"}; // snmpd's own sysLocation
    VfTestbed::SnmpdFixture agent(options);
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;
    EXPECT_EQ("\"OLV WPS\"", Get(agent, kTokens));
    // An absent object, a Printer MIB switched off and a hidden subtree all have to look the same
    // to a client: the agent answers, but has no such object.
    EXPECT_EQ("No Such Object available on this agent at this OID", Get(agent, kSerial));
    EXPECT_EQ("No Such Object available on this agent at this OID", Get(agent, kPrinterStatus));
    EXPECT_EQ(Quoted(longValue), Get(agent, "1.3.6.1.4.1.236.99.20.0"));
    EXPECT_EQ("\"say \\\"hi\\\"\"", Get(agent, "1.3.6.1.4.1.236.99.21.0"));
    // Four 0xFF octets are no printable text, so this value is fetched in hex, again with a blank
    // after each pair.
    EXPECT_EQ("\"FF FF FF FF \"", Get(agent, "1.3.6.1.4.1.236.99.22.0", true));
    EXPECT_EQ("-7", Get(agent, "1.3.6.1.4.1.236.99.23.0"));
    EXPECT_EQ("No Such Object available on this agent at this OID", Get(agent, "1.3.6.1.2.1.1.6.0"));
    // The neighbour of the hidden object still has the identity's value, so hiding takes away no
    // more than the subtree named.
    EXPECT_EQ(Quoted(VFTestbed::Identity().modelName), Get(agent, "1.3.6.1.2.1.1.5.0"));
}

// Each case must make start() return false, leave no agent running and give an error containing
// the expected phrase. Only a part of the message is compared, so its other words may change.
TEST(SnmpdFixture, RefusesWhatSnmpdWouldGetWrong)
{
    struct Case {
        const char* name;
        VfTestbed::SnmpdOptions options;
        const char* error;
    } cases[] = {
        {"an override of a served OID", {}, "extraConfig overrides .1.3.6.1.4.1.236.11.5.1.1.1.26.0"},
        {"a line longer than snmpd reads", {}, "longer than snmpd reads"},
        {"port 161 outside a namespace", {}, "port 161 is only used inside a network namespace"},
        {"an own namespace that is not", {}, "does not run in a network namespace of its own"},
    };
    // This is the OID of kDeviceId, which the identity already fills. An override through
    // extraConfig would compete with that entry; the objects option is the way to change such a
    // value.
    cases[0].options.extraConfig = "override .1.3.6.1.4.1.236.11.5.1.1.1.26.0 octet_str \"MFG:X;\"\n";
    // A text of 1000 characters is refused, whereas ObjectOptions serves one of 600, so the limit
    // on a line lies between them.
    cases[1].options.objects["1.3.6.1.4.1.236.99.20.0"] = VfTestbed::SnmpdObject::Text(std::string(1000, 'x'));
    cases[2].options.port = 161;
    cases[3].options.ownNamespace = true;
    // The last two cases expect a refusal only because the program shares the machine's namespace.
    // Inside a separate one their premise is gone, so the test stops here with a clear message.
    ASSERT_FALSE(VfTestbed::InOwnNetworkNamespace()) << "run this program in the machine's own namespace";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VfTestbed::SnmpdFixture agent(c.options);
        std::string error;
        EXPECT_FALSE(agent.start(&error));
        EXPECT_FALSE(agent.running());
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
}

// Gives the tests a one-shot client: each request has a session of its own, so a late answer to
// one request cannot be taken for the answer to the next.
class CannedAgentTest : public ::testing::Test {
protected:
    // Callers that expect a failure pass result and look at it before the response, which holds no
    // answer then. The default of 1000 ms leaves room for an address that delays its answers.
    static SSNMPPDU Ask(const char* address, unsigned short port, SSNMPPDU::Type type, const char* oid,
                        SSNMPRes::E* result = nullptr, unsigned timeout = 1000)
    {
        SSNMPSession session;
        SIPAddress to;
        // Checks here are EXPECT, not ASSERT, because a fatal assertion can only be used in a
        // function that returns void.
        EXPECT_TRUE(SIPAddress::FromString(TVFString<char>(address), to));
        // The 0 in the settings matters for the record checked later: even a request that times
        // out must have sent exactly one datagram.
        EXPECT_EQ(SSNMPRes::SUCCESS, session.open(V2c(timeout, 0, "public"), SEndpoint(to, port), SIPAddress(), false));
        SSNMPPDU response;
        const SSNMPRes::E r = session.sendSync(Request(type, {oid}), response);
        if (result) *result = r;
        return response;
    }
};

// One port, several addresses: each its own table, behaviour and record.
TEST_F(CannedAgentTest, AddressesBehaveAsTold)
{
    using Behaviour = VfTestbed::CannedAgent::Behaviour;
    VfTestbed::CannedAgent agent({"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.8", "127.0.0.9"});
    agent.setValue(kPrinterStatus, 0x02, {0x01});
    agent.setValue("1.3.6.1.2.1.1.5.0", 0x04, {'p'});
    agent.setValue("127.0.0.4", "1.3.6.1.2.1.1.5.0", 0x04, {'q'});
    Behaviour slow;
    slow.delayMs = 300;
    agent.setBehaviour("127.0.0.4", slow);
    Behaviour probeOnly;
    // Such an address answers the GetNext but stays silent on a Get, which the client sees as a
    // timeout.
    probeOnly.probeOnly = true;
    agent.setBehaviour("127.0.0.5", probeOnly);
    // Three ways in which an agent says it has nothing below the probed root: endOfMibView on the
    // same OID, error status 2 with a null value, or the next object outside the subtree.
    Behaviour end, error2, nextMib;
    end.probe = Behaviour::ProbeEndOfMibView;
    error2.probe = Behaviour::ProbeErrorStatus2;
    nextMib.probe = Behaviour::ProbeNextMib;
    agent.setBehaviour("127.0.0.6", end);
    agent.setBehaviour("127.0.0.8", error2);
    agent.setBehaviour("127.0.0.9", nextMib);
    std::string error;
    ASSERT_TRUE(agent.start(&error)) << error;
    const unsigned short port = agent.port();
    const char* probe = "1.3.6.1.2.1.43";

    // One request and its expected answer. The same rows, in the same order, are compared with the
    // agent's record afterwards, so each row must send exactly one datagram.
    struct Case {
        const char* address;
        SSNMPPDU::Type type;
        const char* oid;
        SSNMPRes::E result;
        std::string answerOid;
        SSNMPValue::Type answerType;
        SSNMPPDU::ErrorStatus status;
    } cases[] = {
        {"127.0.0.2", SSNMPPDU::TypeGetNext, probe, SSNMPRes::SUCCESS, kPrinterStatus, SSNMPValue::TypeInt32,
         SSNMPPDU::noError},
        {"127.0.0.2", SSNMPPDU::TypeGet, "1.3.6.1.2.1.1.5.0", SSNMPRes::SUCCESS, "1.3.6.1.2.1.1.5.0",
         SSNMPValue::TypeOctetString, SSNMPPDU::noError},
        // The probe is no per-host request: it leaves at once.
        {"127.0.0.4", SSNMPPDU::TypeGetNext, probe, SSNMPRes::SUCCESS, kPrinterStatus, SSNMPValue::TypeInt32,
         SSNMPPDU::noError},
        {"127.0.0.5", SSNMPPDU::TypeGetNext, probe, SSNMPRes::SUCCESS, kPrinterStatus, SSNMPValue::TypeInt32,
         SSNMPPDU::noError},
        {"127.0.0.5", SSNMPPDU::TypeGet, "1.3.6.1.2.1.1.5.0", SSNMPRes::TIMEOUT, "", SSNMPValue::TypeNull,
         SSNMPPDU::noError},
        {"127.0.0.6", SSNMPPDU::TypeGetNext, probe, SSNMPRes::SUCCESS, probe, SSNMPValue::TypeEndOfMIBView,
         SSNMPPDU::noError},
        {"127.0.0.8", SSNMPPDU::TypeGetNext, probe, SSNMPRes::SUCCESS, probe, SSNMPValue::TypeNull,
         SSNMPPDU::noSuchName},
        {"127.0.0.9", SSNMPPDU::TypeGetNext, probe, SSNMPRes::SUCCESS, "1.3.6.1.2.1.44.1.0", SSNMPValue::TypeInt32,
         SSNMPPDU::noError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.oid);
        SSNMPRes::E result;
        // One row waits for its full timeout, and 400 ms keeps that wait short.
        const SSNMPPDU response = Ask(c.address, port, c.type, c.oid, &result, 400);
        ASSERT_EQ(c.result, result);
        // After a timeout there is no answer to examine, so that row's remaining columns are
        // placeholders.
        if (result != SSNMPRes::SUCCESS) continue;
        EXPECT_EQ(c.status, response.getErrorStatus());
        // Fatal on purpose, because the lines below dereference begin().
        ASSERT_EQ(1u, response.getVarBindList().size());
        EXPECT_EQ(c.answerOid, Str(response.begin()->first.toString()));
        EXPECT_EQ(c.answerType, response.begin()->second.getType());
        SEndpoint from;
        ASSERT_TRUE(response.getRemoteEndpoint(from));
        // With several addresses on one port, an answer must leave from the address that was
        // asked, or a client could not tell the devices apart.
        EXPECT_EQ(std::string(c.address), Str(from.address().toString()));
    }

    // Per-host answers of the slow address leave late; its probe does not.
    const VelmoraFramework::SElapser watch;
    SSNMPPDU response = Ask("127.0.0.4", port, SSNMPPDU::TypeGet, "1.3.6.1.2.1.1.5.0");
    // The watch starts before the session opens, so it can only measure more than the delay
    // itself, and the lower bound of 300 ms stays valid.
    EXPECT_GE(watch.elapsed(), 300u);
    EXPECT_EQ("q", Str(response.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString()));

    // Every datagram is on record, in arrival order.
    const std::vector<VfTestbed::CannedAgent::Datagram> datagrams = agent.datagrams();
    // Eight rows and the one late Get make nine. Being fatal, this check also protects the
    // indexing of cases below and the access to the last two records.
    ASSERT_EQ(sizeof cases / sizeof cases[0] + 1, datagrams.size());
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const VfTestbed::CannedAgent::Datagram& d = datagrams[i];
        // The last datagram came from the separate Get and has no row in cases, so its expected
        // values are written out.
        const bool last = i == datagrams.size() - 1;
        EXPECT_EQ(last ? "127.0.0.4" : cases[i].address, d.agent);
        EXPECT_EQ(last ? "1.3.6.1.2.1.1.5.0" : cases[i].oid, d.firstOid);
        // 0xA0 is the BER tag of a GetRequest and 0xA1 that of a GetNextRequest, the only two
        // types sent here.
        EXPECT_EQ((last ? SSNMPPDU::TypeGet : cases[i].type) == SSNMPPDU::TypeGet ? 0xA0 : 0xA1, d.pduType);
        EXPECT_GT(d.requestId, 0);
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // loopback prefix.
        EXPECT_EQ(0u, d.client.rfind("127.0.0.", 0)) << d.client;
        if (i > 0) {
            EXPECT_GE(d.timeMs, datagrams[i - 1].timeMs);
        }
    }
    EXPECT_GE(datagrams.back().timeMs, datagrams[datagrams.size() - 2].timeMs);
}

} // namespace
