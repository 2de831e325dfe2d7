/*
 * Binds the Redis records to their JSON names in both directions, one field list for each record.
 * The lists decide what the interface sees, so renaming a string here changes the wire format
 * while renaming a member does not. RedisResult also has a hand-written streaming writer that
 * repeats its list.
 */
#include "db/redis/redis_json.h"

namespace brume::db {

BRUME_JSON_FIELDS(RedisKeySummary, Field("key", &R::key), Field("type", &R::type), Field("ttlMs", &R::ttl_ms))
BRUME_JSON_FIELDS(RedisScanPage, Field("keys", &R::keys), Field("cursor", &R::cursor), Field("total", &R::total))
BRUME_JSON_FIELDS(RedisKV, Field("key", &R::key), Field("value", &R::value))
BRUME_JSON_FIELDS(RedisZMember, Field("member", &R::member), Field("score", &R::score))
BRUME_JSON_FIELDS(RedisStreamEntry, Field("id", &R::id), Field("fields", &R::fields))
BRUME_JSON_FIELDS(RedisKeyDetail, Field("key", &R::key), Field("type", &R::type), Field("ttlMs", &R::ttl_ms),
                  Field("memoryBytes", &R::memory_bytes), Field("encoding", &R::encoding), Field("length", &R::length),
                  Field("truncated", &R::truncated), Field("stringVal", &R::string_val),
                  Field("isBinary", &R::is_binary), Field("hexVal", &R::hex_val), Field("hash", &R::hash),
                  Field("list", &R::list), Field("set", &R::set), Field("zset", &R::z_set), Field("stream", &R::stream))
BRUME_JSON_FIELDS(RedisCommandDoc, Field("name", &R::name), Field("summary", &R::summary), Field("group", &R::group))
BRUME_JSON_FIELDS(RedisResult, Field("command", &R::command), Field("value", &R::value), Field("error", &R::error),
                  Field("durationMs", &R::duration_ms), Field("lines", &R::lines), Field("items", &R::items))
void WriteJson(JsonWriter& w, const RedisResult& v) {
  // Names and values alternate, in alphabetical order of the names rather than the order of the
  // list above. A field added to that list has to be added here by hand as well, or the streamed
  // answer lacks it.
  WriteObject(w, "command", v.command, "durationMs", v.duration_ms, "error", v.error, "items", v.items, "lines",
              v.lines, "value", v.value);
}

// An empty "expect" is left out of the written request instead of appearing as an empty value.
BRUME_JSON_FIELDS(RedisExpect, Field("read", &R::read), Field("value", &R::value))
BRUME_JSON_FIELDS(RedisWriteRequest, Field("script", &R::script), Field("commands", &R::commands),
                  OmitIfEmpty("expect", &R::expect))

}  // namespace brume::db
