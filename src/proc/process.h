// Child processes: launching prepared commands, waiting for them and probing process ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace brume {

// A child process described but not started. Without env the child inherits ours.
struct Command {
  std::string path;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
};

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct SpawnOptions {
  std::string dir;         // working folder; empty keeps ours
  int stdin_fd = -1;       // -1: /dev/null
  int stdout_fd = -1;      // -1: /dev/null
  int stderr_fd = -1;      // -1: /dev/null
  bool new_group = false;  // a process group of its own
};

// Starts the command with default signal handling and no inherited descriptors beyond the
// three standard ones.
Result<pid_t> Spawn(const Command& command, const SpawnOptions& options);

// How a child ended, as waitpid reported it.
struct ExitResult {
  int status = 0;
  bool Ok() const;
  // "exit status N" or "signal: <name>"; empty when it exited with 0.
  std::string Text() const;
};

// Blocks until the child ends and reaps it.
ExitResult WaitChild(pid_t pid);
// Reaps the child when it has ended; nullopt while it runs.
std::optional<ExitResult> TryWaitChild(pid_t pid);
// Waits for the child until it ends or ctx ends; nullopt when ctx ended first.
std::optional<ExitResult> WaitChildContext(const Context& ctx, pid_t pid);

// Runs a program to its end collecting standard output; nullopt when it could not be started
// or took longer than the limit (it is then killed and reaped).
std::optional<std::string> RunCapture(const Command& command, std::chrono::milliseconds limit);

// Signal 0 succeeds or is refused for lack of permission.
bool PidAlive(int64_t pid);
// The command name of a running process (from /proc); empty when unknown.
std::string ProcessName(int64_t pid);
// Whether the process works in the folder (its working folder is in it) or names the data
// folder on its command line: a PID file alone may name another instance's server.
bool ProcessServes(int64_t pid, const std::string& folder, const std::string& data_dir);
// The first line of a PID file as a number; 0 when unreadable.
int64_t ReadPID(const std::string& path);
// The signal's name as the platform prints it, lower-cased ("interrupt", "terminated").
std::string SignalName(int signal);

}  // namespace brume
