/*
 * Turns secrets into printable text for the database and back, using AES-256-GCM from OpenSSL.
 * NewCipher takes the key from LoadKey and passes it to FromKey, which checks its length once, so
 * that Encrypt and Decrypt can hand it to OpenSSL unchecked. Each of these calls makes its own
 * cipher context and shares nothing but the constant key. Decrypt relies on the exact byte layout
 * that Encrypt writes, so the two must change together.
 */
#include "store/cipher.h"

#include <openssl/evp.h>

#include "base/encoding.h"
#include "base/random.h"
#include "store/evp.h"

namespace brume::store {

namespace {

// Decrypt refuses any non-empty value without this prefix, so a new layout needs a new prefix and
// a branch that still reads this one.
constexpr std::string_view kPrefix = "v1:";
// The authentication failure's text, the same for a wrong key and a damaged secret.
constexpr std::string_view kOpenFailed = "cipher: message authentication failed";

using internal::Bytes;
using internal::CipherCtx;

}  // namespace

Result<std::shared_ptr<Cipher>> Cipher::FromKey(std::string key) {
  // OpenSSL gets the key as a bare pointer and reads 32 bytes from it, so a shorter key would be
  // read past its end.
  if (key.size() != kKeySize) return Failf("crypto/aes: invalid key size {}", key.size());
  return std::shared_ptr<Cipher>(new Cipher(std::move(key)));
}

Result<std::string> Cipher::Encrypt(std::string_view plaintext) const {
  if (plaintext.empty()) return std::string();
  // GCM breaks down if a nonce is used twice under one key, hence a random one per call. It is not
  // secret and travels in front of the ciphertext.
  std::string nonce = BRUME_TRY(RandomBytes(kNonceSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out = nonce;
  // Room for nonce, text and tag: 5 bytes of text need 12 + 5 + 16 = 33 bytes, which become 44
  // base64 characters after the prefix.
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce set. The tag exists only after the final step. GCM adds no padding, so the
  // ciphertext is as long as the text and the tag's place is known beforehand.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key_), Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out) + kNonceSize, &len, Bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, Bytes(out) + kNonceSize + plaintext.size()) != 1) {
    return Fail("encrypt secret: cipher failure");
  }
  return std::string(kPrefix) + Base64Encode(out);
}

Result<std::string> Cipher::Decrypt(std::string_view stored) const {
  if (stored.empty()) return std::string();
  if (!stored.starts_with(kPrefix)) return Fail("unknown secret format");
  std::string raw = BRUME_TRY(Base64Decode(stored.substr(kPrefix.size())));
  if (raw.size() < kNonceSize) return Fail("secret too short");
  // From 12 to 27 bytes there is a nonce but no complete tag, which is reported just like a failed
  // authentication. This check also keeps the subtraction below from wrapping around.
  if (raw.size() < kNonceSize + kTagSize) return Fail(Error(std::string(kOpenFailed)).Wrap("decrypt secret"));
  const size_t text_size = raw.size() - kNonceSize - kTagSize;
  std::string tag = raw.substr(kNonceSize + text_size);
  std::string plain(text_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // The tag has to be set before the final step, because that step compares it. Until then plain
  // holds unverified text, which is why it is returned only when the entire chain succeeded.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key_), Bytes(raw)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), Bytes(plain), &len, Bytes(raw) + kNonceSize, static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + len, &final_len) == 1;
  if (!ok) return Fail(Error(std::string(kOpenFailed)).Wrap("decrypt secret"));
  plain.resize(static_cast<size_t>(len) + static_cast<size_t>(final_len));
  return plain;
}

Result<std::shared_ptr<Cipher>> NewCipher(const std::string& folder, const StoredSecrets& secrets, KeyNotice* notice) {
  std::string key = BRUME_TRY(LoadKey(folder, secrets, notice));
  return Cipher::FromKey(std::move(key));
}

}  // namespace brume::store
