// Starting, stopping, deleting, re-attaching and shutting down server processes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/encoding.h"
#include "base/strings.h"
#include "engines/discover.h"
#include "engines/postgres.h"
#include "engines/runtime.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

// These limits add up along a path. A first start may spend 180 s in the initialiser and then 90 s
// waiting for an answer; a stop may take 30 s and then 5 s more after SIGKILL. StopLocked's log
// message spells out "30s" by hand, so it has to change together with kStopWait.
constexpr auto kInitLimit = std::chrono::seconds(180);
constexpr auto kReadyLimit = std::chrono::seconds(90);
constexpr auto kPingLimit = std::chrono::seconds(2);
constexpr auto kPingEvery = std::chrono::milliseconds(200);
constexpr auto kFailedStartStopWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(30);
constexpr auto kKillWait = std::chrono::seconds(5);
constexpr auto kWatchEvery = std::chrono::seconds(2);

// O_APPEND makes each write land at the current end, so a server's output and the supervisor's own
// lines can share the file without overwriting each other. The caller owns the descriptor and
// closes it once the child has been spawned.
Result<int> OpenLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Failf("open {}: {}", path, ErrnoText(errno));
  return fd;
}

// What a tool that failed said about why, from the output it added to the log after offset:
// its lines naming an error (the last three), else its last three lines; "" when it said nothing.
std::string ToolComplaint(const std::string& log_path, std::uintmax_t offset) {
  std::ifstream in(log_path, std::ios::binary);
  if (!in) return "";
  // Starting at the offset keeps complaints of earlier runs, still in the same log, out of the
  // message.
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::string> lines, errors;
  for (std::string line; std::getline(in, line);) {
    std::string_view text = TrimSpace(line);
    if (text.empty()) continue;
    // Only the first 300 bytes of a line are kept and searched, so an error word further along
    // does not count.
    std::string kept(text.substr(0, 300));
    std::string lower = kept;
    // The cast matters for bytes above 127: tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("error") != std::string::npos || lower.find("fatal") != std::string::npos ||
        lower.find("cannot") != std::string::npos || lower.find("failed") != std::string::npos) {
      errors.push_back(kept);
    }
    lines.push_back(std::move(kept));
  }
  const auto& chosen = errors.empty() ? lines : errors;
  std::string out;
  // With five chosen lines i starts at 2, so the third, fourth and fifth are joined by "; ".
  for (size_t i = chosen.size() > 3 ? chosen.size() - 3 : 0; i < chosen.size(); ++i) {
    out += (out.empty() ? "" : "; ") + chosen[i];
  }
  return out;
}

// A failure is ignored here because opening the log afterwards reports it with the path.
void MakeParent(const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
}

// The major version by the supervisor's rule: PostgreSQL's first number, two numbers otherwise.
std::string MajorOf(std::string_view kind, std::string_view version) {
  if (kind == "postgres") return PgMajor(version);
  // For example, "8.4.2" has its dots at 1 and 3 and gives "8.4", while "8.4" and "8" come back
  // whole.
  size_t first = version.find('.');
  if (first == std::string_view::npos) return std::string(version);
  size_t second = version.find('.', first + 1);
  return std::string(second == std::string_view::npos ? version : version.substr(0, second));
}

// An own child through its waiter; an adopted server, not our child, directly.
void SignalServer(int64_t pid, const std::shared_ptr<internal::Exited>& exited, int signal) {
  if (exited) {
    exited->Signal(signal);
  } else {
    ::kill(static_cast<pid_t>(pid), signal);
  }
}

}  // namespace

// Blocks until the instance's previous operation ends. Sharing ownership of the record keeps the
// mutex alive even when Delete drops the record while this lock is held.
OperationLock::OperationLock(std::shared_ptr<internal::InstRuntime> record) : record_(std::move(record)) {
  record_->op_mu.lock();
}

OperationLock& OperationLock::operator=(OperationLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over. The moved-from object
    // is left with a null record, so its destructor unlocks nothing.
    if (record_) record_->op_mu.unlock();
    record_ = std::move(other.record_);
  }
  return *this;
}

OperationLock::~OperationLock() {
  if (record_) record_->op_mu.unlock();
}

// Serialises start, stop and delete of one instance. The record is looked up again after the wait
// and compared by pointer, so a new record made under the same id also counts as gone.
Result<OperationLock> Manager::LockOperation(const std::string& id) {
  auto rt = impl_->Runtime(id);
  OperationLock lock(rt);
  // A delete that held the lock first has dropped the record: the instance is gone.
  if (impl_->FindRuntime(id) != rt) return Fail(store::kErrNotFound);
  return lock;
}

// ---- Start. ----

Result<InstanceView> Manager::Start(const Context& ctx, const std::string& id) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  auto driver = BRUME_TRY(Driver(inst.engine));
  // Registered before the shutdown flag is read, so Shutdown either sees this start and
  // cancels it or this start sees the flag.
  auto rt = impl_->Runtime(id);
  // The derived context ends when the caller's does or when Shutdown calls the stored cancel
  // function.
  auto [start_ctx, cancel] = WithCancel(ctx);
  // A list keeps this iterator valid while other starts of the same instance add or erase their
  // entries.
  std::list<CancelFunc>::iterator registered;
  {
    std::lock_guard lock(rt->mu);
    registered = rt->start_cancels.insert(rt->start_cancels.end(), cancel);
  }
  // Runs on every way out, including the early returns inside BRUME_TRY. The entry is erased under
  // the same mutex Shutdown holds while walking the list. Being declared before the operation
  // lock, it is destroyed after it, so a start stays visible to Shutdown until it has released the
  // instance.
  struct Unregister {
    std::shared_ptr<internal::InstRuntime> rt;
    std::list<CancelFunc>::iterator registered;
    CancelFunc cancel;
    ~Unregister() {
      {
        std::lock_guard lock(rt->mu);
        rt->start_cancels.erase(registered);
      }
      cancel();
    }
  } unregister{rt, registered, cancel};
  if (impl_->shutting_down_) return Fail("Brume is shutting down");
  auto op = BRUME_TRY(LockOperation(id));
  // Asked again because the wait for the lock can be long, and shutdown may have begun meanwhile.
  if (impl_->shutting_down_) return Fail("Brume is shutting down");
  return StartLocked(start_ctx, *driver, std::move(inst));
}

// The caller must hold the operation lock. The steps run from cheap checks through binaries, port,
// initialisation and data version to spawning and waiting for an answer. Failures go through the
// fail helper, which logs the reason and leaves the instance in the error status with pid 0.
Result<InstanceView> Manager::StartLocked(const Context& ctx, const EngineDriver& driver, store::Instance inst) {
  auto& m = *impl_;
  auto rt = m.Runtime(inst.id);
  std::string log_file = paths::InstanceLog(inst.id);
  auto fail = [&](const Error& error) -> Result<InstanceView> {
    AppendSysf(log_file, "Start failed: {}", error.Message());
    m.SetStatus(inst, [&](internal::InstRuntime& r) {
      r.status = std::string(kError);
      r.pid = 0;
      r.err = error.Message();
    });
    return Fail(error);
  };

  bool running;
  {
    std::lock_guard lock(rt->mu);
    running = rt->status == kRunning;
  }
  // Starting a running server is not an error; its current view is returned, for an adopted one as
  // well.
  if (running) return m.View(inst);
  if (std::string refusal = driver.Refusal(); !refusal.empty()) return fail(Error(refusal));

  auto resolved = m.ResolveBinaries(ctx, driver, inst);
  if (!resolved) return fail(resolved.error());
  // The resolved instance may carry a new folder and version, so the spec has to be built after
  // this. The fail helper captures inst by reference and reports the updated one from here on.
  inst = *resolved;

  Spec spec = SpecFor(inst);
  MakeParent(spec.log_file);
  m.EnsureTail(inst.id, spec.log_file);

  // WaitReady only asks whether something answers on the port, so a foreign server already
  // listening there could pass for this one.
  if (!PortFree(inst.port)) {
    return fail(Error(fmt::format(
        "port {} is already in use by another process — stop it or change this instance's port", inst.port)));
  }
  // Clearing user_stop matters after an earlier stop: OnExit would otherwise log a crash of this
  // new run as a requested stop.
  m.SetStatus(inst, [](internal::InstRuntime& r) {
    r.status = std::string(kStarting);
    r.err.clear();
    r.user_stop = false;
  });

  if (!driver.IsInitialized(spec.dataDir)) {
    AppendSysf(log_file, "Initializing data directory {}", spec.dataDir);
    auto init = m.RunInit(ctx, driver, spec);
    if (!init) return fail(init.error().Wrap("initialize data directory"));
    AppendSys(log_file, "Data directory initialized");
  }
  // Checked after a fresh initialisation too, and before the server gets to touch the folder.
  if (auto checked = m.CheckDataVersion(driver, spec); !checked) return fail(checked.error());

  auto command = driver.ServerCommand(spec);
  if (!command) return fail(command.error());
  auto log_fd = OpenLog(log_file);
  if (!log_fd) return fail(log_fd.error());
  AppendSysf(log_file, "Starting {} {} on 127.0.0.1:{}", driver.Label(), inst.version, inst.port);
  // A process group of its own keeps signals sent to the supervisor's group, such as an interrupt
  // from a terminal, away from the server. The child has its own copies of the log descriptor, so
  // ours is closed whether or not the spawn worked.
  auto pid = Spawn(
      *command,
      SpawnOptions{.dir = paths::Instance(inst.id), .stdout_fd = *log_fd, .stderr_fd = *log_fd, .new_group = true});
  ::close(*log_fd);
  if (!pid) return fail(pid.error());

  // The waiter runs on even when the supervisor is gone, so the child is always reaped.
  auto exited = std::make_shared<internal::Exited>(*pid);
  // Only a weak reference is held, so a server that runs for days does not keep the supervisor
  // alive. The id is copied because inst is gone by the time the thread uses it.
  std::weak_ptr<Manager> weak = weak_from_this();
  std::thread([weak, exited, id = inst.id] {
    ExitResult result = exited->Reap();
    if (auto self = weak.lock()) self->impl_->OnExit(id, result.Text());
  }).detach();

  int64_t now = NowMillis();
  m.SetStatus(inst, [&](internal::InstRuntime& r) {
    r.pid = *pid;
    r.exited = exited;
    r.adopted = false;
    r.started_at = now;
  });

  // While the status is still starting, an exit is reported from here: OnExit acts only on a
  // running server or a requested stop.
  auto ready = m.WaitReady(ctx, driver, *exited, inst);
  if (ready) {
    engines::Credentials creds{.host = "127.0.0.1",
                               .port = inst.port,
                               .user = inst.user,
                               .password = inst.password,
                               .database = inst.database};
    // The server already answers, so a failed bootstrap is only logged and the start still
    // succeeds.
    if (auto boot = driver.Bootstrap(ctx, creds); !boot) {
      AppendSysf(log_file, "Warning: could not create database {:?}: {}", inst.database, boot.error().Message());
    }
    AppendSysf(log_file, "Ready — accepting connections on port {}", inst.port);
    m.SetStatus(inst, [](internal::InstRuntime& r) { r.status = std::string(kRunning); });
    return m.View(inst);
  }

  // A server still running (a cancelled start, one that never answered) is stopped like any.
  bool stopping = exited->Signal(driver.StopSignal());
  if (stopping) AppendSysf(log_file, "Stopping ({})", SignalName(driver.StopSignal()));
  // After 10 s the server is killed and then waited for without a limit, so the exit result read
  // below is there.
  if (!exited->WaitFor(kFailedStartStopWait)) {
    exited->Signal(SIGKILL);
    exited->Wait();
  }
  if (stopping) AppendSys(log_file, "Server stopped");
  Error error = ready.error();
  std::string exit_text = exited->Result().Text();
  // The exit text is added for a server that died and for one stopped here after the time limit. A
  // cancelled start keeps its plain message, since the exit was then asked for.
  if (!exit_text.empty() && !error.Is(kCancelled)) {
    error = error.WithMessage(fmt::format("{} ({}){}", error.Message(), exit_text, kSeeLogs));
  }
  return fail(error);
}

// Keeps the stored folder while its program is still executable; otherwise takes the first
// discovered build of the same major. A postgres 16.2 that has vanished may thus become 16.4 but
// not 17.x. The new folder and version are saved, so the next start finds them at once, and a
// failed save fails the start.
Result<store::Instance> Manager::Impl::ResolveBinaries(const Context& ctx, const EngineDriver& driver,
                                                       store::Instance inst) {
  if (IsExecutable(paths::Join({inst.binDir, driver.ProcessName()}))) return inst;
  std::string major = MajorOf(inst.engine, inst.version);
  for (const auto& build : driver.Discover()) {
    if (build.major != major) continue;
    inst.binDir = build.binDir;
    inst.version = build.version;
    AppendSysf(paths::InstanceLog(inst.id), "Binaries moved; now using {} {} from {}", driver.Label(), build.version,
               build.binDir);
    return store_->SaveInstance(ctx, inst);
  }
  return Failf("{} {} binaries are missing ({}). Install them or pick another version in Settings", driver.Label(),
               major, inst.binDir);
}

// Compares the first number of the chosen version with the content of PG_VERSION, trimmed of its
// line end. With "15" in the file and 16.4 selected the start is refused. Other engines and
// folders without the file pass.
Result<void> Manager::Impl::CheckDataVersion(const EngineDriver& driver, const Spec& spec) {
  if (driver.Kind() != "postgres") return {};
  std::ifstream in(paths::Join({spec.dataDir, "PG_VERSION"}));
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  std::string data_version(TrimSpace(text.str()));
  std::string major = PgMajor(spec.version);
  if (data_version == major) return {};
  return Failf(
      "data directory was initialized by PostgreSQL {} but the selected binaries are PostgreSQL {}; pick a {}.x "
      "installation in Settings",
      data_version, major, data_version);
}

Result<void> Manager::Impl::RunInit(const Context& ctx, const EngineDriver& driver, const Spec& spec) {
  std::error_code ec;
  // Only the parent is created, so the check for an absent or empty data folder below sees its
  // real state. That check comes before InitCommand, because the driver may fill the folder
  // itself.
  fs::create_directories(fs::path(spec.dataDir).parent_path(), ec);
  // A folder that already holds files may be a database short of one marker: a failed
  // initialisation must leave it as it was.
  bool removable = !fs::exists(spec.dataDir, ec) || fs::is_empty(spec.dataDir, ec);
  auto command = BRUME_TRY(driver.InitCommand(spec));
  if (command.path.empty()) return {};  // the driver prepared the folder itself
  int log_fd = BRUME_TRY(OpenLog(spec.log_file));
  // Marks where this run's output begins. The error code is read again when the complaint is
  // built, so no filesystem call may reuse it in between; if the size is unknown, the whole log is
  // searched.
  const std::uintmax_t log_start = fs::file_size(spec.log_file, ec);
  auto [init_ctx, cancel] = WithTimeout(ctx, kInitLimit);
  // Initialisers start servers of their own (a bootstrap server, a single-user postgres):
  // their group is ended with them.
  auto pid =
      Spawn(command,
            SpawnOptions{.dir = paths::Instance(spec.id), .stdout_fd = log_fd, .stderr_fd = log_fd, .new_group = true});
  ::close(log_fd);
  if (!pid) {
    cancel();
    return Fail(pid.error());
  }
  // Yields no result when the context ends first, by the 180 s limit or by cancellation; the child
  // is then still running.
  auto result = WaitChildContext(init_ctx, *pid);
  Result<void> outcome;
  if (!result) {
    ::kill(-*pid, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    WaitChild(*pid);
    // Taking the context's own error lets the caller tell a cancelled start from one that ran out
    // of time.
    outcome = Fail(init_ctx.Err().error());
  } else if (!result->Ok()) {
    // The exit status alone says nothing: the tool's own complaint (initdb refusing to run
    // as root, say) is what the person needs, and it is in the log.
    std::string said = ToolComplaint(spec.log_file, ec ? 0 : log_start);
    outcome = Fail(said.empty() ? result->Text() : fmt::format("{} ({})", said, result->Text()));
  }
  if (!outcome) {
    // Children left behind by a failed initialiser would keep writing into the folder.
    ::kill(-*pid, SIGKILL);
  }
  cancel();
  // Comes after the group has been killed, so that nothing refills the folder. The next start then
  // finds no half-made database and initialises again.
  if (!outcome && removable) fs::remove_all(spec.dataDir, ec);
  return outcome;
}

// The outer loop pings, the first time at once; the inner loop waits for the next tick while
// watching the process, the context and the deadline.
Result<void> Manager::Impl::WaitReady(const Context& ctx, const EngineDriver& driver, const internal::Exited& exited,
                                      const store::Instance& inst) {
  engines::Credentials creds{
      .host = "127.0.0.1", .port = inst.port, .user = inst.user, .password = inst.password, .database = inst.database};
  // Looked at only between pings, so the wait can run past 90 s by the length of one ping.
  auto deadline = Clock::now() + kReadyLimit;
  auto next_tick = Clock::now() + kPingEvery;
  for (;;) {
    auto [ping_ctx, cancel] = WithTimeout(ctx, kPingLimit);
    auto pinged = driver.Ping(ping_ctx, creds);
    cancel();
    if (pinged) return {};
    Error last = pinged.error();
    for (;;) {
      // Tested before cancellation and the deadline, so a server that died is reported as such
      // even when the others hold as well.
      if (exited.Done()) return Fail("server exited during startup");
      if (ctx.Done()) return Fail(ctx.Err().error());
      auto now = Clock::now();
      if (now >= deadline) return Failf("server did not become ready in time: {}", last.Message());
      // If the first ping takes 1500 ms, next_tick moves from 200 to max(400, 1500) = 1500: the
      // missed ticks collapse into one and do not pile up.
      if (now >= next_tick) {
        // Like a ticker, a tick missed during a slow ping is taken at once.
        next_tick = std::max(next_tick + kPingEvery, now);
        break;
      }
      // Slices of at most 10 ms keep the delay in noticing an exited server short.
      ctx.SleepFor(std::min<Clock::duration>(std::chrono::milliseconds(10), next_tick - now));
    }
  }
}

// Called from the waiter or watcher thread, without the operation lock. A requested stop gets only
// a log line, because StopLocked sets the status itself; a running server becomes an error. In
// other states nothing happens, and a deleted instance is ignored.
void Manager::Impl::OnExit(const std::string& id, const std::string& exit_error) {
  auto inst = store_->GetInstance(Context::Background(), id);
  if (!inst) return;
  auto rt = Runtime(id);
  bool user_stop, running;
  {
    std::lock_guard lock(rt->mu);
    user_stop = rt->user_stop;
    running = rt->status == kRunning;
  }
  std::string log_file = paths::InstanceLog(id);
  if (user_stop) {
    AppendSys(log_file, "Server stopped");
  } else if (running) {
    std::string message = "server exited unexpectedly";
    if (!exit_error.empty()) message += ": " + exit_error;
    AppendSys(log_file, message);
    SetStatus(*inst, [&](internal::InstRuntime& r) {
      r.status = std::string(kError);
      r.err = message;
      r.pid = 0;
    });
  }
}

// ---- Stop, restart, delete. ----

Result<InstanceView> Manager::Stop(const Context& ctx, const std::string& id) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  auto op = BRUME_TRY(LockOperation(id));
  return StopLocked(inst);
}

// The caller must hold the operation lock. State is copied under the record's mutex and the mutex
// released, since the waits below can last 35 s and OnExit needs it meanwhile.
Result<InstanceView> Manager::StopLocked(const store::Instance& inst) {
  auto& m = *impl_;
  auto driver = BRUME_TRY(Driver(inst.engine));
  auto rt = m.Runtime(inst.id);
  Status status;
  int64_t pid;
  std::shared_ptr<internal::Exited> exited;
  {
    std::lock_guard lock(rt->mu);
    status = rt->status;
    pid = rt->pid;
    exited = rt->exited;
  }
  if (pid != 0 && (status == kRunning || status == kStarting || status == kError)) {
    // Runs before the signal, while the server has not yet been told to stop.
    m.RunBeforeDisconnect(inst.id);
    // user_stop has to be set before the signal goes out, or a quick exit would reach OnExit as an
    // unexpected one.
    m.SetStatus(inst, [](internal::InstRuntime& r) {
      r.status = std::string(kStopping);
      r.user_stop = true;
    });
    std::string log_file = paths::InstanceLog(inst.id);
    AppendSysf(log_file, "Stopping ({})", SignalName(driver->StopSignal()));
    SignalServer(pid, exited, driver->StopSignal());
    if (!m.WaitExit(pid, exited, kStopWait)) {
      AppendSys(log_file, "Server did not stop within 30s — sending SIGKILL");
      SignalServer(pid, exited, SIGKILL);
      if (!m.WaitExit(pid, exited, kKillWait)) AppendSysf(log_file, "Server did not exit after SIGKILL (pid {})", pid);
    }
    // Clearing pid and adopted also ends the watcher thread of an adopted server, which compares
    // both on each round.
    m.SetStatus(inst, [](internal::InstRuntime& r) {
      r.status = std::string(kStopped);
      r.pid = 0;
      r.err.clear();
      r.adopted = false;
      r.started_at = 0;
    });
  } else {
    // With no process to stop, an error status and its message stay, so the reason for a failed
    // start is not lost.
    m.SetStatus(inst, [](internal::InstRuntime& r) {
      if (r.status != kError) r.status = std::string(kStopped);
      r.pid = 0;
    });
  }
  return m.View(inst);
}

// An adopted server is not our child and cannot be waited for, so its pid is polled every 100 ms.
// The pid is tested before the deadline, so even a zero limit gets one look.
bool Manager::Impl::WaitExit(int64_t pid, const std::shared_ptr<internal::Exited>& exited, Clock::duration limit) {
  if (exited) return exited->WaitFor(limit);
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (!PidAlive(pid)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Two separate operations, each taking and releasing the lock, so another caller's operation may
// run between them. A failed stop prevents the start.
Result<InstanceView> Manager::Restart(const Context& ctx, const std::string& id) {
  BRUME_TRY(Stop(ctx, id));
  return Start(ctx, id);
}

// The order matters: the server is stopped before its files go, and the store entry is deleted
// before the folder, so a failure there leaves the data in place. Dropping the runtime record
// makes operations still waiting for the lock fail as not found.
Result<void> Manager::Delete(const Context& ctx, const std::string& id) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  auto op = BRUME_TRY(LockOperation(id));
  auto rt = impl_->Runtime(id);
  BRUME_TRY(StopLocked(inst));
  {
    std::lock_guard lock(rt->mu);
    if (rt->tail) rt->tail->Close();
  }
  BRUME_CHECK(impl_->store_->DeleteInstance(ctx, id));
  impl_->RemoveRuntime(id);

  // Only ever a folder directly inside the data root's instances folder.
  fs::path folder = paths::Instance(id);
  fs::path instances = paths::Join({paths::Root(), "instances"});
  // A file name never contains a slash, so an id such as "a/b" cannot match it and nothing is
  // removed. An empty id is refused first.
  if (!id.empty() && folder.string().starts_with(paths::Root()) && folder.parent_path() == instances &&
      folder.filename() == id) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::error_code ec;
  // Both names are tried whatever the engine; a missing file is no error to remove.
  fs::remove("/tmp/brume-mysql-" + id + ".sock", ec);
  fs::remove("/tmp/brume-mariadb-" + id + ".sock", ec);
  impl_->RunOnChange();
  return {};
}

// ---- Launch and shutdown. ----

void Manager::Load(const Context& ctx) {
  auto instances = impl_->store_->ListInstances(ctx);
  if (!instances) return;
  for (const auto& inst : *instances) {
    auto driver = impl_->FindDriver(inst.engine);
    if (!driver) continue;
    int64_t pid = ReadPID(driver->PIDFile(SpecFor(inst)));
    // A pid file can outlive its server and the number can be reused, so the process must also
    // have the right name and serve this instance's folders. A server that passes is adopted
    // whether or not autostart is set.
    if (pid > 0 && PidAlive(pid) && ProcessName(pid) == driver->ProcessName() &&
        ProcessServes(pid, paths::Instance(inst.id), paths::InstanceData(inst.id))) {
      impl_->Adopt(pid, inst);
    } else if (inst.autostart) {
      impl_->Go([ctx, id = inst.id](Manager& self) {
        (void)self.Start(ctx, id);  // a failed start shows on the instance: its error status and log
      });
    }
  }
}

void Manager::Impl::Adopt(int64_t pid, const store::Instance& inst) {
  std::string log_file = paths::InstanceLog(inst.id);
  AppendSysf(log_file, "Re-attached to running server (pid {})", pid);
  EnsureTail(inst.id, log_file);
  int64_t now = NowMillis();
  // A null exited is what makes SignalServer and WaitExit work on the pid directly.
  SetStatus(inst, [&](internal::InstRuntime& r) {
    r.status = std::string(kRunning);
    r.pid = pid;
    r.adopted = true;
    r.exited = nullptr;
    r.started_at = now;
  });
  std::weak_ptr<Manager> weak = self_->weak_from_this();
  auto rt = Runtime(inst.id);
  std::thread([weak, rt, pid, id = inst.id] {
    for (;;) {
      std::this_thread::sleep_for(kWatchEvery);
      // The strong reference lasts for one round only and is dropped before the next sleep, so the
      // watcher does not keep the supervisor alive.
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(rt->mu);
        // A stop or a newer start has changed the record, so this watcher no longer has a server
        // to watch.
        if (rt->pid != pid || !rt->adopted) return;
      }
      if (!PidAlive(pid)) {
        self->impl_->OnExit(id, "process disappeared");
        return;
      }
    }
  }).detach();
}

void Manager::Shutdown(Clock::duration limit) {
  // Set before the cancel lists are read: a start that registers too late to be cancelled here
  // sees the flag instead.
  impl_->shutting_down_ = true;
  auto instances = impl_->store_->ListInstances(Context::Background());
  if (!instances) return;
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    int left = 0;  // guarded by mu
  };
  // Shared with the stop threads, which may still use it after the wait has timed out and this
  // function has returned.
  auto pending = std::make_shared<Pending>();
  for (const auto& inst : *instances) {
    auto rt = impl_->FindRuntime(inst.id);
    if (!rt) continue;
    {
      // A start in progress ends at once; the stop below waits for it like any operation.
      std::lock_guard lock(rt->mu);
      for (const auto& cancel : rt->start_cancels) cancel();
      // With neither a start under way nor a process there is nothing to stop.
      if (rt->start_cancels.empty() && rt->pid == 0) continue;
    }
    {
      std::lock_guard lock(pending->mu);
      // Counted before the thread exists, so the wait below cannot see zero while a stop is still
      // to come.
      pending->left++;
    }
    // Each stop holds the supervisor; it may outlast the wait below.
    std::thread([self = shared_from_this(), pending, id = inst.id] {
      (void)self->Stop(Context::Background(), id);  // quitting: a server left running is re-attached next launch
      std::lock_guard lock(pending->mu);
      pending->left--;
      pending->cv.notify_all();
    }).detach();
  }
  {
    std::unique_lock lock(pending->mu);
    pending->cv.wait_for(lock, limit, [&] { return pending->left == 0; });
  }
  // Followers are closed after the wait, so lines written during the stops can still be delivered.
  for (auto& rt : impl_->AllRuntimes()) {
    std::lock_guard lock(rt->mu);
    if (rt->tail) rt->tail->Close();
  }
}

}  // namespace brume::engines
