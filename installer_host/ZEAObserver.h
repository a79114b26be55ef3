// ZEAObserver: the host object plug-ins get under "Model Observer". Through it
// a plug-in drives the window's buttons and header, steps or jumps through
// the flow, shows a view, reaches the string tables and ends the installer.
// It is also the window's and the application's delegate: the close
// button's quit sheet, the menu's Quit, and the user-options file.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "installer_host/kit/Bundle.h"
#include "installer_host/kit/Observer.h"

namespace tamsin {

class CILangParser;
class ZEAController;
class ZEAHeaderView;
class ZEAMainWindow;

class ZEAObserver final : public QObject, public Observer {
public:
    // `terminate` ends the application (QCoreApplication::quit in the host).
    ZEAObserver(ZEAMainWindow& window, ZEAHeaderView& header, const Bundle& bundle, CILangParser& strings,
                std::function<void()> terminate);
    ~ZEAObserver() override;

    void setController(ZEAController* controller) { m_appController = controller; }

    // Wake-up: button and window titles, the vendor name, the user-options
    // file; the window is shown.
    void awakeFromNib();

    // Observer.
    void setIsButton1Enabled(bool enabled) override { setButtonEnabled(1, enabled); }
    void setIsButton2Enabled(bool enabled) override { setButtonEnabled(2, enabled); }
    void setIsButton3Enabled(bool enabled) override { setButtonEnabled(3, enabled); }
    bool isButton1Enabled() const override { return m_enabled[0]; }
    bool isButton2Enabled() const override { return m_enabled[1]; }
    bool isButton3Enabled() const override { return m_enabled[2]; }
    void setIsButton1Hidden(bool hidden) override { setButtonHidden(1, hidden); }
    void setIsButton2Hidden(bool hidden) override { setButtonHidden(2, hidden); }
    void setIsButton3Hidden(bool hidden) override { setButtonHidden(3, hidden); }
    bool isButton1Hidden() const override { return m_hidden[0]; }
    bool isButton2Hidden() const override { return m_hidden[1]; }
    bool isButton3Hidden() const override { return m_hidden[2]; }
    void setButton1Title(const std::string& title) override { setButtonTitle(1, title); }
    void setButton2Title(const std::string& title) override { setButtonTitle(2, title); }
    void setButton3Title(const std::string& title) override { setButtonTitle(3, title); }
    std::string button1Title() const override { return buttonTitle(1); }
    std::string button2Title() const override { return buttonTitle(2); }
    std::string button3Title() const override { return buttonTitle(3); }
    void setPanelTitle(const std::string& title) override;
    void setPanelSubTitle(const std::string& subtitle) override;
    void setInnerPaneTitleColor(const QColor& color) override;
    void setInnerPaneSubTitleColor(const QColor& color) override;
    void setHeaderViewVisible(bool visible) override;
    void loadPluginNamed(const std::string& name) override;
    void goBackToPluginAfterIndex(int count) override;
    void continueToPluginAfterIndex(int count) override;
    void continueToNextPlugin() override;
    void goToPreviousPlugin() override;
    void updateContentView(QWidget* view) override;
    QWidget* contentView() const override;
    QWidget* modalWindow() const override;
    void setWindoCloseButtonEnabled(bool enabled) override;
    void closeWindow() override;
    void quitApplication() override;
    void terminateApplication() override;
    CILangParser& getLangParser() override { return m_strings; }
    bool hasFRECompleted() const override { return true; }
    void enableInstallerWindow() override {}

    // Delegate of the window and the application.
    bool windowShouldClose();
    void windowWillClose();
    void windowDidEndSheet();
    void sheetDidEnd(int returnCode);
    // The menu's Quit.
    void applicationShouldTerminate();
    void applicationWillUnhide();
    void applicationDidFinishLaunching() {}

    // Ends the flow at once without asking anyone (the autopilot's failure
    // path): requests and late alert answers are dropped from now on.
    void abandon() { m_terminateReply = 2; }

    unsigned long long terminateReply() const { return m_terminateReply; }
    bool isTerminating() const { return m_terminateReply != 0; }
    bool windowCloseEnabled() const { return m_windowShouldClose; }
    const std::string& vendorName() const { return m_vendorName; }

private:
    // Runs `call` later on the GUI thread when made on another thread; true
    // when it was queued.
    bool queuedFromWorker(std::function<void()> call);
    void setButtonEnabled(int number, bool enabled);
    void setButtonHidden(int number, bool hidden);
    void setButtonTitle(int number, const std::string& title);
    std::string buttonTitle(int number) const;
    void showAbout();

    ZEAMainWindow& m_window;
    ZEAController* m_appController = nullptr;
    ZEAHeaderView& m_headerViewController;
    Bundle m_bundle;
    CILangParser& m_strings;
    std::function<void()> m_terminate;

    std::atomic<bool> m_enabled[3] = {true, true, true};
    std::atomic<bool> m_hidden[3] = {false, false, false};
    mutable std::mutex m_titleLock;
    std::string m_titles[3];
    std::atomic<bool> m_windowShouldClose{true};
    std::atomic<unsigned long long> m_terminateReply{0};
    bool m_forceClose = false;
    std::string m_vendorName;
};

} // namespace tamsin
