// Reference-counted library initialiser: the first user sets the library up,
// the last one tears it down.
#ifndef VELMORA_FRAMEWORK_CMN_COMMON_SCOUNTEDINITIALIZER_H
#define VELMORA_FRAMEWORK_CMN_COMMON_SCOUNTEDINITIALIZER_H

namespace VelmoraFramework {

// T supplies three static operations:
//   int* DoGetCounter();    the library's use counter (static storage, starts at 0)
//   bool DoInitialize();    set the library up, true on success
//   void DoDeinitialize();  tear the library down
// The counter is changed without a lock: call Initialize and Deinitialize
// from one thread.
template <class T>
class SCountedInitializer {
public:
    virtual ~SCountedInitializer() {}

    // True when the library is up after the call. A failing set-up leaves the
    // counter as it was, so the next call tries again.
    static bool Initialize()
    {
        auto* counter = T::DoGetCounter();
        if (++*counter > 1) {
            return true;
        }
        if (T::DoInitialize()) {
            return true;
        }
        --*counter;
        return false;
    }

    // Tears the library down on the last matching call; a call without a
    // matching Initialize() leaves a zero counter alone. Returns the new count.
    static int Deinitialize()
    {
        auto* counter = T::DoGetCounter();
        if (*counter == 1) {
            T::DoDeinitialize();
        }
        if (*counter != 0) {
            --*counter;
        }
        return static_cast<int>(*counter);
    }
};

} // namespace VelmoraFramework

#endif
