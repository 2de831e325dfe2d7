// Accounts and roles on real MariaDB and PostgreSQL: the built statements run, and what they
// grant is checked by logging in as the account.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include "base/random.h"
#include "db/mysql_fixture.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "support/servers.h"
#include "tools/users.h"

namespace brume::db {
namespace {

using mysqltest::Admin;
using testing::PostgresServer;

// Runs the built text the way the interface does: through the client's Execute.
void RunAll(Client& client, const std::string& sql) {
  // Execute can succeed as a whole while a single statement failed, so both the result and the
  // error of each statement are checked.
  auto results = client.Execute(Context::Background(), sql, 100);
  // In a helper, ASSERT leaves just the helper: the calling test is marked as failed but goes on.
  ASSERT_TRUE(results) << results.error().Message();
  for (const auto& r : *results) EXPECT_EQ(r.error, "") << r.statement;
}

// The error of running sql as the account (empty when it worked), or the login failure.
std::string AsMySQLUser(const std::string& user, const std::string& password, const std::string& sql) {
  auto& server = testing::MariaDBServer::Shared();
  MYSQL* m = mysql_init(nullptr);
  // For the host "localhost" the client library would choose a Unix socket and disregard the port,
  // so TCP is forced.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  std::string err;
  // No default database is chosen, so login does not depend on any grant; the statements name
  // their tables in full.
  if (!mysql_real_connect(m, server.Host().c_str(), user.c_str(), password.c_str(), nullptr,
                          static_cast<unsigned>(server.Port()), nullptr, 0)) {
    // The prefix lets a test tell a refused login from a refused statement.
    err = std::string("login: ") + mysql_error(m);
  } else if (mysql_query(m, sql.c_str()) != 0) {
    err = mysql_error(m);
  } else if (MYSQL_RES* res = mysql_store_result(m)) {
    // A statement without rows, such as INSERT, gives a null result and never gets here; a row set
    // has to be freed.
    mysql_free_result(res);
  }
  // This also frees the handle from mysql_init, so it runs after a failed login too. The error
  // text was copied before, since mysql_error points into the handle.
  mysql_close(m);
  return err;
}

// The steps build on one another: create, read back, edit, lock, drop. After each change a login
// as the account shows what the server really enforces.
TEST(UsersMariaDB, AccountLifecycle) {
  auto& server = testing::MariaDBServer::Shared();
  // The server is shared, so a random suffix keeps names from clashing with other tests or with
  // what an aborted run left behind.
  const std::string suffix = NewID().substr(0, 6);
  // In the database part of a grant "_" stands for any one character, so an unescaped my_app would
  // also match myXapp.
  const std::string db = "my_app" + suffix, lookalike = "myXapp" + suffix, user = "brume_u" + suffix;
  Admin(server, "CREATE DATABASE " + db + "; CREATE TABLE " + db + ".t (id INT); CREATE DATABASE " + lookalike +
                    "; CREATE TABLE " + lookalike + ".t (id INT);");
  auto opened = OpenMySQL(Context::Background(), nullptr, ServerConfig(server, "mariadb", ""));
  ASSERT_TRUE(opened) << opened.error().Message();
  Client& client = **opened;

  // The quote in the password tests the escaping from end to end: the login below works only if
  // the server stored it as typed.
  auto create =
      BuildCreateUserSQL("mariadb", {.name = user, .password = "first'pw", .preset = "readonly", .database = db});
  ASSERT_TRUE(create);
  RunAll(client, *create);
  EXPECT_EQ(AsMySQLUser(user, "first'pw", "SELECT * FROM " + db + ".t"), "");
  // The grant on the database with "_" does not reach the look-alike.
  EXPECT_NE(AsMySQLUser(user, "first'pw", "SELECT * FROM " + lookalike + ".t").find("denied"), std::string::npos);

  auto users = ListUsers(Context::Background(), client);
  ASSERT_TRUE(users) << users.error().Message();
  auto it = std::find_if(users->begin(), users->end(), [&](const DBUser& u) { return u.name == user; });
  ASSERT_NE(it, users->end());
  EXPECT_EQ(it->host, "%");
  EXPECT_TRUE(it->canLogin);
  EXPECT_FALSE(it->isSystem);

  // The empty host finds the account created for '%'.
  auto detail = GetUserDetail(Context::Background(), client, user, "");
  ASSERT_TRUE(detail) << detail.error().Message();
  // One entry means that the USAGE line the server lists for the account was not taken for a
  // grant.
  ASSERT_EQ(detail->grants.size(), 1u);
  // The name comes back without the backslash that the grant was written with, so it can be
  // compared and sent back in an edit.
  EXPECT_EQ(detail->grants[0].database, db);
  EXPECT_EQ(detail->grants[0].privileges, (std::vector<std::string>{"SELECT"}));
  EXPECT_EQ(detail->availablePrivileges.size(), 18u);
  EXPECT_NE(std::find(detail->databases.begin(), detail->databases.end(), db), detail->databases.end());

  // A global privilege outside the editable set does not block an edit of the others.
  Admin(server, "GRANT RELOAD ON *.* TO '" + user + "'@'%'");
  detail = GetUserDetail(Context::Background(), client, user, "%");
  ASSERT_TRUE(detail);
  // The request starts from the grants just read, so the RELOAD entry is repeated unchanged. Left
  // out, it would count as a wish to revoke it. The password is applied without updateAttrs.
  UserUpdateRequest change{.name = user, .password = "second", .grants = detail->grants, .updateGrants = true};
  for (auto& e : change.grants) {
    if (e.database == db) e.privileges.emplace_back("INSERT");
  }
  auto update = BuildUpdateUserSQL("mariadb", *detail, change);
  ASSERT_TRUE(update) << update.error().Message();
  RunAll(client, *update);
  // The old password has to fail at login, not at the statement, which shows that the new one
  // replaced it.
  EXPECT_NE(AsMySQLUser(user, "first'pw", "SELECT 1").find("login"), std::string::npos);
  EXPECT_EQ(AsMySQLUser(user, "second", "INSERT INTO " + db + ".t VALUES (1)"), "");
  EXPECT_NE(AsMySQLUser(user, "second", "INSERT INTO " + lookalike + ".t VALUES (1)"), "");
  detail = GetUserDetail(Context::Background(), client, user, "%");
  ASSERT_TRUE(detail);
  // The raw lines are searched because they show what the server still grants after the edit.
  EXPECT_NE(std::find_if(detail->rawGrants.begin(), detail->rawGrants.end(),
                         [](const std::string& g) { return g.find("RELOAD") != std::string::npos; }),
            detail->rawGrants.end());

  // With updateGrants unset, the empty grant list is ignored and does not mean that everything
  // should be revoked.
  auto lock = BuildUpdateUserSQL("mariadb", *detail, {.name = user, .locked = true, .updateAttrs = true});
  ASSERT_TRUE(lock);
  RunAll(client, *lock);
  // The password is still the right one, so it is the lock that refuses the login.
  EXPECT_NE(AsMySQLUser(user, "second", "SELECT 1").find("login"), std::string::npos);

  auto drop = BuildDropUserSQL("mariadb", user, "%");
  ASSERT_TRUE(drop);
  RunAll(client, *drop);
  // Reading a dropped account is an error that names user and host, not an empty detail.
  auto gone = GetUserDetail(Context::Background(), client, user, "%");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "user " + user + "@% not found");
  Admin(server, "DROP DATABASE " + db + "; DROP DATABASE " + lookalike);
}

// A change whose GRANT the operator may not give fails without taking anything away: the
// account keeps what it had.
TEST(UsersMariaDB, FailedGrantTakesNothingAway) {
  auto& server = testing::MariaDBServer::Shared();
  const std::string suffix = NewID().substr(0, 6);
  const std::string db = "grants" + suffix, user = "brume_g" + suffix, granter = "brume_op" + suffix;
  // The operator holds SELECT on the database with the grant option, so it can pass on SELECT but
  // not INSERT. Its SELECT on the mysql schema lets it read the account tables.
  Admin(server, "CREATE DATABASE " + db + "; CREATE TABLE " + db +
                    ".t (id INT);"
                    "CREATE USER '" +
                    user + "'@'%' IDENTIFIED BY 'pw'; GRANT SELECT ON " + db + ".* TO '" + user +
                    "'@'%';"
                    "CREATE USER '" +
                    granter +
                    "'@'%' IDENTIFIED BY 'op';"
                    "GRANT SELECT ON " +
                    db + ".* TO '" + granter +
                    "'@'%' WITH GRANT OPTION;"
                    "GRANT SELECT ON mysql.* TO '" +
                    granter + "'@'%';");
  Config as_granter = ServerConfig(server, "mariadb", "");
  as_granter.user = granter;
  as_granter.password = "op";
  auto opened = OpenMySQL(Context::Background(), nullptr, as_granter);
  ASSERT_TRUE(opened) << opened.error().Message();
  Client& client = **opened;

  auto detail = GetUserDetail(Context::Background(), client, user, "%");
  ASSERT_TRUE(detail) << detail.error().Message();
  UserUpdateRequest change{.name = user, .grants = detail->grants, .updateGrants = true};
  for (auto& e : change.grants) {
    if (e.database == db) e.privileges.emplace_back("INSERT");
  }
  // SELECT is in both the old and the new list, so the text holds a GRANT of INSERT and no REVOKE.
  // That is why a failure cannot cost the account anything.
  auto update = BuildUpdateUserSQL("mariadb", *detail, change);
  ASSERT_TRUE(update) << update.error().Message();
  // Execute is called directly because RunAll would fail the test on the statement error expected
  // here.
  auto results = client.Execute(Context::Background(), *update, 100);
  ASSERT_TRUE(results) << results.error().Message();
  // back() below needs at least one result.
  ASSERT_FALSE(results->empty());
  EXPECT_NE(results->back().error, "") << "the operator may not grant INSERT";
  EXPECT_EQ(AsMySQLUser(user, "pw", "SELECT * FROM " + db + ".t"), "") << "SELECT was not taken away";
  Admin(server, "DROP USER '" + user + "'@'%'; DROP USER '" + granter + "'@'%'; DROP DATABASE " + db);
}

std::string AsPGRole(const std::string& db, const std::string& role, const std::string& sql) {
  auto& pg = PostgresServer::Shared();
  // In a libpq connection string a later keyword replaces an earlier one, so this user and
  // password win. The password is fixed, so roles tested through here must be created with "pw".
  std::string info = pg.ConnInfo(db) + " user=" + role + " password=pw";
  // A connection object comes back even when the login fails; it carries the error text and still
  // needs PQfinish.
  PGconn* conn = PQconnectdb(info.c_str());
  std::string err;
  if (PQstatus(conn) != CONNECTION_OK) {
    err = std::string("login: ") + PQerrorMessage(conn);
  } else {
    PGresult* r = PQexec(conn, sql.c_str());
    // A query that returns rows and a command without them report success with different codes, so
    // both count. The message is copied before PQclear frees the result that owns it.
    if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK) err = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(conn);
  return err;
}

TEST(UsersPostgres, RolesMembershipAndDefaultPrivileges) {
  auto& pg = PostgresServer::Shared();
  const std::string suffix = NewID().substr(0, 6);
  const std::string db = "brume_roles_" + suffix, parent = "brume_parent_" + suffix, role = "brume_role_" + suffix;
  Config cfg = ServerConfig(pg, "postgres", db);
  cfg.ssl_mode = "disable";
  {
    // The new database does not exist yet, so it has to be created from a connection to another
    // one.
    Config admin = cfg;
    admin.database = "postgres";
    auto c = OpenPostgres(Context::Background(), nullptr, admin);
    ASSERT_TRUE(c);
    RunAll(**c, "CREATE DATABASE " + db);
  }
  auto opened = OpenPostgres(Context::Background(), nullptr, cfg);
  ASSERT_TRUE(opened) << opened.error().Message();
  Client& client = **opened;
  // This table is made before the role, so that the read-only preset has an existing table to
  // cover.
  RunAll(client, "CREATE TABLE before_t (id int); CREATE ROLE " + parent + " NOLOGIN;");

  auto create = BuildCreateUserSQL(
      "postgres",
      {.name = role, .password = "pw", .canLogin = true, .connLimit = 4, .preset = "readonly", .database = db});
  ASSERT_TRUE(create);
  RunAll(client, *create);
  // Default privileges apply to objects created by the role that set them, so this table has to be
  // made through the same login that ran the create statements.
  RunAll(client, "CREATE TABLE after_t (id int)");
  // Existing tables through the grant, later ones through the default privileges.
  EXPECT_EQ(AsPGRole(db, role, "SELECT * FROM before_t"), "");
  EXPECT_EQ(AsPGRole(db, role, "SELECT * FROM after_t"), "");
  // The preset is read-only, so a write has to fail even where reading works.
  EXPECT_NE(AsPGRole(db, role, "INSERT INTO after_t VALUES (1)"), "");

  auto detail = GetUserDetail(Context::Background(), client, role, "");
  ASSERT_TRUE(detail) << detail.error().Message();
  EXPECT_TRUE(detail->user.canLogin);
  EXPECT_EQ(detail->user.connLimit, 4);
  EXPECT_NE(std::find(detail->availableRoles.begin(), detail->availableRoles.end(), parent),
            detail->availableRoles.end());
  auto entry = std::find_if(detail->grants.begin(), detail->grants.end(),
                            [&](const DBPrivilegeEntry& e) { return e.database == db; });
  ASSERT_NE(entry, detail->grants.end());
  // The preset granted just CONNECT. TEMPORARY is there because PostgreSQL gives it to PUBLIC on a
  // new database, so the list shows what the role can do, not merely what was granted to it by
  // name.
  EXPECT_EQ(entry->privileges, (std::vector<std::string>{"CONNECT", "TEMPORARY"}));

  // With updateAttrs set, the attributes are compared as a whole, so login and the limit of 4 are
  // repeated to keep them. What differs is createDb and the membership.
  UserUpdateRequest change{.name = role,
                           .canLogin = true,
                           .createDb = true,
                           .connLimit = 4,
                           .memberOf = {parent},
                           .grants = detail->grants,
                           .updateAttrs = true,
                           .updateGrants = true};
  for (auto& e : change.grants) {
    // Of the three database privileges, CONNECT and TEMPORARY are already listed, so ALL comes
    // down to a grant of CREATE.
    if (e.database == db) e.privileges = {"ALL"};
  }
  auto update = BuildUpdateUserSQL("postgres", *detail, change);
  ASSERT_TRUE(update) << update.error().Message();
  RunAll(client, *update);
  auto users = ListUsers(Context::Background(), client);
  ASSERT_TRUE(users);
  auto it = std::find_if(users->begin(), users->end(), [&](const DBUser& u) { return u.name == role; });
  ASSERT_NE(it, users->end());
  EXPECT_TRUE(it->createDb);
  EXPECT_EQ(it->memberOf, (std::vector<std::string>{parent}));
  // Creating a schema needs CREATE on the database, which the role gained through the update.
  EXPECT_EQ(AsPGRole(db, role, "CREATE SCHEMA mine"), "");

  // This detail was read before the last update. That does not matter here: neither update flag is
  // set, so the preset alone produces statements.
  auto revoke = BuildUpdateUserSQL("postgres", *detail, {.name = role, .pgSchemaPreset = "revoke"});
  ASSERT_TRUE(revoke);
  RunAll(client, *revoke);
  // No schema was named, and the lost access to before_t shows that the preset fell back to
  // public.
  EXPECT_NE(AsPGRole(db, role, "SELECT * FROM before_t"), "");

  // PostgreSQL refuses to drop a role that still owns objects or appears in privileges, so its
  // schema, the default privileges and the database grants go first. The membership in the parent
  // role does not block the drop.
  RunAll(client, "DROP SCHEMA mine; ALTER DEFAULT PRIVILEGES IN SCHEMA public REVOKE SELECT ON TABLES FROM " + role +
                     "; REVOKE ALL ON DATABASE " + db + " FROM " + role);
  auto drop = BuildDropUserSQL("postgres", role, "");
  ASSERT_TRUE(drop);
  RunAll(client, *drop);
  auto gone = GetUserDetail(Context::Background(), client, role, "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "role \"" + role + "\" not found");

  // The kind is refused while the text is being built, so no connection is needed.
  auto unsupported = BuildCreateUserSQL("duckdb", {.name = "x"});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Message(), "user management is not supported for duckdb");
}

}  // namespace
}  // namespace brume::db
