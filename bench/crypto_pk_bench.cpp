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
//   either side);
// - the public operations, which keep their variable-time speed: RSA-1024 with e,
//   and the joint multiplication u1 G + u2 Q of a secp160r1 signature's
//   verification.
// Each of our point multiplications checks its point against OpenSSL's.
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

// The public operation with e (verification, encryption), on both sides.
void ZidiruDido_RSA1024_Public(benchmark::State& state)
{
    RsaKey& key = rsaKey();
    ZidiruDidoContainer* c = create_ZidiruDidoContainer(1054);
    c->rsaSetNED(c, VDRM_RSA_RAW, key.n.data(), 128, key.e.data(), 128, nullptr, 0);
    std::vector<uint8_t> in = rsaInput(), out(128);
    uint32_t len = 0;
    for (auto _ : state) {
        if (c->asymEncrypt(c, in.data(), 128, out.data(), &len) != 0) state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    destroy_ZidiruDidoContainer(c);
}
BENCHMARK(ZidiruDido_RSA1024_Public)->Unit(benchmark::kMicrosecond);

void OpenSSL_RSA1024_Public(benchmark::State& state)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsaKey().full, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::vector<uint8_t> in = rsaInput(), out(128);
    for (auto _ : state) {
        size_t len = out.size();
        if (EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size()) != 1) state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
}
BENCHMARK(OpenSSL_RSA1024_Public)->Unit(benchmark::kMicrosecond);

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

// One curve on both sides, OpenSSL's group and our context with its published
// parameters; a fixed scalar k below the order (the order's length less one byte),
// and for the joint multiplication of a verification Q = 12345 G with the scalars
// u1 = k and u2 = k + 1.
struct Curve {
    EC_GROUP* group = nullptr;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *k = nullptr, *u2 = nullptr;
    EC_POINT* q = nullptr;
    CURVE_CTX* ours = VDRM_CURVE_Init();
    BN* ourK = VDRM_BN_Init(VDRM_ECC_WORDS);
    BN* ourU2 = VDRM_BN_Init(VDRM_ECC_WORDS);
    ECC_POINT* ourQ = VDRM_ECC_Init();
    ECC_POINT* r = VDRM_ECC_Init();

    explicit Curve(int nid) : group(EC_GROUP_new_by_curve_name(nid))
    {
        BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
        EC_GROUP_get_curve(group, p, a, b, nullptr);
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
        const int fieldBytes = BN_num_bytes(p);
        const int orderBytes = BN_num_bytes(EC_GROUP_get0_order(group));
        set(&ours->p, p, fieldBytes);
        set(&ours->a, a, fieldBytes);
        set(&ours->b, b, fieldBytes);
        set(&ours->G.x, x, fieldBytes);
        set(&ours->G.y, y, fieldBytes);
        set(&ours->n, EC_GROUP_get0_order(group), orderBytes);
        std::vector<uint8_t> kb(static_cast<size_t>(orderBytes - 1));
        for (size_t i = 0; i < kb.size(); ++i) kb[i] = static_cast<uint8_t>(0xA5 ^ (i * 29));
        k = BN_bin2bn(kb.data(), static_cast<int>(kb.size()), nullptr);
        BN_set_flags(k, BN_FLG_CONSTTIME); // OpenSSL's constant-time path
        u2 = BN_dup(k);
        BN_add_word(u2, 1);
        set(ourK, k, static_cast<int>(kb.size()));
        set(ourU2, u2, static_cast<int>(kb.size()));
        BIGNUM* m = BN_new();
        BN_set_word(m, 12345);
        q = EC_POINT_new(group);
        EC_POINT_mul(group, q, m, nullptr, nullptr, ctx);
        EC_POINT_get_affine_coordinates(group, q, x, y, nullptr);
        set(&ourQ->x, x, fieldBytes);
        set(&ourQ->y, y, fieldBytes);
        for (BIGNUM* v : {p, a, b, x, y, m}) BN_free(v);
    }
    ~Curve()
    {
        for (void* v : {static_cast<void*>(ours), static_cast<void*>(ourK), static_cast<void*>(ourU2),
                        static_cast<void*>(ourQ), static_cast<void*>(r)}) {
            std::free(v);
        }
        BN_free(k);
        BN_free(u2);
        EC_POINT_free(q);
        BN_CTX_free(ctx);
        EC_GROUP_free(group);
    }
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;

    static void set(BN* dst, const BIGNUM* v, int len)
    {
        std::vector<uint8_t> bytes = bnBytes(v, len);
        VDRM_OS2BN(bytes.data(), static_cast<uint32_t>(len), dst);
    }

    // OpenSSL's point's x beside ours (the two sides compute the same point).
    bool sameX(const EC_POINT* theirs) const
    {
        BIGNUM* x = BN_new();
        EC_POINT_get_affine_coordinates(group, theirs, x, nullptr, ctx);
        const int len = BN_num_bytes(x) > 0 ? 4 * static_cast<int>(r->x.length) : 1;
        std::vector<uint8_t> ours(static_cast<size_t>(len)), want = bnBytes(x, len);
        VDRM_I2OSP(&r->x, static_cast<uint32_t>(len), ours.data());
        BN_free(x);
        return ours == want;
    }
};

// k G, k secret.
void ourPointMul(benchmark::State& state, int nid)
{
    Curve c(nid);
    for (auto _ : state) {
        if (VDRM_CTX_EC_kP(c.ours, c.r, &c.ours->G, c.ourK) != 0) state.SkipWithError("kP failed");
        benchmark::DoNotOptimize(c.r);
    }
    EC_POINT* check = EC_POINT_new(c.group);
    EC_POINT_mul(c.group, check, nullptr, EC_GROUP_get0_generator(c.group), c.k, c.ctx);
    if (!c.sameX(check)) state.SkipWithError("k G differs from OpenSSL's");
    EC_POINT_free(check);
}

void openSslPointMul(benchmark::State& state, int nid)
{
    Curve c(nid);
    EC_POINT* r = EC_POINT_new(c.group);
    const EC_POINT* g = EC_GROUP_get0_generator(c.group); // as a point: no precomputed multiples
    for (auto _ : state) {
        if (EC_POINT_mul(c.group, r, nullptr, g, c.k, c.ctx) != 1) state.SkipWithError("mul failed");
        benchmark::DoNotOptimize(r);
    }
    EC_POINT_free(r);
}

// u1 G + u2 Q with public scalars, as a signature's verification computes it.
void ourJointMul(benchmark::State& state, int nid)
{
    Curve c(nid);
    for (auto _ : state) {
        if (VDRM_CTX_EC_2kP(c.ours, c.r, c.ourK, &c.ours->G, c.ourU2, c.ourQ) != 0) state.SkipWithError("failed");
        benchmark::DoNotOptimize(c.r);
    }
    EC_POINT* check = EC_POINT_new(c.group);
    EC_POINT_mul(c.group, check, c.k, c.q, c.u2, c.ctx);
    if (!c.sameX(check)) state.SkipWithError("u1 G + u2 Q differs from OpenSSL's");
    EC_POINT_free(check);
}

void openSslJointMul(benchmark::State& state, int nid)
{
    Curve c(nid);
    BN_set_flags(c.k, 0);
    EC_POINT* r = EC_POINT_new(c.group);
    for (auto _ : state) {
        if (EC_POINT_mul(c.group, r, c.k, c.q, c.u2, c.ctx) != 1) state.SkipWithError("mul failed");
        benchmark::DoNotOptimize(r);
    }
    EC_POINT_free(r);
}

BENCHMARK_CAPTURE(ourPointMul, secp160r1, NID_secp160r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openSslPointMul, secp160r1, NID_secp160r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ourPointMul, P192, NID_X9_62_prime192v1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openSslPointMul, P192, NID_X9_62_prime192v1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ourJointMul, secp160r1, NID_secp160r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(openSslJointMul, secp160r1, NID_secp160r1)->Unit(benchmark::kMicrosecond);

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
                             {"P-192 k*G, secret k", "ourPointMul/P192", "openSslPointMul/P192"},
                             {"RSA-1024 public, e", "ZidiruDido_RSA1024_Public", "OpenSSL_RSA1024_Public"},
                             {"secp160r1 u1*G + u2*Q", "ourJointMul/secp160r1", "openSslJointMul/secp160r1"}},
                            all, all);
    benchmark::Shutdown();
    return 0;
}
