// CIButton: a push button that looks and acts like a hyperlink. Its title is
// drawn alone (no bezel) with the button's alignment, in the colour kept in
// the palette and the font (underline included) kept in the QFont; no style
// sheet is involved. While the pointer is over it in the active window the
// title is red, otherwise blue; a press turns it blue before the button's own
// handling (so it stays blue after a click until the pointer leaves and comes
// back). The cursor over it is a pointing hand.
//
// Each plug-in links its own copy of this class (a static library with hidden
// visibility); the panes give their link buttons the link look with
// setLinkLook().
#pragma once

#include <QColor>
#include <QPushButton>

class CIButton : public QPushButton {
public:
    explicit CIButton(QWidget* parent = nullptr);
    explicit CIButton(const QString& title, QWidget* parent = nullptr);

    // The title's colour, over the whole title; font and underline stay.
    void setTextColor(const QColor& color);
    QColor textColor() const;

    // How the title sits in the button (default: left, vertically centred).
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }

    // Blue, underlined, in `font` (the button's alignment kept).
    void setLinkLook(QFont font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};
