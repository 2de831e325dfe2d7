#include "store/store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paths/paths.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace brume::store {

namespace {

// The folder holding a file path ("." for a bare file name).
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return paths::Clean(path.substr(0, slash + 1));
}

// The count of one query; a table a later version left out holds nothing.
int64_t CountOf(internal::Conn& conn, const char* sql) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) return 0;
  auto row = stmt->Step();
  return row && *row ? stmt->Int(0) : 0;
}

// What the database holds under its key, counted without it.
StoredSecrets CountSecrets(internal::Conn& conn) {
  StoredSecrets out;
  out.passwords = CountOf(conn, "SELECT count(*) FROM connections WHERE password_enc <> ''") +
                  CountOf(conn,
                          "SELECT count(*) FROM connections WHERE json_valid(ssh_json) AND "
                          "coalesce(json_extract(ssh_json, '$.password'), '') <> ''") +
                  CountOf(conn,
                          "SELECT count(*) FROM connections WHERE json_valid(ssh_json) AND "
                          "coalesce(json_extract(ssh_json, '$.passphrase'), '') <> ''") +
                  CountOf(conn, "SELECT count(*) FROM instances WHERE password_enc <> ''");
  out.others = CountOf(conn, "SELECT count(*) FROM change_entries");
  return out;
}

// Syncs the file or folder at path.
Result<void> Sync(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failf("sync {}: {}", path, std::strerror(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Failf("sync {}: {}", path, std::strerror(err));
  return {};
}

// A new store is built beside its place with no journal and no syncs, then synced once and
// moved in whole: a crash leaves no store or a complete one, and the first start waits for
// the disk twice instead of once per step. A store another instance moved in first is kept.
Result<void> CreateAside(const std::string& path) {
  const std::string aside = path + ".new";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((aside + suffix).c_str());
  {
    auto db = BRUME_TRY(internal::Db::Open(aside, /*scratch=*/true));
    auto conn = BRUME_TRY(internal::Conn::Acquire(*db, Context::Background()));
    BRUME_CHECK(internal::UpdateSchema(conn));
    BRUME_CHECK(conn.Exec("PRAGMA journal_mode=WAL"));
  }
  BRUME_CHECK(Sync(aside));
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    ::unlink(aside.c_str());
    if (err == EEXIST) return {};
    return Failf("rename {}: {}", aside, std::strerror(err));
  }
  return Sync(Folder(path));
}

}  // namespace

Store::Store(std::unique_ptr<internal::Db> db, std::shared_ptr<Cipher> cipher)
    : cipher_(std::move(cipher)), db_(std::move(db)) {}

Store::~Store() = default;

Result<std::shared_ptr<Store>> Store::Open(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    BRUME_CHECK_CTX(CreateAside(path), "create metadata db");
  }
  auto db = BRUME_TRY(internal::Db::Open(path));
  StoredSecrets secrets;
  {
    auto conn = BRUME_TRY(internal::Conn::Acquire(*db, Context::Background()));
    BRUME_CHECK_CTX(internal::UpdateSchema(conn), "migrate metadata db");
    secrets = CountSecrets(conn);
  }
  KeyNotice notice;
  auto cipher = BRUME_TRY_CTX(NewCipher(Folder(path), secrets, &notice), "init secret cipher");
  auto store = std::shared_ptr<Store>(new Store(std::move(db), std::move(cipher)));
  store->key_notice_ = std::move(notice);
  return store;
}

Result<void> Store::Close() {
  std::lock_guard<std::timed_mutex> lock(db_->mu);
  if (db_->handle == nullptr) return {};
  int rc = sqlite3_close_v2(db_->handle);
  if (rc != SQLITE_OK) return Fail(internal::SqliteError(db_->handle, rc));
  db_->handle = nullptr;
  return {};
}

Result<internal::Conn> Store::Lock(const Context& ctx) { return internal::Conn::Acquire(*db_, ctx); }

}  // namespace brume::store
