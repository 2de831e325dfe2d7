// ClientService: the bound service through which the interface reaches databases. Its
// feature files: client_connect.cpp (sessions, browsing, running SQL, library), client_grid.cpp
// (grid commits, files, CSV import), client_export.cpp (exports), client_sqllog.cpp (SQL
// log); the write review pipeline lives in write_*.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"
#include "db/mongo/mongo_docs.h"
#include "db/mongo/mongo_plan.h"
#include "db/records.h"
#include "db/redis/redis_json.h"
#include "services/background.h"
#include "services/write_pipeline.h"
#include "sqltext/classify.h"
#include "store/store.h"
#include "tools/dump.h"
#include "tools/objects.h"
#include "tools/processes.h"
#include "tools/restore.h"
#include "tools/schema_diff.h"
#include "tools/search.h"
#include "tools/users.h"

namespace brume::store {
class Store;
}
namespace brume::engines {
class Manager;
}
namespace brume::db {
class Manager;
class Session;
}  // namespace brume::db
namespace brume::auth {
class Authenticator;
}
namespace brume {
class Emitter;
}
namespace brume::shell {
class App;
class Dialogs;
}  // namespace brume::shell

namespace brume::db {

// What a grid commit did.
struct CommitResult {
  std::vector<std::string> statements;
  int64_t rowsAffected = 0;
  double durationMs = 0;
};
BRUME_JSON(CommitResult, statements, rowsAffected, durationMs)

}  // namespace brume::db

namespace brume::services {

// One statement run on the user's behalf, pushed to the interface with "sql:log".
struct SQLLogEntry {
  int64_t id = 0;
  std::string session_key;
  std::string connName;
  std::string database;
  std::string source;  // "system", "browse", "structure", "query" or "edit"
  std::string sql;
  double durationMs = 0;
  int64_t rowCount = -1;
  std::string error;  // left out of the JSON when empty
  int64_t timestamp = 0;
};
void to_json(Json& j, const SQLLogEntry& v);
void from_json(const Json& j, SQLLogEntry& v);

// The in-memory SQL log: the newest 500 entries, ids counting from 1 for the process.
class SqlLogStore {
 public:
  static constexpr size_t kMaxEntries = 500;
  // A statement's text is kept up to this many bytes: the log lives as long as the process
  // and is sent to every page, so 500 statements of megabytes each must not stay behind.
  static constexpr size_t kMaxSqlBytes = 32 << 10;

  // Appends an entry with the next id and the current time; nullopt (no id used) when the
  // text is blank.
  std::optional<SQLLogEntry> Add(SQLLogEntry entry);
  // The newest `limit` entries oldest first; every entry when limit <= 0 or >= the count.
  std::vector<SQLLogEntry> List(int64_t limit) const;
  // Drops the entries; ids keep counting.
  void Clear();

 private:
  mutable std::mutex mu_;
  // Guarded by mu_:
  int64_t last_id_ = 0;
  std::deque<SQLLogEntry> entries_;
};

// What Connect returns for an opened session.
struct SessionInfo {
  std::string key;
  std::string name;
  std::string env;
  std::string kind;
  std::string database;
  std::optional<std::vector<std::string>> databases;  // null when they could not be listed
  std::string source;                                 // "saved", "docker" or "instance"
  std::string sourceId;
  std::string serverVersion;
  // String literals of this session read a backslash as an escape (MySQL and MariaDB without
  // NO_BACKSLASH_ESCAPES, PostgreSQL with standard_conforming_strings off): the literals the
  // interface writes follow it.
  bool backslashEscapes = false;
};
BRUME_JSON(SessionInfo, key, name, env, kind, database, databases, source, sourceId, serverVersion, backslashEscapes)

// The answer of ExecuteQuery and ExecuteEditorQuery.
struct ExecuteResponse {
  std::vector<db::QueryResult> results;
  double durationMs = 0;
  int64_t entryId = 0;
  std::vector<db::FullTableWrite> full_table;  // left out of the JSON when empty
};
void to_json(Json& j, const ExecuteResponse& v);
void from_json(const Json& j, ExecuteResponse& v);
void WriteJson(JsonWriter& w, const ExecuteResponse& v);

// The answer of CommitChanges.
struct CommitResponse {
  db::CommitResult result;
  std::vector<std::string> statements;
  int64_t entryId = 0;
};
BRUME_JSON(CommitResponse, result, statements, entryId)

// The answer of PickCSVForImport; empty when the dialog was cancelled.
struct CSVImportPreview {
  std::string filePath;
  int64_t rowCount = 0;
  std::vector<std::string> matchedColumns;
  std::vector<std::string> skippedColumns;
  db::ChangeSet changeSet;
};
BRUME_JSON(CSVImportPreview, filePath, rowCount, matchedColumns, skippedColumns, changeSet)

// The file chosen for a restore.
struct RestoreFileInfo {
  std::string path;
  std::string name;
  int64_t size = 0;
};
BRUME_JSON(RestoreFileInfo, path, name, size)

// What a restore or a new database will do, shown for confirmation before it runs on a
// "confirm" or "locked" connection; confirmId is passed back to run it.
struct WriteConfirmation {
  std::string confirmId;
  std::string connName;
  std::string env;
  std::string protection;
  bool requiresAuth = false;  // locked: the user approves with a password when it runs
  bool authFallback = false;  // locked, and no prompt can be shown: the name is typed instead
  std::string action;         // "restore" or "create-database"
  std::string fileName;       // restore: the file's name
  int64_t statements = 0;     // restore: statements in the file
  int64_t bytes = 0;          // restore: the file's size
  std::string statement;      // create-database: the statement that runs
};
BRUME_JSON(WriteConfirmation, confirmId, connName, env, protection, requiresAuth, authFallback, action, fileName,
           statements, bytes, statement)

// A confirmation awaiting its restore or new database: what it was issued for.
// The bytes a confirmation showed: a restore runs only the file it was prepared for.
struct FileSeal {
  int64_t bytes = 0;
  std::string sha256;
  bool operator==(const FileSeal&) const = default;
};

struct PendingConfirm {
  std::string key;
  std::string database;
  std::string action;
  std::string subject;  // the file path, or the database name
  Clock::time_point created;
  std::optional<FileSeal> seal;
  std::weak_ptr<const void> page;  // the page that asked (empty: no page)
};

// The answer of RunRedis and RunRedisCommands: results null when the script held no
// command; entryId 0 for reads.
struct RedisResponse {
  std::optional<std::vector<db::RedisResult>> results;
  int64_t entryId = 0;
};
void to_json(Json& j, const RedisResponse& v);
void from_json(const Json& j, RedisResponse& v);
void WriteJson(JsonWriter& w, const RedisResponse& v);

// A preview awaiting ApplyWrite (write_pipeline.h defines it).
// The answer of a MongoDB shell run or grid commit.
struct ShellResponse {
  std::optional<std::vector<db::DocResult>> results;  // null when full-collection writes wait
  int64_t entryId = 0;
  std::vector<db::FullTableWrite> full_table;  // null in the JSON when empty
};
void to_json(Json& j, const ShellResponse& v);
void from_json(const Json& j, ShellResponse& v);

struct PendingWrite;

struct ClientService {
  store::Store* store_ = nullptr;
  engines::Manager* engines_ = nullptr;
  db::Manager* sessions_ = nullptr;
  const auth::Authenticator* auth_ = nullptr;
  shell::App* app_ = nullptr;
  // Where "sql:log" goes (the application once start-up has finished; a recorder in tests).
  Emitter* events_ = nullptr;
  // Native open and save dialogs.
  shell::Dialogs* dialogs_ = nullptr;

  // ---- Connect, browse and query (client_connect.cpp). ----
  Result<SessionInfo> Connect(const Context& ctx, const std::string& source, const std::string& id);
  void Disconnect(const std::string& key);
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, const std::string& key);
  Result<std::vector<db::TableInfo>> ListTables(const Context& ctx, const std::string& key,
                                                const std::string& database);
  Result<db::TableData> GetTableData(const Context& ctx, const std::string& key, const std::string& database,
                                     const db::TableDataRequest& request);
  Result<db::TableStructure> GetTableStructure(const Context& ctx, const std::string& key, const std::string& database,
                                               const std::string& schema, const std::string& table);
  Result<db::Completion> GetCompletion(const Context& ctx, const std::string& key, const std::string& database);
  Result<ExecuteResponse> ExecuteEditorQuery(const Context& ctx, const std::string& key, const std::string& database,
                                             const std::string& sql, bool confirmed);
  Result<ExecuteResponse> ExecuteQuery(const Context& ctx, const std::string& key, const std::string& database,
                                       const std::string& sql);
  // confirmation: the connection's name as typed, where a locked one cannot prompt.
  Result<void> CreateDatabase(const Context& ctx, const std::string& key, const std::string& name,
                              const std::string& confirm_id, const std::optional<std::string>& confirmation);
  // What CreateDatabase will run, to confirm first (client_confirm.cpp).
  Result<WriteConfirmation> PrepareCreateDatabase(const Context& ctx, const std::string& key, const std::string& name);

  // ---- History, favourites and saved queries (client_library.cpp). ----
  Result<std::vector<store::HistoryEntry>> ListHistory(const Context& ctx, const std::string& search, int64_t limit);
  Result<void> ClearHistory(const Context& ctx);
  Result<std::vector<store::Favorite>> ListFavorites(const Context& ctx, const std::string& conn_key,
                                                     const std::string& database);
  Result<bool> ToggleFavorite(const Context& ctx, const std::string& conn_key, const std::string& database,
                              const std::string& schema, const std::string& table);
  Result<std::vector<store::SavedQuery>> ListSavedQueries(const Context& ctx, const std::string& conn_key);
  Result<store::SavedQuery> SaveSavedQuery(const Context& ctx, const store::SavedQuery& query);
  Result<void> DeleteSavedQuery(const Context& ctx, const std::string& id);

  // ---- Grid changes, files and CSV import (client_grid.cpp). ----
  Result<std::vector<std::string>> PreviewChanges(const Context& ctx, const std::string& key,
                                                  const std::string& database, const db::ChangeSet& changes);
  Result<CommitResponse> CommitChanges(const Context& ctx, const std::string& key, const std::string& database,
                                       const db::ChangeSet& changes);
  Result<std::string> PickSQLFile(const Context& ctx);
  Result<CSVImportPreview> PickCSVForImport(const Context& ctx, const std::string& key, const std::string& database,
                                            const std::string& schema, const std::string& table);

  // ---- Exports (client_export.cpp). ----
  Result<std::string> ExportResult(const Context& ctx, const std::string& format, const std::string& name,
                                   const std::vector<std::string>& columns, const std::vector<db::Row>& rows,
                                   const std::optional<std::string>& kind = std::nullopt,
                                   const std::optional<std::vector<std::string>>& types = std::nullopt);
  Result<std::string> ExportTable(const Context& ctx, const std::string& key, const std::string& database,
                                  const db::TableDataRequest& request, const std::string& format);
  // ---- MongoDB reads (client_docs_read.cpp). ----
  Result<db::DocPage> GetDocuments(const Context& ctx, const std::string& key, const std::string& database,
                                   const db::FindRequest& request);
  Result<std::vector<db::DocIndex>> ListIndexes(const Context& ctx, const std::string& key, const std::string& database,
                                                const std::string& collection);
  // Every document matching the request's filter into a file the user picks ("jsonl",
  // "json" or "csv"); the empty path when the dialog is cancelled.
  Result<std::string> ExportDocuments(const Context& ctx, const std::string& key, const std::string& database,
                                      const db::FindRequest& request, const std::string& format);
  // Checks the format, then asks where to save; empty text when cancelled.
  Result<std::string> SavePanel(const Context& ctx, const std::string& format, const std::string& name);
  Result<std::string> SaveDialog(const Context& ctx, const std::string& format, const std::string& name);

  // ---- SQL dumps and restores (client_dump.cpp). ----
  Result<std::string> PickDumpDestination(const Context& ctx, const std::string& database, bool gzip, bool anonymize);
  Result<RestoreFileInfo> PickRestoreFile(const Context& ctx);
  Result<db::DumpResult> DumpDatabase(const Context& ctx, const std::string& key, const std::string& database,
                                      const db::DumpOptions& options);
  Result<db::AnonymizePlan> DetectAnonymizePlan(const Context& ctx, const std::string& key, const std::string& database,
                                                const std::vector<std::string>& tables);
  Result<db::RestoreResult> RestoreDatabase(const Context& ctx, const std::string& key, const std::string& database,
                                            const db::RestoreOptions& options, const std::string& confirm_id,
                                            const std::optional<std::string>& confirmation);
  // The file a restore will run and its statement count, to confirm first.
  Result<WriteConfirmation> PrepareRestore(const Context& ctx, const std::string& key, const std::string& database,
                                           const std::string& file_path);

  // ---- SQL log (client_sqllog.cpp). ----
  std::vector<SQLLogEntry> ListSQLLogs(int64_t limit);
  void ClearSQLLogs();
  // Appends an entry (nothing for blank text) and emits "sql:log" after the log's lock is
  // released. Statements that set a password are logged with the password masked.
  void LogSQL(std::string_view key, std::string_view conn_name, std::string_view database, std::string_view source,
              std::string_view sql, int64_t row_count, const Error* error, double duration_ms);
  void LogSQLErrStr(std::string_view key, std::string_view conn_name, std::string_view database,
                    std::string_view source, std::string_view sql, int64_t row_count, std::string_view error,
                    double duration_ms);
  // True once the caller cancelled ctx: what the statement then reports is the cancel, not an
  // error of the server, and is logged without an error.
  static bool UserCancelled(const Context& ctx);

  // ---- Database tools: objects, server processes, accounts (client_tools.cpp). ----
  Result<std::vector<db::DBObject>> ListDatabaseObjects(const Context& ctx, const std::string& key,
                                                        const std::string& database);
  Result<std::vector<db::ProcessInfo>> ListProcesses(const Context& ctx, const std::string& key);
  // On a locked connection the user approves first.
  Result<void> KillProcess(const Context& ctx, const std::string& key, const std::string& id, bool terminate);
  Result<std::vector<db::DBUser>> ListDBUsers(const Context& ctx, const std::string& key, const std::string& database);
  Result<db::DBUserDetail> GetDBUserDetail(const Context& ctx, const std::string& key, const std::string& database,
                                           const std::string& name, const std::string& host);
  Result<std::string> BuildCreateUserSQL(const Context& ctx, const std::string& key, const std::string& database,
                                         const db::UserCreateRequest& request);
  Result<std::string> BuildUpdateUserSQL(const Context& ctx, const std::string& key, const std::string& database,
                                         const db::UserUpdateRequest& request);
  Result<std::string> BuildDropUserSQL(const Context& ctx, const std::string& key, const std::string& database,
                                       const std::string& name, const std::string& host);

  // ---- Redis sessions (client_redis.cpp). ----
  Result<db::RedisScanPage> ScanRedisKeys(const Context& ctx, const std::string& key, const std::string& database,
                                          const std::string& pattern, uint64_t cursor, int count);
  Result<db::RedisKeyDetail> GetRedisKey(const Context& ctx, const std::string& key, const std::string& database,
                                         const std::string& name);
  Result<std::vector<db::RedisCommandDoc>> GetRedisCommands(const Context& ctx, const std::string& key,
                                                            const std::string& database);
  Result<RedisResponse> RunRedis(const Context& ctx, const std::string& key, const std::string& database,
                                 const std::string& script);
  // expect: values the key editor loaded, which the write requires still to read the same.
  Result<RedisResponse> RunRedisCommands(const Context& ctx, const std::string& key, const std::string& database,
                                         const std::vector<std::vector<std::string>>& commands,
                                         const std::optional<std::vector<db::RedisExpect>>& expect);
  Result<Preview> PreviewRedisWrite(const Context& ctx, const std::string& key, const std::string& database,
                                    const db::RedisWriteRequest& request);
  // The shared write step of the console and the key editors: applied on an "open"
  // connection, else the needs-preview error.
  Result<RedisResponse> WriteRedis(const Context& ctx, const std::string& key, db::RedisClient& client,
                                   const db::Session& session, const db::RedisWriteRequest& request,
                                   std::string_view source);

  // ---- Database search and schema overview (client_search.cpp). ----
  // Read only; nothing goes to the SQL log.
  Result<db::DatabaseSearchResponse> SearchDatabase(const Context& ctx, const std::string& key,
                                                    const std::string& database, const std::string& query,
                                                    int64_t limit);
  Result<std::vector<db::TableStructure>> GetDatabaseSchema(const Context& ctx, const std::string& key,
                                                            const std::string& database);

  // ---- Schema comparison (client_compare.cpp). ----
  Result<db::SchemaDiff> DiffSchemas(const Context& ctx, const std::string& source_key,
                                     const std::string& source_database, const std::string& target_key,
                                     const std::string& target_database);

  // ---- MongoDB document writes (client_mongo.cpp). ----
  Result<ShellResponse> RunShellChecked(const Context& ctx, const std::string& key, const std::string& database,
                                        const std::string& script, bool confirmed);
  Result<ShellResponse> RunShell(const Context& ctx, const std::string& key, const std::string& database,
                                 const std::string& script);
  Result<ShellResponse> CommitDocChanges(const Context& ctx, const std::string& key, const std::string& database,
                                         const db::DocChangeSet& changes);
  Result<Preview> PreviewDocWrite(const Context& ctx, const std::string& key, const std::string& database,
                                  const db::DocWriteRequest& request);
  // Applies a script or change set on an "open" connection; others need a preview.
  Result<ShellResponse> WriteDocs(const Context& ctx, const std::string& key, db::MongoClient& client,
                                  const db::Session& session, const std::string& script,
                                  const db::DocChangeSet* changes, std::string_view source);

  // ---- Write review (write_pipeline.h; write_methods.cpp, write_service.cpp). ----
  Result<Preview> PreviewWrite(const Context& ctx, const std::string& key, const std::string& database,
                               const db::WriteRequest& request);
  // confirmation: the connection's name as typed, where nothing can authenticate.
  Result<ApplyResult> ApplyWrite(const Context& ctx, const std::string& id,
                                 const std::optional<std::string>& confirmation);
  Result<Preview> PreviewRevert(const Context& ctx, int64_t id);
  Result<std::vector<store::ChangeEntry>> ListChanges(const Context& ctx, const std::string& key, int64_t limit);
  Result<ChangeDetail> GetChange(const Context& ctx, int64_t id);
  // Name, environment and effective protection level of the session under key.
  TargetInfo Target(const Context& ctx, std::string_view key, const db::Session& session);
  // The path of "open" connections: applies and records the write; the caller logs it and
  // writes the history.
  AppliedWrite ApplyNow(const Context& ctx, std::string_view key, db::Conn& conn, const TargetInfo& t, WriteOp& op,
                        std::string_view source);
  // Runs the op's preview and keeps it for ApplyWrite (not when blocked by conflicts).
  Result<Preview> PreviewOp(const Context& ctx, std::string_view key, std::string_view database, db::Conn& conn,
                            const TargetInfo& t, int64_t revert_of, std::shared_ptr<WriteOp> op,
                            std::string_view source);
  // Writes a change-log entry (failed when error is given); its id, or 0 when storing fails.
  int64_t Record(const Context& ctx, std::string_view key, db::Conn& conn, const TargetInfo& t, std::string_view source,
                 int64_t revert_of, std::string_view text, const std::vector<db::StatementChange>& statements,
                 const Error* error);
  std::string PutPending(std::shared_ptr<PendingWrite> entry);
  Result<std::shared_ptr<PendingWrite>> TakePending(const std::string& id);
  void RestorePending(const std::string& id, std::shared_ptr<PendingWrite> entry);
  // A confirmation issued for the session, its action and subject (client_confirm.cpp).
  WriteConfirmation NewConfirmation(const Context& ctx, std::string_view key, std::string_view database,
                                    const db::Session& session, std::string action, std::string subject,
                                    std::optional<FileSeal> seal = std::nullopt);
  // On "confirm" and "locked" connections the id must name a confirmation of that action and
  // subject that the same page asked for (it is used up), and of the same file when sealed;
  // on "locked" the user then approves with `reason`, or types the connection's name where
  // nothing can authenticate (ApproveLocked); a failed approval leaves the id usable again.
  Result<void> CheckConfirmation(const Context& ctx, const TargetInfo& t, std::string_view key,
                                 std::string_view database, std::string_view action, std::string_view subject,
                                 const std::string& confirm_id, std::string_view reason, std::string_view typed,
                                 const FileSeal* seal = nullptr);
  // The WriteOp that undoes a recorded change, on its session's connection.
  Result<std::shared_ptr<WriteOp>> RevertOp(const Context& ctx, const std::vector<db::StatementChange>& statements,
                                            const store::ChangeEntry& entry, std::shared_ptr<db::Conn>& conn,
                                            TargetInfo& t);

  // ---- Query history. ----
  // Writes the entry in a background task with a context of its own; a failure is ignored.
  // Its SQL is stored with passwords masked.
  void AddHistory(store::HistoryEntry entry);
  // Waits for the background tasks started so far (history entries); tests and shutdown.
  void WaitBackground() { background_.Wait(); }

  // ---- State. ----
  SqlLogStore sql_log_;
  BackgroundTasks background_;

  // Pending previews of the write review (write_pipeline.h) and confirmations of restores
  // and new databases: pending_mu_ guards only the maps, never held while a write runs or a
  // prompt is shown.
  std::mutex pending_mu_;
  std::map<std::string, std::shared_ptr<PendingWrite>> pending_;
  std::map<std::string, PendingConfirm> confirms_;

  // Paths the dump destination dialog was answered with: a dump replaces an existing file
  // only when the person chose it there (the dialog asked before replacing), once.
  std::mutex dump_mu_;
  std::set<std::string> dump_destinations_;
};

}  // namespace brume::services
