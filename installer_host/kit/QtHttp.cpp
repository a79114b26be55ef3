/*
 * Runs HTTP transfers on Qt's event loop. The adapter turns socket watches into QSocketNotifiers,
 * the transfer timeout into a single-shot QTimer, and posted work into queued calls. HttpTransfer
 * wraps one transfer in a QObject owned by a context: it starts on the GUI thread, deletes itself
 * after the done callback or a cancel, and cancels the transfer if the context is destroyed first.
 */
#include "installer_host/kit/QtHttp.h"

#include <map>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "installer_host/kit/GuiThread.h"

namespace tamsin {

namespace {

class QtEventLoop final : public QObject, public vf::http::EventLoop {
public:
    QtEventLoop()
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            std::function<void()> fire = m_fire; // the call may set a new timer
            if (fire) {
                fire();
            }
        });
    }

    void watchSocket(int fd, int events, std::function<void(int events)> ready) override
    {
        // No events means the end of the watch: both notifiers are retired and the entry, with its
        // callback, is dropped.
        if (events == 0) {
            auto it = m_watches.find(fd);
            if (it != m_watches.end()) {
                Retire(it->second.read);
                Retire(it->second.write);
                m_watches.erase(it);
            }
            return;
        }
        Watch& watch = m_watches[fd];
        // A new shared object replaces the old one instead of being assigned into it, because the
        // old callback may be the one running now.
        watch.ready = std::make_shared<std::function<void(int)>>(std::move(ready));
        // Each direction is set separately: with Readable alone, the read notifier is enabled and
        // an existing write notifier is retired.
        Configure(fd, watch.read, QSocketNotifier::Read, (events & Readable) != 0);
        Configure(fd, watch.write, QSocketNotifier::Write, (events & Writable) != 0);
    }

    void setTimer(long ms, std::function<void()> fire) override
    {
        if (ms < 0) {
            m_timer.stop();
            m_fire = nullptr;
            return;
        }
        m_fire = std::move(fire);
        // Capped at 24 * 3600 * 1000 = 86,400,000 ms, which fits an int; a longer wait therefore
        // fires after one day.
        m_timer.start(static_cast<int>(std::min<long>(ms, 24L * 3600 * 1000)));
    }

    void post(std::function<void()> fn) override
    {
        // Queued even on the GUI thread, so `fn` runs after the current call has returned to the
        // loop.
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        std::shared_ptr<std::function<void(int)>> ready;
    };

    // A notifier that libcurl no longer wants is disabled at once (so a new
    // socket with the same number can be watched) and deleted from the loop
    // (it may be the one whose signal is running).
    static void Retire(QSocketNotifier*& notifier)
    {
        if (notifier != nullptr) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
    }

    void Configure(int fd, QSocketNotifier*& notifier, QSocketNotifier::Type type, bool wanted)
    {
        if (!wanted) {
            Retire(notifier);
            return;
        }
        // An existing notifier is re-used. Its lambda finds the callback through m_watches at each
        // activation, so a replaced callback takes effect without a new connection.
        if (notifier == nullptr) {
            notifier = new QSocketNotifier(static_cast<qintptr>(fd), type, this);
            const int events = type == QSocketNotifier::Read ? Readable : Writable;
            QPointer<QSocketNotifier> self(notifier);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this, fd, events, self] {
                // An activation can still arrive after Retire, while the deferred deletion is
                // pending; a disabled notifier must not report events for a descriptor that may
                // have been re-used.
                if (!self || !self->isEnabled()) {
                    return;
                }
                auto it = m_watches.find(fd);
                if (it == m_watches.end() || !it->second.ready) {
                    return;
                }
                std::shared_ptr<std::function<void(int)>> ready = it->second.ready; // may be replaced inside
                (*ready)(events);
            });
        }
        notifier->setEnabled(true);
    }

    std::map<int, Watch> m_watches;
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

vf::http::EventLoop& guiEventLoop()
{
    static QtEventLoop* loop = new QtEventLoop(); // lives as long as the process
    return *loop;
}

HttpTransfer::HttpTransfer(QObject* context) : QObject(context) {}

HttpTransfer::~HttpTransfer()
{
    // Deleting the context deletes this child, so the transfer ends with its owner.
    if (m_transfer) {
        m_transfer->cancel();
    }
}

HttpTransfer* HttpTransfer::start(QObject* context, vf::http::Request request, vf::http::Transfer::Callbacks callbacks,
                                  int& error, std::string& reason)
{
    if (!isGuiThread()) {
        error = -1;
        reason = "transfers start on the GUI thread";
        return nullptr;
    }
    auto* transfer = new HttpTransfer(context);
    // Tracks the object without owning it, because the context may delete it before or during the
    // done callback.
    QPointer<HttpTransfer> self(transfer);
    vf::http::Transfer::Callbacks wrapped;
    wrapped.response = std::move(callbacks.response);
    wrapped.progress = std::move(callbacks.progress);
    wrapped.done = [self, done = std::move(callbacks.done)](vf::http::Result&& result) {
        // The callback may destroy the context and with it this lambda: work
        // on copies.
        QPointer<HttpTransfer> keep = self;
        // An empty callback is allowed; the object is still cleaned up below.
        auto call = done;
        if (call) {
            call(std::move(result));
        }
        if (keep) {
            // Deferred because this code runs inside a call made by the vf::http::Transfer that
            // the object owns.
            keep->deleteLater();
        }
    };
    transfer->m_transfer = std::make_unique<vf::http::Transfer>(guiEventLoop(), std::move(request), std::move(wrapped));
    if (!transfer->m_transfer->start(error, reason)) {
        // After a failed start the caller gets null and has nothing to cancel, so the object is
        // deleted here; `error` and `reason` come from the inner start.
        delete transfer;
        return nullptr;
    }
    return transfer;
}

void HttpTransfer::cancel()
{
    if (m_transfer) {
        m_transfer->cancel();
    }
    // Deferred deletion lets a transfer's own callback call cancel(). The caller must not keep the
    // pointer afterwards, as the object goes when the loop next handles deletions.
    deleteLater();
}

bool HttpTransfer::running() const
{
    return m_transfer && m_transfer->running();
}

vf::http::Progress HttpTransfer::progress() const
{
    return m_transfer ? m_transfer->progress() : vf::http::Progress{};
}

} // namespace tamsin
