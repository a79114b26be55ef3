// tamsin-autopilot: the installer host driven by a script, for headless runs
// and screenshots.
//
//   tamsin-autopilot --script <file.json> [--shots <folder>] [Qt options]
//
// Exit status: the host's (0 once the script has run to its end), 2 when a
// step fails ("autopilot: step <n> (<label>): <reason>" on standard error) or
// the script cannot be read.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QFile>

#include "installer_host/Host.h"
#include "installer_host/autopilot/ScriptRunner.h"

int main(int argc, char** argv)
{
    QString scriptPath;
    QString shots;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            scriptPath = QString::fromLocal8Bit(argv[++i]);
        } else if (i > 0 && std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shots = QString::fromLocal8Bit(argv[++i]);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (scriptPath.isEmpty()) {
        std::fprintf(stderr, "usage: tamsin-autopilot --script <file.json> [--shots <folder>]\n");
        return 2;
    }
    QFile file(scriptPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "autopilot: cannot read %s\n", scriptPath.toLocal8Bit().constData());
        return 2;
    }
    std::vector<tamsin::ScriptRunner::Step> steps;
    QString reason;
    if (!tamsin::ScriptRunner::Parse(file.readAll(), steps, reason)) {
        std::fprintf(stderr, "autopilot: %s\n", reason.toUtf8().constData());
        return 2;
    }
    rest.push_back(nullptr);
    int restCount = static_cast<int>(rest.size()) - 1;

    std::unique_ptr<tamsin::ScriptRunner> runner;
    tamsin::HostHooks hooks;
    hooks.started = [&](tamsin::Host& host) {
        runner = std::make_unique<tamsin::ScriptRunner>(host, steps, shots);
        runner->start();
    };
    hooks.ended = [&](tamsin::Host&, int status) {
        const bool complete = runner->finish();
        runner.reset();
        return complete ? status : 2;
    };
    return tamsin::RunHostProgram(restCount, rest.data(), hooks);
}
