// The byte-level readers and makers of the periphery: set-IP packets and
// dictionaries, the wireless-setup commands and answers, the search's
// device-id parser, and the switches read from the tool's Info.plist.
#include "report_tool/net/OLVSearchDevice.h"
#include "report_tool/net/SetIPPackets.h"
#include "report_tool/support/Bundle.h"
#include "report_tool/support/InfoSwitches.h"
#include "report_tool/wireless/WirelessPackets.h"

#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace Quillon;
using Bytes = std::vector<uint8_t>;
using vf::plist::Value;

namespace {

// The two markers that HasReplyMarker accepts differ in their first byte alone. Marker A starts
// with a zero, so read as text it is empty; marker B reads as the single character 0x01.
const Bytes kMarkerA = {0x00, 0x00, 0xF0, 0xAF, 0xFF, 0xFF};
const Bytes kMarkerB = {0x01, 0x00, 0xF0, 0xAF, 0xFF, 0xFF};

// The defaults describe a complete extended reply, so a test changes just the field it is about.
// The marker and mac must hold at least 6 bytes and the ip, subnet and gateway at least 4, because
// Reply copies those sizes without looking at the vectors' lengths.
struct ReplyFields {
    uint8_t type = SetIP::kExtendedSearchReply;
    Bytes marker = kMarkerA;
    std::string name = "VLM-Office";
    std::string desc = "Second floor";
    Bytes mac = {0x02, 0x00, 0x5E, 0xAB, 0xCD, 0xEF};
    Bytes ip = {10, 88, 1, 11};
    Bytes subnet = {255, 255, 255, 0};
    Bytes gateway = {10, 88, 1, 1};
    std::string devId = "MFG:Velmora;MDL:Model 7;";
};

// A reply as the printer lays it out; text fields are copied at most to their
// field's size (without a terminator when they fill it).
Bytes Reply(const ReplyFields& f, size_t size)
{
    // The zero fill gives short texts their terminator. The size must be at least 65: the last
    // unconditional copy, the gateway, covers bytes 61 to 64.
    Bytes b(size, 0);
    b[0] = f.type;
    std::memcpy(&b[1], f.marker.data(), 6);
    // The name field is bytes 7 to 26 and the description starts right at 27. A 20-character name
    // therefore runs straight into the description, and a reader has to stop by the field's size.
    std::memcpy(&b[7], f.name.data(), std::min<size_t>(f.name.size(), 20));
    std::memcpy(&b[27], f.desc.data(), std::min<size_t>(f.desc.size(), 20));
    std::memcpy(&b[47], f.mac.data(), 6);
    std::memcpy(&b[53], f.ip.data(), 4);
    std::memcpy(&b[57], f.subnet.data(), 4);
    std::memcpy(&b[61], f.gateway.data(), 4);
    // The device id takes bytes 65 to 320, and 65 + 256 = 321 is the extended packet's size. A
    // 65-byte reply ends before it.
    if (size >= 321) {
        std::memcpy(&b[65], f.devId.data(), std::min<size_t>(f.devId.size(), 256));
    }
    return b;
}

TEST(SetIPPackets, RequestsCarryTheirTypeAndMarker)
{
    // One type byte, six marker bytes and 58 zeros make 65 bytes; each zero byte prints as two hex
    // digits.
    EXPECT_EQ(VFTest::ToHex(SetIP::MakeSearchRequest(3, 65)), "030000f0afffff" + std::string(58 * 2, '0'));
    const Bytes extended = SetIP::MakeSearchRequest(11, 321);
    ASSERT_EQ(extended.size(), 321u);
    EXPECT_EQ(VFTest::ToHex(extended.data(), 7), "0b0000f0afffff");
    EXPECT_EQ(Bytes(extended.begin() + 7, extended.end()), Bytes(314, 0));

    const uint8_t ip[4] = {192, 168, 7, 200};
    const uint8_t mask[4] = {255, 255, 0, 0};
    const uint8_t gate[4] = {192, 168, 0, 254};
    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0xAB, 0xCD, 0xEF};
    const SetIP::SetPacket set = SetIP::MakeSetPacket(9, ip, mask, gate, mac);
    EXPECT_EQ(VFTest::ToHex(set.data(), set.size()), "09c0a807c8ffff0000c0a800fe02005eabcdef");
}

TEST(SetIPPackets, RepliesBecomeDictionaries)
{
    ReplyFields f;
    const SetIP::Entry entry = SetIP::PacketExToDictionary(Reply(f, 321));
    // The whole map is compared, so an unexpected extra key fails too. indString is empty because
    // marker A begins with a zero, and printerModel is put together from the MFG and MDL pieces of
    // the device id.
    const SetIP::Entry expected = {
        {"packetType", "12"},
        {"indString", ""},
        {"printerName", "VLM-Office"},
        {"printerDesc", "Second floor"},
        {"macAddr", "02005EABCDEF"},
        {"ipAddr", "10.88.1.11"},
        {"subnetAddr", "255.255.255.0"},
        {"gateway", "10.88.1.1"},
        {"printerDevID", "MFG:Velmora;MDL:Model 7;"},
        {"printerModel", "Velmora Model 7"},
    };
    EXPECT_EQ(entry, expected);

    // A 65-byte reply has no device id, so both that key and the model derived from it must be
    // absent, not present with empty values.
    f.type = 4;
    SetIP::Entry normal = expected;
    normal.erase("printerDevID");
    normal.erase("printerModel");
    normal["packetType"] = "4";
    EXPECT_EQ(SetIP::PacketToDictionary(Reply(f, 65)), normal);
}

TEST(SetIPPackets, FieldsReadAsTheirBytesSay)
{
    struct Case {
        const char* what;
        ReplyFields fields;
        const char* key;
        std::string expected;
    };
    std::vector<Case> cases;
    // Each case starts from fresh defaults, so no change leaks into the next one. The change
    // parameter is auto because each lambda has its own type.
    auto add = [&](const char* what, auto change, const char* key, std::string expected) {
        ReplyFields f;
        change(f);
        cases.push_back({what, f, key, std::move(expected)});
    };
    // These bytes are negative when read as signed characters: 200 would print as -56.
    add(
        "bytes of 128 and more",
        [](ReplyFields& f) {
            f.ip = {200, 129, 255, 128};
        },
        "ipAddr", "200.129.255.128");
    // 0x0A must keep its leading zero, or the text would be shorter than twelve digits.
    add(
        "mac upper case", [](ReplyFields& f) { f.mac = {0xFF, 0x0A, 0x80, 0x00, 0x01, 0xB0}; }, "macAddr",
        "FF0A800001B0");
    add(
        "name filling its field", [](ReplyFields& f) { f.name = std::string(20, 'N'); }, "printerName",
        std::string(20, 'N'));
    // Reply stores the first 20 of the 25 characters, and the byte after them is already the MAC's
    // first.
    add(
        "description filling its field", [](ReplyFields& f) { f.desc = std::string(25, 'D'); }, "printerDesc",
        std::string(20, 'D'));
    // Here the field ends where the packet ends, so looking for a terminator would read past the
    // buffer.
    add(
        "device id filling its field", [](ReplyFields& f) { f.devId = std::string(300, 'I'); }, "printerDevID",
        std::string(256, 'I'));
    add(
        "marker B", [](ReplyFields& f) { f.marker = kMarkerB; }, "indString", "\x01");
    // The maker comes first in the model text whichever piece comes first in the id.
    add(
        "MDL before MFG", [](ReplyFields& f) { f.devId = "MDL:Model 7;MFG:Velmora;"; }, "printerModel",
        "Velmora Model 7");
    // A piece counts once its semicolon is seen. The unfinished MDL piece is dropped, which leaves
    // the maker alone.
    add(
        "last piece not looked at", [](ReplyFields& f) { f.devId = "MFG:Velmora;MDL:Model 7"; }, "printerModel",
        "Velmora");
    // A second MFG replaces the first, while MDL values are appended with a space each: "Old"
    // goes, then "A" and "B" follow the new maker. The CMD piece adds nothing.
    add(
        "later MFG replaces", [](ReplyFields& f) { f.devId = "MFG:Old;CMD:X;MFG:Velmora;MDL:A;MDL:B;"; },
        "printerModel", "Velmora A B");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SetIP::Entry entry = SetIP::PacketExToDictionary(Reply(c.fields, 321));
        // The assertion has to come before at(), which throws when the key is missing.
        ASSERT_TRUE(entry.count(c.key));
        EXPECT_EQ(entry.at(c.key), c.expected);
    }

    // Without a maker there is no printerModel key at all, even though a model was given.
    ReplyFields noMaker;
    noMaker.devId = "CMD:PCL;MDL:Model 7;";
    EXPECT_EQ(SetIP::PacketExToDictionary(Reply(noMaker, 321)).count("printerModel"), 0u);
    EXPECT_FALSE(SetIP::PrinterModel("").has_value());
}

TEST(SetIPPackets, MarkersLengthsAndVendor)
{
    ReplyFields f;
    EXPECT_TRUE(SetIP::HasReplyMarker(Reply(f, 65)));
    f.marker = kMarkerB;
    EXPECT_TRUE(SetIP::HasReplyMarker(Reply(f, 65)));
    f.marker = {0x02, 0x00, 0xF0, 0xAF, 0xFF, 0xFF};
    EXPECT_FALSE(SetIP::HasReplyMarker(Reply(f, 65)));
    // Three bytes cannot hold the type and a six-byte marker, so the check must answer false by
    // the length.
    EXPECT_FALSE(SetIP::HasReplyMarker(Bytes{0x04, 0x00, 0x00}));

    // A datagram longer than wanted is cut to the wanted size, one of exactly that size passes,
    // and one a single byte short is refused.
    const Bytes longer(400, 7);
    ASSERT_TRUE(SetIP::FitDatagram(longer, 321).has_value());
    EXPECT_EQ(SetIP::FitDatagram(longer, 321)->size(), 321u);
    EXPECT_FALSE(SetIP::FitDatagram(Bytes(320, 7), 321).has_value());
    EXPECT_TRUE(SetIP::FitDatagram(Bytes(19, 7), 19).has_value());

    ReplyFields v;
    EXPECT_TRUE(SetIP::FromVendor(Reply(v, 321), "Velmora"));
    EXPECT_FALSE(SetIP::FromVendor(Reply(v, 321), "velmora")) << "exact case";
    // An empty word is found in any text by an ordinary search, so it has to be turned down
    // explicitly.
    EXPECT_FALSE(SetIP::FromVendor(Reply(v, 321), ""));
    // The filler takes up all 256 bytes of the field, so the packet has no terminator and the word
    // is not part of it.
    v.devId = std::string(256, 'x') + "Velmora";
    EXPECT_FALSE(SetIP::FromVendor(Reply(v, 321), "Velmora")) << "beyond the field";
}

TEST(SetIPPackets, SetReplyMatchesTypeAndMac)
{
    const uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t mac[6] = {0x02, 0x00, 0x5E, 0xAB, 0xCD, 0xEF};
    const uint8_t other[6] = {0x02, 0x00, 0x5E, 0xAB, 0xCD, 0xEE};
    // The addresses are the same in all the full packets here, so the type and the MAC decide the
    // results. The answer to a request of type 7 has type 2, not the type that was sent.
    const SetIP::SetPacket sent = SetIP::MakeSetPacket(7, a, a, a, mac);
    EXPECT_TRUE(SetIP::IsSetReplyFor(SetIP::MakeSetPacket(2, a, a, a, mac), sent));
    EXPECT_FALSE(SetIP::IsSetReplyFor(SetIP::MakeSetPacket(3, a, a, a, mac), sent));
    EXPECT_FALSE(SetIP::IsSetReplyFor(SetIP::MakeSetPacket(2, a, a, a, other), sent));
    // The type is right but the packet ends before the MAC, so it must be refused by its length.
    EXPECT_FALSE(SetIP::IsSetReplyFor(Bytes{2, 0, 0}, sent));
}

TEST(SetIPPackets, DuplicatesLeaveTheExtendedEntry)
{
    // A null devId leaves the key out, while "" stores an empty value. RemoveDuplication has to
    // treat both as a normal entry.
    auto entry = [](const char* name, const char* mac, const char* devId) {
        SetIP::Entry e{{"printerName", name}, {"macAddr", mac}};
        if (devId != nullptr) {
            e["printerDevID"] = devId;
        }
        return e;
    };
    const SetIP::Entry extA = entry("extA", "AA", "MFG:Velmora;");
    const SetIP::Entry normA = entry("normA", "AA", nullptr);
    const SetIP::Entry normA2 = entry("normA2", "AA", "");
    const SetIP::Entry normB = entry("normB", "BB", nullptr);
    const SetIP::Entry extC = entry("extC", "CC", "MFG:Other;");
    // A normal entry goes when an extended one with the same MAC stands anywhere in the list; the
    // rest keep their order. The row with two normals side by side catches a loop that skips the
    // element after an erased one. Extended entries stay even when they are equal.
    struct Case {
        const char* what;
        std::vector<SetIP::Entry> in, out;
    } cases[] = {
        {"extended first", {extA, normA}, {extA}},
        {"normal first", {normA, extA}, {extA}},
        {"two normals in a row", {normA, normA2, normB, extA}, {normB, extA}},
        {"no extended twin", {normB, extC, normA}, {normB, extC, normA}},
        {"extended entries stay", {extA, extA, extC}, {extA, extA, extC}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SetIP::Entry> list = c.in;
        SetIP::RemoveDuplication(list);
        EXPECT_EQ(list, c.out);
    }
}

TEST(WirelessPackets, HeadersAndSetCommands)
{
    // The flag selects the second byte, 0x23 for false and 0x24 for true. The command and the
    // second argument follow it, and the remaining four bytes are zero.
    EXPECT_EQ(VFTest::ToHex(Wireless::MakeHeader(0xF0, 0, false).data(), 8), "1b23f00000000000");
    EXPECT_EQ(VFTest::ToHex(Wireless::MakeHeader(0xF1, 2, true).data(), 8), "1b24f10200000000");

    const std::string xml(300, 'x');
    const auto command = Wireless::MakeSetCommand(0xF2, false, Bytes(xml.begin(), xml.end()));
    ASSERT_TRUE(command.has_value());
    // Six bytes of head come before the data. The last three of them hold the length with the high
    // byte first: 300 is 0x00012c.
    ASSERT_EQ(command->size(), 306u);
    EXPECT_EQ(VFTest::ToHex(command->data(), 6), "1b23f200012c");
    EXPECT_EQ(std::string(command->begin() + 6, command->end()), xml);

    // Three length bytes reach up to 2^24 - 1, sent as ffffff. One byte more does not fit the
    // field and must be refused rather than wrap to zero.
    const Bytes largest((1u << 24) - 1, 'y');
    const auto big = Wireless::MakeSetCommand(0xF8, true, largest);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(VFTest::ToHex(big->data(), 6), "1b24f8ffffff");
    EXPECT_FALSE(Wireless::MakeSetCommand(0xF8, true, Bytes(1u << 24, 'y')).has_value());
}

TEST(WirelessPackets, AnswersAreReadByTheirBytes)
{
    // The length is bytes 4 to 7, high byte first, and is accepted up to 0x100000. An
    // acknowledgement carries 00020000 in the same place, which also reads as a valid length, so
    // DataLength alone cannot tell the two apart. The six-byte answer ends inside the field and
    // gives neither.
    struct Case {
        const char* answer;
        std::optional<uint32_t> length;
        bool acknowledged;
    } cases[] = {
        {"1b23f000 0000012c", 0x12C, false},
        {"1b23f000 00100000", 0x100000, false},
        {"1b23f000 00100001", std::nullopt, false},
        {"1b23f000 ffffffff", std::nullopt, false},
        {"1b23f200 00020000", 0x20000, true},
        {"1b23f700 00020001", 0x20001, false},
        {"1b23f200 00000001", 1, false},
        {"1b23f200 0002", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const Bytes answer = VFTest::FromHex(c.answer);
        EXPECT_EQ(Wireless::DataLength(answer), c.length);
        EXPECT_EQ(Wireless::Acknowledged(answer), c.acknowledged);
    }
    // The text ends at the first zero byte, or at the end of the data when there is none.
    EXPECT_EQ(Wireless::DataText(Bytes{'<', 'a', '/', '>', 0, 'z'}), "<a/>");
    EXPECT_EQ(Wireless::DataText(Bytes{'a', 'b'}), "ab");
}

TEST(WirelessPackets, CapabilityAndStateTokens)
{
    // The tokens are searched in the first 255 bytes. In this text the token takes bytes 252 to
    // 254 and is found; in the next one it starts at byte 255 and is not.
    std::string filled(252, 'x');
    filled += "OLV"; // 255 bytes without a terminator
    std::string beyond(255, 'x');
    beyond += "OLV";
    // A capability is returned when "OLV" occurs, also inside "ORVOLV", which sets the ids flag as
    // well. A zero byte ends the text, so "OL", zero, "V" does not match; the explicit length 4
    // keeps that zero in the string.
    struct Case {
        std::string tokens;
        bool speaks, ids, wps, wfd;
    } cases[] = {
        {"ORVOLV WPS", true, true, true, false}, {"OLV WFD", true, false, false, true},
        {"TLX", false, false, false, false},     {filled, true, false, false, false},
        {beyond, false, false, false, false},    {std::string("OL\0V", 4), false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tokens.substr(0, 20));
        const auto capability = Wireless::ParseCapability(Bytes(c.tokens.begin(), c.tokens.end()));
        ASSERT_EQ(capability.has_value(), c.speaks);
        if (capability) {
            EXPECT_EQ(capability->idsCommand, c.ids);
            EXPECT_EQ(capability->supportWPS, c.wps);
            EXPECT_EQ(capability->supportWifiDirect, c.wfd);
        }
    }
    // Both READY and WLN are needed, in either order and with either separator.
    struct State {
        std::string tokens;
        bool ready;
    } states[] = {{"READY WLN", true}, {"READY", false}, {"BUSY WLN", false}, {"WLN;READY;", true}};
    for (const State& s : states) {
        EXPECT_EQ(Wireless::StateReady(Bytes(s.tokens.begin(), s.tokens.end())), s.ready) << s.tokens;
    }
}

TEST(SearchDeviceId, ModelsOfTheVendorsPrinters)
{
    // The vendor is compared without regard to case, but the result keeps the device's spelling.
    // An empty MDL is passed over for the next one, and here a last piece without a semicolon does
    // count, unlike in PrinterModel. When a key is repeated inside a piece, the value is what
    // follows the last one. A 600-character model comes back uncut.
    struct Case {
        std::string deviceId;
        std::optional<std::string> model;
    } cases[] = {
        {"MFG:Velmora;CMD:PCL;MDL:Model 7;", "Velmora Model 7"},
        {"MFG:VELMORA;MDL:Model 7;", "VELMORA Model 7"},
        {"MFG:Acme;MDL:Model 7;", std::nullopt},
        {"MDL:Model 7;MFG:Acme;", " Model 7"},
        {"MFG:Velmora;CMD:PCL;", std::nullopt},
        {"MFG:;MDL:Model 7;", std::nullopt},
        {"MFG:Velmora;MDL:;MDL:Model 8", "Velmora Model 8"},
        {"XMFG:MFG:Velmora;MDL:MDL:Model 9;", "Velmora Model 9"},
        {"", std::nullopt},
        {"MFG:Velmora;MDL:" + std::string(600, 'M'), "Velmora " + std::string(600, 'M')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceId.substr(0, 40));
        EXPECT_EQ(ParseSearchDeviceId(c.deviceId, "velmora"), c.model);
    }
}

TEST(SearchDeviceId, AnEntryReplacesAnEqualOne)
{
    std::vector<SearchEntry> list;
    const SearchEntry a{{"ipAddr", "10.0.0.1"}, {"printerModel", "Velmora A"}};
    const SearchEntry b{{"ipAddr", "10.0.0.2"}, {"printerModel", "Velmora B"}};
    AddSearchEntry(list, a);
    AddSearchEntry(list, b);
    // Adding the equal entry again removes the earlier copy and appends the new one, so the list
    // keeps two entries and a moves behind b.
    AddSearchEntry(list, a);
    EXPECT_EQ(list, (std::vector<SearchEntry>{b, a}));
}

class InfoPlistTest : public ::testing::Test {
protected:
    // The directory is set through a static call and would otherwise stay in force for the tests
    // that run next.
    void TearDown() override { Bundle::SetDirectory(std::string()); }

    // A bundle folder of its own whose Info.plist has `entries`.
    void Use(std::vector<Value::Entry> entries)
    {
        // A new folder for each call keeps an earlier Info.plist from being read in place of the
        // new one.
        m_dirs.push_back(std::make_unique<VFTest::TempDir>("quillon-info"));
        int error = 0;
        // A failed assertion leaves Use, not the test that called it, and the bundle directory is
        // then not switched. The file is written before the switch so that it is there at the
        // first read.
        ASSERT_TRUE(
            vf::plist::WriteXmlFile(m_dirs.back()->file("Info.plist"), Value::DictionaryOf(entries), 0600, error));
        Bundle::SetDirectory(m_dirs.back()->path());
    }

    std::vector<std::unique_ptr<VFTest::TempDir>> m_dirs;
};

TEST_F(InfoPlistTest, TheInstalledInfoPlistNamesTheVendor)
{
    Bundle::SetDirectory(QUILLON_BUNDLE_DIR);
    EXPECT_EQ(InfoSwitches::VendorWord(), "Velmora");
    EXPECT_FALSE(InfoSwitches::DebugOn());
    EXPECT_FALSE(InfoSwitches::DEBUGOn());
}

TEST_F(InfoPlistTest, SwitchesReadTheirValues)
{
    // The vendor is the piece after the first dot of the identifier, and empty when there is no
    // dot or no text. DebugOn accepts the exact text "debug_on": other case, a trailing space or a
    // true Boolean leave it off. DEBUGOn follows the wider rule of BoolValue, so 2 and "  -007yes"
    // turn it on.
    struct Case {
        Value identifier, debug, debugFlag;
        std::string vendor;
        bool debugOn, flagOn;
    } cases[] = {
        {Value::String("com.Other.Tool"), Value::String("debug_on"), Value::Boolean(true), "Other", true, true},
        {Value::String("com.velmora"), Value::String("DEBUG_ON"), Value::Integer(2), "velmora", false, true},
        {Value::String("nodots"), Value::Boolean(true), Value::Integer(0), "", false, false},
        {Value::Integer(7), Value::String("debug_on "), Value::String("  -007yes"), "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        // "Debug" and "DEBUG" are two separate keys, so the lookup must respect case.
        Use({{"CFBundleIdentifier", c.identifier}, {"Debug", c.debug}, {"DEBUG", c.debugFlag}});
        EXPECT_EQ(InfoSwitches::VendorWord(), c.vendor);
        EXPECT_EQ(InfoSwitches::DebugOn(), c.debugOn);
        EXPECT_EQ(InfoSwitches::DEBUGOn(), c.flagOn);
    }
}

TEST(InfoSwitchesBool, TextsAndNumbers)
{
    // In a text, spaces and tabs, one sign and zeros may come before a digit from 1 to 9: "
    // \t+0001" is true. A newline is not skipped and a second sign ends the reading, so "\n1" and
    // "+-1" are false. A number is true when it is not zero, 0.5 included, so it must not be cut
    // to an integer first. Data and arrays are false.
    struct Case {
        Value value;
        bool expected;
    } cases[] = {
        {Value::String("YES"), true},   {Value::String("yes"), true},      {Value::String("true"), true},
        {Value::String("T"), true},     {Value::String(" \t+0001"), true}, {Value::String("-9"), true},
        {Value::String("NO"), false},   {Value::String("0"), false},       {Value::String("000"), false},
        {Value::String(""), false},     {Value::String("\n1"), false},     {Value::String("+-1"), false},
        {Value::Integer(-1), true},     {Value::Integer(0), false},        {Value::Real(0.5), true},
        {Value::Boolean(false), false}, {Value::Data({1}), false},         {Value::Array(), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(InfoSwitches::BoolValue(cases[i].value), cases[i].expected) << i;
    }
}

} // namespace
