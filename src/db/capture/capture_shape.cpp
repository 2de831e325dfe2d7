// How a table's values are read for a capture and written back by a revert. The plain text
// of a cell loses what some engines need to restore or compare a value exactly: a MariaDB
// FLOAT is printed with six digits, a BIT field as raw bytes, and a SQLite column without a
// declared type keeps 1 and '1' apart while both print as 1. Such columns are read through
// an expression instead; where that expression yields a SQL literal, the literal is what the
// capture keeps and what a revert writes.
#include <algorithm>

#include <fmt/format.h>

#include "db/capture/capture.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

namespace {

bool AllOf(std::string_view text, std::string_view allowed) {
  return std::all_of(text.begin(), text.end(), [allowed](char c) { return allowed.find(c) != std::string_view::npos; });
}

// A literal as SQLite's quote() writes it: a number, a string with doubled quotes, or X'hex'.
bool SqliteQuoted(std::string_view text) {
  if (text.empty()) return false;
  if (text.size() >= 3 && (text[0] == 'X' || text[0] == 'x') && text[1] == '\'' && text.back() == '\'') {
    return AllOf(text.substr(2, text.size() - 3), "0123456789abcdefABCDEF");
  }
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    std::string_view body = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < body.size(); i++) {
      if (body[i] != '\'') continue;
      if (i + 1 >= body.size() || body[i + 1] != '\'') return false;
      i++;
    }
    return true;
  }
  if (text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) && AllOf(text, "0123456789.eE+-");
}

// b'0101' as the capture reads a BIT field.
bool BitLiteral(std::string_view text) {
  return text.size() >= 3 && text.substr(0, 2) == "b'" && text.back() == '\'' &&
         AllOf(text.substr(2, text.size() - 3), "01");
}

}  // namespace

std::string TableShape::SelectList(const Dialect& d) const {
  if (expressions.empty()) return "*";
  std::string out;
  for (const auto& column : columns) {
    if (!out.empty()) out += ", ";
    auto it = expressions.find(column);
    out += it == expressions.end() ? d.QuoteIdent(column) : it->second + " AS " + d.QuoteIdent(column);
  }
  return out;
}

std::string TableShape::ReadAs(const Dialect& d, const std::string& column) const {
  auto it = expressions.find(column);
  return it == expressions.end() ? d.QuoteIdent(column) : it->second + " AS " + d.QuoteIdent(column);
}

std::string TableShape::ValueSQL(const Dialect& d, const std::string& column, const Cell& value) const {
  if (!value) return "NULL";
  if (literals.contains(column)) {
    // Only a literal of the form the capture reads is written as it is; anything else
    // (a change recorded before, or edited by hand) is quoted like any other text.
    if ((d.kind == "sqlite" && SqliteQuoted(*value)) || (IsMySQLFamily(d.kind) && BitLiteral(*value))) return *value;
  }
  return d.Literal(value);
}

Result<TableShape> ReadTableShape(const Context& ctx, WriteTx& tx, const Dialect& d, std::string_view schema,
                                  std::string_view table) {
  TableShape shape;
  if (d.kind == "postgres") {
    auto rows = BRUME_TRY(tx.Query(
        ctx,
        "SELECT a.attname, a.attgenerated::text, a.attidentity::text FROM pg_attribute a WHERE a.attrelid = "
        "to_regclass(" +
            d.Literal(d.Qualify(schema, table)) + ") AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"));
    for (const auto& row : rows.rows) {
      const std::string name = row[0].value_or("");
      shape.columns.push_back(name);
      if (row[1].value_or("") == "s") shape.generated.insert(name);
      if (row[2].value_or("") == "a") shape.identity_always.insert(name);
    }
  } else if (IsMySQLFamily(d.kind)) {
    auto rows = BRUME_TRY(tx.Query(
        ctx, fmt::format("SELECT COLUMN_NAME, DATA_TYPE, EXTRA FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                         "COALESCE(NULLIF({}, ''), DATABASE()) AND TABLE_NAME = {} ORDER BY ORDINAL_POSITION",
                         d.Literal(std::string(schema)), d.Literal(std::string(table)))));
    for (const auto& row : rows.rows) {
      const std::string name = row[0].value_or("");
      const std::string type = scan::ToLower(row[1].value_or(""));
      shape.columns.push_back(name);
      // The server prints FLOAT with six significant digits; as DOUBLE it prints the
      // stored value exactly, and that text stores the same FLOAT again.
      if (type == "float") shape.expressions[name] = "CAST(" + d.QuoteIdent(name) + " AS DOUBLE)";
      if (type == "bit") {
        shape.expressions[name] = "CONCAT('b''', BIN(" + d.QuoteIdent(name) + "), '''')";
        shape.literals.insert(name);
      }
      if (scan::ToUpper(row[2].value_or("")).find("GENERATED") != std::string::npos) shape.generated.insert(name);
    }
  } else if (d.kind == "sqlite") {
    auto rows = BRUME_TRY(
        tx.Query(ctx, "SELECT name, type, hidden FROM pragma_table_xinfo(" + d.Literal(std::string(table)) + ")"));
    for (const auto& row : rows.rows) {
      const std::string name = row[0].value_or("");
      const std::string hidden = row[2].value_or("0");
      if (hidden == "1") continue;  // hidden columns of virtual tables: not in SELECT *
      shape.columns.push_back(name);
      if (hidden == "2" || hidden == "3") shape.generated.insert(name);
      const std::string type = scan::ToLower(scan::Trim(row[1].value_or("")));
      // Without a declared type (or ANY) a column keeps each value's storage class.
      if (type.empty() || type == "any") {
        shape.expressions[name] = "nullif(quote(" + d.QuoteIdent(name) + "), 'NULL')";
        shape.literals.insert(name);
      }
    }
  }
  return shape;
}

}  // namespace brume::db
