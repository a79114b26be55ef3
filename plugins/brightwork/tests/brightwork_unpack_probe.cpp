// Unpacks one archive as Brightwork does, in a process of its own, and
// reports what it cost, one "key value" line each:
//   ok        1 or 0
//   error     why it failed (empty when ok)
//   entries   entries counted; accounted: bytes counted against the limit
//   disk      what the tree took on disk when a bound stopped it, before its
//             clean-up (-1: no clean-up); left: entries left afterwards
//   largest   the largest single allocation asked for (bytes)
//   rss       the process's peak resident memory (KiB; VmHWM, as getrusage's
//             peak includes the parent's before exec)
//
// usage: brightwork_unpack_probe ARCHIVE DESTINATION [--address-space-mb N]
//   --address-space-mb: the unpacking may add at most N MiB of address space
//   (RLIMIT_AS over what the process has when it starts); ignored under
//   AddressSanitizer, which reserves terabytes.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "plugins/brightwork/core/Unpacker.h"
#include "plugins/brightwork/tests/UnpackTestTools.h"

namespace {

std::atomic<size_t> g_largest{0};

void Note(size_t size)
{
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void MallocHook(const volatile void*, size_t size)
{
    Note(size);
}
void FreeHook(const volatile void*) {}
bool InstallHook()
{
    return __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook) != 0;
}
constexpr bool kAddressSanitizer = true;
} // namespace
#else
// glibc's allocator under its own names: what the process (libarchive and the
// codecs included) asks malloc, calloc and realloc for passes here first.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* pointer, size_t size);
extern "C" void* malloc(size_t size)
{
    Note(size);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    Note(count != 0 && size > SIZE_MAX / count ? SIZE_MAX : count * size);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, size_t size)
{
    Note(size);
    return __libc_realloc(pointer, size);
}
namespace {
bool InstallHook()
{
    return true;
}
constexpr bool kAddressSanitizer = false;
} // namespace
#endif

namespace {

// A figure of /proc/self/status (KiB): "VmSize:", "VmHWM:".
long StatusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: brightwork_unpack_probe ARCHIVE DESTINATION [--address-space-mb N]\n");
        return 2;
    }
    long addressSpaceMiB = 0;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--address-space-mb") == 0) addressSpaceMiB = std::atol(argv[i + 1]);
    }
    if (!InstallHook()) {
        std::fprintf(stderr, "brightwork_unpack_probe: no allocation hook\n");
        return 2;
    }
    brightwork::SetUnpackConsoleForTesting([](const std::string&) {});
    int64_t disk = -1;
    brightwork::SetUnpackCleanUpInspectorForTesting(
        [&disk](const std::string& destination) { disk = unpacktest::Measure(destination).bytes; });
    if (addressSpaceMiB > 0 && !kAddressSanitizer) {
        const long now = StatusKiB("VmSize:");
        const rlim_t limit = (static_cast<rlim_t>(now) << 10) + (static_cast<rlim_t>(addressSpaceMiB) << 20);
        const struct rlimit bound = {limit, limit};
        if (now < 0 || ::setrlimit(RLIMIT_AS, &bound) != 0) {
            std::fprintf(stderr, "brightwork_unpack_probe: cannot limit the address space\n");
            return 2;
        }
    }
    g_largest = 0;
    const brightwork::UnpackResult result = brightwork::UnpackArchive(argv[1], argv[2]);
    std::printf("ok %d\nerror %s\nentries %zu\naccounted %lld\ndisk %lld\nleft %lld\nlargest %zu\nrss %ld\n",
                result.ok ? 1 : 0, result.error.c_str(), result.entries, static_cast<long long>(result.accountedBytes),
                static_cast<long long>(disk), static_cast<long long>(unpacktest::Measure(argv[2]).entries),
                g_largest.load(), StatusKiB("VmHWM:"));
    return 0;
}
