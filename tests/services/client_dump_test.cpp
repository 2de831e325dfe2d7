// SQL dumps and restores through the bound methods, on SQLite files: gzip files written
// beside the destination and renamed when complete, restores of plain and gzip files, the
// progress events and the file dialogs.
#include <gtest/gtest.h>

#include <zlib.h>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "services/client_fixture.h"

namespace brume::servicestest {
namespace {

namespace fs = std::filesystem;

// The gzip member's stored file name and its decompressed text.
std::pair<std::string, std::string> Gunzip(const std::string& path) {
  std::string packed = ClientRoot::Read(path);
  z_stream z{};
  gz_header header{};
  char name[256] = {};
  header.name = reinterpret_cast<Bytef*>(name);
  // One byte less than the zeroed buffer, so a stored name that fills the allowed length still
  // ends in a NUL when it is turned into a string at the return.
  header.name_max = sizeof name - 1;
  // 31 is 15 + 16: the largest window, plus 16 to accept only the gzip wrapper. A plain zlib or
  // raw deflate stream fails in inflate.
  EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
  // This has to come after inflateInit2 and before the first inflate call, because zlib fills the
  // name in while it parses the header.
  inflateGetHeader(&z, &header);
  z.next_in = reinterpret_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  // Any code but Z_OK ends the loop. A complete member ends with Z_STREAM_END, while a truncated
  // one runs out of input and gives Z_BUF_ERROR, so a short file cannot loop forever.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so only the filled part is added: with 65000 bytes
    // left over, 536 are appended.
    out.append(buf, sizeof buf - z.avail_out);
  }
  // zlib reports the end of the stream only after the trailer's checksum and length match, so this
  // also checks that the file is intact.
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return {name, out};
}

// Connects to a SQLite file under the root and returns the key that the bridge calls take first.
// An empty setup leaves the database without tables. Failures are recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::string SQLiteKey(ClientRoot& root, const std::string& file, const std::string& setup) {
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = root.NewFile(file);
  std::string key = root.Connect(cfg, file);
  if (!setup.empty()) {
    EXPECT_TRUE(root.Call("ExecuteQuery", {key, "", setup}));
  }
  return key;
}

TEST(DumpDatabase, GzipFileRenamedWhenCompleteAndRestoredIntoAnotherDatabase) {
  ClientRoot root;
  std::string key = SQLiteKey(root, "src.db",
                              "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, b BLOB);"
                              "INSERT INTO t VALUES (1, 'a''b', X'00FF'), (2, NULL, NULL)");
  const std::string asked = root.File("x.sql");
  auto dumped = root.Call("DumpDatabase", {key, "", Json{{"filePath", asked}, {"gzip", true}}});
  ASSERT_TRUE(dumped) << dumped.error().Message();
  // With gzip on, the dump adds .gz to the path it was asked for, so callers must use the returned
  // path and not the one they sent.
  const std::string path = asked + ".gz";
  EXPECT_EQ((*dumped)["path"], path);
  EXPECT_EQ((*dumped)["tables"], 1);
  EXPECT_EQ((*dumped)["rows"], 2);
  // This is the compressed size on disk. The bytesWritten of the progress events counts the SQL
  // text before compression, so the two numbers differ for the same dump.
  EXPECT_EQ((*dumped)["bytes"], static_cast<int64_t>(fs::file_size(path)));
  EXPECT_FALSE(fs::exists(path + ".brume-part"));
  auto [name, text] = Gunzip(path);
  // The gzip header stores the name without .gz, which is the name the unpacked file should carry.
  EXPECT_EQ(name, "x.sql");
  EXPECT_NE(text.find("(1, 'a''b', X'00FF'),\n  (2, NULL, NULL);"), std::string::npos) << text;
  auto events = root.Events().Payloads("dump:progress");
  // At least one event names the table being written, and a closing one follows with an empty
  // table name and the final totals.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["table"], "t");
  EXPECT_EQ(events.back(), (Json{{"table", ""},
                                 {"tableIndex", 1},
                                 {"totalTables", 1},
                                 {"rowsWritten", 2},
                                 {"bytesWritten", static_cast<int64_t>(text.size())}}));

  // Restored from the gzip file whatever its name says: the total is unknown.
  fs::rename(path, root.File("plain-name.sql"));
  // The copy starts without tables, so the rows read back below can only have come from the
  // restore.
  std::string copy = SQLiteKey(root, "copy.db", "");
  auto restored = root.Call("RestoreDatabase",
                            {copy, "", Json{{"filePath", root.File("plain-name.sql")}, {"wrapTransaction", true}}, ""});
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ((*restored)["errors"], 0);
  // Progress through a gzip file is counted in decompressed bytes, so it equals the length of the
  // text that Gunzip returned.
  EXPECT_EQ((*restored)["bytesRead"], static_cast<int64_t>(text.size()));
  EXPECT_EQ(root.Events().Payloads("restore:progress").back()["totalBytes"], 0);
  auto rows = root.Call("ExecuteQuery", {copy, "", "SELECT id, v, hex(b) FROM t ORDER BY id"});
  ASSERT_TRUE(rows);
  // The doubled quote in the dump comes back as a single one. hex(NULL) is an empty string in
  // SQLite, so the last cell is "" although the stored blob is NULL.
  EXPECT_EQ((*rows)["results"][0]["rows"], Json::parse(R"([["1", "a'b", "00FF"], ["2", null, ""]])"));
}

TEST(DumpDatabase, FailureLeavesNoPartFileAndTheOlderFileAsItWas) {
  ClientRoot root;
  std::string key = SQLiteKey(root, "src.db", "CREATE TABLE t (id INTEGER)");
  const std::string path = root.Write("old.sql", "older dump");
  // A cancelled call fails the dump with the cancellation.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto& client = root.Client();
  auto failed = client.DumpDatabase(ctx, key, "", db::DumpOptions{.filePath = path});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(fs::exists(path + ".brume-part"));
  EXPECT_EQ(ClientRoot::Read(path), "older dump");

  // A path made only of blanks counts as no path at all.
  auto empty = root.Call("DumpDatabase", {key, "", Json{{"filePath", "  "}}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "destination file path is required");
  auto no_file = root.Call("RestoreDatabase", {key, "", Json{{"filePath", ""}}, ""});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().Message(), "SQL file path is required");
}

// Leave to replace a file comes from PickDumpDestination and is used up by the next dump to that
// path. The steps go through a refusal without it, a success with it, and a second refusal once it
// is spent.
TEST(DumpDatabase, ReplacesAnExistingFileOnlyWhenChosenInTheSaveDialog) {
  ClientRoot root;
  std::string key = SQLiteKey(root, "src.db", "CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (7)");
  const std::string path = root.Write("existing.sql", "older dump");
  auto refused = root.Call("DumpDatabase", {key, "", Json{{"filePath", path}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), path + " already exists; choose it again in the save dialog to replace it");
  EXPECT_EQ(ClientRoot::Read(path), "older dump");
  EXPECT_FALSE(fs::exists(path + ".brume-part"));

  // Chosen in the dialog (which asked before replacing it): replaced, once.
  root.Dialogs().Answer(path);
  // The dialog's answer has to be queued before this call, and the picked path has to be the one
  // given to DumpDatabase, as the leave belongs to that path.
  ASSERT_TRUE(root.Call("PickDumpDestination", {"src", false, false}));
  auto dumped = root.Call("DumpDatabase", {key, "", Json{{"filePath", path}}});
  ASSERT_TRUE(dumped) << dumped.error().Message();
  EXPECT_NE(ClientRoot::Read(path).find("INSERT INTO"), std::string::npos);
  // The old text is put back so that the bytes show whether the next dump, made without a new
  // pick, touched the file.
  root.Write("existing.sql", "older dump");
  auto again = root.Call("DumpDatabase", {key, "", Json{{"filePath", path}}});
  ASSERT_FALSE(again);
  EXPECT_EQ(ClientRoot::Read(path), "older dump");

  // A path that names another file once the system stops at its NUL.
  const std::string nul = path + std::string("\0zz", 3);
  // The explicit length 3 in the string above keeps the NUL and both letters; built from the bare
  // literal, the suffix would end at once and the path would be an ordinary one.
  auto truncated = root.Call("DumpDatabase", {key, "", Json{{"filePath", nul}}});
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().Message(), "destination file path contains a NUL character");
  auto restore = root.Call("RestoreDatabase", {key, "", Json{{"filePath", nul}}, ""});
  ASSERT_FALSE(restore);
  EXPECT_EQ(restore.error().Message(), "SQL file path contains a NUL character");
  EXPECT_EQ(ClientRoot::Read(path), "older dump");
}

// On a connection with "confirm" protection a restore needs an id from PrepareRestore. The test
// tries without one, prepares, runs with the id, tries the same id again, and then reads the
// change history.
TEST(RestoreDatabase, ConfirmedOnProtectedConnectionsAndRecordedOnce) {
  ClientRoot root;
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = root.NewFile("guarded.db");
  std::string key = root.Connect(cfg, "Guarded", "local", "confirm");
  // The text holds five semicolons but three statements: one semicolon sits in a comment and one
  // inside the string 'a;b'. Splitting on every semicolon would give a wrong count in the
  // confirmation and in the history.
  const std::string path = root.Write("three.sql",
                                      "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);\n"
                                      "-- a comment alone is no statement;\n"
                                      "INSERT INTO t VALUES (1, 'a;b');\nINSERT INTO t VALUES (2, 'c');\n");
  const Json options{{"filePath", path}, {"wrapTransaction", true}};
  auto refused = root.Call("RestoreDatabase", {key, "", options, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "brume:needs-confirmation This connection is confirm: confirm what will run first");
  // A SELECT runs on this connection without confirmation, so the test can look at the schema
  // right after the refusal.
  auto table = root.Call("ExecuteQuery", {key, "", "SELECT count(*) FROM sqlite_master WHERE name = 't'"});
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)["results"][0]["rows"][0][0], "0") << "nothing ran";

  auto confirmation = root.Call("PrepareRestore", {key, "", path});
  ASSERT_TRUE(confirmation) << confirmation.error().Message();
  EXPECT_EQ((*confirmation)["connName"], "Guarded");
  EXPECT_EQ((*confirmation)["protection"], "confirm");
  EXPECT_EQ((*confirmation)["action"], "restore");
  EXPECT_EQ((*confirmation)["fileName"], "three.sql");
  // The same count must appear in the confirmation, in the restore result and in the history
  // summary, so what was shown is what ran.
  EXPECT_EQ((*confirmation)["statements"], 3);
  EXPECT_EQ((*confirmation)["bytes"], static_cast<int64_t>(fs::file_size(path)));
  auto restored = root.Call("RestoreDatabase", {key, "", options, (*confirmation)["confirmId"]});
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ((*restored)["statements"], 3);
  auto again = root.Call("RestoreDatabase", {key, "", options, (*confirmation)["confirmId"]});
  ASSERT_FALSE(again) << "a confirmation runs once";

  auto changes = root.Call("ListChanges", {key, 10});
  ASSERT_TRUE(changes) << changes.error().Message();
  // One entry stands for the whole file: the three statements do not get entries of their own, and
  // the refused calls leave none.
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0]["source"], "restore");
  EXPECT_EQ((*changes)[0]["undoable"], false);
  EXPECT_EQ((*changes)[0]["summary"], "-- restore of three.sql (3 statements run, 0 failed)");
  // The history entry is marked as not undoable, and asking for its revert must fail with the
  // reason instead of giving an empty preview.
  auto revert = root.Call("PreviewRevert", {(*changes)[0]["id"]});
  ASSERT_FALSE(revert);
  EXPECT_EQ(revert.error().Message(),
            "this change can't be undone: A restore runs the file's statements without row capture, so it can't be "
            "undone");
}

// A confirmation names the file's bytes as they were shown, and the page that asked for it.
TEST(RestoreDatabase, ConfirmationBindsTheFileAndThePage) {
  ClientRoot root;
  db::Config cfg;
  cfg.kind = "sqlite";
  cfg.file_path = root.NewFile("bound.db");
  // A second connection to the same file, opened without the "confirm" setting, creates the table
  // so that the setup needs no confirmation of its own.
  const std::string setup = root.Connect(cfg, "Setup");
  ASSERT_TRUE(root.Call("ExecuteQuery", {setup, "", "CREATE TABLE canary (id INTEGER)"}));
  const std::string key = root.Connect(cfg, "Bound", "local", "confirm");
  // This text is 22 bytes long with its newline. The in-place rewrite below is padded with three
  // spaces to the same 22, so comparing sizes cannot reveal it.
  const std::string shown = "SELECT 'keep canary';\n";
  const std::string path = root.Write("shown.sql", shown);
  const Json options{{"filePath", path}};
  // Gives "1" while the table exists and "0" once it is dropped. If the query fails it gives the
  // error text, which then shows up in the failed comparison.
  auto canary = [&] {
    auto r = root.Call("ExecuteQuery", {key, "", "SELECT count(*) FROM sqlite_master WHERE name = 'canary'"});
    return r ? (*r)["results"][0]["rows"][0][0].get<std::string>() : r.error().Message();
  };

  // Replaced by another file, or rewritten in place with the same size.
  for (const bool in_place : {false, true}) {
    auto confirmation = root.Call("PrepareRestore", {key, "", path});
    ASSERT_TRUE(confirmation) << confirmation.error().Message();
    EXPECT_EQ((*confirmation)["bytes"], static_cast<int64_t>(shown.size()));
    if (in_place) {
      // Opening for both input and output keeps the file and its length, and writes from the
      // start. The stream is a temporary, so it is flushed and closed at the end of this
      // statement, before the size is checked.
      std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << "DROP TABLE canary;   \n";
      ASSERT_EQ(fs::file_size(path), shown.size());
    } else {
      // The rename puts a different file at the confirmed path. The new file is 19 bytes against
      // the 22 that were shown.
      fs::rename(root.Write("other.sql", "DROP TABLE canary;\n"), path);
    }
    auto refused = root.Call("RestoreDatabase", {key, "", options, (*confirmation)["confirmId"]});
    ASSERT_FALSE(refused) << in_place;
    EXPECT_EQ(refused.error().Message(), "the file changed after it was shown for confirmation; nothing was restored");
    EXPECT_EQ(canary(), "1") << in_place;
    // The shown text is written back so that the next round, and the page checks after the loop,
    // start from the same content.
    root.Write("shown.sql", shown);
  }

  // Another page cannot use the id; the page that asked can.
  auto confirmation = root.Call("PrepareRestore", {key, "", path});
  ASSERT_TRUE(confirmation) << confirmation.error().Message();
  // The id, the options and the file are all unchanged; only the calling page differs. The refusal
  // is therefore the one for a missing confirmation, not the one for a changed file.
  auto other = root.CallFrom(root.NewPage(), "RestoreDatabase", {key, "", options, (*confirmation)["confirmId"]});
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Message().starts_with("brume:needs-confirmation")) << other.error().Message();
  // A new confirmation is prepared instead of reusing the id that the other page tried, so the
  // test does not depend on whether that id still works.
  auto again = root.Call("PrepareRestore", {key, "", path});
  ASSERT_TRUE(again) << again.error().Message();
  auto restored = root.Call("RestoreDatabase", {key, "", options, (*again)["confirmId"]});
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ((*restored)["statements"], 1);
  EXPECT_EQ(canary(), "1");
}

TEST(RestoreDatabase, ReadsOnlyRegularFiles) {
  ClientRoot root;
  std::string key = SQLiteKey(root, "target.db", "");
  const std::string fifo = root.File("pipe.sql");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = root.File("folder.sql");
  fs::create_directory(folder);
  // Each path breaks a plain read in its own way: opening a FIFO for reading waits for a writer,
  // /dev/zero never ends, and a directory has no bytes to read. Both calls must refuse them before
  // reading.
  for (const std::string& path : {fifo, std::string("/dev/zero"), folder}) {
    auto prepared = root.Call("PrepareRestore", {key, "", path});
    ASSERT_FALSE(prepared) << path;
    EXPECT_EQ(prepared.error().Message(), "open SQL file: " + path + " is not a regular file");
    auto restored = root.Call("RestoreDatabase", {key, "", Json{{"filePath", path}}, ""});
    ASSERT_FALSE(restored) << path;
    EXPECT_EQ(restored.error().Message(), "open SQL file: " + path + " is not a regular file");
  }
  // A reader stuck in open() would be released by a writer; none may have been waiting.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading. A
  // negative descriptor is therefore the good result, and a valid one means that a reader was left
  // behind.
  EXPECT_LT(writer, 0) << "a call still had the FIFO open";
  if (writer >= 0) ::close(writer);
}

// The read offset of this process's descriptor open on path, or -1 while none is.
int64_t ReadOffset(const std::string& path) {
  // On Linux this folder holds one symlink per open descriptor of the process, so a file opened by
  // another thread is found as well.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Other threads may close a descriptor while the folder is being listed. The error code turns
    // that into an empty target, which does not match, instead of an exception.
    if (fs::read_symlink(entry.path(), ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string field;
    int64_t pos = -1;
    // The file holds "name: value" pairs split by white space, so the token "pos:" is followed by
    // the offset. If the descriptor closes in between, the read fails and the search goes on with
    // the next entry.
    while (info >> field) {
      if (field == "pos:" && (info >> pos)) return pos;
    }
  }
  return -1;
}

TEST(RestoreDatabase, CancelledRestoreStopsReading) {
  ClientRoot root;
  std::string key = SQLiteKey(root, "target.db", "");
  // A terabyte without one statement end, sparse on disk: read to its end, it would outlast
  // the test.
  const std::string path = root.File("endless.sql");
  { std::ofstream(path) << "-- "; }
  // Growing the file this way adds a hole that reads as zeros, so the "-- " comment never meets a
  // line end. The int64_t matters: shifting a 32-bit 1 by 40 is undefined.
  ASSERT_EQ(::truncate(path.c_str(), int64_t{1} << 40), 0);
  auto& client = root.Client();
  using Run = std::function<Result<void>(const Context&)>;
  // The two calls return different types, so each is wrapped to give a plain Result<void> that one
  // loop can run and inspect.
  const std::vector<std::pair<std::string, Run>> calls = {
      {"PrepareRestore",
       [&](const Context& ctx) -> Result<void> {
         BRUME_CHECK(client.PrepareRestore(ctx, key, "", path));
         return {};
       }},
      {"RestoreDatabase",
       [&](const Context& ctx) -> Result<void> {
         BRUME_CHECK(client.RestoreDatabase(ctx, key, "", db::RestoreOptions{.filePath = path}, "", std::nullopt));
         return {};
       }},
  };
  for (const auto& [name, run] : calls) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    // launch::async makes the call start at once; a deferred one would not run until get, and
    // waiting on it would never see it finish. The thread gets its own copy of the context, while
    // the rest is taken by reference and outlives it.
    auto done = std::async(std::launch::async, [&, ctx = ctx] { return run(ctx); });
    // Cancelled once it is reading.
    for (int i = 0; i < 12000 && ReadOffset(path) <= 0 &&
                    done.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout;
         i++) {
    }
    // The loop above ends when the offset passes 0, when the call finishes early, or after 12000
    // waits of 10 ms, about two minutes. An offset above 0 means that the cancellation lands in
    // the middle of reading.
    cancel();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready) << name << " read on";
    auto result = done.get();
    // A call that got through to a normal result fails here, so finishing early does not pass as a
    // cancellation.
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().Message(), ctx.Err().error().Message()) << name;
    // Closing the file also matters to the next round: a descriptor left open would make
    // ReadOffset report the earlier call's position.
    EXPECT_EQ(ReadOffset(path), -1) << name << " left the file open";
  }
}

TEST(PickDumpDestination, SuggestsNameDateAndKind) {
  ClientRoot root;
  struct Case {
    std::string database;
    bool gzip;
    bool anon;
    std::string pattern;
    std::string filter;
  };
  // Blanks, slashes and colons in the database name become underscores, so "a/b:c" gives a_b_c,
  // and an empty name becomes "database". The patterns fix only the number of date and time
  // digits, since the clock decides their values.
  const Case cases[] = {
      {"shop data", true, true, R"(shop_data-\d{8}-\d{4}-anon\.sql\.gz)", "*.sql.gz;*.gz"},
      {"a/b:c", false, false, R"(a_b_c-\d{8}-\d{4}\.sql)", "*.sql"},
      {"", false, false, R"(database-\d{8}-\d{4}\.sql)", "*.sql"},
  };
  for (const Case& c : cases) {
    root.Dialogs().Answer(std::string("/tmp/chosen.sql"));
    auto chosen = root.Call("PickDumpDestination", {c.database, c.gzip, c.anon});
    ASSERT_TRUE(chosen) << chosen.error().Message();
    // The path comes back exactly as chosen. In the gzip case it still ends in .sql, as picking
    // does not add .gz.
    EXPECT_EQ(*chosen, "/tmp/chosen.sql");
    const auto& asked = root.Dialogs().saved.back();
    // regex_match has to cover the whole name, so a stray suffix such as an unwanted -anon or .gz
    // fails the case.
    EXPECT_TRUE(std::regex_match(asked.default_filename, std::regex(c.pattern))) << asked.default_filename;
    EXPECT_EQ(asked.message, "Export SQL Dump");
    ASSERT_EQ(asked.filters.size(), 1u);
    EXPECT_EQ(asked.filters[0].patterns, c.filter);
  }
  // A cancelled dialog: no path, no error.
  auto cancelled = root.Call("PickDumpDestination", {"x", false, false});
  // No answer was queued for this last call, and the dialog then behaves as cancelled.
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
}

}  // namespace
}  // namespace brume::servicestest
