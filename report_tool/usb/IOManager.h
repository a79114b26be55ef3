// Owns one device port and drives it: time-outs, chunked transfers with
// progress callbacks, and a write-then-read transaction.
//
// Write, Read, Status, GetDeviceID and GetControlRequest use the general
// time-out; Execute the write and read time-outs (0: count / 50 + 500 ms).
// Every time-out is 5000 ms and every chunk 0x10000 bytes until set. Results
// are true when any byte moved.
#pragma once

#include <cstdint>

#include "report_tool/usb/DevicePort.h"
#include "report_tool/usb/IOCallback.h"

namespace Quillon {

class IOManager {
public:
    static constexpr unsigned kDefaultTimeoutMs = 5000;
    static constexpr unsigned kDefaultChunk = 0x10000;

    IOManager();
    ~IOManager();
    IOManager(const IOManager&) = delete;
    IOManager& operator=(const IOManager&) = delete;

    // Opens the port; `name` (or null) receives the port's name.
    bool Open(unsigned short vendorId, unsigned short productId, char* name);
    bool Close();

    bool Write(const void* buffer, unsigned length, unsigned* done);
    // Tries a second time when nothing arrived.
    bool Read(void* buffer, unsigned length, unsigned* done);
    bool Status(void* buffer, unsigned length, unsigned* done);
    bool GetDeviceID(void* buffer, unsigned length, unsigned* done);
    bool GetControlRequest(void* buffer, unsigned length, unsigned* done, int requestType, int request, int value,
                           int index);

    // Writes `writeCount` bytes (none when either is 0), then reads up to
    // *readCount bytes into `readBuffer` (none without a buffer or with 0);
    // *readCount becomes the number received. Without a read the result is
    // whether every byte went out; with one, whether any byte came back.
    bool Execute(const void* writeBuffer, unsigned writeCount, void* readBuffer, unsigned* readCount);

    bool SetTimeouts(unsigned timeoutMs);
    bool SetWriteReadTimeouts(unsigned writeTimeoutMs, unsigned readTimeoutMs);
    // The callback (not owned) and the chunk size of that direction (0: one
    // chunk).
    bool SetWriteCallback(IOCallback* callback, unsigned chunk);
    bool SetReadCallback(IOCallback* callback, unsigned chunk);

    // True when an 8-byte status request answers anything.
    bool isConnected();

    // The system tick count: 1/60 s since an arbitrary start.
    static uint64_t TickCount();

private:
    bool m_open = false;
    DevicePort* m_port = nullptr;
    unsigned m_readTimeout = kDefaultTimeoutMs;
    unsigned m_writeTimeout = kDefaultTimeoutMs;
    unsigned m_timeout = kDefaultTimeoutMs;
    unsigned m_readChunk = kDefaultChunk;
    unsigned m_writeChunk = kDefaultChunk;
    IOCallback* m_readCallback = nullptr;
    IOCallback* m_writeCallback = nullptr;
};

} // namespace Quillon
