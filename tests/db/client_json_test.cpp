// The JSON shapes of the client records that the interface reads.
#include <gtest/gtest.h>

#include "db/client.h"

namespace brume::db {
namespace {

TEST(ClientJson, Shapes) {
  QueryResult r;
  r.statement = "UPDATE t SET a = 1";
  r.rowsAffected = 3;
  Json j = r;
  EXPECT_TRUE(j["columns"].is_null());  // no result set
  EXPECT_TRUE(j["rows"].is_array());
  EXPECT_EQ(j["rowsAffected"], 3);
  r.columns = std::vector<Column>{{"a", "int4", false, true}};
  r.rows = {{std::nullopt, "x"}};
  j = r;
  EXPECT_EQ(j["columns"][0], Json::parse(R"({"name":"a","type":"int4","primaryKey":false,"nullable":true})"));
  EXPECT_EQ(j["rows"], Json::parse(R"([[null,"x"]])"));

  TableStructure s;
  j = s;
  EXPECT_FALSE(j.contains("info"));
  EXPECT_TRUE(j["triggers"].is_null());
  EXPECT_TRUE(j["columns"].is_array());
  s.info = TableMeta{};
  s.info->engine = "PostgreSQL";
  s.columns.push_back(ColumnInfo{1, "id", "integer", false, "GENERATED ALWAYS AS IDENTITY", true, true, ""});
  j = s;
  EXPECT_EQ(j["info"], Json::parse(R"({"engine":"PostgreSQL","rowCount":-1,"avgRowLength":-1,"dataBytes":-1,
      "indexBytes":-1,"totalBytes":-1,"freeBytes":-1,"autoIncrement":-1})"));
  EXPECT_EQ(j["columns"][0]["default"], "GENERATED ALWAYS AS IDENTITY");
  auto back = FromJson<TableStructure>(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->columns[0].Default, "GENERATED ALWAYS AS IDENTITY");
  EXPECT_EQ(back->info->engine, "PostgreSQL");
  EXPECT_FALSE(back->triggers);

  Completion c{"public", {{"public", {{"t", {"a", "b"}}}}}};
  EXPECT_EQ(Json(c), Json::parse(R"({"defaultSchema":"public","schemas":{"public":{"t":["a","b"]}}})"));
}

}  // namespace
}  // namespace brume::db
