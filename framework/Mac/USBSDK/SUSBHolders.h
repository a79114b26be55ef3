// Small holders of platform USB objects used inside the USB SDK.
#pragma once

#include "platform/usb/UsbPlatform.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// Traits of a shared registry handle: the handle type, how to retain and
// release it, and the invalid value.
template <class T>
struct SSharedHandleHelperTraits {
    typedef T* HandleType;
    static void Retain(T* h) { h->retain(); }
    static void Release(T* h) { h->release(); }
    static T* Invalid() { return nullptr; }
};

// Holds a registry entry, an iterator or another platform object. Copying
// retains, replacing or destroying releases; the invalid value holds nothing.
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

// Holds a device or interface interface: a shared handle that is also used
// through its pointer. Replacing or destroying the holder releases it; copying
// it into a second holder retains it. A raw pointer given to the constructor or
// to reset() is taken over with the reference it carries.
template <class T>
class SComPtr : public SSharedHandle<SSharedHandleHelperTraits<T>> {
public:
    using SSharedHandle<SSharedHandleHelperTraits<T>>::SSharedHandle;
    T* operator->() const { return this->get(); }
    explicit operator bool() const { return this->valid(); }
};

typedef SSharedHandle<SSharedHandleHelperTraits<vf::usb::RegistryEntry>> SServiceHandle;
typedef SSharedHandle<SSharedHandleHelperTraits<vf::usb::Iterator>> SIteratorHandle;

} // namespace Inner
} // namespace USBSDK
} // namespace VelmoraFramework
