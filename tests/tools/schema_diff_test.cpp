// Schema comparison on real PostgreSQL, MariaDB and SQLite: two databases made different by
// a table of changes, every difference listed, the migration run on the target, and a
// second comparison that finds nothing left (on SQLite, only what is written as comments).
#include <gtest/gtest.h>

#include <set>

#include "base/random.h"
#include "db/mysql_fixture.h"
#include "db/pg_open.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "support/bench_util.h"
#include "support/servers.h"
#include "tools/schema_diff.h"

namespace brume::db {
namespace {

// One difference made between the databases: what each side runs, and the entries the
// comparison must report for it ("<table key> <category> <name> <status>", "<table key>
// <status>" or "<object kind> <name> <status>").
struct Change {
  const char* what;
  // SQL run on the source database after the shared base; an empty string leaves that side as it
  // is.
  const char* source;
  // The same for the target, the side that the migration later changes.
  const char* target;
  // One change can show up in several places: a new trigger is reported under its table and again
  // as an object of its own, so both entries belong here.
  std::vector<std::string> reported;
};

// Flattens the comparison into lines of text that can be compared with the expected ones. A set is
// used so that neither the order of the differences nor a repeated entry matters.
std::set<std::string> Reported(const SchemaDiff& d) {
  std::set<std::string> out;
  for (const auto& t : d.tables) {
    // An added or removed table gives one line, such as "regions added". A modified table gets no
    // line of its own and shows through its changes, such as "orders column shipped added".
    if (t.status == "added" || t.status == "removed") out.insert(t.key + " " + t.status);
    for (const auto& c : t.changes) out.insert(t.key + " " + c.category + " " + c.name + " " + c.status);
  }
  for (const auto& o : d.objects) {
    // The comparison also lists objects that are equal on both sides; these are not differences
    // and are left out.
    if (o.status != "unchanged") out.insert(o.kind + " " + o.name + " " + o.status);
  }
  return out;
}

// Merges the entries of all changes into one set, because the changes are applied together and
// compared once. An entry missing from a row therefore fails the whole comparison, not just that
// row.
std::set<std::string> Expected(const std::vector<Change>& changes) {
  std::set<std::string> out;
  for (const auto& c : changes) out.insert(c.reported.begin(), c.reported.end());
  return out;
}

// Collects the statements table by table and then object by object. This is not the order of the
// full script, so the result serves only to look up whether a statement is present.
std::vector<std::string> AllStatements(const SchemaDiff& d) {
  std::vector<std::string> out;
  for (const auto& t : d.tables) {
    // The statement list is optional; an entry without one adds nothing.
    if (t.migrationSql) out.insert(out.end(), t.migrationSql->begin(), t.migrationSql->end());
  }
  for (const auto& o : d.objects) {
    if (o.migrationSql) out.insert(out.end(), o.migrationSql->begin(), o.migrationSql->end());
  }
  return out;
}

// Runs the full script as the query editor would, statement after statement.
void RunMigration(Client& target, const std::string& script) {
  // A fatal check in a helper leaves only the helper: the caller goes on, and its second
  // comparison then reports what was not migrated.
  ASSERT_FALSE(script.empty());
  auto results = target.Execute(Context::Background(), script, 0);
  ASSERT_TRUE(results) << results.error().Message();
  // The call can succeed while single statements fail, so the error of each result is checked too.
  // The script is printed with it because a failure often comes from a statement's place among the
  // others.
  for (const auto& r : *results) EXPECT_EQ(r.error, "") << r.statement << "\n--- in ---\n" << script;
}

// A failed comparison is recorded and replaced by an empty one, so that callers can read its
// fields without a further check.
SchemaDiff Diff(Client& source, Client& target) {
  auto d = DiffSchemas(Context::Background(), source, target);
  EXPECT_TRUE(d) << d.error().Message();
  return d ? *d : SchemaDiff{};
}

// Compares, checks the reported differences and the statements, migrates, compares again.
void CompareMigrateCompare(Client& source, Client& target, const std::vector<Change>& changes,
                           const std::vector<std::string>& statements, const std::set<std::string>& left = {}) {
  SchemaDiff d = Diff(source, target);
  // The match is exact in both directions: a missed difference fails, and so does one that no
  // change explains.
  EXPECT_EQ(Reported(d), Expected(changes));
  auto all = AllStatements(d);
  // The given statements are samples that must appear word for word; others may be present. Their
  // order is not checked here but by running the script, where a wrong order makes a statement
  // fail.
  for (const auto& s : statements) {
    EXPECT_NE(std::find(all.begin(), all.end(), s), all.end()) << "missing statement: " << s << "\nin:\n"
                                                               << d.fullMigrationSql;
  }
  // Only the target is changed. The source stays as it was and serves as the reference for the
  // second comparison.
  RunMigration(target, d.fullMigrationSql);
  SchemaDiff again = Diff(source, target);
  // By default nothing may be left. Callers pass the remaining entries when the database cannot
  // carry out a change with plain statements.
  EXPECT_EQ(Reported(again), left) << again.fullMigrationSql;
}

using testing::PostgresServer;

// Both databases start from this schema, so every later difference comes from the table of
// changes. It holds what the changes need on both sides: a default to replace, an enum used by a
// column, a trigger function and a sequence.
const char* kPGBase = R"sql(
CREATE TYPE status AS ENUM ('new', 'paid');
CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL, email text, tier int, phone text, score int DEFAULT 5);
CREATE TABLE orders (id int PRIMARY KEY, customer_id int, total numeric(10,2) DEFAULT 0, note text, placed date,
                     state status DEFAULT 'new');
CREATE TABLE notes (id int PRIMARY KEY, order_id int);
CREATE INDEX orders_placed ON orders (placed);
CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
CREATE SEQUENCE invoice_no;
)sql";

// The rows are applied one after another to the same two databases, so a new row must not reuse a
// name that another row creates, and it has to list all its side effects. The added trigger shows
// this: it brings a function of its own, so it is reported as a trigger of orders, as a trigger
// object and as the function stamp.
std::vector<Change> PGChanges() {
  // The two changed views cover different rules of PostgreSQL. CREATE OR REPLACE VIEW may append a
  // column, as from id to id, total, but it may not reorder columns, as from name, id to id, name,
  // so that view has to be dropped first. A name that is a table on one side and a view on the
  // other is reported as one modified view, not as a removal and an addition.
  return {
      {"column added",
       "ALTER TABLE orders ADD COLUMN shipped boolean NOT NULL DEFAULT false",
       "",
       {"orders column shipped added"}},
      {"column dropped", "", "ALTER TABLE orders ADD COLUMN legacy text", {"orders column legacy removed"}},
      {"type changed", "ALTER TABLE customers ALTER tier TYPE bigint", "", {"customers column tier modified"}},
      {"default changed", "ALTER TABLE customers ALTER score SET DEFAULT 7", "", {"customers column score modified"}},
      {"default dropped",
       "",
       "ALTER TABLE customers ALTER phone SET DEFAULT 'n/a'",
       {"customers column phone modified"}},
      {"nullability", "ALTER TABLE customers ALTER email SET NOT NULL", "", {"customers column email modified"}},
      {"index added",
       "CREATE UNIQUE INDEX customers_email ON customers (email)",
       "",
       {"customers index customers_email added"}},
      {"index dropped", "", "CREATE INDEX orders_note ON orders (note)", {"orders index orders_note removed"}},
      {"index changed",
       "CREATE INDEX orders_total ON orders (total, placed)",
       "CREATE INDEX orders_total ON orders (total)",
       {"orders index orders_total modified"}},
      {"foreign key added",
       "ALTER TABLE orders ADD CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id) ON "
       "DELETE "
       "CASCADE",
       "",
       {"orders fk orders_customer added"}},
      {"foreign key dropped",
       "",
       "ALTER TABLE notes ADD CONSTRAINT notes_order FOREIGN KEY (order_id) REFERENCES orders (id)",
       {"notes fk notes_order removed"}},
      // The new trigger calls a function that only the source has: the function comes first.
      {"trigger added",
       "CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.note := 'x'; RETURN NEW; END $$;"
       "CREATE TRIGGER orders_stamp BEFORE INSERT ON orders FOR EACH ROW EXECUTE FUNCTION stamp()",
       "",
       {"orders trigger orders_stamp added", "trigger orders_stamp added", "function stamp added"}},
      {"trigger changed",
       "CREATE TRIGGER customers_audit BEFORE INSERT OR UPDATE ON customers FOR EACH ROW EXECUTE FUNCTION audit()",
       "CREATE TRIGGER customers_audit BEFORE INSERT ON customers FOR EACH ROW EXECUTE FUNCTION audit()",
       {"customers trigger customers_audit modified", "trigger customers_audit modified"}},
      {"view gains a column",
       "CREATE VIEW big_orders AS SELECT id, total FROM orders WHERE total > 100",
       "CREATE VIEW big_orders AS SELECT id FROM orders WHERE total > 100",
       {"big_orders view big_orders modified"}},
      {"view changes its columns",
       "CREATE VIEW names AS SELECT id, name FROM customers",
       "CREATE VIEW names AS SELECT name, id FROM customers",
       {"names view names modified"}},
      {"view added", "CREATE VIEW paid AS SELECT id FROM orders WHERE state = 'paid'", "", {"paid added"}},
      {"table becomes a view",
       "CREATE VIEW report AS SELECT id FROM customers",
       "CREATE TABLE report (id int)",
       {"report view report modified"}},
      {"view becomes a table",
       "CREATE TABLE summary (id int)",
       "CREATE VIEW summary AS SELECT id FROM customers",
       {"summary view summary modified"}},
      {"view removed", "", "CREATE VIEW old_view AS SELECT 1 AS one", {"old_view removed"}},
      // branches references regions: both new, regions uses a new enum.
      {"tables added",
       "CREATE TYPE region_kind AS ENUM ('north', 'south');"
       "CREATE TABLE regions (id int PRIMARY KEY, kind region_kind NOT NULL);"
       "CREATE TABLE branches (id int PRIMARY KEY, region_id int REFERENCES regions (id))",
       "",
       {"regions added", "branches added", "enum region_kind added"}},
      {"tables removed",
       "",
       "CREATE TABLE legacy_log (id int PRIMARY KEY); CREATE TABLE legacy_items (id int, log_id int REFERENCES "
       "legacy_log (id))",
       {"legacy_log removed", "legacy_items removed"}},
      // The column that uses the enum keeps its data: labels are added, not the type replaced.
      {"enum gains labels",
       "ALTER TYPE status ADD VALUE 'draft' BEFORE 'new'; ALTER TYPE status ADD VALUE 'packed' AFTER 'new'",
       "INSERT INTO orders (id, state) VALUES (1, 'paid')",
       {"enum status modified"}},
      {"enum loses a label",
       "CREATE TYPE color AS ENUM ('red', 'green')",
       "CREATE TYPE color AS ENUM ('red', 'green', 'blue')",
       {"enum color modified"}},
      {"enum removed", "", "CREATE TYPE old_flag AS ENUM ('x')", {"enum old_flag removed"}},
      {"sequence changed",
       "ALTER SEQUENCE invoice_no INCREMENT BY 10",
       "SELECT nextval('invoice_no')",
       {"sequence invoice_no modified"}},
      {"sequence added", "CREATE SEQUENCE ticket_no START 100", "", {"sequence ticket_no added"}},
      {"sequence removed", "", "CREATE SEQUENCE old_seq", {"sequence old_seq removed"}},
      {"function body changed",
       "CREATE FUNCTION answer() RETURNS int LANGUAGE sql AS 'SELECT 42'",
       "CREATE FUNCTION answer() RETURNS int LANGUAGE sql AS 'SELECT 41'",
       {"function answer modified"}},
      {"function result changed",
       "CREATE FUNCTION label() RETURNS varchar LANGUAGE sql AS 'SELECT ''a''::varchar'",
       "CREATE FUNCTION label() RETURNS text LANGUAGE sql AS 'SELECT ''a'''",
       {"function label modified"}},
      {"function removed",
       "",
       "CREATE FUNCTION old_fn() RETURNS int LANGUAGE sql AS 'SELECT 1'",
       {"function old_fn removed"}},
      {"procedure changed",
       "CREATE PROCEDURE bump(n int) LANGUAGE sql AS 'SELECT n + 1'",
       "CREATE PROCEDURE bump(n int) LANGUAGE sql AS 'SELECT n'",
       {"procedure bump modified"}},
  };
}

void PgRun(const std::string& conninfo, const std::string& sql) {
  // Most changes touch one side only and leave the other string empty; there is nothing to send
  // then.
  if (!sql.empty()) {
    EXPECT_TRUE(testing::Admin(conninfo, sql)) << sql;
  }
}

TEST(SchemaDiffPostgres, EveryChangeListedAndMigrated) {
  auto& pg = PostgresServer::Shared();
  // Random suffixes keep the two databases apart from those of other tests on the shared server.
  std::string a = "brume_diff_" + NewID(), b = "brume_diff_" + NewID();
  PgRun(pg.ConnInfo(), "CREATE DATABASE " + a);
  PgRun(pg.ConnInfo(), "CREATE DATABASE " + b);
  PgRun(pg.ConnInfo(a), kPGBase);
  PgRun(pg.ConnInfo(b), kPGBase);
  auto changes = PGChanges();
  // The changes are applied in table order, the source text to the first database and the target
  // text to the second.
  for (const auto& c : changes) {
    PgRun(pg.ConnInfo(a), c.source);
    PgRun(pg.ConnInfo(b), c.target);
  }
  // Opened after the setup, so both clients read the finished schemas.
  auto source = OpenSharedPG(a), target = OpenSharedPG(b);
  ASSERT_TRUE(source && target);

  // Comparing a database with itself must find nothing, which catches definitions that are read or
  // written differently between two reads.
  SchemaDiff same = Diff(*source, *source);
  EXPECT_EQ(same.fullMigrationSql, "");
  EXPECT_EQ(same.summary.tablesModified + same.summary.tablesAdded + same.summary.objectsModified, 0);
  // Without this check the empty result above could also mean that no objects were read at all.
  EXPECT_GT(same.summary.objectsUnchanged, 0);

  // The samples cover the cases where the way of migrating matters. The enum status only gains
  // labels, so they are added in place, while color loses blue and is dropped, since PostgreSQL
  // cannot remove a label. The function label changes its result type, which CREATE OR REPLACE
  // refuses, so it is dropped as well. The table report and the view summary must go before the
  // other kind can take their names.
  CompareMigrateCompare(
      *source, *target, changes,
      {
          "ALTER TABLE \"public\".\"customers\" ALTER COLUMN \"tier\" TYPE bigint;",
          "ALTER TABLE \"public\".\"customers\" ALTER COLUMN \"score\" SET DEFAULT 7;",
          "ALTER TABLE \"public\".\"customers\" ALTER COLUMN \"phone\" DROP DEFAULT;",
          "ALTER TABLE \"public\".\"customers\" ALTER COLUMN \"email\" SET NOT NULL;",
          "ALTER TABLE \"public\".\"orders\" ADD COLUMN \"shipped\" boolean NOT NULL DEFAULT false;",
          "ALTER TABLE \"public\".\"orders\" DROP COLUMN \"legacy\";",
          "DROP INDEX IF EXISTS \"public\".\"orders_note\";",
          "CREATE UNIQUE INDEX customers_email ON public.customers USING btree (email);",
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
          "ALTER TABLE \"public\".\"orders\" ADD CONSTRAINT \"orders_customer\" FOREIGN KEY (\"customer_id\") "
          "REFERENCES \"public\".\"customers\" (\"id\") ON DELETE CASCADE;",
          "ALTER TABLE \"public\".\"notes\" DROP CONSTRAINT \"notes_order\";",
          "DROP TRIGGER IF EXISTS \"customers_audit\" ON \"public\".\"customers\";",
          "DROP VIEW \"public\".\"old_view\";",
          "DROP TABLE \"public\".\"legacy_items\";",
          "ALTER TYPE \"public\".\"status\" ADD VALUE 'draft' BEFORE 'new';",
          "ALTER TYPE \"public\".\"status\" ADD VALUE 'packed' AFTER 'new';",
          "DROP TYPE IF EXISTS \"public\".\"color\";",
          "DROP TYPE IF EXISTS \"public\".\"old_flag\";",
          "DROP SEQUENCE IF EXISTS \"public\".\"old_seq\";",
          "DROP FUNCTION IF EXISTS \"public\".\"label\";",
          "DROP FUNCTION IF EXISTS \"public\".\"old_fn\";",
          "DROP TABLE \"public\".\"report\";",
          "DROP VIEW \"public\".\"summary\";",
      });
  // A cancelled comparison reports the first side's failed read.
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so the very first read fails, and that is the one of the source.
  cancel();
  auto cancelled = DiffSchemas(ctx, *source, *target);
  ASSERT_FALSE(cancelled);
  // Only the prefix is compared, because the text after it comes from the failed read.
  EXPECT_TRUE(cancelled.error().Message().starts_with("inspect source schema: ")) << cancelled.error().Message();

  // The enum's data survived its migration.
  auto rows = target->Execute(Context::Background(), "SELECT state::text FROM orders WHERE id = 1", 0);
  // The row was inserted into the target by the change that adds enum labels; the source has no
  // such row, and the comparison did not report it, since it looks at schemas and not at data.
  ASSERT_TRUE(rows);
  // Must hold before the row is indexed below.
  ASSERT_EQ(rows->back().rows.size(), 1u);
  // Had the column been dropped and created again, the row would show the default new or null
  // instead of paid.
  EXPECT_EQ(rows->back().rows[0][0], "paid");
}

using mysqltest::Admin;

// The text columns that get an index later are VARCHAR and not TEXT, because MariaDB indexes a
// TEXT column only with a prefix length.
const char* kMyBase = R"sql(
CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(50) NOT NULL, email VARCHAR(100), tier INT, score INT DEFAULT 5);
CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, total DECIMAL(10,2) DEFAULT 0, note VARCHAR(100), placed DATE,
                     KEY orders_placed (placed));
CREATE TABLE notes (id INT PRIMARY KEY, order_id INT);
)sql";

// Foreign keys have a side effect here: InnoDB needs an index on the referencing column and
// creates one named after the constraint if none fits. Adding orders_customer therefore reports a
// foreign key and an index, and removing notes_order reports both as well.
std::vector<Change> MyChanges() {
  // Routines are compared by their text and not by what they compute: x * 2 and x + x give the
  // same number, yet twice counts as modified. The body of restock contains semicolons, so the
  // migration also shows that a script is not cut apart inside BEGIN and END.
  return {
      {"column added",
       "ALTER TABLE orders ADD COLUMN shipped TINYINT NOT NULL DEFAULT 0",
       "",
       {"orders column shipped added"}},
      {"column dropped", "", "ALTER TABLE orders ADD COLUMN legacy TEXT", {"orders column legacy removed"}},
      {"type changed", "ALTER TABLE customers MODIFY tier BIGINT", "", {"customers column tier modified"}},
      {"default changed", "ALTER TABLE customers ALTER score SET DEFAULT 7", "", {"customers column score modified"}},
      {"nullability",
       "ALTER TABLE customers MODIFY email VARCHAR(100) NOT NULL",
       "",
       {"customers column email modified"}},
      {"index added",
       "CREATE UNIQUE INDEX customers_email ON customers (email)",
       "",
       {"customers index customers_email added"}},
      {"index dropped", "", "CREATE INDEX orders_note ON orders (note)", {"orders index orders_note removed"}},
      {"index changed",
       "CREATE INDEX orders_total ON orders (total, placed)",
       "CREATE INDEX orders_total ON orders (total)",
       {"orders index orders_total modified"}},
      {"foreign key added",
       "ALTER TABLE orders ADD CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id) ON "
       "DELETE "
       "CASCADE",
       "",
       {"orders fk orders_customer added", "orders index orders_customer added"}},
      {"foreign key dropped",
       "",
       "ALTER TABLE notes ADD CONSTRAINT notes_order FOREIGN KEY (order_id) REFERENCES orders (id)",
       {"notes fk notes_order removed", "notes index notes_order removed"}},
      {"trigger added",
       "CREATE TRIGGER orders_bi BEFORE INSERT ON orders FOR EACH ROW SET NEW.note = 'x'",
       "",
       {"orders trigger orders_bi added", "trigger orders_bi added"}},
      {"trigger changed",
       "CREATE TRIGGER customers_bi BEFORE INSERT ON customers FOR EACH ROW SET NEW.tier = 2",
       "CREATE TRIGGER customers_bi BEFORE INSERT ON customers FOR EACH ROW SET NEW.tier = 1",
       {"customers trigger customers_bi modified", "trigger customers_bi modified"}},
      {"view changed",
       "CREATE VIEW big_orders AS SELECT id, total FROM orders WHERE total > 100",
       "CREATE VIEW big_orders AS SELECT id FROM orders WHERE total > 100",
       {"big_orders view big_orders modified"}},
      {"view added", "CREATE VIEW paid AS SELECT id FROM orders WHERE total > 0", "", {"paid added"}},
      {"view removed", "", "CREATE VIEW old_view AS SELECT 1 AS one", {"old_view removed"}},
      {"tables added",
       "CREATE TABLE regions (id INT PRIMARY KEY);"
       "CREATE TABLE branches (id INT PRIMARY KEY, region_id INT, FOREIGN KEY (region_id) REFERENCES regions (id))",
       "",
       {"regions added", "branches added"}},
      {"tables removed",
       "",
       "CREATE TABLE legacy_log (id INT PRIMARY KEY);"
       "CREATE TABLE legacy_items (id INT, log_id INT, FOREIGN KEY (log_id) REFERENCES legacy_log (id))",
       {"legacy_log removed", "legacy_items removed"}},
      {"function changed",
       "CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2",
       "CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x + x",
       {"function twice modified"}},
      {"function added",
       "CREATE FUNCTION half(x INT) RETURNS INT DETERMINISTIC RETURN x DIV 2",
       "",
       {"function half added"}},
      {"procedure changed",
       "CREATE PROCEDURE restock(IN n INT) BEGIN UPDATE orders SET total = total + n; SELECT n; END",
       "CREATE PROCEDURE restock(IN n INT) BEGIN SELECT n; END",
       {"procedure restock modified"}},
      {"procedure removed", "", "CREATE PROCEDURE old_proc() SELECT 1", {"procedure old_proc removed"}},
  };
}

TEST(SchemaDiffMariaDB, EveryChangeListedAndMigrated) {
  auto& server = testing::MariaDBServer::Shared();
  std::string a = "brume_diffa_" + NewID(), b = "brume_diffb_" + NewID();
  // Both databases live on one server, so a statement with the wrong qualifier could silently
  // reach the other one; the final query on the foreign keys looks for that.
  Admin(server, "CREATE DATABASE " + a + "; CREATE DATABASE " + b);
  Admin(server, "USE " + a + ";" + kMyBase);
  Admin(server, "USE " + b + ";" + kMyBase);
  auto changes = MyChanges();
  for (const auto& c : changes) {
    // Tests the first character, so an empty string is skipped. The SQL uses unqualified names,
    // which is why USE selects the database before each change.
    if (*c.source) Admin(server, "USE " + a + ";\n" + c.source);
    if (*c.target) Admin(server, "USE " + b + ";\n" + c.target);
  }
  auto source = OpenMySQL(Context::Background(), nullptr, ServerConfig(server, "mariadb", a));
  auto target = OpenMySQL(Context::Background(), nullptr, ServerConfig(server, "mariadb", b));
  ASSERT_TRUE(source && target);
  // Statements must name the target even where their content was read from the source, so the
  // expected texts are built with this prefix.
  const std::string t = "`" + b + "`.";
  // The expected texts follow the way the server describes things, not the way the changes were
  // written. BIGINT comes back as bigint(20), and MODIFY COLUMN has to restate the whole column,
  // including DEFAULT NULL. The foreign key was created with a delete rule alone, and its
  // statement spells out ON UPDATE RESTRICT too. The index orders_total exists on both sides with
  // different columns, so it is dropped before it is created again.
  CompareMigrateCompare(
      **source, **target, changes,
      {
          "ALTER TABLE " + t + "`customers` MODIFY COLUMN `tier` bigint(20) DEFAULT NULL;",
          "CREATE TRIGGER `orders_bi` BEFORE INSERT ON " + t + "`orders` FOR EACH ROW SET NEW.note = 'x';",
          "ALTER TABLE " + t + "`orders` DROP COLUMN `legacy`;",
          "CREATE UNIQUE INDEX `customers_email` ON " + t + "`customers` (`email`);",
          "DROP INDEX `orders_total` ON " + t + "`orders`;",
          "ALTER TABLE " + t +
              "`orders` ADD CONSTRAINT `orders_customer` FOREIGN KEY (`customer_id`) "
              "REFERENCES " +
              t + "`customers` (`id`) ON UPDATE RESTRICT ON DELETE CASCADE;",
          "ALTER TABLE " + t + "`notes` DROP FOREIGN KEY `notes_order`;",
          "DROP TRIGGER IF EXISTS `" + b + "`.`customers_bi`;",
          "DROP FUNCTION IF EXISTS `" + b + "`.`twice`;",
          "DROP PROCEDURE IF EXISTS `" + b + "`.`old_proc`;",
      });
  // The target's keys point into the target database, not the source's.
  EXPECT_EQ(
      Admin(server, "SELECT COUNT(*) FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" + b +
                        "' AND UNIQUE_CONSTRAINT_SCHEMA <> '" + b + "'"),
      "0");
  // The clients are still connected here; unlike PostgreSQL, MariaDB drops a database that open
  // sessions are using.
  Admin(server, "DROP DATABASE " + a + "; DROP DATABASE " + b);
}

TEST(SchemaDiffSQLite, ChangesMigratedAndColumnRewritesLeftAsComments) {
  // Declared before the clients, so it outlives them and their database files are closed first.
  testing::TempDir dir("brume-diff");
  // Builds one database file from a list of statements, run one at a time in the given order, and
  // hands over the open client. Tables therefore come before the indexes, triggers and views that
  // use them.
  auto open = [&](const std::string& name, const std::vector<const char*>& sql) {
    Config cfg;
    cfg.kind = "sqlite";
    cfg.file_path = dir.NewFile(name);
    auto c = OpenSQLite(Context::Background(), cfg);
    EXPECT_TRUE(c) << c.error().Message();
    for (const char* s : sql) EXPECT_TRUE((*c)->DB().Exec(Context::Background(), s, {})) << s;
    return std::move(*c);
  };
  // Against the target, the source has the column name instead of old, a wider type for qty,
  // another index, another event for the trigger, one more column in the view and the table fresh
  // instead of stale. The table log is equal on both sides and must not be reported.
  auto source = open("a.db", {"CREATE TABLE items (id INTEGER PRIMARY KEY, qty BIGINT, name TEXT)",
                              "CREATE TABLE log (msg TEXT)", "CREATE INDEX items_name ON items (name)",
                              "CREATE TRIGGER items_ai AFTER INSERT ON items BEGIN INSERT INTO log VALUES ('i'); END",
                              "CREATE VIEW big AS SELECT id, qty FROM items WHERE qty > 10",
                              "CREATE TABLE fresh (id INTEGER PRIMARY KEY)"});
  auto target = open("b.db", {"CREATE TABLE items (id INTEGER PRIMARY KEY, qty INTEGER, old TEXT)",
                              "CREATE TABLE log (msg TEXT)", "CREATE INDEX items_old ON items (old)",
                              "CREATE TRIGGER items_ai AFTER DELETE ON items BEGIN INSERT INTO log VALUES ('d'); END",
                              "CREATE VIEW big AS SELECT id FROM items WHERE qty > 10", "CREATE TABLE stale (id INT)"});
  // Both SQL strings stay empty because the two files were already created different; the rows
  // only carry the entries to expect.
  std::vector<Change> changes = {
      {"column added", "", "", {"items column name added"}},
      {"column dropped", "", "", {"items column old removed"}},
      {"type changed", "", "", {"items column qty modified"}},
      {"index added", "", "", {"items index items_name added"}},
      {"index dropped", "", "", {"items index items_old removed"}},
      {"trigger changed", "", "", {"items trigger items_ai modified", "trigger items_ai modified"}},
      {"view changed", "", "", {"big view big modified"}},
      {"table added", "", "", {"fresh added"}},
      {"table removed", "", "", {"stale removed"}},
  };
  // SQLite cannot change a column's type in place, so the script holds a comment for qty, and that
  // one difference is still there in the second comparison. The comment reads from the target's
  // type to the source's, integer to bigint. Dropping the column old does work, but SQLite refuses
  // to drop an indexed column, so items_old has to go first.
  CompareMigrateCompare(
      *source, *target, changes,
      {"-- SQLite does not support ALTER COLUMN directly: recreate \"items\" to change qty (integer -> bigint)",
       "DROP INDEX IF EXISTS \"items_old\";", "DROP VIEW \"big\";", "DROP TABLE \"stale\";",
       "DROP TRIGGER IF EXISTS \"items_ai\";"},
      {"items column qty modified"});
}

}  // namespace
}  // namespace brume::db
