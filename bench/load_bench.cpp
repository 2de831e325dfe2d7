// Brume headless under a mixed load of pages: pages reading large answers at full speed,
// pages holding hundreds of slow queries, pages sending large frames, and pages that come,
// make one call and go. Prints the answers delivered, the pages dropped (closed by Brume
// while they were reading), how many of the coming pages were served, and Brume's resident
// memory before the load, at its peak, and a while after every page closed.
//
//   build/bench/bench_load [load seconds] [seconds after]   (BRUME_BIN overrides the program)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "headless_page.h"
#include "support/bench_util.h"
#include "support/servers.h"

using namespace bench;

namespace {

constexpr int kFastPages = 2;
constexpr int kFastCalls = 4;  // at once, each answering ~40 MB
constexpr int kSlowPages = 4;
constexpr int kSlowCalls = 256;  // kept in flight by each slow page
constexpr int kFramePages = 2;
constexpr size_t kFrameBytes = 20u << 20;

struct Tally {
  std::atomic<long> fast{0}, slow{0}, frames{0}, coming{0}, errors{0}, dropped{0};
  std::atomic<long> coming_tried{0};
  std::atomic<double> coming_slowest_ms{0};
};

// Whether an answer (not an event) came; counts an error answer.
bool Answered(const std::string& text, Tally& tally) {
  if (!text.starts_with("{\"id\":")) return false;
  if (text.find("\"error\":") != std::string::npos && text.find("\"result\":") == std::string::npos) tally.errors++;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int load_s = argc > 1 ? std::atoi(argv[1]) : 60;
  const int after_s = argc > 2 ? std::atoi(argv[2]) : 60;
  const char* bin_env = std::getenv("BRUME_BIN");
  std::string bin = bin_env ? bin_env : BRUME_BIN;

  auto server = brume::testing::PostgresServer::Start({.settings = {{"max_connections", "200"}}});
  if (!server) {
    fmt::print(stderr, "start PostgreSQL: {}\n", server.error().Message());
    return 1;
  }
  auto& pg = **server;
  using brume::testing::Admin;
  if (!Admin(pg.ConnInfo(), "CREATE DATABASE bench") || !Admin(pg.ConnInfo("bench"), R"(
        CREATE TABLE wide (id int PRIMARY KEY, a text, b text, c text, d text);
        INSERT INTO wide SELECT g, repeat(md5(g::text), 32), repeat(md5((g + 1)::text), 32),
                                repeat(md5((g + 2)::text), 32), repeat(md5((g + 3)::text), 32)
          FROM generate_series(1, 10000) g;)")) {
    return 1;
  }

  auto home = std::filesystem::temp_directory_path() / fmt::format("brume-load-{}", getpid());
  std::filesystem::create_directories(home);
  Child brume;
  uint16_t port = 0;
  std::string token;
  if (!StartHeadless(brume, bin, home.string(), &port, &token)) return 1;

  // One saved connection (and so one pool) for each kind of page.
  std::map<std::string, std::string> keys;
  {
    Page setup(port, token);
    for (const char* name : {"fast", "slow", "quick"}) {
      Json saved = SaveBenchPostgres(setup, name, pg);
      Json session =
          saved.contains("result") ? setup.Call("ClientService", "Connect", {"saved", saved["result"]["id"]}) : saved;
      if (!session.contains("result")) {
        fmt::print(stderr, "connect {}: {}\n", name, session.dump());
        return 1;
      }
      keys[name] = session["result"]["key"];
    }
    // Warm: the wide read once, so that "before" holds what one such read leaves.
    setup.Call("ClientService", "ExecuteQuery", {keys["fast"], "bench", "select * from wide"});
  }
  usleep(2000 * 1000);
  const double before_mb = ResidentMB(brume.pid);

  Tally tally;
  std::atomic<bool> done{false};
  std::atomic<double> peak_mb{before_mb};
  auto deadline = Clock::now() + std::chrono::seconds(load_s);
  std::vector<std::thread> threads;
  // Runs body on a page of its own until the load ends; a page Brume closes is counted and
  // replaced.
  auto run = [&](std::function<void(Page&)> body) {
    threads.emplace_back([&, body] {
      while (Clock::now() < deadline) {
        try {
          Page page(port, token);
          body(page);
          page.Close();
        } catch (const std::exception& e) {
          if (Clock::now() < deadline) tally.dropped++;
        }
      }
    });
  };
  auto read_answer = [&](Page& page) {
    std::string text;
    beast::error_code ec;
    do {
      if (!page.Next(text, ec)) throw beast::system_error(ec);
    } while (!Answered(text, tally));
  };

  for (int p = 0; p < kFastPages; ++p) {
    run([&](Page& page) {
      while (Clock::now() < deadline) {
        for (int i = 0; i < kFastCalls; ++i)
          page.Send("ClientService", "ExecuteQuery", {keys["fast"], "bench", "select * from wide"});
        for (int i = 0; i < kFastCalls; ++i) {
          read_answer(page);
          tally.fast++;
        }
      }
    });
  }
  for (int p = 0; p < kSlowPages; ++p) {
    run([&](Page& page) {
      Json call = {keys["slow"], "bench", "select pg_sleep(0.5)"};
      for (int i = 0; i < kSlowCalls; ++i) page.Send("ClientService", "ExecuteQuery", call);
      while (Clock::now() < deadline) {
        read_answer(page);
        tally.slow++;
        page.Send("ClientService", "ExecuteQuery", call);
      }
    });
  }
  for (int p = 0; p < kFramePages; ++p) {
    run([&](Page& page) {
      std::string sql = "select 1 /*" + std::string(kFrameBytes, 'x') + "*/";
      while (Clock::now() < deadline) {
        page.Send("ClientService", "ExecuteQuery", {keys["quick"], "bench", sql});
        read_answer(page);
        tally.frames++;
      }
    });
  }
  run([&](Page& page) {
    // A page that comes, makes one call and goes; the next comes at once.
    auto begin = Clock::now();
    tally.coming_tried++;
    page.Send("ClientService", "ExecuteQuery", {keys["quick"], "bench", "select 1"});
    read_answer(page);
    tally.coming++;
    double ms = Ms(Clock::now() - begin);
    if (ms > tally.coming_slowest_ms) tally.coming_slowest_ms = ms;
  });
  std::thread sampler([&] {
    while (!done) {
      double mb = ResidentMB(brume.pid);
      if (mb > peak_mb) peak_mb = mb;
      usleep(100 * 1000);
    }
  });

  for (auto& t : threads) t.join();
  fmt::print("pages closed; waiting {} s\n", after_s);
  usleep(static_cast<useconds_t>(after_s) * 1000 * 1000);
  done = true;
  sampler.join();
  const double after_mb = ResidentMB(brume.pid);

  fmt::print(
      "\nmixed load for {} s: {} pages reading {} answers of ~40 MB at once, {} pages keeping {} slow "
      "queries in flight, {} pages sending {} MB frames, one page at a time coming for one call\n",
      load_s, kFastPages, kFastCalls, kSlowPages, kSlowCalls, kFramePages, kFrameBytes >> 20);
  fmt::print("answers delivered: {} (large {}, slow {}, after large frames {}, coming pages {}), of them errors {}\n",
             tally.fast + tally.slow + tally.frames + tally.coming, tally.fast.load(), tally.slow.load(),
             tally.frames.load(), tally.coming.load(), tally.errors.load());
  fmt::print("pages dropped: {}\n", tally.dropped.load());
  fmt::print("coming pages served: {} of {} (slowest {:.0f} ms)\n", tally.coming.load(), tally.coming_tried.load(),
             tally.coming_slowest_ms.load());
  fmt::print("resident memory: before {:.1f} MB, peak {:.1f} MB, {} s after the pages closed {:.1f} MB\n", before_mb,
             peak_mb.load(), after_s, after_mb);
  brume.End();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
