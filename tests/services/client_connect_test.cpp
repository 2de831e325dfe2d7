// Connecting, browsing and running SQL through the bound methods, against a real PostgreSQL
// server and real SQLite files, with the SQL log, its events and the history checked.
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

using testing::PostgresServer;

// The tests count on these numbers: 30 items priced at id times 1.5, so item 1 costs 1.5 and item
// 2 costs 3.0. nokey has no primary key and starts empty, and sales.orders refers to a table in
// another schema.
constexpr const char* kShop = R"(
  CREATE TABLE items (id int PRIMARY KEY, name text, price numeric);
  INSERT INTO items SELECT g, 'item ' || g, g * 1.5 FROM generate_series(1, 30) g;
  CREATE TABLE nokey (v text);
  CREATE SCHEMA sales;
  CREATE TABLE sales.orders (id int PRIMARY KEY, item int REFERENCES items(id));
)";

// A file database needs only its kind and path; host, user and password keep their defaults.
db::Config SQLiteFile(const ClientRoot& root, std::string_view name) {
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = root.NewFile(name);
  return cfg;
}

// Entries of the log whose source is one of the words.
std::vector<Json> LogOf(ClientRoot& root, std::string_view source) {
  // The source must match exactly, and the entries stay in the order of the log.
  std::vector<Json> out;
  for (const Json& e : root.Log()) {
    if (e["source"] == source) out.push_back(e);
  }
  return out;
}

TEST(Connect, SavedPostgresAndSQLite) {
  ClientRoot root;
  db::Config pg = PgDatabase(kShop);
  std::string id = root.Save(pg, "Shop PG", "staging");
  auto info = root.Call("Connect", {"saved", id});
  ASSERT_TRUE(info) << info.error().Message();
  // The session key is built from the saved connection's id, and the later calls name the session
  // by it.
  EXPECT_EQ((*info)["key"], "conn:" + id);
  EXPECT_EQ((*info)["name"], "Shop PG");
  EXPECT_EQ((*info)["env"], "staging");
  EXPECT_EQ((*info)["kind"], "postgres");
  EXPECT_EQ((*info)["database"], pg.database);
  EXPECT_EQ((*info)["source"], "saved");
  EXPECT_EQ((*info)["sourceId"], id);
  EXPECT_EQ((*info)["serverVersion"], "") << "PostgreSQL sessions report none";
  EXPECT_EQ((*info)["backslashEscapes"], false);
  // The server is shared and lists other databases as well, so only the presence of this one is
  // checked.
  auto names = (*info)["databases"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), pg.database), names.end());

  std::string lite_id = root.Save(SQLiteFile(root, "shop.sqlite"), "Shop file");
  auto lite = root.Call("Connect", {"saved", lite_id});
  ASSERT_TRUE(lite) << lite.error().Message();
  EXPECT_EQ((*lite)["kind"], "sqlite");
  EXPECT_EQ((*lite)["serverVersion"], "") << "SQLite clients report none";
  EXPECT_TRUE((*lite)["databases"].is_array());

  // Connecting the file leaves the PostgreSQL session in place: two connections, two keys.
  auto keys = root.Sessions().Keys();
  EXPECT_EQ(keys.size(), 2u);
  ASSERT_TRUE(root.Call("Disconnect", {"conn:" + id}));
  ASSERT_TRUE(root.Call("Disconnect", {"conn:nothing"})) << "no session is not an error";
  // The key was valid a moment ago, so this shows that Disconnect really removed the session.
  auto tables = root.Call("ListTables", {"conn:" + id, ""});
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().Message(), "not connected");
  EXPECT_TRUE(LogOf(root, "system").empty()) << "a failed lookup logs nothing";
}

// A session reports how its string literals read a backslash, so that the literals the
// interface writes mean what they say.
TEST(Connect, ReportsHowStringsReadBackslashes) {
  ClientRoot root;
  db::Config pg = PgDatabase("");
  // PostgreSQL applies a database's settings to sessions that start afterwards, so this has to run
  // before Connect. With the setting off, a backslash in an ordinary string literal starts an
  // escape.
  PgRun(testing::PostgresServer::Shared().ConnInfo(),
        "ALTER DATABASE " + pg.database + " SET standard_conforming_strings = off");
  auto info = root.Call("Connect", {"saved", root.Save(pg, "Old style")});
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ((*info)["backslashEscapes"], true);
}

TEST(Connect, Failures) {
  ClientRoot root;
  auto unknown = root.Call("Connect", {"cloud", "x"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown source \"cloud\"");

  // The source is a known one this time, so the failure is about the id.
  auto missing = root.Call("Connect", {"saved", "000000000000"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "not found");

  // A stopped local instance: its name in the message.
  store::Instance inst;
  inst.name = "Local PG";
  inst.engine = "postgres";
  inst.version = "15";
  // The instance is only saved, never started. The message is expected to name it, not to be a
  // bare connection error for the port.
  inst.port = 1;
  auto saved = root.Store().SaveInstance(Context(), inst);
  ASSERT_TRUE(saved) << saved.error().Message();
  auto stopped = root.Call("Connect", {"instance", saved->id});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Message(), "Local PG is not running");

  // A server that refuses: the driver's error, and nothing registered.
  db::Config bad = PgDatabase("");
  bad.password = "wrong";
  auto refused = root.Call("Connect", {"saved", root.Save(bad, "bad")});
  ASSERT_FALSE(refused);
  // Only one word is looked for, because the rest of the text is the driver's.
  EXPECT_NE(refused.error().Message().find("password"), std::string::npos) << refused.error().Message();
  // None of the failed attempts so far may leave a session behind.
  EXPECT_TRUE(root.Sessions().Keys().empty());

  // A tunnel that cannot open fails with an SSH message; a SQLite file ignores its SSH settings.
  db::Config tunnelled = PgDatabase("");
  tunnelled.ssh.enabled = true;
  store::Connection c;
  c.name = "tunnel";
  c.kind = "postgres";
  c.host = tunnelled.host;
  c.port = tunnelled.port;
  c.ssh.enabled = true;
  // Names ending in .example are reserved and should not resolve, so the tunnel cannot open. No
  // user or password is set, since the attempt is meant to end before any login.
  c.ssh.host = "bastion.example";
  auto with_ssh = root.Store().SaveConnection(Context(), c);
  ASSERT_TRUE(with_ssh);
  auto ssh = root.Call("Connect", {"saved", with_ssh->id});
  ASSERT_FALSE(ssh);
  EXPECT_NE(ssh.error().Message().find("SSH"), std::string::npos);
  // The SSH settings stay switched on, with the same unreachable host. Connecting can only succeed
  // if a file database skips the tunnel.
  c.kind = "sqlite";
  c.filePath = root.NewFile("ssh.sqlite");
  c.id.clear();
  auto lite = root.Store().SaveConnection(Context(), c);
  ASSERT_TRUE(lite);
  EXPECT_TRUE(root.Call("Connect", {"saved", lite->id}));
}

// Reconnecting replaces the session; a reconnect whose database fails keeps the old one.
TEST(Connect, ReplaceAndFailedReconnect) {
  ClientRoot root;
  db::Config pg = PgDatabase(kShop);
  std::string id = root.Save(pg, "Shop");
  ASSERT_TRUE(root.Call("Connect", {"saved", id}));
  // Holding on to the old session lets the test call it after it was replaced. It also keeps its
  // address in use, so the comparison of pointers below means something.
  auto first = root.Sessions().Session("conn:" + id);
  ASSERT_TRUE(first);
  ASSERT_TRUE(root.Call("Connect", {"saved", id}));
  auto second = root.Sessions().Session("conn:" + id);
  ASSERT_TRUE(second);
  EXPECT_NE(first->get(), second->get());
  // The replaced session closes apart from the Connect call. Waiting for it lets the next call
  // meet a closed session instead of racing with the closing.
  root.Sessions().WaitClosing();
  auto late = (*first)->Client(Context(), "");
  ASSERT_FALSE(late) << "a replaced session opens nothing";
  EXPECT_EQ(late.error().Message(), "not connected");

  store::Connection broken = root.Store().GetConnection(Context(), id).value();
  // The connection is saved under its old id, so the next Connect aims at the same session key.
  // The random ending makes sure that the database does not exist.
  broken.database = "no_such_database_" + NewID();
  ASSERT_TRUE(root.Store().SaveConnection(Context(), broken));
  auto failed = root.Call("Connect", {"saved", id});
  ASSERT_FALSE(failed);
  auto still = root.Sessions().Session("conn:" + id);
  ASSERT_TRUE(still);
  // The same pointer as before means the working session was never swapped out; the ListTables
  // call then shows that it still answers.
  EXPECT_EQ(still->get(), second->get());
  EXPECT_TRUE(root.Call("ListTables", {"conn:" + id, ""}));
}

TEST(Browse, PostgresLookupsAreLogged) {
  ClientRoot root;
  db::Config pg = PgDatabase(kShop);
  std::string key = root.Connect(pg, "Shop");
  // Connecting may have left events and log entries of its own. Both are cleared, so that the
  // counts at the end cover just the calls made below.
  root.Events().Clear();
  ASSERT_TRUE(root.Call("ClearSQLLogs"));

  auto dbs = root.Call("ListDatabases", {key});
  ASSERT_TRUE(dbs) << dbs.error().Message();
  auto tables = root.Call("ListTables", {key, ""});
  ASSERT_TRUE(tables) << tables.error().Message();
  std::vector<std::string> names;
  for (const Json& t : *tables) names.push_back(t["schema"].get<std::string>() + "." + t["name"].get<std::string>());
  EXPECT_NE(std::find(names.begin(), names.end(), "public.items"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "sales.orders"), names.end());

  // The rows must satisfy id * 1.5 > 3, which holds from id 3 on: 28 of the 30. The total counts
  // all of these, while the page holds 10 and, sorted downwards, starts at 30. Cells arrive as
  // text, hence "30" in quotes.
  Json request{{"schema", "public"},
               {"table", "items"},
               {"page", 0},
               {"pageSize", 10},
               {"sort", {{{"column", "id"}, {"desc", true}}}},
               {"where", "price > 3"}};
  auto page = root.Call("GetTableData", {key, pg.database, request});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ((*page)["rows"].size(), 10u);
  EXPECT_EQ((*page)["rows"][0][0], "30");
  EXPECT_EQ((*page)["total"], 28);
  EXPECT_EQ((*page)["primaryKey"], Json({"id"}));

  // An empty database name stands for the session's own database.
  auto structure = root.Call("GetTableStructure", {key, "", "sales", "orders"});
  ASSERT_TRUE(structure) << structure.error().Message();
  EXPECT_EQ((*structure)["foreignKeys"][0]["refTable"], "items");

  auto missing = root.Call("GetTableData", {key, "", Json{{"schema", "public"}, {"table", "nope"}, {"pageSize", 5}}});
  ASSERT_FALSE(missing);
  // A page whose condition fails is logged as it was sent: condition, order and all.
  auto bad =
      root.Call("GetTableData",
                {key, "", Json{{"schema", "public"}, {"table", "items"}, {"pageSize", 5}, {"where", "name LIKE 1"}}});
  // PostgreSQL has no LIKE between text and an integer, so the server refuses the condition. The
  // table exists, which makes this a different failure from the one before.
  ASSERT_FALSE(bad);

  auto completion = root.Call("GetCompletion", {key, ""});
  ASSERT_TRUE(completion) << completion.error().Message();
  EXPECT_EQ((*completion)["schemas"]["sales"]["orders"], Json({"id", "item"}));

  auto log = root.Log();
  // The six are the two lists, the good page, the structure and the two failed pages, in the order
  // of the calls.
  ASSERT_EQ(log.size(), 6u) << Json(log).dump() << " (completion is not logged)";
  // Lookups are logged under short labels instead of the SQL that was sent: PostgreSQL has no SHOW
  // DATABASES, SHOW TABLES or DESCRIBE.
  EXPECT_EQ(log[0]["sql"], "SHOW DATABASES");
  EXPECT_EQ(log[0]["source"], "system");
  EXPECT_EQ(log[0]["rowCount"], dbs->size());
  EXPECT_EQ(log[0]["connName"], "Shop");
  EXPECT_EQ(log[0]["database"], pg.database);
  EXPECT_EQ(log[1]["sql"], "SHOW TABLES");
  EXPECT_EQ(log[1]["rowCount"], tables->size());
  EXPECT_EQ(log[2]["source"], "browse");
  EXPECT_EQ(log[2]["sql"], (*page)["sql"]);
  EXPECT_EQ(log[2]["rowCount"], 10);
  EXPECT_EQ(log[3]["source"], "structure");
  EXPECT_EQ(log[3]["sql"], "DESCRIBE \"sales\".\"orders\"");
  // The structure was read without trouble and still has -1, as it has no rows to count. So -1
  // alone does not mark a failure; the error text does.
  EXPECT_EQ(log[3]["rowCount"], -1);
  EXPECT_EQ(log[4]["sql"], "SELECT * FROM \"public\".\"nope\" LIMIT 5 OFFSET 0");
  EXPECT_EQ(log[4]["rowCount"], -1);
  EXPECT_EQ(log[4]["error"], missing.error().Message());
  // The request named no sort, yet the page is ordered by the primary key, which keeps pages
  // stable. The missing table above has no known key and so no ORDER BY.
  EXPECT_EQ(log[5]["sql"], "SELECT * FROM \"public\".\"items\" WHERE name LIKE 1 ORDER BY \"id\" ASC LIMIT 5 OFFSET 0");
  EXPECT_EQ(log[5]["error"], bad.error().Message());
  // One event goes out for each log entry, failed ones included.
  EXPECT_EQ(root.Events().Payloads("sql:log").size(), 6u);
  EXPECT_TRUE(root.History().empty()) << "browsing writes no history";
}

TEST(Browse, SQLiteTableAndWrongKind) {
  ClientRoot root;
  db::Config cfg = SQLiteFile(root, "lite.sqlite");
  std::string key = root.Connect(cfg, "Lite");
  ASSERT_TRUE(root.Call("ExecuteQuery", {key, "",
                                         "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); "
                                         "INSERT INTO t VALUES (1, 'a'), (2, NULL)"}));
  auto page = root.Call("GetTableData", {key, "", Json{{"table", "t"}, {"pageSize", 50}}});
  ASSERT_TRUE(page) << page.error().Message();
  // Numbers arrive as text and NULL as a JSON null. The expected value is parsed from text because
  // a braced list of pairs that start with a string would become an object.
  EXPECT_EQ((*page)["rows"], Json::parse(R"([["1","a"],["2",null]])"));
  auto missing = root.Call("GetTableData", {key, "", Json{{"table", "nope"}, {"pageSize", 5}}});
  ASSERT_FALSE(missing);
  auto log = root.Log();
  // A request without a schema gives a bare table name. The last entry is taken because the script
  // and the first page were logged before it.
  EXPECT_EQ(log.back()["sql"], "SELECT * FROM \"nope\" LIMIT 5 OFFSET 0");
  EXPECT_EQ(log.back()["rowCount"], -1);
}

TEST(Execute, ReadsHistoryAndLog) {
  ClientRoot root;
  db::Config pg = PgDatabase(kShop);
  std::string key = root.Connect(pg, "Shop", "production");  // locked: reads still run
  ASSERT_TRUE(root.Call("ClearSQLLogs"));
  root.Events().Clear();

  // The stray spaces and the line break are there on purpose. The log gets each statement by
  // itself, trimmed and without its semicolon, while the history keeps the script as one text,
  // trimmed only at its ends.
  auto run = root.Call("ExecuteEditorQuery", {key, "",
                                              "  SELECT id FROM items WHERE id <= 3 ORDER BY id;\n"
                                              "SELECT count(*) FROM items  ",
                                              false});
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_EQ((*run)["results"].size(), 2u);
  EXPECT_EQ((*run)["results"][0]["rows"].size(), 3u);
  EXPECT_EQ((*run)["results"][1]["rows"][0][0], "30");
  // Reads make no entry in the change log, and 0 says so.
  EXPECT_EQ((*run)["entryId"], 0);
  EXPECT_FALSE(run->contains("fullTable"));
  EXPECT_GT((*run)["durationMs"].get<double>(), 0);

  auto log = root.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["source"], "query");
  EXPECT_EQ(log[0]["sql"], "SELECT id FROM items WHERE id <= 3 ORDER BY id");
  EXPECT_EQ(log[0]["rowCount"], 3);
  EXPECT_EQ(log[1]["rowCount"], 1);

  auto history = root.History();
  // One run is one history entry however many statements it holds; the log above has two for the
  // same run.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].connKey, key);
  EXPECT_EQ(history[0].connName, "Shop");
  EXPECT_EQ(history[0].database, pg.database);
  EXPECT_EQ(history[0].sql, "SELECT id FROM items WHERE id <= 3 ORDER BY id;\nSELECT count(*) FROM items");
  // The row count in the history is that of the last statement, here the count(*), not the sum of
  // both.
  EXPECT_EQ(history[0].rowCount, (*run)["results"][1]["rowsAffected"].get<int64_t>());

  // A failing statement travels in its result; the call succeeds.
  auto bad = root.Call("ExecuteQuery", {key, "", "SELECT 1; SELECT nope FROM items; SELECT 2"});
  ASSERT_TRUE(bad) << bad.error().Message();
  // The last result carries the error, so the run stopped at the second statement: had SELECT 2
  // run, its clean result would be last.
  EXPECT_FALSE((*bad)["results"].back()["error"].get<std::string>().empty());
  EXPECT_EQ(root.Log().back()["error"], (*bad)["results"].back()["error"]);

  // Only comments: the call fails and is logged once with -1. History entries are written
  // on threads of their own: the earlier one is let land first so that the order is known.
  (void)root.History();
  ASSERT_TRUE(root.Call("ClearSQLLogs"));
  auto nothing = root.Call("ExecuteEditorQuery", {key, "", "-- just a note\n/* and more */", false});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().Message(), "nothing to execute");
  log = root.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["rowCount"], -1);
  EXPECT_EQ(log[0]["error"], "nothing to execute");
  // Entries written in the same millisecond may list in either order: find this one by its text.
  history = root.History();
  auto entry = std::find_if(history.begin(), history.end(),
                            [](const auto& h) { return h.sql == "-- just a note\n/* and more */"; });
  ASSERT_NE(entry, history.end());
  EXPECT_EQ(entry->error, "nothing to execute");
  // The same failure has 0 rows in the history but -1 in the log.
  EXPECT_EQ(entry->rowCount, 0);
}

TEST(Execute, WritesFollowTheProtectionLevel) {
  ClientRoot root;
  db::Config pg = PgDatabase(kShop);
  std::string conninfo = PgConnInfo(pg);
  // Three sessions on one database differ only in their environment: without one, writes run
  // directly; staging and production ask for a preview first.
  std::string open_key = root.Connect(pg, "Open shop");
  std::string confirm_key = root.Connect(pg, "Staging shop", "staging");
  std::string locked_key = root.Connect(pg, "Prod shop", "production");

  for (const std::string& key : {confirm_key, locked_key}) {
    ASSERT_TRUE(root.Call("ClearSQLLogs"));
    // The final true confirms writes to whole tables and does not get past the protection level.
    // The harmless SELECT in front does not run either, since the script is refused as a whole.
    auto refused =
        root.Call("ExecuteEditorQuery", {key, "", "SELECT 1; UPDATE items SET price = 0 WHERE id = 1", true});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Message().starts_with("brume:needs-preview This connection is "))
        << refused.error().Message();
    EXPECT_TRUE(root.Log().empty()) << "nothing ran, nothing logged";
  }
  // Read through a separate client: item 1 still has its first price, 1 * 1.5.
  EXPECT_EQ(PgRun(conninfo, "SELECT price FROM items WHERE id = 1"), "1.5");

  // The whole-table guard on an open connection.
  auto guarded = root.Call("ExecuteEditorQuery", {open_key, "", "DELETE FROM nokey", false});
  ASSERT_TRUE(guarded) << guarded.error().Message();
  ASSERT_TRUE(guarded->contains("fullTable"));
  EXPECT_EQ((*guarded)["fullTable"],
            Json::parse(R"([{"op":"delete","table":"nokey","statement":"DELETE FROM nokey"}])"));
  EXPECT_EQ((*guarded)["entryId"], 0);

  // The two rows are added from outside, after the guard was checked, so that the confirmed DELETE
  // has exactly 2 rows to report.
  PgRun(conninfo, "INSERT INTO nokey VALUES ('x'), ('y')");
  ASSERT_TRUE(root.Call("ClearSQLLogs"));
  auto confirmed = root.Call("ExecuteEditorQuery", {open_key, "", "DELETE FROM nokey", true});
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  EXPECT_NE((*confirmed)["entryId"], 0);
  EXPECT_EQ((*confirmed)["results"][0]["rowsAffected"], 2);
  EXPECT_EQ(PgRun(conninfo, "SELECT count(*) FROM nokey"), "0");
  auto log = root.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["sql"], "DELETE FROM nokey");
  EXPECT_EQ(log[0]["rowCount"], 2);
  // The entryId of a write is the key of its change-log entry, which must record where the write
  // came from and that it was applied.
  auto change = root.Store().GetChange(Context(), (*confirmed)["entryId"].get<int64_t>());
  ASSERT_TRUE(change);
  EXPECT_EQ(change->source, "editor");
  EXPECT_EQ(change->status, "applied");

  // A captured script whose second statement fails: rolled back, the note in its result.
  auto failed = root.Call(
      "ExecuteEditorQuery",
      {open_key, "", "UPDATE items SET price = 99 WHERE id = 2; INSERT INTO items VALUES (2, 'dup', 1)", true});
  ASSERT_TRUE(failed) << failed.error().Message();
  // Item 2 already exists, so the INSERT breaks the primary key after the UPDATE has gone through.
  // The call succeeds all the same, and the failure is in the last result.
  std::string error = (*failed)["results"].back()["error"];
  // Only the ending is compared, as the database's own error comes first. The price read next is 2
  // * 1.5 again, which shows that the UPDATE was undone with the rest.
  EXPECT_TRUE(error.ends_with("\n\nNothing was changed: the script runs in one transaction, which was rolled back."))
      << error;
  EXPECT_EQ(PgRun(conninfo, "SELECT price FROM items WHERE id = 2"), "3.0");
  auto history = root.History();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history[0].error, error) << "newest first";
}

TEST(CreateDatabase, Rules) {
  ClientRoot root;
  // The key belongs to no session, so a lookup would have answered "not connected" instead.
  auto blank = root.Call("CreateDatabase", {"conn:none", "   ", ""});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "database name is required") << "before any lookup";

  std::string lite = root.Connect(SQLiteFile(root, "c.sqlite"), "Lite");
  auto file = root.Call("CreateDatabase", {lite, "x", ""});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Message(), "SQLite and DuckDB databases are files — create a new connection instead");

  db::Config pg = PgDatabase("");
  std::string key = root.Connect(pg, "Server", "production");
  ASSERT_TRUE(root.Call("ClearSQLLogs"));
  // The space and the capital letter make the name depend on correct quoting, and the random part
  // keeps it from clashing on the shared server.
  std::string name = "Made " + NewID();
  // Locked: nothing runs without a confirmation of this very statement, then the approval.
  auto unconfirmed = root.Call("CreateDatabase", {key, name, ""});
  ASSERT_FALSE(unconfirmed);
  EXPECT_EQ(unconfirmed.error().Message(),
            "brume:needs-confirmation This connection is locked: confirm what will run first");
  // The spaces around the name are dropped before the statement is built, so what the user
  // confirms is exactly what will run.
  auto confirmation = root.Call("PrepareCreateDatabase", {key, "  " + name + " "});
  ASSERT_TRUE(confirmation) << confirmation.error().Message();
  EXPECT_EQ((*confirmation)["connName"], "Server");
  EXPECT_EQ((*confirmation)["protection"], "locked");
  EXPECT_EQ((*confirmation)["requiresAuth"], true);
  EXPECT_EQ((*confirmation)["statement"], "CREATE DATABASE \"" + name + "\"");
  auto other = root.Call("CreateDatabase", {key, name + "x", (*confirmation)["confirmId"]});
  ASSERT_FALSE(other) << "a confirmation is for its own name only";
  // Each attempt below prepares its own confirmation, so that its outcome does not hang on what
  // the attempt before did to the old one.
  confirmation = root.Call("PrepareCreateDatabase", {key, name});
  // The pushed failure answers the next approval prompt. The confirmation itself is valid, so the
  // cancelled prompt is what stops the database from being made.
  root.Auth().Push(Fail(auth::kErrCancelled));
  auto cancelled = root.Call("CreateDatabase", {key, name, (*confirmation)["confirmId"]});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(PgRun(PgConnInfo(pg), "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "0");
  confirmation = root.Call("PrepareCreateDatabase", {key, name});
  // The padded name matches a confirmation prepared without padding, because both are trimmed
  // before they are compared.
  auto made = root.Call("CreateDatabase", {key, "  " + name + " ", (*confirmation)["confirmId"]});
  ASSERT_TRUE(made) << made.error().Message();
  // The reason shown at the prompt names the action, the trimmed database name and the connection,
  // so that the user knows what is being approved.
  EXPECT_EQ(root.Auth().Reasons().back(), "create database " + name + " on locked Server");
  EXPECT_EQ(PgRun(PgConnInfo(pg), "SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "1");
  auto reused = root.Call("CreateDatabase", {key, name, (*confirmation)["confirmId"]});
  ASSERT_FALSE(reused);
  EXPECT_TRUE(reused.error().Message().starts_with("brume:needs-confirmation")) << "used up";
  // The name is taken by now, so with a fresh confirmation and an approval the refusal comes from
  // the server itself.
  confirmation = root.Call("PrepareCreateDatabase", {key, name});
  auto again = root.Call("CreateDatabase", {key, name, (*confirmation)["confirmId"]});
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().Message().find("already exists"), std::string::npos) << again.error().Message();
  auto log = root.Log();
  // Only the two attempts that reached the server are logged. The missing, mismatched and used-up
  // confirmations and the cancelled prompt leave no trace here.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["sql"], "CREATE DATABASE \"" + name + "\"");
  EXPECT_EQ(log[0]["source"], "structure");
  EXPECT_EQ(log[0]["connName"], "");
  EXPECT_EQ(log[0]["database"], "");
  EXPECT_EQ(log[0]["rowCount"], 0);
  EXPECT_EQ(log[1]["rowCount"], -1);
  EXPECT_EQ(log[1]["error"], again.error().Message());
}

TEST(Library, HistoryFavouritesAndSavedQueries) {
  ClientRoot root;
  std::string key = root.Connect(SQLiteFile(root, "lib.sqlite"), "Lib");
  ASSERT_TRUE(root.Call("ExecuteEditorQuery", {key, "", "SELECT 'apple'", false}));
  ASSERT_TRUE(root.Call("ExecuteEditorQuery", {key, "", "SELECT 'pear'", false}));
  // History entries are written on background threads, so a search made straight away could miss
  // them.
  root.Client().WaitBackground();
  // The arguments are the text to look for and the most entries to return; one of the two queries
  // contains the word.
  auto found = root.Call("ListHistory", {"pear", 10});
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["sql"], "SELECT 'pear'");
  ASSERT_TRUE(root.Call("ClearHistory"));
  EXPECT_EQ(*root.Call("ListHistory", {"", 10}), Json::array());

  // The answer is the new state: true once the table is a favourite, false after the same call has
  // taken it out again.
  EXPECT_EQ(*root.Call("ToggleFavorite", {key, "", "main", "t"}), true);
  EXPECT_EQ(root.Call("ListFavorites", {key, ""})->size(), 1u);
  EXPECT_EQ(*root.Call("ToggleFavorite", {key, "", "main", "t"}), false);

  auto saved = root.Call("SaveSavedQuery", {Json{{"name", "q"}, {"connKey", key}, {"sql", "SELECT 1"}}});
  ASSERT_TRUE(saved) << saved.error().Message();
  // Saved queries are listed by connection key, so the query has to carry the key of this session
  // to be found.
  EXPECT_EQ(root.Call("ListSavedQueries", {key})->size(), 1u);
  // The id comes from the saved copy that the call returned, as the query was sent without one.
  ASSERT_TRUE(root.Call("DeleteSavedQuery", {(*saved)["id"]}));
  ASSERT_TRUE(root.Call("DeleteSavedQuery", {"unknown"})) << "an unknown id is not an error";
  EXPECT_EQ(root.Call("ListSavedQueries", {key})->size(), 0u);
}

}  // namespace
}  // namespace brume::servicestest
