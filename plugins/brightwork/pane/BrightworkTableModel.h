// The model of Brightwork's component table: one row per selected component,
// columns "Type", "Size", "Progress" and "Status", over the rows and their
// row objects. refresh() tells the view that every cell may have changed
// (dataChanged, never a reset); the pane calls it once a second.
//
// ProgressDelegate paints the "Progress" column: one bar per row drawn from
// the row object's state (value, maximum 99, indeterminate, animating), no
// widget per row.
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

#include "plugins/brightwork/core/Rows.h"

class BDObject;

class BrightworkTableModel final : public QAbstractTableModel {
public:
    enum Column { TypeColumn, SizeColumn, ProgressColumn, StatusColumn, ColumnCount };
    enum Role {
        BarValueRole = Qt::UserRole + 1,
        BarMaximumRole,
        BarIndeterminateRole,
        BarAnimatingRole,
    };

    using Localize = std::function<QString(const char* key)>;
    // Called when rowCount() or data() is asked while no rows are shown.
    std::function<void(const char* what)> notParsed;

    explicit BrightworkTableModel(Localize localize, QObject* parent = nullptr);

    // The column identifiers, in order ("Type", "Size", "Progress", "Status").
    static const char* identifier(int column);

    void setShowsRows(bool shows);
    // Appends a row and its row object (not owned).
    void addRow(vf::plist::Value row, BDObject* object);
    void removeRow(int row);
    const brightwork::Rows& rows() const { return m_rows; }
    const std::vector<BDObject*>& objects() const { return m_objects; }
    // Every cell may have changed / the bars of the "Progress" column.
    void refresh();
    void refreshBars();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Localize m_localize;
    brightwork::Rows m_rows;
    std::vector<BDObject*> m_objects;
    bool m_showsRows = false;
};

class ProgressDelegate final : public QStyledItemDelegate {
public:
    explicit ProgressDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QElapsedTimer m_clock; // the phase of indeterminate bars
};
