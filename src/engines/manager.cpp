/*
 * Joins the instance records in the store with an in-memory runtime record per id and hands the
 * two out together as views. Create and Update run their checks first, then save the record, then
 * announce the change through the emitter and the change hook. Separate locks guard the runtime
 * map, a single runtime record, the driver table and the hooks, and they are mostly held just long
 * enough to copy a value or a pointer. Exited covers the end of a child process: one thread reaps
 * it while others signal it or wait for it.
 */
#include "engines/manager.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <signal.h>
#include <sys/wait.h>
#include <thread>

#include <fmt/ranges.h>

#include "base/encoding.h"
#include "base/port.h"
#include "engines/discover.h"
#include "engines/mongodb.h"
#include "engines/mysql.h"
#include "engines/postgres.h"
#include "engines/redis.h"
#include "engines/runtime.h"
#include "paths/paths.h"

namespace brume::engines {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineOrder[] = {"postgres", "mysql", "mariadb", "mongodb", "redis"};

// The position decides the order in Drivers; -1 marks a kind outside the table, which sorts after
// the listed ones.
int EngineRank(std::string_view kind) {
  for (size_t i = 0; i < std::size(kEngineOrder); i++) {
    if (kEngineOrder[i] == kind) return static_cast<int>(i);
  }
  return -1;
}

#ifdef __linux__
// Completes the sentence Create returns when the driver finds no build.
constexpr std::string_view kInstallWay = "install with your package manager";
#else
constexpr std::string_view kInstallWay = "install with Homebrew";
#endif

}  // namespace

// ---- Runtime records and exits. ----

namespace internal {

// Blocks until the child ends, then publishes its result to the waiters. It is meant for a single
// thread, since a reaped child cannot be waited for again.
ExitResult Exited::Reap() {
  // Wait without reaping: until it is reaped under the lock the PID stays this child's.
  siginfo_t info{};
  // The long wait runs without the lock, so Signal and Done stay usable meanwhile. WNOWAIT leaves
  // the ended child as a zombie, and a wait interrupted by a signal is simply repeated.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ExitResult result;
  {
    // Reaping and setting done_ share one locked section. Otherwise Signal could see done_ still
    // false after the kernel had freed the PID, and hit an unrelated process that was given the
    // same number.
    std::lock_guard lock(mu_);
    result = WaitChild(pid_);
    done_ = true;
    result_ = result;
  }
  cv_.notify_all();
  return result;
}

// True means the signal was delivered to the PID, not that the server still runs: a child that has
// ended but is not yet reaped accepts signals too.
bool Exited::Signal(int signal) const {
  std::lock_guard lock(mu_);
  if (done_) return false;
  return ::kill(pid_, signal) == 0;
}

bool Exited::Done() const {
  std::lock_guard lock(mu_);
  return done_;
}

// Returns whether the child was reaped within the limit. The predicate covers a child that was
// already done before the call as well as spurious wake-ups.
bool Exited::WaitFor(Clock::duration limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return done_; });
}

void Exited::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

// Meaningful once Done or Wait has confirmed the end; before that it is just the initial value.
ExitResult Exited::Result() const {
  std::lock_guard lock(mu_);
  return result_;
}

}  // namespace internal

// Creates the record on first use, so asking about an id is enough to add it to the map. The
// shared pointer stays valid for the caller even if RemoveRuntime drops the entry meanwhile.
std::shared_ptr<internal::InstRuntime> Manager::Impl::Runtime(const std::string& id) {
  std::lock_guard lock(mu_);
  auto& rt = rt_[id];
  if (!rt) rt = std::make_shared<internal::InstRuntime>();
  return rt;
}

// Unlike Runtime this adds nothing to the map; an unknown id gives null.
std::shared_ptr<internal::InstRuntime> Manager::Impl::FindRuntime(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = rt_.find(id);
  return it == rt_.end() ? nullptr : it->second;
}

// Drops the map's reference only. Threads holding the old record keep it, while a later Runtime
// call for the same id starts a fresh one.
void Manager::Impl::RemoveRuntime(const std::string& id) {
  std::lock_guard lock(mu_);
  rt_.erase(id);
}

// Copies the pointers so that callers can lock the single records without holding the map's lock.
std::vector<std::shared_ptr<internal::InstRuntime>> Manager::Impl::AllRuntimes() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<internal::InstRuntime>> out;
  out.reserve(rt_.size());
  for (auto& [id, rt] : rt_) out.push_back(rt);
  return out;
}

// Takes the runtime record's lock itself, so it must be called without it; SetStatus lets go of
// that lock first.
InstanceView Manager::Impl::View(const store::Instance& instance) {
  auto rt = Runtime(instance.id);
  auto driver = FindDriver(instance.engine);
  InstanceView view;
  static_cast<store::Instance&>(view) = instance;
  std::lock_guard lock(rt->mu);
  view.status = rt->status;
  view.pid = rt->pid;
  view.error = rt->err;
  view.startedAt = rt->started_at;
  view.adopted = rt->adopted;
  view.dataDir = paths::InstanceData(instance.id);
  // An engine without a registered driver leaves the label empty and binaryMissing false, because
  // there is no program name to look for.
  if (driver) {
    view.engineLabel = driver->Label();
    view.binaryMissing = !IsExecutable(paths::Join({instance.binDir, driver->ProcessName()}));
  }
  return view;
}

// Applies the change under the record's lock, then announces the result with the lock released. An
// empty change is allowed and only announces, which Update uses after editing the stored record.
void Manager::Impl::SetStatus(const store::Instance& instance, const Change& change) {
  auto rt = Runtime(instance.id);
  if (change) {
    std::lock_guard lock(rt->mu);
    change(*rt);
  }
  // Spares building the view when nobody listens. Emit tests the pointer again, as the emitter can
  // be cleared between the two locks.
  bool has_emitter;
  {
    std::shared_lock lock(hooks_mu_);
    has_emitter = emitter_ != nullptr;
  }
  if (has_emitter) Emit("engine:status", Json(View(instance)));
  RunOnChange();
}

// Sends with the shared lock held, so SetEmitter and Quiet wait for a send in progress and the old
// emitter is no longer in use here once they return. An emitter must therefore not call either of
// them from Emit.
void Manager::Impl::Emit(std::string_view event, const Json& payload) {
  std::shared_lock lock(hooks_mu_);
  if (emitter_) emitter_->Emit(event, payload);
}

// The hook is copied and run on its own thread, so a slow hook neither delays the status change
// nor keeps the hooks locked.
void Manager::Impl::RunOnChange() {
  std::function<void()> hook;
  {
    std::shared_lock lock(hooks_mu_);
    hook = on_change_;
  }
  if (hook) std::thread(std::move(hook)).detach();
}

// Runs in the caller's thread, unlike RunOnChange, so the hook has finished before the caller goes
// on to disconnect anyone. The copy keeps the lock free while it runs.
void Manager::Impl::RunBeforeDisconnect(const std::string& id) {
  std::function<void(const std::string&)> hook;
  {
    std::shared_lock lock(hooks_mu_);
    hook = before_disconnect_;
  }
  if (hook) hook(id);
}

std::shared_ptr<const EngineDriver> Manager::Impl::FindDriver(std::string_view kind) const {
  std::lock_guard lock(drivers_mu_);
  auto it = drivers_.find(kind);
  return it == drivers_.end() ? nullptr : it->second;
}

// Collects the ports that stored instances claim, whether or not they are running, leaving out the
// instance named by except. A failed store read gives an empty set, not an error.
std::set<int> Manager::Impl::ReservedPorts(const Context& ctx, const std::string& except) {
  std::set<int> ports;
  auto instances = store_->ListInstances(ctx);
  if (!instances) return ports;
  for (const auto& inst : *instances) {
    if (inst.id != except) ports.insert(inst.port);
  }
  return ports;
}

// Compares names exactly, including case. Leaving out the instance's own id lets Update keep a
// name unchanged.
Result<void> Manager::Impl::CheckNameFree(const Context& ctx, std::string_view name, const std::string& except) {
  auto instances = BRUME_TRY(store_->ListInstances(ctx));
  for (const auto& inst : instances) {
    if (inst.id != except && inst.name == name) return Failf("a service named \"{}\" already exists", name);
  }
  return {};
}

namespace {

// The server's own last lines in the instance log, for an error whose log goes away with it.
std::string LastServerLines(const std::string& log_file) {
  // The remaining line of the four is the error message, which Create puts in front of these.
  constexpr size_t kLines = 3;  // the toast shows four lines
  std::vector<std::string> lines;
  for (auto& line : ReadTail(log_file)) {
    if (line.stream != "sys") lines.push_back(std::move(line.text));
  }
  // Keeps the end of the list: of ten lines the first seven go.
  if (lines.size() > kLines) lines.erase(lines.begin(), lines.end() - kLines);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

// Runs the task on a detached thread that holds only a weak pointer until it starts. If the
// manager is gone by then the task is dropped; otherwise the locked pointer keeps the manager
// alive until the task returns.
void Manager::Impl::Go(std::function<void(Manager&)> task) {
  std::weak_ptr<Manager> weak = self_->weak_from_this();
  std::thread([weak, task = std::move(task)] {
    if (auto m = weak.lock()) task(*m);
  }).detach();
}

// ---- Manager. ----

Manager::Manager(store::Store* store, Emitter* emitter) : impl_(std::make_unique<Impl>(this, store)) {
  impl_->emitter_ = emitter;
}

// Follower threads share ownership of their tail and log buffer, so they can finish after the
// manager itself has gone.
Manager::~Manager() {
  // Followers end at their next tick; waiters of own servers keep running so that every
  // child is still reaped.
  for (auto& rt : impl_->AllRuntimes()) {
    std::lock_guard lock(rt->mu);
    if (rt->tail) rt->tail->Close();
  }
}

// The manager has to be owned by a shared pointer, since Go and EnsureTail take weak pointers from
// it and would otherwise get empty ones.
std::shared_ptr<Manager> NewManager(store::Store* store, Emitter* emitter) {
  auto m = std::make_shared<Manager>(store, emitter);
  m->Register(std::make_shared<Postgres>());
  m->Register(std::make_shared<MySQL>());
  m->Register(std::make_shared<MariaDB>());
  m->Register(std::make_shared<MongoDB>());
  m->Register(std::make_shared<Redis>());
  return m;
}

void Manager::SetEmitter(Emitter* emitter) {
  std::lock_guard lock(impl_->hooks_mu_);
  impl_->emitter_ = emitter;
}

void Manager::SetBeforeDisconnect(std::function<void(const std::string& id)> hook) {
  std::lock_guard lock(impl_->hooks_mu_);
  impl_->before_disconnect_ = std::move(hook);
}

void Manager::SetOnChange(std::function<void()> hook) {
  std::lock_guard lock(impl_->hooks_mu_);
  impl_->on_change_ = std::move(hook);
}

// The before-disconnect hook stays set, so servers stopped after this call can still have their
// clients detached.
void Manager::Quiet() {
  std::lock_guard lock(impl_->hooks_mu_);
  impl_->emitter_ = nullptr;
  impl_->on_change_ = nullptr;
}

void Manager::Register(std::shared_ptr<const EngineDriver> driver) {
  std::lock_guard lock(impl_->drivers_mu_);
  // The move is only a cast until the assignment runs, so Kind() still reads a valid driver for
  // the key. A second driver of the same kind replaces the first.
  impl_->drivers_[driver->Kind()] = std::move(driver);
}

Result<std::shared_ptr<const EngineDriver>> Manager::Driver(std::string_view kind) const {
  auto driver = impl_->FindDriver(kind);
  if (!driver) return Failf("unsupported engine {:?}", kind);
  return driver;
}

std::vector<std::shared_ptr<const EngineDriver>> Manager::Drivers() const {
  std::vector<std::shared_ptr<const EngineDriver>> out;
  {
    std::lock_guard lock(impl_->drivers_mu_);
    for (auto& [kind, d] : impl_->drivers_) out.push_back(d);
  }
  // Listed kinds come first in table order, the rest follow by name: mysql (1) precedes redis (4),
  // and an unlisted kind (-1) comes after both.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    std::string ka = a->Kind(), kb = b->Kind();
    int ra = EngineRank(ka), rb = EngineRank(kb);
    if (ra >= 0 && rb >= 0) return ra < rb;
    if (ra >= 0 || rb >= 0) return ra >= 0;
    return ka < kb;
  });
  return out;
}

// Paths derive from the id and not the name, so renaming an instance leaves its data and log where
// they are.
Spec Manager::SpecFor(const store::Instance& instance) const {
  Spec spec;
  static_cast<store::Instance&>(spec) = instance;
  spec.dataDir = paths::InstanceData(instance.id);
  spec.log_file = paths::InstanceLog(instance.id);
  return spec;
}

Result<std::vector<InstanceView>> Manager::List(const Context& ctx) {
  auto instances = BRUME_TRY(impl_->store_->ListInstances(ctx));
  std::vector<InstanceView> out;
  out.reserve(instances.size());
  for (const auto& inst : instances) out.push_back(impl_->View(inst));
  return out;
}

Result<InstanceView> Manager::Get(const Context& ctx, const std::string& id) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  return impl_->View(inst);
}

Result<std::pair<engines::Credentials, store::Instance>> Manager::Credentials(const Context& ctx,
                                                                              const std::string& id) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  engines::Credentials creds{
      .host = "127.0.0.1", .port = inst.port, .user = inst.user, .password = inst.password, .database = inst.database};
  return std::pair{creds, inst};
}

// Reserves nothing; the port may be taken by the time Create is called, which checks the stored
// claims again.
Result<int> Manager::SuggestPort(const Context& ctx, std::string_view kind) {
  auto driver = BRUME_TRY(Driver(kind));
  int port = NextFreePort(driver->DefaultPort(), impl_->ReservedPorts(ctx, ""));
  if (port == 0) return Fail("no free port found");
  return port;
}

// Every check that can refuse the request comes before SaveInstance, so a refusal leaves no record
// behind. A failed start after the save is undone by deleting the instance.
Result<InstanceView> Manager::Create(const Context& ctx, const CreateRequest& request) {
  auto driver = BRUME_TRY(Driver(request.engine));
  if (std::string refusal = driver->Refusal(); !refusal.empty()) return Fail(refusal);
  std::string name(TrimSpace(request.name));
  // The label counts as an ordinary name, so a second unnamed instance of the same engine is
  // refused as a duplicate.
  if (name.empty()) name = driver->Label();
  BRUME_CHECK(impl_->CheckNameFree(ctx, name, ""));

  std::string bin_dir = request.binDir;
  if (bin_dir.empty()) {
    auto builds = driver->Discover();
    if (builds.empty()) {
      return Failf("no {} binaries found — {} or download one in Brume", driver->Label(), kInstallWay);
    }
    bin_dir = builds.front().binDir;
  }
  std::string program = paths::Join({bin_dir, driver->ProcessName()});
  if (!IsExecutable(program)) return Failf("{} not found in {}", driver->ProcessName(), bin_dir);
  std::string version = BinaryVersion(program);

  auto reserved = impl_->ReservedPorts(ctx, "");
  int port = request.port;
  BRUME_CHECK(CheckPortRange(port));
  // Zero asks for a free port, searched upwards from the engine's default: if that were 5432 and
  // another instance held it, 5433 would be tried next. A port given by the caller is compared
  // with the stored claims only.
  if (port == 0) {
    port = NextFreePort(driver->DefaultPort(), reserved);
    if (port == 0) return Fail("no free port found");
  } else if (reserved.contains(port)) {
    return Failf("port {} is already assigned to another Brume instance", port);
  }

  std::string database;
  // Redis databases are numbered, so the whole text must be a non-negative integer: "3" stays "3",
  // "007" becomes "7", while "-1", "12a" or a number too large for 64 bits falls back to "0".
  if (driver->Kind() == "redis") {
    std::string_view text = TrimSpace(request.database);
    int64_t n = -1;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    bool integer = !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    database = integer && n >= 0 ? std::to_string(n) : "0";
  } else {
    std::string_view wanted = TrimSpace(request.database);
    database = SanitizeDatabaseName(wanted.empty() ? std::string_view(name) : wanted);
  }

  store::Instance inst{.name = name,
                       .engine = driver->Kind(),
                       .version = version,
                       .binDir = bin_dir,
                       .port = port,
                       .database = database,
                       .user = driver->DefaultUser(),
                       .password = "",
                       .autostart = request.autostart,
                       .protection = ""};
  // The record is replaced by the saved one because the id, not set above, is needed for the paths
  // that follow.
  inst = BRUME_TRY(impl_->store_->SaveInstance(ctx, inst));

  // The error code keeps these calls from throwing; a folder that cannot be made does not undo the
  // creation.
  std::error_code ec;
  fs::create_directories(fs::path(paths::InstanceLog(inst.id)).parent_path(), ec);
  fs::create_directories(paths::InstanceSnapshots(inst.id), ec);
  AppendSysf(paths::InstanceLog(inst.id), "Created {} {} instance {:?} on port {}", driver->Label(), version, name,
             port);

  InstanceView view = impl_->View(inst);
  impl_->Emit("engine:status", Json(view));
  impl_->RunOnChange();
  if (!request.startNow) return view;
  auto started = Start(ctx, inst.id);
  // Delete gets a background context, so a cancelled request, which may be why the start failed,
  // does not also cancel the clean-up.
  if (!started) {
    // A service that never ran leaves nothing behind, so the dialog's second try is not
    // refused for the port this one held; the cause and the server's last words travel in
    // the error, since its log goes with it.
    std::string said = LastServerLines(paths::InstanceLog(inst.id));
    (void)Delete(Context::Background(), inst.id);  // the start's error is the one to show
    std::string message = started.error().Message();
    // The hint would send the user to a log that has just been deleted, so it is cut off the end.
    if (message.ends_with(kSeeLogs)) message.resize(message.size() - kSeeLogs.size());
    if (!said.empty()) message += "\n" + said;
    return Fail(started.error().WithMessage(message));
  }
  return started;
}

// Edits a local copy and saves it after the checks, so a refused update changes nothing. A blank
// name, port 0 or an empty binDir keeps the old value, but autostart and protection are
// overwritten each time and must be sent with their current values.
Result<InstanceView> Manager::Update(const Context& ctx, const std::string& id, const UpdateRequest& request) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  if (std::string_view name = TrimSpace(request.name); !name.empty()) {
    BRUME_CHECK(impl_->CheckNameFree(ctx, name, id));
    inst.name = std::string(name);
  }
  inst.autostart = request.autostart;
  inst.protection = request.protection;
  BRUME_CHECK(CheckPortRange(request.port));
  if (request.port != 0 && request.port != inst.port) {
    if (impl_->ReservedPorts(ctx, id).contains(request.port)) {
      return Failf("port {} is already assigned to another Brume instance", request.port);
    }
    inst.port = request.port;
  }
  if (!request.binDir.empty() && request.binDir != inst.binDir) {
    auto driver = BRUME_TRY(Driver(inst.engine));
    std::string program = paths::Join({request.binDir, driver->ProcessName()});
    if (!IsExecutable(program)) return Failf("{} not found in {}", driver->ProcessName(), request.binDir);
    inst.binDir = request.binDir;
    // The version is read again so that the record matches the newly chosen program.
    inst.version = BinaryVersion(program);
  }
  inst = BRUME_TRY(impl_->store_->SaveInstance(ctx, inst));
  impl_->SetStatus(inst, nullptr);
  return impl_->View(inst);
}

Result<std::string> Manager::LaravelEnv(const Context& ctx, const std::string& id) {
  auto inst = BRUME_TRY(impl_->store_->GetInstance(ctx, id));
  auto driver = BRUME_TRY(Driver(inst.engine));
  if (inst.engine == "redis") {
    // Laravel reads the literal null as no value, so the client connects without a password.
    return fmt::format("REDIS_CLIENT=phpredis\nREDIS_HOST=127.0.0.1\nREDIS_PASSWORD=null\nREDIS_PORT={}\nREDIS_DB={}\n",
                       inst.port, inst.database.empty() ? "0" : inst.database);
  }
  if (inst.engine == "mongodb") {
    // With directConnection the client talks to this one server and does not go looking for
    // replica set members.
    return fmt::format("DB_CONNECTION={}\nDB_URI=mongodb://127.0.0.1:{}/{}?directConnection=true\nDB_DATABASE={}\n",
                       driver->LaravelConnection(), inst.port, inst.database, inst.database);
  }
  return fmt::format(
      "DB_CONNECTION={}\nDB_HOST=127.0.0.1\nDB_PORT={}\nDB_DATABASE={}\nDB_USERNAME={}\nDB_PASSWORD={}\n",
      driver->LaravelConnection(), inst.port, inst.database, inst.user, inst.password);
}

Result<std::vector<std::string>> Manager::ListDatabases(const Context& ctx, const std::string& id) {
  auto [creds, inst] = BRUME_TRY(Credentials(ctx, id));
  auto driver = BRUME_TRY(Driver(inst.engine));
  return driver->ListDatabases(ctx, creds);
}

}  // namespace brume::engines
