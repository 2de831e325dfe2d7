/*
 * Checks the SQL text that a Dialect builds for each kind of server, and the JSON form of the
 * records it works from. The tests go from parts to wholes: quoted names and literals first, then
 * page and count queries with their order, then key conditions and the statements of a change set.
 * No server is involved, and the expected strings are compared exactly, so a change in spacing or
 * letter case shows up here. MySQL literals are also read back by a small reader that applies the
 * server's quoting rules.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/dialect.h"
#include "db/records.h"

namespace brume::db {
namespace {

using Strings = std::vector<std::string>;

// A name is wrapped in the quote character of its kind, and that character is doubled inside the
// name.
TEST(Dialect, QuoteIdent) {
  struct Case {
    const char* kind;
    const char* name;
    const char* want;
  };
  // The other kind's quote character needs no doubling: a`b becomes `a``b` for MySQL but "a`b" for
  // PostgreSQL. An empty or unknown kind falls back to double quotes, and an empty name still
  // gives a pair of quotes.
  const Case cases[] = {
      {"mysql", "a`b", "`a``b`"},
      {"mariadb", "t", "`t`"},
      {"mysql", "a\"b", "`a\"b`"},
      {"postgres", "a\"b", "\"a\"\"b\""},
      {"postgres", "a`b", "\"a`b\""},
      {"sqlite", "Tab", "\"Tab\""},
      {"duckdb", "", "\"\""},
      {"mysql", "", "``"},
      {"", "x", "\"x\""},
      {"oracle", "x", "\"x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Dialect(c.kind).QuoteIdent(c.name), c.want) << c.kind << " " << c.name;
}

TEST(Dialect, Qualify) {
  // SQLite drops its default schema main but keeps an attached one such as aux. DuckDB keeps main,
  // so the rule depends on the kind and not just on the name.
  EXPECT_EQ(Dialect("sqlite").Qualify("main", "t"), "\"t\"");
  EXPECT_EQ(Dialect("sqlite").Qualify("aux", "t"), "\"aux\".\"t\"");
  EXPECT_EQ(Dialect("duckdb").Qualify("main", "t"), "\"main\".\"t\"");
  // An empty schema leaves the bare table name, with no stray dot.
  EXPECT_EQ(Dialect("postgres").Qualify("", "t"), "\"t\"");
  EXPECT_EQ(Dialect("postgres").Qualify("public", "t"), "\"public\".\"t\"");
  EXPECT_EQ(Dialect("mysql").Qualify("db", "t"), "`db`.`t`");
}

TEST(Dialect, Literal) {
  struct Case {
    const char* kind;
    // Says that the session reads backslashes as ordinary characters, so Literal must not double
    // them.
    bool no_backslash;
    Cell value;
    std::string want;
  };
  // Values are quoted as text even when they look like numbers, as with '42'. In MySQL's escaping
  // mode NUL, newline, carriage return, \x1a and the backslash get a backslash form, while the tab
  // and the double quote stay as they are. With escaping off, the quote is still doubled but
  // nothing else changes.
  const Case cases[] = {
      {"postgres", false, std::nullopt, "NULL"},
      {"mysql", false, std::nullopt, "NULL"},
      {"postgres", false, "it's", "'it''s'"},
      {"postgres", false, "a\\b\n", "'a\\b\n'"},
      {"sqlite", false, "", "''"},
      {"duckdb", false, "42", "'42'"},
      {"mysql", false, "it's", "'it''s'"},
      {"mysql", false, "a\\b", "'a\\\\b'"},
      {"mariadb", false, std::string("\0\n\r\x1a\t\"", 6), "'\\0\\n\\r\\Z\t\"'"},
      {"mysql", true, "a\\b'c\n", "'a\\b''c\n'"},
      {"mysql", false, "héllo", "'héllo'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dialect(c.kind, c.no_backslash).Literal(c.value), c.want) << c.kind << " " << c.value.value_or("NULL");
  }
}

// Reads a MySQL string literal the way the server does, returning the value and the index
// just past its closing quote.
std::pair<std::string, size_t> ReadMySQLLiteral(const std::string& sql, size_t at, bool backslash_escapes) {
  std::string value;
  // The index at names the opening quote, so reading begins one past it.
  size_t i = at + 1;
  while (i < sql.size()) {
    char c = sql[i];
    // Tested before the quote cases, because in \' the backslash takes the quote with it and the
    // literal goes on.
    if (backslash_escapes && c == '\\' && i + 1 < sql.size()) {
      char e = sql[i + 1];
      value += e == '0' ? '\0' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'Z' ? '\x1a' : e;
      i += 2;
    } else if (c == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
      // Two quotes in a row are one quote of the value and do not end the literal.
      value += '\'';
      i += 2;
    } else if (c == '\'') {
      return {value, i + 1};
    } else {
      value += c;
      i++;
    }
  }
  // The text ran out before a closing quote; npos can't equal the end that the test expects.
  return {value, std::string::npos};
}

// A value can never end its literal early, whichever way the session reads backslashes.
TEST(Dialect, MySQLLiteralKeepsValuesInside) {
  // These mix quotes and backslashes at the places where escaping one but not the other would let
  // the literal end early or run on.
  const std::string values[] = {
      "plain",
      "it's",
      "\\",
      "\\'",
      "\\\\'",
      "'; DROP TABLE t; --",
      "\\'; DROP TABLE t; --",
      "a\\",
      "''",
      std::string("\0'\\\n\r\x1a", 6),
  };
  for (bool no_backslash : {false, true}) {
    Dialect d("mysql", no_backslash);
    for (const std::string& v : values) {
      // The text after the literal shows whether the reader stopped at the right quote or ran on
      // into it.
      std::string sql = d.Literal(v) + " AND 1";
      auto [read, end] = ReadMySQLLiteral(sql, 0, !no_backslash);
      EXPECT_EQ(read, v) << "no_backslash=" << no_backslash;
      // " AND 1" is 6 characters long, so the literal must end 6 before the end of the text. For
      // it's the literal 'it''s' has 7 characters and the whole text 13, which gives 13 - 6 = 7.
      EXPECT_EQ(end, sql.size() - 6) << "no_backslash=" << no_backslash << " value " << v;
    }
  }
}

TEST(Dialect, SelectAndCount) {
  Dialect pg("postgres");
  TableDataRequest r;
  r.schema = "public";
  r.table = "t";
  r.page = 2;
  r.page_size = 50;
  // Pages count from 0, so page 2 with 50 rows a page skips 2 * 50 = 100 rows.
  EXPECT_EQ(pg.SelectSQL(r, true), "SELECT * FROM \"public\".\"t\" LIMIT 50 OFFSET 100");
  // Without paging both LIMIT and OFFSET are left out.
  EXPECT_EQ(pg.SelectSQL(r, false), "SELECT * FROM \"public\".\"t\"");
  EXPECT_EQ(pg.CountSQL(r), "SELECT COUNT(*) FROM \"public\".\"t\"");

  // The blanks around the filter are trimmed before it goes after WHERE.
  r.where = "  a = 1 \n";
  r.sort = {{"b", true}, {"c\"d", false}};
  EXPECT_EQ(pg.OrderBy(r.sort), " ORDER BY \"b\" DESC, \"c\"\"d\" ASC");
  // The clause brings its own leading space, so an empty sort can return an empty string and be
  // appended as it is.
  EXPECT_EQ(pg.OrderBy({}), "");
  EXPECT_EQ(pg.SelectSQL(r, true),
            "SELECT * FROM \"public\".\"t\" WHERE a = 1 ORDER BY \"b\" DESC, \"c\"\"d\" ASC LIMIT 50 OFFSET 100");
  // The count keeps the filter but drops the order and the page, since it is for all matching
  // rows.
  EXPECT_EQ(pg.CountSQL(r), "SELECT COUNT(*) FROM \"public\".\"t\" WHERE a = 1");

  TableDataRequest m;
  m.table = "t";
  m.where = " \t ";
  m.page_size = 10000;
  m.page = 300000;  // offset beyond 32 bits
  m.sort = {{"x", false}};
  // 300000 * 10000 is 3000000000, above the signed 32-bit maximum of 2147483647, so the product
  // has to be formed in 64 bits. A filter of blanks alone gives no WHERE.
  EXPECT_EQ(Dialect("mysql").SelectSQL(m, true), "SELECT * FROM `t` ORDER BY `x` ASC LIMIT 10000 OFFSET 3000000000");
  EXPECT_EQ(Dialect("sqlite").CountSQL(TableDataRequest{"main", "t", 0, 0, {}, ""}), "SELECT COUNT(*) FROM \"t\"");
}

// The tie-breaker makes the order of a page total: key columns the sort does not name follow
// it, and the row identity stands in for a missing key.
TEST(Dialect, OrderByTieBreaker) {
  struct Case {
    std::string kind;
    std::vector<SortSpec> sort;
    // Holds the key columns first and the row identity second. With tied rows and no total order,
    // a server may return a row on two pages or on none.
    RowOrder tiebreak;
    std::string want;
  } cases[] = {
      {"postgres", {}, {{"id"}, ""}, " ORDER BY \"id\" ASC"},
      {"postgres", {{"score", false}}, {{"id"}, ""}, " ORDER BY \"score\" ASC, \"id\" ASC"},
      {"postgres", {{"score", true}}, {{"a", "b"}, ""}, " ORDER BY \"score\" DESC, \"a\" ASC, \"b\" ASC"},
      // A key column the user sorts by keeps the user's direction and is not repeated.
      {"postgres", {{"id", true}}, {{"id"}, ""}, " ORDER BY \"id\" DESC"},
      {"postgres", {{"b", true}}, {{"a", "b"}, ""}, " ORDER BY \"b\" DESC, \"a\" ASC"},
      {"mysql", {{"score", false}}, {{"id"}, ""}, " ORDER BY `score` ASC, `id` ASC"},
      {"sqlite", {{"score", false}}, {{}, "rowid"}, " ORDER BY \"score\" ASC, rowid ASC"},
      {"duckdb", {}, {{}, "rowid"}, " ORDER BY rowid ASC"},
      // A key wins over the row identity.
      {"sqlite", {}, {{"k"}, "rowid"}, " ORDER BY \"k\" ASC"},
      // Without either the order stays the user's (and none without a sort).
      {"postgres", {{"score", false}}, {}, " ORDER BY \"score\" ASC"},
      {"postgres", {}, {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dialect(c.kind).OrderBy(c.sort, c.tiebreak), c.want) << c.kind << " " << c.want;
  }
  // Page 1 is the second page, so the offset is 1 * 200. The tie-breaker goes between the user's
  // sort and the LIMIT.
  TableDataRequest r{"public", "t", 1, 200, {{"score", false}}, "x > 1"};
  EXPECT_EQ(Dialect("postgres").SelectSQL(r, true, {{"id"}, ""}),
            "SELECT * FROM \"public\".\"t\" WHERE x > 1 ORDER BY \"score\" ASC, \"id\" ASC LIMIT 200 OFFSET 200");
}
// Builds the condition that picks one row for an update or a delete.
TEST(Dialect, WhereKey) {
  Dialect pg("postgres");
  RowMap row{{"id", "7"}, {"k", std::nullopt}, {"other", "x"}};
  auto w = pg.WhereKey(row, "s", "t", {"k", "id"});
  ASSERT_TRUE(w.has_value());
  // The terms follow the key list, k before id, and the column that is not in the key is ignored.
  // NULL needs IS NULL, because a comparison with = NULL is never true.
  EXPECT_EQ(*w, "\"k\" IS NULL AND \"id\" = '7'");

  // A key column missing from the row is an error, unlike one that is present and NULL; leaving it
  // out would widen the condition to other rows.
  auto missing = pg.WhereKey(row, "s", "t", {"id", "nope"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "missing primary key value for nope");

  // Without a key the condition would be empty and match the whole table, so it is refused.
  auto no_key = pg.WhereKey(row, "s", "t", {});
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().Message(), "table t has no primary key; editing is disabled");
}

// Deletes come first, then updates, then inserts, whatever the order in the record. A key value
// freed by a delete can therefore be used again by an insert in the same set.
TEST(Dialect, BuildChangesOrderAndShape) {
  ChangeSet cs;
  cs.schema = "public";
  cs.table = "t";
  cs.primaryKey = {"id"};
  // Columns are written in byte order, B then _ then b, so the text does not depend on how the row
  // was filled. A row with no values becomes an insert of defaults.
  cs.inserts = {RowMap{{"b", "2"}, {"B", "1"}, {"_", std::nullopt}}, RowMap{}};
  cs.updates = {RowUpdate{{{"id", "1"}}, {{"z", "9"}, {"a", "it's"}}},
                RowUpdate{{}, {}},  // no values: skipped, its missing key not looked at
                RowUpdate{{{"id", std::nullopt}}, {{"a", std::nullopt}}}};
  // The value for a is not part of the key and does not appear in the WHERE.
  cs.deletes = {RowMap{{"id", "3"}, {"a", "x"}}};

  auto pg = Dialect("postgres").BuildChanges(cs);
  ASSERT_TRUE(pg.has_value()) << pg.error().Message();
  EXPECT_EQ(*pg, (Strings{
                     "DELETE FROM \"public\".\"t\" WHERE \"id\" = '3'",
                     "UPDATE \"public\".\"t\" SET \"a\" = 'it''s', \"z\" = '9' WHERE \"id\" = '1'",
                     "UPDATE \"public\".\"t\" SET \"a\" = NULL WHERE \"id\" IS NULL",
                     "INSERT INTO \"public\".\"t\" (\"B\", \"_\", \"b\") VALUES ('1', NULL, '2')",
                     "INSERT INTO \"public\".\"t\" DEFAULT VALUES",
                 }));

  cs.schema = "";
  auto my = Dialect("mysql").BuildChanges(cs);
  ASSERT_TRUE(my.has_value());
  // Six changes give five statements, because the update without values is skipped.
  EXPECT_EQ(my->size(), 5u);
  EXPECT_EQ((*my)[0], "DELETE FROM `t` WHERE `id` = '3'");
  // MySQL has no DEFAULT VALUES clause, so the insert of defaults is written with two empty lists.
  EXPECT_EQ((*my)[4], "INSERT INTO `t` () VALUES ()");

  ChangeSet sq;
  sq.schema = "main";
  sq.table = "t";
  sq.inserts = {RowMap{}};
  auto lite = Dialect("sqlite").BuildChanges(sq);
  ASSERT_TRUE(lite.has_value());  // inserts need no key
  EXPECT_EQ(*lite, Strings{"INSERT INTO \"t\" DEFAULT VALUES"});
}

// One bad change makes the whole build fail, so a caller never gets a list with some of the edits
// missing.
TEST(Dialect, BuildChangesFailsWhole) {
  ChangeSet cs;
  cs.table = "t";
  cs.deletes = {RowMap{{"id", "1"}}};
  auto no_key = Dialect("postgres").BuildChanges(cs);
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().Message(), "table t has no primary key; editing is disabled");

  cs.primaryKey = {"id"};
  cs.deletes.clear();
  // The first update is valid and the second lacks the key column id; the result is still an error
  // and not the first statement alone.
  cs.updates = {RowUpdate{{{"id", "1"}}, {{"a", "1"}}}, RowUpdate{{{"other", "1"}}, {{"a", "2"}}}};
  auto missing = Dialect("postgres").BuildChanges(cs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "missing primary key value for id");
}

// These helpers treat schemas differently from Dialect::Qualify: public is dropped for PostgreSQL
// and main for DuckDB, while MySQL and SQLite lose the schema even when it is not the default. An
// empty table name is replaced by the word table.
TEST(Dialect, KindFunctionsForServices) {
  EXPECT_EQ(QuoteIdentForKind("mariadb", "a`b"), "`a``b`");
  EXPECT_EQ(QuoteIdentForKind("postgres", "a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(QualifyTableForKind("postgres", "public", "t"), "\"t\"");
  EXPECT_EQ(QualifyTableForKind("postgres", "sales", "t"), "\"sales\".\"t\"");
  EXPECT_EQ(QualifyTableForKind("postgres", "", "t"), "\"t\"");
  EXPECT_EQ(QualifyTableForKind("duckdb", "main", "t"), "\"t\"");
  EXPECT_EQ(QualifyTableForKind("duckdb", "x", "t"), "\"x\".\"t\"");
  EXPECT_EQ(QualifyTableForKind("mysql", "db", "t"), "`t`");
  EXPECT_EQ(QualifyTableForKind("sqlite", "aux", "t"), "\"t\"");
  EXPECT_EQ(QualifyTableForKind("mysql", "db", ""), "`table`");
}

// Reads a change set from JSON, writes it back, and checks the page request and the full-table
// warning beside it.
TEST(Records, ChangeSetJson) {
  auto parsed = ParseJson(
      R"({"schema":"s","table":"t","primaryKey":["id"],"updates":null,
          "inserts":[{"a":null,"b":"x"}],"deletes":[{"id":"1"}]})");
  ASSERT_TRUE(parsed.has_value());
  auto cs = FromJson<ChangeSet>(*parsed);
  ASSERT_TRUE(cs.has_value()) << cs.error().Message();
  EXPECT_EQ(cs->table, "t");
  // A null list reads as an empty one, and below an empty list is written as null again.
  EXPECT_TRUE(cs->updates.empty());
  ASSERT_EQ(cs->inserts.size(), 1u);
  // The column stays in the row with no value. Dropping it would turn an insert of NULL into one
  // that takes the column's default.
  EXPECT_EQ(cs->inserts[0].at("a"), std::nullopt);
  EXPECT_EQ(cs->inserts[0].at("b"), "x");

  Json back = *cs;
  EXPECT_TRUE(back["updates"].is_null());
  EXPECT_TRUE(back["inserts"][0]["a"].is_null());
  EXPECT_EQ(FromJson<ChangeSet>(back)->deletes, cs->deletes);

  // The JSON uses pageSize for the field page_size, and the fields not given may be absent.
  auto req =
      FromJson<TableDataRequest>(*ParseJson(R"({"table":"t","pageSize":50,"sort":[{"column":"a","desc":true}]})"));
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->page_size, 50);
  ASSERT_EQ(req->sort.size(), 1u);
  EXPECT_TRUE(req->sort[0].desc);

  Json full = FullTableWrite{"delete", "t", "DELETE FROM t"};
  EXPECT_EQ(full, (Json{{"op", "delete"}, {"table", "t"}, {"statement", "DELETE FROM t"}}));
}

}  // namespace
}  // namespace brume::db
