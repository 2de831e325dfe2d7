// ClientService: opening and closing sessions, browsing databases, tables and structures,
// completion, running SQL from the editor and the structure screens, creating databases.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.h"
#include "db/client_util.h"
#include "db/dialect.h"
#include "db/reviewed.h"
#include "db/session_manager.h"
#include "engines/manager.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "services/services.h"
#include "services/write_pipeline.h"
#include "services/write_sql.h"
#include "sqltext/classify.h"
#include "store/store.h"

namespace brume::services {
namespace {

// Bounds only the opening of a session in Connect, not the queries that follow it.
constexpr auto kOpenLimit = std::chrono::seconds(25);
// Row limit for what the editor reads, on open and reviewed connections alike. Scripts with writes
// go through ApplyNow and do not get it.
constexpr int64_t kEditorRowLimit = 10000;
constexpr const char* kRolledBackNote =
    "\n\nNothing was changed: the script runs in one transaction, which was rolled back.";

}  // namespace

BRUME_JSON_FIELDS(ExecuteResponse, Field("results", &R::results), Field("durationMs", &R::durationMs),
                  Field("entryId", &R::entryId), OmitIfEmpty("fullTable", &R::full_table))

void WriteJson(JsonWriter& w, const ExecuteResponse& v) {
  // fullTable is written only when it has entries. The caller then knows that nothing ran and that
  // the script needs a confirmed call.
  WriteObject(w, "durationMs", v.durationMs, "entryId", v.entryId, "fullTable", IfNotEmpty(v.full_table), "results",
              v.results);
}

// Turns one of three sources into a db::Target, opens it, then collects what the caller needs to
// know about the session. The key's prefix keeps the sources apart: id 7 becomes "conn:7" when
// saved and "instance:7" for an instance.
Result<SessionInfo> ClientService::Connect(const Context& ctx, const std::string& source, const std::string& id) {
  db::Target target;
  std::string source_id = id;
  if (source == "saved") {
    store::Connection conn = BRUME_TRY(store_->GetConnection(ctx, id));
    target.key = "conn:" + id;
    target.name = conn.name;
    target.env = conn.env;
    target.config = ConfigFromConnection(conn);
  } else if (source == "docker") {
    docker::Target t = BRUME_TRY(docker::Resolve(ctx, id));
    // From here on the id of the resolved container counts, in the key and in sourceId, and not
    // the id that was passed in.
    source_id = t.container.id;
    target.key = DockerKey(t.container.id);
    target.name = t.container.displayName;
    target.env = "local";
    target.config.kind = t.container.kind;
    target.config.host = t.container.host;
    target.config.port = t.container.port;
    target.config.user = t.container.user;
    target.config.password = t.password;
    target.config.database = t.container.database;
    target.config.params = t.params;
    target.config.ssl_mode = "disable";
  } else if (source == "instance") {
    auto [creds, instance] = BRUME_TRY(engines_->Credentials(ctx, id));
    // The credentials alone do not show that the instance is up. A failed status lookup is treated
    // like a stopped instance.
    auto view = engines_->Get(ctx, id);
    if (!view || view->status != engines::kRunning) return Failf("{} is not running", instance.name);
    target.key = "instance:" + id;
    target.name = instance.name;
    target.env = "local";
    target.config.kind = instance.engine;
    target.config.host = "127.0.0.1";
    target.config.port = creds.port;
    target.config.user = creds.user;
    target.config.password = creds.password;
    target.config.database = creds.database;
    target.config.ssl_mode = "disable";
    // Tells the MongoDB driver to talk to this one host and not to discover the other members of a
    // replica set.
    if (instance.engine == "mongodb") target.config.params = "directConnection=true";
  } else {
    return Failf("unknown source {:?}", source);
  }

  // The limit holds for Open alone; the calls further down use ctx, so a slow listing is not cut
  // off by it. cancel runs on success and failure alike, before the result is looked at.
  auto [open_ctx, cancel] = WithTimeout(ctx, kOpenLimit);
  auto opened = sessions_->Open(open_ctx, target);
  cancel();
  if (!opened) return Fail(opened.error());

  SessionInfo info;
  info.key = target.key;
  info.name = target.name;
  info.env = target.env;
  info.kind = target.config.kind;
  info.source = source;
  info.sourceId = source_id;
  // Looked up again by the key just opened; the empty name asks for no particular database, and
  // the connection then says which one it is on.
  auto found = BRUME_TRY(sessions_->Conn(ctx, target.key, ""));
  info.database = found.conn->Database();
  // A failed listing does not fail the connect: the session is open, and databases just stays
  // empty.
  if (auto names = found.conn->ListDatabases(ctx)) info.databases = std::move(*names);
  // The version is an optional ability of a connection, so it is asked for by cast and left unset
  // where it is missing.
  if (auto* versioned = dynamic_cast<db::ServerVersioned*>(found.conn.get())) {
    info.serverVersion = versioned->ServerVersion();
  }
  if (auto* client = dynamic_cast<db::Client*>(found.conn.get())) {
    // If the mode cannot be read from the connection, the default for its kind decides how
    // backslashes in strings are treated.
    info.backslashEscapes = client->TextMode(ctx).value_or(db::SqlMode(client->Kind())).backslashEscapes;
  }
  return info;
}

void ClientService::Disconnect(const std::string& key) { sessions_->Close(key); }

Result<std::vector<std::string>> ClientService::ListDatabases(const Context& ctx, const std::string& key) {
  auto found = BRUME_TRY(sessions_->Conn(ctx, key, ""));
  auto start = Clock::now();
  auto names = found.conn->ListDatabases(ctx);
  // The log gets this fixed text whatever the kind of database. A failure is logged with a count
  // of 0 and its error, then returned unchanged.
  LogSQL(key, found.session->name, found.conn->Database(), "system", "SHOW DATABASES",
         names ? static_cast<int64_t>(names->size()) : 0, names ? nullptr : &names.error(), db::MillisSince(start));
  return names;
}

Result<std::vector<db::TableInfo>> ClientService::ListTables(const Context& ctx, const std::string& key,
                                                             const std::string& database) {
  auto found = BRUME_TRY(sessions_->Conn(ctx, key, database));
  auto start = Clock::now();
  auto tables = found.conn->ListTables(ctx);
  // Logged after the same pattern as ListDatabases, but on the connection of the requested
  // database.
  LogSQL(key, found.session->name, found.conn->Database(), "system", "SHOW TABLES",
         tables ? static_cast<int64_t>(tables->size()) : 0, tables ? nullptr : &tables.error(), db::MillisSince(start));
  return tables;
}

// Reads one page of a table and logs it whether it worked or not. On connections of any level but
// "open" the read is held to stricter rules, because part of the statement comes from the user.
Result<db::TableData> ClientService::GetTableData(const Context& ctx, const std::string& key,
                                                  const std::string& database, const db::TableDataRequest& request) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  db::Client& client = *found.conn;
  auto start = Clock::now();
  // Receives the statement from TableData, so that a page that failed can be logged with the text
  // that was sent.
  std::string sent;
  // The WHERE box is the user's own text.
  const TargetInfo t = Target(ctx, key, *found.session);
  const bool reviewed = t.level != "open";
  if (reviewed && client.Kind() == "postgres") {
    // The read-only transaction does not hold back a function that writes through another
    // session (dblink), called from the WHERE box or from the view the page reads.
    const db::SqlMode mode = BRUME_TRY(client.TextMode(ctx));
    // Built from the same clamped request as the page, so the check sees the user's condition in
    // its place in the statement.
    const std::string page_sql = db::Dialect(client.Kind()).SelectSQL(db::ClampPage(request), true);
    // A non-empty label names what could not be shown to be a plain read and goes into the error.
    // The page is refused before it is sent, and no log line is written.
    if (std::string reached = db::UnprovenLabel(db::Tokenize(page_sql, mode), mode); !reached.empty()) {
      return Failf(
          "{} may change data, so this page isn't read on a {} connection; query it from the SQL editor, "
          "where a change is reviewed first",
          reached, t.level);
    }
  }
  auto page = client.TableData(reviewed ? db::ForReviewed(ctx) : ctx, request, &sent);
  double elapsed = db::MillisSince(start);
  if (page) {
    // The page's own time is preferred; the time measured here stands in when it is zero or less.
    LogSQL(key, found.session->name, client.Database(), "browse", page->sql, static_cast<int64_t>(page->rows.size()),
           nullptr, page->durationMs > 0 ? page->durationMs : elapsed);
  } else {
    // A page that failed before its statement was built (the table's columns could not be
    // read) is logged as the page it asked for.
    if (sent.empty()) sent = db::Dialect(client.Kind()).SelectSQL(db::ClampPage(request), true);
    LogSQL(key, found.session->name, client.Database(), "browse", sent, -1, &page.error(), elapsed);
  }
  return page;
}

Result<db::TableStructure> ClientService::GetTableStructure(const Context& ctx, const std::string& key,
                                                            const std::string& database, const std::string& schema,
                                                            const std::string& table) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  db::Client& client = *found.conn;
  auto start = Clock::now();
  auto structure = client.TableStructure(ctx, schema, table);
  // This DESCRIBE text is put together for the log only, after the structure has been read or has
  // failed. The count is -1 in both cases, as there are no rows to count.
  LogSQL(key, found.session->name, client.Database(), "structure",
         "DESCRIBE " + db::QualifyTableForKind(client.Kind(), schema, table), -1,
         structure ? nullptr : &structure.error(), db::MillisSince(start));
  return structure;
}

Result<db::Completion> ClientService::GetCompletion(const Context& ctx, const std::string& key,
                                                    const std::string& database) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  return found.conn->Completion(ctx);
}

// Scripts with writes and plain reads part ways here. A write is refused on a reviewed connection;
// on an open one it goes through ApplyNow, after one question if it hits whole tables. Reads go to
// the client directly. The paths meet again in run, from which the history entry, the log lines
// and the response are made.
Result<ExecuteResponse> ClientService::ExecuteEditorQuery(const Context& ctx, const std::string& key,
                                                          const std::string& database, const std::string& sql,
                                                          bool confirmed) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  db::Client& client = *found.conn;
  const auto start = Clock::now();

  Result<std::vector<db::QueryResult>> run = std::vector<db::QueryResult>{};
  int64_t entry_id = 0;
  // Must be known first, since the split into reads and writes depends on how strings are quoted.
  // If it cannot be read, the call ends before anything has run.
  const db::SqlMode mode = BRUME_TRY(client.TextMode(ctx));
  TargetInfo t = Target(ctx, key, *found.session);
  if (db::HasWrites(sql, mode)) {
    // Returned ahead of the history and log code below, so a refused script is not entered there
    // as a run.
    if (t.level != "open") return Fail(NeedsPreviewErr(t.level));
    if (!confirmed) {
      // Nothing has run when this list goes back; the caller repeats the call with confirmed set
      // to go ahead.
      auto full = db::FullTableWrites(sql, mode);
      if (!full.empty()) return ExecuteResponse{.full_table = std::move(full)};
    }
    // Worked out before the script runs. Whether it is empty decides below if the rollback note
    // may be added.
    const std::string reason = PlainReason(ctx, client, sql, nullptr);
    SqlWrite op(db::WriteRequest{.sql = sql});
    AppliedWrite applied = ApplyNow(ctx, key, client, t, op, "editor");
    entry_id = applied.entryId;
    auto& results = applied.capture.results;
    // Three outcomes: all went well; a statement failed and its error sits in the last result; or
    // the write failed without such a result, and then the call itself fails.
    if (applied.status) {
      run = std::move(results);
    } else if (!results.empty() && !results.back().error.empty()) {
      // The failure travels in the last result; the call itself succeeds.
      if (reason.empty()) results.back().error += kRolledBackNote;
      run = std::move(results);
    } else {
      run = Fail(applied.status.error());
    }
  } else if (t.level != "open") {
    // What reads as a read may still write (a function called from a SELECT): on a
    // reviewed connection the server itself refuses it.
    run = client.ExecuteReadOnly(db::ForReviewed(ctx), sql, kEditorRowLimit);
  } else {
    run = client.Execute(ctx, sql, kEditorRowLimit);
  }
  const double elapsed = db::MillisSince(start);
  if (!run) {
    // The message is passed through the session, which can add the loss of its tunnel. This
    // happens before the history and the log are written, so both hold the same text as the
    // response.
    run = Fail(run.error().WithMessage(found.session->WithTunnelLoss(run.error().Message())));
  } else if (!run->empty() && !run->back().error.empty()) {
    run->back().error = found.session->WithTunnelLoss(std::move(run->back().error));
  }

  // The history gets one entry for the whole script, the log one line per result. With three
  // results of which the last failed, that is one entry with the third's error and three log
  // lines.
  store::HistoryEntry history;
  history.connKey = key;
  history.connName = found.session->name;
  history.database = client.Database();
  history.sql = std::string(TrimSpace(sql));
  history.durationMs = elapsed;
  if (!run) {
    history.error = run.error().Message();
  } else if (!run->empty()) {
    // Count and error come from the last result only; those of earlier statements are found in the
    // log.
    history.rowCount = run->back().rowsAffected;
    history.error = run->back().error;
  }
  AddHistory(std::move(history));

  // The statement the user cancelled ended the run: it is logged without an error.
  const bool cancelled = UserCancelled(ctx);
  if (run && !run->empty()) {
    for (const db::QueryResult& r : *run) {
      // Only the last result can be the one that was stopped, so errors of earlier statements stay
      // in the log even after a cancel.
      const bool stopped = cancelled && &r == &run->back() && !r.error.empty();
      // A SELECT that returned 3 rows logs 3, an UPDATE that changed 5 logs 5, and a stopped
      // statement logs -1.
      int64_t rows = stopped ? -1 : r.hasRows ? static_cast<int64_t>(r.rows.size()) : r.rowsAffected;
      LogSQLErrStr(key, found.session->name, client.Database(), "query", r.statement.empty() ? sql : r.statement, rows,
                   stopped ? "" : r.error, r.durationMs);
    }
  } else {
    // Reached when the run failed as a whole or gave no results: the full script is logged as one
    // line, without an error if it succeeded or was cancelled.
    LogSQL(key, found.session->name, client.Database(), "query", sql, -1, run || cancelled ? nullptr : &run.error(),
           elapsed);
  }
  // Left until now so that a failed run, too, has reached the history and the log.
  if (!run) return Fail(run.error());
  // entryId is 0 for a script without writes, which does not pass through ApplyNow.
  return ExecuteResponse{.results = std::move(*run), .durationMs = elapsed, .entryId = entry_id};
}

// Passes confirmed as true, so the question about whole-table writes is skipped. The refusal on
// reviewed connections still holds.
Result<ExecuteResponse> ClientService::ExecuteQuery(const Context& ctx, const std::string& key,
                                                    const std::string& database, const std::string& sql) {
  return ExecuteEditorQuery(ctx, key, database, sql, true);
}

// Repeats the checks of PrepareCreateDatabase, since an open connection may come here without
// having prepared anything.
Result<void> ClientService::CreateDatabase(const Context& ctx, const std::string& key, const std::string& name,
                                           const std::string& confirm_id,
                                           const std::optional<std::string>& confirmation) {
  std::string trimmed(TrimSpace(name));
  if (trimmed.empty()) return Fail("database name is required");
  auto found = BRUME_TRY(sessions_->Client(ctx, key, ""));
  db::Client& client = *found.conn;
  const std::string kind = client.Kind();
  if (kind == "sqlite" || kind == "duckdb") {
    return Fail("SQLite and DuckDB databases are files — create a new connection instead");
  }
  TargetInfo t = Target(ctx, key, *found.session);
  // Key, empty database, action and trimmed name must equal what was stored, or the id is refused.
  // This has to stay ahead of Execute, as nothing after it asks again.
  BRUME_CHECK(CheckConfirmation(ctx, t, key, "", "create-database", trimmed, confirm_id,
                                fmt::format("create database {} on locked {}", trimmed, t.name),
                                confirmation.value_or("")));
  // The name goes into the text quoted for this kind of database, as PrepareCreateDatabase built
  // the statement it showed.
  const std::string statement = "CREATE DATABASE " + db::QuoteIdentForKind(kind, trimmed);
  auto start = Clock::now();
  auto run = client.Execute(ctx, statement, 1);
  double elapsed = db::MillisSince(start);
  if (!run) {
    LogSQL(key, "", "", "structure", statement, -1, &run.error(), elapsed);
    return Fail(run.error());
  }
  // An error can also arrive inside the first result of a call that succeeded; without this check
  // it would be logged and returned as a success.
  if (!run->empty() && !run->front().error.empty()) {
    LogSQLErrStr(key, "", "", "structure", statement, -1, run->front().error, elapsed);
    return Fail(run->front().error);
  }
  LogSQL(key, "", "", "structure", statement, 0, nullptr, elapsed);
  return {};
}

BRUME_BOUND_METHODS(client_connect) {
  shell::Bind(bridge, "ClientService", "Connect", s.client, &ClientService::Connect);
  shell::Bind(bridge, "ClientService", "Disconnect", s.client, &ClientService::Disconnect);
  shell::Bind(bridge, "ClientService", "ListDatabases", s.client, &ClientService::ListDatabases);
  shell::Bind(bridge, "ClientService", "ListTables", s.client, &ClientService::ListTables);
  shell::Bind(bridge, "ClientService", "GetTableData", s.client, &ClientService::GetTableData);
  shell::Bind(bridge, "ClientService", "GetTableStructure", s.client, &ClientService::GetTableStructure);
  shell::Bind(bridge, "ClientService", "GetCompletion", s.client, &ClientService::GetCompletion);
  shell::Bind(bridge, "ClientService", "ExecuteEditorQuery", s.client, &ClientService::ExecuteEditorQuery);
  shell::Bind(bridge, "ClientService", "ExecuteQuery", s.client, &ClientService::ExecuteQuery);
  shell::Bind(bridge, "ClientService", "CreateDatabase", s.client, &ClientService::CreateDatabase);
}

}  // namespace brume::services
