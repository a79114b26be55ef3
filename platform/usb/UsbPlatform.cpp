/*
 * Supplies the shared parts of the USB platform layer: object counting, fallback answers for
 * registry entries, the entry iterator and the text escaper. Constructing or destroying an Object
 * adjusts one process-wide counter, which LiveObjectCount reads. An Iterator holds one reference
 * per entry and passes it on as the entry is handed out. ToNonLossyAscii decodes its input one
 * code point at a time and appends the escaped form to the caller's buffer, leaving no partial
 * text on failure.
 */
#include "platform/usb/UsbPlatform.h"

#include <cstdio>
#include <cstring>

namespace vf::usb {

namespace {
std::atomic<long> g_liveObjects{0};
} // namespace

Object::Object()
{
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}
Object::~Object()
{
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

long LiveObjectCount()
{
    return g_liveObjects.load(std::memory_order_acquire);
}

IOReturn RegistryEntry::getPath(char* buffer, size_t size) const
{
    // Leaves a valid empty string even though the call fails, so the buffer can still be read as
    // text.
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    return kIOReturnUnsupported;
}

bool RegistryEntry::copyStringProperty(const char*, std::string&) const
{
    return false;
}
bool RegistryEntry::copyNumberProperty(const char*, int64_t&) const
{
    return false;
}
IOReturn RegistryEntry::createDeviceInterface(DeviceInterface*& result)
{
    result = nullptr;
    return kIOReturnUnsupported;
}
IOReturn RegistryEntry::createInterfaceInterface(InterfaceInterface*& result)
{
    result = nullptr;
    return kIOReturnUnsupported;
}

Iterator::Iterator(std::vector<RegistryEntry*> entries) : m_entries(std::move(entries)) {}

Iterator::~Iterator()
{
    // Entries before m_next already belong to callers; releasing them here would drop a reference
    // twice.
    for (size_t i = m_next; i < m_entries.size(); ++i) {
        m_entries[i]->release();
    }
}

RegistryEntry* Iterator::next()
{
    if (m_next >= m_entries.size()) {
        return nullptr;
    }
    return m_entries[m_next++]; // the iterator's reference goes to the caller
}

Backend::~Backend() = default;

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. Invalid input gives U+FFFD
// and consumes one byte.
uint32_t DecodeUtf8(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    uint32_t cp;
    // Smallest code point that needs this sequence length; anything below it is an overlong form.
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return 0xFFFD;
    }
    // The last continuation byte sits at i + extra, so this rejects a sequence cut off by the end
    // of the text before the loop reads it.
    if (i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Bytes C0 80 decode to 0, below the minimum 0x80, so they are refused; the 80 is then decoded
    // alone and gives a second U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

} // namespace

bool ToNonLossyAscii(std::string_view utf8, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        return false;
    }
    size_t out = 0;
    auto put = [&](const char* text, size_t n) {
        // One byte stays reserved for the NUL; size is at least 1 here, so the subtraction cannot
        // wrap.
        if (out + n > size - 1) {
            return false;
        }
        std::memcpy(buffer + out, text, n);
        out += n;
        return true;
    };
    char tmp[16];
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = DecodeUtf8(utf8, i);
        bool ok;
        if (cp == '\\') {
            ok = put("\\\\", 2);
        } else if (cp < 0x80) {
            tmp[0] = static_cast<char>(cp);
            ok = put(tmp, 1);
        } else if (cp <= 0xFF) {
            std::snprintf(tmp, sizeof tmp, "\\%03o", static_cast<unsigned>(cp));
            ok = put(tmp, 4);
        } else if (cp <= 0xFFFF) {
            std::snprintf(tmp, sizeof tmp, "\\u%04x", static_cast<unsigned>(cp));
            ok = put(tmp, 6);
        } else {
            const uint32_t v = cp - 0x10000;
            std::snprintf(tmp, sizeof tmp, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            ok = put(tmp, 12);
        }
        if (!ok) {
            buffer[0] = '\0';
            return false;
        }
    }
    buffer[out] = '\0';
    return true;
}

} // namespace vf::usb
