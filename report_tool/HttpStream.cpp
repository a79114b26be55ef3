/*
 * Runs one HTTP GET at a time on a chosen run loop and calls a tick handler from a timer on the
 * same loop. start ends whatever ran before, picks an event loop through eventLoopFor and keeps
 * the transfer and timer only once the transfer has started. LoopAdapter translates the transfer's
 * socket, timer and post requests when the loop is not the calling thread's.
 */
#include "report_tool/HttpStream.h"

#include <map>

namespace Quillon::Inner {

// The platform transfer's event loop over a run loop other than the calling
// thread's.
class StreamGet::LoopAdapter : public vf::http::EventLoop {
public:
    explicit LoopAdapter(vf::runloop::RunLoop& loop) : m_loop(loop) {}
    ~LoopAdapter() override
    {
        // The timer's callback captures this adapter, so its registrations must go before it does;
        // the run loop has to outlive the adapter.
        for (const auto& [fd, id] : m_watches) {
            m_loop.unwatch(id);
        }
        if (m_timer != 0) {
            m_loop.cancelTimer(m_timer);
        }
    }

    vf::runloop::RunLoop& loop() const { return m_loop; }

    void watchSocket(int fd, int events, std::function<void(int events)> ready) override
    {
        const auto found = m_watches.find(fd);
        // A descriptor has at most one watch, so new events replace the old watch, and events of 0
        // just remove it.
        if (found != m_watches.end()) {
            m_loop.unwatch(found->second);
            m_watches.erase(found);
        }
        if (events != 0) {
            short wanted = 0;
            wanted |= (events & Readable) ? vf::runloop::RunLoop::Readable : 0;
            wanted |= (events & Writable) ? vf::runloop::RunLoop::Writable : 0;
            m_watches[fd] = m_loop.watch(fd, wanted, [ready = std::move(ready)](short got) {
                int seen = 0;
                seen |= (got & vf::runloop::RunLoop::Readable) ? Readable : 0;
                seen |= (got & vf::runloop::RunLoop::Writable) ? Writable : 0;
                ready(seen);
            });
        }
    }

    void setTimer(long ms, std::function<void()> fire) override
    {
        if (m_timer != 0) {
            m_loop.cancelTimer(m_timer);
            m_timer = 0;
        }
        // A negative time only cancels the pending timer; 0 still arms one.
        if (ms >= 0) {
            m_timer = m_loop.addTimer(std::chrono::milliseconds(ms), [this, fire = std::move(fire)] {
                // Cleared before fire runs, because fire may call setTimer: clearing afterwards
                // would lose the new timer's id.
                m_timer = 0;
                fire();
            });
        }
    }

    void post(std::function<void()> fn) override { m_loop.post(std::move(fn)); }

private:
    vf::runloop::RunLoop& m_loop;
    std::map<int, vf::runloop::Id> m_watches;
    vf::runloop::Id m_timer = 0;
};

StreamGet::StreamGet() = default;

StreamGet::~StreamGet()
{
    end();
}

vf::http::EventLoop& StreamGet::eventLoopFor(vf::runloop::RunLoop& loop)
{
    if (&loop == &vf::runloop::RunLoop::Current()) {
        return vf::http::CurrentRunLoopEventLoop();
    }
    // Replacing the adapter destroys the old one, which is possible here because start has already
    // ended the transfer that used it.
    if (!m_adapter || &m_adapter->loop() != &loop) {
        m_adapter = std::make_unique<LoopAdapter>(loop);
    }
    return *m_adapter;
}

bool StreamGet::start(vf::runloop::RunLoop* loop, const std::string& url, Handlers handlers, std::string& reason)
{
    end();
    vf::runloop::RunLoop& runLoop = loop != nullptr ? *loop : vf::runloop::RunLoop::Current();

    vf::http::Request request;
    request.method = "GET";
    request.url = url;
    request.maxRedirects = 0;
    request.acceptAnyCertificate = true;
    request.idleTimeout = std::chrono::milliseconds(0);

    vf::http::Transfer::Callbacks callbacks;
    callbacks.progress = handlers.progress;
    callbacks.done = handlers.done;
    auto transfer = std::make_unique<vf::http::Transfer>(eventLoopFor(runLoop), std::move(request), callbacks);
    int error = 0;
    // On failure the local transfer is destroyed and no tick timer exists, so the object stays
    // idle.
    if (!transfer->start(error, reason)) {
        return false;
    }
    m_transfer = std::move(transfer);
    m_timerLoop = &runLoop;
    m_timer = runLoop.addTimer(kTick, handlers.tick, true);
    return true;
}

void StreamGet::end()
{
    if (m_timer != 0 && m_timerLoop != nullptr) {
        m_timerLoop->cancelTimer(m_timer);
    }
    m_timer = 0;
    m_timerLoop = nullptr;
    if (m_transfer) {
        // Moved out first, so that a call back into this object during cancel finds no transfer
        // and a nested end does nothing.
        std::unique_ptr<vf::http::Transfer> ending = std::move(m_transfer);
        ending->cancel();
    }
}

int64_t StreamGet::requestBytesSent() const
{
    return m_transfer ? m_transfer->progress().requestBytesSent : 0;
}

}  // namespace Quillon::Inner
