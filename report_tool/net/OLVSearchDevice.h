// Finding the maker's network printers: one address, an inclusive range of
// IPv4 addresses, or every device an SNMP broadcast finds. Each printer is
// described by an entry of texts:
//   "ipAddr"           its address
//   "printerDeviceID"  the whole IEEE 1284 device id
//   "printerModel"     maker and model, "<MFG> <MDL>"
//   "printerLocation"  its sysLocation, when it could be read
// Devices whose device id names another maker than the tool's vendor word
// (compared without regard to case) are left out. Nothing is logged; every
// search blocks the calling thread and returns a list, possibly empty.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Cmn/DiscoverySDK/ISNetSearchFunctor.h"

namespace Quillon {

using SearchEntry = std::map<std::string, std::string>;

class OLVSearchDevice {
public:
    static constexpr const char* kDeviceIdOid = "1.3.6.1.4.1.236.11.5.1.1.1.26.0";
    static constexpr const char* kLocationOid = "1.3.6.1.2.1.1.6.0";
    static constexpr unsigned kTimeoutMs = 3000;
    static constexpr unsigned kAddressRetries = 3;
    static constexpr unsigned kRangeRetries = 1;
    // SNMP texts are read into this many bytes, the last always zero.
    static constexpr size_t kAnswerSize = 512;

    // The printer at `address` (3000 ms, 3 retries): at most one entry.
    static std::vector<SearchEntry> discoveryByIP(const std::string& address);
    // Every printer from the lower to the higher of two IPv4 addresses (the
    // forms inet_addr reads), both included, in address order (3000 ms, 1
    // retry each). The stop flag is cleared first and read before each
    // address. A text that is no address gives an empty list at once.
    static std::vector<SearchEntry> discoveryFromIP(const std::string& first, const std::string& last);
    // Every printer an SNMP broadcast finds (all device classes, community
    // "tundra", both address families).
    static std::vector<SearchEntry> discoveryAllDevices();
    // Ends a running range search after the address in progress; may be
    // called from any thread.
    static void setStopPrinterSearch(bool stop);
};

// The model of a device id for `vendor`: the pieces between ";" in order; a
// piece naming "MFG:" must give, after its last "MFG:", the vendor (any case),
// which becomes the maker; the first piece naming "MDL:" with a value after
// its last "MDL:" gives "<maker> <model>" (the maker empty when no MFG piece
// came before). Empty for another maker or no model.
std::optional<std::string> ParseSearchDeviceId(std::string_view deviceId, std::string_view vendor);

// Adds `entry` to `list` after removing any equal entry.
void AddSearchEntry(std::vector<SearchEntry>& list, const SearchEntry& entry);

// Receives the devices of a broadcast search and adds the maker's printers
// to a list the caller keeps alive.
class NetForEachFunctor : public VelmoraFramework::DiscoverySDK::ISNetForEachFunctor {
public:
    explicit NetForEachFunctor(std::vector<SearchEntry>& list);
    ~NetForEachFunctor() override = default;
    void execute(const VelmoraFramework::Common::Net::SNetDeviceInfo& info) override;

private:
    std::vector<SearchEntry>& m_list;
};

} // namespace Quillon
