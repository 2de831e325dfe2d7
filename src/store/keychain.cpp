// The keychain item of the metadata key, kept by the desktop's Secret Service.
#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include "store/cipher.h"

namespace brume::store {

namespace {

// Finds and stores the metadata key in the desktop keyring, and sorts each outcome of a lookup
// into a KeychainState. The state decides what LoadKey does next: after kMissing or kInvalid it
// goes on to the key file or a new key, while kUnreadable makes it stop with an error. A failure
// reported as a missing item could therefore lead to a new key beside secrets encrypted with the
// old one. KeychainSet stores its text unchanged and KeychainGet parses hex, so callers must
// encode the key first.
constexpr const char* kService = "dev.brume.app";
constexpr const char* kAccount = "metadata-encryption-key";
constexpr const char* kLabel = "Brume metadata encryption key";

const SecretSchema* Schema() {
  // Items are matched by the two attributes alone, not by the schema name. The struct is static
  // because libsecret is given a pointer to it, and the null name ends the attribute list.
  static const SecretSchema schema = {
      "dev.brume.app.MetadataKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// No provider of the Secret Service on the bus (and none that D-Bus can start).
bool NoProvider(const GError* error) {
  // These codes say that the bus name has no owner or that its service could not be started. Other
  // D-Bus errors, such as a timeout, do not prove that the provider is absent, so they yield false
  // and KeychainGet reports kUnreadable.
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
      default: break;
    }
  }
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    // The same cases by name, for remote errors that GIO did not map to its own codes. The 32 is
    // the length of the Spawn prefix, so the whole family of names matches, whatever follows.
    bool none = name != nullptr && (std::strcmp(name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
                                    std::strcmp(name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0 ||
                                    std::strncmp(name, "org.freedesktop.DBus.Error.Spawn", 32) == 0);
    g_free(name);
    return none;
  }
  return false;
}

// Takes ownership of the error: the message is copied into the result before the error is freed. A
// null error is accepted.
KeychainRead ReadError(KeychainState state, GError* error) {
  KeychainRead read{state, "", error ? error->message : "unknown error"};
  if (error) g_error_free(error);
  return read;
}

}  // namespace

KeychainRead KeychainGet() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return ReadError(KeychainState::kUnreachable, error);

  GHashTable* attributes = secret_attributes_build(Schema(), "service", kService, "account", kAccount, nullptr);
  // Asks for all matches, not just the first, since one locked or damaged item must not hide a
  // usable one. The unlock flag can make the desktop prompt the user.
  GList* items = secret_service_search_sync(
      service, Schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  // The error decides, not the list: a null list is also the normal result of a search without
  // matches.
  if (error != nullptr) {
    return ReadError(NoProvider(error) ? KeychainState::kUnreachable : KeychainState::kUnreadable, error);
  }

  // The first problem found replaces kMissing and later problems do not overwrite it, but a valid
  // key overrides any of them. A locked item followed by a good one gives kFound; a locked item
  // alone gives kUnreadable.
  KeychainRead read{KeychainState::kMissing, "", ""};
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      if (read.state == KeychainState::kMissing) read = {KeychainState::kUnreadable, "", "the keyring is locked"};
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      if (read.state == KeychainState::kMissing) read = {KeychainState::kUnreadable, "", "no secret returned"};
      continue;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to value, so they are parsed into a separate string before the unref below.
    auto key = ParseKey(std::string_view(bytes, length));
    secret_value_unref(value);
    if (key) {
      read = {KeychainState::kFound, std::move(*key), ""};
      break;
    }
    if (read.state == KeychainState::kMissing) read = {KeychainState::kInvalid, "", "invalid keychain key"};
  }
  g_list_free_full(items, g_object_unref);
  return read;
}

Result<void> KeychainSet(std::string_view key) {
  // libsecret expects a terminated C string, which a string_view does not promise.
  std::string text(key);
  GError* error = nullptr;
  // Storing replaces an item with the same service and account.
  gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr,
                                               &error, "service", kService, "account", kAccount, nullptr);
  if (!stored) {
    std::string message = error ? error->message : "store failed";
    if (error) g_error_free(error);
    return Fail("keychain: " + message);
  }
  return {};
}

}  // namespace brume::store
