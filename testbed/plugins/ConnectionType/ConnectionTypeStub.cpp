// ConnectionType.plugin: asks how the printer is connected. Its model answer
// is {"ConnectionType": "USB" | "Net" | "WithoutConnection"} from the radio
// buttons "connectionUSB", "connectionNetwork" (the default) and
// "connectionNone".
#include <QButtonGroup>
#include <QLayout>
#include <QRadioButton>

#include "testbed/plugins/common/StubPlugin.h"

namespace {

class ConnectionTypeStub final : public tamsin::stubs::StubPlugin {
public:
    explicit ConnectionTypeStub(const tamsin::Bundle& bundle) : StubPlugin(bundle) {}

    std::optional<vf::plist::Value> model() noexcept override
    {
        std::string type = "Net";
        if (m_usb && m_usb->isChecked()) {
            type = "USB";
        } else if (m_none && m_none->isChecked()) {
            type = "WithoutConnection";
        }
        vf::plist::Value answer = vf::plist::Value::Dictionary();
        answer.set("ConnectionType", vf::plist::Value::String(type));
        return answer;
    }

protected:
    void fillView(QWidget* view) override
    {
        m_usb = new QRadioButton(QStringLiteral("USB"), view);
        m_usb->setObjectName("connectionUSB");
        m_network = new QRadioButton(QStringLiteral("Network"), view);
        m_network->setObjectName("connectionNetwork");
        m_none = new QRadioButton(QStringLiteral("Without a connection"), view);
        m_none->setObjectName("connectionNone");
        m_network->setChecked(true);
        for (QRadioButton* button : {m_usb.data(), m_network.data(), m_none.data()}) {
            view->layout()->addWidget(button);
        }
    }

private:
    QPointer<QRadioButton> m_usb;
    QPointer<QRadioButton> m_network;
    QPointer<QRadioButton> m_none;
};

} // namespace

TAMSIN_PLUGIN(ConnectionTypeStub)
