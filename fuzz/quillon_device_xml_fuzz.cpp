// The report tool's device documents: the printer's report XML and its
// wireless status documents, read by the four readers and the two status
// codes.
//
// Input: the document text as the printer sends it.
//
// Whatever a reader takes from a document goes back out through the makers as
// well-formed XML (every inserted value is escaped), and the status codes stay
// within their tables.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzQuietLog.h"
#include "fuzz/FuzzSupport.h"
#include "platform/plist/PList.h"
#include "platform/xml/Xml.h"
#include "report_tool/xml/OLVDocuController.h"
#include "report_tool/xml/OLVXMLParser.h"

using namespace Quillon;

namespace {

bool WellFormed(const std::string& xml)
{
    return vf::xml::Document::Parse(xml) != nullptr;
}

// Every value read goes into the report and the Wi-Fi Direct document.
void CheckMakers(const XMLDictionary& values)
{
    OLVXMLParser parser;
    vf::plist::Value report = vf::plist::Value::Dictionary();
    vf::plist::Value software = vf::plist::Value::Array();
    static const char* const kKeys[] = {"InstallerVersion",
                                        "CustomerID",
                                        "OS",
                                        "Major",
                                        "Minor",
                                        "ProductType",
                                        "ProcessorArchitecture",
                                        "Language",
                                        "Country",
                                        "SerialNum",
                                        "MDL",
                                        "ConnectionType",
                                        "SALE_MODEL",
                                        "FWVersion",
                                        "InstalledDate",
                                        "ConnectType"};
    size_t next = 0;
    for (const auto& [name, value] : values) {
        report.set(kKeys[next++ % (sizeof(kKeys) / sizeof(kKeys[0]))], vf::plist::Value::String(value));
        vf::plist::Value entry = vf::plist::Value::Dictionary();
        entry.set("SWName", vf::plist::Value::String(name));
        entry.set("SWVersion", vf::plist::Value::String(value));
        software.append(entry);
    }
    report.set("InstalledSoftware", software);
    VF_FUZZ_CHECK(WellFormed(parser.makeUploadXMLWithDic(report)));

    XMLDictionary direct = values;
    direct["WIFIDIRECT"] = "ON";
    if (!values.empty()) {
        direct["WIFI_DIRECT_SSID"] = values.begin()->second;
        direct["SECURITYKEY"] = values.rbegin()->first;
    }
    VF_FUZZ_CHECK(WellFormed("<r>" + parser.makeWIFIDirectXMLWithDic(direct) + "</r>"));

    OLVDocuController docu;
    const std::optional<std::string> settings = docu.makeXMLWithElement(values);
    if (settings) {
        VF_FUZZ_CHECK(WellFormed(*settings));
        // The settings document reads back into the same SSID.
        const auto ssid = values.find("SSID");
        // (An attribute's tabs and line ends read back as blanks, and an "&"
        // is unescaped once more by the reader.)
        if (ssid != values.end() && !ssid->second.empty() &&
            ssid->second.find_first_of("&\t\n\r") == std::string::npos) {
            const auto back = docu.parseCurrentStatusXMLWithData(*settings);
            VF_FUZZ_CHECK(back && back->count("SSID") == 1 && back->at("SSID") == ssid->second);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VFFuzz::QuietFrameworkLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    OLVDocuController docu;

    if (const auto tlx = docu.parseTLXXMLWithData(text)) {
        VF_FUZZ_CHECK(!tlx->empty());
        for (const auto& [name, value] : *tlx) {
            VF_FUZZ_CHECK(name == "SystemFirmwareVersion" || name == "SystemInstalledDate");
        }
        CheckMakers(*tlx);
    }
    if (const auto current = docu.parseCurrentStatusXMLWithData(text)) {
        VF_FUZZ_CHECK(!current->empty());
        CheckMakers(*current);
    }
    if (const auto connection = OLVXMLParser().parsingConnectionStatusWithData(text)) {
        CheckMakers(*connection);
    }
    if (const auto list = docu.parseSearchListXMLWithData(text)) {
        VF_FUZZ_CHECK(!list->empty());
        for (const XMLDictionary& entry : *list) {
            CheckMakers(entry);
        }
    }
    const int connection = docu.getConnectionStatusWithData(text);
    VF_FUZZ_CHECK(connection == 1 || connection == 2 || connection == 3);
    const int confirm = docu.getWWSConfirmStatusWithData(text);
    VF_FUZZ_CHECK(confirm >= 0 && confirm <= 6);
    return 0;
}
