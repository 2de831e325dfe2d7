// The capture of one statement's rows: before-images read (and locked) in the write
// transaction, the statement run, after-images and inserted rows read back by key.
#include <algorithm>

#include <fmt/format.h>

#include "db/capture/capture.h"
#include "db/generic.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

namespace {

// MySQL and MariaDB before 10.5 have no INSERT ... RETURNING; a client that cannot say is
// taken for one of them.
bool supportsInsertReturning(Client& client) {
  if (auto* generic = dynamic_cast<sqlClient*>(&client)) return generic->InsertReturning();
  return !IsMySQLFamily(client.Kind());
}

// The key of one row, or an error naming the table when a key column is missing.
Result<RowMap> keyOf(const RowMap& row, const std::vector<std::string>& key, std::string_view table) {
  RowMap out;
  for (const auto& column : key) {
    auto it = row.find(column);
    if (it == row.end()) return Failf("primary key column missing from {}", table);
    out[column] = it->second;
  }
  return out;
}

}  // namespace

capturer::capturer(const Context& ctx, Client& client, WriteTx& tx, std::string_view schema, std::string_view table,
                   std::vector<std::string> key, int64_t row_limit)
    : ctx_(ctx),
      client_(client),
      tx_(tx),
      kind_(client.Kind()),
      d_(dialectOf(client)),
      schema_(schema),
      table_(table),
      qualified_(d_.Qualify(schema, table)),
      key_(std::move(key)),
      row_limit_(row_limit) {}

std::string capturer::keyPredicate(const RowMap& key) const {
  std::string out;
  for (const auto& column : key_) {
    if (!out.empty()) out += " AND ";
    out += d_.QuoteIdent(column);
    auto it = key.find(column);
    if (it == key.end() || !it->second) {
      out += " IS NULL";
    } else {
      out += " = " + d_.Literal(it->second);
    }
  }
  return out;
}

Result<capturer::found> capturer::selectByKeys(const std::vector<RowMap>& keys, bool lock) {
  found out;
  for (size_t start = 0; start < keys.size(); start += kKeyBatch) {
    size_t end = std::min(keys.size(), start + kKeyBatch);
    std::string sql = "SELECT * FROM " + qualified_ + " WHERE ";
    for (size_t i = start; i < end; i++) {
      if (i > start) sql += " OR ";
      sql += "(" + keyPredicate(keys[i]) + ")";
    }
    if (lock && forUpdate(kind_)) sql += " FOR UPDATE";
    auto rows = BRUME_TRY(tx_.Query(ctx_, sql));
    for (auto& row : rowMaps(rows)) {
      bool complete = std::all_of(key_.begin(), key_.end(), [&row](const std::string& c) { return row.contains(c); });
      if (!complete) continue;
      std::string id = keyString(row, key_);
      out.rows.emplace(std::move(id), std::move(row));
    }
    out.columns = std::move(rows.columns);
  }
  return out;
}

Result<void> capturer::updateOrDelete(std::string_view statement, const RecognizedWrite& write,
                                      StatementChange& change, QueryResult& result) {
  std::string select = "SELECT * FROM " + qualified_;
  if (!write.alias.empty()) select += " AS " + d_.QuoteIdent(write.alias);
  if (!write.where.empty()) select += " WHERE " + write.where;
  if (!write.tail.empty()) select += " " + write.tail;
  if (scan::ToUpper(write.tail).find("LIMIT") == std::string::npos) {
    select += fmt::format(" LIMIT {}", kBeforeRowLimit);
  }
  if (forUpdate(kind_)) select += " FOR UPDATE";

  auto before_rows = tx_.Query(ctx_, select);
  if (!before_rows) {
    result.statement = std::string(statement);
    result.error = before_rows.error().message();
    return Fail(before_rows.error().Wrap("couldn't read the rows this change affects"));
  }
  std::vector<RowMap> before = rowMaps(*before_rows);
  const int64_t read = static_cast<int64_t>(before.size());
  if (read > kMaxCapturedChange) {
    change.truncated = true;
    before.resize(kKeptRows);
  }
  std::vector<RowMap> keys;
  keys.reserve(before.size());
  for (const auto& row : before) keys.push_back(BRUME_TRY(keyOf(row, key_, table_)));

  result = tx_.Run(ctx_, statement, row_limit_);
  if (!result.error.empty()) return Fail(result.error);
  change.rowsAffected = result.hasRows ? read : result.rowsAffected;

  found after;
  if (write.op == "update") after = BRUME_TRY(selectByKeys(keys, false));

  change.undoable = true;
  change.rows.reserve(before.size());
  for (size_t i = 0; i < before.size(); i++) {
    RowChange row;
    row.key = keys[i];
    row.before = before[i];
    if (write.op == "update") {
      auto it = after.rows.find(keyString(keys[i], key_));
      if (it != after.rows.end()) {
        row.after = it->second;
      } else {
        change.undoable = false;
        change.reason = "The change altered primary key values";
      }
    }
    change.rows.push_back(std::move(row));
  }

  if (change.truncated) {
    change.undoable = false;
    change.reason = fmt::format("More than {} rows changed", kMaxCapturedChange);
  } else if (static_cast<int64_t>(change.rows.size()) != change.rowsAffected) {
    change.undoable = false;
    change.reason = "Row count changed during capture";
  } else if (hasBinary(before_rows->columns)) {
    change.undoable = false;
    change.reason = "The table has binary columns that can't be restored";
  }
  return {};
}

Result<void> capturer::insert(std::string_view statement, const RecognizedWrite& write, StatementChange& change,
                              QueryResult& result) {
  std::vector<RowMap> keys;
  std::string reason;
  if (IsMySQLFamily(kind_) && !supportsInsertReturning(client_)) {
    result = tx_.Run(ctx_, statement, row_limit_);
    if (!result.error.empty()) return Fail(result.error);
    std::tie(keys, reason) = mysqlInsertKeys(result.rowsAffected, write);
  } else {
    std::string returning;
    for (const auto& column : key_) {
      if (!returning.empty()) returning += ", ";
      returning += d_.QuoteIdent(column);
    }
    result = tx_.Run(ctx_, std::string(statement) + "\nRETURNING " + returning, kBeforeRowLimit);
    if (!result.error.empty()) {
      result.statement = std::string(statement);
      return Fail(result.error);
    }
    std::vector<size_t> positions;
    if (result.columns) {
      for (const auto& column : key_) {
        for (size_t i = 0; i < result.columns->size(); i++) {
          if ((*result.columns)[i].name == column) {
            positions.push_back(i);
            break;
          }
        }
      }
    }
    if (positions.size() == key_.size()) {
      for (const auto& row : result.rows) {
        RowMap key;
        for (size_t k = 0; k < key_.size(); k++) {
          if (positions[k] < row.size()) key[key_[k]] = row[positions[k]];
        }
        if (key.size() == key_.size()) keys.push_back(std::move(key));
      }
    }
    if (result.truncated) reason = fmt::format("More than {} rows changed", kMaxCapturedChange);
    // The user sees the statement as written, as an INSERT without a result set.
    const int64_t returned = static_cast<int64_t>(result.rows.size());
    result.statement = std::string(statement);
    result.columns.reset();
    result.rows.clear();
    result.hasRows = false;
    result.truncated = false;
    result.command = "INSERT";
    result.rowsAffected = returned;
  }
  change.rowsAffected = result.rowsAffected;

  if (!reason.empty()) {
    change.reason = reason;
    change.truncated = static_cast<int64_t>(keys.size()) > kMaxCapturedChange;
    if (keys.size() > kKeptRows) keys.resize(kKeptRows);
  }
  found rows = BRUME_TRY(selectByKeys(keys, false));
  bool all_found = true;
  change.rows.reserve(keys.size());
  for (auto& key : keys) {
    RowChange row;
    auto it = rows.rows.find(keyString(key, key_));
    if (it != rows.rows.end()) {
      row.after = it->second;
    } else {
      all_found = false;
    }
    row.key = std::move(key);
    change.rows.push_back(std::move(row));
  }
  if (reason.empty()) {
    if (static_cast<int64_t>(change.rows.size()) == change.rowsAffected && all_found) {
      if (hasBinary(rows.columns)) {
        change.reason = "The table has binary columns that can't be restored";
      } else {
        change.undoable = true;
      }
    } else {
      change.reason = "Couldn't identify every inserted row";
    }
  }
  return {};
}

bool capturer::generatedKey(const RecognizedWrite& write, const std::string& column) {
  auto info = tx_.Query(ctx_, fmt::format("SELECT COLUMN_NAME, EXTRA FROM information_schema.COLUMNS WHERE "
                                          "TABLE_SCHEMA = COALESCE(NULLIF({}, ''), DATABASE()) AND TABLE_NAME = {} "
                                          "ORDER BY ORDINAL_POSITION",
                                          d_.Literal(schema_), d_.Literal(table_)));
  if (!info) return false;
  std::optional<size_t> position;
  bool auto_increment = false;
  for (size_t i = 0; i < info->rows.size(); i++) {
    const Row& row = info->rows[i];
    if (row.size() < 2 || !row[0] || !scan::EqualFold(*row[0], column)) continue;
    position = i;
    auto_increment = row[1] && scan::ToLower(*row[1]).find("auto_increment") != std::string::npos;
  }
  if (!position || !auto_increment) return false;
  if (!write.columns.empty()) {
    return std::none_of(write.columns.begin(), write.columns.end(),
                        [&column](const std::string& c) { return scan::EqualFold(c, column); });
  }
  // Without a column list every column is given in order; a NULL there asks the server.
  if (write.values.size() != 1 || *position >= write.values[0].size()) return false;
  return !literalValue(write.values[0][*position], write.mode).has_value();
}

std::pair<std::vector<RowMap>, std::string> capturer::mysqlInsertKeys(int64_t rows_affected,
                                                                      const RecognizedWrite& write) {
  const std::string unknown = std::string(kind_ == "mariadb" ? "MariaDB" : "MySQL") +
                              " can't report the keys of rows this INSERT created";
  if (!write.values.empty() && !write.columns.empty()) {
    std::vector<size_t> positions;
    for (const auto& column : key_) {
      for (size_t i = 0; i < write.columns.size(); i++) {
        if (scan::ToLower(write.columns[i]) == scan::ToLower(column)) {
          positions.push_back(i);
          break;
        }
      }
    }
    if (positions.size() == key_.size()) {
      std::vector<RowMap> keys;
      for (const auto& tuple : write.values) {
        if (tuple.size() != write.columns.size()) return {{}, "Couldn't identify every inserted row"};
        RowMap key;
        for (size_t k = 0; k < key_.size(); k++) key[key_[k]] = literalValue(tuple[positions[k]], write.mode);
        keys.push_back(std::move(key));
      }
      return {std::move(keys), ""};
    }
  }
  // The id that this statement generated, and only for a key the server filled: an id read
  // any other way may belong to an earlier insert.
  if (rows_affected == 1 && key_.size() == 1) {
    auto id = client_.LastInsertID(ctx_, tx_);
    if (id && *id > 0 && generatedKey(write, key_[0])) {
      return {{RowMap{{key_[0], std::to_string(*id)}}}, ""};
    }
  }
  return {{}, unknown};
}

}  // namespace brume::db
