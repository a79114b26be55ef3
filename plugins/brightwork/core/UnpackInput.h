// The bytes libarchive reads while a component's archive is unpacked.
//
// libarchive sizes its read-ahead buffer (and its decompressors their
// dictionaries) from what headers announce, before it knows whether the
// archive holds that much: a 49 KB cpio whose entry announces a 3 GB name
// makes it ask for 3 GB. So the archive reaches libarchive through this layer:
//  - gzip, bzip2 and xz are decompressed here (xz with at most
//    kDecoderMemory of dictionary and state), and never more bytes than the
//    caller's bound; libarchive itself reads only the formats (zip, cpio, tar)
//    from them;
//  - every byte handed over has first passed a HeaderGuard, which stops the
//    archive at a header that would make libarchive ask for too much memory.
// A file that is not compressed is read as it is (seekable, as zip's central
// directory needs), after the guard has read all of it once.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brightwork {

// The longest entry name a cpio (newc) header may announce.
inline constexpr uint64_t kNameFieldCeiling = uint64_t(1) << 20;
// The most records a zip's central directory may hold (each costs libarchive
// memory before the first entry is read): twice the entry limit, for the
// resource forks a zip made on the maker's system carries beside its files.
inline constexpr uint64_t kCentralRecordCeiling = 200000;
// The memory an xz decoder may take (xz -9 needs 65 MiB).
inline constexpr uint64_t kDecoderMemory = uint64_t(128) << 20;

// Watches a stream of bytes, in the order they come, for headers that would
// make libarchive ask for more memory than any archive needs:
//  - a cpio (newc) header announcing a name longer than kNameFieldCeiling,
//    in a stream that begins as such a cpio archive (the only kind libarchive
//    reads those headers from); libarchive finds headers anywhere after damage,
//    so every place that reads as one counts;
//  - a zip local header whose data is compressed with LZMA or XZ, whose
//    dictionary libarchive allocates as announced (up to 4 GiB);
//  - more than kCentralRecordCeiling zip central directory records.
// Such a header is refused even inside another file's data, where libarchive
// would never read it (a cost only archives made to look so pay).
class HeaderGuard {
public:
    // Takes the next bytes of the stream; false (with why()) when they hold a
    // refused header. Once refused, stays refused.
    bool feed(const unsigned char* data, size_t size);
    const std::string& why() const { return m_why; }

private:
    void scan(const unsigned char* data, size_t size, uint64_t offset, size_t seen);

    std::string m_why;
    uint64_t m_offset = 0;             // of the next byte fed
    std::vector<unsigned char> m_tail; // the last bytes fed: a header cut by a block's end
    std::string m_start;               // the stream's first bytes, until there are six
    bool m_newc = false;               // the stream begins as a newc cpio
    uint64_t m_centralRecords = 0;
};

// One archive's bytes for libarchive.
class UnpackInput {
public:
    enum class Failure { None, Damaged, Bound };

    UnpackInput();
    ~UnpackInput();
    UnpackInput(const UnpackInput&) = delete;
    UnpackInput& operator=(const UnpackInput&) = delete;

    // Opens the archive; a file that is not compressed is read through once
    // here, by the guard. False with failure() set.
    bool open(const std::string& path);
    int64_t fileSize() const { return m_fileSize; }
    // The most bytes a compressed archive may decompress to.
    void setStreamLimit(int64_t limit) { m_streamLimit = limit; }
    // Sets `in`'s callbacks and opens it (archive_read_open1's answer).
    int attach(struct archive* in);

    // Why the bytes stopped, when they did: damaged (a compressed stream that
    // is corrupt or cut short, a read error) or past a bound.
    Failure failure() const { return m_failure; }
    const std::string& why() const { return m_why; }

private:
    class Decoder;
    class GzipDecoder;
    class Bzip2Decoder;
    class XzDecoder;

    static la_ssize_t Read(struct archive* a, void* self, const void** buffer);
    static la_int64_t Seek(struct archive* a, void* self, la_int64_t offset, int whence);
    static la_int64_t Skip(struct archive* a, void* self, la_int64_t request);
    la_ssize_t read(struct archive* a, const void** buffer);
    void fail(Failure failure, const std::string& why);

    int m_fd = -1;
    int64_t m_fileSize = 0;
    int64_t m_streamLimit = 0;
    int64_t m_produced = 0;
    std::unique_ptr<Decoder> m_decoder;
    std::vector<unsigned char> m_block;
    HeaderGuard m_guard;
    Failure m_failure = Failure::None;
    std::string m_why;
};

} // namespace brightwork
