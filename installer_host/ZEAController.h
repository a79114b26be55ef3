// ZEAController: the host's central object. It owns the shared model and the
// cache of plug-in objects, chooses the folder plug-ins load from, loads the
// plug-in of each step and shows its view, forwards Cancel, Next and Back to
// the plug-in and runs the quit confirmation. Which step comes next is the
// step list's decision (ZEAInstallerListViewHandler). A plug-in that refuses
// its step (no object, or not valid) sends the flow one step back; when there
// is no step before it, the "Plugin Not Found" alert names it (Continue tries
// the next step, Quit ends), so some plug-in always answers the buttons.
//
// Flow requests (the buttons, the observer's flow operations, the
// "LoadNextPlugin" notification, the menu's Quit) go through requestFlow():
// one runs at a time; a request made while another runs, while a plug-in
// loads or while an alert is up runs after it, in order; once the host is
// terminating, requests and late alert answers are dropped.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "installer_host/TemporaryPluginFolder.h"
#include "installer_host/kit/Alerts.h"
#include "installer_host/kit/Bundle.h"
#include "installer_host/kit/Model.h"
#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/Plugin.h"

namespace tamsin {

class CILangParser;
class ZEAHeaderView;
class ZEAInnerPane;
class ZEAInstallerListViewHandler;
class ZEAMainWindow;
class Observer;

inline constexpr const char* kStartPluginName = "Start.plugin";
inline constexpr const char* kPrinterPickerPluginName = "ZEAPrinterPicker.plugin";
inline constexpr const char* kOLV107PluginName = "OLV_10_7.plugin";
inline constexpr const char* kOLV106PluginName = "OLV_10_6.plugin";
inline constexpr const char* kGoBackRequest = "OLVToConnectionType";

class ZEAController final : public QObject {
public:
    ZEAController(const Bundle& bundle, const CILangParser& strings, ZEAMainWindow& window, ZEAHeaderView& header);
    ~ZEAController() override;

    // The host's observer, reached through the plug-ins' interface (quit,
    // terminate, the model's entry), and `terminating`, which says whether it
    // is ending the application.
    void setObserver(Observer* observer, std::function<bool()> terminating)
    {
        m_observer = observer;
        m_observerTerminating = std::move(terminating);
    }
    void setListHandler(ZEAInstallerListViewHandler* handler) { m_listHandler = handler; }

    // Start-up: the trace switch, the settings' "Debug" entry, the
    // "LoadNextPlugin" observation.
    void init();
    // Wake-up: "/tmp/eula.txt" removed, "VendorName" in the model, menu titles.
    void awakeFromNib();

    // Chooses the plug-in folder: a copy in the user's TemporaryItems folder
    // for the vendor's own installer, the bundle's Plugins folder otherwise.
    void copyPluginsToTemporaryFolder();
    // The plug-in folder when it can be listed, else "".
    std::string pluginLoadPath() const;

    // Loads and shows the plug-in of a step (none: nothing happens).
    void loadPlugin(const std::optional<std::string>& name);

    // Buttons. A string sender of Back is a request of the observer: only
    // "OLVToConnectionType" is honoured.
    void performContinue();
    void performGoBack(const std::optional<std::string>& sender = std::nullopt);
    void performCancel();
    void canCloseWindow();
    void continueNext();
    void loadPluginNamed(const std::optional<std::string>& name);
    void goBackToPluginAfterIndex(int count);
    void loadPluginAfterIndex(int count);
    void closeApplication();

    // The pane.
    void updateContentView(QWidget* view);
    QWidget* contentView() const { return m_subview; }
    void hideHeaderView();
    void showHeaderView();

    // Quit confirmation.
    bool needToShowQuitSheet();
    std::optional<QuitSheetTexts> applicationTerminateWarningMessage();
    std::optional<QuitSheetTexts> warningMessageInfo() const;
    void alertSheetDidEnd(int returnCode, bool quitOnAlternate);
    void windowWillBeginAlertSheet() {}
    void windowDidEndAlertSheet(int returnCode) { (void)returnCode; }
    void showPluginCustomSheet() {}

    // Host facts.
    std::optional<std::string> getInfoPlistValueForKey(std::string_view key) const;
    bool runningGreaterThanSnowLeopard() const;
    std::optional<vf::plist::Value> loadUserSettingsFile() const;
    // The plug-in that stands for "#Placeholder_KEY" when going back.
    std::string placeholderPluginForBack() const;

    // Vendor folders and branding.
    void checkAllPlugin_TC();
    std::string fetchVendorName() const;
    void deleteVendorAppFolder(const std::string& vendor);
    static bool isFolderEmptyDummy(const std::string& folder);
    static bool isFolderEmpty(const std::string& folder);
    static void removeFolder(const std::string& folder);
    std::optional<std::string> applicationIconPath() const;
    void setMainMenuTitle();

    // Runs `request` now, or after the running request, load or alert.
    void requestFlow(std::function<void()> request);
    // Alerts of the host: the flow waits while one is up.
    int runPanel(const Alert& alert);
    void beginSheet(const Alert& alert, std::function<void(int)> done);

    // State, for the observer, the autopilot and tests.
    const std::shared_ptr<Model>& model() const { return m_modelInfo; }
    const std::string& pluginName() const { return m_pluginName; }
    const std::shared_ptr<Plugin>& currentPlugin() const { return m_pluginObject; }
    std::shared_ptr<Plugin> cachedPlugin(const std::string& name) const;
    bool isBusy() const { return m_flowDepth > 0 || m_loading || m_alertDepth > 0; }
    bool debugFlag() const { return m_debug; }
    bool backClickStatus() const { return m_backClickStatus; }
    const std::string& pluginFolderPath() const { return m_pluginFolderPath; }

    // At exit: the shown view leaves the pane, the plug-in objects go, and
    // so does the temporary copy of the plug-ins.
    void shutdown();

private:
    void trace(const std::string& message) const;
    bool terminating() const;
    void loadPluginNow(std::string name);
    void mergeOutgoingAnswer(std::string& name, const std::optional<vf::plist::Value>& answer);
    // The "Plugin Not Found" alert: Continue skips the step, Quit ends.
    void pluginNotFound(const std::string& name);
    // A plug-in refused the step (no object, or not valid): one step back.
    void refused(const std::string& name);
    void drainFlowRequests();
    void alertEnded();

    Bundle m_bundle;
    const CILangParser& m_strings;
    ZEAMainWindow& m_window;
    ZEAHeaderView& m_header;
    ZEAInnerPane* m_innerPane;
    Observer* m_observer = nullptr;
    std::function<bool()> m_observerTerminating;
    ZEAInstallerListViewHandler* m_listHandler = nullptr;

    std::shared_ptr<Plugin> m_pluginObject;
    std::shared_ptr<Model> m_modelInfo;
    QPointer<QWidget> m_subview;
    std::string m_pluginFolderPath;
    TemporaryPluginFolder m_temporaryFolder; // the vendor's installer's copy of the plug-ins
    std::string m_applicationIconPath;
    std::string m_pluginName;
    bool m_backClickStatus = false;
    std::map<std::string, std::shared_ptr<Plugin>> m_pluginObjectDictionary;
    bool m_debug = false;

    NotificationCenter::Token m_loadNextToken = 0;
    int m_flowDepth = 0;
    bool m_loading = false;
    int m_alertDepth = 0;
    std::deque<std::optional<std::string>> m_pendingLoads;
    std::deque<std::function<void()>> m_deferred;
};

} // namespace tamsin
