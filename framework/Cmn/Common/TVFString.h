#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "framework/Cmn/Common/VFBasicAllocator.h"

namespace VelmoraFramework {

// Length, copy and fill for one character type.
template <class T>
struct TVFCharTraits;

template <>
struct TVFCharTraits<char> {
    typedef char char_type;
    static size_t length(const char* s) { return std::strlen(s); }
    static char* copy(char* dst, const char* src, size_t n)
    {
        return n ? static_cast<char*>(std::memcpy(dst, src, n)) : dst;
    }
    static char* move(char* dst, const char* src, size_t n)
    {
        return n ? static_cast<char*>(std::memmove(dst, src, n)) : dst;
    }
    static char* fill(char* dst, char ch, size_t n) { return n ? static_cast<char*>(std::memset(dst, ch, n)) : dst; }
    static int compare(const char* a, const char* b) { return std::strcmp(a, b); }
};

template <>
struct TVFCharTraits<wchar_t> {
    typedef wchar_t char_type;
    static size_t length(const wchar_t* s) { return std::wcslen(s); }
    static wchar_t* copy(wchar_t* dst, const wchar_t* src, size_t n) { return n ? std::wmemcpy(dst, src, n) : dst; }
    static wchar_t* move(wchar_t* dst, const wchar_t* src, size_t n) { return n ? std::wmemmove(dst, src, n) : dst; }
    static wchar_t* fill(wchar_t* dst, wchar_t ch, size_t n) { return n ? std::wmemset(dst, ch, n) : dst; }
    static int compare(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }
};

// Blocks of n elements from VFBasicAllocator; null on failure (also when
// n elements would not fit the address space).
template <class T>
struct TVFCharAllocator {
    static T* allocate(size_t n)
    {
        if (n == 0 || n > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(VFBasicAllocator::AllocBuffer(n * sizeof(T)));
    }
    static void deallocate(T* block) { VFBasicAllocator::DeallocBuffer(block); }
};

namespace Inner {
// The text of every empty string: a zero terminator that is never freed and
// never written (wide enough for any character type).
template <class T>
struct TVFEmptyText {
    static inline const T text[2] = {T(0), T(0)};
};
} // namespace Inner

// The framework's string: one owned heap block holding the characters and a
// terminator, or no block at all (empty state). The length is always
// measured up to the first terminator.
template <class T = char, class Traits = TVFCharTraits<T>, class Alloc = TVFCharAllocator<T>>
class TVFString {
public:
    typedef T char_type;

    TVFString() noexcept : m_buffer(emptyText()), m_capacity(0) {}
    TVFString(const T* text) : TVFString() { assign(text); }
    TVFString(const TVFString& other) : TVFString() { assign(other.m_buffer); }
    TVFString(TVFString&& other) noexcept : m_buffer(other.m_buffer), m_capacity(other.m_capacity)
    {
        other.m_buffer = emptyText();
        other.m_capacity = 0;
    }
    ~TVFString() { clear(); }

    TVFString& operator=(const TVFString& other)
    {
        assign(other.m_buffer);
        return *this;
    }
    TVFString& operator=(TVFString&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_buffer = other.m_buffer;
            m_capacity = other.m_capacity;
            other.m_buffer = emptyText();
            other.m_capacity = 0;
        }
        return *this;
    }
    TVFString& operator=(const T* text)
    {
        assign(text);
        return *this;
    }

    // Replaces the content by text (null or empty: the empty state). The
    // capacity becomes exactly length + 1; a block of that size is reused.
    // The text may lie inside this string's own block. On allocation
    // failure the string is empty and the result is false.
    bool assign(const T* text)
    {
        if (text == nullptr || text[0] == T(0)) {
            clear();
            return true;
        }
        const size_t n = Traits::length(text) + 1;
        if (n == m_capacity) {
            Traits::move(m_buffer, text, n);
            return true;
        }
        T* block = Alloc::allocate(n);
        if (block == nullptr) {
            clear();
            return false;
        }
        Traits::copy(block, text, n);
        adopt(block, n);
        return true;
    }

    // The tail of other from character position pos; false (and this string
    // unchanged) when pos lies beyond the end of other's text.
    bool assign(const TVFString& other, size_t pos)
    {
        if (pos > other.length()) return false;
        return assign(other.m_buffer + pos);
    }

    // Gives back the owned block; the string is empty, capacity 0.
    void clear() noexcept
    {
        if (ownsBlock()) Alloc::deallocate(m_buffer);
        m_buffer = emptyText();
        m_capacity = 0;
    }

    // Reserves exactly n elements, discarding the content. True when the
    // string then owns a block.
    bool allocBuffer(size_t n)
    {
        if (n != m_capacity) {
            clear();
            T* block = Alloc::allocate(n);
            if (block == nullptr) return false;
            block[0] = T(0);
            adopt(block, n);
        }
        return m_capacity != 0;
    }

    // Grows the block to at least n elements, keeping the content; new
    // elements are zero. A large enough block stays as it is. On failure
    // the string is left unchanged and the result is false.
    bool reserve(size_t n)
    {
        if (n <= m_capacity) return true;
        return reallocate(n);
    }

    // Makes the block exactly n elements (n = 0: empty state), keeping the
    // first min(old, n) elements; new elements are zero and the last element
    // is always a terminator. On failure the string is left unchanged.
    bool resize(size_t n)
    {
        if (n == 0) {
            clear();
            return true;
        }
        if (n == m_capacity) return true;
        if (!reallocate(n)) return false;
        m_buffer[n - 1] = T(0);
        return true;
    }

    // Appends text; false (string unchanged) on allocation failure.
    bool append(const T* text)
    {
        if (text == nullptr || text[0] == T(0)) return true;
        const size_t have = length();
        const size_t add = Traits::length(text);
        T* block = Alloc::allocate(have + add + 1);
        if (block == nullptr) return false;
        Traits::copy(block, m_buffer, have);
        Traits::copy(block + have, text, add + 1);
        adopt(block, have + add + 1);
        return true;
    }
    // The old block is given back only after the copy: appending a string to
    // itself works.
    bool append(const TVFString& other) { return append(other.m_buffer); }
    TVFString& operator+=(const T* text)
    {
        append(text);
        return *this;
    }
    TVFString& operator+=(const TVFString& other)
    {
        append(other);
        return *this;
    }

    // The buffer: never null, always terminated.
    const T* c_str() const noexcept { return m_buffer; }
    const T* buffer() const noexcept { return m_buffer; }
    // Writable buffer of capacity() elements; must not be written while the
    // string is empty (capacity 0).
    T* data() noexcept { return m_buffer; }

    size_t capacity() const noexcept { return m_capacity; }
    size_t length() const { return Traits::length(m_buffer); }
    size_t size() const { return length(); }
    bool empty() const noexcept { return m_buffer[0] == T(0); }

    const T& operator[](size_t i) const { return m_buffer[i]; }

    int compare(const TVFString& other) const { return Traits::compare(m_buffer, other.m_buffer); }
    int compare(const T* text) const { return Traits::compare(m_buffer, text ? text : emptyText()); }

    friend bool operator==(const TVFString& a, const TVFString& b) { return a.compare(b) == 0; }
    friend bool operator!=(const TVFString& a, const TVFString& b) { return a.compare(b) != 0; }
    friend bool operator<(const TVFString& a, const TVFString& b) { return a.compare(b) < 0; }
    friend bool operator>(const TVFString& a, const TVFString& b) { return a.compare(b) > 0; }
    friend bool operator<=(const TVFString& a, const TVFString& b) { return a.compare(b) <= 0; }
    friend bool operator>=(const TVFString& a, const TVFString& b) { return a.compare(b) >= 0; }
    friend bool operator==(const TVFString& a, const T* b) { return a.compare(b) == 0; }
    friend bool operator!=(const TVFString& a, const T* b) { return a.compare(b) != 0; }

private:
    static T* emptyText() noexcept { return const_cast<T*>(Inner::TVFEmptyText<T>::text); }
    // A block is owned exactly when the capacity is non-zero, so the shared
    // empty text is never given back, whatever its address.
    bool ownsBlock() const noexcept { return m_capacity != 0 && m_buffer != nullptr; }

    bool reallocate(size_t n)
    {
        T* block = Alloc::allocate(n);
        if (block == nullptr) return false;
        const size_t keep = m_capacity < n ? m_capacity : n;
        Traits::copy(block, m_buffer, keep);
        Traits::fill(block + keep, T(0), n - keep);
        adopt(block, n);
        return true;
    }

    // Gives back the old block and takes block of n elements in its place.
    void adopt(T* block, size_t n) noexcept
    {
        clear();
        m_buffer = block;
        m_capacity = n;
    }

    T* m_buffer;
    size_t m_capacity;
};

// Conversions between the C locale's multibyte text ("Ansi"), wide text and
// UTF-8. Every TVFString argument is the destination and is overwritten.
class VFStringConversion {
public:
    // wcstombs / mbstowcs; all ones when src is null or max is 0.
    static size_t Wide2Ansi(char* dst, const wchar_t* src, size_t max);
    static size_t Ansi2Wide(wchar_t* dst, const char* src, size_t max);

    // At most n wide characters (fewer when a terminator comes first).
    static bool Wide2AString(TVFString<char>& dst, const wchar_t* src, size_t n);
    static bool Wide2AString(TVFString<char>& dst, const wchar_t* src);

    // len bytes of multibyte text (a terminator among them allowed).
    static bool Ansi2WString(TVFString<wchar_t>& dst, const char* src, size_t len);
    static bool Ansi2WString(TVFString<wchar_t>& dst, const char* src);

    // len bytes of UTF-8 to UTF-32 wide text; strict.
    static bool Utf82WString(TVFString<wchar_t>& dst, const char* src, size_t len);
    static bool Utf82WString(TVFString<wchar_t>& dst, const char* src);

    // n UTF-32 wide characters to UTF-8; strict.
    static bool Wide2Utf8String(TVFString<char>& dst, const wchar_t* src, size_t n);
    static bool Wide2Utf8String(TVFString<char>& dst, const wchar_t* src);
};

} // namespace VelmoraFramework
