/*
 * Cleans up texts that devices report and draws conclusions from them by looking for fixed words.
 * RefineString trims a value in place, IsPrinter judges a system description by a series of marker
 * tests in which the first hit decides, and ProcessOfModelAndVendorName brings a vendor name into
 * a common form, using the model where the vendor is missing. The routines share no state.
 */
#include "framework/Cmn/DiscoverySDK/SDiscoveryUtils.h"

#include <cstring>
#include <string>

#include "framework/Cmn/Common/VFStringRoutines.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

const char* const CORVEL_MODEL_MARKER = "4000C";

namespace {

bool IsTrimmed(char c)
{
    return c == ' ' || c == '\t' || c == '"';
}

bool Has(const char* text, const char* marker)
{
    return std::strstr(text, marker) != nullptr;
}

bool HasAnyCase(const char* text, const char* marker)
{
    return VFStringRoutines::FindSubstrInsensitive(text, marker) != nullptr;
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

void SDiscoveryUtils::RefineString(TVFString<char>& text)
{
    const char* begin = text.c_str();
    const char* end = begin + text.length();
    const char* first = begin;
    while (first < end && IsTrimmed(*first)) {
        ++first;
    }
    // Covers the empty text as well as one made only of trimmed characters.
    if (first == end) {
        text.clear();
        return;
    }
    const char* last = end;
    while (last > first && IsTrimmed(last[-1])) {
        --last;
    }
    if (first == begin && last == end) {
        return;
    }
    // The kept part is copied out first because `first` and `last` point into the very text that
    // is about to be replaced.
    const std::string kept(first, last);
    text = kept.c_str();
}

bool SDiscoveryUtils::IsPrinter(const TVFString<char>& sysDescr)
{
    const char* text = sysDescr.c_str();
    static const char* const kPrinterMarkers[] = {"Velmora TJ",  "Velmora TKV", "Velmora TKW",
                                                  "Velmora TKR", "WorkCentre",  "Phaser",
                                                  "Portwise",    "Printer",     "QV ETHERNET"};
    for (const char* marker : kPrinterMarkers) {
        if (Has(text, marker)) {
            return true;
        }
    }
    if (HasAnyCase(text, "ROM")) {
        return true;
    }
    static const char* const kBrands[] = {"Velmora", "Xerox", "Corvel", "Canon", "Ricoh"};
    bool brand = false;
    for (const char* marker : kBrands) {
        brand = brand || Has(text, marker);
    }
    // A brand ruled out here is not yet a no: the language markers below still apply, so "Xerox
    // PCL on Windows" counts as a printer.
    if (brand && !Has(text, "Windows") && !HasAnyCase(text, "CUSTOM-ErrorResponce")) {
        return true;
    }
    static const char* const kLanguageMarkers[] = {"MFP", "PCL", "PS3", "iR"};
    for (const char* marker : kLanguageMarkers) {
        if (HasAnyCase(text, marker)) {
            return true;
        }
    }
    return false;
}

void SDiscoveryUtils::ProcessOfModelAndVendorName(TVFString<char>& model, TVFString<char>& vendor)
{
    const char* current = vendor.c_str();
    if (StartsWith(current, "Velmora")) {
        vendor = "Velmora";
    } else if (StartsWith(current, "Xerox")) {
        vendor = "Xerox";
    } else if (StartsWith(current, "Corvel")) {
        vendor = "Corvel";
    } else if (StartsWith(current, "FF FF FF FF")) {
        // Emptying the vendor here, before the next block, lets the model supply it.
        vendor.clear();
    }
    // `current` may no longer be valid after the assignments above and is not used again; `name`
    // stays usable because the model is not changed.
    const char* name = model.c_str();
    if (vendor.empty()) {
        if (Has(name, "TKW-") || Has(name, "TJ-") || Has(name, "TKV-") || Has(name, "TKR-")) {
            vendor = "Velmora";
        } else if (Has(name, CORVEL_MODEL_MARKER)) {
            vendor = "CORVEL";
        } else if (Has(name, "WorkCentre")) {
            vendor = "Xerox";
        }
    }
    // This compares the whole vendor, not its beginning, and comes last, so a vendor inferred
    // above is not affected by it.
    if (!vendor.empty() && vendor == "MFP" && Has(name, "Type 103")) {
        vendor = "Ricoh";
    }
}

} // namespace DiscoverySDK
} // namespace VelmoraFramework
