// ClientService: the Redis screens' reads (key pages, key values, the command list), the
// console run and the key editors' writes, both through the reviewed-write pipeline.
#include <algorithm>
#include <chrono>

#include "base/encoding.h"
#include "db/client_util.h"
#include "db/session_manager.h"
#include "rediscmd/command.h"
#include "rediscmd/secrets.h"
#include "services/registry.h"
#include "services/services.h"
#include "services/write_redis.h"

namespace brume::services {
// Missing results become null, which differs from an empty array: RunRedis leaves them missing
// when the script holds no command.
void to_json(Json& j, const RedisResponse& v) {
  j = Json{{"results", v.results ? Json(*v.results) : Json(nullptr)}, {"entryId", v.entryId}};
}

// An absent entryId reads as 0, the same value a run of reads returns. Absent or null results
// leave v.results as it was.
void from_json(const Json& j, RedisResponse& v) {
  if (auto it = j.find("results"); it != j.end() && !it->is_null()) v.results = it->get<std::vector<db::RedisResult>>();
  v.entryId = j.value("entryId", int64_t{0});
}

// Writes the same two members as to_json, so a field added to one has to be added to the other.
void WriteJson(JsonWriter& w, const RedisResponse& v) { WriteObject(w, "entryId", v.entryId, "results", v.results); }

// No scan position is kept here: the caller supplies the cursor for each page.
Result<db::RedisScanPage> ClientService::ScanRedisKeys(const Context& ctx, const std::string& key,
                                                       const std::string& database, const std::string& pattern,
                                                       uint64_t cursor, int count) {
  auto found = BRUME_TRY(sessions_->Redis(ctx, key, database));
  return found.conn->ScanKeys(ctx, pattern, cursor, count);
}

// Here key names the session and name is the Redis key to load.
Result<db::RedisKeyDetail> ClientService::GetRedisKey(const Context& ctx, const std::string& key,
                                                      const std::string& database, const std::string& name) {
  auto found = BRUME_TRY(sessions_->Redis(ctx, key, database));
  return found.conn->GetKey(ctx, name);
}

Result<std::vector<db::RedisCommandDoc>> ClientService::GetRedisCommands(const Context& ctx, const std::string& key,
                                                                         const std::string& database) {
  auto found = BRUME_TRY(sessions_->Redis(ctx, key, database));
  return found.conn->CommandDocs(ctx);
}

// Every check covers the whole script before any command runs. Reads are then run and recorded
// here, while a script with a write is handed to WriteRedis.
Result<RedisResponse> ClientService::RunRedis(const Context& ctx, const std::string& key, const std::string& database,
                                              const std::string& script) {
  auto found = BRUME_TRY(sessions_->Redis(ctx, key, database));
  db::RedisClient& client = *found.conn;
  auto commands = BRUME_TRY(rediscmd::Parse(script));
  // Returns with results missing and leaves no history entry.
  if (commands.empty()) return RedisResponse{};
  // A blocked third command therefore also keeps the first two from running.
  for (const rediscmd::Command& command : commands) {
    if (std::string reason = rediscmd::BlockedReason(command.args); !reason.empty()) return Fail(reason);
  }
  BRUME_CHECK(client.CheckKnown(ctx, script, commands));
  // One write takes the whole script along: GET, SET, GET goes to WriteRedis as a unit, so the
  // reads keep their place around the write. WriteRedis does its own history and logging, hence
  // the direct return.
  for (const rediscmd::Command& command : commands) {
    if (client.IsWriteCommand(ctx, command.args)) {
      return WriteRedis(ctx, key, client, *found.session, db::RedisWriteRequest{script, {}}, "editor");
    }
  }

  const auto start = Clock::now();
  std::vector<db::RedisResult> results = client.RunReads(ctx, commands, rediscmd::ConsoleForm::kItems);
  const double elapsed = db::MillisSince(start);
  // Only the last result's error is recorded for a run of reads; WriteRedis takes the first error
  // it finds instead.
  const std::string error = results.empty() ? "" : results.back().error;
  // The script as the user wrote it, secrets (AUTH, HELLO … AUTH) masked.
  const std::string text(TrimSpace(rediscmd::MaskScript(script)));
  AddHistory(store::HistoryEntry{.connKey = key,
                                 .connName = found.session->name,
                                 .database = client.Database(),
                                 .sql = text,
                                 .durationMs = elapsed,
                                 .rowCount = 0,
                                 .error = error});
  // The log gets -1, the default of SQLLogEntry::rowCount, while the history entry above stores 0.
  LogSQLErrStr(key, found.session->name, client.Database(), "query", text, -1, error, elapsed);
  return RedisResponse{std::move(results), 0};
}

// The commands arrive already split into arguments, so no script is parsed. An empty list is an
// error here, whereas RunRedis answers an empty script with an empty response. A missing expect
// becomes an empty list, meaning no loaded values to compare.
Result<RedisResponse> ClientService::RunRedisCommands(const Context& ctx, const std::string& key,
                                                      const std::string& database,
                                                      const std::vector<std::vector<std::string>>& commands,
                                                      const std::optional<std::vector<db::RedisExpect>>& expect) {
  auto found = BRUME_TRY(sessions_->Redis(ctx, key, database));
  if (commands.empty()) return Fail(kErrNothingToChange);
  return WriteRedis(ctx, key, *found.conn, *found.session,
                    db::RedisWriteRequest{"", commands, expect.value_or(std::vector<db::RedisExpect>{})}, "grid");
}

Result<RedisResponse> ClientService::WriteRedis(const Context& ctx, const std::string& key, db::RedisClient& client,
                                                const db::Session& session, const db::RedisWriteRequest& request,
                                                std::string_view source) {
  const TargetInfo t = Target(ctx, key, session);
  // Refuses before the op is built, so on any other level nothing reaches the server.
  if (t.level != "open") return Fail(NeedsPreviewErr(t.level));

  const auto start = Clock::now();
  KvWrite op(request);
  // The op collects the replies while it is applied, so Replies() has to be read after this call.
  AppliedWrite applied = ApplyNow(ctx, key, client, t, op, source);
  std::vector<db::RedisResult> replies = op.Replies();
  std::optional<Error> failure;
  if (!applied.status) failure = applied.status.error();
  // A console script shows every command's reply, a refused one with the server's error, so
  // the commands around it that did apply stay visible. A key editor shows no replies, so
  // there every error reply stays a failure.
  const bool refused_reply = std::any_of(replies.begin(), replies.end(), [&](const db::RedisResult& r) {
    // A refused command is recognised by its text: some reply carries the same message as the
    // failure. A failure that matches no reply, such as one raised outside the commands, stays a
    // failure for the console too. Testing failure first keeps the empty optional from being
    // dereferenced.
    return failure && r.error == failure->Message();
  });
  // Clearing the failure lets the console receive its replies as a normal answer. The error still
  // reaches the history, because the loop below picks it up from the replies.
  if (failure && source == "editor" && refused_reply) failure.reset();
  const double elapsed = db::MillisSince(start);

  int64_t rows = 0;
  // Adds up all captured statements, so changes of 1 and 3 rows give 4. A remaining failure or a
  // run without replies records 0.
  if (!failure && !replies.empty()) {
    for (const db::StatementChange& s : applied.capture.statements) rows += s.rowsAffected;
  }
  std::string error = failure ? failure->Message() : "";
  // The failure's message comes first, then the first reply with an error: if the second and third
  // of three replies failed, the second one's text is kept.
  for (const db::RedisResult& r : replies) {
    if (error.empty()) error = r.error;
  }
  const std::string text = db::RedisRequestText(request);
  AddHistory(store::HistoryEntry{.connKey = key,
                                 .connName = session.name,
                                 .database = client.Database(),
                                 .sql = text,
                                 .durationMs = elapsed,
                                 .rowCount = rows,
                                 .error = error});
  LogSQLErrStr(key, session.name, client.Database(), "query", text, rows, error, elapsed);
  // Placed after the history and log calls so that a failed write leaves its trace before the
  // error is returned.
  if (failure) return Fail(*failure);
  return RedisResponse{std::move(replies), applied.entryId};
}

// Needs no "open" level, since this is the way in for connections where WriteRedis refuses. The op
// is shared because it must last until ApplyWrite. A request with commands came from a key editor
// and counts as "grid"; one without is a console script.
Result<Preview> ClientService::PreviewRedisWrite(const Context& ctx, const std::string& key,
                                                 const std::string& database, const db::RedisWriteRequest& request) {
  auto found = BRUME_TRY(sessions_->Redis(ctx, key, database));
  const TargetInfo t = Target(ctx, key, *found.session);
  auto op = std::make_shared<KvWrite>(request);
  return PreviewOp(ctx, key, database, *found.conn, t, 0, std::move(op), request.commands.empty() ? "editor" : "grid");
}

// WriteRedis is left out, as it needs a live client and session; RunRedis and RunRedisCommands
// look those up from the key.
BRUME_BOUND_METHODS(client_redis) {
  shell::Bind(bridge, "ClientService", "ScanRedisKeys", s.client, &ClientService::ScanRedisKeys);
  shell::Bind(bridge, "ClientService", "GetRedisKey", s.client, &ClientService::GetRedisKey);
  shell::Bind(bridge, "ClientService", "GetRedisCommands", s.client, &ClientService::GetRedisCommands);
  shell::Bind(bridge, "ClientService", "RunRedis", s.client, &ClientService::RunRedis);
  shell::Bind(bridge, "ClientService", "RunRedisCommands", s.client, &ClientService::RunRedisCommands);
  shell::Bind(bridge, "ClientService", "PreviewRedisWrite", s.client, &ClientService::PreviewRedisWrite);
}

}  // namespace brume::services
