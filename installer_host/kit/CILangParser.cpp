/*
 * Answers text look-ups from two sources, chosen by the key. The constructor settles the language
 * first, because the table's file name is built from it, then parses that file into m_table. Later
 * look-ups read either that table or a bundle's own localisation, and the overloads with a default
 * build on the plain one.
 */
#include "installer_host/kit/CILangParser.h"

#include "platform/files/AtomicFile.h"

namespace tamsin {

namespace {

bool IsLocalKey(std::string_view key)
{
    // Matches anywhere in the key, so "X_CILOCAL_1" counts as well as "CILOCAL_1".
    return key.find("CILOCAL") != std::string_view::npos;
}

} // namespace

CILangParser& CILangParser::singletonObject()
{
    static CILangParser* parser = new CILangParser(Bundle::main()); // lives as long as the process
    return *parser;
}

CILangParser::CILangParser(const Bundle& hostBundle) : m_host(hostBundle)
{
    const std::optional<std::string> setting = m_host.localizedString("Language Setting");
    m_language = setting && !setting->empty() ? *setting : std::string("EN");
    const std::optional<std::string> path = m_host.pathForResource("STR_" + m_language, "ci3");
    if (!path) {
        // m_language is already set here, so the code is still reported when the table stays
        // empty.
        return;
    }
    std::string bytes;
    int error = 0;
    if (vf::files::ReadFile(*path, bytes, error, size_t(16) << 20)) {
        ParseStringTable(bytes, m_table);
    }
}

std::optional<std::string> CILangParser::getStringByKey(std::string_view key) const
{
    if (IsLocalKey(key)) {
        // As the platform's localisation answers: the key itself when the
        // table lacks it.
        return m_host.localizedString(key).value_or(std::string(key));
    }
    auto it = m_table.find(std::string(key));
    // An entry with empty text counts as absent, so callers with a default get the default, not a
    // blank.
    if (it == m_table.end() || it->second.empty()) {
        return std::nullopt;
    }
    return it->second;
}

std::string CILangParser::getStringByKey(std::string_view key, std::string_view defaultString) const
{
    std::optional<std::string> text = getStringByKey(key);
    return text ? std::move(*text) : std::string(defaultString);
}

std::string CILangParser::getStringByKey(std::string_view key, std::string_view defaultString,
                                         const Bundle* bundle) const
{
    // With a null bundle a "CILOCAL" key falls through to the host's look-up.
    if (IsLocalKey(key) && bundle != nullptr) {
        return bundle->localizedString(key).value_or(std::string(key));
    }
    return getStringByKey(key, defaultString);
}

} // namespace tamsin
