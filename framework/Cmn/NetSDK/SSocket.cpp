/*
 * Wraps the POSIX socket calls around one descriptor, with -1 in m_sock standing for none. open
 * goes through the derived class's doOpen, while createSocket and attach swap a descriptor in and
 * close the old one. bindSocket and connectSocket open on demand; the option, ioctl, wait, address
 * and transfer calls need a descriptor already held. Transfers first wait in waitReady, then make
 * a single system call. When a system call fails, errno is copied at once, since a close or log
 * call may change it, and TranslateError maps it.
 */
#include "framework/Cmn/NetSDK/SSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

#include "framework/Cmn/NetSDK/SNetLog.h"

namespace VelmoraFramework {
namespace NetSDK {

int SocketClose(int fd)
{
    return ::close(fd);
}

// Read it straight after the failing call and on the same thread: a later library call may
// overwrite the value.
int SocketLastError()
{
    return errno;
}

int SetNonBlockingAlternative(int fd, bool nonBlocking)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags == -1) {
        flags = 0;
    }
    // Changes just the O_NONBLOCK bit of the flags read above, because F_SETFL replaces the
    // settable flags as a whole.
    if (nonBlocking) {
        flags |= O_NONBLOCK;
    } else {
        flags &= ~O_NONBLOCK;
    }
    return ::fcntl(fd, F_SETFL, flags);
}

// Many errors fold into few codes: EADDRINUSE and EADDRNOTAVAIL, for instance, come out the same.
// EAGAIN, EINTR, EBADF and EINPROGRESS have no case and give FAILURE.
int SSocket::TranslateError(int error)
{
    switch (error) {
    case 0: return SNetRes::SUCCESS;
    case EFAULT:
    case EINVAL:
    case EMSGSIZE:
    case EISCONN: return SNetRes::INVALID_ARGUMENT;
    case ENOPROTOOPT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EAFNOSUPPORT:
    // A separate case for ENOTSUP would be a duplicate label and not compile.
    case EOPNOTSUPP: // also ENOTSUP, the same number here
        return SNetRes::NOT_SUPPORTED;
    case EADDRINUSE:
    case EADDRNOTAVAIL: return SNetRes::ADDRESS_NOT_FOUND;
    case EPIPE:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case ESHUTDOWN:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH: return SNetRes::CONNECTION_FAILURE;
    case ETIMEDOUT: return SNetRes::TIMED_OUT;
    default: return SNetRes::FAILURE;
    }
}

SSocket::SSocket() : m_sock(-1) {}

SSocket::~SSocket()
{
    close();
}

int SSocket::open(SNet::Family family)
{
    if (m_sock != -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    return doOpen(family);
}

int SSocket::createSocket(SNet::Family family, int type, int protocol)
{
    const int fd = ::socket(family == SNet::IPv4 ? AF_INET : AF_INET6, type, protocol);
    if (fd == -1) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::createSocket: socket creation error: %d", error);
        return TranslateError(error);
    }
    // The old descriptor goes only once the new one exists, so a failed socket call leaves the
    // object as it was.
    close();
    m_sock = fd;
    return SNetRes::SUCCESS;
}

void SSocket::close()
{
    if (m_sock != -1) {
        SocketClose(m_sock);
        // The reset makes a second close, or the destructor after a close, do nothing instead of
        // closing a number the system may have handed out again.
        m_sock = -1;
    }
}

void SSocket::attach(int fd)
{
    // Attaching the descriptor already held keeps it: closing it first would
    // leave the object owning a dead number that may be reused elsewhere.
    if (fd == m_sock) {
        return;
    }
    // With -1 passed in this amounts to a plain close: the object ends up holding nothing.
    close();
    m_sock = fd;
}

// From here on the caller has to close the returned descriptor; the destructor no longer will.
int SSocket::detach()
{
    const int fd = m_sock;
    m_sock = -1;
    return fd;
}

int SSocket::bindSocket(SEndpoint const& endpoint, bool reuse)
{
    // Remembers who opened the socket, so that a failure closes only what this call opened; a
    // descriptor held on entry stays open.
    bool openedHere = false;
    if (m_sock == -1) {
        const int res = open(endpoint.family());
        if (res != SNetRes::SUCCESS) {
            return res;
        }
        openedHere = true;
    }
    // Both options have to be set before bind, because that is where the address conflict is
    // checked. If the first cannot be set, the second is not tried.
    if (reuse) {
        int res = setReuseAddress(true);
        if (res == SNetRes::SUCCESS) {
            res = setReusePort(true);
        }
        if (res != SNetRes::SUCCESS) {
            if (openedHere) {
                close();
            }
            return res;
        }
    }
    if (::bind(m_sock, endpoint.raw(), endpoint.rawLength()) != 0) {
        const int error = errno;
        if (openedHere) {
            close();
        }
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::bindSocket: bind error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

int SSocket::connectSocket(SEndpoint const& endpoint)
{
    if (m_sock == -1) {
        const int res = open(endpoint.family());
        if (res != SNetRes::SUCCESS) {
            return res;
        }
    }
    if (::connect(m_sock, endpoint.raw(), endpoint.rawLength()) != 0) {
        const int error = errno;
        // No openedHere check as in bindSocket: POSIX leaves the state of a socket unspecified
        // after a failed connect, so a retry starts with a new one. Options set on the old socket
        // are gone with it.
        close();
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::connectSocket: connect error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

// `length` is the buffer size on entry and the size the system filled in on success; on failure it
// keeps the caller's value.
int SSocket::getSockOptRaw(int level, int option, void* value, unsigned int& length)
{
    if (m_sock == -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    socklen_t len = length;
    if (::getsockopt(m_sock, level, option, value, &len) != 0) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::getSockOptRaw: getsockopt error: %d", error);
        return TranslateError(error);
    }
    length = len;
    return SNetRes::SUCCESS;
}

int SSocket::setSockOptRaw(int level, int option, void const* value, unsigned int length)
{
    if (m_sock == -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    if (::setsockopt(m_sock, level, option, value, length) != 0) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::setSockOptRaw: setsockopt error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

int SSocket::getSockOpt(int level, int option, int& value)
{
    int v = 0;
    unsigned int length = sizeof(v);
    const int res = getSockOptRaw(level, option, &v, length);
    if (res == SNetRes::SUCCESS) {
        value = v;
    }
    return res;
}

int SSocket::setSockOpt(int level, int option, int value)
{
    return setSockOptRaw(level, option, &value, sizeof(value));
}

int SSocket::getSockFlag(int option, bool& on)
{
    int v = 0;
    const int res = getSockOpt(SOL_SOCKET, option, v);
    if (res == SNetRes::SUCCESS) {
        // Tests for non-zero, as the system need not answer with exactly 1.
        on = v != 0;
    }
    return res;
}

int SSocket::getReuseAddress(bool& on)
{
    return getSockFlag(SO_REUSEADDR, on);
}

int SSocket::setReuseAddress(bool on)
{
    return setSockOpt(SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int SSocket::getReusePort(bool& on)
{
    return getSockFlag(SO_REUSEPORT, on);
}

int SSocket::setReusePort(bool on)
{
    return setSockOpt(SOL_SOCKET, SO_REUSEPORT, on ? 1 : 0);
}

// Reading SO_ERROR also clears the pending error, so a second call gives 0 unless a new one has
// arrived. The value is a raw errno number, which TranslateError can map.
int SSocket::getSockError(int& error)
{
    return getSockOpt(SOL_SOCKET, SO_ERROR, error);
}

int SSocket::ioControl(int request, int& value)
{
    if (m_sock == -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    if (::ioctl(m_sock, static_cast<unsigned long>(request), &value) == -1) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::ioControl: ioctl error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

int SSocket::setNonBlockAlternate(bool nonBlocking)
{
    if (m_sock == -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    if (SetNonBlockingAlternative(m_sock, nonBlocking) == -1) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::setNonBlockAlternate error: %d", error);
        return TranslateError(error);
    }
    return SNetRes::SUCCESS;
}

int SSocket::setBlocking(bool blocking)
{
    // FIONBIO has the opposite sense: 1 switches to non-blocking, so `blocking` true passes 0.
    int value = blocking ? 0 : 1;
    if (ioControl(static_cast<int>(FIONBIO), value) == SNetRes::SUCCESS) {
        return SNetRes::SUCCESS;
    }
    // Also reached when no descriptor is held, and then gives INVALID_ARGUMENT just as ioControl
    // did. A failed ioctl has been logged by now even if this call succeeds.
    return setNonBlockAlternate(!blocking);
}

int SSocket::waitReady(bool forReceive, unsigned int ms)
{
    if (m_sock == -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    char const* const name = forReceive ? "canReceive" : "canSend";
    pollfd entry;
    entry.fd = m_sock;
    entry.events = forReceive ? POLLIN : POLLOUT;
    // poll takes a signed time-out: longer waits run in slices so that no
    // time-out ever turns negative (endless).
    unsigned int remaining = ms;
    // With ms = 3000000000 the first slice is 2147483647 and the second 852516353. With ms = 0 the
    // single slice is 0, and a socket not ready at that moment gives TIMED_OUT.
    for (;;) {
        const int slice = remaining > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(remaining);
        entry.revents = 0;
        const int ready = ::poll(&entry, 1, slice);
        int error = 0;
        if (ready < 0) {
            error = errno;
        } else if (ready > 0 && (entry.revents & POLLNVAL) != 0) {
            // poll reports a descriptor that is not open through revents and not by failing, so it
            // is turned into an error here; EBADF translates to FAILURE.
            error = EBADF;
        }
        if (ready < 0 || error != 0) {
            VF_NET_LOG_ERROR("[ERROR] NET SSocket::%ts: select error: %d", name, error);
            return TranslateError(error);
        }
        if (ready == 0) {
            remaining -= static_cast<unsigned int>(slice);
            if (remaining > 0) {
                continue;
            }
            VF_NET_LOG_ERROR("[ERROR] NET SSocket::%ts: timeout", name);
            return SNetRes::TIMED_OUT;
        }
        // Readiness, an error condition or a hang-up: the next transfer tells.
        return SNetRes::SUCCESS;
    }
}

int SSocket::canReceive(unsigned int ms)
{
    return waitReady(true, ms);
}

int SSocket::canSend(unsigned int ms)
{
    return waitReady(false, ms);
}

int SSocket::readEndpoint(bool local, SEndpoint& endpoint)
{
    if (m_sock == -1) {
        return SNetRes::INVALID_ARGUMENT;
    }
    // The larger of the two supported layouts, so an IPv4 address fits too. For a longer address
    // of another family the system cuts the copy but still reports the full length, and FromRaw
    // gets that length to judge.
    sockaddr_in6 storage;
    std::memset(&storage, 0, sizeof(storage));
    socklen_t length = sizeof(storage);
    sockaddr* const address = reinterpret_cast<sockaddr*>(&storage);
    if ((local ? ::getsockname(m_sock, address, &length) : ::getpeername(m_sock, address, &length)) != 0) {
        const int error = errno;
        if (local) {
            VF_NET_LOG_ERROR("[ERROR] NET SSocket::getLocalEndpoint: getsockname error: %d", error);
        } else {
            VF_NET_LOG_ERROR("[ERROR] NET SSocket::getRemoteEndpoint: getpeername error: %d", error);
        }
        return TranslateError(error);
    }
    return SEndpoint::FromRaw(address, length, endpoint) ? SNetRes::SUCCESS : SNetRes::ADDRESS_NOT_FOUND;
}

int SSocket::getLocalEndpoint(SEndpoint& endpoint)
{
    return readEndpoint(true, endpoint);
}

int SSocket::getRemoteEndpoint(SEndpoint& endpoint)
{
    return readEndpoint(false, endpoint);
}

int SSocket::receiveData(void* buffer, unsigned int size, unsigned int ms, unsigned int& received)
{
    received = 0;
    const int res = canReceive(ms);
    if (res != SNetRes::SUCCESS) {
        return res;
    }
    // On a datagram socket a count of 0 can also mean an empty datagram, and bytes beyond `size`
    // are dropped.
    const ssize_t count = ::recv(m_sock, buffer, size, 0);
    if (count < 0) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::receiveData: recv error: %d", error);
        return TranslateError(error);
    }
    received = static_cast<unsigned int>(count);
    return SNetRes::SUCCESS;
}

int SSocket::sendData(void const* data, unsigned int length, unsigned int ms, unsigned int& sent)
{
    sent = 0;
    const int res = canSend(ms);
    if (res != SNetRes::SUCCESS) {
        return res;
    }
    // With MSG_NOSIGNAL, sending on a stream whose peer is gone fails with EPIPE, reported as
    // CONNECTION_FAILURE. Without it SIGPIPE would be raised, which ends the process by default.
    const ssize_t count = ::send(m_sock, data, length, MSG_NOSIGNAL);
    if (count < 0) {
        const int error = errno;
        VF_NET_LOG_ERROR("[ERROR] NET SSocket::sendData: send error: %d", error);
        return TranslateError(error);
    }
    sent = static_cast<unsigned int>(count);
    return SNetRes::SUCCESS;
}

} // namespace NetSDK
} // namespace VelmoraFramework
