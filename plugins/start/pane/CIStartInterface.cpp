/*
 * Shows an installer's welcome page with links to a licence, an Internet-usage and an options
 * dialog. initWithModel() builds the widgets once, reads the stored settings and then fills in
 * texts, pictures and licences, an order the later steps depend on. Clicks arrive at two handlers
 * that choose by the number stored on the button: one opens dialogs or web pages, the other closes
 * dialogs. The Brisk Refresh choice is held as a current and a previous value, so that Cancel can
 * go back and OK writes just a change.
 */
#include "plugins/start/pane/CIStartInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstdio>

#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/Model.h"
#include "installer_host/kit/Observer.h"
#include "installer_host/kit/Settings.h"
#include "installer_host/kit/TraceLogger.h"
#include "platform/config/Config.h"
#include "platform/files/AtomicFile.h"
#include "platform/opener/Opener.h"
#include "platform/plist/PList.h"
#include "plugins/common/CIButton.h"
#include "plugins/common/PaneWidgets.h"
#include "plugins/start/pane/RtfTextDocument.h"

using vf::plist::Value;

namespace {

using plugins::NamedLabel;
using plugins::SystemFont;

// The dynamic Qt property that Tagged() writes and TagOf() reads.
constexpr const char* kTag = "tag";
constexpr const char* kWelcomeTitleDefault = "Velmora Printer Installer";
constexpr int kImageSize = 120; // the picture's box on the welcome page

// The picture is fitted into a square of the given side without distortion: 240 by 120 in a box of
// 120 becomes 120 by 60. A missing picture gives an empty pixmap, which leaves the label blank.
QPixmap Picture(const QImage& image, int box)
{
    if (image.isNull()) return QPixmap();
    return QPixmap::fromImage(image.scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Returns the button it was given, with its own type, so that creating, naming and storing fit in
// one statement. Links and closing buttons are numbered separately: link 1 opens the licence
// dialog and closing button 1 closes it.
template <class Button>
Button* Tagged(Button* button, const char* name, int tag)
{
    button->setObjectName(name);
    button->setProperty(kTag, tag);
    return button;
}

// A missing sender or property gives 0, which neither handler has a case for.
int TagOf(QObject* sender)
{
    return sender != nullptr ? sender->property(kTag).toInt() : 0;
}

QTextEdit* LicenceView(const char* name, QWidget* parent)
{
    auto* view = new QTextEdit(parent);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn); // never hidden
    return view;
}

QDialog* Dialog(const char* name, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setModal(true);
    return dialog;
}

} // namespace

CIStartInterface::CIStartInterface(const tamsin::Bundle& bundle) : QObject(), Plugin(bundle) {}

CIStartInterface::~CIStartInterface()
{
    // The dialogs and the controls are children of the view, and Qt deletes children with their
    // parent. Deleting a null pointer does nothing, so this also holds when no view was built.
    delete m_view.data(); // its dialogs with it
}

// Without a model the view is still built and true is returned, but the settings are not read and
// the labels get no texts.
bool CIStartInterface::initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept
{
    m_observer = model ? model->observer() : nullptr;
    buildView();
    if (!model) return true;
    // Has to be set before loadPluginInfo(), which uses it without a check.
    m_modelInfo = model;
    if (m_observer) m_observer->setIsButton1Enabled(true);
    const std::optional<Value> settings = loadUserSettingsFile();
    const std::string* agreement = settings ? settings->findString("AgreementCheck") : nullptr;
    // A missing file, a missing entry or a value other than "1" leaves button 2 disabled until the
    // agreement box is ticked.
    if (m_observer) m_observer->setIsButton2Enabled(agreement != nullptr && *agreement == "1");
    const std::string* debug = settings ? settings->findString("Debug") : nullptr;
    // trace() writes nothing until this has been read.
    m_debug = debug != nullptr && *debug == "debug_on";

    // The option's value as the user-options file holds it.
    Value options;
    int error = 0;
    const std::string optionsPath = tamsin::userOptionsPath();
    // When the options file cannot be read, the status stays as it was; when it is read but has no
    // entry, the option is off.
    if (!optionsPath.empty() && vf::plist::Read(optionsPath, options, error) == vf::plist::ReadStatus::Ok) {
        const std::string* brisk = options.findString("Brisk Refresh");
        setCurrBriskRefreshStatus(brisk != nullptr && *brisk == "1");
    }
    // The two are equal from here on, so closing the options dialog with OK and no change does not
    // write the file.
    m_prevBriskRefreshStatus = m_currBriskRefreshStatus;

    if (m_observer) {
        m_observer->setIsButton3Hidden(true);
        m_observer->setPanelTitle(text("WEB.WELCOME.TITLE", kWelcomeTitleDefault).toStdString());
    }
    // Comes last because it needs the built widgets, the model and the Brisk Refresh status read
    // above.
    loadPluginInfo();
    return true;
}

QWidget* CIStartInterface::contentView() noexcept
{
    return m_view.data();
}

bool CIStartInterface::performButton2Action() noexcept
{
    // The stored "1" is what enables button 2 from the start the next time initWithModel() runs.
    tamsin::updateUserSettings("AgreementCheck", "1"); // only when the file exists
    return false;
}

bool CIStartInterface::needToShowQuitSheet() noexcept
{
    trace("Quit called");
    return true;
}

tamsin::CILangParser& CIStartInterface::langParser() const
{
    // Without an observer, as when no model was given, the shared parser is used, so texts can
    // still be looked up.
    return m_observer ? m_observer->getLangParser() : tamsin::CILangParser::singletonObject();
}

std::optional<Value> CIStartInterface::loadUserSettingsFile() const
{
    // The namespace is needed: the bare name would find this member first and call itself without
    // end.
    return tamsin::loadUserSettingsFile();
}

void CIStartInterface::setCurrBriskRefreshStatus(bool on)
{
    m_currBriskRefreshStatus = on;
    // Before the view is built there is no box to set. Changing the box fires toggled, whose
    // handler stores the same value again, so the two do not chase each other.
    if (m_briskRefresh != nullptr && m_briskRefresh->isChecked() != on) m_briskRefresh->setChecked(on);
}

// ---------------------------------------------------------------- actions

void CIStartInterface::agreementClicked(bool ticked)
{
    trace("Agreement Clicked:[" + std::to_string(ticked ? 1 : 0) + "]");
    // This changes the screen alone; the stored setting is written in performButton2Action().
    if (m_observer) m_observer->setIsButton2Enabled(ticked);
}

void CIStartInterface::hyperLinkButtonClicked(QObject* sender)
{
    const std::string base = vf::config::Current().serviceBaseAddress;
    std::string address;
    // The dialogs run in exec(), which returns when they are closed, and those cases leave at
    // once. The web links fall through to the opener below, with an address built from the
    // configured base.
    switch (TagOf(sender)) {
    case 1: m_licenseAgreement->exec(); return;
    case 2: m_internetConnection->exec(); return;
    case 3: address = base + "/go/privacy"; break;
    // The language code ends the address, so the page can match the language of the installer.
    case 4: address = base + "/ts/agreements/" + langParser().getCurrentOSLanguage(); break;
    case 5:
        // Remembers the value at opening. Cancel restores it, and OK compares with it to see
        // whether anything has to be written.
        m_prevBriskRefreshStatus = m_currBriskRefreshStatus;
        m_setupOptionsWindow->exec();
        return;
    default: return;
    }
    std::string error;
    // A failure is reported on stderr alone; the page itself does not change.
    if (!vf::opener::OpenURL(address, &error)) {
        std::fprintf(stderr, "Start: cannot open %s: %s\n", address.c_str(), error.c_str());
    }
}

void CIStartInterface::closeWindow(QObject* sender)
{
    // These are the numbers of the closing buttons, not those of the links.
    switch (TagOf(sender)) {
    case 1: m_licenseAgreement->done(QDialog::Accepted); break;
    case 2: m_internetConnection->done(QDialog::Accepted); break;
    case 3:
        // Accepted does not fire rejected, so the new choice is still in place for the comparison
        // that follows.
        m_setupOptionsWindow->done(QDialog::Accepted);
        if (m_currBriskRefreshStatus != m_prevBriskRefreshStatus) {
            tamsin::updateUserOptions("Brisk Refresh", m_currBriskRefreshStatus ? "1" : "0");
            // Keeps the pair equal after the write, so that a later rejection returns to the
            // stored choice.
            m_prevBriskRefreshStatus = m_currBriskRefreshStatus;
        }
        break;
    case 4:
        // done() with Rejected fires the rejected signal, whose handler already restores the
        // value. The call after it then finds nothing to change.
        m_setupOptionsWindow->done(QDialog::Rejected);
        setCurrBriskRefreshStatus(m_prevBriskRefreshStatus);
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- view

void CIStartInterface::buildView()
{
    // A second initWithModel() reuses the widgets. Building again would lose the first view and
    // the connections made to it.
    if (m_view) return;
    m_view = new QWidget();
    m_view->setObjectName("CIStartInterface");
    auto* page = new QVBoxLayout(m_view);

    m_modelTitleImage = NamedLabel("modelTitleImage", m_view);
    m_modelTitleImage->setAlignment(Qt::AlignCenter);
    page->addWidget(m_modelTitleImage);
    m_welcomeScreenTitle = NamedLabel("welcomeScreenTitle", m_view, true);
    QFont titleFont = QApplication::font();
    titleFont.setPointSizeF(18.0);
    titleFont.setBold(true);
    m_welcomeScreenTitle->setFont(titleFont);
    page->addWidget(m_welcomeScreenTitle);

    // The picture beside the welcome text, the agreements below them.
    auto* body = new QHBoxLayout();
    m_modelImage = NamedLabel("modelImage", m_view);
    m_modelImage->setAlignment(Qt::AlignCenter);
    // The fixed box keeps the welcome text in place whatever the shape of the picture.
    m_modelImage->setFixedSize(kImageSize, kImageSize);
    body->addWidget(m_modelImage, 0, Qt::AlignTop);
    auto* welcome = new QVBoxLayout();
    m_mainWelcomeDesc = NamedLabel("mainWelcomeDesc", m_view, true);
    welcome->addWidget(m_mainWelcomeDesc);
    auto* version = new QHBoxLayout();
    m_cdVersionLabel = NamedLabel("cdVersionLabel", m_view);
    m_cdVersionValue = NamedLabel("cdVersionValue", m_view);
    version->addWidget(m_cdVersionLabel);
    version->addWidget(m_cdVersionValue, 1);
    welcome->addLayout(version);
    welcome->addStretch(1);
    body->addLayout(welcome, 1);
    page->addLayout(body);

    // The number chooses the action in hyperLinkButtonClicked(). The page holds 1, 2, 3 and 5;
    // number 4 sits in the Internet dialog and is connected there.
    m_mainWelcomeEula = Tagged(new CIButton(m_view), "mainWelcomeEula", 1);
    page->addWidget(m_mainWelcomeEula, 0, Qt::AlignLeft);
    m_webAgreeTitle = Tagged(new CIButton(m_view), "webAgreeTitle", 2);
    page->addWidget(m_webAgreeTitle, 0, Qt::AlignLeft);
    m_webAgreeNote = NamedLabel("webAgreeNote", m_view, true);
    page->addWidget(m_webAgreeNote);
    m_privacyStatementLink = Tagged(new CIButton(m_view), "privacyStatementLink", 3);
    page->addWidget(m_privacyStatementLink, 0, Qt::AlignLeft);
    page->addStretch(1);
    m_mainWelcomeEulaAgree = new QCheckBox(m_view);
    m_mainWelcomeEulaAgree->setObjectName("mainWelcomeEulaAgree");
    page->addWidget(m_mainWelcomeEulaAgree);
    m_setupOptions = Tagged(new CIButton(m_view), "setupOptions", 5);
    page->addWidget(m_setupOptions, 0, Qt::AlignLeft);

    for (CIButton* link : {m_mainWelcomeEula, m_webAgreeTitle, m_privacyStatementLink, m_setupOptions}) {
        // The pointer is captured by value, so each link passes itself on. With this as the
        // context object, Qt drops the connection when the interface is destroyed.
        connect(link, &QPushButton::clicked, this, [this, link] { hyperLinkButtonClicked(link); });
    }
    // clicked fires for the user's click and not for setChecked(), so filling in the page does not
    // change button 2.
    connect(m_mainWelcomeEulaAgree, &QCheckBox::clicked, this, [this](bool ticked) { agreementClicked(ticked); });

    // The licence dialog.
    m_licenseAgreement = Dialog("licenseAgreement", m_view);
    auto* licence = new QVBoxLayout(m_licenseAgreement);
    m_licenseAgreementTitle = NamedLabel("licenseAgreementTitle", m_licenseAgreement);
    // The same bold font serves the titles of all three dialogs.
    QFont dialogTitle = QApplication::font();
    dialogTitle.setBold(true);
    m_licenseAgreementTitle->setFont(dialogTitle);
    licence->addWidget(m_licenseAgreementTitle);
    m_licenseAgreementDesc = NamedLabel("licenseAgreementDesc", m_licenseAgreement, true);
    licence->addWidget(m_licenseAgreementDesc);
    m_licenseContent = LicenceView("licenseContent", m_licenseAgreement);
    // The stretch factor gives the licence text the spare height when the dialog is enlarged.
    licence->addWidget(m_licenseContent, 1);
    m_okButton1 = Tagged(new QPushButton(m_licenseAgreement), "OKbutton1", 1);
    licence->addWidget(m_okButton1, 0, Qt::AlignRight);
    m_licenseAgreement->resize(560, 440);

    // The Internet-connection dialog.
    m_internetConnection = Dialog("internetConnection", m_view);
    auto* internet = new QVBoxLayout(m_internetConnection);
    m_webAgreeWindowTitle = NamedLabel("webAgreeWindowTitle", m_internetConnection);
    m_webAgreeWindowTitle->setFont(dialogTitle);
    internet->addWidget(m_webAgreeWindowTitle);
    m_webLicenseContent = LicenceView("webLicenseContent", m_internetConnection);
    internet->addWidget(m_webLicenseContent, 1);
    auto* internetButtons = new QHBoxLayout();
    m_internetConDetailInfo = Tagged(new CIButton(m_internetConnection), "internetConDetailInfo", 4);
    internetButtons->addWidget(m_internetConDetailInfo, 0, Qt::AlignLeft);
    internetButtons->addStretch(1);
    m_okButton2 = Tagged(new QPushButton(m_internetConnection), "OKbutton2", 2);
    internetButtons->addWidget(m_okButton2);
    internet->addLayout(internetButtons);
    m_internetConnection->resize(560, 440);
    connect(m_internetConDetailInfo, &QPushButton::clicked, this,
            [this] { hyperLinkButtonClicked(m_internetConDetailInfo); });

    // The set-up options dialog.
    m_setupOptionsWindow = Dialog("setupOptionsWindow", m_view);
    auto* options = new QVBoxLayout(m_setupOptionsWindow);
    m_internetUsageTitle = NamedLabel("internetUsageTitle", m_setupOptionsWindow);
    m_internetUsageTitle->setFont(dialogTitle);
    options->addWidget(m_internetUsageTitle);
    m_briskRefresh = new QCheckBox(m_setupOptionsWindow);
    m_briskRefresh->setObjectName("briskRefresh");
    options->addWidget(m_briskRefresh);
    auto* optionButtons = new QHBoxLayout();
    optionButtons->addStretch(1);
    m_cancelButton = Tagged(new QPushButton(m_setupOptionsWindow), "cancelButton", 4);
    optionButtons->addWidget(m_cancelButton);
    m_okButton3 = Tagged(new QPushButton(m_setupOptionsWindow), "OKbutton3", 3);
    optionButtons->addWidget(m_okButton3);
    options->addLayout(optionButtons);
    m_setupOptionsWindow->setMinimumWidth(360);
    // toggled also fires when the box is set from code, so the status follows it either way. It
    // changes while the dialog is still open; the options file waits for OK.
    connect(m_briskRefresh, &QCheckBox::toggled, this, [this](bool on) { m_currBriskRefreshStatus = on; });
    // Escape or the window's close button count as Cancel.
    connect(m_setupOptionsWindow, &QDialog::rejected, this,
            [this] { setCurrBriskRefreshStatus(m_prevBriskRefreshStatus); });

    for (QAbstractButton* button : {m_okButton1, m_okButton2, m_okButton3, m_cancelButton}) {
        // One handler serves the closing buttons of the three dialogs, told apart by their
        // numbers.
        connect(button, &QAbstractButton::clicked, this, [this, button] { closeWindow(button); });
    }
}

QString CIStartInterface::text(const char* key, const char* defaultText) const
{
    // The key's text comes from the language parser, which also gets the default. The result is
    // converted from UTF-8.
    return QString::fromStdString(langParser().getStringByKey(key, defaultText));
}

void CIStartInterface::setHyperlink(CIButton* button)
{
    QFont font(QStringLiteral("Lucida Grande"));
    font.setPointSizeF(13.0);
    button->setLinkLook(font);
}

// The pattern must hold exactly one %s, which takes the language code. With "LICENSE_%s.rtf" and
// the language FR, LICENSE_FR.rtf is tried first and LICENSE_EN.rtf second.
void CIStartInterface::loadLicence(QTextEdit* view, const char* pattern)
{
    const std::string language = langParser().getCurrentOSLanguage();
    std::vector<std::string> names = {QString::asprintf(pattern, language.c_str()).toStdString()};
    // Left out for English, which would otherwise try the same file twice.
    if (language != "EN") names.push_back(QString::asprintf(pattern, "EN").toStdString());
    for (const std::string& name : names) {
        const std::optional<std::string> path = bundle().pathForResource(name);
        std::string rtf;
        int error = 0;
        // A file that is found but cannot be read counts as missing, and the next name is tried.
        if (path && vf::files::ReadFile(*path, rtf, error)) {
            start::FillTextDocumentFromRtf(rtf, *view->document());
            view->moveCursor(QTextCursor::Start); // read from the top
            return;
        }
    }
    // Nothing could be loaded, so text from an earlier call must not stay on show. The message
    // names the file of the current language, not the English one.
    view->clear();
    std::fprintf(stderr, "Start: no licence text %s in %s\n", names.front().c_str(), bundle().resourcePath().c_str());
}

// Fills the widgets that buildView() made and reads m_modelInfo without a check, so both have to
// be in place. It may run again: texts, pictures and visibility are set anew in both branches.
void CIStartInterface::loadPluginInfo()
{
    const QString welcomeTitle = text("WEB.WELCOME.TITLE", kWelcomeTitleDefault);
    // A model without this entry is treated as not common and gets its own title picture and the
    // link to the set-up options.
    const bool common = m_modelInfo->boolValue(tamsin::kCommonKey).value_or(false);
    if (common) {
        m_setupOptions->setVisible(false);
        for (QDialog* dialog : {m_licenseAgreement.data(), m_internetConnection.data(), m_setupOptionsWindow.data()}) {
            dialog->setWindowTitle(welcomeTitle);
        }
        // The colon is added here because the default "Version" has none, whereas "CD version: "
        // in the other branch brings its own.
        m_cdVersionLabel->setText(text("LIST_HEADER_COMPONENT.VERSION", "Version") + ": ");
        m_welcomeScreenTitle->setVisible(true);
        m_welcomeScreenTitle->setText(welcomeTitle);
        m_modelTitleImage->setVisible(false);
        m_modelImage->setPixmap(Picture(bundle().imageForResource("Main.png"), kImageSize));
    } else {
        m_setupOptions->setVisible(true);
        m_cdVersionLabel->setText(text("COMMON.CD_VERSION", "CD version: "));
        m_welcomeScreenTitle->setVisible(false);
        m_modelTitleImage->setVisible(true);
        // The title picture is shown at its own size, unlike the model picture, which is fitted
        // into its box.
        m_modelTitleImage->setPixmap(QPixmap::fromImage(bundle().imageForResource("Title.png")));
        m_modelImage->setPixmap(Picture(bundle().imageForResource("Model.gif"), kImageSize));
    }
    // Without a version in the model the value stays empty beside its label.
    m_cdVersionValue->setText(QString::fromStdString(m_modelInfo->stringValue(tamsin::kCDVersionKey).value_or("")));

    m_mainWelcomeEula->setText(
        text("MAIN_WELCOME.EULA.REQUIRED", "The software End User License Agreement (Required)"));
    // Used for the link, for the heading of the dialog it opens and inside the note below, so the
    // three agree in every language.
    const QString webTitle = text("WEB_AGREEMENT.TITLE.NEW", "Internet Connection Usage Options.");
    m_webAgreeTitle->setText(webTitle);
    m_webAgreeWindowTitle->setText(webTitle);
    m_mainWelcomeEulaAgree->setText(
        text("MAIN_WELCOME.EULA.AGREE2", "I have reviewed and accept the installation agreements."));
    m_setupOptions->setText(text("WEB_AGREEMENT.OPTION", "Click here for setup options"));
    // The text may hold the marker __MFG__, which is taken out before it is shown. The default is
    // empty.
    m_privacyStatementLink->setText(text("MAIN_WELCOME.PRIVACY", "").remove(QStringLiteral("__MFG__")));
    m_briskRefresh->setText(text("INTERNET_USAGE.BRISK_REFRESH", "Brisk Refresh"));
    m_licenseAgreementTitle->setText(text("LICENSE_AGREEMENT.TITLE", "License Agreement"));
    m_licenseAgreementDesc->setText(text("LICENSE_AGREEMENT.DESC", "Please read the License Agreement."));
    m_internetUsageTitle->setText(text("INTERNET_USAGE.TITLE", "Setup Internet connection usage"));
    m_internetConDetailInfo->setText(
        text("WEB_AGREEMENT.LINK.NEW", "Detailed information about Internet connection usage"));
    m_mainWelcomeDesc->setText(text("MAIN_WELCOME.DESC_NEW", ""));
    // Asked for without a default, so a missing note can be told from an empty one; the label is
    // then left alone.
    if (const std::optional<std::string> note = langParser().getStringByKey("WEB_AGREEMENT.NOTE")) {
        QString noteText = QString::fromStdString(*note);
        // The quotation marks belong to the marker and go with it. With the default title, See
        // "@WEB_AGREEMENT.TITLE.NEW@" becomes See Internet Connection Usage Options.
        noteText.replace(QStringLiteral("\"@WEB_AGREEMENT.TITLE.NEW@\""), webTitle);
        m_webAgreeNote->setText(noteText);
    }
    const QString ok = text("BROWSE_DLG.OK", "OK");
    for (QAbstractButton* button : {m_okButton1, m_okButton2, m_okButton3}) button->setText(ok);
    m_cancelButton->setText(text("COMMON.BUTTON.CANCEL", "Cancel"));

    loadLicence(m_licenseContent, "LICENSE_%s.rtf");
    loadLicence(m_webLicenseContent, "WEB_LICENSE_%s.rtf");

    // Includes the link inside the Internet dialog, so five links get the look although the page
    // itself holds four.
    for (CIButton* link :
         {m_mainWelcomeEula, m_webAgreeTitle, m_setupOptions, m_internetConDetailInfo, m_privacyStatementLink}) {
        setHyperlink(link);
    }

    const std::optional<Value> settings = loadUserSettingsFile();
    const std::string* agreement = settings ? settings->findString("AgreementCheck") : nullptr;
    m_mainWelcomeEulaAgree->setChecked(agreement == nullptr || *agreement != "0");
    // If this changes the box, toggled stores the same status again, so the value read in
    // initWithModel() is kept.
    m_briskRefresh->setChecked(m_currBriskRefreshStatus);
}

void CIStartInterface::trace(const std::string& message) const
{
    // The flag comes from the "Debug" entry of the user settings, so calls made before it is read,
    // or without a model, leave no trace by default.
    if (m_debug) tamsin::ZEAStartLogger::progressLogger().logZEATrace(message);
}
