// The JSON of the Redis records that travel to and from the interface (keys in camel case).
#pragma once

#include "base/json.h"
#include "base/json_writer.h"
#include "db/redis/redis_capture.h"
#include "db/redis/redis_client.h"

namespace brume::db {

void to_json(Json& j, const RedisKeySummary& v);
void from_json(const Json& j, RedisKeySummary& v);
void to_json(Json& j, const RedisScanPage& v);
void from_json(const Json& j, RedisScanPage& v);
void to_json(Json& j, const RedisKV& v);
void from_json(const Json& j, RedisKV& v);
void to_json(Json& j, const RedisZMember& v);
void from_json(const Json& j, RedisZMember& v);
void to_json(Json& j, const RedisStreamEntry& v);
void from_json(const Json& j, RedisStreamEntry& v);
void to_json(Json& j, const RedisKeyDetail& v);
void from_json(const Json& j, RedisKeyDetail& v);
void to_json(Json& j, const RedisCommandDoc& v);
void from_json(const Json& j, RedisCommandDoc& v);
void to_json(Json& j, const RedisResult& v);
void from_json(const Json& j, RedisResult& v);
// A console reply may be megabytes of text: written straight into the answer.
void WriteJson(JsonWriter& w, const RedisResult& v);
void to_json(Json& j, const RedisExpect& v);
void from_json(const Json& j, RedisExpect& v);
void to_json(Json& j, const RedisWriteRequest& v);
void from_json(const Json& j, RedisWriteRequest& v);

}  // namespace brume::db
