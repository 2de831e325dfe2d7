// The encrypted connections-backup file: readable metadata around a payload sealed with
// AES-256-GCM under a key from the passphrase (Argon2id) and an ML-KEM-1024 secret (HKDF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace brume::store {

// A wrong passphrase and damaged sealed data look the same on purpose.
inline const Sentinel kErrBackupDecrypt{
    "could not decrypt backup — check your passphrase or verify the file isn't corrupted"};

inline constexpr const char* kBackupFormat = "brume-connections-backup";
inline constexpr int64_t kBackupVersion = 2;

struct BackupKDFParams {
  uint32_t time = 0;    // Argon2 passes
  uint32_t memory = 0;  // KiB
  uint8_t threads = 0;  // lanes
};

// The file's JSON object.
struct BackupEnvelope {
  std::string format;
  int64_t version = 0;
  int64_t createdAt = 0;  // Unix seconds
  std::string kdf;
  BackupKDFParams kdfParams;
  std::string kem;            // omitted when empty
  std::string kemCiphertext;  // omitted when empty
  std::string cipher;         // omitted when empty
  std::string salt;
  std::string nonce;
  std::string ciphertext;
  int64_t connectionCount = 0;
  int64_t folderCount = 0;
  bool includesSecrets = false;
};

// The sealed plaintext.
struct BackupPayload {
  int64_t exportedAt = 0;  // Unix seconds
  bool includesSecrets = false;
  std::vector<ConnectionFolder> folders;
  std::vector<Connection> connections;
};

struct DecryptedBackup {
  BackupPayload payload;
  BackupEnvelope envelope;
};

// The file's bytes (version 2). Without includeSecrets, the connections' password, SSH
// password and SSH passphrase are left out.
Result<std::string> EncryptBackup(const std::vector<Connection>& connections,
                                  const std::vector<ConnectionFolder>& folders, std::string_view passphrase,
                                  bool include_secrets);

// Reads files of versions 1 and 2.
Result<DecryptedBackup> DecryptBackup(std::string_view file, std::string_view passphrase);

// Overwrites the buffer with zeros in a way the compiler keeps.
void ZeroBytes(std::string& buffer);

}  // namespace brume::store
