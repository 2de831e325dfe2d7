// Secrets at rest: "v1:" + base64(nonce | AES-256-GCM ciphertext | tag) under the metadata key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brume::store {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

class Cipher {
 public:
  // A cipher on a 32-byte key (fails on any other length).
  static Result<std::shared_ptr<Cipher>> FromKey(std::string key);

  // The empty text stays empty; otherwise a fresh nonce per call.
  Result<std::string> Encrypt(std::string_view plaintext) const;
  // The empty text stays empty; otherwise the inverse of Encrypt.
  Result<std::string> Decrypt(std::string_view stored) const;

 private:
  explicit Cipher(std::string key) : key_(std::move(key)) {}
  const std::string key_;  // immutable: Encrypt/Decrypt run from any thread
};

// What the data root holds under its key when it opens.
struct StoredSecrets {
  int64_t passwords = 0;  // saved passwords and passphrases
  int64_t others = 0;     // other encrypted values (change-log payloads)
  bool Any() const { return passwords > 0 || others > 0; }
};

// A new key made while secrets were stored under the old one: said once, at start.
struct KeyNotice {
  bool new_key = false;
  int64_t unreadable_passwords = 0;
  std::string moved_key_file;  // where the old key file was moved, or empty
};

// Loads or creates the metadata key for the data-root folder and builds the cipher.
Result<std::shared_ptr<Cipher>> NewCipher(const std::string& folder, const StoredSecrets& secrets = {},
                                          KeyNotice* notice = nullptr);

// Key custody, exposed for start-up diagnostics and tests.
// loadKey: the keychain (Secret Service) unless BRUME_KEYCHAIN is exactly "off", with the
// key file <folder>/.secret-key as its fallback. A key is created only when neither place
// holds one; a place that holds something unreadable fails instead of being replaced. With
// secrets stored, a keychain that cannot be reached never leads to a new key, and a new key
// made for any other reason is reported in *notice.
Result<std::string> LoadKey(const std::string& folder, const StoredSecrets& secrets = {}, KeyNotice* notice = nullptr);

enum class KeychainState {
  kFound,        // a valid key was read
  kMissing,      // no item
  kInvalid,      // an item whose content is not a 64-hex-character key
  kUnreachable,  // no Secret Service to talk to (no session bus, no provider)
  kUnreadable,   // an item exists (or may exist) but could not be read
};

struct KeychainRead {
  KeychainState state = KeychainState::kMissing;
  std::string key;     // with kFound
  std::string detail;  // why, with kUnreachable / kUnreadable / kInvalid
};

KeychainRead KeychainGet();
Result<void> KeychainSet(std::string_view key);

enum class KeyFileState { kFound, kMissing, kInvalid, kUnreadable };

struct KeyFileRead {
  KeyFileState state = KeyFileState::kMissing;
  std::string key;
  std::string detail;
};

KeyFileRead ReadKeyFile(const std::string& path);
// The key file: an existing valid key, else a new one written with mode 0600 (an invalid
// file is first renamed aside, never overwritten; *moved_to receives the new name).
Result<std::string> FileKey(const std::string& path, std::string* moved_to = nullptr);

// Trimmed text that decodes from hexadecimal to exactly 32 bytes.
Result<std::string> ParseKey(std::string_view text);

}  // namespace brume::store
