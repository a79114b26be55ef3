// Brightwork: the installation pane. It reads the components the user ticked
// ("/tmp/SelectedInput.plist"), obtains the right to install once, downloads
// every component at once into "/tmp/Download" (one BDObject per row),
// unpacks each finished archive, installs the packages it knows with the
// system's installer, copies other contents into "Desktop/VelmoraPrinter" for
// the user, asks the maker's service for a customer identifier, and when
// every component is done hands over to the device-report tool: it writes
// "/tmp/ZEAOLVInfo.plist", stores CustomerID in the settings and starts
// Quillon (the bundle resource "QuillonNSURL") without waiting for it.
//
// Pages: normal ("DI_normalview": the table "list", the header texts and the
// button "CanceldownloadButton") and failure ("DI_abnormalview": the warning
// texts and the link "webPageField"). Every named widget carries its name as
// objectName.
//
// Threads: widgets, the observer, notifications, row states, the model and
// the settings belong to the GUI thread. Archives are unpacked on one worker
// thread in the order their downloads finished; packages are installed on
// another, one at a time in the order they were found; their results come
// back to the GUI thread as queued calls. A component is done when its
// unpacking and every installation it asked for (its uninstaller included)
// have ended: its row shows "Installed" when all of them and the copy of
// its contents for the user succeeded, else "Fail". Once every component is
// done the pane hands over (once): a failed component's version leaves the
// settings, and when "/tmp/ZEAOLVInfo.plist" cannot be written the failure
// view shows instead; otherwise Next is enabled. A download that failed or
// was cancelled never completes.
//
// Destroying the pane cancels the downloads and the customer-id query, drops
// the installations not begun and waits for the running one.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/Plugin.h"
#include "installer_host/kit/QtHttp.h"
#include "plugins/brightwork/core/Rows.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;
class QWidget;
class BDObject;
class BrightworkTableModel;
class CIButton;

namespace brightwork {
class SerialWorker;
class UnpackWorker;
struct UnpackResult;
} // namespace brightwork

namespace tamsin {
class CILangParser;
class Observer;
} // namespace tamsin

namespace vf::install {
class Installer;
} // namespace vf::install

class Brightwork final : public QObject, public tamsin::Plugin {
public:
    // The pane's delays; tests shorten them.
    struct Timing {
        std::chrono::milliseconds failureDelay{3000}; // failed download -> failure view
        std::chrono::milliseconds tableRefresh{1000}; // the table's reload
        std::chrono::milliseconds backPaneDelay{100}; // refused right -> Back
        std::chrono::milliseconds idleTimeout{60000}; // transfers' idle time-out
    };
    // Applies to panes made afterwards.
    static void setTimingForTesting(const Timing& timing);
    // Test seam: starts the device-report tool instead of a detached process
    // (argv: the tool's path and its one argument); empty restores it.
    using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
    static void setLauncherForTesting(Launcher launcher);

    explicit Brightwork(const tamsin::Bundle& bundle);
    ~Brightwork() override;

    bool initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept override;
    bool isPluginValid() noexcept override { return !m_authCancelledOrError; }
    QWidget* contentView() noexcept override;
    void performButton1Action() noexcept override {}
    bool performButton2Action() noexcept override { return false; }
    bool performButton3Action() noexcept override { return m_authCancelledOrError; }
    std::optional<vf::plist::Value> model() noexcept override;
    bool needToShowQuitSheet() noexcept override { return true; }

    // The host's "WebInstallTitle" of "Localizable-WebInstallPane".
    std::string windowTitle() const;
    tamsin::CILangParser& langParser() const;

    // The table's row operations.
    void addRow(const vf::plist::Value& row);
    void removeRow();
    void updateList();

    // The cancel button's action and the failure link's.
    void clickCancelDownload();
    void webPageSelected();

    // For tests.
    std::string currentPage() const; // "normal", "abnormal" or ""
    BrightworkTableModel* tableModel() const { return m_tableModel; }
    std::vector<BDObject*> rowObjects() const;
    int handOvers() const { return m_handOvers; }
    bool completed() const { return m_completed; }
    const std::optional<std::string>& customerID() const { return m_customerID; }
    bool customerQueryRunning() const { return m_customerTransfer != nullptr; }

private:
    struct Component {
        BDObject* object = nullptr;
        std::string type;      // the row's TYPE text
        std::string archive;   // the destination announced last ("downloadinfoo")
        bool unpacked = false; // unpacking (and its scan) ended
        bool failed = false;   // unpacking, an installation or the copy for the user failed
        int pendingInstalls = 0;
        bool done = false;
    };

    void buildView();
    void setUpPane();
    void showNormalView();
    void showAbnormalView();
    void showBackPaneView();
    void fetchCustomerID(const std::optional<vf::plist::Value>& settings);
    void startDownloads();
    void observe(const char* name, void (Brightwork::*handler)(const tamsin::Notification&));

    // Notification handlers.
    void receiveTestTest(const tamsin::Notification& note);
    void receivedownloadNotification(const tamsin::Notification& note);
    void receiveunzipNotification(const tamsin::Notification& note);
    void receiveNotification(const tamsin::Notification& note);

    void unpack(size_t row);
    void unpackEnded(size_t row, const std::string& destination, bool ok);
    void scan(size_t row, const std::string& folder);
    void installEnded(size_t row, bool failed);
    void installing(size_t row);
    void checkCompletion(size_t row);
    void complete();
    // The hand-over; false (the failure view shown) when "/tmp/ZEAOLVInfo.plist"
    // cannot be written.
    bool excuteWirelessSetting();
    void downloadFailed(BDObject* object);
    void rowChanged();

    // Runs on the install worker.
    void startInstalling(size_t row, const std::string& path, const std::string& name, const std::string& objectText);
    int installCompoentAtPath(const std::string& path);

    std::optional<size_t> rowOf(const void* sender) const;
    QString localized(const char* key) const;
    void trace(const std::string& message) const;
    std::optional<vf::plist::Value> olvInfo() const;
    void setNext(bool enabled);
    void setCancel(bool enabled);
    void setBack(bool enabled);
    void setCancelDownloadButton(bool active);

    Timing m_timing;
    std::shared_ptr<tamsin::Model> m_modelInfo;
    std::shared_ptr<tamsin::Observer> m_observer;
    bool m_debug = false;
    bool m_authCancelledOrError = false;
    bool m_nonFlatInstaller = false;
    std::optional<std::string> m_customerID; // mCustomerIDString
    bool m_isParseXML = false;
    bool m_notParsedTraced = false;

    brightwork::Rows m_selectedarrXML;
    std::vector<Component> m_components;
    std::vector<std::string> m_selectedLocations;
    std::vector<const void*> m_downloadinfoArray; // myDownloadinfoArray
    std::vector<const void*> m_objIndexArray;
    size_t m_downloadsCompleted = 0;
    size_t m_unpacked = 0;
    int m_scannerCount = 0;
    bool m_copiedThisRun = false;
    std::set<std::string> m_copiedTargets; // folders this run copied into the desktop folder
    bool m_completed = false;
    int m_handOvers = 0;
    std::string m_vendorName;

    std::unique_ptr<vf::install::Installer> m_installer;
    std::atomic<bool> m_rightLost{false};
    std::atomic<bool> m_uninstallerInstalled{false};
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<brightwork::UnpackWorker> m_unpackWorker;
    std::unique_ptr<brightwork::SerialWorker> m_installWorker;

    std::vector<tamsin::NotificationCenter::Token> m_observations;
    QPointer<tamsin::HttpTransfer> m_customerTransfer;
    QTimer m_tableTimer;
    QTimer m_animationTimer;
    QTimer m_failureTimer;
    QTimer m_backTimer;
    bool m_failureShown = false;

    QPointer<QWidget> m_view;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_normalView = nullptr;
    QWidget* m_abnormalView = nullptr;
    QTableView* m_list = nullptr;
    BrightworkTableModel* m_tableModel = nullptr;
    QLabel* m_selectSWDescriptionTitle = nullptr;
    QLabel* m_selectSWDescriptionTextField[4] = {};
    QLabel* m_softwareInfoImage = nullptr;
    QLabel* m_warningInfoImage = nullptr;
    QLabel* m_warningTextFieldTitle = nullptr;
    QLabel* m_warningTextField1 = nullptr;
    QLabel* m_warningTextField2 = nullptr;
    QLabel* m_warningImage = nullptr;
    CIButton* m_webPageField = nullptr;
    QPushButton* m_cancelDownloadButton = nullptr;
};
