#include "installer_host/Host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThreadPool>

#include "installer_host/HostViews.h"
#include "installer_host/InstallerListModel.h"
#include "installer_host/ZEAController.h"
#include "installer_host/ZEAInstallerListViewHandler.h"
#include "installer_host/ZEAMainWindow.h"
#include "installer_host/ZEAObserver.h"
#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/TraceLogger.h"
#include "platform/config/Config.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/HandOverFile.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"

namespace tamsin {

Host::Host(HostOptions options) : m_options(std::move(options))
{
    if (m_options.strings == nullptr) {
        m_options.strings = &CILangParser::singletonObject();
    }
    if (!m_options.terminate) {
        // Queued: a request to end that comes before the event loop runs
        // (no flow file) must still end it.
        m_options.terminate = [] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        };
    }
    m_window = std::make_unique<ZEAMainWindow>();
    m_window->backgroundView()->setImage(m_options.bundle.imageForResource("defaultBackground.tif"));
    m_header = std::make_unique<ZEAHeaderView>(m_window->header(), m_window->mainTitle(), m_window->subTitle());
    m_observer =
        std::make_unique<ZEAObserver>(*m_window, *m_header, m_options.bundle, *m_options.strings, m_options.terminate);
    m_controller = std::make_unique<ZEAController>(m_options.bundle, *m_options.strings, *m_window, *m_header);
    m_observer->setController(m_controller.get());
    m_controller->setObserver(m_observer.get(), [observer = m_observer.get()] { return observer->isTerminating(); });

    ZEAInstallerListViewHandler::Delegate delegate;
    delegate.loadPlugin = [this](const std::optional<std::string>& name) { m_controller->loadPlugin(name); };
    delegate.closeApplication = [this] { m_controller->closeApplication(); };
    delegate.resolvePlaceholder = [this] { return m_controller->placeholderPluginForBack(); };
    m_listHandler = std::make_unique<ZEAInstallerListViewHandler>(std::move(delegate));
    m_controller->setListHandler(m_listHandler.get());

    m_listModel = new InstallerListModel(*m_listHandler, *m_options.strings, m_window->listView());
    m_window->listView()->setModel(m_listModel);
    m_listHandler->setListener([this] { refreshList(); });
}

Host::~Host()
{
    m_listHandler->setListener(nullptr);
    m_controller->shutdown();
    m_window->setCloseHandler(nullptr);
    m_window->setClosedHandler(nullptr);
    m_window->listView()->setModel(nullptr);
    m_controller.reset();
    m_observer.reset();
    m_window.reset();
}

void Host::refreshList()
{
    m_listModel->reload(m_window->listView());
}

void Host::start()
{
    m_controller->init();
    m_observer->awakeFromNib();
    m_controller->awakeFromNib();
    m_controller->requestFlow([this] {
        m_controller->copyPluginsToTemporaryFolder();
        const std::string flowFile = ZEAInstallerListViewHandler::findFlowFile(m_options.bundle.resourcePath());
        if (flowFile.empty()) {
            m_observer->applicationShouldTerminate();
            return;
        }
        vf::plist::Value root;
        int error = 0;
        if (vf::plist::Read(flowFile, root, error) != vf::plist::ReadStatus::Ok) {
            root = vf::plist::Value::Dictionary();
        }
        m_listHandler->createInstallerList(root);
        m_listHandler->start();
    });
}

void Host::abandon()
{
    m_observer->abandon();
}

namespace {

// SIGTERM and SIGINT end the host as an orderly quit does (no quit sheet,
// no plug-in call), so what the run made (the plug-ins' copy, the
// user-options file) still goes. The handler only writes the signal's number
// to a pipe; the GUI thread reads it.
class EndOnSignals {
public:
    EndOnSignals()
    {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            s_pipe[0] = s_pipe[1] = -1;
            return;
        }
        struct sigaction action {};
        action.sa_handler = &EndOnSignals::handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &m_oldTerm);
        ::sigaction(SIGINT, &action, &m_oldInt);
        m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { received(); });
    }

    ~EndOnSignals()
    {
        if (s_pipe[0] < 0) {
            return;
        }
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        m_notifier.reset();
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }

    EndOnSignals(const EndOnSignals&) = delete;
    EndOnSignals& operator=(const EndOnSignals&) = delete;

    // What a signal does (nothing: the signal is only noted). While these
    // handlers stand, SIGTERM and SIGINT never end the process at once, so
    // what the host made goes also when one comes during its teardown.
    void setEnd(std::function<void()> end) { m_end = std::move(end); }

    // The first signal received (0: none).
    int signal() const { return m_signal; }

private:
    static void handler(int signal)
    {
        const int saved = errno;
        const char number = static_cast<char>(signal);
        (void)!::write(s_pipe[1], &number, 1);
        errno = saved;
    }

    void received()
    {
        char numbers[16];
        const ssize_t n = ::read(s_pipe[0], numbers, sizeof numbers);
        if (n <= 0) {
            return;
        }
        if (m_signal == 0) {
            m_signal = numbers[0];
        }
        if (m_end) {
            m_end();
            // Every event loop ends, also that of an alert on the screen.
            QCoreApplication::exit(0);
        }
    }

    static inline int s_pipe[2] = {-1, -1};
    std::function<void()> m_end;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldTerm {};
    struct sigaction m_oldInt {};
    int m_signal = 0;
};

// Whether a thread of Qt's global pool is still there (the kernel's 15
// characters of the name Qt gives them).
bool PooledThreadsLeft()
{
    std::vector<std::string> tasks;
    if (!vf::files::ListFolder("/proc/self/task", tasks)) {
        return false;
    }
    for (const std::string& task : tasks) {
        std::string name;
        int error = 0;
        if (vf::files::ReadFile("/proc/self/task/" + task + "/comm", name, error) && name == "Thread (pooled)\n") {
            return true;
        }
    }
    return false;
}

int Stop(const char* message)
{
    static const char kSeparator[] = "***********************************************\n\n";
    std::fputs(kSeparator, stderr);
    std::fputs(message, stderr);
    std::fputs("\n", stderr);
    std::fputs(kSeparator, stderr);
    std::fflush(stderr);
    return 0;
}

// Whether Qt has somewhere to open the window: a display (X11 or Wayland),
// or a platform named by QT_QPA_PLATFORM or the "-platform" argument.
// Without one Qt aborts.
bool HasDisplay(int argc, char** argv)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) return true;
    }
    return false;
}

// Ends the threads of Qt's global pool (Qt converts images on them, as for a
// picture of a pane) and waits, a few seconds at most, until they are gone
// from the system. A pooled thread drops the last hold on its thread data in
// its own teardown, which runs after QThread::wait() has returned: a program
// that exits at once can reach the leak check of a sanitizer build before,
// or without, that teardown, and the check reports the thread data (152
// bytes from libQt6Core) as leaked, ending the program with status 1 now and
// then on a loaded machine.
void EndPooledThreads()
{
    QThreadPool::globalInstance()->waitForDone(5000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PooledThreadsLeft() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int RunHostProgram(int argc, char** argv, const HostHooks& hooks)
{
    if (!vf::config::LoadForProcess("tamsin")) {
        return 1;
    }
    const Bundle bundle = Bundle::forExecutable().value_or(Bundle());
    Bundle::setMain(bundle);

    const std::string resources = bundle.resourcePath();
    const std::string checker = resources.empty() ? std::string() : resources + "/checkPluginandTLX";
    struct stat st {};
    if (checker.empty() || ::stat(checker.c_str(), &st) != 0) {
        return Stop("ERROR: No Plugin and TLX Exe check app present");
    }
    vf::process::Exit checked;
    int error = 0;
    if (!vf::process::Run(
            {checker, "-ZEACheckPath:" + bundle.contentsPath() + "/Plugins", "-ZEAResourcePath:" + resources},
            vf::process::Options{}, checked, error)) {
        return Stop("ERROR: No Plugin and TLX Exe check app present");
    }
    // The checker's verdict: its file, by the hand-over rules. Something at
    // that name that is not the checker's (another user's file, a link, a
    // folder) counts as missing.
    std::string errorFile;
    if (vf::paths::TmpPath("pluginError.txt", errorFile)) {
        const vf::files::HandOverResult verdict = vf::files::CheckHandOverFile(errorFile);
        if (verdict.ok()) {
            return Stop("PLUGIN ERROR: Refer /tmp/pluginError.txt");
        }
        if (!verdict.missing()) {
            std::fprintf(stderr, "tamsin: %s\n", verdict.why.c_str());
        }
    }

    if (!HasDisplay(argc, argv)) {
        std::fputs("tamsin: no display to open the installer on: start it in a desktop session (DISPLAY or "
                   "WAYLAND_DISPLAY), or name a Qt platform in QT_QPA_PLATFORM (for example offscreen)\n",
                   stderr);
        return 1;
    }

    vf::plist::Value settings = vf::plist::Value::Dictionary();
    settings.set("AgreementCheck", vf::plist::Value::String("0"));
    if (const std::optional<std::string> version = bundle.infoString("CFBundleShortVersionString")) {
        settings.set("AppVersion", vf::plist::Value::String(*version));
    }
    writeUserSettingsFile(settings);
    if (const std::string log = TraceLogger::logPath(); !log.empty()) {
        ::unlink(log.c_str());
    }

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    int status = 0;
    EndOnSignals endOnSignals; // outlives the host: its teardown is never cut short
    {
        HostOptions options;
        options.bundle = bundle;
        Host host(std::move(options));
        endOnSignals.setEnd([&host] { host.observer().terminateApplication(); });
        host.start();
        if (hooks.started) {
            hooks.started(host);
        }
        status = app.exec();
        endOnSignals.setEnd(nullptr);
        if (hooks.ended) {
            status = hooks.ended(host, status);
        }
    }
    if (endOnSignals.signal() != 0) {
        status = 128 + endOnSignals.signal(); // as a shell reports a program ended by a signal
    }
    EndPooledThreads();
    return status;
}

} // namespace tamsin
