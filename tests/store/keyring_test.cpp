// Key custody against a real Secret Service (gnome-keyring in a private D-Bus session, set
// up by keyring_session.sh). The main test run leaves these cases out; no case depends on
// another having run before it.
#include <libsecret/secret.h>

#include <filesystem>
#include <future>

#include "base/encoding.h"
#include "base/random.h"
#include "store/fixture.h"

namespace brume::store::testing {
namespace {

namespace fs = std::filesystem;

// Checks where LoadKey takes the key from and where it leaves a new one, comparing its result with
// the keychain item, read directly through libsecret, and with the key file on disk. SetUp empties
// the keychain entry and the fixture supplies a fresh folder, so a case seeds only what it needs
// through KeychainSet or WriteFile. It then calls LoadKey or Store::Open and inspects both places,
// since a key landing in the wrong one matters as much as a wrong key. The keyring outlives a
// single case, whereas the folder does not.
const SecretSchema* TestSchema() {
  // Static storage keeps the returned pointer valid after the call. Lookups go by the two
  // attributes and not by schema name, so an item stored under another schema name is found too.
  // The null entry ends the attribute list.
  static const SecretSchema schema = {
      "dev.brume.app.MetadataKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

// One call may leave items behind, so it repeats until libsecret reports that nothing was removed.
// That same result also stands for a failure, which the check on the error after the loop tells
// apart.
void ClearItems() {
  GError* error = nullptr;
  while (secret_password_clear_sync(TestSchema(), nullptr, &error, "service", "dev.brume.app", "account",
                                    "metadata-encryption-key", nullptr)) {
  }
  ASSERT_EQ(error, nullptr) << error->message;
}

// The item's password as stored, or nullopt when there is none.
std::optional<std::string> ItemText() {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(TestSchema(), nullptr, &error, "service", "dev.brume.app", "account",
                                            "metadata-encryption-key", nullptr);
  // The lookup gives null both for a missing item and for a failure; without this check an error
  // would pass as "no item".
  EXPECT_EQ(error, nullptr);
  if (text == nullptr) return std::nullopt;
  // Copied first, because the text belongs to libsecret's allocator and is released on the next
  // line.
  std::string out = text;
  secret_password_free(text);
  return out;
}

int ItemCount() {
  GError* error = nullptr;
  // Asking for all matches makes duplicates visible; otherwise the search stops at one item.
  // Locked items match as well and no unlocking is requested, so the count also works on a locked
  // keyring. No match gives a null list, whose length is 0.
  GList* items = secret_password_search_sync(TestSchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             "dev.brume.app", "account", "metadata-encryption-key", nullptr);
  int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

// A random key in its stored form, two hex characters per byte. Two calls give different keys, so
// a case can tell which source was used.
std::string HexKey() { return HexEncode(*RandomBytes(kKeySize)); }

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* enabled = ::getenv("BRUME_TEST_KEYRING");
    // Comes before ClearItems: without the variable set to exactly "1", the function returns here
    // and no item is deleted. A fatal failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(enabled != nullptr && std::string_view(enabled) == "1")
        << "run through keyring_session.sh (ctest store_keyring)";
    ClearItems();
  }
  std::string KeyFile() const { return dir_.File(".secret-key"); }

  EnvOverride keychain_{"BRUME_KEYCHAIN", std::nullopt};
  TempDir dir_;
};

TEST_F(KeyringTest, NewKeyGoesToTheKeychainOnly) {
  // Missing, as opposed to unreachable, shows that the keychain answers and is empty before the
  // key is made.
  EXPECT_EQ(KeychainGet().state, KeychainState::kMissing);
  auto key = LoadKey(dir_.Path());
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(ItemText(), HexEncode(*key));
  EXPECT_FALSE(fs::exists(KeyFile()));
  KeychainRead read = KeychainGet();
  EXPECT_EQ(read.state, KeychainState::kFound);
  EXPECT_EQ(read.key, *key);
  // A second load must give the same bytes, so the key was read back from the item and not
  // generated again.
  EXPECT_EQ(*LoadKey(dir_.Path()), *key);
}

TEST_F(KeyringTest, KeychainKeyWinsAndKeyFileIsLeftAlone) {
  const std::string chain = HexKey();
  const std::string file = HexKey();
  ASSERT_TRUE(KeychainSet(chain).has_value());
  WriteFile(KeyFile(), file);
  auto key = LoadKey(dir_.Path());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(HexEncode(*key), chain);
  EXPECT_EQ(ReadFile(KeyFile()), file);
}

// The file's line break is trimmed for the key and for the item, while the file itself keeps it.
TEST_F(KeyringTest, KeyFileIsAdoptedWhenTheKeychainHasNone) {
  // Secrets written while the keychain was off stay readable once it is on again.
  const std::string file = HexKey();
  WriteFile(KeyFile(), file + "\n");
  auto key = LoadKey(dir_.Path());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(HexEncode(*key), file);
  EXPECT_EQ(ItemText(), file) << "kept in the keychain from now on";
  EXPECT_EQ(ReadFile(KeyFile()), file + "\n");
}

TEST_F(KeyringTest, InvalidItemIsReplaced) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // key file content, if any
  };
  for (const Case& c : std::vector<Case>{{"no key file", std::nullopt}, {"valid key file", HexKey()}}) {
    // The rows share one keyring, so the item of the row before has to go; the folder is new for
    // the same reason.
    ClearItems();
    TempDir dir;
    if (c.file) WriteFile(dir.File(".secret-key"), *c.file);
    ASSERT_TRUE(KeychainSet("not-a-key").has_value());
    EXPECT_EQ(KeychainGet().state, KeychainState::kInvalid);
    auto key = LoadKey(dir.Path());
    ASSERT_TRUE(key.has_value()) << c.name;
    if (c.file) {
      EXPECT_EQ(HexEncode(*key), *c.file) << c.name;
    }
    EXPECT_EQ(ItemText(), HexEncode(*key)) << c.name;
    // Still one item: the invalid text was overwritten, not joined by a second entry that later
    // lookups might pick.
    EXPECT_EQ(ItemCount(), 1) << c.name;
    // A key file exists afterwards only where the row supplied one; a key made in place of the bad
    // item goes to the keychain alone.
    EXPECT_EQ(fs::exists(dir.File(".secret-key")), c.file.has_value()) << c.name;
  }
}

TEST_F(KeyringTest, OffIsExactAndCaseSensitive) {
  const std::string chain = HexKey();
  ASSERT_TRUE(KeychainSet(chain).has_value());
  {
    EnvOverride off("BRUME_KEYCHAIN", "off");
    auto key = LoadKey(dir_.Path());
    ASSERT_TRUE(key.has_value());
    // With "off" the item is not consulted: a different key is made and written to the key file,
    // and the item stays as it was.
    EXPECT_NE(HexEncode(*key), chain);
    EXPECT_EQ(ReadFile(KeyFile()), HexEncode(*key));
    EXPECT_EQ(ItemText(), chain);
  }
  {
    // The first block left a key file in dir_, so a second folder is needed to show that "OFF"
    // creates none.
    TempDir other;
    EnvOverride upper("BRUME_KEYCHAIN", "OFF");
    auto key = LoadKey(other.Path());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(HexEncode(*key), chain);
    EXPECT_FALSE(fs::exists(other.File(".secret-key")));
  }
}

TEST_F(KeyringTest, StoreSecretsUseTheKeychainKey) {
  Context ctx;
  std::string id;
  {
    auto store = Store::Open(dir_.File("brume.db"));
    ASSERT_TRUE(store.has_value()) << store.error().Message();
    Instance inst{"", "pg", "postgres", "16", "/b", 1, "d", "u", "pw", false, "", 0};
    id = (*store)->SaveInstance(ctx, inst)->id;
    ASSERT_TRUE((*store)->Close().has_value());
  }
  EXPECT_FALSE(fs::exists(KeyFile()));
  // With no key file in the folder, the reopened store can only decrypt the password with the key
  // from the keychain.
  auto store = Store::Open(dir_.File("brume.db"));
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->GetInstance(ctx, id)->password, "pw");
  ASSERT_TRUE((*store)->Close().has_value());
}

// The keyring without its default collection: reads still search every collection, but a new
// item has nowhere to go. Put back on the way out.
class DefaultCollectionRemoved {
 public:
  // Fatal assertions cannot be used in a constructor, so a failure is kept as text for the test to
  // check. An empty text means the alias was removed.
  DefaultCollectionRemoved() {
    GError* error = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service_ == nullptr) {
      failure_ = error ? error->message : "no Secret Service";
      if (error) g_error_free(error);
      return;
    }
    collection_ = secret_collection_for_alias_sync(service_, "default", SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection_ == nullptr) {
      failure_ = error ? error->message : "no default collection";
      if (error) g_error_free(error);
      return;
    }
    // A null collection removes the alias; the collection and its items stay. collection_ is
    // already set here, so the destructor restores the alias whether or not this call succeeds.
    if (!secret_service_set_alias_sync(service_, "default", nullptr, nullptr, &error)) {
      failure_ = error ? error->message : "the alias was not removed";
      if (error) g_error_free(error);
    }
  }
  ~DefaultCollectionRemoved() {
    if (collection_ != nullptr) {
      GError* error = nullptr;
      EXPECT_TRUE(secret_service_set_alias_sync(service_, "default", collection_, nullptr, &error))
          << (error ? error->message : "");
      if (error) g_error_free(error);
      g_object_unref(collection_);
    }
    if (service_ != nullptr) g_object_unref(service_);
  }
  const std::string& Failure() const { return failure_; }

 private:
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
  std::string failure_;
};

TEST_F(KeyringTest, AFailedKeychainWriteFallsBackToTheKeyFile) {
  // Lives to the end of the test body, so the alias is put back even when an assertion returns
  // early.
  DefaultCollectionRemoved removed;
  ASSERT_EQ(removed.Failure(), "");
  // Proves the setup: if the write still worked, the fallback below would not be exercised.
  ASSERT_FALSE(KeychainSet(HexKey()).has_value()) << "the keychain still takes new items";

  auto key = LoadKey(dir_.Path());
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(ReadFile(KeyFile()), HexEncode(*key));
  EXPECT_EQ(ItemCount(), 0);
  // The next start finds it there.
  auto again = LoadKey(dir_.Path());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(*again, *key);
}

// It leaves the keyring locked: ctest runs it in a keyring session of its own.
class KeyringLockedTest : public KeyringTest {};

TEST_F(KeyringLockedTest, FailsWithoutReplacingTheItem) {
  const std::string chain = HexKey();
  ASSERT_TRUE(KeychainSet(chain).has_value());
  GError* error = nullptr;
  // Loading the collections is needed for the list fetched below; a service without them loaded
  // returns null there.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_GE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  // The unlock prompt cannot be shown here; the read must fail, not wait or make a new key.
  auto pending = std::async(std::launch::async, [this] { return LoadKey(dir_.Path()); });
  // The load runs on another thread so that a read stuck on a prompt shows up as a failure after
  // 60 seconds.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto key = pending.get();
  ASSERT_FALSE(key.has_value());
  EXPECT_NE(key.error().Message().find("cannot be read"), std::string::npos) << key.error().Message();
  EXPECT_FALSE(fs::exists(KeyFile()));
  // The locked item still matches the search, so a count of 1 shows it was neither deleted nor
  // duplicated.
  EXPECT_EQ(ItemCount(), 1);

  auto opened = Store::Open(dir_.File("brume.db"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().Message().starts_with("init secret cipher: keychain item")) << opened.error().Message();
}

}  // namespace
}  // namespace brume::store::testing
