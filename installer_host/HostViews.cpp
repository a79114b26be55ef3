/*
 * Draws the custom-painted parts of the installer window and sets its header labels. The step list
 * splits its work by depth: the tree view paints the status image of a top-level step in the
 * branch column, while the item delegate paints the one of a sub-step inside the cell, as well as
 * the text of both. Both take the status from the model's kStatusRole and the picture from one
 * shared, locked cache. The background view paints its picture in two strengths, split at the
 * width of the step column.
 */
#include "installer_host/HostViews.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include <QFont>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>

#include "installer_host/InstallerListModel.h"
#include "installer_host/OSVersionTest.h"
#include "installer_host/ZEAInstallerList.h"
#include "installer_host/kit/Bundle.h"
#include "platform/system/SystemFacts.h"

namespace tamsin {

namespace {

// Height in pixels of the strip, measured up from the bottom edge, that the background picture
// fills.
constexpr int kBackgroundBand = 450;
// Also gives sizeHint its fallback width, so the strong part of the background and the list's
// cells change together.
constexpr int kStepColumnWidth = 217;

} // namespace

// Every status other than kActive shares the non-active picture. The bundle path is part of the
// key, so a change of main bundle does not bring back the old one's pictures. A picture that fails
// to load is cached as a null image and not tried again, so callers must test isNull().
QImage StatusImage(int status)
{
    static std::mutex lock;
    static std::map<std::pair<std::string, bool>, QImage> cache;
    const Bundle bundle = Bundle::main();
    const bool active = status == ZEAInstallerList::kActive;
    std::lock_guard<std::mutex> guard(lock);
    const auto key = std::make_pair(bundle.bundlePath(), active);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, bundle.imageForResource(active ? "ZEADot_Active" : "ZEADot_NonActive")).first;
    }
    return it->second;
}

// ---- ZEAHeaderView

ZEAHeaderView::ZEAHeaderView(QWidget* header, QLabel* mainTitle, QLabel* subTitle)
    : m_header(header), m_mainTitle(mainTitle), m_subTitle(subTitle)
{}

void ZEAHeaderView::setMainTitle(const std::string& title)
{
    if (m_mainTitle) {
        m_mainTitle->setText(QString::fromStdString(title));
    }
}

std::string ZEAHeaderView::mainTitle() const
{
    return m_mainTitle ? m_mainTitle->text().toStdString() : std::string();
}

void ZEAHeaderView::setSubTitle(const std::string& title)
{
    if (m_subTitle) {
        m_subTitle->setText(QString::fromStdString(title));
    }
}

std::string ZEAHeaderView::subTitle() const
{
    return m_subTitle ? m_subTitle->text().toStdString() : std::string();
}

static void SetTextColor(QLabel* label, const QColor& color)
{
    // An invalid colour leaves the label's present colour in place.
    if (label == nullptr || !color.isValid()) {
        return;
    }
    // The label hands out its palette as const, so a copy is changed and set back.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void ZEAHeaderView::setMainTitleColor(const QColor& color)
{
    SetTextColor(m_mainTitle, color);
}

QColor ZEAHeaderView::mainTitleColor() const
{
    return m_mainTitle ? m_mainTitle->palette().color(QPalette::WindowText) : QColor();
}

void ZEAHeaderView::setSubTitleColor(const QColor& color)
{
    SetTextColor(m_subTitle, color);
}

QColor ZEAHeaderView::subTitleColor() const
{
    return m_subTitle ? m_subTitle->palette().color(QPalette::WindowText) : QColor();
}

// ---- ZEAInstallerListView

ZEAInstallerListView::ZEAInstallerListView(QWidget* parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // This stops the user from folding steps; code can still expand them.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    // Gives top-level rows an indentation column too, which drawBranches needs as the place for
    // their status image.
    setRootIsDecorated(true);
    setIndentation(20);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    transparent.setColor(QPalette::Window, Qt::transparent);
    setPalette(transparent);
    // The view does not take ownership of a delegate; passing itself as the parent is what gets it
    // deleted.
    setItemDelegate(new ZEAInstallerListDataCell(this));
}

void ZEAInstallerListView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    if (index.parent().isValid()) {
        return; // sub-steps draw their status image in their cell
    }
    const QImage image = StatusImage(index.data(InstallerListModel::kStatusRole).toInt());
    if (image.isNull()) {
        return;
    }
    const QSize size = image.size();
    // Centres the image in the last indentation column. QRect::right() is one less than the true
    // edge, hence the + 1: for a column from 0 to 19 and an image 12 wide, x = 19 + 1 - 20 + 4 =
    // 4.
    const int x = rect.right() + 1 - indentation() + (indentation() - size.width()) / 2;
    const int y = rect.y() + (rect.height() - size.height()) / 2;
    painter->drawImage(QPoint(x, y), image);
}

// The empty handlers from here on keep input from the base class, so clicks and keys cannot
// select, fold or scroll steps.
void ZEAInstallerListView::mousePressEvent(QMouseEvent* event)
{
    (void)event;
}

void ZEAInstallerListView::mouseReleaseEvent(QMouseEvent* event)
{
    (void)event;
}

void ZEAInstallerListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    (void)event;
}

void ZEAInstallerListView::mouseMoveEvent(QMouseEvent* event)
{
    (void)event;
}

void ZEAInstallerListView::keyPressEvent(QKeyEvent* event)
{
    (void)event;
}

// ---- ZEAInstallerListDataCell

ZEAInstallerListDataCell::ZEAInstallerListDataCell(QObject* parent) : QStyledItemDelegate(parent)
{
    const std::optional<long> minor = SecondVersionPart(vf::system::OSVersion());
    // A second version part of 4 turns the ellipsis on; 3, or no such part, leaves long text to be
    // cut by the clip in paint.
    m_truncateTail = minor && *minor > 3;
}

// Centres the image vertically, rounding towards the top: a frame at y 0 of height 20 and an image
// 11 high give ceil(15.5) - 11 = 5. It starts 8 pixels left of the frame, in the indentation.
QPoint ZEAInstallerListDataCell::imagePoint(const QRect& frame, const QSize& size)
{
    const int h = size.height();
    const int top = frame.y() + static_cast<int>(std::ceil((frame.height() + h) * 0.5)) - h;
    return QPoint(frame.x() - 8, top);
}

void ZEAInstallerListDataCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const bool topLevel = !index.parent().isValid();
    const int status = index.data(InstallerListModel::kStatusRole).toInt();
    const QString text = index.data(Qt::DisplayRole).toString();

    QImage image;
    if (topLevel) {
        image = QImage(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    } else {
        image = StatusImage(status);
    }

    QRect textFrame = option.rect;
    painter->save();
    if (!image.isNull()) {
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->drawImage(imagePoint(option.rect, image.size()), image);
        // Moves the left edge alone, so the text loses the image's width. With no image the text
        // starts at the cell's edge.
        textFrame.setLeft(option.rect.left() + image.width());
    }
    QFont font = option.font;
    font.setPixelSize(12); // 12 points of the window's 72-per-inch grid
    // Set before the text is measured below, since bold text is wider and would be shortened too
    // late.
    font.setBold(topLevel);
    painter->setFont(font);
    painter->setPen(status == ZEAInstallerList::kPending ? QColor(Qt::gray) : QColor(Qt::black));
    const QString shown =
        m_truncateTail ? QFontMetrics(font).elidedText(text, Qt::ElideRight, textFrame.width()) : text;
    // Clipping starts after the image is drawn, because the image reaches outside the text frame.
    // The restore below lifts it for the next cell.
    painter->setClipRect(textFrame);
    painter->drawText(textFrame, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter->restore();
}

QSize ZEAInstallerListDataCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    (void)index;
    // Without a laid-out width the hint is 217 - 20 = 197, the step column less one indentation.
    return QSize(option.rect.width() > 0 ? option.rect.width() : kStepColumnWidth - 20, 20);
}

// ---- ZEAInnerPane

ZEAInnerPane::ZEAInnerPane(QWidget* parent) : QWidget(parent)
{
    setObjectName("innerPane");
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
}

void ZEAInnerPane::paintEvent(QPaintEvent* event)
{
    (void)event;
    if (!shouldShowPane()) {
        return;
    }
    QPainter painter(this);
    painter.setOpacity(0.6);
    painter.fillRect(rect(), Qt::white);
}

// ---- ZEADefaultImageView

ZEADefaultImageView::ZEADefaultImageView(QWidget* parent) : QWidget(parent)
{
    setObjectName("backgroundView");
    setAutoFillBackground(false);
}

void ZEADefaultImageView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void ZEADefaultImageView::paintEvent(QPaintEvent* event)
{
    (void)event;
    // Counts paint events, including those that end early for want of an image.
    ++m_paintCount;
    if (m_image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Both bands are tied to the bottom edge: a view 500 high and an image 480 high give tops of
    // 50 and 30, so the bottom rows of both meet without scaling.
    const int bandTop = height() - kBackgroundBand;          // the view's bottom band
    const int imageTop = m_image.height() - kBackgroundBand; // the image's bottom band
    painter.setOpacity(0.8);
    painter.drawImage(QRect(0, bandTop, kStepColumnWidth, kBackgroundBand), m_image,
                      QRect(0, imageTop, kStepColumnWidth, kBackgroundBand));
    // An image no wider than the step column has nothing left to draw faintly: 600 wide leaves
    // 383, 217 leaves 0.
    const int rest = m_image.width() - kStepColumnWidth;
    if (rest > 0) {
        painter.setOpacity(0.05);
        painter.drawImage(QRect(kStepColumnWidth, bandTop, rest, kBackgroundBand), m_image,
                          QRect(kStepColumnWidth, imageTop, rest, kBackgroundBand));
    }
}

} // namespace tamsin
