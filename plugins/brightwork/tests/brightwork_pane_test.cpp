// The installation pane against the simulated maker's service, in the sandbox
// runner (private /tmp, HOME and network), on Qt's offscreen platform, with a
// recording observer and short delays: component layouts installed for real
// by dpkg into a private system root (packages, desktop folder, the opener's
// record, Quillon's argument, one hand-over), the table's texts, the
// customer id, a refused right, an empty or missing selection, cancel, a
// failed download, a lost right, a missing identity and tool, and the pane
// going away mid-installation. Files the pane writes are read back with
// Python's plistlib.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "installer_host/kit/Model.h"
#include "installer_host/kit/Settings.h"
#include "platform/files/AtomicFile.h"
#include "platform/install/Install.h"
#include "platform/paths/Paths.h"
#include "plugins/brightwork/core/Scan.h"
#include "plugins/brightwork/pane/BDObject.h"
#include "plugins/brightwork/pane/Brightwork.h"
#include "plugins/brightwork/pane/BrightworkTableModel.h"
#include "plugins/common/tests/PluginTestSupport.h"
#include "testbed/web/WebPeer.h"

namespace fs = std::filesystem;
using PluginTest::RecordingObserver;
using PluginTest::WaitFor;
using Strings = std::vector<std::string>;
using vf::plist::Value;
using VFTestbed::Json;

namespace {

// Both strings are built at program start in the order they are defined, so kQuillonLink has to
// stay below kPluginBundle. The link's path is also compared literally with the first argument of
// each recorded launch.
const std::string kPluginBundle = std::string(TAMSIN_APP_BUILD_DIR) + "/Contents/Plugins/Brightwork.plugin";
const std::string kQuillonLink = kPluginBundle + "/Contents/Resources/QuillonNSURL";

// Component -> (TYPE, archive).
const std::map<std::string, std::pair<std::string, std::string>> kComponents = {
    {"driver", {"Print Driver", "PrinterDriver.zip"}},
    {"scanner", {"Scan Driver", "ScannerDriver.cpio.gz"}},
    {"scrivane", {"Scrivane", "Scrivane.zip"}},
    {"pellucid", {"Pellucid", "Pellucid.zip"}},
    {"bundle", {"Print Driver", "Bundle.zip"}},
    {"readme", {"Orvanta", "Readme.zip"}},
    {"suite", {"Print Driver", "Suite.zip"}},
    {"kdl", {"PC fax Utility", "KDL.zip"}},
    {"missing", {"Scrivane", "Missing.zip"}},
    {"special", {"Print Driver", "Special.cpio"}},
    {"bomb", {"Scrivane", "Bomb.zip"}},
};

// The archives, made once for the program.
std::string& Archives()
{
    // Empty until SetUpTestSuite has stored the archive folder here; startService and select build
    // their file paths from it, so neither works before the suite's set-up.
    static std::string folder;
    return folder;
}

// Standard error of this process goes to a file while the object lives.
class CapturedStderr {
public:
    // Redirects descriptor 2 itself and not a stream object, so text that child processes write to
    // standard error is caught along with the pane's own. The path is kept for take(), which reads
    // the file back.
    explicit CapturedStderr(const std::string& path) : m_path(path)
    {
        // The copy has to be made before descriptor 2 is replaced below, as it is the one way back
        // to the real standard error.
        m_saved = ::dup(2);
        // O_TRUNC lets the cases of one test reuse the same file name and begin with no text from
        // the case before. The close-on-exec flag stays with this descriptor: dup2 does not pass
        // it on to descriptor 2, so child processes keep the redirected one.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { take(); }
    // Puts the real standard error back the first time it is called and returns all the text
    // caught so far. Later calls, the destructor's among them, find m_saved at -1 and just read
    // the file again, so calling it early and then leaving the scope is fine.
    std::string take()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
            // Marks the descriptor as given back; without it the destructor would dup2 and close a
            // number that may by then belong to another open file.
            m_saved = -1;
        }
        return VFTest::ReadText(m_path);
    }

private:
    std::string m_path;
    // -1 means that there is nothing to restore.
    int m_saved = -1;
};

// Builds a dictionary whose values are all strings; numbers such as a SIZE are therefore passed as
// text.
Value Dict(const std::vector<std::pair<std::string, std::string>>& entries)
{
    Value v = Value::Dictionary();
    for (const auto& [k, text] : entries) v.set(k, Value::String(text));
    return v;
}

// Builds one selected component in the nested form the selection file uses: each field is a
// dictionary with the single key "text". {"TYPE", "Scrivane"} becomes TYPE = {text = "Scrivane"},
// not TYPE = "Scrivane".
Value Row(const std::vector<std::pair<std::string, std::string>>& children)
{
    Value row = Value::Dictionary();
    for (const auto& [name, text] : children) row.set(name, Dict({{"text", text}}));
    return row;
}

// The identity startPane puts into the model unless a test passes another one or none. Its IP is
// read back from the OLVInfo entry of the hand-over file, so that expectation changes with this
// table.
const Value kIdentity = Dict({{"MFG", "Velmora"},
                              {"MDL", "TJ-4520W"},
                              {"CODE", "TJ4520W"},
                              {"SerialNo", "VLM4520W00123"},
                              {"ConnectionType", "Net"},
                              {"IP", "127.0.0.1"}});

// Puts each item in brackets followed by a blank: {"a", "b"} gives "[a] [b] ". The blank after the
// last item stays, which is why the expected launch strings in the tests end with "] ".
std::string Join(const Strings& items)
{
    std::string out;
    for (const std::string& s : items) out += "[" + s + "] ";
    return out;
}

// Declared ahead because PaneTest names it in consoleOfRun, whose body follows once both types are
// complete.
struct ScriptedInstaller;

// Fixture for one pane at a time. A test calls startService first, because configure and select
// both take addresses from the running peer, then configure, select and startPane. Those that
// script the installer also install the script before startPane.
class PaneTest : public ::testing::Test {
protected:
    // Runs once for the suite and builds the archives that all its tests share, so the tests must
    // only read them.
    static void SetUpTestSuite()
    {
        // Static, so that the folder outlives this function; Archives() keeps nothing but its
        // path.
        static VFTest::TempDir archives("bw-archives");
        Archives() = archives.path();
        // Makes two sets: "good" with the eight components that install, and "broken" with a
        // driver archive whose package is no package. startService picks between them per
        // component. No archive is made for "missing", so a request for it finds nothing.
        for (const Strings& args :
             {Strings{"service", archives.file("good"), "--components",
                      "driver,scanner,scrivane,pellucid,bundle,readme,suite,kdl"},
              Strings{"service", archives.file("broken"), "--components", "driver", "--broken", "driver"}}) {
            // The script's path comes from the build; each round appends its own arguments and
            // merges the error output into run.out, which is shown if the script fails.
            Strings argv = {"/usr/bin/python3", BRIGHTWORK_COMPONENTS_SCRIPT};
            argv.insert(argv.end(), args.begin(), args.end());
            const VFTest::RunResult run = VFTest::Run(argv, {.mergeErrors = true});
            ASSERT_EQ(run.status, 0) << run.out;
        }
        // The driver's archive again, as newc cpio with a FIFO and a socket
        // beside its packages; and an archive that unpacks to 250 times its size.
        const std::string files = archives.file("good/files");
        // The script receives the good archives' folder, a scratch folder and the component script
        // as its arguments 1 to 3. Closing a bound Unix socket leaves its file behind, which is
        // what gets archived. Linux limits such a socket's path to about 108 bytes, so the
        // temporary folder's path has to stay short. Both results are placed beside the good
        // archives, where select and startService look for them by name.
        const VFTest::RunResult made = VFTest::Run(
            {"/usr/bin/python3", "-c",
             "import os, shutil, socket, subprocess, sys\n"
             "files, hostile = sys.argv[1], sys.argv[2]\n"
             "tree = os.path.join(hostile, 'special')\n"
             "os.makedirs(tree)\n"
             "subprocess.run(['unzip', '-q', os.path.join(files, 'PrinterDriver.zip'), '-d', tree], check=True)\n"
             "os.mkfifo(os.path.join(tree, 'fifo'))\n"
             "s = socket.socket(socket.AF_UNIX); s.bind(os.path.join(tree, 'socket')); s.close()\n"
             "subprocess.run(['bsdtar', '--format', 'newc', '-cf', os.path.join(files, 'Special.cpio'),\n"
             "                '-C', tree, '.'], check=True)\n"
             "subprocess.run(['/usr/bin/python3', sys.argv[3], 'hostile', hostile], check=True)\n"
             "shutil.copy(os.path.join(hostile, 'bomb.zip'), os.path.join(files, 'Bomb.zip'))\n",
             files, archives.file("hostile"), BRIGHTWORK_COMPONENTS_SCRIPT},
            {.mergeErrors = true});
        ASSERT_EQ(made.status, 0) << made.out;
    }

    void SetUp() override
    {
        // These paths are fixed and shared by all tests, so a file left by an earlier test would
        // be read as this one's selection, settings or result. unlink fails quietly when there is
        // no such file, and it does not remove folders.
        for (const char* name : {"SelectedInput.plist", "ZEAUserSettings.plist", "ZEAOLVInfo.plist",
                                 "WebInstallError.plist", "keep_ModelInfo.plist"}) {
            ::unlink(("/tmp/" + std::string(name)).c_str());
        }
        // Takes the errors that remove_all would otherwise throw; they are not looked at.
        std::error_code ignored;
        fs::remove_all("/tmp/Download", ignored);
        // Resolves the folder under the current HOME. If that fails the assertion leaves SetUp
        // here, so the remove_all below does not run with an unset path.
        ASSERT_TRUE(vf::paths::UserPath("Desktop/VelmoraPrinter", desktop));
        fs::remove_all(desktop, ignored);
        tamsin::Bundle::setMain(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        // The private system root starts with nothing but a version file; configure hands its path
        // to the pane as SystemRoot, and the real dpkg keeps its database and log below it.
        fs::create_directories(root + "/System/Library/CoreServices");
        int error = 0;
        ASSERT_TRUE(vf::plist::WriteXmlFile(root + "/System/Library/CoreServices/SystemVersion.plist",
                                            Dict({{"ProductVersion", "10.6.8"}}), 0644, error));
        // Shortens the waits before a pane is made: the failure delay from 3000 to 300 ms, the
        // table refresh from 1000 to 100 ms and the idle timeout from 60000 to 5000 ms. Tests that
        // wait for something not to happen choose their times by these values.
        Brightwork::Timing timing;
        timing.failureDelay = std::chrono::milliseconds(300);
        timing.tableRefresh = std::chrono::milliseconds(100);
        timing.backPaneDelay = std::chrono::milliseconds(100);
        timing.idleTimeout = std::chrono::milliseconds(5000);
        Brightwork::setTimingForTesting(timing);
        // Records the command instead of starting it and reports success, so no tool runs. The
        // lambda holds a pointer to this fixture, so TearDown has to take it out again.
        Brightwork::setLauncherForTesting([this](const Strings& argv) {
            std::lock_guard<std::mutex> hold(launchLock);
            launches.push_back(argv);
            return true;
        });
        // No CustomerID is stored here, so a test that does not write settings of its own makes
        // its first query with an empty one.
        ASSERT_TRUE(tamsin::writeUserSettingsFile(Dict({{"AgreementCheck", "1"}, {"Debug", "debug_on"}})));
    }

    void TearDown() override
    {
        // A test that stopped at a failed assertion may have left its hook in place, and the hook
        // refers to that test's local variables.
        vf::files::SetBeforeRenameHookForTesting(nullptr);
        // The pane goes first, while the service, the launcher and the script it may still be
        // using are in place.
        pane.reset();
        // Only needed when a test ended before its own unmount. MNT_DETACH removes the mount from
        // the tree even if something still has it open.
        if (fullDesktop) ::umount2(desktop.c_str(), MNT_DETACH);
        if (peer) peer->stop();
        // Takes out the recorder, which points at this fixture.
        Brightwork::setLauncherForTesting({});
        vf::install::SetTestScriptForTesting({});
    }

    // The service: each component's archive under /files/<name>, finishing
    // in `order` (0.25 s apart), and the customer-id answer.
    void startService(const Strings& order,
                      const std::string& customerAnswer = R"({"body": "<CustomerID id=\"VC-000042\">"})",
                      const std::string& extraRoutes = "", bool broken = false)
    {
        // Joins the route table by hand. The comma after the extra routes is added only when there
        // are some; the customer-id route then comes in every case, so each component route below
        // can begin with its own comma.
        std::string routes = "[" + extraRoutes + (extraRoutes.empty() ? "" : ",");
        routes += R"({"server": "service", "path": "/TS/GetCustomerID.aspx", "answer": )" + customerAnswer + "}";
        // The position in `order` sets the delay: {"scrivane", "kdl"} answers Scrivane.zip after 0
        // s and KDL.zip after 0.25 s. Small archives therefore arrive in this order whatever the
        // order of the rows. A name that is not in kComponents makes at() throw.
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string archive = kComponents.at(order[i]).second;
            // `broken` changes the driver's folder and no other, so the remaining components of
            // that run still install.
            const std::string folder = Archives() + (broken && order[i] == "driver" ? "/broken" : "/good") + "/files";
            routes += R"(,{"server": "service", "path": "/files/)" + archive + R"(", "answer": {"file": )" +
                      VFTestbed::JsonQuote(folder + "/" + archive) + R"(, "delay": )" + std::to_string(0.25 * i) + "}}";
        }
        routes += "]";
        VFTestbed::WebPeerOptions options;
        // Starts the service's listener without the printer's. The test that needs both listeners
        // sets up its own peer.
        options.only = "service";
        options.table = "{\"routes\": " + routes + "}";
        peer = std::make_unique<VFTestbed::WebPeer>(options);
        std::string error;
        // A fatal assertion in a helper returns from the helper only; the calling test goes on and
        // fails at its next step.
        ASSERT_TRUE(peer->start(&error)) << error;
    }

    // Needs a started peer, for its address and its CA file. "sandbox" lets dpkg install into the
    // private root, while "test" sends installations to the ScriptedInstaller. The opener writes a
    // line to the file `opened` instead of opening anything.
    void configure(const std::string& installer = "sandbox")
    {
        PluginTest::UseConfiguration(work.file("suite.plist"), {{"ServiceBaseAddress", peer->serviceBase()},
                                                                {"ServiceCAFile", peer->caFile()},
                                                                {"SystemRoot", root},
                                                                {"PackageInstaller", installer},
                                                                {"URLOpener", "record:" + opened}});
    }

    // "/tmp/SelectedInput.plist" with one row per component.
    void select(const Strings& components)
    {
        // Rows keep the order of `components`, duplicates included, and the table shows them in
        // that order.
        std::vector<Value> rows;
        for (const std::string& name : components) {
            const auto& [type, archive] = kComponents.at(name);
            const std::string file = Archives() + "/good/files/" + archive;
            // The size is taken from the good archive, also in the layout that is served the
            // broken driver. An archive that does not exist, such as Missing.zip, gets the
            // placeholder 1234 because file_size would throw.
            const std::string size = fs::exists(file) ? std::to_string(fs::file_size(file)) : "1234";
            rows.push_back(Row({{"TYPE", type},
                                {"VERSION", "V1.0"},
                                {"SIZE", size},
                                {"LOCATION", peer->serviceBase() + "/files/" + archive}}));
        }
        int error = 0;
        // The file belongs to the user running the test; the pane takes a selection owned by
        // somebody else as none.
        ASSERT_TRUE(vf::plist::WriteXmlFile("/tmp/SelectedInput.plist", Value::Array(rows), 0600, error));
    }

    // Makes a new observer, model and pane, so the recorded calls start from nothing each time.
    // The new pane is constructed before the assignment destroys the previous one. The returned
    // reference is good until the next startPane or pane.reset().
    Brightwork& startPane(const std::optional<Value>& identity = kIdentity, const std::string& bundle = kPluginBundle)
    {
        observer = std::make_shared<RecordingObserver>(tamsin::Bundle(TAMSIN_APP_BUILD_DIR));
        model = tamsin::Model::create();
        model->setObject<tamsin::Observer>(tamsin::kModelObserverKey, observer);
        model->setValue(tamsin::kVendorNameKey, Value::String("Velmora"));
        // Without an identity the key is left out altogether, which later shows as a hand-over
        // file with no OLVInfo entry.
        if (identity) model->setValue(tamsin::kOLVInfoKey, *identity);
        pane = std::make_unique<Brightwork>(tamsin::Bundle(bundle));
        EXPECT_TRUE(pane->initWithModel(model));
        return *pane;
    }

    bool waitCompleted(int ms = 30000)
    {
        // False means the time ran out. Callers that go on to read results assert it, so that a
        // stuck run fails here and not in the checks that follow.
        return WaitFor([&] { return pane->completed(); }, ms);
    }

    // The pane over `components` with `installer` scripted, run until it
    // completed (or timed out); what it wrote on the console.
    std::string consoleOfRun(const Strings& components, ScriptedInstaller& installer);

    // Returns one column's text in row order, read from the table model and not from the painted
    // view.
    Strings column(int column) const
    {
        Strings out;
        BrightworkTableModel* table = pane->tableModel();
        for (int r = 0; r < table->rowCount(); ++r) {
            out.push_back(table->data(table->index(r, column)).toString().toStdString());
        }
        return out;
    }

    std::string installed() const
    {
        // Asks the dpkg database inside the private root, so packages of the machine itself do not
        // show. Each package gives one line such as "velmora-icdm install ok installed", sorted by
        // name, which is the form of the expected texts.
        return VFTest::Run({"dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f", "${Package} ${Status}\n"})
            .out;
    }

    // Copies under the lock that the recorder takes, and turns each command into one string in
    // Join's form so that whole lists can be compared.
    Strings launchesCopy()
    {
        std::lock_guard<std::mutex> hold(launchLock);
        Strings flat;
        for (const Strings& argv : launches) flat.push_back(Join(argv));
        return flat;
    }

    // Finds a widget by its object name below the pane's view. findChild gives null for an unknown
    // name or a different widget type, and the tests use the result directly, so renaming a widget
    // in the pane means renaming it here.
    template <class T>
    T* widget(const char* name) const
    {
        return pane->contentView()->findChild<T*>(name);
    }

    // Has to be declared before root and opened, which are built from it in declaration order. It
    // is also destroyed after them and after the pane, so the folder is still there while those
    // exist.
    VFTest::TempDir work{"bw-pane"};
    std::string root = work.file("root");
    std::string opened = work.file("opened.txt");
    std::string desktop;
    std::unique_ptr<VFTestbed::WebPeer> peer;
    std::shared_ptr<RecordingObserver> observer;
    std::shared_ptr<tamsin::Model> model;
    std::unique_ptr<Brightwork> pane;
    // Guards `launches` between the recorder and launchesCopy. The tests clear the list without
    // it, at points where no pane exists.
    std::mutex launchLock;
    std::vector<Strings> launches;
    bool fullDesktop = false; // a file system is mounted on the desktop folder
};

// A scripted installer: every path it was given, each answered by `status`.
struct ScriptedInstaller {
    // Guards `paths`; the count of authorizations is atomic and needs no lock.
    std::mutex lock;
    Strings paths;
    std::atomic<int> authorizations{0};
    // The answer to the request for the right to install; false refuses it.
    bool grant = true;
    // The result for each package path: 0 is success, a positive number an installer that ran and
    // failed, and the constants kRefused and kCannotStart stand for one that did not run.
    std::function<int(const std::string&)> status = [](const std::string&) { return 0; };
    // How long each scripted installation takes, so that a test can see the state "Installing" or
    // interrupt it.
    std::chrono::milliseconds pause{0};

    // Registers callbacks that reach back into this object, so it has to outlive the pane's work
    // with them. grant, status and pause are read at each call.
    void install()
    {
        vf::install::TestScript script;
        script.authorize = [this] {
            ++authorizations;
            return grant;
        };
        script.install = [this](const std::string& path) {
            // The wait comes before the lock and before the path is recorded. names() is therefore
            // not held up by a running installation, and a name appears only once its wait is
            // over, which the test of a pane going away depends on.
            std::this_thread::sleep_for(pause);
            std::lock_guard<std::mutex> hold(lock);
            paths.push_back(path);
            // Called with the lock held, so a status function must not call names(), which takes
            // the same lock.
            return status(path);
        };
        vf::install::SetTestScriptForTesting(script);
    }
    // Gives the bare file names in the order of installation; tests that care about the folder use
    // the console text instead.
    Strings names()
    {
        std::lock_guard<std::mutex> hold(lock);
        Strings out;
        for (const std::string& p : paths) out.push_back(fs::path(p).filename().string());
        return out;
    }
};

// Expects startService to have been called. The capture begins just before the pane is made, so
// its first lines are included, and take() restores standard error before the text is returned.
std::string PaneTest::consoleOfRun(const Strings& components, ScriptedInstaller& installer)
{
    configure("test");
    installer.install();
    select(components);
    CapturedStderr console(work.file("stderr.txt"));
    startPane();
    // The result is dropped, so that the console text is returned after a timeout too; callers
    // check pane->completed() themselves.
    waitCompleted();
    return console.take();
}

} // namespace

// Uses a freshly made Timing, which the shorter values set by the other tests do not touch. It
// fails if a default is changed by accident.
TEST(BrightworkTiming, DelaysDefaultToTheDesignedOnes)
{
    const Brightwork::Timing timing;
    EXPECT_EQ(timing.failureDelay.count(), 3000);
    EXPECT_EQ(timing.tableRefresh.count(), 1000);
    EXPECT_EQ(timing.backPaneDelay.count(), 100);
    EXPECT_EQ(timing.idleTimeout.count(), 60000);
}

// Runs each layout through the whole path: served archives, a real dpkg in the private root, the
// copy to the desktop and the hand-over. All layouts share one fixture, so the loop has to undo
// what the previous run left behind.
TEST_F(PaneTest, ComponentLayoutsInstallCopyAndHandOverOnce)
{
    struct Layout {
        const char* name;
        Strings rows;
        Strings order; // the order the downloads end (default: the rows')
        bool broken;   // the driver's package is no package
        Strings statuses;
        // The whole output of installed(), one line per package in alphabetical order.
        std::string installed;
        int uninstallers; // installations of the uninstaller package
        // The value after "-ZEANonFlatInstaller:". In these layouts it is YES when the component
        // that finished downloading last was copied to the desktop, and NO when the last one was
        // only installed, even if an earlier one was copied.
        const char* argument;
        Strings desktop; // what the desktop folder holds
    };
    // Two layouts show that the end of the download counts and not the row. With {"pellucid",
    // "driver"} the driver arrives last, so the argument is NO although Pellucid lies on the
    // desktop. With rows {"kdl", "scrivane"} and the order {"scrivane", "kdl"}, KDL arrives at
    // 0.25 s and gives YES although it is the first row. The uninstaller is expected once in each
    // layout, however many components there are.
    const std::vector<Layout> layouts = {
        {"four components, the copied one last",
         {"driver", "scanner", "scrivane", "pellucid"},
         {},
         false,
         {"Installed", "Installed", "Installed", "Installed"},
         "velmora-icdm install ok installed\nvelmora-printer-driver install ok installed\n"
         "velmora-quorrel install ok installed\nvelmora-scrivane install ok installed\n"
         "velmora-uninstaller install ok installed\n",
         1,
         "YES",
         {"Pellucid", "Pellucid/Pelluce.app", "Pellucid/Pelluce.app/Contents",
          "Pellucid/Pelluce.app/Contents/Info.plist", "Pellucid/Pelluce.app/Contents/MacOS",
          "Pellucid/Pelluce.app/Contents/MacOS/Pelluce"}},
        {"the copied one first",
         {"pellucid", "driver"},
         {},
         false,
         {"Installed", "Installed"},
         "velmora-printer-driver install ok installed\nvelmora-uninstaller install ok installed\n",
         1,
         "NO",
         {"Pellucid", "Pellucid/Pelluce.app", "Pellucid/Pelluce.app/Contents",
          "Pellucid/Pelluce.app/Contents/Info.plist", "Pellucid/Pelluce.app/Contents/MacOS",
          "Pellucid/Pelluce.app/Contents/MacOS/Pelluce"}},
        {"nothing installable first",
         {"readme", "scrivane"},
         {},
         false,
         {"Installed", "Installed"},
         "velmora-scrivane install ok installed\nvelmora-uninstaller install ok installed\n",
         1,
         "NO",
         {}},
        {"two scanner components",
         {"scanner", "scanner"},
         {},
         false,
         {"Installed", "Installed"},
         "velmora-icdm install ok installed\nvelmora-quorrel install ok installed\n"
         "velmora-uninstaller install ok installed\n",
         1,
         "NO",
         {}},
        {"a garbage package",
         {"driver", "scrivane"},
         {},
         true,
         {"Fail", "Installed"},
         "velmora-scrivane install ok installed\nvelmora-uninstaller install ok installed\n",
         1,
         "NO",
         {}},
        {"three packages at once",
         {"bundle"},
         {},
         false,
         {"Installed"},
         "velmora-printer-driver install ok installed\nvelmora-quorrel install ok installed\n"
         "velmora-scrivane install ok installed\nvelmora-uninstaller install ok installed\n",
         1,
         "NO",
         {}},
        {"a package beside a meta-package",
         {"suite"},
         {},
         false,
         {"Installed"},
         "velmora-printer-driver install ok installed\nvelmora-uninstaller install ok installed\n",
         1,
         "YES",
         {"Suite", "Suite/Suite", "Suite/Suite/Extras.mpkg", "Suite/Suite/Extras.mpkg/Contents",
          "Suite/Suite/Extras.mpkg/Contents/Info.plist", "Suite/Suite/Printer Driver.pkg"}},
        {"the printer-language installer last by download",
         {"kdl", "scrivane"},
         {"scrivane", "kdl"},
         false,
         {"Installed", "Installed"},
         "velmora-scrivane install ok installed\nvelmora-uninstaller install ok installed\n",
         1,
         "YES",
         {"KDL", "KDL/KDL", "KDL/KDL/Velmora KDL2 Installer"}},
    };
    // Only the first layout captures the console and checks its text, since the expected lines
    // name that layout's driver package and its four rows.
    bool firstRun = true;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::error_code ignored;
        // dpkg's database and log live under var. If they stayed, packages of the previous layout
        // would count as installed and the number of uninstallers would add up over the runs.
        fs::remove_all(root + "/var", ignored);
        fs::remove_all(root + "/Applications", ignored);
        fs::remove_all(root + "/Library", ignored);
        fs::remove_all(desktop, ignored);
        ::unlink(opened.c_str());
        launches.clear();
        // The previous run has stored its customer id. Writing the settings afresh means that the
        // id found at the end was put there by this run.
        ASSERT_TRUE(tamsin::writeUserSettingsFile(Dict({{"AgreementCheck", "1"}, {"Debug", "debug_on"}})));
        Strings order = layout.order.empty() ? layout.rows : layout.order;
        // Two equal rows share one address and need one route, so {"scanner", "scanner"} becomes
        // {"scanner"}. std::unique drops only neighbours; a layout with equal rows further apart
        // would have to give its own order.
        order.erase(std::unique(order.begin(), order.end()), order.end());
        startService(order, R"({"body": "<CustomerID id=\"VC-000042\">"})", "", layout.broken);
        configure("sandbox");
        select(layout.rows);

        // Optional, so that the later layouts run with the real standard error.
        std::optional<CapturedStderr> console;
        if (firstRun) console.emplace(work.file("stderr.txt"));
        Brightwork& brightwork = startPane();
        ASSERT_TRUE(brightwork.isPluginValid());
        ASSERT_TRUE(waitCompleted()) << Join(column(BrightworkTableModel::StatusColumn));
        // Keeps the event loop running a little after completion, so that a second hand-over or
        // launch would show up in the counts below.
        PluginTest::Spin(150);
        const std::string stderrText = console ? console->take() : "";

        EXPECT_EQ(column(BrightworkTableModel::StatusColumn), layout.statuses);
        EXPECT_EQ(installed(), layout.installed);
        const std::string log = VFTest::ReadText(root + "/var/log/dpkg.log");
        int uninstallers = 0;
        // Counts the log entries where dpkg's action is "install". Its status lines put a state in
        // front of the package name and do not match. Searching on from at + 1 finds the next
        // entry and not the same one again.
        for (size_t at = log.find(" install velmora-uninstaller"); at != std::string::npos;
             at = log.find(" install velmora-uninstaller", at + 1)) {
            ++uninstallers;
        }
        EXPECT_EQ(uninstallers, layout.uninstallers);
        EXPECT_EQ(brightwork.handOvers(), 1);
        EXPECT_EQ(launchesCopy(), Strings{"[" + kQuillonLink + "] [-ZEANonFlatInstaller:" + layout.argument + "] "});
        // The folder is created only when something is copied, so a layout without copies expects
        // it to be absent, not empty.
        Strings onDesktop = fs::exists(desktop) ? brightwork::ListTree(desktop) : Strings{};
        EXPECT_EQ(onDesktop, layout.desktop);
        const bool copied = !layout.desktop.empty();
        // The opener is used in the YES layouts alone: where the last component was just
        // installed, the record stays empty even if an earlier one was copied.
        EXPECT_EQ(VFTest::ReadText(opened),
                  std::string(layout.argument) == std::string("YES") ? "folder " + desktop + "\n" : "");
        EXPECT_EQ(fs::exists(desktop), copied);
        // The run uses up its selection, so a later start does not install the same components
        // again.
        EXPECT_FALSE(fs::exists("/tmp/SelectedInput.plist"));
        EXPECT_TRUE(observer->isButton2Enabled());

        const std::optional<Json> handOver = PluginTest::ReadWithPlistlib("/tmp/ZEAOLVInfo.plist");
        ASSERT_TRUE(handOver.has_value());
        ASSERT_NE(handOver->get("OLVInfo"), nullptr);
        EXPECT_EQ(handOver->get("OLVInfo")->text("IP"), "127.0.0.1");
        Strings list;
        for (const Json& item : handOver->get("SoftwareList")->array) list.push_back(item.string);
        // One type per row in row order, whatever the result: the failed driver is listed too, and
        // two scanner rows give "Scan Driver" twice.
        Strings expectedList;
        for (const std::string& row : layout.rows) expectedList.push_back(kComponents.at(row).first);
        EXPECT_EQ(list, expectedList);
        const std::optional<Json> settings = PluginTest::ReadWithPlistlib("/tmp/ZEAUserSettings.plist");
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->text("CustomerID"), "VC-000042");

        // The expected lines are compared as substrings with their line breaks, so a changed blank
        // or a missing empty line fails. The text for startInstalling ends at "BDObj = ", which
        // leaves the value after it unchecked. Some entries are wrapped in std::string because the
        // braced list has to have one element type.
        if (firstRun) {
            // The console and the trace as written.
            for (const std::string& line :
                 {"Web query Qv################:[" + peer->serviceBase() + "/TS/GetCustomerID.aspx?CustomerID=]\n",
                  std::string("------------>1\n\n------------>2\n\n------------>3\n\n"),
                  std::string("------------>13\n\n------------>14\n\n------------>15\n\n"),
                  std::string("receiveNotification ----------->1\nreceiveNotification ----------->2\n"
                              "receiveNotification ----------->3 Before Install:[/tmp/Download/PrinterDriver/"
                              "Printer Driver.pkg]\n"),
                  std::string("startInstalling ----------->1:[{\n    DirectoryPath = \"/tmp/Download/PrinterDriver/"
                              "Printer Driver.pkg\";\n    componetname = \"Printer Driver.pkg\";\n    BDObj = "),
                  std::string("startInstalling ----------->2\n\n"),
                  std::string(
                      "installCompoentAtPath ----------->1:[/tmp/Download/PrinterDriver/Printer Driver.pkg]\n\n"),
                  "installCompoentAtPath ----------->3 command=====[(\"/usr/bin/dpkg\", \"--root=" + root +
                      "\", \"--log=" + root +
                      "/var/log/dpkg.log\", \"--force-not-root\", \"--install\", "
                      "\"/tmp/Download/PrinterDriver/Printer Driver.pkg\")]\n\n"}) {
                EXPECT_NE(stderrText.find(line), std::string::npos) << line << "\n---\n" << stderrText;
            }
            std::string trace;
            ASSERT_TRUE(vf::paths::UserPath("Library/Logs/Velmora ZEAMain.log", trace));
            const std::string traced = VFTest::ReadText(trace);
            for (const char* line : {" : [Installation Plugin] : TLX Upload dict:[{", "Non Flat installer is YES \n",
                                     "Authorization Success:[0] \n"}) {
                EXPECT_NE(traced.find(line), std::string::npos) << line << "\n---\n" << traced;
            }
            // The model answer is the software list, the same when asked again.
            const std::optional<Value> answer = brightwork.model();
            ASSERT_TRUE(answer && answer->isArray());
            EXPECT_EQ(answer->items().size(), 4u);
            EXPECT_EQ(*brightwork.model(), *answer);
            // The trace is read again here because `traced` was taken before model() was called.
            EXPECT_NE(VFTest::ReadText(trace).find("model:[(\n    \"Print Driver\",\n    \"Scan Driver\",\n"),
                      std::string::npos);
            firstRun = false;
        }
        // Ends the pane before its service, so that nothing is still talking to the peer when the
        // next layout replaces it.
        pane.reset();
        peer->stop();
    }
}

TEST_F(PaneTest, TableShowsTypesSizesLineThreeAndTheStatusesInTurn)
{
    // Sends the archive in pieces of 256 bytes every 0.15 s, slow enough for "Downloading" to be
    // seen and for the driver, served without delay, to finish first although it is the second
    // row.
    std::string routes = R"({"server": "service", "path": "/files/Scrivane.zip", "answer": {"file": )" +
                         VFTestbed::JsonQuote(Archives() + "/good/files/Scrivane.zip") +
                         R"(, "trickle": {"bytes": 256, "interval": 0.15}}})";
    startService({"driver"}, R"({"body": "none"})", routes);
    configure("test");
    ScriptedInstaller installer;
    // Five times the shortened table refresh of 100 ms, so that "Installing" stays long enough for
    // the table to show it.
    installer.pause = std::chrono::milliseconds(500);
    installer.install();
    select({"scrivane", "driver"});
    // An identity with a CODE and nothing else is enough for the label, which shows it between
    // brackets and blanks.
    Brightwork& brightwork = startPane(Dict({{"CODE", "TJ4520W"}}));
    EXPECT_EQ(widget<QLabel>("selectSWDescriptionTextField_3")->text().toStdString(), "[ TJ4520W ]");
    EXPECT_EQ(widget<QLabel>("selectSWDescriptionTitle")->text().toStdString(), "Installing the selected software");
    BrightworkTableModel* table = brightwork.tableModel();
    // The type "Print Driver" is shown as "Printer Driver", while "Scrivane" is shown as it is.
    // Other places, such as the SoftwareList, keep the original type.
    EXPECT_EQ(column(BrightworkTableModel::TypeColumn), (Strings{"Scrivane", "Printer Driver"}));
    // The test archives are so small that they round to zero at two decimals.
    EXPECT_EQ(column(BrightworkTableModel::SizeColumn), (Strings{"0.00 MB", "0.00 MB"}));
    EXPECT_EQ(table->headerData(BrightworkTableModel::TypeColumn, Qt::Horizontal).toString().toStdString(),
              "Software Name");
    EXPECT_EQ(BrightworkTableModel::identifier(BrightworkTableModel::ProgressColumn), std::string("Progress"));
    EXPECT_TRUE(widget<QPushButton>("CanceldownloadButton")->isEnabled());

    // The first row's statuses as the table shows them, each change once.
    Strings seen;
    // One sample for each poll, not for each change, so only the presence of a true and the last
    // value mean anything.
    std::vector<bool> indeterminate;
    // The condition samples the table before it asks whether the run is complete, so the last
    // sample shows the finished state. That is why "Installed" and a bar that is no longer
    // indeterminate can be expected at the end.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string now = column(BrightworkTableModel::StatusColumn)[0];
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            indeterminate.push_back(table
                                        ->data(table->index(0, BrightworkTableModel::ProgressColumn),
                                               BrightworkTableModel::BarIndeterminateRole)
                                        .toBool());
            return brightwork.completed();
        },
        20000));
    EXPECT_EQ(seen, (Strings{"Connecting", "Downloading", "Downloaded", "Installing", "Installed"})) << Join(seen);
    EXPECT_NE(std::find(indeterminate.begin(), indeterminate.end(), true), indeterminate.end());
    EXPECT_FALSE(indeterminate.back());
    EXPECT_EQ(table->data(table->index(0, BrightworkTableModel::ProgressColumn), BrightworkTableModel::BarValueRole)
                  .toDouble(),
              100.0);
    EXPECT_EQ(table->data(table->index(0, BrightworkTableModel::ProgressColumn), BrightworkTableModel::BarMaximumRole)
                  .toDouble(),
              99.0);
    // Set-up, the normal view, each download started, all downloaded, done.
    EXPECT_EQ(observer->calls, (Strings{"Next off", "Back off", "Next off", "Back off", "Next off", "Back off",
                                        "Next off", "Back off", "Back off", "Next on"}))
        << Join(observer->calls);
    EXPECT_FALSE(widget<QPushButton>("CanceldownloadButton")->isEnabled());
    // The driver arrived first: its package and its archive's uninstaller first.
    EXPECT_EQ(installer.names(), (Strings{"Printer Driver.pkg", "Uninstaller.pkg", "Scrivane.pkg"}));
    // The customer id answer held no identifier: one blank is stored.
    const std::optional<Json> settings = PluginTest::ReadWithPlistlib("/tmp/ZEAUserSettings.plist");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->text("CustomerID"), " ");
}

// Each case runs a whole installation and looks at two things: the one request that carries the
// stored id, and the id found in the settings afterwards.
TEST_F(PaneTest, CustomerIdQueriesAndAnswers)
{
    struct Case {
        const char* name;
        std::optional<std::string> stored; // CustomerID in the settings before
        std::string answer;                // the service's answer (JSON)
        std::string query;                 // the request's target
        std::string saved;                 // CustomerID in the settings after
    };
    // The marker starts at offset 60000 of an answer served 7000 bytes at a time, so it lies in
    // the ninth piece, and the id is found only if the pieces are gathered. The whole answer is
    // 60026 bytes long, still below 64 KiB.
    const std::string padding(60000, ' ');
    // With these 65536 blanks after it, even a marker at the very start of the answer is not used.
    const std::string tooLong(64 * 1024, ' ');
    // An answer without a usable id replaces the stored one with a single blank, as the status 500
    // does to VC-9, while no answer at all leaves OLD alone. A stored id of nothing but white
    // space is sent as empty. The escaped case encodes the UTF-8 bytes one by one and the slash
    // too: "é/x" becomes %C3%A9%2Fx.
    const std::vector<Case> cases = {
        {"marker", std::nullopt, R"({"body": "<x><CustomerID id=\"VC-1\"></x>"})",
         "/TS/GetCustomerID.aspx?CustomerID=", "VC-1"},
        {"none", std::nullopt, R"({"body": "<x></x>"})", "/TS/GetCustomerID.aspx?CustomerID=", " "},
        {"server error", std::string("VC-9"), R"({"status": 500, "body": "<CustomerID id=\"no\">"})",
         "/TS/GetCustomerID.aspx?CustomerID=VC-9", " "},
        {"unanswered", std::string("OLD"), R"({"silent": true})", "/TS/GetCustomerID.aspx?CustomerID=OLD", "OLD"},
        {"marker across chunks", std::nullopt,
         R"({"body": ")" + padding + R"(<CustomerID id=\"VC-SPLIT\">", "trickle": {"bytes": 7000, "interval": 0.02}})",
         "/TS/GetCustomerID.aspx?CustomerID=", "VC-SPLIT"},
        {"over 64 KiB", std::nullopt, R"({"body": "<CustomerID id=\"VC-LONG\">)" + tooLong + R"("})",
         "/TS/GetCustomerID.aspx?CustomerID=", " "},
        {"blank stored", std::string("  \t"), R"({"body": "<CustomerID id=\"VC-2\">"})",
         "/TS/GetCustomerID.aspx?CustomerID=", "VC-2"},
        {"escaped", std::string("A&B \xC3\xA9/x"), R"({"body": "<CustomerID id=\"VC-3\">"})",
         "/TS/GetCustomerID.aspx?CustomerID=A%26B%20%C3%A9%2Fx", "VC-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value settings = Dict({{"AgreementCheck", "1"}});
        // With nullopt the key is missing altogether, which is a different case from a blank
        // value.
        if (c.stored) settings.set("CustomerID", Value::String(*c.stored));
        ASSERT_TRUE(tamsin::writeUserSettingsFile(settings));
        // The component arrives late enough for any answer to be in.
        startService({}, c.answer,
                     R"({"server": "service", "path": "/files/Scrivane.zip", "answer": {"file": )" +
                         VFTestbed::JsonQuote(Archives() + "/good/files/Scrivane.zip") + R"(, "delay": 1.0}})");
        configure("test");
        ScriptedInstaller installer;
        installer.install();
        select({"scrivane"});
        Brightwork& brightwork = startPane();
        ASSERT_TRUE(waitCompleted());
        Strings targets;
        // The service records a query once it has read it, whether it answers or not.
        WaitFor(
            [&] {
                // The peer returns all its records each time, so the list is started afresh for
                // each poll; otherwise one request would be counted several times.
                targets.clear();
                for (const VFTestbed::WebRecord& r : peer->records()) {
                    if (r.target.rfind("/TS/", 0) == 0) targets.push_back(r.target);
                }
                return !targets.empty();
            },
            5000);
        EXPECT_EQ(targets, Strings{c.query});
        const std::optional<Json> saved = PluginTest::ReadWithPlistlib("/tmp/ZEAUserSettings.plist");
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->text("CustomerID", "(none)"), c.saved);
        // The run completes without waiting for the customer id: in the unanswered case the query
        // is still open at this point.
        EXPECT_EQ(brightwork.customerQueryRunning(), std::string(c.name) == "unanswered");
        pane.reset(); // cancels an unanswered query
        peer->stop();
    }
}

// The right is asked for before anything is fetched, so a refusal leaves the peer without a single
// request for a component.
TEST_F(PaneTest, ARefusedRightDownloadsNothingAndGoesBack)
{
    startService({"scrivane"});
    configure("test");
    ScriptedInstaller installer;
    // Has to be set before startPane, which leads to the request.
    installer.grant = false;
    installer.install();
    select({"scrivane"});
    CapturedStderr console(work.file("stderr.txt"));
    Brightwork& brightwork = startPane();
    EXPECT_FALSE(brightwork.isPluginValid());
    EXPECT_TRUE(brightwork.performButton3Action()); // Back answers "3"
    // Longer than the shortened failure delay of 300 ms, so a late download, a second request for
    // the right or another call to the observer would show in the checks below.
    PluginTest::Spin(400);
    EXPECT_EQ(installer.authorizations, 1);
    // Why, in one line on the console and in the trace.
    const std::string why = "Brightwork: no right to install: the right to install was refused (test script)\n";
    EXPECT_NE(console.take().find(why), std::string::npos);
    std::string trace;
    ASSERT_TRUE(vf::paths::UserPath("Library/Logs/Velmora ZEAMain.log", trace));
    // The trace puts "***ERROR*** " in front of the same sentence. substr drops the line break, so
    // how the trace ends the line is left open.
    EXPECT_NE(VFTest::ReadText(trace).find("***ERROR*** " + why.substr(0, why.size() - 1)), std::string::npos);
    // Only component addresses are ruled out; a customer-id query would not fail this check.
    for (const VFTestbed::WebRecord& r : peer->records()) EXPECT_EQ(r.target.rfind("/files/", 0), std::string::npos);
    EXPECT_EQ(brightwork.handOvers(), 0);
    EXPECT_EQ(observer->calls, (Strings{"Next off", "Back off", "Next off", "Back off"}));
}

// Three starts in one test: an empty list, no file, and a file owned by someone else. The first
// still sets the buttons, and the other two leave the observer without a call.
TEST_F(PaneTest, AnEmptySelectionAsksNoRightAndAMissingOneDoesNothing)
{
    startService({});
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    int error = 0;
    ASSERT_TRUE(vf::plist::WriteXmlFile("/tmp/SelectedInput.plist", Value::Array(), 0600, error));
    Brightwork& empty = startPane();
    EXPECT_TRUE(empty.isPluginValid());
    EXPECT_EQ(installer.authorizations, 0);
    // With nothing to install, both Next and Back are enabled, so the user can leave the pane
    // either way.
    EXPECT_TRUE(observer->isButton2Enabled());
    EXPECT_TRUE(observer->isButton3Enabled());
    EXPECT_EQ(empty.tableModel()->rowCount(), 0);

    ::unlink("/tmp/SelectedInput.plist");
    // Replaces the first pane and its observer. The reference `empty` is dead from here on, and
    // the calls checked below belong to this start alone.
    Brightwork& missing = startPane();
    EXPECT_TRUE(missing.isPluginValid());
    EXPECT_EQ(installer.authorizations, 0);
    EXPECT_EQ(observer->calls, Strings{});
    EXPECT_EQ(missing.tableModel()->rowCount(), 0);

    // Another user's selection is none: nothing of it is downloaded.
    select({"scrivane"});
    // Changing the owner needs root, which the sandbox provides. The rows themselves are valid, so
    // the owner is the one reason for ignoring them.
    ASSERT_EQ(::chown("/tmp/SelectedInput.plist", 65534, 65534), 0);
    Brightwork& theirs = startPane();
    EXPECT_TRUE(theirs.isPluginValid());
    EXPECT_EQ(installer.authorizations, 0);
    EXPECT_EQ(observer->calls, Strings{});
    EXPECT_EQ(theirs.tableModel()->rowCount(), 0);
}

// One component is installed and two rows of the same slow component are still waiting when the
// button is pressed, so both outcomes show in one table.
TEST_F(PaneTest, CancelStopsTheDownloadsStillArrivingWithoutAFailure)
{
    std::string routes = R"({"server": "service", "path": "/files/Scrivane.zip", "answer": {"file": )" +
                         VFTestbed::JsonQuote(Archives() + "/good/files/Scrivane.zip") + R"(, "delay": 20}})";
    startService({"driver"}, R"({"body": "x"})", routes);
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    select({"driver", "scrivane", "scrivane"});
    Brightwork& brightwork = startPane();
    // The 20 s delay of the slow archive keeps the other two rows unfinished during this wait.
    ASSERT_TRUE(WaitFor([&] { return column(BrightworkTableModel::StatusColumn)[0] == "Installed"; }, 10000));
    // Drops the calls of the start, so that what is left comes from the cancel.
    observer->calls.clear();
    widget<QPushButton>("CanceldownloadButton")->click();
    // Well past the failure delay of 300 ms: if the cancelled downloads counted as failures, the
    // page would have changed to "abnormal" by now.
    PluginTest::Spin(800);
    // The component already installed keeps its state.
    EXPECT_EQ(column(BrightworkTableModel::StatusColumn), (Strings{"Installed", "Canceled", "Canceled"}));
    // The cancel is recorded as an array with the one string "CANCEL".
    const std::optional<Json> cancel = PluginTest::ReadWithPlistlib("/tmp/WebInstallError.plist");
    ASSERT_TRUE(cancel.has_value());
    ASSERT_EQ(cancel->array.size(), 1u);
    EXPECT_EQ(cancel->array[0].string, "CANCEL");
    EXPECT_EQ(observer->calls, Strings{"Cancel on"});
    EXPECT_EQ(brightwork.currentPage(), "normal");
    EXPECT_FALSE(widget<QPushButton>("CanceldownloadButton")->isEnabled());
    EXPECT_EQ(brightwork.handOvers(), 0);
    EXPECT_EQ(installer.names(), (Strings{"Printer Driver.pkg", "Uninstaller.pkg"}));
}

// One component arrives and one has no route. The failure view must not stop the component that
// did arrive from being installed.
TEST_F(PaneTest, AFailedDownloadShowsFailAndTheFailureViewOnce)
{
    startService({"scrivane"});
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    select({"scrivane", "missing"});
    Brightwork& brightwork = startPane();
    ASSERT_TRUE(WaitFor([&] { return brightwork.currentPage() == "abnormal"; }, 10000));
    // Waited for separately, since the view may change before this installation has ended.
    ASSERT_TRUE(WaitFor([&] { return column(BrightworkTableModel::StatusColumn)[0] == "Installed"; }, 10000));
    EXPECT_EQ(column(BrightworkTableModel::StatusColumn)[1], "Fail");
    EXPECT_EQ(widget<QLabel>("WarningTextFieldTitle")->text().toStdString(), "The software could not be downloaded");
    EXPECT_EQ(widget<QPushButton>("webPageField")->text().toStdString(), "Go to Velmora Printer web page");
    EXPECT_FALSE(observer->isButton2Enabled());
    EXPECT_FALSE(observer->isButton3Enabled());
    // Without a hand-over no launch is expected either, although one of the two components was
    // installed.
    EXPECT_EQ(brightwork.handOvers(), 0);
    EXPECT_EQ(launchesCopy(), Strings{});
    brightwork.webPageSelected();
    // The link leads to the configured service address, which the opener records with the prefix
    // "url ".
    EXPECT_EQ(VFTest::ReadText(opened), "url " + peer->serviceBase() + "\n");
    // 404 is no network error: the component was asked for once.
    int asked = 0;
    // Adds 1 for each matching request, as the comparison yields a bool.
    for (const VFTestbed::WebRecord& r : peer->records()) asked += r.target == "/files/Missing.zip";
    EXPECT_EQ(asked, 1);
}

// Someone else's "/tmp/Download" (bound over the folder here, so that not
// even root can remove it): nothing is downloaded, and the console (once)
// and the failure view say whose folder it is and what to do.
TEST_F(PaneTest, AnotherUsersDownloadFolderIsNamedOnceOnTheConsoleAndInTheFailureView)
{
    startService({"driver", "scrivane"});
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    select({"driver", "scrivane"});
    const std::string theirs = work.file("theirs");
    fs::create_directories(theirs);
    // Needs root, like the bind mount below. The expected text names the owner "nobody", so the
    // system's user list has to give uid 65534 that name.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    fs::create_directories("/tmp/Download");
    ASSERT_EQ(::mount(theirs.c_str(), "/tmp/Download", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    // Removes the mount on each way out of the test, a failed assertion included. It stands after
    // the mount's own assertion, so it does not run if nothing was mounted.
    struct Unbind {
        ~Unbind() { ::umount2("/tmp/Download", MNT_DETACH); }
    } unbind;
    CapturedStderr console(work.file("stderr.txt"));
    Brightwork& brightwork = startPane();
    ASSERT_TRUE(WaitFor([&] { return brightwork.currentPage() == "abnormal"; }, 10000));
    const std::string text = console.take();

    const std::string line = "/tmp/Download belongs to nobody (uid 65534): ask that user or an administrator to "
                             "remove it, then start the installation again";
    size_t said = 0;
    // Counts the sentence wherever it occurs, not just behind the "Brightwork: " prefix, so a
    // repetition in another form fails too.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++said;
    EXPECT_EQ(said, 1u) << text;
    EXPECT_NE(text.find("Brightwork: " + line + "\n"), std::string::npos) << text;
    EXPECT_EQ(widget<QLabel>("WarningTextField_1")->text().toStdString(), line);
    EXPECT_EQ(widget<QLabel>("WarningTextFieldTitle")->text().toStdString(), "The software could not be downloaded");
    EXPECT_EQ(installer.names(), Strings{});
    for (const VFTestbed::WebRecord& r : peer->records()) EXPECT_EQ(r.target.rfind("/files/", 0), std::string::npos);
    // Looks into the real folder behind the mount: nothing may have been written through it.
    EXPECT_TRUE(fs::is_empty(theirs));
}

// The installer reports that it cannot start. The driver arrives first, so its package is the only
// one tried; its uninstaller and the Scrivane package are not attempted, yet both rows end as
// "Fail" and the run still hands over.
TEST_F(PaneTest, ALostRightSkipsTheRestAndTheRunStillEnds)
{
    startService({"driver", "scrivane"});
    configure("test");
    ScriptedInstaller installer;
    installer.status = [](const std::string&) { return vf::install::kCannotStart; };
    installer.install();
    select({"driver", "scrivane"});
    Brightwork& brightwork = startPane();
    ASSERT_TRUE(waitCompleted());
    EXPECT_EQ(column(BrightworkTableModel::StatusColumn), (Strings{"Fail", "Fail"}));
    EXPECT_EQ(installer.names(), Strings{"Printer Driver.pkg"});
    EXPECT_EQ(brightwork.handOvers(), 1);
}

// Goes through the three kinds of failure. A negative status, where no installer ran, is traced as
// an authorization error; status 1 comes from one that ran, so the trace has "Authorization
// Success:[1]" although the row says "Fail".
TEST_F(PaneTest, AnInstallationThatFailedSaysWhyInTheConsoleAndTheTrace)
{
    // The installer's own reason, one line each; an installer that never ran
    // is no success in the trace.
    const struct {
        int status;
        std::string line;   // on the console and, after "***ERROR*** ", in the trace
        std::string traced; // the designed trace line of the installer's start
    } cases[] = {
        {vf::install::kRefused, "Scrivane.pkg was not installed: the package file was refused",
         "***ERROR*** Authorization error:[-2]"},
        {vf::install::kCannotStart, "Scrivane.pkg was not installed: the installer could not run",
         "***ERROR*** Authorization error:[-1]"},
        {1, "Scrivane.pkg ended with 1 (dpkg ended with status 1: the package was not installed)",
         "Authorization Success:[1]"},
    };
    std::string trace;
    ASSERT_TRUE(vf::paths::UserPath("Library/Logs/Velmora ZEAMain.log", trace));
    for (const auto& c : cases) {
        ::unlink(trace.c_str());
        // The trace file has just been deleted, so the lines found below cannot come from an
        // earlier case.
        startService({"scrivane"});
        ScriptedInstaller installer;
        // Only Scrivane.pkg gets the case's status; any other package, such as the uninstaller,
        // succeeds, so the row's "Fail" comes from this one.
        installer.status = [&c](const std::string& path) {
            return fs::path(path).filename() == "Scrivane.pkg" ? c.status : 0;
        };
        const std::string text = consoleOfRun({"scrivane"}, installer);
        ASSERT_TRUE(pane->completed());
        const std::string traced = VFTest::ReadText(trace);
        EXPECT_EQ(column(BrightworkTableModel::StatusColumn), Strings{"Fail"});
        const size_t at = text.find("/tmp/Download/Scrivane/Scrivane/" + c.line + "\n");
        ASSERT_NE(at, std::string::npos) << c.line << "\n---\n" << text;
        // Finds the start of the line that holds the match. Without an earlier line break rfind
        // returns npos, and adding 1 wraps to 0, the start of the text. The 12 below is the length
        // of "Brightwork: ".
        const size_t start = text.rfind('\n', at) + 1;
        EXPECT_EQ(text.compare(start, 12, "Brightwork: "), 0) << text.substr(start, at - start);
        EXPECT_NE(traced.find("***ERROR*** Brightwork: "), std::string::npos) << traced;
        EXPECT_NE(traced.find(c.traced), std::string::npos) << traced;
        if (c.status < 0) {
            EXPECT_EQ(traced.find("Authorization Success:[" + std::to_string(c.status) + "]"), std::string::npos);
        }
        pane.reset();
        peer->stop();
    }
}

TEST_F(PaneTest, PathsOnTheConsoleAreEscapedToOneLine)
{
    // Folder names that come through the unpacker: one holding a line
    // break, one that reads like the console's own words. The lines that
    // begin and run each installation keep the path on one line, escaped.
    const std::string zip = work.file("Scrivane.zip");
    // After C++ has read the literal, Python sees '\n' in the first name and makes a real line
    // break in it. The second name has a blank at that place. Each folder holds a file named
    // Fax.pkg that is no real package, which is enough because the installer is scripted.
    const VFTest::RunResult made = VFTest::Run({"/usr/bin/python3", "-c",
                                                "import sys, zipfile\n"
                                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                                "    for folder in ('x\\nended with 0 (y', 'x ended with 0 (y'):\n"
                                                "        z.writestr(folder + '/Fax.pkg', b'no package')\n",
                                                zip},
                                               {.mergeErrors = true});
    ASSERT_EQ(made.status, 0) << made.out;
    startService({}, R"({"body": "<CustomerID id=\"VC-000042\">"})",
                 R"({"server": "service", "path": "/files/Scrivane.zip", "answer": {"file": )" +
                     VFTestbed::JsonQuote(zip) + "}}");
    ScriptedInstaller installer;
    installer.status = [](const std::string&) { return 1; };
    const std::string text = consoleOfRun({"scrivane"}, installer);
    ASSERT_TRUE(pane->completed());
    const Strings names = installer.names();
    // Both packages are tried although the first one fails with 1: unlike an installer that cannot
    // start, this does not end the installations.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Fax.pkg"), 2);
    // The names as the console has to show them: in the first, a backslash and an "n" stand where
    // the folder has its line break.
    for (const std::string shown : {"x\\nended with 0 (y", "x ended with 0 (y"}) {
        const std::string path = "/tmp/Download/Scrivane/" + shown + "/Fax.pkg";
        // Each expected text begins with a line break, so it has to start a line of its own. The
        // dpkg command is printed although the script answers in its place.
        for (const std::string& line :
             {"\ninstallCompoentAtPath ----------->1:[" + path + "]\n",
              "\ninstallCompoentAtPath ----------->3 command=====[(\"/usr/bin/dpkg\", \"--root=" + root +
                  "\", \"--log=" + root + "/var/log/dpkg.log\", \"--force-not-root\", \"--install\", \"" + path +
                  "\")]\n",
              "\nBrightwork: the installation of " + path + " ended with 1 ("}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
        }
    }
}

// The settings hold a version for each type. A component that fails loses its own key, while the
// other keys, those of unselected components included, have to stay.
TEST_F(PaneTest, AFailedComponentIsFailAndLeavesTheSettingsItsVersionOnly)
{
    struct Case {
        const char* name;
        Strings rows;
        bool driverFails; // the installer fails "Printer Driver.pkg"
        bool fullDesktop; // the desktop folder is a file system with no room
        Strings statuses;
        Strings gone; // version keys removed from the settings
        const char* argument;
        const char* console;
    };
    // The second and third cases have the same rows and differ only in the room on the desktop: a
    // failed copy gives "Fail" and NO, a working one "Installed" and YES. In the first case
    // Scrivane is last and is only installed, hence NO.
    const std::vector<Case> cases = {
        {"a package that does not install",
         {"driver", "scrivane"},
         true,
         false,
         {"Fail", "Installed"},
         {"Print Driver"},
         "NO",
         nullptr},
        {"a copy for the user that fails, last",
         {"driver", "pellucid"},
         false,
         true,
         {"Installed", "Fail"},
         {"Pellucid"},
         "NO",
         "Brightwork: cannot copy /tmp/Download/Pellucid to "},
        {"a copy for the user that works, last",
         {"driver", "pellucid"},
         false,
         false,
         {"Installed", "Installed"},
         {},
         "YES",
         nullptr},
    };
    const Strings versions = {"Print Driver", "Scrivane", "Pellucid"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launches.clear();
        ::unlink(opened.c_str());
        Value settings = Dict({{"AgreementCheck", "1"}, {"SALE_MODEL", "TJ-4520W"}});
        for (const std::string& type : versions) settings.set(type, Value::String("V1.0"));
        ASSERT_TRUE(tamsin::writeUserSettingsFile(settings));
        fs::create_directories(desktop);
        if (c.fullDesktop) {
            // A file system of one 4 KiB page and three inodes, of which its own top folder uses
            // one. Pellucid needs six entries, so the copy starts and then runs out of room.
            ASSERT_EQ(::mount("tmpfs", desktop.c_str(), "tmpfs", 0, "size=4k,nr_inodes=3,mode=0700"), 0)
                << std::strerror(errno);
            // Tells TearDown to unmount if an assertion ends the test before the unmount below.
            fullDesktop = true;
        }
        startService(c.rows);
        configure("test");
        ScriptedInstaller installer;
        installer.status = [&c](const std::string& path) {
            return c.driverFails && path.find("Printer Driver.pkg") != std::string::npos ? 1 : 0;
        };
        installer.install();
        select(c.rows);
        CapturedStderr console(work.file("stderr.txt"));
        Brightwork& brightwork = startPane();
        ASSERT_TRUE(waitCompleted()) << Join(column(BrightworkTableModel::StatusColumn));
        const std::string text = console.take();

        EXPECT_EQ(column(BrightworkTableModel::StatusColumn), c.statuses);
        EXPECT_EQ(launchesCopy(), Strings{"[" + kQuillonLink + "] [-ZEANonFlatInstaller:" + c.argument + "] "});
        if (c.console != nullptr) {
            EXPECT_NE(text.find(c.console), std::string::npos) << text;
        }
        // Nothing half copied stays for the user.
        if (c.fullDesktop) {
            // Checked while the small file system is still mounted, since it would vanish with the
            // mount anyway.
            EXPECT_FALSE(fs::exists(desktop + "/Pellucid"));
        }
        const std::optional<Value> now = tamsin::loadUserSettingsFile();
        ASSERT_TRUE(now);
        for (const std::string& type : versions) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), type) != c.gone.end();
            // findString gives null for a missing key, so this fails both for a key that should
            // have gone and for one that should have stayed.
            EXPECT_EQ(now->findString(type) == nullptr, gone) << type;
        }
        EXPECT_EQ(*now->findString("SALE_MODEL"), "TJ-4520W");
        EXPECT_EQ(*now->findString("AgreementCheck"), "1");
        EXPECT_EQ(*now->findString("CustomerID"), "VC-000042");
        EXPECT_EQ(brightwork.handOvers(), 1);
        EXPECT_TRUE(observer->isButton2Enabled());
        pane.reset();
        peer->stop();
        // Comes after the pane has gone and before remove_all, because a folder cannot be removed
        // while something is mounted on it.
        if (fullDesktop) {
            ::umount2(desktop.c_str(), MNT_DETACH);
            fullDesktop = false;
        }
        std::error_code ignored;
        fs::remove_all(desktop, ignored);
    }
}

// Makes the write of the hand-over fail at its last step, the rename of the finished temporary
// file. The run counts as completed, but there is no launch, and the failure view is shown with
// both buttons off.
TEST_F(PaneTest, AHandOverThatCannotBeWrittenShowsTheFailureViewAndStartsNothing)
{
    startService({"scrivane"});
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    select({"scrivane"});
    // An earlier run's hand-over; this one's rename then meets a folder.
    int error = 0;
    ASSERT_TRUE(vf::plist::WriteXmlFile("/tmp/ZEAOLVInfo.plist", Dict({{"SoftwareList", "earlier"}}), 0600, error));
    std::atomic<int> writes{0};
    // Starts as true, so the check below passes only if the hook ran and saw that the pane had
    // already removed the earlier file.
    std::atomic<bool> earlierThere{true};
    // Called before each rename of a file written this way. The prefix lets the other files, such
    // as the settings, pass untouched. For the hand-over it puts a folder with something in it at
    // the target, onto which a file cannot be renamed.
    vf::files::SetBeforeRenameHookForTesting([&](const std::string& temporary) {
        if (temporary.rfind("/tmp/.ZEAOLVInfo.plist.", 0) != 0) return;
        ++writes;
        earlierThere = fs::exists("/tmp/ZEAOLVInfo.plist");
        std::error_code ignored;
        fs::remove("/tmp/ZEAOLVInfo.plist", ignored);
        fs::create_directories("/tmp/ZEAOLVInfo.plist/in-the-way", ignored);
    });
    Brightwork& brightwork = startPane();
    ASSERT_TRUE(waitCompleted());
    PluginTest::Spin(100);
    // Taken out before the test ends, since the hook refers to local variables. The count of 1
    // then shows that the failed write was not tried again.
    vf::files::SetBeforeRenameHookForTesting(nullptr);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(earlierThere);
    EXPECT_EQ(brightwork.currentPage(), "abnormal");
    EXPECT_FALSE(observer->isButton2Enabled());
    EXPECT_FALSE(observer->isButton3Enabled());
    EXPECT_EQ(launchesCopy(), Strings{});
    EXPECT_EQ(brightwork.handOvers(), 0);
    // The path is now a folder, which the unlink in SetUp would not remove, so it has to go here
    // or later tests would meet it.
    fs::remove_all("/tmp/ZEAOLVInfo.plist");
}

TEST_F(PaneTest, WithoutIdentityOrToolTheHandOverStillEndsTheRun)
{
    // A bundle without QuillonNSURL.
    const std::string bundle = work.file("Brightwork.plugin");
    // copy_symlinks keeps links as links, so the copy has the same shape as the real bundle, and
    // the removal below takes away just the entry in the copy.
    fs::copy(kPluginBundle, bundle, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(bundle + "/Contents/Resources/QuillonNSURL");
    // Takes out the recorder that SetUp installed, so that starting the tool is really attempted
    // and the missing file is noticed.
    Brightwork::setLauncherForTesting({});
    startService({"pellucid"});
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    select({"pellucid"});
    CapturedStderr console(work.file("stderr.txt"));
    Brightwork& brightwork = startPane(std::nullopt, bundle);
    ASSERT_TRUE(waitCompleted());
    PluginTest::Spin(100);
    const std::string text = console.take();
    EXPECT_NE(text.find("QuillonNSURL) is missing"), std::string::npos) << text;
    EXPECT_TRUE(observer->isButton2Enabled());
    EXPECT_EQ(brightwork.handOvers(), 1);
    const std::optional<Json> handOver = PluginTest::ReadWithPlistlib("/tmp/ZEAOLVInfo.plist");
    ASSERT_TRUE(handOver.has_value());
    // Exactly one entry: the missing identity leaves no OLVInfo key behind, not even an empty one.
    ASSERT_EQ(handOver->object.size(), 1u);
    EXPECT_EQ(handOver->object[0].first, "SoftwareList");
    // The copied application stays on the desktop; its folder was opened.
    EXPECT_TRUE(fs::exists(desktop + "/Pellucid/Pelluce.app/Contents/Info.plist"));
    EXPECT_EQ(VFTest::ReadText(opened), "folder " + desktop + "\n");
}

// Destroying the pane has to wait for the installation in progress and must start none of the
// packages that are left in the archive.
TEST_F(PaneTest, GoingAwayMidInstallationWaitsForItAndDropsTheRest)
{
    startService({"bundle"});
    configure("test");
    ScriptedInstaller installer;
    installer.pause = std::chrono::milliseconds(600);
    installer.install();
    select({"bundle"});
    Brightwork& brightwork = startPane();
    ASSERT_TRUE(WaitFor([&] { return column(BrightworkTableModel::StatusColumn)[0] == "Installing"; }, 10000));
    (void)brightwork;
    pane.reset();
    // The scripted installer records a name only after its 600 ms wait. One name right after the
    // reset therefore shows that the destructor waited for that installation.
    EXPECT_EQ(installer.names().size(), 1u);
    // Long enough for two more installations of 600 ms, so packages that were not dropped would
    // add their names.
    PluginTest::Spin(1500);
    EXPECT_EQ(installer.names().size(), 1u);
    EXPECT_EQ(launchesCopy(), Strings{});
}

// The plain-http listener has the real archive in each case, so a download that slipped over to
// http would succeed and be counted. Only the case whose service is itself on http may use it.
TEST_F(PaneTest, ComponentsNeverComeOverPlainHttpWhenTheServiceIsHttps)
{
    struct Case {
        const char* name;
        const char* serviceScheme;
        std::string location; // the component's address; @PRINTER@ and @SERVICE@ as the peers read them
        std::string route;    // extra routes
        const char* status;
        size_t plainRequests; // component requests to the plain-http listener
        const char* console;
    };
    const std::string scrivane = VFTestbed::JsonQuote(Archives() + "/good/files/Scrivane.zip");
    // In the first case the https request is made and its redirect refused, so the console reports
    // a failed download. In the second the address is turned down before any request, with a line
    // that names both addresses. The last case shows that http as such works when the service uses
    // it.
    const std::vector<Case> cases = {
        {"an https download redirected to http", "https", "@SERVICE@/files/Scrivane.zip",
         R"({"server": "service", "path": "/files/Scrivane.zip", "answer": {"status": 302, "location": "@PRINTER@/files/Scrivane.zip"}})",
         "Fail", 0, "the download of @SERVICE@/files/Scrivane.zip failed (1)"},
        {"a plain http address from an https service", "https", "@PRINTER@/files/Scrivane.zip", "", "Fail", 0,
         "Brightwork: @PRINTER@/files/Scrivane.zip is not downloaded: a plain http address while the service's is "
         "@SERVICE@"},
        {"plain http throughout", "http", "@PRINTER@/files/Scrivane.zip", "", "Installed", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string routes = R"([{"server": "printer", "path": "/files/Scrivane.zip", "answer": {"file": )" + scrivane +
                             "}}" + (c.route.empty() ? "" : "," + c.route) + "]";
        VFTestbed::WebPeerOptions options;
        // Sets the scheme of each listener, which startService does not offer, so this test puts
        // its table together itself.
        options.table = std::string(R"({"servers": {"printer": {"scheme": "http"}, "service": {"scheme": ")") +
                        c.serviceScheme + R"("}}, "routes": )" + routes + "}";
        peer = std::make_unique<VFTestbed::WebPeer>(options);
        std::string error;
        ASSERT_TRUE(peer->start(&error)) << error;
        // The peer's addresses are known only once it runs, so the tables above hold markers. Each
        // marker is replaced until none is found; this ends because an address does not contain a
        // marker itself.
        auto substitute = [&](std::string text) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"@PRINTER@", peer->printerBase()},
                                           {"@SERVICE@", peer->serviceBase()}}) {
                for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
            }
            return text;
        };
        configure("test");
        ScriptedInstaller installer;
        installer.install();
        int writeError = 0;
        // Written by hand because select would put the service's own address into each row. The
        // row has no VERSION, and the last case shows that it installs without one.
        ASSERT_TRUE(vf::plist::WriteXmlFile(
            "/tmp/SelectedInput.plist",
            Value::Array({Row({{"TYPE", "Scrivane"}, {"SIZE", "1234"}, {"LOCATION", substitute(c.location)}})}), 0600,
            writeError));
        CapturedStderr console(work.file("stderr.txt"));
        Brightwork& brightwork = startPane();
        ASSERT_TRUE(WaitFor([&] { return column(BrightworkTableModel::StatusColumn)[0] == c.status; }, 15000));
        // A failed download shows the failure view after its delay; an
        // installed component ends the run.
        const bool failed = std::string(c.status) == "Fail";
        // The two outcomes end differently: a failed download leads to the failure view and not to
        // a completed run, so waiting for completion there would use up the whole time.
        EXPECT_TRUE(failed ? WaitFor([&] { return brightwork.currentPage() == "abnormal"; }, 10000) : waitCompleted());
        const std::string text = console.take();
        if (*c.console != '\0') {
            EXPECT_NE(text.find(substitute(c.console)), std::string::npos) << text;
        }
        const Strings installedNames = failed ? Strings{} : Strings{"Scrivane.pkg", "Uninstaller.pkg"};
        EXPECT_EQ(installer.names(), installedNames);
        size_t plain = 0;
        // Counts each request to the http listener, whatever its path.
        for (const VFTestbed::WebRecord& r : peer->records()) plain += r.server == "printer" ? 1 : 0;
        EXPECT_EQ(plain, c.plainRequests);
        pane.reset();
        peer->stop();
    }
}

// Two archives in one run: one with entries that are not files or folders, the other too large
// once unpacked. The first has to install in spite of them, and the second has to fail without
// stopping the run.
TEST_F(PaneTest, SpecialEntriesAreSkippedAndAnArchiveOverItsLimitFails)
{
    startService({"special", "bomb"});
    configure("test");
    ScriptedInstaller installer;
    installer.install();
    select({"special", "bomb"});
    CapturedStderr console(work.file("stderr.txt"));
    Brightwork& brightwork = startPane();
    ASSERT_TRUE(waitCompleted());
    const std::string text = console.take();
    // The component with a FIFO and a socket installs as it would without them.
    EXPECT_EQ(column(BrightworkTableModel::StatusColumn), (Strings{"Installed", "Fail"}));
    EXPECT_EQ(installer.names(), (Strings{"Printer Driver.pkg", "Uninstaller.pkg"}));
    EXPECT_NE(text.find("archive entry \"./fifo\" skipped: it is a FIFO, never made"), std::string::npos) << text;
    EXPECT_NE(text.find("archive entry \"./socket\" skipped: it is a socket, never made"), std::string::npos) << text;
    // symlink_status looks at the entry itself, so a link left under that name would be noticed
    // even if it led nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/Download/Special/fifo")));
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/Download/Special/socket")));
    EXPECT_TRUE(fs::is_regular_file("/tmp/Download/Special/Printer Driver.pkg"));
    // The bomb stops at its limit with a line, and the run still ends.
    EXPECT_NE(text.find("Brightwork: cannot unpack /tmp/Download/Bomb.zip: it unpacks to more than"), std::string::npos)
        << text;
    // The part written before the limit was reached has been removed again.
    EXPECT_FALSE(fs::exists("/tmp/Download/Bomb/zeros.bin"));
    // Unlike a failed download, a failed unpacking still ends in a hand-over.
    EXPECT_EQ(brightwork.handOvers(), 1);
}
