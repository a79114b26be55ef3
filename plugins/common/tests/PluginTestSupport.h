// Shared pieces of the plug-ins' pane tests: an observer that records what a
// pane asks of the host, waiting on the Qt event loop, the configuration item
// of a test, property lists read back by Python's plistlib, and standard
// output captured while a pane runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer_host/kit/Bundle.h"
#include "installer_host/kit/CILangParser.h"
#include "installer_host/kit/Observer.h"
#include "platform/config/Config.h"
#include "platform/plist/PList.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/web/Json.h"

namespace PluginTest {

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void Spin(int ms)
{
    WaitFor([] { return false; }, ms);
}

// The host's side as a pane sees it: every call recorded in order.
class RecordingObserver final : public tamsin::Observer {
public:
    explicit RecordingObserver(const tamsin::Bundle& hostBundle) : m_parser(hostBundle)
    {
        m_window.setObjectName("installerWindow");
    }

    std::vector<std::string> calls;

    void setIsButton1Enabled(bool on) override { enable(0, "Cancel", on); }
    void setIsButton2Enabled(bool on) override { enable(1, "Next", on); }
    void setIsButton3Enabled(bool on) override { enable(2, "Back", on); }
    bool isButton1Enabled() const override { return m_enabled[0]; }
    bool isButton2Enabled() const override { return m_enabled[1]; }
    bool isButton3Enabled() const override { return m_enabled[2]; }
    void setIsButton1Hidden(bool hidden) override { hide(0, "Cancel", hidden); }
    void setIsButton2Hidden(bool hidden) override { hide(1, "Next", hidden); }
    void setIsButton3Hidden(bool hidden) override { hide(2, "Back", hidden); }
    bool isButton1Hidden() const override { return m_hidden[0]; }
    bool isButton2Hidden() const override { return m_hidden[1]; }
    bool isButton3Hidden() const override { return m_hidden[2]; }
    void setButton1Title(const std::string& t) override { calls.push_back("Cancel title " + t); }
    void setButton2Title(const std::string& t) override { calls.push_back("Next title " + t); }
    void setButton3Title(const std::string& t) override { calls.push_back("Back title " + t); }
    std::string button1Title() const override { return "Cancel"; }
    std::string button2Title() const override { return "Next >"; }
    std::string button3Title() const override { return "< Back"; }
    void setPanelTitle(const std::string& t) override { calls.push_back("panel title " + t); }
    void setPanelSubTitle(const std::string& t) override { calls.push_back("panel subtitle " + t); }
    void setInnerPaneTitleColor(const QColor&) override {}
    void setInnerPaneSubTitleColor(const QColor&) override {}
    void setHeaderViewVisible(bool) override {}
    void loadPluginNamed(const std::string& name) override { calls.push_back("load " + name); }
    void goBackToPluginAfterIndex(int) override { calls.push_back("go back"); }
    void continueToPluginAfterIndex(int) override { calls.push_back("continue"); }
    void continueToNextPlugin() override { calls.push_back("next plug-in"); }
    void goToPreviousPlugin() override { calls.push_back("previous plug-in"); }
    void updateContentView(QWidget*) override {}
    QWidget* contentView() const override { return nullptr; }
    QWidget* modalWindow() const override { return const_cast<QWidget*>(&m_window); }
    void setWindoCloseButtonEnabled(bool) override {}
    void closeWindow() override { calls.push_back("close window"); }
    void quitApplication() override { calls.push_back("quit"); }
    void terminateApplication() override { calls.push_back("terminate"); }
    tamsin::CILangParser& getLangParser() override { return m_parser; }
    bool hasFRECompleted() const override { return true; }
    void enableInstallerWindow() override {}

private:
    void enable(int button, const char* name, bool on)
    {
        m_enabled[button] = on;
        calls.push_back(std::string(name) + (on ? " on" : " off"));
    }
    void hide(int button, const char* name, bool hidden)
    {
        m_hidden[button] = hidden;
        calls.push_back(std::string(name) + (hidden ? " hidden" : " shown"));
    }
    bool m_enabled[3] = {true, true, true};
    bool m_hidden[3] = {false, false, false};
    tamsin::CILangParser m_parser;
    QWidget m_window;
};

// Writes the configuration item `entries` (key, value) to `path`, points
// VELMORA_CONFIG at it and loads it for this process.
inline void UseConfiguration(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    vf::plist::Value item = vf::plist::Value::Dictionary();
    for (const auto& [key, value] : entries) item.set(key, vf::plist::Value::String(value));
    int error = 0;
    ASSERT_TRUE(vf::plist::WriteXmlFile(path, item, 0600, error));
    ::setenv("VELMORA_CONFIG", path.c_str(), 1);
    ASSERT_TRUE(vf::config::LoadForProcess("plugins-test"));
}

// A property list as Python's plistlib reads it, as JSON (dates and data as
// text); nothing when plistlib refuses the file.
inline std::optional<VFTestbed::Json> ReadWithPlistlib(const std::string& path)
{
    static const char* const kScript = "import json, plistlib, sys\n"
                                       "with open(sys.argv[1], 'rb') as f:\n"
                                       "    value = plistlib.load(f)\n"
                                       "print(json.dumps(value, default=str))\n";
    const VFTest::RunResult run = VFTest::Run({"/usr/bin/python3", "-c", kScript, path});
    VFTestbed::Json json;
    if (run.status != 0 || !VFTestbed::ParseJson(run.out, json)) return std::nullopt;
    return json;
}

// Standard output of this process goes to a file while the object lives.
class CapturedStdout {
public:
    explicit CapturedStdout(const std::string& path) : m_path(path)
    {
        std::fflush(stdout);
        m_saved = ::dup(1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~CapturedStdout() { restore(); }
    // Ends the capture and gives what was written.
    std::string take()
    {
        restore();
        return VFTest::ReadText(m_path);
    }

private:
    void restore()
    {
        if (m_saved < 0) return;
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved = -1;
};

// Saves a picture of `widget` as <artefacts>/<name>.png (the folder comes from
// $VF_SCREENSHOT_DIR; nothing without it).
inline bool SaveScreenshot(QWidget* widget, const std::string& name)
{
    const char* folder = std::getenv("VF_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') return false;
    std::filesystem::create_directories(folder);
    return widget->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

} // namespace PluginTest
