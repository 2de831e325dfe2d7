/*
 * Opens PostgreSQL connections and runs statements through libpq's asynchronous calls, so that a
 * cancelled context is noticed while the network is slow. A connection is first stepped through
 * its handshake, then switched to non-blocking mode, which the statement code depends on for
 * flushing. Both stages sleep in one helper that polls the socket in short slices and checks the
 * context between them. A statement has no time limit of its own; the context is what ends it
 * early.
 */
#include "engines/pgconn.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/encoding.h"

namespace brume::engines {

namespace {

constexpr auto kConnectLimit = std::chrono::seconds(3);
// Upper bound on one poll, and so roughly the longest delay before a cancelled context is seen.
constexpr int kSliceMs = 50;

std::string PgError(PGconn* conn) { return std::string(TrimSpace(PQerrorMessage(conn))); }

// Waits until the socket is ready for the given events, the deadline passes or ctx ends.
Result<void> WaitSocket(const Context& ctx, int fd, short events, Clock::time_point deadline) {
  for (;;) {
    BRUME_CHECK(ctx.Err());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline of time_point::max() never gets here, which is how PgExec waits with no limit.
    if (left <= 0) return Fail("timeout");
    pollfd p{.fd = fd, .events = events};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left, kSliceMs)));
    if (rc > 0) return {};
    // EINTR and a slice that runs out (rc 0) both go round again, rechecking the context and the
    // time left.
    if (rc < 0 && errno != EINTR) return Failf("poll: {}", std::strerror(errno));
  }
}

}  // namespace

Result<PgConn> PgConnect(const Context& ctx, const Credentials& creds, const std::string& database) {
  BRUME_CHECK(ctx.Err());
  std::string port = std::to_string(creds.port);
  // Keys and values pair up by index and both end in a null pointer, so an entry must be added to
  // both arrays at the same position.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "gssencmode", "connect_timeout",
                        nullptr};
  const char* values[] = {"127.0.0.1",      port.c_str(), creds.user.c_str(), creds.password.c_str(),
                          database.c_str(), "disable",    "disable",          "3",
                          nullptr};
  PgConn conn(PQconnectStartParams(keys, values, 0));
  if (!conn) return Fail("connect: out of memory");
  if (PQstatus(conn.get()) == CONNECTION_BAD) return Fail(PgError(conn.get()));

  // libpq ignores connect_timeout when the caller drives PQconnectPoll, so this deadline enforces
  // the limit.
  auto deadline = Clock::now() + kConnectLimit;
  if (auto ctx_deadline = ctx.Deadline()) deadline = std::min(deadline, *ctx_deadline);
  // libpq asks for the first wait to be for writing, before PQconnectPoll has been called.
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  for (;;) {
    if (status == PGRES_POLLING_OK) break;
    if (status == PGRES_POLLING_FAILED) return Fail(PgError(conn.get()));
    short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    // The socket is fetched on each pass because libpq may replace it during the handshake.
    auto waited = WaitSocket(ctx, PQsocket(conn.get()), events, deadline);
    if (!waited) {
      if (ctx.Done()) return Fail(ctx.Err().error());
      return Failf("connect to 127.0.0.1:{}: timeout", creds.port);
    }
    status = PQconnectPoll(conn.get());
  }
  PQsetnonblocking(conn.get(), 1);
  return conn;
}

Result<PgResult> PgExec(const Context& ctx, PGconn* conn, const std::string& sql,
                        const std::vector<std::string>& params) {
  BRUME_CHECK(ctx.Err());
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  // Without parameters the simple protocol is used; with them, values travel apart from the SQL
  // and need no quoting.
  int sent = params.empty() ? PQsendQuery(conn, sql.c_str())
                            : PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                values.data(), nullptr, nullptr, 0);
  if (!sent) return Fail(PgError(conn));
  while (PQflush(conn) > 0) {
    auto waited = WaitSocket(ctx, PQsocket(conn), POLLOUT, Clock::time_point::max());
    if (!waited) return Fail(waited.error());
  }
  bool cancelled = false;
  while (PQisBusy(conn)) {
    auto waited = WaitSocket(ctx, PQsocket(conn), POLLIN, Clock::time_point::max());
    // Runs once, when the context ends during the wait. The cancel is only a request, so the loop
    // goes on reading.
    if (!waited && !cancelled && ctx.Done()) {
      // Ask the server to give up, then keep reading until it has.
      if (PGcancel* cancel = PQgetCancel(conn)) {
        char buf[256];
        PQcancel(cancel, buf, sizeof buf);
        PQfreeCancel(cancel);
      }
      cancelled = true;
      continue;
    }
    if (!waited && !ctx.Done()) return Fail(waited.error());
    // Reached only after the cancel: the ended context makes the wait above fail at once, so up to
    // 5 seconds are allowed for each further read.
    if (!waited) {
      // Still busy after the cancel: wait without the context.
      auto again = WaitSocket(Context::Background(), PQsocket(conn), POLLIN, Clock::now() + std::chrono::seconds(5));
      if (!again) return Fail(ctx.Err().error());
    }
    if (!PQconsumeInput(conn)) return Fail(PgError(conn));
  }
  PgResult first;
  std::string error;
  // libpq accepts no new statement until PQgetResult has returned null, and callers reuse the
  // connection.
  while (PGresult* r = PQgetResult(conn)) {
    PgResult result(r);
    auto status = PQresultStatus(r);
    if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && error.empty()) {
      error = std::string(TrimSpace(PQresultErrorMessage(r)));
    }
    if (!first) first = std::move(result);
  }
  // Comes first so that the caller sees the context's error and not the server's message about the
  // cancelled statement.
  if (cancelled) return Fail(ctx.Err().error());
  if (!error.empty()) return Fail(error);
  return first;
}

}  // namespace brume::engines
