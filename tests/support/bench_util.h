// Small helpers shared by the benchmarks and the flat-memory tests: resident memory, one-off
// admin statements on a throwaway PostgreSQL server, and finding its psql.
#pragma once

#include <libpq-fe.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "support/servers.h"

namespace brume::testing {

// Resident set size in KiB, or -1 where /proc cannot say.
inline long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs one statement on its own connection; prints the server's message when it fails.
inline bool Admin(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) fmt::print(stderr, "setup failed: {}\n", PQresultErrorMessage(r));
  PQclear(r);
  PQfinish(conn);
  return ok;
}

// The psql that goes with the test server, else whatever is on the PATH.
inline std::string FindPsql() {
  for (const char* p : {"/usr/lib/postgresql/15/bin/psql", "/usr/bin/psql"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "psql";
}

// Creates database `db`, runs `setup` in it and analyses the benchmark tables t and t100k.
inline bool CreateBenchTables(const PostgresServer& pg, const std::string& db, const std::string& setup) {
  if (!Admin(pg.ConnInfo(), "CREATE DATABASE " + db)) return false;
  fmt::print("creating tables...\n");
  return Admin(pg.ConnInfo(db), setup) && Admin(pg.ConnInfo(db), "VACUUM ANALYZE t") &&
         Admin(pg.ConnInfo(db), "VACUUM ANALYZE t100k");
}

}  // namespace brume::testing
