// ZEAInstallerList: one step of the installer's flow (a top-level step or a
// sub-step), with its plug-in name, title, status and sub-steps. Plain C++:
// the step list and its navigation (ZEAInstallerListViewHandler) run and are
// fuzzed without Qt.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/PList.h"

namespace tamsin {

class ZEAInstallerList;
using StepPtr = std::shared_ptr<ZEAInstallerList>;

// Reading a step dictionary of the flow file.
inline constexpr const char* kStepTitleKey = "Title";
inline constexpr const char* kStepPluginNameKey = "PluginName";
inline constexpr const char* kStepHasUIKey = "hasUI";
inline constexpr const char* kStepNeedToLoadKey = "needToLoad";
inline constexpr const char* kStepFREKey = "isPluginHasFRE";
inline constexpr const char* kStepSubStepsKey = "Sub Steps";
inline constexpr const char* kInstallerStepsKey = "InstallerSteps";
inline constexpr const char* kPlaceholderName = "#Placeholder_KEY";

// Sub-steps nested deeper than this below a top-level step are ignored.
inline constexpr int kMaxStepNesting = 8;

class ZEAInstallerList {
public:
    enum Status : int { kDone = 0, kActive = 1, kPending = 2 };

    ZEAInstallerList() = default;

    // A step made from a flow-file dictionary: values of the wrong type count
    // as missing. Its sub-steps are built up to `depthLeft` levels deeper.
    static StepPtr fromDictionary(const vf::plist::Value& dict, bool isMainItem, int depthLeft);

    void setTitle(std::string title) { m_title = std::move(title); }
    const std::string& title() const { return m_title; }
    void setPluginName(std::string name) { m_pluginName = std::move(name); }
    const std::string& pluginName() const { return m_pluginName; }
    void setHasUI(bool value) { m_hasUI = value; }
    // Every step has a pane and is listed, whatever the flow file says.
    bool hasUI() const { return true; }
    bool storedHasUI() const { return m_hasUI; }
    void setNeedToLoad(bool value) { m_needToLoad = value; }
    bool needToLoad() const { return true; }
    bool storedNeedToLoad() const { return m_needToLoad; }
    void setIsMainItem(bool value) { m_isMainItem = value; }
    bool isMainItem() const { return m_isMainItem; }
    void setPluginHasFRE(std::optional<bool> value) { m_pluginHasFRE = value; }
    std::optional<bool> pluginHasFRE() const { return m_pluginHasFRE; }

    // Builds the sub-steps of `steps` (an array of step dictionaries), up to
    // `depthLeft` levels deep; a dictionary whose PluginName equals an
    // existing sub-step's is skipped, entries that are not dictionaries too.
    // The array is recorded (addSubPlugins) on getCurrentActivePlugin().
    void createSubSteps(const vf::plist::Value& steps, int depthLeft = kMaxStepNesting);
    bool hasSubStep(const vf::plist::Value& dict) const;

    StepPtr substepAtIndex(size_t index) const;
    StepPtr displaySubStepAtIndex(size_t index) const;
    size_t numberOfItemsInSublist() const { return m_subSteps.size(); }
    size_t numberOfDisplaySubSteps() const { return m_displaySubSteps.size(); }
    const std::vector<StepPtr>& subSteps() const { return m_subSteps; }
    int indexOfSubStep(const ZEAInstallerList* step) const;

    void removeSubsteps();
    // For each dictionary with a PluginName: removes the first sub-step of
    // that name from both sub-step lists.
    void removeStepItems(const std::vector<vf::plist::Value>& dicts);
    void removeSubStepsAfterIndex(size_t index);
    void removeDisplayStepsAfterIndex(size_t index);

    // The last array of sub-step dictionaries recorded on this step.
    std::optional<std::vector<vf::plist::Value>> subPlugins() const { return m_subPlugins; }
    void addSubPlugins(const std::vector<vf::plist::Value>& dicts) { m_subPlugins = dicts; }

    // The last sub-step before the first pending one (the last sub-step when
    // none is pending); this step itself when it has no sub-steps or its
    // first sub-step is pending.
    ZEAInstallerList* getCurrentActivePlugin();

    // Sets the status; activating a step without a plug-in name activates
    // its first sub-step too.
    void changeStatusTo(int status);
    // Sets the status alone.
    void setStatus(int status) { m_status = status; }
    int itemStatus() const { return m_status; }

    // The outline's expansion state (kept by the step list).
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded) { m_expanded = expanded; }

private:
    bool m_hasUI = false;
    bool m_needToLoad = false;
    bool m_isMainItem = false;
    std::string m_pluginName;
    std::vector<StepPtr> m_subSteps;
    std::vector<StepPtr> m_displaySubSteps;
    std::optional<std::vector<vf::plist::Value>> m_subPlugins;
    std::string m_title;
    int m_status = kPending;
    std::optional<bool> m_pluginHasFRE;
    bool m_expanded = false;
};

} // namespace tamsin
