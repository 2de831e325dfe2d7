// The supervisor's inner state: runtime records and the shared parts of Manager.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "engines/driver.h"
#include "engines/logs.h"
#include "engines/manager.h"
#include "proc/process.h"

namespace brume::engines::internal {

// An own server process: reaped once, by its waiter, and signalled only before that, since
// a reaped child's PID may already belong to another process.
class Exited {
 public:
  explicit Exited(pid_t pid) : pid_(pid) {}
  // Blocks until the child ends, then reaps it; the waiter's only call.
  ExitResult Reap();
  // Sends the signal unless the child has been reaped; false when it was not sent.
  bool Signal(int signal) const;
  bool Done() const;
  // True when closed within the limit.
  [[nodiscard]] bool WaitFor(Clock::duration limit) const;
  void Wait() const;
  ExitResult Result() const;

 private:
  const pid_t pid_;
  // Reaping and signalling hold it, so no signal goes to a reaped PID.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
  ExitResult result_;  // guarded by mu_
};

struct InstRuntime {
  // The operation lock: held for a whole start, stop, delete or snapshot restore.
  std::mutex op_mu;

  // The state lock guards the fields below it.
  std::mutex mu;
  Status status{kStopped};
  int64_t pid = 0;
  std::string err;
  int64_t started_at = 0;
  bool adopted = false;
  bool user_stop = false;
  std::shared_ptr<Exited> exited;  // absent for adopted processes
  std::shared_ptr<Tailer> tail;
  bool logs_ready = false;
  std::list<CancelFunc> start_cancels;  // one per Start under way, for Shutdown

  // The newest log lines, with their own lock.
  const std::shared_ptr<LogBuffer> logs = std::make_shared<LogBuffer>();
};

}  // namespace brume::engines::internal

namespace brume::engines {

// Ends a start failure whose server said more in the instance log.
inline constexpr std::string_view kSeeLogs = " — see Logs";

struct Manager::Impl {
  using Change = std::function<void(internal::InstRuntime&)>;

  explicit Impl(Manager* self, store::Store* store) : self_(self), store_(store) {}

  // The runtime record, created on first use.
  std::shared_ptr<internal::InstRuntime> Runtime(const std::string& id);
  // The record when it exists.
  std::shared_ptr<internal::InstRuntime> FindRuntime(const std::string& id);
  void RemoveRuntime(const std::string& id);
  std::vector<std::shared_ptr<internal::InstRuntime>> AllRuntimes();

  InstanceView View(const store::Instance& instance);
  // Applies the change under the state lock, announces the view and runs OnChange.
  void SetStatus(const store::Instance& instance, const Change& change);
  void Emit(std::string_view event, const Json& payload);
  void RunOnChange();
  void RunBeforeDisconnect(const std::string& id);
  std::shared_ptr<const EngineDriver> FindDriver(std::string_view kind) const;
  std::set<int> ReservedPorts(const Context& ctx, const std::string& except);
  // Fails when another stored instance than `except` already has this name.
  Result<void> CheckNameFree(const Context& ctx, std::string_view name, const std::string& except);
  // A task that keeps the supervisor alive while it runs only if it still exists.
  void Go(std::function<void(Manager&)> task);

  // Lifecycle pieces.
  Result<store::Instance> ResolveBinaries(const Context& ctx, const EngineDriver& driver, store::Instance instance);
  Result<void> CheckDataVersion(const EngineDriver& driver, const Spec& spec);
  Result<void> RunInit(const Context& ctx, const EngineDriver& driver, const Spec& spec);
  Result<void> WaitReady(const Context& ctx, const EngineDriver& driver, const internal::Exited& exited,
                         const store::Instance& instance);
  void OnExit(const std::string& id, const std::string& exit_error);
  [[nodiscard]] bool WaitExit(int64_t pid, const std::shared_ptr<internal::Exited>& exited, Clock::duration limit);
  void Adopt(int64_t pid, const store::Instance& instance);
  void EnsureTail(const std::string& id, const std::string& path);

  // Downloads.
  Result<std::string> Install(const Context& ctx, const InstallJob& job);
  std::mutex duck_mu_;
  std::string duck_host_{"https://github.com"};  // guarded by duck_mu_

  // Snapshot pieces.
  Result<void> RequireRunning(const std::string& id);
  Result<void> RestoreDump(const Context& ctx, const EngineDriver& driver, const Spec& spec,
                           const engines::Credentials& creds, const store::Snapshot& snap, int fd);

  Manager* const self_;
  store::Store* const store_;

  mutable std::mutex drivers_mu_;
  std::map<std::string, std::shared_ptr<const EngineDriver>, std::less<>> drivers_;  // guarded by drivers_mu_

  // Set at start-up and cleared by Quiet while other tasks may be sending: sends hold it
  // shared, so Quiet returns only once no send is under way.
  std::shared_mutex hooks_mu_;
  Emitter* emitter_ = nullptr;                                 // guarded by hooks_mu_
  std::function<void(const std::string&)> before_disconnect_;  // guarded by hooks_mu_
  std::function<void()> on_change_;                            // guarded by hooks_mu_

  // Set by Shutdown; starts after it are refused.
  std::atomic<bool> shutting_down_{false};

  // The runtime map; held only while a record is looked up, created or removed.
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<internal::InstRuntime>> rt_;  // guarded by mu_
};

}  // namespace brume::engines
