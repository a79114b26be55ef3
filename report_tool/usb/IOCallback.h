// Progress of the IO manager's chunked transfers, supplied by the caller.
#pragma once

namespace Quillon {

class IOCallback {
public:
    // Called after each chunk with the bytes it moved.
    virtual void Progress(const void* data, unsigned count) = 0;
    virtual ~IOCallback() = default;
};

} // namespace Quillon
