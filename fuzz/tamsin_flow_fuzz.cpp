// The installer's flow file read into its step list, then navigated.
//
// Input: one byte n, then n navigation bytes, then the flow file's bytes
// (an XML or binary property list). Each navigation byte is Next, Back, a jump
// to the name of a step (the next byte picks it), or a jump to a name no step
// has. A step entered with sub-steps runs without a pane and moves on at
// once, as the host does. Loads are queued and run one after the other.
//
// Every status stays done, active or pending; the step list answers its
// questions for any state; navigation ends (each request is bounded); Back
// never hands the loader an empty name unless the flow itself has a step
// without a plug-in name and without sub-steps.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "installer_host/ZEAInstallerListViewHandler.h"
#include "platform/plist/PList.h"

namespace {

void CollectNames(const tamsin::ZEAInstallerList& step, std::vector<std::string>& names)
{
    names.push_back(step.pluginName());
    for (const tamsin::StepPtr& sub : step.subSteps()) {
        names.push_back(sub->pluginName());
    }
}

bool HasEmptyLeaf(const tamsin::ZEAInstallerList& step)
{
    if (step.pluginName().empty() && step.numberOfItemsInSublist() == 0) {
        return true;
    }
    for (const tamsin::StepPtr& sub : step.subSteps()) {
        if (HasEmptyLeaf(*sub)) {
            return true;
        }
    }
    return false;
}

void CheckStep(const tamsin::ZEAInstallerList& step, int depth)
{
    VF_FUZZ_CHECK(step.itemStatus() >= 0 && step.itemStatus() <= 2);
    VF_FUZZ_CHECK(depth <= tamsin::kMaxStepNesting);
    VF_FUZZ_CHECK(step.numberOfDisplaySubSteps() <= step.numberOfItemsInSublist());
    for (const tamsin::StepPtr& sub : step.subSteps()) {
        CheckStep(*sub, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t opsCount = std::min<size_t>(data[0], size - 1);
    const uint8_t* ops = data + 1;
    const std::string_view file(reinterpret_cast<const char*>(data + 1 + opsCount), size - 1 - opsCount);
    const std::optional<vf::plist::Value> root = vf::plist::Parse(file);
    if (!root) {
        return 0;
    }

    std::deque<std::optional<std::string>> pending;
    int closes = 0;
    tamsin::ZEAInstallerListViewHandler::Delegate delegate;
    delegate.loadPlugin = [&](const std::optional<std::string>& name) { pending.push_back(name); };
    delegate.closeApplication = [&] { ++closes; };
    delegate.resolvePlaceholder = [] { return std::string("OLV_10_7.plugin"); };
    tamsin::ZEAInstallerListViewHandler handler(delegate);
    bool emptyLeaf = false;
    auto settle = [&](bool afterBack) {
        size_t loads = 0;
        while (!pending.empty()) {
            VF_FUZZ_CHECK(++loads < 10000);
            const std::optional<std::string> name = pending.front();
            pending.pop_front();
            if (afterBack && loads == 1 && !emptyLeaf) {
                VF_FUZZ_CHECK(!name || !name->empty());
            }
            if (name && !handler.pluginHasUI()) {
                handler.loadNextPlugin();
            }
        }
    };

    handler.createInstallerList(*root);
    for (const tamsin::StepPtr& step : handler.installerList()) {
        emptyLeaf = emptyLeaf || HasEmptyLeaf(*step);
    }
    handler.start();
    settle(false);
    for (size_t i = 0; i < opsCount; ++i) {
        const uint8_t op = ops[i];
        switch (op % 4) {
        case 0: handler.loadNextPlugin(); break;
        case 1: handler.loadPreviousPlugin(); break;
        case 2: {
            std::vector<std::string> names;
            for (const tamsin::StepPtr& step : handler.installerList()) {
                CollectNames(*step, names);
            }
            if (!names.empty()) {
                handler.loadPluginNamed(names[(op / 4) % names.size()]);
            }
            break;
        }
        default: handler.loadPluginNamed(std::string("nobody.plugin")); break;
        }
        settle(op % 4 == 1);
        for (const tamsin::StepPtr& step : handler.installerList()) {
            CheckStep(*step, 0);
        }
        (void)handler.expandedItem();
        (void)handler.itemInProgress();
    }
    return 0;
}
