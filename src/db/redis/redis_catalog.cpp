// What a Redis command is: read or write, which keys it touches, which commands exist.
#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "db/redis/redis_client.h"
#include "rediscmd/reply.h"

namespace brume::db {

using rediscmd::EqualsFold;
using rediscmd::Reply;
using rediscmd::Upper;

namespace {

// Read-only when the server cannot describe a command. CLIENT is not here as a whole: only
// its LIST, INFO, ID and GETNAME subcommands are reads (handled before the server is asked),
// so CLIENT KILL or PAUSE on such a server still goes through review.
constexpr std::array<std::string_view, 59> kReadOnly = {
    "GET",         "TTL",          "DUMP",          "ECHO",       "HGET",       "HLEN",        "INFO",
    "LLEN",        "LPOS",         "MGET",          "PING",       "PTTL",       "ROLE",        "SCAN",
    "TIME",        "TYPE",         "XLEN",          "HKEYS",      "HMGET",      "HSCAN",       "HVALS",
    "SCARD",       "SSCAN",        "XINFO",         "XREAD",      "ZCARD",      "ZRANK",       "ZSCAN",
    "DBSIZE",      "EXISTS",       "LINDEX",        "LRANGE",     "MEMORY",     "OBJECT",      "STRLEN",
    "XRANGE",      "ZCOUNT",       "ZRANGE",        "ZSCORE",     "COMMAND",    "HEXISTS",     "HGETALL",
    "HSTRLEN",     "GETRANGE",     "JSON.GET",      "LASTSAVE",   "SMEMBERS",   "ZREVRANK",    "JSON.TYPE",
    "SISMEMBER",   "XREVRANGE",    "ZREVRANGE",     "EXPIRETIME", "SMISMEMBER", "JSON.ARRLEN", "PEXPIRETIME",
    "SRANDMEMBER", "JSON.OBJKEYS", "ZRANGEBYSCORE",
};

// CommandKeys returns nullopt for these before it asks the server. Nullopt means the keys could
// not be worked out, not that there are none: EVAL, for one, names its keys in its arguments and
// still ends here.
constexpr std::array<std::string_view, 24> kNoKeys = {
    "ACL",     "EVAL",    "EVALSHA", "EVAL_RO",      "EVALSHA_RO", "FCALL",   "FCALL_RO", "FUNCTION",
    "SCRIPT",  "SAVE",    "BGSAVE",  "BGREWRITEAOF", "DEBUG",      "MODULE",  "CONFIG",   "SWAPDB",
    "MIGRATE", "RESTORE", "SLAVEOF", "REPLICAOF",    "FAILOVER",   "FLUSHDB", "FLUSHALL", "SHUTDOWN",
};

// Fallback for when COMMAND GETKEYS gives no array: for these names args[1] is taken as the one
// key. Commands with several keys, such as DEL, MSET and RENAME, have their own branches in
// CommandKeys and must not be added here.
constexpr std::array<std::string_view, 45> kFirstKey = {
    "SET",
    "SETNX",
    "SETEX",
    "PSETEX",
    "GETSET",
    "GETDEL",
    "APPEND",
    "INCR",
    "INCRBY",
    "INCRBYFLOAT",
    "DECR",
    "DECRBY",
    "EXPIRE",
    "PEXPIRE",
    "EXPIREAT",
    "PEXPIREAT",
    "PERSIST",
    "HSET",
    "HSETNX",
    "HMSET",
    "HDEL",
    "HINCRBY",
    "HINCRBYFLOAT",
    "LPUSH",
    "RPUSH",
    "LPOP",
    "RPOP",
    "LSET",
    "LREM",
    "LTRIM",
    "LINSERT",
    "SADD",
    "SREM",
    "SPOP",
    "ZADD",
    "ZREM",
    "ZINCRBY",
    "ZREMRANGEBYRANK",
    "ZREMRANGEBYSCORE",
    "XADD",
    "XDEL",
    "XTRIM",
    "JSON.SET",
    "JSON.DEL",
    "JSON.ARRAPPEND",
};

// Last resort of CommandDocs, giving names without summary or group. Keep it in alphabetical
// order, because the branch that copies it does not sort, unlike the two that read from the
// server.
constexpr std::array<std::string_view, 62> kBuiltinDocs = {
    "APPEND",   "DBSIZE",    "DECR",   "DECRBY",  "DEL",     "EXISTS",  "EXPIRE",  "EXPIREAT", "FLUSHDB",
    "GET",      "GETDEL",    "HDEL",   "HEXISTS", "HGET",    "HGETALL", "HINCRBY", "HKEYS",    "HLEN",
    "HMGET",    "HSET",      "INCR",   "INCRBY",  "INFO",    "LINDEX",  "LLEN",    "LPOP",     "LPUSH",
    "LRANGE",   "LREM",      "LSET",   "MGET",    "MSET",    "PERSIST", "PEXPIRE", "PING",     "PTTL",
    "RENAME",   "RPOP",      "RPUSH",  "SADD",    "SCAN",    "SCARD",   "SET",     "SETEX",    "SISMEMBER",
    "SMEMBERS", "SREM",      "STRLEN", "TTL",     "TYPE",    "UNLINK",  "XADD",    "XDEL",     "XLEN",
    "XRANGE",   "XREVRANGE", "ZADD",   "ZCARD",   "ZINCRBY", "ZRANGE",  "ZREM",    "ZSCORE",
};

// The match is exact and the tables hold upper case, so callers pass the name through Upper first.
template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Drops repeated keys but keeps the order of first appearance, so {b, a, b} gives {b, a}.
std::vector<std::string> Unique(std::vector<std::string> keys) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto& k : keys) {
    // The set takes its own copy before the string is moved into the result, so the move leaves
    // the set intact for later comparisons.
    if (seen.insert(k).second) out.push_back(std::move(k));
  }
  return out;
}

// Pairs of an alternating array or of a map.
std::vector<std::pair<const Reply*, const Reply*>> Pairs(const Reply& r) {
  // The pairs point into r and own nothing, so the reply must outlive them. A reply that is
  // neither a map nor an array gives no pairs.
  std::vector<std::pair<const Reply*, const Reply*>> out;
  if (r.kind == Reply::Kind::kMap) {
    for (const auto& [k, v] : r.entries) out.emplace_back(&k, &v);
  } else if (r.kind == Reply::Kind::kArray) {
    // The bound i + 1 drops an unpaired last item: five items give two pairs.
    for (size_t i = 0; i + 1 < r.items.size(); i += 2) out.emplace_back(&r.items[i], &r.items[i + 1]);
  }
  return out;
}

}  // namespace

Result<rediscmd::ConsoleReply> RedisClient::RunConsoleCommand(const Context& ctx, const rediscmd::Command& command,
                                                              rediscmd::ConsoleForm form) {
  // Commands that change the connection itself run on a connection of their own, dropped
  // afterwards, so the pooled ones stay on this client's database and user.
  if (IsSessionCommand(command.name)) {
    auto conn = BRUME_TRY(Dedicated(ctx));
    return conn.ConsoleView(ctx, command.args, form);
  }
  // The reply is kept as a whole Result, not unwrapped, so the connection goes back through
  // Release even when the command failed.
  auto conn = BRUME_TRY(Acquire(ctx));
  auto reply = conn.ConsoleView(ctx, command.args, form);
  Release(std::move(conn));
  return reply;
}

bool RedisClient::IsSessionCommand(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kConnectionState = {"SELECT", "AUTH", "HELLO", "RESET"};
  return Contains(kConnectionState, Upper(name));
}

Result<void> RedisClient::CheckKnown(const Context& ctx, std::string_view script,
                                     const std::vector<rediscmd::Command>& commands) {
  for (const auto& command : commands) {
    // Only a command the server answered with nil is rejected. If the server could not be asked,
    // missing stays false and the command passes.
    if (command.args.empty() || !CommandInfo(ctx, command.name).missing) continue;
    // Without a script there is no position to report, so the message has no line number.
    if (script.empty()) return Failf("unknown command '{}'", command.args[0]);
    auto before = script.substr(0, std::min<size_t>(static_cast<size_t>(command.start), script.size()));
    auto line = std::count(before.begin(), before.end(), '\n') + 1;
    return Failf("line {}: unknown command '{}'", line, command.args[0]);
  }
  return {};
}

RedisCmdInfo RedisClient::CommandInfo(const Context& ctx, std::string_view name) {
  std::string upper = Upper(name);
  {
    // The lock covers only the cache lookup and is released before the round trip to the server.
    // Two threads may therefore ask about the same name at once, and each stores its answer.
    std::lock_guard lock(meta_mu_);
    if (auto it = cmd_cache_.find(upper); it != cmd_cache_.end()) return it->second;
  }
  RedisCmdInfo info;
  auto reply = Do(ctx, {"COMMAND", "INFO", upper});
  // COMMAND INFO answers with one entry per requested name, and the third item of that entry holds
  // the flags, hence the size check before items[2] is read.
  if (reply && reply->kind == Reply::Kind::kArray && !reply->items.empty() &&
      reply->items[0].kind == Reply::Kind::kArray && reply->items[0].items.size() >= 3) {
    info.known = true;
    for (const auto& flag : reply->items[0].items[2].items) {
      if (flag.text == "readonly") info.read_only = true;
      if (flag.text == "write") info.write = true;
      if (flag.text == "admin") info.admin = true;
      if (flag.text == "movablekeys") info.movable = true;
    }
  } else if (reply && reply->kind == Reply::Kind::kArray && reply->items.size() == 1 && reply->items[0].IsNil()) {
    // A nil entry is the server saying that it has no such command, which differs from a failed
    // request.
    info.missing = true;
  }
  // Without a description the built-in table decides, and a name outside it counts as a write. The
  // missing flag is left as set, so JSON.GET on a server without it is both read-only and missing,
  // and CheckKnown still rejects it.
  if (!info.known) {
    if (Contains(kReadOnly, upper)) {
      info.known = true;
      info.read_only = true;
    } else {
      info.write = true;
    }
  }
  std::lock_guard lock(meta_mu_);
  cmd_cache_[upper] = info;
  return info;
}

bool RedisClient::IsWriteCommand(const Context& ctx, const Cmd& args) {
  if (args.empty()) return false;
  std::string name = Upper(args[0]);
  // Subcommands are judged first because the flags are looked up by command name alone: CONFIG GET
  // is a read, while CONFIG SET goes on to the checks below.
  if (args.size() > 1) {
    const std::string& sub = args[1];
    auto any = [&](std::initializer_list<std::string_view> subs) {
      return std::any_of(subs.begin(), subs.end(), [&](std::string_view s) { return EqualsFold(sub, s); });
    };
    if (name == "CONFIG" && any({"GET"})) return false;
    if (name == "CLIENT" && any({"LIST", "INFO", "ID", "GETNAME"})) return false;
    if (name == "ACL" && any({"LIST", "WHOAMI", "USERS", "CAT"})) return false;
  }
  for (std::string_view read : {"MEMORY", "OBJECT", "PING", "INFO", "ECHO", "DBSIZE", "TIME", "SCAN"}) {
    if (name == read) return false;
  }
  // These change only the state of a connection, and RunConsoleCommand gives them one of their
  // own.
  if (IsSessionCommand(name)) return false;
  RedisCmdInfo info = CommandInfo(ctx, name);
  // A command must be flagged readonly and not write to count as a read. One with neither flag,
  // such as PUBLISH, is treated as a write.
  return !(info.read_only && !info.write);
}

std::optional<std::vector<std::string>> RedisClient::CommandKeys(const Context& ctx, const Cmd& args) {
  if (args.empty()) return std::nullopt;
  std::string name = Upper(args[0]);
  if (Contains(kNoKeys, name)) return std::nullopt;
  Cmd ask = {"COMMAND", "GETKEYS"};
  ask.insert(ask.end(), args.begin(), args.end());
  // The server knows the key positions best, so its answer wins. Any reply but an array falls
  // through to the rules by name below, while an empty array gives an empty list, not nullopt.
  if (auto reply = Do(ctx, ask); reply && reply->kind == Reply::Kind::kArray) {
    std::vector<std::string> keys;
    for (const auto& k : reply->items) keys.push_back(k.text);
    return Unique(std::move(keys));
  }
  if (args.size() < 2) return std::nullopt;
  if (name == "DEL" || name == "UNLINK") return Unique({args.begin() + 1, args.end()});
  if (name == "MSET" || name == "MSETNX") {
    std::vector<std::string> keys;
    // Keys and values alternate from index 1, so MSET a 1 b 2 takes indexes 1 and 3, giving a and
    // b.
    for (size_t i = 1; i < args.size(); i += 2) keys.push_back(args[i]);
    return Unique(std::move(keys));
  }
  if (name == "COPY" || name == "RENAME" || name == "RENAMENX") {
    if (args.size() < 3) return std::nullopt;
    // Both source and destination count as touched, and options after them, as in COPY a b
    // REPLACE, are left out.
    return Unique({args[1], args[2]});
  }
  if (Contains(kFirstKey, name)) return std::vector<std::string>{args[1]};
  return std::nullopt;
}

std::vector<RedisCommandDoc> RedisClient::CommandDocs(const Context& ctx) {
  // The list is built once per client, by the first caller, and concurrent callers wait for it.
  // Each source is tried only while docs_ is still empty: COMMAND DOCS, then COMMAND LIST, then
  // the built-in names.
  std::call_once(docs_once_, [&] {
    if (auto reply = Do(ctx, {"COMMAND", "DOCS"}); reply) {
      // Pairs accepts both shapes of this reply, a map or a flat alternating array, for the outer
      // list and for each description.
      for (const auto& [name, desc] : Pairs(*reply)) {
        RedisCommandDoc doc{Upper(name->text), "", ""};
        for (const auto& [k, v] : Pairs(*desc)) {
          if (k->text == "summary") doc.summary = rediscmd::DefaultText(*v);
          if (k->text == "group") doc.group = rediscmd::DefaultText(*v);
        }
        docs_.push_back(std::move(doc));
      }
      std::sort(docs_.begin(), docs_.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    }
    if (docs_.empty()) {
      if (auto reply = Do(ctx, {"COMMAND", "LIST"}); reply && reply->kind == Reply::Kind::kArray) {
        std::vector<std::string> names;
        for (const auto& n : reply->items) names.push_back(n.text);
        std::sort(names.begin(), names.end());
        for (const auto& n : names) docs_.push_back({Upper(n), "", ""});
      }
    }
    if (docs_.empty()) {
      for (auto n : kBuiltinDocs) docs_.push_back({std::string(n), "", ""});
    }
  });
  return docs_;
}

// Gives one result per command in the same order. A failure is recorded in its own result and does
// not stop the commands after it.
std::vector<RedisResult> RedisClient::RunReads(const Context& ctx, const std::vector<rediscmd::Command>& commands,
                                               rediscmd::ConsoleForm form) {
  std::vector<RedisResult> results;
  for (const auto& command : commands) {
    auto start = std::chrono::steady_clock::now();
    RedisResult result{command.text, "", "", 0};
    // A blocked command gets the reason as its error and is never sent.
    if (std::string blocked = rediscmd::BlockedReason(command.args); !blocked.empty()) {
      result.error = blocked;
    } else if (auto reply = RunConsoleCommand(ctx, command, form); reply) {
      result.value = std::move(reply->text);
      result.items = reply->items;
      // Lines are newlines plus one, so "a\nb" counts 2 and an empty value counts 1.
      result.lines = 1 + std::count(result.value.begin(), result.value.end(), '\n');
    } else {
      result.error = reply.error().Message();
    }
    // Measured in microseconds to keep fractions of a millisecond: 1534 becomes 1.534. The time
    // includes getting a connection.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    result.duration_ms = static_cast<double>(micros.count()) / 1000.0;
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace brume::db
