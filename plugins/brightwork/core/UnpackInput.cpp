/*
 * Opens one archive file and serves its bytes to libarchive block by block. open() recognises the
 * compression from the first bytes: a compressed file gets a Decoder, any other is run through the
 * HeaderGuard at once. attach() then registers the callbacks, and for a compressed file read()
 * takes a block from the decoder, checks it against the stream limit and the guard, and only then
 * hands it over. All of them share one file descriptor and its position, and the first failure is
 * kept and ends the reading. The order is open(), setStreamLimit() for compressed input, then
 * attach().
 */
#include "plugins/brightwork/core/UnpackInput.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace brightwork {

namespace {

constexpr size_t kBlock = size_t(1) << 20; // read from the file, handed to libarchive
// Six characters of magic and thirteen fields of eight hex digits: 6 + 13 x 8 = 110. Eleven fields
// stand before the name size, hence 6 + 11 x 8 = 94 below.
constexpr size_t kNewcHeader = 110;
constexpr size_t kNewcNameSize = 94;    // where a newc header's name size is
constexpr size_t kLocalMethod = 8;      // where a zip local header's method is
// A zip header is looked at for 10 bytes at most, so a window sized for newc covers both kinds.
constexpr size_t kWindow = kNewcHeader; // the longest header looked at

bool IsHex(const unsigned char* text, size_t size)
{
    return std::all_of(text, text + size, [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The text must have passed IsHex, as other characters would give a meaningless number. Eight
// digits, the size used here, fit easily: "00000100" gives 256.
uint64_t Hex(const unsigned char* text, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = text[i];
        // Setting bit 0x20 turns A-F into a-f, so both cases share one formula: 'B' becomes 'b',
        // which gives 11.
        value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

// Reads up to `size` bytes at `offset`; -1 on a read error.
ssize_t ReadAt(int fd, unsigned char* buffer, size_t size, int64_t offset)
{
    size_t done = 0;
    while (done < size) {
        // pread leaves the file position alone. The detection and the guard's pass in open()
        // therefore don't move it, and the later plain reads still begin at byte 0.
        const ssize_t n =
            ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Where `needle` next begins in [from, end), looked for by its byte at `key`
// (one that is rare in what it is looked for in: memchr is fast).
const unsigned char* Find(const unsigned char* from, const unsigned char* end, std::string_view needle, size_t key)
{
    // Starting `key` bytes in keeps `start` from falling before `from`. A needle cut off by `end`
    // is not reported; the caller has to look again when more bytes are there.
    for (const unsigned char* p = from + key; p < end; ++p) {
        p = static_cast<const unsigned char*>(std::memchr(p, needle[key], static_cast<size_t>(end - p)));
        if (p == nullptr) break;
        const unsigned char* start = p - key;
        if (static_cast<size_t>(end - start) >= needle.size() &&
            std::memcmp(start, needle.data(), needle.size()) == 0) {
            return start;
        }
    }
    return nullptr;
}

enum class Compression { None, Gzip, Bzip2, Xz };

// Needs up to 10 bytes to tell the kinds apart. A file too short for a signature, an empty one
// included, counts as not compressed.
Compression Detect(const unsigned char* p, size_t size)
{
    if (size >= 3 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8) return Compression::Gzip;
    // "BZh", the block size, then a block's or the stream end's signature.
    if (size >= 10 && std::memcmp(p, "BZh", 3) == 0 && p[3] >= '1' && p[3] <= '9' &&
        (std::memcmp(p + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
         std::memcmp(p + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0)) {
        return Compression::Bzip2;
    }
    // The literal is split after \xFD because a hex escape takes every hex digit that follows and
    // would swallow the 7. The size is given as 6 so that the closing zero byte is compared too.
    if (size >= 6 && std::memcmp(p,
                                 "\xFD"
                                 "7zXZ\0",
                                 6) == 0)
        return Compression::Xz;
    return Compression::None;
}

} // namespace

// ---------------------------------------------------------------- the guard

bool HeaderGuard::feed(const unsigned char* data, size_t size)
{
    if (!m_why.empty()) return false;
    // The magic may arrive in pieces, so up to six bytes are gathered over several calls. No newc
    // header can be complete before 110 bytes have come, so m_newc is settled before it is needed.
    if (m_start.size() < 6) {
        m_start.append(reinterpret_cast<const char*>(data), std::min(size, 6 - m_start.size()));
        m_newc = m_start == "070701" || m_start == "070702";
    }
    // Headers that began in the bytes before and end in these.
    if (!m_tail.empty() && size > 0) {
        // The kept tail is joined with at most 109 new bytes, enough to complete any header that
        // began in the tail. The offset passed is that of the tail's first byte, so the positions
        // in the messages stay those of the stream.
        std::vector<unsigned char> join(m_tail);
        join.insert(join.end(), data, data + std::min(size, kWindow - 1));
        scan(join.data(), join.size(), m_offset - m_tail.size(), m_tail.size());
    }
    // With `seen` 0 this takes the headers lying wholly in the new bytes. Together with the joined
    // scan each header is looked at once, which keeps the count of central records right.
    if (m_why.empty()) scan(data, size, m_offset, 0);
    if (size >= kWindow - 1) {
        // 109 bytes are kept, one fewer than the longest header: one that began earlier has
        // already been complete.
        m_tail.assign(data + size - (kWindow - 1), data + size);
    } else {
        m_tail.insert(m_tail.end(), data, data + size);
        // Small pieces add up in the tail, so only its oldest bytes beyond 109 are dropped.
        if (m_tail.size() > kWindow - 1) m_tail.erase(m_tail.begin(), m_tail.end() - (kWindow - 1));
    }
    m_offset += size;
    return m_why.empty();
}

// Looks at the headers that start in `data` and end within it; when `seen`
// is not 0, only at those that start in the first `seen` bytes (looked at
// before) and end past them.
void HeaderGuard::scan(const unsigned char* data, size_t size, uint64_t offset, size_t seen)
{
    // With `seen` 109, a newc header at 100 ends at 210 and is due once the joined bytes reach
    // that far. A 10-byte one at 90 ends at 100, lay wholly in the earlier bytes and is skipped.
    const auto due = [&](size_t at, size_t length) {
        return at + length <= size && (seen == 0 || (at < seen && at + length > seen));
    };
    if (m_newc) {
        for (const unsigned char* p = data; m_why.empty();) {
            // Searches by the '7', as runs of '0' are common in cpio headers and padding.
            p = Find(p, data + size, "07070", 1);
            if (p == nullptr) break;
            const size_t at = static_cast<size_t>(p - data);
            // Moves on by one byte only, since matches can overlap: in "07070701" the text at 0
            // matches but has the wrong sixth character, and the real magic begins at 2.
            ++p;
            if (!due(at, kNewcHeader) || (data[at + 5] != '1' && data[at + 5] != '2') ||
                !IsHex(data + at, kNewcHeader)) {
                continue;
            }
            // IsHex has just covered the whole header, so these eight characters are valid digits.
            // "00100000" is 1048576 and passes; "00100001" is refused.
            const uint64_t name = Hex(data + at + kNewcNameSize, 8);
            if (name > kNameFieldCeiling) {
                m_why = "the entry header at byte " + std::to_string(offset + at) + " announces a name of " +
                        std::to_string(name) + " bytes, more than the " + std::to_string(kNameFieldCeiling) +
                        " any archive needs";
            }
        }
    }
    // Runs for every stream, whatever it begins with, and stops as soon as a reason is set.
    for (const unsigned char* p = data; m_why.empty();) {
        p = Find(p, data + size, "PK", 1);
        if (p == nullptr) break;
        const size_t at = static_cast<size_t>(p - data);
        ++p;
        // Later matches would lie even nearer the end, so the search can stop. A signature cut
        // here is found in the joined scan of the next feed.
        if (at + 4 > size) break;
        if (data[at + 2] == 3 && data[at + 3] == 4 && due(at, kLocalMethod + 2)) {
            // The method is stored low byte first: 0x5F 0x00 reads as 95.
            const unsigned method = data[at + kLocalMethod] | unsigned(data[at + kLocalMethod + 1]) << 8;
            if (method == 14 || method == 95) {
                m_why = "the zip entry at byte " + std::to_string(offset + at) + " is compressed with " +
                        (method == 14 ? "LZMA" : "XZ") + ", which is not unpacked";
            }
        } else if (data[at + 2] == 1 && data[at + 3] == 2 && due(at, 4)) {
            // Only the four signature bytes have to be present for a record to count. The 200000th
            // record passes and the next one is refused.
            if (++m_centralRecords > kCentralRecordCeiling) {
                m_why =
                    "its zip central directory holds more than " + std::to_string(kCentralRecordCeiling) + " records";
            }
        }
    }
}

// ---------------------------------------------------------------- decoders

// Decompresses the file's bytes from its start: one stream, or several one
// after the other (bytes after the last are ignored, as the codecs' own tools
// do, unless the codec itself reads them).
class UnpackInput::Decoder {
public:
    // The descriptor is borrowed, and UnpackInput closes it. `again` holds the bytes by which a
    // following stream is recognised; when it is empty, the first stream end is final.
    Decoder(int fd, std::string name, std::string again)
        : m_fd(fd), m_in(kBlock), m_name(std::move(name)), m_again(std::move(again))
    {}
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Fills `out` with up to `room` bytes: how many (0 at the end), or -1
    // with `why` (and bound() when it was a bound that stopped it).
    ssize_t decode(unsigned char* out, size_t room, std::string& why)
    {
        // A step may use input without giving output, as when it reads a header, so the loop goes
        // on until there are bytes to return. Returning 0 earlier would read as the end of the
        // data.
        while (!m_done) {
            // Covers a codec that could not be set up and a restart that failed further down.
            if (!m_ready) {
                why = "out of memory";
                return -1;
            }
            // At the file's end this succeeds with nothing available. The codec is then called
            // with empty input, so it can still give out what it holds or show that the data is
            // cut short.
            if (!want(1, why)) return -1;
            size_t left = m_avail;
            size_t space = room;
            const Step step = code(m_in.data() + m_next, left, out, space, why);
            // code() leaves in `left` and `space` what it did not use, so the differences are what
            // it took and what it made.
            const size_t consumed = m_avail - left;
            const size_t made = room - space;
            m_next += consumed;
            m_avail -= consumed;
            if (step == Step::Failed) return -1;
            if (step == Step::StreamEnd) {
                // Another stream may follow.
                if (!want(m_again.size(), why)) return -1;
                // Whatever follows the last stream without this signature is ignored, not treated
                // as damage. Fewer bytes than the signature can only mean the file's end here.
                if (m_again.empty() || m_avail < m_again.size() ||
                    std::memcmp(m_in.data() + m_next, m_again.data(), m_again.size()) != 0) {
                    m_done = true;
                } else {
                    m_ready = restart();
                }
            } else if (made == 0 && consumed == 0) {
                // Neither input used nor output made would repeat forever. With all input spent
                // the stream was cut short; otherwise the codec is stuck on what it has.
                why = "its " + m_name + " data " + (ended() ? "ends too soon" : "is damaged");
                return -1;
            }
            // The last bytes of a stream are returned even when m_done has just been set; the next
            // call then gives 0.
            if (made > 0) return static_cast<ssize_t>(made);
        }
        return 0;
    }
    bool bound() const { return m_bound; }

protected:
    enum class Step { Going, StreamEnd, Failed };
    // Decompresses from `in` (`left`: its bytes, then those not used) into
    // `out` (`space`: its room, then what is left of it).
    virtual Step code(const unsigned char* in, size_t& left, unsigned char* out, size_t& space, std::string& why) = 0;
    // Ready for another stream.
    virtual bool restart() { return false; }
    // Both parts are needed: the file may be read to its end while bytes still wait in the buffer.
    bool ended() const { return m_eof && m_avail == 0; }

    // Also tells the gzip and bzip2 destructors whether there is a codec state to release.
    bool m_ready = false;
    bool m_bound = false;

private:
    // At least `count` bytes unused, fewer only at the file's end.
    bool want(size_t count, std::string& why)
    {
        if (m_avail >= count || m_eof) return true;
        // Moves the unused bytes to the front, so the whole rest of the buffer is free for
        // reading. This matters when a stream's signature is split between two reads.
        std::memmove(m_in.data(), m_in.data() + m_next, m_avail);
        m_next = 0;
        while (m_avail < count && !m_eof) {
            const ssize_t n = ::read(m_fd, m_in.data() + m_avail, m_in.size() - m_avail);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                return false;
            }
            if (n == 0) m_eof = true;
            m_avail += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd;
    std::vector<unsigned char> m_in;
    // The unused input is the m_avail bytes that begin at m_next.
    size_t m_next = 0;
    size_t m_avail = 0;
    bool m_eof = false;
    bool m_done = false;
    std::string m_name;
    std::string m_again; // how another stream begins
};

class UnpackInput::GzipDecoder : public Decoder {
public:
    explicit GzipDecoder(int fd) : Decoder(fd, "gzip", "\x1F\x8B")
    {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its
        // own format.
        m_ready = ::inflateInit2(&m_z, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipDecoder() override
    {
        if (m_ready) ::inflateEnd(&m_z);
    }

private:
    Step code(const unsigned char* in, size_t& left, unsigned char* out, size_t& space, std::string& why) override
    {
        m_z.next_in = const_cast<unsigned char*>(in);
        m_z.avail_in = static_cast<uInt>(left);
        m_z.next_out = out;
        m_z.avail_out = static_cast<uInt>(space);
        const int r = ::inflate(&m_z, Z_NO_FLUSH);
        left = m_z.avail_in;
        space = m_z.avail_out;
        if (r == Z_STREAM_END) return Step::StreamEnd;
        // Z_BUF_ERROR only says that no progress was possible. decode() sees this from the counts
        // and decides whether the data ended or is damaged.
        if (r == Z_OK || r == Z_BUF_ERROR) return Step::Going;
        why = "its gzip data is damaged (" + std::string(m_z.msg != nullptr ? m_z.msg : "inflate") + ")";
        return Step::Failed;
    }
    // Keeps the allocated state and its gzip setting, so the next stream needs no new setup.
    bool restart() override { return ::inflateReset(&m_z) == Z_OK; }

    z_stream m_z{};
};

class UnpackInput::Bzip2Decoder : public Decoder {
public:
    explicit Bzip2Decoder(int fd) : Decoder(fd, "bzip2", "BZh")
    {
        m_ready = ::BZ2_bzDecompressInit(&m_s, 0, 0) == BZ_OK;
    }
    ~Bzip2Decoder() override
    {
        if (m_ready) ::BZ2_bzDecompressEnd(&m_s);
    }

private:
    Step code(const unsigned char* in, size_t& left, unsigned char* out, size_t& space, std::string& why) override
    {
        m_s.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
        m_s.avail_in = static_cast<unsigned>(left);
        m_s.next_out = reinterpret_cast<char*>(out);
        m_s.avail_out = static_cast<unsigned>(space);
        const int r = ::BZ2_bzDecompress(&m_s);
        left = m_s.avail_in;
        space = m_s.avail_out;
        if (r == BZ_STREAM_END) return Step::StreamEnd;
        // bzip2 also answers BZ_OK when input runs out in the middle of a stream; decode() notices
        // that as a step without progress.
        if (r == BZ_OK) return Step::Going;
        why = "its bzip2 data is damaged (" + std::to_string(r) + ")";
        return Step::Failed;
    }
    // libbz2 has no reset, so the state is released and set up anew. If that fails, m_ready
    // becomes false and the destructor does not release it a second time.
    bool restart() override
    {
        ::BZ2_bzDecompressEnd(&m_s);
        m_s = bz_stream{};
        return ::BZ2_bzDecompressInit(&m_s, 0, 0) == BZ_OK;
    }

    bz_stream m_s{};
};

// xz, with at most kDecoderMemory (liblzma reads the streams that follow).
class UnpackInput::XzDecoder : public Decoder {
public:
    explicit XzDecoder(int fd) : Decoder(fd, "xz", "")
    {
        // LZMA_CONCATENATED makes liblzma go through following streams itself, which is why the
        // signature passed to the base is empty and restart() is not overridden.
        m_ready = ::lzma_stream_decoder(&m_s, kDecoderMemory, LZMA_CONCATENATED) == LZMA_OK;
    }
    // Needs no m_ready check: lzma_end accepts a stream that was only initialised with
    // LZMA_STREAM_INIT.
    ~XzDecoder() override { ::lzma_end(&m_s); }

private:
    Step code(const unsigned char* in, size_t& left, unsigned char* out, size_t& space, std::string& why) override
    {
        m_s.next_in = in;
        m_s.avail_in = left;
        m_s.next_out = out;
        m_s.avail_out = space;
        // In concatenated mode liblzma reports the stream end only after LZMA_FINISH, as more
        // streams might follow. It is passed once the file is read out and no input is left.
        const lzma_ret r = ::lzma_code(&m_s, ended() ? LZMA_FINISH : LZMA_RUN);
        left = m_s.avail_in;
        space = m_s.avail_out;
        switch (r) {
        case LZMA_STREAM_END: return Step::StreamEnd;
        case LZMA_OK: return Step::Going;
        case LZMA_MEMLIMIT_ERROR:
            why = "its xz data needs " + std::to_string(::lzma_memusage(&m_s)) +
                  " bytes of memory to decompress, more than the " + std::to_string(kDecoderMemory) + " allowed";
            // Lets read() report a bound instead of damage: the data may be sound but needs too
            // much memory.
            m_bound = true;
            return Step::Failed;
        case LZMA_BUF_ERROR: why = "its xz data ends too soon"; return Step::Failed;
        case LZMA_MEM_ERROR: why = "out of memory"; return Step::Failed;
        default: why = "its xz data is damaged (" + std::to_string(static_cast<int>(r)) + ")"; return Step::Failed;
        }
    }

    lzma_stream m_s = LZMA_STREAM_INIT;
};

// ---------------------------------------------------------------- the input

UnpackInput::UnpackInput() = default;

UnpackInput::~UnpackInput()
{
    m_decoder.reset();
    if (m_fd >= 0) ::close(m_fd);
}

void UnpackInput::fail(Failure failure, const std::string& why)
{
    // The first reason stays, so later calls can't replace the cause with one of its consequences.
    if (m_failure != Failure::None) return;
    m_failure = failure;
    m_why = why;
}

// Meant for one call per object: the descriptor, the guard and the counters are not reset here.
bool UnpackInput::open(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        fail(Failure::Damaged, path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(Failure::Damaged, path + ": not a regular file");
        return false;
    }
    m_fileSize = st.st_size;
    m_block.resize(kBlock);
    // Ten bytes is the most Detect looks at, for bzip2.
    unsigned char start[10] = {};
    const ssize_t got = ReadAt(m_fd, start, sizeof start, 0);
    if (got < 0) {
        fail(Failure::Damaged, path + ": " + std::strerror(errno));
        return false;
    }
    switch (Detect(start, static_cast<size_t>(got))) {
    // For the compressed kinds only the start has been read so far. Damage further in shows up
    // later, in read().
    case Compression::Gzip: m_decoder = std::make_unique<GzipDecoder>(m_fd); return true;
    case Compression::Bzip2: m_decoder = std::make_unique<Bzip2Decoder>(m_fd); return true;
    case Compression::Xz: m_decoder = std::make_unique<XzDecoder>(m_fd); return true;
    case Compression::None: break;
    }
    // Read as it is: the guard reads all of it first, as libarchive may read
    // any part of it in any order.
    for (int64_t offset = 0;;) {
        const ssize_t n = ReadAt(m_fd, m_block.data(), m_block.size(), offset);
        if (n < 0) {
            fail(Failure::Damaged, path + ": " + std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        if (!m_guard.feed(m_block.data(), static_cast<size_t>(n))) {
            fail(Failure::Bound, m_guard.why());
            return false;
        }
        offset += n;
    }
    return true;
}

int UnpackInput::attach(struct archive* in)
{
    // libarchive keeps this pointer, so the object must stay alive and in place for as long as
    // `in` is read.
    archive_read_set_callback_data(in, this);
    archive_read_set_read_callback(in, &UnpackInput::Read);
    // Seeking and skipping act on the file's own position. Under a decoder that would move the
    // compressed input, not the decompressed stream libarchive counts in.
    if (!m_decoder) {
        archive_read_set_seek_callback(in, &UnpackInput::Seek);
        archive_read_set_skip_callback(in, &UnpackInput::Skip);
    }
    return archive_read_open1(in);
}

la_ssize_t UnpackInput::Read(struct archive* a, void* self, const void** buffer)
{
    return static_cast<UnpackInput*>(self)->read(a, buffer);
}

la_ssize_t UnpackInput::read(struct archive* a, const void** buffer)
{
    *buffer = m_block.data();
    // Once stopped, each further read fails with the same reason, so a refused stream can't be
    // resumed.
    if (m_failure != Failure::None) {
        archive_set_error(a, EINVAL, "%s", m_why.c_str());
        return ARCHIVE_FATAL;
    }
    if (!m_decoder) {
        while (true) {
            // The guard is not fed here because open() has already passed the whole file through
            // it. A result of 0 tells libarchive that the data has ended.
            const ssize_t n = ::read(m_fd, m_block.data(), m_block.size());
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            fail(Failure::Damaged, std::strerror(errno));
            archive_set_error(a, errno, "%s", m_why.c_str());
            return ARCHIVE_FATAL;
        }
    }
    std::string why;
    const ssize_t n = m_decoder->decode(m_block.data(), m_block.size(), why);
    if (n < 0) {
        fail(m_decoder->bound() ? Failure::Bound : Failure::Damaged, why);
    } else if (n > m_streamLimit - m_produced) {
        // Comparing with what is left avoids an overflowing sum. With a limit of 3000000 and
        // 2097152 produced, 902848 remain, so a full block of 1048576 is refused before any of it
        // is handed over. The limit starts at 0, which refuses any output until it has been set.
        fail(Failure::Bound, "it decompresses to more than " + std::to_string(m_streamLimit) +
                                 " bytes, the most for an archive of " + std::to_string(m_fileSize) + " bytes");
    } else if (!m_guard.feed(m_block.data(), static_cast<size_t>(n))) {
        fail(Failure::Bound, m_guard.why());
    } else {
        // Only bytes that passed both checks are counted. The end of the stream comes through here
        // too, with n equal to 0.
        m_produced += n;
        return n;
    }
    archive_set_error(a, EINVAL, "%s", m_why.c_str());
    return ARCHIVE_FATAL;
}

la_int64_t UnpackInput::Seek(struct archive*, void* self, la_int64_t offset, int whence)
{
    // lseek answers with the new position from the file's start, which is what libarchive expects
    // from this callback.
    const off_t at = ::lseek(static_cast<UnpackInput*>(self)->m_fd, static_cast<off_t>(offset), whence);
    return at < 0 ? ARCHIVE_FATAL : static_cast<la_int64_t>(at);
}

la_int64_t UnpackInput::Skip(struct archive*, void* self, la_int64_t request)
{
    const UnpackInput& input = *static_cast<UnpackInput*>(self);
    const off_t at = ::lseek(input.m_fd, 0, SEEK_CUR);
    // An answer of 0 means nothing was skipped, and libarchive then reads over the bytes instead.
    if (at < 0 || request <= 0) return 0;
    // lseek would go past the file's end without an error, so the request is cut to what is left:
    // at 900 of 1000 bytes, a request for 500 skips 100.
    const la_int64_t skip = std::min<la_int64_t>(request, std::max<la_int64_t>(input.m_fileSize - at, 0));
    return ::lseek(input.m_fd, static_cast<off_t>(skip), SEEK_CUR) < 0 ? 0 : skip;
}

} // namespace brightwork
