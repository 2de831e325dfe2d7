#include "db/redis/redis_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json.h"
#include "db/redis/redis_images.h"
#include "rediscmd/secrets.h"

namespace brume::db {

using rediscmd::Command;
using rediscmd::Reply;

namespace {

constexpr std::string_view kTooLarge = "Key is larger than 10 MB";
constexpr std::string_view kNotDumped = "The key's previous value couldn't be saved, so it can't be undone";

struct Planned {
  Command cmd;        // text with secrets masked; args as sent
  bool write = true;  // reads run in their place and are answered, but change nothing
  std::vector<std::string> keys;
  bool capturable = false;
  std::string reason;
};

bool IsWrite(const Planned& p) { return p.write; }

std::string UncapturableReason(const std::string& name) {
  for (std::string_view n : {"ACL", "DEBUG", "CONFIG", "MODULE", "SHUTDOWN"}) {
    if (name == n) return "Server administration commands can't be undone";
  }
  for (std::string_view n : {"EVAL", "EVALSHA", "FCALL", "SCRIPT", "FUNCTION"}) {
    if (name == n) return "Lua scripts and functions can't be undone";
  }
  if (name == "SWAPDB") return "Swapping databases can't be undone";
  if (name == "MIGRATE" || name == "RESTORE") return "Raw key restore/migration can't be undone";
  if (name == "FLUSHDB" || name == "FLUSHALL") return "Flushing a database can't be undone";
  return "This command's affected keys can't be determined, so it can't be undone";
}

// COPY ... DB n and MOVE write keys of another database, which the snapshots of this one
// do not see.
std::string OtherDatabaseReason(const Command& c) {
  if (c.name == "MOVE") return "MOVE writes to another database, so it can't be undone";
  if (c.name != "COPY") return "";
  for (size_t i = 3; i < c.args.size(); i++) {
    if (rediscmd::Upper(c.args[i]) == "DB") return "COPY into another database can't be undone";
  }
  return "";
}

std::string TargetName(const std::vector<std::string>& keys) {
  if (keys.empty()) return "server";
  if (keys.size() == 1) return keys[0];
  return fmt::format("{} keys", keys.size());
}

// The snapshot of one key from its TYPE, PTTL and DUMP replies.
RedisKeySnap SnapOf(const Reply& type, const Reply& pttl, const Reply& dump) {
  RedisKeySnap snap;
  snap.dump_failed = dump.IsError();  // also for a missing key: its after-state could not be dumped either
  if (type.IsError() || type.text.empty() || type.text == "none") return snap;
  snap.exists = true;
  snap.type = type.text;
  int64_t ttl = ReplyInt(pttl);
  snap.pttl = ttl < -2 ? -1 : ttl;
  if (dump.IsError() || dump.IsNil()) {
    snap.dump_failed = true;
  } else if (dump.text.size() > kMaxDumpBytes) {
    snap.too_large = true;
  } else {
    snap.dump = Base64Encode(dump.text);
  }
  return snap;
}

std::string ReplyValue(const Reply& r) { return rediscmd::FormatReply(r, 0); }

// The database a SELECT or RESET names, or none for any other command.
std::optional<std::string> SelectedDatabase(const Command& c) {
  if (c.name == "RESET") return "0";
  if (c.name == "SELECT" && c.args.size() == 2) return c.args[1];
  return std::nullopt;
}

// A write script runs on this client's database only: a SELECT (or RESET) of another one
// would leave its writes, their snapshots and their undo in the wrong database.
Result<void> CheckSameDatabase(const RedisClient& client, const RedisWriteRequest& request,
                               const std::vector<Command>& commands) {
  const std::string own = std::to_string(client.Index());
  for (const auto& c : commands) {
    auto named = SelectedDatabase(c);
    if (!named || *named == own) continue;
    auto before = std::string_view(request.script).substr(0, std::min<size_t>(c.start, request.script.size()));
    auto line = std::count(before.begin(), before.end(), '\n') + 1;
    return Failf(
        "line {}: {} switches to database {}, but a script that writes runs in this console's database {}; open "
        "database {} and run the script there without the {}",
        line, c.text, *named, own, *named, c.name);
  }
  return {};
}

Result<std::vector<Planned>> Plan(const Context& ctx, RedisClient& client, const RedisWriteRequest& request,
                                  std::vector<std::string>* distinct) {
  auto commands = BRUME_TRY(ParseRedisRequest(request));
  for (const auto& c : commands) {
    if (std::string reason = rediscmd::BlockedReason(c.args); !reason.empty()) return Fail(reason);
  }
  BRUME_CHECK(CheckSameDatabase(client, request, commands));
  BRUME_CHECK(client.CheckKnown(ctx, request.commands.empty() ? request.script : "", commands));
  std::vector<Planned> planned;
  std::set<std::string> seen;
  for (auto& c : commands) {
    Planned p;
    p.cmd = rediscmd::MaskCommand(c);
    p.cmd.args = c.args;
    p.write = client.IsWriteCommand(ctx, c.args);
    if (!p.write) {
      planned.push_back(std::move(p));
      continue;
    }
    if (std::string reason = OtherDatabaseReason(c); !reason.empty()) {
      p.reason = std::move(reason);
    } else if (auto keys = client.CommandKeys(ctx, c.args); keys && !keys->empty()) {
      p.keys = *keys;
      p.capturable = true;
      for (const auto& k : p.keys) {
        if (seen.insert(k).second) distinct->push_back(k);
      }
    } else {
      p.reason = UncapturableReason(c.name);
    }
    planned.push_back(std::move(p));
  }
  return planned;
}

bool IsRename(const Planned& p) { return (p.cmd.name == "RENAME" || p.cmd.name == "RENAMENX") && p.keys.size() == 2; }

std::string OpKind(const Planned& p, const std::map<std::string, RedisKeySnap>& before) {
  if (p.cmd.name == "DEL" || p.cmd.name == "GETDEL" || p.cmd.name == "UNLINK") return "delete";
  if (IsRename(p)) return "rename";
  for (const auto& k : p.keys) {
    auto it = before.find(k);
    if (it != before.end() && it->second.exists) return "update";
  }
  return "insert";
}

StatementChange Uncaptured(const Planned& p, bool apply, int key_limit) {
  StatementChange s;
  s.sql = p.cmd.text;
  s.op = "other";
  s.table = apply ? TargetName(p.keys) : "server";
  if (apply) s.rowsAffected = static_cast<int64_t>(p.keys.size());
  bool over = apply && static_cast<int>(p.keys.size()) > key_limit;
  s.truncated = over;
  s.reason = over ? fmt::format("Touches more than {} keys", key_limit) : p.reason;
  return s;
}

RedisResult ResultOf(const Planned& p, const Reply* reply, const Error* failure, double ms) {
  RedisResult r{p.cmd.text, "", "", ms};
  if (failure != nullptr) {
    r.error = failure->Message();
  } else if (reply->IsError()) {
    r.error = reply->text;
  } else {
    r.value = ReplyValue(*reply);
  }
  return r;
}

QueryResult QueryOf(const Planned& p, const RedisResult& r) {
  QueryResult q;
  q.statement = p.cmd.text;
  q.command = p.cmd.name;
  q.rowsAffected = static_cast<int64_t>(p.keys.size());
  q.durationMs = r.duration_ms;
  q.error = r.error;
  if (r.error.empty()) {
    // The reply travels as a one-cell result so the console shows it as the server gave it.
    q.columns = std::vector<Column>{Column{.name = "reply"}};
    q.rows.push_back(Row{r.value});
    q.hasRows = true;
  }
  return q;
}

// A read of a write script, run in its place outside any transaction.
RedisResult RunRead(const Context& ctx, RedisClient& client, const Planned& p) {
  Command c = p.cmd;
  auto results = client.RunReads(ctx, {c});
  results[0].command = p.cmd.text;
  return results[0];
}

RedisCaptureOutcome Unwatched(const Context& ctx, RedisClient& client, const std::vector<Planned>& planned, bool plain,
                              int key_limit) {
  RedisCaptureOutcome out;
  out.capture.plain = plain;
  for (const auto& p : planned) {
    if (!p.write) {
      RedisResult r = RunRead(ctx, client, p);
      out.capture.results.push_back(QueryOf(p, r));
      out.replies.push_back(std::move(r));
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    auto replies = client.Pipeline(ctx, {p.cmd.args});
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    RedisResult r = replies ? ResultOf(p, &(*replies)[0], nullptr, ms) : ResultOf(p, nullptr, &replies.error(), ms);
    if (!r.error.empty() && !out.error) out.error = Error(r.error);
    out.capture.results.push_back(QueryOf(p, r));
    out.capture.statements.push_back(Uncaptured(p, true, key_limit));
    out.replies.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::string RedisRequestText(const RedisWriteRequest& request) {
  if (request.commands.empty()) {
    std::string script = rediscmd::MaskScript(request.script);
    size_t a = script.find_first_not_of(" \t\r\n");
    size_t b = script.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : script.substr(a, b - a + 1);
  }
  std::string out;
  for (const auto& args : request.commands) {
    if (args.empty()) continue;
    if (!out.empty()) out.push_back('\n');
    out += rediscmd::FormatCommand(rediscmd::MaskSecrets(args));
  }
  return out;
}

Result<std::vector<Command>> ParseRedisRequest(const RedisWriteRequest& request) {
  if (request.commands.empty()) return rediscmd::Parse(request.script);
  std::vector<Command> out;
  for (const auto& args : request.commands) {
    if (!args.empty()) out.push_back(rediscmd::CommandFromArgs(args));
  }
  return out;
}

std::string FormatTTLDisplay(int64_t ms) {
  if (ms == -2) return "absent";
  if (ms < 0) return "no expiry";
  if (ms < 1000) return fmt::format("{}ms", ms);
  int64_t s = ms / 1000;
  if (s < 60) return fmt::format("{}s", s);
  if (s >= 3600) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}m {}s", s / 60, s % 60);
}

std::optional<RowMap> SnapToDisplayMap(const RedisKeySnap& snap) {
  if (!snap.exists) return std::nullopt;
  return RowMap{{"type", snap.type}, {"ttl", FormatTTLDisplay(snap.pttl)}, {"value", snap.value}};
}

std::string EncodeRestore(const RedisRestorePayload& p) {
  // Written by hand to keep the documented key order.
  std::string out = "{";
  if (p.before_dump) out += fmt::format("\"beforeDump\":{},", Json(*p.before_dump).dump());
  out += fmt::format("\"beforePttl\":{}", p.before_pttl);
  if (p.after_dump) out += fmt::format(",\"afterDump\":{}", Json(*p.after_dump).dump());
  out += fmt::format(",\"afterPttl\":{}}}", p.after_pttl);
  return out;
}

Result<RedisRestorePayload> DecodeRestore(std::string_view text) {
  if (text.empty()) return Fail("missing restore payload");
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Fail("invalid restore payload");
  RedisRestorePayload p;
  if (j.contains("beforeDump") && j["beforeDump"].is_string()) p.before_dump = j["beforeDump"].get<std::string>();
  if (j.contains("afterDump") && j["afterDump"].is_string()) p.after_dump = j["afterDump"].get<std::string>();
  if (j.contains("beforePttl") && j["beforePttl"].is_number_integer()) p.before_pttl = j["beforePttl"].get<int64_t>();
  if (j.contains("afterPttl") && j["afterPttl"].is_number_integer()) p.after_pttl = j["afterPttl"].get<int64_t>();
  return p;
}

std::string PreviewKeyValue(const Context& ctx, RedisClient& client, const std::string& key, const std::string& type) {
  auto reads = ValueReads(key, type);
  if (reads.empty()) return type;
  auto replies = client.Pipeline(ctx, reads);
  return ValueText(type, replies ? *replies : std::vector<Reply>{});
}

Result<std::map<std::string, RedisKeySnap>> SnapshotKeys(const Context& ctx, RedisClient& client,
                                                         const RedisSender& send,
                                                         const std::vector<std::string>& keys) {
  std::map<std::string, RedisKeySnap> out;
  if (keys.empty()) return out;
  std::vector<Cmd> cmds;
  for (const auto& k : keys) {
    cmds.push_back({"TYPE", k});
    cmds.push_back({"PTTL", k});
    cmds.push_back({"DUMP", k});
  }
  auto replies = BRUME_TRY(send(cmds));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (replies[3 * i].IsError()) return Fail(replies[3 * i].text);
    out[keys[i]] = SnapOf(replies[3 * i], replies[3 * i + 1], replies[3 * i + 2]);
  }
  for (auto& [key, snap] : out) {
    if (snap.exists) snap.value = PreviewKeyValue(ctx, client, key, snap.type);
  }
  return out;
}

namespace {

// The fields a hash or list-item command names, with their values before it and after it, so
// a review shows what changed in the key rather than the whole key and a value still to come.
struct Fields {
  std::vector<std::string> names;
  std::vector<Cell> before;
  std::vector<Cell> after;
  bool afterKnown = false;
};

std::string TypeOf(const RedisKeySnap& snap) { return snap.exists ? snap.type : "none"; }

// A preview's fields of one command from the server, with their predicted after-images.
std::optional<Fields> PreviewFields(const Planned& p, const RedisKeySnap& key, const RedisSender& send) {
  if (p.keys.size() != 1) return std::nullopt;
  Fields f;
  f.names = FieldNames(p.cmd, TypeOf(key));
  if (f.names.empty()) return std::nullopt;
  auto replies = send({FieldsRead(p.cmd, f.names)});
  if (!replies) return std::nullopt;
  auto values = FieldValues((*replies)[0], f.names.size());
  if (!values) return std::nullopt;
  f.before = std::move(*values);
  f.afterKnown = true;
  for (size_t i = 0; i < f.names.size(); ++i) {
    auto next = PredictedField(p.cmd, f.names[i], f.before[i]);
    f.afterKnown = f.afterKnown && next.has_value();
    f.after.push_back(next.value_or(Cell()));
  }
  return f;
}

RowMap FieldImage(const std::vector<std::string>& names, const std::vector<Cell>& values) {
  RowMap image;
  for (size_t f = 0; f < names.size() && f < values.size(); ++f) image[names[f]] = values[f];
  return image;
}

// The statement of a capturable command from the states of its keys around it (after: none
// when only the server can tell).
StatementChange Captured(const Planned& p, const std::map<std::string, RedisKeySnap>& before,
                         const std::map<std::string, RedisKeySnap>* after, bool preview, int key_limit,
                         const Fields* fields = nullptr) {
  StatementChange s;
  s.sql = p.cmd.text;
  s.op = OpKind(p, before);
  s.table = IsRename(p) ? fmt::format("{} \u2192 {}", p.keys[0], p.keys[1]) : TargetName(p.keys);
  s.primaryKey = {"key"};
  s.rowsAffected = static_cast<int64_t>(p.keys.size());
  s.after_pending = after == nullptr;
  s.undoable = true;
  bool too_large = false;
  bool not_dumped = false;
  for (size_t i = 0; i < p.keys.size(); ++i) {
    if (preview && static_cast<int>(i) >= key_limit) {
      s.truncated = true;
      break;
    }
    const std::string& key = p.keys[i];
    auto b = before.find(key);
    RedisKeySnap missing;
    const RedisKeySnap& pre = b == before.end() ? missing : b->second;
    RowChange row;
    row.key = RowMap{{"key", key}};
    row.before = SnapToDisplayMap(pre);
    RedisRestorePayload payload{pre.dump, pre.pttl, std::nullopt, 0};
    too_large = too_large || pre.too_large;
    not_dumped = not_dumped || pre.dump_failed;
    if (after != nullptr) {
      auto a = after->find(key);
      const RedisKeySnap& post = a == after->end() ? missing : a->second;
      row.after = SnapToDisplayMap(post);
      if (!preview) {
        payload.after_dump = post.dump;
        payload.after_pttl = post.pttl;
        too_large = too_large || post.too_large;
        not_dumped = not_dumped || post.dump_failed;
      }
    }
    if (fields != nullptr) {
      row.before = pre.exists ? std::optional<RowMap>(FieldImage(fields->names, fields->before)) : std::nullopt;
      bool gone = after != nullptr && !row.after;
      if (!gone && (!preview || fields->afterKnown)) {
        row.after = FieldImage(fields->names, fields->after);
        s.after_pending = false;
      }
    }
    row.restore = EncodeRestore(payload);
    s.rows.push_back(std::move(row));
  }
  if (s.truncated) {
    s.undoable = false;
    s.reason = fmt::format("Touches more than {} keys", key_limit);
  }
  if (too_large) {
    s.undoable = false;
    s.reason = std::string(kTooLarge);
  } else if (not_dumped) {
    s.undoable = false;
    s.reason = std::string(kNotDumped);
  }
  return s;
}

// The dumps a preview saw, by key, to detect a change before the apply.
std::map<std::string, std::optional<std::string>> ExpectedDumps(const std::vector<StatementChange>& previewed) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& s : previewed) {
    for (const auto& row : s.rows) {
      auto k = row.key.find("key");
      if (k == row.key.end() || !k->second || out.contains(*k->second)) continue;
      if (auto payload = DecodeRestore(row.restore); payload) out[*k->second] = payload->before_dump;
    }
  }
  return out;
}

// The request's loaded values still read as loaded. A TTL counts down: it must still be
// there, and no longer than loaded.
Result<void> CheckExpected(const RedisWriteRequest& request, const RedisSender& send) {
  if (request.expect.empty()) return {};
  std::vector<Cmd> reads;
  for (const auto& e : request.expect) {
    static const std::set<std::string> kReads = {"HGET", "LINDEX", "GET", "PTTL"};
    if (e.read.empty() || !kReads.contains(rediscmd::Upper(e.read[0]))) {
      return Fail("a loaded value is read with HGET, LINDEX, GET or PTTL");
    }
    reads.push_back(e.read);
  }
  auto replies = BRUME_TRY(send(reads));
  for (size_t i = 0; i < request.expect.size(); i++) {
    const RedisExpect& e = request.expect[i];
    const Reply* r = i < replies.size() ? &replies[i] : nullptr;
    if (r != nullptr && r->IsError()) return Fail(r->text);
    bool same = false;
    if (r != nullptr && rediscmd::Upper(e.read[0]) == "PTTL") {
      const int64_t loaded = e.value ? std::strtoll(e.value->c_str(), nullptr, 10) : -2;
      same = r->kind == Reply::Kind::kInteger &&
             (loaded < 0 ? r->integer == loaded : r->integer > 0 && r->integer <= loaded);
    } else if (r != nullptr) {
      same = r->IsNil() ? !e.value : r->IsText() && e.value && r->text == *e.value;
    }
    if (!same) return Fail(ChangedSinceLoaded(RedisRequestText(RedisWriteRequest{"", request.commands, {}})));
  }
  return {};
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The preview's statements: each command sees the keys as the commands before it left them,
// where the command says how; after a command that only the server can tell, its keys'
// values appear once applied.
std::vector<StatementChange> Previewed(const std::vector<Planned>& planned, std::map<std::string, RedisKeySnap> state,
                                       const RedisSender& send, int key_limit) {
  std::vector<StatementChange> out;
  std::set<std::string> touched, unknown;
  const int64_t now = NowMs();
  for (const Planned& p : planned) {
    if (!p.write) continue;
    if (!p.capturable) {
      out.push_back(Uncaptured(p, false, key_limit));
      continue;
    }
    std::map<std::string, RedisKeySnap> before;
    std::vector<RedisKeySnap> pre;
    bool known = true, fresh = true;
    for (const auto& k : p.keys) {
      before[k] = state[k];
      pre.push_back(state[k]);
      known = known && !unknown.contains(k);
      fresh = fresh && !touched.contains(k);
    }
    // Fields are read from the server: only for a key no earlier command of the script wrote.
    std::optional<Fields> fields = fresh && !p.keys.empty() ? PreviewFields(p, pre[0], send) : std::nullopt;
    auto predicted = known ? PredictedKeys(p.cmd, pre, now) : std::nullopt;
    std::map<std::string, RedisKeySnap> after;
    if (predicted) {
      for (size_t i = 0; i < p.keys.size(); ++i) after[p.keys[i]] = (*predicted)[i];
    }
    StatementChange s = Captured(p, before, predicted ? &after : nullptr, true, key_limit, fields ? &*fields : nullptr);
    if (!known) {
      // What the key holds here is known only once applied.
      for (auto& row : s.rows) row.before.reset();
      s.op = "update";
      s.after_pending = true;
    }
    out.push_back(std::move(s));
    for (size_t i = 0; i < p.keys.size(); ++i) {
      touched.insert(p.keys[i]);
      if (predicted) {
        state[p.keys[i]] = (*predicted)[i];
        unknown.erase(p.keys[i]);
      } else {
        unknown.insert(p.keys[i]);
      }
    }
  }
  return out;
}

// Where a queued command's replies sit in EXEC's answer: the command, and for a captured
// write its fields before and after and each key's TYPE, PTTL, DUMP and value reads.
struct StepReads {
  size_t reply = 0;
  std::vector<std::string> names;
  size_t fieldsBefore = 0;
  size_t fieldsAfter = 0;
  struct Key {
    size_t at = 0;
    std::string type;  // the type its value reads were queued for
    size_t reads = 0;
  };
  std::vector<Key> keys;
};

// Commands that change the connection (SELECT…) would move the transaction's connection:
// they run on one of their own, like any console read.
bool IsQueued(const Planned& p) { return p.write || !RedisClient::IsSessionCommand(p.cmd.name); }

// The transaction that runs the script: MULTI, the queued commands, EXEC. Each captured write
// is followed by the reads of its keys, so that every command of a script has its own before
// and after; steps[i] says where command i's replies sit and *count how many EXEC returns.
std::vector<Cmd> Transaction(const std::vector<Planned>& planned, const std::map<std::string, RedisKeySnap>& before,
                             bool with_dump, std::vector<StepReads>& steps, size_t* count) {
  std::map<std::string, std::string> type_now;
  for (const auto& [key, snap] : before) type_now[key] = TypeOf(snap);
  std::vector<Cmd> tx = {{"MULTI"}};
  size_t at = 0;
  for (size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    if (!IsQueued(p)) continue;
    StepReads& step = steps[i];
    const bool captured = p.write && p.capturable;
    if (captured && p.keys.size() == 1) step.names = FieldNames(p.cmd, type_now[p.keys[0]]);
    if (!step.names.empty()) {
      tx.push_back(FieldsRead(p.cmd, step.names));
      step.fieldsBefore = at++;
    }
    tx.push_back(p.cmd.args);
    step.reply = at++;
    if (!captured) continue;
    const std::string source = type_now[p.keys[0]];
    for (size_t k = 0; k < p.keys.size(); ++k) type_now[p.keys[k]] = TypeAfter(p.cmd, k, type_now[p.keys[k]], source);
    for (const auto& key : p.keys) {
      StepReads::Key reads{at, type_now[key], 0};
      tx.push_back({"TYPE", key});
      tx.push_back({"PTTL", key});
      if (with_dump) tx.push_back({"DUMP", key});
      auto values = ValueReads(key, reads.type);
      reads.reads = values.size();
      for (auto& v : values) tx.push_back(std::move(v));
      at += (with_dump ? 3 : 2) + reads.reads;
      step.keys.push_back(std::move(reads));
    }
    if (!step.names.empty()) {
      tx.push_back(FieldsRead(p.cmd, step.names));
      step.fieldsAfter = at++;
    }
  }
  tx.push_back({"EXEC"});
  *count = at;
  return tx;
}

// Each command's reply, and each captured write's change from the reads around it in EXEC's
// answer; reads that ran outside the transaction run now.
void Collect(const Context& ctx, RedisClient& client, const std::vector<Planned>& planned,
             const std::vector<StepReads>& steps, const std::vector<Reply>& results,
             const std::map<std::string, RedisKeySnap>& before, bool with_dump, double ms, int key_limit,
             RedisCaptureOutcome& out) {
  std::map<std::string, RedisKeySnap> state = before;
  size_t failed = 0;
  size_t writes = 0;
  std::vector<bool> applied_ok;
  for (size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    const StepReads& step = steps[i];
    if (!p.write) {
      RedisResult r = IsQueued(p) ? ResultOf(p, &results[step.reply], nullptr, 0) : RunRead(ctx, client, p);
      out.capture.results.push_back(QueryOf(p, r));
      out.replies.push_back(std::move(r));
      continue;
    }
    ++writes;
    RedisResult r = ResultOf(p, &results[step.reply], nullptr, ms);
    applied_ok.push_back(r.error.empty());
    StatementChange s;
    if (p.capturable) {
      std::map<std::string, RedisKeySnap> pre, post;
      for (size_t k = 0; k < p.keys.size(); ++k) {
        const std::string& key = p.keys[k];
        const StepReads::Key& reads = step.keys[k];
        pre[key] = state[key];
        RedisKeySnap snap = SnapOf(results[reads.at], results[reads.at + 1],
                                   with_dump ? results[reads.at + 2] : Reply::Error("no dump"));
        if (snap.exists) {
          const size_t from = reads.at + (with_dump ? 3 : 2);
          // A type the reads did not foresee is read now, as the script left the key.
          snap.value = snap.type == reads.type
                           ? ValueText(reads.type,
                                       std::vector<Reply>(results.begin() + from, results.begin() + from + reads.reads))
                           : PreviewKeyValue(ctx, client, key, snap.type);
        }
        post[key] = snap;
      }
      for (const auto& [key, snap] : post) state[key] = snap;
      std::optional<Fields> fields;
      if (!step.names.empty()) {
        auto b = FieldValues(results[step.fieldsBefore], step.names.size());
        auto a = FieldValues(results[step.fieldsAfter], step.names.size());
        if (b && a) fields = Fields{step.names, std::move(*b), std::move(*a), true};
      }
      s = Captured(p, pre, &post, false, key_limit, fields ? &*fields : nullptr);
    } else {
      s = Uncaptured(p, false, key_limit);
    }
    if (!r.error.empty()) {
      // The server refused this command inside the transaction: it changed nothing.
      ++failed;
      s.undoable = false;
      s.reason = r.error;
      if (!out.error) out.error = Error(r.error);
    }
    out.capture.results.push_back(QueryOf(p, r));
    out.capture.statements.push_back(std::move(s));
    out.replies.push_back(std::move(r));
  }
  // Some commands applied and others failed: the change is recorded with the commands that
  // applied, marked partial, so what was written can be seen and reverted.
  out.capture.partial = failed > 0 && failed < writes;
  if (out.capture.partial) {
    std::vector<StatementChange> applied;
    for (size_t i = 0; i < applied_ok.size(); ++i) {
      if (applied_ok[i]) applied.push_back(std::move(out.capture.statements[i]));
    }
    out.capture.statements = std::move(applied);
  }
}

}  // namespace

RedisCaptureOutcome CaptureRedisWrite(const Context& ctx, RedisClient& client, const RedisWriteRequest& request,
                                      bool preview, const std::vector<StatementChange>& previewed, int key_limit) {
  RedisCaptureOutcome out;
  if (key_limit <= 0) key_limit = 5000;
  std::vector<std::string> distinct;
  auto planned = Plan(ctx, client, request, &distinct);
  if (!planned) {
    out.error = planned.error();
    return out;
  }
  if (std::none_of(planned->begin(), planned->end(), IsWrite)) return out;
  bool plain = std::none_of(planned->begin(), planned->end(), [](const Planned& p) { return p.capturable; });
  RedisSender shared = [&](const std::vector<Cmd>& cmds) { return client.Pipeline(ctx, cmds); };
  const bool watched_run = !preview && !plain && static_cast<int>(distinct.size()) <= key_limit;
  if (!watched_run) {
    if (auto same = CheckExpected(request, shared); !same) {
      out.error = same.error();
      return out;
    }
  }

  if (preview) {
    std::vector<std::string> read(distinct.begin(), distinct.begin() + std::min<size_t>(distinct.size(), key_limit));
    auto before = SnapshotKeys(ctx, client, shared, read);
    if (!before) {
      out.error = before.error();
      return out;
    }
    out.capture.statements = Previewed(*planned, std::move(*before), shared, key_limit);
    out.capture.plain = plain;
    return out;
  }
  if (plain || static_cast<int>(distinct.size()) > key_limit) return Unwatched(ctx, client, *planned, plain, key_limit);

  auto expected = ExpectedDumps(previewed);
  auto start = std::chrono::steady_clock::now();
  auto conn = client.Dedicated(ctx);
  if (!conn) {
    out.error = conn.error();
    return out;
  }
  RedisSender watched = [&](const std::vector<Cmd>& cmds) { return conn->Pipeline(ctx, cmds); };
  Cmd watch = {"WATCH"};
  watch.insert(watch.end(), distinct.begin(), distinct.end());
  if (auto w = conn->Do(ctx, watch); !w || w->IsError()) {
    out.error = w ? Error(w->text) : w.error();
    return out;
  }
  // Read after WATCH: a change after this read fails the transaction.
  if (auto same = CheckExpected(request, watched); !same) {
    out.error = same.error();
    return out;
  }
  auto before = SnapshotKeys(ctx, client, watched, distinct);
  if (!before) {
    out.error = before.error();
    return out;
  }
  for (const auto& [key, dump] : expected) {
    auto it = before->find(key);
    if (it == before->end()) continue;
    if (it->second.dump != dump) {
      out.error = Error(std::string(kRedisStalePreview));
      return out;
    }
  }
  // A server that refused DUMP before would refuse it while queueing and abort the whole
  // transaction: the states are then read without dumps (such statements are not undoable).
  const bool with_dump =
      std::none_of(before->begin(), before->end(), [](const auto& e) { return e.second.dump_failed; });
  std::vector<StepReads> steps(planned->size());
  size_t at = 0;
  std::vector<Cmd> tx = Transaction(*planned, *before, with_dump, steps, &at);
  auto replies = conn->Pipeline(ctx, tx);
  if (!replies) {
    out.error = replies.error();
    return out;
  }
  const Reply& exec = replies->back();
  if (exec.IsNil()) {
    out.error = Error(std::string(kRedisStalePreview));
    return out;
  }
  if (exec.IsError()) {
    // Refused while queueing (unknown command, wrong arity): nothing ran.
    for (size_t i = 1; i + 1 < replies->size(); ++i) {
      if ((*replies)[i].IsError()) {
        out.error = Error((*replies)[i].text);
        return out;
      }
    }
    out.error = Error(exec.text);
    return out;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto& results = exec.items;
  if (results.size() != at) {
    out.error = Error("redis: unexpected EXEC reply");
    return out;
  }
  Collect(ctx, client, *planned, steps, results, *before, with_dump, ms, key_limit, out);
  return out;
}

}  // namespace brume::db
