/*
 * Turns table requests and change sets into SQL text by joining strings. Names pass through
 * QuoteIdent and values through Literal, and both end in a doubling of the closing quote, while a
 * request's condition is SQL already and is copied in with only its ends trimmed. SelectSQL and
 * CountSQL share the table name and condition, so a count describes the same rows as the pages.
 * BuildChanges relies on WhereKey to pin each delete and update to its key. Literals read back
 * correctly only in a session whose backslash handling matches the two flags of the Dialect.
 */
#include "db/dialect.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "sqltext/sqltext_scan.h"

namespace brume::db {

bool IsMySQLFamily(std::string_view kind) { return scan::IsMySQLKind(kind); }

namespace {

// Doubles the quote character inside the text, so it cannot end the quoted token early: a"b with a
// double quote becomes "a""b". An empty name gives just the two quotes.
std::string Quoted(std::string_view name, char quote) {
  std::string out;
  out.reserve(name.size() + 2);
  out += quote;
  for (char c : name) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

}  // namespace

std::string Dialect::QuoteIdent(std::string_view name) const { return Quoted(name, IsMySQLFamily(kind) ? '`' : '"'); }

std::string Dialect::Qualify(std::string_view schema, std::string_view table) const {
  if (schema.empty() || (kind == "sqlite" && schema == "main")) return QuoteIdent(table);
  return QuoteIdent(schema) + "." + QuoteIdent(table);
}

// Numbers are quoted too, so 5 is written '5' and the engine converts it to the column's type. An
// empty string becomes '' and stays distinct from NULL.
std::string Dialect::Literal(const Cell& value) const {
  if (!value) return "NULL";
  if (!IsMySQLFamily(kind)) {
    if (!escape_strings || value->find('\\') == std::string::npos) return Quoted(*value, '\'');
    // Inside E'...' both the quote and the backslash are doubled: a\b'c becomes E'a\\b''c'.
    std::string out = "E'";
    for (char c : *value) {
      if (c == '\'' || c == '\\') out += c;
      out += c;
    }
    return out + "'";
  }
  // A quote is always doubled, which MySQL reads the same with or without backslash
  // escapes; backslash sequences are written only when the server interprets them.
  const bool escapes = !no_backslash_escapes;
  std::string out;
  out.reserve(value->size() + 2);
  out += '\'';
  for (char c : *value) {
    if (c == '\'') {
      out += "''";
    } else if (escapes && c == '\\') {
      out += "\\\\";
    } else if (escapes && c == '\0') {
      out += "\\0";
    } else if (escapes && c == '\n') {
      out += "\\n";
    } else if (escapes && c == '\r') {
      out += "\\r";
    } else if (escapes && c == '\x1a') {
      out += "\\Z";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string Dialect::OrderBy(const std::vector<SortSpec>& sort, const RowOrder& tiebreak) const {
  std::vector<std::string> terms;
  terms.reserve(sort.size());
  for (const SortSpec& s : sort) terms.push_back(QuoteIdent(s.column) + (s.desc ? " DESC" : " ASC"));
  // A key column the user already sorts by keeps the user's direction and is not named twice.
  // Sorting by name descending with key id gives ORDER BY "name" DESC, "id" ASC.
  auto sorted = [&sort](const std::string& column) {
    return std::any_of(sort.begin(), sort.end(), [&column](const SortSpec& s) { return s.column == column; });
  };
  for (const std::string& column : tiebreak.columns) {
    if (!sorted(column)) terms.push_back(QuoteIdent(column) + " ASC");
  }
  // The row identity serves only when there are no key columns, and it goes in unquoted because it
  // is an expression.
  if (tiebreak.columns.empty() && !tiebreak.row_identity.empty()) terms.push_back(tiebreak.row_identity + " ASC");
  if (terms.empty()) return {};
  std::string out = " ORDER BY ";
  for (size_t i = 0; i < terms.size(); i++) out += (i > 0 ? ", " : "") + terms[i];
  return out;
}

std::string Dialect::SelectSQL(const TableDataRequest& request, bool paged, const RowOrder& tiebreak) const {
  std::string out = "SELECT * FROM " + Qualify(request.schema, request.table);
  std::string_view where = scan::Trim(request.where);
  if (!where.empty()) {
    out += " WHERE ";
    out += where;
  }
  out += OrderBy(request.sort, tiebreak);
  if (paged) {
    // Pages count from zero: page 2 of 100 rows gives LIMIT 100 OFFSET 200. Both factors are
    // widened first, since page 3,000,000 of 1,000 rows already exceeds 32 bits.
    out += fmt::format(" LIMIT {} OFFSET {}", request.page_size,
                       static_cast<int64_t>(request.page) * static_cast<int64_t>(request.page_size));
  }
  return out;
}

std::string Dialect::CountSQL(const TableDataRequest& request) const {
  std::string out = "SELECT COUNT(*) FROM " + Qualify(request.schema, request.table);
  std::string_view where = scan::Trim(request.where);
  if (!where.empty()) {
    out += " WHERE ";
    out += where;
  }
  return out;
}

// Looks up each key column in the row and ignores the row's other columns. NULL needs IS NULL
// because = NULL matches no row.
Result<std::string> Dialect::WhereKey(const RowMap& row, std::string_view schema, std::string_view table,
                                      const std::vector<std::string>& key) const {
  if (key.empty()) return Failf("table {} has no primary key; editing is disabled", table);
  std::string out;
  for (const std::string& column : key) {
    auto it = row.find(column);
    // Leaving the column out instead would widen the condition to rows that share only part of the
    // key.
    if (it == row.end()) return Failf("missing primary key value for {}", column);
    if (!out.empty()) out += " AND ";
    out += QuoteIdent(column);
    out += it->second ? " = " + Literal(it->second) : std::string(" IS NULL");
  }
  return out;
}

// The first key that cannot be built fails the whole call, so the caller gets no partial list.
// Deletes come first, which lets an insert reuse the key of a row deleted in the same set.
Result<std::vector<std::string>> Dialect::BuildChanges(const ChangeSet& changes) const {
  const std::string target = Qualify(changes.schema, changes.table);
  std::vector<std::string> out;
  for (const RowMap& row : changes.deletes) {
    std::string where = BRUME_TRY(WhereKey(row, changes.schema, changes.table, changes.primaryKey));
    out.push_back(fmt::format("DELETE FROM {} WHERE {}", target, where));
  }
  for (const RowUpdate& update : changes.updates) {
    // An empty SET list is not valid SQL; such an update is dropped before its key is checked.
    if (update.values.empty()) continue;
    std::string assignments;
    for (const auto& [column, value] : update.values) {
      if (!assignments.empty()) assignments += ", ";
      assignments += fmt::format("{} = {}", QuoteIdent(column), Literal(value));
    }
    // The condition comes from update.key, not update.values, so an update can assign a new value
    // to a key column and still find the row by the key given.
    std::string where = BRUME_TRY(WhereKey(update.key, changes.schema, changes.table, changes.primaryKey));
    out.push_back(fmt::format("UPDATE {} SET {} WHERE {}", target, assignments, where));
  }
  for (const RowMap& row : changes.inserts) {
    // A row without values takes the column defaults, which the MySQL family spells with two empty
    // lists.
    if (row.empty()) {
      out.push_back("INSERT INTO " + target + (IsMySQLFamily(kind) ? " () VALUES ()" : " DEFAULT VALUES"));
      continue;
    }
    std::string columns;
    std::string values;
    for (const auto& [column, value] : row) {
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += QuoteIdent(column);
      values += Literal(value);
    }
    out.push_back(fmt::format("INSERT INTO {} ({}) VALUES ({})", target, columns, values));
  }
  return out;
}

// A temporary Dialect without session flags is enough, since identifier quoting depends on the
// kind alone.
std::string QuoteIdentForKind(std::string_view kind, std::string_view name) {
  return Dialect(std::string(kind)).QuoteIdent(name);
}

// Unlike Qualify, this drops the schema for MySQL too. For postgres, audit and log give
// "audit"."log", but public and users give "users". An empty table name is written as the quoted
// word table.
std::string QualifyTableForKind(std::string_view kind, std::string_view schema, std::string_view table) {
  if (table.empty()) table = "table";
  if ((kind == "postgres" && !schema.empty() && schema != "public") ||
      (kind == "duckdb" && !schema.empty() && schema != "main")) {
    return QuoteIdentForKind(kind, schema) + "." + QuoteIdentForKind(kind, table);
  }
  return QuoteIdentForKind(kind, table);
}

}  // namespace brume::db
