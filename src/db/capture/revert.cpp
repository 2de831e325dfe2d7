#include "db/capture/revert.h"

#include <set>
#include <string>

namespace brume::db {

namespace {

bool sameCell(const Cell& a, const Cell& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

// A column missing from a row reads as NULL.
Cell cellOf(const std::optional<RowMap>& row, const std::string& column) {
  if (!row) return std::nullopt;
  auto it = row->find(column);
  return it == row->end() ? Cell{} : it->second;
}

// Every column of `want` is in `have` with an equal value; other columns of `have` are ignored.
bool holds(const RowMap& want, const RowMap& have) {
  for (const auto& [column, value] : want) {
    auto it = have.find(column);
    if (it == have.end() || !sameCell(value, it->second)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<ChangeSet>> RevertChangeSets(const std::vector<StatementChange>& statements) {
  std::vector<ChangeSet> out;
  for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
    const StatementChange& statement = *it;
    if (!statement.undoable) return Fail("this change can't be undone: " + statement.reason);
    ChangeSet changes;
    changes.schema = statement.schema;
    changes.table = statement.table;
    changes.primaryKey = statement.primaryKey;
    for (const RowChange& row : statement.rows) {
      if (statement.op == "delete") {
        if (row.before) changes.inserts.push_back(*row.before);
      } else if (statement.op == "insert") {
        changes.deletes.push_back(row.key);
      } else if (statement.op == "update") {
        RowMap values;
        if (row.before) {
          for (const auto& [column, value] : *row.before) {
            if (!sameCell(value, cellOf(row.after, column))) values[column] = value;
          }
        }
        if (!values.empty()) changes.updates.push_back(RowUpdate{row.key, std::move(values)});
      } else {
        return Fail("this change can't be undone");
      }
    }
    if (changes.updates.empty() && changes.inserts.empty() && changes.deletes.empty()) continue;
    out.push_back(std::move(changes));
  }
  return out;
}

Result<std::vector<RevertConflict>> CheckRevert(const Context& ctx, Client& client, WriteTx& tx,
                                                const std::vector<StatementChange>& statements) {
  std::vector<RevertConflict> conflicts;
  std::set<std::string> seen;
  for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
    const StatementChange& statement = *it;
    if (statement.rows.empty()) continue;
    std::vector<const RowChange*> checked;
    std::vector<RowMap> keys;
    for (const RowChange& row : statement.rows) {
      std::string identity = statement.schema + '\x01' + statement.table + keyString(row.key, statement.primaryKey);
      if (!seen.insert(std::move(identity)).second) continue;
      checked.push_back(&row);
      keys.push_back(row.key);
    }
    if (checked.empty()) continue;
    capturer c(ctx, client, tx, statement.schema, statement.table, statement.primaryKey, 0);
    auto current = BRUME_TRY(c.selectByKeys(keys, true));
    for (const RowChange* row : checked) {
      auto found = current.rows.find(keyString(row->key, statement.primaryKey));
      std::optional<RowMap> now;
      if (found != current.rows.end()) now = found->second;
      bool conflict = row->after ? (!now || !holds(*row->after, *now)) : now.has_value();
      if (conflict) conflicts.push_back(RevertConflict{statement.table, row->key, row->after, std::move(now)});
    }
  }
  return conflicts;
}

}  // namespace brume::db
