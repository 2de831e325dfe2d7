// ConnectionService through the bridge: saving with protection approval, lists without
// secrets, deletion with every verification method, folders, ordering, pickers and
// connection tests against a real PostgreSQL server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "base/strings.h"
#include "services/connection_fixture.h"

namespace brume::servicestest {
namespace {

using store::Connection;
using IdList = std::vector<std::string>;

// Except for the one that calls the delete matcher directly, the tests here send method calls
// through DataRoot and then check the effect from another side: the store, the session manager,
// the scripted authenticator or the scripted dialogs. Answers for prompts and dialogs are queued,
// so they have to be pushed before the call that uses them. The authenticator's list of reasons
// grows over a whole test, which makes the expected counts running totals. DeleteConnections
// builds on the plain fixture by storing three records first.
std::vector<std::string> Names(const Json& list) {
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c["name"]);
  return names;
}

class ConnectionCatalogue : public ::testing::Test {
 protected:
  DataRoot root_;
};

TEST_F(ConnectionCatalogue, SaveListsWithoutSecretsAndGetReturnsThem) {
  // The blanks around the name are trimmed on saving, so "  Prod  " comes back as "Prod".
  Connection c = PostgresConnection("  Prod  ");
  c.password = "pw";
  c.ssh = {.enabled = true,
           .host = "bastion",
           .port = 22,
           .user = "me",
           .auth = "password",
           .password = "sshpw",
           .passphrase = "phrase"};
  auto saved = root_.Call("SaveConnection", {Json(c)});
  ASSERT_TRUE(saved) << saved.error().Message();
  const std::string id = (*saved)["id"];
  // The request carries no id, so a 12-character one is assigned during the save.
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ((*saved)["name"], "Prod");
  EXPECT_EQ((*saved)["password"], "pw");  // the saved record comes back with its secrets

  auto list = root_.Call("ListConnections");
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), 1u);
  // Secrets are blanked, not dropped: a missing key would read as null here and would not equal an
  // empty string.
  EXPECT_EQ((*list)[0]["password"], "");
  EXPECT_EQ((*list)[0]["ssh"]["password"], "");
  EXPECT_EQ((*list)[0]["ssh"]["passphrase"], "");
  EXPECT_EQ((*list)[0]["ssh"]["host"], "bastion");

  auto got = root_.Call("GetConnection", {id});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ((*got)["password"], "pw");
  EXPECT_EQ((*got)["ssh"]["password"], "sshpw");
  EXPECT_EQ((*got)["ssh"]["passphrase"], "phrase");

  // This id has the right length but is not stored, so the answer is about the lookup and not
  // about the id's form.
  auto missing = root_.Call("GetConnection", {"0123456789ab"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "not found");

  // Store validation reaches the page as its message.
  auto nameless = root_.Call("SaveConnection", {Json(PostgresConnection("   "))});
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().Message(), "name is required");
  // Neither the new record nor the rejected one has a stored level to lower, so no prompt
  // appeared.
  EXPECT_TRUE(root_.Auth().Reasons().empty());
}

TEST_F(ConnectionCatalogue, LoweringProtectionAsksTheAuthenticator) {
  Connection stored = PostgresConnection("Prod DB");
  stored.env = "production";  // protection unset: effectively locked
  // Taking the stored copy back gives the record its id, which makes the later saves updates of it
  // and not new records.
  stored = root_.Put(stored);

  // Cancelled: nothing is saved.
  root_.Auth().Push(Fail(auth::kErrCancelled));
  Connection lowered = stored;
  lowered.protection = "confirm";
  lowered.name = "Renamed";
  auto refused = root_.Call("SaveConnection", {Json(lowered)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "brume:auth-cancelled Authentication was cancelled; nothing was changed");
  // The prompt names the stored record, "Prod DB", even though the request already carries the new
  // name. Otherwise a rename sent along could disguise which connection is being unlocked.
  ASSERT_EQ(root_.Auth().Reasons(), std::vector<std::string>{"Lower protection on Prod DB"});
  // The name is checked because a refusal has to drop the whole save, not just the protection
  // change.
  EXPECT_EQ(root_.Store().GetConnection(Context(), stored.id)->name, "Prod DB");

  // Another failure is returned as it is.
  root_.Auth().Push(Fail("PAM said no"));
  auto failed = root_.Call("SaveConnection", {Json(lowered)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "PAM said no");

  // Approved: saved.
  auto approved = root_.Call("SaveConnection", {Json(lowered)});
  // No answer was queued for this call, and the scripted authenticator lets such a prompt pass.
  ASSERT_TRUE(approved) << approved.error().Message();
  EXPECT_EQ(root_.Store().GetConnection(Context(), stored.id)->protection, "confirm");
  // One prompt each for the cancelled, the failed and the approved save.
  EXPECT_EQ(root_.Auth().Reasons().size(), 3u);

  // Raising, keeping the level, and a new record under an id not stored yet ask nothing.
  Connection raised = lowered;
  // The stored level is "confirm" by now, so the first save raises it to "locked" and the second
  // keeps it there.
  raised.protection = "locked";
  ASSERT_TRUE(root_.Call("SaveConnection", {Json(raised)}));
  ASSERT_TRUE(root_.Call("SaveConnection", {Json(raised)}));
  Connection fresh = PostgresConnection("Fresh");
  // An id in the request does not by itself make the save an update. With nothing stored under it
  // there is no level to compare with, so "open" does not count as lowering.
  fresh.id = "aaaaaaaaaaaa";
  fresh.protection = "open";
  auto created = root_.Call("SaveConnection", {Json(fresh)});
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_EQ((*created)["id"], "aaaaaaaaaaaa");
  EXPECT_TRUE(root_.Store().GetConnection(Context(), "aaaaaaaaaaaa"));
  EXPECT_EQ(root_.Auth().Reasons().size(), 3u);

  // Changing the env lowers the effective level too: locked -> staging's "confirm" is approved
  // like any lowering.
  Connection staging = raised;
  // With protection empty, the level follows from env, so this one save changes both the setting
  // and the source of the level.
  staging.protection = "";
  staging.env = "staging";
  ASSERT_TRUE(root_.Call("SaveConnection", {Json(staging)}));
  EXPECT_EQ(root_.Auth().Reasons().size(), 4u);
  EXPECT_EQ(root_.Store().GetConnection(Context(), stored.id)->env, "staging");
}

// An id with blanks around it or in upper case names the stored record: it is replaced, and
// lowering its protection is asked for as under its own id.
TEST_F(ConnectionCatalogue, IdsNameTheStoredRecordWhateverTheirCaseOrBlanks) {
  Connection stored = PostgresConnection("Prod DB");
  stored.protection = "locked";
  stored = root_.Put(stored);
  std::string upper = stored.id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // An id made of digits alone would come out unchanged, and the upper-case round would then prove
  // nothing.
  ASSERT_NE(upper, stored.id);
  for (const std::string& id : {" " + stored.id + " ", upper}) {
    Connection edited = stored;
    edited.id = id;
    // The padded id has 14 characters and the upper-case one 12, so the rounds save "Renamed 14"
    // and "Renamed 12" and the second cannot pass on the name left by the first.
    edited.name = "Renamed " + std::to_string(id.size());
    // This answer is used up by the lowering save just below. The save after it keeps "locked" and
    // has to go through without a prompt.
    root_.Auth().Push(Fail(auth::kErrCancelled));
    auto lowered = edited;
    lowered.protection = "open";
    auto refused = root_.Call("SaveConnection", {Json(lowered)});
    ASSERT_FALSE(refused) << brume::Quote(id);
    EXPECT_EQ(refused.error().Message(), "brume:auth-cancelled Authentication was cancelled; nothing was changed");

    auto saved = root_.Call("SaveConnection", {Json(edited)});
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ((*saved)["id"], stored.id);
    auto list = root_.Call("ListConnections");
    ASSERT_TRUE(list);
    // A size of one shows that the record was replaced and that no second one was stored under the
    // differently written id.
    ASSERT_EQ(list->size(), 1u) << brume::Quote(id);
    EXPECT_EQ((*list)[0]["name"], edited.name);
    EXPECT_EQ((*list)[0]["protection"], "locked");
  }
  // Two rounds with one prompt each: the saves that kept "locked" asked nothing.
  EXPECT_EQ(root_.Auth().Reasons().size(), 2u);
}

// Where nothing can authenticate, lowering away from "locked" takes the connection's name typed,
// as a locked write does; otherwise "lower, then write" would skip the lock.
TEST_F(ConnectionCatalogue, LoweringALockedConnectionWithoutAnAuthenticatorNeedsTheTypedName) {
  const std::string needs =
      "brume:needs-confirmation No password prompt can be shown here. Type \"Prod DB\" to "
      "apply this change.";
  struct Case {
    std::string name;
    bool prompt_unavailable;  // an available authenticator whose prompt cannot be shown
    std::string protection, env;
    // Null stands for an argument that is not sent, while "" is sent as it is. Both have to lead
    // to the same refusal.
    Json typed;
    bool saved;
  };
  // The typed text is compared without regard to case, outer blanks or the length of inner gaps,
  // so "  prod   db " matches "Prod DB" while "Prod" alone does not. The rows lower the level
  // either through protection or, with protection empty, through env.
  for (const Case& c : std::vector<Case>{
           {"no typed name", false, "open", "", Json(), false},
           {"empty typed name", false, "confirm", "", "", false},
           {"wrong typed name", false, "open", "", "Prod", false},
           {"another connection's name", true, "open", "", "Other DB", false},
           {"env change, no typed name", false, "", "staging", Json(), false},
           {"right name", false, "open", "", "Prod DB", true},
           {"right name, other case and spacing", false, "confirm", "", "  prod   db ", true},
           {"prompt cannot be shown, right name", true, "open", "", "Prod DB", true},
           {"env change, right name", false, "", "development", "Prod DB", true},
       }) {
    SCOPED_TRACE(c.name);
    // Accepted rows rename and unlock the record, so each row gets a data root of its own and the
    // fixture's root stays unused in this test.
    DataRoot root;
    Connection stored = PostgresConnection("Prod DB");
    stored.protection = "locked";
    stored = root.Put(stored);
    // This record makes "Other DB" the name of a real connection, which still must not unlock a
    // different one.
    root.Put(PostgresConnection("Other DB"));
    // There are two ways to be without a prompt: the authenticator reports itself available but
    // fails with kErrUnavailable once asked, or it says beforehand that it is unavailable. Both
    // have to end at the typed name.
    if (c.prompt_unavailable) {
      root.Auth().Push(Fail(auth::kErrUnavailable));
    } else {
      root.Auth().SetAvailable(false);
    }
    Connection lowered = stored;
    lowered.protection = c.protection;
    lowered.env = c.env;
    // The new name shows whether the save took place at all, also in rows where protection ends up
    // empty.
    lowered.name = "Renamed";
    // No typed name is sent as the page sends it before asking: the argument left out.
    Json args = c.typed.is_null() ? Json{Json(lowered)} : Json{Json(lowered), c.typed};
    auto result = root.Call("SaveConnection", std::move(args));
    auto now = root.Store().GetConnection(Context(), stored.id);
    ASSERT_TRUE(now);
    if (c.saved) {
      ASSERT_TRUE(result) << result.error().Message();
      EXPECT_EQ(now->name, "Renamed");
      EXPECT_EQ(now->protection, c.protection);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Message(), needs);
      // After a refusal the stored record keeps both its old name and its old level, so no part of
      // the request got through.
      EXPECT_EQ(now->name, "Prod DB");
      EXPECT_EQ(now->protection, "locked");
    }
  }

  // Below "locked" nothing changes: with no prompt possible, "confirm" -> "open" proceeds untyped.
  DataRoot root;
  Connection confirm = PostgresConnection("Staging");
  confirm.protection = "confirm";
  confirm = root.Put(confirm);
  root.Auth().SetAvailable(false);
  confirm.protection = "open";
  auto opened = root.Call("SaveConnection", {Json(confirm)});
  ASSERT_TRUE(opened) << opened.error().Message();
  EXPECT_EQ(root.Store().GetConnection(Context(), confirm.id)->protection, "open");
}

// The stored level has to be known even when the record cannot be read in full. If the failed read
// were taken for "no such record", the save would pass as a new one and skip the approval.
TEST_F(ConnectionCatalogue, LoweringIsAskedEvenWhenTheStoredSecretCannotBeDecrypted) {
  Connection stored = PostgresConnection("Prod DB");
  stored.protection = "locked";
  stored.password = "pw";
  stored = root_.Put(stored);
  sqlite3* db = nullptr;
  // This is a second handle on the database file that the store holds open. It puts in a value the
  // store's own methods would not write.
  ASSERT_EQ(sqlite3_open(paths::Join({root_.Home().string(), "brume.db"}).c_str(), &db), SQLITE_OK);
  // The statement has no WHERE clause because this data root holds a single record. Its protection
  // column stays intact, and only the password can no longer be decrypted.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE connections SET password_enc='v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  root_.Auth().Push(Fail(auth::kErrCancelled));
  Connection lowered = stored;
  lowered.protection = "open";
  auto refused = root_.Call("SaveConnection", {Json(lowered)});
  ASSERT_FALSE(refused);
  // The recorded reason proves that the refusal came from the prompt and not from the decryption
  // error, which would also have failed the call.
  EXPECT_EQ(root_.Auth().Reasons(), std::vector<std::string>{"Lower protection on Prod DB"});
}

TEST_F(ConnectionCatalogue, SavingAndDeletingCloseTheConnectionsSession) {
  Connection a = root_.Put(PostgresConnection("A"));
  Connection b = root_.Put(PostgresConnection("B"));
  // The sessions are SQLite ones although the records say postgres. Only the key "conn:" plus the
  // id ties a session to its record, so no server is needed.
  root_.OpenSession(a.id);
  root_.OpenSession(b.id);
  // The record is saved unchanged, and its session is closed all the same.
  ASSERT_TRUE(root_.Call("SaveConnection", {Json(a)}));
  EXPECT_FALSE(root_.HasSession(a.id));
  // Closing goes by id: saving A must leave B's session open, or unrelated work would be cut off.
  EXPECT_TRUE(root_.HasSession(b.id));
  ASSERT_TRUE(root_.Call("DeleteConnection", {b.id}));
  EXPECT_FALSE(root_.HasSession(b.id));
}

TEST_F(ConnectionCatalogue, DeleteConnectionTakesItsWorkRecordsButNotHistory) {
  Connection keep = root_.Put(PostgresConnection("Keep"));
  Connection gone = root_.Put(PostgresConnection("Gone"));
  Context ctx;
  // Both connections get the same set of records, so the checks below can tell a deletion limited
  // to one key from one that clears whole tables.
  for (const Connection* c : {&keep, &gone}) {
    const std::string key = "conn:" + c->id;
    ASSERT_TRUE(root_.Store().ToggleFavorite(ctx, key, "appdb", "public", "users"));
    ASSERT_TRUE(root_.Store().SaveQuery(ctx, {.name = "q", .connKey = key, .sql = "select 1"}));
    ASSERT_TRUE(root_.Store().AddChange(ctx, {.connKey = key, .connName = c->name, .status = "applied"}));
    ASSERT_TRUE(root_.Store().AddHistory(ctx, {.connKey = key, .connName = c->name, .sql = "select 1"}));
  }

  ASSERT_TRUE(root_.Call("DeleteConnection", {gone.id}));
  EXPECT_FALSE(root_.Store().GetConnection(ctx, gone.id));
  const std::string gone_key = "conn:" + gone.id;
  EXPECT_TRUE(root_.Store().ListFavorites(ctx, gone_key, "appdb")->empty());
  EXPECT_TRUE(root_.Store().ListChanges(ctx, gone_key, 100)->empty());
  auto queries = root_.Store().ListSavedQueries(ctx, gone_key);
  // The list is searched for the deleted key and not expected to be empty, so queries kept under
  // other keys do not disturb the check.
  EXPECT_TRUE(std::none_of(queries->begin(), queries->end(), [&](const auto& q) { return q.connKey == gone_key; }));
  // The empty key lists history across connections: one entry from each of the two, including the
  // deleted one.
  EXPECT_EQ(root_.Store().ListHistory(ctx, "", 100)->size(), 2u);  // history stays

  const std::string keep_key = "conn:" + keep.id;
  EXPECT_EQ(root_.Store().ListFavorites(ctx, keep_key, "appdb")->size(), 1u);
  EXPECT_EQ(root_.Store().ListChanges(ctx, keep_key, 100)->size(), 1u);

  // An unknown id deletes nothing and succeeds.
  ASSERT_TRUE(root_.Call("DeleteConnection", {"ffffffffffff"}));
  // Only "Keep" is left, the same as before the call with the unknown id.
  EXPECT_EQ(root_.Store().ListConnections(ctx)->size(), 1u);
}

// ---- Deleting several connections. ----

class DeleteConnections : public ConnectionCatalogue {
 protected:
  // The first record gets the database "sales" while the others keep "appdb", so a test can
  // confirm by a database name that belongs to one connection only. The records go straight into
  // the store and leave the authenticator's list empty.
  void SetUp() override {
    Connection prod = PostgresConnection("Prod DB");
    prod.database = "sales";
    prod_ = root_.Put(prod).id;
    b_ = root_.Put(PostgresConnection("Second")).id;
    c_ = root_.Put(PostgresConnection("Third")).id;
  }
  // The count is read from the store and not from the service, so it does not depend on the code
  // under test.
  size_t Count() { return root_.Store().ListConnections(Context())->size(); }

  std::string prod_, b_, c_;
};

// One connection is confirmed by its own name, several by a phrase with their number, such as
// "delete 3 connections". The name of one of them is not enough for the group. Case and extra
// blanks are ignored, so "  DELETE   2 Connections " passes for two.
TEST_F(DeleteConnections, TypedConfirmation) {
  struct Case {
    std::vector<std::string> ids;
    std::string typed;
    std::string error;  // empty: accepted
  };
  // Refusals first: the connections must still be there for the later cases.
  std::vector<Case> cases = {
      {IdList{prod_}, "prod", "type \"Prod DB\" to confirm deletion"},
      {{prod_, b_, c_}, "delete three connections", "type \"delete 3 connections\" to confirm deletion"},
      {{prod_, b_, c_}, "Prod DB", "type \"delete 3 connections\" to confirm deletion"},
      {IdList{prod_}, "   ", "type \"Prod DB\" to confirm deletion"},
      {IdList{b_, c_}, "  DELETE   2 Connections ", ""},
      {IdList{prod_}, "  prod \t  db ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The count falls as the table goes on: the four refusals leave it at 3, the pair brings it to
    // 1 and the last row to 0.
    const size_t before = Count();
    auto result = root_.Call("DeleteConnections", {c.ids, "typed", c.typed});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().Message();
      // The call answers with the number deleted. It equals the length of the list here because no
      // row repeats an id or names an unknown one.
      EXPECT_EQ(*result, c.ids.size());
      EXPECT_EQ(Count(), before - c.ids.size());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Message(), c.error);
      EXPECT_EQ(Count(), before);
    }
  }
  // Typing is a method of its own: neither a right nor a wrong text falls back to a prompt.
  EXPECT_TRUE(root_.Auth().Reasons().empty());
}

TEST_F(DeleteConnections, TypedDatabaseNameAndRepeatedIds) {
  // The same id three ways counts once: one connection, so its name or database confirms.
  auto result =
      root_.Call("DeleteConnections", {IdList{prod_, " " + prod_ + " ", "", "ffffffffffff"}, " typed ", "SALES"});
  ASSERT_TRUE(result) << result.error().Message();
  // Of the four entries, the padded id falls together with the first, and the blank and the
  // unknown one drop out. One connection remains, so "SALES" is compared with its database
  // "sales". The method is trimmed as well.
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(Count(), 2u);
}

TEST_F(DeleteConnections, OnlyUnknownIdsDeleteNothingWithoutAsking) {
  // An empty method is refused when there is something to delete, but passes here: the ids are
  // resolved first, and with none left there is nothing to verify.
  auto result = root_.Call("DeleteConnections", {IdList{"ffffffffffff", " "}, "", ""});
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(*result, 0);
  EXPECT_TRUE(root_.Auth().Reasons().empty());
}

TEST_F(DeleteConnections, MethodIsRequired) {
  // The typed text is right in each round, so the refusal can only come from the method. "TYPED"
  // shows that the method's case matters, unlike that of the text.
  for (const char* method : {"", "touch", "TYPED"}) {
    auto result = root_.Call("DeleteConnections", {IdList{prod_}, method, "Prod DB"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), "verification is required to delete connections");
  }
  EXPECT_EQ(Count(), 3u);
}

TEST_F(DeleteConnections, Authentication) {
  // Unavailable: refused without a prompt.
  root_.Auth().SetAvailable(false);
  auto unavailable = root_.Call("DeleteConnections", {IdList{prod_}, "auth", ""});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().Message(),
            "Password verification isn't available here — switch to typing the confirmation instead");
  // The list of reasons is still empty, so the refusal came before anybody was asked.
  EXPECT_TRUE(root_.Auth().Reasons().empty());
  root_.Auth().SetAvailable(true);

  struct Case {
    Result<void> answer;
    std::string error;
  };
  std::vector<Case> cases = {
      {Fail(auth::kErrCancelled), "brume:auth-cancelled Authentication was cancelled; nothing was deleted"},
      {Fail(auth::kErrUnavailable),
       "Password verification isn't available here — switch to typing the confirmation instead"},
      {Fail("pam: something broke"), "pam: something broke"},
  };
  for (const Case& c : cases) {
    // One answer is queued for one call, so none is left over to spoil the deletions after the
    // loop.
    root_.Auth().Push(c.answer);
    auto result = root_.Call("DeleteConnections", {IdList{prod_}, "auth", ""});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.error);
    EXPECT_EQ(Count(), 3u);
  }
  // For a single connection the prompt shows its name. For several it shows only their number, as
  // checked further down.
  EXPECT_EQ(root_.Auth().Reasons().back(), "Delete saved connection \"Prod DB\"");

  // Under "auth" the typed text plays no part, so a wrong one does no harm. The prompt passes
  // because no answer is queued.
  auto one = root_.Call("DeleteConnections", {IdList{prod_}, "auth", "ignored"});
  ASSERT_TRUE(one) << one.error().Message();
  EXPECT_EQ(*one, 1);
  auto two = root_.Call("DeleteConnections", {IdList{b_, c_}, "auth", ""});
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(*two, 2);
  EXPECT_EQ(root_.Auth().Reasons().back(), "Delete 2 saved connections");
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DeleteConnections, UndecryptableSecretFailsTheBatchButNotTheSingleDelete) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(paths::Join({root_.Home().string(), "brume.db"}).c_str(), &db), SQLITE_OK);
  // Only the second record is damaged, so the first one in the batch is still readable.
  const std::string sql =
      "UPDATE connections SET password_enc='v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE id='" + b_ + "'";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // The expected text is taken from the store itself, so the test does not depend on how the error
  // is worded.
  auto decrypt_error = root_.Store().GetConnection(Context(), b_);
  ASSERT_FALSE(decrypt_error);
  auto batch = root_.Call("DeleteConnections", {IdList{prod_, b_}, "typed", "delete 2 connections"});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().Message(), decrypt_error.error().Message());
  // The readable record is still there too: the batch is refused as a whole before anything is
  // deleted.
  EXPECT_EQ(Count(), 3u);

  // Deleting by id does not need the secret, which leaves a way to remove a record whose password
  // can no longer be decrypted.
  ASSERT_TRUE(root_.Call("DeleteConnection", {b_}));
  EXPECT_EQ(Count(), 2u);
}

TEST(DeleteConfirmation, FoldsUnicodeCase) {
  Connection c;
  // The name mixes characters whose case pairs are not plain ASCII, and its outer blanks do not
  // count when it is compared.
  c.name = "  Ärger Straße ΣΊΣΥΦΟΣ ";
  // Folding maps one character to one character. Full Unicode folding would turn ß into "ss" and
  // accept STRASSE as well.
  EXPECT_FALSE(services::MatchesDeleteConfirmation({c}, "ärger STRASSE σίσυφοσ"));  // ß is not "ss"
  EXPECT_TRUE(services::MatchesDeleteConfirmation({c}, "ärger STRAẞE σίσυφος"));    // ẞ folds to ß, ς to σ
  c.name = "KELVIN";
  EXPECT_TRUE(services::MatchesDeleteConfirmation({c}, "\u212Aelvin"));  // Kelvin sign
  // An empty list is not confirmed by any phrase, not even by the one its count would give.
  EXPECT_FALSE(services::MatchesDeleteConfirmation({}, "delete 0 connections"));
  // An empty text is refused even though this connection has no database set, which an empty text
  // might otherwise match.
  EXPECT_FALSE(services::MatchesDeleteConfirmation({c}, ""));
}

// ---- Folders and order. ----

TEST_F(ConnectionCatalogue, FoldersAndOrdering) {
  Connection a = root_.Put(PostgresConnection("alpha"));
  Connection b = root_.Put(PostgresConnection("Beta"));
  Connection c = root_.Put(PostgresConnection("gamma"));

  // The order gamma, alpha, Beta is neither that of creation nor that of the alphabet, so the list
  // can only come out this way if the new order was stored.
  ASSERT_TRUE(root_.Call("ReorderConnections", {IdList{c.id, a.id, b.id}}));
  EXPECT_EQ(Names(*root_.Call("ListConnections")), (std::vector<std::string>{"gamma", "alpha", "Beta"}));

  auto work = root_.Call("CreateFolder", {"  Work "});
  ASSERT_TRUE(work) << work.error().Message();
  EXPECT_EQ((*work)["name"], "Work");
  ASSERT_TRUE(root_.Call("CreateFolder", {"Home"}));
  ASSERT_TRUE(root_.Call("MoveConnectionToFolder", {a.id, "Work"}));
  ASSERT_TRUE(root_.Call("MoveConnectionToFolder", {b.id, "Side"}));  // creates the folder
  EXPECT_EQ(root_.Store().GetConnection(Context(), a.id)->groupName, "Work");

  auto folders = root_.Call("ListFolders");
  ASSERT_TRUE(folders) << folders.error().Message();
  // Without a reorder, folders stand in the order they were made, and the one created by the move
  // comes last.
  EXPECT_EQ(Names(*folders), (std::vector<std::string>{"Work", "Home", "Side"}));

  ASSERT_TRUE(root_.Call("ReorderFolders", {IdList{"Side", "Work", "Home"}}));
  EXPECT_EQ(Names(*root_.Call("ListFolders")), (std::vector<std::string>{"Side", "Work", "Home"}));

  // Renaming takes the folder's connections along and keeps its place: "Office" stands where
  // "Work" stood, between "Side" and "Home".
  ASSERT_TRUE(root_.Call("RenameFolder", {"Work", "Office"}));
  EXPECT_EQ(root_.Store().GetConnection(Context(), a.id)->groupName, "Office");
  EXPECT_EQ(Names(*root_.Call("ListFolders")), (std::vector<std::string>{"Side", "Office", "Home"}));

  // An empty folder name takes the connection out of its folder. "Side" stays in the list although
  // nothing is left in it.
  ASSERT_TRUE(root_.Call("MoveConnectionToFolder", {b.id, ""}));
  EXPECT_EQ(root_.Store().GetConnection(Context(), b.id)->groupName, "");
  ASSERT_TRUE(root_.Call("DeleteFolder", {"Office"}));
  // Deleting a folder keeps its connections and only clears their folder name.
  EXPECT_EQ(root_.Store().GetConnection(Context(), a.id)->groupName, "");
  EXPECT_EQ(Names(*root_.Call("ListFolders")), (std::vector<std::string>{"Side", "Home"}));

  auto blank = root_.Call("CreateFolder", {"  "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "folder name is required");
  // Empty lists travel as arrays.
  ASSERT_TRUE(root_.Call("DeleteFolder", {"Side"}));
  ASSERT_TRUE(root_.Call("DeleteFolder", {"Home"}));
  EXPECT_EQ(*root_.Call("ListFolders"), Json::array());
}

TEST_F(ConnectionCatalogue, CanAuthenticateFollowsTheAuthenticator) {
  EXPECT_EQ(*root_.Call("CanAuthenticate"), true);
  root_.Auth().SetAvailable(false);
  EXPECT_EQ(*root_.Call("CanAuthenticate"), false);
  // The service also has to work with no authenticator at all, and then answers false instead of
  // failing.
  root_.Service().auth_ = nullptr;
  EXPECT_EQ(*root_.Call("CanAuthenticate"), false);
}

// ---- Pickers. ----

TEST_F(ConnectionCatalogue, PickersShowTheirDialogs) {
  auto& dialogs = root_.Dialogs();
  // Each dialog takes one queued answer, so this path serves the next call only and the pickers
  // after it count as cancelled.
  dialogs.Answer(std::string("/tmp/key"));
  EXPECT_EQ(*root_.Call("PickKeyFile"), "/tmp/key");
  EXPECT_EQ(dialogs.opened.back().title, "Choose SSH Key");
  // SSH keys usually lie in .ssh, a hidden folder that could not be reached from the dialog
  // otherwise.
  EXPECT_TRUE(dialogs.opened.back().show_hidden_files);
  EXPECT_TRUE(dialogs.opened.back().can_create_directories);

  // A blank title falls back to the default one, and cancelling gives an empty path, not an error.
  EXPECT_EQ(*root_.Call("PickCertFile", {"   "}), "");  // cancelled
  EXPECT_EQ(dialogs.opened.back().title, "Choose TLS Certificate");
  ASSERT_EQ(dialogs.opened.back().filters.size(), 1u);
  EXPECT_EQ(dialogs.opened.back().filters[0].name, "Certificate & Key Files");
  EXPECT_EQ(dialogs.opened.back().filters[0].patterns, "*.pem;*.crt;*.cer;*.key;*.ca");
  ASSERT_TRUE(root_.Call("PickCertFile", {" CA file "}));
  // Blanks matter only for telling whether a title was given. A real title is shown exactly as it
  // was passed.
  EXPECT_EQ(dialogs.opened.back().title, " CA file ");

  ASSERT_TRUE(root_.Call("PickSQLiteFile"));
  EXPECT_EQ(dialogs.opened.back().title, "Open SQLite Database");
  EXPECT_FALSE(dialogs.opened.back().show_hidden_files);
  ASSERT_TRUE(root_.Call("PickDuckDBFile"));
  EXPECT_EQ(dialogs.opened.back().title, "Open DuckDB Database");

  ASSERT_TRUE(root_.Call("NewSQLiteFile"));
  EXPECT_EQ(dialogs.saved.back().message, "Create a new SQLite database");
  EXPECT_EQ(dialogs.saved.back().default_filename, "database.sqlite");
  // New makes the file, which Test and Connect then open; an existing file is kept.
  testing::TempDir files("brume-newsqlite");
  const std::string made = files.File("made.sqlite");
  dialogs.Answer(made);
  EXPECT_EQ(*root_.Call("NewSQLiteFile"), made);
  EXPECT_TRUE(std::filesystem::exists(made));
  Connection lite;
  lite.kind = "sqlite";
  lite.filePath = made;
  // The record has no id and was not saved: the test works on the fields sent with the call.
  ASSERT_TRUE(root_.Call("TestConnection", {Json(lite)}));
  const std::string kept = files.File("kept.sqlite");
  // The temporary stream is closed at the end of this statement, so the 7 bytes of "content" are
  // on disk before the service sees the file.
  std::ofstream(kept) << "content";
  dialogs.Answer(kept);
  EXPECT_EQ(*root_.Call("NewSQLiteFile"), kept);
  // Still 7 bytes: choosing an existing file did not truncate it.
  EXPECT_EQ(std::filesystem::file_size(kept), 7u);
  ASSERT_TRUE(root_.Call("NewDuckDBFile"));
  EXPECT_EQ(dialogs.saved.back().message, "Create a new DuckDB database");
  EXPECT_EQ(dialogs.saved.back().default_filename, "database.duckdb");

  // Unlike a cancelled dialog, one that cannot be shown is an error, and its text reaches the
  // caller.
  dialogs.Answer(Fail("file dialogs need the desktop window"));
  auto failed = root_.Call("PickSQLiteFile");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "file dialogs need the desktop window");
}

// ---- Connection tests. ----

TEST_F(ConnectionCatalogue, TestConnectionAgainstPostgreSQL) {
  auto& pg = testing::PostgresServer::Shared();
  Connection c = PostgresConnection("Test me", pg.Host(), pg.Port());
  c.user = pg.User();
  c.password = pg.Password();
  c.database = "postgres";
  c.sslMode = "disable";
  auto ok = root_.Call("TestConnection", {Json(c)});
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_TRUE(ok->is_null());

  // Putting text in front of the real password gives one that is certain to differ from it,
  // whatever the server was set up with.
  c.password = "wrong-" + pg.Password();
  auto refused = root_.Call("TestConnection", {Json(c)});
  ASSERT_FALSE(refused);
  // Only a part of the message is compared, since the text around the server's own words can vary.
  EXPECT_NE(refused.error().Message().find("password authentication failed"), std::string::npos)
      << refused.error().Message();

  // Nothing is stored and no session is left registered.
  EXPECT_TRUE(root_.Store().ListConnections(Context())->empty());
  EXPECT_TRUE(root_.Sessions().Keys().empty());
}

}  // namespace
}  // namespace brume::servicestest
