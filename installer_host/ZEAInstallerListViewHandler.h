// ZEAInstallerListViewHandler: the installer's step list and its navigation.
//
// It reads the flow file (a property list whose root dictionary holds the
// array "InstallerSteps") into top-level steps with sub-steps, keeps each
// step's status (done, active, pending) and decides which plug-in comes next
// on Next, on Back and on a jump by name. The chosen name goes to the
// delegate's loadPlugin; the outline (a QTreeView in the host) redraws when
// the listener is told the list changed. Plain C++, no Qt.
//
// Rules that go beyond the flow file's shape:
//  * A step with an empty PluginName loads its first sub-step's plug-in. It
//    has no pane of its own: Back from its first sub-step goes to the step
//    before it (the sub-steps stay, pending), and a jump never takes its
//    sub-steps away.
//  * Back while a step with sub-steps has none active (its own plug-in
//    turned the flow back) goes to the step before it, as for a step
//    without sub-steps.
//  * Back on the first step, and the part of a jump that would reach before
//    the first sub-step, change nothing; loadPreviousPlugin() then answers
//    false.
//  * A jump leaves every step after its target pending, sub-steps included.
//  * A jump into a sub-step of a step that is not active activates that
//    step and marks the steps before it done.
//  * Going back onto a "#Placeholder_KEY" step loads the printer picker when
//    the delegate says the printer was set up without a connection, else the
//    connection plug-in for the running OS.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "installer_host/ZEAInstallerList.h"
#include "platform/plist/PList.h"

namespace tamsin {

class ZEAInstallerListViewHandler {
public:
    struct Delegate {
        // Load the plug-in of that name (none: nothing was chosen).
        std::function<void(const std::optional<std::string>& name)> loadPlugin;
        // Next past the last step.
        std::function<void()> closeApplication;
        // The plug-in name that stands for "#Placeholder_KEY" when going back.
        std::function<std::string()> resolvePlaceholder;
        // FRE hook of a finished step (does nothing in this installer).
        std::function<void()> fRECompleted;
    };

    explicit ZEAInstallerListViewHandler(Delegate delegate);

    // Called after every change of statuses, sub-steps or expansion.
    void setListener(std::function<void()> listener) { m_listener = std::move(listener); }

    // The flow file: the first "*.itemsteps" file by name among `resources`
    // ("" when there is none).
    static std::string findFlowFile(const std::string& resourceFolder);

    // Builds the list from the flow file's root value (entries that are not
    // dictionaries are skipped; no "InstallerSteps" array gives an empty
    // list).
    void createInstallerList(const vf::plist::Value& root);
    // Wake-up: the first step becomes active and its plug-in is loaded.
    void start();

    const std::vector<StepPtr>& installerList() const { return m_installerList; }
    const std::vector<StepPtr>& displayList() const { return m_displayList; }

    // The first active top-level step, else the last one (null for an empty
    // list).
    ZEAInstallerList* expandedItem() const;
    // The active step itself when it has no sub-steps, else its last active
    // sub-step (null when none).
    ZEAInstallerList* itemInProgress() const;
    // False exactly when the active top-level step has sub-steps and none of
    // them is active (the step then runs without a pane).
    bool pluginHasUI() const;

    void loadNextPlugin();
    // False when there is no step to go back to (nothing changed).
    bool loadPreviousPlugin();
    void loadPluginNamed(const std::optional<std::string>& name);

    // Always true.
    bool shouldLoadPlugin(const vf::plist::Value&) const { return true; }
    // Does nothing.
    void setFRECompleted() {}

    // The string-table key and default text of a step title; none for a
    // title outside the six known ones (such a step shows no text).
    struct TitleText {
        const char* key;
        const char* defaultText;
    };
    static std::optional<TitleText> titleKey(const std::string& title);

    // The plug-in name a step loads (its first sub-step's for an empty name).
    static std::string nameToLoad(const ZEAInstallerList& step);

private:
    int indexOf(const ZEAInstallerList* step) const;
    // Back from `active` to the top-level step before it; false when there is
    // none.
    bool backToStepBefore(ZEAInstallerList* active, std::optional<std::string>& chosen);
    // Every sub-step below `step` becomes pending.
    static void resetSubSteps(ZEAInstallerList& step);
    void expand(ZEAInstallerList* step);
    void collapse(ZEAInstallerList* step);
    void changed();
    void load(const std::optional<std::string>& name);

    Delegate m_delegate;
    std::function<void()> m_listener;
    std::vector<StepPtr> m_installerList;
    std::vector<StepPtr> m_displayList;
};

} // namespace tamsin
