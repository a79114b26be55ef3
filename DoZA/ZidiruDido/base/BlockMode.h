#pragma once
// One-block mode steps (ECB, CBC, CFB, OFB, CTR) over AES, DES and triple DES.
// id selects the cipher: 1041/1047/1048 AES with 10/12/14 rounds, 1042 DES,
// 1043 triple DES. schedule is the caller's round-key set (decryption keys for
// ECB and CBC decryption, encryption keys otherwise). Every step returns 0, or
// -3003 for an id that is not a block cipher (nothing written). out may equal in.
#include <cstdint>

int32_t VDRM_ECB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule);
int32_t VDRM_ECB_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule);
int32_t VDRM_CBC_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain);
int32_t VDRM_CBC_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain);
int32_t VDRM_CFB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain);
int32_t VDRM_CFB_Dec(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain);
int32_t VDRM_OFB_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* chain);
// Writes counter big-endian into the last four bytes of the counter block, then
// out = E(counterBlock) ^ in.
int32_t VDRM_CTR_Enc(uint32_t id, uint8_t* out, const uint8_t* in, const uint32_t* schedule, uint8_t* counterBlock,
                     uint32_t counter);

// The same modes over `blocks` whole blocks in one call, as the streaming layer
// runs them: the result, the chaining block and the counter block are those of the
// one-block step run once per block, in order, where CTR counts counter,
// counter + 1, ... modulo 2^32 (the bytes before the counter never change) and
// leaves the last counter used in the counter block. AES runs several blocks at a
// time where the mode allows it. out may equal in; blocks 0 writes nothing.
int32_t VDRM_ECB_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule);
int32_t VDRM_ECB_DecBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule);
int32_t VDRM_CBC_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain);
int32_t VDRM_CBC_DecBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain);
int32_t VDRM_CFB_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain);
int32_t VDRM_CFB_DecBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain);
int32_t VDRM_OFB_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* chain);
int32_t VDRM_CTR_EncBlocks(uint32_t id, uint8_t* out, const uint8_t* in, uint32_t blocks, const uint32_t* schedule,
                           uint8_t* counterBlock, uint32_t counter);
