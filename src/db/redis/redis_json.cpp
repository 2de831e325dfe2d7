#include "db/redis/redis_json.h"

namespace brume::db {

BRUME_JSON_FIELDS(RedisKeySummary, Field("key", &R::Key), Field("type", &R::Type), Field("ttlMs", &R::TTLMs))
BRUME_JSON_FIELDS(RedisScanPage, Field("keys", &R::Keys), Field("cursor", &R::Cursor), Field("total", &R::Total))
BRUME_JSON_FIELDS(RedisKV, Field("key", &R::Key), Field("value", &R::Value))
BRUME_JSON_FIELDS(RedisZMember, Field("member", &R::Member), Field("score", &R::Score))
BRUME_JSON_FIELDS(RedisStreamEntry, Field("id", &R::ID), Field("fields", &R::Fields))
BRUME_JSON_FIELDS(RedisKeyDetail, Field("key", &R::Key), Field("type", &R::Type), Field("ttlMs", &R::TTLMs),
                  Field("memoryBytes", &R::MemoryBytes), Field("encoding", &R::Encoding), Field("length", &R::Length),
                  Field("truncated", &R::Truncated), Field("stringVal", &R::StringVal),
                  Field("isBinary", &R::IsBinary), Field("hexVal", &R::HexVal), Field("hash", &R::Hash),
                  Field("list", &R::List), Field("set", &R::Set), Field("zset", &R::ZSet),
                  Field("stream", &R::Stream))
BRUME_JSON_FIELDS(RedisCommandDoc, Field("name", &R::Name), Field("summary", &R::Summary), Field("group", &R::Group))
BRUME_JSON_FIELDS(RedisResult, Field("command", &R::Command), Field("value", &R::Value), Field("error", &R::Error),
                  Field("durationMs", &R::DurationMs))
void WriteJson(JsonWriter& w, const RedisResult& v) {
  WriteObject(w, "command", v.Command, "durationMs", v.DurationMs, "error", v.Error, "value", v.Value);
}

BRUME_JSON_FIELDS(RedisExpect, Field("read", &R::Read), Field("value", &R::Value))
BRUME_JSON_FIELDS(RedisWriteRequest, Field("script", &R::Script), Field("commands", &R::Commands),
                  OmitIfEmpty("expect", &R::Expect))

}  // namespace brume::db
