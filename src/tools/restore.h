// Replaying a SQL script (a Brume dump or another tool's) into one database: the script is
// read as a stream, cut into statements by the engine's lexical rules and each statement
// runs as soon as it is complete, all on one connection in file order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"

namespace brume::db {

struct RestoreOptions {
  std::string filePath;
  bool wrapTransaction = false;
  bool continueOnError = false;
};
BRUME_JSON(RestoreOptions, filePath, wrapTransaction, continueOnError)

struct RestoreResult {
  std::string filePath;
  int64_t statements = 0;
  int64_t errors = 0;
  std::string firstError;
  int64_t bytesRead = 0;
  double durationMs = 0;
};
BRUME_JSON(RestoreResult, filePath, statements, errors, firstError, bytesRead, durationMs)

struct RestoreProgress {
  int64_t bytesRead = 0;
  int64_t totalBytes = 0;
  int64_t statements = 0;
  int64_t errors = 0;
};
BRUME_JSON(RestoreProgress, bytesRead, totalBytes, statements, errors)

// Bytes of a script: Read gives up to n bytes, 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

using StatementFn = std::function<Result<void>(std::string statement, int64_t consumed)>;

// Calls fn once per complete statement in file order (trimmed, without its delimiter;
// empty and comment-only pieces left out), with the bytes consumed so far.
Result<void> ScanSQLStatements(ByteSource& in, std::string_view kind, const StatementFn& fn);

// The result holds the counts reached also when an error is returned.
struct RestoreOutcome {
  RestoreResult result;
  Result<void> status;
};
RestoreOutcome RestoreSQL(const Context& ctx, Client& client, ByteSource& in, int64_t total_bytes,
                          const RestoreOptions& options, const std::function<void(const RestoreProgress&)>& progress);

}  // namespace brume::db
