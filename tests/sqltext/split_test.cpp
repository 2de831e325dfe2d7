/*
 * Feeds scripts to SplitStatements and compares the list of statements that comes back, first per
 * database kind and then for session settings that change how quotes read. The rule under test is
 * that a semicolon separates statements only where the server would see it as one, not within
 * strings, comments, parentheses or routine bodies. Since the kinds disagree on what those are,
 * rows name the kinds they hold for. The last test feeds the results back in to show that
 * splitting is stable.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqltext/sqltext.h"
#include "sqltext/text_mode.h"

namespace brume::db {
namespace {

using Statements = std::vector<std::string>;

// Stands in for an empty `kinds` list and drives the test that splits twice. A kind left out here
// is skipped by both without any failure.
const char* const kEveryKind[] = {"postgres", "mysql", "mariadb", "sqlite", "duckdb"};

struct SplitCase {
  const char* name;
  // Where kinds disagree, the same SQL appears in two rows with separate lists: `# x; y` is one
  // comment for mysql and mariadb, while the other three split after `# x`.
  std::vector<const char*> kinds;  // empty: every kind
  // May also hold DELIMITER lines, which steer the splitter for mysql and mariadb and do not
  // appear in the result. After `DELIMITER $$` the semicolons inside a procedure no longer split,
  // until another DELIMITER line restores `;`. In the middle of a statement the word has no such
  // effect.
  const char* sql;
  // Statements are expected trimmed and without their final semicolon. Empty pieces and pieces
  // made only of comments are dropped, but a comment that precedes a statement stays with it.
  Statements want;
};

TEST(SplitStatements, Cases) {
  // Block rows depend on counting openers and ENDs. In `BEGIN BEGIN SELECT 1; END; IF a THEN
  // SELECT 2; END IF; ...` the depth goes 1, 2, 1, 2, 1, because `END; IF` closes one block and
  // opens another, unlike `END IF`. The split comes only at the semicolon after depth 0. A block
  // that does not close takes the rest of the script, and a plain `BEGIN;` opens none, since it
  // starts a transaction.
  const std::vector<SplitCase> cases = {
      {"two statements", {}, "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"empty pieces and trailing comment", {}, ";;SELECT 1;; ;\n-- done; really\n", {"SELECT 1"}},
      {"empty script", {}, "", {}},
      {"only comments", {}, "-- a;\n/* b; */  \n", {}},
      {"semicolon in string", {}, "SELECT ';'", {"SELECT ';'"}},
      {"doubled quote", {}, "SELECT 'it''s; fine'; SELECT 2", {"SELECT 'it''s; fine'", "SELECT 2"}},
      {"semicolon in identifiers",
       {},
       "SELECT \"a;b\", `c;d` FROM t; SELECT 2",
       {"SELECT \"a;b\", `c;d` FROM t", "SELECT 2"}},
      {"statements are trimmed", {}, "  \n\tSELECT 1 \n ;\n\n SELECT 2\n", {"SELECT 1", "SELECT 2"}},
      {"utf-8 passes through", {}, "SELECT 'héllo'; SELECT ü FROM t", {"SELECT 'héllo'", "SELECT ü FROM t"}},
      {"block comment with semicolon", {}, "SELECT /* ; */ 1; SELECT 2", {"SELECT /* ; */ 1", "SELECT 2"}},
      {"comment line between statements", {}, "SELECT 1;\n-- a; b\nSELECT 2", {"SELECT 1", "-- a; b\nSELECT 2"}},
      {"unterminated string", {}, "SELECT 1; SELECT 'abc; SELECT 2", {"SELECT 1", "SELECT 'abc; SELECT 2"}},
      {"unterminated block comment", {}, "SELECT 1; SELECT 2 /* x; SELECT 3", {"SELECT 1", "SELECT 2 /* x; SELECT 3"}},
      {"comment-only tail after unterminated block comment", {}, "SELECT 1; /* x; SELECT 3", {"SELECT 1"}},
      {"unterminated identifier", {}, "SELECT \"a; b", {"SELECT \"a; b"}},

      // Backslash escapes exist only in the MySQL family.
      {"mysql escaped quote", {"mysql", "mariadb"}, R"(SELECT 'a\';b'; SELECT 2)", {R"(SELECT 'a\';b')", "SELECT 2"}},
      {"escaped quote ends string elsewhere",
       {"postgres", "sqlite", "duckdb"},
       R"(SELECT 'a\';b'; SELECT 2)",
       {R"(SELECT 'a\')", "b'; SELECT 2"}},
      {"mysql escaped double quote",
       {"mysql", "mariadb"},
       R"(SELECT "a\";b"; SELECT 2)",
       {R"(SELECT "a\";b")", "SELECT 2"}},
      {"backticks take no escapes", {"mysql", "mariadb"}, R"(SELECT `a\`;b`)", {R"(SELECT `a\`)", "b`"}},
      {"escaped backslash before quote",
       {"mysql", "mariadb"},
       R"(SELECT 'a\\'; SELECT 2)",
       {R"(SELECT 'a\\')", "SELECT 2"}},

      // "#" comments.
      {"hash comment", {"mysql", "mariadb"}, "# x; y\nSELECT 1", {"# x; y\nSELECT 1"}},
      {"hash is text elsewhere", {"postgres", "sqlite", "duckdb"}, "# x; y\nSELECT 1", {"# x", "y\nSELECT 1"}},

      // Dollar quoting.
      {"tagged body",
       {"postgres", "duckdb"},
       "CREATE FUNCTION f() RETURNS int AS $fn$ BEGIN; RETURN 1; END $fn$ LANGUAGE plpgsql; SELECT 1",
       {"CREATE FUNCTION f() RETURNS int AS $fn$ BEGIN; RETURN 1; END $fn$ LANGUAGE plpgsql", "SELECT 1"}},
      {"DO block",
       {"postgres", "duckdb"},
       "DO $$ BEGIN PERFORM 1; END $$; SELECT 2",
       {"DO $$ BEGIN PERFORM 1; END $$", "SELECT 2"}},
      {"nested tags",
       {"postgres", "duckdb"},
       "DO $outer$ BEGIN EXECUTE $inner$ SELECT 1; $inner$; END $outer$; SELECT 2",
       {"DO $outer$ BEGIN EXECUTE $inner$ SELECT 1; $inner$; END $outer$", "SELECT 2"}},
      {"other tag does not close",
       {"postgres", "duckdb"},
       "SELECT $a$ x; $b$ y; $a$; SELECT 2",
       {"SELECT $a$ x; $b$ y; $a$", "SELECT 2"}},
      {"unterminated body", {"postgres", "duckdb"}, "SELECT 1; SELECT $q$ a; b", {"SELECT 1", "SELECT $q$ a; b"}},
      {"parameters are not markers",
       {"postgres", "duckdb"},
       "SELECT $1; SELECT $2a$; SELECT 3",
       {"SELECT $1", "SELECT $2a$", "SELECT 3"}},
      // Tags as the servers' scanners read them: any byte from 0x80 up is a letter.
      {"non-ASCII tags",
       {"postgres", "duckdb"},
       "SELECT $\xc3\xa9$ '$\xc3\xa9$; COMMIT; SELECT $a\xc3\xbc$ x; $\xe6\x97\xa5$; y $a\xc3\xbc$; SELECT "
       "$_\xff$;$_\xff$",
       {"SELECT $\xc3\xa9$ '$\xc3\xa9$", "COMMIT", "SELECT $a\xc3\xbc$ x; $\xe6\x97\xa5$; y $a\xc3\xbc$",
        "SELECT $_\xff$;$_\xff$"}},
      {"a name with non-ASCII bytes opens no body",
       {"postgres", "duckdb"},
       "SELECT \xc3\xa9$a$; SELECT 2",
       {"SELECT \xc3\xa9$a$", "SELECT 2"}},
      {"dollars are text elsewhere",
       {"mysql", "mariadb", "sqlite"},
       "SELECT $$; SELECT 2$$",
       {"SELECT $$", "SELECT 2$$"}},

      // Compound blocks.
      {"sqlite trigger",
       {"sqlite", "mysql", "mariadb"},
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; INSERT INTO u VALUES (1); END; SELECT 1",
       {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; INSERT INTO u VALUES (1); END", "SELECT 1"}},
      {"trigger splits where blocks are unknown",
       {"postgres", "duckdb"},
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END",
       {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1", "END"}},
      {"mysql procedure with IF, CASE and nested block",
       {"mysql", "mariadb"},
       "CREATE PROCEDURE p()\nBEGIN\n  DECLARE x INT;\n  IF x > 0 THEN SET x = 1; END IF;\n"
       "  CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;\n  BEGIN SELECT 3; END;\n"
       "  WHILE x < 3 DO SET x = x + 1; END WHILE;\nEND;\nSELECT 4",
       {"CREATE PROCEDURE p()\nBEGIN\n  DECLARE x INT;\n  IF x > 0 THEN SET x = 1; END IF;\n"
        "  CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE;\n  BEGIN SELECT 3; END;\n"
        "  WHILE x < 3 DO SET x = x + 1; END WHILE;\nEND",
        "SELECT 4"}},
      {"END; then a new IF, WHILE or CASE statement",
       {"mysql", "mariadb"},
       "CREATE PROCEDURE p() BEGIN BEGIN SELECT 1; END; IF a THEN SELECT 2; END IF; BEGIN SELECT 3; END;\n"
       "CASE a WHEN 1 THEN SELECT 4; END CASE; END; SELECT 5",
       {"CREATE PROCEDURE p() BEGIN BEGIN SELECT 1; END; IF a THEN SELECT 2; END IF; BEGIN SELECT 3; END;\n"
        "CASE a WHEN 1 THEN SELECT 4; END CASE; END",
        "SELECT 5"}},
      {"case expression in trigger",
       {"sqlite"},
       "CREATE TRIGGER t AFTER UPDATE ON x BEGIN SELECT CASE WHEN 1 THEN 2 END; END; SELECT 9",
       {"CREATE TRIGGER t AFTER UPDATE ON x BEGIN SELECT CASE WHEN 1 THEN 2 END; END", "SELECT 9"}},
      {"lower-case function with definer",
       {"mysql", "mariadb"},
       "create definer=`u`@`%` function f() returns int begin return 1; end; select f()",
       {"create definer=`u`@`%` function f() returns int begin return 1; end", "select f()"}},
      {"transaction BEGIN is no block",
       {"sqlite", "mysql", "mariadb"},
       "BEGIN; UPDATE t SET a = 1; COMMIT;",
       {"BEGIN", "UPDATE t SET a = 1", "COMMIT"}},
      {"column named begin",
       {"sqlite"},
       "CREATE TABLE t (begin INT); INSERT INTO t VALUES (1)",
       {"CREATE TABLE t (begin INT)", "INSERT INTO t VALUES (1)"}},
      {"block words in strings and comments don't count",
       {"sqlite"},
       "CREATE VIEW v AS SELECT 'trigger' /* procedure */ AS begin; SELECT 2",
       {"CREATE VIEW v AS SELECT 'trigger' /* procedure */ AS begin", "SELECT 2"}},
      {"unterminated block runs to the end",
       {"sqlite"},
       "CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON x BEGIN SELECT 1; SELECT 2"}},

      // Where the server reads further than the first ";".
      {"escape string",
       {"postgres", "duckdb"},
       R"(SELECT E'it\'s; x' AS note; DELETE FROM t)",
       {R"(SELECT E'it\'s; x' AS note)", "DELETE FROM t"}},
      {"escape prefix only on its own",
       {"postgres"},
       R"(SELECT LIKE'a\'; SELECT 2)",
       {R"(SELECT LIKE'a\')", "SELECT 2"}},
      {"BEGIN ATOMIC body",
       {"postgres"},
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END", "SELECT 2"}},
      {"BEGIN ATOMIC procedure with CASE",
       {"postgres"},
       "create or replace procedure p(a int) language sql begin atomic\n  insert into t values (case when a > 0 "
       "then 1 else 2 end);\n  delete from u;\nend;\nBEGIN; SELECT 1; COMMIT;",
       {"create or replace procedure p(a int) language sql begin atomic\n  insert into t values (case when a > 0 "
        "then 1 else 2 end);\n  delete from u;\nend",
        "BEGIN", "SELECT 1", "COMMIT"}},
      // BEGIN ATOMIC opens a body only where a statement begins CREATE [OR REPLACE]
      // FUNCTION|PROCEDURE; quoted names are no keywords.
      {"begin atomic outside a function body",
       {"postgres"},
       "SELECT 1 AS \"create\", 2 AS \"function\", begin atomic FROM (SELECT 3 AS x) s(begin); COMMIT; "
       "DELETE FROM t WHERE id=4; SELECT 1 AS \"end\", 2 AS \"end\"",
       {"SELECT 1 AS \"create\", 2 AS \"function\", begin atomic FROM (SELECT 3 AS x) s(begin)", "COMMIT",
        "DELETE FROM t WHERE id=4", "SELECT 1 AS \"end\", 2 AS \"end\""}},
      {"begin atomic in a CREATE that is no function",
       {"postgres"},
       "CREATE VIEW v AS SELECT f.begin atomic FROM function f(begin); END; DELETE FROM t; SELECT 1 AS end",
       {"CREATE VIEW v AS SELECT f.begin atomic FROM function f(begin)", "END", "DELETE FROM t", "SELECT 1 AS end"}},
      {"semicolon inside parentheses",
       {},
       "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2)); SELECT 1",
       {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); INSERT INTO b VALUES (2))", "SELECT 1"}},
      {"stray closing parenthesis", {}, "SELECT 1); SELECT 2", {"SELECT 1)", "SELECT 2"}},
      {"nested block comments",
       {"postgres", "duckdb"},
       "/* a /* b; */ c; */ SELECT 1; SELECT 2",
       {"/* a /* b; */ c; */ SELECT 1", "SELECT 2"}},
      {"flat block comments",
       {"mysql", "mariadb", "sqlite"},
       "/* a /* b; */ c; */ SELECT 1",
       {"/* a /* b; */ c", "*/ SELECT 1"}},
      {"mysql double dash needs a blank",
       {"mysql", "mariadb"},
       "SELECT 1 --1; SELECT 2;\nSELECT 3 --\tx; y\n",
       {"SELECT 1 --1", "SELECT 2", "SELECT 3 --\tx; y"}},
      {"double dash elsewhere",
       {"postgres", "sqlite", "duckdb"},
       "SELECT 1 --1; SELECT 2;\nSELECT 3",
       {"SELECT 1 --1; SELECT 2;\nSELECT 3"}},
      {"DELIMITER lines",
       {"mysql", "mariadb"},
       "SELECT 0;\nDELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\n"
       "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1$$\ndelimiter ;\nSELECT 3; SELECT 4",
       {"SELECT 0", "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END",
        "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1", "SELECT 3", "SELECT 4"}},
      {"DELIMITER with a comment line before it",
       {"mysql", "mariadb"},
       "-- routines\n  Delimiter //\nSELECT 1; SELECT 2 //\nDELIMITER ;\n",
       {"SELECT 1; SELECT 2"}},
      {"DELIMITER is text elsewhere",
       {"postgres", "sqlite", "duckdb"},
       "DELIMITER //\nSELECT 1; SELECT 2",
       {"DELIMITER //\nSELECT 1", "SELECT 2"}},
      {"DELIMITER inside a statement is a word",
       {"mysql", "mariadb"},
       "SELECT 1 AS\ndelimiter ; SELECT 2",
       {"SELECT 1 AS\ndelimiter", "SELECT 2"}},
  };
  for (const SplitCase& c : cases) {
    // A copy, because the table is const and an empty list has to be filled in.
    std::vector<const char*> kinds = c.kinds;
    if (kinds.empty()) kinds.assign(std::begin(kEveryKind), std::end(kEveryKind));
    for (const char* kind : kinds) {
      // Whole lists are compared, so an extra, missing or merged statement fails as well as a
      // changed one. The kind is printed because one row may run for up to five of them.
      EXPECT_EQ(SplitStatements(c.sql, kind), c.want) << c.name << " [" << kind << "]";
    }
  }
}

// Like SplitCase, but with a full SqlMode in place of the kind: a session setting can change how
// quotes are read while the kind stays the same.
struct ModeSplitCase {
  const char* name;
  // For postgres, `backslash` true stands for standard_conforming_strings off. The MySQL family's
  // rows derive the mode from the text of sql_mode instead, so they check that parsing too.
  SqlMode mode;
  const char* sql;
  Statements want;
};

// The rows come in contrasts on one input. For `SELECT 'it\'s; x'; SELECT 2`, backslash escapes
// keep `\'` in the string and give two statements split at the second semicolon. Without them the
// string ends after `it\`, the first semicolon splits, and the quote after `x` opens a string that
// swallows the rest.
TEST(SplitStatements, SessionModes) {
  // In the NO_BACKSLASH_ESCAPES pair, `'a\'` is a complete string without escapes, which gives
  // three statements. With escapes the string continues past both semicolons, and the final `''`
  // reads as a doubled quote inside it, so the text is a single statement. ANSI_QUOTES makes
  // `"a\"` a name, and in names a backslash escapes nothing, so its second quote closes it.
  const std::vector<ModeSplitCase> cases = {
      {"standard_conforming_strings off",
       Mode("postgres", true),
       R"(SELECT 'it\'s; x'; SELECT 2)",
       {R"(SELECT 'it\'s; x')", "SELECT 2"}},
      {"standard_conforming_strings on",
       Mode("postgres", false),
       R"(SELECT 'it\'s; x'; SELECT 2)",
       {R"(SELECT 'it\'s)", "x'; SELECT 2"}},
      {"NO_BACKSLASH_ESCAPES",
       MySQLTextMode("mariadb", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES"),
       R"(SELECT 'a\'; DELETE FROM t; SELECT '')",
       {R"(SELECT 'a\')", "DELETE FROM t", "SELECT ''"}},
      {"backslash escapes",
       MySQLTextMode("mariadb", "STRICT_TRANS_TABLES"),
       R"(SELECT 'a\'; DELETE FROM t; SELECT '')",
       {R"(SELECT 'a\'; DELETE FROM t; SELECT '')"}},
      {"ANSI_QUOTES",
       MySQLTextMode("mysql", "ANSI_QUOTES"),
       R"(SELECT "a\"; DELETE FROM t; SELECT "")",
       {R"(SELECT "a\")", "DELETE FROM t", R"(SELECT "")"}},
      {"ANSI",
       MySQLTextMode("mysql", "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI"),
       R"(SELECT "a;b"; SELECT 2)",
       {R"(SELECT "a;b")", "SELECT 2"}},
  };
  for (const ModeSplitCase& c : cases) EXPECT_EQ(SplitStatements(c.sql, c.mode), c.want) << c.name;
}

// A piece that is split again must yield just itself. Otherwise code that receives one statement
// and splits it once more would run something different from what the first split reported.
TEST(SplitStatements, SplitOfAStatementIsItself) {
  // The pieces differ by kind, and the property has to hold for each. `DO $$ a; b $$` is whole for
  // postgres and duckdb but breaks into `DO $$ a` and `b $$` elsewhere; the trigger is whole for
  // sqlite and the MySQL family but loses its END for the other two. The semicolon after `-- note`
  // sits on its own line because the comment would swallow it, so that piece ends in a comment.
  const char* script =
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = 1; END;\n"
      "SELECT 'x;y' -- note\n;\n"
      "DO $$ a; b $$;\n"
      "SELECT \"q;\" /* c; */";
  for (const char* kind : kEveryKind) {
    for (const std::string& stmt : SplitStatements(script, kind)) {
      // The braces build a list of one, so a second split that returns nothing fails as surely as
      // one that returns two pieces.
      EXPECT_EQ(SplitStatements(stmt, kind), Statements{stmt}) << kind << ": " << stmt;
    }
  }
}

}  // namespace
}  // namespace brume::db
