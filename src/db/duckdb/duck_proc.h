// The DuckDB program driven as a child process: each statement is written to its standard
// input between marker lines, its CSV result read back from standard output and its errors
// from standard error. One process per DuckDB client; statements run one at a time.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/client.h"
#include "db/driver.h"

namespace brume::db {

// The outcome of one statement.
struct DuckResult {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  int64_t affected = 0;
};

class duckLines;

}  // namespace brume::db

namespace brume {
struct Fd;
}  // namespace brume

namespace brume::db {

class DuckProc {
 public:
  // Makes the nonce and the NULL marker; starts nothing.
  DuckProc(std::string bin, std::string path);
  ~DuckProc();
  DuckProc(const DuckProc&) = delete;
  DuckProc& operator=(const DuckProc&) = delete;

  // Runs one statement for owner (the pooled connection it comes from). While one owner is
  // inside BEGIN ... COMMIT/ROLLBACK, other owners' statements that could write wait for it
  // to end, and its own statements fail once the program that began it is gone.
  Result<DuckResult> Run(const Context& ctx, std::string_view sql, const void* owner = nullptr);
  // Rolls back owner's open transaction, if any (the connection is going away).
  void Release(const void* owner);
  // Ends the program; later statements fail with "connection closed".
  void Close();

  bool InMemory() const { return path_.empty(); }
  const std::string& NullMarker() const { return null_; }
  // The running program's process id, or -1 (for tests).
  pid_t Pid() const;
  // Statements waiting for their turn (for tests).
  int Waiting() const;

 private:
  struct Markers {
    std::string begin, end, sync;
  };
  // A statement given up by its caller while the program was still running it; the next
  // statement first reads the rest of its output.
  struct Unfinished {
    Markers markers;
    bool end_seen = false;
  };

  Result<void> Acquire(const Context& ctx, std::string_view sql, const void* owner);
  void ReleaseTurn();
  Result<DuckResult> Exec(const Context& ctx, std::string_view sql);
  Result<void> Start();
  Result<void> Drain(const Context& ctx);
  Result<DuckResult> Collect(const Context& ctx, std::string_view sql, const Markers& markers, bool* end_seen);
  Result<DuckResult> Cancelled(const Context& ctx, std::string_view sql, const Markers& markers, bool end_seen);
  Error Died();
  void Kill();
  void Track(std::string_view sql, const void* owner, bool ok, uint64_t generation);

  const std::string bin_;
  const std::string path_;
  const std::string nonce_;
  const std::string null_;

  mutable std::mutex mu_;
  std::condition_variable turn_;
  // Guarded by mu_:
  bool busy_ = false;  // a statement holds the program (the statement lock)
  int waiting_ = 0;    // statements waiting in acquire
  bool closed_ = false;
  const void* tx_owner_ = nullptr;  // connection inside an open transaction
  uint64_t tx_generation_ = 0;      // the program that transaction began on
  pid_t pid_ = -1;

  // Used by the statement holding the turn only:
  std::shared_ptr<Fd> stdin_;  // shared with the statement's writer task (closed by the last)
  std::shared_ptr<duckLines> out_;
  std::shared_ptr<duckLines> errs_;
  bool started_ = false;
  uint64_t generation_ = 0;  // programs started so far
  int64_t seq_ = 0;
  int64_t total_ = 0;
  std::optional<Unfinished> unfinished_;
};

// The SQL with every "?" outside quotes replaced by the next argument's literal.
Result<std::string> DuckBind(std::string_view sql, const std::vector<Value>& args);
std::string DuckLiteral(const Value& value);
// Fails when a quote, block comment or dollar quote is left open.
Result<void> DuckComplete(std::string_view sql);
// Fails when the program would read part of the statement as one of its own dot-commands.
Result<void> DuckNoDotCommand(std::string_view sql);

}  // namespace brume::db
