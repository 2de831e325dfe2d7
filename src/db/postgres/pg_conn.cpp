/*
 * Opens PostgreSQL connections and runs statements over libpq without blocking on the socket, so a
 * wait can be interrupted. Connect tries its parameter sets in turn, and Run sends a statement,
 * then hands rows and results to a PgHandler as they arrive. WaitIO serves both: it polls the
 * socket together with an eventfd that Interrupt writes to. The flags spoiled_ and grown_, set
 * along the way, make Healthy reject a connection afterwards. PgQuery and PgExec wrap Run with a
 * handler that gathers the outcome in memory.
 */
#include "db/postgres/pg_conn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/memory.h"
#include "db/conn_interrupt.h"

namespace brume::db {
namespace {

constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  return v ? v : "";
}

// Reading an eventfd resets its counter, so the next read fails and ends the loop. This relies on
// EFD_NONBLOCK; a blocking descriptor would hang here.
void DrainFd(int fd) {
  uint64_t value;
  while (read(fd, &value, sizeof value) > 0) {
  }
}

}  // namespace

// An SQLSTATE marks an error as coming from the server. Errors libpq raises itself carry none, so
// their whole message text is used instead. A null result gives a default PgError.
PgError ErrorOf(const PGresult* result) {
  PgError e;
  if (!result) return e;
  e.severity = Field(result, PG_DIAG_SEVERITY);
  e.message = Field(result, PG_DIAG_MESSAGE_PRIMARY);
  e.detail = Field(result, PG_DIAG_MESSAGE_DETAIL);
  e.hint = Field(result, PG_DIAG_MESSAGE_HINT);
  e.code = Field(result, PG_DIAG_SQLSTATE);
  std::string pos = Field(result, PG_DIAG_STATEMENT_POSITION);
  std::from_chars(pos.data(), pos.data() + pos.size(), e.position);
  e.server = !e.code.empty();
  if (!e.server) e.message = TrimEnd(PQresultErrorMessage(result));
  return e;
}

std::string FormatPGError(const PgError& e) {
  if (!e.server) return e.message;
  std::string out = e.severity + ": " + e.message;
  if (!e.detail.empty()) out += "\nDETAIL: " + e.detail;
  if (!e.hint.empty()) out += "\nHINT: " + e.hint;
  if (e.position > 0) out += fmt::format("\nPOSITION: {}", e.position);
  return out;
}

// One-line form without detail or hint, for example "ERROR: division by zero (SQLSTATE 22012)".
std::string LibraryText(const PgError& e) {
  if (!e.server) return e.message;
  return fmt::format("{}: {} (SQLSTATE {})", e.severity, e.message, e.code);
}

PgConn::PgConn(PGconn* conn) : conn_(conn), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PgConn::~PgConn() {
  if (conn_) PQfinish(conn_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

// Touches only the eventfd, not the PGconn, so it can run while another thread is inside WaitIO.
// The wake carries no reason: the woken loop has to look at its context.
void PgConn::Interrupt() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);  // a full counter already wakes the waiter
}

bool PgConn::Healthy() const {
  // An open transaction or an unfinished statement also counts as unhealthy, since the next user
  // would inherit it.
  if (spoiled_ || grown_ || PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE)
    return false;
  // A server that closed an idle connection shows as a readable socket: first its FATAL
  // message, which libpq takes for a notice, then the end of the stream, which one more
  // read finds. Reads go on while the socket has something (a few rounds at most).
  for (int round = 0; round < 8; round++) {
    pollfd p{PQsocket(conn_), POLLIN, 0};
    // The zero timeout keeps this check from blocking; a silent socket is the normal idle state.
    if (poll(&p, 1, 0) <= 0) return true;
    if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK || spoiled_) return false;
    while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
  }
  return PQstatus(conn_) == CONNECTION_OK;
}

// Returns on socket readiness, a wake, the deadline or a signal, and only a wake is told apart,
// through woke. Callers therefore loop and check their own conditions again.
Result<void> PgConn::WaitIO(short events, const Context& ctx, bool* woke, Clock::time_point give_up) {
  // The socket is asked for on each call because libpq may switch to another one while connecting,
  // for instance when it moves on to the next address.
  pollfd fds[2] = {{PQsocket(conn_), events, 0}, {wake_fd_, POLLIN, 0}};
  int timeout = -1;
  if (give_up != Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
    // A negative timeout makes poll wait forever, so a deadline passed 30 ms ago must become 0,
    // not -30.
    timeout = static_cast<int>(std::max<int64_t>(0, left));
  }
  int n = poll(fds, 2, timeout);
  if (n < 0 && errno != EINTR) return Failf("poll: {}", std::strerror(errno));
  *woke = n > 0 && (fds[1].revents & POLLIN);
  if (*woke) DrainFd(wake_fd_);
  return {};
}

Result<std::shared_ptr<PgConn>> PgConn::Connect(const Context& ctx, const std::vector<PgParams>& attempts,
                                                Clock::duration timeout) {
  std::optional<Error> first_error;
  // Each attempt gets the full timeout. A cancelled context ends the series at once; otherwise the
  // next attempt follows, and if all fail the first error is the one reported.
  for (const auto& params : attempts) {
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : params) {
      keys.push_back(k.c_str());
      values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* raw = PQconnectStartParams(keys.data(), values.data(), 0);
    if (!raw) return Fail("out of memory");
    // From here the PgConn owns raw, so a failed attempt is closed when conn goes out of scope.
    std::shared_ptr<PgConn> conn(new PgConn(raw));
    InterruptGuard guard(ctx, conn);
    auto give_up = Clock::now() + timeout;
    Result<void> outcome;
    if (PQstatus(raw) == CONNECTION_BAD) {
      outcome = Fail(TrimEnd(PQerrorMessage(raw)));
    } else {
      // libpq requires the first wait to be for writing, before PQconnectPoll has been called at
      // all.
      PostgresPollingStatusType state = PGRES_POLLING_WRITING;
      for (;;) {
        if (state == PGRES_POLLING_OK) break;
        if (state == PGRES_POLLING_FAILED) {
          outcome = Fail(TrimEnd(PQerrorMessage(raw)));
          break;
        }
        if (ctx.Done()) {
          outcome = Fail(ctx.Err().error());
          break;
        }
        if (Clock::now() >= give_up) {
          outcome = Fail("timeout expired");
          break;
        }
        bool woke = false;
        short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        if (auto waited = conn->WaitIO(events, ctx, &woke, give_up); !waited) {
          outcome = waited;
          break;
        }
        // A wake says nothing about the socket, so PQconnectPoll is skipped and the context is
        // checked again.
        if (woke) continue;
        state = PQconnectPoll(raw);
      }
    }
    if (outcome) {
      // Server notices are not printed anywhere. A FATAL one arriving while the connection
      // is idle (pg_terminate_backend, a server shutdown) means it is about to end.
      PQsetNoticeReceiver(
          raw,
          [](void* self, const PGresult* notice) {
            // The plain severity field is translated according to the server's lc_messages; this
            // one stays in English and can be compared.
            const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity && (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC")) {
              static_cast<PgConn*>(self)->spoiled_ = true;
            }
          },
          conn.get());
      return conn;
    }
    if (ctx.Done()) return Fail(outcome.error());
    if (!first_error) first_error = outcome.error();
  }
  if (!first_error) return Fail("no connection attempt");
  return Fail(*first_error);
}

// PQcancel blocks on a connection of its own, so it runs on a detached thread and is waited for at
// most 2 seconds. The thread frees the cancel object and shares the promise, so both outlive an
// early return. True means the request was delivered, not that the statement has stopped.
bool PgConn::SendCancel() {
  PGcancel* cancel = PQgetCancel(conn_);
  if (!cancel) return false;
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  std::thread([cancel, done] {
    char buf[256];
    bool ok = PQcancel(cancel, buf, sizeof buf) == 1;
    PQfreeCancel(cancel);
    done->set_value(ok);
  }).detach();
  if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return false;
  return answer.get();
}

// Success means the exchange with the server completed. SQL errors do not fail Run; they reach the
// handler's End as results. Null params use the simple protocol, which accepts several statements
// in one text, while a parameter list, even an empty one, allows just one.
Result<void> PgConn::Run(const Context& ctx, std::string_view sql, const std::vector<Cell>* params, PgHandler& h) {
  if (ctx.Done()) return Fail(ctx.Err().error());
  // Clears a wake left over from earlier use. Doing this after the guard is set up could swallow a
  // wake meant for this run.
  DrainFd(wake_fd_);
  InterruptGuard guard(ctx, shared_from_this());
  std::string text(sql);
  size_t sending = text.size();
  if (params != nullptr) {
    for (const auto& p : *params) sending += p ? p->size() : 0;
  }
  if (sending >= kLargeAllocation) grown_ = true;
  int sent;
  if (params == nullptr) {
    sent = PQsendQuery(conn_, text.c_str());
  } else {
    std::vector<const char*> values;
    // A null pointer sends SQL NULL. The pointers refer into params, which must stay alive until
    // the send returns.
    for (const auto& p : *params) values.push_back(p ? p->c_str() : nullptr);
    sent = PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0);
  }
  if (!sent) {
    spoiled_ = true;
    return Fail(TrimEnd(PQerrorMessage(conn_)));
  }
  // Must come right after sending and before the first PQgetResult; otherwise libpq buffers the
  // entire result in memory.
  PQsetSingleRowMode(conn_);

  bool cancel_sent = false;
  bool ctx_cancelled = false;
  bool in_rows = false;
  auto give_up = Clock::time_point::max();
  // Shared by the handler's row limit and context cancellation, and sent once at most. The loop
  // then keeps reading, so that the statement can end properly and leave the connection usable,
  // for up to 5 seconds.
  auto cancel = [&] {
    if (cancel_sent) return;
    cancel_sent = true;
    if (!SendCancel()) spoiled_ = true;  // the request may still arrive later
    give_up = Clock::now() + std::chrono::seconds(5);
  };

  for (;;) {
    while (!PQisBusy(conn_)) {
      PGresult* r = PQgetResult(conn_);
      if (!r) {
        // After a context cancellation the connection is not reused, even though the statement has
        // ended. A stop requested by the handler leaves it usable if the cancel request was
        // delivered.
        if (ctx_cancelled) spoiled_ = true;
        return {};
      }
      switch (PQresultStatus(r)) {
        case PGRES_SINGLE_TUPLE:
          if (!in_rows) {
            h.Fields(r);
            in_rows = true;
          }
          // Rows already received or in transit still arrive after kCancel, so a handler must cope
          // with further Row calls.
          if (h.Row(r) == PgHandler::Next::kCancel) cancel();
          break;
        case PGRES_TUPLES_OK:
          // In single-row mode a closing result without rows follows the last row. Three rows give
          // Fields, three Row calls and End; an empty result gives Fields and End.
          if (!in_rows) h.Fields(r);
          in_rows = false;
          h.End(r);
          break;
        // Ending the copy with a message makes the server fail the command. Without it PQgetResult
        // would keep returning the same copy state.
        case PGRES_COPY_IN: PQputCopyEnd(conn_, "COPY FROM STDIN is not supported here"); break;
        case PGRES_COPY_OUT: {
          // Read and dropped; the command's own result follows.
          char* buf = nullptr;
          int got;
          while ((got = PQgetCopyData(conn_, &buf, 0)) > 0) PQfreemem(buf);
          if (got == -2) spoiled_ = true;
          break;
        }
        default:
          in_rows = false;
          h.End(r);
          break;
      }
      PQclear(r);
    }
    bool woke = false;
    BRUME_CHECK(WaitIO(POLLIN, ctx, &woke, give_up));
    if (woke && ctx.Done() && !ctx_cancelled) {
      ctx_cancelled = true;
      cancel();
    }
    if (give_up != Clock::time_point::max() && Clock::now() >= give_up) {
      // The server did not stop in time: the connection is given up.
      spoiled_ = true;
      return Fail(ctx.Done() ? ctx.Err().error() : Error("canceling statement timed out"));
    }
    if (!PQconsumeInput(conn_)) {
      spoiled_ = true;
      return Fail(TrimEnd(PQerrorMessage(conn_)));
    }
  }
}

// Reads row 0 only, as single-row mode delivers one row per result. SQL NULL becomes an empty
// optional, distinct from an empty string.
Cell PgCell(const PGresult* r, int i) {
  if (PQgetisnull(r, 0, i)) return std::nullopt;
  int len = PQgetlength(r, 0, i);
  const char* v = PQgetvalue(r, 0, i);
  if (PQftype(r, i) == kBoolOid && len == 1) return std::string(v[0] == 't' ? "true" : "false");
  // Bytes always show as hex, also under bytea_output = 'escape'.
  if (PQftype(r, i) == kByteaOid && !(len >= 2 && v[0] == '\\' && v[1] == 'x')) {
    size_t n = 0;
    if (unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n)) {
      std::string hex = "\\x" + HexEncode(std::string_view(reinterpret_cast<const char*>(raw), n));
      PQfreemem(raw);
      return hex;
    }
  }
  return std::string(v, len);
}

Row PgRow(const PGresult* r) {
  Row row;
  int n = PQnfields(r);
  row.reserve(n);
  for (int i = 0; i < n; i++) row.push_back(PgCell(r, i));
  return row;
}

namespace {

// Collects the rows of the last result with fields; keeps the last error.
class CollectHandler final : public PgHandler {
 public:
  void Fields(const PGresult* r) override {
    out.columns.clear();
    out.rows.clear();
    for (int i = 0; i < PQnfields(r); i++) out.columns.push_back(Column{PQfname(r, i), "", false, true});
  }
  Next Row(const PGresult* r) override {
    out.rows.push_back(PgRow(r));
    return Next::kContinue;
  }
  void End(const PGresult* r) override {
    auto status = PQresultStatus(r);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
      // With several errors the first one is kept.
      if (!error) error = ErrorOf(r);
    } else if (status == PGRES_COMMAND_OK) {
      tag = PQcmdStatus(const_cast<PGresult*>(r));
      const char* tuples = PQcmdTuples(const_cast<PGresult*>(r));
      affected = 0;
      // Commands without a row count give an empty string and leave 0. "UPDATE 3" gives 3, and a
      // later CREATE TABLE in the same text sets it back to 0.
      if (tuples && *tuples) std::from_chars(tuples, tuples + std::strlen(tuples), affected);
    }
  }

  QueryRows out;
  std::optional<PgError> error;
  int64_t affected = 0;
  std::string tag;
};

}  // namespace

Result<QueryRows> PgQuery(const Context& ctx, PgConn& conn, std::string_view sql, const std::vector<Cell>& params) {
  CollectHandler h;
  BRUME_CHECK(conn.Run(ctx, sql, &params, h));
  if (h.error) return Fail(LibraryText(*h.error));
  return std::move(h.out);
}

Result<int64_t> PgExec(const Context& ctx, PgConn& conn, std::string_view sql, const std::vector<Cell>& params,
                       std::string* tag) {
  CollectHandler h;
  // Without parameters the simple protocol is chosen, so sql may hold several statements; the
  // count and tag are then those of the last command that returned no rows.
  BRUME_CHECK(conn.Run(ctx, sql, params.empty() ? nullptr : &params, h));
  if (h.error) return Fail(LibraryText(*h.error));
  if (tag) *tag = h.tag;
  return h.affected;
}

}  // namespace brume::db
