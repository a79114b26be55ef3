/*
 * Lays out the installer window from fixed coordinates and turns close requests over to two
 * callbacks. The constructor makes the content widget first, then the views placed on it, the
 * buttons and the menu, and freezes the size at the end. It connects no signals: whoever drives
 * the window reaches the parts through the getters. On a close, the close handler decides first,
 * and the closed handler runs if the close goes ahead.
 */
#include "installer_host/ZEAMainWindow.h"

#include <QCloseEvent>
#include <QFont>
#include <QMenu>
#include <QMenuBar>

#include "installer_host/HostViews.h"

namespace tamsin {

namespace {

// The band takes 450 of the 520 content points, leaving a 70-point strip for the buttons, which
// run from y 474 to 506.
constexpr int kBandHeight = 450;
constexpr int kHeaderHeight = 50;

} // namespace

ZEAMainWindow::ZEAMainWindow()
{
    setObjectName("installerWindow");
    auto* content = new QWidget(this);
    content->setObjectName("contentView");
    content->setFixedSize(kWidth, kContentHeight);
    setCentralWidget(content);

    m_background = new ZEADefaultImageView(content);
    m_background->setGeometry(0, 0, kWidth, kBandHeight);

    m_listView = new ZEAInstallerListView(content);
    m_listView->setObjectName("installerListView");
    m_listView->setGeometry(8, 20, kStepColumnWidth - 16, kBandHeight - 40);

    m_mainBox = new QWidget(content);
    m_mainBox->setObjectName("mainBox");
    // With a width of 800 and a 217-point column, this gives x 227, width 563 and height 430, a
    // 10-point margin on the right and below.
    m_mainBox->setGeometry(kStepColumnWidth + 10, 10, kWidth - kStepColumnWidth - 20, kBandHeight - 20);

    m_header = new QWidget(m_mainBox);
    m_header->setObjectName("headerView");
    m_header->setGeometry(0, 0, m_mainBox->width(), kHeaderHeight);
    m_mainTitle = new QLabel(m_header);
    m_mainTitle->setObjectName("mainTitle");
    QFont titleFont = m_mainTitle->font();
    titleFont.setPointSize(14);
    titleFont.setBold(true);
    m_mainTitle->setFont(titleFont);
    m_mainTitle->setGeometry(10, 4, m_header->width() - 20, 24);
    m_subTitle = new QLabel(m_header);
    m_subTitle->setObjectName("subTitle");
    m_subTitle->setGeometry(10, 28, m_header->width() - 20, 18);

    m_pane = new ZEAInnerPane(m_mainBox);
    // The pane fills the whole main box, header area included, so it has to lie above the header.
    m_pane->setGeometry(0, 0, m_mainBox->width(), m_mainBox->height());
    m_pane->raise();

    struct Placement {
        const char* name;
        const char* title;
        int x;
    };
    // The order follows the button numbers, not the screen: Back (550 to 660) sits left of Next
    // (670 to 780).
    const Placement placements[3] = {
        {"button1", "Cancel", 20},
        {"button2", "Next >", kWidth - 130},
        {"button3", "< Back", kWidth - 250},
    };
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QString::fromLatin1(placements[i].title), content);
        button->setObjectName(placements[i].name);
        button->setGeometry(placements[i].x, kBandHeight + 24, 110, 32);
        button->setAutoDefault(false);
        m_buttons[i] = button;
    }
    m_buttons[1]->setDefault(true);

    m_appMenu = menuBar()->addMenu(QStringLiteral("Velmora Printer Installer"));
    m_appMenu->setObjectName("applicationMenu");
    m_about = m_appMenu->addAction(QStringLiteral("About Velmora Printer Installer"));
    m_about->setObjectName("aboutMenuItem");
    m_about->setMenuRole(QAction::AboutRole);
    m_appMenu->addSeparator();
    m_quit = m_appMenu->addAction(QStringLiteral("Quit Velmora Printer Installer"));
    m_quit->setObjectName("quitMenuItem");
    m_quit->setMenuRole(QAction::QuitRole);
    m_quit->setShortcut(QKeySequence::Quit);

    // Done last, because the size hint depends on the central widget and the menu bar.
    setFixedSize(sizeHint());
}

QPushButton* ZEAMainWindow::button(int number) const
{
    // Numbers start at 1, so 3 maps to index 2; other numbers give null.
    return number >= 1 && number <= 3 ? m_buttons[number - 1] : nullptr;
}

void ZEAMainWindow::closeEvent(QCloseEvent* event)
{
    // Without a close handler the window closes unasked.
    if (m_closeHandler && !m_closeHandler()) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_closedHandler) {
        m_closedHandler();
    }
}

} // namespace tamsin
