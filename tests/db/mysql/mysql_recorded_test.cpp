// MySQL-family paths that the MariaDB test server cannot show: MySQL 8/9 version texts and
// catalogue answers (recorded from MySQL 8.0 servers), TLS mode choice, addresses and
// argument quoting.
#include <gtest/gtest.h>
#include <mysql.h>

#include <map>

#include "db/mysql/mysql_catalog.h"
#include "db/mysql/mysql_conn.h"

namespace brume::db {
namespace {

// Answers queries from recorded server answers: the first entry whose key occurs in the
// statement answers it.
class RecordedQueryer final : public Queryer {
 public:
  // Order matters: where two keys occur in one statement, the earlier entry answers. An entry with
  // neither rows nor an error stands for a query that succeeds and finds nothing.
  struct Answer {
    std::string key;
    std::vector<Row> rows;
    std::string error;  // non-empty: the query fails with it
  };
  explicit RecordedQueryer(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  // The call is recorded before the lookup, so refused and unmatched statements appear in calls
  // too. Rows come back without column descriptions, so code under test has to read cells by
  // position, and the arguments play no part in choosing the answer.
  Result<QueryRows> Query(const Context&, std::string_view sql, const Args& args) override {
    calls.push_back({std::string(sql), args});
    for (const auto& a : answers_) {
      if (sql.find(a.key) == std::string_view::npos) continue;
      if (!a.error.empty()) return Fail(a.error);
      return QueryRows{{}, a.rows};
    }
    // The failure quotes the statement, which tells what to record. Where the catalogue ignores
    // errors it shows only as a missing value, as in the estimate of -1 further down.
    return Failf("no recorded answer for: {}", sql);
  }
  // Keeps the three outcomes apart: an error is passed on, an empty result becomes nullopt, and
  // otherwise the first row is returned.
  Result<std::optional<Row>> QueryRow(const Context& ctx, std::string_view sql, const Args& args) override {
    auto rows = BRUME_TRY(Query(ctx, sql, args));
    if (rows.rows.empty()) return std::optional<Row>();
    return std::optional<Row>(rows.rows[0]);
  }
  // The catalogue is expected only to read, so a statement sent through Exec comes back as an
  // error.
  Result<int64_t> Exec(const Context&, std::string_view, const Args&) override { return Fail("not recorded"); }
  // Replays the rows through the callback and stops when the callback fails. limit is not applied,
  // and more and columns are left untouched, so tests of row limits need a real server.
  Result<void> Each(const Context& ctx, std::string_view sql, const Args& args, int64_t limit, const RowCallback& fn,
                    bool* more, std::vector<Column>* columns) override {
    auto rows = BRUME_TRY(Query(ctx, sql, args));
    for (const auto& r : rows.rows) BRUME_CHECK(fn({}, r));
    return {};
  }

  // Text and arguments are kept apart, so a test can check that a value was bound and not written
  // into the statement.
  struct Call {
    std::string sql;
    Args args;
  };
  std::vector<Call> calls;

 private:
  std::vector<Answer> answers_;
};

// An SQL NULL, as opposed to Cell(""), which is an empty text; the tests rely on the difference
// for column defaults.
const Cell kNull = std::nullopt;

// information_schema answers of a MySQL 8.0.36 server for shop.orders.
std::vector<RecordedQueryer::Answer> MySQL8Orders() {
  // IgnoredFailuresOfTheCatalogue changes entries by index, so their order is fixed: 0 columns, 1
  // key order, 2 storage facts, 3 indexes, 4 foreign keys, 5 DDL. Cells are read by position as
  // well. A column row holds position, name, type, nullable, default, key flag, extra and comment,
  // so "0" in the fourth cell of id means NOT NULL and "1" in the sixth marks it as part of the
  // key.
  return {
      {"FROM information_schema.COLUMNS",
       {{Cell("1"), Cell("id"), Cell("bigint unsigned"), Cell("0"), kNull, Cell("1"), Cell("auto_increment"), Cell("")},
        {Cell("2"), Cell("customer_id"), Cell("int"), Cell("0"), kNull, Cell("0"), Cell(""), Cell("")},
        {Cell("3"), Cell("placed"), Cell("datetime"), Cell("1"), Cell("CURRENT_TIMESTAMP"), Cell("0"),
         Cell("DEFAULT_GENERATED"), Cell("")},
        {Cell("4"), Cell("note"), Cell("varchar(200)"), Cell("1"), kNull, Cell("0"), Cell(""), Cell("free text")}}},
      {"INDEX_NAME = 'PRIMARY' ORDER BY SEQ_IN_INDEX", {{Cell("id")}}},
      {"COALESCE(TABLE_TYPE, '')",
       {{Cell("BASE TABLE"), Cell("InnoDB"), Cell("Dynamic"), Cell("utf8mb4_0900_ai_ci"), Cell("1200"), Cell("54"),
         Cell("65536"), Cell("16384"), Cell("0"), Cell("1201"), Cell("2024-05-01 10:00:00"), Cell(""), Cell("")}}},
      // A functional key part has no column name.
      {"SELECT INDEX_NAME, NON_UNIQUE",
       {{Cell("PRIMARY"), Cell("0"), Cell("id"), Cell("BTREE")},
        {Cell("idx_cust"), Cell("1"), Cell("customer_id"), Cell("BTREE")},
        {Cell("idx_cust"), Cell("1"), Cell("placed"), Cell("BTREE")},
        {Cell("idx_note"), Cell("1"), Cell(""), Cell("BTREE")}}},
      {"FROM information_schema.KEY_COLUMN_USAGE k",
       {{Cell("fk_orders_customer"), Cell("customer_id"), Cell("shop"), Cell("customers"), Cell("id"),
         Cell("NO ACTION"), Cell("CASCADE")}}},
      {"SHOW CREATE TABLE", {{Cell("orders"), Cell("CREATE TABLE `orders` (\n  `id` bigint unsigned NOT NULL)")}}},
  };
}

TEST(MySQLRecordedTest, StructureFromMySQL8Answers) {
  RecordedQueryer q(MySQL8Orders());
  // The two flags say whether the server is MariaDB and whether it has max_statement_time; both
  // are false for MySQL 8.
  MysqlCatalog cat(false, false);
  auto s = cat.Structure(Context::Background(), q, "shop", "orders");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->schema, "shop");
  EXPECT_EQ(s->type, "table");
  ASSERT_EQ(s->columns.size(), 4u);
  EXPECT_EQ(s->columns[0].type, "bigint unsigned");
  EXPECT_TRUE(s->columns[0].autoIncrement);
  EXPECT_TRUE(s->columns[0].primaryKey);
  // The recorded default is NULL, which must become "no default" and not an empty text.
  EXPECT_FALSE(s->columns[0].default_value.has_value());
  EXPECT_EQ(s->columns[2].default_value, "CURRENT_TIMESTAMP");
  EXPECT_FALSE(s->columns[2].autoIncrement) << "DEFAULT_GENERATED is not auto_increment";
  EXPECT_TRUE(s->columns[2].nullable);
  EXPECT_EQ(s->columns[3].comment, "free text");

  ASSERT_TRUE(s->info.has_value());
  EXPECT_EQ(s->info->engine, "InnoDB");
  EXPECT_EQ(s->info->rowFormat, "Dynamic");
  // The recorded row holds only the collation, utf8mb4_0900_ai_ci; the character set is taken from
  // its beginning.
  EXPECT_EQ(s->info->charset, "utf8mb4");
  EXPECT_EQ(s->info->rowCount, 1200);
  // Data and index bytes are added up: 65536 + 16384 = 81920.
  EXPECT_EQ(s->info->totalBytes, 65536 + 16384);
  EXPECT_EQ(s->info->autoIncrement, 1201);
  EXPECT_EQ(s->info->createdAt, "2024-05-01 10:00:00");
  EXPECT_EQ(s->info->updatedAt, "");

  ASSERT_EQ(s->indexes.size(), 3u);
  EXPECT_EQ(s->indexes[0].definition, "PRIMARY KEY (`id`)");
  // The server sends one row per key part. The two rows named idx_cust are merged into one index,
  // with the columns in the order of the rows.
  EXPECT_EQ(s->indexes[1].columns, (std::vector<std::string>{"customer_id", "placed"}));
  EXPECT_EQ(s->indexes[1].definition, "KEY `idx_cust` (`customer_id`, `placed`)");
  // The functional part stays in the list as an empty name, so the index is still shown.
  EXPECT_EQ(s->indexes[2].columns, std::vector<std::string>{""});
  EXPECT_EQ(s->indexes[2].method, "btree");
  ASSERT_EQ(s->foreignKeys.size(), 1u);
  // The answer gives the update rule before the delete rule. The two recorded values differ, so a
  // mix-up of the cells would be noticed.
  EXPECT_EQ(s->foreignKeys[0].onUpdate, "NO ACTION");
  EXPECT_EQ(s->foreignKeys[0].onDelete, "CASCADE");
  // The recorded text ends without a semicolon; the catalogue adds it together with a newline.
  EXPECT_EQ(s->ddl, "CREATE TABLE `orders` (\n  `id` bigint unsigned NOT NULL);\n");

  // Every per-table query is asked with (schema, table) and names the connection's
  // database for an empty schema.
  for (const auto& call : q.calls) {
    // A table name cannot be a bound argument, so this statement carries it quoted in its text and
    // is checked on its own.
    if (call.sql.starts_with("SHOW CREATE")) {
      EXPECT_EQ(call.sql, "SHOW CREATE TABLE `shop`.`orders`");
      continue;
    }
    // For an empty schema NULLIF('', '') is NULL and COALESCE goes on to DATABASE(); a given
    // schema such as "shop" is used as it is.
    EXPECT_NE(call.sql.find("COALESCE(NULLIF(?, ''), DATABASE())"), std::string::npos) << call.sql;
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(std::get<std::string>(call.args[0]), "shop");
    EXPECT_EQ(std::get<std::string>(call.args[1]), "orders");
  }
}

// Shows which failures the catalogue tolerates. Key order, storage facts and DDL are extras that
// may be missing, while an error of the index query fails the whole structure.
TEST(MySQLRecordedTest, IgnoredFailuresOfTheCatalogue) {
  auto answers = MySQL8Orders();
  // Columns (b, a) both flagged as key; the key-order query is refused.
  answers[0].rows = {{Cell("1"), Cell("a"), Cell("int"), Cell("0"), kNull, Cell("1"), Cell(""), Cell("")},
                     {Cell("2"), Cell("b"), Cell("int"), Cell("0"), kNull, Cell("1"), Cell(""), Cell("")}};
  // Without the key-order query the catalogue still knows which columns carry the key flag, but
  // not their order within the key.
  answers[1].error = "Error 1142 (42000): SELECT command denied to user 'u'@'h' for table 'STATISTICS'";
  answers[2].error = "Error 1227 (42000): Access denied";
  answers[5].error = "Error 1146 (42S02): Table 'shop.orders' doesn't exist";
  // The queryer gets its own copy of the answers, so later changes to answers need a new queryer
  // to take effect.
  RecordedQueryer q(answers);
  MysqlCatalog cat(false, false);
  auto cols = cat.Columns(Context::Background(), q, "", "orders");
  ASSERT_TRUE(cols) << cols.error().Message();
  // The fallback lists the flagged columns in table order, a before b.
  EXPECT_EQ(cols->key, (std::vector<std::string>{"a", "b"}));

  RecordedQueryer q2(answers);
  // Storage facts and DDL fail: the structure has neither and still succeeds.
  auto s = cat.Structure(Context::Background(), q2, "", "orders");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_FALSE(s->info.has_value());
  // The type is part of the refused storage query, so "table" is the fallback here and not an
  // answer of the server.
  EXPECT_EQ(s->type, "table");
  EXPECT_EQ(s->ddl, "");

  // The index query's error is not ignored.
  answers[3].error = "Error 1142 (42000): denied";
  RecordedQueryer q3(answers);
  auto failed = cat.Structure(Context::Background(), q3, "", "orders");
  ASSERT_FALSE(failed);
  // The server's message is passed on unchanged.
  EXPECT_EQ(failed.error().Message(), "Error 1142 (42000): denied");

  // information_schema does not report an unknown table as an error; it returns no rows. An empty
  // column list is therefore what becomes "not found".
  RecordedQueryer none(std::vector<RecordedQueryer::Answer>{{"FROM information_schema.COLUMNS", {}, ""}});
  auto missing = cat.Columns(Context::Background(), none, "", "ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "table ghost not found");
}

TEST(MySQLRecordedTest, TablesAndEstimates) {
  RecordedQueryer q({{"FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()",
                      {{Cell("shop"), Cell("orders"), Cell("BASE TABLE"), Cell("1200")},
                       {Cell("shop"), Cell("v_orders"), Cell("VIEW"), Cell("0")},
                       {Cell("shop"), Cell("sys_like"), Cell("SYSTEM VIEW"), Cell("0")}}},
                     {"SELECT TABLE_ROWS", {{kNull}}}});
  MysqlCatalog cat(false, false);
  auto tables = cat.ListTables(Context::Background(), q);
  ASSERT_TRUE(tables) << tables.error().Message();
  ASSERT_EQ(tables->size(), 3u);
  EXPECT_EQ((*tables)[0].type, "table");
  EXPECT_EQ((*tables)[0].rowEstimate, 1200);
  EXPECT_EQ((*tables)[1].type, "view");
  // SYSTEM VIEW, the type of information_schema's own tables, counts as a view too.
  EXPECT_EQ((*tables)[2].type, "view");
  // A NULL row count means that the server has no estimate, reported as -1.
  EXPECT_EQ(cat.Estimate(Context::Background(), q, "", "v_orders").value(), -1);
  RecordedQueryer failing(std::vector<RecordedQueryer::Answer>{});
  // With no recorded answers the query fails, yet Estimate still succeeds with -1: a missing
  // estimate must not stop its caller.
  EXPECT_EQ(cat.Estimate(Context::Background(), failing, "", "x").value(), -1);
  RecordedQueryer known({{"SELECT TABLE_ROWS", {{Cell("987")}}}});
  EXPECT_EQ(cat.Estimate(Context::Background(), known, "", "x").value(), 987);
}

TEST(MySQLRecordedTest, VersionTexts) {
  // major and minor are filled in for MariaDB only; for MySQL texts they stay 0, as for "8.0.36".
  struct Case {
    std::string version;
    int major, minor;
    bool mariadb, max_stmt_time, insert_returning;
  };
  // The cases sit on both sides of each limit: max_statement_time is absent in 10.0 and present in
  // 10.4, INSERT ... RETURNING is absent in 10.4 and present in 10.5. The "5.5.5-" that MariaDB
  // may put in front is skipped, so the fifth-last digits of "5.5.5-10.4.32-MariaDB" do not count
  // as 5.5 but as 10.4. The name is found in any letter case, a missing minor is 0, and unreadable
  // numbers give 0.0, which switches both features off.
  const Case cases[] = {
      {"8.0.36", 0, 0, false, false, false},
      {"8.0.36-0ubuntu0.22.04.1", 0, 0, false, false, false},
      {"9.1.0", 0, 0, false, false, false},
      {"8.0.35-27", 0, 0, false, false, false},  // Percona Server
      {"10.11.6-MariaDB-0+deb12u1", 10, 11, true, true, true},
      {"5.5.5-10.4.32-MariaDB", 10, 4, true, true, false},
      {"10.6.16-MariaDB", 10, 6, true, true, true},
      {"10.0.38-MariaDB", 10, 0, true, false, false},
      {"10.5.0-MariaDB-log", 10, 5, true, true, true},
      {"11.4.2-MariaDB-ubu2404", 11, 4, true, true, true},
      {"10-MARIADB", 10, 0, true, false, false},
      {"x.y-mariadb", 0, 0, true, false, false},
      {"", 0, 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    MariaDBVersion v = ParseMariaDBVersion(c.version);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.mariadb, c.mariadb);
    MySQLServerFacts f = MysqlServerFacts(c.version);
    EXPECT_EQ(f.mariadb, c.mariadb);
    EXPECT_EQ(f.max_stmt_time, c.max_stmt_time);
    EXPECT_EQ(f.insert_returning, c.insert_returning);
  }
}

TEST(MySQLRecordedTest, CountsAreBoundedOnTheServer) {
  // Page and sort are set on purpose: a count depends only on the table and the filter, so neither
  // may show in the statements below.
  TableDataRequest request{.table = "t", .page = 3, .sort = {{"a", false}}, .where = "a > 1"};
  // A "mysql" connection to a MariaDB 10.6 server uses MariaDB's form: the server decides.
  Dialect d("mysql");
  MySQLServerFacts maria = MysqlServerFacts("10.6.16-MariaDB");
  EXPECT_EQ(MysqlCatalog(maria.mariadb, maria.max_stmt_time).CountSQL(d, request),
            "SET STATEMENT max_statement_time=2 FOR SELECT COUNT(*) FROM `t` WHERE a > 1");
  MySQLServerFacts old = MysqlServerFacts("10.0.38-MariaDB");
  // Before max_statement_time existed there is no such clause to use, so the count goes out plain;
  // the SET STATEMENT form would fail on that server.
  EXPECT_EQ(MysqlCatalog(old.mariadb, old.max_stmt_time).CountSQL(d, request), "SELECT COUNT(*) FROM `t` WHERE a > 1");
  // MySQL takes its limit as an optimizer hint in milliseconds, directly after SELECT, where
  // MariaDB counts in seconds: 2000 and 2 are the same limit.
  MySQLServerFacts mysql8 = MysqlServerFacts("8.0.36");
  EXPECT_EQ(MysqlCatalog(mysql8.mariadb, mysql8.max_stmt_time).CountSQL(d, request),
            "SELECT /*+ MAX_EXECUTION_TIME(2000) */ COUNT(*) FROM `t` WHERE a > 1");
}

TEST(MySQLConfigTest, Addresses) {
  // Port 0 means 3306 and an empty host means 127.0.0.1. An IPv6 address is put in brackets,
  // because its own colons would run into the one before the port; a zone such as %eth0 stays
  // inside them.
  struct Case {
    std::string host;
    int port;
    std::string text;
  };
  for (const auto& [host, port, text] :
       {Case{"::1", 0, "[::1]:3306"}, Case{"", 0, "127.0.0.1:3306"},
        Case{"db.example.com", 3307, "db.example.com:3307"}, Case{"fe80::1%eth0", 33060, "[fe80::1%eth0]:33060"}}) {
    Config cfg;
    cfg.host = host;
    cfg.port = port;
    EXPECT_EQ(MysqlAddress(cfg).text, text);
  }
}

TEST(MySQLConfigTest, TLSModes) {
  using Use = MySQLTLS::Use;
  struct Case {
    std::string mode;
    bool tunnelled;
    Use use;
    TLSVerify verify;
  };
  // Only an empty mode looks at the tunnel: preferred on a direct connection, off inside a tunnel.
  // A mode that is spelled out wins, so "prefer" and "require" mean the same with and without one.
  // verify-ca is treated like verify-full, including the server name. Letter case and surrounding
  // blanks do not matter.
  const Case cases[] = {
      {"", false, Use::kPreferred, TLSVerify::kNone},
      {"", true, Use::kOff, TLSVerify::kNone},
      {"prefer", true, Use::kPreferred, TLSVerify::kNone},
      {"allow", false, Use::kPreferred, TLSVerify::kNone},
      {"disable", false, Use::kOff, TLSVerify::kNone},
      {"require", false, Use::kRequired, TLSVerify::kNone},
      {"require", true, Use::kRequired, TLSVerify::kNone},
      {"verify-ca", false, Use::kRequired, TLSVerify::kFull},
      {"verify-full", false, Use::kRequired, TLSVerify::kFull},
      {" Verify-Full ", false, Use::kRequired, TLSVerify::kFull},
      {"DISABLE", false, Use::kOff, TLSVerify::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.mode + "'" + (c.tunnelled ? " tunnelled" : ""));
    Config cfg;
    cfg.host = "db.example.com";
    cfg.ssl_mode = c.mode;
    auto tls = MysqlTLSFor(cfg, c.tunnelled);
    ASSERT_TRUE(tls) << tls.error().Message();
    EXPECT_EQ(tls->use, c.use);
    EXPECT_EQ(tls->verify, c.verify);
    // Full verification needs both the roots to check the certificate against and the host name it
    // must match.
    if (c.verify == TLSVerify::kFull) {
      EXPECT_EQ(tls->ca_file, SystemRootsFile());
      EXPECT_EQ(tls->server_name, "db.example.com");
    }
  }
  // Near misses such as "required" for "require" are refused with the mode quoted in the message;
  // they do not fall back to a default.
  for (std::string bad : {"verify_full", "required", "true", "off"}) {
    Config cfg;
    cfg.ssl_mode = bad;
    auto tls = MysqlTLSFor(cfg, false);
    ASSERT_FALSE(tls) << bad;
    EXPECT_NE(tls.error().Message().find("unknown SSL mode \"" + bad + "\""), std::string::npos);
  }
}

TEST(MySQLConfigTest, InterpolatedArguments) {
  // The handle is never connected: building the statement text needs no server.
  MYSQL* m = mysql_init(nullptr);
  struct Case {
    std::string sql;
    Args args;
    std::string want;  // "!" + part of the error when it fails
  };
  // Only a question mark outside quotes, backticks and comments takes an argument. The third case
  // has six of them and two arguments: the first becomes NULL, the one after `c?` becomes 1 for
  // true, and the other four stay. Inside double quotes an escaped quote does not end the string.
  // Bytes are written as a hex literal, and 120000 microseconds as .120000. Too few and too many
  // arguments are both errors.
  const Case cases[] = {
      {"SELECT ?", {}, "SELECT ?"},
      {"WHERE a = ? AND b = ?", {std::string("it's"), int64_t{-4}}, "WHERE a = 'it\\'s' AND b = -4"},
      {"WHERE a = ? -- ?\n AND b = '?' AND `c?` = ? # ?",
       {std::monostate{}, true},
       "WHERE a = NULL -- ?\n AND b = '?' AND `c?` = 1 # ?"},
      {"/* ? */ SELECT ?, \"?\\\"?\"", {Bytes{"\x01\xff"}}, "/* ? */ SELECT X'01ff', \"?\\\"?\""},
      {"SELECT ?", {DateTime{2024, 2, 29, 13, 5, 9, 120000}}, "SELECT '2024-02-29 13:05:09.120000'"},
      {"SELECT ?, ?", {int64_t{1}}, "!expected more than 1 arguments"},
      {"SELECT ?", {int64_t{1}, int64_t{2}}, "!expected 1 arguments, got 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto out = InterpolateMySQL(m, c.sql, c.args);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(out);
      EXPECT_NE(out.error().Message().find(c.want.substr(1)), std::string::npos) << out.error().Message();
    } else {
      ASSERT_TRUE(out) << out.error().Message();
      EXPECT_EQ(*out, c.want);
    }
  }
  mysql_close(m);
}

}  // namespace
}  // namespace brume::db
