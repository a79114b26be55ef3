#pragma once
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

// Fills a freshly created container for the generator, MAC and public-key
// algorithm ids (context and operation slots). Returns false when the id is not
// one of them. A context that cannot be allocated is left null in the cell.
bool ZD_FillPublicKeyContainer(ZidiruDidoContainer* container, uint32_t id);
