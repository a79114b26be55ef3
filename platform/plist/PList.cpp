#include "platform/plist/PList.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/Paths.h"

namespace vf::plist {

namespace {

plist_t Node(void* p) { return static_cast<plist_t>(p); }

std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& Hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Puts item under key, replacing what was there; false when no item could
// be made.
bool Put(void* dict, const std::string& key, plist_t item) {
    if (item == nullptr) return false;
    plist_dict_set_item(Node(dict), key.c_str(), item);
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool IsWritableText(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        size_t extra;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;  // continuation byte, overlong lead byte or beyond U+10FFFF
        }
        if (static_cast<size_t>(end - p) <= extra) return false;
        for (size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        // U+FFFE and U+FFFF are no XML characters: XML readers refuse them.
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
        p += extra + 1;
    }
    return true;
}

Dictionary::Dictionary() : m_node(plist_new_dict()) {}

Dictionary::Dictionary(void* adopted) : m_node(adopted) {}

Dictionary::~Dictionary() {
    if (m_node != nullptr) plist_free(Node(m_node));
}

Dictionary::Dictionary(Dictionary&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this != &other) {
        if (m_node != nullptr) plist_free(Node(m_node));
        m_node = other.m_node;
        other.m_node = nullptr;
    }
    return *this;
}

size_t Dictionary::size() const { return m_node == nullptr ? 0 : plist_dict_get_size(Node(m_node)); }

ValueType Dictionary::type(const std::string& key) const {
    if (m_node == nullptr) return ValueType::Missing;
    plist_t item = plist_dict_get_item(Node(m_node), key.c_str());
    if (item == nullptr) return ValueType::Missing;
    switch (plist_get_node_type(item)) {
        case PLIST_STRING: return ValueType::String;
        case PLIST_UINT: return ValueType::Integer;
        case PLIST_REAL: return ValueType::Real;
        case PLIST_BOOLEAN: return ValueType::Boolean;
        case PLIST_DATA: return ValueType::Data;
        case PLIST_DATE: return ValueType::Date;
        case PLIST_ARRAY: return ValueType::Array;
        case PLIST_DICT: return ValueType::Dictionary;
        default: return ValueType::Other;
    }
}

bool Dictionary::setString(const std::string& key, std::string_view utf8) {
    if (m_node == nullptr || !IsWritableText(key) || !IsWritableText(utf8)) return false;
    return Put(m_node, key, plist_new_string(std::string(utf8).c_str()));
}

bool Dictionary::setInteger(const std::string& key, int64_t value) {
    if (m_node == nullptr || !IsWritableText(key)) return false;
    return Put(m_node, key, plist_new_uint(static_cast<uint64_t>(value)));
}

bool Dictionary::setData(const std::string& key, const void* bytes, size_t length) {
    if (m_node == nullptr || !IsWritableText(key) || (bytes == nullptr && length != 0)) return false;
    return Put(m_node, key, plist_new_data(static_cast<const char*>(bytes), length));
}

bool Dictionary::getString(const std::string& key, std::string& out) const {
    if (type(key) != ValueType::String) return false;
    // By pointer and length: a string read from a file may hold a zero byte,
    // on which plist_get_string_val aborts the process. libplist keeps no
    // reliable bytes after it (its XML reader zeroes them), so the text ends
    // there.
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(plist_dict_get_item(Node(m_node), key.c_str()), &length);
    if (text == nullptr) return false;
    out.assign(text, strnlen(text, static_cast<size_t>(length)));
    return true;
}

bool Dictionary::getInteger(const std::string& key, int64_t& out, bool& exact) const {
    ValueType t = type(key);
    plist_t item = t == ValueType::Missing ? nullptr : plist_dict_get_item(Node(m_node), key.c_str());
    if (t == ValueType::Integer) {
        uint64_t v = 0;
        plist_get_uint_val(item, &v);
        out = static_cast<int64_t>(v);
        exact = true;
        return true;
    }
    if (t == ValueType::Real) {
        double d = 0;
        plist_get_real_val(item, &d);
        // [-2^63, 2^63) is exactly the range of a 64-bit signed integer.
        bool inRange = std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
        out = inRange ? static_cast<int64_t>(d) : 0;
        exact = inRange && std::trunc(d) == d;
        return true;
    }
    return false;
}

bool Dictionary::getData(const std::string& key, std::vector<unsigned char>& out) const {
    if (type(key) != ValueType::Data) return false;
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(plist_dict_get_item(Node(m_node), key.c_str()), &bytes, &length);
    if (bytes == nullptr && length != 0) return false;
    out.assign(reinterpret_cast<unsigned char*>(bytes), reinterpret_cast<unsigned char*>(bytes) + length);
    std::free(bytes);
    return true;
}

std::string Dictionary::toXml() const {
    if (m_node == nullptr) return {};
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(Node(m_node), &xml, &length);
    if (xml == nullptr) return {};
    // libplist writes a carriage return raw, and XML readers turn a raw one
    // into a line feed: write it as a character reference so that it comes
    // back as it was. libplist's own layout uses only LF and TAB.
    std::string out;
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        if (xml[i] == '\r') out.append("&#13;"); else out.push_back(xml[i]);
    }
    plist_to_xml_free(xml);
    return out;
}

ReadStatus ReadDictionary(const std::string& path, Dictionary& out, int& error) {
    error = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return error == ENOENT ? ReadStatus::NotFound : ReadStatus::IoError;
    }
    std::string data;
    char chunk[65536];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return ReadStatus::IoError;
        }
        if (n == 0) break;
        data.append(chunk, static_cast<size_t>(n));
        if (data.size() > UINT32_MAX) {
            ::close(fd);
            error = EFBIG;
            return ReadStatus::IoError;
        }
    }
    ::close(fd);
    if (data.empty()) return ReadStatus::Empty;

    size_t skip = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    plist_t root = nullptr;
    if (data.size() > skip) {
        plist_from_memory(data.data() + skip, static_cast<uint32_t>(data.size() - skip), &root);
    }
    if (root == nullptr) return ReadStatus::ParseError;
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        return ReadStatus::NotDictionary;
    }
    out = Dictionary(root);
    return ReadStatus::Ok;
}

bool WriteXmlFile(const std::string& path, const Dictionary& dict, mode_t mode, int& error) {
    error = 0;
    std::string xml = dict.toXml();
    if (xml.empty()) {
        error = ENOMEM;
        return false;
    }
    const std::string dir = vf::paths::ParentDirectory(path);
    const std::string base = path.substr(path.rfind('/') + 1);  // all of it without a '/'
    if (base.empty()) {
        error = EISDIR;
        return false;
    }
    std::string temp = (dir == "/" ? std::string() : dir) + "/." + base + ".XXXXXX";

    int fd = mkostemp(temp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, xml.data(), xml.size()) && ::fsync(fd) == 0;
    if (!ok) error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(HookMutex());
            hook = Hook();
        }
        if (hook) hook(temp);
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            ok = false;
            error = errno;
        }
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);  // make the rename itself durable; best effort
        ::close(dirFd);
    }
    return true;
}

void SetBeforeRenameHookForTesting(std::function<void(const std::string& tempPath)> hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

}  // namespace vf::plist
