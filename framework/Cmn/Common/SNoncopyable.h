// Private base of classes whose objects must not be copied or assigned.
#pragma once

namespace VelmoraFramework {

class SNoncopyable {
protected:
    SNoncopyable() = default;
    ~SNoncopyable() = default;

public:
    SNoncopyable(const SNoncopyable&) = delete;
    SNoncopyable& operator=(const SNoncopyable&) = delete;
};

} // namespace VelmoraFramework
