// Captures that must equal what PostgreSQL really changed: statements whose rows a SELECT
// cannot predict, rules, generated and identity columns, large inserts and after-images
// that changed between preview and apply. Each table is compared with psql after the revert.
#include <gtest/gtest.h>

#include "base/random.h"
#include "db/server_config.h"
#include "services/capture_cases.h"

namespace brume::servicestest {
namespace {

using testing::PostgresServer;

class PostgresCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& pg = PostgresServer::Shared();
    db_ = "brume_capture_" + NewID();
    ASSERT_EQ(PgRun(pg.ConnInfo(), "CREATE DATABASE " + db_), "");
    db::Config cfg = db::ServerConfig(pg, "postgres", db_);
    cfg.ssl_mode = "disable";
    key_ = root_.Open(cfg, "staging", "confirm", "pg");
  }

  std::string Info() const { return PostgresServer::Shared().ConnInfo(db_); }
  std::string Q(const std::string& sql) { return Psql(Info(), sql); }
  Reviewed Apply(const std::string& sql) { return ReviewApply(root_, key_, db_, sql); }

  std::string db_;
  WriteRoot root_;
  std::string key_;
};

TEST_F(PostgresCapture, RowsPickedAtRandomAreTheRowsCaptured) {
  ASSERT_EQ(Q("CREATE TABLE rnd (id int PRIMARY KEY, v text);"
              "INSERT INTO rnd VALUES (1, 'a'), (2, 'b'), (3, 'c')"),
            "");
  const std::string original = Q("SELECT * FROM rnd ORDER BY id");
  // With the seed fixed, the capture's own read and the statement draw different numbers:
  // a capture that predicts the rows with a SELECT logs another row than the one deleted.
  for (const char* seed : {"0.1", "0.2", "0.3", "0.4"}) {
    SCOPED_TRACE(seed);
    Reviewed w = Apply(std::string("SELECT setseed(") + seed +
                       "); DELETE FROM rnd WHERE id = (SELECT floor(random() * 3)::int + 1)");
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
    const Json& s = (*w.applied)["statements"][0];
    ASSERT_EQ(s["rows"].size(), 1u);
    const std::string deleted = s["rows"][0]["key"]["id"];
    EXPECT_EQ(Q("SELECT count(*) FROM rnd WHERE id = " + deleted), "0");
    EXPECT_EQ(Q("SELECT count(*) FROM rnd"), "2");
    ASSERT_TRUE(Revert(root_, (*w.applied)["entryId"]));
    EXPECT_EQ(Q("SELECT * FROM rnd ORDER BY id"), original);
  }

  // An UPDATE whose row the capture cannot read beforehand is not undoable, and says why;
  // with these fixed seeds some draws pick the same row for both and some do not.
  int refused = 0;
  for (const char* seed : {"0.1", "0.2", "0.3", "0.4", "0.5", "0.6"}) {
    SCOPED_TRACE(seed);
    auto p = root_.Call("PreviewWrite", {key_, db_,
                                         Script(std::string("SELECT setseed(") + seed +
                                                "); UPDATE rnd SET v = 'x' WHERE id = "
                                                "(SELECT floor(random() * 3)::int + 1)")});
    ASSERT_TRUE(p) << p.error().Message();
    const Json& s = (*p)["statements"][0];
    EXPECT_EQ(s["rowsAffected"], 1);
    if (s["undoable"].get<bool>()) {
      ASSERT_EQ(s["rows"].size(), 1u);
      EXPECT_EQ(s["rows"][0]["after"]["v"], "x");
    } else {
      EXPECT_EQ(s["reason"], "the database changed 1 row, the preview read 0");
      refused++;
    }
  }
  EXPECT_GT(refused, 0);
}

TEST_F(PostgresCapture, RulesMakeAWriteNotUndoable) {
  ASSERT_EQ(Q("CREATE TABLE acct (id int PRIMARY KEY, bal int);"
              "CREATE TABLE ledger (id int PRIMARY KEY, acct_id int);"
              "INSERT INTO acct VALUES (1, 10), (2, 20);"
              "INSERT INTO ledger VALUES (1, 1), (2, 2);"
              "CREATE RULE acct_ledger AS ON UPDATE TO acct DO ALSO DELETE FROM ledger WHERE acct_id = OLD.id;"
              "CREATE TABLE shadow (id int PRIMARY KEY, v int);"
              "CREATE RULE shadow_off AS ON DELETE TO shadow DO INSTEAD NOTHING;"
              "INSERT INTO shadow VALUES (1, 1)"),
            "");
  Reviewed w = Apply("UPDATE acct SET bal = 0 WHERE id = 1");
  const Json& s = w.preview["statements"][0];
  EXPECT_EQ(s["undoable"], false);
  EXPECT_EQ(s["reason"], "rule acct_ledger (DO ALSO) runs statements whose changes aren't captured");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  EXPECT_EQ(Q("SELECT count(*) FROM ledger"), "1");
  auto revert = root_.Call("PreviewRevert", {(*w.applied)["entryId"]});
  ASSERT_FALSE(revert);
  EXPECT_EQ(revert.error().Message(),
            "this change can't be undone: rule acct_ledger (DO ALSO) runs statements whose changes aren't captured");

  // DO INSTEAD: the statement never runs as written, and no RETURNING is added to it.
  w = Apply("DELETE FROM shadow WHERE id = 1");
  EXPECT_EQ(w.preview["statements"][0]["reason"], "rule shadow_off (DO INSTEAD) runs in place of the statement");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  EXPECT_EQ(Q("SELECT count(*) FROM shadow"), "1");
}

TEST_F(PostgresCapture, GeneratedAndIdentityColumnsRevert) {
  ASSERT_EQ(Q("CREATE TABLE gen (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, a int,"
              " doubled int GENERATED ALWAYS AS (a * 2) STORED);"
              "INSERT INTO gen (a) VALUES (1), (2), (3), (4)"),
            "");
  const std::string original = Q("SELECT * FROM gen ORDER BY id");
  Reviewed w = Apply("UPDATE gen SET a = a + 10 WHERE id <= 2; DELETE FROM gen WHERE id >= 3");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  EXPECT_EQ(w.preview["undoable"], true);
  EXPECT_EQ(Q("SELECT string_agg(doubled::text, ',' ORDER BY id) FROM gen"), "22,24");
  auto reverted = Revert(root_, (*w.applied)["entryId"]);
  ASSERT_TRUE(reverted) << reverted.error().Message();
  EXPECT_EQ(Q("SELECT * FROM gen ORDER BY id"), original);
}

// A sequence does not roll back with the preview: the preview says that the keys it shows
// are given at apply. A view written through an INSTEAD OF trigger says so, not that it
// lacks a key.
TEST_F(PostgresCapture, GeneratedKeysAndViewsSayWhatTheyAre) {
  ASSERT_EQ(Q("CREATE TABLE seq (id int GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, a int);"
              "INSERT INTO seq (a) VALUES (1), (2), (3);"
              "CREATE VIEW seq_v AS SELECT id, a FROM seq;"
              "CREATE FUNCTION seq_v_ins() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO seq (a) "
              "VALUES (NEW.a); RETURN NEW; END $$;"
              "CREATE TRIGGER seq_v_write INSTEAD OF INSERT ON seq_v FOR EACH ROW EXECUTE FUNCTION seq_v_ins()"),
            "");
  const std::string note = "Generated keys are given at apply, so they can differ from those shown here";
  struct Case {
    const char* sql;
    const char* reason;
    bool undoable;
  };
  const Case cases[] = {
      {"INSERT INTO seq (a) VALUES (7)", note.c_str(), true},
      {"INSERT INTO seq VALUES (50, 9)", "", true},
      {"INSERT INTO seq_v (a) VALUES (10)",
       "trigger seq_v_write (INSTEAD OF) runs in place of the statement, and its changes aren't captured", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Reviewed w = Apply(c.sql);
    const Json& s = w.preview["statements"][0];
    EXPECT_EQ(s["reason"], c.reason);
    EXPECT_EQ(s["undoable"], c.undoable);
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
  }
  EXPECT_EQ(Q("SELECT a FROM seq ORDER BY id"), "1\n2\n3\n7\n10\n9");
}

TEST_F(PostgresCapture, LargeInsertsCountWhatTheServerInserted) {
  ASSERT_EQ(Q("CREATE TABLE many (id serial PRIMARY KEY, v int)"), "");
  Reviewed w = Apply("INSERT INTO many (v) SELECT g FROM generate_series(1, 100000) g");
  const Json& s = w.preview["statements"][0];
  EXPECT_EQ(s["rowsAffected"], 100000);
  EXPECT_EQ(s["rows"].size(), 200u);
  EXPECT_EQ(s["reason"], "More than 5000 rows changed");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  EXPECT_EQ((*w.applied)["results"][0]["rowsAffected"], 100000);
  EXPECT_EQ((*w.applied)["statements"][0]["rowsAffected"], 100000);
  EXPECT_EQ(root_.Store().ListChanges(Context(), key_, 1)->at(0).summary, "INSERT many · 100000 rows");
  EXPECT_EQ(Q("SELECT count(*) FROM many"), "100000");
}

TEST_F(PostgresCapture, AfterImagesMustMatchThePreview) {
  ASSERT_EQ(Q("CREATE TABLE price (id int PRIMARY KEY, amount int);"
              "CREATE TABLE rate (id int PRIMARY KEY, pct int);"
              "INSERT INTO price VALUES (1, 100), (2, 200);"
              "INSERT INTO rate VALUES (1, 5)"),
            "");
  const std::string sql = "UPDATE price SET amount = amount + (SELECT pct FROM rate WHERE id = 1) WHERE id = 2";
  auto p = root_.Call("PreviewWrite", {key_, db_, Script(sql)});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ((*p)["statements"][0]["rows"][0]["after"]["amount"], "205");
  // The value the statement reads from another table changes: what Apply would write is
  // no longer what the preview showed.
  ASSERT_EQ(Q("UPDATE rate SET pct = 7"), "");
  auto stale = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().Message(), "brume:stale-preview Data changed since you previewed it — review again");
  EXPECT_EQ(Q("SELECT amount FROM price WHERE id = 2"), "200");

  // A trigger added since the preview changes what the write does.
  p = root_.Call("PreviewWrite", {key_, db_, Script("UPDATE price SET amount = 1 WHERE id = 1")});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ(Q("CREATE FUNCTION bump() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN UPDATE rate SET pct = pct + 1; "
              "RETURN NEW; END $$; CREATE TRIGGER price_bump AFTER UPDATE ON price FOR EACH ROW EXECUTE FUNCTION "
              "bump()"),
            "");
  stale = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Message().starts_with("brume:stale-preview"));
  EXPECT_EQ(Q("SELECT amount FROM price WHERE id = 1"), "100");
  EXPECT_EQ(Q("SELECT pct FROM rate"), "7");

  // A clock in the statement gives new values on every run; only the before-images count.
  ASSERT_EQ(Q("DROP TRIGGER price_bump ON price; ALTER TABLE price ADD COLUMN seen timestamptz"), "");
  p = root_.Call("PreviewWrite", {key_, db_, Script("UPDATE price SET seen = clock_timestamp() WHERE id = 1")});
  ASSERT_TRUE(p) << p.error().Message();
  auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
  EXPECT_TRUE(applied) << applied.error().Message();

  // The count differs from the preview's: stale, nothing changed.
  p = root_.Call("PreviewWrite", {key_, db_, Script("UPDATE price SET amount = amount + 1 WHERE amount > 0")});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ(Q("INSERT INTO price VALUES (3, 300)"), "");
  stale = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Message().starts_with("brume:stale-preview"));
  EXPECT_EQ(Q("SELECT string_agg(amount::text, ',' ORDER BY id) FROM price"), "100,200,300");
}

}  // namespace
}  // namespace brume::servicestest
