/*
 * Holds the out-of-line members of Plugin and Observer, including both virtual destructors; Plugin
 * keeps its own Bundle object.
 */
#include "installer_host/kit/Plugin.h"

#include "installer_host/kit/Observer.h"

namespace tamsin {

Plugin::Plugin(const Bundle& bundle) : m_bundle(bundle) {}

Plugin::~Plugin() = default;

bool Plugin::initWithModel(const std::shared_ptr<Model>& model) noexcept
{
    (void)model;
    return true;
}

Observer::~Observer() = default;

} // namespace tamsin
