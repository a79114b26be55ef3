// The reference of tamsin_startup_bench: a bare Qt window the size of the
// installer's, which loads the image given on the command line (the
// installer's background) as the installer does, paints it under one child
// pane and, like the installer, writes the moment that pane is first painted
// (CLOCK_MONOTONIC, in nanoseconds) to the file VELMORA_FIRST_PANE_STAMP names.
// It then runs until it is stopped.
//
//   bare_qt_window IMAGE

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QWidget>

#include "installer_host/FirstPaneStamp.h"

namespace {

class ImageView : public QWidget {
public:
    ImageView(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(rect(), m_image);
    }

private:
    QImage m_image;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_qt_window IMAGE\n");
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "bare_qt_window: cannot read %s\n", argv[1]);
        return 1;
    }
    QWidget window;
    window.setFixedSize(800, 520);
    ImageView background(image, &window);
    background.setGeometry(0, 0, 800, 450);
    QWidget pane(&background);
    pane.setGeometry(227, 10, 563, 430);
    if (const char* stamp = std::getenv("VELMORA_FIRST_PANE_STAMP")) {
        pane.installEventFilter(new tamsin::FirstPaneStamp(QString::fromLocal8Bit(stamp), &pane));
    }
    window.show();
    return app.exec();
}
