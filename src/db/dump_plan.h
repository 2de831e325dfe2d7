// How a dump reads and writes one table's rows on each engine: values that must come back
// byte for byte (binary, bit) are selected in an exact form, generated columns are left
// out, and PostgreSQL sequences travel with their tables.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/client.h"

namespace brume::db {

enum class ValueForm {
  kText,   // the cell text as a string literal
  kBytea,  // PostgreSQL bytea text ('\x...') cast back to bytea
  kHex,    // hex digits selected with HEX(): X'...'
  kBits,   // binary digits selected with BIN(): b'...'
  kRaw,    // already a literal (SQLite quote())
};

struct RowPlan {
  std::string select;                // empty: every column through Client::Stream
  std::vector<std::string> columns;  // the INSERT column list when select is set
  std::vector<ValueForm> forms;      // per selected column
  std::string overriding;            // written between the column list and VALUES
  std::vector<std::string> beforeDDL;   // statements the table's DDL needs first
  std::vector<std::string> afterDDL;    // statements that need the table
  std::vector<std::string> afterRows;   // statements that restore state after the rows
};

// The plan of a base table; an engine or table it cannot read falls back to Stream.
RowPlan planRows(const Context& ctx, Client& client, const TableInfo& table);

// The literal of one cell in the plan's form.
std::string dumpLiteral(const struct dialect& d, ValueForm form, const Cell& cell);

}  // namespace brume::db
