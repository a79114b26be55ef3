// DoZA's decryption over arbitrary ciphertexts: every symmetric mapping the
// library supports (AES, ARIA, DES, triple DES and RC4 in every mode, padding
// and key size, on both engines) and RSA with every padding, one-shot and
// multi-part in pieces of any size, and the RSA key unwrap.
//
// Input: bytes 0-1 pick the mapping (little-endian index into the list made at
// start-up), byte 2 the way (bits 0-1: one-shot, multi-part, unwrap under RSA,
// one-shot),
// then for a multi-part run the number of pieces (low 3 bits of one byte) and
// one size byte per piece; the rest is the ciphertext.
//
// Seeds are made by the program itself (see WriteSeeds). Output buffers are heap blocks of the input's length plus two
// blocks; no call may write beyond them or report more output than that.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DoZA/DoZA/DoZA.h"
#include "DoZA/ZidiruDido/base/X931.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Mapping {
    unsigned encryptType; // MT_ENCRYPT_SYMMETRIC or MT_ENCRYPT_ASYMMETRIC
    unsigned algorithm, mode, padding, keySize, engine;
    unsigned key; // handle of a key for it
};

std::vector<Mapping> g_mappings;
std::vector<unsigned> g_rsaKeys; // one per RSA key size, for the unwrap
unsigned g_keySession = 0;

// Room a decryption may use (DoZA does not check it; its callers size the output
// beforehand): the input and two blocks, and for RSA at least the largest modulus.
constexpr unsigned kSlack = 64;
constexpr unsigned kLargestModulus = 128;

size_t Room(const Mapping& m, size_t inLength)
{
    const size_t least = m.encryptType == MT_ENCRYPT_SYMMETRIC ? 0 : kLargestModulus;
    return std::max(inLength, least) + kSlack;
}

void Fail(const char* what, unsigned rv)
{
    dprintf(2, "set-up: %s failed (%u)\n", what, rv);
    std::abort();
}

void AddSymmetricMappings()
{
    const unsigned algorithms[] = {MT_ALG_AES, MT_ALG_ARIA, MT_ALG_DES, MT_ALG_TDES, MT_ALG_RC4};
    const unsigned modes[] = {MT_MODE_ECB, MT_MODE_CBC, MT_MODE_CFB, MT_MODE_OFB, MT_MODE_CTR};
    const unsigned paddings[] = {0, MT_PAD_NONE, MT_PAD_PKCS7};
    for (unsigned algorithm : algorithms) {
        for (unsigned mode : modes) {
            for (unsigned padding : paddings) {
                for (unsigned keySize = 16; keySize <= 288; keySize += 16) {
                    for (unsigned engine : {MT_ENGINE_ZIDIRUDIDO, MT_ENGINE_ARIA}) {
                        if (checkSupportTable(padding, MT_TYPE_SYMMETRIC, algorithm, mode, keySize, engine) !=
                            DOZA_OK) {
                            continue;
                        }
                        unsigned rv = C_ChangeCryptoMapping(g_keySession, MT_TYPE_SYMMETRIC, algorithm, mode, padding,
                                                            keySize, engine);
                        if (rv != DOZA_OK) Fail("a supported symmetric mapping", rv);
                        std::vector<unsigned char> key(Trans_Key_Type(keySize) / 8);
                        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
                        unsigned handle = 0;
                        rv = C_UnwrapKey(g_keySession, 0, key.data(), static_cast<unsigned>(key.size()), &handle);
                        if (rv != DOZA_OK) Fail("a symmetric key", rv);
                        g_mappings.push_back({MT_ENCRYPT_SYMMETRIC, algorithm, mode, padding, keySize, engine, handle});
                    }
                }
            }
        }
    }
}

void AddRsaMappings()
{
    unsigned rv = C_ChangeEncryptType(g_keySession, MT_ENCRYPT_ASYMMETRIC);
    if (rv != DOZA_OK) Fail("the asymmetric encrypt type", rv);
    // One key size: the code paths do not depend on it, and larger moduli only
    // slow the fuzzing down.
    for (unsigned keySize : {MT_KEY_1024}) {
        rv = C_ChangeCryptoMapping(g_keySession, MT_TYPE_ASYMMETRIC, MT_ALG_RSA, 0, MT_PAD_OAEP, keySize,
                                   MT_ENGINE_ZIDIRUDIDO);
        if (rv != DOZA_OK) Fail("the RSA mapping", rv);
        unsigned key = 0;
        rv = C_GenerateKeyPair(g_keySession, &key);
        if (rv != DOZA_OK) Fail("an RSA key pair", rv);
        g_rsaKeys.push_back(key);
        for (unsigned padding = 0x1000000; padding <= 0xF000000; padding += 0x1000000) {
            if (checkSupportTable(padding, MT_TYPE_ASYMMETRIC, MT_ALG_RSA, 0, keySize, MT_ENGINE_ZIDIRUDIDO) ==
                DOZA_OK) {
                g_mappings.push_back(
                    {MT_ENCRYPT_ASYMMETRIC, MT_ALG_RSA, 0, padding, keySize, MT_ENGINE_ZIDIRUDIDO, key});
            }
        }
    }
    C_ChangeEncryptType(g_keySession, MT_ENCRYPT_SYMMETRIC);
}

unsigned Use(unsigned session, const Mapping& m)
{
    unsigned rv = C_ChangeEncryptType(session, m.encryptType);
    if (rv != DOZA_OK) return rv;
    const unsigned type = m.encryptType == MT_ENCRYPT_SYMMETRIC ? MT_TYPE_SYMMETRIC : MT_TYPE_ASYMMETRIC;
    return C_ChangeCryptoMapping(session, type, m.algorithm, m.mode, m.padding, m.keySize, m.engine);
}

void OneShot(unsigned session, const Mapping& m, const std::vector<unsigned char>& in)
{
    if (C_DecryptInit(session, m.key) != DOZA_OK) return;
    std::vector<unsigned char> out(Room(m, in.size()));
    unsigned length = 0;
    if (C_Decrypt(session, in.data(), static_cast<unsigned>(in.size()), out.data(), &length) == DOZA_OK) {
        VF_FUZZ_CHECK(length <= out.size());
    }
}

void MultiPart(unsigned session, const Mapping& m, const std::vector<unsigned char>& in,
               const std::vector<size_t>& pieces)
{
    if (C_DecryptInit(session, m.key) != DOZA_OK) return;
    size_t at = 0;
    size_t total = 0;
    for (size_t piece : pieces) {
        const size_t n = std::min(piece, in.size() - at);
        // Its own block: a read before or beyond the piece is seen.
        std::vector<unsigned char> part(in.begin() + at, in.begin() + at + n);
        std::vector<unsigned char> out(Room(m, n));
        unsigned length = 0;
        if (C_DecryptUpdate(session, n ? part.data() : nullptr, static_cast<unsigned>(n), out.data(), &length) !=
            DOZA_OK) {
            return;
        }
        VF_FUZZ_CHECK(length <= out.size());
        total += length;
        at += n;
    }
    std::vector<unsigned char> tail(Room(m, 0));
    unsigned length = 0;
    if (C_DecryptFinal(session, in.empty() ? nullptr : in.data(), static_cast<unsigned>(in.size()), tail.data(),
                       &length) == DOZA_OK) {
        VF_FUZZ_CHECK(length <= tail.size());
        // Never more plaintext than ciphertext from a symmetric cipher.
        if (m.encryptType == MT_ENCRYPT_SYMMETRIC) VF_FUZZ_CHECK(total + length <= in.size());
    }
}

void Unwrap(unsigned session, unsigned selector, const std::vector<unsigned char>& in)
{
    if (C_ChangeEncryptType(session, MT_ENCRYPT_ASYMMETRIC) != DOZA_OK) return;
    unsigned key = 0;
    C_UnwrapKey(session, g_rsaKeys[selector % g_rsaKeys.size()], in.empty() ? nullptr : in.data(),
                static_cast<unsigned>(in.size()), &key);
    if (key != 0) C_DeleteKey(session, key);
}

// Seeds: with DOZA_FUZZ_SEEDS=<folder> the program writes, for every mapping,
// inputs that hold real ciphertexts of a short and a longer text (one-shot and
// in pieces), and RSA-wrapped keys for the unwrap, then exits.
void WriteSeeds(const std::string& folder)
{
    int n = 0;
    auto write = [&](std::vector<unsigned char> bytes) {
        const std::string path = folder + "/seed-" + std::to_string(n++);
        if (!VFFuzz::WriteFile(path, bytes.data(), bytes.size())) Fail("writing a seed", 0);
    };
    for (size_t i = 0; i < g_mappings.size(); ++i) {
        const Mapping& m = g_mappings[i];
        for (unsigned textLength : {16u, 45u}) {
            if (m.padding == MT_PAD_NONE || m.encryptType != MT_ENCRYPT_SYMMETRIC)
                textLength = textLength / 16 * 16 + 16;
            std::vector<unsigned char> text(textLength);
            for (unsigned k = 0; k < textLength; ++k) text[k] = static_cast<unsigned char>('a' + k % 26);
            unsigned session = 0;
            C_OpenSession(&session);
            std::vector<unsigned char> cipher(textLength + 512);
            unsigned length = 0;
            if (Use(session, m) == DOZA_OK && C_EncryptInit(session, m.key) == DOZA_OK &&
                C_Encrypt(session, text.data(), textLength, cipher.data(), &length) == DOZA_OK) {
                cipher.resize(length);
                const unsigned char low = static_cast<unsigned char>(i & 0xFF);
                const unsigned char high = static_cast<unsigned char>(i >> 8);
                std::vector<unsigned char> oneShot = {low, high, 0};
                oneShot.insert(oneShot.end(), cipher.begin(), cipher.end());
                write(oneShot);
                std::vector<unsigned char> pieces = {low, high, 1, 3, 5, 16, 7};
                pieces.insert(pieces.end(), cipher.begin(), cipher.end());
                write(pieces);
            }
            C_CloseSession(session);
        }
    }
    for (size_t r = 0; r < g_rsaKeys.size(); ++r) {
        unsigned session = 0;
        C_OpenSession(&session);
        const unsigned char raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        unsigned aes = 0;
        std::vector<unsigned char> wrapped(1024);
        unsigned length = static_cast<unsigned>(wrapped.size());
        if (C_UnwrapKey(session, 0, raw, 16, &aes) == DOZA_OK &&
            C_ChangeEncryptType(session, MT_ENCRYPT_ASYMMETRIC) == DOZA_OK &&
            C_WrapKey(session, g_rsaKeys[r], aes, wrapped.data(), &length) == DOZA_OK) {
            wrapped.resize(length);
            std::vector<unsigned char> seed = {static_cast<unsigned char>(r), 0, 2};
            seed.insert(seed.end(), wrapped.begin(), wrapped.end());
            write(seed);
        }
        C_CloseSession(session);
    }
    dprintf(2, "%d seeds written to %s\n", n, folder.c_str());
    std::exit(0);
}

// The generator's time input, fixed (see LLVMFuzzerInitialize).
void FixedTime(uint8_t dt[16])
{
    for (int i = 0; i < 16; ++i) dt[i] = static_cast<uint8_t>(0x5A ^ i);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A failed decryption is also reported on standard output.
    VFFuzz::QuietStandardStreams();
    // The RSA key pair is drawn at start-up from the library's generator, which mixes in
    // the clock and rand(): with a fixed time input and fixed seeds the pair is the same in
    // every run, so an input (an RSA-wrapped key among the seeds) means the same each time.
    VDRM_X931_SetDTSource(FixedTime);
    unsigned rv = C_Initialize();
    if (rv != DOZA_OK) Fail("C_Initialize", rv);
    const unsigned char seed[16] = {'v', 'e', 'l', 'm', 'o', 'r', 'a', '-', 'f', 'u', 'z', 'z', 0, 0, 0, 1};
    rv = C_SeedRandom(seed, sizeof seed);
    if (rv != DOZA_OK) Fail("C_SeedRandom", rv);
    std::srand(1);
    rv = C_OpenSession(&g_keySession);
    if (rv != DOZA_OK) Fail("the key session", rv);
    AddSymmetricMappings();
    AddRsaMappings();
    if (const char* folder = std::getenv("DOZA_FUZZ_SEEDS")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const unsigned selector = data[0] | (data[1] << 8);
    const Mapping& m = g_mappings[selector % g_mappings.size()];
    const unsigned way = data[2] & 3;
    size_t at = 3;
    std::vector<size_t> pieces;
    if (way == 1) {
        const unsigned count = data[at++] & 7;
        for (unsigned i = 0; i < count && at < size; ++i) pieces.push_back(data[at++]);
    }
    const std::vector<unsigned char> in(data + at, data + size);

    unsigned session = 0;
    if (C_OpenSession(&session) != DOZA_OK) std::abort();
    if (way == 2) {
        Unwrap(session, selector, in);
    } else if (Use(session, m) == DOZA_OK) {
        if (way == 0) {
            OneShot(session, m, in);
        } else {
            MultiPart(session, m, in, pieces);
        }
    }
    VF_FUZZ_CHECK(C_CloseSession(session) == DOZA_OK);
    return 0;
}
