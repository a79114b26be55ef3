// SDynamicBuffer: the framework's growable, contiguous block of elements.
//
// It is the standard library's vector under the framework's name: value
// semantics (copies are deep), begin/end/capacity, resize with zero fill,
// erase. The framework uses it for byte blocks: raw configuration values,
// plaintexts and ciphertexts.
#pragma once

#include <vector>

namespace VelmoraFramework {
namespace Common {

template <class T>
using SDynamicBuffer = std::vector<T>;

} // namespace Common

using Common::SDynamicBuffer;

} // namespace VelmoraFramework
