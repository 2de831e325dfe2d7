/*
 * Checks how FormatReply turns each kind of Redis reply into console text, using one table of
 * replies and expected strings.
 */
#include "rediscmd/reply.h"

#include <gtest/gtest.h>

namespace brume::rediscmd {
namespace {

TEST(FormatReply, Table) {
  // A top-level string is printed raw, with its tabs and newlines, unless it holds other control
  // bytes or invalid UTF-8; inside an array or map it is quoted and escaped. Later items of a
  // nested array are indented by the width of the outer label, three columns for "3) ". Map
  // entries come out ordered by key, so "a" precedes "b" although it was added second.
  const std::pair<Reply, std::string> cases[] = {
      {Reply::Nil(), "(nil)"},
      {Reply::Integer(-42), "(integer) -42"},
      {Reply::Status("OK"), "OK"},
      {Reply::Text("two\nlines"), "two\nlines"},
      {Reply::Text("tab\there"), "tab\there"},
      {Reply::Text(std::string("a\0b", 3)), "\"a\\x00b\""},
      {Reply::Text("\xff"), "\"\\xff\""},
      {Reply::Text("del\x7f"), "\"del\\x7f\""},
      {Reply::Array({}), "(empty array)"},
      {Reply::Array({Reply::Text("two\nlines")}), "1) \"two\\nlines\""},
      {Reply::Array({Reply::Integer(1), Reply::Text("a"), Reply::Array({Reply::Integer(2), Reply::Integer(3)})}),
       "1) (integer) 1\n2) \"a\"\n3) 1) (integer) 2\n   2) (integer) 3"},
      {Reply::Array({Reply::Array({Reply::Array({Reply::Text("x"), Reply::Text("y")})})}),
       "1) 1) 1) \"x\"\n      2) \"y\""},
      {Reply::Array({Reply::Nil(), Reply::Error("ERR inside")}), "1) (nil)\n2) ERR inside"},
      {Reply::Map({}), "(empty map)"},
      {Reply::Map({{Reply::Text("b"), Reply::Integer(2)}, {Reply::Text("a"), Reply::Text("x")}}),
       "\"a\" => \"x\"\n\"b\" => (integer) 2"},
      {Reply::Double(1e6), "1e+06"},
      {Reply::Double(3.14), "3.14"},
      {Reply::Double(0.0001), "0.0001"},
      {Reply::Double(0.00001), "1e-05"},
      {Reply::Double(123456.5), "123456.5"},
      {Reply::Bool(true), "true"},
      {Reply::Bool(false), "false"},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(FormatReply(reply, 0), want);
}

}  // namespace
}  // namespace brume::rediscmd
