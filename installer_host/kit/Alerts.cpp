/*
 * Turns an Alert into a Qt message box and the pressed button into one of the three return codes.
 * Callers enter through the free functions at the end, which forward to the presenter in force: an
 * installed one, or else the static Qt presenter. Both Qt paths build the box the same way and
 * read the answer the same way; they differ in whether the call waits in exec() or hands the
 * answer to a callback once the box has finished.
 */
#include "installer_host/kit/Alerts.h"

#include <atomic>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace tamsin {

namespace {

// Buttons added to one box, kept so that the clicked one can be told by its address. The box owns
// them; a pointer stays null when the alert asks for no such button.
struct Buttons {
    QPushButton* defaultButton = nullptr;
    QPushButton* alternateButton = nullptr;
    QPushButton* otherButton = nullptr;
};

Buttons Fill(QMessageBox& box, const Alert& alert)
{
    box.setObjectName("tamsinAlert");
    switch (alert.style) {
    case Alert::Style::Critical: box.setIcon(QMessageBox::Critical); break;
    case Alert::Style::Warning: box.setIcon(QMessageBox::Warning); break;
    case Alert::Style::Informational: box.setIcon(QMessageBox::Information); break;
    }
    box.setText(QString::fromStdString(alert.title));
    box.setInformativeText(QString::fromStdString(alert.message));
    Buttons buttons;
    const QString defaultTitle =
        alert.defaultButton.empty() ? QStringLiteral("OK") : QString::fromStdString(alert.defaultButton);
    buttons.defaultButton = box.addButton(defaultTitle, QMessageBox::AcceptRole);
    buttons.defaultButton->setObjectName("alertDefaultButton");
    if (alert.alternateButton) {
        buttons.alternateButton =
            box.addButton(QString::fromStdString(*alert.alternateButton), QMessageBox::RejectRole);
        buttons.alternateButton->setObjectName("alertAlternateButton");
    }
    if (alert.otherButton) {
        buttons.otherButton = box.addButton(QString::fromStdString(*alert.otherButton), QMessageBox::ActionRole);
        buttons.otherButton->setObjectName("alertOtherButton");
    }
    box.setDefaultButton(buttons.defaultButton);
    // Set explicitly because Qt would otherwise take a lone RejectRole button, here the alternate
    // one, as the escape button.
    box.setEscapeButton(buttons.defaultButton);
    return buttons;
}

// Compares addresses because the result of exec() is not a usable code for custom buttons. No
// clicked button counts as the default answer.
int Answer(const QMessageBox& box, const Buttons& buttons)
{
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked != nullptr && clicked == buttons.alternateButton) {
        return kAlertAlternateReturn;
    }
    if (clicked != nullptr && clicked == buttons.otherButton) {
        return kAlertOtherReturn;
    }
    return kAlertDefaultReturn;
}

class QtAlertPresenter final : public AlertPresenter {
public:
    int runModal(const Alert& alert) override
    {
        QMessageBox box;
        const Buttons buttons = Fill(box, alert);
        box.exec();
        return Answer(box, buttons);
    }

    void beginSheet(const Alert& alert, QWidget* window, std::function<void(int)> done) override
    {
        // On the heap because the box outlives this call; WA_DeleteOnClose frees it after it
        // closes.
        auto* box = new QMessageBox(window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Without a parent window there is nothing to be window-modal to, so the box blocks the
        // whole application instead.
        box->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
        const Buttons buttons = Fill(*box, alert);
        // The lambda holds its own copies of the button pointers and the callback, as the locals
        // are gone by the time the box finishes.
        QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)](int) {
            const int answer = Answer(*box, buttons);
            if (done) {
                done(answer);
            }
        });
        box->open();
    }
};

QtAlertPresenter g_qtPresenter;
// Null means the Qt presenter. The atomic covers only the pointer, so an installed presenter must
// stay alive while it can still be called.
std::atomic<AlertPresenter*> g_presenter{nullptr};

} // namespace

AlertPresenter::~AlertPresenter() = default;

AlertPresenter& alertPresenter()
{
    AlertPresenter* presenter = g_presenter.load();
    return presenter != nullptr ? *presenter : g_qtPresenter;
}

void setAlertPresenter(AlertPresenter* presenter)
{
    g_presenter.store(presenter);
}

int runAlertPanel(const Alert& alert)
{
    return alertPresenter().runModal(alert);
}

void beginAlertSheet(const Alert& alert, QWidget* window, std::function<void(int)> done)
{
    alertPresenter().beginSheet(alert, window, std::move(done));
}

} // namespace tamsin
