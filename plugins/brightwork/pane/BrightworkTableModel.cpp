/*
 * Serves a component table to a Qt view from two parallel lists, plist rows and row objects, and
 * paints its progress cells. While rows are hidden the model answers as if empty and reports
 * through notParsed; setShowsRows() switches that with a reset, and later additions and removals
 * are announced singly. Type and size come from the plist row, but status and bar figures are read
 * from the row object at each request, so a change there shows once refresh() or refreshBars() has
 * run. ProgressDelegate fetches the bar figures through the model's own roles.
 */
#include "plugins/brightwork/pane/BrightworkTableModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>
#include <cmath>

#include "plugins/brightwork/pane/BDObject.h"
#include "plugins/fetchwell/core/DownloadList.h"

namespace {

// The style option counts in whole numbers while the bar's value is fractional: 42.5 of 99 is
// drawn as 4250 of 9900.
constexpr int kBarSteps = 100; // drawing steps per unit of the bar's value

const char* const kIdentifiers[] = {"Type", "Size", "Progress", "Status"};
const char* const kHeaders[] = {"Software Name", "Size", "Progress", "Status"};

} // namespace

BrightworkTableModel::BrightworkTableModel(Localize localize, QObject* parent)
    : QAbstractTableModel(parent), m_localize(std::move(localize))
{}

const char* BrightworkTableModel::identifier(int column)
{
    return column >= 0 && column < ColumnCount ? kIdentifiers[column] : "";
}

void BrightworkTableModel::setShowsRows(bool shows)
{
    // A repeated value must not reset the model, which would cost the view its selection and
    // current cell.
    if (shows == m_showsRows) return;
    beginResetModel();
    m_showsRows = shows;
    endResetModel();
}

// Rows added while hidden go unannounced, since rowCount() says 0 then and an insertion signal
// would contradict it; the reset in setShowsRows() brings them in.
void BrightworkTableModel::addRow(vf::plist::Value row, BDObject* object)
{
    const int at = static_cast<int>(m_rows.size());
    if (m_showsRows) beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(std::move(row));
    m_objects.push_back(object);
    if (m_showsRows) endInsertRows();
}

void BrightworkTableModel::removeRow(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
    if (m_showsRows) beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    m_objects.erase(m_objects.begin() + row);
    if (m_showsRows) endRemoveRows();
}

void BrightworkTableModel::refresh()
{
    // With rows hidden rowCount() is 0, so nothing is emitted, though the call still reaches
    // notParsed. The guard also keeps row -1 out of the signal.
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void BrightworkTableModel::refreshBars()
{
    if (rowCount() > 0) emit dataChanged(index(0, ProgressColumn), index(rowCount() - 1, ProgressColumn));
}

int BrightworkTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    if (!m_showsRows) {
        if (notParsed) notParsed("***ERROR*** XML did not parse");
        return 0;
    }
    return static_cast<int>(m_rows.size());
}

int BrightworkTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BrightworkTableModel::data(const QModelIndex& index, int role) const
{
    if (!m_showsRows) {
        if (notParsed) notParsed("***ERROR*** XML did not parse 2");
        return QVariant();
    }
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return QVariant();
    const vf::plist::Value& row = m_rows[static_cast<size_t>(index.row())];
    const BDObject* object = m_objects[static_cast<size_t>(index.row())];
    if (role == Qt::FontRole) {
        QFont font = QApplication::font();
        font.setPointSizeF(11.0);
        return font;
    }
    // Without a row object the bar roles end as an invalid QVariant, which paint() takes as the
    // sign to draw the cell's text instead.
    if (index.column() == ProgressColumn && object != nullptr) {
        const BDObject::Bar& bar = object->discreteProgress();
        switch (role) {
        case BarValueRole: return bar.value;
        case BarMaximumRole: return bar.maximum;
        case BarIndeterminateRole: return bar.indeterminate;
        case BarAnimatingRole: return bar.animating;
        default: break;
        }
    }
    if (role != Qt::DisplayRole) return QVariant();
    switch (index.column()) {
    case TypeColumn: {
        const brightwork::ComponentType* type = brightwork::TypeOfRow(row);
        return type != nullptr ? m_localize(type->labelKey) : QString();
    }
    case SizeColumn:
        return QString::fromStdString(brightwork::SizeText(fetchwell::ChildText(row, "SIZE").value_or("")));
    case ProgressColumn: return QString::fromStdString(fetchwell::ChildText(row, "Progress").value_or(""));
    case StatusColumn: {
        const std::string key = object != nullptr ? brightwork::StatusKey(object->state()) : std::string();
        return key.empty() ? QString() : m_localize(key.c_str());
    }
    default: return QVariant();
    }
}

bool BrightworkTableModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

QVariant BrightworkTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return m_localize(kHeaders[section]);
}

// ---------------------------------------------------------------- the bars

ProgressDelegate::ProgressDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    // One clock serves the whole column, so indeterminate bars move in step.
    m_clock.start();
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != BrightworkTableModel::ProgressColumn ||
        !index.data(BrightworkTableModel::BarValueRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background (selection), then the bar in place of the text.
    QStyleOptionViewItem background = option;
    // initStyleOption() fills in the display text, so the text is cleared after it; otherwise it
    // would show behind the bar.
    initStyleOption(&background, index);
    background.text.clear();
    QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    // At least 1, which keeps the bounds of clamp() in order and the bar's range from being 0 to
    // 0, which Qt styles draw as busy.
    const double maximum = std::max(index.data(BrightworkTableModel::BarMaximumRole).toDouble(), 1.0);
    const double value = std::clamp(index.data(BrightworkTableModel::BarValueRole).toDouble(), 0.0, maximum);
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 4, -2, -2);
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    bar.textVisible = false;
    bar.minimum = 0;
    bar.maximum = static_cast<int>(std::lround(maximum * kBarSteps));
    bar.progress = static_cast<int>(std::lround(value * kBarSteps));
    if (!index.data(BrightworkTableModel::BarIndeterminateRole).toBool()) {
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
        return;
    }
    // Indeterminate: the groove, and a block that moves along it while the
    // bar animates.
    style->drawControl(QStyle::CE_ProgressBarGroove, &bar, painter, option.widget);
    const int width = std::max(bar.rect.width() / 4, 8);
    const bool animating = index.data(BrightworkTableModel::BarAnimatingRole).toBool();
    // At least 1, so that the remainder by 2 * travel never divides by zero in a narrow column.
    const int travel = std::max(bar.rect.width() - width, 1);
    // Moves one pixel per 8 ms over a there-and-back cycle. In a bar 96 wide the block is 24 and
    // travel 72: offset 100 is past the turn and puts the block at 144 - 100 = 44.
    const int offset = animating ? static_cast<int>((m_clock.elapsed() / 8) % (2 * travel)) : 0;
    QStyleOptionProgressBar block = bar;
    block.rect = QRect(bar.rect.left() + (offset < travel ? offset : 2 * travel - offset), bar.rect.top(), width,
                       bar.rect.height());
    block.progress = block.maximum;
    painter->save();
    // In a bar narrower than the block's minimum of 8 the block would spill into the next cell;
    // save() and restore() keep the clip away from cells painted later.
    painter->setClipRect(bar.rect);
    style->drawControl(QStyle::CE_ProgressBarContents, &block, painter, option.widget);
    painter->restore();
}
