/*
 * Measures elapsed milliseconds from a clock pointer shared by every stopwatch: reset() stores a
 * base reading, and elapsed() compares later readings with it.
 */
#include "framework/Cmn/Common/SElapser.h"

#include <atomic>
#include <ctime>

namespace VelmoraFramework {

namespace {

std::atomic<SElapser::ClockFunction> g_clock{&SElapser::MonotonicMilliseconds};

uint64_t Now()
{
    return g_clock.load(std::memory_order_acquire)();
}

} // namespace

uint64_t SElapser::MonotonicMilliseconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

SElapser::ClockFunction SElapser::SetClock(ClockFunction clock)
{
    // Null is replaced before the exchange, so Now() can call the stored pointer unchecked.
    if (clock == nullptr) {
        clock = &SElapser::MonotonicMilliseconds;
    }
    return g_clock.exchange(clock, std::memory_order_acq_rel);
}

SElapser::SElapser() : m_base(0), m_last(0), m_carried(0)
{
    reset();
}

void SElapser::reset()
{
    m_base = m_last = Now();
    m_carried = 0;
}

uint32_t SElapser::elapsed() const
{
    const uint64_t now = Now();
    if (now >= m_last) {
        m_last = now;
        return m_carried + static_cast<uint32_t>(now - m_base);
    }
    // The clock stepped back: keep what was measured so far and go on from now.
    m_carried += static_cast<uint32_t>(m_last - m_base);
    // With base 100 and last 130, a reading of 50 carries 30 and moves both marks to 50; a later
    // reading of 70 gives 30 + 20 = 50.
    m_base = m_last = now;
    return m_carried;
}

bool SElapser::isIntervalPassed(uint32_t milliseconds) const
{
    return elapsed() >= milliseconds;
}

} // namespace VelmoraFramework
