// The base of the stub plug-ins that stand in for the installer's outside
// steps (connection type, connection set-up, printer picker, user options,
// finish, uninstall clean-up) in tests and the demo.
//
// A stub is valid, needs no quit sheet, and shows a pane named
// "<BundleName>Pane" (e.g. "ConnectionTypePane") with its bundle's name as a
// title ("stubTitle"). When its pane is shown it enables the three buttons
// and shows Back. The connection stubs show on their panes what they carry:
// the connection type chosen and the printer's identity.
#pragma once

#include <QLabel>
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
    // Brings the pane up to date each time it is shown (default: nothing).
    virtual void refreshView() {}
    // A line of text named `name` added below the title.
    static QLabel* AddLine(QWidget* view, const char* name);
    // The bundle's resource "Printer.plist" (the testbed printer's identity);
    // an empty dictionary when it cannot be read.
    vf::plist::Value printer() const;
    // The identity's text `key`, "unknown" when it has none.
    static std::string Field(const vf::plist::Value& identity, const char* key);
    // "Network", "USB" or "Without a connection" for a model's ConnectionType.
    static std::string ConnectionText(const std::string& type);
    // Enables Cancel, Next and Back and shows Back.
    void enableButtons();

    std::shared_ptr<Model> m_model;
    QPointer<QWidget> m_view;
};

} // namespace tamsin::stubs
