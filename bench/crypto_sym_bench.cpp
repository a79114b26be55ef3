// Symmetric algorithm speed beside OpenSSL's EVP interface: AES-128-CBC, SHA-256
// and SHA-1 over 16 KiB buffers. Prints the throughput ratio of each pair.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"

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

void ZidiruDido_AES128_CBC(benchmark::State& state)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize + 16);
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(ZD_ID_AES128);
    for (auto _ : state) {
        uint32_t n = 0;
        c->cipherInit(c, ZD_MODE_CBC_ENC, ZD_PAD_NONE, kKey, 16, kIv);
        c->cipherProcess(c, in.data(), uint32_t(in.size()), out.data(), &n);
        benchmark::DoNotOptimize(out.data());
    }
    destroy_ZidiruDidoContainer(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}

void OpenSSL_AES128_CBC(benchmark::State& state)
{
    const auto in = buffer(kBufferSize);
    std::vector<uint8_t> out(kBufferSize + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, kIv);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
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

BENCHMARK(ZidiruDido_AES128_CBC);
BENCHMARK(OpenSSL_AES128_CBC);
BENCHMARK_TEMPLATE(ZidiruDido_Hash, ZD_ID_SHA256)->Name("ZidiruDido_SHA256");
BENCHMARK(OpenSSL_SHA256);
BENCHMARK_TEMPLATE(ZidiruDido_Hash, ZD_ID_SHA1)->Name("ZidiruDido_SHA1");
BENCHMARK(OpenSSL_SHA1);

// Console output plus a record of each run's throughput for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const
    {
        const char* pairs[][3] = {{"AES-128-CBC", "ZidiruDido_AES128_CBC", "OpenSSL_AES128_CBC"},
                                  {"SHA-256", "ZidiruDido_SHA256", "OpenSSL_SHA256"},
                                  {"SHA-1", "ZidiruDido_SHA1", "OpenSSL_SHA1"}};
        printf("\n%-12s %14s %14s %8s\n", "algorithm", "ZidiruDido MB/s", "OpenSSL MB/s", "ratio");
        for (const auto& p : pairs) {
            auto a = rates_.find(p[1]);
            auto b = rates_.find(p[2]);
            if (a == rates_.end() || b == rates_.end() || b->second <= 0) continue;
            printf("%-12s %14.1f %14.1f %8.3f\n", p[0], a->second / 1e6, b->second / 1e6, a->second / b->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
