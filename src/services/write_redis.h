// The reviewed writes of Redis connections: a console script or editor commands (KvWrite) and
// the undoing of a recorded Redis change (KvRevert).
#pragma once

#include <mutex>
#include <vector>

#include "db/redis/redis_capture.h"
#include "db/redis/redis_revert.h"
#include "services/write_pipeline.h"

namespace brume::services {

inline constexpr int kRedisKeyLimit = 5000;

class KvWrite final : public WriteOp {
 public:
  explicit KvWrite(db::RedisWriteRequest request) : request_(std::move(request)) {}

  Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                     db::Capture& out) override;
  Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) override;
  std::string Text(db::Conn& conn) override;
  // The replies of the last Apply, one per write command (also after a failure).
  std::vector<db::RedisResult> Replies();

 private:
  const db::RedisWriteRequest request_;
  std::mutex mu_;
  // Guarded by mu_:
  std::vector<db::RedisResult> replies_;
};

class KvRevert final : public WriteOp {
 public:
  explicit KvRevert(std::vector<db::StatementChange> statements) : statements_(std::move(statements)) {}

  Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                     db::Capture& out) override;
  Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) override;
  std::string Text(db::Conn& conn) override;

 private:
  const std::vector<db::StatementChange> statements_;
};

}  // namespace brume::services
