// SQL dumps on real PostgreSQL, MariaDB and SQLite: a database dumped by Brume and loaded
// by the engine's own command-line client holds the same rows and the same schema.
#include "dump_fixture.h"
#include "support/duckdb_standin.h"

namespace brume::db {
namespace {

// ---------------------------------------------------------------------------------------
// Selection and order

TEST(DumpTables, SelectionIgnoresCaseAndBlanksAndMatchesBareNames) {
  // Two schemas hold a table called users, so a bare name and a qualified one select different
  // sets.
  const std::vector<TableInfo> listed = {{"public", "users", "table"},
                                         {"audit", "users", "table"},
                                         {"public", "orders", "table"},
                                         {"public", "v", "view"}};
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> want;
  };
  // An empty selection keeps each table and the view, in the order listed. " Public.Users " is
  // trimmed and compared without case and picks one table, while "users" picks it in both schemas.
  // A name that matches nothing is passed over without an error.
  const Case cases[] = {
      {{}, {"public.users", "audit.users", "public.orders", "public.v"}},
      {{" Public.Users "}, {"public.users"}},
      {{"users"}, {"public.users", "audit.users"}},
      {{"nothing", "ORDERS"}, {"public.orders"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& t : FilterDumpTables(listed, c.selection)) got.push_back(TableKey(t.schema, t.name));
    EXPECT_EQ(got, c.want);
  }
}

TEST(DumpTables, ReferencedTablesComeFirstAndCyclesEndInKeyOrder) {
  // Only the referenced table's name is set, which is what the order below is worked out from.
  auto fk = [](std::string table) { return ForeignKey{.refTable = std::move(table)}; };
  struct Case {
    std::vector<std::string> tables;
    std::map<std::string, std::vector<std::string>> refs;  // table -> referenced tables
    std::vector<std::string> want;
  };
  // In the first case a needs c and c needs b, which gives b, c, a. In the second, m and n need
  // each other and x needs m, so no table is free to go first and the key order m, n, x decides. A
  // table that refers to itself is not held back by that, nor is one that refers to a table
  // outside the list.
  const Case cases[] = {
      {{"a", "b", "c"}, {{"a", {"c"}}, {"c", {"b"}}}, {"b", "c", "a"}},
      {{"x", "m", "n"}, {{"m", {"n"}}, {"n", {"m"}}, {"x", {"m"}}}, {"m", "n", "x"}},
      {{"self", "a"}, {{"self", {"self"}}}, {"a", "self"}},
      {{"b", "a"}, {{"a", {"elsewhere"}}}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<TableInfo> tables;
    std::map<std::string, TableStructure> structures;
    for (const auto& name : c.tables) {
      tables.push_back({"s", name, "table"});
      TableStructure st;
      // The map is const and has no entry for tables without references, so those get an empty
      // list instead of a lookup that throws.
      for (const auto& ref : c.refs.contains(name) ? c.refs.at(name) : std::vector<std::string>{}) {
        st.foreignKeys.push_back(fk(ref));
      }
      // The structures are keyed by TableKey, which joins schema and name, so that the sort can
      // find the one that belongs to a table.
      structures[TableKey("s", name)] = st;
    }
    std::vector<std::string> got;
    for (const auto& t : TopoSortTables(tables, structures)) got.push_back(t.name);
    EXPECT_EQ(got, c.want);
  }
}

// ---------------------------------------------------------------------------------------
// PostgreSQL

constexpr const char* kPgSetup = R"sql(
CREATE TABLE kinds (
  id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  si smallint, i integer, bi bigint, n numeric(40,10), r real, d double precision,
  t text, vc varchar(30), b bytea, bo boolean, dt date, ts timestamp, tz timestamptz, iv interval,
  arr integer[], tarr text[], j json, jb jsonb, u uuid,
  doubled integer GENERATED ALWAYS AS (i / 2) STORED
);
CREATE INDEX kinds_vc ON kinds (vc);
INSERT INTO kinds (si, i, bi, n, r, d, t, vc, b, bo, dt, ts, tz, iv, arr, tarr, j, jb, u) VALUES
  (-32768, -2147483648, -9223372036854775808, -123456789012345678901234567890.0123456789, -3.4028235e38,
   -1.7976931348623157e308, E'O''Brien\\ line\nnext\r\ttab \\xC3\\x28 "q"', 'vc', decode('$ALL', 'hex'), true,
   '4713-01-01 BC', '-infinity', '2000-01-01 00:00:00+14', '-178000000 years', '{1,NULL,-3}',
   '{"a,b","c\"d",NULL}', '{"k": [1, "x\\ny"]}', '{"z": 1, "a": null}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'),
  (32767, 2147483647, 9223372036854775807, 99999999999999999999999999999.9999999999, 1.17549435e-38,
   4.9e-324, '', 'naïve ☃ 🍣', '\x', false, '5874897-12-31', 'infinity', 'infinity', '1 mon 2 days 00:00:01.5',
   '{}', '{}', '[]', '[]', NULL),
  (NULL, NULL, NULL, NULL, 'NaN', 'Infinity', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL);
ALTER TABLE kinds ALTER COLUMN id RESTART WITH 40;
INSERT INTO kinds (i) VALUES (7);
CREATE TABLE serials (id serial PRIMARY KEY, note text UNIQUE);
INSERT INTO serials (note) SELECT 'row ' || g FROM generate_series(1, 450) g;
SELECT setval('serials_id_seq', 1000);
CREATE TABLE a_ref (id int PRIMARY KEY, b_id int);
CREATE TABLE b_ref (id int PRIMARY KEY, a_id int REFERENCES a_ref (id));
ALTER TABLE a_ref ADD CONSTRAINT a_to_b FOREIGN KEY (b_id) REFERENCES b_ref (id);
INSERT INTO a_ref VALUES (1, NULL);
INSERT INTO b_ref VALUES (1, 1);
UPDATE a_ref SET b_id = 1;
CREATE TABLE empty_t (id int);
CREATE VIEW v_kinds AS SELECT id, t FROM kinds;
CREATE TYPE mood AS ENUM ('ok', 'sad', 'it''s');
CREATE TABLE moods (id int PRIMARY KEY, m mood NOT NULL, ms mood[], note text);
INSERT INTO moods VALUES (1, 'it''s', '{ok,sad}', 'first'), (2, 'ok', NULL, NULL);
CREATE FUNCTION mark() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN NEW.note := coalesce(NEW.note, '') || ' (marked; by trigger)'; RETURN NEW; END $$;
CREATE TRIGGER moods_mark BEFORE INSERT ON moods FOR EACH ROW EXECUTE FUNCTION mark();
)sql";

// Restores the script with Brume, in one transaction, into a new empty database named name.
std::string RestoreIntoNew(Pg& pg, const Config& cfg, const std::string& name, const std::string& script) {
  // PostgreSQL does not create a database inside a transaction, so this runs first, through psql
  // and the "postgres" database.
  pg.Psql("postgres", "CREATE DATABASE " + name);
  // The copy keeps the server and login settings and changes only the database.
  Config into = cfg;
  into.database = name;
  auto target = OpenPostgres(Context::Background(), nullptr, into);
  EXPECT_TRUE(target) << target.error().Message();
  // If the database could not be opened, that failure is already recorded. The name is returned
  // all the same, and the caller's comparisons then fail as well.
  if (target) Restore(**target, script, {.wrapTransaction = true});
  return name;
}

TEST(DumpPostgres, LoadsWithPsqlIntoAnEmptyDatabaseWithTheSameRowsAndSchema) {
  Pg pg;
  // A fresh name for each run, since the server is shared and may still hold databases of other
  // tests.
  const std::string src = "brume_dump_" + NewID();
  const std::string dst = src + "_copy";
  pg.Psql("postgres", "CREATE DATABASE " + src);
  pg.Psql("postgres", "CREATE DATABASE " + dst);
  std::string setup = kPgSetup;
  // $ALL occurs once in this script, and 4 is its length. The bytea column gets every byte value
  // this way, including zero, quotes and backslashes.
  setup.replace(setup.find("$ALL"), 4, AllBytesHex());
  pg.Psql(src, setup);

  Config cfg = ServerConfig(pg.server, "postgres", src);
  cfg.ssl_mode = "disable";
  auto client = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  StringSink sink;
  // A small batch makes the 450 rows of serials span several INSERT statements.
  auto result = Dump(**client, sink, {.batchSize = 200});
  ASSERT_TRUE(result) << result.error().Message();
  // Six tables and the view.
  EXPECT_EQ(result->tables, 7);
  // kinds has 3 rows and one added later, serials 450, a_ref and b_ref one each, and moods two.
  // The rows seen through the view are not counted.
  EXPECT_EQ(result->rows, 4 + 450 + 2 + 2);
  EXPECT_EQ(result->bytes, static_cast<int64_t>(sink.text.size()));
  // kinds.id is GENERATED ALWAYS, and PostgreSQL refuses explicit values for such a column without
  // this clause.
  EXPECT_NE(sink.text.find("OVERRIDING SYSTEM VALUE VALUES"), std::string::npos);
  // 450 rows in batches of 200: statements of 200, 200 and 50 rows.
  size_t inserts = 0;
  // Moving on by one after a hit keeps find from returning the same place again.
  for (size_t at = 0; (at = sink.text.find("INSERT INTO \"public\".\"serials\"", at)) != std::string::npos; at++)
    inserts++;
  EXPECT_EQ(inserts, 3u);
  // The last row of a statement ends in a semicolon, and even integers are written as quoted
  // literals.
  EXPECT_NE(sink.text.find("  ('450', 'row 450');\n"), std::string::npos);
  EXPECT_NE(sink.text.find("'::bytea"), std::string::npos);
  // The first mention of the generated column has to be its definition.
  EXPECT_EQ(sink.text.find("\"doubled\""), sink.text.find("\"doubled\" integer GENERATED"));

  TempDir dir("brume-dump");
  WriteFile(dir.File("pg.sql"), sink.text);
  // ON_ERROR_STOP makes psql give up at the first error; by default it would carry on with the
  // rest of the file.
  RunTool(
      {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", pg.server.ConnInfo(dst), "-f", dir.File("pg.sql")});
  // Rows and schema are compared before the INSERTs below, which change the copy.
  EXPECT_EQ(pg.Digest(dst), pg.Digest(src));
  EXPECT_EQ(pg.Schema(dst), pg.Schema(src));
  // The sequences carry on where they were.
  EXPECT_EQ(pg.Psql(dst, "INSERT INTO serials (note) VALUES ('next') RETURNING id"), "1001\n");
  // The identity was restarted at 40 and one row took that number, so the next is 41. Loading
  // explicit ids does not move the sequence, so the file has to set its position.
  EXPECT_EQ(pg.Psql(dst, "INSERT INTO kinds (i) VALUES (8) RETURNING id"), "41\n");
  // The enum type and the trigger came along; the trigger did not fire while the rows loaded.
  EXPECT_EQ(pg.Psql(dst, "INSERT INTO moods VALUES (3, 'sad') RETURNING note"), " (marked; by trigger)\n");

  // The same file restored by Brume, in one transaction.
  const std::string mine = RestoreIntoNew(pg, cfg, src + "_brume", sink.text);
  EXPECT_EQ(pg.Digest(mine), pg.Digest(src));
  EXPECT_EQ(pg.Schema(mine), pg.Schema(src));
}

// Tables outside "public": the file makes their schemas before the first table.
TEST(DumpPostgres, MakesTheSchemasOfItsTablesSoTheFileLoadsIntoAnEmptyDatabase) {
  Pg pg;
  const std::string src = "brume_shop_" + NewID();
  const std::string dst = src + "_restore";
  pg.Psql("postgres", "CREATE DATABASE " + src);
  pg.Psql("postgres", "CREATE DATABASE " + dst);
  // The script has a foreign key from sales to public, an enum and a view inside sales, and a
  // schema whose name needs quotes. Each of them fails to load if its schema is not there yet.
  pg.Psql(src, R"sql(
CREATE SCHEMA sales;
CREATE SCHEMA "Odd Schema";
CREATE TYPE sales.state AS ENUM ('open', 'paid');
CREATE TABLE customers (id int PRIMARY KEY, name text);
CREATE TABLE sales.orders (id int PRIMARY KEY, customer int REFERENCES customers (id), state sales.state);
CREATE TABLE "Odd Schema".notes (id int, note text);
CREATE VIEW sales.open_orders AS SELECT id FROM sales.orders WHERE state = 'open';
INSERT INTO customers VALUES (1, 'Ada');
INSERT INTO sales.orders VALUES (1, 1, 'open'), (2, 1, 'paid');
INSERT INTO "Odd Schema".notes VALUES (1, 'x');
)sql");
  Config cfg = ServerConfig(pg.server, "postgres", src);
  cfg.ssl_mode = "disable";
  auto client = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  StringSink sink;
  ASSERT_TRUE(Dump(**client, sink));
  // The first table marker. The schema statements have to stand before it.
  const size_t first_table = sink.text.find("-- Table: ");
  const size_t odd = sink.text.find("CREATE SCHEMA IF NOT EXISTS \"Odd Schema\";\n");
  const size_t sales = sink.text.find("CREATE SCHEMA IF NOT EXISTS \"sales\";\n");
  // find returns the largest size_t when the text is missing, so this fails as well when the file
  // does not create the schema at all.
  EXPECT_LT(odd, first_table) << sink.text;
  EXPECT_LT(sales, first_table) << sink.text;
  // A new database already has "public", so the file does not create it.
  EXPECT_EQ(sink.text.find("CREATE SCHEMA IF NOT EXISTS \"public\""), std::string::npos);

  TempDir dir("brume-dump");
  WriteFile(dir.File("shop.sql"), sink.text);
  RunTool({"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", pg.server.ConnInfo(dst), "-f",
           dir.File("shop.sql")});
  // Equal schema dumps also show that the enum, the view and the foreign key across schemas
  // arrived.
  EXPECT_EQ(pg.Schema(dst), pg.Schema(src));
  // Casting a whole row to text gives the form (1,1,open), which shows that the enum value
  // survived.
  const std::string rows = "SELECT string_agg(x::text, ';' ORDER BY x::text) FROM sales.orders x";
  EXPECT_EQ(pg.Psql(dst, rows), "(1,1,open);(2,1,paid)\n");

  // Brume's own restore into another empty database, in one transaction.
  const std::string mine = RestoreIntoNew(pg, cfg, src + "_brume", sink.text);
  EXPECT_EQ(pg.Schema(mine), pg.Schema(src));
}

// ---------------------------------------------------------------------------------------
// MariaDB

constexpr const char* kMariaSetup = R"sql(
CREATE TABLE kinds (
  id INT AUTO_INCREMENT PRIMARY KEY, ti TINYINT, bi BIGINT, ubi BIGINT UNSIGNED, de DECIMAL(65,30),
  f FLOAT, d DOUBLE, t TEXT, vc VARCHAR(40), bin VARBINARY(300), bl LONGBLOB, fb BINARY(4), bt BIT(10),
  dt DATE, dtm DATETIME(6), ts TIMESTAMP NULL, tm TIME(3), yr YEAR, j JSON, en ENUM('a','b'), st SET('x','y'),
  gen INT AS (ti * 2) VIRTUAL, gens INT AS (ti + 1) STORED, KEY kinds_vc (vc)
) DEFAULT CHARSET=utf8mb4;
INSERT INTO kinds (id, ti, bi, ubi, de, f, d, t, vc, bin, bl, fb, bt, dt, dtm, ts, tm, yr, j, en, st) VALUES
  (1, -128, -9223372036854775808, 18446744073709551615, -99999999999999999999999999999999999.999999999999999999999999999999,
   -3.40282e38, -1.7976931348623157e308, 'O''Brien\\ line\nnext\r\ttab \\xC3\\x28 "q" \Z', 'naïve ☃ 🍣',
   UNHEX('$ALL'), UNHEX('$ALL'), X'DEADBEEF', b'1010101010', '1000-01-01', '9999-12-31 23:59:59.999999',
   '1970-01-01 00:00:01', '-838:59:59.000', 1901, '{"k": [1, "x\\ny"]}', 'b', 'x,y'),
  (2, 127, 9223372036854775807, 0, 0, 0, 4.9e-324, '', '', X'', '', X'00000000', b'0', '2024-02-29',
   '2000-01-01 00:00:00', '2038-01-19 03:14:07', '838:59:59.999', 2155, '[]', 'a', ''),
  (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL),
  (4, 0, 0, 0, 0, 0, 0, '0xdeadbeef', '0x00', '0xdeadbeef', 'plain', 'ab\0c', b'1111111111', NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, NULL);
SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_AUTO_VALUE_ON_ZERO');
INSERT INTO kinds (id, t) VALUES (0, 'an explicit zero id');
CREATE TABLE a_ref (id INT PRIMARY KEY, b_id INT);
CREATE TABLE b_ref (id INT PRIMARY KEY, a_id INT, CONSTRAINT b_to_a FOREIGN KEY (a_id) REFERENCES a_ref (id));
ALTER TABLE a_ref ADD CONSTRAINT a_to_b FOREIGN KEY (b_id) REFERENCES b_ref (id);
SET FOREIGN_KEY_CHECKS = 0;
INSERT INTO a_ref VALUES (1, 1);
INSERT INTO b_ref VALUES (1, 1);
SET FOREIGN_KEY_CHECKS = 1;
CREATE TABLE empty_t (id INT);
CREATE VIEW v_kinds AS SELECT id, t FROM kinds;
CREATE TABLE kinds_log (id INT, note TEXT);
DELIMITER ;;
CREATE TRIGGER kinds_logged AFTER INSERT ON kinds FOR EACH ROW BEGIN
  INSERT INTO kinds_log VALUES (NEW.id, 'added; by trigger');
END;;
DELIMITER ;
)sql";

TEST(DumpMariaDB, LoadsWithTheMariadbClientIntoAnEmptyDatabaseWithTheSameRowsAndSchema) {
  Maria my;
  const std::string src = "brume_dump_" + NewID();
  const std::string dst = src + "_copy";
  // Both databases are made over the connection to "mysql", since neither exists yet.
  my.Sql("mysql", "CREATE DATABASE " + src + "; CREATE DATABASE " + dst);
  std::string setup = kMariaSetup;
  // $ALL stands here twice, for the VARBINARY and the LONGBLOB column. The loop ends because the
  // hex digits put in its place hold no dollar sign.
  for (size_t at; (at = setup.find("$ALL")) != std::string::npos;) setup.replace(at, 4, AllBytesHex());
  TempDir dir("brume-dump");
  WriteFile(dir.File("setup.sql"), setup);
  // The script is fed to the client as input because DELIMITER is a command of the client and not
  // SQL that the server understands.
  Shell(my.Cli("/usr/bin/mariadb") + src + " < " + dir.File("setup.sql"));

  auto client = OpenMySQL(Context::Background(), nullptr, ServerConfig(my.server, "mariadb", src));
  ASSERT_TRUE(client) << client.error().Message();
  StringSink sink;
  auto result = Dump(**client, sink);
  ASSERT_TRUE(result) << result.error().Message();
  // Five tables and the view.
  EXPECT_EQ(result->tables, 6);
  // Binary and bit columns are written as hex and bit literals, so their bytes do not depend on
  // the character set of the session that loads them.
  EXPECT_NE(sink.text.find("X'DEADBEEF'"), std::string::npos);
  EXPECT_NE(sink.text.find("b'1010101010'"), std::string::npos);
  // A virtual column takes no values, so no column list may name it ahead of others.
  EXPECT_EQ(sink.text.find("`gen`, "), std::string::npos);

  WriteFile(dir.File("my.sql"), sink.text);
  // A session that reads backslashes as plain characters: the file sets its own mode.
  Shell(my.Cli("/usr/bin/mariadb") + "--init-command=\"SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES,ANSI_QUOTES'\" " +
        dst + " < " + dir.File("my.sql"));
  // The source's trigger was made after its rows, so kinds_log is empty there and has to be empty
  // in the copy: a trigger that fired during the load would show here. The row with id 0 is
  // compared too, and MariaDB gives such a row a new number unless NO_AUTO_VALUE_ON_ZERO is set.
  EXPECT_EQ(my.Digest(dst), my.Digest(src));
  EXPECT_EQ(my.Schema(dst), my.Schema(src));

  const std::string mine = src + "_brume";
  my.Sql("mysql", "CREATE DATABASE " + mine);
  auto target = OpenMySQL(Context::Background(), nullptr, ServerConfig(my.server, "mariadb", mine));
  ASSERT_TRUE(target) << target.error().Message();
  // No transaction is asked for. MariaDB commits at each DDL statement, so one around the whole
  // script would not hold.
  Restore(**target, sink.text);
  EXPECT_EQ(my.Digest(mine), my.Digest(src));
  EXPECT_EQ(my.Schema(mine), my.Schema(src));
}

// ---------------------------------------------------------------------------------------
// SQLite

constexpr const char* kSQLiteSetup = R"sql(
CREATE TABLE kinds (id INTEGER PRIMARY KEY AUTOINCREMENT, i INTEGER, r REAL, t TEXT, b BLOB, anything,
                    doubled INTEGER GENERATED ALWAYS AS (i * 2) VIRTUAL, kept INTEGER AS (i + 1) STORED);
CREATE INDEX kinds_t ON kinds (t);
INSERT INTO kinds (i, r, t, b, anything) VALUES
  (-9223372036854775808, 0.1, 'O''Brien\ line' || char(10) || 'next' || char(13, 9) || 'tab "q"', X'$ALL', 1.5),
  (9223372036854775807, 1.7976931348623157e308, '', X'', X'00'),
  (NULL, 4.9e-324, 'naïve ☃ 🍣', NULL, 'text'),
  (0, 0.30000000000000004, '0xdeadbeef', CAST('0xdeadbeef' AS BLOB), NULL);
DELETE FROM kinds WHERE id = 3;
INSERT INTO kinds (i) VALUES (4);
CREATE TABLE a_ref (id INTEGER PRIMARY KEY, b_id INTEGER REFERENCES b_ref (id));
CREATE TABLE b_ref (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a_ref (id));
INSERT INTO a_ref VALUES (1, 1);
INSERT INTO b_ref VALUES (1, 1);
CREATE VIEW v_kinds AS SELECT id, t FROM kinds;
CREATE TABLE kinds_log (id INTEGER, note TEXT);
CREATE TRIGGER kinds_logged AFTER INSERT ON kinds BEGIN INSERT INTO kinds_log VALUES (NEW.id, 'added; by trigger'); END;
)sql";

std::string SQLiteDigest(const std::string& file) {
  // Quote mode prints text in quotes and blobs as X'...', so the text 0xdeadbeef and the blob with
  // the same bytes look different. The last query compares the stored CREATE statements word for
  // word and leaves out SQLite's internal tables.
  return RunTool({"/usr/bin/sqlite3", file, ".mode quote", "SELECT * FROM kinds ORDER BY id", "SELECT * FROM a_ref",
                  "SELECT * FROM b_ref", "SELECT * FROM kinds_log", "SELECT * FROM v_kinds ORDER BY id",
                  "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"});
}

TEST(DumpSQLite, LoadsWithTheSqliteShellIntoAnEmptyFileWithTheSameRowsAndSchema) {
  TempDir dir("brume-dump");
  std::string setup = kSQLiteSetup;
  // $ALL occurs once here, inside a blob literal.
  setup.replace(setup.find("$ALL"), 4, AllBytesHex());
  WriteFile(dir.File("setup.sql"), setup);
  // The shell creates the source file, so the rows that Brume dumps were written by SQLite's own
  // program.
  Shell("/usr/bin/sqlite3 " + dir.File("src.db") + " < " + dir.File("setup.sql"));

  auto client = OpenFile("sqlite", dir.File("src.db"));
  ASSERT_TRUE(client) << client.error().Message();
  StringSink sink;
  // The script drops tables before it makes them. It is loaded into empty files below, so the
  // drops also have to work where there is nothing to drop.
  auto result = Dump(**client, sink, {.dropTables = true});
  ASSERT_TRUE(result) << result.error().Message();
  // Four tables and the view.
  EXPECT_EQ(result->tables, 5);
  EXPECT_TRUE(sink.text.starts_with("-- Brume SQL Dump\n-- Engine: sqlite\n"));
  EXPECT_NE(sink.text.find("PRAGMA foreign_keys = OFF;\n"), std::string::npos);
  // A blob holding the text 0xdeadbeef stays a blob of those ten bytes.
  EXPECT_NE(sink.text.find("X'30786465616462656566'"), std::string::npos);

  WriteFile(dir.File("dump.sql"), sink.text);
  // -bail stops the shell at the first error.
  Shell("/usr/bin/sqlite3 -bail " + dir.File("copy.db") + " < " + dir.File("dump.sql"));
  // kinds holds ids 1, 2, 4 and 5, because the third row was deleted and AUTOINCREMENT does not
  // reuse its number. The gap has to survive. kinds_log is empty in the source, so a trigger that
  // fired during the load would show.
  EXPECT_EQ(SQLiteDigest(dir.File("copy.db")), SQLiteDigest(dir.File("src.db")));

  // Restored by Brume in one transaction: the leading pragma runs before BEGIN, so the
  // cycle of references loads whatever the order of its rows.
  auto target = OpenFile("sqlite", dir.File("mine.db"));
  ASSERT_TRUE(target) << target.error().Message();
  Restore(**target, sink.text, {.wrapTransaction = true});
  EXPECT_EQ(SQLiteDigest(dir.File("mine.db")), SQLiteDigest(dir.File("src.db")));
}

// ---------------------------------------------------------------------------------------
// DuckDB (through the stand-in for the DuckDB program)

std::string DuckValue(Client& client, const std::string& sql) {
  // Returns one result for each statement in the text; the last one is used.
  auto r = client.Execute(Context::Background(), sql, 0);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Message());
  // An error can come from the call as a whole or sit in the result of a single statement, so both
  // are checked. Either one gives an empty string, as does a query without rows.
  if (!r || r->empty() || !r->back().error.empty() || r->back().rows.empty()) return "";
  // Only the first cell counts, and SQL NULL becomes the word NULL.
  return r->back().rows[0][0].value_or("NULL");
}

std::string DuckDigest(Client& client) {
  std::string out;
  // sales.orders is named with its schema, since it lies outside the default one.
  for (const char* t : {"kinds", "refs", "v_kinds", "gens", "sales.orders"}) {
    out += DuckValue(client, fmt::format("SELECT count(*) || ' ' || md5(coalesce(string_agg(x::VARCHAR, chr(10) ORDER "
                                         "BY x::VARCHAR), '')) FROM {} x",
                                         t)) +
           "\n";
  }
  // The stored CREATE statements are compared as well, sorted by table name because their order is
  // not fixed.
  out += DuckValue(client, "SELECT string_agg(sql, chr(10) ORDER BY table_name) FROM duckdb_tables()");
  return out;
}

TEST(DumpDuckDB, RestoresIntoAnEmptyFileWithTheSameRowsAndSchema) {
  // Has to exist before a DuckDB file is opened, and stays alive to the end of the test.
  testing::UseDuckDBStandIn program;
  TempDir dir("brume-dump");
  auto client = OpenFile("duckdb", dir.File("src.duckdb"));
  ASSERT_TRUE(client) << client.error().Message();
  // Checks the call and then each statement's own error. A failed ASSERT leaves only the lambda,
  // not the test.
  auto run = [](Client& c, const std::string& sql) {
    auto r = c.Execute(Context::Background(), sql, 0);
    ASSERT_TRUE(r) << r.error().Message();
    for (const auto& q : *r) ASSERT_EQ(q.error, "") << sql;
  };
  // The sequence comes first because the default of kinds.id refers to it.
  run(**client, "CREATE SEQUENCE kinds_id START 1");
  run(**client,
      "CREATE TABLE kinds (id INTEGER DEFAULT nextval('kinds_id') PRIMARY KEY, bi BIGINT, hi HUGEINT, d DOUBLE, "
      "n DECIMAL(18,4), t VARCHAR, b BLOB, dt DATE, ts TIMESTAMP, l INTEGER[], bo BOOLEAN)");
  // No ids are given, so the three rows take 1, 2 and 3 from the sequence. The values sit at the
  // limits of their types, next to an empty text, an empty blob, an empty list and a row of NULLs.
  run(**client,
      "INSERT INTO kinds (bi, hi, d, n, t, b, dt, ts, l, bo) VALUES "
      "(-9223372036854775808, 170141183460469231731687303715884105727, 1.7976931348623157e308, -99999999999999.9999, "
      "'O''Brien\\ line' || chr(10) || 'next \"q\" naïve ☃', from_hex('" +
          AllBytesHex() +
          "'), '1970-01-01', "
          "'2000-02-29 12:34:56.789', [1, NULL, 3], true), "
          "(9223372036854775807, 0, 4.9e-324, 0, '', from_hex(''), '9999-12-31', NULL, [], false), "
          "(NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
  run(**client, "CREATE TABLE refs (id INTEGER PRIMARY KEY, kind INTEGER REFERENCES kinds (id))");
  // These rows refer to ids 1 and 3, so they load only after kinds, and only if its ids were kept.
  run(**client, "INSERT INTO refs VALUES (1, 1), (2, 3)");
  run(**client, "CREATE VIEW v_kinds AS SELECT id, t FROM kinds");
  // Generated columns refuse values, so their INSERTs leave them out; the DDL keeps them.
  run(**client,
      "CREATE TABLE gens (i INTEGER, \"Twice i\" INTEGER GENERATED ALWAYS AS (i * 2) VIRTUAL, "
      "label VARCHAR AS ('#' || i::VARCHAR), d INTEGER DEFAULT 7)");
  run(**client, "INSERT INTO gens (i) VALUES (1), (NULL), (-4)");
  // d is 0 here and has its default 7 in the rows before. A dump that left d out would turn this 0
  // into a 7.
  run(**client, "INSERT INTO gens (i, d) VALUES (5, 0)");
  run(**client, "CREATE SCHEMA sales");
  run(**client, "CREATE TABLE sales.orders (id INTEGER, note VARCHAR)");
  run(**client, "INSERT INTO sales.orders VALUES (1, 'first')");

  StringSink sink;
  auto result = Dump(**client, sink);
  ASSERT_TRUE(result) << result.error().Message();
  // Four tables and the view.
  EXPECT_EQ(result->tables, 5);
  EXPECT_LT(sink.text.find("CREATE SCHEMA IF NOT EXISTS \"sales\";"), sink.text.find("-- Table: "));
  // Only the two ordinary columns of gens are listed; "Twice i" and label are computed again by
  // the copy.
  EXPECT_NE(sink.text.find("INSERT INTO \"main\".\"gens\" (\"i\", \"d\") VALUES"), std::string::npos) << sink.text;
  EXPECT_NE(sink.text.find("\"Twice i\" INTEGER GENERATED ALWAYS AS"), std::string::npos) << sink.text;
  EXPECT_TRUE(sink.text.starts_with("-- Brume SQL Dump\n-- Engine: duckdb\n"));
  // The sequence is not part of the table's own definition, so the file has to create it
  // separately.
  EXPECT_NE(sink.text.find("CREATE SEQUENCE IF NOT EXISTS \"kinds_id\""), std::string::npos);

  auto target = OpenFile("duckdb", dir.File("copy.duckdb"));
  ASSERT_TRUE(target) << target.error().Message();
  // Schema, sequence, tables and rows are all restored within one transaction.
  Restore(**target, sink.text, {.wrapTransaction = true});
  EXPECT_EQ(DuckDigest(**target), DuckDigest(**client));
  // The sequence carries on after the rows it numbered.
  EXPECT_EQ(DuckValue(**target, "SELECT nextval('kinds_id')"), "4");
}

// ---------------------------------------------------------------------------------------
// Restore

// Statements as the scanner cuts them: trigger bodies that hold semicolons stay whole.
TEST(Restore, ScannerKeepsBodiesWhole) {
  struct Case {
    const char* kind;
    std::string script;
    std::vector<std::string> want;
  };
  // In the SQLite trigger the first END closes the CASE and only the second closes the body. A
  // column called begin must not open a body. DELIMITER lines are obeyed but not passed on as
  // statements, and text between $$ marks is not searched for semicolons. The statements come out
  // without their terminator, and a comment before one stays with it.
  const Case cases[] = {
      {"sqlite",
       "-- Table: t\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO l VALUES (1); UPDATE l SET v = CASE WHEN "
       "v THEN 1 ELSE 2 END; END;\nINSERT INTO t VALUES (1);",
       {"-- Table: t\nCREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO l VALUES (1); UPDATE l SET v = CASE WHEN "
        "v THEN 1 ELSE 2 END; END",
        "INSERT INTO t VALUES (1)"}},
      {"sqlite",
       "CREATE TABLE b (begin int, \"end\" int); SELECT 1;",
       {"CREATE TABLE b (begin int, \"end\" int)", "SELECT 1"}},
      {"mariadb",
       "DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET @a = 1; END;;\nDELIMITER ;\nSELECT "
       "2;",
       {"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET @a = 1; END", "SELECT 2"}},
      {"postgres",
       "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql; SELECT 3;",
       {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql", "SELECT 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    StringSource in(c.script);
    std::vector<std::string> got;
    // The callback gets each statement as it is completed. An empty Result means success and lets
    // the scan go on.
    ASSERT_TRUE(ScanSQLStatements(in, c.kind, [&](std::string stmt, int64_t) -> Result<void> {
      got.push_back(std::move(stmt));
      return {};
    }));
    EXPECT_EQ(got, c.want);
  }
}

// A script whose 1,000th statement fails stops there, says which statement it was and what
// stays applied; with a transaction nothing stays.
TEST(Restore, StopsAtTheFirstFailingStatementWithItsNumber) {
  TempDir dir("brume-restore");
  auto client = OpenFile("sqlite", dir.File("r.db"));
  ASSERT_TRUE(client) << client.error().Message();
  // These are statements 1 and 2. The loop adds ids 1 to 997, which makes 999.
  std::string script = "PRAGMA synchronous = OFF;\nCREATE TABLE t (id INTEGER PRIMARY KEY);\n";
  for (int i = 1; i < 998; i++) script += fmt::format("INSERT INTO t VALUES ({});\n", i);
  // Statement 1000 repeats id 1 and breaks the primary key. The one after it is valid, so a
  // restore that carried on would leave a row with id 5000.
  script += "INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (5000);\n";
  struct Case {
    bool wrap;
    const char* state;
    const char* rows;
  };
  // Without a transaction the table keeps its 997 rows. With one, even the table is gone, because
  // SQLite rolls back CREATE TABLE too.
  for (const Case& c : {Case{false, "the 999 statements before it stay applied", "1 997\n"},
                        Case{true, "the transaction was rolled back; nothing was restored", "0 0\n"}}) {
    SCOPED_TRACE(c.wrap);
    (void)(*client)->Execute(Context::Background(), "DROP TABLE IF EXISTS t", 0);
    // A source can be read only once, so each case gets its own.
    StringSource in(script);
    auto out = RestoreSQL(Context::Background(), **client, in, 0, {.wrapTransaction = c.wrap}, nullptr);
    ASSERT_FALSE(out.status);
    EXPECT_EQ(out.status.error().Message(),
              fmt::format("statement #1000 failed: UNIQUE constraint failed: t.id ({})", c.state));
    // Counts the statements that ran before the failing one, even when they were rolled back
    // afterwards.
    EXPECT_EQ(out.result.statements, 999);
    EXPECT_EQ(out.result.errors, 1);
    EXPECT_EQ(out.result.firstError, "UNIQUE constraint failed: t.id");
    // A separate program reads the file, so it sees only what was committed. An INTEGER PRIMARY
    // KEY needs no index of its own, so one entry in sqlite_master means that the table is there.
    const bool made = RunTool({"/usr/bin/sqlite3", dir.File("r.db"), "SELECT count(*) FROM sqlite_master"}) == "1\n";
    // Counting rows in a missing table would be an error, so that case is written as "0 0".
    EXPECT_EQ(made ? "1 " + RunTool({"/usr/bin/sqlite3", dir.File("r.db"), "SELECT count(*) FROM t"}) : "0 0\n",
              c.rows);
  }
}

// Settings a script makes hold for the statements after them: they share one connection.
TEST(Restore, RunsTheWholeScriptOnOneConnection) {
  Pg pg;
  const std::string db = "brume_restore_" + NewID();
  pg.Psql("postgres", "CREATE DATABASE " + db);
  Config cfg = ServerConfig(pg.server, "postgres", db);
  cfg.ssl_mode = "disable";
  auto client = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  // SET search_path lasts for one session. On another connection the unqualified t and f would end
  // up outside the schema "other". The script also has a BEGIN and COMMIT of its own, and
  // semicolons inside a quoted string and inside dollar quotes, which must not end a statement.
  Restore(**client,
          "CREATE SCHEMA other; SET search_path = other; CREATE TABLE t (v text);\n"
          "BEGIN; INSERT INTO t VALUES ('a;b'); INSERT INTO t VALUES ($x$ c; $x$); COMMIT;\n"
          "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql");
  // psql connects anew without that setting, so the names are qualified here. " c; " sorts before
  // "a;b", and the 1 at the end is the result of f().
  EXPECT_EQ(pg.Psql(db, "SELECT string_agg(v, '|' ORDER BY v) || other.f() FROM other.t"), " c; |a;b1\n");
}

// A cancelled restore ends with the cancellation before the next statement; what ran stays.
TEST(Restore, Cancelled) {
  TempDir dir("brume-restore");
  auto client = OpenFile("sqlite", dir.File("c.db"));
  ASSERT_TRUE(client) << client.error().Message();
  // The CREATE takes 29 bytes and each INSERT 26, so the whole script needs 27 reads of 100 bytes.
  std::string script = "CREATE TABLE t (id INTEGER);\n";
  for (int i = 0; i < 100; i++) script += "INSERT INTO t VALUES (1);\n";
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Hands out the script 100 bytes at a time and cancels while the fifth piece is read.
  class Trickle final : public ByteSource {
   public:
    // Keeps a reference to the cancel function, which has to outlive the source.
    Trickle(std::string text, CancelFunc& cancel) : text_(std::move(text)), cancel_(cancel) {}
    Result<size_t> Read(char* buf, size_t n) override {
      // Cancels before the piece is copied, so this read still succeeds and the restore has to
      // notice the cancellation by itself.
      if (++reads_ == 5) cancel_();
      n = std::min({n, size_t{100}, text_.size() - pos_});
      std::memcpy(buf, text_.data() + pos_, n);
      pos_ += n;
      return n;
    }

   private:
    std::string text_;
    CancelFunc& cancel_;
    size_t pos_ = 0;
    int reads_ = 0;
  } in(script, cancel);
  auto out = RestoreSQL(ctx, **client, in, 0, {}, nullptr);
  ASSERT_FALSE(out.status);
  // The caller gets the context's own error, not one about a failed statement.
  EXPECT_EQ(out.status.error().Message(), ctx.Err().error().Message());
  EXPECT_GT(out.result.statements, 1);
  // At most 500 bytes are out when the cancellation comes: the CREATE and 18 INSERTs, 497 bytes,
  // or 19 statements. Many more would mean that the restore kept on reading.
  EXPECT_LT(out.result.statements, 30);
  // The CREATE adds no row and each other statement adds one, so the rows in the file are one
  // fewer than the statements reported.
  EXPECT_EQ(RunTool({"/usr/bin/sqlite3", dir.File("c.db"), "SELECT count(*) FROM t"}),
            fmt::format("{}\n", out.result.statements - 1));
}

}  // namespace
}  // namespace brume::db
