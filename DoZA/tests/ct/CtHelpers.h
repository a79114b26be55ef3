// Helpers shared by the constant-time check's cases: byte strings, secret inputs,
// outputs made public and compared, the result codes of the calls, a container.
#pragma once

#include "DoZA/tests/ct/CtCase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

namespace vf::ct {

using Bytes = std::vector<uint8_t>;

// Hex digits, blanks between them allowed.
inline Bytes hex(const char* text)
{
    std::string digits;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != ' ') digits += *p;
    }
    Bytes out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(uint8_t(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// The bytes, marked secret.
inline Bytes secret(Bytes bytes)
{
    Secret(bytes.data(), bytes.size());
    return bytes;
}

// Makes the bytes public (an output) and compares them.
inline void expect(const uint8_t* got, const Bytes& wanted, const char* what)
{
    Public(got, wanted.size());
    if (std::memcmp(got, wanted.data(), wanted.size()) != 0) Fail(what);
}

// Makes the result code public; anything but success fails the case.
inline void expectOk(int32_t rc, const char* what)
{
    Public(&rc, sizeof rc);
    if (rc != 0) Fail(what);
}

// A container of the algorithm layer, destroyed with the object.
struct Container {
    ZidiruDidoContainer* c;
    explicit Container(uint32_t id) : c(create_ZidiruDidoContainer(id))
    {
        if (c == nullptr) Fail("no container");
    }
    ~Container() { destroy_ZidiruDidoContainer(c); }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
};

} // namespace vf::ct
