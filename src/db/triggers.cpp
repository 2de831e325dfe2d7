/*
 * Lists the triggers of one table in a common form for several engines. PostgreSQL and SQLite give
 * back a whole CREATE TRIGGER statement, so ToTriggers has ParseTriggerMeta read timing, events
 * and orientation from its header and CloseDefinition end it with a semicolon. The MySQL family
 * has these facts in separate columns, which are copied without parsing.
 */
#include "db/triggers.h"

#include <re2/re2.h>

#include <algorithm>
#include <sstream>

#include "base/encoding.h"
#include "db/dialect.h"
#include "db/generic.h"
#include "db/postgres/pg_client.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

// The underscore counts as a word character for \b, so a trigger named audit_before_insert matches
// neither this pattern nor the event one.
const RE2& TimingRE() {
  static const RE2 re(R"((?i)\b(BEFORE|AFTER|INSTEAD\s+OF)\b)");
  return re;
}
const RE2& EventRE() {
  static const RE2 re(R"((?i)\b(INSERT|UPDATE|DELETE|TRUNCATE)\b)");
  return re;
}
const RE2& OrientationRE() {
  static const RE2 re(R"((?i)\bFOR\s+EACH\s+(ROW|STATEMENT)\b)");
  return re;
}

// Expects the name in column 0 and the definition in column 1; shorter rows are skipped and NULLs
// read as empty text.
std::vector<TriggerInfo> ToTriggers(const std::vector<Row>& rows, std::string_view table, bool always) {
  std::vector<TriggerInfo> out;
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    std::string def = row[1].value_or("");
    TriggerMeta meta = ParseTriggerMeta(def);
    out.push_back(TriggerInfo{row[0].value_or(""), meta.timing, meta.events, meta.orientation, std::string(table),
                              CloseDefinition(def, always)});
  }
  return out;
}

}  // namespace

TriggerMeta ParseTriggerMeta(std::string_view definition) {
  std::string upper = scan::ToUpper(definition);
  size_t end = definition.size();
  // The header ends at the earliest marker, so that statements in the body are not taken for
  // events: "AFTER UPDATE ON a BEGIN DELETE FROM b; END" gives "UPDATE", not "UPDATE / DELETE".
  // Positions found in upper are applied to definition, so both must have the same byte layout.
  for (const char* marker : {" EXECUTE ", "\nEXECUTE ", " BEGIN", "\nBEGIN"}) {
    size_t from = 1;  // a marker at the very first character does not end the header
    size_t at = upper.find(marker, from);
    if (at != std::string::npos) end = std::min(end, at);
  }
  std::string header(definition.substr(0, end));
  TriggerMeta meta;

  std::string timing;
  if (RE2::PartialMatch(header, TimingRE(), &timing)) {
    // Splitting into words and joining with single spaces turns "instead\n  of" into "INSTEAD OF".
    std::istringstream words(scan::ToUpper(timing));
    std::string word;
    while (words >> word) meta.timing += (meta.timing.empty() ? "" : " ") + word;
  }

  // input is a view into header that FindAndConsume moves past each match, so header must stay
  // alive and unchanged during the loop.
  re2::StringPiece input(header);
  std::string event;
  std::vector<std::string> seen;
  while (RE2::FindAndConsume(&input, EventRE(), &event)) {
    std::string e = scan::ToUpper(event);
    // Keeps the order of first appearance: "INSERT OR UPDATE" becomes "INSERT / UPDATE", and a
    // repeated word is listed once.
    if (std::find(seen.begin(), seen.end(), e) == seen.end()) seen.push_back(e);
  }
  for (const auto& e : seen) meta.events += (meta.events.empty() ? "" : " / ") + e;

  std::string orientation;
  if (RE2::PartialMatch(header, OrientationRE(), &orientation)) meta.orientation = scan::ToUpper(orientation);
  return meta;
}

std::string CloseDefinition(std::string_view definition, bool always) {
  std::string_view trimmed = TrimSpace(definition);
  if (definition.empty() && !always) return "";
  if (trimmed.ends_with(";")) return std::string(definition);
  return std::string(trimmed) + ";";
}

Result<std::vector<TriggerInfo>> ListPGTableTriggers(const Context& ctx, PgClient& client, std::string_view schema,
                                                     std::string_view table) {
  // tgisinternal marks triggers the server makes itself, such as those behind foreign keys. Schema
  // and table are compared exactly, so they must be spelled as the catalog stores them.
  auto rows = BRUME_TRY(client.Query(ctx,
                                     "\nSELECT\n  t.tgname,\n  pg_get_triggerdef(t.oid, true)\nFROM pg_trigger t\n"
                                     "JOIN pg_class cl ON cl.oid = t.tgrelid\n"
                                     "JOIN pg_namespace n ON n.oid = cl.relnamespace\nWHERE NOT t.tgisinternal\n"
                                     "  AND n.nspname = $1\n  AND cl.relname = $2\nORDER BY t.tgname",
                                     {std::string(schema), std::string(table)}));
  return ToTriggers(rows.rows, table, true);
}

Result<std::optional<std::vector<TriggerInfo>>> ListSQLTableTriggers(const Context& ctx, SqlClient& client,
                                                                     std::string_view schema, std::string_view table) {
  const std::string kind = client.Kind();
  // An empty list, unlike the nullopt at the end, says that the kind is handled and has nothing to
  // show.
  if (kind == "duckdb") return std::optional<std::vector<TriggerInfo>>(std::vector<TriggerInfo>{});
  if (kind == "sqlite") {
    // SQLite table names ignore case, hence lower() on both sides. The schema argument plays no
    // part here.
    auto rows = BRUME_TRY(client.DB().Query(ctx,
                                            "SELECT name, COALESCE(sql, '') FROM sqlite_master WHERE type = 'trigger' "
                                            "AND lower(tbl_name) = lower(?) ORDER BY name",
                                            {std::string(table)}));
    return std::optional(ToTriggers(rows.rows, table, false));
  }
  if (IsMySQLFamily(kind)) {
    std::string db = schema.empty() ? client.Database() : std::string(schema);
    // ACTION_STATEMENT holds the trigger's body, not a CREATE TRIGGER statement, so it is passed
    // on as read, without CloseDefinition.
    auto rows = BRUME_TRY(client.DB().Query(
        ctx,
        "\nSELECT TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORIENTATION, ACTION_STATEMENT\n"
        "FROM information_schema.TRIGGERS\nWHERE TRIGGER_SCHEMA = ? AND EVENT_OBJECT_TABLE = ?\nORDER BY TRIGGER_NAME",
        {db, std::string(table)}));
    std::vector<TriggerInfo> out;
    for (const auto& row : rows.rows) {
      if (row.size() < 5) continue;
      out.push_back(TriggerInfo{row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3].value_or(""),
                                std::string(table), row[4].value_or("")});
    }
    return std::optional(std::move(out));
  }
  return std::optional<std::vector<TriggerInfo>>();
}

}  // namespace brume::db
