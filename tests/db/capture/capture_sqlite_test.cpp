// Row capture and revert plans on real SQLite files.
#include <gtest/gtest.h>

#include "db/capture/capture.h"
#include "db/capture/revert.h"
#include "db/sqlite/sqlite.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using testing::TempDir;

// Covers the text helpers that need no database: row keys as strings, SQL literals read back to
// values, and facts taken from type and kind names.
TEST(CaptureText, KeyStringsLiteralsAndTypes) {
  std::vector<std::string> key = {"a", "b"};
  // NULL and the empty string are different key values; if their strings were equal, two rows
  // would be taken for one.
  EXPECT_NE(KeyString({{"a", std::nullopt}, {"b", Cell("x")}}, key),
            KeyString({{"a", Cell("")}, {"b", Cell("x")}}, key));
  // Plain joining would give "abc" for both keys, so the string has to mark where one value ends.
  EXPECT_NE(KeyString({{"a", Cell("ab")}, {"b", Cell("c")}}, key),
            KeyString({{"a", Cell("a")}, {"b", Cell("bc")}}, key));
  // A key column absent from the row counts as NULL.
  EXPECT_EQ(KeyString({{"b", Cell("x")}}, key), KeyString({{"a", std::nullopt}, {"b", Cell("x")}}, key));

  struct Case {
    const char* text;
    const char* kind;
    Cell want;
  };
  // The same text can mean different values by kind: a backslash followed by n is a newline for
  // MySQL but two characters for PostgreSQL. The value with a NUL inside is built with an explicit
  // length of 3, since a C string would stop at the NUL. A leading plus is dropped and a minus
  // kept.
  const Case cases[] = {
      {"'O''Brien'", "postgres", Cell("O'Brien")},
      {"'a\\nb'", "mysql", Cell("a\nb")},
      {"'a\\nb'", "postgres", Cell("a\\nb")},
      {"\"q\"\"x\"", "mariadb", Cell("q\"x")},
      {"'\\Z\\0\\\\'", "mariadb", std::string("\x1a\0\\", 3)},
      {"+5", "sqlite", Cell("5")},
      {"-5", "sqlite", Cell("-5")},
      {"null", "postgres", std::nullopt},
      {"NULL", "mysql", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LiteralValue(c.text, c.kind), c.want) << c.text << " " << c.kind;

  // Key literals read as the session reads them.
  const SqlMode no_backslash = MySQLTextMode("mariadb", "NO_BACKSLASH_ESCAPES");
  // With backslash escapes off the path stays as written. With them on, \t and \n would turn into
  // a tab and a newline, and the key would match no row.
  EXPECT_EQ(LiteralValue(R"('C:\temp\new')", no_backslash), Cell(R"(C:\temp\new)"));
  EXPECT_EQ(LiteralValue(R"('C:\\temp')", "mariadb"), Cell(R"(C:\temp)"));
  // Both ways of writing a quote in one literal: \' gives the first and the doubled '' the second,
  // so the value is a''b.
  EXPECT_EQ(LiteralValue(R"('a\'''b')", "mysql"), Cell("a''b"));
  // MySQL keeps the backslash in \% so that the pair still works as an escape in a LIKE pattern.
  EXPECT_EQ(LiteralValue(R"('a\%')", "mysql"), Cell(R"(a\%)"));
  // The E prefix turns backslash escapes on for this one PostgreSQL literal.
  EXPECT_EQ(LiteralValue(R"(E'it\'s')", "postgres"), Cell("it's"));
  SqlMode old_strings("postgres");
  // Stands for a PostgreSQL session that reads backslashes as escapes in plain strings too, so two
  // backslashes become one.
  old_strings.backslashEscapes = true;
  EXPECT_EQ(LiteralValue(R"('a\\b')", old_strings), Cell(R"(a\b)"));

  // Types are matched by name without regard to case. bytea is not counted as binary here, unlike
  // BLOB and varbinary.
  EXPECT_TRUE(HasBinary({{"id", "integer"}, {"data", "BLOB"}}));
  EXPECT_TRUE(HasBinary({{"data", "varbinary"}}));
  EXPECT_FALSE(HasBinary({{"data", "bytea"}, {"t", "text"}}));
  EXPECT_EQ(Family("duckdb"), "sql");
  EXPECT_EQ(Family("redis"), "keyvalue");
  EXPECT_EQ(Family("mongodb"), "document");
  // A kind outside the known families gives an empty string, not a default family.
  EXPECT_EQ(Family("oracle"), "");
}

// Checks which empty fields are written as null and which are left out, then reads the record
// back.
TEST(CaptureText, JsonForms) {
  StatementChange change;
  change.sql = "DELETE FROM t WHERE id = 1";
  change.op = "delete";
  // The fields are key, before-image, after-image and restore text, in that order. A delete has no
  // after-image, and the NULL in column n must stay apart from a missing column.
  change.rows.push_back(
      RowChange{{{"id", Cell("1")}}, RowMap{{"id", Cell("1")}, {"n", std::nullopt}}, std::nullopt, ""});
  Json j = change;
  // The empty key list is written as null, not as an empty array.
  EXPECT_TRUE(j["primaryKey"].is_null());
  EXPECT_TRUE(j["rows"][0]["after"].is_null());
  EXPECT_TRUE(j["rows"][0]["before"]["n"].is_null());
  // An empty restore text is left out of the JSON altogether, while a missing after-image is
  // present as null.
  EXPECT_FALSE(j["rows"][0].contains("restore"));
  auto back = j.get<StatementChange>();
  EXPECT_EQ(back.rows.at(0).before->at("id"), Cell("1"));
  EXPECT_FALSE(back.rows.at(0).after.has_value());

  // An explicit null reads as no change set, so the request runs its SQL text.
  auto request = Json::parse(R"({"sql": "x", "changeSet": null})").get<WriteRequest>();
  EXPECT_FALSE(request.changeSet.has_value());
  request = Json::parse(R"({"sql": "", "changeSet": {"schema": "", "table": "t", "primaryKey": ["id"]}})")
                .get<WriteRequest>();
  ASSERT_TRUE(request.changeSet.has_value());
  EXPECT_EQ(request.changeSet->table, "t");
}

// Each test gets a new database file, so a test may commit without changing what another one sees.
class SQLiteCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("brume-capture");
    Config cfg;
    cfg.kind = "sqlite";
    cfg.file_path = dir_->NewFile("capture.db");
    auto c = OpenSQLite(Context::Background(), cfg);
    ASSERT_TRUE(c) << c.error().Message();
    client_ = std::move(*c);
    // The tables match the cases below: people has a plain key, loose has none, files holds a
    // BLOB, and many has 6000 rows to pass the limit of 5000.
    Exec(R"(
      CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT);
      INSERT INTO people VALUES (1, 'Ada', NULL), (2, 'Brian', 'b'), (3, 'Chloe', 'c');
      CREATE TABLE loose (name TEXT, n INT);
      INSERT INTO loose VALUES ('a', 1), ('b', 2);
      CREATE TABLE files (id INTEGER PRIMARY KEY, data BLOB);
      INSERT INTO files VALUES (1, x'00ff');
      CREATE TABLE many (id INTEGER PRIMARY KEY, v INT);
      WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 6000) INSERT INTO many SELECT n, 0 FROM s;
    )");
  }

  void Exec(std::string_view sql) {
    auto r = client_->Execute(Context::Background(), sql, 10);
    ASSERT_TRUE(r) << r.error().Message();
    // Execute can succeed as a whole while one statement carries its own error, so each result is
    // checked as well.
    for (const auto& res : *r) ASSERT_EQ(res.error, "") << res.statement;
  }

  std::string Value(std::string_view sql) {
    auto r = client_->Execute(Context::Background(), sql, 10);
    if (!r || r->empty() || r->back().rows.empty() || !r->back().rows[0][0]) return "<none>";
    return *r->back().rows[0][0];
  }

  // Runs the capture in a transaction that is committed or rolled back.
  Result<void> Run(std::string_view script, const ChangeSet* changes, Capture& out, bool commit = false) {
    auto tx = client_->BeginWrite(Context::Background());
    EXPECT_TRUE(tx);
    auto res = CaptureWrite(Context::Background(), *client_, **tx, script, changes, 10000, out);
    // A failed capture is rolled back even when commit is set, so a script that stops halfway
    // leaves nothing behind.
    if (res && commit) {
      EXPECT_TRUE((*tx)->Commit(Context::Background()));
    } else {
      EXPECT_TRUE((*tx)->Rollback(Context::Background()));
    }
    return res;
  }

  // Declared before client_ so that it is destroyed after it: the database is closed first and its
  // folder removed last.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<SqlClient> client_;
};

// One script with an update, a delete and an insert shows which images each kind of change
// carries.
TEST_F(SQLiteCapture, UpdateDeleteAndInsertImages) {
  Capture out;
  ASSERT_TRUE(
      Run("UPDATE people SET note = 'x' WHERE id IN (1, 2); DELETE FROM people WHERE id = 3;"
          "INSERT INTO people (name) VALUES ('D'), ('E'), ('F')",
          nullptr, out));
  ASSERT_EQ(out.statements.size(), 3u);
  // Changes and results have the same length here, so index 2 means the INSERT in both lists.
  ASSERT_EQ(out.results.size(), 3u);
  const auto& update = out.statements[0];
  EXPECT_EQ(update.op, "update");
  EXPECT_EQ(update.primaryKey, std::vector<std::string>{"id"});
  EXPECT_EQ(update.rowsAffected, 2);
  EXPECT_TRUE(update.undoable) << update.reason;
  ASSERT_EQ(update.rows.size(), 2u);
  // Rows 1 and 2 are checked without relying on their order; each before-image must belong to the
  // row that its key names.
  for (const auto& row : update.rows) {
    EXPECT_EQ(row.after->at("note"), Cell("x"));
    EXPECT_EQ(row.before->at("id"), row.key.at("id"));
  }
  const auto& del = out.statements[1];
  ASSERT_EQ(del.rows.size(), 1u);
  EXPECT_EQ(del.rows[0].before->at("name"), Cell("Chloe"));
  // A deleted row has no after-image, just as an inserted row has no before-image.
  EXPECT_FALSE(del.rows[0].after.has_value());
  EXPECT_TRUE(del.undoable);

  // The insert ran with RETURNING, shown to the user as a plain INSERT.
  const auto& ins = out.statements[2];
  EXPECT_EQ(ins.rowsAffected, 3);
  EXPECT_TRUE(ins.undoable) << ins.reason;
  ASSERT_EQ(ins.rows.size(), 3u);
  EXPECT_FALSE(ins.rows[0].before.has_value());
  EXPECT_EQ(ins.rows[0].after->at("name"), Cell("D"));
  const auto& shown = out.results[2];
  EXPECT_EQ(shown.statement, "INSERT INTO people (name) VALUES ('D'), ('E'), ('F')");
  EXPECT_EQ(shown.command, "INSERT");
  EXPECT_EQ(shown.rowsAffected, 3);
  EXPECT_FALSE(shown.hasRows);
  EXPECT_TRUE(shown.rows.empty());
  // Unset columns mean no result set at all, which is not the same as a result set without rows.
  EXPECT_FALSE(shown.columns.has_value());

  // Rolled back: nothing stays.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "3");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people WHERE note = 'x'"), "0");
}

// Each case is a single statement that runs but may not be undoable. The runs are rolled back, so
// the cases do not affect one another.
TEST_F(SQLiteCapture, ReasonsThatLeaveAStatementNotUndoable) {
  struct Case {
    const char* sql;
    const char* reason;
    int64_t rows_affected;
    size_t kept;
  };
  // Of the 6000 updated rows the count stays exact, but just 200 images are kept. The table
  // without a key keeps none, since nothing identifies its rows. The last case has its own
  // RETURNING and stays undoable, which is why its reason is empty.
  const Case cases[] = {
      {"UPDATE many SET v = 1", "More than 5000 rows changed", 6000, 200},
      {"UPDATE people SET id = id + 100 WHERE id = 1", "The change altered primary key values", 1, 1},
      {"UPDATE loose SET n = n + 1", "The table has no primary key", 2, 0},
      {"UPDATE files SET data = x'01' WHERE id = 1", "The table has binary columns that can't be restored", 1, 1},
      {"UPDATE people SET note = 'r' WHERE id < 3 RETURNING id", "", 2, 2},
  };
  for (const auto& c : cases) {
    Capture out;
    ASSERT_TRUE(Run(c.sql, nullptr, out)) << c.sql;
    ASSERT_EQ(out.statements.size(), 1u);
    const auto& s = out.statements[0];
    EXPECT_EQ(s.reason, c.reason) << c.sql;
    // An empty reason and undoable go together, so the flag is derived from the expected text.
    EXPECT_EQ(s.undoable, std::string(c.reason).empty()) << c.sql;
    EXPECT_EQ(s.rowsAffected, c.rows_affected) << c.sql;
    EXPECT_EQ(s.rows.size(), c.kept) << c.sql;
    // 200 kept rows occur just in the case that passes the limit, so that number also tells
    // whether truncated is expected.
    EXPECT_EQ(s.truncated, c.kept == 200) << c.sql;
  }
  // A key change keeps the before-image but finds no after-image.
  Capture out;
  // The after-image is looked up by the captured key 2, but the row now has id 50, so nothing is
  // found.
  ASSERT_TRUE(Run("UPDATE people SET id = 50 WHERE id = 2", nullptr, out));
  EXPECT_EQ(out.statements[0].rows[0].before->at("name"), Cell("Brian"));
  EXPECT_FALSE(out.statements[0].rows[0].after.has_value());
}

// A failure can come from a refused statement, an empty script, a row count that does not fit, or
// the database itself. Each has its own message.
TEST_F(SQLiteCapture, FailuresEndTheCapture) {
  Capture out;
  auto refused = Run("UPDATE people SET note = 'y' WHERE id = 1; INSERT OR IGNORE INTO people VALUES (1, 'z', NULL)",
                     nullptr, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "INSERT OR … can't be previewed or undone: INSERT OR IGNORE INTO people VALUES (1, 'z', NULL)");
  // The update before the refused statement was already captured and stays in the output, although
  // Run has rolled it back.
  EXPECT_EQ(out.statements.size(), 1u);
  // Takes the text and the kind but no client, so a caller can ask before opening a transaction.
  EXPECT_TRUE(NeedsPlainRun("INSERT OR IGNORE INTO people VALUES (1, 'z', NULL)", nullptr, "sqlite"));
  // INSERT OR REPLACE is captured, and says why it can't be undone.
  EXPECT_FALSE(NeedsPlainRun("INSERT OR REPLACE INTO people VALUES (1, 'z', NULL)", nullptr, "sqlite"));
  EXPECT_FALSE(NeedsPlainRun("SELECT 1; DELETE FROM people", nullptr, "sqlite"));

  // The output still holds the update of the refused run; clearing it lets the checks below see
  // the new run alone.
  out = {};
  auto nothing = Run("-- only a comment", nullptr, out);
  ASSERT_FALSE(nothing);
  // A script with no statement in it is an error, not a success with no changes.
  EXPECT_EQ(nothing.error().Message(), "nothing to execute");

  // A grid delete of a row that someone else already removed.
  ChangeSet gone{"", "people", {"id"}, {}, {}, {{{"id", Cell("99")}}}};
  out = {};
  // With a change set the script is empty, and the statements are built from the set. Each is
  // expected to change one row; no row has id 99, so the count is 0 and the run fails.
  auto missing = Run("", &gone, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "expected 1 row to change but 0 did — the row may have been modified or removed; nothing was "
            "committed\n\nDELETE FROM \"people\" WHERE \"id\" = '99'");
  // The failing statement is not recorded as a change.
  EXPECT_TRUE(out.statements.empty());
  EXPECT_FALSE(out.partial);

  // A statement error inside a change set carries the statement.
  ChangeSet dup{"", "people", {"id"}, {}, {{{"id", Cell("1")}, {"name", Cell("again")}}}, {}};
  out = {};
  // Id 1 is already taken by a seed row, so the insert breaks the key. The database's message
  // comes first, then a blank line and the statement.
  auto failed = Run("", &dup, out);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("UNIQUE constraint failed"), std::string::npos) << failed.error().Message();
  EXPECT_TRUE(failed.error().Message().ends_with("\n\nINSERT INTO \"people\" (\"id\", \"name\") VALUES ('1', 'again')"))
      << failed.error().Message();
}

// Builds the undo sets from a committed script, checks their order and content, then runs them and
// compares the table with its start.
TEST_F(SQLiteCapture, RevertChangeSetsUndoInReverseOrder) {
  Capture out;
  // Committed, because the undo sets run later in transactions of their own and must find these
  // changes stored.
  ASSERT_TRUE(
      Run("INSERT INTO people (id, name) VALUES (10, 'x'), (11, 'y'); DELETE FROM people WHERE id = 10;"
          "UPDATE people SET note = 'set', name = 'Ada' WHERE id = 1",
          nullptr, out, true));
  auto sets = RevertChangeSets(out.statements);
  ASSERT_TRUE(sets) << sets.error().Message();
  ASSERT_EQ(sets->size(), 3u);
  // The last statement first: the update restores only the column it changed (name kept
  // its value), and note goes back to NULL.
  ASSERT_EQ((*sets)[0].updates.size(), 1u);
  EXPECT_EQ((*sets)[0].updates[0].values, (RowMap{{"note", std::nullopt}}));
  // Then the delete is undone (row 10 inserted again), then both inserted rows deleted.
  ASSERT_EQ((*sets)[1].inserts.size(), 1u);
  EXPECT_EQ((*sets)[1].inserts[0].at("id"), Cell("10"));
  EXPECT_TRUE((*sets)[1].deletes.empty());
  // Deleting rows 10 and 11 works only after the set before it has put row 10 back. In the
  // opposite order the delete of row 10 would change 0 rows and fail.
  ASSERT_EQ((*sets)[2].deletes.size(), 2u);
  EXPECT_EQ((*sets)[2].primaryKey, std::vector<std::string>{"id"});

  std::vector<StatementChange> not_undoable = out.statements;
  // One statement that can't be undone refuses the whole list, so a script is never undone in
  // part. The statement's reason becomes the end of the message.
  not_undoable[1].undoable = false;
  not_undoable[1].reason = "The table has no primary key";
  auto refused = RevertChangeSets(not_undoable);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "this change can't be undone: The table has no primary key");
  std::vector<StatementChange> odd = {out.statements[0]};
  // An op outside the known ones is refused even though the statement is marked undoable. It has
  // no reason, so the message ends without one.
  odd[0].op = "other";
  ASSERT_FALSE(RevertChangeSets(odd));
  EXPECT_EQ(RevertChangeSets(odd).error().Message(), "this change can't be undone");

  // Running every set restores the table as it was.
  for (const auto& set : *sets) {
    Capture undo;
    // Each set is committed before the next one runs, since the next relies on its rows.
    ASSERT_TRUE(Run("", &set, undo, true)) << "set for " << set.table;
  }
  // The script left 3 + 2 - 1 = 4 rows; putting row 10 back gives 5, and deleting 10 and 11 gives
  // the first 3 again.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "3");
  EXPECT_EQ(Value("SELECT COALESCE(note, 'null') FROM people WHERE id = 1"), "null");
}

// Compares the rows as they are now with the images the script left, first untouched and then
// after outside edits.
TEST_F(SQLiteCapture, CheckRevertFindsChangedRows) {
  Capture out;
  ASSERT_TRUE(
      Run("UPDATE people SET note = 'one' WHERE id IN (1, 2); UPDATE people SET note = 'two' WHERE id = 1;"
          "DELETE FROM people WHERE id = 3",
          nullptr, out, true));
  // Runs the check in a write transaction of its own and rolls it back, so it can be called
  // repeatedly without changing the table. A failed check is reported and gives an empty list.
  auto check = [&] {
    auto tx = client_->BeginWrite(Context::Background());
    auto conflicts = CheckRevert(Context::Background(), *client_, **tx, out.statements);
    EXPECT_TRUE((*tx)->Rollback(Context::Background()));
    EXPECT_TRUE(conflicts) << conflicts.error().Message();
    return conflicts ? *conflicts : std::vector<RevertConflict>{};
  };
  // Nothing has changed since the commit: row 1 holds 'two', row 2 holds 'one' and row 3 is gone,
  // just as the script left them.
  EXPECT_TRUE(check().empty());

  // Row 1 is compared only with the later statement's image.
  Exec(
      "UPDATE people SET name = 'Ada2' WHERE id = 1; DELETE FROM people WHERE id = 2;"
      "INSERT INTO people VALUES (3, 'back', NULL)");
  auto conflicts = check();
  // Row 1 was touched by two statements but is reported once, so the four captured images give
  // three conflicts.
  ASSERT_EQ(conflicts.size(), 3u);
  // Walked from the last statement: the re-inserted row 3 first.
  EXPECT_EQ(conflicts[0].key.at("id"), Cell("3"));
  // After the delete no row was expected, so expected is empty and current holds the row that came
  // back.
  EXPECT_FALSE(conflicts[0].expected.has_value());
  EXPECT_EQ(conflicts[0].current->at("name"), Cell("back"));
  EXPECT_EQ(conflicts[1].key.at("id"), Cell("1"));
  EXPECT_EQ(conflicts[1].expected->at("note"), Cell("two"));
  EXPECT_EQ(conflicts[1].current->at("name"), Cell("Ada2"));
  EXPECT_EQ(conflicts[2].key.at("id"), Cell("2"));
  // The opposite case: the update's image is expected, but the row has been deleted since.
  EXPECT_FALSE(conflicts[2].current.has_value());
  EXPECT_EQ(conflicts[2].table, "people");
}

}  // namespace
}  // namespace brume::db
