// Dumps a PostgreSQL database with Brume and with pg_dump (--inserts and COPY format), then
// restores the Brume file with Brume and with psql -f, each into an empty database; prints the
// times, their ratios and Brume's resident memory during its dump and restore.
//
//   build/bench/bench_dump [rows]     (default 8,000,000 rows, about 1 GB of table data)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "db/postgres/pg_client.h"
#include "db/postgres/postgres.h"
#include "db/server_config.h"
#include "support/bench_util.h"
#include "support/servers.h"
#include "tools/dump.h"
#include "tools/restore.h"

namespace {

using brume::Clock;
using namespace brume::db;
using brume::testing::RssKiB;

// Lends an open descriptor to DumpSQL as its sink. The descriptor is not owned: the caller opens
// it before and closes it after, so it has to outlive the sink.
class FdSink final : public DumpSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  brume::Result<void> Write(std::string_view data) override {
    // write() may take fewer bytes than it was offered, so each round drops what was taken and
    // offers the rest: 100 bytes with 60 taken leaves 40 for the next call. An empty view makes no
    // call and succeeds.
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) return brume::Fail("write failed");
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  brume::Result<size_t> Read(char* buf, size_t n) override {
    ssize_t got = ::read(fd_, buf, n);
    if (got < 0) return brume::Fail("read failed");
    // A count below n is an ordinary short read, not an error, and 0 is passed on at the end of
    // the file.
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
};

// Runs fn while sampling resident memory; seconds and the peak growth in KiB.
template <class Fn>
std::pair<double, long> Measure(Fn fn) {
  long start_rss = RssKiB();
  // The peak starts at the baseline, so the growth returned is never negative: from 50,000 KiB
  // with a highest sample of 62,000 it is 12,000, and with no higher sample it is 0.
  std::atomic<long> peak{start_rss};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      // Only this thread writes peak, so the separate load and store lose no update. A spike that
      // comes and goes within the 5 ms sleep can be missed.
      peak = std::max(peak.load(), RssKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  fn();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The flag has to be set before the join, or the sampler would loop for ever. The clock has been
  // read by now, so waiting out the sampler's last sleep does not count in the seconds.
  done = true;
  sampler.join();
  return {seconds, peak - start_rss};
}

// Wall time of one shell command, including the start of the shell and of the program it runs. A
// failure is only printed; the time is returned all the same.
double Shell(const std::string& cmd) {
  auto start = Clock::now();
  if (int rc = std::system(cmd.c_str()); rc != 0) fmt::print(stderr, "failed ({}): {}\n", rc, cmd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 8000000;
  auto server = brume::testing::PostgresServer::Start({.settings = {{"shared_buffers", "256MB"}}});
  if (!server) {
    fmt::print(stderr, "start PostgreSQL: {}\n", server.error().Message());
    return 1;
  }
  auto& pg = **server;
  brume::testing::TempDir out("brume-dump-bench");
  // The rows mix types, quotes, NULLs and binary data, so that a dump has real escaping to do. Row
  // 30, for example, gets amount 37.50, flag true and a NULL note, and each data value is 16
  // bytes, decoded from 32 hex digits.
  const std::string setup = fmt::format(R"(
    CREATE TABLE t (id int PRIMARY KEY, name text, amount numeric(12,2), created timestamptz, flag boolean,
                    note text, data bytea);
    INSERT INTO t SELECT g, 'name ' || g, g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second', g % 3 = 0,
                         CASE WHEN g % 10 = 0 THEN NULL ELSE 'says "hi", ' || md5(g::text) END,
                         decode(md5(g::text), 'hex')
      FROM generate_series(1, {}) g;
    CREATE TABLE t100k AS SELECT * FROM t WHERE id <= 100000;
  )",
                                        rows);
  if (!brume::testing::CreateBenchTables(pg, "bench", setup)) return 1;
  // Opens a new client on the named database of the test server: first the source of the dump,
  // later the empty target of the restore.
  auto conn = [&](const std::string& db) {
    Config cfg = ServerConfig(pg, "postgres", db);
    cfg.ssl_mode = "disable";
    return OpenPostgres(brume::Context::Background(), nullptr, cfg);
  };
  auto client = conn("bench");
  if (!client) return 1;
  // Set as a prefix of the shell command, the password reaches the tools through their environment
  // and they do not stop to ask for it. The trailing spaces here and in where let the parts be
  // joined as they are.
  const std::string env = fmt::format("PGPASSWORD='{}' ", pg.Password());
  const std::string where = fmt::format("-h {} -p {} -U {} ", pg.Host(), pg.Port(), pg.User());
  const std::string bin = "/usr/lib/postgresql/15/bin/";

  Shell(env + bin + "psql -X -At " + where +
        "-d bench -c \"SELECT 'database size ' || pg_size_pretty(pg_database_size('bench'))\"");
  const std::string ours = out.File("brume.sql");
  // Opening and closing the file lie inside the measured call, as they do for pg_dump, which
  // writes its own file with -f.
  auto [dump_s, dump_kib] = Measure([&] {
    int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FdSink sink(fd);
    auto r = DumpSQL(brume::Context::Background(), **client, sink, nullptr, {});
    if (!r) fmt::print(stderr, "dump: {}\n", r.error().Message());
    ::close(fd);
  });
  double inserts_s =
      Shell(env + bin + "pg_dump " + where + "--inserts --rows-per-insert=200 -f " + out.File("ins.sql") + " bench");
  double copy_s = Shell(env + bin + "pg_dump " + where + "-f " + out.File("copy.sql") + " bench");

  // The two restores read the same file, so each needs its own database: r1 is filled by
  // RestoreSQL and r2 by psql.
  brume::testing::Admin(pg.ConnInfo(), "CREATE DATABASE r1");
  brume::testing::Admin(pg.ConnInfo(), "CREATE DATABASE r2");
  auto target = conn("r1");
  if (!target) return 1;
  auto [restore_s, restore_kib] = Measure([&] {
    int fd = ::open(ours.c_str(), O_RDONLY);
    FdSource in(fd);
    auto r = RestoreSQL(brume::Context::Background(), **target, in, 0, {}, nullptr);
    // RestoreSQL returns a struct with the outcome in its status member, unlike DumpSQL, whose
    // result is tested directly.
    if (!r.status) fmt::print(stderr, "restore: {}\n", r.status.error().Message());
    ::close(fd);
  });
  // With ON_ERROR_STOP psql exits with a nonzero code at the first failing statement, which Shell
  // then prints. Without it psql would carry on and a partial restore would pass for a full one.
  double psql_s = Shell(env + bin + "psql -X -q -v ON_ERROR_STOP=1 " + where + "-d r2 -f " + ours + " > /dev/null");

  fmt::print("rows {}; Brume dump {:.1f} s, pg_dump --inserts {:.1f} s, pg_dump (COPY) {:.1f} s\n", rows, dump_s,
             inserts_s, copy_s);
  // Below 1 means Brume was faster: 12 s against 15 s prints 0.80.
  fmt::print("ratio dump / pg_dump --inserts: {:.2f}; dump / pg_dump COPY: {:.2f}\n", dump_s / inserts_s,
             dump_s / copy_s);
  fmt::print("Brume restore {:.1f} s, psql -f {:.1f} s, ratio {:.2f}\n", restore_s, psql_s, restore_s / psql_s);
  fmt::print("RSS growth: dump {} KiB, restore {} KiB\n", dump_kib, restore_kib);
  return 0;
}
