// The supervisor of the local database server instances kept under the data root.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/emitter.h"
#include "base/error.h"
#include "base/json.h"
#include "store/store.h"

namespace brume::engines {

class EngineDriver;
struct Installation;
struct Spec;

// The state of one instance: "stopped", "starting", "running", "stopping" or "error".
using Status = std::string;
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kStarting = "starting";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kStopping = "stopping";
inline constexpr std::string_view kError = "error";

// An instance as the interface, the status-bar menu and the session layer see it: the stored
// record (its JSON keys first) plus the runtime state.
struct InstanceView : store::Instance {
  std::string engineLabel;
  Status status{kStopped};
  int64_t pid = 0;
  std::string error;
  int64_t startedAt = 0;
  std::string dataDir;
  bool binaryMissing = false;
  bool adopted = false;
};
BRUME_JSON_DERIVED(InstanceView, store::Instance, engineLabel, status, pid, error, startedAt, dataDir, binaryMissing,
                   adopted)

// How a client reaches a local instance; host is always "127.0.0.1".
struct Credentials {
  std::string host{"127.0.0.1"};
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
};
BRUME_JSON(Credentials, host, port, user, password, database)

// One log line: "t" Unix milliseconds when read (0 for backlog lines), "stream" one of
// "sys", "err", "out".
struct LogLine {
  int64_t t = 0;
  std::string stream;
  std::string text;
};
BRUME_JSON(LogLine, t, stream, text)

// Payload of "engine:logs".
struct LogBatch {
  std::string instanceId;
  std::vector<LogLine> lines;
};
BRUME_JSON(LogBatch, instanceId, lines)

// Payload of "engine:download".
struct DownloadProgress {
  std::string engine;
  std::string version;
  std::string phase;  // "downloading", "extracting", "done" or "error"
  int64_t received = 0;
  int64_t total = 0;
  std::string error;
};
BRUME_JSON(DownloadProgress, engine, version, phase, received, total, error)

struct CreateRequest {
  std::string name;
  std::string engine;
  std::string binDir;
  int port = 0;
  std::string database;
  bool autostart = false;
  bool startNow = false;
};
BRUME_JSON(CreateRequest, name, engine, binDir, port, database, autostart, startNow)

struct UpdateRequest {
  std::string name;
  int port = 0;
  bool autostart = false;
  std::string binDir;
  std::string protection;
};
BRUME_JSON(UpdateRequest, name, port, autostart, binDir, protection)

namespace internal {
struct InstRuntime;
}
struct InstallJob;

// One DuckDB release archive: its path on the release host and its SHA-256 digest.
struct DuckAsset {
  std::string url;
  std::string sha256;
};

// Holds an instance's operation lock until destroyed.
class OperationLock {
 public:
  OperationLock() = default;
  explicit OperationLock(std::shared_ptr<internal::InstRuntime> record);
  OperationLock(OperationLock&& other) noexcept = default;
  OperationLock& operator=(OperationLock&& other) noexcept;
  ~OperationLock();

 private:
  std::shared_ptr<internal::InstRuntime> record_;  // keeps the locked mutex alive
};

class Manager : public std::enable_shared_from_this<Manager> {
 public:
  // Use NewManager.
  Manager(store::Store* store, Emitter* emitter);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Hooks and emitter, set at start-up. The emitter must outlive the supervisor's use of it
  // (start-up clears it with Quiet before it goes away).
  void SetEmitter(Emitter* emitter);
  // Runs before a server is signalled to stop (also on restart and delete) and before a
  // snapshot is restored into it; must not call back into the supervisor for that instance.
  void SetBeforeDisconnect(std::function<void(const std::string& id)> hook);
  // Runs in a background task after every status change, create and delete.
  void SetOnChange(std::function<void()> hook);
  // Drops the emitter and OnChange: nothing is sent while the application shuts down.
  void Quiet();

  // Drivers.
  void Register(std::shared_ptr<const EngineDriver> driver);
  Result<std::shared_ptr<const EngineDriver>> Driver(std::string_view kind) const;
  std::vector<std::shared_ptr<const EngineDriver>> Drivers() const;

  // Catalogue.
  Result<std::vector<InstanceView>> List(const Context& ctx);
  Result<InstanceView> Get(const Context& ctx, const std::string& id);
  Result<std::pair<engines::Credentials, store::Instance>> Credentials(const Context& ctx, const std::string& id);
  Result<int> SuggestPort(const Context& ctx, std::string_view kind);
  Result<InstanceView> Create(const Context& ctx, const CreateRequest& request);
  Result<InstanceView> Update(const Context& ctx, const std::string& id, const UpdateRequest& request);
  Result<std::string> LaravelEnv(const Context& ctx, const std::string& id);
  Result<std::vector<std::string>> ListDatabases(const Context& ctx, const std::string& id);

  // Lifecycle. A failed start returns its error; the view (status "error") is then what Get
  // gives and what "engine:status" carried.
  Result<InstanceView> Start(const Context& ctx, const std::string& id);
  Result<InstanceView> Stop(const Context& ctx, const std::string& id);
  Result<InstanceView> Restart(const Context& ctx, const std::string& id);
  Result<void> Delete(const Context& ctx, const std::string& id);
  // Re-attaches servers still running from PID files and starts autostart instances.
  void Load(const Context& ctx);
  // Stops every instance with a server process, in parallel, waiting at most `limit`.
  void Shutdown(Clock::duration limit);

  // Logs.
  std::vector<LogLine> Logs(const std::string& id);
  Result<void> ClearLogs(const std::string& id);

  // Fetches a listed build, checks its digest and unpacks it into the engine's install folder,
  // announcing "engine:download" progress; one download at a time in the process.
  Result<Installation> Download(const Context& ctx, std::string_view kind, std::string_view version);

  // The DuckDB command-line program of a version, installed where connections look for it;
  // the path of the program. InstallDuckDB is the work behind it for one archive and digest.
  Result<std::string> DownloadDuckDB(const Context& ctx, std::string_view version);
  Result<std::string> InstallDuckDB(const Context& ctx, std::string_view version, const std::string& url,
                                    const std::string& sha256);
  // Why DownloadDuckDB of the version cannot happen here (no archive for this processor, or
  // nothing to verify it against); empty when it can.
  static std::string DuckDBUnavailable(std::string_view version);
  // The release host DuckDB archives come from ("https://github.com" by default).
  void SetDuckDBHost(std::string host);

  // Snapshots of a running instance's database (or whole server), newest first.
  Result<std::vector<store::Snapshot>> ListSnapshots(const Context& ctx, const std::string& id);
  Result<store::Snapshot> CreateSnapshot(const Context& ctx, const std::string& id, const std::string& name,
                                         const std::string& database);
  Result<void> RestoreSnapshot(const Context& ctx, const std::string& snapshot_id);
  Result<void> DeleteSnapshot(const Context& ctx, const std::string& snapshot_id);

  // For the snapshot restore, which holds the instance's operation lock around these.
  // Fails with the store's not-found error when the instance was deleted meanwhile.
  Result<OperationLock> LockOperation(const std::string& id);
  Result<InstanceView> StartLocked(const Context& ctx, const EngineDriver& driver, store::Instance instance);
  Result<InstanceView> StopLocked(const store::Instance& instance);
  Spec SpecFor(const store::Instance& instance) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The supervisor with its driver table and an empty runtime map; starts nothing.
std::shared_ptr<Manager> NewManager(store::Store* store, Emitter* emitter = nullptr);

// Lower-case, [a-z0-9_] with runs of others folded to "_", "app" when empty, "db_" before a
// leading digit, at most 63 bytes.
std::string SanitizeDatabaseName(std::string_view text);
// Whether a TCP port on this machine can be used (nothing answers on 127.0.0.1 or ::1 and it
// can be bound on 127.0.0.1).
bool PortFree(int port);
// The first usable port in [first, first + 200) up to 65535, skipping reserved ones; 0 if none.
int NextFreePort(int first, const std::set<int>& reserved);

}  // namespace brume::engines
