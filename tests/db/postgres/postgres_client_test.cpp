// The PostgreSQL client against a real PostgreSQL 15 started by the test fixtures.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <libpq-fe.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/random.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/triggers.h"
#include "support/servers.h"
#include "support/wait.h"

namespace brume::db {
namespace {

using testing::PostgresServer;

// Runs setup SQL over a plain libpq connection.
void Admin(const std::string& conninfo, const std::string& sql) {
  // PQconnectdb hands back a connection object even when it fails, so the status check decides.
  // The ASSERT returns from this helper alone: the calling test goes on after the recorded
  // failure.
  PGconn* conn = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  // PQexec sends the whole string at once. Several statements in one string run as one implicit
  // transaction, so an error in one undoes those before it, and the result checked below is that
  // of the last command run.
  PGresult* r = PQexec(conn, sql.c_str());
  auto status = PQresultStatus(r);
  // Both statuses count as success because the last command may be DDL or a SELECT, as when
  // backends are terminated through this helper.
  EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQresultErrorMessage(r) << sql;
  PQclear(r);
  PQfinish(conn);
}

// Reads the first column of the first row as text. No rows, an SQL NULL and a failed statement all
// come back as "", so a caller that expects "" cannot tell them apart.
std::string AdminValue(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  // The value must be copied into the string before PQclear, which frees the memory PQgetvalue
  // points into.
  std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  PQfinish(conn);
  return v;
}

// Returns a fresh copy each time, so a test can break one field (password, ssl_mode, host) without
// touching the settings of other connections.
Config ConfigFor(const PostgresServer& pg, const std::string& database) {
  Config cfg = ServerConfig(pg, "postgres", database);
  cfg.ssl_mode = "disable";
  return cfg;
}

// One database serves the whole suite while each test opens its own client. Tables made by one
// test stay for the later ones, so table names must not clash between tests, and checks on lists
// must allow for additional tables in public.
class PostgresTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The NewID suffix keeps the database name apart
  // from that of other runs on the same shared server.
  static void SetUpTestSuite() {
    auto& pg = PostgresServer::Shared();
    db_ = "brume_pg_" + NewID();
    // CREATE DATABASE cannot run inside a transaction block, so it goes in a string of its own and
    // not with the statements that follow.
    Admin(pg.ConnInfo(), "CREATE DATABASE " + db_);
    // The tests count on these numbers: ten holds 11 rows, where flag is true for even ids and row
    // 11 is NULL apart from its key; slow holds 3000 rows for the timed count; huge stays empty,
    // so that its size can come from statistics alone.
    Admin(pg.ConnInfo(db_), R"(
      CREATE TABLE ten (id int PRIMARY KEY, name text, flag boolean);
      INSERT INTO ten SELECT g, 'n' || g, g % 2 = 0 FROM generate_series(1, 10) g;
      INSERT INTO ten VALUES (11, NULL, NULL);
      CREATE TABLE empty_t (id int);
      CREATE TABLE slow (id int PRIMARY KEY);
      INSERT INTO slow SELECT generate_series(1, 3000);
      CREATE TABLE huge (id int);
      CREATE TABLE parts (id int, at date) PARTITION BY RANGE (at);
      CREATE TABLE parts_2024 PARTITION OF parts FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
      CREATE VIEW ten_view AS SELECT id FROM ten;
      CREATE MATERIALIZED VIEW ten_mat AS SELECT id FROM ten;
      CREATE TYPE mood AS ENUM ('sad', 'happy');
      CREATE SCHEMA other;
      CREATE TABLE other.thing (x int);
    )");
    // Planner statistics as for a table of a million rows.
    Admin(pg.ConnInfo(db_), "UPDATE pg_class SET reltuples = 1000000 WHERE relname = 'huge'");
  }

  // A fatal failure here makes gtest skip the test body, so the tests can use client_ without
  // checking it.
  void SetUp() override {
    auto c = OpenPostgres(Context::Background(), nullptr, ConfigFor(PostgresServer::Shared(), db_));
    ASSERT_TRUE(c) << c.error().Message();
    client_ = std::move(*c);
  }

  // Checks only that the call as a whole succeeded. An error in a single statement, such as SELECT
  // 1/0, is left in that result's error field and does not fail here, so callers look at it
  // themselves. On a failed call the list is empty: check its size before indexing when that can
  // happen.
  std::vector<QueryResult> Run(std::string_view sql, int64_t limit = 100, const Context& ctx = Context::Background()) {
    auto r = client_->Execute(ctx, sql, limit);
    EXPECT_TRUE(r) << (r ? "" : r.error().Message());
    return r ? *r : std::vector<QueryResult>{};
  }

  std::string Info() { return PostgresServer::Shared().ConnInfo(db_); }

  static std::string db_;
  std::unique_ptr<PgClient> client_;
};
std::string PostgresTest::db_;

// Each attempt starts again from ConfigFor, so that one wrong field is tested at a time. The
// failures must show when the client is opened, not at its first query.
TEST_F(PostgresTest, OpenFailures) {
  auto& pg = PostgresServer::Shared();
  Config cfg = ConfigFor(pg, "no_such_db");
  auto missing = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("does not exist"), std::string::npos) << missing.error().Message();
  cfg = ConfigFor(pg, db_);
  cfg.password = "wrong";
  auto auth = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_FALSE(auth);
  EXPECT_NE(auth.error().Message().find("password authentication failed"), std::string::npos);
  cfg = ConfigFor(pg, db_);
  cfg.ssl_mode = "sometimes";
  auto mode = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_FALSE(mode);
  // The prefix names the setting at fault, which tells a rejected option from an error sent by the
  // server.
  EXPECT_TRUE(mode.error().Message().starts_with("sslmode: ")) << mode.error().Message();
  // An empty database name means "postgres".
  cfg = ConfigFor(pg, "");
  auto def = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(def);
  EXPECT_EQ((*def)->Database(), "postgres");
  EXPECT_EQ((*def)->Kind(), "postgres");
}

TEST_F(PostgresTest, Lists) {
  auto dbs = client_->ListDatabases(Context::Background());
  ASSERT_TRUE(dbs);
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), db_), dbs->end());
  // template0 exists on a PostgreSQL server but does not accept connections by default, so it has
  // no place in a list of databases to open.
  EXPECT_EQ(std::find(dbs->begin(), dbs->end(), "template0"), dbs->end());
  auto tables = client_->ListTables(Context::Background());
  ASSERT_TRUE(tables);
  std::vector<std::string> seen;
  for (const auto& t : *tables) seen.push_back(t.schema + "." + t.name + ":" + t.type);
  // By name alone "other" would come before "public". Finding it last shows that public is put
  // ahead of the alphabet, and tables that other tests add to public do not disturb the check.
  EXPECT_EQ(seen.back(), "other.thing:table");  // public first
  auto has = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) != seen.end(); };
  // A partitioned table is listed once, under its parent's name and as a plain table; its
  // partitions are left out.
  EXPECT_TRUE(has("public.parts:table"));
  EXPECT_FALSE(has("public.parts_2024:table"));
  EXPECT_TRUE(has("public.ten_view:view"));
  EXPECT_TRUE(has("public.ten_mat:materialized view"));
  for (const auto& t : *tables) {
    if (t.name == "huge") {
      EXPECT_EQ(t.rowEstimate, 1000000);
    }
  }
}

TEST_F(PostgresTest, TableDataPagesAndTotals) {
  // The fields are schema, table, zero-based page, page size, sort and filter. The flag in a sort
  // entry means descending, so false gives ASC.
  auto page = client_->TableData(Context::Background(), {"public", "ten", 0, 200, {{"id", false}}, ""});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 11u);
  EXPECT_EQ(page->total, 11);
  EXPECT_TRUE(page->totalExact);
  EXPECT_EQ(page->sql, "SELECT * FROM \"public\".\"ten\" ORDER BY \"id\" ASC LIMIT 200 OFFSET 0");
  EXPECT_EQ(page->primaryKey, std::vector<std::string>{"id"});
  ASSERT_EQ(page->columns.size(), 3u);
  EXPECT_EQ(page->columns[0].type, "integer");
  EXPECT_FALSE(page->columns[0].nullable);
  EXPECT_TRUE(page->columns[0].primaryKey);
  EXPECT_EQ(page->columns[2].type, "boolean");
  // Rows are sorted by id, so index 1 is id 2, which is even. Booleans come as "true" and "false",
  // not as the "t" and "f" of PostgreSQL's own text output.
  EXPECT_EQ(page->rows[1][2], "true");
  EXPECT_EQ(page->rows[0][2], "false");
  // Row 11 holds the NULLs. NULL is nullopt, which keeps it distinct from an empty string.
  EXPECT_EQ(page->rows[10][1], std::nullopt);

  // The page size is 0 here and the table has neither rows nor a key: the total is still an exact
  // 0, and without a primary key the page is not editable.
  auto empty = client_->TableData(Context::Background(), {"public", "empty_t", 0, 0, {}, ""});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 0);
  EXPECT_TRUE(empty->totalExact);
  EXPECT_FALSE(empty->editable);
  EXPECT_TRUE(empty->rows.empty());

  // A full first page: never analysed (estimate 0), so counted exactly.
  auto full = client_->TableData(Context::Background(), {"public", "ten", 0, 11, {}, ""});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->total, 11);
  EXPECT_TRUE(full->totalExact);
  // The filter leaves ids 3 to 11, nine rows. In pages of 4 they fall as 4, 4 and 1, so page 2
  // holds one row, and its offset of 8 plus that row gives the total of 9.
  auto later = client_->TableData(Context::Background(), {"public", "ten", 2, 4, {}, "id > 2"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->rows.size(), 1u);
  EXPECT_EQ(later->total, 9);
  EXPECT_TRUE(later->totalExact);

  // A huge estimate without a filter is taken as it is.
  auto huge = client_->TableData(Context::Background(), {"public", "huge", 1, 10, {}, ""});
  ASSERT_TRUE(huge);
  // The table really is empty, so this total can only come from the reltuples value written in the
  // suite's setup. That is why it must be marked as not exact.
  EXPECT_EQ(huge->total, 1000000);
  EXPECT_FALSE(huge->totalExact);

  auto bad = client_->TableData(Context::Background(), {"public", "nope", 0, 10, {}, ""});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("does not exist"), std::string::npos);
  // The filter is SQL text, so an unknown column in it is found by the server and must fail the
  // call instead of giving an empty page.
  auto bad_filter = client_->TableData(Context::Background(), {"public", "ten", 0, 10, {}, "nope = 1"});
  ASSERT_FALSE(bad_filter);
}

// A filtered count that outlives its 2 seconds is cancelled and rolled back to its
// savepoint; the page is still returned, with an unknown total.
// Pages of a sort with many equal values: the key breaks the ties, so stepping through
// every page sees each row exactly once. A table without a key says its order is loose.
TEST_F(PostgresTest, SortedPagesSeeEveryRowOnce) {
  // The sort columns are chosen to tie heavily. score has 7 values over 20000 rows, about 2857
  // rows each, so a run of equal values spans several pages. Even pad and score together have just
  // 350 combinations, about 57 rows each.
  Admin(Info(), R"(
    CREATE TABLE scores (id int PRIMARY KEY, score int NOT NULL, pad text);
    INSERT INTO scores SELECT g, g % 7, repeat('x', g % 50) FROM generate_series(1, 20000) g;
    CREATE TABLE uniq (u int NOT NULL UNIQUE, n int UNIQUE, score int);
    INSERT INTO uniq SELECT g, g, g % 3 FROM generate_series(1, 50) g;
    CREATE TABLE loose (score int);
    INSERT INTO loose SELECT g % 3 FROM generate_series(1, 50) g;
    ANALYZE scores;
  )");
  // The page sizes cover both ways a table can end: 500 and 1000 divide 20000 evenly, so the last
  // page read is empty, while 733 gives 27 full pages and a last one of 209 rows.
  struct Case {
    std::vector<SortSpec> sort;
    int page_size;
  } cases[] = {{{{"score", false}}, 500}, {{{"score", true}}, 733}, {{{"pad", false}, {"score", true}}, 1000}};
  for (const auto& c : cases) {
    std::set<std::string> seen;
    size_t rows = 0;
    for (int page = 0;; page++) {
      auto data = client_->TableData(Context::Background(), {"public", "scores", page, c.page_size, c.sort, ""});
      ASSERT_TRUE(data) << data.error().Message();
      EXPECT_TRUE(data->stableOrder);
      if (page == 0) {
        // The key must come last in the ORDER BY, after the columns the user sorted by, or it
        // would override them.
        EXPECT_NE(data->sql.find(", \"id\" ASC LIMIT"), std::string::npos) << data->sql;
      }
      // Column 0 is the id, a primary key and so not NULL, which makes the dereference valid.
      for (const auto& row : data->rows) seen.insert(*row[0]);
      rows += data->rows.size();
      // A page shorter than its size is the last one. When the rows divide evenly this takes one
      // more request, which returns no rows.
      if (static_cast<int>(data->rows.size()) < c.page_size) break;
    }
    // Both counts are needed: a row repeated on one page can hide another that was skipped, which
    // leaves the sum at 20000 but the set smaller.
    EXPECT_EQ(rows, 20000u) << c.page_size;
    EXPECT_EQ(seen.size(), 20000u) << c.page_size << ": rows repeated or skipped";
  }

  // Unsorted pages follow the key, so an edited row keeps its place.
  auto plain = client_->TableData(Context::Background(), {"public", "scores", 1, 10, {}, ""});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->sql, "SELECT * FROM \"public\".\"scores\" ORDER BY \"id\" ASC LIMIT 10 OFFSET 10");
  // Page 1 of size 10 skips ten rows, so with ids running from 1 the first one shown is 11.
  EXPECT_EQ(*plain->rows[0][0], "11");

  // Without a primary key the NOT NULL unique key breaks ties; a nullable one does not count.
  auto uniq = client_->TableData(Context::Background(), {"public", "uniq", 0, 10, {{"score", false}}, ""});
  ASSERT_TRUE(uniq);
  EXPECT_EQ(uniq->sql, "SELECT * FROM \"public\".\"uniq\" ORDER BY \"score\" ASC, \"u\" ASC LIMIT 10 OFFSET 0");
  EXPECT_TRUE(uniq->stableOrder);
  // A unique NOT NULL key is enough for a stable order but not for editing, which needs a primary
  // key.
  EXPECT_FALSE(uniq->editable);

  // Nothing to break ties with (ctid is not stable): the order is said to be loose.
  auto loose = client_->TableData(Context::Background(), {"public", "loose", 0, 10, {{"score", false}}, ""});
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->sql, "SELECT * FROM \"public\".\"loose\" ORDER BY \"score\" ASC LIMIT 10 OFFSET 0");
  EXPECT_FALSE(loose->stableOrder);
}

// Binary values show as hex whatever bytea_output says.
TEST_F(PostgresTest, ByteaAlwaysHex) {
  // The first value is the four bytes 00 41 42 43. In the escape format the server would print it
  // as \000ABC, so a client that passed the server's text through would differ between the two
  // rounds.
  Admin(Info(), "CREATE TABLE bin (id int PRIMARY KEY, b bytea); INSERT INTO bin VALUES (1, '\\x00414243'), (2, '')");
  for (std::string output : {"hex", "escape"}) {
    // A setting made with ALTER DATABASE applies to sessions that start afterwards. Hence the new
    // client in each round, as client_ may hold connections from before the change.
    Admin(Info(), "ALTER DATABASE " + db_ + " SET bytea_output = '" + output + "'");
    auto c = OpenPostgres(Context::Background(), nullptr, ConfigFor(PostgresServer::Shared(), db_));
    ASSERT_TRUE(c) << c.error().Message();
    auto page = (*c)->TableData(Context::Background(), {"public", "bin", 0, 10, {}, ""});
    ASSERT_TRUE(page) << page.error().Message();
    ASSERT_EQ(page->rows.size(), 2u);
    EXPECT_EQ(page->rows[0][1], "\\x00414243") << output;
    EXPECT_EQ(page->rows[1][1], "\\x") << output;
  }
  // The database is shared by the suite, so the setting is removed again for the tests that
  // follow.
  Admin(Info(), "ALTER DATABASE " + db_ + " RESET bytea_output");
}

// The server ends the pooled connections while they wait (pg_terminate_backend): the next
// reads work on new connections instead of showing "server closed the connection".
TEST_F(PostgresTest, ReadsSurvivePooledConnectionsEndedByTheServer) {
  Admin(Info(), "CREATE TABLE survivors (id int PRIMARY KEY); INSERT INTO survivors VALUES (1), (2)");
  // The application name separates the client's connections from the plain libpq ones made by the
  // helpers, this query's own included. With no match string_agg gives NULL, which AdminValue
  // returns as "".
  auto own_pids = [&] {
    return AdminValue(Info(), "SELECT string_agg(pid::text, ',') FROM pg_stat_activity WHERE datname = '" + db_ +
                                  "' AND application_name = 'Brume'");
  };
  // Two connections in the pool: a stream holds one while a page takes another.
  std::atomic<bool> streaming{false}, release{false};
  // The callback blocks inside the first row, which keeps the stream's connection in use. The page
  // read below therefore cannot reuse it and has to open a second one.
  std::thread holder([&] {
    (void)client_->StreamQuery(Context::Background(), "SELECT 1", [&](const std::vector<Column>&, const Row&) {
      streaming = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Result<void>{};
    });
  });
  // Waits up to about 20 s (4000 times 5 ms) for the first row, which proves that the stream has
  // its connection.
  for (int i = 0; i < 4000 && !streaming; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(streaming);
  ASSERT_TRUE(client_->TableData(Context::Background(), {"public", "survivors", 0, 10, {}, ""}));
  // Must come before the join: until release is set the callback keeps looping and the thread
  // would not end.
  release = true;
  holder.join();
  ASSERT_GE(client_->Pool().IdleCount(), 2);

  std::string pids = own_pids();
  // An empty list would make the IN () below a syntax error, and would mean there is nothing to
  // end.
  ASSERT_FALSE(pids.empty());
  Admin(Info(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid IN (" + pids + ")");
  // pg_terminate_backend only signals the backend and returns before it has exited, so the test
  // polls until the server lists none of them. Without the wait the next read could still meet a
  // live connection.
  for (int i = 0; i < 2000 && !own_pids().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(own_pids(), "") << "the server still lists the ended connections";

  // At least two idle connections are now dead, so moving on from the first to the next idle one
  // would not be enough to make this read work.
  auto page = client_->TableData(Context::Background(), {"public", "survivors", 0, 10, {}, ""});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 2u);
  pids = own_pids();
  ASSERT_FALSE(pids.empty());
  // The connections opened by the page read are ended as well, so that listing tables, a different
  // call, has to recover on its own.
  Admin(Info(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid IN (" + pids + ")");
  for (int i = 0; i < 2000 && !own_pids().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto tables = client_->ListTables(Context::Background());
  ASSERT_TRUE(tables) << tables.error().Message();
}

// A result names its columns' types as the table page does, modifiers included.
TEST_F(PostgresTest, ResultTypesReadAsTablePageTypes) {
  Admin(Info(), R"(CREATE TABLE shown_types (a int, b bigint, c text[], d varchar(20), e numeric(12,2),
    f timestamptz, g boolean, h double precision, i bit(3), j char(2), k mood[], l timestamp(3), m jsonb, n bytea,
    o numeric(5), p numeric(3,-1), q time(2), r timetz(0), s timestamptz(6), t varbit(7), u interval(2),
    v numeric(12,2)[]))");
  auto page = client_->TableData(Context::Background(), {"public", "shown_types", 0, 10, {}, ""});
  ASSERT_TRUE(page) << page.error().Message();
  auto result = Run("SELECT * FROM shown_types");
  ASSERT_EQ(result.size(), 1u);
  ASSERT_TRUE(result[0].columns);
  // Checked with ASSERT because the loop indexes both lists with the same i.
  ASSERT_EQ(result[0].columns->size(), page->columns.size());
  for (size_t i = 0; i < page->columns.size(); i++) {
    EXPECT_EQ((*result[0].columns)[i].type, page->columns[i].type) << page->columns[i].name;
  }
  // The loop shows only that the two sides agree. This literal also pins what they agree on, with
  // the length modifier included.
  EXPECT_EQ(page->columns[3].type, "character varying(20)");

  // Expressions have no modifier: the names come without asking the server.
  auto expr = Run("SELECT 1::int2, 1.5::float4, now(), ARRAY[1::int8], '{}'::jsonb[], 'x'::varchar");
  std::vector<std::string> types;
  for (const auto& c : *expr[0].columns) types.push_back(c.type);
  // The types come under their SQL names, not the short names used in the casts: int2 reads as
  // smallint, and a varchar without a length has no parentheses.
  EXPECT_EQ(types, (std::vector<std::string>{"smallint", "real", "timestamp with time zone", "bigint[]", "jsonb[]",
                                             "character varying"}));
}

// libpq keeps its buffer at the largest text sent: the connection that sent a large text is
// closed instead of waiting in the pool, a small one is kept.
TEST_F(PostgresTest, ConnectionsThatSentLargeTextsAreNotKept) {
  // Returns the id of the backend that served the statement, so equal ids mean the same
  // connection. The comment pads the text sent without changing what the statement does.
  auto pid = [&](const std::string& comment) {
    auto r = Run("SELECT pg_backend_pid() /*" + comment + "*/");
    return r.empty() || r[0].rows.empty() ? std::string() : r[0].rows[0][0].value_or("");
  };
  const std::string small = pid("");
  EXPECT_EQ(pid(""), small) << "a small text keeps its connection";
  // 2u << 20 is 2,097,152 bytes of padding. This call still runs on a pooled connection; it is the
  // one after it that must get another backend.
  const std::string large = pid(std::string(2u << 20, 'x'));
  EXPECT_NE(pid(""), large);
  // The backend exits a moment after the client closes its end, so the check has to be repeated
  // and not made once.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return AdminValue(Info(), "SELECT count(*) FROM pg_stat_activity WHERE pid = " + large) == "0";
  })) << "the server still has the connection";
}

// The filter sleeps 10 ms for each row it tests and is true for them all. A page in key order can
// stop after 10 rows, about 0.1 s, while counting has to visit all 3000, about 30 s.
TEST_F(PostgresTest, SlowCountIsAbandoned) {
  auto start = Clock::now();
  auto page = client_->TableData(Context::Background(),
                                 {"public", "slow", 0, 10, {{"id", false}}, "pg_sleep(0.01) IS NOT NULL"});
  auto took = Clock::now() - start;
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 10u);
  // -1 stands for an unknown total, which differs from the exact 0 of an empty table.
  EXPECT_EQ(page->total, -1);
  EXPECT_FALSE(page->totalExact);
  EXPECT_LT(took, std::chrono::seconds(20));  // the full count takes 30 s
  // The server is no longer counting.
  EXPECT_EQ(AdminValue(Info(),
                       "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                       "'SELECT COUNT(*)%pg_sleep%' AND pid <> pg_backend_pid()"),
            "0");
}

TEST_F(PostgresTest, ExecuteResults) {
  // The semicolon belongs to the comment and ends no statement. A script without statements fails
  // the whole call and does not return an empty list.
  auto none = client_->Execute(Context::Background(), "-- only a comment;\n", 10);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "nothing to execute");

  // The script stops at its first failing statement: the division by zero is the third and last
  // result, and SELECT 2 gets none. The INSERT finds the temporary table because the statements
  // share one session.
  auto r = Run("CREATE TEMP TABLE x (a int); INSERT INTO x SELECT generate_series(1, 5); SELECT 1/0; SELECT 2");
  ASSERT_EQ(r.size(), 3u);
  // The command is the first word alone, not the full "CREATE TABLE" tag.
  EXPECT_EQ(r[0].command, "CREATE");
  EXPECT_EQ(r[0].rowsAffected, 0);
  EXPECT_EQ(r[1].command, "INSERT");
  EXPECT_EQ(r[1].rowsAffected, 5);
  EXPECT_EQ(r[2].error, "ERROR: division by zero");

  auto syntax = Run("SELECT * FRO ten");
  ASSERT_EQ(syntax.size(), 1u);
  // The position counts characters from 1: "SELECT * " takes nine, so FRO starts at 10.
  EXPECT_EQ(syntax[0].error, "ERROR: syntax error at or near \"FRO\"\nPOSITION: 10");
  auto hint = Run("SELECT nme FROM ten");
  EXPECT_NE(hint[0].error.find("\nHINT: "), std::string::npos) << hint[0].error;

  auto rows = Run("SELECT id, flag, ARRAY['a','b'] AS arr, NULL::text AS n, 'sad'::mood AS m FROM ten WHERE id = 2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].hasRows);
  EXPECT_EQ(rows[0].command, "SELECT");
  EXPECT_EQ(rows[0].rowsAffected, 1);
  ASSERT_TRUE(rows[0].columns);
  std::vector<std::string> types;
  for (const auto& c : *rows[0].columns) {
    types.push_back(c.type);
    // Result columns are reported as nullable throughout, even id, which is a primary key in its
    // table.
    EXPECT_TRUE(c.nullable);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"integer", "boolean", "text[]", "text", "mood"}));
  EXPECT_EQ(rows[0].rows[0], (Row{"2", "true", "{a,b}", std::nullopt, "sad"}));

  // hasRows says that the statement is of the kind that returns rows, so it stays true when the
  // result has none.
  auto zero = Run("SELECT id FROM ten WHERE id < 0");
  EXPECT_TRUE(zero[0].hasRows);
  EXPECT_TRUE(zero[0].rows.empty());
}

// Outside a transaction a runaway result is stopped on the server; inside one it is drained.
TEST_F(PostgresTest, TruncationCancelsOrDrains) {
  auto start = Clock::now();
  // An SRF in the select list streams its rows (one in FROM would materialise them first).
  auto r = Run("SELECT generate_series(1, 500000000) AS g", 10);
  ASSERT_EQ(r.size(), 1u);
  // The client ends the statement on the server itself, so the resulting cancellation must not
  // appear as an error of the query.
  EXPECT_EQ(r[0].error, "");
  EXPECT_TRUE(r[0].truncated);
  EXPECT_EQ(r[0].rows.size(), 10u);
  // Counts the rows handed over, not those the statement would have produced.
  EXPECT_EQ(r[0].rowsAffected, 10);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // draining would take minutes

  // Cancelling a statement inside a transaction would abort it, and the third statement would then
  // be refused. So the rest of the 20000 rows is read and dropped, and the last statement's empty
  // error shows that the transaction survived.
  auto tx = Run("BEGIN; SELECT g FROM generate_series(1, 20000) g; SELECT 'still in the transaction'", 10);
  ASSERT_EQ(tx.size(), 3u);
  EXPECT_EQ(tx[1].error, "");
  EXPECT_TRUE(tx[1].truncated);
  EXPECT_EQ(tx[1].command, "SELECT");
  EXPECT_EQ(tx[1].rows.size(), 10u);
  EXPECT_EQ(tx[2].error, "");
  // The connection left inside BEGIN was closed, not handed to the next caller: the next
  // read's transaction began after this moment.
  const std::string mark = AdminValue(Info(), "SELECT clock_timestamp()::text");
  // now() is the start time of the current transaction. On a connection still inside the earlier
  // BEGIN it would lie before the mark, and the comparison would be false.
  auto after = Run("SELECT now() >= '" + mark + "'::timestamptz");
  EXPECT_EQ(after[0].rows[0][0], "true");
}

TEST_F(PostgresTest, CancelLeavesTheServerIdle) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The text of this query contains the pattern it looks for, so its own backend has to be
  // excluded or the count would not reach 0.
  auto sleeping = [&] {
    return AdminValue(Info(),
                      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE "
                      "'%pg_sleep(30)%' AND pid <> pg_backend_pid()");
  };
  // Cancelled once the server runs it, so that the cancel reaches a running statement.
  bool running = false;
  Clock::time_point cancelled_at;
  // The thread writes running and cancelled_at without a lock, so they may be read only after the
  // join below. If the wait times out it cancels all the same, and the failure shows in running.
  std::jthread canceller([&, cancel = cancel] {
    running = testing::WaitUntil([&] { return sleeping() != "0"; });
    cancelled_at = Clock::now();
    cancel();
  });
  auto r = client_->Execute(ctx, "SELECT 1; SELECT pg_sleep(30); SELECT 3", 10);
  // Taken before the join, so that it marks the return of Execute and not the end of the helper
  // thread.
  auto ended = Clock::now();
  canceller.join();
  EXPECT_TRUE(running) << "the statement never showed as active on the server";
  // A cancel is reported in the statement's own result, not as a failure of the call. SELECT 1
  // keeps its result and SELECT 3 is not started, which makes two.
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].error, "Query cancelled");
  EXPECT_LT(ended - cancelled_at, std::chrono::seconds(20));  // from the cancel, well before the sleep's 30 s
  // The backend stopped: nothing runs pg_sleep any more.
  EXPECT_TRUE(testing::WaitUntil([&] { return sleeping() == "0"; })) << sleeping() << " still running";
  // Every open connection is idle again, so the cancelled call left none checked out of the pool.
  EXPECT_EQ(client_->Pool().OpenCount(), client_->Pool().IdleCount());
  // A deadline works the same way.
  // Long enough to take a connection on a busy machine; far shorter than the statement.
  auto [dctx, dcancel] = WithTimeout(Context::Background(), std::chrono::seconds(3));
  auto d = client_->Execute(dctx, "SELECT pg_sleep(30)", 10);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ((*d)[0].error, "Query cancelled");
}

TEST_F(PostgresTest, StreamAndWrites) {
  std::vector<std::string> ids;
  // The page size is 1, yet all three matching rows arrive: streaming applies the filter and the
  // sort but does not stop at a page.
  auto r = client_->Stream(Context::Background(), {"public", "ten", 0, 1, {{"id", true}}, "id <= 3"},
                           [&](const std::vector<Column>& cols, const Row& row) -> Result<void> {
                             EXPECT_EQ(cols[0].type, "integer");
                             ids.push_back(*row[0]);
                             return {};
                           });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "2", "1"}));
  int n = 0;
  // A failure returned by the callback ends the stream at the fifth row, and Stream passes that
  // same error on to its caller.
  auto stopped = client_->Stream(Context::Background(), {"public", "slow", 0, 0, {}, ""},
                                 [&](const std::vector<Column>&, const Row&) -> Result<void> {
                                   return ++n == 5 ? Result<void>(Fail("stop here")) : Result<void>();
                                 });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "stop here");

  Run("CREATE TABLE IF NOT EXISTS w (id int PRIMARY KEY)");
  auto tx = client_->BeginWrite(Context::Background());
  ASSERT_TRUE(tx);
  // The limit applies to the rows returned and not to the work done: one of the two RETURNING rows
  // is kept, while both are inserted, as the count that follows shows.
  auto ins = (*tx)->Run(Context::Background(), "INSERT INTO w VALUES (1), (2) RETURNING id", 1);
  EXPECT_EQ(ins.error, "");
  EXPECT_EQ(ins.rows.size(), 1u);  // limited, drained inside the transaction
  EXPECT_TRUE(ins.truncated);
  auto q = (*tx)->Query(Context::Background(), "SELECT count(*) FROM w");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->rows[0][0], "2");
  ASSERT_TRUE((*tx)->Commit(Context::Background()));
  EXPECT_EQ(Run("SELECT count(*) FROM w")[0].rows[0][0], "2");

  // A transaction that failed cannot be committed.
  tx = client_->BeginWrite(Context::Background());
  ASSERT_TRUE(tx);
  // Key 1 was committed above, so this insert violates the primary key. PostgreSQL then refuses
  // further statements in the transaction, which is why even SELECT 1 fails.
  EXPECT_NE((*tx)->Run(Context::Background(), "INSERT INTO w VALUES (1)", 0).error, "");
  auto bad = (*tx)->Query(Context::Background(), "SELECT 1");
  EXPECT_FALSE(bad);
  // PostgreSQL answers COMMIT in a failed transaction with a ROLLBACK tag and no error. The client
  // has to compare the tag, or lost writes would be reported as saved.
  auto commit = (*tx)->Commit(Context::Background());
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().Message(), "commit unexpectedly resulted in rollback");
  EXPECT_EQ(*client_->LastInsertID(Context::Background(), **tx), 0);
  EXPECT_TRUE(*client_->Transactional(Context::Background(), "public", "w"));
}

TEST_F(PostgresTest, StructureAndDDL) {
  // The function body between $$ holds semicolons, so splitting the script must keep it in one
  // piece. customer_id carries two foreign keys, one unnamed and one named, to give both default
  // and explicit actions.
  Run(R"(
    DROP TABLE IF EXISTS orders, customers CASCADE;
    CREATE TABLE customers (
      id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
      email varchar(80) NOT NULL UNIQUE,
      nick text DEFAULT 'x'
    );
    COMMENT ON COLUMN customers.email IS 'it''s the login';
    COMMENT ON TABLE customers IS 'people';
    CREATE TABLE orders (
      id serial PRIMARY KEY,
      customer_id integer REFERENCES customers(id),
      other_id integer GENERATED BY DEFAULT AS IDENTITY,
      qty integer NOT NULL CHECK (qty > 0),
      price numeric(10,2),
      total numeric GENERATED ALWAYS AS (qty * price) STORED,
      CONSTRAINT orders_cust_fk2 FOREIGN KEY (customer_id) REFERENCES customers(id) ON DELETE CASCADE ON UPDATE SET NULL
    );
    CREATE INDEX orders_lower ON orders (lower(price::text), qty);
    CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
    CREATE TRIGGER trg BEFORE INSERT OR UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION audit();
    CREATE VIEW order_view AS SELECT id FROM orders;
  )");
  auto s = client_->TableStructure(Context::Background(), "public", "orders");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->type, "table");
  ASSERT_EQ(s->columns.size(), 6u);
  EXPECT_TRUE(s->columns[0].autoIncrement);  // serial
  // serial is shorthand for an integer with a sequence default. It is therefore recognised through
  // nextval, whereas an identity column has no such default.
  EXPECT_TRUE(s->columns[0].default_value->starts_with("nextval("));
  EXPECT_EQ(s->columns[2].default_value, "GENERATED BY DEFAULT AS IDENTITY");
  EXPECT_TRUE(s->columns[2].autoIncrement);
  // A generated column shows as generated, never as a DEFAULT.
  EXPECT_EQ(s->columns[5].default_value, "GENERATED ALWAYS AS (((qty)::numeric * price)) STORED");
  EXPECT_FALSE(s->columns[5].autoIncrement);
  ASSERT_GE(s->indexes.size(), 2u);
  EXPECT_TRUE(s->indexes[0].primary);
  EXPECT_EQ(s->indexes[0].method, "btree");
  // The flag makes the test fail if the index is not listed at all, which the loop alone would
  // pass over.
  bool saw_expr = false;
  for (const auto& idx : s->indexes) {
    if (idx.name == "orders_lower") {
      saw_expr = true;
      EXPECT_EQ(idx.columns, (std::vector<std::string>{"lower(price::text)", "qty"}));  // pretty form
    }
  }
  EXPECT_TRUE(saw_expr);
  ASSERT_EQ(s->foreignKeys.size(), 2u);
  // Foreign keys are ordered by name. The unnamed one becomes orders_customer_id_fkey, and '_'
  // sorts before 'o' in a byte comparison, so orders_cust_fk2 comes first.
  EXPECT_EQ(s->foreignKeys[0].name, "orders_cust_fk2");
  EXPECT_EQ(s->foreignKeys[0].onDelete, "CASCADE");
  EXPECT_EQ(s->foreignKeys[0].onUpdate, "SET NULL");
  // Without an explicit clause both actions are reported as NO ACTION, the SQL default, and not
  // left empty.
  EXPECT_EQ(s->foreignKeys[1].onDelete, "NO ACTION");
  EXPECT_EQ(s->foreignKeys[1].onUpdate, "NO ACTION");
  EXPECT_EQ(s->foreignKeys[1].refTable, "customers");
  EXPECT_EQ(s->foreignKeys[1].refColumns, std::vector<std::string>{"id"});
  ASSERT_TRUE(s->triggers);
  ASSERT_EQ(s->triggers->size(), 1u);
  const auto& trg = (*s->triggers)[0];
  EXPECT_EQ(trg.timing, "BEFORE");
  EXPECT_EQ(trg.event, "INSERT / UPDATE");
  EXPECT_EQ(trg.orientation, "ROW");
  EXPECT_EQ(trg.table, "orders");
  // PostgreSQL's trigger definition has no closing semicolon; it is added so that the text can be
  // run as a statement.
  EXPECT_TRUE(trg.definition.ends_with("audit();"));
  EXPECT_NE(s->ddl.find("  \"other_id\" integer GENERATED BY DEFAULT AS IDENTITY NOT NULL,\n"), std::string::npos)
      << s->ddl;
  EXPECT_NE(s->ddl.find("  \"total\" numeric GENERATED ALWAYS AS (((qty)::numeric * price)) STORED"), std::string::npos)
      << s->ddl;
  EXPECT_NE(s->ddl.find("  \"id\" integer DEFAULT nextval('orders_id_seq'::regclass) NOT NULL"), std::string::npos);
  // Constraints stand inside the CREATE TABLE block under their server-given names, with the
  // primary key ahead of the check.
  EXPECT_NE(s->ddl.find("  CONSTRAINT \"orders_pkey\" PRIMARY KEY (id),\n  CONSTRAINT \"orders_qty_check\" CHECK"),
            std::string::npos)
      << s->ddl;
  // An index that backs no constraint follows the block as a statement of its own.
  EXPECT_NE(s->ddl.find("\n);\n\nCREATE INDEX orders_lower ON public.orders USING btree"), std::string::npos) << s->ddl;
  EXPECT_TRUE(s->ddl.ends_with(";\n"));
  ASSERT_TRUE(s->info);
  EXPECT_EQ(s->info->engine, "PostgreSQL");
  // -1 means unknown. An average row length cannot be worked out without a row count, so it is
  // unknown as well.
  EXPECT_EQ(s->info->rowCount, -1);  // never analysed
  EXPECT_EQ(s->info->avgRowLength, -1);
  EXPECT_EQ(s->info->charset, "UTF8");
  EXPECT_EQ(s->info->tablespace, "pg_default");
  EXPECT_GE(s->info->totalBytes, 0);

  auto c = client_->TableStructure(Context::Background(), "public", "customers");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->columns[0].default_value, "GENERATED ALWAYS AS IDENTITY");
  EXPECT_TRUE(c->columns[0].autoIncrement);
  EXPECT_EQ(c->columns[1].comment, "it's the login");
  EXPECT_EQ(c->info->comment, "people");
  EXPECT_NE(c->ddl.find("  \"id\" integer GENERATED ALWAYS AS IDENTITY NOT NULL,\n"), std::string::npos) << c->ddl;
  // The unique constraint's index is listed but not repeated after the CREATE TABLE block.
  EXPECT_EQ(c->indexes.size(), 2u);
  // Comments come after the table, the table's own first. The quote in the column comment is
  // doubled again to make a valid literal, though the comment field above holds it single.
  EXPECT_TRUE(
      c->ddl.ends_with("\n);\n\nCOMMENT ON TABLE \"public\".\"customers\" IS 'people';\n"
                       "COMMENT ON COLUMN \"public\".\"customers\".\"email\" IS 'it''s the login';\n"))
      << c->ddl;
  // The list is present but empty, which is distinct from triggers not being set.
  EXPECT_TRUE(c->triggers && c->triggers->empty());

  Admin(Info(), "CREATE OR REPLACE VIEW semi AS SELECT 1 AS one;");
  auto v = client_->TableStructure(Context::Background(), "public", "semi");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, "view");
  // The server's view text already ends with a semicolon, so no second one may be added.
  EXPECT_EQ(v->ddl, "CREATE VIEW \"public\".\"semi\" AS\n SELECT 1 AS one;");

  auto missing = client_->TableStructure(Context::Background(), "public", "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("relation \"public.nope\" does not exist"), std::string::npos)
      << missing.error().Message();

  auto pk = client_->PrimaryKey(Context::Background(), "public", "orders");
  ASSERT_TRUE(pk);
  EXPECT_EQ(*pk, std::vector<std::string>{"id"});

  auto completion = client_->Completion(Context::Background());
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->defaultSchema, "public");
  // Columns keep their order in the table; sorted by name, email would come before id.
  EXPECT_EQ(completion->schemas["public"]["customers"], (std::vector<std::string>{"id", "email", "nick"}));
  EXPECT_EQ(completion->schemas["other"]["thing"], std::vector<std::string>{"x"});
}

// Through a tunnel every connection goes to the tunnel's local end and the configured host
// name is never looked up here (it would not resolve).
// With standard_conforming_strings off a backslash in a plain literal is an escape: the
// grid's statements still write every value as it was typed, and read it back unchanged.
TEST(PostgresEscapeStrings, GridValuesWithBackslashes) {
  auto& pg = PostgresServer::Shared();
  const std::string name = "brume_pg_escapes_" + NewID();
  Admin(pg.ConnInfo(), "CREATE DATABASE " + name);
  Admin(pg.ConnInfo(name), "CREATE TABLE notes (id text PRIMARY KEY, v text)");
  // Set before the client is opened, because a session takes the database's settings when it
  // starts.
  Admin(pg.ConnInfo(), "ALTER DATABASE " + name + " SET standard_conforming_strings = off");
  auto c = OpenPostgres(Context::Background(), nullptr, ConfigFor(pg, name));
  ASSERT_TRUE(c) << c.error().Message();
  auto& client = **c;
  ASSERT_TRUE(client.TextMode(Context::Background())->backslashEscapes);
  // Read as escapes, \n and \t would turn into a newline and a tab, \' would put a quote into the
  // text, and the final backslash of "tail\\" would swallow the closing quote of its literal.
  const std::string values[] = {R"(C:\new\table)", R"(it\'s)", "tail\\", R"(\\)", "plain 'quoted'"};
  for (const auto& v : values) {
    // The value is used as the key too, so the update below also has to write it correctly in its
    // WHERE clause.
    ChangeSet insert{.table = "notes", .primaryKey = {"id"}, .inserts = {{{"id", v}, {"v", v}}}};
    auto statements = client.BuildChanges(insert);
    ASSERT_TRUE(statements) << statements.error().Message();
    auto r = client.Execute(Context::Background(), (*statements)[0], 10);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)[0].error, "") << (*statements)[0];
    ChangeSet update{.table = "notes", .primaryKey = {"id"}, .updates = {{{{"id", v}}, {{"v", v + "!"}}}}};
    statements = client.BuildChanges(update);
    ASSERT_TRUE(statements) << statements.error().Message();
    r = client.Execute(Context::Background(), (*statements)[0], 10);
    ASSERT_TRUE(r) << r.error().Message();
    // Exactly one row changed means that the key literal matched the stored text. A misread value
    // would match none and raise no error.
    EXPECT_EQ((*r)[0].rowsAffected, 1) << (*statements)[0];
    // Dollar quoting knows no escapes under either setting, so the row is looked up without
    // relying on the literals under test.
    auto back = client.Execute(Context::Background(), "SELECT v FROM notes WHERE id = $$" + v + "$$", 10);
    ASSERT_TRUE(back);
    ASSERT_EQ((*back)[0].rows.size(), 1u) << v;
    EXPECT_EQ((*back)[0].rows[0][0], v + "!");
  }
}

// Each statement of a script reaches the server alone: a text that the server reads as more
// than one command (the session's reading of strings changed part-way through the script)
// is refused whole, so the COMMIT inside it ends no read-only transaction.
TEST(PostgresEscapeStrings, StatementsReachTheServerOneCommandAtATime) {
  auto& pg = PostgresServer::Shared();
  const std::string name = "brume_pg_one_" + NewID();
  Admin(pg.ConnInfo(), "CREATE DATABASE " + name);
  Admin(pg.ConnInfo(name), "CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2)");
  Admin(pg.ConnInfo(), "ALTER DATABASE " + name + " SET standard_conforming_strings = off");
  auto c = OpenPostgres(Context::Background(), nullptr, ConfigFor(pg, name));
  ASSERT_TRUE(c) << c.error().Message();
  // The flag also fills the last argument of set_config, which makes the setting local to the
  // transaction. The read-only round comes first, and its setting ends with its transaction, so
  // the second round starts with escapes on again.
  for (bool read_only : {true, false}) {
    // Outside a transaction each statement is one of its own: the setting is the session's.
    const std::string script = fmt::format(
        "SELECT set_config('standard_conforming_strings','on',{}); "
        "SELECT 'a\\'; COMMIT; DELETE FROM t WHERE id=1; SELECT 1 --'",
        read_only);
    auto r = read_only ? (*c)->ExecuteReadOnly(Context::Background(), script, 10)
                       : (*c)->Execute(Context::Background(), script, 10);
    ASSERT_TRUE(r) << r.error().Message();
    // The script is split with backslash escapes on, where \' does not close the literal: all from
    // 'a to the final quote is one string, which makes two statements. Once the setting is on, the
    // server ends that string at the backslash and sees COMMIT and DELETE as commands.
    ASSERT_EQ(r->size(), 2u) << read_only;
    // This refusal comes from the server when a prepared statement holds several commands; a
    // simple query would have run them all.
    EXPECT_NE(r->back().error.find("cannot insert multiple commands into a prepared statement"), std::string::npos)
        << r->back().error;
    // Checked from a separate connection: both rows must still be there, so the DELETE did not run
    // in either round.
    EXPECT_EQ(AdminValue(pg.ConnInfo(name), "SELECT count(*) FROM t"), "2") << read_only;
  }
}

TEST(PostgresDial, ConnectsThroughTheEndpoint) {
  auto& pg = PostgresServer::Shared();
  Config cfg = ConfigFor(pg, "postgres");
  cfg.host = "db.internal.invalid";
  cfg.port = 6543;
  std::atomic<int> dials{0};
  // Receives the configured host and port and returns where to connect instead, here the real test
  // server. Names under .invalid are reserved and do not resolve, so a direct lookup would make
  // the open fail.
  DialFunc dial = [&](const Context&, const std::string& host, int port) -> Result<DialEndpoint> {
    EXPECT_EQ(host, "db.internal.invalid");
    EXPECT_EQ(port, 6543);
    dials++;
    return DialEndpoint{pg.Host(), pg.Port()};
  };
  auto c = OpenPostgres(Context::Background(), dial, cfg);
  ASSERT_TRUE(c) << c.error().Message();
  auto r = (*c)->Execute(Context::Background(), "SELECT 1", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].rows[0][0], "1");
  // At least one, as the number of connections opened is up to the client.
  EXPECT_GE(dials.load(), 1);
  DialFunc broken = [](const Context&, const std::string&, int) -> Result<DialEndpoint> {
    return Fail("ssh: tunnel closed");
  };
  auto failed = OpenPostgres(Context::Background(), broken, cfg);
  ASSERT_FALSE(failed);
  // The dialer's message reaches the caller unchanged, with no connection error wrapped around it.
  EXPECT_EQ(failed.error().Message(), "ssh: tunnel closed");
}

TEST(PostgresEmpty, CompletionOfAnEmptyDatabase) {
  auto& pg = PostgresServer::Shared();
  std::string name = "brume_empty_" + NewID();
  Admin(pg.ConnInfo(), "CREATE DATABASE " + name);
  auto c = OpenPostgres(Context::Background(), nullptr, ConfigFor(pg, name));
  ASSERT_TRUE(c);
  auto completion = (*c)->Completion(Context::Background());
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->defaultSchema, "public");
  // A schema without tables gets no entry, although public exists and is still named as the
  // default.
  EXPECT_TRUE(completion->schemas.empty());
}

TEST(TriggerMeta, Headers) {
  // The cases guard against reading too far. 'TRUNCATE' as a function argument and the DELETE and
  // INSERT inside a trigger body are not events, extra spaces in INSTEAD OF are folded, events
  // keep their written order, and without FOR EACH the orientation is empty.
  struct Case {
    std::string def, timing, events, orientation;
  } cases[] = {
      {"CREATE TRIGGER trg BEFORE INSERT OR UPDATE ON public.orders FOR EACH ROW EXECUTE FUNCTION audit()", "BEFORE",
       "INSERT / UPDATE", "ROW"},
      {"CREATE TRIGGER t AFTER UPDATE OR INSERT ON x FOR EACH STATEMENT EXECUTE FUNCTION f('TRUNCATE')", "AFTER",
       "UPDATE / INSERT", "STATEMENT"},
      {"CREATE TRIGGER t INSTEAD   OF DELETE ON v FOR EACH ROW EXECUTE FUNCTION f()", "INSTEAD OF", "DELETE", "ROW"},
      {"CREATE TRIGGER t1 AFTER DELETE ON Items BEGIN DELETE FROM log; INSERT INTO x VALUES (1); END", "AFTER",
       "DELETE", ""},
      {"nothing here", "", "", ""},
  };
  for (const auto& c : cases) {
    auto m = ParseTriggerMeta(c.def);
    EXPECT_EQ(m.timing, c.timing) << c.def;
    EXPECT_EQ(m.events, c.events) << c.def;
    EXPECT_EQ(m.orientation, c.orientation) << c.def;
  }
  // For an empty text the flag decides whether a semicolon is returned. A text of blanks is
  // trimmed and closed, one that already ends in a semicolon keeps its blanks untouched, and " x
  // \n" is trimmed before the semicolon is added.
  EXPECT_EQ(CloseDefinition("", false), "");
  EXPECT_EQ(CloseDefinition("", true), ";");
  EXPECT_EQ(CloseDefinition("  ", false), ";");
  EXPECT_EQ(CloseDefinition(" END; \n", false), " END; \n");
  EXPECT_EQ(CloseDefinition(" x \n", true), "x;");
}

}  // namespace
}  // namespace brume::db
