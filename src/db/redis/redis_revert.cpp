/*
 * Turns the recorded changes of a Redis write into one plan per key and puts each key back as it
 * was before the write. BuildRedisRevertPlans merges the records, and the preview text, the
 * conflict check and the apply step all start from its plans. The check reads the keys' present
 * state and reports differences without writing. The apply step reads that state again under WATCH
 * and sends the restores in one transaction, so a change made since the preview stops it.
 */
#include "db/redis/redis_revert.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/encoding.h"

namespace brume::db {

namespace {

// Describes the revert as a change of its own: the state the write left is its "before", and the
// state prior to the write is its "after".
StatementChange RevertStatement(const RedisRevertPlan& plan) {
  StatementChange s;
  if (plan.before_dump) {
    // The dump is binary, so the text carries a placeholder and is for reading, not for running.
    // RESTORE takes 0 as "no expiry", hence a stored -1 becomes 0.
    s.sql = fmt::format("RESTORE {} {} <captured-value> REPLACE", rediscmd::QuoteArg(plan.key),
                        std::max<int64_t>(plan.before_pttl, 0));
  } else {
    s.sql = rediscmd::FormatCommand({"DEL", plan.key});
  }
  // Seen from the revert: a key absent before the write is deleted, one present on both sides is
  // updated, and one the write removed is inserted again.
  s.op = !plan.before_dump ? "delete" : plan.after_dump ? "update" : "insert";
  s.table = plan.key;
  s.primaryKey = {"key"};
  s.rowsAffected = 1;
  RowChange row;
  row.key = RowMap{{"key", plan.key}};
  row.before = plan.after_map;
  row.after = plan.before_map;
  // The two states are passed in swapped order, so a recorded revert can itself be reverted.
  row.restore = EncodeRestore({plan.after_dump, plan.after_pttl, plan.before_dump, plan.before_pttl});
  s.rows.push_back(std::move(row));
  s.undoable = true;
  return s;
}

std::vector<std::string> KeysOf(const std::vector<RedisRevertPlan>& plans) {
  std::vector<std::string> keys;
  keys.reserve(plans.size());
  for (const auto& p : plans) keys.push_back(p.key);
  return keys;
}

// Compares the dumps and leaves expiry out. A key missing from the snapshot counts as having no
// dump, which matches a plan whose write deleted it.
bool Changed(const RedisRevertPlan& plan, const std::map<std::string, RedisKeySnap>& now) {
  auto it = now.find(plan.key);
  std::optional<std::string> current = it == now.end() ? std::nullopt : it->second.dump;
  return current != plan.after_dump;
}

}  // namespace

// Fails on the first record that is not undoable or not readable, so a caller gets plans for the
// whole write or none.
Result<std::vector<RedisRevertPlan>> BuildRedisRevertPlans(const std::vector<StatementChange>& recorded) {
  std::map<std::string, RedisRevertPlan> plans;
  for (const auto& s : recorded) {
    if (!s.undoable) return Fail("this change can't be undone");
    for (const auto& row : s.rows) {
      auto k = row.key.find("key");
      if (k == row.key.end() || !k->second) return Fail("recorded change is missing key name");
      const std::string& key = *k->second;
      auto payload = DecodeRestore(row.restore);
      if (!payload) return Failf("restore data for {:?}: {}", key, payload.error().Message());
      auto [it, fresh] = plans.try_emplace(key);
      RedisRevertPlan& plan = it->second;
      // The first record of a key fixes the state to return to; each later one moves the expected
      // current state. A key written from A to B and then from B to C gives a plan with before A
      // and after C.
      if (fresh) {
        plan.key = key;
        plan.before_dump = payload->before_dump;
        plan.before_pttl = payload->before_pttl;
        plan.before_map = row.before;
      }
      plan.after_dump = payload->after_dump;
      plan.after_pttl = payload->after_pttl;
      plan.after_map = row.after;
    }
  }
  std::vector<RedisRevertPlan> out;
  out.reserve(plans.size());
  for (auto& [key, plan] : plans) out.push_back(std::move(plan));  // std::map: byte order
  return out;
}

// Returns an empty text when the records can't be turned into plans.
std::string RedisRevertText(const std::vector<StatementChange>& recorded) {
  auto plans = BuildRedisRevertPlans(recorded);
  if (!plans) return "";
  std::string out;
  for (const auto& p : *plans) {
    if (!out.empty()) out.push_back('\n');
    out += RevertStatement(p).sql;
  }
  return out;
}

Result<RedisRevertCheck> CheckRedisRevert(const Context& ctx, RedisClient& client,
                                          const std::vector<StatementChange>& recorded) {
  auto plans = BRUME_TRY(BuildRedisRevertPlans(recorded));
  RedisSender shared = [&](const std::vector<Cmd>& cmds) { return client.Pipeline(ctx, cmds); };
  auto now = BRUME_TRY(SnapshotKeys(ctx, client, shared, KeysOf(plans)));
  RedisRevertCheck check;
  for (const auto& plan : plans) {
    if (Changed(plan, now)) {
      check.conflicts.push_back({plan.key, RowMap{{"key", plan.key}}, plan.after_map, SnapToDisplayMap(now[plan.key])});
    }
    StatementChange statement = RevertStatement(plan);
    // A time to live set or cleared after the write is not a conflict, but the revert puts
    // back the one from before the write, so the preview says so.
    auto it = now.find(plan.key);
    // Compares whether an expiry exists, not how long it is: a countdown from 5000 to 3000 passes
    // silently, while -1 against 5000 gets the note.
    if (it != now.end() && it->second.exists && (it->second.pttl >= 0) != (plan.after_pttl >= 0)) {
      statement.reason = fmt::format(
          "The key's time to live changed after the write (now {}); the revert restores it as it was before "
          "the write ({})",
          FormatTTLDisplay(it->second.pttl), FormatTTLDisplay(plan.before_pttl));
    }
    check.statements.push_back(std::move(statement));
  }
  return check;
}

Result<Capture> ApplyRedisRevert(const Context& ctx, RedisClient& client,
                                 const std::vector<StatementChange>& recorded) {
  auto plans = BRUME_TRY(BuildRedisRevertPlans(recorded));
  // WATCH and MULTI belong to one connection, so the shared one, where other commands could mix
  // in, won't do.
  auto conn = BRUME_TRY(client.Dedicated(ctx));
  std::vector<std::string> keys = KeysOf(plans);
  // WATCH has to come before the snapshot. In the other order a change made between the two would
  // pass unseen by both the comparison and EXEC.
  Cmd watch = {"WATCH"};
  watch.insert(watch.end(), keys.begin(), keys.end());
  auto watched_reply = BRUME_TRY(conn.Do(ctx, watch));
  if (watched_reply.IsError()) return Fail(watched_reply.text);
  RedisSender watched = [&](const std::vector<Cmd>& cmds) { return conn.Pipeline(ctx, cmds); };
  auto now = BRUME_TRY(SnapshotKeys(ctx, client, watched, keys));
  for (const auto& plan : plans) {
    if (Changed(plan, now)) return Fail(std::string(kRedisStalePreview));
  }
  std::vector<Cmd> tx = {{"MULTI"}};
  for (const auto& plan : plans) {
    if (plan.before_dump) {
      // Dumps are recorded as Base64, while RESTORE needs the raw bytes.
      auto payload = BRUME_TRY(Base64Decode(*plan.before_dump));
      tx.push_back({"RESTORE", plan.key, std::to_string(std::max<int64_t>(plan.before_pttl, 0)), payload, "REPLACE"});
    } else {
      tx.push_back({"DEL", plan.key});
    }
  }
  tx.push_back({"EXEC"});
  auto replies = BRUME_TRY(conn.Pipeline(ctx, tx));
  const auto& exec = replies.back();
  // EXEC answers nil when a watched key changed after WATCH, so nothing was applied.
  if (exec.IsNil()) return Fail(std::string(kRedisStalePreview));
  if (exec.IsError()) {
    // When a command was refused while queuing, EXEC's own error is general. The loop skips MULTI
    // at index 0 and EXEC at the end to find the specific one.
    for (size_t i = 1; i + 1 < replies.size(); ++i) {
      if (replies[i].IsError()) return Fail(replies[i].text);
    }
    return Fail(exec.text);
  }
  // EXEC can succeed although a command inside it failed, and Redis does not roll back the others.
  for (const auto& r : exec.items) {
    if (r.IsError()) return Fail(r.text);
  }
  Capture capture;
  for (const auto& plan : plans) {
    StatementChange s = RevertStatement(plan);
    QueryResult q;
    q.statement = s.sql;
    q.command = rediscmd::Upper(s.op);
    q.rowsAffected = 1;
    capture.results.push_back(std::move(q));
    capture.statements.push_back(std::move(s));
  }
  return capture;
}

}  // namespace brume::db
