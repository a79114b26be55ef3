// ZEAPrinterPicker.plugin: chooses a printer set up without a connection. When
// its pane is shown it sets "ZEAWithoutConnection" to "yes" in the settings
// file; its model answer is the testbed printer's model ("MFG", "MDL",
// "CODE") with "ConnectionType" "WithoutConnection", which the pane shows
// ("pickerConnection", "pickerPrinter").
#include "installer_host/kit/Settings.h"
#include "testbed/plugins/common/StubPlugin.h"

namespace {

class PrinterPickerStub final : public tamsin::stubs::StubPlugin {
public:
    explicit PrinterPickerStub(const tamsin::Bundle& bundle) : StubPlugin(bundle) {}

    QWidget* contentView() noexcept override
    {
        tamsin::updateUserSettings("ZEAWithoutConnection", "yes");
        return StubPlugin::contentView();
    }

    std::optional<vf::plist::Value> model() noexcept override
    {
        const vf::plist::Value identity = printer();
        vf::plist::Value answer = vf::plist::Value::Dictionary();
        const std::pair<const char*, const char*> fields[] = {
            {"MFG", "Vendor"}, {"MDL", "ModelName"}, {"CODE", "Code"}};
        for (const auto& [key, source] : fields) {
            if (const std::string* text = identity.findString(source)) {
                answer.set(key, vf::plist::Value::String(*text));
            }
        }
        answer.set("ConnectionType", vf::plist::Value::String("WithoutConnection"));
        return answer;
    }

protected:
    void fillView(QWidget* view) override
    {
        const vf::plist::Value identity = printer();
        AddLine(view, "pickerConnection")
            ->setText(QString::fromStdString("Connection: " + ConnectionText("WithoutConnection")));
        AddLine(view, "pickerPrinter")
            ->setText(QString::fromStdString("Printer: " + Field(identity, "Vendor") + " " + Field(identity, "ModelName")));
    }
};

} // namespace

TAMSIN_PLUGIN(PrinterPickerStub)
