// The SQLite client: the generic client over SQLite files.
#pragma once

#include <memory>

#include "base/context.h"
#include "db/conn_config.h"
#include "db/generic.h"

namespace brume::db {

// Opens cfg.FilePath (created when missing; "~/" is the home folder).
Result<std::unique_ptr<sqlClient>> openSQLite(const Context& ctx, const Config& cfg);

}  // namespace brume::db
