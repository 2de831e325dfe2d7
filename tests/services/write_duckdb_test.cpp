// The write review on a DuckDB file (through the stand-in program): a reviewed script and a
// grid change captured, applied and reverted, all on the session's one program.
#include <gtest/gtest.h>

#include "services/write_fixture.h"
#include "support/duckdb_standin.h"

namespace brume::servicestest {
namespace {

class DuckDBWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.kind = "duckdb";
    cfg_.file_path = dir_.File("shop.duckdb");
    key_ = root_.Open(cfg_, "production", "confirm");
    for (const char* sql : {"CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT)",
                            "INSERT INTO people VALUES (1, 'Ada', NULL), (2, 'Brian', 'b'), (3, 'Chloe', 'c')"}) {
      auto r = Client()->Execute(Context(), sql, 10);
      ASSERT_TRUE(r) << r.error().Message();
      ASSERT_EQ(r->at(0).error, "") << sql;
    }
  }

  // The session's own client: a DuckDB file is open in one program only.
  std::shared_ptr<db::Client> Client() {
    auto found = root_.Sessions().Client(Context(), key_, "");
    EXPECT_TRUE(found) << found.error().Message();
    return found ? found->conn : nullptr;
  }
  std::string Value(std::string_view sql) {
    auto r = Client()->Execute(Context(), sql, 10);
    if (!r || r->empty() || r->back().rows.empty()) return "<none>";
    return r->back().rows[0][0].value_or("NULL");
  }
  Result<Json> Apply(const Json& preview) { return root_.Call("ApplyWrite", {preview["previewId"]}); }

  testing::UseDuckDBStandIn program_;
  testing::TempDir dir_{"brume-writes-duckdb"};
  db::Config cfg_;
  WriteRoot root_;
  std::string key_;
};

TEST_F(DuckDBWrites, ReviewedWriteCapturedAppliedAndReverted) {
  auto p = root_.Call("PreviewWrite", {key_, "",
                                       Script("UPDATE people SET note = 'x' WHERE id = 1;\n"
                                              "DELETE FROM people WHERE id = 3;\n"
                                              "INSERT INTO people VALUES (4, 'Dora', 'd')")});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ((*p)["kind"], "duckdb");
  EXPECT_EQ((*p)["plain"], false);
  EXPECT_EQ((*p)["undoable"], true);
  ASSERT_EQ((*p)["statements"].size(), 3u);
  EXPECT_TRUE((*p)["statements"][0]["rows"][0]["before"]["note"].is_null());
  EXPECT_EQ((*p)["statements"][0]["rows"][0]["after"]["note"], "x");
  EXPECT_EQ((*p)["statements"][1]["rows"][0]["before"]["name"], "Chloe");
  EXPECT_EQ((*p)["statements"][2]["rows"][0]["after"]["name"], "Dora");
  // The preview was rolled back.
  EXPECT_EQ(Value("SELECT string_agg(name, ',' ORDER BY id) FROM people"), "Ada,Brian,Chloe");
  EXPECT_EQ(Value("SELECT COALESCE(note, 'NULL') FROM people WHERE id = 1"), "NULL");

  auto applied = Apply(*p);
  ASSERT_TRUE(applied) << applied.error().Message();
  int64_t entry = (*applied)["entryId"];
  EXPECT_EQ(Value("SELECT string_agg(name || ':' || note, ',' ORDER BY id) FROM people"), "Ada:x,Brian:b,Dora:d");

  auto revert = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(revert) << revert.error().Message();
  EXPECT_EQ((*revert)["conflicts"], Json::array());
  ASSERT_TRUE(Apply(*revert));
  EXPECT_EQ(Value("SELECT string_agg(name || ':' || COALESCE(note, '-'), ',' ORDER BY id) FROM people"),
            "Ada:-,Brian:b,Chloe:c");

  // A grid change through the same review.
  Json set = {{"schema", ""},
              {"table", "people"},
              {"primaryKey", {"id"}},
              {"updates", {{{"key", {{"id", "2"}}}, {"values", {{"note", "grid"}}}}}},
              {"deletes", {{{"id", "1"}}}}};
  auto grid = root_.Call("PreviewWrite", {key_, "", Changes(set)});
  ASSERT_TRUE(grid) << grid.error().Message();
  auto grid_applied = Apply(*grid);
  ASSERT_TRUE(grid_applied) << grid_applied.error().Message();
  EXPECT_EQ(Value("SELECT string_agg(name || ':' || COALESCE(note, '-'), ',' ORDER BY id) FROM people"),
            "Brian:grid,Chloe:c");
  auto undo = root_.Call("PreviewRevert", {(*grid_applied)["entryId"]});
  ASSERT_TRUE(undo) << undo.error().Message();
  ASSERT_TRUE(Apply(*undo));
  EXPECT_EQ(Value("SELECT string_agg(name || ':' || COALESCE(note, '-'), ',' ORDER BY id) FROM people"),
            "Ada:-,Brian:b,Chloe:c");
}

// Editor runs on a DuckDB file: FROM-first reads, writes through the direct path of an open
// connection, and the shell's dot-commands refused.
TEST_F(DuckDBWrites, EditorRuns) {
  // The file is open in one program at a time: the confirm-level session goes first.
  root_.Sessions().Close(key_);
  key_ = root_.Open(cfg_, "local", "open", "open");
  auto run = root_.Call("ExecuteEditorQuery", {key_, "",
                                               "FROM people ORDER BY id DESC LIMIT 1;\n"
                                               "UPDATE people SET note = 'e' WHERE id = 2",
                                               false});
  ASSERT_TRUE(run) << run.error().Message();
  EXPECT_EQ((*run)["results"][0]["rows"][0][1], "Chloe");
  EXPECT_EQ((*run)["results"][1]["rowsAffected"], 1);
  EXPECT_GT((*run)["entryId"].get<int64_t>(), 0);
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 2"), "e");

  auto shell = root_.Call("ExecuteEditorQuery", {key_, "", ".shell echo hi", false});
  ASSERT_TRUE(shell) << shell.error().Message();
  EXPECT_EQ((*shell)["results"][0]["error"],
            "a line beginning with \".\" is a command of the DuckDB program, not SQL; Brume does not send it");
}

// The program ends a statement at a line holding ";" where its own simple reading (no
// dollar quotes, no escape strings, no nested comments) finds the text complete: no text
// reaches it in which such a line falls inside a string, a name or a comment.
TEST_F(DuckDBWrites, HiddenStatementsNeverReachTheProgram) {
  const char* const texts[] = {
      "SELECT $$a;\nDELETE FROM people WHERE id = 3;\n$$ AS q",
      "SELECT E'\\';\nDELETE FROM people WHERE id = 3;\n-- '",
      "SELECT 'a;\nDELETE FROM people WHERE id = 3;\n' AS q",
      "SELECT \"a;\nDELETE FROM people WHERE id = 3;\n\" FROM people",
  };
  for (const char* sql : texts) {
    auto run = root_.Call("ExecuteEditorQuery", {key_, "", sql, false});
    ASSERT_TRUE(run) << sql << ": " << run.error().Message();
    ASSERT_EQ((*run)["results"].size(), 1u) << sql;
    EXPECT_NE((*run)["results"][0]["error"].get<std::string>().find("Brume does not send it"), std::string::npos)
        << sql << ": " << run->dump();
  }
  auto page = root_.Call(
      "GetTableData",
      {key_, "",
       Json{{"table", "people"}, {"pageSize", 50}, {"where", "note = $$x;\nDELETE FROM people WHERE id = 2;\n$$"}}});
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().Message().find("Brume does not send it"), std::string::npos) << page.error().Message();
  EXPECT_EQ(Value("SELECT string_agg(name, ',' ORDER BY id) FROM people"), "Ada,Brian,Chloe");

  // A reviewed connection's reads hold ";" only at their end, whatever holds it: DuckDB reads
  // dollar tags with bytes from 0x80 up, and a text read otherwise would run all it holds.
  const std::string kReviewed = "on a connection whose changes are reviewed, a read may hold \";\" only at its end";
  const std::string locked =
      "SELECT $\xc3\xa9$ '$\xc3\xa9$; COMMIT; DELETE FROM people WHERE id=1; SELECT $\xc3\xa9$ '$\xc3\xa9$";
  const char* const once[] = {
      "SELECT 'a; COMMIT; DELETE FROM people WHERE id = 1; SELECT 1' AS s",
      "SELECT 1 AS \"x; END; DELETE FROM people WHERE id = 1; SELECT 1\"",
      "SELECT $a\xc3\xbc$;ROLLBACK;$a\xc3\xbc$ AS s",
      "/* /* */ ;\nDELETE FROM people WHERE id = 3;\n*/ SELECT 1 AS one",
      "-- count them all;\nSELECT count(*) AS n FROM people",
  };
  for (const std::string sql : once) {
    auto run = root_.Call("ExecuteQuery", {key_, "", sql});
    ASSERT_TRUE(run) << sql << ": " << run.error().Message();
    EXPECT_TRUE((*run)["results"][0]["error"].get<std::string>().starts_with(kReviewed)) << sql << ": " << run->dump();
  }
  auto split = root_.Call("ExecuteQuery", {key_, "", locked});
  ASSERT_FALSE(split);
  EXPECT_TRUE(split.error().Message().starts_with("brume:needs-preview")) << split.error().Message();
  auto filtered =
      root_.Call("GetTableData", {key_, "", Json{{"table", "people"}, {"pageSize", 50}, {"where", "note <> 'x;y'"}}});
  ASSERT_FALSE(filtered);
  EXPECT_TRUE(filtered.error().Message().starts_with(kReviewed)) << filtered.error().Message();
  auto reads = root_.Call("ExecuteQuery", {key_, "", "SELECT count(*) FROM people; SELECT 'ab' AS s;"});
  ASSERT_TRUE(reads) << reads.error().Message();
  EXPECT_EQ((*reads)["results"][1]["rows"][0][0], "ab");
  EXPECT_EQ(Value("SELECT string_agg(name, ',' ORDER BY id) FROM people"), "Ada,Brian,Chloe");

  // On an open connection, what reads the same either way still runs: semicolons inside a
  // line, and comments, DuckDB's nested comment holding no statement.
  root_.Sessions().Close(key_);
  key_ = root_.Open(cfg_, "local", "open", "open");
  auto nested = root_.Call("ExecuteEditorQuery",
                           {key_, "", "/* /* */ ;\nDELETE FROM people WHERE id = 3;\n*/ SELECT 1 AS one", false});
  ASSERT_TRUE(nested) << nested.error().Message();
  EXPECT_EQ((*nested)["results"][0]["error"], "");
  EXPECT_EQ((*nested)["results"][0]["rows"][0][0], "1");
  auto fine = root_.Call("ExecuteEditorQuery", {key_, "",
                                                "-- count them all;\nSELECT count(*) AS n, 'a;b' AS s\n"
                                                "FROM people /* done;\n */ WHERE name <> 'x;'",
                                                false});
  ASSERT_TRUE(fine) << fine.error().Message();
  EXPECT_EQ((*fine)["results"][0]["error"], "");
  EXPECT_EQ((*fine)["results"][0]["rows"][0][0], "3");
  EXPECT_EQ((*fine)["results"][0]["rows"][0][1], "a;b");
  EXPECT_EQ(Value("SELECT string_agg(name, ',' ORDER BY id) FROM people"), "Ada,Brian,Chloe");
}

// Reads on a reviewed connection run in a read-only transaction: a view that advances a
// sequence reads as a read, and the program refuses its write.
TEST_F(DuckDBWrites, ReadsRunReadOnlyOnReviewedConnections) {
  for (const char* sql : {"CREATE SEQUENCE seq", "CREATE VIEW numbers AS SELECT nextval('seq') AS n"}) {
    auto r = Client()->Execute(Context(), sql, 10);
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_EQ(r->at(0).error, "") << sql;
  }
  auto read = root_.Call("ExecuteEditorQuery", {key_, "", "SELECT * FROM numbers", false});
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_NE((*read)["results"][0]["error"].get<std::string>().find("read-only"), std::string::npos) << read->dump();
  auto direct = root_.Call("ExecuteEditorQuery", {key_, "", "SELECT nextval('seq')", false});
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().Message().starts_with("brume:needs-preview")) << direct.error().Message();
  auto plain = root_.Call("ExecuteEditorQuery", {key_, "", "SELECT count(*) FROM people", false});
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ((*plain)["results"][0]["rows"][0][0], "3");
  EXPECT_EQ(Value("SELECT nextval('seq')"), "1");
}

TEST_F(DuckDBWrites, InsertOrReplaceNamesItsTable) {
  auto p = root_.Call("PreviewWrite", {key_, "", Script("INSERT OR REPLACE INTO people VALUES (2, 'Bea', 'r')")});
  ASSERT_TRUE(p) << p.error().Message();
  const Json& s = (*p)["statements"][0];
  EXPECT_EQ((*p)["plain"], false);
  EXPECT_EQ(s["table"], "people");
  EXPECT_EQ(s["op"], "insert");
  EXPECT_EQ(s["undoable"], false);
  EXPECT_EQ(s["reason"],
            "REPLACE deletes the existing rows that its new rows conflict with, and those can't be restored");
  auto applied = Apply(*p);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Value("SELECT name FROM people WHERE id = 2"), "Bea");
  // Other conflict resolutions are refused, naming no table "OR".
  p = root_.Call("PreviewWrite", {key_, "", Script("INSERT OR IGNORE INTO people VALUES (2, 'x', NULL)")});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ((*p)["plain"], true);
  EXPECT_EQ((*p)["statements"][0]["table"], "");
}

}  // namespace
}  // namespace brume::servicestest
