// Encrypted connection backups: export from one data root, preview and import into a second
// one in every conflict mode, through the bound methods.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "base/files.h"
#include "services/connection_fixture.h"
#include "store/backup_envelope.h"

namespace brume::servicestest {
namespace {

using store::Connection;
using IdList = std::vector<std::string>;

constexpr const char* kPassphrase = "correct horse battery";

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
// comparing with 0600 checks the whole mode. If stat fails, the test records a failure and the
// result is 0, because info starts zeroed.
mode_t FileMode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Returns the first connection with exactly this name, or null. The pointer leads into the
// caller's list, so it must not be used after that list is reassigned or changed.
const Connection* Named(const std::vector<Connection>& list, std::string_view name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Connection& c) { return c.name == name; });
  return it == list.end() ? nullptr : &*it;
}

// Root A: three connections in two folders, one more folder without connections.
class ConnectionBackup : public ::testing::Test {
 protected:
  // Fills root A directly through its store. The order of the folders and connections matters: the
  // preview test expects both lists in the order created here.
  void SetUp() override {
    Context ctx;
    ASSERT_TRUE(a_.Store().CreateFolder(ctx, "Work"));
    ASSERT_TRUE(a_.Store().CreateFolder(ctx, "Other"));
    ASSERT_TRUE(a_.Store().CreateFolder(ctx, "Empty"));
    // Prod has a password and a key passphrase but no SSH password. The overwrite test relies on
    // that gap to show that an empty secret replaces a saved one.
    Connection prod = PostgresConnection("Prod", "DB.example");
    prod.password = "prod-pw";
    prod.ssh = {.enabled = true,
                .host = "jump",
                .port = 22,
                .user = "me",
                .auth = "key",
                .key_path = "/k",
                .passphrase = "key-phrase"};
    prod.groupName = "Work";
    prod_ = a_.Put(prod).id;
    // Notes has no secret at all, which gives the preview one entry with hasSecret false.
    Connection file;
    file.name = "Notes";
    file.kind = "sqlite";
    file.filePath = "/data/notes.sqlite";
    file.groupName = "Work";
    notes_ = a_.Put(file).id;
    Connection cache;
    cache.name = "Cache";
    cache.kind = "redis";
    cache.host = "cache.local";
    cache.port = 6379;
    cache.password = "cache-pw";
    cache.groupName = "Other";
    cache_ = a_.Put(cache).id;
  }

  // An empty id list exports every connection and folder. The name is given without the backup
  // extension in most calls, so the path to use afterwards is the one in the answer.
  Result<Json> Export(bool secrets, IdList ids = {}, std::string name = "backup") {
    return a_.Call("ExportConnectionsBackup", {(dir_.Path() / name).string(), kPassphrase, secrets, ids});
  }

  // Both roots reach the same directory, so B can open what A wrote. It is declared before the
  // roots and is therefore destroyed after them.
  testing::TempDir dir_{"brume-backups"};
  DataRoot a_;
  DataRoot b_;
  std::string prod_, notes_, cache_;
};

// Approval is checked through the reasons that the fake authenticator collects. They add up over
// the whole test, so the last count covers all four exports.
TEST_F(ConnectionBackup, ExportWritesAPrivateFileAfterApproval) {
  auto exported = Export(true);
  ASSERT_TRUE(exported) << exported.error().Message();
  const std::string path = (*exported)["path"];
  EXPECT_EQ(path, (dir_.Path() / "backup.brume-backup").string());
  EXPECT_EQ((*exported)["connectionCount"], 3);
  // With no selection, the folder without connections is exported as well: Work, Other and Empty
  // make three.
  EXPECT_EQ((*exported)["folderCount"], 3);
  EXPECT_EQ((*exported)["includesSecrets"], true);
  EXPECT_EQ((*exported)["sizeBytes"], std::filesystem::file_size(path));
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(a_.Auth().Reasons(), IdList{"Export 3 saved connections with passwords"});

  // Cancelled approval writes nothing.
  a_.Auth().Push(Fail(auth::kErrCancelled));
  auto refused =
      a_.Call("ExportConnectionsBackup", {(dir_.Path() / "other").string(), kPassphrase, true, IdList{prod_}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "brume:auth-cancelled Authentication was cancelled; nothing was changed");
  // A single connection is named in the prompt, where several are counted.
  EXPECT_EQ(a_.Auth().Reasons().back(), "Export \"Prod\" with passwords");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "other.brume-backup"));

  // Without secrets, or on a machine that cannot prompt, nothing is asked.
  ASSERT_TRUE(Export(false));
  // From here no prompt can be shown. The export with secrets still succeeds, and the count stays
  // at the two prompts from before.
  a_.Auth().SetAvailable(false);
  ASSERT_TRUE(Export(true));
  EXPECT_EQ(a_.Auth().Reasons().size(), 2u);
}

TEST_F(ConnectionBackup, ExportPathsSelectionAndFolders) {
  // An existing file with another mode is replaced by a new private file.
  const std::string existing = (dir_.Path() / "old.brume-backup").string();
  // The old file starts with mode 0644, so ending at 0600 shows that its mode was not carried
  // over.
  ASSERT_TRUE(WriteFileReplacing(existing, "old", 0644));
  struct stat before {};
  ::stat(existing.c_str(), &before);
  // The blanks around the path are trimmed: the answer gives the path without them.
  auto replaced = a_.Call("ExportConnectionsBackup", {"  " + existing + " ", kPassphrase, false, IdList{}});
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ((*replaced)["path"], existing);
  EXPECT_EQ(FileMode(existing), 0600u);
  struct stat after {};
  ::stat(existing.c_str(), &after);
  // Another inode number means that a new file took the name. Rewriting the old file in place and
  // changing its mode would have kept the number.
  EXPECT_NE(before.st_ino, after.st_ino);

  // Extension rules and missing folders.
  auto upper = Export(false, {}, "nested/deeper/Mine.BRUME-BACKUP");
  // The extension is recognised in any letter case, so no second one is added, and the folders
  // nested/deeper are created on the way.
  ASSERT_TRUE(upper) << upper.error().Message();
  EXPECT_EQ((*upper)["path"], (dir_.Path() / "nested/deeper/Mine.BRUME-BACKUP").string());
  // A different extension is kept and the backup's own is added after it, so list.json becomes
  // list.json.brume-backup.
  auto json = Export(false, {}, "list.json");
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["path"], (dir_.Path() / "list.json.brume-backup").string());

  // Two connections of folder Work: only that folder goes with them.
  auto work = Export(false, {" " + prod_, notes_, "", "ffffffffffff"}, "work");
  ASSERT_TRUE(work) << work.error().Message();
  // Four ids were passed: the one with a leading blank is trimmed and matches Prod, notes_ matches
  // as it is, and the empty and the unknown id are dropped without an error.
  EXPECT_EQ((*work)["connectionCount"], 2);
  EXPECT_EQ((*work)["folderCount"], 1);
  auto preview = b_.Call("InspectConnectionsBackup", {(*work)["path"], kPassphrase});
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ((*preview)["folders"], Json(IdList{"Work"}));

  struct Case {
    Json args;
    std::string error;
  };
  // The passphrase "1234567" has seven characters, one below the minimum. In the last row a
  // selection that matches nothing is an error; it does not fall back to exporting everything, as
  // an empty list does.
  std::vector<Case> cases = {
      {{"   ", kPassphrase, false, IdList{}}, "destination path is required"},
      {{(dir_.Path() / "x").string(), "1234567", false, IdList{}}, "passphrase must be at least 8 characters"},
      {{(dir_.Path() / "x").string(), kPassphrase, false, IdList{"ffffffffffff"}}, "no saved connections to export"},
  };
  for (const Case& c : cases) {
    auto result = a_.Call("ExportConnectionsBackup", c.args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Message(), c.error);
  }
  // An empty selection in a root without connections gives the same error as a selection that
  // matches nothing.
  auto empty = b_.Call("ExportConnectionsBackup", {(dir_.Path() / "x").string(), kPassphrase, false, IdList{}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "no saved connections to export");
}

// The preview is computed against B's saved connections, so B gets one near match that must count
// as a duplicate and one that must not.
TEST_F(ConnectionBackup, PreviewMarksDuplicates) {
  // B already has Prod under another letter case of its host, and a SQLite file elsewhere.
  Connection same = PostgresConnection("Production copy", " db.EXAMPLE ");
  same.password = "b-pw";
  const std::string same_id = b_.Put(same).id;
  Connection other_file;
  other_file.name = "Notes";  // same name, other kind: not a duplicate
  other_file.kind = "duckdb";
  other_file.filePath = "/data/notes.sqlite";
  b_.Put(other_file);

  auto exported = Export(true);
  ASSERT_TRUE(exported);
  auto preview = b_.Call("InspectConnectionsBackup", {"  " + (*exported)["path"].get<std::string>(), kPassphrase});
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ((*preview)["includesSecrets"], true);
  EXPECT_GT((*preview)["exportedAt"].get<int64_t>(), 1700000000);
  EXPECT_EQ((*preview)["folders"], Json(IdList{"Work", "Other", "Empty"}));
  // Prod alone counts. Its name in B differs, but " db.EXAMPLE " and "DB.example" are the same
  // host once trimmed and compared without case. Notes shares its name and path with a DuckDB
  // entry, yet the kinds differ.
  EXPECT_EQ((*preview)["duplicateCount"], 1);
  const Json& list = (*preview)["connections"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Prod");
  // The target shows the host as the backup spells it; ignoring case is a matter of matching and
  // does not change what is displayed.
  EXPECT_EQ(list[0]["target"], "DB.example:5432/appdb");
  EXPECT_EQ(list[0]["hasSecret"], true);
  EXPECT_EQ(list[0]["duplicate"], true);
  // The id is that of B's own entry, which is the one an overwrite would replace.
  EXPECT_EQ(list[0]["existingId"], same_id);
  EXPECT_EQ(list[1]["name"], "Notes");
  EXPECT_EQ(list[1]["target"], "/data/notes.sqlite");
  EXPECT_EQ(list[1]["hasSecret"], false);
  EXPECT_EQ(list[1]["duplicate"], false);
  EXPECT_FALSE(list[1].contains("existingId"));
  EXPECT_EQ(list[2]["groupName"], "Other");
  EXPECT_EQ(list[2]["kind"], "redis");

  // Nothing was stored.
  EXPECT_EQ(b_.Store().ListConnections(Context())->size(), 2u);
}

// The steps build on each other in one root: failed imports, a skip, the same skip again, then two
// rounds of keep-both. Each count depends on what the earlier steps stored.
TEST_F(ConnectionBackup, ImportSkipAndKeepBoth) {
  Connection dup = PostgresConnection("Prod", "db.example");  // same signature as A's Prod
  dup.password = "b-old-pw";
  const std::string dup_id = b_.Put(dup).id;
  Context ctx;

  auto exported = Export(true);
  ASSERT_TRUE(exported);
  const std::string path = (*exported)["path"];

  // A wrong passphrase and an unknown mode import nothing.
  auto wrong = b_.Call("ImportConnectionsBackup", {path, "not the passphrase", "skip"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), store::kErrBackupDecrypt.text);
  auto unknown = b_.Call("ImportConnectionsBackup", {path, kPassphrase, "merge"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown conflict mode \"merge\"");
  // Both failures leave B with its one connection and no folder, so passphrase and mode have to be
  // checked before the first write.
  EXPECT_EQ(b_.Store().ListConnections(ctx)->size(), 1u);
  EXPECT_EQ(b_.Store().ListFolders(ctx)->size(), 0u);

  // Skip (the empty mode): the duplicate stays, the others and every folder arrive.
  auto skipped = b_.Call("ImportConnectionsBackup", {path, kPassphrase, ""});
  ASSERT_TRUE(skipped) << skipped.error().Message();
  // Of the three connections Prod is skipped and Notes and Cache are new. All three folders count,
  // the one without connections included, since B had none.
  EXPECT_EQ(*skipped, (Json{{"imported", 2}, {"overwritten", 0}, {"skipped", 1}, {"folders", 3}}));
  auto list = *b_.Store().ListConnections(ctx);
  ASSERT_EQ(list.size(), 3u);
  // The skipped entry keeps B's own password although the backup carries another one for it.
  EXPECT_EQ(b_.Store().GetConnection(ctx, dup_id)->password, "b-old-pw");
  ASSERT_NE(Named(list, "Cache"), nullptr);
  EXPECT_EQ(b_.Store().GetConnection(ctx, Named(list, "Cache")->id)->password, "cache-pw");
  EXPECT_EQ(Named(list, "Notes")->groupName, "Work");

  // The same backup again: everything is a duplicate now, no folder is created.
  auto again = b_.Call("ImportConnectionsBackup", {path, kPassphrase, "skip"});
  ASSERT_TRUE(again);
  // Notes and Cache now match the copies that the previous import stored, so all three connections
  // are skipped.
  EXPECT_EQ(*again, (Json{{"imported", 0}, {"overwritten", 0}, {"skipped", 3}, {"folders", 0}}));

  // Keep both: renamed copies, named against the names already taken.
  for (int round = 0; round < 2; ++round) {
    // The first round takes the names ending in "(imported)". The second finds them in use and
    // moves on to "(imported 2)".
    auto both = b_.Call("ImportConnectionsBackup", {path, kPassphrase, "keep-both"});
    ASSERT_TRUE(both) << both.error().Message();
    EXPECT_EQ(*both, (Json{{"imported", 3}, {"overwritten", 0}, {"skipped", 0}, {"folders", 0}}));
  }
  list = *b_.Store().ListConnections(ctx);
  for (const char* name : {"Prod (imported)", "Prod (imported 2)", "Notes (imported)", "Notes (imported 2)",
                           "Cache (imported)", "Cache (imported 2)"}) {
    EXPECT_NE(Named(list, name), nullptr) << name;
  }
  // Three connections were there after the skip, and two rounds add three each: 3 + 3 + 3 = 9.
  EXPECT_EQ(list.size(), 9u);
  // The second copy still holds the password from the backup: renaming does not drop the secrets.
  EXPECT_EQ(b_.Store().GetConnection(ctx, Named(list, "Prod (imported 2)")->id)->password, "prod-pw");
}

// Imports the same connections twice over one entry, first from a file without secrets and then
// from one with them. The order matters, because the first import must leave B's secrets in place
// for the second to replace.
TEST_F(ConnectionBackup, ImportOverwriteMergesSecrets) {
  // B's entry has all three secrets set, each to a value that A does not use, so every check below
  // can tell which side a secret came from.
  Connection dup = PostgresConnection("Prod", "db.example");
  dup.password = "b-old-pw";
  dup.ssh.password = "b-ssh-pw";
  dup.ssh.passphrase = "b-phrase";
  const std::string dup_id = b_.Put(dup).id;
  Context ctx;
  // The two files need different names, or the second export would replace the first before either
  // is imported.
  auto with_secrets = Export(true, {}, "with");
  auto without = Export(false, {}, "without");
  ASSERT_TRUE(with_secrets && without);

  // Without secrets: the saved ones stay; everything else comes from the backup, and the
  // connection's session is closed.
  b_.OpenSession(dup_id);
  auto kept = b_.Call("ImportConnectionsBackup", {(*without)["path"], kPassphrase, "overwrite"});
  ASSERT_TRUE(kept) << kept.error().Message();
  // Prod is overwritten, Notes and Cache are new, and all three folders are created.
  EXPECT_EQ(*kept, (Json{{"imported", 2}, {"overwritten", 1}, {"skipped", 0}, {"folders", 3}}));
  // The entry is read back under its old id: an overwrite changes the saved connection and does
  // not put a new one in its place.
  Connection after = *b_.Store().GetConnection(ctx, dup_id);
  EXPECT_EQ(after.password, "b-old-pw");
  EXPECT_EQ(after.ssh.password, "b-ssh-pw");
  EXPECT_EQ(after.ssh.passphrase, "b-phrase");
  EXPECT_EQ(after.ssh.host, "jump");
  EXPECT_EQ(after.host, "DB.example");
  EXPECT_EQ(after.groupName, "Work");
  EXPECT_FALSE(b_.HasSession(dup_id));

  // With secrets: replaced, empty ones included.
  auto replaced = b_.Call("ImportConnectionsBackup", {(*with_secrets)["path"], kPassphrase, "overwrite"});
  ASSERT_TRUE(replaced) << replaced.error().Message();
  // The first import stored Notes and Cache, so this time all three connections match and are
  // overwritten, and no folder is left to create.
  EXPECT_EQ(*replaced, (Json{{"imported", 0}, {"overwritten", 3}, {"skipped", 0}, {"folders", 0}}));
  after = *b_.Store().GetConnection(ctx, dup_id);
  EXPECT_EQ(after.password, "prod-pw");
  // B had "b-ssh-pw" here. The backup includes secrets and holds an empty SSH password, so the
  // empty value wins.
  EXPECT_EQ(after.ssh.password, "");
  EXPECT_EQ(after.ssh.passphrase, "key-phrase");
  // Two overwriting imports leave one entry for each connection in the backup.
  EXPECT_EQ(b_.Store().ListConnections(ctx)->size(), 3u);
}

// A backup is another way to replace a saved connection: overwriting one with a copy of lower
// level asks what the form asks, and without that approval the stricter stored level stays.
// The copy here is an open twin of a locked connection (same name and target), exported and
// deleted before the import.
TEST(BackupImportLevels, LoweringIsApprovedOrTheStricterLevelStays) {
  struct Case {
    std::string name;
    // Protection may be empty, in which case the level follows from the environment: an entry with
    // env "production" and no protection counts as locked.
    std::string stored_protection, stored_env;
    std::string twin_protection, twin_env;
    bool can_prompt;
    std::optional<Error> answer;  // the prompt's answer; none: approved
    std::string level;            // effective level after the import
    size_t prompts;
  };
  // The rows cover a refused prompt, a failed one, one that cannot be shown and an approved one.
  // The last row raises the level; its queued cancellation would show up if a prompt appeared
  // after all.
  const std::vector<Case> cases = {
      {"locked to open, prompt cancelled", "locked", "", "open", "", true, Error(auth::kErrCancelled), "locked", 1},
      {"locked to open, wrong password", "locked", "", "open", "", true, Error("Authentication failure"), "locked", 1},
      {"locked to open, no prompt can be shown", "locked", "", "open", "", false, std::nullopt, "locked", 0},
      {"production to development, cancelled", "", "production", "", "development", true, Error(auth::kErrCancelled),
       "locked", 1},
      {"confirm to open, cancelled", "confirm", "", "open", "", true, Error(auth::kErrCancelled), "confirm", 1},
      {"locked to confirm, approved", "locked", "", "confirm", "", true, std::nullopt, "confirm", 1},
      {"open to locked asks nothing", "open", "", "locked", "", true, Error(auth::kErrCancelled), "locked", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory and root, so neither saved connections nor collected
    // reasons carry over from the case before.
    testing::TempDir dir("brume-backup-levels");
    DataRoot root;
    Connection p = PostgresConnection("p");
    p.protection = c.stored_protection;
    p.env = c.stored_env;
    p = root.Put(p);
    // The twin has the same name and target as p and differs in its level, so the import finds p
    // as the entry to overwrite.
    Connection twin = PostgresConnection("p");
    twin.protection = c.twin_protection;
    twin.env = c.twin_env;
    twin = root.Put(twin);
    auto exported =
        root.Call("ExportConnectionsBackup", {(dir.Path() / "twin").string(), kPassphrase, false, IdList{twin.id}});
    ASSERT_TRUE(exported) << exported.error().Message();
    // With the twin gone, p is the one saved connection that the backup can match, and the check
    // on p.id below looks at the entry that was overwritten.
    ASSERT_TRUE(root.Call("DeleteConnection", {twin.id}));

    root.Auth().SetAvailable(c.can_prompt);
    // The answer is queued just before the import, so the import's prompt is the one that receives
    // it. With nothing queued the prompt is approved.
    if (c.answer) root.Auth().Push(Fail(*c.answer));
    auto imported = root.Call("ImportConnectionsBackup", {(*exported)["path"], kPassphrase, "overwrite"});
    // A refused prompt does not fail the import: the entry still counts as overwritten, and the
    // level is the one thing held back.
    ASSERT_TRUE(imported) << imported.error().Message();
    EXPECT_EQ((*imported)["overwritten"], 1);

    Connection after = *root.Store().GetConnection(Context(), p.id);
    // The effective level is compared, not the protection field, because an empty field takes its
    // level from the environment.
    EXPECT_EQ(store::EffectiveProtection(after.protection, after.env), c.level);
    // This holds after a refusal too. In the cancelled production to development case the
    // environment becomes "development" while the level stays locked, so the stored protection has
    // to carry the level from then on.
    EXPECT_EQ(after.env, twin.env);  // the rest comes from the file
    auto reasons = root.Auth().Reasons();
    // The reasons go back to the start of the root, so this also shows that saving, exporting
    // without secrets and deleting the twin asked nothing.
    EXPECT_EQ(reasons.size(), c.prompts);
    if (!reasons.empty()) {
      EXPECT_EQ(reasons.front(), "Lower protection on p");
    }
  }
}

TEST_F(ConnectionBackup, KeepBothWithinOneBackup) {
  // A backup holding the same connection twice, imported where it already exists.
  Connection twin = PostgresConnection("Prod", "db.example");
  twin.groupName = "Work";
  // A now holds four connections, two of them named Prod with the same host, port and database.
  a_.Put(twin);
  b_.Put(PostgresConnection("Prod", "db.example"));
  auto exported = Export(false, {});
  ASSERT_TRUE(exported);
  // The name given to the first copy must count as taken before the second is named. Otherwise
  // both would become "Prod (imported)", since B's list held neither when the import began.
  auto both = b_.Call("ImportConnectionsBackup", {(*exported)["path"], kPassphrase, "keep-both"});
  ASSERT_TRUE(both) << both.error().Message();
  auto list = *b_.Store().ListConnections(Context());
  EXPECT_NE(Named(list, "Prod (imported)"), nullptr);
  EXPECT_NE(Named(list, "Prod (imported 2)"), nullptr);
}

// The dialogs are fakes that record each request and return queued answers, so the test can read
// what the user would have been shown.
TEST_F(ConnectionBackup, PickersAndMissingFiles) {
  auto& dialogs = a_.Dialogs();
  ASSERT_TRUE(a_.Call("PickBackupExportPath"));
  const auto& saved = dialogs.saved.back();
  EXPECT_EQ(saved.message, "Export encrypted connections backup");
  EXPECT_TRUE(saved.can_create_directories);
  // The proposed name contains the current date, so the length is compared with a sample of the
  // same form and only the fixed parts are matched literally.
  ASSERT_EQ(saved.default_filename.size(), std::string("brume-connections-2026-01-01.brume-backup").size());
  EXPECT_TRUE(saved.default_filename.starts_with("brume-connections-20"));
  EXPECT_TRUE(saved.default_filename.ends_with(".brume-backup"));

  // The queued path is what the next dialog returns, and the bound method passes it on unchanged.
  dialogs.Answer(std::string("/tmp/x.brume-backup"));
  EXPECT_EQ(*a_.Call("PickBackupImportPath"), "/tmp/x.brume-backup");
  EXPECT_EQ(dialogs.opened.back().title, "Choose Brume Connections Backup");
  EXPECT_TRUE(dialogs.opened.back().filters.empty());

  auto missing = a_.Call("InspectConnectionsBackup", {(dir_.Path() / "none").string(), kPassphrase});
  ASSERT_FALSE(missing);
  // The message names the full path, so a mistyped location can be recognised from the error
  // alone.
  EXPECT_EQ(missing.error().Message(), "open " + (dir_.Path() / "none").string() + ": no such file or directory");
}

// Calls the matching helpers directly, without a data root. The preview and import tests show the
// same rules from the outside; here each rule is isolated by changing one field at a time.
TEST(BackupMatching, SignaturesNamesAndTargets) {
  using services::BackupConnTarget;
  // The port and the database are each left out on their own terms: "H:5432/" keeps the slash when
  // there is a port but no database, port 0 with no database leaves just "H", and port 0 with a
  // database gives "H/d".
  Connection pg = PostgresConnection("Prod", "H", 5432);
  pg.database = "";
  EXPECT_EQ(BackupConnTarget(pg), "H:5432/");
  pg.port = 0;
  EXPECT_EQ(BackupConnTarget(pg), "H");
  pg.database = "d";
  EXPECT_EQ(BackupConnTarget(pg), "H/d");
  // A DuckDB connection without a file path has nothing to show as its target, so a fixed text
  // takes its place.
  Connection duck;
  duck.kind = "duckdb";
  EXPECT_EQ(BackupConnTarget(duck), "in-memory");

  Connection saved_pg = PostgresConnection("Saved", "db.example");
  Connection saved_file;
  saved_file.name = "File";
  saved_file.kind = "sqlite";
  saved_file.filePath = "/a.db";
  // Matching uses two tables, one keyed by signature and one by normalised name. Both are filled
  // from the same two connections.
  services::ConnectionLookup by_sig, by_name;
  for (Connection* c : {&saved_pg, &saved_file}) {
    // Using the name as the id lets the checks below say which entry was matched.
    c->id = c->name;
    by_sig[services::BackupConnSig(*c)] = *c;
    by_name[services::BackupNameKey(c->name)] = *c;
  }
  Connection host_case = PostgresConnection("Other name", "  DB.Example ");
  // The name differs, so the match must come from the signature, which ignores the case of the
  // kind and the host as well as the blanks around the host.
  host_case.kind = "Postgres";
  EXPECT_EQ(services::MatchExistingConnection(by_sig, by_name, host_case)->id, "Saved");
  Connection file_kind = saved_file;
  // The new name rules out a match by name, so the results for this copy depend on the signature
  // alone.
  file_kind.name = "x";
  file_kind.kind = "SQLite";  // file kinds match only by exact kind
  EXPECT_FALSE(services::MatchExistingConnection(by_sig, by_name, file_kind));
  file_kind.kind = "sqlite";
  // The path is trimmed before comparing, and with the exact kind restored the entry matches
  // again.
  file_kind.filePath = " /a.db ";
  EXPECT_EQ(services::MatchExistingConnection(by_sig, by_name, file_kind)->id, "File");
  // The host is unknown, so the signature fails and the name decides: " saved " equals "Saved"
  // once trimmed and compared without case.
  Connection by_name_only = PostgresConnection(" saved ", "elsewhere");
  EXPECT_EQ(services::MatchExistingConnection(by_sig, by_name, by_name_only)->id, "Saved");
  by_name_only.kind = "mysql";
  // A matching name is not enough when the kind differs, so a MySQL entry does not take over a
  // PostgreSQL one.
  EXPECT_FALSE(services::MatchExistingConnection(by_sig, by_name, by_name_only));

  by_name[services::BackupNameKey("Saved (imported)")] = saved_pg;
  // "Saved" and "Saved (imported)" are both taken, so the number 2 is next. The result keeps the
  // caller's spelling and loses just the outer blanks.
  EXPECT_EQ(services::UniqueBackupName(" SAVED ", by_name), "SAVED (imported 2)");
  EXPECT_EQ(services::UniqueBackupName("  ", by_name), "Imported Connection (imported)");
}

}  // namespace
}  // namespace brume::servicestest
