// SIGTERM while a local server runs: the program stops it once, then ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <system_error>
#include <thread>

#include "app/program.h"
#include "base/context.h"
#include "engines/manager.h"
#include "store/store.h"

namespace brume::apptest {
namespace {

using namespace std::chrono_literals;

// Binds to port 0 so that the kernel chooses, reads the choice back with getsockname and closes
// the socket. The port is free at that moment but not reserved. Throws when the bind fails.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind 127.0.0.1");
  }
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// True when a Redis server answers PING on the port.
bool Pong(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && write(fd, "PING\r\n", 6) == 6) {
    char buf[16] = {};
    // Two seconds at most for the reply, so a listener that accepts but stays silent counts as no
    // answer.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // Reading one byte less than the buffer holds keeps a zero at the end for the string_view.
    ok = read(fd, buf, sizeof(buf) - 1) > 0 && std::string_view(buf).starts_with("+PONG");
  }
  close(fd);
  return ok;
}

// Moves on by one character after each hit, so overlapping matches count: "aa" is found twice in
// "aaa".
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

// The instance is written to the store by this process first. The program then opens the same
// store, starts the server and has to take it down again on the signal.
TEST(Shutdown, SigtermStopsRunningInstancesOnceAndEnds) {
  if (!std::filesystem::exists("/usr/bin/redis-server"))
    FAIL() << "redis-server is missing (Debian package redis-server)";
  TempRoot root;
  auto home = root.Path() / "home";
  std::filesystem::create_directories(home);
  // This process works on the data root that the program is given later, so both see the same
  // instance.
  setenv("BRUME_HOME", home.c_str(), 1);
  setenv("BRUME_KEYCHAIN", "off", 1);

  // An autostart Redis instance, made the way the interface makes one.
  int port = FreePort();
  std::string id;
  {
    auto opened = store::Store::Open((home / "brume.db").string());
    ASSERT_TRUE(opened) << opened.error().Message();
    auto supervisor = engines::NewManager(opened->get());
    auto view =
        supervisor->Create(Context::Background(),
                           {.name = "cache", .engine = "redis", .binDir = "/usr/bin", .port = port, .autostart = true});
    ASSERT_TRUE(view) << view.error().Message();
    id = view->id;
    // The manager was given a plain pointer to the store, so it goes before the store is closed.
    // The store in turn is closed before the program opens the same database.
    supervisor.reset();
    ASSERT_TRUE((*opened)->Close());
  }
  // The child is not affected: Program sets BRUME_HOME itself.
  unsetenv("BRUME_HOME");
  std::string log_path = (home / "instances" / id / "logs" / "server.log").string();

  Program program(home);
  ASSERT_FALSE(program.ReadLine().empty()) << program.Err();
  // Started at launch because of autostart.
  bool up = false;
  // Up to 300 tries with 100 ms between them, so about 30 seconds of pauses for the server to come
  // up.
  for (int i = 0; i < 300 && !up; ++i) {
    up = Pong(port);
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up) << "the autostart instance never answered";

  program.Signal(SIGTERM);
  auto status = program.Wait(60s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0) << program.Err();
  EXPECT_EQ(program.Err(), "");
  EXPECT_FALSE(Pong(port)) << "the server outlived the program";

  std::ifstream in(log_path);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  // Exactly one of each: zero would mean the server went down without an orderly stop, two that it
  // was stopped twice.
  EXPECT_EQ(Count(log, "Stopping ("), 1) << log;
  EXPECT_EQ(Count(log, "Server stopped"), 1) << log;
  EXPECT_FALSE(std::filesystem::exists(home / "brume.db-wal"));
}

}  // namespace
}  // namespace brume::apptest
