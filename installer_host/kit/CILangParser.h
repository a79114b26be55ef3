// CILangParser: the installer's table of user-visible texts, one object per
// process (shared by the host and the plug-ins through libtamsinkit).
//
// On first use it reads "STR_<lang>.ci3" from the host bundle's resources
// (Bundle::main()), <lang> being the host's localised "Language Setting", or
// "EN" when the host's table has none (or an empty one). The file's format is
// described in StringTable.h. A missing or broken file leaves the table empty
// (or with the entries read before the fault): every look-up then gives its
// default.
//
// Keys containing "CILOCAL" are not taken from the file but from a bundle's
// ordinary localisation table ("Localizable"): the host's, or the given
// bundle's. A key that table lacks answers the key itself (a default serves
// only the keys of the file).
//
// Look-ups are safe from any thread once the object exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer_host/kit/Bundle.h"
#include "installer_host/kit/StringTable.h"

namespace tamsin {

class CILangParser {
public:
    // The process's table, read from Bundle::main() on the first call.
    static CILangParser& singletonObject();

    // A table read from `hostBundle`'s resources (tests; the singleton is
    // made this way).
    explicit CILangParser(const Bundle& hostBundle);

    // The language code ("EN" unless the host's "Language Setting" says
    // otherwise).
    const std::string& getCurrentOSLanguage() const { return m_language; }

    // The text of `key`: for a "CILOCAL" key the host's localised text (the
    // key when it has none); otherwise the table's text when it is present
    // and not empty.
    std::optional<std::string> getStringByKey(std::string_view key) const;
    // The same, or `defaultString` when there is none.
    std::string getStringByKey(std::string_view key, std::string_view defaultString) const;
    // For a "CILOCAL" key and a given bundle: that bundle's localised text
    // (or the key); otherwise as getStringByKey(key, defaultString).
    std::string getStringByKey(std::string_view key, std::string_view defaultString, const Bundle* bundle) const;

    // Number of entries read (for diagnostics and tests).
    size_t size() const { return m_table.size(); }

private:
    Bundle m_host;
    std::string m_language;
    StringTable m_table;
};

} // namespace tamsin
