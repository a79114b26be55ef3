// Small helpers shared by the fuzz targets. Header-only, no dependency on our
// libraries.
//
//   VFFuzz::TempFolder()   a private folder (mkdtemp), made on first use and
//                          removed when the process exits
//   VFFuzz::WriteFile()    writes bytes to a file, replacing it
//   VFFuzz::QuietStandardStreams()
//                          points the C library's stdout and stderr streams at
//                          /dev/null, for code that prints on every input
//   VF_FUZZ_CHECK(cond)    a property every input must keep: when it fails the
//                          process aborts, which libFuzzer reports as a crash
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define VF_FUZZ_CHECK(cond)                                                                                            \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            dprintf(2, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                        \
            std::abort();                                                                                              \
        }                                                                                                              \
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

// Folders of earlier runs that died (a crash ends a run without its exit
// handlers): "vf-fuzz-<pid>-..." of a process that no longer exists.
inline void RemoveStaleFolders(const std::string& base)
{
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        unsigned long pid = 0;
        int end = 0;
        if (std::sscanf(entry->d_name, "vf-fuzz-%lu-%n", &pid, &end) == 1 && end > 0 && pid > 0 &&
            kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            nftw((base + "/" + entry->d_name).c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    closedir(dir);
}
} // namespace Inner

// The base is $TMPDIR, else /dev/shm (memory: the parsers that read files run
// many times faster there than on a busy disk), else /tmp.
inline const std::string& TempFolder()
{
    std::string& path = Inner::FolderPath();
    if (path.empty()) {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string base = tmpdir != nullptr && *tmpdir != '\0'   ? tmpdir
                           : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm"
                                                                  : "/tmp";
        Inner::RemoveStaleFolders(base);
        std::string pattern = base + "/vf-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        std::atexit(Inner::RemoveFolder);
    }
    return path;
}

// Only the stream objects change: libFuzzer prints through its own copy of the
// old stderr stream, and the sanitizers and VF_FUZZ_CHECK write to descriptor 2
// directly, so findings are still reported.
inline void QuietStandardStreams()
{
    FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) {
        std::perror("/dev/null");
        std::abort();
    }
    stdout = null;
    stderr = null;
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

} // namespace VFFuzz
