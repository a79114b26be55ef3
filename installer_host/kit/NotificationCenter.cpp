/*
 * Keeps a list of handlers and passes notifications to the matching ones on the GUI thread.
 * Registration and removal edit the list under a lock, while a post either delivers directly or
 * queues itself to the GUI thread first. Delivery takes tokens, not handlers, from the list and
 * looks each one up again just before its call. The state sits behind a shared pointer so that
 * callbacks which outlive the centre can notice that it is gone.
 */
#include "installer_host/kit/NotificationCenter.h"

#include <mutex>
#include <vector>

#include <QObject>

#include "installer_host/kit/GuiThread.h"

namespace tamsin {

struct NotificationCenter::State {
    struct Entry {
        Token token;
        std::string name;
        const void* sender;
        // Shared so that a delivery can hold the handler while it runs, even if the handler
        // removes its own entry.
        std::shared_ptr<Handler> handler;
    };
    std::mutex lock;
    // Starts at 1 because addObserver answers 0 for an empty handler.
    Token next = 1;
    std::vector<Entry> entries; // in registration order
};

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter(); // lives as long as the process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Handler handler, const void* sender,
                                                          QObject* context)
{
    if (!handler) {
        return 0;
    }
    Token token = 0;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        token = m_state->next++;
        m_state->entries.push_back(
            State::Entry{token, std::move(name), sender, std::make_shared<Handler>(std::move(handler))});
    }
    if (context != nullptr) {
        std::weak_ptr<State> weak = m_state;
        // The context may outlive the centre, so the weak pointer is tested before `this` is used.
        // If the token was removed earlier, removeObserver finds no entry and does nothing.
        QObject::connect(context, &QObject::destroyed, [this, weak, token] {
            if (weak.lock()) {
                removeObserver(token);
            }
        });
    }
    return token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::shared_ptr<Handler> released; // destroyed after the lock is let go
    std::lock_guard<std::mutex> guard(m_state->lock);
    for (auto it = m_state->entries.begin(); it != m_state->entries.end(); ++it) {
        if (it->token == token) {
            released = std::move(it->handler);
            m_state->entries.erase(it);
            break;
        }
    }
}

void NotificationCenter::postNotificationName(std::string name, const void* sender, vf::plist::Value userInfo)
{
    Notification notification{std::move(name), sender, std::move(userInfo)};
    // Handlers can rely on userInfo being a dictionary, whatever the poster passed.
    if (!notification.userInfo.isDictionary()) {
        notification.userInfo = vf::plist::Value::Dictionary();
    }
    if (isGuiThread()) {
        deliver(notification);
        return;
    }
    std::weak_ptr<State> weak = m_state;
    postToGuiThread([this, weak, notification = std::move(notification)] {
        if (weak.lock()) {
            deliver(notification);
        }
    });
}

void NotificationCenter::deliver(const Notification& notification)
{
    // First pass: note who matches now. With A, B and C registered, if A removes B and adds D, the
    // second pass finds no entry for B, calls C, and leaves D out because its token was not noted.
    std::vector<Token> tokens;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        for (const State::Entry& entry : m_state->entries) {
            if ((entry.name.empty() || entry.name == notification.name) &&
                (entry.sender == nullptr || entry.sender == notification.sender)) {
                tokens.push_back(entry.token);
            }
        }
    }
    for (Token token : tokens) {
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            for (const State::Entry& entry : m_state->entries) {
                if (entry.token == token) {
                    handler = entry.handler;
                    break;
                }
            }
        }
        // Called with the lock released, so a handler may add, remove or post without deadlock.
        if (handler) {
            (*handler)(notification);
        }
    }
}

} // namespace tamsin
