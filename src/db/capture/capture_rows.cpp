// The capture of one statement's rows: before-images read (and locked) in the write
// transaction, the statement run, after-images and inserted rows read back by key.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "db/capture/capture.h"
#include "db/generic.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {

namespace {

// MySQL and MariaDB before 10.5 have no INSERT ... RETURNING; a client that cannot say is
// taken for one of them.
bool SupportsInsertReturning(Client& client) {
  if (auto* generic = dynamic_cast<SqlClient*>(&client)) return generic->InsertReturning();
  return !IsMySQLFamily(client.Kind());
}

// The key of one row, or an error naming the table when a key column is missing.
Result<RowMap> KeyOf(const RowMap& row, const std::vector<std::string>& key, std::string_view table) {
  RowMap out;
  for (const auto& column : key) {
    auto it = row.find(column);
    if (it == row.end()) return Failf("primary key column missing from {}", table);
    out[column] = it->second;
  }
  return out;
}

}  // namespace

Capturer::Capturer(const Context& ctx, Client& client, WriteTx& tx, std::string_view schema, std::string_view table,
                   std::vector<std::string> key, int64_t row_limit)
    : ctx_(ctx),
      client_(client),
      tx_(tx),
      kind_(client.Kind()),
      d_(DialectOf(client)),
      schema_(schema),
      table_(table),
      qualified_(d_.Qualify(schema, table)),
      key_(std::move(key)),
      row_limit_(row_limit) {}

Result<void> Capturer::Prepare() {
  shape_ = BRUME_TRY(ReadTableShape(ctx_, tx_, d_, schema_, table_));
  return {};
}

std::string Capturer::KeyPredicate(const RowMap& key) const {
  std::string out;
  for (const auto& column : key_) {
    if (!out.empty()) out += " AND ";
    out += d_.QuoteIdent(column);
    auto it = key.find(column);
    if (it == key.end() || !it->second) {
      out += " IS NULL";
    } else {
      out += " = " + shape_.ValueSQL(d_, column, it->second);
    }
  }
  return out;
}

std::string Capturer::KeyList() const {
  std::string out;
  for (const auto& column : key_) {
    if (!out.empty()) out += ", ";
    out += shape_.ReadAs(d_, column);
  }
  return out;
}

Result<Capturer::Found> Capturer::SelectByKeys(const std::vector<RowMap>& keys, bool lock) {
  Found out;
  for (size_t start = 0; start < keys.size(); start += kKeyBatch) {
    size_t end = std::min(keys.size(), start + kKeyBatch);
    std::string sql = "SELECT " + shape_.SelectList(d_) + " FROM " + qualified_ + " WHERE ";
    for (size_t i = start; i < end; i++) {
      if (i > start) sql += " OR ";
      sql += "(" + KeyPredicate(keys[i]) + ")";
    }
    if (lock && ForUpdate(kind_)) sql += " FOR UPDATE";
    auto rows = BRUME_TRY(tx_.Query(ctx_, sql));
    for (auto& row : RowMaps(rows)) {
      bool complete = std::all_of(key_.begin(), key_.end(), [&row](const std::string& c) { return row.contains(c); });
      if (!complete) continue;
      std::string id = KeyString(row, key_);
      out.rows.emplace(std::move(id), std::move(row));
    }
    out.columns = std::move(rows.columns);
  }
  return out;
}

Result<QueryRows> Capturer::RunReturning(std::string_view statement, std::string_view list, std::string_view command,
                                         QueryResult& result) {
  const auto start = Clock::now();
  auto rows = tx_.Query(ctx_, std::string(statement) + "\nRETURNING " + std::string(list));
  result = QueryResult{};
  result.statement = std::string(statement);
  result.command = std::string(command);
  result.durationMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!rows) {
    result.error = rows.error().Message();
    return Fail(result.error);
  }
  result.rowsAffected = static_cast<int64_t>(rows->rows.size());
  return rows;
}

namespace {

// Engines that report the rows an UPDATE or DELETE changed through RETURNING.
bool ReturnsChanged(std::string_view kind, std::string_view op) {
  if (kind == "postgres" || kind == "sqlite" || kind == "duckdb") return true;
  return kind == "mariadb" && op == "delete";
}

}  // namespace

Result<void> Capturer::UpdateOrDelete(std::string_view statement, const RecognizedWrite& write,
                                      const SideEffects& effects, StatementChange& change, QueryResult& result) {
  const bool deleting = write.op == "delete";
  const std::string tail = scan::ToUpper(write.tail);
  const bool ordered = tail.find("ORDER") != std::string::npos;
  const bool limited = tail.find("LIMIT") != std::string::npos;
  // A LIMIT without ORDER BY lets the server pick any matching rows, and it need not pick
  // those a SELECT with the same LIMIT reads: read every matching row instead (up to the
  // limit) and find out below which of them changed.
  std::string select = "SELECT " + shape_.SelectList(d_) + " FROM " + qualified_;
  if (!write.alias.empty()) select += " AS " + d_.QuoteIdent(write.alias);
  if (!write.where.empty()) select += " WHERE " + write.where;
  if (ordered) select += " " + write.tail;
  if (!(ordered && limited)) select += fmt::format(" LIMIT {}", kBeforeRowLimit);
  if (ForUpdate(kind_)) select += " FOR UPDATE";

  auto before_rows = tx_.Query(ctx_, select);
  if (!before_rows) {
    result.statement = std::string(statement);
    result.error = before_rows.error().Message();
    return Fail(before_rows.error().Wrap("couldn't read the rows this change affects"));
  }
  std::vector<RowMap> read = RowMaps(*before_rows);
  const bool read_all = static_cast<int64_t>(read.size()) <= kMaxCapturedChange;
  std::map<std::string, size_t> read_at;
  std::vector<RowMap> read_keys;
  read_keys.reserve(read.size());
  for (size_t i = 0; i < read.size(); i++) {
    read_keys.push_back(BRUME_TRY(KeyOf(read[i], key_, table_)));
    read_at.emplace(KeyString(read_keys.back(), key_), i);
  }

  // The rows the write changed, with their before-images; `missing` counts changed rows the
  // read above did not see.
  std::vector<RowMap> before;
  std::vector<RowMap> keys;
  int64_t missing = 0;
  int64_t count = 0;
  const bool returning =
      ReturnsChanged(kind_, write.op) && !write.returning && !effects.rewritten && (read_all || limited);
  if (returning) {
    // A deleted row comes back whole, exactly as it was; an updated row by its key.
    QueryRows changed = BRUME_TRY(
        RunReturning(statement, deleting ? shape_.SelectList(d_) : KeyList(), deleting ? "DELETE" : "UPDATE", result));
    count = result.rowsAffected;
    for (auto& row : RowMaps(changed)) {
      RowMap key = BRUME_TRY(KeyOf(row, key_, table_));
      if (deleting) {
        before.push_back(std::move(row));
      } else {
        auto it = read_at.find(KeyString(key, key_));
        if (it == read_at.end()) {
          missing++;
          continue;
        }
        before.push_back(read[it->second]);
      }
      keys.push_back(std::move(key));
    }
  } else {
    result = tx_.Run(ctx_, statement, row_limit_);
    if (!result.error.empty()) return Fail(result.error);
    count = result.rowsAffected;
    if (limited && !ordered) {
      // Which of the rows read changed: those gone, or whose values differ now.
      Found now = BRUME_TRY(SelectByKeys(read_keys, false));
      for (size_t i = 0; i < read.size(); i++) {
        auto it = now.rows.find(KeyString(read_keys[i], key_));
        bool changed = deleting ? it == now.rows.end() : it != now.rows.end() && it->second != read[i];
        if (!changed) continue;
        before.push_back(read[i]);
        keys.push_back(read_keys[i]);
      }
    } else {
      before = std::move(read);
      keys = std::move(read_keys);
    }
  }
  change.rowsAffected = count;
  // An update that moved rows to new keys returns keys the read never saw: keep the rows
  // read, whose after-images are then missing.
  bool altered_key = false;
  if (!deleting && missing > 0) {
    for (const auto& column : UpdatedColumns(statement, write.mode)) {
      if (std::any_of(key_.begin(), key_.end(), [&](const std::string& k) { return scan::EqualFold(k, column); })) {
        altered_key = true;
      }
    }
    if (altered_key) {
      // Only RETURNING counts missing rows, and that branch left read and read_keys in place.
      before = std::move(read);     // NOLINT(bugprone-use-after-move)
      keys = std::move(read_keys);  // NOLINT(bugprone-use-after-move)
    }
  }

  if (static_cast<int64_t>(before.size()) > kMaxCapturedChange) {
    change.truncated = true;
    before.resize(kKeptRows);
    keys.resize(kKeptRows);
  }
  Found after;
  if (!deleting) after = BRUME_TRY(SelectByKeys(keys, false));

  change.undoable = true;
  change.rows.reserve(before.size());
  for (size_t i = 0; i < before.size(); i++) {
    RowChange row;
    row.key = keys[i];
    row.before = before[i];
    if (!deleting) {
      auto it = after.rows.find(KeyString(keys[i], key_));
      if (it != after.rows.end()) {
        row.after = it->second;
      } else {
        altered_key = true;
      }
    }
    change.rows.push_back(std::move(row));
  }
  if (change.truncated) {
    change.undoable = false;
    change.reason = fmt::format("More than {} rows changed", kMaxCapturedChange);
  } else if (altered_key) {
    change.undoable = false;
    change.reason = "The change altered primary key values";
  } else if (static_cast<int64_t>(change.rows.size()) != count) {
    change.undoable = false;
    change.reason = CountReason(count, static_cast<int64_t>(change.rows.size()));
  } else if (HasBinary(before_rows->columns)) {
    change.undoable = false;
    change.reason = "The table has binary columns that can't be restored";
  }
  return {};
}

Result<std::vector<std::vector<std::string>>> Capturer::UniqueKeys() {
  std::vector<std::vector<std::string>> out = {key_};
  std::string sql;
  if (kind_ == "sqlite") {
    // A partial index conflicts only where its condition holds: left out.
    sql = "SELECT il.name, ii.name FROM pragma_index_list(" + d_.Literal(table_) +
          ") il, pragma_index_info(il.name) "
          "ii WHERE il.\"unique\" = 1 AND il.partial = 0 ORDER BY il.seq, ii.seqno";
  } else if (IsMySQLFamily(kind_)) {
    sql = fmt::format(
        "SELECT INDEX_NAME, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
        "COALESCE(NULLIF({}, ''), DATABASE()) AND TABLE_NAME = {} AND NON_UNIQUE = 0 ORDER BY "
        "INDEX_NAME, SEQ_IN_INDEX",
        d_.Literal(schema_), d_.Literal(table_));
  } else {
    return out;
  }
  auto rows = BRUME_TRY(tx_.Query(ctx_, sql));
  std::optional<std::string> index;
  for (const auto& row : rows.rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    if (row[0] != index) {
      out.emplace_back();
      index = row[0];
    }
    out.back().push_back(*row[1]);
  }
  return out;
}

namespace {

// The literal tuples of an INSERT; the classifier reads them only when nothing follows them,
// so those of an ON DUPLICATE KEY UPDATE are read from the statement without its clause.
std::vector<std::vector<std::string>> ValueTuples(std::string_view statement, const RecognizedWrite& write) {
  if (!write.values.empty() || write.upsert != "ON DUPLICATE KEY UPDATE") return write.values;
  const auto toks = Tokenize(statement, write.mode);
  for (size_t i = 0; i + 1 < toks.size(); i++) {
    if (toks[i].depth == 0 && toks[i].Is("ON") && toks[i + 1].Is("DUPLICATE")) {
      return RecognizeWrite(statement.substr(0, toks[i].start), write.mode).values;
    }
  }
  return {};
}

}  // namespace

Result<std::map<std::string, RowMap>> Capturer::ConflictingRows(std::string_view statement,
                                                                const RecognizedWrite& write) {
  std::map<std::string, RowMap> out;
  const std::vector<std::string>& columns = write.columns.empty() ? shape_.columns : write.columns;
  const auto tuples = ValueTuples(statement, write);
  if (tuples.empty()) return out;
  const auto unique = BRUME_TRY(UniqueKeys());
  std::vector<std::string> predicates;
  for (const auto& tuple : tuples) {
    if (tuple.size() != columns.size()) continue;
    for (const auto& index : unique) {
      // The values of the index's columns as the statement writes them: NULL never conflicts.
      std::string predicate;
      for (const auto& column : index) {
        auto at = std::find_if(columns.begin(), columns.end(),
                               [&](const std::string& c) { return scan::EqualFold(c, column); });
        if (at == columns.end()) {
          predicate.clear();
          break;
        }
        const std::string& literal = tuple[static_cast<size_t>(at - columns.begin())];
        if (!LiteralValue(literal, write.mode)) {
          predicate.clear();
          break;
        }
        if (!predicate.empty()) predicate += " AND ";
        predicate += d_.QuoteIdent(column) + " = " + literal;
      }
      if (!predicate.empty()) predicates.push_back("(" + predicate + ")");
    }
  }
  for (size_t start = 0; start < predicates.size(); start += kKeyBatch) {
    std::string sql = "SELECT " + shape_.SelectList(d_) + " FROM " + qualified_ + " WHERE ";
    for (size_t i = start; i < std::min(predicates.size(), start + kKeyBatch); i++) {
      sql += (i > start ? " OR " : "") + predicates[i];
    }
    if (ForUpdate(kind_)) sql += " FOR UPDATE";
    auto rows = BRUME_TRY(tx_.Query(ctx_, sql));
    for (auto& row : RowMaps(rows)) {
      std::string id = KeyString(row, key_);
      out.emplace(std::move(id), std::move(row));
    }
  }
  return out;
}

Result<void> Capturer::Insert(std::string_view statement, const RecognizedWrite& write, bool overwrites,
                              StatementChange& change, QueryResult& result) {
  // The rows a REPLACE or an upsert overwrites, read by the unique keys of its values before it
  // runs, so the review shows what they held.
  std::map<std::string, RowMap> replaced;
  if (overwrites) replaced = BRUME_TRY(ConflictingRows(statement, write));
  std::vector<RowMap> keys;
  std::string reason;
  if (IsMySQLFamily(kind_) && !SupportsInsertReturning(client_)) {
    result = tx_.Run(ctx_, statement, row_limit_);
    if (!result.error.empty()) return Fail(result.error);
    std::tie(keys, reason) = MysqlInsertKeys(result.rowsAffected, write);
  } else {
    // Every key is read, so the count is the database's however many rows were inserted.
    QueryRows returned =
        BRUME_TRY(RunReturning(statement, KeyList(), write.upsert == "REPLACE" ? "REPLACE" : "INSERT", result));
    for (auto& row : RowMaps(returned)) {
      auto key = KeyOf(row, key_, table_);
      if (key) keys.push_back(std::move(*key));
    }
    if (static_cast<int64_t>(keys.size()) > kMaxCapturedChange) {
      reason = fmt::format("More than {} rows changed", kMaxCapturedChange);
    }
  }
  change.rowsAffected = result.rowsAffected;

  if (!reason.empty()) {
    change.reason = reason;
    change.truncated = static_cast<int64_t>(keys.size()) > kMaxCapturedChange;
    if (keys.size() > kKeptRows) keys.resize(kKeptRows);
  }
  const size_t inserted = keys.size();
  for (const auto& [id, row] : replaced) {
    auto key = KeyOf(row, key_, table_);
    bool listed = std::any_of(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(inserted),
                              [&](const RowMap& k) { return KeyString(k, key_) == id; });
    if (key && !listed) keys.push_back(std::move(*key));
  }
  Found rows = BRUME_TRY(SelectByKeys(keys, false));
  bool all_found = true;
  change.rows.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); i++) {
    RowChange row;
    const std::string id = KeyString(keys[i], key_);
    auto it = rows.rows.find(id);
    if (it != rows.rows.end()) {
      row.after = it->second;
    } else if (i < inserted && !overwrites) {
      all_found = false;
    }
    if (auto was = replaced.find(id); was != replaced.end()) row.before = was->second;
    // The values of an upsert that updated a row instead made no row of their own.
    if (overwrites && !row.before && !row.after) continue;
    row.key = std::move(keys[i]);
    change.rows.push_back(std::move(row));
  }
  if (reason.empty()) {
    if (static_cast<int64_t>(inserted) != change.rowsAffected) {
      change.reason = CountReason(change.rowsAffected, static_cast<int64_t>(inserted));
    } else if (!all_found) {
      change.reason = "Couldn't identify every inserted row";
    } else if (HasBinary(rows.columns)) {
      change.reason = "The table has binary columns that can't be restored";
    } else {
      change.undoable = true;
      if (KeyLeftToDatabase(write)) change.reason = GeneratedKeysNote(kind_);
    }
  }
  return {};
}

bool Capturer::KeyLeftToDatabase(const RecognizedWrite& write) const {
  auto given = [](const std::string& literal, const SqlMode& mode) {
    return LiteralValue(literal, mode).has_value() && !scan::EqualFold(literal, "DEFAULT");
  };
  for (const auto& column : key_) {
    auto named = [&column](const std::string& c) { return scan::EqualFold(c, column); };
    if (!write.columns.empty()) {
      if (std::none_of(write.columns.begin(), write.columns.end(), named)) return true;
      const size_t at =
          static_cast<size_t>(std::find_if(write.columns.begin(), write.columns.end(), named) - write.columns.begin());
      for (const auto& tuple : write.values) {
        if (at < tuple.size() && !given(tuple[at], write.mode)) return true;
      }
      continue;
    }
    auto it = std::find_if(shape_.columns.begin(), shape_.columns.end(), named);
    if (it == shape_.columns.end()) continue;
    const size_t at = static_cast<size_t>(it - shape_.columns.begin());
    for (const auto& tuple : write.values) {
      if (tuple.size() == shape_.columns.size() && !given(tuple[at], write.mode)) return true;
    }
  }
  return false;
}

std::string GeneratedKeysNote(std::string_view kind) {
  // An AUTO_INCREMENT counter does not roll back with the preview's transaction (the review
  // says so of a PostgreSQL sequence for every insert).
  if (IsMySQLFamily(kind)) {
    return "Generated keys are given at apply, so they can differ from those shown here; the preview used up "
           "the ones shown";
  }
  return "Generated keys are given at apply, so they can differ from those shown here";
}

bool Capturer::GeneratedKey(const RecognizedWrite& write, const std::string& column) {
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
  return !LiteralValue(write.values[0][*position], write.mode).has_value();
}

std::pair<std::vector<RowMap>, std::string> Capturer::MysqlInsertKeys(int64_t rows_affected,
                                                                      const RecognizedWrite& write) {
  const std::string unknown =
      std::string(kind_ == "mariadb" ? "MariaDB" : "MySQL") + " can't report the keys of rows this INSERT created";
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
        for (size_t k = 0; k < key_.size(); k++) key[key_[k]] = LiteralValue(tuple[positions[k]], write.mode);
        keys.push_back(std::move(key));
      }
      return {std::move(keys), ""};
    }
  }
  // The id that this statement generated, and only for a key the server filled: an id read
  // any other way may belong to an earlier insert.
  if (rows_affected == 1 && key_.size() == 1) {
    auto id = client_.LastInsertID(ctx_, tx_);
    if (id && *id > 0 && GeneratedKey(write, key_[0])) {
      return {{RowMap{{key_[0], std::to_string(*id)}}}, ""};
    }
  }
  return {{}, unknown};
}

}  // namespace brume::db
