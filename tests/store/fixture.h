// Shared pieces of the store tests: temporary folders, environment overrides, an open store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "store/store.h"
#include "support/scoped_env.h"

namespace brume::store::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brume-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
using EnvOverride = brume::testing::ScopedEnv;

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// Runs SQL on the file with a connection of the test's own; returns the first column of
// the first row (or "" when there is none).
std::string QueryFile(const std::string& db_path, const std::string& sql);
void ExecFile(const std::string& db_path, const std::string& sql);

// A store in a fresh data root with the key kept in the key file.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::Open(dir_.File("brume.db"));
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    store_ = *opened;
  }
  void TearDown() override {
    if (store_) {
      ASSERT_TRUE(store_->Close().has_value());
    }
  }
  std::string Query(const std::string& sql) { return QueryFile(dir_.File("brume.db"), sql); }
  void Exec(const std::string& sql) { ExecFile(dir_.File("brume.db"), sql); }

  EnvOverride keychain_{"BRUME_KEYCHAIN", "off"};
  TempDir dir_;
  Context ctx_;
  std::shared_ptr<Store> store_;
};

}  // namespace brume::store::testing
