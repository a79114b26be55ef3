// Shared pointer, counted initialiser, stopwatch, mutex and thread.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/Cmn/Common/SCountedInitializer.h"
#include "framework/Cmn/Common/SElapser.h"
#include "framework/Cmn/Common/SMutex.h"
#include "framework/Cmn/Common/SSharedPtr.h"
#include "framework/Cmn/Common/SThread.h"

using namespace VelmoraFramework;

namespace {

// ---------------------------------------------------------------- shared pointer

struct Tracked {
    // Objects constructed and not yet destroyed. Plain ints are enough, because even in the
    // concurrent test the object is created and destroyed on the main thread.
    static int alive;
    static int destroyed;
    int value;
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    ~Tracked()
    {
        --alive;
        ++destroyed;
    }
};
int Tracked::alive = 0;
int Tracked::destroyed = 0;

// A base without a virtual destructor: the object must still be deleted as
// the type it was created with.
struct PlainBase {
    int tag = 7;
};
// The Tracked member makes the deletion visible: its destructor is counted only if the object is
// destroyed as TrackedDerived and not as PlainBase.
struct TrackedDerived : PlainBase {
    Tracked member;
};

// The counters are static and survive from one test to the next, so they are zeroed before each.
// TearDown runs after the locals of the test body are gone, so an object still alive there has
// leaked.
class SharedPtrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tracked::alive = 0;
        Tracked::destroyed = 0;
    }
    void TearDown() override { EXPECT_EQ(Tracked::alive, 0); }
};

TEST_F(SharedPtrTest, NullObjectGivesEmptyPointerWithoutBlock)
{
    SSharedPtr<Tracked> empty(static_cast<Tracked*>(nullptr));
    SSharedPtr<Tracked> byDefault;
    // Going through pointers to const also requires these members to be callable on a const
    // pointer object.
    for (const SSharedPtr<Tracked>* p : {&empty, &byDefault}) {
        EXPECT_FALSE(*p);
        EXPECT_TRUE(!*p);
        EXPECT_EQ(p->get(), nullptr);
        EXPECT_EQ(p->getCounted(), nullptr);
        // There is no block to ask, so the count of an empty pointer has to come out as 0 without
        // one.
        EXPECT_EQ(p->useCount(), 0);
    }
    // Copying and assigning empty pointers must cope with the missing block and must not create
    // one.
    SSharedPtr<Tracked> copy(empty);
    copy = byDefault;
    EXPECT_EQ(copy.getCounted(), nullptr);
    EXPECT_EQ(Tracked::destroyed, 0);
}

TEST_F(SharedPtrTest, CopiesShareOneObjectDestroyedOnceByLastOwner)
{
    SSharedPtr<Tracked> a(new Tracked(5));
    ASSERT_TRUE(a);
    EXPECT_EQ(a.useCount(), 1);
    // All owners together hold a single weak reference. It is therefore 1 here and still 1 below,
    // with three owners.
    EXPECT_EQ(a.getCounted()->getWeakCount(), 1);
    {
        SSharedPtr<Tracked> b(a);
        SSharedPtr<Tracked> c;
        c = b;
        EXPECT_EQ(a.useCount(), 3);
        EXPECT_EQ(c->value, 5);
        EXPECT_EQ(&*c, a.get());
        EXPECT_EQ(a.getCounted()->getWeakCount(), 1);
        c = c; // self-assignment keeps the count
        EXPECT_EQ(a.useCount(), 3);
    }
    EXPECT_EQ(a.useCount(), 1);
    EXPECT_EQ(Tracked::destroyed, 0);

    SSharedPtr<Tracked> other(new Tracked(6));
    a = other; // the old object loses its last owner
    // Object 5 had a as its only owner, so assigning over a destroys it at once; object 6 then has
    // two owners.
    EXPECT_EQ(Tracked::destroyed, 1);
    EXPECT_EQ(a->value, 6);
    EXPECT_EQ(other.useCount(), 2);

    a.reset();
    // After a.reset() other is the sole owner of object 6, so replacing it destroys that object
    // and the tally goes from 1 to 2.
    other.reset(new Tracked(8));
    EXPECT_EQ(Tracked::destroyed, 2);
    EXPECT_FALSE(a);
    EXPECT_EQ(other->value, 8);

    SSharedPtr<Tracked> swapped;
    // Swapping moves ownership across without adding an owner, so the count stays 1.
    swapped.swap(other);
    EXPECT_FALSE(other);
    EXPECT_EQ(swapped->value, 8);
    EXPECT_EQ(swapped.useCount(), 1);
}

TEST_F(SharedPtrTest, WeakReferenceOutlivesObjectAndLearnsItIsGone)
{
    SSharedPtr<Tracked> owner(new Tracked(1));
    // A raw pointer that keeps nothing alive by itself; the weakAddRef that follows is what allows
    // the block to be used after owner.reset().
    SSPCountedBase* block = owner.getCounted();
    block->weakAddRef();
    EXPECT_EQ(block->getWeakCount(), 2);

    // While an owner exists the weak reference can become a use.
    ASSERT_TRUE(block->addRefLock());
    EXPECT_EQ(block->getUseCount(), 2);
    // A successful addRefLock makes a real owner and needs this matching release, or the object
    // would never be destroyed.
    block->release();
    EXPECT_EQ(block->getUseCount(), 1);

    // Dropping the last owner destroys the object and then gives back the weak reference the
    // owners shared, so the weak count goes from 2 to 1.
    owner.reset();
    EXPECT_EQ(Tracked::destroyed, 1); // object gone, block still there
    EXPECT_EQ(block->getUseCount(), 0);
    EXPECT_EQ(block->getWeakCount(), 1);
    // Once the use count has reached 0 it must not rise again, since that would hand out an object
    // already destroyed.
    EXPECT_FALSE(block->addRefLock());
    EXPECT_EQ(block->getUseCount(), 0);
    // The last weak reference goes here, so block must not be touched afterwards.
    block->weakRelease(); // frees the block (the leak checker sees it otherwise)
    EXPECT_EQ(Tracked::destroyed, 1);
}

TEST_F(SharedPtrTest, ObjectIsDeletedAsTheTypeItWasCreatedWith)
{
    SSharedPtr<PlainBase> base;
    {
        SSharedPtr<TrackedDerived> derived(new TrackedDerived);
        EXPECT_EQ(Tracked::alive, 1);
        // The converting assignment shares the existing block, hence two owners, and the block
        // still knows the created type.
        base = derived;
        EXPECT_EQ(base.useCount(), 2);
        EXPECT_TRUE(base == derived);
    }
    // derived is gone by now and base alone keeps the object alive.
    EXPECT_EQ(base->tag, 7);
    EXPECT_EQ(Tracked::alive, 1);
    base.reset();
    EXPECT_EQ(Tracked::destroyed, 1);
}

// Four threads make 20000 rounds each of copying, locking and weak counting on one block; a single
// lost update would leave a count off its expected value at the end.
TEST_F(SharedPtrTest, CountsStayExactUnderConcurrentCopies)
{
    SSharedPtr<Tracked> shared(new Tracked(3));
    SSPCountedBase* block = shared.getCounted();
    // This weak reference lets the block be read and released after shared.reset() has destroyed
    // the object.
    block->weakAddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // shared is captured by value, so each thread's closure is an owner and the use count
        // cannot reach 0 while the loops run. Those owners must be gone once the threads are
        // joined, for the count to be 1 again.
        threads.emplace_back([shared, block]() {
            for (int i = 0; i < 20000; ++i) {
                SSharedPtr<Tracked> copy(shared);
                if (block->addRefLock()) {
                    block->release();
                }
                block->weakAddRef();
                block->weakRelease();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(shared.useCount(), 1);
    // One weak reference belongs to the remaining owner and one is the test's own.
    EXPECT_EQ(block->getWeakCount(), 2);
    shared.reset();
    EXPECT_EQ(Tracked::destroyed, 1);
    block->weakRelease();
}

// ---------------------------------------------------------------- counted initialiser

struct FakeLibrary {
    // The count lives in the policy class and not in the initialiser, which reaches it through
    // DoGetCounter; the tests can therefore read it and set it back directly.
    static int counter;
    static int initCalls;
    static int deinitCalls;
    static int counterSeenByDeinit;
    static bool initSucceeds;

    static int* DoGetCounter() { return &counter; }
    static bool DoInitialize()
    {
        ++initCalls;
        return initSucceeds;
    }
    static void DoDeinitialize()
    {
        ++deinitCalls;
        // Captures the count as it stands during tear-down, so a test can check the order of
        // tearing down and counting.
        counterSeenByDeinit = counter;
    }
};
int FakeLibrary::counter = 0;
int FakeLibrary::initCalls = 0;
int FakeLibrary::deinitCalls = 0;
int FakeLibrary::counterSeenByDeinit = -1;
bool FakeLibrary::initSucceeds = true;

class CountedInitializerTest : public ::testing::Test {
protected:
    typedef SCountedInitializer<FakeLibrary> Init;
    void SetUp() override
    {
        FakeLibrary::counter = 0;
        FakeLibrary::initCalls = 0;
        FakeLibrary::deinitCalls = 0;
        // No count can be -1, so this value shows that no tear-down has happened yet.
        FakeLibrary::counterSeenByDeinit = -1;
        FakeLibrary::initSucceeds = true;
    }
};

// Three set-ups call DoInitialize once, and the three matching tear-downs return the users left:
// 2, 1, 0. The second cycle shows that a full tear-down allows a new set-up.
TEST_F(CountedInitializerTest, FirstUserSetsUpLastUserTearsDownAndCycleRepeats)
{
    for (int cycle = 1; cycle <= 2; ++cycle) {
        EXPECT_TRUE(Init::Initialize());
        EXPECT_TRUE(Init::Initialize());
        EXPECT_TRUE(Init::Initialize());
        EXPECT_EQ(FakeLibrary::initCalls, cycle);
        EXPECT_EQ(FakeLibrary::counter, 3);

        EXPECT_EQ(Init::Deinitialize(), 2);
        EXPECT_EQ(Init::Deinitialize(), 1);
        // Still the figure of the cycle before, as one user is left.
        EXPECT_EQ(FakeLibrary::deinitCalls, cycle - 1);
        EXPECT_EQ(Init::Deinitialize(), 0);
        EXPECT_EQ(FakeLibrary::deinitCalls, cycle);
        EXPECT_EQ(FakeLibrary::counterSeenByDeinit, 1); // torn down before the count drops

        EXPECT_EQ(Init::Deinitialize(), 0); // unmatched: nothing happens
        EXPECT_EQ(FakeLibrary::deinitCalls, cycle);
        // The surplus call must not push the count below 0, or the next cycle would not begin with
        // a first user.
        EXPECT_EQ(FakeLibrary::counter, 0);
    }
}

// A failed attempt does not count as a user, so the Deinitialize after it has nothing to undo and
// the next Initialize tries the set-up again.
TEST_F(CountedInitializerTest, FailedSetUpLeavesCounterAtZeroAndIsRetried)
{
    FakeLibrary::initSucceeds = false;
    EXPECT_FALSE(Init::Initialize());
    EXPECT_EQ(FakeLibrary::counter, 0);
    EXPECT_EQ(Init::Deinitialize(), 0);
    EXPECT_EQ(FakeLibrary::deinitCalls, 0);

    FakeLibrary::initSucceeds = true;
    EXPECT_TRUE(Init::Initialize());
    EXPECT_EQ(FakeLibrary::initCalls, 2);
    EXPECT_EQ(FakeLibrary::counter, 1);
    EXPECT_EQ(Init::Deinitialize(), 0);
    EXPECT_EQ(FakeLibrary::deinitCalls, 1);
}

// ---------------------------------------------------------------- stopwatch

uint64_t g_fakeNow = 0;
// Replaces the clock with a number of milliseconds that the tests move by hand, so no test here
// waits or depends on timing.
uint64_t FakeClock()
{
    return g_fakeNow;
}

// SetClock swaps a clock shared by all stopwatches and returns the former one. Putting that back
// in TearDown matters, because the sleep test further down measures real time.
class ElapserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fakeNow = 50000000000; // far from zero, so steps back stay positive
        previous = SElapser::SetClock(&FakeClock);
    }
    void TearDown() override { SElapser::SetClock(previous); }
    SElapser::ClockFunction previous = nullptr;
};

// The reading continues from what was measured: 5000 is kept across the step back, and 3000 more
// gives 8000.
TEST_F(ElapserTest, ClockSteppingBackKeepsTheTimeMeasuredSoFar)
{
    SElapser watch;
    EXPECT_EQ(watch.elapsed(), 0u);
    g_fakeNow += 5000;
    EXPECT_EQ(watch.elapsed(), 5000u);

    g_fakeNow -= 3600000; // an hour back
    // This read is more than a check: it is where the watch notices the step back and starts
    // counting from the new time.
    EXPECT_EQ(watch.elapsed(), 5000u);
    g_fakeNow += 3000;
    EXPECT_EQ(watch.elapsed(), 8000u);

    g_fakeNow += 200; // unread time before a second step back is lost
    g_fakeNow -= 3600000;
    // The 200 were never read, so the watch learns only of the step back and stays at 8000, not
    // 8200.
    EXPECT_EQ(watch.elapsed(), 8000u);
    g_fakeNow += 1;
    EXPECT_EQ(watch.elapsed(), 8001u);

    watch.reset();
    // A reset also drops the time carried over from before the steps back.
    EXPECT_EQ(watch.elapsed(), 0u);
    g_fakeNow += 40;
    EXPECT_EQ(watch.elapsed(), 40u);
}

TEST_F(ElapserTest, IntervalCheckReadsTheStopwatch)
{
    SElapser watch;
    EXPECT_TRUE(watch.isIntervalPassed(0));
    EXPECT_FALSE(watch.isIntervalPassed(1));
    g_fakeNow += 700;
    // The bound is inclusive: exactly 700 elapsed counts as passed.
    EXPECT_TRUE(watch.isIntervalPassed(700));
    EXPECT_FALSE(watch.isIntervalPassed(701));
    g_fakeNow -= 10000; // seen by the interval check just as by elapsed()
    EXPECT_TRUE(watch.isIntervalPassed(700));
    g_fakeNow += 5;
    // 700 kept plus 5 new. Had the interval check not taken up the step back, this read would be
    // the first to see it and would give 700.
    EXPECT_EQ(watch.elapsed(), 705u);
}

TEST_F(ElapserTest, ReadingWrapsAt32Bits)
{
    SElapser watch;
    // 2^32 + 25 milliseconds keep only their low 32 bits, 25, so a reading starts again from 0
    // after about 49.7 days. The one is 64 bits wide because shifting an int by 32 is undefined.
    g_fakeNow += (uint64_t{1} << 32) + 25;
    EXPECT_EQ(watch.elapsed(), 25u);
}

// ---------------------------------------------------------------- sleep, thread, mutex

extern "C" void IgnoreSignal(int) {}

// A second thread interrupts the sleep with signals, and the sleep must still last its full time.
// The handler does nothing but has to be installed, since the default action of SIGUSR1 ends the
// process.
TEST(ThreadSleepTest, SleepsTheFullTimeEvenWhenInterrupted)
{
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_handler = &IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the sleep sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    // Taken on the test's own thread, so pthread_kill aims at the sleeper and not at the thread
    // that sends.
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&]() {
        // Five signals 30 ms apart fall within roughly the first 150 of the 250 ms.
        for (int i = 0; i < 5 && !done.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (!done.load()) {
                pthread_kill(sleeper, SIGUSR1);
            }
        }
    });
    const uint64_t start = SElapser::MonotonicMilliseconds();
    SThread::Sleep(250);
    const uint64_t slept = SElapser::MonotonicMilliseconds() - start;
    // Order matters: the sender is stopped and joined before the old handler returns, or a late
    // signal could meet the default action and end the process.
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept, 250u);

    SElapser real;
    SThread::Sleep(20);
    EXPECT_GE(real.elapsed(), 20u);
}

// Carries results from the worker to the test. calls and finished are atomic because they may be
// polled while the worker runs; ranOn is plain and is read only after a join.
struct ThreadProbe {
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    pthread_t ranOn = 0;
    int delayMs = 0;
};

void ProbeFunction(void* data)
{
    ThreadProbe* probe = static_cast<ThreadProbe*>(data);
    probe->ranOn = SThread::CurrentThreadId();
    SThread::Sleep(probe->delayMs);
    ++probe->calls;
    // Set last, so whoever sees finished also sees the raised call count.
    probe->finished = true;
}

TEST(ThreadTest, StartRunsFunctionOnNewThreadAndJoinWaits)
{
    ThreadProbe probe;
    // The delay keeps the first thread busy during the second start() and gives join() something
    // to wait for.
    probe.delayMs = 30;
    SThread thread(false);
    EXPECT_FALSE(thread.running());
    EXPECT_FALSE(thread.isAutoJoin());
    thread.start(&ProbeFunction, &probe);
    ASSERT_TRUE(thread.running());
    const pthread_t id = thread.threadId();
    thread.start(&ProbeFunction, &probe); // already running: no second thread
    EXPECT_TRUE(pthread_equal(thread.threadId(), id));
    thread.join();
    EXPECT_TRUE(probe.finished);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(pthread_equal(probe.ranOn, id));
    EXPECT_FALSE(pthread_equal(probe.ranOn, SThread::CurrentThreadId()));
    EXPECT_FALSE(thread.running());
    // Joining also clears the stored id, which is how an idle object is recognised here.
    EXPECT_EQ(thread.threadId(), pthread_t(0));
    thread.join(); // idle: nothing happens
    thread.detach();
}

TEST(ThreadTest, DestructorJoinsOrDetachesByFlag)
{
    ThreadProbe joined;
    joined.delayMs = 50;
    {
        SThread thread(false);
        thread.setAutoJoin(true);
        EXPECT_TRUE(thread.isAutoJoin());
        thread.start(&ProbeFunction, &joined);
    }
    // Checked without any waiting: it holds only if the destructor joined the thread.
    EXPECT_TRUE(joined.finished);

    static ThreadProbe detached; // outlives the detached thread
    // Being static, the probe keeps its values if the test is run again in the same process.
    detached.calls = 0;
    detached.finished = false;
    {
        SThread thread(false);
        thread.start(&ProbeFunction, &detached);
        ASSERT_TRUE(thread.running());
    }
    // Nobody can join a detached thread, so the test polls, for at least 2.5 seconds before it
    // gives up.
    for (int i = 0; i < 500 && !detached.finished; ++i) {
        SThread::Sleep(5);
    }
    EXPECT_EQ(detached.calls, 1);

    SThread neverStarted(true); // destroyed idle: nothing to join

    SThread nullFunction(true);
    nullFunction.start(nullptr, nullptr);
    // A null function still gives a thread that has to be joined or detached.
    EXPECT_TRUE(nullFunction.running());
    nullFunction.join();
}

TEST(MutexTest, GuardedCounterLosesNoIncrements)
{
    SMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&]() {
            for (int i = 0; i < 50000; ++i) {
                SMutexLocker guard(mutex);
                // Reading and writing in separate steps leaves a gap in which another thread could
                // slip in without the lock; 4 * 50000 increments must all survive.
                long v = counter;
                counter = v + 1;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 200000);

    mutex.lock();
    // The cast holds only while the pthread mutex is the first thing inside SMutex. EBUSY on the
    // owning thread also shows that the mutex is not recursive, as a recursive one would be locked
    // again.
    EXPECT_EQ(pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(&mutex)), EBUSY);
    mutex.unlock();
}

} // namespace
