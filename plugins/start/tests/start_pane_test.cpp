// Start's pane in the sandbox (private /tmp, temporary HOME) on Qt's
// offscreen platform: the agreement with and without the settings file, the
// Brisk Refresh option through its dialog, the licence dialogs, the links'
// addresses, the string table's placeholders and both layouts.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer_host/kit/Model.h"
#include "installer_host/kit/Settings.h"
#include "platform/paths/Paths.h"
#include "plugins/common/tests/PluginTestSupport.h"
#include "plugins/start/pane/CIStartInterface.h"

using PluginTest::RecordingObserver;
using vf::plist::Value;

namespace {

const std::string kPluginBundle = std::string(TAMSIN_APP_BUILD_DIR) + "/Contents/Plugins/Start.plugin";
// Set as ServiceBaseAddress in SetUp; the link test expects the recorded addresses to begin with
// it.
const std::string kBase = "https://127.0.0.1:8443";

Value Dict(std::vector<std::pair<std::string, std::string>> entries)
{
    Value dict = Value::Dictionary();
    for (const auto& [key, value] : entries) dict.set(key, Value::String(value));
    return dict;
}

// Each test starts without a settings file and without an options file, writes those it needs, and
// then calls startPane, which builds observer, model and pane. Files come first because the pane
// takes its starting state from them. The helpers widget and whileModal work on the pane started
// last, while settingsAgreement and optionsBrisk read back what reached the disk.
class StartPaneTest : public ::testing::Test {
protected:
    // googletest makes a new fixture object for each test, but the settings file has a fixed path
    // and would outlive it, so what an earlier test stored has to be removed here.
    void SetUp() override
    {
        ::unlink("/tmp/ZEAUserSettings.plist");
        tamsin::Bundle::setMain(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        // With the "record:" opener the links clicked end up as lines in opened.txt, where the
        // test can read them.
        PluginTest::UseConfiguration(
            m_work.file("suite.plist"),
            {{"ServiceBaseAddress", kBase}, {"URLOpener", "record:" + m_work.file("opened.txt")}});
        m_options = tamsin::userOptionsPath();
        // Stops before the removal below when there is no path to work with.
        ASSERT_FALSE(m_options.empty());
        std::filesystem::remove(m_options);
    }

    void writeSettings(std::vector<std::pair<std::string, std::string>> entries)
    {
        // A failed ASSERT in a helper leaves only the helper; the test itself goes on, with the
        // failure recorded.
        ASSERT_TRUE(tamsin::writeUserSettingsFile(Dict(std::move(entries))));
    }

    void writeOptions(const std::string& brisk)
    {
        // HOME is temporary, so the directory of the options file may not be there yet.
        std::filesystem::create_directories(vf::paths::ParentDirectory(m_options));
        int error = 0;
        ASSERT_TRUE(vf::plist::WriteXmlFile(m_options, Dict({{"Brisk Refresh", brisk}, {"Other", "x"}}), 0600, error));
    }

    // A host bundle whose string table is `table` (and, when given, whose
    // language setting is `language`).
    std::string hostBundle(const std::string& table, const std::string& language = "EN")
    {
        // The counter keeps bundles of one test apart: two calls with the default language give
        // HostEN0.app and HostEN1.app.
        const std::string root = m_work.file("Host" + language + std::to_string(m_hosts++) + ".app");
        std::filesystem::create_directories(root + "/Contents/Resources/en.lproj");
        VFTest::WriteFile(root + "/Contents/Resources/STR_" + language + ".ci3", table);
        int error = 0;
        vf::plist::WriteXmlFile(root + "/Contents/Info.plist", Dict({{"CFBundleDevelopmentRegion", "en"}}), 0644,
                                error);
        // The folder stays en.lproj, matching the development region, whatever the language asked
        // for; it is the value of "Language Setting" inside it that says, for instance, DE, and
        // the table's file name STR_DE.ci3 has to agree with it.
        vf::plist::WriteXmlFile(root + "/Contents/Resources/en.lproj/Localizable.strings",
                                Dict({{"Language Setting", language}}), 0644, error);
        return root;
    }

    // May be called several times in a test, as going Back and forth would do. Each call replaces
    // the pane, so the reference returned earlier, and pointers to things the old pane owned, must
    // not be used afterwards. `common` picks the layout, `host` supplies the string table and
    // `plugin` the licences and images.
    CIStartInterface& startPane(bool common = true, const std::string& host = TAMSIN_APP_BUILD_DIR,
                                const std::string& plugin = kPluginBundle)
    {
        // A new observer each time, so that its calls are those of this pane alone.
        m_observer = std::make_shared<RecordingObserver>(tamsin::Bundle(host));
        m_model = tamsin::Model::create();
        // The model has to be complete before initWithModel, which is handed it and makes its
        // first calls to the observer.
        m_model->setObject<tamsin::Observer>(tamsin::kModelObserverKey, m_observer);
        m_model->setValue(tamsin::kCommonKey, Value::Boolean(common));
        m_model->setValue(tamsin::kCDVersionKey, Value::String("2.4.0"));
        m_pane = std::make_unique<CIStartInterface>(tamsin::Bundle(plugin));
        EXPECT_TRUE(m_pane->initWithModel(m_model));
        return *m_pane;
    }

    template <class T>
    T* widget(const char* name) const
    {
        // The search goes through all descendants by objectName, and the dialogs' widgets are
        // among them, so they can be reached while their dialog is closed. A widget of another
        // type than T counts as not found.
        T* found = m_pane->contentView()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Runs `open` (which runs a dialog modally) with `inside` queued to run
    // while the dialog is up; the dialog must be closed by `inside`.
    void whileModal(const std::function<void()>& open, const std::function<void()>& inside)
    {
        bool ran = false;
        // A modal dialog blocks its caller in an event loop of its own. The zero timer can't fire
        // before that loop runs, so `inside` starts once the dialog is up, and `open` returns only
        // after `inside` has closed it.
        QTimer::singleShot(0, [&] {
            ran = true;
            inside();
        });
        open();
        // Without this check an `open` that showed no dialog would let the test pass with none of
        // the checks in `inside` made.
        EXPECT_TRUE(ran);
    }

    // Returns a marker instead of failing, so that a missing file and a missing key can be told
    // apart in the message of a failed comparison.
    std::string settingsAgreement() const
    {
        const std::optional<VFTestbed::Json> json = PluginTest::ReadWithPlistlib("/tmp/ZEAUserSettings.plist");
        return json ? json->text("AgreementCheck", "<none>") : "<no file>";
    }

    std::string optionsBrisk() const
    {
        const std::optional<VFTestbed::Json> json = PluginTest::ReadWithPlistlib(m_options);
        return json ? json->text("Brisk Refresh", "<none>") : "<no file>";
    }

    // Members are destroyed in reverse order: the pane goes first, then the model and the observer
    // it was given, and the temporary directory last.
    VFTest::TempDir m_work{"start-pane"};
    std::string m_options;
    int m_hosts = 0;
    std::shared_ptr<RecordingObserver> m_observer;
    std::shared_ptr<tamsin::Model> m_model;
    std::unique_ptr<CIStartInterface> m_pane;
};

} // namespace

TEST_F(StartPaneTest, AgreementIsAcceptedOnNext)
{
    // "Debug" is set here because the trace lines are looked for in the log further down.
    writeSettings({{"AgreementCheck", "0"}, {"Debug", "debug_on"}});
    CIStartInterface& pane = startPane();
    // The whole list is compared, so an additional call or another order fails too. Next starts
    // off because the stored AgreementCheck is "0".
    EXPECT_EQ(m_observer->calls, (std::vector<std::string>{"Cancel on", "Next off", "Back hidden",
                                                           "panel title Velmora Printer Installer"}));
    QCheckBox* agree = widget<QCheckBox>("mainWelcomeEulaAgree");
    EXPECT_FALSE(agree->isChecked());
    // Three clicks: on, off and on again. Next has to follow the box both ways, and the box must
    // end ticked for the "1" expected after Next.
    agree->click();
    EXPECT_TRUE(m_observer->isButton2Enabled());
    agree->click();
    EXPECT_FALSE(m_observer->isButton2Enabled());
    agree->click();
    // The result is not a sign of success: it is false here, where the agreement is stored, and
    // also in the next test, where nothing is.
    EXPECT_FALSE(pane.performButton2Action());
    EXPECT_EQ(settingsAgreement(), "1");
    // Must be called before the log is read below, since it is this call that leaves the "Quit
    // called" line.
    EXPECT_TRUE(pane.needToShowQuitSheet());

    std::string log;
    ASSERT_TRUE(vf::paths::UserPath("Library/Logs/Velmora ZEAMain.log", log));
    const std::string trace = VFTest::ReadText(log);
    EXPECT_NE(trace.find(" : [Start Plugin] : Agreement Clicked:[1] \n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" : [Start Plugin] : Agreement Clicked:[0] \n"), std::string::npos);
    EXPECT_NE(trace.find(" : [Start Plugin] : Quit called \n"), std::string::npos);

    // Shown again (Back): the box is set and Next enabled.
    startPane();
    // Nothing was clicked in this second pane; its state comes from the "1" that the first one
    // stored.
    EXPECT_TRUE(widget<QCheckBox>("mainWelcomeEulaAgree")->isChecked());
    EXPECT_TRUE(m_observer->isButton2Enabled());
}

// Box and Next part ways here: a missing file gives a ticked box with Next disabled, whereas a
// stored "1" gives a ticked box with Next enabled. Pressing Next doesn't create the file either.
TEST_F(StartPaneTest, WithoutSettingsTheBoxIsSetNextDisabledAndNothingWritten)
{
    CIStartInterface& pane = startPane();
    EXPECT_TRUE(widget<QCheckBox>("mainWelcomeEulaAgree")->isChecked());
    EXPECT_FALSE(m_observer->isButton2Enabled());
    EXPECT_FALSE(pane.performButton2Action());
    EXPECT_EQ(access("/tmp/ZEAUserSettings.plist", F_OK), -1);
}

TEST_F(StartPaneTest, BriskRefreshOptionThroughItsDialog)
{
    // What counts is the difference between the option when the dialog opened and when OK is
    // pressed. Two clicks take "0" to on and back to off, so OK finds no change and leaves the
    // file alone. Cancel must also put the box back, as `current` is checked against the box as
    // well as the pane. Each list of clicks ends with the button that closes the dialog; without
    // it the modal loop would not return.
    struct Case {
        const char* name;
        std::string stored;              // the file's value before
        std::vector<const char*> clicks; // inside the dialog
        std::string after;               // the file's value after
        bool rewritten;
        bool current;
    } cases[] = {
        {"OK with a change", "0", {"briskRefresh", "OKbutton3"}, "1", true, true},
        {"OK with a change back", "1", {"briskRefresh", "OKbutton3"}, "0", true, false},
        {"OK without a change", "1", {"OKbutton3"}, "1", false, true},
        {"two changes are none", "0", {"briskRefresh", "briskRefresh", "OKbutton3"}, "0", false, false},
        {"Cancel after a change", "0", {"briskRefresh", "cancelButton"}, "0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOptions(c.stored);
        // The layout with `common` false is the one that shows the setupOptions link.
        CIStartInterface& pane = startPane(false);
        EXPECT_EQ(widget<QCheckBox>("briskRefresh")->isChecked(), c.stored == "1");
        struct stat before;
        // Taken after the pane has started, so that only a write made through the dialog can make
        // a difference.
        ASSERT_EQ(stat(m_options.c_str(), &before), 0);
        QDialog* dialog = pane.setupOptionsWindow();
        whileModal([&] { widget<QPushButton>("setupOptions")->click(); },
                   [&] {
                       EXPECT_TRUE(dialog->isVisible());
                       for (const char* name : c.clicks) dialog->findChild<QAbstractButton*>(name)->click();
                   });
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(pane.currBriskRefreshStatus(), c.current);
        EXPECT_EQ(widget<QCheckBox>("briskRefresh")->isChecked(), c.current);
        EXPECT_EQ(optionsBrisk(), c.after);
        struct stat after;
        ASSERT_EQ(stat(m_options.c_str(), &after), 0);
        // The text can't show whether a file was written again when "1" stays "1". A rewrite puts
        // a new file in the old one's place, so the inode number gives it away.
        EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
    }
    // The option chosen survives Back: a new pane reads it.
    writeOptions("1");
    startPane(false);
    EXPECT_TRUE(m_pane->currBriskRefreshStatus());
    // Without the options file the option is not stored.
    std::filesystem::remove(m_options);
    CIStartInterface& pane = startPane(false);
    whileModal([&] { widget<QPushButton>("setupOptions")->click(); },
               [&] {
                   widget<QCheckBox>("briskRefresh")->click();
                   widget<QPushButton>("OKbutton3")->click();
               });
    // The choice holds in the pane's memory although there is no file to keep it in, and the
    // dialog's OK must not create one.
    EXPECT_TRUE(pane.currBriskRefreshStatus());
    EXPECT_EQ(access(m_options.c_str(), F_OK), -1);
}

TEST_F(StartPaneTest, LicenceDialogsAndLinks)
{
    CIStartInterface& pane = startPane();
    whileModal([&] { widget<QPushButton>("mainWelcomeEula")->click(); },
               [&] {
                   EXPECT_TRUE(pane.licenseAgreement()->isVisible());
                   const QString text = widget<QTextEdit>("licenseContent")->toPlainText();
                   EXPECT_TRUE(text.startsWith("Velmora Printer Software License Agreement")) << text.toStdString();
                   EXPECT_TRUE(text.contains("Grant of license"));
                   widget<QPushButton>("OKbutton1")->click();
               });
    EXPECT_FALSE(pane.licenseAgreement()->isVisible());

    whileModal([&] { widget<QPushButton>("webAgreeTitle")->click(); },
               [&] {
                   EXPECT_TRUE(pane.internetConnection()->isVisible());
                   EXPECT_TRUE(widget<QTextEdit>("webLicenseContent")->toPlainText().contains("Brisk Refresh"));
                   // This link sits inside the dialog and leaves it open, so OKbutton2 still has
                   // to be clicked to end the modal loop.
                   widget<QPushButton>("internetConDetailInfo")->click();
                   widget<QPushButton>("OKbutton2")->click();
               });
    EXPECT_FALSE(pane.internetConnection()->isVisible());
    widget<QPushButton>("privacyStatementLink")->click();
    // One line for each link, in the order clicked. Comparing the whole file also shows that the
    // two links which open dialogs recorded no address.
    EXPECT_EQ(VFTest::ReadText(m_work.file("opened.txt")),
              "url " + kBase + "/ts/agreements/EN\nurl " + kBase + "/go/privacy\n");

    // Scroll bars stay; the text is justified in one 13-point font.
    QTextEdit* licence = widget<QTextEdit>("licenseContent");
    EXPECT_EQ(licence->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    const QTextBlock first = licence->document()->firstBlock();
    // The mask drops vertical flags, which alignment() may carry along with the horizontal one.
    EXPECT_EQ(first.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
    EXPECT_EQ(first.charFormat().font().pointSizeF(), 13.0);
    // The last block is checked as well, so a font that reached only the start of the text would
    // be noticed.
    EXPECT_EQ(licence->document()->lastBlock().charFormat().font().pointSizeF(), 13.0);
}

TEST_F(StartPaneTest, BothLayouts)
{
    // One row for each layout: the common one shows the title as text and hides the options link,
    // the other shows a title image and the link. The version label and the dialogs' window title
    // change with it.
    struct Case {
        bool common;
        bool optionsShown, titleShown, titleImageShown;
        std::string versionLabel;
        std::string dialogTitle;
    } cases[] = {
        {true, false, true, false, "Version: ", "Velmora Printer Installer"},
        {false, true, false, true, "CD version: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.common ? "common" : "own");
        CIStartInterface& pane = startPane(c.common);
        QWidget* view = pane.contentView();
        // isHidden tells whether the widget itself was hidden. isVisible would not do: the pane
        // isn't shown in this test, so it would be false for all its widgets.
        EXPECT_EQ(!widget<QWidget>("setupOptions")->isHidden(), c.optionsShown);
        EXPECT_EQ(!widget<QWidget>("welcomeScreenTitle")->isHidden(), c.titleShown);
        EXPECT_EQ(!widget<QWidget>("modelTitleImage")->isHidden(), c.titleImageShown);
        EXPECT_EQ(widget<QLabel>("cdVersionLabel")->text().toStdString(), c.versionLabel);
        EXPECT_EQ(widget<QLabel>("cdVersionValue")->text(), "2.4.0");
        EXPECT_FALSE(widget<QLabel>("modelImage")->pixmap().isNull());
        if (c.titleImageShown) {
            EXPECT_FALSE(widget<QLabel>("modelTitleImage")->pixmap().isNull());
        }
        if (c.titleShown) {
            EXPECT_EQ(widget<QLabel>("welcomeScreenTitle")->text(), "Velmora Printer Installer");
        }
        EXPECT_EQ(pane.licenseAgreement()->windowTitle().toStdString(), c.dialogTitle);
        // Link look: Lucida Grande asked for, 13 points, underlined.
        const QFont link = widget<QPushButton>("mainWelcomeEula")->font();
        // family() gives the name asked for, not that of the font Qt substitutes, so this holds on
        // machines without Lucida Grande.
        EXPECT_EQ(link.family(), "Lucida Grande");
        EXPECT_EQ(link.pointSizeF(), 13.0);
        EXPECT_TRUE(link.underline());
        // Every named widget is there.
        for (const char* name : {"mainWelcomeDesc", "webAgreeNote", "webAgreeTitle", "privacyStatementLink",
                                 "licenseAgreementTitle", "licenseAgreementDesc", "webAgreeWindowTitle",
                                 "internetUsageTitle", "OKbutton1", "OKbutton2", "OKbutton3", "cancelButton",
                                 "internetConDetailInfo", "licenseContent", "webLicenseContent", "briskRefresh"}) {
            // Looked up as plain QWidget, since labels, buttons, boxes and text views are mixed in
            // this list.
            EXPECT_NE(view->findChild<QWidget*>(name), nullptr) << name;
        }
    }
    const tamsin::Bundle bundle(kPluginBundle);
    for (const char* image : {"Main.png", "Title.png", "Model.gif"}) {
        EXPECT_FALSE(bundle.imageForResource(image).isNull()) << image;
    }
}

TEST_F(StartPaneTest, StringTablePlaceholdersAndMissingTexts)
{
    // Covers three kinds of placeholder. __MFG__ disappears from the text. A key between @ signs
    // is replaced by that key's text when it stands in double quotes, and the quotes go with it.
    // The same key without quotes stays as written, which the end of the note shows.
    const std::string table =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MESSAGES><VERSION>1.0</VERSION>"
        "<MAIN_WELCOME.PRIVACY>__MFG__Privacy __MFG__Statement</MAIN_WELCOME.PRIVACY>"
        "<WEB_AGREEMENT.TITLE.NEW>Usage Options</WEB_AGREEMENT.TITLE.NEW>"
        "<WEB_AGREEMENT.NOTE>See \"@WEB_AGREEMENT.TITLE.NEW@\" and \"@WEB_AGREEMENT.TITLE.NEW@\", "
        "not @WEB_AGREEMENT.TITLE.NEW@.</WEB_AGREEMENT.NOTE></MESSAGES>";
    startPane(true, hostBundle(table));
    EXPECT_EQ(widget<QPushButton>("privacyStatementLink")->text(), "Privacy Statement");
    EXPECT_EQ(widget<QLabel>("webAgreeNote")->text(),
              "See Usage Options and Usage Options, not @WEB_AGREEMENT.TITLE.NEW@.");
    // The table has no entry for these three, so the texts are the defaults.
    EXPECT_EQ(widget<QPushButton>("OKbutton1")->text(), "OK");
    EXPECT_EQ(widget<QPushButton>("cancelButton")->text(), "Cancel");
    EXPECT_EQ(widget<QCheckBox>("briskRefresh")->text(), "Brisk Refresh");

    // Without a note the field stays empty; the defaults fill the rest.
    startPane(true, hostBundle("<MESSAGES></MESSAGES>"));
    // Not every text has a default: with an empty table the note and the privacy link stay empty,
    // while the usage options link gets its own wording.
    EXPECT_EQ(widget<QLabel>("webAgreeNote")->text(), "");
    EXPECT_EQ(widget<QPushButton>("privacyStatementLink")->text(), "");
    EXPECT_EQ(widget<QPushButton>("webAgreeTitle")->text(), "Internet Connection Usage Options.");
    EXPECT_EQ(m_observer->calls.back(), "panel title Velmora Printer Installer");
}

TEST_F(StartPaneTest, LicenceOfAnotherLanguageFallsBackToEnglish)
{
    // German asked for: no LICENSE_DE.rtf, so the English text.
    startPane(true, hostBundle("<MESSAGES/>", "DE"));
    // The language reported stays DE; only the choice of the licence file falls back to English.
    EXPECT_EQ(m_pane->langParser().getCurrentOSLanguage(), "DE");
    EXPECT_TRUE(widget<QTextEdit>("licenseContent")->toPlainText().startsWith("Velmora Printer Software"));

    // A bundle without licences: empty views.
    const std::string bare = m_work.file("Start.plugin");
    // The licences are removed from a copy, because the built bundle is shared with the other
    // tests.
    std::filesystem::copy(kPluginBundle, bare, std::filesystem::copy_options::recursive);
    for (const char* name : {"LICENSE_EN.rtf", "WEB_LICENSE_EN.rtf"}) {
        std::filesystem::remove(bare + "/Contents/Resources/" + name);
    }
    startPane(true, TAMSIN_APP_BUILD_DIR, bare);
    // Missing licences don't stop the pane: startPane has already checked that initWithModel
    // succeeded.
    EXPECT_TRUE(widget<QTextEdit>("licenseContent")->toPlainText().isEmpty());
    EXPECT_TRUE(widget<QTextEdit>("webLicenseContent")->toPlainText().isEmpty());
}

// Goes the way a host does, through the built library and its entry function, where the other
// tests construct the class directly.
TEST_F(StartPaneTest, PluginBundleCreatesItsPrincipalClass)
{
    // RTLD_NOW resolves all symbols while loading, so one left undefined fails here with a message
    // from dlerror and not at a later call. The library has to stay loaded while `plugin` exists,
    // as the object's code, its destructor included, lives in it.
    void* library = dlopen((kPluginBundle + "/Contents/MacOS/Start.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<tamsin::PluginCreateFunction>(dlsym(library, tamsin::kPluginEntryName));
    ASSERT_NE(create, nullptr);
    const tamsin::Bundle bundle(kPluginBundle);
    EXPECT_EQ(bundle.principalClass(), "CIStartInterface");
    // The caller owns the object that the entry function returns, hence the unique_ptr around it.
    std::unique_ptr<tamsin::Plugin> plugin(create(tamsin::kPluginApiVersion, "CIStartInterface", bundle));
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->isPluginValid());
    // CIStartInterface doesn't override this method, so the answer is the one inherited from
    // Plugin.
    EXPECT_FALSE(plugin->performButton3Action());
}
