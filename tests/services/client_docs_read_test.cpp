// The MongoDB read methods through the bridge, against the MongoDB test peer: a page of a
// collection, its indexes, and an export into the file the save dialog names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "services/client_fixture.h"
#include "support/servers.h"

namespace brume::servicestest {
namespace {

using brume::testing::MongoServer;

// The steps share one two-document collection, so later expectations rely on the rows inserted at
// the top and on no step changing them.
TEST(DocsRead, PageIndexesAndExportThroughTheBridge) {
  auto& server = MongoServer::Shared();
  // The drop comes first because the inserted _id values are fixed: documents left from an earlier
  // run would collide with 1 and 2.
  ASSERT_TRUE(server.Command("bridge_docs", R"({"dropDatabase": 1})"));
  ASSERT_TRUE(server.Command(
      "bridge_docs",
      R"({"insert": "people", "documents": [{"_id": 1, "name": "Ann"}, {"_id": 2, "name": "Bob, Jr."}]})"));
  ClientRoot root;
  db::Config cfg;
  cfg.kind = "mongodb";
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.database = "bridge_docs";
  std::string key = root.Connect(cfg, "docs");

  auto page =
      root.Call("GetDocuments", {key, "", {{"collection", "people"}, {"filter", "{ name: /^B/ }"}, {"limit", 10}}});
  ASSERT_TRUE(page) << page.error().Message();
  // Cells arrive as text, so the numeric _id 2 shows as "2".
  EXPECT_EQ((*page)["rows"], Json::parse(R"([["2", "Bob, Jr."]])"));
  // Each entry is itself JSON text that keeps the BSON type, so the integer 2 stays distinct from
  // a string "2", which the plain cell cannot show.
  EXPECT_EQ((*page)["ids"], Json::parse(R"(["{\"v\":{\"$numberInt\":\"2\"}}"])"));
  EXPECT_EQ((*page)["hasMore"], false);
  auto bad = root.Call("GetDocuments", {key, "", {{"collection", "people"}, {"filter", "[1]"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Filter must be a document like { field: value }");

  auto indexes = root.Call("ListIndexes", {key, "", "people"});
  ASSERT_TRUE(indexes) << indexes.error().Message();
  EXPECT_EQ(*indexes, Json::parse(R"([{"keys":"{ _id: 1 }","name":"_id_","unique":false}])"));

  std::string path = root.File("people.csv");
  root.Dialogs().Answer(path);
  // The request asks to skip one document and take one, yet the file below holds both people: the
  // export covers the whole collection, not the requested page.
  auto exported = root.Call("ExportDocuments", {key, "", {{"collection", "people"}, {"skip", 1}, {"limit", 1}}, "csv"});
  ASSERT_TRUE(exported) << exported.error().Message();
  EXPECT_EQ(*exported, path);
  EXPECT_EQ(root.Dialogs().saved.back().message, "Export CSV");
  EXPECT_EQ(root.Dialogs().saved.back().default_filename, "people.csv");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "_id,name\n1,Ann\n2,\"Bob, Jr.\"\n");

  // The count is taken before the bad call, so an equal count afterwards proves that the format
  // was checked before a dialog could open.
  size_t dialogs = root.Dialogs().saved.size();
  auto xml = root.Call("ExportDocuments", {key, "", {{"collection", "people"}}, "xml"});
  ASSERT_FALSE(xml);
  EXPECT_EQ(xml.error().Message(), "format must be jsonl, json or csv");
  EXPECT_EQ(root.Dialogs().saved.size(), dialogs) << "no dialog for a bad format";
  // An empty answer plays a cancelled dialog, which gives a successful call with an empty path,
  // not an error.
  root.Dialogs().Answer(std::string());
  auto cancelled = root.Call("ExportDocuments", {key, "", {{"collection", "people"}}, "json"});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");

  // A session that is not open.
  auto wrong = root.Call("GetDocuments", {"conn:none", "", {{"collection", "people"}}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "not connected");
}

}  // namespace
}  // namespace brume::servicestest
