#include "store/schema.h"

#include <array>

#include <fmt/format.h>

namespace brume::store::internal {

namespace {

// This is the layout of version 0 and stays as it is: later columns belong in a migration. IF NOT
// EXISTS skips a table that is already there without comparing columns, so a column added here
// would not reach existing files, and a new file would fail if a migration added it again.
constexpr std::string_view kBaseSchema = R"(
CREATE TABLE IF NOT EXISTS connections (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  env TEXT NOT NULL DEFAULT 'local',
  host TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 0,
  username TEXT NOT NULL DEFAULT '',
  password_enc TEXT NOT NULL DEFAULT '',
  database TEXT NOT NULL DEFAULT '',
  file_path TEXT NOT NULL DEFAULT '',
  ssl_mode TEXT NOT NULL DEFAULT '',
  ssh_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS instances (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  engine TEXT NOT NULL,
  version TEXT NOT NULL,
  bin_dir TEXT NOT NULL,
  port INTEGER NOT NULL,
  database TEXT NOT NULL,
  username TEXT NOT NULL,
  password_enc TEXT NOT NULL DEFAULT '',
  autostart INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS snapshots (
  id TEXT PRIMARY KEY,
  instance_id TEXT NOT NULL,
  name TEXT NOT NULL,
  database TEXT NOT NULL,
  file TEXT NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS snapshots_instance ON snapshots(instance_id, created_at DESC);
CREATE TABLE IF NOT EXISTS query_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conn_key TEXT NOT NULL,
  conn_name TEXT NOT NULL,
  database TEXT NOT NULL DEFAULT '',
  sql TEXT NOT NULL,
  duration_ms REAL NOT NULL DEFAULT 0,
  row_count INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  executed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS history_time ON query_history(executed_at DESC);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS favorites (
  conn_key TEXT NOT NULL,
  database TEXT NOT NULL DEFAULT '',
  schema_name TEXT NOT NULL DEFAULT '',
  table_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (conn_key, database, schema_name, table_name)
);
CREATE INDEX IF NOT EXISTS favorites_conn ON favorites(conn_key, database);
)";

// SQLite adds a NOT NULL column only with a non-null default, which the existing rows then take.
// An empty protection leaves the level to EffectiveProtection. These statements fail when run
// twice, so the stored version must keep them from repeating.
constexpr std::string_view kM0 = R"(ALTER TABLE connections ADD COLUMN protection TEXT NOT NULL DEFAULT '';
ALTER TABLE instances ADD COLUMN protection TEXT NOT NULL DEFAULT '';
CREATE TABLE change_entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conn_key TEXT NOT NULL,
  conn_name TEXT NOT NULL DEFAULT '',
  database TEXT NOT NULL DEFAULT '',
  env TEXT NOT NULL DEFAULT '',
  protection TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  revert_of INTEGER NOT NULL DEFAULT 0,
  reverted_by INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  summary TEXT NOT NULL DEFAULT '',
  undoable INTEGER NOT NULL DEFAULT 0,
  error_enc TEXT NOT NULL DEFAULT '',
  payload_enc TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX change_entries_conn ON change_entries(conn_key, created_at DESC);)";

constexpr std::string_view kM1 = R"(ALTER TABLE connections ADD COLUMN params TEXT NOT NULL DEFAULT '';
ALTER TABLE connections ADD COLUMN srv INTEGER NOT NULL DEFAULT 0;)";

constexpr std::string_view kM2 = R"(ALTER TABLE connections ADD COLUMN group_name TEXT NOT NULL DEFAULT '';
ALTER TABLE connections ADD COLUMN color TEXT NOT NULL DEFAULT '';
ALTER TABLE connections ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS saved_queries (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  conn_key TEXT NOT NULL DEFAULT '',
  database TEXT NOT NULL DEFAULT '',
  sql TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS saved_queries_conn ON saved_queries(conn_key, updated_at DESC);)";

constexpr std::string_view kM3 = R"(CREATE TABLE IF NOT EXISTS connection_folders (
  name TEXT PRIMARY KEY,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);)";

constexpr std::string_view kM4 = "ALTER TABLE connections ADD COLUMN icon TEXT NOT NULL DEFAULT '';";

// The default is an empty JSON object rather than an empty string, so existing rows hold text that
// parses.
constexpr std::string_view kM5 = "ALTER TABLE connections ADD COLUMN tls_json TEXT NOT NULL DEFAULT '{}';";

// The position is the version number, so new entries go at the end. Inserting, removing or
// reordering entries would make files skip a step or repeat one.
constexpr std::array<std::string_view, 6> kMigrations = {kM0, kM1, kM2, kM3, kM4, kM5};

}  // namespace

std::string_view BaseSchema() { return kBaseSchema; }

std::span<const std::string_view> Migrations() { return kMigrations; }

Result<void> UpdateSchema(Conn& conn) {
  bool created = false;
  BRUME_CHECK(conn.Transaction([&]() -> Result<void> {
    {
      // This must come before the base script, which would make the count non-zero. The inner
      // block finalizes the statement before the schema is changed.
      auto stmt = BRUME_TRY(conn.Prepare("SELECT count(*) FROM sqlite_schema"));
      created = BRUME_TRY(stmt.Step()) && stmt.Int(0) == 0;
    }
    BRUME_CHECK(conn.Exec(BaseSchema()));
    // Returning here commits the base script; the remaining steps run after it in their own
    // transactions.
    if (!created) return {};
    for (std::string_view migration : Migrations()) BRUME_CHECK(conn.Exec(migration));
    // With six migrations this stores 6, so Migrate finds nothing to do at the next open.
    return conn.Exec(fmt::format("PRAGMA user_version = {}", Migrations().size()));
  }));
  return created ? Result<void>() : Migrate(conn);
}

Result<void> Migrate(Conn& conn) {
  int64_t version = 0;
  {
    auto stmt = BRUME_TRY(conn.Prepare("PRAGMA user_version"));
    if (BRUME_TRY(stmt.Step())) version = stmt.Int(0);
  }
  const auto migrations = Migrations();
  // A file at version 4 runs kM4 and stores 5, then runs kM5 and stores 6. A version at or above
  // the number of migrations runs nothing and still succeeds.
  while (version < static_cast<int64_t>(migrations.size())) {
    BRUME_CHECK(conn.Transaction([&]() -> Result<void> {
      // If this step fails, its changes and its version number roll back together, while earlier
      // steps stay committed. The next open resumes at the failed step.
      BRUME_CHECK(conn.Exec(migrations[version]));
      return conn.Exec(fmt::format("PRAGMA user_version = {}", version + 1));
    }));
    ++version;
  }
  return {};
}

}  // namespace brume::store::internal
