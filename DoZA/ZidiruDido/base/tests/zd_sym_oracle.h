#pragma once
// Test helpers: deterministic data and the `openssl` / python3 command lines as
// oracles, on top of the shared test tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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

// Runs `openssl <args>` (blank-separated words) with input on its standard input
// and returns its standard output.
inline Bytes openssl(const std::string& args, const Bytes& input)
{
    std::vector<std::string> argv{"openssl"};
    std::istringstream words(args);
    for (std::string w; words >> w;) argv.push_back(w);
    const VFTest::RunResult r = VFTest::Run(argv, {.input = std::string(input.begin(), input.end()), .environment = {}});
    if (r.status != 0) {
        ADD_FAILURE() << "openssl " << args << " failed with status " << r.status;
        return {};
    }
    return Bytes(r.out.begin(), r.out.end());
}

// Runs a python3 program and returns its standard output.
inline std::string python(const std::string& program)
{
    const VFTest::RunResult r = VFTest::Run({"/usr/bin/python3", "-c", program});
    if (r.status != 0) {
        ADD_FAILURE() << "python3 failed with status " << r.status;
        return {};
    }
    return r.out;
}

} // namespace zdtest
