// The DuckDB stand-in (tests/duckdb) as the program that BRUME_DUCKDB names, for one scope.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/scoped_env.h"
#include "support/servers.h"
#include "support/wait.h"

namespace brume::testing {

inline std::string DuckDBStandIn() {
  std::string path = BRUME_DUCKDB_STANDIN;
  if (path.empty()) ADD_FAILURE() << "the DuckDB stand-in was not built: run scripts/setup, then scripts/build";
  return path;
}

class UseDuckDBStandIn {
 public:
  UseDuckDBStandIn() : env_("BRUME_DUCKDB", DuckDBStandIn()) {}

 private:
  ScopedEnv env_;
};

// The stand-in programs started in this scope note each statement they start and end in a
// file, so that a test can wait until a statement is under way.
class DuckDBTrace {
 public:
  DuckDBTrace() : dir_("brume-duckdb-trace"), file_(dir_.File("trace")), env_("DUCKDB_STANDIN_TRACE", file_) {}

  std::string Text() const {
    std::ifstream in(file_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Waits until a statement starting with prefix is running (started, not yet ended).
  bool WaitRunning(std::string_view prefix) const {
    const std::string start = "start " + std::string(prefix);
    return WaitUntil([&] {
      std::string text = Text();
      size_t at = text.rfind(start);
      return at != std::string::npos && text.find("\nend\n", at) == std::string::npos;
    });
  }

 private:
  TempDir dir_;
  std::string file_;
  ScopedEnv env_;
};

// A statement that keeps the engine busy for many seconds unless stopped.
inline constexpr const char* kLongDuckDBQuery = "SELECT sum(hash(i)) FROM range(100000000000) t(i)";

}  // namespace brume::testing
