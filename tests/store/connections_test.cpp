// Saved connections, instances and snapshots.
#include <thread>

#include "base/encoding.h"
#include "base/random.h"
#include "store/fixture.h"

namespace brume::store::testing {
namespace {

// Leaves the id unset, so each save of a fresh result adds a row instead of updating one.
Connection Named(std::string name) {
  Connection c;
  c.name = std::move(name);
  c.kind = "postgres";
  return c;
}

// Stored form under a key that is not the store's.
std::string ForeignSecret(std::string_view plain) {
  // The key is random on each call. The text still has a valid prefix and length, so reading it
  // fails at authentication and not at the format checks.
  auto cipher = Cipher::FromKey(*RandomBytes(kKeySize));
  return *(*cipher)->Encrypt(plain);
}

// Adds helpers over the fixture's store_ and ctx_. They check with EXPECT, which records a failure
// but lets the test run on, so both fall back to an empty value when the store returns an error.
class ConnectionsTest : public StoreTest {
 protected:
  Connection Save(Connection c) {
    auto saved = store_->SaveConnection(ctx_, std::move(c));
    // The message is streamed only when the check fails, so error() is not called on a result that
    // holds a value.
    EXPECT_TRUE(saved.has_value()) << saved.error().Message();
    return saved.value_or(Connection{});
  }
  // Returns names in the order the store lists them, which lets the ordering tests compare one
  // plain vector.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> out;
    auto listed = store_->ListConnections(ctx_);
    EXPECT_TRUE(listed.has_value());
    for (const auto& c : listed.value_or(std::vector<Connection>{})) out.push_back(c.name);
    return out;
  }
};

TEST_F(ConnectionsTest, NameIsTrimmedAndRequired) {
  EXPECT_EQ(Save(Named("  Prod  ")).name, "Prod");
  for (const std::string name : {"", "   ", "\t\n"}) {
    auto saved = store_->SaveConnection(ctx_, Named(name));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().Message(), "name is required");
  }
  // Only the trimmed "Prod" was written; the three rejected saves left no row behind.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM connections"), "1");
}

// Matching ignores case and outer whitespace. Anything else falls back to "local" without an
// error, even the abbreviation "prod", so callers get no sign that a tag was not recognised.
TEST_F(ConnectionsTest, EnvironmentTagIsNormalised) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"production", "production"},
      {"Production", "production"},
      {" STAGING ", "staging"},
      {"local", "local"},
      {"", "local"},
      {"prod", "local"},
      {"dev", "local"},
  };
  for (const auto& [given, stored] : cases) {
    Connection c = Named("c");
    c.env = given;
    Connection saved = Save(c);
    EXPECT_EQ(saved.env, stored) << given;
    // Reading back shows that the normalised tag is what was stored, not just what the save
    // returned.
    EXPECT_EQ(store_->GetConnection(ctx_, saved.id)->env, stored) << given;
  }
}

// Unlike the environment tag, an unknown level is refused and not replaced by a default. The match
// is case-sensitive, so "Locked" fails where "locked" passes, and an empty level is kept as empty.
TEST_F(ConnectionsTest, ProtectionMustBeKnown) {
  for (const std::string level : {"", "open", "confirm", "locked"}) {
    Connection c = Named("c");
    c.protection = level;
    EXPECT_EQ(Save(c).protection, level);
  }
  for (const std::string level : {"Locked", "strict"}) {
    Connection c = Named("c");
    c.protection = level;
    auto saved = store_->SaveConnection(ctx_, c);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().Message(), "unknown protection level \"" + level + "\"");
  }
}

// A connection saved without a sort order gets one more than the highest in use: 1, then 2. After
// an explicit 7 the next is 8, not 4, so the number does not come from the row count.
TEST_F(ConnectionsTest, SortOrderAndTimestamps) {
  Connection first = Save(Named("first"));
  Connection second = Save(Named("second"));
  Connection seven = Named("seven");
  seven.sortOrder = 7;
  seven = Save(seven);
  Connection after = Save(Named("after"));
  EXPECT_EQ(first.sortOrder, 1);
  EXPECT_EQ(second.sortOrder, 2);
  EXPECT_EQ(seven.sortOrder, 7);
  EXPECT_EQ(after.sortOrder, 8);
  EXPECT_EQ(first.id.size(), 12u);
  EXPECT_EQ(first.createdAt, first.updatedAt);

  // updatedAt must be strictly greater after the edit. Without the pause both saves could fall on
  // the same clock reading and the check would fail now and then.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  Connection edited = first;
  edited.name = "first again";
  edited.createdAt = 12345;  // the stored creation time wins
  edited = Save(edited);
  auto read = store_->GetConnection(ctx_, first.id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->createdAt, first.createdAt);
  EXPECT_GT(read->updatedAt, first.updatedAt);
  EXPECT_EQ(read->sortOrder, 1);
  // Four connections were created; saving the edited one reused its id and so updated its row.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM connections"), "4");
}

TEST_F(ConnectionsTest, IconValidation) {
  const std::string png = "data:image/png;base64,";
  struct Case {
    std::string icon;
    std::string error;  // empty: valid
  };
  // A lucide name may have up to 48 characters; upper case and underscores are refused. The image
  // limit of 131072 (128 * 1024) counts the whole text, prefix included: the PNG prefix takes 22
  // characters, so 131050 of filler just fits and one more is too large.
  const std::vector<Case> cases = {
      {"", ""},
      {"lucide:database", ""},
      {"lucide:db-2", ""},
      {"  lucide:server  ", ""},
      {"lucide:" + std::string(48, 'a'), ""},
      {"lucide:" + std::string(49, 'a'), "invalid icon name"},
      {"lucide:", "invalid icon name"},
      {"lucide:Database", "invalid icon name"},
      {"lucide:data_base", "invalid icon name"},
      {png + std::string(131072 - png.size(), 'A'), ""},
      {png + std::string(131073 - png.size(), 'A'), "custom icon image is too large (max 128 KB encoded)"},
      {"data:image/jpeg;base64,/9j/", ""},
      {"data:image/webp;base64,UklG", ""},
      {"data:image/gif;base64,R0lG", "unsupported connection icon format"},
      {"https://example.invalid/x.png", "unsupported connection icon format"},
      {"lucide", "unsupported connection icon format"},
  };
  for (const Case& c : cases) {
    Connection conn = Named("c");
    conn.icon = c.icon;
    auto saved = store_->SaveConnection(ctx_, conn);
    if (c.error.empty()) {
      // Cutting the icon to 60 characters keeps a failure message readable when the icon is 128 KB
      // long.
      ASSERT_TRUE(saved.has_value()) << c.icon.substr(0, 60) << ": " << saved.error().Message();
      EXPECT_EQ(saved->icon, std::string(TrimSpace(c.icon)));
    } else {
      ASSERT_FALSE(saved.has_value()) << c.icon.substr(0, 60);
      EXPECT_EQ(saved.error().Message(), c.error) << c.icon.substr(0, 60);
    }
  }
}

// The sort order decides first, so "zed" with 1 leads. The tie at 5 is broken by name without
// regard to case: a byte comparison would put "Beta" before "alpha", and so would the order of
// saving.
TEST_F(ConnectionsTest, ListOrder) {
  Connection beta = Named("Beta");
  beta.sortOrder = 5;
  Save(beta);
  Connection alpha = Named("alpha");
  alpha.sortOrder = 5;
  Save(alpha);
  Connection zed = Named("zed");
  zed.sortOrder = 1;
  Save(zed);
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"zed", "alpha", "Beta"}));
}

// Follows one connection through the save result, the raw columns, both reads and the JSON form.
// Callers see plain secrets throughout; only the database holds the encrypted text.
TEST_F(ConnectionsTest, SecretsAreEncryptedAtRestAndReturnedInPlain) {
  Connection c = Named("tunnelled");
  c.password = "db-pass";
  c.ssh.enabled = true;
  c.ssh.host = "bastion";
  c.ssh.port = 22;
  c.ssh.user = "me";
  c.ssh.auth = "password";
  c.ssh.password = "ssh-pass";
  c.ssh.passphrase = "key-phrase";
  c.ssh.agent_socket = "$SSH_AUTH_SOCK";
  c.tls.ca_cert_path = "  /ca.pem ";
  c.groupName = " Team ";
  c.color = " #ff0000 ";
  c.params = "a=1&b=2";
  c.srv = true;
  Connection saved = Save(c);
  EXPECT_EQ(saved.password, "db-pass");
  EXPECT_EQ(saved.ssh.password, "ssh-pass");
  EXPECT_EQ(saved.tls.ca_cert_path, "/ca.pem");
  EXPECT_EQ(saved.groupName, "Team");
  EXPECT_EQ(saved.color, "#ff0000");

  const std::string where = " FROM connections WHERE id='" + saved.id + "'";
  EXPECT_TRUE(Query("SELECT password_enc" + where).starts_with("v1:"));
  auto ssh_json = ParseJson(Query("SELECT ssh_json" + where));
  ASSERT_TRUE(ssh_json.has_value());
  EXPECT_TRUE((*ssh_json)["password"].get<std::string>().starts_with("v1:"));
  EXPECT_TRUE((*ssh_json)["passphrase"].get<std::string>().starts_with("v1:"));
  // An empty identity key is left out of the JSON altogether, not written as an empty string.
  EXPECT_FALSE(ssh_json->contains("identityKey"));
  EXPECT_EQ(Query("SELECT tls_json" + where), R"({"caCertPath":"/ca.pem"})");
  for (const std::string plain : {"db-pass", "ssh-pass", "key-phrase"}) {
    // Joining the two columns lets one LIKE search both for the plain text. Zero matches means it
    // appears in neither.
    EXPECT_EQ(Query("SELECT COUNT(*)" + where + " AND (password_enc || ssh_json) LIKE '%" + plain + "%'"), "0");
  }

  auto read = store_->GetConnection(ctx_, saved.id);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  // Comparing JSON forms checks every serialised field at once, including the decrypted secrets
  // and the trimmed values.
  EXPECT_EQ(Json(*read), Json(saved));
  auto listed = store_->ListConnections(ctx_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(Json(listed->front()), Json(saved));

  Json j = saved;
  for (const char* key : {"filePath", "sslMode", "groupName", "sortOrder", "createdAt", "updatedAt", "srv"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["tls"], Json({{"caCertPath", "/ca.pem"}}));
  // The variable reference is kept as literal text; saving does not replace it with the variable's
  // value.
  EXPECT_EQ(j["ssh"]["agentSocket"], "$SSH_AUTH_SOCK");
  EXPECT_FALSE(j["ssh"].contains("identityKey"));
  // With no TLS paths set the column holds an empty object. This save adds a second row, so it has
  // to come after the check that the list holds exactly one.
  EXPECT_EQ(Query("SELECT tls_json FROM connections WHERE id='" + Save(Named("plain")).id + "'"), "{}");

  // The interface's form decodes back; absent or null nested settings are empty.
  auto decoded = FromJson<Connection>(j);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(Json(*decoded), j);
  auto sparse = FromJson<Connection>(Json{{"name", "n"}, {"tls", nullptr}, {"ssh", nullptr}});
  ASSERT_TRUE(sparse.has_value());
  EXPECT_FALSE(sparse->ssh.enabled);
  // Null counts as no settings, but a value of the wrong type, here an array, fails the whole
  // decode.
  EXPECT_FALSE(FromJson<Connection>(Json{{"name", "n"}, {"ssh", Json::array()}}).has_value());
}

// Paths made only of whitespace count as unset, and a single real path is enough, whichever end of
// the struct it is in.
TEST_F(ConnectionsTest, HasCustomCerts) {
  EXPECT_FALSE(TLSConfig{}.HasCustomCerts());
  EXPECT_FALSE((TLSConfig{"  ", "", "\t"}.HasCustomCerts()));
  EXPECT_TRUE((TLSConfig{"", "", "/key.pem"}.HasCustomCerts()));
  EXPECT_TRUE((TLSConfig{"/ca.pem", "", ""}.HasCustomCerts()));
}

// A list must stay usable when one secret cannot be decrypted, so it blanks that secret alone. A
// single read returns the error, so a caller is not handed a blank in place of the stored secret.
TEST_F(ConnectionsTest, UndecryptableSecretBlanksInListsAndFailsSingleRead) {
  Connection good = Named("good");
  good.password = "fine";
  good = Save(good);
  Connection bad_password = Save(Named("bad password"));
  Connection bad_ssh = Named("bad ssh");
  bad_ssh.ssh.enabled = true;
  bad_ssh.ssh.password = "x";
  bad_ssh.ssh.passphrase = "y";
  bad_ssh = Save(bad_ssh);
  // Raw SQL goes around the store, which would otherwise encrypt the value under its own key.
  Exec("UPDATE connections SET password_enc='" + ForeignSecret("other") + "' WHERE id='" + bad_password.id + "'");
  Exec("UPDATE connections SET ssh_json=json_set(ssh_json, '$.passphrase', '" + ForeignSecret("p") + "') WHERE id='" +
       bad_ssh.id + "'");

  auto listed = store_->ListConnections(ctx_);
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  ASSERT_EQ(listed->size(), 3u);
  // The indexes follow the order of saving, because the three connections got sort orders 1, 2 and
  // 3.
  EXPECT_EQ((*listed)[0].password, "fine");
  EXPECT_EQ((*listed)[1].password, "");
  // Each secret is handled separately: only the replaced passphrase is blank, while the SSH
  // password and the enabled flag survive.
  EXPECT_EQ((*listed)[2].ssh.password, "x");
  EXPECT_EQ((*listed)[2].ssh.passphrase, "");
  EXPECT_TRUE((*listed)[2].ssh.enabled);

  for (const std::string& id : {bad_password.id, bad_ssh.id}) {
    auto read = store_->GetConnection(ctx_, id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Message(), "decrypt secret: cipher: message authentication failed");
  }
  EXPECT_TRUE(store_->GetConnection(ctx_, good.id).has_value());
}

TEST_F(ConnectionsTest, UndecodableSettings) {
  Connection c = Save(Named("c"));
  // Damaged TLS settings are dropped; damaged SSH settings fail the read rather than
  // turning a tunnelled connection into a direct one.
  Exec("UPDATE connections SET tls_json='{broken' WHERE id='" + c.id + "'");
  auto read = store_->GetConnection(ctx_, c.id);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->tls.HasCustomCerts());

  // Three kinds of damage: text that does not parse, a field of the wrong type, and valid JSON
  // that is not an object.
  for (const std::string ssh_json : {"{broken", R"({"enabled":true,"port":"twenty-two"})", "[]"}) {
    Exec("UPDATE connections SET ssh_json='" + ssh_json + "' WHERE id='" + c.id + "'");
    auto failed = store_->GetConnection(ctx_, c.id);
    ASSERT_FALSE(failed.has_value()) << ssh_json;
    EXPECT_TRUE(failed.error().Message().starts_with("decode ssh settings: ")) << failed.error().Message();
    // Unlike a secret that cannot be decrypted, one row with damaged SSH settings fails the entire
    // list.
    EXPECT_FALSE(store_->ListConnections(ctx_).has_value()) << ssh_json;
  }
}

TEST_F(ConnectionsTest, ReorderAndDelete) {
  Connection a = Save(Named("a"));
  Connection b = Save(Named("b"));
  Connection c = Save(Named("c"));
  // Each id gets its position in the list, counted from 1. The unknown id changes no row but still
  // uses up position 2, so c becomes 1 and a becomes 3.
  ASSERT_TRUE(store_->ReorderConnections(ctx_, {c.id, "unknown", a.id}).has_value());
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"c", "b", "a"}));  // b keeps its 2
  EXPECT_EQ(store_->GetConnection(ctx_, c.id)->sortOrder, 1);
  EXPECT_EQ(store_->GetConnection(ctx_, a.id)->sortOrder, 3);
  EXPECT_EQ(store_->GetConnection(ctx_, b.id)->sortOrder, 2);
  // Reordering is not treated as an edit, so the update time stays as it was.
  EXPECT_EQ(store_->GetConnection(ctx_, a.id)->updatedAt, a.updatedAt);

  ASSERT_TRUE(store_->DeleteConnection(ctx_, b.id).has_value());
  auto gone = store_->GetConnection(ctx_, b.id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(kErrNotFound));
  EXPECT_EQ(gone.error().Message(), "not found");
  // Deleting an id that is already gone succeeds, so a repeated delete needs no special handling.
  EXPECT_TRUE(store_->DeleteConnection(ctx_, b.id).has_value());
}

// Covers instances together with their snapshots, since deleting an instance also affects the
// snapshot rows. Its Save works like the one for connections: an error is recorded and an empty
// instance returned.
class InstancesTest : public StoreTest {
 protected:
  Instance Save(Instance inst) {
    auto saved = store_->SaveInstance(ctx_, std::move(inst));
    EXPECT_TRUE(saved.has_value()) << saved.error().Message();
    return saved.value_or(Instance{});
  }
};

TEST_F(InstancesTest, SaveReadAndList) {
  // The fields are set by position, so their order matters: the last four are password, autostart,
  // protection and creation time. The time 1000 is kept as given, while the 0 below is replaced at
  // save with a later value.
  Instance older{"", "pg", "postgres", "16.2", "/bin/pg", 5433, "app", "brume", "pw", true, "", 1000};
  older = Save(older);
  Instance newer{"", "redis", "redis", "7", "/bin/redis", 6380, "", "", "", false, "confirm", 0};
  newer = Save(newer);
  EXPECT_EQ(older.id.size(), 12u);
  EXPECT_EQ(older.createdAt, 1000);
  EXPECT_GT(newer.createdAt, 1000);
  EXPECT_TRUE(Query("SELECT password_enc FROM instances WHERE id='" + older.id + "'").starts_with("v1:"));
  // No password is stored as empty text, in line with the cipher leaving empty input empty.
  EXPECT_EQ(Query("SELECT password_enc FROM instances WHERE id='" + newer.id + "'"), "");

  auto read = store_->GetInstance(ctx_, older.id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(Json(*read), Json(older));
  EXPECT_TRUE(Json(*read).contains("binDir"));
  auto listed = store_->ListInstances(ctx_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, older.id);
  EXPECT_EQ((*listed)[1].id, newer.id);

  // Engine and creation time never change once written; autostart reads true only for 1.
  Instance changed = older;
  changed.engine = "mysql";
  changed.createdAt = 5;
  changed.port = 6000;
  Save(changed);
  // The save raises no error over the changed engine and time; it ignores them and still applies
  // the new port. Only reading the row back shows this.
  read = store_->GetInstance(ctx_, older.id);
  EXPECT_EQ(read->engine, "postgres");
  EXPECT_EQ(read->createdAt, 1000);
  EXPECT_EQ(read->port, 6000);
  Exec("UPDATE instances SET autostart=2 WHERE id='" + older.id + "'");
  EXPECT_FALSE(store_->GetInstance(ctx_, older.id)->autostart);

  Instance bad = newer;
  // Levels are case-sensitive here as well, and the rule also applies when an existing instance is
  // updated.
  bad.protection = "Open";
  auto failed = store_->SaveInstance(ctx_, bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "unknown protection level \"Open\"");

  EXPECT_TRUE(store_->GetInstance(ctx_, "nope").error().Is(kErrNotFound));
}

TEST_F(InstancesTest, UndecryptablePasswordBlanksInListOnly) {
  Instance a = Save(Instance{"", "a", "postgres", "16", "/b", 1, "d", "u", "pw", false, "", 0});
  Instance b = Save(Instance{"", "b", "postgres", "16", "/b", 2, "d", "u", "pw", false, "", 0});
  // "AAAA" decodes to 3 bytes, below the cipher's 12-byte minimum, so the single read reports a
  // short secret and not failed authentication.
  Exec("UPDATE instances SET password_enc='v1:AAAA' WHERE id='" + a.id + "'");
  auto listed = store_->ListInstances(ctx_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].password, "");
  EXPECT_EQ((*listed)[1].password, "pw");
  auto read = store_->GetInstance(ctx_, a.id);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(), "secret too short");
}

TEST_F(InstancesTest, SnapshotsAndCascade) {
  Instance inst = Save(Instance{"", "pg", "postgres", "16", "/b", 1, "d", "u", "", false, "", 0});
  for (int i = 1; i <= 3; ++i) {
    // The last two values grow with i, so snap3 has the highest of both and heads the list below,
    // the reverse of the order of saving.
    Snapshot s{
        NewID(),          inst.id,          "snap" + std::to_string(i), "d", "/snap" + std::to_string(i) + ".sql",
        int64_t{100} * i, int64_t{1000} * i};
    ASSERT_TRUE(store_->SaveSnapshot(ctx_, s).has_value());
  }
  // No instance has the id "other", yet the snapshot is accepted. It serves as the control for the
  // cascade: deleting inst must leave it alone.
  ASSERT_TRUE(store_->SaveSnapshot(ctx_, Snapshot{NewID(), "other", "x", "d", "/x", 1, 1}).has_value());
  auto listed = store_->ListSnapshots(ctx_, inst.id);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "snap3");
  EXPECT_EQ((*listed)[2].name, "snap1");
  auto one = store_->GetSnapshot(ctx_, (*listed)[1].id);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(Json(*one), Json((*listed)[1]));
  EXPECT_TRUE(Json(*one).contains("instanceId"));

  ASSERT_TRUE(store_->DeleteSnapshot(ctx_, (*listed)[1].id).has_value());
  // The id comes from the list fetched earlier, which is a copy in memory and still holds the
  // deleted snapshot.
  EXPECT_TRUE(store_->GetSnapshot(ctx_, (*listed)[1].id).error().Is(kErrNotFound));
  ASSERT_TRUE(store_->DeleteInstance(ctx_, inst.id).has_value());
  // Two of the three snapshots were left at this point; deleting their instance removed both.
  // Listing for an instance that no longer exists gives an empty result, not an error.
  EXPECT_TRUE(store_->ListSnapshots(ctx_, inst.id)->empty());
  EXPECT_EQ(store_->ListSnapshots(ctx_, "other")->size(), 1u);
  EXPECT_TRUE(store_->GetInstance(ctx_, inst.id).error().Is(kErrNotFound));
}

}  // namespace
}  // namespace brume::store::testing
