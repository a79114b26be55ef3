#pragma once
// Elliptic-curve Diffie-Hellman (ANSI X9.62) with 20-byte values, container id 1072.
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

#include <cstdint>

// Private key out (20 bytes) and public point out (x || y, 20 bytes each).
int32_t VDRM_generateDH1stPhaseKey(ZidiruDidoContainer* container, uint8_t* privateKey, uint8_t* publicPoint);
// Shared secret (x of d * P, 20 bytes) from the own private key and the peer's point.
int32_t VDRM_generateDHKey(ZidiruDidoContainer* container, const uint8_t* privateKey, const uint8_t* peerPoint,
                           uint8_t* sharedSecret);
