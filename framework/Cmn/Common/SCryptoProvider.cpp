/*
 * Gives the base provider its refusing behaviour: the encode and decode overloads return false
 * without reading the input or touching the output buffer, so `out` keeps whatever it held before
 * the call.
 */
#include "framework/Cmn/Common/SCryptoProvider.h"

namespace VelmoraFramework {

SCryptoProvider::SCryptoProvider() : m_initialized(false) {}

SCryptoProvider::~SCryptoProvider() {}

bool SCryptoProvider::encodeData(const SDynamicBuffer<unsigned char>&, SDynamicBuffer<unsigned char>&)
{
    return false;
}

bool SCryptoProvider::encodeData(const unsigned char*, unsigned, SDynamicBuffer<unsigned char>&)
{
    return false;
}

bool SCryptoProvider::decodeData(const SDynamicBuffer<unsigned char>&, SDynamicBuffer<unsigned char>&)
{
    return false;
}

bool SCryptoProvider::decodeData(const unsigned char*, unsigned, SDynamicBuffer<unsigned char>&)
{
    return false;
}

} // namespace VelmoraFramework
