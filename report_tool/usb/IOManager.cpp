/*
 * Drives the one device port that the object creates in its constructor and deletes in its
 * destructor. The single-request methods share a pattern: clear the count, return false without a
 * port, pass the general time-out, and judge success by the bytes counted, not by what the port
 * call returns. Execute instead loops over chunks, with a separate deadline for each direction.
 * The setters only store values that later transfers read, so they must run before the transfer
 * they are meant for.
 */
#include "report_tool/usb/IOManager.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace Quillon {

namespace {

constexpr unsigned kNameSize = 64;
constexpr unsigned kStatusSize = 8;
constexpr uint64_t kMsPerTick = 16;

// A direction's time-out: the one set, or count / 50 + 500 ms for 0.
unsigned PhaseTimeout(unsigned set, unsigned count)
{
    // For example, 65536 bytes with no time-out set get 65536 / 50 + 500 = 1810 ms.
    return set != 0 ? set : count / 50 + 500;
}

// A direction's chunk: the whole count, or with a callback the chunk set (the
// whole count for 0).
unsigned PhaseChunk(const IOCallback* callback, unsigned set, unsigned count)
{
    // With a callback and the default chunk, 150000 bytes are requested as 65536, 65536 and 18928
    // if each request moves in full; without a callback they are one request.
    return callback != nullptr && set != 0 ? set : count;
}

// Milliseconds since `start` (ticks), counted as the tick count does.
uint64_t ElapsedMs(uint64_t start)
{
    // A tick counts as 16 ms, so 60 ticks make 960 ms, and a 5000 ms limit is reached at tick 313
    // (5008 ms).
    return (IOManager::TickCount() - start) * kMsPerTick;
}

// Lets the methods count through one reference whether or not the caller passed a counter, so
// `done` may be null.
unsigned& Counter(unsigned* done, unsigned& ignored)
{
    return done != nullptr ? *done : ignored;
}

} // namespace

uint64_t IOManager::TickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The divisor is 16666666 in whole numbers, so half a second adds 30 ticks. The monotonic
    // clock keeps differences between two counts valid when the wall clock is set.
    return static_cast<uint64_t>(now.tv_sec) * 60 + static_cast<uint64_t>(now.tv_nsec) / (1000000000 / 60);
}

IOManager::IOManager() : m_port(CreateDevicePort()) {}

IOManager::~IOManager()
{
    // The port is deleted whether or not the close succeeds, and a port that is not open is
    // deleted without a close.
    if (m_port != nullptr) {
        if (m_open && m_port->close()) {
            m_open = false;
        }
        delete m_port;
        m_port = nullptr;
    }
}

bool IOManager::Open(unsigned short vendorId, unsigned short productId, char* name)
{
    if (m_port == nullptr) {
        return false;
    }
    // The port writes its name here first, so the caller's `name` is untouched when the open
    // fails. On success `name` must have room for the text and its terminator.
    char portName[kNameSize] = {0};
    if (!m_port->open(vendorId, productId, portName)) {
        return false;
    }
    if (name != nullptr) {
        std::strcpy(name, portName);
    }
    m_open = true;
    return true;
}

bool IOManager::Close()
{
    if (m_port != nullptr && m_open) {
        // After a failed close m_open stays true, so a later Close or the destructor tries again.
        // Closing when nothing is open counts as success.
        if (!m_port->close()) {
            return false;
        }
        m_open = false;
    }
    return true;
}

bool IOManager::Write(const void* buffer, unsigned length, unsigned* done)
{
    unsigned ignored = 0;
    unsigned& count = Counter(done, ignored);
    count = 0;
    if (m_port == nullptr) {
        return false;
    }
    m_port->write(buffer, length, &count, m_timeout);
    return count != 0;
}

bool IOManager::Read(void* buffer, unsigned length, unsigned* done)
{
    unsigned ignored = 0;
    unsigned& count = Counter(done, ignored);
    count = 0;
    if (m_port == nullptr) {
        return false;
    }
    m_port->read(buffer, length, &count, m_timeout);
    // The second try gets the full general time-out again, so an empty read may wait twice as long
    // as the value set.
    if (count == 0) {
        m_port->read(buffer, length, &count, m_timeout);
    }
    return count != 0;
}

bool IOManager::Status(void* buffer, unsigned length, unsigned* done)
{
    unsigned ignored = 0;
    unsigned& count = Counter(done, ignored);
    count = 0;
    if (m_port == nullptr) {
        return false;
    }
    m_port->status(buffer, length, &count, m_timeout);
    return count != 0;
}

bool IOManager::GetDeviceID(void* buffer, unsigned length, unsigned* done)
{
    unsigned ignored = 0;
    unsigned& count = Counter(done, ignored);
    count = 0;
    if (m_port == nullptr) {
        return false;
    }
    m_port->getdeviceid(buffer, length, &count, m_timeout);
    return count != 0;
}

bool IOManager::GetControlRequest(void* buffer, unsigned length, unsigned* done, int requestType, int request,
                                  int value, int index)
{
    unsigned ignored = 0;
    unsigned& count = Counter(done, ignored);
    count = 0;
    if (m_port == nullptr) {
        return false;
    }
    m_port->getcontrolrequest(buffer, length, &count, m_timeout, requestType, request, value, index);
    return count != 0;
}

bool IOManager::Execute(const void* writeBuffer, unsigned writeCount, void* readBuffer, unsigned* readCount)
{
    if (m_port == nullptr) {
        return false;
    }
    bool written = true;
    if (writeBuffer != nullptr && writeCount != 0) {
        const unsigned timeout = PhaseTimeout(m_writeTimeout, writeCount);
        const unsigned chunk = PhaseChunk(m_writeCallback, m_writeChunk, writeCount);
        const uint8_t* bytes = static_cast<const uint8_t*>(writeBuffer);
        unsigned sent = 0;
        // One deadline covers the whole direction: each write is given only the time that remains,
        // not a fresh time-out.
        const uint64_t start = TickCount();
        while (sent < writeCount) {
            const uint64_t elapsed = ElapsedMs(start);
            if (elapsed >= timeout) {
                break;
            }
            unsigned done = 0;
            m_port->write(bytes + sent, std::min(chunk, writeCount - sent), &done,
                          static_cast<unsigned>(timeout - elapsed));
            if (done != 0) {
                // Called before `sent` moves on, because the pointer must still show the start of
                // the bytes just written.
                if (m_writeCallback != nullptr) {
                    m_writeCallback->Progress(bytes + sent, done);
                }
                sent += done;
            }
        }
        written = sent == writeCount;
    }

    // *readCount carries the request in and the result out, so the wanted size is saved before it
    // is cleared. After a failed write the caller therefore sees 0.
    const unsigned wanted = readCount != nullptr ? *readCount : 0;
    if (readCount != nullptr) {
        *readCount = 0;
    }
    if (!written || readBuffer == nullptr || wanted == 0) {
        return written;
    }
    const unsigned timeout = PhaseTimeout(m_readTimeout, wanted);
    const unsigned chunk = PhaseChunk(m_readCallback, m_readChunk, wanted);
    uint8_t* bytes = static_cast<uint8_t*>(readBuffer);
    // The read clock starts here, so time spent writing does not shorten it. Bytes that arrived
    // before the deadline count as success even if fewer than wanted; the caller must check
    // *readCount.
    const uint64_t start = TickCount();
    while (*readCount < wanted) {
        const uint64_t elapsed = ElapsedMs(start);
        if (elapsed >= timeout) {
            break;
        }
        unsigned done = 0;
        m_port->read(bytes + *readCount, std::min(chunk, wanted - *readCount), &done,
                     static_cast<unsigned>(timeout - elapsed));
        if (done != 0) {
            if (m_readCallback != nullptr) {
                m_readCallback->Progress(bytes + *readCount, done);
            }
            *readCount += done;
        }
    }
    return *readCount != 0;
}

bool IOManager::SetTimeouts(unsigned timeoutMs)
{
    // A 0 makes Execute work out its time-outs from the size, while the other methods hand the 0
    // to the port unchanged.
    m_readTimeout = timeoutMs;
    m_writeTimeout = timeoutMs;
    m_timeout = timeoutMs;
    return true;
}

bool IOManager::SetWriteReadTimeouts(unsigned writeTimeoutMs, unsigned readTimeoutMs)
{
    m_writeTimeout = writeTimeoutMs;
    m_readTimeout = readTimeoutMs;
    return true;
}

bool IOManager::SetWriteCallback(IOCallback* callback, unsigned chunk)
{
    m_writeCallback = callback;
    m_writeChunk = chunk;
    return true;
}

bool IOManager::SetReadCallback(IOCallback* callback, unsigned chunk)
{
    m_readCallback = callback;
    m_readChunk = chunk;
    return true;
}

bool IOManager::isConnected()
{
    if (m_port == nullptr) {
        return false;
    }
    uint8_t status[kStatusSize] = {0};
    unsigned done = 0;
    m_port->status(status, sizeof(status), &done, m_timeout);
    return done != 0;
}

} // namespace Quillon
