/*
 * Wraps the SQLite C API in owning types: Db closes the handle, Stmt finalizes its statement, and
 * Conn holds the lock on the Db while it is in use. The handle is opened without SQLite's own
 * mutex, so that lock is what keeps two threads from using it at once. A caller acquires a Conn,
 * prepares a Stmt, binds values and steps it; an error while binding is held back until the step.
 */
#include "store/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace brume::store::internal {

// The handle describes only its latest failure. When its code differs from rc, that message
// belongs to another call, so the general text for rc is used.
Error SqliteError(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return Error(sqlite3_errmsg(db));
  return Error(sqlite3_errstr(rc));
}

Result<std::unique_ptr<Db>> Db::Open(const std::string& path, bool scratch) {
  // A plain file name: with URI names enabled, a path starting "file:" would be parsed as one.
  std::string name = path.starts_with("file:") ? "./" + path : path;
  // Host names, user names and the query history are the user's alone. SQLite gives its
  // journal, WAL and shared-memory files the database file's mode, so creating that file
  // 0600 covers them; files left readable by an earlier version are tightened.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The descriptor serves only to create the file. It is closed before SQLite opens it, because
  // closing any descriptor of a file drops the process's POSIX locks on it.
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::chmod((name + suffix).c_str(), 0600);
  sqlite3* handle = nullptr;
  int rc =
      sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails; the message is read from it before
    // it is closed.
    Error err = SqliteError(handle, rc);
    sqlite3_close_v2(handle);
    return Fail(err);
  }
  auto db = std::make_unique<Db>();
  db->handle = handle;
  // A scratch database gives up rollback and durability for speed. The others use WAL and wait up
  // to five seconds for another process's lock. Foreign keys are a setting of the connection, so
  // they are switched on at each open.
  for (const char* pragma :
       {scratch ? "PRAGMA journal_mode=OFF" : "PRAGMA journal_mode=WAL",
        scratch ? "PRAGMA synchronous=OFF" : "PRAGMA busy_timeout=5000", "PRAGMA foreign_keys=ON"}) {
    rc = sqlite3_exec(handle, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(SqliteError(handle, rc));
  }
  return db;
}

Db::~Db() {
  if (handle != nullptr) sqlite3_close_v2(handle);
}

Stmt::~Stmt() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

void Stmt::BindOne(int index, std::string_view value) {
  // Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so the view need
  // not outlive this call.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Stmt::BindOne(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Stmt::BindOne(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

void Stmt::Reset() {
  sqlite3_reset(stmt_);
  // Resetting alone keeps the old bindings; clearing turns them into NULL, so no value leaks into
  // the next run.
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Stmt::Step() {
  if (bind_error_ != SQLITE_OK) return Fail(SqliteError(db_, bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(SqliteError(db_, rc));
}

Result<void> Stmt::Run() {
  while (BRUME_TRY(Step())) {
  }
  return {};
}

std::string Stmt::Text(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  if (text == nullptr) return "";
  // The length is asked for after the text, since fetching the text may convert the value and
  // change its size. Using it also keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::Real(int col) const { return sqlite3_column_double(stmt_, col); }

Result<Conn> Conn::Acquire(Db& db, const Context& ctx) {
  BRUME_CHECK(ctx.Err());
  std::unique_lock<std::timed_mutex> lock(db.mu, std::defer_lock);
  // Waits in short slices so that a caller who gives up stops queueing.
  while (!lock.try_lock_for(std::chrono::milliseconds(20))) {
    BRUME_CHECK(ctx.Err());
  }
  // Checked under the lock, as the database may have been closed during the wait.
  if (db.handle == nullptr) return Fail("sql: database is closed");
  Conn conn(&db, std::move(lock), ctx);
  sqlite3* handle = db.handle;
  // Registered only once the lock is held: a caller cancelled while waiting must not interrupt the
  // statement of the current holder.
  conn.hook_ = ctx.OnCancel([handle] { sqlite3_interrupt(handle); });
  return conn;
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles just the first statement in the text; scripts with several go through Exec.
  int rc = sqlite3_prepare_v2(db_->handle, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return Done<Stmt>(Fail(SqliteError(db_->handle, rc)));
  return Stmt(db_->handle, stmt);
}

Result<void> Conn::Exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_->handle, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // The message is copied first, because it is SQLite's memory and is freed on the next line.
    std::string what = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return Done<void>(Fail(what));
  }
  return {};
}

}  // namespace brume::store::internal
