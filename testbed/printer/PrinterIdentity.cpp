/*
 * Turns a property list and the report XML it names into one PrinterIdentity held for the life of
 * the process. The first Identity() call runs Load(), which finds the folder through
 * IdentityDirectory(), parses the list and copies each key through Text() or Number(). A failed
 * check ends in Fail(), so callers never receive a partly filled identity.
 */
#include "testbed/printer/PrinterIdentity.h"

#include "platform/plist/PList.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace VFTestbed {

namespace {

// Being noreturn, it lets callers use a pointer or optional straight after their check, with no
// error path to return through.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "printer identity: %s\n", what.c_str());
    std::abort();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty string is accepted; only a null result from findString aborts.
std::string Text(const vf::plist::Value& dict, const char* key, const std::string& file)
{
    const std::string* value = dict.findString(key);
    if (value == nullptr) {
        Fail(file + ": no string under " + key);
    }
    return *value;
}

uint16_t Number(const vf::plist::Value& dict, const char* key, const std::string& file)
{
    const vf::plist::Value* item = dict.find(key);
    const std::optional<uint64_t> v = item != nullptr ? item->asUnsigned() : std::nullopt;
    // The range check must precede the cast, which would wrap 65536 to 0; 65535 is the largest
    // value accepted.
    if (!v || *v > 0xFFFF) {
        Fail(file + ": no 16-bit number under " + key);
    }
    return static_cast<uint16_t>(*v);
}

PrinterIdentity Load()
{
    const std::string dir = IdentityDirectory();
    const char* env = std::getenv("VF_PRINTER_IDENTITY");
    // An empty variable counts as unset, the same test as in IdentityDirectory(), so the list and
    // its folder agree.
    const std::string file = env != nullptr && *env != '\0' ? std::string(env) : dir + "/identity.plist";
    const std::optional<vf::plist::Value> parsed = vf::plist::Parse(ReadAll(file));
    if (!parsed || !parsed->isDictionary()) {
        Fail(file + " is not a dictionary property list");
    }
    const vf::plist::Value& root = *parsed;
    PrinterIdentity id;
    id.vendor = Text(root, "Vendor", file);
    id.modelName = Text(root, "ModelName", file);
    id.saleModel = Text(root, "SaleModel", file);
    id.code = Text(root, "Code", file);
    id.serialNumber = Text(root, "SerialNumber", file);
    id.macAddress = Text(root, "MACAddress", file);
    id.ipv4Address = Text(root, "IPv4Address", file);
    id.subnetMask = Text(root, "SubnetMask", file);
    id.gateway = Text(root, "Gateway", file);
    id.location = Text(root, "Location", file);
    id.sysDescr = Text(root, "SysDescr", file);
    id.usbVendorId = Number(root, "USBVendorId", file);
    id.usbProductId = Number(root, "USBProductId", file);
    id.deviceId = Text(root, "DeviceID", file);
    id.capabilityTokens = Text(root, "CapabilityTokens", file);
    id.stateTokens = Text(root, "StateTokens", file);
    id.firmwareVersion = Text(root, "FirmwareVersion", file);
    id.installedDate = Text(root, "InstalledDate", file);
    // ReportXMLFile is taken relative to the list's folder, even when the variable moves that
    // folder.
    id.reportXmlPath = dir + "/" + Text(root, "ReportXMLFile", file);
    id.reportXml = ReadAll(id.reportXmlPath);
    return id;
}

} // namespace

std::string IdentityDirectory()
{
    const char* env = std::getenv("VF_PRINTER_IDENTITY");
    if (env != nullptr && *env != '\0') {
        std::string path = env;
        const size_t slash = path.rfind('/');
        // "/a/b/id.plist" gives "/a/b"; a bare "id.plist" gives ".", the working directory.
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }
    return VF_TESTBED_PRINTER_DIR;
}

const PrinterIdentity& Identity()
{
    // Initialised once, even with concurrent first callers; later changes to the variable affect
    // IdentityDirectory() but not this object.
    static const PrinterIdentity id = Load();
    return id;
}

} // namespace VFTestbed
