// Instance log files: the supervisor's own lines, reading lines back, the buffer of the newest
// lines and the follower that reads what servers append.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engines/manager.h"

namespace brume::engines {

// "[brume] " marks the supervisor's lines in a log file.
inline constexpr std::string_view kSysMarker = "[brume] ";
inline constexpr size_t kLogBufferLines = 4000;
inline constexpr size_t kBacklogBytes = size_t{64} * 1024;
inline constexpr size_t kTailReadBytes = size_t{4} * 1024 * 1024;

// Appends one supervisor line (marker, local time, two blanks, message); a file that cannot be
// opened drops the line.
void AppendSys(const std::string& path, std::string_view message);
template <class... Args>
void AppendSysf(const std::string& path, fmt::format_string<Args...> format, Args&&... args) {
  AppendSys(path, fmt::format(format, std::forward<Args>(args)...));
}

int64_t NowMillis();
LogLine Classify(std::string_view text, int64_t t);
// Splits at line feeds, drops trailing carriage returns and empty lines, classifies the rest.
std::vector<LogLine> SplitLines(std::string_view bytes, int64_t t);
// The lines of the last 64 KiB of the file, each with time 0.
std::vector<LogLine> ReadTail(const std::string& path);

// The newest lines of one instance.
class LogBuffer {
 public:
  void Add(const std::vector<LogLine>& lines);
  std::vector<LogLine> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;  // guarded by mu_, oldest first
};

// Follows one log file: delivers each whole line once, as it is appended.
class Tailer {
 public:
  using Deliver = std::function<void(std::vector<LogLine>)>;
  Tailer(std::string path, bool at_end);
  // Polls at once, then every 120 ms until closed, then a last time.
  void Run(const Deliver& deliver);
  void Poll(const Deliver& deliver);
  void Close();

 private:
  const std::string path_;
  // Touched only by the task that runs the follower.
  uint64_t offset_ = 0;
  std::string partial_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
};

}  // namespace brume::engines
