// OLV_10_6.plugin and OLV_10_7.plugin: set up the printer's connection. The
// model answer is the printer's identity from the bundle's resource
// "Printer.plist" (the testbed printer): "MFG", "MDL", "SerialNo", "CODE",
// "IP", plus the model's "ConnectionType". The pane shows what the answer
// carries: the connection chosen ("olvConnection"), the printer
// ("olvPrinter"), its serial number ("olvSerialNumber") and address
// ("olvAddress").
#include "installer_host/kit/Model.h"
#include "testbed/plugins/common/StubPlugin.h"

namespace {

class OLVStub final : public tamsin::stubs::StubPlugin {
public:
    explicit OLVStub(const tamsin::Bundle& bundle) : StubPlugin(bundle) {}

    std::optional<vf::plist::Value> model() noexcept override
    {
        const vf::plist::Value identity = printer();
        vf::plist::Value answer = vf::plist::Value::Dictionary();
        const std::pair<const char*, const char*> fields[] = {{"MFG", "Vendor"},
                                                              {"MDL", "ModelName"},
                                                              {"SerialNo", "SerialNumber"},
                                                              {"CODE", "Code"},
                                                              {"IP", "IPv4Address"}};
        for (const auto& [key, source] : fields) {
            if (const std::string* text = identity.findString(source)) {
                answer.set(key, vf::plist::Value::String(*text));
            }
        }
        if (const std::optional<vf::plist::Value> type = connectionType()) {
            answer.set("ConnectionType", *type);
        }
        return answer;
    }

protected:
    void fillView(QWidget* view) override
    {
        m_connection = AddLine(view, "olvConnection");
        m_printer = AddLine(view, "olvPrinter");
        m_serial = AddLine(view, "olvSerialNumber");
        m_address = AddLine(view, "olvAddress");
    }

    void refreshView() override
    {
        const vf::plist::Value identity = printer();
        const std::optional<vf::plist::Value> type = connectionType();
        const std::string* typeText = type ? type->asString() : nullptr;
        set(m_connection, "Connection: " + ConnectionText(typeText != nullptr ? *typeText : ""));
        set(m_printer, "Printer: " + Field(identity, "Vendor") + " " + Field(identity, "ModelName"));
        set(m_serial, "Serial number: " + Field(identity, "SerialNumber"));
        set(m_address, "Address: " + Field(identity, "IPv4Address"));
    }

private:
    std::optional<vf::plist::Value> connectionType() const
    {
        return m_model ? m_model->value(tamsin::kConnectionTypeKey) : std::nullopt;
    }

    static void set(QLabel* line, const std::string& text)
    {
        if (line != nullptr) line->setText(QString::fromStdString(text));
    }

    QPointer<QLabel> m_connection, m_printer, m_serial, m_address;
};

} // namespace

TAMSIN_PLUGIN(OLVStub)
