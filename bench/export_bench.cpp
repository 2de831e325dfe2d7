// Exports a 1,000,000-row PostgreSQL table to CSV, JSON and SQL files the way ExportTable
// does (client Stream into the buffered export writer) and compares the CSV time with
// psql's `\copy ... csv header` of the same table into a file on the same throwaway
// server; reports resident memory while exporting (it should not grow with the rows).
//
//   build-*/bench/bench_export
#include <libpq-fe.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "services/client_export.h"
#include "support/bench_util.h"
#include "support/servers.h"

namespace {

using brume::Clock;
using namespace brume::db;

using brume::testing::FindPsql;
using brume::testing::RssKiB;

// Returns -1 when the file cannot be examined, which keeps a missing file apart from an empty one,
// whose size is 0.
long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Both memory figures are absolute; the growth is worked out only when they are printed.
struct ExportRun {
  double seconds = 0;
  long start_rss_kib = 0;
  long peak_rss_kib = 0;
  long bytes = 0;
};

// Runs one export on the open client while a second thread samples resident memory. A failed
// export is printed, but its run is still returned, so its time and file size enter the results
// like the others.
ExportRun Export(PgClient& client, const std::string& table, const std::string& format, const std::string& path) {
  ExportRun run;
  run.start_rss_kib = RssKiB();
  // The atomics are shared with the sampler: it alone writes peak, and this thread alone sets
  // done. Starting from the first reading keeps the peak from ever falling below it.
  std::atomic<long> peak{run.start_rss_kib};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), RssKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  auto res = brume::services::ExportTableTo(brume::Context::Background(), client, {"public", table, 0, 0, {}, ""},
                                            format, path);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The time is already taken, so neither the sampler's last sleep of up to 5 ms nor the size
  // lookup counts in it. The join comes before peak is read, which makes that value final.
  done = true;
  sampler.join();
  run.peak_rss_kib = peak;
  run.bytes = FileSize(path);
  if (!res) fmt::print(stderr, "export failed: {}\n", res.error().Message());
  return run;
}

// Times psql writing the table to a file on the client side, the same side Export writes to. Each
// call starts a process and connects anew, and that is part of its time, while Export uses a
// connection that is already open.
double PsqlCopy(const brume::testing::PostgresServer& pg, const std::string& db, const std::string& table,
                const std::string& path) {
  // The shell leaves the backslash before the c alone inside double quotes, so psql receives
  // \copy. The table and path go in without escaping, so they must hold no quotes or other
  // characters special to the shell.
  std::string cmd =
      fmt::format("PGPASSWORD='{}' {} -X -q -h {} -p {} -U {} -d {} -c \"\\copy {} TO '{}' csv header\" > /dev/null",
                  pg.Password(), FindPsql(), pg.Host(), pg.Port(), pg.User(), db, table, path);
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) fmt::print(stderr, "psql failed ({})\n", rc);
  return seconds;
}

}  // namespace

int main() {
  auto server = brume::testing::PostgresServer::Start({.settings = {{"shared_buffers", "256MB"}}});
  if (!server) {
    fmt::print(stderr, "start PostgreSQL: {}\n", server.error().Message());
    return 1;
  }
  auto& pg = **server;
  brume::testing::TempDir out("brume-export-bench");
  std::string db = "bench";
  // t100k holds the first tenth of t with the same columns, so that memory can be compared at two
  // row counts.
  const char* setup = R"(
    CREATE TABLE t (id int PRIMARY KEY, name text, amount numeric(12,2), created timestamptz, flag boolean,
                    note text);
    INSERT INTO t SELECT g, 'name ' || g, g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second', g % 3 = 0,
                         CASE WHEN g % 10 = 0 THEN NULL ELSE 'says "hi", ' || md5(g::text) END
      FROM generate_series(1, 1000000) g;
    CREATE TABLE t100k AS SELECT * FROM t WHERE id <= 100000;
  )";
  if (!brume::testing::CreateBenchTables(pg, db, setup)) return 1;
  Config cfg = ServerConfig(pg, "postgres", db);
  cfg.ssl_mode = "disable";
  auto client = OpenPostgres(brume::Context::Background(), nullptr, cfg);
  if (!client) {
    fmt::print(stderr, "open: {}\n", client.error().Message());
    return 1;
  }

  // Warm the server's cache the same way for both writers.
  PsqlCopy(pg, db, "t", out.File("warm.csv"));
  // This takes the export path and the small table through one run whose figures are dropped, just
  // as the psql run before it reads all of t.
  Export(**client, "t100k", "csv", out.File("warm2.csv"));

  // Measured before this process exports the large table, so memory kept from that export cannot
  // raise the baseline here.
  ExportRun small = Export(**client, "t100k", "csv", out.File("small.csv"));
  std::vector<double> ours, psql;
  ExportRun large;
  // The two writers take turns, so a slow spell of the machine is likely to touch both and not
  // just one.
  for (int i = 0; i < 3; i++) {
    psql.push_back(PsqlCopy(pg, db, "t", out.File("psql.csv")));
    ExportRun run = Export(**client, "t", "csv", out.File("ours.csv"));
    // Only the first large run is kept for the memory report. Later runs may start with memory the
    // earlier ones left resident, and their growth would look smaller.
    if (i == 0) large = run;
    ours.push_back(run.seconds);
  }
  ExportRun json = Export(**client, "t", "json", out.File("ours.json"));
  ExportRun sql = Export(**client, "t", "sql", out.File("ours.sql"));

  // The fastest run is the one least disturbed by other work: 1.3, 1.1 and 1.2 s give 1.1. Taking
  // the minimum needs a list that is not empty, which the three rounds ensure.
  double ours_best = *std::min_element(ours.begin(), ours.end());
  double psql_best = *std::min_element(psql.begin(), psql.end());
  fmt::print("CSV export, 1M rows: best {:.3f} s of {:.3f} ({} bytes)\n", ours_best, fmt::join(ours, ", "),
             large.bytes);
  // Each round wrote to the same psql.csv, so the size shown is that of the last one.
  fmt::print("psql \\copy csv header, 1M rows: best {:.3f} s of {:.3f} ({} bytes)\n", psql_best, fmt::join(psql, ", "),
             FileSize(out.File("psql.csv")));
  fmt::print("ratio export / psql: {:.2f}\n", ours_best / psql_best);
  fmt::print("JSON export, 1M rows: {:.3f} s ({} bytes); SQL export: {:.3f} s ({} bytes)\n", json.seconds, json.bytes,
             sql.seconds, sql.bytes);
  // The first entry spells out std::pair so that the element type of the list can be deduced; the
  // other braces are converted to it.
  for (const auto& [label, run] :
       {std::pair{"CSV 100k", small}, {"CSV 1M", large}, {"JSON 1M", json}, {"SQL 1M", sql}}) {
    // Ten times the rows with about the same growth, CSV 1M against CSV 100k, is the sign that
    // rows are streamed and not collected.
    fmt::print("RSS during {}: start {} KiB, peak {} KiB (+{} KiB)\n", label, run.start_rss_kib, run.peak_rss_kib,
               run.peak_rss_kib - run.start_rss_kib);
  }
  (*client)->Close();
  return 0;
}
