// Capture of Redis writes: plan which commands write and which keys they touch, preview
// from key snapshots, apply under WATCH/MULTI/EXEC with the after-state read in the same
// transaction, and keep DUMP/PTTL restore data so a change can be reverted.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/capture/capture.h"
#include "db/redis/redis_client.h"

namespace brume::db {

// What an apply or revert answers when the keys changed since the preview read them.
inline constexpr std::string_view kRedisStalePreview =
    "brume:stale-preview Data changed since you previewed it \u2014 review again";

// A value a key editor loaded: the write applies only while the read still gives it.
struct RedisExpect {
  std::vector<std::string> read;     // HGET key field, LINDEX key index, GET key or PTTL key
  std::optional<std::string> value;  // the reply as loaded, none for nil; PTTL: milliseconds
};

struct RedisWriteRequest {
  std::string script;
  std::vector<std::vector<std::string>> commands;  // wins over Script when not empty
  std::vector<RedisExpect> expect;
};

struct RedisKeySnap {
  bool exists = false;
  std::string type = "none";
  int64_t pttl = -2;
  std::string value;
  std::optional<std::string> dump;  // base64
  bool too_large = false;
  bool dump_failed = false;  // the key exists but DUMP refused it: it cannot be restored
};

struct RedisRestorePayload {
  std::optional<std::string> before_dump;
  int64_t before_pttl = -2;
  std::optional<std::string> after_dump;
  int64_t after_pttl = 0;
};

struct RedisCaptureOutcome {
  Capture capture;
  std::vector<RedisResult> replies;
  std::optional<Error> error;
};

// Sends a pipeline on some connection (the shared client or a watched one).
using RedisSender = std::function<Result<std::vector<rediscmd::Reply>>(const std::vector<Cmd>&)>;

// The request as text for logs and the change log, secrets masked.
std::string RedisRequestText(const RedisWriteRequest& request);
Result<std::vector<rediscmd::Command>> ParseRedisRequest(const RedisWriteRequest& request);

RedisCaptureOutcome CaptureRedisWrite(const Context& ctx, RedisClient& client, const RedisWriteRequest& request,
                                      bool preview, const std::vector<StatementChange>& previewed, int key_limit);

Result<std::map<std::string, RedisKeySnap>> SnapshotKeys(const Context& ctx, RedisClient& client,
                                                         const RedisSender& send, const std::vector<std::string>& keys);
std::string PreviewKeyValue(const Context& ctx, RedisClient& client, const std::string& key, const std::string& type);
std::string FormatTTLDisplay(int64_t ms);
std::optional<RowMap> SnapToDisplayMap(const RedisKeySnap& snap);
std::string EncodeRestore(const RedisRestorePayload& payload);
Result<RedisRestorePayload> DecodeRestore(std::string_view text);

inline constexpr size_t kMaxDumpBytes = 10485760;

}  // namespace brume::db
