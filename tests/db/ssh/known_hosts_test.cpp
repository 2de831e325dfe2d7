/*
 * Exercises the matching, loading, checking and trusting of SSH host keys against real files in a
 * temporary tree. The fixture points HOME and BRUME_HOME into that tree, so the user file and the
 * system file are separate and a test cannot touch the real ones. Most tests write a user file,
 * build a policy from a config, run a check or a lookup, and compare the error text or the exact
 * file bytes. Tests where trust succeeds first make a check that must fail, then call
 * TrustSSHHostKey with the same address, remote and key, and read the results back.
 */
#include "db/ssh/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/encoding.h"
#include "base/json.h"
#include "support/internal.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace brume::db {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so comparing with "" holds for an absent file
// as well as an empty one.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "type base64" of a fresh key.
struct TestKey {
  std::string line;
  SSHPublicKey key;
};

// Only the first two fields of the public line are kept, so a trailing key comment never reaches
// the expected file contents. The checks are EXPECT because gtest's ASSERT macros need a function
// that returns void.
TestKey NewKey(const fs::path& dir, const std::string& name, const std::string& type = "ed25519") {
  auto pair = testing::MakeSSHKey(dir, name, "", type);
  EXPECT_TRUE(pair) << pair.error().Message();
  std::istringstream in(pair->public_line);
  std::string t, b64;
  in >> t >> b64;
  auto key = ParseSSHPublicKeyBlob(*Base64Decode(b64));
  EXPECT_TRUE(key);
  return {t + " " + b64, *key};
}

class KnownHosts : public ::testing::Test {
 protected:
  // The keys are made once and the tests only read them. a_ and b_ are both ed25519, so swapping
  // one for the other changes the key but not its type.
  static void SetUpTestSuite() {
    keys_ = new testing::TempDir("brume-hostkeys");
    a_ = NewKey(keys_->Path(), "a");
    b_ = NewKey(keys_->Path(), "b");
    rsa_ = NewKey(keys_->Path(), "r", "rsa");
    ecdsa_ = NewKey(keys_->Path(), "e", "ecdsa");
  }
  static void TearDownTestSuite() { delete keys_; }

  // Only the user's directory is made here; the data directory that holds the system file is not.
  void SetUp() override { fs::create_directories(dir_.Path() / "home" / ".ssh"); }

  fs::path UserFile() const { return dir_.Path() / "home" / ".ssh" / "known_hosts"; }
  fs::path SystemFile() const { return dir_.Path() / "data" / "known_hosts"; }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and
  // closed before the next call reads the file. Earlier content is replaced.
  void WriteUser(const std::string& text) { std::ofstream(UserFile()) << text; }
  KnownHostFiles Policy(const std::string& strict = "") {
    ResolvedSSHConfig cfg;
    cfg.strict_host_key_checking = strict;
    return KnownHostFilesFor(cfg);
  }
  // The prompt a connection shows for an unknown or changed key: what trusting may take.
  void Offer(std::string_view address, std::string_view remote, const SSHPublicKey& key) {
    // Policy() leaves strictness unset, so an unknown key is refused here rather than recorded, as
    // "accept-new" would do.
    EXPECT_FALSE(CheckHostKey(Policy(), address, remote, key));
  }

  static inline testing::TempDir* keys_ = nullptr;
  static inline TestKey a_, b_, rsa_, ecdsa_;
  // Must stay declared before home_ and root_: members are initialized in this order, and both
  // build their values from its path.
  testing::TempDir dir_{"brume-knownhosts"};
  testing::ScopedEnv home_{"HOME", (dir_.Path() / "home").string()};
  testing::ScopedEnv root_{"BRUME_HOME", (dir_.Path() / "data").string()};
};

TEST_F(KnownHosts, MatchesHostFields) {
  // A field is a comma-separated pattern list. A negated pattern that matches wins wherever it
  // stands: "*.example,!db.example" rejects db.example although the first pattern fits, and a list
  // of negations alone matches nothing. Brackets are literal text, not a character class, so
  // "[db.example]:*" covers every port form of that host, while plain "db.example" does not cover
  // "[db.example]:2222".
  struct Case {
    std::string field, normal;
    bool match;
  } cases[] = {
      {"db.example", "db.example", true},
      {"DB.Example", "db.example", true},
      {"other,db.example", "db.example", true},
      {"*.example", "db.example", true},
      {"*.example,!db.example", "db.example", false},
      {"!db.example,*.example", "db.example", false},
      {"db.example", "[db.example]:2222", false},
      {"[db.example]:2222", "[db.example]:2222", true},
      {"[db.example]:*", "[db.example]:2222", true},
      {"db?.example", "db1.example", true},
      {"!db.example", "db.example", false},
      {"10.0.0.?", "10.0.0.5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(KnownHostsFieldMatches(c.field, c.normal), c.match) << c.field;
}

TEST_F(KnownHosts, HashedNamesMatchOnlyTheirHost) {
  // ssh-keygen -H hashes the names; the hashed file must still match them.
  WriteUser("db.example " + a_.line + "\n[db.example]:2222 " + b_.line + "\n");
  auto hashed = testing::RunProgram({"/usr/bin/ssh-keygen", "-H", "-f", UserFile().string()}, false,
                                    std::chrono::seconds(20), dir_.Path().string());
  ASSERT_TRUE(hashed) << hashed.error().Message();
  auto lines = LoadKnownHosts({UserFile().string()});
  ASSERT_EQ(lines.size(), 2u);
  // Each hashed field carries its own salt, so a match has to hash the candidate name again with
  // that salt. The hash covers the whole name with its port, which is why the second line rejects
  // plain "db.example".
  EXPECT_TRUE(lines[0].hosts.starts_with("|1|"));
  EXPECT_TRUE(KnownHostsFieldMatches(lines[0].hosts, "db.example"));
  EXPECT_FALSE(KnownHostsFieldMatches(lines[0].hosts, "db2.example"));
  EXPECT_TRUE(KnownHostsFieldMatches(lines[1].hosts, "[db.example]:2222"));
  EXPECT_FALSE(KnownHostsFieldMatches(lines[1].hosts, "db.example"));
  // The lookup takes host:port and must turn it into "[db.example]:2222" before it can match the
  // hashed name.
  EXPECT_TRUE(LookupHostKey(lines, "db.example:2222", "", b_.key, false).accepted);
}

TEST_F(KnownHosts, SkipsOnlyTheBadLines) {
  WriteUser(
      "# comment\n\n"
      "broken-line-without-key\n"
      "db.example ssh-ed25519 !!notbase64!!\n"
      "db.example ssh-rsa " +
      a_.line.substr(a_.line.find(' ') + 1) +
      "\n"  // type differs from the key
      "@unknown-marker db.example " +
      b_.line +
      "\n"
      "db.example " +
      a_.line + " a comment\n");
  // A missing file adds no lines and does not stop the load.
  auto lines = LoadKnownHosts({UserFile().string(), (dir_.Path() / "missing").string()});
  ASSERT_EQ(lines.size(), 1u);
  // Line numbers count from 1 in the file itself, including skipped lines: comment, blank, no key,
  // bad base64, wrong type and unknown marker are 1 to 6.
  EXPECT_EQ(lines[0].line, 7);
  EXPECT_EQ(lines[0].key.blob, a_.key.blob);
}

TEST_F(KnownHosts, ChecksKeysAgainstEveryFile) {
  WriteUser("db.example " + a_.line +
            "\n"
            "[db.example]:2222 " +
            b_.line +
            "\n"
            "*.wild " +
            a_.line +
            "\n"
            "@revoked * " +
            rsa_.line +
            "\n"
            "@cert-authority *.example " +
            ecdsa_.line + "\n");
  auto policy = Policy();
  // The system file is listed first even though it does not exist yet.
  ASSERT_EQ(policy.files.size(), 2u);
  EXPECT_EQ(policy.files[0], SystemFile().string());

  // Ports are separate hosts: a_ is recorded for db.example on 22, yet on 2222 it counts as
  // changed because b_ is recorded there. Revocation outranks a mismatch, so rsa_ on db.example:22
  // reports "revoked" and not "changed". The @cert-authority line matches new.example but does not
  // count as a record for it, so b_ is "unknown" there too.
  struct Case {
    std::string address;
    const TestKey* key;
    std::string expect;  // "ok", "changed", "unknown", "revoked"
  } cases[] = {
      {"db.example:22", &a_, "ok"},           {"db.example:2222", &b_, "ok"}, {"db.example:2222", &a_, "changed"},
      {"db.example:22", &b_, "changed"},      {"x.wild:22", &a_, "ok"},       {"new.example:22", &b_, "unknown"},
      {"new.example:22", &ecdsa_, "unknown"},  // a CA key is no host key
      {"db.example:22", &rsa_, "revoked"},
  };
  for (const auto& c : cases) {
    auto r = CheckHostKey(policy, c.address, "", c.key->key);
    std::string text = r ? "" : r.error().Message();
    if (c.expect == "ok") {
      EXPECT_TRUE(r) << c.address << ": " << text;
    } else if (c.expect == "changed") {
      EXPECT_TRUE(text.starts_with("brume:ssh-hostkey-changed {")) << text;
    } else if (c.expect == "unknown") {
      EXPECT_TRUE(text.starts_with("brume:ssh-hostkey-unknown {")) << text;
    } else {
      EXPECT_NE(text.find("revoked"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(ReadAll(SystemFile()), "");  // checking writes nothing
}

TEST_F(KnownHosts, ChangedKeyCarriesItsRecord) {
  WriteUser("# one\ndb.example " + a_.line + "\n");
  auto r = CheckHostKey(Policy(), "db.example:22", "127.0.0.1:22", b_.key);
  ASSERT_FALSE(r);
  const std::string& text = r.error().Message();
  std::string token = "brume:ssh-hostkey-changed ";
  ASSERT_TRUE(text.starts_with(token)) << text;
  // The message is a token, a JSON record, this separator and then text for people. The record is
  // cut out from the end of the token up to the first separator.
  size_t dash = text.find(" — ");
  ASSERT_NE(dash, std::string::npos);
  auto record = ParseJson(text.substr(token.size(), dash - token.size()));
  ASSERT_TRUE(record) << text;
  EXPECT_EQ((*record)["host"], "db.example:22");
  EXPECT_EQ((*record)["remoteAddr"], "127.0.0.1:22");
  EXPECT_EQ((*record)["keyType"], "ssh-ed25519");
  EXPECT_EQ((*record)["fingerprint"], SshFingerprint(b_.key.blob));
  EXPECT_EQ((*record)["publicKeyBase64"], Base64Encode(b_.key.blob));
  EXPECT_EQ((*record)["expectedFile"], UserFile().string());
  EXPECT_EQ((*record)["expectedLine"], 2);
  EXPECT_EQ((*record)["expectedFingerprint"], SshFingerprint(a_.key.blob));
  std::string message = text.substr(dash + std::string(" — ").size());
  EXPECT_NE(message.find(SshFingerprint(b_.key.blob)), std::string::npos);
  EXPECT_NE(message.find(UserFile().string() + ":2"), std::string::npos);
  // The keys come in a fixed order.
  EXPECT_LT(text.find("\"host\""), text.find("\"keyType\""));
  // Order is tested on the raw text, since a parsed object need not keep it.
  EXPECT_LT(text.find("\"publicKeyBase64\""), text.find("\"expectedFile\""));
}

TEST_F(KnownHosts, StrictnessDecidesAboutUnknownHosts) {
  // "yes" gives a plain error without the "brume:" token, and it must write nothing: the system
  // file is later expected to hold a single line.
  auto refused = CheckHostKey(Policy("yes"), "new.example:22", "", a_.key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().find("brume:"), std::string::npos);
  EXPECT_NE(refused.error().Message().find("StrictHostKeyChecking"), std::string::npos);

  // Accepting also records the key, under the bracketed name for port 2222. The default policy
  // then passes only because of that line, so these steps depend on their order.
  EXPECT_TRUE(CheckHostKey(Policy("accept-new"), "new.example:2222", "", a_.key));
  EXPECT_EQ(ReadAll(SystemFile()), "[new.example]:2222 " + a_.line + "\n");
  EXPECT_TRUE(CheckHostKey(Policy(), "new.example:2222", "", a_.key));

  EXPECT_TRUE(Policy("no").off);
  EXPECT_TRUE(Policy("off").off);
  ResolvedSSHConfig devnull;
  devnull.user_known_hosts_files = {"/dev/null", "NONE"};
  EXPECT_TRUE(KnownHostFilesFor(devnull).off);
  // With checking off, a key that no file records is accepted.
  EXPECT_TRUE(CheckHostKey(KnownHostFilesFor(devnull), "any:22", "", b_.key));
}

TEST_F(KnownHosts, PrefersRecordedKeyTypes) {
  WriteUser("ed.example " + a_.line + "\nrsa.example " + rsa_.line + "\n");
  auto files = Policy().files;
  auto ed = PreferredHostKeyAlgorithms(files, "ed.example:22", "");
  ASSERT_FALSE(ed.empty());
  EXPECT_EQ(ed.front(), "ssh-ed25519");
  EXPECT_EQ(ed.back(), "ssh-rsa");
  // The recorded type moves to the front, but the other algorithms stay in the list.
  EXPECT_EQ(ed.size(), 7u);
  auto rsa = PreferredHostKeyAlgorithms(files, "rsa.example:22", "");
  ASSERT_GE(rsa.size(), 3u);
  // One recorded RSA key stands for three signature algorithms, the SHA-2 ones first.
  EXPECT_EQ((std::vector<std::string>{rsa[0], rsa[1], rsa[2]}),
            (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"}));
  EXPECT_TRUE(PreferredHostKeyAlgorithms(files, "unknown.example:22", "").empty());
}

TEST_F(KnownHosts, TrustReplacesOnlyThisHostsExactEntries) {
  std::string user_before =
      "# my hosts\n"
      "db.example,10.0.0.5 " +
      a_.line +
      "\n"
      "db.example,other.example " +
      a_.line +
      " shared\n"
      "*.example " +
      a_.line +
      "\n"
      "@revoked db.example " +
      rsa_.line +
      "\n"
      "keep.example " +
      a_.line;  // no final line feed
  WriteUser(user_before);
  // A file created under the usual umask of 022 would get 0644, so 0640 shows whether a rewrite
  // keeps the mode.
  chmod(UserFile().c_str(), 0640);
  ASSERT_TRUE(AppendKnownHostLine(SystemFile().string(), "db.example " + a_.line + "\n[db.example]:2222 " + a_.line));

  Offer("db.example:22", "10.0.0.5:22", b_.key);
  ASSERT_TRUE(TrustSSHHostKey(" db.example:22 ", "10.0.0.5:22", Base64Encode(b_.key.blob)));
  // The first entry goes entirely, because its names are the host and the remote address. The
  // shared entry loses only db.example and keeps its comment. Wildcard and @revoked lines stay.
  // The last line gains a line feed, so the new entry does not run into it.
  std::string expected_user =
      "# my hosts\n"
      "other.example " +
      a_.line +
      " shared\n"
      "*.example " +
      a_.line +
      "\n"
      "@revoked db.example " +
      rsa_.line +
      "\n"
      "keep.example " +
      a_.line +
      "\n"
      "db.example " +
      b_.line + "\n";
  EXPECT_EQ(ReadAll(UserFile()), expected_user);
  struct stat st {};
  ASSERT_EQ(stat(UserFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadAll(SystemFile()), "[db.example]:2222 " + a_.line + "\ndb.example " + b_.line + "\n");
  // The wildcard line still holds a_ for this host; one matching line with the offered key is
  // enough.
  EXPECT_TRUE(CheckHostKey(Policy(), "db.example:22", "", b_.key));
}

TEST_F(KnownHosts, TrustDropsAHashedLineOfTheHost) {
  WriteUser("db.example " + a_.line + "\nother.example " + a_.line + "\n");
  ASSERT_TRUE(testing::RunProgram({"/usr/bin/ssh-keygen", "-H", "-f", UserFile().string()}, false,
                                  std::chrono::seconds(20), dir_.Path().string()));
  Offer("db.example:22", "", b_.key);
  ASSERT_TRUE(TrustSSHHostKey("db.example:22", "", Base64Encode(b_.key.blob)));
  auto lines = LoadKnownHosts({UserFile().string()});
  ASSERT_EQ(lines.size(), 2u);
  // A hashed name can't be edited out of its line, so the host's whole line is dropped, and the
  // new entry is appended with its name in plain text.
  EXPECT_TRUE(KnownHostsFieldMatches(lines[0].hosts, "other.example"));  // the other hashed line stays
  EXPECT_EQ(lines[1].hosts, "db.example");
  EXPECT_EQ(lines[1].key.blob, b_.key.blob);
}

TEST_F(KnownHosts, TrustLeavesAUserFileThatNeverKnewTheHost) {
  WriteUser("other.example " + a_.line + "\n");
  Offer("db.example:2222", "", b_.key);
  ASSERT_TRUE(TrustSSHHostKey("db.example:2222", "", Base64Encode(b_.key.blob)));
  // The user file gets the new key only if it already had an entry for the host; otherwise the
  // system file alone is written.
  EXPECT_EQ(ReadAll(UserFile()), "other.example " + a_.line + "\n");
  EXPECT_EQ(ReadAll(SystemFile()), "[db.example]:2222 " + b_.line + "\n");
}

TEST_F(KnownHosts, TrustRefusesBadInput) {
  // The rows fail at successive stages: a host that is blank once trimmed, text that is not
  // base64, and valid base64 whose bytes don't parse as a key.
  struct Case {
    std::string host, key, prefix;
  } cases[] = {
      {"  ", Base64Encode(a_.key.blob), "SSH host is required"},
      {"db:22", "%%%", "invalid SSH public key encoding: "},
      {"db:22", Base64Encode("not a key at all"), "invalid SSH public key: "},
  };
  for (const auto& c : cases) {
    auto r = TrustSSHHostKey(c.host, "", c.key);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.prefix)) << r.error().Message();
  }
  // Existence is tested directly, because ReadAll could not tell a missing file from an empty one.
  EXPECT_FALSE(fs::exists(SystemFile()));
}

}  // namespace
}  // namespace brume::db
