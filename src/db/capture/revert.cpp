/*
 * Turns recorded row changes back into SQL that undoes them, and tests whether the rows still hold
 * what the change left. RevertChangeSets inverts the recorded statements from last to first,
 * giving at most one change set per statement. CaptureRevert takes one such set, reads the table's
 * shape on the caller's transaction, drops computed columns, has RevertStatements write the SQL
 * and runs it under capture. CheckRevert works from the recorded statements instead and only
 * reads. Nothing here commits or rolls back, so that stays with the owner of the transaction.
 */
#include "db/capture/revert.h"

#include <ranges>
#include <set>
#include <string>

#include <fmt/format.h>

namespace brume::db {

namespace {

// NULL equals NULL here, unlike in SQL, and NULL differs from an empty string. Values are compared
// as text, so 1 and 1.0 count as different.
bool SameCell(const Cell& a, const Cell& b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

// A column missing from a row reads as NULL.
Cell CellOf(const std::optional<RowMap>& row, const std::string& column) {
  if (!row) return std::nullopt;
  auto it = row->find(column);
  return it == row->end() ? Cell{} : it->second;
}

// Every column of `want` is in `have` with an equal value; other columns of `have` are ignored.
bool Holds(const RowMap& want, const RowMap& have) {
  for (const auto& [column, value] : want) {
    auto it = have.find(column);
    // A column missing from `have` is a mismatch even when the wanted value is NULL; CellOf would
    // treat the two as equal.
    if (it == have.end() || !SameCell(value, it->second)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<ChangeSet>> RevertChangeSets(const std::vector<StatementChange>& statements) {
  std::vector<ChangeSet> out;
  // A row changed 1 to 2 and then 2 to 3 must go back 3 to 2 before 2 to 1, so the order of the
  // result matters.
  for (const StatementChange& statement : std::views::reverse(statements)) {
    // One statement that can't be undone fails the whole call; no partial list is returned.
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
            // Only columns that differ are written back: before {a: 1, b: 2} and after {a: 1, b:
            // 5} give just b = 2. Without an after-image, every column that was not NULL before is
            // restored.
            if (!SameCell(value, CellOf(row.after, column))) values[column] = value;
          }
        }
        if (!values.empty()) changes.updates.push_back(RowUpdate{row.key, std::move(values)});
      } else {
        return Fail("this change can't be undone");
      }
    }
    // A statement with nothing to restore gives no change set, so positions in the result need not
    // match positions in `statements`.
    if (changes.updates.empty() && changes.inserts.empty() && changes.deletes.empty()) continue;
    out.push_back(std::move(changes));
  }
  return out;
}

namespace {

// The change set without the columns the database computes.
ChangeSet WithoutGenerated(ChangeSet changes, const TableShape& shape) {
  // Works on its own copy. Delete rows and update keys stay whole because they only feed the WHERE
  // clause. An update left without values is skipped by RevertStatements, and an insert left
  // without columns becomes a row of defaults.
  if (shape.generated.empty()) return changes;
  auto drop = [&shape](RowMap& row) {
    for (const auto& column : shape.generated) row.erase(column);
  };
  for (auto& update : changes.updates) drop(update.values);
  for (auto& row : changes.inserts) drop(row);
  return changes;
}

}  // namespace

Result<std::vector<std::string>> RevertStatements(const Dialect& d, const ChangeSet& changes, const TableShape& shape) {
  const std::string target = d.Qualify(changes.schema, changes.table);
  // Fails on an absent key or a missing key column instead of building a condition that could
  // match more rows than the one meant.
  auto where = [&](const RowMap& row) -> Result<std::string> {
    if (changes.primaryKey.empty()) return Failf("table {} has no primary key", changes.table);
    std::string out;
    for (const auto& column : changes.primaryKey) {
      auto it = row.find(column);
      if (it == row.end()) return Failf("missing primary key value for {}", column);
      if (!out.empty()) out += " AND ";
      // A comparison with = NULL is never true, so a NULL key value needs IS NULL.
      out += d.QuoteIdent(column) + (it->second ? " = " + shape.ValueSQL(d, column, it->second) : " IS NULL");
    }
    return out;
  };
  std::vector<std::string> out;
  out.reserve(changes.deletes.size() + changes.updates.size() + changes.inserts.size());
  for (const RowMap& row : changes.deletes)
    out.push_back(fmt::format("DELETE FROM {} WHERE {}", target, BRUME_TRY(where(row))));
  for (const RowUpdate& update : changes.updates) {
    if (update.values.empty()) continue;
    std::string assignments;
    for (const auto& [column, value] : update.values) {
      if (!assignments.empty()) assignments += ", ";
      assignments += d.QuoteIdent(column) + " = " + shape.ValueSQL(d, column, value);
    }
    out.push_back(fmt::format("UPDATE {} SET {} WHERE {}", target, assignments, BRUME_TRY(where(update.key))));
  }
  for (const RowMap& row : changes.inserts) {
    if (row.empty()) {
      // MySQL and MariaDB have no DEFAULT VALUES form; an empty column list with empty values does
      // the same there.
      out.push_back("INSERT INTO " + target + (IsMySQLFamily(d.kind) ? " () VALUES ()" : " DEFAULT VALUES"));
      continue;
    }
    std::string columns;
    std::string values;
    bool identity = false;
    for (const auto& [column, value] : row) {
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += d.QuoteIdent(column);
      values += shape.ValueSQL(d, column, value);
      // PostgreSQL refuses an explicit value for a GENERATED ALWAYS identity column unless the
      // INSERT overrides it. One such column is enough to need the clause, and the set is filled
      // for PostgreSQL only.
      identity = identity || shape.identity_always.contains(column);
    }
    out.push_back(fmt::format("INSERT INTO {} ({}){} VALUES ({})", target, columns,
                              identity ? " OVERRIDING SYSTEM VALUE" : "", values));
  }
  return out;
}

Result<void> CaptureRevert(const Context& ctx, Client& client, WriteTx& tx, const ChangeSet& changes, int64_t row_limit,
                           Capture& out) {
  const SqlMode mode = BRUME_TRY(client.TextMode(ctx));
  const Dialect d = DialectOf(client);
  const TableShape shape = BRUME_TRY(ReadTableShape(ctx, tx, d, changes.schema, changes.table));
  const ChangeSet written = WithoutGenerated(changes, shape);
  std::vector<std::string> statements = BRUME_TRY(RevertStatements(d, written, shape));
  return CaptureStatements(ctx, client, tx, mode, statements, ChangeKinds(written), row_limit, out);
}

Result<std::vector<RevertConflict>> CheckRevert(const Context& ctx, Client& client, WriteTx& tx,
                                                const std::vector<StatementChange>& statements) {
  std::vector<RevertConflict> conflicts;
  std::set<std::string> seen;
  for (const StatementChange& statement : std::views::reverse(statements)) {
    if (statement.rows.empty()) continue;
    std::vector<const RowChange*> checked;
    std::vector<RowMap> keys;
    for (const RowChange& row : statement.rows) {
      // The separator keeps schema "a" with table "bc" apart from schema "ab" with table "c".
      std::string identity = statement.schema + '\x01' + statement.table + KeyString(row.key, statement.primaryKey);
      // Statements are walked from the last, so the first sighting of a row carries its final
      // state. After 1 to 2 and 2 to 3 only 3 is expected; comparing with 2 would report a false
      // conflict.
      if (!seen.insert(std::move(identity)).second) continue;
      // Points into `statements`, which outlives this loop.
      checked.push_back(&row);
      keys.push_back(row.key);
    }
    if (checked.empty()) continue;
    Capturer c(ctx, client, tx, statement.schema, statement.table, statement.primaryKey, 0);
    BRUME_CHECK(c.Prepare());  // read the rows as the capture read them
    auto current = BRUME_TRY(c.SelectByKeys(keys, true));
    for (const RowChange* row : checked) {
      auto found = current.rows.find(KeyString(row->key, statement.primaryKey));
      std::optional<RowMap> now;
      if (found != current.rows.end()) now = found->second;
      // With an after-image the row must exist and hold those values. Without one the change
      // deleted the row, so finding it again is the conflict, for instance when key 5 was deleted
      // and then inserted anew.
      bool conflict = row->after ? (!now || !Holds(*row->after, *now)) : now.has_value();
      if (conflict) conflicts.push_back(RevertConflict{statement.table, row->key, row->after, std::move(now)});
    }
  }
  return conflicts;
}

}  // namespace brume::db
