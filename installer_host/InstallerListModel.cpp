/*
 * Maps the handler's display list onto Qt's tree-model calls, so the outline shows top-level steps
 * with their displayed sub-steps one level below. An index carries a raw pointer to its step, and
 * parent() and indexOf() find the row again by searching the display list for that pointer. The
 * model keeps no copy of the steps, so indexes hold good only while the handler keeps the same
 * list; reload() has to follow a change of it, to make the views ask again.
 */
#include "installer_host/InstallerListModel.h"

#include "installer_host/ZEAInstallerList.h"
#include "installer_host/ZEAInstallerListViewHandler.h"
#include "installer_host/kit/CILangParser.h"

namespace tamsin {

InstallerListModel::InstallerListModel(ZEAInstallerListViewHandler& handler, const CILangParser& strings,
                                       QObject* parent)
    : QAbstractItemModel(parent), m_handler(handler), m_strings(strings)
{}

void InstallerListModel::reload(QTreeView* view)
{
    // The data lives in the handler, so nothing happens between the two calls; the reset only
    // makes attached views drop their old indexes and read the list anew.
    beginResetModel();
    endResetModel();
    if (view == nullptr) {
        return;
    }
    const auto& display = m_handler.displayList();
    // A model reset collapses the tree's rows, so the expansion is put back from the steps
    // themselves.
    for (int row = 0; row < static_cast<int>(display.size()); ++row) {
        const QModelIndex top = index(row, 0);
        view->setExpanded(top, display[static_cast<size_t>(row)]->isExpanded());
    }
}

ZEAInstallerList* InstallerListModel::step(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<ZEAInstallerList*>(index.internalPointer()) : nullptr;
}

QModelIndex InstallerListModel::indexOf(const ZEAInstallerList* target) const
{
    const auto& display = m_handler.displayList();
    for (size_t row = 0; row < display.size(); ++row) {
        if (display[row].get() == target) {
            return createIndex(static_cast<int>(row), 0, display[row].get());
        }
        for (size_t sub = 0; sub < display[row]->numberOfDisplaySubSteps(); ++sub) {
            if (display[row]->displaySubStepAtIndex(sub).get() == target) {
                return createIndex(static_cast<int>(sub), 0, const_cast<ZEAInstallerList*>(target));
            }
        }
    }
    return QModelIndex();
}

QString InstallerListModel::titleOf(const ZEAInstallerList& step) const
{
    const auto text = ZEAInstallerListViewHandler::titleKey(step.title());
    if (!text) {
        return QString();
    }
    return QString::fromStdString(m_strings.getStringByKey(text->key, text->defaultText));
}

QModelIndex InstallerListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0) {
        return QModelIndex();
    }
    const auto& display = m_handler.displayList();
    if (!parent.isValid()) {
        return static_cast<size_t>(row) < display.size() ? createIndex(row, 0, display[static_cast<size_t>(row)].get())
                                                         : QModelIndex();
    }
    const ZEAInstallerList* owner = step(parent);
    // The tree ends at two levels: a parent that has a valid parent itself is a sub-step and gets
    // no children.
    if (owner == nullptr || parent.parent().isValid() || !owner->needToLoad()) {
        return QModelIndex();
    }
    // The index keeps the raw pointer after `sub` is gone, so the step must be owned elsewhere for
    // as long as the index is in use.
    const StepPtr sub = owner->displaySubStepAtIndex(static_cast<size_t>(row));
    return sub ? createIndex(row, 0, sub.get()) : QModelIndex();
}

QModelIndex InstallerListModel::parent(const QModelIndex& child) const
{
    const ZEAInstallerList* target = step(child);
    if (target == nullptr) {
        return QModelIndex();
    }
    const auto& display = m_handler.displayList();
    for (size_t row = 0; row < display.size(); ++row) {
        if (display[row].get() == target) {
            return QModelIndex(); // a top-level step
        }
    }
    for (size_t row = 0; row < display.size(); ++row) {
        for (size_t sub = 0; sub < display[row]->numberOfDisplaySubSteps(); ++sub) {
            if (display[row]->displaySubStepAtIndex(sub).get() == target) {
                // The row is the owner's place in the display list, not the child's: for a
                // sub-step of the third top-level step it is 2.
                return createIndex(static_cast<int>(row), 0, display[row].get());
            }
        }
    }
    return QModelIndex();
}

int InstallerListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid()) {
        return static_cast<int>(m_handler.displayList().size());
    }
    if (parent.parent().isValid()) {
        return 0; // only top-level steps expand
    }
    const ZEAInstallerList* owner = step(parent);
    return owner != nullptr ? static_cast<int>(owner->numberOfDisplaySubSteps()) : 0;
}

int InstallerListModel::columnCount(const QModelIndex& parent) const
{
    (void)parent;
    return 1;
}

QVariant InstallerListModel::data(const QModelIndex& index, int role) const
{
    const ZEAInstallerList* target = step(index);
    if (target == nullptr) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return titleOf(*target);
    case kStatusRole: return target->itemStatus();
    default: return QVariant();
    }
}

Qt::ItemFlags InstallerListModel::flags(const QModelIndex& index) const
{
    // Enabled without selectable: rows are drawn as active but cannot be selected.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

} // namespace tamsin
