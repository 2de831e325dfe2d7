// How a dump reads and writes one table's rows on each engine: values that must come back
// byte for byte (binary, bit) are selected in an exact form, generated columns are left
// out, and PostgreSQL sequences travel with their tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/client.h"
#include "tools/dump.h"

namespace brume::db {

enum class ValueForm {
  kText,   // the cell text as a string literal
  kBytea,  // PostgreSQL bytea text ('\x...') cast back to bytea
  kHex,    // hex digits selected with HEX(): X'...'
  kBits,   // binary digits selected with BIN(): b'...'
  kRaw,    // already a literal (SQLite quote())
  // A result cell of binary data as the grid holds it: its bytes, or "0x" and hex digits
  // when they are not UTF-8 text. Written as the dialect's binary literal.
  kCellBytes,
  kCellBits,  // the same for a BIT value, written as b'...'
};

struct RowPlan {
  std::string select;                   // empty: every column through Client::Stream
  std::vector<std::string> columns;     // the INSERT column list when select is set
  std::vector<ValueForm> forms;         // per selected column
  std::string overriding;               // written between the column list and VALUES
  std::vector<std::string> before_ddl;  // statements the table's DDL needs first
  std::vector<std::string> after_ddl;   // statements that need the table
  std::vector<std::string> after_rows;  // statements that restore state after the rows
  std::vector<std::string> shared;      // before the DDL, once per dump (types, functions)
  std::vector<std::string> triggers;    // after the rows, so that loading does not fire them
};

// The plan of a base table; an engine or table it cannot read falls back to Stream.
RowPlan PlanRows(const Context& ctx, Client& client, const TableInfo& table);

// The forms of result columns of the given engine types (SQL exports of query results).
std::vector<ValueForm> ResultForms(std::string_view kind, const std::vector<std::string>& types);

// The literal of one cell in the plan's form.
std::string DumpLiteral(const struct Dialect& d, ValueForm form, const Cell& cell);

// The anonymiser of a dump: the given rules (or detection's) less those of key columns and
// of columns the dumped tables do not have, typed from the table structures. A column
// whose type can hold no fake value is set NULL, or refused when it takes no NULL.
Result<std::optional<Anonymizer>> DumpAnonymizer(const Context& ctx, Client& client, const DumpOptions& options,
                                                 const std::vector<TableInfo>& tables,
                                                 const std::map<std::string, TableStructure>& structures);

// The literal of one cell of a masked column, in the plan's form.
Result<std::string> MaskedLiteral(const struct Dialect& d, ValueForm form, const Cell& cell, const AnonymizeRule& rule,
                                  DistinctMasks& masks);

}  // namespace brume::db
