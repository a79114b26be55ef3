/*
 * Decides, device by device, whether a search goes on: each record goes to execute(), and true
 * ends the search. The functors that keep something write through a reference, so the caller's
 * object changes during the search and must outlive the functor. All the searches can thus share
 * one interface and differ only in what execute() does with the record.
 */
#include "framework/Cmn/DiscoverySDK/SNetSearchFunctors.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

using Common::Net::SNetDeviceInfo;

namespace {

// An empty example text matches anything; a non-empty one only the same non-empty text.
bool Matches(const TVFString<char>& example, const TVFString<char>& device)
{
    return example.empty() || (!device.empty() && example == device);
}

} // namespace

bool AssigningNetSearchFunctor::execute(const SNetDeviceInfo& info)
{
    m_target = info;
    return true;
}

bool DelegatingNetSearchFunctor::execute(const SNetDeviceInfo& info)
{
    m_functor.execute(info);
    return false;
}

bool MatchingNetSearchFunctor::matches(const SNetDeviceInfo& info) const
{
    if (!m_example.address.empty()) {
        if (!Matches(m_example.address, info.address)) {
            return false;
        }
    } else if (!Matches(m_example.linkLocalAddress, info.linkLocalAddress)) {
        return false;
    }
    return Matches(m_example.localAddress, info.localAddress) && Matches(m_example.spareText, info.spareText) &&
           Matches(m_example.modelName, info.modelName) && Matches(m_example.vendorName, info.vendorName) &&
           Matches(m_example.serialNumber, info.serialNumber) && Matches(m_example.sysDescr, info.sysDescr) &&
           Matches(m_example.deviceId, info.deviceId) && Matches(m_example.location, info.location) &&
           Matches(m_example.macAddress, info.macAddress);
}

bool MatchingNetSearchFunctor::execute(const SNetDeviceInfo& info)
{
    if (!matches(info)) {
        return false;
    }
    m_example = info;
    return true;
}

bool CollectingNetSearchFunctor::execute(const SNetDeviceInfo& info)
{
    m_devices.push_back(info);
    return false;
}

} // namespace Inner
} // namespace DiscoverySDK
} // namespace VelmoraFramework
