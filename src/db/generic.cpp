/*
 * Runs SQL text on pooled driver connections and turns the values that come back into cell text.
 * LeaseQ works on one borrowed connection and PoolQ borrows one for each call; scripts,
 * transactions and read-only work keep a single lease, because their state lives in the session.
 * Failures inside a script are stored in its QueryResult, while failures around it are returned as
 * errors. The rule shared throughout is that a connection whose state is uncertain is discarded
 * instead of going back to the pool, so code that changes session state must undo it or call
 * Discard before the lease ends.
 */
#include "db/generic.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "db/client_util.h"
#include "db/conn_interrupt.h"
#include "db/triggers.h"
#include "sqltext/sqltext.h"
#include "sqltext/sqltext_scan.h"

namespace brume::db {
namespace {

std::vector<Column> ColumnsOf(const std::vector<DriverColumn>& described) {
  std::vector<Column> out;
  out.reserve(described.size());
  // Types are lower-cased here, so FormatValue receives lower-case names from Each. The key flag
  // starts false because a driver result does not carry it; TableData fills it in from the
  // catalogue.
  for (const auto& c : described) out.push_back(Column{c.name, scan::ToLower(c.type), false, c.nullable});
  return out;
}

// Statements on one leased connection.
class LeaseQ final : public Queryer {
 public:
  // Holds a reference, so the lease must outlive this object. Owners that keep both declare the
  // lease first.
  explicit LeaseQ(DriverPool::Lease& lease) : lease_(lease) {}

  Result<QueryRows> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    QueryRows out;
    // Each fills out.columns before the first row is read, so an empty result still has its column
    // list.
    auto res = Each(
        ctx, sql, args, 0,
        [&out](const std::vector<Column>&, const Row& row) -> Result<void> {
          out.rows.push_back(row);
          return {};
        },
        nullptr, &out.columns);
    if (!res) return Fail(res.error());
    return out;
  }

  Result<std::optional<Row>> QueryRow(const Context& ctx, std::string_view sql, const Args& args) override {
    std::optional<Row> first;
    // A limit of 1 stops the loop in Each without reading the whole result, though one further row
    // is fetched to find out whether more exist. With no row, the callback never runs and first
    // stays nullopt.
    auto res = Each(
        ctx, sql, args, 1,
        [&first](const std::vector<Column>&, const Row& row) -> Result<void> {
          first = row;
          return {};
        },
        nullptr, nullptr);
    if (!res) return Fail(res.error());
    return first;
  }

  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    InterruptGuard guard(ctx, lease_.Get());
    auto res = lease_->Exec(ctx, sql, args);
    Settle(ctx, guard);
    return res;
  }

  Result<void> Each(const Context& ctx, std::string_view sql, const Args& args, int64_t limit, const RowCallback& fn,
                    bool* more, std::vector<Column>* columns_out) override {
    if (more) *more = false;
    InterruptGuard guard(ctx, lease_.Get());
    // The lambda gives early returns from the macros one way out, so Settle runs after success,
    // failure and a callback error alike. It also destroys the row cursor before Settle can
    // discard the connection underneath it.
    auto result = [&]() -> Result<void> {
      auto rows = BRUME_TRY(lease_->Query(ctx, sql, args));
      std::vector<Column> columns = ColumnsOf(rows->Columns());
      // Copied before the first Next, which lets ExecOne tell a statement that failed to start
      // from one that broke while its rows were being read.
      if (columns_out) *columns_out = columns;
      std::vector<Value> values;
      int64_t kept = 0;
      for (;;) {
        bool next = BRUME_TRY(rows->Next(values));
        if (!next) return {};
        // Tested after a row has been fetched, so more means that a further row really exists.
        // With limit 2 and three rows, the third fetch sets more and that row is dropped; with
        // exactly two rows, the third fetch ends the loop and more stays false.
        if (limit > 0 && kept >= limit) {
          if (more) *more = true;
          return {};
        }
        Row row;
        row.reserve(values.size());
        for (size_t i = 0; i < values.size(); i++) {
          row.push_back(FormatValue(values[i], i < columns.size() ? std::string_view(columns[i].type) : ""));
        }
        kept++;
        BRUME_CHECK(fn(columns, row));
      }
    }();
    Settle(ctx, guard);
    return result;
  }

 private:
  // A statement that its context stopped leaves the connection in doubt.
  void Settle(const Context& ctx, const InterruptGuard& guard) {
    // Both tests are needed: the guard may have interrupted the connection, or the context may
    // have ended without the guard firing. A plain SQL error meets neither, so the connection is
    // kept.
    if (guard.Fired() || ctx.Done()) lease_.Discard();
  }

  DriverPool::Lease& lease_;
};

// Statements on the pool: a connection per call.
class PoolQ final : public Queryer {
 public:
  // Consecutive calls may run on different connections, so session settings and transactions must
  // not be spread over several calls on this object.
  explicit PoolQ(DriverPool& pool) : pool_(pool) {}

  // Reads are tried once more on a new connection when the pooled one had been lost;
  // Exec, which may write, never is.
  Result<QueryRows> Query(const Context& ctx, std::string_view sql, const Args& args) override {
    // The rows are gathered in a local of LeaseQ::Query, so a second attempt starts from an empty
    // result and cannot duplicate rows.
    return RetryLostRead(ctx, pool_, [&](DriverPool::Lease& lease) { return LeaseQ(lease).Query(ctx, sql, args); });
  }
  Result<std::optional<Row>> QueryRow(const Context& ctx, std::string_view sql, const Args& args) override {
    return RetryLostRead(ctx, pool_, [&](DriverPool::Lease& lease) { return LeaseQ(lease).QueryRow(ctx, sql, args); });
  }
  Result<int64_t> Exec(const Context& ctx, std::string_view sql, const Args& args) override {
    auto lease = BRUME_TRY(pool_.Acquire(ctx));
    return LeaseQ(lease).Exec(ctx, sql, args);
  }
  Result<void> Each(const Context& ctx, std::string_view sql, const Args& args, int64_t limit, const RowCallback& fn,
                    bool* more, std::vector<Column>* columns) override {
    bool delivered = false;
    const RowCallback counted = [&](const std::vector<Column>& cols, const Row& row) {
      // Set before fn runs, so a row counts as delivered even when the callback fails on it. From
      // then on a retry is refused, since it would hand the caller the same rows again from the
      // start.
      delivered = true;
      return fn(cols, row);
    };
    return RetryLostRead(
        ctx, pool_,
        [&](DriverPool::Lease& lease) { return LeaseQ(lease).Each(ctx, sql, args, limit, counted, more, columns); },
        [&] { return !delivered; });
  }

 private:
  DriverPool& pool_;
};

// The write transaction of the generic client: one leased connection.
class SqlWriteTx final : public WriteTx {
 public:
  // The lease is declared before q_ because q_ keeps a reference to it; swapping the two members
  // would bind q_ to an object not yet constructed.
  SqlWriteTx(SqlClient& client, DriverPool::Lease lease) : client_(client), lease_(std::move(lease)), q_(lease_) {}
  ~SqlWriteTx() override {
    if (open_) (void)Rollback(Context::Background());  // no one to tell; a failed rollback discards the connection
  }

  // The caller's context is ignored and End uses the background one, so a cancelled request cannot
  // interrupt the closing statement halfway.
  Result<void> Commit(const Context&) override { return End("COMMIT"); }
  Result<void> Rollback(const Context&) override { return End("ROLLBACK"); }

  Result<QueryRows> Query(const Context& ctx, std::string_view sql) override {
    if (!open_) return Fail("transaction is already closed");
    return q_.Query(ctx, sql, {});
  }

  QueryResult Run(const Context& ctx, std::string_view sql, int64_t row_limit) override {
    if (!open_) {
      QueryResult r;
      r.statement = std::string(sql);
      r.error = "transaction is already closed";
      return r;
    }
    return client_.ExecOne(ctx, q_, sql, row_limit);
  }

  // The id that the transaction's last statement generated.
  int64_t InsertID() const { return open_ ? lease_->InsertID() : 0; }

 private:
  Result<void> End(std::string_view sql) {
    if (!open_) return Fail("transaction is already closed");
    // Cleared before the statement is sent, so a failed COMMIT also closes the transaction: the
    // destructor does not try a rollback afterwards, and later calls report that it is closed.
    open_ = false;
    auto res = q_.Exec(Context::Background(), sql, {});
    if (!res) lease_.Discard();
    lease_.Release();
    if (!res) return Fail(res.error());
    return {};
  }

  SqlClient& client_;
  DriverPool::Lease lease_;
  LeaseQ q_;
  bool open_ = true;
};

// Sends "KILL QUERY <id>" on another connection when ctx ends before Disarm (MySQL family:
// the server stops a statement only when told on a second connection).
class KillOnCancel {
 public:
  KillOnCancel(const Context& ctx, Queryer& pool, int64_t id) {
    auto [watch, stop] = WithCancel(ctx);
    stop_ = stop;
    // The thread waits on a child of ctx, which ends either with ctx or through stop_. The check
    // on ctx itself tells the two apart, so an ordinary finish sends nothing. The thread captures
    // this, so the object must stay at one address; Run holds it through a unique_ptr.
    thread_ = std::jthread([this, watch = watch, ctx, &pool, id] {
      watch.Wait();
      if (!ctx.Done() || disarmed_.load()) return;
      // The kill needs a context of its own because ctx has already ended. Its three-second limit
      // also matters to the destructor, which waits for this thread.
      auto [kill_ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(3));
      (void)pool.Exec(kill_ctx, fmt::format("KILL QUERY {}", id), {});  // the cancelled call has returned already
      cancel();
    });
  }
  ~KillOnCancel() {
    disarmed_ = true;
    stop_();
  }

 private:
  std::atomic<bool> disarmed_{false};
  CancelFunc stop_;
  // Declared last so that it is destroyed first: its destructor joins the thread while disarmed_
  // and stop_ still exist. Once the object is gone, no KILL can be sent any more.
  std::jthread thread_;
};

}  // namespace

SqlClient::SqlClient(SQLClientOptions options)
    : kind_(std::move(options.kind)),
      database_(std::move(options.database)),
      d_(kind_, options.no_backslash_escapes),
      no_backslash_(options.no_backslash_escapes),
      driver_(std::move(options.driver)),
      cat_(std::move(options.cat)),
      server_version_(std::move(options.serverVersion)),
      insert_returning_(options.insert_returning),
      cleanup_(std::move(options.cleanup)) {
  // The pool's open function keeps this raw pointer. It stays valid because driver_ is declared
  // before pool_ and is therefore destroyed after it; db_ depends on pool_ in the same way.
  Driver* driver = driver_.get();
  pool_ = std::make_unique<DriverPool>([driver](const Context& ctx) { return driver->Open(ctx); }, options.limits);
  db_ = std::make_unique<PoolQ>(*pool_);
}

SqlClient::~SqlClient() { Close(); }

void SqlClient::Close() {
  // The destructor calls Close too, so an explicit Close followed by destruction still runs the
  // cleanup once. The pool is closed first because cleanup_ is to run when it no longer serves
  // connections.
  std::call_once(closed_, [this] {
    pool_->Close();
    if (cleanup_) cleanup_();
  });
}

Result<std::vector<std::string>> SqlClient::ListDatabases(const Context& ctx) { return cat_->ListDatabases(ctx, *db_); }

Result<std::vector<TableInfo>> SqlClient::ListTables(const Context& ctx) { return cat_->ListTables(ctx, *db_); }

Result<void> SqlClient::Ping(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  InterruptGuard guard(ctx, lease.Get());
  auto res = lease->Ping(ctx);
  if (!res || guard.Fired()) lease.Discard();
  return res;
}

Result<std::unique_ptr<WriteTx>> SqlClient::BeginWrite(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  {
    // The inner scope ends the guard before the lease moves into the transaction, so ctx governs
    // only the BEGIN and not the later statements, which bring their own contexts.
    InterruptGuard guard(ctx, lease.Get());
    auto res = lease->Begin(ctx, false);
    if (!res) {
      lease.Discard();
      return Fail(res.error());
    }
  }
  return std::unique_ptr<WriteTx>(new SqlWriteTx(*this, std::move(lease)));
}

namespace {

class SqlScriptSession final : public ScriptSession {
 public:
  SqlScriptSession(SqlClient& client, DriverPool::Lease lease)
      : client_(client), lease_(std::move(lease)), q_(lease_) {}
  // A script may leave settings, temporary objects or an open transaction behind, and nothing here
  // resets them, so the connection is not reused. Between Run calls that same state is kept on
  // purpose.
  ~SqlScriptSession() override { lease_.Discard(); }
  QueryResult Run(const Context& ctx, std::string_view sql, int64_t row_limit) override {
    return client_.ExecOne(ctx, q_, sql, row_limit);
  }

 private:
  SqlClient& client_;
  DriverPool::Lease lease_;
  LeaseQ q_;
};

}  // namespace

Result<std::unique_ptr<ScriptSession>> SqlClient::OpenScript(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  return std::unique_ptr<ScriptSession>(new SqlScriptSession(*this, std::move(lease)));
}

Dialect SqlClient::CurrentDialect() const {
  // Works on a copy: d_ keeps the mode given at construction, while the atomic flag follows the
  // mode last read by TextMode or Run, possibly on another thread.
  Dialect d = d_;
  d.no_backslash_escapes = no_backslash_.load();
  return d;
}

Result<std::vector<std::string>> SqlClient::BuildChanges(const ChangeSet& changes) {
  return CurrentDialect().BuildChanges(changes);
}

Result<db::Completion> SqlClient::Completion(const Context& ctx) { return cat_->Completion(ctx, *db_); }

QueryResult SqlClient::ExecOne(const Context& ctx, Queryer& q, std::string_view statement, int64_t row_limit) {
  auto start = Clock::now();
  QueryResult r;
  r.command = FirstKeyword(statement, kind_);
  r.statement = std::string(statement);
  auto format_err = [&ctx](const Error& e) { return ctx.Done() ? std::string(kQueryCancelled) : e.Message(); };
  if (ReturnsRows(statement, kind_)) {
    std::vector<Column> columns;
    bool ran = false;
    bool more = false;
    auto res = q.Each(
        ctx, statement, {}, row_limit,
        [&r](const std::vector<Column>&, const Row& row) -> Result<void> {
          r.rows.push_back(row);
          return {};
        },
        &more, &columns);
    // Columns are known once the statement has started, so a read that breaks after 40 rows keeps
    // those rows, reports 40 in rowsAffected and sets the error as well. A statement that is
    // rejected outright has no columns and only the error.
    ran = !columns.empty() || res.has_value();
    if (!res) r.error = format_err(res.error());
    if (ran) {
      r.hasRows = !columns.empty();
      r.columns = std::move(columns);
      r.truncated = more;
      r.rowsAffected = static_cast<int64_t>(r.rows.size());
    }
  } else {
    auto res = q.Exec(ctx, statement, {});
    if (!res) {
      r.error = format_err(res.error());
    } else {
      r.rowsAffected = *res;
    }
  }
  r.durationMs = MillisSince(start);
  return r;
}

Result<std::vector<QueryResult>> SqlClient::Execute(const Context& ctx, std::string_view sql, int64_t row_limit) {
  return Run(ctx, sql, row_limit, false);
}

Result<std::vector<QueryResult>> SqlClient::ExecuteReadOnly(const Context& ctx, std::string_view sql,
                                                            int64_t row_limit) {
  return Run(ctx, sql, row_limit, true);
}

Result<SqlMode> SqlClient::TextMode(const Context& ctx) {
  // Other engines need no round trip, as their mode follows from the kind alone. For the MySQL
  // family the answer also updates the flag that CurrentDialect reads.
  if (!IsMySQLFamily(kind_)) return SqlMode(kind_);
  auto row = BRUME_TRY(db_->QueryRow(ctx, "SELECT @@SESSION.sql_mode", {}));
  return NoteMode(row && !row->empty() ? (*row)[0].value_or("") : "");
}

SqlMode SqlClient::NoteMode(std::string_view sql_mode) {
  SqlMode mode = MySQLTextMode(kind_, sql_mode);
  no_backslash_ = !mode.backslashEscapes;
  return mode;
}

Result<std::vector<QueryResult>> SqlClient::Run(const Context& ctx, std::string_view sql, int64_t row_limit,
                                                bool read_only) {
  // Checked before a connection is borrowed. The second check after splitting catches text that
  // yields no statement under the session's own mode.
  if (OnlyComments(sql, kind_)) return Fail("nothing to execute");
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  LeaseQ q(lease);
  std::unique_ptr<KillOnCancel> killer;
  SqlMode mode(kind_);
  if (IsMySQLFamily(kind_)) {
    // The script is cut as this very session reads it.
    auto id_row = q.QueryRow(ctx, "SELECT CONNECTION_ID(), @@SESSION.sql_mode", {});
    if (!id_row) {
      lease.Discard();
      return Fail(id_row.error());
    }
    if (*id_row && (*id_row)->size() == 2) {
      // The kill goes through db_, which borrows another connection, since this one is busy with
      // the statement to be stopped. If the id cannot be parsed, the script runs without a killer.
      if (auto id = ParseInt((**id_row)[0])) killer = std::make_unique<KillOnCancel>(ctx, *db_, *id);
      mode = NoteMode((**id_row)[1].value_or(""));
    }
  }
  // Must follow the mode query, because the mode decides where a string ends. In SELECT 'a\';
  // SELECT 1 the semicolon separates two statements when backslash is an ordinary character, but
  // lies inside the string when it escapes the quote.
  auto statements = SplitStatements(sql, mode);
  if (statements.empty()) return Fail("nothing to execute");
  if (read_only) {
    if (IsMySQLFamily(kind_) || kind_ == "duckdb") {
      BRUME_CHECK(BeginReadOnly(ctx, lease));
    } else if (kind_ == "sqlite") {
      BRUME_CHECK(q.Exec(ctx, "PRAGMA query_only = ON", {}));
    }
  }
  std::vector<QueryResult> results;
  // Set by a USE whether or not it succeeded. The lease is then discarded without trying Reset, so
  // the next borrower cannot start in the wrong database.
  bool changed_database = false;
  for (const auto& statement : statements) {
    results.push_back(ExecOne(ctx, q, statement, row_limit));
    changed_database = changed_database || results.back().command == "USE";
    // The failed statement's result is kept as the last entry, and the statements after it are not
    // run.
    if (!results.back().error.empty()) break;
  }
  // Has to come before the ctx check and before the lease is given up. The reset joins the thread,
  // so a KILL that was sent implies that ctx is done and the lease is discarded below; a late KILL
  // could otherwise hit the connection's next user.
  killer.reset();
  if (ctx.Done()) {
    lease.Discard();
    return results;
  }
  (void)q.Exec(Context::Background(), "ROLLBACK", {});  // the session is reset or discarded below
  // query_only belongs to the connection and not to a transaction, so the ROLLBACK does not clear
  // it. If it cannot be switched off, the connection would refuse the next caller's writes and is
  // dropped.
  if (read_only && kind_ == "sqlite" && !q.Exec(Context::Background(), "PRAGMA query_only = OFF", {})) lease.Discard();
  // A script may leave session state behind (autocommit, variables, temporary tables, an
  // open transaction, another database): the next caller gets a clean session or none.
  if (changed_database || !lease->Reset(Context::Background())) lease.Discard();
  return results;
}

Result<int64_t> SqlClient::LastInsertID(const Context&, WriteTx& tx) {
  if (!IsMySQLFamily(kind_)) return 0;
  auto* own = dynamic_cast<SqlWriteTx*>(&tx);
  // The cast rejects transactions of other clients. Call this before Commit or Rollback: a closed
  // transaction yields 0, the same value that the other engines get.
  if (own == nullptr) return Fail("not a transaction of this client");
  return own->InsertID();
}

Result<std::vector<std::string>> SqlClient::PrimaryKey(const Context& ctx, std::string_view schema,
                                                       std::string_view table) {
  auto cols = BRUME_TRY(cat_->Columns(ctx, *db_, schema, table));
  return cols.key;
}

// On success the transaction is left open, and the caller must end it with ROLLBACK before the
// lease goes back.
Result<void> SqlClient::BeginReadOnly(const Context& ctx, DriverPool::Lease& lease) {
  InterruptGuard guard(ctx, lease.Get());
  auto begun = lease->Begin(ctx, true);
  if (!begun) {
    lease.Discard();
    return Fail(begun.error());
  }
  return {};
}

Result<void> SqlClient::ReadOnly(const Context& ctx, const std::function<Result<void>(Queryer&)>& fn,
                                 const std::function<bool()>& may_retry) {
  // fn may run twice, so it must either tolerate a repeat or come with a may_retry that refuses
  // once it has had an effect.
  return RetryLostRead(
      ctx, *pool_,
      [&](DriverPool::Lease& lease) -> Result<void> {
        LeaseQ q(lease);
        if (IsMySQLFamily(kind_) || kind_ == "duckdb") {
          BRUME_CHECK(BeginReadOnly(ctx, lease));
          auto res = fn(q);
          // Uses the background context so that the cleanup is attempted even when ctx ended
          // during fn. A failed cleanup costs the connection but does not replace the result of
          // fn.
          if (!q.Exec(Context::Background(), "ROLLBACK", {})) lease.Discard();
          return res;
        }
        BRUME_CHECK(q.Exec(ctx, "PRAGMA query_only = ON", {}));
        auto res = fn(q);
        if (!q.Exec(Context::Background(), "PRAGMA query_only = OFF", {})) lease.Discard();
        return res;
      },
      may_retry);
}

Result<db::TableData> SqlClient::TableData(const Context& ctx, const TableDataRequest& request, std::string* sent) {
  TableDataRequest req = ClampPage(request);
  auto start = Clock::now();
  auto meta = BRUME_TRY(cat_->Columns(ctx, *db_, req.schema, req.table));
  const RowOrder order = cat_->GetRowOrder(ctx, *db_, req.schema, req.table, meta);
  db::TableData out;
  out.sql = d_.SelectSQL(req, true, order);
  // Handed over before the query runs, so the caller has the statement even when it fails.
  if (sent) *sent = out.sql;
  out.primaryKey = meta.key;
  out.editable = !meta.key.empty();
  out.stableOrder = order.Total();
  // -1 means unknown and stays in place if neither a count nor an estimate is found.
  out.total = -1;
  out.totalExact = false;
  BRUME_CHECK(ReadOnly(
      ctx,
      [&](Queryer& q) -> Result<void> {
        return q.Each(
            ctx, out.sql, {}, 0,
            [&out](const std::vector<Column>&, const Row& row) -> Result<void> {
              out.rows.push_back(row);
              return {};
            },
            nullptr, &out.columns);
      },
      [&out] { return out.rows.empty(); }));
  // Driver types are replaced by the catalogue's, matched by exact name. A result column that the
  // catalogue does not list keeps the driver's type and a false key flag.
  for (auto& column : out.columns) {
    for (const auto& info : meta.columns) {
      if (info.name == column.name) {
        column.type = info.type;
        column.nullable = info.nullable;
        column.primaryKey = info.primaryKey;
        break;
      }
    }
  }
  out.durationMs = MillisSince(start);
  if (TotalFromFirstPage(req, out)) return out;
  // A failed estimate becomes -1, which is below the threshold, so an unknown size leads to a
  // count.
  int64_t estimate = cat_->Estimate(ctx, *db_, req.schema, req.table).value_or(-1);
  bool filtered = !IsBlank(req.where);
  // The estimate covers the whole table and says nothing about a filter, so filtered pages are
  // counted whatever the size. An unfiltered table estimated at 2,000,000 rows skips the count and
  // reports 2,000,000 as inexact. A filtered count that runs out of its 2.5 seconds leaves the
  // total at -1.
  if (filtered || estimate < 500000) {
    auto [count_ctx, cancel] = WithTimeout(ctx, std::chrono::milliseconds(2500));
    std::optional<int64_t> count;
    // The count is optional: without it the estimate stands.
    (void)ReadOnly(count_ctx, [&](Queryer& q) -> Result<void> {
      auto row = BRUME_TRY(q.QueryRow(count_ctx, cat_->CountSQL(d_, req), {}));
      if (!row || row->empty()) return Fail("no count");
      count = BRUME_TRY(ParseInt((*row)[0]));
      return {};
    });
    cancel();
    if (count) {
      out.total = *count;
      out.totalExact = true;
      return out;
    }
  }
  if (!filtered) out.total = estimate;
  return out;
}

Result<void> SqlClient::Stream(const Context& ctx, const TableDataRequest& request, const RowCallback& fn) {
  // The temporary SQL string lives until the call returns, which suffices because StreamQuery
  // finishes all its work before returning.
  return StreamQuery(ctx, d_.SelectSQL(request, false), fn);
}

Result<void> SqlClient::StreamQuery(const Context& ctx, std::string_view sql, const RowCallback& fn) {
  // Rows already passed to fn cannot be taken back, so a lost connection is retried only while
  // none has been delivered.
  bool delivered = false;
  const RowCallback counted = [&](const std::vector<Column>& columns, const Row& row) {
    delivered = true;
    return fn(columns, row);
  };
  return ReadOnly(
      ctx, [&](Queryer& q) { return q.Each(ctx, sql, {}, 0, counted); }, [&] { return !delivered; });
}

Result<db::TableStructure> SqlClient::TableStructure(const Context& ctx, std::string_view schema,
                                                     std::string_view table) {
  auto structure = BRUME_TRY(cat_->Structure(ctx, *db_, schema, table));
  // Triggers are an extra: if listing them fails or gives nothing, the structure is returned as
  // the catalogue built it.
  if (auto triggers = ListSQLTableTriggers(ctx, *this, schema, table); triggers && *triggers) {
    structure.triggers = std::move(**triggers);
  }
  return structure;
}

Result<bool> SqlClient::Transactional(const Context& ctx, std::string_view schema, std::string_view table) {
  // Only the MySQL family chooses a storage engine per table, so the others answer without a
  // query. There, an empty schema means the current database, a missing table is an error, a NULL
  // engine gives false, and InnoDB alone gives true, whatever its letter case.
  if (!IsMySQLFamily(kind_)) return true;
  auto row = BRUME_TRY(db_->QueryRow(ctx,
                                     "SELECT ENGINE FROM information_schema.TABLES\n"
                                     "WHERE TABLE_SCHEMA = COALESCE(NULLIF(?, ''), DATABASE()) AND TABLE_NAME = ?",
                                     {std::string(schema), std::string(table)}));
  if (!row) return Fail("sql: no rows in result set");
  if (row->empty() || !(*row)[0]) return false;
  return scan::ToLower(*(*row)[0]) == "innodb";
}

}  // namespace brume::db
