// The DuckDB client and catalogue over the stand-in program, on real DuckDB files and in
// memory: browsing, pages and counts, structure, completion, editor runs and cancellation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "db/duckdb/duckdb.h"
#include "db/session_manager.h"
#include "support/duckdb_standin.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using testing::DuckDBStandIn;
using testing::ScopedEnv;
using testing::TempDir;
using testing::UseDuckDBStandIn;

// The parent context for calls that are not meant to be cancelled. The cancellation test derives
// its own context from it, so cancelling there leaves later calls on this one working.
const Context kBg = Context::Background();

// Runs each parameterised test twice, on a file and in memory, against the same tables. googletest
// builds a new fixture for each test, and SetUp opens a new database in it, so a test may change
// rows or add tables without disturbing the others. Expected values in the tests, such as 250
// people or the list of six tables and views, depend on what SetUp creates: a change there must be
// carried into them.
class DuckDBClient : public ::testing::TestWithParam<bool> {
 protected:
  bool InMemory() const { return GetParam(); }

  // The checks here are fatal on purpose: when SetUp fails fatally, googletest skips the test
  // body, so the tests can use client_ without asking whether it was opened.
  void SetUp() override {
    Config cfg;
    cfg.kind = "duckdb";
    cfg.file_path = InMemory() ? ":memory:" : dir_.File("shop.duckdb");
    auto c = OpenDuckDB(kBg, cfg);
    ASSERT_TRUE(c) << c.error().Message();
    client_ = std::move(*c);
    // Order matters: orders refers to people, names reads people, sales.items needs its schema and
    // counters needs its sequence. The end of range is exclusive, so range(1, 251) gives ids 1 to
    // 250. The note column gets an explicit NULL, so its default 'none' is not used in these rows.
    for (const char* sql : {
             "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT DEFAULT 'none')",
             "INSERT INTO people SELECT i, 'p' || i, NULL FROM range(1, 251) t(i)",
             "CREATE TABLE pairs (a INTEGER, b TEXT, PRIMARY KEY (a, b))",
             // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
             "CREATE TABLE orders (id INTEGER PRIMARY KEY, person INTEGER REFERENCES people (id), "
             "total DECIMAL(10, 2))",
             "CREATE INDEX orders_total ON orders (total)",
             "CREATE VIEW names AS SELECT name FROM people",
             "CREATE SCHEMA sales",
             "CREATE TABLE sales.items (sku TEXT)",
             "CREATE SEQUENCE serial",
             "CREATE TABLE counters (id INTEGER DEFAULT nextval('serial'), v INTEGER)",
         }) {
      auto r = client_->DB().Exec(kBg, sql, {});
      ASSERT_TRUE(r) << sql << ": " << r.error().Message();
    }
  }

  TempDir dir_{"brume-duckdb"};
  UseDuckDBStandIn program_;
  testing::DuckDBTrace trace_;
  std::unique_ptr<SqlClient> client_;
};

// Bool() supplies false and then true; the lambda turns them into readable suffixes, so a failure
// shows which kind of database it came from.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, DuckDBClient, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InMemory" : "File"; });

TEST_P(DuckDBClient, Browse) {
  EXPECT_EQ(client_->Kind(), "duckdb");
  // The name of a file database is the file name without its extension: shop.duckdb gives "shop".
  EXPECT_EQ(client_->Database(), InMemory() ? "memory" : "shop");
  EXPECT_TRUE(client_->ServerVersion().starts_with("v")) << client_->ServerVersion();
  auto databases = client_->ListDatabases(kBg);
  ASSERT_TRUE(databases) << databases.error().Message();
  EXPECT_EQ(*databases, std::vector<std::string>{client_->Database()});

  auto tables = client_->ListTables(kBg);
  ASSERT_TRUE(tables) << tables.error().Message();
  // Each entry is flattened to "schema.name:type", so one comparison checks the schema, the kind
  // and the order, which is by schema and then by name. The index and the sequence made in SetUp
  // must not show up.
  std::vector<std::string> names;
  for (const auto& t : *tables) names.push_back(t.schema + "." + t.name + ":" + t.type);
  EXPECT_EQ(names, (std::vector<std::string>{"main.counters:table", "main.names:view", "main.orders:table",
                                             "main.pairs:table", "main.people:table", "sales.items:table"}));
  // Entry 1 is the view main.names; -1 stands for a row estimate that is not available, as opposed
  // to 0 rows.
  EXPECT_EQ(tables->at(1).rowEstimate, -1);
}

TEST_P(DuckDBClient, PagesAndCounts) {
  struct Case {
    TableDataRequest request;
    size_t rows;
    const char* first_id;
    int64_t total;
  };
  // Pages count from 0: page 1 of 100 skips 100 rows and starts at id 101, and page 2 has the 50
  // that remain of 250. In the fourth case the filter leaves ids 241 to 250 and the sort is
  // descending, so the first is 250; the total is 10 because it counts the filtered rows, not the
  // table. A null first_id marks a case without rows.
  const Case cases[] = {
      {{"", "people", 0, 100, {}, ""}, 100, "1", 250},
      {{"main", "People", 1, 100, {}, ""}, 100, "101", 250},  // names match in any letter case
      {{"", "people", 2, 100, {}, ""}, 50, "201", 250},
      {{"", "people", 0, 5, {{"id", true}}, "id > 240"}, 5, "250", 10},
      {{"", "pairs", 0, 100, {}, ""}, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.table + " page " + std::to_string(c.request.page) + " " + c.request.where);
    auto page = client_->TableData(kBg, c.request);
    ASSERT_TRUE(page) << page.error().Message();
    // Fatal, because row 0 is read next and a page with too few rows would be indexed out of
    // range.
    ASSERT_EQ(page->rows.size(), c.rows);
    if (c.first_id) {
      EXPECT_EQ(page->rows[0][0], std::string(c.first_id));
    }
    EXPECT_EQ(page->total, c.total);
    EXPECT_TRUE(page->totalExact);
    EXPECT_TRUE(page->editable);
  }
  // Values arrive as text whatever the column type, so the integer id is "1", while SQL NULL is an
  // empty optional and not the word NULL.
  auto page = client_->TableData(kBg, {"", "people", 0, 3, {}, ""});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->columns.size(), 3u);
  EXPECT_EQ(page->columns[0].type, "integer");
  EXPECT_TRUE(page->columns[0].primaryKey);
  EXPECT_EQ(page->columns[1].type, "varchar");
  EXPECT_EQ(page->rows[0], (Row{"1", "p1", std::nullopt}));
  EXPECT_EQ(page->primaryKey, std::vector<std::string>{"id"});

  auto missing = client_->TableData(kBg, {"", "nothing", 0, 10, {}, ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "table nothing not found");
}

// A table without a key pages by its rowid; a view says its order is loose. Blobs show
// their bytes as hex, printable or not.
TEST_P(DuckDBClient, PageOrderAndBlobs) {
  // i % 3 gives 300 rows only three different scores, so sorting by score alone would leave ties
  // that could move between pages. The CASE has no ELSE: row 1 gets the blob and the others get
  // NULL.
  for (const char* sql : {
           "CREATE TABLE loose (score INTEGER, b BLOB)",
           "INSERT INTO loose SELECT i % 3, CASE WHEN i = 1 THEN '\\x00A\\x5C''\"'::BLOB END FROM range(1, 301) t(i)",
       }) {
    auto r = client_->DB().Exec(kBg, sql, {});
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }
  auto sorted = client_->TableData(kBg, {"", "loose", 0, 5, {{"score", false}}, ""});
  ASSERT_TRUE(sorted) << sorted.error().Message();
  // The rowid is added after the requested column to break ties, which is what lets the page claim
  // a stable order.
  EXPECT_EQ(sorted->sql, "SELECT * FROM \"loose\" ORDER BY \"score\" ASC, rowid ASC LIMIT 5 OFFSET 0");
  EXPECT_TRUE(sorted->stableOrder);
  auto view = client_->TableData(kBg, {"", "names", 0, 5, {}, ""});
  ASSERT_TRUE(view) << view.error().Message();
  // A view has no rowid to fall back on, so no ORDER BY is added and the result must say that its
  // order is not stable.
  EXPECT_EQ(view->sql, "SELECT * FROM \"names\" LIMIT 5 OFFSET 0");
  EXPECT_FALSE(view->stableOrder);
  auto first = client_->TableData(kBg, {"", "loose", 0, 1, {}, ""});
  ASSERT_TRUE(first) << first.error().Message();
  // After C++ and SQL unescaping the blob is five bytes: 00, the letter A (41), a backslash (5c),
  // a single quote (27) and a double quote (22). The doubled quote in the SQL is one byte here.
  EXPECT_EQ(first->rows.at(0).at(1), "0x00415c2722");
}

TEST_P(DuckDBClient, Structure) {
  // An empty schema with a name in the wrong case must still find main.people, and the result
  // reports the schema that was found.
  auto people = client_->TableStructure(kBg, "", "PEOPLE");
  ASSERT_TRUE(people) << people.error().Message();
  EXPECT_EQ(people->schema, "main");
  EXPECT_EQ(people->type, "table");
  ASSERT_EQ(people->columns.size(), 3u);
  EXPECT_TRUE(people->columns[0].primaryKey);
  EXPECT_FALSE(people->columns[1].nullable);
  EXPECT_EQ(people->columns[2].default_value, "'none'");
  ASSERT_FALSE(people->indexes.empty());
  // The primary key is listed as an index of its own, ahead of the others, so code that walks the
  // indexes meets it at position 0.
  EXPECT_EQ(people->indexes[0].name, "PRIMARY");
  EXPECT_EQ(people->indexes[0].definition, "PRIMARY KEY (\"id\")");
  ASSERT_TRUE(people->info);
  EXPECT_EQ(people->info->engine, "DuckDB");
  EXPECT_EQ(people->info->rowCount, 250);
  // The trigger list is set but empty, which differs from a list that is absent.
  ASSERT_TRUE(people->triggers);
  EXPECT_TRUE(people->triggers->empty());
  EXPECT_TRUE(people->ddl.starts_with("CREATE TABLE people")) << people->ddl;
  EXPECT_TRUE(people->ddl.ends_with(");\n")) << people->ddl;

  auto pairs = client_->TableStructure(kBg, "main", "pairs");
  ASSERT_TRUE(pairs);
  // A key over two columns is one index with both names in key order, and both columns carry the
  // key flag.
  ASSERT_EQ(pairs->indexes.size(), 1u);
  EXPECT_EQ(pairs->indexes[0].columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(pairs->indexes[0].primary && pairs->indexes[0].unique);
  EXPECT_TRUE(pairs->columns[0].primaryKey && pairs->columns[1].primaryKey);

  auto orders = client_->TableStructure(kBg, "", "orders");
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->foreignKeys.size(), 1u);
  // The constraint was declared without a name, so the test fixes just the prefix of the name
  // reported for it.
  EXPECT_TRUE(orders->foreignKeys[0].name.starts_with("fk_orders_")) << orders->foreignKeys[0].name;
  EXPECT_EQ(orders->foreignKeys[0].columns, std::vector<std::string>{"person"});
  EXPECT_EQ(orders->foreignKeys[0].refTable, "people");
  EXPECT_EQ(orders->foreignKeys[0].refColumns, std::vector<std::string>{"id"});
  // Position 0 is the primary key again, which puts orders_total at 1. Its CREATE INDEX statement
  // follows the table's own text after a blank line.
  ASSERT_EQ(orders->indexes.size(), 2u);
  EXPECT_EQ(orders->indexes[1].name, "orders_total");
  EXPECT_EQ(orders->indexes[1].columns, std::vector<std::string>{"total"});
  EXPECT_NE(orders->ddl.find("\n\nCREATE INDEX orders_total ON orders"), std::string::npos) << orders->ddl;
  EXPECT_EQ(orders->columns[2].type, "decimal(10,2)");

  auto view = client_->TableStructure(kBg, "", "names");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->type, "view");
  EXPECT_EQ(view->info->rowCount, -1);
  EXPECT_EQ(view->ddl, "CREATE VIEW \"names\" AS SELECT \"name\" FROM people;\n");

  auto counters = client_->TableStructure(kBg, "", "counters");
  ASSERT_TRUE(counters);
  // The column is no key; its default, nextval on a sequence, is what makes it count as
  // auto-increment.
  EXPECT_TRUE(counters->columns[0].autoIncrement);
  auto items = client_->TableStructure(kBg, "sales", "items");
  ASSERT_TRUE(items);
  EXPECT_EQ(items->schema, "sales");
  // An empty schema does not search everywhere: items exists in sales alone, so asking without the
  // schema must fail.
  EXPECT_FALSE(client_->TableStructure(kBg, "", "items"));
}

TEST_P(DuckDBClient, Completion) {
  auto c = client_->Completion(kBg);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->defaultSchema, "main");
  EXPECT_EQ(c->schemas["main"]["people"], (std::vector<std::string>{"id", "name", "note"}));
  EXPECT_EQ(c->schemas["main"]["names"], std::vector<std::string>{"name"});
  EXPECT_EQ(c->schemas["sales"]["items"], std::vector<std::string>{"sku"});
}

TEST_P(DuckDBClient, EditorRuns) {
  // The last argument caps the returned rows at 2. The first statement matches three rows, so it
  // returns two and is marked truncated. The UPDATE changes ids 1 and 2, and the later GROUP BY
  // relies on it: the group 'x' holds 2 rows and NULLS LAST keeps it ahead of the NULL group. The
  // INSERT returns a row because of RETURNING.
  auto r = client_->Execute(kBg,
                            "FROM people WHERE id <= 3;\n"
                            "UPDATE people SET note = 'x' WHERE id < 3;\n"
                            "SUMMARIZE pairs;\n"
                            "SELECT note, count(*) AS n FROM people GROUP BY note ORDER BY note NULLS LAST;\n"
                            "INSERT INTO pairs VALUES (1, 'a') RETURNING *",
                            2);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 5u);
  for (const auto& result : *r) EXPECT_EQ(result.error, "") << result.statement;
  EXPECT_TRUE((*r)[0].hasRows);
  EXPECT_EQ((*r)[0].rows.size(), 2u);
  EXPECT_TRUE((*r)[0].truncated);
  EXPECT_EQ((*r)[1].rowsAffected, 2);
  EXPECT_TRUE((*r)[2].hasRows);
  EXPECT_EQ((*r)[3].rows[0], (Row{"x", "2"}));
  EXPECT_EQ((*r)[4].rows[0], (Row{"1", "a"}));

  // The call as a whole succeeds; a refused statement carries its error in its own result, next to
  // that of the statement before it.
  auto refused = client_->Execute(kBg, "SELECT 1;\n.shell echo hi", 10);
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->size(), 2u);
  EXPECT_EQ((*refused)[1].error,
            "a line beginning with \".\" is a command of the DuckDB program, not SQL; Brume does not send it");

  auto wrong = client_->Execute(kBg, "SELECT nope FROM people", 10);
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->at(0).error.find("nope"), std::string::npos) << wrong->at(0).error;
}

// The program counts no changed rows for CREATE TABLE … AS: the rows are those of the new table.
TEST_P(DuckDBClient, CreateTableAsReportsItsRows) {
  struct Case {
    const char* sql;
    int64_t rows;
  };
  // The cases share one database and run in order. The fourth finds the table made by the first,
  // creates nothing and so reports 0, not 1 or 20000. The second mixes lower case, a quoted name
  // and a query that starts with FROM; a plain CREATE TABLE has no rows to report.
  const Case cases[] = {
      {"CREATE TABLE copied AS SELECT range AS i FROM range(20000)", 20000},
      {"create or replace temp table \"Odd Name\" as from people where id <= 7", 7},
      {"CREATE TABLE sales.few (n) AS SELECT 1", 1},
      {"CREATE TABLE IF NOT EXISTS copied AS SELECT 1", 0},
      {"CREATE TABLE made_empty (x INTEGER)", 0},
  };
  for (const Case& c : cases) {
    auto r = client_->Execute(kBg, c.sql, 10);
    ASSERT_TRUE(r) << c.sql << ": " << r.error().Message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].error, "") << c.sql;
    EXPECT_EQ((*r)[0].rowsAffected, c.rows) << c.sql;
  }
}

TEST_P(DuckDBClient, CancellingALongQueryKeepsTheData) {
  auto [ctx, cancel] = WithCancel(kBg);
  // Execute blocks this thread, so the cancel has to come from another. The wait is checked with
  // EXPECT, not ASSERT, so cancel() is still called when the wait fails and the query is not left
  // to run on.
  std::jthread canceller([this, &cancel] {
    // Cancelled once the program runs it (if it never does, the run below shows why).
    EXPECT_TRUE(trace_.WaitRunning(testing::kLongDuckDBQuery)) << trace_.Text();
    cancel();
  });
  auto r = client_->Execute(ctx, testing::kLongDuckDBQuery, 10);
  canceller.join();
  ASSERT_TRUE(r) << r.error().Message();
  // Cancellation is reported in the statement's result, not as a failed call. The count that
  // follows matters most in memory, where ending the program to stop the query would lose the 250
  // rows.
  EXPECT_EQ(r->at(0).error, kQueryCancelled);
  auto page = client_->TableData(kBg, {"", "people", 0, 10, {}, ""});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->total, 250);
}

TEST(DuckDBOpen, FindingTheProgram) {
  TempDir dir("brume-duckdb");
  // Points the lookup of an installed copy at an empty directory, so that a real installation on
  // the machine cannot change the results.
  ScopedEnv home("BRUME_HOME", dir.Path().string());
  const std::string standin = DuckDBStandIn();
  {
    ScopedEnv named("BRUME_DUCKDB", standin);
    EXPECT_EQ(DuckDBBinary(), standin);
  }
  {
    // A command on the search path is used as written.
    ScopedEnv path("PATH", std::filesystem::path(standin).parent_path().string() + ":/usr/bin:/bin");
    ScopedEnv named("BRUME_DUCKDB", "duckdb");
    EXPECT_EQ(DuckDBBinary(), "duckdb");
    // No file path is set, and the client opens an in-memory database.
    Config cfg;
    cfg.kind = "duckdb";
    auto c = OpenDuckDB(kBg, cfg);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ((*c)->Database(), "memory");
  }

  // This setting stays in force to the end of the test. The copy found at the end is therefore
  // accepted although the variable still names a program that does not exist.
  ScopedEnv named("BRUME_DUCKDB", dir.File("no-such-program"));
  EXPECT_EQ(DuckDBBinary(), "");
  Config cfg;
  cfg.kind = "duckdb";
  auto missing = OpenDuckDB(kBg, cfg);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "brume:duckdb-missing DuckDB isn't installed yet");

  // The installed copy counts only with execute permission.
  const auto installed = dir.Path() / "bin" / "duckdb" / "2.0.1" / "duckdb";
  std::filesystem::create_directories(installed.parent_path());
  // The copy may take over the permissions of its source, so the mode is set explicitly both ways
  // below.
  std::filesystem::copy_file(standin, installed);
  ::chmod(installed.c_str(), 0644);
  EXPECT_EQ(DuckDBBinary(), "");
  ::chmod(installed.c_str(), 0755);
  EXPECT_EQ(DuckDBBinary(), installed.string());
}

TEST(DuckDBOpen, PathRules) {
  TempDir dir("brume-duckdb");
  UseDuckDBStandIn program;
  // Opening a database creates the file but not its folder, so data has to exist first.
  std::filesystem::create_directories(dir.Path() / "home" / "data");
  ScopedEnv home("HOME", (dir.Path() / "home").string());
  Config cfg;
  cfg.kind = "duckdb";
  // The spaces around the path are dropped and "~" becomes HOME; the file check below shows that
  // it landed in the test's own home.
  cfg.file_path = "  ~/data/app.duckdb ";
  auto c = OpenDuckDB(kBg, cfg);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ((*c)->Database(), "app");
  (*c)->Close();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "home" / "data" / "app.duckdb"));

  cfg.file_path = "~/nothere/app.duckdb";
  auto missing = OpenDuckDB(kBg, cfg);
  ASSERT_FALSE(missing);
  // The message gives the expanded folder, not the "~" that was typed.
  EXPECT_EQ(missing.error().Message(), "folder does not exist: " + (dir.Path() / "home" / "nothere").string());

  // A file that is no DuckDB database: the program's own error.
  const std::string junk = dir.File("junk.duckdb");
  FILE* f = fopen(junk.c_str(), "w");
  fputs("plain text, certainly not a database file; long enough to have a header..........", f);
  fclose(f);
  cfg.file_path = junk;
  // The failure comes from opening, before a statement is sent by the caller. Just a fragment of
  // the message is compared, since the wording is the program's.
  auto bad = OpenDuckDB(kBg, cfg);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("unable to open database"), std::string::npos) << bad.error().Message();
}

// A DuckDB session opens no tunnel, whatever its saved settings say, and its client is the
// DuckDB client.
TEST(DuckDBOpen, Sessions) {
  TempDir dir("brume-duckdb");
  UseDuckDBStandIn program;
  Config cfg;
  cfg.kind = "duckdb";
  cfg.file_path = dir.File("s.duckdb");
  // The flag is on without any other SSH setting, and Open must succeed all the same.
  cfg.ssh.enabled = true;
  Manager sessions;
  auto session = sessions.Open(kBg, Target{"conn:duck", "duck", "local", cfg});
  ASSERT_TRUE(session) << session.error().Message();
  auto client = sessions.Client(kBg, "conn:duck", "");
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->conn->Kind(), "duckdb");
  EXPECT_EQ(client->conn->Database(), "s");
  // Asked by its own name (or any), the session gives its one client: a second program
  // could not open the file.
  auto named = sessions.Client(kBg, "conn:duck", "s");
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_EQ(named->conn, client->conn);
  // Connecting again replaces the session, although the file admits one program only.
  auto again = sessions.Open(kBg, Target{"conn:duck", "duck", "local", cfg});
  ASSERT_TRUE(again) << again.error().Message();
  auto replaced = sessions.Client(kBg, "conn:duck", "");
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_NE(replaced->conn, client->conn);
  // Listing tables makes the new client do real work on the file, which shows that the old one has
  // let go of it.
  EXPECT_TRUE(replaced->conn->ListTables(kBg));
  sessions.CloseAll();
}

// A reconnect that fails keeps the session that worked: a new file is tried beside the old
// session; the same file, which admits one program, is let go first and opened again.
TEST(DuckDBOpen, FailedReconnectKeepsTheWorkingSession) {
  TempDir dir("brume-duckdb");
  UseDuckDBStandIn program;
  Config cfg;
  cfg.kind = "duckdb";
  cfg.file_path = dir.File("keep.duckdb");
  Manager sessions;
  ASSERT_TRUE(sessions.Open(kBg, Target{"conn:duck", "duck", "local", cfg}));
  auto first = sessions.Client(kBg, "conn:duck", "");
  ASSERT_TRUE(first) << first.error().Message();
  // The value 7 is what later checks look for. This line checks the call alone; an error inside a
  // statement would show up as "no rows" from works().
  ASSERT_TRUE(first->conn->Execute(kBg, "CREATE TABLE kept (x INTEGER); INSERT INTO kept VALUES (7)", 10));

  // Looks the client up anew on each call, so it tests the session as it stands after a failed
  // Open. Each way to fail returns its own text, which the comparison with "7" then prints.
  auto works = [&] {
    auto client = sessions.Client(kBg, "conn:duck", "");
    if (!client) return std::string("lookup: ") + client.error().Message();
    auto r = client->conn->Execute(kBg, "SELECT x FROM kept", 10);
    if (!r || r->empty() || !r->back().error.empty() || r->back().rows.empty()) return std::string("no rows");
    return r->back().rows[0][0].value_or("NULL");
  };

  // Another file whose folder is missing: the old session was never touched.
  Config elsewhere = cfg;
  elsewhere.file_path = dir.File("missing/other.duckdb");
  auto moved = sessions.Open(kBg, Target{"conn:duck", "duck", "local", elsewhere});
  ASSERT_FALSE(moved);
  EXPECT_EQ(works(), "7");
  auto same = sessions.Client(kBg, "conn:duck", "");
  ASSERT_TRUE(same);
  // The same client object shows that the session was kept, not closed and opened again.
  EXPECT_EQ(same->conn, first->conn);

  // The same file, with a program that fails to start this once: the old session lets go
  // and comes back.
  std::string marker = dir.File("fail-once");
  std::string wrapper = dir.File("duckdb-once");
  {
    std::ofstream script(wrapper);
    script << "#!/bin/sh\nif [ -e '" << marker << "' ]; then rm -f '" << marker
           << "'; echo 'cannot start' >&2; exit 3; fi\nexec '" << DuckDBStandIn() << "' \"$@\"\n";
  }
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  // Set after the first session is open, so the wrapper affects just the reconnect and the return
  // to the old settings.
  ScopedEnv use_wrapper("BRUME_DUCKDB", wrapper);
  std::ofstream(marker).close();
  auto again = sessions.Open(kBg, Target{"conn:duck", "duck", "local", cfg});
  ASSERT_FALSE(again);
  // The script removes the marker, so its absence proves that Open got as far as starting the
  // program and did not fail earlier. Reading 7 afterwards takes a second start, which the marker
  // no longer blocks.
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the new program was tried";
  EXPECT_EQ(works(), "7");
  sessions.CloseAll();
}

}  // namespace
}  // namespace brume::db
