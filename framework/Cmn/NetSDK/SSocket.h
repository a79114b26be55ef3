#pragma once

#include "framework/Cmn/NetSDK/SEndpoint.h"
#include "framework/Cmn/NetSDK/SNet.h"
#include "framework/Cmn/NetSDK/SNetRes.h"

namespace VelmoraFramework {
namespace NetSDK {

// Closes a descriptor; the result of close().
int SocketClose(int fd);
// errno.
int SocketLastError();
// Sets or clears O_NONBLOCK through F_GETFL/F_SETFL; the result of F_SETFL.
int SetNonBlockingAlternative(int fd, bool nonBlocking);

// Owner of one socket descriptor. Every result is an SNetRes code; system-call
// failures are logged and translated from errno. Operations on an object that
// holds no descriptor give INVALID_ARGUMENT without logging. A socket object
// belongs to one thread at a time.
class SSocket {
public:
    SSocket();
    virtual ~SSocket();

    SSocket(SSocket const&) = delete;
    SSocket& operator=(SSocket const&) = delete;

    // errno to an SNetRes code.
    static int TranslateError(int error);

    bool isOpened() const { return m_sock != -1; }
    // INVALID_ARGUMENT when a descriptor is already held; else doOpen(family).
    int open(SNet::Family family);
    // A new socket (AF_INET6 for any family but IPv4); on success the one held
    // before is closed.
    int createSocket(SNet::Family family, int type, int protocol);
    void close();
    // Closes the held descriptor and takes ownership of `fd`; attaching the
    // descriptor already held changes nothing.
    void attach(int fd);
    // Gives up the held descriptor without closing it (-1 when none).
    int detach();

    // Opens a socket of the endpoint's family when none is held, optionally
    // sets both reuse options, binds. A socket opened here is closed again on
    // failure.
    int bindSocket(SEndpoint const& endpoint, bool reuse);
    // Opens a socket of the endpoint's family when none is held and connects.
    // A failed connect closes the socket, whoever opened it.
    int connectSocket(SEndpoint const& endpoint);

    int getSockOptRaw(int level, int option, void* value, unsigned int& length);
    int setSockOptRaw(int level, int option, void const* value, unsigned int length);
    int getSockOpt(int level, int option, int& value);
    int setSockOpt(int level, int option, int value);

    // Getters write their output only on success.
    int getReuseAddress(bool& on);
    int setReuseAddress(bool on);
    int getReusePort(bool& on);
    int setReusePort(bool on);
    int getSockError(int& error);

    int ioControl(int request, int& value);
    int setNonBlockAlternate(bool nonBlocking);
    // FIONBIO, falling back to the file status flags.
    int setBlocking(bool blocking);

    // Waits until the socket can receive / send: SUCCESS, TIMED_OUT after `ms`
    // milliseconds (0 polls once), or the translated error. An error or hang-up
    // condition counts as ready, so the next transfer reports it.
    int canReceive(unsigned int ms);
    int canSend(unsigned int ms);

    // FromRaw of the returned address: SUCCESS, or ADDRESS_NOT_FOUND when it
    // does not convert.
    int getLocalEndpoint(SEndpoint& endpoint);
    int getRemoteEndpoint(SEndpoint& endpoint);

    // Waits up to `ms`, then one recv; `received` is 0 when the peer closed.
    int receiveData(void* buffer, unsigned int size, unsigned int ms, unsigned int& received);
    // Waits up to `ms`, then one send; `sent` may be less than `length`.
    int sendData(void const* data, unsigned int length, unsigned int ms, unsigned int& sent);

protected:
    virtual int doOpen(SNet::Family family) = 0;

    // The wait shared by canReceive and canSend; `forReceive` picks the
    // direction and the log texts.
    int waitReady(bool forReceive, unsigned int ms);
    // getLocalEndpoint (`local`) and getRemoteEndpoint.
    int readEndpoint(bool local, SEndpoint& endpoint);
    // A SOL_SOCKET option read as a flag; `on` is written only on success.
    int getSockFlag(int option, bool& on);

    int m_sock;
};

// A UDP socket with broadcast and addressed transfers.
class SDatagramSocket : public SSocket {
public:
    SDatagramSocket() {}
    ~SDatagramSocket() override {}

    int receive(void* buffer, unsigned int size, unsigned int ms, unsigned int& received)
    {
        return receiveData(buffer, size, ms, received);
    }
    int send(void const* data, unsigned int length, unsigned int ms, unsigned int& sent)
    {
        return sendData(data, length, ms, sent);
    }
    int bind(SEndpoint const& endpoint, bool reuse) { return bindSocket(endpoint, reuse); }
    int connect(SEndpoint const& endpoint) { return connectSocket(endpoint); }

    int getBroadcast(bool& on);
    int setBroadcast(bool on);

    // Waits up to `ms`, then one sendto to `to`.
    int sendTo(void const* data, unsigned int length, unsigned int ms, SEndpoint const& to, unsigned int& sent);
    // Waits up to `ms`, then one recvfrom. With `from`, the source is stored
    // there; a source that is no IPv4 or IPv6 address gives ADDRESS_NOT_FOUND
    // (the datagram is consumed and counted either way).
    int receiveFrom(void* buffer, unsigned int size, unsigned int ms, unsigned int& received, SEndpoint* from);

protected:
    // A datagram socket, IPPROTO_UDP.
    int doOpen(SNet::Family family) override;
};

} // namespace NetSDK
} // namespace VelmoraFramework
