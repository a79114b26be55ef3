/*
 * Drives the installer from one plug-in pane to the next: it chooses the folder the plug-ins load
 * from, takes the outgoing plug-in's answer, creates the next plug-in and puts its view into the
 * inner pane. Moves asked for by buttons, plug-ins or notifications enter through requestFlow(),
 * which runs them in order and queues those that arrive while isBusy() holds. The list handler
 * decides which step is next, and loadPlugin() takes the names to load. Plug-ins share data
 * through one model, m_modelInfo. shutdown() releases the plug-ins before it removes the temporary
 * copy they came from.
 */
#include "installer_host/ZEAController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QEvent>
#include <QLayout>
#include <QVBoxLayout>

#include "installer_host/FirstPaneStamp.h"
#include "installer_host/HostViews.h"
#include "installer_host/OSVersionTest.h"
#include "installer_host/PluginLoader.h"
#include "installer_host/TemporaryPluginFolder.h"
#include "installer_host/ZEAInstallerList.h"
#include "installer_host/ZEAInstallerListViewHandler.h"
#include "installer_host/ZEAMainWindow.h"
#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/Observer.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/TraceLogger.h"
#include "platform/files/AtomicFile.h"
#include "platform/paths/Paths.h"

namespace tamsin {

namespace {

constexpr int kHeaderGap = 10;

std::string Lowercase(std::string text)
{
    // The unsigned char parameter keeps bytes above 127 from reaching tolower() as negative
    // numbers, for which its behaviour is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool Exists(const std::string& path)
{
    // lstat() looks at the entry itself, so a link whose target is gone still counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool CopyFileKeepingMode(const std::string& from, const std::string& to, mode_t mode)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a link.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        return false;
    }
    // O_EXCL refuses a target that already exists. The file stays private to the user while it is
    // filled; its real mode is set at the end.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        // write() may take fewer bytes than offered. If 65536 bytes were read and the first write
        // takes 4096, the next one starts at offset 4096 with 61440 left.
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    // The calls stand to the left of `ok` so that they run even after an earlier failure; the
    // other way round, a failed copy would leave the descriptor open. The result of close() counts
    // because a delayed write error can show up there.
    ok = ::fchmod(out, mode & 07777) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    return ok;
}

// Copies the tree at `from` to `to`: folders and files keep their modes, a
// link keeps its absolute target (a relative target is made absolute against
// the link's own folder, so the copy points where the original pointed).
void CopyTree(const std::string& from, const std::string& to)
{
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        // The link's reported size gives the buffer length, with 4096 for a size of 0. readlink()
        // writes no terminating zero, so the text is built from the count it returns.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
        if (n <= 0) {
            return;
        }
        std::filesystem::path linkTarget(std::string(target.data(), static_cast<size_t>(n)));
        if (linkTarget.is_relative()) {
            // For a link "/a/b/link" with the target "../c" this joins "/a/b" and "../c" and
            // normalises the result to "/a/c".
            linkTarget = (std::filesystem::path(from).parent_path() / linkTarget).lexically_normal();
        }
        ::symlink(linkTarget.c_str(), to.c_str());
        return;
    }
    if (S_ISREG(st.st_mode)) {
        CopyFileKeepingMode(from, to, st.st_mode);
        return;
    }
    // Pipes, sockets and devices are not copied.
    if (!S_ISDIR(st.st_mode)) {
        return;
    }
    // The folder starts as 0700 so that it can be filled even when the original is read-only; its
    // own mode follows after its contents. A folder that is already there is filled as it stands.
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
        return;
    }
    std::vector<std::string> names;
    vf::files::ListFolder(from, names);
    for (const std::string& name : names) {
        CopyTree(from + "/" + name, to + "/" + name);
    }
    ::chmod(to.c_str(), st.st_mode & 07777);
}

// Walks every entry below `folder`; false at the first one whose path
// relative to the folder starts with none of `allowed`.
bool OnlyAllowedEntries(const std::string& folder, const std::string& relative, const std::vector<std::string>& allowed)
{
    std::vector<std::string> names;
    vf::files::ListFolder(relative.empty() ? folder : folder + "/" + relative, names);
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        // The test sees the path from the top folder, so whatever lies below an accepted name is
        // accepted with it.
        const bool ok = std::any_of(allowed.begin(), allowed.end(),
                                    [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
        if (!ok) {
            return false;
        }
        struct stat st {};
        if (::lstat((folder + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !OnlyAllowedEntries(folder, path, allowed)) {
            return false;
        }
    }
    return true;
}

} // namespace

ZEAController::ZEAController(const Bundle& bundle, const CILangParser& strings, ZEAMainWindow& window,
                             ZEAHeaderView& header)
    : m_bundle(bundle), m_strings(strings), m_window(window), m_header(header), m_innerPane(window.innerPane()),
      m_modelInfo(Model::create())
{
    // Without margins a plug-in's view fills the whole pane; updateContentView() adds the views to
    // this layout.
    auto* layout = new QVBoxLayout(m_innerPane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

ZEAController::~ZEAController()
{
    // This may be the second call: by then the containers are empty and the temporary folder is
    // gone.
    shutdown();
    // The registered callback holds a plain `this`, so it has to be removed before the object
    // goes. A token of 0 means that init() has not registered it.
    if (m_loadNextToken != 0) {
        NotificationCenter::defaultCenter().removeObserver(m_loadNextToken);
    }
}

void ZEAController::trace(const std::string& message) const
{
    if (m_debug) {
        ZEALogger::progressLogger().logZEATrace(message, true);
    }
}

bool ZEAController::terminating() const
{
    return m_observer != nullptr && m_observerTerminating && m_observerTerminating();
}

void ZEAController::init()
{
    // A missing "Debug" key reads as empty text and leaves tracing off. The flag has to be set
    // before the first trace(), which does nothing while it is false.
    m_debug = getInfoPlistValueForKey("Debug").value_or(std::string()) == "debug_on";
    updateUserSettings("Debug", m_debug ? "debug_on" : "debug_off");
    trace("Hello World!!!");
    // The notification takes the same path as the Continue button, so a plug-in's own button
    // action is asked there too.
    m_loadNextToken = NotificationCenter::defaultCenter().addObserver(
        kLoadNextPluginNotification, [this](const Notification&) { performContinue(); }, nullptr, this);
}

void ZEAController::awakeFromNib()
{
    std::string eula;
    if (vf::paths::TmpPath("eula.txt", eula) && Exists(eula)) {
        ::unlink(eula.c_str());
    }
    m_modelInfo->setValue(kVendorNameKey, vf::plist::Value::String("Velmora"));
    setMainMenuTitle();
}

void ZEAController::copyPluginsToTemporaryFolder()
{
    const std::string vendor = getInfoPlistValueForKey("Vendor").value_or(std::string());
    // With the Vendor "Velmora" the identifier must be "com.velmora.Printer-Software-Installer";
    // only the vendor part is put in lower case.
    const std::string expected = "com." + Lowercase(vendor) + ".Printer-Software-Installer";
    if (m_bundle.bundleIdentifier() == expected) {
        std::string temporary;
        std::string folder;
        std::string why;
        if (!vf::paths::UserTemporaryDirectory(temporary, &why)) {
            // The user's temporary folder is not theirs: the bundle's own
            // plug-ins run, and the user learns why and what to do.
            std::fprintf(stderr,
                         "tamsin: the plug-ins run from the bundle, not from a copy in the user's temporary "
                         "folder: %s\n",
                         why.c_str());
        } else if (vf::paths::CreateDirectories(temporary + "/TemporaryItems", 0700)) {
            const std::string items = temporary + "/TemporaryItems";
            // Copies of runs that ended abnormally go; those of running hosts
            // stay. A fresh folder: a start within the same second must not
            // reuse (and load from) the copy of another run.
            TemporaryPluginFolder::removeAbandoned(items);
            if (m_temporaryFolder.create(items, static_cast<long long>(std::time(nullptr)))) {
                folder = m_temporaryFolder.path();
            }
        }
        if (!folder.empty()) {
            const std::string copy = folder + "/Plugins";
            CopyTree(m_bundle.pluginsPath(), copy);
            // The icon's name comes from the Info.plist and becomes part of a path inside the
            // copy, so it has to pass the name test first.
            if (const std::optional<std::string> icon = getInfoPlistValueForKey("CFBundleIconFile");
                icon && vf::paths::IsSafeName(*icon)) {
                std::optional<std::string> source = m_bundle.pathForResource(*icon);
                // The plain name was tried first; these types follow in order, and the first hit
                // ends the search because `source` is then set.
                for (const char* type : {"png", "icns", "tif", "tiff"}) {
                    if (!source) {
                        source = m_bundle.pathForResource(*icon, type);
                    }
                }
                // The copy bears the name from the Info.plist as it stands: for "App", found as
                // "App.icns", the copied file is called "App".
                m_applicationIconPath = copy + "/" + *icon;
                if (source) {
                    struct stat st {};
                    ::stat(source->c_str(), &st);
                    CopyFileKeepingMode(*source, m_applicationIconPath, st.st_mode);
                }
            }
            m_pluginFolderPath = copy;
            m_modelInfo->setValue(kInstallerTempFolderKey, vf::plist::Value::String(copy));
            // These two are loaded from the copy ahead of their steps, so their code is already in
            // memory when the flow reaches them.
            LoadPluginCode(copy + "/UninstallCleanup.plugin");
            LoadPluginCode(copy + "/Finish.plugin");
            return;
        }
    }
    // Not the vendor's installer, or no temporary folder: the bundle's own
    // plug-ins.
    m_pluginFolderPath = m_bundle.pluginsPath();
}

std::string ZEAController::pluginLoadPath() const
{
    if (m_pluginFolderPath.empty()) {
        return {};
    }
    // The folder is listed only to learn whether it can be read; the names are not used.
    std::vector<std::string> names;
    return vf::files::ListFolder(m_pluginFolderPath, names) ? m_pluginFolderPath : std::string();
}

void ZEAController::loadPlugin(const std::optional<std::string>& name)
{
    // Loads are queued and not nested. A step without UI asks the handler for the next step from
    // inside loadPluginNow(); a load that follows from it waits here until the loop below takes
    // it, so the calls do not pile up on the stack.
    m_pendingLoads.push_back(name);
    if (m_loading) {
        return; // runs once the load under way has finished
    }
    m_loading = true;
    while (!m_pendingLoads.empty()) {
        // The name is copied and taken off the queue before the load, which may itself add to the
        // queue.
        const std::optional<std::string> next = m_pendingLoads.front();
        m_pendingLoads.pop_front();
        if (terminating()) {
            m_pendingLoads.clear();
            break;
        }
        // An entry without a name uses up its turn and loads nothing.
        if (next) {
            loadPluginNow(*next);
        }
    }
    m_loading = false;
    // Inside a request the depth is above 0 and requestFlow() drains the queue afterwards; this
    // call serves loads that started outside a request.
    if (m_flowDepth == 0) {
        drainFlowRequests();
    }
}

// `name` is changed in place. The placeholder stands for a choice that the outgoing plug-in's
// connection type settles: "WithoutConnection" gives the printer picker, another type the OLV
// plug-in that fits the OS. Without a connection type the placeholder stays as the name to load.
void ZEAController::mergeOutgoingAnswer(std::string& name, const std::optional<vf::plist::Value>& answer)
{
    const bool isDictionary = answer && answer->isDictionary();
    if (isDictionary && name == kPlaceholderName) {
        trace("Decide whether OLV plugin or Printer Picker plugin should be loaded");
        if (const vf::plist::Value* type = answer->find(kConnectionTypeKey)) {
            m_modelInfo->setValue(kConnectionTypeKey, *type);
            const std::string* text = type->asString();
            if (text != nullptr && *text == "WithoutConnection") {
                trace("Loading Printer Picker plugin");
                name = kPrinterPickerPluginName;
            } else if (runningGreaterThanSnowLeopard()) {
                trace("Loading OLV 10.7 plugin");
                name = kOLV107PluginName;
            } else {
                trace("Loading OLV 10.6 plugin");
                name = kOLV106PluginName;
            }
        }
    }
    // The changes below are made to this copy and written back once at the end. When no settings
    // could be loaded nothing is written, while the model still gets its values.
    std::optional<vf::plist::Value> settings = loadUserSettingsFile();
    if (isDictionary) {
        // The first key found decides. An answer with both "CODE" and "SALE_MODEL" takes this
        // branch: its CODE becomes the settings' SALE_MODEL, and its other entries do not reach
        // the settings. In the SALE_MODEL branch all entries are copied.
        if (const vf::plist::Value* code = answer->find("CODE")) {
            trace("PluginInfo NSDictionary type and CODE not NIL");
            m_modelInfo->setValue(kOLVInfoKey, *answer);
            if (settings) {
                settings->set("SALE_MODEL", *code);
            }
        } else if (answer->find("SALE_MODEL") != nullptr) {
            trace("PluginInfo NSDictionary type and SALE_MODEL not NIL");
            if (settings) {
                for (const auto& [key, value] : answer->entries()) {
                    settings->set(key, value);
                }
            }
        } else if (answer->find(kConnectionTypeKey) != nullptr) {
            trace("PluginInfo NSDictionary type and ConnectionType not NIL");
            m_modelInfo->setValue(kOLVInfoKey, *answer);
        }
    }
    if (settings) {
        writeUserSettingsFile(*settings);
    }
}

void ZEAController::loadPluginNow(std::string name)
{
    trace("Plugin Name:[" + name + "]");
    std::optional<vf::plist::Value> answer;
    // The local owner keeps the outgoing plug-in alive for the length of its model() call, even if
    // that call leads to m_pluginObject being replaced.
    if (const std::shared_ptr<Plugin> outgoing = m_pluginObject) {
        answer = outgoing->model();
    }
    // This has to come before the name is stored and the path is built, since it may swap the
    // placeholder for a real plug-in name.
    mergeOutgoingAnswer(name, answer);
    m_pluginName = name;

    const std::string folder = pluginLoadPath();
    PluginCreation creation;
    // A missing folder or a refused name leaves `creation` at its default status, MissingBundle,
    // and so ends in the same alert as a plug-in that cannot be loaded.
    if (!folder.empty() && vf::paths::IsSafeName(name)) {
        creation = CreatePluginObject(folder + "/" + name);
    }
    if (creation.status == PluginCreation::Status::NoPrincipalClass) {
        return; // the previous pane and plug-in stay
    }
    if (creation.status == PluginCreation::Status::MissingBundle) {
        pluginNotFound(name);
        return;
    }

    if (m_observer != nullptr) {
        // The model refers to the observer without owning it; the host takes
        // the entry away before the observer goes.
        m_modelInfo->setObject<Observer>(kModelObserverKey,
                                         std::shared_ptr<Observer>(std::shared_ptr<Observer>(), m_observer));
    }
    if (const std::optional<std::string> version = getInfoPlistValueForKey("CFBundleShortVersionString")) {
        m_modelInfo->setValue(kCDVersionKey, vf::plist::Value::String(*version));
    }
    m_modelInfo->setValue(kVendorNameKey, vf::plist::Value::String("Velmora"));
    m_modelInfo->setValue(kCommonKey, vf::plist::Value::Boolean(true));
    // An answer that is an array becomes the software list; dictionary answers were dealt with in
    // mergeOutgoingAnswer().
    if (answer && answer->isArray()) {
        trace("PluginInfo NSArray type");
        m_modelInfo->setValue(kSoftwareListKey, *answer);
    }

    // Only status Ok gets this far, and it comes with an object, so `fresh` may be used below
    // without a null test.
    std::shared_ptr<Plugin> fresh = std::move(creation.object);
    std::shared_ptr<Plugin> current;
    auto cached = m_pluginObjectDictionary.find(name);
    // Going back shows the object kept from the way forward, with the state it holds, and drops
    // the new one uninitialised. The start plug-in is the exception: it is initialised afresh on
    // the way back too.
    if (m_backClickStatus && cached != m_pluginObjectDictionary.end() && name != kStartPluginName) {
        current = cached->second;
        fresh.reset();
    } else if (fresh->initWithModel(m_modelInfo)) {
        current = std::move(fresh);
    }
    // The outgoing plug-in loses this owner even when the new one refused. Its delete is delayed,
    // so a call of its own that led here can still return.
    m_pluginObject = current;
    if (!current) {
        trace("***ERROR*** Plugin object NIL");
        refused(name);
        return;
    }
    // Only moves forward fill the cache, and they replace an older object of the same name.
    if (!m_backClickStatus) {
        m_pluginObjectDictionary[name] = current;
    }
    if (!current->isPluginValid()) {
        trace("***ERROR*** Plugin valid is NO");
        // Cleared before refused(), so that a load of the step before finds no outgoing plug-in
        // and does not ask the invalid one for an answer.
        m_pluginObject.reset();
        refused(name);
        return;
    }
    if (m_listHandler->pluginHasUI()) {
        QWidget* view = current->contentView();
        hideHeaderView();
        if (view == nullptr) {
            return;
        }
        updateContentView(view);
        // The earlier settings are restored only after the view stands in the pane.
        if (m_backClickStatus) {
            current->reloadPreviousViewSettings();
        }
        return;
    }
    trace("***ERROR*** Plugin hasUI is NO");
    // Despite the trace text the flow goes on as with an ordinary step: the plug-in acts at once,
    // its dictionary answer joins the model, and the next step is asked for.
    current->performButton1Action();
    if (const std::optional<vf::plist::Value> entries = current->model(); entries && entries->isDictionary()) {
        m_modelInfo->addEntries(*entries);
    }
    m_listHandler->loadNextPlugin();
}

void ZEAController::pluginNotFound(const std::string& name)
{
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.title = "Plugin Not Found";
    alert.message = name + " is missing\nDo you want to continue?";
    alert.defaultButton = "Continue";
    alert.alternateButton = "Quit";
    const int answerCode = runPanel(alert);
    // Termination can begin while the panel is open; its answer then no longer matters.
    if (terminating()) {
        return;
    }
    if (answerCode == kAlertDefaultReturn) {
        m_listHandler->loadNextPlugin();
    } else if (m_observer != nullptr) {
        m_observer->quitApplication();
    }
}

void ZEAController::refused(const std::string& name)
{
    // Back to the step before; with none, the flow would be left without a
    // plug-in to answer the buttons: the user chooses as for a missing one.
    if (!m_listHandler->loadPreviousPlugin()) {
        pluginNotFound(name);
    }
}

void ZEAController::performContinue()
{
    requestFlow([this] {
        // Set when the request runs and not when it is queued, so a waiting Continue cannot change
        // how the load under way treats the cache.
        m_backClickStatus = false;
        const std::shared_ptr<Plugin> current = m_pluginObject;
        if (!current) {
            return;
        }
        // A true result keeps the flow at this step; the handler is asked to move on only after
        // false.
        if (current->performButton2Action()) {
            return;
        }
        m_listHandler->loadNextPlugin();
    });
}

void ZEAController::performGoBack(const std::optional<std::string>& sender)
{
    requestFlow([this, sender] {
        m_backClickStatus = true;
        // A named sender bypasses the plug-in's button action: kGoBackRequest steps back directly,
        // and other names do not move the flow. Without a sender the plug-in is asked first, as in
        // performContinue().
        if (sender) {
            if (*sender == kGoBackRequest) {
                m_listHandler->loadPreviousPlugin();
            }
            return;
        }
        if (const std::shared_ptr<Plugin> current = m_pluginObject; current && current->performButton3Action()) {
            return;
        }
        m_listHandler->loadPreviousPlugin();
    });
}

void ZEAController::performCancel()
{
    requestFlow([this] { canCloseWindow(); });
}

void ZEAController::canCloseWindow()
{
    // With no current plug-in, or one that wants no quit sheet, the application is told to
    // terminate without a question.
    if (!needToShowQuitSheet()) {
        if (m_observer != nullptr) {
            m_observer->terminateApplication();
        }
        return;
    }
    const std::optional<QuitSheetTexts> texts = warningMessageInfo();
    if (!texts) {
        return;
    }
    windowWillBeginAlertSheet();
    Alert alert;
    alert.style = Alert::Style::Critical;
    alert.title = " ";
    alert.message = texts->description;
    // Empty language strings fall back to fixed captions. The default button keeps the application
    // open; the alternate one quits, as alertSheetDidEnd() decides.
    alert.defaultButton = texts->defaultButton.empty() ? "Cancel" : texts->defaultButton;
    alert.alternateButton =
        !texts->alternateButton1 || texts->alternateButton1->empty() ? std::string("OK") : *texts->alternateButton1;
    beginSheet(alert, [this](int code) { alertSheetDidEnd(code, true); });
}

void ZEAController::alertSheetDidEnd(int returnCode, bool quitOnAlternate)
{
    windowDidEndAlertSheet(returnCode);
    if (quitOnAlternate && returnCode == kAlertAlternateReturn) {
        // The plug-in gets its button action before termination is asked for, while it is still
        // the current one.
        if (const std::shared_ptr<Plugin> current = m_pluginObject) {
            current->performButton1Action();
        }
        if (m_observer != nullptr) {
            m_observer->terminateApplication();
        }
    }
}

void ZEAController::continueNext()
{
    requestFlow([this] {
        const std::shared_ptr<Plugin> current = m_pluginObject;
        if (!current) {
            return;
        }
        // Unlike performContinue(), this does not ask for a button action: the plug-in's
        // dictionary answer is stored under kOLVInfoKey and the flow moves on.
        if (const std::optional<vf::plist::Value> answer = current->model(); answer && answer->isDictionary()) {
            m_modelInfo->setValue(kOLVInfoKey, *answer);
        }
        m_listHandler->loadNextPlugin();
    });
}

void ZEAController::loadPluginNamed(const std::optional<std::string>& name)
{
    requestFlow([this, name] { m_listHandler->loadPluginNamed(name); });
}

void ZEAController::goBackToPluginAfterIndex(int count)
{
    requestFlow([this, count] {
        // Termination is checked before each step, because a step can open an alert during which
        // the application begins to end. A count of 0 or less does nothing.
        for (int i = 0; i < count && !terminating(); ++i) {
            m_listHandler->loadPreviousPlugin();
        }
    });
}

void ZEAController::loadPluginAfterIndex(int count)
{
    requestFlow([this, count] {
        for (int i = 0; i < count && !terminating(); ++i) {
            m_listHandler->loadNextPlugin();
        }
    });
}

void ZEAController::closeApplication()
{
    // Unlike performCancel(), this shows no quit sheet and does not wait in the request queue.
    if (m_observer != nullptr) {
        m_observer->quitApplication();
    }
}

void ZEAController::updateContentView(QWidget* view)
{
    if (view == nullptr || m_innerPane == nullptr) {
        return;
    }
    // The old view is detached, not deleted. Without a parent it no longer goes when the pane
    // does, and it may belong to a cached plug-in that is shown again on going back.
    if (m_subview && m_subview != view) {
        m_innerPane->layout()->removeWidget(m_subview);
        m_subview->hide();
        m_subview->setParent(nullptr);
    }
    // A view that is already in the pane is in its layout as well and must not be added twice.
    if (view->parentWidget() != m_innerPane) {
        view->setParent(m_innerPane);
        m_innerPane->layout()->addWidget(view);
    }
    // The variable is read once per process and the exchange empties it, so only the first view
    // shown gets the event filter.
    static const char* stamp = std::getenv("VELMORA_FIRST_PANE_STAMP");
    if (const char* path = std::exchange(stamp, nullptr)) {
        view->installEventFilter(new FirstPaneStamp(QString::fromLocal8Bit(path), view));
    }
    m_subview = view;
    // Set by hand so that the view has its full size before it is shown, without waiting for the
    // layout to run.
    view->setGeometry(0, 0, m_innerPane->width(), m_innerPane->height());
    view->show();
    view->setFocus();
}

void ZEAController::hideHeaderView()
{
    if (m_innerPane == nullptr) {
        return;
    }
    // The pane's geometry is given in its parent's coordinates, so position 0, 0 with the parent's
    // size covers the parent completely.
    const QWidget* box = m_innerPane->parentWidget();
    m_innerPane->setGeometry(0, 0, box->width(), box->height());
    // The pane now covers the header: its titles would show through the
    // translucent pane and collide with the plug-in's own.
    if (m_header.headerView() != nullptr) {
        m_header.headerView()->hide();
    }
    m_innerPane->raise();
    m_innerPane->update();
}

void ZEAController::showHeaderView()
{
    if (m_innerPane == nullptr) {
        return;
    }
    QWidget* box = m_innerPane->parentWidget();
    const int headerHeight = m_header.headerView() != nullptr ? m_header.headerView()->height() : 0;
    if (m_header.headerView() != nullptr) {
        m_header.headerView()->show();
    }
    // With a header 60 high in a box 400 high the pane starts at 60 + 10 = 70 and is 400 - 60 - 10
    // = 330 high. Without a header view the gap still applies and the pane starts at 10.
    m_innerPane->setGeometry(0, headerHeight + kHeaderGap, box->width(), box->height() - headerHeight - kHeaderGap);
    m_innerPane->update();
    box->update();
}

bool ZEAController::needToShowQuitSheet()
{
    const std::shared_ptr<Plugin> current = m_pluginObject;
    return current && current->needToShowQuitSheet();
}

std::optional<QuitSheetTexts> ZEAController::applicationTerminateWarningMessage()
{
    const std::shared_ptr<Plugin> current = m_pluginObject;
    return current ? current->stringsForQuitSheet() : std::nullopt;
}

std::optional<QuitSheetTexts> ZEAController::warningMessageInfo() const
{
    // canCloseWindow() takes the empty result as a reason to show no sheet.
    if (!m_bundle.isValid()) {
        return std::nullopt;
    }
    QuitSheetTexts texts;
    texts.title = m_bundle.localizedString("Title").value_or("Title");
    texts.description = m_strings.getStringByKey("MESSAGE.CANCEL", "");
    texts.defaultButton = m_strings.getStringByKey("COMMON.BUTTON.CANCEL", "");
    texts.alternateButton1 = m_strings.getStringByKey("BROWSE_DLG.OK", "");
    return texts;
}

std::optional<std::string> ZEAController::getInfoPlistValueForKey(std::string_view key) const
{
    return m_bundle.infoString(key);
}

bool ZEAController::runningGreaterThanSnowLeopard() const
{
    return RunningGreaterThanSnowLeopard();
}

std::optional<vf::plist::Value> ZEAController::loadUserSettingsFile() const
{
    // The `tamsin::` prefix picks the free function; without it the method would call itself.
    return tamsin::loadUserSettingsFile();
}

std::string ZEAController::placeholderPluginForBack() const
{
    // Makes the same choice as mergeOutgoingAnswer(), but from the saved settings instead of an
    // answer. A missing file, a missing key or a value other than "yes" leads to the OLV plug-in
    // that fits the OS.
    const std::optional<vf::plist::Value> settings = loadUserSettingsFile();
    const std::string* withoutConnection = settings ? settings->findString("ZEAWithoutConnection") : nullptr;
    if (withoutConnection != nullptr && *withoutConnection == "yes") {
        return kPrinterPickerPluginName;
    }
    return runningGreaterThanSnowLeopard() ? kOLV107PluginName : kOLV106PluginName;
}

void ZEAController::checkAllPlugin_TC()
{
    static const char* const kNames[] = {"Fetchwell.plugin",   "Finish.plugin",     "Start.plugin",
                                         "UserOptions.plugin", "Brightwork.plugin", "ZEAPrinterPicker.plugin",
                                         "OLV_10_6.plugin",    "OLV_10_7.plugin"};
    const std::string folder = pluginLoadPath();
    for (const char* name : kNames) {
        struct stat st {};
        // stat() follows links, so a link to a folder counts as present. With an empty load path
        // no name passes, and the first one, "Fetchwell.plugin", is reported.
        if (!folder.empty() && ::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        Alert alert;
        alert.title = "Plugin Not Found";
        alert.message = std::string(name) + " is missing\nDo you want to continue?";
        alert.defaultButton = "OK";
        alert.alternateButton = "Quit";
        runPanel(alert);
        if (m_observer != nullptr) {
            m_observer->quitApplication();
        }
        return;
    }
}

std::string ZEAController::fetchVendorName() const
{
    const std::filesystem::path path(m_bundle.bundlePath());
    bool next = false;
    // Returns the part of the path that follows "Applications": "/Applications/Velmora/Setup.app"
    // gives "Velmora". A bundle elsewhere answers with the Info.plist's Vendor.
    for (const auto& component : path) {
        if (next) {
            return component.string();
        }
        next = component == "Applications";
    }
    return getInfoPlistValueForKey("Vendor").value_or(std::string());
}

void ZEAController::deleteVendorAppFolder(const std::string& vendor)
{
    std::string designed;
    // Only the listed spellings lead to a folder, so the path to remove is a fixed text and is not
    // built from `vendor`; "velmora" in lower case, for one, removes nothing.
    if (vendor == "Velmora" || vendor == "VELMORA") {
        designed = "/Applications/Velmora";
    } else if (vendor == "Corvel" || vendor == "CORVEL") {
        designed = "/Applications/Corvel";
    } else if (vendor == "Astrena" || vendor == "ASTRENA") {
        designed = "/Applications/ASTRENA";
    } else {
        return;
    }
    std::string folder;
    // The folder goes only when its entries are hidden ones or begin with "Printer Software
    // Installer".
    if (vf::paths::SystemPath(designed, folder) && isFolderEmptyDummy(folder)) {
        removeFolder(folder);
    }
}

bool ZEAController::isFolderEmptyDummy(const std::string& folder)
{
    return OnlyAllowedEntries(folder, "", {".", "Printer Software Installer"});
}

bool ZEAController::isFolderEmpty(const std::string& folder)
{
    // Hidden entries such as ".DS_Store" do not count as contents.
    return OnlyAllowedEntries(folder, "", {"."});
}

void ZEAController::removeFolder(const std::string& folder)
{
    struct stat st {};
    // lstat() sees a link as a link, so a link to a folder is left alone, as are plain files and
    // missing paths.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::optional<std::string> ZEAController::applicationIconPath() const
{
    const std::string vendor = getInfoPlistValueForKey("Vendor").value_or(std::string());
    // The same identifier test as in copyPluginsToTemporaryFolder(), which sets the path; the
    // result is none when no copy was made.
    if (m_bundle.bundleIdentifier() == "com." + Lowercase(vendor) + ".Printer-Software-Installer" &&
        !m_applicationIconPath.empty()) {
        return m_applicationIconPath;
    }
    return std::nullopt;
}

void ZEAController::setMainMenuTitle()
{
    const std::string product = m_strings.getStringByKey("WEB.WELCOME.TITLE", "Velmora Printer Installer");
    std::string about = m_bundle.localizedString("About").value_or("About Velmora Printer Installer");
    std::string quit = m_bundle.localizedString("Quit").value_or("Quit Velmora Printer Installer");
    // A localised "About [PRODUCT_TITLE]" becomes "About Velmora Printer Installer" when the
    // product has its default title. The fallback texts contain no mark and stay as they are.
    ReplaceAll(about, "[PRODUCT_TITLE]", product);
    ReplaceAll(quit, "[PRODUCT_TITLE]", product);
    m_window.aboutAction()->setText(QString::fromStdString(about));
    m_window.quitAction()->setText(QString::fromStdString(quit));
}

void ZEAController::requestFlow(std::function<void()> request)
{
    if (!request || terminating()) {
        return;
    }
    if (isBusy()) {
        m_deferred.push_back(std::move(request));
        return;
    }
    // While the depth is above 0, loadPlugin() and alertEnded() leave the queue alone, so a
    // waiting request cannot start in the middle of this one.
    ++m_flowDepth;
    request();
    --m_flowDepth;
    drainFlowRequests();
}

void ZEAController::drainFlowRequests()
{
    // The busy state is tested again before each request, because one of them may leave a sheet
    // open; the rest then wait until alertEnded() drains the queue.
    while (!isBusy() && !m_deferred.empty()) {
        if (terminating()) {
            m_deferred.clear();
            return;
        }
        // The request leaves the queue before it runs, since it may queue others itself.
        std::function<void()> request = std::move(m_deferred.front());
        m_deferred.pop_front();
        ++m_flowDepth;
        request();
        --m_flowDepth;
    }
}

int ZEAController::runPanel(const Alert& alert)
{
    // The raised depth marks the alert as open for as long as the panel waits for its answer.
    // alertEnded() must follow each increment, or the queue would not be drained again.
    ++m_alertDepth;
    const int answer = runAlertPanel(alert);
    alertEnded();
    return answer;
}

void ZEAController::beginSheet(const Alert& alert, std::function<void(int)> done)
{
    ++m_alertDepth;
    // The sheet's answer can come after the controller is gone; the QPointer is then null and
    // nothing is touched.
    QPointer<ZEAController> self(this);
    beginAlertSheet(alert, &m_window, [self, done = std::move(done)](int answer) {
        if (!self) {
            return;
        }
        // An answer that comes after termination has begun is dropped, but the alert still has to
        // be counted as ended.
        const bool late = self->terminating();
        if (!late && done) {
            done(answer);
        }
        self->alertEnded();
    });
}

void ZEAController::alertEnded()
{
    --m_alertDepth;
    // When a request or a load is still on the stack, that one drains the queue as it finishes.
    if (m_alertDepth == 0 && m_flowDepth == 0 && !m_loading) {
        drainFlowRequests();
    }
}

std::shared_ptr<Plugin> ZEAController::cachedPlugin(const std::string& name) const
{
    auto it = m_pluginObjectDictionary.find(name);
    return it != m_pluginObjectDictionary.end() ? it->second : nullptr;
}

void ZEAController::shutdown()
{
    // The view is taken out of the pane first, while the plug-in behind it still exists; the
    // plug-ins are released further down.
    if (m_subview) {
        if (m_innerPane != nullptr && m_innerPane->layout() != nullptr) {
            m_innerPane->layout()->removeWidget(m_subview);
        }
        m_subview->hide();
        m_subview->setParent(nullptr);
        m_subview = nullptr;
    }
    // Waiting work is thrown away before the plug-ins, so that none of it can run against released
    // ones.
    m_deferred.clear();
    m_pendingLoads.clear();
    m_pluginObject.reset();
    m_pluginObjectDictionary.clear();
    m_modelInfo->remove(kModelObserverKey);
    // Letting go of the pointers may only have queued the plug-ins for the event loop; the flush
    // deletes them now, before their folder is removed.
    FlushRetiredPlugins();
    // The plug-ins' code stays loaded; their copy goes with this run.
    m_temporaryFolder.remove();
}

} // namespace tamsin
