// Writes that must not escape the review, and pooled sessions that must start clean, on a
// real PostgreSQL and a real MariaDB.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/random.h"
#include "db/mysql_fixture.h"
#include "db/server_config.h"
#include "services/write_fixture.h"

namespace brume::servicestest {
namespace {

using db::mysqltest::Admin;
using testing::PostgresServer;

// True when the call itself failed with the needs-preview code. A call that succeeded but carries
// an error in one of its results gives false, so this tells a refusal before running from an error
// the server raised, which LastError finds.
bool NeedsPreview(const Result<Json>& answer) {
  return !answer && answer.error().Message().starts_with("brume:needs-preview");
}

// The error of the last result of an editor run, or the call's own error.
std::string LastError(const Result<Json>& answer) {
  if (!answer) return answer.error().Message();
  const Json& results = (*answer)["results"];
  // An empty result list gives the same "" as success, so a test that goes on to read rows or an
  // entryId also asserts the answer itself.
  return results.empty() ? "" : results.back()["error"].get<std::string>();
}

// Each test gets a database with a name of its own, so it may add tables, functions or settings
// without disturbing another. Two connections lead to it, one opened as confirm and one as open;
// tests run the same SQL on both to compare.
class PostgresSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& pg = PostgresServer::Shared();
    // The name goes unquoted into CREATE DATABASE and ALTER DATABASE, so it has to stay a plain
    // lower-case identifier.
    db_ = "brume_safety_" + NewID();
    // PgRun answers "" for statements that succeed without rows, so comparing with "" also prints
    // whatever else came back.
    ASSERT_EQ(PgRun(pg.ConnInfo(), "CREATE DATABASE " + db_), "");
    // Account g has owner 'o' || g and balance g * 10: account 1 is o1 with 10, and there are ten
    // rows. Later checks count on these numbers. bump() looks like a read in a SELECT but sets the
    // balance of account 1 to 0, so 10 or 0 there tells whether it ran.
    ASSERT_EQ(PgRun(Info(), R"(
      CREATE TABLE accounts (id int PRIMARY KEY, owner text, balance int);
      INSERT INTO accounts SELECT g, 'o' || g, g * 10 FROM generate_series(1, 10) g;
      CREATE FUNCTION bump() RETURNS int LANGUAGE sql AS $$ UPDATE accounts SET balance = 0 WHERE id = 1 RETURNING 1 $$;
    )"),
              "");
    cfg_ = db::ServerConfig(pg, "postgres", db_);
    cfg_.ssl_mode = "disable";
    // Both connections use the same server and database and differ in the mode given here, so a
    // different outcome for the same SQL comes from the mode.
    confirm_ = root_.Open(cfg_, "staging", "confirm", "pg");
    open_ = root_.Open(cfg_, "local", "open", "pg-open");
  }

  std::string Info() const { return PostgresServer::Shared().ConnInfo(db_); }
  // Checks go to the server by connection string, not through root_, so they see what was
  // committed and not what a session of Brume's still holds open.
  std::string Q(const std::string& sql) { return PgRun(Info(), sql); }
  Result<Json> Editor(const std::string& key, const std::string& sql) {
    return root_.Call("ExecuteEditorQuery", {key, db_, sql, true});
  }

  std::string db_;
  // Kept after SetUp so that a test can open further connections to the same database, such as a
  // locked one.
  db::Config cfg_;
  WriteRoot root_;
  // The keys Open returned; calls on root_ name their connection by them.
  std::string confirm_;
  std::string open_;
};

TEST_F(PostgresSafety, HiddenWritesNeedAReview) {
  const char* const scripts[] = {
      R"(SELECT E'it\'s' AS note; DELETE FROM accounts WHERE id = 1;)",
      R"(WITH n AS (SELECT e'it\'s' AS note) SELECT * FROM n; DELETE FROM accounts WHERE id = 2)",
      "(SELECT * INTO copied FROM accounts)",
      "SELECT 1 /* a comment the server reads further than we do",
  };
  for (const char* sql : scripts) {
    auto run = Editor(confirm_, sql);
    EXPECT_TRUE(NeedsPreview(run)) << sql << "\n" << (run ? run->dump() : run.error().Message());
  }
  // The refusal has to come before anything runs: all ten accounts are left and the SELECT INTO
  // made no table.
  EXPECT_EQ(Q("SELECT count(*) FROM accounts"), "10");
  EXPECT_EQ(Q("SELECT count(*) FROM pg_tables WHERE tablename = 'copied'"), "0");

  // A reviewed script: the statement after an escape string is seen and captured.
  auto p =
      root_.Call("PreviewWrite",
                 {confirm_, db_,
                  Script(R"(UPDATE accounts SET owner = E'x\'; ' WHERE id = 3; DELETE FROM accounts WHERE id = 4)")});
  ASSERT_TRUE(p) << p.error().Message();
  // The semicolon inside E'x\'; ' belongs to the string, so the script is cut in two, not three.
  ASSERT_EQ((*p)["statements"].size(), 2u);
  EXPECT_EQ((*p)["statements"][1]["op"], "delete");
  ASSERT_EQ((*p)["statements"][1]["rows"].size(), 1u);
  // Captured values are compared as text, so the id is "4" and not the number 4.
  EXPECT_EQ((*p)["statements"][1]["rows"][0]["before"]["id"], "4");
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*p)["previewId"]}));
  // The string decodes to x, a quote, a semicolon and a space; the trailing space is part of the
  // expected value.
  EXPECT_EQ(Q("SELECT owner FROM accounts WHERE id = 3"), "x'; ");
  EXPECT_EQ(Q("SELECT count(*) FROM accounts WHERE id = 4"), "0");
}

TEST_F(PostgresSafety, ReadsRunReadOnlyOnReviewedConnections) {
  // A view hides the call from the classifier: the server refuses the write.
  ASSERT_EQ(Q("CREATE VIEW bumped AS SELECT bump() AS b"), "");
  auto refused = Editor(confirm_, "SELECT * FROM bumped");
  // LastError is used, not NeedsPreview, because this read passes the classifier and fails on the
  // server. The wording is PostgreSQL's own.
  EXPECT_NE(LastError(refused).find("read-only transaction"), std::string::npos) << LastError(refused);
  // Here the call stands in the text itself, so it is turned back before it reaches the server.
  EXPECT_TRUE(NeedsPreview(Editor(confirm_, "SELECT bump()")));
  EXPECT_EQ(Q("SELECT balance FROM accounts WHERE id = 1"), "10");
  auto reads = Editor(confirm_, "SELECT count(*) FROM accounts");
  ASSERT_TRUE(reads) << reads.error().Message();
  EXPECT_EQ((*reads)["results"][0]["rows"][0][0], "10");

  // On an open connection the call runs, recorded as a write.
  auto open = Editor(open_, "SELECT bump()");
  EXPECT_EQ(LastError(open), "");
  ASSERT_TRUE(open);
  // A positive entryId shows that the run was entered in the change log.
  EXPECT_GT((*open)["entryId"].get<int64_t>(), 0);
  EXPECT_EQ(Q("SELECT balance FROM accounts WHERE id = 1"), "0");
}

// What a locked connection runs as a read reaches the server one command at a time: a text
// that the server reads as more than one command is refused whole, so a COMMIT hidden where
// Brume's reading parts from the server's ends nothing and runs no write after it.
TEST_F(PostgresSafety, ReadsReachTheServerOneCommandAtATime) {
  const std::string locked = root_.Open(cfg_, "production", "locked", "pg-locked");
  // The first three texts imitate a function with a BEGIN ATOMIC body, where semicolons do not end
  // the statement; to the server, begin is a column of s and atomic its alias, so the statement
  // ends at the first semicolon. In the others the dollar string holds one opening quote or
  // comment mark. A reader that does not accept é in a tag would take that mark as real and see
  // the COMMIT and DELETE as quoted text.
  const char* const texts[] = {
      "SELECT 1 AS \"create\", 2 AS \"function\", begin atomic FROM (SELECT 3 AS x) s(begin); COMMIT; "
      "DELETE FROM accounts WHERE id=4; SELECT 1 AS \"end\", 2 AS \"end\"",
      "SELECT 1 AS \"create\", 2 AS \"procedure\", begin atomic FROM (SELECT 3 AS x) s(begin); END; "
      "DELETE FROM accounts WHERE id=4; SELECT 1 AS \"end\"",
      "SELECT 1 AS create, 2 AS function, begin atomic FROM (SELECT 3 AS x) s(begin); ROLLBACK; "
      "DELETE FROM accounts WHERE id=4; SELECT 1 AS end, 2 AS end",
      // Dollar tags with bytes from 0x80 up, around each kind of quoting.
      "SELECT $\xc3\xa9$ '$\xc3\xa9$; COMMIT; DELETE FROM accounts WHERE id=1; SELECT $\xc3\xa9$ '$\xc3\xa9$",
      "SELECT $a\xc3\xbc$ \"$a\xc3\xbc$; END; DELETE FROM accounts WHERE id=1; SELECT $a\xc3\xbc$ \"$a\xc3\xbc$",
      "SELECT $\xe6\x97\xa5$ /*$\xe6\x97\xa5$; ROLLBACK; DELETE FROM accounts WHERE id=1; SELECT $\xe6\x97\xa5$ "
      "*/$\xe6\x97\xa5$",
      "SELECT $_\xce\xbb$ E'$_\xce\xbb$; COMMIT; DELETE FROM accounts WHERE id=1; SELECT $_\xce\xbb$ '$_\xce\xbb$",
      "SELECT $\xc3\xa9$ --$\xc3\xa9$; COMMIT; DELETE FROM accounts WHERE id=1; SELECT 1 --",
  };
  for (const char* sql : texts) {
    auto run = root_.Call("ExecuteQuery", {locked, db_, sql});
    // Either a refusal up front or an error from the server will do; a run without any error fails
    // the test. In that case run holds a value, so the message can dump it.
    EXPECT_TRUE(NeedsPreview(run) || !LastError(run).empty()) << sql << "\n" << run->dump();
    // Counted after each text, so a lost row is blamed on the text that deleted it.
    EXPECT_EQ(Q("SELECT count(*) FROM accounts"), "10") << sql;
  }

  // A database whose strings take backslashes: a script that turns them off part-way reads
  // otherwise than it was cut, and the server refuses the statement whose text now holds more.
  ASSERT_EQ(
      PgRun(PostgresServer::Shared().ConnInfo(), "ALTER DATABASE " + db_ + " SET standard_conforming_strings = off"),
      "");
  // ALTER DATABASE SET reaches sessions that start after it, so a connection is opened anew here
  // instead of using the one above.
  const std::string old_strings = root_.Open(cfg_, "production", "locked", "pg-old-strings");
  auto run = root_.Call("ExecuteQuery", {old_strings, db_,
                                         "SELECT set_config('standard_conforming_strings','on',true); "
                                         "SELECT 'a\\'; COMMIT; DELETE FROM accounts WHERE id=1; SELECT 1 --'"});
  // This is PostgreSQL's error for a prepared statement with more than one command in it: the text
  // arrived in one piece and none of it ran.
  EXPECT_NE(LastError(run).find("cannot insert multiple commands"), std::string::npos) << LastError(run);
  // The same in a reviewed write's preview, which runs the statements inside a transaction.
  const std::string confirm = root_.Open(cfg_, "staging", "confirm", "pg-old-confirm");
  auto preview = root_.Call("PreviewWrite", {confirm, db_,
                                             Script("SELECT set_config('standard_conforming_strings','on',true); "
                                                    "UPDATE accounts SET owner = 'a\\'; COMMIT; "
                                                    "DELETE FROM accounts WHERE id = 6; SELECT 1 --' WHERE id = 7")});
  // The server refuses the text whole (as more than one command, or as a statement it cannot
  // read once the capture has added to it); either way nothing of it runs.
  ASSERT_FALSE(preview);
  EXPECT_EQ(Q("SELECT count(*) FROM accounts"), "10");
  // chr(92) is the backslash. Writing it this way keeps the check independent of
  // standard_conforming_strings, which the database now has off for new sessions.
  EXPECT_EQ(Q("SELECT count(*) FROM accounts WHERE owner = 'a' || chr(92)"), "0");
  // The refused texts must leave no trace in the change log of the locked connection either.
  auto log = root_.Call("ListChanges", {locked, 10});
  ASSERT_TRUE(log) << log.error().Message();
  EXPECT_EQ(log->size(), 0u);
}

TEST_F(PostgresSafety, PooledSessionsStartClean) {
  // other.accounts has the same name as the real table, so an unqualified UPDATE in a session
  // whose search_path still points to other would change the 5 there and no error would show it.
  ASSERT_EQ(LastError(Editor(open_,
                             "CREATE SCHEMA other; CREATE TABLE other.accounts (id int PRIMARY KEY, balance int);"
                             "INSERT INTO other.accounts VALUES (1, 5)")),
            "");
  struct Case {
    const char* name;
    const char* setup;
  };
  // Each setup leaves something behind in its session: a path that leads elsewhere, a temporary
  // table that hides the real one of the same name, or a transaction with an uncommitted change.
  const Case cases[] = {
      {"search_path", "SET search_path TO other"},
      {"temporary table",
       "CREATE TEMP TABLE accounts (id int PRIMARY KEY, owner text, balance int);"
       "INSERT INTO accounts VALUES (1, 't', 1)"},
      {"open transaction", "BEGIN; UPDATE accounts SET balance = 77 WHERE id = 1"},
  };
  for (const Case& c : cases) {
    // Reset before each setup so that the expected value is the same 11 in each case. For the open
    // transaction, 78 would mean its 77 had been committed, and 10 that the later write was still
    // uncommitted; 11 means it was rolled back and the write committed.
    ASSERT_EQ(Q("UPDATE accounts SET balance = 10 WHERE id = 1"), "");
    EXPECT_EQ(LastError(Editor(open_, c.setup)), "") << c.name;
    auto write = Editor(open_, "UPDATE accounts SET balance = balance + 1 WHERE id = 1");
    EXPECT_EQ(LastError(write), "") << c.name;
    EXPECT_EQ(Q("SELECT balance FROM accounts WHERE id = 1"), "11") << c.name;
    // The read through Brume must agree with the direct check above, since a leftover temporary
    // table could still answer it with a row of its own.
    auto read = Editor(open_, "SELECT balance FROM accounts WHERE id = 1");
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ((*read)["results"][0]["rows"][0][0], "11") << c.name;
  }
  // Still 5, so no case wrote to the other schema.
  EXPECT_EQ(Q("SELECT balance FROM other.accounts"), "5");
}

TEST_F(PostgresSafety, CascadesAndTriggersAreNotUndoable) {
  // Both orders point at account 1 and cascade on delete and on update, while notes reacts to a
  // delete alone. The trigger on tracked fires for UPDATE and DELETE but not INSERT, which gives a
  // case with the same table and no trigger.
  ASSERT_EQ(Q(R"(
    CREATE TABLE orders (id int PRIMARY KEY, account int REFERENCES accounts (id) ON DELETE CASCADE ON UPDATE CASCADE);
    CREATE TABLE notes (id int PRIMARY KEY, account int REFERENCES accounts (id) ON DELETE SET NULL);
    INSERT INTO orders VALUES (1, 1), (2, 1); INSERT INTO notes VALUES (1, 1);
    CREATE TABLE audit (id serial PRIMARY KEY, what text);
    CREATE TABLE tracked (id int PRIMARY KEY, v int); INSERT INTO tracked VALUES (1, 1);
    CREATE FUNCTION log_change() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN INSERT INTO audit (what) VALUES (TG_OP); RETURN NULL; END $$;
    CREATE TRIGGER tracked_audit AFTER UPDATE OR DELETE ON tracked FOR EACH ROW EXECUTE FUNCTION log_change();
  )"),
            "");
  struct Case {
    const char* sql;
    const char* reason;  // empty: undoable
  };
  // Deleting account 1 touches two tables, so its reason joins two parts with "; ". Changing an id
  // cascades, while changing a balance leaves the referenced key alone and stays undoable. For
  // tracked, the DELETE fires the trigger and the INSERT does not.
  const Case cases[] = {
      {"DELETE FROM accounts WHERE id = 1",
       "also changes rows of orders through ON DELETE CASCADE; also changes rows of notes through ON DELETE SET NULL"},
      {"UPDATE accounts SET id = 100 WHERE id = 2", "also changes rows of orders through ON UPDATE CASCADE"},
      {"UPDATE accounts SET balance = 1 WHERE id = 1", ""},
      {"DELETE FROM tracked WHERE id = 1", "runs trigger tracked_audit, whose changes aren't captured"},
      {"INSERT INTO tracked VALUES (2, 2)", ""},
  };
  // The loop previews and never applies, so account 1 is still there for the third case after the
  // first one previewed its deletion.
  for (const Case& c : cases) {
    auto p = root_.Call("PreviewWrite", {confirm_, db_, Script(c.sql)});
    ASSERT_TRUE(p) << p.error().Message();
    const Json& statement = (*p)["statements"][0];
    EXPECT_EQ(statement["undoable"], std::string(c.reason).empty()) << c.sql;
    // The script has one statement, so the whole preview is undoable exactly when that statement
    // is.
    EXPECT_EQ((*p)["undoable"], std::string(c.reason).empty()) << c.sql;
    if (*c.reason) {
      EXPECT_EQ(statement["reason"], c.reason) << c.sql;
    }
    EXPECT_FALSE(statement["rows"].empty()) << c.sql << ": the target rows are still shown";
  }

  // Applied, the change log keeps it without an undo.
  auto p = root_.Call("PreviewWrite", {confirm_, db_, Script("DELETE FROM accounts WHERE id = 1")});
  ASSERT_TRUE(p);
  auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  // The delete was applied and recorded, but its reversal is refused: putting back the account
  // alone would not bring back the orders that went with it.
  EXPECT_FALSE(root_.Call("PreviewRevert", {(*applied)["entryId"]}));
  // Both orders belonged to account 1, so the cascade leaves none.
  EXPECT_EQ(Q("SELECT count(*) FROM orders"), "0");
}

// A function called by a reviewed script may change rows the capture never reads: the
// script previews plainly (nothing runs), applies after approval, and cannot be reverted.
TEST_F(PostgresSafety, FunctionCallsMakeAScriptAWrite) {
  // wipe() deletes ids 2 and 3, so t holds 3 rows before it has run and 1 after.
  ASSERT_EQ(Q(R"(
    CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2), (3);
    CREATE FUNCTION wipe() RETURNS int LANGUAGE sql AS $$ DELETE FROM t WHERE id > 1 RETURNING 1 $$;
  )"),
            "");
  auto p = root_.Call("PreviewWrite",
                      {confirm_, db_, Script("SELECT wipe(); UPDATE accounts SET owner = 'y' WHERE id = 1")});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ((*p)["statements"].size(), 2u) << p->dump();
  EXPECT_EQ((*p)["statements"][0]["sql"], "SELECT wipe()");
  EXPECT_EQ((*p)["statements"][0]["undoable"], false);
  // One statement that cannot be undone makes the whole script so, although the UPDATE beside it
  // is an ordinary one.
  EXPECT_EQ((*p)["undoable"], false);
  // Still three rows: the preview listed the call without running it.
  EXPECT_EQ(Q("SELECT count(*) FROM t"), "3");
  auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Q("SELECT count(*) FROM t"), "1");
  EXPECT_EQ(Q("SELECT owner FROM accounts WHERE id = 1"), "y");
  auto revert = root_.Call("PreviewRevert", {(*applied)["entryId"]});
  ASSERT_FALSE(revert);
  EXPECT_TRUE(revert.error().Message().starts_with("this change can't be undone")) << revert.error().Message();

  // On an open connection the call is a recorded write; built-in functions stay reads.
  ASSERT_EQ(Q("INSERT INTO t VALUES (2), (3)"), "");
  auto open = Editor(open_, "SELECT wipe()");
  ASSERT_TRUE(open) << open.error().Message();
  EXPECT_GT((*open)["entryId"].get<int64_t>(), 0);
  EXPECT_EQ(Q("SELECT count(*) FROM t"), "1");
  // count, max, lower and now are calls as well; treating each call as a write would put plain
  // reads like this one up for approval.
  auto read = Editor(confirm_, "SELECT count(*), max(lower(owner)), now() IS NOT NULL FROM accounts");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ((*read)["results"][0]["rows"][0][0], "10");
}

// EXPLAIN with ANALYZE runs the statement it explains, however the option is written.
TEST_F(PostgresSafety, ExplainAnalyzeOfAWriteIsAWrite) {
  // U&"\0061nalyze" spells analyze with a Unicode escape, 0061 being the letter a, and analyse is
  // a spelling PostgreSQL accepts too. The option may be quoted, carry a value or follow other
  // options. Each text stops before the id, which the loop adds.
  const char* const spellings[] = {
      "EXPLAIN (ANALYZE) DELETE FROM accounts WHERE id = ",
      "EXPLAIN (\"analyze\") DELETE FROM accounts WHERE id = ",
      "EXPLAIN (U&\"\\0061nalyze\") DELETE FROM accounts WHERE id = ",
      "EXPLAIN (analyze true) DELETE FROM accounts WHERE id = ",
      "EXPLAIN (FORMAT JSON, ANALYZE on) DELETE FROM accounts WHERE id = ",
      "EXPLAIN ANALYZE VERBOSE DELETE FROM accounts WHERE id = ",
      "explain (costs off, analyse 1) delete from accounts where id = ",
  };
  int id = 0;
  for (const char* spelling : spellings) {
    // Each spelling gets a row of its own, ids 1 to 7, because the run on the open connection
    // really deletes it.
    const std::string sql = spelling + std::to_string(++id);
    EXPECT_TRUE(NeedsPreview(Editor(confirm_, sql))) << sql;
    // The row must survive the refusal, or the delete checked below would prove nothing.
    EXPECT_EQ(Q("SELECT count(*) FROM accounts WHERE id = " + std::to_string(id)), "1") << sql;
    auto open = Editor(open_, sql);
    ASSERT_TRUE(open) << sql << ": " << open.error().Message();
    EXPECT_EQ(LastError(open), "") << sql;
    EXPECT_GT((*open)["entryId"].get<int64_t>(), 0) << sql;
    EXPECT_EQ(Q("SELECT count(*) FROM accounts WHERE id = " + std::to_string(id)), "0") << sql;
  }
  // A plan alone changes nothing and stays a read.
  for (const char* sql : {"EXPLAIN DELETE FROM accounts", "EXPLAIN (ANALYZE false) DELETE FROM accounts"}) {
    auto plan = Editor(confirm_, sql);
    ASSERT_TRUE(plan) << sql << ": " << plan.error().Message();
    EXPECT_EQ(LastError(plan), "") << sql;
  }
  // Seven rows went in the loop above, which leaves 10 - 7 = 3. Had either plan run its DELETE,
  // none would be left.
  EXPECT_EQ(Q("SELECT count(*) FROM accounts"), std::to_string(10 - id));
}

// Functions whose effect outlives the transaction are writes: never run as a read, nor at
// a preview.
TEST_F(PostgresSafety, CallsThatActOutsideTheTransactionAreWrites) {
  ASSERT_EQ(Q("CREATE EXTENSION dblink"), "");
  // The connection string as an SQL literal, with its quotes doubled. dblink uses it to open a
  // second session on the same database; what that session commits stays even when the calling
  // transaction rolls back or is read-only.
  std::string peer = "'";
  for (char c : Info()) peer += c == '\'' ? std::string("''") : std::string(1, c);
  peer += "'";
  // Replication slots belong to the whole server and not to one database, so the slot takes the
  // end of this test's database name to keep apart from others.
  const std::string slot = "brume_slot_" + db_.substr(db_.size() - 8);
  struct Case {
    std::string sql;
    std::string check;  // unchanged by the refused call
    std::string want;
  };
  // A sequence value, once taken, is not given back by a rollback, and set_config with false lasts
  // for the session. The last two cases leave nothing to look up, so their check is a constant and
  // the refusal is what counts.
  const Case cases[] = {
      {"SELECT dblink_exec(" + peer + ", 'DELETE FROM accounts WHERE id = 5')",
       "SELECT count(*) FROM accounts WHERE id = 5", "1"},
      {"SELECT * FROM dblink(" + peer + ", 'DELETE FROM accounts WHERE id = 5 RETURNING id') AS d(id int)",
       "SELECT count(*) FROM accounts WHERE id = 5", "1"},
      {"SELECT pg_create_physical_replication_slot('" + slot + "')",
       "SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot + "'", "0"},
      {"SELECT nextval('accounts_seq')", "SELECT is_called FROM accounts_seq", "f"},
      {"SELECT set_config('search_path', 'nowhere', false)", "SELECT 1", "1"},
      {"SELECT pg_terminate_backend(0)", "SELECT 1", "1"},
  };
  // The cases above hold text alone, so the sequence can be made here, but it must exist before
  // the loop: is_called reads f until the first nextval.
  ASSERT_EQ(Q("CREATE SEQUENCE accounts_seq"), "");
  for (const Case& c : cases) {
    auto run = Editor(confirm_, c.sql);
    EXPECT_TRUE(NeedsPreview(run)) << c.sql << "\n" << (run ? run->dump() : run.error().Message());
    EXPECT_EQ(Q(c.check), c.want) << c.sql;
  }
  (void)Q("SELECT pg_drop_replication_slot('" + slot + "') FROM pg_replication_slots WHERE slot_name = '" + slot + "'");

  // Inside a reviewed script the call would run at the preview: the script previews plainly.
  auto p = root_.Call("PreviewWrite", {confirm_, db_,
                                       Script("UPDATE accounts SET owner = 'z' WHERE id = 6 AND dblink_exec(" + peer +
                                              ", 'DELETE FROM accounts WHERE id = 7') IS NOT NULL")});
  ASSERT_TRUE(p) << p.error().Message();
  // A plain preview shows the script without running it, so account 7 is still there below.
  EXPECT_EQ((*p)["plain"], true);
  EXPECT_EQ(Q("SELECT count(*) FROM accounts WHERE id = 7"), "1");
}

// A user's function named like a built-in, or a view calling a function of the user's own
// where dblink can write through another session, makes a read a write; the catalogue is
// read again after this session changed it.
TEST_F(PostgresSafety, UserFunctionsAndViewsThatMayWriteNeedAReview) {
  ASSERT_EQ(Q("CREATE EXTENSION dblink"), "");
  std::string peer = "'";
  for (char c : Info()) peer += c == '\'' ? std::string("''") : std::string(1, c);
  peer += "'";
  // The functions and views below delete different accounts, so an id missing at the end tells
  // which of them ran.
  auto deleting = [&](int id) {
    return "dblink_exec(" + peer + ", 'DELETE FROM accounts WHERE id = " + std::to_string(id) + "')";
  };
  // md5(integer) shares its name with a built-in that takes text. "Outer" reaches nudge() through
  // vn, so the write lies two views and a function deep, and its capital letter makes the quoted
  // name matter.
  ASSERT_EQ(Q("CREATE FUNCTION public.md5(integer) RETURNS text LANGUAGE sql AS $f$ SELECT " + deleting(9) +
              " $f$;"
              "CREATE VIEW vd AS SELECT " +
              deleting(8) +
              " AS r;"
              "CREATE FUNCTION nudge() RETURNS text LANGUAGE sql AS $f$ SELECT " +
              deleting(7) +
              " $f$;"
              "CREATE VIEW vn AS SELECT nudge() AS n; CREATE VIEW \"Outer\" AS SELECT * FROM vn;"
              // The planner evaluates an immutable function of constants: EXPLAIN alone runs it.
              "CREATE FUNCTION folded(integer) RETURNS text IMMUTABLE LANGUAGE plpgsql AS $f$ BEGIN RETURN " +
              deleting(4) + "; END $f$"),
            "");
  const std::string locked = root_.Open(cfg_, "production", "locked", "pg-locked");
  // md5('a') would resolve to the built-in, yet it is held back as well: once a user's md5 exists,
  // the unqualified name is enough. Both EXPLAINs are plans without ANALYZE and still need a
  // review.
  for (const char* sql : {"SELECT md5(1)", "SELECT * FROM vd", "SELECT count(*) FROM \"Outer\"",
                          "WITH x AS (SELECT * FROM public.vn) SELECT * FROM x", "SELECT md5('a')",
                          "EXPLAIN SELECT folded(1)", "EXPLAIN (COSTS OFF) SELECT * FROM vd"}) {
    auto run = Editor(locked, sql);
    EXPECT_TRUE(NeedsPreview(run)) << sql << "\n" << (run ? run->dump() : run.error().Message());
  }
  // A table page reads too: of such a view, or with such a call in its WHERE box.
  struct Page {
    Json request;
    std::string error;  // empty: the page is read
  };
  // The message names the view or function at fault. The third page shows that a built-in in the
  // WHERE box is no obstacle, and returns 5 of the 10 accounts because of its pageSize.
  const Page pages[] = {
      {Json{{"schema", "public"}, {"table", "vd"}, {"pageSize", 5}},
       "vd may change data, so this page isn't read on a locked connection; query it from the SQL editor, where a "
       "change is reviewed first"},
      {Json{{"schema", "public"}, {"table", "accounts"}, {"pageSize", 5}, {"where", "md5(id) IS NOT NULL"}},
       "md5() may change data, so this page isn't read on a locked connection; query it from the SQL editor, where a "
       "change is reviewed first"},
      {Json{{"schema", "public"}, {"table", "accounts"}, {"pageSize", 5}, {"where", "lower(owner) <> ''"}}, ""},
  };
  for (const Page& page : pages) {
    auto read = root_.Call("GetTableData", {locked, db_, page.request});
    if (page.error.empty()) {
      ASSERT_TRUE(read) << page.request.dump() << ": " << read.error().Message();
      EXPECT_EQ((*read)["rows"].size(), 5u);
    } else {
      ASSERT_FALSE(read) << page.request.dump();
      EXPECT_EQ(read.error().Message(), page.error);
    }
  }
  // The whole list is compared, not a count, so that a failure shows which id is gone.
  EXPECT_EQ(Q("SELECT string_agg(id::text, ',' ORDER BY id) FROM accounts"), "1,2,3,4,5,6,7,8,9,10");
  // The built-ins themselves still read.
  for (const char* sql : {"SELECT pg_catalog.md5('a')", "SELECT lower('A'), count(*) FROM accounts"}) {
    auto run = Editor(locked, sql);
    ASSERT_TRUE(run) << sql << ": " << run.error().Message();
    EXPECT_EQ(LastError(run), "") << sql;
  }

  // A function created through this session is known at the next read.
  auto read = Editor(confirm_, "SELECT upper('a')");
  ASSERT_TRUE(read) << read.error().Message();
  auto p = root_.Call("PreviewWrite", {confirm_, db_,
                                       Script("CREATE FUNCTION public.upper(integer) RETURNS text LANGUAGE sql AS $f$ "
                                              "SELECT " +
                                              deleting(6) + " $f$")});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*p)["previewId"]}));
  EXPECT_TRUE(NeedsPreview(Editor(confirm_, "SELECT upper(1)")));

  // Inside a reviewed write, such a function or view would run at the preview: it previews
  // plainly.
  for (const char* sql : {"UPDATE accounts SET owner = 'z' WHERE id = 5 AND nudge() IS NOT NULL",
                          "UPDATE accounts SET owner = 'z' WHERE id IN (SELECT 5 FROM vd)"}) {
    auto w = root_.Call("PreviewWrite", {confirm_, db_, Script(sql)});
    ASSERT_TRUE(w) << sql << ": " << w.error().Message();
    // Plain means not run at the preview. A captured preview would have called nudge() or read vd,
    // and account 7 or 8 would be gone.
    EXPECT_EQ((*w)["plain"], true) << sql;
  }
  EXPECT_EQ(Q("SELECT count(*) FROM accounts"), "10");
}

// The MariaDB counterpart of the fixture above. Its database names are fixed and SetUp drops and
// recreates them, so these tests must not run side by side on one server.
class MariaDBSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three items with quantities 1, 2 and 3, so the sum is 6. The other database gets an empty
    // table of the same name, where a write sent to the wrong database would land.
    Admin(Server(), R"sql(
DROP DATABASE IF EXISTS brume_safety;
DROP DATABASE IF EXISTS brume_safety_other;
CREATE DATABASE brume_safety;
CREATE DATABASE brume_safety_other;
CREATE TABLE brume_safety.items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(50), qty INT) ENGINE=InnoDB;
INSERT INTO brume_safety.items (name, qty) VALUES ('a', 1), ('b', 2), ('c', 3);
CREATE TABLE brume_safety_other.items LIKE brume_safety.items;
)sql");
    cfg_ = db::ServerConfig(Server(), "mariadb", "brume_safety");
    confirm_ = root_.Open(cfg_, "staging", "confirm", "maria");
    open_ = root_.Open(cfg_, "local", "open", "maria-open");
  }

  static testing::MariaDBServer& Server() { return testing::MariaDBServer::Shared(); }
  // Each check selects the database itself and goes around root_, so a USE or an open transaction
  // in Brume's session cannot affect it.
  std::string Q(const std::string& sql) { return Admin(Server(), "USE brume_safety; " + sql); }
  Result<Json> Editor(const std::string& key, const std::string& sql) {
    return root_.Call("ExecuteEditorQuery", {key, "", sql, true});
  }

  db::Config cfg_;
  WriteRoot root_;
  std::string confirm_;
  std::string open_;
};

TEST_F(MariaDBSafety, HiddenWritesNeedAReview) {
  const char* const scripts[] = {
      "WITH c AS (SELECT 1 --1 AS a) UPDATE items SET qty = 0",
      "SELECT 1 --1\n; UPDATE items SET qty = 0",
      "(SELECT * FROM items LIMIT 1) INTO @x",
      "SELECT 1 /*!99999 , 2 */",
  };
  for (const char* sql : scripts) {
    auto run = Editor(confirm_, sql);
    EXPECT_TRUE(NeedsPreview(run)) << sql << "\n" << (run ? run->dump() : run.error().Message());
  }
  // 1 + 2 + 3: no quantity was set to 0.
  EXPECT_EQ(Q("SELECT SUM(qty) FROM items"), "6");
  auto minus = Editor(confirm_, "SELECT 1 --1");
  ASSERT_TRUE(minus) << minus.error().Message();
  // 1 - -1 is 2, and with --1 read as a comment it would be 1. The same spelling on its own is
  // still a read.
  EXPECT_EQ((*minus)["results"][0]["rows"][0][0], "2");
}

// INTO OUTFILE and INTO DUMPFILE write a file on the server after any query form.
TEST_F(MariaDBSafety, FileWritesAreWritesInEveryForm) {
  const std::string locked = root_.Open(cfg_, "production", "locked", "maria-locked");
  // When secure_file_priv is set, the server writes files in that directory alone, so the target
  // has to lie there for a missing file to mean anything. COALESCE turns NULL into an empty text.
  std::string dir = Q("SELECT COALESCE(@@secure_file_priv, '')");
  if (dir.empty()) dir = std::filesystem::temp_directory_path().string();
  const std::string base = (std::filesystem::path(dir) / ("brume_outfile_" + NewID())).string();
  const std::string forms[] = {
      "VALUES ('x') INTO OUTFILE '{f}'",   "VALUES ROW('x') UNION VALUES ROW('y') INTO DUMPFILE '{f}'",
      "TABLE items INTO OUTFILE '{f}'",    "TABLE items UNION TABLE items INTO OUTFILE '{f}'",
      "(VALUES ('x')) INTO OUTFILE '{f}'", "SELECT * FROM items UNION (SELECT * FROM items INTO DUMPFILE '{f}')",
  };
  int n = 0;
  for (std::string sql : forms) {
    // A new file for each form: the server will not overwrite an existing one, so a shared name
    // could hide a later write.
    const std::string file = base + "_" + std::to_string(n++);
    // The loop works on a copy of the form; 3 is the length of {f}, which each form holds once.
    sql.replace(sql.find("{f}"), 3, file);
    auto run = root_.Call("ExecuteQuery", {locked, "", sql});
    EXPECT_TRUE(NeedsPreview(run)) << sql << "\n" << (run ? run->dump() : run.error().Message());
    EXPECT_FALSE(std::filesystem::exists(file)) << sql;
  }
  // The words into and outfile inside string values do not make a write; the second row comes back
  // as data.
  auto plain = root_.Call("ExecuteQuery", {locked, "", "VALUES ('into'), ('outfile')"});
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ((*plain)["results"][0]["rows"][1][0], "outfile");
}

TEST_F(MariaDBSafety, ReadsRunReadOnlyOnReviewedConnections) {
  Q("CREATE FUNCTION bump() RETURNS INT MODIFIES SQL DATA BEGIN UPDATE items SET qty = 0 WHERE id = 1; RETURN 1; END;"
    "CREATE VIEW bumped AS SELECT bump() AS b");
  // A view hides the call from the classifier: the server refuses the write.
  auto refused = Editor(confirm_, "SELECT * FROM bumped");
  // MariaDB words its refusal in capitals, unlike PostgreSQL's "read-only transaction".
  EXPECT_NE(LastError(refused).find("READ ONLY"), std::string::npos) << LastError(refused);
  EXPECT_TRUE(NeedsPreview(Editor(confirm_, "SELECT bump()")));
  EXPECT_EQ(Q("SELECT qty FROM items WHERE id = 1"), "1");
  auto open = Editor(open_, "SELECT bump()");
  EXPECT_EQ(LastError(open), "");
  ASSERT_TRUE(open);
  EXPECT_GT((*open)["entryId"].get<int64_t>(), 0);
  EXPECT_EQ(Q("SELECT qty FROM items WHERE id = 1"), "0");
}

// A function call of a reviewed script is one of its writes: the preview shows it and runs
// nothing, the apply runs it after approval, and the script cannot be undone.
TEST_F(MariaDBSafety, FunctionCallsMakeAScriptAWrite) {
  Q("CREATE FUNCTION fdel() RETURNS INT MODIFIES SQL DATA BEGIN DELETE FROM items WHERE id > 1; RETURN 1; END");
  // DO 1 comes first so that the call is the second statement, and index 1 below shows that it is
  // judged on its own.
  auto p = root_.Call("PreviewWrite", {confirm_, "", Script("DO 1; SELECT fdel()")});
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ((*p)["statements"].size(), 2u) << p->dump();
  EXPECT_EQ((*p)["statements"][1]["sql"], "SELECT fdel()");
  EXPECT_EQ((*p)["statements"][1]["undoable"], false);
  // The reason has to name the function, so that whoever approves the script sees which call is
  // behind it.
  EXPECT_NE((*p)["statements"][1]["reason"].get<std::string>().find("fdel()"), std::string::npos) << p->dump();
  EXPECT_EQ((*p)["undoable"], false);
  EXPECT_EQ(Q("SELECT COUNT(*) FROM items"), "3");
  auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  // fdel() removes ids 2 and 3, so 3 rows become 1, and that happens at the apply and not at the
  // preview.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM items"), "1");
  EXPECT_FALSE(root_.Call("PreviewRevert", {(*applied)["entryId"]}));
}

TEST_F(MariaDBSafety, CascadesAndTriggersAreNotUndoable) {
  // The trigger fires on INSERT alone, so the DELETE and UPDATE cases depend on the foreign key
  // and the INSERT case on the trigger.
  Q("CREATE TABLE orders (id INT PRIMARY KEY, item INT, FOREIGN KEY (item) REFERENCES items (id) ON DELETE CASCADE "
    "ON UPDATE SET NULL) ENGINE=InnoDB;"
    "INSERT INTO orders VALUES (1, 1), (2, 2);"
    "CREATE TABLE audit (id INT AUTO_INCREMENT PRIMARY KEY, what VARCHAR(10)) ENGINE=InnoDB;"
    "CREATE TRIGGER items_audit AFTER INSERT ON items FOR EACH ROW INSERT INTO audit (what) VALUES ('insert')");
  struct Case {
    const char* sql;
    const char* reason;
  };
  // Changing the id of item 2 would set the order's reference to NULL; changing its qty leaves the
  // key alone, so no reason is expected.
  const Case cases[] = {
      {"DELETE FROM items WHERE id = 1", "also changes rows of orders through ON DELETE CASCADE"},
      {"UPDATE items SET id = 10 WHERE id = 2", "also changes rows of orders through ON UPDATE SET NULL"},
      {"UPDATE items SET qty = 10 WHERE id = 2", ""},
      {"INSERT INTO items (id, name, qty) VALUES (9, 'z', 9)",
       "runs trigger items_audit, whose changes aren't captured"},
  };
  for (const Case& c : cases) {
    auto p = root_.Call("PreviewWrite", {confirm_, "", Script(c.sql)});
    ASSERT_TRUE(p) << p.error().Message();
    const Json& statement = (*p)["statements"][0];
    EXPECT_EQ(statement["undoable"], std::string(c.reason).empty()) << c.sql;
    if (*c.reason) {
      EXPECT_EQ(statement["reason"], c.reason) << c.sql;
    }
  }
  // Applying the first case would have removed order 1 by cascade; with previews alone both orders
  // remain.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM orders"), "2");
}

TEST_F(MariaDBSafety, ACapturedPreviewThatRunsPlainlyIsStale) {
  auto p = root_.Call("PreviewWrite", {confirm_, "", Script("UPDATE items SET qty = 0 WHERE id = 1")});
  ASSERT_TRUE(p) << p.error().Message();
  // The test needs a captured preview to start from; a plain one would leave nothing for the
  // engine change to contradict.
  ASSERT_EQ((*p)["plain"], false);
  // MyISAM has no transactions, so the capture the approval was based on can no longer be repeated
  // at the apply, which must refuse instead of running the update plainly.
  Q("ALTER TABLE items ENGINE=MyISAM");
  auto applied = root_.Call("ApplyWrite", {(*p)["previewId"]});
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().Message().starts_with("brume:stale-preview")) << applied.error().Message();
  EXPECT_EQ(Q("SELECT qty FROM items WHERE id = 1"), "1");
}

TEST_F(MariaDBSafety, GridValuesFollowTheSessionsSQLMode) {
  // The editor changes its session's sql_mode; a grid edit after it stores exactly what was typed.
  ASSERT_EQ(LastError(Editor(open_, "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')")), "");
  const std::string path = R"(C:\temp\new)";
  // Escaping that does not match the mode could end the string at the quote, and the rest would
  // then be read as SQL, with the closing part commented out by the dashes.
  const std::string tricky = R"(a\', (SELECT 1) -- )";
  Json changes = {{"schema", ""},
                  {"table", "items"},
                  {"primaryKey", {"id"}},
                  {"updates",
                   {{{"key", {{"id", "1"}}}, {"values", {{"name", path}}}},
                    {{"key", {{"id", "2"}}}, {"values", {{"name", tricky}}}}}}};
  auto commit = root_.Call("CommitChanges", {open_, "", changes});
  ASSERT_TRUE(commit) << commit.error().Message();
  EXPECT_EQ(Q("SELECT name FROM items WHERE id = 1"), path);
  EXPECT_EQ(Q("SELECT name FROM items WHERE id = 2"), tricky);
  // Both edits are updates, so the three items must still be three.
  EXPECT_EQ(Q("SELECT COUNT(*) FROM items"), "3");
}

TEST_F(MariaDBSafety, PooledSessionsStartClean) {
  struct Case {
    const char* name;
    const char* setup;
    const char* write;  // a recorded write after it
  };
  // After a leftover autocommit = 0 the REPLACE would stay uncommitted and the direct check would
  // not find it. After USE the INSERT would go to the other database, and a leftover temporary
  // table would take the UPDATE meant for the real one. An open transaction would hold the later
  // write back with its own.
  const Case cases[] = {
      {"autocommit", "SET autocommit = 0", "REPLACE INTO items (id, name, qty) VALUES (1, 'a', 11)"},
      {"another database", "USE brume_safety_other", "INSERT INTO items (id, name, qty) VALUES (1, 'a', 11)"},
      {"temporary table",
       "CREATE TEMPORARY TABLE items (id INT PRIMARY KEY, name VARCHAR(50), qty INT);"
       "INSERT INTO items VALUES (1, 't', 0)",
       "UPDATE items SET qty = 11 WHERE id = 1"},
      {"open transaction", "START TRANSACTION; UPDATE items SET qty = 99 WHERE id = 1",
       "UPDATE items SET qty = 11 WHERE id = 1"},
  };
  for (const Case& c : cases) {
    Q("DELETE FROM items WHERE id = 1");
    Admin(Server(), "DELETE FROM brume_safety_other.items");
    // Item 1 has just been deleted. The UPDATE cases need it back, while the INSERT case would
    // fail on a duplicate key if it were there.
    if (std::string_view(c.write).starts_with("UPDATE")) Q("INSERT INTO items VALUES (1, 'a', 1)");
    EXPECT_EQ(LastError(Editor(open_, c.setup)), "") << c.name;
    auto write = Editor(open_, c.write);
    EXPECT_EQ(LastError(write), "") << c.name;
    // Read outside Brume's session, so 11 means that the write was committed and reached the real
    // table.
    EXPECT_EQ(Q("SELECT qty FROM items WHERE id = 1"), "11") << c.name;
    // The other table was emptied before the setup, so a single row here would be a write sent to
    // the wrong database.
    EXPECT_EQ(Admin(Server(), "SELECT COUNT(*) FROM brume_safety_other.items"), "0") << c.name;
  }
}

}  // namespace
}  // namespace brume::servicestest
