/*
 * Captures MongoDB writes and their undoing, either as a dry run for a preview or for real. Both
 * operations check that the connection is a MongoDB one, turn their input into document requests
 * and run these through the capture functions. Each remembers the statements of its latest capture
 * under a mutex, because Text builds the logged text from them. An apply that follows a preview
 * compares the fresh statements through a hook and stops as stale when they differ.
 */
#include "services/write_mongo.h"

#include "db/mongo/mongo_revert.h"
#include "db/session_manager.h"

namespace brume::services {

namespace {

Result<db::MongoClient*> MongoOf(db::Conn& conn) {
  auto* client = dynamic_cast<db::MongoClient*>(&conn);
  if (client == nullptr) return Fail(db::kErrWrongKind);
  return client;
}

// Runs a capture in apply mode and keeps its statements as the last ones.
Result<void> ApplyCapture(const Context& ctx, db::MongoClient& client, const std::vector<db::DocWriteRequest>& requests,
                          const std::vector<db::StatementChange>* previewed, std::mutex& mu,
                          std::vector<db::StatementChange>& last, db::Capture& out,
                          std::vector<mongosh::Value> ids = {}) {
  db::CaptureHook hook;
  if (previewed != nullptr) hook = SameCaptureCheck(*previewed);
  auto captured = db::CaptureDocWrites(ctx, client, requests, false, db::kDocLimit, hook, &ids);
  // An apply that captured nothing leaves the earlier statements in place, so Text can still
  // describe the write from its preview.
  if (!captured.capture.statements.empty()) {
    std::lock_guard lock(mu);
    last = captured.capture.statements;
  }
  out = std::move(captured.capture);
  return captured.status;
}

}  // namespace

// The hook holds its own copy of the previewed statements, so it doesn't depend on the caller's
// vector staying alive.
db::CaptureHook SameCaptureCheck(const std::vector<db::StatementChange>& previewed) {
  return [previewed](const std::vector<db::StatementChange>& fresh) -> Result<void> {
    if (SameCapture(previewed, fresh)) return {};
    return Fail(StaleErr());
  };
}

Result<void> DocWrite::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                             db::Capture& out) {
  auto* client = BRUME_TRY(MongoOf(conn));
  std::vector<mongosh::Value> ids;
  // Reusing the _id values generated by the preview lets an inserted document come out with the
  // same _id in both runs; without a preview to match, the list starts empty.
  if (previewed != nullptr) {
    std::lock_guard lock(mu_);
    ids = ids_;
  }
  return ApplyCapture(ctx, *client, {req_}, previewed, mu_, last_, out, std::move(ids));
}

Result<OpPreview> DocWrite::Preview(const Context& ctx, db::Conn& conn) {
  auto* client = BRUME_TRY(MongoOf(conn));
  std::vector<mongosh::Value> ids;
  auto captured = db::CaptureDocWrite(ctx, *client, req_, true, db::kDocLimit, nullptr, &ids);
  BRUME_CHECK(captured.status);
  {
    std::lock_guard lock(mu_);
    last_ = captured.capture.statements;
    ids_ = std::move(ids);
  }
  return OpPreview{std::move(captured.capture.statements), captured.capture.plain, {}};
}

std::string DocWrite::Text(db::Conn&) {
  std::lock_guard lock(mu_);
  return db::DocRequestText(req_.script, req_.changeSet ? &*req_.changeSet : nullptr, last_);
}

Result<void> DocRevert::Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                              db::Capture& out) {
  auto* client = BRUME_TRY(MongoOf(conn));
  auto requests = BRUME_TRY(db::DocRevertRequests(stmts_));
  return ApplyCapture(ctx, *client, requests, previewed, mu_, last_, out);
}

Result<OpPreview> DocRevert::Preview(const Context& ctx, db::Conn& conn) {
  auto* client = BRUME_TRY(MongoOf(conn));
  auto conflicts = BRUME_TRY(db::CheckDocRevert(ctx, *client, stmts_));
  // Conflicts end the preview here: no statements are captured and last_ keeps its value.
  if (!conflicts.empty()) return OpPreview{{}, false, std::move(conflicts)};
  auto requests = BRUME_TRY(db::DocRevertRequests(stmts_));
  auto captured = db::CaptureDocWrites(ctx, *client, requests, true, db::kDocLimit, nullptr);
  BRUME_CHECK(captured.status);
  {
    std::lock_guard lock(mu_);
    last_ = captured.capture.statements;
  }
  return OpPreview{std::move(captured.capture.statements), false, {}};
}

std::string DocRevert::Text(db::Conn&) {
  static const db::DocChangeSet kEmpty;
  std::lock_guard lock(mu_);
  return db::DocRequestText("", &kEmpty, last_);
}

}  // namespace brume::services
