// The SNMP toolkit's value-to-text conversions over any bytes a printer may answer with.
//
// Input: one control byte, then the value's bytes. Control byte mod 3: 0 an octet
// string, 1 a bit string, 2 another value type (the control byte / 3 picks it among the
// other types; the bytes become its payload).
//
// ToMACAddressString gives nothing or six upper-case hex pairs joined by single blanks;
// ToRefinedString gives a text no longer than the bytes that neither starts nor ends with a
// blank, a tab or a double quote; values of other types give no text at all.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/Cmn/SNMPSDK2/SSNMPRequestHandlers.h"
#include "framework/Cmn/SNMPSDK2/SSNMPValue.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

namespace {

const SSNMPValue::Type kOtherTypes[] = {
    SSNMPValue::TypeUnknown,      SSNMPValue::TypeNull,  SSNMPValue::TypeNoSuchObject, SSNMPValue::TypeNoSuchInstance,
    SSNMPValue::TypeEndOfMIBView, SSNMPValue::TypeInt32, SSNMPValue::TypeUInt32,       SSNMPValue::TypeCounter32,
    SSNMPValue::TypeCounter64,    SSNMPValue::TypeOid,   SSNMPValue::TypeIPv4Address,  SSNMPValue::TypeTimeTicks,
};

bool IsUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    const uint8_t* bytes = data + 1;
    const unsigned length = static_cast<unsigned>(size - 1);
    SSNMPValue value;
    bool text = true;
    switch (control % 3) {
    case 0: value = SSNMPValue::FromOctetString(bytes, length); break;
    case 1: value = SSNMPValue::FromBitString(bytes, length); break;
    default:
        text = false;
        value = SSNMPValue(bytes, length, kOtherTypes[(control / 3) % (sizeof kOtherTypes / sizeof kOtherTypes[0])]);
        break;
    }

    const TVFString<char> mac = ToMACAddressString(value);
    const size_t macLength = mac.length();
    VF_FUZZ_CHECK(macLength == 0 || macLength == 17);
    VF_FUZZ_CHECK(text || macLength == 0);
    VF_FUZZ_CHECK(macLength == 0 || length == 6);
    for (size_t i = 0; i < macLength; ++i) {
        VF_FUZZ_CHECK(i % 3 == 2 ? mac[i] == ' ' : IsUpperHex(mac[i]));
    }

    const TVFString<char> refined = ToRefinedString(value);
    const size_t refinedLength = refined.length();
    VF_FUZZ_CHECK(text || refinedLength == 0);
    VF_FUZZ_CHECK(refinedLength <= length);
    if (refinedLength > 0) {
        VF_FUZZ_CHECK(!IsTrimmed(refined[0]) && !IsTrimmed(refined[refinedLength - 1]));
        // The text is a run of the value's bytes.
        bool found = false;
        for (unsigned from = 0; from + refinedLength <= length && !found; ++from) {
            found = std::memcmp(bytes + from, refined.c_str(), refinedLength) == 0;
        }
        VF_FUZZ_CHECK(found);
    }
    return 0;
}
