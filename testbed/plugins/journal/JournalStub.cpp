// Journal.plugin (tests only): a plug-in whose answers come from its bundle
// and which writes every message it receives, with its instance number, to
// the journal file named by $TAMSIN_JOURNAL:
//
//   <BundleName>#<instance> <message>
//
// The instance number counts the objects of one bundle folder that got a
// message (1, 2, ...). Tests copy the bundle under the names their flow
// needs and put Contents/Resources/Answers.plist beside it, a dictionary
// whose entries (all optional) are:
//   initWithModel, isPluginValid, contentView   booleans, default true
//   performButton2Action, performButton3Action  booleans, default false
//   needToShowQuitSheet                         boolean, default false
//   model                                       any value (default: none)
//   stringsForQuitSheet                         dictionary: Title, Description,
//                                               Default Button, Alternate Button1,
//                                               Alternate Button2
//   onShow, onButton2                           arrays of actions run when the pane
//                                               is asked for / on Next:
//     "continueToNextPlugin", "goToPreviousPlugin", "postLoadNext",
//     "postLoadNextFromWorker", "jump:<plug-in name>", "disableCloseButton",
//     "setWithoutConnection", "loadNextTwiceFromWorkers",
//     "journalTemporaryFolder" (writes "temporary folder <the model's
//     Installer Temp Folder>")
// A shown pane ("<BundleName>Pane") enables the buttons and shows Back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "installer_host/kit/NotificationCenter.h"
#include "installer_host/kit/Observer.h"
#include "installer_host/kit/Settings.h"
#include "testbed/plugins/common/StubPlugin.h"

namespace {

std::mutex g_lock;

// Numbered per bundle folder and host, so every test's bundles count from 1
// (a host's copy of the plug-ins may take the folder name of a copy that an
// earlier host of the same second removed).
int NextInstance(const std::string& bundlePath, const std::shared_ptr<tamsin::Model>& model)
{
    struct Counter {
        std::weak_ptr<tamsin::Model> model;
        int count = 0;
    };
    static std::map<std::string, Counter> counters;
    std::lock_guard<std::mutex> guard(g_lock);
    Counter& counter = counters[bundlePath];
    if (model && (counter.model.expired() || counter.model.lock() != model)) {
        if (counter.model.expired() && counter.count > 0) {
            counter.count = 0; // the host that made the earlier ones is gone
        }
        counter.model = model;
    }
    return ++counter.count;
}

void Journal(const std::string& line)
{
    const char* path = std::getenv("TAMSIN_JOURNAL");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

class JournalStub final : public tamsin::stubs::StubPlugin {
public:
    explicit JournalStub(const tamsin::Bundle& bundle) : StubPlugin(bundle)
    {
        const std::optional<std::string> path = bundle.pathForResource("Answers", "plist");
        int error = 0;
        if (!path || vf::plist::Read(*path, m_answers, error) != vf::plist::ReadStatus::Ok ||
            !m_answers.isDictionary()) {
            m_answers = vf::plist::Value::Dictionary();
        }
    }

    ~JournalStub() override
    {
        for (std::thread& worker : m_workers) {
            worker.join();
        }
        if (m_instance != 0) {
            record("destroyed");
        }
    }

    bool initWithModel(const std::shared_ptr<tamsin::Model>& model) noexcept override
    {
        record("initWithModel", model);
        StubPlugin::initWithModel(model);
        return flag("initWithModel", true);
    }

    bool isPluginValid() noexcept override
    {
        record("isPluginValid");
        return flag("isPluginValid", true);
    }

    QWidget* contentView() noexcept override
    {
        record("contentView");
        if (!flag("contentView", true)) {
            return nullptr;
        }
        QWidget* view = StubPlugin::contentView();
        run("onShow");
        return view;
    }

    void reloadPreviousViewSettings() noexcept override { record("reloadPreviousViewSettings"); }
    void performButton1Action() noexcept override { record("performButton1Action"); }

    bool performButton2Action() noexcept override
    {
        record("performButton2Action");
        run("onButton2");
        return flag("performButton2Action", false);
    }

    bool performButton3Action() noexcept override
    {
        record("performButton3Action");
        return flag("performButton3Action", false);
    }

    std::optional<vf::plist::Value> model() noexcept override
    {
        record("model");
        if (const vf::plist::Value* answer = m_answers.find("model")) {
            return *answer;
        }
        return std::nullopt;
    }

    bool needToShowQuitSheet() noexcept override
    {
        record("needToShowQuitSheet");
        return flag("needToShowQuitSheet", false);
    }

    std::optional<tamsin::QuitSheetTexts> stringsForQuitSheet() noexcept override
    {
        record("stringsForQuitSheet");
        const vf::plist::Value* texts = m_answers.find("stringsForQuitSheet");
        if (texts == nullptr || !texts->isDictionary()) {
            return std::nullopt;
        }
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (const std::string* value = texts->findString(key)) {
                return *value;
            }
            return std::nullopt;
        };
        tamsin::QuitSheetTexts result;
        result.title = text("Title").value_or("");
        result.description = text("Description").value_or("");
        result.defaultButton = text("Default Button").value_or("");
        result.alternateButton1 = text("Alternate Button1");
        result.alternateButton2 = text("Alternate Button2");
        return result;
    }

private:
    void record(const std::string& message, const std::shared_ptr<tamsin::Model>& model = nullptr)
    {
        if (m_instance == 0) {
            m_instance = NextInstance(bundle().bundlePath(), model ? model : m_model);
        }
        Journal(bundleName() + "#" + std::to_string(m_instance) + " " + message);
    }

    bool flag(const char* key, bool fallback) const
    {
        const vf::plist::Value* value = m_answers.find(key);
        return value != nullptr ? value->asBoolean().value_or(fallback) : fallback;
    }

    void run(const char* key)
    {
        const vf::plist::Value* actions = m_answers.find(key);
        if (actions == nullptr || !m_model) {
            return;
        }
        const std::shared_ptr<tamsin::Observer> observer = m_model->observer();
        for (const vf::plist::Value& item : actions->items()) {
            const std::string* action = item.asString();
            if (action == nullptr) {
                continue;
            }
            if (*action == "continueToNextPlugin" && observer) {
                observer->continueToNextPlugin();
            } else if (*action == "goToPreviousPlugin" && observer) {
                observer->goToPreviousPlugin();
            } else if (*action == "postLoadNext") {
                tamsin::NotificationCenter::defaultCenter().postNotificationName(tamsin::kLoadNextPluginNotification);
            } else if (*action == "postLoadNextFromWorker") {
                m_workers.emplace_back([] {
                    tamsin::NotificationCenter::defaultCenter().postNotificationName(
                        tamsin::kLoadNextPluginNotification);
                });
            } else if (*action == "loadNextTwiceFromWorkers") {
                for (int i = 0; i < 2; ++i) {
                    m_workers.emplace_back([] {
                        tamsin::NotificationCenter::defaultCenter().postNotificationName(
                            tamsin::kLoadNextPluginNotification);
                    });
                }
            } else if (action->rfind("jump:", 0) == 0 && observer) {
                observer->loadPluginNamed(action->substr(5));
            } else if (*action == "disableCloseButton" && observer) {
                observer->setWindoCloseButtonEnabled(false);
            } else if (*action == "setWithoutConnection") {
                tamsin::updateUserSettings("ZEAWithoutConnection", "yes");
            } else if (*action == "journalTemporaryFolder") {
                record("temporary folder " + m_model->stringValue(tamsin::kInstallerTempFolderKey).value_or(""));
            }
        }
    }

    vf::plist::Value m_answers;
    int m_instance = 0;
    std::vector<std::thread> m_workers;
};

} // namespace

TAMSIN_PLUGIN(JournalStub)
