// Thin non-recursive mutex over POSIX threads, with a scope guard.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_SMUTEX_H
#define VELMORA_FRAMEWORK_CMN_COMMON_SMUTEX_H

#include <pthread.h>

namespace VelmoraFramework {

// A normal (non-recursive) mutex: a thread must not lock it again while it
// holds it. Results of the pthread calls are not examined.
class SMutex {
public:
    SMutex();
    ~SMutex();

    void lock();
    void unlock();

    SMutex(const SMutex&) = delete;
    SMutex& operator=(const SMutex&) = delete;

private:
    pthread_mutex_t m_mutex;
};

// Holds a mutex for the lifetime of the guard.
class SMutexLocker {
public:
    explicit SMutexLocker(SMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~SMutexLocker() { m_mutex.unlock(); }

    SMutexLocker(const SMutexLocker&) = delete;
    SMutexLocker& operator=(const SMutexLocker&) = delete;

private:
    SMutex& m_mutex;
};

} // namespace VelmoraFramework

#endif
