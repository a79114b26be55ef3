// The step list as a Qt item model for the outline: top-level steps are the
// root's rows, displayed sub-steps their children. Rows carry the localised
// title (display and tool-tip roles) and the status (kStatusRole).
#pragma once

#include <QAbstractItemModel>
#include <QPointer>
#include <QTreeView>

namespace tamsin {

class CILangParser;
class ZEAInstallerList;
class ZEAInstallerListViewHandler;

class InstallerListModel : public QAbstractItemModel {
public:
    static constexpr int kStatusRole = Qt::UserRole + 1;

    InstallerListModel(ZEAInstallerListViewHandler& handler, const CILangParser& strings, QObject* parent = nullptr);

    // Shows the handler's list again in `view`, with the expansion the list keeps.
    void reload(QTreeView* view);

    // The step of an index (null for the root).
    ZEAInstallerList* step(const QModelIndex& index) const;
    QModelIndex indexOf(const ZEAInstallerList* step) const;
    // The step's localised title ("" for titles outside the known six).
    QString titleOf(const ZEAInstallerList& step) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    ZEAInstallerListViewHandler& m_handler;
    const CILangParser& m_strings;
};

} // namespace tamsin
