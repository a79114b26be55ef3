#pragma once
// Helpers of the public-key tests over the shared test tools: the oracles
// (/usr/bin/python3, openssl) run as child processes, DER encoders and the
// named curves' parameters.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "testbed/support/VFTestTools.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zdtest {

using VFTest::Bytes;
using VFTest::FromHex;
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

// Runs openssl with the given arguments; its error output joins the answer.
inline RunResult openssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    return VFTest::Run(args, {.input = {}, .mergeErrors = true, .inheritEnvironment = true, .environment = {}});
}

// Runs a Python script (fed on standard input) with /usr/bin/python3.
inline RunResult python(const std::string& script, std::vector<std::string> args = {})
{
    args.insert(args.begin(), {"/usr/bin/python3", "-"});
    return VFTest::Run(args, {.input = script, .mergeErrors = true, .inheritEnvironment = true, .environment = {}});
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

// The PEM text of DER bytes under `label` (e.g. "PUBLIC KEY"); empty when openssl fails.
inline std::string pemOf(const std::string& label, const Bytes& der)
{
    const VFTest::RunOptions options{.input = std::string(der.begin(), der.end()),
                                     .mergeErrors = false,
                                     .inheritEnvironment = true,
                                     .environment = {}};
    RunResult r = VFTest::Run({"openssl", "base64"}, options);
    if (r.status != 0) {
        return "";
    }
    return "-----BEGIN " + label + "-----\n" + r.out + "-----END " + label + "-----\n";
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

// Explicit parameters of a named curve as OpenSSL prints them; values big-endian,
// p, a, b and the base point padded to the field size, the order to orderBytes.
struct CurveParams {
    Bytes p, a, b, gx, gy, n;
};

inline Bytes stripZeros(Bytes b)
{
    while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
    return b;
}

// The fields of OpenSSL's -text output: each unindented "Label:" line names the
// (hex) lines indented under it.
inline std::map<std::string, std::string> textFields(const std::string& text)
{
    std::istringstream in(text);
    std::string line, label;
    std::map<std::string, std::string> fields;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ') {
            label = line.substr(0, line.find(':'));
            continue;
        }
        fields[label] += line;
    }
    return fields;
}

inline bool loadCurve(const std::string& name, size_t fieldBytes, size_t orderBytes, CurveParams& out)
{
    RunResult r = openssl({"ecparam", "-name", name, "-param_enc", "explicit", "-text", "-noout"});
    if (r.status != 0) return false;
    std::map<std::string, std::string> hex = textFields(r.out);
    Bytes g = FromHex(hex["Generator (uncompressed)"]);
    if (g.empty() || g[0] != 0x04) return false;
    size_t half = (g.size() - 1) / 2;
    out.p = leftPad(stripZeros(FromHex(hex["Prime"])), fieldBytes);
    out.a = leftPad(stripZeros(FromHex(hex["A"])), fieldBytes);
    out.b = leftPad(stripZeros(FromHex(hex["B"])), fieldBytes);
    out.gx = leftPad(stripZeros(Bytes(g.begin() + 1, g.begin() + 1 + static_cast<long>(half))), fieldBytes);
    out.gy = leftPad(stripZeros(Bytes(g.begin() + 1 + static_cast<long>(half), g.end())), fieldBytes);
    out.n = leftPad(stripZeros(FromHex(hex["Order"])), orderBytes);
    return out.p.size() == fieldBytes && out.n.size() == orderBytes;
}

} // namespace zdtest
