// A Client that forwards to a real one, for the capture tests: it hides the real client's
// type (so MariaDB 10.11 is taken for a server without INSERT ... RETURNING) and lets a test
// make Transactional fail.
#pragma once

#include <optional>

#include "db/client.h"

namespace brume::db::capturetest {

// Apart from Close and Transactional, each override hands its arguments to inner_ unchanged and
// returns what comes back. A new pure virtual in Client needs a forwarder here too, or the class
// becomes abstract and the tests no longer compile.
class ForwardingClient final : public Client {
 public:
  // Keeps a reference without owning it, so the real client must outlive this wrapper.
  explicit ForwardingClient(Client& inner) : inner_(inner) {}

  // When set, Transactional fails with this text.
  std::optional<std::string> transactional_failure;

  // Does nothing because the wrapped client belongs to the caller, who may go on using it after
  // the wrapper is closed.
  void Close() override {}
  std::string Database() const override { return inner_.Database(); }
  std::string Kind() const override { return inner_.Kind(); }
  Result<std::vector<std::string>> ListDatabases(const Context& ctx) override { return inner_.ListDatabases(ctx); }
  Result<std::vector<TableInfo>> ListTables(const Context& ctx) override { return inner_.ListTables(ctx); }
  Result<void> Ping(const Context& ctx) override { return inner_.Ping(ctx); }
  // The transaction comes straight from the inner client and is not wrapped, so statements run on
  // it do not pass through this class.
  Result<std::unique_ptr<WriteTx>> BeginWrite(const Context& ctx) override { return inner_.BeginWrite(ctx); }
  Result<std::vector<std::string>> BuildChanges(const ChangeSet& changes) override {
    return inner_.BuildChanges(changes);
  }
  // The result type is written db::Completion because the method of the same name hides it inside
  // the class.
  Result<db::Completion> Completion(const Context& ctx) override { return inner_.Completion(ctx); }
  Result<std::vector<QueryResult>> Execute(const Context& ctx, std::string_view sql, int64_t row_limit) override {
    return inner_.Execute(ctx, sql, row_limit);
  }
  Result<std::vector<QueryResult>> ExecuteReadOnly(const Context& ctx, std::string_view sql,
                                                   int64_t row_limit) override {
    return inner_.ExecuteReadOnly(ctx, sql, row_limit);
  }
  Result<SqlMode> TextMode(const Context& ctx) override { return inner_.TextMode(ctx); }
  Result<int64_t> LastInsertID(const Context& ctx, WriteTx& tx) override { return inner_.LastInsertID(ctx, tx); }
  Result<std::vector<std::string>> PrimaryKey(const Context& ctx, std::string_view schema,
                                              std::string_view table) override {
    return inner_.PrimaryKey(ctx, schema, table);
  }
  Result<void> Stream(const Context& ctx, const TableDataRequest& request, const RowCallback& fn) override {
    return inner_.Stream(ctx, request, fn);
  }
  using Client::TableData;
  // Overriding this overload alone would hide the base class's other TableData overloads; the
  // using-declaration above keeps them callable.
  Result<db::TableData> TableData(const Context& ctx, const TableDataRequest& request, std::string* sent) override {
    return inner_.TableData(ctx, request, sent);
  }
  Result<db::TableStructure> TableStructure(const Context& ctx, std::string_view schema,
                                            std::string_view table) override {
    return inner_.TableStructure(ctx, schema, table);
  }
  Result<bool> Transactional(const Context& ctx, std::string_view schema, std::string_view table) override {
    // The set text is tested before the inner client is asked, and an empty string counts as set.
    // Resetting the optional brings back plain forwarding.
    if (transactional_failure) return Fail(*transactional_failure);
    return inner_.Transactional(ctx, schema, table);
  }

 private:
  Client& inner_;
};

}  // namespace brume::db::capturetest
