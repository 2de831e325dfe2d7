/*
 * Lists the sessions of a database server in one common shape and ends one of them by its id.
 * ListProcesses and KillProcess try the client types in turn; PostgreSQL and MySQL are handled
 * here, while Redis and MongoDB go to their own functions. Ids travel as text in both directions,
 * and the PostgreSQL and MySQL branches parse them into a number again before they build a
 * statement. An engine with no process list gives an error, not an empty list.
 */
#include "tools/processes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "base/encoding.h"
#include "db/generic.h"
#include "db/mongo/mongo_client.h"
#include "db/postgres/pg_client.h"
#include "db/redis/redis_client.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// The whole text must be the number, with no blanks or unit after it. The type sets the range:
// with uint64_t a leading minus sign is refused, with int64_t it is read.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::string At(const Row& row, size_t i) { return i < row.size() ? row[i].value_or("") : ""; }

bool IsSleep(std::string_view command) { return scan::ToUpper(command) == "SLEEP"; }

}  // namespace

// Active sessions come first, then those idle inside a transaction, then the rest, each group with
// the oldest query first. Times are converted from seconds to milliseconds in the query itself.
Result<std::vector<ProcessInfo>> ListPGProcesses(const Context& ctx, PgClient& client) {
  auto rows = BRUME_TRY(client.Query(
      ctx,
      "\nSELECT\n  pid::text,\n  COALESCE(usename, ''),\n  COALESCE(client_addr::text, 'local'),\n"
      "  COALESCE(datname, ''),\n  COALESCE(backend_type, ''),\n  COALESCE(state, ''),\n"
      "  COALESCE(EXTRACT(EPOCH FROM (now() - COALESCE(query_start, xact_start))) * 1000, 0)::double precision,\n"
      "  COALESCE(query, ''),\n  COALESCE(application_name, ''),\n"
      "  COALESCE(NULLIF(CONCAT_WS(':', wait_event_type, wait_event), ''), ''),\n  pid = pg_backend_pid(),\n"
      "  COALESCE(EXTRACT(EPOCH FROM (now() - backend_start)) * 1000, -1)::double precision\n"
      "FROM pg_stat_activity\nWHERE pid IS NOT NULL\nORDER BY\n"
      "  CASE WHEN state = 'active' THEN 0 WHEN state LIKE 'idle in transaction%' THEN 1 ELSE 2 END,\n"
      "  query_start ASC NULLS LAST"));
  std::vector<ProcessInfo> out;
  for (const auto& row : rows.rows) {
    ProcessInfo p{At(row, 0), At(row, 1), At(row, 2), At(row, 3), At(row, 4), At(row, 5)};
    // now() is fixed at the start of this query's transaction, so a statement that another session
    // began just after it would give a negative duration; it is raised to 0. The age below is not
    // clamped, because there -1 means unknown.
    p.durationMs = std::max(0.0, ParseNumber<double>(At(row, 6)).value_or(0));
    p.query = At(row, 7);
    p.application = At(row, 8);
    p.waitEvent = At(row, 9);
    p.isSelf = At(row, 10) == "t" || At(row, 10) == "true";
    p.ageMs = ParseNumber<double>(At(row, 11)).value_or(-1);
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<ProcessInfo>> ListMySQLProcesses(const Context& ctx, SqlClient& client) {
  // 0 stands for unknown: if the id cannot be read the list is still returned, only with no row
  // marked as the own connection.
  int64_t self = 0;
  if (auto own = client.DB().QueryRow(ctx, "SELECT CONNECTION_ID()"); own && *own && !(*own)->empty()) {
    self = ParseNumber<int64_t>((**own)[0].value_or("")).value_or(0);
  }
  auto rows = BRUME_TRY(client.DB().Query(ctx, "SHOW FULL PROCESSLIST"));
  // Columns are found by lower-cased name, not by position, so "Id" and "db" are both matched and
  // extra columns do no harm. A column that is absent reads as "".
  std::map<std::string, size_t> col;
  for (size_t i = 0; i < rows.columns.size(); ++i) col[scan::ToLower(rows.columns[i].name)] = i;
  auto field = [&](const Row& row, const char* name) {
    auto it = col.find(name);
    return it == col.end() ? std::string() : At(row, it->second);
  };
  std::vector<ProcessInfo> out;
  for (const auto& row : rows.rows) {
    ProcessInfo p;
    p.id = field(row, "id");
    // The server reports seconds: "12" becomes 12000 ms.
    p.durationMs = ParseNumber<double>(field(row, "time")).value_or(0) * 1000;
    p.command = field(row, "command");
    p.state = field(row, "state");
    // An empty state is filled from the command, so "Sleep" shows as "idle" and "Query" as
    // "query".
    if (p.state.empty()) p.state = IsSleep(p.command) ? "idle" : scan::ToLower(p.command);
    p.user = field(row, "user");
    p.host = field(row, "host");
    p.database = field(row, "db");
    p.query = field(row, "info");
    p.isSelf = self > 0 && ParseNumber<int64_t>(p.id) == self;
    out.push_back(std::move(p));
  }
  // Sleeping connections go last, since their time is idle time and would otherwise outrank
  // running queries. Within each group the longest comes first, and ties keep the server's order.
  std::stable_sort(out.begin(), out.end(), [](const ProcessInfo& a, const ProcessInfo& b) {
    bool sa = IsSleep(a.command), sb = IsSleep(b.command);
    if (sa != sb) return !sa;
    return a.durationMs > b.durationMs;
  });
  return out;
}

Result<std::vector<ProcessInfo>> ListProcesses(const Context& ctx, Conn& conn) {
  if (auto* pg = dynamic_cast<PgClient*>(&conn)) return ListPGProcesses(ctx, *pg);
  if (auto* redis = dynamic_cast<RedisClient*>(&conn)) return ListRedisProcesses(ctx, *redis);
  if (auto* sql = dynamic_cast<SqlClient*>(&conn)) {
    if (IsMySQLFamily(sql->Kind())) return ListMySQLProcesses(ctx, *sql);
    if (sql->Kind() == "sqlite") return Fail("SQLite is an embedded file database and has no server process list");
  }
  if (auto* mongo = dynamic_cast<MongoClient*>(&conn)) return ListMongoProcesses(ctx, *mongo);
  // A SqlClient of a kind not handled above also ends up here.
  return Failf("process list is not supported for {}", conn.Kind());
}

Result<void> KillProcess(const Context& ctx, Conn& conn, std::string_view id, bool terminate) {
  std::string_view trimmed = TrimSpace(id);
  if (trimmed.empty()) return Fail("process ID is required");
  if (auto* pg = dynamic_cast<PgClient*>(&conn)) {
    auto pid = ParseNumber<int64_t>(trimmed);
    if (!pid || *pid < 1) return Failf("invalid PostgreSQL PID {:?}", std::string(trimmed));
    const char* fn = terminate ? "pg_terminate_backend" : "pg_cancel_backend";
    // Sent once: ending a process is not a read that may be tried again.
    auto lease = BRUME_TRY(pg->Pool().Acquire(ctx));
    // The function name is one of two constants and may be formatted in; the PID is passed as a
    // parameter.
    auto rows = BRUME_TRY(PgQuery(ctx, *lease, fmt::format("SELECT {}($1)", fn), {std::to_string(*pid)}));
    const Row* row = rows.rows.empty() ? nullptr : &rows.rows[0];
    // Both functions answer false when no signal was sent, so a query that succeeds can still mean
    // that nothing was ended.
    bool ok = row && !row->empty() && (*row)[0] && (*(*row)[0] == "t" || *(*row)[0] == "true");
    if (!ok) return Failf("could not {} PID {} (insufficient privileges or already finished)", fn, *pid);
    return {};
  }
  if (auto* redis = dynamic_cast<RedisClient*>(&conn)) return KillRedisClient(ctx, *redis, trimmed);
  if (auto* sql = dynamic_cast<SqlClient*>(&conn)) {
    if (IsMySQLFamily(sql->Kind())) {
      auto pid = ParseNumber<uint64_t>(trimmed);
      if (!pid || *pid == 0) return Failf("invalid MySQL process ID {:?}", std::string(trimmed));
      // The id is printed from the parsed integer, so only digits reach the statement text.
      BRUME_TRY(sql->DB().Exec(ctx, terminate ? fmt::format("KILL {}", *pid) : fmt::format("KILL QUERY {}", *pid)));
      return {};
    }
    if (sql->Kind() == "sqlite") return Fail("killing processes is not supported for SQLite");
  }
  if (auto* mongo = dynamic_cast<MongoClient*>(&conn)) return KillMongoProcess(ctx, *mongo, trimmed);
  return Failf("killing processes is not supported for {}", conn.Kind());
}

}  // namespace brume::db
