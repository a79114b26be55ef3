// The framework's printf engine (narrow and wide) with arbitrary format strings
// over a fixed argument list, into bounded buffers of every small size.
//
// Input: one control byte, then the format. Control bit 0: the wide engine;
// bit 1: the wide format is made of 32-bit units of the input (else one unit per
// byte); bits 2-7: the buffer size in characters (0 to 63).
//
// The argument list suits any conversion the engine knows. It is built for the
// x86-64 System V calling convention: integers and pointers are read from one
// sequence of 8-byte slots and doubles from another until the registers run out,
// then both from the stack in call order. Every integer or pointer slot holds
// the same pointer to a text that reads as a narrow and as a wide string (so
// %d, %u, %x, %o, %c, %s, %ts and %ls all find what they expect); the double
// slots hold the values %f finds hardest; the stack slots hold that pointer too,
// which is also a valid double. A conversion takes at most one argument and
// starts with '%', so the format is cut after kMaxPercents of them: more
// arguments than that are never read.
//
// The engine must stay inside the buffer (a heap block of its exact size),
// terminate it, and report no more characters than the buffer could hold.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <vector>

#include "framework/Cmn/Common/VFStringRoutines.h"
#include "fuzz/FuzzSupport.h"

using namespace VelmoraFramework;

namespace {

constexpr size_t kMaxPercents = 32;

// Reads as the narrow string "\xE2\x82" and as the wide string L"\x82E2 z": a
// text that is both, terminated in both readings.
const wchar_t kUniversalText[] = {static_cast<wchar_t>(0x82E2), L' ', L'z', 0};

size_t g_size = 0;
char* g_narrow = nullptr;
wchar_t* g_wide = nullptr;

int NarrowEngine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VFStringRoutines::VSnprintf(g_narrow, g_size, format, args);
    va_end(args);
    return n;
}

int WideEngine(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = VFStringRoutines::VSnprintf(g_wide, g_size, format, args);
    va_end(args);
    return n;
}

// Calls `engine` with five integer/pointer register slots, eight double register
// slots and kMaxPercents stack slots.
template <class Char, class Engine>
int Run(Engine engine, const Char* format)
{
    const void* p = kUniversalText;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return engine(format, p, p, p, p, p,                                          // integer registers
                  0.0, -0.0, 1.5, -123.456789, 0.99999999999, DBL_MAX, nan, -inf, // double registers
                  p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,                 // the stack
                  p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p);
}

template <class Char>
void CutAfterPercents(std::vector<Char>& format)
{
    size_t percents = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == Char('%') && ++percents > kMaxPercents) {
            format.resize(i);
            break;
        }
    }
    format.push_back(Char(0));
}

template <class Char>
void CheckResult(const Char* buffer, size_t size, int written)
{
    VF_FUZZ_CHECK(written >= 0);
    if (size == 0) {
        VF_FUZZ_CHECK(written == 0);
        return;
    }
    VF_FUZZ_CHECK(static_cast<size_t>(written) <= size - 1);
    // Terminated right after what was written (a written character may itself be
    // zero, from %c).
    VF_FUZZ_CHECK(buffer[written] == Char(0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const unsigned control = data[0];
    const bool wide = control & 1;
    const bool wideUnits = control & 2;
    g_size = control >> 2;
    ++data;
    --size;

    if (!wide) {
        std::vector<char> format(data, data + size);
        CutAfterPercents(format);
        g_narrow = new char[g_size ? g_size : 1];
        const int n = Run<char>(NarrowEngine, format.data());
        CheckResult(g_narrow, g_size, n);
        delete[] g_narrow;
        return 0;
    }

    std::vector<wchar_t> format;
    if (wideUnits) {
        format.resize(size / sizeof(wchar_t));
        if (!format.empty()) std::memcpy(format.data(), data, format.size() * sizeof(wchar_t));
    } else {
        format.assign(data, data + size);
    }
    CutAfterPercents(format);
    g_wide = new wchar_t[g_size ? g_size : 1];
    const int n = Run<wchar_t>(WideEngine, format.data());
    CheckResult(g_wide, g_size, n);
    delete[] g_wide;
    return 0;
}
