// A stand-in server for the supervisor's failure paths. It answers RESP PING on
// 127.0.0.1:<port> (with an error once asked to stop) and writes its PID file; its mode makes
// it misbehave on purpose:
//   ready        answers until SIGTERM or SIGINT
//   never_ready  never listens
//   exit_early   prints a fatal line and exits with status 2 before listening
//   exit_later   answers until SIGUSR1, then prints its last words and exits with status 3
//   ignore_term  answers and ignores SIGTERM (only SIGKILL ends it)
//   slow_stop    answers; after SIGTERM it writes stopping.<pid> into $BRUME_FAKE_STOP_DIR and
//                exits only once a file named release appears there (or after a minute)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t give_up = 0;

void OnStop(int) { stop_requested = 1; }
void OnGiveUp(int) { give_up = 1; }

int Listen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::fprintf(stderr, "FATAL: cannot listen on port %d: %s\n", port, std::strerror(errno));
    std::exit(4);
  }
  return fd;
}

// Answers every command of one client with +PONG until it hangs up.
void Serve(int client) {
  char buf[1024];
  while (true) {
    ssize_t n = read(client, buf, sizeof buf);
    if (n <= 0) break;
    // One reply per command array received ("*" starts each).
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] == '*') {
        std::string_view reply = stop_requested ? "-ERR stopping\r\n" : "+PONG\r\n";
        if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
      }
    }
  }
  close(client);
}

// Holds a requested stop until the test releases it, so that a test sees which servers
// were asked to stop while the others were still stopping.
void HoldStop() {
  const char* dir = std::getenv("BRUME_FAKE_STOP_DIR");
  if (dir == nullptr) return;
  std::string base = std::string(dir) + "/";
  std::ofstream(base + "stopping." + std::to_string(getpid())) << "\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (access((base + "release").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("fake-server 1.0.0\n");
    return 0;
  }
  int port = 0;
  std::string pidfile, mode = "ready";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--port") port = std::atoi(argv[i + 1]);
    if (flag == "--pidfile") pidfile = argv[i + 1];
    if (flag == "--mode") mode = argv[i + 1];
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!pidfile.empty()) std::ofstream(pidfile) << getpid() << "\n";
  std::printf("fake server starting in mode %s\n", mode.c_str());

  signal(SIGINT, OnStop);
  signal(SIGTERM, mode == "ignore_term" ? SIG_IGN : OnStop);
  signal(SIGUSR1, OnGiveUp);

  if (mode == "exit_early") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "FATAL: could not start\n");
    return 2;
  }
  if (mode == "never_ready") {
    while (!stop_requested) pause();
    return 0;
  }

  int listener = Listen(port);
  std::printf("ready to accept connections\n");
  while (!stop_requested) {
    pollfd p{.fd = listener, .events = POLLIN};
    if (poll(&p, 1, 50) > 0) {
      int client = accept(listener, nullptr, nullptr);
      if (client >= 0) std::thread(Serve, client).detach();
    }
    if (mode == "exit_later" && give_up) {
      std::printf("last words one\nlast words two\n");
      std::fprintf(stderr, "PANIC: giving up\n");
      return 3;
    }
  }
  if (mode == "slow_stop") HoldStop();
  std::printf("fake server stopped\n");
  if (!pidfile.empty()) unlink(pidfile.c_str());
  return 0;
}
