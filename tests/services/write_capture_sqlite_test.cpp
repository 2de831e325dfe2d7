// Captures that must equal what SQLite really changed: REPLACE conflict resolution that
// deletes rows silently, keys without a declared type that keep 1 and '1' apart, and
// generated columns. Each table is compared with the sqlite3 command-line program.
#include <gtest/gtest.h>

#include "services/capture_cases.h"

namespace brume::servicestest {
namespace {

// Runs writes through preview and apply on a SQLite file and checks the outcome with the separate
// sqlite3 program. SetUp registers the file with root_, Apply writes to it through key_, and Q
// reads the same file, so both sides must agree on what is stored. Undoable writes are reverted by
// entryId and the table is compared with its earlier text; for the others the tests check the
// reason given. The last test also changes the application's own store, to make a step after the
// revert fail.
class SQLiteCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.NewFile("cap.db");
    db::Config cfg;
    cfg.kind = "sqlite";
    cfg.file_path = file_;
    key_ = root_.Open(cfg, "staging", "confirm", "lite");
  }

  // sqlite3 prints columns separated by | and one row per line, which is the form of the expected
  // table texts.
  std::string Q(const std::string& sql) { return Sqlite3(file_, sql); }
  Reviewed Apply(const std::string& sql) { return ReviewApply(root_, key_, "", sql); }

  // Declared before root_, so it is destroyed after it: the directory object outlives the one that
  // works on the file inside.
  testing::TempDir dir_{"brume-capture-sqlite"};
  std::string file_;
  WriteRoot root_;
  std::string key_;
};

TEST_F(SQLiteCapture, ReplaceConflictResolutionIsNotUndoable) {
  // In r the constraints themselves ask for replacement, so even a plain INSERT or UPDATE can
  // delete rows. In plain only the statement can ask for it.
  ASSERT_EQ(Q("CREATE TABLE r (id INTEGER PRIMARY KEY ON CONFLICT REPLACE, email TEXT UNIQUE ON CONFLICT REPLACE,"
              " name TEXT); INSERT INTO r VALUES (1, 'a@x', 'one'), (2, 'b@x', 'two');"
              "CREATE TABLE plain (id INTEGER PRIMARY KEY, email TEXT UNIQUE, name TEXT);"
              "INSERT INTO plain VALUES (1, 'a@x', 'one')"),
            "");
  const char* declared =
      "the table resolves conflicts with ON CONFLICT REPLACE, which deletes the conflicting rows without capture";
  const char* replace =
      "REPLACE deletes the existing rows that its new rows conflict with, and those can't be restored";
  struct Case {
    const char* sql;
    const char* reason;
    const char* table;  // the table afterwards
    const char* name;
    std::vector<std::string> rows;  // the preview's rows, by id: name before → after
  };
  // The cases run on from each other without a revert. In r, row 4 takes the place of row 1 and
  // then removes row 2 by taking its email. In plain, id 1 becomes 2, then 3, and the last case
  // replaces row 3 with itself, which shows as one changed row instead of a delete and an insert.
  const Case cases[] = {
      {"INSERT INTO r VALUES (4, 'a@x', 'four')",
       declared,
       "2|b@x|two\n4|a@x|four",
       "r",
       {"1: one → -", "4: - → four"}},
      {"UPDATE r SET email = 'b@x' WHERE id = 4", declared, "4|b@x|four", "r", {"4: four → four"}},
      {"INSERT OR REPLACE INTO plain VALUES (2, 'a@x', 'two')",
       replace,
       "2|a@x|two",
       "plain",
       {"1: one → -", "2: - → two"}},
      {"REPLACE INTO plain VALUES (3, 'a@x', 'three')",
       replace,
       "3|a@x|three",
       "plain",
       {"2: two → -", "3: - → three"}},
      {"INSERT OR REPLACE INTO plain (id, email, name) VALUES (3, 'c@x', 'again')",
       replace,
       "3|c@x|again",
       "plain",
       {"3: three → again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Reviewed w = Apply(c.sql);
    const Json& s = w.preview["statements"][0];
    EXPECT_EQ(w.preview["plain"], false);
    EXPECT_EQ(s["table"], c.name);
    EXPECT_EQ(s["undoable"], false);
    EXPECT_EQ(s["reason"], c.reason);
    // The UPDATE case lists only row 4, although row 2 disappears as well; that uncaptured delete
    // is what its reason tells the user about.
    EXPECT_EQ(RowImages(s, "id", "name"), c.rows);
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
    EXPECT_EQ(Q(std::string("SELECT * FROM ") + c.name + " ORDER BY id"), c.table);
    auto revert = root_.Call("PreviewRevert", {(*w.applied)["entryId"]});
    ASSERT_FALSE(revert);
    EXPECT_EQ(revert.error().Message(), std::string("this change can't be undone: ") + c.reason);
  }
}

TEST_F(SQLiteCapture, GeneratedKeysAndViewsSayWhatTheyAre) {
  ASSERT_EQ(Q("CREATE TABLE g (id INTEGER PRIMARY KEY, a INT); INSERT INTO g VALUES (1, 1);"
              "CREATE VIEW gv AS SELECT id, a FROM g;"
              "CREATE TRIGGER gv_ins INSTEAD OF INSERT ON gv BEGIN INSERT INTO g (a) VALUES (NEW.a); END"),
            "");
  const char* note = "Generated keys are given at apply, so they can differ from those shown here";
  struct Case {
    const char* sql;
    const char* reason;
  };
  // An INTEGER PRIMARY KEY that is left out or given as NULL is filled in by SQLite, so both forms
  // carry the note. An explicit 9 is fixed in advance and has no reason to show.
  const Case cases[] = {
      {"INSERT INTO g (a) VALUES (2)", note},
      {"INSERT INTO g VALUES (NULL, 3)", note},
      {"INSERT INTO g VALUES (9, 4)", ""},
      {"INSERT INTO gv (a) VALUES (5)",
       "trigger gv_ins (INSTEAD OF) runs in place of the statement, and its changes aren't captured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Reviewed w = Apply(c.sql);
    EXPECT_EQ(w.preview["statements"][0]["reason"], c.reason);
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
  }
  // The keys become 1, 2, 3, 9 and 10, so ordering by id gives the values in the order they were
  // inserted. Each value appears once, which shows that the previews left no rows behind.
  EXPECT_EQ(Q("SELECT group_concat(a) FROM (SELECT a FROM g ORDER BY id)"), "1,2,3,4,5");
}

TEST_F(SQLiteCapture, UntypedKeysKeepTheirStorageClass) {
  // With no declared type the key column converts nothing, so 1, '1' and x'31' (the byte for the
  // character 1) are three different keys that all print as 1. The extra column has no type either
  // and must keep its storage class too.
  ASSERT_EQ(Q("CREATE TABLE k (id PRIMARY KEY, v TEXT, extra);"
              "INSERT INTO k VALUES (1, 'int', 1), ('1', 'text', '1'), (x'31', 'blob', NULL), (2.5, 'real', 2)"),
            "");
  // quote writes the three keys as 1, '1' and X'31'; a plain SELECT would hide a revert that
  // restored the wrong type.
  const std::string original = Q("SELECT quote(id), v, quote(extra) FROM k ORDER BY quote(id)");
  // Several statements pick just one of the lookalike keys, so a revert that matched by printed
  // text would touch its twins. The INSERT adds 3 and '3' together, and both must go again.
  for (const char* sql :
       {"UPDATE k SET v = 'changed', extra = 'x' WHERE id = 1", "UPDATE k SET v = 'changed' WHERE id = '1'",
        "DELETE FROM k WHERE id = 1", "DELETE FROM k WHERE id = x'31'", "UPDATE k SET extra = 7 WHERE id = 2.5",
        "INSERT INTO k VALUES (3, 'new', NULL), ('3', 'new text', 3)"}) {
    SCOPED_TRACE(sql);
    Reviewed w = Apply(sql);
    ASSERT_TRUE(w.applied) << w.applied.error().Message();
    EXPECT_EQ((*w.applied)["statements"][0]["undoable"], true) << (*w.applied)["statements"][0]["reason"];
    auto reverted = Revert(root_, (*w.applied)["entryId"]);
    ASSERT_TRUE(reverted) << reverted.error().Message();
    EXPECT_EQ(Q("SELECT quote(id), v, quote(extra) FROM k ORDER BY quote(id)"), original);
  }
}

TEST_F(SQLiteCapture, GeneratedColumnsRevert) {
  // Covers both kinds of generated column, STORED and VIRTUAL. SQLite rejects explicit values for
  // either.
  ASSERT_EQ(Q("CREATE TABLE g (id INTEGER PRIMARY KEY, a INT, twice INT GENERATED ALWAYS AS (a * 2) STORED,"
              " label TEXT GENERATED ALWAYS AS ('n' || a) VIRTUAL);"
              "INSERT INTO g (id, a) VALUES (1, 1), (2, 2), (3, 3)"),
            "");
  const std::string original = Q("SELECT * FROM g ORDER BY id");
  // Undoing the DELETE means inserting row 2 again with only id and a; twice and label must come
  // from their expressions.
  Reviewed w = Apply("UPDATE g SET a = a + 10 WHERE id = 1; DELETE FROM g WHERE id = 2");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  auto reverted = Revert(root_, (*w.applied)["entryId"]);
  ASSERT_TRUE(reverted) << reverted.error().Message();
  EXPECT_EQ(Q("SELECT * FROM g ORDER BY id"), original);
}

// The revert has happened even when the change log cannot mark the original as reverted;
// the SQL log says so, since the original still offers to be reverted again.
TEST_F(SQLiteCapture, RevertThatCannotBeMarkedIsLogged) {
  ASSERT_EQ(Q("CREATE TABLE t (id INTEGER PRIMARY KEY, a INT); INSERT INTO t VALUES (1, 1)"), "");
  Reviewed w = Apply("UPDATE t SET a = 2 WHERE id = 1");
  ASSERT_TRUE(w.applied) << w.applied.error().Message();
  const int64_t entry = (*w.applied)["entryId"];
  // The trigger goes into the application's own database, not the user's file. It aborts only
  // updates that set status to reverted, so other changes to the entries still work.
  ASSERT_EQ(Sqlite3((root_.Home() / "brume.db").string(),
                    "CREATE TRIGGER refuse_mark BEFORE UPDATE OF status ON change_entries"
                    " WHEN NEW.status = 'reverted' BEGIN SELECT RAISE(ABORT, 'no marks today'); END"),
            "");
  // The call must succeed: the data is already back, and an error here would suggest that it is
  // not.
  auto reverted = Revert(root_, entry);
  ASSERT_TRUE(reverted) << reverted.error().Message();
  EXPECT_EQ(Q("SELECT * FROM t"), "1|1");
  auto logs = root_.Call("ListSQLLogs", {10});
  ASSERT_TRUE(logs) << logs.error().Message();
  ASSERT_FALSE(logs->empty());
  const Json& last = logs->back();
  // The values are written as quoted text, and the integer affinity of both columns turns '1' back
  // into a number.
  EXPECT_EQ(last["sql"], "UPDATE \"t\" SET \"a\" = '1' WHERE \"id\" = '1';") << last.dump();
  EXPECT_EQ(last["rowCount"], 1);
  // The error sits beside a row count of 1, so this log entry means that the statement ran and
  // only the marking failed.
  EXPECT_EQ(last["error"],
            "reverted, but change " + std::to_string(entry) + " could not be marked as reverted: no marks today")
      << last.dump();
}

}  // namespace
}  // namespace brume::servicestest
