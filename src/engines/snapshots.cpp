// Snapshots: taking, restoring and deleting copies of a running instance's data.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "base/encoding.h"
#include "engines/driver.h"
#include "engines/logs.h"
#include "engines/runtime.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

// Stored as the snapshot's database when the driver copies the server as a whole, so there is no
// single database to name.
constexpr std::string_view kWholeServer = "whole server";

// "Snapshot Mar 5 14:07" in local time.
std::string DefaultName(int64_t millis) {
  // A fixed table rather than strftime's month names, so the default name does not change with the
  // process locale.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  ::localtime_r(&t, &local);
  return fmt::format("Snapshot {} {} {:02}:{:02}", kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min);
}

// 850ms, 1.234s, 2m3.5s; no time at all reads 0s.
std::string Elapsed(Clock::duration d) {
  // The value is cut to whole milliseconds first, so anything shorter than one, or negative, ends
  // up as "0s".
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  // Each unit is what the larger ones leave over: 3723500 ms gives h=1, m=62%60=2, s=3723%60=3 and
  // frac=500, printed as 1h2m3.5s.
  int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string out;
  if (h > 0) out += fmt::format("{}h", h);
  // Once hours are shown, zero minutes are too: 3605000 ms reads 1h0m5s.
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  std::string sec = std::to_string(s);
  if (frac > 0) {
    // Padding to three digits keeps the place value before trailing zeros go: 40 ms becomes "040",
    // then "04", so 1040 ms reads 1.04s and not 1.4s. The stripping loop ends because frac is
    // above zero.
    std::string decimals = fmt::format("{:03}", frac);
    while (decimals.back() == '0') decimals.pop_back();
    sec += "." + decimals;
  }
  return out + sec + "s";
}

// Gives -1 when the file is missing or cannot be examined, which keeps that case apart from an
// empty file; callers that do arithmetic with the size must allow for it.
int64_t SizeOf(const std::string& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Runs a dump or restore program; its error output becomes the error.
Result<void> RunTool(const Context& ctx, const Command& command, int stdin_fd = -1) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Failf("pipe: {}", std::strerror(errno));
  // The child writes its errors to the pipe's write end. The parent closes its own copy right
  // after the spawn, because the read below reports end of file only when no writer is left.
  auto pid = Spawn(command, SpawnOptions{.stdin_fd = stdin_fd, .stderr_fd = pipe_fds[1]});
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return Fail(pid.error());
  }
  std::string errors;
  char buf[4096];
  bool cancelled = false;
  // The pipe is drained before the child is waited for: a tool that filled an unread pipe would
  // block on its write and never exit. Polling in 50 ms slices lets the loop notice a cancelled
  // context even while the tool is silent.
  for (;;) {
    if (ctx.Done()) {
      cancelled = true;
      break;
    }
    pollfd p{.fd = pipe_fds[0], .events = POLLIN};
    int rc = ::poll(&p, 1, 50);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Bounded: a tool that floods its error output keeps only its first part.
    if (errors.size() < (1 << 20)) errors.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!cancelled) {
    auto result = WaitChildContext(ctx, *pid);
    if (result) {
      if (result->Ok()) return {};
      std::string text(TrimSpace(errors));
      // The tool's own words are preferred, prefixed with the program's file name without its
      // folder. When it failed without printing anything, the text of its exit result stands in.
      return Failf("{}: {}", fs::path(command.path).filename().string(), text.empty() ? result->Text() : text);
    }
  }
  ::kill(*pid, SIGKILL);
  // Reaps the killed child, which would otherwise stay behind as a zombie.
  WaitChild(*pid);
  return Fail(ctx.Err().error());
}

// Opens a snapshot for reading and reads it through once: a file that cannot be read fails
// here, before anything of the instance is touched.
Result<int> OpenReadable(const std::string& file) {
  // On success the caller owns the descriptor; both failure paths after the open close it or never
  // had one.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error(fmt::format("open {}: {}", file, std::strerror(errno))).Wrap("snapshot file missing"));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno before the message is built.
      int err = errno;
      ::close(fd);
      return Failf("read snapshot {}: {}", file, std::strerror(err));
    }
    if (n == 0) break;
  }
  ::lseek(fd, 0, SEEK_SET);
  // The test read left the offset at the end, so it was put back to zero for the program that will
  // read this descriptor as its input.
  return fd;
}

// Closes the descriptor when the scope ends. Setting fd to -1 disarms it, which RestoreSnapshot
// does after closing the file early.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The size is taken from disk on each call, whatever the store holds, so a file that has since
// vanished shows as -1 while its record is still listed.
Result<std::vector<store::Snapshot>> Manager::ListSnapshots(const Context& ctx, const std::string& id) {
  auto snapshots = BRUME_TRY(impl_->store_->ListSnapshots(ctx, id));
  for (auto& s : snapshots) s.size = SizeOf(s.file);
  return snapshots;
}

// Runtime creates a missing record with status kStopped, so an instance that has not been started
// yet fails here in the same way as a stopped one. The state lock is held for the check alone.
Result<void> Manager::Impl::RequireRunning(const std::string& id) {
  auto rt = Runtime(id);
  std::lock_guard lock(rt->mu);
  if (rt->status != kRunning) return Fail("start the instance first");
  return {};
}

Result<store::Snapshot> Manager::CreateSnapshot(const Context& ctx, const std::string& id, const std::string& name,
                                                const std::string& database) {
  auto& m = *impl_;
  auto inst = BRUME_TRY(m.store_->GetInstance(ctx, id));
  auto driver = BRUME_TRY(Driver(inst.engine));
  BRUME_TRY(m.RequireRunning(id));

  // The driver decides among three ways, in this order: a copy of the whole server, its own native
  // dump of one database, or an external program run through RunTool. The choice also sets the
  // file extension, with ".sql" for the external program.
  const auto* whole = driver->AsWholeServerSnapshotter();
  const auto* native = whole ? nullptr : driver->AsNativeSnapshotter();
  std::string ext = whole ? whole->SnapshotExt() : native ? native->SnapshotExt() : ".sql";
  store::Snapshot snap;
  snap.id = store::NewID();
  snap.instanceId = id;
  snap.createdAt = store::NowMillis();
  std::string_view trimmed = TrimSpace(name);
  snap.name = trimmed.empty() ? DefaultName(snap.createdAt) : std::string(trimmed);
  std::string_view wanted = TrimSpace(database);
  snap.database = whole ? std::string(kWholeServer) : wanted.empty() ? inst.database : std::string(database);

  std::string folder = paths::InstanceSnapshots(id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Failf("mkdir {}: {}", folder, ec.message());
  // A failure to set the mode lands in ec and is not acted on; only a folder that could not be
  // created stops the snapshot.
  fs::permissions(folder, fs::perms(0755), ec);
  // The file is named after the generated ID, not the user's name for it, so two snapshots may
  // share a name and its characters never reach the path.
  snap.file = paths::Join({folder, snap.id + ext});

  std::string log_file = paths::InstanceLog(id);
  AppendSysf(log_file, "Creating snapshot {:?} of {}", snap.name, snap.database);
  auto began = Clock::now();
  Spec spec = SpecFor(inst);
  engines::Credentials creds{
      .host = "127.0.0.1", .port = inst.port, .user = inst.user, .password = inst.password, .database = inst.database};
  Result<void> taken;
  if (whole) {
    taken = whole->DumpWhole(ctx, spec, creds, snap.file);
  } else if (native) {
    taken = native->Dump(ctx, creds, snap.database, snap.file);
  } else {
    auto command = driver->DumpCommand(spec, snap.database, snap.file);
    taken = command ? RunTool(ctx, *command) : Result<void>(Fail(command.error()));
  }
  if (!taken) {
    // A failed dump may have left a partial file. Removing it is best effort, and the error
    // returned is still the dump's.
    fs::remove(snap.file, ec);
    AppendSysf(log_file, "Snapshot failed: {}", taken.error().Message());
    return Fail(taken.error());
  }
  snap.size = SizeOf(snap.file);
  // The record is saved only after the dump succeeded, so a failed one leaves no entry in the
  // list.
  BRUME_TRY(m.store_->SaveSnapshot(ctx, snap));
  // The size can be -1 here, hence the clamp to zero before it is turned into KB.
  AppendSysf(log_file, "Snapshot {:?} saved ({} KB, {})", snap.name, std::max<int64_t>(snap.size, 0) / 1024,
             Elapsed(Clock::now() - began));
  return snap;
}

Result<void> Manager::RestoreSnapshot(const Context& ctx, const std::string& snapshot_id) {
  auto& m = *impl_;
  auto snap = BRUME_TRY(m.store_->GetSnapshot(ctx, snapshot_id));
  auto inst = BRUME_TRY(m.store_->GetInstance(ctx, snap.instanceId));
  auto driver = BRUME_TRY(Driver(inst.engine));
  BRUME_TRY(m.RequireRunning(inst.id));
  // The file is read through before the operation lock is taken and before the server is stopped
  // or a database reset, so an unreadable snapshot ends the restore with the data as it was.
  int fd = BRUME_TRY(OpenReadable(snap.file));
  FdCloser closer{fd};
  // Held until this method returns, so the stop, the restore and the restart below form one
  // operation that no other holder of the lock can interleave with.
  auto op = BRUME_TRY(LockOperation(inst.id));

  std::string log_file = paths::InstanceLog(inst.id);
  AppendSysf(log_file, "Restoring snapshot {:?} into {}", snap.name, snap.database);
  Spec spec = SpecFor(inst);
  engines::Credentials creds{
      .host = "127.0.0.1", .port = inst.port, .user = inst.user, .password = inst.password, .database = inst.database};

  if (const auto* whole = driver->AsWholeServerSnapshotter()) {
    ::close(fd);
    // Without this the closer would close the same number a second time, and by then it could
    // belong to a file opened elsewhere. RestoreWhole gets the path and has no need of the
    // descriptor.
    closer.fd = -1;
    // A whole-server restore runs with the server stopped, and every outcome after this point
    // tries to start it again, including a failed restore.
    auto stopped = StopLocked(inst);
    if (!stopped) return Fail(stopped.error().Wrap("stop server"));
    auto restored = whole->RestoreWhole(ctx, spec, snap.file);
    if (!restored) {
      AppendSysf(log_file, "Restore failed: {}", restored.error().Message());
      (void)StartLocked(ctx, *driver, inst);  // a failed start shows on the instance; the restore's error is returned
      return Fail(restored.error());
    }
    auto started = StartLocked(ctx, *driver, inst);
    if (!started) {
      AppendSysf(log_file, "Restart after restore failed: {}", started.error().Message());
      return Fail(started.error());
    }
    AppendSysf(log_file, "Snapshot {:?} restored", snap.name);
    return {};
  }

  // Runs ahead of both branches below, since each of them resets the snapshot's database.
  m.RunBeforeDisconnect(inst.id);
  Result<void> restored;
  if (const auto* native = driver->AsNativeSnapshotter()) {
    // This branch has no trial load: the database is reset first, and the native restore then
    // reads the file by its path.
    auto reset = driver->ResetDatabase(ctx, creds, snap.database);
    if (!reset) return Fail(reset.error().Wrap("reset database"));
    restored = native->Restore(ctx, creds, snap.database, snap.file);
  } else {
    restored = m.RestoreDump(ctx, *driver, spec, creds, snap, fd);
  }
  if (!restored) {
    AppendSysf(log_file, "Restore failed: {}", restored.error().Message());
    return Fail(restored.error());
  }
  AppendSysf(log_file, "Snapshot {:?} restored", snap.name);
  return {};
}

// The dump is first loaded into a scratch database: a file the restore program refuses
// then costs the instance nothing, where resetting first would have lost the database.
Result<void> Manager::Impl::RestoreDump(const Context& ctx, const EngineDriver& driver, const Spec& spec,
                                        const engines::Credentials& creds, const store::Snapshot& snap, int fd) {
  // Only the first 12 characters of the ID are used, and whatever is not a letter or digit becomes
  // an underscore, so the name can stand unquoted in the DROP statement. An ID of "a1b2-c3d4-e5f6"
  // gives brume_restore_a1b2_c3d4_e5.
  std::string scratch = "brume_restore_" + snap.id.substr(0, std::min<size_t>(snap.id.size(), 12));
  for (auto& c : scratch) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  auto drop_scratch = [&] {
    // The DROP statement is fed to the restore program as if it were a dump. The program is
    // pointed at the snapshot's database rather than at the scratch one it is about to remove.
    auto command = driver.RestoreCommand(spec, snap.database);
    if (!command) return;
    int pipe_fds[2];
    // The statement is written before any reader exists, which works because such a short text
    // fits in the pipe's buffer. Closing the write end then gives the program its end of input.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::string sql = "DROP DATABASE IF EXISTS " + scratch + ";\n";
    (void)!::write(pipe_fds[1], sql.data(), sql.size());  // a short write leaves the scratch database, as below
    ::close(pipe_fds[1]);
    (void)RunTool(ctx.WithoutCancel(), *command, pipe_fds[0]);  // tidying: a scratch database left behind harms nothing
    ::close(pipe_fds[0]);
  };
  BRUME_TRY_CTX(driver.ResetDatabase(ctx, creds, scratch), "reset database");
  auto trial = BRUME_TRY(driver.RestoreCommand(spec, scratch));
  auto tried = RunTool(ctx, trial, fd);
  // Runs whether the trial load succeeded or not, and without the caller's cancellation, so a
  // cancelled restore still tidies up.
  drop_scratch();
  if (!tried) return tried;
  ::lseek(fd, 0, SEEK_SET);

  // The trial passed, so the real database is given up only now. The rewind just before is needed
  // because the child shared this descriptor's offset and left it at the end; without it the
  // second run would load nothing.
  BRUME_TRY_CTX(driver.ResetDatabase(ctx, creds, snap.database), "reset database");
  auto command = BRUME_TRY(driver.RestoreCommand(spec, snap.database));
  return RunTool(ctx, command, fd);
}

Result<void> Manager::DeleteSnapshot(const Context& ctx, const std::string& snapshot_id) {
  auto snap = BRUME_TRY(impl_->store_->GetSnapshot(ctx, snapshot_id));
  // Only files inside the data root are ours to remove.
  std::string root = paths::Root();
  // The added slash stops a sibling folder from matching: with root /data/brume,
  // /data/brume-old/x.sql stays. An empty root is ruled out first, because the prefix would then
  // be "/" and match every absolute path.
  if (!root.empty() && snap.file.starts_with(root + "/")) {
    std::error_code ec;
    fs::remove(snap.file, ec);
  }
  // The record goes even when the file was outside the root, already missing or could not be
  // removed.
  return impl_->store_->DeleteSnapshot(ctx, snapshot_id);
}

}  // namespace brume::engines
