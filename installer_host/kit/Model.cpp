/*
 * Keeps plain values and typed object references in two containers behind one mutex, and makes
 * sure a key lives in just one of them. Readers copy out under the lock, so results stay valid
 * after later writes. The object templates in the header go through the two type-erased methods
 * here, which carry the type along and check it on the way out.
 */
#include "installer_host/kit/Model.h"

#include "installer_host/kit/Observer.h"

namespace tamsin {

std::shared_ptr<Model> Model::create()
{
    return std::shared_ptr<Model>(new Model());
}

std::optional<vf::plist::Value> Model::value(std::string_view key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (const vf::plist::Value* found = m_values.find(key)) {
        return *found;
    }
    return std::nullopt;
}

std::optional<std::string> Model::stringValue(std::string_view key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (const std::string* text = m_values.findString(key)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<bool> Model::boolValue(std::string_view key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (const vf::plist::Value* found = m_values.find(key)) {
        return found->asBoolean();
    }
    return std::nullopt;
}

bool Model::setValue(std::string_view key, vf::plist::Value value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The value goes in first: if it is refused, the object stored under the same key must
    // survive, since the caller is told that nothing changed.
    if (!m_values.set(key, std::move(value))) {
        return false;
    }
    auto it = m_objects.find(key);
    if (it != m_objects.end()) {
        m_objects.erase(it);
    }
    return true;
}

bool Model::addEntries(const vf::plist::Value& entries)
{
    if (!entries.isDictionary()) {
        return false;
    }
    bool all = true;
    for (const auto& [key, value] : entries.entries()) {
        // setValue stands left of && so that it still runs after a failure: with entries A, B, C
        // and B refused, A and C are stored and the result is false. It takes the mutex itself, so
        // holding m_lock around this loop would deadlock, and other threads can see a partly added
        // dictionary.
        all = setValue(key, value) && all;
    }
    return all;
}

vf::plist::Value Model::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_values;
}

std::shared_ptr<Observer> Model::observer() const
{
    return object<Observer>(kModelObserverKey);
}

void Model::remove(std::string_view key)
{
    std::shared_ptr<void> released; // destroyed after the lock is let go
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.erase(key);
    auto it = m_objects.find(key);
    if (it != m_objects.end()) {
        released = std::move(it->second.object);
        m_objects.erase(it);
    }
}

bool Model::contains(std::string_view key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_values.find(key) != nullptr || m_objects.find(key) != m_objects.end();
}

void Model::setErasedObject(std::string_view key, std::shared_ptr<void> object, const std::type_info& type)
{
    // Declared before the guard, so it is destroyed after it. The old object's destructor may then
    // call back into the model without deadlock.
    std::shared_ptr<void> released;
    std::lock_guard<std::mutex> guard(m_lock);
    m_values.erase(key);
    auto it = m_objects.find(key);
    if (it != m_objects.end()) {
        released = std::move(it->second.object);
        it->second = ObjectEntry{std::move(object), std::type_index(type)};
    } else {
        m_objects.emplace(std::string(key), ObjectEntry{std::move(object), std::type_index(type)});
    }
}

std::shared_ptr<void> Model::erasedObject(std::string_view key, const std::type_info& type) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_objects.find(key);
    // The match is on the exact type given to setObject: an object stored as a derived class is
    // not found under its base. This check is what makes the static cast in object<T>() valid.
    if (it == m_objects.end() || it->second.type != std::type_index(type)) {
        return nullptr;
    }
    return it->second.object;
}

} // namespace tamsin
