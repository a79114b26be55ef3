#pragma once
// The shape of context each algorithm id carries. An operation called with a
// container of another shape answers -3003 instead of reading its context as
// its own.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

inline bool ZD_HasX931Context(uint32_t id)
{
    return id == ZD_ID_X931;
}
inline bool ZD_HasCmacContext(uint32_t id)
{
    return id == ZD_ID_CMAC;
}
inline bool ZD_HasHmacContext(uint32_t id)
{
    return id >= ZD_ID_HMAC_MD5 && id <= ZD_ID_HMAC_SHA512;
}
inline bool ZD_HasRsaContext(uint32_t id)
{
    return id == ZD_ID_RSA1024 || id == ZD_ID_RSA1024_B || id == ZD_ID_RSA2048 || id == ZD_ID_RSA3072 ||
           id == ZD_ID_RSA512;
}
inline bool ZD_HasDsaContext(uint32_t id)
{
    return id == ZD_ID_DSA;
}
inline bool ZD_HasCurveContext(uint32_t id)
{
    return id == ZD_ID_ECDSA || id == ZD_ID_ECDH;
}
