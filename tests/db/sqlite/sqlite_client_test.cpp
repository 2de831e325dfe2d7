// The SQLite client and the generic client under it, on real database files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "db/generic.h"
#include "db/session_manager.h"
#include "db/sqlite/sqlite.h"
#include "support/servers.h"
#include "support/wait.h"

namespace brume::db {
namespace {

using testing::TempDir;

// Gives a test its own new database file and a client on it. The client is declared after the
// directory, so it is destroyed first and lets go of the file before the directory object ends.
class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("brume-sqlite");
    Config cfg;
    cfg.kind = "sqlite";
    // NewFile rather than File, because opening refuses a path where no file exists.
    cfg.file_path = dir_->NewFile("test.db");
    auto c = OpenSQLite(Context::Background(), cfg);
    ASSERT_TRUE(c) << c.error().Message();
    client_ = std::move(*c);
  }

  // Runs setup SQL directly on the database handle, past the result handling of Execute. A failed
  // ASSERT in here leaves this helper only, not the calling test.
  void Exec(std::string_view sql) {
    auto r = client_->DB().Exec(Context::Background(), sql, {});
    ASSERT_TRUE(r) << r.error().Message() << " in " << sql;
  }

  // Checks just that the call as a whole worked. A failing statement is reported in the error
  // field of its own result, so tests look at that field themselves.
  std::vector<QueryResult> Run(std::string_view sql, int64_t limit = 100) {
    auto r = client_->Execute(Context::Background(), sql, limit);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r ? *r : std::vector<QueryResult>{};
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<SqlClient> client_;
};

TEST(SQLiteOpen, PathRules) {
  TempDir dir("brume-sqlite");
  Config cfg;
  cfg.kind = "sqlite";
  // No file path has been set yet, so this is the case of an empty choice.
  auto empty = OpenSQLite(Context::Background(), cfg);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "choose a SQLite database file");

  cfg.file_path = dir.File("missing/sub.db");
  auto missing = OpenSQLite(Context::Background(), cfg);
  ASSERT_FALSE(missing);
  // The missing folder is reported before the missing file, and by its own path rather than that
  // of the database.
  EXPECT_EQ(missing.error().Message(), "folder does not exist: " + dir.File("missing"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

  // "~/" is the home folder (a temporary one here).
  std::filesystem::create_directories(dir.Path() / "home" / "data");
  const char* old_home = std::getenv("HOME");
  // The text is copied before setenv runs, because the pointer from getenv may no longer be valid
  // once the variable changes.
  std::string saved = old_home ? old_home : "";
  setenv("HOME", (dir.Path() / "home").c_str(), 1);
  cfg.file_path = "~/data/app.db";
  // Opened twice: without the file, to see the expanded path in the error, and again once an empty
  // file is there.
  auto absent = OpenSQLite(Context::Background(), cfg);
  std::ofstream((dir.Path() / "home" / "data" / "app.db").string()).close();
  auto home = OpenSQLite(Context::Background(), cfg);
  // HOME is put back before the first ASSERT on these results, since a failing ASSERT returns at
  // once and would leave later tests with the temporary home.
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Message(), "file not found: " + (dir.Path() / "home" / "data" / "app.db").string());
  ASSERT_TRUE(home) << home.error().Message();
  // SQLite takes an empty file as a valid database with no tables.
  auto tables = (*home)->ListTables(Context::Background());
  ASSERT_TRUE(tables);
  EXPECT_TRUE(tables->empty());
}

// A mistyped path fails and leaves nothing behind; the file is made only on purpose.
TEST(SQLiteOpen, MissingFileIsNotCreated) {
  TempDir dir("brume-sqlite");
  Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = dir.File("notse.sqlite");
  auto opened = OpenSQLite(Context::Background(), cfg);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Message(), "file not found: " + cfg.file_path);
  EXPECT_FALSE(std::filesystem::exists(cfg.file_path));
  // The connection test must follow the same rule as a real open and also leave no file behind.
  auto tested = db::Test(Context::Background(), cfg);
  ASSERT_FALSE(tested);
  EXPECT_NE(tested.error().Message().find("file not found"), std::string::npos) << tested.error().Message();
  EXPECT_FALSE(std::filesystem::exists(cfg.file_path));
}

// Characters that mean something in a URI stay part of the file name.
TEST(SQLiteOpen, PathWithURICharacters) {
  TempDir dir("brume-sqlite");
  // Read as a URI, "?" would begin the query, "#" the fragment, and "%41" would decode to "A".
  for (std::string name : {"a?mode=ro.db", "b#frag.db", "c%41.db", "file:d.db"}) {
    Config cfg;
    cfg.kind = "sqlite";
    cfg.file_path = dir.NewFile(name);
    auto c = OpenSQLite(Context::Background(), cfg);
    ASSERT_TRUE(c) << name << ": " << c.error().Message();
    // A write is needed to tell the difference: with mode=ro taken as an option, creating a table
    // would fail.
    ASSERT_TRUE((*c)->DB().Exec(Context::Background(), "CREATE TABLE t(x)", {})) << name;
    (*c)->Close();
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / name)) << name;
  }
  // These are the names that would appear if the path were cut at "?" or "#", or if "%41" were
  // decoded.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "a"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "b"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "cA.db"));
}

// An in-memory database is shared by every pooled connection of its client, survives
// discarded connections, and belongs to that client alone.
TEST(SQLiteOpen, InMemory) {
  Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = ":memory:";
  auto c = OpenSQLite(Context::Background(), cfg);
  ASSERT_TRUE(c) << c.error().Message();
  auto r = (*c)->Execute(Context::Background(), "CREATE TABLE m(x); INSERT INTO m VALUES (1), (2)", 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->back().error, "");
  // The recursion has no end, so the 100 ms limit is what stops it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  auto stopped =
      (*c)->Execute(ctx, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT COUNT(*) FROM c", 1);
  // The call succeeds and the cancellation appears in the statement's own result, as other
  // statement errors do.
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)[0].error, "Query cancelled");
  // With no connection left open, the rows read next can't have been kept alive by a pooled
  // connection.
  EXPECT_EQ((*c)->Pool().OpenCount(), 0);
  auto page = (*c)->TableData(Context::Background(), {"main", "m", 0, 10, {}, ""});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->total, 2);
  auto other = OpenSQLite(Context::Background(), cfg);
  ASSERT_TRUE(other);
  // A second client with the same ":memory:" path sees no table m, so the path doesn't name a
  // shared database.
  EXPECT_TRUE((*other)->ListTables(Context::Background())->empty());
}

TEST(SQLiteOpen, NotADatabase) {
  TempDir dir("brume-sqlite");
  std::string path = dir.File("junk.db");
  FILE* f = fopen(path.c_str(), "w");
  fputs("this is certainly not a database file, it is plain text that goes on for a while......", f);
  fclose(f);
  Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = path;
  // SQLite itself opens files lazily and notices bad content at the first read, so OpenSQLite has
  // to touch the content for the error to appear here rather than at the first query.
  auto c = OpenSQLite(Context::Background(), cfg);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Message().find("not a database"), std::string::npos) << c.error().Message();
}

TEST_F(SQLiteTest, ListTablesSkipsInternalNames) {
  // AUTOINCREMENT makes SQLite create its internal table sqlite_sequence, which must stay out of
  // the list.
  Exec(
      "CREATE TABLE b(x); CREATE TABLE a(x); CREATE VIEW v AS SELECT 1; CREATE TABLE sqlitex(x);"
      "CREATE TABLE sqlite(x); CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT)");
  auto tables = client_->ListTables(Context::Background());
  ASSERT_TRUE(tables);
  std::vector<std::string> names;
  for (const auto& t : *tables) {
    names.push_back(t.name + ":" + t.type);
    EXPECT_EQ(t.schema, "main");
    // -1 means that no row estimate is known.
    EXPECT_EQ(t.rowEstimate, -1);
  }
  // "sqlite" + any one character is hidden (also sqlite_sequence); "sqlite" alone is not.
  EXPECT_EQ(names, (std::vector<std::string>{"a:table", "b:table", "sqlite:table", "t:table", "v:view"}));
  auto dbs = client_->ListDatabases(Context::Background());
  ASSERT_TRUE(dbs);
  EXPECT_EQ(*dbs, std::vector<std::string>{"main"});
}

TEST_F(SQLiteTest, ExecuteScripts) {
  Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  // Nothing but comments is an error of the whole call, not an empty list of results.
  auto none = client_->Execute(Context::Background(), "-- nothing\n/* here */", 10);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "nothing to execute");

  auto r = Run("INSERT INTO t(name) VALUES ('a'),('b'); INSERT INTO nope VALUES (1); INSERT INTO t(name) VALUES ('c')");
  // The script stops at the first failure: results for the first insert and the failed one, none
  // for the third statement.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].error, "");
  EXPECT_EQ(r[0].command, "INSERT");
  EXPECT_EQ(r[0].rowsAffected, 2);
  EXPECT_FALSE(r[0].hasRows);
  // A statement that returns no rows has no columns at all, unlike the empty SELECT below, which
  // still reports its two.
  EXPECT_FALSE(r[0].columns.has_value());
  EXPECT_NE(r[1].error.find("no such table: nope"), std::string::npos) << r[1].error;
  auto count = Run("SELECT COUNT(*) FROM t");
  ASSERT_EQ(count.size(), 1u);
  // The count is 2, so the first insert was kept although a later statement of the same script
  // failed.
  EXPECT_EQ(count[0].rows[0][0], "2");  // the third statement never ran

  auto empty = Run("SELECT * FROM t WHERE id < 0");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0].hasRows);
  EXPECT_TRUE(empty[0].rows.empty());
  ASSERT_TRUE(empty[0].columns);
  EXPECT_EQ(empty[0].columns->size(), 2u);
  // The declared type INTEGER is reported in lower case.
  EXPECT_EQ((*empty[0].columns)[0].type, "integer");

  // A transaction left open by a script is rolled back before the connection is reused.
  Run("BEGIN; INSERT INTO t(name) VALUES ('z')");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t")[0].rows[0][0], "2");

  // INSERT ... RETURNING yields rows.
  auto ret = Run("INSERT INTO t(name) VALUES ('r') RETURNING id");
  ASSERT_EQ(ret.size(), 1u);
  EXPECT_TRUE(ret[0].hasRows);
  EXPECT_EQ(ret[0].rows.size(), 1u);
}

TEST_F(SQLiteTest, RowLimitAndTruncation) {
  Exec("CREATE TABLE n(x INTEGER)");
  Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 11) INSERT INTO n SELECT x FROM c");
  // Limit 11 on 11 rows isn't truncated while 10 is, so the flag says that a further row existed,
  // not merely that the limit was reached. 0 means no limit.
  struct Case {
    int64_t limit;
    size_t rows;
    bool truncated;
  } cases[] = {{11, 11, false}, {10, 10, true}, {0, 11, false}, {1, 1, true}};
  for (const auto& c : cases) {
    auto r = Run("SELECT x FROM n ORDER BY x", c.limit);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rows.size(), c.rows) << c.limit;
    EXPECT_EQ(r[0].truncated, c.truncated) << c.limit;
    // For a query this counts the rows handed out, so limit 10 gives 10 and not 11.
    EXPECT_EQ(r[0].rowsAffected, static_cast<int64_t>(c.rows)) << c.limit;
  }
}

TEST_F(SQLiteTest, CellText) {
  Exec("CREATE TABLE v(i INTEGER, f REAL, b BLOB, t TEXT, d DATE, dt DATETIME, ok BOOLEAN, n TEXT)");
  Exec("INSERT INTO v VALUES (42, 1000000.0, x'ff00', 'héllo', '2024-02-03', '2024-02-03 04:05:06.120', 1, NULL)");
  Exec("INSERT INTO v VALUES (-7, 0.00001, x'6869', '', '2024-02-03', '2024-02-03 04:05:06', 0, 'x')");
  auto r = Run("SELECT * FROM v ORDER BY i DESC");
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].rows.size(), 2u);
  // Sorting by i descending puts the row with 42 in a and the one with -7 in b.
  Row a = r[0].rows[0], b = r[0].rows[1];
  EXPECT_EQ(a[0], "42");
  // Large and small numbers switch to exponent form: 1000000.0 reads 1e+06 and 0.00001 reads
  // 1e-05.
  EXPECT_EQ(a[1], "1e+06");
  EXPECT_EQ(a[2], "0xff00");
  EXPECT_EQ(a[3], "héllo");
  EXPECT_EQ(a[4], "2024-02-03");
  // Trailing zeros of the fraction are dropped: .120 becomes .12, and a time without a fraction
  // gets no point.
  EXPECT_EQ(a[5], "2024-02-03 04:05:06.12");
  // SQLite stores the integer 1; the declared type BOOLEAN is what turns it into "true".
  EXPECT_EQ(a[6], "true");
  // NULL is an empty optional, so it can't be confused with an empty text.
  EXPECT_EQ(a[7], std::nullopt);
  EXPECT_EQ(b[1], "1e-05");
  EXPECT_EQ(b[2], "0x6869") << "a blob shows its bytes, also when they read as text";
  EXPECT_EQ(b[5], "2024-02-03 04:05:06");
  EXPECT_EQ(b[6], "false");
}

// Pages of a table without a key follow its rowid (under whichever alias no column hides);
// a view has no row identity, so its order is said to be loose. Every row is seen once.
TEST_F(SQLiteTest, PagesWithoutKeyFollowTheRowid) {
  Exec("CREATE TABLE nokey(score INTEGER, name TEXT)");
  // x % 4 leaves four scores with 250 rows each, so ties reach across pages of 100. Without the
  // rowid as a second sort key, a row could show up on two pages or on none.
  Exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 1000) "
      "INSERT INTO nokey SELECT x % 4, 'n' || x FROM c");
  // A column named rowid hides that alias, so the statement has to use _rowid_ instead.
  Exec("CREATE TABLE shadow(rowid TEXT, v INTEGER)");
  Exec("CREATE VIEW nokey_v AS SELECT * FROM nokey");
  std::set<std::string> seen;
  for (int page = 0; page < 10; page++) {
    auto data = client_->TableData(Context::Background(), {"main", "nokey", page, 100, {{"score", false}}, ""});
    ASSERT_TRUE(data) << data.error().Message();
    EXPECT_TRUE(data->stableOrder);
    for (const auto& row : data->rows) seen.insert(*row[1]);
  }
  // Ten pages of 100 give 1000 different names; a repeated row would make the set smaller.
  EXPECT_EQ(seen.size(), 1000u);
  struct Case {
    std::string table;
    std::string sql;
    bool stable;
  } cases[] = {
      {"nokey", "SELECT * FROM \"nokey\" ORDER BY \"score\" ASC, rowid ASC LIMIT 5 OFFSET 0", true},
      {"shadow", "SELECT * FROM \"shadow\" ORDER BY \"score\" ASC, _rowid_ ASC LIMIT 5 OFFSET 0", true},
      {"nokey_v", "SELECT * FROM \"nokey_v\" ORDER BY \"score\" ASC LIMIT 5 OFFSET 0", false},
  };
  for (const auto& c : cases) {
    // The shadow table has no score column: there only the statement sent is looked at.
    std::string sent;
    // The last argument receives the statement text, which can be compared even where the page's
    // result isn't looked at.
    auto data = client_->TableData(Context::Background(), {"main", c.table, 0, 5, {{"score", false}}, ""}, &sent);
    EXPECT_EQ(sent, c.sql);
    if (c.table != "shadow") {
      ASSERT_TRUE(data) << data.error().Message();
      EXPECT_EQ(data->stableOrder, c.stable) << c.table;
    }
  }
}

// The type steers how a date shows: the same DateTime gives just the day for "date" and day and
// time for "timestamp". Its last field counts microseconds, so 120000 prints .12 and 1 prints
// .000001. Bytes with a NUL are built with an explicit length, because a plain C string would end
// there.
TEST(FormatValue, Rules) {
  struct Case {
    Value v;
    std::string type;
    Cell want;
  } cases[] = {
      {std::monostate{}, "", std::nullopt},
      {int64_t{-12}, "", "-12"},
      {true, "", "true"},
      {123456.0, "", "123456"},
      {1234567.0, "", "1.234567e+06"},
      {0.0001, "", "0.0001"},
      {0.5, "", "0.5"},
      {1e21, "", "1e+21"},
      {Bytes{"\xc3\xa9"}, "", "0xc3a9"},  // bytes that read as text are still bytes
      {Bytes{std::string("\x00", 1)}, "blob", "0x00"},
      {Bytes{""}, "blob", "0x"},
      {Bytes{std::string("\x00\x01\xfe", 3)}, "", "0x0001fe"},
      {DateTime{2024, 1, 2, 3, 4, 5, 0}, "date", "2024-01-02"},
      {DateTime{2024, 1, 2, 3, 4, 5, 0}, "timestamp", "2024-01-02 03:04:05"},
      {DateTime{2024, 1, 2, 3, 4, 5, 120000}, "DATETIME", "2024-01-02 03:04:05.12"},
      {DateTime{2024, 1, 2, 3, 4, 5, 1}, "DATETIME", "2024-01-02 03:04:05.000001"},
      {std::string("text"), "", "text"},
  };
  // An absent cell is printed as NULL in the message, so a failing case can be told from the
  // others by its expected text.
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.v, c.type), c.want) << c.want.value_or("NULL");
}

TEST_F(SQLiteTest, TableDataPagingAndCounts) {
  Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL)");
  Exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 10) "
      "INSERT INTO t SELECT x, 'n' || x FROM c");
  // By position: schema, table, page counted from 0, page size, sort columns with a descending
  // flag, and a filter in SQL.
  TableDataRequest req{"main", "t", 0, 200, {}, ""};
  auto page = client_->TableData(Context::Background(), req);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 10u);
  EXPECT_EQ(page->total, 10);
  EXPECT_TRUE(page->totalExact);
  EXPECT_EQ(page->primaryKey, std::vector<std::string>{"id"});
  EXPECT_TRUE(page->editable);
  // Without a requested sort the primary key gives the order, which makes the pages stable.
  EXPECT_EQ(page->sql, "SELECT * FROM \"t\" ORDER BY \"id\" ASC LIMIT 200 OFFSET 0");
  EXPECT_TRUE(page->stableOrder);
  ASSERT_EQ(page->columns.size(), 2u);
  EXPECT_TRUE(page->columns[0].primaryKey);
  EXPECT_EQ(page->columns[1].type, "text");
  EXPECT_FALSE(page->columns[1].nullable);

  // Later pages are counted (the estimate is unknown for SQLite).
  req = {"main", "t", 1, 3, {{"id", true}}, ""};
  page = client_->TableData(Context::Background(), req);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->sql, "SELECT * FROM \"t\" ORDER BY \"id\" DESC LIMIT 3 OFFSET 3");
  // Descending ids run from 10 to 1. Page 0 would hold 10, 9 and 8, so page 1 starts at 7.
  EXPECT_EQ(page->rows.front()[0], "7");
  EXPECT_EQ(page->total, 10);
  EXPECT_TRUE(page->totalExact);

  req = {"main", "t", 0, 2, {}, "id > 5"};
  page = client_->TableData(Context::Background(), req);
  ASSERT_TRUE(page);
  // The total counts the filtered rows, ids 6 to 10, although the page itself holds just two.
  EXPECT_EQ(page->total, 5);

  // Page size and page are normalised.
  struct Norm {
    int page, size;
    // Size 0 becomes the default 200, 50000 is cut to 10000, and page -3 counts as page 0.
    std::string tail;
  } norms[] = {{0, 0, "LIMIT 200 OFFSET 0"}, {0, 50000, "LIMIT 10000 OFFSET 0"}, {-3, 5, "LIMIT 5 OFFSET 0"}};
  for (const auto& n : norms) {
    auto p = client_->TableData(Context::Background(), {"main", "t", n.page, n.size, {}, ""});
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->sql.ends_with(n.tail)) << p->sql;
  }

  // The page statement runs read-only.
  auto bad = client_->TableData(Context::Background(), {"main", "nope", 0, 10, {}, ""});
  ASSERT_FALSE(bad);
  // A missing table gets a message of the client's own, not the engine's "no such table".
  EXPECT_EQ(bad.error().Message(), "table nope not found");
  auto write = client_->TableData(Context::Background(),
                                  {"main", "t", 0, 10, {}, "(SELECT 1 FROM pragma_user_version) = 1 OR 1=1"});
  EXPECT_TRUE(write);
}

// A count that outlives its time limit is stopped in the engine; the page still arrives.
TEST_F(SQLiteTest, CountTimeLimit) {
  // LIMIT lets the page stop after 50 rows, but a count has to reach the end of the view, which
  // doesn't exist.
  Exec("CREATE VIEW endless AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c");
  auto start = Clock::now();
  auto page = client_->TableData(Context::Background(), {"main", "endless", 0, 50, {}, ""});
  auto took = Clock::now() - start;
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 50u);
  // -1 with totalExact false tells the caller that the total is unknown, as opposed to an empty
  // table.
  EXPECT_EQ(page->total, -1);
  EXPECT_FALSE(page->totalExact);
  // The lower bound shows that the count was really given its time and not skipped.
  EXPECT_GE(took, std::chrono::milliseconds(2400));
  EXPECT_LT(took, std::chrono::seconds(30));  // stopped by its limit: the count alone never ends
  // A filter that matches all rows changes nothing: the filtered count has no end either.
  auto filtered = client_->TableData(Context::Background(), {"main", "endless", 0, 50, {}, "x > 0"});
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->total, -1);
  // The interrupted connections were closed, not reused in an unknown state.
  EXPECT_LE(client_->Pool().OpenCount(), 4);
  EXPECT_TRUE(client_->Ping(Context::Background()));
}

// True while another connection reads the file: a statement that reads holds a shared lock
// for as long as it runs, so an exclusive lock is refused.
bool SomeoneReads(const std::string& file) {
  sqlite3* probe = nullptr;
  // Opened without the create flag, so probing a wrong path makes no file. SQLite may hand out a
  // handle even when opening fails, which is why it is closed on that path too.
  if (sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(probe);
    return false;
  }
  // No busy timeout is set on this connection, so a held lock gives SQLITE_BUSY at once instead of
  // waiting. The probe relies on the rollback journal: in WAL mode readers don't block an
  // exclusive transaction.
  const int rc = sqlite3_exec(probe, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  // Gives the lock back if it was obtained. If BEGIN was refused there is no transaction, and the
  // error of this ROLLBACK is of no interest.
  sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(probe);
  return rc == SQLITE_BUSY;
}

TEST_F(SQLiteTest, CancelStopsTheStatement) {
  Exec("CREATE TABLE seed(x INTEGER)");
  Exec("INSERT INTO seed VALUES (1)");
  const std::string file = dir_->File("test.db");
  // An idle connection in the pool holds no lock. This must be false now, or the wait below would
  // prove nothing.
  ASSERT_FALSE(SomeoneReads(file));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Endless, and it reads a table, so that its shared lock shows it running.
  auto run = std::async(std::launch::async, [&, ctx = ctx] {
    return client_->Execute(
        ctx, "WITH RECURSIVE c(x) AS (SELECT x FROM seed UNION ALL SELECT x+1 FROM c) SELECT COUNT(*) FROM c", 10);
  });
  // Cancelling before the statement runs would test a different path, so the cancel waits until
  // the read lock is seen.
  ASSERT_TRUE(testing::WaitUntil([&] { return SomeoneReads(file); })) << "the statement never started";
  cancel();
  // Uncancelled, the statement never ends.
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the cancel did not stop it";
  auto r = run.get();
  // The cancel counts as an error of the statement, not of the call, so there is one result to
  // look at.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].error, "Query cancelled");
  EXPECT_EQ(client_->Pool().OpenCount(), 0);  // discarded, not back in the pool
  // With the pool empty, this needs a new connection, which shows that the client is still usable
  // after the cancel.
  EXPECT_EQ(Run("SELECT 1")[0].rows[0][0], "1");
}

TEST_F(SQLiteTest, StreamReadsEveryRowReadOnly) {
  Exec("CREATE TABLE s(x INTEGER)");
  Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 5000) INSERT INTO s SELECT x FROM c");
  int64_t seen = 0, sum = 0;
  // The request asks for page 3 with 10 rows, but a stream ignores paging: x > 10 leaves 4990 of
  // the 5000 rows, and all of them arrive. Sort and filter do apply.
  auto r = client_->Stream(Context::Background(), {"main", "s", 3, 10, {{"x", true}}, "x > 10"},
                           [&](const std::vector<Column>& cols, const Row& row) -> Result<void> {
                             EXPECT_EQ(cols.size(), 1u);
                             if (seen == 0) {
                               // Sorted descending, so the first row is the largest value.
                               EXPECT_EQ(row[0], "5000");
                             }
                             seen++;
                             sum += std::stoll(*row[0]);
                             return {};
                           });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(seen, 4990);
  int stop_after = 0;
  auto stopped = client_->Stream(Context::Background(), {"main", "s", 0, 0, {}, ""},
                                 [&](const std::vector<Column>&, const Row&) -> Result<void> {
                                   // An error returned by the callback ends the reading and
                                   // becomes the result of Stream. The counter stays at 3, so no
                                   // further row was delivered.
                                   if (++stop_after == 3) return Fail("enough");
                                   return {};
                                 });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "enough");
  EXPECT_EQ(stop_after, 3);
  // query_only was switched back off on the connection used.
  EXPECT_EQ(Run("INSERT INTO s VALUES (1)")[0].error, "");
}

TEST_F(SQLiteTest, WriteTransactions) {
  Exec("CREATE TABLE w(id INTEGER PRIMARY KEY, v TEXT)");
  auto tx = client_->BeginWrite(Context::Background());
  ASSERT_TRUE(tx);
  auto r = (*tx)->Run(Context::Background(), "INSERT INTO w(v) VALUES ('a') RETURNING id", 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.rows.size(), 1u);
  auto q = (*tx)->Query(Context::Background(), "SELECT COUNT(*) FROM w");
  ASSERT_TRUE(q);
  // The query runs inside the transaction and sees its insert before any commit.
  EXPECT_EQ(q->rows[0][0], "1");
  // The SQLite client answers 0 here even after an insert; the new key came from RETURNING above.
  EXPECT_EQ(*client_->LastInsertID(Context::Background(), **tx), 0);
  ASSERT_TRUE((*tx)->Rollback(Context::Background()));
  // Read outside the transaction: the rollback removed the row, although its statement had
  // succeeded.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM w")[0].rows[0][0], "0");

  tx = client_->BeginWrite(Context::Background());
  ASSERT_TRUE(tx);
  EXPECT_EQ((*tx)->Run(Context::Background(), "INSERT INTO w(v) VALUES ('b')", 0).rowsAffected, 1);
  ASSERT_TRUE((*tx)->Commit(Context::Background()));
  EXPECT_EQ(Run("SELECT COUNT(*) FROM w")[0].rows[0][0], "1");
  EXPECT_TRUE(*client_->Transactional(Context::Background(), "main", "w"));
  auto changes = client_->BuildChanges(ChangeSet{"main", "w", {"id"}, {}, {{}}, {}});
  ASSERT_TRUE(changes);
  // The change set holds one new row with no values. SQLite accepts no empty column list, so the
  // row is written with DEFAULT VALUES.
  EXPECT_EQ((*changes)[0], "INSERT INTO \"w\" DEFAULT VALUES");
}

TEST_F(SQLiteTest, Structure) {
  // The key has two columns, so the order of its columns can be checked in the foreign key, the
  // primary key and the completion.
  Exec("CREATE TABLE parent(a INT, b INT, PRIMARY KEY (a, b))");
  Exec(
      "CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE, pa INT, pb INT DEFAULT 0, "
      "FOREIGN KEY (pa, pb) REFERENCES parent(a, b) ON DELETE CASCADE);;  ");
  Exec("CREATE INDEX items_lower ON items(lower(code), pa)");
  Exec("CREATE TRIGGER t1 AFTER DELETE ON Items BEGIN DELETE FROM parent; END");
  Exec("CREATE TABLE keyed(id INT PRIMARY KEY, v TEXT)");
  Exec("CREATE VIEW iv AS SELECT id FROM items;");
  // pb isn't given and defaults to 0, so both items refer to the parent row (1, 0).
  Exec("INSERT INTO parent VALUES (1, 0); INSERT INTO items(code, pa) VALUES ('x', 1), ('y', 1)");

  auto s = client_->TableStructure(Context::Background(), "main", "items");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->type, "table");
  ASSERT_EQ(s->columns.size(), 4u);
  EXPECT_TRUE(s->columns[0].autoIncrement);
  EXPECT_TRUE(s->columns[0].primaryKey);
  EXPECT_EQ(s->columns[3].default_value, "0");
  EXPECT_EQ(s->columns[1].default_value, std::nullopt);
  ASSERT_GE(s->indexes.size(), 3u);
  // An INTEGER PRIMARY KEY is the rowid itself and has no index in SQLite, so the client adds this
  // entry, and puts it first.
  EXPECT_EQ(s->indexes[0].name, "PRIMARY");
  EXPECT_EQ(s->indexes[0].method, "rowid");
  EXPECT_EQ(s->indexes[0].definition, "PRIMARY KEY (\"id\")");
  bool saw_unique = false, saw_expr = false;
  for (const auto& idx : s->indexes) {
    // The index behind UNIQUE has no SQL text of its own, so a description takes its place; "u" is
    // SQLite's origin code for a unique constraint.
    if (idx.definition == "(automatic index for u constraint)") saw_unique = true;
    if (idx.name == "items_lower") {
      saw_expr = true;
      // An expression has no column name, so a placeholder keeps its position in the list.
      EXPECT_EQ(idx.columns, (std::vector<std::string>{"<expr>", "pa"}));
    }
  }
  EXPECT_TRUE(saw_unique);
  EXPECT_TRUE(saw_expr);
  ASSERT_EQ(s->foreignKeys.size(), 1u);
  // The constraint was declared without a name; the one shown is made from the table name and a
  // number.
  EXPECT_EQ(s->foreignKeys[0].name, "fk_items_0");
  EXPECT_EQ(s->foreignKeys[0].columns, (std::vector<std::string>{"pa", "pb"}));
  EXPECT_EQ(s->foreignKeys[0].refColumns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s->foreignKeys[0].onDelete, "CASCADE");
  // No action was declared for updates, and SQLite reports its default.
  EXPECT_EQ(s->foreignKeys[0].onUpdate, "NO ACTION");
  ASSERT_TRUE(s->triggers);
  ASSERT_EQ(s->triggers->size(), 1u);
  EXPECT_EQ((*s->triggers)[0].timing, "AFTER");
  EXPECT_EQ((*s->triggers)[0].event, "DELETE");
  EXPECT_TRUE((*s->triggers)[0].definition.ends_with("END;"));
  EXPECT_TRUE(s->ddl.starts_with("CREATE TABLE items("));
  // The setup script ended in two semicolons and blanks, yet the DDL closes the table with exactly
  // one, followed by an empty line.
  EXPECT_NE(s->ddl.find("DEFAULT 0, FOREIGN KEY (pa, pb) REFERENCES parent(a, b) ON DELETE CASCADE);\n\n"),
            std::string::npos)
      << s->ddl;
  EXPECT_NE(s->ddl.find("CREATE INDEX items_lower ON items(lower(code), pa);"), std::string::npos);
  // The trigger names its table "Items": found by the trigger list (any case), not by
  // the DDL text, which matches the stored table name exactly.
  EXPECT_TRUE(s->ddl.ends_with("pa);\n")) << s->ddl;
  ASSERT_TRUE(s->info);
  EXPECT_EQ(s->info->engine, "SQLite");
  EXPECT_EQ(s->info->charset, "UTF-8");
  EXPECT_EQ(s->info->rowCount, 2);
  // Two rows were inserted with ids 1 and 2, so this is the next value to be given, not the last
  // one used.
  EXPECT_EQ(s->info->autoIncrement, 3);
  EXPECT_GT(s->info->dataBytes, 0);  // dbstat is compiled into Debian's SQLite
  EXPECT_EQ(s->info->totalBytes, s->info->dataBytes + s->info->indexBytes);

  auto keyed = client_->TableStructure(Context::Background(), "main", "keyed");
  ASSERT_TRUE(keyed);
  // INT PRIMARY KEY, unlike INTEGER PRIMARY KEY, is no alias of the rowid. It gets a real
  // automatic index, so no rowid entry is added for it.
  EXPECT_FALSE(keyed->columns[0].autoIncrement);
  ASSERT_EQ(keyed->indexes.size(), 1u);
  EXPECT_TRUE(keyed->indexes[0].primary);
  EXPECT_EQ(keyed->indexes[0].definition, "(automatic index for pk constraint)");
  EXPECT_EQ(keyed->info->autoIncrement, -1);

  auto view = client_->TableStructure(Context::Background(), "main", "iv");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->type, "view");
  EXPECT_EQ(view->ddl, "CREATE VIEW iv AS SELECT id FROM items;\n");
  // A view is neither counted nor measured, and -1 says so.
  EXPECT_EQ(view->info->rowCount, -1);
  EXPECT_EQ(view->info->dataBytes, -1);

  auto pk = client_->PrimaryKey(Context::Background(), "main", "parent");
  ASSERT_TRUE(pk);
  EXPECT_EQ(*pk, (std::vector<std::string>{"a", "b"}));

  auto completion = client_->Completion(Context::Background());
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->defaultSchema, "main");
  // Completion is a map from schema to table or view to its column names, in the order of their
  // declaration.
  EXPECT_EQ(completion->schemas["main"]["parent"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(completion->schemas["main"]["iv"], std::vector<std::string>{"id"});

  Json j = *s;
  // A column without a default is written as null. An unset owner is left out altogether, while an
  // unknown size stays in the output as -1.
  EXPECT_TRUE(j["columns"][1]["default"].is_null());
  EXPECT_EQ(j["info"]["engine"], "SQLite");
  EXPECT_FALSE(j["info"].contains("owner"));
  EXPECT_EQ(j["info"]["freeBytes"], -1);
}

// The pool never opens more than its limit; callers wait for a free connection.
TEST_F(SQLiteTest, PoolLimit) {
  Exec("CREATE TABLE p(x)");
  std::vector<std::jthread> workers;
  std::atomic<int> failures{0};
  // Twelve callers for at most four connections, so some have to wait for one to be returned; none
  // of them may fail because of that.
  for (int i = 0; i < 12; i++) {
    workers.emplace_back([&] {
      auto r = client_->Execute(Context::Background(),
                                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 200000) "
                                "SELECT COUNT(*) FROM c",
                                10);
      if (!r || (*r)[0].error != "") failures++;
      // Checked inside the workers as well, because after the join the number of connections could
      // already have dropped.
      EXPECT_LE(client_->Pool().OpenCount(), 4);
    });
  }
  // Destroying a jthread joins it, so all workers are done before the failures are read and the
  // client is closed.
  workers.clear();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(client_->Pool().OpenCount(), 4);
  client_->Close();
  auto closed = client_->Execute(Context::Background(), "SELECT 1", 1);
  ASSERT_FALSE(closed);
  // A closed client answers with an error instead of opening a new connection.
  EXPECT_EQ(closed.error().Message(), "database is closed");
}

}  // namespace
}  // namespace brume::db
