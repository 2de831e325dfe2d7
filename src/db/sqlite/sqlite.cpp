// The SQLite driver of the generic client and OpenSQLite.
#include "db/sqlite/sqlite.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "base/random.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

// Defined with the catalogue queries in their own source file. This declaration is the only link
// between the two, so both signatures must change together.
std::unique_ptr<Catalog> NewSQLiteCatalog();

namespace {

// Compares the whole declared type without regard to case: "DATETIME" matches, "timestamp(6)" does
// not, and text in such a column then stays plain text.
bool IsTimeType(std::string_view decl) {
  std::string t = scan::ToLower(decl);
  return t == "date" || t == "datetime" || t == "timestamp";
}

// Reads "YYYY-MM-DD[( |T)HH:MM[:SS[.frac]]][Z|±HH:MM]"; the wall-clock fields as written.
std::optional<DateTime> ParseTime(std::string_view s) {
  // Checks the range before it reads a character and writes *out only on success, so a failed call
  // leaves the field at its earlier value.
  auto digits = [&s](size_t pos, size_t n, int* out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; i++) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  DateTime t;
  // The order of these tests matters: the size test has to pass before s[4] and s[7] are read, as
  // the first digits call proves only four characters.
  if (!digits(0, 4, &t.year) || s.size() < 10 || s[4] != '-' || !digits(5, 2, &t.month) || s[7] != '-' ||
      !digits(8, 2, &t.day)) {
    return std::nullopt;
  }
  size_t pos = 10;
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
    // Once a space or "T" follows the date, hours and minutes are both required: "2024-05-01 10"
    // is refused, "2024-05-01 10:30" passes.
    if (!digits(pos + 1, 2, &t.hour) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, &t.minute)) {
      return std::nullopt;
    }
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(pos + 1, 2, &t.second)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        pos++;
        int scale = 100000;
        size_t start = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
          // The first digit counts 100000 microseconds, the sixth counts 1. From the seventh on
          // scale is 0 and digits are skipped, so ".5" gives 500000 and ".1234567" gives 123456,
          // cut off rather than rounded.
          if (scale > 0) t.micros += (s[pos] - '0') * scale;
          scale /= 10;
          pos++;
        }
        if (pos == start) return std::nullopt;
      }
    }
  }
  if (pos < s.size()) {
    std::string_view zone = s.substr(pos);
    // Offsets pass with or without the colon ("+02:00" has 6 characters, "+0200" has 5). The
    // offset is not applied: the hour stays as written.
    bool ok = zone == "Z" || ((zone[0] == '+' || zone[0] == '-') && (zone.size() == 6 || zone.size() == 5));
    if (!ok) return std::nullopt;
  }
  // The fields come from digits alone and can't be negative, so the time parts need only an upper
  // bound. Second 60 is let through, as in a leap second.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
    return std::nullopt;
  }
  return t;
}

// SQLite keeps one message per connection and later calls overwrite it, so this must run before
// the next unrelated call on db.
Error SqliteError(sqlite3* db) { return Error(sqlite3_errmsg(db)); }

// Owns the prepared statement and finalizes it, but only borrows the connection handle. Rows are
// read lazily: each Next performs one step.
class SqliteRows final : public DriverRows {
 public:
  SqliteRows(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {
    int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; i++) {
      // SQLite has no declared type for an expression such as COUNT(*) and returns null. The type
      // is then empty, so Read applies no boolean or time conversion to that column.
      const char* decl = sqlite3_column_decltype(stmt, i);
      columns_.push_back(DriverColumn{sqlite3_column_name(stmt, i), decl ? decl : "", false});
    }
  }
  ~SqliteRows() override { sqlite3_finalize(stmt_); }

  const std::vector<DriverColumn>& Columns() const override { return columns_; }

  Result<bool> Next(std::vector<Value>& values) override {
    // Stepping a finished statement again would restart it and run its effects twice. done_ is
    // therefore set after the last row and after an error alike.
    if (done_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (rc != SQLITE_ROW) {
      done_ = true;
      return Fail(SqliteError(db_));
    }
    values.clear();
    for (int i = 0; i < static_cast<int>(columns_.size()); i++) values.push_back(Read(i));
    return true;
  }

 private:
  Value Read(int i) {
    // SQLite stores a type with each value, so the cell's own type decides here, and the declared
    // column type only refines it: integer 1 in a "BOOLEAN" column becomes true.
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_NULL: return std::monostate{};
      case SQLITE_INTEGER: {
        int64_t v = sqlite3_column_int64(stmt_, i);
        if (scan::ToLower(columns_[i].type) == "boolean") return v != 0;
        return v;
      }
      case SQLITE_FLOAT: return sqlite3_column_double(stmt_, i);
      case SQLITE_BLOB: {
        auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        // SQLite returns a null pointer for a blob of length zero, and std::string must not be
        // built from null, hence the empty literal.
        return Bytes{std::string(p ? p : "", sqlite3_column_bytes(stmt_, i))};
      }
      default: {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        std::string text(p ? p : "", sqlite3_column_bytes(stmt_, i));
        if (IsTimeType(columns_[i].type)) {
          // Text that ParseTime refuses falls through and is returned unchanged, so odd content in
          // a date column is still shown.
          if (auto t = ParseTime(text)) return *t;
        }
        return text;
      }
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::vector<DriverColumn> columns_;
  bool done_ = false;
};

// Owns the database handle and implements the driver calls on it. Query hands its statement over
// to SqliteRows, while Exec finalizes each statement before it goes on.
class SqliteConn final : public DriverConn {
 public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  // The v2 close waits for statements that are still open, so a SqliteRows that outlives this
  // object can still finalize its own.
  ~SqliteConn() override { sqlite3_close_v2(db_); }

  // SQLite allows this call from another thread while a step is running. That step then ends with
  // an error, which Next or Exec reports.
  void Interrupt() override { sqlite3_interrupt(db_); }
  // Autocommit is off from BEGIN until COMMIT or ROLLBACK, so a connection with an open
  // transaction reports false.
  bool Healthy() const override { return sqlite3_get_autocommit(db_) != 0; }

  // Only prepares and binds. The statement first runs in Next, so constraint and lock errors
  // appear there and not here.
  Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    if (ctx.Done()) return Fail(ctx.Err().error());
    sqlite3_stmt* stmt = BRUME_TRY(Prepare(sql, nullptr));
    if (!stmt) return Fail("empty statement");
    // No SqliteRows owns the statement yet, so a failed bind has to finalize it here or it would
    // leak.
    if (auto bound = Bind(stmt, args); !bound) {
      sqlite3_finalize(stmt);
      return Fail(bound.error());
    }
    return std::unique_ptr<DriverRows>(new SqliteRows(db_, stmt));
  }

  // Runs every statement of the text in turn.
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    if (ctx.Done()) return Fail(ctx.Err().error());
    int64_t affected = 0;
    std::string_view rest = sql;
    bool first = true;
    while (!rest.empty()) {
      const char* tail = nullptr;
      sqlite3_stmt* stmt = BRUME_TRY(Prepare(rest, &tail));
      // The tail points into the text that rest views, so the difference is the number of bytes
      // just consumed.
      rest = tail ? rest.substr(static_cast<size_t>(tail - rest.data())) : std::string_view();
      // White space or a comment between statements compiles to no statement. rest has already
      // moved on, so the loop still ends.
      if (!stmt) continue;
      // The arguments belong to the first real statement. Later ones run with nothing bound.
      if (first) {
        if (auto bound = Bind(stmt, args); !bound) {
          sqlite3_finalize(stmt);
          return Fail(bound.error());
        }
        first = false;
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      sqlite3_finalize(stmt);
      if (rc != SQLITE_DONE) return Fail(SqliteError(db_));
      // Overwritten on each turn, not summed: an INSERT of three rows followed by a DELETE of one
      // returns 1.
      affected = sqlite3_changes64(db_);
    }
    return affected;
  }

  Result<void> Ping(const Context& ctx) override {
    // Reads the header, so that a file that is not a database fails here.
    BRUME_CHECK(Exec(ctx, "PRAGMA schema_version", {}));
    return {};
  }

  // A plain BEGIN is deferred: SQLite takes no lock until the first read or write. The flag is
  // ignored.
  Result<void> Begin(const Context& ctx, bool) override {
    BRUME_CHECK(Exec(ctx, "BEGIN", {}));
    return {};
  }

 private:
  // nullptr without error for a text with no statement.
  Result<sqlite3_stmt*> Prepare(std::string_view sql, const char** tail) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed along, so the view needs no terminating zero.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, tail) != SQLITE_OK) {
      return Fail(SqliteError(db_));
    }
    return stmt;
  }

  Result<void> Bind(sqlite3_stmt* stmt, const Args& args) {
    for (size_t i = 0; i < args.size(); i++) {
      // SQLite numbers parameters from 1, so args[0] binds to parameter 1.
      int idx = static_cast<int>(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              return sqlite3_bind_null(stmt, idx);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              return sqlite3_bind_int64(stmt, idx, v);
            } else if constexpr (std::is_same_v<T, bool>) {
              return sqlite3_bind_int(stmt, idx, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, double>) {
              return sqlite3_bind_double(stmt, idx, v);
            } else if constexpr (std::is_same_v<T, Bytes>) {
              return sqlite3_bind_blob64(stmt, idx, v.data.data(), v.data.size(), SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, DateTime>) {
              // SQLite has no date storage class, so the value is stored as text. The string is
              // local to this branch, which is why SQLite must take its own copy
              // (SQLITE_TRANSIENT).
              std::string text = *FormatValue(v, "");
              return sqlite3_bind_text64(stmt, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
              return sqlite3_bind_text64(stmt, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
          },
          args[i]);
      if (rc != SQLITE_OK) return Fail(SqliteError(db_));
    }
    return {};
  }

  sqlite3* db_;
};

class SqliteDriver final : public Driver {
 public:
  explicit SqliteDriver(std::string path) : path_(std::move(path)) {
    if (path_ == ":memory:") {
      // Every pooled connection must see the same in-memory database: a named memdb
      // database, kept alive by one connection of the driver's own for the client's life.
      path_ = "file:/brume-memory-" + NewID() + "?vfs=memdb";
      // The URI flag makes SQLite parse the "file:" name, and the create flag is needed because
      // the named database does not exist yet.
      flags_ |= SQLITE_OPEN_URI | SQLITE_OPEN_CREATE;
    }
  }

  // Opens the connection that keeps an in-memory database alive.
  Result<void> Anchor(const Context& ctx) {
    // Only the constructor's in-memory branch sets the URI flag, so it also serves as the mark of
    // such a database. Files need no anchor.
    if (!(flags_ & SQLITE_OPEN_URI)) return {};
    anchor_ = BRUME_TRY(Open(ctx));
    return {};
  }

  Result<std::shared_ptr<DriverConn>> Open(const Context& ctx) override {
    if (ctx.Done()) return Fail(ctx.Err().error());
    sqlite3* db = nullptr;
    // A plain file name (never a "file:" URI): "?", "#" and "%" in a path stay part of it.
    int rc = sqlite3_open_v2(path_.c_str(), &db, flags_, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and must be closed.
      // The message is copied first, as closing frees it.
      Error e = db ? SqliteError(db) : Error(sqlite3_errstr(rc));
      sqlite3_close_v2(db);
      return Fail(e);
    }
    auto conn = std::make_shared<SqliteConn>(db);
    BRUME_CHECK(conn->Exec(ctx, "PRAGMA busy_timeout = 5000", {}));
    BRUME_CHECK(conn->Exec(ctx, "PRAGMA foreign_keys = ON", {}));
    return std::shared_ptr<DriverConn>(conn);
  }

 private:
  std::string path_;
  // A file is never created here, also not when it vanishes between check and open.
  int flags_ = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // Never handed out to callers; stays null for a file.
  std::shared_ptr<DriverConn> anchor_;
};

}  // namespace

Result<std::unique_ptr<SqlClient>> OpenSQLite(const Context& ctx, const Config& cfg) {
  std::string path = cfg.file_path;
  if (path.empty()) return Fail("choose a SQLite database file");
  // ":memory:" is a database of this client alone (no file, no folder check).
  if (path.starts_with("~/")) {
    // Without HOME the path keeps its "~/" and fails the checks below.
    const char* home = std::getenv("HOME");
    if (home && *home) path = (std::filesystem::path(home) / path.substr(2)).string();
  }
  // A bare file name and ":memory:" have no parent folder and skip this check. The error_code
  // overloads report failures without throwing.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
    return Failf("folder does not exist: {}", folder.string());
  }
  // Only an existing file is opened: a mistyped path must not leave a new empty database
  // behind. New files are made by the connection form's New button.
  if (path != ":memory:" && !std::filesystem::exists(path, ec)) return Failf("file not found: {}", path);
  // A relative name that starts with "file:" would read as a URI where URIs are on.
  if (path.starts_with("file:")) path = "./" + path;

  SQLClientOptions options;
  options.kind = "sqlite";
  options.database = "main";
  auto driver = std::make_unique<SqliteDriver>(path);
  // Has to happen while the driver is still held by its concrete type, and before the pool opens a
  // first connection to an in-memory database.
  BRUME_CHECK(driver->Anchor(ctx));
  options.driver = std::move(driver);
  options.cat = NewSQLiteCatalog();
  options.limits = PoolLimits{4, std::chrono::minutes(5)};
  options.insert_returning = true;
  auto client = std::make_unique<SqlClient>(std::move(options));
  // SQLite opens files lazily, so a file that is no database is first noticed by this ping.
  if (auto ping = client->Ping(ctx); !ping) {
    client->Close();
    return Fail(ping.error());
  }
  return client;
}

}  // namespace brume::db
