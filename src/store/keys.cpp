// Custody of the metadata key: the keychain, with the key file beside the database as
// fallback. Nothing here ever replaces a place that may still hold the key of stored
// secrets: a key is made only when neither place holds one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/random.h"
#include "paths/paths.h"
#include "store/cipher.h"
#include "store/store.h"

namespace brume::store {

namespace {

std::string Errno(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

Result<std::string> NewKey() { return RandomBytes(kKeySize); }

// Creates the key file; never writes over an existing one.
Result<void> WriteKeyFile(const std::string& path, std::string_view key) {
  std::string text = HexEncode(key);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Errno("open", path, errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return Fail(Errno("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Fail(Errno("write", path, errno));
  return {};
}

// Keeps a key file whose content is not a key, in case it matters to someone; its new name.
Result<std::string> MoveAside(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string aside = fmt::format("{}.invalid-{}", path, NowMillis());
    if (attempt > 0) aside += fmt::format("-{}", attempt);
    struct stat st;
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), aside.c_str()) != 0) return Fail(Errno("move aside", path, errno));
    return aside;
  }
  return Failf("move aside {}: no free name", path);
}

Result<std::string> CreateKeyFile(const std::string& path) {
  std::string key = BRUME_TRY(NewKey());
  BRUME_CHECK(WriteKeyFile(path, key));
  return key;
}

Error Unreadable(const std::string& path, const std::string& detail) {
  return Error(fmt::format("key file {} cannot be read: {} — fix its permissions and start again", path, detail));
}

}  // namespace

Result<std::string> ParseKey(std::string_view text) {
  auto key = HexDecode(TrimSpace(text));
  if (!key || key->size() != kKeySize) return Fail("invalid key");
  return std::move(*key);
}

KeyFileRead ReadKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {KeyFileState::kMissing, "", ""};
    return {KeyFileState::kUnreadable, "", std::strerror(errno)};
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return {KeyFileState::kUnreadable, "", std::strerror(err)};
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > 1 << 20) break;  // far larger than any key
  }
  ::close(fd);
  auto key = ParseKey(content);
  if (!key) return {KeyFileState::kInvalid, "", "invalid key file"};
  return {KeyFileState::kFound, std::move(*key), ""};
}

Result<std::string> FileKey(const std::string& path, std::string* moved_to) {
  KeyFileRead read = ReadKeyFile(path);
  switch (read.state) {
    case KeyFileState::kFound: return std::move(read.key);
    case KeyFileState::kUnreadable: return Fail(Unreadable(path, read.detail));
    case KeyFileState::kInvalid: {
      std::string aside = BRUME_TRY(MoveAside(path));
      if (moved_to != nullptr) *moved_to = std::move(aside);
      break;
    }
    case KeyFileState::kMissing: break;
  }
  return CreateKeyFile(path);
}

namespace {

// A new key while secrets are stored: the notice says so once, at start.
void NoteNewKey(const StoredSecrets& secrets, std::string moved_to, KeyNotice* notice) {
  if (notice == nullptr || !secrets.Any()) return;
  notice->new_key = true;
  notice->unreadable_passwords = secrets.passwords;
  notice->moved_key_file = std::move(moved_to);
}

}  // namespace

Result<std::string> LoadKey(const std::string& folder, const StoredSecrets& secrets, KeyNotice* notice) {
  const std::string key_path = paths::Join({folder, ".secret-key"});
  const char* keychain = std::getenv("BRUME_KEYCHAIN");
  if (keychain != nullptr && std::string_view(keychain) == "off") {
    std::string moved_to;
    const bool had_key = ReadKeyFile(key_path).state == KeyFileState::kFound;
    std::string key = BRUME_TRY(FileKey(key_path, &moved_to));
    if (!had_key) NoteNewKey(secrets, std::move(moved_to), notice);
    return key;
  }

  KeychainRead item = KeychainGet();
  switch (item.state) {
    case KeychainState::kFound: return std::move(item.key);
    case KeychainState::kUnreachable: {
      // Unreachable is not empty: the key of the stored secrets may be kept there.
      KeyFileRead file = ReadKeyFile(key_path);
      if (file.state == KeyFileState::kFound) return std::move(file.key);
      if (file.state == KeyFileState::kUnreadable) return Fail(Unreadable(key_path, file.detail));
      if (secrets.Any()) {
        return Failf(
            "the keychain that holds the metadata key can't be reached ({}) — start Brume again once the "
            "keyring is running; on a machine without a keyring set BRUME_KEYCHAIN=off to use a key file "
            "instead (saved passwords then have to be entered again)",
            item.detail);
      }
      return FileKey(key_path);
    }
    case KeychainState::kUnreadable:
      return Failf("keychain item of the metadata key cannot be read: {} — unlock the keyring and start again",
                   item.detail);
    case KeychainState::kMissing:
    case KeychainState::kInvalid: break;
  }

  // The keychain holds no key: a key file written while the keychain was off or unusable
  // may hold the key of the stored secrets, so it is adopted rather than replaced.
  KeyFileRead file = ReadKeyFile(key_path);
  std::string moved_to;
  switch (file.state) {
    case KeyFileState::kFound:
      (void)KeychainSet(HexEncode(file.key));  // the file still holds the key; the move is tried again next start
      return std::move(file.key);
    case KeyFileState::kUnreadable: return Fail(Unreadable(key_path, file.detail));
    case KeyFileState::kInvalid: moved_to = BRUME_TRY(MoveAside(key_path)); break;
    case KeyFileState::kMissing: break;
  }
  std::string key = BRUME_TRY(NewKey());
  if (!KeychainSet(HexEncode(key))) BRUME_CHECK(WriteKeyFile(key_path, key));
  NoteNewKey(secrets, std::move(moved_to), notice);
  return key;
}

}  // namespace brume::store
