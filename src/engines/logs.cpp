/*
 * Writes the supervisor's stamped lines into an instance's log and turns log bytes back into
 * classified lines. Both the one-time backlog read and the follower pass their bytes through
 * SplitLines, which classifies each line. The follower keeps a byte offset and an unfinished line
 * between polls, and only the thread in Run may touch them; Close merely sets a flag and wakes
 * that thread. The line buffer has a mutex of its own and holds a bounded number of lines.
 */
#include "engines/logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace brume::engines {

namespace {

// Reads up to n bytes at offset; what could be read.
std::string ReadAt(int fd, uint64_t offset, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    // An interrupted read is repeated; end of file or another error ends the loop, and the string
    // shrinks to what arrived.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void AppendSys(const std::string& path, std::string_view message) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = fmt::format("{}{}  {}\n", kSysMarker, stamp, message);
  // One write, so lines of concurrent writers never interleave.
  ssize_t rc;
  do {
    rc = ::write(fd, line.data(), line.size());
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
}

// The marker is tested first, so a supervisor line that quotes "ERROR" stays "sys". The words are
// matched in capitals only.
LogLine Classify(std::string_view text, int64_t t) {
  if (text.size() > 7 && text.starts_with(kSysMarker)) {
    return LogLine{.t = t, .stream = "sys", .text = std::string(text.substr(kSysMarker.size()))};
  }
  for (std::string_view word : {"ERROR", "FATAL", "PANIC", "[ERROR]"}) {
    if (text.find(word) != std::string_view::npos) return LogLine{.t = t, .stream = "err", .text = std::string(text)};
  }
  return LogLine{.t = t, .stream = "out", .text = std::string(text)};
}

// "a\r\n\nb" gives "a" and "b": the last piece counts even without a line feed.
std::vector<LogLine> SplitLines(std::string_view bytes, int64_t t) {
  std::vector<LogLine> out;
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string_view piece = bytes.substr(start, nl == std::string_view::npos ? bytes.size() - start : nl - start);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) out.push_back(Classify(piece, t));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<LogLine> ReadTail(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return {};
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t start = size > kBacklogBytes ? size - kBacklogBytes : 0;
  std::string data = ReadAt(fd, start, static_cast<size_t>(size - start));
  ::close(fd);
  std::string_view view(data);
  // A 70 KiB file is read from 6 KiB on, probably in the middle of a line, so everything up to the
  // first line feed is dropped.
  if (start != 0) {
    size_t nl = view.find('\n');
    view = nl == std::string_view::npos ? std::string_view() : view.substr(nl + 1);
  }
  return SplitLines(view, 0);
}

void LogBuffer::Add(const std::vector<LogLine>& lines) {
  std::lock_guard lock(mu_);
  lines_.insert(lines_.end(), lines.begin(), lines.end());
  // With 3990 lines held and 20 added, the oldest 10 go.
  if (lines_.size() > kLogBufferLines) {
    lines_ = std::vector<LogLine>(lines_.end() - kLogBufferLines, lines_.end());
  }
}

std::vector<LogLine> LogBuffer::Snapshot() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void LogBuffer::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

Tailer::Tailer(std::string path, bool at_end) : path_(std::move(path)) {
  struct stat st;
  // A file that does not exist yet leaves the offset at 0, so all that is later written to it is
  // delivered.
  if (at_end && ::stat(path_.c_str(), &st) == 0) offset_ = static_cast<uint64_t>(st.st_size);
}

void Tailer::Run(const Deliver& deliver) {
  Poll(deliver);
  std::unique_lock lock(mu_);
  while (!stopped_) {
    cv_.wait_for(lock, std::chrono::milliseconds(120));
    if (stopped_) break;
    // Released while polling, so Close does not wait for a slow deliver.
    lock.unlock();
    Poll(deliver);
    lock.lock();
  }
  lock.unlock();
  // Picks up what was written between the previous poll and the close.
  Poll(deliver);
}

void Tailer::Poll(const Deliver& deliver) {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // The file has shrunk, so reading restarts at its beginning and the unfinished line of the old
  // content is discarded.
  if (size < offset_) {
    offset_ = 0;
    partial_.clear();
  }
  if (size == offset_) {
    ::close(fd);
    return;
  }
  // At most 4 MiB per poll: a 10 MiB backlog takes three.
  std::string data = ReadAt(fd, offset_, static_cast<size_t>(std::min<uint64_t>(size - offset_, kTailReadBytes)));
  ::close(fd);
  if (data.empty()) return;
  offset_ += data.size();
  partial_ += data;
  // After "ab\ncd" only "ab" is delivered and "cd" kept; a later "e\n" completes it to "cde".
  size_t last = partial_.rfind('\n');
  if (last == std::string::npos) return;
  std::string complete = partial_.substr(0, last);
  partial_.erase(0, last + 1);
  auto lines = SplitLines(complete, NowMillis());
  if (!lines.empty()) deliver(std::move(lines));
}

void Tailer::Close() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace brume::engines
