// Database search and schema overview on real PostgreSQL, MariaDB and SQLite databases of 50
// tables: the value found in every text column, limits and the 120-hit cap, literal LIKE
// characters, views left out, and a search stopped while a table is locked.
#include "tools/search.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/random.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "db/mysql_fixture.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "support/bench_util.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using namespace std::chrono_literals;

// ---- The pure pieces, as tables of cases. ----

// A PostgreSQL session with standard_conforming_strings off.
SqlMode EscapeStrings() {
  SqlMode mode("postgres");
  // Only this flag differs from the plain "postgres" mode, so the cases below can set E'...'
  // output beside ordinary quoting for the same text.
  mode.backslashEscapes = true;
  return mode;
}

// The calls run while the table is built, and each result is compared with its exact text.
// TruncateSnippet counts characters, not bytes, and its ellipsis is part of the limit: 300 x's at
// 240 become 239 plus "…", while "ééé" fits 3 although it takes six bytes. RowSignature ends cells
// with a zero byte, marks NULL with \x01 so that it differs from the text "NULL", and keeps 64 of
// the 70 z's. The explicit length 8 is needed because the expected string contains zero bytes.
TEST(SearchText, QuotingAndPredicates) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {EscapeLike(R"(a\b%c_d)"), R"(a\\b\%c\_d)"},
      {QuoteSQLString("postgres", R"(it's C:\x)"), R"('it''s C:\x')"},
      {QuoteSQLString("mariadb", R"(it's C:\x)"), R"('it''s C:\\x')"},
      {QuoteSQLString("mysql", R"(\)"), R"('\\')"},
      {ColumnLikePredicate("postgres", "note", "%a%"), R"(CAST("note" AS TEXT) ILIKE '%a%' ESCAPE '\')"},
      {ColumnLikePredicate("mariadb", "note", "%a%"), R"(LOWER(CAST(`note` AS CHAR)) LIKE LOWER('%a%') ESCAPE '\\')"},
      {ColumnLikePredicate("sqlite", "note", "%a%"), R"(LOWER(CAST("note" AS TEXT)) LIKE LOWER('%a%') ESCAPE '\')"},
      {ColumnLikePredicate("duckdb", "n\"x", "%"), R"(LOWER(CAST("n""x" AS TEXT)) LIKE LOWER('%') ESCAPE '\')"},
      // The session's reading of strings: NO_BACKSLASH_ESCAPES, standard_conforming_strings off.
      {QuoteSQLString(MySQLTextMode("mariadb", "ANSI,NO_BACKSLASH_ESCAPES"), R"(it's C:\x)"), R"('it''s C:\x')"},
      {ColumnLikePredicate(MySQLTextMode("mysql", "NO_BACKSLASH_ESCAPES"), "note", R"(%a\%%)"),
       R"(LOWER(CAST(`note` AS CHAR)) LIKE LOWER('%a\%%') ESCAPE '\')"},
      {QuoteSQLString(EscapeStrings(), R"(it's C:\x)"), R"(E'it''s C:\\x')"},
      {QuoteSQLString(EscapeStrings(), "it's"), "'it''s'"},
      {ColumnLikePredicate(EscapeStrings(), "note", R"(%a\%%)"),
       R"(CAST("note" AS TEXT) ILIKE E'%a\\%%' ESCAPE E'\\')"},
      {TruncateSnippet("a\r\nb\nc", 240), "a b c"},
      {TruncateSnippet(std::string(300, 'x'), 240), std::string(239, 'x') + "…"},
      {TruncateSnippet("ééé", 3), "ééé"},
      {TruncateSnippet("éééé", 3), "éé…"},
      {RowSignature({Cell("a"), std::nullopt, Cell(std::string(70, 'z'))}),
       std::string("a\0\x01NULL\0", 8) + std::string(64, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The names cover upper and lower case and a length suffix: "varbinary(16)" is binary, while
  // "varchar(10)" is not.
  for (auto [type, binary] : std::vector<std::pair<std::string, bool>>{
           {"bytea", true}, {"LONGBLOB", true}, {"varbinary(16)", true}, {"text", false}, {"varchar(10)", false}}) {
    EXPECT_EQ(IsBinaryType(type), binary) << type;
  }
}

// A row is identified by its key columns when every one is in the result and not NULL; otherwise
// by the matched column and its full value. One unusable key column is enough to cause the
// fallback.
TEST(SearchText, RowConditionsAndPreview) {
  std::vector<Column> cols{{.name = "a"}, {.name = "b"}, {.name = "note"}, {.name = "x"}, {.name = "y"}, {.name = "z"}};
  // Column name to index in the row. "missing" has no entry here, which is what its case relies
  // on.
  std::map<std::string, size_t, std::less<>> pos;
  for (size_t i = 0; i < cols.size(); ++i) pos.emplace(cols[i].name, i);
  // The last three cells exercise the preview: x is empty, y is NULL and z is longer than a
  // preview cell may be.
  Row row{Cell("1"), Cell("o'k"), Cell("the note"), Cell(""), std::nullopt, Cell(std::string(50, 'q'))};
  struct Case {
    std::string kind;
    std::vector<std::string> key;
    std::string want;
  } cases[] = {
      {"postgres", {"a", "b"}, R"("a" = '1' AND "b" = 'o''k')"},
      {"mariadb", {"a"}, "`a` = '1'"},
      {"postgres", {}, R"("note" = 'the note')"},
      {"postgres", {"y"}, R"("note" = 'the note')"},      // a NULL key cell
      {"sqlite", {"missing"}, R"("note" = 'the note')"},  // a key column not in the result
  };
  for (const auto& c : cases) EXPECT_EQ(BuildRowWhere(c.kind, cols, pos, c.key, row, "note", "the note"), c.want);
  // The preview drops the matched column, the empty cell and the NULL one, which leaves a, b and
  // z. The 50 q's are cut to 40 characters, the ellipsis included.
  EXPECT_EQ(BuildRowPreview(cols, row, "note"), "a: 1 · b: o'k · z: " + std::string(39, 'q') + "…");
}

// ---- The 50-table database on each engine. ----

constexpr int kPlainTables = 47;  // plus wide, many and nokey
// The order must match the text columns of the INSERT in SchemaSql, since both sides index by i %
// 3: table 1 has its needle in note, table 2 in code, table 3 in name.
const char* const kTextColumns[] = {"name", "note", "code"};

// What differs between engines in the test script: the type name of the binary column, and whether
// a default session reads a backslash in a string as an escape.
struct Dialect {
  std::string kind;
  std::string binary;
  bool backslash_escapes;
};

// Quotes text for the session that loads the script, so that every engine stores the same
// characters. With backslash escapes C:\temp is written as C:\\temp, without them it is left as it
// is.
std::string Lit(const Dialect& d, std::string_view text) {
  return QuoteSQLString(d.backslash_escapes ? "mariadb" : "postgres", text);
}

// Two digits keep name order equal to number order, t01 to t47, which the checks on sorted lists
// depend on.
std::string TableName(int i) { return fmt::format("t{:02}", i); }

// Table i holds the needle, in changing letter case, in text column i % 3 of row 2.
std::string SchemaSql(const Dialect& d) {
  std::string sql;
  for (int i = 1; i <= kPlainTables; ++i) {
    std::string t = TableName(i);
    sql += fmt::format(
        "CREATE TABLE {} (id int PRIMARY KEY, name varchar(100), note text, code varchar(40), payload {});\n", t,
        d.binary);
    // Only one of the three cells is replaced. For i = 1 note becomes 'Zebra-Quartz t01'; for i =
    // 2 code becomes 'a zebra-quartz'. Odd and even tables thus differ in letter case and in where
    // the needle starts.
    std::string cells[3] = {"'plain'", "'plain'", "'plain'"};
    cells[i % 3] = i % 2 ? "'Zebra-Quartz " + t + "'" : "'a zebra-quartz'";
    // Rows 1, 3 and 4 have "filler" in their name and row 2 does not, so that word gives exactly
    // three hits per plain table. The NULL cells check that a search copes with them.
    sql += fmt::format(
        "INSERT INTO {} VALUES (1, 'filler row one', 'x', 'c1', NULL), (2, {}, {}, {}, NULL), "
        "(3, 'filler row three', NULL, NULL, NULL), (4, 'filler row four', 'y', NULL, NULL);\n",
        t, cells[0], cells[1], cells[2]);
  }
  // Tables t02 and t03 form a pair: read as wildcards, the % and _ of "100%_off" would also match
  // "100ab_off" in t03. Likewise t05 has an X where t04 has its first backslash.
  sql += fmt::format("UPDATE t02 SET note = {} WHERE id = 3;\n", Lit(d, "sale 100%_off"));
  sql += fmt::format("UPDATE t03 SET note = {} WHERE id = 3;\n", Lit(d, "sale 100ab_off"));
  sql += fmt::format("UPDATE t04 SET note = {} WHERE id = 3;\n", Lit(d, R"(C:\temp\x)"));
  sql += fmt::format("UPDATE t05 SET note = {} WHERE id = 3;\n", Lit(d, R"(C:Xtemp)"));
  // 60 text columns, no key: row 1 matches in the first and second chunks, row 2 in the third.
  std::string cols, vals1, vals2;
  // Columns 3 and 40 match in row 1, so the same row is met by two statements and must be reported
  // once. Column 55 matches in row 2 alone.
  for (int c = 1; c <= 60; ++c) {
    cols += fmt::format("{}c{:02} text", c > 1 ? ", " : "", c);
    vals1 += fmt::format("{}'{}'", c > 1 ? ", " : "", c == 3 || c == 40 ? "ZEBRA-QUARTZ wide" : "w");
    vals2 += fmt::format("{}'{}'", c > 1 ? ", " : "", c == 55 ? "zebra-quartz far" : "w");
  }
  sql += "CREATE TABLE wide (" + cols + ");\nINSERT INTO wide VALUES (" + vals1 + "), (" + vals2 + ");\n";
  // Neither key column is unique by itself: r / 2 and r % 2 give (0, k0), (0, k1), (1, k0) and so
  // on to (19, k1), 40 distinct pairs. A condition on a alone would select two rows.
  sql += "CREATE TABLE many (a int, b varchar(10), body text, PRIMARY KEY (a, b));\n";
  for (int r = 0; r < 40; ++r)
    sql += fmt::format("INSERT INTO many VALUES ({}, 'k{}', 'zebra-quartz #{}');\n", r / 2, r % 2, r);
  // 313 characters with a line break: long enough to be cut for display, and a test that the
  // condition still uses the uncut text.
  std::string long_text = "zebra-quartz\n" + std::string(300, 'L');
  sql += "CREATE TABLE nokey (label text, extra text);\n";
  sql += fmt::format("INSERT INTO nokey VALUES ({}, 'e');\n", Lit(d, long_text));
  // The view exposes the needle from t01's note, so it would add a hit if views were searched.
  sql += "CREATE VIEW v_needles AS SELECT name, note FROM t01;\n";
  return sql;
}

using Open = std::function<std::unique_ptr<Client>()>;

// Each call of open starts a new session, which matters where a server setting is read at connect
// time. It returns null after recording a failure. The lambdas capture the test's locals by
// reference, so an Engine must not outlive its test.
struct Engine {
  Dialect dialect;
  std::string quote;  // identifier quote
  Open open;
};

// Needs a database filled by SchemaSql, with no further base tables, and only reads from it, so
// the other checks can run on the same data afterwards.
void ExpectSearches(const Engine& e) {
  auto client = e.open();
  ASSERT_TRUE(client);
  const Context ctx;
  const std::string q = e.quote;

  // Every text column of every table: one hit per plain table, in the column that holds it.
  auto found = SearchDatabase(ctx, *client, "  Zebra-Quartz ", 0);
  // The spaces around the query are trimmed, and a limit of 0 selects the default per table.
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->tablesScanned, 50);
  // The total is 47 plain hits, 2 from wide, 5 from many and 1 from nokey: 55, well below the cap.
  EXPECT_FALSE(found->truncated);
  std::map<std::string, std::vector<DatabaseSearchHit>> by_table;
  for (const auto& h : found->hits) by_table[h.table].push_back(h);
  // The size and the absence of the view are checked before the lookups below, because operator[]
  // on a map adds an empty entry for a name it does not hold.
  EXPECT_EQ(by_table.size(), 50u);
  EXPECT_FALSE(by_table.contains("v_needles"));
  for (int i = 1; i <= kPlainTables; ++i) {
    const auto& hits = by_table[TableName(i)];
    ASSERT_EQ(hits.size(), 1u) << TableName(i);
    EXPECT_EQ(hits[0].column, kTextColumns[i % 3]) << TableName(i);
    EXPECT_EQ(hits[0].whereClause, q + "id" + q + " = '2'");
    // The hit keeps the stored letter case, "Zebra-Quartz t01" for instance, so it is folded
    // before the comparison.
    EXPECT_NE(FoldCase(hits[0].value).find("zebra-quartz"), std::string::npos);
  }
  // The wide table: three statements, row 1 once (first matching column), then row 2.
  ASSERT_EQ(by_table["wide"].size(), 2u);
  EXPECT_EQ(by_table["wide"][0].column, "c03");
  EXPECT_EQ(by_table["wide"][0].whereClause, q + "c03" + q + " = 'ZEBRA-QUARTZ wide'");
  // The preview skips the matched c03 and stops after four other columns.
  EXPECT_EQ(by_table["wide"][0].rowPreview, "c01: w · c02: w · c04: w · c05: w");
  EXPECT_EQ(by_table["wide"][1].column, "c55");
  // The default limit of 5 per table, each row by its composite key.
  ASSERT_EQ(by_table["many"].size(), 5u);
  // Only "many" has matching rows past the limit.
  ASSERT_EQ(found->limitedTables.size(), 1u);
  EXPECT_EQ(found->limitedTables[0].table, "many");
  // Only the part for b is checked, so the test does not depend on which of the 40 rows comes
  // first.
  EXPECT_NE(by_table["many"][0].whereClause.find(" AND " + q + "b" + q + " = 'k"), std::string::npos);
  // No key: the whole value; shown on one line and cut.
  ASSERT_EQ(by_table["nokey"].size(), 1u);
  // The line break is shown as a space: 13 characters, 226 L's and the ellipsis make 240.
  EXPECT_EQ(by_table["nokey"][0].value, "zebra-quartz " + std::string(226, 'L') + "…");
  EXPECT_EQ(by_table["nokey"][0].whereClause,
            q + "label" + q + " = " + QuoteSQLString(e.dialect.kind, "zebra-quartz\n" + std::string(300, 'L')));

  // Limits: 100 means 25 per table.
  auto capped = SearchDatabase(ctx, *client, "zebra-quartz #", 100);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->hits.size(), 25u);
  ASSERT_EQ(capped->limitedTables.size(), 1u);
  EXPECT_EQ(capped->limitedTables[0].table, "many");
  auto all = SearchDatabase(ctx, *client, "zebra-quartz #3", 25);  // #3 and #30 to #39: eleven, all shown
  ASSERT_TRUE(all);
  EXPECT_EQ(all->hits.size(), 11u);
  EXPECT_TRUE(all->limitedTables.empty());
  // 47 tables × 3 filler rows exceed 120 hits.
  auto truncated = SearchDatabase(ctx, *client, "FILLER", 3);
  ASSERT_TRUE(truncated);
  // Forty plain tables with three hits each fill the 120 exactly, so the cap alone does not show
  // that more exist; the next plain table does. The upper-case query also shows that case is
  // ignored.
  EXPECT_EQ(truncated->hits.size(), kSearchMaxHits);
  EXPECT_TRUE(truncated->truncated);
  EXPECT_TRUE(truncated->limitedTables.empty()) << "three filler rows a table, all shown";
  // The 41st plain table in list order gives the 121st hit.
  auto listed = client->ListTables(ctx);
  ASSERT_TRUE(listed);
  // The expected count comes from the client's own listing, because many and nokey also count as
  // scanned if they are listed before t41. In name order that makes 43.
  int64_t scanned = 0;
  for (const auto& t : *listed) {
    if (t.type.find("view") != std::string::npos || t.type.find("VIEW") != std::string::npos) continue;
    ++scanned;
    if (t.name == "t41") break;
  }
  EXPECT_EQ(truncated->tablesScanned, scanned);

  // LIKE characters and backslashes match themselves.
  struct Literal {
    std::string query, table;
  } literals[] = {{"100%_off", "t02"}, {R"(C:\temp)", "t04"}};
  // Exactly one hit is required, so a match in the look-alike tables t03 or t05 fails the test.
  for (const auto& l : literals) {
    auto hit = SearchDatabase(ctx, *client, l.query, 5);
    ASSERT_TRUE(hit) << hit.error().Message();
    ASSERT_EQ(hit->hits.size(), 1u) << l.query;
    EXPECT_EQ(hit->hits[0].table, l.table);
  }
  auto blank = SearchDatabase(ctx, *client, "   ", 5);
  // A query of spaces alone is not an error: it succeeds without reading a table.
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->tablesScanned, 0);

  // The overview: base tables only, by schema and name.
  auto schema = GetDatabaseSchema(ctx, *client);
  ASSERT_TRUE(schema) << schema.error().Message();
  // In name order the list is many, nokey, t01 to t47, wide. On PostgreSQL the materialized view
  // mv would sort between the first two, so the checks by position catch it as well as the count.
  ASSERT_EQ(schema->size(), 50u);
  EXPECT_EQ((*schema)[0].name, "many");
  EXPECT_EQ((*schema)[1].name, "nokey");
  EXPECT_EQ(schema->back().name, "wide");
}

// The same database read by a session whose strings differ from the server's default: the
// needle, LIKE characters and backslashes are still found, and each hit's condition selects its row.
void ExpectSearchesInSession(Client& client) {
  const Context ctx;
  auto found = SearchDatabase(ctx, client, "zebra-quartz", 1);
  ASSERT_TRUE(found) << found.error().Message();
  // With a limit of 1 every table gives one hit, wide and many included, so the hits equal the
  // number of tables.
  EXPECT_EQ(found->hits.size(), 50u);
  struct Literal {
    std::string query, table;
  } literals[] = {{"100%_off", "t02"}, {R"(C:\temp)", "t04"}, {R"(p:\temp\x)", ""}};
  for (const auto& l : literals) {
    auto hit = SearchDatabase(ctx, client, l.query, 5);
    ASSERT_TRUE(hit) << l.query << ": " << hit.error().Message();
    ASSERT_EQ(hit->hits.size(), l.table.empty() ? 0u : 1u) << l.query;
    // "p:\temp\x" differs from the text in t04 only in its first letter and must find nothing,
    // which leaves no hit to look at.
    if (l.table.empty()) continue;
    EXPECT_EQ(hit->hits[0].table, l.table);
    // The condition runs in the same session that produced it, so its quoting has to suit that
    // session's reading of backslashes.
    auto back = client.Execute(ctx, "SELECT count(*) FROM " + l.table + " WHERE " + hit->hits[0].whereClause, 1);
    ASSERT_TRUE(back);
    // A statement's failure is reported in its own result even when Execute succeeds, so the error
    // is checked before the rows.
    EXPECT_EQ((*back)[0].error, "");
    ASSERT_EQ((*back)[0].rows.size(), 1u);
    EXPECT_EQ((*back)[0].rows[0][0], "1");
  }
}

// A search cancelled while it waits on a locked table ends with the context's error, soon.
void ExpectCancelWhileBlocked(const Engine& e, const std::function<void()>& lock, const std::function<bool()>& waiting,
                              const std::function<void()>& unlock) {
  auto client = e.open();
  ASSERT_TRUE(client);
  // The order is essential: the lock is taken before the search starts, and it is released only
  // after the search has returned. That way the cancel, and not a freed table, is what ends the
  // wait.
  lock();
  auto [ctx, cancel] = WithCancel(Context());
  // std::launch::async forces a thread of its own; a deferred task would not start until its
  // result was asked for. The task uses the client by reference, so this thread leaves the client
  // alone until run.get() has returned.
  auto run = std::async(std::launch::async, [&, c = ctx] { return SearchDatabase(c, *client, "zebra", 5); });
  bool blocked = false;
  // Up to 1500 polls with 20 ms between them, about 30 seconds plus the time of the polls.
  // Cancelling before the search is really blocked would test a different path.
  for (int i = 0; i < 1500 && !blocked; ++i) {
    blocked = waiting();
    if (!blocked) std::this_thread::sleep_for(20ms);
  }
  // EXPECT rather than ASSERT, so that the cancel below still happens and the background search
  // can end.
  EXPECT_TRUE(blocked) << "the search never waited on the locked table";
  auto started = std::chrono::steady_clock::now();
  cancel();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  auto result = run.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kCancelled)) << result.error().Message();
  // The next search reads every table, so the locked one has to be free first.
  unlock();
  auto again = SearchDatabase(Context(), *client, "Zebra-Quartz", 5);  // the client still works
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->tablesScanned, 50);
}

// Returns the first cell as text, or an empty string when the statement fails or has no rows. For
// several statements in one string PQexec returns only the last result, which is why callers end
// theirs with SELECT 1. The value is copied before PQclear frees the memory it points to.
std::string PgScalar(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return out;
}

TEST(SearchPostgres, FiftyTables) {
  auto& pg = testing::PostgresServer::Shared();
  // The server is shared between tests, so each run creates a database under a new name.
  std::string name = "brume_search_" + NewID();
  ASSERT_TRUE(testing::Admin(pg.ConnInfo(), "CREATE DATABASE " + name));
  Engine e{{"postgres", "bytea", false}, "\"", [&]() -> std::unique_ptr<Client> {
             Config cfg = ServerConfig(pg, "postgres", name);
             cfg.ssl_mode = "disable";
             auto c = OpenPostgres(Context(), nullptr, cfg);
             EXPECT_TRUE(c) << c.error().Message();
             return c ? std::move(*c) : nullptr;
           }};
  ASSERT_TRUE(
      testing::Admin(pg.ConnInfo(name), SchemaSql(e.dialect) + "CREATE MATERIALIZED VIEW mv AS SELECT * FROM t01;"));
  ExpectSearches(e);

  // The locker's transaction stays open across calls and holds the lock, while the watcher polls
  // from a session of its own.
  PGconn* locker = PQconnectdb(pg.ConnInfo(name).c_str());
  PGconn* watcher = PQconnectdb(pg.ConnInfo(name).c_str());
  // ACCESS EXCLUSIVE conflicts even with a plain SELECT, so the search stops at t30. The poll
  // counts only sessions of this database, so lock waits elsewhere on the shared server do not
  // matter.
  ExpectCancelWhileBlocked(
      e, [&] { PgScalar(locker, "BEGIN; LOCK TABLE t30 IN ACCESS EXCLUSIVE MODE; SELECT 1"); },
      [&] {
        return PgScalar(watcher,
                        "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = '" + name +
                            "'") == "1";
      },
      [&] { PgScalar(locker, "ROLLBACK; SELECT 1"); });
  PQfinish(locker);
  PQfinish(watcher);

  // A database-level setting applies to sessions opened afterwards, so a new client is needed. The
  // check of TextMode confirms that the client noticed the setting before the searches rely on it.
  ASSERT_TRUE(testing::Admin(pg.ConnInfo(), "ALTER DATABASE " + name + " SET standard_conforming_strings = off"));
  auto escaping = e.open();
  ASSERT_TRUE(escaping);
  ASSERT_TRUE(escaping->TextMode(Context())->backslashEscapes);
  ExpectSearchesInSession(*escaping);
}

// A table the user may not read: its failure is never shown as "no hits".
TEST(SearchPostgres, UnreadableTable) {
  auto& pg = testing::PostgresServer::Shared();
  // Roles belong to the whole server and not to one database, so the role needs a unique name too.
  const std::string name = "brume_search_denied_" + NewID(), role = "reader_" + NewID();
  ASSERT_TRUE(testing::Admin(pg.ConnInfo(), "CREATE DATABASE " + name));
  ASSERT_TRUE(testing::Admin(pg.ConnInfo(), "CREATE ROLE " + role + " LOGIN PASSWORD 'reader-pw'"));
  ASSERT_TRUE(testing::Admin(pg.ConnInfo(name),
                             "CREATE TABLE open_t (id int PRIMARY KEY, note text);"
                             "CREATE TABLE secret (id int PRIMARY KEY, note text);"
                             "INSERT INTO open_t VALUES (1, 'needle in the open');"
                             "INSERT INTO secret VALUES (1, 'needle kept secret');"
                             "GRANT SELECT ON open_t TO " +
                                 role));
  Config cfg = ServerConfig(pg, "postgres", name);
  cfg.ssl_mode = "disable";
  // The search connects as the new role, which was granted SELECT on open_t alone; the tables were
  // created over the admin connection.
  cfg.user = role;
  cfg.password = "reader-pw";
  auto client = OpenPostgres(Context(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  // Hits elsewhere are returned; the unreadable table is left out.
  auto some = SearchDatabase(Context(), **client, "needle", 5);
  ASSERT_TRUE(some) << some.error().Message();
  ASSERT_EQ(some->hits.size(), 1u);
  EXPECT_EQ(some->hits[0].table, "open_t");
  // The table that failed still counts as scanned.
  EXPECT_EQ(some->tablesScanned, 2);
  // Nothing found while a table failed: the search fails with that table's error.
  auto none = SearchDatabase(Context(), **client, "kept secret", 5);
  ASSERT_FALSE(none);
  // The message names the table before the server's own text, so the user can tell which one could
  // not be read.
  EXPECT_NE(none.error().Message().find("secret: "), std::string::npos) << none.error().Message();
  EXPECT_NE(none.error().Message().find("permission denied"), std::string::npos) << none.error().Message();
}

TEST(SearchMariaDB, FiftyTables) {
  auto& server = testing::MariaDBServer::Shared();
  std::string name = "brume_search_" + NewID();
  Engine e{{"mariadb", "blob", true}, "`", [&]() -> std::unique_ptr<Client> {
             auto c = OpenMySQL(Context(), nullptr, ServerConfig(server, "mariadb", name));
             EXPECT_TRUE(c) << c.error().Message();
             return c ? std::move(*c) : nullptr;
           }};
  // The script's tables have no database prefix, so USE must come first on the same connection.
  mysqltest::Admin(server, "CREATE DATABASE " + name + "; USE " + name + ";\n" + SchemaSql(e.dialect));
  ExpectSearches(e);

  // A table lock held by a connection of its own, released when it is closed.
  MYSQL* locker = mysql_init(nullptr);
  // Set before connecting, because on Unix the client library would otherwise use a socket file
  // for the host name "localhost".
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(locker, MYSQL_OPT_PROTOCOL, &protocol);
  ASSERT_TRUE(mysql_real_connect(locker, server.Host().c_str(), server.User().c_str(), server.Password().c_str(),
                                 name.c_str(), static_cast<unsigned>(server.Port()), nullptr, 0));
  // LOCK TABLES belongs to the session that issued it, so the same connection must unlock. The
  // ASSERT inside the lambda leaves only the lambda.
  ExpectCancelWhileBlocked(
      e, [&] { ASSERT_EQ(mysql_query(locker, "LOCK TABLES t30 WRITE"), 0); },
      [&] {
        // The filter on db limits the count to sessions in this test's database, and the state
        // text tells a wait for a table from other activity.
        return mysqltest::Admin(server, "SELECT count(*) FROM information_schema.processlist WHERE db = '" + name +
                                            "' AND state LIKE 'Waiting for table%'") == "1";
      },
      [&] { mysql_query(locker, "UNLOCK TABLES"); });
  mysql_close(locker);

  // Each session reads the server's sql_mode when it opens.
  const std::string mode = mysqltest::Admin(server, "SELECT @@GLOBAL.sql_mode");
  // The flag is appended so the other modes stay in force. A global value affects only sessions
  // opened later, so the client is opened after this line.
  mysqltest::Admin(server, "SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
  {
    auto plain = e.open();
    ASSERT_TRUE(plain);
    ASSERT_FALSE(plain->TextMode(Context())->backslashEscapes);
    ExpectSearchesInSession(*plain);
  }
  // The server is shared, so the saved mode is put back for the tests that follow.
  mysqltest::Admin(server, "SET GLOBAL sql_mode = '" + mode + "'");
  mysqltest::Admin(server, "DROP DATABASE " + name);
}

TEST(SearchSQLite, FiftyTablesAndAnEndedContext) {
  // Declared first and so destroyed last, after the clients that have the database file open.
  testing::TempDir dir("brume-search");
  Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = dir.File("shop.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(cfg.file_path.c_str(), &db), SQLITE_OK);
  Engine e{{"sqlite", "blob", false}, "\"", [&]() -> std::unique_ptr<Client> {
             auto c = OpenSQLite(Context(), cfg);
             EXPECT_TRUE(c) << c.error().Message();
             return c ? std::move(*c) : nullptr;
           }};
  char* err = nullptr;
  // sqlite3_exec runs all statements of the script in one call and sets err only on failure.
  ASSERT_EQ(sqlite3_exec(db, SchemaSql(e.dialect).c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);
  ExpectSearches(e);

  auto client = e.open();
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled before the search starts: unlike the server tests, this checks that a context that
  // has already ended gives an error and not an empty result. The schema overview must do the
  // same.
  cancel();
  auto ended = SearchDatabase(ctx, *client, "zebra", 5);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(kCancelled));
  auto overview = GetDatabaseSchema(ctx, *client);
  ASSERT_FALSE(overview);
  EXPECT_TRUE(overview.error().Is(kCancelled));
}

}  // namespace
}  // namespace brume::db
