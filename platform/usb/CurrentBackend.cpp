// The back end in use (CurrentBackend and SetBackend of UsbPlatform.h): the
// one SetBackend chose, else the libusb one. The choice sits above both the
// interface (UsbPlatform.cpp) and the libusb back end that implements it, so
// the interface never calls into a back end.
#include <atomic>

#include "platform/usb/LibusbBackend.h"
#include "platform/usb/UsbPlatform.h"

namespace vf::usb {

namespace {
std::atomic<Backend*> g_backend{nullptr};
} // namespace

Backend& CurrentBackend()
{
    Backend* b = g_backend.load(std::memory_order_acquire);
    return b != nullptr ? *b : LibusbBackendInstance();
}

void SetBackend(Backend* backend)
{
    g_backend.store(backend, std::memory_order_release);
}

} // namespace vf::usb
