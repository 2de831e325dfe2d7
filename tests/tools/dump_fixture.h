// Shared by the dump tests: in-memory sinks and sources, and the command-line clients of
// the real PostgreSQL and MariaDB servers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/random.h"
#include "db/duckdb/duckdb.h"
#include "db/generic.h"
#include "db/mysql/mysql.h"
#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "db/sqlite/sqlite.h"
#include "support/internal.h"
#include "support/servers.h"
#include "tools/dump.h"
#include "tools/restore.h"

namespace brume::db {
namespace {

using testing::MariaDBServer;
using testing::PostgresServer;
using testing::TempDir;

// Carries a dump script from one database to another and compares the two. Dump writes the script
// into a StringSink. From there the script goes through WriteFile to an engine's own client, or
// through a StringSource to Restore. Pg and Maria wrap the shared servers and read back rows and
// schema as text, so that source and copy can be compared with a plain string comparison. The
// servers outlive a single test, so each test needs database names of its own.
class StringSink final : public DumpSink {
 public:
  // Cannot fail, so an error from a dump comes from the dump itself and not from its output.
  Result<void> Write(std::string_view data) override {
    text += data;
    return {};
  }
  std::string text;
};

// Runs the program with a limit of 60 seconds. A failure is recorded and gives an empty string, so
// the calling test goes on to its comparisons. The arguments are passed as a list, so SQL in them
// needs no shell quoting.
std::string RunTool(const std::vector<std::string>& argv) {
  auto out = testing::RunProgram(argv, false, std::chrono::seconds(60), "/tmp");
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : "";
}

// For commands that need a shell, such as those with "<". The caller must quote what the shell
// would otherwise interpret.
std::string Shell(const std::string& cmd) { return RunTool({"/bin/sh", "-c", cmd}); }

// Binary mode keeps the bytes as they are. The stream is closed at the end of the statement, so a
// tool started next sees the whole file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every byte value once, as hex digits.
std::string AllBytesHex() {
  std::string out;
  for (int b = 0; b < 256; b++) out += fmt::format("{:02x}", b);
  return out;
}

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  // Hands out at most n bytes and returns 0 at the end. pos_ never passes the size of the text, so
  // the subtraction cannot wrap around.
  Result<size_t> Read(char* buf, size_t n) override {
    n = std::min(n, text_.size() - pos_);
    std::memcpy(buf, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

// Restores the script with Brume, failing the test on error.
void Restore(Client& client, const std::string& script, RestoreOptions options = {}) {
  // A failed ASSERT below leaves only this helper; the calling test goes on.
  StringSource in(script);
  auto out = RestoreSQL(Context::Background(), client, in, static_cast<int64_t>(script.size()), options, nullptr);
  ASSERT_TRUE(out.status) << out.status.error().Message();
  // The whole script must have been read, so a restore that stops early without an error is
  // noticed too.
  EXPECT_EQ(out.result.bytesRead, static_cast<int64_t>(script.size()));
}

// A SQLite or DuckDB database in a file.
Result<std::unique_ptr<SqlClient>> OpenFile(const std::string& kind, const std::string& path) {
  Config cfg;
  cfg.kind = kind;
  cfg.file_path = path;
  // An empty file is an empty SQLite database; DuckDB makes its own.
  if (kind == "sqlite" && !std::filesystem::exists(path)) std::ofstream(path).close();
  // Any kind other than "duckdb" is opened as SQLite.
  return kind == "duckdb" ? OpenDuckDB(Context::Background(), cfg) : OpenSQLite(Context::Background(), cfg);
}

Result<DumpResult> Dump(Client& client, StringSink& sink, DumpOptions options = {}) {
  return DumpSQL(Context::Background(), client, sink, nullptr, std::move(options));
}

struct Pg {
  PostgresServer& server = PostgresServer::Shared();
  // -X ignores a personal psqlrc, and -At prints bare values, so a result is just the value and a
  // newline.
  std::string Psql(const std::string& db, const std::string& sql) {
    return RunTool({"/usr/bin/psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", server.ConnInfo(db), "-c", sql});
  }
  std::string Schema(const std::string& db) {
    // Less the \restrict lines, whose key differs on every run.
    std::istringstream in(
        RunTool({"/usr/lib/postgresql/15/bin/pg_dump", "-s", "--no-owner", "-d", server.ConnInfo(db)}));
    std::string out;
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("\\restrict ") && !line.starts_with("\\unrestrict ")) out += line + "\n";
    }
    return out;
  }
  // A digest of each table's rows and of each sequence's position.
  std::string Digest(const std::string& db) {
    std::string out;
    for (const char* t : {"kinds", "serials", "a_ref", "b_ref", "empty_t", "v_kinds", "moods"}) {
      // Rows are sorted by their text form, so the order of storage does not matter. For an empty
      // table string_agg gives NULL, which coalesce turns into an empty text.
      out += t + std::string(": ") +
             Psql(db, fmt::format("SELECT count(*) || ' ' || md5(coalesce(string_agg(x::text, E'\\n' ORDER BY "
                                  "x::text), '')) FROM {} x",
                                  t));
    }
    // A sequence that was never used has no last value and shows as "-".
    out += Psql(db,
                "SELECT string_agg(sequencename || '=' || coalesce(last_value::text, '-'), ',' ORDER BY "
                "sequencename) FROM pg_sequences");
    return out;
  }
};

struct Maria {
  MariaDBServer& server = MariaDBServer::Shared();
  // Ends in a blank so that callers can append options and a database. The password follows -p
  // directly, since with a blank between them the client would ask for it.
  std::string Cli(const std::string& tool) {
    return fmt::format("{} --default-character-set=utf8mb4 -h {} -P {} -u {} -p{} ", tool, server.Host(), server.Port(),
                       testing::SingleQuoted(server.User()), testing::SingleQuoted(server.Password()));
  }
  // The statement is quoted for the shell but the database name is not, so that name must be a
  // plain word.
  std::string Sql(const std::string& db, const std::string& sql) {
    return Shell(Cli("/usr/bin/mariadb") + "--batch --raw --skip-column-names " + db + " -e " +
                 testing::SingleQuoted(sql));
  }
  // Comments and the dump date are left out, because they differ between two equal databases.
  std::string Schema(const std::string& db) {
    return Shell(Cli("/usr/bin/mariadb-dump") + "--no-data --skip-comments --skip-dump-date " + db);
  }
  std::string Digest(const std::string& db) {
    std::string out;
    // Whole rows are compared, ordered by their first column.
    for (const char* t : {"kinds", "a_ref", "b_ref", "empty_t", "v_kinds", "kinds_log"}) {
      out += Sql(db, fmt::format("SELECT * FROM `{}` ORDER BY 1", t));
    }
    return out;
  }
};

}  // namespace
}  // namespace brume::db
