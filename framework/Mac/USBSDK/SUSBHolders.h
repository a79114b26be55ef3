// Small holders of platform USB objects used inside the USB SDK.
#pragma once

#include "platform/usb/UsbPlatform.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// Holds a device or interface interface. Replacing or destroying the holder
// releases it; copying the pointer into a second holder retains it. A raw
// pointer given to reset() is taken over with the reference it carries.
template <class T>
class SComPtr {
public:
    SComPtr() = default;
    explicit SComPtr(T* adopted) : m_ptr(adopted) {}
    SComPtr(const SComPtr& other) : m_ptr(other.m_ptr)
    {
        if (m_ptr != nullptr) {
            m_ptr->retain();
        }
    }
    SComPtr& operator=(const SComPtr& other)
    {
        SComPtr copy(other);
        swap(copy);
        return *this;
    }
    ~SComPtr() { reset(); }

    void reset(T* adopted = nullptr)
    {
        T* old = m_ptr;
        m_ptr = adopted;
        if (old != nullptr) {
            old->release();
        }
    }
    // Hands the pointer and its reference to the caller.
    T* detach()
    {
        T* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }
    void swap(SComPtr& other)
    {
        T* p = m_ptr;
        m_ptr = other.m_ptr;
        other.m_ptr = p;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// Traits of a shared registry handle: the handle type, how to retain and
// release it, and the invalid value.
template <class T>
struct SSharedHandleHelperTraits {
    typedef T* HandleType;
    static void Retain(T* h) { h->retain(); }
    static void Release(T* h) { h->release(); }
    static T* Invalid() { return nullptr; }
};

// Holds a registry entry or an iterator. Copying retains, replacing or
// destroying releases; the invalid value holds nothing.
template <class Traits>
class SSharedHandle {
public:
    typedef typename Traits::HandleType HandleType;

    SSharedHandle() : m_handle(Traits::Invalid()) {}
    // Takes over the reference that `adopted` carries.
    explicit SSharedHandle(HandleType adopted) : m_handle(adopted) {}
    SSharedHandle(const SSharedHandle& other) : m_handle(other.m_handle)
    {
        if (m_handle != Traits::Invalid()) {
            Traits::Retain(m_handle);
        }
    }
    SSharedHandle& operator=(const SSharedHandle& other)
    {
        SSharedHandle copy(other);
        swap(copy);
        return *this;
    }
    ~SSharedHandle() { reset(); }

    // A holder with its own new reference on `handle`.
    static SSharedHandle Retained(HandleType handle)
    {
        if (handle != Traits::Invalid()) {
            Traits::Retain(handle);
        }
        return SSharedHandle(handle);
    }

    void reset(HandleType adopted = Traits::Invalid())
    {
        HandleType old = m_handle;
        m_handle = adopted;
        if (old != Traits::Invalid()) {
            Traits::Release(old);
        }
    }
    void swap(SSharedHandle& other)
    {
        HandleType h = m_handle;
        m_handle = other.m_handle;
        other.m_handle = h;
    }
    HandleType get() const { return m_handle; }
    bool valid() const { return m_handle != Traits::Invalid(); }

private:
    HandleType m_handle;
};

typedef SSharedHandle<SSharedHandleHelperTraits<vf::usb::RegistryEntry>> SServiceHandle;
typedef SSharedHandle<SSharedHandleHelperTraits<vf::usb::Iterator>> SIteratorHandle;

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
