// The pooled connections of a DuckDB client, all on the client's one program.
#pragma once

#include <memory>

#include "db/driver.h"
#include "db/duckdb/duck_proc.h"
#include "db/generic.h"

namespace brume::db {

class DuckConnector final : public Driver {
 public:
  explicit DuckConnector(std::shared_ptr<DuckProc> proc) : proc_(std::move(proc)) {}
  // A new connection on the same process.
  Result<std::shared_ptr<DriverConn>> Open(const Context& ctx) override;

 private:
  std::shared_ptr<DuckProc> proc_;
};

}  // namespace brume::db
