// The small database-driver interface under the generic SQL client: SQLite, MySQL/MariaDB
// and DuckDB each supply one. A driver connection is used by one request at a time (the
// pool hands it out); only Interrupt may be called from another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brume::db {

// Bytes as the driver returned them (shown as 0x + hex).
struct Bytes {
  std::string data;
};

// A point in time in its own zone, as the driver returned it.
struct DateTime {
  int year = 0, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int micros = 0;  // fractional second
};

// One scanned value, before it becomes cell text (FormatValue). monostate = NULL.
using Value = std::variant<std::monostate, int64_t, bool, double, Bytes, DateTime, std::string>;

// A column as the driver describes it.
struct DriverColumn {
  std::string name;
  std::string type;  // the driver's type name (lower-cased by the client)
  bool nullable = false;
};

// The rows of one running query.
class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual const std::vector<DriverColumn>& Columns() const = 0;
  // Reads the next row into values; false after the last row. A read failure (also an
  // interrupted statement) is the error.
  virtual Result<bool> Next(std::vector<Value>& values) = 0;
};

// Stops whatever runs on a connection. Called from other threads; must not block long.
class Interruptible {
 public:
  virtual ~Interruptible() = default;
  virtual void Interrupt() = 0;
};

// One driver connection.
class DriverConn : public Interruptible {
 public:
  // Runs a statement that yields rows; the rows stay valid until read or destroyed, and
  // nothing else runs on the connection meanwhile.
  virtual Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql,
                                                    const std::vector<Value>& args) = 0;
  // Runs a statement without rows; the driver's affected-row count (0 when unknown).
  virtual Result<int64_t> Exec(const Context& ctx, std::string_view sql, const std::vector<Value>& args) = 0;
  virtual Result<void> Ping(const Context& ctx) = 0;
  // Opens a transaction (read_only: the engine's read-only form).
  virtual Result<void> Begin(const Context& ctx, bool read_only) = 0;
  // Clears the session state a script may have left (transaction, variables, temporary
  // tables); a failure means the connection must not be reused.
  virtual Result<void> Reset(const Context& ctx) { return {}; }
  // False once the connection cannot be reused (lost, or left in an unknown state).
  virtual bool Healthy() const { return true; }
  // The connection to the server is gone (a failed call found it so).
  virtual bool Lost() const { return false; }
  // The AUTO_INCREMENT value that the last statement generated; 0 when it generated none
  // (and on engines without such values).
  virtual int64_t InsertID() const { return 0; }
};

// Opens connections for a pool.
class Driver {
 public:
  virtual ~Driver() = default;
  virtual Result<std::shared_ptr<DriverConn>> Open(const Context& ctx) = 0;
};

}  // namespace brume::db
