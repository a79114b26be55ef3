/*
 * Drives the install pane from the selected components to the hand-over to the device-report tool.
 * Each row of SelectedInput.plist becomes a BDObject and a Component at the same index; a finished
 * download is unpacked on one worker thread, scanned on the GUI thread, and its packages are
 * installed on a second worker. Steps are linked by notifications whose sender identifies the row,
 * and workers report back through queued calls, so the component list is touched on the GUI thread
 * alone. checkCompletion closes each row, and once all rows are done complete writes the hand-over
 * and enables the next button.
 */
#include "plugins/brightwork/pane/Brightwork.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/Model.h"
#include "installer_host/kit/Observer.h"
#include "installer_host/kit/QtHttp.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/TraceLogger.h"
#include "platform/config/Config.h"
#include "platform/install/Install.h"
#include "platform/opener/Opener.h"
#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"
#include "platform/process/Process.h"
#include "plugins/brightwork/core/Download.h"
#include "plugins/brightwork/core/Scan.h"
#include "plugins/brightwork/core/SerialWorker.h"
#include "plugins/brightwork/core/Unpacker.h"
#include "plugins/brightwork/pane/BDObject.h"
#include "plugins/brightwork/pane/BrightworkTableModel.h"
#include "plugins/common/CIButton.h"
#include "plugins/common/PaneWidgets.h"
#include "plugins/fetchwell/core/DownloadList.h"

using vf::plist::Value;

namespace {

using plugins::NamedLabel;
using plugins::SystemFont;

constexpr const char* kStringsTable = "Localizable-WebInstallPane";
constexpr const char* kDesktopFolder = "Desktop/VelmoraPrinter";
constexpr std::chrono::milliseconds kAnimationStep{50};

// One setting shared by the process. The constructor copies it, so a test must set it before it
// creates the pane.
Brightwork::Timing& TimingSetting()
{
    static Brightwork::Timing timing;
    return timing;
}

// Empty unless a test sets it; excuteWirelessSetting then starts the real process. Unlike the
// timing it is read at the time of use.
Brightwork::Launcher& LauncherSetting()
{
    static Brightwork::Launcher launcher;
    return launcher;
}

// A console line on standard error (a line feed added when the text has none).
void Console(const std::string& text)
{
    std::string line = text;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The path stays empty when UserPath supplies none; callers test for that before they copy or
// remove anything.
std::string DesktopFolder()
{
    std::string path;
    vf::paths::UserPath(kDesktopFolder, path);
    return path;
}

// lstat does not follow links, so a symbolic link to a folder is not a folder here. IsRegularFile
// treats links to files the same way.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseName(const std::string& path)
{
    // "a/b.pkg" gives "b.pkg", a name without a slash comes back whole, and a path ending in a
    // slash gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Joined(const std::vector<std::string>& argv)
{
    std::string out;
    for (const std::string& a : argv) {
        // The separator goes before each argument but the first: {"a", "b"} becomes ("a", "b").
        if (!out.empty()) out += ", ";
        out += "\"" + a + "\"";
    }
    return "(" + out + ")";
}

// The object's address as text for the log. It is built on the GUI thread so that the install
// worker can log it without holding the object.
std::string ObjectText(const void* object)
{
    std::ostringstream text;
    text << "<BDObject: " << object << ">";
    return text.str();
}

} // namespace

void Brightwork::setTimingForTesting(const Timing& timing)
{
    TimingSetting() = timing;
}

void Brightwork::setLauncherForTesting(Launcher launcher)
{
    LauncherSetting() = std::move(launcher);
}

Brightwork::Brightwork(const tamsin::Bundle& bundle) : QObject(), Plugin(bundle), m_timing(TimingSetting())
{
    // The table and animation timers repeat until stopped; the failure and back timers fire once
    // for each start.
    m_tableTimer.setSingleShot(false);
    m_animationTimer.setSingleShot(false);
    m_failureTimer.setSingleShot(true);
    m_backTimer.setSingleShot(true);
    connect(&m_tableTimer, &QTimer::timeout, this, [this] { updateList(); });
    connect(&m_animationTimer, &QTimer::timeout, this, [this] {
        if (m_tableModel != nullptr) m_tableModel->refreshBars();
    });
    connect(&m_failureTimer, &QTimer::timeout, this, [this] { showAbnormalView(); });
    connect(&m_backTimer, &QTimer::timeout, this, [this] { showBackPaneView(); });
}

Brightwork::~Brightwork()
{
    // Timers and observers go first, so that nothing below can call back into a pane that is half
    // taken down.
    m_tableTimer.stop();
    m_animationTimer.stop();
    m_failureTimer.stop();
    m_backTimer.stop();
    for (tamsin::NotificationCenter::Token token : m_observations) {
        tamsin::NotificationCenter::defaultCenter().removeObserver(token);
    }
    m_observations.clear();
    if (m_customerTransfer) m_customerTransfer->cancel();
    for (Component& component : m_components) {
        if (component.object != nullptr) {
            component.failed = true;
            // Cleared before CancelDownload, which would otherwise call changed and run rowChanged
            // during destruction.
            component.object->failed = nullptr;
            component.object->changed = nullptr;
            component.object->CancelDownload();
        }
    }
    // The installation under way ends; those not begun and the unpacking
    // queue are dropped. Their queued results die with this object.
    m_stopping = true;
    // The install worker must go before m_installer, because its jobs call install on it. Raising
    // m_stopping first keeps a job still running from going on to the uninstaller.
    m_installWorker.reset();
    m_unpackWorker.reset();
    m_installer.reset();
    // The view may already have been deleted by the widget that held it; the guarded pointer is
    // then null and the delete does nothing.
    delete m_view.data();
}

bool Brightwork::initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept
{
    // The view is built even without a model, so contentView has something to return; the pane is
    // then left without rows, and the call still succeeds.
    m_observer = model ? model->observer() : nullptr;
    buildView();
    if (!model) {
        trace("***ERROR*** Plugin Error model info NIL");
        return true;
    }
    m_nonFlatInstaller = false;
    m_authCancelledOrError = false;
    m_modelInfo = model;
    m_vendorName = model->stringValue(tamsin::kVendorNameKey).value_or("(null)");
    const std::optional<Value> settings = tamsin::loadUserSettingsFile();
    const std::string* debug = settings ? settings->findString("Debug") : nullptr;
    // Tracing is on only for the exact text "debug_on" under "Debug"; a missing file, a missing
    // key or another value leaves it off.
    m_debug = debug != nullptr && *debug == "debug_on";
    if (m_view) {
        // The request for the customer id is started before setUpPane; its answer is needed only
        // at the hand-over and arrives while the downloads run.
        fetchCustomerID(tamsin::loadUserSettingsFile());
        setUpPane();
    }
    return true;
}

QWidget* Brightwork::contentView() noexcept
{
    return m_view.data();
}

std::optional<Value> Brightwork::model() noexcept
{
    // The names come from the selected rows, whether or not their installation succeeded.
    std::vector<Value> names;
    for (const std::string& name : brightwork::SoftwareList(m_selectedarrXML)) names.push_back(Value::String(name));
    const Value list = Value::Array(std::move(names));
    trace("model:[" + fetchwell::Describe(list) + "]");
    return list;
}

std::string Brightwork::windowTitle() const
{
    // Without a translation the key itself is the title.
    return tamsin::Bundle::main().localizedString("WebInstallTitle", kStringsTable).value_or("WebInstallTitle");
}

tamsin::CILangParser& Brightwork::langParser() const
{
    // The observer's parser is preferred; the shared one serves when the model brought no
    // observer.
    return m_observer ? m_observer->getLangParser() : tamsin::CILangParser::singletonObject();
}

// ---------------------------------------------------------------- view

void Brightwork::buildView()
{
    // Built once: a second call keeps the widgets, their connections and the table model.
    if (m_view) return;
    m_view = new QWidget();
    m_view->setObjectName("Brightwork");
    auto* outer = new QVBoxLayout(m_view);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(m_view);
    m_pages->setObjectName("pages");
    outer->addWidget(m_pages);

    m_normalView = new QWidget(m_pages);
    m_normalView->setObjectName("DI_normalview");
    auto* normal = new QVBoxLayout(m_normalView);
    auto* header = new QHBoxLayout();
    m_softwareInfoImage = NamedLabel("SoftwareInfoImage", m_normalView);
    m_softwareInfoImage->setFixedSize(35, 35);
    m_softwareInfoImage->setScaledContents(true);
    header->addWidget(m_softwareInfoImage, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    m_selectSWDescriptionTitle = NamedLabel("selectSWDescriptionTitle", m_normalView, true);
    texts->addWidget(m_selectSWDescriptionTitle);
    const char* const fieldNames[] = {"selectSWDescriptionTextField_1", "selectSWDescriptionTextField_2",
                                      "selectSWDescriptionTextField_3", "selectSWDescriptionTextField_4"};
    for (int i = 0; i < 4; ++i) {
        m_selectSWDescriptionTextField[i] = NamedLabel(fieldNames[i], m_normalView, true);
        texts->addWidget(m_selectSWDescriptionTextField[i]);
    }
    header->addLayout(texts, 1);
    normal->addLayout(header);
    m_list = new QTableView(m_normalView);
    m_list->setObjectName("list");
    // The model gets its texts through this callback, so the column titles use the pane's own
    // bundle and strings table.
    m_tableModel = new BrightworkTableModel([this](const char* key) { return localized(key); }, m_view);
    m_tableModel->notParsed = [this](const char* what) {
        // The table asks for its cells again and again, so a value that cannot be parsed is traced
        // only the first time.
        if (!m_notParsedTraced) {
            m_notParsedTraced = true;
            trace(what);
        }
    };
    m_list->setModel(m_tableModel);
    m_list->setItemDelegateForColumn(BrightworkTableModel::ProgressColumn, new ProgressDelegate(m_list));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->setVisible(false);
    m_list->setShowGrid(false);
    QHeaderView* columns = m_list->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setSectionResizeMode(BrightworkTableModel::TypeColumn, QHeaderView::Stretch);
    columns->resizeSection(BrightworkTableModel::SizeColumn, 90);
    columns->resizeSection(BrightworkTableModel::ProgressColumn, 150);
    columns->resizeSection(BrightworkTableModel::StatusColumn, 110);
    normal->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancelDownloadButton = new QPushButton(m_normalView);
    m_cancelDownloadButton->setObjectName("CanceldownloadButton");
    QSizePolicy keep = m_cancelDownloadButton->sizePolicy();
    // The hidden button keeps its space, so the table above it does not change height when the
    // button comes or goes.
    keep.setRetainSizeWhenHidden(true);
    m_cancelDownloadButton->setSizePolicy(keep);
    connect(m_cancelDownloadButton, &QPushButton::clicked, this, [this] { clickCancelDownload(); });
    buttons->addWidget(m_cancelDownloadButton);
    normal->addLayout(buttons);
    m_pages->addWidget(m_normalView);

    m_abnormalView = new QWidget(m_pages);
    m_abnormalView->setObjectName("DI_abnormalview");
    auto* abnormal = new QHBoxLayout(m_abnormalView);
    m_warningImage = NamedLabel("WarningImage", m_abnormalView);
    m_warningImage->setFixedSize(64, 64);
    m_warningImage->setScaledContents(true);
    abnormal->addWidget(m_warningImage, 0, Qt::AlignTop);
    auto* warnings = new QVBoxLayout();
    m_warningTextFieldTitle = NamedLabel("WarningTextFieldTitle", m_abnormalView, true);
    warnings->addWidget(m_warningTextFieldTitle);
    m_warningTextField1 = NamedLabel("WarningTextField_1", m_abnormalView, true);
    warnings->addWidget(m_warningTextField1);
    m_warningTextField2 = NamedLabel("WarningTextField_2", m_abnormalView, true);
    warnings->addWidget(m_warningTextField2);
    m_webPageField = new CIButton(m_abnormalView);
    m_webPageField->setObjectName("webPageField");
    connect(m_webPageField, &QPushButton::clicked, this, [this] { webPageSelected(); });
    warnings->addWidget(m_webPageField, 0, Qt::AlignLeft);
    auto* info = new QHBoxLayout();
    m_warningInfoImage = NamedLabel("WarninginfoImage", m_abnormalView);
    m_warningInfoImage->setFixedSize(35, 35);
    m_warningInfoImage->setScaledContents(true);
    info->addWidget(m_warningInfoImage, 0, Qt::AlignLeft);
    info->addStretch(1);
    warnings->addLayout(info);
    warnings->addStretch(1);
    abnormal->addLayout(warnings, 1);
    m_pages->addWidget(m_abnormalView);
    m_pages->setCurrentWidget(m_normalView);
}

std::string Brightwork::currentPage() const
{
    // No page is reported until setUpPane has run, although the normal page is already the current
    // one in the stack.
    if (m_pages == nullptr || !m_isParseXML) return "";
    QWidget* page = m_pages->currentWidget();
    if (page == m_normalView) return "normal";
    if (page == m_abnormalView) return "abnormal";
    return "";
}

std::vector<BDObject*> Brightwork::rowObjects() const
{
    // In row order, the same as in the table model.
    std::vector<BDObject*> objects;
    for (const Component& component : m_components) objects.push_back(component.object);
    return objects;
}

void Brightwork::setCancelDownloadButton(bool active)
{
    // Inactive: transparent (its place kept) and disabled.
    m_cancelDownloadButton->setVisible(active);
    m_cancelDownloadButton->setEnabled(active);
}

// ---------------------------------------------------------------- set-up

void Brightwork::setUpPane()
{
    // One image serves both pages, so it is loaded once.
    const QPixmap info = QPixmap::fromImage(bundle().imageForResource("img_info_35.png"));
    m_warningInfoImage->setPixmap(info);
    m_softwareInfoImage->setPixmap(info);
    m_selectSWDescriptionTitle->setFont(SystemFont(16.0, true));
    m_warningTextFieldTitle->setFont(SystemFont(16.0, true));

    ::unlink(tamsin::tmpFilePath("keep_ModelInfo.plist").c_str());
    // The component list must be empty here: addRow takes its size as the next row number and
    // relies on it matching the table.
    m_components.clear();
    m_isParseXML = true;
    m_tableModel->setShowsRows(true);
    m_scannerCount = 0;

    ::unlink(tamsin::tmpFilePath("WebInstallError.plist").c_str());
    std::string folderError;
    // A folder that cannot be reset is only reported here. Each download checks the folder again
    // in startAttempt and fails on its own.
    if (!brightwork::ResetDownloadFolder(folderError)) brightwork::SayDownloadFolderProblem(folderError);

    const std::optional<Value> selected = tamsin::readHandOverPlist(tamsin::tmpFilePath("SelectedInput.plist"));
    // Without a usable selection the set-up stops: no rows, no observers and no request for
    // installation rights. An empty array is a valid selection and goes on to showNormalView.
    if (!selected || !selected->isArray()) {
        return;
    }
    m_selectedarrXML = selected->items();
    setNext(false);
    setBack(false);
    showNormalView();
}

void Brightwork::showNormalView()
{
    setNext(false);
    setBack(false);
    // These counts are compared with the number of components later, so they must start from zero
    // together with the rows.
    m_downloadsCompleted = 0;
    m_unpacked = 0;
    m_downloadinfoArray.clear();
    m_objIndexArray.clear();

    m_pages->setCurrentWidget(m_normalView);
    setCancelDownloadButton(false);

    m_selectSWDescriptionTitle->setText(localized("Selectsoftware_Title"));
    m_selectSWDescriptionTextField[0]->setText(localized("Selectsoftware_Line1"));
    const std::optional<Value> olv = olvInfo();
    // PrinterLine takes a null pointer when the model has no usable OLV dictionary.
    m_selectSWDescriptionTextField[2]->setText(QString::fromStdString(brightwork::PrinterLine(olv ? &*olv : nullptr)));
    m_selectSWDescriptionTextField[3]->setText(localized("Selectsoftware_Info4"));
    m_selectSWDescriptionTextField[1]->setText(localized("Selectsoftware_Info5"));
    m_cancelDownloadButton->setText(localized("Canceldownload"));
    m_cancelDownloadButton->setFont(SystemFont(12.0, false));

    m_tableTimer.start(m_timing.tableRefresh);

    for (const Value& row : m_selectedarrXML) addRow(row);
    // Registered before startDownloads, because webDriverDownloading posts "TestTest" before it
    // returns; a later observer would miss it.
    observe("TestTest", &Brightwork::receiveTestTest);

    if (m_selectedarrXML.empty()) {
        // Nothing to install: no right is asked for, and the user moves on.
        setNext(true);
        setBack(true);
        return;
    }

    std::string reason;
    m_installer = vf::install::Create("", &reason);
    // A failed authorization drops the installer, so the one test below covers both a missing back
    // end and a refused right.
    if (m_installer && !m_installer->authorize(&reason)) m_installer.reset();
    if (!m_installer) {
        Console("Brightwork: no right to install: " + reason);
        trace("***ERROR*** Brightwork: no right to install: " + reason);
        m_authCancelledOrError = true;
        // Leaving waits for the timer, so the pane is first shown rather than left from within its
        // own set-up.
        m_backTimer.start(m_timing.backPaneDelay);
        return;
    }
    startDownloads();
    // Registering after the downloads have begun loses nothing: these notifications come from
    // transfer callbacks, which never run inside webDriverDownloading, or from steps that follow
    // them.
    observe("FindInstallFile", &Brightwork::receiveNotification);
    observe("downloadinfoo", &Brightwork::receivedownloadNotification);
    observe("downloadcompleted", &Brightwork::receivedownloadNotification);
    observe("unzipcompleted", &Brightwork::receiveunzipNotification);
}

void Brightwork::startDownloads()
{
    // Both workers exist before the first download begins, since a finished download posts to them
    // without checking.
    m_unpackWorker = std::make_unique<brightwork::UnpackWorker>();
    m_installWorker = std::make_unique<brightwork::SerialWorker>();
    std::vector<std::string> addresses;
    for (const Value& row : m_selectedarrXML) addresses.push_back(fetchwell::ChildText(row, "LOCATION").value_or(""));
    // Names are worked out for the whole list at once and for unticked rows too, so index i means
    // the same row in addresses, names and m_components.
    const std::vector<std::string> names = brightwork::DestinationNames(addresses);
    m_selectedLocations.clear();
    for (size_t i = 0; i < m_components.size(); ++i) {
        BDObject* object = m_components[i].object;
        if (!object->getCheckBTStatus()) continue;
        object->webDriverDownloading(addresses[i], std::string(brightwork::kDownloadFolder) + "/" + names[i]);
        // A list that is no longer empty also locks the rows: removeRow refuses from here on,
        // which keeps the row numbers held by queued jobs valid.
        m_selectedLocations.push_back(addresses[i]);
        setNext(false);
        setBack(false);
        setCancelDownloadButton(true);
    }
    m_objIndexArray = m_downloadinfoArray;
}

void Brightwork::showBackPaneView()
{
    // The flag is set before the action so that whatever the action runs already sees that
    // authorization was cancelled or failed.
    m_authCancelledOrError = true;
    (void)performButton3Action();
}

void Brightwork::observe(const char* name, void (Brightwork::*handler)(const tamsin::Notification&))
{
    // The returned token is kept because the destructor needs it to remove the observer; the
    // handler captures this pane and must not outlive it.
    m_observations.push_back(tamsin::NotificationCenter::defaultCenter().addObserver(
        name, [this, handler](const tamsin::Notification& note) { (this->*handler)(note); }, nullptr, this));
}

// ---------------------------------------------------------------- rows and table

void Brightwork::addRow(const Value& row)
{
    // The pane is the parent, so the object lives until the pane goes or removeRow deletes it.
    auto* object = new BDObject(this);
    object->setIdleTimeout(m_timing.idleTimeout);
    object->setNumber(static_cast<int32_t>(m_components.size()));
    object->failed = [this](BDObject* failedObject) { downloadFailed(failedObject); };
    object->changed = [this](BDObject*) { rowChanged(); };
    Component component;
    component.object = object;
    component.type = fetchwell::ChildText(row, "TYPE").value_or("");
    // The component and the table row are added together; both lists must keep one order, as rows
    // are found by index.
    m_components.push_back(component);
    m_tableModel->addRow(row, object);
}

void Brightwork::removeRow()
{
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // Only rows whose download has not begun may go (the counts rely on the rest).
    const int row = selected.front().row();
    if (row < 0 || static_cast<size_t>(row) >= m_components.size() || !m_selectedLocations.empty()) return;
    BDObject* object = m_components[static_cast<size_t>(row)].object;
    m_components.erase(m_components.begin() + row);
    // The table model holds the object's pointer, so its row goes before the object is deleted.
    m_tableModel->removeRow(row);
    delete object;
}

void Brightwork::updateList()
{
    m_tableModel->refresh();
}

void Brightwork::rowChanged()
{
    bool animating = false;
    for (const Component& component : m_components) {
        const BDObject::Bar& bar = component.object->discreteProgress();
        // Both marks are tested because a new bar starts with animating set: a row that is merely
        // downloading must not start the timer.
        if (bar.indeterminate && bar.animating) animating = true;
    }
    // A running timer is not started again, since that would restart its interval at each change
    // of a row.
    if (animating && !m_animationTimer.isActive()) {
        m_animationTimer.start(kAnimationStep);
    } else if (!animating) {
        m_animationTimer.stop();
    }
}

std::optional<size_t> Brightwork::rowOf(const void* sender) const
{
    // The sender is only compared by address and never dereferenced, so a notification from an
    // unknown object just finds no row.
    for (size_t i = 0; i < m_components.size(); ++i) {
        if (m_components[i].object == sender) return i;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- downloads

void Brightwork::receiveTestTest(const tamsin::Notification& note)
{
    // Senders are collected in the order their downloads begin; startDownloads copies the list
    // once its loop is over.
    if (rowOf(note.sender)) m_downloadinfoArray.push_back(note.sender);
}

void Brightwork::receivedownloadNotification(const tamsin::Notification& note)
{
    const std::optional<size_t> row = rowOf(note.sender);
    if (!row) return;
    if (note.name == "downloadinfoo") {
        // A retry announces its destination again: the last one counts.
        if (const std::string* path = note.userInfo.findString("Path")) m_components[*row].archive = *path;
        return;
    }
    // Only successful downloads are counted. A failed one never brings the count to the total;
    // downloadFailed turns the cancel button off in that case.
    ++m_downloadsCompleted;
    if (m_downloadsCompleted == m_components.size()) {
        setCancelDownloadButton(false);
        setBack(false);
    }
    // Unpacking does not wait for the other downloads; each archive is queued as soon as it is
    // there.
    unpack(*row);
}

void Brightwork::downloadFailed(BDObject* object)
{
    const std::optional<size_t> row = rowOf(object);
    // A failure starts neither unpacking nor checkCompletion, so the row is never done and
    // complete is not reached in this run.
    if (!row) return;
    setCancelDownloadButton(false);
    trace("***ERROR*** Download did fail with error");
    // Several downloads may fail close together. The first starts the timer and the others find it
    // active, so the failure page is shown once and its delay is not prolonged.
    if (!m_failureShown && !m_failureTimer.isActive()) m_failureTimer.start(m_timing.failureDelay);
    updateList();
}

void Brightwork::clickCancelDownload()
{
    // A component already downloaded (or failed) keeps its state: only what
    // is still arriving is cancelled.
    for (Component& component : m_components) {
        BDObject* object = component.object;
        if (object->double_percent() < 100.0 && object->getErrcodeStr() == 0) object->CancelDownload();
    }
    setCancelDownloadButton(false);
    // The file holds an array with the single string "CANCEL", readable by the user alone (0600).
    // setUpPane removes it again at the next set-up.
    Value cancel = Value::Array({Value::String("CANCEL")});
    int error = 0;
    const std::string path = tamsin::tmpFilePath("WebInstallError.plist");
    if (!vf::plist::WriteXmlFile(path, cancel, 0600, error)) Console("Brightwork: cannot write " + path);
    setCancel(true);
    updateList();
}

// ---------------------------------------------------------------- unpacking and the scan

void Brightwork::unpack(size_t row)
{
    const std::string archive = m_components[row].archive;
    // The archive path is set by "downloadinfoo"; without it, or when the folder is not ours, the
    // component ends as failed instead of being left waiting.
    if (archive.empty() || !brightwork::DownloadFolderIsOurs()) {
        Console("Brightwork: nothing to unpack for row " + std::to_string(row));
        unpackEnded(row, "", false);
        return;
    }
    // For "/tmp/Download/Driver.zip" the folder is "/tmp/Download/Driver". A name without an
    // extension would make the folder the archive itself, so "Driver" is unpacked into "Driver.d".
    const std::string destination =
        std::string(brightwork::kDownloadFolder) + "/" + brightwork::WithoutExtension(BaseName(archive));
    const std::string folder = destination == archive ? destination + ".d" : destination;
    m_unpackWorker->post(archive, folder,
                         [this, row](const std::string&, const std::string& where, const brightwork::UnpackResult& r) {
                             const bool ok = r.ok;
                             // The worker calls back on its own thread, so only the row, the
                             // folder and the flag are passed to the GUI thread. With the pane as
                             // context, a call still queued when the pane is destroyed is dropped.
                             QMetaObject::invokeMethod(
                                 this, [this, row, where, ok] { unpackEnded(row, where, ok); }, Qt::QueuedConnection);
                         });
}

void Brightwork::unpackEnded(size_t row, const std::string& destination, bool ok)
{
    if (row >= m_components.size()) return;
    // Success goes on through "unzipcompleted" to scan, which does the counting; the failure
    // branch below counts for itself, so each archive is counted once.
    if (ok) {
        Value info = Value::Dictionary();
        info.set("path", Value::String(destination));
        tamsin::NotificationCenter::defaultCenter().postNotificationName("unzipcompleted", m_components[row].object,
                                                                         info);
        return;
    }
    // Nothing of a damaged archive is installed; it counts as unpacked.
    Component& component = m_components[row];
    component.failed = true;
    ++m_unpacked;
    component.unpacked = true;
    checkCompletion(row);
}

// Both the row and the path are needed: a notification from another sender, or one without "path",
// is dropped before the scan.
void Brightwork::receiveunzipNotification(const tamsin::Notification& note)
{
    Console("------------>1\n\n");
    const std::optional<size_t> row = rowOf(note.sender);
    const std::string* path = note.userInfo.findString("path");
    if (!row || path == nullptr) return;
    Console("------------>2\n\n");
    scan(*row, *path);
}

void Brightwork::scan(size_t row, const std::string& folder)
{
    // Whether this component's contents really are in the desktop folder,
    // copied by this run; a copy that failed fails the component.
    bool copied = false;
    bool copyFailed = false;
    int installflag = 0;
    const std::string desktop = DesktopFolder();
    // The copy keeps the unpacked folder's name: "/tmp/Download/Driver" goes to "Driver" inside
    // the desktop folder. With no desktop folder the target is empty and copy reports an error.
    const std::string target = desktop.empty() ? "" : desktop + "/" + BaseName(folder);
    // Copies the whole unpacked folder, not the single item that asked for it, so several matching
    // items need one copy. With replace set it copies again over this run's own copy. After a
    // failure the remaining items ask in vain, so one error is reported for the component.
    auto copy = [&](bool replace) {
        if (copyFailed) return;
        const bool ours = m_copiedTargets.count(target) != 0;
        if (ours && !replace) {
            copied = true; // the whole folder went there already
            return;
        }
        std::error_code ignored;
        std::string error = "no desktop folder";
        if (!target.empty()) {
            if (!ours) std::filesystem::remove_all(target, ignored); // not this run's: never counted as copied
            if (!vf::paths::CreateDirectories(desktop, 0700)) {
                error = std::strerror(errno);
            } else if (brightwork::CopyTree(folder, target, replace, error)) {
                m_copiedTargets.insert(target);
                copied = true;
                m_copiedThisRun = true;
                return;
            }
            std::filesystem::remove_all(target, ignored); // no half copy stays
            // Forgotten along with the removed folder; otherwise a later component with the same
            // target would take it as already copied.
            m_copiedTargets.erase(target);
        }
        Console("Brightwork: cannot copy " + folder + " to " + (target.empty() ? desktop : target) + ": " + error);
        copied = false;
        copyFailed = true;
    };
    for (const std::string& relative : brightwork::ListTree(folder)) {
        Console("------------>3\n\n");
        const std::string full = folder + "/" + relative;
        const std::string name = BaseName(relative);
        // Decide sees the bare name and whether it is a regular file (links are not). Its marker
        // picks the branch here and is also the number printed on the console.
        const brightwork::ItemDecision decision = brightwork::Decide(name, IsRegularFile(full));
        switch (decision.marker) {
        case 4:
            Console("------------>4\n\n");
            if (decision.scanner) {
                Console("------------>5\n\n");
                ++m_scannerCount;
            }
            if (decision.action == brightwork::ItemAction::Install) {
                Console("------------>6\n\n");
                Value info = Value::Dictionary();
                info.set("installerpath", Value::String(full));
                info.set("componetname", Value::String(name));
                // Posted once for each package found; receiveNotification queues an installation
                // for each, so one archive can install several.
                tamsin::NotificationCenter::defaultCenter().postNotificationName("FindInstallFile",
                                                                                 m_components[row].object, info);
                installflag = 1;
            } else if (decision.action == brightwork::ItemAction::Copy) {
                Console("------------>7\n\n");
                copy(false);
            }
            break;
        case 8:
            Console("------------>8\n\n");
            copy(false);
            break;
        case 9:
            Console("------------>9\n\n");
            if (decision.action == brightwork::ItemAction::Copy) {
                Console("------------>10\n\n");
                copy(false);
            }
            break;
        case 11:
            Console("------------>11\n\n");
            if (decision.action == brightwork::ItemAction::CopyAlways) {
                Console("------------>12\n\n");
                copy(true);
            }
            break;
        default: break;
        }
    }
    (void)installflag;
    // A failed copy fails the component even when its packages install well. Packages already
    // queued still run.
    if (copyFailed) m_components[row].failed = true;
    ++m_unpacked;
    if (m_unpacked == m_components.size()) {
        // The last component unpacked decides the device-report tool's
        // argument: YES only when its contents were really copied.
        Console("------------>13\n\n");
        if (copied) {
            Console("------------>14\n\n");
            if (IsFolder(desktop)) {
                Console("------------>15\n\n");
                m_nonFlatInstaller = true;
                std::string error;
                if (!vf::opener::OpenFolder(desktop, &error))
                    Console("Brightwork: cannot open " + desktop + ": " + error);
            }
        }
    }
    // Set only after all items were handled: checkCompletion takes an unpacked component with no
    // pending installation as finished, and would close the row while packages were still being
    // found.
    m_components[row].unpacked = true;
    checkCompletion(row);
}

// ---------------------------------------------------------------- installation

void Brightwork::receiveNotification(const tamsin::Notification& note)
{
    Console("receiveNotification ----------->1");
    const std::optional<size_t> row = rowOf(note.sender);
    const std::string* path = note.userInfo.findString("installerpath");
    const std::string* name = note.userInfo.findString("componetname");
    if (!row || path == nullptr || name == nullptr) return;
    Console("receiveNotification ----------->2");
    Console("receiveNotification ----------->3 Before Install:[" + *path + "]");
    // Raised before the job is posted and lowered in installEnded, both on the GUI thread, so the
    // count needs no lock and cannot reach zero while a job of this row is waiting.
    ++m_components[*row].pendingInstalls;
    const std::string objectText = ObjectText(note.sender);
    // The job copies its strings, because the notification and its dictionary are gone by the time
    // the worker reaches it.
    m_installWorker->post(
        [this, row = *row, path = *path, name = *name, objectText] { startInstalling(row, path, name, objectText); });
}

// Runs on the install worker and installs one package, then perhaps the uninstaller. It must not
// touch components or widgets: the start and the end of the work are passed to the GUI thread as
// queued calls.
void Brightwork::startInstalling(size_t row, const std::string& path, const std::string& name,
                                 const std::string& objectText)
{
    Value argument = Value::Dictionary();
    argument.set("DirectoryPath", Value::String(path));
    argument.set("componetname", Value::String(name));
    argument.set("BDObj", Value::String(objectText));
    Console("startInstalling ----------->1:[" + fetchwell::Describe(argument) + "]\n\n");
    bool failed = false;
    // Once the right to install is lost, the packages still in the queue fail at once without
    // trying the installer.
    if (m_rightLost) {
        failed = true;
    } else {
        Console("startInstalling ----------->2\n\n");
        QMetaObject::invokeMethod(
            this, [this, row] { installing(row); }, Qt::QueuedConnection);
        int status = installCompoentAtPath(path);
        failed = status != 0;
        // The uninstaller, once, when the installed one is missing.
        std::string installed;
        // Looked up after the package was installed, because that package may itself have put the
        // uninstaller in place.
        const bool present =
            vf::paths::SystemPath("/Applications/" + m_vendorName + "/Printer Software Uninstaller.app", installed) &&
            IsFolder(installed);
        // The exchange stands last, so the flag is claimed only when an uninstaller is really
        // needed. It stays claimed even if that installation fails, so there is a single try per
        // pane.
        if (!m_rightLost && !m_stopping && !present && !m_uninstallerInstalled.exchange(true)) {
            // An uninstaller that belongs to the package is tried first; only when that is not a
            // regular file does the installer's own copy serve.
            std::string candidate = brightwork::UninstallerCandidate(path, name);
            if (!IsRegularFile(candidate)) {
                // The installer's own, copied to where the installation
                // back end takes files from.
                candidate.clear();
                const std::optional<std::string> own = tamsin::Bundle::main().pathForResource("Uninstaller", "pkg");
                const std::string folder = std::string(brightwork::kDownloadFolder) + "/.uninstaller";
                std::string error;
                if (own && brightwork::DownloadFolderIsOurs() &&
                    (::mkdir(folder.c_str(), 0700) == 0 || IsFolder(folder)) &&
                    brightwork::CopyTree(*own, folder + "/Uninstaller.pkg", true, error)) {
                    candidate = folder + "/Uninstaller.pkg";
                } else {
                    Console("Brightwork: no uninstaller to install " + error);
                }
            }
            if (!candidate.empty()) {
                status = installCompoentAtPath(candidate);
                // A failed uninstaller fails the component, though its own package may have
                // installed. Having no candidate at all is only logged.
                if (status != 0) failed = true;
            }
        }
    }
    // Sent on every path, including the lost right: each raised pendingInstalls needs exactly one
    // installEnded, or the row would never finish.
    QMetaObject::invokeMethod(
        this, [this, row, failed] { installEnded(row, failed); }, Qt::QueuedConnection);
}

int Brightwork::installCompoentAtPath(const std::string& path)
{
    // The path escaped to one line, as on every line below: a folder name
    // from an archive can hold a line break.
    Console("installCompoentAtPath ----------->1:[" + vf::install::EscapedForLine(path) + "]\n\n");
    if (m_rightLost) return vf::install::kCannotStart;
    std::string why;
    const int status = m_installer->install(path, &why);
    if (status == vf::install::kCannotStart || status == vf::install::kRefused) {
        // The installer never ran on this package: no success is traced.
        if (status == vf::install::kCannotStart) m_rightLost = true;
        Console("installCompoentAtPath ----------->2 FAILED=====\n\n");
        trace("***ERROR*** Authorization error:[" + std::to_string(status) + "]");
        const std::string line = "Brightwork: " + vf::install::EscapedForLine(path) + " was not installed: " + why;
        Console(line);
        trace("***ERROR*** " + line);
        return status;
    }
    // This line says that the installer ran, not that it succeeded: a status other than 0 is
    // traced here too and reported below.
    trace("Authorization Success:[" + std::to_string(status) + "]");
    Console("installCompoentAtPath ----------->3 command=====[" +
            vf::install::EscapedForLine(Joined(m_installer->command(path))) + "]\n\n");
    if (status != 0) {
        const std::string line = "Brightwork: the installation of " + vf::install::EscapedForLine(path) +
                                 " ended with " + std::to_string(status) +
                                 (why.empty() ? std::string() : " (" + why + ")");
        Console(line);
        trace("***ERROR*** " + line);
    }
    return status;
}

void Brightwork::installing(size_t row)
{
    if (row >= m_components.size()) return;
    // Each package of the component calls this again; the row simply stays in the installing
    // state.
    m_components[row].object->BDInstalling();
    updateList();
}

void Brightwork::installEnded(size_t row, bool failed)
{
    if (row >= m_components.size()) return;
    Component& component = m_components[row];
    --component.pendingInstalls;
    // A failure sticks: a later package that succeeds does not clear it.
    if (failed) component.failed = true;
    checkCompletion(row);
}

void Brightwork::checkCompletion(size_t row)
{
    Component& component = m_components[row];
    // A component with two packages starts at 2 pending: the first end leaves 1 and returns here,
    // the second leaves 0 and closes the row. One without packages closes straight after its scan,
    // and done keeps a row from being closed twice.
    if (component.done || !component.unpacked || component.pendingInstalls > 0) return;
    component.done = true;
    if (component.failed) {
        component.object->BDFailed();
    } else {
        component.object->BDInstalled();
    }
    updateList();
    for (const Component& other : m_components) {
        // The row that closes last finds no open row and completes the run.
        if (!other.done) return;
    }
    complete();
}

void Brightwork::complete()
{
    // The completion has effects outside the pane (files removed, a tool started), so it runs
    // once.
    if (m_completed) return;
    m_completed = true;
    ::unlink(tamsin::tmpFilePath("SelectedInput.plist").c_str());
    // When this run copied nothing, the desktop folder can only hold an earlier run's copies, and
    // the whole of it is removed.
    if (!m_copiedThisRun) {
        std::error_code ignored;
        const std::string desktop = DesktopFolder();
        if (!desktop.empty()) std::filesystem::remove_all(desktop, ignored);
    }
    // The next button stays disabled when the hand-over could not be written; the failure page is
    // shown instead.
    if (excuteWirelessSetting()) setNext(true);
}

// ---------------------------------------------------------------- the hand-over

bool Brightwork::excuteWirelessSetting()
{
    // A component that failed is not reported as installed: the version
    // Fetchwell offered for it leaves the settings (the other keys stay).
    std::vector<std::string> failedTypes;
    for (const Component& component : m_components) {
        // A component without a type has no key in the settings to remove, so it is left out.
        if (component.failed && !component.type.empty()) failedTypes.push_back(component.type);
    }
    // The tests run from left to right: settings are touched only when something failed and a
    // settings file exists.
    if (!failedTypes.empty() && tamsin::loadUserSettingsFile() && !tamsin::removeUserSettings(failedTypes)) {
        Console("Brightwork: cannot remove the failed components' versions from " + tamsin::userSettingsPath());
    }

    const Value dict = brightwork::HandOver(olvInfo(), brightwork::SoftwareList(m_selectedarrXML));
    trace("TLX Upload dict:[" + fetchwell::Describe(dict) + "]");
    int error = 0;
    const std::string handOver = tamsin::tmpFilePath("ZEAOLVInfo.plist");
    // An earlier run's hand-over is never read for this one; without this
    // one the tool is not started and the run goes no further.
    if (!handOver.empty()) ::unlink(handOver.c_str());
    if (!vf::plist::WriteXmlFile(handOver, dict, 0600, error)) {
        Console("Brightwork: cannot write " + handOver + ": " + std::strerror(error));
        trace("***ERROR*** TLX Upload dict not written");
        m_nonFlatInstaller = false;
        showAbnormalView();
        return false;
    }

    const std::string argument = m_nonFlatInstaller ? "-ZEANonFlatInstaller:YES" : "-ZEANonFlatInstaller:NO";
    trace(m_nonFlatInstaller ? "Non Flat installer is YES" : "Non Flat installer is NO");

    // An id that has not arrived yet leaves the stored one alone. After a failed request
    // m_customerID is a single space, and that is what gets stored.
    if (tamsin::loadUserSettingsFile() && m_customerID) {
        tamsin::updateUserSettings("CustomerID", *m_customerID);
    }

    const std::optional<std::string> quillon = bundle().pathForResource("QuillonNSURL");
    if (!quillon) {
        // A missing tool, or one that does not start, is only logged: the hand-over file is
        // written, so the run still counts as complete.
        Console("Brightwork: the device-report tool (QuillonNSURL) is missing; it is not started");
    } else {
        const std::vector<std::string> argv = {*quillon, argument};
        int startError = 0;
        // A launcher set by a test replaces the real start; startError then stays 0 in the message
        // below.
        const bool started = LauncherSetting() ? LauncherSetting()(argv)
                                               : vf::process::StartDetached(argv, vf::process::Options(), startError);
        if (!started) Console("Brightwork: cannot start " + *quillon + ": " + std::to_string(startError));
    }
    // The mark has been passed on in the argument, so it is cleared and does not carry over to
    // another hand-over.
    m_nonFlatInstaller = false;
    ++m_handOvers;
    return true;
}

// ---------------------------------------------------------------- the customer id

void Brightwork::fetchCustomerID(const std::optional<Value>& settings)
{
    // Stays empty without settings or without the key; CustomerIDAddress gets it either way and
    // builds the query from it.
    std::optional<std::string> stored;
    if (settings) {
        if (const std::string* id = settings->findString("CustomerID")) stored = *id;
    }
    const std::string address = brightwork::CustomerIDAddress(vf::config::Current().serviceBaseAddress, stored);
    Console("Web query Qv################:[" + address + "]\n");
    vf::http::Request request;
    request.url = address;
    request.caFile = vf::config::Current().serviceCAFile;
    request.maxRedirects = 10;
    // Bounds the answer, which is kept in memory because no output file is named.
    request.maxBodyBytes = brightwork::kCustomerIDAnswerLimit;
    request.idleTimeout = m_timing.idleTimeout;
    vf::http::Transfer::Callbacks callbacks;
    callbacks.done = [this](const vf::http::Result& result) {
        m_customerTransfer = nullptr;
        if (result.error != 0) Console("Brightwork: the customer id did not arrive: " + result.errorText);
        // The whole answer, once; a failed request or an error page holds none.
        const std::optional<std::string> id =
            result.error == 0 && result.status < 400 ? brightwork::ParseCustomerID(result.body) : std::nullopt;
        // A single space stands for "no id" and tells a finished request without an id from one
        // still running, for which m_customerID is empty.
        m_customerID = id.value_or(" ");
    };
    int error = 0;
    std::string reason;
    m_customerTransfer = tamsin::HttpTransfer::start(this, request, callbacks, error, reason);
    // A request that cannot start never calls done, so the same space is set here.
    if (m_customerTransfer == nullptr) {
        Console("Brightwork: cannot ask for the customer id: " + reason);
        m_customerID = " ";
    }
}

// ---------------------------------------------------------------- the failure view

void Brightwork::showAbnormalView()
{
    // Keeps downloadFailed from starting the failure timer again once this page is up.
    m_failureShown = true;
    // The table is hidden from now on, so neither its refresh nor its animation is needed.
    m_tableTimer.stop();
    m_animationTimer.stop();
    m_pages->setCurrentWidget(m_abnormalView);
    m_warningTextFieldTitle->setText(localized("WarningText_Title"));
    // A download folder of someone else's, not the connection, is what to
    // mend then: the text says whose it is and what to do.
    std::string folderProblem;
    // errno is read straight after the check that sets it, with no call in between that could
    // change it. A missing folder (ENOENT) belongs to nobody else, so the usual connection text
    // stays.
    const bool folderTheirs = !brightwork::DownloadFolderIsOurs(&folderProblem) && errno != ENOENT;
    m_warningTextField1->setText(folderTheirs ? QString::fromStdString(folderProblem) : localized("WarningText_1"));
    m_warningTextField2->setText(localized("Old Model Warning"));
    m_webPageField->setText(localized("Go to Velmora Printer web page"));
    m_webPageField->setLinkLook(SystemFont(12.0, true));
    m_warningImage->setPixmap(QPixmap::fromImage(bundle().imageForResource("Caution.png")));
    setNext(false);
    setBack(false);
}

void Brightwork::webPageSelected()
{
    std::string error;
    // Opens the address the service is configured with, so a changed configuration changes the
    // page too.
    const std::string address = vf::config::Current().serviceBaseAddress;
    if (!vf::opener::OpenURL(address, &error)) Console("Brightwork: cannot open " + address + ": " + error);
}

// ---------------------------------------------------------------- helpers

QString Brightwork::localized(const char* key) const
{
    // A missing translation shows the key itself, so a label is never left blank for want of one.
    return QString::fromStdString(bundle().localizedString(key, kStringsTable).value_or(key));
}

void Brightwork::trace(const std::string& message) const
{
    if (m_debug) tamsin::BrightworkLogger::progressLogger().logZEATrace(message);
}

std::optional<Value> Brightwork::olvInfo() const
{
    std::optional<Value> olv = m_modelInfo ? m_modelInfo->value(tamsin::kOLVInfoKey) : std::nullopt;
    // A value of another type is treated as missing, so callers can rely on getting a dictionary
    // whenever they get anything.
    if (olv && !olv->isDictionary()) olv.reset();
    return olv;
}

void Brightwork::setNext(bool enabled)
{
    // The wizard numbers its buttons: 1 is cancel, 2 is next and 3 is back. Without an observer,
    // as when the pane got no model, these three setters do nothing.
    if (m_observer) m_observer->setIsButton2Enabled(enabled);
}

void Brightwork::setCancel(bool enabled)
{
    if (m_observer) m_observer->setIsButton1Enabled(enabled);
}

void Brightwork::setBack(bool enabled)
{
    if (m_observer) m_observer->setIsButton3Enabled(enabled);
}
