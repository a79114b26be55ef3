/*
 * Fetches a list of components over HTTP, shows those that fit the running system in a table with
 * tick boxes, and writes the ticked rows to a property list for the next step. initWithModel
 * builds the widgets and sends the query; transferDone posts a notification whose observer,
 * showSearchingview, reads the saved list and moves on to the table, to one retry or to the
 * warning page. Two single-shot timers cover a late or failed answer, and a repeating one
 * refreshes the installed versions while the table is in use. m_transferInFlight, m_exceptionflag
 * and m_isParseXML carry the state between these steps, so the order in which they change matters.
 */
#include "plugins/fetchwell/pane/CIFetchwell.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/Model.h"
#include "installer_host/kit/Observer.h"
#include "installer_host/kit/QtHttp.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/TraceLogger.h"
#include "platform/config/Config.h"
#include "platform/files/HandOverFile.h"
#include "platform/opener/Opener.h"
#include "platform/paths/Paths.h"
#include "platform/plist/PList.h"
#include "plugins/common/CIButton.h"
#include "plugins/common/PaneWidgets.h"
#include "plugins/fetchwell/core/PrinterXML.h"
#include "plugins/fetchwell/pane/FetchwellTableModel.h"

using vf::plist::Value;

namespace {

using plugins::NamedLabel;
using plugins::SystemFont;

constexpr const char* kStringsTable = "Localizable-ListWebInstallPane";
// Posted by transferDone and observed from setUpPane on; both sides must use this one name.
constexpr const char* kDownloadFinished = "xmlDownloadDidFinish";

// Holds the one setting shared by all panes. It is handed out by reference so that
// setTimingForTesting can assign to it; each pane copies it in its constructor, so a later change
// leaves existing panes alone.
CIFetchwell::Timing& TimingSetting()
{
    static CIFetchwell::Timing timing;
    return timing;
}

// A line on standard output (the console), not the trace.
void Console(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushed after each line, because stdout is fully buffered when it is not a terminal and
    // lines would otherwise show up late.
    std::fflush(stdout);
}

// The dumps and hand-over lists: XML property lists written atomically, 0600.
bool WritePlist(const std::string& path, const Value& value)
{
    int error = 0;
    // An empty path counts as a failed write. The error number stays here, so callers learn only
    // whether the write succeeded.
    return !path.empty() && vf::plist::WriteXmlFile(path, value, 0600, error);
}

} // namespace

void CIFetchwell::setTimingForTesting(const Timing& timing)
{
    TimingSetting() = timing;
}

CIFetchwell::CIFetchwell(const tamsin::Bundle& bundle) : QObject(), Plugin(bundle), m_timing(TimingSetting())
{
    // The look-up fires once and is armed again by scheduleLookup when the list is still missing.
    // The table timer repeats until showAbnormalView or the destructor stops it.
    m_lookupTimer.setSingleShot(true);
    m_failureTimer.setSingleShot(true);
    m_tableTimer.setSingleShot(false);
    connect(&m_lookupTimer, &QTimer::timeout, this, [this] { showSearchingview(); });
    connect(&m_failureTimer, &QTimer::timeout, this, [this] { showAbnormalView(); });
    connect(&m_tableTimer, &QTimer::timeout, this, [this] { refreshTable(); });
}

// Ends whatever could still call back into this object before its members go: timers, transfer and
// notification. The view is deleted last, and as m_view is a QPointer, a widget already destroyed
// by its parent reads as null and is not deleted twice.
CIFetchwell::~CIFetchwell()
{
    m_lookupTimer.stop();
    m_failureTimer.stop();
    m_tableTimer.stop();
    if (m_transfer) m_transfer->cancel();
    stopObserving();
    delete m_view.data();
}

// The order counts: the observer comes first because the button setters go through it, the widgets
// before setUpPane because that fills them in, and m_debug before setUpPane because that already
// traces. Without a model the bare view is built, no query is sent, and the result is still true.
bool CIFetchwell::initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept
{
    m_observer = model ? model->observer() : nullptr;
    buildView();
    if (!model) return true;
    m_modelInfo = model;
    m_outModelDict = Value::Dictionary();
    const std::optional<Value> settings = loadUserSettingsFile();
    const std::string* debug = settings ? settings->findString("Debug") : nullptr;
    m_debug = debug != nullptr && *debug == "debug_on";
    setUpPane();
    return true;
}

QWidget* CIFetchwell::contentView() noexcept
{
    return m_view.data();
}

void CIFetchwell::performButton1Action() noexcept
{
    // The result is dropped, as this action returns nothing. The selection file is rewritten just
    // as for button 2, and a failed write still brings up the warning page.
    shouldContinue();
}

bool CIFetchwell::performButton2Action() noexcept
{
    // Without the selection written Brightwork has nothing to install: stay.
    return !shouldContinue();
}

void CIFetchwell::reloadPreviousViewSettings() noexcept
{
    // Next left every button off; a list still being looked for sets them
    // itself when it ends.
    const std::string page = currentPage();
    // On the searching page nothing is changed, since showSearchingview and showAbnormalView set
    // the buttons when the search ends.
    if (page != "normal" && page != "abnormal") return;
    setNext(page == "normal" && m_tableModel->anyTicked());
    setBack(true);
    setCancel(true);
}

// Builds the answer anew on each call from the rows now in the table, the list's sale model and
// the user settings, and keeps it in m_outModelDict. It may run before the view exists, in which
// case the rows are empty.
std::optional<Value> CIFetchwell::model() noexcept
{
    const std::optional<Value> settings = loadUserSettingsFile();
    // A missing settings file becomes a null pointer here, so it is handled like a file without
    // the SALE_MODEL entry.
    const std::optional<std::string> settingsSaleModel =
        fetchwell::StringEntry(settings ? &*settings : nullptr, "SALE_MODEL");
    const fetchwell::Rows rows = m_tableModel != nullptr ? m_tableModel->rows() : fetchwell::Rows();
    m_outModelDict = fetchwell::ModelAnswer(m_isParseXML, m_saleModel, rows, settingsSaleModel, olvInfo());
    trace("model:[" + fetchwell::Describe(m_outModelDict) + "]");
    return m_outModelDict;
}

std::string CIFetchwell::windowTitle()
{
    // Looks in the main bundle, unlike localized(), which asks the plug-in's own bundle. A missing
    // entry yields the key itself as the title.
    const std::string title =
        tamsin::Bundle::main().localizedString("WebInstallTitle", kStringsTable).value_or("WebInstallTitle");
    setNext(false);
    return title;
}

tamsin::CILangParser& CIFetchwell::langParser() const
{
    return m_observer ? m_observer->getLangParser() : tamsin::CILangParser::singletonObject();
}

std::optional<Value> CIFetchwell::loadUserSettingsFile() const
{
    return tamsin::loadUserSettingsFile();
}

// ---------------------------------------------------------------- view

void CIFetchwell::buildView()
{
    // A second initWithModel keeps the existing widgets, and setUpPane then resets their contents.
    if (m_view) return;
    m_view = new QWidget();
    m_view->setObjectName("CIFetchwell");
    auto* outer = new QVBoxLayout(m_view);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(m_view);
    m_pages->setObjectName("pages");
    outer->addWidget(m_pages);

    m_searchingPage = new QWidget(m_pages);
    m_searchingPage->setObjectName("DLI_searchingview");
    auto* searching = new QVBoxLayout(m_searchingPage);
    searching->addStretch(2);
    m_connectingText1 = NamedLabel("ConnectingText1", m_searchingPage, true);
    m_connectingText1->setAlignment(Qt::AlignCenter);
    searching->addWidget(m_connectingText1);
    m_progressbar = new QProgressBar(m_searchingPage);
    m_progressbar->setObjectName("Progressbar");
    m_progressbar->setTextVisible(false);
    searching->addWidget(m_progressbar);
    m_connectingText2 = NamedLabel("ConnectingText2", m_searchingPage, true);
    m_connectingText2->setAlignment(Qt::AlignCenter);
    searching->addWidget(m_connectingText2);
    searching->addStretch(3);
    m_pages->addWidget(m_searchingPage);

    m_normalPage = new QWidget(m_pages);
    m_normalPage->setObjectName("DLI_normalview");
    auto* normal = new QVBoxLayout(m_normalPage);
    m_selectSWDescriptionTitle = NamedLabel("selectSWDescriptionTitle", m_normalPage);
    normal->addWidget(m_selectSWDescriptionTitle);
    m_selectSWDescriptionTextField1 = NamedLabel("selectSWDescriptionTextField_1", m_normalPage, true);
    normal->addWidget(m_selectSWDescriptionTextField1);
    m_selectSWDescriptionTextField3 = NamedLabel("selectSWDescriptionTextField_3", m_normalPage);
    normal->addWidget(m_selectSWDescriptionTextField3);
    m_tablelist = new QTableView(m_normalPage);
    m_tablelist->setObjectName("Tablelist");
    // The model calls back into the pane for its texts and after each toggled tick. Adding or
    // replacing rows does not trigger the tick callback, so showNormalView sets Next itself. As a
    // child of m_view the model is deleted together with the view.
    m_tableModel = new FetchwellTableModel([this](const char* key) { return localized(key); },
                                           [this] { nextFollowsTicks(); }, m_view);
    m_tablelist->setModel(m_tableModel);
    m_tablelist->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tablelist->setSelectionMode(QAbstractItemView::SingleSelection);
    // No cell opens an editor, yet a click on a check box still reaches the model's setData
    // through the delegate.
    m_tablelist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tablelist->verticalHeader()->setVisible(false);
    m_tablelist->setShowGrid(false);
    // The mode for all columns comes first, because it would overwrite the Stretch given to the
    // name column on the next line. Both need the model set before, as the sections do not exist
    // until then.
    m_tablelist->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tablelist->horizontalHeader()->setSectionResizeMode(FetchwellTableModel::TypeColumn, QHeaderView::Stretch);
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would not reach it.
    connect(m_tablelist->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    normal->addWidget(m_tablelist, 1);
    auto* details = new QHBoxLayout();
    m_selectSWImage = NamedLabel("selectSWImage", m_normalPage);
    m_selectSWImage->setFixedSize(32, 32);
    details->addWidget(m_selectSWImage, 0, Qt::AlignTop);
    auto* detailTexts = new QVBoxLayout();
    m_selectSWName = NamedLabel("selectSWName", m_normalPage);
    m_selectSWName->setFont(SystemFont(QApplication::font().pointSizeF(), true));
    detailTexts->addWidget(m_selectSWName);
    m_selectSWDescription = NamedLabel("selectSWDescription", m_normalPage, true);
    detailTexts->addWidget(m_selectSWDescription);
    details->addLayout(detailTexts, 1);
    normal->addLayout(details);
    m_pages->addWidget(m_normalPage);

    m_abnormalPage = new QWidget(m_pages);
    m_abnormalPage->setObjectName("DLI_abnormalview");
    auto* abnormal = new QHBoxLayout(m_abnormalPage);
    m_warningImage = NamedLabel("WarningImage", m_abnormalPage);
    m_warningImage->setFixedSize(64, 64);
    m_warningImage->setScaledContents(true);
    abnormal->addWidget(m_warningImage, 0, Qt::AlignTop);
    auto* warnings = new QVBoxLayout();
    m_warningTextFieldTitle = NamedLabel("WarningTextFieldTitle", m_abnormalPage, true);
    warnings->addWidget(m_warningTextFieldTitle);
    m_warningTextField1 = NamedLabel("WarningTextField_1", m_abnormalPage, true);
    warnings->addWidget(m_warningTextField1);
    m_warningTextField2 = NamedLabel("WarningTextField_2", m_abnormalPage, true);
    warnings->addWidget(m_warningTextField2);
    m_webPageField = new CIButton(m_abnormalPage);
    m_webPageField->setObjectName("webPageField");
    connect(m_webPageField, &QPushButton::clicked, this, [this] { webPageSelected(); });
    warnings->addWidget(m_webPageField, 0, Qt::AlignLeft);
    warnings->addStretch(1);
    abnormal->addLayout(warnings, 1);
    m_pages->addWidget(m_abnormalPage);
}

// Compares the stacked widget's current page with the known ones; an empty string means the view
// has not been built. reloadPreviousViewSettings relies on these exact names.
std::string CIFetchwell::currentPage() const
{
    if (m_pages == nullptr) return "";
    QWidget* page = m_pages->currentWidget();
    if (page == m_searchingPage) return "searching";
    if (page == m_normalPage) return "normal";
    if (page == m_abnormalPage) return "abnormal";
    return "";
}

// ---------------------------------------------------------------- the query

void CIFetchwell::setUpPane()
{
    setNext(false);
    setCancel(false);
    setBack(false);
    m_warningTextFieldTitle->setFont(SystemFont(16.0, true));
    m_selectSWDescriptionTitle->setFont(SystemFont(16.0, true));
    m_compStatusDict.clear();
    m_tableModel->setRows({}, {});
    // While this is off the model reports no rows at all; showNormalView turns it on.
    m_tableModel->setShowsRows(false);
    m_selectedarrXML.clear();
    m_isParseXML = false;
    m_exceptionflag = 0;

    m_pages->setCurrentWidget(m_searchingPage);
    m_progressbar->setRange(0, 0); // busy: animates
    m_connectingText1->setText(localized("ConnectingStr1"));
    m_connectingText2->setText(localized("ConnectingStr2"));

    Console("Downloading from Qv ################\n");
    m_xmlurlString = fetchwell::DownloadListAddress(vf::config::Current().serviceBaseAddress, olvInfo());
    Console("Downloading from Qv ################:[" + m_xmlurlString + "]\n");
    trace("Fetching list url:[" + m_xmlurlString + "]");
    // Registered before the query is sent, so the answer cannot arrive unobserved.
    // showSearchingview drops the registration after its first look, whatever it finds.
    m_observation = tamsin::NotificationCenter::defaultCenter().addObserver(
        kDownloadFinished, [this](const tamsin::Notification&) { showSearchingview(); }, this, this);
    startQuery(m_xmlurlString);
}

// Used for the first address and for the retry alike. Both write to the same Input.xml, which is
// what showSearchingview reads.
void CIFetchwell::startQuery(const std::string& address)
{
    // A list left by an earlier query is never read for this one.
    const std::string input = tamsin::tmpFilePath("Input.xml");
    ::unlink(input.c_str());

    vf::http::Request request;
    request.url = address;
    request.outputFile = input;
    // Limits how much of an answer is accepted, as the whole list is later read into memory.
    request.maxBodyBytes = fetchwell::kDownloadListLimit;
    request.maxRedirects = 10;
    request.caFile = vf::config::Current().serviceCAFile;
    request.idleTimeout = m_timing.idleTimeout;
    vf::http::Transfer::Callbacks callbacks;
    // The callback holds a bare pointer to the pane, which is why the destructor cancels the
    // transfer.
    callbacks.done = [this](const vf::http::Result& result) { transferDone(result.error, result.errorText); };
    int error = 0;
    std::string reason;
    m_transfer = tamsin::HttpTransfer::start(this, request, callbacks, error, reason);
    // showSearchingview asks this flag whether a missing list may still arrive or whether waiting
    // is pointless.
    m_transferInFlight = m_transfer != nullptr;
    if (!m_transferInFlight) {
        std::fprintf(stderr, "Fetchwell: cannot ask for the download list at %s: %s\n", address.c_str(),
                     reason.c_str());
        // A request that could not start takes the same path as one that failed later. An error of
        // 0 is turned into -1, because transferDone reads 0 as success and would announce a list
        // that never came.
        transferDone(error != 0 ? error : -1, reason);
    }
}

// Takes the end of either query. If the first answer cannot be parsed, m_exceptionflag is still 0
// on entry, so retryAnswer is false; the observer sets the flag to 1 and sends the retry. When
// that answer arrives retryAnswer is true and the list is read directly, unless a look-up has
// already parsed it.
void CIFetchwell::transferDone(int error, const std::string& errorText)
{
    // Cleared before the notification, because its observer may start the retry and set both
    // again; clearing them afterwards would lose track of the new transfer.
    m_transferInFlight = false;
    m_transfer = nullptr;
    if (error != 0) {
        std::fprintf(stderr, "Fetchwell: the download list did not arrive: %s\n", errorText.c_str());
        // With the look-up stopped, the failure timer alone decides what follows: the searching
        // page stays up for failureDelay, 3000 ms by default, and then gives way to the warning.
        m_lookupTimer.stop();
        m_failureTimer.start(m_timing.failureDelay);
        return;
    }
    // Whether this answer is the retry's, decided before the notification:
    // reading the first answer may send the retry, which is then in flight.
    const bool retryAnswer = m_exceptionflag == 1;
    tamsin::NotificationCenter::defaultCenter().postNotificationName(kDownloadFinished, this);
    // The retry's answer is read at once; nobody observes its notification.
    if (retryAnswer && !m_isParseXML) showSearchingview();
}

void CIFetchwell::scheduleLookup()
{
    // Starting a timer that is already running restarts its interval, so there is never more than
    // one look-up pending.
    m_lookupTimer.start(m_timing.lookupInterval);
}

void CIFetchwell::stopObserving()
{
    // A token of 0 stands for no registration, so repeated calls do nothing. The destructor can
    // therefore call this whether or not a list was ever read.
    if (m_observation != 0) {
        tamsin::NotificationCenter::defaultCenter().removeObserver(m_observation);
        m_observation = 0;
    }
}

// Does not switch to the searching page: it reads the list and decides what comes next. It is
// called by the notification, by the look-up timer and, for the retry's answer, by transferDone.
// Buttons are off on entry, and the page it ends on turns them on again.
void CIFetchwell::showSearchingview()
{
    m_lookupTimer.stop();
    setNext(false);
    setCancel(false);
    setBack(false);
    // The list by the hand-over rules: something there that is not a regular
    // file of ours (or root's), or that others may write, counts as missing.
    const std::string input = tamsin::tmpFilePath("Input.xml");
    std::string bytes;
    const vf::files::HandOverResult read = vf::files::ReadHandOverFile(input, bytes);
    // A missing file is an ordinary case while waiting, so only a file that is there but refused
    // is reported.
    if (!read.ok() && !read.missing()) std::fprintf(stderr, "Fetchwell: %s\n", read.why.c_str());
    if (!read.ok()) {
        trace("***ERROR*** Input File not found");
        // Three cases: a running transfer means looking again after lookupInterval; a running
        // failure timer will bring up the warning by itself; with neither, nothing more can arrive
        // and the warning is shown now.
        if (m_transferInFlight) {
            scheduleLookup();
        } else if (!m_failureTimer.isActive()) {
            showAbnormalView();
        }
        stopObserving();
        return;
    }
    std::string error;
    std::optional<Value> tree;
    tree = fetchwell::DictionaryForDownloadList(bytes, &error);
    if (!tree) {
        trace("***ERROR*** Parse Error");
        // An unreadable first answer leads to one more query at another address; an unreadable
        // second one ends on the warning page.
        if (m_exceptionflag == 0) {
            trace("***ERROR*** Wrong Serial case");
            // Set before startQuery so that the next unreadable answer takes the other branch
            // instead of asking a third time.
            m_exceptionflag = 1;
            m_xmlurlString2 = fetchwell::RetryAddress(vf::config::Current().serviceBaseAddress, olvInfo());
            Console("Wrong serial case Qv################:[" + m_xmlurlString2 + "]\n");
            trace("Wrong Serial case xmlUrl:[" + m_xmlurlString2 + "]");
            startQuery(m_xmlurlString2);
            // If the retry could not start, transferDone has already armed the failure timer and a
            // look-up would serve no purpose.
            if (m_transferInFlight) scheduleLookup();
        } else {
            setNext(false);
            setCancel(false);
            setBack(false);
            m_isParseXML = false;
            showAbnormalView();
        }
    } else {
        // Must be stored before showNormalView, which dereferences it without a check.
        m_xmlDictionary = std::move(tree);
        m_isParseXML = true;
        showNormalView();
        setCancel(true);
        setBack(true);
    }
    // Also reached after a retry was sent, so the retry's notification has no observer here and
    // transferDone has to read that answer itself.
    stopObserving();
}

// ---------------------------------------------------------------- pages

void CIFetchwell::showNormalView()
{
    m_arrXML.clear();
    m_macArrXML.clear();
    m_tableModel->setRows({}, {});
    // Switched on before the rows are added, so that the model announces each one to the view.
    m_tableModel->setShowsRows(true);
    m_pages->setCurrentWidget(m_normalPage);

    std::string desktopFolder;
    // Removes the folder on the user's desktop with everything in it. An error goes into the
    // ignored code instead of being thrown, and the list is shown regardless.
    if (vf::paths::UserPath("Desktop/VelmoraPrinter", desktopFolder)) {
        std::error_code ignored;
        std::filesystem::remove_all(desktopFolder, ignored);
    }

    const std::optional<std::string> mfg = olvString("MFG");
    const std::optional<std::string> mdl = olvString("MDL");
    std::string modelText = mfg.value_or("(null)") + " " + mdl.value_or("(null)");
    trace("showNormalView::model string:[" + modelText + "]");
    // With one entry missing its place shows "(null)": MFG "Acme" without MDL gives "[ Acme (null)
    // ]". CODE is used only when both are missing, and the trace above has by then logged the
    // unreplaced text.
    if (!mfg && !mdl) modelText = olvString("CODE").value_or("(null)");
    m_selectSWDescriptionTextField3->setText(QString::fromStdString("[ " + modelText + " ]"));
    m_selectSWDescriptionTitle->setText(localized("Selectsoftware_Title"));
    m_selectSWDescriptionTextField1->setText(localized("Selectsoftware_Des"));

    // Started before it is known whether any row remains. An empty list ends in showAbnormalView
    // further down, which stops the timer again, so this start must stay ahead of that call.
    m_tableTimer.start(m_timing.tableRefresh);

    const fetchwell::DownloadList list = fetchwell::ReadDownloadList(*m_xmlDictionary);
    m_saleModel = list.saleModel;
    m_arrXML = list.rows;
    // The result of this and the other dumps is ignored: a dump that cannot be written does not
    // hold up the table.
    WritePlist(tamsin::tmpFilePath("XMLLog_0.plist"), Value::Array(m_arrXML));

    fetchwell::FilterHooks hooks;
    const std::string macDump = tamsin::tmpFilePath("XMLLog_1_MacSorting.plist");
    // Each call replaces the file, so it holds the rows last passed in. The path is captured by
    // reference and has to outlive FilterRows.
    hooks.macRowKept = [&](const fetchwell::Rows& kept) { WritePlist(macDump, Value::Array(kept)); };
    hooks.sameType = [] { Console("If 2 components are same\n"); };
    hooks.beforeDuplicates = [](const fetchwell::Rows& rows) {
        Console("Before Edit====>[" + fetchwell::Describe(Value::Array(rows)) + "]\n");
    };
    hooks.afterDuplicates = [](const fetchwell::Rows& rows) {
        Console("After Edit====>[" + fetchwell::Describe(Value::Array(rows)) + "]\n");
    };
    m_macArrXML = fetchwell::FilterRows(m_arrXML, fetchwell::RunningOSVersion(), hooks);
    WritePlist(tamsin::tmpFilePath("XMLLog_2_versioncheck.plist"), Value::Array(m_macArrXML));

    // Needs m_macArrXML filled, because the states are worked out against those rows, and must
    // precede addRow, which takes the first tick of each row from the states.
    captureCurrentVersionInfoOfAllComponents();

    if (!m_macArrXML.empty()) {
        for (const Value& row : m_macArrXML) addRow(row);
        // Fit the columns to the rows just added (the header alone set them
        // before); the name column keeps the rest.
        for (int column = 0; column < m_tableModel->columnCount(); ++column) {
            if (column != FetchwellTableModel::TypeColumn) m_tablelist->resizeColumnToContents(column);
        }
        // addRow does not report ticks, so Next is set here once all rows are in.
        setNext(m_tableModel->anyTicked());
    } else {
        showAbnormalView();
    }
    // With no row or a single one the name and description stay blank until a row is selected;
    // from two rows on, the first row's details are shown.
    if (m_macArrXML.size() < 2) {
        m_selectSWName->setText(QString());
        m_selectSWDescription->setText(QString());
    } else {
        showType(fetchwell::ChildText(m_macArrXML.front(), "TYPE").value_or(""));
    }
    if (m_macArrXML.empty()) setNext(false);
}

// The end point for a failed transfer, an unreadable list, an empty table and a selection that
// cannot be written. All three timers stop first, so none of them can change the page or refresh
// the table afterwards. Back and Cancel remain as ways out.
void CIFetchwell::showAbnormalView()
{
    m_failureTimer.stop();
    m_lookupTimer.stop();
    m_tableTimer.stop();
    m_pages->setCurrentWidget(m_abnormalPage);
    m_warningTextFieldTitle->setText(localized("WarningText_Title"));
    m_warningTextField1->setText(localized("WarningText_1"));
    m_warningTextField2->setText(localized("Old Model Warning"));
    m_warningImage->setPixmap(QPixmap::fromImage(bundle().imageForResource("Caution.png")));
    m_webPageField->setText(localized("Go to Velmora Printer web page"));
    m_webPageField->setLinkLook(SystemFont(12.0, true));
    setNext(false);
    setBack(true);
    setCancel(true);
}

void CIFetchwell::webPageSelected()
{
    std::string error;
    const std::string address = vf::config::Current().serviceBaseAddress + "/go/printers";
    if (!vf::opener::OpenURL(address, &error)) {
        // A failure is only logged; the page stays up and the link can be clicked again.
        std::fprintf(stderr, "Fetchwell: cannot open %s: %s\n", address.c_str(), error.c_str());
    }
}

// ---------------------------------------------------------------- table

void CIFetchwell::captureCurrentVersionInfoOfAllComponents()
{
    const std::optional<std::string> mdl = olvString("MDL");
    if (mdl) {
        m_compStatusDict.clear();
        for (fetchwell::ComponentType type : fetchwell::CaptureOrder()) {
            m_installed.of(type) = fetchwell::InstalledVersion(type, *mdl);
            // A type without a state is left out of the map, and addRow then ticks its row.
            if (const auto status = fetchwell::StatusOf(type, m_macArrXML, m_installed.of(type))) {
                m_compStatusDict[type] = *status;
            }
        }
        m_tableModel->setInstalled(m_installed);
    } else {
        m_tableModel->setInstalled(std::nullopt);
    }
    // The status column is hidden when no type has a state, as it would have nothing to show.
    m_tablelist->setColumnHidden(FetchwellTableModel::StatusColumn, m_compStatusDict.empty());
}

// Runs on each tick of the table timer, 1000 ms by default, so that a component installed
// meanwhile shows its new state. The ticks and m_compStatusDict are left alone, so the user's
// choice survives and the status column does not appear or vanish.
void CIFetchwell::refreshTable()
{
    if (const std::optional<std::string> mdl = olvString("MDL")) {
        m_installed = fetchwell::ReadInstalledVersions(*mdl);
        m_tableModel->setInstalled(m_installed);
    }
    m_tableModel->refresh();
}

// Chooses the row's first tick from its type: AlreadyInstalled starts unticked, any other state or
// none starts ticked. A row whose type is not recognised keeps the default of BDObjectList.
void CIFetchwell::addRow(const Value& row)
{
    BDObjectList object;
    const std::optional<std::string> typeText = fetchwell::ChildText(row, "TYPE");
    const std::optional<fetchwell::ComponentType> type =
        typeText ? fetchwell::ComponentTypeForText(*typeText) : std::nullopt;
    if (type) {
        const auto status = m_compStatusDict.find(*type);
        object.setCheckBTStatus(status == m_compStatusDict.end() ||
                                status->second != fetchwell::InstallStatus::AlreadyInstalled);
    }
    // Taken before the row is added, so it equals the row's index: 0 for the first, 2 for the
    // third.
    object.setNumber(static_cast<int32_t>(m_tableModel->objects().size()));
    m_tableModel->addRow(row, object);
}

void CIFetchwell::removeRow()
{
    const QModelIndexList selected = m_tablelist->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // Works on copies and erases the same index from both, since a row and its tick belong
    // together by position. setRows then resets the model in one go.
    fetchwell::Rows rows = m_tableModel->rows();
    std::vector<BDObjectList> objects = m_tableModel->objects();
    const size_t at = static_cast<size_t>(selected.front().row());
    if (at >= rows.size()) return;
    rows.erase(rows.begin() + static_cast<ptrdiff_t>(at));
    objects.erase(objects.begin() + static_cast<ptrdiff_t>(at));
    m_tableModel->setRows(std::move(rows), std::move(objects));
}

void CIFetchwell::updateList()
{
    m_tableModel->refresh();
}

void CIFetchwell::nextFollowsTicks()
{
    setNext(m_tableModel->anyTicked());
}

void CIFetchwell::selectionChanged()
{
    const QModelIndexList selected = m_tablelist->selectionModel()->selectedRows();
    // An emptied selection leaves the details of the last row standing.
    if (selected.isEmpty()) return;
    const size_t row = static_cast<size_t>(selected.front().row());
    if (row >= m_tableModel->rows().size()) return;
    showType(fetchwell::ChildText(m_tableModel->rows()[row], "TYPE").value_or(""));
}

// Fills the icon, name and description below the table. An unknown type changes nothing, so the
// previous details remain.
void CIFetchwell::showType(const std::string& typeText)
{
    const std::optional<fetchwell::ComponentType> type = fetchwell::ComponentTypeForText(typeText);
    if (!type) return;
    const fetchwell::ComponentInfo& info = fetchwell::InfoFor(*type);
    m_selectSWImage->setPixmap(QPixmap::fromImage(bundle().imageForResource(std::string(info.icon) + ".png")));
    m_selectSWName->setText(localized(info.nameKey));
    m_selectSWDescription->setText(localized(info.descriptionKey));
}

// ---------------------------------------------------------------- Next

bool CIFetchwell::shouldContinue()
{
    m_selectedarrXML.clear();
    if (m_tableModel != nullptr) {
        for (size_t i = 0; i < m_tableModel->rows().size(); ++i) {
            if (m_tableModel->isTicked(static_cast<int>(i))) m_selectedarrXML.push_back(m_tableModel->rows()[i]);
        }
    }
    // An earlier run's selection never reaches Brightwork, also when this
    // one cannot be written.
    const std::string selected = tamsin::tmpFilePath("SelectedInput.plist");
    if (!selected.empty()) ::unlink(selected.c_str());
    // An empty path also ends up here, as WritePlist refuses it, so the unlink above can skip it
    // without hiding the failure.
    if (!WritePlist(selected, Value::Array(m_selectedarrXML))) {
        std::fprintf(stderr, "Fetchwell: cannot write %s\n", selected.c_str());
        showAbnormalView();
        return false;
    }
    // Next and Back stay off while the later step runs; reloadPreviousViewSettings turns them on
    // again when the pane is shown once more.
    setNext(false);
    setBack(false);
    setCancel(true);
    const std::string dump = tamsin::tmpFilePath("XMLLog_0.plist");
    ::unlink(dump.c_str());
    return true;
}

// ---------------------------------------------------------------- helpers

QString CIFetchwell::localized(const char* key) const
{
    // A key without an entry is shown as it is, so a missing translation gives readable text
    // instead of a blank label.
    return QString::fromStdString(bundle().localizedString(key, kStringsTable).value_or(key));
}

void CIFetchwell::trace(const std::string& message) const
{
    // m_debug is set once in initWithModel, so a changed settings file takes effect at the next
    // initialisation.
    if (m_debug) tamsin::ZEAFetchwellLogger::progressLogger().logZEATrace(message);
}

// Reads the entry afresh on each call and keeps it in m_olvInfo, so that a pointer can be
// returned. That pointer holds only until the next call, which overwrites the value. An entry that
// is not a dictionary counts as missing.
const Value* CIFetchwell::olvInfo() const
{
    m_olvInfo = m_modelInfo ? m_modelInfo->value(tamsin::kOLVInfoKey) : std::nullopt;
    if (m_olvInfo && !m_olvInfo->isDictionary()) m_olvInfo.reset();
    return m_olvInfo ? &*m_olvInfo : nullptr;
}

// Returns a string of its own, so results of several calls can be held side by side although each
// call replaces m_olvInfo.
std::optional<std::string> CIFetchwell::olvString(const char* key) const
{
    return fetchwell::StringEntry(olvInfo(), key);
}

// The host knows the buttons by number: Next is button 2, Cancel button 1 and Back button 3,
// matching the performButton actions.
void CIFetchwell::setNext(bool enabled)
{
    if (m_observer) m_observer->setIsButton2Enabled(enabled);
}

void CIFetchwell::setCancel(bool enabled)
{
    if (m_observer) m_observer->setIsButton1Enabled(enabled);
}

void CIFetchwell::setBack(bool enabled)
{
    if (m_observer) m_observer->setIsButton3Enabled(enabled);
}
