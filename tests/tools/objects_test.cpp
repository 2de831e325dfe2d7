// Database object lists on real PostgreSQL, MariaDB and SQLite: every kind listed, and each
// definition recreates its object in an empty copy of the tables.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include "base/random.h"
#include "db/mysql_fixture.h"
#include "db/pg_open.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "support/bench_util.h"
#include "support/servers.h"
#include "tools/objects.h"

namespace brume::db {
namespace {

using testing::PostgresServer;

// Failures here are recorded with the SQL text but do not stop the test, so a broken setup
// statement appears first in the output and later checks fail as its consequence.
void PgAdmin(const std::string& conninfo, const std::string& sql) { EXPECT_TRUE(testing::Admin(conninfo, sql)) << sql; }

// A failed listing is recorded and turned into an empty vector, which lets callers search or count
// the result without testing for an error first. EXPECT is used because the ASSERT macros return
// without a value and so cannot stand in a function that returns one.
std::vector<DBObject> List(Client& client) {
  auto list = ListDatabaseObjects(Context::Background(), client);
  EXPECT_TRUE(list) << list.error().Message();
  return list ? *list : std::vector<DBObject>{};
}

// The kind is part of the key because names need be unique only within a kind. The pointer refers
// into the given list, so it is valid only while that vector lives unchanged; nullptr means no
// match.
const DBObject* Find(const std::vector<DBObject>& list, std::string_view kind, std::string_view name) {
  for (const auto& o : list) {
    if (o.kind == kind && o.name == name) return &o;
  }
  return nullptr;
}

// Object definitions do not create tables, so the empty copy needs this one before the trigger
// definition can run there.
constexpr const char* kPGTables = "CREATE TABLE orders (id int PRIMARY KEY, total int);";

TEST(ObjectsPostgres, EveryKindListedAndRecreated) {
  auto& pg = PostgresServer::Shared();
  // Random suffixes keep these databases apart from those other tests create on the shared server.
  std::string a = "brume_obj_" + NewID(), b = "brume_obj_" + NewID();
  PgAdmin(pg.ConnInfo(), "CREATE DATABASE " + a);
  PgAdmin(pg.ConnInfo(), "CREATE DATABASE " + b);
  // The statement order matters: audit() must exist before the trigger that calls it. The sequence
  // ring is used once and fresh is not, so both forms of the last value can be checked.
  PgAdmin(pg.ConnInfo(a), std::string(kPGTables) + R"(
    CREATE FUNCTION answer() RETURNS integer LANGUAGE sql AS 'SELECT 42';
    CREATE FUNCTION audit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NEW; END $$;
    CREATE PROCEDURE bump(n int, m text) LANGUAGE sql AS 'SELECT 1';
    CREATE TRIGGER trg BEFORE INSERT OR UPDATE ON public.orders FOR EACH ROW EXECUTE FUNCTION audit();
    CREATE TYPE single AS ENUM ('only');
    CREATE TYPE mood AS ENUM ('sad', 'it''s ok', 'happy');
    CREATE SEQUENCE fresh;
    CREATE SEQUENCE ring AS integer INCREMENT BY -1 MINVALUE 1 MAXVALUE 9 START WITH 5 CACHE 2 CYCLE;
    SELECT nextval('ring');
  )");
  PgAdmin(pg.ConnInfo(b), kPGTables);

  auto client = OpenSharedPG(a);
  ASSERT_TRUE(client);
  auto list = List(*client);
  std::vector<std::string> kinds;
  for (const auto& o : list) kinds.push_back(o.kind + ":" + o.name);
  // The whole order is fixed: kinds come in groups, and names are sorted inside a group, so mood
  // precedes single although it was created later. The replay below depends on it, because audit
  // has to be created before trg.
  EXPECT_EQ(kinds, (std::vector<std::string>{"function:answer", "function:audit", "procedure:bump", "trigger:trg",
                                             "enum:mood", "enum:single", "sequence:fresh", "sequence:ring"}));

  // The last value of ring shows the cache at work: it starts at 5, steps by -1 and caches 2, so
  // one nextval reserves 5 and 4 and the server stores 4. The plus sign is put before the
  // increment as it is, which gives "+-1".
  struct Case {
    const char* kind;
    const char* name;
    const char* summary;
  } cases[] = {
      {"function", "answer", "() → integer"},
      {"procedure", "bump", "(IN n integer, IN m text)"},
      {"trigger", "trg", "BEFORE INSERT / UPDATE · orders"},
      {"enum", "single", "1 value"},
      {"enum", "mood", "3 values"},
      {"sequence", "fresh", "last: unused · +1"},
      {"sequence", "ring", "last: 4 · +-1"},
  };
  for (const auto& c : cases) {
    const DBObject* o = Find(list, c.kind, c.name);
    // A fatal check, since the pointer is dereferenced next and again after the loop for the same
    // objects.
    ASSERT_TRUE(o) << c.name;
    EXPECT_EQ(o->summary, c.summary) << c.name;
    EXPECT_EQ(o->schema, "public");
    EXPECT_TRUE(o->definition.ends_with(";")) << o->definition;
  }
  EXPECT_EQ(Find(list, "trigger", "trg")->table, "orders");
  EXPECT_EQ(Find(list, "enum", "single")->definition, "CREATE TYPE \"public\".\"single\" AS ENUM (\n  'only'\n);");
  // The label it's ok has its quote doubled inside the SQL text, while the values list checked
  // next holds the plain label.
  EXPECT_EQ(Find(list, "enum", "mood")->definition,
            "CREATE TYPE \"public\".\"mood\" AS ENUM (\n  'sad',\n  'it''s ok',\n  'happy'\n);");
  EXPECT_EQ(*Find(list, "enum", "mood")->values, (std::vector<std::string>{"sad", "it's ok", "happy"}));
  // An unused sequence reports "unused" instead of its start value; the upper end of the range is
  // the largest bigint.
  EXPECT_EQ(*Find(list, "sequence", "fresh")->values,
            (std::vector<std::string>{"Type: bigint", "Last value: unused", "Increment: 1", "Start: 1",
                                      "Range: 1 .. 9223372036854775807", "Cache: 1 · Cycle: false"}));
  EXPECT_TRUE(Find(list, "sequence", "ring")->definition.ends_with("\n  CYCLE;"));
  // Kinds without a value list leave the optional empty, which differs from holding an empty list.
  EXPECT_FALSE(Find(list, "function", "answer")->values.has_value());

  // Every definition, run in order in the empty copy, gives back the same list (the used
  // sequence's position is the one fact a definition does not carry).
  for (const auto& o : list) PgAdmin(pg.ConnInfo(b), o.definition);
  auto copy = OpenSharedPG(b);
  ASSERT_TRUE(copy);
  auto again = List(*copy);
  // Both lists are walked by one index below, so unequal sizes must stop the test here.
  ASSERT_EQ(again.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(again[i].definition, list[i].definition) << list[i].name;
    // One nextval left ring at 4 in the first database, but nothing has called it in the copy, so
    // only its definition can match.
    if (list[i].name != "ring") {
      EXPECT_EQ(again[i].summary, list[i].summary) << list[i].name;
    }
  }
}

TEST(ObjectsPostgres, UnreadableKindLeavesTheOthers) {
  auto& pg = PostgresServer::Shared();
  // Roles belong to the whole server and not to one database, so the user name needs a random
  // suffix too.
  std::string db = "brume_obj_" + NewID(), user = "brume_noenum_" + NewID();
  PgAdmin(pg.ConnInfo(), "CREATE DATABASE " + db);
  // Revoking SELECT on pg_enum from PUBLIC makes the enum query fail for the new role, while
  // functions and sequences stay readable.
  PgAdmin(pg.ConnInfo(db),
          "CREATE TYPE color AS ENUM ('red'); CREATE SEQUENCE s; "
          "CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1';"
          "CREATE ROLE " +
              user + " LOGIN PASSWORD 'pw'; REVOKE SELECT ON pg_enum FROM PUBLIC;");
  // The connection is configured by hand because it must log in as the restricted role; an
  // administrator would bypass the revoked right.
  Config cfg = ServerConfig(pg, "postgres", db);
  cfg.ssl_mode = "disable";
  cfg.user = user;
  cfg.password = "pw";
  auto c = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(c) << c.error().Message();
  // List also checks that the call as a whole succeeds, so one unreadable kind must not turn into
  // an error.
  auto list = List(**c);
  EXPECT_TRUE(Find(list, "function", "f"));
  EXPECT_FALSE(Find(list, "enum", "color"));
  EXPECT_TRUE(Find(list, "sequence", "s"));
  PgAdmin(pg.ConnInfo(db), "GRANT SELECT ON pg_enum TO PUBLIC");
}

using mysqltest::Admin;

TEST(ObjectsMariaDB, RoutinesAndTriggersRecreated) {
  auto& server = testing::MariaDBServer::Shared();
  std::string a = "brume_obja_" + NewID(), b = "brume_objb_" + NewID();
  const std::string tables = "CREATE TABLE items (id INT PRIMARY KEY, qty INT);";
  // The last USE selects the first database, so the routines and the trigger are created there and
  // the second one holds just the table.
  Admin(server, "CREATE DATABASE " + a + "; CREATE DATABASE " + b + "; USE " + b + ";" + tables + "USE " + a + ";" +
                    tables + R"sql(
CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2;
CREATE PROCEDURE restock(IN n INT) BEGIN UPDATE items SET qty = qty + n; SELECT n; END;
CREATE TRIGGER items_bi BEFORE INSERT ON items FOR EACH ROW SET NEW.qty = COALESCE(NEW.qty, 0);
)sql");
  auto client = OpenMySQL(Context::Background(), nullptr, ServerConfig(server, "mariadb", a));
  ASSERT_TRUE(client) << client.error().Message();
  auto list = List(**client);
  std::vector<std::string> names;
  for (const auto& o : list) names.push_back(o.kind + ":" + o.name + ":" + o.summary);
  EXPECT_EQ(names, (std::vector<std::string>{"function:twice:returns int(11)", "procedure:restock:procedure",
                                             "trigger:items_bi:BEFORE INSERT · items"}));
  for (const auto& o : list) EXPECT_EQ(o.schema, a);
  // Neither the trigger nor its table is qualified with a database, which is what lets the same
  // text run in the copy after a USE.
  EXPECT_EQ(Find(list, "trigger", "items_bi")->definition,
            "CREATE TRIGGER `items_bi`\nBEFORE INSERT ON `items`\nFOR EACH ROW\nSET NEW.qty = COALESCE(NEW.qty, 0);");
  EXPECT_NE(Find(list, "procedure", "restock")->definition.find("CREATE DEFINER="), std::string::npos);

  // Unqualified names resolve against the current database, so USE goes before every definition.
  for (const auto& o : list) Admin(server, "USE " + b + ";\n" + o.definition);
  auto copy = OpenMySQL(Context::Background(), nullptr, ServerConfig(server, "mariadb", b));
  ASSERT_TRUE(copy);
  auto again = List(**copy);
  ASSERT_EQ(again.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // Equality also shows that no definition carries the name of the database it was read from.
    EXPECT_EQ(again[i].definition, list[i].definition);
    EXPECT_EQ(again[i].summary, list[i].summary);
  }
  Admin(server, "DROP DATABASE " + a + "; DROP DATABASE " + b);
}

TEST(ObjectsSQLite, OnlyTriggers) {
  // Declared before the client, so the client is destroyed before the directory object.
  testing::TempDir dir("brume-objects");
  Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = dir.NewFile("o.db");
  auto c = OpenSQLite(Context::Background(), cfg);
  ASSERT_TRUE(c) << c.error().Message();
  for (const char* sql : {"CREATE TABLE Items (id INTEGER PRIMARY KEY)", "CREATE TABLE log (msg TEXT)",
                          "CREATE TRIGGER t1 AFTER DELETE ON Items BEGIN DELETE FROM log; END"}) {
    ASSERT_TRUE((*c)->DB().Exec(Context::Background(), sql, {}));
  }
  auto list = List(**c);
  // Two tables and one trigger were created, and the trigger alone is listed.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "trigger");
  EXPECT_EQ(list[0].schema, "main");
  EXPECT_EQ(list[0].table, "Items");
  EXPECT_EQ(list[0].summary, "AFTER DELETE · Items");
  // The statement was run without a final semicolon; the listing adds it.
  EXPECT_EQ(list[0].definition, "CREATE TRIGGER t1 AFTER DELETE ON Items BEGIN DELETE FROM log; END;");
}

}  // namespace
}  // namespace brume::db
