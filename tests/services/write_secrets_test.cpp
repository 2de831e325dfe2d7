// Account statements built by the users tab carry the password: it reaches the change log,
// the history and the SQL log masked, and no file of the data root holds it in clear.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/random.h"
#include "db/mysql_fixture.h"
#include "db/server_config.h"
#include "services/write_fixture.h"

namespace brume::servicestest {
namespace {

using db::mysqltest::Admin;
using testing::MariaDBServer;
using testing::PostgresServer;

// Every place a write's text is kept: none may hold the secret, and the change log keeps
// the statements with their password masked.
void ExpectMasked(WriteRoot& root, const std::string& key, const std::string& secret,
                  std::string_view masked = "'***'") {
  // `key` is a value returned by `root.Open`. At least one change must be logged under it, since
  // the loop below would otherwise pass without checking anything. A failed ASSERT here leaves
  // only this helper, and the calling test carries on.
  auto entries = root.Store().ListChanges(Context(), key, 100);
  ASSERT_TRUE(entries) << entries.error().Message();
  ASSERT_FALSE(entries->empty());
  for (const auto& listed : *entries) {
    EXPECT_EQ(listed.summary.find(secret), std::string::npos) << listed.summary;
    auto full = root.Store().GetChange(Context(), listed.id);
    ASSERT_TRUE(full) << full.error().Message();
    EXPECT_EQ(full->payload.find(secret), std::string::npos) << full->payload;
    // The mask has to be present as well as the secret absent, so a payload that simply dropped
    // the password fails. This holds for each entry under the key, so callers run only statements
    // with a password on that connection.
    EXPECT_NE(full->payload.find(masked), std::string::npos) << full->payload;
    // The same entry is read again through the bound method. Searching the dump of the whole
    // answer finds the secret in whichever field it sits.
    auto detail = root.Call("GetChange", {listed.id});
    ASSERT_TRUE(detail) << detail.error().Message();
    EXPECT_EQ(detail->dump().find(secret), std::string::npos) << detail->dump();
    ASSERT_FALSE((*detail)["statements"].empty()) << detail->dump();
    for (const Json& statement : (*detail)["statements"]) {
      EXPECT_EQ(statement["sql"].get<std::string>().find(secret), std::string::npos) << statement.dump();
    }
  }
  // Background work is waited for before the history, the logs and the disk are read, so that
  // something written late is not missed.
  root.Client().WaitBackground();
  auto history = root.Client().ListHistory(Context(), "", 100);
  ASSERT_TRUE(history) << history.error().Message();
  // The history and SQL log loops only check for absence: unlike the change log, empty lists pass
  // here.
  for (const auto& h : *history) EXPECT_EQ(h.sql.find(secret), std::string::npos) << h.sql;
  for (const auto& e : root.Client().ListSQLLogs(0)) EXPECT_EQ(e.sql.find(secret), std::string::npos) << e.sql;
  for (const auto& file : std::filesystem::recursive_directory_iterator(root.Home())) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path(), std::ios::binary);
    // Files are read whole and in binary, so databases and logs are searched alike. The search
    // finds the secret only where its bytes stand together unencoded.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << file.path();
  }
}

// Creates an account and changes its password through the users tab's methods, once
// directly on an open connection and once through the review on a confirm connection.
void CreateAndAlter(WriteRoot& root, const std::string& open, const std::string& confirm, const std::string& database,
                    const std::string& name, const std::string& secret) {
  auto create =
      root.Call("BuildCreateUserSQL",
                {open, database, Json{{"name", name}, {"host", "%"}, {"password", secret}, {"canLogin", true}}});
  ASSERT_TRUE(create) << create.error().Message();
  // The built statement must hold the real password; if it came back already masked, the later
  // searches would prove nothing.
  ASSERT_NE(create->get<std::string>().find(secret), std::string::npos);
  auto ran = root.Call("ExecuteQuery", {open, database, *create});
  ASSERT_TRUE(ran) << ran.error().Message();
  // The call can succeed while a statement in it failed, so each result's own error is checked
  // too.
  for (const Json& result : (*ran)["results"]) ASSERT_EQ(result["error"], "") << ran->dump();
  EXPECT_GT((*ran)["entryId"].get<int64_t>(), 0);

  // The new password is the old one plus "-2", so it still contains `secret`: one search for
  // `secret` finds both the created and the changed password.
  auto alter = root.Call("BuildUpdateUserSQL",
                         {confirm, database, Json{{"name", name}, {"host", "%"}, {"password", secret + "-2"}}});
  ASSERT_TRUE(alter) << alter.error().Message();
  auto preview = root.Call("PreviewWrite", {confirm, database, Script(*alter)});
  ASSERT_TRUE(preview) << preview.error().Message();
  // Applying takes nothing but the preview's id. The script is handed over only in the preview,
  // which therefore has to come first.
  auto applied = root.Call("ApplyWrite", {(*preview)["previewId"]});
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_GT((*applied)["entryId"].get<int64_t>(), 0);
}

TEST(AccountSecrets, PostgresRolePasswordsAreMasked) {
  WriteRoot root;
  // The random suffixes keep runs on the shared server apart: the account name cannot clash with a
  // leftover one, and a hit for the secret can only come from this run.
  const std::string name = "brume_secret_" + NewID().substr(0, 8);
  const std::string secret = "Tr0ub4dor&3-" + NewID().substr(0, 8);
  db::Config cfg = db::ServerConfig(PostgresServer::Shared(), "postgres", "postgres");
  cfg.ssl_mode = "disable";
  const std::string open = root.Open(cfg, "local", "open", "pg-open");
  const std::string confirm = root.Open(cfg, "staging", "confirm", "pg-confirm");
  CreateAndAlter(root, open, confirm, "postgres", name, secret);
  // Asks the server itself, which shows that the account really was created and not just logged.
  EXPECT_EQ(PgRun(PostgresServer::Shared().ConnInfo(), "SELECT count(*) FROM pg_roles WHERE rolname = '" + name + "'"),
            "1");
  // The creation was run under the first key and the password change under the second, so each
  // connection's change log is checked separately.
  ExpectMasked(root, open, secret);
  ExpectMasked(root, confirm, secret);
  (void)PgRun(PostgresServer::Shared().ConnInfo(), "DROP ROLE " + name);
}

TEST(AccountSecrets, MariaDBAccountPasswordsAreMasked) {
  WriteRoot root;
  const std::string name = "brume_secret_" + NewID().substr(0, 8);
  const std::string secret = "Tr0ub4dor&3-" + NewID().substr(0, 8);
  // The configuration names this database, so it has to exist before the connections open.
  Admin(MariaDBServer::Shared(), "CREATE DATABASE IF NOT EXISTS brume_secrets");
  db::Config cfg = db::ServerConfig(MariaDBServer::Shared(), "mariadb", "brume_secrets");
  const std::string open = root.Open(cfg, "local", "open", "maria-open");
  const std::string confirm = root.Open(cfg, "staging", "confirm", "maria-confirm");
  CreateAndAlter(root, open, confirm, "", name, secret);
  EXPECT_EQ(Admin(MariaDBServer::Shared(), "SELECT COUNT(*) FROM mysql.user WHERE User = '" + name + "'"), "1");
  ExpectMasked(root, open, secret);
  ExpectMasked(root, confirm, secret);
  // MariaDB identifies an account by user and host, so the host here matches the "%" given in
  // `CreateAndAlter`.
  Admin(MariaDBServer::Shared(), "DROP USER '" + name + "'@'%'");
}

// Passwords inside other statements' connection strings (dblink) and foreign servers' user
// mappings reach the history, the SQL log and the change log masked.
TEST(ConnectionStringSecrets, DblinkAndUserMappingPasswordsAreMasked) {
  WriteRoot root;
  auto& pg = PostgresServer::Shared();
  const std::string db = "brume_secret_" + NewID().substr(0, 8);
  ASSERT_EQ(PgRun(pg.ConnInfo(), "CREATE DATABASE " + db), "");
  // Extensions belong to one database, hence the connection to the new one. The foreign server is
  // created last because it needs the postgres_fdw wrapper.
  ASSERT_EQ(PgRun(pg.ConnInfo(db),
                  "CREATE EXTENSION dblink; CREATE EXTENSION postgres_fdw;"
                  "CREATE SERVER brume_fs FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host 'localhost')"),
            "");
  // The server's own password, which the dblink calls need.
  const std::string secret = pg.Password();
  // Leaves the password out, so that each statement below can spell it in its own way.
  const std::string peer =
      "host=" + pg.Host() + " port=" + std::to_string(pg.Port()) + " user=" + pg.User() + " dbname=" + db;
  db::Config cfg = db::ServerConfig(pg, "postgres", db);
  cfg.ssl_mode = "disable";
  const std::string open = root.Open(cfg, "local", "open", "pg-open");
  // The spellings differ on purpose: bare, quoted, with spaces around the equals sign, and as an
  // SQL option. In the second, doubled quotes stand for one inside an SQL literal, so for a
  // password pw the text password=''pw''' gives dblink password='pw' and then closes the literal.
  const std::string statements[] = {
      "SELECT dblink_connect('brume_c', '" + peer + " password=" + secret + "')",
      "SELECT * FROM dblink('" + peer + " password=''" + secret + "''', 'SELECT 1') AS t(a int)",
      "SELECT dblink_exec('password = " + secret + " " + peer + "', 'SET search_path TO public')",
      "CREATE USER MAPPING FOR CURRENT_USER SERVER brume_fs OPTIONS (user 'u', password '" + secret + "')",
  };
  for (const std::string& sql : statements) {
    auto ran = root.Call("ExecuteQuery", {open, db, sql});
    ASSERT_TRUE(ran) << sql << ": " << ran.error().Message();
    for (const Json& result : (*ran)["results"]) EXPECT_EQ(result["error"], "") << sql << "\n" << ran->dump();
    EXPECT_GT((*ran)["entryId"].get<int64_t>(), 0) << sql;
  }
  // The mask is searched without quotes, because a password inside a connection string need not
  // have quotes of its own around it.
  ExpectMasked(root, open, secret, "***");
  (void)PgRun(pg.ConnInfo(), "DROP DATABASE " + db + " WITH (FORCE)");
}

}  // namespace
}  // namespace brume::servicestest
