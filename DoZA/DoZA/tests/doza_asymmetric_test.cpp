// Digests, RSA signatures and encryption, ECDSA, ECDH derivation, key wrap
// and the key file through DoZA, checked against OpenSSL where it applies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DoZA/DoZA/DoZA.h"
#include "DoZA/DoZA/DoZAInternal.h"
#include "DoZA/ZidiruDido/base/tests/zd_pk_util.h"
#include "testbed/support/VFOracles.h"
#include "testbed/support/VFTestTools.h"
#include "testbed/support/VFVectors.h"

namespace {

using VFTest::Bytes;
using VFTest::ToHex;

// A private folder for the files handed to OpenSSL.
class Folder : public VFTest::TempDir {
public:
    Folder() : VFTest::TempDir("doza_asym") {}
    void write(const std::string& name, const Bytes& data) const { VFTest::WriteFile(file(name), data); }
    Bytes read(const std::string& name) const { return VFTest::ReadFile(file(name)); }
};

// Runs openssl with the arguments; true on exit status 0.
bool openssl(const std::vector<std::string>& args)
{
    // The output is thrown away; a caller that needs it uses VFTest::Openssl directly.
    return VFTest::Openssl(args).status == 0;
}

// A 1024-bit RSA result as OpenSSL reads it: led by zeros to the modulus size.
Bytes leftPadded(const unsigned char* data, unsigned length)
{
    // 1024 bits are 128 bytes. A 127-byte result gets one zero in front, a 128-byte result none.
    // length must not exceed 128, because the unsigned subtraction would wrap to a huge size.
    Bytes padded(128 - length, 0);
    padded.insert(padded.end(), data, data + length);
    return padded;
}

// OpenSSL's OAEP decryption of `cipher` under the folder's priv.pem; empty on failure.
Bytes oaepDecrypt(const Folder& folder, const Bytes& cipher)
{
    // The ciphertext goes in on standard input, as no input file is named. writeRsaPem must have
    // put priv.pem into this folder before.
    const VFTest::RunResult r = VFTest::Openssl(
        {"pkeyutl", "-decrypt", "-inkey", folder.file("priv.pem"), "-pkeyopt", "rsa_padding_mode:oaep"}, cipher);
    return r.status == 0 ? Bytes(r.out.begin(), r.out.end()) : Bytes();
}

// The published digest of "abc" in a vector file's group.
std::string publishedDigestOfAbc(const std::string& file, const std::string& group)
{
    // Returns an empty string when no vector matches. The digest test catches that by its length
    // check before it compares anything.
    for (const VFTest::Vector& v : VFTest::ReadVectors(VF_CRYPTO_VECTORS "/" + file).Group(group)) {
        if (v.Text("Text") == "abc") return ToHex(v.Hex("Digest"));
    }
    return "";
}

// Gives each test an initialised library and one open session, and checks at the end that
// C_Finalize succeeds. Further sessions opened by a test are left for C_Finalize as well, since no
// test closes one.
class AsymmetricTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(C_Initialize(), DOZA_OK);
        ASSERT_EQ(C_OpenSession(&session), DOZA_OK);
    }
    void TearDown() override { EXPECT_EQ(C_Finalize(), DOZA_OK); }

    unsigned newRsaKey()
    {
        // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void. A
        // failed generation is recorded, and the test goes on with whatever handle it has.
        unsigned key = 0;
        EXPECT_EQ(C_GenerateKeyPair(session, &key), DOZA_OK);
        return key;
    }

    // Writes priv.pem and pub.pem for an RSA key of the key manager.
    void writeRsaPem(unsigned key, const Folder& folder)
    {
        DoZA_RSARecord record{};
        // Both flags are needed: the private exponent is exported along with the public values. A
        // failing ASSERT in this helper ends the helper and not the calling test, which would then
        // run on without the PEM files.
        ASSERT_EQ(KMM_Export(session, KT_RSA | KF_PUBLIC | KF_SECRET, key, &record), 0u);
        const std::string n = ToHex(record.comp[2].value, record.comp[2].length);
        const std::string e = ToHex(record.comp[1].value, record.comp[1].length);
        const std::string d = ToHex(record.comp[0].value, record.comp[0].length);
        // The exported record supplies n, e and d here, but a private key file also holds the
        // primes and the CRT values. Python recovers p and q from the three numbers and computes
        // the rest, so that OpenSSL can load exactly the key DoZA generated.
        const VFTest::RunResult pem = VFTest::Python(
            "import sys\n"
            "from cryptography.hazmat.primitives.asymmetric import rsa\n"
            "from cryptography.hazmat.primitives import serialization as s\n"
            "n, e, d = (int(x, 16) for x in sys.argv[1:4])\n"
            "p, q = rsa.rsa_recover_prime_factors(n, e, d)\n"
            "k = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),\n"
            "                          rsa.rsa_crt_iqmp(p, q), rsa.RSAPublicNumbers(e, n)).private_key()\n"
            "open(sys.argv[4] + '/priv.pem', 'wb').write(k.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8,\n"
            "                                                             s.NoEncryption()))\n"
            "open(sys.argv[4] + '/pub.pem', 'wb').write(k.public_key().public_bytes(s.Encoding.PEM,\n"
            "                                            s.PublicFormat.SubjectPublicKeyInfo))\n",
            {n, e, d, folder.path()});
        ASSERT_EQ(pem.status, 0);
    }

    // Filled by C_OpenSession in SetUp and used by the tests unless they open a second session.
    unsigned session = 0;
};

// Runs both digests through two paths, one call and several, and expects the published value from
// each.
TEST_F(AsymmetricTest, DigestsOneShotAndMultiPart)
{
    const Bytes abc = {'a', 'b', 'c'};
    struct Case {
        unsigned algorithm;
        unsigned length;
        std::string abcDigest;
    } cases[] = {
        {MT_ALG_SHA1, 20, publishedDigestOfAbc("fips180-4-sha.vec", "SHA-1")},
        {MT_ALG_MD5, 16, publishedDigestOfAbc("rfc1321-md5.vec", "")},
    };
    for (const Case& c : cases) {
        // Two hex digits for each byte, so 40 for SHA-1 and 32 for MD5. This also stops the test
        // if the vector lookup came back empty.
        ASSERT_EQ(c.abcDigest.size(), 2 * c.length);
        // Must come before C_DigestInit, because an operation keeps the algorithm that was mapped
        // when it was started.
        ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_DIGEST, c.algorithm, 0, 0, 0, 2), DOZA_OK);
        unsigned char out[64];
        unsigned length = 0;
        ASSERT_EQ(C_DigestInit(session), DOZA_OK);
        ASSERT_EQ(C_Digest(session, abc.data(), 3, out, &length), DOZA_OK);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(ToHex(out, length), c.abcDigest);

        ASSERT_EQ(C_DigestInit(session), DOZA_OK);
        // A Final directly after Init, with no data given, is refused but does not end the
        // operation: the calls that follow go on without a new Init.
        EXPECT_EQ(C_DigestFinal(session, out, &length), DOZA_OPERATION_NOT_INITIALIZED);
        // The digest compared below is still that of "abc" alone, so this call adds nothing to the
        // hashed data.
        ASSERT_EQ(C_DigestKey(session, 7), DOZA_OK);
        ASSERT_EQ(C_DigestUpdate(session, abc.data(), 1), DOZA_OK);
        ASSERT_EQ(C_DigestUpdate(session, abc.data() + 1, 2), DOZA_OK);
        // Cleared so that the check below proves C_DigestFinal sets the length and does not see
        // the one left by the one-shot call.
        length = 0;
        ASSERT_EQ(C_DigestFinal(session, out, &length), DOZA_OK);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(ToHex(out, length), c.abcDigest);
        // The successful Final ended the operation, so a second one finds none.
        EXPECT_EQ(C_DigestFinal(session, out, &length), DOZA_OPERATION_NOT_INITIALIZED);
    }
    // No operation is running here either, yet the answer is the parameter error: null pointers
    // are noticed before the missing operation.
    EXPECT_EQ(C_DigestFinal(session, nullptr, nullptr), DOZA_INVALID_PARAMETER);
}

// Checks PSS signatures in both directions with the same key pair: DoZA signs and OpenSSL
// verifies, then the other way round.
TEST_F(AsymmetricTest, RsaPssSignaturesInteroperate)
{
    Folder folder;
    const unsigned key = newRsaKey();
    writeRsaPem(key, folder);
    Bytes data(300);
    // The cast wraps at 256, so the bytes run from 0 to 255 and then from 0 to 43. With 300 bytes
    // the data spans several 64-byte SHA-1 blocks.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
    folder.write("data", data);

    // One-shot and multi-part signatures both verify with OpenSSL.
    for (bool multi : {false, true}) {
        unsigned char signature[256];
        unsigned length = 0;
        ASSERT_EQ(C_SignInit(session, key), DOZA_OK);
        if (multi) {
            // Splitting at 100 leaves a partly filled SHA-1 block between the calls, which the
            // running hash must carry over.
            ASSERT_EQ(C_SignUpdate(session, data.data(), 100), DOZA_OK);
            ASSERT_EQ(C_SignUpdate(session, data.data() + 100, 200), DOZA_OK);
            ASSERT_EQ(C_SignFinal(session, signature, &length), DOZA_OK);
        } else {
            ASSERT_EQ(C_Sign(session, data.data(), static_cast<unsigned>(data.size()), signature, &length), DOZA_OK);
        }
        // Guards the subtraction below, which would wrap for a longer signature.
        ASSERT_LE(length, 128u);
        Bytes sig(128 - length, 0);
        sig.insert(sig.end(), signature, signature + length);
        folder.write("sig", sig);
        // The padding has to be named because OpenSSL's dgst takes PKCS #1 v1.5 for RSA keys by
        // default. The salt length of 20 is the size of a SHA-1 digest.
        EXPECT_TRUE(openssl({"dgst", "-sha1", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:20",
                             "-verify", folder.file("pub.pem"), "-signature", folder.file("sig"), folder.file("data")}))
            << "multi-part " << multi;
        // DoZA verifies its own signature.
        ASSERT_EQ(C_VerifyInit(session, key), DOZA_OK);
        // DoZA is given the zero-led form of 128 bytes, the same bytes OpenSSL just checked, and
        // not the length it returned when signing.
        EXPECT_EQ(C_Verify(session, data.data(), static_cast<unsigned>(data.size()), sig.data(), 128), DOZA_OK);
    }

    // A signature made by OpenSSL verifies in DoZA, in parts.
    ASSERT_TRUE(openssl({"dgst", "-sha1", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:20", "-sign",
                         folder.file("priv.pem"), "-out", folder.file("osig"), folder.file("data")}));
    const Bytes osig = folder.read("osig");
    // OpenSSL writes RSA signatures at the full modulus size, so no padding is needed on this
    // side.
    ASSERT_EQ(osig.size(), 128u);
    ASSERT_EQ(C_VerifyInit(session, key), DOZA_OK);
    ASSERT_EQ(C_VerifyUpdate(session, data.data(), 150), DOZA_OK);
    ASSERT_EQ(C_VerifyUpdate(session, data.data() + 150, 150), DOZA_OK);
    EXPECT_EQ(C_VerifyFinal(session, osig.data(), 128), DOZA_OK);

    // A signature over other data fails; the failed call leaves that session's
    // operation in place, so it takes no new Init.
    unsigned other = 0;
    ASSERT_EQ(C_OpenSession(&other), DOZA_OK);
    ASSERT_EQ(C_VerifyInit(other, key), DOZA_OK);
    // One byte short of the signed 300, so the digest differs while key and signature are valid.
    EXPECT_EQ(C_Verify(other, data.data(), 299, osig.data(), 128), DOZA_FUNCTION_FAILED);
    // As with digests, a Final with no Update before it reports that the operation is not
    // initialised, although one is still held, as the next line shows.
    EXPECT_EQ(C_VerifyFinal(other, osig.data(), 128), DOZA_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(C_VerifyInit(other, key), DOZA_OPERATION_ACTIVE);
}

TEST_F(AsymmetricTest, RsaOaepEncryptionAndKeyWrapInteroperate)
{
    Folder folder;
    const unsigned rsa = newRsaKey();
    writeRsaPem(rsa, folder);
    // Makes the following Init calls take the handle as an RSA key and not as a symmetric one.
    ASSERT_EQ(C_ChangeEncryptType(session, MT_ENCRYPT_ASYMMETRIC), DOZA_OK);

    // 12 bytes fit easily: OAEP with SHA-1 leaves 128 - 2 * 20 - 2 = 86 bytes of room under a
    // 1024-bit key.
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'v', 'a', 'l', 'u', 'e'};
    unsigned char out[256];
    unsigned length = 0;
    ASSERT_EQ(C_EncryptInit(session, rsa), DOZA_OK);
    ASSERT_EQ(C_Encrypt(session, secret.data(), static_cast<unsigned>(secret.size()), out, &length), DOZA_OK);
    ASSERT_LE(length, 128u);
    // OAEP is randomised, so the ciphertext cannot be compared with a fixed value. Decrypting it
    // with OpenSSL is what shows it to be right.
    EXPECT_EQ(oaepDecrypt(folder, leftPadded(out, length)), secret);

    // OpenSSL's OAEP ciphertext deciphers in DoZA.
    const VFTest::RunResult encrypted = VFTest::Openssl(
        {"pkeyutl", "-encrypt", "-pubin", "-inkey", folder.file("pub.pem"), "-pkeyopt", "rsa_padding_mode:oaep"},
        secret);
    ASSERT_EQ(encrypted.status, 0);
    const Bytes oc(encrypted.out.begin(), encrypted.out.end());
    ASSERT_EQ(C_DecryptInit(session, rsa), DOZA_OK);
    ASSERT_EQ(C_Decrypt(session, oc.data(), static_cast<unsigned>(oc.size()), out, &length), DOZA_OK);
    EXPECT_EQ(Bytes(out, out + length), secret);

    // An AES key wrapped under the RSA key comes back unchanged.
    ASSERT_EQ(C_ChangeEncryptType(session, MT_ENCRYPT_SYMMETRIC), DOZA_OK);
    // 16 bytes, the size of an AES-128 key.
    const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned aes = 0;
    // A wrapping key of 0 means that the bytes are imported as they are, without deciphering.
    ASSERT_EQ(C_UnwrapKey(session, 0, raw.data(), 16, &aes), DOZA_OK);
    // The RSA key is the wrapping key from here on, so the type has to be asymmetric again for
    // both the wrap and the unwrap.
    ASSERT_EQ(C_ChangeEncryptType(session, MT_ENCRYPT_ASYMMETRIC), DOZA_OK);
    ASSERT_EQ(C_WrapKey(session, rsa, aes, out, &length), DOZA_OK);
    const Bytes wrapped = leftPadded(out, length);
    // OpenSSL finds the bare key bytes inside the OAEP block, which shows that wrapping adds no
    // header of its own.
    EXPECT_EQ(oaepDecrypt(folder, wrapped), raw);
    unsigned back = 0;
    ASSERT_EQ(C_UnwrapKey(session, rsa, wrapped.data(), 128, &back), DOZA_OK);
    unsigned char exported[32];
    // Goes in as the room in the buffer and comes back as the length of the key.
    unsigned exportedLength = sizeof exported;
    ASSERT_EQ(C_Export_Key(session, back, exported, &exportedLength), DOZA_OK);
    EXPECT_EQ(Bytes(exported, exported + exportedLength), raw);
}

TEST_F(AsymmetricTest, RunningOperationKeepsTheMappingOfItsInit)
{
    // Mapping words and the encrypt type may change between an Init and its
    // final call; the running operation goes on as its Init set it up.
    const Bytes abc = {'a', 'b', 'c'};
    unsigned char out[256];
    unsigned length = 0;
    ASSERT_EQ(C_DigestInit(session), DOZA_OK); // SHA-1
    ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_DIGEST, MT_ALG_MD5, 0, 0, 0, 2), DOZA_OK);
    ASSERT_EQ(C_DigestUpdate(session, abc.data(), 3), DOZA_OK);
    ASSERT_EQ(C_DigestFinal(session, out, &length), DOZA_OK);
    // The published SHA-1 digest of "abc", with 40 hex digits. Had the change to MD5 reached the
    // running operation, there would be 32.
    EXPECT_EQ(ToHex(out, length), "a9993e364706816aba3e25717850c26c9cd0d89d");

    const unsigned rsa = newRsaKey();
    const Bytes secret(32, 0x5c);
    Bytes cipher;
    // 1 encrypts and 2 decrypts. The order matters, as the second pass deciphers what the first
    // one stored in cipher.
    for (int operation : {1, 2}) {
        ASSERT_EQ(C_ChangeEncryptType(session, MT_ENCRYPT_ASYMMETRIC), DOZA_OK);
        ASSERT_EQ(operation == 1 ? C_EncryptInit(session, rsa) : C_DecryptInit(session, rsa), DOZA_OK);
        ASSERT_EQ(C_ChangeEncryptType(session, MT_ENCRYPT_SYMMETRIC), DOZA_OK);
        // Points the session at RC4 while the RSA operation is pending. If the final call looked
        // at the settings again, it would take the RSA handle for a symmetric key.
        ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_SYMMETRIC, MT_ALG_RC4, MT_MODE_ECB, 0, MT_KEY_128, 2),
                  DOZA_OK);
        if (operation == 1) {
            ASSERT_EQ(C_Encrypt(session, secret.data(), 32, out, &length), DOZA_OK);
            cipher.assign(out, out + length);
        } else {
            ASSERT_EQ(C_Decrypt(session, cipher.data(), static_cast<unsigned>(cipher.size()), out, &length), DOZA_OK);
            // The plaintext returns unchanged, so both the encryption and the decryption stayed
            // with RSA after the switch.
            EXPECT_EQ(Bytes(out, out + length), secret);
        }
    }
}

TEST_F(AsymmetricTest, PublicBlobsCarryNoPrivateValues)
{
    const unsigned rsa = newRsaKey();
    ASSERT_EQ(C_ChangeEncryptType(session, MT_ENCRYPT_ASYMMETRIC), DOZA_OK);
    Bytes blob(DOZA_RSA_BLOB_SIZE);
    unsigned length = 0;
    // With a wrapping key of 0 and an RSA handle, the wrap writes the key's public blob in the
    // clear.
    ASSERT_EQ(C_WrapKey(session, 0, rsa, blob.data(), &length), DOZA_OK);
    ASSERT_EQ(length, DOZA_RSA_BLOB_SIZE);
    // Reads a component's length, stored high byte first at the start of its slot. The slots
    // follow an 8-byte header and are 516 bytes apart, so the modulus length lies at 8 + 2 * 516 =
    // 1040.
    auto lengthAt = [&](size_t component) {
        const unsigned char* p = blob.data() + 8 + component * 516;
        return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
    };
    EXPECT_EQ(lengthAt(0), 0u);   // private exponent left out
    EXPECT_GT(lengthAt(1), 0u);   // public exponent
    EXPECT_EQ(lengthAt(2), 128u); // modulus

    // The blob comes back in as a public key that verifies but cannot sign.
    const Bytes copy = blob;
    unsigned imported = 0;
    ASSERT_EQ(C_UnwrapKey(session, 0, blob.data(), length, &imported), DOZA_OK);
    EXPECT_EQ(blob, copy); // the caller's buffer is left as it was
    // The size must match exactly: a blob just one byte short is refused as a wrong key size.
    EXPECT_EQ(C_UnwrapKey(session, 0, blob.data(), length - 1, &imported), DOZA_KEY_SIZE_INVALID);

    // Lengths beyond their room are refused.
    Bytes hostile = copy;
    // Changes the top byte of the modulus length, turning 128 into 0x7f000080, far more than the
    // blob holds. The import must refuse it before it copies by that length.
    hostile[8 + 2 * 516] = 0x7f;
    EXPECT_EQ(C_UnwrapKey(session, 0, hostile.data(), length, &imported), DOZA_INVALID_PARAMETER);
}

TEST_F(AsymmetricTest, EcdhDerivationMatchesOpenSsl)
{
    // Makes C_GenerateKeyPair produce elliptic-curve pairs instead of RSA ones.
    ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_ASYMMETRIC, MT_ALG_ECDH, 0, 0, MT_KEY_160, 2), DOZA_OK);
    unsigned own = 0, peer = 0;
    ASSERT_EQ(C_GenerateKeyPair(session, &own), DOZA_OK);
    ASSERT_EQ(C_GenerateKeyPair(session, &peer), DOZA_OK);
    DoZA_ECRecord a{}, b{};
    ASSERT_EQ(KMM_Export(session, KT_ECDH | KF_PUBLIC | KF_SECRET, own, &a), 0u);
    ASSERT_EQ(KMM_Export(session, KT_ECDH | KF_PUBLIC | KF_SECRET, peer, &b), 0u);
    // The DER headers below carry fixed length fields written for 20-byte values, so a shorter
    // value would give OpenSSL a malformed key.
    ASSERT_EQ(a.privLength, 20u);
    ASSERT_EQ(b.xLength, 20u);

    // secp160r1 keys in DER: the own private key (RFC 5915) and the peer's public key.
    Bytes priv = {0x30, 0x50, 0x02, 0x01, 0x01, 0x04, 0x14};
    priv.insert(priv.end(), a.priv, a.priv + 20);
    for (unsigned char c : {0xa0, 0x07, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x08, 0xa1, 0x2c, 0x03, 0x2a, 0x00, 0x04})
        priv.push_back(c);
    // The public point goes into the private key file too, x before y, right behind the header
    // bytes.
    priv.insert(priv.end(), a.x, a.x + 20);
    priv.insert(priv.end(), a.y, a.y + 20);
    Bytes pub = {0x30, 0x3e, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                 0x01, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x08, 0x03, 0x2a, 0x00, 0x04};
    pub.insert(pub.end(), b.x, b.x + 20);
    pub.insert(pub.end(), b.y, b.y + 20);
    Folder folder;
    folder.write("own.der", priv);
    folder.write("peer.der", pub);
    // Both keys are turned into PEM first. This also makes OpenSSL parse them, so a badly built
    // key fails here and not in the derivation.
    ASSERT_TRUE(openssl({"ec", "-inform", "DER", "-in", folder.file("own.der"), "-out", folder.file("own.pem")}));
    ASSERT_TRUE(
        openssl({"pkey", "-pubin", "-inform", "DER", "-in", folder.file("peer.der"), "-out", folder.file("peer.pem")}));
    ASSERT_TRUE(openssl({"pkeyutl", "-derive", "-inkey", folder.file("own.pem"), "-peerkey", folder.file("peer.pem"),
                         "-out", folder.file("secret")}));
    const Bytes secret = folder.read("secret");
    // The raw ECDH secret is the x coordinate of the shared point, so it has the curve's 20 bytes.
    ASSERT_EQ(secret.size(), 20u);

    struct Case {
        unsigned code;
        unsigned length;
    } cases[] = {{MT_KEY_128, 16}, {MT_KEY_192, 24}, {MT_KEY_256, 32}};
    // Derives the three AES sizes from the same 20-byte secret, covering one length below it and
    // two above.
    for (const Case& c : cases) {
        unsigned derived = 0;
        ASSERT_EQ(C_DeriveKeyEx(session, own, peer, c.code, &derived), DOZA_OK);
        ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_SYMMETRIC, MT_ALG_AES, MT_MODE_CBC, MT_PAD_PKCS7, c.code, 2),
                  DOZA_OK);
        unsigned char key[64];
        unsigned length = sizeof key;
        ASSERT_EQ(C_Export_Key(session, derived, key, &length), DOZA_OK);
        ASSERT_EQ(length, c.length);
        // The first part of the key is the secret itself, cut to the key length: 16 bytes for
        // AES-128, and all 20 for the two longer keys.
        Bytes expected(secret.begin(), secret.begin() + std::min<size_t>(20, c.length));
        // The bytes past 20 are the start of the secret again, XORed with IV. For 24 bytes j runs
        // from 0 to 3, for 32 from 0 to 11, and for 16 the loop does not run.
        for (unsigned j = 0; j + 20 < c.length; ++j) expected.push_back(secret[j] ^ IV[j]);
        EXPECT_EQ(ToHex(key, length), ToHex(expected)) << c.code;
    }
    unsigned derived = 0;
    // The mapped curve has 160 bits, but that is not a size a derived key can have.
    EXPECT_EQ(C_DeriveKeyEx(session, own, peer, MT_KEY_160, &derived), DOZA_KEY_SIZE_INVALID);
    // A peer handle of 0 counts as a missing argument, while an unknown handle, as in the next
    // call, is an error of the key manager.
    EXPECT_EQ(C_DeriveKeyEx(session, own, 0, MT_KEY_128, &derived), DOZA_INVALID_PARAMETER);
    EXPECT_EQ(C_DeriveKeyEx(session, own, 4242, MT_KEY_128, &derived), DOZA_KMM_INVALID);
}

TEST_F(AsymmetricTest, EcdsaSignsAndVerifies)
{
    // Key generation, signing and verifying are mapped separately, so all three have to be set to
    // ECDSA before the steps below.
    ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_ASYMMETRIC, MT_ALG_ECDSA, 0, 0, MT_KEY_160, 2), DOZA_OK);
    ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_SIGN, MT_ALG_ECDSA, 0, 0, MT_KEY_160, 2), DOZA_OK);
    ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_VERIFY, MT_ALG_ECDSA, 0, 0, MT_KEY_160, 2), DOZA_OK);
    unsigned key = 0;
    ASSERT_EQ(C_GenerateKeyPair(session, &key), DOZA_OK);
    const Bytes data = {'m', 'e', 's', 's', 'a', 'g', 'e'};
    unsigned char signature[64];
    unsigned length = 0;
    ASSERT_EQ(C_SignInit(session, key), DOZA_OK);
    ASSERT_EQ(C_Sign(session, data.data(), 7, signature, &length), DOZA_OK);
    // The signature is two 20-byte numbers side by side, with no DER around them.
    EXPECT_EQ(length, 40u);
    ASSERT_EQ(C_VerifyInit(session, key), DOZA_OK);
    EXPECT_EQ(C_Verify(session, data.data(), 7, signature, 40), DOZA_OK);

    // OpenSSL accepts the signature under the exported public key.
    DoZA_ECRecord pair{};
    // Asks for the public part alone, which is all OpenSSL needs to verify.
    ASSERT_EQ(KMM_Export(session, KT_ECDSA | KF_PUBLIC, key, &pair), 0u);
    EXPECT_EQ(pair.curveId, 709u);
    Bytes pub = {0x30, 0x3e, 0x30, 0x10, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02,
                 0x01, 0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x08, 0x03, 0x2a, 0x00, 0x04};
    pub.insert(pub.end(), pair.x, pair.x + 20);
    pub.insert(pub.end(), pair.y, pair.y + 20);
    // OpenSSL reads ECDSA signatures as DER, so the 40 raw bytes have to be converted first.
    const Bytes der = zdtest::derSignatureOf(Bytes(signature, signature + 40));
    Folder folder;
    folder.write("pub.der", pub);
    folder.write("sig.der", der);
    folder.write("data", data);
    ASSERT_TRUE(
        openssl({"pkey", "-pubin", "-inform", "DER", "-in", folder.file("pub.der"), "-out", folder.file("pub.pem")}));
    EXPECT_TRUE(openssl({"dgst", "-sha1", "-verify", folder.file("pub.pem"), "-signature", folder.file("sig.der"),
                         folder.file("data")}));

    // Flips a single bit in the first half of the signature and leaves its length and form as they
    // were.
    signature[5] ^= 1;
    // A failed verification leaves its operation in place, as the PSS test shows, so it is run in
    // a session of its own. That session needs its own verify mapping.
    unsigned other = 0;
    ASSERT_EQ(C_OpenSession(&other), DOZA_OK);
    ASSERT_EQ(C_ChangeCryptoMapping(other, MT_TYPE_VERIFY, MT_ALG_ECDSA, 0, 0, MT_KEY_160, 2), DOZA_OK);
    ASSERT_EQ(C_VerifyInit(other, key), DOZA_OK);
    EXPECT_EQ(C_Verify(other, data.data(), 7, signature, 40), DOZA_FUNCTION_FAILED);

    // EC signatures over an MD5 digest are refused at Init.
    ASSERT_EQ(C_ChangeCryptoMapping(session, MT_TYPE_DIGEST, MT_ALG_MD5, 0, 0, 0, 2), DOZA_OK);
    // The refusal comes from Init, before any data is given, although the same key signed without
    // trouble under SHA-1.
    EXPECT_EQ(C_SignInit(session, key), DOZA_ALGORITHM_INVALID);
}

TEST_F(AsymmetricTest, KeyFileSurvivesAReload)
{
    Folder folder;
    const std::string path = folder.file("keys");
    EXPECT_EQ(C_Save_Key(session, path.c_str()), DOZA_OK); // nothing to save: no file
    // The save above reports success, so this is what shows that an empty store writes no file.
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    const Bytes raw = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    unsigned aes = 0;
    ASSERT_EQ(C_UnwrapKey(session, 0, raw.data(), 16, &aes), DOZA_OK);
    ASSERT_EQ(C_Save_Key(session, path.c_str()), DOZA_OK);
    // Removes the key from memory, so that the export further down can get it from nowhere but the
    // file.
    ASSERT_EQ(C_DeleteKey(session, aes), DOZA_OK);
    ASSERT_EQ(C_Load_Key(session, path.c_str()), DOZA_OK);
    unsigned char out[32];
    unsigned length = sizeof out;
    // Uses the handle from before the save: loading restores a key under its old handle as well as
    // its value.
    ASSERT_EQ(C_Export_Key(session, aes, out, &length), DOZA_OK);
    EXPECT_EQ(Bytes(out, out + length), raw);

    EXPECT_EQ(C_Load_Key(session, folder.file("missing").c_str()), DOZA_FUNCTION_FAILED);
    folder.write("junk", Bytes{1, 2, 3, 4, 5});
    // Five arbitrary bytes stand for a file that exists but is no key file; it fails with the same
    // code as a missing one.
    EXPECT_EQ(C_Load_Key(session, folder.file("junk").c_str()), DOZA_FUNCTION_FAILED);
    // The earlier export set length to 16, so the full room of the buffer is given again.
    length = sizeof out;
    EXPECT_EQ(C_Export_Key(session, aes, out, &length), DOZA_OK); // a refused load keeps the keys
    // The folder does not exist, so the file cannot be created and the save has to report it.
    EXPECT_EQ(C_Save_Key(session, "/nonexistent-folder/keys"), DOZA_FUNCTION_FAILED);
}

} // namespace
