// The reviewed writes of MongoDB connections: a shell script or grid edits (DocWrite) and the
// undoing of a recorded MongoDB change (DocRevert).
#pragma once

#include <mutex>
#include <vector>

#include "db/mongo/mongo_capture.h"
#include "services/write_pipeline.h"

namespace brume::services {

class DocWrite final : public WriteOp {
 public:
  explicit DocWrite(db::DocWriteRequest request) : req_(std::move(request)) {}

  Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                     db::Capture& out) override;
  Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) override;
  std::string Text(db::Conn& conn) override;

 private:
  const db::DocWriteRequest req_;
  std::mutex mu_;
  // Guarded by mu_:
  std::vector<db::StatementChange> last_;
  std::vector<mongosh::Value> ids_;  // _id values the preview gave documents without one
};

class DocRevert final : public WriteOp {
 public:
  explicit DocRevert(std::vector<db::StatementChange> statements) : stmts_(std::move(statements)) {}

  Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                     db::Capture& out) override;
  Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) override;
  std::string Text(db::Conn& conn) override;

 private:
  const std::vector<db::StatementChange> stmts_;
  std::mutex mu_;
  // Guarded by mu_:
  std::vector<db::StatementChange> last_;
};

// The check that an apply's fresh statements still match the previewed ones.
db::CaptureHook SameCaptureCheck(const std::vector<db::StatementChange>& previewed);

}  // namespace brume::services
