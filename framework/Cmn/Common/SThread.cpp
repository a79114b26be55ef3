/*
 * Runs a function on a POSIX thread and holds the handle until join() or detach() gives it up; the
 * destructor picks one of the two from the autoJoin flag. The running flag means that the handle
 * is still held, not that the function is still executing, so start() does nothing until the
 * previous thread is joined or detached.
 */
#include "framework/Cmn/Common/SThread.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace VelmoraFramework {

struct SThread::Impl {
    pthread_t handle = 0;
    bool running = false;
    bool autoJoin = false;

    struct StartRecord {
        void (*function)(void*);
        void* data;
    };

    static void* ThreadFuncThunk(void* record);
};

void* SThread::Impl::ThreadFuncThunk(void* record)
{
    StartRecord* start = static_cast<StartRecord*>(record);
    void (*function)(void*) = start->function;
    void* data = start->data;
    // The new thread owns the record and frees it before the call, so the function may run for
    // long or end the thread itself without leaking it.
    delete start;
    if (function != nullptr) {
        function(data);
    }
    return nullptr;
}

SThread::SThread(bool autoJoin) : m_impl(new (std::nothrow) Impl)
{
    if (m_impl != nullptr) {
        m_impl->autoJoin = autoJoin;
    }
}

SThread::~SThread()
{
    if (m_impl == nullptr) {
        return;
    }
    if (m_impl->autoJoin) {
        join();
    } else {
        detach();
    }
    delete m_impl;
}

void SThread::start(void (*function)(void*), void* data)
{
    if (m_impl == nullptr || m_impl->running) {
        return;
    }
    Impl::StartRecord* record = new (std::nothrow) Impl::StartRecord{function, data};
    if (record == nullptr) {
        return;
    }
    pthread_t handle;
    if (pthread_create(&handle, nullptr, &Impl::ThreadFuncThunk, record) == 0) {
        m_impl->handle = handle;
        m_impl->running = true;
    } else {
        // No thread was created, so the thunk will not free the record.
        delete record;
    }
}

void SThread::join()
{
    if (m_impl == nullptr || !m_impl->running) {
        return;
    }
    pthread_join(m_impl->handle, nullptr);
    m_impl->handle = 0;
    m_impl->running = false;
}

void SThread::detach()
{
    if (m_impl == nullptr || !m_impl->running) {
        return;
    }
    pthread_detach(m_impl->handle);
    m_impl->handle = 0;
    m_impl->running = false;
}

bool SThread::running() const
{
    return m_impl != nullptr && m_impl->running;
}

pthread_t SThread::threadId() const
{
    return m_impl != nullptr ? m_impl->handle : 0;
}

bool SThread::isAutoJoin() const
{
    return m_impl != nullptr && m_impl->autoJoin;
}

void SThread::setAutoJoin(bool autoJoin)
{
    if (m_impl != nullptr) {
        m_impl->autoJoin = autoJoin;
    }
}

pthread_t SThread::CurrentThreadId()
{
    return pthread_self();
}

void SThread::Sleep(unsigned milliseconds)
{
    const uint64_t total = static_cast<uint64_t>(milliseconds);
    struct timespec request;
    request.tv_sec = static_cast<time_t>(total / 1000);
    // The nanosecond part must stay below one second: 2500 ms becomes 2 s and 500000000 ns.
    request.tv_nsec = static_cast<long>((total % 1000) * 1000000);
    struct timespec remaining;
    // A signal can cut the sleep short; the loop then sleeps only for the time left.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

} // namespace VelmoraFramework
