/*
 * Checks, mostly with tables of SQL text, how statements are split into tokens and then judged as
 * reads or writes for five database kinds. The token tests come first because the later answers
 * depend on where strings, comments and parentheses end. After them come the read-only checks for
 * one statement, for whole scripts and for names supplied by a catalogue, and then the breakdown
 * of a write into table, condition and values. Where the text leaves doubt, the expected answer
 * leans towards a write.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sqltext/classify.h"
#include "sqltext/text_mode.h"

namespace brume::db {
namespace {

using Strings = std::vector<std::string>;
// Stands in for an empty kinds list in the tables, so adding a kind here runs those rows against
// it as well.
const char* const kAllKinds[] = {"postgres", "mysql", "mariadb", "sqlite", "duckdb"};

// Flattens tokens into one comparable string of kind letter, depth, colon and text, separated by
// spaces. "a (b" becomes "w0:a p0:( w1:b": w marks a bare word, n a number, s a string, i a quoted
// name and p punctuation. Offsets are left out, so they need checks of their own.
std::string Describe(const std::vector<Token>& toks) {
  std::string out;
  for (const Token& t : toks) {
    if (!out.empty()) out += ' ';
    out += t.kind;
    out += std::to_string(t.depth);
    out += ':';
    out += t.text;
  }
  return out;
}

// A parenthesis carries the depth outside it, so both ends of a pair show the same number while
// their contents show one more. In "))x(" the surplus closers leave the depth at 0 instead of
// taking it below, and x is still at the top level.
TEST(Tokenize, Cases) {
  struct Case {
    const char* kind;
    std::string sql;
    std::string want;
  };
  // Several rows give similar text to two kinds because the token borders move. For 'a\' b the
  // postgres row ends the string at the second quote and leaves b as a word, while the mysql row
  // takes the backslash as an escape and reads on to the next quote. "#" starts a comment for
  // mysql but is punctuation for postgres. A string, dollar quote or block comment that is never
  // closed runs to the end of the text.
  const Case cases[] = {
      {"postgres", "a (b (c) d) e", "w0:a p0:( w1:b p1:( w2:c p1:) w1:d p0:) w0:e"},
      {"postgres", "))x(", "p0:) p0:) w0:x p0:("},
      {"postgres", "SELECT $1, $, $$x$$, $q$a$q$", "w0:SELECT p0:$1 p0:, p0:$ p0:, s0:$$x$$ p0:, s0:$q$a$q$"},
      {"postgres", "$a$ open", "s0:$a$ open"},
      {"mysql", "SELECT $x, $1", "w0:SELECT w0:$x p0:, w0:$1"},
      {"sqlite", "a$b", "w0:a$b"},
      {"postgres", "1e+5x .5 1.2.3 t.c 2-1", "n0:1e+5x n0:.5 n0:1.2.3 w0:t p0:. w0:c n0:2 p0:- n0:1"},
      {"postgres", "café ü_1", "w0:café w0:ü_1"},
      {"postgres", "'a''b' \"c\"\"d\" `e`", "s0:'a''b' i0:\"c\"\"d\" i0:`e`"},
      {"postgres", "'a\\' b", "s0:'a\\' w0:b"},
      {"mysql", "'a\\' b' \"c\" `d`", "s0:'a\\' b' s0:\"c\" i0:`d`"},
      {"mysql", "a # c\nb -- d\ne", "w0:a w0:b w0:e"},
      {"postgres", "a # c", "w0:a p0:# w0:c"},
      {"postgres", "a -- c", "w0:a"},
      {"postgres", "a /* c */ b /* d", "w0:a w0:b"},
      {"postgres", "'open", "s0:'open"},
      {"postgres", "a\t\f\r\nb", "w0:a w0:b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(Tokenize(c.sql, c.kind)), c.want) << c.kind << ": " << c.sql;

  auto toks = Tokenize("ab  'c'", "postgres");
  ASSERT_EQ(toks.size(), 2u);
  // Offsets count bytes from the start of the text and the end is exclusive: two letters and two
  // spaces put the opening quote at 4, and the three-byte string 'c' ends at 7.
  EXPECT_EQ(toks[1].start, 4u);
  EXPECT_EQ(toks[1].end, 7u);
}

TEST(Tokenize, UnquoteIdent) {
  // Uses at(0), so a text that yields no token throws and fails the test instead of reading past
  // the end of the vector.
  auto one = [](const char* sql, const char* kind) { return UnquoteIdent(Tokenize(sql, kind).at(0), kind); };
  EXPECT_EQ(one("\"a\"\"b\"", "postgres"), "a\"b");
  EXPECT_EQ(one("`x``y`", "mysql"), "x`y");
  // With no closing quote, only the opening one is dropped and the last letter of the name is
  // kept.
  EXPECT_EQ(one("\"Open", "sqlite"), "Open");
  EXPECT_EQ(one("FooBar", "postgres"), "foobar");
  // Lower-casing touches ASCII letters only: F becomes f, but the two-byte É passes through
  // unchanged.
  EXPECT_EQ(one("FooÉ", "postgres"), "fooÉ");
  // An unquoted name keeps its case here and for duckdb below, unlike postgres, so callers must
  // pass the kind the tokens were read with.
  EXPECT_EQ(one("FooBar", "mysql"), "FooBar");
  EXPECT_EQ(one("FooBar", "duckdb"), "FooBar");
}

struct ReadCase {
  std::vector<const char*> kinds;  // empty: every kind
  const char* sql;
  bool read_only;
};

// A statement has to be recognised as a read to pass. Empty text, a lone literal, a lone comment
// and an unclosed comment are therefore all expected to be refused, even though none of them names
// a write.
TEST(IsReadOnly, Cases) {
  const std::vector<ReadCase> cases = {
      {{}, "SELECT 1", true},
      {{}, "select a INTO b FROM t", false},
      {{}, "SELECT (SELECT 1) AS x", true},
      {{}, "SELECT * FROM t WHERE a IN (SELECT b INTO c)", true},
      {{}, "((SELECT 1))", true},
      {{}, "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", false},
      {{}, "WITH x AS (SELECT 'INSERT') SELECT * FROM x /* update */", true},
      {{}, "WITH x AS (SELECT 1) SELECT * INTO y FROM x", false},
      {{}, "WITH x AS (SELECT 1) SELECT merged FROM x", true},
      {{}, "SHOW TABLES", true},
      {{}, "desc t", true},
      {{}, "DESCRIBE t", true},
      {{}, "TABLE t", true},
      {{}, "VALUES (1)", true},
      {{}, "SET x = 1", false},
      {{}, "CALL p()", false},
      {{}, "CREATE TABLE t (a int)", false},
      {{}, "BEGIN", false},
      {{}, "", false},
      {{}, "'x'", false},
      {{}, "123", false},
      {{}, "-- only a comment", false},
      // Any doubt about how the text reads makes it a write.
      {{}, "SELECT 1 /* INTO x", false},
      {{}, "SELECT 1 INTO /* x", false},

      {{"sqlite"}, "PRAGMA table_info(t)", true},
      {{"sqlite"}, "PRAGMA main.table_info(t)", true},
      {{"sqlite"}, "pragma \"main\".\"INDEX_LIST\"('t')", true},
      {{"sqlite"}, "PRAGMA journal_mode=WAL", false},
      {{"sqlite"}, "PRAGMA main.journal_mode = 'wal'", false},
      {{"sqlite"}, "PRAGMA journal_mode", true},
      {{"sqlite"}, "PRAGMA wal_checkpoint(FULL)", false},
      {{"sqlite"}, "PRAGMA (x)", false},
      {{"postgres", "mysql", "mariadb", "duckdb"}, "PRAGMA table_info(t)", false},

      {{}, "EXPLAIN DELETE FROM t", true},
      {{}, "EXPLAIN ANALYZE DELETE FROM t", false},
      {{}, "EXPLAIN (ANALYZE, FORMAT JSON) DELETE FROM t", false},
      {{}, "EXPLAIN ANALYZE SELECT 1", true},
      {{}, "EXPLAIN ANALYSE VERBOSE UPDATE t SET a = 1", false},
      {{}, "EXPLAIN ANALYZE", false},
      {{}, "EXPLAIN ANALYZE EXPLAIN ANALYZE DELETE FROM t", false},
      {{}, "EXPLAIN ANALYZE EXPLAIN ANALYZE SELECT 1", true},
      {{}, "EXPLAIN FORMAT=JSON SELECT 1", true},
      {{}, "ANALYZE t", false},
      {{}, "ANALYZE", false},
      {{}, "ANALYZE SELECT 1", true},
      {{}, "ANALYZE FORMAT=TREE SELECT 1", true},
      {{}, "ANALYZE DELETE FROM t", false},

      {{"duckdb"}, "FROM t", true},
      {{"duckdb"}, "SUMMARIZE t", true},
      {{"duckdb"}, "PIVOT t ON x USING sum(y)", true},
      {{"duckdb"}, "FROM t SELECT a INTO b", false},
      {{"postgres", "mysql", "mariadb", "sqlite"}, "FROM t", false},

      {{"mysql", "mariadb"}, R"(SELECT 'a\' INTO b')", true},
      {{"postgres", "sqlite", "duckdb"}, R"(SELECT 'a\' INTO b')", false},
      {{}, "SELECT \"into\" FROM t", true},
      {{"mysql", "mariadb"}, "SELECT 1 # INTO x\n", true},
      {{"postgres", "sqlite", "duckdb"}, "SELECT 1 # INTO x\n", false},
      {{"postgres", "duckdb"}, "SELECT $$ INTO $$", true},
      {{"mysql", "mariadb", "sqlite"}, "SELECT $$ INTO $$", false},
      // A "$" inside a name opens no dollar quote.
      {{"postgres", "duckdb"}, "SELECT 1 AS a$b$ INTO t FROM u; SELECT $b$", false},
      {{"postgres", "duckdb"}, "SELECT 1 AS a$b$, $b$ INTO $b$", true},

      // EXPLAIN runs what it explains when ANALYZE is on, however the option is written.
      {{"postgres", "duckdb"}, "EXPLAIN (\"analyze\") DELETE FROM t", false},
      {{"postgres", "duckdb"}, "EXPLAIN (U&\"\\0061nalyze\") DELETE FROM t", false},
      {{"postgres", "duckdb"}, "EXPLAIN (analyze true) DELETE FROM t", false},
      {{"postgres", "duckdb"}, "EXPLAIN (ANALYZE on, FORMAT JSON) DELETE FROM t", false},
      {{"postgres", "duckdb"}, "EXPLAIN (FORMAT JSON, ANALYSE 1) UPDATE t SET a = 1", false},
      {{"postgres", "duckdb"}, "EXPLAIN (something_new) DELETE FROM t", false},
      {{"postgres", "duckdb"}, "EXPLAIN (ANALYZE false) DELETE FROM t", true},
      {{"postgres", "duckdb"}, "EXPLAIN (ANALYZE off, COSTS on) DELETE FROM t", true},
      {{"postgres", "duckdb"}, "EXPLAIN (VERBOSE, COSTS off, FORMAT YAML) DELETE FROM t", true},
      {{}, "EXPLAIN ANALYZE VERBOSE DELETE FROM t", false},
      {{"mysql", "mariadb"}, "DESC ANALYZE DELETE t FROM t JOIN u ON u.a = t.a", false},
      {{"mysql", "mariadb"}, "describe analyze format = tree UPDATE t SET a = 1", false},
      {{"mysql", "mariadb"}, "DESCRIBE FORMAT=JSON DELETE FROM t", true},
      {{"mysql", "mariadb"}, "DESC t", true},
      {{}, "EXPLAIN VERBOSE DELETE FROM t", true},
      {{}, "EXPLAIN ANALYZE WITH d AS (DELETE FROM t RETURNING 1) SELECT * FROM d", false},
      {{"postgres", "mysql", "mariadb"}, "EXPLAIN ANALYZE SELECT wipe()", false},
      {{"mysql", "mariadb"}, "EXPLAIN SELECT wipe()", true},
      // A PostgreSQL plan evaluates an immutable function of constants.
      {{"postgres"}, "EXPLAIN SELECT wipe()", false},
      {{"postgres"}, "EXPLAIN (COSTS off) SELECT lower('a') FROM t", true},

      // Calls of functions not known to leave data alone are writes.
      {{"postgres", "mysql", "mariadb"}, "SELECT wipe()", false},
      {{"postgres", "mysql", "mariadb"}, "SELECT count(*) FROM t WHERE a IN (SELECT wipe())", false},
      {{"postgres", "mysql", "mariadb"}, "WITH x AS (SELECT wipe()) SELECT * FROM x", false},
      {{"postgres", "mysql", "mariadb"}, "VALUES (wipe())", false},
      {{"postgres", "mysql", "mariadb"}, "SELECT public.lower('A')", false},
      {{"postgres"}, "SELECT \"wipe\"()", false},
      {{"postgres"}, "SELECT pg_catalog.lower('A')", true},
      {{"mysql", "mariadb"}, "SELECT `wipe`()", false},
      {{"mysql", "mariadb"}, "SHOW TABLES WHERE wipe()", false},
      {{"sqlite", "duckdb"}, "SELECT wipe()", true},
      {{}, "SELECT count(*), max(a), lower(b), coalesce(c, 0), round(d, 2) FROM t GROUP BY e", true},
      {{}, "SELECT CAST(a AS DECIMAL(10, 2)) FROM t", true},
      {{"postgres", "duckdb"}, "SELECT a::varchar(20), now(), date_trunc('day', b) FROM t", true},
      {{"postgres"}, "SELECT count(*) FILTER (WHERE a > 1), rank() OVER (PARTITION BY b) FROM t", true},
      {{"postgres"}, "SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY a) FROM t", true},
      // setseed() sets only the session's random sequence.
      {{"postgres"}, "SELECT setseed(0.5), random()", true},
      {{"postgres"}, "WITH c (x, y) AS (SELECT 1, 2) SELECT * FROM c", true},
      {{"postgres"}, "SELECT * FROM generate_series(1, 3) AS g(i) WHERE EXISTS (SELECT 1) AND i IN (1, 2)", true},
      {{"postgres"}, "SELECT pg_size_pretty(pg_total_relation_size('t')), current_setting('work_mem')", true},
      {{"mysql", "mariadb"}, "SELECT IFNULL(a, 0), DATE_FORMAT(NOW(), '%Y'), GROUP_CONCAT(b) FROM t", true},
      {{"mysql", "mariadb"}, "SELECT * FROM t FORCE INDEX (PRIMARY) WHERE MATCH (a) AGAINST ('x')", true},
      {{"mysql", "mariadb"}, "SELECT INSERT('abc', 1, 1, 'x'), IF(a, 1, 2) FROM t", true},
      {{"duckdb"}, "SELECT * FROM duckdb_tables() WHERE NOT internal", true},
      {{"sqlite"}, "SELECT json_extract(a, '$.b'), printf('%d', 1) FROM t", true},
      {{"sqlite"}, "SELECT load_extension('x')", false},
      // Keywords that open a list after another word call nothing; alone they may name a function.
      {{"postgres"}, "SELECT a, count(*) FROM t GROUP BY GROUPING SETS ((a), ())", true},
      {{"postgres"}, "SELECT x::character varying(10), y::bit varying(5) FROM ONLY (t)", true},
      {{"mysql", "mariadb"}, "SELECT * FROM JSON_TABLE('[]', '$[*]' COLUMNS (a INT PATH '$')) AS j", true},
      {{"postgres", "mysql", "mariadb"}, "SELECT sets(), varying(), columns()", false},
      {{"mariadb"}, "SELECT NEXT VALUE FOR s", false},
      {{"mariadb"}, "SELECT PREVIOUS VALUE FOR s", true},
  };
  for (const ReadCase& c : cases) {
    std::vector<const char*> kinds = c.kinds;
    // An empty list is widened to all five kinds, so a row without kinds is checked five times.
    // Rows whose answer differs by kind have to list theirs.
    if (kinds.empty()) kinds.assign(std::begin(kAllKinds), std::end(kAllKinds));
    // Uses EXPECT and prints the kind with the SQL, so one run reports every failing pair of row
    // and kind.
    for (const char* kind : kinds) EXPECT_EQ(IsReadOnly(c.sql, kind), c.read_only) << kind << ": " << c.sql;
  }
}

// Functions whose effect outlives the transaction (or that act in another session) are
// writes on every kind, qualified or not, and are never run for a preview.
TEST(IsReadOnly, CallsOutsideTheTransaction) {
  struct Case {
    const char* sql;
    const char* call;  // as OutsideTransactionCall names it; empty: none
  };
  // Expected names are lower case and carry no schema, whatever the SQL wrote: DBLINK_CONNECT
  // gives dblink_connect, and pg_catalog.pg_drop_replication_slot loses its prefix. For set_config
  // the third argument decides: a literal true keeps the setting inside the transaction and gives
  // no name, while false or a column such as is_local, whose value the text can't show, is
  // reported. A function name inside a string is no call.
  const Case cases[] = {
      {"SELECT dblink_exec('dbname=x', 'DELETE FROM t')", "dblink_exec"},
      {"SELECT * FROM dblink('dbname=x', 'SELECT 1') AS d(a int)", "dblink"},
      {"SELECT DBLINK_CONNECT('c', 'dbname=x')", "dblink_connect"},
      {"SELECT pg_create_physical_replication_slot('s')", "pg_create_physical_replication_slot"},
      {"SELECT pg_create_logical_replication_slot('s', 'pgoutput')", "pg_create_logical_replication_slot"},
      {"SELECT pg_catalog.pg_drop_replication_slot('s')", "pg_drop_replication_slot"},
      {"SELECT lo_import('/etc/passwd')", "lo_import"},
      {"SELECT lo_export(1, '/tmp/x')", "lo_export"},
      {"SELECT lo_unlink(1)", "lo_unlink"},
      {"SELECT lowrite(0, 'x')", "lowrite"},
      {"SELECT pg_terminate_backend(42)", "pg_terminate_backend"},
      {"SELECT pg_cancel_backend(pid) FROM pg_stat_activity", "pg_cancel_backend"},
      {"SELECT set_config('search_path', 'x', false)", "set_config"},
      {"SELECT set_config('search_path', 'x', is_local)", "set_config"},
      {"SELECT nextval('s')", "nextval"},
      {"SELECT setval('s', 5)", "setval"},
      {"SELECT pg_advisory_lock(1)", "pg_advisory_lock"},
      {"SELECT GET_LOCK('x', 1)", "get_lock"},
      {"SELECT count(*) FROM t WHERE id = (SELECT pg_reload_conf()::int)", "pg_reload_conf"},
      {"SELECT set_config('search_path', 'x', true)", ""},
      {"SELECT lower('dblink_exec(')", ""},
      {"SELECT count(*) FROM t", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutsideTransactionCall(c.sql, "postgres"), c.call) << c.sql;
    // Rows without a reported call are checked as postgres reads only, then skip the loop below,
    // which expects a write for every kind.
    if (*c.call == '\0') {
      EXPECT_TRUE(IsReadOnly(c.sql, "postgres")) << c.sql;
      continue;
    }
    for (const char* kind : kAllKinds) EXPECT_FALSE(IsReadOnly(c.sql, kind)) << kind << ": " << c.sql;
  }
  // The search also covers statements that are writes already: nextval is found in the SET list,
  // since rolling back the UPDATE would not give the sequence number back.
  EXPECT_EQ(OutsideTransactionCall("UPDATE t SET a = nextval('s') WHERE b = 1", "postgres"), "nextval");
  // lower is on the known list and is passed over, so the name returned is the first call that
  // can't be vouched for; when every call is known, the result is empty.
  EXPECT_EQ(UnprovenCall("SELECT lower(a), wipe(b) FROM t", "postgres"), "wipe");
  EXPECT_EQ(UnprovenCall("SELECT lower(a) FROM t", "postgres"), "");
  // The reason names the function that blocked the statement, so its wording is tied to the name
  // UnprovenCall gives for the same kind of call.
  EXPECT_EQ(RecognizeWrite("SELECT wipe()", "postgres").reason,
            "wipe() may change data, so this statement can't be previewed or undone");
}

// Names the catalogue has outside pg_catalog: a call of such a name may reach the user's
// function, and a view listed as calling one may write; the built-ins stay reads elsewhere.
TEST(IsReadOnly, NamesTheCatalogueGives) {
  // Starts as plain postgres; the names attached below are the only difference from the mode that
  // the string "postgres" gives, which the loop uses for comparison.
  SqlMode mode("postgres");
  auto names = std::make_shared<CatalogNames>();
  // Stored in lower case, and MD5('a') in the table still has to match. Qualifying the call with
  // pg_catalog names the built-in itself, so that row stays a read.
  names->user_functions = {"md5", "nudge"};
  // Views match by their last name part without regard to case or schema, so s.VD and the quoted
  // "Outer" both count. A looser match can only turn a read into a write, never the other way
  // round.
  names->calling_views = {"vd", "outer"};
  mode.catalog = names;
  struct Case {
    const char* sql;
    bool read_only;
  };
  // A listed name matters only where it is used as a call or as a relation. In SELECT 'vd', "md5"
  // FROM t the first is a string and the second a column, so the statement stays a read. EXPLAIN
  // gives no cover here, since both of its rows with a listed name are refused.
  const Case cases[] = {
      {"SELECT md5(1)", false},
      {"SELECT MD5('a') FROM t", false},
      {"SELECT pg_catalog.md5('a')", true},
      {"SELECT lower('a'), count(*) FROM t", true},
      {"SELECT * FROM vd", false},
      {"SELECT * FROM s.VD", false},
      {"SELECT count(*) FROM \"Outer\" o", false},
      {"WITH x AS (SELECT * FROM public.vd) SELECT * FROM x", false},
      {"SELECT * FROM t WHERE id IN (SELECT id FROM vd)", false},
      {"SELECT 'vd', \"md5\" FROM t", true},
      {"EXPLAIN SELECT md5(1)", false},
      {"EXPLAIN (COSTS OFF) SELECT * FROM vd", false},
      {"EXPLAIN SELECT lower('a') FROM t", true},
      {"SELECT * FROM t", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsReadOnly(c.sql, mode), c.read_only) << c.sql;
    // Without the catalogue's names only the built-in list counts.
    EXPECT_TRUE(IsReadOnly(c.sql, "postgres")) << c.sql;
  }
  // A view is named without parentheses and a function with them, so the message tells the user
  // which of the two to look at.
  EXPECT_EQ(RecognizeWrite("SELECT * FROM vd", mode).reason,
            "vd calls functions that may change data, so this statement can't be previewed or undone");
  EXPECT_EQ(RecognizeWrite("SELECT md5(1)", mode).reason,
            "md5() may change data, so this statement can't be previewed or undone");
}

// A catalogue that could not be read vouches for no name: every unqualified call is taken as
// possibly the user's own, while statements without calls stay reads.
TEST(IsReadOnly, AnUnreadCatalogueVouchesForNoCall) {
  SqlMode mode("postgres");
  auto unread = std::make_shared<CatalogNames>();
  // Both name lists stay empty, so the refusal below comes from this flag alone. An empty
  // catalogue that was read and one that was not must give different answers.
  unread->unread = true;
  mode.catalog = unread;
  EXPECT_FALSE(IsReadOnly("SELECT lower('a') FROM t", mode));
  // The schema settles which function is meant, so no catalogue lookup is needed to trust the
  // name.
  EXPECT_TRUE(IsReadOnly("SELECT pg_catalog.lower('a') FROM t", mode));
  EXPECT_TRUE(IsReadOnly("SELECT * FROM t WHERE id = 1", mode));
}

// The expected value has the opposite sense to ReadCase: true here means that at least one
// statement in the script is a write, or that the text can't be read with certainty.
struct ModeReadCase {
  SqlMode mode;
  const char* sql;
  bool has_writes;
};

// Scripts read as the session's server reads them: a write must never pass for a read.
TEST(IsReadOnly, ScriptsInSessionModes) {
  const SqlMode pg("postgres");
  const SqlMode maria("mariadb");
  const std::vector<ModeReadCase> cases = {
      {pg, R"(SELECT E'it\'s' AS note; DELETE FROM accounts WHERE id = 1;)", true},
      {pg, R"(WITH n AS (SELECT e'it\'s' AS note) SELECT * FROM n; DELETE FROM accounts)", true},
      {pg, R"(SELECT E'a\\'; SELECT 2)", false},
      {SqlMode("duckdb"), R"(SELECT E'it\'s'; DELETE FROM t)", true},
      {Mode("postgres", true), R"(SELECT 'it\'s'; DELETE FROM accounts)", true},
      {Mode("postgres", true), R"(SELECT 'it\'s; DELETE FROM accounts')", false},
      {pg, R"(SELECT 'it\'; SELECT 's')", false},
      {maria, "SELECT 1 --1", false},
      {maria, "WITH c AS (SELECT 1 --1 AS a) UPDATE t SET v = 0", true},
      {maria, "SELECT 1 --1\n; DELETE FROM t", true},
      {maria, "SELECT 1 -- note; DELETE FROM t", false},
      {pg, "SELECT 1 --1", false},
      {MySQLTextMode("mariadb", "NO_BACKSLASH_ESCAPES"), R"(SELECT 'a\'; DELETE FROM t; SELECT '1')", true},
      {maria, R"(SELECT 'a\'; DELETE FROM t; SELECT 1')", false},
      {MySQLTextMode("mysql", "ANSI_QUOTES"), R"(SELECT "a\"; DELETE FROM t; SELECT "1")", true},
      {SqlMode("mysql"), R"(SELECT "a\"; DELETE FROM t; SELECT 1")", false},
      {pg, "(SELECT * INTO copied FROM accounts)", true},
      {maria, "((SELECT a FROM t) INTO @x)", true},
      {maria, "(SELECT 1) UNION (SELECT 2 INTO @x)", true},
      {maria, "SELECT 1 /*!50000 INTO @x */", true},
      {maria, "SELECT 1 /*M!100000 , sleep(0) */", true},
      {pg, "SELECT 1 /*! INTO x */", false},
      {maria, "SELECT (1", true},
      {pg, "SELECT 'unterminated", true},
      {pg, "/* a /* b */ INTO x */ SELECT 1", false},
      {maria, "/* a /* b */ INTO x */ SELECT 1", true},
      // A name may hold "$": no dollar quote opens inside it, after a letter or after "$".
      {pg, "SELECT 1 AS a$b$; DELETE FROM t; SELECT $b$", true},
      {pg, "SELECT 1 AS a$$$; DELETE FROM t; SELECT $$", true},
      {SqlMode("duckdb"), "SELECT 1 AS é$b$; DELETE FROM t; SELECT $b$", true},
      {pg, "SELECT $a$x$a$$$; DELETE FROM t; $$", false},
      {pg, "SELECT $1$$; DELETE FROM t; $$", false},
      // Dollar tags beyond ASCII, and BEGIN ATOMIC outside a function body, end nothing early.
      {pg, "SELECT $\xc3\xa9$ '$\xc3\xa9$; COMMIT; DELETE FROM t; SELECT $\xc3\xa9$ '$\xc3\xa9$", true},
      {SqlMode("duckdb"), "SELECT $a\xc3\xbc$ \"$a\xc3\xbc$; DELETE FROM t; SELECT $a\xc3\xbc$ \"$a\xc3\xbc$", true},
      {pg,
       "SELECT 1 AS \"create\", 2 AS \"function\", begin atomic FROM (SELECT 3) s(begin); COMMIT; "
       "DELETE FROM t WHERE id=4; SELECT 1 AS \"end\", 2 AS \"end\"",
       true},
      {pg,
       "SELECT 1 AS create, 2 AS function, begin atomic FROM (SELECT 3) s(begin); END; DELETE FROM t; SELECT 1 AS end",
       true},
      // The MySQL family writes a file with INTO OUTFILE or DUMPFILE after any query form.
      {maria, "VALUES ('x') INTO OUTFILE '/tmp/f'", true},
      {maria, "VALUES ROW(1) UNION VALUES ROW(2) INTO DUMPFILE '/tmp/f'", true},
      {maria, "TABLE t UNION TABLE t INTO OUTFILE '/tmp/f'", true},
      {maria, "(VALUES ('x')) INTO OUTFILE '/tmp/f'", true},
      {SqlMode("mysql"), "TABLE t INTO DUMPFILE '/tmp/f'", true},
      {maria, "VALUES ('into'), ('outfile')", false},
  };
  for (const ModeReadCase& c : cases) {
    // The two flags are added to the label because rows can share a kind and differ only in how
    // the session treats backslashes or double quotes.
    EXPECT_EQ(HasWrites(c.sql, c.mode), c.has_writes) << c.mode.kind << (c.mode.backslashEscapes ? " +escapes" : "")
                                                      << (c.mode.ansi_quotes ? " +ansi" : "") << ": " << c.sql;
  }
}

TEST(IsReadOnly, HasWrites) {
  EXPECT_TRUE(HasWrites("SELECT 1; UPDATE t SET a = 1", "postgres"));
  // The text after the last semicolon holds only a comment, so it adds no statement. Taken alone,
  // such text is not read-only, which is why empty pieces have to be skipped before each statement
  // is judged.
  EXPECT_FALSE(HasWrites("SELECT 1; SHOW x; -- DELETE FROM t;\n", "mysql"));
  // An empty script has no writes although IsReadOnly refuses an empty statement, so neither
  // function can be replaced by negating the other.
  EXPECT_FALSE(HasWrites("", "sqlite"));
  EXPECT_TRUE(HasWrites("PRAGMA foreign_keys = ON", "sqlite"));
}

struct WriteCase {
  std::vector<const char*> kinds;
  const char* sql;
  RecognizedWrite want;
};

// Builds the expected result for an accepted write. Columns, values, upsert and reason keep their
// defaults, and since ExpectSame compares them too, a row built with this alone also demands that
// none of them is filled in.
RecognizedWrite Ok(std::string op, std::string schema, std::string table, std::string alias = "",
                   std::string where = "", std::string tail = "") {
  RecognizedWrite r;
  r.op = std::move(op);
  r.schema = std::move(schema);
  r.table = std::move(table);
  r.alias = std::move(alias);
  r.where = std::move(where);
  r.tail = std::move(tail);
  r.ok = true;
  return r;
}

// Builds the expected result for a refusal. Schema, table and condition stay empty, so a refused
// statement must not report a table even when one was plain to see, as in INSERT INTO t VALUES (1)
// ON CONFLICT DO NOTHING.
RecognizedWrite No(std::string op, std::string reason) {
  RecognizedWrite r;
  r.op = std::move(op);
  r.reason = std::move(reason);
  return r;
}

// Overwrites all three fields at once, so an omitted argument resets its field instead of keeping
// it. It works on refusals too: the INSERT with RETURNING is refused and still has its returning
// flag set.
RecognizedWrite With(RecognizedWrite r, Strings columns, std::vector<Strings> values = {}, bool returning = false) {
  r.columns = std::move(columns);
  r.values = std::move(values);
  r.returning = returning;
  return r;
}

// Compares field by field so that a failure shows which part was misread, and goes on after a
// mismatch to list the rest. A field added to RecognizedWrite goes unchecked until it is compared
// here.
void ExpectSame(const RecognizedWrite& got, const RecognizedWrite& want, const std::string& label) {
  EXPECT_EQ(got.op, want.op) << label;
  EXPECT_EQ(got.schema, want.schema) << label;
  EXPECT_EQ(got.table, want.table) << label;
  EXPECT_EQ(got.alias, want.alias) << label;
  EXPECT_EQ(got.where, want.where) << label;
  EXPECT_EQ(got.tail, want.tail) << label;
  EXPECT_EQ(got.columns, want.columns) << label;
  EXPECT_EQ(got.values, want.values) << label;
  EXPECT_EQ(got.returning, want.returning) << label;
  EXPECT_EQ(got.upsert, want.upsert) << label;
  EXPECT_EQ(got.ok, want.ok) << label;
  EXPECT_EQ(got.reason, want.reason) << label;
}

// Leaves ok as it was, so wrapping a result from Ok expects an upsert that is recognised and
// labelled, not one that is refused.
RecognizedWrite Upsert(RecognizedWrite w, std::string upsert) {
  w.upsert = std::move(upsert);
  return w;
}

TEST(RecognizeWrite, Cases) {
  // A bare DELETE also gets this reason: without FROM straight after the verb and its modifiers,
  // it is treated like DELETE t FROM t JOIN u.
  const char* k_multi = "Multi-table DELETE can't be previewed or undone";
  // Applies to ON CONFLICT for every kind, but to ON DUPLICATE KEY only outside the MySQL family,
  // where the clause is accepted and recorded in upsert instead.
  const char* k_upsert = "Upserts (ON CONFLICT / ON DUPLICATE KEY) can't be previewed or undone";
  // The tail is split off only for mysql and mariadb: there "b = 2 ORDER BY id LIMIT 10" gives the
  // condition "b = 2" and the rest as tail, while other kinds keep it all in the condition. A
  // LIMIT inside a subquery is never split off. Insert values are all or nothing: (1), (2 yields
  // no values at all, and neither does a row holding now(), yet both inserts are still accepted.
  // Values keep their source text, quotes and sign included, so -5 is one value and 'a' keeps its
  // quotes.
  const std::vector<WriteCase> cases = {
      // UPDATE
      {{"mysql", "mariadb"},
       "UPDATE t SET a = 1 WHERE b = 2 ORDER BY id LIMIT 10",
       Ok("update", "", "t", "", "b = 2", "ORDER BY id LIMIT 10")},
      {{"postgres", "sqlite", "duckdb"},
       "UPDATE t SET a = 1 WHERE b = 2 ORDER BY id LIMIT 10",
       Ok("update", "", "t", "", "b = 2 ORDER BY id LIMIT 10")},
      {{"mysql"}, "UPDATE LOW_PRIORITY IGNORE t SET a = 1 LIMIT 1", Ok("update", "", "t", "", "", "LIMIT 1")},
      {{"postgres"},
       "UPDATE ONLY \"My\".\"Tab\" AS m SET x = 1 WHERE m.id = 3 RETURNING *",
       With(Ok("update", "My", "Tab", "m", "m.id = 3"), {}, {}, true)},
      {{"postgres"}, "update Public.Tab t set x = 1", Ok("update", "public", "tab", "t")},
      {{"mysql"},
       "update Db.Tab set x = 1 where y in (select 1 limit 1)",
       Ok("update", "Db", "Tab", "", "y in (select 1 limit 1)")},
      {{}, "UPDATE a, b SET x = 1", No("update", "Multi-table UPDATE can't be previewed or undone")},
      {{},
       "UPDATE a JOIN b ON a.id = b.id SET a.x = 1",
       No("update", "Multi-table UPDATE can't be previewed or undone")},
      {{}, "UPDATE t SET x = 1 FROM u WHERE t.id = u.id", No("update", "UPDATE … FROM can't be previewed or undone")},
      {{"sqlite"}, "UPDATE OR REPLACE t SET x = 1", No("update", "UPDATE OR … can't be previewed")},
      {{}, "UPDATE t", No("update", "This UPDATE couldn't be understood")},
      {{}, "UPDATE t x y SET a = 1", No("update", "This UPDATE couldn't be understood")},
      {{}, "UPDATE (SELECT 1) SET a = 1", No("update", "This UPDATE couldn't be understood")},
      {{}, "UPDATE t SET a = (SELECT b FROM u)", Ok("update", "", "t")},

      // DELETE
      {{}, "DELETE FROM t WHERE id = 1", Ok("delete", "", "t", "", "id = 1")},
      {{"mysql", "mariadb"},
       "DELETE LOW_PRIORITY QUICK IGNORE FROM t WHERE a = 1 ORDER BY id LIMIT 3",
       Ok("delete", "", "t", "", "a = 1", "ORDER BY id LIMIT 3")},
      {{"postgres"},
       "DELETE FROM ONLY t x WHERE x.a = 1 RETURNING x.a",
       With(Ok("delete", "", "t", "x", "x.a = 1"), {}, {}, true)},
      {{"sqlite"}, "DELETE FROM main.t AS z", Ok("delete", "main", "t", "z")},
      {{},
       "DELETE FROM t WHERE a IN (SELECT b FROM u JOIN v USING (c))",
       Ok("delete", "", "t", "", "a IN (SELECT b FROM u JOIN v USING (c))")},
      {{}, "DELETE t FROM t JOIN u ON t.id = u.id", No("delete", k_multi)},
      {{}, "DELETE FROM t USING u WHERE t.id = u.id", No("delete", k_multi)},
      {{}, "DELETE FROM t, u", No("delete", k_multi)},
      {{}, "DELETE FROM t x JOIN u", No("delete", k_multi)},
      {{}, "DELETE", No("delete", k_multi)},
      {{}, "DELETE FROM", No("delete", "This DELETE couldn't be understood")},

      // INSERT
      {{}, "INSERT INTO t VALUES (1, 'a'), (2, NULL)", With(Ok("insert", "", "t"), {}, {{"1", "'a'"}, {"2", "NULL"}})},
      {{}, "INSERT INTO t (a, b) VALUES (1, now())", With(Ok("insert", "", "t"), {"a", "b"})},
      {{}, "INSERT INTO t (SELECT * FROM u)", Ok("insert", "", "t")},
      {{}, "INSERT INTO t (a) SELECT 1", With(Ok("insert", "", "t"), {"a"})},
      {{}, "INSERT INTO t DEFAULT VALUES", Ok("insert", "", "t")},
      {{"mysql"}, "INSERT INTO t SET a = 1", Ok("insert", "", "t")},
      {{"mysql"}, "INSERT t VALUE (1)", With(Ok("insert", "", "t"), {}, {{"1"}})},
      {{"mariadb"},
       "INSERT LOW_PRIORITY INTO `a``b` (`c`, d) VALUES (-5, +2.5e-3, TRUE, \"x\")",
       With(Ok("insert", "", "a`b"), {"c", "d"}, {{"-5", "+2.5e-3", "TRUE", "\"x\""}})},
      {{"postgres"},
       "INSERT INTO s.T AS x (A) VALUES ($$a;b$$)",
       With(Ok("insert", "s", "t", "x"), {"a"}, {{"$$a;b$$"}})},
      {{}, "INSERT INTO t VALUES (1), (2", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES (1) (2)", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES (1,)", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES ()", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES (1),", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES ((1))", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES (- x)", Ok("insert", "", "t")},
      {{}, "INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", No("insert", k_upsert)},
      {{"postgres", "sqlite", "duckdb"},
       "INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 1",
       No("insert", k_upsert)},
      {{"mysql", "mariadb"},
       "INSERT INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a = 1",
       Upsert(With(Ok("insert", "", "t"), {"a"}, {}), "ON DUPLICATE KEY UPDATE")},
      {{"mysql", "mariadb", "sqlite", "duckdb"},
       "REPLACE INTO t (a) VALUES (1)",
       Upsert(With(Ok("insert", "", "t"), {"a"}, {{"1"}}), "REPLACE")},
      {{"sqlite", "duckdb"},
       "INSERT OR REPLACE INTO s.t (a) VALUES (1)",
       Upsert(With(Ok("insert", "s", "t"), {"a"}, {{"1"}}), "REPLACE")},
      {{"duckdb"}, "INSERT OR IGNORE INTO t VALUES (1)", No("insert", "INSERT OR … can't be previewed or undone")},
      {{"mysql", "mariadb"},
       "INSERT IGNORE INTO t VALUES (1)",
       No("insert", "INSERT IGNORE can't be previewed or undone")},
      {{"sqlite"}, "INSERT OR IGNORE INTO t VALUES (1)", No("insert", "INSERT OR … can't be previewed or undone")},
      {{"postgres", "sqlite", "duckdb", "mariadb"},
       "INSERT INTO t VALUES (1) RETURNING id",
       With(No("insert", "INSERT … RETURNING can't be previewed or undone"), {}, {}, true)},
      {{}, "INSERT INTO", No("insert", "This INSERT couldn't be understood")},

      // Everything else
      {{}, "BEGIN", No("", "Transaction control can't be used in a reviewed change")},
      {{}, "rollback to savepoint a", No("", "Transaction control can't be used in a reviewed change")},
      {{}, "WITH x AS (SELECT 1) DELETE FROM t", No("", "Statements that start with WITH can't be previewed")},
      {{"postgres"}, "REPLACE INTO t VALUES (1)", No("", "REPLACE can't be previewed or undone")},
      {{}, "create table t (a int)", No("", "CREATE can't be previewed or undone")},
      {{}, "truncate t", No("", "TRUNCATE can't be previewed or undone")},
      {{}, "", No("", "This statement can't be previewed")},
      {{}, "(SELECT 1)", No("", "This statement can't be previewed")},
  };
  for (const WriteCase& c : cases) {
    std::vector<const char*> kinds = c.kinds;
    // Uses the same widening as the read-only table, so a row without kinds must give an identical
    // result, reason text included, for all five.
    if (kinds.empty()) kinds.assign(std::begin(kAllKinds), std::end(kAllKinds));
    for (const char* kind : kinds) {
      RecognizedWrite want = c.want;
      ExpectSame(RecognizeWrite(c.sql, kind), want, std::string(kind) + ": " + c.sql);
    }
  }
}

TEST(FullTableWrites, Cases) {
  // Only a WHERE at the statement's own level limits it. The update of u has one and is left out;
  // the one in the update of v sits inside the subquery, so every row of v would still change and
  // the statement is listed.
  auto got = FullTableWrites("DELETE FROM t; UPDATE u SET x = 1 WHERE id = 2; UPDATE v SET y = (SELECT 1 WHERE true)",
                             "postgres");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].op, "delete");
  EXPECT_EQ(got[0].table, "t");
  // The statement text comes without its semicolon and surrounding spaces, and the results keep
  // the order of the script.
  EXPECT_EQ(got[0].statement, "DELETE FROM t");
  EXPECT_EQ(got[1].op, "update");
  EXPECT_EQ(got[1].table, "v");
  EXPECT_EQ(got[1].statement, "UPDATE v SET y = (SELECT 1 WHERE true)");

  auto lite =
      FullTableWrites("UPDATE OR REPLACE s.t SET a = 1;\n  DELETE  ;SELECT 1; INSERT INTO t VALUES (1)", "sqlite");
  ASSERT_EQ(lite.size(), 2u);
  // UPDATE OR REPLACE is reported although RecognizeWrite refuses it, so this check can't rely on
  // a statement being accepted there. The table is given without its schema: s.t becomes t.
  EXPECT_EQ(lite[0].table, "t");
  EXPECT_EQ(lite[1].op, "delete");
  // An incomplete DELETE is still reported, with an empty table name, so callers must cope with a
  // result that names no table.
  EXPECT_EQ(lite[1].table, "");
  EXPECT_EQ(lite[1].statement, "DELETE");

  // ORDER BY with LIMIT does not count as a condition, so the first DELETE is listed. The second
  // is recognised past its lower-case quick modifier and left out because of its WHERE.
  auto my = FullTableWrites("DELETE FROM `My``T` ORDER BY id LIMIT 1; delete quick from x where a = 1", "mysql");
  ASSERT_EQ(my.size(), 1u);
  EXPECT_EQ(my[0].table, "My`T");

  auto pg = FullTableWrites("delete from ONLY Foo", "postgres");
  ASSERT_EQ(pg.size(), 1u);
  // ONLY is skipped as a keyword, and the unquoted name after it is folded to lower case as
  // postgres does.
  EXPECT_EQ(pg[0].table, "foo");
}

TEST(RecognizeWrite, ExplainedStatementAndLiterals) {
  std::string sql = "EXPLAIN (ANALYZE, FORMAT JSON) VERBOSE DELETE FROM t";
  // The parenthesised options and the bare VERBOSE are both skipped, and the rest is returned as
  // written. The last argument is the index of the token where the statement starts.
  EXPECT_EQ(ExplainedStatement(sql, Tokenize(sql, "postgres"), 0), "DELETE FROM t");
  sql = "ANALYZE t";
  // Empty means that no statement is being explained: t is a table to analyze, not the start of a
  // statement.
  EXPECT_EQ(ExplainedStatement(sql, Tokenize(sql, "postgres"), 0), "");
  sql = "SELECT 1";
  EXPECT_EQ(ExplainedStatement(sql, Tokenize(sql, "postgres"), 0), "");

  sql = "VALUES ( 1 , 'a b' ) , (-2,NULL)";
  auto toks = Tokenize(sql, "postgres");
  // Index 1 is the first opening parenthesis, just after VALUES. Spaces between tokens are dropped
  // but the one inside 'a b' stays, and the minus is joined to its number. The token offsets point
  // into sql, so both have to come from the same text.
  EXPECT_EQ(LiteralTuples(sql, toks, 1), (std::vector<Strings>{{"1", "'a b'"}, {"-2", "NULL"}}));
  EXPECT_TRUE(IsLiteral(toks, 2, 3));
  // The range is half-open: 2 to 3 covers just the token 1, while 2 to 4 takes in the comma as
  // well and is no longer a single literal.
  EXPECT_FALSE(IsLiteral(toks, 2, 4));
}

}  // namespace
}  // namespace brume::db
