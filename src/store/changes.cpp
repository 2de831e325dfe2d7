// The change log of applied data writes.
#include <chrono>

#include "store/sqlite.h"
#include "store/store.h"
#include "store/util.h"

namespace brume::store {

namespace {

// ScanChange reads these columns by position, 0 to 12, so the order here and the indexes there
// must change together. Queries append their own columns after them: created_at is 13 and, in
// GetChange, payload_enc is 14.
constexpr std::string_view kChangeColumns =
    "id, conn_key, conn_name, database, env, protection, source, revert_of, reverted_by, status, summary, "
    "undoable, error_enc";

// Fills in only the shared columns. It has no cipher, so each caller must decrypt error itself and
// set createdAt from column 13.
ChangeEntry ScanChange(const internal::Stmt& row) {
  ChangeEntry e;
  e.id = row.Int(0);
  e.connKey = row.Text(1);
  e.connName = row.Text(2);
  e.database = row.Text(3);
  e.env = row.Text(4);
  e.protection = row.Text(5);
  e.source = row.Text(6);
  e.revertOf = row.Int(7);
  e.revertedBy = row.Int(8);
  e.status = row.Text(9);
  e.summary = row.Text(10);
  e.undoable = row.Int(11) == 1;
  e.error = row.Text(12);  // still the stored form
  return e;
}

}  // namespace

Result<int64_t> Store::AddChange(const Context& ctx, ChangeEntry e) {
  // Zero means the caller gave no time; any other value is stored as it is.
  if (e.createdAt == 0) e.createdAt = NowMillis();
  // Both texts are encrypted before the lock is asked for, so a cipher failure returns with
  // nothing written. An empty payload or error is stored as empty text.
  std::string payload_enc = BRUME_TRY(cipher_->Encrypt(e.payload));
  std::string error_enc = BRUME_TRY(cipher_->Encrypt(e.error));
  auto conn = BRUME_TRY(Lock(ctx));
  BRUME_CHECK(conn.Run(
      "INSERT INTO change_entries (conn_key,conn_name,database,env,protection,source,revert_of,reverted_by,status,"
      "summary,undoable,error_enc,payload_enc,created_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      e.connKey, e.connName, e.database, e.env, e.protection, e.source, e.revertOf, e.revertedBy, e.status, e.summary,
      e.undoable, error_enc, payload_enc, e.createdAt));
  return conn.LastInsertRowid();
}

Result<std::vector<ChangeEntry>> Store::ListChanges(const Context& ctx, std::string_view conn_key, int64_t limit) {
  // A limit outside 1 to 5000 becomes the default and is not clamped: 5000 stays 5000, but 6000
  // gives 500.
  if (limit < 1 || limit > 5000) limit = 500;
  auto conn = BRUME_TRY(Lock(ctx));
  // The id settles the order of entries logged in the same millisecond, newest first.
  auto stmt = BRUME_TRY(conn.Prepare(fmt::format(
      "SELECT {}, created_at FROM change_entries WHERE conn_key=? ORDER BY created_at DESC, id DESC LIMIT ?",
      kChangeColumns)));
  stmt.Bind(conn_key, limit);
  std::vector<ChangeEntry> out;
  while (BRUME_TRY(conn.Done(stmt.Step()))) {
    ChangeEntry e = ScanChange(stmt);
    e.createdAt = stmt.Int(13);
    // The list passes the blank-on-failure mode, while GetChange decrypts strictly. The payload is
    // not selected here, so a caller that needs it must use GetChange.
    e.error = BRUME_TRY(internal::Reveal(*cipher_, e.error, internal::Secrets::kBlankOnFailure));
    out.push_back(std::move(e));
  }
  return out;
}

Result<ChangeEntry> Store::GetChange(const Context& ctx, int64_t id) {
  auto conn = BRUME_TRY(Lock(ctx));
  auto stmt = BRUME_TRY(
      conn.Prepare(fmt::format("SELECT {}, created_at, payload_enc FROM change_entries WHERE id=?", kChangeColumns)));
  stmt.Bind(id);
  if (!BRUME_TRY(conn.Done(stmt.Step()))) return Fail(kErrNotFound);
  ChangeEntry e = ScanChange(stmt);
  e.createdAt = stmt.Int(13);
  // A failure to decrypt either the error or the payload fails the whole call, so a caller never
  // gets an entry with only one of them decrypted.
  e.error = BRUME_TRY(cipher_->Decrypt(e.error));
  e.payload = BRUME_TRY(cipher_->Decrypt(stmt.Text(14)));
  return e;
}

Result<void> Store::MarkReverted(const Context& ctx, int64_t id, int64_t reverted_by) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Run("UPDATE change_entries SET status='reverted', reverted_by=? WHERE id=?", reverted_by, id);
}

Result<void> Store::DeleteChangesFor(const Context& ctx, std::string_view conn_key) {
  auto conn = BRUME_TRY(Lock(ctx));
  return conn.Run("DELETE FROM change_entries WHERE conn_key=?", conn_key);
}

Result<int64_t> Store::PruneChanges(const Context& ctx, std::chrono::system_clock::time_point before) {
  // created_at holds Unix milliseconds, so the cut-off is brought to the same unit and loses its
  // fraction. With a cut-off of 1000.9 ms the bound is 1000: an entry at 999 goes and one at 1000
  // stays.
  const int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  auto conn = BRUME_TRY(Lock(ctx));
  BRUME_CHECK(conn.Run("DELETE FROM change_entries WHERE created_at < ?", millis));
  return conn.Changes();
}

}  // namespace brume::store
