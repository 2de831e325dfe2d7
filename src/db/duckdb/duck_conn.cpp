// The DuckDB program as a driver of the generic client: every pooled connection sends its
// statements to the client's one process, with arguments bound into the text.
#include "db/duckdb/duck_conn.h"

#include "sqltext/sqltext.h"

namespace brume::db {
namespace {

class duckRows final : public DriverRows {
 public:
  duckRows(duckResult result, std::vector<std::string> types) : result_(std::move(result)) {
    for (size_t i = 0; i < result_.columns.size(); i++) {
      columns_.push_back(DriverColumn{result_.columns[i], i < types.size() ? types[i] : "", false});
    }
  }
  const std::vector<DriverColumn>& Columns() const override { return columns_; }
  Result<bool> Next(std::vector<Value>& values) override {
    if (next_ >= result_.rows.size()) return false;
    values.clear();
    for (auto& cell : result_.rows[next_]) {
      if (cell) {
        values.emplace_back(std::move(*cell));
      } else {
        values.emplace_back(std::monostate{});
      }
    }
    next_++;
    return true;
  }

 private:
  duckResult result_;
  std::vector<DriverColumn> columns_;
  size_t next_ = 0;
};

bool DescribedKind(std::string_view word) {
  return word == "SELECT" || word == "VALUES" || word == "FROM" || word == "WITH" || word == "TABLE" ||
         word == "PIVOT" || word == "UNPIVOT";
}

class duckConn final : public DriverConn {
 public:
  explicit duckConn(std::shared_ptr<duckProc> proc) : proc_(std::move(proc)) {}
  // The process belongs to the client; only a transaction left open here ends with us.
  ~duckConn() override { proc_->release(this); }

  // The process watches the statement's context itself.
  void Interrupt() override {}

  Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    std::string bound = BRUME_TRY(duckBind(sql, args));
    auto result = BRUME_TRY(proc_->run(ctx, bound, this));
    std::vector<std::string> types;
    if (!result.columns.empty() && DescribedKind(firstKeyword(bound, "duckdb"))) {
      auto described = proc_->run(ctx, "DESCRIBE " + bound, this);
      if (described && described->rows.size() == result.columns.size()) {
        for (const auto& row : described->rows) types.push_back(row.size() > 1 && row[1] ? *row[1] : "");
      }
    }
    return std::unique_ptr<DriverRows>(new duckRows(std::move(result), std::move(types)));
  }

  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    std::string bound = BRUME_TRY(duckBind(sql, args));
    auto result = BRUME_TRY(proc_->run(ctx, bound, this));
    return result.affected;
  }

  Result<void> Ping(const Context& ctx) override {
    BRUME_CHECK(proc_->run(ctx, "SELECT 1", this));
    return {};
  }

  // A read-only transaction makes the program refuse any write, whatever reads as a read.
  Result<void> Begin(const Context& ctx, bool read_only) override {
    BRUME_CHECK(proc_->run(ctx, read_only ? "BEGIN TRANSACTION READ ONLY" : "BEGIN TRANSACTION", this));
    return {};
  }

 private:
  std::shared_ptr<duckProc> proc_;
};

}  // namespace

Result<std::shared_ptr<DriverConn>> duckConnector::Open(const Context&) {
  return std::shared_ptr<DriverConn>(std::make_shared<duckConn>(proc_));
}

}  // namespace brume::db
