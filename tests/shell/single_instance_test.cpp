/*
 * Starts several launches inside one process against a fresh temporary directory and checks which
 * of them becomes the running instance. A successful result holding a non-null pointer means the
 * caller is first; a successful result holding null means an earlier holder was found and its
 * callback ran. The first handle has to stay alive while later launches try, since resetting it
 * gives up the role.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "base/random.h"

namespace brume::shell {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("brume-si-" + NewID());
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(SingleInstanceTest, ALaterLaunchAsksTheFirstToShowItself) {
  std::atomic<int> shown{0};
  auto first = SingleInstance::Acquire(root_, "dev.brume.app", [&] { shown++; });
  ASSERT_TRUE(first);
  ASSERT_NE(*first, nullptr);
  struct stat st {};
  ASSERT_EQ(stat((root_ / "dev.brume.app.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (int i = 1; i <= 2; ++i) {
    auto later = SingleInstance::Acquire(root_, "dev.brume.app", [] { FAIL() << "the later launch was asked"; });
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, nullptr);
    // Read straight after Acquire returns, with no wait, so the first's callback must have
    // finished by then.
    EXPECT_EQ(shown, i);
  }

  // Once the first has ended, the next launch is the first again.
  first->reset();
  auto next = SingleInstance::Acquire(root_, "dev.brume.app", [] {});
  ASSERT_TRUE(next);
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
  { std::ofstream(root_ / "dev.brume.app.sock") << "left over"; }
  auto first = SingleInstance::Acquire(root_, "dev.brume.app", [] {});
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_NE(*first, nullptr);
}

TEST_F(SingleInstanceTest, WorksWithADataRootPathTooLongForASocketAddress) {
  // The 100-character directory plus "/Brume/dev.brume.app.sock" makes 125 bytes before root_ is
  // counted, more than the 108 a Linux socket address holds.
  fs::path deep = root_ / std::string(100, 'd') / "Brume";
  std::atomic<int> shown{0};
  auto first = SingleInstance::Acquire(deep, "dev.brume.app", [&] { shown++; });
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_NE(*first, nullptr);
  auto later = SingleInstance::Acquire(deep, "dev.brume.app", [] {});
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, nullptr);
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace brume::shell
