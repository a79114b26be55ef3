// The set-IP protocol's sockets: one UDP socket per local interface that is
// up, can broadcast and is not a loopback, with broadcast allowed, tied to
// its interface (SO_BINDTODEVICE) and bound to 0.0.0.0 with a port the system
// chooses, so it receives the printers' unicast and broadcast replies alike.
// Every packet goes to 255.255.255.255, UDP port 6000, on every socket.
//
// A receive waits on all sockets together, at most 5 seconds per wait and
// never past a deadline when one is given, and delivers one datagram of the
// length asked for: a shorter datagram is skipped (logged), a longer one cut.
// Debug lines go to the tool's log when the Info.plist's "DEBUG" is true.
// The sockets close with the object.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Quillon {

class SetIPSocket {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kDefaultWait{5000};

    struct Socket {
        int fd = -1;
        std::string device; // the interface; empty when not tied to one
        bool hasAddress = false;
        std::array<uint8_t, 4> address{}; // the interface's first IPv4 address
    };

    SetIPSocket();
    ~SetIPSocket();
    SetIPSocket(const SetIPSocket&) = delete;
    SetIPSocket& operator=(const SetIPSocket&) = delete;

    // Opens the sockets (the arguments are not used); true when at least one
    // is open. When the interface list cannot be read, one socket is opened
    // without an interface.
    bool createSocket(int port, int* error);
    // Broadcasts `length` bytes on every socket; a socket whose send fails is
    // closed and leaves the set. False without sockets or when every send
    // failed.
    bool sendData(const void* data, int length);
    // One datagram of `length` bytes from any socket into `buffer` (cleared
    // first). False after a wait without a datagram, at the deadline, or at
    // once without sockets.
    bool recvData(void* buffer, int length, Clock::time_point deadline = Clock::time_point::max());
    // One wait on socket `index` (from 1) alone; false when it ends without a
    // datagram or its datagram is shorter than `length` or cannot be read.
    bool recvData(void* buffer, int length, int index);
    // The number of open sockets.
    int getInterfaceNo() const { return static_cast<int>(m_sockets.size()); }

    const std::vector<Socket>& sockets() const { return m_sockets; }
    // The longest single wait (5 s unless set).
    void setWait(std::chrono::milliseconds wait) { m_timeout = wait; }

private:
    bool openSocket(const std::string& device, const std::array<uint8_t, 4>* address);
    // `skipUnfit`: a datagram too short (or a failed read) is skipped and the
    // wait goes on; otherwise it ends the receive with false.
    bool receive(void* buffer, int length, const std::vector<size_t>& which, Clock::time_point deadline,
                 bool skipUnfit);
    void closeAll();

    std::chrono::milliseconds m_timeout = kDefaultWait;
    bool bDebug = false;
    std::vector<Socket> m_sockets;
};

} // namespace Quillon
