// Small widget helpers the plug-ins' panes build their views with.
#pragma once

#include <QFont>

class QLabel;
class QWidget;

namespace plugins {

// The application's font at `points` points, bold when asked.
QFont SystemFont(double points, bool bold);

// A label named `name` (the name the pictures and the tests find it by) in
// `parent`, wrapping its words when asked.
QLabel* NamedLabel(const char* name, QWidget* parent, bool wrap = false);

} // namespace plugins
