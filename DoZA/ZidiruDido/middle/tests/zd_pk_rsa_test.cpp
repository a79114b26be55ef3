// RSA through its containers against OpenSSL: our OAEP, PSS and v1.5 outputs
// decrypted or verified by `openssl pkeyutl`, and OpenSSL's outputs accepted by us.
// Keys made by our generator carry only n, e and d; Python's cryptography package
// recovers p and q to build the OpenSSL key.
#include "DoZA/ZidiruDido/base/SHA1.h"
#include "DoZA/ZidiruDido/base/ZidiruDidoContainer.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"
#include "DoZA/ZidiruDido/middle/RSA.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

using namespace zdtest;

namespace {

// Drives key generation, encryption, signatures and raw operations of the RSA containers and
// compares them with OpenSSL, Python and the published PKCS #1 examples. The fixture makes its
// keys once, from our generator and from OpenSSL, and stores them by name together with a PEM file
// for the command line. A test loads such a key into a container with rsaSetNED, whose padding id
// decides which operations will work afterwards, then passes results to pkeyutl through files and
// reads its answers back. The tests on published vectors need no fixture and fill their containers
// straight from the vector file.
const char* kToPem = R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives import serialization
n, e, d = (int(x, 16) for x in sys.argv[1:4])
p, q = rsa.rsa_recover_prime_factors(n, e, d)
pub = rsa.RSAPublicNumbers(e, n)
key = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                            rsa.rsa_crt_iqmp(p, q), pub).private_key()
open(sys.argv[4], 'wb').write(key.private_bytes(serialization.Encoding.PEM,
    serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()))
)PY";

// Prints n, e and d on one line, separated by blanks, for the set-up to split. %x writes no
// leading zeros, so 65537 appears as the five digits 10001.
const char* kFromPem = R"PY(
import sys
from cryptography.hazmat.primitives import serialization
k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)
n = k.private_numbers()
print('%x %x %x' % (n.public_numbers.n, n.public_numbers.e, n.d))
)PY";

struct Key {
    uint32_t id = 0;
    // The container's size in bytes, and so the length of a ciphertext or signature. n may be a
    // bit shorter than 8k bits, and e and d of OpenSSL keys may have fewer bytes.
    uint32_t k = 0;
    Bytes n, e, d;
    std::string pem;
};

class RsaWithOpenssl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // Keys from our generator: 64 bytes (random exponent), 128 bytes (random
        // exponent), 64 bytes with e = 65537.
        for (auto [id, name] : {std::pair{1057u, "g512"}, {1054u, "g1024"}}) {
            Key key;
            key.id = id;
            ContainerPtr c(create_ZidiruDidoContainer(id));
            ASSERT_NE(c, nullptr);
            // The size is read from the new container, because the three output buffers must have
            // k bytes before the generator writes to them.
            key.k = static_cast<VDRM_RSA_CTX*>(ZD_Context(c.get()))->k;
            key.n.resize(key.k);
            key.e.resize(key.k);
            key.d.resize(key.k);
            uint32_t nl = 0, el = 0, dl = 0;
            ASSERT_EQ(c->rsaGenerateKey(c.get(), 1132, key.n.data(), &nl, key.e.data(), &el, key.d.data(), &dl), 0);
            // All three numbers come back at the full k bytes, with leading zeros where they are
            // shorter.
            ASSERT_EQ(nl, key.k);
            ASSERT_EQ(el, key.k);
            ASSERT_EQ(dl, key.k);
            // savePem also sets key.pem, so it must run before the key is copied into the map.
            savePem(key, name);
            keys_[name] = key;
        }
        {
            Key key;
            key.id = 1057;
            key.k = 64;
            key.e = FromHex("010001");
            key.n.resize(64);
            key.d.resize(64);
            ContainerPtr c(create_ZidiruDidoContainer(1057));
            uint32_t nl = 0, dl = 0;
            // Here e is an input of 3 bytes, and only n and d are produced.
            ASSERT_EQ(c->rsaGenerateND(c.get(), 1132, key.e.data(), 3, key.n.data(), &nl, key.d.data(), &dl), 0);
            savePem(key, "nd512");
            keys_["nd512"] = key;
        }
        // OpenSSL keys: a full-length and a one-bit-short 1024-bit modulus, and one
        // key for each of the 256- and 384-byte containers.
        for (auto [bits, name] : {std::pair{1024, "o1024"}, {1023, "o1023"}, {2048, "o2048"}, {3072, "o3072"}}) {
            Key key;
            key.id = bits <= 1024 ? 1054 : bits == 2048 ? 1055 : 1056;
            // 1023 / 8 would give 127, one byte short, so both small sizes are set to 128. The
            // larger ones divide evenly: 2048 gives 256 and 3072 gives 384.
            key.k = bits <= 1024 ? 128 : static_cast<uint32_t>(bits / 8);
            key.pem = dir_->file(std::string(name) + ".pem");
            RunResult r = Openssl({"genrsa", "-traditional", "-out", key.pem, std::to_string(bits)});
            ASSERT_EQ(r.status, 0) << r.out;
            r = Python(kFromPem, {key.pem});
            ASSERT_EQ(r.status, 0) << r.out;
            std::istringstream s(r.out);
            std::string n, e, d;
            s >> n >> e >> d;
            key.n = FromHex(n);
            key.e = FromHex(e);
            key.d = FromHex(d);
            keys_[name] = key;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        // Cleared after the delete so that no pointer to the removed directory remains.
        dir_ = nullptr;
        keys_.clear();
    }

    static void savePem(Key& key, const std::string& name)
    {
        key.pem = dir_->file(name + ".pem");
        // The script finds p and q from n, e and d, which works only if the three belong together,
        // so this step also tests the generated key.
        RunResult r = Python(kToPem, {ToHex(key.n), ToHex(key.e), ToHex(key.d), key.pem});
        ASSERT_EQ(r.status, 0) << r.out;
    }

    ContainerPtr container(const Key& key, uint32_t padding, bool withD = true)
    {
        ContainerPtr c(create_ZidiruDidoContainer(key.id));
        // Without d the pointer is null while the length stays that of the key: a null pointer
        // alone marks the value as absent.
        EXPECT_EQ(c->rsaSetNED(c.get(), padding, key.n.data(), static_cast<uint32_t>(key.n.size()), key.e.data(),
                               static_cast<uint32_t>(key.e.size()), withD ? key.d.data() : nullptr,
                               static_cast<uint32_t>(key.d.size())),
                  0);
        return c;
    }

    // openssl pkeyutl with the blank-separated options `opts`.
    RunResult pkeyutl(const Key& key, const std::string& op, const std::string& opts, const Bytes& in,
                      const Bytes& sig = {})
    {
        std::string inFile = dir_->file("in.bin"), outFile = dir_->file("out.bin"), sigFile = dir_->file("sig.bin");
        WriteFile(inFile, in);
        std::vector<std::string> args = {"pkeyutl", op, "-inkey", key.pem, "-in", inFile};
        // Splitting at blanks means that a single option cannot itself contain one.
        std::istringstream words(opts);
        for (std::string w; words >> w;) {
            args.push_back(w);
        }
        // A signature means a verification, where the exit status is the answer; otherwise the
        // command writes an output file.
        if (!sig.empty()) {
            WriteFile(sigFile, sig);
            args.insert(args.end(), {"-sigfile", sigFile});
        } else {
            // The name is reused by every call, so the old file is removed first; a failed command
            // could otherwise pass off the previous result as its own.
            std::remove(outFile.c_str());
            args.insert(args.end(), {"-out", outFile});
        }
        RunResult r = Openssl(args);
        // For commands with an output file, r.out becomes that file's bytes in hex, in place of
        // the printed text. After a verification it keeps the printed text, which the tests show
        // on failure.
        if (sig.empty()) r.out = ToHex(ReadFile(outFile));
        return r;
    }

    static TempDir* dir_;
    static std::map<std::string, Key> keys_;
};

TempDir* RsaWithOpenssl::dir_ = nullptr;
std::map<std::string, Key> RsaWithOpenssl::keys_;

// SHA-1 serves both as the OAEP hash and in the mask function. Its 20 bytes set the message limit
// of k - 2 * 20 - 2 used below.
const std::string kOaep = "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1";
const std::string kPkcs1 = "-pkeyopt rsa_padding_mode:pkcs1";
// The salt length is left out on purpose of the callers, which append it.
const std::string kPss = "-pkeyopt digest:sha1 -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_mgf1_md:sha1";

TEST_F(RsaWithOpenssl, GeneratedKeysHaveTheDesignedShape)
{
    for (const char* name : {"g512", "g1024"}) {
        const Key& key = keys_[name];
        EXPECT_GE(key.n[0], 0x40) << name; // 8k or 8k - 1 bits
        EXPECT_EQ(key.e[0], 0x00) << name; // 8k - 8 bits at most
        EXPECT_EQ(key.e.back() & 1, 1) << name;
    }
    ContainerPtr c(create_ZidiruDidoContainer(1057));
    Bytes n(64), d(64);
    uint32_t nl, dl;
    Bytes even = FromHex("010000");
    // p - 1 and q - 1 are even, so an even exponent has no inverse and no d can exist for it.
    EXPECT_EQ(c->rsaGenerateND(c.get(), 1132, even.data(), 3, n.data(), &nl, d.data(), &dl), -3003);
}

TEST_F(RsaWithOpenssl, OaepBothDirections)
{
    for (const char* name : {"g512", "g1024", "nd512", "o1023", "o2048"}) {
        const Key& key = keys_[name];
        ContainerPtr c = container(key, 1132);
        // One short message and the longest that fits, k - 42 bytes: 22 for k = 64, 86 for 128 and
        // 214 for 256.
        for (Bytes msg : {FromHex("00112233445566778899aabbccddeeff"), Bytes(key.k - 42, 0x5C)}) {
            Bytes ct(key.k);
            uint32_t len = 0;
            // OAEP draws a random seed, so two ciphertexts of one message differ and cannot be
            // compared. The check has to be that the other side decrypts ours.
            ASSERT_EQ(c->asymEncrypt(c.get(), msg.data(), static_cast<uint32_t>(msg.size()), ct.data(), &len), 0);
            EXPECT_EQ(len, key.k);
            RunResult r = pkeyutl(key, "-decrypt", kOaep, ct);
            EXPECT_EQ(r.status, 0) << name;
            EXPECT_EQ(r.out, ToHex(msg)) << name;

            r = pkeyutl(key, "-encrypt", kOaep, msg);
            ASSERT_EQ(r.status, 0);
            Bytes theirs = FromHex(r.out);
            Bytes pt(key.k);
            // The buffer has k bytes but the message is shorter, so only the first len bytes are
            // compared.
            ASSERT_EQ(c->asymDecrypt(c.get(), theirs.data(), static_cast<uint32_t>(theirs.size()), pt.data(), &len), 0);
            EXPECT_EQ(ToHex(pt.data(), len), ToHex(msg)) << name;
        }
        // One byte over the limit, 23 for k = 64, must be refused.
        Bytes tooLong(key.k - 41, 1);
        Bytes ct(key.k);
        uint32_t len = 0;
        EXPECT_EQ(c->asymEncrypt(c.get(), tooLong.data(), key.k - 41, ct.data(), &len), -3004);
    }
}

TEST_F(RsaWithOpenssl, Pkcs1V15EncryptionBothDirections)
{
    for (const char* name : {"g512", "o1024", "o3072"}) {
        const Key& key = keys_[name];
        ContainerPtr c = container(key, 1131);
        // Padding of this kind takes at least 11 bytes, so the 16 bytes fit even the smallest key
        // here, where 53 are possible.
        Bytes msg = FromHex("000102030405060708090a0b0c0d0e0f");
        Bytes ct(key.k), pt(key.k);
        uint32_t len = 0;
        // The padding bytes are random, so again the result is checked by decrypting it on the
        // other side.
        ASSERT_EQ(c->asymEncrypt(c.get(), msg.data(), 16, ct.data(), &len), 0);
        RunResult r = pkeyutl(key, "-decrypt", kPkcs1, ct);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ToHex(msg)) << name;
        r = pkeyutl(key, "-encrypt", kPkcs1, msg);
        ASSERT_EQ(r.status, 0);
        Bytes theirs = FromHex(r.out);
        ASSERT_EQ(c->asymDecrypt(c.get(), theirs.data(), key.k, pt.data(), &len), 0);
        EXPECT_EQ(ToHex(pt.data(), len), ToHex(msg));
    }
}

TEST_F(RsaWithOpenssl, PssSignaturesBothDirections)
{
    // o1023 covers a different bit layout: its encoded block has 1022 bits, so two top bits of the
    // 128 bytes must be zero, where a full 1024-bit modulus leaves one.
    for (const char* name : {"g512", "g1024", "o1024", "o1023", "o2048"}) {
        const Key& key = keys_[name];
        ContainerPtr c = container(key, 1138);
        Bytes sig(key.k);
        uint32_t len = 0;
        ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), 0);
        EXPECT_EQ(len, key.k);
        // Given a number, OpenSSL insists on exactly that salt length, so this also pins our salts
        // to 20 bytes.
        RunResult r = pkeyutl(key, "-verify", kPss + " -pkeyopt rsa_pss_saltlen:20", kHash, sig);
        EXPECT_EQ(r.status, 0) << name << ": " << r.out;
        int32_t verdict = 1;
        ASSERT_EQ(c->verify(c.get(), kHash.data(), 20, sig.data(), len, &verdict), 0);
        EXPECT_EQ(verdict, 0);
        // Any salt length is accepted on verification.
        for (const char* salt : {"0", "20", "32"}) {
            // The longest salt still fits the smallest key: 20 for the hash, 32 for the salt and 2
            // fixed bytes make 54 of 64.
            r = pkeyutl(key, "-sign", kPss + " -pkeyopt rsa_pss_saltlen:" + salt, kHash);
            ASSERT_EQ(r.status, 0) << r.out;
            Bytes theirs = FromHex(r.out);
            verdict = 1;
            ASSERT_EQ(
                c->verify(c.get(), kHash.data(), 20, theirs.data(), static_cast<uint32_t>(theirs.size()), &verdict), 0);
            EXPECT_EQ(verdict, 0) << name << " salt " << salt;
        }
        Bytes other = kHash;
        other[3] ^= 0x10;
        // A mismatch is not an error of the call: the return code stays 0 and the verdict carries
        // -3011. Callers must therefore look at both.
        ASSERT_EQ(c->verify(c.get(), other.data(), 20, sig.data(), len, &verdict), 0);
        EXPECT_EQ(verdict, -3011);
    }
}

TEST_F(RsaWithOpenssl, Pkcs1V15SignaturesMatchOpensslByteForByte)
{
    for (const char* name : {"g512", "g1024", "o1023"}) {
        const Key& key = keys_[name];
        ContainerPtr c = container(key, 1133);
        Bytes sig(key.k);
        uint32_t len = 0;
        ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), 0);
        // This padding has no random part, so both sides must give the same bytes. The digest
        // option makes OpenSSL put the SHA-1 identifier before the hash; without it the signed
        // block would differ.
        RunResult r = pkeyutl(key, "-sign", "-pkeyopt digest:sha1", kHash);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(ToHex(sig), r.out) << name;
        int32_t verdict = 1;
        ASSERT_EQ(c->verify(c.get(), kHash.data(), 20, sig.data(), len, &verdict), 0);
        EXPECT_EQ(verdict, 0);
        // Changes the signature's lowest bit; the recovered block then no longer matches. The test
        // asks only for a verdict other than 0.
        sig[key.k - 1] ^= 1;
        ASSERT_EQ(c->verify(c.get(), kHash.data(), 20, sig.data(), len, &verdict), 0);
        EXPECT_NE(verdict, 0);
    }
}

TEST_F(RsaWithOpenssl, RawOperationsKeepKBytesAndRefuseValuesNotBelowN)
{
    const Key& key = keys_["o1024"];
    ContainerPtr c = container(key, 1204);
    // Padded to k bytes because OpenSSL's mode without padding wants an input of the full length.
    Bytes msg(key.k, 0);
    msg[key.k - 1] = 2; // m = 2
    Bytes ct(key.k), pt(key.k);
    uint32_t len = 0;
    ASSERT_EQ(c->asymEncrypt(c.get(), msg.data(), key.k, ct.data(), &len), 0);
    RunResult r = pkeyutl(key, "-encrypt", "-pkeyopt rsa_padding_mode:none", msg);
    ASSERT_EQ(r.status, 0);
    // Without padding there is nothing random, so the ciphertexts must be equal byte for byte.
    EXPECT_EQ(ToHex(ct), r.out);
    ASSERT_EQ(c->asymDecrypt(c.get(), ct.data(), key.k, pt.data(), &len), 0);
    EXPECT_EQ(len, key.k); // leading zero bytes kept
    EXPECT_EQ(pt, msg);
    // An input shorter than k bytes is taken as a number.
    Bytes two = FromHex("02");
    // The single byte 02 is the same number as msg with its 127 leading zeros, so OpenSSL's result
    // for msg is the reference below.
    ASSERT_EQ(c->asymDecrypt(c.get(), two.data(), 1, pt.data(), &len), 0);
    EXPECT_EQ(len, key.k);
    r = pkeyutl(key, "-decrypt", "-pkeyopt rsa_padding_mode:none", msg);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(ToHex(pt), r.out);

    // Values not below n.
    EXPECT_EQ(c->asymEncrypt(c.get(), key.n.data(), key.k, ct.data(), &len), -3004);
    // n itself is the smallest value refused; a number from n upwards would give the same result
    // as its remainder, so it could not be recovered.
    EXPECT_EQ(c->asymDecrypt(c.get(), key.n.data(), key.k, pt.data(), &len), -3004);
    // Too long by one byte, and since that first byte is 1, too large as a number as well.
    Bytes big(key.k + 1, 1);
    EXPECT_EQ(c->asymEncrypt(c.get(), big.data(), key.k + 1, ct.data(), &len), -3004);
    // Raw signature and verification compare the numbers.
    Bytes sig(key.k);
    // The 20-byte hash is taken as a number and raised to d. Verification gets back a number of up
    // to k bytes and must match it with the shorter hash, so a comparison of lengths would fail.
    ASSERT_EQ(c->sign(c.get(), kHash.data(), 20, sig.data(), &len), 0);
    int32_t verdict = 1;
    ASSERT_EQ(c->verify(c.get(), kHash.data(), 20, sig.data(), len, &verdict), 0);
    EXPECT_EQ(verdict, 0);
    // Hash and signature are both n, which is 0 mod n, and 0^e is 0. A comparison of remainders
    // would accept this pair, so it tests the range check by itself.
    ASSERT_EQ(c->verify(c.get(), key.n.data(), key.k, key.n.data(), key.k, &verdict), 0);
    EXPECT_EQ(verdict, -3011); // a signature not below n never verifies
}

TEST_F(RsaWithOpenssl, PaddingIdsOutsideTheOperationAreRefused)
{
    const Key& key = keys_["g512"];
    Bytes out(key.k);
    uint32_t len = 0;
    int32_t verdict = 0;
    ContainerPtr sigPad = container(key, 1133);
    // rsaSetNED accepted this padding id, as container() checks; the refusal comes when an
    // operation is called that the id does not belong to.
    EXPECT_EQ(sigPad->asymEncrypt(sigPad.get(), kHash.data(), 20, out.data(), &len), -3003);
    EXPECT_EQ(sigPad->asymDecrypt(sigPad.get(), kHash.data(), 20, out.data(), &len), -3003);
    ContainerPtr encPad = container(key, 1132);
    EXPECT_EQ(encPad->sign(encPad.get(), kHash.data(), 20, out.data(), &len), -3003);
    EXPECT_EQ(encPad->verify(encPad.get(), kHash.data(), 20, out.data(), key.k, &verdict), -3003);
    // Even an unknown id is stored without complaint and refused at the first use.
    ContainerPtr unknown = container(key, 999);
    EXPECT_EQ(unknown->asymEncrypt(unknown.get(), kHash.data(), 20, out.data(), &len), -3003);
    // A public-only key cannot decrypt.
    ContainerPtr pub = container(key, 1132, false);
    // The padding id allows decryption, so the missing d is what stops the call.
    EXPECT_EQ(pub->asymDecrypt(pub.get(), out.data(), key.k, out.data(), &len), -3003);
    // A modulus longer than the container's size is refused.
    ContainerPtr small(create_ZidiruDidoContainer(1057));
    const Key& big = keys_["o1024"];
    // 128 bytes against a container of 64: this is refused while loading the key, before any
    // operation.
    EXPECT_EQ(small->rsaSetNED(small.get(), 1132, big.n.data(), 128, big.e.data(), 3, nullptr, 0), -3003);
}

// Hashes a whole message with the project's own SHA-1, in the order init, update, final, since the
// containers sign and verify hashes and the vectors give messages.
Bytes sha1(const Bytes& data)
{
    VDRM_SHA1_CTX ctx;
    VDRM_SHA1_Init(&ctx);
    VDRM_SHA1_Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    Bytes out(VDRM_SHA1_DIGEST_LEN);
    VDRM_SHA1_Final(&ctx, out.data());
    return out;
}

// The published PKCS #1 examples of one scheme.
std::vector<VFTest::Vector> pkcs1Examples(const std::string& scheme)
{
    const std::vector<VFTest::Vector> examples =
        VFTest::ReadVectors(VF_CRYPTO_VECTORS "/pkcs1-v2.1-rsa.vec").Group(scheme);
    // Guards the callers' loops: an empty group would let them pass without a single check.
    EXPECT_EQ(examples.size(), 2u) << scheme;
    return examples;
}

// The modulus bytes of an example.
uint32_t modulusBytes(const VFTest::Vector& v)
{
    return static_cast<uint32_t>(v.Hex("n").size());
}

// A container of the vector's modulus size loaded with its n, e and d.
ContainerPtr vectorContainer(const VFTest::Vector& v, uint32_t padding)
{
    // A modulus of 128 bytes goes to container 1054 and any other to 1055, the 256-byte one, so
    // examples of further sizes would need another case here.
    ContainerPtr c(create_ZidiruDidoContainer(modulusBytes(v) == 128 ? 1054u : 1055u));
    EXPECT_NE(c, nullptr);
    Bytes n = v.Hex("n"), e = v.Hex("e"), d = v.Hex("d");
    EXPECT_EQ(c->rsaSetNED(c.get(), padding, n.data(), static_cast<uint32_t>(n.size()), e.data(),
                           static_cast<uint32_t>(e.size()), d.data(), static_cast<uint32_t>(d.size())),
              0)
        << v.Where();
    return c;
}

TEST(RsaPublishedVectors, OaepCiphertextsDecryptToTheirMessages)
{
    for (const VFTest::Vector& v : pkcs1Examples("RSAES-OAEP")) {
        const uint32_t k = modulusBytes(v);
        ContainerPtr c = vectorContainer(v, 1132);
        Bytes ct = v.Hex("Output"), pt(k);
        uint32_t len = 0;
        ASSERT_EQ(c->asymDecrypt(c.get(), ct.data(), static_cast<uint32_t>(ct.size()), pt.data(), &len), 0)
            << v.Where();
        EXPECT_EQ(ToHex(pt.data(), len), ToHex(v.Hex("Message"))) << v.Where();
        // One changed bit makes the private operation give an unrelated number, in which the OAEP
        // check finds no valid padding. The call returns an error here, not a wrong message.
        ct[k / 2] ^= 0x01;
        EXPECT_EQ(c->asymDecrypt(c.get(), ct.data(), static_cast<uint32_t>(ct.size()), pt.data(), &len), -3003)
            << v.Where();
    }
}

TEST(RsaPublishedVectors, PssSignaturesVerify)
{
    for (const VFTest::Vector& v : pkcs1Examples("RSASSA-PSS")) {
        ContainerPtr c = vectorContainer(v, 1138);
        Bytes hash = sha1(v.Hex("Message")), sig = v.Hex("Output");
        int32_t verdict = 1;
        // PSS signatures contain a random salt, so ours could not equal the published one; the
        // example is therefore only verified.
        ASSERT_EQ(c->verify(c.get(), hash.data(), 20, sig.data(), static_cast<uint32_t>(sig.size()), &verdict), 0);
        EXPECT_EQ(verdict, 0) << v.Where();
        hash[0] ^= 0x01;
        ASSERT_EQ(c->verify(c.get(), hash.data(), 20, sig.data(), static_cast<uint32_t>(sig.size()), &verdict), 0);
        EXPECT_EQ(verdict, -3011) << v.Where();
    }
}

TEST(RsaPublishedVectors, Pkcs1V15SignaturesAreReproducedByteForByte)
{
    for (const VFTest::Vector& v : pkcs1Examples("RSASSA-PKCS1-v1_5")) {
        ContainerPtr c = vectorContainer(v, 1133);
        Bytes hash = sha1(v.Hex("Message")), sig(modulusBytes(v));
        uint32_t len = 0;
        // The padding is fixed by the hash, so signing can be held against the published bytes
        // directly.
        ASSERT_EQ(c->sign(c.get(), hash.data(), 20, sig.data(), &len), 0) << v.Where();
        ASSERT_EQ(len, modulusBytes(v));
        EXPECT_EQ(ToHex(sig), ToHex(v.Hex("Output"))) << v.Where();
        int32_t verdict = 1;
        ASSERT_EQ(c->verify(c.get(), hash.data(), 20, sig.data(), len, &verdict), 0);
        EXPECT_EQ(verdict, 0) << v.Where();
    }
}

// The private operation is blinded with the e given with d: a fresh r, then its
// square for each operation, a fresh r again after 32 operations, and none of it
// kept across a change of key. Seventy signatures in a row are each the published
// one, also after the container served another key in between; the raw operation
// gives s^d whether e was given with d (blinded) or apart from it (not trusted
// to blind: d alone); and an e given with d does blind (a wrong one shows).
TEST(RsaPublishedVectors, BlindedPrivateOperationsStayRightOverManyCallsAndKeyChanges)
{
    const VFTest::Vector sigKey = pkcs1Examples("RSASSA-PKCS1-v1_5")[0];
    const VFTest::Vector oaepKey = pkcs1Examples("RSAES-OAEP")[0];
    // Both examples must have the same size, because one container is switched between them below.
    ASSERT_EQ(modulusBytes(sigKey), 128u);
    ASSERT_EQ(modulusBytes(oaepKey), 128u);
    const Bytes n = sigKey.Hex("n"), e = sigKey.Hex("e"), d = sigKey.Hex("d"), s = sigKey.Hex("Output");
    const Bytes hash = sha1(sigKey.Hex("Message"));
    ContainerPtr c(create_ZidiruDidoContainer(1054));
    // Loads a vector's key into the shared container, with e or d left out as a null pointer where
    // asked.
    auto set = [&](const VFTest::Vector& v, uint32_t padding, bool withE, bool withD) {
        Bytes vn = v.Hex("n"), ve = v.Hex("e"), vd = v.Hex("d");
        ASSERT_EQ(c->rsaSetNED(c.get(), padding, vn.data(), 128, withE ? ve.data() : nullptr, uint32_t(ve.size()),
                               withD ? vd.data() : nullptr, uint32_t(vd.size())),
                  0);
    };
    Bytes out(128);
    uint32_t len = 0;
    // The second round goes back to the signing key after the OAEP key was loaded, so each
    // direction of the change is covered.
    for (int round = 0; round < 2; ++round) {
        set(sigKey, 1133, true, true);
        // Seventy calls go past 32 and 64, so the change to a fresh r happens twice within one
        // loop and the squaring in between is covered too.
        for (int i = 0; i < 70; ++i) {
            ASSERT_EQ(c->sign(c.get(), hash.data(), 20, out.data(), &len), 0);
            ASSERT_EQ(ToHex(out), ToHex(s)) << "round " << round << ", signature " << i;
        }
        set(oaepKey, 1132, true, true);
        Bytes ct = oaepKey.Hex("Output");
        // A blinding value kept from the signing key would belong to another modulus and spoil
        // this result.
        ASSERT_EQ(c->asymDecrypt(c.get(), ct.data(), 128, out.data(), &len), 0);
        EXPECT_EQ(ToHex(out.data(), len), ToHex(oaepKey.Hex("Message")));
    }
    // The raw operation: em = s^e, then em^d = s.
    set(sigKey, 1204, true, false);
    Bytes em(128);
    // em is s^e, computed with the public key alone, so the private operation on it must give s
    // back.
    ASSERT_EQ(c->asymEncrypt(c.get(), s.data(), 128, em.data(), &len), 0);
    const Bytes three = FromHex("03");
    for (bool eWithD : {true, false}) {
        // e = 3 set first; then d, with e (65537, blinded) or without it (e stays 3, unused).
        ASSERT_EQ(c->rsaSetNED(c.get(), 1204, n.data(), 128, three.data(), 1, nullptr, 0), 0);
        // In the second pass e is null and the earlier 3 stays loaded. Blinding with it would be
        // wrong, since (em * r^3)^d is not s * r for this d, so the right answer shows that it was
        // not used.
        ASSERT_EQ(c->rsaSetNED(c.get(), 1204, n.data(), 128, eWithD ? e.data() : nullptr, uint32_t(e.size()), d.data(),
                               uint32_t(d.size())),
                  0);
        // The first call uses a fresh r and the next ones its squares, so both kinds are tried.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(c->asymDecrypt(c.get(), em.data(), 128, out.data(), &len), 0);
            EXPECT_EQ(ToHex(out), ToHex(s)) << (eWithD ? "e with d" : "d alone");
        }
    }
    // Now the wrong e comes together with d and is used. The result is s * r^(3d) / r, and the
    // factor r does not cancel, because 3 and d are not inverse to each other.
    ASSERT_EQ(c->rsaSetNED(c.get(), 1204, n.data(), 128, three.data(), 1, d.data(), uint32_t(d.size())), 0);
    // The call still succeeds: a wrong e shows in the value, not in the return code.
    ASSERT_EQ(c->asymDecrypt(c.get(), em.data(), 128, out.data(), &len), 0);
    EXPECT_NE(ToHex(out), ToHex(s)) << "an e given with d blinds";
}

} // namespace
