// The SQLite client: the generic client over SQLite files.
#pragma once

#include <memory>

#include "base/context.h"
#include "db/conn_config.h"
#include "db/generic.h"

namespace brume::db {

// Opens the existing file cfg.FilePath ("~/" is the home folder; ":memory:" a database of
// this client alone); fails with "file not found: <path>" when there is none.
Result<std::unique_ptr<SqlClient>> OpenSQLite(const Context& ctx, const Config& cfg);

}  // namespace brume::db
