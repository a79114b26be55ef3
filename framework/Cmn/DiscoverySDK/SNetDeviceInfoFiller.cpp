/*
 * Gathers the requested details of one device over SNMP and decides whether the device belongs in
 * the search result. startRequests registers the wanted requests with one multiplexor and hands
 * out the first PDUs; processResponse feeds answers back and returns follow-up PDUs. getDeviceInfo
 * then lays the collected values over a template record and applies the class filter. A cancelled
 * request, or a failed printer check when one is wanted, makes the whole device fail. The caller
 * sends the PDUs and should call getDeviceInfo after the exchange has finished.
 */
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfoFiller.h"

#include "framework/Cmn/DiscoverySDK/SDiscoveryLog.h"
#include "framework/Cmn/DiscoverySDK/SDiscoveryUtils.h"
#include "framework/Cmn/SNMPSDK2/SSNMPWellKnownOids.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

using Common::Net::SNetDeviceInfo;
using SNMPSDK2::SSNMPPDU;
using SNMPSDK2::SSNMPValue;
using SNMPSDK2::ToRefinedString;

namespace {

// The location every event of the filler names.
const char kLogLocation[] = "SNetDeviceInfoFiller";

} // namespace

// The request members are only prepared with their object ids here; they take part in the exchange
// once startRequests adds them.
SNetDeviceInfoFiller::SNetDeviceInfoFiller(const SWhatDiscover& what, unsigned infoMask, const SNetDeviceInfo& info,
                                           bool checkPrinter)
    : m_what(what), m_infoMask(infoMask), m_template(info), m_checkPrinter(checkPrinter), m_cancelled(false),
      m_deviceIdRequest(SNMPSDK2::g_device_id_oids, 3), m_serialRequest(SNMPSDK2::g_serial_number_oids, 3),
      m_sysDescrRequest(SNMPSDK2::g_sys_descr_oid), m_sysNameRequest(SNMPSDK2::g_sys_name_oid),
      m_locationRequest(SNMPSDK2::g_sys_location_oid), m_ifNumberRequest(SNMPSDK2::g_if_number_oid)
{}

void SNetDeviceInfoFiller::startRequests(std::vector<SSNMPPDU>& pdus)
{
    pdus.clear();
    // With nothing to ask, the PDU list stays empty, and getDeviceInfo will return the template
    // unchanged as a match.
    if (m_infoMask == 0 && !m_checkPrinter) {
        return;
    }
    if (m_checkPrinter) {
        m_printerCheck.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoDeviceId) {
        m_deviceIdRequest.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoSerialNumber) {
        m_serialRequest.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoSysDescr) {
        m_sysDescrRequest.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoSysName) {
        m_sysNameRequest.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoLocation) {
        m_locationRequest.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoIfNumber) {
        m_ifNumberRequest.addRequest(m_multiplexor);
    }
    if (m_infoMask & InfoMACAddress) {
        m_macRequest.addRequest(m_multiplexor);
    }
    m_multiplexor.startRequests(pdus);
}

void SNetDeviceInfoFiller::processResponse(const SSNMPPDU& response, std::vector<SSNMPPDU>& pdus)
{
    // An answer arriving after a cancellation is not evaluated; its request is released and no
    // follow-up goes out.
    if (m_cancelled) {
        pdus.clear();
        m_multiplexor.cancelRequest(response.getRequestId());
        return;
    }
    m_multiplexor.processResponse(response, pdus);
    if (m_checkPrinter && !m_printerCheck.isPrinter()) {
        // Nothing more is asked of a device without the Printer MIB.
        for (const SSNMPPDU& pdu : pdus) {
            // These follow-ups were already produced by the multiplexor, so dropping them from the
            // list is not enough: it must also be told not to wait for their answers.
            m_multiplexor.cancelRequest(pdu.getRequestId());
        }
        pdus.clear();
    }
}

void SNetDeviceInfoFiller::cancelRequest(unsigned requestId)
{
    // One cancelled request gives up the device as a whole. The flag is not set back here, so
    // later answers and getDeviceInfo both see it.
    m_cancelled = true;
    m_multiplexor.cancelRequest(requestId);
}

bool SNetDeviceInfoFiller::GetModelAndVendorNames(const TVFString<char>& deviceId, TVFString<char>& model,
                                                  TVFString<char>& vendor)
{
    if (deviceId.empty()) {
        return false;
    }
    model = SDeviceIdParser::GetModelName(deviceId);
    vendor = SDeviceIdParser::GetVendorName(deviceId);
    // One of the two names is enough. An id with only a model such as "TKW-1100 Series" passes,
    // and the vendor is then inferred from the "TKW-" in it.
    if (model.empty() && vendor.empty()) {
        return false;
    }
    SDiscoveryUtils::ProcessOfModelAndVendorName(model, vendor);
    return true;
}

bool SNetDeviceInfoFiller::getDeviceInfo(SNetDeviceInfo& info) const
{
    if (m_cancelled) {
        DISCOVERY_LOG_FROM(kLogLocation, Logger::LL_DEBUG, "SNetDeviceInfoFiller::getDeviceInfo: request failed");
        return false;
    }
    if (m_checkPrinter && !m_printerCheck.isPrinter()) {
        DISCOVERY_LOG_FROM(kLogLocation, Logger::LL_DEBUG, "SNetDeviceInfoFiller::getDeviceInfo: not a printer");
        return false;
    }
    // Up to here a false return leaves the caller's record untouched. From here on it is
    // overwritten, even when isConform rejects the device at the end.
    info = m_template;
    // A device id already present in the template is kept together with its names, and the answers
    // are not looked at.
    if ((m_infoMask & InfoDeviceId) && info.deviceId.empty()) {
        // The maker's object first, then the second brand's, then the PWG object. The text is
        // kept as the device sent it: programs parse it themselves.
        for (const SSNMPValue& value : m_deviceIdRequest.getValues()) {
            const TVFString<char> text = ToRefinedString(value);
            // The names are read into locals so that a candidate without usable names leaves
            // nothing behind in the record.
            TVFString<char> model, vendor;
            if (GetModelAndVendorNames(text, model, vendor)) {
                info.deviceId = text;
                info.modelName = model;
                info.vendorName = vendor;
                break;
            }
        }
    }
    if ((m_infoMask & InfoSerialNumber) && info.serialNumber.empty()) {
        for (const SSNMPValue& value : m_serialRequest.getValues()) {
            const TVFString<char> text = ToRefinedString(value);
            // Objects that are missing or blank after trimming are passed over in favour of the
            // next one.
            if (!text.empty()) {
                info.serialNumber = text;
                break;
            }
        }
    }
    // Unlike the id, serial number and MAC address, these single values replace what the template
    // held; without an answer the template's value stays.
    if ((m_infoMask & InfoSysDescr) && !m_sysDescrRequest.getValues().empty()) {
        info.sysDescr = ToRefinedString(m_sysDescrRequest.getValues().front());
    }
    if ((m_infoMask & InfoSysName) && !m_sysNameRequest.getValues().empty()) {
        info.sysName = ToRefinedString(m_sysNameRequest.getValues().front());
    }
    if ((m_infoMask & InfoLocation) && !m_locationRequest.getValues().empty()) {
        info.location = m_locationRequest.getValues().front().toString();
    }
    if ((m_infoMask & InfoIfNumber) && !m_ifNumberRequest.getValues().empty()) {
        info.ifNumber = m_ifNumberRequest.getValues().front().toUInt32();
    }
    if ((m_infoMask & InfoMACAddress) && info.macAddress.empty()) {
        info.macAddress = m_macRequest.getMACAddress();
    }
    return isConform(info);
}

bool SNetDeviceInfoFiller::isPrinter(const SNetDeviceInfo& info) const
{
    // A device that gave no description is not taken for a printer.
    return !info.sysDescr.empty() && SDiscoveryUtils::IsPrinter(info.sysDescr);
}

bool SNetDeviceInfoFiller::isConform(const SNetDeviceInfo& info) const
{
    // The description can only be judged when it was asked for, so without InfoSysDescr the
    // printer class is not tested here.
    if ((m_infoMask & InfoSysDescr) && (m_what & WhatPrinter) && !isPrinter(info)) {
        return false;
    }
    if (!(m_infoMask & InfoDeviceId)) {
        return true;
    }
    // This check is stricter than IsWhatDiscover, which accepts an empty id for the printer class:
    // once the id was asked for, a device without one is rejected.
    if (info.deviceId.empty()) {
        return false;
    }
    // The argument true selects the series that scan over the network, since the device was
    // reached that way.
    return SDeviceIdParser::IsWhatDiscover(info.deviceId, m_what, true);
}

} // namespace Inner
} // namespace DiscoverySDK
} // namespace VelmoraFramework
