// Asks one device, over one SNMP session that its owner drives, for the pieces of
// information an info mask names, and assembles them into a device record.
#pragma once

#include <vector>

#include "framework/Cmn/Common/SNoncopyable.h"
#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/DiscoverySDK/SDeviceIdParser.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfo.h"
#include "framework/Cmn/SNMPSDK2/SSNMPPDU.h"
#include "framework/Cmn/SNMPSDK2/SSNMPRequestHandlers.h"
#include "framework/Cmn/SNMPSDK2/SSNMPRequestMultiplexor.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

// Bits of the info mask: which record fields a device is asked for.
enum SNetDeviceInfoMask : unsigned {
    InfoDeviceId = 0x01,     // device id, model and vendor
    InfoSysDescr = 0x02,     // system description
    InfoSerialNumber = 0x08, // serial number
    InfoSysName = 0x10,      // system name
    InfoLocation = 0x20,     // location
    InfoIfNumber = 0x40,     // interface count
    InfoMACAddress = 0x80    // first interface physical address
};

namespace Inner {

// Calling order: construct; startRequests and send each PDU; feed every response to
// processResponse and send the PDUs it gives; report a PDU that could not be sent or timed
// out through cancelRequest; once isFinished, getDeviceInfo. Neither copyable nor movable:
// the multiplexor refers to the handlers beside it.
class SNetDeviceInfoFiller : private SNoncopyable {
public:
    // `info` is the record to start from (its address fields set by the caller); with
    // `checkPrinter` the device is first asked for the Printer MIB and dropped without it.
    SNetDeviceInfoFiller(const SWhatDiscover& what, unsigned infoMask, const Common::Net::SNetDeviceInfo& info,
                         bool checkPrinter);
    SNetDeviceInfoFiller(SNetDeviceInfoFiller&&) = delete;
    SNetDeviceInfoFiller& operator=(SNetDeviceInfoFiller&&) = delete;

    // The first PDUs to send (none when nothing is to be asked).
    void startRequests(std::vector<SNMPSDK2::SSNMPPDU>& pdus);
    // Feeds one response; `pdus` receives the follow-up PDUs to send.
    void processResponse(const SNMPSDK2::SSNMPPDU& response, std::vector<SNMPSDK2::SSNMPPDU>& pdus);
    // A request failed (not sent, timed out): the record will not be given out.
    void cancelRequest(unsigned requestId);
    // Nothing is outstanding.
    bool isFinished() const { return m_multiplexor.isFinished(); }
    // The record from the answers; true when nothing failed, the device passed the printer
    // check, and it conforms to the requested classes.
    bool getDeviceInfo(Common::Net::SNetDeviceInfo& info) const;

    bool isPrinter(const Common::Net::SNetDeviceInfo& info) const;
    bool isConform(const Common::Net::SNetDeviceInfo& info) const;

    // The model and normalised vendor of a device id; false for an empty id and for one that
    // names neither.
    static bool GetModelAndVendorNames(const TVFString<char>& deviceId, TVFString<char>& model,
                                       TVFString<char>& vendor);

private:
    SWhatDiscover m_what;
    unsigned m_infoMask;
    Common::Net::SNetDeviceInfo m_template;
    bool m_checkPrinter;
    bool m_cancelled;
    SNMPSDK2::SSNMPRequestMultiplexor m_multiplexor;
    SNMPSDK2::SSNMPPrinterCheckHandler m_printerCheck;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_deviceIdRequest;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_serialRequest;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_sysDescrRequest;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_sysNameRequest;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_locationRequest;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_ifNumberRequest;
    SNMPSDK2::SSNMPMACAddressHandler m_macRequest;
};

} // namespace Inner
} // namespace DiscoverySDK
} // namespace VelmoraFramework
