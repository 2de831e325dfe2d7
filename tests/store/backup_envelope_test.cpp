/*
 * Checks the encrypted backup file end to end: connections and folders are sealed under a
 * passphrase by EncryptBackup, and DecryptBackup then reads the JSON as written, with fields
 * edited, with sealed bytes damaged or with another passphrase. Problems visible before decryption
 * have their own messages, while a wrong key or altered sealed data gives the sentinel
 * kErrBackupDecrypt. Fixture tests share one written file and edit parsed copies of it. Version-1
 * files are assembled here by hand, since EncryptBackup writes version 2.
 */
#include "store/backup_envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json.h"
#include "base/random.h"
#include "store/backup_crypto.h"

namespace brume::store {
namespace {

constexpr const char* kPass = "correct horse battery";
// Does double duty in the table of edits: it is the expected message and also marks the rows whose
// error must be the sentinel.
const std::string kDecryptText = "could not decrypt backup — check your passphrase or verify the file isn't corrupted";

// The first connection fills the password and both SSH secrets, so the test that leaves secrets
// out has something to empty; the second has none and keeps most fields at their defaults. Each
// call builds equal data, which lets tests compare a result with a fresh copy.
std::vector<Connection> SampleConnections() {
  Connection prod;
  prod.id = "a1b2c3d4e5f6";
  prod.name = "Prod";
  prod.kind = "postgres";
  prod.host = "db.example";
  prod.port = 5432;
  prod.user = "app";
  prod.password = "pg-secret";
  prod.groupName = "Work";
  prod.ssh.enabled = true;
  prod.ssh.user = "me";
  prod.ssh.password = "ssh-pw";
  prod.ssh.passphrase = "key-pp";
  Connection file;
  file.id = "0123456789ab";
  file.name = "Local";
  file.kind = "sqlite";
  file.filePath = "/tmp/x.db";
  return {prod, file};
}

// One folder, named like the first connection's group; folderCount must report it as 1.
std::vector<ConnectionFolder> SampleFolders() { return {{"Work", 1, 1700000000000}}; }

// Files written once: each costs a full-strength key derivation.
class BackupEnvelopeTest : public ::testing::Test {
 protected:
  // If encryption fails, ASSERT returns before the allocation. file_ then stays null, which the
  // delete in TearDownTestSuite accepts.
  static void SetUpTestSuite() {
    auto file = EncryptBackup(SampleConnections(), SampleFolders(), kPass, true);
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    file_ = new std::string(*file);
  }
  static void TearDownTestSuite() {
    delete file_;
    file_ = nullptr;
  }

  // Parses anew on each call, so a test may change its copy without touching the shared text.
  // ordered_json keeps the keys in file order, which FileLayout relies on.
  static nlohmann::ordered_json Envelope() { return nlohmann::ordered_json::parse(*file_); }

  // Owned by the suite's set-up and tear-down. Tests must only read it, because later ones use the
  // same text.
  static std::string* file_;
};
std::string* BackupEnvelopeTest::file_ = nullptr;

TEST_F(BackupEnvelopeTest, RoundTripKeepsEverything) {
  auto result = DecryptBackup(*file_, kPass);
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  const auto& payload = result->payload;
  EXPECT_TRUE(payload.includesSecrets);
  ASSERT_EQ(payload.connections.size(), 2u);
  // Compared in JSON form, so a difference in any field that the conversion writes shows up.
  EXPECT_EQ(Json(payload.connections), Json(SampleConnections()));
  EXPECT_EQ(Json(payload.folders), Json(SampleFolders()));

  const auto& env = result->envelope;
  EXPECT_EQ(env.format, "brume-connections-backup");
  EXPECT_EQ(env.version, 2);
  // The same time is stored twice, in the readable envelope and in the sealed payload.
  EXPECT_EQ(env.createdAt, payload.exportedAt);
  EXPECT_NEAR(static_cast<double>(env.createdAt), static_cast<double>(time(nullptr)), 60);
  EXPECT_EQ(env.kdf, "argon2id");
  EXPECT_EQ(env.kdfParams.time, 3u);
  // Argon2 counts memory in KiB, so this is 64 MiB.
  EXPECT_EQ(env.kdfParams.memory, 65536u);
  EXPECT_EQ(env.kdfParams.threads, 4);
  EXPECT_EQ(env.kem, "ml-kem-1024");
  EXPECT_EQ(env.cipher, "aes-256-gcm");
  // Sizes are those of the decoded bytes. An ML-KEM-1024 ciphertext is 1568 bytes long, and the
  // edits below show 1567 and 1569 being refused.
  EXPECT_EQ(Base64Decode(env.kemCiphertext)->size(), 1568u);
  EXPECT_EQ(Base64Decode(env.salt)->size(), 32u);
  EXPECT_EQ(Base64Decode(env.nonce)->size(), 12u);
  EXPECT_EQ(env.connectionCount, 2);
  EXPECT_EQ(env.folderCount, 1);
  EXPECT_TRUE(env.includesSecrets);
}

TEST_F(BackupEnvelopeTest, FileLayout) {
  std::vector<std::string> keys;
  // Kept in a variable because items() only refers to the object; iterating over the items of a
  // temporary would outlive it.
  auto env = Envelope();
  for (const auto& [key, value] : env.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "createdAt", "kdf", "kdfParams", "kem",
                                            "kemCiphertext", "cipher", "salt", "nonce", "ciphertext", "connectionCount",
                                            "folderCount", "includesSecrets"}));
  // Compared as text, since parsing would hide a change of indentation or spacing.
  EXPECT_TRUE(file_->starts_with("{\n  \"format\": \"brume-connections-backup\",\n  \"version\": 2,\n"));
  EXPECT_NE(file_->find("\"kdfParams\": {\n    \"time\": 3,\n    \"memory\": 65536,\n    \"threads\": 4\n  },"),
            std::string::npos);
}

// The same data under the same passphrase must still get a new salt, nonce and KEM ciphertext.
// AES-GCM loses its protection when a key and nonce pair is used twice.
TEST_F(BackupEnvelopeTest, EachFileIsFresh) {
  auto other = EncryptBackup(SampleConnections(), SampleFolders(), kPass, true);
  ASSERT_TRUE(other.has_value());
  auto a = Envelope();
  auto b = nlohmann::ordered_json::parse(*other);
  for (const char* key : {"salt", "nonce", "kemCiphertext", "ciphertext"}) EXPECT_NE(a[key], b[key]) << key;
}

TEST(BackupEnvelope, WithoutSecretsOnlySecretsAreEmptied) {
  auto file = EncryptBackup(SampleConnections(), SampleFolders(), kPass, false);
  ASSERT_TRUE(file.has_value());
  auto result = DecryptBackup(*file, kPass);
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_FALSE(result->payload.includesSecrets);
  EXPECT_FALSE(result->envelope.includesSecrets);
  // Only these three fields are cleared, so the comparison also proves that hosts, users, groups
  // and paths survive an export without secrets.
  auto expected = SampleConnections();
  expected[0].password.clear();
  expected[0].ssh.password.clear();
  expected[0].ssh.passphrase.clear();
  EXPECT_EQ(Json(result->payload.connections), Json(expected));
}

// With nothing to store the payload is still a JSON document, so the sealed data is not empty and
// passes the check that refuses an empty ciphertext.
TEST(BackupEnvelope, ZeroConnectionsStillMakeAValidFile) {
  auto file = EncryptBackup({}, {}, kPass, false);
  ASSERT_TRUE(file.has_value());
  auto result = DecryptBackup(*file, kPass);
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(result->envelope.connectionCount, 0);
  EXPECT_TRUE(result->payload.connections.empty());
}

TEST(BackupEnvelope, Passphrases) {
  // Length counts bytes: seven ASCII characters are too few, three of three bytes are enough.
  auto short_one = EncryptBackup({}, {}, "1234567", false);
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error().Message(), "passphrase must be at least 8 characters");
  auto euros = EncryptBackup({}, {}, "€€€", false);
  ASSERT_TRUE(euros.has_value());
  EXPECT_TRUE(DecryptBackup(*euros, "€€€").has_value());

  // Used exactly as typed: surrounding spaces are part of it.
  auto spaced = EncryptBackup({}, {}, "  spaced out  ", false);
  ASSERT_TRUE(spaced.has_value());
  EXPECT_TRUE(DecryptBackup(*spaced, "  spaced out  ").has_value());
  // Long enough and not blank, so nothing but the failed decryption can tell that it differs from
  // the passphrase used.
  auto trimmed = DecryptBackup(*spaced, "spaced out");
  ASSERT_FALSE(trimmed.has_value());
  EXPECT_TRUE(trimmed.error().Is(kErrBackupDecrypt));
  EXPECT_EQ(trimmed.error().Message(), kDecryptText);

  // Whitespace alone, including tabs and newlines, counts as no passphrase, even though spaces
  // around other text are significant.
  for (const char* blank : {"", "   ", "\t\n "}) {
    auto result = DecryptBackup(*spaced, blank);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), "passphrase is required");
  }
  // The passphrase check comes before the file is read.
  EXPECT_EQ(DecryptBackup("junk", " ").error().Message(), "passphrase is required");
}

// Valid base64 that decodes to exactly n bytes, so that a length check can be tested apart from
// the base64 check.
std::string B64OfSize(size_t n) { return Base64Encode(std::string(n, '\x5a')); }

// Each case edits the written file; the expected text is the error's message, "" for success,
// or kDecryptText for the sentinel.
struct Edit {
  const char* name;
  std::function<void(nlohmann::ordered_json&)> apply;
  std::string expected;
};

// The rows pin the order of checks: format, version, key derivation function, cost bounds, salt,
// nonce encoding, ciphertext, KEM, nonce length, and decryption last. The nonce is looked at
// twice, for base64 before the ciphertext and for its length after the KEM. The bounds come ahead
// of the key derivation, so a file cannot demand more time or memory than they allow.
TEST_F(BackupEnvelopeTest, ChecksInOrder) {
  using J = nlohmann::ordered_json;
  auto replace_kem_char = [](J& env) {
    std::string text = env["kemCiphertext"];
    // Swapping one letter for another keeps the base64 valid and the length at 1568, so the file
    // checks pass. ML-KEM answers an altered ciphertext with a different secret rather than an
    // error, which surfaces as a failed decryption. The condition makes sure that the character
    // really changes.
    text[100] = text[100] == 'A' ? 'B' : 'A';
    env["kemCiphertext"] = text;
  };
  // Rows called "accepted" still expect kDecryptText: the value passes the bounds but derives
  // another key. Together the rows fix the limits at time 1 to 20, memory 8192 to 524288 and
  // threads 1 to 16. Threads 272 must be refused as malformed, because cut down to a byte it would
  // become 272 - 256 = 16 and pass. A missing version reads as 0, missing kdfParams fall out of
  // bounds, and a missing KEM name reads as empty text.
  std::vector<Edit> edits = {
      // Informative fields are not validated.
      {"createdAt", [](J& e) { e["createdAt"] = 1; }, ""},
      {"connectionCount", [](J& e) { e["connectionCount"] = 40; }, ""},
      {"includesSecrets", [](J& e) { e["includesSecrets"] = false; }, ""},
      {"cipher", [](J& e) { e["cipher"] = "chacha"; }, ""},
      {"cipher removed", [](J& e) { e.erase("cipher"); }, ""},
      // What derives the key or is bound as associated data.
      {"one KEM character", replace_kem_char, kDecryptText},
      {"version lowered", [](J& e) { e["version"] = 1; }, kDecryptText},
      {"threads 16 accepted", [](J& e) { e["kdfParams"]["threads"] = 16; }, kDecryptText},
      {"memory 8192 and time 1 accepted",
       [](J& e) {
         // The lower limit of all three costs at once.
         e["kdfParams"] = {{"time", 1}, {"memory", 8192}, {"threads", 1}};
       },
       kDecryptText},
      {"time 20 accepted",
       [](J& e) {
         // The longest time allowed is paired with the least memory and one thread, which keeps
         // the derivation cheap.
         e["kdfParams"] = {{"time", 20}, {"memory", 8192}, {"threads", 1}};
       },
       kDecryptText},
      {"salt of 8 bytes", [](J& e) { e["salt"] = B64OfSize(8); }, kDecryptText},
      // File checks, one at a time.
      {"format", [](J& e) { e["format"] = "other"; }, "unrecognized backup file format"},
      {"format missing", [](J& e) { e.erase("format"); }, "unrecognized backup file format"},
      {"version 3", [](J& e) { e["version"] = 3; }, "unsupported backup version 3"},
      {"version 0", [](J& e) { e.erase("version"); }, "unsupported backup version 0"},
      {"version as text", [](J& e) { e["version"] = "2"; }, "not a valid Brume backup file"},
      {"version fractional", [](J& e) { e["version"] = 2.5; }, "not a valid Brume backup file"},
      {"kdf scrypt", [](J& e) { e["kdf"] = "scrypt"; }, "unsupported key derivation function \"scrypt\""},
      {"kdf quoted", [](J& e) { e["kdf"] = "a\"b\n"; }, "unsupported key derivation function \"a\\\"b\\n\""},
      {"memory 8191", [](J& e) { e["kdfParams"]["memory"] = 8191; }, "backup KDF parameters are out of safe bounds"},
      {"memory 524289", [](J& e) { e["kdfParams"]["memory"] = 524289; },
       "backup KDF parameters are out of safe bounds"},
      {"threads 17", [](J& e) { e["kdfParams"]["threads"] = 17; }, "backup KDF parameters are out of safe bounds"},
      {"threads 0", [](J& e) { e["kdfParams"]["threads"] = 0; }, "backup KDF parameters are out of safe bounds"},
      {"time 0", [](J& e) { e["kdfParams"]["time"] = 0; }, "backup KDF parameters are out of safe bounds"},
      {"time 21", [](J& e) { e["kdfParams"]["time"] = 21; }, "backup KDF parameters are out of safe bounds"},
      {"kdfParams missing", [](J& e) { e.erase("kdfParams"); }, "backup KDF parameters are out of safe bounds"},
      {"threads beyond a byte", [](J& e) { e["kdfParams"]["threads"] = 272; }, "not a valid Brume backup file"},
      {"negative memory", [](J& e) { e["kdfParams"]["memory"] = -1; }, "not a valid Brume backup file"},
      {"salt not base64", [](J& e) { e["salt"] = "***"; }, "invalid backup salt"},
      {"salt unpadded", [](J& e) { e["salt"] = "AAAAAAAAAAA"; }, "invalid backup salt"},
      {"salt of 7 bytes", [](J& e) { e["salt"] = B64OfSize(7); }, "invalid backup salt"},
      {"nonce not base64", [](J& e) { e["nonce"] = "?"; }, "invalid backup nonce"},
      {"ciphertext empty", [](J& e) { e["ciphertext"] = ""; }, "invalid backup ciphertext"},
      {"ciphertext not base64", [](J& e) { e["ciphertext"] = "a b"; }, "invalid backup ciphertext"},
      {"kem other", [](J& e) { e["kem"] = "ml-kem-768"; }, "unsupported post-quantum KEM \"ml-kem-768\""},
      {"kem missing", [](J& e) { e.erase("kem"); }, "unsupported post-quantum KEM \"\""},
      {"kem ciphertext short", [](J& e) { e["kemCiphertext"] = B64OfSize(1567); }, "invalid ML-KEM-1024 ciphertext"},
      {"kem ciphertext long", [](J& e) { e["kemCiphertext"] = B64OfSize(1569); }, "invalid ML-KEM-1024 ciphertext"},
      {"kem ciphertext not base64", [](J& e) { e["kemCiphertext"] = "%%"; }, "invalid ML-KEM-1024 ciphertext"},
      {"nonce length", [](J& e) { e["nonce"] = B64OfSize(16); }, "invalid backup nonce length"},
      // When several things are wrong, the earlier check speaks.
      {"format before version",
       [](J& e) {
         // Either change alone would be refused, so the message shows which check ran first. The
         // rows that follow work the same way.
         e["format"] = "x";
         e["version"] = 9;
       },
       "unrecognized backup file format"},
      {"version before kdf",
       [](J& e) {
         e["version"] = 9;
         e["kdf"] = "scrypt";
       },
       "unsupported backup version 9"},
      {"kdf before bounds",
       [](J& e) {
         e["kdf"] = "pbkdf2";
         e["kdfParams"]["time"] = 0;
       },
       "unsupported key derivation function \"pbkdf2\""},
      {"bounds before salt",
       [](J& e) {
         e["kdfParams"]["time"] = 0;
         e["salt"] = "*";
       },
       "backup KDF parameters are out of safe bounds"},
      {"salt before nonce",
       [](J& e) {
         e["salt"] = "*";
         e["nonce"] = "*";
       },
       "invalid backup salt"},
      {"nonce before ciphertext",
       [](J& e) {
         e["nonce"] = "*";
         e["ciphertext"] = "";
       },
       "invalid backup nonce"},
      {"ciphertext before kem",
       [](J& e) {
         e["ciphertext"] = "";
         e["kem"] = "x";
       },
       "invalid backup ciphertext"},
      {"kem before nonce length",
       [](J& e) {
         e["kem"] = "x";
         // Eight bytes are valid base64, so the earlier nonce check passes and only the length is
         // wrong; the KEM name must still be reported first.
         e["nonce"] = B64OfSize(8);
       },
       "unsupported post-quantum KEM \"x\""},
  };
  for (const auto& edit : edits) {
    // Each row starts from the unedited file, so edits do not add up.
    auto env = Envelope();
    edit.apply(env);
    auto result = DecryptBackup(env.dump(2), kPass);
    if (edit.expected.empty()) {
      // The text after << is evaluated only if the expectation fails, so error() is not read from
      // a result that holds a value.
      EXPECT_TRUE(result.has_value()) << edit.name << ": " << result.error().Message();
      continue;
    }
    ASSERT_FALSE(result.has_value()) << edit.name;
    EXPECT_EQ(result.error().Message(), edit.expected) << edit.name;
    // Checked both ways: a failed decryption must be the sentinel, and a failed file check must
    // not be.
    EXPECT_EQ(result.error().Is(kErrBackupDecrypt), edit.expected == kDecryptText) << edit.name;
  }
}

TEST_F(BackupEnvelopeTest, LargestCostsAreAccepted) {
  auto env = Envelope();
  // 524288 KiB is 512 MiB, the most memory allowed, with the most threads. A single pass keeps the
  // test affordable.
  env["kdfParams"] = {{"time", 1}, {"memory", 524288}, {"threads", 16}};
  auto result = DecryptBackup(env.dump(), kPass);
  ASSERT_FALSE(result.has_value());
  // The sentinel, rather than the bounds message, shows that the costs were accepted and the
  // derivation ran; the key is simply not the one that sealed the file.
  EXPECT_TRUE(result.error().Is(kErrBackupDecrypt)) << result.error().Message();
}

TEST_F(BackupEnvelopeTest, NotAnEnvelope) {
  // Valid JSON that is not an object, such as a list, a string or null, gets the same message as
  // text that is not JSON.
  for (const std::string text : {"", "not json", "[1,2]", "\"text\"", "{\"format\": ", "null"}) {
    auto result = DecryptBackup(text, kPass);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().Message(), "not a valid Brume backup file") << text;
  }
  // Half of the file ends inside the JSON object, so parsing fails before any field is checked.
  auto truncated = DecryptBackup(file_->substr(0, file_->size() / 2), kPass);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().Message(), "not a valid Brume backup file");
}

TEST_F(BackupEnvelopeTest, DamagedSealedDataAndWrongPassphrase) {
  auto sealed = *Base64Decode(Envelope()["ciphertext"].get<std::string>());
  std::vector<std::string> damaged;
  // One bit is flipped in the first, middle and last byte, since GCM has to notice a change at any
  // position.
  for (size_t pos : {size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    std::string copy = sealed;
    copy[pos] ^= 0x40;
    damaged.push_back(copy);
  }
  damaged.push_back(sealed.substr(0, sealed.size() - 1));
  // Three bytes are fewer than a 16-byte GCM tag, so there is not even a whole tag to verify; the
  // answer must still be the ordinary sentinel.
  damaged.push_back(sealed.substr(0, 3));
  for (const auto& bytes : damaged) {
    auto env = Envelope();
    // Encoded again, so the base64 check passes and the damage is left for decryption to find.
    env["ciphertext"] = Base64Encode(bytes);
    auto result = DecryptBackup(env.dump(), kPass);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(kErrBackupDecrypt)) << result.error().Message();
  }
  auto wrong = DecryptBackup(*file_, "correct horse batterY");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Is(kErrBackupDecrypt));
}

// A version-1 file: the key comes straight from Argon2id and the associated data holds only
// the format name and the version.
std::string VersionOneFile(std::string_view plaintext, std::string_view passphrase,
                           const Json& extra = Json::object()) {
  std::string salt = *RandomBytes(16);
  std::string nonce = *RandomBytes(12);
  // One pass, 8192 KiB and two threads give a 32-byte key for AES-256. The costs must equal the
  // kdfParams written below, because the reader derives its key from those.
  std::string key = *internal::Argon2id(passphrase, salt, 1, 8192, 2, 32);
  // The associated data is the format name and the version joined by a bar. It must agree with the
  // fields of the envelope or the tag will not verify.
  std::string sealed = *internal::SealAesGcm(key, nonce, "brume-connections-backup|1", plaintext);
  Json env = {{"format", "brume-connections-backup"},
              {"version", 1},
              {"createdAt", 1600000000},
              {"kdf", "argon2id"},
              {"kdfParams", {{"time", 1}, {"memory", 8192}, {"threads", 2}}},
              {"salt", Base64Encode(salt)},
              {"nonce", Base64Encode(nonce)},
              {"ciphertext", Base64Encode(sealed)},
              {"connectionCount", 1},
              {"folderCount", 0},
              {"includesSecrets", true}};
  // Merged after sealing, so extra fields can replace or add to the envelope without changing the
  // ciphertext.
  env.update(extra);
  return env.dump(2);
}

TEST(BackupEnvelope, VersionOne) {
  std::string payload =
      R"({"exportedAt":1600000000,"includesSecrets":true,"folders":[],"connections":[{"name":"Old","kind":"mysql","password":"pw"}]})";
  // The second round adds KEM fields that version 2 would refuse; a version-1 file must open
  // regardless of them.
  for (const Json& extra : {Json::object(), Json{{"kem", "nonsense"}, {"kemCiphertext", "!!"}}}) {
    auto result = DecryptBackup(VersionOneFile(payload, kPass, extra), kPass);
    ASSERT_TRUE(result.has_value()) << result.error().Message();
    EXPECT_EQ(result->envelope.version, 1);
    EXPECT_EQ(result->payload.exportedAt, 1600000000);
    ASSERT_EQ(result->payload.connections.size(), 1u);
    EXPECT_EQ(result->payload.connections[0].name, "Old");
    EXPECT_EQ(result->payload.connections[0].password, "pw");
  }
  auto wrong = DecryptBackup(VersionOneFile(payload, kPass), "not the passphrase");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().Is(kErrBackupDecrypt));
  // Raising the version of a version-1 file changes what is checked, never what is accepted.
  auto raised = Json::parse(VersionOneFile(payload, kPass));
  raised["version"] = 2;
  raised["kem"] = "ml-kem-1024";
  // The right length and KEM name carry the file past the version-2 checks. It then fails in
  // decryption, because version 2 does not take its key straight from Argon2id.
  raised["kemCiphertext"] = B64OfSize(1568);
  auto upgraded = DecryptBackup(raised.dump(), kPass);
  ASSERT_FALSE(upgraded.has_value());
  EXPECT_TRUE(upgraded.error().Is(kErrBackupDecrypt));
}

TEST(BackupEnvelope, MalformedPayload) {
  // These payloads are sealed correctly, so decryption succeeds and only reading the content
  // fails, with a message of its own. The rows go from text that is not JSON, through a wrong
  // top-level type, to wrong types in a field, in the list and inside a connection.
  for (const char* payload : {"not json", "[]", R"({"exportedAt":"yesterday"})", R"({"connections":{"a":1}})",
                              R"({"connections":[{"port":"x"}]})"}) {
    auto result = DecryptBackup(VersionOneFile(payload, kPass), kPass);
    ASSERT_FALSE(result.has_value()) << payload;
    EXPECT_EQ(result.error().Message(), "decrypted backup payload is malformed") << payload;
  }
}

TEST(BackupEnvelope, ZeroBytes) {
  std::string buffer = "secret";
  ZeroBytes(buffer);
  // The length must stay 6: the bytes are overwritten in place, not removed. The expected value is
  // built from a count because a literal of NULs would be read as empty.
  EXPECT_EQ(buffer, std::string(6, '\0'));
}

}  // namespace
}  // namespace brume::store
