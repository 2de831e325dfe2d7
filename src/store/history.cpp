// Query history, favourite tables and saved queries.
#include "store/sqlite.h"
#include "store/store.h"
#include "store/util.h"

namespace brume::store {

namespace {

// The limit covers the whole table, not each connection, so a busy connection can push out the
// entries of the others.
constexpr int64_t kHistoryKept = 5000;

}  // namespace

// Adds an entry and then trims the table, so its size is kept in check by each write and needs no
// separate clean-up.
Result<void> Store::AddHistory(const Context& ctx, HistoryEntry e) {
  if (e.executedAt == 0) e.executedAt = NowMillis();
  auto conn = BRUME_TRY(Lock(ctx));
  BRUME_CHECK(
      conn.Run("INSERT INTO query_history (conn_key,conn_name,database,sql,duration_ms,row_count,error,executed_at) "
               "VALUES (?,?,?,?,?,?,?,?)",
               e.connKey, e.connName, e.database, e.sql, e.durationMs, e.rowCount, e.error, e.executedAt));
  // The subquery skips the newest 5000 ids and yields the next one, the newest to drop. With ids 1
  // to 5003 it yields 3, and 1 to 3 are deleted. With 5000 rows or fewer it yields NULL, and a
  // comparison with NULL matches nothing. Age goes by id, not by executed_at.
  return conn.Run(
      "DELETE FROM query_history WHERE id <= (SELECT id FROM query_history ORDER BY id DESC LIMIT 1 OFFSET ?)",
      kHistoryKept);
}

Result<std::vector<HistoryEntry>> Store::ListHistory(const Context& ctx, std::string_view search, int64_t limit) {
  std::string text = internal::Trim(search);
  // As in ListChanges, an out-of-range limit becomes the default: 1000 is accepted, 1001 gives
  // 200.
  if (limit < 1 || limit > 1000) limit = 200;
  std::string sql =
      "SELECT id, conn_key, conn_name, database, sql, duration_ms, row_count, error, executed_at FROM query_history";
  // The condition adds two placeholders, so the binding below must branch on the same test. The
  // search text itself is never put into the SQL.
  if (!text.empty()) sql += " WHERE sql LIKE ? ESCAPE '\\' OR conn_name LIKE ? ESCAPE '\\'";
  sql += " ORDER BY id DESC LIMIT ?";
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(sql));
  if (text.empty()) {
    stmt.Bind(limit);
  } else {
    // The percent signs make it a substring search. EscapeLike must escape with the backslash
    // named in the ESCAPE clause, or wildcards in the user's text would not be taken literally.
    std::string pattern = "%" + EscapeLike(text) + "%";
    stmt.Bind(pattern, pattern, limit);
  }
  std::vector<HistoryEntry> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) {
    // The fields are filled by position, so the SELECT list, these indexes and the member order of
    // HistoryEntry must agree.
    out.push_back(HistoryEntry{stmt.Int(0), stmt.Text(1), stmt.Text(2), stmt.Text(3), stmt.Text(4), stmt.Real(5),
                               stmt.Int(6), stmt.Text(7), stmt.Int(8)});
  }
  return out;
}

Result<void> Store::ClearHistory(const Context& ctx) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Run("DELETE FROM query_history");
}

Result<std::vector<Favorite>> Store::ListFavorites(const Context& ctx, std::string_view conn_key,
                                                   std::string_view database) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt =
      BRUME_TRY(conn.Prepare("SELECT conn_key, database, schema_name, table_name, created_at FROM favorites "
                             "WHERE conn_key = ? AND database = ? ORDER BY schema_name ASC, table_name ASC"));
  stmt.Bind(conn_key, database);
  std::vector<Favorite> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) {
    out.push_back(Favorite{stmt.Text(0), stmt.Text(1), stmt.Text(2), stmt.Text(3), stmt.Int(4)});
  }
  return out;
}

// Flips a favourite and returns its new state: true when the table is now a favourite, false when
// it was removed. Only the table name is trimmed; the key, database and schema are matched as
// given.
Result<bool> Store::ToggleFavorite(const Context& ctx, std::string_view conn_key, std::string_view database,
                                   std::string_view schema, std::string_view table) {
  std::string name = internal::Trim(table);
  // Without a connection key or table name nothing is stored, and the answer is the same as for a
  // removed favourite.
  if (conn_key.empty() || name.empty()) return false;
  auto conn = BRUME_TRY(Lock(ctx));
  BRUME_CHECK(
      conn.Run("DELETE FROM favorites WHERE conn_key = ? AND database = ? AND schema_name = ? AND table_name = ?",
               conn_key, database, schema, name));
  // The delete doubles as the test for existence: a removed row means the favourite was set, so
  // the work is done. The count must be read before another statement changes it.
  if (conn.Changes() > 0) return false;
  BRUME_CHECK(
      conn.Run("INSERT INTO favorites (conn_key, database, schema_name, table_name, created_at) VALUES (?, ?, ?, ?, ?)",
               conn_key, database, schema, name, NowMillis()));
  return true;
}

Result<void> Store::DeleteFavoritesFor(const Context& ctx, std::string_view conn_key) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Run("DELETE FROM favorites WHERE conn_key = ?", conn_key);
}

// With a key, returns that connection's queries plus those with an empty conn_key, which are tied
// to no connection. With an empty key, returns the queries of all connections.
Result<std::vector<SavedQuery>> Store::ListSavedQueries(const Context& ctx, std::string_view conn_key) {
  std::string sql = "SELECT id, name, conn_key, database, sql, created_at, updated_at FROM saved_queries";
  if (!conn_key.empty()) sql += " WHERE conn_key=? OR conn_key=''";
  sql += " ORDER BY updated_at DESC, name COLLATE NOCASE";
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(conn.Prepare(sql));
  // The placeholder exists only when the condition was added above, so both tests must stay the
  // same.
  if (!conn_key.empty()) stmt.Bind(conn_key);
  std::vector<SavedQuery> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) {
    out.push_back(
        SavedQuery{stmt.Text(0), stmt.Text(1), stmt.Text(2), stmt.Text(3), stmt.Text(4), stmt.Int(5), stmt.Int(6)});
  }
  return out;
}

// Inserts a query or updates the one with the same id, and returns it as cleaned, with id and
// times.
Result<SavedQuery> Store::SaveQuery(const Context& ctx, SavedQuery q) {
  q.name = internal::Trim(q.name);
  q.sql = internal::Trim(q.sql);
  if (q.name.empty()) return Fail("query name is required");
  if (q.sql.empty()) return Fail("query SQL is required");
  const int64_t now = NowMillis();
  // Only a new query gets an id and a creation time here. For an existing row the upsert leaves
  // created_at out of its update part, so the stored time stays.
  if (q.id.empty()) {
    q.id = NewID();
    q.createdAt = now;
  }
  q.updatedAt = now;
  auto conn = BRUME_TRY(Lock(ctx));
  BRUME_CHECK(conn.Run(
      "INSERT INTO saved_queries (id,name,conn_key,database,sql,created_at,updated_at) VALUES (?,?,?,?,?,?,?) "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name, conn_key=excluded.conn_key, database=excluded.database, "
      "sql=excluded.sql, updated_at=excluded.updated_at",
      q.id, q.name, q.connKey, q.database, q.sql, q.createdAt, q.updatedAt));
  return q;
}

Result<void> Store::DeleteSavedQuery(const Context& ctx, std::string_view id) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Run("DELETE FROM saved_queries WHERE id=?", id);
}

// Given a connection's key, this leaves the queries with an empty conn_key in place, as they are
// shown for other connections too.
Result<void> Store::DeleteSavedQueriesFor(const Context& ctx, std::string_view conn_key) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Run("DELETE FROM saved_queries WHERE conn_key=?", conn_key);
}

}  // namespace brume::store
