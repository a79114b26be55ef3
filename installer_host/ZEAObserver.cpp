/*
 * Carries out what plug-ins ask of the installer window and settles when the application ends.
 * Requests that change the window or the flow may come from another thread; they are queued to the
 * GUI thread, where the same method runs again. Flow requests pass on to the controller and do
 * nothing until setController() has supplied one. Ending is tracked in m_terminateReply: 0 while
 * running, 1 once granted, 2 once handed to the terminate callback or abandoned. An accepted
 * window close leads through windowWillClose() to terminateApplication(), so closing the window
 * also ends the application.
 */
#include "installer_host/ZEAObserver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "installer_host/HostViews.h"
#include "installer_host/ZEAController.h"
#include "installer_host/ZEAMainWindow.h"
#include "installer_host/kit/Alerts.h"
#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/GuiThread.h"
#include "installer_host/kit/Settings.h"
#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tamsin {

// Keeps references to the window, the header and the strings, so these must outlive the observer;
// the bundle is held by value.
ZEAObserver::ZEAObserver(ZEAMainWindow& window, ZEAHeaderView& header, const Bundle& bundle, CILangParser& strings,
                         std::function<void()> terminate)
    : m_window(window), m_headerViewController(header), m_bundle(bundle), m_strings(strings),
      m_terminate(std::move(terminate))
{
    // Takes over the titles the window was built with, so that buttonTitle() has an answer before
    // awakeFromNib() sets the translated ones.
    for (int i = 0; i < 3; ++i) {
        m_titles[i] = window.button(i + 1)->text().toStdString();
    }
    QObject::connect(window.button(1), &QPushButton::clicked, this, [this] {
        if (m_appController != nullptr) {
            m_appController->performCancel();
        }
    });
    QObject::connect(window.button(2), &QPushButton::clicked, this, [this] {
        if (m_appController != nullptr) {
            m_appController->performContinue();
        }
    });
    QObject::connect(window.button(3), &QPushButton::clicked, this, [this] {
        if (m_appController != nullptr) {
            m_appController->performGoBack();
        }
    });
    QObject::connect(window.quitAction(), &QAction::triggered, this, [this] { applicationShouldTerminate(); });
    QObject::connect(window.aboutAction(), &QAction::triggered, this, [this] { showAbout(); });
    // These handlers are plain functions that hold `this`, not Qt connections, so Qt does not drop
    // them with the observer; the destructor has to clear them.
    window.setCloseHandler([this] { return windowShouldClose(); });
    window.setClosedHandler([this] { windowWillClose(); });
}

ZEAObserver::~ZEAObserver()
{
    m_window.setCloseHandler(nullptr);
    m_window.setClosedHandler(nullptr);
}

// A worker's request is passed in as a call to the same method. On the GUI thread that second call
// gets false here and does the work. The worker does not wait, so a getter it calls straight
// afterwards may still give the old value.
bool ZEAObserver::queuedFromWorker(std::function<void()> call)
{
    if (isGuiThread()) {
        return false;
    }
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

void ZEAObserver::awakeFromNib()
{
    setButton1Title(m_strings.getStringByKey("COMMON.BUTTON.CANCEL", "Cancel"));
    std::string next = "Next >";
    // The strings carry a placeholder for the arrow: "Next __NEXT__" becomes "Next >". The
    // fallback text already has its arrow.
    if (const std::optional<std::string> text = m_strings.getStringByKey("COMMON.BUTTON.NEXT")) {
        next = *text;
        ReplaceAll(next, "__NEXT__", ">");
    }
    setButton2Title(next);
    std::string back = m_strings.getStringByKey("COMMON.BUTTON.BACK", "__BACK__ Back");
    ReplaceAll(back, "__BACK__", "<");
    setButton3Title(back);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window by its top left corner: for a width of 800 the corner lies 400 points
        // left of the middle of the usable screen area.
        m_window.move(area.center() - QPoint(m_window.width() / 2, m_window.height() / 2));
    }
    m_terminateReply = 0;
    // The vendor name is fetched here and nowhere else in the observer, so the controller has to
    // be set before this call.
    if (m_appController != nullptr) {
        m_vendorName = m_appController->fetchVendorName();
    }
    m_window.setWindowTitle(
        QString::fromStdString(m_strings.getStringByKey("WEB.WELCOME.TITLE", "Velmora Printer Installer")));

    const std::string options = userOptionsPath();
    if (!options.empty() && vf::paths::CreateDirectories(vf::paths::ParentDirectory(options), 0700)) {
        struct stat st {};
        const std::optional<std::string> source = m_bundle.pathForResource(kUserOptionsFile);
        std::string bytes;
        int error = 0;
        // The bundled defaults are copied in when nothing is at the path; a file already there is
        // kept. lstat() does not follow links, so a dangling link also counts as present. If the
        // copy fails, the window still comes up.
        if (source && ::lstat(options.c_str(), &st) != 0 && vf::files::ReadFile(*source, bytes, error)) {
            vf::files::WriteFileAtomically(options, bytes, 0600, error);
        }
    }

    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void ZEAObserver::setButtonEnabled(int number, bool enabled)
{
    if (queuedFromWorker([this, number, enabled] { setButtonEnabled(number, enabled); })) {
        return;
    }
    // Numbers run from 1 to 3 and are not checked here. The flag is atomic so that the getters can
    // read it from any thread without touching the widget.
    m_enabled[number - 1] = enabled;
    m_window.button(number)->setEnabled(enabled);
}

void ZEAObserver::setButtonHidden(int number, bool hidden)
{
    if (queuedFromWorker([this, number, hidden] { setButtonHidden(number, hidden); })) {
        return;
    }
    m_hidden[number - 1] = hidden;
    m_window.button(number)->setVisible(!hidden);
}

void ZEAObserver::setButtonTitle(int number, const std::string& title)
{
    // An empty title leaves the current one in place.
    if (title.empty()) {
        return;
    }
    if (queuedFromWorker([this, number, title] { setButtonTitle(number, title); })) {
        return;
    }
    {
        // Workers may read the titles through buttonTitle(), and a string cannot be atomic, hence
        // the lock. It is released before the widget is updated.
        std::lock_guard<std::mutex> guard(m_titleLock);
        m_titles[number - 1] = title;
    }
    m_window.button(number)->setText(QString::fromStdString(title));
}

std::string ZEAObserver::buttonTitle(int number) const
{
    std::lock_guard<std::mutex> guard(m_titleLock);
    return m_titles[number - 1];
}

void ZEAObserver::setPanelTitle(const std::string& title)
{
    if (queuedFromWorker([this, title] { setPanelTitle(title); })) {
        return;
    }
    m_headerViewController.setMainTitle(title);
}

void ZEAObserver::setPanelSubTitle(const std::string& subtitle)
{
    if (queuedFromWorker([this, subtitle] { setPanelSubTitle(subtitle); })) {
        return;
    }
    m_headerViewController.setSubTitle(subtitle);
}

void ZEAObserver::setInnerPaneTitleColor(const QColor& color)
{
    if (queuedFromWorker([this, color] { setInnerPaneTitleColor(color); })) {
        return;
    }
    m_headerViewController.setMainTitleColor(color);
}

void ZEAObserver::setInnerPaneSubTitleColor(const QColor& color)
{
    (void)color;
}

void ZEAObserver::setHeaderViewVisible(bool visible)
{
    if (queuedFromWorker([this, visible] { setHeaderViewVisible(visible); })) {
        return;
    }
    m_headerViewController.setHasHeader(visible);
}

void ZEAObserver::loadPluginNamed(const std::string& name)
{
    if (queuedFromWorker([this, name] { loadPluginNamed(name); })) {
        return;
    }
    if (m_appController != nullptr) {
        m_appController->loadPluginNamed(name);
    }
}

void ZEAObserver::goBackToPluginAfterIndex(int count)
{
    if (queuedFromWorker([this, count] { goBackToPluginAfterIndex(count); })) {
        return;
    }
    if (m_appController != nullptr) {
        m_appController->goBackToPluginAfterIndex(count);
    }
}

void ZEAObserver::continueToPluginAfterIndex(int count)
{
    if (queuedFromWorker([this, count] { continueToPluginAfterIndex(count); })) {
        return;
    }
    if (m_appController != nullptr) {
        m_appController->loadPluginAfterIndex(count);
    }
}

void ZEAObserver::continueToNextPlugin()
{
    if (queuedFromWorker([this] { continueToNextPlugin(); })) {
        return;
    }
    if (m_appController != nullptr) {
        // Goes to the controller's continueNext(), whereas a click on the Next button calls
        // performContinue().
        m_appController->continueNext();
    }
}

void ZEAObserver::goToPreviousPlugin()
{
    if (queuedFromWorker([this] { goToPreviousPlugin(); })) {
        return;
    }
    if (m_appController != nullptr) {
        // Passes the go-back request along, which a click on the Back button does not do.
        m_appController->performGoBack(std::string(kGoBackRequest));
    }
}

void ZEAObserver::updateContentView(QWidget* view)
{
    // The bare pointer is what gets queued, so a worker must keep the view alive until the GUI
    // thread has handled the call.
    if (queuedFromWorker([this, view] { updateContentView(view); })) {
        return;
    }
    if (m_appController != nullptr) {
        m_appController->updateContentView(view);
    }
}

QWidget* ZEAObserver::contentView() const
{
    return m_appController != nullptr ? m_appController->contentView() : nullptr;
}

QWidget* ZEAObserver::modalWindow() const
{
    return &m_window;
}

void ZEAObserver::setWindoCloseButtonEnabled(bool enabled)
{
    if (queuedFromWorker([this, enabled] { setWindoCloseButtonEnabled(enabled); })) {
        return;
    }
    // The same flag makes windowShouldClose() refuse; windowDidEndSheet() then shows its state on
    // the title bar button.
    m_windowShouldClose = enabled;
    windowDidEndSheet();
}

void ZEAObserver::closeWindow()
{
    if (queuedFromWorker([this] { closeWindow(); })) {
        return;
    }
    // This is an ordinary close request, so the quit sheet may come up and the window may stay
    // open.
    m_window.close();
}

void ZEAObserver::quitApplication()
{
    if (queuedFromWorker([this] { quitApplication(); })) {
        return;
    }
    // Once an end is under way, a further request has no effect.
    if (isTerminating()) {
        return;
    }
    m_forceClose = true; // no quit sheet on this road
    m_window.close();
    // An accepted close has already come through windowWillClose() and ended the application. This
    // covers the case where the close did not get that far.
    if (!isTerminating()) {
        terminateApplication();
    }
}

void ZEAObserver::terminateApplication()
{
    if (queuedFromWorker([this] { terminateApplication(); })) {
        return;
    }
    if (isTerminating()) {
        return;
    }
    // The options file lasts for one run: awakeFromNib() puts it in place and it is removed here.
    const std::string options = userOptionsPath();
    if (!options.empty()) {
        ::unlink(options.c_str());
    }
    // The reply must be 1 before the next call, which would otherwise take the request for a fresh
    // Quit and ask the controller.
    m_terminateReply = 1;
    applicationShouldTerminate();
}

bool ZEAObserver::windowShouldClose()
{
    // A forced close or one during termination passes before the other tests, so neither a
    // disabled close button nor the quit sheet can hold it up.
    if (m_forceClose || isTerminating()) {
        return true;
    }
    if (!m_windowShouldClose) {
        return false; // the close button is disabled
    }
    if (m_appController == nullptr || !m_appController->needToShowQuitSheet()) {
        m_windowShouldClose = true;
        return true;
    }
    std::optional<QuitSheetTexts> texts = m_appController->applicationTerminateWarningMessage();
    if (!texts) {
        texts = m_appController->warningMessageInfo();
    }
    m_appController->windowWillBeginAlertSheet();
    // While the sheet is up, further close requests are refused, so a second sheet cannot open;
    // sheetDidEnd() lifts this again.
    m_windowShouldClose = false;
    if (texts) {
        Alert alert;
        alert.style = Alert::Style::Critical;
        alert.title = texts->title;
        alert.message = texts->description;
        // Empty button texts get a fallback: "Cancel" keeps the installer running, "OK" is the
        // alternate button that quits.
        alert.defaultButton = texts->defaultButton.empty() ? "Cancel" : texts->defaultButton;
        if (texts->alternateButton1) {
            alert.alternateButton = texts->alternateButton1->empty() ? std::string("OK") : *texts->alternateButton1;
        }
        alert.otherButton = texts->alternateButton2;
        // The answer comes after this method has returned, perhaps when the observer is gone, so
        // the callback checks a guarded pointer.
        QPointer<ZEAObserver> self(this);
        m_appController->beginSheet(alert, [self](int code) {
            if (self) {
                self->sheetDidEnd(code);
            }
        });
    }
    // The close is refused for now; if the user chooses to quit, sheetDidEnd() closes the window
    // itself.
    return false;
}

void ZEAObserver::sheetDidEnd(int returnCode)
{
    if (m_appController != nullptr) {
        m_appController->windowDidEndAlertSheet(returnCode);
    }
    // The alternate button means quit. The forced close keeps windowShouldClose() from asking a
    // second time.
    if (returnCode == kAlertAlternateReturn) {
        m_forceClose = true;
        m_window.close();
        if (!isTerminating()) {
            terminateApplication();
        }
        return;
    }
    // Any other answer keeps the installer open and makes the close button work again.
    m_windowShouldClose = true;
    windowDidEndSheet();
}

void ZEAObserver::windowWillClose()
{
    terminateApplication();
}

void ZEAObserver::windowDidEndSheet()
{
    // There is no native window handle before the window is first created, and then there is
    // nothing to update.
    if (QWindow* handle = m_window.windowHandle()) {
        handle->setFlag(Qt::WindowCloseButtonHint, m_windowShouldClose);
    }
}

void ZEAObserver::applicationShouldTerminate()
{
    if (queuedFromWorker([this] { applicationShouldTerminate(); })) {
        return;
    }
    // Reply 0 means nobody has agreed to end yet, so the question goes to the controller's flow.
    // Without a controller, Quit does nothing.
    if (m_terminateReply == 0 && m_appController != nullptr) {
        m_appController->requestFlow([this] {
            // Checked again because the end may have been granted or the run abandoned by the time
            // the flow gets here.
            if (m_terminateReply == 0) {
                m_appController->canCloseWindow();
            }
        });
        return;
    }
    if (m_terminateReply == 1) {
        // Moving from 1 to 2 before the callback makes it run once, even if the callback leads
        // back here.
        m_terminateReply = 2; // granted once
        if (m_terminate) {
            m_terminate();
        }
    }
}

void ZEAObserver::applicationWillUnhide()
{
    m_window.raise();
    m_window.activateWindow();
}

void ZEAObserver::showAbout()
{
    if (m_appController == nullptr) {
        return;
    }
    // The About panel goes through the controller's flow, as Quit does, rather than opening
    // straight from the menu.
    m_appController->requestFlow([this] {
        Alert about;
        about.style = Alert::Style::Informational;
        about.title = m_strings.getStringByKey("WEB.WELCOME.TITLE", "Velmora Printer Installer");
        about.message = "Version " + m_bundle.infoString("CFBundleShortVersionString").value_or(std::string());
        about.defaultButton = "OK";
        m_appController->runPanel(about);
    });
}

} // namespace tamsin
