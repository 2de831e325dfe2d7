/*
 * Opens a session on one Redis database index and serves its commands from a pool of reusable
 * connections. Do wraps one command in Pipeline, which takes a connection from Acquire, runs the
 * batch and hands the connection to Release. Connect prepares a new connection with AUTH and
 * SELECT before use, so pooled connections already point at db_. The mutex pool_mu_ guards idle_
 * and closed_, and is not held during network traffic. ScanKeys builds a page in two stages: it
 * collects names first, then asks for their types and expiry times in one batch.
 */
#include "db/redis/redis_client.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "base/unicode.h"

namespace brume::db {

using rediscmd::Reply;

namespace {

constexpr size_t kHexLimit = 16384;

bool ParseInt(std::string_view text, int64_t* out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// Takes an integer reply, or text that is an integer from end to end: "12" gives 12, while "12x",
// empty text or an array gives the fallback.
int64_t IntOf(const Reply& r, int64_t fallback) {
  if (r.kind == Reply::Kind::kInteger) return r.integer;
  int64_t v = 0;
  if (r.IsText() && ParseInt(r.text, &v)) return v;
  return fallback;
}

// PTTL answers -1 for a key without expiry and -2 for a missing key, so both pass through; an
// error reply or a lower number becomes -1.
int64_t TTLOf(const Reply& r) {
  int64_t ttl = IntOf(r, -1);
  return ttl < -2 ? -1 : ttl;
}

std::string TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// A SCAN-family reply: the next cursor and the elements.
Result<std::pair<uint64_t, const std::vector<Reply>*>> ScanReply(const Reply& r) {
  if (r.IsError()) return Fail(r.text);
  if (r.kind != Reply::Kind::kArray || r.items.size() != 2 || r.items[1].kind != Reply::Kind::kArray) {
    return Fail("redis: unexpected SCAN reply");
  }
  uint64_t cursor = 0;
  const std::string& c = r.items[0].text;
  std::from_chars(c.data(), c.data() + c.size(), cursor);
  // The pair points into r, so r must outlive it. A cursor text that does not parse leaves 0,
  // which the caller reads as the end of the scan.
  return std::make_pair(cursor, &r.items[1].items);
}

}  // namespace

bool IsBinaryString(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // A zero byte is valid UTF-8, so the check below would let it through; control bytes need this
    // test of their own.
    if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return !ValidUtf8(text);
}

std::string FormatHex(std::string_view text) {
  size_t n = std::min(text.size(), kHexLimit);
  std::string out;
  out.reserve(n * 3 + 32);
  for (size_t i = 0; i < n; ++i) {
    // The separator goes before a byte: none before byte 0, a line feed before bytes 16, 32 and so
    // on, a space otherwise.
    if (i > 0) out.push_back(i % 16 == 0 ? '\n' : ' ');
    out += fmt::format("{:02x}", static_cast<unsigned char>(text[i]));
  }
  if (text.size() > kHexLimit) out += fmt::format("\n\u2026 ({} bytes total)", text.size());
  return out;
}

Result<std::unique_ptr<RedisClient>> RedisClient::Open(const Context& ctx, const DialFunc& dial, const Config& cfg) {
  std::unique_ptr<RedisClient> client(new RedisClient());
  int64_t index = 0;
  std::string db = TrimSpace(cfg.database);
  // Falls back to database 0 for text that is not a number, is negative or exceeds INT32_MAX: " 3
  // " selects 3, "abc" and "-1" select 0.
  if (!ParseInt(db, &index) || index < 0 || index > INT32_MAX) index = 0;
  client->db_ = static_cast<int>(index);
  client->dial_options_.host = cfg.host.empty() ? "127.0.0.1" : cfg.host;
  client->dial_options_.port = cfg.port > 0 ? cfg.port : 6379;
  client->dial_ = dial;
  client->user_ = cfg.user;
  client->password_ = cfg.password;
  if (TlsSwitchOn(cfg.ssl_mode, cfg.tls.HasCustomCerts())) {
    auto settings = BuildTLSConfig(client->dial_options_.host, cfg.ssl_mode.empty() ? "require" : cfg.ssl_mode,
                                   cfg.tls.ca_cert_path, cfg.tls.client_cert_path, cfg.tls.client_key_path);
    if (!settings) return Failf("redis tls: {}", settings.error().Message());
    client->dial_options_.tls = *settings;
  }
  // The first PING forces a real connection, so a wrong address, TLS setting or password shows up
  // here. On success that connection stays in the pool for the next command.
  if (auto ok = client->Ping(ctx); !ok) {
    client->Close();
    return Failf("connect redis: {}", ok.error().Message());
  }
  return client;
}

RedisClient::~RedisClient() { Close(); }

// Connections in use at this moment are not touched; Release drops them later because closed_ is
// set.
void RedisClient::Close() {
  std::lock_guard lock(pool_mu_);
  closed_ = true;
  idle_.clear();
}

Result<RedisConn> RedisClient::Connect(const Context& ctx) {
  // Works on a copy, so a forwarded endpoint replaces the address for this dial only and the next
  // dial starts from the configured host again.
  RedisDialOptions options = dial_options_;
  if (dial_) {
    auto endpoint = BRUME_TRY(dial_(ctx, options.host, options.port));
    options.host = endpoint.host;
    options.port = endpoint.port;
  }
  auto conn = BRUME_TRY(RedisConn::Dial(ctx, options));
  std::vector<Cmd> setup;
  // AUTH must precede SELECT, since a server that requires a password refuses SELECT until then. A
  // new connection starts on database 0, which needs no SELECT.
  if (!password_.empty()) {
    setup.push_back(user_.empty() ? Cmd{"AUTH", password_} : Cmd{"AUTH", user_, password_});
  }
  if (db_ != 0) setup.push_back({"SELECT", std::to_string(db_)});
  if (!setup.empty()) {
    auto replies = BRUME_TRY(conn.Pipeline(ctx, setup));
    for (const auto& r : replies) {
      if (r.IsError()) return Fail(r.text);
    }
  }
  return conn;
}

// A connection that is not kept is closed by its destructor: a broken one, one returned after
// Close, or one that finds eight already idle.
void RedisClient::Release(RedisConn conn) {
  if (conn.Broken()) return;
  std::lock_guard lock(pool_mu_);
  if (!closed_ && idle_.size() < 8) idle_.push_back(std::move(conn));
}

Result<RedisConn> RedisClient::Dedicated(const Context& ctx) { return Connect(ctx); }

Result<RedisConn> RedisClient::Acquire(const Context& ctx) {
  {
    std::lock_guard lock(pool_mu_);
    if (closed_) return Fail("redis: client closed");
    if (!idle_.empty()) {
      RedisConn conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  // Dials outside the lock, so a slow server does not block other threads that return or take
  // pooled connections.
  return Connect(ctx);
}

Result<std::vector<Reply>> RedisClient::Pipeline(const Context& ctx, const std::vector<Cmd>& cmds) {
  auto conn = BRUME_TRY(Acquire(ctx));
  auto replies = conn.Pipeline(ctx, cmds);
  // Runs on success and failure alike, which is why the result above is not unwrapped first.
  Release(std::move(conn));
  return replies;
}

Result<Reply> RedisClient::Do(const Context& ctx, const Cmd& args) {
  auto replies = BRUME_TRY(Pipeline(ctx, {args}));
  if (replies[0].IsError()) return Fail(replies[0].text);
  return std::move(replies[0]);
}

Result<void> RedisClient::Ping(const Context& ctx) {
  BRUME_CHECK(Do(ctx, {"PING"}));
  return {};
}

Result<std::vector<std::string>> RedisClient::ListDatabases(const Context& ctx) {
  // 16 stands when CONFIG is refused or its answer holds no positive number. The current index is
  // still listed: with db_ at 20 the result runs from "0" to "20".
  int64_t count = 16;
  if (auto r = Do(ctx, {"CONFIG", "GET", "databases"}); r) {
    const Reply* value = nullptr;
    if (r->kind == Reply::Kind::kArray && r->items.size() >= 2) value = &r->items[1];
    if (r->kind == Reply::Kind::kMap && !r->entries.empty()) value = &r->entries[0].second;
    int64_t n = value ? IntOf(*value, 0) : 0;
    if (n > 0) count = n;
  }
  if (db_ >= count) count = db_ + 1;
  std::vector<std::string> out;
  for (int64_t i = 0; i < count; ++i) out.push_back(std::to_string(i));
  return out;
}

Result<RedisScanPage> RedisClient::ScanKeys(const Context& ctx, std::string_view pattern, uint64_t cursor, int count) {
  // Trimming only decides whether the pattern is blank; spaces in other patterns are kept, as key
  // names may contain them.
  std::string match = TrimSpace(pattern).empty() ? "*" : std::string(pattern);
  count = count <= 0 ? 200 : std::min(count, 1000);
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  // A name without glob characters matches one key at most: look it up rather than walk
  // the whole key space for it.
  const bool exact = match.find_first_of("*?[\\") == std::string::npos;
  if (exact) {
    keys.push_back(match);
    cursor = 0;
  }
  // SCAN may return few or no matches while its cursor is not 0, so it is repeated, at most 20
  // times. The last batch is kept whole, even beyond count, because the cursor has already moved
  // past it.
  for (int round = 0; !exact && round < 20 && static_cast<int>(keys.size()) < count; ++round) {
    auto reply = BRUME_TRY(Do(ctx, {"SCAN", std::to_string(cursor), "MATCH", match, "COUNT", std::to_string(count)}));
    auto [next, items] = BRUME_TRY(ScanReply(reply));
    for (const auto& item : *items) {
      if (seen.insert(item.text).second) keys.push_back(item.text);
    }
    cursor = next;
    if (cursor == 0) break;
  }
  RedisScanPage page;
  page.cursor = cursor;
  if (auto size = Do(ctx, {"DBSIZE"}); size) page.total = IntOf(*size, 0);
  if (keys.empty()) return page;
  std::vector<Cmd> cmds;
  cmds.reserve(keys.size() * 2);
  for (const auto& key : keys) {
    cmds.push_back({"TYPE", key});
    cmds.push_back({"PTTL", key});
  }
  auto replies = Pipeline(ctx, cmds);
  if (!replies) return page;  // the types could not be read: every key is dropped
  page.keys.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const Reply& type = (*replies)[2 * i];
    // TYPE answers "none" for a key that expired since the scan, and for an exact name that does
    // not exist.
    if (type.IsError() || type.text.empty() || type.text == "none") continue;
    page.keys.push_back({keys[i], type.text, TTLOf((*replies)[2 * i + 1])});
  }
  return page;
}

}  // namespace brume::db
