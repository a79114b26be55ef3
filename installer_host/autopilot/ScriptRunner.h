// The autopilot's script runner: drives a running host from a JSON script,
// step by step, from a timer (so it keeps working inside modal dialogs).
//
// A script is a JSON array of steps (or an object with the array under
// "steps"). Each step has an optional "label", an optional "timeout" in
// seconds (default 60) and exactly one action:
//   {"click": "<objectName>"}        waits until the one visible widget of that
//                                     name is enabled, then clicks it
//   {"waitEnabled": "<objectName>"}   waits until it is visible and enabled
//   {"waitPlugin": "<Name.plugin>"}   waits until that plug-in is the current
//                                     one and the host is idle
//   {"grab": "<file stem>"}           saves the installer window as <shots>/<stem>.png
//   {"answerAlert": "<button title>"} waits for an alert and presses that button
//   {"table": "<objectName>"}         waits until that table (or list) is
//                                     visible, then prints one line per row
//                                     on standard error: "autopilot: table
//                                     <name>: <cell> | <cell> ...", a tick
//                                     box as "[x]" or "[ ]"
//   {"waitFile": "<path>"}            waits until that file exists (a peer of the
//                                     run, e.g. a held download, says it is ready)
//   {"waitExit": true}                waits until the installer ends
// Widgets are found by objectName among every window; more than one visible
// widget of a name is an error. An alert that shows up while another step
// runs fails the script.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <string>
#include <vector>

namespace tamsin {

class Host;

class ScriptRunner final : public QObject {
public:
    struct Step {
        QString label;
        QString action; // click, waitEnabled, waitPlugin, grab, answerAlert, table, waitFile, waitExit
        QString argument;
        std::chrono::milliseconds timeout{60000};
    };

    // Parses `json`; false with a reason when it is not a valid script.
    static bool Parse(const QByteArray& json, std::vector<Step>& steps, QString& reason);

    ScriptRunner(Host& host, std::vector<Step> steps, QString shotsFolder);

    // Begins running (from the event loop).
    void start();
    // Called once the host's event loop has ended: true when the script
    // reached its end (a waitExit passes here). Prints the failure otherwise.
    bool finish();

    bool failed() const { return m_failed; }

private:
    void tick();
    bool runStep(const Step& step, QString& failure);
    void fail(const QString& reason);
    void advance();

    Host& m_host;
    std::vector<Step> m_steps;
    QString m_shots;
    size_t m_index = 0;
    bool m_failed = false;
    std::chrono::steady_clock::time_point m_stepStarted;
    QTimer m_timer;
};

} // namespace tamsin
