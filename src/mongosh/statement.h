// Shell scripts: statements of the form db.<collection>.<method>(…) with cursor calls, or
// db.runCommand(…), and how each call is classified.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mongosh/value.h"

namespace brume::mongosh {

struct Chained {
  std::string method;
  std::vector<Value> args;
};

struct Call {
  std::string text;
  size_t start = 0, end = 0;
  std::string collection;
  std::string method;
  std::vector<Value> args;
  std::vector<Chained> chain;

  // True unless the call only reads.
  bool IsWrite() const;
  // The method is one whose effect the write path captures.
  bool Capturable() const;
  // An updateMany or deleteMany that touches every document.
  bool FullCollection() const;
};

// The statements one script may hold: a script runs on one call, which must stay small
// enough to answer and to stop.
inline constexpr size_t kMaxStatements = 10000;

// All statements of the script, or the first syntax error (a statement past kMaxStatements
// is one).
Result<std::vector<Call>> Parse(std::string_view script);

// The collection methods the language knows, sorted by byte value.
const std::vector<std::string>& Methods();

}  // namespace brume::mongosh
