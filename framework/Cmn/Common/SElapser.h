// Millisecond stopwatch.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_SELAPSER_H
#define VELMORA_FRAMEWORK_CMN_COMMON_SELAPSER_H

#include <cstdint>

namespace VelmoraFramework {

// Measures milliseconds since the last reset() on the monotonic clock. The
// reading never runs backwards: if the clock is ever seen to step back, the
// time measured so far stays counted and measuring goes on from the new
// reading. The 32-bit result wraps after about 49.7 days. Not for use from two
// threads at once (reading it updates it).
class SElapser {
public:
    // A clock in milliseconds.
    typedef uint64_t (*ClockFunction)();

    SElapser();

    void reset();
    uint32_t elapsed() const;
    // elapsed() >= milliseconds; advances the stopwatch as elapsed() does.
    bool isIntervalPassed(uint32_t milliseconds) const;

    // The clock every stopwatch reads; tests replace it. A null function
    // restores the monotonic clock. Returns the clock that was in use.
    static ClockFunction SetClock(ClockFunction clock);
    // The current reading of the monotonic clock in milliseconds.
    static uint64_t MonotonicMilliseconds();

private:
    mutable uint64_t m_base;
    mutable uint64_t m_last;
    mutable uint32_t m_carried;
};

} // namespace VelmoraFramework

#endif
