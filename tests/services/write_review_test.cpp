// The write review through the bound methods on real SQLite files: previews, apply, the
// change log, reverts, protection levels, approval and the life of a preview.
#include <gtest/gtest.h>

#include <thread>

#include "db/sqlite/sqlite.h"
#include "services/write_fixture.h"
#include "services/write_pipeline.h"

namespace brume::servicestest {
namespace {

const char* kUpsertReason = "Upserts (ON CONFLICT / ON DUPLICATE KEY) can't be previewed or undone";

// Runs the bound methods through root_ on a fresh SQLite file per test, while other_ looks at the
// same file from outside. Since other_ is a separate connection, Value sees what was committed and
// not what a preview did inside its own transaction.
class WriteReview : public ::testing::Test {
 protected:
  // cfg_ has to be complete before the open, because the tests hand the same cfg_ to root_.Open to
  // reach this file. Row 1 starts with a NULL note so that captures and reverts must carry NULL
  // through.
  void SetUp() override {
    cfg_.kind = "sqlite";
    cfg_.file_path = dir_.NewFile("shop.db");
    auto made = db::OpenSQLite(Context(), cfg_);
    ASSERT_TRUE(made) << made.error().Message();
    other_ = std::move(*made);
    Exec(R"(
      CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT);
      INSERT INTO people VALUES (1, 'Ada', NULL), (2, 'Brian', 'b'), (3, 'Chloe', 'c');
    )");
  }

  // Another connection to the same file, behind the session's back.
  void Exec(std::string_view sql) {
    // A script can return successfully while one of its statements carries an error, so both
    // levels are checked. A failed ASSERT leaves this helper but doesn't stop the calling test.
    auto r = other_->Execute(Context(), sql, 10);
    ASSERT_TRUE(r) << r.error().Message();
    for (const auto& res : *r) ASSERT_EQ(res.error, "") << res.statement;
  }
  std::string Value(std::string_view sql) {
    auto r = other_->Execute(Context(), sql, 10);
    if (!r || r->empty() || r->back().rows.empty()) return "<none>";
    return r->back().rows[0][0].value_or("NULL");
  }

  // A failed preview marks the test as failed and returns a null Json, so the test goes on and
  // later lookups of its fields find null.
  Json Preview(const std::string& key, Json request) {
    auto p = root_.Call("PreviewWrite", {key, "", std::move(request)});
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : Json();
  }

  std::vector<store::ChangeEntry> Entries(const std::string& key) {
    auto list = root_.Store().ListChanges(Context(), key, 100);
    EXPECT_TRUE(list);
    return list ? *list : std::vector<store::ChangeEntry>{};
  }

  // Members are destroyed in reverse order, so root_ and other_ are gone before dir_. Keep dir_
  // first, or the directory object would end while connections to its file are still open.
  testing::TempDir dir_{"brume-writes-sqlite"};
  db::Config cfg_;
  std::unique_ptr<db::SqlClient> other_;
  WriteRoot root_;
};

TEST_F(WriteReview, PreviewApplyRecordAndRevert) {
  // The level is given explicitly because a local connection with an empty protection would be
  // "open".
  std::string key = root_.Open(cfg_, "local", "confirm");
  Json p = Preview(key, Script("UPDATE people SET note = 'x' WHERE id = 1"));
  std::string id = p["previewId"];
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(p["connName"], "shop");
  EXPECT_EQ(p["kind"], "sqlite");
  EXPECT_EQ(p["protection"], "confirm");
  EXPECT_EQ(p["requiresAuth"], false);
  EXPECT_EQ(p["authFallback"], false);
  EXPECT_EQ(p["plain"], false);
  EXPECT_EQ(p["undoable"], true);
  EXPECT_EQ(p["conflicts"], Json::array());
  ASSERT_EQ(p["statements"].size(), 1u);
  EXPECT_TRUE(p["statements"][0]["rows"][0]["before"]["note"].is_null());
  EXPECT_EQ(p["statements"][0]["rows"][0]["after"]["note"], "x");
  // The preview already reported "x" as the after-image, yet the file still holds NULL: the new
  // values are worked out without committing them.
  EXPECT_EQ(Value("SELECT COALESCE(note, 'NULL') FROM people WHERE id = 1"), "NULL");

  auto applied = root_.Call("ApplyWrite", {id});
  ASSERT_TRUE(applied) << applied.error().Message();
  int64_t entry = (*applied)["entryId"];
  EXPECT_GT(entry, 0);
  EXPECT_EQ((*applied)["results"][0]["rowsAffected"], 1);
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 1"), "x");
  // A successful apply uses up the preview id. A second call gets the same answer as an expired
  // preview, so a repeated click can't run the script again.
  auto again = root_.Call("ApplyWrite", {id});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "brume:preview-expired This preview expired — review the change again");

  auto list = root_.Call("ListChanges", {key, 10});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["summary"], "UPDATE people · 1 row");
  EXPECT_EQ((*list)[0]["status"], "applied");
  EXPECT_EQ((*list)[0]["source"], "editor");
  EXPECT_EQ((*list)[0]["protection"], "confirm");
  EXPECT_EQ((*list)[0]["undoable"], true);
  auto detail = root_.Call("GetChange", {entry});
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["sql"], "UPDATE people SET note = 'x' WHERE id = 1");
  EXPECT_EQ((*detail)["connKey"], key);
  EXPECT_EQ((*detail)["statements"].size(), 1u);

  auto revert = root_.Call("PreviewRevert", {entry});
  ASSERT_TRUE(revert) << revert.error().Message();
  EXPECT_EQ((*revert)["revertOf"], entry);
  // The reverse statement comes from the captured before-image and sets just the changed column.
  // The key is written as the text '1', which still matches because SQLite applies the integer
  // affinity of id in the comparison.
  EXPECT_EQ((*revert)["statements"][0]["sql"], "UPDATE \"people\" SET \"note\" = NULL WHERE \"id\" = '1'");
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 1"), "x");
  // A revert goes through the same ApplyWrite as an edit; PreviewRevert by itself left the note at
  // "x".
  auto reverted = root_.Call("ApplyWrite", {(*revert)["previewId"]});
  ASSERT_TRUE(reverted) << reverted.error().Message();
  int64_t revert_entry = (*reverted)["entryId"];
  EXPECT_EQ(Value("SELECT COALESCE(note, 'NULL') FROM people WHERE id = 1"), "NULL");

  auto entries = Entries(key);
  // Entries come newest first. The pair is linked in both directions, revertOf on the new entry
  // and revertedBy on the old one, and the old entry's "reverted" status goes with the refusal of
  // a second revert below.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, revert_entry);
  EXPECT_EQ(entries[0].source, "revert");
  EXPECT_EQ(entries[0].revertOf, entry);
  EXPECT_EQ(entries[1].status, "reverted");
  EXPECT_EQ(entries[1].revertedBy, revert_entry);
  auto twice = root_.Call("PreviewRevert", {entry});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "this change was already reverted");

  // A revert is itself an applied change that can be undone.
  auto redo = root_.Call("PreviewRevert", {revert_entry});
  ASSERT_TRUE(redo) << redo.error().Message();
  ASSERT_TRUE(root_.Call("ApplyWrite", {(*redo)["previewId"]}));
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 1"), "x");

  // Applied writes reach the SQL log; reverts stay out of the history.
  root_.Client().WaitBackground();
  auto logs = root_.Client().ListSQLLogs(0);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].source, "query");
  EXPECT_EQ(logs[1].source, "edit");
  EXPECT_EQ(logs[1].sql, "UPDATE \"people\" SET \"note\" = NULL WHERE \"id\" = '1';");
  auto history = root_.Store().ListHistory(Context(), "", 10);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].sql, "UPDATE people SET note = 'x' WHERE id = 1");
}

TEST_F(WriteReview, PlainWritesAndFailures) {
  // An empty protection falls back to the environment's level, which for staging is "confirm".
  std::string key = root_.Open(cfg_, "staging", "");
  auto reads = root_.Call("PreviewWrite", {key, "", Script("SELECT * FROM people; -- nothing else")});
  ASSERT_FALSE(reads);
  EXPECT_EQ(reads.error().Message(), "this script doesn't change any data");

  // An upsert cannot be captured: the whole script previews and runs plainly.
  Json p = Preview(key, Script("UPDATE people SET note = 'u' WHERE id = 2;\n"
                               "INSERT INTO people VALUES (2, 'B', NULL) ON CONFLICT(id) DO NOTHING"));
  EXPECT_EQ(p["protection"], "confirm");
  EXPECT_EQ(p["plain"], true);
  EXPECT_EQ(p["undoable"], false);
  ASSERT_EQ(p["statements"].size(), 2u);
  // The UPDATE could be captured alone, but the upsert beside it makes the script plain. The first
  // statement therefore gets the general reason and the second its own, and it is the first one's
  // reason that the refused revert quotes further down.
  EXPECT_EQ(p["statements"][0]["op"], "other");
  EXPECT_EQ(p["statements"][0]["reason"], "This statement ran without row capture");
  EXPECT_EQ(p["statements"][1]["reason"], kUpsertReason);
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 2"), "b");
  auto applied = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 2"), "u");
  int64_t entry = (*applied)["entryId"];
  auto revert = root_.Call("PreviewRevert", {entry});
  ASSERT_FALSE(revert);
  EXPECT_EQ(revert.error().Message(), "this change can't be undone: This statement ran without row capture");

  // A plain script whose third statement fails keeps only the two that ran.
  p = Preview(key, Script("INSERT OR IGNORE INTO people VALUES (7, 'g', NULL); UPDATE people SET note = 'v' WHERE id "
                          "= 3; INSERT INTO nowhere VALUES (1)"));
  auto failed = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("no such table: nowhere"), std::string::npos) << failed.error().Message();
  auto entries = Entries(key);
  // The failed run gets its own entry on top of the successful one. Its summary counts the
  // statements that ran, not those in the script: the INSERT is quoted and the UPDATE is the "1
  // more", so the third statement isn't included.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].status, "failed");
  EXPECT_FALSE(entries[0].undoable);
  EXPECT_EQ(entries[0].summary, "INSERT OR IGNORE INTO people VALUES (7, 'g', NULL) + 1 more");
  auto detail = root_.Call("GetChange", {entries[0].id});
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["statements"].size(), 2u);
  EXPECT_NE((*detail)["error"].get<std::string>().find("no such table"), std::string::npos);
  // The entry is both failed and not undoable; the failure is what the user is told.
  auto of_failed = root_.Call("PreviewRevert", {entries[0].id});
  ASSERT_FALSE(of_failed);
  EXPECT_EQ(of_failed.error().Message(), "this change failed, so there's nothing to revert");

  // A captured grid change whose row disappeared after the preview fails, is rolled back and
  // is recorded as failed without statements.
  Json set = {{"schema", ""},         {"table", "people"},
              {"primaryKey", {"id"}}, {"updates", {{{"key", {{"id", "1"}}}, {"values", {{"name", "Ada L"}}}}}},
              {"deletes", nullptr},   {"inserts", {{{"id", "20"}, {"name", "new"}}}}};
  p = Preview(key, Changes(set));
  EXPECT_EQ(p["statements"].size(), 2u);
  // The row goes away through the other connection between preview and apply, so the update
  // matches 0 rows where 1 was expected.
  Exec("DELETE FROM people WHERE id = 1");
  failed = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("expected 1 row to change but 0 did")) << failed.error().Message();
  // A captured change is undone as a whole, so the insert of row 20 leaves nothing behind. The
  // plain script above differs in that its two finished statements stay.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people WHERE id = 20"), "0");
  entries = Entries(key);
  EXPECT_EQ(entries[0].status, "failed");
  EXPECT_EQ(entries[0].source, "grid");
  detail = root_.Call("GetChange", {entries[0].id});
  ASSERT_TRUE(detail);
  // After the rollback no statement took effect, so the entry lists none, unlike the plain failure
  // with its two.
  EXPECT_EQ((*detail)["statements"], Json::array());
}

TEST_F(WriteReview, ApprovalOnLockedConnections) {
  std::string key = root_.Open(cfg_, "production", "");
  Json p = Preview(key, Script("UPDATE people SET note = 'l' WHERE id IN (1, 2)"));
  EXPECT_EQ(p["protection"], "locked");
  EXPECT_EQ(p["requiresAuth"], true);
  EXPECT_EQ(p["authFallback"], false);

  // Push queues the outcome of the next prompt. With nothing queued the prompt succeeds, which is
  // why the second ApplyWrite below passes without a Push.
  root_.Auth().Push(Fail(auth::kErrCancelled));
  auto cancelled = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Message(), "brume:auth-cancelled Authentication was cancelled; nothing was changed");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people WHERE note = 'l'"), "0");
  EXPECT_TRUE(Entries(key).empty());
  // The preview is kept: the same id asks again and applies.
  ASSERT_TRUE(root_.Call("ApplyWrite", {p["previewId"]}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people WHERE note = 'l'"), "2");
  // Both attempts prompted with the same reason. The 2 is the number of rows the single UPDATE
  // touches, ids 1 and 2, not the number of statements.
  EXPECT_EQ(root_.Auth().Reasons(),
            (std::vector<std::string>{"Apply 2 changes to people on shop", "Apply 2 changes to people on shop"}));

  // A failure other than a cancel is returned as it is and keeps the preview too.
  p = Preview(key, Script("DELETE FROM people WHERE id = 3"));
  root_.Auth().Push(Fail("PAM says no"));
  auto refused = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "PAM says no");
  // A prompt that turns out to be impossible does not let the write through: the user types
  // the connection's name instead.
  const std::string needs_name =
      "brume:needs-confirmation No password prompt can be shown here. Type \"shop\" to apply this change.";
  root_.Auth().Push(Fail(auth::kErrUnavailable));
  auto untyped = root_.Call("ApplyWrite", {p["previewId"]});
  ASSERT_FALSE(untyped);
  EXPECT_EQ(untyped.error().Message(), needs_name);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "3");
  // The prompt is tried again even though a name is supplied, so its failure has to be queued
  // again. Without this line the prompt would succeed and the typed name would go untested.
  root_.Auth().Push(Fail(auth::kErrUnavailable));
  // The typed name is compared without regard to case or surrounding blanks, so "  SHOP " matches
  // "shop".
  ASSERT_TRUE(root_.Call("ApplyWrite", {p["previewId"], "  SHOP "}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people"), "2");

  // Without an authenticator that can prompt, the preview says so and only the typed name
  // applies; nothing is asked.
  root_.Auth().SetAvailable(false);
  p = Preview(key, Script("UPDATE people SET note = 'm' WHERE id = 1"));
  EXPECT_EQ(p["requiresAuth"], false);
  EXPECT_EQ(p["authFallback"], true);
  // Null, empty, a prefix and a longer name are refused alike, so the match is on the whole name.
  // Each refusal keeps the preview, because the same id still applies after the loop.
  for (Json typed : {Json(), Json(""), Json("sho"), Json("shop!")}) {
    auto refused_typed = root_.Call("ApplyWrite", {p["previewId"], typed});
    ASSERT_FALSE(refused_typed) << typed;
    EXPECT_EQ(refused_typed.error().Message(), needs_name);
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people WHERE note = 'm'"), "0");
  ASSERT_TRUE(root_.Call("ApplyWrite", {p["previewId"], "shop"}));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM people WHERE note = 'm'"), "1");
  // The five prompts are the cancelled one, the approved one, the PAM failure and the two
  // unavailable ones. The typed-name attempts made after SetAvailable(false) added none.
  EXPECT_EQ(root_.Auth().Reasons().size(), 5u);
}

TEST_F(WriteReview, ProtectionLevelsFollowTheSource) {
  struct Case {
    const char* env;
    const char* protection;
    const char* level;
  };
  // An empty protection takes the environment's level: staging gives confirm, local gives open,
  // production gives locked. An explicit level wins, so production with "open" stays open. Nothing
  // is applied in this test, so row 1 is there for each preview.
  const Case cases[] = {
      {"staging", "", "confirm"}, {"production", "open", "open"}, {"local", "", "open"}, {"production", "", "locked"}};
  for (const auto& c : cases) {
    std::string key = root_.Open(cfg_, c.env, c.protection, std::string("conn ") + c.env);
    Json p = Preview(key, Script("DELETE FROM people WHERE id = 1"));
    EXPECT_EQ(p["protection"], c.level) << c.env << "/" << c.protection;
    EXPECT_EQ(p["env"], c.env);
  }
  // A container session: name and environment come from the session.
  db::Target docker{"docker:0123456789ab", "pg-container", "production", cfg_};
  ASSERT_TRUE(root_.Sessions().Open(Context(), docker));
  Json p = Preview(docker.key, Script("DELETE FROM people WHERE id = 1"));
  EXPECT_EQ(p["protection"], "locked");
  EXPECT_EQ(p["connName"], "pg-container");
  // A local instance takes its level from the store (none saved here: the session's).
  db::Target instance{"instance:abc", "local pg", "local", cfg_};
  ASSERT_TRUE(root_.Sessions().Open(Context(), instance));
  p = Preview(instance.key, Script("DELETE FROM people WHERE id = 1"));
  EXPECT_EQ(p["protection"], "open");
  auto not_open = root_.Call("PreviewWrite", {"conn:nothere", "", Script("DELETE FROM people")});
  ASSERT_FALSE(not_open);
  EXPECT_EQ(not_open.error().Message(), "not connected");
}

TEST_F(WriteReview, PreviewsExpireAndApplyAtMostOnce) {
  std::string key = root_.Open(cfg_, "local", "confirm");
  // Moving the creation time back by 601 seconds expires the preview without sleeping. The map is
  // shared with the client's calls, so it is touched under pending_mu_, and at() throws if the id
  // isn't there.
  std::string old_id = Preview(key, Script("UPDATE people SET note = 'o' WHERE id = 1"))["previewId"];
  {
    std::lock_guard lock(root_.Client().pending_mu_);
    root_.Client().pending_.at(old_id)->created -= std::chrono::seconds(601);
  }
  auto expired = root_.Call("ApplyWrite", {old_id});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Message(), "brume:preview-expired This preview expired — review the change again");
  {
    std::lock_guard lock(root_.Client().pending_mu_);
    // The refused apply also drops the expired preview from the map.
    EXPECT_FALSE(root_.Client().pending_.contains(old_id));
  }
  // Old previews are purged when a new one is kept.
  std::string stale_id = Preview(key, Script("UPDATE people SET note = 'p' WHERE id = 1"))["previewId"];
  {
    std::lock_guard lock(root_.Client().pending_mu_);
    root_.Client().pending_.at(stale_id)->created -= std::chrono::seconds(601);
  }
  // Appending '+' makes a double apply visible: one run turns "b" into "b+", two would give "b++".
  // Setting a constant would look the same either way.
  std::string id = Preview(key, Script("UPDATE people SET note = note || '+' WHERE id = 2"))["previewId"];
  {
    std::lock_guard lock(root_.Client().pending_mu_);
    EXPECT_FALSE(root_.Client().pending_.contains(stale_id));
    EXPECT_TRUE(root_.Client().pending_.contains(id));
  }
  // Two calls with one id at once: exactly one applies.
  std::vector<Result<Json>> answers(2, Fail("unset"));
  std::thread a([&] { answers[0] = root_.Call("ApplyWrite", {id}); });
  std::thread b([&] { answers[1] = root_.Call("ApplyWrite", {id}); });
  a.join();
  b.join();
  // The two outcomes must differ, meaning one call succeeded and the other failed.
  EXPECT_NE(answers[0].has_value(), answers[1].has_value());
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 2"), "b+");
}

TEST_F(WriteReview, APromptBlocksOnlyItsOwnCall) {
  std::string key = root_.Open(cfg_, "local", "locked");
  std::string id = Preview(key, Script("UPDATE people SET note = 'q' WHERE id = 3"))["previewId"];
  // The hold has to be armed before the call starts, or the prompt could succeed at once. Start
  // leaves the call running and returns a number with which Cancel and Answer find it later.
  root_.Auth().HoldNextUntilCancelled();
  int call = root_.Start("ApplyWrite", {id});
  // Waits up to 30 seconds, 3000 rounds of 10 ms, for the prompt to be recorded. Going on earlier
  // could cancel the call before it reached the prompt.
  for (int i = 0; i < 3000 && root_.Auth().Reasons().empty(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(root_.Auth().Reasons().size(), 1u);
  // While the prompt is open other previews are kept and listed.
  Json other = Preview(key, Script("UPDATE people SET note = 'r' WHERE id = 2"));
  EXPECT_EQ(other["previewId"].get<std::string>().size(), 24u);
  ASSERT_TRUE(root_.Call("ListChanges", {key, 5}));

  // The page gives up on the prompt: nothing changes and the preview is kept.
  root_.Cancel(call);
  auto answer = root_.Answer(call);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().Message(), "call cancelled");
  // The cancelled call can answer before its preview is back in pending_, so the test polls for
  // it. The inner scope releases the mutex before the sleep, so the call can take it to put the
  // preview back.
  bool kept = false;
  for (int i = 0; i < 3000 && !kept; i++) {
    {
      std::lock_guard lock(root_.Client().pending_mu_);
      kept = root_.Client().pending_.contains(id);
    }
    if (!kept) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(kept);
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 3"), "c");
  ASSERT_TRUE(root_.Call("ApplyWrite", {id}));
  EXPECT_EQ(Value("SELECT note FROM people WHERE id = 3"), "q");
}

TEST_F(WriteReview, RecordsOutliveTheCallersCancellation) {
  std::string key = root_.Open(cfg_, "local", "open");
  auto found = root_.Sessions().Conn(Context(), key, "");
  ASSERT_TRUE(found);
  auto [ctx, cancel] = WithCancel(Context());
  // The context is cancelled before Record runs, yet the entry must be stored: a write that has
  // happened needs its log line even if the caller has gone away.
  cancel();
  services::TargetInfo t{"shop", "local", "open"};
  int64_t id =
      root_.Client().Record(ctx, key, *found->conn, t, "editor", 0, "DELETE FROM people WHERE id = 1", {}, nullptr);
  EXPECT_GT(id, 0);
  auto entry = root_.Store().GetChange(Context(), id);
  ASSERT_TRUE(entry);
  // With no captured statements the summary falls back to the script text, and the entry can't be
  // undone.
  EXPECT_EQ(entry->summary, "DELETE FROM people WHERE id = 1");
  EXPECT_FALSE(entry->undoable);
}

// These helpers are called directly on hand-built values, so the test needs neither the fixture
// nor a database.
TEST(WriteTexts, SummariesReasonsAndComparisons) {
  using db::StatementChange;
  StatementChange update;
  update.op = "update";
  update.table = "t";
  update.rowsAffected = 1;
  StatementChange other;
  other.op = "other";
  // The password sits near the start of the text, so clipping the summary wouldn't remove it; it
  // has to be masked. The uneven whitespace and the trailing comment make the text longer and less
  // regular.
  other.sql = "ALTER   USER bob\n WITH PASSWORD 'hunter2' VALID UNTIL 'infinity' CONNECTION LIMIT 10 -- and more";
  EXPECT_EQ(services::Summarize({update, other, other}, "", "postgres"), "UPDATE t · 1 row + 2 more");
  // The first statement is described and the others are counted. The unit follows the kind of
  // database, rows, keys or documents, and is singular for 1.
  update.rowsAffected = 4;
  EXPECT_EQ(services::Summarize({update}, "", "redis"), "UPDATE t · 4 keys");
  EXPECT_EQ(services::Summarize({update}, "", "mongodb"), "UPDATE t · 4 documents");
  std::string summary = services::Summarize({other}, "", "postgres");
  EXPECT_EQ(summary.find("hunter2"), std::string::npos) << summary;
  EXPECT_TRUE(summary.ends_with("…")) << summary;
  // With no statements the second argument is summarized instead, and passwords are masked on that
  // path too.
  EXPECT_EQ(services::Summarize({}, "CREATE ROLE x PASSWORD 'hunter2'", "postgres").find("hunter2"), std::string::npos);
  EXPECT_EQ(services::FirstChars("  a \n\t b  ", 60), "a b");
  // The limit counts characters, not bytes: é takes two bytes in UTF-8, and cutting after three
  // bytes would split one. The ellipsis is added only when something was cut, so "a b" above has
  // none.
  EXPECT_EQ(services::FirstChars("ééééé", 3), "ééé…");

  StatementChange u2 = update;
  u2.table = "u";
  u2.rowsAffected = 2;
  update.rowsAffected = 1;
  // The total is summed over the statements, 1 + 2 = 3, while the first table is named and the
  // second becomes "1 more". A statement with neither a table nor a row count gives the general
  // wording below.
  EXPECT_EQ(services::ApplyReason({update, u2}, "prod"), "Apply 3 changes to t and 1 more on prod");
  EXPECT_EQ(services::ApplyReason({other}, "prod"), "Apply changes on prod");

  // Rows are matched by key, whatever order the database returned them in.
  StatementChange a;
  a.op = "update";
  a.sql = "UPDATE t SET x = 1";
  a.primaryKey = {"id"};
  a.rowsAffected = 2;
  // Each row holds its key, its before-image and then its after-image, which is absent here. Row 2
  // has a NULL x for the NULL check below.
  a.rows = {{{{"id", "1"}}, db::RowMap{{"id", "1"}, {"x", "0"}}, std::nullopt, ""},
            {{{"id", "2"}}, db::RowMap{{"id", "2"}, {"x", std::nullopt}}, std::nullopt, ""}};
  StatementChange b = a;
  std::swap(b.rows[0], b.rows[1]);
  EXPECT_TRUE(services::SameCapture({a}, {b}));
  // After the swap, index 0 is the row with id 2, whose x was NULL. An empty string isn't NULL, so
  // the captures differ.
  b.rows[0].before->at("x") = "";
  EXPECT_FALSE(services::SameCapture({a}, {b}));
  // After-images count too, unless the statement's new values differ from run to run.
  b = a;
  b.rows[1].after = db::RowMap{{"x", "9"}};
  EXPECT_FALSE(services::SameCapture({a}, {b}));
  // b still carries the differing after-image from above. It is ignored for these statements
  // because now(), DEFAULT and random() may give another value on the next run, and comparing them
  // would reject an unchanged preview.
  for (const char* sql : {"UPDATE t SET x = now()", "UPDATE t SET x = DEFAULT", "UPDATE t SET x = random()"}) {
    StatementChange va = a, vb = b;
    va.sql = vb.sql = sql;
    EXPECT_TRUE(services::SameCapture({va}, {vb})) << sql;
  }
  b = a;
  b.reason = "runs trigger t_audit, whose changes aren't captured";
  EXPECT_FALSE(services::SameCapture({a}, {b})) << "a trigger added since the preview";
  b = a;
  // The listed rows are still equal, so the affected count must be compared in its own right.
  b.rowsAffected = 3;
  EXPECT_FALSE(services::SameCapture({a}, {b}));
}

}  // namespace
}  // namespace brume::servicestest
