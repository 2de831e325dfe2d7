// Masked cells in a dump: the rules that apply to the dumped tables and the literal of a
// masked value in the form its column is read and written in.
#include <fmt/format.h>

#include "base/encoding.h"
#include "db/dialect.h"
#include "sqltext/sqltext_scan.h"
#include "tools/dump_plan.h"

namespace brume::db {

Result<std::optional<Anonymizer>> dumpAnonymizer(const Context& ctx, Client& client, const DumpOptions& options,
                                                 const std::vector<TableInfo>& tables,
                                                 const std::map<std::string, TableStructure>& structures) {
  if (!options.anonymize) return std::optional<Anonymizer>();
  std::vector<AnonymizeRule> given = options.anonymizeRules;
  if (given.empty()) {
    if (auto plan = DetectAnonymizePlan(ctx, client, options.tables)) given = std::move(plan->rules);
  }
  BRUME_CHECK(ctx.Err());
  const KeyColumns keys(tables, structures);
  // Looked up as a dump would: a rule naming the schema first, then one naming the table.
  const Anonymizer lookup = BRUME_TRY(NewAnonymizer("-", given));
  std::vector<AnonymizeRule> rules;
  for (const auto& t : tables) {
    auto s = structures.find(tableKey(t.schema, t.name));
    if (s == structures.end()) continue;
    for (const auto& c : s->second.columns) {
      const AnonymizeRule* r = lookup.RuleFor(t.schema, t.name, c.name);
      if (r == nullptr || keys.Contains(t.schema, t.name, c.name)) continue;
      AnonymizeRule rule = *r;
      rule.schema = t.schema;
      rule.table = t.name;
      rule.column = c.name;
      rule.colType = c.type;
      rule.nullable = c.nullable;
      if (!maskFitsType(c.type) && rule.strategy != "null") {
        if (!c.nullable) {
          return Fail(fmt::format("column {}.{} of type {} cannot hold a masked value and takes no NULL: remove its "
                                  "anonymisation rule",
                                  t.name, c.name, c.type));
        }
        rule.strategy = "null";
      }
      rules.push_back(std::move(rule));
    }
  }
  return std::optional<Anonymizer>(BRUME_TRY(NewAnonymizer("", rules)));
}

Result<std::string> maskedLiteral(const dialect& d, ValueForm form, const Cell& cell, const AnonymizeRule& rule,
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
    }
  }
  Cell masked = BRUME_TRY(masks.Mask(value, rule));
  if (!masked) return std::string("NULL");
  if (blob) {
    if (form == ValueForm::kBytea) return d.Literal("\\x" + HexEncode(*masked)) + "::bytea";
    return "X'" + HexEncode(*masked) + "'";
  }
  if (number && !masked->empty() &&
      masked->find_first_not_of("0123456789") == std::string::npos) {
    return *masked;
  }
  return d.Literal(masked);
}

}  // namespace brume::db
