// Public-key speed of the algorithm layer beside OpenSSL's, like for like:
// - the RSA-1024 private operation (raw). Ours exponentiates with d in constant
//   time, the base blinded. OpenSSL is measured twice: with a key of n, e and d
//   only, for which it too blinds the base and exponentiates with d in constant time
//   (BN_FLG_CONSTTIME: the like-for-like figure), and with its full key (the
//   prime-factor method, for reference);
// - multiplication of a point by a secret scalar, k G on each curve the library
//   offers (secp160r1, and P-192 of the curve list): ours in constant time,
//   OpenSSL's EC_POINT_mul with the scalar flagged BN_FLG_CONSTTIME and the base
//   point passed as a point (its constant-time ladder; no precomputed multiples on
//   either side).
#include "DoZA/ZidiruDido/base/ECC.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/middle/RSA.h"
#include "bench/crypto_bench_util.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <vector>

namespace {

std::vector<uint8_t> bnBytes(const BIGNUM* v, int len)
{
    std::vector<uint8_t> out(static_cast<size_t>(len));
    BN_bn2binpad(v, out.data(), len);
    return out;
}

// One generated key, with a second OpenSSL key of its n, e and d only.
struct RsaKey {
    EVP_PKEY* full = nullptr;
    EVP_PKEY* ned = nullptr;
    std::vector<uint8_t> n, e, d;
    RsaKey()
    {
        full = EVP_RSA_gen(1024);
        BIGNUM *bn = nullptr, *be = nullptr, *bd = nullptr;
        EVP_PKEY_get_bn_param(full, OSSL_PKEY_PARAM_RSA_N, &bn);
        EVP_PKEY_get_bn_param(full, OSSL_PKEY_PARAM_RSA_E, &be);
        EVP_PKEY_get_bn_param(full, OSSL_PKEY_PARAM_RSA_D, &bd);
        n = bnBytes(bn, 128);
        e = bnBytes(be, 128);
        d = bnBytes(bd, 128);

        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bd);
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &ned, EVP_PKEY_KEYPAIR, params) != 1) {
            ned = nullptr;
        }
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        BN_free(bn);
        BN_free(be);
        BN_free(bd);
    }
    ~RsaKey()
    {
        EVP_PKEY_free(full);
        EVP_PKEY_free(ned);
    }
};

RsaKey& rsaKey()
{
    static RsaKey key;
    return key;
}

std::vector<uint8_t> rsaInput()
{
    std::vector<uint8_t> in(128);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13 + 7);
    in[0] = 0x01; // below n
    return in;
}

void ZidiruDido_RSA1024_Private(benchmark::State& state)
{
    RsaKey& key = rsaKey();
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(1054);
    c->rsaSetNED(c, VDRM_RSA_RAW, key.n.data(), 128, key.e.data(), 128, key.d.data(), 128);
    std::vector<uint8_t> in = rsaInput(), out(128);
    uint32_t len = 0;
    for (auto _ : state) {
        if (c->asymDecrypt(c, in.data(), 128, out.data(), &len) != 0) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    destroy_ZidiruDidoContainer(c);
}
BENCHMARK(ZidiruDido_RSA1024_Private)->Unit(benchmark::kMicrosecond);

void openSslPrivate(benchmark::State& state, EVP_PKEY* pkey)
{
    if (pkey == nullptr) {
        state.SkipWithError("no key");
        return;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::vector<uint8_t> in = rsaInput(), out(128);
    // The two keys give the same result.
    for (auto _ : state) {
        size_t len = out.size();
        if (EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size()) != 1) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
}

void OpenSSL_RSA1024_Private_NED(benchmark::State& state)
{
    openSslPrivate(state, rsaKey().ned);
}
BENCHMARK(OpenSSL_RSA1024_Private_NED)->Unit(benchmark::kMicrosecond);

void OpenSSL_RSA1024_Private_CRT(benchmark::State& state)
{
    openSslPrivate(state, rsaKey().full);
}
BENCHMARK(OpenSSL_RSA1024_Private_CRT)->Unit(benchmark::kMicrosecond);

// A fixed secret scalar below the curve's order, in the order's byte length minus one.
std::vector<uint8_t> scalarBytes(size_t len)
{
    std::vector<uint8_t> k(len);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
    return k;
}

void ourPointMul(benchmark::State& state, int nid)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
    EC_GROUP_get_curve(group, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
    const int fieldBytes = BN_num_bytes(p);
    const int orderBytes = BN_num_bytes(EC_GROUP_get0_order(group));
    CURVE_CTX* curve = VDRM_CURVE_Init();
    auto set = [](BN* dst, const BIGNUM* v, int len) {
        std::vector<uint8_t> bytes = bnBytes(v, len);
        VDRM_OS2BN(bytes.data(), static_cast<uint32_t>(len), dst);
    };
    set(&curve->p, p, fieldBytes);
    set(&curve->a, a, fieldBytes);
    set(&curve->b, b, fieldBytes);
    set(&curve->G.x, x, fieldBytes);
    set(&curve->G.y, y, fieldBytes);
    set(&curve->n, EC_GROUP_get0_order(group), orderBytes);
    std::vector<uint8_t> kb = scalarBytes(static_cast<size_t>(orderBytes - 1));
    BN* k = VDRM_BN_Init(VDRM_ECC_WORDS);
    VDRM_OS2BN(kb.data(), static_cast<uint32_t>(kb.size()), k);
    ECC_POINT* r = VDRM_ECC_Init();
    for (auto _ : state) {
        if (VDRM_CTX_EC_kP(curve, r, &curve->G, k) != 0) state.SkipWithError("kP failed");
        benchmark::DoNotOptimize(r);
    }
    std::free(r);
    std::free(k);
    std::free(curve);
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(x);
    BN_free(y);
    EC_GROUP_free(group);
}

void openSslPointMul(benchmark::State& state, int nid)
{
    EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    BN_CTX* ctx = BN_CTX_new();
    std::vector<uint8_t> kb = scalarBytes(static_cast<size_t>(BN_num_bytes(EC_GROUP_get0_order(group)) - 1));
    BIGNUM* k = BN_bin2bn(kb.data(), static_cast<int>(kb.size()), nullptr);
    BN_set_flags(k, BN_FLG_CONSTTIME);
    EC_POINT* r = EC_POINT_new(group);
    const EC_POINT* g = EC_GROUP_get0_generator(group);
    for (auto _ : state) {
        if (EC_POINT_mul(group, r, nullptr, g, k, ctx) != 1) state.SkipWithError("mul failed");
        benchmark::DoNotOptimize(r);
    }
    EC_POINT_free(r);
    BN_free(k);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
}

BENCHMARK_CAPTURE(ourPointMul, secp160r1, NID_secp160r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openSslPointMul, secp160r1, NID_secp160r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ourPointMul, P192, NID_X9_62_prime192v1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openSslPointMul, P192, NID_X9_62_prime192v1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    cryptobench::initialize(argc, argv);
    cryptobench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const std::map<std::string, double> all = recorder.seconds();
    cryptobench::printTable("Operations per second, ours beside OpenSSL's:", "ops/s", 1.0,
                            {{"RSA-1024 private, n e d", "ZidiruDido_RSA1024_Private", "OpenSSL_RSA1024_Private_NED"},
                             {"  (OpenSSL with CRT)", "ZidiruDido_RSA1024_Private", "OpenSSL_RSA1024_Private_CRT"},
                             {"secp160r1 k*G, secret k", "ourPointMul/secp160r1", "openSslPointMul/secp160r1"},
                             {"P-192 k*G, secret k", "ourPointMul/P192", "openSslPointMul/P192"}},
                            all, all);
    benchmark::Shutdown();
    return 0;
}
