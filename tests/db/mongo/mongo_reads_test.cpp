// Document reads and export against the MongoDB test peer: pages with filter, sort,
// projection and paging, shell reads, index lists, and the three export formats.
#include <gtest/gtest.h>

#include <sstream>

#include "db/mongo/mongo_client.h"
#include "mongosh/statement.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using brume::testing::MongoServer;

// A client on a fresh database of the shared peer holding the documents (JSON text each).
std::shared_ptr<MongoClient> Fresh(const std::string& db, const std::string& coll,
                                   const std::vector<std::string>& docs) {
  // Tests share this peer, so each one passes its own database name, and the drop clears what an
  // earlier run left there.
  auto& server = MongoServer::Shared();
  EXPECT_TRUE(server.Command(db, R"({"dropDatabase": 1})"));
  std::string list;
  for (const auto& d : docs) list += (list.empty() ? "" : ",") + d;
  // The server rejects an insert with an empty documents array, so no command is sent for an empty
  // list.
  if (!docs.empty()) {
    // fmt turns doubled braces into single ones; the lone {} pairs take the collection name and
    // the joined documents.
    auto r = server.Command(db, fmt::format(R"({{"insert": "{}", "documents": [{}]}})", coll, list));
    EXPECT_TRUE(r) << r.error().Message();
  }
  Config cfg;
  cfg.kind = "mongodb";
  cfg.host = server.Host();
  cfg.port = server.Port();
  cfg.database = db;
  cfg.params = "directConnection=true";
  auto client = OpenMongo(Context::Background(), nullptr, cfg);
  EXPECT_TRUE(client) << client.error().Message();
  // Returns null after recording the failure, so callers assert on the pointer before using it.
  return client ? *client : nullptr;
}

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> out;
  // Numbered(2) gives {"_id": 0, "n": 0} and {"_id": 1, "n": 1}, so a row's first cell tells its
  // position.
  for (int i = 0; i < n; i++) out.push_back(fmt::format(R"({{"_id": {}, "n": {}}})", i, i));
  return out;
}

std::vector<std::string> Names(const DocPage& page) {
  std::vector<std::string> out;
  for (const auto& c : page.columns) out.push_back(c.name + ":" + c.type);
  return out;
}

TEST(MongoReads, PagesOfACollection) {
  auto client = Fresh("reads_pages", "c", Numbered(250));
  ASSERT_TRUE(client);
  struct Case {
    int64_t skip, limit;
    size_t rows;
    bool more;
    const char* first;
  };
  // With 250 documents, skipping 200 leaves 50 and nothing more to fetch. A limit of zero or below
  // falls back to 100 rows.
  for (const auto& c : std::vector<Case>{{0, 100, 100, true, "0"},
                                         {100, 100, 100, true, "100"},
                                         {200, 100, 50, false, "200"},
                                         {0, 0, 100, true, "0"},
                                         {0, -5, 100, true, "0"},
                                         {245, 10, 5, false, "245"}}) {
    auto page = client->Find(Context::Background(), FindRequest{.collection = "c", .skip = c.skip, .limit = c.limit});
    ASSERT_TRUE(page) << page.error().Message();
    EXPECT_EQ(page->rows.size(), c.rows) << c.skip << "/" << c.limit;
    EXPECT_EQ(page->has_more, c.more) << c.skip << "/" << c.limit;
    EXPECT_EQ(page->rows[0][0], c.first);
    // Rows, docs and ids run in parallel, so one index addresses the same document in the three of
    // them.
    EXPECT_EQ(page->docs.size(), c.rows);
    EXPECT_EQ(page->ids.size(), c.rows);
  }
  // The filter matches n from 240 to 249. Sorted downwards and cut at three, the page holds 249,
  // 248 and 247, and has_more is set for the other seven.
  auto sorted = client->Find(Context::Background(), FindRequest{.collection = "c",
                                                                .filter = "{ n: { $gte: 240 } }",
                                                                .sort = "{ n: -1 }",
                                                                .projection = "{ _id: 0 }",
                                                                .limit = 3});
  ASSERT_TRUE(sorted) << sorted.error().Message();
  EXPECT_EQ(Names(*sorted), (std::vector<std::string>{"n:int"}));
  ASSERT_EQ(sorted->rows.size(), 3u);
  EXPECT_EQ(sorted->rows[0][0], "249");
  EXPECT_EQ(sorted->rows[2][0], "247");
  EXPECT_TRUE(sorted->has_more);
  // The projection removed _id, so the entry is a wrapped null and ids still lines up with the
  // rows.
  EXPECT_EQ(sorted->ids[0], R"({"v":null})");
  EXPECT_EQ(sorted->docs[0], "{\n  n: 249\n}");

  auto empty = client->Find(Context::Background(), FindRequest{.collection = "c", .filter = "{ n: 'none' }"});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->columns.empty());
  // An empty page serialises its lists as [] and not as null.
  EXPECT_EQ(Json(*empty).dump(), R"({"columns":[],"docs":[],"hasMore":false,"ids":[],"missing":[],"rows":[]})");
}

TEST(MongoReads, BadFilterSortAndProjection) {
  auto client = Fresh("reads_bad", "c", {R"({"a": 1})"});
  ASSERT_TRUE(client);
  struct Case {
    FindRequest request;
    const char* want;
  };
  // Errors name the input they came from, and parse errors add a line. A sort made of spaces is
  // refused, although leaving the sort empty is fine, as the paging test shows.
  for (const auto& c : std::vector<Case>{
           {{.collection = "c", .filter = "[1]"}, "Filter must be a document like { field: value }"},
           {{.collection = "c", .filter = "{ a: }"}, "Filter: line 1: unexpected '}'"},
           {{.collection = "c", .sort = "   "}, "Sort: line 1: expected a value"},
           {{.collection = "c", .projection = "5"}, "Projection must be a document like { field: value }"},
       }) {
    auto page = client->Find(Context::Background(), c.request);
    ASSERT_FALSE(page) << c.want;
    EXPECT_TRUE(page.error().Message().starts_with(c.want)) << page.error().Message();
  }
}

TEST(MongoReads, ColumnsInFirstAppearanceOrderWithTypes) {
  // Numbers sort before ObjectIds, so the documents with _id 2 and 4 come first and the two with
  // generated ids follow. The columns b, e, f, g and h therefore precede a, c and d.
  auto client = Fresh(
      "reads_columns", "c",
      {R"({"a": 1})", R"({"_id": 2, "b": "x"})", R"({"a": null, "c": true, "d": null})",
       R"({"_id": 4, "e": {"$date": "2024-05-01T12:00:00Z"}, "f": {"k": [1, 2.5]}, "g": 1e6, "h": {"$numberLong": "7"}})"});
  ASSERT_TRUE(client);
  auto page = client->Find(Context::Background(), FindRequest{.collection = "c", .sort = "{ _id: 1 }"});
  ASSERT_TRUE(page) << page.error().Message();
  // Documents without an _id get one from the server, so sort them apart from the others.
  EXPECT_EQ(Names(*page), (std::vector<std::string>{"_id:int", "b:string", "e:date", "f:object", "g:double", "h:long",
                                                    "a:int", "c:bool", "d:null"}));
  // Row 1 is the document with _id 4, the one with the date, the nested document, the double and
  // the long.
  const auto& row = page->rows[1];
  EXPECT_EQ(row[2], "2024-05-01T12:00:00.000Z");
  EXPECT_EQ(row[3], "{ k: [ 1, 2.5 ] }");
  EXPECT_EQ(row[4], "1e+06");
  EXPECT_EQ(row[5], "7");
  EXPECT_EQ(row[6], std::nullopt);
  // A field the document lacks is listed as missing; a field holding null is not.
  EXPECT_EQ(page->missing[1], (std::vector<int>{1, 6, 7, 8}));
  // Row 3 holds null in a and d, so columns 6 and 8 are not listed here.
  EXPECT_EQ(page->missing[3], (std::vector<int>{1, 2, 3, 4, 5}));
  // A null and a missing field both come back without text, which is why the page needs the
  // separate missing list.
  EXPECT_EQ(page->rows[3][6], std::nullopt);
  // The id keeps its BSON type in canonical extended JSON, so an int 2 can be told from a long 2.
  EXPECT_EQ(page->ids[0], R"({"v":{"$numberInt":"2"}})");
  EXPECT_TRUE(page->columns[0].primaryKey);
  EXPECT_FALSE(page->columns[1].primaryKey);

  // The page shape itself, on documents given in order.
  std::vector<mongosh::Value> docs = {
      mongosh::Value::Doc({{"a", mongosh::Value::Int32(1)}}),
      mongosh::Value::Doc({{"_id", mongosh::Value::Int32(2)}, {"b", mongosh::Value::String("x")}}),
      mongosh::Value::Doc({{"a", mongosh::Value::Null()}, {"c", mongosh::Value::Bool(true)}}),
  };
  // The _id column is moved to the front even though the first document has just a; the other
  // columns keep their order of appearance.
  DocPage shaped = PageFromDocs(docs, 0);
  EXPECT_EQ(Names(shaped), (std::vector<std::string>{"_id:int", "a:int", "b:string", "c:bool"}));
  EXPECT_EQ(shaped.rows[0][0], std::nullopt);
  EXPECT_EQ(shaped.ids[0], R"({"v":null})");
  EXPECT_FALSE(shaped.has_more);
  // Three documents against a limit of 2 mean there is more. The 0 above did not set the flag, so
  // it acts as no limit.
  EXPECT_TRUE(PageFromDocs(docs, 2).has_more);
}

TEST(MongoReads, ShellReads) {
  // Thirty numbered documents plus the three below make the 33 that estimatedDocumentCount must
  // report.
  std::vector<std::string> docs = Numbered(30);
  docs.emplace_back(R"({"_id": "x", "city": "Oslo", "a": 1})");
  docs.emplace_back(R"({"_id": "y", "city": "Lima", "a": 1})");
  docs.emplace_back(R"({"_id": "z", "city": "Oslo", "a": 2})");
  auto client = Fresh("reads_shell", "people", docs);
  ASSERT_TRUE(client);
  struct Case {
    const char* script;
    int64_t cap;
    int rows;  // -1: no page
    bool more;
    const char* value;
    const char* error;
  };
  // A limit of 0, a negative one and one above the cap end up at the cap, here 20. The flag tells
  // whether further documents match, even past the script's own limit: findOne on Oslo returns one
  // row of two and sets it, while skip(1) reaches the last and does not.
  const std::vector<Case> cases = {
      {"db.people.find().limit(5)", 10000, 5, true, "", ""},
      {"db.people.find().limit(0)", 20, 20, true, "", ""},
      {"db.people.find().limit(-1)", 20, 20, true, "", ""},
      {"db.people.find().limit(20000)", 20, 20, true, "", ""},
      {"db.people.findOne({ city: 'Oslo' })", 10000, 1, true, "", ""},
      {"db.people.find({ city: 'Oslo' }).skip(1)", 10000, 1, false, "", ""},
      {"db.people.aggregate([{ $match: { a: 1 } }])", 10000, 2, false, "", ""},
      {"db.people.distinct('city', { a: 1 })", 10000, -1, false, "[\n  'Oslo',\n  'Lima'\n]", ""},
      {"db.people.countDocuments({ a: 1 })", 10000, -1, false, "2", ""},
      {"db.people.estimatedDocumentCount()", 10000, -1, false, "33", ""},
      {"db.runCommand({ ping: 1 })", 10000, -1, false, "{\n  ok: 1", ""},
      {"db.people.insertOne({ a: 1 })", 10000, -1, false, "", "insertOne() changes data"},
      {"db.runCommand({ noSuchThing: 1 })", 10000, -1, false, "", "no such command"},
  };
  for (const auto& c : cases) {
    auto calls = mongosh::Parse(c.script);
    ASSERT_TRUE(calls) << c.script << ": " << calls.error().Message();
    // RunReads returns one result per statement and puts a failure into that result, so a refused
    // write or an unknown command still yields an entry.
    auto results = client->RunReads(Context::Background(), *calls, c.cap);
    ASSERT_EQ(results.size(), 1u);
    const auto& r = results[0];
    EXPECT_EQ(r.statement, c.script);
    // Searching for an empty string succeeds on any text, so the second half demands an empty
    // error when the case expects none.
    EXPECT_TRUE(r.error.find(c.error) != std::string::npos && (c.error[0] != 0 || r.error.empty()))
        << c.script << ": " << r.error;
    if (c.rows < 0) {
      EXPECT_FALSE(r.page) << c.script;
      // Compares the start of the value, because a command reply can carry further fields after
      // ok.
      EXPECT_TRUE(r.value.starts_with(c.value)) << c.script << ": " << r.value;
    } else {
      ASSERT_TRUE(r.page) << c.script;
      EXPECT_EQ(r.page->rows.size(), static_cast<size_t>(c.rows)) << c.script;
      EXPECT_EQ(r.page->has_more, c.more) << c.script;
    }
    EXPECT_GE(r.duration_ms, 0);
  }

  // Later chained calls override earlier ones; a sort that is not a document sorts by nothing.
  auto calls = mongosh::Parse(
      "db.people.find({ _id: 'x' }, { city: 1 }).projection({ a: 1 })\n"
      "db.people.find({ $bad: 1 })\n"
      "db.people.find({ city: 'Lima' }).sort('a')");
  ASSERT_TRUE(calls);
  auto results = client->RunReads(Context::Background(), *calls, 100);
  // The second statement fails on the server, yet the third still runs and has its result.
  ASSERT_EQ(results.size(), 3u);
  // The chained projection replaces the one passed to find, so city is gone; _id stays because
  // nothing excludes it.
  EXPECT_EQ(Names(*results[0].page), (std::vector<std::string>{"_id:string", "a:int"}));
  EXPECT_FALSE(results[1].error.empty());
  EXPECT_FALSE(results[1].page);
  ASSERT_TRUE(results[2].page);
  EXPECT_EQ(results[2].page->rows.size(), 1u);
}

TEST(MongoReads, IndexList) {
  auto client = Fresh("reads_indexes", "c", {R"({"a": 1})"});
  ASSERT_TRUE(client);
  auto only = client->ListIndexes(Context::Background(), "c");
  ASSERT_TRUE(only) << only.error().Message();
  ASSERT_EQ(only->size(), 1u);
  // The server creates this index on _id by itself, so a collection with no declared index still
  // lists one.
  EXPECT_EQ((*only)[0].name, "_id_");
  EXPECT_EQ((*only)[0].keys, "{ _id: 1 }");
  // The server enforces unique ids but does not put a unique flag in this index's description, so
  // it reads as false.
  EXPECT_FALSE((*only)[0].unique);
  ASSERT_TRUE(MongoServer::Shared().Command(
      "reads_indexes",
      R"({"createIndexes": "c", "indexes": [{"key": {"a": 1, "b": -1}, "name": "ab", "unique": true}]})"));
  auto both = client->ListIndexes(Context::Background(), "c");
  ASSERT_EQ(both->size(), 2u);
  // Keys are kept as shell text, which preserves the field order and the direction that define a
  // compound index.
  EXPECT_EQ(Json((*both)[1]).dump(), R"({"keys":"{ a: 1, b: -1 }","name":"ab","unique":true})");
}

std::string Export(MongoClient& client, std::string_view format, std::string_view filter = "",
                   std::string_view projection = "", int64_t skip = 0, int64_t limit = 0) {
  std::ostringstream out;
  // The fixed sort on _id makes the output repeatable, so tests can compare the complete text.
  auto done =
      ExportDocs(Context::Background(), client, "c", filter, "{ _id: 1 }", projection, skip, limit, format, out);
  EXPECT_TRUE(done) << done.error().Message();
  return out.str();
}

TEST(MongoExport, ThreeFormats) {
  auto client = Fresh("export_formats", "c",
                      {R"({"_id": 1, "a": "x", "when": {"$date": "2024-05-01T12:00:00Z"}, "n": null})",
                       R"({"_id": 2, "b": "y, z", "sub": {"k": 1}, "big": {"$numberLong": "5"}})"});
  ASSERT_TRUE(client);
  // Numbers are written in relaxed form, so the long 5 is a bare 5, while the date keeps its $date
  // wrapper.
  EXPECT_EQ(Export(*client, "jsonl"),
            "{\"_id\":1,\"a\":\"x\",\"when\":{\"$date\":\"2024-05-01T12:00:00Z\"},\"n\":null}\n"
            "{\"_id\":2,\"b\":\"y, z\",\"sub\":{\"k\":1},\"big\":5}\n");
  EXPECT_EQ(Export(*client, "json"),
            "[\n  {\"_id\":1,\"a\":\"x\",\"when\":{\"$date\":\"2024-05-01T12:00:00Z\"},\"n\":null},\n"
            "  {\"_id\":2,\"b\":\"y, z\",\"sub\":{\"k\":1},\"big\":5}\n]\n");
  // The header joins the fields of both documents, so it cannot be taken from the first one alone.
  // Null and missing fields both give an empty cell, and the comma in y, z forces quotes.
  EXPECT_EQ(Export(*client, "csv"),
            "_id,a,when,n,b,sub,big\n"
            "1,x,2024-05-01T12:00:00.000Z,,,,\n"
            "2,,,,\"y, z\",{ k: 1 },5\n");
  // Skip and limit of the page do not reduce the export; a projection without _id drops the column.
  EXPECT_EQ(Export(*client, "csv", "", "{ _id: 0, a: 1 }", 1, 1), "a\nx\n\n");
  // An export cut to skip 1 and limit 1 would hold one document and be shorter than the full one.
  EXPECT_EQ(Export(*client, "jsonl", "", "", 1, 1).size(), Export(*client, "jsonl").size());

  // Nothing matches.
  EXPECT_EQ(Export(*client, "jsonl", "{ a: 'none' }"), "");
  // An empty result still has to be a valid JSON array.
  EXPECT_EQ(Export(*client, "json", "{ a: 'none' }"), "[\n]\n");
  // Without documents there are no columns, so the header is an empty line.
  EXPECT_EQ(Export(*client, "csv", "{ a: 'none' }"), "\n");

  std::ostringstream out;
  auto bad = ExportDocs(Context::Background(), *client, "c", "", "", "", 0, 0, "xml", out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "format must be jsonl, json or csv");
  bad = ExportDocs(Context::Background(), *client, "c", "[1]", "", "", 0, 0, "csv", out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Filter must be a document like { field: value }");
  // Both refusals shared this stream. It is still empty, so the format and the filter are checked
  // before the first byte is written.
  EXPECT_EQ(out.str(), "");
}

// libbson writes doubles with twenty digits; the export writes the shortest text that reads
// back the same value, as the shell shows it.
TEST(MongoExport, DoublesAsTheirShortestText) {
  // The value of third needs 17 significant digits to read back unchanged, whereas 99.99 needs
  // four. The string in text looks like a long double and must pass through untouched.
  auto client = Fresh("export_doubles", "c",
                      {R"({"_id": 1, "price": 99.99, "tiny": 1e-7, "huge": 1.5e300, "third": 0.30000000000000004,
                          "list": [0.1, 2, -2.5], "text": "99.989999999999994884"})"});
  ASSERT_TRUE(client);
  const std::string line =
      R"({"_id":1,"price":99.99,"tiny":1e-07,"huge":1.5e+300,"third":0.30000000000000004,"list":[0.1,2,-2.5],)"
      R"("text":"99.989999999999994884"})";
  EXPECT_EQ(Export(*client, "jsonl"), line + "\n");
  EXPECT_EQ(Export(*client, "json"), "[\n  " + line + "\n]\n");
  // CSV uses the same short numbers but shows the list in shell form, quoted because of its
  // commas. The 2 inside stays an int, without a decimal point.
  EXPECT_EQ(Export(*client, "csv"),
            "_id,price,tiny,huge,third,list,text\n1,99.99,1e-07,1.5e+300,0.30000000000000004,\"[ 0.1, 2, -2.5 ]\","
            "99.989999999999994884\n");
}

}  // namespace
}  // namespace brume::db
