// Unpacking builds: archives made here, hostile ones among them, unpacked into a folder of a
// sandbox that must hold nothing else afterwards.
#include "engines/extract.h"
#include "archives.h"
#include "fixture.h"

namespace brume::engines::test {
namespace {

namespace fs = std::filesystem;

// Writes small archives with WriteArchive, unpacks them into sandbox/target and checks either the
// resulting tree or the exact error text. SetUp lays out the folders anew for every test, and the
// tests that loop over cases also recreate the target themselves. A refusal is followed by a look
// at the surroundings: the sandbox listing, the content of secret, or the places where an escaping
// entry would land.
std::string Slurp(const std::string& path) { return ReadFile(path); }

// Every path under the folder, relative, sorted.
std::vector<std::string> Tree(const fs::path& folder) {
  // The iterator does not follow links to folders by default, so a link is listed under its own
  // name and not descended into.
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(folder).string());
  }
  // Directory order is unspecified, so the list is sorted before it is compared.
  std::sort(out.begin(), out.end());
  return out;
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>("brume-extract");
    // The sandbox sits one level below the temporary folder, so archives written to that folder
    // stay out of the sandbox listing, and an entry climbing two levels from the target still
    // lands where a test can look.
    sandbox_ = dir_->Path() / "sandbox";
    target_ = sandbox_ / "target";
    fs::create_directories(target_);
    std::ofstream(sandbox_ / "secret") << "outside";
  }
  std::string ArchivePath(const std::string& ext) { return (dir_->Path() / ("build." + ext)).string(); }

  std::unique_ptr<testing::TempDir> dir_;
  fs::path sandbox_, target_;
};

TEST_F(ExtractTest, UnpacksABuildStrippingItsTopFolder) {
  std::string file = ArchivePath("tar.gz");
  // One top folder is stripped, with or without a leading "./". The hard link names its target by
  // archive path, so "pkg/share/b" has to be stripped too, while the symlink text "../share/b"
  // stays as written. The last entry has nothing left after stripping and must do no harm.
  WriteArchive(file, {
                         {"./pkg/", 'd'},
                         {"./pkg/bin/postgres", 'f', "#!/bin/sh\n", 0755},
                         {"pkg/share/b", 'f', "shared"},
                         {"pkg/lib/a", 'l', "../share/b"},
                         {"pkg/lib/same", 'h', "pkg/share/b"},
                         {"pkg", 'd'},
                     });
  ASSERT_TRUE(ExtractTar(file, target_.string(), 1));
  EXPECT_EQ(Tree(target_),
            (std::vector<std::string>{"bin", "bin/postgres", "lib", "lib/a", "lib/same", "share", "share/b"}));
  EXPECT_EQ(fs::status(target_ / "bin/postgres").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(target_ / "lib/a"), "../share/b");
  EXPECT_EQ(Slurp((target_ / "lib/a").string()), "shared");
  // The two names are share/b and lib/same; the symlink lib/a does not add to the count.
  EXPECT_EQ(fs::hard_link_count(target_ / "share/b"), 2u);
}

TEST_F(ExtractTest, HostileArchivesAreRefusedWithNothingWrittenOutside) {
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  };
  // Errors quote the entry name as the archive has it, before stripping. Only the message is
  // compared, so each case has to fail for its own reason and not through an earlier check.
  std::vector<Case> cases = {
      {"absolute path", {{"/tmp/brume-extract-evil", 'f', "x"}}, "illegal path in archive: /tmp/brume-extract-evil"},
      {"dot-dot", {{"pkg/../../evil", 'f', "x"}}, "illegal path in archive: pkg/../../evil"},
      {"symlink leaving the folder",
       {{"pkg/up", 'l', "../../secret"}},
       "illegal symlink in archive: pkg/up -> ../../secret"},
      {"absolute symlink", {{"pkg/abs", 'l', "/etc"}}, "illegal symlink in archive: pkg/abs -> /etc"},
      // A file is never written through a link, not even one that stays inside.
      {"symlink then a file through it",
       {{"pkg/d/", 'd'}, {"pkg/d/l2", 'l', "."}, {"pkg/l1", 'l', "d/l2"}, {"pkg/l1/evil", 'f', "x"}},
       "illegal path through a link in archive: pkg/l1/evil"},
      {"file over a symlink it made",
       {{"pkg/here", 'l', "d/../x"}, {"pkg/here", 'f', "x"}},
       "illegal path through a link in archive: pkg/here"},
      {"hard link out", {{"pkg/h", 'h', "pkg/../../secret"}}, "illegal hard link in archive: pkg/h"},
      {"device node", {{"pkg/null", 'c'}}, "illegal entry type in archive: pkg/null"},
      {"oversized entry", {{"pkg/big", 'f', std::string(8192, 'x')}}, "archive entry too large: pkg/big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries ahead of the refused one may already be unpacked, so each case starts from an empty
    // target.
    fs::remove_all(target_);
    fs::create_directories(target_);
    std::string file = ArchivePath("tar.gz");
    WriteArchive(file, c.entries);
    // The 8192-byte entry is over max_entry (4096) but far below max_total (1048576), so the
    // per-entry limit is the one that refuses it.
    auto extracted = ExtractTar(file, target_.string(), 1, ExtractLimits{.max_entry = 4096, .max_total = 1 << 20});
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().Message(), c.error);
    // Only the target and the file placed beside it are in the sandbox.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(sandbox_)) outside.push_back(e.path().filename());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"secret", "target"}));
    EXPECT_EQ(Slurp((sandbox_ / "secret").string()), "outside");
    EXPECT_FALSE(fs::exists("/tmp/brume-extract-evil"));
    EXPECT_FALSE(fs::exists(dir_->Path() / "evil"));
  }
}

// Links that each look inside on their own but lead out together, through links made before
// or after them: refused in every archive format, with nothing outside the target touched.
TEST_F(ExtractTest, ChainedLinksThatLeaveAreRefused) {
  // Folders 24 deep, then a chain of links: c0 to the deepest folder, each next one a level up.
  std::vector<Entry> ladder;
  std::string deepest;
  for (int i = 1; i <= 24; i++) deepest += (i > 1 ? "/d" : "d") + std::to_string(i);
  ladder.push_back({"pkg/" + deepest + "/", 'd'});
  ladder.push_back({"pkg/c0", 'l', deepest});
  // c1 is "c0/..", 23 folders deep; c24 arrives at the target itself, which is still inside; c25
  // would be one level above it. Hence the error names c25, and the sys entry is never reached.
  for (int i = 1; i <= 25; i++)
    ladder.push_back({"pkg/c" + std::to_string(i), 'l', "c" + std::to_string(i - 1) + "/.."});
  ladder.push_back({"pkg/sys", 'l', "c25/etc"});
  // In the first case d/up resolves to the target, so "d/up/../secret" is the sandbox's secret. In
  // the second, esc looks harmless until p exists; then p is the target and "p/.." leaves it. The
  // error still names esc, not the link that turned it.
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {"up, then out through it",
       {{"pkg/d/", 'd'}, {"pkg/d/up", 'l', ".."}, {"pkg/esc", 'l', "d/up/../secret"}},
       "illegal symlink in archive: pkg/esc -> d/up/../secret"},
      {"a later link turns an earlier one outward",
       {{"pkg/esc", 'l', "p/../secret"}, {"pkg/d/", 'd'}, {"pkg/d/up", 'l', ".."}, {"pkg/p", 'l', "d/up"}},
       "illegal symlink in archive: pkg/esc -> p/../secret"},
      {"a chain 24 levels deep", ladder, "illegal symlink in archive: pkg/c25 -> c24/.."},
      {"a link through itself", {{"pkg/loop", 'l', "loop/x"}}, "illegal symlink in archive: pkg/loop -> loop/x"},
  };
  for (const std::string kind : {"tar.gz", "tar.xz", "zip"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind + ": " + c.name);
      fs::remove_all(target_);
      fs::create_directories(target_);
      std::string file = ArchivePath(kind);
      WriteArchive(file, c.entries, kind);
      auto extracted = kind == "zip" ? ExtractZip(file, target_.string(), 1) : ExtractTar(file, target_.string(), 1);
      // Records the failure and goes on, so one accepted archive does not hide the other formats
      // and cases; error() is read only from a failed result.
      if (extracted) {
        ADD_FAILURE() << "unpacked";
        continue;
      }
      EXPECT_EQ(extracted.error().Message(), c.error);
      std::vector<std::string> outside;
      for (const auto& e : fs::directory_iterator(sandbox_)) outside.push_back(e.path().filename());
      std::sort(outside.begin(), outside.end());
      EXPECT_EQ(outside, (std::vector<std::string>{"secret", "target"}));
      EXPECT_EQ(Slurp((sandbox_ / "secret").string()), "outside");
    }
  }
}

// Chains that stay inside, as real builds have them (versioned libraries), are kept.
TEST_F(ExtractTest, ChainedLinksInsideAreKept) {
  std::string file = ArchivePath("tar.xz");
  // bin/lib goes through up (the target), lib, here (lib again) and libx.so, then libx.so.1, to
  // the real file. No entry makes lib or bin, so the unpacking has to create them.
  WriteArchive(file,
               {{"pkg/lib/libx.so.1.0", 'f', "library"},
                {"pkg/lib/libx.so.1", 'l', "libx.so.1.0"},
                {"pkg/lib/libx.so", 'l', "libx.so.1"},
                {"pkg/lib/here", 'l', "."},
                {"pkg/bin/up", 'l', ".."},
                {"pkg/bin/lib", 'l', "up/lib/here/libx.so"}},
               "tar.xz");
  ASSERT_TRUE(ExtractTar(file, target_.string(), 1));
  EXPECT_EQ(Slurp((target_ / "bin/lib").string()), "library");
  EXPECT_EQ(fs::read_symlink(target_ / "lib/libx.so"), "libx.so.1");
}

TEST_F(ExtractTest, ZonkyJarUnpacksItsXzPayload) {
  std::string payload = ArchivePath("txz");
  // The payload has no top folder: bin and share must appear directly in the target.
  WriteArchive(payload, {{"bin/postgres", 'f', "server", 0755}, {"share/x", 'f', "y"}}, "tar.xz");
  std::string jar = ArchivePath("jar");
  WriteArchive(
      jar,
      {{"META-INF/MANIFEST.MF", 'f', "Manifest-Version: 1.0\n"}, {"postgres-linux-x86_64.txz", 'f', Slurp(payload)}},
      "zip");
  ASSERT_TRUE(ExtractZonky(jar, target_.string()));
  EXPECT_EQ(Slurp((target_ / "bin/postgres").string()), "server");
  EXPECT_EQ(Slurp((target_ / "share/x").string()), "y");

  std::string empty_jar = ArchivePath("empty.jar");
  WriteArchive(empty_jar, {{"META-INF/MANIFEST.MF", 'f', "x"}}, "zip");
  // Unpacks into a folder that does not exist yet, apart from the good jar's files.
  auto missing = ExtractZonky(empty_jar, (sandbox_ / "other").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no .txz payload in jar");
}

TEST_F(ExtractTest, ZipArchivesGetTheSameChecks) {
  std::string good = ArchivePath("zip");
  WriteArchive(good, {{"duckdb", 'f', "program", 0755}}, "zip");
  // Nothing is stripped here, since the program lies at the top of the archive.
  ASSERT_TRUE(ExtractZip(good, target_.string(), 0));
  EXPECT_EQ(Slurp((target_ / "duckdb").string()), "program");
  std::string bad = ArchivePath("bad.zip");
  WriteArchive(bad, {{"../evil", 'f', "x"}}, "zip");
  auto refused = ExtractZip(bad, target_.string(), 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "illegal path in archive: ../evil");
  // This is where "../evil" would land from the target.
  EXPECT_FALSE(fs::exists(sandbox_ / "evil"));
}

}  // namespace
}  // namespace brume::engines::test
