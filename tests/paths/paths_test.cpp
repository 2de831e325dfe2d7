/*
 * Checks how the data root is chosen from the environment and how other paths are built below it.
 * Root creates the directory it returns, so PathsTest supplies a temporary folder and EnvOverride
 * points the variables there for the length of a scope. The order of choice is BRUME_HOME, an
 * absolute XDG_DATA_HOME, HOME, TMPDIR and finally /tmp. Clean and Join are tested on plain
 * strings, without the fixture.
 */
#include "paths/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace brume::paths {
namespace {

namespace fs = std::filesystem;

// The environment belongs to the whole process, so the old state is put back on destruction.
// Nested overrides of one variable work because scopes unwind in reverse order. The name pointer
// is kept, not copied, and must outlive the object; string literals do.
class EnvOverride {
 public:
  EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied because setenv may invalidate the pointer from getenv. An empty optional
    // records that the variable was unset, which differs from being set to "".
    if (const char* old = ::getenv(name)) old_ = old;
    value ? (void)::setenv(name, value->c_str(), 1) : (void)::unsetenv(name);
  }
  ~EnvOverride() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "brume-paths-XXXXXX").string();
    tmp_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(tmp_); }
  std::string tmp_;
};

TEST_F(PathsTest, BrumeHomeIsCleanedOnce) {
  // Every path built from the root must compare equal to the root's own children: an
  // uncleaned "dir/./" once made an instance folder look outside the data root.
  EnvOverride home("BRUME_HOME", tmp_ + "/data/.//root/./");
  EXPECT_EQ(Root(), tmp_ + "/data/root");
  // Relies on the Root() call above having created the directory.
  EXPECT_TRUE(fs::is_directory(tmp_ + "/data/root"));
  EXPECT_EQ(MetadataDB(), tmp_ + "/data/root/brume.db");
  EXPECT_EQ(KnownHosts(), tmp_ + "/data/root/known_hosts");
  EXPECT_EQ(BinRoot("postgres"), tmp_ + "/data/root/bin/postgres");
  EXPECT_EQ(Bin("postgres", "16.2"), tmp_ + "/data/root/bin/postgres/16.2");
  EXPECT_EQ(Instance("abc"), tmp_ + "/data/root/instances/abc");
  EXPECT_EQ(InstanceData("abc"), tmp_ + "/data/root/instances/abc/data");
  EXPECT_EQ(InstanceLog("abc"), tmp_ + "/data/root/instances/abc/logs/server.log");
  EXPECT_EQ(InstanceSnapshots("abc"), tmp_ + "/data/root/instances/abc/snapshots");
  EXPECT_FALSE(fs::exists(tmp_ + "/data/root/instances")) << "nothing below the root is created";
}

TEST_F(PathsTest, RelativeBrumeHome) {
  auto cwd = fs::current_path();
  fs::current_path(tmp_);
  {
    EnvOverride home("BRUME_HOME", "rel/data");
    EXPECT_EQ(Root(), "rel/data");
    EXPECT_EQ(MetadataDB(), "rel/data/brume.db");
    EXPECT_TRUE(fs::is_directory(tmp_ + "/rel/data"));
  }
  // The working directory is shared by the whole process and must leave tmp_ before TearDown
  // deletes it.
  fs::current_path(cwd);
}

TEST_F(PathsTest, XdgDataHomeThenHomeThenTmpdirThenTmp) {
  // An empty BRUME_HOME counts as unset. Removing XDG_DATA_HOME here keeps the machine's own value
  // out of the inner blocks that do not set it.
  EnvOverride brume_home("BRUME_HOME", "");
  EnvOverride no_xdg("XDG_DATA_HOME", std::nullopt);
  {
    EnvOverride xdg("XDG_DATA_HOME", tmp_ + "/xdg/");
    EnvOverride home("HOME", tmp_ + "/home");
    EXPECT_EQ(Root(), tmp_ + "/xdg/Brume");
  }
  {
    // A relative XDG_DATA_HOME is invalid and ignored, as the desktop's rules say.
    EnvOverride xdg("XDG_DATA_HOME", "relative");
    EnvOverride home("HOME", tmp_ + "/home");
    EXPECT_EQ(Root(), tmp_ + "/home/.local/share/Brume");
  }
  {
    EnvOverride home("HOME", tmp_ + "/home");
    EXPECT_EQ(Root(), tmp_ + "/home/.local/share/Brume");
    EXPECT_TRUE(fs::is_directory(Root()));
    struct stat st;
    ASSERT_EQ(::stat(Root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0700, 0700);
  }
  {
    EnvOverride home("HOME", std::nullopt);
    EnvOverride tmpdir("TMPDIR", tmp_ + "/t/");
    EXPECT_EQ(Root(), tmp_ + "/t/.local/share/Brume");
  }
  {
    EnvOverride home("HOME", std::nullopt);
    EnvOverride tmpdir("TMPDIR", std::nullopt);
    // Recorded before Root() runs, because this case writes to the real /tmp. The cleanup then
    // removes the tree only if it was not there before.
    const bool existed = fs::exists("/tmp/.local");
    EXPECT_EQ(Root(), "/tmp/.local/share/Brume");
    EXPECT_TRUE(fs::is_directory("/tmp/.local/share/Brume"));
    if (!existed) fs::remove_all("/tmp/.local");
  }
}

// Surplus ".." is dropped at an absolute root, so "/../x" becomes "/x", but kept in a relative
// path, so "a/../.." becomes "..". Join skips empty parts before cleaning, and gives "" rather
// than "." when nothing is left.
TEST(CleanTest, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},       {"a/b", "a/b"},         {"a//b/", "a/b"},  {"/a/./b/..", "/a"},
      {"/../x", "/x"}, {"../../x", "../../x"}, {"a/../..", ".."}, {"/", "/"},
      {"./", "."},     {"a/b/../../c", "c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Clean(in), out) << in;
  EXPECT_EQ(Join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
}

}  // namespace
}  // namespace brume::paths
