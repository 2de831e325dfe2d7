// The write review pipeline shared by every engine: protection levels, previews kept for
// ApplyWrite, approval on locked connections, the stale check, and the change log. How a
// write runs is the business of its WriteOp (SQL in write_sql.h; Redis and MongoDB in their
// own files). ClientService's methods of the pipeline are declared in client_service.h;
// `approve`, the approval step, in connection_service.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/capture/capture.h"
#include "db/client.h"
#include "store/store.h"

namespace brume::services {

// The error texts the interface acts on.
inline const Sentinel kErrStalePreview{"brume:stale-preview Data changed since you previewed it — review again"};
inline const Sentinel kErrPreviewExpired{"brume:preview-expired This preview expired — review the change again"};
inline const Sentinel kErrNothingToChange{"this script doesn't change any data"};

// How long a preview waits for ApplyWrite.
inline constexpr std::chrono::seconds kPreviewLifetime{600};

// What a WriteOp's Preview found.
struct OpPreview {
  std::vector<db::StatementChange> statements;
  bool plain = false;
  std::vector<db::RevertConflict> conflicts;  // reverts only
};

// A reviewable write. Given another engine's connection, Apply and Preview fail with
// "this connection isn't that kind of database".
class WriteOp {
 public:
  virtual ~WriteOp() = default;
  // Runs the write for real. With previewed statements (those the user saw) the new capture
  // must match them before anything is committed, else it fails with ErrStalePreview and
  // changes nothing. `out` is filled as far as the write got, also on failure.
  virtual Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                             db::Capture& out) = 0;
  // What the write would do, changing nothing.
  virtual Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) = 0;
  // The write as text for the change log, the SQL log and the history; may depend on the
  // last Preview or Apply of this value.
  virtual std::string Text(db::Conn& conn) = 0;
};

// A preview awaiting ApplyWrite.
struct PendingWrite {
  std::string key;  // session key
  std::string database;
  std::shared_ptr<WriteOp> op;
  std::string source;    // "editor", "grid" or "revert"
  int64_t revertOf = 0;  // change-log id being reverted
  bool plain = false;
  std::vector<db::StatementChange> statements;  // as previewed
  Clock::time_point created;
};

// What every preview method returns.
struct Preview {
  std::string previewId;  // empty when blocked by conflicts
  std::string connName;
  std::string kind;
  std::string env;
  std::string protection;
  bool requiresAuth = false;
  bool authFallback = false;
  bool plain = false;
  std::vector<db::StatementChange> statements;
  bool undoable = false;
  int64_t revertOf = 0;
  std::vector<db::RevertConflict> conflicts;
};
void to_json(Json& j, const Preview& v);
void from_json(const Json& j, Preview& v);

// What ApplyWrite returns.
struct ApplyResult {
  int64_t entryId = 0;  // 0 when recording failed
  std::vector<db::QueryResult> results;
  std::vector<db::StatementChange> statements;
  double durationMs = 0;
};
void to_json(Json& j, const ApplyResult& v);
void from_json(const Json& j, ApplyResult& v);

// The payload kept (encrypted) with a change-log entry.
struct ChangePayload {
  std::string sql;
  std::vector<db::StatementChange> statements;
};
void to_json(Json& j, const ChangePayload& v);
void from_json(const Json& j, ChangePayload& v);

// A change-log entry with its payload, as GetChange returns it.
struct ChangeDetail {
  store::ChangeEntry entry;
  std::string sql;
  std::vector<db::StatementChange> statements;
};
void to_json(Json& j, const ChangeDetail& v);
void from_json(const Json& j, ChangeDetail& v);

// Name, environment and effective protection level of a session.
struct TargetInfo {
  std::string name;
  std::string env;
  std::string level;
};

// What ApplyNow did: the capture (filled also when the write failed), the change-log id,
// and the error of Apply (a statement error inside the results is not one).
struct AppliedWrite {
  db::Capture capture;
  int64_t entryId = 0;
  Result<void> status;
};

// "brume:needs-preview This connection is <level>: review changes before they're applied".
Error NeedsPreviewErr(std::string_view level);
Error StaleErr();
// The error text starts with the stale-preview token (from any engine's WriteOp).
bool IsStale(const Error& error);

// Two maps with the same columns and equal values (NULL equals only NULL).
bool SameRow(const db::RowMap& a, const db::RowMap& b);
// The previewed statements still describe the new capture: same statements, counts, rows
// and reasons, and for every statement but inserts the same before-images, matched row to
// row by key (rows come back in no fixed order), and for updates the same after-images.
bool SameCapture(const std::vector<db::StatementChange>& previewed, const std::vector<db::StatementChange>& fresh);

// The text with the secrets that the engine's account and server statements carry masked:
// passwords of SQL account statements, Redis AUTH/ACL/CONFIG/MIGRATE/SENTINEL secrets.
std::string MaskSecrets(std::string_view kind, std::string_view text);

// The change-log summary of a write (passwords masked).
std::string Summarize(const std::vector<db::StatementChange>& statements, std::string_view text, std::string_view kind);
// The reason shown by the approval prompt of a write.
std::string ApplyReason(const std::vector<db::StatementChange>& statements, std::string_view name);
// "%d one" or "%d many".
std::string Plural(int64_t n, std::string_view one, std::string_view many);
// White space collapsed and trimmed; cut to n code points with "…" appended when longer.
std::string FirstChars(std::string_view text, size_t n);
// At least one statement and every one undoable.
bool AllUndoable(const std::vector<db::StatementChange>& statements);
// 24 lower-case hexadecimal digits from 12 random bytes.
std::string NewPreviewID();
// The error of a run: the call's, else the first result's error text; empty when none.
std::string RunError(const Result<void>& status, const db::Capture& capture);

}  // namespace brume::services
