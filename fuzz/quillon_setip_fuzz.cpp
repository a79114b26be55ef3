// The set-IP protocol's readers over one datagram a printer (or anyone on the
// segment) could send: taken at each length the protocol asks for (65, 321
// and 19 bytes: shorter datagrams are skipped, longer ones cut), checked for
// the reply marker and the vendor word, read into dictionaries, matched as a
// set reply, and the entries thinned out as a search does. Both device-id
// parsers read the reply's device id and the whole datagram as text.
//
// Text fields stay within their fields, every address is four numbers of at
// most 255, the MAC address 12 upper-case hex digits, and thinning keeps
// every entry with a device id.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "report_tool/net/OLVSearchDevice.h"
#include "report_tool/net/SetIPPackets.h"

using namespace Quillon;

namespace {

void CheckAddress(const std::string& text)
{
    unsigned parts[4];
    char tail = 0;
    VF_FUZZ_CHECK(std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) == 4);
    for (unsigned part : parts) {
        VF_FUZZ_CHECK(part <= 255);
    }
}

void CheckEntry(const SetIP::Entry& entry)
{
    VF_FUZZ_CHECK(entry.at("printerName").size() <= SetIP::kNameSize);
    VF_FUZZ_CHECK(entry.at("printerDesc").size() <= SetIP::kDescSize);
    VF_FUZZ_CHECK(entry.at("indString").size() <= SetIP::kMarkerSize);
    const std::string& mac = entry.at("macAddr");
    VF_FUZZ_CHECK(mac.size() == 12);
    for (char c : mac) {
        VF_FUZZ_CHECK(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c)));
    }
    CheckAddress(entry.at("ipAddr"));
    CheckAddress(entry.at("subnetAddr"));
    CheckAddress(entry.at("gateway"));
    const auto id = entry.find("printerDevID");
    if (id != entry.end()) {
        VF_FUZZ_CHECK(id->second.size() <= SetIP::kDevIdSize);
        const auto model = entry.find("printerModel");
        // A piece naming both "MFG:" and "MDL:" is counted twice.
        VF_FUZZ_CHECK(model == entry.end() || model->second.size() <= 2 * id->second.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> datagram(data, size);
    std::vector<SetIP::Entry> entries;

    if (const auto reply = SetIP::FitDatagram(datagram, SetIP::kExtendedReplySize)) {
        VF_FUZZ_CHECK(reply->size() == SetIP::kExtendedReplySize);
        if (SetIP::HasReplyMarker(*reply)) {
            const bool vendor = SetIP::FromVendor(*reply, "Velmora");
            const SetIP::Entry entry = SetIP::PacketExToDictionary(*reply);
            CheckEntry(entry);
            VF_FUZZ_CHECK(!vendor || entry.at("printerDevID").find("Velmora") != std::string::npos);
            entries.push_back(entry);
            const std::string deviceId = SetIP::DeviceId(*reply);
            if (const auto model = ParseSearchDeviceId(deviceId, "velmora")) {
                VF_FUZZ_CHECK(model->size() <= deviceId.size() + 1);
            }
        }
    }
    if (const auto reply = SetIP::FitDatagram(datagram, SetIP::kReplySize)) {
        if (SetIP::HasReplyMarker(*reply)) {
            const SetIP::Entry entry = SetIP::PacketToDictionary(*reply);
            CheckEntry(entry);
            VF_FUZZ_CHECK(entry.count("printerDevID") == 0);
            entries.push_back(entry);
        }
    }
    if (const auto reply = SetIP::FitDatagram(datagram, SetIP::kSetPacketSize)) {
        const uint8_t address[4] = {10, 0, 0, 1};
        const SetIP::SetPacket sent = SetIP::MakeSetPacket(2, address, address, address, reply->data() + 13);
        VF_FUZZ_CHECK(SetIP::IsSetReplyFor(*reply, sent) == ((*reply)[0] == SetIP::kSetReply));
    } else {
        VF_FUZZ_CHECK(size < SetIP::kSetPacketSize);
    }

    // A search's list: this datagram's entries, each twice, thinned out.
    std::vector<SetIP::Entry> list = entries;
    list.insert(list.end(), entries.begin(), entries.end());
    SetIP::RemoveDuplication(list);
    size_t withId = 0;
    for (const SetIP::Entry& entry : list) {
        const auto id = entry.find("printerDevID");
        withId += id != entry.end() && !id->second.empty();
    }
    size_t withIdBefore = 0;
    for (const SetIP::Entry& entry : entries) {
        const auto id = entry.find("printerDevID");
        withIdBefore += id != entry.end() && !id->second.empty();
    }
    VF_FUZZ_CHECK(withId == 2 * withIdBefore);
    for (const SetIP::Entry& entry : list) {
        const auto id = entry.find("printerDevID");
        if (id != entry.end() && !id->second.empty()) {
            continue;
        }
        for (const SetIP::Entry& other : list) {
            const auto otherId = other.find("printerDevID");
            VF_FUZZ_CHECK(otherId == other.end() || otherId->second.empty() ||
                          other.at("macAddr") != entry.at("macAddr"));
        }
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto model = SetIP::PrinterModel(text)) {
        VF_FUZZ_CHECK(model->size() <= 2 * size); // a piece naming both keys counts twice
    }
    ParseSearchDeviceId(text, "Velmora");
    return 0;
}
