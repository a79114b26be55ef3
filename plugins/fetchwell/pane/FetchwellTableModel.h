// The model of Fetchwell's component table: one row per offered component,
// columns "Checkbox", "Type", "Version", "Size" and "Status".
//
// The pane hands it the rows, their row objects (tick states) and the install
// states; refresh() re-reads nothing itself but tells the view that every
// cell may have changed (dataChanged, never a reset, so the selection, the
// ticks and an open editor stay).
//
// The model knows nothing of the pane: it localises through the function it
// is given and tells of a changed tick through the other one, both handed to
// it when it is made. Calls run from the pane to the model only.
#pragma once

#include <QAbstractTableModel>
#include <QFont>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/fetchwell/core/Components.h"
#include "plugins/fetchwell/core/DownloadList.h"
#include "plugins/fetchwell/pane/BDObjectList.h"

class FetchwellTableModel final : public QAbstractTableModel {
public:
    enum Column { CheckboxColumn, TypeColumn, VersionColumn, SizeColumn, StatusColumn, ColumnCount };

    using Localize = std::function<QString(const char* key)>;
    // Called after a tick changed (by the user or toggle()).
    using TicksChanged = std::function<void()>;

    FetchwellTableModel(Localize localize, TicksChanged ticksChanged, QObject* parent = nullptr);

    // The column identifiers, in order.
    static const char* identifier(int column);

    // The rows shown (a reset); `objects` has one entry per row.
    void setRows(fetchwell::Rows rows, std::vector<BDObjectList> objects);
    // Appends one row object and the row (the view learns of the new row).
    void addRow(vf::plist::Value row, BDObjectList object);
    const fetchwell::Rows& rows() const { return m_rows; }
    const std::vector<BDObjectList>& objects() const { return m_objects; }
    // Whether rows are shown at all (a parsed list).
    void setShowsRows(bool shows);
    // The installed versions behind the "Status" column; none: the column is
    // empty (no printer model known).
    void setInstalled(std::optional<fetchwell::InstalledVersions> installed);
    // Every cell may have changed.
    void refresh();

    // Tick state.
    bool isTicked(int row) const;
    bool anyTicked() const;
    void toggle(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString cellText(int row, int column) const;

    Localize m_localize;
    TicksChanged m_ticksChanged;
    fetchwell::Rows m_rows;
    std::vector<BDObjectList> m_objects;
    bool m_showsRows = false;
    std::optional<fetchwell::InstalledVersions> m_installed;
};
