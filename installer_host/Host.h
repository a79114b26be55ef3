// The installer host inside one process: the window, its header, the
// observer, the controller and the step list, wired together and started in
// the designed order (controller init, observer wake-up, controller wake-up,
// then the step list: plug-in folder, flow file, first load).
#pragma once

#include <functional>
#include <memory>

#include "installer_host/kit/Bundle.h"

namespace tamsin {

class CILangParser;
class InstallerListModel;
class ZEAController;
class ZEAHeaderView;
class ZEAInstallerListViewHandler;
class ZEAMainWindow;
class ZEAObserver;

struct HostOptions {
    Bundle bundle;                   // the host bundle (Tamsin.app)
    CILangParser* strings = nullptr; // default: CILangParser::singletonObject()
    std::function<void()> terminate; // default: QCoreApplication::quit()
};

class Host {
public:
    explicit Host(HostOptions options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void start();
    // Ends the host at once (no sheet, no plug-in call; the autopilot's
    // failure path): later flow requests and alert answers are dropped.
    void abandon();

    ZEAMainWindow& window() { return *m_window; }
    ZEAController& controller() { return *m_controller; }
    ZEAObserver& observer() { return *m_observer; }
    ZEAInstallerListViewHandler& listHandler() { return *m_listHandler; }
    InstallerListModel& listModel() { return *m_listModel; }

private:
    void refreshList();

    HostOptions m_options;
    std::unique_ptr<ZEAMainWindow> m_window;
    std::unique_ptr<ZEAHeaderView> m_header;
    std::unique_ptr<ZEAObserver> m_observer;
    std::unique_ptr<ZEAController> m_controller;
    std::unique_ptr<ZEAInstallerListViewHandler> m_listHandler;
    InstallerListModel* m_listModel = nullptr; // owned by the window's outline
};

// Hooks of the program (the autopilot): `started` runs once the host has
// started, `ended` after its event loop with the loop's status, and gives
// the process's exit status.
struct HostHooks {
    std::function<void(Host&)> started;
    std::function<int(Host&, int status)> ended;
};

// The program: checker, settings, trace log, then the window and the event
// loop. Returns the process's exit status; SIGTERM and SIGINT end the host
// in order, with the status 128 + the signal's number.
int RunHostProgram(int argc, char** argv, const HostHooks& hooks = {});

} // namespace tamsin
