// Brume headless as a user of it feels it, beside one long-lived psql session running the
// same SQL. A throwaway PostgreSQL gets a 1,000,000-row table and a 30,000-table database;
// Brume starts headless and one WebSocket stays open. Each call is timed from send to the
// last byte of its reply, alternated with psql, and the medians and their ratio printed;
// then Brume's start-up (to the printed address) and resident memory, idle and after the
// large listing.
//
//   build/bench/bench_headless [rounds]   (BRUME_BIN overrides the program)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "headless_page.h"
#include "support/bench_util.h"
#include "support/servers.h"

using namespace bench;

namespace {

// Works on a copy, because sorting would reorder the caller's samples. An even count takes the
// upper of the two middle values, so 1, 2, 3, 4 gives 3; an empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

namespace brume::testing {

// The first column of every row of one statement.
inline std::vector<std::string> AdminRows(const std::string& conninfo, const std::string& sql) {
  std::vector<std::string> out;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  // The status is tested before each row, so a failed connection or statement yields an empty
  // list. Each value is copied into out here because its memory belongs to the result, which
  // PQclear frees.
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
  PQclear(r);
  PQfinish(conn);
  return out;
}

}  // namespace brume::testing

namespace {

// One psql session kept open; each statement is followed by an \echo marker.
struct Psql {
  // Nothing ends this process by itself: whoever calls Start must call child.End() when done.
  Child child;
  bool Start(const brume::testing::PostgresServer& pg, const std::string& db) {
    // -X skips the user's psqlrc, which could change the output, and switching the pager off sends
    // every row straight down the pipe.
    return child.Spawn({brume::testing::FindPsql(), "-X", "-q", "-P", "pager=off", "-h", pg.Host(), "-p",
                        std::to_string(pg.Port()), "-U", pg.User(), "-d", db},
                       Environment({"PGPASSWORD=" + pg.Password()}));
  }
  double Run(const std::string& sql) {
    auto begin = Clock::now();
    // psql works through its input in order, so the marker is printed only after the statement's
    // whole output. A failed statement does not stop psql here, so its marker still arrives. The
    // semicolon is added here, and sql comes without one.
    child.Write(sql + ";\n\\echo __brume_bench__\n");
    // Everything up to and including the marker is consumed, so the next Run cannot match an old
    // one.
    if (!child.ReadUntil("__brume_bench__\n")) fmt::print(stderr, "psql did not answer\n");
    return Ms(Clock::now() - begin);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const char* bin_env = std::getenv("BRUME_BIN");
  // The quoted name is the environment variable, the bare one a macro that supplies the default
  // path.
  std::string bin = bin_env ? bin_env : BRUME_BIN;

  // Creating tables holds locks on each of them until the transaction ends, and one batch below
  // creates 1,000 in a single transaction. The raised lock limit leaves room for that.
  auto server = brume::testing::PostgresServer::Start(
      {.settings = {{"shared_buffers", "256MB"}, {"max_locks_per_transaction", "256"}}});
  if (!server) {
    fmt::print(stderr, "start PostgreSQL: {}\n", server.error().Message());
    return 1;
  }
  auto& pg = **server;
  fmt::print("creating a 1,000,000-row table and 30,000 tables...\n");
  using brume::testing::Admin;
  if (!Admin(pg.ConnInfo(), "CREATE DATABASE bench") || !Admin(pg.ConnInfo(), "CREATE DATABASE many")) return 1;
  // VACUUM cannot run inside a transaction, and several statements sent in one string form one, so
  // it goes in a call of its own.
  if (!Admin(pg.ConnInfo("bench"), R"(
        CREATE TABLE t (id int PRIMARY KEY, name text, amount numeric(12,2), created timestamptz, flag boolean);
        INSERT INTO t SELECT g, 'name ' || g, g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second', g % 3 = 0
          FROM generate_series(1, 1000000) g;)") ||
      !Admin(pg.ConnInfo("bench"), "VACUUM ANALYZE t")) {
    return 1;
  }
  // Batch 0 creates t_1 to t_1000 and batch 29 creates t_29001 to t_30000. Each DO block is its
  // own transaction, so its locks are released before the next batch; a single block would hold
  // those of all 30,000 tables at once.
  for (int batch = 0; batch < 30; ++batch) {
    std::string sql = fmt::format(
        "DO $$ BEGIN FOR i IN {}..{} LOOP EXECUTE format('CREATE TABLE t_%s (id int PRIMARY KEY, name text)', i); "
        "END LOOP; END $$",
        batch * 1000 + 1, batch * 1000 + 1000);
    if (!Admin(pg.ConnInfo("many"), sql)) return 1;
  }
  Admin(pg.ConnInfo("many"), "VACUUM ANALYZE");

  // The process id in the name keeps the data of runs going on at the same time apart.
  auto home = std::filesystem::temp_directory_path() / fmt::format("brume-bench-{}", getpid());
  std::filesystem::create_directories(home);

  // Start-up: from spawning to the printed address, a fresh data root each time.
  std::vector<double> startups;
  // Seven starts, each ended before the next, so that no two compete; the median is the fourth
  // fastest.
  for (int i = 0; i < 7; ++i) {
    Brume b;
    if (!b.Start(bin, (home / fmt::format("start-{}", i)).string())) {
      fmt::print(stderr, "brume did not start\n");
      return 1;
    }
    startups.push_back(b.startup_ms);
    b.child.End();
  }

  // The program under test.
  Child brume;
  uint16_t port = 0;
  std::string token;
  // This start is not timed. It reads the first line for the port and token, which the page needs
  // to open its WebSocket.
  if (!StartHeadless(brume, bin, (home / "main").string(), &port, &token)) return 1;
  // Lets start-up work settle before the idle reading, which is taken with no page connected yet.
  usleep(500 * 1000);
  double idle_mb = ResidentMB(brume.pid);
  Page page(port, token);

  // The steps build on each other: saving yields an id, connecting with that id yields a session
  // key, and every later call passes the key.
  Json saved = SaveBenchPostgres(page, "bench", pg);
  if (!saved.contains("result")) {
    fmt::print(stderr, "SaveConnection: {}\n", saved.dump());
    return 1;
  }
  Json session = page.Call("ClientService", "Connect", {"saved", saved["result"]["id"]});
  if (!session.contains("result")) {
    fmt::print(stderr, "Connect: {}\n", session.dump());
    return 1;
  }
  std::string key = session["result"]["key"];

  // A psql session is bound to one database, so each of the two needs its own. Brume reaches both
  // through one key, with the database named in each call.
  Psql bench_sql, many_sql;
  if (!bench_sql.Start(pg, "bench") || !many_sql.Start(pg, "many")) return 1;
  // The psql side of the ListTables case. reltuples can be -1 for a table never analyzed, which
  // GREATEST turns into 0, and sorting the comparison in descending order puts the public schema
  // first, since true ranks above false.
  const std::string catalogue =
      "SELECT n.nspname, c.relname, c.relkind::text, GREATEST(c.reltuples, 0)::bigint\n"
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "WHERE c.relkind IN ('r','p','v','m','f')\n"
      "  AND n.nspname NOT IN ('pg_catalog','information_schema')\n"
      "  AND n.nspname NOT LIKE 'pg_toast%' AND n.nspname NOT LIKE 'pg_temp%'\n"
      "  AND NOT c.relispartition\n"
      "ORDER BY n.nspname = 'public' DESC, n.nspname, c.relname";

  // The two sides report time differently: brume returns the reply and stores its milliseconds
  // through the pointer, while psql returns its milliseconds directly.
  struct Case {
    std::string name;
    std::function<Json(double*)> brume;
    std::function<double()> psql;
  };
  auto page_of = [&](int size) {
    // key and size are copied because the returned function is called after page_of has returned;
    // page is captured by reference and must outlive the cases.
    return [&page, key, size](double* ms) {
      return page.Call("ClientService", "GetTableData",
                       {key, "bench", {{"schema", "public"}, {"table", "t"}, {"page", 0}, {"pageSize", size}}}, ms);
    };
  };
  std::vector<Case> cases = {
      {"select 1",
       [&](double* ms) {
         return page.Call("ClientService", "ExecuteQuery", {key, "bench", "select 1"}, ms);
       },
       [&] { return bench_sql.Run("select 1"); }},
      {"editor, 10,000 rows",
       [&](double* ms) {
         return page.Call("ClientService", "ExecuteQuery", {key, "bench", "select * from t limit 10000"}, ms);
       },
       [&] { return bench_sql.Run("select * from t limit 10000"); }},
      {"table page, 1,000 rows", page_of(1000), [&] { return bench_sql.Run("SELECT * FROM t LIMIT 1000 OFFSET 0"); }},
      {"table page, 10,000 rows", page_of(10000),
       [&] { return bench_sql.Run("SELECT * FROM t LIMIT 10000 OFFSET 0"); }},
      {"ListTables, 30,000 tables",
       [&](double* ms) {
         return page.Call("ClientService", "ListTables", {key, "many"}, ms);
       },
       [&] { return many_sql.Run(catalogue); }},
  };

  double before_listing_mb = 0;
  fmt::print("\n{:<28} {:>12} {:>12} {:>8}\n", "call (median of " + std::to_string(rounds) + ")", "Brume ms", "psql ms",
             "ratio");
  for (auto& c : cases) {
    std::vector<double> ours, theirs;
    double ms = 0;
    Json first = c.brume(&ms);  // warm both
    c.psql();
    // Only this warm-up reply is checked for an error; the replies of the timed rounds are
    // dropped.
    if (first.contains("error")) {
      fmt::print(stderr, "{}: {}\n", c.name, first["error"].dump());
      return 1;
    }
    // One call of each side per round, so load that changes during the run falls on both. Each
    // Brume call overwrites ms before it is stored.
    for (int i = 0; i < rounds; ++i) {
      c.brume(&ms);
      ours.push_back(ms);
      theirs.push_back(c.psql());
    }
    double a = Median(ours), b = Median(theirs);
    fmt::print("{:<28} {:>12.2f} {:>12.2f} {:>8.2f}\n", c.name, a, b, a / b);
    // True for the case just before the last, with five cases the one at index 3. The reading is
    // meant to precede the large listing, so ListTables has to stay last for it to mean that.
    if (&c == &cases[cases.size() - 2]) {
      usleep(1000 * 1000);
      before_listing_mb = ResidentMB(brume.pid);
    }
  }
  // Gives Brume two seconds to hand memory back after the listing before the final reading.
  usleep(2000 * 1000);
  double after_mb = ResidentMB(brume.pid);

  // The catalogue SQL in the server alone, beside the plain catalogue query.
  auto server_ms = [&](const std::string& sql) {
    std::vector<double> runs;
    for (int i = 0; i < rounds; ++i) {
      // TIMING OFF drops the clock readings for each plan node, which would slow the query down,
      // but the total execution time is still reported.
      auto rows = brume::testing::AdminRows(pg.ConnInfo("many"), "EXPLAIN (ANALYZE, TIMING OFF) " + sql);
      for (const auto& row : rows) {
        // The prefix is 16 characters long, and stod stops at the space before the unit:
        // "Execution Time: 12.345 ms" gives 12.345.
        if (row.starts_with("Execution Time: ")) runs.push_back(std::stod(row.substr(16)));
      }
    }
    return Median(runs);
  };
  double ours_server = server_ms(catalogue);
  double plain_server = server_ms(
      "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind = 'r' ORDER BY 1, 2");
  fmt::print("\nin the server (EXPLAIN ANALYZE, median): catalogue SQL {:.2f} ms, plain catalogue query {:.2f} ms\n",
             ours_server, plain_server);

  fmt::print("\nstart-up to the printed address: median {:.1f} ms of {}\n", Median(startups), startups.size());
  fmt::print("resident memory: idle {:.1f} MB; before the 30,000-table listing {:.1f} MB, 2 s after it {:.1f} MB\n",
             idle_mb, before_listing_mb, after_mb);
  bench_sql.child.End();
  many_sql.child.End();
  // Brume is ended, and waited for, before its data directory is removed, so it cannot write there
  // during the removal.
  brume.End();
  std::error_code ec;
  // With an error code passed in, a failed removal is ignored instead of throwing after the
  // results are printed.
  std::filesystem::remove_all(home, ec);
  return 0;
}
