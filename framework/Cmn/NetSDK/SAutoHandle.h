#pragma once

namespace VelmoraFramework {
namespace NetSDK {

// Describes a handle type for SAutoHandle: the type, how to release a handle,
// and the value that means "no handle".
template <typename H, void (*Release)(H), H Empty>
struct SAutoHandleHelperTraits {
    typedef H Handle;
    static void release(H handle) { Release(handle); }
    static H empty() { return Empty; }
};

// Scoped owner of one handle: assigning a new handle releases the old one, and
// destruction releases the last one.
template <typename Traits>
class SAutoHandle {
public:
    typedef typename Traits::Handle Handle;

    SAutoHandle() : m_handle(Traits::empty()) {}
    explicit SAutoHandle(Handle handle) : m_handle(handle) {}
    ~SAutoHandle() { reset(); }

    SAutoHandle(SAutoHandle const&) = delete;
    SAutoHandle& operator=(SAutoHandle const&) = delete;

    SAutoHandle& operator=(Handle handle)
    {
        if (handle != m_handle) {
            reset();
            m_handle = handle;
        }
        return *this;
    }

    Handle get() const { return m_handle; }
    bool isEmpty() const { return m_handle == Traits::empty(); }

    void reset()
    {
        if (m_handle != Traits::empty()) {
            Traits::release(m_handle);
            m_handle = Traits::empty();
        }
    }

private:
    Handle m_handle;
};

} // namespace NetSDK
} // namespace VelmoraFramework
