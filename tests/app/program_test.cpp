// The real program, started headless in a temporary data root.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/program.h"
#include "base/json.h"
#include "shell/method_id.h"

namespace brume::apptest {
namespace {

using namespace std::chrono_literals;

// The status of GET / with the token; 0 when nothing answers.
int GetPage(const Address& a) {
  try {
    asio::io_context ioc;
    Tcp::socket socket(ioc);
    socket.connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.port));
    http::request<http::empty_body> req{http::verb::get, "/?token=" + a.token, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", a.port));
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.result_int();
  } catch (const std::exception&) {
    return 0;
  }
}

TEST(Program, HeadlessPrintsOneAddressAndQuitsCleanlyOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempRoot root;
    auto home = root.Path() / "home";
    Program program(home);
    ASSERT_TRUE(program.Spawned());
    auto address = ParseAddress(program.ReadLine());
    ASSERT_TRUE(address) << "stdout: " << program.Out() << "\nstderr: " << program.Err();
    int page = GetPage(*address);
    EXPECT_TRUE(page == 200 || page == 404) << page;  // 404 only while no interface is embedded

    program.Signal(sig);
    auto status = program.Wait(20s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, 0) << program.Err();
    EXPECT_EQ(program.Out(), fmt::format("http://127.0.0.1:{}/?token={}\n", address->port, address->token));
    EXPECT_EQ(program.Err(), "");  // nothing is logged in normal operation
    // The store was closed (SQLite removes the journal of its last connection) and the
    // single-instance socket is gone.
    EXPECT_TRUE(std::filesystem::exists(home / "brume.db"));
    EXPECT_FALSE(std::filesystem::exists(home / "brume.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(home / "dev.brume.app.sock"));
    EXPECT_EQ(GetPage(*address), 0);
  }
}

TEST(Program, ASecondLaunchHandsOverAndExitsZero) {
  TempRoot root;
  auto home = root.Path() / "home";
  Program first(home);
  auto address = ParseAddress(first.ReadLine());
  ASSERT_TRUE(address) << first.Err();

  Program second(home);
  auto status = second.Wait(20s);
  ASSERT_TRUE(status) << "the second launch kept running";
  EXPECT_EQ(*status, 0) << second.Err();
  EXPECT_EQ(second.Out(), "");
  EXPECT_EQ(second.Err(), "");

  // The first is still the one running, and still serves.
  EXPECT_FALSE(first.Wait(100ms));
  EXPECT_EQ(GetPage(*address) == 0, false);
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20s), std::optional<int>(0));

  // With the first gone, the next launch runs.
  Program third(home);
  EXPECT_TRUE(ParseAddress(third.ReadLine())) << third.Err();
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(20s), std::optional<int>(0));
}

TEST(Program, FatalStartFailures) {
  TempRoot root;
  // A data root that is a file: the store cannot be opened and nothing else starts.
  std::ofstream(root.Path() / "file") << "not a folder";
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string message;
  };
  std::vector<Case> cases = {
      {"unusable data root", {{"BRUME_HOME", (root.Path() / "file").string()}}, "open metadata store: "},
      {"non-loopback listen address",
       {{"BRUME_HOME", (root.Path() / "h2").string()}, {"BRUME_LISTEN", "0.0.0.0:0"}},
       "listen address"},
  };
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    Program program(env["BRUME_HOME"], env);
    auto status = program.Wait(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(program.Out(), "");
    EXPECT_TRUE(std::regex_search(program.Err(), stamp)) << program.Err();
    EXPECT_NE(program.Err().find(c.message), std::string::npos) << program.Err();
  }
  EXPECT_FALSE(std::filesystem::exists(root.Path() / "file" / "brume.db"));
}

TEST(Program, WindowOperationsAreBound) {
  TempRoot root;
  Program program(root.Path() / "home");
  auto address = ParseAddress(program.ReadLine());
  ASSERT_TRUE(address) << program.Err();
  Page page(*address);
  // Headless, windows are the browser's: the calls succeed and change nothing here.
  EXPECT_EQ(page.Call("EngineService", "NewWindow", {"conn:abc"}), (Json{{"id", 1}, {"result", nullptr}}));
  EXPECT_EQ(page.Call("EngineService", "SetWindowTheme", {"light"}), (Json{{"id", 2}, {"result", nullptr}}));
  Json reveal = page.Call("EngineService", "RevealInFinder", {"../../etc"});
  EXPECT_TRUE(reveal.contains("error")) << reveal.dump();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace brume::apptest

namespace brume::apptest {
namespace {

// The text of the program's memory map.
std::string Maps(pid_t pid) {
  std::ifstream maps(fmt::format("/proc/{}/maps", pid));
  return std::string((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
}

// A local port nothing listens on.
uint16_t ClosedPort() {
  asio::io_context ioc;
  Tcp::acceptor acceptor(ioc, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The database clients and the other libraries a start does not need are mapped by the first
// call into them; the call then works as if they had been there all along.
TEST(Program, ClientLibrariesLoadOnFirstUse) {
  TempRoot root;
  Program program(root.Path() / "home");
  auto address = ParseAddress(program.ReadLine());
  ASSERT_TRUE(address) << program.Err();
  std::string before = Maps(program.Pid());
  ASSERT_NE(before.find("libc.so"), std::string::npos);  // the maps were read
  for (const char* library : {"libpq.so", "libmariadb.so", "libmongoc-1.0.so", "libcurl.so", "libarchive.so",
                              "libssh.so", "libsecret-1.so", "libglib-2.0.so", "libpam.so"}) {
    EXPECT_EQ(before.find(library), std::string::npos) << library;
  }

  struct Case {
    std::string kind;
    std::string library;
    std::string error;  // the client library's own words for the refused connection
  };
  const std::vector<Case> cases = {{"postgres", "libpq.so", "Connection refused"},
                                   {"mysql", "libmariadb.so", "Can't connect to server on '127.0.0.1' (111)"}};
  Page page(*address);
  const uint16_t port = ClosedPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Json conn = {{"name", "nobody home"}, {"kind", c.kind},  {"host", "127.0.0.1"}, {"port", port},
                 {"user", "u"},           {"password", "p"}, {"database", "d"},     {"sslMode", "disable"}};
    Json answer = page.Call("ConnectionService", "TestConnection", {conn});
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos) << answer.dump();
    EXPECT_NE(Maps(program.Pid()).find(c.library), std::string::npos);
  }
  EXPECT_EQ(page.Call("ConnectionService", "ListConnections", Json::array())["result"], Json::array());
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), std::optional<int>(0)) << program.Err();
}

TEST(Program, HeadlessMapsNoDesktopLibrary) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
  };
  // A display named but headless asked for, and no display at all.
  std::vector<Case> cases = {
      {"BRUME_HEADLESS=1 with DISPLAY", {{"DISPLAY", ":99"}}},
      {"no display", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"BRUME_HEADLESS", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    Program program(root.Path() / "home", c.env);
    auto address = ParseAddress(program.ReadLine());
    ASSERT_TRUE(address) << program.Err();
    std::string text = Maps(program.Pid());
    ASSERT_NE(text.find("libc.so"), std::string::npos);  // the maps were read
    for (const char* library :
         {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3", "libgst", "brume-desktop.so"}) {
      EXPECT_EQ(text.find(library), std::string::npos) << library;
    }
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), std::optional<int>(0));
  }
}

}  // namespace
}  // namespace brume::apptest
