// One 100,000-row PostgreSQL read through an SSH tunnel and straight to the server, best and
// median of a few runs each, on throwaway PostgreSQL and OpenSSH servers (tests/support).
//
//   build-*/bench/bench_tunnel [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/server_config.h"
#include "db/session_manager.h"
#include "support/servers.h"

namespace {

namespace fs = std::filesystem;
using namespace brume;
using namespace brume::db;

// Opens the same database twice in one session manager, straight and through a throwaway SSH
// server, then times one query over both. The first failure prints its cause and returns 1. runs
// must be at least 1, since the figures at the end index into the sorted times.
int Run(int runs) {
  testing::TempDir dir("brume-tunnel-bench");
  fs::create_directories(dir.Path() / "home" / ".ssh");
  fs::create_directories(dir.Path() / "data");
  auto key = testing::MakeSSHKey(dir.Path(), "plain");
  if (!key) {
    fmt::print(stderr, "ssh key: {}\n", key.error().Message());
    return 1;
  }
  auto sshd = testing::SSHServer::Start({.authorized_keys = {key->public_line}});
  if (!sshd) {
    fmt::print(stderr, "sshd: {}\n", sshd.error().Message());
    return 1;
  }
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // any session opens. The [host]:port form is how known_hosts names a server on a port of its
  // own.
  std::ofstream(dir.Path() / "data" / "known_hosts")
      << fmt::format("[{}]:{} {}\n", (*sshd)->Host(), (*sshd)->Port(), (*sshd)->HostKeyLine());
  // The tunnel reads nothing of the user's own: an empty home, no agent.
  ::setenv("HOME", (dir.Path() / "home").c_str(), 1);
  ::setenv("BRUME_HOME", (dir.Path() / "data").c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");

  Config cfg = ServerConfig(testing::PostgresServer::Shared(), "postgres", "postgres");
  cfg.ssl_mode = "disable";
  // Copied after TLS is turned off, so the two configs differ only in the SSH settings.
  Config tunnelled = cfg;
  tunnelled.ssh.enabled = true;
  tunnelled.ssh.host = (*sshd)->Host();
  tunnelled.ssh.port = (*sshd)->Port();
  tunnelled.ssh.user = (*sshd)->User();
  tunnelled.ssh.auth = "key";
  tunnelled.ssh.key_path = key->private_key.string();

  Manager m;
  for (const auto& target : {Target{.key = "direct", .name = "direct", .env = "local", .config = cfg},
                             Target{.key = "tunnel", .name = "tunnel", .env = "local", .config = tunnelled}}) {
    if (auto opened = m.Open(Context(), target); !opened) {
      fmt::print(stderr, "open {}: {}\n", target.key, opened.error().Message());
      return 1;
    }
  }
  // The server generates the rows, so no table is needed: 100,000 numbers with 32-character
  // hashes, about 3.7 MB as text.
  const std::string sql = "SELECT g, md5(g::text) FROM generate_series(1, 100000) g";
  // Milliseconds for one read, or a negative number when it failed.
  auto timed = [&](const std::string& which) -> double {
    auto client = m.Client(Context(), which, "");
    if (!client) {
      fmt::print(stderr, "{}: {}\n", which, client.error().Message());
      return -1;
    }
    // The clock starts once the client is in hand, so only Execute is timed.
    auto start = std::chrono::steady_clock::now();
    auto r = client->conn->Execute(Context(), sql, 200000);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A short answer would pass for a fast one, so a count other than 100,000 fails the read.
    if (!r || r->size() != 1 || r->front().rows.size() != 100000u) {
      fmt::print(stderr, "{}: the read did not return 100,000 rows{}\n", which, r ? "" : ": " + r.error().Message());
      return -1;
    }
    return ms;
  };
  if (timed("direct") < 0 || timed("tunnel") < 0) return 1;  // both paths warm
  std::vector<double> direct, tunnel;
  for (int i = 0; i < runs; ++i) {
    direct.push_back(timed("direct"));
    tunnel.push_back(timed("tunnel"));
    // Stops before the sort, which would put a -1 in front as the best time.
    if (direct.back() < 0 || tunnel.back() < 0) return 1;
  }
  std::sort(direct.begin(), direct.end());
  std::sort(tunnel.begin(), tunnel.end());
  fmt::print("100,000 rows, {} runs each:\n", runs);
  // With 5 runs index 2 is the middle time; with 4 it is the upper of the two middle ones.
  fmt::print("  direct             best {:8.1f} ms   median {:8.1f} ms\n", direct.front(), direct[direct.size() / 2]);
  fmt::print("  through the tunnel best {:8.1f} ms   median {:8.1f} ms\n", tunnel.front(), tunnel[tunnel.size() / 2]);
  fmt::print("  ratio of medians   {:.2f}\n", tunnel[tunnel.size() / 2] / direct[direct.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument, 0 or a negative count all
  // mean one run.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  try {
    return Run(runs);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
}
