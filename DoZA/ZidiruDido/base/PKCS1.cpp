/*
 * Builds and checks the PKCS#1 message blocks that surround an RSA operation, with numbers as
 * input and output. Each padding function lays the block out as k or emLen bytes in a temporary
 * buffer, then either fills it and converts it to a number, or converts the received number to
 * bytes and takes the block apart. OAEP and PSS both draw their masks from VDRM_MGF1, which hashes
 * a seed with a running counter. A direction that is neither encode nor decode returns kOk and
 * leaves the outputs untouched.
 */
#include "DoZA/ZidiruDido/base/PKCS1.h"

#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/X931.h"

#include <cstdlib>
#include <cstring>

using namespace zdpk;

namespace {

constexpr uint32_t kHashLen = 20;
// DER header that precedes the hash in a v1.5 signature block; its last byte, 0x14, is the hash
// length of 20.
const uint8_t kSha1DigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                     0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

// Zeroed scratch memory released on every return path. The encoders rely on the zeros, as they
// never write the gap of zero padding in their data blocks. Copying is disabled because two owners
// would free the same pointer. p is null when the allocation fails, so callers test it.
struct Bytes {
    uint8_t* p = nullptr;
    explicit Bytes(size_t n) { p = static_cast<uint8_t*>(std::calloc(n == 0 ? 1 : n, 1)); }
    ~Bytes() { std::free(p); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
};

// Hashes up to three pieces as if they were one joined string. A piece of length 0 contributes
// nothing.
void sha1(uint8_t* out, const uint8_t* a, uint32_t an, const uint8_t* b = nullptr, uint32_t bn = 0,
          const uint8_t* c = nullptr, uint32_t cn = 0)
{
    VDRM_SHA1_CTX ctx;
    VDRM_SHA1_Init(&ctx);
    VDRM_SHA1_Update(&ctx, a, an);
    if (bn != 0) VDRM_SHA1_Update(&ctx, b, bn);
    if (cn != 0) VDRM_SHA1_Update(&ctx, c, cn);
    VDRM_SHA1_Final(&ctx, out);
}

uint32_t byteLen(const BN* n)
{
    // Rounds up to whole bytes: 9 bits need 2 bytes, and zero needs none.
    return (VDRM_BN_num_bits(n) + 7) / 8;
}

// Writes the number as exactly len bytes; false when it does not fit.
bool toBytes(BN* n, uint32_t len, uint8_t* out)
{
    return VDRM_BN2OS(n, len, out) == kOk;
}

// 20 bytes from the big-number random source.
int32_t randomBytes20(uint8_t* out)
{
    // Room for the number's header and 8 words, of which 160 bits fill 5.
    uint8_t mem[sizeof(BN) + 8 * sizeof(uint32_t)];
    BN* r = VDRM_BN_Alloc(mem, 8);
    int32_t rc = VDRM_BN_Rand(r, 160);
    if (rc == kOk) {
        VDRM_I2OSP(r, 20, out);
    }
    return rc;
}

} // namespace

// Fills the mask with SHA-1(seed || counter) for counter 0, 1, 2 and so on. A mask of 107 bytes
// takes six hashes, the last giving only 7 bytes.
int32_t VDRM_MGF1(uint8_t* mask, const uint8_t* seed, uint32_t seedLen, uint32_t maskLen)
{
    Bytes buf(seedLen + 4);
    if (buf.p == nullptr) {
        return kErrMemory;
    }
    std::memcpy(buf.p, seed, seedLen);
    uint8_t h[kHashLen];
    uint32_t done = 0;
    for (uint32_t counter = 0; done < maskLen; ++counter) {
        // The counter is stored big-endian in the four bytes after the seed, so only these change
        // between hashes.
        buf.p[seedLen] = static_cast<uint8_t>(counter >> 24);
        buf.p[seedLen + 1] = static_cast<uint8_t>(counter >> 16);
        buf.p[seedLen + 2] = static_cast<uint8_t>(counter >> 8);
        buf.p[seedLen + 3] = static_cast<uint8_t>(counter);
        sha1(h, buf.p, seedLen + 4);
        uint32_t n = maskLen - done < kHashLen ? maskLen - done : kHashLen;
        std::memcpy(mask + done, h, n);
        done += n;
    }
    return kOk;
}

int32_t VDRM_Padding_Rsaes_pkcs15(BN* out, BN* in, uint32_t direction, uint32_t k, uint32_t* msgLen)
{
    std::srand(100);
    if (direction != VDRM_PAD_ENCODE && direction != VDRM_PAD_DECODE) {
        return kOk;
    }
    if (out == nullptr || in == nullptr) {
        return kErrNull;
    }
    Bytes em(k);
    if (em.p == nullptr) {
        return kErrMemory;
    }
    if (direction == VDRM_PAD_ENCODE) {
        uint32_t mLen = byteLen(in);
        // A number drops leading zero bytes, so the caller's length can widen the message but
        // never shorten it.
        if (msgLen != nullptr && *msgLen > mLen) {
            mLen = *msgLen;
        }
        // Eleven bytes are the 00 02 prefix, at least 8 padding bytes and the separator. Testing k
        // first keeps k - 11 from wrapping.
        if (k < 11 || mLen > k - 11) {
            return kErrTooLong;
        }
        // Offset of the message. For k = 128 and a 16-byte message c is 112: padding fills em[2]
        // to em[110], em[111] is the zero separator and the message follows.
        uint32_t c = k - mLen;
        uint8_t seed[16];
        for (int i = 0; i < 16; ++i) {
            (void)std::rand();
            seed[i] = static_cast<uint8_t>(std::rand());
        }
        em.p[0] = 0x00;
        em.p[1] = 0x02;
        VDRM_RNG_X931(seed, (c - 3) * 8, em.p + 2);
        em.p[c - 2] = 0;
        em.p[c - 1] = 0;
        // The loop stops before em[c - 1], which must remain zero for the decoder to find the
        // message. em[c - 2] was just cleared, so it gets its value here.
        for (uint32_t i = 2; i <= c - 2; ++i) {
            if (em.p[i] == 0) {
                // The product can be 0 modulo 256, for instance at i = 256, hence the fallback to
                // 1.
                uint8_t v = static_cast<uint8_t>((i * (i - 1)) % 256);
                em.p[i] = v != 0 ? v : 0x01; // the padding string never holds a zero byte
            }
        }
        if (!toBytes(in, mLen, em.p + c)) {
            return kErrTooLong;
        }
        return VDRM_OS2BN(em.p, k, out);
    }
    if (k < 11 || !toBytes(in, k, em.p)) {
        return kErrInvalid;
    }
    if (em.p[0] != 0x00 || em.p[1] != 0x02) {
        return kErrInvalid;
    }
    // The first zero after the prefix ends the padding. With k = 128 and sep = 111 the message is
    // the last 16 bytes.
    uint32_t sep = 2;
    while (sep < k && em.p[sep] != 0) {
        ++sep;
    }
    // Rejects a block without a separator or with fewer than 8 padding bytes.
    if (sep >= k || sep - 2 < 8) {
        return kErrInvalid;
    }
    if (msgLen != nullptr) {
        *msgLen = k - sep - 1;
    }
    return VDRM_OS2BN(em.p + sep + 1, k - sep - 1, out);
}

// Layout for k = 128: 00 01, 90 bytes of FF, a zero at 92, the DER header at 93 and the hash at
// 108. The caller must ensure that k exceeds 38, or the fill length wraps.
static void encodeSignature(uint8_t* em, const uint8_t* hash, uint32_t k)
{
    em[0] = 0x00;
    em[1] = 0x01;
    std::memset(em + 2, 0xFF, k - 38);
    em[k - 36] = 0x00;
    std::memcpy(em + k - 35, kSha1DigestInfo, sizeof(kSha1DigestInfo));
    std::memcpy(em + k - 20, hash, kHashLen);
}

int32_t VDRM_Padding_Rsassa_pkcs15(BN* out, BN* in, const uint8_t* hash, uint32_t direction, uint32_t k)
{
    if (direction != VDRM_PAD_ENCODE && direction != VDRM_PAD_DECODE) {
        return kOk;
    }
    // Only the number used in the chosen direction must be present; the other may be null.
    if (hash == nullptr || (direction == VDRM_PAD_ENCODE ? out == nullptr : in == nullptr)) {
        return kErrNull;
    }
    if (k < 38 + 8 + 1) {
        return kErrInvalid;
    }
    // The first half receives the block under test, the second holds the expected one.
    Bytes em(2 * k);
    if (em.p == nullptr) {
        return kErrMemory;
    }
    uint8_t* expected = em.p + k;
    encodeSignature(expected, hash, k);
    if (direction == VDRM_PAD_ENCODE) {
        return VDRM_OS2BN(expected, k, out);
    }
    if (!toBytes(in, k, em.p)) {
        return kErrInvalid;
    }
    // The comparison at the end covers the whole block, so these structure tests decide only the
    // error code: kErrInvalid for a malformed prefix, kErrVerify for a wrong header or hash.
    if (em.p[0] != 0x00 || em.p[1] != 0x01) {
        return kErrInvalid;
    }
    uint32_t i = 2;
    while (i < k && em.p[i] == 0xFF) {
        ++i;
    }
    if (i >= k || em.p[i] != 0x00) {
        return kErrInvalid;
    }
    return std::memcmp(em.p, expected, k) == 0 ? kOk : kErrVerify;
}

int32_t VDRM_Padding_Rsaes_oaep(BN* out, BN* in, uint32_t direction, uint32_t k, uint32_t* msgLen)
{
    if (direction != VDRM_PAD_ENCODE && direction != VDRM_PAD_DECODE) {
        return kOk;
    }
    if (out == nullptr || in == nullptr) {
        return kErrNull;
    }
    // Two hash lengths plus two bytes is the size with an empty message; anything smaller would
    // make the lengths below wrap.
    if (k < 2 * kHashLen + 2) {
        return direction == VDRM_PAD_ENCODE ? kErrTooLong : kErrInvalid;
    }
    // The block is a zero byte, the 20-byte seed and the data block db. For k = 128 db has 107
    // bytes and the message at most 86.
    const uint32_t dbLen = k - kHashLen - 1;
    Bytes buf(k + dbLen);
    if (buf.p == nullptr) {
        return kErrMemory;
    }
    uint8_t* em = buf.p;
    uint8_t* mask = buf.p + k;
    uint8_t* seed = em + 1;
    uint8_t* db = em + 1 + kHashLen;
    uint8_t lHash[kHashLen];
    static const uint8_t kEmpty[1] = {0};
    sha1(lHash, kEmpty, 0);
    if (direction == VDRM_PAD_ENCODE) {
        uint32_t mLen = byteLen(in);
        if (msgLen != nullptr && *msgLen > mLen) {
            mLen = *msgLen;
        }
        if (mLen > k - 2 * kHashLen - 2) {
            return kErrTooLong;
        }
        int32_t rc = randomBytes20(seed);
        if (rc != kOk) {
            return rc;
        }
        std::memcpy(db, lHash, kHashLen);
        // The message sits at the end of db, with 0x01 just before it and zeros back to the label
        // hash. A 10-byte message in 107 bytes puts the marker at db[96].
        db[dbLen - mLen - 1] = 0x01;
        if (!toBytes(in, mLen, db + dbLen - mLen)) {
            return kErrTooLong;
        }
        // The order is fixed: db is masked from the plain seed, then the seed from the masked db.
        // Decoding undoes this in reverse, recovering the seed first.
        if ((rc = VDRM_MGF1(mask, seed, kHashLen, dbLen)) != kOk) {
            return rc;
        }
        for (uint32_t i = 0; i < dbLen; ++i) {
            db[i] ^= mask[i];
        }
        if ((rc = VDRM_MGF1(mask, db, dbLen, kHashLen)) != kOk) {
            return rc;
        }
        for (uint32_t i = 0; i < kHashLen; ++i) {
            seed[i] ^= mask[i];
        }
        // The zero top byte keeps the number below a k-byte modulus.
        em[0] = 0x00;
        return VDRM_OS2BN(em, k, out);
    }
    if (!toBytes(in, k, em) || em[0] != 0x00) {
        return kErrInvalid;
    }
    int32_t rc = VDRM_MGF1(mask, db, dbLen, kHashLen);
    if (rc != kOk) {
        return rc;
    }
    for (uint32_t i = 0; i < kHashLen; ++i) {
        seed[i] ^= mask[i];
    }
    if ((rc = VDRM_MGF1(mask, seed, kHashLen, dbLen)) != kOk) {
        return rc;
    }
    for (uint32_t i = 0; i < dbLen; ++i) {
        db[i] ^= mask[i];
    }
    if (std::memcmp(db, lHash, kHashLen) != 0) {
        return kErrInvalid;
    }
    // Skips the zero padding; the first other byte must be the 0x01 marker, and all after it is
    // the message, which may be empty.
    uint32_t i = kHashLen;
    while (i < dbLen && db[i] == 0x00) {
        ++i;
    }
    if (i >= dbLen || db[i] != 0x01) {
        return kErrInvalid;
    }
    ++i;
    if (msgLen != nullptr) {
        *msgLen = dbLen - i;
    }
    return VDRM_OS2BN(db + i, dbLen - i, out);
}

int32_t VDRM_Padding_Rsassa_pss(BN* out, BN* in, const uint8_t* hash, uint32_t modBits, uint32_t direction)
{
    if (direction != VDRM_PAD_ENCODE && direction != VDRM_PAD_DECODE) {
        return kOk;
    }
    if (hash == nullptr || (direction == VDRM_PAD_ENCODE ? out == nullptr : in == nullptr)) {
        return kErrNull;
    }
    // Guards modBits = 0, where subtracting 1 would wrap.
    const uint32_t emBits = modBits == 0 ? 0 : modBits - 1;
    const uint32_t emLen = (emBits + 7) / 8;
    if (emLen < 2 * kHashLen + 2) {
        return direction == VDRM_PAD_ENCODE ? kErrInvalid : kErrVerify;
    }
    const uint32_t dbLen = emLen - kHashLen - 1;
    // Marks the usable bits of the first byte. With modBits = 1024, emBits is 1023, emLen 128 and
    // the mask 0x7F; with 1025 it is 0xFF.
    const uint8_t topMask = static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
    Bytes buf(emLen + dbLen);
    if (buf.p == nullptr) {
        return kErrMemory;
    }
    uint8_t* em = buf.p;
    uint8_t* mask = buf.p + emLen;
    // The block is db, then the 20-byte hash h, then the trailer byte 0xBC.
    uint8_t* db = em;
    uint8_t* h = em + dbLen;
    static const uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (direction == VDRM_PAD_ENCODE) {
        uint8_t salt[kHashLen];
        int32_t rc = randomBytes20(salt);
        if (rc != kOk) {
            return rc;
        }
        // The hash covers eight zero bytes, the message digest and the salt, so the salt must be
        // drawn first.
        sha1(h, zeros, 8, hash, kHashLen, salt, kHashLen);
        db[dbLen - kHashLen - 1] = 0x01;
        std::memcpy(db + dbLen - kHashLen, salt, kHashLen);
        if ((rc = VDRM_MGF1(mask, h, kHashLen, dbLen)) != kOk) {
            return rc;
        }
        for (uint32_t i = 0; i < dbLen; ++i) {
            db[i] ^= mask[i];
        }
        // Clearing the spare top bits keeps the number within emBits bits, below the modulus.
        db[0] &= topMask;
        em[emLen - 1] = 0xBC;
        return VDRM_OS2BN(em, emLen, out);
    }
    if (!toBytes(in, emLen, em) || em[emLen - 1] != 0xBC || (db[0] & ~topMask) != 0) {
        return kErrVerify;
    }
    int32_t rc = VDRM_MGF1(mask, h, kHashLen, dbLen);
    if (rc != kOk) {
        return rc;
    }
    for (uint32_t i = 0; i < dbLen; ++i) {
        db[i] ^= mask[i];
    }
    // The encoder cleared these bits after masking, so unmasking leaves mask bits in them. They
    // must go before the scan for zeros.
    db[0] &= topMask;
    uint32_t i = 0;
    while (i < dbLen && db[i] == 0x00) {
        ++i;
    }
    if (i >= dbLen || db[i] != 0x01) {
        return kErrVerify;
    }
    ++i;
    uint8_t check[kHashLen];
    // Everything after the marker is taken as salt, so its length comes from the block itself.
    sha1(check, zeros, 8, hash, kHashLen, db + i, dbLen - i);
    return std::memcmp(check, h, kHashLen) == 0 ? kOk : kErrVerify;
}
