// The GET both HTTPDownload and HTTPUpload's validation path run: one
// platform transfer that follows no redirect, accepts any certificate and has
// no time-out of its own, plus a repeating 0.25-second timer for the caller's
// stall check, both on the run loop given (or the calling thread's). Private
// to the report tool's library.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/Http.h"
#include "platform/runloop/RunLoop.h"

namespace Quillon::Inner {

class StreamGet {
public:
    struct Handlers {
        std::function<void(const vf::http::Progress&)> progress;
        std::function<void(vf::http::Result&&)> done; // the transfer has ended; its result handed over
        std::function<void()> tick;                   // every 0.25 s while running
    };

    static constexpr std::chrono::milliseconds kTick{250};

    StreamGet();
    ~StreamGet(); // ends what runs
    StreamGet(const StreamGet&) = delete;
    StreamGet& operator=(const StreamGet&) = delete;

    // Starts the GET of `url` and the timer; false (nothing running, no
    // handler called) when the transfer cannot be started.
    bool start(vf::runloop::RunLoop* loop, const std::string& url, Handlers handlers, std::string& reason);
    // Ends the transfer and the timer; no handler runs afterwards.
    void end();
    bool running() const { return m_transfer != nullptr; }
    // Bytes of the request sent so far (0 until it went out).
    int64_t requestBytesSent() const;

private:
    vf::http::EventLoop& eventLoopFor(vf::runloop::RunLoop& loop);

    std::unique_ptr<vf::http::RunLoopEventLoop> m_adapter; // for a loop not the calling thread's
    std::unique_ptr<vf::http::Transfer> m_transfer;
    vf::runloop::RunLoop* m_timerLoop = nullptr;
    vf::runloop::Id m_timer = 0;
};

} // namespace Quillon::Inner
