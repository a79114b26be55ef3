// Symmetric algorithm speed beside OpenSSL's EVP interface: AES-128-CBC encryption
// and decryption, SHA-256 and SHA-1 over 16 KiB buffers, through the container
// interface the system uses.
//
// Two tables from one run:
// - both sides with every path the CPU offers (AES and SHA instructions);
// - AES without the AES instructions on both sides: the same program again in a
//   child process, our portable code forced (VF_CRYPTO_PORTABLE=1) and OpenSSL's
//   AES-NI and SSSE3 paths masked (OPENSSL_ia32cap, which OpenSSL reads when it
//   starts).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "bench/crypto_bench_util.h"

namespace {

constexpr size_t kBufferSize = 16 * 1024;
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<uint8_t> buffer(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + 7);
    return b;
}

template <uint32_t Mode>
void ZidiruDido_AES128_CBC(benchmark::State& state)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize + 16);
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(ZD_ID_AES128);
    for (auto _ : state) {
        uint32_t n = 0;
        c->cipherInit(c, Mode, ZD_PAD_NONE, kKey, 16, kIv);
        c->cipherProcess(c, in.data(), uint32_t(in.size()), out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
    destroy_ZidiruDidoContainer(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

template <int Encrypt>
void OpenSSL_AES128_CBC(benchmark::State& state)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv, Encrypt);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

template <uint32_t Id>
void ZidiruDido_Hash(benchmark::State& state)
{
    const auto in = buffer(kBufferSize);
    uint8_t digest[64];
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(Id);
    for (auto _ : state) {
        c->hash(c, in.data(), uint32_t(in.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    destroy_ZidiruDidoContainer(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

void OpenSSL_Hash(benchmark::State& state, const EVP_MD* md)
{
    const auto in = buffer(kBufferSize);
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        unsigned int n = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, in.data(), in.size());
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

void OpenSSL_SHA256(benchmark::State& state)
{
    OpenSSL_Hash(state, EVP_sha256());
}
void OpenSSL_SHA1(benchmark::State& state)
{
    OpenSSL_Hash(state, EVP_sha1());
}

BENCHMARK_TEMPLATE(ZidiruDido_AES128_CBC, ZD_MODE_CBC_ENC)->Name("ZidiruDido_AES128_CBC_Encrypt");
BENCHMARK_TEMPLATE(OpenSSL_AES128_CBC, 1)->Name("OpenSSL_AES128_CBC_Encrypt");
BENCHMARK_TEMPLATE(ZidiruDido_AES128_CBC, ZD_MODE_CBC_DEC)->Name("ZidiruDido_AES128_CBC_Decrypt");
BENCHMARK_TEMPLATE(OpenSSL_AES128_CBC, 0)->Name("OpenSSL_AES128_CBC_Decrypt");
BENCHMARK_TEMPLATE(ZidiruDido_Hash, ZD_ID_SHA256)->Name("ZidiruDido_SHA256");
BENCHMARK(OpenSSL_SHA256);
BENCHMARK_TEMPLATE(ZidiruDido_Hash, ZD_ID_SHA1)->Name("ZidiruDido_SHA1");
BENCHMARK(OpenSSL_SHA1);

const std::vector<cryptobench::Pair> kAesPairs = {
    {"AES-128-CBC encrypt", "ZidiruDido_AES128_CBC_Encrypt", "OpenSSL_AES128_CBC_Encrypt"},
    {"AES-128-CBC decrypt", "ZidiruDido_AES128_CBC_Decrypt", "OpenSSL_AES128_CBC_Decrypt"},
};
const std::vector<cryptobench::Pair> kHashPairs = {
    {"SHA-256", "ZidiruDido_SHA256", "OpenSSL_SHA256"},
    {"SHA-1", "ZidiruDido_SHA1", "OpenSSL_SHA1"},
};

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
    const std::map<std::string, double> masked = cryptobench::runChild(
        {"VF_CRYPTO_PORTABLE=1", "OPENSSL_ia32cap=~0x200000200000000:~0x0"}, {"--benchmark_filter=AES128"});

    std::vector<cryptobench::Pair> pairs = kAesPairs;
    pairs.insert(pairs.end(), kHashPairs.begin(), kHashPairs.end());
    cryptobench::printTable("Every path of the CPU on both sides (AES and SHA instructions):", "MB/s",
                            double(kBufferSize) / 1e6, pairs, all, all);
    cryptobench::printTable("AES instructions off on both sides (ours: VF_CRYPTO_PORTABLE=1, constant-time "
                            "portable code; OpenSSL: OPENSSL_ia32cap=~0x200000200000000:~0x0):",
                            "MB/s", double(kBufferSize) / 1e6, kAesPairs, masked, masked);
    benchmark::Shutdown();
    return 0;
}
