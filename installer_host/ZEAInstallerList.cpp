/*
 * Builds an installer step and its nested sub-steps from property-list dictionaries, then answers
 * questions about that step's direct sub-steps and edits them. fromDictionary and createSubSteps
 * call each other, spending one unit of depthLeft per level, so a depth of 0 yields a step without
 * children. A step keeps two lists that share the same sub-step objects, one for navigation and
 * one for display, and some removals touch just one of them. Statuses decide which sub-step counts
 * as current, and that one receives the record of newly added dictionaries.
 */
#include "installer_host/ZEAInstallerList.h"

#include <algorithm>

namespace tamsin {

namespace {

std::string StringOf(const vf::plist::Value& dict, const char* key)
{
    const std::string* text = dict.findString(key);
    return text != nullptr ? *text : std::string();
}

bool BoolOf(const vf::plist::Value& dict, const char* key)
{
    const vf::plist::Value* value = dict.find(key);
    return value != nullptr && value->asBoolean().value_or(false);
}

// Nothing means that the key is absent or its value is neither boolean nor numeric, which keeps
// that case apart from an explicit false. An integer 2 gives true, a real 0.0 gives false.
std::optional<bool> NumberOf(const vf::plist::Value& dict, const char* key)
{
    const vf::plist::Value* value = dict.find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const std::optional<bool> flag = value->asBoolean()) {
        return flag;
    }
    if (const std::optional<int64_t> number = value->asInteger()) {
        return *number != 0;
    }
    if (const std::optional<uint64_t> number = value->asUnsigned()) {
        return *number != 0;
    }
    if (const std::optional<double> number = value->asReal()) {
        return *number != 0.0;
    }
    return std::nullopt;
}

void EraseFirst(std::vector<StepPtr>& steps, const std::string& name)
{
    auto it = std::find_if(steps.begin(), steps.end(), [&](const StepPtr& s) { return s->pluginName() == name; });
    if (it != steps.end()) {
        steps.erase(it);
    }
}

} // namespace

StepPtr ZEAInstallerList::fromDictionary(const vf::plist::Value& dict, bool isMainItem, int depthLeft)
{
    auto step = std::make_shared<ZEAInstallerList>();
    step->setTitle(StringOf(dict, kStepTitleKey));
    step->setHasUI(BoolOf(dict, kStepHasUIKey));
    step->setNeedToLoad(BoolOf(dict, kStepNeedToLoadKey));
    step->setPluginName(StringOf(dict, kStepPluginNameKey));
    step->setPluginHasFRE(NumberOf(dict, kStepFREKey));
    step->setIsMainItem(isMainItem);
    const vf::plist::Value* subSteps = dict.find(kStepSubStepsKey);
    if (subSteps != nullptr && subSteps->isArray() && depthLeft > 0) {
        step->createSubSteps(*subSteps, depthLeft);
    }
    return step;
}

void ZEAInstallerList::createSubSteps(const vf::plist::Value& steps, int depthLeft)
{
    if (!steps.isArray() || depthLeft <= 0) {
        return;
    }
    // The record lands on the sub-step that is running, so that going back to it can take away
    // what it added. With A active and B pending, adding C records C on A. A freshly made step has
    // no sub-steps yet and records the array on itself. A later call replaces the earlier record.
    getCurrentActivePlugin()->addSubPlugins(steps.items());
    for (const vf::plist::Value& dict : steps.items()) {
        // A missing PluginName compares as an empty name, so of several nameless entries the first
        // is kept and the rest are skipped.
        if (!dict.isDictionary() || hasSubStep(dict)) {
            continue;
        }
        StepPtr step = fromDictionary(dict, false, depthLeft - 1);
        if (step->needToLoad()) {
            // needToLoad() answers true whatever the dictionary says, so a step added here enters
            // both lists as one shared object.
            m_displaySubSteps.push_back(step);
        }
        m_subSteps.push_back(std::move(step));
    }
}

bool ZEAInstallerList::hasSubStep(const vf::plist::Value& dict) const
{
    const std::string name = StringOf(dict, kStepPluginNameKey);
    return std::any_of(m_subSteps.begin(), m_subSteps.end(), [&](const StepPtr& s) { return s->pluginName() == name; });
}

StepPtr ZEAInstallerList::substepAtIndex(size_t index) const
{
    return index < m_subSteps.size() ? m_subSteps[index] : nullptr;
}

StepPtr ZEAInstallerList::displaySubStepAtIndex(size_t index) const
{
    return index < m_displaySubSteps.size() ? m_displaySubSteps[index] : nullptr;
}

int ZEAInstallerList::indexOfSubStep(const ZEAInstallerList* step) const
{
    for (size_t i = 0; i < m_subSteps.size(); ++i) {
        if (m_subSteps[i].get() == step) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The record goes with the lists, so subPlugins() gives nothing until an array is recorded again.
void ZEAInstallerList::removeSubsteps()
{
    m_subSteps.clear();
    m_displaySubSteps.clear();
    m_subPlugins.reset();
}

void ZEAInstallerList::removeStepItems(const std::vector<vf::plist::Value>& dicts)
{
    for (const vf::plist::Value& dict : dicts) {
        const std::string* name = dict.findString(kStepPluginNameKey);
        if (name == nullptr) {
            continue;
        }
        EraseFirst(m_subSteps, *name);
        EraseFirst(m_displaySubSteps, *name);
    }
}

// The entry at `index` goes too: index 2 of five sub-steps leaves two. The display list is not
// touched, and an index past the end changes nothing.
void ZEAInstallerList::removeSubStepsAfterIndex(size_t index)
{
    if (index < m_subSteps.size()) {
        m_subSteps.erase(m_subSteps.begin() + static_cast<std::ptrdiff_t>(index), m_subSteps.end());
    }
}

void ZEAInstallerList::removeDisplayStepsAfterIndex(size_t index)
{
    if (index < m_displaySubSteps.size()) {
        m_displaySubSteps.erase(m_displaySubSteps.begin() + static_cast<std::ptrdiff_t>(index),
                                m_displaySubSteps.end());
    }
}

ZEAInstallerList* ZEAInstallerList::getCurrentActivePlugin()
{
    if (m_subSteps.empty() || m_subSteps.front()->itemStatus() == kPending) {
        return this;
    }
    // The first sub-step is known not to be pending here, so i - 1 is valid. Statuses done,
    // active, pending return the second sub-step.
    for (size_t i = 1; i < m_subSteps.size(); ++i) {
        if (m_subSteps[i]->itemStatus() == kPending) {
            return m_subSteps[i - 1].get();
        }
    }
    return m_subSteps.back().get();
}

void ZEAInstallerList::changeStatusTo(int status)
{
    m_status = status;
    // The call repeats downwards while the first sub-step is nameless as well. Other statuses stay
    // on this step and leave its sub-steps as they were.
    if (status == kActive && m_pluginName.empty() && !m_subSteps.empty()) {
        m_subSteps.front()->changeStatusTo(kActive);
    }
}

} // namespace tamsin
