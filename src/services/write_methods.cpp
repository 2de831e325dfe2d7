// The bound methods of the write review: previews of writes and reverts, applying a
// preview, and the change log.
#include <fmt/format.h>

#include "db/client_util.h"
#include "db/reviewed.h"
#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/connection_service.h"
#include "services/registry.h"
#include "services/write_mongo.h"
#include "services/write_pipeline.h"
#include "services/write_redis.h"
#include "services/write_sql.h"
#include "store/store.h"

namespace brume::services {

// Wraps the request in a SqlWrite for PreviewOp. The 0 is the revert id: it tells ApplyWrite that
// no older change has to be marked as reverted, whereas PreviewRevert passes the change's id
// there.
Result<Preview> ClientService::PreviewWrite(const Context& ctx, const std::string& key, const std::string& database,
                                            const db::WriteRequest& request) {
  auto found = BRUME_TRY(sessions_->Client(ctx, key, database));
  TargetInfo t = Target(ctx, key, *found.session);
  std::string_view source = request.changeSet ? "grid" : "editor";
  return PreviewOp(ctx, key, database, *found.conn, t, 0, std::make_shared<SqlWrite>(request), source);
}

// Runs a previewed write in a fixed order: take the pending entry, connect, get approval on a
// locked connection, apply, then record and log. A failure to connect or to approve puts the entry
// back, so its id stays usable; once Apply has been called it isn't put back, and another attempt
// needs a new preview.
Result<ApplyResult> ClientService::ApplyWrite(const Context& ctx, const std::string& id,
                                              const std::optional<std::string>& confirmation) {
  auto pending = BRUME_TRY(TakePending(id));
  auto found = sessions_->Conn(ctx, pending->key, pending->database);
  if (!found) {
    RestorePending(id, pending);
    return Fail(found.error());
  }
  db::Conn& conn = *found->conn;
  TargetInfo t = Target(ctx, pending->key, *found->session);
  if (t.level == "locked") {
    auto approved =
        ApproveLocked(ctx, auth_, ApplyReason(pending->statements, t.name), t.name, confirmation.value_or(""));
    if (!approved) {
      // The same id can be applied again after a cancelled prompt.
      RestorePending(id, pending);
      return Fail(approved.error());
    }
  }

  // Timing begins after the approval step, so the wait for an answer to the prompt isn't counted
  // in the logged duration.
  const auto start = Clock::now();
  db::Capture captured;
  // A plain preview passes null instead of its statements, so a write such as DocWrite runs
  // without the comparison against the preview.
  auto status = pending->op->Apply(t.level != "open" ? db::ForReviewed(ctx) : ctx, conn,
                                   pending->plain ? nullptr : &pending->statements, captured);
  // Returns before Record and LogSQL, so a write refused as stale adds nothing to the change log
  // or the SQL log here.
  if (!status && IsStale(status.error())) return Fail(status.error());

  // Read after Apply because the text may depend on it: DocWrite and DocRevert build theirs from
  // the statements of the latest capture.
  const std::string text = pending->op->Text(conn);
  const std::string failure = RunError(status, captured);
  const std::string log_source = pending->source == "editor" ? "query" : "edit";
  if (!failure.empty()) {
    Error run_error = status ? Error(failure) : status.error();
    static const std::vector<db::StatementChange> kNone;
    // Statements of a failed run are recorded only when the capture is marked plain or partial;
    // otherwise the entry gets the empty list.
    const bool kept = captured.plain || captured.partial;
    Record(ctx, pending->key, conn, t, pending->source, pending->revertOf, text, kept ? captured.statements : kNone,
           &run_error);
    LogSQL(pending->key, t.name, conn.Database(), log_source, text, -1, UserCancelled(ctx) ? nullptr : &run_error,
           db::MillisSince(start));
    return Fail(run_error);
  }

  int64_t entry_id =
      Record(ctx, pending->key, conn, t, pending->source, pending->revertOf, text, captured.statements, nullptr);
  // The revert has happened; a change still marked applied would offer to be reverted again,
  // so a failure to mark it goes in the SQL log beside the revert.
  std::string mark_failure;
  // Marking needs a recorded revert to point at, so it is skipped when Record returned 0.
  // WithoutCancel keeps a cancelled request from stopping the mark after the data has already been
  // changed back.
  if (pending->revertOf != 0 && entry_id != 0 && store_ != nullptr) {
    auto marked = store_->MarkReverted(ctx.WithoutCancel(), pending->revertOf, entry_id);
    if (!marked) {
      mark_failure = fmt::format("reverted, but change {} could not be marked as reverted: {}", pending->revertOf,
                                 marked.error().Message());
    }
  }
  int64_t rows = 0;
  for (const auto& statement : captured.statements) rows += statement.rowsAffected;
  const double elapsed = db::MillisSince(start);
  LogSQLErrStr(pending->key, t.name, conn.Database(), log_source, text, rows, mark_failure, elapsed);
  if (pending->source != "revert") {
    store::HistoryEntry entry;
    entry.connKey = pending->key;
    entry.connName = t.name;
    entry.database = conn.Database();
    entry.sql = text;
    entry.durationMs = elapsed;
    AddHistory(std::move(entry));
  }
  return ApplyResult{entry_id, std::move(captured.results), std::move(captured.statements), db::MillisSince(start)};
}

// Picks the undoing operation by the kind of the live connection: the whole "sql" family shares
// SqlRevert, while Redis and MongoDB are matched by their exact kind. conn and t are outputs that
// the caller passes on to PreviewOp.
Result<std::shared_ptr<WriteOp>> ClientService::RevertOp(const Context& ctx,
                                                         const std::vector<db::StatementChange>& statements,
                                                         const store::ChangeEntry& entry,
                                                         std::shared_ptr<db::Conn>& conn, TargetInfo& t) {
  auto found = sessions_->Conn(ctx, entry.connKey, entry.database);
  if (!found) return Fail(found.error().Wrap(fmt::format("connect to {} to revert this change", entry.connName)));
  conn = found->conn;
  t = Target(ctx, entry.connKey, *found->session);
  std::string kind = conn->Kind();
  if (db::Family(kind) == "sql") return std::shared_ptr<WriteOp>(std::make_shared<SqlRevert>(statements));
  if (kind == "redis") return std::shared_ptr<WriteOp>(std::make_shared<KvRevert>(statements));
  if (kind == "mongodb") return std::shared_ptr<WriteOp>(std::make_shared<DocRevert>(statements));
  return Failf("reverting {} changes isn't supported", kind);
}

// Checks the entry's status and payload before RevertOp, so a change that can't be reverted is
// refused without asking for a connection.
Result<Preview> ClientService::PreviewRevert(const Context& ctx, int64_t id) {
  store::ChangeEntry entry = BRUME_TRY(store_->GetChange(ctx, id));
  if (entry.status == "failed") return Fail("this change failed, so there's nothing to revert");
  if (entry.status == "reverted") return Fail("this change was already reverted");
  auto json = BRUME_TRY(ParseJson(entry.payload));
  ChangePayload payload = BRUME_TRY(FromJson<ChangePayload>(json));
  // AllUndoable is also false for an empty list; the loop then finds no reason and the general
  // message is returned. Otherwise the first statement with a reason explains the refusal.
  if (!AllUndoable(payload.statements)) {
    for (const auto& statement : payload.statements) {
      if (!statement.undoable && !statement.reason.empty()) {
        return Fail("this change can't be undone: " + statement.reason);
      }
    }
    return Fail("this change can't be undone");
  }
  std::shared_ptr<db::Conn> conn;
  TargetInfo t;
  auto op = BRUME_TRY(RevertOp(ctx, payload.statements, entry, conn, t));
  return PreviewOp(ctx, entry.connKey, entry.database, *conn, t, id, std::move(op), "revert");
}

Result<std::vector<store::ChangeEntry>> ClientService::ListChanges(const Context& ctx, const std::string& key,
                                                                   int64_t limit) {
  return store_->ListChanges(ctx, key, limit);
}

// Only a failed lookup is an error. A payload that can't be parsed or converted still gives the
// entry, with sql and statements left empty.
Result<ChangeDetail> ClientService::GetChange(const Context& ctx, int64_t id) {
  ChangeDetail detail;
  detail.entry = BRUME_TRY(store_->GetChange(ctx, id));
  if (auto json = ParseJson(detail.entry.payload)) {
    if (auto payload = FromJson<ChangePayload>(*json)) {
      detail.sql = std::move(payload->sql);
      detail.statements = std::move(payload->statements);
    }
  }
  return detail;
}

BRUME_BOUND_METHODS(client_writes) {
  shell::Bind(bridge, "ClientService", "PreviewWrite", s.client, &ClientService::PreviewWrite);
  shell::Bind(bridge, "ClientService", "ApplyWrite", s.client, &ClientService::ApplyWrite);
  shell::Bind(bridge, "ClientService", "PreviewRevert", s.client, &ClientService::PreviewRevert);
  shell::Bind(bridge, "ClientService", "ListChanges", s.client, &ClientService::ListChanges);
  shell::Bind(bridge, "ClientService", "GetChange", s.client, &ClientService::GetChange);
}

}  // namespace brume::services
