// The write review on a real MariaDB 10.11: InnoDB writes captured and reverted, MyISAM
// tables previewed plainly, and a failing change set on MyISAM recorded as partial.
#include <gtest/gtest.h>

#include "db/capture/capture_client.h"
#include "db/mysql/mysql.h"
#include "db/mysql_fixture.h"
#include "services/write_fixture.h"
#include "services/write_sql.h"

namespace brume::servicestest {
namespace {

using db::mysqltest::Admin;

// These tests take writes to a MariaDB server through preview, apply and revert, and check after
// each step what the tables hold. SetUp rebuilds one database with an InnoDB and a MyISAM table,
// then opens a session whose changes must be confirmed. Requests go through the bridge under that
// session's key, while table contents are read back over an admin connection, so a check sees
// committed data rather than the session's own view. The preview id links a preview to its apply,
// and the entry id from an apply links to its revert.
class MariaDBReview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dropping the database first gives each test the same rows with ids counting from 1, whatever
    // the test before it left behind. This has to come before the session is opened, because the
    // configuration names this database.
    Admin(Server(), R"sql(
DROP DATABASE IF EXISTS brume_review;
CREATE DATABASE brume_review;
USE brume_review;
CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), qty INT) ENGINE=InnoDB;
INSERT INTO items (name, qty) VALUES ('a', 1), ('b', 2), ('c', 3);
CREATE TABLE logbook (id INT PRIMARY KEY, msg VARCHAR(50)) ENGINE=MyISAM;
INSERT INTO logbook VALUES (1, 'one'), (2, 'two');
)sql");
    cfg_.kind = "mariadb";
    cfg_.host = Server().Host();
    cfg_.port = Server().Port();
    cfg_.user = Server().User();
    cfg_.password = Server().Password();
    cfg_.database = "brume_review";
    key_ = root_.Open(cfg_, "local", "confirm", "maria");
  }

  static testing::MariaDBServer& Server() { return testing::MariaDBServer::Shared(); }
  // The admin call is given just the server, so each query has to select the database itself.
  std::string Q(const std::string& sql) { return Admin(Server(), "USE brume_review; " + sql); }

  // A failed preview is recorded without ending the test, and a null Json is returned; a fatal
  // assertion can't be used in a function that returns a value.
  Json Preview(Json request) {
    auto p = root_.Call("PreviewWrite", {key_, "", std::move(request)});
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : Json();
  }

  db::Config cfg_;
  WriteRoot root_;
  std::string key_;
};

TEST_F(MariaDBReview, InnoDBWritesAreCapturedAndReverted) {
  Json p =
      Preview(Script("INSERT INTO items (name, qty) VALUES ('d', 4), ('e', 5);\n"
                     "UPDATE items SET qty = qty * 10 WHERE name IN ('a', 'b');\n"
                     "DELETE FROM items WHERE name = 'c'"));
  EXPECT_EQ(p["plain"], false);
  EXPECT_EQ(p["undoable"], true);
  ASSERT_EQ(p["statements"].size(), 3u);
  EXPECT_EQ(p["statements"][0]["rows"][1]["after"]["name"], "e");
  // Values arrive as text, and this one is from before the multiplication: 'a' had 1 and will have
  // 10.
  EXPECT_EQ(p["statements"][1]["rows"][0]["before"]["qty"], "1");
  EXPECT_EQ(p["statements"][2]["rows"][0]["before"]["name"], "c");
  // Two inserts and one delete would leave 4 rows, so 3 shows that the preview's work was rolled
  // back.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM items"), "3");

  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(name, qty) ORDER BY name) FROM items"), "a10,b20,d4,e5");
  // A revert is a preview too: it yields its own preview id and changes the table when that id is
  // applied.
  auto revert = root_.Call("PreviewRevert", {(*applied)["entryId"]});
  ASSERT_TRUE(revert) << revert.error().Message();
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*revert)["previewId"]}));
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(CONCAT(name, qty) ORDER BY name) FROM items"), "a1,b2,c3");
}

TEST_F(MariaDBReview, MyISAMPreviewsPlainlyAndFailuresArePartial) {
  // The same text is expected in the preview, in the stored change and in the answer to an apply.
  const char* no_tx = "The table's storage engine doesn't support transactions";
  Json p = Preview(Script("UPDATE logbook SET msg = 'x' WHERE id = 1"));
  EXPECT_EQ(p["plain"], true);
  EXPECT_EQ(p["statements"][0]["reason"], no_tx);
  EXPECT_EQ(Q("SELECT msg FROM logbook WHERE id = 1"), "one");  // the preview ran nothing

  // A grid change set previews plainly too; its apply runs through the capture, and when a
  // later statement fails the earlier one has already been written.
  Json set = {{"schema", ""},         {"table", "logbook"},
              {"primaryKey", {"id"}}, {"updates", {{{"key", {{"id", "99"}}}, {"values", {{"msg", "x"}}}}}},
              {"inserts", nullptr},   {"deletes", {{{"id", "1"}}}}};
  p = Preview(Changes(set));
  EXPECT_EQ(p["plain"], true);
  ASSERT_EQ(p["statements"].size(), 2u);
  EXPECT_EQ(p["statements"][1]["reason"], no_tx);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM logbook"), "2");
  // The delete of id 1 runs first and MyISAM keeps it. The update of id 99 then matches no row and
  // fails the call, which leaves 2 - 1 = 1 row.
  auto failed = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(failed);
  // The usual wording for a failed change set would be untrue here, since the deleted row is gone.
  EXPECT_EQ(failed.error().Message().find("nothing was committed"), std::string::npos) << failed.error().Message();
  EXPECT_NE(failed.error().Message().find("changes already made stay applied"), std::string::npos);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM logbook"), "1");
  auto entry = root_.Store().ListChanges(Context(), key_, 1)->at(0);
  EXPECT_EQ(entry.status, "failed");
  EXPECT_EQ(entry.summary, "DELETE logbook · 1 row");
  auto detail = root_.Call("GetChange", {entry.id});
  ASSERT_TRUE(detail);
  // The failed update is left out of the record, which holds the one statement that took effect.
  ASSERT_EQ((*detail)["statements"].size(), 1u);
  EXPECT_EQ((*detail)["statements"][0]["reason"], no_tx);

  // A working change set on the same table applies and is recorded with the reason.
  set["updates"] = Json::array({{{"key", {{"id", "2"}}}, {"values", {{"msg", "zwei"}}}}});
  // Row 1 is already gone, so this round updates the remaining row and deletes nothing.
  set["deletes"] = nullptr;
  p = Preview(Changes(set));
  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ((*applied)["statements"][0]["reason"], no_tx);
  EXPECT_EQ(Q("SELECT msg FROM logbook WHERE id = 2"), "zwei");
}

TEST_F(MariaDBReview, UnknownStorageEnginePreviewsPlainly) {
  auto opened = db::OpenMySQL(Context(), nullptr, cfg_);
  ASSERT_TRUE(opened) << opened.error().Message();
  db::capturetest::ForwardingClient client(**opened);
  // The wrapped client makes the storage engine lookup fail. The table is really InnoDB, so the
  // plain preview below comes from the failed lookup and not from the table.
  client.transactional_failure = "information_schema is unavailable";
  EXPECT_EQ(services::PlainReason(Context(), client, "UPDATE items SET qty = 0 WHERE id = 1", nullptr),
            "Couldn't tell whether the table's storage engine supports transactions");
  // A request carries either SQL text or a change set: here text with no change set, further down
  // an empty text with one.
  services::SqlWrite op(db::WriteRequest{"UPDATE items SET qty = 0 WHERE id = 1", std::nullopt});
  auto preview = op.Preview(Context(), client);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_TRUE(preview->plain);
  EXPECT_EQ(preview->statements.at(0).reason, "Couldn't tell whether the table's storage engine supports transactions");
  EXPECT_EQ(Q("SELECT qty FROM items WHERE id = 1"), "1");

  // A grid change set follows the same rule: its rows are not taken for undoable.
  db::ChangeSet changes;
  changes.table = "items";
  changes.primaryKey = {"id"};
  // The first pair list is the key and the second the new values: qty becomes 5 where id is 1.
  changes.updates.push_back({{{"id", std::string("1")}}, {{"qty", std::string("5")}}});
  services::SqlWrite grid(db::WriteRequest{"", changes});
  auto grid_preview = grid.Preview(Context(), client);
  ASSERT_TRUE(grid_preview) << grid_preview.error().Message();
  ASSERT_EQ(grid_preview->statements.size(), 1u);
  EXPECT_FALSE(grid_preview->statements[0].undoable);
  EXPECT_EQ(grid_preview->statements[0].reason,
            "Couldn't tell whether the table's storage engine supports transactions");
  EXPECT_EQ(Q("SELECT qty FROM items WHERE id = 1"), "1");
}

// A trigger or stored routine may write to a table without transactions, which no rollback
// undoes: in a database holding such tables, those writes are not run to preview them.
TEST_F(MariaDBReview, PreviewsNeverLeaveChangesInTablesWithoutTransactions) {
  // The writes under test name InnoDB tables but reach others indirectly: the trigger adds to
  // audit_m, fdel deletes from tm and fmem inserts into mem. The insert ignores duplicates, so
  // calling fmem for several rows doesn't fail on the repeated key 7.
  Q("CREATE TABLE t2 (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB;"
    "INSERT INTO t2 VALUES (1, 'a'), (2, 'b');"
    "CREATE TABLE audit_m (id INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(20)) ENGINE=MyISAM;"
    "CREATE TABLE tm (id INT PRIMARY KEY) ENGINE=MyISAM;"
    "INSERT INTO tm VALUES (1), (2), (3);"
    "CREATE TABLE mem (id INT PRIMARY KEY) ENGINE=MEMORY;"
    "CREATE TRIGGER t2_audit AFTER UPDATE ON t2 FOR EACH ROW INSERT INTO audit_m (what) VALUES ('update');"
    "CREATE FUNCTION fdel() RETURNS INT MODIFIES SQL DATA BEGIN DELETE FROM tm WHERE id = 1; RETURN 1; END;"
    "CREATE FUNCTION fmem() RETURNS INT MODIFIES SQL DATA BEGIN INSERT IGNORE INTO mem VALUES (7); RETURN 1; END");
  const std::string locked = root_.Open(cfg_, "local", "locked", "maria-locked");
  struct Case {
    const char* sql;
    size_t statements;
  };
  // In order: a trigger's write, a function in an update's condition, a function in a delete's
  // condition, and a function called from a SELECT that looks like a read.
  const Case cases[] = {
      {"UPDATE t2 SET v = 'x' WHERE id = 1", 1},
      {"UPDATE t2 SET v = 'y' WHERE id = 2 AND fdel() = 1", 1},
      {"DELETE FROM items WHERE id = fmem()", 1},
      {"DO 1; SELECT fdel()", 2},
  };
  for (const Case& c : cases) {
    auto p = root_.Call("PreviewWrite", {locked, "", Script(c.sql)});
    ASSERT_TRUE(p) << c.sql << ": " << p.error().Message();
    EXPECT_EQ((*p)["plain"], true) << c.sql;
    EXPECT_EQ((*p)["undoable"], false) << c.sql;
    ASSERT_EQ((*p)["statements"].size(), c.statements) << c.sql << ": " << p->dump();
    EXPECT_NE((*p)["statements"][0]["reason"], "") << c.sql;
    // Any run would leave a lasting mark, such as a row in audit_m or tm down to 2. The counts are
    // checked after each case so that a failure points to its statement.
    EXPECT_EQ(Q("SELECT COUNT(*) FROM audit_m"), "0") << c.sql;
    EXPECT_EQ(Q("SELECT COUNT(*) FROM tm"), "3") << c.sql;
    EXPECT_EQ(Q("SELECT COUNT(*) FROM mem"), "0") << c.sql;
    EXPECT_EQ(Q("SELECT GROUP_CONCAT(v ORDER BY id) FROM t2"), "a,b") << c.sql;
  }

  // Approved, the write runs once, with everything its trigger does.
  auto p = root_.Call("PreviewWrite", {locked, "", Script(cases[0].sql)});
  ASSERT_TRUE(p) << p.error().Message();
  auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  // Five previews and one apply on the locked connection ask for authentication once in total.
  EXPECT_EQ(root_.Auth().Reasons().size(), 1u);
  EXPECT_EQ(Q("SELECT GROUP_CONCAT(v ORDER BY id) FROM t2"), "x,b");
  // One updated row fires the trigger once, so a single audit row shows that the write ran at
  // apply and not during the preview as well.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM audit_m"), "1");
  // The write was previewed as not undoable, so its entry can't be reverted.
  EXPECT_FALSE(root_.Call("PreviewRevert", {(*applied)["entryId"]}));
}

}  // namespace
}  // namespace brume::servicestest
