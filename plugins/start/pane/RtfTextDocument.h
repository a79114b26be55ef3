// The licence texts on screen: a document read by start::rtf filled into a
// QTextDocument. The whole text is justified in one 13-point font ("Lucida
// Grande" is asked for; Qt falls back to a font it has); runs keep their
// underline and their colour.
#pragma once

#include <string_view>

#include "plugins/start/core/RtfReader.h"

class QTextDocument;

namespace start {

void FillTextDocument(const rtf::Document& document, QTextDocument& target);

// Reads `rtf` and fills `target` with it.
void FillTextDocumentFromRtf(std::string_view rtf, QTextDocument& target);

} // namespace start
