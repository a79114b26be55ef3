/*
 * Pairs one platform transfer with a repeating timer and starts and ends them together. start
 * first ends whatever ran before, picks the event loop that fits the run loop, and keeps the
 * transfer only once it has started. Owners may call end from inside a handler, as both the
 * download and the upload do.
 */
#include "report_tool/http/HttpStream.h"

namespace Quillon::Inner {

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
    if (!m_adapter || &m_adapter->runLoop() != &loop) {
        // The running transfer uses the old adapter, which the next line destroys.
        end(); // transfers end before their event loop goes
        m_adapter = std::make_unique<vf::http::RunLoopEventLoop>(loop);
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
    // No idle limit here; the owner detects a stall through its tick handler.
    request.idleTimeout = std::chrono::milliseconds(0);

    vf::http::Transfer::Callbacks callbacks;
    callbacks.progress = std::move(handlers.progress);
    callbacks.done = std::move(handlers.done);
    auto transfer = std::make_unique<vf::http::Transfer>(eventLoopFor(runLoop), std::move(request), callbacks);
    int error = 0;
    // On failure the local transfer is dropped and no timer exists, so running() stays false.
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
        // Moved out before cancelling, so running() is already false and a nested end() finds
        // nothing to cancel.
        std::unique_ptr<vf::http::Transfer> ending = std::move(m_transfer);
        ending->cancel();
    }
}

int64_t StreamGet::requestBytesSent() const
{
    return m_transfer ? m_transfer->progress().requestBytesSent : 0;
}

} // namespace Quillon::Inner
