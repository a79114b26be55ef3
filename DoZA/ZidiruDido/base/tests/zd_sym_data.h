#pragma once
// Deterministic data of the symmetric tests, on top of the shared test tools.
#include <cstdint>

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

} // namespace zdtest
