#pragma once
// Test helpers: hex conversion and the `openssl` / python3 command lines as oracles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zdtest {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char ch : text) {
        if (isxdigit(static_cast<unsigned char>(ch))) digits.push_back(ch);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const uint8_t* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

inline std::string toHex(const Bytes& b)
{
    return toHex(b.data(), b.size());
}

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

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/zdsymXXXXXX";
        const char* p = mkdtemp(tmpl);
        path_ = p ? p : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            [[maybe_unused]] int rc = std::system(cmd.c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs `openssl <args> -in <input> -out <output>` and returns the output bytes.
inline Bytes openssl(const std::string& args, const Bytes& input)
{
    TempDir dir;
    const std::string in = dir.path() + "/in";
    const std::string out = dir.path() + "/out";
    writeFile(in, input);
    const std::string cmd = "openssl " + args + " -in " + in + " -out " + out + " 2>" + dir.path() + "/err";
    const int rc = std::system(cmd.c_str());
    if (rc != 0) {
        ADD_FAILURE() << "openssl failed: " << cmd << "\n" << toHex(readFile(dir.path() + "/err"));
        return {};
    }
    return readFile(out);
}

// Runs a python3 program (given on the command line) and returns its standard output.
inline std::string python(const std::string& program)
{
    TempDir dir;
    const std::string script = dir.path() + "/p.py";
    writeFile(script, Bytes(program.begin(), program.end()));
    const std::string cmd = "/usr/bin/python3 " + script + " > " + dir.path() + "/out";
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "python3 failed";
        return {};
    }
    const Bytes b = readFile(dir.path() + "/out");
    return std::string(b.begin(), b.end());
}

} // namespace zdtest
