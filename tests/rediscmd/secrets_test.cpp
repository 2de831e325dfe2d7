#include "rediscmd/secrets.h"

#include <gtest/gtest.h>

namespace brume::rediscmd {
namespace {

using Args = std::vector<std::string>;

TEST(MaskSecrets, Table) {
  const std::pair<Args, Args> cases[] = {
      {{"auth", "pw"}, {"auth", "***"}},
      {{"AUTH", "user", "pw"}, {"AUTH", "user", "***"}},
      {{"HELLO", "3", "AUTH", "u", "pw", "SETNAME", "n"}, {"HELLO", "3", "AUTH", "u", "***", "SETNAME", "n"}},
      {{"ACL", "SETUSER", "bob", "on", ">pw", "#abc", "<old", "~*", "+@all"},
       {"ACL", "SETUSER", "bob", "on", "***", "***", "***", "~*", "+@all"}},
      {{"config", "set", "maxmemory", "1mb", "requirepass", "pw", "masterauth", "m"},
       {"config", "set", "maxmemory", "1mb", "requirepass", "***", "masterauth", "***"}},
      {{"CONFIG", "GET", "requirepass"}, {"CONFIG", "GET", "requirepass"}},
      {{"MIGRATE", "h", "6379", "k", "0", "5000", "AUTH", "pw"}, {"MIGRATE", "h", "6379", "k", "0", "5000", "AUTH", "***"}},
      {{"MIGRATE", "h", "6379", "", "0", "5000", "AUTH2", "u", "pw", "KEYS", "a"},
       {"MIGRATE", "h", "6379", "", "0", "5000", "AUTH2", "u", "***", "KEYS", "a"}},
      {{"SET", "auth", "pw"}, {"SET", "auth", "pw"}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(MaskSecrets(args), want) << args[0];
}

TEST(MaskScript, KeepsOtherLinesAndMasksBrokenOnes) {
  EXPECT_EQ(MaskScript("GET a\n  auth s3cret  \nSET b 1"), "GET a\nAUTH ***\nSET b 1");
  EXPECT_EQ(MaskScript("AUTH \"unterminated s3cret"), "AUTH ***");
  EXPECT_EQ(MaskScript("SET k \"open"), "SET k \"open");
  Command command{"auth u p", 0, 8, "AUTH", {"auth", "u", "p"}};
  EXPECT_EQ(MaskCommand(command).text, "AUTH u ***");
}

}  // namespace
}  // namespace brume::rediscmd
