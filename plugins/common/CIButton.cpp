/*
 * Draws a push button as a single line of coloured text, like a link, with no button frame. The
 * colour lives in the widget's palette: the mouse handlers change it through setTextColor, and
 * paintEvent reads it back on the next repaint. Size hints and painting share one margin, so the
 * text fits the size asked for.
 */
#include "plugins/common/CIButton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

constexpr int kMargin = 2;

} // namespace

CIButton::CIButton(QWidget* parent) : CIButton(QString(), parent) {}

CIButton::CIButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Keeps Enter in a dialog from pressing this button just because it has focus.
    setAutoDefault(false);
    setTextColor(Qt::blue);
}

void CIButton::setTextColor(const QColor& color)
{
    QPalette p = palette();
    // All three groups get the same colour, so textColor can read Active alone and a disabled
    // button looks no different.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::ButtonText, color);
        p.setColor(group, QPalette::WindowText, color);
    }
    setPalette(p);
    update();
}

QColor CIButton::textColor() const
{
    return palette().color(QPalette::Active, QPalette::ButtonText);
}

void CIButton::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void CIButton::setLinkLook(QFont font)
{
    font.setUnderline(true);
    setFont(font);
    setTextColor(Qt::blue);
    updateGeometry();
}

QSize CIButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Text 40 wide and 15 high gives 44 by 19.
    return QSize(metrics.horizontalAdvance(text()) + 2 * kMargin, metrics.height() + 2 * kMargin);
}

QSize CIButton::minimumSizeHint() const
{
    return sizeHint();
}

void CIButton::enterEvent(QEnterEvent* event)
{
    // Hovering counts only in the window that has the keyboard.
    if (window() != nullptr && window()->isActiveWindow()) {
        setTextColor(Qt::red);
    }
    QPushButton::enterEvent(event);
}

void CIButton::leaveEvent(QEvent* event)
{
    // Resets without checking the window, which may have become inactive since the pointer
    // entered.
    setTextColor(Qt::blue);
    QPushButton::leaveEvent(event);
}

void CIButton::mousePressEvent(QMouseEvent* event)
{
    setTextColor(Qt::blue);
    QPushButton::mousePressEvent(event);
}

void CIButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    painter.drawText(area, static_cast<int>(m_alignment) | Qt::TextSingleLine, text());
    // The base paintEvent is not called, so the focus frame must be drawn here.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
