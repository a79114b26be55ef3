// Device discovery's text routines over any device id or system description a printer may
// send.
//
// Input: one control byte, then the text (up to its first zero byte). The control byte's
// low five bits are the device classes asked for, its top bit the network flag.
//
// Every value read from the id neither starts nor ends with a blank, a tab or a double
// quote; trimming twice changes nothing; any printer (0x01) matches every id and no class
// (0) none; a normalised vendor is a prefix of the vendor given, or one of the names that
// normalisation gives ("Velmora", "CORVEL", "Xerox", "Ricoh").
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/Cmn/DiscoverySDK/SDeviceIdParser.h"
#include "framework/Cmn/DiscoverySDK/SDiscoveryUtils.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfoFiller.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;

namespace {

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '"';
}

void CheckTrimmed(const TVFString<char>& value)
{
    const size_t n = value.length();
    VF_FUZZ_CHECK(n == 0 || (!IsTrimmed(value[0]) && !IsTrimmed(value[n - 1])));
}

void CheckRefined(const TVFString<char>& text)
{
    TVFString<char> once(text);
    SDiscoveryUtils::RefineString(once);
    CheckTrimmed(once);
    VF_FUZZ_CHECK(once.length() <= text.length());
    TVFString<char> twice(once);
    SDiscoveryUtils::RefineString(twice);
    VF_FUZZ_CHECK(twice == once);
}

// The normalised vendor keeps a prefix of what it was given, or names a brand.
void CheckVendor(const TVFString<char>& given, const TVFString<char>& normalised)
{
    if (std::strncmp(given.c_str(), normalised.c_str(), normalised.length()) == 0) {
        return;
    }
    VF_FUZZ_CHECK(normalised == "Velmora" || normalised == "CORVEL" || normalised == "Xerox" || normalised == "Ricoh");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const SWhatDiscover what = SWhatDiscover(data[0] & 0x1F);
    const bool network = (data[0] & 0x80) != 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const TVFString<char> id(bytes.c_str());

    static const char* const kKeys[] = {
        SECTION_MANUFACTURER, SECTION_MODEL, SECTION_MODE, KEY_SCANNER, KEY_FAX_1, KEY_FAX_2, KEY_FAX_3};
    for (const char* key : kKeys) {
        const TVFString<char> value = SDeviceIdParser::GetValueFromString(id, key);
        CheckTrimmed(value);
        VF_FUZZ_CHECK(value.length() <= id.length());
        (void)SDeviceIdParser::CheckCapabilityInList(id, key);
        (void)SDeviceIdParser::CheckMode(id, key);
    }
    const TVFString<char> vendor = SDeviceIdParser::GetVendorName(id);
    const TVFString<char> model = SDeviceIdParser::GetModelName(id);
    CheckTrimmed(vendor);
    CheckTrimmed(model);

    (void)SDeviceIdParser::IsScanner(id, network);
    const bool fax1 = SDeviceIdParser::IsFax1(id);
    const bool fax2 = SDeviceIdParser::IsFax2(id);
    const bool fax3 = SDeviceIdParser::IsFax3(id);
    VF_FUZZ_CHECK(SDeviceIdParser::IsFax(id) == (fax1 || fax2 || fax3));
    (void)SDeviceIdParser::IsWhatDiscover(id, what, network);
    VF_FUZZ_CHECK(SDeviceIdParser::IsWhatDiscover(id, WhatPrinter, network));
    VF_FUZZ_CHECK(!SDeviceIdParser::IsWhatDiscover(id, SWhatDiscover(0), network));

    CheckRefined(id);
    (void)SDiscoveryUtils::IsPrinter(id);

    // The vendor as the id names it, and the whole text as a vendor.
    TVFString<char> normalised(vendor), modelCopy(model);
    SDiscoveryUtils::ProcessOfModelAndVendorName(modelCopy, normalised);
    VF_FUZZ_CHECK(modelCopy == model);
    CheckVendor(vendor, normalised);
    TVFString<char> raw(id);
    SDiscoveryUtils::ProcessOfModelAndVendorName(modelCopy, raw);
    CheckVendor(id, raw);

    TVFString<char> filledModel, filledVendor;
    if (DiscoverySDK::Inner::SNetDeviceInfoFiller::GetModelAndVendorNames(id, filledModel, filledVendor)) {
        VF_FUZZ_CHECK(!id.empty());
        VF_FUZZ_CHECK(filledModel == model);
        CheckTrimmed(filledVendor);
        CheckVendor(vendor, filledVendor);
    } else {
        VF_FUZZ_CHECK(id.empty() || (model.empty() && vendor.empty()));
    }
    return 0;
}
