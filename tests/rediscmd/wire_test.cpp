/*
 * Checks the Redis wire code in both directions: commands turned into bytes, and reply bytes
 * scanned, decoded and written as console text. Apart from the encoding test, the tests walk
 * tables of bytes with their expected results and run the same bytes through several functions, so
 * that ReplyScanner, DecodeReply with FormatReply, ConsoleText and ConsoleView are held to one
 * another's answers. Bulk frames strings for the tables, and NumberItems turns the items form of
 * ConsoleView back into numbered text for comparison.
 */
#include "rediscmd/wire.h"

#include <gtest/gtest.h>

namespace brume::rediscmd {
namespace {

TEST(Wire, EncodesBinaryArguments) {
  std::string out;
  AppendCommand(out, {"SET", std::string("k\0", 2), ""});
  // The explicit lengths keep the NUL, at which a plain literal would end. The 27 bytes are the
  // header (4), SET (9), k with its NUL (8) and the empty argument (6), which is still sent as a
  // zero length and an empty body.
  EXPECT_EQ(out, std::string("*3\r\n$3\r\nSET\r\n$2\r\nk\0\r\n$0\r\n\r\n", 27));
}

TEST(Wire, DecodesWholeAndPartialReplies) {
  const std::pair<std::string, std::string> whole[] = {
      {"+OK\r\n", "OK"},
      {":-7\r\n", "(integer) -7"},
      {"$-1\r\n", "(nil)"},
      {"$5\r\na\r\nbc\r\n", "a\r\nbc"},
      {"*2\r\n$1\r\na\r\n*1\r\n:1\r\n", "1) \"a\"\n2) 1) (integer) 1"},
      {"*0\r\n", "(empty array)"},
      {"%1\r\n+k\r\n#t\r\n", "\"k\" => true"},
      {",1e6\r\n", "1e+06"},
  };
  for (const auto& [bytes, text] : whole) {
    // The scanner fed the bytes one at a time finds the reply complete exactly at its end.
    ReplyScanner scanner;
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      // The same scanner gets the whole prefix again each time, not just the new byte, so whatever
      // it remembers between calls must still fit the longer buffer.
      auto done = scanner.Complete(std::string_view(bytes).substr(0, cut));
      ASSERT_TRUE(done) << bytes << " cut at " << cut;
      EXPECT_EQ(*done, cut == bytes.size()) << bytes << " cut at " << cut;
    }
    size_t used = 0;
    // With a second reply behind the first, used must stop between them: 5 for +OK, though 12
    // bytes were given.
    auto reply = DecodeReply(bytes + "+next\r\n", &used);
    ASSERT_TRUE(reply && *reply) << bytes;
    EXPECT_EQ(FormatReply(**reply), text);
    EXPECT_EQ(used, bytes.size());
    // An unfinished reply is a success with nothing inside, not an error, so a reader knows to
    // wait for more bytes. The loop starts at 0 because empty input counts as unfinished too.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      auto partial = DecodeReply(bytes.substr(0, cut), &used);
      ASSERT_TRUE(partial) << bytes << " cut at " << cut;
      EXPECT_FALSE(*partial) << bytes << " cut at " << cut;
    }
  }
  size_t used = 0;
  // An error sent by the server is still a well-formed reply: decoding succeeds and IsError tells
  // it apart.
  auto error = DecodeReply("-ERR bad\r\n", &used);
  ASSERT_TRUE(error && *error);
  EXPECT_TRUE((*error)->IsError());
  EXPECT_EQ((*error)->text, "ERR bad");
  // Here the outer result itself fails: no further bytes could make these replies valid.
  EXPECT_FALSE(DecodeReply("?what\r\n", &used));
  EXPECT_FALSE(DecodeReply(":12x\r\n", &used));
  EXPECT_FALSE(ReplyScanner().Complete("?what\r\n"));
  EXPECT_FALSE(ReplyScanner().Complete("*2x\r\n"));
}

// The length counts bytes, not characters, so the text may hold line breaks or a NUL. A literal
// passed directly ends at its first NUL, which is why the tables wrap such text in a std::string
// with a length.
std::string Bulk(std::string_view text) {
  return "$" + std::to_string(text.size()) + "\r\n" + std::string(text) + "\r\n";
}

// The console text written from the bytes is the text of the decoded reply, for every kind.
TEST(Wire, ConsoleTextFromBytes) {
  // A string on its own is shown raw unless it holds a NUL, another control byte such as DEL, or
  // bytes that are not UTF-8; inside a collection it is quoted in any case. One bad byte has the
  // whole string escaped: with \xff behind it, the two bytes of the accented letter are escaped as
  // well. Map entries are shown in key order, whatever order they arrive in. Later lines of a
  // nested list are indented by the width of the labels before them, six spaces after two labels.
  const std::pair<std::string, std::string> cases[] = {
      {"+OK\r\n", "OK"},
      {"+a\x01"
       "b\r\n",
       "\"a\\x01b\""},
      {":0\r\n", "(integer) 0"},
      {":9223372036854775807\r\n", "(integer) 9223372036854775807"},
      {":-9223372036854775808\r\n", "(integer) -9223372036854775808"},
      {":007\r\n", "(integer) 7"},
      {":-0\r\n", "(integer) 0"},
      {":00000000000000000000000000042\r\n", "(integer) 42"},
      {",3.14\r\n", "3.14"},
      {",1e6\r\n", "1e+06"},
      {",1.7976931348623157e308\r\n", "1.7976931348623157e+308"},
      {"#t\r\n", "true"},
      {"#f\r\n", "false"},
      {"_\r\n", "(nil)"},
      {"$-1\r\n", "(nil)"},
      {"*-1\r\n", "(nil)"},
      {Bulk(""), ""},
      {Bulk("two\nlines\tand tab\r"), "two\nlines\tand tab\r"},
      {Bulk("caf\xc3\xa9"), "caf\xc3\xa9"},
      {Bulk(std::string("a\0b", 3)), "\"a\\x00b\""},
      {Bulk("\xff"), "\"\\xff\""},
      {Bulk("del\x7f"), "\"del\\x7f\""},
      {"=15\r\ntxt:Some string\r\n", "txt:Some string"},
      {"*0\r\n", "(empty array)"},
      {"*1\r\n" + Bulk("q\"b\\s\t\n\r"), "1) \"q\\\"b\\\\s\\t\\n\\r\""},
      {"*2\r\n" + Bulk("caf\xc3\xa9") + Bulk("caf\xc3\xa9\xff"), "1) \"caf\xc3\xa9\"\n2) \"caf\\xc3\\xa9\\xff\""},
      {"*3\r\n$-1\r\n*-1\r\n_\r\n", "1) (nil)\n2) (nil)\n3) (nil)"},
      {"*2\r\n-ERR inside\r\n!5\r\noops!\r\n", "1) ERR inside\n2) oops!"},
      {"*3\r\n:1\r\n" + Bulk("a") + "*2\r\n:2\r\n:3\r\n",
       "1) (integer) 1\n2) \"a\"\n3) 1) (integer) 2\n   2) (integer) 3"},
      {"*1\r\n*1\r\n*2\r\n" + Bulk("x") + Bulk("y"), "1) 1) 1) \"x\"\n      2) \"y\""},
      {"*1\r\n*0\r\n", "1) (empty array)"},
      {"~2\r\n+a\r\n#t\r\n", "1) \"a\"\n2) true"},
      {">2\r\n" + Bulk("message") + ":1\r\n", "1) \"message\"\n2) (integer) 1"},
      {"%0\r\n", "(empty map)"},
      {"%2\r\n" + Bulk("b") + ":2\r\n" + Bulk("a") + Bulk("x"), "\"a\" => \"x\"\n\"b\" => (integer) 2"},
      {"*2\r\n" + Bulk("k") + "%1\r\n" + Bulk("z") + "*2\r\n:1\r\n:2\r\n",
       "1) \"k\"\n2) \"z\" => 1) (integer) 1\n      2) (integer) 2"},
  };
  for (const auto& [bytes, text] : cases) {
    auto got = ConsoleText(bytes);
    ASSERT_TRUE(got) << bytes << ": " << got.error().Message();
    EXPECT_EQ(*got, text) << bytes;
    size_t used = 0;
    auto reply = DecodeReply(bytes, &used);
    ASSERT_TRUE(reply && *reply) << bytes;
    EXPECT_EQ(FormatReply(**reply), text) << bytes;
  }
  // The numbering follows the items past one digit.
  std::string many = "*12\r\n";
  for (int i = 0; i < 12; ++i) many += ":" + std::to_string(i) + "\r\n";
  auto twelve = ConsoleText(many);
  ASSERT_TRUE(twelve);
  EXPECT_TRUE(twelve->ends_with("\n10) (integer) 9\n11) (integer) 10\n12) (integer) 11")) << *twelve;

  // An error reply is the server's message; bytes that are no whole reply are refused.
  const std::pair<std::string, std::string> errors[] = {
      {"-ERR wrong type\r\n", "ERR wrong type"},
      {"!9\r\nERR bulky\r\n", "ERR bulky"},
      {":9223372036854775808\r\n", "redis: invalid reply \":9223372036854775808\""},
      {":-9223372036854775809\r\n", "redis: invalid reply \":-9223372036854775809\""},
      {":18446744073709551616\r\n", "redis: invalid reply \":18446744073709551616\""},
      {":+1\r\n", "redis: invalid reply \":+1\""},
      {":-\r\n", "redis: invalid reply \":-\""},
      {":1a\r\n", "redis: invalid reply \":1a\""},
      {"$x\r\nab\r\n", "redis: invalid reply \"$x\""},
      {"?what\r\n", "redis: invalid reply \"?what\""},
      {"*2\r\n:1\r\n", "redis: invalid reply"},
      {"+OK\r\n+more\r\n", "redis: invalid reply"},
      {[] {
         std::string s;
         // Each header opens an array of one, so the integer sits 40 arrays deep. The bytes are
         // complete and well formed, and only the depth has them refused.
         for (int i = 0; i < 40; ++i) s += "*1\r\n";
         return s + ":1\r\n";
       }(),
       "redis: reply nested too deeply"},
  };
  for (const auto& [bytes, message] : errors) {
    auto got = ConsoleText(bytes);
    ASSERT_FALSE(got) << bytes;
    EXPECT_EQ(got.error().Message(), message) << bytes;
  }
}

// The console text as the page builds it from items: `i) "member"` a line.
std::string NumberItems(const std::string& items) {
  std::string out;
  size_t at = 0;
  for (int i = 1;; ++i) {
    size_t end = items.find('\n', at);
    // On the last item end is npos, and substr cuts the oversized count down to what is left.
    // Splitting at line breaks works because a line break within an item arrives escaped.
    out += std::to_string(i) + ") \"" + items.substr(at, end - at) + "\"";
    if (end == std::string::npos) return out;
    out += '\n';
    at = end + 1;
  }
}

// A flat array of strings travels as its items; every other reply as its text. Either way the
// console shows what ConsoleText writes.
TEST(Wire, ConsoleViewSendsFlatArraysAsItems) {
  struct Case {
    std::string bytes;
    bool items;
  };
  const Case cases[] = {
      {"*1\r\n" + Bulk("q\"b\\s\t\n\r"), true},
      {"*2\r\n" + Bulk("caf\xc3\xa9") + Bulk("caf\xc3\xa9\xff"), true},
      {"*3\r\n" + Bulk("") + Bulk(std::string("a\0b", 3)) + "+simple\r\n", true},
      {"~2\r\n" + Bulk("x") + "=7\r\ntxt:a\nb\r\n", true},
      {"*2\r\n" + Bulk("a") + "$-1\r\n", false},
      {"*2\r\n" + Bulk("a") + ":1\r\n", false},
      {"*2\r\n" + Bulk("a") + "*1\r\n" + Bulk("b"), false},
      {"*2\r\n" + Bulk("a") + "-ERR inside\r\n", false},
      {"*0\r\n", false},
      {"*-1\r\n", false},
      {">2\r\n" + Bulk("message") + Bulk("x"), false},
      {"%1\r\n" + Bulk("a") + Bulk("b"), false},
      {Bulk("one\nstring"), false},
  };
  for (const auto& [bytes, items] : cases) {
    auto text = ConsoleText(bytes);
    ASSERT_TRUE(text) << bytes;
    auto view = ConsoleView(bytes, ConsoleForm::kItems);
    ASSERT_TRUE(view) << bytes << ": " << view.error().Message();
    EXPECT_EQ(view->items, items) << bytes;
    // Items arrive without labels or quotes, so they are numbered first; the text form must match
    // as it stands.
    EXPECT_EQ(items ? NumberItems(view->text) : view->text, *text) << bytes;
    auto plain = ConsoleView(bytes, ConsoleForm::kText);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->items);
    EXPECT_EQ(plain->text, *text);
  }

  const std::pair<std::string, std::string> errors[] = {
      {"-ERR wrong type\r\n", "ERR wrong type"},
      {"*2\r\n" + Bulk("a"), "redis: invalid reply"},
      {"*1\r\n" + Bulk("a") + "+more\r\n", "redis: invalid reply"},
      {"*1\r\n$x\r\na\r\n", "redis: invalid reply \"$x\""},
  };
  // An error as the whole reply fails the call, while the error inside an array in the table above
  // is just part of the text.
  for (const auto& [bytes, message] : errors) {
    auto got = ConsoleView(bytes, ConsoleForm::kItems);
    ASSERT_FALSE(got) << bytes;
    EXPECT_EQ(got.error().Message(), message) << bytes;
  }
}

}  // namespace
}  // namespace brume::rediscmd
