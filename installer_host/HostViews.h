// The host window's views: the header with the pane's title and subtitle,
// the step outline and its cell, the inner pane behind the plug-in's
// content, and the background image.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include <string>

namespace tamsin {

class ZEAInstallerList;

// Controls the header: two text fields over a strip. Its flag is kept for
// callers; nothing in the window's drawing consults it.
class ZEAHeaderView {
public:
    ZEAHeaderView(QWidget* header, QLabel* mainTitle, QLabel* subTitle);

    void setMainTitle(const std::string& title);
    std::string mainTitle() const;
    void setSubTitle(const std::string& title);
    std::string subTitle() const;
    // An invalid colour is ignored.
    void setMainTitleColor(const QColor& color);
    QColor mainTitleColor() const;
    void setSubTitleColor(const QColor& color);
    QColor subTitleColor() const;
    void setHasHeader(bool hasHeader) { m_hasHeader = hasHeader; }
    bool hasHeader() const { return m_hasHeader; }

    QWidget* headerView() const { return m_header; }

private:
    QPointer<QWidget> m_header;
    QPointer<QLabel> m_mainTitle;
    QPointer<QLabel> m_subTitle;
    bool m_hasHeader = false;
};

// The step outline: transparent, no selection, deaf to clicks and keys. On a
// top-level row the step's status image stands where a tree draws its
// expand mark.
class ZEAInstallerListView : public QTreeView {
public:
    explicit ZEAInstallerListView(QWidget* parent = nullptr);

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Draws one step: an image (a blank 20 x 20 cell for top-level rows, the
// status image for sub-steps) 8 points left of the cell, vertically placed at
// top = y + ceil((H + h) / 2) - h, then the title in the rest of the cell.
// Top-level titles are bold; pending steps are grey, the others black.
class ZEAInstallerListDataCell : public QStyledItemDelegate {
public:
    explicit ZEAInstallerListDataCell(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the cell image goes in a cell `frame` for an image of `size`.
    static QPoint imagePoint(const QRect& frame, const QSize& size);
    // Whether cut titles end in "..." (the running OS's minor version above 3).
    bool truncatesTail() const { return m_truncateTail; }

private:
    bool m_truncateTail = false;
};

// The pane that holds the plug-in's view. It draws white at 60 % opacity when
// shouldShowPane() says so (never, in this host), otherwise nothing.
class ZEAInnerPane : public QWidget {
public:
    explicit ZEAInnerPane(QWidget* parent = nullptr);
    virtual bool shouldShowPane() const { return false; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The window's background: the image "defaultBackground.tif" drawn in the
// view's bottom band of 450 points, its first 217 points at 80 % opacity and
// the rest at 5 %. It paints only when Qt asks it to.
class ZEADefaultImageView : public QWidget {
public:
    explicit ZEADefaultImageView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    int paintCount() const { return m_paintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    int m_paintCount = 0;
};

// Images of a step's status: "ZEADot_Active" for active steps,
// "ZEADot_NonActive" for the others (from the host bundle).
QImage StatusImage(int status);

} // namespace tamsin
