// Distributed notifications: a notification (a name and one string) for other
// processes of the user's session, sent as a D-Bus signal on the session bus
// through sd-bus: object path "/com/velmora/Notifications", interface
// "com.velmora.DistributedNotification", member "Posted", arguments (name,
// object) as two strings. Without a session bus nothing is sent.
#pragma once

#include <string_view>

namespace vf::notify {

// True when the signal was sent; false when there is no bus or sending failed
// (nothing is printed).
bool PostDistributed(std::string_view name, std::string_view object);

} // namespace vf::notify
