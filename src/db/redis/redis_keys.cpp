// Reading one key: metadata in one round trip, then a bounded view of its value.
#include <algorithm>

#include "db/redis/redis_client.h"

namespace brume::db {

using rediscmd::Reply;

namespace {

// Counts items, not bytes: elements of a list, members of a set or sorted set, field and value
// pairs of a hash.
constexpr size_t kValueLimit = 2000;
constexpr int kStreamLimit = 200;

// Text counts as a number when strtoll consumes it whole: "12" gives 12, while "12ms" and an empty
// text give the fallback.
int64_t IntReply(const Reply& r, int64_t fallback) {
  if (r.kind == Reply::Kind::kInteger) return r.integer;
  if (r.IsText() && !r.text.empty()) {
    char* end = nullptr;
    long long v = std::strtoll(r.text.c_str(), &end, 10);
    if (end != nullptr && *end == '\0') return v;
  }
  return fallback;
}

// Moves the items out of the reply, so callers own them. A failed call keeps its own error; a
// reply of another kind becomes a general one.
Result<std::vector<Reply>> ArrayOf(Result<Reply> r) {
  if (!r) return Fail(r.error());
  if (r->kind != Reply::Kind::kArray) return Fail("redis: unexpected reply");
  return std::move(r->items);
}

// Scans a hash or set from cursor 0, 500 at a time, until the limit; true when cut short.
Result<bool> ScanAll(const Context& ctx, RedisClient& client, const std::string& verb, const std::string& key,
                     size_t per_item, std::vector<std::string>* out) {
  // Redis gives out cursors as opaque text and ends a scan by returning "0", which is also the
  // value that starts one.
  std::string cursor = "0";
  for (;;) {
    auto reply = BRUME_TRY(client.Do(ctx, {verb, key, cursor, "MATCH", "*", "COUNT", "500"}));
    if (reply.kind != Reply::Kind::kArray || reply.items.size() != 2) return Fail("redis: unexpected scan reply");
    cursor = reply.items[0].text;
    for (const auto& item : reply.items[1].items) {
      // A batch may overshoot COUNT, so the limit is checked for each item. For a hash per_item is
      // 2, giving 4000 strings or 2000 pairs. If the last batch overflows, the cursor is already
      // "0" and this returns false; GetKey still notices the cut because the key's length exceeds
      // the limit.
      if (out->size() >= kValueLimit * per_item) return cursor != "0";
      out->push_back(item.text);
    }
    if (out->size() >= kValueLimit * per_item) return cursor != "0";
    if (cursor == "0") return false;
  }
}

}  // namespace

Result<RedisKeyDetail> RedisClient::GetKey(const Context& ctx, const std::string& key) {
  auto meta =
      BRUME_TRY(Pipeline(ctx, {{"TYPE", key}, {"PTTL", key}, {"MEMORY", "USAGE", key}, {"OBJECT", "ENCODING", key}}));
  // TYPE decides which branch runs, so its error ends the read. The other three replies fall back
  // to placeholder values instead.
  if (meta[0].IsError()) return Fail(meta[0].text);
  RedisKeyDetail d;
  d.key = key;
  d.type = meta[0].text;
  int64_t ttl = IntReply(meta[1], -1);
  // PTTL answers -1 for a key without expiry and -2 for a missing key; anything lower is shown as
  // no expiry.
  d.ttl_ms = ttl < -2 ? -1 : ttl;
  // -1 stands for an unknown size, for example when the server refuses MEMORY USAGE.
  d.memory_bytes = meta[2].IsError() || meta[2].IsNil() ? -1 : IntReply(meta[2], -1);
  d.encoding = meta[3].IsError() || meta[3].IsNil() ? "" : meta[3].text;
  // A failed length command yields 0 and does not fail the whole read.
  auto length = [&](const char* verb) {
    auto r = Do(ctx, {verb, key});
    return r ? IntReply(*r, 0) : 0;
  };
  if (d.type == "none") {
    d.ttl_ms = -2;
  } else if (d.type == "string") {
    auto r = Do(ctx, {"GET", key});
    if (!r) return Fail(r.error());
    // The key can expire between TYPE and GET; the nil reply then shows as an empty string.
    d.string_val = r->IsNil() ? "" : r->text;
    d.length = static_cast<int64_t>(d.string_val.size());
    if (IsBinaryString(d.string_val)) {
      d.is_binary = true;
      d.hex_val = FormatHex(d.string_val);
    }
  } else if (d.type == "list") {
    d.length = length("LLEN");
    // LRANGE includes its end index, so 0 to 1999 reads 2000 elements.
    auto items = BRUME_TRY(ArrayOf(Do(ctx, {"LRANGE", key, "0", std::to_string(kValueLimit - 1)})));
    d.list.emplace();
    for (const auto& item : items) d.list->push_back(item.text);
    d.truncated = static_cast<int64_t>(d.list->size()) < d.length;
  } else if (d.type == "set") {
    d.length = length("SCARD");
    std::vector<std::string> members;
    bool cut = BRUME_TRY(ScanAll(ctx, *this, "SSCAN", key, 1, &members));
    std::sort(members.begin(), members.end());
    // A scan can stop at the limit with its cursor not yet 0 although every member was read.
    d.truncated =
        (cut && d.length != static_cast<int64_t>(members.size())) || d.length > static_cast<int64_t>(kValueLimit);
    d.set = std::move(members);
  } else if (d.type == "zset") {
    d.length = length("ZCARD");
    auto items = BRUME_TRY(ArrayOf(Do(ctx, {"ZRANGE", key, "0", std::to_string(kValueLimit - 1), "WITHSCORES"})));
    d.z_set.emplace();
    // WITHSCORES is read as a flat list of member, score, member, score. strtod also understands
    // the "inf" and "-inf" that Redis uses for infinite scores.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      d.z_set->push_back({items[i].text, std::strtod(items[i + 1].text.c_str(), nullptr)});
    }
    d.truncated = static_cast<int64_t>(d.z_set->size()) < d.length;
  } else if (d.type == "hash") {
    d.length = length("HLEN");
    std::vector<std::string> flat;
    bool cut = BRUME_TRY(ScanAll(ctx, *this, "HSCAN", key, 2, &flat));
    d.hash.emplace();
    for (size_t i = 0; i + 1 < flat.size(); i += 2) d.hash->push_back({flat[i], flat[i + 1]});
    // HSCAN returns fields in no useful order; sorting by name keeps the view steady between
    // reads.
    std::stable_sort(d.hash->begin(), d.hash->end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    d.truncated =
        (cut && d.length != static_cast<int64_t>(d.hash->size())) || d.length > static_cast<int64_t>(kValueLimit);
  } else if (d.type == "stream") {
    d.length = length("XLEN");
    // Reads from the newest entry backwards, so a long stream shows its latest 200.
    auto entries = BRUME_TRY(ArrayOf(Do(ctx, {"XREVRANGE", key, "+", "-", "COUNT", std::to_string(kStreamLimit)})));
    d.stream.emplace();
    for (const auto& entry : entries) {
      if (entry.kind != Reply::Kind::kArray || entry.items.size() != 2) continue;
      RedisStreamEntry e{entry.items[0].text, {}};
      const auto& fields = entry.items[1].items;
      for (size_t i = 0; i + 1 < fields.size(); i += 2) e.fields.push_back({fields[i].text, fields[i + 1].text});
      // A stream entry may repeat a field name; the stable sort keeps such repeats in their
      // written order.
      std::stable_sort(e.fields.begin(), e.fields.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
      d.stream->push_back(std::move(e));
    }
    d.truncated = static_cast<int64_t>(d.stream->size()) < d.length;
  } else if (d.type == "json" || d.type == "ReJSON-RL") {
    d.type = "json";
    auto rooted = Do(ctx, {"JSON.GET", key, "$"});
    // A reply of [{"a":1}] becomes {"a":1}. An error or a text without the brackets leads to the
    // second read, without a path.
    if (rooted && rooted->IsText() && rooted->text.size() >= 2 && rooted->text.front() == '[' &&
        rooted->text.back() == ']') {
      // The "$" form wraps the matches in an array; the root document is its single element.
      d.string_val = rooted->text.substr(1, rooted->text.size() - 2);
    } else {
      auto plain = Do(ctx, {"JSON.GET", key});
      if (!plain) return Fail(plain.error());
      d.string_val = plain->text;
    }
    d.length = static_cast<int64_t>(d.string_val.size());
  }
  return d;
}

}  // namespace brume::db
