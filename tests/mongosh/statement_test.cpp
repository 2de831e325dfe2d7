/*
 * Checks how a mongosh-style script is parsed into Call values and what a Call then reports about
 * itself. The Parse tests compare collection, method, arguments and chain as formatted text, then
 * go on to source spans, error messages and the bound on statements. The classification test
 * passes scripts through One, which reduces a script to its single Call, and asks that Call
 * whether it writes, can be captured or covers a full collection. Tables of script and expected
 * result drive most of these checks.
 */
#include "mongosh/statement.h"

#include <gtest/gtest.h>

#include "mongosh/format.h"
#include "mongosh/literal.h"

namespace brume::mongosh {
namespace {

// The separator depends on whether out is still empty, so no arguments give "" and two give "a |
// b". A table row can then hold a whole argument list as one string.
std::string Args(const std::vector<Value>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " | ") + Format(a, false);
  return out;
}

// An empty collection stands for a call made on db itself. The chain column holds the calls after
// the method, each written as name(args) and joined by single spaces.
struct CallCase {
  std::string script;
  std::string collection, method, args, chain;
};

// The last name before the parenthesis is the method and the names before it form the collection,
// so db.a.b.find() yields "a.b". A leading getCollection supplies its first argument as a name and
// ignores the rest; further names are appended with a dot. Spaces around dots and a trailing comma
// in the argument list are accepted.
TEST(Parse, OneCall) {
  const CallCase cases[] = {
      {"db.users.find({ plan: 'pro' }).sort({ _id: -1 }).limit(20)", "users", "find", "{ plan: 'pro' }",
       "sort({ _id: -1 }) limit(20)"},
      {"db.getCollection('my coll').find()", "my coll", "find", "", ""},
      {"db.getCollection('a', 'ignored').b.find()", "a.b", "find", "", ""},
      {"db.a.b.find()", "a.b", "find", "", ""},
      {"db.runCommand({ ping: 1 })", "", "runCommand", "{ ping: 1 }", ""},
      {"db . users . findOne ( {} ) . project ( { a: 1 } )", "users", "findOne", "{}", "project({ a: 1 })"},
      {"db.c.find().skip(1).projection({}).limit(2)", "c", "find", "", "skip(1) projection({}) limit(2)"},
      {"db.c.updateOne({ _id: 1 }, { $set: { a: 1 } }, { upsert: true })", "c", "updateOne",
       "{ _id: 1 } | { $set: { a: 1 } } | { upsert: true }", ""},
      {"db.c.insertMany([{ a: 1 }, { a: 2 }],)", "c", "insertMany", "[ { a: 1 }, { a: 2 } ]", ""},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.script);
    // A failed assertion leaves the test here, since the lines below dereference got and take its
    // front element.
    ASSERT_TRUE(got) << c.script << ": " << got.error().Message();
    ASSERT_EQ(got->size(), 1u) << c.script;
    const Call& call = got->front();
    EXPECT_EQ(call.collection, c.collection) << c.script;
    EXPECT_EQ(call.method, c.method) << c.script;
    EXPECT_EQ(Args(call.args), c.args) << c.script;
    std::string chain;
    for (const auto& ch : call.chain) chain += (chain.empty() ? "" : " ") + ch.method + "(" + Args(ch.args) + ")";
    EXPECT_EQ(chain, c.chain) << c.script;
  }
}

// A semicolon ends a statement's span, but without one the span runs on to the next statement. The
// first text therefore keeps the comments behind it, while the second stops right at ";;;". The
// text is trimmed but end is not: the third statement ends at script.size(), two spaces past its
// closing parenthesis.
TEST(Parse, SpansAndSeparators) {
  std::string script = "// before\n  db.a.find() // all\n\n/* between */ db.b.find({ x: 1 });;; db.c.drop()  ";
  auto got = Parse(script);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].text, "db.a.find() // all\n\n/* between */");
  EXPECT_EQ((*got)[0].start, script.find("db.a"));
  EXPECT_EQ((*got)[1].text, "db.b.find({ x: 1 })");
  EXPECT_EQ((*got)[1].end, script.find(";;;"));
  EXPECT_EQ((*got)[2].text, "db.c.drop()");
  EXPECT_EQ((*got)[2].end, script.size());

  // Semicolons, a newline or a mere space can separate statements. Leading, trailing and repeated
  // semicolons add no empty statements.
  for (const std::string s : {"db.a.find();;;db.b.find()", "db.a.find() db.b.find()", "db.a.find()\ndb.b.find()",
                              ";db.a.find();db.b.find();"}) {
    auto two = Parse(s);
    ASSERT_TRUE(two) << s;
    ASSERT_EQ(two->size(), 2u) << s;
    EXPECT_EQ((*two)[0].collection, "a");
    EXPECT_EQ((*two)[1].collection, "b");
  }
  // A script made up of separators and comments succeeds with an empty list and is not an error.
  for (const std::string s : {";;;", "", "  // nothing\n /* at all */ ;"}) {
    auto none = Parse(s);
    ASSERT_TRUE(none) << s;
    EXPECT_TRUE(none->empty()) << s;
  }
}

TEST(Parse, Errors) {
  // The error text must match this list word for word, so a change to the supported methods has to
  // be repeated here and in the count checked by MethodNames.
  const std::string all =
      "aggregate, countDocuments, createIndex, deleteMany, deleteOne, distinct, drop, dropIndex, "
      "estimatedDocumentCount, find, findOne, findOneAndDelete, findOneAndReplace, "
      "findOneAndUpdate, insertMany, insertOne, replaceOne, updateMany, updateOne";
  const std::pair<std::string, std::string> cases[] = {
      {"show dbs", "line 1: expected a statement starting with db."},
      {"db.a.find()\n\nusers.find()", "line 3: expected a statement starting with db."},
      {"db", "line 1: expected '.'"},
      {"db.users", "line 1: expected '.'"},
      {"db.", "line 1: expected a collection or method name"},
      {"db.users.5()", "line 1: expected a collection or method name"},
      {"db.x.getCollection('y').find()", "line 1: unsupported method getCollection() — supported: " + all},
      {"db.getCollection().find()", "line 1: getCollection needs a collection name"},
      {"db.getCollection(5).find()", "line 1: getCollection needs a collection name"},
      {"db.\n getCollection(5).find()", "line 2: getCollection needs a collection name"},
      {"db.getCollection('a')find()", "line 1: expected '.'"},
      {"db.stats()", "line 1: unsupported db.stats() — use db.<collection>.<method>() or db.runCommand()"},
      {"db.users.runCommand({})", "line 1: unsupported method runCommand() — supported: " + all},
      {"db.users.count()", "line 1: unsupported method count() — supported: " + all},
      {"db.users.countDocuments().limit(1)", "line 1: unsupported .limit() after countDocuments()"},
      {"db.users.find().toArray()", "line 1: unsupported .toArray() after find()"},
      {"db.users.find().", "line 1: unsupported .() after find()"},
      {"db.users.find().limit", "line 1: expected '('"},
      {"db.users.find(x)", "line 1: unknown value \"x\""},
      {"db.users.find({ a: function() {} })", "line 1: unknown function function()"},
      {"db.users.find(", "line 1: expected a value"},
  };
  for (const auto& [script, error] : cases) {
    auto got = Parse(script);
    ASSERT_FALSE(got) << script;
    EXPECT_EQ(got.error().Message(), error) << script;
  }
}

TEST(Parse, BoundsTheStatementsOfOneScript) {
  std::string script;
  // One statement per line makes statement n stand on line n, so the refusal can be expected on
  // line kMaxStatements + 1.
  for (size_t i = 0; i < kMaxStatements; i++) script += "db.c.find({ _id: 1 });\n";
  auto full = Parse(script);
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->size(), kMaxStatements);
  // One more, or a hundred thousand: refused at the first statement past the bound.
  for (size_t extra : {size_t{1}, size_t{100000} - kMaxStatements}) {
    // The second value of extra brings the total to 100000 statements, which needs kMaxStatements
    // to be below that number. The expected message is the same for both lengths.
    std::string longer = script;
    for (size_t i = 0; i < extra; i++) longer += "db.c.find({ _id: 1 });\n";
    auto refused = Parse(longer);
    ASSERT_FALSE(refused) << extra;
    EXPECT_EQ(refused.error().Message(),
              fmt::format("line {}: a script may hold at most {} statements", kMaxStatements + 1, kMaxStatements));
  }
}

// The 19 names agree in number with the list in the Errors test, which is in sorted order too.
TEST(Parse, MethodNames) {
  EXPECT_EQ(Methods().size(), 19u);
  EXPECT_TRUE(std::is_sorted(Methods().begin(), Methods().end()));
}

// Uses EXPECT because a failing ASSERT returns without a value, which does not compile in a
// function that returns a Call. On a failed or empty parse the caller receives a default Call and
// the test carries on.
Call One(const std::string& script) {
  auto got = Parse(script);
  EXPECT_TRUE(got && got->size() == 1) << script;
  return got && !got->empty() ? got->front() : Call{};
}

TEST(Call, Classification) {
  // An aggregate counts as a write once a stage is $out or $merge, whether it is called as a
  // method or through runCommand. Other runCommand rows show that doubt counts as a write: a
  // missing argument, an empty document and a plain string all yield true.
  const std::pair<std::string, bool> writes[] = {
      {"db.c.find()", false},
      {"db.c.findOne()", false},
      {"db.c.countDocuments()", false},
      {"db.c.estimatedDocumentCount()", false},
      {"db.c.distinct('a')", false},
      {"db.c.aggregate()", false},
      {"db.c.aggregate([{ $match: {} }])", false},
      {"db.c.aggregate([{ $match: {} }, { $out: 'x' }])", true},
      {"db.c.aggregate([{ $merge: 'x' }])", true},
      {"db.runCommand({ ping: 1 })", false},
      {"db.runCommand({ buildinfo: 1 })", false},
      {"db.runCommand({ create: 'x' })", true},
      {"db.runCommand({})", true},
      {"db.runCommand()", true},
      {"db.runCommand('ping')", true},
      {"db.runCommand({ aggregate: 'c', pipeline: [{ $merge: 'y' }] })", true},
      {"db.runCommand({ aggregate: 'c', pipeline: [{ $match: {} }], cursor: {} })", false},
      {"db.c.createIndex({ a: 1 })", true},
      {"db.c.dropIndex('a_1')", true},
      {"db.c.drop()", true},
      {"db.c.insertOne({})", true},
      {"db.c.findOneAndDelete({})", true},
  };
  for (const auto& [script, write] : writes) EXPECT_EQ(One(script).IsWrite(), write) << script;

  // Capturable is narrower than IsWrite: drop is a write in the table above, yet it is not
  // capturable.
  EXPECT_TRUE(One("db.c.replaceOne({}, {})").Capturable());
  EXPECT_TRUE(One("db.c.findOneAndUpdate({}, {})").Capturable());
  EXPECT_FALSE(One("db.c.drop()").Capturable());
  EXPECT_FALSE(One("db.runCommand({ delete: 'c' })").Capturable());

  // A missing filter, null and {} all mean the full collection. deleteOne({}) does not, because it
  // removes at most one document.
  const std::pair<std::string, bool> full[] = {
      {"db.c.deleteMany()", true},
      {"db.c.deleteMany(null)", true},
      {"db.c.updateMany({}, { $set: { a: 1 } })", true},
      {"db.c.deleteMany({ a: 1 })", false},
      {"db.c.deleteOne({})", false},
  };
  for (const auto& [script, want] : full) EXPECT_EQ(One(script).FullCollection(), want) << script;
}

}  // namespace
}  // namespace brume::mongosh
