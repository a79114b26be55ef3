/*
 * Generates DSA parameters and key pairs, signs hashes and verifies signatures, with the numbers
 * p, q, g, y and x kept in the container's context. Parameters come first, either loaded or
 * generated, because key generation, signing and verification refuse to run without them. Signing
 * then needs x and verification needs y. Work on x and on the per-signature k goes through the
 * Secret variants of the number functions, and a result is marked public before ordinary code
 * branches on its value.
 */
#include "DoZA/ZidiruDido/middle/DSA.h"

#include "DoZA/ZidiruDido/base/ConstantTime.h"
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContexts.h"
#include "DoZA/ZidiruDido/middle/GeneratorX931.h"

#include <cstring>

namespace {

// That is 2 * 65 + 4 = 134 words, enough to hold the product of two 65-word numbers before it is
// reduced.
constexpr uint32_t kWork = 2 * VDRM_DSA_WORDS + 4;
// Fresh k values tried when r or s comes out 0. Sound parameters need a second k
// with a chance of about 2^-159; parameters that always give 0 (a g that is a
// multiple of p) end here instead of drawing for ever.
constexpr uint32_t kMaxRedraws = 64;

VDRM_DSA_CTX* context(ZidiruDidoContainer* container)
{
    return static_cast<VDRM_DSA_CTX*>(ZD_Context(container));
}

bool isZero(const BN* v)
{
    return VDRM_BN_num_bits(v) == 0;
}

// A test of form: p is odd and not zero, q is at least 2, g is not zero. Whether p and q are
// prime, or q divides p - 1, is up to whoever supplied them.
bool paramsSet(const VDRM_DSA_CTX* c)
{
    return !isZero(c->p) && (c->p->words[0] & 1u) != 0 && VDRM_BN_num_bits(c->q) > 1 && !isZero(c->g);
}

// Adds 1 at byte 0, carrying into bytes 1, 2, ...
void incrementFromByte0(uint8_t* seed, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i) {
        if (++seed[i] != 0) {
            break;
        }
    }
}

// Adds v to bytes 16..19 read as a little-endian word; a carry out of it increments
// byte 15 and upwards towards byte 0.
void addToSeed(uint8_t* seed, uint32_t v)
{
    // With bytes 16..19 all 0xFF and v = 5, the word becomes 4 with a carry, so the bytes turn
    // into 04 00 00 00 and byte 15 goes up by one. The carry thus moves in the other direction
    // from the word's own byte order.
    uint64_t w = static_cast<uint64_t>(seed[16]) | (static_cast<uint64_t>(seed[17]) << 8) |
                 (static_cast<uint64_t>(seed[18]) << 16) | (static_cast<uint64_t>(seed[19]) << 24);
    w += v;
    seed[16] = static_cast<uint8_t>(w);
    seed[17] = static_cast<uint8_t>(w >> 8);
    seed[18] = static_cast<uint8_t>(w >> 16);
    seed[19] = static_cast<uint8_t>(w >> 24);
    if ((w >> 32) != 0) {
        for (int i = 15; i >= 0; --i) {
            if (++seed[i] != 0) {
                break;
            }
        }
    }
}

void sha1(uint8_t* out, const uint8_t* data, uint32_t len)
{
    VDRM_SHA1_CTX ctx;
    VDRM_SHA1_Init(&ctx);
    VDRM_SHA1_Update(&ctx, data, len);
    VDRM_SHA1_Final(&ctx, out);
}

// Writes four bytes per word of v.
int32_t writeWords(BN* v, uint8_t* out, uint32_t* outLen)
{
    // Trimming first makes the length follow the value: a 509-bit number takes 16 words and gives
    // 64 bytes, while one whose top word is zero comes out 4 bytes shorter. Callers must use
    // outLen.
    VDRM_BN_Trim(v);
    int32_t rc = VDRM_BN2OS(v, 4 * v->length, out);
    if (rc == ZD_SUCCESS) {
        *outLen = 4 * v->length;
    }
    return rc;
}

// The leftmost 160 bits of the hash as a number.
int32_t hashNumber(const uint8_t* hash, uint32_t hashLen, BN* h)
{
    // A 32-byte hash gives its first 20 bytes, and one shorter than 20 is taken whole. The number
    // may still be larger than q.
    return VDRM_OS2BN(hash, hashLen < 20 ? hashLen : 20, h);
}

} // namespace

VDRM_DSA_CTX* VDRM_DSA_InitCrt()
{
    const size_t one = VDRM_BN_Size(VDRM_DSA_WORDS);
    // The struct and its five numbers share one block: number i starts at sizeof(VDRM_DSA_CTX) + i
    // * one. The pointers lead into that block, so they must not be freed one by one.
    auto* block = static_cast<uint8_t*>(CCMalloc(sizeof(VDRM_DSA_CTX) + 5 * one));
    if (block == nullptr) {
        return nullptr;
    }
    auto* c = reinterpret_cast<VDRM_DSA_CTX*>(block);
    BN** nums[5] = {&c->p, &c->q, &c->g, &c->y, &c->x};
    for (size_t i = 0; i < 5; ++i) {
        *nums[i] = VDRM_BN_Alloc(block + sizeof(VDRM_DSA_CTX) + i * one, VDRM_DSA_WORDS);
    }
    return c;
}

// The numbers are replaced in the order p, q, g, so a failure part way leaves the earlier ones
// changed. Their form is tested later, by paramsSet, when an operation uses them.
int32_t VDRM_DSA_SetParam(ZidiruDidoContainer* container, const uint8_t* p, uint32_t pLen, const uint8_t* q,
                          uint32_t qLen, const uint8_t* g, uint32_t gLen)
{
    VDRM_DSA_CTX* c = context(container);
    if (c == nullptr || p == nullptr || q == nullptr || g == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasDsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    int32_t rc = VDRM_OS2BN(p, pLen, c->p);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(q, qLen, c->q);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(g, gLen, c->g);
    return rc;
}

// A null y or x leaves the stored value as it is, so a verifier can load y alone and a signer x
// alone.
int32_t VDRM_DSA_SetKeyPair(ZidiruDidoContainer* container, const uint8_t* y, uint32_t yLen, const uint8_t* x,
                            uint32_t xLen)
{
    VDRM_DSA_CTX* c = context(container);
    if (c == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasDsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    int32_t rc = ZD_SUCCESS;
    if (y != nullptr) rc = VDRM_OS2BN(y, yLen, c->y);
    if (rc == ZD_SUCCESS && x != nullptr) rc = VDRM_OS2BN(x, xLen, c->x);
    return rc;
}

int32_t VDRM_DSA_GenParam(ZidiruDidoContainer* container, uint32_t sizeIndex, uint8_t* p, uint32_t* pLen, uint8_t* q,
                          uint32_t* qLen, uint8_t* g, uint32_t* gLen)
{
    VDRM_DSA_CTX* c = context(container);
    if (c == nullptr || p == nullptr || pLen == nullptr || q == nullptr || qLen == nullptr || g == nullptr ||
        gLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasDsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (sizeIndex > 8) {
        return ZD_ERR_INVALID;
    }
    const uint32_t L = 512 + 64 * sizeIndex;
    // One less than the number of SHA-1 digests needed for L bits. L = 512 gives 3, so 4 digests
    // or 80 bytes, of which the last 64 are used; L = 1024 gives 6, so 7 digests or 140 bytes,
    // which fit the 180 of wbuf.
    const uint32_t blocks = (L - 1) / 160;
    BN_Numbers w(6, kWork);
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    // Once p is found, w[1], w[2] and w[3] are used again as e, h and gn, so x, twoQ and rem are
    // lost from there on.
    BN *qn = w[0], *x = w[1], *twoQ = w[2], *rem = w[3], *pn = w[4], *t = w[5];
    uint8_t wbuf[20 * 9];
    uint8_t seed[20];
    bool found = false;
    int32_t rc = ZD_SUCCESS;
    while (!found) {
        // Step 1-2: a seed and a 160-bit prime q from it.
        ZD_SeedFromRandBytes(seed, 20);
        seed[0] |= 0x80;
        seed[19] |= 0x01;
        uint8_t u[20];
        uint8_t v[20];
        sha1(u, seed, 20);
        incrementFromByte0(seed, 20);
        sha1(v, seed, 20);
        for (int i = 0; i < 20; ++i) {
            u[i] ^= v[i];
        }
        // The top bit makes q exactly 160 bits long and the low bit makes it odd.
        u[0] |= 0x80;
        u[19] |= 0x01;
        if ((rc = VDRM_OS2BN(u, 20, qn)) != ZD_SUCCESS) {
            return rc;
        }
        rc = VDRM_BN_MILLER_RABIN(qn, 18);
        // Here ZD_ERR_INVALID means that the candidate is composite, which calls for a new seed;
        // other errors end the generation.
        if (rc == ZD_ERR_INVALID) {
            continue;
        }
        if (rc != ZD_SUCCESS) {
            return rc;
        }
        // Step 3: candidates p = X - (X mod 2q) + 1.
        incrementFromByte0(seed, 20);
        if ((rc = VDRM_BN_SHL(twoQ, qn, 1)) != ZD_SUCCESS) {
            return rc;
        }
        for (uint32_t counter = 0; counter < 4096; ++counter) {
            // Digests fill wbuf from the back, so the first one holds the lowest bits of X. The
            // seed moves on after each digest and is not reset between candidates, so the next
            // counter value hashes new input.
            for (uint32_t k = 0; k <= blocks; ++k) {
                sha1(wbuf + (blocks - k) * 20, seed, 20);
                addToSeed(seed, blocks + 2);
            }
            const uint32_t wLen = (blocks + 1) * 20;
            uint8_t* xs = wbuf + wLen - L / 8;
            xs[0] |= 0x80;
            // The result is 1 modulo 2q, so it is odd and q divides p - 1. In small numbers, q =
            // 11 and X = 100 give 100 mod 22 = 12 and p = 100 - 12 + 1 = 89, and 88 = 8 * 11.
            if ((rc = VDRM_OS2BN(xs, L / 8, x)) != ZD_SUCCESS ||
                (rc = VDRM_BN_Div(nullptr, rem, x, twoQ)) != ZD_SUCCESS ||
                (rc = VDRM_BN_Sub(pn, x, rem)) != ZD_SUCCESS || (rc = VDRM_BN_Add(pn, pn, &BN_One)) != ZD_SUCCESS) {
                return rc;
            }
            // Subtracting the remainder can take the candidate below 2^(L-1); it is then too short
            // and the next counter value is tried. If 4096 values pass without a prime, the outer
            // loop starts over with a new q.
            if (VDRM_BN_num_bits(pn) != L) {
                continue;
            }
            rc = VDRM_BN_MILLER_RABIN(pn, 5);
            if (rc == ZD_SUCCESS) {
                found = true;
            } else if (rc != ZD_ERR_INVALID) {
                return rc;
            }
            break; // prime: done; composite: a new seed
        }
    }
    // Step 4: g = h^((p - 1) / q) mod p for a random h < p.
    BN *e = w[1], *h = w[2], *gn = w[3];
    if ((rc = VDRM_BN_Sub(t, pn, &BN_One)) != ZD_SUCCESS || (rc = VDRM_BN_Div(e, nullptr, t, qn)) != ZD_SUCCESS) {
        return rc;
    }
    uint8_t V[16];
    std::memcpy(V, seed, 16);
    for (;;) {
        if ((rc = ZD_RandomNumber(h, V, L)) != ZD_SUCCESS) {
            return rc;
        }
        // Fewer than two bits means that h is 0 or 1, which could yield no usable g.
        if (VDRM_BN_Cmp(h, pn) >= 0 || VDRM_BN_num_bits(h) < 2) {
            continue;
        }
        if ((rc = VDRM_BN_ModExp(gn, h, e, pn)) != ZD_SUCCESS) {
            return rc;
        }
        // By Fermat's theorem g^q is 1 modulo p, and since q is prime a g other than 1 has order
        // exactly q.
        if (VDRM_BN_num_bits(gn) > 1) {
            break; // neither 0 nor 1
        }
    }
    // The context takes the new parameters before they are encoded for the caller, so an encoding
    // error leaves them in place.
    if ((rc = VDRM_BN_Copy(c->p, pn)) != ZD_SUCCESS || (rc = VDRM_BN_Copy(c->q, qn)) != ZD_SUCCESS ||
        (rc = VDRM_BN_Copy(c->g, gn)) != ZD_SUCCESS) {
        return rc;
    }
    if ((rc = VDRM_BN2OS(pn, L / 8, p)) != ZD_SUCCESS || (rc = VDRM_BN2OS(qn, 20, q)) != ZD_SUCCESS) {
        return rc;
    }
    *pLen = L / 8;
    *qLen = 20;
    return writeWords(gn, g, gLen);
}

int32_t VDRM_DSA_GenKeypair(ZidiruDidoContainer* container, uint8_t* y, uint32_t* yLen, uint8_t* x, uint32_t* xLen)
{
    VDRM_DSA_CTX* c = context(container);
    if (c == nullptr || y == nullptr || yLen == nullptr || x == nullptr || xLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasDsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (!paramsSet(c)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(2, kWork);
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *xn = w[0], *yn = w[1];
    uint8_t V[16];
    ZD_SeedFromRandWords(V);
    int32_t rc;
    if ((rc = ZD_RandomSecretBelow(xn, V, c->q)) != ZD_SUCCESS ||
        (rc = VDRM_BN_ModExpSecret(yn, c->g, xn, c->p)) != ZD_SUCCESS) {
        return rc;
    }
    VDRM_BN_Public(yn); // the public key
    if ((rc = VDRM_BN_Copy(c->x, xn)) != ZD_SUCCESS || (rc = VDRM_BN_Copy(c->y, yn)) != ZD_SUCCESS) {
        return rc;
    }
    if ((rc = writeWords(yn, y, yLen)) != ZD_SUCCESS) {
        return rc;
    }
    // x in as many words as q has, whatever its own top words hold.
    const uint32_t qWords = (VDRM_BN_num_bits(c->q) + 31) / 32;
    // A 160-bit q gives (160 + 31) / 32 = 5 words, so x is written as 20 bytes with leading zeros
    // where needed. Trimming it as writeWords does would let the length reveal something about x.
    if ((rc = VDRM_BN2OS(xn, 4 * qWords, x)) == ZD_SUCCESS) {
        *xLen = 4 * qWords;
    }
    return rc;
}

int32_t VDRM_DSA_sign(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, uint8_t* sig,
                      uint32_t* sigLen)
{
    VDRM_DSA_CTX* c = context(container);
    if (c == nullptr || hash == nullptr || sig == nullptr || sigLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasDsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (!paramsSet(c)) {
        return ZD_ERR_INVALID;
    }
    // Whether the private key is zero, and nothing else about it.
    uint32_t noKey = VDRM_BN_IsZeroSecret(c->x);
    // The flag is released from secret treatment so that the branch below may depend on it; x
    // itself stays secret.
    zdct::declassify(&noKey, sizeof(noKey));
    if (noKey != 0) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(6, kWork);
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *k = w[0], *r = w[1], *s = w[2], *hn = w[3], *t = w[4], *kinv = w[5];
    int32_t rc = hashNumber(hash, hashLen, hn);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    uint8_t V[16] = {};
    uint32_t redraws = 0;
    // One pass in small numbers: p = 23, q = 11, g = 4, x = 3, h = 6 and k = 5 give g^k mod p = 12
    // and r = 12 mod 11 = 1. The inverse of 5 is 9, so s = 9 * (6 + 3 * 1) mod 11 = 4.
    for (;;) {
        if ((rc = ZD_RandomSecretBelow(k, V, c->q)) != ZD_SUCCESS) {
            return rc;
        }
        // r = (g^k mod p) mod q; g^k, like r, is the signature's to show.
        if ((rc = VDRM_BN_ModExpSecret(t, c->g, k, c->p)) != ZD_SUCCESS) {
            return rc;
        }
        VDRM_BN_Public(t);
        if ((rc = VDRM_BN_Div(nullptr, r, t, c->q)) != ZD_SUCCESS) {
            return rc;
        }
        // A zero r would drop x from the formula for s, and verification refuses it. Zero r and
        // zero s count towards the same limit.
        if (isZero(r)) {
            if (++redraws == kMaxRedraws) {
                return ZD_ERR_GENERAL;
            }
            continue;
        }
        // s = k^-1 (h + x r) mod q, k inverted as k^(q-2) (q is prime).
        if ((rc = VDRM_BN_ModInvPrimeSecret(kinv, k, c->q)) != ZD_SUCCESS ||
            (rc = VDRM_BN_ModMulSecret(t, c->x, r, c->q)) != ZD_SUCCESS ||
            (rc = VDRM_BN_ModAddSecret(t, t, hn, c->q)) != ZD_SUCCESS ||
            (rc = VDRM_BN_ModMulSecret(s, kinv, t, c->q)) != ZD_SUCCESS) {
            return rc;
        }
        VDRM_BN_Public(s); // the signature's second half
        if (!isZero(s)) {
            break;
        }
        if (++redraws == kMaxRedraws) {
            return ZD_ERR_GENERAL;
        }
    }
    if ((rc = VDRM_BN2OS(r, 20, sig)) != ZD_SUCCESS || (rc = VDRM_BN2OS(s, 20, sig + 20)) != ZD_SUCCESS) {
        return rc;
    }
    *sigLen = 40;
    return ZD_SUCCESS;
}

// Two results come back: the return code says whether the check could be carried out, and verdict
// says whether the signature matches. A mismatch returns ZD_SUCCESS with ZD_ERR_VERIFY in verdict.
// Where another code is returned verdict is not written, so callers have to test the return code
// first.
int32_t VDRM_DSA_verify(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                        uint32_t sigLen, int32_t* verdict)
{
    VDRM_DSA_CTX* c = context(container);
    if (c == nullptr || hash == nullptr || sig == nullptr || verdict == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasDsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (sigLen != 40) {
        return ZD_ERR_INVALID;
    }
    if (!paramsSet(c) || isZero(c->y)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(9, kWork);
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *r = w[0], *s = w[1], *hn = w[2], *wi = w[3], *u1 = w[4], *u2 = w[5], *a = w[6], *b = w[7], *v = w[8];
    int32_t rc = VDRM_OS2BN(sig, 20, r);
    if (rc == ZD_SUCCESS) rc = VDRM_OS2BN(sig + 20, 20, s);
    if (rc == ZD_SUCCESS) rc = hashNumber(hash, hashLen, hn);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    if (isZero(r) || isZero(s) || VDRM_BN_Cmp(r, c->q) >= 0 || VDRM_BN_Cmp(s, c->q) >= 0) {
        return ZD_ERR_GENERAL;
    }
    // Since s = k^-1 (h + x r), the product g^u1 * y^u2 equals g^k. With the numbers from the
    // signing example and y = 18, the inverse of s = 4 is 3, u1 = 7 and u2 = 3, so v = 8 * 13 mod
    // 23 = 12, and 12 mod 11 = 1 equals r.
    if ((rc = VDRM_BN_ModInv(wi, s, c->q)) != ZD_SUCCESS || (rc = VDRM_BN_ModMul(u1, hn, wi, c->q)) != ZD_SUCCESS ||
        (rc = VDRM_BN_ModMul(u2, r, wi, c->q)) != ZD_SUCCESS ||
        (rc = VDRM_BN_ModExp(a, c->g, u1, c->p)) != ZD_SUCCESS ||
        (rc = VDRM_BN_ModExp(b, c->y, u2, c->p)) != ZD_SUCCESS || (rc = VDRM_BN_ModMul(v, a, b, c->p)) != ZD_SUCCESS ||
        (rc = VDRM_BN_Div(nullptr, v, v, c->q)) != ZD_SUCCESS) {
        return rc;
    }
    *verdict = VDRM_BN_Cmp(v, r) == 0 ? ZD_SUCCESS : ZD_ERR_VERIFY;
    return ZD_SUCCESS;
}
