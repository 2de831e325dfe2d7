/*
 * Wraps libargon2 and OpenSSL's EVP interface as functions that take byte views and return a new
 * string or an error. Two of them derive key material, one from a passphrase and one from an
 * existing secret. The other two are a matched pair: sealing appends the tag to the ciphertext,
 * opening splits it off again and gives out text once the tag has matched. No state is kept
 * between calls, since each cipher or HKDF call builds and frees its own context.
 */
#include "store/backup_crypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>

#include "store/evp.h"

namespace brume::store::internal {

namespace {

// Sealing and opening share both sizes, so changing either one makes text sealed earlier
// unreadable.
constexpr size_t kGcmTagSize = 16;
constexpr size_t kGcmNonceSize = 12;

}  // namespace

Result<std::string> Argon2id(std::string_view passphrase, std::string_view salt, uint32_t time, uint32_t memory_kib,
                             uint32_t lanes, size_t length) {
  std::string out(length, '\0');
  // Memory counts KiB, so 65536 asks for 64 MiB. The library itself refuses salts under 8 bytes
  // and outputs under 4, which arrive here as an error code.
  int rc = argon2id_hash_raw(time, memory_kib, lanes, passphrase.data(), passphrase.size(), salt.data(), salt.size(),
                             out.data(), out.size());
  if (rc != ARGON2_OK) {
    OPENSSL_cleanse(out.data(), out.size());
    return Failf("argon2id: {}", argon2_error_message(rc));
  }
  return out;
}

Result<std::string> HkdfSha512(std::string_view input, std::string_view salt, std::string_view info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return Fail("hkdf unavailable");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go before the null check
  // below.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return Fail("hkdf unavailable");
  char digest[] = "SHA512";
  // The parameters point at the caller's bytes without copying them, so the views must stay alive
  // until the derive call. With no mode given, OpenSSL runs both extract and expand.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  // SHA-512 limits the output to 255 * 64 = 16320 bytes; a longer request fails here.
  int ok = EVP_KDF_derive(ctx, Bytes(out), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail("hkdf failed");
  }
  return out;
}

Result<std::string> SealAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                               std::string_view plaintext) {
  // EVP takes bare pointers, so a shorter key or nonce would be read past its end.
  if (key.size() != 32 || nonce.size() != kGcmNonceSize) return Fail("aes-256-gcm: invalid key or nonce size");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int len = 0;
  int final_len = 0;
  // The order is fixed: cipher, nonce length, then key and nonce. Associated data goes in with a
  // null output before the text, and the tag exists only after the final call. The second update
  // overwrites len, leaving the text's length as the offset for the final call.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), Bytes(out), &len, Bytes(plaintext), static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + len, &final_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, Bytes(out) + plaintext.size()) == 1;
  if (!ok) return Fail("aes-256-gcm: seal failed");
  return out;
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view nonce, std::string_view aad,
                               std::string_view sealed) {
  if (key.size() != 32 || nonce.size() != kGcmNonceSize) return Fail("aes-256-gcm: invalid key or nonce size");
  // Keeps the subtraction below from wrapping. With 40 bytes sealed, 24 are ciphertext and the
  // last 16 the tag.
  if (sealed.size() < kGcmTagSize) return Fail("aes-256-gcm: message authentication failed");
  size_t text_size = sealed.size() - kGcmTagSize;
  std::string tag(sealed.substr(text_size));
  std::string out(text_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // The final call compares the tag, so the tag has to be set before it. Until then out holds
  // decrypted bytes that nothing has authenticated.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(key), Bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), Bytes(out), &len, Bytes(sealed), static_cast<int>(text_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), Bytes(out) + len, &final_len) == 1;
  if (!ok) {
    // Unauthenticated plaintext is wiped rather than handed back with the error.
    OPENSSL_cleanse(out.data(), out.size());
    return Fail("aes-256-gcm: message authentication failed");
  }
  out.resize(static_cast<size_t>(len) + static_cast<size_t>(final_len));
  return out;
}

}  // namespace brume::store::internal
