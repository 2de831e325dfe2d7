// What the benchmarks that drive Brume headless share: a child process with pipes, the
// environment to start it with, and one page's WebSocket that calls bound methods.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/program.h"
#include "base/json.h"
#include "shell/method_id.h"

extern char** environ;

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using brume::Json;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

inline std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& x : extra) env.push_back(x);
  return env;
}

using brume::apptest::ResidentMB;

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
    ws_.next_layer().connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& req) {
      req.set(beast::http::field::origin, fmt::format("http://127.0.0.1:{}", port));
    }));
    ws_.read_message_max(0);
    ws_.handshake(fmt::format("127.0.0.1:{}", port), "/bridge?token=" + token);
  }
  // Sends a call without waiting for its answer; its id.
  int Send(std::string_view service, std::string_view method, const Json& args) {
    int id = ++next_;
    std::string frame = Json{{"id", id}, {"method", brume::shell::MethodID(service, method)}, {"args", args}}.dump();
    ws_.write(asio::buffer(frame));
    return id;
  }
  // The next frame's text; false when the connection ended (ec says why).
  bool Next(std::string& text, beast::error_code& ec) {
    beast::flat_buffer buffer;
    ws_.read(buffer, ec);
    if (ec) return false;
    text = beast::buffers_to_string(buffer.data());
    return true;
  }
  // The answer to one call; *ms the time from send to its last byte.
  Json Call(std::string_view service, std::string_view method, Json args, double* ms = nullptr) {
    auto begin = Clock::now();
    int id = Send(service, method, args);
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
  void Close() {
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
  }

 private:
  asio::io_context ioc_;
  websocket::stream<Tcp::socket> ws_;
  int next_ = 0;
};

// Starts Brume headless on a data root of its own; port and token from its first line.
inline bool StartHeadless(Child& brume, const std::string& bin, const std::string& home, uint16_t* port,
                          std::string* token) {
  if (!brume.Spawn({bin}, Environment({"BRUME_HOME=" + home, "BRUME_HEADLESS=1", "BRUME_LISTEN=127.0.0.1:0",
                                       "BRUME_KEYCHAIN=off"}))) {
    return false;
  }
  std::string line;
  for (char c; read(brume.out, &c, 1) == 1 && c != '\n';) line += c;
  std::smatch m;
  if (!std::regex_match(line, m, std::regex(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)"))) {
    fmt::print(stderr, "unexpected first line: {}\n", line);
    return false;
  }
  *port = static_cast<uint16_t>(std::stoi(m[1]));
  *token = m[2];
  return true;
}

// Saves a connection to the database "bench" of a PostgreSQL test server; the page's answer.
template <class Server>
Json SaveBenchPostgres(Page& page, std::string_view name, const Server& pg) {
  return page.Call("ConnectionService", "SaveConnection",
                   {{{"name", name},
                     {"kind", "postgres"},
                     {"host", pg.Host()},
                     {"port", pg.Port()},
                     {"user", pg.User()},
                     {"password", pg.Password()},
                     {"database", "bench"},
                     {"sslMode", "disable"}}});
}

}  // namespace bench
