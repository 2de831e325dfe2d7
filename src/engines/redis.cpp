/*
 * Runs Redis as a local engine: it writes the configuration, builds the start command, and speaks
 * to the live server over short connections. Since a Redis server keeps all its numbered databases
 * in one dump.rdb, the per-database dump and restore commands fail on purpose and whole-file
 * copies take their place. The data folder ties the parts together: the configuration, PID file
 * and dump all live there under names that several methods repeat. Dumping needs a running server,
 * while restoring works on files alone.
 */
#include "engines/redis.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "base/random.h"
#include "base/strings.h"
#include "engines/discover.h"
#include "engines/resp.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

#ifdef __linux__
constexpr std::string_view kRedisAdvice = "apt install redis-server";
#else
constexpr std::string_view kRedisAdvice = "brew install redis";
#endif

// One short-lived client: 3 s to dial, 10 s per reply, AUTH when there is a password.
Result<RespConn> Open(const Context& ctx, const Credentials& creds) {
  auto conn = BRUME_TRY(RespConn::Dial(ctx, creds.host.empty() ? "127.0.0.1" : creds.host, creds.port,
                                       std::chrono::seconds(3), std::chrono::seconds(10)));
  if (!creds.password.empty()) {
    // With a user this becomes the two-argument AUTH for a named account; without one, the
    // password applies to the default user.
    std::vector<std::string> auth = {"auth"};
    if (!creds.user.empty()) auth.push_back(creds.user);
    auth.push_back(creds.password);
    BRUME_TRY(conn.Do(ctx, auth));
  }
  return conn;
}

// Writes all of data to fd.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop forever.
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Copies every byte of src_fd into dst_fd; an error text on failure.
Result<void> CopyBytes(int src_fd, int dst_fd, const std::string& source, const std::string& target) {
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(src_fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Failf("read {}: {}", source, ErrnoText(errno));
    if (r == 0) return {};
    if (!WriteAll(dst_fd, buf, static_cast<size_t>(r))) return Failf("write {}: {}", target, ErrnoText(errno));
  }
}

}  // namespace

// Keeps two parts, so "7.2.5" gives "7.2"; "7" and "7.2" come back unchanged.
std::string RedisMajor(std::string_view version) {
  size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  size_t second = version.find('.', first + 1);
  return std::string(second == std::string_view::npos ? version : version.substr(0, second));
}

// dbfilename and pidfile must match the names used by DumpWhole, RestoreWhole and PIDFile. The
// save line holds pairs of seconds and changes: a snapshot is due after 3600 s with 1 change, 300
// s with 100, or 60 s with 10000. Staying undaemonized keeps the server as the process that was
// started. Paths are quoted because a space would otherwise split the value.
std::string RedisConfig(const Spec& spec) {
  return fmt::format(
      "bind 127.0.0.1\n"
      "protected-mode yes\n"
      "port {}\n"
      "dir {}\n"
      "dbfilename dump.rdb\n"
      "pidfile {}\n"
      "daemonize no\n"
      "appendonly no\n"
      "save 3600 1 300 100 60 10000\n",
      spec.port, Quote(spec.dataDir), Quote(paths::Join({spec.dataDir, "brume.pid"})));
}

std::vector<Installation> Redis::Discover() const {
  return DropDuplicates(DiscoverBuilds("redis", "redis-server", kRedisDirs, RedisMajor));
}

std::string Redis::InstallAdvice() const { return std::string(kRedisAdvice); }

// Fails for every input; DumpWhole does the work for this engine.
Result<Command> Redis::DumpCommand(const Spec&, const std::string&, const std::string&) const {
  return Fail("Redis snapshots are whole-server RDB copies");
}

Result<Command> Redis::RestoreCommand(const Spec&, const std::string&) const {
  return Fail("Redis snapshots are whole-server RDB copies");
}

Result<Command> Redis::InitCommand(const Spec& spec) const {
  std::error_code ec;
  fs::create_directories(spec.dataDir, ec);
  if (ec) return Failf("mkdir {}: {}", spec.dataDir, ec.message());
  // Redis has no initialisation step, and the server fills an empty folder by itself.
  return Command{};
}

bool Redis::IsInitialized(const std::string& data_dir) const {
  std::error_code ec;
  // The folder alone is enough, since a server that has never saved has no dump.rdb yet.
  return fs::is_directory(data_dir, ec);
}

std::string Redis::PIDFile(const Spec& spec) const { return paths::Join({spec.dataDir, "brume.pid"}); }

// On SIGTERM Redis saves its data before exiting when save rules are configured, as they are in
// RedisConfig.
int Redis::StopSignal() const { return SIGTERM; }

Result<Command> Redis::ServerCommand(const Spec& spec) const {
  std::error_code ec;
  fs::create_directories(spec.dataDir, ec);
  if (ec) return Failf("mkdir {}: {}", spec.dataDir, ec.message());
  std::string conf = paths::Join({spec.dataDir, "redis.conf"});
  // O_TRUNC replaces the old file at each start, so edits made by hand do not last.
  int fd = ::open(conf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Failf("open {}: {}", conf, ErrnoText(errno));
  std::string text = RedisConfig(spec);
  bool ok = WriteAll(fd, text.data(), text.size());
  // Kept before close, which may overwrite errno.
  int err = errno;
  // A failed close can be the first sign of a lost write, but it must not hide an earlier write
  // error.
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return Failf("write {}: {}", conf, ErrnoText(err));
  return Command{.path = paths::Join({spec.binDir, "redis-server"}), .args = {conf}};
}

Result<void> Redis::Ping(const Context& ctx, const Credentials& creds) const {
  auto conn = BRUME_TRY(Open(ctx, creds));
  BRUME_TRY(conn.Do(ctx, {"ping"}));
  return {};
}

Result<std::vector<std::string>> Redis::ListDatabases(const Context& ctx, const Credentials& creds) const {
  // Redis's default number of databases, also used when the server cannot be reached or does not
  // answer the query, so this method returns a list and no error.
  int64_t count = 16;
  if (auto conn = Open(ctx, creds)) {
    if (auto reply = conn->Do(ctx, {"config", "get", "databases"})) {
      const auto& items = reply->array;
      // The reply alternates names and values: "databases" followed by "32" sets count to 32 and
      // lists "0" to "31".
      for (size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].str != "databases") continue;
        const std::string& text = items[i + 1].str;
        int64_t n = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be a positive number; something like "16x" leaves the default in
        // place.
        if (ec == std::errc() && ptr == text.data() + text.size() && n > 0) count = n;
      }
    }
  }
  std::vector<std::string> out;
  for (int64_t i = 0; i < count; i++) out.push_back(std::to_string(i));
  return out;
}

Result<void> Redis::ResetDatabase(const Context& ctx, const Credentials& creds, const std::string&) const {
  auto conn = BRUME_TRY(Open(ctx, creds));
  // FLUSHALL empties every numbered database, and the name argument is not used.
  BRUME_TRY(conn.Do(ctx, {"flushall"}));
  return {};
}

Result<void> Redis::DumpWhole(const Context& ctx, const Spec& spec, const Credentials& creds,
                              const std::string& file) const {
  auto conn = BRUME_TRY(Open(ctx, creds));
  // SAVE replies only once dump.rdb is fully written, so the copy below starts from a complete
  // file. BGSAVE would reply while the write was still going on.
  BRUME_TRY_CTX(conn.Do(ctx, {"save"}), "redis SAVE");
  return CopyFile(paths::Join({spec.dataDir, "dump.rdb"}), file);
}

// The server should be stopped first: a running one keeps its old data in memory and would
// overwrite the restored file at its next save.
Result<void> Redis::RestoreWhole(const Context& ctx, const Spec& spec, const std::string& file) const {
  BRUME_CHECK(ctx.Err());
  std::string dump = paths::Join({spec.dataDir, "dump.rdb"});
  // The copy goes to a temporary file beside dump.rdb, reaches the disk, and only then
  // replaces it, so a snapshot that cannot be read never costs the server its data.
  std::string temp = paths::Join({spec.dataDir, ".dump.rdb.restore-" + NewID()});
  int src = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return Failf("open {}: {}", file, ErrnoText(errno));
  // O_EXCL refuses an existing file, so nothing already there is overwritten.
  int dst = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (dst < 0) {
    int err = errno;
    ::close(src);
    return Failf("open {}: {}", temp, ErrnoText(err));
  }
  auto copied = CopyBytes(src, dst, file, temp);
  ::close(src);
  // From here each step works only while copied still holds a success, so the first error is the
  // one reported. The sync must precede the rename, or a crash could leave dump.rdb with missing
  // contents.
  if (copied && ::fsync(dst) != 0) copied = Failf("sync {}: {}", temp, ErrnoText(errno));
  // close stands on the left of the && so that it runs even after a failure.
  if (::close(dst) != 0 && copied) copied = Failf("close {}: {}", temp, ErrnoText(errno));
  if (copied && ::rename(temp.c_str(), dump.c_str()) != 0) copied = Failf("rename {}: {}", temp, ErrnoText(errno));
  if (!copied) {
    ::unlink(temp.c_str());
    return copied;
  }
  // Syncing the folder makes the rename itself last through a crash. This is best effort: a
  // failure here does not undo the restore.
  if (int dir = ::open(spec.dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // Old append-only files would be loaded in preference to the restored RDB by a config that
  // turns them on again; they go once the new data is safely in place.
  std::vector<fs::path> stale;
  std::error_code ec;
  // Paths are gathered first because deleting entries during the iteration could upset it. The
  // prefix covers both the appendonly.aof file and the appendonlydir folder of newer servers.
  for (auto it = fs::directory_iterator(spec.dataDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("appendonly")) stale.push_back(it->path());
  }
  // remove_all handles files and folders alike; errors are ignored because the restored data is
  // already in place.
  for (const auto& path : stale) fs::remove_all(path, ec);
  return {};
}

Result<void> CopyFile(const std::string& source, const std::string& target) {
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return Failf("open {}: {}", source, ErrnoText(errno));
  // An existing target is emptied at once, so its old contents are gone even if the copy then
  // fails.
  int dst = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (dst < 0) {
    // Saved because the close that follows may change errno.
    int err = errno;
    ::close(src);
    return Failf("open {}: {}", target, ErrnoText(err));
  }
  auto copied = CopyBytes(src, dst, source, target);
  ::close(src);
  if (!copied) {
    ::close(dst);
    ::unlink(target.c_str());
    return copied;
  }
  if (::close(dst) != 0) return Failf("close {}: {}", target, ErrnoText(errno));
  return {};
}

}  // namespace brume::engines
