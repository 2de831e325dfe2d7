// Trusting a host key: only a host and key that Brume itself offered in a prompt, never a
// host text that would become a pattern, a list or a marker line; and known_hosts files
// changed by several writers at once (another program appending under the file's lock, two
// Brume processes trusting hosts) lose and double nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/encoding.h"
#include "db/ssh/known_hosts.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::db {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SSHPublicKey FreshKey(const fs::path& dir, const std::string& name) {
  auto pair = testing::MakeSSHKey(dir, name);
  EXPECT_TRUE(pair) << pair.error().Message();
  std::istringstream in(pair->public_line);
  std::string type, b64;
  in >> type >> b64;
  return *ParseSSHPublicKeyBlob(*Base64Decode(b64));
}

std::string Line(std::string_view host, const SSHPublicKey& key) {
  return fmt::format("{} {} {}", host, key.type, Base64Encode(key.blob));
}

// The prompt Brume shows for a host it does not know yet or whose key changed.
void Offer(std::string_view address, const SSHPublicKey& key) {
  auto checked = CheckHostKey(KnownHostFilesFor(ResolvedSSHConfig{}), address, "", key);
  ASSERT_FALSE(checked);
  ASSERT_NE(checked.error().Message().find("brume:ssh-hostkey-"), std::string::npos) << checked.error().Message();
}

class HostKeyTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new testing::TempDir("brume-trust-keys");
    a_ = FreshKey(keys_->Path(), "a");
    b_ = FreshKey(keys_->Path(), "b");
  }
  static void TearDownTestSuite() { delete keys_; }
  void SetUp() override { fs::create_directories(dir_.Path() / "home" / ".ssh"); }

  fs::path UserFile() const { return dir_.Path() / "home" / ".ssh" / "known_hosts"; }
  fs::path SystemFile() const { return dir_.Path() / "data" / "known_hosts"; }

  static inline testing::TempDir* keys_ = nullptr;
  static inline SSHPublicKey a_, b_;
  testing::TempDir dir_{"brume-trust"};
  testing::ScopedEnv home_{"HOME", (dir_.Path() / "home").string()};
  testing::ScopedEnv root_{"BRUME_HOME", (dir_.Path() / "data").string()};
};

TEST_F(HostKeyTrust, OnlyPlainHostsThatBrumeOffered) {
  std::ofstream(UserFile()) << Line("db.example", a_) << "\n";
  const std::string user_before = ReadText(UserFile());
  struct Case {
    std::string host;
    std::string error;
  } refused[] = {
      {"x\n* ssh-ed25519 K", "refusing SSH host "},
      {"*", "refusing SSH host "},
      {"*.example:22", "refusing SSH host "},
      {"db.exam?le", "refusing SSH host "},
      {"@cert-authority *", "refusing SSH host "},
      {"@revoked", "refusing SSH host "},
      {"!x,*", "refusing SSH host "},
      {"a,b", "refusing SSH host "},
      {"db example", "refusing SSH host "},
      {"db\texample:22", "refusing SSH host "},
      {"|1|c2FsdA==|aGFzaA==", "refusing SSH host "},
      {"#db.example", "refusing SSH host "},
      // A plain host, but no prompt offered it.
      {"db.example:22", "Brume did not offer the SSH host key "},
      {"new.example:2222", "Brume did not offer the SSH host key "},
  };
  for (const Case& c : refused) {
    auto r = TrustSSHHostKey(c.host, "", Base64Encode(b_.blob));
    ASSERT_FALSE(r) << c.host;
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << c.host << ": " << r.error().Message();
  }
  EXPECT_EQ(ReadText(UserFile()), user_before);
  EXPECT_EQ(ReadText(SystemFile()), "");

  // Offered: that host with that key, and no other key, is trusted once.
  Offer("db.example:22", b_);
  auto other_key = TrustSSHHostKey("db.example:22", "", Base64Encode(a_.blob));
  ASSERT_FALSE(other_key);
  EXPECT_TRUE(other_key.error().Message().starts_with("Brume did not offer")) << other_key.error().Message();
  ASSERT_TRUE(TrustSSHHostKey("db.example:22", "", Base64Encode(b_.blob)));
  EXPECT_EQ(ReadText(UserFile()), Line("db.example", b_) + "\n");
  EXPECT_EQ(ReadText(SystemFile()), Line("db.example", b_) + "\n");
  auto again = TrustSSHHostKey("db.example:22", "", Base64Encode(b_.blob));
  EXPECT_FALSE(again);
  Offer("new.example:2222", a_);
  ASSERT_TRUE(TrustSSHHostKey("new.example:2222", "", Base64Encode(a_.blob)));
  EXPECT_EQ(ReadText(SystemFile()), Line("db.example", b_) + "\n" + Line("[new.example]:2222", a_) + "\n");
}

// Run as a child process by the test below (BRUME_TRUST_HOSTS set), in the parent's home and
// data folders: trusts the changed key of each host in its range, as the person answering
// Brume's prompts would.
TEST(HostKeyTrustChild, DISABLED_Writer) {
  const char* range = std::getenv("BRUME_TRUST_HOSTS");
  ASSERT_NE(range, nullptr);
  int first = 0, last = 0;
  ASSERT_EQ(std::sscanf(range, "%d-%d", &first, &last), 2);
  auto key = ParseSSHPublicKeyBlob(*Base64Decode(std::getenv("BRUME_TRUST_KEY")));
  ASSERT_TRUE(key);
  for (int i = first; i <= last; i++) {
    const std::string host = fmt::format("h{}.example:22", i);
    Offer(host, *key);
    auto trusted = TrustSSHHostKey(host, "", Base64Encode(key->blob));
    ASSERT_TRUE(trusted) << host << ": " << trusted.error().Message();
  }
}

TEST_F(HostKeyTrust, ConcurrentWritersLoseNothing) {
  constexpr int kHosts = 100;
  {
    std::ofstream user(UserFile());
    for (int i = 0; i < kHosts; i++) user << Line(fmt::format("h{}.example", i), a_) << "\n";
  }
  // Another program appends under the file's lock while the two writers below work: from
  // their first trusted key until they are done (or 3,000 lines), then it says how many.
  const fs::path stop = dir_.Path() / "stop", count = dir_.Path() / "count";
  const std::string appender = R"(
    use Fcntl qw(:flock);
    my ($file, $system, $stop, $count, $key) = @ARGV;
    open(my $f, ">>", $file) or die "open: $!";
    1 until -s $system || -e $stop;
    my $n = 0;
    while (!-e $stop && $n < 3000) {
      $n++;
      flock($f, LOCK_EX) or die;
      print $f "ext$n.example $key\n";
      $f->flush;
      flock($f, LOCK_UN);
    }
    open(my $c, ">", $count) or die;
    print $c $n;
  )";
  const std::string key_text = Line("", a_).substr(1);
  pid_t other = fork();
  if (other == 0) {
    execl("/usr/bin/perl", "perl", "-e", appender.c_str(), UserFile().c_str(), SystemFile().c_str(), stop.c_str(),
          count.c_str(), key_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Two Brume processes sharing the home folder trust half of the hosts each.
  std::vector<pid_t> writers;
  for (const char* range : {"0-49", "50-99"}) {
    // The environment is made before fork: the child only calls exec.
    std::vector<std::string> env = {std::string("BRUME_TRUST_HOSTS=") + range,
                                    "BRUME_TRUST_KEY=" + Base64Encode(b_.blob)};
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      execle("/proc/self/exe", "test_db", "--gtest_filter=HostKeyTrustChild.DISABLED_Writer",
             "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed: " << status;
  }
  std::ofstream(stop.string()) << "";
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const int appended = std::stoi(ReadText(count));
  ASSERT_GT(appended, 0);

  // Every line of the other program once; every host once, with the new key, in both files.
  std::map<std::string, int> user, system;
  for (const auto& line : LoadKnownHosts({UserFile().string()}))
    user[line.hosts + (line.key.blob == b_.blob ? "=b" : "=a")]++;
  for (const auto& line : LoadKnownHosts({SystemFile().string()}))
    system[line.hosts + (line.key.blob == b_.blob ? "=b" : "=a")]++;
  EXPECT_EQ(user.size(), static_cast<size_t>(kHosts + appended));
  EXPECT_EQ(system.size(), static_cast<size_t>(kHosts));
  for (int i = 1; i <= appended; i++) EXPECT_EQ(user[fmt::format("ext{}.example=a", i)], 1) << i;
  for (int i = 0; i < kHosts; i++) {
    EXPECT_EQ(user[fmt::format("h{}.example=b", i)], 1) << i;
    EXPECT_EQ(system[fmt::format("h{}.example=b", i)], 1) << i;
  }
}

}  // namespace
}  // namespace brume::db
