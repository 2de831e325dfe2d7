// Random writes on random small tables, previewed, applied and reverted: after the revert the
// table must be exactly as before, unless the preview already said the write can't be
// undone. Seeded and bounded: BRUME_PROPERTY_SEED picks the seed, BRUME_PROPERTY_CASES the
// number of statements per engine (200 by default); a failure prints both and the statement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "base/random.h"
#include "db/mysql/mysql.h"
#include "db/mysql_fixture.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "services/connection_fixture.h"
#include "services/write_sql.h"
#include "support/servers.h"

namespace brume::servicestest {
namespace {

// Unset and empty both give the fallback. Text that isn't a number reads as 0, and zero cases make
// the run fail at its closing counts.
uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// One engine's words for the generated schema.
struct Flavor {
  std::string kind;
  std::string int_type, text_type, float_type;
  bool limit = false;    // UPDATE/DELETE ... LIMIT
  bool untyped = false;  // a key column without a declared type
  std::string engine;    // table options
  std::string trigger;   // {t}: a statement creating a trigger on t that writes to t_log
  // Covering secondary indexes, so that a LIMIT without ORDER BY may walk another order than
  // the key's.
  bool indexes = false;
};

// The values go by position and have to follow the order of Flavor's fields. Dropping a table
// drops its trigger but leaves the trigger's function, hence CREATE OR REPLACE: the schema is
// built again many times.
Flavor PostgresFlavor() {
  return {
      "postgres",
      "int",
      "text",
      "float8",
      false,
      false,
      "",
      "CREATE OR REPLACE FUNCTION {t}_f() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO {t}_log VALUES (1); "
      "RETURN NEW; END $$; CREATE TRIGGER {t}_tr AFTER UPDATE ON {t} FOR EACH ROW EXECUTE FUNCTION {t}_f()"};
}
Flavor MariaDBFlavor() {
  return {"mariadb",
          "INT",
          "VARCHAR(20)",
          "FLOAT",
          true,
          false,
          " ENGINE=InnoDB",
          "CREATE TRIGGER {t}_tr AFTER UPDATE ON {t} FOR EACH ROW INSERT INTO {t}_log VALUES (1)",
          true};
}
Flavor SQLiteFlavor() {
  return {"sqlite", "INTEGER",
          "TEXT",   "REAL",
          false,    true,
          "",       "CREATE TRIGGER {t}_tr AFTER UPDATE ON {t} BEGIN INSERT INTO {t}_log VALUES (1); END"};
}

// Builds the schema and the random statements. All draws come from one generator, so a seed
// replays a run as long as the order of draws stays the same: an added or removed Pick changes
// everything generated after it.
class Generator {
 public:
  Generator(Flavor f, uint64_t seed) : f_(std::move(f)), rng_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Coin() { return Pick(2) == 0; }

  // Tables a (int key), b (text key), c (two-column key), and for SQLite u (untyped key);
  // each with int, text and float columns, some with a trigger.
  std::vector<std::string> Schema(std::vector<std::string>& tables) {
    tables = {"a", "b", "c"};
    if (f_.untyped) tables.emplace_back("u");
    std::vector<std::string> out;
    for (const auto& t : tables) {
      // Schema is run again on a database that already holds these tables, so the old ones go
      // first.
      out.push_back("DROP TABLE IF EXISTS " + t);
      out.push_back("DROP TABLE IF EXISTS " + t + "_log");
      std::string key = t == "a"   ? "k " + f_.int_type + " PRIMARY KEY"
                        : t == "b" ? "k " + f_.text_type + " PRIMARY KEY"
                        : t == "u" ? "k PRIMARY KEY"
                                   : "k " + f_.int_type + ", k2 " + f_.text_type;
      out.push_back(fmt::format("CREATE TABLE {} ({}, v {}, w {}, f {}{}){}", t, key, f_.int_type, f_.text_type,
                                f_.float_type, t == "c" ? ", PRIMARY KEY (k, k2)" : "", f_.engine));
      out.push_back(fmt::format("CREATE TABLE {}_log (x {}){}", t, f_.int_type, f_.engine));
      if (f_.indexes) out.push_back(fmt::format("CREATE INDEX {0}_w ON {0} (w, v, f)", t));
      // About one table in four gets a trigger. It fires on UPDATE, so the rows inserted below
      // leave the log empty.
      if (Pick(4) == 0) {
        std::string trigger = f_.trigger;
        for (size_t p; (p = trigger.find("{t}")) != std::string::npos;) trigger.replace(p, 3, t);
        out.push_back(trigger);
      }
      for (int i = 0; i < 8; i++) out.push_back(Insert(t, i));
    }
    return out;
  }

  // For u the same i is written as a number or as text at random; without a declared type SQLite
  // keeps 4 and '4' as two different keys.
  std::string KeyValue(const std::string& t, int i) {
    if (t == "b") return fmt::format("'k{}'", i);
    if (t == "u") return Coin() ? std::to_string(i) : fmt::format("'{}'", i);
    return std::to_string(i);
  }

  std::string Value() {
    switch (Pick(4)) {
      case 0: return "NULL";
      default: return std::to_string(Pick(50));
    }
  }
  std::string Text() { return Pick(5) == 0 ? "NULL" : fmt::format("'{}{}'", "abc"[Pick(3)], Pick(9)); }
  std::string Float() { return Pick(5) == 0 ? "NULL" : fmt::format("{}.{}", Pick(9), Pick(1000)); }

  // Table c needs both key columns to tell rows apart: i = 1 gives (1, 'x1') and i = 4 gives (1,
  // 'x4'), with the same k.
  std::string Insert(const std::string& t, int i) {
    std::string key = t == "c" ? fmt::format("{}, 'x{}'", i % 3, i) : KeyValue(t, i);
    std::string columns = t == "c" ? "k, k2, v, w, f" : "k, v, w, f";
    return fmt::format("INSERT INTO {} ({}) VALUES ({}, {}, {}, {})", t, columns, key, Value(), Text(), Float());
  }

  std::string Condition(const std::string& t, const std::vector<std::string>& tables) {
    const std::string other = tables[Pick(static_cast<int>(tables.size()))];
    switch (Pick(7)) {
      case 0: return fmt::format("v > {}", Pick(50));
      case 1: return "v IS NULL";
      case 2: return fmt::format("w LIKE '{}%'", "abc"[Pick(3)]);
      // Keys 0 to 9 are drawn but 0 to 7 are loaded, so a write that matches no row is tried too.
      // In c one k can match several rows.
      case 3: return fmt::format("k = {}", KeyValue(t, Pick(10)));
      case 4: return fmt::format("v IN (SELECT v FROM {} WHERE f > {})", other, Pick(9));
      case 5: return fmt::format("f < {}", Pick(9));
      default: return "1 = 1";
    }
  }

  // Writes one DELETE, INSERT or UPDATE. RunProperty takes the table from the statement's first
  // letter and the word after FROM, INTO or UPDATE, so a new form has to keep to that pattern.
  std::string Statement(const std::vector<std::string>& tables, int serial) {
    const std::string t = tables[Pick(static_cast<int>(tables.size()))];
    const std::string where = " WHERE " + Condition(t, tables);
    std::string limit;
    if (f_.limit && Pick(3) == 0) limit = (Coin() ? " ORDER BY k" : "") + fmt::format(" LIMIT {}", 1 + Pick(3));
    switch (Pick(4)) {
      case 0: return fmt::format("DELETE FROM {}{}{}", t, where, limit);
      // Keys from 100 up stay clear of the eight loaded rows, and the rising serial keeps the
      // inserts apart from each other.
      case 1: return Insert(t, 100 + serial);
      case 2: {
        // This can be t itself, so an update may read the table it changes; an engine that refuses
        // this counts as skipped.
        const std::string other = tables[Pick(static_cast<int>(tables.size()))];
        return fmt::format("UPDATE {} SET v = (SELECT max(v) FROM {}), f = {}{}{}", t, other, Float(), where, limit);
      }
      default:
        return fmt::format("UPDATE {} SET v = {}, w = {}{}{}", t, Coin() ? "v + 1" : Value(), Text(), where, limit);
    }
  }

 private:
  Flavor f_;
  std::mt19937_64 rng_;
};

// Every row of the table, as text, in key order.
std::string Snapshot(db::Client& client, const std::string& table, bool untyped) {
  // quote() shows the stored type, so a key 4 restored as '4' counts as a difference. Otherwise
  // columns 1 and 2 give a fixed order: they are the whole key of c, and in a and b the first is
  // unique alone.
  const std::string select = untyped ? "SELECT quote(k), quote(v), quote(w), quote(f) FROM " + table + " ORDER BY 1"
                                     : "SELECT * FROM " + table + " ORDER BY 1, 2";
  auto r = client.ExecuteReadOnly(Context(), select, 100000);
  if (!r || r->empty()) return "error";
  if (!r->back().error.empty()) return "error: " + r->back().error;
  std::string out;
  for (const auto& row : r->back().rows) {
    // NULL becomes \N and each cell ends in a bar, so NULL and an empty text don't look alike.
    for (const auto& cell : row) out += cell.value_or("\\N") + "|";
    out += "\n";
  }
  return out;
}

void RunProperty(db::Client& client, const Flavor& flavor) {
  const uint64_t seed = EnvNumber("BRUME_PROPERTY_SEED", 20261216);
  const uint64_t cases = EnvNumber("BRUME_PROPERTY_CASES", 200);
  Generator gen(flavor, seed);
  std::vector<std::string> tables;
  int undone = 0, refused = 0, skipped = 0;
  for (uint64_t n = 0; n < cases; n++) {
    // New tables every 20 cases: writes that can't be undone stay in the table and would otherwise
    // pile up over the run.
    if (n % 20 == 0) {
      for (const auto& sql : gen.Schema(tables)) {
        auto r = client.Execute(Context(), sql, 10);
        ASSERT_TRUE(r && (r->empty() || r->front().error.empty()))
            << (r ? r->front().error : r.error().Message()) << "\n"
            << sql;
      }
    }
    const std::string sql = gen.Statement(tables, static_cast<int>(n));
    // For "DELETE FROM b WHERE ..." this starts at "FROM b", and the next line takes the one
    // character after the space, b. It relies on one-letter table names.
    const std::string table = sql.substr(sql.find(sql[0] == 'U' ? "UPDATE " : sql[0] == 'D' ? "FROM " : "INTO "));
    const std::string name = table.substr(table.find(' ') + 1, 1);
    const bool untyped = name == "u";
    const std::string trace = fmt::format("seed {} (BRUME_PROPERTY_SEED), case {}: {}", seed, n, sql);
    const std::string original = Snapshot(client, name, untyped);

    services::SqlWrite write(db::WriteRequest{sql, std::nullopt});
    auto preview = write.Preview(Context(), client);
    if (!preview) {  // a key the insert repeats, and the like: nothing ran
      skipped++;
      ASSERT_EQ(Snapshot(client, name, untyped), original) << trace;
      continue;
    }
    ASSERT_FALSE(preview->plain) << trace;
    db::Capture applied;
    // No one else writes here, so nothing can make the preview stale and the apply has to succeed.
    auto status = write.Apply(Context(), client, &preview->statements, applied);
    ASSERT_TRUE(status) << trace << "\n" << status.error().Message();
    if (!services::AllUndoable(preview->statements)) {
      refused++;
      // The apply must agree with the preview that there is no undo. The write stays, and the next
      // case takes its snapshot from the changed table.
      EXPECT_FALSE(services::AllUndoable(applied.statements)) << trace;
      continue;
    }
    // The promise made by the preview: once it says undoable, the applied capture must say so too
    // and the revert must find no conflict.
    ASSERT_TRUE(services::AllUndoable(applied.statements)) << trace << "\n" << applied.statements[0].reason;
    services::SqlRevert revert(applied.statements);
    auto check = revert.Preview(Context(), client);
    ASSERT_TRUE(check) << trace << "\n" << check.error().Message();
    ASSERT_TRUE(check->conflicts.empty()) << trace;
    db::Capture reverted;
    auto back = revert.Apply(Context(), client, &check->statements, reverted);
    ASSERT_TRUE(back) << trace << "\n" << back.error().Message();
    ASSERT_EQ(Snapshot(client, name, untyped), original) << trace;
    undone++;
  }
  std::printf("%s: %d reverted, %d not undoable, %d refused by the database\n", flavor.kind.c_str(), undone, refused,
              skipped);
  // Without one full round trip the run would have proved nothing about reverting.
  EXPECT_GT(undone, 0);
}

// A table's rows as a page loads them, by key string.
std::map<std::string, db::RowMap> PageRows(db::Client& client, const std::string& table, db::TableData* out = nullptr) {
  db::TableDataRequest request;
  request.schema = client.Kind() == "postgres" ? "public" : "";
  request.table = table;
  request.page_size = 1000;
  auto page = client.TableData(Context(), request);
  EXPECT_TRUE(page) << page.error().Message();
  std::map<std::string, db::RowMap> rows;
  if (!page) return rows;
  for (const auto& row : page->rows) {
    db::RowMap m;
    // Cells and columns go by the same index. Rows are then keyed by their primary key, so a row
    // can be found again after another writer has been at the table.
    for (size_t c = 0; c < page->columns.size(); c++) m[page->columns[c].name] = row[c];
    rows[db::KeyString(m, page->primaryKey)] = m;
  }
  // Moved out last, since the loop still reads the page's columns and key.
  if (out != nullptr) *out = std::move(*page);
  return rows;
}

// Grid edits of rows loaded into a page, with another writer changing the table between the
// load and the commit (open connections), or between the preview and the apply (reviews): a
// commit applies exactly when its row still reads as loaded, and a refused one changes nothing.
void RunGridProperty(db::Client& client, const Flavor& flavor) {
  // A seed one higher gives other draws than RunProperty; half as many cases are run, so a count
  // of 1 leaves none.
  const uint64_t seed = EnvNumber("BRUME_PROPERTY_SEED", 20261216) + 1;
  const uint64_t cases = EnvNumber("BRUME_PROPERTY_CASES", 200) / 2;
  Generator gen(flavor, seed);
  std::vector<std::string> tables;
  int applied = 0, refused = 0;
  for (uint64_t n = 0; n < cases; n++) {
    if (n % 20 == 0) {
      for (const auto& sql : gen.Schema(tables)) {
        auto r = client.Execute(Context(), sql, 10);
        ASSERT_TRUE(r && (r->empty() || r->front().error.empty())) << sql;
      }
      // An untyped key reads back as text whatever it holds: grid edits of it find no row.
      std::erase(tables, "u");
    }
    const std::string t = tables[gen.Pick(static_cast<int>(tables.size()))];
    db::TableData page;
    const auto loaded = PageRows(client, t, &page);
    // Earlier deletes can have emptied the table; such a case counts as run but checks nothing.
    if (loaded.empty()) continue;
    auto it = loaded.begin();
    std::advance(it, gen.Pick(static_cast<int>(loaded.size())));
    const db::RowMap& row = it->second;
    db::ChangeSet changes;
    changes.schema = client.Kind() == "postgres" ? "public" : "";
    changes.table = t;
    changes.primaryKey = page.primaryKey;
    const bool remove = gen.Pick(3) == 0;
    const std::string column = std::vector<std::string>{"v", "w", "f"}[gen.Pick(3)];
    const db::Cell value = column == "w" ? db::Cell("g" + std::to_string(n)) : db::Cell(std::to_string(gen.Pick(90)));
    if (remove) {
      // The delete carries the whole loaded row, and the update below carries it next to the key.
      // That lets the commit notice a change in any column, not just the edited one.
      changes.deletes = {row};
    } else {
      db::RowMap key;
      for (const auto& k : page.primaryKey) key[k] = row.at(k);
      changes.updates = {db::RowUpdate{key, {{column, value}}, row}};
    }
    // Another writer: nothing, this row (one column, maybe to the value it holds), another
    // row, or the row removed.
    std::string where;
    for (const auto& k : page.primaryKey) {
      where += (where.empty() ? "" : " AND ") + k + (row.at(k) ? " = '" + *row.at(k) + "'" : " IS NULL");
    }
    std::string other;
    switch (gen.Pick(5)) {
      case 0: break;
      case 1: other = fmt::format("UPDATE {} SET v = {} WHERE {}", t, gen.Value(), where); break;
      case 2: other = fmt::format("UPDATE {} SET w = {}, f = {} WHERE {}", t, gen.Text(), gen.Float(), where); break;
      case 3: other = fmt::format("UPDATE {} SET v = 7 WHERE NOT ({})", t, where); break;
      default: other = fmt::format("DELETE FROM {} WHERE {}", t, where); break;
    }
    const bool review = gen.Coin();
    const std::string trace = fmt::format("seed {} (BRUME_PROPERTY_SEED), grid case {}: {} where {} in {}, then {}; {}",
                                          seed, n, remove ? "delete" : "update " + column, where, t,
                                          other.empty() ? "no other writer" : other, review ? "reviewed" : "open");
    services::SqlWrite write(db::WriteRequest{"", changes});
    std::optional<services::OpPreview> preview;
    if (review) {
      auto p = write.Preview(Context(), client);
      ASSERT_TRUE(p) << trace << "\n" << p.error().Message();
      preview = std::move(*p);
    }
    if (!other.empty()) {
      auto r = client.Execute(Context(), other, 10);
      ASSERT_TRUE(r && !r->empty() && r->front().error.empty()) << trace;
    }
    // Read after the other writer and before the apply. Comparing rows, rather than looking at the
    // case drawn, is needed because the other writer may set the value already there, and then the
    // edit has to succeed.
    const auto before = PageRows(client, t);
    auto now = before.find(it->first);
    const bool as_loaded = now != before.end() && now->second == row;
    db::Capture out;
    auto status = write.Apply(Context(), client, preview ? &preview->statements : nullptr, out);
    const auto after = PageRows(client, t);
    if (!as_loaded) {
      ASSERT_FALSE(status) << trace;
      // The same refusal is expected with and without a preview, for a row that changed as for one
      // that is gone.
      EXPECT_TRUE(status.error().Message().starts_with("expected 1 row to change but 0 did"))
          << trace << "\n"
          << status.error().Message();
      ASSERT_EQ(after, before) << trace;
      refused++;
      continue;
    }
    ASSERT_TRUE(status) << trace << "\n" << status.error().Message();
    // The loaded row with the one edited cell replaced, so comparing it also shows that the other
    // columns kept their values.
    db::RowMap expected = row;
    expected[column] = value;
    auto written = after.find(it->first);
    if (remove) {
      EXPECT_EQ(written, after.end()) << trace;
    } else {
      ASSERT_NE(written, after.end()) << trace;
      // A float column reads back in the server's own notation.
      if (column != "f") {
        EXPECT_EQ(written->second, expected) << trace;
      }
    }
    // A delete removes one row and an update none, which would catch a delete that reaches further
    // than its row.
    EXPECT_EQ(after.size(), before.size() - (remove ? 1 : 0)) << trace;
    applied++;
  }
  std::printf("%s grid: %d applied, %d refused as changed since loaded\n", flavor.kind.c_str(), applied, refused);
  // Both outcomes must occur, or one half of the rule went untested.
  EXPECT_GT(applied, 0);
  EXPECT_GT(refused, 0);
}

TEST(CaptureProperty, PostgreSQL) {
  auto& pg = testing::PostgresServer::Shared();
  const std::string db = "brume_prop_" + NewID();
  ASSERT_EQ(PgRun(pg.ConnInfo(), "CREATE DATABASE " + db), "");
  db::Config cfg = db::ServerConfig(pg, "postgres", db);
  cfg.ssl_mode = "disable";
  auto client = db::OpenPostgres(Context(), nullptr, cfg);
  ASSERT_TRUE(client) << client.error().Message();
  // Both runs share the client and the database; the second drops and rebuilds the tables in its
  // first case.
  RunProperty(**client, PostgresFlavor());
  RunGridProperty(**client, PostgresFlavor());
}

TEST(CaptureProperty, MariaDB) {
  auto& server = testing::MariaDBServer::Shared();
  // The database name is fixed, so one left by an earlier run is dropped first.
  db::mysqltest::Admin(server, "DROP DATABASE IF EXISTS brume_prop; CREATE DATABASE brume_prop");
  auto client = db::OpenMySQL(Context(), nullptr, db::ServerConfig(server, "mariadb", "brume_prop"));
  ASSERT_TRUE(client) << client.error().Message();
  RunProperty(**client, MariaDBFlavor());
  RunGridProperty(**client, MariaDBFlavor());
}

TEST(CaptureProperty, SQLite) {
  // Declared before the client, so it is destroyed after it and the database file outlives the
  // connection.
  testing::TempDir dir("brume-prop-sqlite");
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = dir.NewFile("prop.db");
  auto client = db::OpenSQLite(Context(), cfg);
  ASSERT_TRUE(client) << client.error().Message();
  RunProperty(**client, SQLiteFlavor());
  RunGridProperty(**client, SQLiteFlavor());
}

}  // namespace
}  // namespace brume::servicestest
