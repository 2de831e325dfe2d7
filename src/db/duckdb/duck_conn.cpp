// The DuckDB program as a driver of the generic client: every pooled connection sends its
// statements to the client's one process, with arguments bound into the text.
#include "db/duckdb/duck_conn.h"

#include <re2/re2.h>

#include <optional>

#include "base/encoding.h"
#include "sqltext/sqltext.h"

namespace brume::db {
namespace {

// The bytes of a BLOB as the program prints it: printable characters as they are, every
// other byte (backslash and quotes included) as \x and two hexadecimal digits.
std::optional<std::string> BlobBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    auto byte = HexDecode(text.substr(i + 2, 2));
    if (!byte) return std::nullopt;
    out += *byte;
    i += 3;
  }
  return out;
}

class DuckRows final : public DriverRows {
 public:
  DuckRows(DuckResult result, std::vector<std::string> types) : result_(std::move(result)) {
    for (size_t i = 0; i < result_.columns.size(); i++) {
      columns_.push_back(DriverColumn{result_.columns[i], i < types.size() ? types[i] : "", false});
      blob_.push_back(i < types.size() && types[i] == "BLOB");
    }
  }
  const std::vector<DriverColumn>& Columns() const override { return columns_; }
  Result<bool> Next(std::vector<Value>& values) override {
    if (next_ >= result_.rows.size()) return false;
    values.clear();
    auto& row = result_.rows[next_];
    for (size_t i = 0; i < row.size(); i++) {
      auto& cell = row[i];
      if (!cell) {
        values.emplace_back(std::monostate{});
      } else if (auto bytes = i < blob_.size() && blob_[i] ? BlobBytes(*cell) : std::nullopt) {
        values.emplace_back(Bytes{std::move(*bytes)});
      } else {
        values.emplace_back(std::move(*cell));
      }
    }
    next_++;
    return true;
  }

 private:
  DuckResult result_;
  std::vector<DriverColumn> columns_;
  std::vector<bool> blob_;  // per column: a BLOB, whose text is turned back into its bytes
  size_t next_ = 0;
};

bool DescribedKind(std::string_view word) {
  return word == "SELECT" || word == "VALUES" || word == "FROM" || word == "WITH" || word == "TABLE" ||
         word == "PIVOT" || word == "UNPIVOT";
}

// The table a CREATE TABLE … AS statement fills, or "" for any other statement. The program
// counts no changed rows for it, so the rows are counted in the new table. IF NOT EXISTS is
// left out: the table may have been there already, with rows this statement did not write.
std::string CreatedAsTable(std::string_view sql) {
  static const RE2 ctas(
      R"((?is)\s*CREATE\s+(?:OR\s+REPLACE\s+)?(?:(?:TEMP|TEMPORARY)\s+)?TABLE\s+)"
      R"(((?:"(?:[^"]|"")+"|[A-Za-z_][A-Za-z0-9_$]*)(?:\s*\.\s*(?:"(?:[^"]|"")+"|[A-Za-z_][A-Za-z0-9_$]*)){0,2}))"
      R"(\s*(?:\([^;]*?\))?\s+AS\s.*)");
  std::string table;
  if (!RE2::FullMatch(sql, ctas, &table)) return "";
  return table;
}

class DuckConn final : public DriverConn {
 public:
  explicit DuckConn(std::shared_ptr<DuckProc> proc) : proc_(std::move(proc)) {}
  // The process belongs to the client; only a transaction left open here ends with us.
  ~DuckConn() override { proc_->Release(this); }

  // The process watches the statement's context itself.
  void Interrupt() override {}

  Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    std::string bound = BRUME_TRY(DuckBind(sql, args));
    auto result = BRUME_TRY(proc_->Run(ctx, bound, this));
    std::vector<std::string> types;
    if (!result.columns.empty() && DescribedKind(FirstKeyword(bound, "duckdb"))) {
      auto described = proc_->Run(ctx, "DESCRIBE " + bound, this);
      if (described && described->rows.size() == result.columns.size()) {
        for (const auto& row : described->rows) types.push_back(row.size() > 1 && row[1] ? *row[1] : "");
      }
    }
    return std::unique_ptr<DriverRows>(new DuckRows(std::move(result), std::move(types)));
  }

  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    std::string bound = BRUME_TRY(DuckBind(sql, args));
    auto result = BRUME_TRY(proc_->Run(ctx, bound, this));
    if (std::string table = CreatedAsTable(bound); result.affected == 0 && !table.empty()) {
      auto counted = proc_->Run(ctx, "SELECT count(*) FROM " + table, this);
      if (counted && !counted->rows.empty() && !counted->rows[0].empty() && counted->rows[0][0]) {
        return std::strtoll(counted->rows[0][0]->c_str(), nullptr, 10);
      }
    }
    return result.affected;
  }

  Result<void> Ping(const Context& ctx) override {
    BRUME_CHECK(proc_->Run(ctx, "SELECT 1", this));
    return {};
  }

  // A read-only transaction makes the program refuse any write, whatever reads as a read.
  Result<void> Begin(const Context& ctx, bool read_only) override {
    BRUME_CHECK(proc_->Run(ctx, read_only ? "BEGIN TRANSACTION READ ONLY" : "BEGIN TRANSACTION", this));
    return {};
  }

 private:
  std::shared_ptr<DuckProc> proc_;
};

}  // namespace

Result<std::shared_ptr<DriverConn>> DuckConnector::Open(const Context&) {
  return std::shared_ptr<DriverConn>(std::make_shared<DuckConn>(proc_));
}

}  // namespace brume::db
