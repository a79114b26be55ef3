#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdlib>

// Zeroed allocation shared by every algorithm context of the layer.
void* CCMalloc(size_t size)
{
    return calloc(1, size);
}
