// Brume headless as a user of it feels it, beside one long-lived psql session running the
// same SQL. A throwaway PostgreSQL gets a 1,000,000-row table and a 30,000-table database;
// Brume starts headless and one WebSocket stays open. Each call is timed from send to the
// last byte of its reply, alternated with psql, and the medians and their ratio printed;
// then Brume's start-up (to the printed address) and resident memory, idle and after the
// large listing.
//
//   build/bench/bench_headless [rounds]   (BRUME_BIN overrides the program)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "shell/method_id.h"
#include "support/bench_util.h"
#include "support/servers.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using brume::Json;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A child process with pipes on its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;   // we write
  int out = -1;  // we read
  std::string buffered;

  bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from[1], STDOUT_FILENO);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    bool ok = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]);
    close(from[1]);
    in = to[1];
    out = from[0];
    return ok;
  }
  // Reads until text (consumed, with everything before it) has arrived.
  bool ReadUntil(const std::string& text, int timeout_ms = 120000) {
    for (;;) {
      size_t at = buffered.find(text);
      if (at != std::string::npos) {
        buffered.erase(0, at + text.size());
        return true;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      char chunk[1 << 16];
      ssize_t n = read(out, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffered.append(chunk, static_cast<size_t>(n));
      // Only the tail can still hold the marker.
      if (buffered.size() > (1 << 20) && buffered.find(text) == std::string::npos) {
        buffered.erase(0, buffered.size() - text.size());
      }
    }
  }
  void Write(const std::string& text) { (void)!write(in, text.data(), text.size()); }
  void End() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    close(in);
    close(out);
  }
};

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const auto& x : extra) env.push_back(x);
  return env;
}

double ResidentMB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

struct Brume {
  Child child;
  double startup_ms = 0;

  bool Start(const std::string& bin, const std::string& home) {
    auto begin = Clock::now();
    if (!child.Spawn({bin}, Environment({"BRUME_HOME=" + home, "BRUME_HEADLESS=1", "BRUME_LISTEN=127.0.0.1:0",
                                         "BRUME_KEYCHAIN=off"}))) {
      return false;
    }
    if (!child.ReadUntil("\n", 20000)) return false;
    startup_ms = Ms(Clock::now() - begin);
    return true;
  }
};

class Page {
 public:
  Page(uint16_t port, const std::string& token) : ws_(ioc_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& req) {
      req.set(beast::http::field::origin, fmt::format("http://127.0.0.1:{}", port));
    }));
    ws_.read_message_max(0);
    ws_.handshake(fmt::format("127.0.0.1:{}", port), "/bridge?token=" + token);
  }
  // The answer to one call; *ms the time from send to its last byte.
  Json Call(std::string_view service, std::string_view method, Json args, double* ms = nullptr) {
    int id = ++next_;
    std::string frame = Json{{"id", id}, {"method", brume::shell::MethodID(service, method)}, {"args", args}}.dump();
    auto begin = Clock::now();
    ws_.write(asio::buffer(frame));
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      auto data = buffer.data();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      // Events go to every page; only the reply ends the call.
      if (!text.starts_with("{\"id\":" + std::to_string(id) + ",")) continue;
      if (ms != nullptr) *ms = Ms(Clock::now() - begin);
      return Json::parse(text);
    }
  }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  int next_ = 0;
};

}  // namespace

namespace brume::testing {

// The first column of every row of one statement.
inline std::vector<std::string> AdminRows(const std::string& conninfo, const std::string& sql) {
  std::vector<std::string> out;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, sql.c_str());
  for (int i = 0; PQresultStatus(r) == PGRES_TUPLES_OK && i < PQntuples(r); ++i) out.push_back(PQgetvalue(r, i, 0));
  PQclear(r);
  PQfinish(conn);
  return out;
}

}  // namespace brume::testing

namespace {

// One psql session kept open; each statement is followed by an \echo marker.
struct Psql {
  Child child;
  bool Start(const brume::testing::PostgresServer& pg, const std::string& db) {
    return child.Spawn({brume::testing::FindPsql(), "-X", "-q", "-P", "pager=off", "-h", pg.host(), "-p",
                        std::to_string(pg.port()), "-U", pg.user(), "-d", db},
                       Environment({"PGPASSWORD=" + pg.password()}));
  }
  double Run(const std::string& sql) {
    auto begin = Clock::now();
    child.Write(sql + ";\n\\echo __brume_bench__\n");
    if (!child.ReadUntil("__brume_bench__\n")) fmt::print(stderr, "psql did not answer\n");
    return Ms(Clock::now() - begin);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const char* bin_env = std::getenv("BRUME_BIN");
  std::string bin = bin_env ? bin_env : BRUME_BIN;

  auto server = brume::testing::PostgresServer::Start(
      {.settings = {{"shared_buffers", "256MB"}, {"max_locks_per_transaction", "256"}}});
  if (!server) {
    fmt::print(stderr, "start PostgreSQL: {}\n", server.error().message());
    return 1;
  }
  auto& pg = **server;
  fmt::print("creating a 1,000,000-row table and 30,000 tables...\n");
  using brume::testing::Admin;
  if (!Admin(pg.ConnInfo(), "CREATE DATABASE bench") || !Admin(pg.ConnInfo(), "CREATE DATABASE many")) return 1;
  if (!Admin(pg.ConnInfo("bench"), R"(
        CREATE TABLE t (id int PRIMARY KEY, name text, amount numeric(12,2), created timestamptz, flag boolean);
        INSERT INTO t SELECT g, 'name ' || g, g * 1.25, '2024-01-01'::timestamptz + g * interval '1 second', g % 3 = 0
          FROM generate_series(1, 1000000) g;)") ||
      !Admin(pg.ConnInfo("bench"), "VACUUM ANALYZE t")) {
    return 1;
  }
  for (int batch = 0; batch < 30; ++batch) {
    std::string sql = fmt::format(
        "DO $$ BEGIN FOR i IN {}..{} LOOP EXECUTE format('CREATE TABLE t_%s (id int PRIMARY KEY, name text)', i); "
        "END LOOP; END $$",
        batch * 1000 + 1, batch * 1000 + 1000);
    if (!Admin(pg.ConnInfo("many"), sql)) return 1;
  }
  Admin(pg.ConnInfo("many"), "VACUUM ANALYZE");

  auto home = std::filesystem::temp_directory_path() / fmt::format("brume-bench-{}", getpid());
  std::filesystem::create_directories(home);

  // Start-up: from spawning to the printed address, a fresh data root each time.
  std::vector<double> startups;
  for (int i = 0; i < 7; ++i) {
    Brume b;
    if (!b.Start(bin, (home / fmt::format("start-{}", i)).string())) {
      fmt::print(stderr, "brume did not start\n");
      return 1;
    }
    startups.push_back(b.startup_ms);
    b.child.End();
  }

  // The program under test: its address from its first line.
  Child brume;
  brume.Spawn({bin}, Environment({"BRUME_HOME=" + (home / "main").string(), "BRUME_HEADLESS=1",
                                  "BRUME_LISTEN=127.0.0.1:0", "BRUME_KEYCHAIN=off"}));
  std::string line;
  for (char c; read(brume.out, &c, 1) == 1 && c != '\n';) line += c;
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)"))) {
    fmt::print(stderr, "unexpected first line: {}\n", line);
    return 1;
  }
  usleep(500 * 1000);
  double idle_mb = ResidentMB(brume.pid);
  Page page(static_cast<uint16_t>(std::stoi(m[1])), m[2]);

  Json saved = page.Call("ConnectionService", "SaveConnection",
                         {{{"name", "bench"}, {"kind", "postgres"}, {"host", pg.host()}, {"port", pg.port()},
                           {"user", pg.user()}, {"password", pg.password()}, {"database", "bench"},
                           {"sslMode", "disable"}}});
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

  Psql bench_sql, many_sql;
  if (!bench_sql.Start(pg, "bench") || !many_sql.Start(pg, "many")) return 1;
  const std::string catalogue =
      "SELECT n.nspname, c.relname, c.relkind::text, GREATEST(c.reltuples, 0)::bigint\n"
      "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "WHERE c.relkind IN ('r','p','v','m','f')\n"
      "  AND n.nspname NOT IN ('pg_catalog','information_schema')\n"
      "  AND n.nspname NOT LIKE 'pg_toast%' AND n.nspname NOT LIKE 'pg_temp%'\n"
      "  AND NOT c.relispartition\n"
      "ORDER BY n.nspname = 'public' DESC, n.nspname, c.relname";

  struct Case {
    std::string name;
    std::function<Json(double*)> brume;
    std::function<double()> psql;
  };
  auto page_of = [&](int size) {
    return [&page, key, size](double* ms) {
      return page.Call("ClientService", "GetTableData",
                       {key, "bench", {{"schema", "public"}, {"table", "t"}, {"page", 0}, {"pageSize", size}}}, ms);
    };
  };
  std::vector<Case> cases = {
      {"select 1", [&](double* ms) { return page.Call("ClientService", "ExecuteQuery", {key, "bench", "select 1"}, ms); },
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
       [&](double* ms) { return page.Call("ClientService", "ListTables", {key, "many"}, ms); },
       [&] { return many_sql.Run(catalogue); }},
  };

  double before_listing_mb = 0;
  fmt::print("\n{:<28} {:>12} {:>12} {:>8}\n", "call (median of " + std::to_string(rounds) + ")", "Brume ms",
             "psql ms", "ratio");
  for (auto& c : cases) {
    std::vector<double> ours, theirs;
    double ms = 0;
    Json first = c.brume(&ms);  // warm both
    c.psql();
    if (first.contains("error")) {
      fmt::print(stderr, "{}: {}\n", c.name, first["error"].dump());
      return 1;
    }
    for (int i = 0; i < rounds; ++i) {
      c.brume(&ms);
      ours.push_back(ms);
      theirs.push_back(c.psql());
    }
    double a = Median(ours), b = Median(theirs);
    fmt::print("{:<28} {:>12.2f} {:>12.2f} {:>8.2f}\n", c.name, a, b, a / b);
    if (&c == &cases[cases.size() - 2]) {
      usleep(1000 * 1000);
      before_listing_mb = ResidentMB(brume.pid);
    }
  }
  usleep(2000 * 1000);
  double after_mb = ResidentMB(brume.pid);

  // The catalogue SQL in the server alone, beside the plain catalogue query.
  auto server_ms = [&](const std::string& sql) {
    std::vector<double> runs;
    for (int i = 0; i < rounds; ++i) {
      auto rows = brume::testing::AdminRows(pg.ConnInfo("many"), "EXPLAIN (ANALYZE, TIMING OFF) " + sql);
      for (const auto& row : rows) {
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
  brume.End();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
