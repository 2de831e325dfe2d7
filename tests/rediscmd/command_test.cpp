/*
 * Checks the text side of a Redis console: splitting a line into arguments, splitting a script
 * into commands with their spans, giving the reason a command is refused, and writing arguments
 * back as text. Parse reports an open quote in the same words as TokenizeLine, with the line's
 * number in the script. QuoteArg has to undo what the tokenizer does, and the round-trip test
 * holds the two together.
 */
#include "rediscmd/command.h"

#include <gtest/gtest.h>

namespace brume::rediscmd {
namespace {

using Args = std::vector<std::string>;

struct TokenCase {
  std::string line;
  Args want;
};

// A comment marker counts only at the start of a token, so a#b stays whole while "# note" ends the
// line. Quoted and bare pieces that touch form one argument: a"b c"d gives "ab cd". An empty pair
// of quotes is still an argument.
TEST(TokenizeLine, Arguments) {
  const TokenCase cases[] = {
      {"GET a # note", {"GET", "a"}},
      {"GET a // note", {"GET", "a"}},
      {"SET a#b 1", {"SET", "a#b", "1"}},
      {"SET k \"\"", {"SET", "k", ""}},
      {"a\"b c\"d", {"ab cd"}},
      {"x \"a\\x41\"", {"x", "aA"}},
      {"x \"\\xZZ\"", {"x", "\\xZZ"}},
      {"x \"\\x4\"", {"x", "\\x4"}},
      {"x \"\\q\"", {"x", "q"}},
      {"x \"\\a\\b\\n\\r\\t\\\\\\\"\"", {"x", "\a\b\n\r\t\\\""}},
      {"x \"\\x00\\xfF\"", {"x", std::string("\0\xff", 2)}},
      {"x 'it\\'s'", {"x", "it's"}},
      {"x 'a\\nb'", {"x", "a\\nb"}},
      {"x 'a\\\\b'", {"x", "a\\b"}},
      {"x\t\ty   z", {"x", "y", "z"}},
      {"x 'a'\"b\"c", {"x", "abc"}},
  };
  for (const auto& c : cases) {
    auto got = TokenizeLine(c.line, 1);
    ASSERT_TRUE(got) << c.line << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

// The number passed in is only echoed in the message. An escaped quote does not close the string,
// and neither does a backslash at the end of the line.
TEST(TokenizeLine, Unterminated) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET \"abc", "line 4: unterminated double-quoted string"},
      {"GET \"abc\\", "line 4: unterminated double-quoted string"},
      {"GET 'abc", "line 4: unterminated single-quoted string"},
      {"GET 'abc\\'", "line 4: unterminated single-quoted string"},
  };
  for (const auto& [line, message] : cases) {
    auto got = TokenizeLine(line, 4);
    ASSERT_FALSE(got) << line;
    EXPECT_EQ(got.error().Message(), message);
  }
}

TEST(Parse, Scripts) {
  for (const char* empty : {"", "\n\n", "  # comment\n// other\n\t\n"}) {
    auto got = Parse(empty);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty()) << empty;
  }
  // Spans leave out surrounding blanks but count them in the offsets. The first line has 12
  // characters and a newline, so the second command starts at 13. The name is upper-cased while
  // args keep the typed case, and a trailing comment stays in text but not in args.
  auto got = Parse("  get  key  \nSET a 1 # why\r\n\r\n// skip\nhgetall \"h h\"");
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].text, "get  key");
  EXPECT_EQ((*got)[0].start, 2);
  EXPECT_EQ((*got)[0].end, 10);
  EXPECT_EQ((*got)[0].name, "GET");
  EXPECT_EQ((*got)[0].args, (Args{"get", "key"}));
  EXPECT_EQ((*got)[1].text, "SET a 1 # why");
  EXPECT_EQ((*got)[1].args, (Args{"SET", "a", "1"}));
  EXPECT_EQ((*got)[1].start, 13);
  EXPECT_EQ((*got)[2].name, "HGETALL");
  EXPECT_EQ((*got)[2].args, (Args{"hgetall", "h h"}));
  // This copy of the first line begins at offset 0 in both strings, so the same offsets apply: 10
  // - 2 = 8 characters.
  std::string script = "  get  key  ";
  EXPECT_EQ(script.substr((*got)[0].start, (*got)[0].end - (*got)[0].start), "get  key");

  auto first = Parse("  get  key  ");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0].start, 2);
  EXPECT_EQ((*first)[0].end, 10);
}

TEST(Parse, ErrorCountsBlankLinesAndReturnsNothing) {
  auto got = Parse("GET a\r\n\nSET b \"open");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "line 3: unterminated double-quoted string");
}

// An empty reason means the command may run, and that includes an empty argument list. Names match
// in either case. XREAD and XREADGROUP are refused only when the BLOCK option is present.
TEST(BlockedReason, Table) {
  const std::pair<Args, std::string> cases[] = {
      {{}, ""},
      {{"get", "a"}, ""},
      {{"blpop", "q", "0"}, "Blocking commands aren't supported in the console"},
      {{"WAITAOF", "1", "0", "0"}, "Blocking commands aren't supported in the console"},
      {{"ssubscribe", "c"}, "Pub/Sub commands aren't supported in the console"},
      {{"multi"}, "Manual transactions aren't supported in the console \u2014 run commands directly"},
      {{"unwatch"}, "Manual transactions aren't supported in the console \u2014 run commands directly"},
      {{"psync", "?", "-1"}, "Replication stream commands aren't supported in the console"},
      {{"monitor"}, "MONITOR streams indefinitely and isn't supported in the console"},
      {{"xread", "count", "1", "block", "0", "streams", "s", "0"},
       "Blocking XREAD isn't supported in the console \u2014 omit BLOCK to read immediately"},
      {{"XREADGROUP", "GROUP", "g", "c", "BLOCK", "10", "STREAMS", "s", ">"},
       "Blocking XREADGROUP isn't supported in the console \u2014 omit BLOCK to read immediately"},
      {{"xread", "count", "1", "streams", "s", "0"}, ""},
  };
  // The first row has no arguments, so args[0] must not be read for its failure message.
  for (const auto& [args, want] : cases) EXPECT_EQ(BlockedReason(args), want) << (args.empty() ? "" : args[0]);
}

TEST(FormatCommand, Quoting) {
  // Quotes appear only where needed: for an empty argument, blanks, quotes, # and bytes that are
  // not plain ASCII. Valid UTF-8 stays readable inside the quotes, while other such bytes become
  // \xNN. One literal is split before "a" because a C++ hex escape would swallow that letter as
  // another digit.
  const std::pair<Args, std::string> cases[] = {
      {{}, ""},
      {{"set", "my key", ""}, "SET \"my key\" \"\""},
      {{"get", "hello"}, "GET hello"},
      {{"set", "it's", "a#b"}, "SET \"it's\" \"a#b\""},
      {{"set", "k", "a\nb\tc\r\"\\"}, "SET k \"a\\nb\\tc\\r\\\"\\\\\""},
      {{"set", "k", std::string("\x01\x7f", 2)}, "SET k \"\\x01\\x7f\""},
      {{"set", "k", "caf\xc3\xa9"}, "SET k \"caf\xc3\xa9\""},
      {{"set", "k",
        "\xff\xfe"
        "a"},
       "SET k \"\\xff\\xfea\""},
      {{"set", "k", std::string("\0", 1)}, "SET k \"\\x00\""},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(FormatCommand(args), want);
}

TEST(QuoteArg, RoundTripsThroughTokenizer) {
  // Samples are chosen to be misread if left bare: "//" would start a comment, and \x41 must come
  // back as four characters, not as A.
  const std::string samples[] = {"hello", "it's",          "a\nb", "", "x y", std::string("\0\x80\xff\x7f", 4),
                                 "\\x41", "caf\xc3\xa9 #", "//"};
  for (const auto& sample : samples) {
    auto back = TokenizeLine("SET " + QuoteArg(sample), 1);
    ASSERT_TRUE(back) << QuoteArg(sample);
    // Exactly two arguments shows that the sample was neither split at a blank nor dropped when
    // empty.
    ASSERT_EQ(back->size(), 2u) << QuoteArg(sample);
    EXPECT_EQ((*back)[1], sample) << QuoteArg(sample);
  }
  EXPECT_EQ(QuoteArg("hello"), "hello");
  EXPECT_EQ(QuoteArg("it's"), "\"it's\"");
  EXPECT_EQ(QuoteArg("a\nb"), "\"a\\nb\"");
}

}  // namespace
}  // namespace brume::rediscmd
