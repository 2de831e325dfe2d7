/*
 * Tests SSH agent detection, the agent socket picker and the trusting of host keys, each through
 * DataRoot's Call. The fixture points HOME, XDG_RUNTIME_DIR and BRUME_HOME at temporary folders
 * and unsets the two agent variables, so detection does not depend on the agents of the machine
 * running the tests. Host keys rely on shared state: a failed CheckHostKey has to come before
 * TrustSSHHostKey accepts the same key.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/encoding.h"
#include "db/ssh/known_hosts.h"
#include "services/connection_fixture.h"
#include "support/servers.h"

namespace brume::servicestest {
namespace {

namespace fs = std::filesystem;

class ConnectionSSH : public ::testing::Test {
 protected:
  // Leaves an empty plain file, not a listening socket, so the detection test covers finding paths
  // and not talking to an agent.
  void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
  }
  DataRoot root_;
  testing::TempDir dir_{"brume-connssh"};
  // The initialisers from here on read dir_ and root_, so both have to be declared above them.
  ScopedEnv home_{"HOME", (dir_.Path() / "home").string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.Path() / "run").string()};
  ScopedEnv sock_{"SSH_AUTH_SOCK", std::nullopt};
  ScopedEnv gnupg_{"GNUPGHOME", std::nullopt};
  ScopedEnv data_{"BRUME_HOME", root_.Home().string()};
};

TEST_F(ConnectionSSH, DetectsTheAgentsOfThisDesktop) {
  // With no agent to find, the result is JSON null and not an empty array.
  EXPECT_TRUE(root_.Call("DetectSSHAgents")->is_null());

  fs::path home = dir_.Path() / "home";
  Touch(home / ".1password" / "agent.sock");
  Touch(dir_.Path() / "run" / "gnupg" / "S.gpg-agent.ssh");
  Touch(dir_.Path() / "gpghome" / "S.gpg-agent.ssh");
  Touch(dir_.Path() / "custom.sock");
  fs::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "config")
      << "Host *\n  IdentityAgent \"" << (dir_.Path() / "custom.sock").string() << "\"\n";
  ScopedEnv sock("SSH_AUTH_SOCK", (home / ".1password" / "agent.sock").string());
  ScopedEnv gnupg("GNUPGHOME", (dir_.Path() / "gpghome").string());

  auto found = root_.Call("DetectSSHAgents");
  ASSERT_TRUE(found) << found.error().Message();
  std::vector<std::string> ids, labels;
  for (const auto& a : *found) {
    ids.push_back(a["id"]);
    labels.push_back(a["label"]);
    EXPECT_TRUE(fs::exists(a["socket"].get<std::string>()));
  }
  // SSH_AUTH_SOCK names the 1Password socket again: it is listed once, as 1Password's.
  EXPECT_EQ(ids, (std::vector<std::string>{"ssh-config", "1password", "gpg-agent", "gpg-agent-env"}));
  EXPECT_EQ(labels[0], "System SSH Agent (~/.ssh/config)");
  EXPECT_EQ(labels[2], "GPG Agent");
}

TEST_F(ConnectionSSH, PicksAnAgentSocket) {
  root_.Dialogs().Answer(std::string("/run/user/1/agent.sock"));
  EXPECT_EQ(*root_.Call("PickSSHAgentSocket"), "/run/user/1/agent.sock");
  EXPECT_EQ(root_.Dialogs().opened.back().title, "Choose SSH Agent Socket");
  // Agent sockets can sit in dot folders, such as .1password above, so the dialog has to show
  // hidden files.
  EXPECT_TRUE(root_.Dialogs().opened.back().show_hidden_files);
}

TEST_F(ConnectionSSH, TrustsAHostKey) {
  auto key = testing::MakeSSHKey(dir_.Path(), "host");
  ASSERT_TRUE(key) << key.error().Message();
  std::istringstream in(key->public_line);
  std::string type, b64;
  in >> type >> b64;
  // Only a key that a connection's prompt offered is taken.
  auto offered = root_.Call("TrustSSHHostKey", {"db.example:2222", "", b64});
  ASSERT_FALSE(offered);
  EXPECT_TRUE(offered.error().Message().starts_with("Brume did not offer the SSH host key "))
      << offered.error().Message();
  auto blob = db::ParseSSHPublicKeyBlob(*Base64Decode(b64));
  ASSERT_TRUE(blob);
  // The failed check of this unknown key is what makes it count as offered: the identical call was
  // refused above and succeeds below.
  EXPECT_FALSE(db::CheckHostKey(db::KnownHostFilesFor({}), "db.example:2222", "", *blob));
  ASSERT_TRUE(root_.Call("TrustSSHHostKey", {"db.example:2222", "", b64}));
  std::ifstream file(root_.Home() / "known_hosts");
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "[db.example]:2222 " + type + " " + b64);

  // Bad base64 is reported as such, so decoding comes before the check for an offered key.
  auto bad = root_.Call("TrustSSHHostKey", {"db.example:22", "", "@@@"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid SSH public key encoding: ")) << bad.error().Message();
}

}  // namespace
}  // namespace brume::servicestest
