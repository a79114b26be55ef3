// Finding the maker's network printers on the local segments by UDP broadcast
// and giving one of them a new IPv4 address, subnet mask and gateway.
//
// A search broadcasts the extended request (321 bytes, type 11) and takes
// extended replies until a receive fails, keeping those whose device id holds
// the tool's vendor word (exact case); after a second's pause it broadcasts
// the request (65 bytes, type 3) and takes replies the same way without that
// check. Replies count whatever their type when they carry a reply marker. A
// printer that answered both is listed once, with its extended entry. The set
// command broadcasts its packet and waits for the set reply (type 2) that
// names the packet's MAC address. Each receive phase ends at the latest
// 30 seconds after it began, so steady traffic cannot hold it.
//
// Debug lines go to the tool's log when the Info.plist's "Debug" is
// "debug_on". Packet layouts: SetIPPackets.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "report_tool/net/SetIPPackets.h"
#include "report_tool/net/SetIPSocket.h"

namespace Quillon {

class SetIPProtocol {
public:
    static constexpr std::chrono::milliseconds kDefaultPhaseLimit{30000};
    static constexpr std::chrono::milliseconds kPhasePause{1000};

    // Opens the sockets.
    SetIPProtocol();
    SetIPProtocol(const SetIPProtocol&) = delete;
    SetIPProtocol& operator=(const SetIPProtocol&) = delete;

    // The printers found; also kept as printerList().
    std::vector<SetIP::Entry> searchPrinters();
    // Sends the 19-byte set packet; true when the printer with its MAC
    // address acknowledged.
    bool setPrinterInfo(const uint8_t* packet);

    // Fills the 19-byte set packet.
    void makePacket(uint8_t* packet, int type, const uint8_t* ip, const uint8_t* subnet, const uint8_t* gateway,
                    const uint8_t* mac) const;
    // The dictionaries of a 65-byte reply and a 321-byte extended reply.
    SetIP::Entry packetToDictionary(const uint8_t* reply) const;
    SetIP::Entry packetexToDictionary(const uint8_t* reply) const;
    void removeDuplication(std::vector<SetIP::Entry>& list) const;

    const std::vector<SetIP::Entry>& printerList() const { return m_printerList; }
    SetIPSocket& socket() { return *cSetIPSocket; }
    // The longest receive phase (30 s unless set).
    void setPhaseLimit(std::chrono::milliseconds limit) { m_phaseLimit = limit; }

private:
    void logEntry(const char* prefix, const SetIP::Entry& entry) const;

    std::unique_ptr<SetIPSocket> cSetIPSocket;
    std::vector<SetIP::Entry> m_printerList;
    bool bDebug = false;
    std::chrono::milliseconds m_phaseLimit = kDefaultPhaseLimit;
};

} // namespace Quillon
