// Pictures of every page and dialog of the plug-ins as a new user first sees
// them, taken on a real X server (Xvfb) and kept as test artefacts in
// $VF_SCREENSHOT_DIR: Start's page in both layouts and its three dialogs,
// Fetchwell's searching, list and warning pages (against the simulated
// service).
#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "installer_host/kit/Model.h"
#include "installer_host/kit/Settings.h"
#include "plugins/common/tests/PluginTestSupport.h"
#include "plugins/fetchwell/pane/CIFetchwell.h"
#include "plugins/start/pane/CIStartInterface.h"
#include "testbed/web/WebPeer.h"

using PluginTest::RecordingObserver;
using vf::plist::Value;

namespace {

// Ends in a slash because the tests append the bundle's name directly.
const std::string kPlugins = std::string(TAMSIN_APP_BUILD_DIR) + "/Contents/Plugins/";

// The pane area of the installer window.
constexpr int kPaneWidth = 563;
constexpr int kPaneHeight = 380;

// Gives each test a fresh model with a recording observer in it, plus the two ways of taking a
// picture: shoot() for a pane's view and shootDialog() for a modal dialog.
class Shots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running. The platform has to be named
        // in the environment, since the shared main falls back to offscreen when it is not.
        ASSERT_NE(std::getenv("VF_SCREENSHOT_DIR"), nullptr);
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        tamsin::Bundle::setMain(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        ::unlink("/tmp/ZEAUserSettings.plist");
        ASSERT_TRUE(tamsin::writeUserSettingsFile(Value::Dictionary()));
        Value settings = Value::Dictionary();
        settings.set("AgreementCheck", Value::String("0"));
        ASSERT_TRUE(tamsin::writeUserSettingsFile(settings));
        m_observer = std::make_shared<RecordingObserver>(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        m_model = tamsin::Model::create();
        m_model->setObject<tamsin::Observer>(tamsin::kModelObserverKey, m_observer);
        m_model->setValue(tamsin::kCDVersionKey, Value::String("2.4.0"));
    }

    // Shows `pane` in a window of the pane area's size and saves it.
    void shoot(QWidget* pane, const std::string& name)
    {
        ASSERT_NE(pane, nullptr);
        m_frame = std::make_unique<QWidget>();
        m_frame->setObjectName("paneFrame");
        auto* layout = new QVBoxLayout(m_frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the layout makes the frame its parent for the time of the picture.
        layout->addWidget(pane);
        m_frame->resize(kPaneWidth, kPaneHeight);
        m_frame->show();
        PluginTest::Spin(300);
        EXPECT_TRUE(PluginTest::SaveScreenshot(m_frame.get(), name));
        // The view is handed back before the frame goes. Left as a child it would be deleted with
        // the frame, which the next shoot() replaces, while the pane still uses it.
        layout->removeWidget(pane);
        pane->setParent(nullptr);
    }

    // Runs `dialog` modally and saves it once it is up.
    void shootDialog(QDialog* dialog, const std::function<void()>& open, const std::string& name)
    {
        bool saved = false;
        // The timer must be set before open(), because exec() blocks until the dialog closes. It
        // fires inside the dialog's own event loop, takes the picture and rejects the dialog,
        // which lets open() return.
        QTimer::singleShot(400, [&] {
            saved = PluginTest::SaveScreenshot(dialog, name);
            dialog->reject();
        });
        open();
        EXPECT_TRUE(saved) << name;
    }

    std::shared_ptr<RecordingObserver> m_observer;
    std::shared_ptr<tamsin::Model> m_model;
    std::unique_ptr<QWidget> m_frame;
};

} // namespace

TEST_F(Shots, StartPagesAndDialogs)
{
    // The layout flag goes into the model before the pane is built and given that model. The
    // dialogs are taken in the second pass only, so each is saved once.
    for (bool common : {true, false}) {
        m_model->setValue(tamsin::kCommonKey, Value::Boolean(common));
        CIStartInterface pane{tamsin::Bundle(kPlugins + "Start.plugin")};
        ASSERT_TRUE(pane.initWithModel(m_model));
        shoot(pane.contentView(), common ? "start-welcome-common" : "start-welcome");
        if (!common) {
            shootDialog(
                pane.licenseAgreement(), [&] { pane.licenseAgreement()->exec(); }, "start-licence-dialog");
            shootDialog(
                pane.internetConnection(), [&] { pane.internetConnection()->exec(); }, "start-internet-dialog");
            shootDialog(
                pane.setupOptionsWindow(), [&] { pane.setupOptionsWindow()->exec(); }, "start-options-dialog");
        }
    }
}

TEST_F(Shots, FetchwellPages)
{
    VFTest::TempDir work("fetchwell-shots");
    const std::string files = work.file("files");
    std::filesystem::create_directories(files);
    const std::string root = work.file("root");
    // The Orvanta path is the one InstalledVersion() reads for that component. Its 1.05 and the
    // list's V1.05 both parse to {1, 5}, so Orvanta compares as already installed.
    const VFTest::RunResult plists =
        VFTest::Run({"/usr/bin/python3", std::string(FETCHWELL_TESTS_DIR) + "/write_plists.py", root,
                     "/System/Library/CoreServices/SystemVersion.plist=ProductVersion:10.6.8",
                     "/Library/Printers/Velmora/Utilities/ORV/Velmora Orvanta.app/Contents/Info.plist=1.05"},
                    {.mergeErrors = true});
    ASSERT_EQ(plists.status, 0) << plists.out;

    VFTestbed::WebPeerOptions options;
    options.only = "service";
    options.filesDir = files;
    // One route per page: LIST answers with the list file, SLOW never answers, NONE answers with
    // status 500. The codes must match those in `pages` below. The file list.xml need not exist
    // yet, as it is requested only once a pane runs.
    options.table = R"({"routes": [
      {"path": "/TS/GetDownloadList.aspx", "query": "CODE=LIST", "answer": {"file": "list.xml"}},
      {"path": "/TS/GetDownloadList.aspx", "query": "CODE=SLOW", "answer": {"silent": true}},
      {"path": "/TS/GetDownloadList.aspx", "query": "CODE=NONE", "answer": {"status": 500, "body": "<html><br></html>"}}
    ]})";
    VFTestbed::WebPeer peer(options);
    std::string error;
    ASSERT_TRUE(peer.start(&error)) << error;
    for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{{"Printer Driver.zip", 2621440},
                                                                                {"Scanner Driver.zip", 1048576},
                                                                                {"Orvanta.zip", 524288},
                                                                                {"Pellucid.zip", 7340032},
                                                                                {"Scrivane.zip", 1234567}}) {
        // The content is filler; just the names and sizes matter, for instance 2621440 bytes for
        // 2.5 MiB.
        VFTest::WriteFile(files + "/" + name, std::string(size, 'a'));
    }
    // Runs after the peer has started, because the list is made with the peer's base address, and
    // after the files it names have been written.
    const VFTest::RunResult list = VFTest::Run(
        {"/usr/bin/python3", std::string(FETCHWELL_TESTS_DIR) + "/data/make-download-list.py", "--files", files,
         "--base", peer.serviceBase() + "/files", "--out", files + "/list.xml", "--sale-model", "VLM-5400",
         "driver|Print Driver|V3.10|Printer Driver.zip|10.6,10.7",
         "driver|Scan Driver|V1.02:30|Scanner Driver.zip|10.6", "application|Orvanta|V1.05|Orvanta.zip|10.6",
         "application|Pellucid|V4.1|Pellucid.zip|10.6", "application|Scrivane|V1.10|Scrivane.zip|10.6"},
        {.mergeErrors = true});
    ASSERT_EQ(list.status, 0) << list.out;
    VFTest::TempDir config("fetchwell-shots-config");
    // Comes before the first pane, so that the panes find the simulated service, its certificate
    // file and the prepared system root.
    PluginTest::UseConfiguration(
        config.file("suite.plist"),
        {{"ServiceBaseAddress", peer.serviceBase()}, {"ServiceCAFile", peer.caFile()}, {"SystemRoot", root}});
    CIFetchwell::Timing timing;
    timing.failureDelay = std::chrono::milliseconds(200);
    timing.lookupInterval = std::chrono::milliseconds(300);
    // Set on the class and not on a pane, so it has to precede the panes made in the loop.
    CIFetchwell::setTimingForTesting(timing);

    // The code that selects the answer, the page the pane must reach with it, and the name of the
    // picture.
    struct Page {
        const char* code;
        const char* page;
        const char* shot;
    } pages[] = {{"SLOW", "searching", "fetchwell-searching"},
                 {"LIST", "normal", "fetchwell-list"},
                 {"NONE", "abnormal", "fetchwell-warning"}};
    for (const Page& p : pages) {
        Value olv = Value::Dictionary();
        olv.set("CODE", Value::String(p.code));
        olv.set("MFG", Value::String("Velmora"));
        olv.set("MDL", Value::String("VLM-5400 Series"));
        m_model->setValue(tamsin::kOLVInfoKey, olv);
        // A new pane for each code, made after the model holds that code; it is destroyed at the
        // end of the round, once shoot() has released its view.
        CIFetchwell pane{tamsin::Bundle(kPlugins + "Fetchwell.plugin")};
        ASSERT_TRUE(pane.initWithModel(m_model));
        // Waits for the page by name for at most 8 seconds, as the answer arrives through the
        // event loop.
        ASSERT_TRUE(PluginTest::WaitFor([&] { return pane.currentPage() == p.page; }, 8000)) << p.code;
        PluginTest::Spin(300);
        shoot(pane.contentView(), p.shot);
    }
    // The last pane is already gone here, so no pane outlives the service it talks to.
    peer.stop();
}
