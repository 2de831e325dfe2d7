// Key custody with the key file: BRUME_KEYCHAIN=off, and a keychain that cannot be reached
// (the test process has no session bus; see fixture_test.cpp).
#include <sys/stat.h>

#include <filesystem>

#include "base/encoding.h"
#include "store/fixture.h"

namespace brume::store::testing {
namespace {

namespace fs = std::filesystem;

// Checks how LoadKey creates, reads, sets aside or refuses the key file, and what a changed key
// means for passwords already stored. The parameterised cases work on the file alone, once for
// each keychain setting, and use this helper to find files that were moved aside. The later cases
// go through Store::Open: they save a password, close the store, change or remove the key file and
// open again, then look at the error or the key notice. Closing before the key file changes
// matters, because the key is loaded when a store opens.
std::vector<std::string> AsideFiles(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".secret-key.invalid-")) out.push_back(entry.path().string());
  }
  return out;
}

class KeyFileTest : public ::testing::TestWithParam<std::optional<std::string>> {
 protected:
  // Each case runs with the keychain switched off and with it unreachable.
  EnvOverride keychain_{"BRUME_KEYCHAIN", GetParam()};
  TempDir dir_;
  // Built from dir_, so it must be declared after it; members are initialised in declaration
  // order.
  std::string key_path_ = dir_.File(".secret-key");
};

TEST_P(KeyFileTest, CreatesKeyFileOnceWithMode0600) {
  auto key = LoadKey(dir_.Path());
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(key->size(), kKeySize);
  std::string content = ReadFile(key_path_);
  EXPECT_EQ(content, HexEncode(*key)) << "64 lower-case hex characters, no line break";
  struct stat st;
  ASSERT_EQ(::stat(key_path_.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // The second load finds the file and must return the same key, not write a new one.
  auto again = LoadKey(dir_.Path());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *key);
}

TEST_P(KeyFileTest, ReadsTrimmedKey) {
  // 32 bytes of 0x5a encode to "5a" 32 times, 64 characters. With two spaces before and a line
  // break after, the file holds 67, which must be trimmed back to 64.
  const std::string hex = HexEncode(std::string(32, '\x5a'));
  WriteFile(key_path_, "  " + hex + "\n");
  auto key = LoadKey(dir_.Path());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(HexEncode(*key), hex);
  EXPECT_EQ(ReadFile(key_path_), "  " + hex + "\n") << "a valid key file is never rewritten";
}

TEST_P(KeyFileTest, InvalidKeyFileIsMovedAsideNotOverwritten) {
  const std::vector<std::string> contents = {
      std::string(63, 'a'),  // one character short
      std::string(32, 'q'),  // 32 bytes that are not hexadecimal
      "not a key at all\n",
      "",
  };
  for (const std::string& content : contents) {
    // A folder for each content, so that the count of files moved aside is exactly one and not a
    // running total.
    TempDir dir;
    const std::string path = dir.File(".secret-key");
    WriteFile(path, content);
    auto key = LoadKey(dir.Path());
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    EXPECT_EQ(ReadFile(path), HexEncode(*key)) << "a new key file is written";
    auto aside = AsideFiles(dir);
    // The empty content counts too: an empty key file is treated as invalid and moved, not as a
    // missing one.
    ASSERT_EQ(aside.size(), 1u) << "'" << content << "'";
    EXPECT_EQ(ReadFile(aside[0]), content) << "the old content is kept";
  }
}

TEST_P(KeyFileTest, UnreadableKeyFileFailsWithoutReplacingIt) {
  // A folder where the key file should be: it exists but cannot be read as a file.
  fs::create_directory(key_path_);
  // Shows afterwards that the folder was neither replaced nor emptied.
  WriteFile(key_path_ + "/inside", "keep");
  auto key = LoadKey(dir_.Path());
  // Unlike invalid content, a file that cannot be read may still hold the right key, so the load
  // fails and nothing is moved aside or created.
  ASSERT_FALSE(key.has_value());
  EXPECT_NE(key.error().Message().find("cannot be read"), std::string::npos) << key.error().Message();
  EXPECT_TRUE(fs::is_directory(key_path_));
  EXPECT_EQ(ReadFile(key_path_ + "/inside"), "keep");
  EXPECT_TRUE(AsideFiles(dir_).empty());

  auto opened = Store::Open(dir_.File("brume.db"));
  ASSERT_FALSE(opened.has_value());
  // The store passes the failure on with its own prefix, so the message says which step of opening
  // failed and that the key file was the cause.
  EXPECT_TRUE(opened.error().Message().starts_with("init secret cipher: key file ")) << opened.error().Message();
}

INSTANTIATE_TEST_SUITE_P(Custody, KeyFileTest,
                         ::testing::Values(std::optional<std::string>("off"),
                                           std::optional<std::string>("OFF"),  // keychain tried, unreachable
                                           std::nullopt),
                         [](const auto& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, so the suffixes are keychain_off, keychain_OFF and
                           // unset. The parameter is dereferenced only when it has a value.
                           return info.param ? "keychain_" + *info.param : std::string("unset");
                         });

TEST(KeychainUnreachableTest, ReportedAsUnreachable) {
  KeychainRead read = KeychainGet();
  EXPECT_EQ(read.state, KeychainState::kUnreachable) << read.detail;
  // The text has the form of a real key, 64 hex characters, so the refusal comes from the keychain
  // and not from the value.
  EXPECT_FALSE(KeychainSet(std::string(64, 'a')).has_value());
}

TEST(KeyFileStoreTest, SecretsSurviveReopenAndAnotherKeyCannotReadThem) {
  EnvOverride keychain("BRUME_KEYCHAIN", "off");
  TempDir dir;
  const std::string db = dir.File("brume.db");
  Context ctx;
  std::string id;
  {
    auto store = Store::Open(db);
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    Connection c;
    c.name = "pg";
    c.kind = "postgres";
    c.password = "s3cret";
    auto saved = (*store)->SaveConnection(ctx, c);
    ASSERT_TRUE(saved.has_value());
    id = saved->id;
    ASSERT_TRUE((*store)->Close().has_value());
  }
  {
    auto store = Store::Open(db);
    ASSERT_TRUE(store.has_value());
    auto read = (*store)->GetConnection(ctx, id);
    ASSERT_TRUE(read.has_value()) << read.error().Message();
    EXPECT_EQ(read->password, "s3cret");
    ASSERT_TRUE((*store)->Close().has_value());
  }
  // A replaced key file: the store opens, the old secret cannot be read.
  WriteFile(dir.File(".secret-key"), HexEncode(std::string(32, '\x01')));
  // Opening succeeds because the replacement is a well-formed key; the mismatch shows only when a
  // stored secret is decrypted.
  auto store = Store::Open(db);
  ASSERT_TRUE(store.has_value());
  auto read = (*store)->GetConnection(ctx, id);
  ASSERT_FALSE(read.has_value());
  // The cipher authenticates its data, so a wrong key gives an error and not a garbled password.
  // The whole read fails; the connection is not returned with an empty password.
  EXPECT_EQ(read.error().Message(), "decrypt secret: cipher: message authentication failed");
  ASSERT_TRUE((*store)->Close().has_value());
}

}  // namespace
}  // namespace brume::store::testing

namespace brume::store::testing {
namespace {

// A data root with saved passwords (a connection's and its SSH password) and one without.
std::string SeedSecrets(const std::string& db) {
  // Returns "" on success and the error text otherwise, so a caller can compare with "" and see
  // the cause when that fails.
  auto store = Store::Open(db);
  if (!store) return store.error().Message();
  Connection c;
  c.name = "pg";
  c.kind = "postgres";
  c.password = "s3cret";
  c.ssh.enabled = true;
  c.ssh.password = "ssh-s3cret";
  auto saved = (*store)->SaveConnection(Context(), c);
  if (!saved) return saved.error().Message();
  // Has no password at all, so it must not add to the number of unreadable ones.
  Connection plain;
  plain.name = "lite";
  plain.kind = "sqlite";
  if (auto none = (*store)->SaveConnection(Context(), plain); !none) return none.error().Message();
  (void)(*store)->Close();
  return "";
}

TEST(KeyNoticeTest, ANewKeyOverStoredSecretsIsNeverSilent) {
  EnvOverride keychain("BRUME_KEYCHAIN", "off");
  struct Case {
    const char* name;
    std::optional<std::string> key_file;  // nullopt: removed
    bool moved;
  };
  // An empty file and a missing one are separate rows: both lead to a new key, but only an
  // existing file can be moved aside.
  const Case cases[] = {
      {"missing key file", std::nullopt, false},
      {"empty key file", "", true},
      {"invalid key file", "not a key\n", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string db = dir.File("brume.db");
    ASSERT_EQ(SeedSecrets(db), "") << c.name;
    {
      // The control: with the key file untouched, reopening must not raise a notice, so the one
      // below comes from the change to the file.
      auto again = Store::Open(db);
      ASSERT_TRUE(again) << c.name;
      EXPECT_FALSE((*again)->GetKeyNotice().new_key) << c.name << ": the same key, nothing to say";
      (void)(*again)->Close();
    }
    ::unlink(dir.File(".secret-key").c_str());
    if (c.key_file) WriteFile(dir.File(".secret-key"), *c.key_file);

    auto store = Store::Open(db);
    ASSERT_TRUE(store) << c.name << ": " << store.error().Message();
    const KeyNotice& notice = (*store)->GetKeyNotice();
    EXPECT_TRUE(notice.new_key) << c.name;
    // "pg" has a password and an SSH password, which makes 2; "lite" has none. The count is of
    // secrets, not of connections.
    EXPECT_EQ(notice.unreadable_passwords, 2) << c.name;
    if (c.moved) {
      // Exactly one file was set aside, and the notice carries its full path, so its content can
      // be read through it.
      ASSERT_EQ(AsideFiles(dir), std::vector<std::string>{notice.moved_key_file}) << c.name;
      EXPECT_EQ(ReadFile(notice.moved_key_file), *c.key_file) << c.name;
    } else {
      EXPECT_EQ(notice.moved_key_file, "") << c.name;
    }
    (void)(*store)->Close();
  }

  // A new data root says nothing.
  TempDir fresh;
  auto store = Store::Open(fresh.File("brume.db"));
  ASSERT_TRUE(store);
  // A key is made here as well, yet new_key stays false: the flag tells of a new key over stored
  // secrets, not of each key generated.
  EXPECT_FALSE((*store)->GetKeyNotice().new_key);
  (void)(*store)->Close();
}

TEST(KeyNoticeTest, AnUnreachableKeychainNeverLeadsToANewKey) {
  // This process has no session bus: the keychain can't be reached.
  EnvOverride keychain("BRUME_KEYCHAIN", std::nullopt);
  TempDir dir;
  const std::string db = dir.File("brume.db");
  {
    // Seeding with the keychain off puts the key in the key file. The override ends with this
    // block, so the opens that follow run with the variable unset again.
    EnvOverride off("BRUME_KEYCHAIN", "off");
    ASSERT_EQ(SeedSecrets(db), "");
  }
  // The key file holds the key: it is used.
  {
    auto store = Store::Open(db);
    ASSERT_TRUE(store) << store.error().Message();
    (void)(*store)->Close();
  }
  // Without it the key may be in the keychain: opening fails and no key is made.
  ASSERT_EQ(::rename(dir.File(".secret-key").c_str(), dir.File("kept-key").c_str()), 0);
  auto refused = Store::Open(db);
  ASSERT_FALSE(refused);
  // The message must give both the reason and the setting that gets past it, since the user has to
  // decide whether the key is in the keychain.
  EXPECT_NE(refused.error().Message().find("can't be reached"), std::string::npos) << refused.error().Message();
  EXPECT_NE(refused.error().Message().find("BRUME_KEYCHAIN=off"), std::string::npos) << refused.error().Message();
  // A key file written here would be picked up at the next start and hide the fact that the real
  // key is elsewhere.
  EXPECT_FALSE(fs::exists(dir.File(".secret-key")));

  // The key file back: the secrets read again.
  ASSERT_EQ(::rename(dir.File("kept-key").c_str(), dir.File(".secret-key").c_str()), 0);
  auto store = Store::Open(db);
  ASSERT_TRUE(store) << store.error().Message();
  auto list = (*store)->ListConnections(Context());
  ASSERT_TRUE(list);
  auto read = (*store)->GetConnection(Context(), list->at(0).id);
  ASSERT_TRUE(read) << read.error().Message();
  (void)(*store)->Close();

  // A new data root with no secrets may still start with a key file.
  TempDir fresh;
  // The same keychain state as in the refused open above; what differs is that no stored secret
  // depends on an earlier key.
  auto created = Store::Open(fresh.File("brume.db"));
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_TRUE(fs::exists(fresh.File(".secret-key")));
  (void)(*created)->Close();
}

}  // namespace
}  // namespace brume::store::testing
