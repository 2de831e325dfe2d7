/*
 * Checks how ssh_config text is split, matched and expanded, and then how whole config files
 * resolve for one host. The early tests feed tables of inputs straight to the text helpers. The
 * fixture tests write files under a temporary HOME and read the outcome of ResolveSSHConfig, so
 * files have to be written before the call that should see them.
 */
#include "db/ssh/ssh_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::db {
namespace {

namespace fs = std::filesystem;

// A '#' outside quotes starts a comment even in the middle of a word, so "User ab#cd" yields "ab",
// while the quoted "id#1" keeps its '#'. The value keeps its quotes at this stage; removing them
// is left to SplitSSHArgs and UnquoteSSHValue.
TEST(SSHConfigText, SplitsLines) {
  struct Case {
    std::string line, keyword, value;
  } cases[] = {
      {"HostName db.example", "HostName", "db.example"},
      {"HostName=db.example", "HostName", "db.example"},
      {"HostName = db.example", "HostName", "db.example"},
      {"  Port\t2222  # the bastion", "Port", "2222"},
      {"IdentityFile \"~/my keys/id#1\"", "IdentityFile", "\"~/my keys/id#1\""},
      {"User ab#cd", "User", "ab"},
      {"# only a comment", "", ""},
      {"Compression", "Compression", ""},
  };
  for (const auto& c : cases) {
    auto parts = SplitSSHConfigLine(c.line);
    EXPECT_EQ(parts.keyword, c.keyword) << c.line;
    EXPECT_EQ(parts.value, c.value) << c.line;
  }
}

// A quote may open inside a word and joins what follows (x"y z" is the one word "xy z"), the other
// kind of quote is plain text inside it, and an unclosed quote runs to the end of the text.
TEST(SSHConfigText, SplitsWordsAndUnquotes) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\" 'c\"d' e", {"a b", "c\"d", "e"}},
      {"  ", {}},
      {"\"unterminated x", {"unterminated x"}},
      {"x\"y z\"", {"xy z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitSSHArgs(c.text), c.words) << c.text;
  EXPECT_EQ(UnquoteSSHValue(" \"a b\" "), "a b");
  EXPECT_EQ(UnquoteSSHValue("'x'"), "x");
  EXPECT_EQ(UnquoteSSHValue("\"x'"), "\"x'");
}

// A negated pattern that matches rules the host out wherever it stands in the list, and a list of
// negations alone matches nothing: "web" against "!other" is false.
TEST(SSHConfigText, MatchesHostPatterns) {
  struct Case {
    std::string host;
    std::vector<std::string> patterns;
    bool match;
  } cases[] = {
      {"db-1", {"db-*", "!db-admin"}, true},
      {"db-admin", {"db-*", "!db-admin"}, false},
      {"db-admin", {"!db-admin", "db-*"}, false},
      {"DB-1", {"db-?"}, true},
      {"db-12", {"db-?"}, false},
      {"anything", {"*"}, true},
      {"*", {"*"}, true},
      {"*", {"web"}, false},
      {"web", {"", "web"}, true},
      {"web", {"!other"}, false},
      {"a.b.example", {"*.example"}, true},
      {"example", {"*.example"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchSSHHostPatterns(c.host, c.patterns), c.match) << c.host;
  EXPECT_TRUE(WildcardMatch("a*b*c", "axxbyyc"));
  EXPECT_TRUE(WildcardMatch("a**", "a"));
  EXPECT_FALSE(WildcardMatch("a*b", "axxc"));
}

// A variable's value is cleaned in its turn: the blanks around /tmp/agent.sock go, and MY_AGENT's
// "~/agent" becomes /home/u/agent. A reference to an unset variable stays as written.
TEST(SSHConfigText, ExpandsHomeAndAgentPaths) {
  testing::ScopedEnv home("HOME", "/home/u");
  testing::ScopedEnv sock("SSH_AUTH_SOCK", " /tmp/agent.sock ");
  testing::ScopedEnv other("MY_AGENT", "~/agent");
  testing::ScopedEnv unset("NO_SUCH_AGENT", std::nullopt);
  struct Case {
    std::string text, path;
  } cases[] = {
      {"~", "/home/u"},
      {"~/x/../y", "/home/u/y"},
      {"~other/x", "~other/x"},
      {"\"~/a b\"", "/home/u/a b"},
      {"none", ""},
      {"NONE", ""},
      {"SSH_AUTH_SOCK", "/tmp/agent.sock"},
      {"$SSH_AUTH_SOCK", "/tmp/agent.sock"},
      {"${MY_AGENT}", "/home/u/agent"},
      {"$NO_SUCH_AGENT", "$NO_SUCH_AGENT"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanAgentPath(c.text), c.path) << c.text;
  EXPECT_EQ(LabelForAgentSocket("/home/u/.1password/agent.sock"), "1Password");
  EXPECT_EQ(LabelForAgentSocket("/run/user/1/gnupg/S.gpg-agent.ssh"), "GPG Agent");
  EXPECT_EQ(LabelForAgentSocket("/tmp/ssh-XXX/agent.1"), "System SSH Agent");
}

class SSHConfigFile : public ::testing::Test {
 protected:
  void Write(const std::string& rel, const std::string& text) {
    fs::path p = dir_.Path() / ".ssh" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Declared before home_, whose initializer reads its path.
  testing::TempDir dir_{"brume-sshconfig"};
  testing::ScopedEnv home_{"HOME", dir_.Path().string()};
};

TEST_F(SSHConfigFile, FirstValueWinsAndIncludesFoldInPlace) {
  Write("config",
        "User everyone\n"
        "Host db-* !db-admin\n"
        "  HostName first.example\n"
        "  IdentityFile ~/.ssh/one\n"
        "  ProxyJump none\n"
        "Include conf.d/*.conf\n"
        "Host db-1\n"
        "  HostName second.example\n"
        "  IdentityFile \"~/.ssh/two keys\"\n"
        "  Port 2222\n"
        "  StrictHostKeyChecking YES\n"
        "  UserKnownHostsFile /dev/null ~/.ssh/other\n"
        "  UserKnownHostsFile ~/.ssh/ignored\n"
        "Match host db-1\n"
        "  Port 9999\n"
        "Match all\n"
        "  IdentitiesOnly yes\n");
  // The Include sits inside the db-* block: read for db-1, in sorted name order.
  Write("conf.d/b.conf", "ProxyJump jump-b\nPort 2200\n");
  // Sorted first, but "abc" is no port number and leaves the port unset, so 2200 from b.conf is
  // taken. That in turn beats the 2222 in the later Host db-1 block.
  Write("conf.d/a.conf", "Port abc\nIdentityAgent ~/agent.sock\n");
  Write("conf.d/skipped.txt", "ProxyJump never\n");

  auto cfg = ResolveSSHConfig(" db-1 ");
  std::string home = dir_.Path().string();
  EXPECT_EQ(cfg.user, "everyone");
  EXPECT_EQ(cfg.host_name, "first.example");
  EXPECT_EQ(cfg.port, 2200);
  // The earlier "ProxyJump none" does not count as a first value, or jump-b could not win here.
  EXPECT_EQ(cfg.proxy_jump, "jump-b");
  EXPECT_EQ(cfg.identity_agent, home + "/agent.sock");
  // Identity files are the exception to first-value-wins: both matching blocks add theirs, in
  // reading order.
  EXPECT_EQ(cfg.identity_files, (std::vector<std::string>{home + "/.ssh/one", home + "/.ssh/two keys"}));
  EXPECT_EQ(cfg.strict_host_key_checking, "yes");
  // The first UserKnownHostsFile line supplies its whole list; the second line adds nothing.
  EXPECT_EQ(cfg.user_known_hosts_files, (std::vector<std::string>{"/dev/null", home + "/.ssh/other"}));
  EXPECT_TRUE(cfg.identities_only);

  auto admin = ResolveSSHConfig("db-admin");
  EXPECT_EQ(admin.user, "everyone");
  EXPECT_EQ(admin.host_name, "");
  EXPECT_EQ(admin.port, 0);  // the Include stood in a block that does not apply
  EXPECT_TRUE(admin.identities_only);

  auto star = ResolveSSHConfig("*");
  EXPECT_EQ(star.host_name, "");
  EXPECT_EQ(star.user, "everyone");
}

// Each level's own setting follows its Include, so the values also show that reading resumes in
// the outer file after the nested one ends.
TEST_F(SSHConfigFile, IncludesNestAtMostFourLevels) {
  Write("config", "Include l1\n");
  Write("l1", "Include l2\nUser one\n");
  Write("l2", "Include l3\n");
  Write("l3", "Include l4\nHostName three\n");
  Write("l4", "Include l5\nPort 44\n");
  Write("l5", "ProxyJump five\n");
  auto cfg = ResolveSSHConfig("x");
  EXPECT_EQ(cfg.user, "one");
  EXPECT_EQ(cfg.host_name, "three");
  EXPECT_EQ(cfg.port, 44);
  EXPECT_EQ(cfg.proxy_jump, "");  // a fifth level contributes nothing
}

TEST_F(SSHConfigFile, MissingFileSaysNothing) {
  auto cfg = ResolveSSHConfig("db");
  EXPECT_EQ(cfg.host_name, "");
  EXPECT_EQ(cfg.port, 0);
  EXPECT_TRUE(cfg.identity_files.empty());
  Write("config", "Host db\n  HostName x\n");
  EXPECT_EQ(ResolveSSHConfig("").host_name, "");
}

}  // namespace
}  // namespace brume::db
