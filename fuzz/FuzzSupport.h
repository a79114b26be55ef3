// Small helpers shared by the fuzz targets. Header-only, no dependency on our
// libraries.
//
//   VFFuzz::TempFolder()   a private folder (mkdtemp under $TMPDIR, else /tmp),
//                          made on first use and removed when the process exits
//   VFFuzz::WriteFile()    writes bytes to a file, replacing it
//   VF_FUZZ_CHECK(cond)    a property every input must keep: when it fails the
//                          process aborts, which libFuzzer reports as a crash
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <unistd.h>

#define VF_FUZZ_CHECK(cond)                                                               \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            dprintf(2, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);             \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

namespace VFFuzz {

namespace Inner {
inline std::string& FolderPath()
{
    static std::string path;
    return path;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

inline void RemoveFolder()
{
    if (!FolderPath().empty()) {
        nftw(FolderPath().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}
}  // namespace Inner

inline const std::string& TempFolder()
{
    std::string& path = Inner::FolderPath();
    if (path.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vf-fuzz.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        std::atexit(Inner::RemoveFolder);
    }
    return path;
}

// False when the file cannot be written completely.
inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

}  // namespace VFFuzz
