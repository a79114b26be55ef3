// The link-style button: the colour of its drawn title after enter, leave and
// press events, in an active and an inactive window; font and underline kept;
// the title drawn where its alignment puts it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include "plugins/common/CIButton.h"
#include "plugins/common/tests/PluginTestSupport.h"

namespace {

// The extent starts inverted (minX huge, maxX -1), so the first coloured pixel replaces both ends;
// a picture without ink keeps these start values.
struct Ink {
    int red = 0, blue = 0;
    int minX = 1 << 30, maxX = -1;
};

// The title's pixels in the button's picture: strongly red or strongly blue.
Ink InkOf(CIButton& button)
{
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The thresholds take only strongly coloured pixels: (255, 0, 0) counts as red, while
            // an edge pixel blended towards a light background, such as (255, 128, 128), counts as
            // neither.
            const bool red = c.red() > 150 && c.green() < 100 && c.blue() < 100;
            const bool blue = c.blue() > 150 && c.green() < 100 && c.red() < 100;
            if (red) ++ink.red;
            if (blue) ++ink.blue;
            if (red || blue) {
                ink.minX = std::min(ink.minX, x);
                ink.maxX = std::max(ink.maxX, x);
            }
        }
    }
    return ink;
}

void Enter(CIButton& button)
{
    // The event goes straight to the button and is handled before sendEvent() returns, so no real
    // pointer has to move.
    QEnterEvent event(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QApplication::sendEvent(&button, &event);
}

void Leave(CIButton& button)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&button, &event);
}

void Press(CIButton& button)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    // The release lies at the same point inside the button, because a push button emits clicked()
    // on a release within it, not on the press.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&button, &release);
}

class CIButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_window.setObjectName("linkWindow");
        m_window.resize(300, 80);
        // The window owns the button and deletes it; m_button only borrows it.
        m_button = new CIButton(QStringLiteral("Velmora link"), &m_window);
        QFont font = QApplication::font();
        font.setPointSize(20);
        font.setBold(true);
        m_button->setLinkLook(font);
        m_button->setGeometry(10, 10, 280, 50);
        m_window.show();
        activate(m_window);
    }

    static void activate(QWidget& window)
    {
        window.activateWindow();
        // A timeout is not reported here, so a test that depends on the active window checks it
        // again itself.
        PluginTest::WaitFor([&] { return window.isActiveWindow(); }, 3000);
    }

    // Needs more than 20 pixels of the wanted colour and none of the other, so a half-recoloured
    // title is neither red nor blue.
    bool isRed() { return InkOf(*m_button).red > 20 && InkOf(*m_button).blue == 0; }
    bool isBlue() { return InkOf(*m_button).blue > 20 && InkOf(*m_button).red == 0; }

    QWidget m_window;
    CIButton* m_button = nullptr;
};

} // namespace

TEST_F(CIButtonTest, RedWhileHoveredInTheActiveWindowBlueOtherwise)
{
    ASSERT_TRUE(m_window.isActiveWindow());
    EXPECT_TRUE(isBlue());
    Enter(*m_button);
    EXPECT_TRUE(isRed());
    Leave(*m_button);
    EXPECT_TRUE(isBlue());

    // A press turns it blue although the pointer is still over it.
    Enter(*m_button);
    EXPECT_TRUE(isRed());
    int clicks = 0;
    QObject::connect(m_button, &QPushButton::clicked, [&] { ++clicks; });
    Press(*m_button);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(isBlue());
    // Entering again without leaving would not show the return to red that a user gets, so the
    // pointer leaves first.
    Leave(*m_button);
    Enter(*m_button);
    EXPECT_TRUE(isRed());

    // Colour changes keep the font and the underline.
    EXPECT_TRUE(m_button->font().underline());
    EXPECT_TRUE(m_button->font().bold());
    EXPECT_EQ(m_button->font().pointSize(), 20);
    EXPECT_EQ(m_button->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(m_button->styleSheet().isEmpty());
}

TEST_F(CIButtonTest, StaysBlueInAnInactiveWindow)
{
    QWidget other;
    other.resize(100, 100);
    other.show();
    activate(other);
    ASSERT_FALSE(m_window.isActiveWindow());
    Enter(*m_button);
    EXPECT_TRUE(isBlue());
    Press(*m_button);
    EXPECT_TRUE(isBlue());
}

TEST_F(CIButtonTest, TitleDrawnWhereItsAlignmentPutsIt)
{
    m_button->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const Ink left = InkOf(*m_button);
    m_button->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const Ink right = InkOf(*m_button);
    ASSERT_GT(left.blue, 0);
    EXPECT_LT(left.minX, 10);
    // The button is 280 wide, so the right-aligned ink must pass x = 270.
    EXPECT_GT(right.maxX, m_button->width() - 10);
    // The left edge of the ink must move as well, which shows that the whole title shifted and was
    // not merely stretched.
    EXPECT_GT(right.minX, left.minX + 20);
}
