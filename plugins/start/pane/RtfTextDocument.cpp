/*
 * Builds a QTextDocument from parsed RTF through one cursor: a block for each paragraph, and in it
 * one insertion for each run with that run's own character format.
 */
#include "plugins/start/pane/RtfTextDocument.h"

#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace start {

namespace {

QFont LicenceFont()
{
    QFont font(QStringLiteral("Lucida Grande"));
    font.setPointSizeF(13.0);
    return font;
}

} // namespace

void FillTextDocument(const rtf::Document& document, QTextDocument& target)
{
    target.clear();
    target.setDefaultFont(LicenceFont());
    QTextBlockFormat block;
    block.setAlignment(Qt::AlignJustify);
    QTextCursor cursor(&target);
    cursor.setBlockFormat(block);
    bool first = true;
    for (const rtf::Paragraph& paragraph : document.paragraphs) {
        // A cleared document already holds one empty block, which the first paragraph takes;
        // inserting one for it too would leave a blank line on top.
        if (!first) cursor.insertBlock(block);
        first = false;
        for (const rtf::Run& run : paragraph.runs) {
            QTextCharFormat format;
            // setFont writes the underline property too, so it has to come before
            // setFontUnderline.
            format.setFont(LicenceFont());
            format.setFontUnderline(run.underline);
            if (run.color) format.setForeground(QColor(run.color->red, run.color->green, run.color->blue));
            QString text = QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size()));
            // insertText would start a new block at a newline; U+2028 breaks the line inside the
            // paragraph.
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            cursor.insertText(text, format);
        }
    }
}

void FillTextDocumentFromRtf(std::string_view rtf, QTextDocument& target)
{
    FillTextDocument(rtf::Read(rtf), target);
}

} // namespace start
