// The direct write methods against the protection levels: on "open" connections editor
// scripts and grid commits apply at once and are recorded; elsewhere they need a preview.
#include <gtest/gtest.h>

#include "db/sqlite/sqlite.h"
#include "services/write_fixture.h"

namespace brume::servicestest {
namespace {

// Sends editor scripts and grid commits through the direct calls at the levels open, confirm and
// locked. On open connections a write runs at once and returns an entryId, which Revert takes
// through PreviewRevert and ApplyWrite; on the other two it is refused and must go through
// PreviewWrite and ApplyWrite. Results are read through other_, a second client on the same file,
// so the checks see what was committed and not the writer's own view.
class DirectWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.kind = "sqlite";
    cfg_.file_path = dir_.NewFile("direct.db");
    auto made = db::OpenSQLite(Context(), cfg_);
    ASSERT_TRUE(made) << made.error().Message();
    other_ = std::move(*made);
    auto r = other_->Execute(Context(), R"(
      CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT);
      INSERT INTO people VALUES (1, 'Ada', NULL), (2, 'Brian', 'b'), (3, 'Chloe', 'c');
    )",
                             10);
    ASSERT_TRUE(r);
  }

  std::string Value(std::string_view sql) {
    auto r = other_->Execute(Context(), sql, 10);
    if (!r || r->empty() || r->back().rows.empty()) return "<none>";
    return r->back().rows[0][0].value_or("NULL");
  }
  Result<Json> Execute(const std::string& key, const std::string& sql, bool confirmed) {
    return root_.Call("ExecuteEditorQuery", {key, "", sql, confirmed});
  }
  // A failed preview is returned as it is, so the caller's assertion sees the error from
  // PreviewRevert.
  Result<Json> Revert(int64_t entry) {
    auto p = root_.Call("PreviewRevert", {entry});
    if (!p) return p;
    return root_.Call("ApplyWrite", {(*p)["previewId"]});
  }

  testing::TempDir dir_{"brume-writes-direct"};
  db::Config cfg_;
  std::unique_ptr<db::SqlClient> other_;
  WriteRoot root_;
};

TEST_F(DirectWrites, OpenConnectionsApplyRecordAndRevert) {
  std::string key = root_.Open(cfg_, "production", "open");
  auto run = Execute(key, "UPDATE people SET note = 'o' WHERE id = 1", false);
  ASSERT_TRUE(run) << run.error().Message();
  int64_t entry = (*run)["entryId"];
  EXPECT_GT(entry, 0);
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 1"), "o");
  auto stored = root_.Store().GetChange(Context(), entry);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "applied");
  EXPECT_EQ(stored->protection, "open");
  EXPECT_TRUE(stored->undoable);
  ASSERT_TRUE(Revert(entry));
  // The note was NULL at first. Had the revert put back an empty string, COALESCE would return
  // that instead of the text NULL.
  EXPECT_EQ(Value("SELECT COALESCE(note, 'NULL') FROM people WHERE id = 1"), "NULL");

  // A whole-table write waits for confirmation: nothing runs until it comes.
  auto guarded = Execute(key, "DELETE FROM people", false);
  // The guard is not an error: the call succeeds and lists the statements in fullTable, so a
  // caller has to look there to learn that nothing ran.
  ASSERT_TRUE(guarded) << guarded.error().Message();
  ASSERT_EQ((*guarded)["fullTable"].size(), 1u);
  EXPECT_EQ((*guarded)["fullTable"][0],
            (Json{{"op", "delete"}, {"table", "people"}, {"statement", "DELETE FROM people"}}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "3");
  auto confirmed = Execute(key, "DELETE FROM people", true);
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "0");
  ASSERT_TRUE(Revert((*confirmed)["entryId"]));
  EXPECT_EQ(Value("SELECT group_concat(name, ',') FROM people"), "Ada,Brian,Chloe");

  // A grid commit applies at once too.
  Json set = {{"schema", ""},
              {"table", "people"},
              {"primaryKey", {"id"}},
              {"updates", {{{"key", {{"id", "2"}}}, {"values", {{"note", "grid"}}}}}}};
  // The key arrives as the text 2, as grid values do here, and still has to find the integer id 2.
  auto commit = root_.Call("CommitChanges", {key, "", set});
  ASSERT_TRUE(commit) << commit.error().Message();
  EXPECT_GT((*commit)["entryId"].get<int64_t>(), 0);
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 2"), "grid");
  EXPECT_EQ(root_.Store().GetChange(Context(), (*commit)["entryId"])->source, "grid");

  // A captured script that fails part-way changes nothing and is recorded as failed.
  auto failing = Execute(key, "UPDATE people SET note = 'p' WHERE id = 3; INSERT INTO people (id) VALUES (1)", true);
  // Id 1 already exists, so the INSERT fails after the UPDATE has run, and the UPDATE has to be
  // rolled back with it. The call itself still succeeds; the failure shows in the recorded entry.
  ASSERT_TRUE(failing) << failing.error().Message();
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 3"), "c");
  auto entries = root_.Store().ListChanges(Context(), key, 1);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->at(0).status, "failed");
  auto detail = root_.Call("GetChange", {entries->at(0).id});
  ASSERT_TRUE(detail);
  // Nothing was changed in the end, so the failed entry holds no captured statements that a revert
  // could use.
  EXPECT_EQ((*detail)["statements"], Json::array());
}

TEST_F(DirectWrites, ReviewedLevelsNeedAPreview) {
  // The level also serves as the connection's name, which is where the word locked in the expected
  // reasons at the end comes from.
  for (const char* level : {"confirm", "locked"}) {
    std::string key = root_.Open(cfg_, "local", level, level);
    // Passing true shows that confirming a script does not replace the review, and the leading
    // SELECT shows that a write is found behind a read.
    auto run = Execute(key, "SELECT 1; UPDATE people SET note = 'n' WHERE id = 1", true);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().Message(), std::string("brume:needs-preview This connection is ") + level +
                                         ": review changes before they're applied");
    Json set = {{"schema", ""}, {"table", "people"}, {"primaryKey", {"id"}}, {"deletes", {{{"id", "1"}}}}};
    auto commit = root_.Call("CommitChanges", {key, "", set});
    ASSERT_FALSE(commit);
    EXPECT_TRUE(commit.error().Message().starts_with("brume:needs-preview")) << commit.error().Message();
    // Reads run on every level.
    auto read = Execute(key, "SELECT COUNT(*) FROM people", false);
    ASSERT_TRUE(read) << read.error().Message();
    EXPECT_EQ((*read)["results"][0]["rows"][0][0], "3");

    // The same write through the review.
    auto p = root_.Call("PreviewWrite", {key, "", Changes(set)});
    // Wraps the same set that CommitChanges has just refused, so the only difference is the path
    // it takes.
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ((*p)["protection"], level);
    EXPECT_EQ((*p)["statements"][0]["rows"][0]["before"]["name"], "Ada");
    // The preview already shows Ada's row as deleted, yet the table still has three rows until
    // ApplyWrite runs.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "3");
    auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
    ASSERT_TRUE(applied) << applied.error().Message();
    EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "2");
    // Puts Ada back, so the next level also starts from three rows.
    ASSERT_TRUE(Revert((*applied)["entryId"]));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "3");
  }
  // Only the locked pass asks for authorization, and it asks twice with the same text: once for
  // the delete and once for its revert, since both go through ApplyWrite. The confirm pass adds
  // nothing.
  EXPECT_EQ(root_.Auth().Reasons(), (std::vector<std::string>(2, "Apply 1 change to people on locked")));
}

}  // namespace
}  // namespace brume::servicestest
