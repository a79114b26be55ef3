// What a network search does with each device it finds: a search functor decides whether
// the search stops; a for-each functor (implemented by programs) only receives the devices.
#pragma once

#include "framework/Cmn/DiscoverySDK/SNetDeviceInfo.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

class ISNetSearchFunctor {
public:
    virtual ~ISNetSearchFunctor() {}
    // Called once per device reported; true stops the search.
    virtual bool execute(const Common::Net::SNetDeviceInfo& info) = 0;
};

class ISNetForEachFunctor {
public:
    virtual ~ISNetForEachFunctor() {}
    // Called once per device reported.
    virtual void execute(const Common::Net::SNetDeviceInfo& info) = 0;
};

} // namespace DiscoverySDK
} // namespace VelmoraFramework
