// Statement texts of the migration builders and the comparison's own rules, as tables of
// cases; nothing here needs a server.
#include <gtest/gtest.h>

#include "tools/migration.h"
#include "tools/schema_diff.h"

namespace brume::db {
namespace {

// The default is optional because a missing default and an empty one are separate inputs: the
// column comparison table below passes both and expects them to count as equal. Fields not set
// here keep whatever ColumnInfo initialises them to.
ColumnInfo ColumnOf(std::string name, std::string type, bool nullable, std::optional<std::string> def = std::nullopt) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.nullable = nullable;
  c.default_value = std::move(def);
  return c;
}

// Both actions are plain strings, with the update action before the delete action, so swapping
// them at a call compiles and silently changes the case. The braces fill ForeignKey by position,
// so reordering its fields would break this helper in the same way. Columns and referenced table
// are fixed; cases vary only the name, the actions and the referenced schema.
ForeignKey FK(std::string name, std::string on_update, std::string on_delete, std::string ref_schema = "public") {
  return ForeignKey{std::move(name), {"customer_id"},      std::move(ref_schema), "customers",
                    {"id"},          std::move(on_update), std::move(on_delete)};
}

// Joins the statements with a newline between them and none after the last, so a builder that
// returns a list can share the string table with those that return one statement. An empty list
// gives an empty string.
std::string Lines(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : "\n") + s;
  return out;
}

TEST(Migration, StatementTexts) {
  // This pair differs in type, nullability and default, so one call exercises all three changes.
  // PostgreSQL needs a statement for each, in the order type, NOT NULL, default, while MySQL and
  // MariaDB restate the whole column in one MODIFY. The spaces in " 0 " are deliberate: the
  // expected text is DEFAULT 0, so the default has to be trimmed.
  const ColumnInfo int_null = ColumnOf("n", "integer", true), bigint = ColumnOf("n", "bigint", false, " 0 ");
  // The last field, the definition text, is empty, so the statement has to be assembled from the
  // name, the columns and the unique flag.
  IndexInfo unique{"uq_email", {"email"}, true, false, "btree", ""};
  IndexInfo mysql_read{"uq_email", {"email"}, true, false, "btree", "UNIQUE KEY `uq_email` (`email`)"};
  // A definition that already is a CREATE INDEX statement is used word for word, with only a
  // semicolon added. The case passes "t" as the table while the text says sales.t, and the text
  // wins.
  IndexInfo with_def{"i", {"a"}, false, false, "btree", "CREATE INDEX i ON sales.t USING btree (a)"};
  // The fifth field names the table the trigger belongs to. PostgreSQL needs it because its DROP
  // TRIGGER takes an ON clause; the MySQL form qualifies the trigger with the schema instead, as
  // the next object shows.
  DBObject trig{"trigger", "public", "trg", "", "orders", std::nullopt, ""};
  DBObject mytrig{"trigger", "shop", "trg", "", "orders", std::nullopt, ""};
  // The builders run while this array is being initialised, before the first comparison, so an
  // exception from one of them ends the test without checking any case.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Lines(AlterColumnSQL("postgres", "\"t\"", int_null, bigint)),
       "ALTER TABLE \"t\" ALTER COLUMN \"n\" TYPE bigint;\nALTER TABLE \"t\" ALTER COLUMN \"n\" SET NOT NULL;\n"
       "ALTER TABLE \"t\" ALTER COLUMN \"n\" SET DEFAULT 0;"},
      {Lines(AlterColumnSQL("postgres", "\"t\"", ColumnOf("n", "int", true, "5"), ColumnOf("n", "int", true))),
       "ALTER TABLE \"t\" ALTER COLUMN \"n\" DROP DEFAULT;"},
      {Lines(AlterColumnSQL("mysql", "`t`", ColumnOf("n", "int", true, "5"), ColumnOf("n", "int", true))),
       "ALTER TABLE `t` MODIFY COLUMN `n` int;"},
      {Lines(AlterColumnSQL("mariadb", "`t`", int_null, bigint)),
       "ALTER TABLE `t` MODIFY COLUMN `n` bigint NOT NULL DEFAULT 0;"},
      {Lines(AlterColumnSQL("sqlite", "\"t\"", int_null, bigint)),
       "-- SQLite does not support ALTER COLUMN directly: recreate \"t\" to change n (integer -> bigint NOT NULL "
       "DEFAULT 0)"},
      {Lines(AlterColumnSQL("duckdb", "\"main\".\"t\"", int_null, bigint)),
       "-- SQLite does not support ALTER COLUMN directly: recreate \"main\".\"t\" to change n (integer -> bigint NOT "
       "NULL DEFAULT 0)"},
      {AddColumnSQL("postgres", "\"a\"\"b\"", ColumnOf("c\"d", "text", false, "'x'")),
       "ALTER TABLE \"a\"\"b\" ADD COLUMN \"c\"\"d\" text NOT NULL DEFAULT 'x';"},
      {DropColumnSQL("mysql", "`a``b`", ColumnOf("c`d", "int", true)), "ALTER TABLE `a``b` DROP COLUMN `c``d`;"},
      {CreateIndexSQL("postgres", "\"t\"", with_def), "CREATE INDEX i ON sales.t USING btree (a);"},
      {CreateIndexSQL("mysql", "`shop`.`customers`", unique),
       "CREATE UNIQUE INDEX `uq_email` ON `shop`.`customers` (`email`);"},
      // The MySQL reader's "UNIQUE KEY …" text is no statement: the generic form is written.
      {CreateIndexSQL("mariadb", "`shop`.`customers`", mysql_read),
       "CREATE UNIQUE INDEX `uq_email` ON `shop`.`customers` (`email`);"},
      {DropIndexSQL("mysql", "shop", "`shop`.`customers`", "uq_email"), "DROP INDEX `uq_email` ON `shop`.`customers`;"},
      {DropIndexSQL("postgres", "sales", "\"sales\".\"t\"", "i"), "DROP INDEX IF EXISTS \"sales\".\"i\";"},
      {DropIndexSQL("sqlite", "main", "\"t\"", "i"), "DROP INDEX IF EXISTS \"i\";"},
      {AddFKSQL("postgres", "\"orders\"", FK("fk_c", "NO ACTION", "CASCADE")),
       "ALTER TABLE \"orders\" ADD CONSTRAINT \"fk_c\" FOREIGN KEY (\"customer_id\") REFERENCES "
       "\"public\".\"customers\" "
       "(\"id\") ON DELETE CASCADE;"},
      {AddFKSQL("mysql", "`orders`", FK("fk_c", "SET NULL", "CASCADE", "shop")),
       "ALTER TABLE `orders` ADD CONSTRAINT `fk_c` FOREIGN KEY (`customer_id`) REFERENCES `shop`.`customers` (`id`) ON "
       "UPDATE SET NULL ON DELETE CASCADE;"},
      {AddFKSQL("postgres", "\"orders\"", FK("", "", "")),
       "ALTER TABLE \"orders\" ADD FOREIGN KEY (\"customer_id\") REFERENCES \"public\".\"customers\" (\"id\");"},
      {AddFKSQL("sqlite", "\"orders\"", FK("", "", "CASCADE", "main")),
       "-- SQLite requires recreating \"orders\" to add foreign key (customer_id) -> customers(id) ON DELETE CASCADE"},
      {DropFKSQL("sqlite", "\"orders\"", FK("x", "", "")),
       "-- SQLite requires recreating \"orders\" to drop foreign key (customer_id) -> customers(id)"},
      {DropFKSQL("mariadb", "`orders`", FK("fk_c", "", "")), "ALTER TABLE `orders` DROP FOREIGN KEY `fk_c`;"},
      {DropFKSQL("postgres", "\"orders\"", FK("fk_c", "", "")), "ALTER TABLE \"orders\" DROP CONSTRAINT \"fk_c\";"},
      {FormatFKSpec(FK("", "CASCADE", "SET NULL", "sales")),
       "(customer_id) -> sales.customers(id) ON DELETE SET NULL ON UPDATE CASCADE"},
      {CreateTriggerSQL("mariadb", "`s`.`t`", TriggerInfo{"tr", "BEFORE", "INSERT", "ROW", "t", "SET NEW.a = 1"}),
       "CREATE TRIGGER `tr` BEFORE INSERT ON `s`.`t` FOR EACH ROW SET NEW.a = 1;"},
      {CreateTriggerSQL("postgres", "\"t\"", TriggerInfo{"tr", "", "", "", "t", "CREATE TRIGGER tr AFTER DELETE ON t"}),
       "CREATE TRIGGER tr AFTER DELETE ON t;"},
      {DropTriggerSQL("postgres", "public", "\"orders\"", "trg"), "DROP TRIGGER IF EXISTS \"trg\" ON \"orders\";"},
      {DropTriggerSQL("mysql", "shop", "`shop`.`orders`", "trg"), "DROP TRIGGER IF EXISTS `shop`.`trg`;"},
      {DropTriggerSQL("sqlite", "main", "\"orders\"", "trg"), "DROP TRIGGER IF EXISTS \"trg\";"},
      {DropObjectSQL("postgres", trig), "DROP TRIGGER IF EXISTS \"trg\" ON \"public\".\"orders\";"},
      {DropObjectSQL("mysql", mytrig), "DROP TRIGGER IF EXISTS `shop`.`trg`;"},
      {DropObjectSQL("postgres", DBObject{"enum", "public", "mood"}), "DROP TYPE IF EXISTS \"public\".\"mood\";"},
      {DropObjectSQL("postgres", DBObject{"function", "public", "f"}), "DROP FUNCTION IF EXISTS \"public\".\"f\";"},
      {DropObjectSQL("mariadb", DBObject{"procedure", "shop", "p"}), "DROP PROCEDURE IF EXISTS `shop`.`p`;"},
      {DropObjectSQL("postgres", DBObject{"sequence", "public", "s"}), "DROP SEQUENCE IF EXISTS \"public\".\"s\";"},
      {DropObjectSQL("postgres", DBObject{"domain", "public", "d"}), "-- DROP DOMAIN \"public\".\"d\";"},
      {DropTableSQL("postgres", "public", "v", "view"), "DROP VIEW \"public\".\"v\";"},
      {DropTableSQL("postgres", "public", "m", "materialized view"), "DROP MATERIALIZED VIEW \"public\".\"m\";"},
      {DropTableSQL("sqlite", "main", "t", "table"), "DROP TABLE \"t\";"},
      {DropTableSQL("duckdb", "main", "t", ""), "DROP TABLE \"main\".\"t\";"},
      {EnsureSemicolon("  SELECT 1 \n"), "SELECT 1;"},
      {EnsureSemicolon("SELECT 1;"), "SELECT 1;"},
      {EnsureSemicolon("   "), ""},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch. The cases carry no
  // name, so a failing one is recognised by its printed statement.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The first object or view passed is the existing state and the second the wanted one. Where the
// change can be made in place, one or more ALTER or CREATE OR REPLACE statements are expected.
// Otherwise the list is a drop followed by a create, in that order, because both use the same
// name.
TEST(Migration, ChangedObjectsReplaceInPlaceOrDropFirst) {
  // Label values are given only for enums; the other kinds leave them unset. Schema and name are
  // fixed for every dialect, which is why the MariaDB case expects `public`.`x`.
  auto obj = [](std::string kind, std::string def, std::optional<std::vector<std::string>> values = std::nullopt) {
    return DBObject{std::move(kind), "public", "x", "", "", std::move(values), std::move(def)};
  };
  auto view = [](std::string type, std::vector<std::pair<std::string, std::string>> cols, std::string ddl) {
    TableStructure s;
    s.schema = "public";
    s.name = "v";
    s.type = std::move(type);
    // Every column is nullable, so view cases differ only in column names, types and count.
    // PostgreSQL's CREATE OR REPLACE VIEW can append columns but not remove any: id to id, n is
    // replaced in place, while id, n to id needs a drop. MySQL has no such limit, so a int may
    // become b text in place. SQLite has no OR REPLACE for views and drops first.
    for (auto& [n, t] : cols) s.columns.push_back(ColumnOf(n, t, true));
    s.ddl = std::move(ddl);
    return s;
  };
  // Adding labels works from the value list, not from this text, which names only a and c. Going
  // from b, d to a, b, c, it's, d, the label a has no predecessor and goes BEFORE 'b'; c goes
  // after b, and it's goes after c. That last step relies on c having just been added, so the
  // statements must stay in order. Losing or reordering labels falls back to drop and create with
  // this text, whose own semicolon is not doubled.
  const std::string enum_def = "CREATE TYPE \"public\".\"x\" AS ENUM ('a', 'c');";
  // Shares its header with fn_b and differs only in the body, so CREATE OR REPLACE is enough. The
  // text has no final semicolon; the expected lists add one.
  const std::string fn_a = "CREATE OR REPLACE FUNCTION public.x()\n RETURNS integer\n LANGUAGE sql\nAS $f$SELECT 1$f$";
  const std::string fn_b = "CREATE OR REPLACE FUNCTION public.x()\n RETURNS integer\n LANGUAGE sql\nAS $f$SELECT 2$f$";
  // The result type changes from integer to text, which PostgreSQL refuses in CREATE OR REPLACE
  // FUNCTION, so the function must be dropped first.
  const std::string fn_text =
      "CREATE OR REPLACE FUNCTION public.x()\n RETURNS text\n LANGUAGE sql\nAS $f$SELECT 'a'$f$";
  struct Case {
    std::string name;
    std::vector<std::string> got, want;
  } cases[] = {
      {"enum gains labels",
       ReplaceObjectSQL("postgres", obj("enum", "", std::vector<std::string>{"b", "d"}),
                        obj("enum", enum_def, std::vector<std::string>{"a", "b", "c", "it's", "d"})),
       {"ALTER TYPE \"public\".\"x\" ADD VALUE 'a' BEFORE 'b';", "ALTER TYPE \"public\".\"x\" ADD VALUE 'c' AFTER 'b';",
        "ALTER TYPE \"public\".\"x\" ADD VALUE 'it''s' AFTER 'c';"}},
      {"enum loses a label",
       ReplaceObjectSQL("postgres", obj("enum", "", std::vector<std::string>{"a", "b", "c"}),
                        obj("enum", enum_def, std::vector<std::string>{"a", "c"})),
       {"DROP TYPE IF EXISTS \"public\".\"x\";", enum_def}},
      {"enum reorders",
       ReplaceObjectSQL("postgres", obj("enum", "", std::vector<std::string>{"c", "a"}),
                        obj("enum", enum_def, std::vector<std::string>{"a", "c", "d"})),
       {"DROP TYPE IF EXISTS \"public\".\"x\";", enum_def}},
      {"sequence altered",
       ReplaceObjectSQL("postgres", obj("sequence", "CREATE SEQUENCE \"public\".\"x\"\n  INCREMENT BY 1;"),
                        obj("sequence", "CREATE SEQUENCE \"public\".\"x\"\n  INCREMENT BY 10;")),
       {"ALTER SEQUENCE \"public\".\"x\"\n  INCREMENT BY 10;"}},
      {"function body", ReplaceObjectSQL("postgres", obj("function", fn_a), obj("function", fn_b)), {fn_b + ";"}},
      {"function result type",
       ReplaceObjectSQL("postgres", obj("function", fn_a), obj("function", fn_text)),
       {"DROP FUNCTION IF EXISTS \"public\".\"x\";", fn_text + ";"}},
      {"mysql routine",
       ReplaceObjectSQL("mariadb", obj("procedure", "CREATE PROCEDURE p() SELECT 1"),
                        obj("procedure", "CREATE PROCEDURE p() SELECT 2")),
       {"DROP PROCEDURE IF EXISTS `public`.`x`;", "CREATE PROCEDURE p() SELECT 2;"}},
      {"trigger",
       ReplaceObjectSQL("sqlite", obj("trigger", "CREATE TRIGGER x AFTER DELETE ON t BEGIN SELECT 1; END"),
                        obj("trigger", "CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; END")),
       {"DROP TRIGGER IF EXISTS \"public\".\"x\";", "CREATE TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; END;"}},
      {"pg view keeps its columns",
       ReplaceViewSQL("postgres", view("view", {{"id", "integer"}}, "CREATE VIEW public.v AS\n SELECT 1"),
                      view("view", {{"id", "integer"}, {"n", "text"}}, "CREATE VIEW public.v AS\n SELECT 2")),
       {"CREATE OR REPLACE VIEW public.v AS\n SELECT 2;"}},
      {"pg view drops a column",
       ReplaceViewSQL("postgres", view("view", {{"id", "integer"}, {"n", "text"}}, "CREATE VIEW v AS SELECT 1"),
                      view("view", {{"id", "integer"}}, "CREATE VIEW v AS SELECT 2")),
       {"DROP VIEW \"public\".\"v\";", "CREATE VIEW v AS SELECT 2;"}},
      {"mysql view",
       ReplaceViewSQL("mysql", view("view", {{"a", "int"}}, "CREATE ALGORITHM=UNDEFINED VIEW `v` AS select 1"),
                      view("view", {{"b", "text"}}, "CREATE ALGORITHM=UNDEFINED VIEW `v` AS select 2;")),
       {"CREATE OR REPLACE ALGORITHM=UNDEFINED VIEW `v` AS select 2;"}},
      {"sqlite view",
       ReplaceViewSQL("sqlite", view("view", {}, "CREATE VIEW v AS SELECT 1"),
                      view("view", {}, "CREATE VIEW v AS SELECT 2")),
       {"DROP VIEW \"public\".\"v\";", "CREATE VIEW v AS SELECT 2;"}},
      {"table becomes a view",
       ReplaceViewSQL("postgres", view("table", {}, "CREATE TABLE v ()"),
                      view("view", {}, "CREATE VIEW v AS SELECT 2")),
       {"DROP TABLE \"public\".\"v\";", "CREATE VIEW v AS SELECT 2;"}},
      {"materialized view",
       ReplaceViewSQL("postgres", view("materialized view", {}, "x"),
                      view("materialized view", {}, "CREATE MATERIALIZED VIEW v AS SELECT 2")),
       {"DROP MATERIALIZED VIEW \"public\".\"v\";", "CREATE MATERIALIZED VIEW v AS SELECT 2;"}},
  };
  // Vectors are compared element by element, so the number and the order of statements are checked
  // as well as their text.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(SchemaDiffRules, KeysColumnsAndEquality) {
  // The key drops the schema when it is the default one: public for PostgreSQL, main for SQLite
  // and DuckDB, the connected database for MySQL and MariaDB. A blank schema is dropped too.
  // PostgreSQL compares case exactly, so Public stays in the key, whereas MAIN in SQLite and "
  // shop " against Shop in MySQL match after trimming and ignoring case. The table name keeps its
  // case.
  struct KeyCase {
    std::string kind, db, schema, name, want;
  } keys[] = {
      {"postgres", "app", "public", "orders", "orders"},
      {"postgres", "app", "sales", "orders", "sales.orders"},
      {"postgres", "app", "Public", "orders", "Public.orders"},
      {"sqlite", "", "MAIN", "orders", "orders"},
      {"mysql", "Shop", " shop ", "orders", "orders"},
      {"mariadb", "shop", "other", "t", "other.t"},
      {"duckdb", "d", "main", "Users", "Users"},
      {"postgres", "app", "  ", "x", "x"},
  };
  for (const auto& k : keys) EXPECT_EQ(NormalizedSchemaKey(k.kind, k.db, k.schema, k.name), k.want) << k.want;

  // The target comes first, so each message reads from the existing state to the wanted one, in
  // the order type, nullability, default. Types are compared without regard to case or outer
  // spaces, but aliases are not resolved: int and integer count as a change.
  struct ColCase {
    ColumnInfo target, source;
    std::vector<std::string> want;
  } cols[] = {
      {ColumnOf("a", " VARCHAR(10) ", true), ColumnOf("a", "varchar(10)", true), {}},
      {ColumnOf("a", "int", true), ColumnOf("a", "integer", true), {"type int → integer"}},
      {ColumnOf("a", "int", true), ColumnOf("a", "int", true, "0"), {"default none → 0"}},
      {ColumnOf("a", "int", true, ""), ColumnOf("a", "int", true), {}},
      {ColumnOf("a", "int", true, "1"),
       ColumnOf("a", "bigint", false, " 2 "),
       {"type int → bigint", "NULL → NOT NULL", "default 1 → 2"}},
      {ColumnOf("a", "int", false), ColumnOf("a", "int", true), {"NOT NULL → NULL"}},
  };
  for (const auto& c : cols) EXPECT_EQ(CompareColumns(c.target, c.source), c.want);

  // With no constraint name, the key has to come from the columns and the referenced table.
  ForeignKey unnamed{"", {"c"}, "public", "customers", {"id"}, "", "CASCADE"};
  ForeignKey no_action = unnamed;
  // NO ACTION is what SQL applies when no action is written, so it equals the empty string, in
  // lower case too.
  no_action.onUpdate = "no action";
  // A different referenced schema does not make the keys differ.
  no_action.refSchema = "other";
  EXPECT_EQ(FkKey(unnamed), "c->customers(id)");
  EXPECT_TRUE(SameFK(unnamed, no_action));
  // CASCADE against no action is a real difference, so equality must now fail.
  no_action.onDelete = "";
  EXPECT_FALSE(SameFK(unnamed, no_action));
  // Index name, column case and access method are ignored; the next check shows that uniqueness is
  // not.
  EXPECT_TRUE(SameIndex(IndexInfo{"a", {"X", "y"}, true}, IndexInfo{"b", {"x", "Y"}, true, false, "hash"}));
  EXPECT_FALSE(SameIndex(IndexInfo{"a", {"x"}, true}, IndexInfo{"a", {"x"}, false}));
  EXPECT_EQ(FormatIndexSpec(IndexInfo{"a", {"x", "y"}, true}), "UNIQUE INDEX (x, y)");
  // Each run of whitespace becomes one space and the ends are trimmed before one final semicolon
  // is removed. That order leaves the space that stood before the semicolon. The next check shows
  // that only one of two semicolons goes.
  EXPECT_EQ(NormalizeSQL("  CREATE  VIEW v\n\tAS SELECT 1 ;"), "CREATE VIEW v AS SELECT 1 ");
  EXPECT_EQ(NormalizeSQL("SELECT 1;;"), "SELECT 1;");
}

// Keeps a missing diff, shown as null, apart from an empty list, shown as an empty string. The bar
// after each entry makes blank lines visible, as in "add:|".
std::string Render(const std::optional<std::vector<DiffLine>>& lines) {
  if (!lines) return "null";
  std::string out;
  for (const auto& l : *lines) out += l.kind + ":" + l.text + "|";
  return out;
}

// Two blank texts give no diff at all. Carriage returns and the final newline do not count, so
// "x\r\ny\r\n" is the two lines x and y, but a blank line in the middle is kept. An empty side
// contributes no line, and deletions come before additions where a line is replaced.
TEST(SchemaDiffRules, LineDiff) {
  struct Case {
    std::string oldText, newText, want;
  } cases[] = {
      {"a\nb", "b\na", "del:a|ctx:b|add:a|"},       {"", "  ", "null"},
      {"x\r\ny\r\n", "x\nz", "ctx:x|del:y|add:z|"}, {"", "a\n\nb", "add:a|add:|add:b|"},
      {"keep\nold", "", "del:keep|del:old|"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(LineDiff(c.oldText, c.newText)), c.want) << c.oldText;

  // The first 500 lines are identical, yet the expected result has 600 + 500 = 1100 entries and no
  // context lines. At this size the diff is a plain delete of the old text followed by an add of
  // the new one, with no matching of common lines.
  std::string big, other;
  for (int i = 0; i < 600; ++i) big += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 500; ++i) other += "line " + std::to_string(i) + "\n";
  auto d = LineDiff(big, other);
  // ASSERT is needed here and on the size: the lines after them dereference the optional and index
  // up to 600.
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1100u);
  EXPECT_EQ((*d)[599].kind, "del");
  EXPECT_EQ((*d)[600].kind, "add");
  EXPECT_EQ((*d)[600].text, "line 0");
}

TEST(SchemaDiffRules, SnapshotsCompareAndScriptOrder) {
  // The name is copied, not moved, because the DDL is built from it afterwards. That DDL has no
  // semicolon, so the script has to supply it.
  auto table = [](std::string name, std::vector<ColumnInfo> cols, std::vector<ForeignKey> fks = {}) {
    TableStructure s;
    s.schema = "public";
    s.name = name;
    s.type = "table";
    s.columns = std::move(cols);
    s.foreignKeys = std::move(fks);
    s.ddl = "CREATE TABLE " + name + " ()";
    return s;
  };
  SchemaSnapshot empty{"postgres", "a", {}, {}};
  auto none = DiffSnapshots(empty, empty);
  EXPECT_EQ(Json(none.summary), Json(SchemaDiffSummary{}));
  EXPECT_EQ(none.fullMigrationSql, "");
  // With nothing to report, the tables still serialise as an empty array and not as null.
  EXPECT_TRUE(Json(none)["tables"].is_array());

  // src is the wanted state and tgt the one to be changed: what only src has is added, what only
  // tgt has is removed.
  SchemaSnapshot src{"postgres", "a", {}, {}}, tgt{"postgres", "b", {}, {}};
  // "branches" references "regions": both new, so regions is created first.
  src.tables["branches"] =
      table("branches", {ColumnOf("id", "int", false)}, {ForeignKey{"", {"region"}, "public", "regions", {"id"}}});
  src.tables["regions"] = table("regions", {ColumnOf("id", "int", false)});
  // Differs from the target's Users only in case. Keys are case-sensitive, so this is one table
  // added and another removed, not a match.
  src.tables["users"] = table("users", {ColumnOf("id", "int", false)});
  tgt.tables["Users"] = table("Users", {ColumnOf("id", "int", false)});
  // Same columns as in the source but in the opposite order; the table must still count as
  // unchanged.
  tgt.tables["same"] = table("same", {ColumnOf("a", "int", true), ColumnOf("b", "int", true)});
  src.tables["same"] = table("same", {ColumnOf("b", "int", true), ColumnOf("a", "int", true)});
  tgt.objects["enum:old"] = DBObject{"enum", "public", "old", "", "", std::vector<std::string>{"x"}, "CREATE TYPE old"};
  auto d = DiffSnapshots(src, tgt);
  std::vector<std::string> got;
  // The list is ordered by key with capitals before small letters, so Users comes first. This is
  // the reporting order, not the order of the script.
  for (const auto& t : d.tables) got.push_back(t.key + " " + t.status);
  EXPECT_EQ(got, (std::vector<std::string>{"Users removed", "branches added", "regions added", "same unchanged",
                                           "users added"}));
  EXPECT_EQ(d.summary.tablesAdded, 3);
  EXPECT_EQ(d.summary.tablesRemoved, 1);
  EXPECT_EQ(d.summary.tablesUnchanged, 1);
  EXPECT_EQ(d.summary.objectsRemoved, 1);
  // Additions come first, with referenced tables ahead of those that refer to them, then the table
  // removal, then the enum, so a type is dropped only after the removed table. The unchanged table
  // adds no block, and blocks are separated by a blank line with none at the end.
  EXPECT_EQ(
      d.fullMigrationSql,
      "-- table regions (added)\nCREATE TABLE regions ();\n\n-- table branches (added)\nCREATE TABLE branches ();\n\n"
      "-- table users (added)\nCREATE TABLE users ();\n\n-- table Users (removed)\nDROP TABLE \"public\".\"Users\";\n\n"
      "-- enum old (removed)\nDROP TYPE IF EXISTS \"public\".\"old\";");
  // Index 3 is the unchanged table "same" in the list checked above. The check accepts either a
  // missing ddlDiff or a null one.
  EXPECT_FALSE(Json(d)["tables"][3].contains("ddlDiff") && !Json(d)["tables"][3]["ddlDiff"].is_null());
  // A source whose object list failed: every target object is dropped.
  EXPECT_EQ(d.objects[0].migrationSql, (std::vector<std::string>{"DROP TYPE IF EXISTS \"public\".\"old\";"}));
  // Empty text is left out of the JSON instead of being written as an empty string, while the
  // filled detail is kept.
  Json change = SchemaChange{"view", "v", "modified", "", "", "View definition changed"};
  EXPECT_FALSE(change.contains("before"));
  EXPECT_EQ(change["detail"], "View definition changed");
}

}  // namespace
}  // namespace brume::db
