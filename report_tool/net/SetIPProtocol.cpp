/*
 * Runs two request-and-reply exchanges, the printer search and the set command, over one shared
 * SetIPSocket. The constructor opens the sockets, so later calls work with the interfaces found at
 * that moment, less those dropped by a failed send. Replies land in a stack buffer, are checked by
 * the SetIP functions, become entries and collect in m_printerList, which is cleared at the start
 * of a search and freed of duplicates at its end.
 */
#include "report_tool/net/SetIPProtocol.h"

#include <thread>

#include "report_tool/support/InfoSwitches.h"
#include "report_tool/support/QuillonLog.h"

namespace Quillon {

namespace {

#define DBG_LOG(...) QLOG_IF(bDebug, __VA_ARGS__)

// The fields logged for each reply, in the reply's order.
constexpr const char* kLoggedFields[] = {"packetType", "printerName", "printerDesc", "macAddr",
                                         "ipAddr",     "subnetAddr",  "gateway",     "printerDevID"};

} // namespace

SetIPProtocol::SetIPProtocol() : cSetIPSocket(std::make_unique<SetIPSocket>()), bDebug(InfoSwitches::DebugOn())
{
    // The result is not checked: with no socket open, sends return false and receives end at once,
    // so a search yields an empty list.
    cSetIPSocket->createSocket(0, nullptr);
}

void SetIPProtocol::logEntry(const char* prefix, const SetIP::Entry& entry) const
{
    if (!bDebug) {
        return;
    }
    for (const char* field : kLoggedFields) {
        // Looked up with find because a plain reply's entry may lack a field such as printerDevID.
        const auto found = entry.find(field);
        if (found != entry.end()) {
            QLOG("%s.%s = %s", prefix, field, found->second.c_str());
        }
    }
}

std::vector<SetIP::Entry> SetIPProtocol::searchPrinters()
{
    const std::vector<uint8_t> request = SetIP::MakeSearchRequest(SetIP::kSearchRequest, SetIP::kReplySize);
    const std::vector<uint8_t> extended =
        SetIP::MakeSearchRequest(SetIP::kExtendedSearchRequest, SetIP::kExtendedReplySize);

    cSetIPSocket->sendData(extended.data(), static_cast<int>(extended.size()));
    const std::string vendor = InfoSwitches::VendorWord();
    DBG_LOG("Vendor = %s", vendor.c_str());
    m_printerList.clear();

    // Shared by both phases and sized for the larger reply; the second phase fills just the first
    // 65 of its 321 bytes.
    uint8_t reply[SetIP::kExtendedReplySize];
    // Fixed once per phase, after the send, so arriving replies do not push it back. A quiet wait
    // inside recvData can end the phase sooner.
    SetIPSocket::Clock::time_point deadline = SetIPSocket::Clock::now() + m_phaseLimit;
    while (cSetIPSocket->recvData(reply, static_cast<int>(SetIP::kExtendedReplySize), deadline)) {
        if (!SetIP::HasReplyMarker(reply)) {
            continue;
        }
        if (reply[0] == SetIP::kExtendedSearchReply) {
            DBG_LOG("getreply-ex");
        }
        if (!SetIP::FromVendor(reply, vendor)) {
            continue;
        }
        m_printerList.push_back(packetexToDictionary(reply));
    }

    // Datagrams that arrive during the pause stay queued in the sockets and are read by the second
    // phase.
    std::this_thread::sleep_for(kPhasePause);
    cSetIPSocket->sendData(request.data(), static_cast<int>(request.size()));
    deadline = SetIPSocket::Clock::now() + m_phaseLimit;
    while (cSetIPSocket->recvData(reply, static_cast<int>(SetIP::kReplySize), deadline)) {
        const std::span<const uint8_t> bytes(reply, SetIP::kReplySize);
        if (!SetIP::HasReplyMarker(bytes)) {
            continue;
        }
        if (reply[0] == SetIP::kSearchReply) {
            DBG_LOG("getreply");
        }
        m_printerList.push_back(packetToDictionary(reply));
    }

    // Runs after both phases, since a printer that answered twice has two entries by now.
    removeDuplication(m_printerList);
    return m_printerList;
}

bool SetIPProtocol::setPrinterInfo(const uint8_t* packet)
{
    if (packet == nullptr) {
        return false;
    }
    // Views the caller's memory without a length check, so packet must point to at least 19
    // readable bytes.
    const std::span<const uint8_t> sent(packet, SetIP::kSetPacketSize);
    cSetIPSocket->sendData(packet, static_cast<int>(SetIP::kSetPacketSize));
    uint8_t reply[SetIP::kSetPacketSize];
    const SetIPSocket::Clock::time_point deadline = SetIPSocket::Clock::now() + m_phaseLimit;
    while (cSetIPSocket->recvData(reply, static_cast<int>(SetIP::kSetPacketSize), deadline)) {
        if (!SetIP::IsSetReplyFor(reply, sent)) {
            continue;
        }
        if (bDebug) {
            QLOG("-----SET_REPLY-----");
            // Starts at 1 to leave out the type byte, giving 18 lines.
            for (size_t i = 1; i < SetIP::kSetPacketSize; ++i) {
                QLOG("%d", reply[i]);
            }
        }
        return true;
    }
    return false;
}

void SetIPProtocol::makePacket(uint8_t* packet, int type, const uint8_t* ip, const uint8_t* subnet,
                               const uint8_t* gateway, const uint8_t* mac) const
{
    // The cast keeps the low eight bits of type: 0x105 would be sent as 0x05.
    const SetIP::SetPacket made = SetIP::MakeSetPacket(static_cast<uint8_t>(type), ip, subnet, gateway, mac);
    std::copy(made.begin(), made.end(), packet);
}

SetIP::Entry SetIPProtocol::packetToDictionary(const uint8_t* reply) const
{
    SetIP::Entry entry = SetIP::PacketToDictionary(std::span<const uint8_t>(reply, SetIP::kReplySize));
    logEntry("rcvPrnList", entry);
    return entry;
}

SetIP::Entry SetIPProtocol::packetexToDictionary(const uint8_t* reply) const
{
    SetIP::Entry entry = SetIP::PacketExToDictionary(std::span<const uint8_t>(reply, SetIP::kExtendedReplySize));
    logEntry("rcvPrnListex", entry);
    return entry;
}

void SetIPProtocol::removeDuplication(std::vector<SetIP::Entry>& list) const
{
    DBG_LOG("checkSearchedList_Start");
    DBG_LOG("prtCnt = %d", static_cast<int>(list.size()));
    SetIP::RemoveDuplication(list);
}

} // namespace Quillon
