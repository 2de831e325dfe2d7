/*
 * Checks that secrets in Redis commands are replaced by ***, in argument lists, in Lua source
 * carried by an argument, and in the text of whole scripts. SecretValues collects the secret
 * values of a command, and MaskEchoes uses that list to remove them from an error text sent back
 * by the server. Rows that must come back unchanged show where the masking stops.
 */
#include "rediscmd/secrets.h"

#include <gtest/gtest.h>

namespace brume::rediscmd {
namespace {

using Args = std::vector<std::string>;

// The position of a word decides, not the word itself: "auth" as a command hides its last
// argument, while SET auth pw stores an ordinary key and stays as it is. User names remain
// visible. For ACL SETUSER only the rules starting with >, # or < are hidden.
TEST(MaskSecrets, Table) {
  // CONFIG SET is read as pairs of name and value, so one call can mix hidden and visible values.
  // A secret name without a value behind it leaves nothing to mask.
  const std::pair<Args, Args> cases[] = {
      {{"auth", "pw"}, {"auth", "***"}},
      {{"AUTH", "user", "pw"}, {"AUTH", "user", "***"}},
      {{"HELLO", "3", "AUTH", "u", "pw", "SETNAME", "n"}, {"HELLO", "3", "AUTH", "u", "***", "SETNAME", "n"}},
      {{"ACL", "SETUSER", "bob", "on", ">pw", "#abc", "<old", "~*", "+@all"},
       {"ACL", "SETUSER", "bob", "on", "***", "***", "***", "~*", "+@all"}},
      {{"config", "set", "maxmemory", "1mb", "requirepass", "pw", "masterauth", "m"},
       {"config", "set", "maxmemory", "1mb", "requirepass", "***", "masterauth", "***"}},
      {{"CONFIG", "GET", "requirepass"}, {"CONFIG", "GET", "requirepass"}},
      {{"MIGRATE", "h", "6379", "k", "0", "5000", "AUTH", "pw"},
       {"MIGRATE", "h", "6379", "k", "0", "5000", "AUTH", "***"}},
      {{"MIGRATE", "h", "6379", "", "0", "5000", "AUTH2", "u", "pw", "KEYS", "a"},
       {"MIGRATE", "h", "6379", "", "0", "5000", "AUTH2", "u", "***", "KEYS", "a"}},
      {{"SET", "auth", "pw"}, {"SET", "auth", "pw"}},
      // Every parameter whose name ends in "pass", "password" or "auth".
      {{"CONFIG", "SET", "tls-key-file-pass", "pw", "tls-client-key-file-pass", "pw2", "masteruser", "u"},
       {"CONFIG", "SET", "tls-key-file-pass", "***", "tls-client-key-file-pass", "***", "masteruser", "u"}},
      {{"config", "set", "SOME-MODULE.PASSWORD", "pw", "x-auth", "pw"},
       {"config", "set", "SOME-MODULE.PASSWORD", "***", "x-auth", "***"}},
      {{"CONFIG", "SET", "tls-key-file-pass"}, {"CONFIG", "SET", "tls-key-file-pass"}},
      {{"SENTINEL", "SET", "mymaster", "quorum", "2", "auth-pass", "pw"},
       {"SENTINEL", "SET", "mymaster", "quorum", "2", "auth-pass", "***"}},
      {{"sentinel", "config", "set", "sentinel-pass", "pw"}, {"sentinel", "config", "set", "sentinel-pass", "***"}},
      {{"SENTINEL", "GET-MASTER-ADDR-BY-NAME", "auth-pass"}, {"SENTINEL", "GET-MASTER-ADDR-BY-NAME", "auth-pass"}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(MaskSecrets(args), want) << args[0];
}

// Lua scripts: what a redis.call or redis.pcall receives as a secret is masked in the
// script's text, and an ARGV value passed in a secret's place in the arguments.
TEST(MaskSecrets, ScriptBodies) {
  // ARGV is counted after the keys: with "1", "k", "s3cret", "other" the key count 1 skips k, so
  // ARGV[1] is s3cret and the argument is masked while the script text stays the same. A masked
  // Lua literal is written as '***' whatever its quoting was, which is why the long-bracket string
  // changes form.
  const std::pair<Args, Args> cases[] = {
      {{"EVAL", "return redis.call('CONFIG','SET','masterauth','s3cret')", "0"},
       {"EVAL", "return redis.call('CONFIG','SET','masterauth','***')", "0"}},
      {{"eval", "redis.call(\"config\", \"set\", \"requirepass\", ARGV[1])", "1", "k", "s3cret", "other"},
       {"eval", "redis.call(\"config\", \"set\", \"requirepass\", ARGV[1])", "1", "k", "***", "other"}},
      {{"EVAL_RO", "return redis.pcall('config', 'set', 'maxmemory', '1mb', 'masterauth', [==[s3 cret]==])", "0"},
       {"EVAL_RO", "return redis.pcall('config', 'set', 'maxmemory', '1mb', 'masterauth', '***')", "0"}},
      {{"SCRIPT", "LOAD", "redis.call('ACL', 'SETUSER', 'bob', 'on', '>s3cret') redis.call('AUTH', 'u', 'p\\'w')"},
       {"SCRIPT", "LOAD", "redis.call('ACL', 'SETUSER', 'bob', 'on', '***') redis.call('AUTH', 'u', '***')"}},
      {{"FUNCTION", "LOAD", "REPLACE",
        "#!lua name=l\nredis.register_function('f', function() return server.call('CONFIG', 'SET', "
        "'requirepass', 's3cret') end)"},
       {"FUNCTION", "LOAD", "REPLACE",
        "#!lua name=l\nredis.register_function('f', function() return server.call('CONFIG', 'SET', "
        "'requirepass', '***') end)"}},
      // A call inside another one's arguments.
      {{"EVAL", "return redis.call('SET', 'k', redis.call('CONFIG', 'SET', 'masterauth', 's3cret'))", "0"},
       {"EVAL", "return redis.call('SET', 'k', redis.call('CONFIG', 'SET', 'masterauth', '***'))", "0"}},
      // Not secrets: other commands, comments and strings that only look like calls.
      {{"EVAL", "return redis.call('SET', 'auth', 'pw')", "0"},
       {"EVAL", "return redis.call('SET', 'auth', 'pw')", "0"}},
      {{"EVAL", "-- redis.call('AUTH', 'x')\nreturn 'redis.call(\"AUTH\", \"x\")'", "0"},
       {"EVAL", "-- redis.call('AUTH', 'x')\nreturn 'redis.call(\"AUTH\", \"x\")'", "0"}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(MaskSecrets(args), want) << args[1];
  // With a key count of 0, ARGV[1] is "a" and ARGV[2] is "hunter2". The result holds the bare
  // values, without their Lua quotes.
  EXPECT_EQ(SecretValues({"EVAL", "redis.call('CONFIG','SET','masterauth','s3cret', 'requirepass', ARGV[2])", "0", "a",
                          "hunter2"}),
            (std::vector<std::string>{"s3cret", "hunter2"}));
  EXPECT_EQ(MaskScript("EVAL \"return redis.call('CONFIG','SET','masterauth','s3cret')\" 0\nGET a"),
            "EVAL \"return redis.call('CONFIG','SET','masterauth','***')\" 0\nGET a");
  // The open quote keeps this line from being split into arguments, so everything after the
  // command name is hidden.
  EXPECT_EQ(MaskScript("EVAL \"redis.call('AUTH', 's3cret') 0"), "EVAL ***");
}

TEST(MaskEchoes, SecretsQuotedBackByTheServer) {
  const std::vector<std::string> secrets =
      SecretValues({"SENTINEL", "SET", "m", "auth-pass", "hunter2", "quorum", "2"});
  // Only the value after auth-pass is collected; the quorum is not a secret.
  ASSERT_EQ(secrets, std::vector<std::string>{"hunter2"});
  EXPECT_EQ(
      MaskEchoes("ERR unknown command 'SENTINEL', with args beginning with: 'SET' 'm' 'auth-pass' 'hunter2' ", secrets),
      "ERR unknown command 'SENTINEL', with args beginning with: 'SET' 'm' 'auth-pass' '***' ");
  // A quoted piece that is just the beginning of a secret is masked as well, since a server may
  // cut the arguments it echoes: 'hun' matches hunter2.
  EXPECT_EQ(MaskEchoes("ERR with args beginning with: 'SET' 'hun'", secrets),
            "ERR with args beginning with: 'SET' '***'");
  EXPECT_EQ(MaskEchoes("ERR hunter2 was refused", secrets), "ERR *** was refused");
  // Text with an unpaired quote and no secret passes through untouched, as does any text when the
  // list of secrets is empty.
  EXPECT_EQ(MaskEchoes("ERR 'open", secrets), "ERR 'open");
  EXPECT_EQ(MaskEchoes("ERR 'hunter2'", {}), "ERR 'hunter2'");
}

TEST(MaskScript, KeepsOtherLinesAndMasksBrokenOnes) {
  // Only the line with a secret is rewritten, which trims it and upper-cases its name. Its
  // neighbours keep their text.
  EXPECT_EQ(MaskScript("GET a\n  auth s3cret  \nSET b 1"), "GET a\nAUTH ***\nSET b 1");
  // For a line that cannot be tokenized the command decides: AUTH and SENTINEL lose everything
  // after the name, even harmless words, while a broken SET is left alone.
  EXPECT_EQ(MaskScript("AUTH \"unterminated s3cret"), "AUTH ***");
  EXPECT_EQ(MaskScript("SET k \"open"), "SET k \"open");
  EXPECT_EQ(MaskScript("SENTINEL SET m auth-pass \"open s3cret"), "SENTINEL ***");
  // The fields are text, start, end, name and args; "auth u p" is 8 characters long. MaskCommand
  // must change text as well, because the secret stands there too.
  Command command{"auth u p", 0, 8, "AUTH", {"auth", "u", "p"}};
  EXPECT_EQ(MaskCommand(command).text, "AUTH u ***");
}

}  // namespace
}  // namespace brume::rediscmd
