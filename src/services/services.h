// The three bound services (ClientService in client_service.h, ConnectionService in
// connection_service.h). Start-up fills the fields below; each feature file adds its methods
// (declared here or as functions of its own) and registers them with BRUME_BOUND_METHODS
// (registry.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "services/client_service.h"
#include "services/connection_service.h"

namespace brume::engines {
struct Installation;
}

namespace brume::store {
class Store;
}
namespace brume::engines {
class Manager;
struct InstanceView;
struct CreateRequest;
struct UpdateRequest;
struct LogLine;
}  // namespace brume::engines
namespace brume::db {
class Manager;
}
namespace brume::auth {
class Authenticator;
}
namespace brume::shell {
class App;
}

namespace brume::services {

struct EngineInfo;
struct UpdateInfo;

struct EngineService {
  engines::Manager* engines_ = nullptr;  // the instance supervisor
  store::Store* store_ = nullptr;
  const auth::Authenticator* auth_ = nullptr;
  shell::App* app_ = nullptr;  // set right after the application is created
  // Opens a secondary window on a workspace key (empty: none); set at start-up.
  std::function<void(const std::string& workspace)> on_new_window_;

  // Where the update check asks; empty: the build's release host (tests point it elsewhere).
  std::string release_api_;
  std::string releases_page_;

  // Window operations.
  void NewWindow(const std::string& workspace);
  void SetWindowTheme(const std::string& theme);
  Result<void> RevealInFinder(const std::string& id);

  // The on-demand update check (engine_updates.cpp).
  Result<UpdateInfo> CheckForUpdates(const Context& ctx);
  Result<void> OpenExternalURL(const std::string& url);

  // Engines and local instances (engine_instances.cpp; EngineInfo in engine_service.h).
  std::vector<EngineInfo> ListEngines();
  Result<std::vector<engines::InstanceView>> ListInstances(const Context& ctx);
  Result<int> SuggestPort(const Context& ctx, const std::string& engine);
  Result<engines::InstanceView> CreateInstance(const Context& ctx, const engines::CreateRequest& request);
  // Lowering a locked instance where nothing can authenticate needs its name as confirmation.
  Result<engines::InstanceView> UpdateInstance(const Context& ctx, const std::string& id,
                                               const engines::UpdateRequest& request,
                                               const std::optional<std::string>& confirmation);
  Result<engines::InstanceView> StartInstance(const Context& ctx, const std::string& id);
  Result<engines::InstanceView> StopInstance(const Context& ctx, const std::string& id);
  Result<engines::InstanceView> RestartInstance(const Context& ctx, const std::string& id);
  Result<void> DeleteInstance(const Context& ctx, const std::string& id);
  std::vector<engines::LogLine> GetLogs(const std::string& id);
  Result<void> ClearLogs(const std::string& id);
  Result<std::string> CopyLaravelEnv(const Context& ctx, const std::string& id);
  Result<std::vector<std::string>> ListInstanceDatabases(const Context& ctx, const std::string& id);

  // Server build and DuckDB program downloads (engine_builds.cpp).
  Result<engines::Installation> DownloadEngine(const Context& ctx, const std::string& engine,
                                               const std::string& version);
  Result<std::string> DownloadDuckDB(const Context& ctx);
  bool DuckDBInstalled();
  // Why the DuckDB program cannot be downloaded here; empty when it can.
  std::string DuckDBDownloadUnavailable();

  // Snapshots of local instances (engine_snapshots.cpp).
  Result<std::vector<store::Snapshot>> ListSnapshots(const Context& ctx, const std::string& id);
  Result<store::Snapshot> CreateSnapshot(const Context& ctx, const std::string& id, const std::string& name,
                                         const std::string& database);
  Result<void> RestoreSnapshot(const Context& ctx, const std::string& snapshot_id);
  Result<void> DeleteSnapshot(const Context& ctx, const std::string& snapshot_id);
};

}  // namespace brume::services
