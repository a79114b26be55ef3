// ConnectionType.plugin: asks how the printer is connected. Its model answer
// is {"ConnectionType": "USB" | "Net" | "WithoutConnection"} from the radio
// buttons "connectionUSB", "connectionNetwork" (the default) and
// "connectionNone"; the line "connectionChosen" says which one is chosen.
#include <QLayout>
#include <QRadioButton>

#include "testbed/plugins/common/StubPlugin.h"

namespace {

// Offers three radio buttons and reports the pick as the model answer. The buttons themselves hold
// the state: chosen() reads them for both model() and refreshView(), so the answer and the pane's
// line agree. The base class calls fillView() when it builds the pane and refreshView() on each
// showing; a toggled button also calls refreshView().
class ConnectionTypeStub final : public tamsin::stubs::StubPlugin {
public:
    explicit ConnectionTypeStub(const tamsin::Bundle& bundle) : StubPlugin(bundle) {}

    std::optional<vf::plist::Value> model() noexcept override
    {
        vf::plist::Value answer = vf::plist::Value::Dictionary();
        answer.set("ConnectionType", vf::plist::Value::String(chosen()));
        return answer;
    }

protected:
    void fillView(QWidget* view) override
    {
        AddLine(view, "connectionQuestion")->setText(QStringLiteral("How is the printer connected?"));
        m_usb = new QRadioButton(QStringLiteral("USB"), view);
        m_usb->setObjectName("connectionUSB");
        m_network = new QRadioButton(QStringLiteral("Network"), view);
        m_network->setObjectName("connectionNetwork");
        m_none = new QRadioButton(QStringLiteral("Without a connection"), view);
        m_none->setObjectName("connectionNone");
        // Checked before the signals are connected, so this first toggle doesn't reach
        // refreshView() while m_chosen is still null.
        m_network->setChecked(true);
        for (QRadioButton* button : {m_usb.data(), m_network.data(), m_none.data()}) {
            view->layout()->addWidget(button);
            QObject::connect(button, &QRadioButton::toggled, view, [this] { refreshView(); });
        }
        m_chosen = AddLine(view, "connectionChosen");
    }

    void refreshView() override
    {
        if (m_chosen) {
            m_chosen->setText(QString::fromStdString("Connection chosen: " + ConnectionText(chosen())));
        }
    }

private:
    // Falls back to "Net" when neither other button is checked. That covers a model() call before
    // the pane is built or after it is deleted, when the QPointers are null.
    std::string chosen() const
    {
        if (m_usb && m_usb->isChecked()) return "USB";
        if (m_none && m_none->isChecked()) return "WithoutConnection";
        return "Net";
    }

    QPointer<QRadioButton> m_usb;
    QPointer<QRadioButton> m_network;
    QPointer<QRadioButton> m_none;
    QPointer<QLabel> m_chosen;
};

} // namespace

TAMSIN_PLUGIN(ConnectionTypeStub)
