// Grid commits never overwrite what the user did not see: a row loaded into a page, changed
// by another client, and then committed from the page fails whole on every SQL engine, on
// open connections and through the review alike; an unchanged row applies.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/random.h"
#include "db/mysql_fixture.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "services/write_fixture.h"
#include "support/duckdb_standin.h"

namespace brume::servicestest {
namespace {

constexpr std::string_view kLostUpdate =
    "expected 1 row to change but 0 did — the row may have been modified or removed; nothing was committed\n\n";

// One engine: how its session is opened and how another client writes to it.
// A connection to the database file of an engine that keeps one.
db::Config FileConfig(const std::string& kind, const std::string& file) {
  db::Config cfg;
  cfg.kind = kind;
  cfg.file_path = file;
  return cfg;
}

struct Engine {
  std::string name;
  std::string schema;  // as the grid names the table's schema
  std::string text_type;
  std::function<db::Config()> config;
  // Runs statements on a connection other than the session's (DuckDB: the session's
  // program is the only one a file allows).
  std::function<void(const std::string&)> other;
};

class LostUpdate : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string kind = GetParam();
    if (kind == "postgres") {
      auto& pg = testing::PostgresServer::Shared();
      const std::string db = "brume_lost_" + NewID();
      ASSERT_EQ(PgRun(pg.ConnInfo(), "CREATE DATABASE " + db), "");
      engine_ = {"postgres", "public", "text",
                 [db, &pg] {
                   db::Config cfg = db::ServerConfig(pg, "postgres", db);
                   cfg.ssl_mode = "disable";
                   return cfg;
                 },
                 [info = pg.ConnInfo(db)](const std::string& sql) { ASSERT_EQ(PgRun(info, sql), "") << sql; }};
    } else if (kind == "mariadb") {
      auto& server = testing::MariaDBServer::Shared();
      db::mysqltest::Admin(server, "DROP DATABASE IF EXISTS brume_lost; CREATE DATABASE brume_lost");
      engine_ = {"mariadb", "", "VARCHAR(40)", [&server] { return db::ServerConfig(server, "mariadb", "brume_lost"); },
                 [&server](const std::string& sql) { db::mysqltest::Admin(server, "USE brume_lost; " + sql); }};
    } else if (kind == "sqlite") {
      const std::string file = dir_.NewFile("lost.db");
      engine_ = {"sqlite", "", "TEXT", [file] { return FileConfig("sqlite", file); },
                 [file](const std::string& sql) {
                   auto client = db::OpenSQLite(Context(), FileConfig("sqlite", file));
                   ASSERT_TRUE(client) << client.error().Message();
                   auto r = (*client)->Execute(Context(), sql, 10);
                   ASSERT_TRUE(r) << r.error().Message();
                   for (const auto& result : *r) ASSERT_EQ(result.error, "") << sql;
                   (*client)->Close();
                 }};
    } else {
      standin_.emplace();
      const std::string file = dir_.File("lost.duckdb");
      engine_ = {"duckdb", "", "TEXT", [file] { return FileConfig("duckdb", file); },
                 [this](const std::string& sql) {
                   auto r = Session()->Execute(Context(), sql, 10);
                   ASSERT_TRUE(r) << r.error().Message();
                   for (const auto& result : *r) ASSERT_EQ(result.error, "") << sql;
                 }};
    }
    key_ = root_.Open(engine_.config(), "local", "open", "lost");
    id_ = key_.substr(std::string("conn:").size());
    engine_.other(
        fmt::format("CREATE TABLE notes (id INTEGER PRIMARY KEY, body {0}, tag {0}, score REAL)", engine_.text_type));
  }

  std::shared_ptr<db::Client> Session() {
    auto found = root_.Sessions().Client(Context(), key_, "");
    EXPECT_TRUE(found) << found.error().Message();
    return found ? found->conn : nullptr;
  }
  // The first value of a read through the session, "NULL" for null, "<none>" without a row.
  std::string Value(const std::string& sql) {
    auto r = Session()->Execute(Context(), sql, 10);
    if (!r || r->empty() || r->back().rows.empty()) return "<none>";
    return r->back().rows[0][0].value_or("NULL");
  }
  void Protect(const std::string& level) {
    auto c = root_.Store().GetConnection(Context(), id_);
    ASSERT_TRUE(c) << c.error().Message();
    c->protection = level;
    ASSERT_TRUE(root_.Store().SaveConnection(Context(), *c));
  }
  void Reset() {
    engine_.other("DELETE FROM notes");
    engine_.other("INSERT INTO notes VALUES (1, 'body 1', 'tag 1', 1.5), (2, 'body 2', NULL, NULL)");
  }
  // Row 1 as the grid loads it: every column of the page, by name.
  Json LoadedRow() {
    auto page = root_.Call(
        "GetTableData",
        {key_, "",
         Json{{"schema", engine_.schema}, {"table", "notes"}, {"pageSize", 50}, {"sort", {{{"column", "id"}}}}}});
    EXPECT_TRUE(page) << page.error().Message();
    if (!page) return Json::object();
    Json row = Json::object();
    for (size_t c = 0; c < (*page)["columns"].size(); c++) {
      row[(*page)["columns"][c]["name"].get<std::string>()] = (*page)["rows"][0][c];
    }
    return row;
  }

  testing::TempDir dir_{"brume-lost-update"};
  std::optional<testing::UseDuckDBStandIn> standin_;
  Engine engine_;
  WriteRoot root_;
  std::string key_;
  std::string id_;
};

TEST_P(LostUpdate, ARowChangedSinceItWasLoadedIsNeverWritten) {
  struct Concurrent {
    std::string label;
    std::string sql;  // empty: nobody else writes
  };
  const std::vector<Concurrent> writers = {
      {"no other change", ""},
      {"the edited column", "UPDATE notes SET body = 'EXTERNAL body' WHERE id = 1"},
      {"another column", "UPDATE notes SET tag = 'EXTERNAL tag' WHERE id = 1"},
      {"the row removed", "DELETE FROM notes WHERE id = 1"},
  };
  for (const std::string op : {"update", "delete"}) {
    for (const std::string level : {"open", "confirm"}) {
      for (const auto& writer : writers) {
        SCOPED_TRACE(fmt::format("{} on {}, {}: {}", op, engine_.name, level, writer.label));
        Reset();
        Protect(level);
        Json loaded = LoadedRow();
        ASSERT_EQ(loaded["body"], "body 1");
        Json set = {{"schema", engine_.schema}, {"table", "notes"}, {"primaryKey", {"id"}}};
        if (op == "update") {
          set["updates"] = {{{"key", {{"id", loaded["id"]}}}, {"values", {{"body", "mine"}}}, {"loaded", loaded}}};
        } else {
          set["deletes"] = Json::array({loaded});
        }

        Result<Json> done = Fail("not run");
        if (level == "open") {
          if (!writer.sql.empty()) engine_.other(writer.sql);
          done = root_.Call("CommitChanges", {key_, "", set});
        } else {
          ASSERT_FALSE(root_.Call("CommitChanges", {key_, "", set}));
          auto preview = root_.Call("PreviewWrite", {key_, "", Changes(set)});
          ASSERT_TRUE(preview) << preview.error().Message();
          if (!writer.sql.empty()) engine_.other(writer.sql);
          done = root_.Call("ApplyWrite", {(*preview)["previewId"]});
        }

        const std::string body = Value("SELECT body FROM notes WHERE id = 1");
        if (writer.sql.empty()) {
          ASSERT_TRUE(done) << done.error().Message();
          EXPECT_EQ(body, op == "update" ? "mine" : "<none>");
          continue;
        }
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().Message().starts_with(kLostUpdate)) << done.error().Message();
        // The other client's row stands as it left it.
        if (writer.label == "the row removed") {
          EXPECT_EQ(body, "<none>");
        } else {
          EXPECT_EQ(body, writer.label == "the edited column" ? "EXTERNAL body" : "body 1");
          EXPECT_EQ(Value("SELECT tag FROM notes WHERE id = 1"),
                    writer.label == "another column" ? "EXTERNAL tag" : "tag 1");
        }
        EXPECT_EQ(Value("SELECT body FROM notes WHERE id = 2"), "body 2");
      }
    }
  }
}

// A change set without the row as loaded (older pages, or a caller that sends only keys)
// keeps the one-row check alone.
TEST_P(LostUpdate, KeysAloneAreNotCompared) {
  Reset();
  engine_.other("UPDATE notes SET tag = 'EXTERNAL tag' WHERE id = 2");
  Json set = {{"schema", engine_.schema},
              {"table", "notes"},
              {"primaryKey", {"id"}},
              {"updates", {{{"key", {{"id", "2"}}}, {"values", {{"body", "mine"}}}}}}};
  auto done = root_.Call("CommitChanges", {key_, "", set});
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(Value("SELECT body FROM notes WHERE id = 2"), "mine");
  EXPECT_EQ(Value("SELECT tag FROM notes WHERE id = 2"), "EXTERNAL tag");
}

INSTANTIATE_TEST_SUITE_P(Engines, LostUpdate, ::testing::Values("postgres", "mariadb", "sqlite", "duckdb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace brume::servicestest
