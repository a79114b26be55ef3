// Device-id parsing, system descriptions, vendor names, device records and the search
// functors: texts in, texts out, no network.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "framework/Cmn/DiscoverySDK/SDeviceIdParser.h"
#include "framework/Cmn/DiscoverySDK/SDiscoveryUtils.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfo.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfoFiller.h"
#include "framework/Cmn/DiscoverySDK/SNetSearchFunctors.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;
using Common::Net::SNetDeviceInfo;

namespace {

// Copies into std::string so that the EXPECT macros can compare the text and print it when a check
// fails.
std::string Str(const TVFString<char>& text)
{
    return text.c_str();
}

// Takes std::string so that both the literals of the tables and ids joined at run time fit. The
// text passes through c_str(), so it would end at an embedded NUL.
TVFString<char> T(const std::string& text)
{
    return TVFString<char>(text.c_str());
}

// The text is changed in place. Blanks, tabs and quotes are taken off in whatever order they come:
// from "  \"abc def\"\t" go two blanks and a quote in front, a quote and a tab behind. A text of
// nothing else becomes empty.
TEST(RefineString, TrimsBlanksTabsAndQuotesAtBothEndsOnly)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  \"abc def\"\t", "abc def"},         {" \t\"\" \t", ""}, {"", ""}, {"x", "x"},
        {"\"a \"inner\" b\"", "a \"inner\" b"}, {"\na\n", "\na\n"}, // only blanks, tabs and quotes are trimmed
    };
    for (const auto& c : cases) {
        TVFString<char> text(c.in);
        SDiscoveryUtils::RefineString(text);
        EXPECT_EQ(c.out, Str(text)) << "'" << c.in << "'";
    }
}

// Pins how a value is cut out of an id. The one character after the key is passed over whatever it
// is, the value runs on to the next ';' or the end of the id, and the result is trimmed: "MDL:
// Laser 1 ;" gives "Laser 1", and "MDL-1:x;" gives "1:x". A missing key and an empty value both
// give "", so a caller cannot tell them apart. Keys are case-sensitive.
TEST(DeviceIdParser, ValuesOfKeys)
{
    const struct {
        const char* id;
        const char* key;
        const char* value;
    } cases[] = {
        {"MFG:Acme;MDL: Laser 1 ;CMD:PCL;", "MDL", "Laser 1"},
        {"MFG:Acme;MDL:Laser 1", "MDL", "Laser 1"},
        {"MFG:Acme;", "MDL", ""},
        // The ';' right after the key stands before the value: the rest of the id is the value.
        {"MFG:Acme;MDL;X:1;", "MDL", "X:1;"},
        // A value that would start past the end.
        {"MFG:A;MDL", "MDL", ""},
        {"MFG:A;MDL:", "MDL", ""},
        // A key only where a key stands, and only as a whole word.
        {"MODEL:X;MODE:PCL,SCN;", "MODE", "PCL,SCN"},
        {"MODEL:X;", "MODE", ""},
        {"DES:MDL inside;MDL:Real;", "MDL", "Real"},
        {"CMD:MFG,PCL;MFG:Real;", "MFG", "Real"},
        {"MFG:Acme; MDL:Spaced;", "MDL", "Spaced"},
        {"MFG:Acme;\tMDL:Tabbed;", "MDL", "Tabbed"},
        {"MDLX:1;MDL:2;", "MDL", "2"},
        {"MDL-1:x;", "MDL", "1:x"}, // any character other than a letter or digit ends the key
        {"mfg:lower;", "MFG", ""},
        {"MDL:\" Quoted \";", "MDL", "Quoted"},
        {"MFG:;", "MFG", ""},
        {"", "MFG", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value, Str(SDeviceIdParser::GetValueFromString(T(c.id), c.key))) << c.id << " / " << c.key;
    }
    // The two getters read the MFG and MDL keys. A null key is accepted and gives an empty value.
    EXPECT_EQ("Acme", Str(SDeviceIdParser::GetVendorName(T("MFG:Acme;MDL:X;"))));
    EXPECT_EQ("X", Str(SDeviceIdParser::GetModelName(T("MFG:Acme;MDL:X;"))));
    EXPECT_EQ("", Str(SDeviceIdParser::GetValueFromString(T("MFG:A;"), nullptr)));
}

// CheckMode takes the MODE value and compares whole items between commas, ignoring case: "scn" is
// found in "PCL,SCN,FAX", "FA" is not. Items are not trimmed, so "PCL, FAX" holds " FAX" and a
// search for "FAX" fails. An empty name is never found, even where "PCL," ends in an empty item.
TEST(DeviceIdParser, CapabilityLists)
{
    const struct {
        const char* id;
        const char* name;
        bool found;
    } cases[] = {
        {"MODE:PCL,SCN,FAX;", "scn", true}, {"MODE:PCL,SCN,FAX;", "FAX", true},
        {"MODE:PCL,SCN,FAX;", "FA", false}, {"MODE:PCL,SCN,FAX;", "FAX2", false},
        {"MODE:PCL, FAX;", "FAX", false},   {"MODE:PCL,SCN,FAX;", "pcl", true},
        {"MODE:FAX2;", "FAX", false},       {"MODE:SCNX,SCN;", "SCN", true},
        {"MODE:;", "SCN", false},           {"MODE:SCN;", "", false},
        {"MODE:PCL,;", "", false},          {"MODEL:SCN;", "SCN", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.found, SDeviceIdParser::CheckMode(T(c.id), c.name)) << c.id << " / " << c.name;
    }
    // This function gets the bare list, without "MODE:" around it. A null name and an empty list
    // both answer false.
    EXPECT_FALSE(SDeviceIdParser::CheckCapabilityInList(T("SCN"), nullptr));
    EXPECT_FALSE(SDeviceIdParser::CheckCapabilityInList(T(""), "SCN"));
}

// A device counts as a scanner through SCN in its MODE list or through its model name. The network
// flag matters only for the model name: "TKW-6100 Series" is a scanner on the network but not over
// USB, "tkw-100 series" the other way round, and "TKW-1100 Series" is one on both. The name must
// be complete, so "TKW-1100" without "Series" fails, but its case is ignored.
TEST(DeviceIdParser, DeviceClasses)
{
    const struct {
        const char* id;
        bool network;
        bool scanner, fax, fax1, fax2, fax3;
    } cases[] = {
        {"MODE:SCN;", true, true, false, false, false, false},
        {"MODE:PCL,FAX;", true, false, true, true, false, false},
        {"MODE:FAX2;", true, false, true, false, true, false},
        {"MODE:FAX3,SCN;", false, true, true, false, false, true},
        {"MDL:Velmora TKW-1100 Series;", true, true, false, false, false, false},
        {"MDL:Velmora TKW-1100 Series;", false, true, false, false, false, false},
        {"MDL:TKW-6100 Series;", true, true, false, false, false, false},
        {"MDL:TKW-6100 Series;", false, false, false, false, false, false},
        {"MDL:velmora VELMORA tkw-100 series;", false, true, false, false, false, false},
        {"MDL:velmora VELMORA tkw-100 series;", true, false, false, false, false, false},
        // "Velmora" words stripped leave an empty model, which no entry matches.
        {"MDL:Velmora Velmora;", true, false, false, false, false, false},
        {"MDL:Velmora;", false, false, false, false, false, false},
        {"MDL:TKW-1100;", true, false, false, false, false, false},
        {"", true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Some ids stand in the table twice, once per connection, so the trace must name the
        // connection as well as the id.
        SCOPED_TRACE(std::string(c.id) + (c.network ? " network" : " usb"));
        const TVFString<char> id = T(c.id);
        EXPECT_EQ(c.scanner, SDeviceIdParser::IsScanner(id, c.network));
        // IsFax is true when one of the three fax kinds is present, while IsFax1 to IsFax3 each
        // want their own item: FAX2 sets fax and fax2 but not fax1.
        EXPECT_EQ(c.fax, SDeviceIdParser::IsFax(id));
        EXPECT_EQ(c.fax1, SDeviceIdParser::IsFax1(id));
        EXPECT_EQ(c.fax2, SDeviceIdParser::IsFax2(id));
        EXPECT_EQ(c.fax3, SDeviceIdParser::IsFax3(id));
        // The printer class holds for every id, even an empty one. A mask of 0, or one with only
        // the bit 0x20, selects no class and so never matches.
        EXPECT_TRUE(SDeviceIdParser::IsWhatDiscover(id, WhatPrinter, c.network));
        EXPECT_FALSE(SDeviceIdParser::IsWhatDiscover(id, SWhatDiscover(0), c.network));
        EXPECT_FALSE(SDeviceIdParser::IsWhatDiscover(id, SWhatDiscover(0x20), c.network));
        EXPECT_EQ(c.scanner, SDeviceIdParser::IsWhatDiscover(id, WhatScanner, c.network));
        EXPECT_EQ(c.fax1, SDeviceIdParser::IsWhatDiscover(id, WhatFax1, c.network));
        EXPECT_EQ(c.fax2, SDeviceIdParser::IsWhatDiscover(id, WhatFax2, c.network));
        EXPECT_EQ(c.fax3, SDeviceIdParser::IsWhatDiscover(id, WhatFax3, c.network));
        // With several bits in the mask, one matching class is enough. WhatPrinter has to be taken
        // out here: it matches every id and would make the answer true in each row.
        EXPECT_EQ(c.scanner || c.fax1 || c.fax2 || c.fax3,
                  SDeviceIdParser::IsWhatDiscover(id, SWhatDiscover(WhatAll & ~WhatPrinter), c.network));
    }
}

// The lists carry no length of their own and end with a null pointer, which the loop relies on.
// The sizes count the entries without that null, so adding or removing a series means changing the
// number here too.
TEST(DeviceIdParser, ScannerSeriesLists)
{
    const struct {
        const char* const* list;
        size_t size;
    } lists[] = {{NW_USB_SCANNERS_EXCEPTIONS, 26}, {NW_SCANNERS_EXCEPTIONS, 2}, {USB_SCANNERS_EXCEPTIONS, 18}};
    const std::regex series("TKW-[0-9]+ Series");
    for (const auto& l : lists) {
        size_t n = 0;
        for (; l.list[n] != nullptr; ++n) {
            // regex_match wants the whole entry to fit, so a stray blank or a "Velmora" in front
            // of an entry fails here.
            EXPECT_TRUE(std::regex_match(l.list[n], series)) << l.list[n];
            // Listed models are found whatever "Velmora" words lead them.
            const std::string id = std::string("MDL:Velmora ") + l.list[n] + ";";
            // Comparing the pointers tells which list is being walked. Entries of the USB list are
            // asked for as USB devices, those of the other two as network devices.
            EXPECT_TRUE(SDeviceIdParser::IsScanner(T(id), l.list != USB_SCANNERS_EXCEPTIONS)) << id;
        }
        EXPECT_EQ(l.size, n);
    }
}

// A known maker's long name is cut to its short form. An empty vendor or "FF FF FF FF" is replaced
// by one derived from the model, or stays empty if the model says nothing, as with "Laser 1". The
// spelling depends on the way taken: "Corvel Inc." gives "Corvel", but the model "4000C" gives
// "CORVEL". Unknown vendors pass unchanged, and "MFP" becomes "Ricoh" only together with the model
// "Office Type 103".
TEST(DiscoveryUtils, VendorNames)
{
    const struct {
        const char* model;
        const char* vendor;
        const char* normalised;
    } cases[] = {
        {"X", "Velmora Electronics", "Velmora"},
        {"X", "Velmora", "Velmora"},
        {"X", "Xerox Corporation", "Xerox"},
        {"X", "Corvel Inc.", "Corvel"},
        {"TJ-2010", "FF FF FF FF", "Velmora"},
        {"Office TKW-3", "", "Velmora"},
        {"TKV-1", "", "Velmora"},
        {"TKR-1", "", "Velmora"},
        {"Model 4000C", "", "CORVEL"},
        {"WorkCentre 7845", "", "Xerox"},
        {"Laser 1", "", ""},
        {"tj-2010", "", ""}, // the series prefixes are case-sensitive
        {"Office Type 103", "MFP", "Ricoh"},
        {"Office Type 103", "mfp", "mfp"},
        {"Office Type 10", "MFP", "MFP"},
        {"X", "velmora", "velmora"},
        {"X", "Acme", "Acme"},
    };
    for (const auto& c : cases) {
        TVFString<char> model = T(c.model), vendor = T(c.vendor);
        SDiscoveryUtils::ProcessOfModelAndVendorName(model, vendor);
        EXPECT_EQ(c.normalised, Str(vendor)) << c.model << " / " << c.vendor;
        // Both texts go into the call as modifiable variables, but only the vendor may change.
        EXPECT_EQ(c.model, Str(model));
    }
}

// A maker's name does not settle the matter: "Canon" and "Velmora" occur in both lists. Case
// counts for some markers and not for others, as "Generic mfp" and "pcl box" pass while "network
// printer" does not.
TEST(DiscoveryUtils, SystemDescriptionsOfPrinters)
{
    const char* printers[] = {
        "Velmora TestJet 100 printer",
        "Canon iR-ADV C5535",
        "HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT",
        "Velmora TJ-4520W printer",
        "Velmora TKW-1100 on Windows", // a series marker wins over "Windows"
        "Xerox WorkCentre 7845",
        "Phaser 6510",
        "Portwise 12",
        "Network Printer",
        "QV ETHERNET card",
        "Ricoh Aficio",
        "Corvel 4000C",
        "Generic mfp",
        "pcl box",
        "ps3 box",
        "IR box",
    };
    for (const char* d : printers) EXPECT_TRUE(SDiscoveryUtils::IsPrinter(T(d))) << d;
    const char* others[] = {
        "Linux nas 6.1.0 x86_64",
        "Canon Print Monitor on Windows",
        "EPSON Built-in Print Server",
        "Velmora CUSTOM-ERRORRESPONCE",
        "network printer", // "Printer" is case-sensitive
        "",
    };
    for (const char* d : others) EXPECT_FALSE(SDiscoveryUtils::IsPrinter(T(d))) << d;
}

// One of the two names is enough for success: "MFG:X;" answers true with an empty model. For
// "MDL:TJ-2010;" the missing vendor is derived from the model, with the same result as in the
// VendorNames table.
TEST(Filler, ModelAndVendorNames)
{
    const struct {
        const char* id;
        bool ok;
        const char* model;
        const char* vendor;
    } cases[] = {
        {"", false, "", ""},
        {"CMD:PCL;", false, "", ""},
        {"MFG:Velmora Inc;MDL:TJ-4520W;", true, "TJ-4520W", "Velmora"},
        {"MDL:TJ-2010;", true, "TJ-2010", "Velmora"},
        {"MFG:X;", true, "", "X"},
        {"MFG:Xerox Corporation;MDL:WorkCentre 7845;", true, "WorkCentre 7845", "Xerox"},
    };
    for (const auto& c : cases) {
        // Both start with a text that no row expects, so a name missing from the id must be
        // overwritten with "" and not merely left alone.
        TVFString<char> model("old"), vendor("old");
        EXPECT_EQ(c.ok, DiscoverySDK::Inner::SNetDeviceInfoFiller::GetModelAndVendorNames(T(c.id), model, vendor))
            << c.id;
        // What the two texts hold after a failure is not fixed by this test, so callers should not
        // build on it.
        if (c.ok) {
            EXPECT_EQ(c.model, Str(model));
            EXPECT_EQ(c.vendor, Str(vendor));
        }
    }
}

// --- records and search functors ---

SNetDeviceInfo Device(const char* address, const char* model)
{
    // Fills the descriptive fields and leaves the spare fields, timeouts and other settings at
    // their defaults. Tests that depend on those set them themselves.
    SNetDeviceInfo info;
    info.address = address;
    info.linkLocalAddress = "fe80::1%eth0";
    info.localAddress = "10.0.0.1";
    info.modelName = model;
    info.vendorName = "Velmora";
    info.serialNumber = "SN1";
    info.sysDescr = "Velmora TJ";
    info.deviceId = "MFG:Velmora;MDL:TJ;";
    info.location = "Room";
    info.sysName = "printer";
    info.ifNumber = 2;
    info.macAddress = "00 1A 2B 3C 4D 5E";
    return info;
}

// Compares field by field. A field added to the record must be added here as well, or the copy and
// functor tests will not notice when it gets lost.
bool SameRecord(const SNetDeviceInfo& a, const SNetDeviceInfo& b)
{
    return a.address == b.address && a.linkLocalAddress == b.linkLocalAddress && a.localAddress == b.localAddress &&
           a.spareText == b.spareText && a.spareNumber == b.spareNumber && a.modelName == b.modelName &&
           a.vendorName == b.vendorName && a.serialNumber == b.serialNumber && a.sysDescr == b.sysDescr &&
           a.deviceId == b.deviceId && a.location == b.location && a.sysName == b.sysName && a.ifNumber == b.ifNumber &&
           a.macAddress == b.macAddress && a.openTimeout == b.openTimeout && a.readTimeout == b.readTimeout &&
           a.writeTimeout == b.writeTimeout && a.options == b.options && a.idleTimeout == b.idleTimeout &&
           a.pollInterval == b.pollInterval && a.retries == b.retries && a.bufferSize == b.bufferSize;
}

TEST(DeviceRecord, DefaultsAndCopies)
{
    SNetDeviceInfo fresh;
    const uint32_t defaults[] = {fresh.openTimeout, fresh.readTimeout,  fresh.writeTimeout, fresh.options,
                                 fresh.idleTimeout, fresh.pollInterval, fresh.retries,      fresh.bufferSize};
    const uint32_t expected[] = {60000, 5000, 5000, 0, 60000, 1000, 2, 65536};
    // Comparing raw bytes works because both arrays hold eight uint32_t without padding. The order
    // of the two lists must stay the same.
    EXPECT_EQ(0, std::memcmp(defaults, expected, sizeof expected));
    EXPECT_TRUE(fresh.address.empty() && fresh.macAddress.empty());
    EXPECT_EQ(0u, fresh.ifNumber);
    EXPECT_EQ(0, fresh.spareNumber);
    // A plain record has no port to offer, and deletePort must accept the null that createPort
    // returned.
    EXPECT_EQ(nullptr, fresh.createPort());
    fresh.deletePort(nullptr);

    SNetDeviceInfo device = Device("10.0.0.5", "TJ");
    // These three differ from a fresh record, so a copy that left them at their defaults would be
    // caught.
    device.spareText = "spare";
    device.spareNumber = 7;
    device.retries = 9;
    SNetDeviceInfo copy(device);
    EXPECT_TRUE(SameRecord(device, copy));
    SNetDeviceInfo assigned;
    assigned = device;
    EXPECT_TRUE(SameRecord(device, assigned));
}

// Empty fields of the example place no condition on the device, and filled ones must be equal
// exactly, down to case and trailing blanks. On a match the whole device record is written over
// the example.
TEST(SearchFunctors, QueryByExample)
{
    const SNetDeviceInfo device = Device("10.0.0.5", "TJ-4520W");
    const SNetDeviceInfo noAddress = Device("", "TJ-4520W");
    // Differs from the example in fields that must not affect the match: the row using it asks for
    // "printer" and still accepts "another", with other values in ifNumber and retries.
    SNetDeviceInfo otherName = Device("10.0.0.5", "TJ-4520W");
    otherName.sysName = "another";
    otherName.ifNumber = 99;
    otherName.retries = 42;

    // Lets a row name just the fields it sets, all others staying fresh. The lambdas must not
    // capture anything, since only then do they convert to a function pointer.
    auto example = [](void (*edit)(SNetDeviceInfo&)) {
        SNetDeviceInfo e;
        edit(e);
        return e;
    };
    const struct {
        const char* what;
        SNetDeviceInfo example;
        const SNetDeviceInfo* device;
        bool matches;
    } cases[] = {
        {"a fresh example matches anything", SNetDeviceInfo(), &device, true},
        {"same address", example([](SNetDeviceInfo& e) { e.address = "10.0.0.5"; }), &device, true},
        {"address set, device without one", example([](SNetDeviceInfo& e) {
             // The link-local addresses agree here, yet there is no match: a filled address is
             // binding and does not fall back to the link-local one.
             e.address = "10.0.0.5";
             e.linkLocalAddress = "fe80::1%eth0";
         }),
         &noAddress, false},
        {"with an address the link-local one is not looked at", example([](SNetDeviceInfo& e) {
             e.address = "10.0.0.5";
             e.linkLocalAddress = "fe80::99%eth0";
         }),
         &device, true},
        {"link-local address when the address is empty",
         example([](SNetDeviceInfo& e) { e.linkLocalAddress = "fe80::1%eth0"; }), &noAddress, true},
        {"another link-local address", example([](SNetDeviceInfo& e) { e.linkLocalAddress = "fe80::2%eth0"; }), &device,
         false},
        {"model differs in case", example([](SNetDeviceInfo& e) { e.modelName = "tj-4520w"; }), &device, false},
        {"system name is not compared", example([](SNetDeviceInfo& e) { e.sysName = "printer"; }), &otherName, true},
        {"local address", example([](SNetDeviceInfo& e) { e.localAddress = "10.0.0.2"; }), &device, false},
        {"spare text", example([](SNetDeviceInfo& e) { e.spareText = "x"; }), &device, false},
        {"vendor", example([](SNetDeviceInfo& e) { e.vendorName = "Velmora"; }), &device, true},
        {"serial", example([](SNetDeviceInfo& e) { e.serialNumber = "SN2"; }), &device, false},
        {"description", example([](SNetDeviceInfo& e) { e.sysDescr = "Velmora TJ "; }), &device, false},
        {"device id", example([](SNetDeviceInfo& e) { e.deviceId = "MFG:Velmora;MDL:TJ;"; }), &device, true},
        {"location", example([](SNetDeviceInfo& e) { e.location = "Hall"; }), &device, false},
        {"MAC address", example([](SNetDeviceInfo& e) { e.macAddress = "00 1A 2B 3C 4D 5F"; }), &device, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The functor writes its result into the variable it was given, so it works on a copy, and
        // a second copy keeps the state from before the call.
        SNetDeviceInfo e = c.example;
        const SNetDeviceInfo before = e;
        DiscoverySDK::Inner::MatchingNetSearchFunctor functor(e);
        EXPECT_EQ(c.matches, functor.execute(*c.device));
        // A match must bring over the complete record, including fields that were not compared. A
        // miss must leave the example as it was.
        EXPECT_TRUE(SameRecord(c.matches ? *c.device : before, e));
    }
}

// Keeps the addresses in call order, so the test sees both how often and in which order devices
// are handed on.
class CountingForEach : public ISNetForEachFunctor {
public:
    void execute(const SNetDeviceInfo& info) override { seen.push_back(Str(info.address)); }
    std::vector<std::string> seen;
};

// The results differ by purpose: the assigning functor answers true once it has its device, while
// the delegating and collecting ones answer false for each device, although they have used it.
TEST(SearchFunctors, AssignDelegateCollect)
{
    const SNetDeviceInfo a = Device("10.0.0.5", "A"), b = Device("10.0.0.6", "B");
    SNetDeviceInfo target;
    DiscoverySDK::Inner::AssigningNetSearchFunctor assigning(target);
    EXPECT_TRUE(assigning.execute(a));
    EXPECT_TRUE(SameRecord(a, target));

    CountingForEach forEach;
    DiscoverySDK::Inner::DelegatingNetSearchFunctor delegating(forEach);
    EXPECT_FALSE(delegating.execute(a));
    EXPECT_FALSE(delegating.execute(b));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.5", "10.0.0.6"}), forEach.seen);

    // Starts with one record to show that collecting appends: the earlier one stays at index 0, a
    // goes to 1 and b to 2, three in all. The size is asserted first because the checks after it
    // index into the vector.
    std::vector<SNetDeviceInfo> devices(1, Device("10.0.0.1", "earlier"));
    DiscoverySDK::Inner::CollectingNetSearchFunctor collecting(devices);
    EXPECT_FALSE(collecting.execute(a));
    EXPECT_FALSE(collecting.execute(b));
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ("earlier", Str(devices[0].modelName));
    EXPECT_TRUE(SameRecord(b, devices[2]));
}

} // namespace
