// Containers of the generator, MAC and public-key ids: contexts, slots, the X9.31
// front end and the answers of a container without a context.
#include "DoZA/ZidiruDido/base/X931.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace zdtest;

namespace {

// Slot numbers (1..31) that are filled, per id.
std::vector<int> filledSlots(const ZidiruDidoContainer* c)
{
    // The position in this array is the slot number less one: macInit at index 6 is slot 7,
    // ecSetKeyPair at index 30 is slot 31. The rows of the first test use these numbers, so
    // reordering or inserting an entry shifts what they mean. The casts bring pointers of
    // different function types to one type; they are compared with null and not called.
    const void* slots[31] = {
        reinterpret_cast<const void*>(c->rngSeed),       reinterpret_cast<const void*>(c->rngGet),
        reinterpret_cast<const void*>(c->hashInit),      reinterpret_cast<const void*>(c->hashUpdate),
        reinterpret_cast<const void*>(c->hashFinal),     reinterpret_cast<const void*>(c->hash),
        reinterpret_cast<const void*>(c->macInit),       reinterpret_cast<const void*>(c->macUpdate),
        reinterpret_cast<const void*>(c->macFinal),      reinterpret_cast<const void*>(c->mac),
        reinterpret_cast<const void*>(c->dhFirstPhase),  reinterpret_cast<const void*>(c->dhSharedKey),
        reinterpret_cast<const void*>(c->cipherInit),    reinterpret_cast<const void*>(c->cipherProcess),
        reinterpret_cast<const void*>(c->cipherFinal),   reinterpret_cast<const void*>(c->blockEncrypt),
        reinterpret_cast<const void*>(c->blockDecrypt),  reinterpret_cast<const void*>(c->asymEncrypt),
        reinterpret_cast<const void*>(c->asymDecrypt),   reinterpret_cast<const void*>(c->sign),
        reinterpret_cast<const void*>(c->verify),        reinterpret_cast<const void*>(c->dsaGenParam),
        reinterpret_cast<const void*>(c->dsaSetParam),   reinterpret_cast<const void*>(c->dsaGenKeyPair),
        reinterpret_cast<const void*>(c->dsaSetKeyPair), reinterpret_cast<const void*>(c->rsaGenerateKey),
        reinterpret_cast<const void*>(c->rsaGenerateND), reinterpret_cast<const void*>(c->rsaSetNED),
        reinterpret_cast<const void*>(c->curveSet),      reinterpret_cast<const void*>(c->ecGenKeyPair),
        reinterpret_cast<const void*>(c->ecSetKeyPair),
    };
    std::vector<int> out;
    // Numbers come out in ascending order, so an expected list must be ascending too for the
    // vector comparison to hold.
    for (int i = 0; i < 31; ++i) {
        if (slots[i] != nullptr) out.push_back(i + 1);
    }
    return out;
}

// The whole list of filled slots is compared, so a slot too many fails as surely as a missing one.
TEST(PublicKeyContainers, EveryIdHasItsContextAndSlots)
{
    // The two curve ids share slots 29 to 31 and differ in the rest: 1062 has sign and verify (20,
    // 21), 1072 the two key agreement steps (11, 12).
    struct Row {
        uint32_t id;
        std::vector<int> slots;
    } rows[] = {
        {1011, {1, 2}},
        {1031, {7, 8, 9, 10}},
        {1032, {7, 8, 9, 10}},
        {1033, {7, 8, 9, 10}},
        {1034, {7, 8, 9, 10}},
        {1035, {7, 8, 9, 10}},
        {1036, {7, 8, 9, 10}},
        {1051, {18, 19, 20, 21, 26, 27, 28}},
        {1054, {18, 19, 20, 21, 26, 27, 28}},
        {1055, {18, 19, 20, 21, 26, 27, 28}},
        {1056, {18, 19, 20, 21, 26, 27, 28}},
        {1057, {18, 19, 20, 21, 26, 27, 28}},
        {1061, {20, 21, 22, 23, 24, 25}},
        {1062, {20, 21, 29, 30, 31}},
        {1072, {11, 12, 29, 30, 31}},
    };
    for (const Row& row : rows) {
        ContainerPtr c(create_ZidiruDidoContainer(row.id));
        // An ASSERT, because the lines below dereference c.
        ASSERT_NE(c, nullptr) << row.id;
        EXPECT_EQ(c->id, row.id);
        EXPECT_NE(ZD_Context(c.get()), nullptr) << row.id;
        EXPECT_EQ(filledSlots(c.get()), row.slots) << row.id;
    }
    // The five HMAC ids share the same four operations.
    ContainerPtr first(create_ZidiruDidoContainer(1032));
    // 1032 is the reference, so the loop starts one later. With equal function pointers, whatever
    // tells the ids apart has to come from the container passed in.
    for (uint32_t id = 1033; id <= 1036; ++id) {
        ContainerPtr c(create_ZidiruDidoContainer(id));
        EXPECT_EQ(c->macInit, first->macInit);
        EXPECT_EQ(c->macUpdate, first->macUpdate);
        EXPECT_EQ(c->macFinal, first->macFinal);
        EXPECT_EQ(c->mac, first->mac);
    }
    // Ids between the rows are not algorithms.
    for (uint32_t id : {1037u, 1050u, 1052u, 1053u, 1058u, 1060u, 1063u, 1071u}) {
        EXPECT_EQ(create_ZidiruDidoContainer(id), nullptr) << id;
    }
}

// The container itself stays intact and only the context behind it is null. That case has its own
// code, -3002, apart from the -3003 for a context of the wrong shape.
TEST(PublicKeyContainers, MissingContextAnswersNullCode)
{
    uint8_t buf[512] = {};
    uint32_t len = 0;
    int32_t verdict = 0;
    // These ids cover the six shapes that contextShape numbers 1 to 6. Shape 6 needs both of its
    // ids, since sign and verify are filled in 1062 only and dhFirstPhase in 1072 only.
    for (uint32_t id : {1011u, 1031u, 1034u, 1054u, 1061u, 1062u, 1072u}) {
        ContainerPtr c(create_ZidiruDidoContainer(id));
        // ctx points to the place that holds the context, so the context can be taken out and put
        // back at the end of the round, before c goes out of scope. The checks in between are
        // EXPECTs: a failing ASSERT would leave the function with the context still detached.
        void* saved = *c->ctx;
        *c->ctx = nullptr;
        // A slot is tried only where the id fills it; calling an empty one would be a call through
        // a null pointer.
        if (c->rngGet) {
            EXPECT_EQ(c->rngGet(c.get(), 8, buf), -3002);
        }
        if (c->rngSeed) {
            EXPECT_EQ(c->rngSeed(c.get(), buf), -3002);
        }
        if (c->macInit) {
            EXPECT_EQ(c->macInit(c.get(), buf, 16), -3002);
        }
        if (c->macUpdate) {
            EXPECT_EQ(c->macUpdate(c.get(), buf, 16), -3002);
        }
        if (c->macFinal) {
            EXPECT_EQ(c->macFinal(c.get(), buf, &len), -3002);
        }
        if (c->asymEncrypt) {
            EXPECT_EQ(c->asymEncrypt(c.get(), buf, 16, buf, &len), -3002);
        }
        if (c->rsaSetNED) {
            EXPECT_EQ(c->rsaSetNED(c.get(), 1132, buf, 16, buf, 1, nullptr, 0), -3002);
        }
        if (c->sign) {
            EXPECT_EQ(c->sign(c.get(), buf, 20, buf, &len), -3002);
        }
        if (c->verify) {
            EXPECT_EQ(c->verify(c.get(), buf, 20, buf, 40, &verdict), -3002);
        }
        if (c->dsaSetParam) {
            EXPECT_EQ(c->dsaSetParam(c.get(), buf, 4, buf, 4, buf, 4), -3002);
        }
        if (c->curveSet) {
            EXPECT_EQ(c->curveSet(c.get(), 709, buf, 20, buf, 20, buf, 20, buf, 20, buf, 20, buf, 21), -3002);
        }
        if (c->dhFirstPhase) {
            EXPECT_EQ(c->dhFirstPhase(c.get(), buf, buf + 20), -3002);
        }
        *c->ctx = saved;
    }
}

// Context shapes: an operation handed a container whose context has another shape
// (another algorithm's, or a symmetric one) refuses it instead of reading it.
int contextShape(uint32_t id)
{
    // The numbers 1 to 6 are mere labels. 1062 and 1072 get the same one, so operations of one are
    // not expected to refuse the other's container.
    if (id == 1011) return 1;
    if (id == 1031) return 2;
    if (id >= 1032 && id <= 1036) return 3;
    if (id == 1051 || (id >= 1054 && id <= 1057)) return 4;
    if (id == 1061) return 5;
    if (id == 1062 || id == 1072) return 6;
    // Any other id is a shape of its own: 1022 gives 1022, which cannot collide with the labels 1
    // to 6.
    return static_cast<int>(id);
}

TEST(PublicKeyContainers, OperationsRefuseContainersOfAnotherShape)
{
    uint8_t buf[1024] = {};
    // Inputs read from the start of buf are then not zero. A zero private key also earns -3003 in
    // the next test, and could not be told from a refused shape.
    buf[0] = 1;
    uint32_t l1 = 0, l2 = 0, l3 = 0;
    int32_t verdict = 0;
    const uint32_t sources[] = {1011u, 1031u, 1033u, 1036u, 1051u, 1057u, 1061u, 1062u, 1072u};
    // 1022, 1041 and 1045 occur only as targets, and no source shares their shape. Each source
    // matches exactly one target here and so meets the other eight.
    const uint32_t targets[] = {1011u, 1022u, 1031u, 1035u, 1041u, 1045u, 1055u, 1061u, 1072u};
    int checked = 0;
    for (uint32_t sid : sources) {
        ContainerPtr s(create_ZidiruDidoContainer(sid));
        ASSERT_NE(s, nullptr) << sid;
        for (uint32_t tid : targets) {
            if (contextShape(sid) == contextShape(tid)) continue;
            // A new target for each pair keeps one source's calls from influencing the next.
            ContainerPtr t(create_ZidiruDidoContainer(tid));
            ASSERT_NE(t, nullptr) << tid;
            ZidiruDidoContainer* c = t.get();
            std::vector<int32_t> got;
            // The function comes from s but the container from t, so the source algorithm's code
            // meets the target's context. Mixing up s and c in one of these lines would test
            // nothing.
            if (s->rngSeed) got.push_back(s->rngSeed(c, buf));
            if (s->rngGet) got.push_back(s->rngGet(c, 64, buf));
            if (s->macInit) got.push_back(s->macInit(c, buf, 16));
            if (s->macUpdate) got.push_back(s->macUpdate(c, buf, 16));
            if (s->macFinal) got.push_back(s->macFinal(c, buf, &l1));
            if (s->mac) got.push_back(s->mac(c, buf, 16, buf + 64, 16, buf + 128, &l1));
            if (s->asymEncrypt) got.push_back(s->asymEncrypt(c, buf, 16, buf + 512, &l1));
            if (s->asymDecrypt) got.push_back(s->asymDecrypt(c, buf, 16, buf + 512, &l1));
            if (s->sign) got.push_back(s->sign(c, buf, 20, buf + 512, &l1));
            if (s->verify) got.push_back(s->verify(c, buf, 20, buf + 64, 40, &verdict));
            if (s->rsaSetNED) got.push_back(s->rsaSetNED(c, 1132, buf, 16, buf, 1, buf, 16));
            // The outputs may share buf + 512 because only the return codes are looked at.
            if (s->rsaGenerateKey)
                got.push_back(s->rsaGenerateKey(c, 1132, buf + 512, &l1, buf + 512, &l2, buf + 512, &l3));
            if (s->rsaGenerateND) got.push_back(s->rsaGenerateND(c, 1132, buf, 3, buf + 512, &l1, buf + 512, &l2));
            if (s->dsaSetParam) got.push_back(s->dsaSetParam(c, buf, 64, buf, 20, buf, 64));
            if (s->dsaSetKeyPair) got.push_back(s->dsaSetKeyPair(c, buf, 64, buf, 20));
            if (s->dsaGenParam) got.push_back(s->dsaGenParam(c, 0, buf + 512, &l1, buf + 512, &l2, buf + 512, &l3));
            if (s->dsaGenKeyPair) got.push_back(s->dsaGenKeyPair(c, buf + 512, &l1, buf + 512, &l2));
            if (s->curveSet) got.push_back(s->curveSet(c, 709, buf, 20, buf, 20, buf, 20, buf, 20, buf, 20, buf, 21));
            if (s->ecSetKeyPair) got.push_back(s->ecSetKeyPair(c, buf, 20, buf, 20, buf, 20));
            if (s->ecGenKeyPair) got.push_back(s->ecGenKeyPair(c, buf + 512, &l1, buf + 512, &l2, buf + 512, &l3));
            if (s->dhFirstPhase) got.push_back(s->dhFirstPhase(c, buf + 512, buf + 600));
            if (s->dhSharedKey) got.push_back(s->dhSharedKey(c, buf, buf + 64, buf + 512));
            // Without this, a source with no slots would pass, as two empty vectors are equal.
            ASSERT_FALSE(got.empty()) << sid;
            EXPECT_EQ(got, std::vector<int32_t>(got.size(), -3003)) << sid << " on " << tid;
            checked += static_cast<int>(got.size());
        }
    }
    // Guards against a skip condition that drops too much. With the slots listed in the first test
    // the sum is 352; 1011, for example, adds 2 operations on 8 targets, 16.
    EXPECT_GT(checked, 100);
}

// Every operation with a private key refuses a key of zero bytes (the one thing
// it tells about the key), given over the key's usual length: RSA's decryption and
// signature, DSA's and ECDSA's signatures.
TEST(PublicKeyContainers, PrivateOperationsRefuseAZeroKey)
{
    const Bytes odd = FromHex("c773218c737ec8ee993b4f2ded30f48edace915f"), zero(20, 0), e = FromHex("03");
    Bytes out(64);
    uint32_t len = 0;
    ContainerPtr rsa(create_ZidiruDidoContainer(1057));
    // Three times 20 bytes and 4 more make 64. The last byte 0x01 makes the number odd, and the
    // leading 0xc7 sets its top bit, so it fills all 512 bits.
    const Bytes n = concat({odd, odd, odd, Bytes{0x01, 0x00, 0x01, 0x01}});
    ASSERT_EQ(n.size(), 64u);
    // Setting the zero key has to succeed; the refusal is due only when the key is used.
    ASSERT_EQ(rsa->rsaSetNED(rsa.get(), 1204, n.data(), 64, e.data(), 1, zero.data(), 20), 0);
    EXPECT_EQ(rsa->asymDecrypt(rsa.get(), odd.data(), 20, out.data(), &len), -3003);
    // The same container is loaded again, with another algorithm number, before it signs.
    ASSERT_EQ(rsa->rsaSetNED(rsa.get(), 1133, n.data(), 64, e.data(), 1, zero.data(), 20), 0);
    EXPECT_EQ(rsa->sign(rsa.get(), odd.data(), 20, out.data(), &len), -3003);

    ContainerPtr dsa(create_ZidiruDidoContainer(1061));
    ASSERT_EQ(dsa->dsaSetParam(dsa.get(), n.data(), 64, odd.data(), 20, e.data(), 1), 0);
    // The private half is the second value here, whereas ecSetKeyPair below takes it first.
    ASSERT_EQ(dsa->dsaSetKeyPair(dsa.get(), odd.data(), 20, zero.data(), 20), 0);
    EXPECT_EQ(dsa->sign(dsa.get(), odd.data(), 20, out.data(), &len), -3003);

    ContainerPtr ecdsa(create_ZidiruDidoContainer(1062));
    // The six values are just the odd number and 3; curveSet only has to accept them.
    ASSERT_EQ(ecdsa->curveSet(ecdsa.get(), 709, odd.data(), 20, e.data(), 1, e.data(), 1, odd.data(), 20, odd.data(),
                              20, odd.data(), 20),
              0);
    // The public point may be left out, as null with length 0.
    ASSERT_EQ(ecdsa->ecSetKeyPair(ecdsa.get(), zero.data(), 20, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(ecdsa->sign(ecdsa.get(), odd.data(), 20, out.data(), &len), -3003);
}

// Must hold at least the 16 bytes that fixedDT copies. It is a global because the callback
// receives nothing but the output buffer.
Bytes g_dt = FromHex("101112131415161718191a1b1c1d1e1f");
void fixedDT(uint8_t dt[16])
{
    std::memcpy(dt, g_dt.data(), 16);
}

TEST(X931Container, SeedGetAndReseedingOfRand)
{
    ContainerPtr c(create_ZidiruDidoContainer(1011));
    Bytes seed = FromHex("000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(c->rngSeed(c.get(), seed.data()), 0);

    // 20 bits give 3 bytes; 0 bits write nothing.
    uint8_t out[16];
    // The filler 0xEE shows how far a call wrote: out[3] is the first byte past the three
    // expected.
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(c->rngGet(c.get(), 20, out), 0);
    EXPECT_EQ(out[3], 0xEE);
    std::memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(c->rngGet(c.get(), 0, out), 0);
    EXPECT_EQ(out[0], 0xEE);

    // The front end seeds rand with the time before the generator draws DT.
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(c->rngGet(c.get(), 128, out), 0);
    // Has to follow rngGet directly, since any other draw from rand would shift the sequence that
    // the loop below replays.
    int next = std::rand();
    std::time_t after = std::time(nullptr);
    bool matched = false;
    // The clock may tick during the call, so each second from before to after is tried as the
    // seed. Two draws are thrown away for DT, and the third must equal next.
    for (std::time_t t = before; t <= after; ++t) {
        std::srand(static_cast<unsigned>(t));
        (void)std::rand();
        (void)std::rand();
        matched = matched || std::rand() == next;
    }
    EXPECT_TRUE(matched);

    // With DT fixed, the output is the generator's over the stored seed, and the
    // seed moves on between calls.
    VDRM_X931_SetDTSource(fixedDT);
    // A new container, because the calls above have already moved the seed of c.
    ContainerPtr a(create_ZidiruDidoContainer(1011));
    ASSERT_EQ(a->rngSeed(a.get(), seed.data()), 0);
    Bytes got(48), want(48), again(48);
    ASSERT_EQ(a->rngGet(a.get(), 384, got.data()), 0);
    // The generator gets a writable pointer to its seed, so it works on a copy.
    Bytes v = seed;
    ASSERT_EQ(VDRM_RNG_X931(v.data(), 384, want.data()), 0);
    EXPECT_EQ(got, want);
    ASSERT_EQ(a->rngGet(a.get(), 384, again.data()), 0);
    // DT is the same in both calls, so a seed that stood still would repeat the 48 bytes.
    EXPECT_NE(again, got);
    VDRM_X931_SetDTSource(nullptr);
}

} // namespace
