// The installer window, built in code: the background, the step outline in
// the 217-point column on the left, the header and the inner pane on the
// right, the buttons Cancel ("button1"), Back ("button3") and Next
// ("button2") below, and the application menu with About and Quit.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <functional>

namespace tamsin {

class ZEADefaultImageView;
class ZEAInnerPane;
class ZEAInstallerListView;

class ZEAMainWindow : public QMainWindow {
public:
    static constexpr int kWidth = 800;
    static constexpr int kContentHeight = 520;
    static constexpr int kStepColumnWidth = 217;

    ZEAMainWindow();

    ZEADefaultImageView* backgroundView() const { return m_background; }
    ZEAInstallerListView* listView() const { return m_listView; }
    QWidget* mainBox() const { return m_mainBox; } // holds header and pane
    QWidget* header() const { return m_header; }
    QLabel* mainTitle() const { return m_mainTitle; }
    QLabel* subTitle() const { return m_subTitle; }
    ZEAInnerPane* innerPane() const { return m_pane; }
    QPushButton* button(int number) const; // 1 Cancel, 2 Next, 3 Back
    QAction* aboutAction() const { return m_about; }
    QAction* quitAction() const { return m_quit; }
    QMenu* applicationMenu() const { return m_appMenu; }

    // Asked on every close request; true lets the window close.
    void setCloseHandler(std::function<bool()> handler) { m_closeHandler = std::move(handler); }
    // Called once the window has closed.
    void setClosedHandler(std::function<void()> handler) { m_closedHandler = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ZEADefaultImageView* m_background = nullptr;
    ZEAInstallerListView* m_listView = nullptr;
    QWidget* m_mainBox = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_mainTitle = nullptr;
    QLabel* m_subTitle = nullptr;
    ZEAInnerPane* m_pane = nullptr;
    QPushButton* m_buttons[3] = {nullptr, nullptr, nullptr};
    QMenu* m_appMenu = nullptr;
    QAction* m_about = nullptr;
    QAction* m_quit = nullptr;
    std::function<bool()> m_closeHandler;
    std::function<void()> m_closedHandler;
};

} // namespace tamsin
