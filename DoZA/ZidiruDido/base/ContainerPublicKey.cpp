/*
 * Returns false for every call and ignores both arguments.
 */
#include "DoZA/ZidiruDido/base/ContainerPublicKey.h"

bool ZD_FillPublicKeyContainer(ZidiruDidoContainer*, uint32_t)
{
    return false;
}
