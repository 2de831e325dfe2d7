// Database search and schema overview through the bridge, as the interface calls them: the
// answers' JSON, a blank query answered without a session, and nothing in the SQL log.
#include <gtest/gtest.h>

#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

// The seed gives each table one matching row, so every expected count and preview below follows
// from two customers and orders rows.
TEST(ClientSearch, SearchAndOverviewAsJson) {
  ClientRoot root;
  // The view repeats the rows of customers: if views were scanned too, tablesScanned would be 3
  // and the address would be found twice.
  db::Config cfg = PgDatabase(R"(
    CREATE TABLE customers (id int PRIMARY KEY, email text);
    CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES customers, note text);
    CREATE VIEW shown AS SELECT * FROM customers;
    INSERT INTO customers VALUES (1, 'ada@example.com');
    INSERT INTO orders VALUES (7, 1, 'call Ada first');)");
  std::string key = root.Connect(cfg, "shop");
  // Taken after Connect, so the comparison further down covers the entries added by the search and
  // the overview and nothing earlier.
  size_t logged = root.Log().size();

  auto found = root.Call("SearchDatabase", {key, cfg.database, "ADA", 0});
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ((*found)["tablesScanned"], 2);
  EXPECT_EQ((*found)["truncated"], false);
  ASSERT_EQ((*found)["hits"].size(), 2u);
  EXPECT_EQ((*found)["hits"][0], (Json{{"schema", "public"},
                                       {"table", "customers"},
                                       {"column", "email"},
                                       {"value", "ada@example.com"},
                                       {"rowPreview", "id: 1"},
                                       {"whereClause", "\"id\" = '1'"}}));
  // The preview lists the row's other columns: note, where the text was found, is left out, as
  // email is in the first hit.
  EXPECT_EQ((*found)["hits"][1]["rowPreview"], "id: 7 · customer_id: 1");

  auto overview = root.Call("GetDatabaseSchema", {key, cfg.database});
  ASSERT_TRUE(overview) << overview.error().Message();
  ASSERT_EQ(overview->size(), 2u);
  EXPECT_EQ((*overview)[1]["name"], "orders");
  EXPECT_EQ((*overview)[1]["foreignKeys"][0]["refTable"], "customers");
  EXPECT_EQ(root.Log().size(), logged);  // read only, and not logged

  // The unknown key causes no error here because the text is blank. The same key with "ada" fails
  // below, so the blank check has to come before the session lookup.
  auto blank = root.Call("SearchDatabase", {"no-such-session", "", "  ", 5});
  ASSERT_TRUE(blank) << blank.error().Message();
  EXPECT_EQ(
      *blank,
      (Json{{"hits", Json::array()}, {"limitedTables", Json::array()}, {"tablesScanned", 0}, {"truncated", false}}));
  auto missing = root.Call("SearchDatabase", {"no-such-session", "", "ada", 5});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "not connected");
}

}  // namespace
}  // namespace brume::servicestest
