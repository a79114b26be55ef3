/*
 * Turns the flow file's root value into a list of top-level steps and moves the active status
 * through it on start, Next, Back and a jump by name. No cursor is stored: each move finds its
 * position anew from the step statuses, changes them, and hands the resulting plug-in name to the
 * delegate while the listener is told of the change. createInstallerList has to run before start,
 * which does nothing on an empty list. Status changes come before expand and collapse, because
 * both check the status before they act.
 */
#include "installer_host/ZEAInstallerListViewHandler.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/files/AtomicFile.h"

namespace tamsin {

// Each delegate function may be left empty; the calls in this class test for that first.
ZEAInstallerListViewHandler::ZEAInstallerListViewHandler(Delegate delegate) : m_delegate(std::move(delegate)) {}

std::string ZEAInstallerListViewHandler::findFlowFile(const std::string& resourceFolder)
{
    static const std::string suffix = ".itemsteps";
    std::vector<std::string> names;
    vf::files::ListFolder(resourceFolder, names);
    for (const std::string& name : names) { // the first in byte order
        // The `<=` also rejects a file named just ".itemsteps", which has nothing before the
        // suffix.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file qualifies, while a folder with
        // the right suffix is passed over.
        if (::stat((resourceFolder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return resourceFolder + "/" + name;
        }
    }
    return {};
}

void ZEAInstallerListViewHandler::createInstallerList(const vf::plist::Value& root)
{
    // Clearing both lists first makes a second call replace the steps instead of adding to them.
    // The listener is told even when the result is empty.
    m_installerList.clear();
    m_displayList.clear();
    const vf::plist::Value* steps = root.find(kInstallerStepsKey);
    if (steps != nullptr && steps->isArray()) {
        for (const vf::plist::Value& dict : steps->items()) {
            if (!dict.isDictionary()) {
                continue;
            }
            StepPtr step = ZEAInstallerList::fromDictionary(dict, true, kMaxStepNesting);
            // Unlike sub-steps, top-level steps are not checked for repeated names. A jump by name
            // then reaches the first one.
            m_installerList.push_back(step);
            if (step->needToLoad()) {
                m_displayList.push_back(step);
            }
        }
    }
    changed();
}

void ZEAInstallerListViewHandler::start()
{
    if (m_installerList.empty()) {
        return;
    }
    ZEAInstallerList* first = m_installerList.front().get();
    // For a step without a plug-in name this also activates its first sub-step, which matches the
    // name that nameToLoad picks below.
    first->changeStatusTo(ZEAInstallerList::kActive);
    changed();
    load(nameToLoad(*first));
    // Expansion happens after the load call, hence the second notification.
    expand(first);
    changed();
}

ZEAInstallerList* ZEAInstallerListViewHandler::expandedItem() const
{
    for (const StepPtr& step : m_installerList) {
        if (step->itemStatus() == ZEAInstallerList::kActive) {
            return step.get();
        }
    }
    // With no active step the last one stands in: for three steps that are all pending, this
    // returns the third.
    return m_installerList.empty() ? nullptr : m_installerList.back().get();
}

ZEAInstallerList* ZEAInstallerListViewHandler::itemInProgress() const
{
    ZEAInstallerList* active = expandedItem();
    if (active == nullptr || active->numberOfItemsInSublist() == 0) {
        return active;
    }
    ZEAInstallerList* found = nullptr;
    // The loop runs on after a match, so with two active sub-steps the later one is returned.
    for (const StepPtr& sub : active->subSteps()) {
        if (sub->itemStatus() == ZEAInstallerList::kActive) {
            found = sub.get();
        }
    }
    return found;
}

// hasUI() is true for each step, so the answer rests on statuses alone. An empty list also gives
// false.
bool ZEAInstallerListViewHandler::pluginHasUI() const
{
    const ZEAInstallerList* active = expandedItem();
    if (active == nullptr) {
        return false;
    }
    if (active->numberOfItemsInSublist() == 0) {
        return active->hasUI();
    }
    return std::any_of(active->subSteps().begin(), active->subSteps().end(), [](const StepPtr& sub) {
        return sub->itemStatus() == ZEAInstallerList::kActive && sub->hasUI();
    });
}

void ZEAInstallerListViewHandler::loadNextPlugin()
{
    // This has to precede the status changes below, since itemInProgress() would otherwise find
    // the step being entered instead of the one being finished.
    if (const ZEAInstallerList* inProgress = itemInProgress();
        inProgress && inProgress->pluginHasFRE().value_or(false)) {
        setFRECompleted();
        if (m_delegate.fRECompleted) {
            m_delegate.fRECompleted();
        }
    }
    ZEAInstallerList* active = expandedItem();
    std::optional<std::string> chosen;
    bool close = false;
    if (active != nullptr && active->numberOfItemsInSublist() > 0) {
        const std::vector<StepPtr>& subs = active->subSteps();
        // The list size stands for "no pending sub-step".
        size_t pending = subs.size();
        for (size_t i = 0; i < subs.size(); ++i) {
            if (subs[i]->itemStatus() == ZEAInstallerList::kPending) {
                pending = i;
                break;
            }
        }
        // Done, active, pending becomes done, done, active. When the first sub-step is the pending
        // one, the step's own plug-in was running and no sub-step has to be closed.
        if (pending < subs.size()) {
            StepPtr sub = subs[pending];
            sub->changeStatusTo(ZEAInstallerList::kActive);
            chosen = nameToLoad(*sub);
            if (pending > 0) {
                subs[pending - 1]->changeStatusTo(ZEAInstallerList::kDone);
            }
        } else {
            // The sub-steps are used up, so the step is finished as well. It is marked done before
            // collapse, which leaves an active step expanded.
            subs.back()->changeStatusTo(ZEAInstallerList::kDone);
            active->changeStatusTo(ZEAInstallerList::kDone);
            collapse(active);
            const int index = indexOf(active);
            if (index >= 0 && static_cast<size_t>(index) + 1 < m_installerList.size()) {
                ZEAInstallerList* next = m_installerList[static_cast<size_t>(index) + 1].get();
                next->changeStatusTo(ZEAInstallerList::kActive);
                if (next->numberOfItemsInSublist() > 0) {
                    expand(next);
                }
                // A next step with a name of its own loads its own plug-in first, and its
                // sub-steps follow on later calls. A nameless one has just had its first sub-step
                // activated and loads that.
                chosen = nameToLoad(*next);
            } else {
                close = true;
            }
        }
    } else if (active != nullptr) {
        // Without sub-steps, Next moves straight to the following top-level step. On the last step
        // the status stays as it is and only closing is requested.
        const int index = indexOf(active);
        if (index >= 0) {
            if (static_cast<size_t>(index) + 1 < m_installerList.size()) {
                ZEAInstallerList* next = m_installerList[static_cast<size_t>(index) + 1].get();
                next->changeStatusTo(ZEAInstallerList::kActive);
                chosen = nameToLoad(*next);
                active->changeStatusTo(ZEAInstallerList::kDone);
                if (next->numberOfItemsInSublist() > 0) {
                    expand(next);
                }
            } else {
                close = true;
            }
        }
    }
    if (close && m_delegate.closeApplication) {
        m_delegate.closeApplication();
    }
    changed();
    // `chosen` is still unset after a close or with an empty list; the delegate is called all the
    // same and receives no name.
    load(chosen);
}

bool ZEAInstallerListViewHandler::backToStepBefore(ZEAInstallerList* active, std::optional<std::string>& chosen)
{
    const int index = indexOf(active);
    if (index <= 0) {
        return false; // nothing before the first step
    }
    // The pending status must be set before collapse, which ignores an active step.
    active->changeStatusTo(ZEAInstallerList::kPending);
    resetSubSteps(*active);
    collapse(active);
    ZEAInstallerList* previous = m_installerList[static_cast<size_t>(index) - 1].get();
    if (previous->numberOfItemsInSublist() > 0) {
        // setStatus is used because changeStatusTo would also activate the first sub-step of a
        // nameless step. With sub-steps a, b, c that would leave a and c active together, while
        // Back should land on c alone.
        previous->setStatus(ZEAInstallerList::kActive);
        StepPtr last = previous->subSteps().back();
        last->changeStatusTo(ZEAInstallerList::kActive);
        chosen = nameToLoad(*last);
        expand(previous);
    } else {
        previous->changeStatusTo(ZEAInstallerList::kActive);
        chosen = nameToLoad(*previous);
    }
    return true;
}

bool ZEAInstallerListViewHandler::loadPreviousPlugin()
{
    ZEAInstallerList* active = expandedItem();
    if (active == nullptr) {
        return false;
    }
    std::optional<std::string> chosen;
    // A copy, because the branches below may remove sub-steps from the live list. It also keeps
    // the removed objects alive until this method returns.
    const std::vector<StepPtr> subs = active->subSteps();
    size_t current = subs.size();
    for (size_t i = 0; i < subs.size(); ++i) {
        if (subs[i]->itemStatus() == ZEAInstallerList::kActive) {
            current = i;
            break;
        }
    }
    if (current == subs.size() || (current == 0 && active->pluginName().empty())) {
        // A step without sub-steps, one whose own plug-in turned the flow
        // back before any sub-step began, or the first sub-step of a step
        // without a plug-in of its own: the step before this one.
        if (!backToStepBefore(active, chosen)) {
            return false;
        }
    } else {
        subs[current]->changeStatusTo(ZEAInstallerList::kPending);
        if (current > 0) {
            StepPtr target = subs[current - 1];
            // Sub-steps recorded on the target are dropped before it runs again. If A is active, B
            // is pending, and C is added, C is recorded on A; going back from B to A removes C
            // from the step.
            if (const std::optional<std::vector<vf::plist::Value>> recorded = target->subPlugins()) {
                active->removeStepItems(*recorded);
            }
            target->changeStatusTo(ZEAInstallerList::kActive);
            chosen = nameToLoad(*target);
        } else {
            // The first sub-step was active and the step has its own plug-in, so Back returns to
            // that plug-in and the sub-steps are discarded.
            collapse(active);
            active->removeSubsteps();
            chosen = nameToLoad(*active);
        }
    }
    // Only Back replaces the placeholder. Next and a jump pass the literal name on to the
    // delegate.
    if (chosen && *chosen == kPlaceholderName && m_delegate.resolvePlaceholder) {
        chosen = m_delegate.resolvePlaceholder();
    }
    load(chosen);
    changed();
    return true;
}

// Looks through the top-level steps in order, comparing each step's own name and then those of its
// direct sub-steps, and stops at the first match. Deeper levels are not searched. An unknown name
// changes no status and calls neither the listener nor the delegate.
void ZEAInstallerListViewHandler::loadPluginNamed(const std::optional<std::string>& name)
{
    if (!name || name->empty()) {
        return; // no step is named "": an empty name stands for a step's first sub-step
    }
    for (size_t t = 0; t < m_installerList.size(); ++t) {
        const StepPtr top = m_installerList[t];
        if (top->pluginName() == *name) {
            if (ZEAInstallerList* active = expandedItem()) {
                // The active step may be the target itself, so it is closed here before the target
                // is made active below.
                active->changeStatusTo(ZEAInstallerList::kDone);
                for (const StepPtr& sub : active->subSteps()) {
                    sub->changeStatusTo(ZEAInstallerList::kDone);
                }
                collapse(active);
            }
            top->changeStatusTo(ZEAInstallerList::kActive);
            top->removeSubsteps();
            collapse(top.get());
            for (size_t later = t + 1; later < m_installerList.size(); ++later) {
                ZEAInstallerList* step = m_installerList[later].get();
                step->changeStatusTo(ZEAInstallerList::kPending);
                if (step->pluginName().empty()) {
                    resetSubSteps(*step); // its sub-steps are all it has
                } else {
                    step->removeSubsteps();
                }
                collapse(step);
            }
            changed();
            load(nameToLoad(*top));
            return;
        }
        // A copy, so the loops below hold their own references to the sub-steps whose statuses
        // they change.
        const std::vector<StepPtr> subs = top->subSteps();
        for (size_t s = 0; s < subs.size(); ++s) {
            if (subs[s]->pluginName() != *name) {
                continue;
            }
            ZEAInstallerList* active = expandedItem();
            if (active != nullptr && active->numberOfItemsInSublist() > 0) {
                const std::vector<StepPtr>& activeSubs = active->subSteps();
                for (size_t i = 0; i < activeSubs.size(); ++i) {
                    // The sub-step just before the first pending one is the one running. It is
                    // closed here because a jump within the active step skips the block below that
                    // marks earlier entries done.
                    if (activeSubs[i]->itemStatus() == ZEAInstallerList::kPending) {
                        if (i > 0) {
                            activeSubs[i - 1]->changeStatusTo(ZEAInstallerList::kDone);
                        }
                        break;
                    }
                }
            }
            // With steps W, P holding a and b, and S holding c and d, a jump from W to d marks W,
            // P, a, b and c done, then makes S and d active.
            if (top->itemStatus() != ZEAInstallerList::kActive) {
                for (size_t earlier = 0; earlier < t; ++earlier) {
                    ZEAInstallerList* step = m_installerList[earlier].get();
                    step->changeStatusTo(ZEAInstallerList::kDone);
                    for (const StepPtr& sub : step->subSteps()) {
                        sub->changeStatusTo(ZEAInstallerList::kDone);
                    }
                    collapse(step);
                }
                // setStatus leaves the first sub-step alone; changeStatusTo would activate it for
                // a nameless step even when the target is a later one.
                top->setStatus(ZEAInstallerList::kActive);
                for (size_t before = 0; before < s; ++before) {
                    subs[before]->changeStatusTo(ZEAInstallerList::kDone);
                }
                expand(top.get());
            }
            for (size_t after = s + 1; after < subs.size(); ++after) {
                subs[after]->changeStatusTo(ZEAInstallerList::kPending);
            }
            // Later steps keep their sub-steps here, set back to pending, whereas a jump to a
            // top-level step removes them from later steps that have a name.
            for (size_t later = t + 1; later < m_installerList.size(); ++later) {
                m_installerList[later]->changeStatusTo(ZEAInstallerList::kPending);
                resetSubSteps(*m_installerList[later]);
                collapse(m_installerList[later].get());
            }
            subs[s]->changeStatusTo(ZEAInstallerList::kActive);
            // The target starts over without nested sub-steps and without the record of what it
            // had added.
            subs[s]->removeSubsteps();
            changed();
            load(nameToLoad(*subs[s]));
            return;
        }
    }
}

// The comparison is exact, including case and spaces. The returned copy points to string literals,
// so it stays valid for the whole run.
std::optional<ZEAInstallerListViewHandler::TitleText> ZEAInstallerListViewHandler::titleKey(const std::string& title)
{
    static const TitleText kTitles[] = {
        {"HISTORY_PANEL_WELCOME", "Welcome"},
        {"REMOTE_CONFIRM.CONNECTION_TYPE", "Connection Type"},
        {"HISTORY_PANEL_FIND_PRINTER", "Connecting Printers"},
        {"HISTORY_PANEL_SELECT_FEATURES", "Select Software"},
        {"REMOTE_INSTALL.TITLE", "Installation"},
        {"COMMON.BUTTON.FINISH", "Finish"},
    };
    for (const TitleText& entry : kTitles) {
        if (title == entry.defaultText) {
            return entry;
        }
    }
    return std::nullopt;
}

// Looks one level down only: if the first sub-step is nameless too, the result is an empty string,
// which differs from the unset name sent when nothing was chosen.
std::string ZEAInstallerListViewHandler::nameToLoad(const ZEAInstallerList& step)
{
    if (step.pluginName().empty() && step.numberOfItemsInSublist() > 0) {
        return step.subSteps().front()->pluginName();
    }
    return step.pluginName();
}

// Works through all nested levels but leaves the status of `step` itself to the caller.
void ZEAInstallerListViewHandler::resetSubSteps(ZEAInstallerList& step)
{
    for (const StepPtr& sub : step.subSteps()) {
        sub->setStatus(ZEAInstallerList::kPending);
        resetSubSteps(*sub);
    }
}

// Compares object identity, not names, so steps that share a plug-in name stay distinct.
int ZEAInstallerListViewHandler::indexOf(const ZEAInstallerList* step) const
{
    for (size_t i = 0; i < m_installerList.size(); ++i) {
        if (m_installerList[i].get() == step) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Has no effect unless the step is already active, so callers set the status first.
void ZEAInstallerListViewHandler::expand(ZEAInstallerList* step)
{
    if (step != nullptr && step->itemStatus() == ZEAInstallerList::kActive) {
        step->setExpanded(true);
    }
}

// The counterpart of expand: an active step stays open, so a step being left needs its new status
// before this call.
void ZEAInstallerListViewHandler::collapse(ZEAInstallerList* step)
{
    if (step != nullptr && step->itemStatus() != ZEAInstallerList::kActive) {
        step->setExpanded(false);
    }
}

void ZEAInstallerListViewHandler::changed()
{
    if (m_listener) {
        m_listener();
    }
}

// An unset name is passed on as it is, leaving the delegate to handle the case where nothing was
// chosen.
void ZEAInstallerListViewHandler::load(const std::optional<std::string>& name)
{
    if (m_delegate.loadPlugin) {
        m_delegate.loadPlugin(name);
    }
}

} // namespace tamsin
