// The base of the stub plug-ins that stand in for the installer's outside
// steps (connection type, connection set-up, printer picker, user options,
// finish, uninstall clean-up) in tests and the demo.
//
// A stub is valid, needs no quit sheet, and shows a pane named
// "<BundleName>Pane" (e.g. "ConnectionTypePane") with its bundle's name as a
// title ("stubTitle"). When its pane is shown it enables the three buttons
// and shows Back.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "installer_host/kit/Model.h"
#include "installer_host/kit/Plugin.h"

namespace tamsin::stubs {

class StubPlugin : public Plugin {
public:
    explicit StubPlugin(const Bundle& bundle);
    ~StubPlugin() override;

    bool initWithModel(const std::shared_ptr<Model>& model) noexcept override;
    bool isPluginValid() noexcept override { return true; }
    QWidget* contentView() noexcept override;
    bool needToShowQuitSheet() noexcept override { return false; }

    // "ConnectionType" for ConnectionType.plugin.
    std::string bundleName() const;

protected:
    // Adds the stub's own controls below the title (default: nothing).
    virtual void fillView(QWidget* view) { (void)view; }
    // Enables Cancel, Next and Back and shows Back.
    void enableButtons();

    std::shared_ptr<Model> m_model;
    QPointer<QWidget> m_view;
};

} // namespace tamsin::stubs
