// Reading one key: metadata in one round trip, then a bounded view of its value.
#include <algorithm>

#include "db/redis/redis_client.h"

namespace brume::db {

using rediscmd::Reply;

namespace {

constexpr size_t kValueLimit = 2000;
constexpr int kStreamLimit = 200;

int64_t IntReply(const Reply& r, int64_t fallback) {
  if (r.kind == Reply::Kind::kInteger) return r.integer;
  if (r.IsText() && !r.text.empty()) {
    char* end = nullptr;
    long long v = std::strtoll(r.text.c_str(), &end, 10);
    if (end != nullptr && *end == '\0') return v;
  }
  return fallback;
}

Result<std::vector<Reply>> ArrayOf(Result<Reply> r) {
  if (!r) return Fail(r.error());
  if (r->kind != Reply::Kind::kArray) return Fail("redis: unexpected reply");
  return std::move(r->items);
}

// Scans a hash or set from cursor 0, 500 at a time, until the limit; true when cut short.
Result<bool> ScanAll(const Context& ctx, RedisClient& client, const std::string& verb, const std::string& key,
                     size_t per_item, std::vector<std::string>* out) {
  std::string cursor = "0";
  for (;;) {
    auto reply = BRUME_TRY(client.Do(ctx, {verb, key, cursor, "MATCH", "*", "COUNT", "500"}));
    if (reply.kind != Reply::Kind::kArray || reply.items.size() != 2) return Fail("redis: unexpected scan reply");
    cursor = reply.items[0].text;
    for (const auto& item : reply.items[1].items) {
      if (out->size() >= kValueLimit * per_item) return cursor != "0";
      out->push_back(item.text);
    }
    if (out->size() >= kValueLimit * per_item) return cursor != "0";
    if (cursor == "0") return false;
  }
}

}  // namespace

Result<RedisKeyDetail> RedisClient::GetKey(const Context& ctx, const std::string& key) {
  auto meta = BRUME_TRY(Pipeline(ctx, {{"TYPE", key}, {"PTTL", key}, {"MEMORY", "USAGE", key},
                                        {"OBJECT", "ENCODING", key}}));
  if (meta[0].IsError()) return Fail(meta[0].text);
  RedisKeyDetail d;
  d.Key = key;
  d.Type = meta[0].text;
  int64_t ttl = IntReply(meta[1], -1);
  d.TTLMs = ttl < -2 ? -1 : ttl;
  d.MemoryBytes = meta[2].IsError() || meta[2].IsNil() ? -1 : IntReply(meta[2], -1);
  d.Encoding = meta[3].IsError() || meta[3].IsNil() ? "" : meta[3].text;
  auto length = [&](const char* verb) {
    auto r = Do(ctx, {verb, key});
    return r ? IntReply(*r, 0) : 0;
  };
  if (d.Type == "none") {
    d.TTLMs = -2;
  } else if (d.Type == "string") {
    auto r = Do(ctx, {"GET", key});
    if (!r) return Fail(r.error());
    d.StringVal = r->IsNil() ? "" : r->text;
    d.Length = static_cast<int64_t>(d.StringVal.size());
    if (isBinaryString(d.StringVal)) {
      d.IsBinary = true;
      d.HexVal = formatHex(d.StringVal);
    }
  } else if (d.Type == "list") {
    d.Length = length("LLEN");
    auto items = BRUME_TRY(ArrayOf(Do(ctx, {"LRANGE", key, "0", std::to_string(kValueLimit - 1)})));
    d.List.emplace();
    for (const auto& item : items) d.List->push_back(item.text);
    d.Truncated = static_cast<int64_t>(d.List->size()) < d.Length;
  } else if (d.Type == "set") {
    d.Length = length("SCARD");
    std::vector<std::string> members;
    bool cut = BRUME_TRY(ScanAll(ctx, *this, "SSCAN", key, 1, &members));
    std::sort(members.begin(), members.end());
    // A scan can stop at the limit with its cursor not yet 0 although every member was read.
    d.Truncated = (cut && d.Length != static_cast<int64_t>(members.size())) || d.Length > static_cast<int64_t>(kValueLimit);
    d.Set = std::move(members);
  } else if (d.Type == "zset") {
    d.Length = length("ZCARD");
    auto items =
        BRUME_TRY(ArrayOf(Do(ctx, {"ZRANGE", key, "0", std::to_string(kValueLimit - 1), "WITHSCORES"})));
    d.ZSet.emplace();
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      d.ZSet->push_back({items[i].text, std::strtod(items[i + 1].text.c_str(), nullptr)});
    }
    d.Truncated = static_cast<int64_t>(d.ZSet->size()) < d.Length;
  } else if (d.Type == "hash") {
    d.Length = length("HLEN");
    std::vector<std::string> flat;
    bool cut = BRUME_TRY(ScanAll(ctx, *this, "HSCAN", key, 2, &flat));
    d.Hash.emplace();
    for (size_t i = 0; i + 1 < flat.size(); i += 2) d.Hash->push_back({flat[i], flat[i + 1]});
    std::stable_sort(d.Hash->begin(), d.Hash->end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
    d.Truncated = (cut && d.Length != static_cast<int64_t>(d.Hash->size())) || d.Length > static_cast<int64_t>(kValueLimit);
  } else if (d.Type == "stream") {
    d.Length = length("XLEN");
    auto entries =
        BRUME_TRY(ArrayOf(Do(ctx, {"XREVRANGE", key, "+", "-", "COUNT", std::to_string(kStreamLimit)})));
    d.Stream.emplace();
    for (const auto& entry : entries) {
      if (entry.kind != Reply::Kind::kArray || entry.items.size() != 2) continue;
      RedisStreamEntry e{entry.items[0].text, {}};
      const auto& fields = entry.items[1].items;
      for (size_t i = 0; i + 1 < fields.size(); i += 2) e.Fields.push_back({fields[i].text, fields[i + 1].text});
      std::stable_sort(e.Fields.begin(), e.Fields.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
      d.Stream->push_back(std::move(e));
    }
    d.Truncated = static_cast<int64_t>(d.Stream->size()) < d.Length;
  } else if (d.Type == "json" || d.Type == "ReJSON-RL") {
    d.Type = "json";
    auto rooted = Do(ctx, {"JSON.GET", key, "$"});
    if (rooted && rooted->IsText() && rooted->text.size() >= 2 && rooted->text.front() == '[' &&
        rooted->text.back() == ']') {
      // The "$" form wraps the matches in an array; the root document is its single element.
      d.StringVal = rooted->text.substr(1, rooted->text.size() - 2);
    } else {
      auto plain = Do(ctx, {"JSON.GET", key});
      if (!plain) return Fail(plain.error());
      d.StringVal = plain->text;
    }
    d.Length = static_cast<int64_t>(d.StringVal.size());
  }
  return d;
}

}  // namespace brume::db
