// Reads a 1,000,000-row PostgreSQL table through the client into cells and compares the
// time with `psql -c "COPY t TO STDOUT"` on the same throwaway server; reports the peak
// resident memory while streaming 100k and 1M rows (it should not grow with the rows).
//
//   build-*/bench/bench_pg_read
#include <libpq-fe.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "support/bench_util.h"
#include "support/servers.h"

namespace {

using brume::Clock;
using namespace brume::db;

using brume::testing::FindPsql;
using brume::testing::RssKiB;

// The resident sizes are those of the whole process, so start_rss_kib includes memory still held
// from earlier runs.
struct StreamRun {
  double seconds = 0;
  int64_t rows = 0;
  int64_t bytes = 0;
  long peak_rss_kib = 0;
  long start_rss_kib = 0;
};

// Counts rows and cell bytes in the row callback and keeps none of the rows, so memory growth
// comes from the reading itself. A failed stream is reported on stderr, and the run returned holds
// what arrived before it stopped.
StreamRun StreamTable(PgClient& client, const std::string& table) {
  StreamRun run;
  run.start_rss_kib = RssKiB();
  run.peak_rss_kib = run.start_rss_kib;
  auto start = Clock::now();
  auto res = client.Stream(brume::Context::Background(), {"public", table, 0, 0, {}, ""},
                           [&](const std::vector<Column>&, const Row& row) -> brume::Result<void> {
                             run.rows++;
                             for (const auto& cell : row) run.bytes += cell ? static_cast<int64_t>(cell->size()) : 0;
                             // Sampled once in 10,000 rows to keep the timing nearly free of its
                             // cost: 10 samples for t100k, 100 for t. A rise and fall between two
                             // samples goes unseen.
                             if (run.rows % 10000 == 0) run.peak_rss_kib = std::max(run.peak_rss_kib, RssKiB());
                             return {};
                           });
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!res) fmt::print(stderr, "stream failed: {}\n", res.error().Message());
  return run;
}

// The time covers the shell, psql's start and its connection as well as the copy, while
// StreamTable is timed on a client that is already open. -X keeps a psqlrc file from changing the
// run.
double TimePsqlCopy(const brume::testing::PostgresServer& pg, const std::string& db, const std::string& table) {
  std::string cmd = fmt::format("PGPASSWORD='{}' {} -X -q -h {} -p {} -U {} -d {} -c \"COPY {} TO STDOUT\" > /dev/null",
                                pg.Password(), FindPsql(), pg.Host(), pg.Port(), pg.User(), db, table);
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
  std::string db = "bench";
  // Row 3, for example, is 'name 3', 3.75, three seconds into 2024, true. t100k repeats the first
  // 100,000 rows of t, so the two memory runs differ in row count and not in row shape.
  const char* setup = R"(
    CREATE TABLE t (id int PRIMARY KEY, name text, amount numeric(12,2), created timestamptz, flag boolean);
    INSERT INTO t SELECT g, 'name ' || g, g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second', g % 3 = 0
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

  // Warm the server's cache the same way for both readers.
  TimePsqlCopy(pg, db, "t");
  // The result is dropped: this run lets the client's first-use allocations happen before the
  // small run takes its start size.
  StreamTable(**client, "t100k");

  // The small table goes first: memory kept after the 1M read would raise the start size of a
  // later 100k run and hide its growth.
  StreamRun small = StreamTable(**client, "t100k");
  StreamRun large = StreamTable(**client, "t");
  // Alternate the two readers a few times and keep each one's best run: the machine may
  // be busy with other work.
  std::vector<double> client_runs, psql_runs;
  for (int i = 0; i < 3; i++) {
    psql_runs.push_back(TimePsqlCopy(pg, db, "t"));
    // Round 0 reuses the time of the memory run, so three client times need only two more reads.
    client_runs.push_back(i == 0 ? large.seconds : StreamTable(**client, "t").seconds);
  }
  double client_best = *std::min_element(client_runs.begin(), client_runs.end());
  double psql_best = *std::min_element(psql_runs.begin(), psql_runs.end());
  fmt::print("rows streamed: {} ({} cell bytes)\n", large.rows, large.bytes);
  fmt::print("client Stream, 1M rows: best {:.3f} s of {:.3f}\n", client_best, fmt::join(client_runs, ", "));
  fmt::print("psql COPY TO STDOUT, 1M rows: best {:.3f} s of {:.3f}\n", psql_best, fmt::join(psql_runs, ", "));
  // Above 1 the client is slower: 0.9 s against 0.6 s prints 1.50.
  fmt::print("ratio client / psql: {:.2f}\n", client_best / psql_best);
  fmt::print("RSS while streaming 100k rows: start {} KiB, peak {} KiB (+{} KiB)\n", small.start_rss_kib,
             small.peak_rss_kib, small.peak_rss_kib - small.start_rss_kib);
  fmt::print("RSS while streaming 1M rows:   start {} KiB, peak {} KiB (+{} KiB)\n", large.start_rss_kib,
             large.peak_rss_kib, large.peak_rss_kib - large.start_rss_kib);
  (*client)->Close();
  return 0;
}
