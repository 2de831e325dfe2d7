// One libpq connection driven asynchronously, so that a cancelled context (or a row limit)
// can stop the server's work with a cancel request while results are being read.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "base/context.h"
#include "base/error.h"
#include "db/client.h"
#include "db/driver.h"

namespace brume::db {

// Connection keywords and values of one connection attempt (libpq's own names).
using PgParams = std::vector<std::pair<std::string, std::string>>;

// A server error with its fields, or a client-side failure (code empty).
struct PgError {
  std::string severity;
  std::string message;
  std::string detail;
  std::string hint;
  int position = 0;
  std::string code;  // SQLSTATE
  bool server = false;
};
PgError ErrorOf(const PGresult* result);
// severity: message, then DETAIL, HINT and POSITION lines; a client error's own text.
std::string FormatPGError(const PgError& error);
// The library's own one-line form, for catalogue reads and table pages.
std::string LibraryText(const PgError& error);

// Receives what the server answers to one sent text, result by result.
class PgHandler {
 public:
  enum class Next { kContinue, kCancel };
  virtual ~PgHandler() = default;
  // The field descriptions, before the first row of a result with fields.
  virtual void Fields(const PGresult* result) {}
  // One row (single-row mode). kCancel sends the server a cancel request once.
  virtual Next Row(const PGresult* result) { return Next::kContinue; }
  // The end of one result: its status, command tag or error.
  virtual void End(const PGresult* result) {}
};

class PgConn : public Interruptible, public std::enable_shared_from_this<PgConn> {
 public:
  ~PgConn() override;
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  // Tries the attempts in order, each for at most timeout; the first attempt's error is
  // returned when all fail.
  static Result<std::shared_ptr<PgConn>> Connect(const Context& ctx, const std::vector<PgParams>& attempts,
                                                 Clock::duration timeout);

  // Wakes a running Run so that it sends a cancel request (thread-safe, non-blocking).
  void Interrupt() override;
  // Reusable: connected, outside a transaction block, no cancel left in doubt and no large
  // buffer held.
  bool Healthy() const;
  // The connection to the server is gone.
  bool Lost() const { return PQstatus(conn_) == CONNECTION_BAD; }
  // The transaction status after the last completed exchange.
  PGTransactionStatusType TxStatus() const { return PQtransactionStatus(conn_); }
  PGconn* Raw() const { return conn_; }
  // Marks the connection as not to be reused.
  void Spoil() { spoiled_ = true; }

  // Sends sql (simple protocol when params is null, else the extended protocol with text
  // parameters and text results) and hands every result to h in single-row mode.
  // Fails only when the exchange itself fails (connection lost); server errors reach
  // h.end. A cancelled ctx sends a cancel request and reads on until the server answers.
  Result<void> Run(const Context& ctx, std::string_view sql, const std::vector<Cell>* params, PgHandler& h);

  // Sends a cancel request for the running statement, waiting at most 2 seconds.
  // False when it could not be confirmed.
  [[nodiscard]] bool SendCancel();

 private:
  explicit PgConn(PGconn* conn);
  Result<void> WaitIO(short events, const Context& ctx, bool* woke, Clock::time_point give_up);

  PGconn* conn_;
  int wake_fd_ = -1;  // eventfd written by Interrupt
  std::atomic<bool> spoiled_{false};
  // libpq keeps its output buffer at the largest text sent for the connection's life: one
  // that sent a large text is closed rather than kept idle in the pool.
  bool grown_ = false;
};

// Convenience reads over one connection (catalogue queries): text parameters $1, $2 ...
// Server errors are returned with libpq's message text.
Result<QueryRows> PgQuery(const Context& ctx, PgConn& conn, std::string_view sql, const std::vector<Cell>& params = {});
// Without parameters the simple protocol is used; *tag receives the last command tag.
Result<int64_t> PgExec(const Context& ctx, PgConn& conn, std::string_view sql, const std::vector<Cell>& params = {},
                       std::string* tag = nullptr);
// The cell of one value of a single-row result: NULL absent, booleans "true"/"false".
Cell PgCell(const PGresult* result, int column);
// Every cell of a single-row result, in one allocation.
Row PgRow(const PGresult* result);

}  // namespace brume::db
