// tamsin::Observer: what the host offers a plug-in. A plug-in finds the host's
// observer in the model under "Model Observer" (Model::observer()).
//
// Buttons: 1 is Cancel, 2 is Next, 3 is Back. Setting a property changes the
// window's button at once.
//
// Threads: every operation may be called from any thread. Calls made on a
// thread other than the GUI thread are queued to the GUI thread and run there
// in the order they were made; getters answer the state last set on the GUI
// thread. Flow requests (loadPluginNamed, goBackToPluginAfterIndex,
// continueToPluginAfterIndex, continueToNextPlugin, goToPreviousPlugin) made
// while the host is loading a plug-in or shows an alert run after it; once
// the host is terminating they are dropped.
#pragma once

#include <QColor>

#include <string>

class QWidget;

namespace tamsin {

class CILangParser;

class Observer {
public:
    virtual ~Observer();

    virtual void setIsButton1Enabled(bool enabled) = 0;
    virtual void setIsButton2Enabled(bool enabled) = 0;
    virtual void setIsButton3Enabled(bool enabled) = 0;
    virtual bool isButton1Enabled() const = 0;
    virtual bool isButton2Enabled() const = 0;
    virtual bool isButton3Enabled() const = 0;

    virtual void setIsButton1Hidden(bool hidden) = 0;
    virtual void setIsButton2Hidden(bool hidden) = 0;
    virtual void setIsButton3Hidden(bool hidden) = 0;
    virtual bool isButton1Hidden() const = 0;
    virtual bool isButton2Hidden() const = 0;
    virtual bool isButton3Hidden() const = 0;

    // An empty title is ignored (the old title stays).
    virtual void setButton1Title(const std::string& title) = 0;
    virtual void setButton2Title(const std::string& title) = 0;
    virtual void setButton3Title(const std::string& title) = 0;
    virtual std::string button1Title() const = 0;
    virtual std::string button2Title() const = 0;
    virtual std::string button3Title() const = 0;

    // The header's main title and subtitle.
    virtual void setPanelTitle(const std::string& title) = 0;
    virtual void setPanelSubTitle(const std::string& subtitle) = 0;
    // The header's main-title colour (an invalid colour is ignored).
    virtual void setInnerPaneTitleColor(const QColor& color) = 0;
    // Does nothing.
    virtual void setInnerPaneSubTitleColor(const QColor& color) = 0;
    virtual void setHeaderViewVisible(bool visible) = 0;

    // Jump to the step whose plug-in is `name` (nothing when no step has it).
    virtual void loadPluginNamed(const std::string& name) = 0;
    // `count` times Back (or Next), without asking the plug-in.
    virtual void goBackToPluginAfterIndex(int count) = 0;
    virtual void continueToPluginAfterIndex(int count) = 0;
    // Stores the plug-in's model() answer under "OLVInfo" (dictionaries only),
    // then Next without asking the plug-in.
    virtual void continueToNextPlugin() = 0;
    // Back without asking the plug-in.
    virtual void goToPreviousPlugin() = 0;

    // Shows `view` in the pane (the view stays the caller's) / the view shown.
    virtual void updateContentView(QWidget* view) = 0;
    virtual QWidget* contentView() const = 0;
    // The installer window, as the parent of dialogs and sheets.
    virtual QWidget* modalWindow() const = 0;
    // Enables or disables the window's close button; a close request is
    // refused while it is disabled.
    virtual void setWindoCloseButtonEnabled(bool enabled) = 0;
    // Closes the installer window as its close button would.
    virtual void closeWindow() = 0;
    // Closes the window and ends the installer (no quit sheet).
    virtual void quitApplication() = 0;
    // Removes the user-options file and ends the installer.
    virtual void terminateApplication() = 0;

    // The host's string tables.
    virtual CILangParser& getLangParser() = 0;
    // Always true.
    virtual bool hasFRECompleted() const = 0;
    // Does nothing.
    virtual void enableInstallerWindow() = 0;
};

} // namespace tamsin
