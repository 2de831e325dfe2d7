// The DuckDB stand-in (tests/duckdb) as the program that BRUME_DUCKDB names, for one scope.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"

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

// A statement that keeps the engine busy for many seconds unless stopped.
inline constexpr const char* kLongDuckDBQuery = "SELECT sum(hash(i)) FROM range(100000000000) t(i)";

}  // namespace brume::testing
