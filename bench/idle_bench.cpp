// What an idle Brume costs: headless, with one MongoDB session (on the test peer) and one
// Redis session (on a throwaway Redis) open and nothing asked of them, the CPU time Brume
// and the peer use over a window (30 s by default), as a share of one core.
//
//   build/bench/bench_idle [seconds]   (BRUME_BIN overrides the program)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "headless_page.h"
#include "support/servers.h"

using namespace bench;

namespace {

// User plus system CPU seconds the process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The PID of the process listening on a loopback TCP port, from /proc (the peer runs as a
// child of the test support code, which does not say).
pid_t ListenerOf(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line, inode;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, state, q, tr, retr, uid, timeout;
    f >> sl >> local >> remote >> state >> q >> tr >> retr >> uid >> timeout >> inode;
    if (state == "0A" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) break;
    inode.clear();
  }
  if (inode.empty()) return -1;
  std::string want = "socket:[" + inode + "]";
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec).string() == want) return std::stoi(proc.path().filename());
    }
  }
  return -1;
}

bool Open(Page& page, const Json& connection, const char* what) {
  Json saved = page.Call("ConnectionService", "SaveConnection", {connection});
  if (!saved.contains("result")) {
    fmt::print(stderr, "save the {} connection: {}\n", what, saved.dump());
    return false;
  }
  Json session = page.Call("ClientService", "Connect", {"saved", saved["result"]["id"]});
  if (!session.contains("result")) {
    fmt::print(stderr, "connect to {}: {}\n", what, session.dump());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* bin_env = std::getenv("BRUME_BIN");
  std::string bin = bin_env ? bin_env : BRUME_BIN;

  auto mongo = brume::testing::MongoServer::Start();
  auto redis = brume::testing::RedisServer::Start();
  if (!mongo || !redis) {
    fmt::print(stderr, "start the servers: {}\n", !mongo ? mongo.error().Message() : redis.error().Message());
    return 1;
  }
  auto home = std::filesystem::temp_directory_path() / fmt::format("brume-idle-bench-{}", getpid());
  std::filesystem::create_directories(home);
  Child brume;
  uint16_t port = 0;
  std::string token;
  if (!StartHeadless(brume, bin, home.string(), &port, &token)) return 1;
  int status = 0;
  {
    Page page(port, token);
    if (!Open(page,
              {{"name", "idle mongo"},
               {"kind", "mongodb"},
               {"host", (*mongo)->Host()},
               {"port", (*mongo)->Port()},
               {"database", "idle"},
               {"params", "directConnection=true"}},
              "MongoDB") ||
        !Open(page,
              {{"name", "idle redis"},
               {"kind", "redis"},
               {"host", (*redis)->Host()},
               {"port", (*redis)->Port()},
               {"database", "0"}},
              "Redis")) {
      status = 1;
    } else {
      pid_t peer = ListenerOf((*mongo)->Port());
      // Let the sessions' first exchanges end before measuring.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      double brume_before = CpuSeconds(brume.pid), peer_before = peer > 0 ? CpuSeconds(peer) : 0;
      auto begin = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      double wall = Ms(Clock::now() - begin) / 1000;
      double brume_cpu = CpuSeconds(brume.pid) - brume_before;
      fmt::print("idle over {:.1f} s with one MongoDB and one Redis session open:\n", wall);
      fmt::print("  Brume:            {:.3f} s of CPU, {:.2f}% of one core\n", brume_cpu, 100 * brume_cpu / wall);
      if (peer > 0) {
        double peer_cpu = CpuSeconds(peer) - peer_before;
        fmt::print("  MongoDB test peer: {:.3f} s of CPU, {:.2f}% of one core\n", peer_cpu, 100 * peer_cpu / wall);
      }
    }
  }
  brume.End();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
