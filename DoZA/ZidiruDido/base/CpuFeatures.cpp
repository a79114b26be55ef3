/*
 * Decides whether the accelerated AES and SHA paths run, by joining a cached CPU probe with a
 * process-wide switch that can force portable code.
 */
#include "DoZA/ZidiruDido/base/CpuFeatures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zdcpu {

namespace {

// Both features stay false on other processors or when cpuid lacks the leaf. SSSE3 and SSE4.1 are
// required alongside the AES and SHA bits.
Features probe()
{
    Features f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    const bool aes = (ecx & bit_AES) != 0;
    f.aesni = aes && ssse3 && sse41;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        const bool sha = (ebx & bit_SHA) != 0;
        f.sha = sha && ssse3 && sse41;
    }
#endif
    return f;
}

bool envForcesPortable()
{
    const char* v = std::getenv("VF_CRYPTO_PORTABLE");
    // Unset, empty and "0" leave acceleration allowed; other values, even "no", force portable
    // code.
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

// -1 until first asked; then 0 or 1.
std::atomic<int> g_portable{-1};

} // namespace

const Features& cpu()
{
    static const Features features = probe();
    return features;
}

bool portable()
{
    int v = g_portable.load(std::memory_order_relaxed);
    if (v < 0) {
        int expected = -1;
        // Stores only if the value is still -1, so a concurrent setPortable is not overwritten;
        // the reload picks up whichever value won.
        g_portable.compare_exchange_strong(expected, envForcesPortable() ? 1 : 0);
        v = g_portable.load(std::memory_order_relaxed);
    }
    return v != 0;
}

void setPortable(bool on)
{
    g_portable.store(on ? 1 : 0, std::memory_order_relaxed);
}

bool useAesNi()
{
    return cpu().aesni && !portable();
}

bool useSha()
{
    return cpu().sha && !portable();
}

} // namespace zdcpu
