/*
 * Runs Redis writes and the undoing of recorded ones. Each Apply and Preview first narrows the
 * generic connection to a Redis client, then hands the stored request or the recorded statements
 * to the capture and revert functions of db. KvWrite::Apply masks secrets in the outcome before
 * passing it on and keeps a copy of the replies under a mutex, which Replies reads later. KvRevert
 * changes no state of its own.
 */
#include "services/write_redis.h"

#include "db/session_manager.h"
#include "rediscmd/secrets.h"

namespace brume::services {

namespace {

// The pointer form of dynamic_cast gives null for a connection of another kind, which becomes
// kErrWrongKind. The returned pointer is borrowed from conn and owns nothing.
Result<db::RedisClient*> RedisOf(db::Conn& conn) {
  auto* client = dynamic_cast<db::RedisClient*>(&conn);
  if (client == nullptr) return Fail(db::kErrWrongKind);
  return client;
}

// The secrets the request's commands carry.
std::vector<std::string> RequestSecrets(const db::RedisWriteRequest& request) {
  std::vector<std::string> out;
  if (auto commands = db::ParseRedisRequest(request)) {
    for (const auto& command : *commands) {
      for (auto& secret : rediscmd::SecretValues(command.args)) out.push_back(std::move(secret));
    }
  }
  return out;
}

// The server quotes a refused command's arguments back in its error: the replies, results
// and reasons that go to the change log, the history and the SQL log keep its secrets masked.
void MaskEchoes(db::RedisCaptureOutcome& outcome, const std::vector<std::string>& secrets) {
  if (secrets.empty()) return;
  for (auto& reply : outcome.replies) reply.error = rediscmd::MaskEchoes(reply.error, secrets);
  for (auto& result : outcome.capture.results) result.error = rediscmd::MaskEchoes(result.error, secrets);
  for (auto& statement : outcome.capture.statements) statement.reason = rediscmd::MaskEchoes(statement.reason, secrets);
  if (outcome.error) {
    std::string masked = rediscmd::MaskEchoes(outcome.error->Message(), secrets);
    // An Error built from text carries only that text, so the original object is replaced only
    // when masking really changed its message.
    if (masked != outcome.error->Message()) outcome.error = Error(masked);
  }
}

}  // namespace

Result<void> KvWrite::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                            db::Capture& out) {
  auto* client = BRUME_TRY(RedisOf(conn));
  auto outcome = db::CaptureRedisWrite(ctx, *client, request_, false,
                                       previewed ? *previewed : std::vector<db::StatementChange>{}, kRedisKeyLimit);
  // Masking has to come before the replies are copied and the capture is moved out, since both
  // hold error text from the server.
  MaskEchoes(outcome, RequestSecrets(request_));
  {
    std::lock_guard lock(mu_);
    replies_ = outcome.replies;
  }
  // Filled before the error check, so that a failed run still hands its capture to the caller.
  out = std::move(outcome.capture);
  if (outcome.error) return Fail(*outcome.error);
  return {};
}

Result<OpPreview> KvWrite::Preview(const Context& ctx, db::Conn& conn) {
  auto* client = BRUME_TRY(RedisOf(conn));
  auto outcome = db::CaptureRedisWrite(ctx, *client, request_, true, {}, kRedisKeyLimit);
  if (outcome.error) return Fail(*outcome.error);
  return OpPreview{std::move(outcome.capture.statements), outcome.capture.plain, {}};
}

std::string KvWrite::Text(db::Conn&) { return db::RedisRequestText(request_); }

std::vector<db::RedisResult> KvWrite::Replies() {
  std::lock_guard lock(mu_);
  return replies_;
}

Result<void> KvRevert::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>*,
                             db::Capture& out) {
  auto* client = BRUME_TRY(RedisOf(conn));
  out = BRUME_TRY(db::ApplyRedisRevert(ctx, *client, statements_));
  return {};
}

Result<OpPreview> KvRevert::Preview(const Context& ctx, db::Conn& conn) {
  auto* client = BRUME_TRY(RedisOf(conn));
  auto check = BRUME_TRY(db::CheckRedisRevert(ctx, *client, statements_));
  // Conflicts are a successful preview with an empty statement list, not an error.
  if (!check.conflicts.empty()) return OpPreview{{}, false, std::move(check.conflicts)};
  return OpPreview{std::move(check.statements), false, {}};
}

std::string KvRevert::Text(db::Conn&) { return db::RedisRevertText(statements_); }

}  // namespace brume::services
