// Restores and new databases on a locked connection where no password prompt can be shown:
// they run only once the connection's name is typed, as locked writes do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "auth/authenticator.h"
#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

TEST(LockedConfirmations, WithoutAPromptTheNameIsTyped) {
  ClientRoot root;
  const db::Config pg = PgDatabase("CREATE TABLE canary (id int); INSERT INTO canary VALUES (1)");
  const std::string conninfo = PgConnInfo(pg);
  const std::string key = root.Connect(pg, "Prod PG", "production");  // locked
  const std::string drop = root.Write("drop.sql", "DROP TABLE canary;\n");
  const std::string needs =
      "brume:needs-confirmation No password prompt can be shown here. Type \"Prod PG\" to apply this change.";

  struct Action {
    std::string name;
    std::function<Result<Json>()> prepare;
    std::function<Result<Json>(const Json& id, const Json& typed)> run;  // typed null: left out
    std::function<bool()> ran;
    std::function<void()> undo;
  };
  const std::string made = "made_" + NewID();
  auto with = [](Json args, const Json& typed) {
    if (!typed.is_null()) args.push_back(typed);
    return args;
  };
  const Json restore_options{{"filePath", drop}};
  const std::vector<Action> actions = {
      {"create database",
       [&] {
         return root.Call("PrepareCreateDatabase", {key, made});
       },
       [&](const Json& id, const Json& typed) {
         return root.Call("CreateDatabase", with({key, made, id}, typed));
       },
       [&] { return PgRun(conninfo, "SELECT count(*) FROM pg_database WHERE datname = '" + made + "'") == "1"; },
       [&] { PgRun(testing::PostgresServer::Shared().ConnInfo(), "DROP DATABASE " + made); }},
      {"restore",
       [&] {
         return root.Call("PrepareRestore", {key, "", drop});
       },
       [&](const Json& id, const Json& typed) {
         return root.Call("RestoreDatabase", with({key, "", restore_options, id}, typed));
       },
       [&] { return PgRun(conninfo, "SELECT to_regclass('canary') IS NULL") == "t"; },
       [&] { PgRun(conninfo, "CREATE TABLE canary (id int)"); }},
  };

  struct Case {
    std::string name;
    bool prompt_unavailable;  // an authenticator that says it can prompt, then cannot
    Json typed;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"nothing typed", false, Json(), false},
      {"empty text", false, "", false},
      {"part of the name", false, "Prod", false},
      {"prompt cannot be shown, nothing typed", true, Json(), false},
      {"the name in other case and spacing", false, "  prod   pg ", true},
      {"prompt cannot be shown, the name", true, "Prod PG", true},
  };
  for (const Action& action : actions) {
    SCOPED_TRACE(action.name);
    Json id;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      root.Auth().SetAvailable(c.prompt_unavailable);
      if (c.prompt_unavailable) root.Auth().Push(Fail(auth::kErrUnavailable));
      if (id.is_null()) {
        auto confirmation = action.prepare();
        ASSERT_TRUE(confirmation) << confirmation.error().Message();
        EXPECT_EQ((*confirmation)["protection"], "locked");
        // The page learns before it asks whether to show the name field.
        EXPECT_EQ((*confirmation)["authFallback"], !c.prompt_unavailable);
        EXPECT_EQ((*confirmation)["requiresAuth"], c.prompt_unavailable);
        id = (*confirmation)["confirmId"];
      }
      auto result = action.run(id, c.typed);
      if (c.runs) {
        ASSERT_TRUE(result) << result.error().Message();
        EXPECT_TRUE(action.ran());
        // Used up by the run; the next case asks for a new one.
        auto again = action.run(id, c.typed);
        ASSERT_FALSE(again);
        EXPECT_TRUE(again.error().Message().starts_with("brume:needs-confirmation")) << again.error().Message();
        action.undo();
        id = Json();
      } else {
        // Refused before anything ran; the same confirmation serves once the name is typed.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().Message(), needs);
        EXPECT_FALSE(action.ran());
      }
    }
  }
}

}  // namespace
}  // namespace brume::servicestest
