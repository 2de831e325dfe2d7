// The reviewed writes of the SQL engines: a script or grid change set (SqlWrite) and the
// undoing of a recorded SQL change (SqlRevert). Each Preview and Apply opens its own write
// transaction and ends it before returning.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/capture/capture.h"
#include "db/client.h"
#include "services/write_pipeline.h"

namespace brume::services {

// Row limit of every statement run by the write paths.
inline constexpr int64_t kWriteRowLimit = 10000;

// Empty when the write can be captured in one transaction; else why it runs plainly.
std::string PlainReason(const Context& ctx, db::Client& client, std::string_view script, const db::ChangeSet* changes);
// The statements of a write that runs without capture.
std::vector<db::StatementChange> PlainStatements(const Context& ctx, db::Client& client, std::string_view script,
                                                 const db::ChangeSet* changes, std::string_view reason);
// The write as text: the trimmed script, or the change set's statements ended with ";".
std::string RequestSQL(db::Client& client, std::string_view script, const db::ChangeSet* changes);
// Runs the capture in a new write transaction; commits only with commit and success.
Result<void> Capture(const Context& ctx, db::Client& client, std::string_view script, const db::ChangeSet* changes,
                     bool commit, db::Capture& out);

class SqlWrite final : public WriteOp {
 public:
  explicit SqlWrite(db::WriteRequest request) : request_(std::move(request)) {}

  Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                     db::Capture& out) override;
  Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) override;
  std::string Text(db::Conn& conn) override;

 private:
  const db::ChangeSet* Changes() const { return request_.changeSet ? &*request_.changeSet : nullptr; }

  db::WriteRequest request_;
};

// What a revert would run on an open transaction.
struct RevertPlanned {
  std::vector<db::RevertConflict> conflicts;
  std::vector<db::StatementChange> statements;
  std::vector<db::QueryResult> results;
  std::string text;  // the revert statements joined with ";\n", ended with ";"
};
Result<void> RevertPlan(const Context& ctx, db::Client& client, db::WriteTx& tx,
                        const std::vector<db::StatementChange>& statements, RevertPlanned& out);

class SqlRevert final : public WriteOp {
 public:
  explicit SqlRevert(std::vector<db::StatementChange> statements) : statements_(std::move(statements)) {}

  Result<void> Apply(const Context& ctx, db::Conn& conn, const std::vector<db::StatementChange>* previewed,
                     db::Capture& out) override;
  Result<OpPreview> Preview(const Context& ctx, db::Conn& conn) override;
  // The revert statements of the last plan; empty before any.
  std::string Text(db::Conn& conn) override;

 private:
  Result<void> Plan(const Context& ctx, db::Conn& conn, bool commit, const std::vector<db::StatementChange>* previewed,
                    RevertPlanned& out);

  const std::vector<db::StatementChange> statements_;
  std::mutex mu_;
  // Guarded by mu_:
  std::string sql_;
};

}  // namespace brume::services
