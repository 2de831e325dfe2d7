#include "services/write_redis.h"

#include "db/session_manager.h"

namespace brume::services {

namespace {

Result<db::RedisClient*> RedisOf(db::Conn& conn) {
  auto* client = dynamic_cast<db::RedisClient*>(&conn);
  if (client == nullptr) return Fail(db::ErrWrongKind);
  return client;
}

}  // namespace

Result<void> kvWrite::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                            db::Capture& out) {
  auto* client = BRUME_TRY(RedisOf(conn));
  auto outcome = db::CaptureRedisWrite(ctx, *client, request_, false,
                                       previewed ? *previewed : std::vector<db::StatementChange>{}, kRedisKeyLimit);
  {
    std::lock_guard lock(mu_);
    replies_ = outcome.replies;
  }
  out = std::move(outcome.capture);
  if (outcome.error) return Fail(*outcome.error);
  return {};
}

Result<opPreview> kvWrite::Preview(const Context& ctx, db::Conn& conn) {
  auto* client = BRUME_TRY(RedisOf(conn));
  auto outcome = db::CaptureRedisWrite(ctx, *client, request_, true, {}, kRedisKeyLimit);
  if (outcome.error) return Fail(*outcome.error);
  return opPreview{std::move(outcome.capture.statements), outcome.capture.plain, {}};
}

std::string kvWrite::Text(db::Conn&) { return db::RedisRequestText(request_); }

std::vector<db::RedisResult> kvWrite::Replies() {
  std::lock_guard lock(mu_);
  return replies_;
}

Result<void> kvRevert::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>*,
                             db::Capture& out) {
  auto* client = BRUME_TRY(RedisOf(conn));
  out = BRUME_TRY(db::ApplyRedisRevert(ctx, *client, statements_));
  return {};
}

Result<opPreview> kvRevert::Preview(const Context& ctx, db::Conn& conn) {
  auto* client = BRUME_TRY(RedisOf(conn));
  auto check = BRUME_TRY(db::CheckRedisRevert(ctx, *client, statements_));
  if (!check.conflicts.empty()) return opPreview{{}, false, std::move(check.conflicts)};
  return opPreview{std::move(check.statements), false, {}};
}

std::string kvRevert::Text(db::Conn&) { return db::RedisRevertText(statements_); }

}  // namespace brume::services
