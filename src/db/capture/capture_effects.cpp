// Rows a write changes beyond the rows it names: foreign keys of other tables that cascade
// (or set null or default) from the target table, triggers and PostgreSQL rules on it, and
// rows that an upsert or SQLite's REPLACE conflict resolution overwrites. The capture reads
// only the target rows, so such a write cannot be undone from them.
#include <algorithm>

#include <fmt/format.h>

#include "db/capture/capture.h"
#include "sqltext/classify.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

namespace {

// Turns a recognized write and the engine's own catalog into flags and a readable reason for what
// the write does outside its target rows. ReadCatalog queries through the write's transaction and
// reduces each supported engine's answers to one WriteCatalog, so the later steps need not know
// the engine. WriteSideEffects weighs that catalog against the operation and, for an update, its
// SET columns. InsteadOfReason uses the same catalog for views, where a trigger or rule takes the
// statement's place. Nothing is kept between calls, and a failed query ends the call with its
// error.
struct Reference {
  std::string table;  // the referencing table
  // Upper-case words such as "SET NULL". An action that leaves the referencing rows alone may be
  // empty or a word like "RESTRICT"; IsAction turns both down.
  std::string onDelete;
  std::string onUpdate;
  std::vector<std::string> columns;  // referenced columns of the target table
};

// PostgreSQL stores the action as one letter. Any other letter, such as those for NO ACTION and
// RESTRICT, and a null become empty, which later counts as no effect.
std::string PgAction(const std::optional<std::string>& code) {
  const std::string c = code.value_or("");
  if (c == "c") return "CASCADE";
  if (c == "n") return "SET NULL";
  if (c == "d") return "SET DEFAULT";
  return "";
}

// RESTRICT and NO ACTION can refuse a write but change no referencing row, so they are false here.
// The comparison is case-sensitive, which is why ReadCatalog upper-cases the rules it reads.
bool IsAction(std::string_view rule) { return rule == "CASCADE" || rule == "SET NULL" || rule == "SET DEFAULT"; }

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes text.size() so that the empty item after a trailing comma is still visited,
  // then dropped. For "a, b" start goes 0, 2, 5 and the loop ends past the size of 4, giving "a"
  // and "b"; empty text gives an empty list.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = scan::Trim(text.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

// The first INSERT/UPDATE/DELETE word of a SQLite trigger's definition: its event.
std::string TriggerEvent(std::string_view definition) {
  for (const Token& t : Tokenize(definition, "sqlite")) {
    // The event stands before the trigger's body, so stopping at the first match keeps the body's
    // own statements out: AFTER DELETE ON t BEGIN INSERT ... gives "delete". Lower case is needed
    // for the comparison with write.op.
    if (t.Is({"INSERT", "UPDATE", "DELETE"})) return scan::ToLower(t.text);
  }
  // An empty event equals none of the three operations, so ReadCatalog leaves such a trigger out.
  return "";
}

struct Rule {
  std::string name;
  // True for DO INSTEAD, false for DO ALSO, which runs in addition to the statement.
  bool instead = false;
};

// Parts that an engine does not have keep these defaults, and so does the whole struct for an
// engine without a branch in ReadCatalog.
struct WriteCatalog {
  std::vector<Reference> references;
  std::vector<std::string> triggers;  // names of triggers on the write's event
  std::vector<Rule> rules;            // PostgreSQL rules on the write's event
  bool replaceOnConflict = false;     // SQLite: a constraint of the table says ON CONFLICT REPLACE
};

// A SQLite CREATE TABLE text with ON CONFLICT REPLACE on the table's key or a column or
// UNIQUE constraint (indexes made by CREATE INDEX have no conflict clause).
bool DeclaresReplace(std::string_view definition) {
  std::vector<Token> toks = Tokenize(definition, "sqlite");
  // Written as i + 1 < size because size - 1 would wrap around on an empty token list.
  for (size_t i = 0; i + 1 < toks.size(); i++) {
    if (toks[i].Is("CONFLICT") && toks[i + 1].Is("REPLACE")) return true;
  }
  return false;
}

Result<WriteCatalog> ReadCatalog(const Context& ctx, Client& client, WriteTx& tx, const Dialect& d,
                                 const RecognizedWrite& write) {
  WriteCatalog out;
  const std::string kind = client.Kind();
  if (kind == "postgres") {
    // The qualified name is quoted as an identifier first and then as a string literal, since
    // to_regclass parses text. It gives NULL for an unknown relation instead of an error that
    // would abort the transaction, and the queries below then return no rows.
    const std::string rel = "to_regclass(" + d.Literal(d.Qualify(write.schema, write.table)) + ")";
    // confkey holds column numbers of the target table; the subquery turns them into names joined
    // by commas, the form SplitList takes apart.
    auto refs = BRUME_TRY(
        tx.Query(ctx,
                 "SELECT c.conrelid::regclass::text, c.confdeltype::text, c.confupdtype::text, "
                 "array_to_string(ARRAY(SELECT a.attname FROM pg_attribute a WHERE a.attrelid = c.confrelid "
                 "AND a.attnum = ANY(c.confkey)), ',') FROM pg_constraint c WHERE c.contype = 'f' AND c.confrelid = " +
                     rel));
    for (const auto& row : refs.rows) {
      out.references.push_back(
          {row[0].value_or(""), PgAction(row[1]), PgAction(row[2]), SplitList(row[3].value_or(""))});
    }
    // tgtype is a bit mask, as one trigger can have several events. A trigger on INSERT OR UPDATE
    // has bits 4 and 16 set, so it is listed for either operation but not for a delete, whose bit
    // is 8. Internal triggers are left out because the foreign keys they enforce are read above.
    const int bit = write.op == "insert" ? 4 : write.op == "delete" ? 8 : 16;
    auto triggers = BRUME_TRY(tx.Query(ctx, fmt::format("SELECT tgname FROM pg_trigger WHERE tgrelid = {} AND NOT "
                                                        "tgisinternal AND tgenabled <> 'D' AND (tgtype & {}) <> 0 "
                                                        "ORDER BY tgname",
                                                        rel, bit)));
    for (const auto& row : triggers.rows) out.triggers.push_back(row[0].value_or(""));
    // ev_type holds a single event as a character, so it is compared for equality and not masked.
    // The SELECT rule that defines a view has another code and is not picked up.
    const char event = write.op == "insert" ? '3' : write.op == "delete" ? '4' : '2';
    auto rules = BRUME_TRY(tx.Query(ctx, fmt::format("SELECT rulename, is_instead::text FROM pg_rewrite WHERE "
                                                     "ev_class = {} AND ev_type = '{}' ORDER BY rulename",
                                                     rel, event)));
    for (const auto& row : rules.rows) {
      out.rules.push_back({row[0].value_or(""), row[1].value_or("") == "true"});
    }
  } else if (IsMySQLFamily(kind)) {
    // DATABASE() must stay an unquoted expression; passed through Literal it would be compared as
    // a plain string.
    const std::string schema = write.schema.empty() ? "DATABASE()" : d.Literal(write.schema);
    // Grouping by constraint gives one row per foreign key, so a key on columns a and b arrives as
    // "a,b" for SplitList.
    auto refs = BRUME_TRY(tx.Query(
        ctx,
        "SELECT rc.TABLE_NAME, rc.DELETE_RULE, rc.UPDATE_RULE, GROUP_CONCAT(k.REFERENCED_COLUMN_NAME) "
        "FROM information_schema.REFERENTIAL_CONSTRAINTS rc JOIN information_schema.KEY_COLUMN_USAGE k "
        "ON k.CONSTRAINT_SCHEMA = rc.CONSTRAINT_SCHEMA AND k.CONSTRAINT_NAME = rc.CONSTRAINT_NAME "
        "AND k.TABLE_NAME = rc.TABLE_NAME WHERE rc.UNIQUE_CONSTRAINT_SCHEMA = " +
            schema + " AND rc.REFERENCED_TABLE_NAME = " + d.Literal(write.table) +
            " GROUP BY rc.CONSTRAINT_SCHEMA, rc.CONSTRAINT_NAME, rc.TABLE_NAME, rc.DELETE_RULE, rc.UPDATE_RULE"));
    for (const auto& row : refs.rows) {
      out.references.push_back({row[0].value_or(""), scan::ToUpper(row[1].value_or("")),
                                scan::ToUpper(row[2].value_or("")), SplitList(row[3].value_or(""))});
    }
    auto triggers = BRUME_TRY(tx.Query(
        ctx, "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " + schema +
                 " AND EVENT_OBJECT_TABLE = " + d.Literal(write.table) +
                 " AND EVENT_MANIPULATION = " + d.Literal(scan::ToUpper(write.op)) + " ORDER BY TRIGGER_NAME"));
    for (const auto& row : triggers.rows) out.triggers.push_back(row[0].value_or(""));
  } else if (kind == "sqlite") {
    auto refs =
        BRUME_TRY(tx.Query(ctx,
                           "SELECT m.name, upper(p.on_delete), upper(p.on_update), p.\"to\" FROM sqlite_master m, "
                           "pragma_foreign_key_list(m.name) p WHERE m.type = 'table' AND p.\"table\" = " +
                               d.Literal(write.table) + " COLLATE NOCASE"));
    for (const auto& row : refs.rows) {
      out.references.push_back(
          {row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), SplitList(row[3].value_or(""))});
    }
    auto triggers = BRUME_TRY(tx.Query(ctx,
                                       "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                                       "tbl_name = " +
                                           d.Literal(write.table) + " COLLATE NOCASE ORDER BY name"));
    for (const auto& row : triggers.rows) {
      // sqlite_master has no column for the event, so it is read from the trigger's definition.
      if (TriggerEvent(row[1].value_or("")) == write.op) out.triggers.push_back(row[0].value_or(""));
    }
    // A conflict clause acts on inserts and updates only; a delete cannot violate a unique
    // constraint.
    if (write.op != "delete") {
      auto tables = BRUME_TRY(tx.Query(ctx, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = " +
                                                d.Literal(write.table) + " COLLATE NOCASE"));
      for (const auto& row : tables.rows) out.replaceOnConflict |= DeclaresReplace(row[0].value_or(""));
    }
  }
  return out;
}

// Ignores case. An empty list gives false, so a caller for whom empty means unknown has to test
// for that first.
bool Mentions(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return scan::EqualFold(n, name); });
}

}  // namespace

// An empty result means that the target is not a view or that nothing was found to replace the
// statement. Only PostgreSQL and SQLite are asked; for other engines relkind stays empty and the
// catalog is never read.
Result<std::string> InsteadOfReason(const Context& ctx, Client& client, WriteTx& tx, const Dialect& d,
                                    const RecognizedWrite& write) {
  const std::string kind = client.Kind();
  std::string relkind;
  if (kind == "postgres") {
    auto rows = BRUME_TRY(tx.Query(ctx, "SELECT relkind::text FROM pg_class WHERE oid = to_regclass(" +
                                            d.Literal(d.Qualify(write.schema, write.table)) + ")"));
    // PostgreSQL's code is turned into the word SQLite uses, so one test below serves both. No row
    // comes back for an unknown relation, hence the check before indexing.
    if (!rows.rows.empty() && rows.rows[0][0] == "v") relkind = "view";
  } else if (kind == "sqlite") {
    auto rows = BRUME_TRY(tx.Query(ctx, "SELECT type FROM sqlite_master WHERE name = " + d.Literal(write.table) +
                                            " COLLATE NOCASE AND type IN ('table', 'view')"));
    if (!rows.rows.empty()) relkind = rows.rows[0][0].value_or("");
  }
  if (relkind != "view") return std::string();
  // A view's triggers on the statement's event are the INSTEAD OF ones: no other kind is
  // allowed on a view for a row event.
  WriteCatalog catalog = BRUME_TRY(ReadCatalog(ctx, client, tx, d, write));
  std::vector<std::string> reasons;
  reasons.reserve(catalog.triggers.size() + catalog.rules.size());
  for (const auto& trigger : catalog.triggers) {
    reasons.push_back(
        fmt::format("trigger {} (INSTEAD OF) runs in place of the statement, and its changes "
                    "aren't captured",
                    trigger));
  }
  for (const Rule& rule : catalog.rules) {
    // A DO ALSO rule is skipped because the statement itself still runs.
    if (rule.instead) reasons.push_back(fmt::format("rule {} (DO INSTEAD) runs in place of the statement", rule.name));
  }
  std::string out;
  for (const auto& reason : reasons) out += (out.empty() ? "" : "; ") + reason;
  return out;
}

// The reason lists overwritten rows first, then rules, foreign keys and triggers. It stays empty
// when none of them applies.
Result<SideEffects> WriteSideEffects(const Context& ctx, Client& client, WriteTx& tx, const Dialect& d,
                                     std::string_view statement, const RecognizedWrite& write) {
  WriteCatalog catalog = BRUME_TRY(ReadCatalog(ctx, client, tx, d, write));
  std::vector<std::string> reasons;
  if (write.upsert == "REPLACE") {
    reasons.emplace_back(
        "REPLACE deletes the existing rows that its new rows conflict with, and those can't be "
        "restored");
  } else if (!write.upsert.empty()) {
    reasons.emplace_back(
        "ON DUPLICATE KEY UPDATE changes existing rows that conflict with the new ones, and those "
        "can't be restored");
  }
  // A statement with its own upsert form already has a reason from above, so the table's clause is
  // reported only without one.
  if (catalog.replaceOnConflict && write.upsert.empty()) {
    reasons.emplace_back(
        "the table resolves conflicts with ON CONFLICT REPLACE, which deletes the conflicting rows "
        "without capture");
  }
  SideEffects out;
  // An update on a table with ON CONFLICT REPLACE gets the reason above but leaves this false, as
  // the flag is limited to inserts.
  out.overwrites = write.op == "insert" && (!write.upsert.empty() || catalog.replaceOnConflict);
  for (const Rule& rule : catalog.rules) {
    // Set for DO ALSO rules too. Capturer::UpdateOrDelete then runs the statement without adding
    // RETURNING.
    out.rewritten = true;
    reasons.push_back(rule.instead
                          ? fmt::format("rule {} (DO INSTEAD) runs in place of the statement", rule.name)
                          : fmt::format("rule {} (DO ALSO) runs statements whose changes aren't captured", rule.name));
  }
  std::vector<std::string> set_columns;
  if (write.op == "update") set_columns = UpdatedColumns(statement, write.mode);
  for (const Reference& ref : catalog.references) {
    // Stays empty for an insert and for actions that change no referencing row, and then no reason
    // is added.
    std::string rule;
    if (write.op == "delete" && IsAction(ref.onDelete)) rule = "ON DELETE " + ref.onDelete;
    if (write.op == "update" && IsAction(ref.onUpdate)) {
      // Only a change of the referenced columns reaches the other table; an unreadable
      // SET list is taken to change them.
      bool touched = set_columns.empty();
      // With a key that references id, SET name = 'x' leaves touched false and adds no reason,
      // while SET ID = 5 matches despite the case.
      for (const auto& column : ref.columns) touched = touched || Mentions(set_columns, column);
      if (touched) rule = "ON UPDATE " + ref.onUpdate;
    }
    if (!rule.empty()) reasons.push_back(fmt::format("also changes rows of {} through {}", ref.table, rule));
  }
  for (const auto& trigger : catalog.triggers) {
    reasons.push_back(fmt::format("runs trigger {}, whose changes aren't captured", trigger));
  }
  for (const auto& reason : reasons) {
    if (!out.reason.empty()) out.reason += "; ";
    out.reason += reason;
  }
  return out;
}

}  // namespace brume::db
