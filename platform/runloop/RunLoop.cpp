#include "platform/runloop/RunLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace vf::runloop {

namespace {

using std::chrono::milliseconds;

// Milliseconds until `when` for poll(), rounded up so a timer never wakes the
// loop a little too early (which would only cost an empty pass).
int MillisecondsUntil(Clock::time_point now, Clock::time_point when)
{
    if (when <= now) {
        return 0;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when - now).count();
    const long long ms = (ns + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

struct RunLoop::State {
    struct Watch {
        int fd = -1;
        short events = 0;
        std::shared_ptr<std::function<void(short)>> fn;
    };
    struct Timer {
        Clock::time_point due;
        milliseconds period{0};
        bool repeat = false;
        std::shared_ptr<std::function<void()>> fn;
    };

    Id nextId = 1;
    std::map<Id, Watch> watches;
    std::map<Id, Timer> timers;
    std::set<std::pair<Clock::time_point, Id>> timerOrder; // when each timer is due

    // Posted calls may come from any thread; the event descriptor wakes a
    // waiting poll().
    std::mutex postLock;
    std::deque<std::function<void()>> posted;
    int wakeFd = -1;

    bool stopRequested = false;
    int depth = 0; // nested runOnce() calls of this loop

    Id newId() { return nextId++; }

    void removeTimer(Id id)
    {
        auto it = timers.find(id);
        if (it == timers.end()) {
            return;
        }
        timerOrder.erase({it->second.due, id});
        timers.erase(it);
    }

    bool hasPosted()
    {
        std::lock_guard<std::mutex> lock(postLock);
        return !posted.empty();
    }

    // Wakes a waiting poll().
    void wake()
    {
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            ssize_t ignored = write(wakeFd, &one, sizeof one);
            (void)ignored;
        }
    }

    void drainWakeFd()
    {
        uint64_t count;
        while (read(wakeFd, &count, sizeof count) > 0) {
        }
    }
};

RunLoop::RunLoop() : m_state(std::make_unique<State>())
{
    m_state->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

RunLoop::~RunLoop()
{
    if (m_state->wakeFd >= 0) {
        close(m_state->wakeFd);
    }
}

RunLoop& RunLoop::Current()
{
    thread_local RunLoop loop;
    return loop;
}

Id RunLoop::watch(int fd, short events, std::function<void(short events)> fn)
{
    if (fd < 0 || !fn) {
        return 0;
    }
    const Id id = m_state->newId();
    State::Watch w;
    w.fd = fd;
    w.events = static_cast<short>(events & (Readable | Writable));
    w.fn = std::make_shared<std::function<void(short)>>(std::move(fn));
    m_state->watches.emplace(id, std::move(w));
    return id;
}

void RunLoop::changeWatch(Id id, short events)
{
    auto it = m_state->watches.find(id);
    if (it != m_state->watches.end()) {
        it->second.events = static_cast<short>(events & (Readable | Writable));
    }
}

void RunLoop::unwatch(Id id)
{
    m_state->watches.erase(id);
}

Id RunLoop::addTimer(std::chrono::milliseconds delay, std::function<void()> fn, bool repeat)
{
    if (!fn) {
        return 0;
    }
    if (delay.count() < 0) {
        delay = milliseconds(0);
    }
    const Id id = m_state->newId();
    State::Timer t;
    t.due = Clock::now() + delay;
    t.period = delay;
    t.repeat = repeat;
    t.fn = std::make_shared<std::function<void()>>(std::move(fn));
    m_state->timerOrder.insert({t.due, id});
    m_state->timers.emplace(id, std::move(t));
    return id;
}

void RunLoop::cancelTimer(Id id)
{
    m_state->removeTimer(id);
}

void RunLoop::post(std::function<void()> fn)
{
    if (!fn) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_state->postLock);
        m_state->posted.push_back(std::move(fn));
    }
    m_state->wake();
}

void RunLoop::runFor(std::chrono::milliseconds duration)
{
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now + std::chrono::nanoseconds(999999));
        if (!runOnce(left)) {
            return;
        }
    }
}

bool RunLoop::runOnce(std::chrono::milliseconds timeout)
{
    State& s = *m_state;
    if (s.depth == 0) {
        s.stopRequested = false;
    }
    ++s.depth;
    struct DepthGuard {
        State& s;
        ~DepthGuard() { --s.depth; }
    } guard{s};

    // How long to wait: until the earliest timer, not at all when calls are
    // posted, never longer than asked.
    const Clock::time_point start = Clock::now();
    int waitMs = timeout.count() < 0 ? 0 : (timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count()));
    if (!s.timerOrder.empty()) {
        waitMs = std::min(waitMs, MillisecondsUntil(start, s.timerOrder.begin()->first));
    }
    if (s.hasPosted()) {
        waitMs = 0;
    }

    std::vector<pollfd> fds;
    std::vector<Id> ids;
    fds.reserve(s.watches.size() + 1);
    ids.reserve(s.watches.size());
    for (const auto& [id, w] : s.watches) {
        short ev = 0;
        if (w.events & Readable) {
            ev |= POLLIN;
        }
        if (w.events & Writable) {
            ev |= POLLOUT;
        }
        if (ev == 0) {
            continue; // registered but paused
        }
        fds.push_back({w.fd, ev, 0});
        ids.push_back(id);
    }
    if (s.wakeFd >= 0) {
        fds.push_back({s.wakeFd, POLLIN, 0});
    }

    // The whole wait passes even when poll() is interrupted by a signal.
    const Clock::time_point waitEnd = start + milliseconds(waitMs);
    int ready;
    for (;;) {
        ready = poll(fds.data(), fds.size(), MillisecondsUntil(Clock::now(), waitEnd));
        if (ready >= 0 || errno != EINTR) {
            break;
        }
    }
    if (ready > 0 && s.wakeFd >= 0 && fds.back().revents != 0) {
        s.drainWakeFd();
    }

    // Ready descriptors. A watch removed (or changed) by an earlier callback
    // of this pass is skipped.
    if (ready > 0) {
        for (size_t i = 0; i < ids.size(); ++i) {
            const short re = fds[i].revents;
            if (re == 0) {
                continue;
            }
            auto it = s.watches.find(ids[i]);
            if (it == s.watches.end() || it->second.fd != fds[i].fd) {
                continue;
            }
            short events = 0;
            if (re & (POLLERR | POLLHUP | POLLNVAL)) {
                events = Readable | Writable;
            } else {
                if (re & POLLIN) {
                    events |= Readable;
                }
                if (re & POLLOUT) {
                    events |= Writable;
                }
                events &= it->second.events; // an earlier callback may have narrowed the watch
                if (events == 0) {
                    continue;
                }
            }
            auto fn = it->second.fn; // the callback may remove its own watch
            (*fn)(events);
            if (re & POLLNVAL) {
                // A closed descriptor left watched would wake every pass: its
                // watch stays registered but is paused.
                auto again = s.watches.find(ids[i]);
                if (again != s.watches.end() && again->second.fd == fds[i].fd) {
                    again->second.events = 0;
                }
            }
            if (s.stopRequested) {
                return false;
            }
        }
    }

    // Due timers, earliest first. Only timers due at the start of this step
    // run, so a repeating timer of zero period cannot hold the loop.
    const Clock::time_point now = Clock::now();
    std::vector<Id> due;
    for (const auto& [when, id] : s.timerOrder) {
        if (when > now) {
            break;
        }
        due.push_back(id);
    }
    for (Id id : due) {
        auto it = s.timers.find(id);
        if (it == s.timers.end()) {
            continue; // cancelled by an earlier callback
        }
        auto fn = it->second.fn;
        if (it->second.repeat) {
            s.timerOrder.erase({it->second.due, id});
            Clock::time_point next = it->second.due + it->second.period;
            if (next <= now) {
                next = now + it->second.period; // fell behind: no burst of catch-up calls
            }
            it->second.due = next;
            s.timerOrder.insert({next, id});
        } else {
            s.removeTimer(id);
        }
        (*fn)();
        if (s.stopRequested) {
            return false;
        }
    }

    // Calls posted before this step, in posting order; calls they post run
    // at the next pass.
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(s.postLock);
        calls.swap(s.posted);
    }
    while (!calls.empty()) {
        std::function<void()> fn = std::move(calls.front());
        calls.pop_front();
        fn();
        if (s.stopRequested) {
            // The calls not yet run stay queued, ahead of newer ones.
            std::lock_guard<std::mutex> lock(s.postLock);
            while (!calls.empty()) {
                s.posted.push_front(std::move(calls.back()));
                calls.pop_back();
            }
            if (!s.posted.empty()) {
                s.wake();
            }
            return false;
        }
    }
    return true;
}

void RunLoop::stop()
{
    m_state->stopRequested = true;
}

bool RunLoop::hasWork() const
{
    return !m_state->watches.empty() || !m_state->timers.empty() || m_state->hasPosted();
}

} // namespace vf::runloop
