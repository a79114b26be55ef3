#pragma once
// Helpers of the public-key tests: hex, temporary folders, and running the
// independent oracles (/usr/bin/python3, openssl) as child processes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zdtest {

using Bytes = std::vector<uint8_t>;

inline std::string toHex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

inline Bytes fromHex(const std::string& in)
{
    std::string h;
    for (char c : in) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            h += c;
        }
    }
    if (h.size() % 2 != 0) {
        h = "0" + h;
    }
    Bytes out;
    for (size_t i = 0; i < h.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline Bytes leftPad(Bytes b, size_t n)
{
    while (b.size() < n) {
        b.insert(b.begin(), 0);
    }
    return b;
}

// A private folder removed (with its files) at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/zd_pk_XXXXXX";
        char* p = mkdtemp(tmpl);
        path_ = p != nullptr ? p : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            int rc = std::system(cmd.c_str());
            (void)rc;
        }
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a shell command line built from fixed texts and test-made file names only.
inline RunResult run(const std::string& cmd)
{
    RunResult r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Runs a Python script (written to dir) with /usr/bin/python3.
inline RunResult python(const TempDir& dir, const std::string& script, const std::string& args = "")
{
    static int counter = 0;
    std::string path = dir.file("oracle" + std::to_string(counter++) + ".py");
    writeText(path, script);
    return run("/usr/bin/python3 '" + path + "' " + args);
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

inline bool loadCurve(const std::string& name, size_t fieldBytes, size_t orderBytes, CurveParams& out)
{
    RunResult r = run("openssl ecparam -name " + name + " -param_enc explicit -text -noout");
    if (r.status != 0) return false;
    std::istringstream in(r.out);
    std::string line, label;
    std::map<std::string, std::string> hex;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ') {
            label = line.substr(0, line.find(':'));
            continue;
        }
        hex[label] += line;
    }
    Bytes g = fromHex(hex["Generator (uncompressed)"]);
    if (g.empty() || g[0] != 0x04) return false;
    size_t half = (g.size() - 1) / 2;
    out.p = leftPad(stripZeros(fromHex(hex["Prime"])), fieldBytes);
    out.a = leftPad(stripZeros(fromHex(hex["A"])), fieldBytes);
    out.b = leftPad(stripZeros(fromHex(hex["B"])), fieldBytes);
    out.gx = leftPad(stripZeros(Bytes(g.begin() + 1, g.begin() + 1 + static_cast<long>(half))), fieldBytes);
    out.gy = leftPad(stripZeros(Bytes(g.begin() + 1 + static_cast<long>(half), g.end())), fieldBytes);
    out.n = leftPad(stripZeros(fromHex(hex["Order"])), orderBytes);
    return out.p.size() == fieldBytes && out.n.size() == orderBytes;
}

} // namespace zdtest
