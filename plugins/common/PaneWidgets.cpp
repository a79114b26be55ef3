/*
 * Builds the fonts and labels of the panes; a font comes back as an independent copy, a label
 * belongs to its parent.
 */
#include "plugins/common/PaneWidgets.h"

#include <QApplication>
#include <QLabel>

namespace plugins {

QFont SystemFont(double points, bool bold)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QLabel* NamedLabel(const char* name, QWidget* parent, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(wrap);
    return label;
}

} // namespace plugins
