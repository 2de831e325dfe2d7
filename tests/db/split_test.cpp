/*
 * Checks how a script is cut into statements for five SQL dialects. A table of cases pairs one
 * script with the exact pieces expected, and a single loop runs it for the dialects that the case
 * names. A second test feeds the resulting pieces back through the splitter and expects them
 * unchanged. Together they pin down which semicolons separate statements and which belong to
 * strings, identifiers, comments, dollar-quoted bodies or compound blocks. No database is
 * involved: the splitter works on text and a dialect name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/sqltext.h"

namespace brume::db {
namespace {

using Statements = std::vector<std::string>;

// The dialects used by a case that names none, and by the test that splits pieces again. A dialect
// added here is held to all the cases with an empty list, so their expected pieces must be right
// for it too.
const char* const kAllKinds[] = {"postgres", "mysql", "mariadb", "sqlite", "duckdb"};

// One script with its expected pieces. The fields are filled by position in the table below, so
// their order matters. All the dialects of a case share one expected result; where dialects
// differ, the same script appears in two cases with separate lists.
struct SplitCase {
  const char* name;
  std::vector<const char*> kinds;  // empty: every kind
  const char* sql;
  Statements want;
};

// Expected pieces are trimmed, lack the separating semicolon and leave out parts that are empty or
// hold just comments. A comment in front of a statement stays with it. Anything left open, be it a
// string, comment, dollar body or block, runs to the end of the script instead of causing an
// error.
TEST(SplitStatements, Cases) {
  // The same text can split differently by dialect. In SELECT 'a\';b'; SELECT 2 the MySQL family
  // reads \' as an escaped quote, so the string ends after b and the second semicolon splits.
  // Elsewhere the string ends right after the backslash, the first semicolon splits, and the quote
  // after b opens a string that swallows the rest: b'; SELECT 2.
  const std::vector<SplitCase> cases = {
      {"two statements", {}, "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"empty pieces and trailing comment", {}, ";;SELECT 1;; ;\n-- done; really\n", {"SELECT 1"}},
      {"empty script", {}, "", {}},
      {"only comments", {}, "-- a;\n/* b; */  \n", {}},
      {"semicolon in string", {}, "SELECT ';'", {"SELECT ';'"}},
      {"doubled quote", {}, "SELECT 'it''s; fine'; SELECT 2", {"SELECT 'it''s; fine'", "SELECT 2"}},
      {"semicolon in identifiers", {}, "SELECT \"a;b\", `c;d` FROM t; SELECT 2",
       {"SELECT \"a;b\", `c;d` FROM t", "SELECT 2"}},
      {"statements are trimmed", {}, "  \n\tSELECT 1 \n ;\n\n SELECT 2\n", {"SELECT 1", "SELECT 2"}},
      {"utf-8 passes through", {}, "SELECT 'héllo'; SELECT ü FROM t", {"SELECT 'héllo'", "SELECT ü FROM t"}},
      {"block comment with semicolon", {}, "SELECT /* ; */ 1; SELECT 2", {"SELECT /* ; */ 1", "SELECT 2"}},
      {"comment line between statements", {}, "SELECT 1;\n-- a; b\nSELECT 2",
       {"SELECT 1", "-- a; b\nSELECT 2"}},
      {"unterminated string", {}, "SELECT 1; SELECT 'abc; SELECT 2", {"SELECT 1", "SELECT 'abc; SELECT 2"}},
      {"unterminated block comment", {}, "SELECT 1; SELECT 2 /* x; SELECT 3",
       {"SELECT 1", "SELECT 2 /* x; SELECT 3"}},
      {"comment-only tail after unterminated block comment", {}, "SELECT 1; /* x; SELECT 3", {"SELECT 1"}},
      {"unterminated identifier", {}, "SELECT \"a; b", {"SELECT \"a; b"}},

      // Backslash escapes exist only in the MySQL family.
      {"mysql escaped quote", {"mysql", "mariadb"}, R"(SELECT 'a\';b'; SELECT 2)", {R"(SELECT 'a\';b')", "SELECT 2"}},
      {"escaped quote ends string elsewhere", {"postgres", "sqlite", "duckdb"}, R"(SELECT 'a\';b'; SELECT 2)",
       {R"(SELECT 'a\')", "b'; SELECT 2"}},
      {"mysql escaped double quote", {"mysql", "mariadb"}, R"(SELECT "a\";b"; SELECT 2)",
       {R"(SELECT "a\";b")", "SELECT 2"}},
      {"backticks take no escapes", {"mysql", "mariadb"}, R"(SELECT `a\`;b`)", {R"(SELECT `a\`)", "b`"}},
      {"escaped backslash before quote", {"mysql", "mariadb"}, R"(SELECT 'a\\'; SELECT 2)",
       {R"(SELECT 'a\\')", "SELECT 2"}},

      // "#" comments.
      {"hash comment", {"mysql", "mariadb"}, "# x; y\nSELECT 1", {"# x; y\nSELECT 1"}},
      {"hash is text elsewhere", {"postgres", "sqlite", "duckdb"}, "# x; y\nSELECT 1", {"# x", "y\nSELECT 1"}},

      // Dollar quoting.
      {"tagged body", {"postgres", "duckdb"},
       "CREATE FUNCTION f() RETURNS int AS $fn$ BEGIN; RETURN 1; END $fn$ LANGUAGE plpgsql; SELECT 1",
       {"CREATE FUNCTION f() RETURNS int AS $fn$ BEGIN; RETURN 1; END $fn$ LANGUAGE plpgsql", "SELECT 1"}},
      {"DO block", {"postgres", "duckdb"}, "DO $$ BEGIN PERFORM 1; END $$; SELECT 2",
       {"DO $$ BEGIN PERFORM 1; END $$", "SELECT 2"}},
      {"nested tags", {"postgres", "duckdb"},
       "DO $outer$ BEGIN EXECUTE $inner$ SELECT 1; $inner$; END $outer$; SELECT 2",
       {"DO $outer$ BEGIN EXECUTE $inner$ SELECT 1; $inner$; END $outer$", "SELECT 2"}},
      {"other tag does not close", {"postgres", "duckdb"}, "SELECT $a$ x; $b$ y; $a$; SELECT 2",
       {"SELECT $a$ x; $b$ y; $a$", "SELECT 2"}},
      {"unterminated body", {"postgres", "duckdb"}, "SELECT 1; SELECT $q$ a; b", {"SELECT 1", "SELECT $q$ a; b"}},
      {"parameters are not markers", {"postgres", "duckdb"}, "SELECT $1; SELECT $2a$; SELECT 3",
       {"SELECT $1", "SELECT $2a$", "SELECT 3"}},
      {"dollars are text elsewhere", {"mysql", "mariadb", "sqlite"}, "SELECT $$; SELECT 2$$",
       {"SELECT $$", "SELECT 2$$"}},

      // Compound blocks.
      {"sqlite trigger", {"sqlite", "mysql", "mariadb"},
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; INSERT INTO u VALUES (1); END; SELECT 1",
       {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; INSERT INTO u VALUES (1); END", "SELECT 1"}},
      {"trigger splits where blocks are unknown", {"postgres", "duckdb"},
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END",
       {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1", "END"}},
      {"mysql procedure with IF, CASE and nested block", {"mysql", "mariadb"},
       "CREATE PROCEDURE p()\nBEGIN\n  DECLARE x INT;\n  IF x > 0 THEN SET x = 1; END IF;\n"
       "  CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;\n  BEGIN SELECT 3; END;\n"
       "  WHILE x < 3 DO SET x = x + 1; END WHILE;\nEND;\nSELECT 4",
       {"CREATE PROCEDURE p()\nBEGIN\n  DECLARE x INT;\n  IF x > 0 THEN SET x = 1; END IF;\n"
        "  CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;\n  BEGIN SELECT 3; END;\n"
        "  WHILE x < 3 DO SET x = x + 1; END WHILE;\nEND",
        "SELECT 4"}},
      {"END; then a new IF, WHILE or CASE statement", {"mysql", "mariadb"},
       "CREATE PROCEDURE p() BEGIN BEGIN SELECT 1; END; IF a THEN SELECT 2; END IF; BEGIN SELECT 3; END;\n"
       "CASE a WHEN 1 THEN SELECT 4; END CASE; END; SELECT 5",
       {"CREATE PROCEDURE p() BEGIN BEGIN SELECT 1; END; IF a THEN SELECT 2; END IF; BEGIN SELECT 3; END;\n"
        "CASE a WHEN 1 THEN SELECT 4; END CASE; END",
        "SELECT 5"}},
      {"case expression in trigger", {"sqlite"},
       "CREATE TRIGGER t AFTER UPDATE ON x BEGIN SELECT CASE WHEN 1 THEN 2 END; END; SELECT 9",
       {"CREATE TRIGGER t AFTER UPDATE ON x BEGIN SELECT CASE WHEN 1 THEN 2 END; END", "SELECT 9"}},
      {"lower-case function with definer", {"mysql", "mariadb"},
       "create definer=`u`@`%` function f() returns int begin return 1; end; select f()",
       {"create definer=`u`@`%` function f() returns int begin return 1; end", "select f()"}},
      {"transaction BEGIN is no block", {"sqlite", "mysql", "mariadb"}, "BEGIN; UPDATE t SET a = 1; COMMIT;",
       {"BEGIN", "UPDATE t SET a = 1", "COMMIT"}},
      {"column named begin", {"sqlite"}, "CREATE TABLE t (begin INT); INSERT INTO t VALUES (1)",
       {"CREATE TABLE t (begin INT)", "INSERT INTO t VALUES (1)"}},
      {"block words in strings and comments don't count", {"sqlite"},
       "CREATE VIEW v AS SELECT 'trigger' /* procedure */ AS begin; SELECT 2",
       {"CREATE VIEW v AS SELECT 'trigger' /* procedure */ AS begin", "SELECT 2"}},
      {"unterminated block runs to the end", {"sqlite"}, "CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2"}},
  };
  for (const SplitCase& c : cases) {
    std::vector<const char*> kinds = c.kinds;
    // An empty list is replaced by the full set; without this such a case would run for no dialect
    // and pass without checking anything.
    if (kinds.empty()) kinds.assign(std::begin(kAllKinds), std::end(kAllKinds));
    for (const char* kind : kinds) {
      // The case name and dialect go into the message because one table row can run up to five
      // times.
      EXPECT_EQ(SplitStatements(c.sql, kind), c.want) << c.name << " [" << kind << "]";
    }
  }
}

// A piece must stand on its own: splitting it again, without the text around it, gives the same
// single statement. This would break if a piece kept its separator or surrounding blanks, or if
// its reading depended on what came before it.
TEST(SplitStatements, SplitOfAStatementIsItself) {
  // The script gives different pieces by dialect. The trigger stays whole where blocks are known
  // and loses its END to a second piece in postgres and duckdb, while the DO body stays whole in
  // just those two and is cut after "a" in the others. The property must hold for either reading.
  const char* script =
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END;\n"
      "SELECT 'x;y' -- note\n;\n"
      "DO $$ a; b $$;\n"
      "SELECT \"q;\" /* c; */";
  for (const char* kind : kAllKinds) {
    for (const std::string& stmt : SplitStatements(script, kind)) {
      // Compares against a list of exactly one element, so both a further cut and an altered text
      // fail.
      EXPECT_EQ(SplitStatements(stmt, kind), Statements{stmt}) << kind << ": " << stmt;
    }
  }
}

}  // namespace
}  // namespace brume::db
