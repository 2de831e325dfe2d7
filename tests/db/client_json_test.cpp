// The JSON shapes of the client records that the interface reads.
#include <gtest/gtest.h>

#include "db/client.h"

namespace brume::db {
namespace {

// Pins down how absent values appear: some are null, some an empty array, and some are left out. A
// reader of the JSON has to tell these apart.
TEST(ClientJson, Shapes) {
  QueryResult r;
  r.statement = "UPDATE t SET a = 1";
  r.rowsAffected = 3;
  Json j = r;
  EXPECT_TRUE(j["columns"].is_null());  // no result set
  EXPECT_TRUE(j["rows"].is_array());
  EXPECT_EQ(j["rowsAffected"], 3);
  // Setting the columns turns the same record into one with a result set. The fields are name,
  // type, primary key and nullable, in that order.
  r.columns = std::vector<Column>{{"a", "int4", false, true}};
  r.rows = {{std::nullopt, "x"}};
  j = r;
  EXPECT_EQ(j["columns"][0], Json::parse(R"({"name":"a","type":"int4","primaryKey":false,"nullable":true})"));
  // A NULL cell becomes a JSON null and never the text "null".
  EXPECT_EQ(j["rows"], Json::parse(R"([[null,"x"]])"));

  TableStructure s;
  j = s;
  // Missing info is left out, missing triggers are written as null, and the empty column list is
  // still an array.
  EXPECT_FALSE(j.contains("info"));
  EXPECT_TRUE(j["triggers"].is_null());
  EXPECT_TRUE(j["columns"].is_array());
  s.info = TableMeta{};
  s.info->engine = "PostgreSQL";
  s.columns.push_back(ColumnInfo{1, "id", "integer", false, "GENERATED ALWAYS AS IDENTITY", true, true, ""});
  j = s;
  // The whole object is compared, so a number that was not set must appear as -1, not as 0 or as a
  // missing field.
  EXPECT_EQ(j["info"], Json::parse(R"({"engine":"PostgreSQL","rowCount":-1,"avgRowLength":-1,"dataBytes":-1,
      "indexBytes":-1,"totalBytes":-1,"freeBytes":-1,"autoIncrement":-1})"));
  // The field is default_value in C++, where default is a keyword, but "default" in the JSON. The
  // read below checks the way back.
  EXPECT_EQ(j["columns"][0]["default"], "GENERATED ALWAYS AS IDENTITY");
  auto back = FromJson<TableStructure>(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->columns[0].default_value, "GENERATED ALWAYS AS IDENTITY");
  EXPECT_EQ(back->info->engine, "PostgreSQL");
  EXPECT_FALSE(back->triggers);

  // The nesting is schema, then table, then the list of its column names.
  Completion c{"public", {{"public", {{"t", {"a", "b"}}}}}};
  EXPECT_EQ(Json(c), Json::parse(R"({"defaultSchema":"public","schemas":{"public":{"t":["a","b"]}}})"));
}

// Replies written straight as text read back as the same values as the records' to_json,
// whatever their strings hold.
TEST(ClientJson, WrittenTextMatchesTheRecords) {
  // Covers escapes, control characters, text beyond ASCII and three kinds of malformed UTF-8: a
  // byte that cannot occur, a sequence cut short and an encoded surrogate. The text with a NUL is
  // given its length, or it would end there.
  std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" and \\ backslash",
      "tab\tnew\nline\r\b\f",
      std::string("nul\0x", 5),
      "\x01\x1f\x7f",
      "\u00e9t\u00e9 \u6f22 \U0001F600",
      "bad \xff byte",
      "cut \xe2\x82",
      "surrogate \xed\xa0\x80",
  };
  TableData page;
  page.columns = {{"id", "int4", true, false}, {"name", "text", false, true}};
  // Each text is paired with a NULL, so both kinds of cell go through the writer.
  for (const auto& t : texts) page.rows.push_back({t, std::nullopt});
  page.total = 12345;
  page.durationMs = 3.25;
  page.sql = "SELECT * FROM \"t\"";
  page.primaryKey = {"id"};
  QueryResult result;
  result.statement = "select 1";
  result.columns = page.columns;
  result.rows = page.rows;
  result.hasRows = true;
  // A whole number held as a double may be written as 3 or 3.0; the comparison below is by value
  // and accepts either.
  result.durationMs = 3.0;
  QueryResult failed;
  failed.error = "syntax error at \"x\"";
  std::vector<TableInfo> tables;
  for (const auto& t : texts) tables.push_back({"public", t, "table", 42});

  // Generic, so that WriteJson is chosen by the type of each record passed in.
  auto written = [](const auto& value) {
    std::string out;
    JsonWriter w(out);
    WriteJson(w, value);
    return out;
  };
  auto same = [](const std::string& text, const Json& expected) {
    // By default dump throws on malformed UTF-8. The replace handler writes U+FFFD instead, and
    // the direct writer has to give the same character. Parsing both sides keeps key order and the
    // choice of escapes out of the comparison.
    std::string canonical = expected.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto back = ParseJson(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, Json::parse(canonical));
  };
  same(written(page), Json(page));
  same(written(result), Json(result));
  same(written(failed), Json(failed));
  for (const auto& t : tables) same(written(t), Json(t));
  // Valid text is byte for byte what Json::dump writes.
  TableInfo plain{"public", "t \u00e9 \"q\"\n", "view", 7};
  // Compares raw text, so here key order, spacing and escapes count too.
  EXPECT_EQ(written(plain), Json(plain).dump());
}

}  // namespace
}  // namespace brume::db
