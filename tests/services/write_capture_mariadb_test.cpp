// Captures that must equal what MariaDB really changed: LIMIT without ORDER BY, values the
// server prints inexactly (FLOAT) or as bytes (BIT), large inserts, and upserts. Each table
// is compared with the mariadb command-line client after the revert.
#include <gtest/gtest.h>

#include "db/mysql_fixture.h"
#include "db/server_config.h"
#include "services/capture_cases.h"

namespace brume::servicestest {
namespace {

using db::mysqltest::Admin;

// Runs writes through preview and apply on a shared MariaDB server and checks the captured rows,
// the reason and the undoable flag against what a separate client reads back. A test builds its
// tables with Q, sends the write under test through Apply, and passes the entryId of the applied
// result on to a revert or a revert preview. Where undo is expected, the table's text must match
// what it was before the write. The helpers share the brume_cap database, root_ and key_, which
// SetUp prepares.
class MariaDBCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is shared between tests, so the database is dropped first; tables left by an
    // earlier run would make the CREATE TABLE statements fail.
    Admin(Server(), "DROP DATABASE IF EXISTS brume_cap; CREATE DATABASE brume_cap;");
    key_ = root_.Open(db::ServerConfig(Server(), "mariadb", "brume_cap"), "local", "confirm", "maria");
  }

  static testing::MariaDBServer& Server() { return testing::MariaDBServer::Shared(); }
  // Statements that return no rows give an empty string, which is why the tests compare their
  // setup scripts with "".
  std::string Q(const std::string& sql) { return MariaDBCli(Server(), "brume_cap", sql); }
  Reviewed Apply(const std::string& sql) { return ReviewApply(root_, key_, "", sql); }

  WriteRoot root_;
  std::string key_;
};

TEST_F(MariaDBCapture, LimitWithoutOrderCapturesTheRowsTheServerChose) {
  // v falls as id rises: the first two rows by the index on v are 6 and 5, by the primary key 1
  // and 2. A capture that assumes one order while the server uses the other would record the wrong
  // rows.
  ASSERT_EQ(Q("CREATE TABLE lim2 (id INT PRIMARY KEY, v VARCHAR(10), KEY (v)) ENGINE=InnoDB;"
              "INSERT INTO lim2 VALUES (1, 'f'), (2, 'e'), (3, 'd'), (4, 'c'), (5, 'b'), (6, 'a')"),
            "");
  const std::string original = Q("SELECT * FROM lim2 ORDER BY id");
  // Each pass ends with a revert, so all three statements start from the same six rows.
  for (const char* sql : {"DELETE FROM lim2 WHERE v LIKE '%' LIMIT 2", "UPDATE lim2 SET v = 'z' LIMIT 2",
                          "UPDATE lim2 SET v = CONCAT(v, '!') WHERE v LIKE '%' LIMIT 2"}) {
    SCOPED_TRACE(sql);
    Reviewed w = Apply(sql);
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
    const Json& s = (*w.applied)["statements"][0];
    EXPECT_EQ(s["undoable"], true) << s["reason"];
    ASSERT_EQ(s["rows"].size(), 2u);
    // Without this, a write that did nothing would also pass the comparison after the revert.
    EXPECT_NE(Q("SELECT * FROM lim2 ORDER BY id"), original);
    auto reverted = Revert(root_, (*w.applied)["entryId"]);
    ASSERT_TRUE(reverted) << reverted.error().Message();
    EXPECT_EQ(Q("SELECT * FROM lim2 ORDER BY id"), original);
  }
  // Rows the server matched but left as they were cannot be told apart from rows it did not
  // match: the count check says so.
  Reviewed same = Apply("UPDATE lim2 SET v = v LIMIT 2");
  ASSERT_TRUE(same.applied) << same.applied.error().Message();
  EXPECT_EQ(same.preview["statements"][0]["reason"], "the database changed 2 rows, the preview read 0");
  EXPECT_EQ(same.preview["statements"][0]["undoable"], false);
}

TEST_F(MariaDBCapture, FloatsAreComparedExactly) {
  ASSERT_EQ(Q("CREATE TABLE fl (id INT PRIMARY KEY, f FLOAT) ENGINE=InnoDB; INSERT INTO fl VALUES (1, 1.5)"), "");
  Reviewed w = Apply("UPDATE fl SET f = 5 WHERE id = 1");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  // Printed with six digits this is still 5; the revert must not overwrite it.
  ASSERT_EQ(Q("UPDATE fl SET f = 5.0000003 WHERE id = 1"), "");
  // Calls PreviewRevert directly because the conflict itself is under test. A conflict is a
  // successful result with an empty previewId, so there is nothing to hand to ApplyWrite.
  auto revert = root_.Call("PreviewRevert", {(*w.applied)["entryId"]});
  ASSERT_TRUE(revert) << revert.error().Message();
  ASSERT_EQ((*revert)["conflicts"].size(), 1u);
  EXPECT_EQ((*revert)["previewId"], "");
  // The server does the comparison, since selecting f would print 5 for both 5 and 5.0000003.
  EXPECT_EQ(Q("SELECT f > 5 FROM fl"), "1") << "the later value stays";

  // Put back exactly as the write left it, the revert restores 1.5.
  ASSERT_EQ(Q("UPDATE fl SET f = 5 WHERE id = 1"), "");
  // The earlier preview with the conflict did not use the entry up: the same entryId reverts once
  // the row matches its after-image again.
  auto reverted = Revert(root_, (*w.applied)["entryId"]);
  ASSERT_TRUE(reverted) << reverted.error().Message();
  EXPECT_EQ(Q("SELECT f FROM fl"), "1.5");
}

TEST_F(MariaDBCapture, BitFieldsRestore) {
  // As bytes, b'101' is the control character 5 and b'1000001' is the letter A, so neither would
  // survive being treated as a printed number. Row 3 adds a NULL.
  ASSERT_EQ(Q("CREATE TABLE bits (id INT PRIMARY KEY, b BIT(8), c BIT(1)) ENGINE=InnoDB;"
              "INSERT INTO bits VALUES (1, b'101', 1), (2, b'1000001', 0), (3, NULL, 1)"),
            "");
  // BIN turns the bits into readable digits, 101 for the first b, and leaves NULL as NULL, so the
  // text comparison covers both.
  const std::string original = Q("SELECT id, BIN(b), BIN(c) FROM bits ORDER BY id");
  // Two statements in one script share one entry, so a single revert has to undo the update and
  // both deletes.
  Reviewed w = Apply("UPDATE bits SET b = b'11110000', c = 0 WHERE id = 1; DELETE FROM bits WHERE id >= 2");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  // Images hold bit literals without leading zeros: the BIT(8) value reads b'101', not
  // b'00000101'.
  EXPECT_EQ(w.preview["statements"][0]["rows"][0]["before"]["b"], "b'101'");
  EXPECT_EQ(w.preview["statements"][0]["rows"][0]["after"]["b"], "b'11110000'");
  auto reverted = Revert(root_, (*w.applied)["entryId"]);
  ASSERT_TRUE(reverted) << reverted.error().Message();
  EXPECT_EQ(Q("SELECT id, BIN(b), BIN(c) FROM bits ORDER BY id"), original);
}

TEST_F(MariaDBCapture, LargeInsertsCountWhatTheServerInserted) {
  ASSERT_EQ(Q("CREATE TABLE many (id INT AUTO_INCREMENT PRIMARY KEY, v INT) ENGINE=InnoDB"), "");
  // seq_1_to_100000 is a virtual table of MariaDB's Sequence engine with one row per integer, so
  // one short statement inserts 100000 rows.
  Reviewed w = Apply("INSERT INTO many (v) SELECT seq FROM seq_1_to_100000");
  const Json& s = w.preview["statements"][0];
  // The count must be the server's full number even though the change is past the 5000 row limit
  // named in the reason.
  EXPECT_EQ(s["rowsAffected"], 100000);
  EXPECT_EQ(s["reason"], "More than 5000 rows changed");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  EXPECT_EQ((*w.applied)["results"][0]["rowsAffected"], 100000);
  EXPECT_EQ(root_.Store().ListChanges(Context(), key_, 1)->at(0).summary, "INSERT many · 100000 rows");
  EXPECT_EQ(Q("SELECT COUNT(*) FROM many"), "100000");
}

TEST_F(MariaDBCapture, UpsertsAreCapturedButNotUndoable) {
  // A new row can collide on id or on email, and the cases below use both.
  ASSERT_EQ(Q("CREATE TABLE up (id INT PRIMARY KEY, email VARCHAR(20) UNIQUE, name VARCHAR(20)) ENGINE=InnoDB;"
              "INSERT INTO up VALUES (1, 'a@x', 'one'), (2, 'b@x', 'two')"),
            "");
  struct Case {
    const char* sql;
    const char* reason;
    const char* after;              // the table afterwards
    std::vector<std::string> rows;  // the preview's rows, by id: name before → after
  };
  // The cases build on each other and are not reverted, so their order matters. The first replaces
  // row 1 with row 4 through the email a@x, the second meets row 2 through b@x, and the third
  // meets row 4, which exists only because of the first.
  const Case cases[] = {
      {"REPLACE INTO up VALUES (4, 'a@x', 'four')",
       "REPLACE deletes the existing rows that its new rows conflict with, and those can't be restored",
       "2\tb@x\ttwo\n4\ta@x\tfour",
       {"1: one → -", "4: - → four"}},
      {"INSERT INTO up VALUES (5, 'b@x', 'five') ON DUPLICATE KEY UPDATE name = 'dup'",
       "ON DUPLICATE KEY UPDATE changes existing rows that conflict with the new ones, and those can't be restored",
       "2\tb@x\tdup\n4\ta@x\tfour",
       {"2: two → dup"}},
      {"INSERT INTO up (id, email, name) VALUES (4, 'z@x', 'new') ON DUPLICATE KEY UPDATE name = 'odku'",
       "ON DUPLICATE KEY UPDATE changes existing rows that conflict with the new ones, and those can't be restored",
       "2\tb@x\tdup\n4\ta@x\todku",
       {"4: four → odku"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Reviewed w = Apply(c.sql);
    const Json& s = w.preview["statements"][0];
    EXPECT_EQ(w.preview["plain"], false);
    EXPECT_EQ(s["op"], "insert");
    EXPECT_EQ(s["table"], "up");
    EXPECT_EQ(s["undoable"], false);
    EXPECT_EQ(s["reason"], c.reason);
    EXPECT_EQ(RowImages(s, "id", "name"), c.rows);
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
    // Apply records its own images, and they must equal those the preview showed.
    EXPECT_EQ(RowImages((*w.applied)["statements"][0], "id", "name"), c.rows);
    EXPECT_EQ(Q("SELECT * FROM up ORDER BY id"), c.after);
    auto revert = root_.Call("PreviewRevert", {(*w.applied)["entryId"]});
    // A change that can't be undone is refused with an error, unlike a conflict, which comes back
    // as a result.
    ASSERT_FALSE(revert);
    EXPECT_EQ(revert.error().Message(), std::string("this change can't be undone: ") + c.reason);
  }
}

}  // namespace
}  // namespace brume::servicestest
