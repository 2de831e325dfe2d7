// Quoting of names and values, and the statements the system writes itself for a SQL
// engine: table pages, counts and grid change sets. All pure; nothing touches a database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/records.h"
#include "sqltext/sqltext.h"

namespace brume::db {

// True for "mysql" and "mariadb": backtick identifiers and backslash escapes.
bool IsMySQLFamily(std::string_view kind);

// What makes the order of a table's rows total, appended to every page's ORDER BY after the
// user's sort: a key's columns (the primary key, else a unique key of NOT NULL columns), else
// the engine's own row identity ("rowid"). Empty when the table has neither.
struct RowOrder {
  std::vector<std::string> columns;
  std::string row_identity;  // an expression, written as it is
  bool Total() const { return !columns.empty() || !row_identity.empty(); }
};

// The quoting rules of one engine kind. Every kind outside the MySQL family (an empty
// one included) quotes like PostgreSQL.
struct Dialect {
  std::string kind;
  // MySQL family only: the session's sql_mode holds NO_BACKSLASH_ESCAPES, so a backslash in
  // a string literal is an ordinary character. The MySQL client sets it from @@sql_mode.
  bool no_backslash_escapes = false;
  // PostgreSQL only: standard_conforming_strings is off, so a backslash in a plain '...'
  // escapes; values holding one are written as E'...' with the backslash doubled.
  bool escape_strings = false;

  Dialect() = default;
  explicit Dialect(std::string kind_name, bool no_backslash = false)
      : kind(std::move(kind_name)), no_backslash_escapes(no_backslash) {}
  // The quoting of one session as it reads string literals.
  static Dialect ForSession(const SqlMode& mode) {
    Dialect d(mode.kind, IsMySQLFamily(mode.kind) && !mode.backslashEscapes);
    d.escape_strings = mode.kind == "postgres" && mode.backslashEscapes;
    return d;
  }

  std::string QuoteIdent(std::string_view name) const;
  // Schema omitted when empty, and for sqlite when it is "main".
  std::string Qualify(std::string_view schema, std::string_view table) const;
  // "NULL" for an absent value; every present value is a quoted string literal.
  std::string Literal(const Cell& value) const;

  // " ORDER BY ..." or empty text; the tie-breaker's columns that the sort does not name
  // follow it in ascending order.
  std::string OrderBy(const std::vector<SortSpec>& sort, const RowOrder& tiebreak = {}) const;
  // SELECT * of the request's table with its condition and sort; LIMIT/OFFSET when paged.
  std::string SelectSQL(const TableDataRequest& request, bool paged, const RowOrder& tiebreak = {}) const;
  // SELECT COUNT(*) with the request's condition; page and sort ignored.
  std::string CountSQL(const TableDataRequest& request) const;
  // The key condition of one row: "col" = 'v' AND "k" IS NULL ...
  Result<std::string> WhereKey(const RowMap& row, std::string_view schema, std::string_view table,
                               const std::vector<std::string>& key) const;
  // Deletes, then updates with values, then inserts; no terminating semicolons.
  Result<std::vector<std::string>> BuildChanges(const ChangeSet& changes) const;
};

// Names in log lines, exports and searches (the services use these).
std::string QuoteIdentForKind(std::string_view kind, std::string_view name);
// The schema is written only for postgres outside "public" and duckdb outside "main".
std::string QualifyTableForKind(std::string_view kind, std::string_view schema, std::string_view table);

}  // namespace brume::db
