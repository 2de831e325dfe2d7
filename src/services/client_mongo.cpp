// The document writes of the MongoDB screens: shell scripts (reads run directly, writes go
// through the write review), grid commits and write previews.
#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "db/client_util.h"
#include "db/mongo/mongo_client.h"
#include "db/session_manager.h"
#include "mongosh/statement.h"
#include "services/client_service.h"
#include "services/registry.h"
#include "services/write_mongo.h"

namespace brume::services {

namespace {

// Passed to every RunReads call in the shell path, so a read gets the same cap whether it runs
// alone, before a write or after one.
constexpr int64_t kShellRowCap = 10000;

// The results of a script in its order: the reads before the first write (already run), the
// writes' results, and the later reads, run now when every write succeeded (after a failed
// write the script stops there, as the writes do).
std::vector<db::DocResult> InScriptOrder(const Context& ctx, db::MongoClient& client,
                                         const std::vector<mongosh::Call>& calls, std::vector<db::DocResult> leading,
                                         std::vector<db::DocResult> writes) {
  // The number of writes the script asked for. Comparing it with the results received reveals a
  // run that stopped early, even when no result carries an error.
  size_t write_count = 0;
  for (const auto& c : calls) write_count += c.IsWrite() ? 1 : 0;
  // Both tests are needed: two writes with a single clean result still count as unfinished, and so
  // do two results of which one has an error.
  const bool all_written =
      writes.size() == write_count &&
      std::none_of(writes.begin(), writes.end(), [](const db::DocResult& r) { return !r.error.empty(); });
  std::vector<db::DocResult> out = std::move(leading);
  size_t next_write = 0;
  // Starts at the first write, which relies on one result per leading read. For read, write, read,
  // write the loop begins at 1 and fills in the first write, the read and the second write. If
  // that second write failed, the read between them is skipped and three results remain. A
  // cancelled context ends the loop with what has been gathered.
  for (size_t i = out.size(); i < calls.size() && !ctx.Done(); ++i) {
    if (calls[i].IsWrite()) {
      // No result is left for this write, so it did not run, and nothing after it is shown either.
      if (next_write >= writes.size()) break;
      out.push_back(std::move(writes[next_write++]));
    } else if (all_written) {
      // Each later read is sent alone so that its result lands in its own place; the single call's
      // result is the first element.
      auto read = client.RunReads(ctx, {calls[i]}, kShellRowCap);
      out.push_back(std::move(read[0]));
    }
  }
  return out;
}

}  // namespace

// All three keys are written every time. Missing results become null while an empty list stays an
// empty array, and the interface can tell the two apart.
void to_json(Json& j, const ShellResponse& v) {
  j = Json{{"results", nullptr}, {"entryId", v.entryId}, {"fullTable", nullptr}};
  if (v.results) j["results"] = *v.results;
  if (!v.full_table.empty()) j["fullTable"] = v.full_table;
}

// The reset keeps results from an earlier use of the object from surviving when the JSON brings
// none.
void from_json(const Json& j, ShellResponse& v) {
  v.results.reset();
  GetIfSet(j, "results", v.results);
  GetIfSet(j, "entryId", v.entryId);
  GetIfSet(j, "fullTable", v.full_table);
}

// A script of reads runs and is logged here; one with any write goes whole to WriteDocs, its reads
// included. The session is looked up before the script is parsed, so a connection error is
// reported ahead of a syntax error.
Result<ShellResponse> ClientService::RunShellChecked(const Context& ctx, const std::string& key,
                                                     const std::string& database, const std::string& script,
                                                     bool confirmed) {
  auto found = BRUME_TRY(sessions_->Mongo(ctx, key, database));
  auto calls = BRUME_TRY(mongosh::Parse(script));
  bool writes = false;
  for (const auto& call : calls) writes = writes || call.IsWrite();
  if (writes) {
    // Only "open" connections get this question, because on the others WriteDocs refuses and the
    // preview takes its place. Nothing has run at this point: the caller gets the list of
    // full-collection writes and calls again with confirmed set.
    if (!confirmed && Target(ctx, key, *found.session).level == "open") {
      ShellResponse full;
      for (const auto& call : calls) {
        if (call.FullCollection()) {
          // There are just two labels: updateMany gives "update", and any other method that
          // FullCollection() accepts gives "delete".
          full.full_table.push_back({call.method == "updateMany" ? "update" : "delete", call.collection, call.text});
        }
      }
      if (!full.full_table.empty()) return full;
    }
    // The null change set tells WriteDocs to parse the script itself. It also writes the history
    // and log, so this path must not.
    return WriteDocs(ctx, key, *found.conn, *found.session, script, nullptr, "editor");
  }

  const auto start = Clock::now();
  auto results = found.conn->RunReads(ctx, calls, kShellRowCap);
  const double elapsed = db::MillisSince(start);
  int64_t rows = 0;
  std::string error;
  // The last result stands for the whole script: two finds returning 20 and 5 rows are recorded as
  // 5. A last result without a page counts as 0 rows, and an empty script leaves no rows and no
  // error.
  if (!results.empty()) {
    if (results.back().page) rows = static_cast<int64_t>(results.back().page->rows.size());
    error = results.back().error;
  }
  store::HistoryEntry history;
  history.connKey = key;
  history.connName = found.session->name;
  history.database = found.conn->Database();
  history.sql = std::string(TrimSpace(script));
  history.durationMs = elapsed;
  history.rowCount = rows;
  history.error = error;
  // Passed as a copy, since the log call below still needs history.sql.
  AddHistory(history);
  LogSQLErrStr(key, found.session->name, found.conn->Database(), "query", history.sql, rows, error, elapsed);
  return ShellResponse{std::move(results), 0, {}};
}

// Passing confirmed as true skips the question about full-collection writes; the protection level
// is still checked in WriteDocs.
Result<ShellResponse> ClientService::RunShell(const Context& ctx, const std::string& key, const std::string& database,
                                              const std::string& script) {
  return RunShellChecked(ctx, key, database, script, true);
}

// WriteDocs reports a failed statement inside the results, and this method turns that back into an
// error. The history entry has been handed over by then, so a failed commit is recorded too.
Result<ShellResponse> ClientService::CommitDocChanges(const Context& ctx, const std::string& key,
                                                      const std::string& database, const db::DocChangeSet& changes) {
  auto found = BRUME_TRY(sessions_->Mongo(ctx, key, database));
  auto reply = BRUME_TRY(WriteDocs(ctx, key, *found.conn, *found.session, "", &changes, "grid"));
  // A grid commit is saved only when every statement succeeded: a failure inside the
  // results would otherwise be reported as "Saved".
  if (reply.results && !reply.results->empty() && !reply.results->back().error.empty()) {
    return Fail(reply.results->back().error);
  }
  return reply;
}

// Works at any protection level, unlike WriteDocs. The op is shared because PreviewOp keeps it for
// a later ApplyWrite, and the 0 says that this write reverts no earlier change.
Result<Preview> ClientService::PreviewDocWrite(const Context& ctx, const std::string& key, const std::string& database,
                                               const db::DocWriteRequest& request) {
  auto found = BRUME_TRY(sessions_->Mongo(ctx, key, database));
  TargetInfo t = Target(ctx, key, *found.session);
  std::string_view source = request.changeSet ? "grid" : "editor";
  return PreviewOp(ctx, key, database, *found.conn, t, 0, std::make_shared<DocWrite>(request), source);
}

Result<ShellResponse> ClientService::WriteDocs(const Context& ctx, const std::string& key, db::MongoClient& client,
                                               const db::Session& session, const std::string& script,
                                               const db::DocChangeSet* changes, std::string_view source) {
  TargetInfo t = Target(ctx, key, session);
  // Checked before the leading reads, so a refused script runs nothing at all.
  if (t.level != "open") return Fail(NeedsPreviewErr(t.level));
  const auto start = Clock::now();
  // A script's reads run in their place around the write: those before the first write see
  // the data before it, the others run once the writes are in.
  std::vector<mongosh::Call> calls;
  if (changes == nullptr) calls = BRUME_TRY(mongosh::Parse(script));
  // For read, read, write, read the first two calls run now. A grid commit has no calls, so the
  // range is empty.
  const auto first_write = std::find_if(calls.begin(), calls.end(), [](const mongosh::Call& c) { return c.IsWrite(); });
  std::vector<db::DocResult> leading = client.RunReads(ctx, {calls.begin(), first_write}, kShellRowCap);
  db::DocWriteRequest request{script, changes ? std::optional<db::DocChangeSet>(*changes) : std::nullopt};
  DocWrite op(request);
  AppliedWrite applied = ApplyNow(ctx, key, client, t, op, source);

  std::vector<db::DocResult> results;
  for (const auto& r : applied.capture.results) {
    db::DocResult out;
    out.statement = r.statement;
    out.rows_affected = r.rowsAffected;
    out.error = r.error;
    out.duration_ms = r.durationMs;
    results.push_back(std::move(out));
  }
  Result<void> status = applied.status;
  // When the last result carries the error, the status is cleared so that the caller sees all
  // results, including the statements that worked. A failure without such a result stays in status
  // and is returned further down.
  if (!status && !results.empty() && !results.back().error.empty()) {
    const db::Capture& c = applied.capture;
    // Without a full transaction the earlier statements stay in place, and the note is added only
    // if any were captured. Otherwise the error says that everything was rolled back.
    if (c.plain || c.partial) {
      if (!c.statements.empty()) {
        results.back().error += "\n\nThe statements before this one were applied (this server has no transactions).";
      }
    } else {
      results.back().error += "\n\nNothing was changed: the script runs in one transaction, which was rolled back.";
    }
    status = {};
  }

  // Covers the leading reads and the writes, but not the later reads, which InScriptOrder runs
  // after this point.
  const double elapsed = db::MillisSince(start);
  store::HistoryEntry history;
  history.connKey = key;
  history.connName = session.name;
  history.database = client.Database();
  // A grid commit has an empty script, so the text is built from whichever form the request took.
  history.sql = db::DocRequestText(script, changes, applied.capture.statements);
  history.durationMs = elapsed;
  if (status) {
    if (!results.empty()) {
      history.rowCount = results.back().rows_affected;
      history.error = results.back().error;
    }
  } else {
    history.error = status.error().Message();
  }
  AddHistory(history);
  LogSQLErrStr(key, session.name, client.Database(), "query", history.sql, history.rowCount, history.error, elapsed);
  // Returns a remaining failure only now, after the history and log calls, so that failed writes
  // are recorded as well.
  BRUME_CHECK(status);
  // Runs the reads that follow the first write. The history is already written, so their errors
  // appear only in the response.
  if (!calls.empty()) results = InScriptOrder(ctx, client, calls, std::move(leading), std::move(results));
  return ShellResponse{std::move(results), applied.entryId, {}};
}

// WriteDocs is not bound: it takes live connection and session objects and is reached through
// RunShellChecked and CommitDocChanges.
BRUME_BOUND_METHODS(client_mongo) {
  shell::Bind(bridge, "ClientService", "RunShellChecked", s.client, &ClientService::RunShellChecked);
  shell::Bind(bridge, "ClientService", "RunShell", s.client, &ClientService::RunShell);
  shell::Bind(bridge, "ClientService", "CommitDocChanges", s.client, &ClientService::CommitDocChanges);
  shell::Bind(bridge, "ClientService", "PreviewDocWrite", s.client, &ClientService::PreviewDocWrite);
}

}  // namespace brume::services
