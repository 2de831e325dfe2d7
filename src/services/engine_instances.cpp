// The engines and local instances of EngineService: most methods hand over to the instance
// supervisor and return its errors unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/driver.h"
#include "engines/manager.h"
#include "services/connection_service.h"
#include "services/engine_service.h"
#include "services/engine_supervisor.h"
#include "services/registry.h"
#include "services/services.h"
#include "shell/app.h"
#include "store/store.h"

namespace brume::services {

namespace {

// The level as the approval compares it: anything but a known non-empty level is "open".
std::string_view ApprovalLevel(std::string_view level) {
  if (level == "open" || level == "confirm" || level == "locked") return level;
  return "open";
}

// The log file's path is built from the id, which comes from the page: only ids of stored
// instances (made by the store, so plain path elements) reach the supervisor's logs.
Result<void> StoredInstance(store::Store* store, const std::string& id) {
  if (store == nullptr) return Fail("no metadata store");
  BRUME_CHECK(store->GetInstance(Context::Background(), id));
  return {};
}

}  // namespace

std::vector<EngineInfo> EngineService::ListEngines() {
  std::vector<EngineInfo> out;
  if (engines_ == nullptr) return out;
  for (const auto& driver : engines_->Drivers()) {
    out.push_back(EngineInfo{
        .kind = driver->Kind(),
        .label = driver->Label(),
        .defaultPort = driver->DefaultPort(),
        .installations = driver->Discover(),
        .downloads = OfferedDownloads(*driver),
        .wholeServerSnapshots = driver->AsWholeServerSnapshotter() != nullptr,
        .installHint = driver->InstallAdvice(),
        .refusal = driver->Refusal(),
    });
  }
  return out;
}

Result<std::vector<engines::InstanceView>> EngineService::ListInstances(const Context& ctx) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->List(ctx);
}

Result<int> EngineService::SuggestPort(const Context& ctx, const std::string& engine) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->SuggestPort(ctx, engine);
}

Result<engines::InstanceView> EngineService::CreateInstance(const Context& ctx, const engines::CreateRequest& request) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->Create(ctx, request);
}

Result<engines::InstanceView> EngineService::UpdateInstance(const Context& ctx, const std::string& id,
                                                            const engines::UpdateRequest& request,
                                                            const std::optional<std::string>& confirmation) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  // Without a current view there is nothing to lower; Update then fails with the same error.
  if (auto current = m->Get(ctx, id)) {
    BRUME_CHECK(ApproveLowering(ctx, auth_, current->name, ApprovalLevel(current->protection),
                                ApprovalLevel(request.protection), confirmation.value_or("")));
  }
  return m->Update(ctx, id, request);
}

Result<engines::InstanceView> EngineService::StartInstance(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->Start(ctx, id);
}

Result<engines::InstanceView> EngineService::StopInstance(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->Stop(ctx, id);
}

Result<engines::InstanceView> EngineService::RestartInstance(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->Restart(ctx, id);
}

// Query history of the instance stays; favourites and recorded changes go with it.
Result<void> EngineService::DeleteInstance(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  if (store_ == nullptr) return Fail("no metadata store");
  BRUME_CHECK(m->Delete(ctx, id));
  std::string key = "instance:" + id;
  // The instance is gone either way: every leftover is removed, and the first failure told.
  auto favourites = store_->DeleteFavoritesFor(ctx, key);
  auto changes = store_->DeleteChangesFor(ctx, key);
  if (!favourites) return favourites;
  return changes;
}

std::vector<engines::LogLine> EngineService::GetLogs(const std::string& id) {
  if (engines_ == nullptr || !StoredInstance(store_, id)) return {};
  return engines_->Logs(id);
}

Result<void> EngineService::ClearLogs(const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  BRUME_CHECK(StoredInstance(store_, id));
  return m->ClearLogs(id);
}

Result<std::string> EngineService::CopyLaravelEnv(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  std::string text = BRUME_TRY(m->LaravelEnv(ctx, id));
  if (app_ != nullptr) app_->SetClipboardText(text);
  return text;
}

Result<std::vector<std::string>> EngineService::ListInstanceDatabases(const Context& ctx, const std::string& id) {
  auto* m = BRUME_TRY(Supervisor(engines_));
  return m->ListDatabases(ctx, id);
}

BRUME_BOUND_METHODS(engine_instances) {
  shell::Bind(bridge, "EngineService", "ListEngines", s.engine, &EngineService::ListEngines);
  shell::Bind(bridge, "EngineService", "ListInstances", s.engine, &EngineService::ListInstances);
  shell::Bind(bridge, "EngineService", "SuggestPort", s.engine, &EngineService::SuggestPort);
  shell::Bind(bridge, "EngineService", "CreateInstance", s.engine, &EngineService::CreateInstance);
  shell::Bind(bridge, "EngineService", "UpdateInstance", s.engine, &EngineService::UpdateInstance);
  shell::Bind(bridge, "EngineService", "StartInstance", s.engine, &EngineService::StartInstance);
  shell::Bind(bridge, "EngineService", "StopInstance", s.engine, &EngineService::StopInstance);
  shell::Bind(bridge, "EngineService", "RestartInstance", s.engine, &EngineService::RestartInstance);
  shell::Bind(bridge, "EngineService", "DeleteInstance", s.engine, &EngineService::DeleteInstance);
  shell::Bind(bridge, "EngineService", "GetLogs", s.engine, &EngineService::GetLogs);
  shell::Bind(bridge, "EngineService", "ClearLogs", s.engine, &EngineService::ClearLogs);
  shell::Bind(bridge, "EngineService", "CopyLaravelEnv", s.engine, &EngineService::CopyLaravelEnv);
  shell::Bind(bridge, "EngineService", "ListInstanceDatabases", s.engine, &EngineService::ListInstanceDatabases);
}

}  // namespace brume::services
