#pragma once

#include <cstddef>
#include <new>

namespace VelmoraFramework {

// Byte allocator behind every framework string and buffer. It never throws:
// a failed allocation is reported as a null block.
class VFBasicAllocator {
public:
    static void* AllocBuffer(size_t size) { return ::operator new[](size, std::nothrow); }

    // A null block is allowed and ignored.
    static void DeallocBuffer(void* block)
    {
        if (block != nullptr) ::operator delete[](block);
    }
};

} // namespace VelmoraFramework
