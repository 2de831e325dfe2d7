// The Redis console's replies (read, decoded and formatted as the console shows them)
// against redis-cli on the same server: SMEMBERS of 10k, 40k and 80k members and KEYS * over
// 50k keys. Formatting is linear when the 80k set takes about 8 times the 10k one.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/redis/redis_client.h"
#include "rediscmd/command.h"
#include "support/servers.h"

namespace {

using brume::Context;
using brume::db::Cmd;
using brume::db::RedisClient;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The best of three runs of the console on one command; the reply's size checks it ran.
double Console(RedisClient& client, const std::string& line, size_t* bytes) {
  auto commands = brume::rediscmd::Parse(line);
  double best = 1e18;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    auto results = client.RunReads(Context::Background(), *commands, brume::rediscmd::ConsoleForm::kItems);
    best = std::min(best, Ms(start));
    *bytes = results[0].value.size();
  }
  return best;
}

double Cli(const brume::testing::RedisServer& server, const std::string& args) {
  std::string cmd = fmt::format("redis-cli -h {} -p {} -n 9 {} > /dev/null", server.Host(), server.Port(), args);
  double best = 1e18;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    best = std::min(best, Ms(start));
  }
  return best;
}

}  // namespace

int main() {
  auto server = brume::testing::RedisServer::Start();
  if (!server) {
    fmt::print(stderr, "redis: {}\n", server.error().Message());
    return 1;
  }
  brume::db::Config cfg;
  cfg.kind = "redis";
  cfg.host = (*server)->Host();
  cfg.port = (*server)->Port();
  cfg.database = "9";
  auto client = RedisClient::Open(Context::Background(), nullptr, cfg);
  if (!client) {
    fmt::print(stderr, "open: {}\n", client.error().Message());
    return 1;
  }
  auto& c = **client;
  (void)c.Do(Context::Background(), {"FLUSHDB"});
  std::vector<int> sizes = {10000, 40000, 80000};
  for (int n : sizes) {
    for (int from = 0; from < n; from += 1000) {
      Cmd sadd = {"SADD", fmt::format("s{}", n)};
      for (int i = from; i < from + 1000; ++i) sadd.push_back(fmt::format("member:{:06}", i));
      (void)c.Pipeline(Context::Background(), {sadd});
    }
  }
  for (int from = 0; from < 50000; from += 1000) {
    Cmd mset = {"MSET"};
    for (int i = from; i < from + 1000; ++i) {
      mset.push_back(fmt::format("key:{:06}", i));
      mset.emplace_back("v");
    }
    (void)c.Pipeline(Context::Background(), {mset});
  }
  double first = 0;
  for (int n : sizes) {
    size_t bytes = 0;
    double ms = Console(c, fmt::format("SMEMBERS s{}", n), &bytes);
    double cli = Cli(**server, fmt::format("SMEMBERS s{}", n));
    if (n == sizes.front()) first = ms;
    fmt::print("SMEMBERS {:>6} members: console {:8.1f} ms ({} bytes shown), redis-cli {:7.1f} ms, x{:.1f} of 10k\n", n,
               ms, bytes, cli, ms / first);
  }
  size_t bytes = 0;
  double keys = Console(c, "KEYS *", &bytes);
  double cli = Cli(**server, "KEYS '*'");
  fmt::print("KEYS * on 50,000 keys: console {:.1f} ms ({} bytes shown), redis-cli {:.1f} ms, ratio {:.2f}\n", keys,
             bytes, cli, keys / cli);
  return 0;
}
