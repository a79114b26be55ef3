// The record of one device that discovery found on the network, and the device-record base
// it derives from.
#pragma once

#include <cstdint>

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace Common {

// A connection to a device; records of devices that can be opened make one.
class ISDevicePort;

// The root of the framework's device records: a few connection settings that every copy
// carries along (discovery neither reads nor changes them), and the port a record opens.
class ISDeviceInfo {
public:
    ISDeviceInfo()
        : openTimeout(60000), readTimeout(5000), writeTimeout(5000), options(0), idleTimeout(60000), pollInterval(1000),
          retries(2), bufferSize(0x10000)
    {}
    virtual ~ISDeviceInfo() {}

    virtual ISDevicePort* createPort() const = 0;
    virtual void deletePort(ISDevicePort* port) const = 0;

    uint32_t openTimeout;  // milliseconds
    uint32_t readTimeout;  // milliseconds
    uint32_t writeTimeout; // milliseconds
    uint32_t options;
    uint32_t idleTimeout;  // milliseconds
    uint32_t pollInterval; // milliseconds
    uint32_t retries;
    uint32_t bufferSize; // bytes
};

namespace Net {

// One network device as discovery reports it. Texts are empty and numbers 0 until filled; a
// plain value, copied and assigned field by field.
class SNetDeviceInfo : public ISDeviceInfo {
public:
    SNetDeviceInfo() : spareNumber(0), ifNumber(0) {}

    // Network devices are not opened through a port: null, and nothing to delete.
    ISDevicePort* createPort() const override { return nullptr; }
    void deletePort(ISDevicePort*) const override {}

    // The device's address as text (an IPv6 link-local one with "%" and its interface).
    TVFString<char> address;
    // The device's IPv6 link-local address as text when it answered from one; else empty.
    TVFString<char> linkLocalAddress;
    // The local interface address the answer arrived on; empty for a wildcard session.
    TVFString<char> localAddress;
    // Never filled by discovery; copied and matched like the other texts.
    TVFString<char> spareText;
    // Never filled by discovery; copied, never matched.
    uint16_t spareNumber;
    // From the device id: the model ("MDL") and the normalised vendor ("MFG").
    TVFString<char> modelName;
    TVFString<char> vendorName;
    // The first serial-number object that answered with a value.
    TVFString<char> serialNumber;
    // MIB-II sysDescr.
    TVFString<char> sysDescr;
    // The IEEE 1284 device id that gave the model and vendor, as the device sent it.
    TVFString<char> deviceId;
    // MIB-II sysLocation, untrimmed.
    TVFString<char> location;
    // MIB-II sysName.
    TVFString<char> sysName;
    // MIB-II ifNumber.
    uint32_t ifNumber;
    // The first non-empty interface physical address, "00 1A 2B 3C 4D 5E".
    TVFString<char> macAddress;
};

} // namespace Net
} // namespace Common
} // namespace VelmoraFramework
