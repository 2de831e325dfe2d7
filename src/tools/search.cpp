// Database search and schema overview: one statement per 25 columns of a table, a hit limit
// per table and for the whole search, and the context checked before every table.
#include "tools/search.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "base/unicode.h"
#include "db/dialect.h"

namespace brume::db {
namespace {

// A substring test after case folding, so "VIEW" and "materialized view" both count;
// SearchDatabase and GetDatabaseSchema skip such entries.
bool IsViewType(std::string_view type) { return FoldCase(type).find("view") != std::string::npos; }

// The catalogue's columns for the table, else those of a table of that name in any schema.
std::vector<std::string> CatalogueColumns(const std::optional<Completion>& catalogue, const TableInfo& t) {
  if (!catalogue) return {};
  // The exact schema is tried first. An empty column list there counts as not found, so the wider
  // scan below still runs.
  if (auto s = catalogue->schemas.find(t.schema); s != catalogue->schemas.end()) {
    if (auto c = s->second.find(t.name); c != s->second.end() && !c->second.empty()) return c->second;
  }
  for (const auto& [schema, tables] : catalogue->schemas) {
    if (auto c = tables.find(t.name); c != tables.end() && !c->second.empty()) return c->second;
  }
  // An empty list sends SearchDatabase to the table's structure for its column names.
  return {};
}

// Covers the half-open range [from, to). An empty range would give empty text and an invalid
// WHERE, which SearchOneTable rules out by looping only while from is below the column count.
std::string JoinConditions(const SqlMode& mode, const std::vector<std::string>& columns, size_t from, size_t to,
                           std::string_view pattern) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += " OR ";
    out += ColumnLikePredicate(mode, columns[i], pattern);
  }
  return out;
}

}  // namespace

std::string QuoteSQLString(const SqlMode& mode, std::string_view text) {
  return Dialect::ForSession(mode).Literal(std::string(text));
}

// The cast to text lets numbers and dates be matched as well. PostgreSQL ignores case through
// ILIKE, the other engines by lowering both sides. The escape character is one backslash and goes
// through QuoteSQLString like the pattern, so both are spelled for the same session mode.
std::string ColumnLikePredicate(const SqlMode& mode, std::string_view column, std::string_view pattern) {
  const std::string col = QuoteIdentForKind(mode.kind, column);
  const std::string lit = QuoteSQLString(mode, pattern);
  const std::string escape = QuoteSQLString(mode, "\\");
  if (mode.kind == "postgres") return fmt::format("CAST({} AS TEXT) ILIKE {} ESCAPE {}", col, lit, escape);
  if (IsMySQLFamily(mode.kind))
    return fmt::format("LOWER(CAST({} AS CHAR)) LIKE LOWER({}) ESCAPE {}", col, lit, escape);
  return fmt::format("LOWER(CAST({} AS TEXT)) LIKE LOWER({}) ESCAPE {}", col, lit, escape);
}

// Works by substring: "varbinary" is caught by "binary" and "longblob" by "blob". SearchDatabase
// uses it to keep such columns out of the LIKE conditions when it takes the columns from the table
// structure.
bool IsBinaryType(std::string_view type) {
  std::string t = FoldCase(type);
  return t.find("bytea") != std::string::npos || t.find("blob") != std::string::npos ||
         t.find("binary") != std::string::npos;
}

// The key under which SearchOneTable remembers its hits, since one row can match in several column
// chunks. The zero byte keeps the cells apart, so ("ab", "c") and ("a", "bc") differ.
std::string RowSignature(const Row& row) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += '\0';
    if (row[i]) {
      out.append(*row[i], 0, std::min<size_t>(row[i]->size(), 64));
    } else {
      // The leading control byte tells a null cell from one that holds the text "NULL".
      out += '\x01';
      out += "NULL";
    }
  }
  return out;
}

std::string TruncateSnippet(std::string_view text, size_t length) {
  std::string flat;
  flat.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A "\r\n" pair becomes one space, not two; a "\r" on its own is copied as it is.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      flat += ' ';
      ++i;
    } else {
      flat += text[i] == '\n' ? ' ' : text[i];
    }
  }
  // Count code points by their lead bytes; cut before the n-th.
  size_t points = 0, cut = flat.size();
  for (size_t i = 0; i < flat.size(); ++i) {
    if ((static_cast<unsigned char>(flat[i]) & 0xC0) == 0x80) continue;
    // The ellipsis counts towards the length: with length 4, "abcdef" is cut before its fourth
    // code point and gives "abc…", while "abcd" is returned whole. Length 0 is handled apart
    // because length - 1 would wrap around in size_t.
    if (points == (length == 0 ? 0 : length - 1)) cut = std::min(cut, i);
    ++points;
  }
  if (points <= length) return flat;
  return flat.substr(0, cut) + "…";
}

std::string BuildRowWhere(const SqlMode& mode, const std::vector<Column>& columns,
                          const std::map<std::string, size_t, std::less<>>& positions,
                          const std::vector<std::string>& primary_key, const Row& row, std::string_view column,
                          std::string_view value) {
  (void)columns;
  // The key is usable only if each of its columns is in the result and holds a value, because a
  // null cannot be found with "=". A composite key (order_id, line) then gives two comparisons
  // joined by AND.
  bool keyed = !primary_key.empty();
  for (const auto& k : primary_key) {
    auto p = positions.find(k);
    if (p == positions.end() || p->second >= row.size() || !row[p->second]) keyed = false;
  }
  // SearchOneTable passes the cell's full text as value, not the shortened snippet, so the
  // comparison can succeed.
  if (!keyed) return fmt::format("{} = {}", QuoteIdentForKind(mode.kind, column), QuoteSQLString(mode, value));
  std::string out;
  for (const auto& k : primary_key) {
    if (!out.empty()) out += " AND ";
    out +=
        fmt::format("{} = {}", QuoteIdentForKind(mode.kind, k), QuoteSQLString(mode, *row[positions.find(k)->second]));
  }
  return out;
}

std::string BuildRowPreview(const std::vector<Column>& columns, const Row& row, std::string_view column) {
  std::string out;
  int taken = 0;
  for (size_t i = 0; i < columns.size() && i < row.size() && taken < 4; ++i) {
    // The hit's own column, nulls and empty cells are passed over without using up one of the four
    // places.
    if (columns[i].name == column || !row[i] || row[i]->empty()) continue;
    if (taken++ > 0) out += " · ";
    out += columns[i].name + ": " + TruncateSnippet(*row[i], 40);
  }
  return out;
}

// Runs one SELECT per chunk of columns: 60 columns give the ranges 0-25, 25-50 and 50-60. A row
// already taken from an earlier chunk is recognised by its signature.
Result<TableHits> SearchOneTable(const Context& ctx, Client& client, const SqlMode& mode, std::string_view schema,
                                 std::string_view table, const std::vector<std::string>& columns,
                                 const SearchOptions& options) {
  const std::string name = QualifyTableForKind(mode.kind, schema, table);
  std::vector<DatabaseSearchHit> hits;
  std::set<std::string> seen;
  bool key_read = false;
  std::vector<std::string> key;
  std::map<std::string, size_t, std::less<>> positions;
  // One row past the limit tells whether the table has more.
  const int64_t limit = options.limit + 1;
  for (size_t from = 0; from < columns.size() && static_cast<int64_t>(hits.size()) < limit;
       from += kSearchColumnChunk) {
    const size_t to = std::min(columns.size(), from + kSearchColumnChunk);
    const int64_t want = limit - static_cast<int64_t>(hits.size());
    std::string sql = fmt::format("SELECT * FROM {} WHERE {} LIMIT {}", name,
                                  JoinConditions(mode, columns, from, to, options.pattern), want);
    auto results = BRUME_TRY(client.Execute(ctx, sql, want));
    // A statement the server refused is a failure of the table, never an empty answer.
    if (!results.empty() && !results[0].error.empty()) return Fail(results[0].error);
    if (results.empty() || results[0].rows.empty()) continue;
    const QueryResult& r = results[0];
    const std::vector<Column> cols = r.columns.value_or(std::vector<Column>{});
    // The primary key is read once, and only after a first row came back, so a table without
    // matches costs no extra read. If that read fails, the key stays empty and BuildRowWhere
    // compares the hit's column instead.
    if (!key_read) {
      key_read = true;
      if (auto pk = client.PrimaryKey(ctx, schema, table)) key = *pk;
      for (size_t i = 0; i < cols.size(); ++i) positions.emplace(cols[i].name, i);
    }
    for (const Row& row : r.rows) {
      if (static_cast<int64_t>(hits.size()) >= limit) break;
      std::string sig = RowSignature(row);
      if (seen.contains(sig)) continue;
      size_t at = row.size();
      for (size_t i = 0; i < row.size() && i < cols.size(); ++i) {
        // The server tells that a row matches but not where, so the cells are searched again.
        // SELECT * returns the other columns too, so the first matching cell may lie outside the
        // current chunk.
        if (row[i] && FoldCase(*row[i]).find(options.lower_query) != std::string::npos) {
          at = i;
          break;
        }
      }
      // The index still at row.size() means that no cell contains the folded query, although the
      // server's own comparison let the row through; there is no column to report, so it is
      // dropped.
      if (at == row.size()) continue;
      seen.insert(std::move(sig));
      hits.push_back({.schema = std::string(schema),
                      .table = std::string(table),
                      .column = cols[at].name,
                      .value = TruncateSnippet(*row[at], 240),
                      .rowPreview = BuildRowPreview(cols, row, cols[at].name),
                      .whereClause = BuildRowWhere(mode, cols, positions, key, row, cols[at].name, *row[at])});
    }
  }
  TableHits out{.hits = std::move(hits)};
  // With a limit of 5, a sixth hit is removed and reported through more; exactly five leave it
  // false.
  if (static_cast<int64_t>(out.hits.size()) > options.limit) {
    out.hits.pop_back();
    out.more = true;
  }
  return out;
}

Result<DatabaseSearchResponse> SearchDatabase(const Context& ctx, Client& client, std::string_view query,
                                              int64_t per_table_limit) {
  DatabaseSearchResponse out;
  const std::string_view trimmed = TrimUnicodeSpace(query);
  // A blank query would become a pattern that matches any non-null value, so it returns an empty
  // answer before anything is read.
  if (trimmed.empty()) return out;
  auto tables = BRUME_TRY(client.ListTables(ctx));
  std::optional<Completion> catalogue;
  // The catalogue only saves reads: if it cannot be had, the columns come from each table's
  // structure.
  if (auto c = client.Completion(ctx)) catalogue = std::move(*c);
  // The literals are written as this session reads them (NO_BACKSLASH_ESCAPES,
  // standard_conforming_strings); the server's defaults when it cannot be asked.
  const SqlMode mode = client.TextMode(ctx).value_or(SqlMode(client.Kind()));
  // lower_query serves the check of the cells here and pattern the server's, so both must come
  // from the same trimmed text. A per-table limit of 0 or less becomes 5, and 100 becomes 25.
  SearchOptions options{.lower_query = FoldCase(trimmed),
                        .pattern = "%" + EscapeLike(trimmed) + "%",
                        .limit = per_table_limit <= 0 ? 5 : std::min<int64_t>(per_table_limit, 25)};
  std::optional<Error> first_failure;
  for (const TableInfo& t : tables) {
    BRUME_TRY(ctx.Err());
    if (IsViewType(t.type)) continue;
    std::vector<std::string> columns = CatalogueColumns(catalogue, t);
    if (columns.empty()) {
      auto structure = client.TableStructure(ctx, t.schema, t.name);
      if (!structure) continue;
      for (const auto& c : structure->columns) {
        if (!IsBinaryType(c.type)) columns.push_back(c.name);
      }
    }
    if (columns.empty()) continue;
    auto found = SearchOneTable(ctx, client, mode, t.schema, t.name, columns, options);
    // Counted before the outcome is looked at, so a table whose search failed is included.
    ++out.tablesScanned;
    if (!found) {
      // An ended ctx can also be what made the table's search fail; checking it first returns its
      // error instead of blaming the table.
      BRUME_TRY(ctx.Err());
      if (!first_failure) first_failure = found.error().Wrap(t.name);
      continue;
    }
    for (auto& hit : found->hits) {
      // The flag is raised by the 121st hit, so a search that ends with exactly 120 is not marked
      // as truncated.
      if (out.hits.size() == kSearchMaxHits) {
        out.truncated = true;
        return out;
      }
      out.hits.push_back(std::move(hit));
    }
    if (found->more) out.limitedTables.push_back({.schema = t.schema, .table = t.name});
  }
  if (out.hits.empty() && first_failure) return Fail(*first_failure);
  return out;
}

Result<std::vector<TableStructure>> GetDatabaseSchema(const Context& ctx, Client& client) {
  auto tables = BRUME_TRY(client.ListTables(ctx));
  std::vector<TableStructure> out;
  for (const TableInfo& t : tables) {
    BRUME_TRY(ctx.Err());
    if (IsViewType(t.type)) continue;
    // Counts the structures kept, so a table skipped below takes no place. The cut comes before
    // the sort: list order decides which tables are in, the sort only how they are arranged.
    if (out.size() == kOverviewMaxTables) break;
    auto structure = client.TableStructure(ctx, t.schema, t.name);
    if (!structure || structure->name.empty()) continue;
    out.push_back(std::move(*structure));
  }
  std::sort(out.begin(), out.end(), [](const TableStructure& a, const TableStructure& b) {
    return std::tie(a.schema, a.name) < std::tie(b.schema, b.name);
  });
  return out;
}

}  // namespace brume::db
