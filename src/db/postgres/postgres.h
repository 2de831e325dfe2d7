// The PostgreSQL client on libpq.
#pragma once

#include <memory>

#include "base/context.h"
#include "db/client.h"
#include "db/conn_config.h"

namespace brume::db {

class PgClient;

// Opens a pool on cfg's server and database ("postgres" when empty) and pings it; with a
// dial function every connection goes through the endpoint it gives.
Result<std::unique_ptr<PgClient>> OpenPostgres(const Context& ctx, const DialFunc& dial, const Config& cfg);

}  // namespace brume::db
