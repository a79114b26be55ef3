#pragma once
// Start-up timing aid: installed on a widget, it writes the moment that widget
// is first painted (CLOCK_MONOTONIC, in nanoseconds, one line) to a file once,
// then removes itself. The installer stamps its first plug-in pane so when
// VELMORA_FIRST_PANE_STAMP names a file; the start-up benchmark's bare Qt
// window stamps its pane the same way.
#include <time.h>

#include <utility>

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QSaveFile>
#include <QString>

namespace tamsin {

class FirstPaneStamp final : public QObject {
public:
    FirstPaneStamp(QString path, QObject* pane) : QObject(pane), m_path(std::move(path)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            QSaveFile file(m_path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QByteArray::number(static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n");
                file.commit();
            }
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QString m_path;
};

} // namespace tamsin
