/*
 * Presents the component rows to a Qt table view and keeps a tick for each. Rows and ticks live in
 * two vectors matched by index, so whatever changes one must change the other. A click travels
 * through setData to toggle, which updates the cell and then tells the owner through a callback.
 * Until setShowsRows turns them on, rows are stored but reported as absent. Status texts are
 * worked out when a cell is drawn, from the versions last given to setInstalled.
 */
#include "plugins/fetchwell/pane/FetchwellTableModel.h"

#include <QApplication>

#include <algorithm>

using fetchwell::ChildText;

// The tick callback may be left empty, but the text callback is called without a check and must be
// usable for as long as the model is.
FetchwellTableModel::FetchwellTableModel(Localize localize, TicksChanged ticksChanged, QObject* parent)
    : QAbstractTableModel(parent), m_localize(std::move(localize)), m_ticksChanged(std::move(ticksChanged))
{}

const char* FetchwellTableModel::identifier(int column)
{
    // Indexed by column number, so the order here must follow the columns.
    static const char* const kIdentifiers[] = {"Checkbox", "Type", "Version", "Size", "Status"};
    return column >= 0 && column < ColumnCount ? kIdentifiers[column] : "";
}

void FetchwellTableModel::setRows(fetchwell::Rows rows, std::vector<BDObjectList> objects)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_objects = std::move(objects);
    // Keeps both vectors the same length: three rows with one object gain two default objects, and
    // surplus objects are dropped.
    m_objects.resize(m_rows.size());
    endResetModel();
}

void FetchwellTableModel::addRow(vf::plist::Value row, BDObjectList object)
{
    const int at = static_cast<int>(m_rows.size());
    const bool visible = m_showsRows;
    // The insert signals must enclose the change and agree with rowCount. While rows are hidden
    // the count stays 0, so nothing is announced and setShowsRows later resets the view.
    if (visible) beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(std::move(row));
    m_objects.push_back(object);
    if (visible) endInsertRows();
}

void FetchwellTableModel::setShowsRows(bool shows)
{
    if (shows == m_showsRows) return;
    beginResetModel();
    m_showsRows = shows;
    endResetModel();
}

// Sends no signal; the new states appear once refresh() or another repaint asks for the cells.
void FetchwellTableModel::setInstalled(std::optional<fetchwell::InstalledVersions> installed)
{
    m_installed = std::move(installed);
}

void FetchwellTableModel::refresh()
{
    const int rows = rowCount();
    // Without this, an empty table would build its last index from row -1.
    if (rows == 0) return;
    emit dataChanged(index(0, 0), index(rows - 1, ColumnCount - 1));
}

bool FetchwellTableModel::isTicked(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < m_objects.size() && m_objects[row].getCheckBTStatus();
}

// Counts ticks of hidden rows too, and is false for an empty table.
bool FetchwellTableModel::anyTicked() const
{
    return std::any_of(m_objects.begin(), m_objects.end(), [](const BDObjectList& o) { return o.getCheckBTStatus(); });
}

void FetchwellTableModel::toggle(int row)
{
    if (row < 0 || static_cast<size_t>(row) >= m_objects.size()) return;
    m_objects[row].toggleCheckBTStatus();
    if (m_showsRows) {
        const QModelIndex cell = index(row, CheckboxColumn);
        emit dataChanged(cell, cell, {Qt::CheckStateRole, Qt::DisplayRole});
    }
    // Called after the tick has changed, so that the owner's call to anyTicked sees the new state.
    if (m_ticksChanged) m_ticksChanged();
}

int FetchwellTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_showsRows) return 0;
    return static_cast<int>(m_rows.size());
}

int FetchwellTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The row must exist; data() checks that first. An unknown type leaves name and status empty,
// while version and size are still shown.
QString FetchwellTableModel::cellText(int row, int column) const
{
    const vf::plist::Value& item = m_rows[static_cast<size_t>(row)];
    const std::optional<std::string> typeText = ChildText(item, "TYPE");
    const std::optional<fetchwell::ComponentType> type =
        typeText ? fetchwell::ComponentTypeForText(*typeText) : std::nullopt;
    switch (column) {
    case TypeColumn: return type ? m_localize(fetchwell::InfoFor(*type).nameKey) : QString();
    case VersionColumn: return QString::fromStdString(ChildText(item, "VERSION").value_or(""));
    case SizeColumn: return QString::fromStdString(fetchwell::SizeText(ChildText(item, "SIZE").value_or("")));
    case StatusColumn: {
        if (!m_installed || !type) return QString();
        // Compared against all rows of the table, not just this one, and recomputed on each draw.
        const std::optional<fetchwell::InstallStatus> status =
            fetchwell::StatusOf(*type, m_rows, m_installed->of(*type));
        return status ? m_localize(fetchwell::StatusKey(*status)) : QString();
    }
    default: return QString();
    }
}

QVariant FetchwellTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_showsRows || index.row() >= static_cast<int>(m_rows.size())) return QVariant();
    if (role == Qt::FontRole) {
        QFont font = QApplication::font();
        font.setPointSizeF(11.0);
        return font;
    }
    // The tick column has a check state and no text, so other roles get nothing.
    if (index.column() == CheckboxColumn) {
        if (role == Qt::CheckStateRole) return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    if (role == Qt::DisplayRole) return cellText(index.row(), index.column());
    return QVariant();
}

bool FetchwellTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != CheckboxColumn || role != Qt::CheckStateRole) return false;
    const bool ticked = value.toInt() == Qt::Checked;
    // toggle only flips, so it is called just when the wanted state differs: setting Checked on a
    // ticked row changes nothing and still returns true.
    if (ticked != isTicked(index.row())) toggle(index.row());
    return true;
}

Qt::ItemFlags FetchwellTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Without this flag the delegate ignores clicks on the check box.
    if (index.isValid() && index.column() == CheckboxColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FetchwellTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case TypeColumn: return m_localize("Software Name");
    case VersionColumn: return m_localize("Version");
    case SizeColumn: return m_localize("Size");
    case StatusColumn: return m_localize("Status");
    default: return QString();
    }
}
