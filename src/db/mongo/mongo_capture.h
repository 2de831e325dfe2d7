// Capture of MongoDB writes: planned operations run (or are simulated from reads) with the
// image of every touched document before and after, and the restore data a revert uses.
// With transactions a preview runs the write in a transaction that is aborted; the apply runs
// it again, compares it with the preview and commits.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/capture/capture.h"
#include "db/mongo/mongo_client.h"
#include "db/mongo/mongo_plan.h"

namespace brume::db {

// Gives an error when freshly captured statements must not be applied.
using CaptureHook = std::function<Result<void>(const std::vector<StatementChange>&)>;

// A capture and how it ended; the capture is filled as far as the write got.
struct DocCaptured {
  Capture capture;
  Result<void> status;
};

// Documents per statement whose images are kept.
inline constexpr int64_t kDocLimit = 5000;

// The error of a write that no longer matches what was previewed.
Error DocStaleErr();

// `made_ids` (optional) are the _id values given to inserted documents that have none, in
// order: those already there are used again and any more made are appended, so that an apply
// writes the _id values its preview showed.
DocCaptured CaptureDocWrites(const Context& ctx, MongoClient& client, const std::vector<DocWriteRequest>& requests,
                             bool preview, int64_t limit, const CaptureHook& hook,
                             std::vector<mongosh::Value>* made_ids = nullptr);
DocCaptured CaptureDocWrite(const Context& ctx, MongoClient& client, const DocWriteRequest& request, bool preview,
                            int64_t limit, const CaptureHook& hook, std::vector<mongosh::Value>* made_ids = nullptr);

// The write as text for logs: the script, or each statement's sql and ";" on its own line.
std::string DocRequestText(const std::string& script, const DocChangeSet* changes,
                           const std::vector<StatementChange>& statements);

// Canonical text of {before, after} (null for a missing image).
std::string RestoreData(const mongosh::Value* before, const mongosh::Value* after);

// Runs planned operations on one leased client, inside a client session when one is given.
class DocRunner {
 public:
  DocRunner(const Context& ctx, const MongoLease& lease, mongoc_client_session_t* session)
      : ctx_(ctx), lease_(lease), session_(session) {}

  // Runs the operations in order, filling out; stops at the first failure.
  Result<void> RunOps(std::vector<DocOp>& ops, int64_t limit, bool skip_other, bool simulate, Capture& out);
  Result<StatementChange> RunOp(DocOp& op, int64_t limit, bool skip_other, bool simulate);
  // Builds the update of a grid edit; false when the edit changes nothing.
  Result<bool> Resolve(DocOp& op);

  // A database command; a reply with write errors or a write-concern error is a failure.
  Result<mongosh::Value> Command(const mongosh::Value& cmd);
  // The stored documents under the _id values, by canonical _id text.
  Result<std::map<std::string, mongosh::Value>> Fetch(const std::string& coll, const std::vector<mongosh::Value>& ids);
  Result<std::vector<mongosh::Value>> MatchIDs(const DocOp& op, bool single, int64_t limit);

 private:
  Result<void> RunInsert(DocOp& op, int64_t limit, bool simulate, StatementChange& st);
  Result<void> RunMatched(DocOp& op, int64_t limit, bool simulate, StatementChange& st);
  Result<void> RunOther(const DocOp& op);
  Result<void> RunRestore(DocOp& op, bool simulate, StatementChange& st);
  Result<void> SessionOpts(bson_t* opts);

  const Context& ctx_;
  const MongoLease& lease_;
  mongoc_client_session_t* session_;
};

// The count of a reply field read as an integer (int32, int64 or double; 0 otherwise).
int64_t CountOf(const mongosh::Value* v);
// The _id the grid shows for a document: {"_id": grid text}.
RowMap DocKey(const mongosh::Value& id);

}  // namespace brume::db
