// CIFetchwell: the software-selection pane. It asks the maker's download-list
// service which components exist for the printer found earlier in the flow
// (model "OLVInfo"), keeps the answer as /tmp/Input.xml, reads it, offers the
// components meant for this system with their install states, and on Next
// hands the ticked rows to Brightwork in /tmp/SelectedInput.plist.
//
// Pages (a QStackedWidget): searching ("DLI_searchingview"), normal
// ("DLI_normalview": the table "Tablelist") and abnormal ("DLI_abnormalview":
// the warning with the link "webPageField"). Every named widget carries its
// name as objectName.
//
// Everything runs on the GUI thread: the transfer (tamsinkit's Qt driver of
// the HTTP layer), a single-shot look-up timer, a failure timer and the
// table's refresh timer all belong to the pane; destroying the pane stops
// them without a callback.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/Plugin.h"
#include "plugins/fetchwell/core/Components.h"
#include "plugins/fetchwell/core/DownloadList.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTableView;
class QWidget;
class CIButton;
class FetchwellTableModel;

namespace tamsin {
class CILangParser;
class HttpTransfer;
class Observer;
} // namespace tamsin

class CIFetchwell final : public QObject, public tamsin::Plugin {
public:
    // The pane's delays; tests shorten them.
    struct Timing {
        std::chrono::milliseconds failureDelay{3000};   // failed transfer -> abnormal page
        std::chrono::milliseconds lookupInterval{4000}; // looking again for the list
        std::chrono::milliseconds tableRefresh{1000};   // installed versions and table
        std::chrono::milliseconds idleTimeout{60000};   // transfer idle time-out
    };
    // Applies to panes set up afterwards.
    static void setTimingForTesting(const Timing& timing);
    static Timing defaultTiming() { return Timing(); }

    explicit CIFetchwell(const tamsin::Bundle& bundle);
    ~CIFetchwell() override;

    bool initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept override;
    bool isPluginValid() noexcept override { return true; }
    QWidget* contentView() noexcept override;
    void performButton1Action() noexcept override;
    bool performButton2Action() noexcept override;
    bool performButton3Action() noexcept override { return false; }
    // Shown again (Back from a later step): the buttons as the page wants
    // them, Next when a row is ticked.
    void reloadPreviousViewSettings() noexcept override;
    std::optional<vf::plist::Value> model() noexcept override;
    bool needToShowQuitSheet() noexcept override { return true; }

    // The host's text for "WebInstallTitle" of "Localizable-ListWebInstallPane";
    // also disables Next.
    std::string windowTitle();
    // The host's string tables (through the observer).
    tamsin::CILangParser& langParser() const;
    // "/tmp/ZEAUserSettings.plist", none when missing.
    std::optional<vf::plist::Value> loadUserSettingsFile() const;
    void someTaskHasTerminated() {}

    // The table's row operations.
    void addRow(const vf::plist::Value& row);
    void removeRow();
    void updateList();

    // For tests: the page shown ("searching", "normal", "abnormal") and the
    // table's model.
    std::string currentPage() const;
    FetchwellTableModel* tableModel() const { return m_tableModel; }

private:
    void buildView();
    void setUpPane();
    void startQuery(const std::string& address);
    void transferDone(int error, const std::string& errorText);
    void showSearchingview();
    void showNormalView();
    void showAbnormalView();
    void captureCurrentVersionInfoOfAllComponents();
    void refreshTable();
    void selectionChanged();
    void showType(const std::string& typeText);
    // Next is on while a row is ticked.
    void nextFollowsTicks();
    // Writes the ticked rows for Brightwork; false (the failure page shown)
    // when they cannot be written.
    bool shouldContinue();
    void webPageSelected();
    void scheduleLookup();
    void stopObserving();

    QString localized(const char* key) const;
    void trace(const std::string& message) const;
    std::optional<std::string> olvString(const char* key) const;
    const vf::plist::Value* olvInfo() const;

    // Observer calls (nothing without an observer).
    void setNext(bool enabled);
    void setCancel(bool enabled);
    void setBack(bool enabled);

    Timing m_timing;
    std::shared_ptr<tamsin::Model> m_modelInfo;
    std::shared_ptr<tamsin::Observer> m_observer;
    mutable std::optional<vf::plist::Value> m_olvInfo; // OLVInfo as last read
    vf::plist::Value m_outModelDict = vf::plist::Value::Dictionary();
    bool m_debug = false;

    std::map<fetchwell::ComponentType, fetchwell::InstallStatus> m_compStatusDict;
    fetchwell::InstalledVersions m_installed;
    fetchwell::Rows m_selectedarrXML;
    std::optional<vf::plist::Value> m_xmlDictionary;
    fetchwell::Rows m_arrXML;
    fetchwell::Rows m_macArrXML;
    std::optional<std::string> m_saleModel;
    bool m_isParseXML = false;
    int m_exceptionflag = 0;
    std::string m_xmlurlString, m_xmlurlString2;

    QPointer<tamsin::HttpTransfer> m_transfer;
    bool m_transferInFlight = false;
    tamsin::NotificationCenter::Token m_observation = 0;
    QTimer m_lookupTimer;
    QTimer m_failureTimer;
    QTimer m_tableTimer;

    // The view (owned through m_view).
    QPointer<QWidget> m_view;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_searchingPage = nullptr;
    QWidget* m_normalPage = nullptr;
    QWidget* m_abnormalPage = nullptr;
    QProgressBar* m_progressbar = nullptr;
    QLabel* m_connectingText1 = nullptr;
    QLabel* m_connectingText2 = nullptr;
    QLabel* m_warningTextFieldTitle = nullptr;
    QLabel* m_warningTextField1 = nullptr;
    QLabel* m_warningTextField2 = nullptr;
    QLabel* m_warningImage = nullptr;
    CIButton* m_webPageField = nullptr;
    QLabel* m_selectSWDescriptionTitle = nullptr;
    QLabel* m_selectSWDescriptionTextField1 = nullptr;
    QLabel* m_selectSWDescriptionTextField3 = nullptr;
    QLabel* m_selectSWImage = nullptr;
    QLabel* m_selectSWName = nullptr;
    QLabel* m_selectSWDescription = nullptr;
    QTableView* m_tablelist = nullptr;
    FetchwellTableModel* m_tableModel = nullptr;
};
