// The search functors behind SNetDiscovery's searches: each wraps what the caller asked for
// (one device, every device, a device like an example, all devices in a vector) and holds
// the caller's object by reference.
#pragma once

#include <vector>

#include "framework/Cmn/DiscoverySDK/ISNetSearchFunctor.h"
#include "framework/Cmn/DiscoverySDK/SNetDeviceInfo.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

// Copies the first device into the target and stops.
class AssigningNetSearchFunctor : public ISNetSearchFunctor {
public:
    explicit AssigningNetSearchFunctor(Common::Net::SNetDeviceInfo& target) : m_target(target) {}
    bool execute(const Common::Net::SNetDeviceInfo& info) override;

private:
    Common::Net::SNetDeviceInfo& m_target;
};

// Hands every device to the caller's for-each functor; never stops.
class DelegatingNetSearchFunctor : public ISNetSearchFunctor {
public:
    explicit DelegatingNetSearchFunctor(ISNetForEachFunctor& functor) : m_functor(functor) {}
    bool execute(const Common::Net::SNetDeviceInfo& info) override;

private:
    ISNetForEachFunctor& m_functor;
};

// Query by example: a device matches when each non-empty text of the example (the address,
// or the link-local address when the address is empty; then the local address, spare text,
// model, vendor, serial number, system description, device id, location and MAC address)
// equals the device's text exactly. The system name and the numbers never take part. On a
// match the example becomes a copy of the device and the search stops.
class MatchingNetSearchFunctor : public ISNetSearchFunctor {
public:
    explicit MatchingNetSearchFunctor(Common::Net::SNetDeviceInfo& example) : m_example(example) {}
    bool execute(const Common::Net::SNetDeviceInfo& info) override;
    bool matches(const Common::Net::SNetDeviceInfo& info) const;

private:
    Common::Net::SNetDeviceInfo& m_example;
};

// Appends a copy of every device; never stops.
class CollectingNetSearchFunctor : public ISNetSearchFunctor {
public:
    explicit CollectingNetSearchFunctor(std::vector<Common::Net::SNetDeviceInfo>& devices) : m_devices(devices) {}
    bool execute(const Common::Net::SNetDeviceInfo& info) override;

private:
    std::vector<Common::Net::SNetDeviceInfo>& m_devices;
};

} // namespace Inner
} // namespace DiscoverySDK
} // namespace VelmoraFramework
