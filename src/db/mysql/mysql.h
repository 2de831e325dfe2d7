// The MySQL and MariaDB client: the generic client over MariaDB Connector/C.
#pragma once

#include <memory>

#include "base/context.h"
#include "db/conn_config.h"
#include "db/generic.h"

namespace brume::db {

// Opens a pool on cfg's server (at most 6 connections) and checks it with a ping; with a
// dial function every connection goes through the endpoint it gives. The server's version
// decides the count's time limit and INSERT ... RETURNING, its sql_mode how literals are
// quoted.
Result<std::unique_ptr<SqlClient>> OpenMySQL(const Context& ctx, const DialFunc& dial, const Config& cfg);

}  // namespace brume::db
