#include "rediscmd/wire.h"

#include <gtest/gtest.h>

namespace brume::rediscmd {
namespace {

TEST(Wire, EncodesBinaryArguments) {
  std::string out;
  AppendCommand(out, {"SET", std::string("k\0", 2), ""});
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
      auto done = scanner.Complete(std::string_view(bytes).substr(0, cut));
      ASSERT_TRUE(done) << bytes << " cut at " << cut;
      EXPECT_EQ(*done, cut == bytes.size()) << bytes << " cut at " << cut;
    }
    size_t used = 0;
    auto reply = DecodeReply(bytes + "+next\r\n", &used);
    ASSERT_TRUE(reply && *reply) << bytes;
    EXPECT_EQ(FormatReply(**reply), text);
    EXPECT_EQ(used, bytes.size());
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      auto partial = DecodeReply(bytes.substr(0, cut), &used);
      ASSERT_TRUE(partial) << bytes << " cut at " << cut;
      EXPECT_FALSE(*partial) << bytes << " cut at " << cut;
    }
  }
  size_t used = 0;
  auto error = DecodeReply("-ERR bad\r\n", &used);
  ASSERT_TRUE(error && *error);
  EXPECT_TRUE((*error)->IsError());
  EXPECT_EQ((*error)->text, "ERR bad");
  EXPECT_FALSE(DecodeReply("?what\r\n", &used));
  EXPECT_FALSE(DecodeReply(":12x\r\n", &used));
  EXPECT_FALSE(ReplyScanner().Complete("?what\r\n"));
  EXPECT_FALSE(ReplyScanner().Complete("*2x\r\n"));
}

}  // namespace
}  // namespace brume::rediscmd
