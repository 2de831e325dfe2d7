// Result and table exports as CSV, JSON and SQL files, from PostgreSQL and SQLite; a large
// table export runs in flat memory.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/random.h"
#include "db/generic.h"
#include "db/mysql/mysql.h"
#include "services/client_export.h"
#include "services/client_fixture.h"
#include "support/bench_util.h"
#include "support/internal.h"
#include "support/servers.h"

namespace brume::servicestest {
namespace {

using brume::testing::RssKiB;

const Json kColumns = {"a", "b"};
// Each cell tests one quoting rule: null against an empty string, a leading space, a double quote,
// a line break, a comma, an apostrophe and a backslash. The cell \. is there because PostgreSQL's
// COPY can take it as the end of the data.
const Json kRows = Json::parse(R"([
  ["1", null],
  [" lead", "q\"x"],
  ["\\.", "line\nbreak"],
  ["c,d", ""],
  ["it's", "back\\slash"]
])");

TEST(ExportResult, Formats) {
  ClientRoot root;
  struct Case {
    const char* format;
    const char* want;
  };
  // CSV quotes only the cells that need it, so it's and back\slash stay bare, and null and "" both
  // come out as nothing. No database kind is passed, so the SQL form uses double-quoted names,
  // leaves backslashes alone and writes the cell "1" as the text '1'.
  const Case cases[] = {
      {"csv", "a,b\n1,\n\" lead\",\"q\"\"x\"\n\"\\.\",\"line\nbreak\"\n\"c,d\",\nit's,back\\slash\n"},
      {"json",
       "[\n"
       "  {\"a\": \"1\", \"b\": null},\n"
       "  {\"a\": \" lead\", \"b\": \"q\\\"x\"},\n"
       "  {\"a\": \"\\\\.\", \"b\": \"line\\nbreak\"},\n"
       "  {\"a\": \"c,d\", \"b\": \"\"},\n"
       "  {\"a\": \"it's\", \"b\": \"back\\\\slash\"}\n"
       "]\n"},
      {"sql",
       "-- Exported from Brume (\"query-result\")\n\n"
       "INSERT INTO \"query-result\" (\"a\", \"b\") VALUES ('1', NULL);\n"
       "INSERT INTO \"query-result\" (\"a\", \"b\") VALUES (' lead', 'q\"x');\n"
       "INSERT INTO \"query-result\" (\"a\", \"b\") VALUES ('\\.', 'line\nbreak');\n"
       "INSERT INTO \"query-result\" (\"a\", \"b\") VALUES ('c,d', '');\n"
       "INSERT INTO \"query-result\" (\"a\", \"b\") VALUES ('it''s', 'back\\slash');\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string path = root.File(std::string("result.") + c.format);
    // The answer is queued first because the export opens its dialog during the call.
    root.Dialogs().Answer(path);
    auto saved = root.Call("ExportResult", {c.format, "query-result", kColumns, kRows});
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(*saved, path);
    EXPECT_EQ(ClientRoot::Read(path), c.want);
    EXPECT_EQ(
        root.Dialogs().saved.back().message, "Export " + [&] {
          std::string u = c.format;
          // The cast to unsigned char is needed because toupper is undefined for negative values,
          // which a plain char may hold.
          for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          return u;
        }());
    EXPECT_EQ(root.Dialogs().saved.back().default_filename, std::string("query-result.") + c.format);
    EXPECT_TRUE(root.Dialogs().saved.back().can_create_directories);
  }
  EXPECT_TRUE(root.Log().empty()) << "exports are not logged";
}

TEST(ExportResult, DialogAndFormatRules) {
  ClientRoot root;
  auto bad = root.Call("ExportResult", {"xml", "x", kColumns, kRows});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "format must be csv, json, or sql");
  EXPECT_TRUE(root.Dialogs().saved.empty()) << "no dialog for a bad format";

  root.Dialogs().Answer(std::string());
  // With an empty result name the suggested file falls back to "export" plus the format.
  auto cancelled = root.Call("ExportResult", {"json", "", kColumns, kRows});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(root.Dialogs().saved.back().default_filename, "export.json");

  // More cells than names, and the characters JSON writes as escapes.
  std::string path = root.File("wide.json");
  root.Dialogs().Answer(path);
  // Three cells meet a single name, so the missing names are made from the position: col2 and
  // col3. The middle cell is the UTF-8 form of U+2028, which is written as an escape like the
  // angle brackets and the ampersand.
  Json rows = Json::array({Json::array({"<a&b>", "\xE2\x80\xA8", "\x01\t"})});
  ASSERT_TRUE(root.Call("ExportResult", {"json", "r", Json::array({"only"}), rows}));
  EXPECT_EQ(ClientRoot::Read(path),
            "[\n  {\"only\": \"\\u003ca\\u0026b\\u003e\", \"col2\": \"\\u2028\", \"col3\": \"\\u0001\\t\"}\n]\n");

  // Malformed UTF-8 (it cannot cross the bridge, but a database can hold it).
  std::string out;
  services::AppendJSONString(out, "bad\xFF\xC3(\xE9\xBA\x80\xED\xA0\x80ok");
  EXPECT_EQ(out, "\"bad\\ufffd\\ufffd(\u9e80\\ufffd\\ufffd\\ufffdok\"");

  // A file that cannot be created.
  root.Dialogs().Answer(root.File("no/such/folder/x.csv"));
  auto unwritable = root.Call("ExportResult", {"csv", "r", kColumns, kRows});
  ASSERT_FALSE(unwritable);
  // Only the path is checked, so the wording around it may change.
  EXPECT_NE(unwritable.error().Message().find("no/such/folder/x.csv"), std::string::npos);
}

// MySQL and MariaDB read backslashes in literals: their SQL exports double them.
TEST(ExportWriter, BackslashesByKind) {
  ClientRoot root;
  for (const char* kind : {"mysql", "mariadb", "postgres", "sqlite"}) {
    std::string path = root.File(std::string("bs-") + kind + ".sql");
    // The empty argument is the schema, so the table name is written alone; the last argument is
    // the kind, which selects the quoting.
    auto w = services::NewExportWriter(path, "sql", {"v"}, "", "t", kind);
    ASSERT_TRUE(w) << w.error().Message();
    ASSERT_TRUE((*w)->Write({std::string("a\\b'c")}));
    // Close comes before the file is read back, as rows may still be waiting to be written until
    // then.
    ASSERT_TRUE((*w)->Close());
    // Among these four kinds the letter m picks out exactly mysql and mariadb. Another kind
    // starting with m would get their expectations too.
    bool mysql = std::string_view(kind).starts_with("m");
    std::string target = mysql ? "`t`" : "\"t\"";
    std::string column = mysql ? "`v`" : "\"v\"";
    // The value a\b'c becomes a\\b''c for MySQL and MariaDB and a\b''c for the others: the
    // apostrophe is doubled for all four, the backslash for two.
    EXPECT_EQ(ClientRoot::Read(path), "-- Exported from Brume (" + target + ")\n\nINSERT INTO " + target + " (" +
                                          column + ") VALUES ('" + (mysql ? "a\\\\b''c" : "a\\b''c") + "');\n")
        << kind;
  }
}

constexpr const char* kSalesShop = R"(
  CREATE SCHEMA sales;
  CREATE TABLE sales.orders (id int PRIMARY KEY, item text, note text);
  INSERT INTO sales.orders VALUES (1, 'pen', NULL), (2, 'ink, blue', 'say "hi"'), (3, 'pad', '');
  CREATE TABLE empty_t (id int, v text);
)";

TEST(ExportTable, PostgresFormats) {
  ClientRoot root;
  std::string key = root.Connect(PgDatabase(kSalesShop), "Shop");
  // The filter and the sort apply to the export but the paging does not. Rows 3 and 2 are written
  // in that order, although page 3 with one row per page would lie past the two matching rows.
  Json request{{"schema", "sales"},
               {"table", "orders"},
               {"page", 3},
               {"pageSize", 1},
               {"sort", {{{"column", "id"}, {"desc", true}}}},
               {"where", "id > 1"}};
  struct Case {
    const char* format;
    const char* want;
  };
  // The integer id is written as '3' in the SQL and "3" in the JSON for PostgreSQL, unlike the
  // SQLite export below, which writes bare numbers.
  const Case cases[] = {
      {"csv", "id,item,note\n3,pad,\n2,\"ink, blue\",\"say \"\"hi\"\"\"\n"},
      {"json",
       "[\n  {\"id\": \"3\", \"item\": \"pad\", \"note\": \"\"},\n"
       "  {\"id\": \"2\", \"item\": \"ink, blue\", \"note\": \"say \\\"hi\\\"\"}\n]\n"},
      {"sql",
       "-- Exported from Brume (\"sales\".\"orders\")\n\n"
       "INSERT INTO \"sales\".\"orders\" (\"id\", \"item\", \"note\") VALUES ('3', 'pad', '');\n"
       "INSERT INTO \"sales\".\"orders\" (\"id\", \"item\", \"note\") VALUES ('2', 'ink, blue', 'say \"hi\"');\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string path = root.File(std::string("orders.") + c.format);
    root.Dialogs().Answer(path);
    auto saved = root.Call("ExportTable", {key, "", request, c.format});
    ASSERT_TRUE(saved) << saved.error().Message();
    EXPECT_EQ(*saved, path);
    EXPECT_EQ(ClientRoot::Read(path), c.want);
    EXPECT_EQ(root.Dialogs().saved.back().default_filename, std::string("orders.") + c.format);
  }

  // An empty table: an empty CSV (no header), an empty JSON list, only the SQL comment.
  const Case empty[] = {{"csv", ""}, {"json", "[\n\n]\n"}, {"sql", "-- Exported from Brume (\"empty_t\")\n\n"}};
  for (const Case& c : empty) {
    std::string path = root.File(std::string("empty.") + c.format);
    root.Dialogs().Answer(path);
    // The schema public is left out of the SQL comment, while sales is written in front of its
    // table in the cases above.
    ASSERT_TRUE(root.Call("ExportTable", {key, "", Json{{"schema", "public"}, {"table", "empty_t"}}, c.format}));
    EXPECT_EQ(ClientRoot::Read(path), c.want) << c.format;
  }

  // A failing stream: the error, no path.
  root.Dialogs().Answer(root.File("missing.csv"));
  auto missing = root.Call("ExportTable", {key, "", Json{{"schema", "public"}, {"table", "nope"}}, "csv"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Message().find("nope"), std::string::npos);
}

TEST(ExportTable, SQLite) {
  ClientRoot root;
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = root.NewFile("export.sqlite");
  std::string key = root.Connect(cfg, "Lite");
  ASSERT_TRUE(root.Call("ExecuteQuery", {key, "",
                                         "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB);"
                                         "INSERT INTO t VALUES (1, 'x', NULL), (2, NULL, X'FF00')"}));
  std::string path = root.File("t.sql");
  root.Dialogs().Answer(path);
  ASSERT_TRUE(root.Call("ExportTable", {key, "", Json{{"schema", "main"}, {"table", "t"}}, "sql"}));
  // SQLite cells keep their stored type: integers are bare, text is quoted and the blob is a hex
  // literal. The schema main is not written.
  EXPECT_EQ(ClientRoot::Read(path),
            "-- Exported from Brume (\"t\")\n\n"
            "INSERT INTO \"t\" (\"id\", \"v\", \"b\") VALUES (1, 'x', NULL);\n"
            "INSERT INTO \"t\" (\"id\", \"v\", \"b\") VALUES (2, NULL, X'FF00');\n");
}

std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes in a shell, so an apostrophe closes the string,
  // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A scratch database on the shared MariaDB server, with its command-line client.
struct MariaDBScratch {
  brume::testing::MariaDBServer& server = brume::testing::MariaDBServer::Shared();
  // A new id in the name keeps tests that share the server out of each other's tables.
  const std::string db = "brume_export_" + NewID();
  std::string Sh(const std::string& cmd) {
    // The command goes through a shell because Load redirects a file into the client. A failure is
    // recorded here and gives an empty string, so callers that compare two outputs need a check
    // that they are not both empty.
    auto out = brume::testing::RunProgram({"/bin/sh", "-c", cmd}, false, std::chrono::seconds(60), "/tmp");
    EXPECT_TRUE(out) << out.error().Message();
    return out ? *out : std::string();
  }
  std::string Cli() {
    // The batch options give tab-separated values without a header or escaping, so outputs can be
    // compared as strings. The password must follow -p without a space, or the client would prompt
    // for it. The trailing space lets callers append their arguments.
    return fmt::format("/usr/bin/mariadb -h {} -P {} -u {} -p{} --batch --raw --skip-column-names ", server.Host(),
                       server.Port(), ShellQuoted(server.User()), ShellQuoted(server.Password()));
  }
  // Creates the database and runs setup in it.
  void Create(const std::string& setup) {
    // The client is started without a database name, because the database does not exist until the
    // first statement has run.
    Sh(Cli() + "-e " + ShellQuoted("CREATE DATABASE " + db + "; USE " + db + "; " + setup));
  }
  std::string Sql(const std::string& sql) { return Sh(Cli() + db + " -e " + ShellQuoted(sql)); }
  std::string Load(const std::string& file) { return Sh(Cli() + db + " < " + file); }
  Result<std::unique_ptr<db::SqlClient>> Open() {
    db::Config cfg;
    cfg.kind = "mariadb";
    cfg.host = server.Host();
    cfg.port = server.Port();
    cfg.user = server.User();
    cfg.password = server.Password();
    // This db is the member string, while db:: above is the namespace: a name in front of :: is
    // looked up without regard to variables.
    cfg.database = db;
    return db::OpenMySQL(Context::Background(), nullptr, cfg);
  }
};

// Binary and bit values leave a MariaDB table as hex and bit literals and load back as the
// same bytes; a blob whose bytes read as "0xdeadbeef" stays that text.
TEST(ExportTable, MariaDBBinaryValuesRoundTrip) {
  MariaDBScratch my;
  // Column b holds both the bytes DEADBEEF and the text "0xdeadbeef", which an export must keep
  // apart. BIT(9) needs more than one byte, and g is computed by the server, so it cannot be given
  // a value on insert.
  my.Create(
      "CREATE TABLE bin (id INT PRIMARY KEY, b VARBINARY(20), bl BLOB, bt BIT(9), t TEXT, g INT AS (id * 2) VIRTUAL); "
      "INSERT INTO bin (id, b, bl, bt, t) VALUES (1, X'DEADBEEF', X'00FF0A0D1A5C27', b'100000001', 'a\\nb\\\\c'), "
      "(2, '0xdeadbeef', 'plain', b'0', NULL), (3, X'', NULL, NULL, '')");
  auto client = my.Open();
  ASSERT_TRUE(client) << client.error().Message();
  brume::testing::TempDir dir("brume-export");
  // The export function is called directly with a path, so no dialog or bridge is involved.
  ASSERT_TRUE(services::ExportTableTo(Context::Background(), **client, {.table = "bin"}, "sql", dir.File("bin.sql")));
  std::string text = ClientRoot::Read(dir.File("bin.sql"));
  EXPECT_NE(text.find("X'DEADBEEF'"), std::string::npos) << text;
  EXPECT_NE(text.find("b'100000001'"), std::string::npos) << text;
  // A literal for a generated column would make the INSERT fail on loading, so the column must be
  // left out of the file.
  EXPECT_EQ(text.find("`g`"), std::string::npos) << text;

  // HEX and BIN turn the raw values into printable text, so the comparison covers every byte.
  // Reading g as well shows that the server computed it again after the load.
  const std::string select = "SELECT id, HEX(b), HEX(bl), BIN(bt), t, g FROM bin ORDER BY id";
  std::string before = my.Sql(select);
  // The table is emptied so that matching rows can only come from the file, and so that the
  // primary keys do not collide.
  my.Sql("DELETE FROM bin");
  my.Load(dir.File("bin.sql"));
  EXPECT_EQ(my.Sql(select), before);
  // Without this, two failed queries would both give an empty string and the comparison above
  // would still pass.
  EXPECT_NE(before.find("DEADBEEF\t00FF0A0D1A5C27\t100000001"), std::string::npos) << before;
}

// A query result exported as SQL from MariaDB loads back with the same bytes: the grid's
// cells of binary and BIT columns become hex and bit literals by their column types.
TEST(ExportResult, MariaDBBinaryValuesRoundTrip) {
  MariaDBScratch my;
  // After C++ and SQL unescaping, the last text of row 2 is a, a backslash, n and b. If the export
  // did not double that backslash, it would load back as a line break.
  my.Create(
      "CREATE TABLE bin (id INT PRIMARY KEY, b VARBINARY(20), bl BLOB, bt BIT(9), t TEXT); INSERT INTO bin VALUES "
      "(1, X'DEADBEEF', X'00FF0A0D1A5C27', b'100000001', '0xdeadbeef'), (2, 'plain', X'C328', b'0', 'a\\\\nb'), "
      "(3, X'', NULL, NULL, '')");
  auto client = my.Open();
  ASSERT_TRUE(client) << client.error().Message();
  auto results = (*client)->Execute(Context::Background(), "SELECT id, b, bl, bt, t FROM bin ORDER BY id", 0);
  ASSERT_TRUE(results) << results.error().Message();
  const db::QueryResult& r = results->back();
  // Names and types are filled in the same loop because the export matches both to the cells by
  // position.
  Json names = Json::array(), types = Json::array();
  ASSERT_TRUE(r.columns.has_value());
  for (const auto& c : *r.columns) {
    names.push_back(c.name);
    types.push_back(c.type);
  }
  ClientRoot root;
  root.Dialogs().Answer(root.File("bin.sql"));
  // The last two arguments are the kind and the column types. The kind selects backticks, and the
  // types tell a binary cell from a text cell that looks the same.
  auto saved = root.Call("ExportResult", {"sql", "bin", names, Json(r.rows), "mariadb", types});
  ASSERT_TRUE(saved) << saved.error().Message();
  std::string text = ClientRoot::Read(root.File("bin.sql"));
  // The text column keeps '0xdeadbeef' as a quoted string while the binary column next to it
  // becomes X'DEADBEEF': the type decides, not the look of the cell.
  EXPECT_NE(text.find("INSERT INTO `bin` (`id`, `b`, `bl`, `bt`, `t`) VALUES ('1', X'DEADBEEF', X'00FF0A0D1A5C27', "
                      "b'100000001', '0xdeadbeef');"),
            std::string::npos)
      << text;

  const std::string select = "SELECT id, HEX(b), HEX(bl), BIN(bt), t FROM bin ORDER BY id";
  std::string before = my.Sql(select);
  my.Sql("DELETE FROM bin");
  my.Load(root.File("bin.sql"));
  EXPECT_EQ(my.Sql(select), before);
}

// Rows go from the database to the file one at a time: memory does not grow with the table.
TEST(ExportTable, LargeTableInFlatMemory) {
  ClientRoot root;
  // A row has two 32-character hashes, 100 letters and an id of up to six digits, so 300,000 rows
  // are far larger than the growth allowed below.
  std::string key = root.Connect(PgDatabase(R"(
      CREATE TABLE big AS SELECT g AS id, md5(g::text) || md5((g + 1)::text) AS a, repeat('x', 100) AS b
      FROM generate_series(1, 300000) g)"),
                                 "Big");
  auto run_export = [&](const std::string& format) {
    std::string path = root.File("big." + format);
    root.Dialogs().Answer(path);
    long before = RssKiB();
    // The peak starts at the level measured before the export, so the growth cannot come out
    // negative even if the sampler never gets a turn.
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        // A separate load and store are enough because only the sampler writes the peak, and this
        // thread reads it after the join.
        peak = std::max(peak.load(), RssKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    auto saved = root.Call("ExportTable", {key, "", Json{{"table", "big"}}, format});
    // The flag must be set before the join or the sampler would never stop, and the join must come
    // before the lambda returns, as the thread uses its local variables.
    done = true;
    sampler.join();
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().Message());
    std::ifstream in(path);
    int64_t lines = 0;
    for (std::string line; std::getline(in, line);) lines++;
    // 300,000 rows of about 180 bytes: holding them would take well over 100 MB.
    EXPECT_LT(peak - before, 32 * 1024) << format << ": resident memory grew by " << (peak - before) << " KiB";
    return lines;
  };
  // One header line and 300,000 rows. No value holds a line break, so each row is exactly one
  // line.
  EXPECT_EQ(run_export("csv"), 300001);
  // The 300,000 rows plus one line each for the opening and the closing bracket.
  EXPECT_EQ(run_export("json"), 300002);
}

}  // namespace
}  // namespace brume::servicestest
