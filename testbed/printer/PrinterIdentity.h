// The simulated printer's identity: one file (identity.plist beside this
// header, with the report XML tlx.xml) that every face of the simulated
// printer reads: the USB printer under umockdev, the snmpd configuration, the
// printer's web page and its set-IP responder. Tests compare what the suite
// reports with these values.
#pragma once

#include <cstdint>
#include <string>

namespace VFTestbed {

struct PrinterIdentity {
    std::string vendor;    // "Velmora"
    std::string modelName; // MDL
    std::string saleModel; // SALE_MODEL
    std::string code;      // CODE (download-list query)
    std::string serialNumber;
    std::string macAddress;  // "00:1A:2B:3C:4D:5E"
    std::string ipv4Address; // where the faces listen inside the sandbox
    std::string subnetMask;
    std::string gateway;
    std::string location; // sysLocation
    std::string sysDescr;
    uint16_t usbVendorId = 0;
    uint16_t usbProductId = 0;
    std::string deviceId;         // IEEE 1284 id, with "EXT" and "CLS:PRINTER"
    std::string capabilityTokens; // USB 0xC1/0xE0 value 0x100; holds "TLX"
    std::string stateTokens;      // USB 0xC1/0xE0 value 0x1010
    std::string firmwareVersion;  // AMPV/SystemFirmwareVersion
    std::string installedDate;    // AMPV/SystemInstalledDate
    std::string reportXmlPath;    // absolute path of the report XML
    std::string reportXml;        // its bytes
};

// The identity, read once from the testbed's folder (or $VF_PRINTER_IDENTITY
// when set). Aborts with a message when the file is missing or incomplete:
// every test that uses it depends on it.
const PrinterIdentity& Identity();

// The folder holding identity.plist and the report XML.
std::string IdentityDirectory();

} // namespace VFTestbed
