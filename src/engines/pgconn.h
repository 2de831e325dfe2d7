// Short administrative connections to a local PostgreSQL server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "base/context.h"
#include "base/error.h"
#include "engines/manager.h"

namespace brume::engines {

struct PgConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using PgConn = std::unique_ptr<PGconn, PgConnCloser>;

struct PgResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultCloser>;

// One connection to 127.0.0.1 on the credentials' port, user and password, TLS off, at most
// 3 seconds (or the context's end) to connect.
Result<PgConn> PgConnect(const Context& ctx, const Credentials& creds, const std::string& database);
// Runs one statement with text parameters; a server error is returned as an error.
Result<PgResult> PgExec(const Context& ctx, PGconn* conn, const std::string& sql,
                        const std::vector<std::string>& params = {});

}  // namespace brume::engines
