// Thin thread over POSIX threads.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_STHREAD_H
#define VELMORA_FRAMEWORK_CMN_COMMON_STHREAD_H

#include <pthread.h>

namespace VelmoraFramework {

// A thread object is idle until start() succeeds, running until join() or
// detach(), and idle again afterwards. Destroying it joins (auto-join set) or
// detaches the thread.
class SThread {
public:
    explicit SThread(bool autoJoin);
    ~SThread();

    // Runs function(data) on a new thread; running() tells whether it started.
    void start(void (*function)(void*), void* data);
    void join();
    void detach();

    bool running() const;
    pthread_t threadId() const;
    bool isAutoJoin() const;
    void setAutoJoin(bool autoJoin);

    static pthread_t CurrentThreadId();
    // Sleeps the calling thread for the given number of milliseconds.
    static void Sleep(unsigned milliseconds);

    struct Impl;

    SThread(const SThread&) = delete;
    SThread& operator=(const SThread&) = delete;

private:
    Impl* m_impl;
};

} // namespace VelmoraFramework

#endif
