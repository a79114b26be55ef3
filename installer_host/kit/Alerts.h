// Alerts of the installer: panels (application-modal, the call waits for the
// answer) and sheets (window-modal, the answer comes later). The host and the
// plug-ins show every alert through the one presenter of the process, which
// is Qt's QMessageBox unless a test or the autopilot installs another one.
//
// Answers follow the designed return codes: 1 the default button, 0 the
// alternate button, -1 the other button. Escape (or closing the box) counts
// as the default button.
//
// The Qt presenter names its widgets for scripted runs: the box is
// "tamsinAlert", its buttons "alertDefaultButton", "alertAlternateButton" and
// "alertOtherButton".
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tamsin {

enum AlertReturn : int {
    kAlertDefaultReturn = 1,
    kAlertAlternateReturn = 0,
    kAlertOtherReturn = -1,
};

struct Alert {
    enum class Style { Critical, Warning, Informational };
    Style style = Style::Critical;
    std::string title;         // the bold text
    std::string message;       // the informative text below it
    std::string defaultButton; // "" reads "OK"
    std::optional<std::string> alternateButton;
    std::optional<std::string> otherButton;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter();
    // Shows a panel and waits (inside a nested event loop) for the answer.
    virtual int runModal(const Alert& alert) = 0;
    // Shows a sheet on `window` and returns at once; `done` runs on the GUI
    // thread with the answer.
    virtual void beginSheet(const Alert& alert, QWidget* window, std::function<void(int answer)> done) = 0;
};

// The process's presenter.
AlertPresenter& alertPresenter();
// Installs `presenter` (not owned; null restores Qt's).
void setAlertPresenter(AlertPresenter* presenter);

// Shorthands for the process's presenter.
int runAlertPanel(const Alert& alert);
void beginAlertSheet(const Alert& alert, QWidget* window, std::function<void(int answer)> done);

} // namespace tamsin
