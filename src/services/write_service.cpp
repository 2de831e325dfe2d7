// ClientService's part of the write pipeline: protection levels, pending previews, the
// direct path of open connections, previews and the change log.
#include <mutex>

#include "auth/authenticator.h"
#include "db/reviewed.h"
#include "db/session_manager.h"
#include "services/client_service.h"
#include "services/write_pipeline.h"
#include "store/store.h"

namespace brume::services {

// Starts from the session's name and environment and lets the stored record override them. When
// the lookup fails or the key has neither prefix, stored stays empty and the level follows from an
// empty setting and the session's environment.
TargetInfo ClientService::Target(const Context& ctx, std::string_view key, const db::Session& session) {
  TargetInfo t{session.name, session.env, ""};
  std::string stored;
  if (key.size() >= 9 && key.starts_with("instance:")) {
    // The offset is the length of the prefix: "instance:" has nine characters, so "instance:7"
    // looks up "7". The branch below cuts the five of "conn:" in the same way.
    if (auto instance = store_->GetInstance(ctx, key.substr(9))) {
      t.env = "local";
      stored = instance->protection;
    }
  } else if (key.starts_with("conn:")) {
    if (auto conn = store_->GetConnection(ctx, key.substr(5))) {
      t.name = conn->name;
      t.env = conn->env;
      stored = conn->protection;
    }
  }
  t.level = store::EffectiveProtection(stored, t.env);
  return t;
}

// Each insertion also sweeps out entries older than kPreviewLifetime, so abandoned previews need
// no timer. The loop header has no increment because erase already returns the next iterator.
std::string ClientService::PutPending(std::shared_ptr<PendingWrite> entry) {
  std::string id = NewPreviewID();
  const auto now = Clock::now();
  std::lock_guard lock(pending_mu_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second->created > kPreviewLifetime) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  pending_[id] = std::move(entry);
  return id;
}

// Finding and removing happen under one lock, so of two callers with the same id only one gets the
// entry. An unknown id, a taken one and an expired one all end in kErrPreviewExpired.
Result<std::shared_ptr<PendingWrite>> ClientService::TakePending(const std::string& id) {
  std::shared_ptr<PendingWrite> entry;
  {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      entry = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (!entry || Clock::now() - entry->created > kPreviewLifetime) return Fail(kErrPreviewExpired);
  return entry;
}

// Puts a taken entry back under its old id. Its created time is untouched, so restoring does not
// extend its lifetime.
void ClientService::RestorePending(const std::string& id, std::shared_ptr<PendingWrite> entry) {
  std::lock_guard lock(pending_mu_);
  pending_[id] = std::move(entry);
}

// Returns the id of the new log entry, or 0 when there is no store or adding it failed: a log
// problem does not turn a finished write into a failed one.
int64_t ClientService::Record(const Context& ctx, std::string_view key, db::Conn& conn, const TargetInfo& t,
                              std::string_view source, int64_t revert_of, std::string_view text,
                              const std::vector<db::StatementChange>& statements, const Error* error) {
  store::ChangeEntry entry;
  entry.connKey = std::string(key);
  entry.connName = t.name;
  entry.database = conn.Database();
  entry.env = t.env;
  entry.protection = t.level;
  entry.source = std::string(source);
  entry.revertOf = revert_of;
  entry.summary = Summarize(statements, text, conn.Kind());
  entry.undoable = AllUndoable(statements);
  // The payload is encrypted at rest, but shown by GetChange and the Changes tab: an account
  // statement keeps its password masked there too.
  ChangePayload payload{MaskSecrets(conn.Kind(), text), statements};
  for (auto& statement : payload.statements) statement.sql = MaskSecrets(conn.Kind(), statement.sql);
  entry.payload = Json(payload).dump();
  entry.status = "applied";
  if (error != nullptr) {
    entry.status = "failed";
    entry.error = error->Message();
    entry.undoable = false;
  }
  if (store_ == nullptr) return 0;
  // The write has happened: a cancelled caller must not lose its record.
  return store_->AddChange(ctx.WithoutCancel(), std::move(entry)).value_or(0);
}

// Passes no previewed statements, so the operation has nothing to compare against. The entry is
// recorded after success and failure alike.
AppliedWrite ClientService::ApplyNow(const Context& ctx, std::string_view key, db::Conn& conn, const TargetInfo& t,
                                     WriteOp& op, std::string_view source) {
  AppliedWrite out;
  out.status = op.Apply(ctx, conn, nullptr, out.capture);
  std::string failure = RunError(out.status, out.capture);
  std::optional<Error> run_error;
  if (!failure.empty()) run_error = Error(failure);
  // A captured write that failed was rolled back: nothing of it stays to record.
  static const std::vector<db::StatementChange> kNone;
  // Example: a captured write that fails with plain and partial both false is logged as failed
  // with no statements. A plain script whose third statement fails may have two that took effect,
  // and those stay in the entry.
  const bool kept = !run_error || out.capture.plain || out.capture.partial;
  out.entryId = Record(ctx, key, conn, t, source, 0, op.Text(conn), kept ? out.capture.statements : kNone,
                       run_error ? &*run_error : nullptr);
  return out;
}

Result<Preview> ClientService::PreviewOp(const Context& ctx, std::string_view key, std::string_view database,
                                         db::Conn& conn, const TargetInfo& t, int64_t revert_of,
                                         std::shared_ptr<WriteOp> op, std::string_view source) {
  // The operation previews first, because everything below depends on what it found. At every
  // level but "open" it runs with the context made by ForReviewed.
  OpPreview found = BRUME_TRY(op->Preview(t.level != "open" ? db::ForReviewed(ctx) : ctx, conn));
  const bool locked = t.level == "locked";
  const bool can_prompt = auth_ != nullptr && auth_->Available();
  Preview out;
  out.connName = t.name;
  out.kind = conn.Kind();
  out.env = t.env;
  out.protection = t.level;
  // At most one of these two flags is set, and neither unless the level is "locked": the first
  // when a prompt is available, the second when it is not.
  out.requiresAuth = locked && can_prompt;
  out.authFallback = locked && !can_prompt;
  out.revertOf = revert_of;
  // Returned as a success without a previewId and before PutPending, so a preview with conflicts
  // leaves nothing pending to apply.
  if (!found.conflicts.empty()) {
    out.conflicts = std::move(found.conflicts);
    return out;
  }
  if (found.statements.empty()) return Fail(kErrNothingToChange);

  auto entry = std::make_shared<PendingWrite>();
  entry->key = std::string(key);
  entry->database = std::string(database);
  entry->op = std::move(op);
  entry->source = std::string(source);
  entry->revertOf = revert_of;
  entry->plain = found.plain;
  // A copy, because the original list is moved into the returned preview below while the pending
  // entry keeps its own.
  entry->statements = found.statements;
  entry->created = Clock::now();
  out.previewId = PutPending(std::move(entry));
  out.plain = found.plain;
  out.undoable = !found.plain && AllUndoable(found.statements);
  out.statements = std::move(found.statements);
  return out;
}

}  // namespace brume::services
