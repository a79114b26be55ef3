/*
 * Finds printers of one vendor and returns each as a set of named text values. The address and
 * range searches ask hosts over SNMP through Query, while the search for all devices lets the
 * discovery library call NetForEachFunctor for what it finds. Both ways filter with
 * ParseSearchDeviceId and collect through AddSearchEntry, so they share one vendor test and one
 * rule for duplicates. A process-wide flag can stop a range search between two hosts.
 */
#include "report_tool/net/OLVSearchDevice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "framework/Cmn/DiscoverySDK/SNetDeviceInfoFiller.h"
#include "framework/Cmn/DiscoverySDK/SNetDiscovery.h"
#include "framework/Cmn/NetSDK/SNet.h"
#include "framework/Cmn/SNMPSDK2/SSNMPSettings.h"
#include "report_tool/net/SNMPRequest.h"
#include "report_tool/support/InfoSwitches.h"

namespace Quillon {

namespace {

using namespace VelmoraFramework;

// The stop flag of range searches.
std::atomic<bool> g_stopPrinterSearch{false};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The text after the last `key` of `piece`.
std::string_view After(std::string_view piece, std::string_view key)
{
    // The key must occur in piece, which callers check first. The last occurrence counts: "X
    // MFG:MFG:Acme" gives "Acme".
    return piece.substr(piece.rfind(key) + key.size());
}

// A string without a buffer becomes an empty one, since building std::string from a null pointer
// is undefined.
std::string Text(const TVFString<char>& text)
{
    return text.c_str() != nullptr ? std::string(text.c_str()) : std::string();
}

// The text value of `oid` at `host`, or empty.
std::optional<std::string> Get(const std::string& host, const char* oid, unsigned retries, const std::string& vendor)
{
    char answer[OLVSearchDevice::kAnswerSize];
    std::memset(answer, 0, sizeof(answer));
    // The size passed is one less than the buffer, so the last zero from memset remains and the
    // text is terminated.
    if (SNMPRequest::requestAsyncSNMPwithHost(host, oid, answer, sizeof(answer) - 1, OLVSearchDevice::kTimeoutMs,
                                              retries, vendor) == -1) {
        return std::nullopt;
    }
    return std::string(answer);
}

// Asks `host` for its device id and, for one of the vendor's printers, its
// location; adds the entry.
void Query(const std::string& host, unsigned retries, const std::string& vendor, std::vector<SearchEntry>& list)
{
    // The device id comes first and decides the rest: a host that is silent or of another maker
    // gets no location request.
    const std::optional<std::string> deviceId = Get(host, OLVSearchDevice::kDeviceIdOid, retries, vendor);
    if (!deviceId) {
        return;
    }
    const std::optional<std::string> model = ParseSearchDeviceId(*deviceId, vendor);
    if (!model) {
        return;
    }
    SearchEntry entry;
    if (!host.empty()) {
        entry["ipAddr"] = host;
    }
    entry["printerDeviceID"] = *deviceId;
    entry["printerModel"] = *model;
    // A failed location request does not drop the printer; the entry just lacks that key.
    if (const std::optional<std::string> location = Get(host, OLVSearchDevice::kLocationOid, retries, vendor)) {
        entry["printerLocation"] = *location;
    }
    AddSearchEntry(list, entry);
}

} // namespace

// Splits the id at semicolons and returns maker and model. With vendor "ACME",
// "MFG:Acme;CMD:PCL;MDL:Jet 5;" gives "Acme Jet 5": the vendor comparison ignores case, but the
// result keeps the device's spelling. A different or empty maker ends the search with no value.
std::optional<std::string> ParseSearchDeviceId(std::string_view deviceId, std::string_view vendor)
{
    const std::string vendorLower = Lower(vendor);
    std::string maker;
    size_t start = 0;
    // The last piece needs no semicolon: for "MFG:Acme" end becomes 8 and start 9, which ends the
    // loop. An empty id gives one empty piece and no value.
    while (start <= deviceId.size()) {
        size_t end = deviceId.find(';', start);
        if (end == std::string_view::npos) {
            end = deviceId.size();
        }
        const std::string_view piece = deviceId.substr(start, end - start);
        start = end + 1;
        if (piece.find("MFG:") != std::string_view::npos) {
            const std::string_view value = After(piece, "MFG:");
            if (value.empty() || Lower(value) != vendorLower) {
                return std::nullopt;
            }
            maker = std::string(value);
        } else if (piece.find("MDL:") != std::string_view::npos) {
            const std::string_view value = After(piece, "MDL:");
            // An empty model is passed over, and a later piece may still supply one.
            if (!value.empty()) {
                return maker + " " + std::string(value);
            }
        }
    }
    return std::nullopt;
}

void AddSearchEntry(std::vector<SearchEntry>& list, const SearchEntry& entry)
{
    // Only entries equal in every value are duplicates, and the new copy moves to the end; the
    // same address with another location stays as a second entry. The entry passed must not be an
    // element of the list, since erasing would shift it.
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
    list.push_back(entry);
}

std::vector<SearchEntry> OLVSearchDevice::discoveryByIP(const std::string& address)
{
    std::vector<SearchEntry> list;
    Query(address, kAddressRetries, InfoSwitches::VendorWord(), list);
    return list;
}

std::vector<SearchEntry> OLVSearchDevice::discoveryFromIP(const std::string& first, const std::string& last)
{
    // Clears a stop left from an earlier search, so a stop requested before this call has no
    // effect on it.
    g_stopPrinterSearch = false;
    std::vector<SearchEntry> list;
    in_addr from{};
    in_addr to{};
    if (!NetSDK::SNet::inet_pton4(false, first.c_str(), from) || !NetSDK::SNet::inet_pton4(false, last.c_str(), to)) {
        return list;
    }
    // Host byte order makes the addresses ordinary numbers that can be compared and counted.
    const uint32_t a = ntohl(from.s_addr);
    const uint32_t b = ntohl(to.s_addr);
    const uint64_t start = std::min(a, b);
    const uint64_t span = static_cast<uint64_t>(std::max(a, b)) - start;
    const std::string vendor = InfoSwitches::VendorWord();
    // A 64-bit counter is needed because the full IPv4 range has a span of 4294967295, which a
    // 32-bit counter could never exceed.
    for (uint64_t i = 0; i <= span; ++i) {
        // Tested before each host, so a query under way finishes first and the entries found so
        // far are returned.
        if (g_stopPrinterSearch) {
            break;
        }
        in_addr address{};
        address.s_addr = htonl(static_cast<uint32_t>(start + i));
        char text[16];
        NetSDK::SNet::inet_ntop4(address, text);
        Query(text, kRangeRetries, vendor, list);
    }
    return list;
}

// Has no address range and does not look at the stop flag; the entries are added by the functor
// while forEachDevice runs.
std::vector<SearchEntry> OLVSearchDevice::discoveryAllDevices()
{
    std::vector<SearchEntry> list;
    NetForEachFunctor functor(list);
    DiscoverySDK::SNetDiscovery discovery(DiscoverySDK::WhatAll, SNMPSDK2::g_default_community,
                                          DiscoverySDK::SNetDiscovery::ProtocolAll);
    discovery.forEachDevice(functor, true,
                            DiscoverySDK::InfoDeviceId | DiscoverySDK::InfoSysDescr | DiscoverySDK::InfoSerialNumber |
                                DiscoverySDK::InfoSysName | DiscoverySDK::InfoLocation);
    return list;
}

void OLVSearchDevice::setStopPrinterSearch(bool stop)
{
    g_stopPrinterSearch = stop;
}

NetForEachFunctor::NetForEachFunctor(std::vector<SearchEntry>& list) : m_list(list) {}

// Builds the same kind of entry as Query, but from values discovery has already gathered, so it
// sends no request itself. Devices of other makers are skipped.
void NetForEachFunctor::execute(const Common::Net::SNetDeviceInfo& info)
{
    const std::string address = Text(info.address);
    const std::string deviceId = Text(info.deviceId);
    const std::string location = Text(info.location);
    const std::optional<std::string> model = ParseSearchDeviceId(deviceId, InfoSwitches::VendorWord());
    if (!model) {
        return;
    }
    SearchEntry entry;
    if (!address.empty()) {
        entry["ipAddr"] = address;
    }
    entry["printerDeviceID"] = deviceId;
    entry["printerModel"] = *model;
    if (!location.empty()) {
        entry["printerLocation"] = location;
    }
    AddSearchEntry(m_list, entry);
}

} // namespace Quillon
