// Symmetric algorithm speed beside OpenSSL's EVP interface, like for like: each
// side sets its key (or starts its hash) once per benchmark run and then works
// through 16 KiB buffers, the CBC chain and the hash state going on from one
// buffer to the next. Ours runs through the container interface the system uses.
//
// Three tables from one run:
// - both sides with every path the CPU offers (AES and SHA instructions):
//   AES-128-CBC both ways, SHA-256 and SHA-1;
// - AES without the AES instructions on both sides: the same program again in a
//   child process, our portable constant-time code forced (VF_CRYPTO_PORTABLE=1)
//   and OpenSSL's AES-NI bit masked (OPENSSL_ia32cap, which OpenSSL reads when it
//   starts; bit 57 of the first word), SSSE3 left on, so that OpenSSL runs its
//   constant-time vector-permute and bitsliced AES;
// - the other block and stream ciphers, ours constant-time (no table look-ups
//   that follow the key or the data): DES-CBC and triple DES-CBC (three keys)
//   beside OpenSSL's, ARIA-128 one block at a time as the DoZA engine runs it
//   beside OpenSSL's ARIA-128-ECB, and SNOW 2 (128-bit key), which OpenSSL does
//   not offer: its own speed alone.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DoZA/Aria/Aria.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "bench/crypto_bench_util.h"

namespace {

constexpr size_t kBufferSize = 16 * 1024;
const unsigned char kKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                                0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<uint8_t> buffer(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + 7);
    return b;
}

void countBytes(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

// Our cipher container: the key set up once, then 16 KiB per iteration.
void OursCipher(benchmark::State& state, uint32_t id, uint32_t mode, uint32_t keyLength)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize);
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
    if (c == nullptr || c->cipherInit(c, mode, ZD_PAD_NONE, kKey, keyLength, kIv) != ZD_SUCCESS) {
        state.SkipWithError("cipher init failed");
    } else {
        for (auto _ : state) {
            uint32_t n = 0;
            c->cipherProcess(c, in.data(), uint32_t(in.size()), out.data(), &n);
            benchmark::DoNotOptimize(out.data());
        }
    }
    destroy_ZidiruDidoContainer(c);
    countBytes(state);
}

// OpenSSL's EVP cipher: the key set up once, then 16 KiB per iteration.
void OpenSSLCipher(benchmark::State& state, const EVP_CIPHER* cipher, int encrypt)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, encrypt) != 1) {
        state.SkipWithError("cipher unavailable");
    } else {
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        for (auto _ : state) {
            int n = 0;
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
            benchmark::DoNotOptimize(out.data());
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    countBytes(state);
}

// Our hash container: started once, 16 KiB hashed per iteration.
void OursHash(benchmark::State& state, uint32_t id)
{
    const auto in = buffer(kBufferSize);
    uint8_t digest[64];
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(id);
    c->hashInit(c);
    for (auto _ : state) {
        c->hashUpdate(c, in.data(), uint32_t(in.size()));
        benchmark::ClobberMemory();
    }
    c->hashFinal(c, digest);
    benchmark::DoNotOptimize(digest);
    destroy_ZidiruDidoContainer(c);
    countBytes(state);
}

void OpenSSLHash(benchmark::State& state, const EVP_MD* md)
{
    const auto in = buffer(kBufferSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (auto _ : state) {
        EVP_DigestUpdate(ctx, in.data(), in.size());
        benchmark::ClobberMemory();
    }
    EVP_DigestFinal_ex(ctx, digest, &n);
    benchmark::DoNotOptimize(digest);
    EVP_MD_CTX_free(ctx);
    countBytes(state);
}

// ARIA as the DoZA engine runs it: one block after the other with one key set-up.
void OursAria128(benchmark::State& state)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize);
    uint8_t roundKeys[ARIA_ROUND_KEY_BYTES];
    const int rounds = EncKeySetup(kKey, roundKeys, 128);
    for (auto _ : state) {
        for (size_t off = 0; off < kBufferSize; off += 16) Crypt(in.data() + off, rounds, roundKeys, out.data() + off);
        benchmark::DoNotOptimize(out.data());
    }
    countBytes(state);
}

// Single DES lives in OpenSSL's legacy provider.
const EVP_CIPHER* legacyDesCbc()
{
    static const EVP_CIPHER* cipher = [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        return EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
    }();
    return cipher;
}

BENCHMARK_CAPTURE(OursCipher, AES128_CBC_Encrypt, ZD_ID_AES128, ZD_MODE_CBC_ENC, 16u)->Name("Ours_AES128_CBC_Encrypt");
BENCHMARK_CAPTURE(OpenSSLCipher, AES128_CBC_Encrypt, EVP_aes_128_cbc(), 1)->Name("OpenSSL_AES128_CBC_Encrypt");
BENCHMARK_CAPTURE(OursCipher, AES128_CBC_Decrypt, ZD_ID_AES128, ZD_MODE_CBC_DEC, 16u)->Name("Ours_AES128_CBC_Decrypt");
BENCHMARK_CAPTURE(OpenSSLCipher, AES128_CBC_Decrypt, EVP_aes_128_cbc(), 0)->Name("OpenSSL_AES128_CBC_Decrypt");
BENCHMARK_CAPTURE(OursHash, SHA256, ZD_ID_SHA256)->Name("Ours_SHA256");
BENCHMARK_CAPTURE(OpenSSLHash, SHA256, EVP_sha256())->Name("OpenSSL_SHA256");
BENCHMARK_CAPTURE(OursHash, SHA1, ZD_ID_SHA1)->Name("Ours_SHA1");
BENCHMARK_CAPTURE(OpenSSLHash, SHA1, EVP_sha1())->Name("OpenSSL_SHA1");

BENCHMARK_CAPTURE(OursCipher, DES_CBC_Encrypt, ZD_ID_DES, ZD_MODE_CBC_ENC, 8u)->Name("Ours_DES_CBC_Encrypt");
BENCHMARK_CAPTURE(OpenSSLCipher, DES_CBC_Encrypt, legacyDesCbc(), 1)->Name("OpenSSL_DES_CBC_Encrypt");
BENCHMARK_CAPTURE(OursCipher, TDES_CBC_Encrypt, ZD_ID_TDES, ZD_MODE_CBC_ENC, 24u)->Name("Ours_TDES_CBC_Encrypt");
BENCHMARK_CAPTURE(OpenSSLCipher, TDES_CBC_Encrypt, EVP_des_ede3_cbc(), 1)->Name("OpenSSL_TDES_CBC_Encrypt");
BENCHMARK(OursAria128)->Name("Ours_ARIA128_Encrypt");
BENCHMARK_CAPTURE(OpenSSLCipher, ARIA128_ECB_Encrypt, EVP_aria_128_ecb(), 1)->Name("OpenSSL_ARIA128_Encrypt");
BENCHMARK_CAPTURE(OursCipher, SNOW2, ZD_ID_SNOW2, 0u, 16u)->Name("Ours_SNOW2");

const std::vector<cryptobench::Pair> kAesPairs = {
    {"AES-128-CBC encrypt", "Ours_AES128_CBC_Encrypt", "OpenSSL_AES128_CBC_Encrypt"},
    {"AES-128-CBC decrypt", "Ours_AES128_CBC_Decrypt", "OpenSSL_AES128_CBC_Decrypt"},
};
const std::vector<cryptobench::Pair> kHashPairs = {
    {"SHA-256", "Ours_SHA256", "OpenSSL_SHA256"},
    {"SHA-1", "Ours_SHA1", "OpenSSL_SHA1"},
};
const std::vector<cryptobench::Pair> kOtherPairs = {
    {"DES-CBC encrypt", "Ours_DES_CBC_Encrypt", "OpenSSL_DES_CBC_Encrypt"},
    {"3DES-CBC encrypt (3 keys)", "Ours_TDES_CBC_Encrypt", "OpenSSL_TDES_CBC_Encrypt"},
    {"ARIA-128 encrypt (blocks)", "Ours_ARIA128_Encrypt", "OpenSSL_ARIA128_Encrypt"},
    {"SNOW 2 (128-bit key)", "Ours_SNOW2", nullptr},
};

// OpenSSL without its AES instructions: bit 57 of the first capability word.
constexpr const char* kAesMasked = "OPENSSL_ia32cap=~0x200000000000000";

} // namespace

int main(int argc, char** argv)
{
    cryptobench::initialize(argc, argv);
    cryptobench::Recorder recorder;
    if (cryptobench::isChild()) {
        recorder.SetOutputStream(&std::cerr);
        benchmark::RunSpecifiedBenchmarks(&recorder);
        cryptobench::writeFigures(recorder.seconds());
        benchmark::Shutdown();
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const std::map<std::string, double> all = recorder.seconds();

    fprintf(stderr, "\nAES without the AES instructions on both sides (a second run of this program):\n");
    const std::map<std::string, double> masked =
        cryptobench::runChild({"VF_CRYPTO_PORTABLE=1", kAesMasked}, {"--benchmark_filter=AES128"});

    std::vector<cryptobench::Pair> pairs = kAesPairs;
    pairs.insert(pairs.end(), kHashPairs.begin(), kHashPairs.end());
    const double mb = double(kBufferSize) / 1e6;
    cryptobench::printTable("Every path of the CPU on both sides (AES and SHA instructions), key set up once:", "MB/s",
                            mb, pairs, all, all);
    cryptobench::printTable(
        (std::string("AES instructions off on both sides (ours: VF_CRYPTO_PORTABLE=1, bitsliced; OpenSSL: ") +
         kAesMasked + ", vector-permute and bitsliced AES):")
            .c_str(),
        "MB/s", mb, kAesPairs, masked, masked);
    cryptobench::printTable("Other ciphers (ours constant-time; OpenSSL's table code):", "MB/s", mb, kOtherPairs, all,
                            all);
    benchmark::Shutdown();
    return 0;
}
