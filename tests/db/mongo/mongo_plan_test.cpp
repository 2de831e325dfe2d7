/*
 * Checks, without any server, how text becomes BSON values and how scripts or edited documents
 * become planned write operations. Lit parses shell text into a value and Shell prints a value
 * back, so many expectations compare shell text and catch a wrong type as well as a wrong value.
 * CoerceDocValue reads a cell typed by a user, while CellText and Display go the other way.
 * BuildDocOps plans from a script or from a change set, and DiffDocs and CheckSameID cover the
 * edit of a single document.
 */
#include "db/mongo/mongo_plan.h"
#include "db/mongo/mongo_docs.h"

#include <gtest/gtest.h>

#include "mongosh/format.h"
#include "mongosh/literal.h"

namespace brume::db {
namespace {

using mongosh::Kind;
using mongosh::Value;

std::string Shell(const Value& v) { return mongosh::Format(v, false); }

Value Lit(const std::string& text) {
  // On a parse error this records a failure and hands back a default Value, so the caller goes on
  // without dereferencing an error.
  auto v = mongosh::ParseValue(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Text that does not fit the type falls back to a string instead of failing: 2147483648 is one
// above the int32 maximum and yes is no accepted bool. Dates are normalised to UTC, so
// 10:20:30+02:00 becomes 08:20:30Z.
TEST(CoerceDocValue, Cells) {
  struct Case {
    // No text at all means null, whatever the type says.
    std::optional<std::string> text;
    std::string type;
    std::string shown;
  };
  // Spaces around 12 are kept for a string but trimmed for a long. Text written as a shell
  // literal, such as {a: 1} or a quoted 'abc', is parsed as that literal, even when the type is
  // null.
  const Case cases[] = {
      {"5", "int", "5"},
      {"5", "double", "5.0"},
      {"5x", "int", "'5x'"},
      {" 12 ", "string", "' 12 '"},
      {" 12 ", "long", "NumberLong('12')"},
      {"2147483648", "int", "'2147483648'"},
      {"-3", "long", "NumberLong('-3')"},
      {"2.5", "double", "2.5"},
      {"1.10", "decimal", "NumberDecimal('1.10')"},
      {"True", "bool", "true"},
      {"f", "bool", "false"},
      {"yes", "bool", "'yes'"},
      {"2024-05-01", "date", "ISODate('2024-05-01T00:00:00.000Z')"},
      {"2024-05-01 10:20:30", "date", "ISODate('2024-05-01T10:20:30.000Z')"},
      {"2024-05-01T10:20:30+02:00", "date", "ISODate('2024-05-01T08:20:30.000Z')"},
      {"2024-05-01T10:20", "date", "'2024-05-01T10:20'"},
      {"yesterday", "date", "'yesterday'"},
      {"ISODate('2024-01-01')", "date", "ISODate('2024-01-01T00:00:00.000Z')"},
      {"507f1f77bcf86cd799439011", "objectId", "ObjectId('507f1f77bcf86cd799439011')"},
      {"{a: 1}", "object", "{ a: 1 }"},
      {"'abc'", "string", "'abc'"},
      {"[1, 2]", "null", "[ 1, 2 ]"},
      {"{", "", "'{'"},
      {"7", "whatever", "'7'"},
      {std::nullopt, "int", "null"},
      {std::nullopt, "string", "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell(CoerceDocValue(c.text, c.type)), c.shown) << c.text.value_or("<null>") << " as " << c.type;
  }
}

TEST(CellText, Values) {
  EXPECT_EQ(CellText(nullptr), std::nullopt);
  // Cell text drops the number type, so 5.0 shows as 5 and NumberLong(-7) as -7. Strings lose
  // their quotes, while ObjectId and nested documents keep their shell form.
  const std::pair<std::string, Cell> cases[] = {
      {"null", std::nullopt},
      {"ISODate(0)", "1970-01-01T00:00:00.000Z"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"5.0", "5"},
      {"1000000.0", "1e+06"},
      {"NumberLong(-7)", "-7"},
      {"NumberDecimal('1.10')", "1.10"},
      {"'plain text'", "plain text"},
      {"true", "true"},
      {"ObjectId('507f1f77bcf86cd799439011')", "ObjectId('507f1f77bcf86cd799439011')"},
      {"{ a: [1] }", "{ a: [ 1 ] }"},
  };
  for (const auto& [text, want] : cases) {
    const Value v = Lit(text);
    EXPECT_EQ(CellText(&v), want) << text;
  }
  const Value doc = Lit("{ b: 1, a: null }");
  auto shown = Display(&doc);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("b"), "1");
  // A field holding null keeps its key in the map and just has no text.
  EXPECT_EQ(shown->at("a"), std::nullopt);
  EXPECT_EQ(Display(nullptr), std::nullopt);
}

TEST(RenderCall, CollectionNames) {
  Value filter = Lit("{ _id: 1 }");
  EXPECT_EQ(RenderCall("users", "deleteOne", {filter}), "db.users.deleteOne({ _id: 1 })");
  // Names with a dot or a hyphen go through getCollection. Written as db.a-b, the shell would read
  // a subtraction.
  EXPECT_EQ(RenderCall("a.b", "deleteOne", {filter}), "db.getCollection('a.b').deleteOne({ _id: 1 })");
  EXPECT_EQ(RenderCall("a-b", "updateOne", {filter, Lit("{ $set: { x: 'y' } }")}),
            "db.getCollection('a-b').updateOne({ _id: 1 }, { $set: { x: 'y' } })");
}

TEST(BuildDocOps, Scripts) {
  auto reads = BuildDocOps("db.c.find(); db.c.countDocuments()", nullptr);
  ASSERT_TRUE(reads);
  // Reads plan no operations, so a script made of reads succeeds with an empty list.
  EXPECT_TRUE(reads->empty());

  auto ops = BuildDocOps(
      "db.c.find()\n"
      "db.c.insertOne({ a: 1 })\n"
      "db.c.insertMany({ a: 1 })\n"
      "db.c.updateOne({ a: 1 })\n"
      "db.c.updateMany({ a: 1 }, { $set: { b: 2 } }, { upsert: true })\n"
      "db.c.deleteOne('x', { sort: { a: 1 } })\n"
      "db.c.drop()",
      nullptr);
  ASSERT_TRUE(ops) << ops.error().Message();
  // Seven statements give six operations because the find is skipped. The size is asserted, since
  // the indexing below would run past a shorter list.
  ASSERT_EQ(ops->size(), 6u);
  EXPECT_EQ((*ops)[0].method, "insertOne");
  EXPECT_EQ((*ops)[0].text, "db.c.insertOne({ a: 1 })");
  ASSERT_EQ((*ops)[0].docs.size(), 1u);
  // insertMany was given a plain document instead of an array. Planning does not refuse it and
  // leaves docs empty.
  EXPECT_TRUE((*ops)[1].docs.empty());
  // An updateOne without a second argument is planned too, with update left unset.
  EXPECT_FALSE((*ops)[2].update.has_value());
  EXPECT_EQ(Shell((*ops)[2].filter), "{ a: 1 }");
  EXPECT_EQ(Shell(*(*ops)[3].update), "{ $set: { b: 2 } }");
  EXPECT_EQ(Shell((*ops)[3].opts), "{ upsert: true }");
  EXPECT_EQ(Shell((*ops)[4].filter), "{}");
  EXPECT_EQ(Shell((*ops)[4].opts), "{ sort: { a: 1 } }");
  // The drop is carried as its parsed call.
  EXPECT_TRUE((*ops)[5].call.has_value());

  auto bad = BuildDocOps("db.c.insertMany([{a:1}, 2])", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "insertMany takes an array of documents");
  auto syntax = BuildDocOps("db.c.find()\ndb.c.insertOne({ a: })", nullptr);
  ASSERT_FALSE(syntax);
  // A syntax error refuses the whole script, including the valid find before it, and the line
  // number counts from the start of the script.
  EXPECT_EQ(syntax.error().Message(), "line 2: unexpected '}'");
}

TEST(BuildDocOps, ChangeSets) {
  DocChangeSet set;
  set.collection = "people";
  // Ids travel as canonical extended JSON, which keeps the BSON type, and the filter { _id: 1 } is
  // rebuilt from that text.
  set.updates.push_back({mongosh::Canonical(Value::Int32(1)), {}, {}, "{ _id: 1, a: 2 }", ""});
  set.inserts.emplace_back("{ name: 'x' }");
  set.deletes.push_back(mongosh::Canonical(Value::Int32(2)));
  set.restores.push_back({mongosh::Canonical(Value::Int32(3)), std::nullopt, std::nullopt});
  // With a change set present the script text is not parsed: the word ignored raises no error.
  // Operations come out as updates, inserts, deletes, then restores.
  auto ops = BuildDocOps("ignored", &set);
  ASSERT_TRUE(ops) << ops.error().Message();
  ASSERT_EQ(ops->size(), 4u);
  EXPECT_EQ((*ops)[0].method, "updateOne");
  // Update and insert leave the planning step without statement text, whereas the delete is
  // already rendered.
  EXPECT_EQ((*ops)[0].text, "");
  EXPECT_EQ(Shell((*ops)[0].filter), "{ _id: 1 }");
  EXPECT_TRUE((*ops)[0].upd.has_value());
  EXPECT_EQ((*ops)[1].method, "insertOne");
  EXPECT_EQ((*ops)[1].text, "");
  EXPECT_EQ((*ops)[2].text, "db.people.deleteOne({ _id: 2 })");
  EXPECT_EQ((*ops)[3].method, "restore");

  const std::pair<DocChangeSet, std::string> errors[] = {
      {{"c", {{"{bad", {}, {}, "", ""}}, {}, {}, {}}, "bad document id: "},
      {{"c", {}, {"{ a: "}, {}, {}}, "new document: line 1: expected a value"},
      {{"c", {}, {"[1]"}, {}, {}}, "a new document must be { field: value, … }"},
      {{"c", {}, {}, {"nope"}, {}}, "bad document id: "},
  };
  for (const auto& [changes, prefix] : errors) {
    auto got = BuildDocOps("", &changes);
    ASSERT_FALSE(got) << prefix;
    // Compares prefixes because a bad id is followed by further detail from the parser.
    EXPECT_TRUE(got.error().Message().starts_with(prefix)) << got.error().Message();
  }
}

// A literal 10,000 levels deep (20 KB) is refused with an error on every way it comes in:
// a script, a new document and a filter.
TEST(BuildDocOps, DeepLiteralsAreRefused) {
  // The braces balance, so depth is the sole reason for the refusal. Without a limit, a recursive
  // parser could exhaust the stack on such input.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "{a:";
  deep += "1";
  for (int i = 0; i < 10000; ++i) deep += "}";
  const std::string error = "line 1: nested more than 256 levels deep";

  auto script = BuildDocOps("db.c.insertOne(" + deep + ")", nullptr);
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().Message(), error);
  DocChangeSet inserted{"c", {}, {deep}, {}, {}};
  auto insert = BuildDocOps("", &inserted);
  ASSERT_FALSE(insert);
  EXPECT_EQ(insert.error().Message(), "new document: " + error);
  auto filter = ParseDoc(deep, "filter");
  ASSERT_FALSE(filter);
  EXPECT_EQ(filter.error().Message(), "filter: " + error);
}

TEST(DiffDocs, Updates) {
  // The unchanged a is left out, the new c is set and the vanished b is unset.
  EXPECT_EQ(Shell(DiffDocs(Lit("{_id: 1, a: 1, b: 2}"), Lit("{_id: 1, a: 1, c: 3}"))),
            "{ $set: { c: 3 }, $unset: { b: '' } }");
  EXPECT_EQ(Shell(DiffDocs(Lit("{_id: 1, a: 1}"), Lit("{_id: 1, a: 1}"))), "{}");
  // Equal numbers of different BSON types count as a change, so turning an int into a long is
  // written.
  EXPECT_EQ(Shell(DiffDocs(Lit("{a: 1}"), Lit("{a: NumberLong(1)}"))), "{ $set: { a: NumberLong('1') } }");
  EXPECT_EQ(Shell(SortD(Lit("{ z: 1, a: 2 }"))), "{ a: 2, z: 1 }");
  EXPECT_EQ(Shell(ArgD({Lit("[1]")})), "{}");

  EXPECT_TRUE(CheckSameID(Lit("{_id: 1, a: 1}"), Lit("{_id: 1, a: 2}")));
  // An edited document that leaves out _id passes; just a differing one is refused.
  EXPECT_TRUE(CheckSameID(Lit("{_id: 1, a: 1}"), Lit("{a: 2}")));
  auto changed = CheckSameID(Lit("{_id: 1, a: 1}"), Lit("{_id: 2, a: 1}"));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().Message(),
            "a document's _id can't be changed: insert a copy with the new _id and delete this one");
  // The type belongs to the identity: int 1 and long 1 are different ids here.
  EXPECT_FALSE(CheckSameID(Lit("{_id: 1}"), Lit("{_id: NumberLong(1)}")));
}

TEST(DocJson, RoundTrip) {
  auto json = ParseJson(
      R"({"script":"","changeSet":{"collection":"c","updates":[{"id":"{\"v\":1}","set":{"a":{"text":null,"type":"int"}},"unset":null,"doc":"","orig":""}],"inserts":["{}"],"deletes":null,"restores":[{"id":"x","before":null,"after":"y"}]}})");
  ASSERT_TRUE(json);
  // A null where a list is expected, as for deletes and unset, is accepted. A null text or before
  // becomes an empty optional.
  auto req = FromJson<DocWriteRequest>(*json);
  ASSERT_TRUE(req) << req.error().Message();
  ASSERT_TRUE(req->changeSet);
  EXPECT_EQ(req->changeSet->updates.at(0).set.at("a").type, "int");
  EXPECT_FALSE(req->changeSet->updates.at(0).set.at("a").text);
  EXPECT_EQ(req->changeSet->restores.at(0).after, "y");
  EXPECT_FALSE(req->changeSet->restores.at(0).before);
  auto plain = FromJson<DocWriteRequest>(*ParseJson(R"j({"script":"db.c.drop()"})j"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->changeSet);
}

}  // namespace
}  // namespace brume::db
