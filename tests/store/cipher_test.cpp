/*
 * Pins down the stored form of an encrypted secret and the exact errors for text that cannot be
 * decrypted. The first three tests each encrypt under a fresh random key, then decode, damage or
 * decrypt the result. Stored text is "v1:" plus base64, except that empty text stays empty. The
 * last two tests cover the key, as raw bytes and as hex text.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/random.h"
#include "store/cipher.h"

namespace brume::store {
namespace {

std::shared_ptr<Cipher> NewTestCipher() {
  auto cipher = Cipher::FromKey(*RandomBytes(kKeySize));
  EXPECT_TRUE(cipher.has_value());
  return *cipher;
}

TEST(CipherTest, EmptyTextStaysEmpty) {
  auto cipher = NewTestCipher();
  EXPECT_EQ(*cipher->Encrypt(""), "");
  EXPECT_EQ(*cipher->Decrypt(""), "");
}

TEST(CipherTest, StoredFormAndRoundTrip) {
  auto cipher = NewTestCipher();
  const std::string secret = "pässword with\nnewline";
  auto first = cipher->Encrypt(secret);
  auto second = cipher->Encrypt(secret);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second) << "each encryption draws its own nonce";
  for (const std::string& stored : {*first, *second}) {
    ASSERT_TRUE(stored.starts_with("v1:"));
    auto raw = Base64Decode(stored.substr(3));
    ASSERT_TRUE(raw.has_value());
    // Sizes count bytes: in UTF-8 the text takes 22, as "ä" needs two, and encryption adds just
    // the nonce and tag.
    EXPECT_EQ(raw->size(), kNonceSize + secret.size() + kTagSize);
    EXPECT_EQ(*cipher->Decrypt(stored), secret);
  }
}

TEST(CipherTest, DecryptFailures) {
  auto cipher = NewTestCipher();
  auto other = NewTestCipher();
  std::string stored = *cipher->Encrypt("secret");
  std::string raw = *Base64Decode(stored.substr(3));
  // Flipping one bit keeps the prefix, base64 and length valid, so only authentication can reject
  // the text.
  raw[kNonceSize] ^= 0x01;
  const std::string tampered = "v1:" + Base64Encode(raw);

  struct Case {
    std::string name;
    std::string stored;
    std::string error;  // exact message
  };
  // The length limit is 12 bytes: 11 is too short, while 12 and 27 reach authentication and fail
  // there. "v2:" carries only 8 bytes yet reports the format, so the prefix is checked before the
  // length.
  const std::vector<Case> cases = {
      {"prefix only", "v1:", "secret too short"},
      {"eleven bytes", "v1:" + Base64Encode(std::string(11, 'x')), "secret too short"},
      {"other version", "v2:" + Base64Encode("anything"), "unknown secret format"},
      {"plain text", "hunter2", "unknown secret format"},
      {"nonce without tag", "v1:" + Base64Encode(std::string(12, 'x')),
       "decrypt secret: cipher: message authentication failed"},
      {"short tag", "v1:" + Base64Encode(std::string(27, 'x')),
       "decrypt secret: cipher: message authentication failed"},
      {"damaged", tampered, "decrypt secret: cipher: message authentication failed"},
  };
  for (const Case& c : cases) {
    auto result = cipher->Decrypt(c.stored);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().Message(), c.error) << c.name;
  }

  auto wrong_key = other->Decrypt(stored);
  ASSERT_FALSE(wrong_key.has_value());
  EXPECT_EQ(wrong_key.error().Message(), "decrypt secret: cipher: message authentication failed");

  // A base64 failure is passed on as it is, without the decrypt prefix.
  auto bad_base64 = cipher->Decrypt("v1:@@@@");
  ASSERT_FALSE(bad_base64.has_value());
  EXPECT_FALSE(bad_base64.error().Message().starts_with("decrypt secret"));
}

TEST(CipherTest, KeyMustBe32Bytes) {
  EXPECT_FALSE(Cipher::FromKey(std::string(31, 'k')).has_value());
  EXPECT_FALSE(Cipher::FromKey(std::string(33, 'k')).has_value());
  EXPECT_TRUE(Cipher::FromKey(std::string(32, 'k')).has_value());
}

TEST(CipherTest, ParseKey) {
  // 64 hex digits give the 32 bytes of a key. Outer whitespace and upper case are accepted; 63 or
  // 66 digits are not.
  const std::string hex(64, 'a');
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {hex, true},         {"  " + hex + "\n", true},     {std::string(64, 'A'), true},  {hex.substr(1), false},
      {hex + "aa", false}, {std::string(32, 'z'), false}, {std::string(64, 'g'), false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseKey(c.text).has_value(), c.valid) << "'" << c.text << "'";
}

}  // namespace
}  // namespace brume::store
