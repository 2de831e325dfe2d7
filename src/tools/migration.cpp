/*
 * Builds DDL text from descriptions of columns, indexes, keys, triggers and other objects, with
 * the engine kind choosing the syntax. Small helpers trim, match leading words and quote names;
 * the public functions assemble statements from them, and the two Replace functions choose between
 * changing an object in place, CREATE OR REPLACE and a drop followed by a create. Types, defaults
 * and definitions are inserted as they stand, so they must already be valid SQL for the target. No
 * state is kept between calls, but a returned list has to run in its order, since later statements
 * can rely on earlier ones.
 */
#include "tools/migration.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/encoding.h"
#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// A missing default and a blank one both give an empty string, so they compare as equal and
// neither writes a DEFAULT clause.
std::string DefaultText(const ColumnInfo& c) { return c.default_value ? Trimmed(*c.default_value) : std::string(); }

// A referential rule worth writing: set and not the default.
bool RuleShown(std::string_view rule) {
  std::string r = Trimmed(rule);
  return !r.empty() && !scan::EqualFold(r, "NO ACTION");
}

std::string JoinQuoted(const Dialect& d, const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += d.QuoteIdent(n);
  }
  return out;
}

// The word has to end where the text ends or before a non-word character: "CREATE(" matches
// CREATE, "CREATED" does not. Leading blanks are not skipped, so callers trim first.
bool StartsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && scan::EqualFold(text.substr(0, word.size()), word) &&
         (text.size() == word.size() || !scan::IsWordChar(static_cast<unsigned char>(text[word.size()])));
}

// "CREATE x" as "CREATE OR REPLACE x"; a text that already replaces, or is no CREATE, stays.
std::string OrReplace(std::string_view definition) {
  std::string text = EnsureSemicolon(definition);
  if (!StartsWithWord(text, "CREATE")) return text;
  // 6 is the length of CREATE. Trimming what follows leaves a single space in the result: "create
  // view v" becomes "CREATE OR REPLACE view v;".
  std::string_view rest = TrimSpace(std::string_view(text).substr(6));
  if (StartsWithWord(rest, "OR")) return text;
  return "CREATE OR REPLACE " + std::string(rest);
}

std::string ViewWord(std::string_view type) {
  std::string t = scan::ToLower(type);
  // Tested before "view", because "materialized view" contains both words and needs its own DROP
  // statement. A type with neither word counts as a table.
  if (t.find("materialized") != std::string::npos) return "MATERIALIZED VIEW";
  if (t.find("view") != std::string::npos) return "VIEW";
  return "TABLE";
}

// The labels only gained entries, the old ones keeping their order.
bool OnlyAdded(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  // Equal sizes fail too, so a renamed or merely reordered label is not taken for an addition.
  if (after.size() <= before.size()) return false;
  size_t i = 0;
  for (const auto& label : after) {
    // i moves on only when the next old label turns up, so reaching the end proves the old order
    // survived. Old {a, c} against new {a, b, c} ends at 2 and passes; against {c, a, b} it stops
    // at 1 and fails.
    if (i < before.size() && label == before[i]) ++i;
  }
  return i == before.size();
}

// Both value lists must be set, as they are dereferenced unchecked; ReplaceObjectSQL tests that
// and OnlyAdded before calling.
std::vector<std::string> AddEnumValues(const DBObject& target, const DBObject& source) {
  Dialect d("postgres");
  const std::string q = d.Qualify(target.schema, target.name);
  const auto& before = *target.values;
  const auto& after = *source.values;
  std::vector<std::string> out;
  for (size_t i = 0; i < after.size(); ++i) {
    if (std::find(before.begin(), before.end(), after[i]) != before.end()) continue;
    // Added in source order, so the label before this one is always there already.
    std::string where;
    // With old {b} and new {a, b, c}, a is added BEFORE b and c AFTER b. Only a new first label
    // needs BEFORE, and a type that had no labels needs no position at all.
    if (i > 0) {
      where = " AFTER " + d.Literal(after[i - 1]);
    } else if (!before.empty()) {
      where = " BEFORE " + d.Literal(before.front());
    }
    out.push_back(fmt::format("ALTER TYPE {} ADD VALUE {}{};", q, d.Literal(after[i]), where));
  }
  return out;
}

// The first line (name and arguments) and the RETURNS line of a PostgreSQL routine: what
// CREATE OR REPLACE may not change.
std::string RoutineHeader(std::string_view definition) {
  std::string out;
  size_t start = 0;
  bool first = true;
  // The <= lets an empty definition still give one blank first line; start then moves past the end
  // and the loop stops.
  while (start <= definition.size()) {
    size_t end = definition.find('\n', start);
    if (end == std::string_view::npos) end = definition.size();
    std::string_view line = TrimSpace(definition.substr(start, end - start));
    // Lines are compared trimmed, so a change of indentation leaves the header equal, while a
    // change of letter case does not.
    if (first || StartsWithWord(line, "RETURNS")) out += std::string(line) + "\n";
    first = false;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> DropThenCreate(std::string_view kind, const DBObject& target, const std::string& create) {
  return {DropObjectSQL(kind, target), create};
}

}  // namespace

std::string JoinText(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string EnsureSemicolon(std::string_view text) {
  std::string t = Trimmed(text);
  // Empty stays empty so that callers such as ReplaceViewSQL can recognise a missing definition
  // instead of getting a lone semicolon.
  if (t.empty() || t.ends_with(';')) return t;
  return t + ";";
}

std::string FormatColumnSpec(const ColumnInfo& column) {
  std::string out = column.type;
  if (!column.nullable) out += " NOT NULL";
  if (std::string def = DefaultText(column); !def.empty()) out += " DEFAULT " + def;
  return out;
}

std::string FormatFKSpec(const ForeignKey& fk) {
  std::string ref = fk.refTable;
  // The usual default schemas of PostgreSQL and SQLite are left out to keep the text short:
  // public.users shows as "(user_id) -> users(id)", but sales.users keeps its prefix.
  if (!fk.refSchema.empty() && fk.refSchema != "public" && fk.refSchema != "main") ref = fk.refSchema + "." + ref;
  std::string out = fmt::format("({}) -> {}({})", JoinText(fk.columns, ", "), ref, JoinText(fk.refColumns, ", "));
  if (RuleShown(fk.onDelete)) out += " ON DELETE " + fk.onDelete;
  if (RuleShown(fk.onUpdate)) out += " ON UPDATE " + fk.onUpdate;
  return out;
}

std::string BuildColumnDef(std::string_view kind, const ColumnInfo& column) {
  std::string out = Dialect(std::string(kind)).QuoteIdent(column.name) + " " + column.type;
  if (!column.nullable) out += " NOT NULL";
  if (std::string def = DefaultText(column); !def.empty()) out += " DEFAULT " + def;
  return out;
}

std::string DropTableSQL(std::string_view kind, std::string_view schema, std::string_view name, std::string_view type) {
  // The word must match what exists in the target, since engines refuse DROP TABLE on a view.
  // There is no IF EXISTS, so a missing object makes the statement fail.
  return fmt::format("DROP {} {};", ViewWord(type), Dialect(std::string(kind)).Qualify(schema, name));
}

std::string AddColumnSQL(std::string_view kind, std::string_view t, const ColumnInfo& source) {
  return fmt::format("ALTER TABLE {} ADD COLUMN {};", t, BuildColumnDef(kind, source));
}

std::string DropColumnSQL(std::string_view kind, std::string_view t, const ColumnInfo& target) {
  return fmt::format("ALTER TABLE {} DROP COLUMN {};", t, Dialect(std::string(kind)).QuoteIdent(target.name));
}

std::vector<std::string> AlterColumnSQL(std::string_view kind, std::string_view t, const ColumnInfo& target,
                                        const ColumnInfo& source) {
  Dialect d{std::string(kind)};
  // PostgreSQL changes each property separately, so there is one statement per difference and an
  // empty list when type, nullability and default all agree.
  if (kind == "postgres") {
    const std::string c = d.QuoteIdent(source.name);
    std::vector<std::string> out;
    if (!scan::EqualFold(TrimSpace(target.type), TrimSpace(source.type))) {
      out.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} TYPE {};", t, c, source.type));
    }
    if (target.nullable != source.nullable) {
      out.push_back(fmt::format("ALTER TABLE {} ALTER COLUMN {} {} NOT NULL;", t, c, source.nullable ? "DROP" : "SET"));
    }
    // Compared with letter case, unlike the type above, because 'A' and 'a' are different default
    // values.
    if (DefaultText(target) != DefaultText(source)) {
      out.push_back(DefaultText(source).empty()
                        ? fmt::format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT;", t, c)
                        : fmt::format("ALTER TABLE {} ALTER COLUMN {} SET DEFAULT {};", t, c, DefaultText(source)));
    }
    return out;
  }
  // MODIFY COLUMN takes a whole column definition, so one statement carries type, nullability and
  // default whichever of them differs.
  if (IsMySQLFamily(kind)) return {fmt::format("ALTER TABLE {} MODIFY COLUMN {};", t, BuildColumnDef(kind, source))};
  return {fmt::format("-- SQLite does not support ALTER COLUMN directly: recreate {} to change {} ({} -> {})", t,
                      source.name, FormatColumnSpec(target), FormatColumnSpec(source))};
}

std::string CreateIndexSQL(std::string_view kind, std::string_view t, const IndexInfo& source) {
  // Some readers describe an index in a form of their own ("KEY `x` (…)", "(automatic index
  // for …)"); only a CREATE statement can be run as it stands.
  std::string def = Trimmed(source.definition);
  // A CREATE text is used whole, with the table name it already holds; t and the column list
  // matter only for the statement built below.
  if (StartsWithWord(def, "CREATE")) return EnsureSemicolon(def);
  Dialect d{std::string(kind)};
  return fmt::format("CREATE {}INDEX {} ON {} ({});", source.unique ? "UNIQUE " : "", d.QuoteIdent(source.name), t,
                     JoinQuoted(d, source.columns));
}

std::string DropIndexSQL(std::string_view kind, std::string_view schema, std::string_view t, std::string_view name) {
  Dialect d{std::string(kind)};
  // MySQL index names belong to their table, so the statement needs ON. Elsewhere the index is an
  // object of the schema and is found by its qualified name alone.
  if (IsMySQLFamily(kind)) return fmt::format("DROP INDEX {} ON {};", d.QuoteIdent(name), t);
  return fmt::format("DROP INDEX IF EXISTS {};", d.Qualify(schema, name));
}

std::string AddFKSQL(std::string_view kind, std::string_view t, const ForeignKey& source) {
  if (kind == "sqlite")
    return fmt::format("-- SQLite requires recreating {} to add foreign key {}", t, FormatFKSpec(source));
  Dialect d{std::string(kind)};
  // Without a name the CONSTRAINT part is left out and the engine picks one.
  std::string constraint = Trimmed(source.name).empty() ? "" : "CONSTRAINT " + d.QuoteIdent(source.name) + " ";
  std::string out = fmt::format("ALTER TABLE {} ADD {}FOREIGN KEY ({}) REFERENCES {} ({})", t, constraint,
                                JoinQuoted(d, source.columns), d.Qualify(source.refSchema, source.refTable),
                                JoinQuoted(d, source.refColumns));
  if (RuleShown(source.onUpdate)) out += " ON UPDATE " + source.onUpdate;
  if (RuleShown(source.onDelete)) out += " ON DELETE " + source.onDelete;
  return out + ";";
}

std::string DropFKSQL(std::string_view kind, std::string_view t, const ForeignKey& target) {
  if (kind == "sqlite") {
    return fmt::format("-- SQLite requires recreating {} to drop foreign key {}", t, FormatFKSpec(target));
  }
  Dialect d{std::string(kind)};
  // The name is the only handle on the constraint here, so it must be set, unlike when adding a
  // key.
  if (IsMySQLFamily(kind)) return fmt::format("ALTER TABLE {} DROP FOREIGN KEY {};", t, d.QuoteIdent(target.name));
  return fmt::format("ALTER TABLE {} DROP CONSTRAINT {};", t, d.QuoteIdent(target.name));
}

std::string CreateTriggerSQL(std::string_view kind, std::string_view t, const TriggerInfo& trigger) {
  std::string def = Trimmed(trigger.definition);
  // An empty definition returns an empty string, not a statement, so callers must be ready for
  // that.
  if (def.empty() || StartsWithWord(def, "CREATE")) return EnsureSemicolon(def);
  std::string orientation = Trimmed(trigger.orientation).empty() ? "ROW" : Trimmed(trigger.orientation);
  // Timing BEFORE, event INSERT and action "SET NEW.a = 1" on trigger x give CREATE TRIGGER x
  // BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1; with x quoted for the dialect.
  return EnsureSemicolon(fmt::format("CREATE TRIGGER {} {} {} ON {} FOR EACH {} {}",
                                     Dialect(std::string(kind)).QuoteIdent(trigger.name), Trimmed(trigger.timing),
                                     Trimmed(trigger.event), t, orientation, def));
}

std::string DropTriggerSQL(std::string_view kind, std::string_view schema, std::string_view t, std::string_view name) {
  Dialect d{std::string(kind)};
  // PostgreSQL trigger names are unique only within a table, hence ON; MySQL keeps them per
  // schema, hence the qualified name.
  if (kind == "postgres") return fmt::format("DROP TRIGGER IF EXISTS {} ON {};", d.QuoteIdent(name), t);
  if (IsMySQLFamily(kind)) return fmt::format("DROP TRIGGER IF EXISTS {};", d.Qualify(schema, name));
  return fmt::format("DROP TRIGGER IF EXISTS {};", d.QuoteIdent(name));
}

std::string DropObjectSQL(std::string_view kind, const DBObject& target) {
  Dialect d{std::string(kind)};
  const std::string q = d.Qualify(target.schema, target.name);
  if (target.kind == "enum") return fmt::format("DROP TYPE IF EXISTS {};", q);
  if (target.kind == "trigger") {
    if (kind == "postgres" && !target.table.empty()) {
      return fmt::format("DROP TRIGGER IF EXISTS {} ON {};", d.QuoteIdent(target.name),
                         d.Qualify(target.schema, target.table));
    }
    return fmt::format("DROP TRIGGER IF EXISTS {};", q);
  }
  if (target.kind == "function") return fmt::format("DROP FUNCTION IF EXISTS {};", q);
  if (target.kind == "sequence") return fmt::format("DROP SEQUENCE IF EXISTS {};", q);
  if (target.kind == "procedure") return fmt::format("DROP PROCEDURE IF EXISTS {};", q);
  // A kind not handled above yields a comment, so running the result drops nothing.
  return fmt::format("-- DROP {} {};", scan::ToUpper(target.kind), q);
}

std::vector<std::string> ReplaceViewSQL(std::string_view kind, const TableStructure& target,
                                        const TableStructure& source) {
  std::string create = EnsureSemicolon(source.ddl);
  // With no source text nothing is written, not even the drop, so the target's view is left as it
  // is.
  if (create.empty()) return {};
  const std::string drop = DropTableSQL(kind, target.schema, target.name, target.type);
  const bool plain = ViewWord(target.type) == "VIEW" && ViewWord(source.type) == "VIEW";
  if (!plain) return {drop, create};
  if (IsMySQLFamily(kind)) return {OrReplace(create)};
  if (kind == "postgres") {
    // PostgreSQL replaces a view only when the old columns stay, same names and types, in front.
    bool kept = target.columns.size() <= source.columns.size();
    // Testing kept first also guards the indexing: when the source has fewer columns the loop
    // never starts. Adding a column at the end keeps the replace; removing, renaming or reordering
    // one leads to the drop below.
    for (size_t i = 0; kept && i < target.columns.size(); ++i) {
      kept = target.columns[i].name == source.columns[i].name && target.columns[i].type == source.columns[i].type;
    }
    if (kept) return {OrReplace(create)};
  }
  return {drop, create};
}

std::vector<std::string> ReplaceObjectSQL(std::string_view kind, const DBObject& target, const DBObject& source) {
  std::string create = EnsureSemicolon(source.definition);
  // Unlike an empty view text, an empty definition here still drops the target object.
  if (create.empty()) return {DropObjectSQL(kind, target)};
  if (kind == "postgres") {
    if (source.kind == "enum" && target.kind == "enum" && target.values && source.values &&
        OnlyAdded(*target.values, *source.values)) {
      return AddEnumValues(target, source);
    }
    if (source.kind == "sequence" && target.kind == "sequence" && StartsWithWord(create, "CREATE")) {
      std::string_view rest = TrimSpace(std::string_view(create).substr(6));
      // "CREATE SEQUENCE s INCREMENT 2;" becomes "ALTER SEQUENCE s INCREMENT 2;", so columns whose
      // default uses the sequence do not stand in the way of a drop.
      if (StartsWithWord(rest, "SEQUENCE")) return {"ALTER " + std::string(rest)};
    }
    // The headers must match because PostgreSQL refuses to replace a function with another result
    // type, and other argument types would create a second overload beside the old one.
    if ((source.kind == "function" || source.kind == "procedure") && source.kind == target.kind &&
        RoutineHeader(source.definition) == RoutineHeader(target.definition)) {
      return {OrReplace(create)};
    }
  }
  return DropThenCreate(kind, target, create);
}

}  // namespace brume::db
