// Helpers shared by the fixture sources; not for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/random.h"

namespace brume::testing {

// Who server programs run as: the current user, or the server user when root.
struct ServerIdentity {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};
Result<ServerIdentity> ServerUserIdentity();

// chown -R to the server user when running as root.
Result<void> GiveToServerUser(const std::filesystem::path& path);
// Copies a file, sets its mode and gives it to the server user.
Result<void> CopyForServer(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::filesystem::perms mode);
Result<void> WriteFile(const std::filesystem::path& path, std::string_view text);
// The last max_bytes of a log, for error messages.
std::string ReadTail(const std::filesystem::path& path, size_t max_bytes = 3000);
std::string RandomPassword();
// value in single quotes, with a backslash before ' and \: a string literal for MariaDB
// (default SQL mode) and a value in a libpq conninfo string alike.
std::string SingleQuoted(std::string_view value);
// Fails with an installation hint when the program is missing.
Result<void> RequireProgram(const std::filesystem::path& program, std::string_view what);
bool PortAcceptsConnections(int port);

// Runs argv to completion (as the server user when asked and root), returning its output.
Result<std::string> RunProgram(const std::vector<std::string>& argv, bool as_server_user,
                               std::chrono::milliseconds timeout, const std::string& cwd);

// Repeats Launch on a fresh port when the port was taken meanwhile.
inline constexpr int kLaunchAttempts = 3;
inline constexpr std::chrono::seconds kReadyTimeout{20};

// The per-program instance behind S::Shared(): started once, stopped at exit; a failed
// start is remembered so that every later test fails at once with the same message.
template <class S>
S& SharedServer() {
  static std::mutex mu;
  static std::unique_ptr<S> server;
  static std::optional<Error> failure;
  std::lock_guard lock(mu);
  if (server) return *server;
  if (!failure) {
    auto started = S::Start();
    if (started) {
      server = std::move(*started);
      return *server;
    }
    failure = started.error();
  }
  throw std::runtime_error(failure->Message());
}

}  // namespace brume::testing
