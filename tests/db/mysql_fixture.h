// A MariaDB schema for the MySQL-family client tests, made once per test program on the
// shared server, plus direct Connector/C access for set-up and for looking at the server
// behind the client's back.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "db/generic.h"
#include "db/mysql/mysql.h"
#include "server_config.h"
#include "support/servers.h"

namespace brume::db::mysqltest {

// Two ways to the same server work together here: Admin speaks Connector/C directly, while Open
// goes through OpenMySQL, the client under test. MySQLTest fills the schema through MakeShop and
// Admin before a suite's first test, then gives tests a Config or an open client for it. The
// tables are shared state, so rows that one test changes are seen by those after it. The name
// below is spelled out again in MakeShop's SQL, and the two must stay equal.
inline constexpr const char* kShop = "brume_shop";

// Runs statements (several per text allowed) as the server's admin user; fails the test on
// error. Returns the first column of the last result's first row, or "" without one.
inline std::string Admin(const testing::MariaDBServer& server, const std::string& sql) {
  MYSQL* m = mysql_init(nullptr);
  // For the host "localhost" Connector/C would otherwise pick a Unix socket on Unix systems and
  // ignore the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  std::string out;
  if (!mysql_real_connect(m, server.Host().c_str(), server.User().c_str(), server.Password().c_str(), nullptr,
                          static_cast<unsigned>(server.Port()), nullptr, CLIENT_MULTI_STATEMENTS)) {
    ADD_FAILURE() << "admin connect: " << mysql_error(m);
    // The handle came from mysql_init, so it has to be freed even when the connect failed.
    mysql_close(m);
    return out;
  }
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) ADD_FAILURE() << "admin: " << mysql_error(m) << "\n" << sql;
  // Results are fetched until none is left. With several statements, an error in a later one shows
  // up only in mysql_next_result, hence the second error check after the loop.
  do {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      MYSQL_ROW row = mysql_fetch_row(res);
      // Each result set overwrites the last: "SELECT 1; SELECT NULL" gives "". Statements without
      // a result set leave the value alone.
      out = row && row[0] ? row[0] : "";
      mysql_free_result(res);
    }
  } while (mysql_next_result(m) == 0);
  if (mysql_errno(m) != 0) ADD_FAILURE() << "admin: " << mysql_error(m) << "\n" << sql;
  mysql_close(m);
  return out;
}

inline void MakeShop(const testing::MariaDBServer& server) {
  // Admin connects without a default database, so USE must come before the tables. The order lines
  // rely on the ids that AUTO_INCREMENT hands out: Ada 1, Brian 2, Chloé 3.
  Admin(server, R"sql(
DROP DATABASE IF EXISTS brume_shop;
CREATE DATABASE brume_shop;
USE brume_shop;
CREATE TABLE customers (
  id INT AUTO_INCREMENT PRIMARY KEY COMMENT 'customer id',
  name VARCHAR(100) NOT NULL,
  email VARCHAR(200) DEFAULT NULL,
  note TEXT,
  created DATE,
  UNIQUE KEY uq_email (email),
  KEY idx_name (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci COMMENT='people';
INSERT INTO customers (name, email, created) VALUES
  ('Ada', 'ada@example.com', '2024-01-02'), ('Brian', NULL, NULL), ('Chloé', 'c@example.com', '2023-12-31');
CREATE TABLE order_lines (
  line INT NOT NULL,
  order_id INT NOT NULL,
  customer_id INT NOT NULL,
  qty INT NOT NULL DEFAULT 1,
  PRIMARY KEY (order_id, line),
  CONSTRAINT fk_customer FOREIGN KEY (customer_id) REFERENCES customers (id) ON DELETE CASCADE
) ENGINE=InnoDB;
INSERT INTO order_lines VALUES (1, 10, 1, 2), (2, 10, 1, 1), (1, 11, 3, 5);
CREATE TABLE logbook (id INT PRIMARY KEY, msg VARCHAR(50)) ENGINE=MyISAM;
CREATE TABLE blobs (id INT PRIMARY KEY, data VARBINARY(16), at DATETIME(3), day DATE, price DECIMAL(10,2),
                    ratio DOUBLE, big BIGINT UNSIGNED);
INSERT INTO blobs VALUES (1, X'00FF10', '2024-01-02 03:04:05.120', '2024-02-29', 12.50, 1e20, 18446744073709551615),
                         (2, 'plain', NULL, NULL, NULL, NULL, NULL);
CREATE TABLE big (id INT PRIMARY KEY);
INSERT INTO big (id) WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 450) SELECT n FROM s;
CREATE TABLE `odd'na\me` (id INT PRIMARY KEY, v VARCHAR(20));
CREATE VIEW customer_names AS SELECT id, name FROM customers;
ANALYZE TABLE customers, big;
)sql");
}

// Opens the shared server's schema once per test program.
class MySQLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Suites derived from this class share the one flag, so a later suite doesn't drop and rebuild
    // the schema.
    static bool made = false;
    if (!made) {
      MakeShop(testing::MariaDBServer::Shared());
      made = true;
    }
  }

  static testing::MariaDBServer& Server() { return testing::MariaDBServer::Shared(); }

  static Config Cfg(const std::string& database = kShop) { return ServerConfig(Server(), "mariadb", database); }

  static std::unique_ptr<SqlClient> Open(const Config& cfg) {
    auto client = OpenMySQL(Context::Background(), nullptr, cfg);
    // The failed expectation doesn't end the test, so callers can get a null pointer.
    EXPECT_TRUE(client) << client.error().Message();
    return client ? std::move(*client) : nullptr;
  }
};

}  // namespace brume::db::mysqltest
