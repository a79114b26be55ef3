#include "platform/notify/Notify.h"

#include <systemd/sd-bus.h>

#include <string>

namespace vf::notify {

namespace {

constexpr const char* kPath = "/com/velmora/Notifications";
constexpr const char* kInterface = "com.velmora.DistributedNotification";
constexpr const char* kMember = "Posted";

} // namespace

bool PostDistributed(std::string_view name, std::string_view object)
{
    // D-Bus strings end at a NUL: a text holding one would arrive cut short.
    if (name.find('\0') != std::string_view::npos || object.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string nameText(name);
    const std::string objectText(object);

    // A connection of our own for each notification: the sender may be any
    // thread, and nothing stays open between notifications.
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false; // no session bus
    }
    bool sent = sd_bus_emit_signal(bus, kPath, kInterface, kMember, "ss", nameText.c_str(), objectText.c_str()) >= 0;
    // The signal is queued; it is written before the connection closes.
    if (sd_bus_flush(bus) < 0) {
        sent = false;
    }
    sd_bus_close(bus);
    sd_bus_unref(bus);
    return sent;
}

} // namespace vf::notify
