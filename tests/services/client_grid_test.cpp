// Grid commits, SQL files and CSV imports through the bound methods, on PostgreSQL and SQLite.
#include <gtest/gtest.h>

#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

// Calls ClientService by method name over a bridge and checks what comes back, what was logged and
// what the database then holds. Each test builds its own ClientRoot and queues the file dialog's
// answer before the call that opens the dialog. Change sets go to CommitChanges, either written by
// hand or taken straight from a CSV preview. On PostgreSQL the outcome is read with PgRun, outside
// the service's own session, so an effect seen there was really committed.
constexpr const char* kPeople = R"(
  CREATE TABLE people (id int PRIMARY KEY, name text, age int, active boolean, joined date, note text);
  INSERT INTO people VALUES (1, 'Ann', 30, true, '2020-01-02', NULL), (2, 'Bob', 40, false, NULL, 'x');
)";

// One update, one insert and one delete, so a commit makes three statements and touches three
// rows: Ann becomes Anna, Bob goes, Cy arrives. Keys and values are text even for the int columns.
Json PeopleChanges() {
  return Json::parse(R"({
    "schema": "public", "table": "people", "primaryKey": ["id"],
    "updates": [{"key": {"id": "1"}, "values": {"name": "Anna"}}],
    "inserts": [{"id": "3", "name": "Cy", "age": "22"}],
    "deletes": [{"id": "2"}]
  })");
}

TEST(Grid, PreviewAndCommitOnOpen) {
  ClientRoot root;
  db::Config pg = PgDatabase(kPeople);
  std::string conninfo = PgConnInfo(pg);
  std::string key = root.Connect(pg, "People");

  auto preview = root.Call("PreviewChanges", {key, "", PeopleChanges()});
  ASSERT_TRUE(preview) << preview.error().Message();
  // Kept as text, since the log and the history are later compared with these same statements.
  auto statements = preview->get<std::vector<std::string>>();
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(PgRun(conninfo, "SELECT count(*) FROM people"), "2") << "a preview runs nothing";

  // Empties the log so that the single entry expected below can only be the commit.
  ASSERT_TRUE(root.Call("ClearSQLLogs"));
  auto commit = root.Call("CommitChanges", {key, "", PeopleChanges()});
  ASSERT_TRUE(commit) << commit.error().Message();
  // The commit must report exactly the statements the preview showed, in the same order, both at
  // the top level and inside its result.
  EXPECT_EQ((*commit)["statements"], *preview);
  EXPECT_EQ((*commit)["result"]["statements"], *preview);
  EXPECT_EQ((*commit)["result"]["rowsAffected"], 3);
  EXPECT_NE((*commit)["entryId"], 0);
  EXPECT_EQ(PgRun(conninfo, "SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM people"), "1:Anna,3:Cy");

  // A commit is recorded as one entry, not three: the statements are joined with a semicolon and a
  // line break, and the last one is closed with a semicolon too.
  std::string joined = statements[0] + ";\n" + statements[1] + ";\n" + statements[2] + ";";
  auto log = root.Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["source"], "edit");
  EXPECT_EQ(log[0]["sql"], joined);
  EXPECT_EQ(log[0]["rowCount"], 3);
  // History() waits for background writes first; reading the store directly could miss an entry
  // still being written.
  auto history = root.History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].sql, joined);
  EXPECT_EQ(history[0].rowCount, 3);
  EXPECT_EQ(history[0].connName, "People");
  // entryId is the key of the stored change, which is why it must not be 0 above.
  auto change = root.Store().GetChange(Context(), (*commit)["entryId"].get<int64_t>());
  ASSERT_TRUE(change);
  EXPECT_EQ(change->source, "grid");

  // No primary key: the builder's error.
  auto keyless = root.Call("CommitChanges", {key, "", Json::parse(R"({"schema":"public","table":"people",
      "primaryKey":[],"updates":[{"key":{"id":"1"},"values":{"name":"z"}}]})")});
  ASSERT_FALSE(keyless);
}

// Apart from the protection value "confirm", the connection and the changes are those of the test
// above. The refusal must come before any statement runs, so both names are still there and the
// history stays empty.
TEST(Grid, ConfirmConnectionNeedsPreview) {
  ClientRoot root;
  db::Config pg = PgDatabase(kPeople);
  std::string key = root.Connect(pg, "People", "local", "confirm");
  auto commit = root.Call("CommitChanges", {key, "", PeopleChanges()});
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().Message(),
            "brume:needs-preview This connection is confirm: review changes before they're applied");
  EXPECT_EQ(PgRun(PgConnInfo(pg), "SELECT string_agg(name, ',' ORDER BY id) FROM people"), "Ann,Bob");
  EXPECT_TRUE(root.History().empty());
}

TEST(Files, PickSQLFile) {
  ClientRoot root;
  // An empty path from the dialog stands for a cancel, which the call answers with empty text and
  // not with an error.
  root.Dialogs().Answer(std::string());
  EXPECT_EQ(*root.Call("PickSQLFile"), "") << "cancelled";
  ASSERT_EQ(root.Dialogs().opened.size(), 1u);
  EXPECT_EQ(root.Dialogs().opened[0].title, "Import SQL File");
  ASSERT_EQ(root.Dialogs().opened[0].filters.size(), 1u);
  EXPECT_EQ(root.Dialogs().opened[0].filters[0].name, "SQL Files");
  EXPECT_EQ(root.Dialogs().opened[0].filters[0].patterns, "*.sql;*.txt");

  // The non-ASCII letter and the final line break must survive the trip through the JSON frames.
  root.Dialogs().Answer(root.Write("small.sql", "SELECT 1;\n-- é\n"));
  EXPECT_EQ(*root.Call("PickSQLFile"), "SELECT 1;\n-- é\n");

  // 20 * 1024 * 1024 is 20971520 bytes. A file of exactly that size is still accepted, so the
  // limit is inclusive.
  const size_t limit = size_t{20} * 1024 * 1024;
  root.Dialogs().Answer(root.Write("exact.sql", std::string(limit, 'x')));
  auto exact = root.Call("PickSQLFile");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->get<std::string>().size(), limit);

  // Two MB and one byte over the limit gives 23068673 bytes, which the message rounds to 22.0 MB.
  root.Dialogs().Answer(root.Write("big.sql", std::string(limit + 1 + size_t{2} * 1024 * 1024, 'x')));
  auto big = root.Call("PickSQLFile");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "SQL file is 22.0 MB (max 20 MB in editor)");
}

// One file and what its preview must give. With an error set, the three JSON fields are never
// parsed and may stay empty; without one, each must hold valid JSON.
struct CSVCase {
  const char* name;
  const char* file;  // file name
  const char* content;
  const char* error;    // expected error, or empty
  const char* matched;  // JSON list
  const char* skipped;  // JSON list
  const char* inserts;  // JSON list of row maps
};

TEST(Files, CSVPreviewCases) {
  ClientRoot root;
  std::string key = root.Connect(PgDatabase("CREATE TABLE t (id int PRIMARY KEY, name text, \"Mixed\" text)"), "T");
  // In the first case "ID" and "Name " match despite case and spaces, the blank heading lands in
  // neither list, and the rows use the table's own spelling. In the third, the missing fields of
  // row 1 become null, as do NULL, \N, null and Null, while the empty field in row 3 stays an
  // empty string. Row numbers in errors count the header, so the second data row is row 3.
  const CSVCase cases[] = {
      {"case and blanks", "a.csv", "ID, ,Name ,extra\n1,x,Ann,e\n", "", R"(["id","name"])", R"(["extra"])",
       R"([{"id":"1","name":"Ann"}])"},
      {"byte-order mark", "b.csv", "\xEF\xBB\xBFid,mixed\n7,m\n", "", R"(["id","Mixed"])", "[]",
       R"([{"Mixed":"m","id":"7"}])"},
      {"short rows and nulls", "c.csv", "id,name,mixed\n1\n2,NULL,\\N\n3,,null\n4,\"a,\"\"b\"\"\",Null\r\n", "",
       R"(["id","name","Mixed"])", "[]",
       R"([{"Mixed":null,"id":"1","name":null},{"Mixed":null,"id":"2","name":null},
           {"Mixed":null,"id":"3","name":""},{"Mixed":null,"id":"4","name":"a,\"b\""}])"},
      {"tabs by name", "d.TSV", "id\tname\n5\tcomma,kept\n", "", R"(["id","name"])", "[]",
       R"([{"id":"5","name":"comma,kept"}])"},
      {"quoted line break", "e.csv", "id,name\n6,\"two\nlines\"\n\n", "", R"(["id","name"])", "[]",
       R"([{"id":"6","name":"two\nlines"}])"},
      {"no match", "f.csv", "a,b\n1,2\n", "no CSV headers match columns in t", "", "", ""},
      {"no rows", "g.csv", "id,name\n", "CSV file contains no data rows", "", "", ""},
      {"empty file", "h.csv", "", "read CSV header: EOF", "", "", ""},
      {"bad row", "i.csv", "id,name\n1,ok\n2,bad\"quote\n",
       "read CSV row 3: parse error on line 3, column 6: bare \" in non-quoted field", "", "", ""},
      {"bad header", "j.csv", "\"id,name\n",
       "read CSV header: parse error on line 1, column 10: extraneous or missing \" in quoted field", "", "", ""},
  };
  for (const CSVCase& c : cases) {
    // Puts the case's name in the failure message, as the checks are shared by all cases.
    SCOPED_TRACE(c.name);
    std::string path = root.Write(c.file, c.content);
    root.Dialogs().Answer(path);
    auto preview = root.Call("PickCSVForImport", {key, "", "public", "t"});
    // A non-empty error text means the call must fail. A failed ASSERT here leaves the whole test,
    // so later cases would not run.
    if (*c.error) {
      ASSERT_FALSE(preview);
      EXPECT_EQ(preview.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(preview) << preview.error().Message();
    EXPECT_EQ((*preview)["filePath"], path);
    EXPECT_EQ((*preview)["matchedColumns"], Json::parse(c.matched));
    EXPECT_EQ((*preview)["skippedColumns"], Json::parse(c.skipped));
    EXPECT_EQ((*preview)["changeSet"]["inserts"], Json::parse(c.inserts));
    EXPECT_EQ((*preview)["changeSet"]["table"], "t");
    EXPECT_EQ((*preview)["changeSet"]["schema"], "public");
    EXPECT_EQ((*preview)["rowCount"], (*preview)["changeSet"]["inserts"].size());
  }
  // The last case has a bad header, yet its dialog was opened and recorded too, since the file is
  // read only after it is picked.
  EXPECT_EQ(root.Dialogs().opened.back().title, "Import CSV into t");
  EXPECT_EQ(root.Dialogs().opened.back().filters[0].patterns, "*.csv;*.tsv");

  root.Dialogs().Answer(std::string());
  // Cancelling is a success with an empty path and no rows, so the caller tells it from a picked
  // file by filePath.
  auto cancelled = root.Call("PickCSVForImport", {key, "", "public", "t"});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["filePath"], "");
  EXPECT_EQ((*cancelled)["rowCount"], 0);
}

// The limit counts data rows, not the header: 10000 rows under "id" pass, and one more refuses the
// whole file instead of cutting it short.
TEST(Files, CSVRowLimit) {
  ClientRoot root;
  std::string key = root.Connect(PgDatabase("CREATE TABLE t (id int PRIMARY KEY)"), "T");
  std::string rows = "id\n";
  for (int i = 1; i <= 10000; i++) rows += std::to_string(i) + "\n";
  root.Dialogs().Answer(root.Write("full.csv", rows));
  auto full = root.Call("PickCSVForImport", {key, "", "public", "t"});
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ((*full)["rowCount"], 10000);
  root.Dialogs().Answer(root.Write("over.csv", rows + "10001\n"));
  auto over = root.Call("PickCSVForImport", {key, "", "public", "t"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "CSV exceeds 10000 row limit — split the file or import via SQL");
}

// A preview committed as it is: text becomes the column's type on the server; NULL stays
// NULL; an empty field is an empty text in a textual column and NULL in any other.
TEST(Files, CSVImportAppliesWithTypes) {
  ClientRoot root;
  db::Config pg = PgDatabase(kPeople);
  std::string conninfo = PgConnInfo(pg);
  std::string key = root.Connect(pg, "People");
  // Row 10 ends in an empty note, row 11 mixes a quoted comma, both null spellings and doubled
  // quotes, and row 14 leaves everything but the id empty.
  root.Dialogs().Answer(root.Write("people.csv",
                                   "id,name,age,active,joined,note\n"
                                   "10,Dee,51,true,2021-03-04,\n"
                                   "11,\"Eve, Jr.\",NULL,f,\\N,\"said \"\"hi\"\"\"\n"
                                   "14,,,,,\n"));
  auto preview = root.Call("PickCSVForImport", {key, "", "public", "people"});
  ASSERT_TRUE(preview) << preview.error().Message();
  // The preview's change set goes back unedited, so this also checks that the picker's output is
  // valid input for a commit.
  auto commit = root.Call("CommitChanges", {key, "", (*preview)["changeSet"]});
  ASSERT_TRUE(commit) << commit.error().Message();
  EXPECT_EQ((*commit)["result"]["rowsAffected"], 3);
  // age + 1 gives 52 only if the age was stored as a number. concat_ws drops NULL arguments, so
  // note = '' would vanish from the text if the note were NULL.
  EXPECT_EQ(
      PgRun(conninfo, "SELECT concat_ws('|', name, age + 1, active, joined, note = '') FROM people WHERE id = 10"),
      "Dee|52|t|2021-03-04|t");
  // Nulls are tested with IS NULL and so print as t; selected plainly, concat_ws would leave them
  // out.
  EXPECT_EQ(PgRun(conninfo,
                  "SELECT concat_ws('|', name, age IS NULL, active, joined IS NULL, note) FROM people WHERE id = 11"),
            "Eve, Jr.|t|f|t|said \"hi\"");
  // The same empty field ends up two ways: empty text in name and note, NULL in age, active and
  // joined.
  EXPECT_EQ(PgRun(conninfo,
                  "SELECT concat_ws('|', name = '', age IS NULL, active IS NULL, joined IS NULL, note = '') "
                  "FROM people WHERE id = 14"),
            "t|t|t|t|t");

  // A value the column's type refuses: the server's error, and nothing imported.
  root.Dialogs().Answer(root.Write("bad.csv", "id,age\n12,1\n13,old\n"));
  // The preview does not check values against column types, so "old" for an int passes here and
  // fails only at the commit.
  auto bad_preview = root.Call("PickCSVForImport", {key, "", "public", "people"});
  ASSERT_TRUE(bad_preview);
  auto bad = root.Call("CommitChanges", {key, "", (*bad_preview)["changeSet"]});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("invalid input syntax for type integer"), std::string::npos)
      << bad.error().Message();
  // Row 12 is valid by itself, but it must be missing too: the import is all or nothing.
  EXPECT_EQ(PgRun(conninfo, "SELECT count(*) FROM people WHERE id IN (12, 13)"), "0");
}

TEST(Files, CSVImportIntoSQLite) {
  ClientRoot root;
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = root.NewFile("import.sqlite");
  std::string key = root.Connect(cfg, "Lite");
  // The database file starts without tables, so the target is made through the service before the
  // picker looks up its columns.
  ASSERT_TRUE(root.Call("ExecuteQuery", {key, "", "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, s TEXT)"}));
  root.Dialogs().Answer(root.Write("t.csv", "id,n,s\n1,5,a\n2,NULL,\n"));
  auto preview = root.Call("PickCSVForImport", {key, "", "main", "t"});
  ASSERT_TRUE(preview) << preview.error().Message();
  ASSERT_TRUE(root.Call("CommitChanges", {key, "", (*preview)["changeSet"]}));
  auto read = root.Call("ExecuteQuery", {key, "", "SELECT id, n + 1, typeof(n), s FROM t ORDER BY id"});
  ASSERT_TRUE(read);
  // Cells come back as text, so typeof(n) is what shows that 5 was stored as an integer. In row 2,
  // NULL + 1 stays null, while the empty s stays an empty string.
  EXPECT_EQ((*read)["results"][0]["rows"], Json::parse(R"([["1","6","integer","a"],["2",null,"null",""]])"));
}

}  // namespace
}  // namespace brume::servicestest
