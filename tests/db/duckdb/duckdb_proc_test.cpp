// The DuckDB program driver against the stand-in program on the real DuckDB engine.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "db/duckdb/duck_proc.h"
#include "db/reviewed.h"
#include "support/duckdb_standin.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using testing::DuckDBStandIn;
using testing::kLongDuckDBQuery;
using testing::TempDir;

Result<DuckResult> Send(DuckProc& p, std::string_view sql) { return p.Run(Context::Background(), sql); }

std::string First(DuckProc& p, std::string_view sql) {
  auto r = Send(p, sql);
  if (!r) return "error: " + r.error().Message();
  if (r->rows.empty() || r->rows[0].empty()) return "<none>";
  return r->rows[0][0].value_or("NULL");
}

const char kDotRefused[] =
    "a line beginning with \".\" is a command of the DuckDB program, not SQL; Brume does not send it";

TEST(DuckText, BindingLiteralsAndCompleteness) {
  struct Bind {
    const char* sql;
    std::vector<Value> args;
    const char* want;
  };
  const Bind binds[] = {
      {"SELECT ?", {}, "SELECT ?"},
      {"SELECT ?, '?', \"?\", ?", {int64_t{7}, std::string("it's")}, "SELECT 7, '?', \"?\", 'it''s'"},
      {"SELECT ?", {Bytes{"\xde\xad"}}, "SELECT '\\xDE\\xAD'::BLOB"},
      {"SELECT ?, ?", {1e6, 0.5}, "SELECT 1e+06, 0.5"},
      {"SELECT ?, ?", {std::monostate{}, true}, "SELECT NULL, TRUE"},
      {"SELECT ? -- ?", {int64_t{1}, int64_t{2}}, "SELECT 1 -- 2"},
      {"SELECT ?", {DateTime{2024, 2, 29, 13, 5, 9, 120000}}, "SELECT '2024-02-29 13:05:09.12'"},
  };
  for (const auto& b : binds) {
    auto bound = DuckBind(b.sql, b.args);
    ASSERT_TRUE(bound) << b.sql;
    EXPECT_EQ(*bound, b.want);
  }
  auto short_of = DuckBind("SELECT ?, ?", {int64_t{1}});
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error().Message(), "not enough arguments");

  EXPECT_TRUE(DuckComplete("SELECT 'it''s', $$a'b$$, $t$ $$ $t$ -- '"));
  EXPECT_TRUE(DuckComplete("SELECT a$b$c FROM t"));  // "$" after a letter opens no quote
  EXPECT_TRUE(DuckNoDotCommand("SELECT 1\n  .5"));   // inside a statement the line is SQL
  EXPECT_FALSE(DuckNoDotCommand("/* c */ .read x"));
}

TEST(DuckProc, StatementsAndTheirResults) {
  TempDir dir("brume-duckproc");
  DuckProc p(DuckDBStandIn(), "");
  const std::string touched = dir.File("touched");
  struct Refused {
    std::string sql;
    std::string error;  // empty: an empty result
  };
  const Refused refused[] = {
      {" ; ;; ", ""},
      {"SELECT 1; SELECT 2", "DuckDB runs one statement at a time"},
      {"SELECT 'open", "unterminated quoted string"},
      {"SELECT 1 /* open", "unterminated /* comment"},
      {"SELECT $x$ body", "unterminated dollar-quoted string"},
      {".shell touch " + touched, kDotRefused},
      {"  -- first a comment\n.shell touch " + touched, kDotRefused},
      {"SELECT $$;\n.shell touch " + touched + "\n$$", kDotRefused},
  };
  for (const auto& c : refused) {
    auto r = Send(p, c.sql);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.sql;
      EXPECT_TRUE(r->columns.empty());
    } else {
      ASSERT_FALSE(r) << c.sql;
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  EXPECT_EQ(p.Pid(), -1) << "nothing was sent, so no program started";
  EXPECT_FALSE(std::filesystem::exists(touched));

  auto cells = Send(p, "SELECT 'it''s' AS a, NULL AS b, 'NULL' AS c, 'x,y' || chr(10) || 'z\"' AS d, '' AS e;;");
  ASSERT_TRUE(cells) << cells.error().Message();
  EXPECT_EQ(cells->columns, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  ASSERT_EQ(cells->rows.size(), 1u);
  EXPECT_EQ(cells->rows[0], (Row{Cell("it's"), std::nullopt, Cell("NULL"), Cell("x,y\nz\""), Cell("")}));
  const pid_t pid = p.Pid();
  EXPECT_GT(pid, 0);

  ASSERT_TRUE(Send(p, "CREATE TABLE t (id INTEGER, name TEXT)"));
  struct Counted {
    const char* sql;
    int64_t affected;
  };
  const Counted counted[] = {
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b')", 2},
      {"INSERT INTO t VALUES (3, 'c')", 1},
      {"UPDATE t SET name = 'x'", 3},
      {"SELECT * FROM t", 0},
  };
  for (const auto& c : counted) {
    auto r = Send(p, c.sql);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->affected, c.affected) << c.sql;
  }
  EXPECT_EQ(First(p, "SELECT 42 -- a line comment at the end"), "42");
  EXPECT_EQ(First(p, "SELECT ''"), "");
  auto plan = Send(p, "EXPLAIN SELECT * FROM t");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->columns, std::vector<std::string>{"explain"});
  ASSERT_EQ(plan->rows.size(), 1u);
  EXPECT_NE(plan->rows[0][0]->find("SEQ_SCAN"), std::string::npos) << *plan->rows[0][0];

  auto wrong = Send(p, "SELEC 1");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Message().find("syntax error at or near \"SELEC\""), std::string::npos)
      << wrong.error().Message();
  EXPECT_EQ(First(p, "SELECT count(*) FROM t"), "3");
  EXPECT_EQ(p.Pid(), pid);

  p.Close();
  auto closed = Send(p, "SELECT 1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Message(), "connection closed");
}

// A long query is stopped without ending the program: in-memory tables stay.
// A read for a reviewed connection holds ";" only at its end, wherever Brume's reading puts
// it: the program runs every statement it finds in what it is sent.
TEST(DuckProc, ReviewedReadsHoldNoInnerSemicolon) {
  DuckProc p(DuckDBStandIn(), "");
  ASSERT_TRUE(Send(p, "CREATE TABLE t AS SELECT * FROM range(2) r(id)"));
  const Context reviewed = ForReviewed(Context::Background());
  const char* const refused[] = {
      "SELECT 'a; DELETE FROM t WHERE id = 1; SELECT 1' AS s",
      "SELECT 1 AS \"x; END; DELETE FROM t\"",
      "SELECT $\xc3\xa9$;COMMIT;$\xc3\xa9$ AS s",
      "SELECT 1 /* ; */ AS one",
      "-- counted;\nSELECT count(*) FROM t",
  };
  for (const char* sql : refused) {
    auto r = p.Run(reviewed, sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(
        r.error().Message().starts_with("on a connection whose changes are reviewed, a read may hold \";\" "
                                        "only at its end"))
        << r.error().Message();
  }
  auto ended = p.Run(reviewed, "SELECT count(*) FROM t;;");
  ASSERT_TRUE(ended) << ended.error().Message();
  EXPECT_EQ(ended->rows[0][0], "2");
  EXPECT_EQ(First(p, "SELECT 'a;b'"), "a;b");
}

TEST(DuckProc, CancellingKeepsTheProgramAndItsData) {
  TempDir dir("brume-duckproc");
  for (std::string path : {std::string(), dir.File("cancel.duckdb")}) {
    SCOPED_TRACE(path.empty() ? "in memory" : path);
    testing::DuckDBTrace trace;
    DuckProc p(DuckDBStandIn(), path);
    ASSERT_TRUE(Send(p, "CREATE TABLE kept AS SELECT 7 AS x"));
    const pid_t pid = p.Pid();
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread canceller([&trace, &cancel] {
      // Cancelled once the program runs it (if it never does, the run below shows why).
      EXPECT_TRUE(trace.WaitRunning(kLongDuckDBQuery)) << trace.Text();
      cancel();
    });
    auto start = Clock::now();
    auto r = p.Run(ctx, kLongDuckDBQuery);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kCancelled)) << r.error().Message();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(p.Pid(), pid);
    EXPECT_EQ(First(p, "SELECT x FROM kept"), "7");
  }
}

// A count past its time limit on an in-memory database is left to finish: the caller gets
// its error at once, the next statement waits for the count, and nothing is lost.
TEST(DuckProc, ACountOnAnInMemoryDatabaseIsNeverStoppedByEndingTheProgram) {
  DuckProc p(DuckDBStandIn(), "");
  ASSERT_TRUE(Send(p, "CREATE TABLE kept AS SELECT 7 AS x"));
  const pid_t pid = p.Pid();
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto count = p.Run(ctx, "SELECT COUNT(*) FROM range(20000000) t(i) WHERE hash(i) % 7 = 0");
  cancel();
  ASSERT_FALSE(count) << "the count finished within its limit; make it longer";
  EXPECT_TRUE(count.error().Is(kDeadlineExceeded)) << count.error().Message();
  EXPECT_EQ(First(p, "SELECT x FROM kept"), "7");
  EXPECT_EQ(p.Pid(), pid);
}

TEST(DuckProc, AProgramThatDiesIsReportedAndRestarted) {
  TempDir dir("brume-duckproc");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "DuckDB stopped unexpectedly; the in-memory database was lost"},
      {dir.File("died.duckdb"), "DuckDB stopped unexpectedly"},
  };
  for (const auto& c : cases) {
    DuckProc p(DuckDBStandIn(), c.path);
    ASSERT_TRUE(Send(p, "CREATE TABLE kept AS SELECT 7 AS x"));
    ASSERT_EQ(::kill(p.Pid(), SIGKILL), 0);
    auto r = Send(p, "SELECT x FROM kept");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_EQ(p.Pid(), -1);
    // The next statement starts a fresh program: a file keeps its table.
    EXPECT_EQ(First(p, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'kept'"), c.path.empty() ? "0" : "1");
  }
}

// A database file named like an option is still opened as a file.
TEST(DuckProc, TheFileIsPassedAsAnAbsolutePath) {
  TempDir dir("brume-duckproc");
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  DuckProc p(DuckDBStandIn(), "-csv");
  auto made = Send(p, "CREATE TABLE t AS SELECT 1 AS x");
  p.Close();
  std::filesystem::current_path(old);
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "-csv"));
}

// Statements of one transaction run on the program that began it; other connections' writes
// wait for its end, and a transaction whose program ended does not carry on without it.
TEST(DuckProc, ATransactionRunsOnOneProgramFromBeginToEnd) {
  TempDir dir("brume-duckproc");
  DuckProc p(DuckDBStandIn(), dir.File("tx.duckdb"));
  int a = 0, b = 0;
  const Context bg = Context::Background();
  ASSERT_TRUE(p.Run(bg, "CREATE TABLE t (id INTEGER)", &b));
  ASSERT_TRUE(p.Run(bg, "BEGIN TRANSACTION", &a));
  ASSERT_TRUE(p.Run(bg, "INSERT INTO t VALUES (1)", &a));
  // b reads inside a's transaction, but its write waits for a's end.
  for (const char* sql : {"SELECT count(*) FROM t", "DESCRIBE SELECT * FROM t", "FROM duckdb_tables()"}) {
    ASSERT_TRUE(p.Run(bg, sql, &b)) << sql;
  }
  std::atomic<bool> written = false;
  std::jthread writer([&] {
    EXPECT_TRUE(p.Run(bg, "INSERT INTO t VALUES (2)", &b));
    written = true;
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return p.Waiting() == 1 || written; }));
  EXPECT_FALSE(written) << "the write ran inside another connection's transaction";
  // The transaction's own statements still run meanwhile; the write keeps waiting.
  auto inside = p.Run(bg, "SELECT count(*) FROM t", &a);
  ASSERT_TRUE(inside) << inside.error().Message();
  EXPECT_EQ(inside->rows.at(0).at(0), "1");
  EXPECT_EQ(p.Waiting(), 1);
  EXPECT_FALSE(written);
  ASSERT_TRUE(p.Run(bg, "ROLLBACK", &a));
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(First(p, "SELECT string_agg(id::TEXT, ',') FROM t"), "2");

  // The program ends inside a transaction: its statements fail until it is rolled back.
  ASSERT_TRUE(p.Run(bg, "BEGIN TRANSACTION", &a));
  ASSERT_TRUE(p.Run(bg, "DELETE FROM t", &a));
  ASSERT_EQ(::kill(p.Pid(), SIGKILL), 0);
  ASSERT_FALSE(p.Run(bg, "SELECT 1", &a));  // finds the program gone
  const std::string lost = "the transaction ended when DuckDB was restarted; nothing of it was committed";
  for (const char* sql : {"INSERT INTO t VALUES (3)", "COMMIT"}) {
    auto r = p.Run(bg, sql, &a);
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().Message(), lost);
  }
  EXPECT_EQ(First(p, "SELECT string_agg(id::TEXT, ',') FROM t"), "2");
  ASSERT_TRUE(p.Run(bg, "BEGIN TRANSACTION", &a));
  ASSERT_TRUE(p.Run(bg, "INSERT INTO t VALUES (4)", &a));
  p.Release(&a);  // the connection goes away: its transaction is rolled back
  EXPECT_EQ(First(p, "SELECT string_agg(id::TEXT, ',') FROM t"), "2");
}

}  // namespace
}  // namespace brume::db
