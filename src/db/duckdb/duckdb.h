// The DuckDB client: the generic client over the DuckDB program (duck_proc.h).
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "db/conn_config.h"
#include "db/generic.h"

namespace brume::db {

// The error text that the interface recognises to offer DuckDB's download.
inline constexpr std::string_view kDuckDBMissing = "brume:duckdb-missing DuckDB isn't installed yet";

// The DuckDB program to run ($BRUME_DUCKDB, else the installed copy), or "" when none.
std::string DuckDBBinary();

// The file cfg.file_path names ("~/" is the home folder); "" for an in-memory database
// (":memory:" or empty).
std::string DuckDBPath(const Config& cfg);

// Opens cfg.FilePath (":memory:" or empty: an in-memory database; "~/" is the home folder).
Result<std::unique_ptr<SqlClient>> OpenDuckDB(const Context& ctx, const Config& cfg);

}  // namespace brume::db
