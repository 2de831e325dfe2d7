// The clients of a Redis server (CLIENT LIST) and ending one (CLIENT KILL ID).
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/encoding.h"
#include "db/redis/redis_client.h"
#include "tools/processes.h"

namespace brume::db {
namespace {

template <class T>
std::optional<T> Number(std::string_view text) {
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::vector<ProcessInfo> ParseRedisClientList(std::string_view text, int64_t self_id) {
  std::vector<ProcessInfo> out;
  text = TrimSpace(text);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    std::map<std::string_view, std::string_view> kv;
    for (std::string_view field : Fields(line)) {
      size_t eq = field.find('=');
      if (eq != std::string_view::npos) kv[field.substr(0, eq)] = field.substr(eq + 1);
    }
    auto get = [&](std::string_view name) { return std::string(kv.contains(name) ? kv[name] : ""); };
    ProcessInfo p;
    p.id = get("id");
    if (p.id.empty()) continue;
    p.user = get("user");
    p.host = get("addr");
    p.database = get("db");
    p.command = get("cmd");
    p.query = p.command;
    p.application = get("name");
    // A Redis client runs no long query: its age is the connection's, not a duration.
    p.ageMs = Number<double>(get("age")).value_or(0) * 1000;
    p.state = Number<double>(get("idle")).value_or(0) <= 1 ? "active" : "idle";
    p.isSelf = self_id > 0 && Number<int64_t>(p.id) == self_id;
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<ProcessInfo>> ListRedisProcesses(const Context& ctx, RedisClient& client) {
  // One pipeline, so the connection that answers CLIENT ID is the one listed as its own.
  auto replies = BRUME_TRY(client.Pipeline(ctx, {{"CLIENT", "ID"}, {"CLIENT", "LIST"}}));
  int64_t self = 0;
  if (!replies.empty() && replies[0].kind == rediscmd::Reply::Kind::kInteger) self = replies[0].integer;
  if (replies.size() < 2) return Fail("CLIENT LIST gave no answer");
  if (replies[1].IsError()) return Fail(replies[1].text);
  return ParseRedisClientList(replies[1].text, self);
}

Result<void> KillRedisClient(const Context& ctx, RedisClient& client, std::string_view id) {
  auto n = Number<int64_t>(id);
  if (!n || *n < 1) return Failf("invalid Redis client ID {:?}", std::string(id));
  auto killed = BRUME_TRY(client.Do(ctx, {"CLIENT", "KILL", "ID", std::to_string(*n)}));
  // The filter form answers with a count, so an id that is gone is not an error reply.
  if (killed.kind == rediscmd::Reply::Kind::kInteger && killed.integer == 0) {
    return Failf("no Redis client with ID {} (already disconnected)", *n);
  }
  return {};
}

}  // namespace brume::db
