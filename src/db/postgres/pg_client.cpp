/*
 * Runs queries, table pages, streams, scripts and write transactions on leased PostgreSQL
 * connections. Query, TableData and StreamQuery go through RetryLostRead, so a read can run a
 * second time on a new connection; scripts and writes are not repeated. Results come in through
 * handler callbacks: Fields resolves the columns, Row takes the cells, End records the status.
 * Resolving columns may need a second pooled connection, because the first is still busy with the
 * result, and the names found are cached under type_mu_. The session's string mode is noted when a
 * connection is pinged or a script is cut, and later decides how change statements are quoted.
 * Anything that may have altered functions or views drops the cached catalogue names.
 */
#include "db/postgres/pg_client.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/encoding.h"
#include "db/client_util.h"
#include "sqltext/classify.h"
#include "sqltext/sqltext.h"

namespace brume::db {
namespace {

// Built-in types as format_type(oid, -1) names them (what the table pages show), known
// without asking the server.
const std::map<uint32_t, std::string>& BuiltinTypes() {
  // Built once on first use and shared by later calls. TypeNamesFor compares an iterator from one
  // call with end() from another, which is valid only because both calls return the same map.
  static const std::map<uint32_t, std::string> types = {
      {16, "boolean"},
      {17, "bytea"},
      {18, "\"char\""},
      {19, "name"},
      {20, "bigint"},
      {21, "smallint"},
      {22, "int2vector"},
      {23, "integer"},
      {24, "regproc"},
      {25, "text"},
      {26, "oid"},
      {27, "tid"},
      {28, "xid"},
      {29, "cid"},
      {30, "oidvector"},
      {114, "json"},
      {142, "xml"},
      {143, "xml[]"},
      {194, "pg_node_tree"},
      {199, "json[]"},
      {600, "point"},
      {601, "lseg"},
      {602, "path"},
      {603, "box"},
      {604, "polygon"},
      {628, "line"},
      {650, "cidr"},
      {651, "cidr[]"},
      {700, "real"},
      {701, "double precision"},
      {718, "circle"},
      {774, "macaddr8"},
      {790, "money"},
      {829, "macaddr"},
      {869, "inet"},
      {1000, "boolean[]"},
      {1001, "bytea[]"},
      {1002, "\"char\"[]"},
      {1003, "name[]"},
      {1005, "smallint[]"},
      {1007, "integer[]"},
      {1009, "text[]"},
      {1014, "bpchar[]"},
      {1015, "character varying[]"},
      {1016, "bigint[]"},
      {1021, "real[]"},
      {1022, "double precision[]"},
      {1028, "oid[]"},
      {1033, "aclitem"},
      {1034, "aclitem[]"},
      {1040, "macaddr[]"},
      {1041, "inet[]"},
      {1042, "bpchar"},
      {1043, "character varying"},
      {1082, "date"},
      {1083, "time without time zone"},
      {1114, "timestamp without time zone"},
      {1115, "timestamp without time zone[]"},
      {1182, "date[]"},
      {1183, "time without time zone[]"},
      {1184, "timestamp with time zone"},
      {1185, "timestamp with time zone[]"},
      {1186, "interval"},
      {1187, "interval[]"},
      {1231, "numeric[]"},
      {1266, "time with time zone"},
      {1270, "time with time zone[]"},
      {1560, "\"bit\""},
      {1561, "\"bit\"[]"},
      {1562, "bit varying"},
      {1563, "bit varying[]"},
      {1700, "numeric"},
      {1790, "refcursor"},
      {2205, "regclass"},
      {2206, "regtype"},
      {2249, "record"},
      {2275, "cstring"},
      {2276, "\"any\""},
      {2278, "void"},
      {2950, "uuid"},
      {2951, "uuid[]"},
      {3220, "pg_lsn"},
      {3614, "tsvector"},
      {3615, "tsquery"},
      {3643, "tsvector[]"},
      {3645, "tsquery[]"},
      {3802, "jsonb"},
      {3807, "jsonb[]"},
      {3904, "int4range"},
      {3906, "numrange"},
      {3908, "tsrange"},
      {3910, "tstzrange"},
      {3912, "daterange"},
      {3926, "int8range"},
      {4072, "jsonpath"},
      {4451, "int4multirange"},
      {4532, "nummultirange"},
      {4533, "tsmultirange"},
      {4534, "tstzmultirange"},
      {4535, "datemultirange"},
      {4536, "int8multirange"},
      {5038, "pg_snapshot"},
  };
  return types;
}

// Built-in types with a modifier, as format_type names them; others are asked of the server.
// Asking takes a second connection, which a session's first result would wait to open.
std::optional<std::string> BuiltinWithModifier(uint32_t oid, int32_t mod) {
  // varchar(20) arrives with modifier 24, and 24 - 4 gives "character varying(20)". The bit and
  // time types carry their number without this offset, so for them mod is used as it is.
  constexpr int32_t kHeader = 4;  // the length word counted in character and numeric modifiers
  auto precision = [&](std::string_view name, std::string_view zone) {
    return fmt::format("{}({}) {} time zone", name, mod, zone);
  };
  switch (oid) {
    case 1042: return fmt::format("character({})", mod - kHeader);
    case 1043: return fmt::format("character varying({})", mod - kHeader);
    case 1560: return fmt::format("bit({})", mod);
    case 1562: return fmt::format("bit varying({})", mod);
    case 1083: return precision("time", "without");
    case 1266: return precision("time", "with");
    case 1114: return precision("timestamp", "without");
    case 1184: return precision("timestamp", "with");
    case 1700: {
      // Precision sits above bit 16 and scale in the low 11 bits. numeric(10,2) arrives as 655366;
      // less 4 that is 655362, whose upper part is 10 and whose low bits are 2. Flipping bit 1024
      // and subtracting 1024 extends the sign: low bits 2045 become 1021 - 1024 = -3, a scale of
      // -3.
      int32_t m = mod - kHeader;
      // The scale is 11 bits wide and may be negative.
      return fmt::format("numeric({},{})", (m >> 16) & 0xffff, ((m & 0x7ff) ^ 1024) - 1024);
    }
    // An empty answer makes TypeNamesFor put the type on the list it asks the server about.
    default: return std::nullopt;
  }
}

// Rows of a result with their cells, for the page, the stream and the statements.
class RowsHandler : public PgHandler {
 public:
  // Only references are kept, so the handler must not outlive the client or the context of the
  // call that created it.
  RowsHandler(PgClient& client, const Context& ctx) : client_(client), ctx_(ctx) {}
  // This runs while the connection is still delivering the result. An unknown type therefore has
  // to be looked up on another pooled connection, not on this one.
  void Fields(const PGresult* r) override { columns = client_.ColumnsFor(ctx_, r); }
  void End(const PGresult* r) override {
    auto status = PQresultStatus(r);
    // The first error is kept; one that follows it does not replace it.
    if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !error) error = ErrorOf(r);
  }
  std::vector<Column> columns;
  std::optional<PgError> error;

 protected:
  PgClient& client_;
  const Context& ctx_;
};

// The write transaction: one leased connection inside BEGIN.
class PgWriteTx final : public WriteTx {
 public:
  // The lease must already be inside BEGIN, as BeginWrite arranges. The object holds on to that
  // connection, and so to one place in the pool, until Commit, Rollback or destruction.
  PgWriteTx(PgClient& c, PgPool::Lease tx) : c_(c), tx_(std::move(tx)) {}
  ~PgWriteTx() override {
    if (open_) (void)Rollback(Context::Background());  // no one to tell; a failed rollback discards the connection
  }

  Result<void> Commit(const Context& ctx) override {
    if (!open_) return Fail("tx is closed");
    // Cleared before COMMIT is sent: whatever the outcome, the lease is released below, and
    // neither a second call nor the destructor's rollback may use it again.
    open_ = false;
    std::string tag;
    // Once COMMIT is sent only the server's answer says what happened: a cancel must not
    // turn a commit into a reported failure.
    auto res = PgExec(ctx.WithoutCancel(), *tx_, "COMMIT", {}, &tag);
    // Done even when COMMIT failed, because a lost answer leaves open whether new functions or
    // views now exist.
    c_.CatalogChanged();
    // After a failed COMMIT the state of the session is unknown, so the connection is closed. An
    // answer of ROLLBACK is different: the transaction has ended and the connection can be reused.
    if (!res) tx_.Discard();
    tx_.Release();
    if (!res) return Fail(res.error());
    // COMMIT of a failed transaction answers ROLLBACK: nothing was written.
    if (tag == "ROLLBACK") return Fail("commit unexpectedly resulted in rollback");
    return {};
  }

  Result<void> Rollback(const Context& ctx) override {
    if (!open_) return Fail("tx is closed");
    open_ = false;
    auto res = PgExec(ctx, *tx_, "ROLLBACK");
    // A connection whose ROLLBACK failed could still be inside the transaction, and the next
    // caller would then work in it unawares.
    if (!res) tx_.Discard();
    tx_.Release();
    if (!res) return Fail(res.error());
    return {};
  }

  Result<QueryRows> Query(const Context& ctx, std::string_view sql) override {
    if (!open_) return Fail("tx is closed");
    // A limit of 0 keeps all rows: the caller gets the full result or an error, with no sign of
    // truncation to look out for.
    QueryResult r = c_.ExecOne(ctx, *tx_, sql, 0);
    if (!r.error.empty()) return Fail(r.error);
    return QueryRows{r.columns.value_or(std::vector<Column>{}), std::move(r.rows)};
  }

  QueryResult Run(const Context& ctx, std::string_view sql, int64_t row_limit) override {
    // Run has no error return of its own, so a closed transaction is reported the way a failed
    // statement is, in the result's error text.
    if (!open_) {
      QueryResult r;
      r.statement = std::string(sql);
      r.error = "tx is closed";
      return r;
    }
    return c_.ExecOne(ctx, *tx_, sql, row_limit);
  }

 private:
  PgClient& c_;
  PgPool::Lease tx_;
  bool open_ = true;
};

// Rolls back a read-only transaction whatever happens, with a context that never ends.
class ReadOnlyTx {
 public:
  // The lease is borrowed, so the guard must be destroyed while the lease still holds its
  // connection. Without a call to Begin the destructor does nothing, which Run uses for scripts
  // that are not read-only.
  explicit ReadOnlyTx(PgPool::Lease& lease) : lease_(lease) {}
  ~ReadOnlyTx() {
    if (begun_ && !PgExec(Context::Background(), *lease_, "ROLLBACK")) lease_.Discard();
  }
  Result<void> Begin(const Context& ctx) {
    BRUME_CHECK(PgExec(ctx, *lease_, "BEGIN READ ONLY"));
    // Set only after BEGIN succeeded; a failed BEGIN leaves nothing to roll back.
    begun_ = true;
    return {};
  }

 private:
  PgPool::Lease& lease_;
  bool begun_ = false;
};

const std::vector<Cell> kNoParams;  // non-null: the extended protocol in one round trip

}  // namespace

PgClient::PgClient(std::unique_ptr<PgPool> pool, std::string database)
    : pool_(std::move(pool)), database_(std::move(database)) {}

PgClient::~PgClient() { Close(); }

// Calling this before the destructor does is harmless, as the pool returns at once when already
// closed. Connections still leased are closed when they come back.
void PgClient::Close() { pool_->Close(); }

Result<void> PgClient::Ping(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  // Records how this session reads string literals, so that CurrentDialect has a real value before
  // a script has run.
  NoteMode(*lease);
  // An empty statement still makes a round trip to the server, without touching any table.
  auto res = PgExec(ctx, *lease, ";");
  if (!res) {
    lease.Discard();
    return Fail(res.error());
  }
  return {};
}

Result<QueryRows> PgClient::Query(const Context& ctx, std::string_view sql, const std::vector<Cell>& params) {
  // The lambda may be called twice, so it only reads sql and params and moves nothing out of them.
  return RetryLostRead(ctx, *pool_, [&](PgPool::Lease& lease) { return PgQuery(ctx, *lease, sql, params); });
}

Result<std::optional<Row>> PgClient::QueryRow(const Context& ctx, std::string_view sql,
                                              const std::vector<Cell>& params) {
  auto rows = BRUME_TRY(Query(ctx, sql, params));
  // No row is a normal answer, an empty optional, and not an error. Rows after the first are
  // dropped.
  if (rows.rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.rows[0]));
}

Result<std::vector<std::string>> PgClient::ListDatabases(const Context& ctx) {
  auto rows = BRUME_TRY(
      Query(ctx, "SELECT datname FROM pg_database WHERE NOT datistemplate AND datallowconn ORDER BY datname"));
  std::vector<std::string> out;
  out.reserve(rows.rows.size());
  for (const auto& row : rows.rows) out.push_back(row[0].value_or(""));
  return out;
}

Result<std::vector<TableInfo>> PgClient::ListTables(const Context& ctx) {
  // Partitions are left out, while their partitioned parent is listed as a table. GREATEST turns a
  // negative reltuples, which the server uses for a table not yet analysed, into 0. The first sort
  // key is a boolean taken in descending order, which puts the schema "public" before the others.
  auto rows = BRUME_TRY(Query(ctx,
                              "\nSELECT n.nspname, c.relname, c.relkind::text, GREATEST(c.reltuples, 0)::bigint\n"
                              "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                              "WHERE c.relkind IN ('r','p','v','m','f')\n"
                              "  AND n.nspname NOT IN ('pg_catalog','information_schema')\n"
                              "  AND n.nspname NOT LIKE 'pg_toast%' AND n.nspname NOT LIKE 'pg_temp%'\n"
                              "  AND NOT c.relispartition\n"
                              "ORDER BY n.nspname = 'public' DESC, n.nspname, c.relname"));
  std::vector<TableInfo> out;
  for (const auto& row : rows.rows) {
    TableInfo t;
    t.schema = row[0].value_or("");
    t.name = row[1].value_or("");
    std::string kind = row[2].value_or("");
    t.type = kind == "v" ? "view" : kind == "m" ? "materialized view" : kind == "f" ? "foreign table" : "table";
    t.rowEstimate = ParseInt(row[3]).value_or(0);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> PgClient::TypeNamesFor(const Context& ctx, const std::vector<TypeKey>& keys) {
  // Held for the whole call, the server lookup included: a second caller missing the same type
  // waits and then finds it cached instead of asking again.
  std::lock_guard lock(type_mu_);
  std::vector<TypeKey> missing;
  for (const TypeKey& key : keys) {
    if (type_names_.count(key)) continue;
    auto builtin = BuiltinTypes().find(key.first);
    // A modifier of -1 means that none was given, the only case the built-in table covers.
    // Modifiers from 0 up are formatted locally where the type is known.
    if (key.second == -1 && builtin != BuiltinTypes().end()) {
      type_names_[key] = builtin->second;
    } else if (auto named = key.second >= 0 ? BuiltinWithModifier(key.first, key.second) : std::nullopt) {
      type_names_[key] = *std::move(named);
    } else if (std::find(missing.begin(), missing.end(), key) == missing.end()) {
      // The search above keeps out duplicates, so ten columns of one unknown type add a single
      // entry.
      missing.push_back(key);
    }
  }
  if (!missing.empty()) {
    std::string oids = "{", mods = "{";
    for (size_t i = 0; i < missing.size(); i++) {
      // The two arrays are written in step and unnest pairs them by position: keys (16500, -1) and
      // (16501, 8) become "{16500,16501}" and "{-1,8}".
      oids += (i ? "," : "") + std::to_string(missing[i].first);
      mods += (i ? "," : "") + std::to_string(missing[i].second);
    }
    oids += "}";
    mods += "}";
    // Runs on a second pooled connection; bounded so that a full pool cannot stall it.
    auto [lookup_ctx, cancel] = WithTimeout(ctx, std::chrono::seconds(5));
    auto rows = Query(lookup_ctx, "SELECT o::int8, m, format_type(o, m) FROM unnest($1::oid[], $2::int4[]) AS k(o, m)",
                      {oids, mods});
    // A failed lookup is not an error for the caller. Nothing is cached for the missing types, so
    // a later result with the same type asks again.
    if (rows) {
      for (const auto& row : rows->rows) {
        auto oid = ParseInt(row[0]);
        auto mod = ParseInt(row[1]);
        if (!oid || !mod || !row[2]) continue;
        type_names_[{static_cast<uint32_t>(*oid), static_cast<int32_t>(*mod)}] = *row[2];
      }
    }
    cancel();
  }
  std::vector<std::string> out;
  for (const TypeKey& key : keys) {
    auto it = type_names_.find(key);
    // One name for each key, in the order of the keys, which ColumnsFor relies on. A type that
    // could not be resolved gets an empty name.
    out.push_back(it == type_names_.end() ? "" : it->second);
  }
  return out;
}

std::vector<Column> PgClient::ColumnsFor(const Context& ctx, const PGresult* r) {
  std::vector<TypeKey> keys;
  keys.reserve(PQnfields(r));
  // The same type with another modifier is a separate key: varchar(20) and varchar(50) need
  // different names.
  for (int i = 0; i < PQnfields(r); i++) keys.emplace_back(PQftype(r, i), PQfmod(r, i));
  auto names = TypeNamesFor(ctx, keys);
  std::vector<Column> out;
  out.reserve(PQnfields(r));
  for (int i = 0; i < PQnfields(r); i++) out.push_back(Column{PQfname(r, i), names[i], false, true});
  return out;
}

Result<std::pair<std::vector<PgClient::PgColumnMeta>, std::vector<std::string>>> PgClient::TableColumns(
    const Context& ctx, PgConn& conn, std::string_view schema, std::string_view table) {
  // The qualified name is passed as a parameter and cast to regclass, so the server resolves it by
  // its own quoting rules. Both queries below use it.
  std::string q = d_.Qualify(schema, table);
  auto rows = BRUME_TRY(PgQuery(ctx, conn,
                                "\nSELECT a.attname, format_type(a.atttypid, a.atttypmod), NOT a.attnotnull\n"
                                "FROM pg_attribute a WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT "
                                "a.attisdropped\nORDER BY a.attnum",
                                {q}));
  std::vector<PgColumnMeta> columns;
  columns.reserve(rows.rows.size());
  for (const auto& row : rows.rows) {
    columns.push_back(PgColumnMeta{row[0].value_or(""), row[1].value_or(""), row[2].value_or("") == "true"});
  }
  // Ordered by position in the index, not in the table: a key declared as (b, a) comes back as b,
  // a even when a is the earlier column. A table without a primary key gives an empty list.
  auto keys = BRUME_TRY(PgQuery(ctx, conn,
                                "\nSELECT a.attname FROM pg_index i\n"
                                "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)\n"
                                "WHERE i.indrelid = $1::regclass AND i.indisprimary\n"
                                "ORDER BY array_position(i.indkey::int2[], a.attnum)",
                                {q}));
  std::vector<std::string> key;
  key.reserve(keys.rows.size());
  for (const auto& row : keys.rows) key.push_back(row[0].value_or(""));
  return std::make_pair(std::move(columns), std::move(key));
}

namespace {

// The primary key, else the unique index with the fewest columns, all NOT NULL, without
// expressions or a predicate. PostgreSQL offers no stable row identity (ctid moves with
// every update and VACUUM FULL), so a table without either has no total order.
RowOrder PageOrder(const Context& ctx, PgConn& conn, const std::string& qualified, std::vector<std::string> key) {
  // The key is used without a further query, as its columns are unique and NOT NULL by definition.
  if (!key.empty()) return RowOrder{std::move(key), ""};
  auto rows = PgQuery(ctx, conn,
                      "\nSELECT i.indexrelid, a.attname FROM pg_index i\n"
                      "CROSS JOIN LATERAL unnest(i.indkey) WITH ORDINALITY AS k(attnum, n)\n"
                      "JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum\n"
                      "WHERE i.indrelid = $1::regclass AND i.indisunique AND i.indpred IS NULL\n"
                      "  AND i.indexprs IS NULL AND i.indisvalid\n"
                      "  AND NOT EXISTS (SELECT 1 FROM pg_attribute n WHERE n.attrelid = i.indrelid\n"
                      "                  AND n.attnum = ANY(i.indkey) AND NOT n.attnotnull)\n"
                      "ORDER BY array_length(i.indkey::int2[], 1), i.indexrelid, k.n",
                      {qualified});
  RowOrder order;
  // A failed lookup is treated like a table without a usable index: the page is still read, only
  // without a total order.
  if (!rows || rows->rows.empty()) return order;
  // Rows come sorted by number of index columns, then by index, so the first row names the chosen
  // index and its other columns follow directly. With index 100 on (a) and index 90 on (a, b) the
  // rows are (100, a), (90, a), (90, b); the loop stops at 90 and the order is just a.
  const Cell first = rows->rows[0][0];
  for (const auto& row : rows->rows) {
    if (row[0] != first) break;
    order.columns.push_back(row[1].value_or(""));
  }
  return order;
}

}  // namespace

Result<std::vector<std::string>> PgClient::PrimaryKey(const Context& ctx, std::string_view schema,
                                                      std::string_view table) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  auto meta = BRUME_TRY(TableColumns(ctx, *lease, schema, table));
  return meta.second;
}

Result<db::TableData> PgClient::TableData(const Context& ctx, const TableDataRequest& request, std::string* sent) {
  // The retry covers the whole page, metadata included, since nothing is handed out before the
  // page is complete. On a second run sent is simply written again.
  return RetryLostRead(ctx, *pool_, [&](PgPool::Lease& lease) { return TableData(ctx, lease, request, sent); });
}

Result<db::TableData> PgClient::TableData(const Context& ctx, PgPool::Lease& lease, const TableDataRequest& request,
                                          std::string* sent) {
  TableDataRequest req = ClampPage(request);
  auto start = Clock::now();
  auto [meta, key] = BRUME_TRY(TableColumns(ctx, *lease, req.schema, req.table));
  // Read before the transaction begins: PageOrder ignores a failed query, but inside a transaction
  // block that failure would abort everything after it.
  const RowOrder order = PageOrder(ctx, *lease, d_.Qualify(req.schema, req.table), key);

  db::TableData out;
  out.sql = d_.SelectSQL(req, true, order);
  // Set before the query runs, so the caller has the text even when the page fails.
  if (sent) *sent = out.sql;
  out.primaryKey = key;
  // Only a primary key makes the page editable. A unique index found by PageOrder gives a stable
  // order but no editing.
  out.editable = !key.empty();
  out.stableOrder = order.Total();
  // -1 stands for an unknown total, and stays when neither a count nor an estimate can be given.
  out.total = -1;
  out.totalExact = false;

  ReadOnlyTx tx(lease);
  BRUME_CHECK(tx.Begin(ctx));

  class PageHandler final : public RowsHandler {
   public:
    using RowsHandler::RowsHandler;
    Next Row(const PGresult* r) override {
      rows.push_back(PgRow(r));
      return Next::kContinue;
    }
    std::vector<db::Row> rows;
  } page(*this, ctx);
  BRUME_CHECK(lease->Run(ctx, out.sql, &kNoParams, page));
  // Checked before the server's error, so a cancelled page reports the context's reason and not
  // the text of the interrupted query.
  if (ctx.Done()) return Fail(ctx.Err().error());
  if (page.error) return Fail(LibraryText(*page.error));
  out.columns = std::move(page.columns);
  out.rows = std::move(page.rows);
  for (auto& column : out.columns) {
    // Matched by name. The table's own metadata replaces the type name from the result and
    // supplies nullability and key membership; a result column without a match keeps what
    // ColumnsFor gave it.
    for (const auto& m : meta) {
      if (m.name == column.name) {
        column.type = m.type;
        column.nullable = m.nullable;
        column.primaryKey = std::find(key.begin(), key.end(), m.name) != key.end();
        break;
      }
    }
  }
  // Taken here so that the time covers the metadata and the page but not the count below, which
  // can take up to two seconds more.
  out.durationMs = MillisSince(start);
  if (TotalFromFirstPage(req, out)) return out;

  std::string q = d_.Qualify(req.schema, req.table);
  int64_t estimate = -1;
  if (auto rows =
          PgQuery(ctx, *lease, "SELECT GREATEST(reltuples,0)::bigint FROM pg_class WHERE oid = $1::regclass", {q});
      rows && !rows->rows.empty()) {
    estimate = ParseInt(rows->rows[0][0]).value_or(-1);
  }
  std::string filter(TrimSpace(req.where));
  // A filtered page is always counted, as reltuples says nothing about a filter. Without a filter
  // only tables estimated below 500000 rows are counted; an unknown estimate is -1 and so is
  // counted too.
  if (!filter.empty() || estimate < 500000) {
    auto [count_ctx, cancel] = WithTimeout(ctx, std::chrono::seconds(2));
    // A count that fails or runs into its time limit aborts the transaction only back to this
    // savepoint.
    if (PgExec(count_ctx, *lease, "SAVEPOINT brume_count")) {
      auto rows = PgQuery(count_ctx, *lease, d_.CountSQL(req), kNoParams);
      std::optional<int64_t> count;
      if (rows && !rows->rows.empty() && !rows->rows[0].empty())
        if (auto n = ParseInt(rows->rows[0][0])) count = *n;
      if (count) {
        out.total = *count;
        out.totalExact = true;
        return out;
      }
      // The count is optional; a connection this leaves unusable fails its next use.
      (void)PgExec(Context::Background(), *lease, "ROLLBACK TO SAVEPOINT brume_count");
    }
    cancel();
  }
  // For an unfiltered table estimated at 2000000 rows the total is 2000000 with totalExact false.
  // With a filter whose count failed the total stays -1, because the estimate would be for the
  // whole table.
  if (filter.empty()) out.total = estimate;
  return out;
}

Result<void> PgClient::Stream(const Context& ctx, const TableDataRequest& request, const RowCallback& fn) {
  return StreamQuery(ctx, d_.SelectSQL(request, false), fn);
}

Result<void> PgClient::StreamQuery(const Context& ctx, std::string_view sql, const RowCallback& fn) {
  bool delivered = false;
  const RowCallback counted = [&](const std::vector<Column>& columns, const Row& row) {
    // Set before the callback runs, so even a first row that the callback refuses rules out a
    // second run. The receiver never gets the same row twice.
    delivered = true;
    return fn(columns, row);
  };
  return RetryLostRead(
      ctx, *pool_, [&](PgPool::Lease& lease) { return StreamQuery(ctx, lease, sql, counted); },
      [&] { return !delivered; });
}

Result<void> PgClient::StreamQuery(const Context& ctx, PgPool::Lease& lease, std::string_view sql,
                                   const RowCallback& fn) {
  // A query that tries to write is refused by the server, and the guard rolls back however the
  // function is left.
  ReadOnlyTx tx(lease);
  BRUME_CHECK(tx.Begin(ctx));
  class StreamHandler final : public RowsHandler {
   public:
    StreamHandler(PgClient& c, const Context& ctx, const RowCallback& fn) : RowsHandler(c, ctx), fn_(fn) {}
    Next Row(const PGresult* r) override {
      // Rows already on their way can still arrive after the cancel; they must not reach a
      // callback that has reported failure.
      if (failed) return Next::kCancel;
      if (auto res = fn_(columns, PgRow(r)); !res) {
        failed = res.error();
        return Next::kCancel;
      }
      return Next::kContinue;
    }
    std::optional<Error> failed;

   private:
    const RowCallback& fn_;
  } h(*this, ctx, fn);
  BRUME_CHECK(lease->Run(ctx, sql, &kNoParams, h));
  // The callback's own error comes before the context's and the server's, which would only
  // describe the cancel it caused. The connection was stopped in the middle of a result and is not
  // reused.
  if (h.failed) {
    lease.Discard();
    return Fail(*h.failed);
  }
  if (ctx.Done()) return Fail(ctx.Err().error());
  if (h.error) return Fail(LibraryText(*h.error));
  return {};
}

// Failures are reported in the result's error text and not as a separate error, so callers must
// check it. A row_limit of 0 or less means no limit.
QueryResult PgClient::ExecOne(const Context& ctx, PgConn& conn, std::string_view statement, int64_t row_limit) {
  auto start = Clock::now();
  QueryResult res;
  res.statement = std::string(statement);

  class ExecHandler final : public PgHandler {
   public:
    ExecHandler(PgClient& c, const Context& ctx, QueryResult& res, int64_t limit, bool may_cancel)
        : c_(c), ctx_(ctx), res_(res), limit_(limit), may_cancel_(may_cancel) {}
    void Fields(const PGresult* r) override {
      // A new set of fields starts a fresh result: rows and the truncation mark of an earlier one
      // are dropped.
      res_.hasRows = true;
      res_.columns = c_.ColumnsFor(ctx_, r);
      res_.rows.clear();
      res_.truncated = false;
      truncated_here_ = false;
    }
    Next Row(const PGresult* r) override {
      // With a limit of 100 the first 100 rows are kept and row 101 sets truncated, so a result of
      // exactly 100 rows is not marked as cut.
      if (limit_ <= 0 || static_cast<int64_t>(res_.rows.size()) < limit_) {
        res_.rows.push_back(PgRow(r));
        return Next::kContinue;
      }
      res_.truncated = true;
      // The cancel is asked for once per result. Rows that still arrive after it are read and
      // dropped.
      if (!truncated_here_) {
        truncated_here_ = true;
        // Outside a transaction block a runaway result is stopped; inside one a cancel
        // would abort the user's transaction, so the rest is read and dropped.
        if (may_cancel_) {
          cancel_sent = true;
          return Next::kCancel;
        }
      }
      return Next::kContinue;
    }
    void End(const PGresult* r) override {
      auto status = PQresultStatus(r);
      std::string tag = PQcmdStatus(const_cast<PGresult*>(r));
      // For the tag "INSERT 0 5" the command is "INSERT". A tag without a space, such as "BEGIN",
      // is taken whole.
      res_.command = tag.substr(0, tag.find(' '));
      if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
        PgError e = ErrorOf(r);
        // 57014 is the server's code for a cancelled query. After our own cancel at the row limit
        // it is the expected end and the kept rows are the result; without cancel_sent it is
        // reported like other errors.
        if (!(cancel_sent && e.code == "57014")) res_.error = FormatPGError(e);
        res_.rowsAffected = static_cast<int64_t>(res_.rows.size());
        return;
      }
      if (status == PGRES_TUPLES_OK) {
        // Counts the rows kept, so a truncated result shows the limit and not the size of the full
        // result.
        res_.rowsAffected = static_cast<int64_t>(res_.rows.size());
        return;
      }
      // No fields: the number at the end of the tag.
      size_t end = tag.size();
      // Walks back over the digits at the end: "INSERT 0 5" gives 5, not 0. "CREATE TABLE" has no
      // digits, begin stays at end and the number is 0.
      size_t begin = end;
      while (begin > 0 && std::isdigit(static_cast<unsigned char>(tag[begin - 1]))) begin--;
      int64_t n = 0;
      if (begin < end) std::from_chars(tag.data() + begin, tag.data() + end, n);
      res_.rowsAffected = n;
    }
    bool cancel_sent = false;

   private:
    PgClient& c_;
    const Context& ctx_;
    QueryResult& res_;
    int64_t limit_;
    // Taken from the transaction status just before the statement is sent: true when the
    // connection is idle, false inside a write transaction, a read-only run or a block the script
    // opened itself.
    bool may_cancel_;
    bool truncated_here_ = false;
  } h(*this, ctx, res, row_limit, conn.TxStatus() == PQTRANS_IDLE);

  // The extended protocol takes one command per call: where the server reads the text as
  // more than one (a quote or body read otherwise than the splitter did), it refuses the
  // whole text instead of running what the review never saw.
  if (auto ran = conn.Run(ctx, statement, &kNoParams, h); !ran && res.error.empty()) {
    // Reached only when End left no error of its own, so the server's fuller message is not
    // overwritten by the one from the call.
    res.error = ran.error().Message();
  }
  // Replaces whatever error the cancel produced. A statement that finished without an error just
  // before the cancel keeps its result.
  if (ctx.Done() && !res.error.empty()) res.error = kQueryCancelled;
  res.durationMs = MillisSince(start);
  return res;
}

namespace {

SqlMode SessionMode(PgConn& conn) {
  SqlMode mode("postgres");
  // With this setting off, a backslash inside '...' escapes the next character, so a quote after
  // it does not end the string and a semicolon may belong to the text. libpq keeps the value from
  // the server's reports, so no query is sent. A missing value counts as on.
  const char* standard = PQparameterStatus(conn.Raw(), "standard_conforming_strings");
  mode.backslashEscapes = standard != nullptr && std::string_view(standard) == "off";
  return mode;
}

}  // namespace

SqlMode PgClient::NoteMode(PgConn& conn) {
  SqlMode mode = SessionMode(conn);
  // Kept for CurrentDialect, which has no connection to ask. The session noted last decides.
  escape_strings_ = mode.backslashEscapes;
  return mode;
}

Result<SqlMode> PgClient::TextMode(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  SqlMode mode = NoteMode(*lease);
  auto names = GetCatalogNames(ctx, *lease);
  // Only a cancelled or expired context makes this fail; other errors fall through to the unread
  // marker below.
  if (!names && ctx.Done()) return Fail(names.error());
  if (names) {
    mode.catalog = *names;
  } else {
    // Queries still run; their calls are taken as the user's own until the catalogue reads.
    auto unread = std::make_shared<CatalogNames>();
    unread->unread = true;
    mode.catalog = std::move(unread);
  }
  return mode;
}

Result<std::vector<QueryResult>> PgClient::Execute(const Context& ctx, std::string_view sql, int64_t row_limit) {
  return Run(ctx, sql, row_limit, false);
}

Result<std::vector<QueryResult>> PgClient::ExecuteReadOnly(const Context& ctx, std::string_view sql,
                                                           int64_t row_limit) {
  return Run(ctx, sql, row_limit, true);
}

Result<std::vector<QueryResult>> PgClient::Run(const Context& ctx, std::string_view sql, int64_t row_limit,
                                               bool read_only) {
  // Checked before a connection is taken, so text with nothing but comments does not wait for the
  // pool.
  if (OnlyComments(sql, "postgres")) return Fail("nothing to execute");
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  // The script is cut as this very session reads it.
  SqlMode mode = NoteMode(*lease);
  auto statements = SplitStatements(sql, mode);
  if (statements.empty()) return Fail("nothing to execute");
  std::vector<QueryResult> results;
  {
    // The inner block ends the guard, and with it the read-only transaction, before the code below
    // looks at the transaction status. DISCARD ALL is refused inside a transaction block.
    ReadOnlyTx guard(lease);
    if (read_only) BRUME_CHECK(guard.Begin(ctx));
    for (const auto& statement : statements) {
      results.push_back(ExecOne(ctx, *lease, statement, row_limit));
      // The script stops at the first failing statement. The caller gets the results so far with
      // the failed one last, and must look at its error.
      if (!results.back().error.empty()) break;
    }
  }
  // Takes the cached names without a query, as the script may have left the session in a state
  // where one would fail. They can be absent when nothing has read them yet.
  mode.catalog = KnownCatalogNames();
  // Judged on the whole text even when a statement failed, because those before it may have taken
  // effect. A read-only run is rolled back and leaves the names as they are.
  if (!read_only && HasWrites(sql, mode)) CatalogChanged();
  if (ctx.Done()) {
    // After a cancel the session's state is not known, so the connection is closed instead of
    // cleaned. What was collected is still returned.
    lease.Discard();
    return results;
  }
  // A script may leave settings, prepared statements or temporary tables behind: the next
  // caller gets a clean session. One left inside a transaction is not reused at all.
  if (lease->TxStatus() == PQTRANS_IDLE && !PgExec(Context::Background(), *lease, "DISCARD ALL")) lease.Discard();
  return results;
}

Result<std::unique_ptr<WriteTx>> PgClient::BeginWrite(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  if (auto begun = PgExec(ctx, *lease, "BEGIN"); !begun) {
    // The session's state after a failed BEGIN is unknown, so it does not go back to the pool.
    lease.Discard();
    return Fail(begun.error());
  }
  // The transaction keeps a reference to this client and must be destroyed before it.
  return std::unique_ptr<WriteTx>(new PgWriteTx(*this, std::move(lease)));
}

namespace {

// Keeps one connection for the life of the session, so settings, temporary tables and an open
// transaction carry over from one Run to the next.
class PgScriptSession final : public ScriptSession {
 public:
  PgScriptSession(PgClient& c, PgPool::Lease lease) : c_(c), lease_(std::move(lease)) {}
  // The connection is closed instead of cleaned for reuse; the server then drops its session state
  // and rolls back a transaction left open.
  ~PgScriptSession() override { lease_.Discard(); }
  QueryResult Run(const Context& ctx, std::string_view sql, int64_t row_limit) override {
    QueryResult result = c_.ExecOne(ctx, *lease_, sql, row_limit);
    // Done after every statement without examining it, failed ones included. The cost is at most
    // one more read of the catalogue.
    c_.CatalogChanged();
    return result;
  }

 private:
  PgClient& c_;
  PgPool::Lease lease_;
};

}  // namespace

Result<std::unique_ptr<ScriptSession>> PgClient::OpenScript(const Context& ctx) {
  auto lease = BRUME_TRY(pool_->Acquire(ctx));
  return std::unique_ptr<ScriptSession>(new PgScriptSession(*this, std::move(lease)));
}

Dialect PgClient::CurrentDialect() const {
  // Works on a copy, so d_ stays unchanged for callers using it at the same time. BuildChanges
  // thus quotes literals for the mode last noted, not for a connection it has checked itself.
  Dialect d = d_;
  d.escape_strings = escape_strings_.load();
  return d;
}

Result<std::vector<std::string>> PgClient::BuildChanges(const ChangeSet& changes) {
  return CurrentDialect().BuildChanges(changes);
}

}  // namespace brume::db
