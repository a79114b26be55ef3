// Run loop: a small poll-based loop of the calling thread, with descriptor
// watches, one-shot and repeating timers and posted calls, on the monotonic
// clock. Quillon's HTTP transfers and repeating timers run on it.
//
// A loop belongs to one thread (RunLoop::Current() is the calling thread's).
// Callbacks run only inside runFor()/runOnce() of that thread, never inside
// the call that registers them. A callback may add or remove watches, timers
// and posted calls, and may call stop(). A watch or timer removed by a callback
// is not called again, not even later in the same pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vf::runloop {

using Clock = std::chrono::steady_clock;
using Id = uint64_t; // 0 is never a valid id

class RunLoop {
public:
    enum Events : short { Readable = 1, Writable = 2 };

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop, made on first use.
    static RunLoop& Current();

    // Calls `fn(events)` whenever `fd` is ready for any of `events`
    // (Readable | Writable; errors and hang-ups are reported as both).
    Id watch(int fd, short events, std::function<void(short events)> fn);
    void changeWatch(Id id, short events);
    void unwatch(Id id);

    // Calls `fn` once after `delay`, or every `delay` when `repeat`.
    Id addTimer(std::chrono::milliseconds delay, std::function<void()> fn, bool repeat = false);
    void cancelTimer(Id id);

    // Calls `fn` at the next pass of the loop (in posting order). The one
    // call that may come from any thread: it wakes a waiting loop.
    void post(std::function<void()> fn);

    // Runs the loop for `duration`, or until stop() is called from a callback.
    // The full duration passes even when nothing is registered.
    void runFor(std::chrono::milliseconds duration);
    // Runs one pass: waits at most `timeout` for something to do, then runs
    // what is due. Returns false when the pass was stopped.
    bool runOnce(std::chrono::milliseconds timeout);
    // Ends the current runFor()/runOnce() after the running callback.
    void stop();

    // True when watches, timers or posted calls are registered.
    bool hasWork() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vf::runloop
