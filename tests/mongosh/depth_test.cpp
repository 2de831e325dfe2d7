// Literals nested past the depth bound are refused with an error, whatever their kind and
// whether they come alone (the filter bar, the new-document editor) or inside a script.
#include <gtest/gtest.h>

#include "mongosh/literal.h"
#include "mongosh/statement.h"

namespace brume::mongosh {
namespace {

std::string Nested(int depth, std::string_view open, std::string_view close, std::string_view inner = "1") {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

constexpr std::string_view kTooDeep = "line 1: nested more than 256 levels deep";

TEST(LiteralDepth, Table) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {Nested(1, "[", "]"), true},
      {Nested(256, "[", "]"), true},
      {Nested(257, "[", "]"), false},
      {Nested(10000, "[", "]"), false},
      {Nested(256, "{a:", "}"), true},
      {Nested(257, "{a:", "}"), false},
      {Nested(10000, "{a:", "}"), false},
      {Nested(128, "{a:[", "]}"), true},
      {Nested(129, "{a:[", "]}"), false},
      // Constructor arguments are a level too.
      {Nested(5000, "Timestamp(", ")"), false},
      {Nested(255, "[", "]", "Timestamp({t: 1, i: 2})"), false},
      {Nested(254, "[", "]", "Timestamp({t: 1, i: 2})"), true},
      // Long but flat literals are not deep.
      {"[" + Nested(20000, "1,", "") + "1]", true},
  };
  for (const Case& c : cases) {
    auto got = ParseValue(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text.substr(0, 40) << "…";
    if (!c.ok && !got) {
      EXPECT_EQ(got.error().Message(), kTooDeep);
    }
  }
}

TEST(LiteralDepth, InsideScripts) {
  // The call's argument list is the first level.
  auto fits = Parse("db.c.find(" + Nested(255, "{a:", "}") + ")");
  EXPECT_TRUE(fits) << fits.error().Message();
  for (const std::string& script :
       {"db.c.find(" + Nested(256, "{a:", "}") + ")", "db.c.insertOne(" + Nested(10000, "[", "]") + ")",
        "db.c.find().sort(" + Nested(10000, "{a:", "}") + ")"}) {
    auto got = Parse(script);
    ASSERT_FALSE(got) << script.substr(0, 40);
    EXPECT_EQ(got.error().Message(), kTooDeep);
  }
}

}  // namespace
}  // namespace brume::mongosh
