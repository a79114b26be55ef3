#include "DoZA/ZidiruDido/middle/RSA.h"

#include "DoZA/ZidiruDido/base/BNWords.h"
#include "DoZA/ZidiruDido/base/ConstantTime.h"
#include "DoZA/ZidiruDido/base/PKCS1.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContexts.h"
#include "DoZA/ZidiruDido/middle/GeneratorX931.h"

#include <cstring>

namespace {

VDRM_RSA_CTX* context(ZidiruDidoContainer* container)
{
    return static_cast<VDRM_RSA_CTX*>(ZD_Context(container));
}

uint32_t workWords(const VDRM_RSA_CTX* c)
{
    return c->k / 2 + 2;
}

bool isZero(const BN* v)
{
    return VDRM_BN_num_bits(v) == 0;
}

uint32_t millerRabinRounds(uint32_t k)
{
    if (k > 255) return 3;
    if (k > 127) return 5;
    if (k < 30) return 30;
    return 15;
}

int32_t drawPrime(BN* p, uint8_t V[16], uint32_t bits, uint32_t rounds)
{
    for (;;) {
        int32_t rc = ZD_RandomNumber(p, V, bits);
        if (rc != ZD_SUCCESS) {
            return rc;
        }
        p->words[0] |= 1u;
        p->words[(bits - 1) / 32] |= 1u << ((bits - 1) % 32);
        p->length = (bits + 31) / 32;
        rc = VDRM_BN_MILLER_RABIN(p, rounds);
        if (rc == ZD_SUCCESS) {
            return rc;
        }
        if (rc != ZD_ERR_INVALID) {
            return rc;
        }
    }
}

// n = p q and phi = (p - 1)(q - 1) from two fresh primes.
int32_t drawModulus(VDRM_RSA_CTX* c, uint8_t V[16], BN* p, BN* q, BN* n, BN* phi)
{
    const uint32_t rounds = millerRabinRounds(c->k);
    int32_t rc = drawPrime(p, V, 4 * c->k, rounds);
    if (rc == ZD_SUCCESS) rc = drawPrime(q, V, 4 * c->k, rounds);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_Mul(n, p, q);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_Sub(p, p, &BN_One);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_Sub(q, q, &BN_One);
    if (rc == ZD_SUCCESS) rc = VDRM_BN_Mul(phi, p, q);
    return rc;
}

int32_t writeOut(BN* v, uint32_t k, uint8_t* out, uint32_t* outLen)
{
    int32_t rc = VDRM_BN2OS(v, k, out);
    if (rc == ZD_SUCCESS && outLen != nullptr) {
        *outLen = k;
    }
    return rc;
}

bool ready(const VDRM_RSA_CTX* c, bool privateKey)
{
    if (isZero(c->n) || (c->n->words[0] & 1u) == 0) {
        return false;
    }
    if (!privateKey) {
        return !isZero(c->e);
    }
    // Whether d is zero, and nothing else about it.
    uint32_t zero = VDRM_BN_IsZeroSecret(c->d);
    zdct::declassify(&zero, sizeof(zero));
    return zero == 0;
}

// A new key for the context: the blinding values of the old one are gone, and only
// an e given with its d (or generated with it) is trusted to blind.
void newKey(VDRM_RSA_CTX* c, bool eBelongsToD)
{
    c->blindUses = 0;
    c->blindable = eBelongsToD ? 1 : 0;
}

// Takes a new key pair into the context. d keeps the modulus's length in words, so
// that its exponentiation does not show how many of its top words are zero.
int32_t keep(VDRM_RSA_CTX* c, uint32_t padding, const BN* mod, const BN* ex, const BN* dx)
{
    int32_t rc;
    if ((rc = VDRM_BN_Copy(c->n, mod)) != ZD_SUCCESS || (rc = VDRM_BN_Copy(c->e, ex)) != ZD_SUCCESS ||
        (rc = VDRM_BN_Copy(c->d, dx)) != ZD_SUCCESS) {
        return rc;
    }
    const uint32_t words = zdbn::effLen(c->n->words, c->n->length);
    if (c->d->length < words && words <= c->d->capacity) {
        std::memset(c->d->words + c->d->length, 0, (words - c->d->length) * sizeof(uint32_t));
        c->d->length = words;
    }
    c->padding = padding;
    newKey(c, true);
    return ZD_SUCCESS;
}

// Operations that reuse one r before it is drawn again.
constexpr uint32_t kBlindingUses = 32;
// Draws of r (or u) before giving up: a draw fails only when it shares a factor with n.
constexpr uint32_t kBlindingDraws = 8;

// Draws the blinding values afresh from the generator: A = r^e and Ai = r^-1 for a
// random r. r^-1 comes from the inverse of u r for a second random u, so that the
// inversion's timing follows a number unrelated to r.
int32_t drawBlinding(VDRM_RSA_CTX* c)
{
    BN_Numbers w(4, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *r = w[0], *u = w[1], *t = w[2], *e = w[3];
    const uint32_t bits = VDRM_BN_num_bits(c->n) - 1; // below n
    uint8_t V[16];
    ZD_SeedFromRandWords(V);
    int32_t rc = ZD_ERR_NO_INVERSE;
    for (uint32_t draw = 0; draw < kBlindingDraws && rc == ZD_ERR_NO_INVERSE; ++draw) {
        if ((rc = ZD_RandomNumber(r, V, bits)) != ZD_SUCCESS || (rc = ZD_RandomNumber(u, V, bits)) != ZD_SUCCESS ||
            (rc = VDRM_BN_ModMulSecret(t, r, u, c->n)) != ZD_SUCCESS) {
            return rc;
        }
        VDRM_BN_Public(t); // uniformly random whatever r is
        rc = VDRM_BN_ModInv(t, t, c->n);
    }
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    // The public exponent over its own length.
    if ((rc = VDRM_BN_Copy(e, c->e)) != ZD_SUCCESS) {
        return rc;
    }
    VDRM_BN_Trim(e);
    if ((rc = VDRM_BN_ModMulSecret(c->blindAi, t, u, c->n)) != ZD_SUCCESS ||
        (rc = VDRM_BN_ModExpSecret(c->blindA, r, e, c->n)) != ZD_SUCCESS) {
        return rc;
    }
    return ZD_SUCCESS;
}

// out = in^d mod n in constant time, blinded when e belongs to d:
// ((in A)^d) Ai = in^d r r^-1. A and Ai are squared for each operation (a new pair
// from the same r) and drawn afresh every kBlindingUses operations.
int32_t privateOperation(VDRM_RSA_CTX* c, BN* out, const BN* in)
{
    if (c->blindable == 0) {
        return VDRM_BN_ModExpSecret(out, in, c->d, c->n);
    }
    const bool fresh = c->blindUses == 0 || c->blindUses >= kBlindingUses;
    int32_t rc = fresh ? drawBlinding(c) : ZD_SUCCESS;
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    c->blindUses = fresh ? 1 : c->blindUses + 1;
    return VDRM_BN_ModExpBlindedSecret(out, in, c->d, c->n, c->blindA, c->blindAi, !fresh);
}

enum class Operation { Encrypt, Decrypt, Sign, Verify };

// The checks every operation makes, in this order: an RSA container, an input of at
// most k bytes (verification takes hashes of any length), a padding of the
// operation's kind, a 20-byte digest for the signature paddings, and the key part
// the operation uses.
int32_t admit(const ZidiruDidoContainer* container, const VDRM_RSA_CTX* c, Operation op, uint32_t inLen)
{
    if (!ZD_HasRsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    if (op != Operation::Verify && inLen > c->k) {
        return ZD_ERR_TOO_LONG;
    }
    const bool signature = op == Operation::Sign || op == Operation::Verify;
    const uint32_t v15 = signature ? VDRM_RSASSA_PKCS1_V15 : VDRM_RSAES_PKCS1_V15;
    const uint32_t other = signature ? VDRM_RSASSA_PSS : VDRM_RSAES_OAEP;
    if (c->padding != v15 && c->padding != other && c->padding != VDRM_RSA_RAW) {
        return ZD_ERR_INVALID;
    }
    if (signature && c->padding != VDRM_RSA_RAW && inLen < 20) {
        return ZD_ERR_INVALID; // the paddings take a 20-byte SHA-1 digest
    }
    const bool privateKey = op == Operation::Decrypt || op == Operation::Sign;
    return ready(c, privateKey) ? ZD_SUCCESS : ZD_ERR_INVALID;
}

} // namespace

VDRM_RSA_CTX* VDRM_RSA_InitCrt(uint32_t k)
{
    const uint32_t words = k / 2 + 1;
    const size_t one = VDRM_BN_Size(words);
    auto* block = static_cast<uint8_t*>(CCMalloc(sizeof(VDRM_RSA_CTX) + 5 * one));
    if (block == nullptr) {
        return nullptr;
    }
    auto* c = reinterpret_cast<VDRM_RSA_CTX*>(block);
    BN** nums[5] = {&c->n, &c->e, &c->d, &c->blindA, &c->blindAi};
    for (size_t i = 0; i < 5; ++i) {
        *nums[i] = VDRM_BN_Alloc(block + sizeof(VDRM_RSA_CTX) + i * one, words);
    }
    c->k = k;
    newKey(c, false);
    return c;
}

int32_t VDRM_RSA_setNED(ZidiruDidoContainer* container, uint32_t padding, const uint8_t* n, uint32_t nLen,
                        const uint8_t* e, uint32_t eLen, const uint8_t* d, uint32_t dLen)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || n == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasRsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    newKey(c, false);
    int32_t rc = VDRM_OS2BN(n, nLen, c->n);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    if ((VDRM_BN_num_bits(c->n) + 7) / 8 > c->k) {
        VDRM_BN_Clr(c->n);
        return ZD_ERR_INVALID; // a modulus longer than the container's size
    }
    if (e != nullptr && (rc = VDRM_OS2BN(e, eLen, c->e)) != ZD_SUCCESS) {
        return rc;
    }
    if (d != nullptr && (rc = VDRM_OS2BN(d, dLen, c->d)) != ZD_SUCCESS) {
        return rc;
    }
    c->padding = padding;
    newKey(c, e != nullptr && d != nullptr);
    return ZD_SUCCESS;
}

int32_t VDRM_RSA_GenerateKey(ZidiruDidoContainer* container, uint32_t padding, uint8_t* n, uint32_t* nLen, uint8_t* e,
                             uint32_t* eLen, uint8_t* d, uint32_t* dLen)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || n == nullptr || nLen == nullptr || e == nullptr || eLen == nullptr || d == nullptr ||
        dLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasRsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(6, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *p = w[0], *q = w[1], *mod = w[2], *phi = w[3], *ex = w[4], *dx = w[5];
    uint8_t V[16];
    ZD_SeedFromRandWords(V);
    int32_t rc;
    for (;;) {
        rc = drawModulus(c, V, p, q, mod, phi);
        if (rc != ZD_SUCCESS) {
            return rc;
        }
        do {
            rc = ZD_RandomNumber(ex, V, 8 * c->k - 8);
            if (rc != ZD_SUCCESS) {
                return rc;
            }
            ex->words[0] |= 1u;
            VDRM_BN_Trim(ex);
        } while (VDRM_BN_CheckRelativelyPrime(ex, phi) != ZD_SUCCESS || VDRM_BN_Cmp(ex, phi) >= 0);
        rc = VDRM_BN_ModInv(dx, ex, phi);
        if (rc == ZD_SUCCESS) {
            break;
        }
        if (rc == ZD_ERR_MEMORY) {
            return rc;
        }
    }
    if ((rc = keep(c, padding, mod, ex, dx)) != ZD_SUCCESS) {
        return rc;
    }
    if ((rc = writeOut(mod, c->k, n, nLen)) != ZD_SUCCESS || (rc = writeOut(ex, c->k, e, eLen)) != ZD_SUCCESS) {
        return rc;
    }
    return writeOut(dx, c->k, d, dLen);
}

int32_t VDRM_RSA_GenerateND(ZidiruDidoContainer* container, uint32_t padding, const uint8_t* e, uint32_t eLen,
                            uint8_t* n, uint32_t* nLen, uint8_t* d, uint32_t* dLen)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || e == nullptr || n == nullptr || nLen == nullptr || d == nullptr || dLen == nullptr) {
        return ZD_ERR_NULL;
    }
    if (!ZD_HasRsaContext(container->id)) {
        return ZD_ERR_INVALID;
    }
    BN_Numbers w(6, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *p = w[0], *q = w[1], *mod = w[2], *phi = w[3], *ex = w[4], *dx = w[5];
    int32_t rc = VDRM_OS2BN(e, eLen, ex);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    // An even or tiny exponent, or one as long as the modulus, is never coprime to and
    // below phi: refuse it rather than search for ever.
    if ((ex->length > 0 && (ex->words[0] & 1u) == 0) || VDRM_BN_num_bits(ex) < 2 ||
        VDRM_BN_num_bits(ex) > 8 * c->k - 2) {
        return ZD_ERR_INVALID;
    }
    uint8_t V[16];
    ZD_SeedFromRandWords(V);
    for (;;) {
        rc = drawModulus(c, V, p, q, mod, phi);
        if (rc != ZD_SUCCESS) {
            return rc;
        }
        if (VDRM_BN_CheckRelativelyPrime(ex, phi) != ZD_SUCCESS || VDRM_BN_Cmp(ex, phi) >= 0) {
            continue;
        }
        rc = VDRM_BN_ModInv(dx, ex, phi);
        if (rc == ZD_SUCCESS) {
            break;
        }
        if (rc == ZD_ERR_MEMORY) {
            return rc;
        }
    }
    if ((rc = keep(c, padding, mod, ex, dx)) != ZD_SUCCESS) {
        return rc;
    }
    if ((rc = writeOut(mod, c->k, n, nLen)) != ZD_SUCCESS) {
        return rc;
    }
    return writeOut(dx, c->k, d, dLen);
}

int32_t VDRM_RSA_encrypt(ZidiruDidoContainer* container, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLen)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || (in == nullptr && inLen != 0) || out == nullptr || outLen == nullptr) {
        return ZD_ERR_NULL;
    }
    int32_t rc = admit(container, c, Operation::Encrypt, inLen);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    BN_Numbers w(3, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *m = w[0], *em = w[1], *r = w[2];
    rc = VDRM_OS2BN(in, inLen, m);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    uint32_t mLen = inLen;
    if (c->padding == VDRM_RSAES_PKCS1_V15) {
        rc = VDRM_Padding_Rsaes_pkcs15(em, m, VDRM_PAD_ENCODE, c->k, &mLen);
    } else if (c->padding == VDRM_RSAES_OAEP) {
        rc = VDRM_Padding_Rsaes_oaep(em, m, VDRM_PAD_ENCODE, c->k, &mLen);
    } else {
        rc = VDRM_BN_Cmp(m, c->n) < 0 ? VDRM_BN_Copy(em, m) : ZD_ERR_TOO_LONG;
    }
    if (rc == ZD_SUCCESS) rc = VDRM_BN_ModExp(r, em, c->e, c->n);
    if (rc == ZD_SUCCESS) rc = writeOut(r, c->k, out, outLen);
    return rc;
}

int32_t VDRM_RSA_decrypt(ZidiruDidoContainer* container, const uint8_t* in, uint32_t inLen, uint8_t* out,
                         uint32_t* outLen)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || (in == nullptr && inLen != 0) || out == nullptr || outLen == nullptr) {
        return ZD_ERR_NULL;
    }
    int32_t rc = admit(container, c, Operation::Decrypt, inLen);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    BN_Numbers w(3, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *cv = w[0], *em = w[1], *m = w[2];
    rc = VDRM_OS2BN(in, inLen, cv);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    if (VDRM_BN_Cmp(cv, c->n) >= 0) {
        return ZD_ERR_TOO_LONG;
    }
    if ((rc = privateOperation(c, em, cv)) != ZD_SUCCESS) {
        return rc;
    }
    if (c->padding == VDRM_RSA_RAW) {
        return writeOut(em, c->k, out, outLen);
    }
    uint32_t mLen = 0;
    if (c->padding == VDRM_RSAES_PKCS1_V15) {
        rc = VDRM_Padding_Rsaes_pkcs15(m, em, VDRM_PAD_DECODE, c->k, &mLen);
    } else {
        rc = VDRM_Padding_Rsaes_oaep(m, em, VDRM_PAD_DECODE, c->k, &mLen);
    }
    if (rc == ZD_SUCCESS) {
        rc = writeOut(m, mLen, out, outLen);
    }
    return rc;
}

int32_t VDRM_RSA_sign(ZidiruDidoContainer* container, const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t* outLen)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || in == nullptr || out == nullptr || outLen == nullptr) {
        return ZD_ERR_NULL;
    }
    int32_t rc = admit(container, c, Operation::Sign, inLen);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    BN_Numbers w(3, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *m = w[0], *em = w[1], *s = w[2];
    if (c->padding == VDRM_RSASSA_PKCS1_V15) {
        rc = VDRM_Padding_Rsassa_pkcs15(em, m, in, VDRM_PAD_ENCODE, c->k);
    } else if (c->padding == VDRM_RSASSA_PSS) {
        rc = VDRM_Padding_Rsassa_pss(em, m, in, VDRM_BN_num_bits(c->n), VDRM_PAD_ENCODE);
    } else {
        rc = VDRM_OS2BN(in, inLen, em);
        if (rc == ZD_SUCCESS && VDRM_BN_Cmp(em, c->n) >= 0) {
            rc = ZD_ERR_TOO_LONG;
        }
    }
    if (rc == ZD_SUCCESS) rc = privateOperation(c, s, em);
    if (rc == ZD_SUCCESS) rc = writeOut(s, c->k, out, outLen);
    return rc;
}

int32_t VDRM_RSA_verify(ZidiruDidoContainer* container, const uint8_t* hash, uint32_t hashLen, const uint8_t* sig,
                        uint32_t sigLen, int32_t* verdict)
{
    VDRM_RSA_CTX* c = context(container);
    if (c == nullptr || hash == nullptr || sig == nullptr || verdict == nullptr) {
        return ZD_ERR_NULL;
    }
    int32_t rc = admit(container, c, Operation::Verify, hashLen);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    BN_Numbers w(3, workWords(c));
    if (!w.ok()) {
        return ZD_ERR_MEMORY;
    }
    BN *s = w[0], *m = w[1], *h = w[2];
    // A signature representative that does not fit or is not below n never verifies.
    if (VDRM_OS2BN(sig, sigLen, s) != ZD_SUCCESS || VDRM_BN_Cmp(s, c->n) >= 0) {
        *verdict = ZD_ERR_VERIFY;
        return ZD_SUCCESS;
    }
    rc = VDRM_BN_ModExp(m, s, c->e, c->n);
    if (rc != ZD_SUCCESS) {
        return rc;
    }
    if (c->padding == VDRM_RSASSA_PSS) {
        *verdict = VDRM_Padding_Rsassa_pss(nullptr, m, hash, VDRM_BN_num_bits(c->n), VDRM_PAD_DECODE);
    } else if (c->padding == VDRM_RSASSA_PKCS1_V15) {
        *verdict = VDRM_Padding_Rsassa_pkcs15(nullptr, m, hash, VDRM_PAD_DECODE, c->k);
    } else {
        if (VDRM_OS2BN(hash, hashLen, h) != ZD_SUCCESS) {
            *verdict = ZD_ERR_VERIFY;
        } else {
            *verdict = VDRM_BN_Cmp(m, h) == 0 ? ZD_SUCCESS : ZD_ERR_VERIFY;
        }
    }
    return ZD_SUCCESS;
}
