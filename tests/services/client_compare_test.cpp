// DiffSchemas through the bridge: the comparison as the interface receives it, and the
// failures it reports before reading anything.
#include <gtest/gtest.h>

#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

// The comparison runs from source to target: what only the source has counts as added, and the
// migration is the SQL that brings the target up to the source.
TEST(ClientCompare, TwoDatabasesOfTwoSessions) {
  ClientRoot root;
  db::Config source =
      PgDatabase("CREATE TABLE t (id int PRIMARY KEY, note text); CREATE TYPE mood AS ENUM ('a', 'b');");
  db::Config target = PgDatabase("CREATE TABLE t (id int PRIMARY KEY); CREATE TYPE mood AS ENUM ('a');");
  std::string s = root.Connect(source, "staging"), t = root.Connect(target, "prod");
  auto diff = root.Call("DiffSchemas", {s, source.database, t, target.database});
  ASSERT_TRUE(diff) << diff.error().Message();
  EXPECT_EQ((*diff)["sourceDatabase"], source.database);
  EXPECT_EQ((*diff)["targetKind"], "postgres");
  EXPECT_EQ((*diff)["summary"]["tablesModified"], 1);
  EXPECT_EQ((*diff)["summary"]["objectsModified"], 1);
  const Json& change = (*diff)["tables"][0]["changes"][0];
  // The whole object is compared, so it also shows that an added column carries no "before" value.
  EXPECT_EQ(change, (Json{{"category", "column"}, {"name", "note"}, {"status", "added"}, {"after", "text"}}));
  // The enum's change comes ahead of the table's, and AFTER 'a' keeps the new value in the
  // source's order.
  EXPECT_EQ((*diff)["fullMigrationSql"],
            "-- enum mood (modified)\nALTER TYPE \"public\".\"mood\" ADD VALUE 'b' AFTER 'a';\n\n"
            "-- table t (modified)\nALTER TABLE \"public\".\"t\" ADD COLUMN \"note\" text;");

  // An empty key is reported before any lookup, even when the other side is a live session. A key
  // that is given but unknown gets the session lookup's own message, on either side.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"", "", t, ""}, "select both a source and a target connection"},
      {{s, "", "", ""}, "select both a source and a target connection"},
      {{"no-such-session", "", t, ""}, "not connected"},
      {{s, "", "no-such-session", ""}, "not connected"},
  };
  for (const auto& c : cases) {
    auto failed = root.Call("DiffSchemas", {c.args[0], c.args[1], c.args[2], c.args[3]});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace brume::servicestest
