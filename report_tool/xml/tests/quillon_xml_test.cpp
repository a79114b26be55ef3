// Device and report XML: the readers, the localisation table, the makers, the
// escaping and the status codes, and the tool's Info.plist options.
#include "report_tool/support/Bundle.h"
#include "report_tool/support/QuillonLog.h"
#include "report_tool/xml/OLVDocuController.h"
#include "report_tool/xml/OLVXMLParser.h"

#include "testbed/printer/PrinterIdentity.h"
#include "testbed/support/VFLogCapture.h"
#include "testbed/support/VFTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

using namespace Quillon;
using vf::plist::Value;

namespace {

using Dict = XMLDictionary;

// Goes through the controller and not the parser, so the rule that a result has at least one entry
// is covered as well.
std::optional<Dict> TLX(const std::optional<std::string>& text)
{
    return OLVDocuController().parseTLXXMLWithData(text);
}

// The expected keys are the element names themselves, since the reader stores each value under the
// name of its element.
const std::string kFw = "SystemFirmwareVersion";
const std::string kDate = "SystemInstalledDate";

// Places the text inside an AMPV that is not the root, so the lookup has to go down a level to
// find it.
std::string Ampv(const std::string& inner)
{
    return "<?xml version=\"1.0\"?><TLX><AMPV>" + inner + "</AMPV></TLX>";
}

// Feeds the document to xmllint through standard input ("-"), with --noout so that only complaints
// are printed. They are merged into the output and shown when the check fails. A failure is
// recorded here already, so callers may ignore the returned value.
bool XmllintAccepts(const std::string& xml)
{
    VFTest::RunOptions options;
    options.input = xml;
    options.mergeErrors = true;
    const VFTest::RunResult result = VFTest::Run({"xmllint", "--noout", "-"}, options);
    EXPECT_EQ(result.status, 0) << result.out;
    return result.status == 0;
}

// ----- reading the printer's report XML -----

TEST(QuillonXml, PrinterReportGivesFirmwareAndDate)
{
    // The XML and the expected values come from the same identity object, so the test holds when
    // that identity changes.
    const auto& id = VFTestbed::Identity();
    const auto result = TLX(id.reportXml);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (Dict{{kFw, id.firmwareVersion}, {kDate, id.installedDate}}));
}

TEST(QuillonXml, ReportReaderCases)
{
    // The path that the entity cases declare as external. The file holds a recognisable word, so a
    // fetch would show up in the result.
    const std::string marker = "/tmp/quillon-xml-entity-marker";
    // An expected value of nullopt means no result at all, which is what refused entities give:
    // the whole document fails and not just the one element. In the case escaped twice,
    // "&amp;lt;1&amp;gt;" is decoded by the XML parser to "&lt;1&gt;" and then unescaped by the
    // reader to "<1>". The CDATA and character reference cases need the parser's decoding alone.
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<Dict> expected;
    } cases[] = {
        {"no text", std::nullopt, std::nullopt},
        {"not XML", std::string("<TLX><AMPV>"), std::nullopt},
        {"empty text", std::string(), std::nullopt},
        {"no AMPV", std::string("<TLX><Report><SystemFirmwareVersion>1</SystemFirmwareVersion></Report></TLX>"),
         std::nullopt},
        {"AMPV without children", Ampv(""), std::nullopt},
        {"AMPV without the two elements", Ampv("<PageCount>3</PageCount>"), std::nullopt},
        {"one of the two", Ampv("<SystemInstalledDate>2026-01-02</SystemInstalledDate>"), Dict{{kDate, "2026-01-02"}}},
        {"element without text", Ampv("<SystemFirmwareVersion/><SystemInstalledDate>d</SystemInstalledDate>"),
         Dict{{kDate, "d"}}},
        {"AMPV nested deep, the first wins",
         "<a><b><c><d><AMPV><SystemFirmwareVersion>first</SystemFirmwareVersion></AMPV></d></c></b>"
         "<AMPV><SystemFirmwareVersion>second</SystemFirmwareVersion></AMPV></a>",
         Dict{{kFw, "first"}}},
        {"a text AMPV before the element", "<a>AMPV<AMPV><SystemFirmwareVersion>1.0</SystemFirmwareVersion></AMPV></a>",
         Dict{{kFw, "1.0"}}},
        {"an entity for &", Ampv("<SystemFirmwareVersion>R&amp;D</SystemFirmwareVersion>"), Dict{{kFw, "R&D"}}},
        {"escaped twice", Ampv("<SystemFirmwareVersion>&amp;lt;1&amp;gt;</SystemFirmwareVersion>"), Dict{{kFw, "<1>"}}},
        {"character reference", Ampv("<SystemFirmwareVersion>&#x31;.2</SystemFirmwareVersion>"), Dict{{kFw, "1.2"}}},
        {"a comment passed over", Ampv("<SystemFirmwareVersion><!-- build -->2.0</SystemFirmwareVersion>"),
         Dict{{kFw, "2.0"}}},
        {"a processing instruction passed over", Ampv("<SystemFirmwareVersion><?pi x?>2.1</SystemFirmwareVersion>"),
         Dict{{kFw, "2.1"}}},
        {"CDATA", Ampv("<SystemFirmwareVersion><![CDATA[a<b]]></SystemFirmwareVersion>"), Dict{{kFw, "a<b"}}},
        {"an element first gives its name", Ampv("<SystemFirmwareVersion><v>3</v></SystemFirmwareVersion>"),
         Dict{{kFw, "v"}}},
        {"blank text skipped", Ampv("\n  <SystemFirmwareVersion>4</SystemFirmwareVersion>\n  "), Dict{{kFw, "4"}}},
        {"UTF-8 text whatever the declaration",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><AMPV><SystemFirmwareVersion>\xc3\xa9t\xc3\xa9"
         "</SystemFirmwareVersion></AMPV>",
         Dict{{kFw, "\xc3\xa9t\xc3\xa9"}}},
        {"an external entity declared, not used",
         "<!DOCTYPE TLX [<!ENTITY ext SYSTEM \"file://" + marker +
             "\">]><TLX><AMPV><SystemFirmwareVersion>5"
             "</SystemFirmwareVersion></AMPV></TLX>",
         Dict{{kFw, "5"}}},
        {"an external entity used is refused, never fetched",
         "<!DOCTYPE TLX [<!ENTITY ext SYSTEM \"file://" + marker +
             "\">]><TLX><AMPV><SystemFirmwareVersion>&ext;5"
             "</SystemFirmwareVersion></AMPV></TLX>",
         std::nullopt},
        {"an internal entity used is refused",
         "<!DOCTYPE TLX [<!ENTITY v \"1.0\">]><TLX><AMPV><SystemFirmwareVersion>&v;</SystemFirmwareVersion>"
         "</AMPV></TLX>",
         std::nullopt},
        {"an undefined entity", Ampv("<SystemFirmwareVersion>&nope;</SystemFirmwareVersion>"), std::nullopt},
    };
    // The file has to exist before the cases run. Without it a fetch would fail too, and the test
    // could not tell refusing an entity from not finding its file.
    ASSERT_TRUE(VFTest::WriteFile(marker, std::string("LEAKED")));
    for (const Case& c : cases) {
        // Adds the case's name to a failure, which would otherwise show just two values.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TLX(c.text), c.expected);
    }
    std::filesystem::remove(marker);
}

TEST(QuillonXml, TreeLookupMatchesElementsOnly)
{
    OLVXMLParser parser;
    vf::xml::ParseOptions options;
    options.noBlanks = true;
    // The name "x" occurs first as a text and later as an element, so a lookup that compared texts
    // would stop too early.
    const auto doc = vf::xml::Document::Parse("<a>x<b>y</b><c><x/></c></a>", options);
    ASSERT_TRUE(doc);
    const vf::xml::Node found = parser.getTreeRefForNodeName("x", doc->root());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found.isElement());
    // The parent shows which node was found: the element lies in "c", while the text lies directly
    // in "a".
    EXPECT_EQ(found.parent().name(), "c");
    // The search includes the node it starts from.
    EXPECT_EQ(parser.getTreeRefForNodeName("a", doc->root()), doc->root());
    // "y" is present only as a text inside "b", so nothing may be found.
    EXPECT_FALSE(parser.getTreeRefForNodeName("y", doc->root()));
}

// ----- wireless status documents -----

const char* kCurrentStatus = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><OLVVersion current=\"1.2\" other=\"x\"/>"
                             "<PRINTERSETTINGSINFO><INFORMATION>"
                             "<SSID current=\"Home &amp;amp; Co\"/><CHANNEL current=\"6\"/>"
                             "<WIRELESS><LINK_STAUTS current=\"Connected\"/><NOTHING/></WIRELESS>"
                             "<IGNORED value=\"1\"/>"
                             "</INFORMATION></PRINTERSETTINGSINFO></root>";

TEST(QuillonXml, CurrentStatusReadsChildrenAndGrandchildren)
{
    // The SSID value is escaped twice: the XML parser turns "&amp;amp;" into "&amp;" and the
    // reader turns that into "&". LINK_STAUTS sits one level deeper than the other values, inside
    // an element without a "current" of its own. NOTHING and IGNORED lack that attribute and must
    // not appear.
    OLVDocuController docu;
    const auto current = docu.parseCurrentStatusXMLWithData(std::string(kCurrentStatus));
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(*current,
              (Dict{{"OLVVersion", "1.2"}, {"SSID", "Home & Co"}, {"CHANNEL", "6"}, {"LINK_STAUTS", "Connected"}}));
    // The connection status reads the same way.
    EXPECT_EQ(docu.parseConnectionStatusXMLWithData(std::string(kCurrentStatus)), current);

    OLVXMLParser parser;
    // The version counts only through a first attribute named "current".
    const auto other = parser.parsingCurrentStatusWithData(
        std::string("<r><OLVVersion x=\"1\" current=\"9\"/><INFORMATION><A current=\"a\"/></INFORMATION></r>"));
    // The version has a "current", but as its second attribute, so only the value below
    // INFORMATION is left.
    EXPECT_EQ(other, (Dict{{"A", "a"}}));
    // The connection reader itself takes the children only.
    EXPECT_EQ(parser.parsingConnectionStatusWithData(std::string(kCurrentStatus)),
              (Dict{{"SSID", "Home & Co"}, {"CHANNEL", "6"}}));
    // Without INFORMATION, or with an empty one, there is no result.
    for (const char* text :
         {"<r><OLVVersion current=\"1\"/></r>", "<r><INFORMATION/></r>", "<r><INFORMATION><A/></INFORMATION></r>"}) {
        SCOPED_TRACE(text);
        // The first text has a readable version and still gives nothing, because a filled
        // INFORMATION is required. The third has a child, but no "current" anywhere.
        EXPECT_FALSE(docu.parseCurrentStatusXMLWithData(std::string(text)).has_value());
    }
}

TEST(QuillonXml, SearchListKeepsEveryInformationEntry)
{
    const std::string text = "<root><PRINTERSETTINGSINFO>"
                             "<INFORMATION><SSID current=\"one\"/><CHANNEL current=\"1\"/></INFORMATION>"
                             "<OTHER><SSID current=\"not me\"/></OTHER>"
                             "<INFORMATION><NONE/></INFORMATION>"
                             "<INFORMATION><SSID current=\"&lt;two&gt;\"/></INFORMATION>"
                             "</PRINTERSETTINGSINFO></root>";
    OLVDocuController docu;
    const auto list = docu.parseSearchListXMLWithData(text);
    ASSERT_TRUE(list.has_value());
    // OTHER is skipped although its SSID looks valid, while the INFORMATION without values stays
    // as an empty dictionary in second place. The last SSID is escaped once: the XML parser
    // already yields "<two>", and the reader's own unescaping finds nothing more to change.
    EXPECT_EQ(*list, (XMLDictionaryList{{{"SSID", "one"}, {"CHANNEL", "1"}}, {}, {{"SSID", "<two>"}}}));
    // The list element has a child, so the parser answers with an empty list; the controller turns
    // that into no result.
    EXPECT_FALSE(docu.parseSearchListXMLWithData(std::string("<root><PRINTERSETTINGSINFO><X/>"
                                                             "</PRINTERSETTINGSINFO></root>"))
                     .has_value());
    EXPECT_FALSE(docu.parseSearchListXMLWithData(std::nullopt).has_value());
}

TEST(QuillonXml, StatusCodes)
{
    // Both builders put a single status element under INFORMATION, so each text carries one of the
    // two codes and lacks the other.
    auto link = [](const char* value) {
        return "<r><INFORMATION><LINK_STAUTS current=\"" + std::string(value) + "\"/></INFORMATION></r>";
    };
    auto confirm = [](const char* value) {
        return "<r><INFORMATION><WWSCONFIRM_STATUS current=\"" + std::string(value) + "\"/></INFORMATION></r>";
    };
    OLVDocuController docu;
    // Each text goes through both functions, which also pins what they give when their element is
    // absent: 2 for the connection and 0 for the confirmation. Only a missing text gives
    // connection 0; a text that is not XML gives 2. The comparisons are exact, so "connected" in
    // lower case and "cancelled" with two l's fall to the default codes, as does an element
    // spelled LINK_STATUS.
    struct Case {
        std::optional<std::string> text;
        int connection;
        int confirmation;
    } cases[] = {
        {std::nullopt, 0, 0},
        {std::string("not xml"), 2, 0},
        {link("Connected"), 1, 0},
        {link("Connecting"), 3, 0},
        {link("connected"), 2, 0},
        {"<r><INFORMATION><LINK_STATUS current=\"Connected\"/></INFORMATION></r>", 2, 0},
        {confirm("not started"), 2, 1},
        {confirm("not yet"), 2, 2},
        {confirm("canceled"), 2, 3},
        {confirm("time out"), 2, 4},
        {confirm("confirmed"), 2, 5},
        {confirm("default"), 2, 6},
        {confirm("cancelled"), 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(docu.getConnectionStatusWithData(c.text), c.connection);
        EXPECT_EQ(docu.getWWSConfirmStatusWithData(c.text), c.confirmation);
    }
}

// ----- escaping -----

TEST(QuillonXml, EscapingInItsOrder)
{
    OLVXMLParser parser;
    // Two reverse cases show how the passes work. "&amp;lt;" becomes "&lt;" in the first pass and
    // "<" in a later one. "&amp;amp;" loses one level only, since the ampersand pass does not look
    // again at what it has just written and no later pass handles ampersands. Unknown entities and
    // a lone ampersand stay as they are.
    struct Case {
        std::string text;
        bool reverse;
        std::string expected;
    } cases[] = {
        {"a&b<c", false, "a&amp;b&lt;c"}, {"\"'<>&", false, "&quot;&apos;&lt;&gt;&amp;"},
        {"&lt;", false, "&amp;lt;"},      {"", false, ""},
        {"&amp;lt;", true, "<"},          {"&quot;&apos;&lt;&gt;&amp;", true, "\"'<>&"},
        {"&amp;amp;", true, "&amp;"},     {"&unknown; &", true, "&unknown; &"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parser.updateHTMLStringForSSID(c.text, c.reverse), c.expected);
    }
    EXPECT_EQ(parser.replaceString("aaaa", "aa", "b"), "bb");
    // The match at 0 uses up two characters and the search goes on from 2, so the last "a" is
    // copied unchanged.
    EXPECT_EQ(parser.replaceString("aaa", "aa", "b"), "ba");
    EXPECT_EQ(parser.replaceString("", "a", "b"), "");
    EXPECT_EQ(parser.replaceString("abc", "", "x"), "abc");
    // The replacement contains the target, so this would grow without end if replaced text were
    // searched again.
    EXPECT_EQ(OLVDocuController().replaceString("x-y-z", "-", "--"), "x--y--z");
}

// ----- the report XML -----

Value Dictionary(std::initializer_list<std::pair<const char*, Value>> entries)
{
    // Builds a dictionary value from pairs; the check inside the loop reports a key that could not
    // be set, so that a bad setup is not mistaken for a fault of the maker.
    Value d = Value::Dictionary();
    for (const auto& [key, value] : entries) {
        EXPECT_TRUE(d.set(key, value)) << key;
    }
    return d;
}

Value S(const char* text)
{
    return Value::String(text);
}

TEST(QuillonXml, ReportWithOnlyTheSystemNameIsTheFrame)
{
    // The system name alone is not enough for OSInfo, which needs both version numbers. The three
    // container elements are still written when they have nothing to hold.
    const std::string xml = OLVXMLParser().makeUploadXMLWithDic(Dictionary({{"OS", S("Mac OS X")}}));
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT><HostEnvironment></HostEnvironment>"
                   "<PrinterInfo></PrinterInfo><InstalledSoftware></InstalledSoftware></RESULT>");
    XmllintAccepts(xml);
    EXPECT_EQ(OLVXMLParser().makeUploadXMLWithDic(Value::Array()), xml) << "not a dictionary";
}

TEST(QuillonXml, FullReportIsByteExactAndWellFormed)
{
    // Of these five entries two may reach the XML: the second has no version, the fourth has an
    // integer for one, and the last is not a dictionary. The third needs escaping in both of its
    // values.
    Value software = Value::Array();
    software.append(Dictionary({{"SWName", S("Printer Driver")}, {"SWVersion", S("1.2")}}));
    software.append(Dictionary({{"SWName", S("No Version")}}));
    software.append(Dictionary({{"SWName", S("Scan & Go")}, {"SWVersion", S("<3>")}}));
    software.append(Dictionary({{"SWName", S("Wrong type")}, {"SWVersion", Value::Integer(2)}}));
    software.append(S("not a dictionary"));
    // Three values here test rules of the maker. OS is missing while Major and Minor are given, so
    // OSInfo appears with an empty OS. SALE_MODEL is a single blank, which counts as present.
    // ConnectionType and ConnectType are both set and both come out as ConnectType elements, in
    // the order of the maker's calls.
    const Value report = Dictionary({
        {"InstallerVersion", S("2.0.1")},
        {"CustomerID", S("C-42")},
        {"Major", S("12")},
        {"Minor", S("4")},
        {"ProcessorArchitecture", S("x86_64")},
        {"Language", S("bs_BA")},
        {"Country", S("Bosnia & Herzegovina")},
        {"SerialNum", S("VLM4520W00123")},
        {"MDL", S("TJ-4520W")},
        {"ConnectionType", S("USB")},
        {"SALE_MODEL", S(" ")},
        {"FWVersion", S("1.20.04")},
        {"InstalledDate", S("2026-03-14")},
        {"ConnectType", S("NET")},
        {"InstalledSoftware", software},
    });
    const std::string xml = OLVXMLParser().makeUploadXMLWithDic(report);
    // The comparison covers the blanks before "/>" too, which some elements have and others do
    // not, so even a harmless change of layout shows up here.
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT>"
                   "<InstallerVersion Value=\"2.0.1\" /><CustomerID Value=\"C-42\" />"
                   "<HostEnvironment><OSInfo OS=\"\" Major=\"12\" Minor=\"4\" ProductType=\"\"/>"
                   "<ProcessorArchitecture Value=\"x86_64\" /><Language Value=\"bs_BA\" />"
                   "<Country String=\"Bosnia &amp; Herzegovina\" Code=\" \"/></HostEnvironment>"
                   "<PrinterInfo><SerialNum Value=\"VLM4520W00123\" /><MDL Value=\"TJ-4520W\" />"
                   "<ConnectType Value=\"USB\" /><SALE_MODEL Value=\" \"/><FWVersion Value=\"1.20.04\" />"
                   "<InstalledDate Value=\"2026-03-14\" /><ConnectType Value=\"NET\" /></PrinterInfo>"
                   "<InstalledSoftware><Software name=\"Printer Driver\" version=\"1.2\" />"
                   "<Software name=\"Scan &amp; Go\" version=\"&lt;3&gt;\" /></InstalledSoftware></RESULT>");
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    XmllintAccepts(xml);

    // Read back, the values come out as they went in.
    vf::xml::ParseOptions options;
    const auto doc = vf::xml::Document::Parse(xml, options);
    ASSERT_TRUE(doc);
    // The attribute is read straight from the XML node, without the reader's second unescaping, so
    // the single escaping by the maker must be undone by the XML parser alone.
    EXPECT_EQ(OLVXMLParser().getTreeRefForNodeName("Country", doc->root()).attribute("String"), "Bosnia & Herzegovina");
}

TEST(QuillonXml, ReportLeavesOutMissingEmptyAndWronglyTypedValues)
{
    // Each value fails in its own way: Major has no Minor beside it, InstallerVersion is empty,
    // CustomerID and SerialNum are not strings, and InstalledSoftware is not an array. OS and
    // ProductType are valid but have no element to go into without the version pair.
    const Value report = Dictionary({
        {"OS", S("Debian")},
        {"Major", S("12")},
        {"ProductType", S("Server")},
        {"InstallerVersion", S("")},
        {"CustomerID", Value::Integer(42)},
        {"SerialNum", Value::Boolean(true)},
        {"InstalledSoftware", S("not an array")},
    });
    EXPECT_EQ(OLVXMLParser().makeUploadXMLWithDic(report),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESULT><HostEnvironment></HostEnvironment>"
              "<PrinterInfo></PrinterInfo><InstalledSoftware></InstalledSoftware></RESULT>");
    // Adding Minor to a copy is enough to bring back OSInfo with the three values that were held
    // back before.
    Value withMinor = report;
    withMinor.set("Minor", S("4"));
    EXPECT_NE(OLVXMLParser().makeUploadXMLWithDic(withMinor).find(
                  "<OSInfo OS=\"Debian\" Major=\"12\" Minor=\"4\" ProductType=\"Server\"/>"),
              std::string::npos);
}

// ----- wireless settings documents -----

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><PRINTERSETTINGSINFO><INFORMATION>";
// The frame is spelled out again here because the parser's constants sit in its unnamed namespace.
// A change to the frame therefore has to be made in both places, or these tests fail.
const std::string kTail = "</INFORMATION></PRINTERSETTINGSINFO></root>";

TEST(QuillonXml, SettingsFromADictionary)
{
    OLVDocuController docu;
    // The SSID mixes a two-byte UTF-8 character, which must pass through unchanged, with
    // characters that need escaping. The dictionary says "TKIP_AES" where the document says
    // "TKIP+AES", and a WEP key index of "0" leaves its element out.
    const Dict staticSettings = {
        {"SSID", "Caf\xc3\xa9 <5G> & \"friends\""},
        {"OPMODE", "Infrastructure"},
        {"CHANNEL", "11"},
        {"SECURITY", "WPA2"},
        {"ENCRYPTION", "TKIP_AES"},
        {"WEP_KEY_INDEX", "0"},
        {"WPA_KEY", "pass'word"},
        {"AUTH", "WPA2-Personal"},
        {"IPSETTINGTYPE", "Static"},
        {"IPADDRESS", "192.168.1.20"},
        {"SUBNET", "255.255.255.0"},
        {"GATEWAY", "192.168.1.1"},
        {"SELF", "ON"},
    };
    const auto xml = docu.makeXMLWithElement(staticSettings);
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(*xml, kHead +
                        "<SSID current=\"Caf\xc3\xa9 &lt;5G&gt; &amp; &quot;friends&quot;\"/>"
                        "<OPMODE current=\"Infrastructure\"/><CHANNEL current=\"11\"/><SECURITY current=\"WPA2\"/>"
                        "<ENCRYPTION current=\"TKIP+AES\"/><WPA_KEY current=\"pass&apos;word\"/>"
                        "<AUTH current=\"WPA2-Personal\"/><IPADDRESS current=\"192.168.1.20\"/>"
                        "<SUBNET current=\"255.255.255.0\"/><GATEWAY current=\"192.168.1.1\"/>"
                        "<IPSETTINGTYPE current=\"Static\"/><SELF current=\"ON\"/>" +
                        kTail);
    XmllintAccepts(*xml);
    // Read back through the status reader, the SSID is what went in.
    EXPECT_EQ(docu.parseCurrentStatusXMLWithData(*xml)->at("SSID"), staticSettings.at("SSID"));

    // Defaults: ad hoc, channel 1, no security, WEP key index 1, DHCP, SELF off; the
    // addresses are left out under DHCP even when given.
    const auto defaults = docu.makeXMLWithElement({{"IPADDRESS", "10.0.0.1"}, {"AUTH", "Something"}});
    EXPECT_EQ(defaults, kHead +
                            "<OPMODE current=\"Ad-Hoc\"/><CHANNEL current=\"1\"/><SECURITY current=\"None\"/>"
                            "<ENCRYPTION current=\"None\"/><WEP_KEY_INDEX current=\"1\"/>"
                            "<AUTH current=\"Open System\"/><IPSETTINGTYPE current=\"DHCP\"/>"
                            "<SELF current=\"OFF\"/>" +
                            kTail);
}

TEST(QuillonXml, SettingsTextsMustFitTheirFields)
{
    OLVDocuController docu;
    // One byte of each field is kept for the ending zero, so the 256-byte SSID takes 255
    // characters, the 50-byte WEP key 49 and the 70-byte WPA key 69. The last two cases use the
    // same overlong gateway: it is refused under "Static" but does no harm under "DHCP", where the
    // addresses are left out.
    struct Case {
        Dict settings;
        bool fits;
    } cases[] = {
        {{{"SSID", std::string(255, 's')}}, true},
        {{{"SSID", std::string(256, 's')}}, false},
        {{{"WEP_KEY", std::string(49, 'w')}}, true},
        {{{"WEP_KEY", std::string(50, 'w')}}, false},
        {{{"WPA_KEY", std::string(69, 'p')}}, true},
        {{{"WPA_KEY", std::string(70, 'p')}}, false},
        {{{"IPSETTINGTYPE", "Static"}, {"GATEWAY", std::string(50, '1')}}, false},
        {{{"IPSETTINGTYPE", "DHCP"}, {"GATEWAY", std::string(50, '1')}}, true},
    };
    for (const Case& c : cases) {
        // The message names the first key of the map, which sorts by name, so both gateway cases
        // are labelled GATEWAY.
        EXPECT_EQ(docu.makeXMLWithElement(c.settings).has_value(), c.fits) << c.settings.begin()->first;
    }
    // The record is declared without initial values, so the zero checked at index 255 has to be
    // written by MakeSettingRecord.
    OLVSettingRecord record;
    ASSERT_TRUE(OLVDocuController::MakeSettingRecord({{"SSID", std::string(255, 's')}}, record));
    EXPECT_EQ(record.ssid[254], 's');
    EXPECT_EQ(record.ssid[255], '\0');
}

TEST(QuillonXml, SettingsRecordFieldsOutOfRangeAreLeftOut)
{
    OLVSettingRecord record;
    // The struct has no initialisers, so it is cleared first; the SSID and the WEP key index stay
    // zero and must not show up in the document.
    std::memset(&record, 0, sizeof(record));
    // Each choice gets a code outside its list: 3 of 2 for the mode, 7 of 6 for the encryption, 5
    // of 4 for the authentication, 9 of 2 for the address type, and 0 for security and SELF. The
    // channel has no list, so 200 is written as it stands.
    record.opMode = 3;
    record.channel = 200;
    record.security = 0;
    record.encryption = 7;
    record.authentication = 5;
    record.ipSettingType = 9;
    record.self = 0;
    // Texts that fill their fields without an end are read to the field's end only.
    std::memset(record.wepKey, 'k', sizeof(record.wepKey));
    // This field starts right behind the WEP key (261 + 50 = 311), so a read past the end of that
    // key would run into these letters and break the exact comparison below.
    std::memset(record.wpaKey, 'p', sizeof(record.wpaKey));
    record.ipAddress[0] = '\0';
    std::memset(record.subnetMask, '2', sizeof(record.subnetMask));
    std::memset(record.gateway, 0, sizeof(record.gateway));
    EXPECT_EQ(OLVXMLParser().makeOLVSettingXMLWithElement(record),
              kHead + "<CHANNEL current=\"200\"/><WEP_KEY current=\"" + std::string(50, 'k') +
                  "\"/><WPA_KEY current=\"" + std::string(70, 'p') + "\"/><SUBNET current=\"" + std::string(50, '2') +
                  "\"/>" + kTail);
    // Any index other than zero is written as a number, so the element absent above now appears.
    record.wepKeyIndex = 4;
    EXPECT_NE(OLVXMLParser().makeOLVSettingXMLWithElement(record).find("<WEP_KEY_INDEX current=\"4\"/>"),
              std::string::npos);
}

TEST(QuillonXml, WifiDirectAndWpsDocuments)
{
    OLVDocuController docu;
    EXPECT_EQ(docu.makeXMLWithWIFIDirectOption(
                  {{"WIFIDIRECT", "ON"}, {"WIFI_DIRECT_SSID", "DIRECT-<x>"}, {"SECURITYKEY", "k&y"}}),
              "<WIFIDIRECT current=\"ON\"><WIFI_DIRECT_SSID current=\"DIRECT-&lt;x&gt;\" />"
              "<SECURITYKEY current=\"k&amp;y\" /></WIFIDIRECT>");
    // An empty option is dropped, but the outer element keeps its separate start and end tags.
    EXPECT_EQ(docu.makeXMLWithWIFIDirectOption({{"WIFIDIRECT", "ON"}, {"WIFI_DIRECT_SSID", ""}}),
              "<WIFIDIRECT current=\"ON\"></WIFIDIRECT>");
    // The switch is matched exactly, so lower case counts as off, the same as a missing key.
    EXPECT_EQ(docu.makeXMLWithWIFIDirectOption({{"WIFIDIRECT", "on"}}), "<WIFIDIRECT current=\"OFF\" />");
    EXPECT_EQ(docu.makeXMLWithWIFIDirectOption({}), "<WIFIDIRECT current=\"OFF\" />");
    EXPECT_EQ(docu.makeWPSXMLWithMODE("PBC"), kHead + "<WPS_METHOD current=\"PBC\" />" + kTail);
    // Unescaped, the quote would end the attribute early and the "<" would not be allowed in it,
    // so xmllint would refuse the document.
    XmllintAccepts(*docu.makeWPSXMLWithMODE("P\"I<N"));
}

// ----- localisation and the bundle -----

std::string Utf16WithBom(const std::string& ascii)
{
    // These two bytes are the little-endian byte-order mark, so each character that follows is
    // written low byte first.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        // The zero high byte makes each input byte the code point of the same number. That holds
        // up to 0xFF, so the byte 0xE7 becomes U+00E7 as well.
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Gives each test a bundle folder of its own with an empty Resources folder, and a French user
// language. SetUp points Bundle at it and TearDown clears that again, so that tests outside this
// fixture do not see a folder that is gone.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        std::filesystem::create_directories(dir.file("Resources"));
        Bundle::SetDirectory(dir.path());
        // LC_ALL and LC_MESSAGES take precedence over LANG, so values from the surrounding
        // environment would otherwise override the French setting.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", "fr_FR.UTF-8", 1);
    }
    void TearDown() override { Bundle::SetDirectory(""); }

    // Writes a strings file whose one entry, "Localization", names the code of the table to load.
    // It may be called again for the same folder to switch to another code, since creating an
    // existing directory is not an error.
    void writeStrings(const std::string& lproj, const std::string& code)
    {
        std::filesystem::create_directories(dir.file("Resources/" + lproj));
        Value table = Value::Dictionary();
        table.set("Localization", S(code.c_str()));
        int error = 0;
        ASSERT_TRUE(
            vf::plist::WriteXmlFile(dir.file("Resources/" + lproj + "/Localizable.strings"), table, 0600, error));
    }

    VFTest::TempDir dir{"quillon-bundle"};
};

TEST_F(BundleTest, LocalisationFilesInUtf8AndUtf16)
{
    // EMPTY has no text node and makes no entry. In TWICE the comment splits the text in two, and
    // the later part replaces the earlier, which leaves "b".
    const std::string body = "<MESSAGES><HELLO>Bonjour</HELLO><EMPTY></EMPTY><TWICE>a<!-- c -->b</TWICE>"
                             "<AMP>R&amp;D</AMP></MESSAGES>";
    const Dict expected = {{"HELLO", "Bonjour"}, {"TWICE", "b"}, {"AMP", "R&D"}};
    VFTest::WriteFile(dir.file("utf8.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body);
    // The same content is used in both encodings, so the two tables must be equal; here the reader
    // depends on the byte-order mark and the declaration.
    VFTest::WriteFile(dir.file("utf16.xml"), Utf16WithBom("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body));
    VFTest::WriteFile(dir.file("other.xml"), std::string("<STRINGS><HELLO>x</HELLO></STRINGS>"));
    OLVXMLParser parser;
    EXPECT_EQ(parser.parsingLocalizationWithPath(dir.file("utf8.xml")), expected);
    EXPECT_EQ(parser.parsingLocalizationWithPath(dir.file("utf16.xml")), expected);
    // This file is well-formed, but its root is not MESSAGES, so it does not count as a table.
    EXPECT_FALSE(parser.parsingLocalizationWithPath(dir.file("other.xml")).has_value());
    EXPECT_FALSE(parser.parsingLocalizationWithPath(dir.file("missing.xml")).has_value());
}

TEST_F(BundleTest, TableOfTheUserLanguageElseEnglish)
{
    VFTest::WriteFile(dir.file("Resources/STR_EN.xml"), std::string("<MESSAGES><K>English</K><E></E></MESSAGES>"));
    // The literal is split after \xe7 because the "a" that follows is a hexadecimal digit and
    // would be taken into the escape. The character is stored as E7 00 and must come back in UTF-8
    // as C3 A7.
    VFTest::WriteFile(dir.file("Resources/STR_FR.xml"), Utf16WithBom("<MESSAGES><K>Fran\xe7"
                                                                     "ais</K></MESSAGES>"));
    OLVDocuController docu;
    // Nothing has been loaded yet, so a lookup gives no text even though the files exist.
    EXPECT_FALSE(docu.getLocalStringForKey("K").has_value());

    // No strings for the language: English.
    ASSERT_TRUE(docu.parseLocalizationData());
    EXPECT_EQ(docu.getLocalStringForKey("K"), "English");
    EXPECT_FALSE(docu.getLocalStringForKey("E").has_value()) << "empty texts count as none";
    EXPECT_FALSE(docu.getLocalStringForKey("missing").has_value());

    // fr_FR falls back to fr.lproj, which names the French table.
    writeStrings("fr.lproj", "FR");
    // Parsing again on the same object replaces the English table with the French one.
    ASSERT_TRUE(docu.parseLocalizationData());
    EXPECT_EQ(docu.getLocalStringForKey("K"), "Fran\xc3\xa7"
                                              "ais");

    // A code without a table, or one that cannot name a file, gives English.
    for (const char* code : {"DE", "../../etc/x"}) {
        // Each round overwrites the strings file. "DE" is a usable code without a file behind it,
        // while the other holds path separators and would point outside the resource folder.
        writeStrings("fr.lproj", code);
        ASSERT_TRUE(docu.parseLocalizationData()) << code;
        EXPECT_EQ(docu.getLocalStringForKey("K"), "English");
    }

    // No table at all, or one without entries.
    std::filesystem::remove(dir.file("Resources/STR_EN.xml"));
    EXPECT_FALSE(docu.parseLocalizationData());
    VFTest::WriteFile(dir.file("Resources/STR_EN.xml"), std::string("<MESSAGES/>"));
    // The file now exists and parses, but its table has no entries, which also counts as failure.
    EXPECT_FALSE(docu.parseLocalizationData());
    // The English text loaded earlier is gone: a failed load does not leave the previous table in
    // use.
    EXPECT_FALSE(docu.getLocalStringForKey("K").has_value());
}

TEST_F(BundleTest, OptionsComeFromTheToolsInfoPlist)
{
    // Copies the tool's real Info.plist, whose path the build supplies, so the values below must
    // change along with that file.
    std::filesystem::copy_file(QUILLON_INFO_PLIST, dir.file("Info.plist"));
    // The capture has to be in place before the first lookup, because the log lines are counted
    // further down.
    VFTest::LogCapture log(kLogChannel);
    OLVDocuController docu;
    const auto identifier = docu.getOptionValueForKey("CFBundleIdentifier");
    ASSERT_TRUE(identifier.has_value());
    EXPECT_EQ(*identifier, S("com.Velmora.Quillon"));
    EXPECT_EQ(docu.getOptionValueForKey("Debug"), S("debug_off"));
    // "Debug" and "DEBUG" are two separate keys, one a string and the other a boolean, so the
    // lookup must respect case.
    EXPECT_EQ(docu.getOptionValueForKey("DEBUG"), Value::Boolean(false));
    EXPECT_FALSE(docu.getOptionValueForKey("Missing").has_value());
    const auto lines = log.messagesAt(log4cplus::INFO_LOG_LEVEL);
    // There is one line per lookup, four in all, including the one for the missing key, because
    // the dictionary is logged before the key is looked up.
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 can match only at the start, so this checks the beginning of the line.
    EXPECT_EQ(lines[0].rfind("==============>[{", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("CFBundleIdentifier = com.Velmora.Quillon;"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("DEBUG = 0;"), std::string::npos) << lines[0];

    // Without an Info.plist every option is missing.
    std::filesystem::remove(dir.file("Info.plist"));
    // After the removal, neither the old folder nor this one holds an Info.plist.
    Bundle::SetDirectory(dir.file("Resources"));
    EXPECT_FALSE(docu.getOptionValueForKey("Debug").has_value());
}

} // namespace
