#pragma once
// Helpers of the public-key tests over the shared test tools: DER encoders and
// the named curves' published parameters. The reference programs (openssl,
// /usr/bin/python3) come from testbed/support/VFOracles.h.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/support/VFVectors.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zdtest {

using VFTest::Bytes;
using VFTest::FromHex;
using VFTest::Openssl;
using VFTest::Python;
using VFTest::ReadFile;
using VFTest::RunResult;
using VFTest::TempDir;
using VFTest::ToHex;
using VFTest::WriteFile;

struct Destroy {
    void operator()(ZidiruDidoContainer* c) const { destroy_ZidiruDidoContainer(c); }
};
using ContainerPtr = std::unique_ptr<ZidiruDidoContainer, Destroy>;

// SHA-1 of "abc", the message of the published signature examples.
inline const Bytes kHash = FromHex("a9993e364706816aba3e25717850c26c9cd0d89d");

inline Bytes leftPad(Bytes b, size_t n)
{
    while (b.size() < n) {
        b.insert(b.begin(), 0);
    }
    return b;
}

inline Bytes stripZeros(Bytes b)
{
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
}

// DER helpers for signatures and keys.
inline Bytes derLength(size_t n)
{
    if (n < 128) return {static_cast<uint8_t>(n)};
    if (n < 256) return {0x81, static_cast<uint8_t>(n)};
    return {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

inline Bytes derTag(uint8_t tag, const Bytes& body)
{
    Bytes out{tag};
    Bytes l = derLength(body.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes derInteger(Bytes v)
{
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    if (v.empty()) v.push_back(0);
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return derTag(0x02, v);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// DER SEQUENCE { INTEGER r, INTEGER s } of a raw signature r || s (halves of equal length).
inline Bytes derSignatureOf(const Bytes& sig)
{
    const auto half = sig.begin() + static_cast<long>(sig.size() / 2);
    return derTag(0x30, concat({derInteger(Bytes(sig.begin(), half)), derInteger(Bytes(half, sig.end()))}));
}

// The PEM text of DER bytes under `label` (e.g. "PUBLIC KEY"), in lines of 64.
inline std::string pemOf(const std::string& label, const Bytes& der)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < der.size(); i += 3) {
        const uint32_t chunk = (uint32_t(der[i]) << 16) | (i + 1 < der.size() ? uint32_t(der[i + 1]) << 8 : 0) |
                               (i + 2 < der.size() ? uint32_t(der[i + 2]) : 0);
        text += digits[(chunk >> 18) & 63];
        text += digits[(chunk >> 12) & 63];
        text += i + 1 < der.size() ? digits[(chunk >> 6) & 63] : '=';
        text += i + 2 < der.size() ? digits[chunk & 63] : '=';
        if (text.size() % 65 == 64) text += '\n';
    }
    if (text.empty() || text.back() != '\n') text += '\n';
    return "-----BEGIN " + label + "-----\n" + text + "-----END " + label + "-----\n";
}

// Parses DER SEQUENCE { INTEGER r, INTEGER s } into two values of n bytes each.
inline bool derSignature(const Bytes& der, size_t n, Bytes& r, Bytes& s)
{
    size_t i = 0;
    auto len = [&](size_t& pos) -> size_t {
        size_t l = der.at(pos++);
        if (l & 0x80) {
            size_t c = l & 0x7F;
            l = 0;
            while (c-- > 0) l = (l << 8) | der.at(pos++);
        }
        return l;
    };
    if (der.size() < 8 || der[i++] != 0x30) return false;
    len(i);
    Bytes* outs[2] = {&r, &s};
    for (Bytes* o : outs) {
        if (der.at(i++) != 0x02) return false;
        size_t l = len(i);
        Bytes v(der.begin() + static_cast<long>(i), der.begin() + static_cast<long>(i + l));
        i += l;
        while (v.size() > n && v[0] == 0) v.erase(v.begin());
        if (v.size() > n) return false;
        *o = leftPad(v, n);
    }
    return true;
}

// The published parameters of a named curve (SEC 2 names: secp160r1,
// secp192r1); values big-endian, p, a, b and the base point led by zeros to
// fieldBytes, the order to orderBytes (false when one is longer).
struct CurveParams {
    Bytes p, a, b, gx, gy, n;
};

inline bool loadCurve(const std::string& name, size_t fieldBytes, size_t orderBytes, CurveParams& out)
{
    const std::vector<VFTest::Vector> curve = VFTest::ReadVectors(VF_CRYPTO_VECTORS "/sec2-curves.vec").Group(name);
    if (curve.size() != 1) return false;
    const VFTest::Vector& v = curve[0];
    out = {leftPad(v.Hex("p"), fieldBytes),  leftPad(v.Hex("a"), fieldBytes),  leftPad(v.Hex("b"), fieldBytes),
           leftPad(v.Hex("Gx"), fieldBytes), leftPad(v.Hex("Gy"), fieldBytes), leftPad(v.Hex("n"), orderBytes)};
    for (const Bytes* value : {&out.p, &out.a, &out.b, &out.gx, &out.gy}) {
        if (value->size() != fieldBytes) return false;
    }
    return out.n.size() == orderBytes;
}

} // namespace zdtest
