// The store's one SQLite connection and the small statement layer the operations use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace brume::store::internal {

class Db {
 public:
  // Opens the file at path as given (never as a URI) and applies the connection settings.
  // A scratch file is being built to be moved into place: no journal and no syncs.
  static Result<std::unique_ptr<Db>> Open(const std::string& path, bool scratch = false);
  ~Db();

  std::timed_mutex mu;  // held by a Conn for every statement, cursor and transaction

  // Guarded by mu:
  sqlite3* handle = nullptr;
};

// Error text of the connection's last failure.
Error SqliteError(sqlite3* db, int rc);

class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Binds parameters 1..n in order.
  template <class... Args>
  Stmt& Bind(Args&&... args) {
    int index = 1;
    (BindOne(index++, std::forward<Args>(args)), ...);
    return *this;
  }
  // Clears bindings and resets for another run.
  void Reset();

  // true when a row is ready, false when done.
  Result<bool> Step();
  // Runs to completion.
  Result<void> Run();

  std::string Text(int col) const;
  int64_t Int(int col) const;
  double Real(int col) const;

 private:
  void BindOne(int index, std::string_view value);
  void BindOne(int index, const std::string& value) { BindOne(index, std::string_view(value)); }
  void BindOne(int index, const char* value) { BindOne(index, std::string_view(value)); }
  void BindOne(int index, int64_t value);
  void BindOne(int index, int value) { BindOne(index, static_cast<int64_t>(value)); }
  void BindOne(int index, bool value) { BindOne(index, static_cast<int64_t>(value ? 1 : 0)); }
  void BindOne(int index, double value);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int bind_error_ = SQLITE_OK;
};

// The connection held by one operation: the lock, plus an interrupt of the running
// statement when the caller's context ends.
class Conn {
 public:
  static Result<Conn> Acquire(Db& db, const Context& ctx);
  Conn(Conn&&) = default;

  Result<Stmt> Prepare(std::string_view sql);
  // One or more statements, no parameters, no rows.
  Result<void> Exec(std::string_view sql);
  // One statement with parameters; run to completion.
  template <class... Args>
  Result<void> Run(std::string_view sql, Args&&... args) {
    auto stmt = BRUME_TRY(Prepare(sql));
    stmt.Bind(std::forward<Args>(args)...);
    return Done(stmt.Run());
  }

  int64_t Changes() const { return sqlite3_changes64(db_->handle); }
  int64_t LastInsertRowid() const { return sqlite3_last_insert_rowid(db_->handle); }

  // Runs fn inside BEGIN/COMMIT; any failure rolls back and is returned.
  template <class F>
  auto Transaction(F&& fn) -> decltype(fn()) {
    BRUME_CHECK(Exec("BEGIN"));
    auto result = fn();
    if (!result) {
      (void)Exec("ROLLBACK");  // nothing was committed; fn's failure is the one to tell
      return result;
    }
    if (auto committed = Exec("COMMIT"); !committed) {
      (void)Exec("ROLLBACK");  // nothing was committed; the commit's failure is the one to tell
      return Fail(committed.error());
    }
    return result;
  }

  // Replaces an interruption error with the context's own error.
  template <class T>
  Result<T> Done(Result<T> result) const {
    if (!result && ctx_.Done()) return Fail(ctx_.Err().error());
    return result;
  }

 private:
  Conn(Db* db, std::unique_lock<std::timed_mutex> lock, Context ctx)
      : db_(db), lock_(std::move(lock)), ctx_(std::move(ctx)) {}

  Db* db_;
  std::unique_lock<std::timed_mutex> lock_;
  Context ctx_;
  CancelHook hook_;  // declared last: unregistered before the lock is released
};

}  // namespace brume::store::internal
