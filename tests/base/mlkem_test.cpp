/*
 * Tests ML-KEM key generation, encapsulation and decapsulation against fixed digests, in random
 * round trips and with damaged input. A fixed seed and a fixed message make the results
 * repeatable, so they can be compared with known values. Two kinds of bad input are kept apart:
 * malformed keys, messages or lengths give an error, while a ciphertext of the right length that
 * was altered still decapsulates, to a different secret.
 */
#include "base/mlkem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>

#include "base/encoding.h"
#include "base/random.h"

namespace brume::mlkem {
namespace {

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return HexEncode(std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
}

// SHAKE256 has no fixed output length, so the caller picks n and the digest is finished with the
// XOF call. The rejection test uses it to compute the expected secret independently.
std::string Shake256(const std::string& input, size_t n) {
  std::string out(n, '\0');
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr);
  EVP_DigestUpdate(ctx, input.data(), input.size());
  EVP_DigestFinalXOF(ctx, reinterpret_cast<unsigned char*>(out.data()), n);
  EVP_MD_CTX_free(ctx);
  return out;
}

std::string CountingSeed() {
  std::string seed;
  for (int i = 0; i < 64; i++) seed.push_back(static_cast<char>(i));
  return seed;
}

// Answers of an independent implementation for the seed 00 01 .. 3f and the message 42 × 32.
TEST(MLKEM, KnownAnswer) {
  auto keys = GenerateKey(CountingSeed());
  ASSERT_TRUE(keys.has_value()) << keys.error().Message();
  EXPECT_EQ(Sha256Hex(keys->encapsulation_key), "c7b8fa0aa471d5ae18922d6ccad5b31e1d84f92ae723abfd13747018740a8530");
  EXPECT_EQ(Sha256Hex(keys->decapsulation_key), "3a2a676c5a242ee683cb6097c8f3e64fbef4d90267f9250ec2beab8f99621fad");

  // Passing the message in replaces the random choice of Encapsulate, which makes ciphertext and
  // secret reproducible.
  auto enc = EncapsulateWithMessage(keys->encapsulation_key, std::string(32, '\x42'));
  ASSERT_TRUE(enc.has_value()) << enc.error().Message();
  EXPECT_EQ(Sha256Hex(enc->ciphertext), "a92b6445ec6e627beec79dac695e8cc172bdb8560d3508cf31e638456849b449");
  EXPECT_EQ(HexEncode(enc->shared_secret), "dde297ca83d98dd1e95b4f1ff4bfc648d01ba5e80bbad5847620f0f5c9880645");

  std::string altered = enc->ciphertext;
  altered[5] ^= 1;
  auto rejected = Decapsulate(keys->decapsulation_key, altered);
  // Decapsulation reports success even for the altered ciphertext; only the value of the secret
  // differs, so a caller can't tell rejection from the result's state.
  ASSERT_TRUE(rejected.has_value());
  EXPECT_EQ(HexEncode(*rejected), "f0026d27c98705ab26b1fb0a7a16eeb681ce695f438771b1175334efa0bfeefd");
}

TEST(MLKEM, RoundTripWithRandomKeys) {
  for (int i = 0; i < 8; i++) {
    auto seed = RandomBytes(kSeedSize);
    ASSERT_TRUE(seed.has_value());
    auto keys = GenerateKey(*seed);
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->encapsulation_key.size(), kEncapsulationKeySize);
    ASSERT_EQ(keys->decapsulation_key.size(), kDecapsulationKeySize);
    auto enc = Encapsulate(keys->encapsulation_key);
    ASSERT_TRUE(enc.has_value());
    ASSERT_EQ(enc->ciphertext.size(), kCiphertextSize);
    auto secret = Decapsulate(keys->decapsulation_key, enc->ciphertext);
    ASSERT_TRUE(secret.has_value());
    // Both sides must reach the same secret, though the decapsulating side sees only its key and
    // the ciphertext.
    EXPECT_EQ(*secret, enc->shared_secret);
  }
}

// Any change of the ciphertext, at its start, in the middle or in its last byte (the
// compressed v part), yields J(z ‖ c) instead of the real secret.
TEST(MLKEM, ImplicitRejection) {
  auto keys = GenerateKey(CountingSeed());
  ASSERT_TRUE(keys.has_value());
  auto enc = EncapsulateWithMessage(keys->encapsulation_key, std::string(32, '\x07'));
  ASSERT_TRUE(enc.has_value());
  // The decapsulation key ends with the 32-byte z, the secret input of the rejection hash.
  std::string z = keys->decapsulation_key.substr(kDecapsulationKeySize - 32);
  for (size_t pos : {size_t{0}, size_t{777}, kCiphertextSize - 1}) {
    std::string altered = enc->ciphertext;
    // XOR changes the byte whatever it held, so the ciphertext is sure to differ.
    altered[pos] ^= 0x80;
    auto secret = Decapsulate(keys->decapsulation_key, altered);
    ASSERT_TRUE(secret.has_value());
    EXPECT_NE(*secret, enc->shared_secret) << pos;
    // The hash covers the altered ciphertext itself, so each position gives its own secret.
    EXPECT_EQ(*secret, Shake256(z + altered, 32)) << pos;
  }
}

TEST(MLKEM, InputChecks) {
  auto keys = GenerateKey(CountingSeed());
  ASSERT_TRUE(keys.has_value());
  const std::string& ek = keys->encapsulation_key;
  const std::string& dk = keys->decapsulation_key;
  std::string m(32, '\x01');

  // The seed must be exactly 64 bytes; one fewer or one more is refused.
  EXPECT_FALSE(GenerateKey(std::string(63, 'x')).has_value());
  EXPECT_FALSE(GenerateKey(std::string(65, 'x')).has_value());

  EXPECT_FALSE(EncapsulateWithMessage(ek.substr(1), m).has_value());
  EXPECT_FALSE(EncapsulateWithMessage(ek + "x", m).has_value());
  EXPECT_FALSE(EncapsulateWithMessage(ek, m.substr(1)).has_value());
  // Modulus check: a 12-bit coefficient of q or more is refused, wherever it sits.
  for (size_t pos : {size_t{0}, size_t{1533}}) {
    std::string bad = ek;
    bad[pos] = '\xff';
    // The low four bits of the second byte are the top of the coefficient, giving 0xfff = 4095,
    // above q = 3329. The high four bits belong to the next coefficient and are kept.
    bad[pos + 1] = static_cast<char>(bad[pos + 1] | 0x0f);
    EXPECT_FALSE(EncapsulateWithMessage(bad, m).has_value()) << pos;
  }
  std::string edge = ek;  // 3328 = q - 1 stays valid
  edge[0] = '\x00';
  // Low byte 0x00 and top bits 0xd give 0xd00 = 3328; setting the low byte to 0x01 below gives
  // 3329, the first refused value.
  edge[1] = static_cast<char>((edge[1] & 0xf0) | 0x0d);
  EXPECT_TRUE(EncapsulateWithMessage(edge, m).has_value());
  edge[0] = '\x01';  // 3329 = q
  EXPECT_FALSE(EncapsulateWithMessage(edge, m).has_value());

  auto enc = EncapsulateWithMessage(ek, m);
  ASSERT_TRUE(enc.has_value());
  EXPECT_FALSE(Decapsulate(dk, enc->ciphertext.substr(1)).has_value());
  EXPECT_FALSE(Decapsulate(dk.substr(1), enc->ciphertext).has_value());
  std::string bad_hash = dk;  // H(ek) inside the key no longer matches its ek
  // The hash fills the 32 bytes just before z, from 64 to 33 bytes before the end, so 40 from the
  // end falls inside it. A flip within the last 32 bytes would change z instead and leave the hash
  // matching.
  bad_hash[kDecapsulationKeySize - 40] ^= 1;
  EXPECT_FALSE(Decapsulate(bad_hash, enc->ciphertext).has_value());
}

}  // namespace
}  // namespace brume::mlkem
