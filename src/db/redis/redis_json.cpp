#include "db/redis/redis_json.h"

namespace brume::db {
namespace {

template <typename T>
void Get(const Json& j, const char* name, T& out) {
  if (auto it = j.find(name); it != j.end() && !it->is_null()) it->get_to(out);
}

template <typename T>
void PutOptional(Json& j, const char* name, const std::optional<T>& v) {
  j[name] = v ? Json(*v) : Json(nullptr);
}

}  // namespace

void to_json(Json& j, const RedisKeySummary& v) { j = Json{{"key", v.Key}, {"type", v.Type}, {"ttlMs", v.TTLMs}}; }
void from_json(const Json& j, RedisKeySummary& v) {
  Get(j, "key", v.Key);
  Get(j, "type", v.Type);
  Get(j, "ttlMs", v.TTLMs);
}

void to_json(Json& j, const RedisScanPage& v) { j = Json{{"keys", v.Keys}, {"cursor", v.Cursor}, {"total", v.Total}}; }
void from_json(const Json& j, RedisScanPage& v) {
  Get(j, "keys", v.Keys);
  Get(j, "cursor", v.Cursor);
  Get(j, "total", v.Total);
}

void to_json(Json& j, const RedisKV& v) { j = Json{{"key", v.Key}, {"value", v.Value}}; }
void from_json(const Json& j, RedisKV& v) {
  Get(j, "key", v.Key);
  Get(j, "value", v.Value);
}

void to_json(Json& j, const RedisZMember& v) { j = Json{{"member", v.Member}, {"score", v.Score}}; }
void from_json(const Json& j, RedisZMember& v) {
  Get(j, "member", v.Member);
  Get(j, "score", v.Score);
}

void to_json(Json& j, const RedisStreamEntry& v) { j = Json{{"id", v.ID}, {"fields", v.Fields}}; }
void from_json(const Json& j, RedisStreamEntry& v) {
  Get(j, "id", v.ID);
  Get(j, "fields", v.Fields);
}

void to_json(Json& j, const RedisKeyDetail& v) {
  j = Json{{"key", v.Key},           {"type", v.Type},         {"ttlMs", v.TTLMs},
           {"memoryBytes", v.MemoryBytes}, {"encoding", v.Encoding}, {"length", v.Length},
           {"truncated", v.Truncated}, {"stringVal", v.StringVal}, {"isBinary", v.IsBinary},
           {"hexVal", v.HexVal}};
  PutOptional(j, "hash", v.Hash);
  PutOptional(j, "list", v.List);
  PutOptional(j, "set", v.Set);
  PutOptional(j, "zset", v.ZSet);
  PutOptional(j, "stream", v.Stream);
}
void from_json(const Json& j, RedisKeyDetail& v) {
  Get(j, "key", v.Key);
  Get(j, "type", v.Type);
  Get(j, "ttlMs", v.TTLMs);
  Get(j, "memoryBytes", v.MemoryBytes);
  Get(j, "encoding", v.Encoding);
  Get(j, "length", v.Length);
  Get(j, "truncated", v.Truncated);
  Get(j, "stringVal", v.StringVal);
  Get(j, "isBinary", v.IsBinary);
  Get(j, "hexVal", v.HexVal);
  Get(j, "hash", v.Hash);
  Get(j, "list", v.List);
  Get(j, "set", v.Set);
  Get(j, "zset", v.ZSet);
  Get(j, "stream", v.Stream);
}

void to_json(Json& j, const RedisCommandDoc& v) {
  j = Json{{"name", v.Name}, {"summary", v.Summary}, {"group", v.Group}};
}
void from_json(const Json& j, RedisCommandDoc& v) {
  Get(j, "name", v.Name);
  Get(j, "summary", v.Summary);
  Get(j, "group", v.Group);
}

void to_json(Json& j, const RedisResult& v) {
  j = Json{{"command", v.Command}, {"value", v.Value}, {"error", v.Error}, {"durationMs", v.DurationMs}};
}
void from_json(const Json& j, RedisResult& v) {
  Get(j, "command", v.Command);
  Get(j, "value", v.Value);
  Get(j, "error", v.Error);
  Get(j, "durationMs", v.DurationMs);
}

void to_json(Json& j, const RedisWriteRequest& v) { j = Json{{"script", v.Script}, {"commands", v.Commands}}; }
void from_json(const Json& j, RedisWriteRequest& v) {
  Get(j, "script", v.Script);
  Get(j, "commands", v.Commands);
}

}  // namespace brume::db
