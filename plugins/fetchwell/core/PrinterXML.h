// PrinterXML: any XML document as a tree of nested property-list values, the
// form in which download-list rows travel from Fetchwell to Brightwork.
//
//  * The result is a root dictionary above the document element:
//    root[<document element's name>] is that element's dictionary.
//  * An element's dictionary holds its attributes (name to string value), its
//    child elements under their names (a name met again under one parent turns
//    the entry into an array [existing, new, ...] in document order) and its
//    character data under "text".
//  * All character data goes to one buffer, blanks between elements included.
//    When an element ends and the buffer is not empty, the buffer's content,
//    with every "\n" removed and trimmed at both ends of U+000A..U+000D,
//    U+0085, U+2028 and U+2029, becomes that element's "text" and the buffer
//    is emptied; an empty buffer stores nothing. So text between elements is
//    carried into the next element that ends, and a container whose children
//    are separated by line breaks gets an empty "text".
//  * CDATA sections are dropped. Names are kept as written (prefix included).
//    Nothing is fetched and no entity is expanded (see platform/xml).
//
// Nothing throws; no Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PList.h"

namespace fetchwell {

// The tree of `bytes` parsed as they are (encoding from a byte-order mark or
// the declaration, else UTF-8); nothing and a one-line reason in `error` when
// they are not a well-formed document.
std::optional<vf::plist::Value> DictionaryForXMLData(std::string_view bytes, std::string* error = nullptr);

// The same for text that is already UTF-8, whatever its declaration says.
std::optional<vf::plist::Value> DictionaryForXMLString(std::string_view utf8, std::string* error = nullptr);

// How a download-list answer is read: as it is first; only when that fails,
// its bytes are taken as Mac OS Roman, turned into UTF-8 and parsed again
// (the declaration's encoding ignored). `error` gets the first reason when
// both fail.
std::optional<vf::plist::Value> DictionaryForDownloadList(std::string_view bytes, std::string* error = nullptr);

// The bytes read as Mac OS Roman (every byte is a character), as UTF-8.
std::string MacRomanToUtf8(std::string_view bytes);

// `text` without its first "\n" (unchanged when it has none).
std::string ReplaceFirstNewLine(std::string_view text);

} // namespace fetchwell
