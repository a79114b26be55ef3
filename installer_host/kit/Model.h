// tamsin::Model: the installer's shared model. The host makes one at start and
// hands the same object to every plug-in (initWithModel); plug-ins may keep
// the shared_ptr for as long as they like.
//
// It holds two kinds of entries under text keys:
//  * values: property-list values (strings, numbers, booleans, arrays,
//    dictionaries, ...). They are copied in and out, so a caller never holds
//    a reference into the model; snapshot() gives them all as one dictionary.
//  * objects: live references (the host's observer under "Model Observer",
//    a plug-in's row objects). They are never part of snapshot() and are
//    never written to a file.
// A key names either a value or an object; setting one replaces the other.
// Every operation takes the model's mutex, so any thread may use it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "platform/plist/PList.h"

namespace tamsin {

class Observer;

// Keys the host writes.
inline constexpr const char* kModelObserverKey = "Model Observer";              // object: tamsin::Observer
inline constexpr const char* kCDVersionKey = "CD Version";                      // string
inline constexpr const char* kVendorNameKey = "VendorName";                     // string "Velmora"
inline constexpr const char* kCommonKey = "Common";                             // boolean
inline constexpr const char* kOLVInfoKey = "OLVInfo";                           // dictionary: printer identity
inline constexpr const char* kSoftwareListKey = "SoftwareList";                 // array
inline constexpr const char* kConnectionTypeKey = "ConnectionType";             // string
inline constexpr const char* kInstallerTempFolderKey = "Installer Temp Folder"; // string

class Model {
public:
    static std::shared_ptr<Model> create();

    // Values.
    std::optional<vf::plist::Value> value(std::string_view key) const;
    // The value when it is a string / a boolean.
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<bool> boolValue(std::string_view key) const;
    // False (nothing changed) when the value holds text that cannot be stored
    // in a property list.
    bool setValue(std::string_view key, vf::plist::Value value);
    // Adds every entry of the dictionary `entries` (false when it is not one).
    bool addEntries(const vf::plist::Value& entries);
    // Every value (objects left out), as one dictionary in insertion order.
    vf::plist::Value snapshot() const;

    // Objects. object<T>() is null when the key holds nothing, a value, or an
    // object of another type.
    template <class T>
    void setObject(std::string_view key, std::shared_ptr<T> object)
    {
        setErasedObject(key, std::static_pointer_cast<void>(std::move(object)), typeid(T));
    }
    template <class T>
    std::shared_ptr<T> object(std::string_view key) const
    {
        return std::static_pointer_cast<T>(erasedObject(key, typeid(T)));
    }

    // The host's observer ("Model Observer"); null before the host set it and
    // after the host has ended.
    std::shared_ptr<Observer> observer() const;

    // Removes a value or an object.
    void remove(std::string_view key);
    bool contains(std::string_view key) const;

private:
    Model() = default;
    void setErasedObject(std::string_view key, std::shared_ptr<void> object, const std::type_info& type);
    std::shared_ptr<void> erasedObject(std::string_view key, const std::type_info& type) const;

    struct ObjectEntry {
        std::shared_ptr<void> object;
        std::type_index type;
    };
    mutable std::mutex m_lock;
    vf::plist::Value m_values; // dictionary
    std::map<std::string, ObjectEntry, std::less<>> m_objects;
};

} // namespace tamsin
