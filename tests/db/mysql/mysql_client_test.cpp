// The MySQL-family client against a real MariaDB 10.11 server: browsing, pages and counts,
// structure, completion, execution and the write transaction.
#include <atomic>
#include <set>
#include <thread>

#include "db/mysql/mysql_catalog.h"
#include "db/mysql_fixture.h"
#include "support/wait.h"

namespace brume::db::mysqltest {
namespace {

Context Bg() { return Context::Background(); }

// Joins name and type into one string such as "big:table", so that a single vector comparison
// checks names, kinds and order together.
std::vector<std::string> Names(const std::vector<TableInfo>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) out.push_back(t.name + ":" + t.type);
  return out;
}

// The fixture's kShop schema is checked as one exact list, so a table that another test leaves
// behind there would fail this one.
TEST_F(MySQLTest, BrowsesDatabasesAndTables) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Kind(), "mariadb");
  EXPECT_EQ(client->Database(), kShop);
  auto dbs = client->ListDatabases(Bg());
  ASSERT_TRUE(dbs) << dbs.error().Message();
  // Only membership is checked, so further databases on the server do not matter.
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), kShop), dbs->end());
  EXPECT_NE(std::find(dbs->begin(), dbs->end(), "information_schema"), dbs->end());

  auto tables = client->ListTables(Bg());
  ASSERT_TRUE(tables) << tables.error().Message();
  // In the server's collation order.
  EXPECT_EQ(Names(*tables),
            (std::vector<std::string>{"big:table", "blobs:table", "customers:table", "customer_names:view",
                                      "logbook:table", "odd'na\\me:table", "order_lines:table"}));
  for (const auto& t : *tables) EXPECT_EQ(t.schema, kShop);
  auto big = std::find_if(tables->begin(), tables->end(), [](const TableInfo& t) { return t.name == "big"; });
  // Row counts in the catalogue are estimates for engines such as InnoDB, so the check asks for a
  // positive number and not for the exact 450 rows.
  EXPECT_GT(big->rowEstimate, 0);

  EXPECT_TRUE(client->Ping(Bg()));
  EXPECT_NE(client->ServerVersion().find("MariaDB"), std::string::npos);
  EXPECT_TRUE(client->InsertReturning()) << "MariaDB 10.11 has INSERT ... RETURNING";
  // The counterpart under the other sql_mode is in NoBackslashEscapesModeIsFollowed.
  EXPECT_FALSE(client->GetDialect().no_backslash_escapes);
}

// Without a selected database DATABASE() is NULL and a comparison with it matches no row, so the
// lists come back empty and not as errors. A request that names its schema does not depend on the
// selected database.
TEST_F(MySQLTest, WithoutDatabaseNothingIsListedButQualifiedTablesWork) {
  Config cfg = Cfg("");
  cfg.kind = "";  // the kind defaults to mysql
  auto client = Open(cfg);
  ASSERT_TRUE(client);
  // The server is still MariaDB here, so Kind() follows the configuration and not what the server
  // reports.
  EXPECT_EQ(client->Kind(), "mysql");
  auto tables = client->ListTables(Bg());
  ASSERT_TRUE(tables) << tables.error().Message();
  EXPECT_TRUE(tables->empty());
  auto completion = client->Completion(Bg());
  ASSERT_TRUE(completion) << completion.error().Message();
  EXPECT_EQ(completion->defaultSchema, "");
  EXPECT_TRUE(completion->schemas.empty());

  auto page = client->TableData(Bg(), {.schema = kShop, .table = "customers"});
  ASSERT_TRUE(page) << page.error().Message();
  // The statement shows what an unsorted request gets: the schema is put before the table name,
  // the primary key gives the order, and the page holds 200 rows from offset 0.
  EXPECT_EQ(page->sql, "SELECT * FROM `brume_shop`.`customers` ORDER BY `id` ASC LIMIT 200 OFFSET 0");
  EXPECT_EQ(page->rows.size(), 3u);
  EXPECT_EQ(page->primaryKey, std::vector<std::string>{"id"});
}

// Pages of a sort with many equal values see every row once: the key breaks the ties; a
// table without a key but with a NOT NULL unique index uses that; one without says so.
TEST_F(MySQLTest, SortedPagesSeeEveryRowOnce) {
  // Each score from 0 to 6 is shared by 857 or 858 of the 6000 rows, more than either page size
  // used below. Pages therefore end in the middle of equal scores, where an order by score alone
  // would let the server repeat or skip rows.
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  auto run = [&](std::string_view sql) {
    auto r = client->Execute(Bg(), sql, 10);
    ASSERT_TRUE(r) << r.error().Message();
    for (const auto& one : *r) ASSERT_EQ(one.error, "") << one.statement;
  };
  // In pages_uniq the unique index on n is declared first, but n may be NULL, and a unique index
  // admits many NULLs, so n cannot break ties. Only u is both unique and NOT NULL, which shows
  // that the choice is not simply the first unique index. The seq_1_to_N tables come from
  // MariaDB's sequence engine.
  run("CREATE TABLE pages_scores (id INT PRIMARY KEY, score INT NOT NULL, pad VARCHAR(60));"
      "INSERT INTO pages_scores SELECT seq, seq % 7, REPEAT('x', seq % 50) FROM seq_1_to_6000;"
      "CREATE TABLE pages_uniq (u INT NOT NULL, n INT, score INT, UNIQUE KEY (n), UNIQUE KEY (u));"
      "INSERT INTO pages_uniq SELECT seq, seq, seq % 3 FROM seq_1_to_50;"
      "CREATE TABLE pages_loose (score INT);"
      "INSERT INTO pages_loose SELECT seq % 3 FROM seq_1_to_50");
  // The destructor also runs when an ASSERT leaves the test early. The guard is declared after
  // client and so is destroyed before it, while the raw pointer is still valid. Leftover tables
  // would upset the exact table list in BrowsesDatabasesAndTables.
  struct Drop {
    SqlClient* c;
    ~Drop() { (void)c->Execute(Bg(), "DROP TABLE pages_scores, pages_uniq, pages_loose", 1); }
  } drop{client.get()};

  // The two sizes end the loop in different ways. 500 divides 6000, so twelve full pages are
  // followed by an empty one; 733 gives eight full pages (5864 rows) and a last one of 136.
  for (int size : {500, 733}) {
    std::set<std::string> seen;
    size_t rows = 0;
    for (int page = 0;; page++) {
      auto data = client->TableData(
          Bg(), {.table = "pages_scores", .page = page, .page_size = size, .sort = {{"score", false}}});
      ASSERT_TRUE(data) << data.error().Message();
      EXPECT_TRUE(data->stableOrder);
      // Column 0 is the id, which is unique, so the set counts distinct rows.
      for (const auto& row : data->rows) seen.insert(*row[0]);
      rows += data->rows.size();
      if (static_cast<int>(data->rows.size()) < size) break;
    }
    EXPECT_EQ(rows, 6000u);
    // The row count alone would miss a repeated row that makes up for a skipped one; the number of
    // distinct ids shows it.
    EXPECT_EQ(seen.size(), 6000u) << size << ": rows repeated or skipped";
  }
  // The expected statement shows which column follows score as the tie-breaker, and stable is the
  // flag the page must report with it: false for pages_loose, which has no unique column to add.
  struct Case {
    std::string table;
    std::string sql;
    bool stable;
  } cases[] = {
      {"pages_scores", "SELECT * FROM `pages_scores` ORDER BY `score` ASC, `id` ASC LIMIT 5 OFFSET 0", true},
      {"pages_uniq", "SELECT * FROM `pages_uniq` ORDER BY `score` ASC, `u` ASC LIMIT 5 OFFSET 0", true},
      {"pages_loose", "SELECT * FROM `pages_loose` ORDER BY `score` ASC LIMIT 5 OFFSET 0", false},
  };
  for (const auto& c : cases) {
    auto data = client->TableData(Bg(), {.table = c.table, .page_size = 5, .sort = {{"score", false}}});
    ASSERT_TRUE(data) << data.error().Message();
    EXPECT_EQ(data->sql, c.sql);
    EXPECT_EQ(data->stableOrder, c.stable) << c.table;
  }
}

// The server ends a pooled connection while it waits (KILL): the next page works on a new
// connection instead of failing with "server has gone away".
TEST_F(MySQLTest, ReadsSurviveAPooledConnectionEndedByTheServer) {
  // Two clients are needed: admin has its own pool, so it can end the other client's connection
  // and go on polling the process list.
  auto client = Open(Cfg());
  auto admin = Open(Cfg());
  ASSERT_TRUE(client && admin);
  // This page makes the client open a connection, which then goes back to the pool for the steps
  // below.
  ASSERT_TRUE(client->TableData(Bg(), {.table = "customers"}));
  auto id = client->DB().QueryRow(Bg(), "SELECT CONNECTION_ID()");
  ASSERT_TRUE(id && *id) << (id ? "no row" : id.error().Message());
  const std::string pooled = *(**id)[0];
  // With exactly one idle connection, the id read above must be the one the next page would pick
  // up. With more, the page could pass on a live connection and prove nothing.
  ASSERT_EQ(client->Pool().IdleCount(), 1);
  // A failed query gives "?" and not "0", so that an error is not taken for the end of the
  // connection.
  auto listed = [&] {
    auto r = admin->DB().QueryRow(Bg(), "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + pooled);
    return r && *r ? (**r)[0].value_or("?") : "?";
  };
  ASSERT_TRUE(admin->DB().Exec(Bg(), "KILL " + pooled));
  // KILL may return before the server has finished ending the connection, so the test polls: up to
  // 2000 tries with 10 ms between them, at least 20 s in all.
  for (int i = 0; i < 2000 && listed() != "0"; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(listed(), "0") << "the server still lists the ended connection";

  auto page = client->TableData(Bg(), {.table = "customers"});
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 3u);
}

// Binary columns show their bytes as hex, whatever the bytes are.
TEST_F(MySQLTest, BinaryColumnsShowAsHex) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  auto r = client->Execute(Bg(),
                           "SELECT CAST(X'00' AS BINARY(1)) AS b, X'0102' AS v, CAST('A' AS BINARY) AS a, "
                           "CAST(X'41' AS CHAR) AS t",
                           10);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  ASSERT_EQ((*r)[0].error, "");
  // The column's type decides, not its content: the byte 0x41 shows as hex when it is cast to
  // BINARY and as "A" when it is cast to CHAR.
  EXPECT_EQ((*r)[0].rows.at(0), (Row{"0x00", "0x0102", "0x41", "A"}));
}

TEST_F(MySQLTest, PagesAndCounts) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  // An empty first means that no row is expected.
  struct Case {
    TableDataRequest request;
    size_t rows;
    int64_t total;
    bool exact;
    std::string first;
  };
  // Pages count from 0: page 2 of 200 starts at offset 400, so its first id is 401 and 50 of the
  // 450 rows are left. A negative page becomes page 0 and a size of 0 becomes 200. The filter id >
  // 100 leaves 450 - 100 = 350 rows, and the descending sort puts 450 first.
  const Case cases[] = {
      // A short first page is its own total; a full one is counted (bounded on the server).
      {{.table = "customers"}, 3, 3, true, "1"},
      {{.table = "big", .page = 0, .page_size = 200}, 200, 450, true, "1"},
      {{.table = "big", .page = 2, .page_size = 200}, 50, 450, true, "401"},
      {{.table = "big", .page = -3, .page_size = 0}, 200, 450, true, "1"},
      {{.table = "big", .page_size = 100, .sort = {{"id", true}}, .where = " id > 100 "}, 100, 350, true, "450"},
      {{.table = "big", .page_size = 10, .where = "id < 0"}, 0, 0, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.table + " page " + std::to_string(c.request.page) + " where " + c.request.where);
    auto page = client->TableData(Bg(), c.request);
    ASSERT_TRUE(page) << page.error().Message();
    EXPECT_EQ(page->rows.size(), c.rows);
    EXPECT_EQ(page->total, c.total);
    EXPECT_EQ(page->totalExact, c.exact);
    // at(0) throws on a page without rows, so the first cell is checked only where one is
    // expected.
    if (!c.first.empty()) {
      EXPECT_EQ(page->rows.at(0).at(0), c.first);
    }
    // Columns are described even when no row matches, as in the id < 0 case. The check is an
    // ASSERT because columns[0] is read next.
    ASSERT_FALSE(page->columns.empty());
    EXPECT_EQ(page->columns[0].name, "id");
    EXPECT_EQ(page->columns[0].type, "int(11)");
    EXPECT_TRUE(page->columns[0].primaryKey);
    EXPECT_TRUE(page->editable);
  }
  auto page = client->TableData(Bg(), {.table = "big", .page = 1, .page_size = 50, .sort = {{"id", true}}});
  ASSERT_TRUE(page);
  // The offset is page times size, 1 * 50. The sort is already by the key, so the key is not
  // appended a second time as a tie-breaker.
  EXPECT_EQ(page->sql, "SELECT * FROM `big` ORDER BY `id` DESC LIMIT 50 OFFSET 50");

  auto missing = client->TableData(Bg(), {.table = "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "table nope not found");
}

// The page itself needs only ten matching rows, about 0.5 s when read in key order, so it is
// complete although the count is not.
TEST_F(MySQLTest, SlowCountStopsOnTheServer) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  // 450 rows x 50 ms: the count would take 22.5 s; the server stops it at 2 s.
  auto start = Clock::now();
  auto page = client->TableData(Bg(), {.table = "big", .page_size = 10, .where = "SLEEP(0.05) = 0"});
  auto took = Clock::now() - start;
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->rows.size(), 10u);
  // A count that was cut short makes the total unknown, reported as -1 and not exact; it does not
  // fail the page.
  EXPECT_EQ(page->total, -1);
  EXPECT_FALSE(page->totalExact);
  EXPECT_LT(took, std::chrono::seconds(15));
  // The search text occurs in this statement too, so the statement leaves out its own connection;
  // otherwise the count could never reach 0.
  auto counting = [&] {
    return Admin(Server(),
                 "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(0.05)%' "
                 "AND ID <> CONNECTION_ID()");
  };
  EXPECT_TRUE(testing::WaitUntil([&] { return counting() == "0"; })) << counting() << " counts still running";
}

TEST_F(MySQLTest, StructureOfTablesAndViews) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  auto s = client->TableStructure(Bg(), "", "customers");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->type, "table");
  // The schema is returned as it was asked for: empty stays empty, even though the table was found
  // in the connection's database.
  EXPECT_EQ(s->schema, "");
  ASSERT_EQ(s->columns.size(), 5u);
  const ColumnInfo& id = s->columns[0];
  EXPECT_EQ(id.position, 1);
  EXPECT_EQ(id.type, "int(11)");
  EXPECT_TRUE(id.primaryKey);
  EXPECT_TRUE(id.autoIncrement);
  EXPECT_FALSE(id.nullable);
  EXPECT_EQ(id.comment, "customer id");
  // No default is nullopt, which keeps it apart from a default that is an empty string.
  EXPECT_FALSE(id.default_value.has_value());
  EXPECT_EQ(s->columns[1].type, "varchar(100)");
  EXPECT_TRUE(s->columns[2].nullable);

  // An ASSERT, because the entries are read by position below: the primary key first, then the
  // other indexes.
  ASSERT_EQ(s->indexes.size(), 3u);
  EXPECT_EQ(s->indexes[0].name, "PRIMARY");
  EXPECT_TRUE(s->indexes[0].primary);
  EXPECT_EQ(s->indexes[0].definition, "PRIMARY KEY (`id`)");
  EXPECT_EQ(s->indexes[0].method, "btree");
  EXPECT_EQ(s->indexes[1].definition, "KEY `idx_name` (`name`)");
  EXPECT_FALSE(s->indexes[1].unique);
  EXPECT_EQ(s->indexes[2].definition, "UNIQUE KEY `uq_email` (`email`)");
  EXPECT_TRUE(s->indexes[2].unique);
  EXPECT_TRUE(s->foreignKeys.empty());

  ASSERT_TRUE(s->info.has_value());
  EXPECT_EQ(s->info->engine, "InnoDB");
  EXPECT_EQ(s->info->collation, "utf8mb4_unicode_ci");
  EXPECT_EQ(s->info->charset, "utf8mb4");
  EXPECT_EQ(s->info->comment, "people");
  // This is the next value to be handed out: with the three customers numbered 1 to 3 it is 4.
  EXPECT_EQ(s->info->autoIncrement, 4);
  EXPECT_GE(s->info->dataBytes, 0);
  EXPECT_EQ(s->info->totalBytes, s->info->dataBytes + s->info->indexBytes);
  // A time in the form "2024-05-01 10:00:00" has 19 characters.
  EXPECT_EQ(s->info->createdAt.size(), 19u);
  EXPECT_TRUE(s->ddl.starts_with("CREATE TABLE `customers`")) << s->ddl;
  // The server's SHOW CREATE TABLE text has no terminator; the semicolon and the newline are added
  // by the client.
  EXPECT_TRUE(s->ddl.ends_with("COMMENT='people';\n")) << s->ddl;
  ASSERT_TRUE(s->triggers.has_value());

  // A composite key follows the index order, not the column order.
  auto lines = client->TableStructure(Bg(), kShop, "order_lines");
  ASSERT_TRUE(lines) << lines.error().Message();
  EXPECT_EQ(lines->indexes[0].definition, "PRIMARY KEY (`order_id`, `line`)");
  ASSERT_EQ(lines->foreignKeys.size(), 1u);
  const ForeignKey& fk = lines->foreignKeys[0];
  EXPECT_EQ(fk.name, "fk_customer");
  EXPECT_EQ(fk.columns, std::vector<std::string>{"customer_id"});
  EXPECT_EQ(fk.refSchema, kShop);
  EXPECT_EQ(fk.refTable, "customers");
  EXPECT_EQ(fk.refColumns, std::vector<std::string>{"id"});
  EXPECT_EQ(fk.onDelete, "CASCADE");
  EXPECT_EQ(fk.onUpdate, "RESTRICT");
  // PrimaryKey must give the same order as the index definition above, here with the schema left
  // empty.
  auto key = client->PrimaryKey(Bg(), "", "order_lines");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (std::vector<std::string>{"order_id", "line"}));

  auto view = client->TableStructure(Bg(), "", "customer_names");
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->type, "view");
  // The server writes clauses such as ALGORITHM and DEFINER between CREATE and VIEW, so the test
  // looks for the later part of the text and not for its start.
  EXPECT_NE(view->ddl.find("VIEW `customer_names`"), std::string::npos) << view->ddl;
  EXPECT_TRUE(view->indexes.empty());

  // Names with a quote and a backslash reach the server intact.
  auto odd = client->TableStructure(Bg(), "", "odd'na\\me");
  ASSERT_TRUE(odd) << odd.error().Message();
  EXPECT_EQ(odd->columns.size(), 2u);

  auto missing = client->TableStructure(Bg(), "", "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "table nope not found");
}

// Completion maps schema to table to column names in column order, and views are included. Only
// the connection's own database is listed, hence one schema.
TEST_F(MySQLTest, CompletionAndTransactional) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  auto c = client->Completion(Bg());
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->defaultSchema, kShop);
  ASSERT_EQ(c->schemas.size(), 1u);
  EXPECT_EQ(c->schemas.at(kShop).at("customers"), (std::vector<std::string>{"id", "name", "email", "note", "created"}));
  EXPECT_EQ(c->schemas.at(kShop).at("customer_names"), (std::vector<std::string>{"id", "name"}));

  struct Case {
    std::string table;
    bool transactional;
  };
  // A view answers false, like logbook, although its rows come from a table that answers true.
  for (const auto& [table, want] : {Case{"customers", true}, Case{"logbook", false}, Case{"customer_names", false}}) {
    auto t = client->Transactional(Bg(), "", table);
    ASSERT_TRUE(t) << table << ": " << t.error().Message();
    EXPECT_EQ(*t, want) << table;
  }
  // An unknown table is an error and not a plain false, so a caller can tell the two apart.
  EXPECT_FALSE(client->Transactional(Bg(), "", "nope"));
}

TEST_F(MySQLTest, ExecuteReportsMatchedRowsAndValuesAsText) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  // Matched, not changed: the capture of writes relies on it.
  auto r = client->Execute(Bg(), "UPDATE customers SET name = name WHERE id IN (1, 2)", 100);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].error, "");
  // Setting name to itself changes nothing, so a count of changed rows would be 0; the expected 2
  // is the number of rows the WHERE clause matched.
  EXPECT_EQ((*r)[0].rowsAffected, 2);
  EXPECT_EQ((*r)[0].command, "UPDATE");

  // A script stops at its first failing statement: of the three, the first has rows, the second
  // carries the error and the third has no entry at all. The call as a whole still succeeds, so
  // callers must look at the error of each result.
  r = client->Execute(Bg(), "SELECT * FROM blobs ORDER BY id; SELECT nope FROM blobs; SELECT 3", 100);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  // rows and first refer into r, so they may be used only until r is assigned again below.
  const QueryResult& rows = (*r)[0];
  ASSERT_EQ(rows.rows.size(), 2u);
  const Row& first = rows.rows[0];
  EXPECT_EQ(first[1], "0x00ff10");
  EXPECT_EQ(first[2], "2024-01-02 03:04:05.120");
  EXPECT_EQ(first[3], "2024-02-29");
  EXPECT_EQ(first[4], "12.50");
  // The largest unsigned 64-bit value does not fit a signed integer; as text it arrives complete.
  // In the same way the decimal above keeps its trailing zero.
  EXPECT_EQ(first[6], "18446744073709551615");
  EXPECT_EQ(rows.rows[1][1], "0x706c61696e") << "binary bytes show as hex, also when they read as text";
  // SQL NULL is an empty optional, not a text.
  EXPECT_FALSE(rows.rows[1][2].has_value());
  ASSERT_TRUE(rows.columns.has_value());
  EXPECT_EQ((*rows.columns)[1].type, "varbinary");
  EXPECT_EQ((*rows.columns)[2].type, "datetime");
  // Types of result columns are worded differently from the catalogue, which says "bigint
  // unsigned" for such a column.
  EXPECT_EQ((*rows.columns)[6].type, "unsigned bigint");
  EXPECT_FALSE((*rows.columns)[0].nullable);
  EXPECT_TRUE((*rows.columns)[1].nullable);
  EXPECT_NE((*r)[1].error.find("Unknown column 'nope'"), std::string::npos) << (*r)[1].error;

  // Row limits: exactly the limit is not truncated, one more row is.
  r = client->Execute(Bg(), "SELECT id FROM big WHERE id <= 5; SELECT id FROM big WHERE id <= 6", 5);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)[0].truncated);
  EXPECT_TRUE((*r)[1].truncated);
  // Six rows match but five are kept, and for a SELECT rowsAffected counts the kept ones.
  EXPECT_EQ((*r)[1].rowsAffected, 5);
  // The connection stays usable after an abandoned result.
  r = client->Execute(Bg(), "SELECT COUNT(*) FROM big", 0);
  ASSERT_TRUE(r);
  // The row still arrives with a limit of 0, so 0 does not mean "no rows".
  EXPECT_EQ((*r)[0].rows.at(0).at(0), "450");

  // Both comment styles, -- and #, count as empty. A script without any statement fails as a whole
  // and does not give an empty list.
  auto empty = client->Execute(Bg(), "-- nothing\n# nothing", 10);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "nothing to execute");
}

// The transaction is rolled back at the end, so the customers table keeps the three rows that
// other tests count on.
TEST_F(MySQLTest, WriteTransactionAndLastInsertID) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  auto tx = client->BeginWrite(Bg());
  ASSERT_TRUE(tx) << tx.error().Message();
  QueryResult ins = (*tx)->Run(Bg(), "INSERT INTO customers (name) VALUES ('Temp')", 10);
  EXPECT_EQ(ins.error, "");
  EXPECT_EQ(ins.rowsAffected, 1);
  // The server keeps the last insert id per connection, so it is asked through the open
  // transaction, on the connection that did the insert.
  auto id = client->LastInsertID(Bg(), **tx);
  ASSERT_TRUE(id) << id.error().Message();
  // A rollback does not give back an auto-increment value, so a repeated run gets a higher id than
  // 4; an exact check would hold only once.
  EXPECT_GE(*id, 4);
  auto seen = (*tx)->Query(Bg(), "SELECT COUNT(*) FROM customers");
  ASSERT_TRUE(seen);
  // Inside the transaction its own insert is visible: three rows and the new one.
  EXPECT_EQ(seen->rows.at(0).at(0), "4");
  ASSERT_TRUE((*tx)->Rollback(Bg()));
  // Asked outside the transaction, after the rollback.
  EXPECT_EQ(Admin(Server(), "SELECT COUNT(*) FROM brume_shop.customers"), "3");
}

// Ten statements start together against a limit of six. Each sleeps 0.4 s, long enough for the
// watcher, which samples every 5 ms, to see the pool at its peak.
TEST_F(MySQLTest, PoolOpensAtMostSixConnections) {
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  std::atomic<int> most{0};
  std::atomic<bool> done{false};
  // Only this thread writes most, so the separate load and store in the max cannot lose an update.
  std::thread watch([&] {
    while (!done) {
      most = std::max(most.load(), client->Pool().OpenCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  std::vector<std::thread> workers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; i++) {
    workers.emplace_back([&] {
      auto r = client->Execute(Bg(), "SELECT SLEEP(0.4)", 1);
      // A failed statement leaves the call itself successful, so its error text is checked as
      // well.
      if (r && (*r)[0].error.empty()) ok++;
    });
  }
  for (auto& w : workers) w.join();
  // The watcher runs until all workers are finished and is joined before most is read, so the
  // value is final.
  done = true;
  watch.join();
  EXPECT_EQ(ok, 10);
  // Exactly six: fewer would mean that the pool holds statements back too early, more that the
  // limit is not kept.
  EXPECT_EQ(most, 6);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(800)) << "ten sleeps on six connections take two rounds";
  // Three stay open for the next requests.
  EXPECT_EQ(client->Pool().IdleCount(), 3);
  EXPECT_EQ(client->Pool().OpenCount(), 3);
}

// A session takes over the global sql_mode when it connects, so each client here is opened after
// the change it is meant to see. The block closes the first client before the mode is put back.
TEST_F(MySQLTest, NoBackslashEscapesModeIsFollowed) {
  // The old value is kept so that it can be restored as it was; CONCAT adds the new mode to those
  // already set.
  std::string mode = Admin(Server(), "SELECT @@GLOBAL.sql_mode");
  Admin(Server(), "SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
  {
    auto client = Open(Cfg());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->GetDialect().no_backslash_escapes);
    // A value with a backslash and a quote, written by the client's own statements, reads
    // back unchanged; so does a table whose name holds both.
    ChangeSet changes{.table = "odd'na\\me", .primaryKey = {"id"}, .inserts = {{{"id", "7"}, {"v", "a\\'b\\n"}}}};
    // BuildChanges only returns statement text. Running that text through Execute lets the server
    // judge the quoting, which must follow the mode: here a backslash inside a string is an
    // ordinary character.
    auto statements = client->BuildChanges(changes);
    ASSERT_TRUE(statements) << statements.error().Message();
    auto r = client->Execute(Bg(), (*statements)[0], 10);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].error, "");
    auto back = client->TableData(Bg(), {.table = "odd'na\\me"});
    ASSERT_TRUE(back) << back.error().Message();
    ASSERT_EQ(back->rows.size(), 1u);
    // The value is six characters long: a, backslash, quote, b, backslash, n. The last two must
    // not turn into a newline.
    EXPECT_EQ(back->rows[0][1], "a\\'b\\n");
    auto s = client->TableStructure(Bg(), "", "odd'na\\me");
    EXPECT_TRUE(s) << s.error().Message();
  }
  // The inserted row is deleted too: a later run would otherwise meet the same id again, and the
  // check for a single row would fail.
  Admin(Server(), "SET GLOBAL sql_mode = '" + mode + "'; DELETE FROM brume_shop.`odd'na\\me`");
  auto client = Open(Cfg());
  ASSERT_TRUE(client);
  // A new client reads the restored mode, so the setting belongs to the client and is found out
  // when it opens.
  EXPECT_FALSE(client->GetDialect().no_backslash_escapes);
}

// Bad credentials show when the client is opened, not at its first query, and the server's own
// words stay in the message.
TEST_F(MySQLTest, WrongPasswordIsRefused) {
  Config cfg = Cfg();
  cfg.password = "wrong";
  auto client = OpenMySQL(Bg(), nullptr, cfg);
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().Message().find("Access denied"), std::string::npos) << client.error().Message();
}

}  // namespace
}  // namespace brume::db::mysqltest
