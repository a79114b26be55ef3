/*
 * Decides whether the caller is on the GUI thread and either runs a function in place or queues it
 * to the application object's event loop.
 */
#include "installer_host/kit/GuiThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tamsin {

bool isGuiThread()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        return QThread::currentThread() == app->thread();
    }
    // On Linux the main thread's id equals the process id.
    return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
}

void runOnGuiThread(std::function<void()> fn)
{
    // Calling an empty std::function would throw.
    if (!fn) {
        return;
    }
    if (isGuiThread()) {
        fn();
        return;
    }
    postToGuiThread(std::move(fn));
}

void postToGuiThread(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !fn) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace tamsin
