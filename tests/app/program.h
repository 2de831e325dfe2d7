// Runs the built program in a temporary data root and talks to it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <regex>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.h"
#include "base/random.h"
#include "shell/method_id.h"

// posix_spawn takes the child's environment as an explicit array, so the constructor below starts
// from this one and edits a copy; the test process's own variables stay as they are.
extern char** environ;

namespace brume::apptest {

// A directory with an id in its name, removed together with its contents. Declare it before the
// Program that runs in it: locals are destroyed in reverse order, so the process is gone before
// its files are deleted.
class TempRoot {
 public:
  TempRoot() : path_(std::filesystem::temp_directory_path() / ("brume-app-" + NewID())) {
    std::filesystem::create_directories(path_);
  }
  ~TempRoot() {
    std::error_code ec;
    // Removal fails in a directory the owner cannot write to, so the permissions are put back
    // first. The error_code overloads keep a failure from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Owns one child process and the read ends of its two output pipes. Text read from them piles up
// in out_text_ and err_text_, so a later call sees what earlier ones collected.
class Program {
 public:
  // Starts the program headless on a free port with BRUME_HOME = home; extra variables
  // override (an empty value removes the variable).
  Program(const std::filesystem::path& home, std::map<std::string, std::string> extra = {}) {
    // Later writes win: inherited variables, then the four fixed ones, then extra. For example,
    // {"BRUME_HEADLESS", ""} in extra takes out the "1" set below.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["BRUME_HOME"] = home.string();
    env["BRUME_HEADLESS"] = "1";
    // Port 0 lets the system pick a free port; tests learn the real one from the printed address.
    env["BRUME_LISTEN"] = "127.0.0.1:0";
    env["BRUME_KEYCHAIN"] = "off";
    for (auto& [k, v] : extra) {
      if (v.empty()) {
        env.erase(k);
      } else {
        env[k] = v;
      }
    }
    std::vector<std::string> flat;
    for (auto& [k, v] : env) flat.push_back(k + "=" + v);
    // Pointers are taken only once flat is complete, because a push_back that reallocates would
    // leave them dangling. The array must end with a null pointer.
    std::vector<char*> envp;
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the four pipe ends out of the child. The copies that dup2 makes on
    // descriptors 1 and 2 do not carry the flag, so they survive.
    int out[2], err[2];
    (void)!pipe2(out, O_CLOEXEC);
    (void)!pipe2(err, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string bin = BRUME_BIN;
    char* argv[] = {bin.data(), nullptr};
    spawned_ = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, reading never reaches end of output, even after the
    // child has exited.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~Program() {
    // status_ stays -1 until Wait has collected the child. After that the pid may belong to
    // another process and must not be signalled.
    if (status_ < 0 && spawned_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  bool Spawned() const { return spawned_; }
  pid_t Pid() const { return pid_; }

  // Everything printed on standard output until the first line ends (or the output closes
  // or the time passes).
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // One deadline for the whole line, not a fresh limit for each read.
    auto until = std::chrono::steady_clock::now() + limit;
    while (out_text_.find('\n') == std::string::npos && Pump(out_, &out_text_, until)) {
    }
    // Without a newline, find gives npos and substr returns all the text so far. Anything after
    // the newline stays in out_text_ for Out().
    return out_text_.substr(0, out_text_.find('\n'));
  }

  void Signal(int sig) { kill(pid_, sig); }

  // The exit status, or nullopt when still running at the limit. Collects both outputs.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Death by a signal is reported the way a shell does it: SIGKILL (9) gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The pipes can still hold output after the exit. Both drains share two seconds, in case a
        // surviving grandchild keeps a pipe open.
        auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Pump(out_, &out_text_, soon)) {
        }
        while (Pump(err_, &err_text_, soon)) {
        }
        return status_;
      }
      // Doubles as the pause between checks, and reads standard error so that a talkative child
      // does not block on a full pipe.
      Pump(err_, &err_text_, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  const std::string& Out() const { return out_text_; }
  const std::string& Err() const { return err_text_; }

 private:
  // Reads what is there; false at end of output or when the time has passed.
  static bool Pump(int fd, std::string* into, std::chrono::steady_clock::time_point until) {
    // Rounds down to whole milliseconds, so less than one left counts as passed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) return false;
    into->append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  bool spawned_ = false;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  std::string out_text_;
  std::string err_text_;
};

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

inline const std::regex kAddress(R"(^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)");

struct Address {
  uint16_t port = 0;
  std::string token;
};

inline std::optional<Address> ParseAddress(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, kAddress)) return std::nullopt;
  return Address{static_cast<uint16_t>(std::stoi(m[1])), m[2]};
}

// A page's socket on the running program.
class Page {
 public:
  explicit Page(const Address& a) : ws_(ioc_) {
    ws_.next_layer().connect(Tcp::endpoint(asio::ip::make_address("127.0.0.1"), a.port));
    // 256u << 20 is 268435456 bytes; Beast's default limit of 16 MB would fail the read of a
    // larger answer.
    ws_.read_message_max(256u << 20);  // answers as large as the program sends
    ws_.set_option(websocket::stream_base::decorator([port = a.port](websocket::request_type& req) {
      req.set(http::field::origin, fmt::format("http://127.0.0.1:{}", port));
    }));
    ws_.handshake(fmt::format("127.0.0.1:{}", a.port), "/bridge?token=" + a.token);
  }
  // Sends the method as its numeric id and returns the whole answer, with "result" or "error"
  // still inside.
  Json Call(std::string_view service, std::string_view method, Json args) {
    int id = ++next_id_;
    Json frame = {{"id", id}, {"method", shell::MethodID(service, method)}, {"args", std::move(args)}};
    return Answer(id, frame.dump());
  }
  // Sends the frame's text as it is; the answer to call id.
  Json Answer(int id, const std::string& text) {
    ws_.write(asio::buffer(text));
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      Json answer = Json::parse(beast::buffers_to_string(buffer.data()));
      // Messages without an id, or with another call's id, are dropped here and cannot be fetched
      // later.
      if (answer.contains("id") && answer["id"] == id) return answer;
    }
  }

  void SendRaw(const std::string& text) { ws_.write(asio::buffer(text)); }
  // Draws from the same counter as Call, so a frame written by hand does not reuse an id.
  int NextId() { return ++next_id_; }

 private:
  asio::io_context ioc_;
  websocket::stream<Tcp::socket> ws_;
  int next_id_ = 0;
};

// Resident memory of a process in MB, from /proc.
inline double ResidentMB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB and stod skips the blanks before it: "VmRSS:   51200 kB" gives 50.0. A
    // process that is gone has no such line and gives 0.
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace brume::apptest
