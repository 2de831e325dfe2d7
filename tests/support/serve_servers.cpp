// Starts throwaway servers for the browser tests and keeps them up until standard input
// closes (or the test runner ends), so a Node test suite gets the same fixtures as the C++
// suites.
//
//   brume_test_servers postgres mariadb --tls --postgres-sql='CREATE TABLE t (id int)' --mariadb-sql='...'
//
// Prints one JSON line per server ({"kind","host","port","user","password"}; sshd adds
// "hostKey"; with --tls postgres adds "caCert", "clientCert", "clientKey") in the order asked,
// then the line "ready". With --tls PostgreSQL also accepts TLS, with a server certificate for
// 127.0.0.1 and localhost signed by a CA of its own. SQL statements run once, as the
// superuser, in the "postgres" database or in MariaDB without a default database. The
// mongodb server is the wire-protocol peer of tests/mongo (a replica-set member); each
// --mongodb-command='<database> <command JSON>' runs on it once. The
// line "newhostkey" on standard input gives sshd a new host key and is answered with
// "ok " + the new key's line, or "error " + why.
#include <libpq-fe.h>
#include <mysql.h>

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/podman.h"
#include "support/servers.h"

using brume::testing::MariaDBServer;
using brume::testing::MongoServer;
using brume::testing::PostgresServer;
using brume::testing::RedisServer;
using brume::testing::SSHServer;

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
  if (mysql_real_connect(conn, db.Host().c_str(), db.User().c_str(), db.Password().c_str(), nullptr, db.Port(), nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr ||
      mysql_query(conn, sql.c_str()) != 0) {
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
  std::vector<std::string> mongo_commands;
  bool tls = false;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--tls") {
      tls = true;
    } else if (arg.rfind("--postgres-sql=", 0) == 0) {
      pg_sql.push_back(arg.substr(15));
    } else if (arg.rfind("--mariadb-sql=", 0) == 0) {
      maria_sql.push_back(arg.substr(14));
    } else if (arg.rfind("--mongodb-command=", 0) == 0) {
      mongo_commands.push_back(arg.substr(18));
    } else if (arg == "postgres" || arg == "mariadb" || arg == "sshd" || arg == "mongodb" || arg == "podman" ||
               arg == "redis") {
      kinds.push_back(arg);
    } else {
      return Fail("unknown argument " + arg);
    }
  }

  brume::testing::TempDir cert_dir("brume-e2e-certs");
  std::optional<brume::testing::TestCertificates> certs;
  if (tls) {
    auto made = brume::testing::MakeTestCertificates(cert_dir.Path());
    if (!made) return Fail(made.error().Message());
    certs = *made;
  }

  std::unique_ptr<PostgresServer> pg;
  std::unique_ptr<MariaDBServer> maria;
  std::unique_ptr<SSHServer> sshd;
  std::unique_ptr<MongoServer> mongo;
  std::unique_ptr<brume::testing::PodmanEngine> podman;
  std::unique_ptr<RedisServer> redis;
  std::vector<nlohmann::json> lines;
  for (const std::string& kind : kinds) {
    if (kind == "postgres") {
      brume::testing::PostgresOptions options;
      if (certs) options.tls = brume::testing::ServerTls{.cert = certs->server_cert, .key = certs->server_key};
      auto started = PostgresServer::Start(std::move(options));
      if (!started) return Fail(started.error().Message());
      pg = std::move(*started);
      for (const std::string& sql : pg_sql) {
        if (std::string err = RunPostgres(*pg, sql); !err.empty()) return Fail("postgres: " + err);
      }
      nlohmann::json line = Describe("postgres", pg->Host(), pg->Port(), pg->User(), pg->Password());
      if (certs) {
        line["caCert"] = certs->ca_cert.string();
        line["clientCert"] = certs->client_cert.string();
        line["clientKey"] = certs->client_key.string();
      }
      lines.push_back(line);
    } else if (kind == "podman") {
      // A container engine with a Redis server container and a PostgreSQL-looking one.
      auto started = brume::testing::PodmanEngine::Start();
      if (!started && started.error().Is(brume::testing::kPodmanCannotRun)) {
        lines.push_back({{"kind", "podman"}, {"unusable", started.error().Message()}});
        continue;
      }
      if (!started) return Fail(started.error().Message());
      podman = std::move(*started);
      if (auto image = podman->ImportRedisImage("localhost/redis-server:7"); !image)
        return Fail(image.error().Message());
      if (auto tag = podman->Podman({"tag", "localhost/busybox:latest", "localhost/postgres:16"}); !tag) {
        return Fail(tag.error().Message());
      }
      int redis_port = brume::testing::FreePort().value();
      auto redis_box =
          podman->Run({"--name", "cache", "--label", "com.docker.compose.project=shop", "--label",
                       "com.docker.compose.service=cache", "-p", "127.0.0.1:" + std::to_string(redis_port) + ":6379",
                       "localhost/redis-server:7", "/usr/bin/redis-server", "--bind", "0.0.0.0", "--protected-mode",
                       "no", "--save", "", "--requirepass", "s3cret"});
      if (!redis_box) return Fail(redis_box.error().Message());
      int pg_port = brume::testing::FreePort().value();
      auto pg_box = podman->Run({"--name", "orders-db", "-e", "POSTGRES_USER=app", "-e", "POSTGRES_DB=orders", "-p",
                                 "127.0.0.1:" + std::to_string(pg_port) + ":5432", "localhost/postgres:16",
                                 "/bin/sleep", "3600"});
      if (!pg_box) return Fail(pg_box.error().Message());
      lines.push_back({{"kind", "podman"},
                       {"socket", podman->Socket()},
                       {"redisPort", redis_port},
                       {"redisId", redis_box->substr(0, 12)},
                       {"postgresPort", pg_port}});
    } else if (kind == "redis") {
      auto started = RedisServer::Start();
      if (!started) return Fail(started.error().Message());
      redis = std::move(*started);
      lines.push_back(Describe("redis", redis->Host(), redis->Port(), "", ""));
    } else if (kind == "mongodb") {
      auto started = MongoServer::Start();
      if (!started) return Fail(started.error().Message());
      mongo = std::move(*started);
      for (const std::string& c : mongo_commands) {
        size_t space = c.find(' ');
        if (space == std::string::npos) return Fail("--mongodb-command needs a database and a command");
        auto reply = mongo->Command(c.substr(0, space), c.substr(space + 1));
        if (!reply) return Fail("mongodb: " + reply.error().Message());
      }
      lines.push_back(Describe("mongodb", mongo->Host(), mongo->Port(), "", ""));
    } else if (kind == "sshd") {
      auto started = SSHServer::Start();
      if (!started) return Fail(started.error().Message());
      sshd = std::move(*started);
      lines.push_back(Describe("sshd", sshd->Host(), sshd->Port(), sshd->User(), sshd->Password()));
      lines.back()["hostKey"] = sshd->HostKeyLine();
    } else {
      auto started = MariaDBServer::Start();
      if (!started) return Fail(started.error().Message());
      maria = std::move(*started);
      for (const std::string& sql : maria_sql) {
        if (std::string err = RunMariaDB(*maria, sql); !err.empty()) return Fail("mariadb: " + err);
      }
      lines.push_back(Describe("mariadb", maria->Host(), maria->Port(), maria->User(), maria->Password()));
    }
  }
  for (const auto& line : lines) std::cout << line.dump() << "\n";
  std::cout << "ready" << std::endl;

  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "newhostkey" && sshd) {
      auto changed = sshd->NewHostKey();
      std::cout << (changed ? "ok " + sshd->HostKeyLine() : "error " + changed.error().Message()) << std::endl;
    } else {
      std::cout << "error unknown command " << command << std::endl;
    }
  }
  return 0;  // the servers stop in their destructors
}
