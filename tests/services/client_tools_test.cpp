// The database-tool methods of ClientService through the bridge: objects and accounts as the
// interface receives them, and ending a process with approval on a locked connection.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include "auth/authenticator.h"
#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

// One function is created in an otherwise empty database, so the object list must hold exactly
// that entry. The account calls then run on the same session, and the last call uses an unknown
// key.
TEST(ClientTools, ObjectsAndRolesAsJson) {
  ClientRoot root;
  db::Config cfg = PgDatabase("CREATE FUNCTION answer() RETURNS int LANGUAGE sql AS 'SELECT 42';");
  std::string key = root.Connect(cfg, "shop");
  auto objects = root.Call("ListDatabaseObjects", {key, cfg.database});
  ASSERT_TRUE(objects) << objects.error().Message();
  ASSERT_EQ(objects->size(), 1u);
  EXPECT_EQ((*objects)[0]["kind"], "function");
  // The summary uses the server's own type name: the function is declared with int, which
  // PostgreSQL reports as integer.
  EXPECT_EQ((*objects)[0]["summary"], "() → integer");
  EXPECT_TRUE((*objects)[0]["values"].is_null());

  auto users = root.Call("ListDBUsers", {key, cfg.database});
  ASSERT_TRUE(users) << users.error().Message();
  ASSERT_FALSE(users->empty());
  EXPECT_FALSE((*users)[0].contains("host"));  // roles have no host
  auto sql = root.Call("BuildCreateUserSQL", {key, cfg.database, Json{{"name", "reader"}, {"canLogin", true}}});
  ASSERT_TRUE(sql);
  EXPECT_EQ(*sql, "CREATE ROLE \"reader\" WITH LOGIN;");
  // Unlike the create statement, the update statement needs the role to exist, so an unknown name
  // is an error and not an empty text.
  auto update = root.Call("BuildUpdateUserSQL", {key, cfg.database, Json{{"name", "nobody_here"}}});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Message(), "role \"nobody_here\" not found");
  auto missing = root.Call("ListProcesses", {"no-such-session"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "not connected");
}

// The same call is made twice, first refused and then approved, and a second connection shows
// after each whether the process still lives.
TEST(ClientTools, EndingAProcessOnALockedConnectionAsksFirst) {
  ClientRoot root;
  db::Config cfg = PgDatabase("");
  std::string key = root.Connect(cfg, "Prod", "production", "locked");
  // The process to end is a plain libpq connection, opened apart from the client, so the client's
  // own session survives and can list processes at the end.
  PGconn* other = PQconnectdb(PgConnInfo(cfg).c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK);
  const std::string pid = std::to_string(PQbackendPID(other));

  // One queued answer serves one prompt. The second KillProcess finds none queued and is approved.
  root.Auth().Push(Fail(auth::kErrCancelled));
  auto refused = root.Call("KillProcess", {key, pid, true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "brume:auth-cancelled Authentication was cancelled; nothing was changed");
  PGresult* r = PQexec(other, "SELECT 1");
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);  // still connected
  PQclear(r);

  ASSERT_TRUE(root.Call("KillProcess", {key, pid, true}));
  // libpq does not notice the ended backend until it next uses the connection, so a query is
  // needed to see it. PQfinish is still due afterwards, since it frees the connection object even
  // when the link is broken.
  r = PQexec(other, "SELECT 1");
  EXPECT_NE(PQresultStatus(r), PGRES_TUPLES_OK);
  PQclear(r);
  PQfinish(other);
  // Both attempts asked, with the same text: the first refusal is not reused for the second call.
  EXPECT_EQ(root.Auth().Reasons(), (std::vector<std::string>{"terminate connection #" + pid + " on locked Prod",
                                                             "terminate connection #" + pid + " on locked Prod"}));

  auto list = root.Call("ListProcesses", {key});
  ASSERT_TRUE(list) << list.error().Message();
  bool self = false;
  for (const auto& p : *list) self = self || p["isSelf"].get<bool>();
  EXPECT_TRUE(self);
}

}  // namespace
}  // namespace brume::servicestest
