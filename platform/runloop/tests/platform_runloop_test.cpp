/*
 * Checks RunLoop against the real clock, real pipes and real threads. Callbacks record what
 * happened in local variables, runFor() or runOnce() drives the loop, and the test then compares
 * counts, order and elapsed time. Callbacks capture those locals and often the loop itself by
 * reference, so the locals must outlive the last run. Lower time bounds state what the loop must
 * guarantee, while the wide upper bounds leave room for a busy machine.
 */
#include "platform/runloop/RunLoop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using vf::runloop::Clock;
using vf::runloop::Id;
using vf::runloop::RunLoop;

// The cast truncates, so 299.9 ms reads as 299 and a lower bound of 300 is not met by rounding.
long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// Both ends are non-blocking, so a callback can read until the pipe is empty without hanging the
// loop. An end holding -1 is skipped by the destructor, which covers a failed pipe2() and a test
// that closed the end itself.
struct Pipe {
    int r = -1, w = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe()
    {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
};

TEST(RunLoop, RunForLastsTheWholeDurationWithNothingRegistered)
{
    RunLoop loop;
    EXPECT_FALSE(loop.hasWork());
    const auto start = Clock::now();
    loop.runFor(milliseconds(300));
    const long ms = ElapsedMs(start);
    EXPECT_GE(ms, 300);
    EXPECT_LT(ms, 600);
}

TEST(RunLoop, RunForLastsTheWholeDurationWhileTimersAreDueLater)
{
    RunLoop loop;
    int fired = 0;
    // Only the 150 ms timer falls inside the 400 ms run. The 5000 ms one is still registered
    // afterwards, which is why hasWork() stays true.
    loop.addTimer(milliseconds(150), [&] { ++fired; });
    loop.addTimer(milliseconds(5000), [&] { ++fired; });
    const auto start = Clock::now();
    loop.runFor(milliseconds(400));
    EXPECT_GE(ElapsedMs(start), 400);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(loop.hasWork());
}

TEST(RunLoop, TimersFireInOrderOfDueTimeAndNeverInsideRegistration)
{
    RunLoop loop;
    std::string order;
    // Registration order is c, a, b while due order is a, b, c, so the final string tells the two
    // apart.
    loop.addTimer(milliseconds(120), [&] { order += 'c'; });
    loop.addTimer(milliseconds(0), [&] { order += 'a'; });
    loop.addTimer(milliseconds(60), [&] { order += 'b'; });
    loop.post([&] { order += 'p'; });
    EXPECT_EQ(order, ""); // nothing ran inside the registering calls
    loop.runFor(milliseconds(250));
    // The zero-delay timer and the posted call run in the first pass (timers
    // before posted calls).
    EXPECT_EQ(order, "apbc");
}

TEST(RunLoop, RepeatingTimerKeepsItsPeriodUntilCancelledFromItsOwnCallback)
{
    RunLoop loop;
    int count = 0;
    std::vector<long> at;
    const auto start = Clock::now();
    // Declared before the timer because the callback captures it by reference and needs the value
    // that addTimer() returns later.
    Id id = 0;
    id = loop.addTimer(
        milliseconds(50),
        [&] {
            at.push_back(ElapsedMs(start));
            if (++count == 5) {
                loop.cancelTimer(id);
            }
        },
        true);
    // 500 ms has room for about ten periods of 50 ms, so a count of five shows that the
    // cancellation took effect.
    loop.runFor(milliseconds(500));
    // Must stop the test on failure, since at.back() below is undefined on an empty vector.
    ASSERT_EQ(count, 5);
    // Due times do not drift with the time the callbacks take.
    EXPECT_GE(at.back(), 250);
    EXPECT_LT(at.back(), 450);
    EXPECT_FALSE(loop.hasWork());
}

TEST(RunLoop, CallbacksRemoveOthersDueInTheSamePass)
{
    RunLoop loop;
    int secondFired = 0;
    Id second = 0;
    // `second` is still 0 here. The callback reads it when it runs, after the next line has filled
    // it.
    loop.addTimer(milliseconds(20), [&] { loop.cancelTimer(second); });
    second = loop.addTimer(milliseconds(20), [&] { ++secondFired; });
    // A watch removed by a timer of the same pass is not called either:
    // register both on one readable pipe.
    Pipe p;
    // The byte is never read, so the pipe stays readable and the first watch may be called in
    // several passes; hence the check for at least one call.
    ASSERT_EQ(write(p.w, "x", 1), 1);
    int firstWatchCalls = 0, secondWatchCalls = 0;
    Id secondWatch = 0;
    Id firstWatch = loop.watch(p.r, RunLoop::Readable, [&](short) {
        ++firstWatchCalls;
        loop.unwatch(secondWatch);
    });
    secondWatch = loop.watch(p.r, RunLoop::Readable, [&](short) { ++secondWatchCalls; });
    loop.runFor(milliseconds(100));
    EXPECT_EQ(secondFired, 0);
    EXPECT_EQ(secondWatchCalls, 0);
    EXPECT_GE(firstWatchCalls, 1);
    loop.unwatch(firstWatch);
}

TEST(RunLoop, CallbacksAddWorkThatRunsInALaterPass)
{
    RunLoop loop;
    std::vector<std::string> log;
    loop.post([&] {
        log.push_back("posted");
        loop.post([&] { log.push_back("posted by posted"); });
        loop.addTimer(milliseconds(0), [&] {
            log.push_back("timer by posted");
            loop.addTimer(milliseconds(30), [&] { log.push_back("timer by timer"); });
        });
    });
    // This pass takes only the call that was queued before it. The nested call and the zero-delay
    // timer wait for a later pass.
    EXPECT_TRUE(loop.runOnce(milliseconds(0)));
    EXPECT_EQ(log, std::vector<std::string>{"posted"});
    loop.runFor(milliseconds(100));
    // Within the second pass timers go before posted calls, so "timer by posted" comes first
    // although it was registered second.
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "timer by posted", "posted by posted", "timer by timer"}));
}

TEST(RunLoop, WatchReportsReadableWritableAndHangUp)
{
    RunLoop loop;
    Pipe p;
    std::vector<short> readEvents, writeEvents;
    Id rid = loop.watch(p.r, RunLoop::Readable, [&](short ev) {
        readEvents.push_back(ev);
        char buf[16];
        // Bytes left behind would keep the descriptor readable and bring further calls, breaking
        // the count of one below.
        while (read(p.r, buf, sizeof buf) > 0) {
        }
    });
    Id wid = loop.watch(p.w, RunLoop::Writable, [&](short ev) {
        writeEvents.push_back(ev);
        // A pipe with room stays writable, so a watch left in place would be called again and
        // write another five bytes.
        loop.unwatch(wid); // once is enough
        ASSERT_EQ(write(p.w, "hello", 5), 5);
    });
    loop.runFor(milliseconds(100));
    ASSERT_EQ(writeEvents.size(), 1u);
    EXPECT_EQ(writeEvents[0], RunLoop::Writable);
    ASSERT_EQ(readEvents.size(), 1u); // the pipe emptied: no further call
    EXPECT_EQ(readEvents[0], RunLoop::Readable);

    // A hang-up is reported as both events; the watcher removes itself.
    close(p.w);
    // Keeps Pipe's destructor from closing the same number twice.
    p.w = -1;
    readEvents.clear();
    loop.unwatch(rid);
    Id watchId = 0;
    watchId = loop.watch(p.r, RunLoop::Readable, [&](short ev) {
        readEvents.push_back(ev);
        loop.unwatch(watchId);
    });
    loop.runFor(milliseconds(50));
    ASSERT_EQ(readEvents.size(), 1u);
    EXPECT_EQ(readEvents[0], RunLoop::Readable | RunLoop::Writable);
}

TEST(RunLoop, PausedWatchIsNotCalledAndAClosedDescriptorDoesNotSpin)
{
    RunLoop loop;
    Pipe p;
    ASSERT_EQ(write(p.w, "x", 1), 1);
    int calls = 0;
    Id id = loop.watch(p.r, RunLoop::Readable, [&](short) { ++calls; });
    // An empty event mask pauses the watch but keeps its id valid, and the unread byte makes it
    // ready as soon as Readable is restored.
    loop.changeWatch(id, 0);
    loop.runFor(milliseconds(50));
    EXPECT_EQ(calls, 0);
    loop.changeWatch(id, RunLoop::Readable);
    EXPECT_TRUE(loop.runOnce(milliseconds(50)));
    EXPECT_EQ(calls, 1);

    // The watcher closes the descriptor without unwatching it: it hears of
    // it once, then the watch stays paused.
    const int fd = dup(p.r);
    // The duplicate refers to the same pipe, so closing it leaves p.r open for the destructor.
    ASSERT_GE(fd, 0);
    int closedCalls = 0;
    loop.unwatch(id);
    loop.watch(fd, RunLoop::Readable, [&](short) { ++closedCalls; });
    close(fd);
    loop.runFor(milliseconds(100));
    EXPECT_EQ(closedCalls, 1);
}

TEST(RunLoop, StopEndsThePassAfterTheRunningCallbackAndKeepsPostedCalls)
{
    RunLoop loop;
    std::string order;
    loop.post([&] {
        order += '1';
        loop.stop();
    });
    loop.post([&] { order += '2'; });
    const auto start = Clock::now();
    loop.runFor(milliseconds(2000));
    EXPECT_LT(ElapsedMs(start), 500);
    EXPECT_EQ(order, "1");
    EXPECT_TRUE(loop.hasWork());
    // The next run takes up where the stopped one left off.
    EXPECT_TRUE(loop.runOnce(milliseconds(0)));
    EXPECT_EQ(order, "12");

    // runOnce() reports a stopped pass; a stop from a timer ends runFor() too.
    loop.addTimer(milliseconds(10), [&] { loop.stop(); });
    // The timer is due after 10 ms, well within the 1000 ms wait, so the false result comes from
    // the stop and not from running out of time.
    EXPECT_FALSE(loop.runOnce(milliseconds(1000)));
    loop.addTimer(milliseconds(50), [&] { loop.stop(); });
    const auto again = Clock::now();
    loop.runFor(milliseconds(3000));
    EXPECT_LT(ElapsedMs(again), 500);
    // A stop() outside of a run does not cut the next one short.
    loop.stop();
    const auto third = Clock::now();
    loop.runFor(milliseconds(100));
    EXPECT_GE(ElapsedMs(third), 100);
}

TEST(RunLoop, PostFromAnotherThreadWakesTheWaitingLoop)
{
    RunLoop loop;
    std::atomic<bool> ran{false};
    // Needs no atomic: the posted call runs on the thread inside runFor(), which is also the
    // thread that reads it later.
    Clock::time_point ranAt;
    const auto start = Clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(milliseconds(100));
        loop.post([&] {
            ranAt = Clock::now();
            ran = true;
            loop.stop();
        });
    });
    loop.runFor(milliseconds(3000));
    other.join();
    ASSERT_TRUE(ran);
    // The post comes after about 100 ms. A loop that slept through it would run for the full 3000
    // ms and miss this bound.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(ranAt - start).count(), 600);
}

TEST(RunLoop, CurrentIsOnePerThread)
{
    RunLoop* mine = &RunLoop::Current();
    EXPECT_EQ(mine, &RunLoop::Current());
    RunLoop* theirs = nullptr;
    // join() makes the write to `theirs` visible here. The pointer is only compared, not followed,
    // because its thread has ended.
    std::thread([&] { theirs = &RunLoop::Current(); }).join();
    EXPECT_NE(mine, theirs);
}

} // namespace
