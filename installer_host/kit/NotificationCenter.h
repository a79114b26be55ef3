// tamsin::NotificationCenter: named notifications within the process, shared
// by the host and every plug-in (one centre per process, in libtamsinkit).
//
// Delivery runs on the GUI thread. A post made on the GUI thread is delivered
// at once, inside the post call: the handlers registered for the name (and
// those registered for every name) run in the order of registration, and a
// post made by a handler is delivered inside that handler (nested). A post
// made on another thread is queued to the GUI thread; queued posts are
// delivered in the order they were made.
//
// A handler removed during a delivery is not called afterwards, also by a
// delivery already under way; a handler added during a delivery is first
// called by the next post. A handler registered with a context object is
// removed when that object is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/plist/PList.h"

class QObject;

namespace tamsin {

// Acts as Next: posted by plug-ins, observed by the host.
inline constexpr const char* kLoadNextPluginNotification = "LoadNextPlugin";

struct Notification {
    std::string name;
    const void* sender = nullptr; // identifies the poster; never dereferenced by the centre
    vf::plist::Value userInfo;    // a dictionary (empty when none was given)
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = uint64_t; // 0 is never a valid token

    static NotificationCenter& defaultCenter();

    // Calls `handler` for every notification named `name` (every name when
    // empty) whose sender is `sender` (any sender when null).
    Token addObserver(std::string name, Handler handler, const void* sender = nullptr, QObject* context = nullptr);
    void removeObserver(Token token);

    void postNotificationName(std::string name, const void* sender = nullptr,
                              vf::plist::Value userInfo = vf::plist::Value::Dictionary());

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    void deliver(const Notification& notification);
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tamsin
