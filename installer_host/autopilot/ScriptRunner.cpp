/*
 * Plays a script of steps against the running installer and reports whether it got through.
 * Parse() turns the JSON into steps, start() sets off a timer, and on each tick the current step
 * is tried once: it passes and the next one starts, it fails, or it is tried again until its
 * timeout. Clicks are posted to the event loop after the runner has moved on, so the next step
 * deals with whatever the click opens. The first failure is printed, abandons the host and exits
 * with code 2. Once the installer has ended, finish() gives the result.
 */
#include "installer_host/autopilot/ScriptRunner.h"

#include <cstdio>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>

#include "installer_host/Host.h"
#include "installer_host/ZEAController.h"
#include "installer_host/ZEAMainWindow.h"

namespace tamsin {

namespace {

constexpr int kTickMs = 10;
// The names a step may use as its action key. Each one except waitExit takes a text; a new name
// needs a branch in runStep() too, or its step waits until the timeout.
const char* const kActions[] = {"click",       "waitEnabled", "waitPlugin", "grab",
                                "answerAlert", "table",       "waitFile",   "waitExit"};

// Looks at the top-level widgets and at all their descendants, so parts of dialogs are found as
// well as those of the main window. Hidden widgets are left out, which lets a step wait for its
// widget to appear.
std::vector<QWidget*> VisibleWidgetsNamed(const QString& name)
{
    std::vector<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && top->isVisible()) {
            found.push_back(top);
        }
        for (QWidget* child : top->findChildren<QWidget*>(name)) {
            if (child->isVisible()) {
                found.push_back(child);
            }
        }
    }
    return found;
}

// The one visible widget named `name`; none while there is none, and none
// with `failure` set when there are several.
QWidget* VisibleWidgetNamed(const QString& name, QString& failure)
{
    const std::vector<QWidget*> widgets = VisibleWidgetsNamed(name);
    if (widgets.size() > 1) {
        failure = QStringLiteral("%1 visible widgets are named \"%2\"").arg(widgets.size()).arg(name);
        return nullptr;
    }
    return widgets.empty() ? nullptr : widgets.front();
}

// Searches below the top-level widgets too, as a message box may also be found through its parent.
// With several open, the first one met is returned.
QMessageBox* VisibleAlert()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top); box != nullptr && box->isVisible()) {
            return box;
        }
        for (QMessageBox* box : top->findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                return box;
            }
        }
    }
    return nullptr;
}

// One line per row of the view's model: each column's text, a column that
// carries a tick box as "[x]" or "[ ]" before its text.
void PrintRows(const QString& name, const QAbstractItemView& view)
{
    const QAbstractItemModel* model = view.model();
    if (model == nullptr) {
        return;
    }
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            QString cell = model->data(index, Qt::DisplayRole).toString();
            const QVariant tick = model->data(index, Qt::CheckStateRole);
            // Columns without a tick box give no valid value here. A ticked "Drivers" prints as
            // "[x] Drivers"; a partly ticked box prints as "[ ]".
            if (tick.isValid()) {
                const QString box = tick.toInt() == Qt::Checked ? QStringLiteral("[x]") : QStringLiteral("[ ]");
                cell = cell.isEmpty() ? box : box + QLatin1Char(' ') + cell;
            }
            cells << cell;
        }
        std::fprintf(stderr, "autopilot: table %s: %s\n", name.toUtf8().constData(),
                     cells.join(QStringLiteral(" | ")).toUtf8().constData());
    }
    std::fflush(stderr);
}

// Button texts can hold a mark for the keyboard shortcut: "&OK" becomes "OK". Scripts give the
// text without it.
QString Plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// Clicks from the event loop, so a dialog the click opens runs its own loop
// outside the runner's tick.
void ClickLater(QWidget* widget)
{
    // The widget may be destroyed before the event loop gets to the click, so it is held by a
    // guarded pointer.
    QPointer<QWidget> target(widget);
    QTimer::singleShot(0, widget, [target] {
        if (!target) {
            return;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(target.data())) {
            button->click();
            return;
        }
        // A widget that is no button gets a real mouse press and release at its centre, for
        // example at (50, 10) in a widget of 100 by 20.
        const QPointF centre(target->width() / 2.0, target->height() / 2.0);
        const QPointF global = target->mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        // Handling the press may have destroyed the widget, so it is checked again before the
        // release.
        if (target) {
            QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(target, &release);
        }
    });
}

} // namespace

// Accepts a bare array or an object with a "steps" array. On failure `reason` is set, and `steps`
// may already hold the steps read before the bad one, so it is to be used only after true.
bool ScriptRunner::Parse(const QByteArray& json, std::vector<Step>& steps, QString& reason)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull()) {
        reason = QStringLiteral("the script is not JSON: ") + error.errorString();
        return false;
    }
    QJsonArray array;
    if (document.isArray()) {
        array = document.array();
    } else if (document.object().value("steps").isArray()) {
        array = document.object().value("steps").toArray();
    } else {
        reason = QStringLiteral("the script holds no array of steps");
        return false;
    }
    steps.clear();
    for (int i = 0; i < array.size(); ++i) {
        // An entry that is not an object reads as an empty one and is turned down below for having
        // no action.
        const QJsonObject object = array.at(i).toObject();
        Step step;
        // A step without a label is named by its place, counted from 1: the third becomes "step
        // 3".
        step.label = object.value("label").toString(QStringLiteral("step %1").arg(i + 1));
        int actions = 0;
        for (const char* action : kActions) {
            if (!object.contains(QLatin1String(action))) {
                continue;
            }
            ++actions;
            step.action = QLatin1String(action);
            const QJsonValue value = object.value(QLatin1String(action));
            // A value that is not a string counts as empty, so a number or true is turned down,
            // except for waitExit, which needs no text.
            step.argument = value.isString() ? value.toString() : QString();
            if (step.action != QLatin1String("waitExit") && step.argument.isEmpty()) {
                reason = QStringLiteral("step %1 (%2): \"%3\" needs a text").arg(i + 1).arg(step.label, step.action);
                return false;
            }
        }
        // Unknown keys are ignored, so a misspelt action counts as none and is caught here, as are
        // two actions in one step.
        if (actions != 1) {
            reason = QStringLiteral("step %1 (%2): exactly one action is needed").arg(i + 1).arg(step.label);
            return false;
        }
        if (object.contains("timeout")) {
            // Text or another wrong type reads as -1 and is refused along with zero and negative
            // numbers. 2.5 seconds become 2500 ms; without the key, the step keeps its default.
            const double seconds = object.value("timeout").toDouble(-1);
            if (seconds <= 0) {
                reason =
                    QStringLiteral("step %1 (%2): the timeout must be a positive number").arg(i + 1).arg(step.label);
                return false;
            }
            step.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        }
        steps.push_back(step);
    }
    return true;
}

ScriptRunner::ScriptRunner(Host& host, std::vector<Step> steps, QString shotsFolder)
    : m_host(host), m_steps(std::move(steps)), m_shots(std::move(shotsFolder))
{
    m_timer.setInterval(kTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

void ScriptRunner::start()
{
    m_stepStarted = std::chrono::steady_clock::now();
    m_timer.start();
}

void ScriptRunner::advance()
{
    ++m_index;
    // The clock restarts for each step, so time left over from one step does not carry over to the
    // next.
    m_stepStarted = std::chrono::steady_clock::now();
    if (m_index >= m_steps.size()) {
        m_timer.stop();
    }
}

void ScriptRunner::fail(const QString& reason)
{
    // Only the first failure is reported; a later one would be a consequence of it.
    if (m_failed) {
        return;
    }
    m_failed = true;
    m_timer.stop();
    // tick() and finish() call this only while a step is left, so there is a step to name; with an
    // empty script the index would be out of range.
    const Step& step = m_steps[std::min(m_index, m_steps.size() - 1)];
    std::fprintf(stderr, "autopilot: step %zu (%s): %s\n", m_index + 1, step.label.toUtf8().constData(),
                 reason.toUtf8().constData());
    std::fflush(stderr);
    // The host is told first, so that requests and late alert answers are dropped while the
    // application exits.
    m_host.abandon();
    QCoreApplication::exit(2);
}

void ScriptRunner::tick()
{
    // Also covers an empty script: the first tick just stops the timer.
    if (m_failed || m_index >= m_steps.size()) {
        m_timer.stop();
        return;
    }
    const Step step = m_steps[m_index];
    if (step.action != QLatin1String("answerAlert")) {
        // An alert the script does not expect could block the flow, so it ends the run at once
        // with its text instead of letting the step time out.
        if (QMessageBox* alert = VisibleAlert()) {
            fail(QStringLiteral("unexpected alert \"%1\" (%2)").arg(Plain(alert->text()), alert->informativeText()));
            return;
        }
    }
    QString failure;
    const bool done = runStep(step, failure);
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    if (done) {
        return; // runStep advanced
    }
    // Checked after the attempt, so a step that becomes ready just at its limit still passes. The
    // steady clock is not affected by changes to the system time.
    if (std::chrono::steady_clock::now() - m_stepStarted > step.timeout) {
        fail(QStringLiteral("timed out after %1 s").arg(step.timeout.count() / 1000.0));
    }
}

// Tries the step once, without waiting. True means it passed and advance() was called; false with
// an empty `failure` means try again on the next tick; a filled `failure` ends the run.
bool ScriptRunner::runStep(const Step& step, QString& failure)
{
    const QString& action = step.action;
    if (action == QLatin1String("click") || action == QLatin1String("waitEnabled")) {
        QWidget* widget = VisibleWidgetNamed(step.argument, failure);
        // A widget that is missing or disabled is waited for; several with the same name are a
        // failure, set by VisibleWidgetNamed().
        if (widget == nullptr || !widget->isEnabled()) {
            return false;
        }
        // Moves on before the click is posted, so an alert opened by the click meets the next
        // step, which has to be answerAlert.
        advance();
        if (action == QLatin1String("click")) {
            ClickLater(widget);
        }
        return true;
    }
    if (action == QLatin1String("waitPlugin")) {
        ZEAController& controller = m_host.controller();
        // The name alone is not enough: the plug-in must be loaded and the controller idle, so
        // that the next step does not act in the middle of a change.
        if (controller.pluginName() == step.argument.toStdString() && controller.currentPlugin() &&
            !controller.isBusy()) {
            advance();
            return true;
        }
        return false;
    }
    if (action == QLatin1String("grab")) {
        if (m_shots.isEmpty()) {
            failure = QStringLiteral("no --shots folder was given");
            return false;
        }
        if (!QDir().mkpath(m_shots)) {
            failure = QStringLiteral("cannot make the folder %1").arg(m_shots);
            return false;
        }
        // The argument is the file name without its ending: "welcome" is saved as welcome.png. The
        // picture shows the main window, not separate dialogs.
        const QString file = QDir(m_shots).filePath(step.argument + QStringLiteral(".png"));
        if (!m_host.window().grab().save(file, "PNG")) {
            failure = QStringLiteral("cannot write %1").arg(file);
            return false;
        }
        advance();
        return true;
    }
    if (action == QLatin1String("table")) {
        const QWidget* widget = VisibleWidgetNamed(step.argument, failure);
        if (widget == nullptr) {
            return false;
        }
        const auto* view = qobject_cast<const QAbstractItemView*>(widget);
        // A widget of another kind will not turn into a table, so this fails at once instead of
        // waiting.
        if (view == nullptr) {
            failure = QStringLiteral("\"%1\" shows no table").arg(step.argument);
            return false;
        }
        PrintRows(step.argument, *view);
        advance();
        return true;
    }
    if (action == QLatin1String("answerAlert")) {
        QMessageBox* alert = VisibleAlert();
        if (alert == nullptr) {
            return false;
        }
        QStringList titles;
        for (QAbstractButton* button : alert->buttons()) {
            // The button is found by its whole text, case included.
            if (Plain(button->text()) == step.argument) {
                advance();
                ClickLater(button);
                return true;
            }
            titles << Plain(button->text());
        }
        // The alert is up but lacks the button, so waiting would not help; the titles it does have
        // are listed for the script's writer.
        failure = QStringLiteral("the alert has no button \"%1\" (it has: %2)").arg(step.argument, titles.join(", "));
        return false;
    }
    if (action == QLatin1String("waitFile")) {
        if (!QFileInfo::exists(step.argument)) {
            return false;
        }
        advance();
        return true;
    }
    // waitExit: passes when the installer ends (finish()).
    return false;
}

// To be called when the installer has ended. True means that all steps passed.
bool ScriptRunner::finish()
{
    m_timer.stop();
    if (m_failed) {
        return false;
    }
    // The end of the installer is what waitExit waits for, so it passes here. With three steps and
    // waitExit last, the index goes from 2 to 3 and the run succeeds.
    if (m_index < m_steps.size() && m_steps[m_index].action == QLatin1String("waitExit")) {
        ++m_index;
    }
    // Steps are still open, either because the installer ended too early or because some follow
    // waitExit; both count as a failure.
    if (m_index < m_steps.size()) {
        fail(QStringLiteral("the installer ended"));
        return false;
    }
    return true;
}

} // namespace tamsin
