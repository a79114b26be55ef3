/*
 * Keeps named settings in an in-memory dictionary that is loaded from, and written back to, a
 * property-list file under the user's home folder. Opening resolves the name to a path, then fills
 * a new dictionary through GetPropListFromURL; the getters and setters work on that dictionary
 * alone, and closing writes it out. All state sits in one Record, where a non-empty path together
 * with a dictionary means "open". The modified flag and the Write permission bit decide whether a
 * close touches the disk. The signed accessors are thin layers over the unsigned ones.
 */
#include "framework/Mac/Common/SPListConfigStorage.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "framework/Cmn/Common/SLogger.h"
#include "framework/Cmn/Common/VFStringRoutines.h"
#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"

namespace VelmoraFramework {

namespace {

#define VF_PLIST_LOG(level, ...) VF_LOG("VF_CMN", level, __VA_ARGS__)

// Settings files may hold secrets: only the user reads them.
const mode_t kFileMode = 0600;
// Folders need the execute bit as well, since without it the owner could not reach the files
// inside.
const mode_t kFolderMode = 0700;

} // namespace

struct SPListConfigStorage::Record {
    std::string path;                                  // empty while the file's location is not known
    std::unique_ptr<vf::plist::Dictionary> dictionary; // null until opened
    Permission permission = Read;
    bool modified = false; // set by every successful set; never cleared
};

// A failed allocation leaves m_record null instead of throwing; doOpen, doClose and doIsValid test
// for that, and the other operations rely on doIsValid.
SPListConfigStorage::SPListConfigStorage() : SConfigurationStorage(), m_record(new (std::nothrow) Record) {}

// The provider goes straight to the base class; the operations in this class do not use it.
SPListConfigStorage::SPListConfigStorage(SSharedPtr<SCryptoProvider>& provider)
    : SConfigurationStorage(provider), m_record(new (std::nothrow) Record)
{}

SPListConfigStorage::~SPListConfigStorage()
{
    // Closing comes before the delete because doClose reads the path, dictionary and flags from
    // the record. Inside a destructor the call resolves to this class's doClose, not to an
    // override further down.
    if (m_record != nullptr) {
        doClose();
        delete m_record;
        m_record = nullptr;
    }
}

bool GetPropListFromURL(const char* path, vf::plist::Dictionary& out)
{
    if (path == nullptr) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Wrong paraeter in the funtion");
        return false;
    }
    int error = 0;
    // Parsing goes into a local that is moved to `out` on success alone, so a failed read cannot
    // leave the caller with half a dictionary.
    vf::plist::Dictionary parsed;
    switch (vf::plist::ReadDictionary(path, parsed, error)) {
    case vf::plist::ReadStatus::Ok: out = std::move(parsed); return true;
    case vf::plist::ReadStatus::NotFound:
    case vf::plist::ReadStatus::IoError:
        VF_PLIST_LOG(Logger::LL_ERROR,
                     "GetPropListFromURL CFURLCreateDataAndPropertiesFromResource found a problem [%d]", error);
        return false;
    case vf::plist::ReadStatus::Empty:
        // Read without an error, but there is nothing to parse.
        VF_PLIST_LOG(Logger::LL_ERROR, "GetPropListFromURL CFURLCreateDataAndPropertiesFromResource");
        return false;
    case vf::plist::ReadStatus::ParseError:
        VFStringRoutines::Fprintf(stderr, "------ %s ------\n",
                                  "GetPropListFromURL CFPropertyListCreateFromXMLData found a problem");
        VFStringRoutines::Fprintf(stderr, "%ts is not a property list (the parser gives no reason)\n", path);
        VFStringRoutines::Fprintf(stderr, "-------------\n");
        VF_PLIST_LOG(Logger::LL_ERROR, "Dictinoary is not valid");
        return false;
    case vf::plist::ReadStatus::NotDictionary:
        VF_PLIST_LOG(Logger::LL_ERROR, "The root of the property list %ts is not a dictionary", path);
        return false;
    }
    return false;
}

// Opening again replaces the dictionary without saving it, so unsaved values are lost unless
// doClose ran first. The modified flag carries over from the earlier use.
bool SPListConfigStorage::doOpen(const TVFString<char>& name, Permission permission)
{
    if (m_record == nullptr) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure is not initialized");
        return false;
    }
    m_record->permission = permission;
    std::string path;
    if (!vf::paths::UserPath(name.c_str(), path)) {
        // No home folder, or a name that is empty, absolute or climbs out
        // of the home folder.
        m_record->path.clear();
        VF_PLIST_LOG(Logger::LL_ERROR, "Returned reference is not valid");
        return false;
    }
    // From here the path is set, so the dictionary must be replaced or reset before returning;
    // otherwise the old values would count as belonging to the new file.
    m_record->path = path;

    // A missing, unreadable or malformed file leaves the new dictionary
    // empty: the store opens empty.
    std::unique_ptr<vf::plist::Dictionary> dictionary(new (std::nothrow) vf::plist::Dictionary);
    if (!dictionary || !dictionary->valid()) {
        m_record->dictionary.reset();
        VF_PLIST_LOG(Logger::LL_ERROR, "The dictionary is not valid");
        return false;
    }
    // The result is ignored on purpose: the dictionary is usable either way, and the function has
    // already logged the reason for a failure.
    GetPropListFromURL(path.c_str(), *dictionary);
    m_record->dictionary = std::move(dictionary);
    VF_PLIST_LOG(Logger::LL_TRACE, "The dictionary is opened");
    return true;
}

// Path, dictionary and flag stay as they are, so the store can still be used, and closed again,
// afterwards.
bool SPListConfigStorage::doClose()
{
    if (m_record == nullptr || !m_record->dictionary || m_record->path.empty()) {
        VF_PLIST_LOG(Logger::LL_WARNING, "Cannot locate dictinary to disc, because wrong parameters");
        return false;
    }
    // Tested before the permission, so that a store opened for reading closes with success as long
    // as nothing was set.
    if (!m_record->modified) {
        VF_PLIST_LOG(Logger::LL_TRACE, "Successfully closed");
        return true;
    }
    if ((m_record->permission & Write) == 0) {
        VF_PLIST_LOG(Logger::LL_ERROR, "There is not write permission");
        return false;
    }
    // Folders come first because the file is written inside them. errno is copied at once, before
    // logging can change it, while WriteXmlFile reports through `error` itself. Either failure
    // leads to the message below, with the values still in memory for another try.
    int error = 0;
    if (!vf::paths::CreateDirectories(vf::paths::ParentDirectory(m_record->path), kFolderMode)) {
        error = errno;
    } else if (vf::plist::WriteXmlFile(m_record->path, *m_record->dictionary, kFileMode, error)) {
        VF_PLIST_LOG(Logger::LL_TRACE, "Successfully stored to resource");
        return true;
    }
    VF_PLIST_LOG(Logger::LL_ERROR, "Cannot write to resource, error code: %d", error);
    return false;
}

// Both parts are needed: a refused name in doOpen clears the path but leaves an earlier dictionary
// in place.
bool SPListConfigStorage::doIsValid() const
{
    return m_record != nullptr && !m_record->path.empty() && m_record->dictionary != nullptr;
}

bool SPListConfigStorage::doSetString(const TVFString<char>& key, const TVFString<char>& value)
{
    if (!doIsValid() || value.empty()) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    // Keys are written into the XML too, so they must pass the same text test as values.
    if (!vf::plist::IsWritableText(key.c_str())) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Key cannot be initialized");
        return false;
    }
    if (!vf::plist::IsWritableText(value.c_str())) {
        // Such text cannot be written as XML: the file would become unreadable.
        VF_PLIST_LOG(Logger::LL_ERROR,
                     "The %ts value is refused: not valid UTF-8 or holds control characters or U+FFFE/U+FFFF",
                     key.c_str());
        return false;
    }
    if (!m_record->dictionary->setString(key.c_str(), value.c_str())) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    // Set last, so a refused value does not by itself cause a write on close.
    m_record->modified = true;
    return true;
}

bool SPListConfigStorage::doGetString(const TVFString<char>& key, TVFString<char>& value) const
{
    if (!doIsValid()) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    vf::plist::ValueType type = m_record->dictionary->type(key.c_str());
    if (type == vf::plist::ValueType::Missing) {
        VF_PLIST_LOG(Logger::LL_ERROR, "create value reference");
        return false;
    }
    if (type != vf::plist::ValueType::String) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Not correct type of the variable");
        return false;
    }
    std::string text;
    // The type is already known to be String, so a failure here is returned without a message.
    if (!m_record->dictionary->getString(key.c_str(), text)) return false;
    // An empty string can come from a file written by another program, although doSetString
    // refuses one. It is a successful read and replaces what the caller had.
    if (text.empty()) {
        value.clear();
        return true;
    }
    return value.assign(text.c_str());
}

bool SPListConfigStorage::doSetUInt32(const TVFString<char>& key, unsigned value)
{
    if (!doIsValid()) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    if (!vf::plist::IsWritableText(key.c_str())) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Key cannot be initialized");
        return false;
    }
    // Going through uint64_t keeps the number positive: 4294967295 is stored as 4294967295, not as
    // -1.
    if (!m_record->dictionary->setInteger(key.c_str(), static_cast<int64_t>(static_cast<uint64_t>(value)))) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Inner representaion of value cannot be initialized");
        return false;
    }
    m_record->modified = true;
    return true;
}

bool SPListConfigStorage::doGetUInt32(const TVFString<char>& key, unsigned& value) const
{
    if (!doIsValid()) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    vf::plist::ValueType type = m_record->dictionary->type(key.c_str());
    if (type == vf::plist::ValueType::Missing) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Cannot get the value");
        return false;
    }
    int64_t number = 0;
    bool exact = false;
    // Reals are let through to getInteger, which reports in `exact` whether the conversion lost
    // anything: 4.0 reads as 4, while 2.5 is refused below.
    if ((type != vf::plist::ValueType::Integer && type != vf::plist::ValueType::Real) ||
        !m_record->dictionary->getInteger(key.c_str(), number, exact)) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Wrong type of value %ts", key.c_str());
        return false;
    }
    if (!exact) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Cannot get value");
        return false;
    }
    // Keeps the low 32 bits without a range check: 2^40 + 5 reads as 5, and -1 as 0xFFFFFFFF.
    value = static_cast<unsigned>(static_cast<uint64_t>(number));
    VF_PLIST_LOG(Logger::LL_TRACE, "Successfully get long value");
    return true;
}

// Reinterprets the unsigned result, so a stored 4294967295 comes back as -1. `value` is left alone
// on failure.
bool SPListConfigStorage::doGetSInt32(const TVFString<char>& key, int& value) const
{
    unsigned bits = 0;
    if (!doGetUInt32(key, bits)) return false;
    value = static_cast<int>(bits);
    return true;
}

bool SPListConfigStorage::doSetSInt32(const TVFString<char>& key, int value)
{
    // The bit pattern is what gets stored: -2 becomes 4294967294, which doGetSInt32 turns back
    // into -2.
    return doSetUInt32(key, static_cast<unsigned>(value));
}

bool SPListConfigStorage::doSetBinary(const TVFString<char>& key, const SDynamicBuffer<unsigned char>& value)
{
    if (!doIsValid() || value.empty()) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    // The key is tested first, so setData is not reached with a key that XML cannot hold; both
    // refusals share one message.
    if (!vf::plist::IsWritableText(key.c_str()) ||
        !m_record->dictionary->setData(key.c_str(), value.data(), value.size())) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Key cannot be initialized");
        return false;
    }
    m_record->modified = true;
    VF_PLIST_LOG(Logger::LL_TRACE, "The binary value set to dictionary");
    return true;
}

bool SPListConfigStorage::doGetBinary(const TVFString<char>& key, SDynamicBuffer<unsigned char>& value) const
{
    if (!doIsValid()) {
        VF_PLIST_LOG(Logger::LL_ERROR, "The inner structure has not been initialized");
        return false;
    }
    vf::plist::ValueType type = m_record->dictionary->type(key.c_str());
    if (type == vf::plist::ValueType::Missing) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Cannot get the %ts value", key.c_str());
        return false;
    }
    if (type != vf::plist::ValueType::Data) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Wrong type of the %ts value", key.c_str());
        return false;
    }
    // Filling the buffer may throw when memory runs out; the exception is turned into a plain
    // false, like the other failures.
    try {
        if (!m_record->dictionary->getData(key.c_str(), value)) return false;
    } catch (const std::exception&) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Cannot allocate necessary buffer");
        return false;
    }
    return true;
}

SSharedPtr<SConfigurationStorage> SConfigStorageFactory::Create(Location location,
                                                                SSharedPtr<SCryptoProvider>& provider)
{
    if (location != UserHome) {
        VF_PLIST_LOG(Logger::LL_ERROR, "Unsupported location type");
        return SSharedPtr<SConfigurationStorage>();
    }
    // The storage is returned unopened. The pointer is empty when the allocation fails, as it is
    // for an unsupported location, so callers must test it.
    return SSharedPtr<SConfigurationStorage>(new (std::nothrow) SPListConfigStorage(provider));
}

} // namespace VelmoraFramework
