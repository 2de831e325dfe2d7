/*
 * Turns connections and folders into a passphrase-locked JSON file and back. For version 2, both
 * directions stretch the passphrase with Argon2id into a 96-byte seed, build an ML-KEM key pair
 * from its first 64 bytes, and feed the KEM's shared secret with the remaining 32 bytes through
 * HKDF to get the AES key. The key pair can be rebuilt from passphrase and salt, so the file
 * carries only the KEM ciphertext. Version 1 files, which use the Argon2id output directly as the
 * key, can still be read. Secret intermediates live in strings that a guard object wipes on
 * return.
 */
#include "store/backup_envelope.h"

#include <openssl/crypto.h>

#include <chrono>
#include <limits>

#include "base/encoding.h"
#include "base/json.h"
#include "base/mlkem.h"
#include "base/random.h"
#include "store/backup_crypto.h"
#include "store/util.h"

namespace brume::store {

namespace {

constexpr const char* kKdfName = "argon2id";
constexpr const char* kKemName = "ml-kem-1024";
constexpr const char* kCipherName = "aes-256-gcm";
// Stored in each new file and read back from there, so changing them leaves older files readable.
// They must stay within KdfParamsSafe, or new backups would be refused on reading.
constexpr BackupKDFParams kWriteParams{3, 65536, 4};
constexpr size_t kSaltSize = 32;
// Reading accepts shorter salts than the 32 bytes written here; 8 is also libargon2's own minimum.
constexpr size_t kMinSaltSize = 8;
constexpr size_t kGcmNonceSize = 12;
constexpr size_t kSeedSize = 96;  // d ‖ z for ML-KEM, then 32 bytes for HKDF
constexpr size_t kAesKeySize = 32;
// Binds the derived key to this format, its version and the algorithms that made it.
constexpr std::string_view kHkdfInfo = "brume-connections-backup v2 argon2id ml-kem-1024 hkdf-sha512 aes-256-gcm";

// Wipes every buffer it was given when the operation returns, however it returns.
class WipeOnExit {
 public:
  // Only pointers are kept, so the strings must be declared before the guard: locals are destroyed
  // in reverse order, and the wipe has to run while they still exist.
  explicit WipeOnExit(std::initializer_list<std::string*> buffers) : buffers_(buffers) {}
  ~WipeOnExit() {
    for (auto* buffer : buffers_) ZeroBytes(*buffer);
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::vector<std::string*> buffers_;
};

// The associated data: format name and version, and for version 2 the KEM's name and the
// base64 text of its ciphertext exactly as the file carries it.
std::string AssociatedData(std::string_view format, int64_t version, std::string_view kem,
                           std::string_view kem_ciphertext) {
  // Version 1 yields "format|1"; version 2 yields "format|2|ml-kem-1024|" and the Base64 text.
  // Both directions must build identical bytes or the tag check fails.
  std::string aad = fmt::format("{}|{}", format, version);
  if (version >= 2) aad += fmt::format("|{}|{}", kem, kem_ciphertext);
  return aad;
}

// ---- Reading JSON the way a typed decoder does: a missing or null key keeps the zero
// value, a value of the wrong type or outside the field's range makes the record invalid.

bool GetString(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool GetBool(const Json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

template <class T>
bool GetInt(const Json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Tested first because the JSON library also counts unsigned values as integers, and one above
  // the int64_t maximum would not survive the signed branch.
  if (it->is_number_unsigned()) {
    uint64_t value = it->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
  }
  if (it->is_number_integer()) {
    int64_t value = it->get<int64_t>();
    // For an unsigned T the minimum is 0, so -1 is refused here instead of wrapping to a huge
    // value.
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min())) return false;
    // The value > 0 test keeps a negative number from being cast to a large unsigned one and
    // wrongly refused for a signed T.
    if (value > 0 && static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(value);
    return true;
  }
  // Fractions and numbers written like 3.0 end here, since the parser stores them as floating
  // point.
  return false;
}

template <class T>
bool GetList(const Json& object, const char* key, std::vector<T>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  // One bad item fails the whole list. Items read before it stay in out, so the caller must
  // discard the record on false, as ParsePayload does.
  for (const auto& item : *it) {
    auto value = FromJson<T>(item);
    if (!value) return false;
    out.push_back(std::move(*value));
  }
  return true;
}

std::optional<BackupEnvelope> ParseEnvelope(std::string_view file) {
  auto json = ParseJson(file);
  if (!json || !json->is_object()) return std::nullopt;
  BackupEnvelope env;
  // Checks types and ranges only; DecryptBackup decides whether the values are acceptable. Unknown
  // keys are ignored.
  bool ok = GetString(*json, "format", env.format) && GetInt(*json, "version", env.version) &&
            GetInt(*json, "createdAt", env.createdAt) && GetString(*json, "kdf", env.kdf) &&
            GetString(*json, "kem", env.kem) && GetString(*json, "kemCiphertext", env.kemCiphertext) &&
            GetString(*json, "cipher", env.cipher) && GetString(*json, "salt", env.salt) &&
            GetString(*json, "nonce", env.nonce) && GetString(*json, "ciphertext", env.ciphertext) &&
            GetInt(*json, "connectionCount", env.connectionCount) && GetInt(*json, "folderCount", env.folderCount) &&
            GetBool(*json, "includesSecrets", env.includesSecrets);
  if (!ok) return std::nullopt;
  auto params = json->find("kdfParams");
  if (params != json->end() && !params->is_null()) {
    if (!params->is_object()) return std::nullopt;
    if (!GetInt(*params, "time", env.kdfParams.time) || !GetInt(*params, "memory", env.kdfParams.memory) ||
        !GetInt(*params, "threads", env.kdfParams.threads)) {
      return std::nullopt;
    }
  }
  return env;
}

std::optional<BackupPayload> ParsePayload(std::string_view text) {
  auto json = ParseJson(text);
  if (!json || !json->is_object()) return std::nullopt;
  BackupPayload payload;
  if (!GetInt(*json, "exportedAt", payload.exportedAt) || !GetBool(*json, "includesSecrets", payload.includesSecrets) ||
      !GetList(*json, "folders", payload.folders) || !GetList(*json, "connections", payload.connections)) {
    return std::nullopt;
  }
  return payload;
}

// Compact JSON with the keys in the file's order. Invalid UTF-8 in a text becomes U+FFFD
// rather than failing the export.
Result<std::string> MarshalPayload(int64_t exported_at, bool include_secrets,
                                   const std::vector<ConnectionFolder>& folders,
                                   const std::vector<Connection>& connections) {
  try {
    // -1 selects output without line breaks, and false leaves non-ASCII text unescaped.
    auto compact = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    return fmt::format(R"({{"exportedAt":{},"includesSecrets":{},"folders":{},"connections":{}}})", exported_at,
                       include_secrets ? "true" : "false", compact(Json(folders)), compact(Json(connections)));
  } catch (const std::exception& e) {
    // JSON conversion reports trouble by throwing; turning that into an error gives callers a
    // single failure path.
    return Fail(e.what());
  }
}

std::string MarshalEnvelope(const BackupEnvelope& env) {
  // The ordered type writes keys in the order they are assigned, so the sequence below is the
  // file's layout.
  nlohmann::ordered_json out;
  out["format"] = env.format;
  out["version"] = env.version;
  out["createdAt"] = env.createdAt;
  out["kdf"] = env.kdf;
  out["kdfParams"] = {
      {"time", env.kdfParams.time}, {"memory", env.kdfParams.memory}, {"threads", env.kdfParams.threads}};
  // An empty text is left out, which GetString reads back as the same empty text.
  if (!env.kem.empty()) out["kem"] = env.kem;
  if (!env.kemCiphertext.empty()) out["kemCiphertext"] = env.kemCiphertext;
  if (!env.cipher.empty()) out["cipher"] = env.cipher;
  out["salt"] = env.salt;
  out["nonce"] = env.nonce;
  out["ciphertext"] = env.ciphertext;
  out["connectionCount"] = env.connectionCount;
  out["folderCount"] = env.folderCount;
  out["includesSecrets"] = env.includesSecrets;
  return out.dump(2);
}

bool KdfParamsSafe(const BackupKDFParams& p) {
  // These numbers come from the file and are used before anything is authenticated, so the upper
  // limits cap what opening it can cost: 20 passes over 524288 KiB, which is 512 MiB.
  return p.time >= 1 && p.time <= 20 && p.memory >= 8192 && p.memory <= 524288 && p.threads >= 1 && p.threads <= 16;
}

// Shared secret ‖ Seed bytes 64 to 95, built in place so no unwiped temporary holds it.
std::string HkdfInput(const std::string& shared_secret, const std::string& seed) {
  std::string input;
  // The exact size is reserved because growing the string would leave a copy of the secret in
  // freed memory. With a 32-byte shared secret this is 32 + 96 - 64 = 64 bytes.
  input.reserve(shared_secret.size() + seed.size() - mlkem::kSeedSize);
  input.append(shared_secret).append(seed, mlkem::kSeedSize);
  return input;
}

int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Unlike a plain memset, this call is not optimised away when the buffer is never read again. The
// length stays unchanged.
void ZeroBytes(std::string& buffer) { OPENSSL_cleanse(buffer.data(), buffer.size()); }

Result<std::string> EncryptBackup(const std::vector<Connection>& connections,
                                  const std::vector<ConnectionFolder>& folders, std::string_view passphrase,
                                  bool include_secrets) {
  if (passphrase.size() < 8) return Fail("passphrase must be at least 8 characters");
  // Clearing and wiping below work on copies, so the caller's connections keep their secrets.
  std::vector<Connection> copies = connections;
  if (!include_secrets) {
    for (auto& conn : copies) {
      conn.password.clear();
      conn.ssh.password.clear();
      conn.ssh.passphrase.clear();
    }
  }
  // Taken once, so the encrypted payload and the readable envelope carry the same time.
  int64_t exported_at = UnixSeconds();

  std::string plaintext, seed, decapsulation_key, shared_secret, hkdf_input, key;
  // Set up before the first secret exists, because the BRUME_TRY macros below can return early.
  WipeOnExit wipe({&plaintext, &seed, &decapsulation_key, &shared_secret, &hkdf_input, &key});
  plaintext = BRUME_TRY_CTX(MarshalPayload(exported_at, include_secrets, folders, copies), "marshal backup payload");
  // The secrets are now in plaintext, which the guard covers; the copies are not on its list and
  // are wiped by hand.
  for (auto& conn : copies) {
    ZeroBytes(conn.password);
    ZeroBytes(conn.ssh.password);
    ZeroBytes(conn.ssh.passphrase);
  }
  std::string salt = BRUME_TRY_CTX(RandomBytes(kSaltSize), "generate salt");

  seed = BRUME_TRY(
      internal::Argon2id(passphrase, salt, kWriteParams.time, kWriteParams.memory, kWriteParams.threads, kSeedSize));
  // Key generation is deterministic for a given seed, which lets DecryptBackup recreate the same
  // decapsulation key. The salt is fresh, so each backup gets its own pair.
  auto keys =
      BRUME_TRY_CTX(mlkem::GenerateKey(std::string_view(seed).substr(0, mlkem::kSeedSize)), "ml-kem-1024 keygen");
  // Moved into a string the guard knows; the shared secret gets the same treatment below.
  decapsulation_key = std::move(keys.decapsulation_key);
  auto encapsulation = BRUME_TRY_CTX(mlkem::Encapsulate(keys.encapsulation_key), "ml-kem-1024 encapsulate");
  shared_secret = std::move(encapsulation.shared_secret);
  // The AES key depends on both the KEM secret and a part of the seed that key generation never
  // sees.
  hkdf_input = HkdfInput(shared_secret, seed);
  key = BRUME_TRY_CTX(internal::HkdfSha512(hkdf_input, salt, kHkdfInfo, kAesKeySize), "hkdf key derivation");
  std::string nonce = BRUME_TRY_CTX(RandomBytes(kGcmNonceSize), "generate nonce");

  BackupEnvelope env;
  env.format = kBackupFormat;
  env.version = kBackupVersion;
  env.createdAt = exported_at;
  env.kdf = kKdfName;
  env.kdfParams = kWriteParams;
  env.kem = kKemName;
  env.kemCiphertext = Base64Encode(encapsulation.ciphertext);
  env.cipher = kCipherName;
  // Must follow the fields it reads: the associated data contains the Base64 text of the KEM
  // ciphertext, not its raw bytes.
  std::string aad = AssociatedData(env.format, env.version, env.kem, env.kemCiphertext);
  std::string sealed = BRUME_TRY_CTX(internal::SealAesGcm(key, nonce, aad, plaintext), "seal backup");
  env.salt = Base64Encode(salt);
  env.nonce = Base64Encode(nonce);
  env.ciphertext = Base64Encode(sealed);
  env.connectionCount = static_cast<int64_t>(connections.size());
  env.folderCount = static_cast<int64_t>(folders.size());
  env.includesSecrets = include_secrets;
  return MarshalEnvelope(env);
}

Result<DecryptedBackup> DecryptBackup(std::string_view file, std::string_view passphrase) {
  // Trimming serves this test only; the passphrase is used below with its blanks intact. The
  // 8-byte minimum of EncryptBackup is not applied here.
  if (TrimSpace(passphrase).empty()) return Fail("passphrase is required");
  auto parsed = ParseEnvelope(file);
  if (!parsed) return Fail("not a valid Brume backup file");
  BackupEnvelope& env = *parsed;
  if (env.format != kBackupFormat) return Fail("unrecognized backup file format");
  if (env.version != 1 && env.version != 2) return Failf("unsupported backup version {}", env.version);
  if (env.kdf != kKdfName) return Failf("unsupported key derivation function {}", Quote(env.kdf));
  // Has to come before the Argon2id calls, which take time and memory from the file.
  if (!KdfParamsSafe(env.kdfParams)) return Fail("backup KDF parameters are out of safe bounds");
  auto salt = Base64Decode(env.salt);
  if (!salt || salt->size() < kMinSaltSize) return Fail("invalid backup salt");
  auto nonce = Base64Decode(env.nonce);
  if (!nonce) return Fail("invalid backup nonce");
  auto sealed = Base64Decode(env.ciphertext);
  if (!sealed || sealed->empty()) return Fail("invalid backup ciphertext");

  const BackupKDFParams& p = env.kdfParams;
  std::string seed, decapsulation_key, shared_secret, hkdf_input, key, plaintext;
  WipeOnExit wipe({&seed, &decapsulation_key, &shared_secret, &hkdf_input, &key, &plaintext});
  std::string aad;
  if (env.version == 2) {
    if (env.kem != kKemName) return Failf("unsupported post-quantum KEM {}", Quote(env.kem));
    auto kem_ciphertext = Base64Decode(env.kemCiphertext);
    // The length is checked before the costly derivation, so a damaged field gets its own message
    // quickly.
    if (!kem_ciphertext || kem_ciphertext->size() != mlkem::kCiphertextSize)
      return Fail("invalid ML-KEM-1024 ciphertext");
    seed = BRUME_TRY(internal::Argon2id(passphrase, *salt, p.time, p.memory, p.threads, kSeedSize));
    auto keys = mlkem::GenerateKey(std::string_view(seed).substr(0, mlkem::kSeedSize));
    if (!keys) return Fail(kErrBackupDecrypt);
    decapsulation_key = std::move(keys->decapsulation_key);
    // With a wrong passphrase ML-KEM does not report an error but returns an unrelated secret, so
    // the mismatch shows up later, when the GCM tag fails.
    auto secret = mlkem::Decapsulate(decapsulation_key, *kem_ciphertext);
    if (!secret) return Fail(kErrBackupDecrypt);
    shared_secret = std::move(*secret);
    hkdf_input = HkdfInput(shared_secret, seed);
    auto derived = internal::HkdfSha512(hkdf_input, *salt, kHkdfInfo, kAesKeySize);
    // From key generation on, failures in this branch share one message, the same as for a failed
    // tag.
    if (!derived) return Fail(kErrBackupDecrypt);
    key = std::move(*derived);
    aad = AssociatedData(env.format, env.version, env.kem, env.kemCiphertext);
  } else {
    // Version 1 has no KEM or HKDF step: 32 bytes of Argon2id output are the AES key, and the
    // associated data holds only format and version.
    key = BRUME_TRY(internal::Argon2id(passphrase, *salt, p.time, p.memory, p.threads, kAesKeySize));
    aad = AssociatedData(env.format, env.version, "", "");
  }
  // OpenAesGcm checks this too, but its error would be reported below as a failed decryption.
  if (nonce->size() != kGcmNonceSize) return Fail("invalid backup nonce length");

  auto opened = internal::OpenAesGcm(key, *nonce, aad, *sealed);
  // A wrong passphrase and an altered file cannot be told apart here, so both give the same error.
  if (!opened) return Fail(kErrBackupDecrypt);
  plaintext = std::move(*opened);
  auto payload = ParsePayload(plaintext);
  // Reached only after the tag matched, so the passphrase was right and the content itself does
  // not fit the expected record.
  if (!payload) return Fail("decrypted backup payload is malformed");
  return DecryptedBackup{std::move(*payload), std::move(env)};
}

}  // namespace brume::store
