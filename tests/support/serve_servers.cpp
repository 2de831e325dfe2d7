// Starts throwaway servers for the browser tests and keeps them up until standard input
// closes (or the test runner ends), so a Node test suite gets the same fixtures as the C++
// suites.
//
//   brume_test_servers postgres mariadb --postgres-sql='CREATE TABLE t (id int)' --mariadb-sql='...'
//
// Prints one JSON line per server ({"kind","host","port","user","password"}) in the order
// asked, then the line "ready". SQL statements run once, as the superuser, in the
// "postgres" database or in MariaDB without a default database.
#include <libpq-fe.h>
#include <mysql.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/servers.h"

using brume::testing::MariaDBServer;
using brume::testing::PostgresServer;

namespace {

int Fail(const std::string& message) {
  std::cerr << "brume_test_servers: " << message << "\n";
  return 1;
}

std::string RunPostgres(const PostgresServer& pg, const std::string& sql) {
  PGconn* conn = PQconnectdb(pg.ConnInfo().c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* res = PQexec(conn, sql.c_str());
    ExecStatusType status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = PQresultErrorMessage(res);
    PQclear(res);
  }
  PQfinish(conn);
  return error;
}

std::string RunMariaDB(const MariaDBServer& db, const std::string& sql) {
  MYSQL* conn = mysql_init(nullptr);
  std::string error;
  if (mysql_real_connect(conn, db.host().c_str(), db.user().c_str(), db.password().c_str(), nullptr, db.port(),
                         nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
    error = mysql_error(conn);
  } else if (mysql_query(conn, sql.c_str()) != 0) {
    error = mysql_error(conn);
  } else {
    // Every result of a multi-statement text must be read before the next command.
    do {
      mysql_free_result(mysql_store_result(conn));
    } while (mysql_next_result(conn) == 0);
    if (mysql_errno(conn) != 0) error = mysql_error(conn);
  }
  mysql_close(conn);
  return error;
}

nlohmann::json Describe(const char* kind, const std::string& host, int port, const std::string& user,
                        const std::string& password) {
  return {{"kind", kind}, {"host", host}, {"port", port}, {"user", user}, {"password", password}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> kinds;
  std::vector<std::string> pg_sql;
  std::vector<std::string> maria_sql;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.rfind("--postgres-sql=", 0) == 0) {
      pg_sql.push_back(arg.substr(15));
    } else if (arg.rfind("--mariadb-sql=", 0) == 0) {
      maria_sql.push_back(arg.substr(14));
    } else if (arg == "postgres" || arg == "mariadb") {
      kinds.push_back(arg);
    } else {
      return Fail("unknown argument " + arg);
    }
  }

  std::unique_ptr<PostgresServer> pg;
  std::unique_ptr<MariaDBServer> maria;
  std::vector<nlohmann::json> lines;
  for (const std::string& kind : kinds) {
    if (kind == "postgres") {
      auto started = PostgresServer::Start();
      if (!started) return Fail(started.error().message());
      pg = std::move(*started);
      for (const std::string& sql : pg_sql) {
        if (std::string err = RunPostgres(*pg, sql); !err.empty()) return Fail("postgres: " + err);
      }
      lines.push_back(Describe("postgres", pg->host(), pg->port(), pg->user(), pg->password()));
    } else {
      auto started = MariaDBServer::Start();
      if (!started) return Fail(started.error().message());
      maria = std::move(*started);
      for (const std::string& sql : maria_sql) {
        if (std::string err = RunMariaDB(*maria, sql); !err.empty()) return Fail("mariadb: " + err);
      }
      lines.push_back(Describe("mariadb", maria->host(), maria->port(), maria->user(), maria->password()));
    }
  }
  for (const auto& line : lines) std::cout << line.dump() << "\n";
  std::cout << "ready" << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;  // the servers stop in their destructors
}
