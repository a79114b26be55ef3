// Small consumers of the request multiplexor that ask one device for one kind of
// information, and two routines that turn SNMP values into clean texts.
#pragma once

#include <map>
#include <vector>

#include "framework/Cmn/Common/TVFString.h"
#include "framework/Cmn/SNMPSDK2/SSNMPOid.h"
#include "framework/Cmn/SNMPSDK2/SSNMPRequestMultiplexor.h"
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

// Does the device implement the Printer MIB? One GETNEXT of the Printer MIB's root; reads
// true until the answer says otherwise.
class SSNMPPrinterCheckHandler : public SSNMPRequestMultiplexor::SCallback {
public:
    SSNMPPrinterCheckHandler() : m_isPrinter(true) {}
    void addRequest(SSNMPRequestMultiplexor& mux);
    void onData(SSNMPRequestMultiplexor& mux, const SSNMPVarBindList::const_iterator& first,
                const SSNMPVarBindList::const_iterator& end) override;
    void onError(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    bool isPrinter() const { return m_isPrinter; }

private:
    bool m_isPrinter;
};

// One GETNEXT per OID of a list; keeps the values that fall under the OIDs asked, in
// arrival order (exception values included). An error on one OID asks the others anew.
class SSNMPSimpleGetNextHandler : public SSNMPRequestMultiplexor::SCallback {
public:
    explicit SSNMPSimpleGetNextHandler(const std::vector<SSNMPOid>& oids) : m_oids(oids) {}
    SSNMPSimpleGetNextHandler(const SSNMPOid* oids, unsigned count) : m_oids(oids, oids + count) {}
    explicit SSNMPSimpleGetNextHandler(const SSNMPOid& oid) : m_oids(1, oid) {}

    void addRequest(SSNMPRequestMultiplexor& mux);
    void onData(SSNMPRequestMultiplexor& mux, const SSNMPVarBindList::const_iterator& first,
                const SSNMPVarBindList::const_iterator& end) override;
    void onError(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    // The OIDs still asked, and the values received.
    const std::vector<SSNMPOid>& getOids() const { return m_oids; }
    const std::vector<SSNMPValue>& getValues() const { return m_values; }

private:
    std::vector<SSNMPOid> m_oids;
    std::vector<SSNMPValue> m_values;
};

// Walks the interface table (at most 5 rows) for the first six-byte physical address.
class SSNMPMACAddressHandler : public SSNMPRequestMultiplexor::STableCallback {
public:
    SSNMPMACAddressHandler() {}
    void addRequest(SSNMPRequestMultiplexor& mux);
    bool onRow(SSNMPRequestMultiplexor& mux, const SSNMPOid& row,
               const std::map<SSNMPOid, SSNMPValue>& columns) override;
    void onFinish(SSNMPRequestMultiplexor& mux, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    // "00 1A 2B 3C 4D 5E", or empty while none was found.
    const TVFString<char>& getMACAddress() const { return m_macAddress; }

private:
    TVFString<char> m_macAddress;
};

// The text of an octet or bit string: a device id with a two-byte length prefix loses the
// prefix; blanks, tabs and double quotes are trimmed at both ends. Empty for other types,
// for no bytes and for bytes that are all 0xFF.
TVFString<char> ToRefinedString(const SSNMPValue& value);
// Six bytes of an octet or bit string as upper-case hex pairs joined by single spaces;
// empty for any other type or length.
TVFString<char> ToMACAddressString(const SSNMPValue& value);

} // namespace SNMPSDK2
} // namespace VelmoraFramework
