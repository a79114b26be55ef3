// RtfReader: the text of an RTF document as paragraphs of runs, without Qt.
//
// What is kept: the text, paragraph breaks (\par, \sect, \page, \row), line
// breaks (\line, as "\n" inside a paragraph), \tab, \cell (a tab), \~ (U+00A0),
// the escaped \{ \} \\, and of the formatting only underline (\ul, \ul0,
// \ulnone, \plain) and the text colour (\cf with the document's \colortbl).
// What is skipped: the font table, style sheet, document information,
// pictures, headers and footers, and every {\* ...} group.
//
// Characters: \'hh bytes are decoded by the document's code page (\ansicpgN,
// through iconv "CP<N>"; 1252 when absent or unknown; Mac OS Roman after
// \mac); \uN (a negative N plus 65536, surrogate pairs joined) is followed by
// \ucN fallback characters (default 1) that are skipped. \binN skips N bytes,
// at most to the end of the data. Groups are kept on an explicit stack, so any
// nesting depth is read without recursion; unbalanced braces end or are
// ignored quietly. Nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace start::rtf {

struct Color {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Color&) const = default;
};

struct Run {
    std::string text; // UTF-8; "\n" is a line break inside the paragraph
    bool underline = false;
    std::optional<Color> color; // none: the default text colour
    bool operator==(const Run&) const = default;
};

struct Paragraph {
    std::vector<Run> runs;
};

struct Document {
    std::vector<Paragraph> paragraphs;
};

// The document of `rtf` (any bytes; what cannot be read is left out).
Document Read(std::string_view rtf);

// The text of a document: its paragraphs joined by "\n".
std::string PlainText(const Document& document);

} // namespace start::rtf
