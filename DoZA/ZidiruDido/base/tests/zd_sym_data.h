#pragma once
// Deterministic data of the symmetric tests, on top of the shared test tools.
#include <cstdint>
#include <functional>
#include <string>

#include "DoZA/ZidiruDido/base/CpuFeatures.h"
#include "testbed/support/VFTestTools.h"

namespace zdtest {

using VFTest::Bytes;
using VFTest::FromHex;
using VFTest::ToHex;

// Deterministic test data.
inline Bytes pattern(size_t len, uint32_t seed)
{
    Bytes b(len);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// Runs fn with the portable code forced, then again with the CPU's AES and SHA
// instructions allowed when the CPU has them; fn receives the path's name. The
// switch is restored afterwards.
inline void forEachPath(const std::function<void(const std::string& path)>& fn)
{
    const bool before = zdcpu::portable();
    zdcpu::setPortable(true);
    fn("portable");
    if (zdcpu::cpu().aesni || zdcpu::cpu().sha) {
        zdcpu::setPortable(false);
        fn("accelerated");
    }
    zdcpu::setPortable(before);
}

} // namespace zdtest
