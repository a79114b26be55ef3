// OLV_10_6.plugin and OLV_10_7.plugin: set up the printer's connection. The
// model answer is the printer's identity from the bundle's resource
// "Printer.plist" (the testbed printer): "MFG", "MDL", "SerialNo", "CODE",
// "IP", plus the model's "ConnectionType".
#include "installer_host/kit/Model.h"
#include "testbed/plugins/common/StubPlugin.h"

namespace {

class OLVStub final : public tamsin::stubs::StubPlugin {
public:
    explicit OLVStub(const tamsin::Bundle& bundle) : StubPlugin(bundle) {}

    std::optional<vf::plist::Value> model() noexcept override
    {
        vf::plist::Value printer;
        int error = 0;
        const std::optional<std::string> path = bundle().pathForResource("Printer", "plist");
        if (!path || vf::plist::Read(*path, printer, error) != vf::plist::ReadStatus::Ok) {
            printer = vf::plist::Value::Dictionary();
        }
        vf::plist::Value answer = vf::plist::Value::Dictionary();
        const std::pair<const char*, const char*> fields[] = {{"MFG", "Vendor"},
                                                              {"MDL", "ModelName"},
                                                              {"SerialNo", "SerialNumber"},
                                                              {"CODE", "Code"},
                                                              {"IP", "IPv4Address"}};
        for (const auto& [key, source] : fields) {
            if (const std::string* text = printer.findString(source)) {
                answer.set(key, vf::plist::Value::String(*text));
            }
        }
        if (m_model) {
            if (const std::optional<vf::plist::Value> type = m_model->value(tamsin::kConnectionTypeKey)) {
                answer.set("ConnectionType", *type);
            }
        }
        return answer;
    }
};

} // namespace

TAMSIN_PLUGIN(OLVStub)
