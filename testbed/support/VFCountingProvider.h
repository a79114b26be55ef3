// A counting stand-in for the cipher behind encoded configuration values:
// XOR with 0x5A, then 1 to 16 bytes of padding (each holding the padding
// length), so outputs are whole 16-byte blocks. Shared by the tests of the
// storage front and of the property-list back end.
#pragma once

#include "framework/Cmn/Common/SCryptoProvider.h"

namespace VFTest {

class CountingProvider : public VelmoraFramework::SCryptoProvider {
public:
    using Bytes = VelmoraFramework::SDynamicBuffer<unsigned char>;

    explicit CountingProvider(bool ready = true) { setInitialized(ready); }
    int encodes = 0;
    int decodes = 0;
    Bytes lastPlaintext;
    bool failDecode = false;

    bool encodeData(const Bytes& in, Bytes& out) override
    {
        ++encodes;
        lastPlaintext = in;
        out.clear();
        for (unsigned char c : in) out.push_back(c ^ 0x5A);
        unsigned char pad = static_cast<unsigned char>(16 - in.size() % 16);
        out.insert(out.end(), pad, pad);
        return true;
    }
    bool decodeData(const Bytes& in, Bytes& out) override
    {
        ++decodes;
        if (failDecode || in.empty() || in.size() % 16 != 0 || in.back() == 0 || in.back() > 16) return false;
        out.assign(in.begin(), in.end() - in.back());
        for (unsigned char& c : out) c ^= 0x5A;
        return true;
    }
    using SCryptoProvider::decodeData;
    using SCryptoProvider::encodeData;
};

} // namespace VFTest
