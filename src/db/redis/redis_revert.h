// Reverting a recorded Redis write: one plan per key, checked against the state the write
// left, restored with RESTORE ... REPLACE (or DEL) inside one watched transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/capture/capture.h"
#include "db/redis/redis_capture.h"

namespace brume::db {

struct RedisRevertPlan {
  std::string key;
  std::optional<std::string> before_dump;
  int64_t before_pttl = -2;
  std::optional<std::string> after_dump;
  int64_t after_pttl = -2;
  std::optional<RowMap> before_map;
  std::optional<RowMap> after_map;
};

struct RedisRevertCheck {
  std::vector<RevertConflict> conflicts;
  std::vector<StatementChange> statements;
};

Result<std::vector<RedisRevertPlan>> BuildRedisRevertPlans(const std::vector<StatementChange>& recorded);
std::string RedisRevertText(const std::vector<StatementChange>& recorded);
Result<RedisRevertCheck> CheckRedisRevert(const Context& ctx, RedisClient& client,
                                          const std::vector<StatementChange>& recorded);
Result<Capture> ApplyRedisRevert(const Context& ctx, RedisClient& client, const std::vector<StatementChange>& recorded);

}  // namespace brume::db
