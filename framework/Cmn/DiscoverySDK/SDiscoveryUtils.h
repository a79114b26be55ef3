// Small text routines of discovery: trimming, telling printers by their system
// description, and normalising a vendor name.
#pragma once

#include "framework/Cmn/Common/TVFString.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

// The model-number marker of the Corvel brand's printers, for devices that name no vendor.
extern const char* const CORVEL_MODEL_MARKER; // "4000C"

class SDiscoveryUtils {
public:
    // Removes blanks, tabs and double quotes at both ends; a text made only of them becomes
    // empty. Inner characters stay.
    static void RefineString(TVFString<char>& text);

    // Does this system description (MIB-II sysDescr) mark a printer? Only devices that
    // answered inside the Printer MIB are asked, so doubtful descriptions count as printers:
    //   1. the maker's series ("Velmora TJ", "Velmora TKV", "Velmora TKW", "Velmora TKR"),
    //      "WorkCentre", "Phaser", "Portwise", "Printer", "QV ETHERNET" or "ROM": yes;
    //   2. a printer brand ("Velmora", "Xerox", "Corvel", "Canon", "Ricoh"): yes, unless the
    //      description names "Windows" or "CUSTOM-ErrorResponce" (a print server on a PC);
    //   3. "MFP", "PCL", "PS3" or "iR": yes;
    //   4. otherwise no.
    // "ROM", "MFP", "PCL", "PS3", "iR" and "CUSTOM-ErrorResponce" are found in any letter
    // case, the others only as written; all anywhere in the text.
    static bool IsPrinter(const TVFString<char>& sysDescr);

    // Normalises `vendor` in place; `model` is only read. A vendor beginning with "Velmora",
    // "Xerox" or "Corvel" is cut to that word, one beginning with "FF FF FF FF" (a blank
    // value) emptied. An empty vendor is then inferred from the model: the maker's series
    // prefixes give "Velmora", the Corvel marker "CORVEL", "WorkCentre" "Xerox". Finally a
    // vendor "MFP" with a model holding "Type 103" becomes "Ricoh".
    static void ProcessOfModelAndVendorName(TVFString<char>& model, TVFString<char>& vendor);
};

} // namespace DiscoverySDK
} // namespace VelmoraFramework
