// Finish.plugin, UserOptions.plugin, UninstallCleanup.plugin: a page with the
// bundle's name, nothing else.
#include "testbed/plugins/common/StubPlugin.h"

namespace {

class PageStub final : public tamsin::stubs::StubPlugin {
public:
    explicit PageStub(const tamsin::Bundle& bundle) : StubPlugin(bundle) {}
};

} // namespace

TAMSIN_PLUGIN(PageStub)
