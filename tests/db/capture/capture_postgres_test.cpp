// Row capture on a real PostgreSQL 15: RETURNING for insert keys, aliases, composite keys,
// and before-images locked inside the write transaction.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include "base/random.h"
#include "db/capture/capture.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "support/servers.h"

namespace brume::db {
namespace {

using testing::PostgresServer;

// Runs SQL on a connection of its own; the error text, or empty.
std::string Other(const std::string& conninfo, const std::string& sql) {
  // A new connection for each call makes this a separate session from the client under test. Its
  // locks conflict with the client's, and a SET in the script ends with the connection.
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  // Scripts that end in a SELECT report TUPLES_OK and the others COMMAND_OK, so both count as
  // success. The message belongs to the result and is copied into err before PQclear frees it.
  std::string err =
      PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  return err;
}

// The database is made once for the suite, while each test opens its own client. The tests share
// the seed rows, so they roll their writes back.
class PostgresCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& pg = PostgresServer::Shared();
    // A fresh identifier in the name keeps runs on the same server from colliding.
    db_ = "brume_capture_" + NewID();
    // CREATE DATABASE cannot run inside a transaction block, and PQexec wraps a script of several
    // statements in one, so it is sent alone and the tables follow in a second call.
    ASSERT_EQ(Other(pg.ConnInfo(), "CREATE DATABASE " + db_), "");
    ASSERT_EQ(Other(pg.ConnInfo(db_), R"(
      CREATE TABLE orders (id serial PRIMARY KEY, item text NOT NULL, qty int);
      INSERT INTO orders (item, qty) VALUES ('pen', 1), ('ink', 2);
      CREATE TABLE lines (order_id int, line int, qty int, PRIMARY KEY (line, order_id));
      INSERT INTO lines VALUES (1, 1, 5), (1, 2, 6), (2, 1, 7);
    )"),
              "");
  }

  void SetUp() override {
    auto& pg = PostgresServer::Shared();
    Config cfg = ServerConfig(pg, "postgres", db_);
    cfg.ssl_mode = "disable";
    auto c = OpenPostgres(Context::Background(), nullptr, cfg);
    ASSERT_TRUE(c) << c.error().Message();
    client_ = std::move(*c);
  }

  // Names the suite's own database, so that a second session sees the same tables as client_.
  static std::string Info() { return PostgresServer::Shared().ConnInfo(db_); }

  static std::string db_;
  std::unique_ptr<PgClient> client_;
};
std::string PostgresCapture::db_;

// One script covers three ways of finding rows: keys generated by a serial column, a table reached
// through an alias, and a key of two columns.
TEST_F(PostgresCapture, InsertUpdateAndCompositeKeys) {
  auto tx = client_->BeginWrite(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Message();
  Capture out;
  auto res = CaptureWrite(Context::Background(), *client_, **tx,
                          "INSERT INTO orders (item) VALUES ('a'), ('b'), ('c');"
                          "UPDATE orders AS o SET qty = o.qty * 10 WHERE o.item = 'ink';"
                          "UPDATE lines SET qty = 0 WHERE order_id = 1",
                          nullptr, 10000, out);
  ASSERT_TRUE(res) << res.error().Message();
  // The checks below read the capture after the rollback, so its images must stand on their own
  // without the open transaction.
  ASSERT_TRUE((*tx)->Rollback(Context::Background()));
  ASSERT_EQ(out.statements.size(), 3u);

  const auto& ins = out.statements[0];
  EXPECT_TRUE(ins.undoable) << ins.reason;
  ASSERT_EQ(ins.rows.size(), 3u);
  // Rows come in the order of the VALUES list, so index 2 is 'c'. Its id was generated by the
  // server and must match in key and after-image.
  EXPECT_EQ(ins.rows[2].after->at("item"), Cell("c"));
  EXPECT_EQ(ins.rows[2].key.at("id"), ins.rows[2].after->at("id"));
  EXPECT_EQ(out.results[0].command, "INSERT");
  EXPECT_EQ(out.results[0].rowsAffected, 3);
  // The rows fetched for the capture are not shown as a result set, and the statement text below
  // appears without an added RETURNING.
  EXPECT_TRUE(out.results[0].rows.empty());
  EXPECT_EQ(out.results[0].statement, "INSERT INTO orders (item) VALUES ('a'), ('b'), ('c')");

  const auto& upd = out.statements[1];
  EXPECT_TRUE(upd.undoable) << upd.reason;
  ASSERT_EQ(upd.rows.size(), 1u);
  // The filter matches the one row 'ink' with qty 2, and 2 * 10 gives the 20 in the after-image.
  EXPECT_EQ(upd.rows[0].before->at("qty"), Cell("2"));
  EXPECT_EQ(upd.rows[0].after->at("qty"), Cell("20"));

  const auto& composite = out.statements[2];
  // The columns follow the order in the PRIMARY KEY clause (line, order_id), not their order in
  // the table, where order_id comes first.
  EXPECT_EQ(composite.primaryKey, (std::vector<std::string>{"line", "order_id"}));
  EXPECT_TRUE(composite.undoable) << composite.reason;
  ASSERT_EQ(composite.rows.size(), 2u);
  EXPECT_EQ(composite.rows[0].key.size(), 2u);
}

TEST_F(PostgresCapture, BeforeImagesAreLockedUntilTheTransactionEnds) {
  auto tx = client_->BeginWrite(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Message();
  Capture out;
  ASSERT_TRUE(
      CaptureWrite(Context::Background(), *client_, **tx, "DELETE FROM lines WHERE order_id = 2", nullptr, 10000, out));
  // Another session cannot change the captured row meanwhile.
  std::string blocked = Other(Info(), "SET lock_timeout = '200ms'; UPDATE lines SET qty = 1 WHERE order_id = 2");
  // The first transaction is still open on this same thread, so without lock_timeout the second
  // session would wait forever. After 200 ms the server ends the wait with an error instead.
  EXPECT_NE(blocked.find("lock timeout"), std::string::npos) << blocked;
  ASSERT_TRUE((*tx)->Rollback(Context::Background()));
  // The rollback brings the row back and frees the lock, so the same update now succeeds. It
  // writes 7, the seed value, and leaves the shared table as it was.
  EXPECT_EQ(Other(Info(), "SET lock_timeout = '2s'; UPDATE lines SET qty = 7 WHERE order_id = 2"), "");
}

}  // namespace
}  // namespace brume::db
