/*
 * Gives the UDP socket its creation, its broadcast flag, and its sending and receiving of single
 * datagrams. Both transfers zero their count, pass a canSend or canReceive check, then make one
 * system call on m_sock. A failed call is logged and its errno goes through TranslateError, so
 * callers see only result codes.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <cerrno>
#include <cstring>

#include "framework/Cmn/NetSDK/SNetLog.h"
#include "framework/Cmn/NetSDK/SSocket.h"

namespace VelmoraFramework {
namespace NetSDK {

int SDatagramSocket::doOpen(SNet::Family family)
{
    return createSocket(family, SOCK_DGRAM, IPPROTO_UDP);
}

int SDatagramSocket::getBroadcast(bool& on)
{
    return getSockFlag(SO_BROADCAST, on);
}

int SDatagramSocket::setBroadcast(bool on)
{
    return setSockOpt(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

int SDatagramSocket::sendTo(void const* data, unsigned int length, unsigned int ms, SEndpoint const& to,
                            unsigned int& sent)
{
    sent = 0;
    const int res = canSend(ms);
    if (res != SNetRes::SUCCESS) {
        return res;
    }
    const ssize_t count = ::sendto(m_sock, data, length, 0, to.raw(), to.rawLength());
    if (count < 0) {
        // Saved at once, because the logging below may itself change errno.
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SDatagramSocket::sendTo: sendto error: %d", error);
        return TranslateError(error);
    }
    sent = static_cast<unsigned int>(count);
    return SNetRes::SUCCESS;
}

int SDatagramSocket::receiveFrom(void* buffer, unsigned int size, unsigned int ms, unsigned int& received,
                                 SEndpoint* from)
{
    received = 0;
    const int res = canReceive(ms);
    if (res != SNetRes::SUCCESS) {
        return res;
    }
    // The larger of the two layouts, 28 bytes against 16, so a sender of either family fits.
    sockaddr_in6 source;
    std::memset(&source, 0, sizeof(source));
    socklen_t length = sizeof(source);
    sockaddr* const address = from != nullptr ? reinterpret_cast<sockaddr*>(&source) : nullptr;
    const ssize_t count = ::recvfrom(m_sock, buffer, size, 0, address, from != nullptr ? &length : nullptr);
    // Zero is not an error here: an empty datagram succeeds with `received` at 0.
    if (count < 0) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SDatagramSocket::receiveFrom: recvfrom error: %d", error);
        return TranslateError(error);
    }
    // Set before the sender is converted, so ADDRESS_NOT_FOUND still leaves the datagram in the
    // buffer with its size.
    received = static_cast<unsigned int>(count);
    if (from == nullptr) {
        return SNetRes::SUCCESS;
    }
    return SEndpoint::FromRaw(address, length, *from) ? SNetRes::SUCCESS : SNetRes::ADDRESS_NOT_FOUND;
}

} // namespace NetSDK
} // namespace VelmoraFramework
