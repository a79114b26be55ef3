// One complete USB exchange with a printer through the framework's USB SDK:
// find the printer (by vendor and product id, 0 matching any, or by serial
// number), open it, do one control transfer on endpoint 0 or one bulk write
// followed by one bulk read, close everything. Nothing stays open between
// calls. Each method is true only when every step succeeded; the number of
// bytes moved is not reported (a short read still succeeds and leaves the
// rest of the caller's buffer as it was).
#pragma once

#include <cstdint>
#include <string>

namespace Quillon {

class USBIORequest {
public:
    static bool requestEP0WithVid(uint16_t vendorId, uint16_t productId, uint8_t requestType, uint8_t requestNumber,
                                  uint16_t value, uint16_t index, void* readBuffer, uint16_t readBufferSize,
                                  unsigned timeoutMs);
    static bool requestEP0WithSerialNumber(const std::string& serialNumber, uint8_t requestType, uint8_t requestNumber,
                                           uint16_t value, uint16_t index, void* readBuffer, uint16_t readBufferSize,
                                           unsigned timeoutMs);
    static bool requestBulkDataWithVid(uint16_t vendorId, uint16_t productId, const void* writeBuffer,
                                       uint32_t writeBufferSize, void* readBuffer, uint32_t readBufferSize,
                                       unsigned timeoutMs);
    static bool requestBulkDataWithSerialNumber(const std::string& serialNumber, const void* writeBuffer,
                                                uint32_t writeBufferSize, void* readBuffer, uint32_t readBufferSize,
                                                unsigned timeoutMs);
};

} // namespace Quillon
