// Reading a whole SQL database for the database tools: a text search across every base
// table, and the structures of the base tables for the entity diagram. Read only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "db/client.h"
#include "sqltext/sqltext.h"

namespace brume::db {

// One matching row.
struct DatabaseSearchHit {
  std::string schema;
  std::string table;
  std::string column;
  std::string value;        // one line, at most 240 code points
  std::string rowPreview;   // up to four other columns as "name: value", joined by " · "
  std::string whereClause;  // selects this row, in the table's dialect
};
BRUME_JSON(DatabaseSearchHit, schema, table, column, value, rowPreview, whereClause)

// A table with more matching rows than the per-table limit let through.
struct DatabaseSearchLimited {
  std::string schema;
  std::string table;
};
BRUME_JSON(DatabaseSearchLimited, schema, table)

struct DatabaseSearchResponse {
  std::vector<DatabaseSearchHit> hits;
  int64_t tablesScanned = 0;
  bool truncated = false;
  std::vector<DatabaseSearchLimited> limitedTables;
};
BRUME_JSON(DatabaseSearchResponse, hits, tablesScanned, truncated, limitedTables)

inline constexpr size_t kSearchMaxHits = 120;
inline constexpr size_t kSearchColumnChunk = 25;
inline constexpr size_t kOverviewMaxTables = 160;

// What the search loop hands to each table's search.
struct SearchOptions {
  std::string lower_query;
  std::string pattern;  // "%" + escaped query + "%"
  int64_t limit = 5;    // hits per table
};

// Every base table's rows whose text contains query, ignoring case; at most 120 hits.
// Literals follow the session's reading of strings. A table that cannot be read or queried
// is left out, but a search that found nothing fails with the first such table's error
// rather than reporting no hits. Ending ctx ends the search with its error at the next table.
Result<DatabaseSearchResponse> SearchDatabase(const Context& ctx, Client& client, std::string_view query,
                                              int64_t per_table_limit);

// The structures of the first 160 base tables in list order, sorted by schema and name.
Result<std::vector<TableStructure>> GetDatabaseSchema(const Context& ctx, Client& client);

// One table's hits; more when rows past the limit match too.
struct TableHits {
  std::vector<DatabaseSearchHit> hits;
  bool more = false;
};

// The pieces of the search, pure except SearchOneTable. A mode made from a kind alone
// holds the server's default reading of strings.
Result<TableHits> SearchOneTable(const Context& ctx, Client& client, const SqlMode& mode, std::string_view schema,
                                 std::string_view table, const std::vector<std::string>& columns,
                                 const SearchOptions& options);
std::string ColumnLikePredicate(const SqlMode& mode, std::string_view column, std::string_view pattern);
std::string QuoteSQLString(const SqlMode& mode, std::string_view text);
bool IsBinaryType(std::string_view type);
std::string RowSignature(const Row& row);
std::string BuildRowWhere(const SqlMode& mode, const std::vector<Column>& columns,
                          const std::map<std::string, size_t, std::less<>>& positions,
                          const std::vector<std::string>& primary_key, const Row& row, std::string_view column,
                          std::string_view value);
std::string BuildRowPreview(const std::vector<Column>& columns, const Row& row, std::string_view column);
std::string TruncateSnippet(std::string_view text, size_t length);

}  // namespace brume::db
