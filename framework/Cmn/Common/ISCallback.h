// The cancel callback that callers of long-running work (device discovery) implement.
#pragma once

#include <cstdint>

namespace VelmoraFramework {
namespace Common {

// What the work reports with each question: `state` and `value` are 0 from the framework's
// own callers; `elapsed` is in milliseconds, counted from a point each caller names.
struct SCallbackProgress {
    uint32_t state;
    uint64_t elapsed;
    uint64_t value;
};

// Asked between steps of the work: true lets it go on, false cancels it. Held by reference
// and never owned: the caller keeps it alive while the work may call it.
class ISCallback {
public:
    virtual ~ISCallback() {}
    virtual bool proceed(SCallbackProgress& progress) = 0;
};

} // namespace Common
} // namespace VelmoraFramework
