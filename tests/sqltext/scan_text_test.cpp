/*
 * Runs SQL text through the helpers that look past comments and quoting to answer simple questions
 * about a statement, such as its first keyword or whether it returns rows. The calls name a
 * database kind because the same bytes read differently: `#` opens a comment for mysql but not for
 * sqlite, and a backslash escapes a quote for mariadb but not for postgres. The tests share no
 * state, and table rows print their kind and SQL when they fail.
 */
#include <string>

#include <gtest/gtest.h>

#include "sqltext/sqltext.h"

namespace brume::db {
namespace {

// Shared by the stripping and first-keyword tables. Expected text is a std::string so that rows
// can build it from pieces and keep the blanks around each placeholder visible.
struct TextCase {
  const char* kind;
  std::string sql;
  std::string want;
};

TEST(StripCommentsAndStrings, Cases) {
  // A string becomes ` '' ` and a comment one blank, so the words on either side cannot run
  // together; the newline after a line comment stays. Quoted names are kept. At the end of the
  // text a comment adds no blank (`SELECT 1 -- x` gives `SELECT 1 `), and an open dollar quote
  // leaves no placeholder while an open `'x` still does.
  const TextCase cases[] = {
      {"postgres", "SELECT 'a' -- c\nFROM t /* x */ WHERE b = $$y$$",
       std::string("SELECT ") + " '' " + " " + " " + "\nFROM t " + " " + " WHERE b = " + " '' "},
      {"postgres", "SELECT $tag$ a ' b $tag$, $1", std::string("SELECT ") + " '' " + ", $1"},
      {"postgres", "SELECT \"a'b\", `c` FROM t", "SELECT \"a'b\", `c` FROM t"},
      {"postgres", "SELECT 1 -- x", "SELECT 1 "},
      {"postgres", "SELECT 1 /* x", "SELECT 1 "},
      {"postgres", "SELECT 1, $a$ x", "SELECT 1, "},
      {"postgres", "SELECT 'x", std::string("SELECT ") + " '' "},
      {"postgres", "SELECT 'a\\' FROM t", std::string("SELECT ") + " '' " + " FROM t"},
      {"postgres", "# c\nSELECT", "# c\nSELECT"},
      {"mysql", "# c\nSELECT", " \nSELECT"},
      {"mariadb", "SELECT 'a\\'b' x", std::string("SELECT ") + " '' " + " x"},
      {"mysql", "SELECT \"a\\\"b\" x", "SELECT \"a\\\"b\" x"},
      {"mysql", "SELECT $$ 'a' $$", std::string("SELECT $$ ") + " '' " + " $$"},
      {"sqlite", "SELECT $$ x", "SELECT $$ x"},
      {"duckdb", "SELECT 'é', ü", std::string("SELECT ") + " '' " + ", ü"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(StripCommentsAndStrings(c.sql, c.kind), c.want) << c.kind << ": " << c.sql;
  }
}

TEST(OnlyComments, Cases) {
  EXPECT_TRUE(OnlyComments("-- a\n/* b */  \n", "postgres"));
  EXPECT_TRUE(OnlyComments("", "postgres"));
  EXPECT_TRUE(OnlyComments("# a", "mysql"));
  EXPECT_FALSE(OnlyComments("# a", "sqlite"));
  EXPECT_FALSE(OnlyComments("-- a\nx", "postgres"));
  // An empty string literal is still content, unlike empty text.
  EXPECT_FALSE(OnlyComments("''", "postgres"));
  EXPECT_TRUE(OnlyComments("/* unterminated", "duckdb"));
}

// Comments and opening parentheses are skipped, then letters are taken and upper-cased up to the
// first other character, so `select1` gives SELECT. A digit, a quote or the end of the text in
// that place gives an empty result.
TEST(FirstKeyword, Cases) {
  const TextCase cases[] = {
      {"postgres", "(select 1)", "SELECT"},
      {"postgres", "/* c */ with x AS (SELECT 1) SELECT * FROM x", "WITH"},
      {"postgres", "-- c\n  (( insert INTO t VALUES (1)))", "INSERT"},
      {"postgres", "select1", "SELECT"},
      {"postgres", "  123", ""},
      {"postgres", "", ""},
      {"postgres", "'x'", ""},
      {"mysql", "# comment\nshow tables", "SHOW"},
      {"sqlite", "\"t\"", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(FirstKeyword(c.sql, c.kind), c.want) << c.kind << ": " << c.sql;
  }
}

TEST(ReturnsRows, Cases) {
  struct Case {
    const char* kind;
    const char* sql;
    bool want;
  };
  // RETURNING turns a write into a query only as a whole word outside strings and comments;
  // `returning_x` does not count. A leading FROM is a query for duckdb alone, and adding RETURNING
  // does not make it one for postgres.
  const Case cases[] = {
      {"postgres", "SELECT 1", true},
      {"mysql", "show tables", true},
      {"sqlite", "PRAGMA table_info(t)", true},
      {"mysql", "CALL p()", true},
      {"mysql", "CHECKSUM TABLE t", true},
      {"postgres", "VALUES (1)", true},
      {"postgres", "UPDATE t SET a = 1", false},
      {"postgres", "INSERT INTO t VALUES (1) RETURNING id", true},
      {"sqlite", "delete from t returning *", true},
      {"mariadb", "DELETE FROM t WHERE returning_x = 1", false},
      {"postgres", "DELETE FROM t WHERE a = 'RETURNING'", false},
      {"postgres", "DELETE FROM t -- RETURNING\n", false},
      {"duckdb", "FROM t", true},
      {"duckdb", "SUMMARIZE t", true},
      {"duckdb", "PIVOT t ON x USING sum(y)", true},
      {"postgres", "FROM t", false},
      {"postgres", "FROM t RETURNING x", false},
      {"postgres", "CREATE TABLE t (a int)", false},
      {"postgres", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReturnsRows(c.sql, c.kind), c.want) << c.kind << ": " << c.sql;
  }
}

TEST(CompoundBlocks, StartAndClose) {
  EXPECT_TRUE(IsCompoundBlockStart("CREATE TRIGGER x AFTER INSERT ON t BEGIN", "sqlite"));
  EXPECT_TRUE(IsCompoundBlockStart("create definer=`u` procedure p()\nbegin", "mysql"));
  EXPECT_TRUE(IsCompoundBlockStart("CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN", "mariadb"));
  // BEGIN has to be the last word, after a leading CREATE and an unquoted word such as TRIGGER or
  // PROCEDURE. Here it is merely a column name.
  EXPECT_FALSE(IsCompoundBlockStart("CREATE TABLE t (begin", "sqlite"));
  EXPECT_FALSE(IsCompoundBlockStart("BEGIN", "sqlite"));
  EXPECT_FALSE(IsCompoundBlockStart("CREATE TRIGGER x BEGIN x", "sqlite"));
  EXPECT_FALSE(IsCompoundBlockStart("CREATE TRIGGER x xBEGIN", "sqlite"));
  EXPECT_FALSE(IsCompoundBlockStart("TRIGGER CREATE BEGIN", "sqlite"));
  EXPECT_FALSE(IsCompoundBlockStart("CREATE 'TRIGGER' BEGIN", "sqlite"));

  EXPECT_TRUE(CompoundBlockClosed("CREATE TRIGGER x BEGIN SELECT 1; END", "sqlite"));
  EXPECT_FALSE(CompoundBlockClosed("CREATE TRIGGER x BEGIN SELECT 1", "sqlite"));
  EXPECT_FALSE(CompoundBlockClosed("BEGIN IF x THEN y; END IF", "mysql"));
  // Openers are balanced against ENDs: BEGIN 1, CASE 2, END CASE 1, END 0.
  EXPECT_TRUE(CompoundBlockClosed("BEGIN CASE WHEN 1 THEN 2 END CASE; END", "mysql"));
  EXPECT_TRUE(CompoundBlockClosed("BEGIN LOOP x; END LOOP; REPEAT y; END REPEAT; END", "mysql"));
  EXPECT_FALSE(CompoundBlockClosed("END", "mysql"));
  EXPECT_TRUE(CompoundBlockClosed("BEGIN IF a THEN b; END /* c */ IF; END", "mysql"));
  // The semicolon after END keeps it apart from WHILE, so WHILE opens a block of its own: 1, 2, 1,
  // 2, then 1 after END WHILE. The outer BEGIN is still open.
  EXPECT_FALSE(CompoundBlockClosed("BEGIN BEGIN x; END; WHILE a DO b; END WHILE", "mysql"));
  EXPECT_TRUE(CompoundBlockClosed("BEGIN BEGIN x; END; WHILE a DO b; END WHILE; END", "mysql"));
  EXPECT_FALSE(CompoundBlockClosed("BEGIN BEGIN x; END; CASE a WHEN 1 THEN b; END CASE", "mysql"));
  EXPECT_FALSE(CompoundBlockClosed("BEGIN SELECT 'END'", "mysql"));
}

}  // namespace
}  // namespace brume::db
