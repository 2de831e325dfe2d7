// Opening the metadata database: schema, migrations, connection settings, protection levels.
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "store/fixture.h"
#include "store/schema.h"

namespace brume::store::testing {
namespace {

namespace fs = std::filesystem;

// Checks what Store::Open does to a database file, depending on the schema version it finds, and
// how the opened store then behaves. The schema cases build a file at a chosen version from the
// base script and the first migrations, open and close it, and inspect the result with connections
// of their own, through the helpers here and QueryFile. Later cases cover odd file names,
// protection levels, ids, cancellation and concurrent saves. The inspecting helpers read the file
// and not the store, so they see what was really written.
std::set<std::string> Names(const std::string& db, const std::string& type) {
  std::set<std::string> out;
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  // The name filter drops SQLite's own objects, such as the automatic indexes behind primary keys,
  // so that tests can list exactly what the scripts create.
  sqlite3_prepare_v2(handle, "SELECT name FROM sqlite_master WHERE type=? AND name NOT LIKE 'sqlite_%'", -1, &stmt,
                     nullptr);
  sqlite3_bind_text(stmt, 1, type.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return out;
}

std::vector<std::string> Columns(const std::string& db, const std::string& table) {
  std::vector<std::string> out;
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle, ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW)
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return out;
}

// An unknown table yields no rows and so gives false, not an error; a check for an absent column
// also passes when the table itself is absent.
bool HasColumn(const std::string& db, const std::string& table, const std::string& column) {
  auto columns = Columns(db, table);
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// A database file at a given schema version, built from the same scripts Open runs.
void MakeDatabaseAt(const std::string& db, int version, const std::string& extra_sql = "") {
  std::string sql(internal::BaseSchema());
  auto migrations = internal::Migrations();
  // Migration i takes a file from version i to i + 1, so version 3 runs entries 0, 1 and 2, and
  // version 0 runs the base script alone. The version must not exceed the number of migrations.
  for (int i = 0; i < version; ++i) sql += std::string(migrations[i]) + "\n";
  sql += extra_sql;
  // The version is stamped by hand, because Open decides from it which migrations are still due.
  sql += "\nPRAGMA user_version = " + std::to_string(version) + ";";
  ExecFile(db, sql);
}

class OpenTest : public ::testing::Test {
 protected:
  std::string Db() const { return dir_.File("brume.db"); }
  // Closes the store again at once, so that the file can be inspected or changed by other
  // connections. The returned handle only serves to check success or the error.
  Result<std::shared_ptr<Store>> Open() {
    auto store = Store::Open(Db());
    if (store) {
      EXPECT_TRUE((*store)->Close().has_value());
    }
    return store;
  }
  EnvOverride keychain_{"BRUME_KEYCHAIN", "off"};
  TempDir dir_;
};

TEST_F(OpenTest, NewFileGetsEveryTableAndVersion6) {
  ASSERT_TRUE(Open().has_value());
  EXPECT_EQ(QueryFile(Db(), "PRAGMA user_version"), "6");
  // Compared as whole sets, so an extra table fails the test as well as a missing one.
  EXPECT_EQ(Names(Db(), "table"),
            (std::set<std::string>{"connections", "instances", "snapshots", "query_history", "settings", "favorites",
                                   "change_entries", "saved_queries", "connection_folders"}));
  EXPECT_EQ(Names(Db(), "index"), (std::set<std::string>{"snapshots_instance", "history_time", "favorites_conn",
                                                         "change_entries_conn", "saved_queries_conn"}));
  // This list is ordered: columns added by migrations stand after the original ones, and a changed
  // script order shows here.
  EXPECT_EQ(Columns(Db(), "connections"),
            (std::vector<std::string>{"id",         "name",         "kind",       "env",       "host",     "port",
                                      "username",   "password_enc", "database",   "file_path", "ssl_mode", "ssh_json",
                                      "created_at", "updated_at",   "protection", "params",    "srv",      "group_name",
                                      "color",      "sort_order",   "icon",       "tls_json"}));
  EXPECT_EQ(Columns(Db(), "instances").size(), 12u);
  EXPECT_EQ(Columns(Db(), "change_entries").size(), 15u);
  // WAL mode is recorded in the file itself, so a separate connection sees it after the store has
  // closed.
  EXPECT_EQ(QueryFile(Db(), "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(fs::exists(dir_.File(".secret-key")));

  // Opening again runs only the idempotent base script.
  ExecFile(Db(), "INSERT INTO settings(key,value) VALUES('k','v')");
  ASSERT_TRUE(Open().has_value());
  EXPECT_EQ(QueryFile(Db(), "PRAGMA user_version"), "6");
  EXPECT_EQ(QueryFile(Db(), "SELECT value FROM settings WHERE key='k'"), "v");
}

TEST_F(OpenTest, Version3GetsTheLaterMigrations) {
  MakeDatabaseAt(Db(), 3,
                 "INSERT INTO connections (id,name,kind,created_at,updated_at) VALUES ('a','A','sqlite',1,1);");
  // Confirms the starting point: the column must come from the migrations that Open runs, not from
  // the helper.
  EXPECT_FALSE(HasColumn(Db(), "connections", "icon"));
  auto opened = Open();
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  EXPECT_EQ(QueryFile(Db(), "PRAGMA user_version"), "6");
  EXPECT_TRUE(Names(Db(), "table").contains("connection_folders"));
  EXPECT_TRUE(HasColumn(Db(), "connections", "icon"));
  // The row was inserted before the column existed, so this value is the default that the
  // migration gives to old rows.
  EXPECT_EQ(QueryFile(Db(), "SELECT tls_json FROM connections WHERE id='a'"), "{}");
}

// A new store is built beside its place and moved in whole; what a crash left there while
// building one is thrown away, and a store already in place is never replaced.
TEST_F(OpenTest, NewStoreIsMovedInWhole) {
  struct Case {
    std::string name;
    std::string left_aside;  // the text of a brume.db.new an earlier start left behind
  };
  const std::vector<Case> cases = {{"nothing left", ""}, {"a half-built file left", "not a database"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir.File("brume.db");
    if (!c.left_aside.empty()) {
      // The temporary stream is closed at the end of the statement, so the text is on disk before
      // the store opens.
      std::ofstream(db + ".new") << c.left_aside;
      std::ofstream(db + ".new-journal") << c.left_aside;
    }
    auto opened = Store::Open(db);
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    ASSERT_TRUE((*opened)->Close().has_value());
    EXPECT_EQ(QueryFile(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryFile(db, "PRAGMA user_version"), "6");
    EXPECT_TRUE(Names(db, "table").contains("connection_folders"));
    // Only the owner may read and write, mode 0600. The mask limits the comparison to the
    // permission bits.
    EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Neither the file the store was built in nor its journals may stay behind, whether they came
    // from this start or an earlier one.
    for (const char* suffix : {".new", ".new-journal", ".new-wal"}) EXPECT_FALSE(fs::exists(db + suffix)) << suffix;
  }
  // Opened again, the store in place keeps what it holds.
  MakeDatabaseAt(Db(), 6, "INSERT INTO settings(key, value) VALUES('kept', 'yes');");
  ASSERT_TRUE(Open().has_value());
  EXPECT_EQ(QueryFile(Db(), "SELECT value FROM settings WHERE key='kept'"), "yes");
}

TEST_F(OpenTest, LaterVersionIsLeftUntouched) {
  // A base schema without any migration, then marked as version 9, which is above the 6 that Open
  // migrates to. If Open ran the migrations anyway, change_entries and protection would appear.
  MakeDatabaseAt(Db(), 0, "CREATE TABLE future_things (x TEXT);");
  ExecFile(Db(), "PRAGMA user_version = 9");
  ASSERT_TRUE(Open().has_value());
  EXPECT_EQ(QueryFile(Db(), "PRAGMA user_version"), "9");
  EXPECT_FALSE(Names(Db(), "table").contains("change_entries"));
  EXPECT_FALSE(HasColumn(Db(), "connections", "protection"));
  EXPECT_TRUE(Names(Db(), "table").contains("future_things"));
}

TEST_F(OpenTest, FailingMigrationKeepsLastCommittedVersion) {
  struct Case {
    std::string name;
    int version;
    std::string conflict;  // an object the next migrations will collide with
    std::string error;
    std::string version_after;
    std::string column_absent;  // a column of the failed migration, rolled back
  };
  // Each migration commits on its own. The first row fails at once and stays at 0. The second
  // starts at 3, commits the step to 4, then fails on the step to 5 because icon already exists,
  // so the file is left at 4.
  const std::vector<Case> cases = {
      {"first migration", 0, "CREATE TABLE change_entries (id INTEGER);",
       "migrate metadata db: table change_entries already exists", "0", "protection"},
      {"after one committed step", 3, "ALTER TABLE connections ADD COLUMN icon TEXT;",
       "migrate metadata db: duplicate column name: icon", "4", "tls_json"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string db = dir.File("brume.db");
    MakeDatabaseAt(db, c.version, c.conflict);
    auto opened = Store::Open(db);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().Message(), c.error) << c.name;
    EXPECT_EQ(QueryFile(db, "PRAGMA user_version"), c.version_after) << c.name;
    // The version alone would not show a half-applied step; the missing column shows that no part
    // of it stayed.
    EXPECT_FALSE(HasColumn(db, "connections", c.column_absent)) << c.name;
  }
}

TEST_F(OpenTest, PathWithUriCharactersOpensThatFile) {
  // Read as a URI, the "?" would start parameters, the "#" a fragment, and "%41" would become "A".
  // The paths here are absolute, so even "file:named.db" does not begin with the scheme; the next
  // test covers that.
  for (const std::string name : {"odd?mode=ro#frag.db", "50%20 and %41.db", "file:named.db"}) {
    TempDir dir;
    const std::string db = dir.File(name);
    auto store = Store::Open(db);
    ASSERT_TRUE(store.has_value()) << name << ": " << store.error().Message();
    Connection c;
    c.name = "x";
    ASSERT_TRUE((*store)->SaveConnection(Context(), c).has_value());
    ASSERT_TRUE((*store)->Close().has_value());
    EXPECT_EQ(QueryFile(db, "SELECT name FROM connections"), "x") << name;
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.Path())) files.insert(entry.path().filename().string());
    // The exact listing shows that no file was made under a decoded or shortened name, and that
    // closing left no WAL files behind.
    EXPECT_EQ(files, (std::set<std::string>{name, ".secret-key"})) << name;
  }
}

TEST_F(OpenTest, RelativePathStartingWithFileScheme) {
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the file is checked by its absolute path.
  auto cwd = fs::current_path();
  fs::current_path(dir_.Path());
  // Taken as a URI this would be an in-memory database and nothing would reach the disk; the row
  // read back below shows it was used as a plain file name.
  auto store = Store::Open("file:brume.db?mode=memory");
  ASSERT_TRUE(store.has_value()) << store.error().Message();
  Connection c;
  c.name = "x";
  EXPECT_TRUE((*store)->SaveConnection(Context(), c).has_value());
  EXPECT_TRUE((*store)->Close().has_value());
  fs::current_path(cwd);
  EXPECT_EQ(QueryFile(dir_.File("file:brume.db?mode=memory"), "SELECT name FROM connections"), "x");
  // For a path without a folder part, the key file goes to the directory that was current when the
  // store opened.
  EXPECT_TRUE(fs::exists(dir_.File(".secret-key")));
}

TEST_F(OpenTest, UnopenableFileFails) {
  // A folder stands where the database should be, so something exists at the path but cannot be
  // opened as a file.
  fs::create_directory(dir_.File("folder.db"));
  EXPECT_FALSE(Store::Open(dir_.File("folder.db")).has_value());
}

TEST(ProtectionTest, Levels) {
  struct Case {
    std::string level;
    std::string env;
    bool valid;
    int rank;
    std::string effective;
  };
  // A valid level wins over the environment, so "open" on production stays open. An empty or
  // unknown level falls back to it: production gives locked, staging confirm, others open.
  // Matching is case-sensitive, so "Locked" on staging is invalid and ends as confirm, and
  // "Production" counts as an ordinary environment.
  const std::vector<Case> cases = {
      {"", "production", true, 0, "locked"},   {"", "staging", true, 0, "confirm"},
      {"", "local", true, 0, "open"},          {"", "Production", true, 0, "open"},
      {"open", "production", true, 0, "open"}, {"confirm", "local", true, 1, "confirm"},
      {"locked", "local", true, 2, "locked"},  {"Locked", "staging", false, 0, "confirm"},
      {"readonly", "", false, 0, "open"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidProtection(c.level), c.valid) << c.level;
    // Rank 0 stands for open but also for empty and unknown levels, so the rank alone does not
    // tell whether a level is valid.
    EXPECT_EQ(ProtectionRank(c.level), c.rank) << c.level;
    EXPECT_EQ(EffectiveProtection(c.level, c.env), c.effective) << c.level << "/" << c.env;
  }
}

TEST(NewIDTest, TwelveLowerHexCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewID();
    ASSERT_EQ(id.size(), 12u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    seen.insert(id);
  }
  // Twelve hex characters give 16^12 possible ids, so a repeat among 200 points to a broken
  // generator and not to chance.
  EXPECT_EQ(seen.size(), 200u);
}

class StoreAccessTest : public StoreTest {
 protected:
  // Fills in only the name and hands the result back unchecked, so callers can expect failure as
  // well as success.
  Result<Connection> Save(const Context& ctx, std::string name) {
    Connection c;
    c.name = std::move(name);
    return store_->SaveConnection(ctx, c);
  }
};

TEST_F(StoreAccessTest, CancelledContextAndClosedStore) {
  // The cancelled context is derived from ctx_, which itself stays usable for the second half of
  // the test.
  auto [cancelled, cancel] = WithCancel(ctx_);
  cancel();
  auto result = Save(cancelled, "k");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(kCancelled));
  EXPECT_FALSE(store_->ListConnections(cancelled).has_value());
  // The refused save must not have left a row behind; an error after writing would be caught here.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM connections"), "0");

  // TearDown closes the store once more and requires success, so closing twice has to be allowed.
  ASSERT_TRUE(store_->Close().has_value());
  // Uses the live context, so the failure can only come from the store being closed.
  EXPECT_FALSE(Save(ctx_, "k").has_value());
  EXPECT_FALSE(store_->ListConnections(ctx_).has_value());
}

TEST_F(StoreAccessTest, ConcurrentCallersAreSerialised) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // run. It makes the names distinct, such as "k3-7".
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_TRUE(Save(ctx_, "k" + std::to_string(t) + "-" + std::to_string(i)).has_value());
      }
    });
  }
  // Destroying a jthread joins it, so this waits for all the saves; the count could otherwise run
  // too early. 8 threads with 25 saves each make 200 rows, and a lost or refused write would lower
  // that.
  threads.clear();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM connections"), "200");
}

}  // namespace
}  // namespace brume::store::testing
