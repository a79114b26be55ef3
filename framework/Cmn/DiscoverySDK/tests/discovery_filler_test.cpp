// The device-information filler against crafted answers, and the discovery settings that
// become SNMP session settings: no agent, no network.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <map>
#include <string>
#include <vector>

#include "framework/Cmn/DiscoverySDK/SNetDeviceInfoFiller.h"
#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"
#include "testbed/support/SnmpTestSupport.h"
#include "testbed/support/VFLogCapture.h"

using namespace SnmpTest;
using namespace VelmoraFramework::DiscoverySDK;
using VelmoraFramework::Common::Net::SNetDeviceInfo;
using Filler = VelmoraFramework::DiscoverySDK::Inner::SNetDeviceInfoFiller;

namespace {

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ClientEnvironmentSetup);

// These constants name an object or a table column without its instance. A GETNEXT on one
// therefore returns the first instance below it, and Printer() appends ".0" or ".1" when it stores
// a value.
const char kPrinterMib[] = "1.3.6.1.2.1.43";
const char kMakerId[] = "1.3.6.1.4.1.236.11.5.1.1.1.26";
const char kBrandId[] = "1.3.6.1.4.1.11.2.3.9.1.1.7";
const char kPwgId[] = "1.3.6.1.4.1.2699.1.2.1.2.1.1.3";
const char kMakerSerial[] = "1.3.6.1.4.1.236.11.5.1.1.1.4";
const char kPrinterSerial[] = "1.3.6.1.2.1.43.5.1.1.17";
const char kBrandSerial[] = "1.3.6.1.4.1.11.2.3.9.4.2.1.1.3.3";
const char kSysDescr[] = "1.3.6.1.2.1.1.1";
const char kSysName[] = "1.3.6.1.2.1.1.5";
const char kSysLocation[] = "1.3.6.1.2.1.1.6";
const char kIfNumber[] = "1.3.6.1.2.1.2.1";
const char kPhysAddress[] = "1.3.6.1.2.1.2.2.1.6";

// The length is passed explicitly, so an empty string stays an empty octet string instead of
// becoming a missing value.
SSNMPValue Text(const std::string& text)
{
    return SSNMPValue::FromOctetString(text.data(), static_cast<unsigned>(text.size()));
}

// For values that are not text. The physical address in Printer() begins with 0x00, so the length
// must come from the vector and not from a terminator.
SSNMPValue Bytes(const VFTest::Bytes& bytes)
{
    return SSNMPValue::FromOctetString(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Keeps the order of the bindings, because RequestOrder compares the sequence and not just the
// set.
std::vector<std::string> Oids(const SSNMPPDU& pdu)
{
    std::vector<std::string> out;
    for (auto it = pdu.begin(); it != pdu.end(); ++it) out.push_back(Str(it->first.toString()));
    return out;
}

// A device as a table of objects: answers a GETNEXT with the next object of each binding
// (endOfMibView past the last), and v1-style with noSuchName on the first binding past the
// last when `v1`.
class Device {
public:
    // The map's ordering does the work of a GETNEXT: answer() looks up the first key greater than
    // the one asked for.
    std::map<SSNMPOid, SSNMPValue> objects;
    // Changes only how answer() reports a binding past the last object; bindings that have a next
    // object are answered alike either way.
    bool v1 = false;

    void set(const std::string& oid, const SSNMPValue& value) { objects[Oid(oid.c_str())] = value; }
    void remove(const std::string& oid) { objects.erase(Oid(oid.c_str())); }

    // Builds the response to one request, binding by binding. A GETNEXT returns whatever object
    // comes next, even one outside the subtree asked for: with no second-brand id stored, asking
    // for it yields an object under the maker's arc. The filler has to compare the returned OID
    // with its request.
    SSNMPPDU answer(const SSNMPPDU& request) const
    {
        SSNMPPDU pdu(SSNMPPDU::TypeResponse);
        netsnmp_pdu* raw = static_cast<netsnmp_pdu*>(pdu.raw());
        // The response carries the id of its request, which is how the filler can tell which
        // outstanding request it belongs to.
        raw->reqid = static_cast<long>(request.getRequestId());
        raw->errstat = SNMP_ERR_NOERROR;
        raw->errindex = 0;
        // Error indexes in SNMP count bindings from 1, so the counter is raised before its first
        // use.
        long index = 0;
        for (auto it = request.begin(); it != request.end(); ++it) {
            ++index;
            // upper_bound is strictly greater: asking for an instance that exists gives the one
            // after it. That is what lets the interface walk move from row 1 to row 2.
            auto next = objects.upper_bound(it->first);
            if (next == objects.end()) {
                // Only the first failing binding sets the status and index, since a PDU has room
                // for one error. Later ones past the end just get a null value and would be named
                // after a resend.
                if (v1 && raw->errstat == SNMP_ERR_NOERROR) {
                    raw->errstat = SNMP_ERR_NOSUCHNAME;
                    raw->errindex = index;
                }
                // The binding keeps the OID that was asked for, as nothing follows it. The v1 form
                // has no endOfMibView value, so it carries null beside the error status.
                pdu.addOid(it->first, v1 ? SSNMPValue::CreateNull() : SSNMPValue::CreateEndOfMIBView());
            } else {
                pdu.addOid(next->first, next->second);
            }
        }
        return pdu;
    }

    // Drives the filler to its end; the number of PDUs sent.
    int drive(Filler& filler) const
    {
        std::vector<SSNMPPDU> pdus, more;
        filler.startRequests(pdus);
        int sent = 0;
        // The limit of 50 turns a filler that keeps asking into a failed expectation on
        // isFinished() instead of a test that hangs.
        while (!pdus.empty() && sent < 50) {
            // Copied before the erase, which destroys the element that front() refers to.
            const SSNMPPDU request = pdus.front();
            pdus.erase(pdus.begin());
            ++sent;
            // The vector is reused without being cleared here, so the loop relies on
            // processResponse replacing its contents. Otherwise a follow-up from an earlier answer
            // would be sent again each round until the limit.
            filler.processResponse(answer(request), more);
            pdus.insert(pdus.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(filler.isFinished());
        return sent;
    }
};

// The printer identity's objects, as snmpd serves them.
Device Printer()
{
    // Tests edit a fresh copy of this table. It has no object for the second brand's id or serial
    // number, so a test that needs one must set it.
    Device d;
    d.set(kPrinterMib + std::string(".5.1.1.1.1"), SSNMPValue::FromInt32(1));
    d.set(kPrinterSerial + std::string(".1"), Text("PRTSERIAL"));
    d.set(kMakerId + std::string(".0"), Text("MFG:Velmora;CMD:PCL;MDL:TJ-4520W;"));
    d.set(kMakerSerial + std::string(".0"), Text("VLM4520W00123"));
    // Two bytes come before the text. The case with only the PWG id expects "MFG:X;", so the
    // filler must drop them; another case stores the same object without a prefix and expects it
    // unchanged.
    d.set(kPwgId + std::string(".1"), Bytes({0x80, 0x0A, 'M', 'F', 'G', ':', 'X', ';'}));
    d.set(kSysDescr + std::string(".0"), Text("Velmora TJ-4520W printer"));
    d.set(kSysName + std::string(".0"), Text("TJ-4520W"));
    d.set(kSysLocation + std::string(".0"), Text(" Second floor \""));
    d.set(kIfNumber + std::string(".0"), SSNMPValue::FromInt32(3));
    // The empty first row makes the filler send a second GETNEXT for the address, which
    // FullRecordFromThePrinter counts.
    d.set(kPhysAddress + std::string(".1"), Text(""));
    d.set(kPhysAddress + std::string(".2"), Bytes({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    return d;
}

// A template record: the filler starts from it and adds what it learns, so the address in the
// result comes from here and not from an answer.
SNetDeviceInfo AddressOnly(const char* address)
{
    SNetDeviceInfo info;
    info.address = address;
    return info;
}

// With an empty mask and no printer check there is no request to wait for, so the filler is
// finished at once and still succeeds.
TEST(Filler, NothingToAskGivesTheTemplate)
{
    Filler filler(WhatAll, 0, AddressOnly("10.0.0.5"), false);
    // The vector starts with a PDU in it to show that startRequests replaces the contents and does
    // not append.
    std::vector<SSNMPPDU> pdus(1, SSNMPPDU(SSNMPPDU::TypeGet));
    filler.startRequests(pdus);
    EXPECT_TRUE(pdus.empty());
    EXPECT_TRUE(filler.isFinished());
    SNetDeviceInfo info;
    // A leftover value shows that getDeviceInfo overwrites the whole record: the name must be
    // empty afterwards, as it is in the template.
    info.sysName = "stale";
    EXPECT_TRUE(filler.getDeviceInfo(info));
    EXPECT_EQ("10.0.0.5", Str(info.address));
    EXPECT_TRUE(info.sysName.empty());
}

// Requests are added in a fixed order and packed into one GETNEXT.
TEST(Filler, RequestOrder)
{
    // The last argument asks for the printer check, which puts the Printer-MIB root first. The
    // filler below is made without it, and its request starts directly with the description.
    Filler filler(WhatAll, 0xFF, SNetDeviceInfo(), true);
    std::vector<SSNMPPDU> pdus;
    filler.startRequests(pdus);
    ASSERT_EQ(1u, pdus.size());
    EXPECT_EQ(SSNMPPDU::TypeGetNext, pdus[0].getType());
    const std::vector<std::string> expected = {kPrinterMib,  kMakerId,       kBrandId,     kPwgId,
                                               kMakerSerial, kPrinterSerial, kBrandSerial, kSysDescr,
                                               kSysName,     kSysLocation,   kIfNumber,    kPhysAddress};
    EXPECT_EQ(expected, Oids(pdus[0]));

    // Bits 0x02 and 0x20 select the description and the location. They come out in the filler's
    // fixed order, with nothing for the bits left unset.
    Filler some(WhatAll, 0x20 | 0x02, SNetDeviceInfo(), false);
    some.startRequests(pdus);
    ASSERT_EQ(1u, pdus.size());
    EXPECT_EQ((std::vector<std::string>{kSysDescr, kSysLocation}), Oids(pdus[0]));
    Filler unused(WhatAll, 0x04, SNetDeviceInfo(), false); // the fax bit asks nothing
    unused.startRequests(pdus);
    EXPECT_TRUE(pdus.empty());
}

// Each identity has more than one source here, and the expected values show the preference: the
// maker's device id wins over the PWG one, and the maker's serial number over the Printer MIB's
// "PRTSERIAL". Model and vendor are taken from the MDL and MFG fields of the chosen id.
TEST(Filler, FullRecordFromThePrinter)
{
    const Device printer = Printer();
    Filler filler(WhatAll, 0xFF, AddressOnly("10.0.0.5"), true);
    // The interface table's first row has an empty address: the walk goes on to the second.
    EXPECT_EQ(2, printer.drive(filler));
    SNetDeviceInfo info;
    ASSERT_TRUE(filler.getDeviceInfo(info));
    EXPECT_EQ("10.0.0.5", Str(info.address));
    EXPECT_EQ("MFG:Velmora;CMD:PCL;MDL:TJ-4520W;", Str(info.deviceId));
    EXPECT_EQ("TJ-4520W", Str(info.modelName));
    EXPECT_EQ("Velmora", Str(info.vendorName));
    EXPECT_EQ("VLM4520W00123", Str(info.serialNumber));
    EXPECT_EQ("Velmora TJ-4520W printer", Str(info.sysDescr));
    EXPECT_EQ("TJ-4520W", Str(info.sysName));
    EXPECT_EQ(" Second floor \"", Str(info.location)); // the location is not trimmed
    EXPECT_EQ(3u, info.ifNumber);
    EXPECT_EQ("00 1A 2B 3C 4D 5E", Str(info.macAddress));
}

// Variations of one device, each with the record it gives (or false).
TEST(Filler, OddAnswers)
{
    // One row is an edit of the standard printer, the filler's arguments and the expected record.
    // The lambdas capture nothing, so they convert to plain function pointers.
    const struct Case {
        const char* what;
        void (*edit)(Device&);
        SWhatDiscover classes;
        unsigned mask;
        SNetDeviceInfo base;
        // The expected strings below are checked even when this is false, because a rejected
        // device may already have its id and vendor filled in; the scanners-only row is an
        // example.
        bool reported;
        const char* deviceId;
        const char* vendor;
        const char* serial;
    } cases[] = {
        {"maker's id names neither MFG nor MDL: the PWG id",
         [](Device& d) {
             // The object exists and is not empty, yet it has neither field, so having an answer
             // is not enough for an id to be chosen.
             d.set(kMakerId + std::string(".0"), Text("CMD:PCL;"));
             d.set(kPwgId + std::string(".1"), Text("MFG:Acme;MDL:X1;"));
         },
         WhatAll, 0x01, SNetDeviceInfo(), true, "MFG:Acme;MDL:X1;", "Acme", ""},
        {"the second brand's id before the PWG id",
         [](Device& d) {
             d.remove(kMakerId + std::string(".0"));
             // The PWG object is still in the table, so this row fails if the two are tried in the
             // other order. The vendor expected is shorter than the MFG field: the trailing
             // "Corporation" is dropped.
             d.set(kBrandId + std::string(".0"), Text("MFG:Xerox Corporation;MDL:WorkCentre 7845;"));
         },
         WhatAll, 0x01, SNetDeviceInfo(), true, "MFG:Xerox Corporation;MDL:WorkCentre 7845;", "Xerox", ""},
        {"only the PWG id with its length prefix", [](Device& d) { d.remove(kMakerId + std::string(".0")); }, WhatAll,
         0x01, SNetDeviceInfo(), true, "MFG:X;", "X", ""},
        {"no id at all",
         [](Device& d) {
             // With both ids gone, the request for the second brand's id is still answered, with
             // the maker's serial number. Taking that foreign object for an id would make this
             // device reported.
             d.remove(kMakerId + std::string(".0"));
             d.remove(kPwgId + std::string(".1"));
         },
         WhatAll, 0x01, SNetDeviceInfo(), false, "", "", ""},
        {"an empty id answer",
         [](Device& d) {
             // An id object that is present but empty counts as no id, the same result as the row
             // above where the objects are absent.
             d.set(kMakerId + std::string(".0"), Text(""));
             d.remove(kPwgId + std::string(".1"));
         },
         WhatPrinter, 0x01, SNetDeviceInfo(), false, "", "", ""},
        {"scanners only, the device is none", [](Device&) {}, WhatScanner, 0x01, SNetDeviceInfo(), false,
         "MFG:Velmora;CMD:PCL;MDL:TJ-4520W;", "Velmora", ""},
        {"scanners only, the device announces SCN",
         [](Device& d) { d.set(kMakerId + std::string(".0"), Text("MFG:Velmora;MDL:TJ;MODE:PCL,SCN;")); }, WhatScanner,
         0x01, SNetDeviceInfo(), true, "MFG:Velmora;MDL:TJ;MODE:PCL,SCN;", "Velmora", ""},
        {"a serial number in the template stays", [](Device&) {}, WhatAll, 0x08,
         [] {
             SNetDeviceInfo i;
             i.serialNumber = "KEPT";
             return i;
         }(),
         true, "", "", "KEPT"},
        {"maker's serial all FF: the Printer MIB's",
         [](Device& d) {
             // Four 0xFF bytes are not accepted as a serial number, so the next source in order is
             // used although the maker's object did answer.
             d.set(kMakerSerial + std::string(".0"), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
         },
         WhatAll, 0x08, SNetDeviceInfo(), true, "", "", "PRTSERIAL"},
        {"only the second brand's serial",
         [](Device& d) {
             // Once this object is removed, a GETNEXT for it returns the maker's device id, the
             // next object in the table. The expected serial number shows that such an answer is
             // passed over.
             d.remove(kMakerSerial + std::string(".0"));
             d.remove(kPrinterSerial + std::string(".1"));
             // The blanks around the text are missing from the expected value: a serial number is
             // trimmed, unlike the location.
             d.set(kBrandSerial + std::string(".0"), Text(" BRAND7 "));
         },
         WhatAll, 0x08, SNetDeviceInfo(), true, "", "", "BRAND7"},
        {"not a printer by its description, printers asked",
         [](Device& d) { d.set(kSysDescr + std::string(".0"), Text("EPSON Built-in Print Server")); }, WhatAll, 0x03,
         SNetDeviceInfo(), false, "MFG:Velmora;CMD:PCL;MDL:TJ-4520W;", "Velmora", ""},
        {"not a printer by its description, scanners asked",
         [](Device& d) {
             // The same description made the row above fail. Here only scanners are asked for and
             // the id announces SCN, so the description does not rule the device out.
             d.set(kSysDescr + std::string(".0"), Text("EPSON Built-in Print Server"));
             d.set(kMakerId + std::string(".0"), Text("MFG:Velmora;MDL:TJ;MODE:SCN;"));
         },
         WhatScanner, 0x03, SNetDeviceInfo(), true, "MFG:Velmora;MDL:TJ;MODE:SCN;", "Velmora", ""},
        {"an empty description with printers asked", [](Device& d) { d.set(kSysDescr + std::string(".0"), Text("")); },
         WhatAll, 0x02, SNetDeviceInfo(), false, "", "", ""},
        {"v1: past the last object, noSuchName and one resend",
         [](Device& d) {
             // Without the PWG object the maker's id is the last one in the table, so the PWG
             // request is the only binding past the end and is named by the error index. The other
             // requests must survive that error for the id to be found.
             d.v1 = true;
             d.remove(kPwgId + std::string(".1"));
         },
         WhatAll, 0x01, SNetDeviceInfo(), true, "MFG:Velmora;CMD:PCL;MDL:TJ-4520W;", "Velmora", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so that one row's edit cannot reach the next.
        Device device = Printer();
        c.edit(device);
        Filler filler(c.classes, c.mask, c.base, true);
        device.drive(filler);
        SNetDeviceInfo info;
        EXPECT_EQ(c.reported, filler.getDeviceInfo(info));
        EXPECT_EQ(c.deviceId, Str(info.deviceId));
        EXPECT_EQ(c.vendor, Str(info.vendorName));
        EXPECT_EQ(c.serial, Str(info.serialNumber));
    }
}

// A v1 device without the PWG object: the first answer names it with noSuchName, and the
// other requests go out once more without it.
TEST(Filler, NoSuchNameAsksTheOthersAgain)
{
    // In this order the PWG id is the third binding, so the first answer has error index 3. Two
    // PDUs in all means that one resend was enough and that it no longer held the failing binding.
    Device device = Printer();
    device.v1 = true;
    device.remove(kPwgId + std::string(".1"));
    device.remove(kBrandSerial + std::string(".0"));
    Filler filler(WhatAll, 0x3B, SNetDeviceInfo(), false);
    EXPECT_EQ(2, device.drive(filler));
    SNetDeviceInfo info;
    ASSERT_TRUE(filler.getDeviceInfo(info));
    EXPECT_EQ("TJ-4520W", Str(info.modelName));
    EXPECT_EQ("VLM4520W00123", Str(info.serialNumber));
    // The location keeps its leading blank and its closing quote; the substring skips the blank
    // and takes the 12 characters of "Second floor".
    EXPECT_EQ("Second floor", Str(info.location).substr(1, 12));
}

// When the first answer shows no Printer-MIB object, the filler finishes after that one PDU,
// whatever else the answer holds.
TEST(Filler, PrinterCheckStopsEarly)
{
    struct Case {
        const char* what;
        void (*edit)(Device&);
    } cases[] = {
        {"no Printer MIB",
         [](Device& d) {
             // Both objects under the root have to go. If the serial number stayed, the GETNEXT on
             // the root would still land inside the Printer MIB and the check would pass.
             d.remove(kPrinterMib + std::string(".5.1.1.1.1"));
             d.remove(kPrinterSerial + std::string(".1"));
         }},
        {"nothing past the Printer MIB's root", [](Device& d) { d.objects.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VFTest::LogCapture log("VF_DISCOVERY_SDK");
        Device device = Printer();
        c.edit(device);
        Filler filler(WhatAll, 0x3B, AddressOnly("10.0.0.5"), true);
        EXPECT_EQ(1, device.drive(filler));
        SNetDeviceInfo info;
        EXPECT_FALSE(filler.getDeviceInfo(info));
        // The template has an address, so an empty one shows that a device failing the check
        // leaves the caller's record unfilled.
        EXPECT_TRUE(info.address.empty());
        EXPECT_EQ(log4cplus::DEBUG_LOG_LEVEL, log.levelOf("SNetDeviceInfoFiller::getDeviceInfo: not a printer"));
    }
}

// A cancelled request stands for one that had no answer. Since all the objects were in one PDU,
// cancelling it ends the filler and fails the whole record.
TEST(Filler, CancelledRequestFailsTheRecord)
{
    VFTest::LogCapture log("VF_DISCOVERY_SDK");
    const Device printer = Printer();
    Filler filler(WhatAll, 0x3B, SNetDeviceInfo(), false);
    std::vector<SSNMPPDU> pdus, more;
    filler.startRequests(pdus);
    ASSERT_EQ(1u, pdus.size());
    // Copied so that the same request can be cancelled and afterwards answered under its own id.
    const SSNMPPDU first = pdus[0];
    filler.cancelRequest(first.getRequestId());
    EXPECT_TRUE(filler.isFinished());
    // A late answer is swallowed.
    filler.processResponse(printer.answer(first), more);
    EXPECT_TRUE(more.empty());
    SNetDeviceInfo info;
    EXPECT_FALSE(filler.getDeviceInfo(info));
    EXPECT_EQ(log4cplus::DEBUG_LOG_LEVEL, log.levelOf("SNetDeviceInfoFiller::getDeviceInfo: request failed"));
}

// --- settings ---

// Opens the protected parts for the tests.
class Settings : public SNetDiscovery {
public:
    using SNetDiscovery::fillSettings;
    using SNetDiscovery::SNetDiscovery;
    using SNetDiscovery::TranslateProtocol;
};

// Checks which defaults each constructor leaves in place: community "tundra", all protocols and
// SNMPv1, unless an argument says otherwise. Passing credentials is what switches the version to
// SNMPv3. An empty or null community is kept as an empty one and does not fall back to the
// default.
TEST(DiscoverySettings, Constructors)
{
    SSNMPv3Credentials credentials;
    credentials.userName = "shaaes";
    const struct {
        const char* what;
        Settings discovery;
        const char* community;
        SNetDiscovery::Protocol protocol;
        SNetDiscovery::SNMPVersion version;
    } cases[] = {
        {"()", Settings(), "tundra", SNetDiscovery::ProtocolAll, SNetDiscovery::SNMPv1},
        {"(what)", Settings(WhatScanner), "tundra", SNetDiscovery::ProtocolAll, SNetDiscovery::SNMPv1},
        {"(unsigned, protocol)", Settings(2u, SNetDiscovery::ProtocolIPv4), "tundra", SNetDiscovery::ProtocolIPv4,
         SNetDiscovery::SNMPv1},
        {"(what, protocol)", Settings(WhatScanner, SNetDiscovery::ProtocolIPv6), "tundra", SNetDiscovery::ProtocolIPv6,
         SNetDiscovery::SNMPv1},
        {"(community)", Settings("lab"), "lab", SNetDiscovery::ProtocolAll, SNetDiscovery::SNMPv1},
        {"(null community)", Settings(static_cast<const char*>(nullptr)), "", SNetDiscovery::ProtocolAll,
         SNetDiscovery::SNMPv1},
        {"(community, protocol)", Settings("lab", SNetDiscovery::ProtocolIPv4), "lab", SNetDiscovery::ProtocolIPv4,
         SNetDiscovery::SNMPv1},
        {"(unsigned, community)", Settings(1u, ""), "", SNetDiscovery::ProtocolAll, SNetDiscovery::SNMPv1},
        {"(what, community)", Settings(WhatPrinter, "lab"), "lab", SNetDiscovery::ProtocolAll, SNetDiscovery::SNMPv1},
        {"(unsigned, community, protocol)", Settings(1u, "lab", SNetDiscovery::ProtocolIPv6), "lab",
         SNetDiscovery::ProtocolIPv6, SNetDiscovery::SNMPv1},
        {"(what, community, protocol): the report tool's",
         Settings(SWhatDiscover(0x1F), "tundra", SNetDiscovery::Protocol(2)), "tundra", SNetDiscovery::ProtocolAll,
         SNetDiscovery::SNMPv1},
        {"(credentials)", Settings(credentials), "tundra", SNetDiscovery::ProtocolAll, SNetDiscovery::SNMPv3},
        {"(unsigned, credentials)", Settings(3u, credentials), "tundra", SNetDiscovery::ProtocolAll,
         SNetDiscovery::SNMPv3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.community, Str(c.discovery.getCommunity()));
        EXPECT_EQ(c.protocol, c.discovery.getProtocol());
        EXPECT_EQ(c.version, c.discovery.getSNMPVersion());
        EXPECT_EQ(0, c.discovery.getLocalPort());
        // Only the constructors that take credentials may leave a user name behind; for the others
        // it must be empty.
        EXPECT_EQ(c.version == SNetDiscovery::SNMPv3 ? "shaaes" : "", Str(c.discovery.getSNMPv3Credentials().userName));
    }
}

TEST(DiscoverySettings, CommunitySettingsAndAccessors)
{
    Settings discovery;
    SSNMPv1SessionSettings v1;
    ASSERT_TRUE(discovery.fillSettings(v1, 500));
    // The time given is for the whole request and is split over three tries, the first and two
    // retries, by integer division: 500 / 3 = 166.
    EXPECT_EQ(166u, v1.timeout);
    EXPECT_EQ(2u, v1.retries);
    EXPECT_EQ("tundra", Str(v1.community));

    discovery.setCommunity("");
    SSNMPv2cSessionSettings v2c;
    // A value set beforehand shows that an empty community is really written to the settings and
    // not skipped.
    v2c.community = "before";
    ASSERT_TRUE(discovery.fillSettings(v2c, 0));
    EXPECT_EQ(1u, v2c.timeout); // never a try of 0 ms
    EXPECT_EQ(2u, v2c.retries);
    EXPECT_EQ("", Str(v2c.community));
    discovery.setCommunity(TVFString<char>("lab"));
    ASSERT_TRUE(discovery.fillSettings(v2c, 3000));
    EXPECT_EQ(1000u, v2c.timeout);
    EXPECT_EQ("lab", Str(v2c.community));
    discovery.setCommunity(static_cast<const char*>(nullptr));
    EXPECT_TRUE(discovery.getCommunity().empty());

    discovery.setProtocol(SNetDiscovery::ProtocolIPv4);
    EXPECT_EQ(SNetDiscovery::ProtocolIPv4, discovery.getProtocol());
    discovery.setLocalPort(30161);
    EXPECT_EQ(30161, discovery.getLocalPort());
    discovery.setSNMPVersion(SNetDiscovery::SNMPv2c);
    EXPECT_EQ(SNetDiscovery::SNMPv2c, discovery.getSNMPVersion());

    // Never asked anything in this test; only the addresses of the two objects matter.
    class Never : public Common::ISCallback {
        bool proceed(Common::SCallbackProgress&) override { return false; }
    } one, two;
    // Setting a callback returns the one it replaces, so a caller can put the earlier one back.
    // The last call passes null, which leaves the discovery without a pointer to these local
    // objects.
    EXPECT_EQ(nullptr, discovery.setCancelCallback(&one, 50));
    EXPECT_EQ(&one, discovery.setCancelCallback(&two, 100));
    EXPECT_EQ(&two, discovery.setCancelCallback(nullptr, 0));

    EXPECT_EQ(SSNMPDiscovery::ProtocolIPv4, Settings::TranslateProtocol(SNetDiscovery::Protocol(0)));
    EXPECT_EQ(SSNMPDiscovery::ProtocolIPv6, Settings::TranslateProtocol(SNetDiscovery::Protocol(1)));
    EXPECT_EQ(SSNMPDiscovery::ProtocolAll, Settings::TranslateProtocol(SNetDiscovery::Protocol(2)));
    // A value outside the enumeration is treated as all protocols.
    EXPECT_EQ(SSNMPDiscovery::ProtocolAll, Settings::TranslateProtocol(SNetDiscovery::Protocol(9)));
}

// The state decides how much of the credentials is used. In state 0 the protocols and passphrases
// are left out although all were supplied; state 1 takes the authentication part, and state 2 both
// parts.
TEST(DiscoverySettings, V3Credentials)
{
    const char* wrongAuth = "[ERROR] SNetDiscovery::fillSettings: Wrong Authentication protocol";
    const char* wrongPriv = "[ERROR] SNetDiscovery::fillSettings: Wrong Private protocol";
    const char* wrongState =
        "[ERROR] SNetDiscovery::fillSettings: Wrong state of DiscoverySDK::SSNMPv3Credentials object";
    const struct Case {
        uint32_t state, auth, priv;
        // When false, the remaining expected fields are placeholders: the loop goes to the next
        // case before it reads them.
        bool ok;
        SSNMPv3USM::SecurityLevel level;
        int authOut, privOut;
        const char* authPass;
        const char* privPass;
        // In the order they are logged. The last case has all three faults and expects three
        // messages, so the checks do not stop at the first one.
        std::vector<const char*> logged;
    } cases[] = {
        {0, 1, 1, true, SSNMPv3USM::NoAuthNoPriv, 0, 0, "", "", {}},
        {1, 1, 1, true, SSNMPv3USM::AuthNoPriv, 1, 0, "authphrase", "", {}},
        {2, 1, 1, true, SSNMPv3USM::AuthPriv, 1, 1, "authphrase", "privphrase", {}},
        {2, 0, 0, true, SSNMPv3USM::AuthPriv, 0, 0, "authphrase", "privphrase", {}},
        {3, 1, 1, false, SSNMPv3USM::NoAuthNoPriv, 0, 0, "", "", {wrongState}},
        // Unknown protocols are logged and passed on; opening a session refuses them.
        {2, 5, 1, true, SSNMPv3USM::AuthPriv, 5, 1, "authphrase", "privphrase", {wrongAuth}},
        {2, 1, 7, true, SSNMPv3USM::AuthPriv, 1, 7, "authphrase", "privphrase", {wrongPriv}},
        {9, 5, 7, false, SSNMPv3USM::NoAuthNoPriv, 0, 0, "", "", {wrongAuth, wrongPriv, wrongState}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " auth " << c.auth << " priv " << c.priv);
        // A capture for each case, so that messages from an earlier one are not counted.
        VFTest::LogCapture log("VF_DISCOVERY_SDK");
        SSNMPv3Credentials credentials;
        credentials.state = c.state;
        credentials.authProtocol = c.auth;
        credentials.privProtocol = c.priv;
        credentials.userName = "shaaes";
        credentials.authPassphrase = "authphrase";
        credentials.privPassphrase = "privphrase";
        Settings discovery(credentials);
        discovery.setAsyncRequestTimeout(900);
        SSNMPv3USMSessionSettings settings;
        ASSERT_EQ(c.ok, discovery.fillSettings(settings, 900));
        std::vector<std::string> expectedLog(c.logged.begin(), c.logged.end());
        // Compares the whole list, so a case with no expected message also fails if anything is
        // logged.
        EXPECT_EQ(expectedLog, log.messagesAt(log4cplus::TRACE_LOG_LEVEL));
        if (!c.ok) continue;
        // The same split as for the community versions: 900 / 3 = 300 for each of three tries.
        EXPECT_EQ(300u, settings.timeout);
        EXPECT_EQ(2u, settings.retries);
        EXPECT_EQ(0u, settings.engineBoots);
        EXPECT_TRUE(settings.securityEngineId.empty() && settings.contextEngineId.empty() &&
                    settings.contextName.empty());
        const SSNMPv3USMCredentials& usm = settings.credentials;
        EXPECT_EQ("shaaes", Str(usm.userName));
        EXPECT_EQ(c.level, usm.securityLevel);
        EXPECT_EQ(c.authOut, static_cast<int>(usm.authProtocol));
        EXPECT_EQ(c.privOut, static_cast<int>(usm.privProtocol));
        EXPECT_EQ(c.authPass, Str(usm.authPassphrase));
        EXPECT_EQ(c.privPass, Str(usm.privPassphrase));
        // The secrets are handed over as passphrases, so the key fields must stay empty. This
        // holds at every security level, even where a passphrase is not used.
        EXPECT_EQ(SSNMPv3USM::KeyFormPassphrase, usm.authKeyForm);
        EXPECT_EQ(SSNMPv3USM::KeyFormPassphrase, usm.privKeyForm);
        EXPECT_TRUE(usm.authKey.empty() && usm.privKey.empty());
    }
}

} // namespace
