// Masked cells in a dump: the rules that apply to the dumped tables and the literal of a
// masked value in the form its column is read and written in.
#include <fmt/format.h>

#include "base/encoding.h"
#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"
#include "tools/dump_plan.h"

namespace brume::db {

Result<std::optional<Anonymizer>> DumpAnonymizer(const Context& ctx, Client& client, const DumpOptions& options,
                                                 const std::vector<TableInfo>& tables,
                                                 const std::map<std::string, TableStructure>& structures) {
  if (!options.anonymize) return std::optional<Anonymizer>();
  std::vector<AnonymizeRule> given = options.anonymizeRules;
  if (given.empty()) {
    if (auto plan = DetectAnonymizePlan(ctx, client, options.tables)) given = std::move(plan->rules);
  }
  BRUME_CHECK(ctx.Err());
  const KeyGroups keys(tables, structures);
  // Looked up as a dump would: a rule naming the schema first, then one naming the table.
  const Anonymizer lookup = BRUME_TRY(NewAnonymizer("-", given));
  auto each_column = [&](auto fn) -> Result<void> {
    for (const auto& t : tables) {
      auto s = structures.find(TableKey(t.schema, t.name));
      if (s == structures.end()) continue;
      for (const auto& c : s->second.columns) BRUME_CHECK(fn(t, c));
    }
    return {};
  };

  // A key group is masked under the rule of its first column that has one, whatever rules
  // its other columns were given, and fitted to the shortest length among its columns: every
  // reference then masks as what it references.
  std::map<std::string, AnonymizeRule> groups;
  std::map<std::string, std::string> group_types;
  BRUME_CHECK(each_column([&](const TableInfo& t, const ColumnInfo& c) -> Result<void> {
    const std::string group = keys.GroupOf(t.schema, t.name, c.name);
    if (group.empty()) return {};
    if (const AnonymizeRule* r = lookup.RuleFor(t.schema, t.name, c.name)) groups.try_emplace(group, *r);
    std::string& type = group_types[group];
    const int length = ParseMaxLen(c.type);
    if (type.empty() || (length > 0 && (ParseMaxLen(type) == 0 || length < ParseMaxLen(type)))) type = c.type;
    return {};
  }));

  std::vector<AnonymizeRule> rules;
  BRUME_CHECK(each_column([&](const TableInfo& t, const ColumnInfo& c) -> Result<void> {
    const std::string group = keys.GroupOf(t.schema, t.name, c.name);
    AnonymizeRule rule;
    if (group.empty()) {
      const AnonymizeRule* r = lookup.RuleFor(t.schema, t.name, c.name);
      if (r == nullptr) return {};
      rule = *r;
      rule.colType = c.type;
    } else {
      auto g = groups.find(group);
      if (g == groups.end()) return {};
      rule = g->second;
      rule.colType = group_types[group];
      rule.unique = true;
      rule.key_group = group;
      // A key is never emptied: it would lose what it references.
      if (rule.strategy == "null") rule.strategy = "redact";
      if (!MaskIsText(c.type)) {
        return Fail(
            fmt::format("column {}.{} of type {} is a key: it keeps its values, so remove its anonymisation "
                        "rule (and those of the columns it references or that reference it)",
                        t.name, c.name, c.type));
      }
    }
    rule.schema = t.schema;
    rule.table = t.name;
    rule.column = c.name;
    rule.nullable = c.nullable;
    if (!MaskFitsType(c.type) && rule.strategy != "null") {
      if (!c.nullable) {
        return Fail(
            fmt::format("column {}.{} of type {} cannot hold a masked value and takes no NULL: remove its "
                        "anonymisation rule",
                        t.name, c.name, c.type));
      }
      rule.strategy = "null";
    }
    rules.push_back(std::move(rule));
    return {};
  }));
  return std::optional<Anonymizer>(BRUME_TRY(NewAnonymizer("", rules)));
}

Result<std::string> MaskedLiteral(const Dialect& d, ValueForm form, const Cell& cell, const AnonymizeRule& rule,
                                  DistinctMasks& masks) {
  // The value as the column holds it, and whether it is a blob (written back as one).
  Cell value = cell;
  bool blob = false;
  bool number = false;
  if (cell) {
    switch (form) {
      case ValueForm::kText: break;
      case ValueForm::kBits: value = std::nullopt; break;  // bit columns are only ever set NULL
      case ValueForm::kBytea:
        value = BRUME_TRY(HexDecode(std::string_view(*cell).substr(cell->starts_with("\\x") ? 2 : 0)));
        blob = true;
        break;
      case ValueForm::kHex:
        value = BRUME_TRY(HexDecode(*cell));
        blob = true;
        break;
      case ValueForm::kRaw:  // an SQLite quote() literal
        if (*cell == "NULL") {
          value = std::nullopt;
        } else if (cell->starts_with("X'")) {
          value = BRUME_TRY(HexDecode(std::string_view(*cell).substr(2, cell->size() - 3)));
          blob = true;
        } else if (cell->starts_with("'")) {
          std::string text;
          for (size_t i = 1; i + 1 < cell->size(); i++) {
            text += (*cell)[i];
            if ((*cell)[i] == '\'') i++;
          }
          value = std::move(text);
        } else {
          number = true;
        }
        break;
      // Forms of query-result cells: table dumps never plan them, and result exports are not masked.
      case ValueForm::kCellBytes:
      case ValueForm::kCellBits: break;
    }
  }
  Cell masked = BRUME_TRY(masks.Mask(value, rule));
  if (!masked) return std::string("NULL");
  if (blob) {
    if (form == ValueForm::kBytea) return d.Literal("\\x" + HexEncode(*masked)) + "::bytea";
    return "X'" + HexEncode(*masked) + "'";
  }
  if (number && !masked->empty() && masked->find_first_not_of("0123456789") == std::string::npos) {
    return *masked;
  }
  return d.Literal(masked);
}

}  // namespace brume::db
