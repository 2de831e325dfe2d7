// The pipeline's pure parts: error texts, approval, the stale comparison, summaries and
// the records that travel to the interface.
#include "services/write_pipeline.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/random.h"
#include "rediscmd/secrets.h"
#include "sqltext/mask.h"

namespace brume::services {

namespace {

bool SameCell(const db::Cell& a, const db::Cell& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

bool SameOptionalRow(const std::optional<db::RowMap>& a, const std::optional<db::RowMap>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || SameRow(*a, *b);
}

// Rows of one statement compared by key: every previewed row's key must find a new row
// with the same before-image and, unless the statement's new values differ from run to
// run, the same after-image. A truncated capture kept an arbitrary 200 of its rows, so
// there only the rows found in both are compared.
bool SameRows(const db::StatementChange& previewed, const db::StatementChange& fresh) {
  const bool compare_after = previewed.op == "update" && !db::VolatileWrite(previewed.sql);
  std::map<std::string, const db::RowChange*> by_key;
  // SameCapture has already found the row counts equal, so with distinct keys a lookup in one
  // direction also shows that fresh has no extra row. The map points into fresh.rows, which
  // outlives it.
  for (const auto& row : fresh.rows) by_key.emplace(db::KeyString(row.key, fresh.primaryKey), &row);
  for (const auto& row : previewed.rows) {
    auto it = by_key.find(db::KeyString(row.key, previewed.primaryKey));
    if (it == by_key.end()) {
      if (previewed.truncated && fresh.truncated) continue;
      return false;
    }
    if (!SameRow(row.key, it->second->key) || !SameOptionalRow(row.before, it->second->before)) return false;
    if (compare_after && !SameOptionalRow(row.after, it->second->after)) return false;
  }
  return true;
}

size_t CodePoints(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and aren't counted: "é" is C3 A9 and
    // counts as 1.
    if ((c & 0xC0) != 0x80) n++;
  }
  return n;
}

}  // namespace

Error NeedsPreviewErr(std::string_view level) {
  return Error(
      fmt::format("{} This connection is {}: review changes before they're applied", "brume:needs-preview", level));
}

Error StaleErr() { return Error(kErrStalePreview); }

// Depends on kErrStalePreview beginning with this token; if the two drift apart, ApplyWrite would
// record a stale preview as a failed run.
bool IsStale(const Error& error) { return error.Message().starts_with("brume:stale-preview"); }

bool SameRow(const db::RowMap& a, const db::RowMap& b) {
  // With equal sizes, finding each column of a in b is enough to know that b has no others.
  if (a.size() != b.size()) return false;
  for (const auto& [column, value] : a) {
    auto it = b.find(column);
    if (it == b.end() || !SameCell(value, it->second)) return false;
  }
  return true;
}

bool SameCapture(const std::vector<db::StatementChange>& previewed, const std::vector<db::StatementChange>& fresh) {
  if (previewed.size() != fresh.size()) return false;
  for (size_t i = 0; i < previewed.size(); i++) {
    const auto& a = previewed[i];
    const auto& b = fresh[i];
    if (a.sql != b.sql || a.rowsAffected != b.rowsAffected || a.rows.size() != b.rows.size()) return false;
    // A trigger, rule or constraint added since the preview changes what the write does.
    if (a.undoable != b.undoable || a.reason != b.reason) return false;
    // The row contents of an insert are left out, so a key generated anew in each run doesn't make
    // the preview stale.
    if (a.op == "insert") continue;
    if (!SameRows(a, b)) return false;
  }
  return true;
}

std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string FirstChars(std::string_view text, size_t n) {
  std::string collapsed;
  bool space = false;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    // A run of white space becomes one space only when another character follows and something
    // came before, which drops it at both ends: "  a   b " gives "a b".
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed += static_cast<char>(c);
  }
  if (CodePoints(collapsed) <= n) return collapsed;
  size_t seen = 0;
  size_t cut = 0;
  // Stops at the first byte of character n + 1, so no character is split. For "a€b" and n = 2 the
  // bytes are a, three for €, and b; cut ends at 4 and the result is "a€…".
  for (; cut < collapsed.size(); cut++) {
    if ((static_cast<unsigned char>(collapsed[cut]) & 0xC0) != 0x80) {
      if (seen == n) break;
      seen++;
    }
  }
  return collapsed.substr(0, cut) + "…";
}

std::string MaskSecrets(std::string_view kind, std::string_view text) {
  const std::string family = db::Family(kind);
  if (family == "sql") return db::MaskPasswords(text);
  if (family == "keyvalue") return rediscmd::MaskScript(text);
  return std::string(text);
}

// Describes the first statement and counts the others: an update of 3 rows in users followed by
// one more statement gives "UPDATE users · 3 rows + 1 more".
std::string Summarize(const std::vector<db::StatementChange>& statements, std::string_view text,
                      std::string_view kind) {
  // Masking comes before the cut, so that the masker sees the whole text and not one broken off
  // after 60 characters.
  if (statements.empty()) return FirstChars(db::MaskPasswords(text), 60);
  const auto& first = statements.front();
  std::string out;
  if (first.op == "other") {
    out = FirstChars(db::MaskPasswords(first.sql), 60);
  } else {
    std::string family = db::Family(kind);
    std::string_view one = "row", many = "rows";
    if (family == "document") {
      one = "document";
      many = "documents";
    } else if (family == "keyvalue") {
      one = "key";
      many = "keys";
    }
    std::string op;
    for (char c : first.op) op += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // A rename names both keys; counting them would only repeat that.
    out = first.op == "rename" ? fmt::format("{} {}", op, first.table)
                               : fmt::format("{} {} · {}", op, first.table, Plural(first.rowsAffected, one, many));
  }
  if (statements.size() > 1) out += fmt::format(" + {} more", statements.size() - 1);
  return out;
}

// Adds up all counts but names only the first table. Changes of 2 in users, 1 in orders and 1 in
// users on shop give "Apply 4 changes to users and 1 more on shop", because the set drops the
// repeated table. Without any table name the count is left out too.
std::string ApplyReason(const std::vector<db::StatementChange>& statements, std::string_view name) {
  int64_t total = 0;
  std::vector<std::string> tables;
  std::set<std::string> seen;
  for (const auto& statement : statements) {
    total += statement.rowsAffected;
    if (!statement.table.empty() && seen.insert(statement.table).second) tables.push_back(statement.table);
  }
  if (tables.empty()) return fmt::format("Apply changes on {}", name);
  std::string target = tables.front();
  if (tables.size() > 1) target += fmt::format(" and {} more", tables.size() - 1);
  return fmt::format("Apply {} to {} on {}", Plural(total, "change", "changes"), target, name);
}

bool AllUndoable(const std::vector<db::StatementChange>& statements) {
  // Without this an empty list would pass the loop and count as undoable.
  if (statements.empty()) return false;
  for (const auto& statement : statements) {
    if (!statement.undoable) return false;
  }
  return true;
}

std::string NewPreviewID() {
  auto bytes = RandomBytes(12);
  // The random source does not fail on this platform; an empty id would never match.
  return bytes ? HexEncode(*bytes) : std::string();
}

// An error of the call wins over errors in the results. ApplyWrite takes any non-empty text as
// failure, so a run whose status is good can still be logged as failed.
std::string RunError(const Result<void>& status, const db::Capture& capture) {
  if (!status) return status.error().Message();
  for (const auto& result : capture.results) {
    if (!result.error.empty()) return result.error;
  }
  return "";
}

// ---- JSON ----

BRUME_JSON_LENIENT(Preview, previewId, connName, kind, env, protection, requiresAuth, authFallback, plain, statements,
                   undoable, revertOf, conflicts)
BRUME_JSON_LENIENT(ApplyResult, entryId, results, statements, durationMs)
BRUME_JSON_LENIENT(ChangePayload, sql, statements)

void to_json(Json& j, const ChangeDetail& v) {
  // This assignment replaces the whole value, so it must come before the two fields. The entry's
  // own fields end up beside sql and statements, not nested under a name.
  j = Json(v.entry);
  j["sql"] = v.sql;
  j["statements"] = v.statements;
}

void from_json(const Json& j, ChangeDetail& v) {
  v.entry = j.get<store::ChangeEntry>();
  GetIfSet(j, "sql", v.sql);
  GetIfSet(j, "statements", v.statements);
}

}  // namespace brume::services
