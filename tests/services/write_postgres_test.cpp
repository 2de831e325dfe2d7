// The write review on a real PostgreSQL 15, with a second connection changing rows between
// preview and apply.
#include <gtest/gtest.h>

#include "base/random.h"
#include "db/server_config.h"
#include "services/write_fixture.h"

namespace brume::servicestest {
namespace {

using testing::PostgresServer;

// Every test gets a database of its own with a random name, so rows changed by one are unseen by
// the next. root_ drives the review calls, while PgRun reads and changes the same rows over a
// separate connection.
class PostgresReview : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& pg = PostgresServer::Shared();
    db_ = "brume_writes_" + NewID();
    // PgRun gives its output as text, so an empty string is what a statement that ran and returned
    // no rows should give. CREATE DATABASE can't run inside a transaction block and is sent on its
    // own, apart from the schema.
    ASSERT_EQ(PgRun(pg.ConnInfo(), "CREATE DATABASE " + db_), "");
    // Account g starts with owner 'o' followed by g and balance g * 10, so account 4 is o4 with
    // 40. The 6000 rows of big are there to pass the 5000-row limit of undo.
    ASSERT_EQ(PgRun(Info(), R"(
      CREATE TABLE accounts (id int PRIMARY KEY, owner text, balance int);
      INSERT INTO accounts SELECT g, 'o' || g, g * 10 FROM generate_series(1, 10) g;
      CREATE TABLE big (id int PRIMARY KEY, v int);
      INSERT INTO big SELECT g, 0 FROM generate_series(1, 6000) g;
    )"),
              "");
    cfg_ = db::ServerConfig(pg, "postgres", db_);
    cfg_.ssl_mode = "disable";
    key_ = root_.Open(cfg_, "staging", "confirm", "pg");
  }

  std::string Info() const { return PostgresServer::Shared().ConnInfo(db_); }
  std::string Balance(int id) { return PgRun(Info(), "SELECT balance FROM accounts WHERE id = " + std::to_string(id)); }

  Json Preview(const std::string& sql) {
    auto p = root_.Call("PreviewWrite", {key_, db_, Script(sql)});
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : Json();
  }
  size_t Pending() {
    std::lock_guard lock(root_.Client().pending_mu_);
    return root_.Client().pending_.size();
  }

  std::string db_;
  db::Config cfg_;
  WriteRoot root_;
  std::string key_;
};

TEST_F(PostgresReview, StalePreviewsChangeNothing) {
  Json p = Preview("UPDATE accounts SET balance = balance + 5 WHERE id <= 3");
  ASSERT_EQ(p["statements"][0]["rows"].size(), 3u);
  // Index 1 is account 2: balance 20 before and 20 + 5 = 25 after. The preview has only tried the
  // write, as the unchanged balance of account 1 shows.
  EXPECT_EQ(p["statements"][0]["rows"][1]["before"]["balance"], "20");
  EXPECT_EQ(p["statements"][0]["rows"][1]["after"]["balance"], "25");
  EXPECT_EQ(Balance(1), "10");

  // Someone else changes a previewed row: the apply is refused and rolled back.
  ASSERT_EQ(PgRun(Info(), "UPDATE accounts SET balance = 999 WHERE id = 2"), "");
  auto stale = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(), "brume:stale-preview Data changed since you previewed it — review again");
  // Nobody else touched account 1 and yet it isn't updated: one stale row takes back the whole
  // statement. The refused apply leaves no history entry and no log line either.
  EXPECT_EQ(Balance(1), "10");
  EXPECT_EQ(Balance(2), "999");
  EXPECT_TRUE(root_.Store().ListChanges(Context(), key_, 10)->empty());
  EXPECT_TRUE(root_.Client().ListSQLLogs(0).empty());
  // A refused apply uses up its preview, so a second try with the same id is told it expired.
  auto gone = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Message().starts_with("brume:preview-expired"));

  // Unrelated changes elsewhere in the table do not make a preview stale.
  p = Preview("UPDATE accounts SET balance = balance + 5 WHERE id <= 3");
  ASSERT_EQ(PgRun(Info(), "UPDATE accounts SET balance = 1 WHERE id = 9"), "");
  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Balance(2), "1004");
}

TEST_F(PostgresReview, RevertConflictsAreReported) {
  Json p = Preview("UPDATE accounts SET owner = 'x' WHERE id IN (4, 5); DELETE FROM accounts WHERE id = 6");
  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  int64_t entry = (*applied)["entryId"];
  EXPECT_EQ(root_.Store().ListChanges(Context(), key_, 10)->at(0).summary, "UPDATE accounts · 2 rows + 1 more");

  ASSERT_EQ(PgRun(Info(), "UPDATE accounts SET owner = 'y' WHERE id = 5; INSERT INTO accounts VALUES (6, 'back', 1)"),
            "");
  // Counted before and after the blocked revert: a preview that found conflicts isn't kept, and
  // its empty previewId leaves nothing to apply.
  size_t pending = Pending();
  auto blocked = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(blocked) << blocked.error().Message();
  EXPECT_EQ((*blocked)["previewId"], "");
  EXPECT_EQ((*blocked)["statements"], Json::array());
  EXPECT_EQ((*blocked)["revertOf"], entry);
  ASSERT_EQ((*blocked)["conflicts"].size(), 2u);
  // Conflicts come latest statement first: account 6 from the DELETE, then account 5 from the
  // UPDATE. The delete left no row, so expected is null while current shows the row inserted
  // since. Account 4 is unchanged and isn't listed.
  EXPECT_EQ((*blocked)["conflicts"][0]["key"]["id"], "6");
  EXPECT_TRUE((*blocked)["conflicts"][0]["expected"].is_null());
  EXPECT_EQ((*blocked)["conflicts"][0]["current"]["owner"], "back");
  EXPECT_EQ((*blocked)["conflicts"][1]["table"], "accounts");
  EXPECT_EQ((*blocked)["conflicts"][1]["expected"]["owner"], "x");
  EXPECT_EQ((*blocked)["conflicts"][1]["current"]["owner"], "y");
  EXPECT_EQ(Pending(), pending);

  // Put the rows back as the change left them: the revert previews; a change after the
  // preview makes its apply stale, and nothing is reverted.
  ASSERT_EQ(PgRun(Info(), "UPDATE accounts SET owner = 'x' WHERE id = 5; DELETE FROM accounts WHERE id = 6"), "");
  auto revert = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(revert) << revert.error().Message();
  ASSERT_EQ((*revert)["statements"].size(), 3u);  // one statement per row
  // Touches balance, a column the reverted UPDATE never set, on one row of three. The apply is
  // refused as a whole: account 4 keeps owner x and account 6 stays deleted.
  ASSERT_EQ(PgRun(Info(), "UPDATE accounts SET balance = 0 WHERE id = 4"), "");
  auto stale = root_.Call("ApplyWrite", {(*revert)["previewId"]});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Message().starts_with("brume:stale-preview"));
  EXPECT_EQ(PgRun(Info(), "SELECT owner FROM accounts WHERE id = 4"), "x");
  EXPECT_EQ(PgRun(Info(), "SELECT count(*) FROM accounts WHERE id = 6"), "0");

  // Any column that differs from what the change left counts, not only the changed ones.
  revert = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(revert);
  ASSERT_EQ((*revert)["conflicts"].size(), 1u);
  EXPECT_EQ((*revert)["conflicts"][0]["current"]["balance"], "0");
  // 40 is the balance account 4 held when the change was applied (4 * 10), so the conflict
  // disappears and the same entry can be reverted.
  ASSERT_EQ(PgRun(Info(), "UPDATE accounts SET balance = 40 WHERE id = 4"), "");
  revert = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(revert);
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*revert)["previewId"]}));
  EXPECT_EQ(PgRun(Info(),
                  "SELECT string_agg(owner || ':' || balance, ',' ORDER BY id) FROM accounts WHERE id "
                  "BETWEEN 4 AND 6"),
            "o4:40,o5:50,o6:60");
  EXPECT_EQ(root_.Store().GetChange(Context(), entry)->status, "reverted");
}

TEST_F(PostgresReview, LargeUpdatesKeepTwoHundredRows) {
  Json p = Preview("UPDATE big SET v = v + 1");
  const Json& s = p["statements"][0];
  // The affected count covers all 6000 rows, while the preview lists 200 of them and says
  // truncated. Passing 5000 rows makes the write impossible to undo, but it can still be applied.
  EXPECT_EQ(s["rowsAffected"], 6000);
  EXPECT_EQ(s["rows"].size(), 200u);
  EXPECT_EQ(s["truncated"], true);
  EXPECT_EQ(s["undoable"], false);
  EXPECT_EQ(s["reason"], "More than 5000 rows changed");
  EXPECT_EQ(p["undoable"], false);
  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  // Each row went from 0 to 1 exactly once; a preview that had kept its trial run would give
  // 12000.
  EXPECT_EQ(PgRun(Info(), "SELECT sum(v) FROM big"), "6000");
  auto entry = root_.Store().ListChanges(Context(), key_, 1)->at(0);
  EXPECT_FALSE(entry.undoable);
  auto revert = root_.Call("PreviewRevert", {entry.id});
  ASSERT_FALSE(revert);
  EXPECT_EQ(revert.error().Message(), "this change can't be undone: More than 5000 rows changed");
}

TEST_F(PostgresReview, InsertsRevertByKey) {
  Json p = Preview("INSERT INTO accounts VALUES (11, 'n1', 1), (12, 'n2', 2), (13, 'n3', 3)");
  ASSERT_EQ(p["statements"][0]["rows"].size(), 3u);
  EXPECT_EQ(p["undoable"], true);
  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ((*applied)["results"][0]["command"], "INSERT");
  EXPECT_EQ((*applied)["results"][0]["rowsAffected"], 3);
  EXPECT_EQ(PgRun(Info(), "SELECT count(*) FROM accounts"), "13");
  auto revert = root_.Call("PreviewRevert", {(*applied)["entryId"]});
  ASSERT_TRUE(revert) << revert.error().Message();
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*revert)["previewId"]}));
  // Three inserts took the table from 10 rows to 13, and the revert deletes just those three by
  // key.
  EXPECT_EQ(PgRun(Info(), "SELECT count(*) FROM accounts"), "10");
}

}  // namespace
}  // namespace brume::servicestest
